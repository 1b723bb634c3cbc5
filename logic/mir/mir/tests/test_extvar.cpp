// Predefined externals: the rows, creation and values in a process, the
// copy into a child with its type check, and common variables.
#include "logic/mir/mir/mr_extvar.h"

#include <set>

#include "general/lib/al_1/al_hash.h"

#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// Each test starts with an empty symbol table in cpu.symbols. SetUp does not make the externals,
// so a test can first enter a declaration of its own and then see how the table's rows treat it.
struct ExtvarTest : ::testing::Test {
  access_harness h;
  void SetUp() override {
    cpu.symbols = proc_symbol_hash_create(31);
    extvar_install_hooks();
  }
  // mr_hook_given outlives the fixture, so the flag is cleared here to keep it from reaching the
  // next test.
  void TearDown() override { mr_hook_given.commons = false; }
  // Makes the predefined symbols of the current process and their storage.
  void make_externals() {
    // Sized for the largest result: with no row declared beforehand, init_extern_ptr hands back
    // one new symbol for each row.
    symbol* list[PREDEF_COUNT];
    uint32_t n = init_extern_ptr(list, PREDEF_COUNT);
    // The full 44 come back only when none of the names is in the table yet; a test that entered
    // its own "pid" would get 43 here. A failed ASSERT leaves just this helper, and the calling
    // test runs on without storage for its symbols.
    ASSERT_EQ(n, 44u);
    alloc_symbols(symbol_pool_alloc, list, n, "test");
  }
};

TEST_F(ExtvarTest, Rows) {
  EXPECT_EQ(predef_count(), 44);
  std::set<std::string> names;
  int to_child = 0, strings = 0;
  for (const predef_row& r : predef_table) {
    names.insert(r.name);
    // Summing the field counts the marked rows only as long as it holds nothing but 0 or 1.
    to_child += r.to_child;
    if (r.flags & SYMF_STRING) {
      strings++;
      EXPECT_GT(r.size, 0) << r.name;
    }
  }
  // The set drops repeated names, so its size equals the row count only if no name occurs twice.
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(to_child, 18);
  EXPECT_EQ(strings, 17);
  // The samples pin rows to their index as well as their contents. A row inserted in the middle of
  // predef_table moves the later ones, and the check of "user.toolbar2" at 43 then fails.
  struct Row {
    int index;
    const char* name;
    uint32_t flags;
    int size;
    int child;
  } rows[] = {{0, "background", SYMF_LONG, 0, 1},
              {4, "free$", SYMF_STRING | SYMF_BASED | SYMF_COMMON, 50, 0},
              {7, "procesinfo$", SYMF_STRING, 200, 1},
              {15, "e", SYMF_LONG, 0, 0},
              {16, "maxdouble", SYMF_DOUBLE, 0, 0},
              {28, "spool.device", SYMF_STRING, 14, 1},
              {43, "user.toolbar2", SYMF_LONG | SYMF_COMMON, 0, 0}};
  for (const Row& r : rows) {
    const predef_row& p = predef_table[r.index];
    EXPECT_STREQ(p.name, r.name);
    EXPECT_EQ(p.flags, r.flags) << r.name;
    EXPECT_EQ(p.size, r.size) << r.name;
    EXPECT_EQ(p.to_child, r.child) << r.name;
  }
}

TEST_F(ExtvarTest, CreatedOnceWithFlagsAndValues) {
  // A program's own declaration of a row is kept (and gets the row's shape).
  symbol* own = NEW_SYMBOL(proces_header);
  // Only the name is filled in. The flags checked further down must therefore have come from the
  // table's row.
  own->name = "pid";
  hash_insert(cpu.symbols, own);
  symbol* list[PREDEF_COUNT];
  uint32_t n = init_extern_ptr(list, PREDEF_COUNT);
  // 44 rows less the "pid" that was already declared: the list holds only symbols made by this
  // call, which are the ones still in need of storage.
  EXPECT_EQ(n, 43u);
  EXPECT_EQ(find_symbol("pid"), own);
  EXPECT_EQ(own->flags, SYMF_LONG | SYMF_EXTERN);
  alloc_symbols(symbol_pool_alloc, list, n, "test");
  EXPECT_EQ(init_extern_ptr(list, PREDEF_COUNT), 0u);  // a second pass makes nothing

  symbol* dev = find_symbol("spool.device");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->flags, SYMF_STRING | SYMF_EXTERN);
  EXPECT_EQ(dev->size, 14);
  EXPECT_NE(dev->value.s, nullptr);

  // The process fields must be filled before init_extern_values, which copies them into the
  // externals: pid 12 becomes "pid", ppid 3 becomes "parent".
  h.proc->pid = 12;
  h.proc->ppid = 3;
  strcpy(h.proc->zoomed_field, "tccom001.cuno");
  init_extern_values();
  struct Value {
    const char* name;
    int32_t l;
  } longs[] = {{"pid", 12}, {"parent", 3}, {"spool.fontnumber", 1}, {"spool.pr.copies", 1}, {"spool.preview", 0}};
  for (const Value& v : longs) EXPECT_EQ(get_ival_by_name(v.name), v.l) << v.name;
  EXPECT_DOUBLE_EQ(find_symbol("maxdouble")->value.d, 9.999999999999e+75);
  char buf[32];
  get_sval_by_name("zoomfield$", buf, sizeof buf);
  EXPECT_STREQ(buf, "tccom001.cuno");
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(ExtvarTest, WeekCharacter) {
  struct Case {
    char c;
    int day;
  } cases[] = {{'2', 7}, {'3', 1}, {'4', 2}, {'5', 3}, {'6', 4}, {'7', 5}, {'1', 6}, {0, 6}, {'x', 6}};
  // For '3' to '7' the day is the digit less 2, so '5' gives 3. '2' would give 0 and becomes 7
  // instead. '1', a zero byte and a letter all end at 6.
  for (const Case& c : cases) EXPECT_EQ(first_weekday_of(c.c), c.day) << c.c;
}

