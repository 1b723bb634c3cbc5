// The Java bridge inside the built-in library: the run time's queues (which
// Java threads reach through libjvm2qvr) and the embedded VM.
//
// Threads: the queue functions may be called on any thread. The queue list
// is guarded by one lock, each queue's buckets and listener by its own; a
// queue is held by shared ownership while in use, so a destroy on one thread
// never frees a queue another thread is using. Only Java threads ever wait
// (a put on a full queue); the run time's thread gets JQ_FULL instead and
// puts its 4GL process to sleep. Everything that touches a 4GL process
// (events, waking) runs on the run time's thread, from the I/O multiplexer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct process_record;

inline constexpr int JQ_HEADER_MAX = 1024;  // a header is shorter than this
inline constexpr int JQ_LIMIT_MAX = 128;    // the most buckets a limit allows
inline constexpr int JQ_FULL = -6;          // put: full and the caller may not wait
inline constexpr int32_t JQ_EVENT = 37;     // the process event of a bucket

// ---- queues ----
// A new queue of owner pid (0: the run time's own): its id, or -1.
int32_t createJavaQueue(int32_t owner);
// 0; -4 no such queue.
int destroyJavaQueue(int32_t id);
bool java_queue_exists(int32_t id);
// 0; -1 neither data nor header; -2 header of JQ_HEADER_MAX or more; -3 out
// of memory; -4 no such queue; -5 the queue went away while waiting;
// JQ_FULL when the queue is full and may_wait is false.
int putJavaQueueBucket(int32_t id, const char* data, int32_t length, const char* header, bool may_wait);
// The bytes copied (at most size); the header and a NUL into header (room
// for JQ_HEADER_MAX bytes) when given. -1 no such queue, -2 empty.
int getJavaQueueBucket(int32_t id, char* buf, int32_t size, char* header);
// The data length of the first bucket, its header as get does; -1 no such
// queue, -2 empty.
int lookupJavaQueue(int32_t id, char* header);
// Takes the first bucket whose header is "...:<pid>": its data as text into
// *data; 0, -1 no such queue, -2 none for this process.
int takeJavaResult(int32_t id, int32_t pid, std::string* data);

// The synchronous call's hand-over. java_spin_arm, before the call message
// goes out, gives the return queue's put count; java_spin_disarm undoes it
// when the message could not go. java_spin_for_result then spins on this
// thread for at most budget_ns (no sleep, no system call) for pid's result,
// which pid must be waiting for: 0 and *data when it came (pid waits no
// longer), -2 when not (pid keeps waiting and sleeps as before), -1 no such
// queue. Either way the queue is disarmed and the other waiters whose
// results came meanwhile are made runnable.
uint32_t java_spin_arm(int32_t id);
void java_spin_disarm(int32_t id);
int java_spin_for_result(int32_t id, int32_t pid, uint32_t since, int64_t budget_ns, std::string* data);

// ---- listeners ----
// A 4GL listener (wake kind 1 events, 2 the result wake): 0; -1 another
// kind of listener is installed; -4 no such queue; -5 no semaphore.
int installQvrListenerOnJavaQueue(int32_t id, int32_t pid, int32_t claim, int wake_kind);
// The Java side as listener: 0; -1 a 4GL listener is installed; -3 no queue.
int installJavaListener(int32_t id);
// 0; -1 a Java listener; -2 none; -3 installed by another process; -4 no
// such queue.
int uninstallQvrListenerOnJavaQueue(int32_t id, int32_t pid);
// A Java listener is notified through bi_sys_java_event (bi_hooks.h):
// (queue id, data length or 0 when the queue is gone).

// Destroys the queues of pid (a claiming 4GL listener's, else the owner's)
// and drops the listeners pid installed on other queues; pid 0 destroys
// every queue.
void java_remove_queues_of(int32_t pid);
// The teardown's hook: p's queues (null: all).
void java_remove_queues(process_record* p);

// ---- waiting 4GL processes ----
// A process that waits for a Java result (only such a process is woken by
// the return queue, and only its own result is taken).
void java_set_waiting_for_result(int32_t pid, bool on);
bool java_waiting_for_result(int32_t pid);
// A process whose put found its queue full: woken when a get makes room.
void java_wait_for_room(int32_t pid);

// ---- the embedded VM ----
// 0 running; -2 the VM or its companion library could not be started; -3
// the daemon classes failed. The first call makes the one attempt.
int checkForJvmIsRunning();
int32_t java_call_queue();
int32_t java_return_queue();
// Stops the VM's side at the end of the run time (the stop hook).
void java_shutdown();

// Traces (the Java debug log) and errors (the central log).
void java_debug_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void java_error(const char* keyword, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One line to the error log (keyword non-empty) or the trace (empty): at
// once on the run time's thread, else kept until the multiplexer hands it
// to that thread (the log is single-threaded).
void java_log_text(const char* keyword, const char* text);
bool java_on_runtime_thread();
// Registers the deferred log's signal (on the run time's thread; idempotent).
void java_log_init();

// For tests: forget every queue, listener and waiter, and the id counter.
void java_queues_reset();
int java_queue_count();
void java_queue_set_last_id(int32_t id);

// A static method whose signature ends in ")V", called on this thread: 0, or
// -1 (another signature, no VM, no such method, or it threw: logged).
int executeStaticJavaMethod(const char* cls, const char* name, const char* sig, ...);
// The Java side's stop: every queue removed, the listener daemons stopped.
int stopJavaVM();
// The call message of java.execute.static.method (see bi_java.cpp).
struct java_call_arg {
  char type;                    // 'l', 'd' or 's'
  std::string bytes;            // a plain string's text, else the raw value
  std::vector<uint32_t> sizes;  // dimensions; empty for a plain value
};
std::string java_call_message(bool with_result, int32_t return_queue, int32_t pid, bool sync, const std::string& cls,
                              const std::string& method, const std::vector<java_call_arg>& args);
