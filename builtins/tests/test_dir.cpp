// The directory built-ins against a private slapd that the suite starts in a
// temporary directory (tests/dir/slapd-fixture.sh) and stops by its pid. A
// machine without slapd fails here: it never skips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_dir.h"
#include "builtins/tests/bi_wire.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// Filled through the log hook that the tests install, so a test can count messages. It is global
// because the hook is a plain function; each user clears it before starting the client.
std::vector<std::string> g_logged;
void capture_log(const char* text) { g_logged.push_back(text); }

// Collects what a shell command prints on its standard output. The exit status is dropped and a
// failed popen gives an empty string, so callers judge the command by its text alone.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  // A line longer than 511 characters arrives in several pieces, which the appending joins again.
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

const std::string k_script = std::string(TOLVEX_SOURCE_DIR) + "/tests/dir/slapd-fixture.sh";

// The installation: $ZRE/lib/registry names the fixture's server.
struct installation {
  // Stays empty until mkdtemp has succeeded, and remove() relies on that.
  std::string root;
  // The order matters: the registry file and the environment must be in place before al_env_reset
  // and al_init run. A failed ASSERT here returns from make() alone, with root still empty.
  void make(const std::string& server) {
    char tmpl[] = "/tmp/tolvex-dir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    mkdir((root + "/lib").c_str(), 0700);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the initialisation below. The key starts with the same name that ZRE_NAME gets.
    std::ofstream(root + "/lib/registry") << "Inst1\\Services\\Directory\\DomainController: sz:" << server << "\n";
    setenv("ZRE", root.c_str(), 1);
    setenv("ZRE_NAME", "Inst1", 1);
    al_env_reset();
    al_init("tolvex");
    TSSset_iso_locale();
    bi_test_register();
  }
  // With an empty root there is nothing to delete. ZRE keeps pointing at the removed directory
  // until the next make() sets it again.
  void remove() {
    if (!root.empty()) std::system(("rm -rf " + root).c_str());
  }
};

// One slapd serves the whole suite, while each test gets its own installation and its own start
// and stop of the client. What a test writes to the server outlives it, so a test must remove the
// entries it creates.
class DirTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-slapd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // mkdtemp is used for the unique name; the script is handed a path that does not exist yet.
    rmdir(tmpl);
    server_dir_ = tmpl;
    // The fixture's watch stops slapd when this process is gone (the shell
    // that popen runs the script from ends at once).
    std::string out = run("SLAPD_FIXTURE_OWNER=" + std::to_string(getpid()) + " " + k_script + " start " + server_dir_);
    // The script prints the port first. Output that does not begin with a number gives 0, which
    // fails the check below and shows the text.
    port_ = std::atoi(out.c_str());
    ASSERT_GT(port_, 0) << "the slapd fixture did not start: " << out;
  }
  static void TearDownTestSuite() {
    std::system((k_script + " stop " + server_dir_).c_str());
  }

  // The installation comes first because al_init runs inside it, and the log hook is set before
  // dir_init so that messages from the client's start are captured too. Dropping ZRE_LDAP_LIB
  // keeps a value from the caller's environment out of these tests.
  void SetUp() override {
    ASSERT_GT(port_, 0);
    unsetenv("ZRE_LDAP_LIB");
    inst_.make(server());
    g_logged.clear();
    al_test_tables().vm.log_hook = capture_log;
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
    ASSERT_EQ(dir_init(), 0);
  }
  // Undoes SetUp backwards: the client is closed while the hook and the installation still exist,
  // and the directory goes last.
  void TearDown() override {
    dir_exit();
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    inst_.remove();
  }

  // The same host:port text goes into the registry, into dir.set.server and into the expected
  // paths, so the three cannot differ.
  static std::string server() { return "127.0.0.1:" + std::to_string(port_); }
  // Reads the server with the command line client, so that what the built-ins wrote is checked
  // independently of them. Unwrapped lines let a plain find() match long values. The arguments go
  // through the shell, so a name with a space needs its own quotes.
  static std::string ldapsearch(const std::string& args) {
    return run("ldapsearch -x -LLL -o ldif-wrap=no -H ldap://127.0.0.1:" + std::to_string(port_) + " " + args +
               " 2>&1");
  }
  // Counts messages, not occurrences: a message that contains the part twice adds one.
  static size_t logged(const std::string& part) {
    size_t n = 0;
    for (const std::string& t : g_logged) n += t.find(part) != std::string::npos;
    return n;
  }

  // Calls a built-in by its name, as a program would, and gives its integer result.
  int32_t l(const char* fn, std::initializer_list<symbol*> args) { return h.lcall(fn, args); }
  symbol* out_long() { return h.lng(0); }
  symbol* out_text() { return h.str("", 4095); }
  static std::string text_of(const symbol* s) { return s->value.s; }

  // A new object and its element list.
  void new_object(int32_t* obj, int32_t* list) {
    symbol* o = out_long();
    symbol* e = out_long();
    ASSERT_EQ(l("dir.init.object", {o, e}), 0);
    *obj = o->value.l;
    *list = e->value.l;
  }
  // Switches the client from the registry's server settings to a bind as the administrator, which
  // the writing tests need. The password is a parameter so that a wrong one can be tried on the
  // same server and user.
  void set_admin(const char* password) {
    l("dir.set.server", {h.str(server()), h.str("dc=tolvex,dc=test"), h.str("cn=admin,dc=tolvex,dc=test"),
                         h.str(password)});
  }

  access_harness h;
  installation inst_;
  uint32_t old_mask_ = 0;
  // Static because the server belongs to the suite, not to one test. A port of 0 means that no
  // server was started, and SetUp then stops the test.
  static inline std::string server_dir_;
  static inline int port_ = 0;
};

