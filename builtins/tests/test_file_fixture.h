// The fixture of the file-table built-in tests: 4GL processes with `e`, a
// temporary directory, the teardown's close of the file table and the
// run-time log captured.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/bi_sio.h"
#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_access.h"

namespace vmtest {
namespace {

// Gives the file built-in tests a ready 4GL process, a temporary directory and a captured run-time
// log. SetUp wires the file hooks before it creates the process p_; tests then call built-ins by
// name through call or scall, as p_ unless they pass another process. Log lines arrive in the
// global g_sio_log, which SetUp empties. TearDown closes what is still open in the shared file
// table before the base fixture is taken down.
inline std::vector<std::string> g_sio_log;
inline void sio_capture_log(const char* text) { g_sio_log.push_back(text); }

// A program that loops for ever, so its process does not end by itself while a test uses it. It
// declares e as extern, which gives the process the error variable that e() and set_e work on.
const char* k_idle_with_e =
    ".object names\n"
    ".var e long extern\n"
    ".function main\n"
    ".externs e\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

class FileTableTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("osioidle", k_idle_with_e);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    mr_hooks h{};
    h.file = &bi_file_hooks;
    if (ds_hooks_) h.ds = ds_hooks_;
    wire(h, nullptr);
    dir_ = root + "/sio_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    g_sio_log.clear();
    // The hook takes effect with the install that follows, and the log mask must then let hook
    // output through.
    al_test_tables().vm.log_hook = sio_capture_log;
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
    p_ = new_process();
  }
  void TearDown() override {
    // Leaves the test's 4GL process before the entries are closed and the base fixture is torn
    // down.
    switch_to_process(initial_process);
    // The table is global: an entry left open would shift the handle numbers that the next test
    // expects.
    for (sio_slot& e : sio_table)
      if (e.owner) sio_close_entry(&e);
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    std::filesystem::remove_all(dir_);
    ProcBuiltinTest::TearDown();
  }
  process_record* new_process() {
    process_record* p = create_process("osioidle", 1);
    EXPECT_NE(p, nullptr) << joined(fatals) << joined(messages);
    return p;
  }
  int32_t e(process_record* p = nullptr) {
    // Stays at -99 if the read never ran, a value no test expects.
    int32_t v = -99;
    // The predefined variables are those of the current process, so the read has to run as the
    // process asked about.
    as(p ? p : p_, [&] { v = get_predef_ival(0); });
    return v;
  }
  void set_e(int32_t v, process_record* p = nullptr) {
    as(p ? p : p_, [&] { put_predef_lval(0, v); });
  }
  // A null p stands for p_. An unsuccessful call is reported with the built-in's name, and the
  // test goes on.
  int32_t call(const char* name, const std::vector<symbol*>& args, process_record* p = nullptr) {
    EXPECT_TRUE(c.call(p ? p : p_, name, args)) << name;
    return c.lresult();
  }
  std::string scall(const char* name, const std::vector<symbol*>& args) {
    EXPECT_TRUE(c.call(p_, name, args)) << name;
    return c.sresult();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file when a
    // test opens it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool logged(const std::string& part) {
    for (const std::string& t : g_sio_log)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Bounded by the declared size, because a full buffer may have no zero byte.
  static std::string text_of(const symbol* s) { return std::string(s->value.s, strnlen(s->value.s, size_t(s->size))); }

  // Optional extra hooks. They are read while SetUp runs, so a test class that wants them must set
  // this before then.
  static inline const mr_ds_hooks* ds_hooks_ = nullptr;
  std::string dir_;
  uint32_t old_mask_ = 0;
  process_record* p_ = nullptr;
};

}  // namespace
}  // namespace vmtest
