// Program start through the shell server: run.prog and run.vesk.prog hand
// the program to the server of its host, which reports each end as an exit
// status. A waiting caller sleeps while the other 4GL processes run; a
// background start gets a DsNprocess event when the program ends.
//
// One connection per host; the local one is made on first use. Remote
// hosts need the login daemon's authenticated start, which this run time
// does not have yet: a host!program start fails as an unreachable server.
//
// An exit status wakes only a process that waits in run.prog for it, and a
// background status only an event slot that is taken: the server cannot
// wake or signal any other process.
//
// The pipe and pseudo-terminal built-ins are not available on this system.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "builtins/bi_builtins.h"
#include "builtins/bi_file_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_shell.h"
#include "builtins/bi_sio.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

struct sh_conn {
  std::string host;  // empty: the local host
  bool connected = false;
  al_stream* rd = nullptr;
  al_stream* wr = nullptr;
};

sh_conn g_local;
std::unordered_map<std::string, std::unique_ptr<sh_conn>> g_remote;

struct event_pair {
  int32_t owner;  // pid, 0 free
  int32_t seq;
};
event_pair g_pairs[SH_EVENT_PAIRS];
int32_t g_seq;

// Processes waiting in run.prog, and the statuses they get.
std::unordered_set<int32_t> g_waiting;
std::unordered_map<int32_t, int32_t> g_status;

const char* host_name(const sh_conn* c) { return c->host.empty() ? "localhost" : c->host.c_str(); }

void exit_status(sh_conn* c, int32_t pid, int32_t status) {
  if (status == 255) status = -1;
  if (pid < 0) {
    int64_t slot = -int64_t(pid);
    if (slot < 1 || slot >= SH_EVENT_PAIRS || g_pairs[slot].owner == 0) {
      Log_mesg(LOG_HERE, "sh_server", 0, "Shell server '%s': no background start for slot %lld", host_name(c),
               static_cast<long long>(slot));
      return;
    }
    int32_t words[12] = {DsNprocess, 3, g_pairs[slot].seq, status};
    mr_ds_post_event_to(g_pairs[slot].owner, words);
    g_pairs[slot] = {};
    return;
  }
  process_record* p = find_process(pid);
  if (!p || !g_waiting.count(pid)) {
    Log_mesg(LOG_HERE, "sh_server", 0, "Shell server '%s': Can't find associated tolvex process - pid = %d",
             host_name(c), pid);
    return;
  }
  g_waiting.erase(pid);
  g_status[pid] = status;
  make_running(p);
}

void read_exit_status(sh_conn* c) {
  int32_t pid = int32_t(sget_long(c->rd));
  int32_t status = int32_t(sget_long(c->rd));
  exit_status(c, pid, status);
}

void exit_status_cb(intptr_t, intptr_t user) {
  auto* c = reinterpret_cast<sh_conn*>(user);
  uint32_t code = sget_long(c->rd);
  if (code == 2) {
    read_exit_status(c);
    return;
  }
  Log_mesg(LOG_HERE, "sh_server", 0, "Shell server on '%s': Protocol violation - SH_EXITSTATUS (%d) expected, %d received",
           host_name(c), 2, int(code));
}

bool connect(sh_conn* c) {
  static std::string server = [] {
    const char* s = std::getenv("SH_SERVER");
    return std::string(s && *s ? s : "sh_server");
  }();
  // Another host's shell server is booted there through its login daemon
  // (the connection library's remote start, with lib/user/r<user>).
  std::string name = c->host.empty() ? server : c->host + "!" + server;
  std::vector<std::string> args;
  if (std::getenv("SH_DEBUG")) args.push_back("-debug=1");
  if (const char* g = std::getenv("VESK_SCM_GRP")) {
    args.push_back("-set");
    args.push_back(std::string("VESK_SCM_GRP=") + g);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_open_server(name.c_str(), pair, 1, int(args.size()), argv.data()) != 0) {
    Log_mesg(LOG_HERE, "sh_server", 0, "Failed to connect to '%s'", name.c_str());
    return false;
  }
  char greeting[64];
  sget_string(pair[0], greeting, sizeof greeting);
  if (std::strcmp(greeting, "sh_server ready") != 0) {
    Log_mesg(LOG_HERE, "sh_server", 0, "Shell server on '%s': wrong greeting", host_name(c));
    sclose(pair[1]);
    sclose(pair[0]);
    return false;
  }
  c->rd = pair[0];
  c->wr = pair[1];
  IpcAddInputStream(c->rd, exit_status_cb, reinterpret_cast<intptr_t>(c));
  c->connected = true;
  return true;
}

bool read_answer(sh_conn* c);

// Sends a request and reads its answer: true when it was accepted.
bool request(sh_conn* c, const std::string& program, const std::string& args, int32_t pid, uint32_t mode,
             const std::string* texts) {
  if (!c->connected && !connect(c)) return false;
  sput_string(c->wr, program.c_str());
  sput_string(c->wr, args.c_str());
  sput_long(c->wr, uint32_t(pid));
  sput_long(c->wr, mode);
  for (int i = 0; i < 3; i++) sput_string(c->wr, texts[i].c_str());
  if (sflush(c->wr) != 0) return false;
  return read_answer(c);
}

// The answer to a request: exit statuses that come first are handled, other
// codes skipped; true for 0 (accepted).
bool read_answer(sh_conn* c) {
  for (;;) {
    uint32_t code = sget_long(c->rd);
    if (c->rd->flags & (SF_EOF | SF_ERR)) return false;
    if (code == 0) return true;
    if (code == 1) {
      int32_t err = int32_t(sget_long(c->rd));
      char msg[512];
      sget_string(c->rd, msg, sizeof msg);
      Log_mesg(LOG_HERE, "sh_server", 0, "Shell server on '%s': %s (error %d)", host_name(c), msg, err);
      return false;
    }
    if (code == 2) read_exit_status(c);
  }
}