TEST_F(DirTest, PathsComeFromTheRegistryAndTheRootEntry) {
  // A relative name is completed on both sides: the server comes from the registry and
  // dc=tolvex,dc=test from the server's root entry.
  EXPECT_EQ(dir_path_of("cn=x,ou=People"), "LDAP://" + server() + "/cn=x,ou=People,dc=tolvex,dc=test");
  // An empty name gives the context alone, without a comma in front of it.
  EXPECT_EQ(dir_path_of(""), "LDAP://" + server() + "/dc=tolvex,dc=test");
  EXPECT_EQ(dir_path_of("LDAP://other:1/cn=y"), "LDAP://other:1/cn=y") << "a name with a slash is a path";
  EXPECT_EQ(l("dir.is.available", {}), 1);
  // The settings are stored as given: no backslash after the server, no
  // comma before the context.
  l("dir.set.server", {h.str("host:2"), h.str("o=x"), h.str(""), h.str("")});
  // Server and context now both come from dir.set.server; the context read from the root entry is
  // no longer used.
  EXPECT_EQ(dir_path_of("cn=a"), "LDAP://host:2/cn=a,o=x");
}

TEST_F(DirTest, ReadEntryHasTypedElements) {
  int32_t obj, list;
  new_object(&obj, &list);
  ASSERT_EQ(l("dir.get.object", {h.lng(obj), h.str("cn=Ana Lima,ou=People")}), 0);
  struct Want {
    const char* name;
    int32_t type;
    int32_t values;
  } wants[] = {{"cn", 3, 1}, {"objectClass", 6, 2}, {"tolvexAge", 8, 1}, {"tolvexSince", 9, 1},
               {"mail", 3, 1}, {"description", 3, 2}};
  // The index found by name is what the other getters take, so a missing element ends the test
  // instead of passing a negative index on.
  for (const Want& w : wants) {
    int32_t i = l("dir.find.element", {h.lng(list), h.str(w.name)});
    ASSERT_GE(i, 0) << w.name;
    EXPECT_EQ(l("dir.get.element.type", {h.lng(list), h.lng(i)}), w.type) << w.name;
    EXPECT_EQ(l("dir.get.value.count", {h.lng(list), h.lng(i)}), w.values) << w.name;
    symbol* name = out_text();
    // Text getters return the length of the text: 2 for "cn", 11 for "objectClass".
    EXPECT_EQ(l("dir.get.element.name", {h.lng(list), h.lng(i), name}), static_cast<int32_t>(strlen(w.name)));
    EXPECT_EQ(text_of(name), w.name);
  }
  int32_t cn = l("dir.find.element", {h.lng(list), h.str("cn")});
  symbol* s = out_text();
  EXPECT_EQ(l("dir.get.value.str", {h.lng(list), h.lng(cn), h.lng(0), s}), 8);
  EXPECT_EQ(text_of(s), "Ana Lima");
  // 77 is a marker: the refused call below must leave it as it is.
  symbol* n = h.lng(77);
  EXPECT_EQ(l("dir.get.value.int", {h.lng(list), h.lng(cn), h.lng(0), n}), DIR_WRONG_TYPE);
  EXPECT_EQ(n->value.l, 77) << "out arguments change only on success";
  EXPECT_EQ(l("dir.get.value.int", {h.lng(list), h.lng(l("dir.find.element", {h.lng(list), h.str("tolvexAge")})),
                                    h.lng(0), n}),
            0);
  EXPECT_EQ(n->value.l, 41);
  symbol* secs = out_long();
  symbol* day = out_long();
  int32_t since = l("dir.find.element", {h.lng(list), h.str("tolvexSince")});
  EXPECT_EQ(l("dir.get.value.time", {h.lng(list), h.lng(since), h.lng(0), secs, day}), 0);
  // A time comes back in two parts, the seconds since midnight and the day number. 09:26:53 is
  // 32400 + 1560 + 53 = 34013 seconds.
  EXPECT_EQ(secs->value.l, 9 * 3600 + 26 * 60 + 53);
  EXPECT_EQ(day->value.l, date_to_daynum(2020, 3, 14));
  int32_t desc = l("dir.find.element", {h.lng(list), h.str("description")});
  // A named value is stored as name=value, and the getter returns the part after the equals sign,
  // here 5 characters. The whole name must match: "tea" does not find "team".
  EXPECT_EQ(l("dir.get.value.named.str", {h.lng(list), h.lng(desc), h.str("team"), s}), 5);
  EXPECT_EQ(text_of(s), "books");
  EXPECT_EQ(l("dir.get.value.named.str", {h.lng(list), h.lng(desc), h.str("tea"), s}), DIR_NOT_FOUND);
  // A missing entry: the server answers, the operation fails.
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("cn=Nobody,ou=People")}), DIR_OP_FAILED);
  symbol* t = out_text();
  // The return value is the LDAP result code of the failed read, and the argument receives its
  // text.
  EXPECT_EQ(l("dir.get.last.error", {t}), 32);
  EXPECT_EQ(text_of(t), "No such object");
}

