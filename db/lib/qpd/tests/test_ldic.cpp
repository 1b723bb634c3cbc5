// The table-to-driver mapping over table-definition files written per
// test: modules, user lists, companies, audit drivers, read drivers,
// remote references to other machines (through a stand-in remote-file
// layer that maps "host!..." to a directory per host) and HOSTS_PATH.
#include "db/lib/qpd/qpd_ldic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Checks which drivers serve a table in a company, using mapping files written under a temporary
// root directory. The suite set-up creates that root and the files of three other hosts; the
// set-up of each test rewrites the local file, drops the loaded mapping and starts collecting the
// log. Helpers turn a look-up's result into short text to compare with. Remote files are reached
// through the fake_ functions, and only in tests that install them. A loaded mapping is kept, so
// after changing the file, the user or HOSTS_PATH a test must call tabledef_forget() before
// looking up again.
std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
bool logged(const std::string& part) {
  for (const auto& l : log_lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The stand-in file server: "host!<anything>/lib/<file>" is
// <root>/hosts/<host>/lib/<file>.
std::string g_root;
// The open descriptors by handle; fake_open uses the stream's own address as the handle.
std::map<intptr_t, int> g_fds;
int fake_open(al_stream* s, const char* name, char* out, size_t outsize, uint32_t, int) {
  std::string n = name;
  // The host is what stands before the "!", and the path resumes at "/lib/"; what lies between is
  // dropped. With "h!/x/lib/f" the file is <root>/hosts/h/lib/f.
  size_t bang = n.find('!'), lib = n.find("/lib/");
  // The comma expression sets errno and then returns -1, so the caller finds a reason for the
  // failure.
  if (bang == std::string::npos || lib == std::string::npos) return errno = ENOENT, -1;
  std::string path = g_root + "/hosts/" + n.substr(0, bang) + n.substr(lib);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  g_fds[reinterpret_cast<intptr_t>(s)] = fd;
  s->handle = reinterpret_cast<intptr_t>(s);
  std::snprintf(out, outsize, "%s", name);
  return 0;
}
int32_t fake_read(intptr_t h, void* buf, int32_t n) { return int32_t(::read(g_fds[h], buf, size_t(n))); }
int32_t fake_write(intptr_t, const void*, int32_t) { return -1; }
int32_t fake_seek(intptr_t h, int32_t off, int whence) { return int32_t(::lseek(g_fds[h], off, whence)); }
int fake_close(intptr_t h) {
  int fd = g_fds[h];
  // The entry goes with the descriptor, since a later stream may have the same address.
  g_fds.erase(h);
  return ::close(fd);
}
const al_remote_ops k_fake_remote = {fake_open, fake_read, fake_write, fake_seek, fake_close};

// A line holds the tables, the companies, the drivers and an optional mark, with colons between.
// In the drivers "&" joins those used together, "|" separates alternatives and "+" marks the read
// driver. For qaord100 in company 300 the module's line does not apply, so the next line gives
// informix, and its Y adds audit.
const char k_local[] =
    "# the local mapping\n"
    "\n"
    "{alice,bob}qacus100:*:oracle\n"
    "qaord:100,200:tesk+(path='/a,b',x)&audit\n"
    "qacus:*:norud|kelro\n"
    "qaord100:300:informix:Y\n"
    "qbitm100,qbcat100::tesk&oracle+\n"
    "qbxyz100:*:oracle&tesk\n"
    "ttaud100::tesk:Y\n"
    "ttaud110:*:tesk&audit\n"
    "qab:*:msql\n"
    "qzaud100:*:audit\n"
    "qzrem100:*:127.0.0.2|db2\n"
    "qzrem200:*:127.0.0.3\n"
    "qzlop100:*:127.0.0.4\n"
    "qzsam100:*:tesk+(path='/a,b',x)\n"
    "*:*:sybase\n"
    "no second colon: parsing ends here\n"
    "qzaft100:*:tesk\n";

class Mapping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into this array, so it cannot be a constant string.
    char tmpl[] = "/tmp/tolvex-tabledef-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_root = tmpl;
    mkdir((g_root + "/lib").c_str(), 0700);
    mkdir((g_root + "/hosts").c_str(), 0700);
    setenv("ZRE", g_root.c_str(), 1);
    // Remote host names of these tests are numeric; keep any look-up short.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    al_env_reset();
    char host[256];
    ASSERT_EQ(get_host_name(host, sizeof host), 0);
    write_host("127.0.0.2", "qzrem100:*:tesk&msql+\n");
    write_host("127.0.0.3", "qzrem200:*:127.0.0.9(a)+\n");
    // This host's file names the local machine itself, which closes the loop that
    // LoopsBetweenMachinesEnd needs.
    write_host("127.0.0.4", std::string("qzlop100:*:127.0.0.5|") + host + "|tesk\n");
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + g_root + "'").c_str()); }
  void SetUp() override {
    // LoopsBetweenMachinesEnd leaves this variable set, and it changes how remote references are
    // resolved.
    unsetenv("HOSTS_PATH");
    std::strcpy(al_settings.pacc, "tst");
    tabledef_forget();
    al_test_tables().sys.file_server = nullptr;
    write_local(k_local);
    kdm_errno = 0;
    log_lines().clear();
    al_test_tables().vm.log_hook = [](const char* text) { log_lines().emplace_back(text); };
    // Puts the changed test tables into effect, so it has to follow the assignments; tests that
    // set a file server call it again.
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    // The collected log is printed only for a failed test, before the hook is taken away.
    if (HasFailure())
      for (const auto& l : log_lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
    al_test_tables().sys.file_server = nullptr;
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    log_set_mask(old_mask_);
  }
  static void write_local(const std::string& body) {
    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before the next look-up.
    std::ofstream(g_root + "/lib/tabledef" + al_version_string()) << body;
  }
  static void write_host(const std::string& host, const std::string& body) {
    std::string dir = g_root + "/hosts/" + host;
    // mkdir makes one level at a time, so the host's directory has to come before its lib.
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/lib").c_str(), 0700);
    std::ofstream(dir + "/lib/tabledef" + al_version_string()) << body;
  }
  // The items as "name[+]" joined by " & ", alternatives by " | ".
  static std::string drivers(const char* table, int company) {
    std::vector<dd_driver_node*> items;
    if (table_drivers(table, company, &items) != 0) return "error " + std::to_string(kdm_errno);
    std::string text;
    for (const dd_driver_node* i : items) {
      if (!text.empty()) text += " & ";
      // Each entry of the vector is a driver to be used together with the others, and its next_alt
      // chain holds the alternatives to it.
      for (const dd_driver_node* a = i; a; a = a->next_alt) {
        if (a != i) text += " | ";
        text += a->server->name;
        if (a->server->type & DDS_READ) text += "+";
      }
    }
    return text;
  }
  static std::string reader(const char* table, int company) {
    dd_server* s = get_read_driver(table, company);
    return s ? s->name : "none";
  }
  uint32_t old_mask_ = 0;
};

