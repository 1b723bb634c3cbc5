// len on the argument forms that the in-place shortcut must leave to the
// value accessors: zero pointers, substring references, multibyte texts,
// arrays and numbers.
#include "builtins/tests/bi_wire.h"
#include "logic/mir/mir/tests/test_access_harness.h"

#include "builtins/bi_builtins.h"

namespace {

// Calls len with one symbol at a time and compares the long it returns with the text length of
// that symbol. Both tests go through the len helper, which clears the arguments, pushes the symbol
// and calls the built-in. The harness records fatal errors as texts, so the first test expects
// that list to stay empty and the second reads its message from it.
struct LenTest : ::testing::Test {
  access_harness h;
  static void SetUpTestSuite() { bi_test_register(); }

  symbol* len(symbol* arg) {
    h.reset_args();
    h.push(arg);
    return h.call("len");
  }
};

TEST_F(LenTest, EveryFormGivesItsTextLength) {
  symbol* whole = h.str("abcdef", 10);
  // The text seen is "cdef": whole holds six characters and the reference starts at offset 2,
  // which leaves 4 before the zero bytes.
  symbol* sub = h.sym(SYMF_STRING | SYMF_POINTER, "sub");  // from the 3rd byte of whole
  sub->value.s = whole->value.s + 2;
  sub->dims.data = whole->value.s;
  sub->size = 8;
  sub->ndims = 1;
  symbol* elems = h.array(SYMF_STRING, {2, 5}, "arr");  // its first element's text
  memcpy(elems->value.s, "xy", 2);
  struct Case {
    const char* what;
    symbol* arg;
    int32_t len;
  } cases[] = {
      {"plain", h.str("abc"), 3},
      {"zero bytes after the text", whole, 6},
      {"no zero byte within the size", h.str("abcdefgh", 4), 4},
      {"substring reference", sub, 4},
      {"multibyte", h.str("\x9B\x41\x42\x43z", -1, SYMF_TSS_STRING), 2},
      {"string array", elems, 2},
      {"long", h.lng(12345), 5},
  };
  for (const Case& c : cases) {
    symbol* r = len(c.arg);
    EXPECT_EQ(r->flags, SYMF_LONG) << c.what;
    EXPECT_EQ(r->value.l, c.len) << c.what;
  }
  EXPECT_TRUE(h.fatal_texts.empty()) << h.fatal_texts.at(0);
}

TEST_F(LenTest, ZeroPointerIsReported) {
  for (uint32_t extra : {0u, uint32_t(SYMF_POINTER)}) {
    h.fatal_texts.clear();
    symbol* s = h.sym(SYMF_STRING | extra, "nothing");
    // The size is not zero, so the error must come from the missing storage and not from an empty
    // length.
    s->size = 4;
    len(s);
    ASSERT_EQ(h.fatal_texts.size(), 1u) << extra;
    EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'nothing' in get_sval");
    EXPECT_TRUE(cpu.flags & CPUF_FATAL_PENDING);
    // The flag outlives the call, so it is cleared to let the next round prove that it is set
    // again.
    cpu.flags &= ~CPUF_FATAL_PENDING;
  }
}

}  // namespace
