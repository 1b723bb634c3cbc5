// The control built-ins tlx.mesg$ and toggle.cpu, and the monitor commands
// that other run times send through the message window.
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_mhelp.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {


constexpr size_t MESG_MAX = 8192;

// "word N" at the very start of the message: true with N.
bool control_word(const char* msg, const char* word, int32_t* value) {
  size_t n = std::strlen(word);
  if (std::strncmp(msg, word, n) != 0) return false;
  *value = static_cast<int32_t>(std::strtol(msg + n, nullptr, 10));
  return true;
}

void put_u32(uint8_t* p, uint32_t v) { al_put_le32(p, v); }
uint32_t get_u32(const uint8_t* p) { return al_get_le32(p); }

// The text of argument i (0-based) into buf; "" when it has none.
void arg_text(int i, char* buf, size_t size) {
  const char* text = nullptr;
  int32_t len = 0;
  buf[0] = '\0';
  if (get_aval(arg(i), &text, &len, 0) != 0 || !text) return;
  size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  n = strnlen(text, n);
  if (n >= size) n = size - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
}

void run_internal_command(uint32_t code, const char* text) {
  m_help_request req{};
  req.version = M_HELP_VERSION;
  req.code = code;
  std::snprintf(req.arg, sizeof req.arg, "%s", text);
  mr_m_help_command(&req, log_printf_ctx, nullptr);
}

void shm_line(void*, const char* text) { log_printf("%s", text); }

// Replies of a monitor command go back to the sender (`ctx`, its int32_t
// process id), 256 bytes at most each.
void msg_window_reply(void* ctx, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  al_send_to_process(*static_cast<const int32_t*>(ctx), 2, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

}  // namespace

void mr_m_help_command(m_help_request* req, m_help_printer print, void* ctx) { m_help_command(req, print, ctx); }

void mr_m_help_encode(const m_help_request* req, uint8_t out[M_HELP_WIRE_SIZE]) {
  std::memset(out, 0, M_HELP_WIRE_SIZE);
  put_u32(out, req->version);
  put_u32(out + 4, req->result);
  std::memcpy(out + 8, req->user, sizeof req->user);
  put_u32(out + 76, req->code);
  std::memcpy(out + 80, req->arg, sizeof req->arg);
  put_u32(out + 336, req->last);
}

bool mr_m_help_decode(const void* data, uint32_t length, m_help_request* req) {
  if (!data || length < M_HELP_WIRE_SIZE) return false;
  auto* p = static_cast<const uint8_t*>(data);
  req->version = get_u32(p);
  req->result = get_u32(p + 4);
  std::memcpy(req->user, p + 8, sizeof req->user);
  req->user[sizeof req->user - 1] = '\0';
  req->code = get_u32(p + 76);
  std::memcpy(req->arg, p + 80, sizeof req->arg);
  req->arg[sizeof req->arg - 1] = '\0';
  req->last = get_u32(p + 336);
  return true;
}

// The message window has checked the sender's identity already; the user
// name of the record is the sender's claim and is only printed.
int msg_window_command(int32_t sender, int32_t code, const void* data, uint32_t length) {
  if (code != 1) return 0;
  m_help_request req{};
  if (!mr_m_help_decode(data, length, &req)) {
    Log_mesg(LOG_HERE, "msg_window_command", LOG_FILE, "Short monitor command from process %d ignored", sender);
    return 0;
  }
  mr_m_help_command(&req, msg_window_reply, &sender);
  uint8_t wire[M_HELP_WIRE_SIZE];
  mr_m_help_encode(&req, wire);
  al_send_to_process(sender, 1, wire, M_HELP_WIRE_SIZE);
  return 0;
}

// tlx.mesg$ (text): writes the text as an "S" line. A control word at the
// start of the text adjusts tracing or stops the run time; only there, so
// that a program that logs user input cannot be steered by it, and "kill"
// raises only SIGINT or SIGTERM.
int bi_tlx_mesg(int argc) {
  char text[MESG_MAX];
  if (argc >= 1) arg_text(0, text, sizeof text - 1);
  else text[0] = '\0';
  char msg[MESG_MAX + 2];
  std::snprintf(msg, sizeof msg, "%s\n", text);
  int32_t n = 0;
  if (control_word(msg, "tracelevel ", &n)) {
    mr_opt.trace_level = n;
  } else if (control_word(msg, "symdebug ", &n)) {
    if (n) dbg_flags |= DBG_dbgsym;
    else dbg_flags &= ~DBG_dbgsym;
  } else if (control_word(msg, "kill ", &n) && n) {
    if (n == SIGINT || n == SIGTERM) {
      raise(n);
      cpu_give_up();  // the stop runs when the slice ends
    } else {
      Log_mesg(LOG_HERE, "tlx.mesg$", LOG_FILE, "Signal %d may not be raised from a program", n);
    }
  }
  log_line("S", mr_opt.log_tag, msg);
  return 5;
}

int bi_toggle_cpu(int argc) {
  if (argc < 1) return 5;
  int32_t n = get_ival(arg(0));
  if (n < 0 || n > 11) return 5;
  uint32_t before = dbg_flags & DBG_dbgcpu;
  int32_t a = argc >= 2 ? get_ival(arg(1)) : 0;
  switch (n) {
    case 0: dbg_flags &= ~DBG_dbgcpu; break;
    case 1: dbg_flags |= DBG_dbgcpu; break;
    case 2:
    case 3:
    case 4: {
      static const char* const forms[] = {"%s=%s", "%s+%s", "%s-%s"};
      char name[256], value[256], cmd[256];
      if (argc >= 2) arg_text(1, name, sizeof name);
      else name[0] = '\0';
      if (argc >= 3) arg_text(2, value, sizeof value);
      else value[0] = '\0';
      std::snprintf(cmd, sizeof cmd, forms[n - 2], name, value);
      run_internal_command(7, cmd);
      break;
    }
    case 5: run_internal_command(1, ""); break;
    case 6:
      if (a) set_keeplog();
      if (argc >= 3) put_sval(arg(2), get_logfile_name(), -1);
      break;
    case 7:
      if (a) mr_opt.run_flags |= RUN_LOGTIME;
      else mr_opt.run_flags &= ~RUN_LOGTIME;
      break;
    case 8:
      m_help(static_cast<uint32_t>(a), log_text);
      break;
    case 9:
      log_set_mask(a ? 0x43 : 0x1);
      rtlog_st.log_mirror = a ? 1 : 0;
      break;
    case 10: rtlog_st.ds_echo_messages = a ? 1 : 0; break;
    case 11: shm_dump(shm_line, nullptr); break;
  }
  if ((dbg_flags & DBG_dbgcpu) != before) {
    cpu.flags |= CPUF_LEAVE;
    cpu_give_up();
  }
  return 5;
}

const builtin_impl rtlog_builtins[] = {{"tlx.mesg$", bi_tlx_mesg}, {"toggle.cpu", bi_toggle_cpu}, {nullptr, nullptr}};
