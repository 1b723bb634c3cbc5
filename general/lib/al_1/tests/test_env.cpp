// Installation environment: root forms, installation name, temporary
// directory fallbacks, the search list, environment put, the settings file,
// version texts and the bounded copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"

namespace fs = std::filesystem;

namespace {

// Sets variables for one test and puts the old values back afterwards.
class EnvTest : public testing::Test {
 protected:
  // A null value unsets the variable. The reset makes the library read the environment again,
  // since it keeps the root it has read.
  void SetVar(const char* name, const char* value) {
    // Only the first call for a name saves the old value; a later one would save what the test
    // itself had set.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    al_env_reset();
  }
  // The directory is noted in dirs_, so teardown removes it with its contents.
  std::string MakeDir() {
    char tmpl[] = "/tmp/tlx_env_XXXXXX";
    std::string d = mkdtemp(tmpl);
    dirs_.push_back(d);
    return d;
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v)
        setenv(name.c_str(), v->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    for (auto& d : dirs_) {
      // A test may have taken write access from its directory, and without it the entries inside
      // could not be deleted. Errors go to ec, so cleanup does not throw.
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(d, ec);
    }
    // Comes after the variables are restored, so the next test does not start with a root kept
    // from this one.
    al_env_reset();
  }
  // An empty optional means the variable was not set, which differs from being set to an empty
  // text.
  std::map<std::string, std::optional<std::string>> saved_;
  std::vector<std::string> dirs_;
};

// al_zre_root and zre_dir(1) give the root as it was set, while zre_dir() turns backslashes into
// slashes. An unset root is an empty text, not null.
TEST_F(EnvTest, RootKeepsItsFormAndGivesASlashForm) {
  SetVar("ZRE", "C:\\zre\\inst");
  EXPECT_STREQ(al_zre_root(), "C:\\zre\\inst");
  EXPECT_STREQ(zre_dir(), "C:/zre/inst");
  EXPECT_STREQ(zre_dir(1), "C:\\zre\\inst");

  SetVar("ZRE", nullptr);
  EXPECT_STREQ(al_zre_root(), "");
  EXPECT_STREQ(zre_dir(), "");
}

TEST_F(EnvTest, RootIsReadOnceUntilReset) {
  SetVar("ZRE", "/first");
  EXPECT_STREQ(zre_dir(), "/first");
  // Uses setenv directly because SetVar would also reset the library and hide the kept value. The
  // earlier SetVar has saved the original, so teardown still restores it.
  setenv("ZRE", "/second", 1);
  EXPECT_STREQ(zre_dir(), "/first");
  al_env_reset();
  EXPECT_STREQ(zre_dir(), "/second");
}

// A root of 5001 characters counts as no root; a cut path could name some other directory.
TEST_F(EnvTest, OverlongRootIsRefused) {
  std::string huge(5000, 'a');
  SetVar("ZRE", ("/" + huge).c_str());
  EXPECT_STREQ(al_zre_root(), "");
}

TEST_F(EnvTest, InstallationNameDefaultsToZre) {
  struct {
    const char* value;
    const char* expected;
  } cases[] = {{nullptr, "Zre"}, {"", "Zre"}, {"Prod2", "Prod2"}};
  for (auto& c : cases) {
    SetVar("ZRE_NAME", c.value);
    EXPECT_STREQ(al_install_name(), c.expected);
  }
}

// The order is ZRE_TMP, then the tmp directory below ZRE, then TMPDIR, then /tmp. Each step takes
// away the current winner and checks that the next one is chosen.
TEST_F(EnvTest, TemporaryDirectoryFallsBackInOrder) {
  std::string usable = MakeDir();
  std::string zre = MakeDir();
  std::string sys = MakeDir() + "/MixedCase";
  fs::create_directory(sys);

  SetVar("TMPDIR", sys.c_str());
  SetVar("ZRE", zre.c_str());

  // ZRE_TMP usable: it wins.
  SetVar("ZRE_TMP", usable.c_str());
  EXPECT_EQ(std::string(al_tmpdir()), usable);

  // ZRE_TMP missing on disk: $ZRE/tmp when it exists.
  fs::create_directory(zre + "/tmp");
  // The variable is set but names nothing on disk, so being set is not enough to win.
  SetVar("ZRE_TMP", (usable + "/gone").c_str());
  EXPECT_EQ(std::string(al_tmpdir()), zre + "/tmp");
  EXPECT_EQ(std::string(get_zre_tmp(1)), zre + "/tmp");

  // Neither: the system's directory, case kept and unchecked.
  fs::remove(zre + "/tmp");
  SetVar("ZRE_TMP", nullptr);
  EXPECT_EQ(std::string(al_tmpdir()), sys);

  // With ZRE unset as well, only the fixed /tmp is left.
  SetVar("TMPDIR", nullptr);
  SetVar("ZRE", nullptr);
  EXPECT_STREQ(al_tmpdir(), "/tmp");
}

TEST_F(EnvTest, TemporaryDirectoryMustBeADirectory) {
  std::string d = MakeDir();
  // The unnamed stream is destroyed at the end of the statement, so the file is on disk before the
  // lookup.
  std::ofstream(d + "/file") << "x";
  SetVar("ZRE", nullptr);
  SetVar("TMPDIR", nullptr);
  SetVar("ZRE_TMP", (d + "/file").c_str());
  EXPECT_STREQ(al_tmpdir(), "/tmp");
}

TEST_F(EnvTest, TemporaryDirectoryNeedsWriteAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  std::string ro = MakeDir();
  // Mode 0500 lets the owner list and enter the directory but not create files in it.
  chmod(ro.c_str(), 0500);
  SetVar("ZRE", nullptr);
  SetVar("TMPDIR", nullptr);
  SetVar("ZRE_TMP", ro.c_str());
  EXPECT_STREQ(al_tmpdir(), "/tmp");
}

// Each element gives two entries, first below ZRE and then the same path behind ${ZRE_REM}!. A
// semicolon at the end adds an empty element, which still gives its two entries. The result is the
// length without the NUL.
TEST_F(EnvTest, SearchListTriesEachElementLocallyThenRemotely) {
  char out[512];
  struct {
    const char* name;
    const char* list;
  } cases[] = {
      {"lib/a", "${ZRE}/lib/a;${ZRE_REM}!${ZRE}/lib/a"},
      {"a;b", "${ZRE}/a;${ZRE_REM}!${ZRE}/a;${ZRE}/b;${ZRE_REM}!${ZRE}/b"},
      {"a;", "${ZRE}/a;${ZRE_REM}!${ZRE}/a;${ZRE}/;${ZRE_REM}!${ZRE}/"},
  };
  for (auto& c : cases) {
    int n = al_search_list(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.list);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.list)));
  }
  // The list for lib/a has 36 characters, far more than 20 bytes can hold.
  char small[20];
  EXPECT_EQ(al_search_list("lib/a", small, sizeof small), -1);
  // The list and its terminator fit exactly, or the list is refused whole.
  const std::string two = "${ZRE}/a;${ZRE_REM}!${ZRE}/a;${ZRE}/bc;${ZRE_REM}!${ZRE}/bc";
  // One byte beyond the text is for the NUL, so this size fits exactly and one byte less is
  // refused.
  std::vector<char> fit(two.size() + 1, 'x');
  EXPECT_EQ(al_search_list("a;bc", fit.data(), fit.size()), static_cast<int>(two.size()));
  EXPECT_EQ(std::string(fit.data()), two);
  EXPECT_EQ(al_search_list("a;bc", fit.data(), fit.size() - 1), -1);
}

