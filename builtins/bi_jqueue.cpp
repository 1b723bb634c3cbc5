// The Java bridge's queues: numbered lists of buckets (header and data) that
// 4GL processes and Java threads put and get, their listeners, and the
// waking of 4GL processes from the I/O multiplexer.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "builtins/bi_hooks.h"
#include "builtins/bi_java_int.h"
#include "builtins/bi_proc_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// One message. Either part may be empty but not both; on the return queue the header ends in ":"
// and the pid of the process the result is for.
struct java_bucket {
  std::string header;
  std::string data;
  int32_t seq;
};

// A queue has at most one listener, of one of these kinds; the two kinds never replace each other
// without a removal first.
enum { LISTENER_NONE = 0, LISTENER_QVR = 1, LISTENER_JAVA = 2 };

// The lock guards the buckets, the listener fields, the limit and dead. id and owner are set
// before the queue enters the list and stay fixed, so they are read without it.
struct java_queue {
  int32_t id = 0;
  int listener_kind = LISTENER_NONE;
  // Non-zero ties the queue's life to the listener's process instead of the owner's (see
  // java_remove_queues_of).
  int32_t listener_claim = 0;
  int listener_fd = -1;  // eventfd(EFD_SEMAPHORE) of a 4GL listener
  int32_t listener_pid = 0;
  int wake_kind = 0;
  std::deque<java_bucket> buckets;
  // Also the index of the next bucket to announce, so whoever removes a bucket lowers it: with 3
  // buckets and 2 announced, a get leaves 2 and 1, and the same bucket is still next.
  size_t announced = 0;  // buckets already announced to a 4GL listener
  std::mutex lock;
  std::condition_variable room;  // the size limit: a full put waits here
  size_t limit = 0;              // 0: none
  // Tells threads that still hold the queue after it left the list that nothing may be put any
  // more.
  bool dead = false;
  int32_t counter = 0;
  int32_t owner = 0;
  // The hand-over of a synchronous call's result: every put counts here,
  // and while the run time's thread spins for a result (result_spinning)
  // a put leaves the listener's semaphore alone; the spinner wakes the
  // other waiters itself when it stops (see java_spin_for_result).
  std::atomic<uint32_t> puts{0};
  std::atomic<bool> result_spinning{false};
};
using queue_ptr = std::shared_ptr<java_queue>;

// Guards the list, last_id and ids_wrapped. No function here holds it together with a queue's
// lock, which rules out a deadlock between the two; keep it so.
std::mutex list_lock;
std::vector<queue_ptr> queues;  // newest last
int32_t last_id = 0;
// Until the counter has wrapped, a new id is higher than those before it and needs no search for
// duplicates.
bool ids_wrapped = false;

// Touched on the run time's thread only.
std::set<int32_t> result_waiters;
std::set<int32_t> room_waiters;
int room_fd = -1;  // signalled by a get; the multiplexer wakes room_waiters

// The shared pointer keeps the queue alive after the list lock is released, but another thread may
// destroy it at once, which is why a put checks dead.
queue_ptr find_queue(int32_t id) {
  std::lock_guard<std::mutex> g(list_lock);
  for (const queue_ptr& q : queues)
    if (q->id == id) return q;
  return nullptr;
}

// For callers that already hold list_lock; find_queue would lock the same non-recursive mutex
// twice.
bool id_in_use(int32_t id) {
  for (const queue_ptr& q : queues)
    if (q->id == id) return true;
  return false;
}

