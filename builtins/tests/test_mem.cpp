// Memory blocks, based variables, borrowed storage and new symbols on
// harness symbols: sizes and fills, copies and comparisons, the fatal
// errors of wrong calls, and a borrower cleared when its owner ends.
#include <cstring>

#include "builtins/tests/test_fmt_fixture.h"
#include "general/lib/al_1/al_hash.h"
#include "logic/mir/mir/mr_share.h"

namespace fmttest {
namespace {

// Each test builds symbols with the harness h, calls a built-in by name through lcall or call, and
// checks the result, the symbol's value, size and data_end, and h.fatal_texts. Those texts pile up
// during a test, so a count covers whatever came since the last clear.
class MemTest : public FmtTest {
 protected:
  // A BASED variable without storage: a plain string (one dimension, its
  // length) or an array with room for n dimension pairs.
  symbol* based(uint32_t flags, int ndims, const char* name = "b") {
    symbol* s = h.sym(flags | SYMF_BASED, name);
    s->ndims = static_cast<int16_t>(ndims);
    // The dimension pairs lie in front of the pointer: pairs points behind the last of them and is
    // read with negative indexes. For ndims 2 the buffer has 24 bytes and pairs points at byte 16,
    // so pairs[-1] to pairs[-4] are inside it. The buffer belongs to h.data, so the symbol must
    // not outlive the harness.
    if (flags & SYMF_ARRAY) {
      h.data.emplace_back(static_cast<size_t>(8 * ndims + 8), '\0');
      s->dims.pairs = reinterpret_cast<int32_t*>(h.data.back().data()) + 2 * ndims;
    }
    return s;
  }
  static std::string str_of(const symbol* s) { return std::string(s->value.s, static_cast<size_t>(s->size)); }
  // data_end is the address one past the last byte of storage. For 10 longs it is value.p + 40,
  // the figure behind the 32 bytes left in the at.base test.
  symbol* with_end(symbol* s) {
    s->data_end = static_cast<char*>(s->value.p) + symbol_data_size(s);
    return s;
  }
};

TEST_F(MemTest, AllocGivesBlanksAndGrowingKeepsTheText) {
  symbol* b = based(SYMF_STRING, 1);
  EXPECT_EQ(lcall("alloc.mem", {b, h.lng(10)}), 0);
  EXPECT_EQ(str_of(b), std::string(10, ' '));
  memcpy(b->value.s, "0123456789", 10);
  // A second alloc.mem on a variable that has storage resizes it: the first 10 bytes are carried
  // over and the 5 new ones are blanks. No null byte ends the text; size bounds it.
  EXPECT_EQ(lcall("alloc.mem", {b, h.lng(15)}), 0);
  EXPECT_EQ(str_of(b), "0123456789     ");
  EXPECT_EQ(static_cast<char*>(b->data_end) - b->value.s, 15);
  call("free.mem", {b});
  EXPECT_EQ(b->value.p, nullptr);
  call("free.mem", {b});  // the second does nothing
  EXPECT_TRUE(h.fatal_texts.empty());

  // For an array, size counts elements and data_end follows the bytes: 3 x 4 longs give size 12
  // and 48 bytes.
  symbol* a = based(SYMF_LONG | SYMF_ARRAY, 2, "la");
  EXPECT_EQ(lcall("alloc.mem", {a, h.lng(3), h.lng(4)}), 0);
  EXPECT_EQ(a->size, 12);
  EXPECT_EQ(static_cast<char*>(a->data_end) - static_cast<char*>(a->value.p), 48);
  int32_t sizes[4];
  ASSERT_EQ(get_array_dims(a, sizes), 2);
  EXPECT_EQ(sizes[0], 3);
  EXPECT_EQ(sizes[1], 4);
}

TEST_F(MemTest, AllocRefusals) {
  // Two kinds of refusal, both answering -1: a call that is wrong in itself (a variable that is
  // not based, or one size for two dimensions) raises a fatal error with the variable's name,
  // while a size of 0 or -5 raises none and leaves the variable without storage.
  struct Case {
    symbol* var;
    std::vector<int32_t> dims;
    const char* fatal;  // null: only the display message
  } cases[] = {
      {h.str("x", 4, 0, "plain"), {4}, "Program error in alloc memory sym 'plain'"},
      {based(SYMF_LONG | SYMF_ARRAY, 2, "two"), {3}, "Program error in alloc memory sym 'two'"},
      {based(SYMF_STRING, 1, "zero"), {0}, nullptr},
      {based(SYMF_STRING, 1, "neg"), {-5}, nullptr},
  };
  for (Case& c : cases) {
    h.fatal_texts.clear();
    proc_messages().clear();
    h.reset_args();
    h.push(c.var);
    for (int32_t d : c.dims) h.push(h.lng(d));
    symbol* r = h.call("alloc.mem");
    EXPECT_EQ(r->value.l, -1) << c.var->name;
    if (c.fatal) {
      ASSERT_EQ(h.fatal_texts.size(), 1u) << c.var->name;
      EXPECT_EQ(h.fatal_texts[0], c.fatal);
    } else {
      EXPECT_TRUE(h.fatal_texts.empty());
      EXPECT_EQ(c.var->value.p, nullptr) << "no storage of no bytes";
    }
  }
  // No argument at all: nothing is read from beyond the count.
  h.fatal_texts.clear();
  h.reset_args();
  symbol* r = h.call("alloc.mem");
  EXPECT_EQ(r->value.l, -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Program error in alloc memory sym ''");
}

TEST_F(MemTest, CopyMem) {
  symbol* big = h.str("ABCDEFGHIJ", 10);
  symbol* small = h.str("....", 4);
  EXPECT_EQ(lcall("copy.mem", {small, big}), 0);
  EXPECT_EQ(bytes(small, 4), "ABCD");
  symbol* small2 = h.str("....", 4);
  EXPECT_EQ(lcall("copy.mem", {small2, big, h.lng(2)}), 0);
  EXPECT_EQ(bytes(small2, 4), "AB..");

  // Overlapping parts of one array, shifted upwards: the source as it was.
  symbol* arr = with_end(h.array(SYMF_LONG, {10}, "arr"));
  for (int i = 0; i < 10; i++) arr->value.lp[i] = i + 1;
  // lo covers elements 0 to 5 and hi elements 2 to 9 of the same array, so four elements belong to
  // both.
  symbol* lo = h.sym(SYMF_LONG | SYMF_POINTER, "lo");
  lo->value.lp = arr->value.lp;
  lo->data_end = arr->value.lp + 6;
  symbol* hi = h.sym(SYMF_LONG | SYMF_POINTER, "hi");
  hi->value.lp = arr->value.lp + 2;
  hi->data_end = arr->value.lp + 10;
  // The count of 6 means elements, not bytes. Copied upwards one by one, the 1 and 2 written at
  // elements 2 and 3 would be read again as source and give 1 2 1 2 1 2 1 2 9 10.
  EXPECT_EQ(lcall("copy.mem", {hi, lo, h.lng(6)}), 0);
  std::vector<int32_t> got(arr->value.lp, arr->value.lp + 10);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 1, 2, 3, 4, 5, 6, 9, 10}));

