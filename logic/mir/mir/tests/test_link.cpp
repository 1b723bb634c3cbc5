// Object links over assembled objects: library objects linked on demand,
// external variables shared with the main object and checked for their
// shape, cross-object calls, permissions, function entry and release.
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace vmtest {
namespace {

// Assembles a handful of small objects once for the suite, then checks how links between them are
// made, shared, refused and given back. Each test runs inside a fresh process of olkmain that
// SetUp makes current. Libraries come in either through object_get or through link_dll_function on
// one of olkmain's function symbols. Results are read from the machine state in cpu, the links'
// variable and function tables, and the captured fatals and messages. The process must be left
// before it is released, so TearDown switches to initial_process first.
class LinkTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    // Tests reach variables by index, so the declaration order counts: counter is variable 0. The
    // library table has one name, which makes lib=olklib1 library index 1, while lib=0 leaves the
    // library open and forces a search by name.
    make("olkmain",
         ".object names\n"
         ".library olklib1\n"
         ".var counter long extern\n"
         ".var title string 20 extern fixed\n"
         ".var ratio double extern\n"
         ".extern_function bump lib=olklib1\n"
         ".extern_function twice lib=0\n"
         ".extern_function nosuch lib=0\n"
         ".function main\n"
         "JSR_0P abort\n"
         "RET\n"
         ".end\n");
    // Declaration order fixes the indexes used below: counter 0, own 1, n 2, label 3, shared 4. No
    // function lists own, whereas n, label and shared belong to bump as parameter, local and
    // external, so they can be watched changing when bump is entered.
    make("olklib1",
         ".object names\n"
         ".var counter long extern\n"
         ".var own long extern\n"
         ".var n long\n"
         ".var label string 6 fixed\n"
         ".var shared long extern\n"
         ".function start\n"
         "RET\n"
         ".end\n"
         ".function bump long\n"
         ".params n\n"
         ".locals label\n"
         ".externs counter shared\n"
         "X_INCR counter\n"
         "RET\n"
         ".end\n"
         ".function twice long\n"
         "RET\n"
         ".end\n");
    // Same external names with another shape.
    make("olklib2",
         ".var title string 30 extern fixed\n"
         ".function start\nRET\n.end\n");
    make("olklib3",
         ".var counter double extern\n"
         ".function start\nRET\n.end\n");
    // The element size stays 20, but the array makes the flags differ from olkmain's title. The
    // refusal is therefore about types, not about subscripts as with olklib2.
    make("olklib4",
         ".var title string 20 array 2 extern fixed\n"
         ".function start\nRET\n.end\n");
    // Each ddname external is listed by a different function. Entering helper touches cust alone
    // and entering broken touches gone alone, so one lookup can succeed and the other fail within
    // the same object.
    make("olklib6",
         ".var cust long extern ddname\n"
         ".var gone long extern ddname\n"
         ".function start\nRET\n.end\n"
         ".function helper\n"
         ".externs cust\n"
         "RET\n.end\n"
         ".function broken\n"
         ".externs gone\n"
         "RET\n.end\n");
    // Repeats olkmain's title and ratio with identical shapes. It must link without a word, which
    // shows that the refusals above come from the differences and not from sharing as such.
    make("olklib5",
         ".var title string 20 extern fixed\n"
         ".var ratio double extern\n"
         ".function start\nRET\n.end\n");
  }
  // The base set-up has to run first: it empties the captured texts and wires the hooks, so a
  // failing create_process can explain itself in the assertion. The assertion also returns before
  // a null process could be made current.
  void SetUp() override {
    VmTest::SetUp();
    p_ = create_process("olkmain", 1);
    ASSERT_NE(p_, nullptr) << joined(fatals) << joined(messages);
    switch_to_process(p_);
  }
  // The process is released while another one is current and while the hooks are still wired; the
  // base class unwires them last.
  void TearDown() override {
    switch_to_process(initial_process);
    process_release_objects(p_);
    VmTest::TearDown();
  }
  // Relies on the main object staying first in the process's object list.
  // ReleaseGivesBackEveryLinkedObject calls this after olklib1 has been linked, so a later link
  // must not be put in front.
  static object_link* main_link() { return cpu.objects->first->link; }
  // Returns a pointer into the link's own table, not a copy, so what link_dll_function stores in
  // the symbol is seen by the test. Null means that no function symbol has that name.
  static function_symbol* fsym(object_link* l, const char* name) {
    for (uint32_t i = 0; i < l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS]; i++)
      if (!std::strcmp(l->functions[i].name, name)) return &l->functions[i];
    return nullptr;
  }
  process_record* p_ = nullptr;
};

