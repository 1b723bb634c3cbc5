// Variables as the debugger shows them: print formats and escapes, names
// as the stopped function sees them, assignment, values for traces, and
// the short and full listings.
#include <cinttypes>

#include "charsets/tests/tss_fixture.h"
#include "debugger/tests/dbg_fixture.h"

namespace dbgtest {
namespace {

const char* k_vars =
    ".object names\n"
    ".var a long extern\n"
    ".var z long extern\n"
    ".var arr long array 3 4 extern\n"
    ".var big string 300 extern\n"
    ".var s20 string 20 extern\n"
    ".var nl string 8 extern\n"
    ".var g.a long\n"
    ".function main\n"
    ".externs a z arr big s20 nl\n"
    "        LINE 1 \"var.src\"\n"
    "        PUSH a\n"
    "        PUSHINT 5\n"
    "        MOVE\n"
    "        PUSH s20\n"
    "        PUSHS \"abc\"\n"
    "        MOVE\n"
    "        PUSH nl\n"
    "        PUSHS \"a\\nb\"\n"
    "        MOVE\n"
    "        LINE 2 \"var.src\"\n"
    "        call.p g\n"
    "        LINE 3 \"var.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function g\n"
    ".locals g.a\n"
    "        LINE 10 \"var.src\"\n"
    "        PUSH g.a\n"
    "        PUSHINT 9\n"
    "        MOVE\n"
    "        LINE 11 \"var.src\"\n"
    "        RET\n"
    ".end\n";

class VarTest : public DbgTest {
 protected:
  static void SetUpTestSuite() {
    DbgTest::SetUpTestSuite();
    make("odbvar", k_vars);
  }
  void SetUp() override {
    DbgTest::SetUp();
    // The highest LINE in k_vars is 11, so 12 lines cover every stop.
    g_front.sources["var.src"] = numbered_source(12);
  }
  // Runs odbvar to line at, then fn at that stop.
  process_record* at_line(int32_t line, std::function<void(dbg_record*)> fn) {
    g_front.script = {commands({"b " + std::to_string(line), "c"}), act(fn)};
    process_record* p = start("odbvar");
    EXPECT_NE(p, nullptr);
    if (p) run(100);
    return p;
  }
  // Drops whatever the stop has written so far, so the result is the text of this one print.
  static std::string printed(dbg_record* d, const std::string& text, int format) {
    g_front.out.clear();
    debug_print_var(d, text.c_str(), format);
    return g_front.out;
  }
};

// As the cases show, format 0 prints the value, and 1 and 2 describe an array by dimensions and
// flags, 2 with the length as well. Formats 3 to 5 print a string to its full declared size, each
// with its own way of writing bytes that don't print.
struct print_case {
  const char* text;
  int format;
  std::string want;
};

TEST_F(VarTest, PrintFormats) {
  std::vector<std::string> got, want;
  uint32_t arr_flags = 0;
  at_line(2, [&](dbg_record* d) {
    // The big string: 300 letters set here.
    symbol* big = find_symbol("big");
    std::memset(big->value.s, 'q', 300);
    arr_flags = find_symbol("arr")->flags;
    char flags[64];
    // The flags text is built from the symbol itself, so the test fixes the layout, eleven octal
    // digits and the names, but no particular flag values.
    std::snprintf(flags, sizeof flags, "     flags: %011o (%s)", unsigned(arr_flags), symbol_flag_names(arr_flags));
    // The "\b" in the dimensions moves the cursor back over the last comma, so on a terminal the
    // bracket replaces it.
    std::vector<print_case> cases = {
        {"arr", 1, "\n\r arr(3,4,\b)" + std::string(flags)},
        {"arr", 2, "\n\r arr[length 12](3,4,\b)" + std::string(flags)},
        // Longer than 256 bytes: shown whole, element by element.
        {"big", 0, "\n\r big               = \"" + std::string(300, 'q') + "\""},
        {"s20", 0, "\n\r s20 = \"abc\""},
        {"s20", 3, "\n\r s20 = \"abc" + [] {
           // s20 has 20 bytes and "abc" fills three, which leaves 17 zero bytes, each shown as
           // "^@".
           std::string t;
           for (int i = 0; i < 17; i++) t += "^@";
           return t;
         }() + "\""},
        {"a+1", 0, "\n\r a+1 = 6"},
        {"a", 0, "\n\r a = 5"},
        {"nl", 0, "\n\r nl = \"a\\nb\""},
        {"nl", 4, "\n\r nl = \"a\\0x0ab\\0x00\\0x00\\0x00\\0x00\\0x00\""},
        {"nl", 5, "\n\r nl = \"\\0x61\\0xa\\0x62\\0x0\\0x00\\0x00\\0x00\\0x00\""},
        {"nosuch", 0, "\n\r Unknown symbol 'nosuch' in expression: value 0 assumed\n\r nosuch = 0"},
    };
    for (const print_case& c : cases) {
      got.push_back(printed(d, c.text, c.format));
      want.push_back(c.want);
    }
  });
  // Without this check a missed stop would pass, since got and want would both be empty and equal.
  // The flags are nonzero only if the lambda ran.
  ASSERT_NE(arr_flags, 0u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << i;
}

TEST_F(VarTest, ArraysPrintEveryElement) {
  std::string out;
  at_line(2, [&](dbg_record* d) {
    symbol* arr = find_symbol("arr");
    // Fills the storage in order with 0 to 11, so each printed value tells which element was read.
    for (int i = 0; i < 12; i++) arr->value.lp[i] = i;
    out = printed(d, "arr", 0);
  });
  std::string want;
  for (int r = 1; r <= 3; r++)
    for (int c = 1; c <= 4; c++) {
      std::string name = "arr(" + std::to_string(r) + "," + std::to_string(c) + ",)";
      char line[64];
      // Subscripts count from 1 and the last one varies fastest: arr(2,3,) is (2 - 1) * 4 + 3 - 1
      // = 6. The name is padded to 17 characters.
      std::snprintf(line, sizeof line, "\n\r %-17s = %d", name.c_str(), (r - 1) * 4 + c - 1);
      want += line;
    }
  EXPECT_EQ(out, want);
}

TEST_F(VarTest, InAFunctionItsLocalHidesTheGlobalOfTheSameName) {
  std::string local, global;
  at_line(11, [&](dbg_record* d) {
    local = printed(d, "a", 0);
    global = printed(d, "a+0", 0);
  });
  EXPECT_EQ(local, "\n\r a = 9");
  EXPECT_EQ(global, "\n\r a+0 = 9");  // the expression sees the same scope
}

TEST_F(VarTest, AssignmentToAKnownAndAnUnknownTarget) {
  std::vector<std::string> out;
  process_record* p = at_line(2, [&](dbg_record* d) {
    for (const char* t : {"a := 7", "s20 := \"xy\"", "nosuch := a + 1"}) {
      g_front.out.clear();
      debug_assign(d, t);
      out.push_back(g_front.out);
    }
  });
  ASSERT_NE(p, nullptr);
  // The "\a" in the last message is the bell character, followed by the name nosuch. The unknown
  // target gets no "Assignment:" line, although its right side could be evaluated.
  EXPECT_EQ(out, (std::vector<std::string>{"\n\r Assignment: a to 7", "\n\r Assignment: s20 to \"xy\"",
                                           "\n\r Unknown symbol 'nosuch' in assignment expression"
                                           "\n\r \anosuch: Unknown identifier"}));
  EXPECT_EQ(lvar(p, "a"), 7);
  // Reads up to the first zero byte, so the shorter value must also have ended the string where
  // the c of "abc" was.
  EXPECT_EQ(std::string(var(p, "s20")->value.s), "xy");
}

// In the cases the low part of mode is the number base: 16, 10 or 8. Adding 64 writes each byte as
// a number, and 32 with 16 turns a newline into "\0x0a" instead of "\n". A length of 0 means up to
// the terminator.
struct escape_case {
  std::string in;
  int mode;
  int32_t length;
  std::string want;
};

TEST_F(VarTest, EscapeModes) {
  TSSdefault_locale();  // the run time's default: single-byte mode
  // The expectations for 0x9B below hold only in single-byte mode, so there is no point in going
  // on without it.
  ASSERT_EQ(TSSsingle_byte(), 1);
  // With a length of 0 the backslash and caret are escaped, with a length given they stay as they
  // are. "A" is 65, thus 41 in hex and 101 in octal. Literals such as "\x9b" "abc" are split
  // because a hex escape would otherwise swallow the letters a to f that follow.
  std::vector<escape_case> cases = {
      {"a\nb", 16, 0, "a\\nb"},
      {"a\nb\rc\td", 16, 0, "a\\nb\\rc^Id"},
      {"a\nb", 48, 3, "a\\0x0ab"},
      {"\x01", 16, 0, "^A"},
      {"\\^x", 16, 0, "\\\\\\^x"},
      {"\\^x", 16, 3, "\\^x"},
      {"\x7f" "z", 16, 0, "\\0x7f\\0x7a"},
      {"\x9f", 16, 0, "\\0x9f"},
      {"AB", 80, 2, "\\0x41\\0x42"},
      {"ABC", 80, 3, "\\0x41\\0x42\\0x43"},
      {"A", 64 | 10, 1, "\\65"},
      {"A", 64 | 8, 1, "\\0101"},
      // In single-byte mode (the default locale) 0x9B is a byte like others
      // (a hex digit after a number is a number too).
      {"\x9b" "abc" "d", 16, 0, "\\0x9b\\0x61bcd"},
      {"\x88\xa0", 16, 0, "\x88\xa0"},
  };
  for (const escape_case& c : cases) {
    char out[64];
    int32_t n = debug_escape_char(c.in.c_str(), out, sizeof out, c.mode, c.length);
    EXPECT_EQ(std::string(out, size_t(n)), c.want) << c.in << " mode " << c.mode;
    // The returned length leaves out the terminator, which must still be written.
    EXPECT_EQ(out[n], 0);
  }
  // The escape stops with fewer than 12 bytes of room left.
  char small[16];
  // Of the 16 bytes, 12 are left after "abcd", just enough for the e. Then 11 are left and the
  // escape stops.
  int32_t n = debug_escape_char("abcdefghij", small, sizeof small, 16, 0);
  EXPECT_EQ(std::string(small, size_t(n)), "abcde");
  // With a multibyte character set in use, a four-byte character is copied
  // whole; a 0x9B without three bytes after it is a byte again. The tree's
  // end leaves the character-set library as the other cases found it.
  {
    tss_zre zre;
    zre.use_multibyte_locale();
    // A fatal failure in a called function returns only from that function, so it has to be
    // checked for here before multibyte results are expected.
    if (HasFatalFailure()) return;
    // The first case has three bytes after 0x9B and copies all four; the second has only two. Mode
    // 80 writes numbers even for a complete four-byte character.
    std::vector<escape_case> multi = {
        {"\x9b" "abc" "d", 16, 0, "\x9b" "abcd"},
        {"x\x9b" "ab", 16, 0, "x\\0x9b\\0x61b"},
        {"\x9b" "abc", 80, 4, "\\0x9b\\0x61\\0x62\\0x63"},
    };
    for (const escape_case& c : multi) {
      char out[64];
      int32_t m = debug_escape_char(c.in.c_str(), out, sizeof out, c.mode, c.length);
      EXPECT_EQ(std::string(out, size_t(m)), c.want) << c.in << " mode " << c.mode;
    }
  }
}

TEST_F(VarTest, ValuesForTraces) {
  std::vector<std::string> got;
  at_line(2, [&](dbg_record*) {
    char out[300];
    symbol* big = find_symbol("big");
    std::memset(big->value.s, 'w', 200);
    // Ends the string at 200 characters, so the cut at 127 comes from the formatting and not from
    // the contents.
    big->value.s[200] = 0;
    const symbol* shown[] = {nullptr, find_symbol("a"), find_symbol("s20"), find_symbol("nl"), big};
    for (const symbol* s : shown) {
      format_symbol_value(s, nullptr, out, sizeof out);
      got.push_back(out);
    }
    // Works on a copy of the symbol, so the null pointer never gets into the process's own s20.
    symbol based = *find_symbol("s20");
    based.value.s = nullptr;
    format_symbol_value(&based, nullptr, out, sizeof out);
    got.push_back(out);
    symbol* arr = find_symbol("arr");
    format_symbol_value(arr, nullptr, out, sizeof out);
    char want[40];
    // An array is shown as "^" and its address in 16 hex digits. The address differs from run to
    // run, so the expected text is made here and compared inside the lambda.
    std::snprintf(want, sizeof want, "^%016" PRIxPTR, reinterpret_cast<uintptr_t>(arr->value.p));
    EXPECT_EQ(std::string(out), want);
  });
  EXPECT_EQ(got, (std::vector<std::string>{"[null sym]", "5", "\"abc\"", "\"a\\nb\"",
                                           "\"" + std::string(127, 'w') + "\">", "[based and null]"}));
}

TEST_F(VarTest, ShortListingsShowEveryNumberAndFullOnesOnlyThoseNotZero) {
  std::vector<std::string> short_form, full_form;
  at_line(2, [&](dbg_record* d) {
    g_front.out.clear();
    debug_dump_variables(d, proces_header, DBG_TO_OUTPUT, 0);
    short_form = output_lines();
    g_front.out.clear();
    // Clears big for the full listing, which then shows it as an empty string.
    std::memset(find_symbol("big")->value.s, 0, 300);
    debug_dump_variables(d, proces_header, DBG_TO_OUTPUT, 1);
    full_form = output_lines();
  });
  EXPECT_EQ(short_form, (std::vector<std::string>{"LONG    a                   5", "LONG    z                   0",
                                                  "LONG    arr(3,4,)           ", "STRING  big()               ",
                                                  "STRING  s20()               ", "STRING  nl()                "}));
  // One line for a, twelve for the elements of arr, and one each for big, s20 and nl make 16. z is
  // 0 and left out, while array elements and strings are listed even when zero or empty.
  ASSERT_EQ(full_form.size(), 16u);
  EXPECT_EQ(full_form[0], "LONG    a                   5");
  EXPECT_EQ(full_form[1], " arr(1,1,)         = 0");
  EXPECT_EQ(full_form[13], " big               = \"\"");
  EXPECT_EQ(full_form[14], " s20               = \"abc\"");
  EXPECT_EQ(full_form[15], " nl                = \"a\\nb\"");
}

}  // namespace
}  // namespace dbgtest