  EXPECT_EQ(lcall("copy.mem", {h.lng(0), h.dbl(1)}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "copy.mem type mismatch - src 02 != dst 01");
}

TEST_F(MemTest, SetMem) {
  // The count is the number of times the pattern goes in: 2 times two letters are 4 bytes, and 0
  // leaves the target alone. Nine times would be 18 bytes, so the fill stops at the target's 10.
  struct Case {
    int32_t count;  // -1: none
    const char* want;
  } cases[] = {{-1, "ababababab"}, {2, "abab......"}, {0, ".........."}, {9, "ababababab"}};
  for (const Case& c : cases) {
    symbol* t = h.str("..........", 10);
    int32_t r = c.count < 0 ? lcall("set.mem", {t, h.str("ab")}) : lcall("set.mem", {t, h.str("ab"), h.lng(c.count)});
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bytes(t, 10), c.want) << c.count;
  }
  symbol* t = h.str("....", 4);
  call("set.mem", {t, h.str("")});
  EXPECT_EQ(bytes(t, 4), "    ");
  symbol* arr = with_end(h.array(SYMF_LONG, {5}));
  EXPECT_EQ(lcall("set.mem", {arr, h.lng(7)}), 0);
  EXPECT_EQ(std::vector<int32_t>(arr->value.lp, arr->value.lp + 5), (std::vector<int32_t>{7, 7, 7, 7, 7}));
  symbol* none = based(SYMF_STRING, 1, "none");
  EXPECT_EQ(lcall("set.mem", {none, h.str("x")}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'none' in set.mem");
}

TEST_F(MemTest, CmpMem) {
  EXPECT_EQ(lcall("cmp.mem", {h.str("abc"), h.str("abd")}), -1);
  EXPECT_EQ(lcall("cmp.mem", {h.str("abd"), h.str("abc")}), 1);
  EXPECT_EQ(lcall("cmp.mem", {h.str("abc"), h.str("abd"), h.lng(2)}), 0);
  EXPECT_EQ(lcall("cmp.mem", {h.lng(5), h.lng(5)}), 0);
  // Two unequal long scalars answer 1 although the first is the smaller, so this result means
  // different and does not give an order.
  EXPECT_EQ(lcall("cmp.mem", {h.lng(5), h.lng(6)}), 1);
  symbol* a = with_end(h.array(SYMF_LONG, {3}));
  symbol* b = with_end(h.array(SYMF_LONG, {3}));
  EXPECT_EQ(lcall("cmp.mem", {a, b}), 0);
  b->value.lp[2] = 1;
  EXPECT_EQ(lcall("cmp.mem", {a, b}), -1);
  EXPECT_EQ(lcall("cmp.mem", {a, h.lng(0)}), 1);  // array against a number: no message
  EXPECT_TRUE(h.fatal_texts.empty());
  EXPECT_EQ(lcall("cmp.mem", {h.lng(1), h.dbl(1)}), 1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "cmp.mem not support flag\n");
}

TEST_F(MemTest, BaseNextAndSymbolProperties) {
  symbol* arr = with_end(h.array(SYMF_LONG, {10}));
  symbol* b = h.sym(SYMF_LONG | SYMF_POINTER | SYMF_BASED, "bl");
  b->value.lp = arr->value.lp;
  call("base.next", {b, h.lng(3)});
  EXPECT_EQ(reinterpret_cast<char*>(b->value.lp) - reinterpret_cast<char*>(arr->value.lp), 12);
  call("base.next", {b});
  EXPECT_EQ(b->value.lp, arr->value.lp + 4);
  symbol* v = h.str("abc", 3);
  call("not.fixed", {v});
  EXPECT_TRUE(v->flags & SYMF_NOT_FIXED);
  call("nullify.symbol", {v});
  EXPECT_EQ(v->value.p, nullptr);
}

// Stepping a based variable stays inside the storage it lies over: a step
// that leaves it less than its size takes its storage away, so that its
// next use is a zero-pointer error and not a read past the end.
TEST_F(MemTest, BaseNextStopsAtTheEndOfItsStorage) {
  symbol* arr = with_end(h.array(SYMF_LONG, {3}));
  symbol* b = h.sym(SYMF_LONG | SYMF_POINTER | SYMF_BASED, "bl");
  b->value.lp = arr->value.lp;
  // Takes over the array's end, which the steps are measured against. After a step of 2, 4 bytes
  // are left, just enough for a long; after one more, none are, and the pointer becomes null
  // without a fatal text.
  b->data_end = arr->data_end;
  call("base.next", {b, h.lng(2)});
  EXPECT_EQ(b->value.lp, arr->value.lp + 2);  // the last element
  call("base.next", {b});
  EXPECT_EQ(b->value.p, nullptr);
  EXPECT_TRUE(h.fatal_texts.empty());
  call("base.next", {b});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'bl' in base.next");
  EXPECT_EQ(b->value.p, nullptr);
  // A based string of 4 over 10 bytes: at 4 it fits, at 8 it does not.
  symbol* text = with_end(h.array(SYMF_STRING, {1, 10}));
  symbol* s = h.sym(SYMF_STRING | SYMF_POINTER | SYMF_BASED, "bs");
  s->size = 4;
  s->value.s = text->value.s;
  s->data_end = text->data_end;
  call("base.next", {s});
  EXPECT_EQ(s->value.s, text->value.s + 4);
  call("base.next", {s});
  EXPECT_EQ(s->value.p, nullptr);
}

TEST_F(MemTest, ArrayInfo) {
  symbol* sa = with_end(h.array(SYMF_STRING, {5, 10}));
  symbol* n = h.lng(0);
  symbol* info = with_end(h.array(SYMF_LONG, {4}));
  info->value.lp[3] = 99;
  call("array.info", {sa, n, info});
  EXPECT_EQ(n->value.l, 2);
  // The two sizes of a string array come back in the opposite order to the one given to h.array,
  // 10 before 5, while the double array below keeps its order.
  EXPECT_EQ(std::vector<int32_t>(info->value.lp, info->value.lp + 4), (std::vector<int32_t>{10, 5, 0, 0}));
  symbol* la = with_end(h.array(SYMF_DOUBLE, {2, 3}));
  call("array.info", {la, n, info});
  EXPECT_EQ(std::vector<int32_t>(info->value.lp, info->value.lp + 4), (std::vector<int32_t>{2, 3, 0, 0}));
  call("array.info", {la, n, h.str("x", 1, 0, "bad")});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "array.info() variable 'bad' must be a long array");
}

TEST_F(MemTest, AtBaseOverALongArray) {
  symbol* at = with_end(h.array(SYMF_LONG, {10}, "at"));
  for (int i = 0; i < 10; i++) at->value.lp[i] = i + 1;
  // at.base lays b over at from element 3 on. That starts 2 * 4 = 8 bytes in, so 32 of the 40
  // bytes, or 8 longs, are left. A dimension of 3 is taken as it is, -1 takes all 8, 0 keeps b's
  // declared 4, and 9 needs 36 bytes and is refused.
  struct Case {
    int32_t dim;
    int32_t want_result, want_size;
  } cases[] = {{3, 0, 3}, {-1, 0, 8}, {0, 0, 4}, {9, -1, 0}};
  for (const Case& c : cases) {
    h.fatal_texts.clear();
    symbol* b = based(SYMF_LONG | SYMF_ARRAY, 1, "ba");
    b->dims.pairs[-1] = 4;  // its own declared dimension
    b->dims.pairs[-2] = 1;
    EXPECT_EQ(lcall("at.base", {at, h.lng(3), b, h.lng(c.dim)}), c.want_result) << c.dim;
    if (c.want_result == 0) {
      EXPECT_EQ(b->size, c.want_size) << c.dim;
      EXPECT_EQ(b->value.lp[0], 3);
      EXPECT_TRUE(h.fatal_texts.empty());
    } else {
      ASSERT_EQ(h.fatal_texts.size(), 1u);
      EXPECT_EQ(h.fatal_texts[0], "base_at: base_size 36 at_size 32\n");
    }
  }
  // An index beyond the at-variable, and a type mismatch.
  symbol* b = based(SYMF_LONG | SYMF_ARRAY, 1);
  EXPECT_EQ(lcall("at.base", {at, h.lng(11), b, h.lng(1)}), -1);
  symbol* d = based(SYMF_DOUBLE | SYMF_ARRAY, 1);
  EXPECT_EQ(lcall("at.base", {at, d, h.lng(1)}), -1);
  // One text is left from the table's last case, the refused 9, since clearing happens at the
  // start of a round; the two calls above add one each.
  EXPECT_EQ(h.fatal_texts.size(), 3u);
}

TEST_F(MemTest, CreateNewSymbol) {
  h.proc->regs.symbols = nullptr;
  cpu.symbols = proc_symbol_hash_create(67);
  // The cases run in order and share one symbol table: the second nl gets -4 because the first one
  // made it. Types 4 and 7 are refused with -3.
  struct Case {
    const char* name;
    int32_t type;
    std::vector<int32_t> dims;
    int32_t want;
  } cases[] = {
      {"nl", 3, {}, 0},           {"ns", 6, {20}, 0},     {"nb", 0x106, {20}, 0}, {"na", 5, {2, 3}, 0},
      {"bad4", 4, {}, -3},        {"bad7", 7, {}, -3},    {"nl", 3, {}, -4},      {"", 3, {}, -6},
      {"sa", 0x206, {3, 8}, 0},
  };
  for (const Case& c : cases) {
    h.reset_args();
    h.push(h.str(c.name));
    h.push(h.lng(c.type));
    for (int32_t d : c.dims) h.push(h.lng(d));
    EXPECT_EQ(h.call("create.new.symbol")->value.l, c.want) << c.name << " " << c.type;
  }
  symbol* nl = find_symbol("nl");
  ASSERT_NE(nl, nullptr);
  EXPECT_EQ(nl->flags, SYMF_LONG);
  symbol* ns = find_symbol("ns");
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->size, 20);
  EXPECT_NE(ns->value.p, nullptr);
  symbol* nb = find_symbol("nb");
  ASSERT_NE(nb, nullptr);
  EXPECT_TRUE(nb->flags & SYMF_BASED);
  // A based symbol is created without storage and gets it from alloc.mem, whereas ns has its 20
  // bytes at once.
  EXPECT_EQ(nb->value.p, nullptr);
  EXPECT_EQ(lcall("alloc.mem", {nb, h.lng(5)}), 0);
  EXPECT_EQ(str_of(nb), "     ");
  symbol* na = find_symbol("na");
  ASSERT_NE(na, nullptr);
  EXPECT_EQ(na->flags, SYMF_DOUBLE | SYMF_ARRAY);
  EXPECT_EQ(na->size, 6);
  symbol* sa = find_symbol("sa");
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->flags & (SYMF_ARRAY | SYMF_FIXED), SYMF_ARRAY | SYMF_FIXED);
  EXPECT_EQ(std::string(sa->value.s, 24), std::string(24, ' '));
  EXPECT_EQ(lcall("create.new.symbol", {h.lng(1), h.lng(3)}), -2);
  EXPECT_EQ(lcall("create.new.symbol", {h.str(std::string(256, 'x')), h.lng(3)}), -7);
  cpu.symbols = nullptr;
}

