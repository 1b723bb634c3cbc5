// The display link's small services: messages to the user (through the
// server, else the error stream and the log), the message program, the
// answers to bridge requests, and the announcement of created and ended
// processes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

constexpr size_t k_message_max = 4096;
const char* const k_press_return = "Press <RETURN>";
const char* const k_bridge_down = "DS Bridge is not running";

// The text with every '%' doubled, so that it can serve as a format later.
std::string double_percents(const char* text, size_t n) {
  std::string out;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; i++) {
    out += text[i];
    if (text[i] == '%') out += '%';
  }
  return out;
}

bool no_user_interface() { return std::getenv("SPECIAL_SERVER") != nullptr; }

// Whether the message program's object can be opened (quietly).
bool message_program_present(const char* prog) {
  std::string name = std::string("{nofdlog}F_OBJ:") + prog;
  al_stream* s = sopen(name.c_str(), "rb");
  if (!s) return false;
  sclose(s);
  return true;
}

}  // namespace

void ds_send_text(int32_t pid, int level, const char* text) {
  if (!text) text = "";
  size_t n = strnlen(text, k_message_max);
  if (ds_link.state != 0 && !no_user_interface() && ds_link_up()) {
    std::string doubled = double_percents(text, n);
    DsStartRequest(ds_rt, DS_SendMessage, pid, 0);
    DsSetAttribute(ds_rt, DsNtype, level);
    DsSetAttribute(ds_rt, DsNstring, doubled.c_str());
    DsSendMessage(ds_rt);
    DsFlush(ds_rt);
    if (dbg_flags & DBG_dbgmesg)
      if (process_record* p = find_process(pid)) mr_dbg_reset_state(p);
    return;
  }
  // The user reads the text as it was meant, not its doubled form. A fatal
  // error's messages are in the block of its report already: one error, one
  // block in the central log.
  size_t shown = n && text[n - 1] == '\n' ? n - 1 : n;  // one line end, not two
  std::fprintf(stderr, "%.*s\n", int(shown), text);
  std::fflush(stderr);
  if (!process_fatal_reporting()) Log_mesg(LOG_HERE, "ds_send_message", 0, "%.*s", int(n), text);
}

void ds_send_message(int32_t pid, int level, const char* fmt, ...) {
  char text[k_message_max + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  mr_send_text(pid, level, text);
}

process_record* start_message_process(const char* fmt, ...) {
  char text[k_message_max + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const char* prog = mr_res.s3gl_message_prog && *mr_res.s3gl_message_prog ? mr_res.s3gl_message_prog : "ottstpmess";
  process_record* me = proces_header;
  // A message program that is not there is said once, by the loader; later
  // messages go without trying it again while its object is missing.
  static std::string missing;
  process_record* p = nullptr;
  if (missing != prog || message_program_present(prog)) {
    uint32_t bit2 = me ? ds_of(me)->start_flags & 0x2u : 0;
    if (me) ds_of(me)->start_flags &= ~0x2u;
    p = create_process(prog, 1);
    if (me) ds_of(me)->start_flags |= bit2;
  }
  if (!p) {
    missing = prog;
    std::fprintf(stderr, "%s\n%s\n", text, k_press_return);
    std::fflush(stderr);
    // The error stream is not the user's when a display is there: the
    // message goes to the display as well, so that it is not lost.
    if (ds_link.state != 0 && !no_user_interface() && ds_link_up())
      ds_send_text(me ? me->pid : 0, 1, text);
    return nullptr;
  }
  char** argv = static_cast<char**>(proc_alloc(p, int32_t(3 * sizeof(char*))));
  if (argv) {
    make_argv_entry(p->pool, &argv[0], 1, text);
    make_argv_entry(p->pool, &argv[1], 2, k_press_return);
    argv[2] = nullptr;
    p->argv = argv;
  }
  // The caller waits until the message program wakes it.
  if (me && me == proces_header && me != initial_process && me != p) {
    cpu_give_up();
    make_sleeping(me);
  }
  return p;
}

void ds_bridge_request(ds_event_item* item) {
  ds_value v;
  int32_t mode = DsGetBlockAttribute(ds_rt, item->ext, DsNmode, &v) ? v.number : 4;
  int32_t context = DsGetBlockAttribute(ds_rt, item->ext, DsNcontext, &v) ? v.number : 0;
  // Mode: process and object of the reply (0 none, 1 the event's), error.
  struct answer {
    int pid, object;
    int32_t error;
  };
  static const answer k_answers[7] = {{0, 0, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 2}, {1, 1, 2}, {1, 1, 3}, {1, 0, 3}};
  if (mode < 0 || mode > 6 || !ds_link_up()) return;
  const answer& a = k_answers[mode];
  DsStartRequest(ds_rt, DS_XmaReply, a.pid ? item->event[1] : 0, a.object ? item->event[2] : 0);
  if (context) DsSetAttribute(ds_rt, DsNcontext, context);
  if (mode != 4) DsSetAttribute(ds_rt, DsNmode, mode);
  DsSetAttribute(ds_rt, DsNerror, a.error);
  DsSetAttribute(ds_rt, DsNstring, k_bridge_down);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
}

void ds_create_process(process_record* p, const char* name) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_CreateProcess, p->pid, 0);
  DsSetAttribute(ds_rt, DsNname, name ? name : "");
  DsSetAttribute(ds_rt, DsNinputMask, int32_t(0xFFFFFFFFu));
  DsSendMessage(ds_rt);
}

