// Process teardown: terminate_process, the two destroy phases, the parent
// wake-up with its zombie rule, and the usage history TIME.HIS.
#include "logic/mir/mir/mr_teardown.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <ctime>
#include <vector>

#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_fd.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_share.h"

// Takes a process out of its scheduler queue, closes what it owns, tells its parent and at last
// frees it. terminate_process goes as far as telling the parent and leaves the record on the
// terminating queue, where reap_terminated and teardown_finish_pass find it again by its phase.
// The phase decides which step may still run, so a repeated call does not close resources twice.
// At run-time stop, process_unlink goes straight through both phases. The scheduler's queues and
// the parent's signal bits are the state these steps share.
static int32_t current_company() { return proces_header ? proces_header->company : 0; }

// ---- usage history --------------------------------------------------------

int format_time_history(char* out, size_t size, int32_t company, const char* user, const char* session,
                        const int32_t* st, const struct tm& end) {
  // start fields: sec, min, hour, mday, mon (1-12), year - 1900; the end
  // is al_getdate's, whose month is 1-12 as well
  int n = std::snprintf(out, size, "%03d|%-8.8s|%-13.13s|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d\n", company,
                        user, session, st[3], st[4], st[5] % 100, st[2], st[1], end.tm_mday, end.tm_mon,
                        end.tm_year % 100, end.tm_hour, end.tm_min);
  // snprintf gives the length the whole line needs, even when it had to cut it, and that is how
  // the caller notices a line that does not fit.
  return n;
}

int write_time_history(process_record* p) {
  if (!p || !p->start_time) return -1;
  char line[128];
  struct tm now = al_getdate();
  int n = format_time_history(line, sizeof line, current_company(), al_cur_user, p->session, p->start_time, now);
  // A length of 128 or more means the line was cut, as the terminator takes one of the 128 bytes;
  // a cut line is dropped, not written.
  if (n <= 0 || size_t(n) >= sizeof line) return -1;
  char path[1024];
  std::snprintf(path, sizeof path, "%s/lib/TIME.HIS", al_zre_root());
  // Shared by the users of the installation: 0660 under the caller's mask.
  // One write on an O_APPEND descriptor keeps lines of several run times whole.
  int fd = os_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  ssize_t w = os_write(fd, line, size_t(n));
  os_close(fd);
  // A short write also counts as a failure; the part already written stays in the file.
  return w == n ? 0 : -1;
}

// ---- ending ---------------------------------------------------------------

void make_terminating(process_record* p) {
  // Appending a record that is already on the terminating queue would spoil its links, so a second
  // call only leaves a trace.
  if (p->state == P_TERM) {
    sched_trace("make_terminating", 0, "process %d allready terminating\n", p->pid);
    return;
  }
  // The queues are chained through the same next field, so the process must leave its old queue
  // before it joins another. The old state names that queue, which is why p->state changes only
  // after this switch.
  switch (p->state) {
    case P_RUN: queue_remove(&sched_st.run_queue, p); break;
    case P_BLOCK: {
      queue_remove(&sched_st.blocking_queue, p);
      int32_t g = mr_ds_group_blocking(p, 0);
      if (g >= 0) sched_trace("make_terminating", 0, "process %d removed from pgrp %d\n", p->pid, g);
      break;
    }
    case P_SLEEP: queue_remove(&sched_st.sleeping_queue, p); break;
    default: break;
  }
  p->state = P_TERM;
  queue_append(&sched_st.terminating_queue, p);
  sched_trace("make_terminating", 0, "process %d terminating\n", p->pid);
}

void terminate_process(process_record* p, int) {
  if (!p || p == initial_process) return;
  mr_svc_dir_free(p);
  // Phase 0 means the first phase has not run yet, so a second call for an ended process sends no
  // further exit events.
  if (p->phase == 0) hmq_send_exit_events(p);
  process_record* parent = p->ppid ? find_process(p->ppid) : nullptr;
  if (parent && (parent->caught_signals & 0x400)) mr_ds_post_child_event(parent, p->pid);
  // The current process is only marked here: its record stays valid, and the CPU is told to give
  // up and exit.
  if (p == proces_header) {
    cpu_give_up();
    cpu.flags |= CPU_EXIT;
  }
  make_terminating(p);
  // The first phase leaves p in phase 1, so the next line tells the parent within the same call. A
  // zombie in phase 2 skips this line but tries its parent again.
  if (p->phase == 0) process_destroy_fase_1(p);
  if (p->phase == 1 || p->phase == 2) update_process_state(p);
}

