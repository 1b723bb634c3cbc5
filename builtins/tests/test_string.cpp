// String built-ins called through the value-access convention on a symbol
// stack built here: one case table per built-in.
#include "builtins/tests/bi_wire.h"
#include "logic/mir/mir/tests/test_access_harness.h"

#include "builtins/bi_builtins.h"

namespace {

// A multibyte character of the internal form and a string holding it.
const std::string MB = "\x9B\x41\x42\x43";

struct StringTest : ::testing::Test {
  access_harness h;
  static void SetUpTestSuite() { bi_test_register(); }

  // Calls name with the given arguments (harness symbols).
  symbol* call(const char* name, std::initializer_list<symbol*> args) {
    h.reset_args();
    for (symbol* s : args) h.push(s);
    return h.call(name);
  }
  std::string scall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_TRUE(r->flags & SYMF_STRING) << name;
    return access_harness::text(r);
  }
  int32_t lcall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_EQ(r->flags, SYMF_LONG) << name;
    return r->value.l;
  }
  symbol* tss(const std::string& text, int32_t size = -1) { return h.str(text, size, SYMF_TSS_STRING); }
};

TEST_F(StringTest, AllRegistered) {
  for (const builtin_impl* b = bi_string_builtins; b->name; b++) {
    builtin_entry* e = builtin_find(b->name);
    ASSERT_NE(e, nullptr) << b->name;
    EXPECT_TRUE(builtin_is_available(e)) << b->name;
  }
}

TEST_F(StringTest, Shifts) {
  struct Case {
    const char* fn;
    std::string in;
    int32_t size;
    std::string out;
  } cases[] = {
      {"shiftl$", "  ab", -1, "ab"},
      {"shiftl$", "    ", -1, ""},
      {"shiftl$", "ab  ", -1, "ab  "},
      {"shiftl$", "  ab", 8, "ab"},  // the text ends at its zero bytes
      {"shiftr$", "ab  ", -1, "  ab"},
      {"shiftr$", "ab", -1, "ab"},
      {"shiftc$", "ab    ", -1, "  ab  "},
      {"shiftc$", "x  ", -1, " x "},
  };
  for (const Case& c : cases) EXPECT_EQ(scall(c.fn, {h.str(c.in, c.size)}), c.out) << c.fn << " '" << c.in << "'";
  // Numbers are taken as their text; the multibyte mark is kept.
  EXPECT_EQ(scall("shiftl$", {h.lng(42)}), "42");
  symbol* r = call("shiftl$", {tss(" " + MB)});
  EXPECT_EQ(access_harness::text(r), MB);
  EXPECT_EQ(r->flags, SYMF_STRING | SYMF_TSS_STRING);
  r = call("shiftr$", {tss(MB + " ")});
  EXPECT_EQ(access_harness::text(r), " " + MB);
  EXPECT_TRUE(r->flags & SYMF_TSS_STRING);
}

TEST_F(StringTest, StripSharesTheArgument) {
  struct Case {
    std::string in;
    int32_t size;
    int32_t len;
  } cases[] = {{"ab  ", -1, 2}, {"    ", -1, 0}, {std::string("ab\0cd", 5), -1, 2}, {"a b ", 10, 3}, {"", 0, 0}};
  for (const Case& c : cases) {
    symbol* s = h.str(c.in, c.size);
    symbol* r = call("strip$", {s});
    EXPECT_EQ(r->size, c.len) << c.in;
    EXPECT_EQ(r->value.s, s->value.s) << c.in;  // no copy
    EXPECT_EQ(r->flags, SYMF_STRING);
  }
  EXPECT_EQ(call("strip$", {tss(MB + "  ")})->flags, SYMF_STRING | SYMF_TSS_STRING);
  EXPECT_EQ(scall("strip$", {h.dbl(1.5)}), "1.5");
  EXPECT_EQ(scall("strip$", {h.lng(-3)}), "-3");
  // A string without storage is a zero pointer.
  call("strip$", {h.sym(SYMF_STRING, "nothing")});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'nothing' in strip$");
}

TEST_F(StringTest, Case) {
  symbol* s = h.str("aBc1", 6);
  EXPECT_EQ(scall("toupper$", {s}), "ABC1");
  EXPECT_EQ(std::string(s->value.s), "aBc1");  // the argument is not changed
  EXPECT_EQ(scall("tolower$", {s}), "abc1");
  EXPECT_EQ(call("toupper$", {tss("a" + MB)})->flags, SYMF_STRING | SYMF_TSS_STRING);
}