// A missing descriptor (-1) is ignored, so callers need not check whether one was ever made.
void signal_fd(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// A get made room: wake the 4GL processes whose put found a queue full.
void room_callback(intptr_t handle, intptr_t) {
  // This eventfd is no semaphore: one read takes the whole count, so several gets may lead to a
  // single callback.
  uint64_t n;
  while (::read(int(handle), &n, sizeof n) < 0 && errno == EINTR) {
  }
  // Taken first: a process woken may wait again, which refills the set.
  std::vector<int32_t> waiting(room_waiters.begin(), room_waiters.end());
  room_waiters.clear();
  // Which queue got room is not recorded, so all are woken; a process whose queue is still full
  // simply sleeps again. One no longer asleep is skipped.
  for (int32_t pid : waiting)
    if (process_record* p = find_process_in_state(P_SLEEP, pid)) make_running(p);
}

void qvrQueueCallBack(intptr_t handle, intptr_t user);

// Removes the listener; the caller holds the queue lock. The former kind.
int remove_listener_locked(java_queue* q) {
  int kind = q->listener_kind;
  if (kind == LISTENER_QVR && q->listener_fd >= 0) {
    // Taken from the multiplexer before the close, because the system may give the closed number
    // to another file, which would then be watched by mistake.
    IpcRemoveSyncObject(q->listener_fd);
    ::close(q->listener_fd);
  }
  q->listener_fd = -1;
  q->listener_kind = LISTENER_NONE;
  q->listener_claim = 0;
  q->listener_pid = 0;
  q->wake_kind = 0;
  q->announced = 0;
  if (kind != LISTENER_NONE) java_debug_log("Removed listener on queue %d\n", q->id);
  return kind;
}

// Empties and marks the queue under its own lock, then takes it off the list under the list's
// lock. The memory goes when the last holder lets go.
void destroy_queue(const queue_ptr& q) {
  int former;
  {
    std::lock_guard<std::mutex> g(q->lock);
    former = remove_listener_locked(q.get());
    q->dead = true;
    q->buckets.clear();
  }
  // Puts waiting for room wake, see dead and return -5.
  q->room.notify_all();
  {
    std::lock_guard<std::mutex> g(list_lock);
    queues.erase(std::remove(queues.begin(), queues.end(), q), queues.end());
  }
  java_debug_log("Removed queue with id %d\n", q->id);
  if (former == LISTENER_JAVA) {
    // Called with no lock held, since the Java side may call back into the queue functions.
    bi_sys_java_event(q->id, 0);
    java_debug_log("Java listener on queue id %d removed\n", q->id);
  }
}

// The pid after the last colon: "a:b:7" gives 7, while "x:", "x:0" and "x:12y" give -1.
int32_t header_pid(const std::string& header) {
  size_t colon = header.rfind(':');
  if (colon == std::string::npos || colon + 1 >= header.size()) return -1;
  char* end = nullptr;
  long v = std::strtol(header.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || v <= 0 || v > INT32_MAX) return -1;
  return int32_t(v);
}

// The return queue's wake: every waiting process whose result has come is
// made runnable. A result naming a process that does not wait is dropped,
// so that no Java code can wake or answer a process that did not ask.
void wake_result_waiters(java_queue* q) {
  // The pids are collected under the lock and the processes woken after it is released.
  std::vector<int32_t> wake;
  {
    std::lock_guard<std::mutex> g(q->lock);
    for (auto it = q->buckets.begin(); it != q->buckets.end();) {
      int32_t pid = header_pid(it->header);
      if (pid < 0) java_debug_log("Wrong message header\n");
      if (pid < 0 || !result_waiters.count(pid)) {
        Log_mesg(LOG_HERE, "qvrQueueCallBack", 0, "Java result for process %d dropped: it does not wait for one",
                 int(pid));
        it = q->buckets.erase(it);
        if (q->announced > 0) q->announced--;
        q->room.notify_one();
        continue;
      }
      wake.push_back(pid);
      ++it;
    }
  }
  for (int32_t pid : wake) {
    java_debug_log("java.execute.static.method: waking up process %d to check Java result\n", int(pid));
    // The result itself stays in the queue; the process takes it through takeJavaResult when its
    // call is repeated.
    if (process_record* p = find_process(pid)) make_running(p);
  }
}

// A listener semaphore was signalled: one count is one bucket to announce.
void qvrQueueCallBack(intptr_t handle, intptr_t user) {
  uint64_t n;
  // In semaphore mode a read lowers the count by one, so three signalled buckets bring three
  // callbacks.
  if (::read(int(handle), &n, sizeof n) < 0) return;
  // The callback carries the queue's id, not a pointer, so a queue destroyed in the meantime is
  // just not found.
  queue_ptr q = find_queue(int32_t(user));
  if (!q) {
    Log_mesg(LOG_HERE, "JavaQueueCallBack", 0, "No Call Back Info received");
    return;
  }
  int32_t pid, length = 0;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->listener_kind != LISTENER_QVR) return;
    // A get can take a bucket before it was announced. For wake kind 2 an empty queue is normal,
    // as a result may have been taken already.
    if (q->buckets.empty() && q->wake_kind == 1) {
      java_debug_log("No bucket on queue available, synchronization failure!\n");
      Log_mesg(LOG_HERE, "qvrQueueCallBack", 0, "No bucket on queue available, synchronization failure!");
      return;
    }
    pid = q->listener_pid;
    if (q->wake_kind == 1) {
      // With buckets of 5 and 9 bytes and one announced, this reports 9 and raises the count to 2.
      // When none is left to announce, the length stays 0.
      if (q->announced < q->buckets.size()) length = int32_t(q->buckets[q->announced++].data.size());
    }
  }
  // Only after the lock is released: wake_result_waiters takes it again, and the mutex is not
  // recursive.
  if (q->wake_kind == 2) return wake_result_waiters(q.get());
  int32_t words[DS_EVENT_WORDS] = {};
  words[0] = JQ_EVENT;
  words[1] = pid;
  words[2] = 0;
  words[3] = q->id;
  words[4] = length;
  mr_ds_post_process_event(words);
}

}  // namespace