TEST_F(Mapping, TablesCompaniesAndUsers) {
  struct {
    const char* table;
    int company;
    const char* items;
    const char* read;
  } cases[] = {
      {"qaord500", 100, "tesk+ & audit", "tesk"},    // a module's line
      {"qaord500", 200, "tesk+ & audit", "tesk"},
      {"qaord500", 300, "sybase", "sybase"},         // not in the module's companies
      {"qaord500", -1, "tesk+ & audit", "tesk"},     // any company
      {"qaord100", 300, "informix & audit", "informix"},
      {"qacus100", 5, "norud | kelro", "norud"},     // the user list names nobody yet
      {"qbcat100", 7, "tesk & oracle+", "oracle"},   // "+" marks the read driver
      {"qbxyz100", 7, "oracle & tesk", "tesk"},      // else the smaller type word
      {"ttaud100", 0, "tesk", "tesk"},               // audit tables lose their audit driver
      {"ttaud110", 0, "tesk", "tesk"},
      {"qabcd100", 1, "sybase", "sybase"},           // a 3-character name serves no table
      {"qzaud100", 1, "audit", "none"},
      {"qzaft100", 1, "sybase", "sybase"},           // its own line is behind the one that ends the parsing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drivers(c.table, c.company), c.items) << c.table << " " << c.company;
    EXPECT_EQ(reader(c.table, c.company), c.read) << c.table << " " << c.company;
  }
  // The log shows the table followed by the company in three digits: qzaud100 and 1 become
  // qzaud100001.
  EXPECT_TRUE(logged("No ReadDriver defined for 'qzaud100001'"));
}