TEST_F(LinkTest, LibraryExternalIsTheMainObjectsVariable) {
  object_link* m = main_link();
  object_link* l = object_get("olklib1", false);
  ASSERT_NE(l, nullptr) << joined(fatals) << joined(messages);
  EXPECT_NE(l, m);
  auto* mine = static_cast<symbol*>(m->variables[0]);
  auto* theirs = static_cast<symbol*>(l->variables[0]);
  EXPECT_EQ(mine, theirs);
  // One storage seen from three sides: 41 is written through the main object, raised through the
  // library, and read as 42 through the process's symbol hash.
  mine->value.l = 41;
  theirs->value.l++;
  EXPECT_EQ(static_cast<symbol*>(find_symbol("counter"))->value.l, 42);
  // A library's own external joins the process's symbol hash.
  symbol* own = find_symbol("own");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(l->variables[1], own);
  // Non-external records wait for their function's entry.
  EXPECT_TRUE(link_entry_is_record(l, l->variables[2]));
  EXPECT_EQ(l->seq, 2u);
  EXPECT_EQ(l->use_count, 1);
  EXPECT_EQ(cpu.link, m);  // linking does not switch the running object
}

// Two counts are kept apart. Two gets raise the link's count to 2, while the object record stays
// at 1 because both gets share one link.
TEST_F(LinkTest, SecondGetReturnsTheSameLink) {
  object_link* a = object_get("olklib1", false);
  ASSERT_NE(a, nullptr);
  object_record* r = a->object;
  object_link* b = object_get("olklib1", false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->use_count, 2);
  EXPECT_EQ(r->use_count, 1);  // one link, one use of the object
  EXPECT_EQ(process_find_linked_object("olklib1"), a);
  EXPECT_EQ(process_find_linked_object("olkmissing"), nullptr);
}

TEST_F(LinkTest, IncompatibleExternalsAreRefusedWithTheirReasons) {
  struct {
    const char* lib;
    std::vector<std::string> want;
  } cases[] = {
      {"olklib2",
       {"3:Load DLL: Incompatible array subscripts in link external 'title'",
        "3:Load DLL: Subscripts 1, source 20, external 30",
        "Dynamic Link failure external symbol 'title' in DLL object 'olklib2'"}},
      {"olklib3",
       {"3:Load DLL: Incompatible types in link external 'counter'", "3:Flags DOUBLE|EXTERN expected LONG|EXTERN\n",
        "Dynamic Link failure external symbol 'counter' in DLL object 'olklib3'"}},
      {"olklib4",
       {"3:Load DLL: Incompatible types in link external 'title'",
        "Dynamic Link failure external symbol 'title' in DLL object 'olklib4'"}},
  };
  for (const auto& c : cases) {
    // Both lists are emptied for each case, so a text left by the previous library cannot satisfy
    // the search. The wanted texts are looked for in both lists together, since a refusal speaks
    // through messages as well as the fatal error.
    messages.clear();
    fatals.clear();
    object_get(c.lib, false);
    std::vector<std::string> all = messages;
    all.insert(all.end(), fatals.begin(), fatals.end());
    for (const auto& w : c.want) EXPECT_TRUE(has(all, w)) << c.lib << ": " << w << "\n" << joined(all);
    EXPECT_NE(cpu.flags & CPUF_FATAL_PENDING, 0u);
    // cap_fatal sets this flag for a process that is past P_INIT. Clearing it makes the next
    // round's check depend on that round's own fatal error.
    cpu.flags &= ~uint32_t(CPUF_FATAL_PENDING);
  }
  messages.clear();
  fatals.clear();
  ASSERT_NE(object_get("olklib5", false), nullptr);
  EXPECT_TRUE(messages.empty() && fatals.empty()) << joined(messages) << joined(fatals);
}

TEST_F(LinkTest, ExternFunctionCallSwitchesToTheLibrary) {
  object_link* m = main_link();
  function_symbol* f = fsym(m, "bump");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, nullptr);
  EXPECT_EQ(f->library, 1);
  // Resolves the symbol and switches the machine to the library, but runs no code. The symbol
  // receives the link and code address, and the cpu tables and the process's code base must then
  // all belong to the library.
  ASSERT_EQ(link_dll_function(f), 0) << joined(fatals);
  object_link* l = process_find_linked_object("olklib1");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(f->link, l);
  EXPECT_EQ(f->code, fsym(l, "bump")->code);
  EXPECT_EQ(cpu.link, l);
  EXPECT_EQ(cpu.variables, l->variables);
  EXPECT_EQ(cpu.functions, l->functions);
  EXPECT_EQ(cpu.externals, l->externals);
  EXPECT_EQ(p_->code_base, l->code_base);
  // Back in the main object, the resolved symbol goes straight to its target.
  cpu.link = m;
  ASSERT_EQ(link_dll_function(f), 0);
  EXPECT_EQ(cpu.link, l);
  EXPECT_EQ(l->use_count, 1);
}

