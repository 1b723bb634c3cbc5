// The printf engine through sprintf$ and vsprintf$ on harness symbols, and
// through a direct call: one table per group of directives, with the
// golden texts, over a lib/datecurr of kinds 1, 3, 5 and 9.
#include <cstring>

#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

constexpr int32_t JULY_4_2024 = 739071;  // a Thursday
constexpr int32_t DEC_30_2024 = 739250;  // a Monday, in week 1 of 2025
constexpr int32_t NOON_JULY_4_2024 = 1720094400;

class PrtfTest : public FmtTest {
 protected:
  struct Case {
    std::string format;
    std::vector<symbol*> args;
    std::string want;
  };
  std::string format(const std::string& f, const std::vector<symbol*>& args) {
    h.reset_args();
    h.push(h.str(f));
    for (symbol* s : args) h.push(s);
    symbol* r = h.call("sprintf$");
    EXPECT_TRUE(r->flags & SYMF_STRING) << f;
    return access_harness::text(r);
  }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(format(c.format, c.args), c.want) << "format '" << c.format << "'";
    EXPECT_TRUE(h.fatal_texts.empty()) << h.fatal_texts.front();
    EXPECT_TRUE(proc_messages().empty()) << proc_messages().front();
  }
  symbol* L(int32_t v) { return h.lng(v); }
  symbol* D(double v) { return h.dbl(v); }
  symbol* S(const std::string& s, int32_t size = -1) { return h.str(s, size); }
};

TEST_F(PrtfTest, IntegersAndFlags) {
  check({
      {"100%%", {}, "100%"},
      {"ends in %", {}, "ends in %"},
      {"ab%5", {}, "ab%"},  // the format ends where the letter should stand
      {"%5d", {L(42)}, "   42"},
      {"%-5d|", {L(42)}, "42   |"},
      {"%05d", {L(-42)}, "-0042"},
      {"%+d", {L(7)}, "+7"},
      {"%+05d", {L(7)}, "+0007"},
      {"%.4d", {L(42)}, "0042"},
      {"%d", {L(INT32_MIN)}, "-2147483648"},
      {"%d", {D(-2.9)}, "-2"},
      {"%d", {S("  17abc")}, "17"},
      {"%600d", {L(42)}, "42"},
      {"%*d", {L(6), L(42)}, "    42"},
      {"%*d", {L(-6), L(42)}, "42"},  // a negative width is none
      {"%.*d", {L(3), L(5)}, "005"},
      {"%8x", {L(255)}, "      ff"},
      {"%-8x|", {L(255)}, "      ff|"},  // the library's width: '-' has no effect
      {"%08x", {L(255)}, "000000ff"},
      {"%x", {L(-1)}, "ffffffff"},
      {"%+.5x", {L(255)}, "ff"},
      {"%o", {L(8)}, "10"},
      {"%04o", {L(-1)}, "37777777777"},
      {"%600x", {L(255)}, std::string(598, ' ') + "ff"},  // applied above 512 too
  });
}

TEST_F(PrtfTest, Doubles) {
  check({
      {"%f", {D(1.5)}, "1.500000"},
      {"%.2f", {D(3.14159)}, "3.14"},
      {"%.*f", {L(1), D(2.25)}, "2.3"},
      {"%+.2f", {D(2.5)}, "+2.50"},
      {"%08.2f", {D(-3.5)}, "-0003.50"},
      {"%f", {L(2)}, "2.000000"},
      {"%e", {D(12345.678)}, "1.234568e+04"},
      {"%.0e", {D(5.0)}, "5e+00"},
      {"%E", {D(1e100)}, "1.000000E+100"},
      {"%.2e", {D(-0.0009765625)}, "-9.77e-04"},
      {"%g", {D(0.0001)}, "0.0001"},
      {"%G", {D(1e-5)}, "0.00001"},  // fixed from a point position of -4 on
      {"%G", {D(1e-6)}, "1E-06"},
      {"%g", {D(123456789.0)}, "1.23457e+08"},
      {"%10.3g|", {D(3.14159)}, "      3.14|"},
  });
}

TEST_F(PrtfTest, Texts) {
  check({
      {"%.3s", {S("abcdef")}, "abc"},
      {"%s", {L(42)}, "42"},
      {"%s", {D(1.25)}, "1.25"},
      {"%s|", {S(std::string("ab\0cd", 5))}, "ab|"},
      {"%s|", {S("ab  ", 4)}, "ab  |"},
      {"%-6s|", {S("ab")}, "ab    |"},
      {"%6s|", {S("ab")}, "    ab|"},
      {"%06s", {S("ab")}, "0000ab"},
      {"%.0s|", {S("ab")}, "ab|"},
      {"[%s]", {S("", 0)}, "[]"},
  });
}

