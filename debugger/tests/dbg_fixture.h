// The debugger's tests: real processes of assembled objects in a temporary
// installation, the debugger's hooks installed with a front that records
// the command output, serves source texts from memory and runs one scripted
// action per pass of the command loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "builtins/bi_builtins.h"
#include "debugger/dbg.h"
#include "debugger/dbg_int.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace dbgtest {

using vmtest::VmTest;

// One pass of the command loop: true when it resumed the process.
using pass_action = std::function<bool(dbg_record* d, dbg_source* s, int32_t line)>;

struct front_state {
  std::string out;                            // the command output
  std::map<std::string, std::string> sources;  // source texts by name
  std::vector<std::string> stops;             // "name:line" per pass
  std::deque<pass_action> script;
  std::vector<std::string> status;
  int windows = 0;
  bool no_windows = false;
};
inline front_state g_front;

inline int front_create(dbg_record*) {
  if (g_front.no_windows) return -1;
  g_front.windows++;
  return 0;
}
inline bool front_read(dbg_record*, const std::string& name, std::string* text, bool* scrambled) {
  auto it = g_front.sources.find(name);
  if (it == g_front.sources.end()) return false;
  *text = it->second;
  *scrambled = false;
  return true;
}
// A pass with no action left waits for input: the process blocks until a
// test makes it runnable again.
inline void front_session(dbg_record* d, dbg_source* s, int32_t line) {
  g_front.stops.push_back((s ? s->name : std::string("?")) + ":" + std::to_string(line));
  if (!g_front.script.empty()) {
    pass_action a = g_front.script.front();
    g_front.script.pop_front();
    if (a(d, s, line)) return;
    cpu.flags |= CPU_ENTRY | RE_ENTRY;
    cpu_give_up();
    return;
  }
  cpu.flags |= CPU_ENTRY | RE_ENTRY;
  cpu_give_up();
  make_blocking(proces_header);
}
inline void front_output(dbg_record*, const char* text, size_t n) { g_front.out.append(text, n); }
inline void front_status(dbg_record*, const char* text) { g_front.status.push_back(text); }

inline const dbg_front k_front = {.create_windows = front_create,
                                  .free_windows = nullptr,
                                  .read_source = front_read,
                                  .source_made = nullptr,
                                  .session = front_session,
                                  .output = front_output,
                                  .more = nullptr,
                                  .show_line = nullptr,
                                  .status = front_status,
                                  .raise = nullptr};

// Splits a command line into at most three words, as the command line does.
inline std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string t;
  while (w.size() < 3 && in >> t) w.push_back(t);
  if (w.size() == 3) {
    std::string rest;
    std::getline(in, rest);
    w[2] += rest;
  }
  return w;
}

// The run commands and the few others the tests give: true when resumed.
inline bool command(dbg_record* d, const std::string& line) {
  if (line.rfind("stop if ", 0) == 0) {
    debug_stop_if(d, line.c_str() + 8);
    return false;
  }
  if (line.rfind("stop in ", 0) == 0) {
    debug_stop_in(d, line.c_str() + 8);
    return false;
  }
  std::vector<std::string> w = words_of(line);
  int n = int(w.size());
  const char* a1 = n > 1 ? w[1].c_str() : nullptr;
  const char* a2 = n > 2 ? w[2].c_str() : nullptr;
  const std::string& c = w[0];
  if (c == "c" || c == "C") return debug_continue(d, c.c_str(), a1, n);
  if (c == "s") return debug_step(d, c.c_str(), a1, n);
  if (c == "S") return debug_step_over(d, c.c_str(), a1, n);
  if (c == "return") return debug_return(d, c.c_str(), a1, n);
  if (c == "f") {
    debug_where(d, c.c_str(), a1, a2, n);
    return false;
  }
  if (c == "b" || c == "d") {
    std::string src = n > 2 ? w[1] : (d->shown ? d->shown->name : "");
    int32_t l = std::atoi(n > 2 ? a2 : a1);
    if (c == "b") {
      debug_break_at(d, src, l);
    } else {
      dbg_source* s = dbg_find_source(d, src);
      if (s) debug_clear_break_line(d, l, s);
    }
    return false;
  }
  if (c == "t" || c == "T") {
    debug_trace_command(d, a1, c == "t", a2);
    return false;
  }
  debug_print_var(d, line.c_str(), 0);
  return false;
}

