// The Java bridge's queues without a VM: C++ threads stand in for Java
// threads, real 4GL processes of assembled objects call the built-ins, and
// the multiplexer delivers listener and room signals as in the run time.
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "builtins/bi_builtins.h"
#include "builtins/bi_java_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_resource.h"

namespace vmtest {
namespace {

// The first five words of each posted event. The tests read word 0 as the event code, 1 as the
// process id, 3 as the queue and 4 as the data length.
std::vector<std::array<int32_t, 5>> posted;
int32_t record_post(const int32_t* w) {
  posted.push_back({w[0], w[1], w[2], w[3], w[4]});
  return w[1];
}
std::vector<std::pair<int32_t, int32_t>> java_events;
int record_java_event(int32_t q, int32_t v) {
  java_events.emplace_back(q, v);
  return 0;
}

// Serves the multiplexer until nothing is ready.
void drain() {
  // The loop ends at the first call that reports nothing ready. The bound of 1000 rounds keeps a
  // signal that never clears from hanging the test.
  for (int i = 0; i < 1000 && ipc_wait_input(0) > 0; i++) {
  }
}

// Java threads only put and get buckets; the changes of process state and the events they cause
// show up after drain has run on the test's own thread. Tests therefore join the thread first,
// then drain, then check.
class JavaQueueTest : public ProcBuiltinTest {
 protected:
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    // Static because the hook tables keep its address, which has to stay valid after SetUp
    // returns.
    static const mr_ds_hooks ds = {.send_message = cap_message, .post_process_event = record_post};
    mr_hooks h{};
    h.ds = &ds;
    vmwire::wire(h, nullptr);
    switch_to_process(initial_process);
    // Starts from no queues; the id test counts on its first queue getting id 1.
    java_queues_reset();
    static const bi_sys_hooks sys = {.java_event = record_java_event};
    bi_hooks_install({.sys = &sys});
    posted.clear();
    java_events.clear();
    // The limit is global to the run time's resources, so it is saved here and put back in
    // TearDown. A test that needs a small queue sets its own limit after this.
    saved_limit = mr_res.java_queue_size;
    mr_res.java_queue_size = -1;
  }
  void TearDown() override {
    // Signals still pending are served while the hooks are in place, so that they do not reach the
    // next test.
    java_queues_reset();
    drain();
    bi_hooks_install({});
    mr_res.java_queue_size = saved_limit;
    ProcBuiltinTest::TearDown();
  }
  int saved_limit = -1;
};

TEST_F(JavaQueueTest, FullQueueBlocksJavaThreadsButOnlySleepsTheProcess) {
  mr_res.java_queue_size = 2;
  int32_t q = createJavaQueue(0);
  ASSERT_GT(q, 0);
  EXPECT_EQ(putJavaQueueBucket(q, "a", 1, nullptr, true), 0);
  EXPECT_EQ(putJavaQueueBucket(q, "b", 1, nullptr, true), 0);
  // Starts at 1, which no put in these tests returns, so a 1 read later means that the third put
  // has not come back yet.
  std::atomic<int> third{1};
  std::thread java([&] { third = putJavaQueueBucket(q, "c", 1, nullptr, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(third.load(), 1) << "the third put waits while the queue is full";
  char buf[8];
  // Returns the length of the bucket taken, 1 for "a". The room it makes lets the blocked put
  // finish, without which the join below would hang.
  EXPECT_EQ(getJavaQueueBucket(q, buf, sizeof buf, nullptr), 1);
  java.join();
  EXPECT_EQ(third.load(), 0);

  // The run time's thread: the process sleeps and repeats once room is made.
  process_record* p = start();
  ASSERT_TRUE(p);
  symbol* data = c.str("d", 1);
  // The queue holds "b" and "c" and is full again. The run time's thread must not block, so the
  // call does not complete and the process is put to sleep.
  EXPECT_FALSE(c.call(p, "java.put.bucket", {c.lng(q), data, c.lng(1)})) << "the put asks to be repeated";
  EXPECT_EQ(p->state, P_SLEEP);
  // Takes "b" on another thread. The process is still to be woken at that point; that happens in
  // the drain below.
  std::thread taker([&] { getJavaQueueBucket(q, buf, sizeof buf, nullptr); });
  taker.join();
  drain();
  EXPECT_EQ(p->state, P_RUN) << "a get wakes the process through the multiplexer";
  // The test plays the interpreter and repeats the call with the same arguments; now there is room
  // and it completes.
  ASSERT_TRUE(c.call(p, "java.put.bucket", {c.lng(q), data, c.lng(1)}));
  EXPECT_EQ(c.lresult(), 0);
  // The lookup gives the data length of the first bucket, here "c", and leaves the bucket in the
  // queue.
  EXPECT_EQ(lookupJavaQueue(q, nullptr), 1);
}

// A bucket needs data or a header. The header alone is enough, and its longest accepted length is
// 1023 bytes.
TEST_F(JavaQueueTest, PutRefusesEmptyBucketsAndLongHeaders) {
  int32_t q = createJavaQueue(0);
  std::string h1023(1023, 'h'), h1024(1024, 'h');
  // The third row has no data but a header that is too long: it gives -2, not -1, because a header
  // that is present makes the bucket non-empty. The rows run in order on one queue, so the two
  // accepted buckets stay there for the lookup below.
  struct {
    const char* data;
    int32_t length;
    const char* header;
    int rc;
  } cases[] = {
      {nullptr, 0, nullptr, -1}, {"", 0, "", -1},           {nullptr, 0, h1024.c_str(), -2},
      {"x", 1, h1024.c_str(), -2}, {nullptr, 0, "only a header", 0}, {"x", 1, h1023.c_str(), 0},
  };
  for (const auto& t : cases)
    EXPECT_EQ(putJavaQueueBucket(q, t.data, t.length, t.header, true), t.rc)
        << (t.header ? std::strlen(t.header) : 0) << " header bytes";
  EXPECT_EQ(putJavaQueueBucket(q + 100, "x", 1, nullptr, true), -4);
  char header[JQ_HEADER_MAX] = {};
  // The first accepted bucket had only a header, so its data length is 0. Here 0 means a bucket
  // was found; an empty queue gives -2.
  EXPECT_EQ(lookupJavaQueue(q, header), 0);
  EXPECT_STREQ(header, "only a header");

  process_record* p = start();
  // The declared size of 1100 lets the header arrive with all its 1024 bytes. The put gives -2,
  // and the built-in turns that into -2 - 5 = -7.
  ASSERT_TRUE(c.call(p, "java.put.bucket", {c.lng(q), c.str("x"), c.lng(1), c.str(h1024, 1100)}));
  EXPECT_EQ(c.lresult(), -7) << "the put code minus 5";
  // An unknown queue gives -4 here just as in the direct call, without the shift by 5.
  ASSERT_TRUE(c.call(p, "java.put.bucket", {c.lng(q + 100), c.str("x"), c.lng(1)}));
  EXPECT_EQ(c.lresult(), -4);
}

// Buckets put before there was a listener must not be lost: installing one posts an event for each
// bucket already waiting.
TEST_F(JavaQueueTest, NewListenerAnnouncesEveryQueuedBucket) {
  process_record* p = start();
  int32_t q = createJavaQueue(p->pid);
  for (const char* d : {"one", "three", "fives"}) putJavaQueueBucket(q, d, int32_t(strlen(d)), nullptr, true);
  ASSERT_TRUE(c.call(p, "java.install.listener", {c.lng(q)}));
  EXPECT_EQ(c.lresult(), 0);
  drain();
  ASSERT_EQ(posted.size(), 3u) << "three buckets, three events";
  int32_t lengths[] = {3, 5, 5};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(posted[i][0], JQ_EVENT);
    EXPECT_EQ(posted[i][1], p->pid);
    EXPECT_EQ(posted[i][3], q);
    EXPECT_EQ(posted[i][4], lengths[i]);
  }
  // Installing again succeeds without announcing the waiting buckets a second time: the count
  // below reaches 4, not 7, after one more put.
  ASSERT_TRUE(c.call(p, "java.install.listener", {c.lng(q)}));
  EXPECT_EQ(c.lresult(), 0) << "a second listener of the same kind";
  EXPECT_EQ(installQvrListenerOnJavaQueue(q, p->pid, 1, 2), -1) << "another wake kind";
  // A bucket put by a Java thread later is announced as well.
  std::thread([&] { putJavaQueueBucket(q, "xy", 2, nullptr, true); }).join();
  drain();
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3][4], 2);

  // A queue has listeners of one side only. Once a Java listener is there, the process can neither
  // install its own nor uninstall the one present; both give -5.
  int32_t jq = createJavaQueue(0);
  EXPECT_EQ(installJavaListener(jq), 0);
  ASSERT_TRUE(c.call(p, "java.install.listener", {c.lng(jq)}));
  EXPECT_EQ(c.lresult(), -5) << "a Java listener is there";
  ASSERT_TRUE(c.call(p, "java.uninstall.listener", {c.lng(jq)}));
  EXPECT_EQ(c.lresult(), -5);
  ASSERT_TRUE(c.call(p, "java.install.listener", {c.lng(jq + 100)}));
  EXPECT_EQ(c.lresult(), -4);
}

// Three lengths meet in a get: the data (6), the length asked for (10) and the size of the
// variable (3). The smallest wins, and the bucket is removed whole even when only part of it was
// delivered.
TEST_F(JavaQueueTest, ShortBufferGetsItsLengthAndTheRestIsDropped) {
  process_record* p = start();
  int32_t q = createJavaQueue(p->pid);
  putJavaQueueBucket(q, "abcdef", 6, "hdr", true);
  symbol* buf = c.str("", 3);
  symbol* header = c.str("", 16);
  ASSERT_TRUE(c.call(p, "java.lookup.queue", {c.lng(q), header}));
  EXPECT_EQ(c.lresult(), 6);
  // The result is not checked here; the call serves to take the bucket, which the next get proves
  // by finding the queue empty.
  ASSERT_TRUE(c.call(p, "java.get.bucket", {c.lng(q), buf, c.lng(10), c.lng(0), header}));
  ASSERT_TRUE(c.call(p, "java.get.bucket", {c.lng(q), buf, c.lng(10)}));
  EXPECT_EQ(c.lresult(), -4) << "the queue is empty: the get code minus 2";
  putJavaQueueBucket(q, "abcdef", 6, "hdr", true);
  ASSERT_TRUE(c.call(p, "java.get.bucket", {c.lng(q), buf, c.lng(10), header}));
  EXPECT_EQ(c.lresult(), 3);
  EXPECT_EQ(std::string(buf->value.s, 3), "abc");
  EXPECT_EQ(std::string(header->value.s, 3), "hdr");
  EXPECT_EQ(lookupJavaQueue(q, nullptr), -2) << "the rest of the data went with the bucket";
  // The codes differ by built-in: an unknown queue is -1 for the get, while -4 is its answer for
  // an empty queue.
  ASSERT_TRUE(c.call(p, "java.get.bucket", {c.lng(q + 100), buf, c.lng(3)}));
  EXPECT_EQ(c.lresult(), -1);
  // The queue is empty, for which the direct lookup gave -2; the built-in gives -4.
  ASSERT_TRUE(c.call(p, "java.lookup.queue", {c.lng(q)}));
  EXPECT_EQ(c.lresult(), -4);
}

// Four queues cover the cases: owned by the ending process, owned with a Java listener, owned by
// another process but claimed, and owned by another process with a plain listener. Only the last
// survives.
TEST_F(JavaQueueTest, EndedProcessTakesItsQueuesAndTellsJavaListeners) {
  process_record* owner = start();
  process_record* other = start();
  int32_t mine = createJavaQueue(owner->pid);
  int32_t java_q = createJavaQueue(owner->pid);
  int32_t claimed = createJavaQueue(other->pid);
  int32_t unclaimed = createJavaQueue(other->pid);
  ASSERT_EQ(installJavaListener(java_q), 0);
  // The third argument is the claim: 1 ties the queue's life to the listening process, 0 in the
  // next line only listens.
  ASSERT_EQ(installQvrListenerOnJavaQueue(claimed, owner->pid, 1, 1), 0);
  ASSERT_EQ(installQvrListenerOnJavaQueue(unclaimed, owner->pid, 0, 1), 0);
  putJavaQueueBucket(mine, "x", 1, nullptr, true);
  // Copied before the process is ended, so that the later check does not read its record.
  int32_t pid = owner->pid;
  bi_svc_hooks.process_ended(owner);  // what the teardown calls
  EXPECT_FALSE(java_queue_exists(mine));
  EXPECT_FALSE(java_queue_exists(java_q));
  EXPECT_FALSE(java_queue_exists(claimed)) << "a claiming listener makes the queue its own";
  EXPECT_TRUE(java_queue_exists(unclaimed));
  EXPECT_EQ(uninstallQvrListenerOnJavaQueue(unclaimed, pid), -2) << "its listener went";
  // Only java_q had a Java listener, so there is one event; the other queues that went are not
  // reported, not even the one that still held a bucket.
  ASSERT_EQ(java_events.size(), 1u);
  EXPECT_EQ(java_events[0], std::make_pair(java_q, 0));
}

// Results for several processes share one queue. The header "result:" plus a process id says whose
// a bucket is, and it counts only if that process is marked as waiting.
TEST_F(JavaQueueTest, ResultsWakeOnlyTheWaitingProcessNamed) {
  process_record* waiting = start();
  process_record* idle = start();
  int32_t rq = createJavaQueue(0);
  // The listener names no process (0), since the one to wake is found from each bucket's header.
  ASSERT_EQ(installQvrListenerOnJavaQueue(rq, 0, 0, 2), 0);
  make_sleeping(waiting);
  make_sleeping(idle);
  // Both processes sleep, but only this one is marked. That mark is the sole difference between
  // the real and the forged result.
  java_set_waiting_for_result(waiting->pid, true);
  std::string forged = "result:" + std::to_string(idle->pid);
  std::string real = "result:" + std::to_string(waiting->pid);
  std::thread([&] {
    putJavaQueueBucket(rq, "5", 1, forged.c_str(), true);
    putJavaQueueBucket(rq, "9", 1, "no process", true);
    putJavaQueueBucket(rq, "1", 1, real.c_str(), true);
  }).join();
  drain();
  EXPECT_EQ(idle->state, P_SLEEP) << "a process that asked for nothing is not woken";
  EXPECT_EQ(waiting->state, P_RUN);
  std::string data;
  EXPECT_EQ(takeJavaResult(rq, idle->pid, &data), -2) << "the forged result was dropped";
  EXPECT_EQ(takeJavaResult(rq, waiting->pid, &data), 0);
  EXPECT_EQ(data, "1");
  // Nothing is left: the bucket whose header names no process was dropped like the forged one.
  EXPECT_EQ(lookupJavaQueue(rq, nullptr), -2);
}

// A synchronous call spins for its result: the puts made meanwhile leave
// the listener's semaphore alone, so the spinner itself must wake the other
// waiters whose results came, and a put after the spin signals again.
TEST_F(JavaQueueTest, SpinningWaiterTakesItsResultAndWakesTheOthers) {
  process_record* me = start();
  process_record* other = start();
  int32_t rq = createJavaQueue(0);
  ASSERT_EQ(installQvrListenerOnJavaQueue(rq, 0, 0, 2), 0);
  make_sleeping(other);
  java_set_waiting_for_result(other->pid, true);
  java_set_waiting_for_result(me->pid, true);
  std::string mine = "result:" + std::to_string(me->pid);
  std::string theirs = "result:" + std::to_string(other->pid);

  // Armed before the thread starts, so that both puts fall into the spin. A put made earlier would
  // signal the semaphore, and the check for stale wake-ups below would fail.
  uint32_t since = java_spin_arm(rq);
  std::thread java([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The other process's result comes first, so the spinner has to deal with it on the way to its
    // own.
    putJavaQueueBucket(rq, "3", 1, theirs.c_str(), true);
    putJavaQueueBucket(rq, "42", 2, mine.c_str(), true);
  });
  std::string data;
  EXPECT_EQ(java_spin_for_result(rq, me->pid, since, 10'000'000'000, &data), 0);
  java.join();
  EXPECT_EQ(data, "42");
  // Taking the result clears the waiting mark; a spin that runs out of budget, as below, leaves it
  // set.
  EXPECT_FALSE(java_waiting_for_result(me->pid));
  // No drain has run since the puts, so only the spin can have changed this state.
  EXPECT_EQ(other->state, P_RUN) << "woken by the spinner, not by the semaphore";
  EXPECT_EQ(ipc_wait_input(0), 0) << "no stale wake-ups left behind";
  EXPECT_EQ(takeJavaResult(rq, other->pid, &data), 0);
  EXPECT_EQ(data, "3");

  // Nothing comes within the budget: the process keeps waiting, and the
  // late result wakes it through the semaphore as before.
  make_sleeping(me);
  java_set_waiting_for_result(me->pid, true);
  since = java_spin_arm(rq);
  // Gives -2 when the budget runs out, which differs from the -1 for a missing queue at the end of
  // this test.
  EXPECT_EQ(java_spin_for_result(rq, me->pid, since, 1000, &data), -2);
  EXPECT_TRUE(java_waiting_for_result(me->pid));
  // The spin is over, so this put signals again and the drain can wake the process.
  std::thread([&] { putJavaQueueBucket(rq, "7", 1, mine.c_str(), true); }).join();
  drain();
  EXPECT_EQ(me->state, P_RUN);
  EXPECT_EQ(takeJavaResult(rq, me->pid, &data), 0);
  EXPECT_EQ(data, "7");
  EXPECT_EQ(java_spin_for_result(-1, me->pid, 0, 1000, &data), -1) << "no such queue";
}

TEST_F(JavaQueueTest, IdsWrapAndSkipIdsInUse) {
  int32_t a = createJavaQueue(0), b = createJavaQueue(0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The next id is INT32_MAX; the one after wraps to 1, which is in use like 2, so the queue gets
  // 3.
  java_queue_set_last_id(INT32_MAX - 1);
  EXPECT_EQ(createJavaQueue(0), INT32_MAX);
  EXPECT_EQ(createJavaQueue(0), 3) << "after the wrap ids in use are skipped";
  EXPECT_EQ(destroyJavaQueue(a), 0);
  EXPECT_EQ(destroyJavaQueue(a), -4);
}

TEST_F(JavaQueueTest, CallMessageIsLittleEndian) {
  // The length is given because the text holds zero bytes and would otherwise end after the first
  // byte.
  java_call_arg l{'l', std::string("\x05\x00\x00\x00", 4), {}};
  java_call_arg s{'s', "hi", {}};
  std::string m = java_call_message(true, 0x0102, 7, true, "K", "m", {l, s});
  // Here 0x0102 takes eight bytes, lowest first (02 01 and six zeros), and 7 takes four. Names
  // have a four-byte length in front, and a count byte of 2 precedes the arguments. The 'l'
  // argument is four bare bytes, while 's' carries its own length. That makes 14 + 11 + 6 + 8 = 39
  // bytes.
  std::string want("\x02\x02\x01\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x01"
                   "\x01\x00\x00\x00K\x01\x00\x00\x00m\x02"
                   "l\x00\x05\x00\x00\x00"
                   "s\x00\x02\x00\x00\x00hi",
                   39);
  EXPECT_EQ(m, want);
  // With the first argument false the message starts with 01 and leaves out the two numbers and
  // the flag: 1 + 5 + 5 + 1 = 12 bytes.
  EXPECT_EQ(java_call_message(false, 0, 0, false, "K", "m", {}), std::string("\x01\x01\x00\x00\x00K\x01\x00\x00\x00m\x00", 12));
}

}  // namespace
}  // namespace vmtest
