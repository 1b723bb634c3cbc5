// Process creation over assembled objects: identity and names, inherited
// settings, failures that must leave nothing behind, menu codes, the object
// cache seen through processes, and argument arrays.
#include "logic/mir/mir/tests/test_link_fixture.h"

#include <vector>

#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_teardown.h"

namespace vmtest {
namespace {

// Source of the object used by nearly all tests here. It declares the two externals whose values
// creation fills in, and its code calls one built-in, which gives the linker a name to look up.
const char* k_main =
    ".object names\n"
    ".var background long extern\n"
    ".var prog.name$ string 16 extern fixed\n"
    ".function main\n"
    "JSR_0P abort\n"
    "RET\n"
    ".end\n";

// Assembles the objects once for the whole suite. They share the same code and differ in name and
// in one trait: resident, profile or a damaged magic number. Tests that count the uses of an
// object take "oprtwice", since processes made from "oprmain" by other tests may still hold that
// one.
class ProcTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("oprmain", k_main);
    make("oprmenu", k_main);
    make("oprtwice", k_main);
    make("oprresid", std::string(".object resident\n") + k_main);
    make("oprprofl", std::string(".object profile\n") + k_main);
    make("oprbadmg", k_main, asm_damage{.bad_magic = true});
  }
  // A symbol is looked up in the tables of the current process, so the search runs with p made
  // current for its duration. The result is null when p has no such symbol.
  static symbol* variable_of(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    return s;
  }
};

TEST_F(ProcTest, CreatesAProcessWithItsIdentityAndNames) {
  ASSERT_EQ(initial_process->pid, 0);
  // Compared as a difference later on, because other tests in the same program may also have added
  // children to the initial process.
  int16_t children = initial_process->children;
  hash_table* caller_symbols = cpu.symbols;
  process_record* p = create_process("oprmain", 1);
  ASSERT_NE(p, nullptr) << joined(fatals) << joined(messages);
  // The second argument decides the state: 1 makes the process runnable, 0 leaves it asleep, as
  // the checks on p and q show.
  process_record* q = create_process("oprmain", 0);
  ASSERT_NE(q, nullptr);
  EXPECT_GT(p->pid, 0);
  EXPECT_EQ(q->pid, p->pid + 1);
  EXPECT_EQ(p->ppid, 0);
  EXPECT_EQ(p->pgrp, initial_process->pgrp);
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_EQ(q->state, P_SLEEP);
  EXPECT_EQ(find_process(p->pid), p);
  EXPECT_EQ(initial_process->children, children + 2);
  EXPECT_STREQ(p->object, "oprmain");
  EXPECT_STREQ(p->session, "oprmain");
  EXPECT_EQ(p->object_counter, 2u);  // the main link took number 1
  // The caller is current again with its own registers.
  EXPECT_EQ(proces_header, initial_process);
  EXPECT_EQ(cpu.symbols, caller_symbols);

  symbol* name = variable_of(p, "prog.name$");
  ASSERT_NE(name, nullptr);
  // The variable is a fixed string of 16, so the 7 characters of the name are followed by 9
  // blanks. The length comes from the symbol's size, not from a closing zero.
  EXPECT_EQ(std::string(name->value.s, size_t(name->size)), "oprmain         ");
  symbol* bg = variable_of(p, "background");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->value.l, 0);  // the initial process's children are not in the background

  // The saved registers start at the object's code with fresh stacks.
  EXPECT_EQ(p->regs.ip, p->code_base);
  // Top equal to base means an empty stack.
  EXPECT_EQ(p->regs.sym_top, p->regs.sym_base);
  EXPECT_EQ(p->regs.adr_base[0].call_target, p->code_base);
  EXPECT_EQ(p->regs.str_top, p->regs.str_base);
  EXPECT_EQ(p->regs.flags, 0u);
  EXPECT_STREQ(p->regs.sym_base[5].inline_sym.name, "");
}

TEST_F(ProcTest, ChildOfTheSameGroupRunsInTheBackground) {
  process_record* p = create_process("oprmain", 1);
  ASSERT_NE(p, nullptr);
  process_record* c = nullptr;
  // Creation takes the current process as the parent, so p has to be current during the call.
  as(p, [&] { c = create_process("oprmain", 1); });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ppid, p->pid);
  EXPECT_EQ(p->children, 1);
  // Sharing the group is not enough by itself: children of the initial process share its group too
  // and get 0. Here the parent is an ordinary process, and the value is 1.
  EXPECT_EQ(variable_of(c, "background")->value.l, 1);
}

