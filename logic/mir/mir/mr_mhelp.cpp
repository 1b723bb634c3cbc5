// The monitor commands (m_help_command) and the start of a 4GL program on
// the run time's own behalf (mul_start_process).
#include "logic/mir/mir/mr_mhelp.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_teardown.h"

namespace {


char state_letter(Pstate s) {
  switch (s) {
    case P_INIT: return 'I';
    case P_RUN: return 'R';
    case P_BLOCK: return 'B';
    case P_SLEEP: return 'S';
    case P_TERM: return 'T';
  }
  return '?';
}

struct printer {
  m_help_printer print;
  void* ctx;
};

void list_process(process_record* p, void* arg) {
  auto* out = static_cast<printer*>(arg);
  uint32_t flags = p == proces_header ? cpu.flags : p->regs.flags;
  int32_t used = p->pool ? mal_heap_used(p->pool) : 0;
  out->print(out->ctx, "%6d %6d %6d %-15.15s %8d %08o %c %03d %8d\n", p->pid, p->ppid, p->pgrp, p->session,
             static_cast<int32_t>(p->total_ticks), flags, state_letter(p->state), p->company, used);
  out->print(out->ctx, "object: %s\n", p->object);
  const object_attach_list* objects = p == proces_header ? cpu.objects : p->regs.objects;
  if (objects && objects->first) {
    out->print(out->ctx, "oic:\n");
    for (object_attach* a = objects->first; a; a = a->next)
      out->print(out->ctx, "\t%s\n", a->link && a->link->name ? a->link->name : "");
  }
  mr_form_info form{};
  if (mr_frm_form_info(p, 1, &form)) {
    out->print(out->ctx, "forms:\n");
    for (int n = 1; mr_frm_form_info(p, n, &form); n++) out->print(out->ctx, "\t%s%s\n", form.name, form.current ? "*" : "");
  }
}

void kill_one(process_record* p, void*) { terminate_process(p, 1); }

// The kills: inside the run time always; through the message window only
// for a sender of the run time's own user id.
bool kill_allowed() {
  int64_t uid = al_msg_sender_uid();
  return uid < 0 || uid == static_cast<int64_t>(geteuid());
}

// The user a message names: the proven sender's account when the record
// came through the message window, else the record's own text.
std::string message_user(const m_help_request* req) {
  int64_t uid = al_msg_sender_uid();
  if (uid < 0) return req->user;
  passwd pw, *res = nullptr;
  char buf[1024];
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &res) == 0 && res) return pw.pw_name;
  return std::to_string(uid);
}

// The allocator's dump into the installation's log/m_help.log (0660, as the
// logs the users of an installation share). dump_fd stays loose: it is
// open only while memory_dump runs, and the allocator's dump callback
// (dump_line) takes no context to carry it.
int dump_fd = -1;
void dump_line(const char* text) {
  if (dump_fd >= 0 && ::write(dump_fd, text, std::strlen(text)) < 0) {
    // A full disk loses the dump, not the run time.
  }
}
void memory_dump(m_help_request* req) {
  std::string path = std::string(zre_dir()) + "/log/m_help.log";
  dump_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (dump_fd < 0) {
    req->last = 0;
  } else {
    m_help(15, dump_line);
    ::close(dump_fd);
    dump_fd = -1;
  }
  std::snprintf(req->arg, sizeof req->arg, "%s/log/m_help.log", zre_dir());
}

}  // namespace


void m_help_command(m_help_request* req, m_help_printer print, void* ctx) {
  req->user[sizeof req->user - 1] = '\0';
  req->arg[sizeof req->arg - 1] = '\0';
  if (req->user[0])
    print(ctx, "\nCommand %u (arg '%s') issued by user %s\n", req->code, req->arg, req->user);
  else
    print(ctx, "\nCommand %u (arg '%s') issued internally\n", req->code, req->arg);
  req->last = 1;
  if (req->version != M_HELP_VERSION) {
    print(ctx, "Incompatible command version: %u\n", req->version);
    std::snprintf(req->arg, sizeof req->arg, "%s", get_logfile_name() ? get_logfile_name() : "");
  }
  printer out{print, ctx};
  switch (req->code) {
    case 1:
      print(ctx, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n");
      for_each_process(list_process, &out);
      break;
    case 2: memory_dump(req); break;
    case 3: dbg_flags = static_cast<uint32_t>(std::strtoul(req->arg, nullptr, 8)); break;
    case 4: {
      if (!kill_allowed()) {
        print(ctx, "No permission\n");
        req->last = 0;
        break;
      }
      int32_t pid = static_cast<int32_t>(std::strtol(req->arg, nullptr, 10));
      process_record* p = find_process(pid);
      if (p && p->state != P_TERM) {
        terminate_process(p, 1);
      } else {
        print(ctx, "%d: No such process\n", pid);
        req->last = 0;
      }
      break;
    }
    case 5:
      if (!kill_allowed()) {
        print(ctx, "No permission\n");
        req->last = 0;
        break;
      }
      for_each_process(kill_one, nullptr);
      break;
    case 6: {
      const char* prog = mr_res.s3gl_message_prog;
      if (!prog || !*prog ||
          mul_start_process(prog, "Message from %s: '%s'", message_user(req).c_str(), req->arg) != 0)
        req->last = 0;
      break;
    }
    case 7:
      if (mr_db_resource_command(req->arg) < 0) req->last = 0;
      set_keeplog();
      break;
    default: break;
  }
  if (req->code != 2) {
    const char* log = get_logfile_name();
    std::snprintf(req->arg, sizeof req->arg, "%s", log ? log : "");
  }
  req->result = 0;
}

int mul_start_process(const char* object, const char* fmt, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  process_record* p = object && *object ? create_process(object, 1) : nullptr;
  if (!p) return -1;
  const char* list[] = {text, nullptr};
  set_process_argv(p, list);
  p->pgrp = p->pid;
  return 0;
}
