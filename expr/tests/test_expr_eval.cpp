// The evaluator: precedence, operators, functions, conversions and errors,
// through a fake variable store.
#include "expr/tests/expr_fixture.h"

#include <optional>
#include <gtest/gtest.h>

namespace {

// Feeds texts of expressions to expr_compile, evaluates the handles and compares the value,
// expr_errno and the captured messages with what is expected. Names in an expression are answered
// by callbacks, normally those of fake_store, which tests replace through an expr_vars_scope to
// count lookups, return raw bytes or re-enter the evaluator. A block may carry a compiled form
// beside its records, so one group of tests evaluates the same block both ways and compares the
// answers. The error number, the hooks and the store are shared state, so a test sets them before
// it evaluates and frees its handles afterwards.
struct eval_case {
  const char* text;
  // The digit is the kind of the value: 1 a long, 2 a double, 3 a string. So "7 / 2" gives
  // "2:3.5", while "2 + 3 * 4" stays a long and gives "1:14".
  const char* result;    // "kind:text" as expr_eval_string gives it
  // Checked apart from the messages because the two can differ: "5 in \"a\"" reports a message and
  // still leaves 0 here.
  int32_t errno_after;   // expr_errno after compiling and evaluating
  const char* messages;  // joined by "|"
};

const char* const SYNTAX = "Syntax error in expression: value 0 assumed";

const eval_case eval_cases[] = {
    // arithmetic
    {"7 / 2", "2:3.5", 0, ""},
    {"7 \\ 2", "1:1", 0, ""},
    {"-7 \\ 2", "1:-1", 0, ""},
    {"7 / 0", "2:0", 0, ""},
    {"7 \\ 0", "1:0", 0, ""},
    {"-2147483647 - 1 \\ -1", "1:-2147483647", 0, ""},
    {"(-2147483647 - 1) \\ -1", "1:0", 0, ""},
    {"7.5 \\ 2", "2:1.5", 0, ""},
    {"7.5 \\ 0", "2:0", 0, ""},
    {"2147483647 + 1", "1:-2147483648", 0, ""},
    {"65536 * 65536", "1:0", 0, ""},
    {"1.5 + 1", "2:2.5", 0, ""},
    {"2 ^ 3", "2:8", 0, ""},
    {"-2 ^ 2", "2:4", 0, ""},
    {"2 ^ 3 ^ 2", "2:64", 0, ""},
    {"2 ^ -1", "2:0.5", 0, ""},
    {"10 - 4 - 3", "1:3", 0, ""},
    {"2 + 3 * 4", "1:14", 0, ""},
    {"- - 3", "1:3", 0, ""},
    {"+ 3", "1:3", 0, ""},
    // comparisons
    {"1 = 1.0000001", "1:1", 0, ""},
    {"1 = 1.00001", "1:0", 0, ""},
    {"2 >= 1.9999999", "1:1", 0, ""},
    {"\"abc\" < \"abd\"", "1:1", 0, ""},
    {"\"abc\" > \"abd\"", "1:0", 0, ""},
    {"\"\xe9\" > \"z\"", "1:1", 0, ""},
    {"\"a\" & \"b\" = \"ab\"", "1:1", 0, ""},
    {"3 <> 4", "1:1", 0, ""},
    {"(1 = 1) = 1", "1:1", 0, ""},
    {"1 = 1 = 1", "1:0", -1, SYNTAX},
    {"1 < 2 = 1", "1:0", -1, SYNTAX},
    {"not 1 = 1 = 1", "1:0", -1, SYNTAX},
    // logic and grouping
    {"not 1 + 1", "1:0", 0, ""},
    {"not 1 = 2", "1:1", 0, ""},
    {"1 * not 0 + 1", "1:0", 0, ""},
    {"1 + not 0 * 3", "1:2", 0, ""},
    {"1 or 0 and 0", "1:1", 0, ""},
    {"0 and 1 or 1", "1:1", 0, ""},
    {"2 > 1 and 3 > 2", "1:1", 0, ""},
    {"5 and 7", "1:1", 0, ""},
    {"1 ? 2 : 0 ? 3 : 4", "1:2", 0, ""},
    {"0 ? 2 : 0 ? 3 : 4", "1:4", 0, ""},
    {"0 ? 2 : 1 ? 3 : 4", "1:3", 0, ""},
    {"1 ? 0 ? 5 : 6 : 7", "1:6", 0, ""},
    {"0 ? 1 : 2 + 3", "1:5", 0, ""},
    {"1 = 1 ? \"y\" : \"n\"", "3:y", 0, ""},
    {"1, 2, 3", "1:3", 0, ""},
    // in
    {"x15 in [1, 5] [10, 20]", "1:1", 0, ""},
    {"x7 in [1, 5] [10, 20]", "1:0", 0, ""},
    {"5 in [5, 5]", "1:1", 0, ""},
    {"1 + 2 in [1, 5]", "1:2", 0, ""},
    {"-3 in [1, 5]", "1:-1", 0, ""},
    {"s in \"bb*\"", "1:196610", 0, ""},
    {"s in \"x\" \"c$\" \"a\"", "1:65541", 0, ""},
    {"s in \"x\"", "1:0", 0, ""},
    {"\"x\" in \"x\" in [65537, 65537]", "1:1", 0, ""},
    {"\"x\" in [1, 2]", "1:0", 0, "Only numerics expected in ranges"},
    {"5 in [\"a\", 2]", "1:0", 0, "Only numerics expected in ranges"},
    {"5 in \"a\"", "1:0", 0, "Only strings expexted as regular expression"},
    {"s in \"[\"", "1:0", -1, "Regular expression error nr 49\n|Syntax error in expression: value 0 assumed"},
    {"s in", "1:0", -1, SYNTAX},
    {"s in 5", "1:0", -1, SYNTAX},
    // variables and assignment
    {"a := 5, a * 2", "1:10", 0, ""},
    {"a := \"t\" & \"u\"", "3:tu", 0, ""},
    {"m(1, 2) + m(1; 3)", "1:15", 0, ""},
    {"m(1, 2, 3, 4; 5)", "1:9", 0, ""},
    {"m(1.9, \"2\")", "1:12", 0, ""},
    {"m(1, 2, 3, 4, 5)", "1:0", -1, SYNTAX},
    {"m()", "1:0", -1, SYNTAX},
    {"m(1) := 4, m(1)", "1:4", 0, ""},
    {"a := b := 1", "1:0", -1, "Unknown symbol 'b' in expression: value 0 assumed|Syntax error in expression: value 0 assumed"},
    {"1 + a := 1", "1:0", -1, SYNTAX},
    {"(a) := 1", "1:0", -1, SYNTAX},
    {"Date := 5", "1:0", -1, SYNTAX},
    {"nosuch + 1", "1:1", -1, "Unknown symbol 'nosuch' in expression: value 0 assumed"},
    {"Tab.Field", "3:tf", 0, ""},
    // type errors
    {"\"a\" = 1", "1:0", -1, "Incompatible types in expression with operator '=='"},
    {"\"a\" <> 1", "1:0", -1, "Incompatible types in expression with operator '!='"},
    {"\"a\" + 1", "1:0", -1, "Incompatible types in expression with operator '+'"},
    {"1 + 2 & \"x\"", "1:1", -1, "Incompatible types in expression with operator '&'"},
    {"-\"a\"", "1:0", -1, "Incompatible types in expression with operator '-'"},
    {"not 1.5", "1:0", -1, "Incompatible types in expression with operator 'not'"},
    {"1.5 and 1", "1:0", -1, "Incompatible types in expression with operator 'and'"},
    {"1.5 ? 1 : 2", "1:0", -1, "Incompatible types in expression with operator ' ? : '"},
    {"\"a\" \\ 2", "1:0", -1, "Incompatible types in expression with operator '\\'"},
    {"sin(\"a\")", "1:0", -1, "Incompatible types in expression with operator 'sin()'"},
    {"round(2, 0, 1)", "1:0", -1, "Incompatible types in expression with operator 'round()'"},
    {"min(\"a\", 1)", "1:0", -1, "Incompatible types in expression with operator 'min()'"},
    {"len(5)", "1:0", -1, "Incompatible types in expression with operator 'len()'"},
    {"\"a\" = 1, 7", "1:7", -1, "Incompatible types in expression with operator '=='"},
    // functions
    {"int(2.9999999)", "1:3", 0, ""},
    {"int(-2.9999999)", "1:-3", 0, ""},
    {"int(\"12abc\")", "1:12", 0, ""},
    {"int(1e300 * 1e10)", "1:0", -1, SYNTAX},
    {"int(10.0 ^ 20)", "1:2147483647", 0, ""},
    {"asc(\"AB\")", "1:131", 0, ""},
    {"min(2, 2.0)", "1:2", 0, ""},
    {"max(\"b\", \"ab\")", "3:b", 0, ""},
    {"max(1, 2.5)", "2:2.5", 0, ""},
    {"chr(321)", "3:A", 0, ""},
    {"chr(66.9)", "3:B", 0, ""},
    {"sqrt(16)", "2:4", 0, ""},
    {"abs(-3) + abs(-2.5)", "2:5.5", 0, ""},
    {"val(\"2,5\") + val(1)", "2:3.5", 0, ""},
    {"str(12) & str(2.5) & str(\"x\")", "3:122.5x", 0, ""},
    {"len(\"abc\")", "1:3", 0, ""},
    {"strip(\"ab  \") & \"|\"", "3:ab|", 0, ""},
    {"pos(\"abcabc\", \"bc\") * 10 + rpos(\"abcabc\", \"bc\")", "1:25", 0, ""},
    {"round(2.5, 0, 1)", "2:3", 0, ""},
    {"pow(2, 10)", "2:1024", 0, ""},
    {"true + false + pi", "2:4.141593", 0, ""},
    {"date(2000, 1, 1)", "1:730120", 0, ""},
    {"date(2001, 2, 29)", "1:-1", 0, ""},
    {"utc(1970, 1, 2, 0, 0, 1)", "1:86401", 0, ""},
    {"time() = time and time < 2400", "1:1", 0, ""},
    {"date() = date", "1:1", 0, ""},
    {"utc() - utc < 2", "1:1", 0, ""},
    {"fmin(d) & \"\"", "1:0", -1, "Incompatible types in expression with operator '&'"},
    {"fmin(d) + fmax(d)", "1:2147483647", 0, ""},
    {"fmin(1)", "1:0", -1, SYNTAX},
    {"max(1)", "1:0", -1, SYNTAX},
    {"abs 1", "1:0", -1, SYNTAX},
    {"time(1)", "1:0", -1, SYNTAX},
    {"date(1, 2)", "1:0", -1, SYNTAX},
    // syntax
    {"   ", "1:0", -1, SYNTAX},
    {"a +", "1:0", -1, SYNTAX},
    {"1 2", "1:0", -1, SYNTAX},
    {"(1", "1:0", -1, SYNTAX},
    {"1)", "1:0", -1, SYNTAX},
    {"1e5", "1:0", -1, SYNTAX},
    {"1 ! 2", "1:0", -1, SYNTAX},
    {"[1, 2]", "1:0", -1, SYNTAX},
    {"1 ? 2", "1:0", -1, SYNTAX},
    {"\"abc", "1:0", -1, SYNTAX},
    {"a := 3, 1 +", "1:0", -1, SYNTAX},
    {"$$", "1:0", -1, "Illegal use of '$$' in expression: value 0 assumed"},
    {"\"ab\"\"c\"", "3:ab\"c", 0, ""},
};

class ExprEval : public ::testing::Test {
 protected:
  // Constructing the store puts its callbacks into the live hooks. The setters are static, so the
  // values belong to the store as a whole and not to this object.
  fake_store store;
  // Run by the test framework before a test, and called again by hand inside loops, so that an
  // assignment such as "a := 5" in one text does not change the answer of the next. It only sets
  // the names below; others that a text creates, such as m(1), are not reset here.
  void SetUp() override {
    fake_store::set_long("a", 1);
    fake_store::set_long("x15", 15);
    fake_store::set_long("x7", 7);
    fake_store::set_text("s", "abbbc");
    // Keys have no spaces but keep the difference between "," and ";", so m(1, 2) and m(1; 3) are
    // separate variables.
    fake_store::set_long("m(1,2)", 12);
    fake_store::set_long("m(1;3)", 3);
    fake_store::set_long("m(1,2,3,4;5)", 9);
    // The key is in lower case, yet the table finds it as "Tab.Field".
    fake_store::set_text("tab.field", "tf");
    // It is 1e-7 away from 7, the gap that the row "1 = 1.0000001" counts as equal, so comparisons
    // with 7 exercise the tolerance.
    fake_store::set_real("r", 7.0000001);
    // The largest long: adding 1 wraps to -2147483648, as in the table.
    fake_store::set_long("big", 2147483647);
  }
  // The arguments kind and d supply the value of "$$" and can be left out for texts without it.
  // Neither expr_errno nor the messages are touched here, so the caller can check them after the
  // call.
  std::string eval(expr_handle h, int32_t kind = 0, expr_dollar d = {}) {
    char out[256];
    int32_t k = expr_eval_string(h, out, sizeof out, kind, d);
    return std::to_string(k) + ":" + out;
  }
};

TEST_F(ExprEval, TableOfTextsResultsAndErrors) {
  for (const eval_case& c : eval_cases) {
    SetUp();
    // A new capture for each row, in place before the compile because compiling can report
    // messages as well as evaluating.
    message_capture cap;
    expr_errno = 0;
    expr_handle h = expr_compile(c.text, test_alloc);
    // This has to come before the two checks below, since the evaluation is what raises errors
    // such as an unknown symbol.
    EXPECT_EQ(eval(h), c.result) << "text: " << c.text;
    EXPECT_EQ(expr_errno, c.errno_after) << "text: " << c.text;
    EXPECT_EQ(cap.joined(), c.messages) << "text: " << c.text;
    expr_free(h);
  }
}

// ---- the compiled form ----
// The names that the get callback was asked for, in order.
std::vector<std::string>& asked() {
  // The get callback receives no context argument, so the list has to live outside it. The static
  // makes each caller see the same list, which is why evaluation() clears it first.
  static std::vector<std::string> a;
  return a;
}
// Notes the name and then lets the fake store answer. The recorded order shows whether two ways of
// evaluating ask for the same names, equally often and in the same sequence.
void asking_get(expr_value* result, expr_value* name) {
  asked().push_back(fake_store::key(name));
  fake_store::get(result, name);
}
// Walks the records up to TK_END without any other bound, so t must point into a block that ends
// with that record.
const expr_token& end_record(const expr_token* t) {
  while (t->code != TK_END) ++t;
  return *t;
}
// The first test must stay first: constant handles such as EXPR_FALSE are not addresses, and
// reading one as a record would be an invalid access. In a real block, a nonzero offset in the end
// record marks a compiled form.
bool has_program(expr_handle h) { return h > EXPR_TRUE && end_record(reinterpret_cast<const expr_token*>(h)).value.offset; }

// Everything one evaluation shows: result, error number, messages, names
// asked; then the same for the long answer, which the form gives by a way
// of its own.
std::string evaluation(expr_handle h) {
  asked().clear();
  message_capture cap;
  // The null leaves the store's assign callback in place; only get is replaced, until this
  // function returns.
  expr_vars_scope scope(nullptr, asking_get);
  expr_errno = 0;
  char out[256];
  int32_t k = expr_eval_string(h, out, sizeof out, 0, {});
  std::string names;
  for (const std::string& n : asked()) names += n + " ";
  // The first half is put together before the second capture starts, so messages of the long
  // evaluation cannot be mixed into it.
  std::string shown =
      std::to_string(k) + ":" + out + " errno " + std::to_string(expr_errno) + " [" + cap.joined() + "] asked " + names;
  // Without this the names of the first evaluation would be listed again for the long one.
  asked().clear();
  message_capture long_cap;
  expr_errno = 0;
  int32_t n = expr_eval_long(h, 0, {});
  names.clear();
  for (const std::string& name : asked()) names += name + " ";
  return shown + "; long " + std::to_string(n) + " errno " + std::to_string(expr_errno) + " [" + long_cap.joined() +
         "] asked " + names;
}

// A block with a compiled form answers as the same block parsed anew: a
// copy made whole by its size, with its form taken off, has the records
// and texts and no form.
TEST_F(ExprEval, CompiledFormAgreesWithTheParse) {
  std::vector<std::string> texts;
  for (const eval_case& c : eval_cases) texts.push_back(c.text);
  std::string nested20, nested40;
  // Twenty multiplications by 7 go far past 32 bits, so both ways have to wrap in the same manner
  // to agree.
  for (int i = 0; i < 20; i++) nested20 += "x7 * (1 + ";
  nested20 += "a" + std::string(20, ')');
  // Forty rounds of "abbbc" and "b" plus the final "c" make 241 bytes, which still fits the
  // 256-byte buffer in evaluation().
  for (int i = 0; i < 40; i++) nested40 += "s & (\"b\" & ";
  nested40 += "\"c\"" + std::string(40, ')');
  texts.insert(texts.end(), {nested20, nested40, "nosuch * 2 + a", "-a - -x7 * +x15", "s & \"\" in \"c\" and 1",
                             "1.5 * a < 2 or not s = \"abbbc\"", "s in \"[\" + 1"});
  // Each operator with a path of its own for longs, on both sides of equal.
  for (const char* op : {"=", "<>", "<", "<=", ">", ">=", "+", "-", "*", "and", "or"})
    for (const char* right : {"6", "7", "8", "0", "2147483647"}) texts.push_back(std::string("x7 ") + op + " " + right);
  // A long constant on the right of a double, a string, an unknown name and
  // a long that overflows.
  for (const char* op : {"=", "<>", "<", "<=", ">", ">=", "+", "-", "*"})
    for (const char* left : {"1.5", "7.0000001", "s", "nosuch", "2147483647", "-x7"})
      texts.push_back(std::string(left) + " " + op + " 7");
  // A name and the operator after it, one operation: the operator with a
  // long constant or a name on its right, on names of each kind, unknown
  // names and a long that overflows (big), at the start and inside.
  for (const char* op : {"=", "<>", "<", "<=", ">", ">=", "+", "-", "*", "and", "or"})
    for (const char* left : {"x7", "r", "s", "nosuch", "big", "1"})
      for (const char* right : {"x7", "r", "s", "nosuch", "big", "7", "0", "2147483647"}) {
        std::string infix = std::string(left) + " " + op + " " + right;
        texts.push_back(infix);
        // Here the operator has a pending "1 +" on its left and a "*" that takes its right side
        // first: "1 + x7 - 7 * 2" is 1 + 7 - 14 = -6.
        texts.push_back("1 + " + infix + " * 2");
      }
  // Patterns of the shapes that skip the matcher (with a literal or only a
  // run), on names and values of each kind and on unknown names.
  for (const char* pattern : {"x*", "b*", "ab*", "^ab", "^ab*", "bbc", "bc.*", ".*", "^.*", "c", "cc", "^b", "b.c", "^a*"})
    for (const char* left : {"s", "\"\"", "\"xxbbc\"", "a", "r", "nosuch", "1.5", "s & s"})
      texts.push_back(std::string(left) + " in \"" + pattern + "\"");
  // Counts the texts that were really compared, since those without a form are skipped.
  int with_form = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    SetUp();
    expr_errno = 0;
    expr_handle h;
    {
      // The inner block ends this capture right after the compile, so that evaluation() starts
      // with captures of its own.
      message_capture quiet;  // compile messages are not the evaluation's
      h = expr_compile(text.c_str(), test_alloc);
    }
    if (!has_program(h)) {
      expr_free(h);
      continue;
    }
    ++with_form;
    size_t size = expr_block_size(h);
    // A vector of records, not of bytes, gives the copy the alignment that records need. The
    // division rounds up: if a record had 16 bytes, a block of 40 would take (40 + 15) / 16 = 3
    // records.
    std::vector<expr_token> copy((size + sizeof(expr_token) - 1) / sizeof(expr_token));
    std::memcpy(copy.data(), reinterpret_cast<const void*>(h), size);
    // Done on the copy only. The original keeps its form, so the two handles now take different
    // ways through the evaluator.
    expr_drop_program(copy.data());
    // A handle is the address of its block. This one belongs to the vector and must not be given
    // to expr_free.
    expr_handle parsed = reinterpret_cast<expr_handle>(copy.data());
    std::string by_form = evaluation(h);
    // The second evaluation needs the same starting values as the first, even if the first changed
    // the store.
    SetUp();
    EXPECT_EQ(by_form, evaluation(parsed));
    expr_free(h);
  }
  // Keeps the test from passing with nothing compared. The loops above produce 55 + 54 + 1056 +
  // 112 = 1277 texts besides the table, so losing the form for a large share of them fails here.
  EXPECT_GT(with_form, 1000);
}

