// Process, bucket and message built-ins between real processes of
// assembled objects: blocking receives woken by senders, waits for
// children, message numbers and masks, the mask file starting a program
// for a message; timers, object lists, debugger texts, array elements and
// table records of other processes, symbol handles on the stack, report
// pools, zoom.to$ and display groups, called directly as a process and
// through the interpreter for what a program does with the stack and retry
// points.
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "builtins/bi_proc_int.h"
#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/al_1/al_timer.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"

namespace vmtest {
namespace {

// c.call answers true when the built-in finished and false when it put the process to sleep. A
// sleeping built-in has not delivered anything: once woken, the call is made again with the same
// arguments, and that repeat takes the result. The tests here play the interpreter's part and make
// the repeat themselves.
TEST_F(ProcBuiltinTest, BlockedReceiveIsWokenBySendInOrder) {
  process_record* rx = start();
  process_record* tx = start();
  ASSERT_TRUE(rx && tx);
  symbol* from = c.lng(0);
  EXPECT_FALSE(c.call(rx, "receive.bucket$", {from})) << "an empty queue blocks";
  EXPECT_EQ(rx->state, P_SLEEP);
  EXPECT_TRUE(rx->regs.flags & CPUF_WAIT_BUCKET);
  ASSERT_TRUE(c.call(tx, "send.bucket", {c.lng(rx->pid), c.str("first")}));
  EXPECT_EQ(c.lresult(), rx->pid);
  EXPECT_EQ(rx->state, P_RUN) << "the sender wakes the receiver";
  c.call(tx, "send.bucket", {c.lng(rx->pid), c.str("second")});
  ASSERT_TRUE(c.call(rx, "receive.bucket$", {from}));
  EXPECT_EQ(c.sresult(), "first");
  EXPECT_EQ(from->value.l, tx->pid);
  ASSERT_TRUE(c.call(rx, "receive.bucket$", {from}));
  EXPECT_EQ(c.sresult(), "second");
  EXPECT_FALSE(rx->regs.flags & CPUF_WAIT_BUCKET);
  c.call(tx, "send.bucket", {c.lng(99999), c.str("lost")});
  EXPECT_EQ(c.lresult(), -1);
}

TEST_F(ProcBuiltinTest, SendWaitBlocksUntilTheReplyComes) {
  process_record* a = start();
  process_record* b = start();
  ASSERT_TRUE(a && b);
  symbol* who = c.lng(b->pid);
  EXPECT_FALSE(c.call(a, "send.wait", {who, c.str("question")}));
  EXPECT_EQ(a->state, P_SLEEP);
  c.call(b, "receive.bucket$", {c.lng(0)});
  EXPECT_EQ(c.sresult(), "question");
  c.call(b, "send.bucket", {c.lng(a->pid), c.str("answer")});
  EXPECT_EQ(a->state, P_RUN);
  ASSERT_TRUE(c.call(a, "send.wait", {who, c.str("question")})) << "the repeat takes the reply";
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(who->value.l, b->pid);
  // Looks into b's queue for a leftover. The repeated send.wait must notice that it has sent
  // already; otherwise b would find a second question here.
  EXPECT_EQ(bucket_take(b, false, 0), nullptr) << "the question was not sent twice";
}

TEST_F(ProcBuiltinTest, ParentSleepingInWaitWakesWithTheChildsExitStatus) {
  process_record* parent = start();
  ASSERT_TRUE(parent);
  // The 7 is a value that wait must replace: by -1 for no children, by 0 when none has ended yet
  // in mode 1, or by the ended child's pid.
  symbol* pid = c.lng(7);
  ASSERT_TRUE(c.call(parent, "wait", {pid, c.lng(0)}));
  EXPECT_EQ(pid->value.l, -1) << "no children";
  EXPECT_EQ(c.sresult(), "");
  process_record* child = start(parent);
  ASSERT_TRUE(child);
  int32_t cpid = child->pid;
  ASSERT_TRUE(c.call(parent, "wait", {pid, c.lng(1)}));
  EXPECT_EQ(pid->value.l, 0) << "mode 1: no child ended yet";
  EXPECT_FALSE(c.call(parent, "wait", {pid, c.lng(0)}));
  EXPECT_EQ(parent->state, P_SLEEP);
  // The exit text is taken from the child's own pool: 7 characters and the null byte make the 8.
  // The parent reads it after the child's record is gone, so the child's end has to hand the text
  // over.
  child->exit_text = static_cast<char*>(mal_alloc(8, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, child->pool, nullptr));
  strcpy(child->exit_text, "status1");
  // Ending has two steps: terminate_process ends the process, and teardown_finish_pass removes its
  // record. After that child must not be used, which is why cpid was kept.
  terminate_process(child, 1);
  teardown_finish_pass();
  EXPECT_EQ(find_process(cpid), nullptr);
  EXPECT_EQ(parent->state, P_RUN);
  ASSERT_TRUE(c.call(parent, "wait", {pid, c.lng(0)}));
  EXPECT_EQ(pid->value.l, cpid);
  EXPECT_EQ(c.sresult(), "status1");
  EXPECT_FALSE(parent->pending_signals & 0x20);
}

TEST_F(ProcBuiltinTest, MessageNumbersChooseWhatIsTakenAndWhoIsWoken) {
  process_record* rx = start();
  process_record* tx = start();
  ASSERT_TRUE(rx && tx);
  // On the way in n is the message number wanted, on the way out the sender's pid, so a symbol
  // that was used for a receive must be set again before the next one.
  symbol* n = c.lng(5);
  EXPECT_FALSE(c.call(rx, "hmq.receive$", {n, c.lng(0)}));
  c.call(tx, "hmq.send", {c.str("three"), c.lng(3), c.str(""), c.lng(rx->pid)});
  EXPECT_EQ(c.lresult(), rx->pid);
  EXPECT_EQ(rx->state, P_SLEEP) << "a 3 does not wake a wait for 5";
  c.call(tx, "hmq.send", {c.str("five"), c.lng(5), c.str(""), c.lng(rx->pid)});
  EXPECT_EQ(rx->state, P_RUN);
  ASSERT_TRUE(c.call(rx, "hmq.receive$", {n, c.lng(0)}));
  EXPECT_EQ(c.sresult(), "five");
  EXPECT_EQ(n->value.l, tx->pid);
  // A negative number asks for any message numbered up to its absolute value. The 3 that was
  // passed over by the wait for 5 has stayed in the queue and fits -4.
  symbol* any = c.lng(-4);
  ASSERT_TRUE(c.call(rx, "hmq.receive$", {any, c.lng(1)}));
  EXPECT_EQ(c.sresult(), "three") << "-4 takes a number of at most 4";
  symbol* none = c.lng(0);
  ASSERT_TRUE(c.call(rx, "hmq.receive$", {none, c.lng(1)}));
  EXPECT_EQ(c.sresult(), "");
  EXPECT_EQ(none->value.l, -1) << "no-wait on an empty queue: sender -1";
}

TEST_F(ProcBuiltinTest, NamedMessagesGoToMaskHoldersOnly) {
  process_record* a = start();
  process_record* b = start();
  ASSERT_TRUE(a && b);
  std::string file = root + "/lib/empty_mask";
  std::ofstream(file) << "# nothing\n";
  setenv("HMQ_MASK_FILE", file.c_str(), 1);
  c.call(a, "hmq.send", {c.str("x"), c.lng(0), c.str("orders"), c.lng(0)});
  EXPECT_EQ(c.lresult(), 0) << "nobody subscribes, no mask-file entry";
  // The mask is added with trailing blanks and deleted without them; both must mean the same name.
  c.call(b, "hmq.add.mask", {c.str("orders  ")});
  c.call(a, "hmq.send", {c.str("x"), c.lng(0), c.str("orders"), c.lng(0)});
  EXPECT_EQ(c.lresult(), b->pid);
  symbol* name = c.str("", 40);
  ASSERT_TRUE(c.call(b, "hmq.receive$", {c.lng(0), c.lng(1), name}));
  EXPECT_EQ(c.sresult(), "x");
  EXPECT_EQ(std::string(name->value.s), "orders");
  c.call(b, "hmq.delete.mask", {c.str("orders")});
  c.call(a, "hmq.send", {c.str("x"), c.lng(0), c.str("orders"), c.lng(0)});
  EXPECT_EQ(c.lresult(), 0);
}

TEST_F(ProcBuiltinTest, MaskFileEntryStartsTheProgramThatReceivesTheMessage) {
  process_record* a = start();
  ASSERT_TRUE(a);
  std::string file = root + "/lib/hmq_mask_test";
  // The lines try the parser: a comment, carriage returns at line ends, a line without separators
  // that is to be skipped, blanks around the fields, and a comma in place of the second colon.
  std::ofstream(file) << "# event : program : flag\r\n"
                      << "bad line\n"
                      << " invoice.new : oprcidle , yes \r\n";
  setenv("HMQ_MASK_FILE", file.c_str(), 1);
  c.call(a, "hmq.send", {c.str("INV-7"), c.lng(0), c.str("invoice.new"), c.lng(0)});
  int32_t started = c.lresult();
  ASSERT_GT(started, a->pid);
  process_record* p = find_process(started);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ppid, 0) << "started by nobody";
  EXPECT_EQ(p->pgrp, p->pid) << "its own process group";
  EXPECT_TRUE(hmq_has_mask(p, "invoice.new"));
  // The message was queued for the new process when it was started, so it is there before the
  // program has run an instruction, and a receive without waiting gets it.
  ASSERT_TRUE(c.call(p, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "INV-7");
}

TEST_F(ProcBuiltinTest, ShutdownMessageReachesTheRemainingListeners) {
  process_record* worker = start();
  process_record* listener = start();
  ASSERT_TRUE(worker && listener);
  hmq_add_mask(listener, "hmq.shutdown");
  // terminate_process queues the message itself; no scheduling pass comes between it and the
  // receive below.
  terminate_process(worker, 1);
  ASSERT_TRUE(c.call(listener, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "hmq.shutdown");
}

// A message under a name goes to every process that holds its mask as long
// as one does: after another holder gave the mask up, and after a holder
// ended and was freed, the others and new holders still get it.
TEST_F(ProcBuiltinTest, EventsReachTheHoldersWhileAnyHoldsTheMask) {
  process_record* a = start();
  process_record* b = start();
  ASSERT_TRUE(a && b);
  // Adding a mask twice leaves one entry, and the second delete finds nothing. It must not take
  // the mask from b, who still holds it when x ends.
  hmq_add_mask(a, "hmq.exit");
  hmq_add_mask(a, "hmq.exit");  // held once
  hmq_add_mask(b, "hmq.exit");
  hmq_delete_mask(a, "hmq.exit");
  hmq_delete_mask(a, "hmq.exit");  // not held any more: nothing
  process_record* x = start();
  ASSERT_TRUE(x);
  terminate_process(x, 1);
  ASSERT_TRUE(c.call(b, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "exit");
  ASSERT_TRUE(c.call(a, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "") << "a gave the mask up";
  // b was the last holder. Its entry must go with it, or the event of y's end would reach for a
  // freed process; d then makes the mask known anew.
  terminate_process(b, 1);
  teardown_finish_pass();
  process_record* d = start();
  ASSERT_TRUE(d);
  hmq_add_mask(d, "hmq.exit");
  process_record* y = start();
  ASSERT_TRUE(y);
  terminate_process(y, 1);
  ASSERT_TRUE(c.call(d, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "exit");
  c.call(d, "hmq.send", {c.str("again"), c.lng(0), c.str("hmq.exit"), c.lng(0)});
  EXPECT_EQ(c.lresult(), d->pid);
}

TEST_F(ProcBuiltinTest, ReniceAndPstat) {
  process_record* p = start();
  ASSERT_TRUE(p);
  // renice answers the value before the call: 0 the first time, then 5. The refused 21 answers 5
  // too and leaves nice as it was.
  c.call(p, "renice", {c.lng(p->pid), c.lng(5)});
  EXPECT_EQ(c.lresult(), 0);
  c.call(p, "renice", {c.lng(p->pid), c.lng(21)});
  EXPECT_EQ(c.lresult(), 5);
  EXPECT_EQ(p->nice, 5) << "21 is out of range";
  c.call(p, "renice", {c.lng(0), c.lng(1)});
  EXPECT_EQ(c.lresult(), 0);
  symbol* pid = c.lng(0);
  symbol* session = c.str("", 16);
  symbol* values = c.longs(3);
  // pstat fills session and values for the given pid and answers the pid of the next process, so a
  // caller can start with 0 and go on until the answer is 0. An unknown pid answers -1, which
  // tells a vanished process from the end of the list.
  c.call(p, "pstat", {pid, session, values});
  EXPECT_EQ(pid->value.l, 0);
  EXPECT_EQ(c.lresult(), p->pid) << "after the initial process comes the first";
  pid->value.l = p->pid;
  c.call(p, "pstat", {pid, session, values});
  EXPECT_EQ(c.lresult(), 0) << "the last process";
  const int32_t* v = static_cast<const int32_t*>(values->value.p);
  EXPECT_EQ(v[0], P_RUN);
  EXPECT_EQ(v[1], p->pgrp);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(std::string(session->value.s), "oprcidle");
  pid->value.l = 424242;
  c.call(p, "pstat", {pid, session, values});
  EXPECT_EQ(c.lresult(), -1);
}

TEST_F(ProcBuiltinTest, VariablesOfAnotherProcessAreCopiedBothWays) {
  process_record* a = start();
  process_record* b = start();
  ASSERT_TRUE(a && b);
  c.call(a, "put.var", {c.lng(b->pid), c.str("total   "), c.lng(77)});
  ASSERT_EQ(c.lresult(), 1);
  symbol* got = c.lng(0);
  c.call(a, "get.var", {c.lng(b->pid), c.str("total"), got});
  EXPECT_EQ(c.lresult(), 1);
  EXPECT_EQ(got->value.l, 77);
  c.call(a, "get.var", {c.lng(a->pid), c.str("total"), got});
  EXPECT_EQ(got->value.l, 0) << "each process has its own";
  c.call(a, "get.var", {c.lng(b->pid), c.str("nosuch"), got});
  EXPECT_EQ(c.lresult(), 0);
  c.call(a, "get.var", {c.lng(4242), c.str("total"), got});
  EXPECT_EQ(c.lresult(), 0);
}

TEST_F(ProcBuiltinTest, SuspendSleepsUntilItsAlarmAndZeroOnlyYields) {
  process_record* p = start();
  ASSERT_TRUE(p);
  EXPECT_TRUE(c.call(p, "suspend", {c.lng(0)}));
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_EQ(p->regs.ticks, 0) << "the budget is given up";
  // The first call starts an alarm, marks bit 0x10 as caught and sleeps. The repeat after waking
  // clears both the caught and the pending bit, so a later suspend starts afresh.
  EXPECT_FALSE(c.call(p, "suspend", {c.lng(20)}));
  EXPECT_EQ(p->state, P_SLEEP);
  EXPECT_TRUE(p->caught_signals & 0x10);
  // mr_ds_wait_message lets due timers fire while it waits. The limit of 2000 ms makes a lost
  // alarm fail the test and not hang it.
  int64_t t0 = timer_clock();
  while (p->state == P_SLEEP && timer_clock() - t0 < 2000) mr_ds_wait_message(50);
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_GE(timer_clock() - t0, 15);
  EXPECT_TRUE(c.call(p, "suspend", {c.lng(20)})) << "the repeat finds the alarm";
  EXPECT_FALSE(p->caught_signals & 0x10);
  EXPECT_FALSE(p->pending_signals & 0x10);
}

TEST_F(ProcBuiltinTest, SignalActionsSetAndClearTheCaughtBit) {
  process_record* p = start();
  ASSERT_TRUE(p);
  // The cases build on each other: action 2 sets the bit 1 << type, and 1 or 0 takes it away, so
  // both clearing cases follow one that set it. Action 7 is tried on a clear bit and leaves it
  // clear.
  struct Case {
    int32_t type, action;
    bool caught;
  } cases[] = {{5, 2, true}, {5, 1, false}, {5, 2, true}, {5, 0, false}, {5, 7, false}, {4, 2, true}};
  for (const Case& k : cases) {
    c.call(p, "signal", {c.lng(k.type), c.lng(k.action)});
    EXPECT_EQ(bool(p->caught_signals & (1u << k.type)), k.caught) << k.type << "/" << k.action;
  }
  uint32_t before = p->caught_signals;
  c.call(p, "signal", {c.lng(10), c.lng(2)});
  EXPECT_EQ(p->caught_signals, before) << "unknown types change nothing";
}

TEST_F(ProcBuiltinTest, ActivatePassesArgumentsAndKillEndsTheChild) {
  process_record* parent = start();
  ASSERT_TRUE(parent);
  // The child's arguments begin with the program name, so argc is 3 here, and the number 12
  // arrives as text. 0 to 2 are the valid indexes; 3 and -1 are one step outside on either side.
  c.call(parent, "activate", {c.str("oprcidle"), c.str("alpha"), c.lng(12)});
  int32_t pid = c.lresult();
  process_record* child = find_process(pid);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ppid, parent->pid);
  EXPECT_EQ(child->state, P_RUN);
  c.call(child, "argc", {});
  EXPECT_EQ(c.lresult(), 3);
  struct Case {
    int32_t n;
    const char* text;
  } cases[] = {{0, "oprcidle"}, {1, "alpha"}, {2, "12"}, {3, ""}, {-1, ""}};
  for (const Case& k : cases) {
    c.call(child, "argv$", {c.lng(k.n)});
    EXPECT_EQ(c.sresult(), k.text) << k.n;
  }
  c.call(parent, "act.and.sleep", {c.str("oprcidle")});
  process_record* sleeper = find_process(c.lresult());
  ASSERT_NE(sleeper, nullptr);
  EXPECT_EQ(sleeper->state, P_SLEEP);
  c.call(parent, "reactivate", {c.lng(sleeper->pid)});
  EXPECT_EQ(sleeper->state, P_RUN);
  c.call(parent, "activate", {c.str("onosuchobject")});
  EXPECT_EQ(c.lresult(), 0);
  // kill marks the child as ended, and its record stays readable until teardown_finish_pass; that
  // is why child->state may be looked at here.
  c.call(parent, "kill", {c.lng(pid)});
  EXPECT_EQ(child->state, P_TERM);
  teardown_finish_pass();
  EXPECT_EQ(find_process(pid), nullptr);
}

TEST_F(ProcBuiltinTest, StartAndExitEventsReachTheirSubscribers) {
  process_record* parent = start();
  process_record* watcher = start();
  ASSERT_TRUE(parent && watcher);
  hmq_add_mask(watcher, "hmq.startup");
  hmq_add_mask(watcher, "hmq.exit");
  hmq_add_mask(parent, "hmq.exit.child");
  process_record* child = start(parent);
  ASSERT_TRUE(child);
  hmq_send_startup(child, parent);  // what creation sends
  symbol* from = c.lng(0);
  ASSERT_TRUE(c.call(watcher, "hmq.receive$", {from, c.lng(1)}));
  EXPECT_EQ(c.sresult(), "startup");
  EXPECT_EQ(from->value.l, child->pid);
  child->exit_text = static_cast<char*>(mal_alloc(5, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, child->pool, nullptr));
  strcpy(child->exit_text, "done");
  terminate_process(child, 1);
  from->value.l = 0;  // the number wanted: any
  ASSERT_TRUE(c.call(watcher, "hmq.receive$", {from, c.lng(1)}));
  EXPECT_EQ(c.sresult(), "exit done");
  // The same end is announced under two masks, hmq.exit and hmq.exit.child. The text is the mask's
  // name without its hmq. prefix, followed by the exit text if there is one.
  ASSERT_TRUE(c.call(parent, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "exit.child done");
}

TEST_F(ProcBuiltinTest, ProcessGroupsAreSetReadAndKilledTogether) {
  process_record* a = start();
  process_record* b = start();
  process_record* other = start();
  ASSERT_TRUE(a && b && other);
  // The first argument 0 stands for the calling process, the second is the new group. Group 0 is
  // refused, so the process stays in the group it got from the initial process.
  c.call(a, "set.pgrp", {c.lng(0), c.lng(0)});
  EXPECT_EQ(a->pgrp, initial_process->pgrp) << "group 0 is refused";
  c.call(a, "set.pgrp", {c.lng(0), c.lng(a->pid)});
  EXPECT_EQ(c.lresult(), a->pid);
  c.call(a, "set.pgrp", {c.lng(b->pid), c.lng(a->pid)});
  c.call(other, "get.pgrp", {c.lng(b->pid)});
  EXPECT_EQ(c.lresult(), a->pid);
  c.call(other, "get.pgrp", {c.lng(0)});
  EXPECT_EQ(c.lresult(), 0);
  c.call(other, "get.pgrp", {c.lng(4242)});
  EXPECT_EQ(c.lresult(), -1);
  c.call(other, "kill.pgrp", {c.lng(a->pid)});
  EXPECT_EQ(a->state, P_TERM);
  EXPECT_EQ(b->state, P_TERM);
  EXPECT_EQ(other->state, P_RUN);
}

TEST_F(ProcBuiltinTest, MaskFileBootEntriesAndAMissingFile) {
  process_record* a = start();
  ASSERT_TRUE(a);
  c.call(a, "hmq.send", {c.str("x"), c.lng(0), c.str("nobody"), c.lng(0)});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_TRUE(has(messages, "Can't open hmq_mask")) << joined(messages);
  // Forgets what the first send left loaded, so that hmq_boot works from the file named below.
  hmq_free_masks();
  std::string file = root + "/lib/hmq_mask_boot";
  std::ofstream(file) << "boot.job:oprcidle:n:boot\nlater.job:oprcidle:y\n";
  setenv("HMQ_MASK_FILE", file.c_str(), 1);
  // A started process shows up as one more entry in the run queue. later.job has no boot field and
  // is left to wait for its message.
  uint32_t before = sched_st.run_queue.count;
  hmq_boot();
  EXPECT_EQ(sched_st.run_queue.count, before + 1) << "only the boot entry starts";
}

// ---- timers, objects, variables, handles, zoom and groups ----


const char* k_vars =
    ".object names\n"
    ".var total long extern\n"
    ".var background long extern\n"
    ".var nums long array 2 3 extern\n"
    ".var names string 8 array 3 fixed extern\n"
    ".var cuno long extern\n"
    ".var cono long extern\n"
    ".var ccus long extern\n"
    ".var part1 string 4 extern\n"
    ".var part2 string 4 extern\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

// A handle made by get.symbol puts total on the stack for a MOVE; push.by.name
// does the same by name.
const char* k_symbols =
    ".object names\n"
    ".var total long extern\n"
    ".var h long extern\n"
    ".var r long extern\n"
    ".var done long extern\n"
    ".function main\n"
    ".externs total h r done\n"
    "PUSH h\nPUSHS \"total\"\nJSR get.symbol 1\nMOVE\n"
    "PUSH h\nJSR link.on.stack 1\nPUSHINT 41\nMOVE\n"
    "PUSH r\nPUSHS \"total  \"\nJSR push.by.name 1\nMOVE\n"
    "PUSH done\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

// 12345 is no handle that get.symbol gave out, so link.on.stack finds no symbol to push. The
// process has to end there; if it went on, MOVE would have no target.
const char* k_link_bad =
    ".object names\n"
    ".function main\n"
    "PUSHLONG 12345\nJSR link.on.stack 1\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

const char* k_push_bad =
    ".object names\n"
    ".function main\n"
    "PUSHS \"nosuch\"\nJSR push.by.name 1\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

// main sets retry point 5 and calls g, which jumps back to it; the third
// time round main stops. g can be called again only when the jump ended
// its activation.
const char* k_retry =
    ".object names\n"
    ".var count long extern\n"
    ".var done long extern\n"
    ".var jumped long extern\n"
    ".function main\n"
    ".externs count done jumped\n"
    "top: PUSHINT 5\nJSR retry.point 1\nPUSHINT 1\nbr.cbne @fresh\n"
    "X_INCR jumped\n"
    "fresh: "
    "X_INCR count\n"
    "PUSH count\nPUSHINT 3\nbr.cbge @fin\n"
    "call.p g\n"
    "br.bra @top\n"
    "fin: PUSH done\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n"
    ".function g\n"
    "PUSHINT 5\nJSR_P jump.retry.point 1\n"
    "RET\n"
    ".end\n";

// The point is set inside a statement that moves its result into rp and a
// string built before it into text. The statements after it reuse that
// statement's stack cells and string space (other, note); after the jump
// the result goes into rp again and text gets the same string.
const char* k_retry_move =
    ".object names\n"
    ".var rp long extern\n"
    ".var other long extern\n"
    ".var count long extern\n"
    ".var seen long extern\n"
    ".var text string 20 extern\n"
    ".var note string 20 extern\n"
    ".function main\n"
    ".externs rp other count seen text note\n"
    "PUSH text\nPUSHS \"ab\"\nPUSHS \"cd\"\nCAT\n"
    "PUSH rp\nPUSHINT 5\nJSR retry.point 1\nMOVE\nMOVE\n"
    "X_INCR count\n"
    "PUSH count\nPUSHINT 2\nbr.cbge @fin\n"
    "PUSH note\nPUSHS \"zz\"\nPUSHS \"yy\"\nCAT\nMOVE\n"
    "PUSH other\nPUSHINT 7\nMOVE\n"
    "PUSH text\nPUSHS \"-\"\nMOVE\n"
    "PUSHINT 5\nJSR_P jump.retry.point 1\n"
    "fin: XY_MOVE seen rp\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

// ---- captures of the display link, the dictionary and the fatal path ----

struct captured {
  // The three numbers of a posted event: its kind, the pid and the timer's id.
  std::vector<std::array<int32_t, 3>> events;
  std::vector<std::pair<int32_t, int32_t>> groups_got;  // pid, group
  std::vector<int32_t> groups_released;
  std::set<int32_t> holding;  // pids that hold a use of their group
  std::vector<std::array<int32_t, 3>> windows;
  std::vector<int> form_modes;
  std::vector<std::pair<int, int32_t>> blocking;  // join, group at the call
  std::vector<std::string> fatal_messages;
  std::map<int32_t, std::string> tables;  // main table by pid
};
// Global because the hooks are plain functions without a context argument. SetUp replaces it
// before each test, so nothing recorded carries over.
captured cap;
// Stands for a display group by its address alone; the fakes hand it out and don't look inside.
int fake_group;

int32_t cap_post(const int32_t* w) {
  cap.events.push_back({w[0], w[1], w[2]});
  return w[1];
}
ds_process_group* cap_get_group(int32_t pid, int32_t group) {
  cap.groups_got.emplace_back(pid, group);
  // A group exists here when a process asks for the one it leads itself, that is, when the group
  // number equals its pid. For another number the answer is null, and the callers below then note
  // no hold.
  return pid == group ? reinterpret_cast<ds_process_group*>(&fake_group) : nullptr;
}
void cap_release_group(int32_t group) { cap.groups_released.push_back(group); }
// The display link's part of a creation and of a group change, as the link
// does it: a use of the group is taken, the old one's goes.
void cap_begun(process_record* p, process_record*) {
  if (cap_get_group(p->pid, p->pgrp)) cap.holding.insert(p->pid);
}
void cap_change_group(process_record* p, int32_t group) {
  // Has to run before the process gets its new group: p->pgrp is still the old one and names what
  // is released. Without a hold there is nothing to give back, so the result of erase decides.
  if (cap.holding.erase(p->pid)) cap_release_group(p->pgrp);
  if (cap_get_group(p->pid, group)) cap.holding.insert(p->pid);
}
void cap_window(int32_t pid, int32_t window, int32_t group) { cap.windows.push_back({pid, window, group}); }
// The forms decide whether the process has a current form to change.
void cap_fields(process_record* p, int mode) {
  EXPECT_EQ(p, proces_header);
  cap.form_modes.push_back(mode);
}
int32_t cap_blocking(process_record* p, int join) {
  // The group is read at the moment of the call, which shows whether the process left the list
  // under its old group and joined it under the new one.
  cap.blocking.emplace_back(join, p->pgrp);
  return p->pgrp;
}
// The display: fatal reports (level 4) are kept apart from the rest.
void cap_fatal_message(int32_t pid, int level, const char* text) {
  if (level == 4) cap.fatal_messages.push_back(std::to_string(level) + ":" + text);
  cap_message(pid, level, text);
}

// Table records: "table.column" is the process's variable named column.
symbol* fake_record(process_record* p, const char* name) {
  const char* dot = std::strrchr(name, '.');
  // find_symbol searches the current process's variables, so p is switched in for the lookup and
  // the former process is put back before returning.
  process_record* was = proces_header;
  switch_to_process(p);
  symbol* s = find_symbol(dot ? dot + 1 : name);
  switch_to_process(was);
  return s;
}
std::string fake_main_table(process_record* p, process_record*) {
  auto it = cap.tables.find(p->pid);
  return it == cap.tables.end() ? std::string() : it->second;
}
int fake_first_key(const std::string& table, std::vector<std::string>* columns) {
  if (table == "tccom010") *columns = {"cuno", "cono"};
  else if (table == "tdsls040") *columns = {"orno"};
  else return -1;
  return 0;
}
void fake_match(const std::string&, const std::string& field, const std::string&,
                std::vector<std::pair<std::string, std::string>>* pairs) {
  // A pair is a column on the caller's side and its match on the other: ccus of one table is cuno
  // of the other, while ckey has the same name in both.
  if (field == "ccus") pairs->emplace_back("ccus", "cuno");
  if (field == "ckey") pairs->emplace_back("ckey", "ckey");
}
void fake_parts(const std::string&, const std::string& column, std::vector<std::string>* parts) {
  // ckey is a compound column without a variable of its own; it stands for part1 and part2. For
  // another column the list is the column itself.
  if (column == "ckey")
    *parts = {"part1", "part2"};
  else
    parts->assign(1, column);
}


// Programs with variables, symbol handles and retry points are assembled once for the suite, and
// the display link, form and dictionary hooks are replaced by fakes that write into cap or read
// from it. Tests either call a built-in directly as some process through c.call, or spawn a
// program and let run drive the interpreter when the stack matters.
class ProcMoreTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("oprcvars", k_vars);
    make("oprcsyms", k_symbols);
    make("oprclnkb", k_link_bad);
    make("oprcpshb", k_push_bad);
    make("oprcrtry", k_retry);
    make("oprcrtmv", k_retry_move);
    make("oprclib1", k_idle);
    make("oprclib2", k_idle);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    // Emptied after the base SetUp, so that calls made while that ran aren't counted, and before
    // the new hooks can write to it.
    cap = captured{};
    wire_with_dictionary(true);
    timer_init();
  }
  // The display link's and the dictionary's fakes (the dictionary only
  // when asked), the real process fatal error, the counting scheduler.
  static void wire_with_dictionary(bool dictionary) {
    // The hook tables are static because h holds their addresses, which are used long after this
    // function has returned.
    static const mr_ds_hooks ds = {.send_message = cap_fatal_message,
                                   .group_blocking = cap_blocking,
                                   .post_process_event = cap_post,
                                   .get_process_group = cap_get_group,
                                   .destroy_process_group = cap_release_group,
                                   .mwindow_set_group = cap_window,
                                   .process_begun = cap_begun,
                                   .change_group = cap_change_group};
    static const mr_frm_hooks frm = {.set_field_attributes = cap_fields};
    static const mr_dict_hooks dict = {.table_record = fake_record,
                                       .main_table = fake_main_table,
                                       .first_key_columns = fake_first_key,
                                       .match_columns = fake_match,
                                       .column_parts = fake_parts};
    static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup};
    mr_hooks h{};
    h.ds = &ds;
    h.frm = &frm;
    if (dictionary) h.dict = &dict;
    h.sys = &sys;
    vmwire::wire(h, nullptr, counting_schedule);
  }
  static process_record* spawn(const char* name) {
    process_record* p = create_process(name, 1);
    EXPECT_NE(p, nullptr) << name << joined(fatals) << joined(messages);
    return p;
  }
  static symbol* var_of(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  // Runs the interpreter for the given number of scheduling passes.
  static void run(int passes) {
    // The passes bound the run: the programs end in an endless idle loop, so it is
    // counting_schedule that has to stop the interpreter. Its first call here picks the process to
    // start with; if it says stop, there is nothing to run.
    counting_passes = passes;
    cpu.ticks = 0;
    if (counting_schedule()) return;
    cpu_run();
  }
  // A long array of rows x cols, first dimension the rows.
  symbol* table_array(int32_t rows, int32_t cols) {
    symbol* s = c.longs(rows * cols);
    c.data.emplace_back(32, '\0');
    int32_t* pr = reinterpret_cast<int32_t*>(c.data.back().data());
    // A dimension has a pair of step and size. With 2 rows of 3 the pairs are (3, 2) and (1, 3),
    // so row 2, column 3 is element (2-1)*3 + (3-1)*1 = 5. pairs points behind them, as they are
    // read downwards from there.
    pr[0] = cols;
    pr[1] = rows;
    pr[2] = 1;
    pr[3] = cols;
    s->dims.pairs = pr + 4;
    s->ndims = 2;
    return s;
  }
  void wait_ms(int64_t ms) {
    int64_t t0 = timer_clock();
    while (timer_clock() - t0 < ms) mr_ds_wait_message(5);
  }
  size_t events_of(uint32_t id) const {
    size_t n = 0;
    for (const auto& e : cap.events) n += e[2] == int32_t(id);
    return n;
  }
};

TEST_F(ProcMoreTest, EveryNameReachesItsFunctionInTheTable) {
  for (const char* name : {"set.timer", "set.alarm", "kill.timer", "oipstat", "obj_in_core", "ptrace",
                           "get.indexed.var", "put.indexed.var", "get.ref.var", "put.ref.var", "handle.report.pool",
                           "get.symbol", "link.on.stack", "push.by.name", "zoom.to$", "grab.mwindow", "set.pgrp"}) {
    // Three things must agree: the name is in the table, its entry is marked available, and the
    // lookup that the hooks give to the interpreter answers the entry's function.
    const builtin_entry* e = builtin_find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(builtin_is_available(e)) << name;
    EXPECT_EQ(builtin_lookup(name), e->fn) << name;
  }
}

// ---- timers ---------------------------------------------------------------

TEST_F(ProcMoreTest, TimersPostTimerEventsUntilKilledAndAlarmsOnce) {
  process_record* p = start();
  process_record* other = start();
  ASSERT_TRUE(p && other);
  // The timer of 10 ms is to fire again and again, the alarm of 5 ms once. Waiting for three timer
  // events leaves the alarm time enough to show a second firing.
  c.call(p, "set.timer", {c.lng(10)});
  uint32_t timer = uint32_t(c.lresult());
  c.call(p, "set.alarm", {c.lng(5)});
  uint32_t alarm = uint32_t(c.lresult());
  ASSERT_GT(timer, 0u);
  ASSERT_GT(alarm, 0u);
  int64_t t0 = timer_clock();
  while (events_of(timer) < 3 && timer_clock() - t0 < 2000) mr_ds_wait_message(5);
  EXPECT_GE(events_of(timer), 3u);
  EXPECT_EQ(events_of(alarm), 1u) << "an alarm fires once";
  EXPECT_EQ(timer_find(alarm), nullptr);
  for (const auto& e : cap.events) {
    EXPECT_EQ(e[0], DsNtimerEvent);
    EXPECT_EQ(e[1], p->pid);
  }
  c.call(other, "kill.timer", {c.lng(int32_t(timer))});
  EXPECT_NE(timer_find(timer), nullptr) << "another process's timer is not killed";
  c.call(p, "kill.timer", {c.lng(int32_t(timer))});
  EXPECT_EQ(timer_find(timer), nullptr);
  size_t before = events_of(timer);
  wait_ms(30);
  EXPECT_EQ(events_of(timer), before);
  c.call(p, "set.timer", {c.lng(-5)});
  EXPECT_EQ(c.lresult(), 0) << "a negative interval makes no timer";
}

TEST_F(ProcMoreTest, KillTimerLeavesTheSuspendWakeUpAlone) {
  process_record* p = start();
  ASSERT_TRUE(p);
  EXPECT_FALSE(c.call(p, "suspend", {c.lng(20)}));
  // The wake-up is the newest timer: ids count up.
  c.call(p, "set.alarm", {c.lng(100000)});
  // Ids count up by one and suspend made its timer just before, so alarm - 1 is the wake-up's id.
  // kill.timer must refuse it although the timer belongs to p, or the process would sleep on.
  int32_t alarm = c.lresult();
  c.call(p, "kill.timer", {c.lng(alarm - 1)});
  int64_t t0 = timer_clock();
  while (p->state == P_SLEEP && timer_clock() - t0 < 2000) mr_ds_wait_message(5);
  EXPECT_EQ(p->state, P_RUN) << "the suspend alarm still woke the process";
}

TEST_F(ProcMoreTest, TimersEndWithTheirProcess) {
  process_record* p = start();
  ASSERT_TRUE(p);
  c.call(p, "set.timer", {c.lng(5)});
  uint32_t timer = uint32_t(c.lresult());
  c.call(p, "set.alarm", {c.lng(5)});
  uint32_t alarm = uint32_t(c.lresult());
  // The timers go with terminate_process already, before the record is removed. The wait below is
  // four intervals long and would catch an event for a process that no longer exists.
  terminate_process(p, 1);
  EXPECT_EQ(timer_find(timer), nullptr);
  EXPECT_EQ(timer_find(alarm), nullptr);
  teardown_finish_pass();
  wait_ms(20);
  EXPECT_TRUE(cap.events.empty());
}

// ---- objects and the debugger record --------------------------------------

TEST_F(ProcMoreTest, OipstatWalksTheObjectLinksOfAProcess) {
  process_record* p = start();
  process_record* asker = start();
  ASSERT_TRUE(p && asker);
  // object_get loads for the current process, so it runs as p; the walk then shows p's program
  // first and the two objects in the order they were loaded.
  as(p, [] {
    ASSERT_NE(object_get("oprclib1", true), nullptr);
    ASSERT_NE(object_get("oprclib2", true), nullptr);
  });
  std::vector<std::string> names;
  symbol* name = c.str("", 32);
  // -1 asks for the first object; the answer is the number to ask with next, and 0 means that the
  // name just given was the last. So the name is stored before n is tested. The guard ends the
  // walk if the links form a ring.
  int32_t n = -1;
  for (int guard = 0; guard < 10; guard++) {
    c.call(asker, "oipstat", {c.lng(p->pid), c.lng(n), name});
    names.emplace_back(name->value.s);
    n = c.lresult();
    if (n == 0) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"oprcidle", "oprclib1", "oprclib2"}));
  strcpy(name->value.s, "kept");
  c.call(asker, "oipstat", {c.lng(p->pid), c.lng(999), name});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_STREQ(name->value.s, "kept") << "an unknown number names nothing";
  c.call(asker, "oipstat", {c.lng(424242), c.lng(-1), name});
  EXPECT_EQ(c.lresult(), 0);
}

TEST_F(ProcMoreTest, ObjInCoreListsTheCachedObjects) {
  process_record* p = start();
  ASSERT_TRUE(p);
  symbol* text = c.str("", 2000);
  c.call(p, "obj_in_core", {text});
  EXPECT_EQ(c.lresult(), 0);
  std::string listing(text->value.s);
  size_t at = listing.find("oprcidle");
  ASSERT_NE(at, std::string::npos) << listing;
  // "%6s %4s %4d %5d  %-20.20s;": resident, shared, uses, KB, name.
  ASSERT_GE(at, 24u);
  // The fields in front of the name take 6+1+4+1+4+1+5+2 = 24 characters, the name 20 and the
  // semicolon 1. The first 12 hold the two N flags with their blanks; the use count and size
  // behind them aren't compared.
  std::string line = listing.substr(at - 24, 24 + 20 + 1);
  EXPECT_EQ(line.substr(0, 12), "     N    N ") << line;
  EXPECT_EQ(line.back(), ';') << line;
  symbol* small = c.str("", 10);
  c.call(p, "obj_in_core", {small});
  EXPECT_EQ(std::string(small->value.s).size(), 10u) << "cut to the variable";
}

TEST_F(ProcMoreTest, PtraceWritesTheDebuggerTexts) {
  process_record* p = start();
  ASSERT_TRUE(p);
  std::string long_text(40, 'x');
  c.call(p, "ptrace", {c.lng(p->pid), c.str("one"), c.str("two")});
  EXPECT_EQ(c.lresult(), -1) << "no debugger record";
  c.call(p, "ptrace", {c.lng(424242), c.str("one"), c.str("two")});
  EXPECT_EQ(c.lresult(), -1);
  dbg_state rec{};
  // rec lives on the test's stack, so it must be detached again before the function ends; p is
  // still there when the fixture is torn down.
  p->debugger = &rec;
  c.call(p, "ptrace", {c.lng(p->pid), c.str(long_text), c.str("where am I")});
  EXPECT_EQ(c.lresult(), 1);
  EXPECT_EQ(std::string(rec.ptrace_text1), std::string(31, 'x'));
  EXPECT_STREQ(rec.ptrace_text2, "where am I");
  p->debugger = nullptr;
}

// ---- indexed and table-record variables --------------------------------------

TEST_F(ProcMoreTest, IndexedVariablesAnswerTheirStatusCodes) {
  process_record* a = start();
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  symbol* v = c.lng(0);
  // The answers tell the causes apart: 1 for a bad call or pid, 2 for the wrong number of indexes,
  // 3 for an unknown name, 4 for an index out of range. Indexes start at 1. A string array's
  // length is no index, so names takes one, and a scalar counts as an array of one element.
  struct Case {
    const char* what;
    std::vector<symbol*> args;
    int32_t status;
  } cases[] = {
      {"three arguments", {c.lng(b->pid), c.str("nums"), v}, 1},
      {"unknown pid", {c.lng(424242), c.str("nums"), v, c.lng(1)}, 1},
      {"unknown name", {c.lng(b->pid), c.str("nosuch"), v, c.lng(1)}, 3},
      {"too few indexes", {c.lng(b->pid), c.str("nums"), v, c.lng(1)}, 2},
      {"too many indexes", {c.lng(b->pid), c.str("nums"), v, c.lng(1), c.lng(1), c.lng(1)}, 2},
      {"first index beyond", {c.lng(b->pid), c.str("nums"), v, c.lng(3), c.lng(1)}, 4},
      {"second index beyond", {c.lng(b->pid), c.str("nums"), v, c.lng(2), c.lng(4)}, 4},
      {"index 0", {c.lng(b->pid), c.str("nums"), v, c.lng(0), c.lng(1)}, 4},
      {"string array, length is no index", {c.lng(b->pid), c.str("names"), v, c.lng(1), c.lng(1)}, 2},
      {"string array beyond", {c.lng(b->pid), c.str("names"), v, c.lng(4)}, 4},
      {"scalar index 2", {c.lng(b->pid), c.str("total"), v, c.lng(2)}, 2},
      {"scalar two indexes", {c.lng(b->pid), c.str("total"), v, c.lng(1), c.lng(1)}, 2},
  };
  for (const Case& k : cases)
    for (const char* fn : {"get.indexed.var", "put.indexed.var"}) {
      c.call(a, fn, k.args);
      EXPECT_EQ(c.lresult(), k.status) << fn << ": " << k.what;
    }
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
}

TEST_F(ProcMoreTest, IndexedVariablesCopyOneElementBothWays) {
  process_record* a = start();
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  c.call(a, "put.indexed.var", {c.lng(b->pid), c.str("nums  "), c.lng(77), c.lng(2), c.lng(3)});
  ASSERT_EQ(c.lresult(), 0);
  symbol* nums = var_of(b, "nums");
  EXPECT_EQ(nums->value.lp[5], 77) << "row 2, column 3 of 2 x 3";
  EXPECT_EQ(nums->value.lp[4], 0);
  symbol* got = c.lng(0);
  c.call(a, "get.indexed.var", {c.lng(b->pid), c.str("nums"), got, c.lng(2), c.lng(3)});
  EXPECT_EQ(got->value.l, 77);

  c.call(a, "put.indexed.var", {c.lng(b->pid), c.str("names"), c.str("bob"), c.lng(2)});
  ASSERT_EQ(c.lresult(), 0);
  symbol* names = var_of(b, "names");
  // A string takes 8 bytes, so the second starts at byte 8; the shorter value is filled up with
  // blanks.
  EXPECT_EQ(std::string(names->value.s + 8, 8), "bob     ") << "the second string, padded";
  symbol* text = c.str("", 16);
  c.call(a, "get.indexed.var", {c.lng(b->pid), c.str("names"), text, c.lng(2)});
  EXPECT_EQ(std::string(text->value.s).substr(0, 3), "bob");

  c.call(a, "put.indexed.var", {c.lng(b->pid), c.str("total"), c.lng(5), c.lng(1)});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(var_of(b, "total")->value.l, 5);
}

TEST_F(ProcMoreTest, RefVariablesOfTheSameTableCopyTheFirstKey) {
  process_record* a = spawn("oprcvars");
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  // With the same main table on both sides the built-in copies the columns of the first key, here
  // cuno and cono, under their own names. ccus is set to 11 to show that other columns stay
  // behind.
  cap.tables[a->pid] = cap.tables[b->pid] = "tccom010";
  var_of(b, "cuno")->value.l = 7;
  var_of(b, "cono")->value.l = 3;
  var_of(b, "ccus")->value.l = 11;
  c.call(a, "get.ref.var", {c.lng(b->pid)});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(var_of(a, "cuno")->value.l, 7);
  EXPECT_EQ(var_of(a, "cono")->value.l, 3);
  EXPECT_EQ(var_of(a, "ccus")->value.l, 0) << "only the key";
  var_of(a, "cuno")->value.l = 9;
  c.call(a, "put.ref.var", {c.lng(b->pid)});
  EXPECT_EQ(var_of(b, "cuno")->value.l, 9);

  c.call(a, "get.ref.var", {c.lng(424242)});
  EXPECT_EQ(c.lresult(), -1);
  cap.tables[a->pid] = "ttnokey";
  c.call(a, "get.ref.var", {c.lng(b->pid)});
  EXPECT_EQ(c.lresult(), -2) << "no first key";
  cap.tables.erase(a->pid);
  c.call(a, "get.ref.var", {c.lng(b->pid)});
  EXPECT_EQ(c.lresult(), -2) << "no main table";
}

TEST_F(ProcMoreTest, RefVariablesOfOtherTablesMatchTheFieldAndItsParts) {
  process_record* a = spawn("oprcvars");
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  // Different tables: the copy now goes by matched columns. ccus in a's table corresponds to cuno
  // in b's, so the 42 changes its name on the way.
  cap.tables[a->pid] = "tdsls040";
  cap.tables[b->pid] = "tccom010";
  var_of(b, "cuno")->value.l = 42;
  c.call(a, "get.ref.var", {c.lng(b->pid), c.str("ccus   ")});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(var_of(a, "ccus")->value.l, 42);
  // Without a field name the caller's zoomed field is the field.
  var_of(a, "ccus")->value.l = 5;
  std::strcpy(a->zoomed_field, "ccus");
  c.call(a, "put.ref.var", {c.lng(b->pid)});
  EXPECT_EQ(var_of(b, "cuno")->value.l, 5);
  // A compound column goes part by part.
  std::memcpy(var_of(b, "part1")->value.s, "ab", 3);
  std::memcpy(var_of(b, "part2")->value.s, "cd", 3);
  c.call(a, "get.ref.var", {c.lng(b->pid), c.str("ckey")});
  EXPECT_STREQ(var_of(a, "part1")->value.s, "ab");
  EXPECT_STREQ(var_of(a, "part2")->value.s, "cd");
}

TEST_F(ProcMoreTest, GetVarFindsATableRecordAfterTheSymbolHash) {
  process_record* a = start();
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  var_of(b, "cuno")->value.l = 31;
  symbol* got = c.lng(0);
  c.call(a, "get.var", {c.lng(b->pid), c.str("tccom010.cuno"), got});
  EXPECT_EQ(c.lresult(), 1);
  EXPECT_EQ(got->value.l, 31);
  c.call(a, "get.indexed.var", {c.lng(b->pid), c.str("tccom010.cuno"), got, c.lng(1)});
  EXPECT_EQ(c.lresult(), 0);
  wire_with_dictionary(false);
  c.call(a, "get.var", {c.lng(b->pid), c.str("tccom010.cuno"), got});
  EXPECT_EQ(c.lresult(), 0) << "no dictionary, no table records";
}

// ---- report pools ---------------------------------------------------------

TEST_F(ProcMoreTest, ReportPoolArgumentErrors) {
  process_record* a = spawn("oprcvars");
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  symbol* cuno = var_of(a, "cuno");
  // -1 is for the mode or the number of arguments, -2 for the array and -3 for the pid. A proper
  // array has three columns and one row for each variable behind it, so 2 rows with cuno alone are
  // refused.
  struct Case {
    const char* what;
    std::vector<symbol*> args;
    int32_t rc;
  } cases[] = {
      {"unknown mode", {c.lng(9), table_array(1, 3)}, -1},
      {"mode 1, two arguments", {c.lng(1), c.lng(b->pid)}, -1},
      {"one dimension", {c.lng(1), c.lng(b->pid), c.longs(3), cuno}, -2},
      {"two columns", {c.lng(1), c.lng(b->pid), table_array(1, 2), cuno}, -2},
      {"rows differ from variables", {c.lng(1), c.lng(b->pid), table_array(2, 3), cuno}, -2},
      {"unknown pid", {c.lng(1), c.lng(424242), table_array(1, 3), cuno}, -3},
      {"mode 2 without an array", {c.lng(2), c.lng(0)}, -2},
  };
  for (const Case& k : cases) {
    c.call(a, "handle.report.pool", k.args);
    EXPECT_EQ(c.lresult(), k.rc) << k.what;
  }
}

TEST_F(ProcMoreTest, ReportPoolCopiesWatchesAndSwaps) {
  process_record* a = spawn("oprcvars");
  process_record* b = spawn("oprcvars");
  ASSERT_TRUE(a && b);
  symbol* mine = var_of(a, "cuno");
  symbol* theirs = var_of(b, "cuno");
  symbol* lonely = c.lng(0);
  lonely->name = "nothere";
  // One row per variable: the handle of the own symbol, that of the symbol of the same name in the
  // other process, and that of the change record. r[0] to r[2] are cuno's, r[3] to r[5] lonely's,
  // which has no counterpart in b.
  symbol* rows = table_array(2, 3);
  c.call(a, "handle.report.pool", {c.lng(1), c.lng(b->pid), rows, mine, lonely});
  ASSERT_EQ(c.lresult(), 0);
  const int32_t* r = rows->value.lp;
  EXPECT_NE(r[0], 0);
  EXPECT_NE(r[1], 0);
  EXPECT_EQ(r[3], 0) << "no counterpart: own is 0 too";
  EXPECT_EQ(r[4], 0);

  theirs->value.l = 12;
  // Mode 2 copies from the other process to the own variable, and mode 3 the other way.
  c.call(a, "handle.report.pool", {c.lng(2), rows});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(mine->value.l, 12);
  mine->value.l = 99;
  c.call(a, "handle.report.pool", {c.lng(3), rows});
  EXPECT_EQ(theirs->value.l, 99);

  // Mode 4 starts to watch the variables from their present value, 99. After the change to 5,
  // changed answers 1 and mode 5 puts the 99 back.
  c.call(a, "handle.report.pool", {c.lng(4), rows});
  EXPECT_NE(r[2], 0) << "the change record's handle";
  mine->value.l = 5;
  c.call(a, "changed", {mine});
  EXPECT_EQ(c.lresult(), 1);
  c.call(a, "handle.report.pool", {c.lng(5), rows});
  EXPECT_EQ(mine->value.l, 99) << "the previous value is back";

  // The other process ends: its symbols go with it and are not touched.
  terminate_process(b, 1);
  teardown_finish_pass();
  // rows still has b's handles. They are numbers and not pointers, so the built-in can find out
  // that nothing stands behind them, leave mine as it is and still answer 0.
  c.call(a, "handle.report.pool", {c.lng(2), rows});
  EXPECT_EQ(c.lresult(), 0);
  EXPECT_EQ(mine->value.l, 99);
}

// ---- symbol handles and the stack --------------------------------------------

TEST_F(ProcMoreTest, GetSymbolGivesOneHandlePerSymbol) {
  process_record* p = start();
  ASSERT_TRUE(p);
  c.call(p, "get.symbol", {c.str("total")});
  // The handle is made once per symbol: asking again, here with trailing blanks, gives the same
  // number. 0 means no such symbol.
  int32_t h = c.lresult();
  EXPECT_GT(h, 0x10000);
  c.call(p, "get.symbol", {c.str("total   ")});
  EXPECT_EQ(c.lresult(), h);
  c.call(p, "get.symbol", {c.str("nosuch")});
  EXPECT_EQ(c.lresult(), 0);
  c.call(p, "get.symbol", {c.str("")});
  EXPECT_EQ(c.lresult(), 0);
}

TEST_F(ProcMoreTest, ProgramAssignsThroughLinkedAndPushedSymbols) {
  process_record* p = spawn("oprcsyms");
  ASSERT_TRUE(p);
  // The program gets a handle for total into h, assigns 41 through it and reads total by name into
  // r; done is set last and proves that it got there.
  run(6);
  EXPECT_TRUE(cap.fatal_messages.empty()) << cap.fatal_messages[0];
  EXPECT_EQ(var_of(p, "done")->value.l, 1);
  EXPECT_EQ(var_of(p, "total")->value.l, 41);
  EXPECT_EQ(var_of(p, "r")->value.l, 41);
  EXPECT_NE(var_of(p, "h")->value.l, 0);
}

TEST_F(ProcMoreTest, NothingToLinkEndsTheProcessWithItsMessage) {
  struct Case {
    const char* object;
    const char* text;
  } cases[] = {{"oprclnkb", "Link on stack failed zero pointer pushed"},
               {"oprcpshb", "push LONG on stack failed zero pointer pushed"}};
  for (const Case& k : cases) {
    cap.fatal_messages.clear();
    process_record* p = spawn(k.object);
    ASSERT_TRUE(p);
    // Saved because the process is freed during run, and p must not be used after it.
    int32_t pid = p->pid;
    run(4);
    ASSERT_FALSE(cap.fatal_messages.empty()) << k.object;
    EXPECT_EQ(cap.fatal_messages[0], std::string("4:") + k.text);
    EXPECT_EQ(find_process(pid), nullptr) << k.object << " has ended";
  }
}

TEST_F(ProcMoreTest, RetryJumpEndsTheActivationsItPops) {
  process_record* p = spawn("oprcrtry");
  ASSERT_TRUE(p);
  run(12);
  EXPECT_TRUE(cap.fatal_messages.empty()) << cap.fatal_messages[0];
  // Rounds 1 and 2 call g, which jumps back; in round 3 count is 3 and the program leaves for fin,
  // hence two jumps in three rounds.
  EXPECT_EQ(var_of(p, "count")->value.l, 3);
  EXPECT_EQ(var_of(p, "done")->value.l, 1);
  // The point answered 0 when set and 1 after each of the two jumps.
  EXPECT_EQ(var_of(p, "jumped")->value.l, 2);
  const function_symbol* g = p->regs.functions + 1;
  ASSERT_STREQ(g->name, "g");
  EXPECT_EQ(g->activations, 0) << "no activation of g is left";
}

TEST_F(ProcMoreTest, RetryJumpGivesTheResultToTheStatementThatSetThePoint) {
  process_record* p = spawn("oprcrtmv");
  ASSERT_TRUE(p);
  run(12);
  EXPECT_TRUE(cap.fatal_messages.empty()) << cap.fatal_messages[0];
  EXPECT_EQ(var_of(p, "count")->value.l, 2);
  // rp gets 0 when the point is set and 1 after the jump, and the second round goes to fin with
  // the 1 still in it.
  EXPECT_EQ(var_of(p, "seen")->value.l, 1) << "the 1 after the jump went into rp";
  EXPECT_EQ(var_of(p, "rp")->value.l, 1);
  EXPECT_EQ(var_of(p, "other")->value.l, 7) << "the cells' later owner is left alone";
  // The jump must bring back the statement's half-finished stack with the string abcd on it: by
  // then text held a dash and the string space had been used for zzyy.
  EXPECT_STREQ(var_of(p, "text")->value.s, "abcd");
  EXPECT_STREQ(var_of(p, "note")->value.s, "zzyy");
}

// ---- zoom, groups and windows --------------------------------------------------

process_record* child_of(process_record* parent) {
  for (process_record* q = sched_first_process(); q; q = sched_next_process(q))
    if (q->ppid == parent->pid) return q;
  return nullptr;
}

TEST_F(ProcMoreTest, ZoomRunsTheChildAndReturnsItsExitText) {
  process_record* p = spawn("oprcvars");
  ASSERT_TRUE(p);
  // zoom.to$ changes these two fields of the caller on its way to creating the child. Values that
  // differ from the arguments show that they are put back.
  std::strcpy(p->zoomed_field, "orig");
  p->zoom_mode = 7;
  EXPECT_FALSE(c.call(p, "zoom.to$", {c.str("oprcidle"), c.lng(1), c.str("tccom010.cuno  "), c.str("ret"), c.lng(2)}));
  EXPECT_EQ(p->state, P_SLEEP);
  // RE_ENTRY marks that the call is to be repeated. On the repeat the built-in starts no second
  // child, returns the exit text of the one that ended, and clears the flag.
  EXPECT_TRUE(p->regs.flags & RE_ENTRY);
  EXPECT_EQ(cap.form_modes, std::vector<int>{2}) << "the form goes inactive";
  process_record* child = child_of(p);
  ASSERT_NE(child, nullptr);
  EXPECT_STREQ(child->zoomed_field, "tccom010.cuno") << "16 characters at most";
  EXPECT_STREQ(child->ret_zoomed_field, "ret");
  EXPECT_EQ(child->zoom_mode, 2);
  EXPECT_EQ(child->pgrp, p->pgrp);
  EXPECT_STREQ(p->zoomed_field, "orig") << "the caller's fields are restored";
  EXPECT_EQ(p->zoom_mode, 7);

  child->exit_text = static_cast<char*>(mal_alloc(10, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, child->pool, nullptr));
  std::strcpy(child->exit_text, "picked 42");
  terminate_process(child, 1);
  teardown_finish_pass();
  EXPECT_EQ(p->state, P_RUN) << "the child's end wakes the caller";
  ASSERT_TRUE(c.call(p, "zoom.to$", {c.str("oprcidle"), c.lng(1), c.str(""), c.str(""), c.lng(0)}));
  EXPECT_EQ(c.sresult(), "picked 42");
  EXPECT_FALSE(p->regs.flags & RE_ENTRY);
  EXPECT_EQ(child_of(p), nullptr) << "the repeat starts nothing";
}

TEST_F(ProcMoreTest, ZoomToAnUnknownObjectReturnsAtOnceAndKeepsTheForm) {
  process_record* p = spawn("oprcvars");
  ASSERT_TRUE(p);
  ASSERT_TRUE(c.call(p, "zoom.to$", {c.str("onosuchobj"), c.lng(0), c.str("f"), c.str("g"), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "");
  EXPECT_EQ(p->state, P_RUN);
  // 2 takes the form out of use before the child is created; as none could be created, 1 puts it
  // back within the same call.
  EXPECT_EQ(cap.form_modes, (std::vector<int>{2, 1}));
  EXPECT_EQ(child_of(p), nullptr);
}

TEST_F(ProcMoreTest, SetPgrpMovesTheDisplayGroupAndTheBlockingList) {
  process_record* a = spawn("oprcvars");
  process_record* other = start();
  ASSERT_TRUE(a && other);
  // Each creation took a use of its parent's group.
  EXPECT_EQ(cap.groups_got, (std::vector<std::pair<int32_t, int32_t>>{{a->pid, 0}, {other->pid, 0}}));
  cap.groups_got.clear();
  var_of(a, "background")->value.l = 1;
  // other moves a, so the change is made for a process that is not the caller. a becomes the
  // leader of its own group, which exists for the fake, and so takes a hold.
  c.call(other, "set.pgrp", {c.lng(a->pid), c.lng(a->pid)});
  EXPECT_EQ(c.lresult(), a->pid);
  EXPECT_EQ(cap.groups_got, (std::vector<std::pair<int32_t, int32_t>>{{a->pid, a->pid}}));
  EXPECT_TRUE(cap.holding.count(a->pid));
  EXPECT_EQ(var_of(a, "background")->value.l, 0) << "its own group: not in the background";
  EXPECT_TRUE(cap.blocking.empty()) << "not blocked";

  // Blocking a adds an entry of its own, which is cleared so that the list shows just what
  // set.pgrp does: leave with 0 under the old group, join with 1 under the new.
  make_blocking(a);
  cap.blocking.clear();
  c.call(other, "set.pgrp", {c.lng(a->pid), c.lng(777)});
  EXPECT_EQ(a->pgrp, 777);
  EXPECT_EQ(cap.groups_released, std::vector<int32_t>{a->pid});
  EXPECT_FALSE(cap.holding.count(a->pid)) << "group 777 does not exist";
  EXPECT_EQ(cap.blocking, (std::vector<std::pair<int, int32_t>>{{0, a->pid}, {1, 777}}));
  make_running(a);

  cap.groups_got.clear();
  c.call(other, "set.pgrp", {c.lng(a->pid), c.lng(0)});
  EXPECT_EQ(a->pgrp, 777) << "group 0 is refused";
  EXPECT_TRUE(cap.groups_got.empty());
}

TEST_F(ProcMoreTest, GrabMwindowAsksTheDisplayLink) {
  process_record* p = start();
  ASSERT_TRUE(p);
  c.call(p, "grab.mwindow", {c.lng(31), c.lng(p->pid)});
  // The hook gets the caller's pid in front of the two arguments, window 31 and the group.
  EXPECT_EQ(cap.windows, (std::vector<std::array<int32_t, 3>>{{p->pid, 31, p->pid}}));
}

}  // namespace
}  // namespace vmtest