// ---- queues -----------------------------------------------------------------

int32_t createJavaQueue(int32_t owner) {
  java_log_init();
  auto q = std::make_shared<java_queue>();
  q->owner = owner;
  int limit = mr_res.java_queue_size;
  std::lock_guard<std::mutex> g(list_lock);
  int32_t id = last_id;
  for (;;) {
    // Past the highest id the count restarts at 1, and from then on ids in use are skipped: with 1
    // and 2 still alive the next queue gets 3.
    if (id == INT32_MAX) {
      id = 1;
      ids_wrapped = true;
    } else {
      id++;
    }
    if (!ids_wrapped || !id_in_use(id)) break;
    // Back at the starting id, the search has tried them all.
    if (id == last_id) return -1;  // every id in use
  }
  last_id = q->id = id;
  if (limit < 0) {
    java_debug_log("No limitation on max messages for queue %d!\n", id);
  } else {
    // A configured 500 becomes 128; a negative setting, handled above, means no limit.
    if (limit > JQ_LIMIT_MAX) {
      java_debug_log("Setting java_queue_size from %d to maximum value of %d\n", limit, JQ_LIMIT_MAX);
      limit = JQ_LIMIT_MAX;
    }
    // A limit of 0 admits nothing; it is kept as the one bucket that a
    // waiting put must see taken.
    q->limit = size_t(std::max(limit, 1));
    java_debug_log("Limiting queue size on queue %d to %d\n", id, limit);
  }
  // Added last, so other threads can find the queue only once its id and limit are set.
  queues.push_back(q);
  java_debug_log("Created queue with id %d\n", id);
  return id;
}

int destroyJavaQueue(int32_t id) {
  queue_ptr q = find_queue(id);
  if (!q) return -4;
  destroy_queue(q);
  return 0;
}

bool java_queue_exists(int32_t id) { return find_queue(id) != nullptr; }

int putJavaQueueBucket(int32_t id, const char* data, int32_t length, const char* header, bool may_wait) {
  if (length < 0) length = 0;
  size_t hlen = header ? std::strlen(header) : 0;
  java_debug_log("putJavaQueueBucket(%d, \"%*.*s\", \"%.*s\")\n", int(id), 0, int(std::min<int32_t>(length, 32)),
                 data ? data : "", header ? int(hlen) : 13, header ? header : "_zero pointer");
  // Data of length 0 counts as none, so such a bucket needs a header.
  if ((!data || length == 0) && hlen == 0) {
    java_debug_log("bucket empty: will not be put into queue\n");
    return -1;
  }
  if (hlen >= size_t(JQ_HEADER_MAX)) {
    java_debug_log("Message header too big (header %d, max %d): bucket will not be send\n", int(hlen), JQ_HEADER_MAX);
    return -2;
  }
  queue_ptr q = find_queue(id);
  if (!q) return -4;
  java_bucket b;
  // The copies are made before the lock is taken: running out of memory here leaves the queue
  // untouched, and other threads wait less.
  try {
    b.header.assign(header ? header : "", hlen);
    if (data) b.data.assign(data, size_t(length));
  } catch (const std::bad_alloc&) {
    java_debug_log("Out of memory: bucket will not be send\n");
    return -3;
  }
  int kind, fd;
  {
    std::unique_lock<std::mutex> g(q->lock);
    auto full = [&] { return q->limit && q->buckets.size() >= q->limit; };
    if (full()) {
      if (!may_wait) return JQ_FULL;
      // The condition is checked again after each wake, as another put may have taken the room
      // first. Death of the queue ends the wait too.
      q->room.wait(g, [&] { return q->dead || !full(); });
    }
    // Also catches a queue destroyed between find_queue and the lock.
    if (q->dead) return -5;
    b.seq = ++q->counter;
    q->buckets.push_back(std::move(b));
    // Counted before result_spinning is read below, while the spinner clears that flag before its
    // last look at the count. With both atomics sequentially consistent, either this put sees the
    // flag cleared and signals, or the spinner sees the new count.
    q->puts.fetch_add(1);
    kind = q->listener_kind;
    fd = q->listener_fd;
  }
  // The listener is told outside the lock: a Java listener may call back.
  // A spinning result waiter sees the count and needs no wake.
  if (kind == LISTENER_QVR) {
    if (!q->result_spinning.load()) signal_fd(fd);
  }
  else if (kind == LISTENER_JAVA) bi_sys_java_event(id, length);
  return 0;
}