// Which blocks get a form: the common grammar does; functions, indexes,
// assignments, lists, ranges, "? :", $$, nesting past the form's bounds
// and anything that does not parse are parsed on every evaluation.
TEST_F(ExprEval, CompiledFormOnlyForTheCommonGrammar) {
  std::string deep, wide;
  // Seventy levels are too many for the form only; DeepNestingIsBounded shows that the parse still
  // evaluates 1500.
  for (int i = 0; i < 70; i++) deep += "(";
  deep += "1" + std::string(70, ')');
  // Fewer levels than above, but each leaves a "1 +" waiting for its right side, so it is the
  // number of pending operands that grows.
  for (int i = 0; i < 40; i++) wide += "1 + (";
  wide += "1" + std::string(40, ')');
  const std::pair<std::string, bool> cases[] = {
      {"2 + 3 * 4", true},       {"a * 2 + b > 10 and s in \"x*\"", true},
      {"not -a <> 2 or 1.5 ^ 2 = pi", true}, {"s & \"x\" & \"y\"", true},
      {"true or false", true},   {"m(1, 2) + 1", false},
      {"1 ? 2 : 3", false},      {"a := 1", false},
      {"1, 2", false},           {"x15 in [1, 5]", false},
      {"1 = 1 = 1", false},      {"abs(-3)", false},
      {"$$ + 1", false},         {"fmin(d)", false},
      {"a +", false},            {deep, false},
      {wide, false},             {"s in 5", false},
  };
  // The blocks are compiled and never evaluated, so a name such as b need not exist in the store.
  for (const auto& [text, form] : cases) {
    expr_handle h = expr_compile(text.c_str(), test_alloc);
    EXPECT_EQ(has_program(h), form) << text;
    expr_free(h);
  }
}

