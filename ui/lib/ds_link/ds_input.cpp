// Display input: the dispatcher, replies and their two waits, the server's
// signals and fatal errors, DLL calls, filing events, and the liveness
// check.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_stop.h"
#include "logic/mir/mir/mr_teardown.h"
#include "ui/lib/ds_link/ds_proc.h"

ds_liveness ds_live;

namespace {

int32_t object_counter = 11;

process_record* process_of(int32_t pid) { return find_process(pid); }

void report_unknown(const char* who, int32_t pid) {
  DsError(ds_rt, DS_LINK_HERE, who, DsText(ds_rt, DsTxt(DS_TX_unknown_process), pid));
}

// A process the server ends: once, and not when it is ending already.
void end_by_server(int32_t pid, const char* text) {
  process_record* p = process_of(pid);
  if (!p || p == initial_process || p->state == P_TERM) return;
  terminate_process(p, 1);
  mr_ds_send_message(pid, 4, text);
}

void read_dll_call() {
  char text[1024] = "";
  int32_t pid = 0;
  bool found = false;
  int32_t mode = DsReadDLLMessage(ds_rt, DsGetReply, text, sizeof text, &pid, &found);
  if (mode == 0) mode = mr_opt.special_server_pid > 0 ? 2 : 3;
  if (mode == 1 || mode == 2)
    hmq_deliver_signal(text, int32_t(std::strlen(text)));
  else if (mode == 3)
    hmq_deliver_signal("hmq.exit", 8);
}

void to_stderr(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// The liveness timer's check (see ds_timeout_start).
void timeout_check(al_timer* t) {
  int64_t period_ms = int64_t(ds_live.period) * 1000;
  int64_t now = timer_clock();
  // A whole period of silence (not more) is enough: a check due exactly a
  // period after the last message would otherwise be due again at once.
  if (now - ds_live.last_ms < period_ms) {
    // The list adds the interval: the next check comes a period after the
    // last message.
    t->expiry = ds_live.last_ms;
    return;
  }
  int64_t wait_ms = int64_t(ds_max_wait_seconds(ds_live.period)) * 1000;
  // A wait longer than the 32-bit microseconds of one wait is waited in
  // several; the check below counts the whole wait.
  int32_t us = wait_ms * 1000 > INT32_MAX ? INT32_MAX : int32_t(wait_ms * 1000);
  int64_t began = now;
  for (;;) {
    if (ds_link_up() && DsSendSync(ds_rt, us)) return;
    if (!ds_link_up() || timer_clock() - began >= wait_ms) break;
  }
  DsCloseStreams(ds_rt);
  ds_link.state = 0;
  // The handler stops the run time; should it come back, nothing is left
  // to check.
  timer_kill(t->id);
  ds_live.timer = 0;
  if (ds_live.handler) ds_live.handler();
}

}  // namespace

// ---- replies ----

ds_reply_record* DsGetReply(int32_t pid) {
  process_record* p = process_of(pid);
  if (!p || !ds_of(p)->reply) {
    report_unknown("DsGetReply", pid);
    return nullptr;
  }
  return ds_of(p)->reply;
}

int DsNextReply(int32_t pid, int32_t) {
  ds_reply_record* r = DsGetReply(pid);
  if (!r) return -1;
  if (r->state == 0) DsReadInput();
  int state = r->state;
  r->state = 0;
  if (process_record* p = process_of(pid)) ds_set_proc_flags(p, 0, AWAIT_EVENT);
  return state;
}

void DsSetReplyError(int32_t pid) {
  if (ds_reply_record* r = DsGetReply(pid)) r->state = -1;
}

int DsGetReplyAttribute(int32_t pid, int32_t id, ds_value* value) {
  ds_reply_record* r = DsGetReply(pid);
  return DsGetBlockAttribute(ds_rt, r ? &r->block : nullptr, id, value);
}
int32_t DsGetReplyLength(int32_t pid, int32_t id) {
  ds_reply_record* r = DsGetReply(pid);
  return DsGetBlockLength(r ? &r->block : nullptr, id);
}

int32_t* DsGetProcEvent(int32_t pid) {
  process_record* p = process_of(pid);
  return p ? ds_of(p)->taken_event : nullptr;
}

ds_attr_block* DsGetProcEventAttributes(int32_t pid) {
  process_record* p = process_of(pid);
  if (!p) {
    report_unknown("DsGetProcEventAttributes", pid);
    return nullptr;
  }
  return static_cast<ds_attr_block*>(ds_of(p)->ext_event);
}
int DsGetProcEventAttribute(int32_t pid, int32_t id, ds_value* value) {
  return DsGetBlockAttribute(ds_rt, DsGetProcEventAttributes(pid), id, value);
}
int32_t DsGetProcEventLength(int32_t pid, int32_t id) { return DsGetBlockLength(DsGetProcEventAttributes(pid), id); }

int32_t ds_next_object_id() { return object_counter++; }
void ds_input_reset() { object_counter = 11; }

int32_t DsAllocPID(int32_t pid) {
  process_record* p = process_of(pid);
  if (!p) {
    report_unknown("DsAllocPID", pid);
    return ds_next_object_id();
  }
  return int32_t(ds_of(p)->next_id++);
}

int process_has_input(process_record* p) {
  if (!(ds_proc_flags(p) & AWAIT_EVENT)) {
    ds_reply_record* r = ds_of(p)->reply;
    if (!r) return 0;
    if (r->state == 0) DsReadInput();
    return r->state;
  }
  int n = ds_events_waiting(p);
  if (n == 0) {
    DsReadInput();
    n = ds_events_waiting(p);
  }
  return n;
}

// ---- dispatch ----

int DsReadInput(bool stop_at_fatal, int32_t* fatal_pid) {
  if (!DsWaitMessage(ds_rt, 0)) return 0;
  int cls = 0;
  for (;;) {
    if (ds_live.period) ds_live.last_ms = timer_clock();
    ds_incoming in;
    if (!DsReadIncoming(ds_rt, &in)) return 0;
    cls = in.cls;
    switch (cls) {
      case DS_CLASS_REPLY:
      case DS_CLASS_REPLY_ERROR: {
        bool found = false;
        int32_t pid = cls == DS_CLASS_REPLY ? DsReadReply(ds_rt, DsGetReply, &found)
                                            : DsReadReplyError(ds_rt, DsGetReply, &found);
        if (found) wake_blocked_process(pid);
        break;
      }
      case DS_CLASS_EVENT:
        if (in.event_read) ds_file_event(in.event, nullptr);
        break;
      case DS_CLASS_EXT_EVENT: {
        // Read into its attribute block, which the filing takes over.
        ds_attr_block* ext = ext_event_alloc();
        int32_t words[DS_EVENT_WORDS] = {};
        DsReadExtEvent(ds_rt, words, ext);
        ds_file_event(words, ext);
        break;
      }
      case DS_CLASS_SIGNAL: {
        int32_t type, v1, v2;
        DsReadSignalData(ds_rt, &type, &v1, &v2);
        DsReadSignal(type, v1, v2);
        break;
      }
      case DS_CLASS_SYNC: return DS_CLASS_SYNC;
      case DS_CLASS_FATAL: {
        int32_t object;
        int32_t pid = DsReadMulFatalError(ds_rt, &object);
        process_record* p = process_of(pid);
        if (!p || p->state == P_TERM) break;
        // In synchronous mode the synchronise that is waiting ends it.
        if (!ds_rt.synchronous) {
          end_by_server(pid, DsTxt(DS_TX_terminated));
        } else if (stop_at_fatal) {
          *fatal_pid = pid;
          return DS_CLASS_FATAL;
        }
        break;
      }
      case DS_CLASS_DLL: read_dll_call(); break;
      default:
        if (DsFrameFault(ds_rt)) DsError(ds_rt, DS_LINK_HERE, "DsReadInput", DsText(ds_rt, DsTxt(DS_TX_class_unknown), cls));
    }
    if (!DsWaitMessage(ds_rt, 0)) return cls;
  }
}

// ---- signals ----

void DsReadSignal(int32_t type, int32_t v1, int32_t v2) {
  switch (type) {
    case DsStoggleTrace: DsToggleTrace(ds_rt); break;
    case DsSkillProcess:
      if (v1) kill_process_pid(v1);
      break;
    case DsSkillGroup:
      if (v1) kill_process_group(v1, 0);
      break;
    case DsSdebugProcess:
      if (process_record* p = process_of(v1)) {
        mr_dbg_reset_state(p);
        if (p->debugger) DsClearProcessEventQueue(p->pgrp);
      }
      break;
    case DsStoggleFlush:
      DsToggleFlush(ds_rt);
      DsSetSynchronize(ds_rt, v2);
      break;
    case DsSstop:
      if (v2 == 1) {
        stop_tolvex(-1);
      } else if (v2 == 0 && v1 == 0) {
        ds_link.state = 0;
        stop_tolvex(-1);
      } else {
        DsError(ds_rt, DS_LINK_HERE, "DsReadSignal", DsTxt(DS_TX_internal_error));
      }
      break;
    case DsSstartShell: keymap_start_process(mr_res.s3gl_shell && *mr_res.s3gl_shell ? mr_res.s3gl_shell : "ottstpshell"); break;
    case DsSreloadKeymap: keymap_load(nullptr); break;
    case DsSwakeup: wakeup_process(v1); break;
    case DsSmemoryOrDebug:
      if (v2 == 0) {
        to_stderr("********** start m_help tolvex ***********\n");
        m_help(15, to_stderr);
        to_stderr("************* end m_help *****************\n");
      } else if (v2 == 1) {
        keymap_start_process(mr_res.debug_tool && *mr_res.debug_tool ? mr_res.debug_tool : "ttstptlxdebug");
      }
      break;
    default: DsError(ds_rt, DS_LINK_HERE, "DsReadSignal", DsText(ds_rt, DsTxt(DS_TX_unknown_signal), type));
  }
}

// ---- the two waits ----

namespace {

// A wait on the display input from inside the link: a lost link stops the
// run time here, not in the callback that noticed it.
int link_wait(int32_t us) {
  int r = DsWaitMessage(ds_rt, us);
  if (ds_link.state == -1) stop_tolvex_failed();
  return r;
}

}  // namespace

int ds_wait_in_place(int32_t pid) {
  if (!ds_link_up()) {
    ds_rt.type = -1;
    return -1;
  }
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
  int r = DsNextReply(pid, 0);
  while (r == 0) {
    if (!ds_link_up() || !ds_rt.input_present || ds_rt.broken) return -1;
    link_wait(-1);
    // No other process runs meanwhile: a stop signal is seen here.
    mr_stop_poll();
    r = DsNextReply(pid, 0);
  }
  return r;
}

int ds_wait_rerun(void (*send)(void* arg), void* arg, uint32_t flags) {
  flags |= DS_RETRY;
  process_record* p = proces_header;
  if (!p) return -1;
  if ((cpu.flags & flags) != flags) {
    if (!ds_link_up() || !ds_rt.input_present) return -1;
    send(arg);
    DsFlush(ds_rt);
  }
  int r = DsNextReply(p->pid, 0);
  if (r == 0) {
    cpu.flags |= flags | CPU_ENTRY;
    cpu_give_up();
    return 0;
  }
  cpu.flags &= ~flags;
  return r;
}

// ---- liveness ----

int32_t ds_max_wait_seconds(int32_t period) {
  int32_t w = mr_res.ds_max_wait;
  return w < 1 || w > 3000 || w >= period ? 30 : w;
}

int ds_timeout_start(int32_t seconds, void (*handler)()) {
  if (!ds_link_up() || seconds <= 0) return 0;
  timer_init();
  if (ds_live.timer) timer_kill(ds_live.timer);
  ds_live.period = seconds;
  ds_live.handler = handler;
  ds_live.last_ms = timer_clock();
  ds_live.timer = timer_create(0, uint32_t(seconds) * 1000u, TIMER_PERIODIC, timeout_check);
  return ds_live.timer ? 1 : 0;
}

// ---- the synchronise's two upward calls ----

namespace {

int upcall_read_input(ds_state&, int32_t* pid) {
  if (ds_link.state == -1) stop_tolvex_failed();
  return DsReadInput(true, pid);
}

// Every turn of a wait inside the protocol library: a stop signal ends the
// run time within the turn, whatever the server does.
int upcall_keep_waiting(ds_state&) {
  mr_stop_poll();
  return 1;
}

}  // namespace

const ds_upcalls ds_link_upcalls = {upcall_read_input, end_by_server, upcall_keep_waiting};
