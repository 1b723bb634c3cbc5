// Value accessors: conversions, text rules, reports, the result convention,
// the bounded string stack, arrays and access by slot.
#include "logic/mir/mir/tests/test_access_harness.h"

#include <cmath>

namespace {

// Calls the value accessors directly on symbols built by the harness, without the interpreter. A
// new harness for each test points the global cpu registers and process header at its own stacks
// and pool and collects fatal errors in fatal_texts, which the tests then compare with the exact
// reports or expect to be empty. Reads and writes come first, then cut rules and reports, then the
// routines that depend on the state of cpu.str_top. Within those later tests the order of calls
// matters, since a result or reference left by one call is input to the next.
struct AccessTest : ::testing::Test {
  access_harness h;
};

// Reading: one row per source kind and accessor.
TEST_F(AccessTest, ReadConversions) {
  // The numeric columns differ where the conversions do. A long takes the leading digits of a text
  // and cuts a double toward zero, so -2.7 gives -2, while 1e12 stops at the largest int32. A
  // double rejects "  42abc" as a whole and gives 0, but takes the comma of "1,5" as a decimal
  // point.
  struct Case {
    const char* what;
    symbol* s;
    int32_t lval;
    double dval;
    const char* text;  // _get_sval without flags, large buffer
  } cases[] = {
      {"long", h.lng(-42), -42, -42.0, "-42"},
      {"double down", h.dbl(-2.7), -2, -2.7, "-2.7"},
      {"double up", h.dbl(2.7), 2, 2.7, "2.7"},
      {"double huge", h.dbl(1e12), 2147483647, 1e12, "1000000000000"},
      {"string number", h.str("  42"), 42, 42.0, "  42"},
      {"string letters", h.str("  42abc"), 42, 0.0, "  42abc"},  // al_atof takes numbers only
      {"string comma", h.str("1,5"), 1, 1.5, "1,5"},
      {"string to NUL", h.str(std::string("12\0" "99", 5)), 12, 12.0, "12"},
      {"string blanks", h.str("7  "), 7, 7.0, "7  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_ival(c.s), c.lval) << c.what;
    EXPECT_EQ(get_lval_arg(c.s), c.lval) << c.what;
    EXPECT_DOUBLE_EQ(get_dval_arg(c.s), c.dval) << c.what;
    char buf[64];
    EXPECT_EQ(acc_sval(c.s, buf, sizeof buf, 0, "_get_sval"), 0) << c.what;
    EXPECT_STREQ(buf, c.text) << c.what;
  }
  // References read through their pointer.
  int32_t lv = 9;
  double dv = 0.25;
  // With SYMF_POINTER the value holds the address of lv, so an accessor that ignored the flag
  // would return part of an address rather than 9.
  symbol* lr = h.sym(SYMF_LONG | SYMF_POINTER);
  lr->value.lp = &lv;
  symbol* dr = h.sym(SYMF_DOUBLE | SYMF_POINTER);
  dr->value.dp = &dv;
  EXPECT_EQ(get_ival(lr), 9);
  EXPECT_DOUBLE_EQ(get_dval_arg(dr), 0.25);
  // Clamping 1e12 and reading text with letters in it are ordinary results, not errors, so no row
  // may leave a report.
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(AccessTest, WriteConversions) {
  // One write is made into three targets, so the conversion to the target's type is tested apart
  // from the type written. "12.5x" shows the text rules on the write side too: 12 as a long, 0 as
  // a double. A null text counts as empty even with a length of 5.
  struct Case {
    const char* what;
    std::function<void(symbol*)> put;
    int32_t into_long;
    double into_double;
    const char* into_string;
  } cases[] = {
      {"put_ival -7", [](symbol* s) { put_ival(s, -7); }, -7, -7.0, "-7"},
      {"put_lval max", [](symbol* s) { put_lval(s, 2147483647); }, 2147483647, 2147483647.0, "2147483647"},
      {"put_dval 1.5", [](symbol* s) { put_dval(s, 1.5); }, 1, 1.5, "1.5"},
      {"put_dval -2.7", [](symbol* s) { put_dval(s, -2.7); }, -2, -2.7, "-2.7"},
      {"put_sval 12.5", [](symbol* s) { put_sval(s, "12.5", -1); }, 12, 12.5, "12.5"},
      {"put_sval 12.5x", [](symbol* s) { put_sval(s, "12.5x", -1); }, 12, 0.0, "12.5x"},
      {"put_sval len 2", [](symbol* s) { put_sval(s, "345", 2); }, 34, 34.0, "34"},
      {"put_sval null", [](symbol* s) { put_sval(s, nullptr, 5); }, 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    // The starting values 99 and a run of z differ from every expected result, so a write that
    // does nothing is noticed. The z's also show that a short text gets its own zero byte.
    symbol* l = h.lng(99);
    symbol* d = h.dbl(99);
    symbol* s = h.str("zzzzzzzzzzzzzzzz", 16);
    c.put(l);
    c.put(d);
    c.put(s);
    EXPECT_EQ(l->value.l, c.into_long) << c.what;
    EXPECT_DOUBLE_EQ(d->value.d, c.into_double) << c.what;
    EXPECT_STREQ(s->value.s, c.into_string) << c.what;
  }
  // The raw form keeps zero bytes; the plain one stops at them.
  symbol* s = h.str("", 6);
  put_sval_raw(s, "a\0b", 3);
  EXPECT_EQ(std::string(s->value.s, 3), std::string("a\0b", 3));
  // The raw store left 'b' at index 2. The zero expected there shows that the plain form also
  // clears the bytes after the text it stores.
  put_sval(s, "a\0b", 3);
  EXPECT_EQ(std::string(s->value.s, 3), std::string("a\0\0", 3));
  // A string target keeps to its declared size.
  symbol* small = h.str("", 3);
  // The declared size of 3 has no place for a terminator. The harness allocates one byte more, and
  // index 3 must still be zero after "abc" is stored.
  put_sval(small, "abcdef", -1);
  EXPECT_EQ(std::string(small->value.s, 4), std::string("abc\0", 4));
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(AccessTest, GetSvalCutRules) {
  // The size includes the zero byte, so 3 leaves room for two characters. Flag 1 strips trailing
  // blanks, flag 2 suppresses the message, and result 1 means that something was cut. Losing only
  // trailing blanks is not a cut: "ab   " gives "ab" and 0. In "a   b" the letter b is lost, so
  // the result is 1, and the blank left in "a " is stripped as well.
  struct Case {
    const char* what;
    std::string value;
    int32_t size;
    int flags;
    int result;
    const char* text;
    bool message;
  } cases[] = {
      {"letters and blanks, strip", "ab   ", 3, 1, 0, "ab", false},
      {"four letters into 3", "abcd", 3, 0, 1, "ab", true},
      {"four letters, no message", "abcd", 3, 2, 1, "ab", false},
      {"inner blanks kept", "a  b  ", 10, 1, 0, "a  b", false},
      {"blank run cut by limit", "a   b", 3, 1, 1, "a", true},
      {"exact fit", "abc", 4, 0, 0, "abc", false},
      {"empty", "", 1, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    vmwire::log_capture log;  // the cut is reported in the log file
    symbol* s = h.str(c.value, -1, 0, "field.name");
    // The buffer is filled with 'X', so the text compared ends properly only if acc_sval wrote the
    // zero byte itself.
    std::vector<char> buf(static_cast<size_t>(c.size) + 4, 'X');
    EXPECT_EQ(acc_sval(s, buf.data(), c.size, c.flags, "_get_sval"), c.result) << c.what;
    EXPECT_STREQ(buf.data(), c.text) << c.what;
    std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), c.message ? 1u : 0u) << c.what;
    if (c.message) { EXPECT_EQ(texts[0], "Possible cut of in _get_sval(field.name)"); }
  }
  // Flag 4: doubles in exponent form with 15 digits.
  char buf[64];
  // The 15 digits are those after the point, which makes 16 significant digits with the one before
  // it.
  acc_sval(h.dbl(1234.5), buf, sizeof buf, 4, "_get_sval");
  EXPECT_STREQ(buf, "1.234500000000000e+03");
}

// Every accessor reports a zero pointer and an illegal type with its own name.
TEST_F(AccessTest, ErrorReports) {
  // sym() sets just the flags and the name, so the value stays zero, which for a string or a
  // SYMF_POINTER symbol is a null address. The same flags with an address set would be readable.
  symbol* nul = h.sym(SYMF_STRING, "custname");
  symbol* nul_noname = h.sym(SYMF_LONG | SYMF_POINTER);
  symbol* bad = h.sym(SYMF_FUNCTION, "fn");
  char buf[8];
  const char* t;
  int32_t n;
  // The texts are compared literally, and the name at the end is not always that of the routine
  // called: get_aval reports a zero pointer as get_sval, and acc_sval reports an illegal type as
  // _get_aval. After a zero pointer the numeric readers return 0 and the text readers -1.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {"get_ival zero", [&] { EXPECT_EQ(get_ival(nul), 0); }, "Zero pointer: name 'custname' in get_ival"},
      {"get_lval zero", [&] { EXPECT_EQ(get_lval_arg(nul_noname), 0); }, "Zero pointer: name '<noname>' in get_lval"},
      {"get_dval zero", [&] { EXPECT_EQ(get_dval_arg(nul), 0.0); }, "Zero pointer: name 'custname' in get_dval"},
      {"put_ival zero", [&] { put_ival(nul, 1); }, "Zero pointer: name 'custname' in put_ival"},
      {"put_dval zero", [&] { put_dval(nul, 1); }, "Zero pointer: name 'custname' in put_dval"},
      {"put_sval zero", [&] { put_sval(nul, "x", -1); }, "Zero pointer: name 'custname' in put_sval"},
      {"_get_sval zero", [&] { EXPECT_EQ(acc_sval(nul, buf, 8, 0, "_get_sval"), -1); },
       "Zero pointer: name 'custname' in _get_sval"},
      {"get_aval zero", [&] { EXPECT_EQ(get_aval(nul, &t, &n, 0), -1); }, "Zero pointer: name 'custname' in get_sval"},
      {"get_ival type", [&] { get_ival(bad); }, "Illegal type (200 FUNCTION) name 'fn' in get_ival"},
      {"put_lval type", [&] { put_lval(bad, 1); }, "Illegal type (200 FUNCTION) name 'fn' in put_lval"},
      {"_get_sval type", [&] { acc_sval(bad, buf, 8, 0, "_get_sval"); }, "Illegal type (200 FUNCTION) name 'fn' in _get_aval"},
      {"get_aval type", [&] { get_aval(bad, &t, &n, 0); }, "Illegal type (200 FUNCTION) name 'fn' in get_aval"},
  };
  for (const Case& c : cases) {
    h.fatal_texts.clear();
    cpu.flags = 0;
    // Ticks start above zero so that the check after the call proves that the report ended the
    // slice; the harness's fatal handler does this through cpu_give_up.
    cpu.ticks = 100;
    c.call();
    ASSERT_EQ(h.fatal_texts.size(), 1u) << c.what;
    EXPECT_EQ(h.fatal_texts[0], c.text) << c.what;
    EXPECT_LE(cpu.ticks, 0) << c.what;
    if (strstr(c.text, "Zero")) { EXPECT_TRUE(cpu.flags & CPUF_FATAL_PENDING) << c.what; }
  }
}

TEST_F(AccessTest, ResultsAndStringStack) {
  h.push(h.lng(5));
  // push() does not move cpu.sym_top, so the result goes to entry 0. It replaces the pointer to
  // the argument there with the entry's own inline symbol, and the argument's symbol itself is not
  // overwritten.
  ret_lval(77);
  EXPECT_EQ(h.stack[0].sym, &h.stack[0].inline_sym);
  EXPECT_EQ(h.stack[0].sym->flags, SYMF_LONG);
  EXPECT_EQ(h.stack[0].sym->value.l, 77);
  EXPECT_EQ(cpu.saved_prev->value.l, 5);  // register 25 keeps the argument

  // A text from elsewhere is copied to the top; one on the stack is used in place.
  char* top0 = cpu.str_top;
  EXPECT_EQ(ret_sval("hello", -1), 3);
  EXPECT_EQ(h.stack[0].sym->value.s, top0);
  EXPECT_EQ(access_harness::text(h.stack[0].sym), "hello");
  // Five letters and a zero byte: 5 + 1 = 6.
  EXPECT_EQ(cpu.str_top, top0 + 6);
  char* again = h.stack[0].sym->value.s;
  ret_sval(again, 5);
  EXPECT_EQ(h.stack[0].sym->value.s, again);
  EXPECT_EQ(cpu.str_top, top0 + 6);
  ret_sval_ex("x", 1, 1);
  EXPECT_EQ(h.stack[0].sym->flags, SYMF_STRING | SYMF_TSS_STRING);
  // A null text gives an empty result; the length of 4 passed with it is ignored.
  ret_sval(nullptr, 4);
  EXPECT_EQ(h.stack[0].sym->size, 0);

  // get_aval: mode 0 leaves a number above the top, mode 1 keeps it.
  const char* t;
  int32_t n;
  char* top1 = cpu.str_top;
  // Since the top does not move, the next text put on the string stack may overwrite this one, so
  // it has to be used before that.
  ASSERT_EQ(get_aval(h.dbl(1.5), &t, &n, 0), 0);
  EXPECT_EQ(std::string(t, static_cast<size_t>(n)), "1.5");
  EXPECT_EQ(cpu.str_top, top1);
  ASSERT_EQ(get_aval(h.lng(-12), &t, &n, 1), 0);
  EXPECT_EQ(std::string(t, static_cast<size_t>(n)), "-12");
  EXPECT_EQ(cpu.str_top, top1 + 4);
  symbol* s = h.str("abc", 5);
  ASSERT_EQ(get_aval(s, &t, &n, 0), 0);
  EXPECT_EQ(t, s->value.s);
  EXPECT_EQ(n, 5);  // the declared size
  // Mode 1 copies even a string that has storage of its own, where mode 0 returned its address.
  ASSERT_EQ(get_aval(s, &t, &n, 1), 0);
  EXPECT_NE(t, s->value.s);
  EXPECT_EQ(std::string(t, 3), "abc");
  // Mode 2 leaves a constant-pool string in place.
  cpu.pool_start = reinterpret_cast<const uint8_t*>(s->value.s);
  // The pool bounds are laid around the string's own five bytes, so its address counts as lying in
  // the constant pool.
  cpu.pool_end = cpu.pool_start + 5;
  ASSERT_EQ(get_aval(s, &t, &n, 2), 0);
  EXPECT_EQ(t, s->value.s);
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(AccessTest, StringStackOverflowIsFatalNotAWrite) {
  h.push(h.lng(0));
  std::string big(STRING_STACK_SIZE - 100, 'a');
  // The text and its zero byte leave 99 bytes free, so the 200 bytes that follow cannot fit.
  EXPECT_EQ(ret_sval(big.data(), static_cast<int32_t>(big.size())), 3);
  char* top = cpu.str_top;
  std::string more(200, 'b');
  // On overflow the result is 0 instead of 3, the top stays where it was, and entry 0 becomes an
  // empty string rather than keeping the earlier text.
  EXPECT_EQ(ret_sval(more.data(), 200), 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_NE(h.fatal_texts[0].find("string stack overflow"), std::string::npos);
  EXPECT_EQ(cpu.str_top, top);
  EXPECT_EQ(h.stack[0].sym->size, 0);
  // Formatting a number with no room left fails the same way.
  const char* t;
  int32_t n;
  // Four bytes would hold "1" and its zero byte, yet the call must fail: a number needs more free
  // room than its final text takes.
  cpu.str_top = cpu.str_base + STRING_STACK_SIZE - 4;
  EXPECT_EQ(get_aval(h.dbl(1), &t, &n, 1), -1);
  EXPECT_EQ(h.fatal_texts.size(), 2u);
}

TEST_F(AccessTest, ArraysSpansAndElements) {
  symbol* la = h.array(SYMF_LONG, {3, 4});
  for (int i = 0; i < 12; i++) la->value.lp[i] = i;
  int32_t sizes[4];
  EXPECT_EQ(get_array_dims(la, sizes), 2);
  EXPECT_EQ(sizes[0], 3);
  EXPECT_EQ(sizes[1], 4);
  symbol el;
  int32_t ix[] = {2, 3};
  // Indexes start at 1 and the last one varies fastest, so {2, 3} is element (2-1)*4 + (3-1) = 6.
  // The size of the reference is the number of elements from there to the end, 12 - 6, which
  // happens to be 6 too.
  ASSERT_EQ(array_element_addr(&el, la, ix, 2, -1), 0);
  EXPECT_EQ(el.flags, SYMF_LONG | SYMF_POINTER);
  EXPECT_EQ(get_ival(&el), 6);
  EXPECT_EQ(el.size, 6);
  put_ival(&el, 60);
  EXPECT_EQ(la->value.lp[6], 60);
  struct Bad {
    int32_t a, b;
  } bad[] = {{0, 1}, {4, 1}, {1, 0}, {1, 5}};
  // Each pair has one index just outside its range. {1, 5} would fall on element 4, inside the
  // storage, so each dimension has to be checked by itself and not only the final offset.
  for (const Bad& b : bad) {
    int32_t bi[] = {b.a, b.b};
    EXPECT_EQ(array_element_addr(&el, la, bi, 2, -1), -1) << b.a << "," << b.b;
  }
  EXPECT_EQ(array_element_addr(&el, la, ix, 1, -1), -1);

  // A string array {3 strings of 8}: the last index is a character position.
  symbol* sa = h.array(SYMF_STRING, {3, 8});
  memcpy(sa->value.s + 8, "abcdefgh", 8);
  EXPECT_EQ(get_array_dims(sa, sizes), 2);
  EXPECT_EQ(get_array_dims_base(sa, sizes), 2);
  EXPECT_EQ(sizes[0], 8);
  int32_t sx[] = {2, 3};
  // {2, 3} is byte (2-1)*8 + (3-1) = 10, the 'c'. A length of 100 is later cut to the 6 characters
  // left in that string, not to the 14 bytes left in the array.
  ASSERT_EQ(array_element_addr(&el, sa, sx, 2, 4), 0);
  EXPECT_EQ(std::string(el.value.s, static_cast<size_t>(el.size)), "cdef");
  EXPECT_EQ(el.flags, SYMF_STRING | SYMF_POINTER);
  ASSERT_EQ(array_element_addr(&el, sa, sx, 2, 100), 0);
  EXPECT_EQ(el.size, 6);

  void* at;
  int32_t len;
  // Spans are in bytes: 12 longs of 4 give 48, and 3 strings of 8 give 24.
  EXPECT_EQ(symbol_value_span(la, &at, &len), 0);
  EXPECT_EQ(len, 48);
  EXPECT_EQ(symbol_value_span(sa, &at, &len), 0);
  EXPECT_EQ(len, 24);
  EXPECT_EQ(symbol_value_span(h.dbl(1), &at, &len), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(symbol_value_span(h.sym(SYMF_FUNCTION), &at, &len), -1);

  void* d;
  EXPECT_EQ(get_array_ref(la, &d, SYMF_LONG, 2, sizes), 0);
  EXPECT_EQ(d, la->value.p);
  EXPECT_EQ(get_array_ref(la, &d, SYMF_DOUBLE, 2, sizes), -1);
  EXPECT_EQ(get_array_ref(h.lng(1), &d, SYMF_LONG, 1, sizes), -1);
  // Two reports in the whole test: the bad indexes and the refused span above return -1 without a
  // fatal error.
  ASSERT_EQ(h.fatal_texts.size(), 2u);
  EXPECT_EQ(h.fatal_texts[0], "Type mismatch");
  EXPECT_EQ(h.fatal_texts[1], "Not an array");
}

TEST_F(AccessTest, BindAndPredefinedSlots) {
  symbol* src = h.str("abc", 6);
  symbol* tgt = h.sym(SYMF_STRING);
  tgt->size = 6;
  tgt->ndims = 1;
  EXPECT_EQ(symbol_bind(tgt, src, 0, 0), 0);
  EXPECT_EQ(tgt->value.s, src->value.s);
  symbol* other = h.sym(SYMF_STRING);
  other->size = 5;
  other->ndims = 1;
  EXPECT_EQ(symbol_bind(other, src, 0, 0), -3);
  EXPECT_EQ(symbol_bind(h.sym(SYMF_LONG), src, 0, 0), -2);
  // The types differ here as well, but the source has no address, and that is what gets reported:
  // -1, not -2.
  EXPECT_EQ(symbol_bind(h.sym(SYMF_LONG), h.sym(SYMF_STRING), 1, 0), -1);
  symbol* num = h.lng(4);
  symbol* alias = h.sym(0);
  // The alias starts without a type and takes it from the source, plus SYMF_POINTER, so writing to
  // it changes num.
  EXPECT_EQ(symbol_bind(alias, num, 1, 0), 0);
  EXPECT_EQ(alias->flags, SYMF_LONG | SYMF_POINTER);
  put_ival(alias, 8);
  EXPECT_EQ(num->value.l, 8);

  symbol* e = h.lng(0, "e");
  h.proc->predef_slots[0] = e;
  // The result tells whether a value was stored: 1 for a filled slot, 0 for the empty slot 5 and
  // for 200. Reading an empty slot also gives 0, so a read alone cannot tell it from a stored
  // zero.
  EXPECT_EQ(put_predef_lval(0, 17), 1);
  EXPECT_EQ(get_predef_ival(0), 17);
  EXPECT_EQ(put_predef_lval(5, 1), 0);
  EXPECT_EQ(get_predef_ival(5), 0);
  EXPECT_EQ(predef_slot_of(e), 0);
  EXPECT_EQ(predef_slot_of(num), -1);
  h.proc->predef_slots[3] = h.str("", 4);
  // The target of size 4 keeps "wxyz"; the read into 3 bytes then returns two characters and a
  // zero byte.
  put_predef_sval(3, "wxyz!");
  char buf[3];
  get_predef_sval(3, buf, sizeof buf);  // bounded by the caller's buffer
  EXPECT_STREQ(buf, "wx");
  EXPECT_EQ(put_predef_lval(200, 1), 0);
}

}  // namespace