TEST_F(ExprEval, AssignmentReachesTheStore) {
  expr_handle h = expr_compile("a := 5, m(2, 1; 4) := \"q\", a * 2", test_alloc);
  // Evaluating is what performs the assignments, so the store can be checked only after it. The
  // last item sees the new a: 5 * 2 = 10.
  EXPECT_EQ(expr_eval_long(h, 0, {}), 10);
  EXPECT_EQ(fake_store::vars()["a"].number, 5);
  EXPECT_EQ(fake_store::vars()["m(2,1;4)"].text, "q");
  expr_free(h);
}

TEST_F(ExprEval, ResultConversions) {
  struct conv {
    const char* text;
    double d;
    int32_t l;
    int32_t b;
  };
  // The long drops the fraction toward zero (-2.7 gives -2) and stops at INT32_MAX for values too
  // large. The truth value goes with the long, so 0.4 is false. A string with a tail differs by
  // target: "12x" is 12 as a long but 0.0 as a double.
  const conv cases[] = {
      {"2", 2.0, 2, 1},        {"2.7", 2.7, 2, 1},          {"-2.7", -2.7, -2, 1}, {"0.4", 0.4, 0, 0},
      {"\"12x\"", 0.0, 12, 1}, {"\"2.5\"", 2.5, 2, 1},      {"\"abc\"", 0.0, 0, 0}, {"10.0 ^ 30", 1e30, INT32_MAX, 1},
      {"\"99999999999\"", 99999999999.0, INT32_MAX, 1},
  };
  for (const conv& c : cases) {
    expr_handle h = expr_compile(c.text, test_alloc);
    EXPECT_DOUBLE_EQ(expr_eval_double(h, 0, {}), c.d) << c.text;
    EXPECT_EQ(expr_eval_long(h, 0, {}), c.l) << c.text;
    EXPECT_EQ(expr_eval_bool(h, 0, {}), c.b) << c.text;
    expr_free(h);
  }
}