// A second process owning a variable, for borrowing across processes.
class ShareTest : public MemTest {
 protected:
  // The built-ins find owner through its entry in the pid hash, and owned through its entry in
  // owner's symbol table, so both have to be made before a test can borrow.
  void SetUp() override {
    MemTest::SetUp();
    owner.pid = 4711;
    owner.state = P_RUN;
    owner.regs.symbols = proc_symbol_hash_create(67);
    h.proc->pid = 4712;
    owned = h.str("SHARED TEXT", 11, 0, "owned$");
    hash_insert(owner.regs.symbols, owned);
    pid_hash_insert(&owner);
  }
  // The owner leaves the pid hash and its borrowers are cleared while the record and the harness
  // symbols are still alive. Some tests have already called share_process_ended, so a second call
  // for the same owner has to be harmless.
  void TearDown() override {
    pid_hash_remove(&owner);
    share_process_ended(&owner);
    MemTest::TearDown();
  }
  process_record owner{};
  symbol* owned = nullptr;
};

TEST_F(ShareTest, BaseExternSharesAndTheOwnersEndClearsTheSharer) {
  symbol* target = h.sym(SYMF_STRING | SYMF_POINTER, "mine");
  // base.extern answers 1 when it has lent the storage and 0 when not, unlike at.base, where 0 is
  // success. No bytes are copied: both symbols hold the same pointer.
  EXPECT_EQ(lcall("base.extern", {target, h.str("owned$"), h.lng(4711)}), 1);
  EXPECT_EQ(target->value.p, owned->value.p);
  EXPECT_EQ(share_count(), 1);
  // The owner ends; its storage is gone for the sharer.
  share_process_ended(&owner);
  EXPECT_EQ(target->value.p, nullptr);
  EXPECT_EQ(share_count(), 0);
  EXPECT_EQ(lcall("set.mem", {target, h.str("x")}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'mine' in set.mem");
}

TEST_F(ShareTest, ASharerGivenOtherStorageKeepsIt) {
  symbol* target = based(SYMF_STRING, 1, "moved");
  EXPECT_EQ(lcall("at.base", {h.lng(4711), h.str("owned$"), target, h.lng(6)}), 0);
  EXPECT_EQ(std::string(target->value.s, 6), "SHARED");
  // alloc.mem gives the borrower storage of its own and must end the loan. If the loan stayed, the
  // owner's end would clear a pointer that no longer leads to the owner's storage.
  EXPECT_EQ(lcall("alloc.mem", {target, h.lng(3)}), 0);
  share_process_ended(&owner);
  EXPECT_NE(target->value.p, nullptr);
}

// The target reads what it declares over the shared storage: more than the
// owner's variable holds, or another number of dimensions, is refused and
// the target keeps its own storage.
TEST_F(ShareTest, BaseExternOfALargerTargetIsRefused) {
  symbol* target = h.str("mine", 20, 0, "mine");
  // With SYMF_POINTER set the target is of the right kind, which leaves its 20 bytes against the
  // owner's 11 as the ground for refusal.
  target->flags |= SYMF_POINTER;
  char* own = target->value.s;
  EXPECT_EQ(lcall("base.extern", {target, h.str("owned$"), h.lng(4711)}), 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Error base_extern owned$ failed size problem");
  EXPECT_EQ(target->value.s, own);
  EXPECT_EQ(share_count(), 0);
  symbol* fits = h.str("fits", 11, 0, "fits");
  fits->flags |= SYMF_POINTER;
  EXPECT_EQ(lcall("base.extern", {fits, h.str("owned$"), h.lng(4711)}), 1);
  EXPECT_EQ(fits->value.p, owned->value.p);
}

TEST_F(ShareTest, NotFound) {
  symbol* target = h.sym(SYMF_STRING | SYMF_POINTER, "t");
  EXPECT_EQ(lcall("base.extern", {target, h.str("owned$"), h.lng(999)}), 0);
  EXPECT_EQ(lcall("base.extern", {target, h.str("nothing"), h.lng(4711)}), 0);
  EXPECT_EQ(lcall("base.extern", {h.lng(1), h.str("owned$"), h.lng(4711)}), 0);
  ASSERT_EQ(h.fatal_texts.size(), 3u);
  EXPECT_EQ(h.fatal_texts[0], "Error base_extern owned$ not found in proces 999");
  EXPECT_EQ(h.fatal_texts[2], "Error base_extern owned$ failed type problem");
}

}  // namespace
}  // namespace fmttest