TEST_F(StringTest, CharacterTests) {
  struct Case {
    std::string in;
    int32_t isdigit, isspace;
  } cases[] = {
      {"", 0, 1},    {"-", 0, 0},  {"-12", 1, 0}, {"1.5", 0, 0}, {"007", 1, 0},
      {"12-", 0, 0}, {"   ", 0, 1}, {"\t", 0, 0}, {" 1", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lcall("isdigit", {h.str(c.in)}), c.isdigit) << "'" << c.in << "'";
    EXPECT_EQ(lcall("isspace", {h.str(c.in)}), c.isspace) << "'" << c.in << "'";
  }
  EXPECT_EQ(lcall("isdigit", {h.lng(-5)}), 1);
}

TEST_F(StringTest, CodesAndLengths) {
  struct Asc {
    symbol* in;
    int32_t sum;
  } ascs[] = {
      {h.str("A"), 65},
      {h.str("AB"), 131},
      {h.str("A", 3), 65},  // zero bytes add nothing
      {h.str("\xFF"), 255},
      {tss(MB + "A"), static_cast<int32_t>(0x9B414243u + 65)},
  };
  for (const Asc& a : ascs) EXPECT_EQ(lcall("asc", {a.in}), a.sum);

  struct Chr {
    int32_t code;
    std::string out;
    bool tss;
  } chrs[] = {{65, "A", false},
              {0, std::string(1, '\0'), false},
              {256, std::string(1, '\0'), false},
              {255, "\xFF", false},
              {-1, "\xFF\xFF\xFF\xFF", true},
              {257, std::string("\0\0\x01\x01", 4), true},
              {static_cast<int32_t>(0x9B414243), MB, true}};
  for (const Chr& c : chrs) {
    symbol* r = call("chr$", {h.lng(c.code)});
    EXPECT_EQ(access_harness::text(r), c.out) << c.code;
    EXPECT_EQ(r->flags, c.tss ? SYMF_STRING | SYMF_TSS_STRING : SYMF_STRING) << c.code;
  }

  struct Len {
    symbol* in;
    int32_t len, bytes;
  } lens[] = {
      {h.str("abc"), 3, 3},       {h.str("ab", 10), 2, 2}, {h.str(""), 0, 0},
      {tss(MB + "x"), 2, 5},      {tss(MB + MB, 12), 2, 8}, {h.lng(-100), 4, 4},
  };
  for (const Len& l : lens) {
    EXPECT_EQ(lcall("len", {l.in}), l.len);
    EXPECT_EQ(lcall("len.in.bytes", {l.in}), l.bytes);
  }
}

TEST_F(StringTest, Search) {
  struct Case {
    symbol* text;
    symbol* pattern;
    int32_t pos, rpos;
  } cases[] = {
      {h.str("abcabc"), h.str("bc"), 2, 5},
      {h.str("abcabc"), h.str(""), 0, 0},
      {h.str("abc"), h.str("abcd"), 0, 0},
      {h.str("abc"), h.str("x"), 0, 0},
      {h.str("abc", 8), h.str("c", 4), 3, 3},
      {h.str("aaaa"), h.str("aa"), 1, 3},
      {h.str("a1a1"), h.lng(1), 2, 4},
      {tss(MB + "x"), h.str("x"), 2, 2},
      {tss(MB + "x" + MB + "x"), h.str("x"), 2, 4},
      {tss(MB + "x" + MB), tss(MB), 1, 3},
      // A match must start on a character boundary.
      {tss(MB + "B"), h.str("B"), 2, 2},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(lcall("pos", {c.text, c.pattern}), c.pos) << i;
    EXPECT_EQ(lcall("rpos", {c.text, c.pattern}), c.rpos) << i;
    i++;
  }
}

// len, pos and rpos read string arguments in place: nothing is copied to
// the string stack.
TEST_F(StringTest, ReadersDoNotCopy) {
  symbol* text = h.str(std::string(5000, 'a') + "b", 6000);
  char* top = cpu.str_top;
  EXPECT_EQ(lcall("pos", {text, h.str("b")}), 5001);
  EXPECT_EQ(lcall("len", {text}), 5001);
  EXPECT_EQ(lcall("isspace", {text}), 0);
  EXPECT_EQ(cpu.str_top, top);
}