// These handles have no block behind them, so they are evaluated without a compile and are not
// freed.
TEST_F(ExprEval, ConstantHandlesNeedNoParse) {
  char out[8];
  EXPECT_EQ(expr_eval_string(EXPR_TRUE, out, sizeof out, 0, {}), EXPR_LONG);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(expr_eval_string(EXPR_FALSE, out, sizeof out, 0, {}), EXPR_LONG);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(expr_eval_double(EXPR_TRUE, 0, {}), 1.0);
  EXPECT_EQ(expr_eval_long(EXPR_FALSE, 0, {}), 0);
  EXPECT_EQ(expr_eval_bool(EXPR_TRUE, 0, {}), 1);
  EXPECT_EQ(expr_eval_long(EXPR_NONE, 0, {}), 0);
}

// The kind passed with the value decides the type of "$$" at evaluation time: one handle gives a
// long for 21 and a double for 1.25, with no new compile.
TEST_F(ExprEval, DollarTakesTheGivenKind) {
  expr_handle h = expr_compile("$$ * 2", test_alloc);
  EXPECT_EQ(eval(h, EXPR_LONG, expr_dollar_long(21)), "1:42");
  EXPECT_EQ(eval(h, EXPR_DOUBLE, expr_dollar_double(1.25)), "2:2.5");
  expr_free(h);
  h = expr_compile("$$ & \"!\"", test_alloc);
  EXPECT_EQ(eval(h, EXPR_STRING, expr_dollar_string("hi")), "3:hi!");
  expr_free(h);
}