int getJavaQueueBucket(int32_t id, char* buf, int32_t size, char* header) {
  queue_ptr q = find_queue(id);
  if (!q) return -1;
  java_bucket b;
  bool limited;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->buckets.empty()) return -2;
    // Moved out under the lock; the copying to the caller happens after it is released.
    b = std::move(q->buckets.front());
    q->buckets.pop_front();
    if (q->announced > 0) q->announced--;
    limited = q->limit != 0;
  }
  // Two kinds of waiter need telling: Java threads blocked in a put wait on the condition, 4GL
  // processes are woken through room_fd. An unlimited queue has neither.
  if (limited) {
    q->room.notify_one();
    signal_fd(room_fd);
  }
  if (header) std::snprintf(header, JQ_HEADER_MAX, "%s", b.header.c_str());
  // A negative size counts as 0 and longer data is cut: 10 bytes into a buffer of 4 return 4.
  int32_t n = std::min<int32_t>(std::max<int32_t>(size, 0), int32_t(b.data.size()));
  if (n > 0 && buf) std::memcpy(buf, b.data.data(), size_t(n));
  java_debug_log("getJavaQueueBucket(%d, \"%*.*s\", \"%.*s\"): %d returns oke\n", int(id), 0,
                 int(std::min<int32_t>(n, 32)), b.data.c_str(), int(b.header.size()), b.header.c_str(), int(n));
  return n;
}

int lookupJavaQueue(int32_t id, char* header) {
  queue_ptr q = find_queue(id);
  if (!q) return -1;
  std::lock_guard<std::mutex> g(q->lock);
  if (q->buckets.empty()) return -2;
  if (header) std::snprintf(header, JQ_HEADER_MAX, "%s", q->buckets.front().header.c_str());
  return int32_t(q->buckets.front().data.size());
}

// Searches by pid, not by order: with headers "x:5" and "x:9", process 9 gets the second bucket
// and the first stays. The text is cut to JQ_HEADER_MAX bytes.
int takeJavaResult(int32_t id, int32_t pid, std::string* data) {
  queue_ptr q = find_queue(id);
  if (!q) return -1;
  std::lock_guard<std::mutex> g(q->lock);
  for (auto it = q->buckets.begin(); it != q->buckets.end(); ++it) {
    if (header_pid(it->header) != pid) continue;
    *data = it->data.substr(0, JQ_HEADER_MAX);
    q->buckets.erase(it);
    if (q->announced > 0) q->announced--;
    q->room.notify_one();
    return 0;
  }
  return -2;
}