void ds_destroy_process(int32_t pid) {
  // On the null device too: it swallows what it gets.
  if (!ds_link_up()) return;
  // A process can end inside a synchronise's wait (a fatal error the
  // dispatcher met): a synchronise of its own there would take the answer
  // the outer one waits for. The announcement needs none.
  bool sync = ds_rt.synchronous;
  ds_rt.synchronous = false;
  DsStartRequest(ds_rt, DS_DestroyProcess, pid, 0);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
  ds_rt.synchronous = sync;
}

std::string ds_screen_text(const char* data, size_t n) {
  static const char k_lines[] = "++++....-|+";  // codes 128 to 138
  std::string out;
  int set = 0;  // the character set in force, 0 the first
  for (size_t i = 0; i < n; i++) {
    auto b = uint8_t(data[i]);
    if (b == 27) {
      i++;
    } else if (b == '\n') {
      if (i + 1 >= n || (data[i + 1] != '\n' && data[i + 1] != '\r')) out += '\n';
    } else if (b >= 128 && b <= 138) {
      out += k_lines[b - 128];
    } else if (b >= 139 && b <= 154) {
      set = b - 139;
    } else if ((b >= 32 && b <= 127) || b >= 160) {
      out += b == ' ' && set != 0 ? '#' : char(b);
    }
  }
  return out;
}

void ds_dump_screen() {
  process_record* p = proces_header;
  if (!p || !ds_of(p)->ids[2] || !ds_of(p)->reply || !ds_link_up()) return;
  int32_t window = int32_t(ds_of(p)->ids[2]);
  int32_t flags = 0x180, columns = 0, rows = 0;
  if (ds_mwindow_get_size(p->pid, window, &flags, &columns, &rows) != 0) return;
  // A row each and its newline; a silly size is not asked for.
  if (columns <= 0 || rows <= 0 || columns > 4096 || rows > 4096) return;
  std::string data(size_t(rows) * size_t(columns + 1) + 1, '\0');
  int32_t r = 0, c = 0;
  if (!ds_get_screen_dump(p->pid, window, window, data.data(), int32_t(data.size()), &r, &c)) return;
  std::string text = ds_screen_text(data.c_str(), std::strlen(data.c_str()));
  // The rows are joined by LF, the last has none: the dump's end mark
  // must not run on after it.
  if (!text.empty() && text.back() != '\n') text += '\n';
  dump_write(text.c_str());
}
