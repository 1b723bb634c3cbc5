// Symbols of a process: blocks of 32, the storage layout of alloc_symbols,
// dimension pairs, the predefined slots and their aliases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"
#include "logic/mir/mir/tests/test_vm_wire.h"

namespace {

// Checks how symbols are created, sized, laid out in storage, bound to predefined slots and
// traced. The fixture builds a bare process record in its own heap and makes it current through
// the globals proces_header and cpu, which it saves first and restores afterwards. Tests build
// symbols with make or array, usually pass a list to alloc_symbols, then look at the pointers left
// in each symbol. Allocation requests can be watched through counting_alloc, which records sizes
// in g_sizes, so a test clears that list before it allocates.
class SymbolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cpu;
    caller_ = proces_header;
    pool_ = mal_heap_create(0, 16384);
    // The record lives in the same pool it names, so destroying the pool in TearDown releases the
    // record as well. That is why proces_header is put back before the pool goes.
    p_ = static_cast<process_record*>(mal_alloc(sizeof(process_record), MAL_GROUP | MAL_ZERO, pool_, nullptr));
    p_->pool = pool_;
    proces_header = p_;
    cpu = cpu_registers{};
    cpu.symbols = proc_symbol_hash_create(31);
  }
  void TearDown() override {
    cpu = saved_;
    proces_header = caller_;
    mal_heap_destroy(pool_);
  }
  symbol* make(uint32_t flags, const char* name = "") {
    symbol* s = NEW_SYMBOL(p_);
    s->flags = flags;
    s->name = name;
    return s;
  }
  // The pairs are first written into a vector owned by the fixture, two int32 per dimension.
  // Growing areas_ moves the inner vectors but not their buffers, so the pointers held by earlier
  // symbols stay valid.
  symbol* array(uint32_t flags, std::vector<uint32_t> counts, int32_t factor = 1) {
    symbol* s = make(flags | SYMF_ARRAY);
    areas_.emplace_back(2 * counts.size());
    int32_t* area = areas_.back().data();
    EXPECT_TRUE(symbol_dims_from_counts(s, counts.data(), int(counts.size()), &area, factor));
    return s;
  }
  // dims.pairs points just past the last pair, so the 2 * ndims values are read backwards from it.
  static std::vector<int32_t> pairs(const symbol* s) {
    return std::vector<int32_t>(s->dims.pairs - 2 * s->ndims, s->dims.pairs);
  }
  cpu_registers saved_;
  process_record* caller_ = nullptr;
  process_record* p_ = nullptr;
  uint32_t pool_ = 0;
  std::vector<std::vector<int32_t>> areas_;
};

std::vector<int32_t> g_sizes;
// Forwards to the real allocator, so the symbols get usable storage while the sizes asked for are
// noted.
void* counting_alloc(int32_t size) {
  g_sizes.push_back(size);
  return symbol_pool_alloc(size);
}

TEST_F(SymbolTest, BlocksOf32) {
  symbol* first = NEW_SYMBOL(p_);
  symbol* block = p_->symbol_block;
  EXPECT_STREQ(first->name, "");
  // Symbols of one block are adjacent in memory. The first call opened the block, so these 31 use
  // it up, and only the 33rd request opens another, leaving 31 free.
  for (int i = 1; i < 32; i++) EXPECT_EQ(NEW_SYMBOL(p_), first + i);
  EXPECT_EQ(p_->free_symbols, 0u);
  symbol* s33 = NEW_SYMBOL(p_);
  EXPECT_NE(p_->symbol_block, block);
  EXPECT_EQ(s33, p_->symbol_block);
  EXPECT_EQ(p_->free_symbols, 31u);
}

