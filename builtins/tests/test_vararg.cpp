// The variable-argument built-ins over a call frame made here: the running
// function's arguments lie on the harness's symbol stack below the
// built-in's own, as the interpreter leaves them.
#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

// A test first calls function_args, which lays out the running function's arguments and its frame,
// and then fcall, which puts the built-in's own arguments from entry top upwards. The frameless
// test sets top and adr_top by hand instead.
class VarargTest : public FmtTest {
 protected:
  // The function's arguments: entries 1 .. n (entry 0 lies below them).
  // A value is an inline symbol of its entry, a variable by reference.
  void function_args(std::vector<symbol*> args, std::vector<bool> values = {}) {
    h.reset_args();
    for (size_t i = 0; i < args.size(); i++) {
      symbol_stack_entry& e = h.stack[i + 1];
      // Positions beyond the end of values count as variables, so an empty list makes every
      // argument a reference.
      if (i < values.size() && values[i]) {
        e.inline_sym = *args[i];
        // The entry points into itself here, and the put tests rely on this to tell a value from a
        // variable.
        e.sym = &e.inline_sym;
      } else {
        e.sym = args[i];
      }
    }
    frame = adres_frame{};
    frame.argc = static_cast<uint8_t>(args.size());
    // This is the entry of the last argument, not the one after it: with three arguments it is
    // entry 3, and top becomes 4.
    frame.saved_symbol_top = &h.stack[args.size()];
    cpu.adr_top = &frame;
    top = args.size() + 1;
  }
  void TearDown() override {
    // The frame is a member of the test object, so the pointer must not outlast it.
    cpu.adr_top = nullptr;
    FmtTest::TearDown();
  }
  // Calls a built-in with its arguments above the function's.
  symbol* fcall(const char* name, std::initializer_list<symbol*> args) {
    size_t i = top;
    for (symbol* s : args) h.stack[i++].sym = s;
    // sym_top is the built-in's first argument, and the same entry holds its result after the
    // call.
    cpu.sym_top = &h.stack[top];
    builtin_entry* e = builtin_find(name);
    cpu.builtin = e;
    e->fn(static_cast<int>(args.size()));
    // The result is copied before the entries are cleared. The returned pointer is to this one
    // member, so the next fcall overwrites it.
    result = *h.stack[top].sym;
    for (size_t j = top; j < i; j++) h.stack[j] = symbol_stack_entry{};
    return &result;
  }
  int32_t lf(const char* name, std::initializer_list<symbol*> args) { return fcall(name, args)->value.l; }

  adres_frame frame{};
  size_t top = 0;
  symbol result{};
};

TEST_F(VarargTest, CountAndReading) {
  symbol* count = h.lng(41, "count");
  function_args({count, h.dbl(2.5), h.str("abc ", 6, SYMF_TSS_STRING)}, {false, true, true});
  EXPECT_EQ(lf("get.argc", {}), 3);
  struct Case {
    int32_t n;
    int32_t l;
    double d;
    std::string s;
    int32_t type;
  } cases[] = {
      {1, 41, 41.0, "41", 3}, {2, 2, 2.5, "2.5", 5}, {3, 0, 0.0, "abc ", 14},
      {0, 0, 0.0, "", -1},    {4, 0, 0.0, "", -1},   {-1, 0, 0.0, "", -1},
  };
  // Reading converts: the double 2.5 gives long 2 and text "2.5", and "abc " gives 0 but keeps its
  // blank. Positions 0, 4 and -1 lie outside 1 to 3 and give zero, empty text and type -1.
  for (const Case& c : cases) {
    EXPECT_EQ(lf("get.long.arg", {h.lng(c.n)}), c.l) << c.n;
    EXPECT_EQ(fcall("get.double.arg", {h.lng(c.n)})->value.d, c.d) << c.n;
    symbol* r = fcall("get.string.arg", {h.lng(c.n)});
    EXPECT_EQ(access_harness::text(r), c.s) << c.n;
    EXPECT_EQ(lf("get.arg.type", {h.lng(c.n)}), c.type) << c.n;
  }
  // The TSS flag comes from the argument; a number turned into text is a plain string.
  EXPECT_EQ(fcall("get.string.arg", {h.lng(3)})->flags, SYMF_STRING | SYMF_TSS_STRING);
  EXPECT_EQ(fcall("get.string.arg", {h.lng(1)})->flags, SYMF_STRING);
}