TEST_F(Mapping, UserListsOnceTheUserIsKnown) {
  // Holds only while no user file has been read in this process.
  EXPECT_FALSE(al_user_known());
  EXPECT_EQ(drivers("qacus100", 1), "norud | kelro");
  read_user_file("carol");  // its settings are not there; the name is taken
  tabledef_forget();
  EXPECT_EQ(drivers("qacus100", 1), "norud | kelro");
  read_user_file("bob");
  // The choice made for carol is still loaded; it must go before bob's name can select the line
  // with the user list.
  tabledef_forget();
  EXPECT_EQ(drivers("qacus100", 1), "oracle");
  // The name outlives this test. Left at bob, qacus100 would keep going to oracle, while other
  // tests expect norud and kelro.
  std::strcpy(al_cur_user, "root");
}

TEST_F(Mapping, DriverItemsAndSharedRecords) {
  std::vector<dd_driver_node*> a, b;
  ASSERT_EQ(table_drivers("qaord500", 100, &a), 0);
  ASSERT_EQ(table_drivers("qzsam100", 100, &b), 0);
  // The quotes are removed and the comma inside them stays; the comma that separates two items
  // becomes the byte 1.
  EXPECT_STREQ(a[0]->server->specs, "path=/a,b\x01x");
  EXPECT_EQ(a[0]->server, b[0]->server) << "the same name, driver items and mark";
  // The read mark is part of the returned type word.
  EXPECT_EQ(driver_type(a[0]->server), 0x19u | DDS_READ);
  EXPECT_EQ(driver_type(a[1]->server), 0x30u);
  EXPECT_EQ(compare_server_lists(a[0], b[0]), 0);
  EXPECT_EQ(compare_server_lists(a[0], a[1]), 1);
  std::vector<dd_driver_node*> c;
  ASSERT_EQ(table_drivers("qacus100", 1, &c), 0);
  // A comparison starts at the node it is given, so the list norud, kelro differs from its own
  // tail kelro.
  EXPECT_EQ(compare_server_lists(c[0], c[0]->next_alt), 1);
  EXPECT_EQ(compare_server_lists(c[0]->next_alt, c[0]->next_alt), 0);
  std::string hosts;
  EXPECT_EQ(driver_hosts("qaord100", 300, &hosts), 0);
  EXPECT_EQ(hosts, "localhost");
  EXPECT_EQ(driver_hosts("ttaud100", 0, &hosts), 0);
  EXPECT_EQ(hosts, "");
  EXPECT_EQ(is_table_driver("qaord500", a[0]->server), 1);
  EXPECT_EQ(is_table_driver("qbitm100", a[0]->server), 0) << "tesk without driver items is another record";
  ASSERT_NE(common_read_driver("qbxyz100"), nullptr);
  EXPECT_STREQ(common_read_driver("qbxyz100")->name, "tesk") << "its line's companies \"*\" end the search";
  EXPECT_EQ(common_read_driver("qbcat100"), nullptr) << "an empty companies field does not end it: sybase follows";
  EXPECT_EQ(common_read_driver("qaord100"), nullptr) << "companies 100 and 200 read from tesk, 300 from informix";
  // Only run here; its output is not checked.
  print_server_list();
}

TEST_F(Mapping, MissingFileAndServerSpec) {
  std::remove((g_root + "/lib/tabledef" + al_version_string()).c_str());
  EXPECT_EQ(drivers("qacus100", 5), "error 505");
  EXPECT_TRUE(logged("lib/tabledef" + std::string(al_version_string()) + " open error 2"));
  EXPECT_TRUE(logged("could not read tabledef for tqacus100005"));
  write_local("qzone100:*:tesk\n");
  tabledef_forget();
  // The file opens this time but has no line for the table and no "*" line to fall back on: the
  // same error with another log text.
  EXPECT_EQ(drivers("qzzzz100", 5), "error 505");
  EXPECT_TRUE(logged("no server defined for 'qzzzz100005', cannot start driver"));
  // From here on this text replaces the file for every table, even for names the file does not
  // hold. The first call wins, and a later one is logged and ignored.
  server_spec("msql+&audit");
  EXPECT_EQ(drivers("qacus100", 5), "msql+ & audit");
  EXPECT_EQ(drivers("anything", 1), "msql+ & audit");
  server_spec("tesk");
  EXPECT_TRUE(logged("Can't redefine server ('tesk' ignored)"));
  EXPECT_EQ(reader("qacus100", 5), "msql");
}

