#include "general/lib/al_1/al_esc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/al_hooks.h"

static std::string unesc(const std::string& s, int32_t* len = nullptr) {
  static char buf[AL_ESC_LIMIT];
  int32_t n = al_unescape(s.c_str(), buf, sizeof buf);
  if (len) *len = n;
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : strlen(buf));
}

static std::string esc(const std::string& s, int32_t code, int32_t dst_limit = -1) {
  static char buf[AL_ESC_LIMIT];
  int32_t n = al_escape_n(s.c_str(), buf, code, static_cast<int32_t>(s.size()), dst_limit);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(Unescape, Table) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"A\\tB", "A\tB"},     {"\\101", "e"},        {"\\0101", "A"},     {"\\0x41", "A"},
      {"\\0X41", "A"},       {"\\q", "q"},          {"^A", "\x01"},      {"^[", "\x1b"},
      {"\\B\\E\\F\\N\\R\\S\\T\\V", "\b\x1b\f\n\r \t\v"},
      {"\\\\", "\\"},        {"\\^", "^"},          {"\\0x414", "A4"},   {"\\01011", "A1"},
      {"\\2561", std::string("\x00", 1) + "1"},  // 256 modulo 256
      {"\\1234", "{4"},      {"\\0777", "\xff"},    {"\\0xg", std::string("\x00", 1) + "g"},
      {"plain", "plain"},    {"\x9b" "ABC" "x", "\x9b" "ABC" "x"},
      {"ab\x9b" "A", "ab"},  // a cut four-byte character ends the text
      {"\\\x9b" "ABC", "\x9b" "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int32_t n;
    EXPECT_EQ(unesc(c.in, &n), c.want);
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size()));
  }
}