TEST_F(PrtfTest, OtherLettersAndMultibyteFormats) {
  check({
      // An unknown letter is copied with what follows the '%' and still
      // takes its argument.
      {"%q %d", {L(1), L(2)}, "%q 2"},
      {"%-5q|", {L(1)}, "%-5q|"},
      {"%0-5d", {L(1)}, "%0-5d"},
      // The bytes of a multibyte character are never a directive.
      {"\x9B%d\x01 %d", {L(3)}, "\x9B%d\x01 3"},
      {std::string("a\x9B\x41\0z", 5), {}, "a\x9B\x41"},  // a zero byte among them ends the format
  });
}

TEST_F(PrtfTest, DayNumbersInTheDateLayouts) {
  check({
      {"%T", {L(JULY_4_2024)}, "04-07-24"},
      {"%10T", {L(JULY_4_2024)}, "04-07-2024"},
      {"%12T|", {L(JULY_4_2024)}, "  04-07-2024|"},
      {"%t", {L(JULY_4_2024)}, "040724"},
      {"%8t", {L(JULY_4_2024)}, "04072024"},
      {"[%T]", {L(0)}, "[  -  -  ]"},  // no date: blank fields
  });
  snprintf(al_settings.dateformat, sizeof al_settings.dateformat, "YYMMDD");
  al_settings.datesep = '/';
  EXPECT_EQ(format("%10T", {L(JULY_4_2024)}), "2024/07/04");
}

TEST_F(PrtfTest, DatePatterns) {
  check({
      {"%D(%d.%m.%Y)", {L(JULY_4_2024)}, "4.7.2024"},
      {"%D(%02d/%02m/%y)", {L(JULY_4_2024)}, "04/07/24"},
      {"%D(%H %h %A %a)", {L(JULY_4_2024)}, "July Jul Thursday Thu"},
      {"%D(%.3H|%-10A|%5a)", {L(JULY_4_2024)}, "Jul|Thursday  |  Thu"},
      {"%D(%e %j %w)", {L(JULY_4_2024)}, "5 186 27"},
      {"%D((%d) %%)", {L(JULY_4_2024)}, "(4) %"},
      {"%D(%q%d)", {L(JULY_4_2024)}, "%q4"},
      {"%D(%d%)", {L(JULY_4_2024)}, "4%"},
      {"%12D(%d.%m.%Y)|", {L(JULY_4_2024)}, "    4.7.2024|"},
      {"%.5D(%d.%m.%Y)|", {L(JULY_4_2024)}, "4.7.2|"},
      {"[%D(%d)]", {L(0)}, "[]"},
      {"[%3D(%d)]", {L(-5)}, "[   ]"},
      {"%D(%Y)", {L(99999999)}, "9999"},  // past the last day counts as the last day
      // Patterns from the table: code and language.
      {"%D001", {L(JULY_4_2024)}, "4-7-2024"},
      {"%D001,2 x", {L(JULY_4_2024)}, "4-7-2024 x"},
      {"%D001, |", {L(JULY_4_2024)}, "4-7-2024|"},
      {"%D001,3", {L(JULY_4_2024)}, "Thursday 4 July"},
      {"a%D001,9b", {L(JULY_4_2024)}, "a%"},  // no such entry
      {"a%D(%d", {L(JULY_4_2024)}, "a%"},     // no closing parenthesis
      {"a%D0", {L(JULY_4_2024)}, "a%"},
  });
}

TEST_F(PrtfTest, WeekYearsAndTheFirstDayOfTheWeek) {
  al_settings.first_dow = '2';  // weeks from Monday, as ISO counts them
  al_set_first_weekday(7);
  check({
      {"%D(%W/%Y)", {L(DEC_30_2024)}, "1/2025"},
      {"%D(%y %Y)", {L(DEC_30_2024)}, "24 2024"},
      {"%DWK ", {L(DEC_30_2024)}, "1/25"},
      {"%D(%e %a)", {L(JULY_4_2024)}, "4 Thu"},
      {"%D(Week %d)", {L(DEC_30_2024)}, "Week 30"},  // a W byte outside a field changes nothing
  });
}

int dutch_months(const char* domain, char language, int32_t n, char* out, size_t size) {
  static const char* const names[] = {"januari", "februari", "maart",     "april",   "mei",      "juni",
                                      "juli",    "augustus", "september", "oktober", "november", "december"};
  if (language != '3') return -1;
  if (strcmp(domain, "ttaad.monm") == 0 && n >= 1 && n <= 12) return snprintf(out, size, "%s", names[n - 1]), 0;
  // Too few day names: that table stays English.
  if (strcmp(domain, "ttaad.danm") == 0 && n <= 3) return snprintf(out, size, "dag%d", n), 0;
  return -1;
}