// The list is a format whose arguments are filled in before the search. At first only lib/b
// exists, so the missing lib/a is passed over; once lib/a exists it wins by its place in the list.
TEST_F(EnvTest, SearchOpenTakesTheFirstElementThatOpens) {
  std::string zre = MakeDir();
  fs::create_directory(zre + "/lib");
  std::ofstream(zre + "/lib/b") << "second\n";
  SetVar("ZRE", zre.c_str());
  SetVar("ZRE_REM", nullptr);
  al_stream* s = al_open_search("lib/%s;lib/%s", "a", "b");
  ASSERT_NE(s, nullptr);
  char line[32];
  ASSERT_NE(sgets(line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, "second");
  sclose(s);

  std::ofstream(zre + "/lib/a") << "first\n";
  s = al_open_search_mode("lib/a;lib/b", "rb");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(sgets(line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, "first");
  sclose(s);

  EXPECT_EQ(al_open_search("lib/c"), nullptr);
  // The expanded list is too long, and it is refused with ENAMETOOLONG instead of being cut and
  // searched.
  std::string huge(600, 'x');
  EXPECT_EQ(al_open_search("%s", huge.c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(EnvTest, PutenvOverwritesOnlyWhenAsked) {
  SetVar("ENV_TEST_X", "old");
  // Keeping the old value is not an error, so the result is 0 in both cases.
  EXPECT_EQ(al_putenv("ENV_TEST_X", "new", 0), 0);
  EXPECT_STREQ(al_getenv("ENV_TEST_X"), "old");
  EXPECT_EQ(al_putenv("ENV_TEST_X", "new", 1), 0);
  EXPECT_STREQ(al_getenv("ENV_TEST_X"), "new");

  SetVar("ENV_TEST_Y", nullptr);
  // An unset variable is set even with overwrite 0, and an equals sign in the value is kept.
  EXPECT_EQ(al_putenv("ENV_TEST_Y", "v=w", 0), 0);
  EXPECT_STREQ(al_getenv("ENV_TEST_Y"), "v=w");

  std::string long_value(1000, 'z');
  EXPECT_EQ(al_putenv("ENV_TEST_Y", long_value.c_str(), 1), 0);
  EXPECT_EQ(std::string(al_getenv("ENV_TEST_Y")), long_value);  // not cut

  // An empty name or one with an equals sign cannot be an environment name, so both are refused.
  EXPECT_EQ(al_putenv("", "x", 1), -1);
  EXPECT_EQ(al_putenv("A=B", "x", 1), -1);
}

// With terminate set, one NUL is added after the copied bytes and the result points past it. For
// "ab" and n = 5 the copy takes a, b and the source's own NUL, then adds another, so the result
// advances by 4. With n = 0 only the added NUL is written, and a negative n writes nothing.
TEST(EnvText, StrlcpyCopiesAtMostN) {
  struct {
    const char* src;
    int n;
    int terminate;
    const char* stored;
    int advance;
  } cases[] = {
      {"abcdef", 3, 1, "abc", 4},  // cut, NUL added, result past it
      {"abcdef", 3, 0, "abc", 3},  // cut, nothing added
      {"ab", 5, 1, "ab", 4},       // terminator copied, then one more NUL
      {"ab", 5, 0, "ab", 3},
      {"abc", 0, 1, "", 1},
      {"abc", 0, 0, "", 0},
      {"abc", -2, 1, "", 0},
  };
  for (auto& c : cases) {
    char buf[16];
    std::memset(buf, 0, sizeof buf);
    char* end = al_strlcpy(buf, c.src, c.n, c.terminate);
    // Compares only the stored bytes, since without terminate the copy may add no NUL.
    EXPECT_EQ(std::string(buf, std::strlen(c.stored)), c.stored) << c.src << " " << c.n;
    EXPECT_EQ(end - buf, c.advance) << c.src << " " << c.n << " " << c.terminate;
  }
  // Exactly n+1 bytes are touched when the source is longer.
  char guard[5];
  std::memset(guard, 'X', sizeof guard);
  al_strlcpy(guard, "abcdef", 3, 1);
  // Three letters and the NUL fill guard[0] to guard[3], so the fifth byte must keep its mark.
  EXPECT_EQ(guard[4], 'X');
}

TEST(EnvText, SeparatorsTurnInPlace) {
  // A writable array is needed because the separators are changed in the text itself.
  char p[] = "a/b\\c/d";
  al_slash_to_backslash(p);
  EXPECT_STREQ(p, "a\\b\\c\\d");
  al_backslash_to_slash(p);
  EXPECT_STREQ(p, "a/b/c/d");
}

TEST(EnvVersion, IdentificationItems) {
  EXPECT_STREQ(al_version_string(), "6.2");
  EXPECT_EQ(al_version_number(), 62);
  struct {
    int item;
    const char* text;
  } cases[] = {
      {0, "PA.1520"}, {1, ""},     {2, ""},        {3, "Intel"},   {4, "Win32"},   {5, ""},
      {6, ""},        {7, ""},     {8, "7.1b.01"}, {9, "6.2"},     {11, "VeskERP"}, {12, "7.1.0.0"},
      {13, "7.1.2.1"},
  };
  for (auto& c : cases) EXPECT_STREQ(al_portset_info(c.item), c.text) << c.item;
  // Item 10 is only required to exist; its text is not fixed here. Items 14 and -1 lie just
  // outside the range and give null.
  EXPECT_NE(al_portset_info(10), nullptr);
  EXPECT_EQ(al_portset_info(14), nullptr);
  EXPECT_EQ(al_portset_info(-1), nullptr);
  // Shared buffer: the next formatted item overwrites the text.
  const char* nine = al_portset_info(9);
  // Called only for its effect on the buffer: nine was obtained for item 9 and now reads as item
  // 12.
  al_portset_info(12);
  EXPECT_STREQ(nine, "7.1.0.0");
}

TEST(EnvVersion, VersionBlockOnStandardOutput) {
  testing::internal::CaptureStdout();
  al_print_version(1);
  std::string out = testing::internal::GetCapturedStdout();
  // The block consists of items 10, 8 and 0, so a change to the texts of items 8 or 0 must be made
  // here too.
  EXPECT_EQ(out, std::string(al_portset_info(10)) + "\nPorting set 7.1b.01\nPort number PA.1520\n");
}

// Gives each test an installation with an empty lib directory. The settings live in lib/registry
// below the root, and keys begin with the installation name, here Inst1. Restoring variables and
// removing directories is left to the inherited teardown.
class RegistryTest : public EnvTest {
 protected:
  void SetUp() override {
    zre_ = MakeDir();
    fs::create_directory(zre_ + "/lib");
    SetVar("ZRE", zre_.c_str());
    SetVar("ZRE_NAME", "Inst1");
  }
  // Replaces the whole file and closes it at the end of the statement, so the next query sees the
  // new text.
  void Write(const std::string& text) { std::ofstream(zre_ + "/lib/registry") << text; }
  std::string zre_;
};

TEST_F(RegistryTest, QueryByTypeAndKey) {
  SetVar("REG_TEST_HOME", "/home/x");
  // The lines mix endings, key case and types, and include another installation's key and a line
  // without a value, which must not disturb the rest. Blanks and the carriage return after a value
  // are dropped.
  Write("# settings of the installation\r\n"
        "Inst1\\Dir\\server: sz:ldap.example  \r\n"
        "inst1\\dir\\base: expand_sz:%REG_TEST_HOME%/base and %REG_TEST_UNSET%\n"
        "Inst1\\Affinity\\tolvex: dword:0x3\n"
        "Inst1\\Affinity\\neg: dword:4294967295\n"
        "Inst1\\top: sz:%REG_TEST_HOME% no subkey\n"
        "Inst1\\Blob\\b: binary:01 02\n"
        "Other\\Dir\\server: sz:not ours\n"
        "broken line\n");
  char buf[64];
  struct {
    const char* subkey;
    const char* name;
    int found;
    const char* text;
  } cases[] = {
      {"Dir", "server", 1, "ldap.example"},
      {"DIR", "SERVER", 1, "ldap.example"},  // keys ignore case
      {"Dir", "base", 1, "/home/x/base and %REG_TEST_UNSET%"},
      {"Affinity", "tolvex", 1, "3"},
      {"Affinity", "neg", 1, "-1"},
      {nullptr, "top", 1, "/home/x no subkey"},
      {"Blob", "b", 1, "01 02"},
      {"Dir", "missing", 0, nullptr},
      {"Nope", "server", 0, nullptr},
  };
  for (auto& c : cases) {
    // The marker shows that a failed query leaves the buffer alone. In the cases, a dword is given
    // as signed decimal text, so 0x3 reads as 3 and 4294967295 as -1. Set variables between
    // percent signs are replaced, for sz as well as expand_sz, and an unset one stays as written.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(al_reg_query(c.subkey, c.name, buf, sizeof buf), c.found) << c.name;
    EXPECT_STREQ(buf, c.found ? c.text : "untouched") << c.name;
  }
  // A value that does not fit is cut to three characters and a NUL, and the query still counts as
  // found.
  char tiny[4];
  EXPECT_EQ(al_reg_query("Dir", "server", tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "lda");

  uint32_t v = 7;
  EXPECT_EQ(al_reg_get_dword("Affinity", "tolvex", &v), 1);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(al_reg_get_dword("Dir", "server", &v), 0);  // not a dword
  EXPECT_EQ(v, 3u);
  // Several names at once: only the dwords among them are given.
  const char* names[] = {"neg", "missing", "TOLVEX", "server"};
  uint32_t values[] = {1, 2, 3, 4};
  // Bit i of the result stands for names[i]. Here neg and TOLVEX are dwords at places 0 and 2,
  // which gives 101 in binary, and the other two values keep what they held.
  EXPECT_EQ(al_reg_get_dwords("Affinity", names, 4, values), 0b101);
  EXPECT_EQ(values[0], 0xFFFFFFFFu);
  EXPECT_EQ(values[1], 2u);
  EXPECT_EQ(values[2], 3u);
  EXPECT_EQ(values[3], 4u);
}

TEST_F(RegistryTest, SetDwordCreatesAndReplaces) {
  uint32_t v = 0;
  EXPECT_EQ(al_reg_get_dword("Affinity", "tolvex", &v), 0);  // no file yet
  ASSERT_EQ(al_reg_set_dword("Affinity", "tolvex", 5), 1);
  struct stat st;
  ASSERT_EQ(stat((zre_ + "/lib/registry").c_str(), &st), 0);
  // The group must be able to write too, a bit that the common umask of 022 would remove from a
  // newly created file.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(al_reg_get_dword("Affinity", "tolvex", &v), 1);
  EXPECT_EQ(v, 5u);

  Write("# keep me\nInst1\\Dir\\server: sz:s1\nInst1\\Affinity\\tolvex: dword:5\n");
  // The key matches regardless of case, so the line is replaced where it stands and takes the new
  // spelling. The next call uses a new key, which is added at the end, and the comment and other
  // settings survive.
  ASSERT_EQ(al_reg_set_dword("affinity", "TOLVEX", 9), 1);
  ASSERT_EQ(al_reg_set_dword("Affinity", "other", 1), 1);
  std::ifstream in(zre_ + "/lib/registry");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "# keep me\nInst1\\Dir\\server: sz:s1\nInst1\\affinity\\TOLVEX: dword:9\n"
            "Inst1\\Affinity\\other: dword:1\n");
}

// A line break in the name would start a second line with its own value for Dir\server, and a
// colon would end the key early. Both calls return 0 and the stored setting stays as it was.
TEST_F(RegistryTest, SetDwordRefusesKeysThatWouldBreakTheFile) {
  Write("Inst1\\Dir\\server: sz:s1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_reg_set_dword("Affinity", "x\nInst1\\Dir\\server: dword:1", 5), 0);
  EXPECT_EQ(al_reg_set_dword("Aff:inity", "x", 5), 0);
  testing::internal::GetCapturedStderr();
  char buf[16];
  EXPECT_EQ(al_reg_query("Dir", "server", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "s1");
}

// Without an installation directory nothing is written, and above all not
// "/lib/registry" (the file of an empty root): ZRE unset, empty, a plain
// file, or a directory that does not exist.
TEST_F(RegistryTest, NothingIsWrittenWithoutAnInstallation) {
  std::string file = MakeDir() + "/plain";
  std::ofstream(file) << "not a directory\n";
  // The process id keeps the name apart from entries that another run may have left in a shared
  // file.
  std::string name = "probe" + std::to_string(getpid());
  // A file that cannot be opened reads as empty text, so a missing file counts as not holding the
  // name.
  auto holds_probe = [&](const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(name) != std::string::npos;
  };
  const char* roots[] = {nullptr, "", file.c_str(), "/tmp/tlx_env_no_such_dir/zre"};
  for (const char* root : roots) {
    SCOPED_TRACE(root ? root : "(unset)");
    SetVar("ZRE", root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(al_reg_set_dword("ProcessAffinity", name.c_str(), 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a refusal, not a failed write";
    uint32_t v;
    EXPECT_EQ(al_reg_get_dword("ProcessAffinity", name.c_str(), &v), 0);
    EXPECT_FALSE(holds_probe("/lib/registry"));
    // Skips the null and empty roots: a null pointer cannot become a std::string, and an empty
    // root would test the system's own /lib.
    if (root && *root) {
      EXPECT_FALSE(fs::exists(std::string(root) + "/lib"));
    }
  }
}

// The root itself exists here, but a missing lib directory is not created on the way; the call
// fails and later queries find nothing. Standard error is captured without a check on its text.
TEST_F(RegistryTest, SetDwordFailsWithoutLibDirectory) {
  fs::remove_all(zre_ + "/lib");
  uint32_t v;
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_reg_set_dword("Affinity", "tolvex", 5), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(al_reg_get_dword("Affinity", "tolvex", &v), 0);
}

// Names and kept texts are joined and cut where snprintf cut them: a
// NUL always ends the result, and nothing is written past its size.
TEST(AlJoin, JoinsAndCutsAsSnprintfWould) {
  // size counts the NUL, so abc and def with size 5 give abcd, and size 1 leaves room for an empty
  // text only.
  struct Case {
    std::initializer_list<const char*> parts;
    size_t size;
    const char* want;
  } cases[] = {
      {{"lib/tss_c", "6.2"}, 64, "lib/tss_c6.2"},
      {{"lib/unicode/", "ISO-8859-15", ".U2N"}, 64, "lib/unicode/ISO-8859-15.U2N"},
      {{"lib/unicode/", "ISO-8859-15", ".U2N"}, 16, "lib/unicode/ISO"},
      {{"abc", "def"}, 4, "abc"},
      {{"abc", "def"}, 5, "abcd"},
      {{"abc"}, 1, ""},
      {{"", "", "x"}, 8, "x"},
      {{}, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char out[80];
    // The fill makes a write past size visible: the loop below expects the mark in the bytes from
    // size to the end of the array.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(al_join(out, c.size, c.parts), out);
    EXPECT_STREQ(out, c.want);
    char ref[80];
    std::string all;
    for (const char* t : c.parts) all += t;
    // Builds the same text with snprintf, so the hand-written expectations are checked against the
    // behaviour they describe.
    std::snprintf(ref, c.size, "%s", all.c_str());
    EXPECT_STREQ(out, ref);
    for (size_t k = c.size; k < sizeof out; ++k) ASSERT_EQ(out[k], '#') << k;
  }
  char untouched = '#';
  // With size 0 there is no room even for the NUL, so nothing may be written.
  al_join(&untouched, 0, {"abc"});
  EXPECT_EQ(untouched, '#');
}

}  // namespace