TEST_F(ProcTest, SettingsAndTransactionsAreInherited) {
  process_record* p = create_process("oprmain", 1);
  ASSERT_NE(p, nullptr);
  // Set on the parent's record directly, with values that differ from the start-up settings, so
  // that a match in the child can only come from inheritance.
  p->company = 812;
  std::strcpy(p->domain, "tcmcs");
  std::strcpy(p->time_zone, "Europe/Amsterdam");
  // Static, because a lambda that is to become a plain function pointer cannot capture locals. It
  // is cleared for the case that the test runs more than once in one program.
  static std::vector<std::string> domains;
  domains.clear();
  static const mr_dict_hooks dict = {.load_domain_set = [](const char* d) { domains.push_back(d); }};
  // The database takes the transaction over through its own hook, once the
  // child is set up and current.
  struct created_call {
    process_record *p, *parent, *current;
    bool shared;
  };
  static std::vector<created_call> created;
  created.clear();
  static const mr_db_hooks db = {.process_created = [](process_record* c, process_record* parent, bool shared) {
    // Besides its arguments, the hook notes which process is current at that moment. The check
    // below needs this to prove that the child is already current when the database is told.
    created.push_back({c, parent, proces_header, shared});
  }};
  mr_hooks h{};
  h.dict = &dict;
  h.db = &db;
  wire(h);
  process_record* c = nullptr;
  as(p, [&] { c = create_process("oprmain", 1); });
  // Rewired before the first assertion, since a failing ASSERT leaves the test at once and would
  // skip it.
  wire();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(domains, std::vector<std::string>{"tcmcs"});  // the child's set is loaded for it
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].p, c);
  EXPECT_EQ(created[0].parent, p);
  EXPECT_EQ(created[0].current, c);
  EXPECT_FALSE(created[0].shared);
  EXPECT_EQ(c->company, 812);
  EXPECT_STREQ(c->domain, "tcmcs");
  EXPECT_STREQ(c->time_zone, "Europe/Amsterdam");
}

// The display link's part of a creation goes through its hooks: the block
// before the process is announced, the windows it takes over after.
TEST_F(ProcTest, TheDisplayBlockComesBeforeTheAnnouncementAndTheWindowsAfter) {
  static std::vector<std::string> calls;
  calls.clear();
  static const mr_ds_hooks ds = {
      .announce_process = [](process_record*, const char*, int phase) { calls.push_back("announce " + std::to_string(phase)); },
      .process_begun = [](process_record*, process_record* parent) { calls.push_back(parent == initial_process ? "begun" : "?"); },
      .take_windows = [](process_record*, process_record* parent, uint32_t) {
        // The "?" would show up in the compared list if the hook were given a wrong parent.
        calls.push_back(parent == initial_process ? "windows" : "?");
      }};
  mr_hooks h{};
  h.ds = &ds;
  wire(h);
  process_record* p = create_process("oprmain", 1);
  wire();
  ASSERT_NE(p, nullptr);
  // The whole list is compared, so both the order and the number of calls count: the windows are
  // taken over between the two phases of the announcement.
  EXPECT_EQ(calls, (std::vector<std::string>{"begun", "announce 1", "windows", "announce 2"}));
}

TEST_F(ProcTest, TimesliceComesFromTheSettings) {
  // These settings are shared by all tests in the program, so they are saved here and put back at
  // the end.
  int saved = mr_res.timeslice, bonus = mr_res.bonus_enable, slice = mr_res.bonus_time_slice;
  struct {
    int timeslice, bonus_enable;
    // A time slice of 0 stands for the default of 1024, and other values are taken as they are.
    // The bonus slice is set in each round but reaches the process only when the bonus is enabled;
    // otherwise it is 0.
    int32_t want_slice, want_bonus;
  } cases[] = {{0, 0, 1024, 0}, {1024, 0, 1024, 0}, {77, 0, 77, 0}, {500, 1, 500, 1073741824}};
  for (const auto& c : cases) {
    mr_res.timeslice = c.timeslice;
    mr_res.bonus_enable = c.bonus_enable;
    mr_res.bonus_time_slice = 1073741824;
    process_record* p = create_process("oprmain", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->timeslice, c.want_slice) << c.timeslice;
    EXPECT_EQ(p->bonus_slice, c.want_bonus) << c.timeslice;
  }
  mr_res.timeslice = saved;
  mr_res.bonus_enable = bonus;
  mr_res.bonus_time_slice = slice;
}