TEST_F(PrtfTest, DateNamesFromTheDictionary) {
  static const bi_dict_hooks dict = {.enum_text = dutch_months};
  bi_hooks_install({.dict = &dict});
  check({
      {"%D(%H %A)", {L(JULY_4_2024)}, "July Thursday"},
      {"%D001,3", {L(JULY_4_2024)}, "Thursday 4 juli"},
      {"%D(%H)", {L(JULY_4_2024)}, "July"},  // loaded again for the other language
  });
  al_settings.language = '3';
  EXPECT_EQ(format("%D(%H %h)", {L(JULY_4_2024)}), "juli Jul");
}

TEST_F(PrtfTest, TimesInTheZone) {
  check({
      {"%u(%d.%m.%Y)", {L(NOON_JULY_4_2024)}, "4.7.2024"},
      {"%u001", {L(NOON_JULY_4_2024 + 43200)}, "5-7-2024"},
      {"%U(%H%x%02m%x%s %a)", {L(NOON_JULY_4_2024 + 3723)}, "13:02:3 pm"},
      {"%U(%h %a)", {L(NOON_JULY_4_2024 - 12 * 3600 + 300)}, "12 am"},
      {"%U(%h)", {L(NOON_JULY_4_2024 + 3600)}, "1"},
      {"%U001", {L(NOON_JULY_4_2024 + 65)}, "12:01"},
      {"[%U(%H)][%u(%d)]", {L(0), L(-1)}, "[][]"},
      {"a%U001,7", {L(NOON_JULY_4_2024)}, "a%"},
  });
}

TEST_F(PrtfTest, EditMasks) {
  check({
      {"%@ZZZ9@|", {L(42)}, "  42|"},
      {"%@ZZ9V99@", {D(3.14159)}, "  314"},
      {"%.1@ZZ9V99@", {D(3.14159)}, "  310"},  // the precision's decimals
      {"%@ZZZ9@", {S("12")}, "  12"},
      {"%6@ZZ9@|", {L(-5)}, "    -5|"},
      {"x%@ZZ9", {L(1)}, "x%"},  // no closing at-sign
  });
  EXPECT_EQ(format("%@99@", {L(123)}), "!!");
  EXPECT_EQ(logged("Overflow: format='99' value='123'"), 1u);
  // A value text over 127 bytes is an overflow.
  EXPECT_EQ(format("%@Z.ZZ9@", {S(std::string(128, '1'))}), "!!!!!");
  EXPECT_EQ(logged("Overflow: format='Z.ZZ9'"), 1u);
}

TEST_F(PrtfTest, Amounts) {
  check({
      {"%AST1", {D(12.5)}, "EUR  12.50"},
      {"%AST1,USD|", {D(12.5)}, "$    12.50|"},
      {"%12AST1|", {D(12.5)}, "  EUR  12.50|"},
      {"%.5AST1", {D(12.5)}, "12.50"},  // the front bytes hold no digit: dropped
      {"%.4AST1", {D(12.5)}, "!!!!"},   // a significant digit among them: overflow
      {"%.1ANEG,EUR", {L(-5)}, "!"},    // a minus sign counts as significant
      {"%ANEG,EUR", {L(-5)}, "   -5"},
      {"a%AXX9", {D(1.0)}, "a%"},
      {"a%AST1,GBP", {D(1.0)}, "a%"},
  });
  h.proc->company = 7;  // no currency for the company
  EXPECT_EQ(format("a%AST1 b", {D(1.0)}), "a%");
  h.proc->company = 2;
  EXPECT_EQ(format("%AST1", {D(1.0)}), "$     1.00");
}

