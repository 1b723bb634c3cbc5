// Company mapping: the file's rules, inheritance, look-ups, the identity,
// the SEND_COMPNR body and the shared copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_int.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Checks how a mapping text turns into entries and which physical company a table and logical
// number then give. The parser tests work on local lists, in which this helper finds an entry by
// its exact name, or gives null. The fixture's tests write a mapping file into a temporary
// installation and go through the process-wide mapping, which is loaded on first use and cleared
// by compnr_reset. The last test adds a shared segment and a child process to show where a second
// reader gets its mapping.
const compnr_entry* entry(const std::vector<compnr_entry>& list, const std::string& name) {
  for (const auto& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(CompnrParse, Cases) {
  struct {
    const char* what;
    const char* text;
    bool ok;
    const char* entry;
    // The physical number is what the logical one must map to through the named entry; both are
    // unused when the text must be refused.
    uint16_t logical, physical;
  } cases[] = {
      {"plain line", "tc:100:200,201\n", true, "tc", 201, 100},
      {"comments and empty lines", "# x\n\ntc:100:200\r\n", true, "tc", 200, 100},
      {"same line twice", "tc:100:200\ntc:100:200\n", true, "tc", 200, 100},
      {"identity pair", "tccom010:5:5\n", true, "tccom010", 5, 5},
      {"no second colon maps nothing", "tc:100\n", true, "tc", 100, 100},
      {"module keeps its own pair", "tc:100:200\ntccom:300:200\n", true, "tccom", 200, 300},
      {"module inherits the rest", "tc:100:201\ntccom:300:200\n", true, "tccom", 201, 100},
      {"table inherits from its module", "tc:100:201\ntccom:300:200\ntccom010:7:8\n", true, "tccom010", 200, 300},
      {"logical mapped twice", "tc:100:200\ntc:101:200\n", false, nullptr, 0, 0},
      {"logical used as physical", "tc:100:200\ntc:300:100\n", false, nullptr, 0, 0},
      {"physical used as logical", "tc:100:200\ntc:200:300\n", false, nullptr, 0, 0},
  };
  for (auto& c : cases) {
    std::vector<compnr_entry> list;
    std::vector<std::string> errors;
    int rc = compnr_parse(c.text, &list, &errors);
    EXPECT_EQ(rc == 0, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(list.empty()) << c.what << ": an inconsistent file maps nothing";
      ASSERT_FALSE(errors.empty()) << c.what;
      continue;
    }
    const compnr_entry* e = entry(list, c.entry);
    ASSERT_NE(e, nullptr) << c.what;
    // For "table inherits from its module", 200 gives 300: tccom's own pair wins over tc, and
    // tccom010 takes it over beside its pair 7:8. A number without a pair maps to itself, as 100
    // does for "tc:100".
    EXPECT_EQ(map_compnr(e, c.logical), c.physical) << c.what;
  }
}

TEST(CompnrParse, ReverseListsLeaveIdentityPairsOut) {
  std::vector<compnr_entry> list;
  std::vector<std::string> errors;
  ASSERT_EQ(compnr_parse("tccom010:5:5\ntc:100:200,201\n", &list, &errors), 0);
  // The entry itself stays in the list; only its reverse list is empty, since 5 to 5 changes
  // nothing.
  EXPECT_TRUE(entry(list, "tccom010")->reverse.empty());
  const auto* logicals = compnr_logicals(entry(list, "tc"), 100);
  ASSERT_NE(logicals, nullptr);
  EXPECT_EQ(*logicals, (std::vector<uint16_t>{200, 201}));
  EXPECT_EQ(list.front().name, "tc") << "newest first";
}

TEST(CompnrParse, ErrorReport) {
  std::vector<compnr_entry> list;
  std::vector<std::string> errors;
  // The first line stands and only the second is reported, because logical 200 already belongs to
  // physical 100.
  compnr_parse("tc:100:200\ntc:101:200\n", &list, &errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "\ntc:101:200 (phys = 101, log = 200):\nlogical company number already mapped to another "
                       "physical company.");
}

// A temporary installation with a mapping file.
class Compnr : public ::testing::Test {
 protected:
  std::string zre;
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char t[] = "/tmp/compnrXXXXXX";
    zre = mkdtemp(t);
    mkdir((zre + "/lib").c_str(), 0755);
    // The variable must be set before al_env_reset, so that the environment is taken anew from
    // this directory.
    setenv("ZRE", zre.c_str(), 1);
    al_env_reset();
    compnr_reset();
    dbc_use_shm_info = 1;
    kdm_errno = 0;
  }
  void TearDown() override {
    compnr_reset();
    std::system(("rm -rf '" + zre + "'").c_str());
  }
  // Opening the file truncates it, so a second call replaces the whole mapping.
  void write_map(const std::string& text) {
    std::ofstream(zre + "/lib/compnr" + al_version_string()) << text;
  }
};

TEST_F(Compnr, IdentityAndLookups) {
  write_map("tc:100:200\ntccom:300:200\n");
  // Nothing has read the file explicitly; asking for the identity is enough to load it.
  std::string id = compnr_map_string();
  EXPECT_EQ(id.rfind(std::string(zre_dir()) + "@", 0), 0u) << id;
  EXPECT_EQ(id.find("no-time"), std::string::npos);
  // "YYMMDD hh:mm:ss" at the end.
  ASSERT_GE(id.size(), 15u);
  // The stamp is 15 characters long, with the blank before the 8-character time and a colon before
  // the last two digits.
  EXPECT_EQ(id[id.size() - 9], ' ');
  EXPECT_EQ(id[id.size() - 3], ':');
  // The most specific entry wins: tccom gives 300 here, tcxyz010 falls back to tc and gets 100,
  // and qacus100 has no entry and keeps 200.
  EXPECT_EQ(get_physical_compnr("tccom010", 200), 300);
  EXPECT_EQ(get_physical_compnr("tcxyz010", 200), 100);
  EXPECT_EQ(get_physical_compnr("qacus100", 200), 200);
  // A table name of seven characters is refused. 0xFFFF is the failure result, and kdm_errno tells
  // this case from the company number out of range below.
  EXPECT_EQ(get_physical_compnr("tccom01", 200), 0xFFFF);
  EXPECT_EQ(kdm_errno, 102);
  EXPECT_EQ(get_physical_compnr("tccom010", 1000), 0xFFFF);
  EXPECT_EQ(kdm_errno, 519);
}

TEST_F(Compnr, MissingFile) {
  // A missing file counts as an empty mapping, not as an error.
  EXPECT_EQ(read_compnr_file(), 0);
  std::string id = compnr_map_string();
  EXPECT_EQ(id.substr(id.size() - 7), "no-time");
  EXPECT_EQ(get_physical_compnr("tccom010", 5), 5);
  bytes body = written([](al_stream* s) { send_compnr_part(s, nullptr, nullptr); });
  EXPECT_EQ(body, wire().str(id).u32(0).b) << "an empty mapping: the identity and a count of 0";
}

TEST_F(Compnr, InconsistentFileIsLoggedAndIgnored) {
  write_map("tc:100:200\ntc:101:200\n");
  std::vector<std::string> lines;
  // A lambda used as a plain function pointer cannot capture, so it reaches the local list through
  // this static pointer.
  static std::vector<std::string>* sink;
  sink = &lines;
  al_test_tables().vm.log_hook = [](const char* text) { sink->emplace_back(text); };
  // Changes to the test tables are followed by an install, both here and when the hook is removed.
  al_test_install();
  uint32_t old = log_set_mask(LOG_HOOK);
  EXPECT_EQ(read_compnr_file(), -1);
  // Removed before the list goes out of scope, as the hook would otherwise write through a
  // dangling pointer.
  al_test_tables().vm.log_hook = nullptr;
  al_test_install();
  log_set_mask(old);
  EXPECT_EQ(kdm_errno, 401);
  // Joined first, so the search does not depend on how the message is split over log calls.
  std::string all;
  for (auto& l : lines) all += l;
  EXPECT_NE(all.find("will be ignored"), std::string::npos) << all;
  // Neither 100 nor 101 is used: even the valid first line is dropped along with the file.
  EXPECT_EQ(get_physical_compnr("tccom010", 200), 200);
}

TEST_F(Compnr, SendCompnrBody) {
  write_map("tc:100:200,201\ntccom010:5:5\n");
  bytes body = written([](al_stream* s) { send_compnr_part(s, nullptr, nullptr); });
  wire w;
  w.str(compnr_map_string()).u32(2);
  // Entries go out newest first. The count of 0 reflects the identity pair, which has no reverse
  // list.
  w.str("tccom010").u32(0);
  // One physical company, 100, followed by its two logical numbers.
  w.str("tc").u32(1).u16(100).u16(2).u16(200).u16(201);
  EXPECT_EQ(body, w.b);
}

}  // namespace