TEST_F(ExprEval, ResultBufferIsBounded) {
  message_capture cap;
  expr_handle h = expr_compile("\"abcdef\"", test_alloc);
  // One byte short: "abcdef" needs 7 with its NUL. The result is not cut to fit; the kind is 0 and
  // the buffer holds an empty string.
  char out[6];
  expr_errno = 0;
  EXPECT_EQ(expr_eval_string(h, out, sizeof out, 0, {}), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(expr_errno, -1);
  EXPECT_EQ(cap.joined(), "Overflow of expression result buffer");
  char big[7];
  EXPECT_EQ(expr_eval_string(h, big, sizeof big, 0, {}), EXPR_STRING);
  EXPECT_STREQ(big, "abcdef");
  expr_free(h);
}

// A get callback that hands out a raw value with a NUL inside.
int32_t raw_claim = 3;
void raw_get(expr_value* result, expr_value*) {
  result->kind = EXPR_STRING;
  // The length is given explicitly because the text has a NUL as its second byte, and a length
  // measured up to the NUL would be 1.
  result->text = expr_work_put("a\0b", 3);
  yy_set_binary_length(raw_claim);
}

TEST_F(ExprEval, RawLengthGivesExactBytes) {
  // Held in an optional so that the callback can be taken out in the middle of the test, by the
  // reset further down.
  std::optional<expr_vars_scope> raw(std::in_place, nullptr, raw_get);
  expr_handle h = expr_compile("v", test_alloc);
  char out[8];
  // The filler shows how far the copy went: the fourth byte must still be 'z', so a raw result
  // gets exactly its 3 bytes and no NUL after them.
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(expr_eval_string(h, out, sizeof out, 0, {}), EXPR_STRING);
  EXPECT_EQ(std::string(out, 4), std::string("a\0bz", 4));
  EXPECT_EQ(expr_raw_length(), 3);
  // A raw length is the property of one result: it neither leaks into the
  // next evaluation nor reaches past the bytes that were made.
  expr_handle lit = expr_compile("\"q\"", test_alloc);
  EXPECT_EQ(expr_eval_string(lit, out, sizeof out, 0, {}), EXPR_STRING);
  EXPECT_STREQ(out, "q");
  expr_free(lit);
  raw_claim = 50000;  // more than was made: only the made bytes are copied
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(expr_eval_string(h, out, sizeof out, 0, {}), EXPR_STRING);
  // With the excessive claim the three made bytes arrive followed by a NUL, and the fifth byte is
  // still the filler.
  EXPECT_EQ(std::string(out, 5), std::string("a\0b\0z", 5));
  raw_claim = 3;
  EXPECT_EQ(expr_eval_string(EXPR_TRUE, out, sizeof out, 0, {}), EXPR_LONG);
  expr_free(h);  // clears the raw length
  EXPECT_EQ(expr_raw_length(), 0);
  raw.reset();
  message_capture cap;
  // A negative length is reported and leaves the raw length at 0.
  yy_set_binary_length(-4);
  EXPECT_EQ(expr_raw_length(), 0);
  EXPECT_EQ(cap.joined(), "negative length in yy_set_binary_length()");
}

TEST_F(ExprEval, WorkAreaOverflowIsAnErrorNotAnOverrun) {
  fake_store::set_text("big", std::string(30000, 'x'));
  message_capture cap;
  expr_errno = 0;
  // Four times 30000 is 120000 bytes, more than the work area takes. The evaluation stops with 0
  // instead of giving the length of a shortened text.
  expr_handle h = expr_compile("len(big & big & big & big)", test_alloc);
  EXPECT_EQ(expr_eval_long(h, 0, {}), 0);
  EXPECT_EQ(expr_errno, -1);
  EXPECT_EQ(cap.joined(), "Overflow of expression work area: value 0 assumed");
  expr_free(h);
  // Each evaluation starts with an empty work area.
  h = expr_compile("len(big & big)", test_alloc);
  // Three rounds of 60000 bytes would add up to more than the 120000 that failed above, so a work
  // area that kept its contents would fail here.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(expr_eval_long(h, 0, {}), 60000);
  expr_free(h);
}

// Every length of a value's text on each side of the work area's short
// copies: the bytes, their NUL and the place of the next text.
TEST_F(ExprEval, WorkAreaKeepsTextsOfEveryLength) {
  expr_handle h = expr_compile("v & w & \"|\" & str(len(v))", test_alloc);
  for (size_t n = 0; n <= 40; ++n) {
    std::string v, w;
    for (size_t k = 0; k < n; ++k) v += static_cast<char>('a' + k % 26);
    // The second text has 0 to 4 bytes, so what follows it starts at shifting places. For n = 7
    // the whole result is "3:abcdefgAB|7".
    for (size_t k = 0; k < n % 5; ++k) w += static_cast<char>('A' + k);
    fake_store::set_text("v", v);
    fake_store::set_text("w", w);
    EXPECT_EQ(eval(h), "3:" + v + w + "|" + std::to_string(n)) << n;
  }
  expr_free(h);
}

TEST_F(ExprEval, DeepNestingIsBounded) {
  std::string ok = std::string(1500, '(') + "1" + std::string(1500, ')');
  expr_handle h = expr_compile(ok.c_str(), test_alloc);
  EXPECT_EQ(expr_eval_long(h, 0, {}), 1);
  expr_free(h);
  message_capture cap;
  expr_errno = 0;
  // Past the limit the text is treated like any other syntax error: one message and the value 0,
  // rather than a recursion that exhausts the stack.
  std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  h = expr_compile(deep.c_str(), test_alloc);
  EXPECT_EQ(expr_eval_long(h, 0, {}), 0);
  EXPECT_EQ(expr_errno, -1);
  EXPECT_EQ(cap.joined(), SYNTAX);
  expr_free(h);
}

TEST_F(ExprEval, StripLeavesTheBlockUnchanged) {
  // A list gives its last value, so the result of strip is dropped and only a side effect on the
  // block's texts could show. Trimming a literal in place could lose the two spaces that the
  // second item must still have.
  expr_handle h = expr_compile("strip(\"ab  \"), \"ab  \" & \"|\"", test_alloc);
  char out[16];
  EXPECT_EQ(expr_eval_string(h, out, sizeof out, 0, {}), EXPR_STRING);
  EXPECT_STREQ(out, "ab  |");
  expr_free(h);
}

// A get callback that tries to evaluate from inside an evaluation.
expr_handle inner_handle;
void nesting_get(expr_value* result, expr_value*) {
  result->kind = EXPR_LONG;
  // The inner evaluation is refused and gives 0, so the callback returns 100; had it run, 2 + 2
  // would have made it 104.
  result->number = expr_eval_long(inner_handle, 0, {}) + 100;
}

TEST_F(ExprEval, NoEvaluationInsideAnother) {
  std::optional<expr_vars_scope> nesting(std::in_place, nullptr, nesting_get);
  // Compiled before the outer evaluation starts, because the callback uses this handle as soon as
  // v is looked up.
  inner_handle = expr_compile("2 + 2", test_alloc);
  expr_handle h = expr_compile("v * 1", test_alloc);
  message_capture cap;
  expr_errno = 0;
  EXPECT_EQ(expr_eval_long(h, 0, {}), 100);
  EXPECT_EQ(expr_errno, -1);
  EXPECT_EQ(cap.joined(), "Expression evaluated inside another evaluation: value 0 assumed");
  // The refusal must not leave the evaluator marked as busy, and the same inner handle has to work
  // once the outer evaluation is over.
  EXPECT_EQ(expr_eval_long(inner_handle, 0, {}), 4);  // the state is whole again
  nesting.reset();
  expr_free(h);
  expr_free(inner_handle);
}

TEST_F(ExprEval, EditMask) {
  // "Z,ZZ9" sets the comma in 1234, while "999" fills "12" with a leading zero to three places.
  expr_handle h = expr_compile("edit(1234, \"Z,ZZ9\") & \"|\" & edit(\"12\", \"999\")", test_alloc);
  char out[64];
  expr_eval_string(h, out, sizeof out, 0, {});
  EXPECT_STREQ(out, "1,234|012");
  expr_free(h);
  message_capture cap;
  h = expr_compile("edit(123456, \"999\")", test_alloc);
  expr_errno = 0;
  // A number too wide for its mask is reported but is not an evaluation error: the kind is still a
  // string, the width stays that of the mask and expr_errno stays 0.
  EXPECT_EQ(expr_eval_string(h, out, sizeof out, 0, {}), EXPR_STRING);
  EXPECT_EQ(std::strlen(out), 3u);
  EXPECT_EQ(expr_errno, 0);
  EXPECT_EQ(cap.joined(), "Overflow: format='999' value='123456'");
  expr_free(h);
}

}  // namespace

