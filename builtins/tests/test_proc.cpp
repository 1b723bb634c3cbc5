// Process, bucket and message built-ins between real processes of
// assembled objects: blocking receives woken by senders, waits for
// children, message numbers and masks, and the mask file starting a
// program for a message.
#include <cstdlib>
#include <deque>
#include <fstream>

#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

void bi_proc_register();

namespace vmtest {
namespace {

const char* k_idle =
    ".object names\n"
    ".var total long extern\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

void ignore_stop(int) {}

// Arguments built here; the result is read from the first entry.
struct caller {
  std::deque<symbol> syms;
  std::deque<std::vector<char>> data;
  symbol_stack_entry stack[16]{};
  symbol* lng(int32_t v) {
    syms.emplace_back();
    syms.back().flags = SYMF_LONG;
    syms.back().value.l = v;
    return &syms.back();
  }
  symbol* str(const std::string& text, int32_t size = 64) {
    data.emplace_back(size_t(size) + 1, '\0');
    memcpy(data.back().data(), text.data(), std::min(text.size(), size_t(size)));
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_STRING;
    s->value.s = data.back().data();
    s->dims.data = s->value.s;
    s->size = size;
    s->ndims = 1;
    return s;
  }
  symbol* longs(int32_t n) {
    data.emplace_back(size_t(n) * 4 + 8, '\0');
    static thread_local int32_t pairs[2];
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_LONG | SYMF_ARRAY;
    s->value.p = data.back().data();
    data.emplace_back(16, '\0');
    int32_t* pr = reinterpret_cast<int32_t*>(data.back().data());
    pr[0] = 1;
    pr[1] = n;
    s->dims.pairs = pr + 2;
    s->ndims = 1;
    s->size = n;
    (void)pairs;
    return s;
  }
  // Calls name as process p; true when the call completed (no repeat asked).
  bool call(process_record* p, const char* name, std::initializer_list<symbol*> args) {
    switch_to_process(p);
    symbol_stack_entry* saved = cpu.sym_top;
    int n = 0;
    for (symbol* s : args) stack[n++] = symbol_stack_entry{s, nullptr, {}};
    cpu.sym_top = stack;
    cpu.builtin = builtin_find(name);
    EXPECT_NE(cpu.builtin, nullptr) << name;
    cpu.ticks = 1000;
    cpu.builtin->fn(n);
    cpu.sym_top = saved;
    bool again = cpu.flags & CPU_ENTRY;
    cpu.flags &= ~uint32_t(CPU_ENTRY);
    switch_to_process(initial_process);
    return !again;
  }
  symbol* result() { return stack[0].sym; }
  int32_t lresult() { return result()->value.l; }
  std::string sresult() {
    symbol* r = result();
    return std::string(r->value.s, strnlen(r->value.s, size_t(r->size)));
  }
};

class ProcBuiltinTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("oprcidle", k_idle);
    builtin_hash_init();
    bi_proc_register();
  }
  void SetUp() override {
    VmTest::SetUp();
    proc_services ps{};
    ps.message = cap_message;
    sched_fill_proc_services(&ps);
    proc_set_services(ps);
    sched_services ss{};
    ss.stop = ignore_stop;
    sched_set_services(ss);
    switch_to_process(initial_process);
    init_schedule();
    hmq_free_masks();
    unsetenv("HMQ_MASK_FILE");
  }
  void TearDown() override {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    hmq_free_masks();
    sched_set_services({});
    VmTest::TearDown();
  }
  static process_record* start(process_record* parent = nullptr) {
    process_record* p = nullptr;
    if (!parent)
      p = create_process("oprcidle", 1);
    else
      as(parent, [&] { p = create_process("oprcidle", 1); });
    EXPECT_NE(p, nullptr) << joined(fatals) << joined(messages);
    return p;
  }
  caller c;
};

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
  EXPECT_EQ(bucket_take(b, false, 0), nullptr) << "the question was not sent twice";
}

TEST_F(ProcBuiltinTest, ParentSleepingInWaitWakesWithTheChildsExitStatus) {
  process_record* parent = start();
  ASSERT_TRUE(parent);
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
  child->exit_text = static_cast<char*>(mal_alloc(8, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, child->pool, nullptr));
  strcpy(child->exit_text, "status1");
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
  ASSERT_TRUE(c.call(p, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "INV-7");
}

TEST_F(ProcBuiltinTest, ShutdownMessageReachesTheRemainingListeners) {
  process_record* worker = start();
  process_record* listener = start();
  ASSERT_TRUE(worker && listener);
  hmq_add_mask(listener, "hmq.shutdown");
  terminate_process(worker, 1);
  ASSERT_TRUE(c.call(listener, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "hmq.shutdown");
}

TEST_F(ProcBuiltinTest, ReniceAndPstat) {
  process_record* p = start();
  ASSERT_TRUE(p);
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
  EXPECT_FALSE(c.call(p, "suspend", {c.lng(20)}));
  EXPECT_EQ(p->state, P_SLEEP);
  EXPECT_TRUE(p->caught_signals & 0x10);
  int64_t t0 = timer_clock();
  while (p->state == P_SLEEP && timer_clock() - t0 < 2000) sched_get_services().wait_message(50);
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_GE(timer_clock() - t0, 15);
  EXPECT_TRUE(c.call(p, "suspend", {c.lng(20)})) << "the repeat finds the alarm";
  EXPECT_FALSE(p->caught_signals & 0x10);
  EXPECT_FALSE(p->pending_signals & 0x10);
}

TEST_F(ProcBuiltinTest, SignalActionsSetAndClearTheCaughtBit) {
  process_record* p = start();
  ASSERT_TRUE(p);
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
  ASSERT_TRUE(c.call(parent, "hmq.receive$", {c.lng(0), c.lng(1)}));
  EXPECT_EQ(c.sresult(), "exit.child done");
}

TEST_F(ProcBuiltinTest, ProcessGroupsAreSetReadAndKilledTogether) {
  process_record* a = start();
  process_record* b = start();
  process_record* other = start();
  ASSERT_TRUE(a && b && other);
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
  hmq_free_masks();
  std::string file = root + "/lib/hmq_mask_boot";
  std::ofstream(file) << "boot.job:oprcidle:n:boot\nlater.job:oprcidle:y\n";
  setenv("HMQ_MASK_FILE", file.c_str(), 1);
  uint32_t before = run_queue.count;
  hmq_boot();
  EXPECT_EQ(run_queue.count, before + 1) << "only the boot entry starts";
}

}  // namespace
}  // namespace vmtest