TEST_F(DirTest, ElementAndValueLimits) {
  int32_t obj, list;
  new_object(&obj, &list);
  // Adding returns the new element's index, so the results run 0, 1, 2 and so on up to the limit.
  for (int i = 0; i < DIR_MAX_ELEMENTS; i++)
    ASSERT_EQ(l("dir.add.element", {h.lng(list), h.str("e" + std::to_string(i)), h.lng(3)}), i);
  EXPECT_EQ(l("dir.add.element", {h.lng(list), h.str("one.too.many"), h.lng(3)}), DIR_LIST_FULL);
  // Clearing empties the element list but keeps both handles valid; the rest of the test goes on
  // with the same list.
  EXPECT_EQ(l("dir.clear.object", {h.lng(obj)}), 0);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(list)}), 0);

  int32_t e = l("dir.add.element", {h.lng(list), h.str("description"), h.lng(3)});
  // Writing to the index just after the last value appends, which is how the element fills up from
  // 0.
  for (int i = 0; i < DIR_MAX_VALUES; i++)
    ASSERT_EQ(l("dir.set.value.str", {h.lng(list), h.lng(e), h.lng(i), h.str("v" + std::to_string(i))}), 0);
  // The element is full now, so neither the index just past its end nor one further on is
  // accepted.
  EXPECT_EQ(l("dir.set.value.str", {h.lng(list), h.lng(e), h.lng(32), h.str("x")}), DIR_NO_INDEX);
  EXPECT_EQ(l("dir.set.value.str", {h.lng(list), h.lng(e), h.lng(40), h.str("x")}), DIR_NO_INDEX);
  EXPECT_EQ(l("dir.set.value.int", {h.lng(list), h.lng(e), h.lng(0), h.lng(1)}), DIR_WRONG_TYPE);
  // A name of 64 characters and an empty name are refused with the handle's error code, although
  // the list handle is valid.
  EXPECT_EQ(l("dir.add.element", {h.lng(list), h.str(std::string(64, 'n')), h.lng(3)}), DIR_BAD_HANDLE);
  EXPECT_EQ(l("dir.add.element", {h.lng(list), h.str(""), h.lng(3)}), DIR_BAD_HANDLE);
  EXPECT_EQ(l("dir.find.element", {h.lng(list), h.str("Description")}), DIR_NOT_FOUND) << "names compare exactly";
  // The refused additions left nothing behind, so the list holds one element, at index 0.
  EXPECT_EQ(l("dir.remove.element", {h.lng(list), h.lng(5)}), DIR_NO_INDEX);

  // Named values: replaced in their slot, or appended.
  int32_t n = l("dir.add.element.str", {h.lng(list), h.str("info"), h.lng(2), h.str("a=1")});
  ASSERT_EQ(n, 1);
  // "b" is not there yet and is appended at index 1. Then "a" is found at index 0 and rewritten in
  // place, so the count stays 2 and "b=two" keeps its index.
  EXPECT_EQ(l("dir.set.value.named.str", {h.lng(list), h.lng(n), h.str("b"), h.str("two")}), 0);
  EXPECT_EQ(l("dir.set.value.named.str", {h.lng(list), h.lng(n), h.str("a"), h.str("one")}), 0);
  EXPECT_EQ(l("dir.get.value.count", {h.lng(list), h.lng(n)}), 2);
  symbol* s = out_text();
  EXPECT_EQ(l("dir.get.value.named.str", {h.lng(list), h.lng(n), h.str("a"), s}), 3);
  EXPECT_EQ(text_of(s), "one");
  EXPECT_EQ(l("dir.get.value.str", {h.lng(list), h.lng(n), h.lng(1), s}), 5);
  EXPECT_EQ(text_of(s), "b=two");

  // Times: 3725 seconds is 1:02:05 on the day given, and back.
  int32_t d = date_to_daynum(2026, 12, 15);
  int32_t t = l("dir.add.element.time", {h.lng(list), h.str("tolvexSince"), h.lng(9), h.lng(3725), h.lng(d)});
  ASSERT_EQ(t, 2);
  symbol* secs = out_long();
  symbol* day = out_long();
  EXPECT_EQ(l("dir.get.value.time", {h.lng(list), h.lng(t), h.lng(0), secs, day}), 0);
  EXPECT_EQ(secs->value.l, 3725);
  EXPECT_EQ(day->value.l, d);
  // A day has 86400 seconds, so 90000 is no time of day. The int below fails because element type
  // 3 holds text.
  EXPECT_EQ(l("dir.add.element.time", {h.lng(list), h.str("bad"), h.lng(9), h.lng(90000), h.lng(d)}), DIR_WRONG_TYPE);
  EXPECT_EQ(l("dir.add.element.int", {h.lng(list), h.str("bad"), h.lng(3), h.lng(1)}), DIR_WRONG_TYPE);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(list)}), 3) << "a failed value takes its element out again";
}

