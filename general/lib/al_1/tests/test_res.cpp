// Resource tables: registration and defaults, the environment override,
// resource files (classes, comments, CRLF, bad lines), kinds, update
// commands, and masking of secret values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"

namespace fs = std::filesystem;

namespace {

// The variables of the test table.
struct Vars {
  // The members start with values other than the defaults in the table, so a default that was not
  // stored shows up.
  int timeslice = 0;
  char* keymap = nullptr;
  char passwd[16] = {};
  int dbgbits = 0;
  char letter = 0;
  int16_t small = 0;
  float ratio = 0;
  double amount = 0;
  uint8_t byte = 0;
  char host[6] = {};
  // Serves as a marker: its table entry gives a size of 0, so not even a terminator may be written
  // here.
  char none[1] = {'x'};
  int putme = 0;
  int putonly = 0;
  char* escaped = nullptr;
  int hidden = 0;
  int boolean = 0;
};
// Shared by all tests of the process and never reset between them. Tests therefore set a member
// themselves before they check that it changed or stayed.
Vars v;
int handler_calls;
std::string handler_text;
int handled;

// Records the text and leaves the variable alone, so v.boolean changes only when the handler is
// bypassed.
int count_handler(al_resource*, const char* text) {
  handler_calls++;
  handler_text = text;
  return 0;
}

// An entry gives the name, the variable, kind and flags, the size for arrays, the default text, a
// handler and the name of the environment variable. Where that name is null, as for putme, the
// resource name in capitals is used (PUTME). A null default stores nothing at registration. The
// entry with the null name ends the table.
al_resource table[] = {
    {"timeslice", &v.timeslice, RES_INT | RES_ENV, 0, "1024", nullptr, "ZRE_TIMESLICE", nullptr},
    {"keymap", &v.keymap, RES_STRING, 0, nullptr, nullptr, nullptr, nullptr},
    {"passwd", v.passwd, RES_ARRAY | RES_VERBATIM, sizeof v.passwd, "s3cr\\et", nullptr, nullptr, nullptr},
    {"dbgbits", &v.dbgbits, RES_INT | RES_HEX | RES_ENV, 0, "ff", nullptr, "RES_TEST_DBGBITS", nullptr},
    {"letter", &v.letter, RES_CHAR, 0, "\\tq", nullptr, nullptr, nullptr},
    {"small", &v.small, RES_SHORT | RES_OCTAL, 0, "17", nullptr, nullptr, nullptr},
    {"ratio", &v.ratio, RES_FLOAT, 0, "0,5", nullptr, nullptr, nullptr},
    {"amount", &v.amount, RES_DOUBLE, 0, "12.25", nullptr, nullptr, nullptr},
    {"byte", &v.byte, RES_BYTE, 0, "300", nullptr, nullptr, nullptr},
    {"host", v.host, RES_ARRAY, sizeof v.host, "localhost", nullptr, nullptr, nullptr},
    {"none", v.none, RES_ARRAY, 0, "abc", nullptr, nullptr, nullptr},
    {"putme", &v.putme, RES_INT | RES_ENV | RES_PUTENV, 0, "3", nullptr, nullptr, nullptr},
    {"putonly", &v.putonly, RES_INT | RES_PUTENV, 0, "6", nullptr, "RES_TEST_PUTONLY", nullptr},
    {"escaped", &v.escaped, RES_STRING, 0, "a\\tb", nullptr, nullptr, nullptr},
    {"hidden", &v.hidden, RES_INT | RES_HIDDEN, 0, "1", nullptr, nullptr, nullptr},
    {"boolean", &v.boolean, RES_INT | RES_HANDLER, 0, nullptr, count_handler, nullptr, nullptr},
    {"weird", &handled, 3, 0, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

class ResTest : public testing::Test {
 protected:
  // Runs once for the suite, as tables stay registered. The last part of the program path, tolvex,
  // becomes the class that resource files are matched against.
  static void SetUpTestSuite() {
    setenv("CORE", "1", 1);
    al_init("/opt/zre/bin/tolvex");
    // These must be gone before the table is registered: a value in the environment would win over
    // the default, and the tests of defaults would fail.
    unsetenv("ZRE_TIMESLICE");
    unsetenv("RES_TEST_DBGBITS");
    unsetenv("PUTME");
    unsetenv("RES_TEST_PUTONLY");
    // Load and the tests read messages by capturing stderr, so the log has to go there.
    log_set_mask(LOG_STDERR);
    ASSERT_EQ(al_add_resource_table(table), 0);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/tlx_res_XXXXXX";
    // Gives each test its own root. Names such as lib/defaults/all are looked up below ZRE, so
    // they lead to the file the test has just written.
    zre_ = mkdtemp(tmpl);
    fs::create_directories(zre_ + "/lib/defaults");
    setenv("ZRE", zre_.c_str(), 1);
    al_env_reset();
  }
  void TearDown() override {
    // Two tests switch tracing on; the others expect a quiet log.
    al_resource_set_debug(0);
    fs::remove_all(zre_);
    unsetenv("ZRE_TIMESLICE");
    al_env_reset();
  }
  std::string Write(const std::string& rel, const std::string& text) {
    std::string path = zre_ + "/" + rel;
    // Binary mode keeps the CRLF line ends as given. The stream is a temporary, so the file is
    // closed and complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Loads a file and returns the count with everything logged meanwhile.
  std::pair<int, std::string> Load(const std::string& name, al_resource* only = nullptr) {
    // With no table given, the registered tables are searched; otherwise only the given one.
    testing::internal::CaptureStderr();
    int n = al_load_resources(name.c_str(), only);
    return {n, testing::internal::GetCapturedStderr()};
  }
  std::string Get(const char* name) {
    char buf[64];
    // A result of 1 means the value was found and written as text.
    EXPECT_EQ(al_get_resource(name, buf, sizeof buf), 1) << name;
    return buf;
  }
  std::string zre_;
};

// Checks what registration stored. Nothing restores the defaults later, so these checks have to
// run before other tests of the process change the settings.
TEST_F(ResTest, RegistrationStoresEveryDefault) {
  EXPECT_EQ(Get("timeslice"), "1024");
  EXPECT_EQ(v.dbgbits, 0xff);
  // The escape is decoded first and then a single character is kept, so the q is dropped.
  EXPECT_EQ(v.letter, '\t');
  EXPECT_EQ(v.small, 017);
  // The default is written "0,5": a decimal comma is accepted like a point.
  EXPECT_FLOAT_EQ(v.ratio, 0.5f);
  EXPECT_DOUBLE_EQ(v.amount, 12.25);
  // Only the low byte fits: 300 - 256 = 44.
  EXPECT_EQ(v.byte, 300 & 0xff);
  EXPECT_STREQ(v.host, "local");         // cut to the array
  EXPECT_EQ(v.none[0], 'x');             // a zero-sized array is left alone
  EXPECT_STREQ(v.passwd, "s3cr\\et");    // verbatim: no escapes decoded
  EXPECT_STREQ(v.escaped, "a\tb");
  EXPECT_EQ(Get("keymap"), "");          // a text never set reads as empty
  EXPECT_STREQ(std::getenv("PUTME"), "3");
  char buf[8];
  // A hidden resource answers just like an unknown one.
  EXPECT_EQ(al_get_resource("hidden", buf, sizeof buf), -1);
  EXPECT_EQ(al_get_resource("nosuch", buf, sizeof buf), -1);
}

// Registration exports PUTME=3 and RES_TEST_PUTONLY=6. If the library took its own export for a
// user's override, putme could never leave 3. putonly has no RES_ENV, so its variable is only
// written.
TEST_F(ResTest, ValuesPutIntoTheEnvironmentDoNotOverrideLaterOnes) {
  EXPECT_STREQ(std::getenv("RES_TEST_PUTONLY"), "6");
  EXPECT_EQ(al_set_resource("putme", "4", 1), 0);
  EXPECT_EQ(v.putme, 4);  // PUTME=3 was ours, not an override
  EXPECT_STREQ(std::getenv("PUTME"), "4");
  EXPECT_EQ(al_set_resource("putonly", "8", 1), 0);
  EXPECT_STREQ(std::getenv("RES_TEST_PUTONLY"), "8");
}

TEST_F(ResTest, TablesAreLimitedToFive) {
  EXPECT_EQ(al_add_resource_table(table), 0);  // already registered: no second slot
  // Static because registered tables, and the variables they point to, must outlive this test.
  static int x[5];
  static al_resource more[5][2] = {
      {{"m0", &x[0], RES_INT, 0, "1", nullptr, nullptr, nullptr}, {}},
      {{"m1", &x[1], RES_INT, 0, "1", nullptr, nullptr, nullptr}, {}},
      {{"m2", &x[2], RES_INT, 0, "1", nullptr, nullptr, nullptr}, {}},
      {{"m3", &x[3], RES_INT, 0, "1", nullptr, nullptr, nullptr}, {}},
      {{"m4", &x[4], RES_INT, 0, "1", nullptr, nullptr, nullptr}, {}},
  };
  // A repeated run in the same process would find the slots already taken.
  static bool added = false;
  if (added) GTEST_SKIP() << "tables stay registered for the run";
  added = true;
  // The suite's table holds the first slot, so four more fill the five.
  for (int i = 0; i < 4; i++) EXPECT_EQ(al_add_resource_table(more[i]), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_add_resource_table(more[4]), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can't add more resources. Limit is 5 arrays"), std::string::npos) << err;
  EXPECT_EQ(x[3], 1);
  EXPECT_EQ(x[4], 0);  // refused: defaults not applied
}

TEST_F(ResTest, FileLinesByClassWithCommentsAndBadLines) {
  Write("lib/defaults/all",
        "# comment\r\n"
        "! another comment\r\n"
        "\r\n"
        "   \t\r\n"
        "other.timeslice: 20\r\n"
        "tolvex.timeslice: 10\r\n"
        "keymap:   kdefault   \r\n"
        "no colon here\r\n"
        "amount:\r\n"
        "amount:    \r\n"
        "TOLVEX*small: 5\r\n"
        "*byte: 7\r\n"
        ".letter: z\r\n"
        "unknown_setting: 1\r\n"
        "other*byte: 9\r\n");
  auto [n, log] = Load("lib/defaults/all");
  // The five are timeslice, keymap, small, byte and letter. Lines of the class "other", the
  // unknown name and the malformed lines do not count. A name that starts with '*' or '.' applies
  // to every class.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(v.timeslice, 10);
  EXPECT_STREQ(v.keymap, "kdefault");  // trailing blanks and the CR removed
  EXPECT_EQ(v.small, 5);               // class compared without case; octal
  EXPECT_EQ(v.byte, 7);
  EXPECT_EQ(v.letter, 'z');
  // Neither line with an empty value may overwrite the default.
  EXPECT_DOUBLE_EQ(v.amount, 12.25);
  EXPECT_NE(log.find("Missing ':' at line 8 of lib/defaults/all"), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected end of line at line 9 in file lib/defaults/all"), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected end of line at line 10 in file lib/defaults/all"), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown_setting"), std::string::npos) << log;
}

// The words become 1 and 0 before conversion. "yess" is no such word and converts as a number, to
// 0, while "2" shows that numbers are not reduced to 0 or 1.
TEST_F(ResTest, BooleanWordsInAnyCase) {
  struct {
    const char* text;
    int value;
  } cases[] = {{"Yes", 1}, {"TRUE", 1}, {"no", 0}, {"False", 0}, {"yess", 0}, {"2", 2}};
  for (auto& c : cases) {
    Write("lib/defaults/all", std::string("timeslice: ") + c.text + "\n");
    // Preset to a value no case expects, so a 0 afterwards proves that something was stored.
    v.timeslice = -5;
    auto [n, log] = Load("lib/defaults/all");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(v.timeslice, c.value) << c.text;
  }
  // Texts keep the words.
  ASSERT_EQ(al_set_resource("keymap", "Yes", 0), 0);
  EXPECT_STREQ(v.keymap, "Yes");
}

TEST_F(ResTest, EnvironmentBeatsTheFile) {
  setenv("ZRE_TIMESLICE", "77", 1);
  Write("lib/defaults/all", "timeslice: 10\n");
  auto [n, log] = Load("lib/defaults/all");
  // The line counts as loaded although the environment supplies the value.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(v.timeslice, 77);
  EXPECT_EQ(al_set_resource("timeslice", "11", 1), 0);
  EXPECT_EQ(v.timeslice, 77);
  setenv("ZRE_TIMESLICE", "", 1);  // empty: no override
  EXPECT_EQ(al_set_resource("timeslice", "11", 1), 0);
  EXPECT_EQ(v.timeslice, 11);
}

// A name with '@' in front is a path used as it stands and not one below ZRE. The given table
// knows no byte, so only one of the two lines counts.
TEST_F(ResTest, DirectPathAndGivenTable) {
  static int only_value = 0;
  static al_resource only[] = {
      {"timeslice", &only_value, RES_INT, 0, "4", nullptr, nullptr, nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  std::string path = Write("direct.res", "timeslice: 99\nbyte: 42\n");
  v.timeslice = 1;
  v.byte = 1;
  auto [n, log] = Load("@" + path, only);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(only_value, 99);
  EXPECT_EQ(v.timeslice, 1);  // the registered tables were set aside
  EXPECT_EQ(v.byte, 1);
  EXPECT_EQ(al_set_resource("byte", "5", 0), 0);  // and are back afterwards
  EXPECT_EQ(v.byte, 5);

  EXPECT_EQ(Load("@" + zre_ + "/missing").first, -1);
  EXPECT_EQ(Load("lib/defaults/missing").first, -1);
}

// The value is longer than the line buffer. The rest of the line has to be read and passed over,
// or the timeslice line after it would be lost; the value itself is cut short.
TEST_F(ResTest, LongLinesAreReadInPieces) {
  std::string longvalue(1500, 'k');
  Write("lib/defaults/all", "keymap: " + longvalue + "\ntimeslice: 8\n");
  auto [n, log] = Load("lib/defaults/all");
  EXPECT_EQ(v.timeslice, 8);
  ASSERT_NE(v.keymap, nullptr);
  EXPECT_LT(std::strlen(v.keymap), 1024u);
  EXPECT_EQ(std::string(v.keymap), std::string(std::strlen(v.keymap), 'k'));
}

TEST_F(ResTest, HandlersAndBadKinds) {
  handler_calls = 0;
  // Mode 1 goes through the handler, which receives the word already turned into a number.
  EXPECT_EQ(al_set_resource("boolean", "true", 1), 0);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(handler_text, "1");
  EXPECT_EQ(al_set_resource("boolean", "7", 0), 0);  // mode 0: plain conversion
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(v.boolean, 7);

  testing::internal::CaptureStderr();
  // Kind 3 names no known type. Its null default kept registration from converting anything, so
  // the error comes up only here.
  EXPECT_EQ(al_set_resource("weird", "1", 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Bad resource type for 'weird'"), std::string::npos) << err;
  EXPECT_EQ(al_set_resource("nosuch", "1", 1), -1);
}

int callback_calls;
int callback_result;
int on_change(al_resource*) {
  callback_calls++;
  // The result decides whether the change is accepted: 0 agrees and -1 makes the command fail.
  return callback_result;
}

// Commands use the name of the environment variable and not that of the resource, several to a
// text with blanks between them. A setting can be changed this way only once it is watched.
TEST_F(ResTest, UpdateCommands) {
  // Not watched: refused with a warning.
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_resource_command("ZRE_TIMESLICE=5", nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARNING: Resource 'ZRE_TIMESLICE' cannot be changed at run time (ignored)"),
            std::string::npos)
      << err;

  ASSERT_EQ(al_resource_watch("timeslice", on_change, nullptr), 0);
  // Passing the table names the place to search; null above searches the registered tables.
  ASSERT_EQ(al_resource_watch("dbgbits", on_change, table), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_resource_watch("nosuch", on_change, nullptr), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Resource 'nosuch' not found"), std::string::npos) << err;

  callback_calls = 0;
  callback_result = 0;
  EXPECT_EQ(al_resource_command("  ZRE_TIMESLICE=300 ", nullptr), 0);
  EXPECT_EQ(v.timeslice, 300);
  EXPECT_EQ(callback_calls, 1);

  // '+' on a hexadecimal setting still at its default stores just the bits.
  EXPECT_EQ(v.dbgbits, 0xff);
  // The first '+' replaces the default ff by 100, and the second adds bits to a value no longer at
  // its default: 100 | 3 = 103. Had the default been kept, the result would be 1ff.
  EXPECT_EQ(al_resource_command("RES_TEST_DBGBITS+100 RES_TEST_DBGBITS+3", nullptr), 0);
  EXPECT_EQ(v.dbgbits, 0x103);
  // '-' clears bits: 103 without bit 0 is 102.
  EXPECT_EQ(al_resource_command("RES_TEST_DBGBITS-1", nullptr), 0);
  EXPECT_EQ(v.dbgbits, 0x102);
  EXPECT_EQ(al_resource_command("RES_TEST_DBGBITS?7", nullptr), 0);  // other operators keep the value
  EXPECT_EQ(v.dbgbits, 0x102);

  // Malformed parts are skipped without failing; unknown names fail.
  testing::internal::CaptureStderr();
  // The first part lacks a value and the second a name. Both are reported, the third still runs,
  // and the result stays 0.
  EXPECT_EQ(al_resource_command("ZRE_TIMESLICE= =4 ZRE_TIMESLICE=9", nullptr), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v.timeslice, 9);
  EXPECT_NE(err.find("Command \"ZRE_TIMESLICE=\" not correct. (ignored)"), std::string::npos) << err;
  EXPECT_NE(err.find("Command \"=4\" not correct. (ignored)"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  // One unknown name is enough for -1, even though the command after it succeeds.
  EXPECT_EQ(al_resource_command("NOSUCH=1 ZRE_TIMESLICE=10", nullptr), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v.timeslice, 10);  // later commands still run
  EXPECT_NE(err.find("WARNING: Resource 'NOSUCH' was not found (ignored)"), std::string::npos) << err;
  EXPECT_NE(err.find("Command \"NOSUCH=1\" failed. (ignored)"), std::string::npos) << err;

  // A refusing callback fails the change.
  callback_result = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_resource_command("ZRE_TIMESLICE=12", nullptr), -1);
  // The text is not needed, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStderr();
  // timeslice and dbgbits stay watched after this test, so a refusal left here would affect later
  // changes.
  callback_result = 0;
}

// The setting has RES_HEX but is an array of characters, so '+' has no number to work on, while
// '=' still stores text. RES_WATCH in the table permits the change without a call of
// al_resource_watch.
TEST_F(ResTest, BitwiseOperatorsNeedANumber) {
  static char code[8];
  static al_resource hexstr[] = {
      {"code", code, RES_ARRAY | RES_HEX | RES_ENV | RES_WATCH, sizeof code, "x", nullptr, "RES_TEST_CODE",
       nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_resource_command("RES_TEST_CODE+1", hexstr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARNING: No bitwise operators possible for code (ignored)"), std::string::npos) << err;
  EXPECT_EQ(al_resource_command("RES_TEST_CODE=ab", hexstr), 0);
  EXPECT_STREQ(code, "ab");
}

// A secret can reach the log from the file, from a command or from the default, so each source has
// its own text and none of the three may appear.
TEST_F(ResTest, SecretsAreMaskedInTracesAndDump) {
  al_resource_set_debug(1);
  static char pw[16];
  static al_resource secret[] = {
      {"passwd", pw, RES_ARRAY | RES_VERBATIM | RES_ENV | RES_WATCH, sizeof pw, "dflt-pw", nullptr, "RES_TEST_PW",
       nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  Write("lib/defaults/all", "passwd: hunter2\nbyte: 3\n");
  auto [n, log] = Load("lib/defaults/all", secret);
  testing::internal::CaptureStderr();
  al_resource_command("RES_TEST_PW=swordfish RES_TEST_PW", secret);
  log += testing::internal::GetCapturedStderr();
  EXPECT_STREQ(pw, "swordfish");
  EXPECT_NE(log.find("Setting resource 'passwd' to '********'"), std::string::npos) << log;
  EXPECT_NE(log.find("Loading resource file lib/defaults/all (class = tolvex)"), std::string::npos) << log;
  // The log now holds the traces of both the load and the command.
  for (const char* clear : {"hunter2", "swordfish", "dflt-pw"}) EXPECT_EQ(log.find(clear), std::string::npos) << clear;

  char dump[4096] = {};
  // One byte less than the array keeps the last byte zero, so the dump is a terminated text even
  // when it fills the buffer.
  FILE* f = fmemopen(dump, sizeof dump - 1, "w");
  al_resource_dump(f);
  // Closing flushes the stream; before that the array may still lack output.
  std::fclose(f);
  std::string d = dump;
  EXPECT_NE(d.find("tolvex.timeslice             : 1024\n"), std::string::npos) << d;
  EXPECT_NE(d.find("tolvex.passwd                : ********\n"), std::string::npos) << d;
  EXPECT_NE(d.find("tolvex.keymap                : \n"), std::string::npos) << d;
  // The dump lists the registered tables, so the secret to look for is the default of the suite's
  // own passwd entry.
  EXPECT_EQ(d.find("s3cr"), std::string::npos) << d;
}

// With tracing on, a line for another class leaves a message, which helps to find out why a
// setting has no effect. It still does not count as loaded.
TEST_F(ResTest, TraceListsSkippedClasses) {
  al_resource_set_debug(1);
  Write("lib/defaults/all", "other.byte: 3\n");
  auto [n, log] = Load("lib/defaults/all");
  EXPECT_EQ(n, 0);
  EXPECT_NE(log.find("Skip other.byte"), std::string::npos) << log;
}

}  // namespace