TEST_F(Mapping, RemoteFilesThatCannotBeRead) {
  // Without a file server the host's file is refused: the next alternative.
  EXPECT_EQ(drivers("qzrem100", 1), "db2");
  EXPECT_EQ(drivers("qzrem100", 2), "db2") << "the host is not asked again";
  // This line has the remote reference alone, so no alternative is left and the look-up fails.
  EXPECT_EQ(drivers("qzrem200", 1), "error 505");
  EXPECT_EQ(common_read_driver("qzrem200"), nullptr);
}

TEST_F(Mapping, RemoteFilesOfOtherMachines) {
  al_test_tables().sys.file_server = [] { return &k_fake_remote; };
  al_test_install();
  // The host's file is readable now, so its two drivers take the reference's place, each with the
  // host's name in front, and the alternative db2 is not used.
  EXPECT_EQ(drivers("qzrem100", 1), "127.0.0.2!tesk & 127.0.0.2!msql+");
  EXPECT_EQ(reader("qzrem100", 1), "127.0.0.2!msql");
  std::vector<dd_driver_node*> items;
  ASSERT_EQ(table_drivers("qzrem100", 1, &items), 0);
  // The same type as a local tesk, with the bit for another machine added.
  EXPECT_EQ(driver_type(items[0]->server), 0x19u | DDS_REMOTE_MACHINE);
  EXPECT_EQ(is_table_driver("qzrem100", items[1]->server), 1);
  // A reference in another machine's file goes on through that machine.
  ASSERT_EQ(table_drivers("qzrem200", 1, &items), 0);
  ASSERT_EQ(items.size(), 1u);
  char host[256];
  get_host_name(host, sizeof host);
  EXPECT_STREQ(items[0]->server->name, "127.0.0.3!remote_server");
  // The reference's own item "a" comes first, then the path of hosts passed so far, which here is
  // just this machine.
  EXPECT_EQ(std::string(items[0]->server->specs), std::string("a,HOSTS_PATH=") + host);
  EXPECT_EQ(items[0]->server->type & DDS_KIND, DDS_REMOTE_REF);
  EXPECT_FALSE(items[0]->server->type & DDS_READ) << "the mark of the local reference, which has none";
  std::string hosts;
  EXPECT_EQ(driver_hosts("qzrem100", 1, &hosts), 0);
  EXPECT_EQ(hosts, "");
}

TEST_F(Mapping, LoopsBetweenMachinesEnd) {
  al_test_tables().sys.file_server = [] { return &k_fake_remote; };
  al_test_install();
  // 127.0.0.4 hands on to 127.0.0.5, which the request has passed, and to
  // this machine itself: both are dropped, tesk there remains.
  setenv("HOSTS_PATH", "10.0.0.1:127.0.0.5", 1);
  EXPECT_EQ(drivers("qzlop100", 1), "127.0.0.4!tesk");
  // The path was applied when the mapping was loaded, so the new value counts only after a fresh
  // load.
  tabledef_forget();
  setenv("HOSTS_PATH", "10.0.0.1", 1);
  EXPECT_EQ(drivers("qzlop100", 1), "127.0.0.4!remote_server | 127.0.0.4!tesk");
  std::vector<dd_driver_node*> items;
  ASSERT_EQ(table_drivers("qzlop100", 1, &items), 0);
  char host[256];
  get_host_name(host, sizeof host);
  // This machine is appended to the path it received, so that hosts further on can recognise it.
  EXPECT_EQ(std::string(items[0]->server->specs), std::string("HOSTS_PATH=10.0.0.1:") + host);
}

TEST_F(Mapping, InstallIdentity) {
  char host[256];
  get_host_name(host, sizeof host);
  // The last word is the pacc setting made in SetUp.
  EXPECT_EQ(std::string(install_identity()), g_root + "@" + host + " tst");
  EXPECT_EQ(install_identity(), install_identity());
}

}  // namespace
