// The scheduler: all 4GL processes share the one thread of the run time.
// The interpreter counts down the current process's tick budget and calls
// schedule at its end; schedule finishes ended processes, polls display
// input while a process blocks on it, picks the next process by aged
// priority, swaps the register block and grants the next budget.
//
// Invariants:
// - A process is in exactly one queue, the one of its state: Run the run
//   queue (the running process too), Block the blocking queue (waits for
//   display input), Sleep the sleeping queue (waits for a wake-up), Term the
//   terminating queue. In state Init it is in none. The initial process is
//   never in a queue.
// - The queues link through the first two words of the record (next,
//   previous); a new member goes to the tail. Beside its links the run queue
//   keeps its members for the pick (queue_append and queue_remove keep both):
//   a plain member in a bucket of its priority less the aging so far, a
//   member whose saved flags need more than aging in the flagged list. A
//   member's priority is there, its record's copy is stale until it leaves
//   the queue. Read and write priorities through sched_priority and
//   sched_set_priority.
// - Priorities age: the process that has run restarts at 20 - nice, and
//   every candidate of a pick gains 20 once (16-bit, wrapping); a strictly
//   higher priority wins, the current process is the first candidate, then
//   queue order decides. A pick costs the same whatever the number of plain
//   members.
// - The saved flags (regs.flags) are the truth. The pick reads no record
//   but the winner's and the flagged members': the bits it tests (display
//   wait, ended) of every run-queue member are kept in its record's run_bits,
//   read when the process joins the queue. Whoever writes the saved flags of
//   a process in the run queue calls sched_saved_flags_changed afterwards
//   (the switches in schedule and switch_to_process, and process creation,
//   do).
//
// Transitions: make_running (Init/Block/Sleep -> Run), make_blocking
// (Init/Run/Sleep -> Block), make_sleeping (Init/Run/Block -> Sleep),
// make_terminating (any -> Term, in mr_teardown). Nothing leaves Term.
//
// The display link, the debugger's groups, the profiler and the time zone
// are reached through the upward hooks (mr_hooks.h); without them there is
// no display input and no group, and the wait serves only the timers. When
// no process is left, or a stop signal is pending, schedule answers 1: the
// start-up's main loop then runs the stop.
#pragma once

#include <csignal>
#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

struct proc_queue {
  process_record* head;
  process_record* tail;
  uint32_t count;
};

// The scheduler's run-wide state: the queues are written by make_running
// and its kin, queue_append and queue_remove (the teardown too), and
// emptied by init_schedule; the poll state by init_schedule and schedule.
// Hidden, as cpu (mr_proc.h): one program links it, so a use is one
// instruction.
struct sched_state {
  proc_queue run_queue;          // P_RUN: the processes the pick chooses from
  proc_queue blocking_queue;     // P_BLOCK: waiting for display input or an event
  proc_queue sleeping_queue;     // P_SLEEP: waiting for a timer or a wake-up
  proc_queue terminating_queue;  // P_TERM: ended, waiting for the teardown's second phase
  int32_t poll_interval;         // scheduling passes between two polls of display input
  int32_t poll_count;            // passes since the last poll
  int32_t maxinterval;           // the longest poll interval (resource maxinterval; 100)
  int32_t os_pid;                // the OS process id, recorded by init_schedule
  int32_t flush_count;           // passes since display output was last sent (every maxinterval)
};
extern sched_state sched_st __attribute__((visibility("hidden")));

// Makes the queues (empty) and the poll state; records the OS process id;
// sets the time zone from the user setting "timezone". Idempotent apart
// from emptying the queues.
void init_schedule();

// 0 go on, 1 leave the interpreter. Called by the interpreter only.
int schedule();
// No process is left in the run, blocking or sleeping queue: the run
// time's normal end.
bool sched_all_ended();
// The signal that the stop handlers noted (0: none); schedule leaves the
// interpreter while it is set. Loose: a signal handler writes it, and a
// lone volatile sig_atomic_t is what such a handler may write.
extern volatile sig_atomic_t sched_stop_signal;

void make_running(process_record* p);
void make_blocking(process_record* p);
void make_sleeping(process_record* p);

// The process in that state, or null.
process_record* find_process_in_state(Pstate state, int32_t pid);
// Enumeration of the processes in pid order: the initial process first.
// Processes in state Init are not listed. Null after the last. O(n).
process_record* sched_first_process();
process_record* sched_next_process(const process_record* p);
int32_t process_group_of(const process_record* p);
// The first process of the run queue, then the blocking queue, of the
// group (or whose debugger record's group is group); with need_debugger
// only a process with a debugger record qualifies.
process_record* find_process_of_group(int32_t group, int need_debugger);
// fn for every process of the run, then sleeping, then blocking queue; the
// next member is taken first, so fn may move or end the process.
void for_each_process(void (*fn)(process_record* p, void* arg), void* arg);
void wake_process_group(int32_t group);
void wake_blocked_process(int32_t pid);
// Wakes a process that sleeps until it is woken (caught signal 0x10: it
// marks the signal pending and makes a sleeper run). The display server's
// signal 8 and the expiry of a wake-up timer (kinds 3 and 4, whose process
// word is the pid) both come here; an unknown pid or one that asked for no
// wake-up is left alone.
void wakeup_process(int32_t pid);
void wakeup_timer_expired(struct al_timer* t);

// Bonus budget of the current process around database work.
void add_bonus_ticks();
void del_bonus_ticks();

// Gives up the rest of the current budget (the unused ticks come off the
// total, the current built-in is recorded as the one that gave up).
void sched_give_up();
// The scheduler trace ("SCHEDULE DEBUG in %s(): %s"), with -dbgsched only
// unless always is set.
void sched_trace(const char* fn, int always, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The display library's error report (through the hook).
void sched_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A process's priority, wherever it is kept (see the invariants above).
int16_t sched_priority(const process_record* p);
void sched_set_priority(process_record* p, int16_t v);
// p's saved flags were written: the run queue takes their display-wait and
// ended bits again. Nothing for a process outside it. O(1).
void sched_saved_flags_changed(process_record* p);

// Queue primitives (used by teardown).
void queue_append(proc_queue* q, process_record* p);
void queue_remove(proc_queue* q, process_record* p);
proc_queue* queue_of_state(Pstate s);