TEST_F(VarargTest, ArgumentTypes) {
  symbol* arr = h.array(SYMF_LONG, {3});
  symbol* s = h.str("x", 4);
  symbol* t = h.str("y", 4, SYMF_TSS_STRING);
  symbol elem{};
  int32_t idx[1] = {2};
  ASSERT_EQ(array_element_addr(&elem, arr, idx, 1, -1), 0);
  function_args({arr, s, t, &elem, h.str("const")}, {false, false, false, false, true});
  // A whole array has no type code (-1), while one of its elements reports the code of a long, 3.
  int32_t want[] = {-1, 6, 14, 3, 6};
  for (int n = 1; n <= 5; n++) EXPECT_EQ(lf("get.arg.type", {h.lng(n)}), want[n - 1]) << n;
}

TEST_F(VarargTest, PutsReachTheCallersVariables) {
  symbol* lv = h.lng(1, "lv");
  symbol* dv = h.dbl(1.0, "dv");
  symbol* sv = h.str("", 8, 0, "sv");
  symbol* arr = h.array(SYMF_LONG, {3});
  symbol elem{};
  int32_t idx[1] = {3};
  ASSERT_EQ(array_element_addr(&elem, arr, idx, 1, -1), 0);
  function_args({lv, dv, sv, h.lng(5), h.str("const"), &elem}, {false, false, false, true, true, false});
  EXPECT_EQ(lf("put.long.arg", {h.lng(1), h.lng(77)}), 0);
  EXPECT_EQ(lv->value.l, 77);
  EXPECT_EQ(lf("put.double.arg", {h.lng(2), h.dbl(0.25)}), 0);
  EXPECT_EQ(dv->value.d, 0.25);
  EXPECT_EQ(lf("put.string.arg", {h.lng(3), h.str("hello")}), 0);
  EXPECT_EQ(std::string(sv->value.s), "hello");
  EXPECT_EQ(lf("put.long.arg", {h.lng(6), h.lng(9)}), 0);  // an element reference is a variable
  // Indexes count from 1, so element 3 is at offset 2.
  EXPECT_EQ(static_cast<int32_t*>(arr->value.p)[2], 9);
  // Conversions by the variable's type.
  EXPECT_EQ(lf("put.string.arg", {h.lng(1), h.str("  123x")}), 0);
  // Leading blanks are skipped and reading stops at the x.
  EXPECT_EQ(lv->value.l, 123);
  EXPECT_EQ(lf("put.double.arg", {h.lng(1), h.dbl(-2.7)}), 0);
  // The fraction is cut towards zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(lv->value.l, -2);
  EXPECT_EQ(lf("put.long.arg", {h.lng(3), h.lng(-5)}), 0);
  EXPECT_EQ(std::string(sv->value.s), "-5");
  // Values and positions outside the arguments are refused.
  struct Refused {
    const char* fn;
    int32_t n;
  } refused[] = {{"put.long.arg", 4}, {"put.string.arg", 5}, {"put.double.arg", 0}, {"put.long.arg", 7}};
  // Positions 4 and 5 hold values, 0 and 7 lie outside 1 to 6.
  for (const Refused& r : refused) EXPECT_EQ(lf(r.fn, {h.lng(r.n), h.lng(99)}), -1) << r.fn << " " << r.n;
  // A refused put leaves the inline copies as they were and raises no fatal error; -1 is the only
  // sign.
  EXPECT_EQ(h.stack[4].inline_sym.value.l, 5);
  EXPECT_EQ(std::string(h.stack[5].inline_sym.value.s, 5), "const");
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(VarargTest, WithoutAFrameThereAreNoArguments) {
  h.reset_args();
  cpu.adr_top = nullptr;
  // With no function arguments below, the built-in's own start at entry 0.
  top = 0;
  EXPECT_EQ(lf("get.argc", {}), 0);
  EXPECT_EQ(lf("get.long.arg", {h.lng(1)}), 0);
  EXPECT_EQ(lf("put.long.arg", {h.lng(1), h.lng(2)}), -1);
}

}  // namespace
}  // namespace fmttest