namespace {

TEST(ExprError, LongMessagesAreCutAtAWholeCharacter) {
  message_capture cap;
  std::string name(4153, 'n');
  // The literals are split because a hex escape would otherwise take the letters after it as more
  // digits. Each character has 4 bytes: the first ends at 4157 and fits, the second would end at
  // 4161 and is dropped whole.
  name += "\x9B" "ABC" "\x9B" "DEF";  // the limit of 4159 bytes splits the second
  expr_error("%s", name.c_str());
  // An assertion that ends the test, since the next line reads element 0.
  ASSERT_EQ(message_capture::texts().size(), 1u);
  const std::string& t = message_capture::texts()[0];
  EXPECT_EQ(t.size(), 4157u);
  EXPECT_EQ(t.substr(4153), "\x9B" "ABC");
}

TEST(ExprCallbacks, AScopeReplacesWhatItGivesAndRestoresAll) {
  fake_store store;
  {
    expr_vars_scope none(nullptr, nullptr);  // null keeps the one in place
    EXPECT_EQ(expr_hook_live.host.assign, &fake_store::assign);
    EXPECT_EQ(expr_hook_live.host.get, &fake_store::get);
    {
      // Nested scopes stack: this one changes get alone, and leaving it brings back the get that
      // was live when it began.
      expr_vars_scope inner(nullptr, raw_get);
      EXPECT_EQ(expr_hook_live.host.assign, &fake_store::assign);
      EXPECT_EQ(expr_hook_live.host.get, &raw_get);
      EXPECT_EQ(expr_hook_live.host.fmin, &fake_store::fmin);
    }
    EXPECT_EQ(expr_hook_live.host.get, &fake_store::get);
  }
  EXPECT_EQ(expr_hook_live.host.get, &fake_store::get);
}

void* failing_alloc(size_t) { return nullptr; }

TEST(ExprCompileFailure, NoMemoryIsReportedAndGivesAConstant) {
  message_capture cap;
  expr_errno = 0;
  // The caller gets a constant handle instead of a null block, so it can go on to evaluate it,
  // with the value 0, and has nothing to free.
  EXPECT_EQ(expr_compile("a + 1", failing_alloc), EXPR_FALSE);
  EXPECT_EQ(expr_errno, -1);
  EXPECT_EQ(cap.joined(), "Out of memory for a compiled expression");
}

TEST(ExprError, WithoutAHookMessagesGoToTheLog) {
  // A null hook takes the capture out of the way for this scope; the call must still return 0 as
  // its result.
  expr_error_scope none(nullptr);
  EXPECT_EQ(expr_error("plain %d", 1), 0);
}

}  // namespace