TEST_F(ProcTest, MissingObjectLeavesNoRecordPoolOrChild) {
  int16_t children = initial_process->children;
  EXPECT_EQ(create_process("onosuch", 1), nullptr);
  EXPECT_TRUE(has(messages, "3:Can't read session or object (onosuch)")) << joined(messages);
  EXPECT_EQ(initial_process->children, children);
  EXPECT_EQ(proces_header, initial_process);
  process_record* next = create_process("oprmain", 1);
  ASSERT_NE(next, nullptr);
  // The failed creation used up a pid, the one just before next's. Looking it up must find
  // nothing, or a record of the failure would still be in the hash.
  EXPECT_EQ(find_process(next->pid - 1), nullptr);
}

// The pid hash grows with the processes: every one is found by its pid
// while hundreds are alive, and one that has gone is not.
TEST_F(ProcTest, HundredsOfProcessesAreFoundByTheirPids) {
  std::vector<process_record*> all;
  for (int i = 0; i < 700; i++) {
    process_record* p = create_process("oprmain", 1);
    ASSERT_NE(p, nullptr) << i;
    all.push_back(p);
  }
  for (process_record* p : all) ASSERT_EQ(find_process(p->pid), p);
  std::vector<int32_t> gone;
  // Takes out every third process, 234 of the 700, so that the lookups afterwards run over chains
  // with gaps.
  for (size_t i = 0; i < all.size(); i += 3) {
    // The pid is kept aside before the unlink, as the record must not be read after it.
    gone.push_back(all[i]->pid);
    process_unlink(all[i]);
    all[i] = nullptr;
  }
  for (int32_t pid : gone) EXPECT_EQ(find_process(pid), nullptr) << pid;
  for (process_record* p : all) {
    if (p) {
      ASSERT_EQ(find_process(p->pid), p);
    }
  }
  // Removes the remaining 466, so that later tests do not run among them.
  for (process_record* p : all)
    if (p) process_unlink(p);
}

// A file of another format goes to the release-60 loader; when that fails
// too, the pool made for the process is gone.
int32_t g_r60_pid = -1;
uint32_t g_r60_pool;
// Stands in for the older loader. The process being created is current while it runs, so it can
// note that process's pid and pool for the checks afterwards, and then reports failure.
int failing_r60(const char*, uint32_t*) {
  g_r60_pid = proces_header->pid;
  g_r60_pool = proces_header->pool;
  return -1;
}

TEST_F(ProcTest, OtherFormatGoesToTheOlderLoaderAndFailsCleanly) {
  static const mr_svc_hooks svc = {.load_r60 = failing_r60};
  mr_hooks h{};
  h.svc = &svc;
  wire(h);
  int16_t children = initial_process->children;
  EXPECT_EQ(create_process("oprbadmg", 1), nullptr);
  // The pid starts at -1, so a positive value proves that the loader was called with a new process
  // current.
  ASSERT_GT(g_r60_pid, 0);
  EXPECT_EQ(find_process(g_r60_pid), nullptr);
  EXPECT_EQ(mal_heap_used(g_r60_pool), -1);  // destroyed
  EXPECT_EQ(initial_process->children, children);
  EXPECT_EQ(object_find("oprbadmg"), nullptr);
}

TEST_F(ProcTest, UnknownBuiltinFailsCreationAndReleasesTheObject) {
  // A lookup that knows no built-in at all. The object's call of abort then cannot be resolved,
  // and the creation fails after the object has been read.
  vmwire::seams.builtin_lookup = [](const char*) -> builtin_fn { return nullptr; };
  vmwire::install();
  EXPECT_EQ(create_process("oprtwice", 1), nullptr);
  EXPECT_TRUE(has(fatals, "(abort) undefined function")) << joined(fatals);
  EXPECT_EQ(object_find("oprtwice"), nullptr);  // its only use was given back
}

