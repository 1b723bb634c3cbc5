// The expression language's variable callbacks over a process's symbols.
#include <cstdlib>

#include "builtins/bi_builtins.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_hash.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// Checks the callbacks through which the expression language reads and assigns a process's
// variables. Each test puts harness symbols into a fresh symbol table, describes a reference with
// name, and passes it to expr_get_var or expr_assign_var, or compiles a whole expression. The
// installed host table is the built-ins' own, except that its error callback collects messages in
// errors. expr_errno is global and is cleared in SetUp.
struct ExprHostTest : ::testing::Test {
  access_harness h;
  std::vector<std::string> errors;
  // The error callback is a plain function pointer and cannot capture the fixture, so it reaches
  // the running test through this pointer.
  static inline ExprHostTest* self;
  void SetUp() override {
    self = this;
    // The callbacks look names up here. A new table for each test keeps symbols of an earlier one
    // from being found.
    cpu.symbols = proc_symbol_hash_create(31);
    // A copy, so that replacing the error callback leaves the built-ins' table alone. It is static
    // because it is installed by address.
    static expr_host_hooks host = bi_expr_host_hooks;
    host.error = [](const char* t) {
      self->errors.push_back(t);
      return 0;
    };
    expr_hooks_install({.host = &host});
    expr_errno = 0;
  }
  symbol* var(symbol* s) {
    hash_insert(cpu.symbols, s);
    return s;
  }
  // Builds a variable reference. The subscripts come first in index and the wanted length goes in
  // the slot after them, without being counted: name("sa", {2}, 2) gives index {2, 2} with
  // index_count 1. A length of -1 asks for the whole element.
  static expr_value name(const char* n, std::initializer_list<int16_t> idx = {}, int16_t length = -1) {
    expr_value v{};
    v.text = n;
    int i = 0;
    for (int16_t x : idx) v.index[i++] = x;
    v.index[i] = length;
    v.index_count = static_cast<int16_t>(idx.size());
    return v;
  }
};

TEST_F(ExprHostTest, ReadAndAssign) {
  symbol* n = var(h.lng(41, "n"));
  symbol* d = var(h.dbl(2.5, "d"));
  symbol* s = var(h.str("abc", 6, 0, "s"));
  symbol* arr = var(h.array(SYMF_LONG, {3}, "arr"));
  // Subscripts in expressions start at 1, so this is the element that arr(2) reads below.
  arr->value.lp[1] = 7;
  symbol* sa = var(h.array(SYMF_STRING, {2, 4}, "sa"));
  // String elements lie end to end without a zero byte between them: with four bytes each, sa(2)
  // starts at byte 4.
  memcpy(sa->value.s + 4, "wxyz", 4);

  struct Get {
    expr_value cell;
    int32_t kind;
    int32_t number;
    double real;
    const char* text;
  } gets[] = {
      {name("n"), EXPR_LONG, 41, 0, nullptr},      {name("d"), EXPR_DOUBLE, 0, 2.5, nullptr},
      {name("s"), EXPR_STRING, 0, 0, "abc"},       {name("arr", {2}), EXPR_LONG, 7, 0, nullptr},
      {name("sa", {2}), EXPR_STRING, 0, 0, "wxyz"}, {name("sa", {2}, 2), EXPR_STRING, 0, 0, "wx"},
  };
  for (Get& g : gets) {
    expr_value r{};
    expr_get_var(&r, &g.cell);
    EXPECT_EQ(r.kind, g.kind) << g.cell.text;
    if (g.kind == EXPR_LONG) { EXPECT_EQ(r.number, g.number) << g.cell.text; }
    if (g.kind == EXPR_DOUBLE) { EXPECT_DOUBLE_EQ(r.real, g.real); }
    if (g.kind == EXPR_STRING) { EXPECT_STREQ(r.text, g.text) << g.cell.text; }
  }
  EXPECT_TRUE(errors.empty());

  expr_value v{};
  v.kind = EXPR_DOUBLE;
  v.real = 9.9;
  expr_value cn = name("n");
  expr_assign_var(&cn, &v);
  // A real assigned to a long loses its fraction: 9.9 becomes 9, not 10.
  EXPECT_EQ(n->value.l, 9);
  v.kind = EXPR_STRING;
  v.text = "hello";
  expr_value cs = name("s");
  expr_assign_var(&cs, &v);
  EXPECT_EQ(std::string(s->value.s), "hello");
  v.kind = EXPR_LONG;
  v.number = 3;
  expr_value ca = name("arr", {3});
  expr_assign_var(&ca, &v);
  EXPECT_EQ(arr->value.lp[2], 3);
  (void)d;
}