// Actions for the script.
inline pass_action cmd(std::string line) {
  return [line](dbg_record* d, dbg_source*, int32_t) { return command(d, line); };
}
inline pass_action commands(std::vector<std::string> lines) {
  return [lines](dbg_record* d, dbg_source*, int32_t) {
    bool resumed = false;
    for (const std::string& l : lines) resumed = command(d, l);
    return resumed;
  };
}
inline pass_action act(std::function<void(dbg_record*)> fn) {
  return [fn](dbg_record* d, dbg_source*, int32_t) {
    fn(d);
    return false;
  };
}

// The interpreter for up to passes scheduling passes; it leaves early
// when nothing can run (a held process blocks).
inline int g_passes;
inline int test_schedule() {
  if (--g_passes <= 0 || sched_st.run_queue.count == 0) return 1;
  return schedule();
}
inline std::vector<std::string> g_sent;
inline void record_send(int32_t, int level, const char* t) { g_sent.push_back(std::to_string(level) + ":" + t); }
inline const mr_ds_hooks k_ds = {.send_message = record_send};

class DbgTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    builtin_hash_init();
    bi_register_all();
    expr_hooks_install({.host = &bi_expr_host_hooks});
  }
  void SetUp() override {
    VmTest::SetUp();
    g_front = front_state{};
    g_sent.clear();
    static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup};
    mr_hooks h{};
    h.ds = &k_ds;
    h.sys = &sys;
    dbg_hooks_install({.front = &k_front});
    h.dbg = &dbg_proc_hooks;
    vmwire::wire(h, nullptr, test_schedule);
    switch_to_process(initial_process);
    init_schedule();
    saved_ds_present = mr_opt.ds_present;
    mr_opt.ds_present = 1;
    mr_res.disable_debugger = 0;
  }
  void TearDown() override {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    mr_opt.ds_present = saved_ds_present;
    mr_res.disable_debugger = 0;
    VmTest::TearDown();
  }
  static process_record* start(const char* name) {
    process_record* p = create_process(name, 1);
    EXPECT_NE(p, nullptr) << name << vmtest::VmTest::joined(vmtest::fatals) << joined(g_sent);
    return p;
  }
  static void run(int passes, bool debug = false) {
    g_passes = passes;
    cpu.ticks = 0;
    if (test_schedule()) return;
    if (debug)
      cpu_debug_run();
    else
      cpu_run();
  }
  static symbol* var(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  static int32_t lvar(process_record* p, const char* name) {
    symbol* s = var(p, name);
    return s ? s->value.l : -1;
  }
  // The lines of the command output (split at "\n\r", the empty ones dropped).
  static std::vector<std::string> output_lines() {
    std::vector<std::string> v;
    const std::string& o = g_front.out;
    size_t at = 0;
    while (at <= o.size()) {
      size_t e = o.find("\n\r", at);
      std::string l = o.substr(at, e == std::string::npos ? std::string::npos : e - at);
      if (!l.empty()) v.push_back(l);
      if (e == std::string::npos) break;
      at = e + 2;
    }
    return v;
  }
  // The messages written since the output was last cleared, without the
  // help line.
  static std::vector<std::string> messages() {
    std::vector<std::string> v;
    for (const std::string& l : output_lines())
      if (l.find("for command reference") == std::string::npos) v.push_back(l);
    return v;
  }
  static std::string numbered_source(int lines) {
    std::string t;
    for (int i = 1; i <= lines; i++) t += "line " + std::to_string(i) + "\n";
    return t;
  }
  int saved_ds_present = 1;
};

}  // namespace dbgtest