TEST_F(ProcTest, SameObjectIsReadOnceAndSharedByItsProcesses) {
  // This switch makes the loader trace where it gets an object from. The reads are counted in that
  // text.
  dbg_flags = DBG_dbgsrdduse;
  ::testing::internal::CaptureStderr();  // the trace goes to the run-time log
  process_record* a = create_process("oprtwice", 1);
  process_record* b = create_process("oprtwice", 1);
  std::string log = ::testing::internal::GetCapturedStderr();
  dbg_flags = 0;
  ASSERT_TRUE(a && b);
  int reads = 0;
  // Counts the occurrences by searching again from one position past the last hit. Two processes
  // of one object must show a single read.
  for (size_t at = log.find("load from disk"); at != std::string::npos; at = log.find("load from disk", at + 1)) reads++;
  EXPECT_EQ(reads, 1) << log;
  object_record* r = object_find("oprtwice");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->use_count, 2);
  EXPECT_EQ(a->code_base, b->code_base);
  EXPECT_NE(a->regs.variables, b->regs.variables);  // each process has its own table
  // Follows the use count down: 2 to 1 with the first release, still 1 when the same process
  // releases again, and 0 with b, at which point the object leaves the cache.
  process_release_objects(a);
  EXPECT_EQ(r->use_count, 1);
  process_release_objects(a);  // a second release of the same process gives nothing back
  EXPECT_EQ(r->use_count, 1);
  process_release_objects(b);
  EXPECT_EQ(object_find("oprtwice"), nullptr);
}

std::vector<std::string> g_store_asked;
// A store that never has a copy. Returning false sends the loader on to the disk, and the path is
// noted to show that the store was asked.
bool store_without_copies(const char*, const char* path, const struct stat&, uint32_t, std::vector<uint8_t>*) {
  g_store_asked.push_back(path);
  return false;
}
// Writes to the same list as the lookup, with a prefix, so that one comparison proves the order of
// the two calls.
void store_offered(const char*, const char* path, const struct stat&, uint32_t, const uint8_t*, size_t) {
  g_store_asked.push_back(std::string("offered ") + path);
}

TEST_F(ProcTest, SharedStoreIsAskedBeforeTheDiskAndOfferedWhatWasRead) {
  vmwire::seams.shared_find = store_without_copies;
  vmwire::seams.shared_offer = store_offered;
  vmwire::install();
  process_record* p = create_process("oprtwice", 1);
  // The seams are emptied again before the assertions, so that a failure here does not leave them
  // in place for later tests.
  vmwire::seams.shared_find = nullptr;
  vmwire::seams.shared_offer = nullptr;
  vmwire::install();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_store_asked, (std::vector<std::string>{object_path("oprtwice"), "offered " + object_path("oprtwice")}));
  process_release_objects(p);
}

TEST_F(ProcTest, ResidentObjectStaysCachedAfterItsLastProcess) {
  process_record* p = create_process("oprresid", 1);
  ASSERT_NE(p, nullptr);
  process_release_objects(p);
  object_record* r = object_find("oprresid");
  ASSERT_NE(r, nullptr);
  // Unlike "oprtwice", this object stays in the cache with a use count of 0, because its source
  // marks it resident.
  EXPECT_EQ(r->use_count, 0);
  EXPECT_NE(object_cache_listing().find("oprresid"), std::string::npos);
}

TEST_F(ProcTest, HistorySettingRecordsTheStartTime) {
  al_settings.history = 1;
  // Taken before the creation, as the reference for the recorded time. Here months run from 1 to
  // 12, not from 0 as in the C library.
  struct tm before = al_getdate();
  process_record* p = create_process("oprmain", 1);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->start_time, nullptr);
  EXPECT_EQ(p->start_time[4], before.tm_mon);  // month 1 to 12
  EXPECT_GE(p->start_time[4], 1);
  EXPECT_EQ(p->start_time[5], before.tm_year);
  al_settings.history = 0;
  // With the setting off, no start time is allocated and the pointer stays null.
  EXPECT_EQ(create_process("oprmain", 1)->start_time, nullptr);  // off by default
}

