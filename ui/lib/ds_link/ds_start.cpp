// The link's start and end: the start request with its block of the
// user's and the machine's values, the server's values of its reply, the
// session file, the first process's take-over of the initial process's
// window, and the close.
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_cksum.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_stop.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

constexpr size_t RESOURCE_LINE = 1024;
constexpr size_t SESSION_LINE = 1024;
constexpr int START_LOOKS = 100;

struct start_pair {
  std::string name, value;
};

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The connection from the server when its descriptor can be waited on;
// none under a simulated clock, whose pauses are its steps.
ipc_conn* server_conn() {
  ipc_conn* c = ds_rt.in ? ipc_stream_conn(ds_rt.in) : nullptr;
  return !timer_clock_simulated() && c && c->read_fd >= 0 ? c : nullptr;
}

// The pause before the next look for the start reply: until the next
// whole second since the first look, or until the server's stream has
// something new to read (the look then comes at once). Under a simulated
// clock it is the clock's step, so that an in-process server runs in it.
void start_pause(int32_t ms) {
  ipc_conn* c = server_conn();
  if (!c) {
    timer_sleep(ms);
    return;
  }
  pollfd p{c->read_fd, POLLIN, 0};
  if (::poll(&p, 1, ms) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
    timer_sleep(ms);  // a stream at its end wakes every poll: the plain pause
}

// The pause after the close request: the server's few seconds to take it,
// which end as soon as the server has closed its side (what it still sent
// meanwhile is dropped: the link is being closed). Under a simulated clock
// it is the clock's step.
void close_pause(int32_t ms) {
  ipc_conn* c = server_conn();
  if (!c) {
    timer_sleep(ms);
    return;
  }
  const int64_t end = timer_clock() + ms;
  char scratch[4096];
  for (int64_t left = ms; left > 0; left = end - timer_clock()) {
    pollfd p{c->read_fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    ssize_t n = ::read(c->read_fd, scratch, sizeof scratch);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// The lines of lib/defaults/ui_resources: "name: value".
void add_ui_resources(std::vector<start_pair>* pairs) {
  std::string path = std::string(al_zre_root()) + "/lib/defaults/ui_resources";
  al_stream* s = sopen(path.c_str(), "rt");
  if (!s) return;
  std::string line;
  bool too_long;
  while (ds_read_line(s, &line, RESOURCE_LINE, &too_long)) {
    if (too_long || line.empty() || line[0] == '#' || line[0] == '!') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = trimmed(line.substr(0, colon));
    if (name.empty()) continue;
    pairs->push_back({name, trimmed(line.substr(colon + 1))});
  }
  sclose(s);
}

std::vector<start_pair> start_pairs() {
  std::vector<start_pair> p;
  p.push_back({"lang", std::string(1, al_settings.language)});
  p.push_back({"user", std::string(al_cur_user).substr(0, 8)});
  p.push_back({"group", "root"});
  p.push_back({"passwd", ""});
  p.push_back({"wait_sec", std::to_string(int16_t(al_settings.lockdelay))});
  p.push_back({"locale", al_settings.locale});
  static const struct {
    const char* name;
    int item;
  } items[] = {{"port_set", 8}, {"port_no", 0}, {"port_date", 1}, {"machine_id", 3}, {"os_release", 4}};
  for (const auto& i : items) {
    const char* v = al_portset_info(i.item);
    p.push_back({i.name, v ? v : ""});
  }
  add_ui_resources(&p);
  return p;
}

// The block in the UTF-8 form ("name=value" and a NUL each) or the packed
// form ("name,len,value\0" each, then "<END>,").
std::vector<char> start_block(const std::vector<start_pair>& pairs, bool utf8) {
  std::vector<char> b;
  if (utf8) {
    for (const auto& p : pairs) {
      std::string item = p.name + "=" + p.value;
      b.insert(b.end(), item.begin(), item.end());
      b.push_back('\0');
    }
    return b;
  }
  size_t size = 16;
  for (const auto& p : pairs) size += p.name.size() + p.value.size() + 16;
  b.resize(size);
  char* pos = b.data();
  const char* end = b.data() + b.size();
  for (const auto& p : pairs) pos = al_pack_string(p.name.c_str(), p.value.c_str(), pos, end);
  pos = al_pack_item(nullptr, nullptr, pos, 0, end);
  b.resize(size_t(pos - b.data()));
  return b;
}

void take_server_values() {
  ds_value v;
  if (DsGetReplyAttribute(0, DsNshortArray, &v) && v.ptr) {
    const auto* s = static_cast<const int16_t*>(v.ptr);
    for (int32_t i = 0; i < v.length && i < 8; i++) ds_link.values[i] = s[i];
  }
  DsGetReplyAttribute(0, DsNserverType, &v);
  ds_link.type = v.number;
  DsGetReplyAttribute(0, DsNflags, &v);
  ds_link.flags = v.number;
  DsGetReplyAttribute(0, DsNserverVersion, &v);
  ds_link.has_prog_id = DsGetReplyAttribute(0, DsNprogId, &v) != 0;
  ds_link.prog_id = ds_link.has_prog_id && v.ptr ? static_cast<const char*>(v.ptr) : "";
}

// Words of a session line: skipping separators, up to a separator or the
// end of the line ('#' ends it too).
std::vector<std::string> session_words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0, n = line.find('#');
  if (n == std::string::npos) n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t a = i;
    while (i < n && line[i] != ' ' && line[i] != '\t') i++;
    if (i > a) w.push_back(line.substr(a, i - a));
  }
  return w;
}

bool decimal(const std::string& s, int32_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  if (*end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = int32_t(n);
  return true;
}

void start_session(const std::string& line) {
  ds_session_line s;
  if (!ds_parse_session_line(line, &s)) return;
  std::vector<const char*> args;
  for (const std::string& a : s.args) args.push_back(a.c_str());
  args.push_back(nullptr);
  ds_start_in_own_group(s.object.c_str(), s.object.c_str(), args.data(), s.geometry);
}

}  // namespace

bool ds_parse_session_line(std::string line, ds_session_line* out) {
  *out = ds_session_line{};
  for (char& c : line)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::vector<std::string> w = session_words(line);
  if (w.empty()) return false;
  size_t i = 1;
  while (i < w.size() && w[i][0] == '-') {
    std::string opt = w[i++].substr(1);
    if (opt == "geom" && i + 1 < w.size() && decimal(w[i], &out->geometry[3]) && decimal(w[i + 1], &out->geometry[4])) {
      out->geometry[2] = 1;
      i += 2;
    } else if (opt == "iconic") {
      out->geometry[5] = 1;
    }
  }
  out->object = w[0];
  out->args.assign(w.begin() + long(i), w.end());
  return true;
}

int ds_init_server(process_record*) {
  ds_link_read_ack();
  keymap_init_defaults();
  if (mr_res.keymap && *mr_res.keymap) keymap_load(nullptr);
  ds_link.start_ms = timer_clock();
  if (std::getenv("SPECIAL_SERVER") || !ds_rt.out || ds_link.mode == DS_MODE_NULL_DEVICE) {
    for (int32_t& v : ds_link.values) v = 0;
    ds_link.type = 5;
    ds_link.has_prog_id = false;
    ds_link.prog_id.clear();
    ds_link.state = 1;
    return 1;
  }
  std::vector<char> block = start_block(start_pairs(), ds_rt.utf8);
  DsStartRequest(ds_rt, DS_InitServer, 0, 0);
  if (!block.empty()) DsSetAttribute(ds_rt, ds_rt.utf8 ? DsNstringArray : DsNdata, block.data(), int32_t(block.size()));
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
  // A look now and one a second for 99 seconds; a reply that comes between
  // two is taken when it comes.
  int r = 0;
  const int64_t first = timer_clock();
  for (;;) {
    r = DsNextReply(0, 0);
    int64_t waited = timer_clock() - first;
    if (r != 0 || waited >= (START_LOOKS - 1) * 1000 || ds_link.state == -1 || ds_rt.broken) break;
    mr_stop_poll();
    start_pause(int32_t(1000 - waited % 1000));
  }
  if (r != 1) {
    DsError(ds_rt, DS_LINK_HERE, "ds_init_server", DsTxt(DS_TX_no_response));
    return 0;
  }
  take_server_values();
  ds_link.state = 1;
  return 1;
}

void ds_close_server() {
  if (ds_link.state == -1) {
    Log_mesg(LOG_HERE, "ds_close_server", 0, "Detected Display Server Termination");
    return;
  }
  if (ds_link.state != 1) return;
  // A stop signal gives the server no time beyond a glance: the run time
  // ends within a second, whatever the server does.
  bool hurried = mr_stop_pending() != 0;
  if (!hurried && timer_clock() - ds_link.start_ms < 10000) {
    DsFlush(ds_rt);
    timer_sleep(2000);
  }
  DsSetSynchronize(ds_rt, 0);
  if (ds_rt.out) {
    DsStartRequest(ds_rt, DS_CloseServer, 0, 0);
    DsSendMessage(ds_rt);
    DsFlush(ds_rt);
  }
  close_pause(hurried ? 200 : 5000);
  DsCloseStreams(ds_rt);
  ds_link.state = 0;
}

int32_t ds_get_server_info(int32_t* out, int n) {
  int32_t all[9] = {ds_link.type};
  for (int i = 0; i < 7; i++) all[i + 1] = ds_link.values[i];
  all[8] = ds_link.flags;
  for (int i = 0; i < n && i < 9; i++) out[i] = all[i];
  return ds_link.type;
}

void ds_execute_session_file() {
  const char* name = mr_res.sessions;
  if (!name || !*name) return;
  if (!user_name_valid(name)) {
    Log_mesg(LOG_HERE, "ds_execute_session_file", 0,
             "session file name '%s' refused: only letters, digits, '_', '.' and '-', not first '.'", name);
    return;
  }
  al_stream* s = al_open_search("lib/user/%s", name);
  if (!s) {
    DsError(ds_rt, DS_LINK_HERE, "ds_execute_session_file", DsText(ds_rt, DsTxt(DS_TX_no_session_file), al_zre_root(), name));
    return;
  }
  // The lines first: starting a process reads files of its own.
  std::vector<std::string> lines;
  std::string line;
  bool too_long;
  while (ds_read_line(s, &line, SESSION_LINE, &too_long))
    if (!too_long && !line.empty() && line[0] != '#') lines.push_back(line);
  sclose(s);
  for (const std::string& l : lines) start_session(l);
}

void ds_take_over_display(process_record* first) {
  process_record* init = initial_process;
  if (!first || !init) return;
  int32_t window = int32_t(ds_of(first)->ids[2]);
  if (window) ds_mwindow_set_title(first->pid, window, first->session[0] ? first->session : first->object);
  if (ds_of(init)->ids[2]) {
    ds_destroy_window(init->pid, int32_t(ds_of(init)->ids[2]));
    ds_of(init)->ids[2] = 0;
  }
  if (ds_of(first)->group) destroy_process_group(first->pgrp);
  ds_of(first)->group = get_process_group(first->pid, first->pid);
  first->pgrp = first->pid;
  if (window) ds_mwindow_set_group(first->pid, window, first->pid);
}
