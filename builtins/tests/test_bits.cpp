// Bit operations and byte packing on harness symbols, with the golden
// bytes of each layout and the fatal errors of targets too small.
#include <cstring>

#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

using BitsTest = FmtTest;

// Checks the bit and packing built-ins by comparing raw storage as hex text. Integers are stored
// with the high byte first, so 258 is 00 00 01 02, while floats and doubles have the low byte
// first. A fatal error does not end the test: the harness collects its text in h.fatal_texts,
// which the tests compare and clear before the next failing case. The many.to.string tests add
// arrays of longs, doubles and strings, and pack one element of each array per record.
std::string hex_bits(const std::string& b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

TEST_F(BitsTest, Operations) {
  // Shift counts are taken modulo 32: 33 shifts by 1, and 36 by 4, so 256 becomes 16. The right
  // shift keeps the sign, so -8 becomes -4. bit.in asks whether all bits of the first value are
  // set in the second: 6 is in 7 but not in 5, and 0 is in everything.
  struct Case {
    const char* fn;
    int32_t a, b, want;
  } cases[] = {
      {"bit.and", 0x0F0F, 0x00FF, 0x000F},
      {"bit.or", 0x0F00, 0x00F0, 0x0FF0},
      {"bit.exor", -1, 0x0F, -16},
      {"bit.in", 0, 12345, 1},
      {"bit.in", 6, 7, 1},
      {"bit.in", 6, 5, 0},
      {"bit.shiftl", 1, 33, 2},
      {"bit.shiftl", 1, 31, INT32_MIN},
      {"bit.shiftl", 3, -1, INT32_MIN},  // -1 mod 32 is 31
      {"bit.shiftr", -8, 1, -4},
      {"bit.shiftr", INT32_MIN, 31, -1},
      {"bit.shiftr", 256, 36, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(lcall(c.fn, {h.lng(c.a), h.lng(c.b)}), c.want) << c.fn << " " << c.a;
  EXPECT_EQ(lcall("bit.inv", {h.lng(0)}), -1);
  EXPECT_EQ(lcall("bit.inv", {h.lng(0x7FFFFFFF)}), INT32_MIN);
}

TEST_F(BitsTest, StoresWriteAtTheStartOfTheStorage) {
  // The dots (2E) after the stored bytes must survive, which shows that only the type's own width
  // is written. store.byte keeps the low byte, FE of 1FE, and the text "7" is converted to a
  // number first.
  struct Case {
    const char* fn;
    symbol* value;
    std::string want;
  } cases[] = {
      {"store.byte", h.lng(0x1FE), "FE 2E 2E 2E 2E 2E 2E 2E"}, {"store.short", h.lng(-2), "FF FE 2E 2E 2E 2E 2E 2E"},
      {"store.long", h.lng(258), "00 00 01 02 2E 2E 2E 2E"},   {"store.float", h.dbl(1.0), "00 00 80 3F 2E 2E 2E 2E"},
      {"store.double", h.dbl(1.0), "00 00 00 00 00 00 F0 3F"}, {"store.long", h.str("7"), "00 00 00 07 2E 2E 2E 2E"},
  };
  for (const Case& c : cases) {
    symbol* target = h.str("........", 8);
    call(c.fn, {c.value, target});
    EXPECT_EQ(hex_bits(bytes(target, 8)), c.want) << c.fn;
  }
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(BitsTest, LoadsReadTheFirstBytes) {
  // A byte loads unsigned, FE as 254, while a short keeps its sign, FF FE as -2. Without a swap
  // integers are read high byte first and floats low byte first; swap 1 reverses either.
  struct Case {
    const char* fn;
    std::string data;
    int swap;  // -1: no swap argument
    double want;
  } cases[] = {
      {"load.byte", "\xFE\x01", -1, 254},
      {"load.short", "\xFF\xFE", -1, -2},
      {"load.short", "\xFE\xFF", 1, -2},
      {"load.short", "\x01\x02", 2, 258},  // a swap other than 1 is none
      {"load.long", std::string("\0\0\x01\x02", 4), -1, 258},
      {"load.long", std::string("\x02\x01\0\0", 4), 1, 258},
      {"load.long", "\xFF\xFF\xFF\xFE", -1, -2},
      {"load.float", std::string("\0\0\x80\x3F", 4), -1, 1.0},
      {"load.float", std::string("\x3F\x80\0\0", 4), 1, 1.0},
      {"load.double", std::string("\0\0\0\0\0\0\xF0\x3F", 8), -1, 1.0},
      {"load.double", std::string("\x3F\xF0\0\0\0\0\0\0", 8), 1, 1.0},
  };
  for (const Case& c : cases) {
    // The length is passed separately, since the data contains zero bytes.
    symbol* src = h.str(c.data, static_cast<int32_t>(c.data.size()));
    symbol* r = c.swap < 0 ? call(c.fn, {src}) : call(c.fn, {src, h.lng(c.swap)});
    // The result's type decides which member of the value is valid. A double holds each 32-bit
    // integer exactly, so one column serves both kinds.
    double got = r->flags == SYMF_DOUBLE ? r->value.d : r->value.l;
    EXPECT_EQ(got, c.want) << c.fn << " swap " << c.swap;
  }
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(BitsTest, StoreAndLoadRoundTrip) {
  symbol* t = h.str("", 8);
  for (int32_t v : {0, 1, -1, 258, INT32_MIN, INT32_MAX}) {
    call("store.long", {h.lng(v), t});
    EXPECT_EQ(lcall("load.long", {t}), v);
  }
  call("store.double", {h.dbl(-1234.5678), t});
  EXPECT_EQ(dcall("load.double", {t}), -1234.5678);
  call("store.float", {h.dbl(0.1), t});
  // 0.1 has no exact float, so the load gives the nearest float widened again, not the double 0.1.
  EXPECT_EQ(dcall("load.float", {t}), static_cast<double>(0.1f));
}

TEST_F(BitsTest, ElementsOfAStringArrayReachIntoTheFollowingOnes) {
  // Records of 2 bytes: a long written at the second takes the third too.
  symbol* a = h.array(SYMF_STRING, {3, 2}, "recs");
  // Three records of 2 bytes end at offset 6. This limit, not the element's own length, decides
  // how far a store may reach.
  a->data_end = a->value.s + 6;
  int32_t idx[2] = {2, 1};
  symbol e{};
  ASSERT_EQ(array_element_addr(&e, a, idx, 2, -1), 0);
  e.data_end = a->data_end;  // as the interpreter's element references carry it
  // Record 2 starts at offset 2, so the four bytes fill offsets 2 to 5, exactly up to data_end.
  call("store.long", {h.lng(0x01020304), &e});
  EXPECT_EQ(hex_bits(bytes(a, 6)), "00 00 01 02 03 04");
  EXPECT_EQ(lcall("load.long", {&e}), 0x01020304);
  EXPECT_TRUE(h.fatal_texts.empty());
  // The last element has only its own two bytes.
  idx[0] = 3;
  ASSERT_EQ(array_element_addr(&e, a, idx, 2, -1), 0);
  e.data_end = a->data_end;
  // Record 3 starts at offset 4 and leaves 2 bytes. The check comes before the write, so the array
  // is unchanged below.
  call("store.long", {h.lng(1), &e});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "store.long(): 'recs' holds 2 bytes, 4 needed");
  EXPECT_EQ(hex_bits(bytes(a, 6)), "00 00 01 02 03 04");
}

TEST_F(BitsTest, TargetsTooSmallAreFatal) {
  // A long counts as four bytes of storage. A string of size 0 and a string without storage are
  // different errors: the first is too small, the second a zero pointer.
  struct Case {
    const char* fn;
    symbol* target;
    const char* text;
  } cases[] = {
      {"store.double", h.str("x", 1, 0, "tiny"), "store.double(): 'tiny' holds 1 bytes, 8 needed"},
      {"store.long", h.lng(0, "n"), nullptr},  // a long holds four bytes
      {"store.double", h.lng(0, "n"), "store.double(): 'n' holds 4 bytes, 8 needed"},
      {"store.short", h.str("", 0, 0, "empty"), "store.short(): 'empty' holds 0 bytes, 2 needed"},
      {"store.byte", h.sym(SYMF_STRING, "none"), "Zero pointer: name 'none' in store.byte"},
  };
  for (const Case& c : cases) {
    h.fatal_texts.clear();
    call(c.fn, {h.dbl(1.0), c.target});
    if (!c.text) {
      EXPECT_TRUE(h.fatal_texts.empty()) << c.fn;
      continue;
    }
    ASSERT_EQ(h.fatal_texts.size(), 1u) << c.fn;
    EXPECT_EQ(h.fatal_texts[0], c.text);
  }
  h.fatal_texts.clear();
  // After the fatal error the load still returns, with 0 as its result.
  EXPECT_EQ(lcall("load.long", {h.str("ab", 2, 0, "src")}), 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "load.long(): 'src' holds 2 bytes, 4 needed");
}

class ManyToString : public BitsTest {
 protected:
  symbol* longs(std::vector<int32_t> v, const char* name = "longs") {
    symbol* a = h.array(SYMF_LONG, {static_cast<int32_t>(v.size())}, name);
    memcpy(a->value.p, v.data(), v.size() * 4);
    return a;
  }
  symbol* doubles(std::vector<double> v) {
    symbol* a = h.array(SYMF_DOUBLE, {static_cast<int32_t>(v.size())}, "doubles");
    memcpy(a->value.p, v.data(), v.size() * 8);
    return a;
  }
  // No text may be longer than len, because the copy takes all of it and would run into the next
  // element.
  symbol* strings(std::vector<std::string> v, int32_t len) {
    symbol* a = h.array(SYMF_STRING, {static_cast<int32_t>(v.size()), len}, "strings");
    for (size_t i = 0; i < v.size(); i++) memcpy(a->value.s + i * size_t(len), v[i].data(), v[i].size());
    return a;
  }
  // The arrays follow the fixed arguments, one for each letter of the format and in the same
  // order. The result is the number of bytes packed, or -1 after a fatal error.
  int32_t pack(symbol* target, const char* format, int32_t count, std::vector<symbol*> arrays) {
    h.reset_args();
    h.push(target);
    h.push(h.str(format));
    h.push(h.lng(count));
    for (symbol* a : arrays) h.push(a);
    symbol* r = h.call("many.to.string");
    return r->value.l;
  }
};

TEST_F(ManyToString, PacksRecordByRecord) {
  symbol* t = h.str(std::string(20, 'x'), 20);
  // Record 1 takes 4 + 3 bytes and record 2 takes 4 + 2, in all 13: a string is packed as its text
  // and a zero byte, not at its full length of 4.
  EXPECT_EQ(pack(t, "LS", 2, {longs({1, 2}), strings({"ab", "c"}, 4)}), 13);
  EXPECT_EQ(hex_bits(bytes(t, 13)), "00 00 00 01 61 62 00 00 00 00 02 63 00");
  EXPECT_EQ(bytes(t, 20).substr(13), std::string(7, '\0'));  // cleared over its size
  symbol* u = h.str("", 32);
  EXPECT_EQ(pack(u, "BIFD", 1, {longs({0x1FF}), longs({-2}), doubles({1.0}), doubles({1.0})}), 15);
  EXPECT_EQ(hex_bits(bytes(u, 15)), "FF FF FE 00 00 80 3F 00 00 00 00 00 00 F0 3F");
  // Trailing blanks of a string element go.
  symbol* v = h.str("", 8);
  // "a  " shrinks to 61 00, but "  b" keeps its leading blanks, which gives 2 + 4 = 6 bytes.
  EXPECT_EQ(pack(v, "M", 2, {strings({"a  ", "  b"}, 3)}), 6);
  EXPECT_EQ(hex_bits(bytes(v, 6)), "61 00 20 20 62 00");
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(ManyToString, CountZeroClearsTheTarget) {
  symbol* t = h.str("abcd", 4);
  EXPECT_EQ(pack(t, "L", 0, {longs({1})}), 0);
  EXPECT_EQ(bytes(t, 4), std::string(4, '\0'));
}

TEST_F(ManyToString, FatalErrors) {
  // The texts count differently: a type mismatch numbers the letters from 0, an illegal letter
  // from 1. In the case with a target of 12, three longs fill it, so the second letter of record 2
  // fails. A string of length 8 is refused in 4 bytes even though "a" would need only 2.
  struct Case {
    const char* format;
    int32_t count;
    std::vector<symbol*> arrays;
    int32_t target_size;
    const char* text;
  } cases[] = {
      {"LL",
       1,
       {longs({1})},
       8,
       "many.to.string(): number of supplied arrays (1) does not match expected format elements (2)"},
      {"LS",
       1,
       {longs({1}), longs({2}, "wrong")},
       8,
       "many.to.string(format element 1): 'LONG' expected 'STRING' ('S')"},
      {"d", 1, {longs({1})}, 8, "many.to.string(format element 0): 'LONG' expected 'DOUBLE' ('d')"},
      {"l", 1, {longs({1})}, 8, "many.to.string(): Illegal type 'l' (element 1)"},
      {"LX", 1, {longs({1}), longs({2})}, 8, "many.to.string(): Illegal type 'X' (element 2)"},
      {"LL",
       2,
       {longs({1, 2}), longs({3, 4})},
       12,
       "many.to.string(): dest. buffer too small (size 12) for type 'L'(nr. 2) element 2"},
      // The room for a string is its full length.
      {"S",
       1,
       {strings({"a"}, 8)},
       4,
       "many.to.string(): dest. buffer too small (size 4) for type 'S'(nr. 1) element 1"},
      // A string without blanks needs its zero byte as well.
      {"S",
       1,
       {strings({"abcd"}, 4)},
       4,
       "many.to.string(): dest. buffer too small (size 4) for type 'S'(nr. 1) element 1"},
      {"L", 3, {longs({1, 2})}, 16, "many.to.string(): 'longs' has 2 elements, 3 needed"},
  };
  for (const Case& c : cases) {
    h.fatal_texts.clear();
    symbol* t = h.str("", c.target_size);
    EXPECT_EQ(pack(t, c.format, c.count, c.arrays), -1) << c.format;
    ASSERT_EQ(h.fatal_texts.size(), 1u) << c.format;
    EXPECT_EQ(h.fatal_texts[0], c.text);
  }
  // A count of 0 never reaches an illegal letter.
  h.fatal_texts.clear();
  EXPECT_EQ(pack(h.str("", 4), "l", 0, {longs({1})}), 0);
  EXPECT_TRUE(h.fatal_texts.empty());
  // With a count of 1 the argument itself is checked, and a plain long is refused where an array
  // is needed.
  EXPECT_EQ(pack(h.str("", 4), "L", 1, {h.lng(5)}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Not an array");
}

}  // namespace
}  // namespace fmttest