TEST_F(StringTest, Concat) {
  EXPECT_EQ(scall("concat$", {h.str(";"), h.str("a"), h.lng(1), h.str("b")}), "a;1;b");
  EXPECT_EQ(scall("concat$", {h.str(",x"), h.dbl(1.25), h.dbl(2.0), h.dbl(1.0 / 3)}), "1.25,2,0.33333333");
  EXPECT_EQ(scall("concat$", {h.str("-"), h.str("ab", 6), h.str("")}), "ab-");
  symbol* r = call("concat$", {h.str(""), h.str("a"), h.str("b")});
  EXPECT_EQ(access_harness::text(r), std::string("a\0b", 3));
  EXPECT_EQ(call("concat$", {tss(";"), tss(MB)})->flags, SYMF_STRING);
  // Only a separator: no new result, the entry is left as it was.
  symbol* sep = h.str(";");
  EXPECT_EQ(call("concat$", {sep}), sep);
  // Each piece is checked against the room left.
  cpu.str_top = cpu.str_base + STRING_STACK_SIZE - 3;
  r = call("concat$", {h.str(";"), h.str("abcdef")});
  EXPECT_EQ(r->size, 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
}

TEST_F(StringTest, StringSet) {
  struct Case {
    symbol* text;
    int32_t count;
    std::string out;
  } cases[] = {{h.str("ab"), 3, "ababab"}, {h.str("ab"), 0, ""},      {h.str("ab"), -4, ""},
               {h.str("-"), 5, "-----"},   {h.str("ab", 4), 2, "abab"}, {h.lng(7), 3, "777"}};
  for (const Case& c : cases) EXPECT_EQ(scall("string.set$", {c.text, h.lng(c.count)}), c.out) << c.count;
  symbol* r = call("string.set$", {tss(MB), h.lng(2)});
  EXPECT_EQ(access_harness::text(r), MB + MB);
  EXPECT_TRUE(r->flags & SYMF_TSS_STRING);
  // A result beyond the string stack is a fatal error, not a write past it.
  call("string.set$", {h.str("abcd"), h.lng(1 << 20)});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_NE(h.fatal_texts[0].find("string stack overflow"), std::string::npos);
}

TEST_F(StringTest, Scan) {
  struct Case {
    std::string text, format;
    int vars;  // long variables given
    int32_t result;
    std::vector<int32_t> values;
  } longs[] = {
      {"12-3x", "%d-%d", 2, 2, {12, 3}},
      {"12-3x", "%d-%d", 1, 1, {12}},
      {"", "%d", 1, 0, {0}},
      {"1 2 3", "%d %d %d", 3, 3, {1, 2, 3}},
      {"1,2", "%d,%d", 2, 2, {1, 2}},
      {"-5--6", "%d%d", 2, 2, {-5, -6}},  // a second minus ends the field and is consumed
      {"12 34", "%d%d", 2, 2, {12, 34}},  // '%' next: the delimiter is a blank
      {",7", "%d,%d", 2, 2, {0, 7}},      // an empty field ended by its delimiter is assigned
      {"aaa9", "a%d", 1, 1, {9}},
      {"9", "", 1, 0, {0}},
      {"5", "%", 1, 0, {0}},
  };
  for (const Case& c : longs) {
    h.reset_args();
    h.push(h.str(c.text));
    h.push(h.str(c.format));
    std::vector<symbol*> vars;
    for (int i = 0; i < c.vars; i++) {
      vars.push_back(h.lng(0));
      h.push(vars.back());
    }
    symbol* r = h.call("string.scan");
    EXPECT_EQ(r->value.l, c.result) << c.text << " / " << c.format;
    for (size_t i = 0; i < c.values.size() && i < vars.size(); i++)
      EXPECT_EQ(vars[i]->value.l, c.values[i]) << c.text << " / " << c.format << " var " << i;
  }
  // Strings, doubles and a delimiter given by the next conversion.
  symbol* s1 = h.str("", 8);
  symbol* d = h.dbl(0);
  symbol* s2 = h.str("", 8);
  h.reset_args();
  for (symbol* s : {h.str("name:1.5.2 rest of"), h.str("%s:%f%s"), s1, d, s2}) h.push(s);
  EXPECT_EQ(h.call("string.scan")->value.l, 3);
  EXPECT_STREQ(s1->value.s, "name");
  EXPECT_DOUBLE_EQ(d->value.d, 1.5);  // the second point ends the field
  EXPECT_STREQ(s2->value.s, "2 rest o");  // the last conversion runs to the end, cut to the variable
  // A multibyte character is taken whole into a field.
  symbol* s3 = h.str("", 8);
  h.reset_args();
  for (symbol* s : {tss("a" + MB + "|b"), h.str("%s|"), s3}) h.push(s);
  EXPECT_EQ(h.call("string.scan")->value.l, 1);
  EXPECT_EQ(std::string(s3->value.s), "a" + MB);
}

TEST_F(StringTest, ArrayToString) {
  // 2 rows of 2 fields of 4 bytes.
  auto fill = [&](symbol* a, std::initializer_list<const char*> fields) {
    int i = 0;
    for (const char* f : fields) memcpy(a->value.s + 4 * i++, f, 4);
  };
  symbol* a = h.array(SYMF_STRING, {2, 2, 4});
  fill(a, {"ab  ", "cd  ", "ef  ", "gh  "});
  struct Case {
    int32_t flags;
    std::string out;
  } cases[] = {
      {0, "ab  ,cd  |ef  ,gh  |"},
      {1, "ab,cd|ef,gh|"},
  };
  for (const Case& c : cases) {
    symbol* t = h.str("", 32);
    int32_t n = lcall("array.to.string", {a, t, h.lng(c.flags), h.lng('|'), h.lng(','), h.lng(0)});
    EXPECT_EQ(n, static_cast<int32_t>(c.out.size())) << c.flags;
    EXPECT_EQ(std::string(t->value.s, static_cast<size_t>(n)), c.out) << c.flags;
    EXPECT_EQ(t->value.s[n], 0);
  }
  // Empty rows under flag 2 keep only their record separator; the empty
  // value marks a field that becomes one blank.
  symbol* b = h.array(SYMF_STRING, {3, 2, 4});
  fill(b, {"x   ", "    ", "    ", "    ", "NULL", "y   "});
  int32_t empty;
  memcpy(&empty, "NULL", 4);
  symbol* t = h.str("zzzzzzzzzzzzzzzzzzzz", 20);
  int32_t n = lcall("array.to.string", {b, t, h.lng(3), h.lng('\n'), h.lng(';'), h.lng(empty)});
  EXPECT_EQ(std::string(t->value.s, static_cast<size_t>(n)), "x;\n\n ;y\n");
  // Too small a target is a fatal error and -1, never a write past it.
  struct Small {
    int32_t size;
  } smalls[] = {{8}, {10}, {20}};
  for (const Small& s : smalls) {
    h.fatal_texts.clear();
    symbol* tt = h.str("", s.size);
    EXPECT_EQ(lcall("array.to.string", {a, tt, h.lng(0), h.lng('|'), h.lng(','), h.lng(0)}), -1) << s.size;
    ASSERT_EQ(h.fatal_texts.size(), 1u);
    EXPECT_EQ(h.fatal_texts[0], "array.to.string(): destination buffer too small!");
  }
  // Missing storage and a wrong shape.
  h.fatal_texts.clear();
  EXPECT_EQ(lcall("array.to.string", {h.sym(SYMF_STRING | SYMF_ARRAY, "arr"), h.str("", 8), h.lng(0), h.lng(0),
                                      h.lng(0), h.lng(0)}),
            -1);
  EXPECT_EQ(h.fatal_texts.at(0), "Zero pointer: name 'arr' in array.to.string");
  EXPECT_EQ(lcall("array.to.string", {h.array(SYMF_STRING, {2, 4}), h.str("", 8), h.lng(0), h.lng(0), h.lng(0),
                                      h.lng(0)}),
            -1);
  EXPECT_EQ(h.fatal_texts.at(1), "Type mismatch");
}

TEST_F(StringTest, TooFewArgumentsIsAClearError) {
  h.reset_args();
  h.push(h.str("abc"));
  h.call("pos");
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "pos(): 2 arguments expected, 1 given");
}

}  // namespace
