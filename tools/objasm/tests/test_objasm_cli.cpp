// The objasm command: a text file in, an object file out that the reader
// accepts; damage switches; line-numbered errors and exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"

// Runs the built objasm program as a child process on small assembler sources, and checks its exit
// status, its messages and the object it writes. A test writes its source into a fresh temporary
// directory, spawns the command with stdout and stderr sent to files, and looks at what came back.
// Where the object itself matters, it is read in this process through object_read_buffer, with
// hooks that catch the reader's messages. Other tests compare the output bytes or the listing text
// instead.
extern char** environ;

namespace {

class ObjasmCli : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    char tmpl[] = "/tmp/objasmcliXXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array. A failed
    // ASSERT here also keeps the test body from running without a directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, so the text is flushed and
  // closed before the path is returned. A name with a subdirectory needs that directory to exist
  // already.
  std::string write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // Runs objasm with the arguments; returns the exit status, stderr in *err.
  int run(std::vector<std::string> args, std::string* err, const std::string& out_file = "/dev/null") {
    std::string bin = std::string(TOLVEX_BINARY_DIR) + "/bin/objasm";
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    // These pointers point into the strings of args, so args must not change from here until the
    // spawn; that is why the program path is inserted first.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string errfile = dir_ + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // O_TRUNC matters when a test calls run several times: *err then holds the messages of the
    // latest run alone.
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn leaves *err as it was, and -1 cannot be confused with an exit status, which
    // is 0 to 255.
    if (rc != 0) return -1;
    int st = 0;
    // Waiting comes before reading, since the child may still be writing its messages until it
    // exits.
    waitpid(pid, &st, 0);
    std::stringstream ss;
    // With an empty file this insertion sets failbit on ss, but str() still gives the empty
    // string.
    ss << std::ifstream(errfile).rdbuf();
    *err = ss.str();
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int load(const std::string& path, std::string* fatal) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The hooks are captureless lambdas, so they reach the caller's string through this static
    // pointer. The hook tables are initialised once, while the pointer is set again on every call.
    // Both hooks overwrite the string, so the last message stays; load does not clear it
    // beforehand.
    static std::string* out;
    out = fatal;
    static const mr_sys_hooks sys = {.fatal_divert = [](const char* t) { *out = t; }};
    static const mr_ds_hooks ds = {.send_message = [](int32_t, int, const char* t) { *out = t; }};
    mr_hooks h{};
    h.ds = &ds;
    h.sys = &sys;
    mr_hooks_install(h);
    object_record r;
    r.name = "oprog";
    int rc = object_read_buffer(&r, f.data(), f.size(), path.c_str(), false, nullptr, nullptr, false);
    // The hooks are taken out again because out still points at the caller's string, which may be
    // gone by the time a later message arrives.
    mr_hooks_install({});
    return rc;
  }
};

const char* const k_text =
    ".var counter long extern\n"
    ".function main\n"
    ".externs counter\n"
    "loop:   X_INCR counter\n"
    "        br.bra @loop\n"
    ".end\n";

