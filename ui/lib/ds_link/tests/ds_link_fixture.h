// The display link's tests: real 4GL processes of assembled objects in a
// temporary installation (the character sets compiled into it, ISO-8859-15
// in force), the VM wired with the link's hooks, dsrv in process on the
// other end and the simulated clock, so that the link's one-second tries,
// its closing pauses and the liveness periods pass at once.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tests/tss_fixture.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_link/ds_link.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_stop.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"
#include "peers/dsrv/dsrv.h"
#include "tools/tsscomp/tsscomp.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_event.h"
#include "peers/dsrv/tests/dsrv_test.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {

// The stop as a test sees it: thrown, with its exit status.
struct stopped {
  int status;
};
// A failed line of dsrv's script, thrown out of the run time's wait.
struct dsrv_failed {};
inline void dsrv_failure(const std::string& text) {
  ADD_FAILURE() << "dsrv: " << text;
  throw dsrv_failed{};
}

inline std::vector<std::string> messages;  // "level:text" sent to the display
inline std::vector<int32_t> debug_resets;   // pids the debugger was told to reset
inline void cap_message(int32_t, int level, const char* t) { messages.push_back(std::to_string(level) + ":" + t); }
inline void cap_reset(process_record* p) { debug_resets.push_back(p->pid); }

// What the run time's end of the link reported (DsError, DsReport).
inline std::vector<std::string>& ds_cap_reports() {
  static std::vector<std::string> v;
  return v;
}
inline const ds_output capture_output = {[](const char*) {},
                                         [](int, const char*, const char* text) { ds_cap_reports().push_back(text); }};
inline bool ds_reported(const std::string& text) {
  for (const auto& r : ds_cap_reports())
    if (r == text) return true;
  return false;
}

// The link's display hooks, with the display messages (the message issue's)
// captured.
inline const mr_ds_hooks& hooks() {
  static const mr_ds_hooks h = [] {
    mr_ds_hooks t = ds_link_proc_hooks;
    t.send_message = cap_message;
    return t;
  }();
  return h;
}
inline const mr_dbg_hooks dbg_hooks = {.reset_state = cap_reset};

// Test built-ins the programs call, by name; the rest are the table's.
inline std::vector<std::pair<std::string, builtin_fn>>& test_builtins() {
  static std::vector<std::pair<std::string, builtin_fn>> v;
  return v;
}
// The end of a test program.
inline int test_abort(int) {
  terminate_process(proces_header, 1);
  return 0;
}
inline builtin_fn lookup(const char* name) {
  for (const auto& [n, fn] : test_builtins())
    if (n == name) return fn;
  if (!std::strcmp(name, "abort")) return test_abort;
  return builtin_lookup(name);
}

// A program that does nothing for ever (a process that stays).
inline const char* k_idle =
    ".object\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