namespace {
// A processor hint for busy loops that eases the load on a sibling hardware thread; on other
// processors it does nothing.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

uint32_t java_spin_arm(int32_t id) {
  queue_ptr q = find_queue(id);
  if (!q) return 0;
  q->result_spinning.store(true);
  return q->puts.load();
}

void java_spin_disarm(int32_t id) {
  if (queue_ptr q = find_queue(id)) q->result_spinning.store(false);
}

int java_spin_for_result(int32_t id, int32_t pid, uint32_t since, int64_t budget_ns, std::string* data) {
  queue_ptr q = find_queue(id);
  if (!q) return -1;
  using clock = std::chrono::steady_clock;
  // The steady clock does not jump when the system time is set, so the budget holds.
  const clock::time_point end = clock::now() + std::chrono::nanoseconds(budget_ns);
  uint32_t seen = since;
  int rc = -2;
  for (unsigned turn = 1; rc == -2; turn++) {
    uint32_t now = q->puts.load();
    // The queue is locked and searched only when the count has moved. With since at 7, a put makes
    // it 8 and starts one search; if that result is for another process, the spin goes on from 8.
    if (now != seen) {
      seen = now;
      rc = takeJavaResult(id, pid, data);
      continue;
    }
    // The clock is read on every sixteenth turn only, to keep the loop quick to notice a put.
    if (turn % 16 == 0 && clock::now() >= end) break;
    cpu_relax();
  }
  // Must come before the last look at the count; the other way round, a put between the two would
  // neither signal nor be seen.
  q->result_spinning.store(false);
  // A put after the store above signals as usual; one before it may have
  // left the semaphore alone, so the waiters it concerns are woken here.
  if (rc == -2 && q->puts.load() != seen) rc = takeJavaResult(id, pid, data);
  // Done before the waiters are woken below, so that this process, already answered, is not
  // counted among them.
  if (rc == 0) java_set_waiting_for_result(pid, false);
  if (q->puts.load() != since) wake_result_waiters(q.get());
  return rc;
}

// ---- listeners --------------------------------------------------------------

int installQvrListenerOnJavaQueue(int32_t id, int32_t pid, int32_t claim, int wake_kind) {
  queue_ptr q = find_queue(id);
  if (!q) return -4;
  std::lock_guard<std::mutex> g(q->lock);
  if (q->listener_kind != LISTENER_NONE) {
    java_debug_log("Already installed listener on queue %d\n", int(id));
    // The same kind already in place counts as success, though nothing changes, not even the
    // process it reports to.
    return q->listener_kind == LISTENER_QVR && q->wake_kind == wake_kind ? 0 : -1;
  }
  // Semaphore mode gives one callback per bucket; non-blocking keeps a callback from hanging the
  // run time's thread on an empty count.
  int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return -5;
  if (IpcAddSyncObject(fd, qvrQueueCallBack, id) < 0) {
    ::close(fd);
    return -5;
  }
  // Set only once the descriptor is registered, so a failure above leaves the queue without a
  // listener.
  q->listener_fd = fd;
  q->listener_pid = pid;
  q->listener_kind = LISTENER_QVR;
  q->wake_kind = wake_kind;
  q->listener_claim = claim;
  q->announced = 0;
  // Buckets that were there before the listener get one count each: three waiting buckets bring
  // three callbacks.
  for (size_t i = 0; i < q->buckets.size(); i++) signal_fd(fd);
  java_debug_log("Installed listener on queue %d\n", int(id));
  return 0;
}

int installJavaListener(int32_t id) {
  queue_ptr q = find_queue(id);
  if (!q) return -3;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->listener_kind != LISTENER_NONE) {
      java_debug_log("Already installed listener on queue %d\n", int(id));
      return q->listener_kind == LISTENER_JAVA ? 0 : -1;
    }
    if (q->limit) java_debug_log("Removing queue limitation on outgoing queue, id %d\n", int(id));
    // With a Java listener a put no longer finds the queue full, so no sender has to wait.
    q->limit = 0;
    q->listener_kind = LISTENER_JAVA;
  }
  // Puts already waiting check again and go ahead, the limit being gone.
  q->room.notify_all();
  java_debug_log("Installed listener on queue %d\n", int(id));
  return 0;
}

int uninstallQvrListenerOnJavaQueue(int32_t id, int32_t pid) {
  queue_ptr q = find_queue(id);
  if (!q) return -4;
  std::lock_guard<std::mutex> g(q->lock);
  if (q->listener_kind == LISTENER_NONE) {
    java_debug_log("No listener installed\n");
    return -2;
  }
  if (q->listener_kind == LISTENER_JAVA) {
    java_debug_log("Only possible to uninstall QVR listeners\n");
    return -1;
  }
  // Only the process that installed the listener may remove it, even if another one owns the
  // queue.
  if (q->listener_pid != pid) {
    Log_mesg(LOG_HERE, "uninstallQvrListenerOnJavaQueue", 0,
             "Cannot uninstall listener which is installed by another process");
    return -3;
  }
  remove_listener_locked(q.get());
  return 0;
}


void java_remove_queues_of(int32_t pid) {
  std::vector<queue_ptr> all;
  {
    std::lock_guard<std::mutex> g(list_lock);
    // Works on a copy, because destroy_queue takes list_lock itself and changes the list.
    all = queues;
  }
  for (const queue_ptr& q : all) {
    bool mine;
    {
      std::lock_guard<std::mutex> g(q->lock);
      bool claimed = q->listener_kind == LISTENER_QVR && q->listener_claim != 0;
      // A queue owned by 5 with a claiming listener of 8 goes when 8 ends and survives the end of
      // 5; without the claim it is the reverse.
      mine = pid == 0 || (claimed ? q->listener_pid == pid : q->owner == pid);
      // The queue stays for its owner; only the listener of the ending process goes.
      if (!mine && q->listener_kind == LISTENER_QVR && q->listener_pid == pid) remove_listener_locked(q.get());
    }
    if (mine) destroy_queue(q);
  }
  if (pid != 0) {
    // Forgotten so that a later process given the same pid is not taken for a waiter.
    result_waiters.erase(pid);
    room_waiters.erase(pid);
  }
}