TEST_F(SymbolTest, DimensionPairs) {
  struct {
    uint32_t flags;
    std::vector<uint32_t> counts;
    int32_t factor;
    // Each pair is a stride and a count, outermost dimension first. For longs {2, 3, 4} the
    // strides are 3 * 4 = 12, 4 and 1. In a string array the last dimension is the string's length
    // in bytes, multiplied by the factor: {2, 5} with factor 4 gives strings of 20 bytes and a
    // stride of 20.
    std::vector<int32_t> want_pairs;
    // The size of a string array is one element's length, but that of a number array is its
    // element count. So {3, 8} has size 8 and 3 * 8 = 24 data bytes, while the longs have size 24
    // and 24 * 4 = 96 bytes.
    int32_t want_size, want_data;
  } cases[] = {
      {SYMF_STRING | SYMF_FIXED, {3, 8}, 1, {8, 3, 1, 8}, 8, 24},
      {SYMF_STRING | SYMF_TSS_STRING, {5}, 4, {1, 20}, 20, 20},
      {SYMF_STRING | SYMF_TSS_STRING, {2, 5}, 4, {20, 2, 1, 20}, 20, 40},
      {SYMF_LONG, {2, 3, 4}, 1, {12, 2, 4, 3, 1, 4}, 24, 96},
      {SYMF_DOUBLE, {7}, 1, {1, 7}, 7, 56},
  };
  for (const auto& c : cases) {
    symbol* s = array(c.flags, c.counts, c.factor);
    EXPECT_EQ(pairs(s), c.want_pairs) << c.flags;
    EXPECT_EQ(s->size, c.want_size);
    EXPECT_EQ(symbol_data_size(s), c.want_data);
  }
  // Products beyond 31 bits are refused and change nothing.
  symbol* big = make(SYMF_LONG | SYMF_ARRAY);
  std::vector<int32_t> area(4);
  int32_t* at = area.data();
  // The product is 4,900,000,000. Cut to 32 bits it would be 605,032,704, a plausible positive
  // size, so the check has to be made on the full product.
  uint32_t huge[2] = {70000, 70000};
  EXPECT_FALSE(symbol_dims_from_counts(big, huge, 2, &at, 1));
  EXPECT_EQ(at, area.data());
  // The older loader's stride recomputation.
  symbol* r = array(SYMF_STRING | SYMF_FIXED, {3, 8});
  // Only the string length changes, from 8 to 12: the outer stride follows it and the count of 3
  // stays.
  ASSERT_TRUE(symbol_recompute_strides(r, 12));
  EXPECT_EQ(pairs(r), (std::vector<int32_t>{12, 3, 1, 12}));
  EXPECT_EQ(r->size, 12);
}

TEST_F(SymbolTest, ScalarsOnlyAskForNothing) {
  symbol* list[3] = {make(SYMF_LONG), make(SYMF_DOUBLE), make(SYMF_LONG | SYMF_EXTERN)};
  g_sizes.clear();
  EXPECT_EQ(alloc_symbols(counting_alloc, list, 3, "scalars"), 0);
  // The allocator is still called once, with size 0, because a scalar number keeps its value
  // inside the symbol.
  EXPECT_EQ(g_sizes, (std::vector<int32_t>{0}));
  EXPECT_EQ(symbol_any_data_size(list[0]), 4);
  EXPECT_EQ(symbol_any_data_size(list[1]), 8);
}

