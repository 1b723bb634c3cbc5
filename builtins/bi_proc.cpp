// Process built-ins: start, wait for, stop and inspect 4GL processes,
// signals, and the bucket and message built-ins over the message system.
// A built-in that waits puts its process to sleep, gives up its budget and,
// when it must complete later, asks to be executed again (CPU_ENTRY,
// RE_ENTRY); its progress between executions is in the process record.
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_proc_int.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"

// Lets a built-in read an optional numeric argument: when the call passed i or fewer arguments,
// dflt is returned and arg(i) is not touched.
int32_t bi_larg(int argc, int i, int32_t dflt) { return argc > i ? get_lval_arg(arg(i)) : dflt; }

// A missing argument and a negative result of acc_sval both give the empty string, so callers
// cannot tell them from an empty text that was passed.
std::string bi_sarg(int argc, int i, int32_t size, bool trim) {
  if (argc <= i) return {};
  std::string buf(size_t(size), '\0');
  if (acc_sval(arg(i), buf.data(), size, trim ? 1 | 2 : 2, "") < 0) return {};
  // The buffer was made size bytes long; cutting it at the first zero byte makes size() the length
  // of the text.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Gives -1, not 0, when no process is current.
int32_t bi_current_pid() { return proces_header ? proces_header->pid : -1; }

void bi_trace_mulact(const char* fmt, int a, int b) {
  if (dbg_flags & DBG_dbgmulact) log_printf(fmt, a, b);
}

// find_symbol takes only a name and searches the current process, so p is made current for the
// lookup and the caller is put back at once. Only when the symbol hash has nothing are the table
// records of p tried. A null p or an empty name gives null.
symbol* bi_symbol_of(process_record* p, const std::string& name) {
  if (!p || name.empty()) return nullptr;
  process_record* was = proces_header;
  if (p != was) switch_to_process(p);
  symbol* s = find_symbol(name.c_str());
  if (p != was) switch_to_process(was);
  if (!s) s = mr_dict_table_record(p, name.c_str());
  return s;
}

// Uses the same switch to p and back as bi_symbol_of, since put_ival_by_name also works on the
// current process. A null p is ignored.
void bi_put_ival_of(process_record* p, const char* name, int32_t v) {
  if (!p) return;
  process_record* was = proces_header;
  if (p != was) switch_to_process(p);
  put_ival_by_name(name, v);
  if (p != was) switch_to_process(was);
}

// Callers must return straight after this. With again set, the built-in runs from its start once
// the process wakes and finds RE_ENTRY set, so it leaves its return value to that later run. With
// again false the call is already complete and must have set its result.
void sleep_current(uint32_t flags, bool again) {
  make_sleeping(proces_header);
  cpu_give_up();
  cpu.flags |= flags | (again ? CPU_ENTRY | RE_ENTRY : 0);
}

namespace {

// ---- starting ---------------------------------------------------------------

process_record* start_process(int argc, int mode, const char* fmt) {
  // The trace below hands fmt the name, the new pid (0 on failure) and the caller's pid, so each
  // format passed in needs %s, %d, %d in that order.
  std::string name = bi_sarg(argc, 0, 256, true);
  process_record* p = name.empty() ? nullptr : create_process(name.c_str(), mode);
  if (p && argc > 1) copy_args_to_process(p, 2, argc);
  if (dbg_flags & DBG_dbgmulact) log_printf(fmt, name.c_str(), p ? p->pid : 0, bi_current_pid());
  return p;
}

int bi_activate(int argc) {
  process_record* p = start_process(argc, 1, "activate '%s': %d by %d\n");
  ret_lval(p ? p->pid : 0);
  return 0;
}

int bi_act_and_sleep(int argc) {
  process_record* p = start_process(argc, 0, "activate and sleep '%s': %d by %d\n");
  ret_lval(p ? p->pid : 0);
  return 0;
}

// The pid is returned before the caller goes to sleep, because the built-in is not executed again
// after the wake-up. If no process could be created the caller keeps running and gets 0.
int bi_wait_and_activate(int argc) {
  process_record* p = start_process(argc, 1, "wait and activate '%s' %d by %d\n");
  ret_lval(p ? p->pid : 0);
  if (p) sleep_current(0, false);
  return 0;
}

// Acts only on a process in state P_SLEEP; for a pid in another state, or an unknown one, nothing
// happens.
int bi_reactivate(int argc) {
  int32_t pid = bi_larg(argc, 0);
  bi_trace_mulact("reactivate %d by %d\n", pid, bi_current_pid());
  if (process_record* p = find_process_in_state(P_SLEEP, pid)) make_running(p);
  return 0;
}

// The caller gives up its budget even when pid names no running process or names another process.
int bi_sleep(int argc) {
  int32_t pid = bi_larg(argc, 0);
  bi_trace_mulact("sleep %d by %d\n", pid, bi_current_pid());
  if (process_record* p = find_process_in_state(P_RUN, pid)) make_sleeping(p);
  cpu_give_up();
  return 0;
}

// Runs in two kinds of pass. The first arms a one-shot timer and sleeps; each later one, marked by
// RE_ENTRY, checks whether signal bit 0x10 is pending and otherwise sleeps again, so a wake-up for
// another reason does not end the suspension early.
int bi_suspend(int argc) {
  process_record* p = proces_header;
  if (cpu.flags & RE_ENTRY) {
    if (p->pending_signals & 0x10) {
      p->caught_signals &= ~0x10u;
      p->pending_signals &= ~0x10u;
      cpu.flags &= ~uint32_t(RE_ENTRY);
      return 0;
    }
    sleep_current(0, true);
    return 0;
  }
  int32_t ms = bi_larg(argc, 0);
  if (ms > 0) {
    p->caught_signals |= 0x10;
    // A bit left pending from earlier would make the next pass end the wait at once, so it is
    // cleared before the timer is created.
    p->pending_signals &= ~0x10u;
    timer_init();
    timer_create(uint32_t(p->pid), uint32_t(ms), TIMER_WAKE_ONESHOT, wakeup_timer_expired);
    sleep_current(0, true);
    return 0;
  }
  cpu_give_up();  // 0 only yields
  return 0;
}

// ---- waiting for children -------------------------------------------------

void collect_child(int argc) {
  // Shared end of the wait paths that have a child to report: the pid goes to the first argument,
  // the pending bit is cleared so the same ending is not reported twice, and the exit text is
  // returned. The text is copied to a local before the process record's own is freed.
  process_record* p = proces_header;
  if (argc > 0) put_lval(arg(0), int32_t(p->last_ended_child));
  p->pending_signals &= ~0x20u;
  std::string text = get_exit_text(p);
  free_exit_text(p);
  ret_sval(text.c_str(), int32_t(text.size()));
}

// The checks for no children and for mode 1 belong to the first execution only. With no children
// and nothing pending the first argument becomes -1; mode 1 polls and sets it to 0 when no child
// has ended. Both return an empty text without sleeping.
int bi_wait(int argc) {
  process_record* p = proces_header;
  if (!(cpu.flags & RE_ENTRY)) {
    int32_t mode = bi_larg(argc, 1);
    bool ended = p->pending_signals & 0x20;
    if (p->children <= 0) {
      if (ended) return collect_child(argc), 0;
      if (argc > 0) put_lval(arg(0), -1);
      return ret_sval("", 0), 0;
    }
    if (mode == 1) {
      if (ended) return collect_child(argc), 0;
      if (argc > 0) put_lval(arg(0), 0);
      return ret_sval("", 0), 0;
    }
  }
  bool ended = p->pending_signals & 0x20;
  if (!ended && p->children > 0) return sleep_current(CPUF_WAIT_CHILD, true), 0;
  // With signal 5 caught, the first ended child completes the wait. Otherwise it completes only
  // when children is down to 0: with two children, the first ending just clears the bit and sleeps
  // again, and the second is the one reported.
  if ((p->caught_signals & 0x20) || p->children <= 0) {
    cpu.flags &= ~uint32_t(RE_ENTRY | CPUF_WAIT_CHILD);
    collect_child(argc);
    return 0;
  }
  // A child ended, others remain and signal 5 is not caught.
  p->pending_signals &= ~0x20u;
  sleep_current(CPUF_WAIT_CHILD, true);
  return 0;
}

// ---- ending and inspecting ------------------------------------------------

int bi_kill(int argc) {
  int32_t pid = bi_larg(argc, 0);
  if (pid == bi_current_pid())
    bi_trace_mulact("kill %d\n", pid, 0);
  else
    bi_trace_mulact("kill %d by %d\n", pid, bi_current_pid());
  if (process_record* p = find_process(pid)) terminate_process(p, 1);
  return 0;
}

int bi_abort(int) {
  terminate_process(proces_header, 1);
  return 0;
}

// Number 0 is the object name. Other numbers are compared with the number each entry carries, not
// with its position, and an unmatched one gives an empty text.
int bi_argv(int argc) {
  int32_t n = bi_larg(argc, 0);
  process_record* p = proces_header;
  if (n == 0) return ret_sval(p->object, -1), 0;
  for (char** a = p->argv; a && *a; a++)
    if (argv_entry_number(*a) == n) return ret_sval(argv_entry_text(*a), -1), 0;
  ret_sval("", 0);
  return 0;
}

// The object name counts as one, matching number 0 of argv$: two entries give 3, and a process
// without an argv list gives 1.
int bi_argc(int) {
  int32_t n = 0;
  for (char** a = proces_header->argv; a && *a; a++) n++;
  ret_lval(n + 1);
  return 0;
}

// Returns the value from before the call. A nice outside -20 to 20 changes nothing, so such a call
// only reads. The 0 for pid 0 or an unknown process looks the same as a real nice of 0.
int bi_renice(int argc) {
  int32_t pid = bi_larg(argc, 0), nice = bi_larg(argc, 1);
  process_record* p = pid ? find_process(pid) : nullptr;
  if (!p) return ret_lval(0), 0;
  int32_t old = p->nice;
  if (nice >= -20 && nice <= 20) p->nice = int16_t(nice);
  ret_lval(old);
  return 0;
}

int bi_set_pgrp(int argc) {
  int32_t pid = bi_larg(argc, 0), group = bi_larg(argc, 1);
  if (group == 0) {
    sched_error("illegal process group id 0\n");
    return ret_lval(0), 0;
  }
  // Here pid 0 means the caller, unlike in get.pgrp, where it gives 0. The group is returned at
  // the end even if no process was found or changed.
  process_record* p = pid ? find_process(pid) : proces_header;
  if (p && p->state != P_TERM && p->pgrp != group) {
    // The display group goes with the process group; a process that blocks
    // on display input moves to the new group's blocking list.
    bool blocked = p->state == P_BLOCK && p->pgrp != 0;
    // The two blocking calls get no group number, so they must stay on either side of the change
    // to p->pgrp: off the list under the old group, back on under the new one.
    if (blocked) mr_ds_group_blocking(p, 0);
    mr_ds_change_group(p, group);
    p->pgrp = group;
    if (blocked) mr_ds_group_blocking(p, 1);
    // A process that becomes the head of its own group has its variable background reset to 0.
    if (group == p->pid) bi_put_ival_of(p, "background", 0);
  }
  ret_lval(group);
  return 0;
}

int bi_get_pgrp(int argc) {
  int32_t pid = bi_larg(argc, 0);
  if (pid == 0) return ret_lval(0), 0;
  process_record* p = find_process(pid);
  ret_lval(p ? p->pgrp : -1);
  return 0;
}

int bi_kill_pgrp(int argc) {
  int32_t group = bi_larg(argc, 0);
  if (group) kill_process_group(group, 1);
  return 0;
}

int bi_signal(int argc) {
  int32_t type = bi_larg(argc, 0);
  if (type >= 10 || type < 0) {
    sched_error("signal type %d unknown\n", type);
    return 0;
  }
  // Type n uses bit n of the signal masks: type 4 is the 0x10 that suspend waits on, type 5 the
  // 0x20 that wait tests.
  uint32_t bit = 1u << (uint32_t(type) % 32);
  process_record* p = proces_header;
  // Passing a function only marks the signal as caught here. Without one, action 0 or 1 clears the
  // mark, 2 sets it, and another value leaves it as it was.
  if (argc > 1 && (arg(1)->flags & SYMF_FUNCTION)) {
    p->caught_signals |= bit;
    return 0;
  }
  int32_t action = bi_larg(argc, 1);
  if (action == 0 || action == 1)
    p->caught_signals &= ~bit;
  else if (action == 2)
    p->caught_signals |= bit;
  return 0;
}

// Made for walking the process list: the first argument goes in as the wanted pid and comes back
// as the pid found, and the return value is the next pid. The caller must stop at 0, since passing
// 0 in again restarts at the initial process.
int bi_pstat(int argc) {
  int32_t pid = bi_larg(argc, 0);
  process_record* p = pid == 0 || pid == -1 ? initial_process : find_process(pid);
  if (!p || (p->state == P_INIT && p != initial_process)) return ret_lval(-1), 0;
  if (argc > 0) put_lval(arg(0), p->pid);
  if (argc > 1) put_sval(arg(1), p->session, -1);
  if (argc > 2 && (arg(2)->flags & SYMF_ARRAY) && (arg(2)->flags & SYMF_LONG) && arg(2)->ndims == 1) {
    uint32_t ids[4] = {};
    mr_ds_display_ids(p, ids);
    // The flags of the current process are live in cpu; those of another process are in its saved
    // registers.
    int32_t values[12] = {p->state,
                          p->pgrp,
                          p->ppid,
                          int32_t(p == proces_header ? cpu.flags : p->regs.flags),
                          p->nice,
                          int32_t(p->total_ticks),
                          int32_t(ids[2]),
                          sched_priority(p),
                          0,
                          int32_t(ids[3]),
                          int32_t(ids[0]),
                          int32_t(ids[1])};
    int32_t* data = static_cast<int32_t*>(arg(2)->value.p);
    // A shorter array gets only the leading values: with size 5 it receives state, group, parent,
    // flags and nice.
    int32_t n = arg(2)->size < 12 ? arg(2)->size : 12;
    for (int32_t i = 0; data && i < n; i++) data[i] = values[i];
  }
  process_record* next = p == initial_process ? sched_next_process(initial_process) : sched_next_process(p);
  ret_lval(next ? next->pid : 0);
  return 0;
}

// ---- buckets --------------------------------------------------------------

// Text of argument i, at most BUCKET_MAX_DATA bytes.
std::string data_arg(int argc, int i) {
  if (argc <= i) return {};
  const char* t = nullptr;
  int32_t n = 0;
  if (get_aval(arg(i), &t, &n, 0) != 0 || !t) return {};
  std::string s(t, size_t(n > 0 ? n : 0));
  // The data ends at its first zero byte, so binary contents after one are not sent.
  s.resize(std::strlen(s.c_str()));
  if (s.size() > size_t(BUCKET_MAX_DATA)) s.resize(BUCKET_MAX_DATA);
  return s;
}

int bi_send_bucket(int argc) {
  int32_t pid = bi_larg(argc, 0);
  std::string text = data_arg(argc, 1);
  ret_lval(send_bucket(pid, text.data(), uint32_t(text.size())));
  return 0;
}

// The bucket is tried first on each execution, so the first call and a wake-up share one path.
// Arguments are written only once a bucket is there, and it is freed after its data has been
// handed on.
int bi_receive_bucket(int argc) {
  bucket* b = bucket_take(proces_header, false, 0);
  if (!b) return sleep_current(CPUF_WAIT_BUCKET, true), 0;
  cpu.flags &= ~uint32_t(CPUF_WAIT_BUCKET | RE_ENTRY);
  bi_trace_mulact("receive_bucket %d from %d\n", bi_current_pid(), int(b->sender));
  if (argc > 0) put_lval(arg(0), int32_t(b->sender));
  ret_sval(b->data, int32_t(b->length));
  mal_free(b);
  return 0;
}

int bi_send_wait(int argc) {
  // The send belongs to the first execution only; without this test each wake-up would send the
  // text again. A failed send returns -1 without waiting.
  if (!(cpu.flags & RE_ENTRY)) {
    int32_t pid = bi_larg(argc, 0);
    std::string text = data_arg(argc, 1);
    if (send_bucket(pid, text.data(), uint32_t(text.size())) < 0) return ret_lval(-1), 0;
    bi_trace_mulact("send_wait send %d to %d\n", bi_current_pid(), pid);
  }
  bucket* b = bucket_take(proces_header, false, 0);
  if (!b) return sleep_current(CPUF_WAIT_BUCKET, true), 0;
  cpu.flags &= ~uint32_t(CPUF_WAIT_BUCKET | RE_ENTRY);
  bi_trace_mulact("send_wait receive %d from %d\n", bi_current_pid(), int(b->sender));
  // The first argument held the target pid and now gets the sender of the bucket taken, which is
  // not matched against the target. The text of that bucket is dropped.
  if (argc > 0) put_lval(arg(0), int32_t(b->sender));
  mal_free(b);
  ret_lval(0);
  return 0;
}

// ---- message system -------------------------------------------------------

int bi_hmq_send(int argc) {
  std::string data = data_arg(argc, 0);
  // The fifth argument can only shorten the data: a cap of 10 cuts 25 bytes to 10, while a
  // negative cap or one above the length has no effect.
  if (argc >= 5) {
    int32_t cap = bi_larg(argc, 4);
    if (cap >= 0 && size_t(cap) < data.size()) data.resize(size_t(cap));
  }
  if (argc < 2 || !(arg(1)->flags & SYMF_LONG)) return ret_lval(0), 0;
  const int32_t* event = nullptr;
  int count = 0;
  int32_t number = 0;
  // An array is passed on as pointer and count, with number left 0; a plain long goes in number,
  // with a null pointer and count 0.
  if (arg(1)->flags & SYMF_ARRAY) {
    if (arg(1)->ndims != 1) return ret_lval(0), 0;
    event = static_cast<const int32_t*>(arg(1)->value.p);
    count = arg(1)->size;
  } else {
    number = get_lval_arg(arg(1));
  }
  std::string name = bi_sarg(argc, 2, 32, true);
  int32_t pid = bi_larg(argc, 3);
  ret_lval(deliver_event_message(data.data(), int32_t(data.size()), event, count, number, name.c_str(), pid));
  return 0;
}

// The common receive: the bucket, or null after going to sleep (or with
// no-wait: null and *empty set).
bucket* hmq_take(int32_t n, bool nowait, bool* empty) {
  process_record* p = proces_header;
  *empty = false;
  bucket* b = bucket_take(p, true, n);
  if (!b) {
    if (nowait) {
      *empty = true;
      return nullptr;
    }
    // What the process waits for stays in its record while it sleeps; hmq_waiting is reset only
    // when a message has been taken.
    p->hmq_waiting = 1;
    p->hmq_wanted = n;
    sleep_current(CPUF_WAIT_MESSAGE, true);
    return nullptr;
  }
  cpu.flags &= ~uint32_t(CPUF_WAIT_MESSAGE | RE_ENTRY);
  if (dbg_flags & DBG_dbgmulact)
    log_printf("receive_hmq %d from %d '%.*s' mask '%s'\n", p->pid, int(b->sender), int(b->length > 256 ? 256 : b->length),
               b->data, b->name ? b->name : "null");
  p->hmq_waiting = 0;
  return b;
}

int bi_hmq_receive(int argc) {
  bool empty;
  bucket* b = hmq_take(bi_larg(argc, 0), bi_larg(argc, 1) != 0, &empty);
  // Null without empty means the process was put to sleep: no result or argument may be set, as
  // the built-in will run again and read the first argument anew as the wanted number.
  if (!b) {
    if (empty) {
      if (argc > 0) put_lval(arg(0), -1);
      ret_sval("", 0);
    }
    return 0;
  }
  if (argc > 0) put_lval(arg(0), int32_t(b->sender));
  if (argc > 2) put_sval(arg(2), b->name ? b->name : "", -1);
  ret_sval(b->data, int32_t(b->length));
  mal_free(b);
  return 0;
}

int bi_hmq_receive_buffer(int argc) {
  bool empty;
  bucket* b = hmq_take(bi_larg(argc, 2), bi_larg(argc, 3) != 0, &empty);
  if (!b) {
    if (empty) {
      if (argc > 1) put_lval(arg(1), 0);
      ret_lval(-1);
    }
    return 0;
  }
  int32_t n = int32_t(b->length);
  if (argc > 0 && (arg(0)->flags & SYMF_STRING) && !(arg(0)->flags & SYMF_ARRAY)) {
    // A message longer than the string is cut and the rest is lost: 300 bytes into a string of
    // size 256 store 256, and that count goes to the second argument.
    if (n > arg(0)->size) n = arg(0)->size;
    put_sval_raw(arg(0), b->data, n);
  } else {
    // Without a plain string to fill, the message is still consumed and its length reported as 0.
    n = 0;
  }
  if (argc > 1) put_lval(arg(1), n);
  if (argc > 4) put_sval(arg(4), b->name ? b->name : "", -1);
  // Copied out because the bucket is freed before the value is returned.
  int32_t sender = int32_t(b->sender);
  mal_free(b);
  ret_lval(sender);
  return 0;
}

// Without a second argument the masks of the caller itself are changed.
process_record* mask_target(int argc) {
  return argc > 1 ? find_process(bi_larg(argc, 1)) : proces_header;
}

int bi_hmq_add_mask(int argc) {
  hmq_add_mask(mask_target(argc), bi_sarg(argc, 0, 32, true).c_str());
  ret_lval(0);
  return 0;
}

int bi_hmq_delete_mask(int argc) {
  hmq_delete_mask(mask_target(argc), bi_sarg(argc, 0, 32, true).c_str());
  ret_lval(0);
  return 0;
}

// ---- variables of other processes ---------------------------------------

int var_copy(int argc, bool get) {
  process_record* p = find_process(bi_larg(argc, 0));
  std::string name = bi_sarg(argc, 1, 64, true);
  symbol* other = bi_symbol_of(p, name);
  // An unknown process and an unknown variable both arrive here as a null symbol and return 0. The
  // message appears only under its debug flag and is silenced by a nonzero fourth argument.
  if (!other || argc < 3) {
    bool quiet = argc > 3 && bi_larg(argc, 3) != 0;
    if ((dbg_flags & DBG_dbggpvar) && !quiet && !name.empty() && name[0] != ' ')
      proc_message(3, get ? "get.var/import: can't find (%s)" : "put.var/export: can't find (%s)", name.c_str());
    return ret_lval(0), 0;
  }
  if (get)
    assign_value(arg(2), other);
  else
    assign_value(other, arg(2));
  ret_lval(1);
  return 0;
}
int bi_get_var(int argc) { return var_copy(argc, true); }
int bi_put_var(int argc) { return var_copy(argc, false); }

int bi_on_change_check(int argc) {
  if (argc > 0) change_check_add(proces_header, 0, arg(0), nullptr);
  return 0;
}
int bi_off_change_check(int argc) {
  if (argc > 0) change_check_remove(proces_header, 0, arg(0));
  return 0;
}
int bi_changed(int argc) {
  // Only a test result of exactly 1 counts as changed; other results, and a call without
  // arguments, give 0.
  ret_lval(argc > 0 && change_check_test(proces_header, 0, arg(0), nullptr) == 1 ? 1 : 0);
  return 0;
}
int bi_not_curr(int argc) {
  for (int i = 0; i < argc; i++) change_check_swap(proces_header, 0, arg(i), nullptr);
  return 0;
}

}  // namespace

// The null entry marks the end of the table, so new built-ins go above it.
const builtin_impl bi_proc_builtins[] = {
    {"activate", bi_activate},
    {"act.and.sleep", bi_act_and_sleep},
    {"wait.and.activate", bi_wait_and_activate},
    {"reactivate", bi_reactivate},
    {"sleep", bi_sleep},
    {"suspend", bi_suspend},
    {"wait", bi_wait},
    {"kill", bi_kill},
    {"abort", bi_abort},
    {"argv$", bi_argv},
    {"argc", bi_argc},
    {"renice", bi_renice},
    {"set.pgrp", bi_set_pgrp},
    {"get.pgrp", bi_get_pgrp},
    {"kill.pgrp", bi_kill_pgrp},
    {"signal", bi_signal},
    {"pstat", bi_pstat},
    {"send.bucket", bi_send_bucket},
    {"receive.bucket$", bi_receive_bucket},
    {"send.wait", bi_send_wait},
    {"hmq.send", bi_hmq_send},
    {"hmq.receive$", bi_hmq_receive},
    {"hmq.receive.buffer", bi_hmq_receive_buffer},
    {"hmq.add.mask", bi_hmq_add_mask},
    {"hmq.delete.mask", bi_hmq_delete_mask},
    {"get.var", bi_get_var},
    {"put.var", bi_put_var},
    {"on.change.check", bi_on_change_check},
    {"off.change.check", bi_off_change_check},
    {"changed", bi_changed},
    {"not.curr", bi_not_curr},
    {nullptr, nullptr},
};