void java_remove_queues(process_record* p) { java_remove_queues_of(p ? p->pid : 0); }

// ---- waiting 4GL processes --------------------------------------------------

void java_set_waiting_for_result(int32_t pid, bool on) {
  if (on) result_waiters.insert(pid);
  else result_waiters.erase(pid);
}

bool java_waiting_for_result(int32_t pid) { return result_waiters.count(pid) != 0; }

void java_wait_for_room(int32_t pid) {
  // Made on first need, on the run time's thread. After a failure it stays -1, so the next full
  // put tries again.
  if (room_fd < 0) {
    room_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (room_fd >= 0 && IpcAddSyncObject(room_fd, room_callback, 0) < 0) {
      ::close(room_fd);
      room_fd = -1;
    }
  }
  room_waiters.insert(pid);
}

// ---- logs -------------------------------------------------------------------

namespace {

// The log is the run time's thread's alone: what Java threads report waits
// here until the multiplexer runs log_callback on that thread.
const std::thread::id rt_thread = std::this_thread::get_id();
std::mutex deferred_lock;
std::vector<std::pair<std::string, std::string>> deferred;  // keyword ("" a trace), text
int log_fd = -1;

void flush_deferred() {
  // The lines are swapped out under the lock and logged without it, so Java threads can go on
  // adding meanwhile.
  std::vector<std::pair<std::string, std::string>> lines;
  {
    std::lock_guard<std::mutex> g(deferred_lock);
    lines.swap(deferred);
  }
  for (const auto& [keyword, text] : lines) {
    if (keyword.empty()) log_line("J", mr_opt.log_tag, text.c_str());
    else Log_mesg(LOG_HERE, keyword.c_str(), 0, "%s", text.c_str());
  }
}

void log_callback(intptr_t handle, intptr_t) {
  uint64_t n;
  while (::read(int(handle), &n, sizeof n) < 0 && errno == EINTR) {
  }
  flush_deferred();
}

}  // namespace

bool java_on_runtime_thread() { return std::this_thread::get_id() == rt_thread; }

void java_log_init() {
  // A call from a Java thread does nothing; the signal is set up by the next call on the run
  // time's thread.
  if (log_fd >= 0 || !java_on_runtime_thread()) return;
  log_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (log_fd >= 0 && IpcAddSyncObject(log_fd, log_callback, 0) < 0) {
    ::close(log_fd);
    log_fd = -1;
  }
}

void java_log_text(const char* keyword, const char* text) {
  if (java_on_runtime_thread()) {
    // Lines kept from Java threads go first, so the log stays close to the order of events.
    flush_deferred();
    if (*keyword) Log_mesg(LOG_HERE, keyword, 0, "%s", text);
    else log_line("J", mr_opt.log_tag, text);
    return;
  }
  {
    std::lock_guard<std::mutex> g(deferred_lock);
    // Bounds the memory when the multiplexer does not run for a while; lines beyond 10000 are
    // dropped.
    if (deferred.size() < 10000) deferred.emplace_back(keyword, text);
  }
  // Before java_log_init this has no descriptor to signal, and the line waits for the next log
  // call on the run time's thread.
  signal_fd(log_fd);
}

void java_error(const char* keyword, const char* fmt, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 8191 characters and the NUL.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  java_log_text(keyword, text);
}

// ---- tests ------------------------------------------------------------------

void java_queues_reset() {
  // Must run before the lock below is taken, since it locks list_lock itself.
  java_remove_queues_of(0);
  std::lock_guard<std::mutex> g(list_lock);
  last_id = 0;
  ids_wrapped = false;
  result_waiters.clear();
  room_waiters.clear();
}

int java_queue_count() {
  std::lock_guard<std::mutex> g(list_lock);
  return int(queues.size());
}

// Lets a test reach the wrap quickly: set to INT32_MAX, the next queue gets id 1.
void java_queue_set_last_id(int32_t id) {
  std::lock_guard<std::mutex> g(list_lock);
  last_id = id;
}