class LinkTest : public vmtest::VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    tsscomp_output out;
    ASSERT_TRUE(tsscomp_compile(tss_sample_description(), "sample", TSSCOMP_CHARMAP_DIR, out) &&
                tsscomp_write(out, root, "6.2"));
    tss_library_reset();
    builtin_hash_init();
    ds_link_register_builtins();
    make("ottlkidle", k_idle);
  }
  dsrv_inproc srv;

  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(TSSsetlocale("ISO-8859-15", nullptr), 0);
    mr_hooks h{};
    h.ds = &hooks();
    h.dbg = &dbg_hooks;
    vmwire::wire(h, vmtest::cap_fatal);
    vmwire::seams.builtin_lookup = lookup;
    vmwire::seams.stop_exit = [](int status) { throw stopped{status}; };
    vmwire::seams.pause = [](int) {};
    vmwire::install();
    messages.clear();
    debug_resets.clear();
    ipc_io_reset();
    timer_init();
    dsrv_fake_clock_start(1'000'000);
    ds_link_reset();
    ds_rt = ds_state{};
    ds_rt.output = &capture_output;
    ds_cap_reports().clear();
    mr_opt.ds_unicode = 0;
    switch_to_process(initial_process);
    init_schedule();
    // The initial process as the start-up leaves it with a link.
    if (!ds_of(initial_process)->reply) mr_ds_process_created(initial_process);
    ds_of(initial_process)->group = get_process_group(0, 0);
    ds_of(initial_process)->ids[2] = 0;
    ds_of(initial_process)->flags = DS_PF_STATUS_BAR;
    std::strcpy(al_cur_user, "tester");
    al_settings.language = '2';
    al_settings.lockdelay = -1;
    std::strcpy(al_settings.locale, "ISO-8859-1");
    al_settings.exec_perms = 1 | 4;
    mr_res.keymap = nullptr;
    mr_res.sessions = nullptr;
    mr_res.ds_max_wait = 30;
  }
  void TearDown() override {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    DsCloseStreams(ds_rt);
    ds_rt = ds_state{};
    dsrv_inproc_stop(srv);
    srv = dsrv_inproc{};
    dsrv_fake_clock_stop();
    ipc_io_reset();
    ds_link_reset();
    ds_of(initial_process)->group = nullptr;
    test_builtins().clear();
    unsetenv("SPECIAL_SERVER");
    // A stop ignores them from then on.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    VmTest::TearDown();
  }

  // dsrv with a script (with answer, its model answers the queries too),
  // the link opened to it through the hooks and both acknowledgements sent
  // (the start request reads dsrv's). A line that fails fails the test
  // there and then, out of whatever wait the run time is in.
  void connect(const std::string& script, bool unicode = false, bool answer = false) {
    dsrv_options o;
    o.script = script;
    o.unicode = unicode;
    o.answer = answer;
    o.on_failure = dsrv_failure;
    std::string why;
    ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
    mr_opt.ds_unicode = unicode ? 1 : 0;
    ASSERT_EQ(mr_ds_open_link(srv.argc(), srv.argv.data(), nullptr, 0, 2), 1);
    mr_ds_send_ack();
  }
  // A script whose lines after its first "ack" wait for the start request.
  static std::string after_start(const std::string& script) {
    size_t at = script.rfind("ack\n", 0) == 0 ? 4 : 0;
    return script.substr(0, at) + "expect InitServer\n" + script.substr(at);
  }
  // connect with after_start's script, and the start request a run time
  // sends before any other (dsrv refuses requests before it), answered
  // and its reply taken, without the link's own start.
  void connect_started(const std::string& script, bool unicode = false) {
    connect(after_start(script), unicode);
    // Until it is read the multiplexer serves nothing else.
    ASSERT_EQ(ds_link_read_ack(), 0);
    ASSERT_TRUE(dsrv_test_init_server(ds_rt)) << srv.session.failure;
  }
  // connect, then the start request answered by dsrv's model.
  void start_link(const std::string& script = "ack\n", bool unicode = false, bool answer = false) {
    connect(script, unicode, answer);
    ASSERT_EQ(ds_init_server(initial_process), 1) << srv.session.failure;
  }
  // Lets the waits serve dsrv until nothing is left to do.
  void pump() {
    DsFlush(ds_rt);
    for (int i = 0; i < 8; i++) ipc_wait_input(0);
  }
  // The run time leaves; dsrv's result (0: every line passed).
  int finish() {
    DsCloseStreams(ds_rt);
    pump();
    return dsrv_result(srv.session);
  }
  std::vector<std::string> transcript() const { return srv.session.transcript; }
  // The transcript lines that begin with prefix.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> v;
    for (const auto& l : srv.session.transcript)
      if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
  }
  // The frames the run time sent after the start: no synchronisations,
  // acknowledgements, start request or process announcements.
  std::vector<std::string> sent_requests() {
    pump();
    std::vector<std::string> v;
    for (const auto& l : transcript())
      if (l.rfind("> ", 0) == 0 && l.find(" InitServer ") == std::string::npos && l != "> 7 sync" &&
          l.rfind("> ack", 0) != 0 && l.find(" CreateProcess ") == std::string::npos)
        v.push_back(l);
    return v;
  }
  // One golden line per frame sent ("NAME TYPE FRAME", the pid as P), or
  // "NAME TYPE (nothing)".
  std::string golden_lines(const std::string& name, int type, int32_t pid) {
    std::ostringstream got;
    std::vector<std::string> lines = sent_requests();
    if (lines.empty()) got << name << " " << type << " (nothing)\n";
    for (auto l : lines) {
      std::string p = "pid=" + std::to_string(pid) + " ";
      for (size_t at; (at = l.find(p)) != std::string::npos;) l.replace(at, p.size(), "pid=P ");
      got << name << " " << type << " " << l << "\n";
    }
    return got.str();
  }
  // got against the golden file (its # lines skipped); with
  // TOLVEX_UPDATE_GOLDEN set the file is written instead.
  static void check_golden(const std::string& path, const char* head, const std::string& got) {
    if (getenv("TOLVEX_UPDATE_GOLDEN")) {
      std::ofstream(path) << head << got;
      return;
    }
    std::ifstream f(path);
    std::string want, line;
    while (std::getline(f, line))
      if (line.rfind("#", 0) != 0) want += line + "\n";
    EXPECT_EQ(got, want);
  }
  static void write_file(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary | std::ios::trunc) << text;
  }
  static process_record* spawn(const char* name = "ottlkidle") {
    process_record* p = create_process(name, 1);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  // Runs the interpreter until no process is left.
  static void run_all() {
    cpu.ticks = 0;
    if (schedule()) return;
    cpu_run();
  }
  // The events of a queue (of a group or of a process), their words 0 to 3.
  static std::vector<std::vector<int32_t>> queued(DsLlist* q) {
    std::vector<std::vector<int32_t>> v;
    for (auto* e = static_cast<ds_event_item*>(q ? q->head : nullptr); e; e = e->next)
      v.push_back({e->event[0], e->event[1], e->event[2], e->event[3]});
    return v;
  }
  static std::vector<std::vector<int32_t>> group_events(int32_t group) {
    DsLlist* q = ds_group_queue(group);
    EXPECT_NE(q, nullptr) << "no group " << group;
    return queued(q);
  }
  static std::vector<std::vector<int32_t>> own_events(process_record* p) {
    return queued(static_cast<DsLlist*>(ds_of(p)->event_queue));
  }
};

}  // namespace linktest
