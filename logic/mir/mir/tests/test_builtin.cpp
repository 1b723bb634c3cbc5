// The built-in table: its rows against the list of names, the name hash,
// the reverse look-up and the placeholders of built-ins not yet present.
#include "logic/mir/mir/tests/test_access_harness.h"

#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/al_hash.h"

namespace {

// builtin_table ends at the row with a null name, and builtin_libraries runs parallel to it, so
// both share one index. A row added, removed or moved changes the totals here and the positions in
// rows_at.
TEST(BuiltinTable, SizeNamesAndLibraries) {
  int rows = 0;
  std::set<std::string> names;
  // Indexed by the values in builtin_libraries, so these must stay within 0 to 4.
  int per_lib[5] = {};
  for (const builtin_entry* e = builtin_table; e->name; e++, rows++) {
    names.insert(e->name);
    per_lib[builtin_libraries[rows]]++;
    EXPECT_EQ(std::string(e->name).find_first_of(" \t"), std::string::npos) << e->name;
    EXPECT_NE(e->fn, nullptr);
  }
  EXPECT_EQ(rows, 834);
  // One less than the rows: a single name occurs twice, and the loop over neighbours below shows
  // that its two rows are adjacent.
  EXPECT_EQ(names.size(), 833u);
  EXPECT_EQ(builtin_table[834].name, nullptr);
  // The counts add up to the table: 62, 438, 527, 764 and 834 are the running sums, and the first
  // four are the rows in rows_at where a new group starts.
  EXPECT_EQ(per_lib[BUILTIN_VM], 62);
  EXPECT_EQ(per_lib[BUILTIN_LIB], 376);
  EXPECT_EQ(per_lib[BUILTIN_DB], 89);
  EXPECT_EQ(per_lib[BUILTIN_UI], 237);
  EXPECT_EQ(per_lib[BUILTIN_XML], 70);
  // The one repeated name stands twice in a row with one function.
  int dup = -1;
  for (int i = 1; i < 834; i++)
    if (std::string(builtin_table[i].name) == builtin_table[i - 1].name) {
      // dup is still -1 at the first pair, so a second pair of equal neighbours would fail here.
      EXPECT_EQ(dup, -1);
      dup = i;
    }
  // Stops the test when no pair was found, because dup and dup - 1 index the table next.
  ASSERT_GT(dup, 0);
  EXPECT_STREQ(builtin_table[dup].name, "dir.init.object");
  EXPECT_EQ(builtin_table[dup].fn, builtin_table[dup - 1].fn);
  // Rows at the edges of the groups.
  struct Row {
    int index;
    const char* name;
  } rows_at[] = {{0, "get.indexed.var"},  {61, "zoom.to$"},      {62, "art.begin.transaction"},
                 {437, "xma.process_next_event"}, {438, "db.bind"}, {526, "set.transaction.readonly"},
                 {527, "aux.close"},        {763, "yrl.field"},    {764, "xml.addnode"},
                 {833, "xmlwritetostring"}};
  for (const Row& r : rows_at) EXPECT_STREQ(builtin_table[r.index].name, r.name) << r.index;
  // Names that the call convention of strings, numbers and UI rely on.
  for (const char* n : {"#input", "#output", "chr$", "len.in.bytes", "string.scan", "array.to.string", "tlx.mesg$",
                        "xmlwriteprettytostring", "mb.cast.to.str$", "obj_in_core"})
    EXPECT_NE(builtin_find(n), nullptr) << n;
}

TEST(BuiltinTable, HashFindsEveryNameByteForByte) {
  builtin_hash_init();
  ASSERT_TRUE(builtin_hash_ready);
  for (builtin_entry* e = builtin_table; e->name; e++) {
    // The repeated name may come back as its other row, so the names are compared and not the row
    // addresses.
    builtin_entry* f = builtin_find(e->name);
    ASSERT_NE(f, nullptr) << e->name;
    EXPECT_STREQ(f->name, e->name);
  }
  // Case, a trailing blank and the empty string all count: a lookup that folded or trimmed would
  // find "POS" or "pos " through "pos".
  for (const char* n : {"POS", "Pos", "pos ", "", "shiftl", "no.such.builtin"}) EXPECT_EQ(builtin_find(n), nullptr) << n;
  EXPECT_EQ(builtin_find(nullptr), nullptr);
}

// The compiler's layout of the name hash finds what the table that entering
// the rows one by one builds finds: every name (the repeated one at the same
// row) and none of the names beside them.
TEST(BuiltinTable, HashLayoutFindsWhatInsertionFinds) {
  builtin_hash_init();
  struct row {
    const char* name;
    int index;
    row* link;
  };
  // Sized once and never grown, since the hash table is handed pointers to these rows and a
  // reallocation would leave them dangling.
  std::vector<row> rows(BUILTIN_COUNT);
  // Never inserted; it only supplies the addresses of the link and key fields to hash_create.
  row tmpl{};
  hash_table* built = hash_create(&tmpl, &tmpl.link, &tmpl.name, BUILTIN_HASH_BUCKETS, HASH_KEY_PTR);
  ASSERT_NE(built, nullptr);
  for (int i = 0; i < BUILTIN_COUNT; i++) {
    rows[static_cast<size_t>(i)] = {builtin_table[i].name, i, nullptr};
    hash_insert(built, &rows[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < BUILTIN_COUNT; i++) {
    std::string name = builtin_table[i].name;
    auto* want = static_cast<row*>(hash_find_ptrkey(built, name.c_str()));
    ASSERT_NE(want, nullptr) << name;
    // The pointer difference is the row number. For the repeated name both passes expect whichever
    // row the inserted table returns.
    EXPECT_EQ(builtin_find(name.c_str()) - builtin_table, want->index) << name;
    // Names just below and above it in their chain's order.
    for (std::string near : {name + " ", name.substr(0, name.size() - 1), name + "~"}) {
      // A neighbour can itself be a built-in, so only those the inserted table lacks must be
      // missing. For "pos" the candidates are "pos ", "po" and "pos~".
      if (!hash_find_ptrkey(built, near.c_str())) {
        EXPECT_EQ(builtin_find(near.c_str()), nullptr) << near;
      }
    }
  }
  hash_destroy(built);
}

// Used for their addresses only; the test installs these functions but does not call them.
int shared_fn(int) { return 0; }
int other_fn(int) { return 0; }

TEST(BuiltinTable, ReverseLookUpGivesTheFirstRow) {
  builtin_entry* pos = builtin_find("pos");
  builtin_entry* rpos = builtin_find("rpos");
  // The table is shared by all tests in the program, so the functions replaced here are kept and
  // put back at the end.
  builtin_fn old_pos = pos->fn, old_rpos = rpos->fn;
  // Installed under the later name first: the table order still decides.
  ASSERT_EQ(builtin_install("rpos", shared_fn), 0);
  EXPECT_STREQ(builtin_name(shared_fn), "rpos");
  ASSERT_EQ(builtin_install("pos", shared_fn), 0);
  EXPECT_STREQ(builtin_name(shared_fn), "pos");
  // other_fn is not installed yet, and an unknown function gives an empty string, not a null
  // pointer.
  EXPECT_STREQ(builtin_name(other_fn), "");
  EXPECT_STREQ(builtin_name(nullptr), "");
  EXPECT_EQ(builtin_install("no.such.builtin", other_fn), -1);
  EXPECT_EQ(builtin_install("pos", nullptr), -1);
  // The row of nulls ends the list. Of its two names only "len" is in the table, and the result is
  // 1.
  builtin_impl list[] = {{"len", other_fn}, {"bogus", other_fn}, {nullptr, nullptr}};
  builtin_fn old_len = builtin_find("len")->fn;
  EXPECT_EQ(builtin_install_list(list), 1);
  EXPECT_EQ(builtin_find("len")->fn, other_fn);
  // A repeated name gets the function in both rows.
  builtin_entry* dir = builtin_table;
  while (std::string(dir->name) != "dir.init.object") dir++;
  // One saved function serves both rows, because the two rows of this name share theirs.
  builtin_fn old_dir = dir->fn;
  ASSERT_EQ(builtin_install("dir.init.object", other_fn), 0);
  EXPECT_EQ(dir[0].fn, other_fn);
  EXPECT_EQ(dir[1].fn, other_fn);
  pos->fn = old_pos;
  rpos->fn = old_rpos;
  builtin_find("len")->fn = old_len;
  // The placeholder test expects "dir.init.object" to be unavailable, so both rows must get the
  // old function back.
  dir[0].fn = dir[1].fn = old_dir;
}

TEST(BuiltinTable, PlaceholdersFailTheProcessByName) {
  access_harness h;
  for (const char* n : {"xmlread", "db.eq", "open.display", "dir.init.object"}) {
    // The harness is shared by the four names; without clearing, the count of one fatal text would
    // fail from the second name on.
    h.fatal_texts.clear();
    h.reset_args();
    h.push(h.lng(3));
    builtin_entry* e = builtin_find(n);
    ASSERT_FALSE(builtin_is_available(e)) << n;
    symbol* r = h.call(n);
    ASSERT_EQ(h.fatal_texts.size(), 1u) << n;
    EXPECT_EQ(h.fatal_texts[0], std::string(n) + "() is not available");
    // The call still hands back a long 0 after the fatal error, so the caller has a result to
    // read.
    EXPECT_EQ(r->flags, SYMF_LONG);
    EXPECT_EQ(r->value.l, 0);
    // This needs a separate placeholder function for each name: with a shared one the reverse
    // lookup would give the first row's name.
    EXPECT_STREQ(builtin_name(e->fn), n);
  }
  EXPECT_FALSE(builtin_is_available(nullptr));
}

}  // namespace

namespace {

// The writer lambda captures nothing, so it reaches the test's local string through this pointer.
std::string* g_dump;

TEST(BuiltinDump, ProcessStateAndNames) {
  std::string text;
  g_dump = &text;
  access_harness h;
  vmwire::seams.dump_writer = [](const char* t) { *g_dump += t; };
  // Runs after the seam is set, and again at the end once it is cleared, so that no later dump
  // writes into a string that is gone.
  vmwire::install();
  h.proc->pid = 7;
  h.proc->ppid = 2;
  h.proc->state = P_SLEEP;
  // Octal 010 is 8 and the expected text shows "10", so the dump prints the flags in octal.
  cpu.flags = 010;
  cpu.line = 120;
  strcpy(h.proc->session, "tdsls4101m000");
  strcpy(h.proc->main_table, "tdsls040");
  dump_process(h.proc.get());
  // Sections with nothing in them still print their heading.
  EXPECT_EQ(text,
            "**** S T A R T  Proces Information: ****\n"
            "Pid 7 Parent 2 Pstate Sleep cpu.flags 10 name 'tdsls4101m000' line 120\n"
            "session code : 'tdsls4101m000' pid 7 parent 2\n"
            "main table : 'tdsls040'\n"
            "Objects in process:\n"
            "forms read:\n"
            "reports:\n"
            "Tables:\n"
            "variables:\n"
            "stack trace:\n"
            "**** E N D  Proces Information ****\n");
  text.clear();
  // A value without a state name must give "Unknown".
  h.proc->state = static_cast<Pstate>(9);
  dump_process_state(h.proc.get());
  EXPECT_NE(text.find("Pstate Unknown"), std::string::npos);
  text.clear();
  dump_all_processes();
  // The harness process does not appear in the list, so only the start and end lines are left.
  EXPECT_EQ(text,
            "**** S T A R T  Proces list: ****\n**** E N D  Proces list ****\n"
            "**** S T A R T  Screen dump: ****\n**** E N D  Screen dump ****\n");
  vmwire::seams.dump_writer = nullptr;
  vmwire::install();
}

}  // namespace