TEST_F(SymbolTest, OneBlockInItsOrder) {
  symbol* fixed = make(SYMF_STRING | SYMF_FIXED);
  fixed->size = 10;
  symbol* plain = make(SYMF_STRING | SYMF_NOT_FIXED);
  plain->size = 10;
  symbol* strs = array(SYMF_STRING | SYMF_FIXED, {3, 8});
  symbol* longs = array(SYMF_LONG, {5});
  symbol* dbls = array(SYMF_DOUBLE, {2});
  symbol* based = array(SYMF_LONG | SYMF_BASED, {4});
  symbol* based_str = make(SYMF_STRING | SYMF_BASED);
  based_str->size = 50;
  symbol* ddname = make(SYMF_LONG | SYMF_DD_NAME);
  symbol* list[] = {fixed, plain, strs, longs, dbls, based, based_str, ddname};
  g_sizes.clear();
  ASSERT_EQ(alloc_symbols(counting_alloc, list, 8, "order"), 0);
  // 10 + 10 + 24 string bytes, 4 pairs for 4 arrays' 5 dims, 5 longs, 2 doubles.
  ASSERT_EQ(g_sizes.size(), 1u);
  // This is 120 bytes without padding: doubles at 0, longs at 16, dimension pairs at 36 and
  // strings at 76. The BASED array adds its one pair but no data; the BASED string and the DD_NAME
  // long add nothing.
  EXPECT_EQ(g_sizes[0], 44 + 8 * 5 + 4 * 5 + 8 * 2);
  char* block = static_cast<char*>(dbls->value.p);
  EXPECT_EQ(static_cast<char*>(longs->value.p), block + 16);
  // The pairs of strs take bytes 36 to 52 and dims.pairs points at their end, hence the 16
  // subtracted.
  EXPECT_EQ(reinterpret_cast<char*>(strs->dims.pairs) - 16, block + 16 + 20);  // dims after longs, in list order
  // The BASED array is the last array in the list, so the end of its pairs, 36 + 40 = 76, is where
  // the string bytes begin.
  EXPECT_EQ(fixed->value.s, reinterpret_cast<char*>(based->dims.pairs));  // strings after every pair
  EXPECT_EQ(std::string(fixed->value.s, 10), std::string(10, ' '));
  EXPECT_EQ(std::string(plain->value.s, 10), std::string(10, '\0'));
  EXPECT_EQ(std::string(strs->value.s, 24), std::string(24, ' '));
  EXPECT_EQ(fixed->dims.data, fixed->value.s);
  EXPECT_EQ(fixed->data_end, fixed->value.s + 10);
  EXPECT_EQ(longs->data_end, longs->value.lp + 5);
  EXPECT_EQ(pairs(strs), (std::vector<int32_t>{8, 3, 1, 8}));  // moved into the block
  EXPECT_EQ(pairs(based), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(based->value.p, nullptr);  // BASED storage comes from elsewhere
  EXPECT_EQ(based_str->value.p, nullptr);
  EXPECT_EQ(ddname->value.p, nullptr);
}

TEST_F(SymbolTest, CommonVariablesGoToTheirModule) {
  // Static, because a lambda that serves as a plain function pointer cannot capture a local.
  static std::vector<symbol*> handed;
  handed.clear();
  static const mr_sys_hooks sys = {.common_variable = [](symbol* s) { handed.push_back(s); }};
  mr_hooks_install({.sys = &sys});
  // The test sets this flag next to the hook itself, and clears it before the hooks are removed so
  // that later tests allocate normally.
  mr_hook_given.commons = true;
  symbol* c = make(SYMF_STRING | SYMF_COMMON);
  c->size = 100;
  symbol* list[] = {c};
  g_sizes.clear();
  alloc_symbols(counting_alloc, list, 1, "common");
  mr_hook_given.commons = false;
  mr_hooks_install({});
  EXPECT_EQ(handed, std::vector<symbol*>{c});
  // The 100 bytes of the common string are not part of the request: its storage is left to the
  // hook.
  EXPECT_EQ(g_sizes, (std::vector<int32_t>{0}));
}

TEST_F(SymbolTest, PredefinedSlotsAndTheirAliases) {
  EXPECT_STREQ(predef_slot_names[0].name, "e");
  EXPECT_STREQ(predef_slot_names[127].name, "dir.last.error");
  EXPECT_STREQ(predef_slot_names[7].alias, "ttgfd100.stsz");
  // Unused numbers keep an empty name, and binding leaves their slots null, as slot 1 shows below.
  for (int n : {1, 2, 3, 5, 6}) EXPECT_STREQ(predef_slot_names[n].name, "") << n;

  symbol* step = make(SYMF_LONG | SYMF_EXTERN, "fattr.step");
  symbol* stsz = make(SYMF_LONG | SYMF_EXTERN, "ttgfd100.stsz");
  symbol* descr = make(SYMF_STRING | SYMF_EXTERN, "fattr.descr$");
  descr->size = 8;
  symbol* desc = make(SYMF_STRING | SYMF_EXTERN, "ttgfd100.desc");
  desc->size = 8;
  symbol* e = make(SYMF_LONG | SYMF_EXTERN, "e");
  symbol* list[] = {step, stsz, descr, desc, e};
  // Storage comes first and the names go into the hash next; binding then finds the symbols by
  // name and joins each alias to its main symbol.
  ASSERT_EQ(alloc_symbols(symbol_pool_alloc, list, 5, "predef"), 0);
  for (symbol* s : list) hash_insert(cpu.symbols, s);
  bind_predef_slots();
  EXPECT_EQ(p_->predef_slots[0], e);
  EXPECT_EQ(p_->predef_slots[7], step);
  EXPECT_EQ(p_->predef_slots[15], descr);
  EXPECT_EQ(p_->predef_slots[4], nullptr);  // "filename$" not there
  EXPECT_EQ(p_->predef_slots[1], nullptr);
  // A change through either name is seen through the other.
  step->value.l = 17;
  // A long is held inside its symbol, so the alias reaches it through a reference. The two strings
  // instead share one buffer, as the memcpy below shows.
  EXPECT_EQ(stsz->value.ref->l, 17);
  stsz->value.ref->l = 3;
  EXPECT_EQ(step->value.l, 3);
  std::memcpy(desc->value.s, "shared!!", 8);
  EXPECT_EQ(std::string(descr->value.s, 8), "shared!!");
}

TEST_F(SymbolTest, DomainBoundsOfSymbols) {
  symbol* l = make(SYMF_LONG | SYMF_EXTERN, "count");
  symbol* d = make(SYMF_DOUBLE | SYMF_EXTERN, "amount");
  symbol* t = make(SYMF_STRING | SYMF_EXTERN, "code");
  t->size = 5;
  symbol* day = make(SYMF_LONG | SYMF_EXTERN, "delivery.date");
  for (symbol* s : {l, d, t, day}) hash_insert(cpu.symbols, s);
  // Returning false leaves the bounds to the symbol's own kind. Only delivery.date gets a domain,
  // whose type 7 narrows a long to 0 up to 3652059, although the value is still returned as type
  // 3.
  static const mr_dict_hooks dict = {.domain_of = [](const symbol* s, const char*, minsym_domain* out) {
    if (!s || std::strcmp(s->name, "delivery.date") != 0) return false;
    out->type = 7;
    return true;
  }};
  mr_hooks h{};
  h.dict = &dict;
  vmwire::wire(h);
  struct {
    const char* name;
    // Mode 6 asks for the lowest value and mode 10 for the highest. For strings these are blanks
    // and tildes over the symbol's full length.
    int mode;
    int type;
    int32_t l;
    double d;
    std::string s;
  } cases[] = {
      {"count", 6, 3, INT32_MIN, 0, ""},
      {"count", 10, 3, INT32_MAX, 0, ""},
      {"amount", 6, 5, 0, -9.999999999999e75, ""},
      {"amount", 10, 5, 0, 9.999999999999e75, ""},
      {"delivery.date", 6, 3, 0, 0, ""},
      {"delivery.date", 10, 3, 3652059, 0, ""},
      {"code", 6, 6, 0, 0, "     "},
      {"code", 10, 6, 0, 0, "~~~~~"},
  };
  for (const auto& c : cases) {
    minsym_value v{};
    char buf[16] = {};
    // The room passed is 8 bytes, enough for the 5 of "code", so nothing is cut here.
    ASSERT_EQ(get_minsym(&v, c.name, c.mode, buf, 3 + 5), 0) << c.name;
    EXPECT_EQ(v.type, c.type) << c.name << " " << c.mode;
    if (c.type == 3) { EXPECT_EQ(v.l, c.l) << c.name << " " << c.mode; }
    if (c.type == 5) { EXPECT_EQ(v.d, c.d) << c.name << " " << c.mode; }
    if (c.type == 6) { EXPECT_EQ(std::string(v.s, size_t(v.length)), c.s) << c.name << " " << c.mode; }
  }
  minsym_value v{};
  char small[3];
  get_minsym(&v, "code", 10, small, 3);
  EXPECT_EQ(v.length, 3);  // cut to the room left
  // Set to a nonzero value first, so that the clearing done by the failing call can be seen.
  v.l = 5;
  EXPECT_EQ(get_minsym(&v, nullptr, 6, nullptr, 0), -1);  // no current form
  EXPECT_EQ(v.l, 0);
  vmwire::unwire();
}

std::vector<std::string> g_lines;

// Both switches must be on for output, and the level then decides how much: the summary at 0, the
// sizes and named symbols at 1, nameless symbols at 2. The switches and the level are globals, so
// they are saved and put back.
TEST_F(SymbolTest, TracesFollowTheDebugSwitchesAndLevel) {
  // The traces go to the run-time log (standard error here).
  auto capture = [] { ::testing::internal::CaptureStderr(); };
  auto lines = [] { g_lines = vmwire::log_records(::testing::internal::GetCapturedStderr()); };
  uint32_t saved_flags = dbg_flags;
  int saved_level = mr_opt.trace_level;
  struct {
    uint32_t flags;
    int level;
    std::vector<std::string> want;
  } cases[] = {
      {DBG_dbgobj, 2, {}},  // both switches are needed
      {DBG_dbgobj | DBG_dbgsym, 0, {"\talloc_symbols for 'traced': 2 symbols (total 20 bytes)\n"}},
      {DBG_dbgobj | DBG_dbgsym, 1,
       {"\talloc_symbols for 'traced': 2 symbols (total 20 bytes)\n", "\t\tSize long     arrays 4 bytes\n",
        "\t\tSize dimensie arrays 8 bytes\n", "symbol allocated"}},
  };
  for (const auto& c : cases) {
    dbg_flags = c.flags;
    mr_opt.trace_level = c.level;
    capture();
    symbol* named = array(SYMF_LONG, {1});
    named->name = "one";
    symbol* nameless = make(SYMF_LONG);
    symbol* list[] = {named, nameless};
    alloc_symbols(symbol_pool_alloc, list, 2, "traced");
    // Ends the capture before anything is checked; gtest allows only one capture of standard error
    // at a time.
    lines();
    std::string all;
    // Joined, so that a wanted text is found whichever record holds it.
    for (const auto& l : g_lines) all += l;
    for (const auto& w : c.want) EXPECT_NE(all.find(w), std::string::npos) << w << "\n" << all;
    if (c.want.empty()) { EXPECT_TRUE(g_lines.empty()) << all; }
    // A nameless symbol is traced only from level 2.
    EXPECT_EQ(all.find("[static/local]"), std::string::npos) << all;
  }
  dbg_flags = DBG_dbgobj | DBG_dbgsym;
  mr_opt.trace_level = 2;
  capture();
  symbol* s = NEW_SYMBOL(p_);
  lines();
  ASSERT_FALSE(g_lines.empty());
  // rfind from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(g_lines[0].rfind("\t\tnew_symbol: ", 0), 0u) << g_lines[0];
  capture();
  s->flags = SYMF_LONG;
  dump_symbol(s, "reading", "f.cpp", 7);
  lines();
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find(" [static/local] flags 'LONG' size 4 in f.cpp at line 7\n"), std::string::npos)
      << g_lines[0];
  dbg_flags = saved_flags;
  mr_opt.trace_level = saved_level;
}

}  // namespace
