// The run time's resource table: its rows, defaults, the environment
// override over resource files, and rows that nothing reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_res.h"
#include "logic/mir/mir/mr_resource.h"

namespace {

// Registers the resource table once for the suite, since its values live in the global mr_res and
// carry over from test to test. Each test gets its own directory for the resource file it loads.
class ResourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    al_init("/opt/zre/bin/tolvex");
    // A value from the user's environment would override the table, so these variables are removed
    // before it is added.
    unsetenv("ZRE_TIMESLICE");
    unsetenv("ZRE_BONUS_ENABLE");
    unsetenv("ZRE_BONUS_TIME_SLICE");
    unsetenv("VESK_ART_USER");
    ASSERT_EQ(al_add_resource_table(resource_table()), 0);
  }
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tlx_mres_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Cleared here as well, so that a test that stops halfway does not pass its override on to the
    // next.
    unsetenv("ZRE_TIMESLICE");
    std::filesystem::remove_all(dir_);
  }
  // Writes the text to a file and loads it, returning the number of lines accepted. The temporary
  // stream closes at the end of its statement, so the file is complete before it is read.
  int load(const std::string& text) {
    std::string path = dir_ + "/res";
    std::ofstream(path) << text;
    return al_load_resources(("@" + path).c_str(), nullptr);
  }
  std::string dir_;
};

TEST_F(ResourceTest, RowsInTableOrder) {
  const al_resource* t = resource_table();
  int n = 0;
  while (t[n].name && t[n].name[0]) n++;
  EXPECT_EQ(n, MR_RESOURCE_ROWS);
  struct {
    int row;
    const char* name;
    uint32_t type;
    const char* env;
  } rows[] = {
      {0, "dbg_disp", RES_INT, ""},
      {5, "3gl_menu_shell", RES_STRING, ""},
      {7, "timeslice", RES_INT | RES_ENV, "ZRE_TIMESLICE"},
      {8, "timeout", RES_BYTE, ""},
      {22, "bonus_time_slice", RES_INT | RES_ENV, "ZRE_BONUS_TIME_SLICE"},
      {31, "art_user", RES_STRING | RES_ENV, "VESK_ART_USER"},
      {35, "xml_numCursors", RES_INT | RES_ENV, "XML_NUMCURSORS"},
      {44, "worktop_trees", RES_STRING, ""},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(t[r.row].name, r.name);
    // Only the kind and the environment bit are compared; other type bits are masked out.
    EXPECT_EQ(t[r.row].type & (RES_KIND_MASK | RES_ENV), r.type) << r.name;
    EXPECT_STREQ(t[r.row].env, r.env) << r.name;
    EXPECT_EQ(t[r.row].size, 0u);
    EXPECT_EQ(t[r.row].handler, nullptr);
  }
}

TEST_F(ResourceTest, Defaults) {
  EXPECT_EQ(mr_res.timeslice, 1024);
  EXPECT_EQ(mr_res.bonus_enable, 0);
  EXPECT_EQ(mr_res.bonus_time_slice, 1073741824);
  EXPECT_EQ(mr_res.cvt_ldc_cf, -1);
  EXPECT_EQ(mr_res.check_on_input, 1);
  EXPECT_EQ(mr_res.ds_timeout_detect, 30);
  EXPECT_EQ(mr_res.java_queue_size, -1);
  EXPECT_STREQ(mr_res.art_user, "VESK");
  EXPECT_EQ(mr_res.s3gl_menu_shell, nullptr);
  // With no menu shell set, the function falls back to this name.
  EXPECT_STREQ(menu_shell_object(), "ottstpmenu");
}

TEST_F(ResourceTest, EnvironmentBeatsTheResourceFile) {
  EXPECT_EQ(load("timeslice: 500\n"), 1);
  EXPECT_EQ(mr_res.timeslice, 500);
  setenv("ZRE_TIMESLICE", "77", 1);
  // The file says 600, but the variable wins with 77.
  load("timeslice: 600\n");
  EXPECT_EQ(mr_res.timeslice, 77);
  unsetenv("ZRE_TIMESLICE");
  // With the variable gone the file counts again. The value loaded is the default, which the other
  // tests expect to find.
  load("timeslice: 1024\n");
  EXPECT_EQ(mr_res.timeslice, 1024);
}

TEST_F(ResourceTest, RowsReadByNothingAreAccepted) {
  // All four lines count as accepted, including those whose value has no reader.
  EXPECT_EQ(load("logfile: /tmp/x.log\nterm: vt220\nnieh: 0\n3gl_menu_shell: omenu1\n"), 4);
  EXPECT_STREQ(mr_res.term, "vt220");
  EXPECT_STREQ(menu_shell_object(), "omenu1");
}

}  // namespace