TEST_F(ExprHostTest, ErrorsSetTheErrorState) {
  var(h.array(SYMF_LONG, {3}, "arr"));
  // A string symbol without storage, to reach the zero pointer message.
  var(h.sym(SYMF_STRING, "nostore"));
  struct Case {
    expr_value cell;
    const char* get_error;
  } cases[] = {
      {name("nothere"), "Unknown symbol 'nothere' in expression: value 0 assumed"},
      {name("arr", {1, 1}), "Bad number of subscripts for variable 'arr'"},
      {name("arr", {4}), "Array bound error for variable 'arr'"},
      {name("arr", {0}), "Array bound error for variable 'arr'"},
      {name("nostore"), "Zero pointer: name 'nostore'"},
  };
  for (Case& c : cases) {
    errors.clear();
    // The state must be cleared for each case, or the -1 of one case would satisfy the check of
    // the next.
    expr_errno = 0;
    expr_value r{};
    // Starts with the wrong kind, so the EXPR_LONG checked below shows that the failing read did
    // set its result to a long 0.
    r.kind = EXPR_STRING;
    expr_get_var(&r, &c.cell);
    ASSERT_EQ(errors.size(), 1u) << c.get_error;
    EXPECT_EQ(errors[0], c.get_error);
    EXPECT_EQ(expr_errno, -1);
    EXPECT_EQ(r.kind, EXPR_LONG);
    EXPECT_EQ(r.number, 0);
  }
  errors.clear();
  expr_value v{};
  v.kind = EXPR_LONG;
  expr_value c = name("nothere");
  expr_assign_var(&c, &v);
  ASSERT_EQ(errors.size(), 1u);
  // Assignment has its own wording, without the "value 0 assumed" of a read.
  EXPECT_EQ(errors[0], "Unknown symbol 'nothere' in assignment expression");
}

TEST_F(ExprHostTest, RawStringsAndEvaluation) {
  var(h.lng(40, "n"));
  // The explicit length 3 is needed, as a string made from the bare literal would stop at the zero
  // byte.
  symbol* s = var(h.str(std::string("a\0b", 3), 3, 0, "raw"));
  // The compiled expression lives in memory from this allocator and the handle is its address,
  // which is why free takes it back below.
  expr_handle e = expr_compile("n + 2", [](size_t n) { return calloc(1, n); });
  ASSERT_GT(e, EXPR_TRUE);
  EXPECT_EQ(expr_eval_long(e, 0, expr_dollar{}), 42);
  free(reinterpret_cast<void*>(e));
  // Raw strings hand over the whole declared length, zero bytes included;
  // turning the debugger scope off ends them.
  (void)s;
  expr_raw_strings_on();
  expr_value r{};
  expr_value c = name("raw");
  expr_get_var(&r, &c);
  EXPECT_EQ(r.kind, EXPR_STRING);
  EXPECT_EQ(expr_raw_length(), 3);
  EXPECT_EQ(std::string(r.text, 3), std::string("a\0b", 3));
  expr_debug_scope_off();
  expr_reset_strlen();
  expr_get_var(&r, &c);
  // With the debugger scope off the same variable reads as ordinary text and ends at its zero
  // byte.
  EXPECT_STREQ(r.text, "a");
}

}  // namespace