namespace {

// The first run time puts the mapping into the segment; a second process
// of the same installation takes it from there, not from the file (whose
// text changes here under the same time stamp).
TEST_F(Compnr, SecondProcessUsesTheSharedCopy) {
  shm_reset_names();
  // The segment has to exist before the first read, which is what places the mapping in it.
  ASSERT_TRUE(shm_create(1 << 20, 1, 0, 0));
  write_map("tc:100:200\n");
  std::string path = zre + "/lib/compnr" + al_version_string();
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  ASSERT_EQ(read_compnr_file(), 0);
  EXPECT_EQ(get_physical_compnr("tccom010", 200), 100);
  std::string id = compnr_map_string();
  ASSERT_NE(shm_header_ptr()->slots[SHM_SLOT_COMPNRS], nullptr);

  write_map("tc:300:200\n");
  // Puts back the times saved before the change, so the file looks the same as the one behind the
  // shared copy.
  timespec times[2] = {sb.st_atim, sb.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child inherits the parent's loaded mapping through the fork and must drop it, or the
    // shared copy would not be put to use.
    compnr_reset();
    if (read_compnr_file() != 0) _exit(1);
    if (id != compnr_map_string()) _exit(2);
    // Exit codes 1, 2 and 3 name the step that failed. _exit keeps the child from running the
    // parent's exit handlers.
    _exit(get_physical_compnr("tccom010", 200) == 100 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Without the segment the file's new text is read.
  while (shm_linked() > 0) unlink_shm();
  // The parent also still holds the old mapping, so it is cleared before the look-up that must now
  // find 300.
  compnr_reset();
  EXPECT_EQ(get_physical_compnr("tccom010", 200), 300);
  shm_purge_names();
  shm_reset_names();
}

}  // namespace