TEST_F(DirTest, HandlesOfTheWrongKind) {
  int32_t obj, list;
  new_object(&obj, &list);
  symbol* so = out_long();
  symbol* sl = out_long();
  ASSERT_EQ(l("dir.init.search", {so, sl}), 0);
  int32_t search = so->value.l;
  // A handle that is clearly not a small count lets a stray number such as the 7 below be told
  // from a real one.
  EXPECT_GT(obj, 0xFFFF) << "handles are never small numbers";
  struct Case {
    const char* fn;
    int32_t handle;
  } cases[] = {{"dir.free.object", search},   {"dir.get.first.row", obj}, {"dir.get.element.count", obj},
               {"dir.update.object", list},   {"dir.free.search", obj},   {"dir.get.element.count", 7},
               {"dir.clear.object", -5},      {"dir.abandon.search", list}};
  // Each call gets a live handle of another kind, or a number that is no handle. The kind is
  // checked as well as the existence, so an object's handle does not pass as a search or as a
  // list.
  for (const Case& c : cases) EXPECT_EQ(l(c.fn, {h.lng(c.handle)}), DIR_BAD_HANDLE) << c.fn;
  // The handle is of the right kind here, so the answer names the missing result instead of a bad
  // handle.
  EXPECT_EQ(l("dir.get.first.row", {h.lng(search)}), DIR_NO_LIST) << "no search executed";
  EXPECT_EQ(l("dir.update.object", {h.lng(obj)}), DIR_BIND_FAILED) << "never read";
  EXPECT_EQ(l("dir.free.object", {h.lng(obj)}), 0);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(list)}), DIR_BAD_HANDLE) << "the list went with its object";
  // Freeing twice is answered with an error, because the handle ended with the first call.
  EXPECT_EQ(l("dir.free.object", {h.lng(obj)}), DIR_BAD_HANDLE);
}