// With library index 0 the names in the library table are tried. twice is found in olklib1, while
// nosuch yields -1 and a fatal text and must leave cpu.link on the main object.
TEST_F(LinkTest, SearchWithoutLibraryIndexWalksTheLibraryNames) {
  object_link* m = main_link();
  function_symbol* f = fsym(m, "twice");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->library, 0);
  ASSERT_EQ(link_dll_function(f), 0) << joined(fatals);
  EXPECT_EQ(f->link, process_find_linked_object("olklib1"));
  cpu.link = m;
  function_symbol* g = fsym(m, "nosuch");
  EXPECT_EQ(link_dll_function(g), -1);
  EXPECT_TRUE(has(fatals, "Dynamic Link failure function 'nosuch'"));
  EXPECT_EQ(cpu.link, m);
}

TEST_F(LinkTest, FunctionSymbolsAreMadeOnceOnEntry) {
  object_link* l = object_get("olklib1", false);
  ASSERT_NE(l, nullptr);
  function_symbol* f = fsym(l, "bump");
  ASSERT_NE(f, nullptr);
  load_function_symbols(l, f->index);
  auto* n = static_cast<symbol*>(l->variables[2]);
  auto* label = static_cast<symbol*>(l->variables[3]);
  ASSERT_FALSE(link_entry_is_record(l, n));
  ASSERT_FALSE(link_entry_is_record(l, label));
  EXPECT_STREQ(n->name, "n");  // the object keeps names
  EXPECT_EQ(n->flags, uint32_t(SYMF_LONG));
  ASSERT_NE(label->value.s, nullptr);
  EXPECT_EQ(std::string(label->value.s, 6), "      ");
  // An external of the function joins the process hash once.
  symbol* shared = find_symbol("shared");
  EXPECT_EQ(l->variables[4], shared);
  // The 9 marks the symbol made by the first entry. A second load that built new symbols or reset
  // values would lose it.
  n->value.l = 9;
  load_function_symbols(l, f->index);
  EXPECT_EQ(l->variables[2], n);
  EXPECT_EQ(n->value.l, 9);
}

symbol g_cust_record{};
// Knows cust and answers null for other names, which is what turns gone into an undefined symbol.
symbol* table_record(process_record*, const char* name) {
  return std::strcmp(name, "cust") == 0 ? &g_cust_record : nullptr;
}

TEST_F(LinkTest, NamesFromTheFunctionTableAndTableFieldExternals) {
  // Static because the hook table keeps its address until TearDown unwires, after the test body
  // has returned.
  static const mr_dict_hooks dict = {.table_record = table_record};
  mr_hooks h{};
  h.dict = &dict;
  wire(h);
  // Linking succeeds although gone cannot be resolved: ddname externals are looked up when their
  // function is entered. After the failed entry the slot still holds its record.
  object_link* l = object_get("olklib6", false);
  ASSERT_NE(l, nullptr) << joined(fatals);
  // The object keeps no names: function symbols take theirs from the table.
  function_symbol* helper = fsym(l, "helper");
  function_symbol* broken = fsym(l, "broken");
  ASSERT_TRUE(helper && broken);
  load_function_symbols(l, helper->index);
  EXPECT_EQ(l->variables[0], &g_cust_record);
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
  load_function_symbols(l, broken->index);
  EXPECT_TRUE(has(fatals, "Undefined symbol dd_name 'gone'\n")) << joined(fatals);
  EXPECT_TRUE(link_entry_is_record(l, l->variables[1]));
}

TEST_F(LinkTest, PermissionsAndMissingLibraries) {
  static const mr_dict_hooks dict = {.lib_permission = [](const char* name) { return std::strcmp(name, "olklib1") != 0; }};
  mr_hooks h{};
  h.dict = &dict;
  wire(h);
  EXPECT_EQ(object_get("olklib1", false), nullptr);
  EXPECT_TRUE(has(messages, "3:no permission for 'olklib1'"));
  messages.clear();
  // The second argument silences the message but not the refusal; the result is null either way.
  EXPECT_EQ(object_get("olklib1", true), nullptr);
  EXPECT_TRUE(messages.empty());
  // Wiring again without a dictionary removes the permission hook, so the failures that follow
  // come from the object not existing.
  wire();
  EXPECT_EQ(object_get("olknone", true), nullptr);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(object_get("olknone", false), nullptr);
  EXPECT_TRUE(has(messages, "3:Can't read session or object (olknone)"));
}

TEST_F(LinkTest, ReleaseGivesBackEveryLinkedObject) {
  object_link* l = object_get("olklib1", false);
  ASSERT_NE(l, nullptr);
  object_record* lib = l->object;
  object_record* mainobj = main_link()->object;
  int lib_uses = lib->use_count, main_uses = mainobj->use_count;
  // A second process on the same main object raises that object's count by one and its release
  // takes it back. The library's count must not move, since q never links olklib1.
  process_record* q = create_process("olkmain", 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(mainobj->use_count, main_uses + 1);
  process_release_objects(q);
  EXPECT_EQ(mainobj->use_count, main_uses);
  EXPECT_EQ(lib->use_count, lib_uses);
}

}  // namespace
}  // namespace vmtest