TEST_F(PrtfTest, MissingArguments) {
  EXPECT_EQ(format("a%db%dc", {L(1)}), "a1b");
  ASSERT_EQ(proc_messages().size(), 1u);
  EXPECT_EQ(proc_messages()[0], "3:Missing argument(s) for format 'a%db%dc'.");
  proc_messages().clear();
  EXPECT_EQ(format("x%*d", {}), "x");
  EXPECT_EQ(proc_messages().size(), 1u);
  proc_messages().clear();
  EXPECT_EQ(format("x%q", {}), "x");  // an unknown letter takes one too
  EXPECT_EQ(proc_messages().size(), 1u);
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(PrtfTest, StringWithoutStorage) {
  symbol* none = h.sym(SYMF_STRING, "buf");
  cpu.ticks = 100;
  EXPECT_EQ(format("a%sb", {none}), "");
  ASSERT_EQ(proc_messages().size(), 1u);
  EXPECT_EQ(proc_messages()[0], "3:'buf' NULL and BASED");
  EXPECT_TRUE(cpu.flags & CPUF_FATAL_PENDING);
  EXPECT_EQ(cpu.ticks, 0);
  cpu.flags &= ~CPUF_FATAL_PENDING;
}

TEST_F(PrtfTest, MultibyteFormatGivesAMultibyteResult) {
  h.reset_args();
  h.push(h.str("<%d>", -1, SYMF_TSS_STRING));
  h.push(h.lng(5));
  symbol* r = h.call("sprintf$");
  EXPECT_EQ(access_harness::text(r), "<5>");
  EXPECT_EQ(r->flags, SYMF_STRING | SYMF_TSS_STRING);
}

TEST_F(PrtfTest, ResultStaysOnTheStringStack) {
  char* before = cpu.str_top;
  std::string a = format("%s-%d", {S("one"), L(1)});
  EXPECT_EQ(a, "one-1");
  EXPECT_EQ(cpu.str_top, before + 6);  // the text and its zero byte
}

TEST_F(PrtfTest, OverflowOfTheStringStack) {
  cpu.str_top = cpu.str_base + STRING_STACK_SIZE - 10;
  EXPECT_EQ(format("%s", {S(std::string(20, 'x'))}), "");
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "string stack overflow (21 bytes wanted, 10 free)");
  EXPECT_EQ(cpu.str_top, cpu.str_base + STRING_STACK_SIZE - 10);
}

// vsprintf$ reads the running function's arguments from the n-th on.
TEST_F(PrtfTest, VsprintfTakesTheFunctionsArguments) {
  symbol* fargs[4] = {h.lng(0), h.str("fmt"), h.lng(7), h.str("seven")};
  struct Case {
    const char* format;
    int32_t n;
    std::string want;
  } cases[] = {
      {"%d=%s", 2, "7=seven"}, {"%s|%d", 1, "fmt|7"}, {"%s", 3, "seven"}, {"[%d]", 4, "["},  // past the last: no values
      {"%s|%d", 0, "fmt|7"},                                                                 // below 1 counts as 1
      {"[%d]", 9, "["},
  };
  for (const Case& c : cases) {
    h.reset_args();
    for (symbol* s : fargs) h.push(s);
    adres_frame frame{};
    frame.argc = 3;
    frame.saved_symbol_top = &h.stack[3];  // the last argument
    cpu.adr_top = &frame;
    h.stack[4].sym = h.str(c.format);
    h.stack[5].sym = h.lng(c.n);
    cpu.sym_top = &h.stack[4];
    builtin_entry* e = builtin_find("vsprintf$");
    cpu.builtin = e;
    e->fn(2);
    EXPECT_EQ(access_harness::text(h.stack[4].sym), c.want) << c.format << " from " << c.n;
    cpu.adr_top = nullptr;
  }
  // Too few for the format: the message names it.
  EXPECT_EQ(proc_messages().size(), 2u);
}

int32_t direct(char* out, int32_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = mir_vprtf(nullptr, 0, out, size, format, -1, ap);
  va_end(ap);
  return n;
}

TEST_F(PrtfTest, DirectCalls) {
  char out[128];
  int32_t n = direct(out, sizeof out, "%d|%5s|%.1f|%x|%D(%d.%m)|%@ZZ9@|%T", 42, "ab", 1.25, 255, JULY_4_2024, 12.0,
                     JULY_4_2024);
  EXPECT_STREQ(out, "42|   ab|1.3|ff|4.7| 12|04-07-24");
  EXPECT_EQ(n, static_cast<int32_t>(strlen(out)));
  // The output is bounded; the length of the whole text comes back.
  char small[5];
  EXPECT_EQ(direct(small, sizeof small, "%d", 1234567), 7);
  EXPECT_STREQ(small, "1234");
  EXPECT_EQ(direct(small, 1, "abc"), 3);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(direct(nullptr, 0, "abc"), 3);
  // Unknown letters take nothing in a direct call.
  EXPECT_EQ(direct(out, sizeof out, "%q%d", 5), 3);
  EXPECT_STREQ(out, "%q5");
  EXPECT_EQ(mir_prtf(nullptr, 0, out, sizeof out, "%s", static_cast<const char*>(nullptr)), 0);
}

}  // namespace
}  // namespace fmttest