TEST_F(DirTest, CreateUpdateSearchAndRemove) {
  set_admin("fixture-secret");
  int32_t obj, list;
  new_object(&obj, &list);
  int32_t oc = l("dir.add.element.str", {h.lng(list), h.str("objectClass"), h.lng(6), h.str("inetOrgPerson")});
  // objectClass needs two values: the add stored index 0 and this call appends index 1.
  EXPECT_EQ(l("dir.set.value.str", {h.lng(list), h.lng(oc), h.lng(1), h.str("tolvexPerson")}), 0);
  l("dir.add.element.str", {h.lng(list), h.str("cn"), h.lng(3), h.str("Cy Dahl")});
  l("dir.add.element.str", {h.lng(list), h.str("sn"), h.lng(3), h.str("Dahl")});
  l("dir.add.element.str", {h.lng(list), h.str("mail"), h.lng(3), h.str("cy@tolvex.test")});
  l("dir.add.element.int", {h.lng(list), h.str("tolvexAge"), h.lng(8), h.lng(35)});
  l("dir.add.element.time", {h.lng(list), h.str("tolvexSince"), h.lng(9), h.lng(3725),
                             h.lng(date_to_daynum(2026, 12, 15))});
  // The new entry takes its attributes from the object's list; the parent and the entry's own name
  // are passed separately. The second call fails because the entry now exists.
  ASSERT_EQ(l("dir.create.object", {h.lng(obj), h.str("ou=People"), h.str("cn=Cy Dahl")}), 0);
  EXPECT_EQ(l("dir.create.object", {h.lng(obj), h.str("ou=People"), h.str("cn=Cy Dahl")}), DIR_OP_FAILED);
  std::string seen = ldapsearch("-b 'cn=Cy Dahl,ou=People,dc=tolvex,dc=test' tolvexAge tolvexSince mail");
  EXPECT_NE(seen.find("tolvexAge: 35"), std::string::npos) << seen;
  // 3725 seconds on 15 December 2026 is written as 01:02:05 in the directory's time format.
  EXPECT_NE(seen.find("tolvexSince: 20261215010205Z"), std::string::npos) << seen;

  // An update writes only the modified elements.
  ASSERT_EQ(l("dir.get.object", {h.lng(obj), h.str("cn=Cy Dahl,ou=People")}), 0);
  int32_t mail = l("dir.find.element", {h.lng(list), h.str("mail")});
  // The object was read just before, which an update needs: HandlesOfTheWrongKind shows it refused
  // on an object that was not read. Setting the value marks the mail element as modified.
  EXPECT_EQ(l("dir.set.value.str", {h.lng(list), h.lng(mail), h.lng(0), h.str("dahl@tolvex.test")}), 0);
  EXPECT_EQ(l("dir.update.object", {h.lng(obj)}), 0);
  seen = ldapsearch("-b 'cn=Cy Dahl,ou=People,dc=tolvex,dc=test' mail sn");
  EXPECT_NE(seen.find("mail: dahl@tolvex.test"), std::string::npos) << seen;
  // sn was not touched, so it must still have its first value after the update.
  EXPECT_NE(seen.find("sn: Dahl"), std::string::npos) << seen;

  // A search keeps its rows: forward to the end, and back.
  symbol* so = out_long();
  symbol* sl = out_long();
  ASSERT_EQ(l("dir.init.search", {so, sl}), 0);
  int32_t s = so->value.l, rows = sl->value.l;
  ASSERT_EQ(l("dir.execute.search", {h.lng(s), h.str("ou=People"), h.str("(objectClass=inetOrgPerson)"),
                                     h.str("cn, mail"), h.lng(0x20000)}),
            0);
  std::vector<std::string> names;
  // The handle in rows stays the same for the whole search; each step refills that list with the
  // elements of the next row.
  for (int32_t rc = l("dir.get.first.row", {h.lng(s)}); rc == 0; rc = l("dir.get.next.row", {h.lng(s)})) {
    // Two attributes were asked for, so a row has two elements. The space after the comma in "cn,
    // mail" must not become part of a name.
    EXPECT_EQ(l("dir.get.element.count", {h.lng(rows)}), 2);
    symbol* v = out_text();
    l("dir.get.value.str", {h.lng(rows), h.lng(l("dir.find.element", {h.lng(rows), h.str("cn")})), h.lng(0), v});
    names.push_back(text_of(v));
  }
  // The entry created above and two that the fixture supplies. An entry left over from another
  // test would break this count.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(rows)}), 0) << "after the last row the list is empty";
  EXPECT_EQ(l("dir.get.next.row", {h.lng(s)}), DIR_NO_MORE_ROWS);
  // The position is now after the last row, so one step back lands on the last row again, not on
  // the one before it.
  EXPECT_EQ(l("dir.get.prev.row", {h.lng(s)}), 0);
  symbol* v = out_text();
  l("dir.get.value.str", {h.lng(rows), h.lng(l("dir.find.element", {h.lng(rows), h.str("cn")})), h.lng(0), v});
  EXPECT_EQ(text_of(v), names.back());
  // A filter that the server refuses, and a base scope.
  EXPECT_EQ(l("dir.execute.search", {h.lng(s), h.str("ou=People"), h.str("(cn=*"), h.str(""), h.lng(0)}),
            DIR_OP_FAILED);
  // A failed search also drops the rows of the one before, so there is no list to walk.
  EXPECT_EQ(l("dir.get.first.row", {h.lng(s)}), DIR_NO_LIST);
  ASSERT_EQ(l("dir.execute.search", {h.lng(s), h.str("ou=People"), h.str(""), h.str(""), h.lng(0x10000)}), 0);
  // With the base scope the search looks at ou=People itself and not below it, so there is exactly
  // one row.
  EXPECT_EQ(l("dir.get.first.row", {h.lng(s)}), 0);
  EXPECT_EQ(l("dir.get.next.row", {h.lng(s)}), DIR_NO_MORE_ROWS);
  EXPECT_EQ(l("dir.free.search", {h.lng(s)}), 0);

  // Removing the entry also returns the shared server to the state in which the test found it.
  EXPECT_EQ(l("dir.remove.object", {h.str("cn=Cy Dahl,ou=People")}), 0);
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("cn=Cy Dahl,ou=People")}), DIR_OP_FAILED);
  EXPECT_EQ(l("dir.remove.object", {h.str("cn=Cy Dahl,ou=People")}), DIR_OP_FAILED);
  EXPECT_EQ(logged("fixture-secret"), 0u) << "the password is never logged";
}