TEST_F(ExtvarTest, ChildInheritsMarkedRows) {
  make_externals();
  put_ival_by_name("spool.pg.length", 66);
  put_sval_by_name("spool.device", "printer7");
  put_ival_by_name("pid", 99);  // not marked
  // This copies the registers by value, so `parent` keeps pointing at the first symbol table after
  // cpu.symbols is replaced below.
  cpu_registers parent = cpu;
  cpu.symbols = proc_symbol_hash_create(31);
  make_externals();
  cpu_registers child = cpu;
  ASSERT_EQ(copy_externals_to_child(&child, &parent), 0);
  // The by-name calls look in cpu.symbols, which is still the child's table, so a value found here
  // has really been copied across.
  EXPECT_EQ(get_ival_by_name("spool.pg.length"), 66);
  char buf[32];
  get_sval_by_name("spool.device", buf, sizeof buf);
  EXPECT_STREQ(buf, "printer7");
  // 99 stayed with the parent. The child's own "pid" is still 0 because init_extern_values was not
  // run for it.
  EXPECT_EQ(get_ival_by_name("pid"), 0);
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(ExtvarTest, DifferentTypesByInherit) {
  make_externals();
  cpu_registers parent = cpu;
  // The child's program declares spool.device as a long.
  cpu.symbols = proc_symbol_hash_create(31);
  // The symbol is entered by hand and make_externals is not called for the child: init_extern_ptr
  // would give the declaration the row's string shape, and there would be no type difference left
  // to find.
  symbol* own = NEW_SYMBOL(proces_header);
  own->name = "spool.device";
  own->flags = SYMF_LONG | SYMF_EXTERN;
  hash_insert(cpu.symbols, own);
  cpu_registers child = cpu;
  EXPECT_EQ(copy_externals_to_child(&child, &parent), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Different types by inherit (spool.device)");
}

TEST_F(ExtvarTest, CommonsShareStringDataAndCheckTypes) {
  // Makes another symbol named "x" and binds it. After the first call, each bind meets the common
  // that already exists, and its type is compared with that one.
  auto common = [&](uint32_t flags, int32_t size) {
    symbol* s = h.sym(flags | SYMF_COMMON, "x");
    s->size = size;
    s->ndims = (flags & SYMF_STRING) ? 1 : 0;
    common_variable_bind(s);
    return s;
  };
  symbol* a = common(SYMF_STRING, 5);
  symbol* b = common(SYMF_STRING, 5);
  ASSERT_NE(a->value.s, nullptr);
  // The pointers are compared, not the texts: two separate blank strings would look equal but
  // would not pass on a later write.
  EXPECT_EQ(a->value.s, b->value.s);
  EXPECT_EQ(std::string(a->value.s, 5), "     ");  // a new common string is blank
  put_sval(a, "hi", -1);
  EXPECT_EQ(std::string(b->value.s, 2), "hi");
  common(SYMF_LONG, 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  // The newcomer's type stands first, and the type of the existing common follows "expected:".
  EXPECT_EQ(h.fatal_texts[0], "Common x different types:\n(LONG|COMMON expected: STRING|COMMON)\n");
}

// A process that inherits the list keeps the commons of its parent after
// the parent's pool is gone.
TEST_F(ExtvarTest, CommonsOutliveTheProcessThatMadeThem) {
  symbol* s = NEW_SYMBOL(proces_header);
  s->name = "shared.text";
  s->flags = SYMF_STRING | SYMF_COMMON;
  s->size = 8;
  s->ndims = 1;
  common_variable_bind(s);
  put_sval(s, "kept", -1);
  // From here on only the list may be used: `s` was made in the pool that the next line destroys.
  symbol* list = h.proc->commons;
  mal_heap_destroy(h.proc->pool);  // the making process ends

  auto child = std::make_unique<process_record>();
  child->pool = mal_heap_create(0, 0);
  child->commons = list;
  // The bind below has to run as the child, whose commons field holds the inherited list.
  proces_header = child.get();
  symbol* t = NEW_SYMBOL(child.get());
  t->name = "shared.text";
  t->flags = SYMF_STRING | SYMF_COMMON;
  t->size = 8;
  t->ndims = 1;
  common_variable_bind(t);
  EXPECT_EQ(std::string(t->value.s, 4), "kept");
  h.proc->pool = mal_heap_create(0, 0);  // for the harness's own clean-up
  mal_heap_destroy(child->pool);
  // `child` is freed when this function returns, so the global must point at the harness's process
  // again before that.
  proces_header = h.proc.get();
}

}  // namespace