void process_destroy_fase_1(process_record* p) {
  sched_trace("process_destroy_fase_1", 0, "process %d \n", p->pid);
  if (p != initial_process && p->state != P_TERM) make_terminating(p);
  if (p->phase != 0) {
    sched_error("process is allready in fase %d\n", int(p->phase));
    return;
  }
  // The line has to be written before the session name becomes "<defunct>" below. It also comes
  // ahead of the test for the initial process, which therefore gets a usage line although nothing
  // of it is closed here.
  if (al_settings.history) write_time_history(p);
  if (p == initial_process) {
    sched_error("cannot unlink initial process\n");
    return;
  }
  timer_kill_process(uint32_t(p->pid));
  // What the process owns above the virtual machine: database work, 4GL
  // files, pty and Java queues, its XML store; then DestroyProcess.
  mr_db_process_ended(p);
  mr_file_process_ended(p);
  mr_svc_process_ended(p);
  mr_xml_process_ended(p);
  mr_ds_process_ended(p);
  // Variables of other processes that borrowed this one's storage.
  share_process_ended(p);
  hmq_shutdown_event(p);
  // Set after the owners above have been told; from here on a repeated call stops at the phase
  // test.
  p->phase = 1;
  std::snprintf(p->session, sizeof p->session, "%s", "<defunct>");
}

// Moves an ended child to phase 3, or to phase 2 while its parent still has an earlier end to
// take. Callers pass only phases 1 and 2, so the parent's child count drops once per child.
void update_process_state(process_record* child) {
  if (!child->ppid) {
    child->phase = 3;
    return;
  }
  process_record* parent = find_process(child->ppid);
  if (!parent) {
    sched_trace("update_process_state", 0, "parent process %d is probably killed\n", child->ppid);
    child->phase = 3;
    child->ppid = 0;
    return;
  }
  bool wake = false;
  if (parent->caught_signals & 0x20) {
    // The parent has one pending bit and one last_ended_child, so it can hold one end at a time.
    // If children 7 and 9 end together, 7 sets the bit and 9 becomes a zombie; a later pass moves
    // 9 to phase 3 once the bit is cleared.
    if (parent->pending_signals & 0x20) {
      if (child->phase != 2) sched_trace("update_process_state", 0, "process %d turned into a zombie\n", child->pid);
      child->phase = 2;
      return;
    }
    wake = true;
  } else if (parent->regs.flags & CPUF_WAIT_CHILD) {
    wake = true;
  }
  child->phase = 3;
  parent->children--;
  int32_t dbg_group = mr_dbg_debugger_group(parent);
  // A parent that neither catches the signal nor waits is still told when the child is in its own
  // group or in its debugger's group. Otherwise the child is simply ready to be freed.
  if (!wake && child->pgrp != parent->pgrp && child->pgrp != dbg_group) return;
  sched_trace("update_process_state", 0, "process %d awakens parent %d\n", child->pid, parent->pid);
  parent->pending_signals |= 0x20;
  parent->last_ended_child = uint32_t(child->pid);
  // The parent keeps one exit text, so the text of an earlier child goes first, even if this child
  // has none.
  free_exit_text(parent);
  if (child->exit_text) {
    // The child's pool goes soon: the text moves into the parent's.
    size_t n = std::strlen(child->exit_text);
    char* t = static_cast<char*>(mal_alloc(int32_t(n + 1), MAL_GROUP | MAL_ZERO | MAL_FREEABLE, parent->pool, nullptr));
    std::memcpy(t, child->exit_text, n + 1);
    parent->exit_text = t;
    free_exit_text(child);
  }
  if (parent->state == P_SLEEP) {
    // A parent that is to retry its input but has none yet goes to blocking; any other sleeping
    // parent can run at once.
    if ((parent->regs.flags & DS_RETRY) && !mr_ds_process_has_input(parent))
      make_blocking(parent);
    else
      make_running(parent);
  }
  if (parent->state != P_TERM) mr_frm_refresh_form(parent);
}