TEST_F(DirTest, BindsAndTheirErrors) {
  int32_t obj, list;
  new_object(&obj, &list);
  set_admin("fixture-secret");
  // This bind succeeds and leaves a connection that the next call must not reuse.
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), 0);
  // A new password binds anew, even for the same server and user.
  set_admin("wrong-secret");
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), DIR_BIND_FAILED);
  symbol* t = out_text();
  // 49 is the LDAP code for invalid credentials, as the text confirms. After this failed bind the
  // directory also counts as unavailable.
  EXPECT_EQ(l("dir.get.last.error", {t}), 49);
  EXPECT_EQ(text_of(t), "Invalid credentials");
  EXPECT_EQ(l("dir.is.available", {}), 0);

  // 127.0.0.2 is not loopback enough for a clear password, and the server
  // has no TLS: the bind is refused before the password is sent.
  l("dir.set.server", {h.str("127.0.0.2:" + std::to_string(port_)), h.str("dc=tolvex,dc=test"),
                       h.str("cn=admin,dc=tolvex,dc=test"), h.str("fixture-secret")});
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), DIR_BIND_FAILED);
  EXPECT_EQ(logged("StartTLS"), 1u);
  // Without a password the same server is read anonymously.
  l("dir.set.server", {h.str("127.0.0.2:" + std::to_string(port_)), h.str("dc=tolvex,dc=test"), h.str(""), h.str("")});
  // The address itself is reachable, which shows that the refusal above was about sending the
  // password.
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), 0);
  // A server that is not there.
  l("dir.set.server", {h.str("127.0.0.1:1"), h.str("dc=tolvex,dc=test"), h.str(""), h.str("")});
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), DIR_BIND_FAILED);
  // -1 comes from the client library, not from a server: nothing answered, so there is no LDAP
  // result code.
  EXPECT_EQ(l("dir.get.last.error", {t}), -1);
  EXPECT_EQ(logged("fixture-secret"), 0u);
}

TEST_F(DirTest, ReconnectsAfterTheServerWentAway) {
  int32_t obj, list;
  new_object(&obj, &list);
  // Opens the connection that the restart then breaks; without this read there would be nothing to
  // reconnect.
  ASSERT_EQ(l("dir.get.object", {h.lng(obj), h.str("ou=People")}), 0);
  // port_ is not read again and the registry keeps the old address, so the server must come back
  // on the same port.
  ASSERT_EQ(std::system((k_script + " restart " + server_dir_).c_str()), 0);
  // The kept connection is dead: the call opens a new one by itself.
  EXPECT_EQ(l("dir.get.object", {h.lng(obj), h.str("cn=Bo Berg,ou=People")}), 0);
  EXPECT_GE(l("dir.find.element", {h.lng(list), h.str("mail")}), 0);
}

// The process number that the dir_owner hook reports. Changing it makes the following handles
// belong to another process.
int32_t g_pid = 0;
int32_t owner() { return g_pid; }

TEST_F(DirTest, ProcessHandlesAreFreedAtItsEnd) {
  // Static, because the hooks are given a pointer to it and an ASSERT that leaves the test early
  // would skip the reset at the end.
  static const bi_sys_hooks sys = {.dir_owner = owner};
  bi_hooks_install({.sys = &sys});
  g_pid = 5;
  int32_t o5, l5, o6, l6;
  new_object(&o5, &l5);
  symbol* so = out_long();
  symbol* sl = out_long();
  ASSERT_EQ(l("dir.init.search", {so, sl}), 0);
  g_pid = 6;
  new_object(&o6, &l6);
  // Takes the object, its list and the search of process 5. The calls below check that those
  // handles are dead while the list of process 6 still answers, with 0 elements.
  dir_free_process_handles(5);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(l5)}), DIR_BAD_HANDLE);
  EXPECT_EQ(l("dir.free.search", {h.lng(so->value.l)}), DIR_BAD_HANDLE);
  EXPECT_EQ(l("dir.get.element.count", {h.lng(l6)}), 0);
  // The table holds 256 blocks: a full table gives -1 and leaves no half.
  int made = 2;
  // The count starts at 2 for the object and list of process 6. Each success takes two more
  // blocks, so 127 rounds reach 256; a block still held for process 5 would end the loop early.
  int32_t a, b;
  while (dir_init_object(&a, &b) == 0) made += 2;
  EXPECT_EQ(made, DIR_MAX_HANDLES);
  dir_free_process_handles(6);
  // Once the handles of process 6 are freed, a new pair fits again.
  EXPECT_EQ(dir_init_object(&a, &b), 0);
  bi_hooks_install({});
}