void disconnect(sh_conn* c) {
  if (!c->connected) return;
  IpcRemoveInputStream(c->rd);
  const std::string none[3];
  request(c, "QUIT", "", 0, 0, none);
  sclose(c->wr);
  sclose(c->rd);
  c->rd = c->wr = nullptr;
  c->connected = false;
}

int run_common(int argc, bool vesk) {
  if (!bi_need(argc, 3, vesk ? "run.vesk.prog" : "run.prog")) return 0;
  process_record* me = proces_header;
  if (cpu.flags & RE_ENTRY) {
    auto it = g_status.find(me->pid);
    if (it == g_status.end() && g_waiting.count(me->pid)) {
      // Woken by something else: the program has not ended yet.
      sleep_current(0, true);
      return 0;
    }
    cpu.flags &= ~uint32_t(RE_ENTRY);
    int32_t st = it == g_status.end() ? -1 : it->second;
    if (it != g_status.end()) g_status.erase(it);
    return bi_result(st);
  }
  std::string prog = bi_sarg(argc, 0, 255, true);
  std::string args = bi_sarg(argc, 1, 4095, false);
  int32_t mode = get_ival(arg(2));
  std::string texts[3];
  for (int i = 0; i < 3; i++) texts[i] = bi_sarg(argc, 3 + i, 4095, false);
  std::string host;
  if (size_t bang = prog.find('!'); bang != std::string::npos) {
    host = prog.substr(0, bang);
    if (!host.empty() && host[0] == ':') host.erase(0, 1);
    prog.erase(0, bang + 1);
    if (host.size() > 127) {
      Log_mesg(LOG_HERE, "sh_fun", 0, "Host name of '%s' is longer than 127 characters", prog.c_str());
      return bi_result(-1);
    }
  }
  if (vesk) {
    if (prog == "tolvex") prog = "nttolvex";
    prog = ":" + prog;
  } else if (prog == "explode") {
    prog = "zox_explode";
  }
  sh_conn* c = &g_local;
  if (!host.empty()) {
    auto& slot = g_remote[host];
    if (!slot) {
      slot = std::make_unique<sh_conn>();
      slot->host = host;
    }
    c = slot.get();
  }
  int32_t pair = 0;
  if (mode == 2) {
    for (int32_t i = 1; i < SH_EVENT_PAIRS && !pair; i++)
      if (g_pairs[i].owner == 0) pair = i;
    if (!pair) {
      Log_mesg(LOG_HERE, "sh_fun", 0, "Event-pid table overflow (%d).", SH_EVENT_PAIRS);
      return bi_result(-1);
    }
    g_pairs[pair] = {me->pid, ++g_seq};
  }
  // The pair may be freed by its own end before the answer comes.
  int32_t seq = pair ? g_pairs[pair].seq : 0;
  if (!request(c, prog, args, mode == 2 ? -pair : me->pid, uint32_t(mode), texts)) {
    if (pair && g_pairs[pair].seq == seq) g_pairs[pair] = {};
    return bi_result(-1);
  }
  if (mode == 0 || mode == 2) return bi_result(seq);
  // No result is written: the arguments stay for the second run.
  g_waiting.insert(me->pid);
  sleep_current(0, true);
  return 0;
}

int bi_run_prog(int argc) { return run_common(argc, false); }
int bi_run_vesk_prog(int argc) { return run_common(argc, true); }
int bi_unavailable(int) { return bi_result(-1); }

}  // namespace

void pty_cleanup() {}

void sh_server_shutdown() {
  disconnect(&g_local);
  for (auto& [name, c] : g_remote) disconnect(c.get());
  g_remote.clear();
}

void sh_attach_for_tests(int fd) {
  ipc_conn* c = ipc_fd_connection(fd, IPC_SOCKET, IPC_READ_BUFFER);
  if (!c) return;
  g_local.rd = c->rd;
  g_local.wr = c->wr;
  IpcAddInputStream(g_local.rd, exit_status_cb, reinterpret_cast<intptr_t>(&g_local));
  g_local.connected = true;
}

void sh_decode_server_bytes(al_stream* rd) {
  sh_conn c;
  c.rd = rd;
  // Three background starts wait for their ends.
  for (int i = 1; i <= 3; i++) g_pairs[i] = {1, i};
  while (!(rd->flags & (SF_EOF | SF_ERR))) {
    read_answer(&c);
    if (rd->flags & (SF_EOF | SF_ERR)) break;
    exit_status_cb(0, reinterpret_cast<intptr_t>(&c));
  }
  for (event_pair& p : g_pairs) p = {};
  g_status.clear();
}

void sh_reset_for_tests() {
  sh_server_shutdown();
  for (event_pair& p : g_pairs) p = {};
  g_seq = 0;
  g_waiting.clear();
  g_status.clear();
}

const builtin_impl bi_shell_builtins[] = {
    {"run.prog", bi_run_prog},
    {"run.vesk.prog", bi_run_vesk_prog},
    {"pipe.open", bi_unavailable},
    {"pty.open", bi_unavailable},
    {"pty.close", bi_unavailable},
    {"pty.read", bi_unavailable},
    {"pty.write", bi_unavailable},
    {"pty.winsize", bi_unavailable},
    {"pty.winsize.ok", bi_unavailable},
    {"pty.ok", bi_unavailable},
    {nullptr, nullptr},
};