namespace {

// Without a host every name is unknown, by the form's way and the parse's,
// and an installed table without a get slot is no host either.
TEST(ExprNoHost, EveryNameIsUnknown) {
  // Starts from empty hooks, so that nothing installed by an earlier test answers for the names.
  expr_hooks_install({});
  const expr_host_hooks no_get{};
  for (const expr_host_hooks* host : {static_cast<const expr_host_hooks*>(nullptr), &no_get}) {
    expr_hooks_install({.host = host});
    // Even with no host, or one with an empty get slot, the live table holds a callable get, which
    // is what reports the unknown names. The test stops here if it does not.
    ASSERT_NE(expr_hook_live.host.get, nullptr);
    // The texts are chosen so that a = 0 makes each of them 1: 0 * 2 + 1, 0 + 1, not 0, and 0 = 0.
    // The indexed one is reported under the bare name 'a' too.
    for (const char* text : {"a * 2 + 1", "a(1) + 1", "not a", "a = 0"}) {
      SCOPED_TRACE(text);
      message_capture cap;
      expr_handle h = expr_compile(text, test_alloc);
      expr_errno = 0;
      EXPECT_EQ(expr_eval_long(h, 0, {}), 1);
      EXPECT_EQ(expr_errno, -1);
      EXPECT_EQ(cap.texts().front(), "Unknown symbol 'a' in expression: value 0 assumed");
      expr_free(h);
    }
  }
  // Removes the pointer to no_get, a local that is gone once the test returns.
  expr_hooks_install({});
}

}  // namespace