// No library: every call answers -11 and the directory is not available.
class DirNoLibraryTest : public ::testing::Test {
 protected:
  // The variable must be set before the client starts. dir_init is left to the test, which checks
  // its result.
  void SetUp() override {
    setenv("ZRE_LDAP_LIB", "/nonexistent/libldap-missing.so", 1);
    inst_.make("127.0.0.1:1");
  }
  void TearDown() override {
    dir_exit();
    // Later tests in the same process need the real library again.
    unsetenv("ZRE_LDAP_LIB");
    inst_.remove();
  }
  access_harness h;
  installation inst_;
};

TEST_F(DirNoLibraryTest, EveryCallAnswersMinusEleven) {
  EXPECT_EQ(dir_init(), DIR_NO_LIBRARY);
  // This call is a yes-or-no question and answers 0, unlike the calls in the table, which return
  // the error code.
  EXPECT_EQ(h.lcall("dir.is.available", {}), 0);
  // args is the number of arguments that the built-in is called with.
  struct Case {
    const char* fn;
    int args;
  } cases[] = {{"dir.get.last.error", 1},     {"dir.init.object", 2},         {"dir.free.object", 1},
               {"dir.clear.object", 1},       {"dir.create.object", 3},       {"dir.get.object", 2},
               {"dir.remove.object", 1},      {"dir.update.object", 1},       {"dir.init.search", 2},
               {"dir.free.search", 1},        {"dir.execute.search", 5},      {"dir.abandon.search", 1},
               {"dir.get.first.row", 1},      {"dir.get.next.row", 1},        {"dir.get.prev.row", 1},
               {"dir.get.element.count", 1},  {"dir.get.element.name", 3},    {"dir.get.element.type", 2},
               {"dir.get.value.count", 2},    {"dir.add.element", 3},         {"dir.add.element.int", 4},
               {"dir.add.element.str", 4},    {"dir.add.element.time", 5},    {"dir.remove.element", 2},
               {"dir.find.element", 2},       {"dir.get.value.int", 4},       {"dir.get.value.str", 4},
               {"dir.get.value.time", 5},     {"dir.get.value.named.str", 4}, {"dir.set.value.int", 4},
               {"dir.set.value.str", 4},      {"dir.set.value.time", 5},      {"dir.set.value.named.str", 4}};
  for (const Case& c : cases) {
    // Arguments pile up in the harness, so those of the previous call must go first.
    h.reset_args();
    // The arguments ignore the types a built-in expects: a long 0 comes first and the rest are the
    // text "x". dir.execute.search, for example, gets 0 and four texts. The missing library must
    // therefore be reported before a handle or a type is.
    for (int i = 0; i < c.args; i++) h.push(i == 0 ? h.lng(0) : h.str("x", 16));
    symbol* r = h.call(c.fn);
    ASSERT_NE(r, nullptr) << c.fn;
    EXPECT_EQ(r->value.l, DIR_NO_LIBRARY) << c.fn;
  }
}

TEST(DirSchemaTest, AttributeDefinitionsAndTheirTypes) {
  // The valid definitions show what is kept: the first of several names, the equality rule in
  // lower case, and the syntax without its length limit, so {32768} disappears. Equal syntaxes
  // still differ by their equality rule: caseIgnoreMatch gives type 3 and caseExactMatch type 2.
  // The invalid ones have an open quote, a SUP without a value, no parentheses, or no text.
  struct Case {
    const char* def;
    bool ok;
    const char* name;
    const char* sup;
    const char* syntax;
    const char* equality;
    int32_t type;
  } cases[] = {
      {"( 2.5.4.3 NAME ( 'cn' 'commonName' ) DESC 'RFC4519: common name(s)' SUP name )", true, "cn", "name", "", "",
       0},
      {"( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
       "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )",
       true, "name", "", "1.3.6.1.4.1.1466.115.121.1.15", "caseignorematch", 3},
      {"( 1.1 NAME 'x' EQUALITY caseExactMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 X-ORIGIN ( 'a' 'b' ) )", true,
       "x", "", "1.3.6.1.4.1.1466.115.121.1.15", "caseexactmatch", 2},
      {"( 1.2 NAME 'n' EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )", true, "n", "",
       "1.3.6.1.4.1.1466.115.121.1.27", "integermatch", 8},
      {"( 1.3 NAME 'unknown' SYNTAX 1.2.3.4 )", true, "unknown", "", "1.2.3.4", "", 0},
      {"( 1.6 NAME 'a' NAME 'b' NAME 'c' NAME 'd' NAME 'e' NAME ( 'f' 'g' ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 )",
       true, "a", "", "1.3.6.1.4.1.1466.115.121.1.7", "", 7},  // more names than are kept
      {"( 1.4 NAME 'open' DESC 'no end", false, "", "", "", "", 0},
      {"( 1.5 NAME 'bad' SUP )", false, "", "", "", "", 0},
      {"2.5.4.3 NAME 'cn'", false, "", "", "", "", 0},
      {"", false, "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    dir_attr_def d;
    ASSERT_EQ(dir_parse_attr_def(c.def, &d), c.ok) << c.def;
    // After a refused definition the contents of d are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(d.names[0], c.name);
    EXPECT_EQ(d.sup, c.sup);
    EXPECT_EQ(d.syntax, c.syntax);
    EXPECT_EQ(d.equality, c.equality);
    // Type 0 stands for no known syntax. In the first case the syntax is empty because only SUP is
    // given; the parser reports the parent's name and does not look it up.
    EXPECT_EQ(dir_type_of_syntax(d.syntax, d.equality), c.type) << c.def;
  }
}

}  // namespace