void process_destroy_fase_2(process_record* p) {
  sched_trace("process_destroy_fase_2", 0, "process %d \n", p->pid);
  if (p == initial_process) {
    sched_error("cannot unlink initial process\n");
    return;
  }
  // The CPU must not go on with the registers of a freed process, so the initial process becomes
  // current and its registers are loaded.
  if (p == proces_header) {
    proces_header = initial_process;
    if (initial_process) cpu = initial_process->regs;
    sched_trace("process_destroy_fase_2", 0, "should not unlink current process\n");
  }
  if (p->state == P_TERM)
    queue_remove(&sched_st.terminating_queue, p);
  else {
    sched_error("process %d has wrong state %d\n", p->pid, int(p->state));
    // A process in another state is taken off the queue that belongs to that state, so no queue
    // keeps a link to a freed record.
    if (proc_queue* q = queue_of_state(p->state)) queue_remove(q, p);
  }
  log_listeners_drop(p->pid);
  log_watched_ended(p->pid);
  mr_dbg_process_freed(p);
  mr_ds_process_freed(p);
  mr_db_process_freed(p);
  mr_frm_process_freed(p);
  process_release_objects(p);
  pid_hash_remove(p);
  free_exit_text(p);
  hmq_forget_masks(p);
  uint32_t pool = p->pool;
  // This comes last because the calls above still read p and release its exit text, which lives in
  // this pool.
  if (pool) mal_heap_destroy(pool);
}

void process_unlink(process_record* p) {
  if (!p || p == initial_process) return;
  // In phase 0 both phases run back to back without update_process_state, so the parent is not
  // woken and no zombie is left waiting.
  switch (p->phase) {
    case 0:
      process_destroy_fase_1(p);
      process_destroy_fase_2(p);
      break;
    case 1:
    case 2:
    case 3: process_destroy_fase_2(p); break;
    default: sched_error("destroy fase %d\n", int(p->phase));
  }
}

void reap_terminated() {
  for (process_record *p = sched_st.terminating_queue.head, *next; p; p = next) {
    next = p->next;
    // A process that make_terminating alone put on the queue is still in phase 0 and gets its
    // first phase here.
    if (p->phase == 0) process_destroy_fase_1(p);
    if (p->phase == 1 || p->phase == 2) update_process_state(p);
  }
}

void teardown_finish_pass() {
  for (process_record *p = sched_st.terminating_queue.head, *next; p; p = next) {
    // Taken now, because the second phase unlinks p and destroys its pool.
    next = p->next;
    if (p->phase == 0) process_destroy_fase_1(p);
    if (p->phase == 1 || p->phase == 2) update_process_state(p);
    if (p->phase != 2) process_destroy_fase_2(p);
  }
}

void unlink_all_processes() {
  // In pid order, as the enumeration gives them; taken from the queues once,
  // as the enumeration's step costs a walk of every queue.
  std::vector<process_record*> all;
  all.reserve(sched_st.run_queue.count + sched_st.blocking_queue.count + sched_st.sleeping_queue.count + sched_st.terminating_queue.count);
  for (proc_queue* q : {&sched_st.run_queue, &sched_st.blocking_queue, &sched_st.sleeping_queue, &sched_st.terminating_queue})
    for (process_record* p = q->head; p; p = p->next)
      if (p != initial_process) all.push_back(p);
  std::sort(all.begin(), all.end(), [](const process_record* a, const process_record* b) { return a->pid < b->pid; });
  // Unlinking changes the queues, so the loop runs over the collected pointers and not over the
  // queues themselves.
  for (process_record* p : all) process_unlink(p);
}

void kill_process_group(int32_t group, int sig) {
  // The run queue comes last, so a sleeping parent made running by its child's end can still be
  // met there.
  for (proc_queue* q : {&sched_st.sleeping_queue, &sched_st.blocking_queue, &sched_st.run_queue})
    for (process_record *p = q->head, *next; p; p = next) {
      // terminate_process moves p to the terminating queue, after which p->next would lead into
      // that queue.
      next = p->next;
      if (p->pgrp == group || mr_dbg_debugger_group(p) == group) terminate_process(p, sig);
    }
}

void kill_process_pid(int32_t pid) {
  if (process_record* p = find_process(pid)) terminate_process(p, 1);
}
