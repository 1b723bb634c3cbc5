/*
 * Exercises how shared libraries are found, opened, searched for symbols and closed, using copies
 * of the system's math library placed in a temporary directory tree. The fixture points ZRE at
 * that tree, and each test adds the environment variables and copies it needs. Loading goes from
 * an optional variable or a given name to a full path or the search path, whereas sli_find only
 * reports where a file lies. Environment, working directory and log mask are process-wide, so the
 * order of setting and restoring them matters.
 */
#include "general/lib/al_1/al_shlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A real library of the system serves as the fixture: its path comes from
// the loader, and copies of it are put where the search should find them.
std::string libm_path() {
  // dladdr reports the file that holds the address of cos, which gives the real path whatever
  // directory the distribution uses. On failure the result is an empty string.
  Dl_info di{};
  void* h = dlopen("libm.so.6", RTLD_NOW);
  void* sym = h ? dlsym(h, "cos") : nullptr;
  if (!sym || !dladdr(sym, &di)) return "";
  return di.dli_fname;
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// Each test gets its own tree with an installation library directory, an extra directory and a
// working directory. The library variables are unset first, so settings of the calling shell
// cannot change a result.
class ShLib : public ::testing::Test {
 protected:
  std::string root, cwd_before;
  void SetUp() override {
    char t[] = "/tmp/shlibXXXXXX";
    root = mkdtemp(t);
    mkdir((root + "/zre").c_str(), 0755);
    mkdir((root + "/zre/shlib").c_str(), 0755);
    mkdir((root + "/extra").c_str(), 0755);
    mkdir((root + "/cwd").c_str(), 0755);
    setenv("ZRE", (root + "/zre").c_str(), 1);
    unsetenv("ZRE_LIB_PATH");
    unsetenv("TLX_TEST_LIB");
    char buf[4096];
    // Remembered because some tests change into the tree. TearDown must leave it again before
    // deleting it.
    cwd_before = getcwd(buf, sizeof buf);
  }
  void TearDown() override {
    (void)!chdir(cwd_before.c_str());
    unsetenv("ZRE");
    unsetenv("ZRE_LIB_PATH");
    unsetenv("TLX_TEST_LIB");
    std::system(("rm -rf '" + root + "'").c_str());
  }
};

TEST_F(ShLib, DebugSwitchesTraceTheOpen) {
  // Static storage keeps the table valid after its address is handed over. The hooks not named
  // here are null.
  static const al_vm_hooks dbg = {.sli_dbg = [] { return uint32_t{0x400 | 0x80000}; }};
  al_hooks_install({.vm = &dbg});
  log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  void* h = sli_open("libm.so.6");
  std::string log = testing::internal::GetCapturedStderr();
  // The hooks are taken out before the first assertion, since a failing ASSERT returns at once and
  // would leave them active for later tests.
  al_hooks_install({});
  ASSERT_NE(h, nullptr);
  sli_close(h);
  EXPECT_NE(log.find("sli_open(libm.so.6) (errno="), std::string::npos) << log;
  EXPECT_NE(log.find("with path '" + root + "/zre/shlib'"), std::string::npos) << log;
  EXPECT_NE(log.find("sli_open(libm.so.6) OK"), std::string::npos) << log;
}

TEST_F(ShLib, SearchPathHasOnlyAbsoluteInstallationEntries) {
  // Both ';' and ':' separate entries. The relative entry and '.' are dropped, /x stays although
  // it was never created, and the installation's own directory comes last.
  setenv("ZRE_LIB_PATH", (root + "/extra;relative:.:" + root + "/x").c_str(), 1);
  EXPECT_EQ(sli_search_path(), root + "/extra:" + root + "/x:" + root + "/zre/shlib");
}

TEST_F(ShLib, VariableWithBareNameGetsSuffixAndSearchPath) {
  std::string m = libm_path();
  ASSERT_FALSE(m.empty());
  copy_file(m, root + "/zre/shlib/mymath.so");
  setenv("TLX_TEST_LIB", "mymath", 1);
  // The variable wins over the name passed in. Its value "mymath" becomes mymath.so and is found
  // in zre/shlib.
  void* h = sli_load("/nonexistent/ignored", "TLX_TEST_LIB");
  ASSERT_NE(h, nullptr);
  auto cosf = reinterpret_cast<double (*)(double)>(sli_symbol(h, "cos"));
  ASSERT_NE(cosf, nullptr);
  // Calling the function shows that a working library was mapped, not merely that some address
  // came back.
  EXPECT_DOUBLE_EQ(cosf(0.0), 1.0);
  EXPECT_EQ(sli_symbol(h, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(sli_symbol(h, nullptr), nullptr);
  EXPECT_EQ(sli_close(h), 0);
  // The original ".dll" form of a name maps onto ".so".
  setenv("TLX_TEST_LIB", "mymath.dll", 1);
  h = sli_load(nullptr, "TLX_TEST_LIB");
  EXPECT_NE(h, nullptr);
  sli_close(h);
}

TEST_F(ShLib, FullPathIsLoadedExactly) {
  std::string m = libm_path();
  void* h = sli_load(m.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  sli_close(h);
  // A path that does not exist is tried with the suffix along the path.
  copy_file(m, root + "/zre/shlib/drv.so");
  // TLX_TEST_LIB is unset here, so the name "drv" is used instead of a value from the variable.
  h = sli_load("drv", "TLX_TEST_LIB");
  EXPECT_NE(h, nullptr);
  sli_close(h);
}

TEST_F(ShLib, FindLooksOnlyAlongTheSearchPath) {
  std::string m = libm_path();
  copy_file(m, root + "/extra/found.so");
  // The same file name lies in two directories. The copy in extra must win, because ZRE_LIB_PATH
  // entries come before the installation directory.
  copy_file(m, root + "/zre/shlib/found.so");
  copy_file(m, root + "/zre/shlib/last.so");
  copy_file(m, root + "/cwd/here.so");
  ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
  setenv("ZRE_LIB_PATH", (root + "/extra").c_str(), 1);
  EXPECT_EQ(sli_find("found.so"), root + "/extra/found.so");
  EXPECT_EQ(sli_find("last.dll"), root + "/zre/shlib/last.so");
  EXPECT_EQ(sli_find("here.so"), "");
  EXPECT_EQ(sli_find("libm.so.6"), "") << "never the system loader's own search";
  // Joined to the extra directory, this name would reach an existing file, so the empty result
  // shows that names with a directory part are not looked up.
  EXPECT_EQ(sli_find("../zre/shlib/last.so"), "");
  EXPECT_EQ(sli_find(nullptr), "");
}

TEST_F(ShLib, CurrentDirectoryIsNeverSearched) {
  std::string m = libm_path();
  copy_file(m, root + "/cwd/planted.so");
  ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
  EXPECT_EQ(sli_open("planted.so"), nullptr);
  EXPECT_EQ(sli_load("planted", nullptr), nullptr);
  EXPECT_EQ(sli_load("planted.so", nullptr), nullptr);
  // The dynamic loader would take a name with a slash relative to the working directory, so this
  // form has to be refused before it gets there.
  EXPECT_EQ(sli_open("./planted.so"), nullptr);
}

TEST_F(ShLib, FailuresAndNullModule) {
  log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sli_load(nullptr, nullptr), nullptr);
  EXPECT_EQ(sli_load("/no/such/lib", nullptr), nullptr);
  EXPECT_EQ(sli_load("/no/such/lib", "TLX_TEST_LIB"), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  // A null library name is logged as NULL and a null variable name as '-', so no null pointer
  // reaches the formatting.
  EXPECT_NE(log.find("Load of shared library failed 'NULL','-'"), std::string::npos) << log;
  EXPECT_NE(log.find("Load of shared library failed '/no/such/lib','-'"), std::string::npos) << log;
  EXPECT_NE(log.find("Load of shared library failed '/no/such/lib','TLX_TEST_LIB'"), std::string::npos) << log;
  EXPECT_EQ(sli_open(nullptr), nullptr);
  // Closing null counts as success, so callers can close the result of a failed open without
  // testing it.
  EXPECT_EQ(sli_close(nullptr), 0);
}

}  // namespace