TEST_F(ProcTest, ProfilingObjectSetsTheProfileFlag) {
  process_record* p = create_process("oprprofl", 1);
  ASSERT_NE(p, nullptr);
  // Compared as the whole word: the profile bit is the only flag a new process starts with.
  EXPECT_EQ(p->regs.flags, uint32_t(CPUF_PROFILE));
}

TEST_F(ProcTest, MenuCodeRunsTheMenuShellUnderItsOwnSessionCode) {
  char* saved = mr_res.s3gl_menu_shell;
  // The setting is only pointed at the literal for this one call, so nothing may write to it or
  // free it. The old pointer is put back before any assertion can leave the test.
  mr_res.s3gl_menu_shell = const_cast<char*>("oprmenu");
  // The code has 19 characters and no object was assembled under that name. The process therefore
  // runs the menu shell as its object and keeps the first 16 characters as its session.
  process_record* p = create_process("mtstmenu01234567890", 1);
  mr_res.s3gl_menu_shell = saved;
  ASSERT_NE(p, nullptr) << joined(messages);
  EXPECT_STREQ(p->object, "oprmenu");
  EXPECT_STREQ(p->session, "mtstmenu01234567");  // cut to 16
  EXPECT_NE(object_find("oprmenu"), nullptr);
  EXPECT_STREQ(menu_shell_object(), "ottstpmenu");
}

TEST_F(ProcTest, ArgumentArrays) {
  process_record* p = create_process("oprmain", 1);
  ASSERT_NE(p, nullptr);
  // The null pointer ends the list, the empty string does not: it becomes entry 2 with an empty
  // text.
  const char* list[] = {"first", "", "third", nullptr};
  set_process_argv(p, list);
  ASSERT_NE(p->argv, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(argv_entry_number(p->argv[i]), i + 1);
    EXPECT_STREQ(argv_entry_text(p->argv[i]), list[i]);
  }
  EXPECT_EQ(p->argv[3], nullptr);
  char** before = p->argv;
  const char* none[] = {nullptr};
  set_process_argv(p, none);
  // The same pointer as before shows that the old array was neither freed nor replaced.
  EXPECT_EQ(p->argv, before);  // an empty list leaves it

  // Built-in arguments: a string array of 3 strings of 4 and a number.
  char data[12];
  // Three elements of 4 bytes without separators: "ab" filled up with zeros, "cdef" using its full
  // width, and "gh" with two blanks. The length is given because the zeros would end a string copy
  // early.
  std::memcpy(data, "ab\0\0cdefgh  ", 12);
  int32_t pairs[4] = {4, 3, 1, 4};
  symbol arr{}, num{}, dbl{};
  arr.flags = SYMF_STRING | SYMF_ARRAY | SYMF_FIXED;
  arr.value.s = data;
  // Points just past the four numbers, not at the first, so they lie before the pointer.
  arr.dims.pairs = pairs + 4;
  arr.ndims = 2;
  arr.size = 4;
  num.flags = SYMF_LONG;
  num.value.l = -42;
  dbl.flags = SYMF_DOUBLE;
  dbl.value.d = 2.5;
  symbol_stack_entry stack[4] = {};
  stack[0].sym = &dbl;  // argument 1 is not copied
  stack[1].sym = &arr;
  stack[2].sym = &num;
  stack[3].sym = &dbl;
  // The stack below is a local array, so the complete register set is saved and put back right
  // after the copy. Otherwise cpu would keep pointing into this function's frame.
  cpu_registers saved = cpu;
  cpu.sym_top = stack;
  // Takes arguments 2 to 4, which are stack[1] to stack[3], and replaces the list set before.
  copy_args_to_process(p, 2, 4);
  cpu = saved;
  // The array counts as one entry per element, so three arguments become five entries. A zero ends
  // an element's text, while trailing blanks are kept. Numbers are turned into text.
  const char* want[] = {"ab", "cdef", "gh  ", "-42", "2.5"};
  for (int i = 0; i < 5; i++) {
    ASSERT_NE(p->argv[i], nullptr) << i;
    EXPECT_EQ(argv_entry_number(p->argv[i]), i + 1);
    EXPECT_STREQ(argv_entry_text(p->argv[i]), want[i]);
  }
  EXPECT_EQ(p->argv[5], nullptr);
}

}  // namespace
}  // namespace vmtest