TEST(Unescape, TrailingBackslashOrCaretGivesZero) {
  char buf[16];
  EXPECT_EQ(al_unescape("ab\\", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(al_unescape("ab^", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(al_unescape("abcdef", buf, 4), 3);  // bounded by the target size
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(al_unescape("\\tx", buf), 2);
}

TEST(Escape, Table) {
  struct Case {
    std::string in;
    int32_t code;
    std::string want;
  } cases[] = {
      {" \t\x01\xc8", 110, " \\t^A\\200"},
      {" \xc8", 16, "\\s\\0xc8"},
      {"\xc8", 8, "\\0310"},
      {"a\\b^c", 10, "a\\\\b\\^c"},
      {"\b\t\n\v\f\r\x1b", 10, "\\b\\t\\n\\v\\f\\r\\e"},
      {"\x7f\x80\x9a\xff\x9b" "ABC", 310, "\x7f\\128\\154\xff\x9b" "ABC"},
      {"ab\x9b\xff", 310, "ab"},  // a lead byte without three bytes after it ends the encoding
      {"\x9b\x01\x41\x42", 110, "\\155^AAB"},
      {"\x9b" "ABC\xc8", 210, "\x9b" "ABC\\200"},
      {"\x9b" "ABC", 10, "\\155ABC"},
      {"\x1f", 16, "^_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(esc(c.in, c.code), c.want);
  }
}

TEST(Escape, RoomAtTheEnd) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // No room for the NUL: none is written.
  EXPECT_EQ(al_escape_n("abc", buf, 10, -1, 3), 3);
  EXPECT_EQ(buf[3], '#');
  EXPECT_EQ(esc("ab\t", 10, 3), "ab");          // a control byte ends the encoding
  EXPECT_EQ(esc("ab ", 10, 3), "ab ");          // a blank is written as itself
  EXPECT_EQ(esc("ab\\", 10, 3), "ab\\");
  EXPECT_EQ(esc("a\xc8", 10, 3), "a\\2");       // a number is cut
  EXPECT_EQ(esc("a\x9b" "BCD", 210, 4), "a");   // a four-byte character needs 4 bytes
  EXPECT_EQ(esc("abcdef", 10, -1).size(), 6u);
  // The source limit cuts a four-byte character: the encoding ends.
  EXPECT_EQ(al_escape_n("a\x9b" "BCD", buf, 210, 3, 8), 1);
  EXPECT_EQ(al_escape_n("abc", buf, 10, 2, 8), 2);
  EXPECT_STREQ(buf, "ab");
}

// Every byte survives the encoding in each base and with blanks kept.
TEST(Escape, AllBytesRoundTrip) {
  for (int base : {8, 10, 16}) {
    for (int opt : {0, 100}) {
      SCOPED_TRACE(base + opt);
      std::string all;
      for (int c = 1; c < 256; c++) {
        std::string one(1, static_cast<char>(c));
        std::string e = esc(one, base + opt);
        ASSERT_EQ(unesc(e), one) << "byte " << c << " as " << e;
        all += one;
      }
      ASSERT_EQ(unesc(esc(all, base + opt)), all);
      // A digit after a number must not be read into it.
      std::string tricky = "\xc8" "5\x7f" "1\x01" "A";
      ASSERT_EQ(unesc(esc(tricky, base + opt)), tricky);
    }
  }
  // NUL ends a text; its escapes decode to a zero byte.
  int32_t n;
  EXPECT_EQ(unesc("^@", &n), std::string(1, '\0'));
  EXPECT_EQ(n, 1);
}

// With the four-byte and raw options, valid internal texts round-trip.
TEST(Escape, InternalTextsRoundTripWithOptions) {
  std::string text;
  for (int c = 1; c < 256; c++)
    if (c != 0x9B) text += static_cast<char>(c);
  text += "\x9b" "ABC" "\x9b\x01\x02\x03" " end";
  for (int base : {8, 10, 16})
    for (int opt : {200, 300}) EXPECT_EQ(unesc(esc(text, base + opt)), text) << base + opt;
}

TEST(KeyCode, Table) {
  struct Case {
    const char* desc;
    int32_t want;
  } cases[] = {
      {"f1", 1024},   {"F1", 1044},   {"~f1", 3072},  {"^C", 3},      {"\\E", 27},   {"\\e", 27},
      {"\\B", 0},     {"f25", 102},   {"\\033", 27},  {"F20", 1063},  {"F21", 70},   {"~a", 2145},
      {"~f25", 2150}, {"~^C", 2142},  {"~\\n", 2140}, {"~~", 2048 + '~'}, {"~", 0},  {"^", 0},
      {"\\", 0},      {"", 0},        {"f", 'f'},     {"F", 'F'},     {"f0", 1023},  {"fx", 1023},
      {"f-1", 'f'},   {"\\0x1b", 27}, {"\\0xffff", 0xFFFF}, {"\\0x12345", 0x1234},
      {"\\01234567", 0123456}, {"\\123456", 12345}, {"\\n", 10}, {"\\s", 32}, {"\\\\", 92},
      {"\\^", 94},    {"a", 'a'},     {"\xe9", 0xE9}, {"\\0x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(al_key_code(c.desc), c.want) << c.desc;
  EXPECT_EQ(al_key_code(nullptr), 0);
}

TEST(Case, AsciiDefaultsSkipFourByteCharacters) {
  char s[] = "abC\x9b" "abc" "xY\xe9";
  al_strupr(s);
  EXPECT_STREQ(s, "ABC\x9b" "abc" "XY\xe9");
  al_strlwr(s);
  EXPECT_STREQ(s, "abc\x9b" "abc" "xy\xe9");
}

static int32_t double_width(const char* text, size_t len) { return static_cast<int32_t>(2 * len); }
static void no_case(char*, size_t) {}

TEST(Case, InstalledOperationsAreUsed) {
  static const al_tss_hooks ops = {double_width, no_case, no_case};
  al_hooks_install({.tss = &ops});
  char s[] = "abc";
  al_strupr(s);
  EXPECT_STREQ(s, "abc");
  al_hooks_install({});
  al_strupr(s);
  EXPECT_STREQ(s, "ABC");
}

TEST(Shift, Left) {
  char s[] = "  ab";
  EXPECT_EQ(al_shiftl(s, 4, nullptr, 0), 4);
  EXPECT_STREQ(s, "ab  ");
  char t[] = "ab  ";
  EXPECT_EQ(al_shiftl(t, 4, nullptr, 0), 4);
  EXPECT_STREQ(t, "ab  ");
  char out[8];
  EXPECT_EQ(al_shiftl(const_cast<char*>("   xyz"), 99, out, sizeof out), 3);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(al_shiftl(const_cast<char*>(" abcdefghij"), 99, out, 4), 3);
  EXPECT_STREQ(out, "abc");
  // The copy would end inside a four-byte character: it is left out.
  EXPECT_EQ(al_shiftl(const_cast<char*>(" ab\x9b" "CDE"), 99, out, 5), 2);
  EXPECT_STREQ(out, "ab");
  char blanks[] = "    ";
  EXPECT_EQ(al_shiftl(blanks, 2, nullptr, 0), 2);  // only the given length moves
  EXPECT_STREQ(blanks, "    ");
}

TEST(Shift, Right) {
  char s[] = "ab  ";
  EXPECT_EQ(al_shiftr(s, 4, nullptr, 0), 4);
  EXPECT_STREQ(s, "  ab");
  char out[8];
  EXPECT_EQ(al_shiftr(const_cast<char*>("xyz"), 3, out, 3), 2);
  EXPECT_STREQ(out, "yz");
  EXPECT_EQ(al_shiftr(const_cast<char*>("ab   "), 5, out, sizeof out), 5);
  EXPECT_STREQ(out, "   ab");
  // The cut falls inside a four-byte character: its remaining bytes are blanks.
  EXPECT_EQ(al_shiftr(const_cast<char*>("a\x9b" "BCDe"), 6, out, 4), 3);
  EXPECT_STREQ(out, "  e");
  EXPECT_EQ(al_shiftr(const_cast<char*>("\x9b" "BCDe"), 5, out, 6), 5);
  EXPECT_STREQ(out, "\x9b" "BCDe");
}

TEST(Shift, Centre) {
  char a[] = " a";
  EXPECT_EQ(al_shiftc(a, 2, nullptr, 0), 2);
  EXPECT_STREQ(a, "a ");
  char b[] = "  a";
  EXPECT_EQ(al_shiftc(b, 3, nullptr, 0), 3);
  EXPECT_STREQ(b, " a ");
  char c[] = "abc";  // already in place
  EXPECT_EQ(al_shiftc(c, 3, nullptr, 0), 0);
  EXPECT_STREQ(c, "abc");
  char d[] = "   ";
  EXPECT_EQ(al_shiftc(d, 3, nullptr, 0), 0);
  EXPECT_STREQ(d, "");
  char out[16];
  // Into a larger target: the field is the scanned length, NUL after it.
  EXPECT_EQ(al_shiftc(const_cast<char*>("ab    "), 6, out, sizeof out), 6);
  EXPECT_STREQ(out, "  ab  ");
  // A target smaller than the text: the NUL takes the field's last place.
  EXPECT_EQ(al_shiftc(const_cast<char*>("  abcdefgh  "), 12, out, 5), 5);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(al_shiftc(const_cast<char*>("    ab      "), 12, out, 8), 8);
  EXPECT_STREQ(out, "   ab  ");
  // The NUL inside the given length counts as a scanned byte.
  EXPECT_EQ(al_shiftc(const_cast<char*>("a  "), 10, out, sizeof out), 4);
  EXPECT_STREQ(out, " a  ");
  // Four-byte characters move whole and need a byte to spare.
  EXPECT_EQ(al_shiftc(const_cast<char*>("  \x9b" "BCD  "), 8, out, sizeof out), 8);
  EXPECT_STREQ(out, "  \x9b" "BCD  ");
  EXPECT_EQ(al_shiftc(const_cast<char*>("  x\x9b" "BCD"), 7, out, 5), 5);
  EXPECT_STREQ(out, "x   ");
}

TEST(Positions, Table) {
  EXPECT_EQ(al_strpos("abcabc", "bc"), 2);
  EXPECT_EQ(al_strrpos("abcabc", "bc"), 5);
  EXPECT_EQ(al_strpos("abcabc", ""), 0);
  EXPECT_EQ(al_strrpos("abcabc", ""), 0);
  EXPECT_EQ(al_strpos("", "a"), 0);
  EXPECT_EQ(al_strpos("abc", "x"), 0);
  EXPECT_EQ(al_strpos(nullptr, "a"), 0);
  EXPECT_EQ(al_strpos("abc", "abcd"), 0);
  // A match inside a four-byte character does not count.
  EXPECT_EQ(al_strpos("\x9b" "ABC" "B", "B"), 5);
  EXPECT_EQ(al_strrpos("B\x9b" "ABC", "B"), 1);
}

TEST(Ltos, Table) {
  char buf[12];
  struct Case {
    int32_t v;
    const char* want;
  } cases[] = {{0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}, {42, "42"}};
  for (const Case& c : cases) {
    EXPECT_EQ(al_ltos(c.v, buf), static_cast<int32_t>(strlen(c.want)));
    EXPECT_STREQ(buf, c.want);
  }
}

TEST(NextField, Table) {
  char f[16];
  const char* text = "a:b";
  const char* p = al_next_field(text, f, sizeof f, ':');
  EXPECT_STREQ(f, "a");
  EXPECT_EQ(p, text + 2);
  p = al_next_field(p, f, sizeof f, ':');
  EXPECT_STREQ(f, "b");
  EXPECT_EQ(*p, '\0');
  p = al_next_field(p, f, sizeof f, ':');
  EXPECT_STREQ(f, "");
  EXPECT_EQ(*p, '\0');

  const char* escaped = "a\\:b";
  p = al_next_field(escaped, f, sizeof f, ':');
  EXPECT_STREQ(f, "a\\:b");
  EXPECT_EQ(*p, '\0');
  const char* even = "a\\\\:b";
  p = al_next_field(even, f, sizeof f, ':');
  EXPECT_STREQ(f, "a\\\\");
  EXPECT_STREQ(p, "b");
  // A four-byte character never ends a field and keeps the backslash
  // count: the backslash before it still escapes the next delimiter.
  const char* quad = "a\x9b:BC:d";
  p = al_next_field(quad, f, sizeof f, ':');
  EXPECT_STREQ(f, "a\x9b:BC");
  EXPECT_STREQ(p, "d");
  const char* kept = "a\\\x9b:BC:d";
  p = al_next_field(kept, f, sizeof f, ':');
  EXPECT_STREQ(f, kept);
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(al_next_field(nullptr, f, sizeof f, ':'), nullptr);
}

TEST(NextField, LongFieldIsCutAndSkipped) {
  char f[4];
  memset(f, '#', sizeof f);
  const char* p = al_next_field("abcdefgh:x", f, sizeof f, ':');
  EXPECT_STREQ(f, "abc");
  EXPECT_STREQ(p, "x");
  p = al_next_field("ab\x9b" "CDE:y", f, sizeof f, ':');
  EXPECT_STREQ(f, "ab");
  EXPECT_STREQ(p, "y");
}