TEST_F(ObjasmCli, AssemblesAnObjectTheReaderAccepts) {
  std::string src = write("prog.s", k_text), out = dir_ + "/oprog", err, fatal;
  ASSERT_EQ(run({src, "-o", out}, &err), 0) << err;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_EQ(load(out, &fatal), 0) << fatal;
  // After a successful run no file with .tmp in its name may remain beside the object.
  for (auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(ObjasmCli, ListingReadsTheObjectBack) {
  std::string src = write("prog.s", k_text), out = dir_ + "/oprog", err;
  std::string listing = dir_ + "/listing";
  // The object goes to the -o path, while the listing goes to stdout, which run redirects to its
  // own file.
  ASSERT_EQ(run({"--list", src, "-o", out}, &err, listing), 0) << err;
  std::stringstream ss;
  ss << std::ifstream(listing).rdbuf();
  EXPECT_NE(ss.str().find("\tv0 counter LONG|EXTERN\n"), std::string::npos) << ss.str();
  // The operand is the variable's index: counter is listed as v0, so X_INCR counter reads back as
  // X_INCR 0.
  EXPECT_NE(ss.str().find("  X_INCR   0\n"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("  B_BRA    ->000007\n"), std::string::npos) << ss.str();
}

TEST_F(ObjasmCli, DamageSwitchesReachTheReader) {
  std::string src = write("prog.s", k_text), out = dir_ + "/oprog", err, fatal;
  // Each case gives the switches, the result expected from load and the exact message. For
  // example, release=62 must come back as release 6.2 with result -1. In the --name-path case the
  // name given to objasm differs from the path load passes to the reader.
  struct {
    std::vector<std::string> sw;
    int rc;
    std::string fatal;
  } cases[] = {
      {{"--damage", "release=62"}, -1, "(oprog) Object release 6.2, expected 6.1."},
      {{"--damage", "not-runnable"}, -1, "Not allowed to run oprog"},
      {{"--damage", "bad-magic"}, -2, ""},
      {{"--name-path", dir_ + "/oother"}, -1, "Illegal object '" + dir_ + "/oprog' (error type 1)"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {src, "-o", out};
    args.insert(args.end(), c.sw.begin(), c.sw.end());
    // Asking for damage is not an error for objasm itself: it exits with 0, and the result shows
    // up when the object is read.
    ASSERT_EQ(run(args, &err), 0) << err;
    // The bad-magic case expects no message at all, so text left from the case before it would
    // make the comparison fail.
    fatal.clear();
    EXPECT_EQ(load(out, &fatal), c.rc) << c.sw[1];
    EXPECT_EQ(fatal, c.fatal) << c.sw[1];
  }
}

TEST_F(ObjasmCli, ErrorsNameTheLineAndWriteNothing) {
  std::string src = write("bad.s", ".function main\nPUSHBYTE 300\n.end\n"), out = dir_ + "/obad", err;
  EXPECT_EQ(run({src, "-o", out}, &err), 1);
  EXPECT_NE(err.find(src + ":2: error: PUSHBYTE operand 1 (300) does not fit an 8-bit field"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(out));
  // An unknown damage name is a usage error with status 2, while bad or unreadable source gives 1.
  EXPECT_EQ(run({src, "-o", out, "--damage", "frob"}, &err), 2);
  EXPECT_EQ(run({dir_ + "/missing.s", "-o", out}, &err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos);
}

// What the run time's verifier would refuse when it loads the object is
// refused here, at the line of the instruction, and nothing is written;
// --unchecked writes it (the loader then refuses it with the same reason),
// and a damage switch breaks an object that passed.
TEST_F(ObjasmCli, TheRunTimesVerifierRunsOnWhatWasWritten) {
  std::string src = write("under.s", ".function main\nNOP\nPOP\nJSR_0P abort\n.end\n"), out = dir_ + "/ounder", err;
  std::string fatal;
  EXPECT_EQ(run({src, "-o", out}, &err), 1);
  EXPECT_NE(err.find(src + ":3: error: the run time would refuse this code: stack read below the function's frame at code "
                           "offset 8"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(run({"--unchecked", src, "-o", out}, &err), 0) << err;
  ASSERT_EQ(load(out, &fatal), 0) << fatal;  // the reader takes it; the verifier of a load would not
  std::string good = write("good.s", k_text);
  ASSERT_EQ(run({good, "-o", out, "--damage", "bad-checksum"}, &err), 0) << err;
  EXPECT_EQ(load(out, &fatal), -1);
  // Argument counts too, with the line; --unchecked writes the call.
  std::string calls = write("calls.s", ".function main\nPUSHS \"ab\"\nPUSHS \"x\"\nJSR_P len 2\nJSR_0P abort\n.end\n");
  EXPECT_EQ(run({calls, "-o", out}, &err), 1);
  EXPECT_NE(err.find(calls + ":4: error: built-in 'len' takes 1 argument, this call passes 2"), std::string::npos) << err;
  EXPECT_EQ(run({"--unchecked", calls, "-o", out}, &err), 0) << err;
}

// --help: the usage on standard output, status 0.
TEST_F(ObjasmCli, HelpShowsTheUsage) {
  std::string err, out = dir_ + "/usage";
  EXPECT_EQ(run({"--help"}, &err, out), 0);
  std::stringstream usage;
  usage << std::ifstream(out).rdbuf();
  // rfind with position 0 can match at the very start alone, so this tests that the output begins
  // with the usage line.
  EXPECT_EQ(usage.str().rfind("usage: objasm ", 0), 0u) << usage.str();
  EXPECT_NE(usage.str().find("--unchecked"), std::string::npos);
  EXPECT_TRUE(err.empty()) << err;
}

// A preamble shared through .include gives the same object as the text
// written out; relative names are found from the including file.
TEST_F(ObjasmCli, IncludeSharesAPreamble) {
  std::filesystem::create_directories(dir_ + "/lib");
  // more.inc is named without lib/, so it is found only if the name is resolved from the directory
  // of vars.inc.
  write("lib/vars.inc", ".var counter long extern\n.include more.inc\n");
  write("lib/more.inc", ".var limit long extern\n");
  std::string inc = write("inc.s",
                          "; counts\n.include \"lib/vars.inc\"\n.function main\n.externs counter limit\n"
                          "loop:   X_INCR counter\n        br.bra @loop\n.end\n");
  std::string flat = write("flat.s",
                           "; counts\n.var counter long extern\n.var limit long extern\n.function main\n"
                           ".externs counter limit\nloop:   X_INCR counter\n        br.bra @loop\n.end\n");
  std::string err;
  // Both runs get the same --name-path because their output paths differ, and a name taken from
  // the path could make the bytes differ.
  ASSERT_EQ(run({inc, "-o", dir_ + "/oprog", "--name-path", "oprog"}, &err), 0) << err;
  ASSERT_EQ(run({flat, "-o", dir_ + "/oflat", "--name-path", "oprog"}, &err), 0) << err;
  auto bytes = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // A file that cannot be opened reads as empty, so without this check two missing objects would
  // compare equal.
  EXPECT_FALSE(bytes(dir_ + "/oprog").empty());
  EXPECT_EQ(bytes(dir_ + "/oprog"), bytes(dir_ + "/oflat"));
}

// Errors inside an included file name that file and its line, and the
// lines of the including file after it keep their own numbers.
TEST_F(ObjasmCli, IncludeErrorsNameTheirFile) {
  write("bad.inc", ".var a long\nPUSHBYTE 300\n");
  write("self.inc", ".include self.inc\n");
  write("good.inc", ".var a long\n");
  struct {
    const char* what;
    std::string text;
    std::string contains;
  } cases[] = {
      {"error in the included file", ".include bad.inc\n.function main\nNOP\n.end\n",
       dir_ + "/bad.inc:2: error: PUSHBYTE operand 1 (300) does not fit an 8-bit field"},
      {"error after the include", ".include bad.inc\n.function main\nPUSH b\n.end\n",
       dir_ + "/main.s:3: error: unknown variable 'b'"},
      {"missing file", "\n.include nothing.inc\n", dir_ + "/main.s:2: error: cannot read the included file " + dir_ +
                                                        "/nothing.inc"},
      {"included in itself", ".include self.inc\n", dir_ + "/self.inc:1: error: .include of " + dir_ +
                                                       "/self.inc inside itself"},
      {"missing .end at the end of an include", ".include good.inc\n.function main\nRET\n",
       dir_ + "/main.s:2: error: function 'main' has no .end"},
  };
  // main.s is rewritten for every case and no run may succeed, so an omain found here was written
  // by a failing run.
  for (auto& c : cases) {
    std::string src = write("main.s", c.text), err;
    EXPECT_EQ(run({src, "-o", dir_ + "/omain"}, &err), 1) << c.what;
    EXPECT_NE(err.find(c.contains), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/omain")) << c.what;
  }
}

}  // namespace