namespace {
TEST(DirSchemaTest, TimesOfTheDirectory) {
  // A fraction is dropped, and the zone is read over without shifting the hour: 09:26:53.5+0100
  // stays 9, 26, 53. Missing minutes or seconds become 0. Of the two-digit years, 99 gives 1999
  // and 06 gives 2006. Month 13 and a single trailing digit are refused.
  struct Case {
    const char* text;
    bool ok;
    int fields[6];
  } cases[] = {
      {"20200314092653Z", true, {2020, 3, 14, 9, 26, 53}},
      {"20200314092653.5+0100", true, {2020, 3, 14, 9, 26, 53}},
      {"2020031409.25Z", true, {2020, 3, 14, 9, 0, 0}},
      {"991231235960Z", true, {1999, 12, 31, 23, 59, 59}},  // UTC time, a leap second
      {"0601020304Z", true, {2006, 1, 2, 3, 4, 0}},
      {"20201314092653Z", false, {}},
      {"2020031409265Z", false, {}},
      {"TRUE", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // -1 is not an expected value in the table, so a field that the parser leaves unset shows up
    // as a mismatch.
    int f[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(dir_parse_time(c.text, f), c.ok) << c.text;
    if (c.ok) {
      for (int i = 0; i < 6; i++) EXPECT_EQ(f[i], c.fields[i]) << c.text << " field " << i;
    }
  }
}
}  // namespace

namespace {
// Plays the part of the place where the system keeps its last error: one hook appends a code, the
// other reads back the newest, or 0 if there is none.
std::vector<int32_t> g_errors;
void record_error(int32_t code) { g_errors.push_back(code); }
int32_t last_recorded() { return g_errors.empty() ? 0 : g_errors.back(); }

// A registry that names a server where nothing listens: the client starts,
// logs the failed root entry and stays usable without a naming context.
TEST(DirNoServerTest, RootEntryFailureIsLoggedAndErrorsReachTheSetter) {
  // This case needs the real library; the server is what is missing.
  unsetenv("ZRE_LDAP_LIB");
  installation inst;
  inst.make("127.0.0.1:1");
  g_logged.clear();
  al_test_tables().vm.log_hook = capture_log;
  al_test_install();
  uint32_t mask = log_set_mask(LOG_HOOK);
  g_errors.clear();
  static const bi_sys_hooks sys = {.dir_set_error = record_error, .dir_get_error = last_recorded};
  // Installed before dir_init, because the failure to be recorded happens inside it.
  bi_hooks_install({.sys = &sys});
  EXPECT_EQ(dir_init(), 0);
  size_t failures = 0;
  // ffffffff is the code -1 printed as 32-bit hexadecimal, the same -1 that the error hook
  // receives.
  for (const std::string& t : g_logged) failures += t.find("RootDSE failure: ffffffff") != std::string::npos;
  EXPECT_EQ(failures, 1u);
  // Without a context the name stands alone after the server, with no comma added.
  EXPECT_EQ(dir_path_of("cn=a"), "LDAP://127.0.0.1:1/cn=a") << "no context, and no second try";
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors.back(), -1);
  std::string text;
  EXPECT_EQ(dir_last_error(&text), -1);
  EXPECT_EQ(text, "Can't contact LDAP server");
  EXPECT_EQ(dir_is_available(), 0);
  // There is no fixture class here, so the test undoes its own setup: first the client, then the
  // hooks and the log, and the installation last.
  dir_exit();
  bi_hooks_install({});
  log_set_mask(mask);
  al_test_tables().vm.log_hook = nullptr;
  al_test_install();
  inst.remove();
}
}  // namespace
