// The Java built-ins: queues, buckets and listeners for 4GL programs, and the
// calls of static Java methods through the Java side's dispatcher. A
// built-in that must wait (a full queue, a result) puts its process to sleep
// and runs again when the multiplexer wakes it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_java_int.h"
#include "builtins/bi_proc_int.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// Appends v as four bytes, lowest first, whatever the machine's own byte order: 0x00000102 goes
// out as 02 01 00 00.
void put_u32(std::string* m, uint32_t v) {
  for (int i = 0; i < 4; i++) m->push_back(char((v >> (8 * i)) & 0xff));
}

// Sleep, give up the budget and run the same call again when woken.
void sleep_and_repeat() {
  make_sleeping(proces_header);
  cpu_give_up();
  // RE_ENTRY is how java_exec_method tells a wake-up from a first call, so a path that ends the
  // built-in must have it cleared through done_repeating.
  cpu.flags |= CPU_ENTRY | RE_ENTRY;
}

// Clears RE_ENTRY alone and leaves the other flags as they are. Were it left set, a later waiting
// call could look for a result before it had sent its message.
void done_repeating() { cpu.flags &= ~uint32_t(RE_ENTRY); }

int32_t queue_arg(int argc) { return bi_larg(argc, 0); }

// A string argument's declared capacity (for output variables).
int32_t capacity_of(symbol* s) {
  if (!s) return -1;
  if (s->flags & SYMF_STRING) return s->size;
  return -1;
}

int bi_java_new_queue(int argc) {
  int vm = checkForJvmIsRunning();
  if (vm < 0) return ret_lval(vm), 0;
  // The queue belongs to the calling process, so java_remove_queues_of destroys it with that
  // process unless a claiming listener has taken it over.
  int32_t id = createJavaQueue(bi_current_pid());
  ret_lval(id > 0 ? id : -4);
  return 0;
}

int bi_java_destroy_queue(int argc) {
  int32_t id = queue_arg(argc);
  int rc = destroyJavaQueue(id);
  if (rc == -4) java_debug_log("Specified queue %d not found\n", int(id));
  ret_lval(rc);
  return 0;
}

int bi_java_install_listener(int argc) {
  int32_t id = queue_arg(argc);
  if (!java_queue_exists(id)) return ret_lval(-4), 0;
  // Wake kind 1 asks for one process event per bucket. Installing the same kind again returns 0
  // but keeps the first listener's process and claim.
  int rc = installQvrListenerOnJavaQueue(id, bi_current_pid(), bi_larg(argc, 1, 1), 1);
  // -4 can still come here, when another thread destroys the queue after the check above; the
  // other failures become -5.
  ret_lval(rc == 0 ? 0 : rc == -4 ? -4 : -5);
  return 0;
}

int bi_java_uninstall_listener(int argc) {
  int32_t id = queue_arg(argc);
  int rc = uninstallQvrListenerOnJavaQueue(id, bi_current_pid());
  ret_lval(rc == 0 ? 0 : rc == -4 ? -4 : -5);
  return 0;
}

// id, data, length [, header]: a full queue sleeps the process until a get
// makes room (the run time's thread never waits on a queue).
int bi_java_put_bucket(int argc) {
  int32_t id = queue_arg(argc);
  // A repeated call starts from the top, so a queue destroyed while the process slept is noticed
  // here and ends the repetition.
  if (!java_queue_exists(id)) return done_repeating(), ret_lval(-4), 0;
  const char* data = nullptr;
  int32_t size = 0;
  // Unreadable data is no error yet, since a header alone makes a valid bucket.
  if (argc < 2 || !arg(1) || get_aval(arg(1), &data, &size, 0) < 0) data = nullptr;
  int32_t length = bi_larg(argc, 2, size);
  // Keeps the copy inside the value; a negative length passes and counts as 0 in
  // putJavaQueueBucket.
  if (length > size) length = size;
  std::string header = argc > 3 ? bi_sarg(argc, 3, JQ_HEADER_MAX + 1, false) : std::string();
  // -7, the same code that the put's own -2 for a long header gives after the shift by 5 below.
  if (argc > 3 && header.size() >= size_t(JQ_HEADER_MAX)) return done_repeating(), ret_lval(-2 - 5), 0;
  if (!data && header.empty()) return done_repeating(), ret_lval(-5), 0;
  int rc = putJavaQueueBucket(id, data, length, argc > 3 ? header.c_str() : nullptr, false);
  if (rc == JQ_FULL) {
    // The process is noted before it sleeps, and room_callback runs on this same thread, so no
    // wake-up can fall between the two. The repeated call may find the queue full again and sleep
    // once more.
    java_wait_for_room(bi_current_pid());
    sleep_and_repeat();
    return 0;
  }
  done_repeating();
  // The shift keeps the put's codes apart from the -4 and -5 above: a queue that vanished before
  // the put (-4) gives -9.
  ret_lval(rc < 0 ? rc - 5 : 0);
  return 0;
}

// id, buffer, length [, header out]
int bi_java_get_bucket(int argc) {
  int32_t id = queue_arg(argc);
  if (!java_queue_exists(id)) return ret_lval(-1), 0;
  symbol* buf = argc > 1 ? arg(1) : nullptr;
  int32_t cap = capacity_of(buf);
  if (cap < 0) return ret_lval(-2), 0;
  int32_t length = bi_larg(argc, 2, cap);
  // A length outside the buffer means the whole buffer: with a capacity of 20, both 50 and -1
  // become 20.
  if (length > cap || length < 0) length = cap;
  std::vector<char> data(size_t(length) + 1);
  char header[JQ_HEADER_MAX + 1] = {};
  // The bucket leaves the queue even when the buffer is too short, and the rest of its data is
  // lost. A caller can ask java.lookup.queue for the length first.
  int rc = getJavaQueueBucket(id, data.data(), length, header);
  // Shifted past the codes above: a queue gone since the check gives -3, an empty queue -4.
  if (rc < 0) return ret_lval(rc - 2), 0;
  put_sval(buf, data.data(), rc);
  if (argc > 3 && arg(3)) put_sval(arg(3), header, -1);
  ret_lval(rc);
  return 0;
}

// id [, header out]
int bi_java_lookup_queue(int argc) {
  int32_t id = queue_arg(argc);
  if (!java_queue_exists(id)) return ret_lval(-1), 0;
  char header[JQ_HEADER_MAX + 1] = {};
  // Only looks: the bucket stays first in the queue and its data length is returned.
  int rc = lookupJavaQueue(id, header);
  if (rc < 0) return ret_lval(rc - 2), 0;
  if (argc > 1 && arg(1)) put_sval(arg(1), header, -1);
  ret_lval(rc);
  return 0;
}

// The further arguments of a call; false for a type the dispatcher cannot
// take.
bool call_args(int argc, std::vector<java_call_arg>* out) {
  // Arguments 0 and 1 are the class and method names.
  for (int i = 2; i < argc; i++) {
    symbol* s = arg(i);
    if (!s) return false;
    java_call_arg a;
    uint32_t f = s->flags;
    a.type = (f & SYMF_LONG) ? 'l' : (f & SYMF_DOUBLE) ? 'd' : (f & SYMF_STRING) ? 's' : 0;
    if (!a.type) return false;
    if (f & SYMF_ARRAY) {
      int32_t sizes[8] = {};
      int n = get_array_dims_ex(s, sizes, 1);
      void* addr = nullptr;
      int32_t len = 0;
      // More than eight dimensions, or an array without storage, refuses the whole call rather
      // than sending part of it.
      if (n <= 0 || n > 8 || symbol_value_span(s, &addr, &len) < 0 || !addr) return false;
      for (int d = 0; d < n; d++) a.sizes.push_back(uint32_t(sizes[d]));
      a.bytes.assign(static_cast<const char*>(addr), size_t(len));
    } else if (a.type == 'l') {
      int32_t v = get_lval_arg(s);
      a.bytes.assign(reinterpret_cast<const char*>(&v), 4);
    } else if (a.type == 'd') {
      double v = get_dval_arg(s);
      a.bytes.assign(reinterpret_cast<const char*>(&v), 8);
    } else {
      const char* t = nullptr;
      int32_t len = 0;
      if (get_aval(s, &t, &len, 0) < 0 || !t) len = 0;
      a.bytes.assign(t ? t : "", size_t(len));
      // Cuts the text at its first NUL, so padding behind it is not sent: "ab", NUL, "cd" goes out
      // as two bytes.
      a.bytes.resize(std::strlen(a.bytes.c_str()));
    }
    out->push_back(std::move(a));
  }
  return true;
}

// The longest a synchronous call spins for its result before it sleeps.
constexpr int64_t SYNC_SPIN_NS = 10000;

// The result is read as a decimal number, "42" giving 42; text that starts with no number gives 0.
void java_result(const std::string& data) {
  int32_t v = int32_t(std::strtol(data.c_str(), nullptr, 10));
  java_debug_log("java.execute.static.method: got result (%d) from java\n", int(v));
  ret_lval(v);
}

// Works in two passes when a result is wanted: the first sends the message, marks the process as
// waiting and sleeps; the second, entered with RE_ENTRY set, collects the result. A synchronous
// call may finish in the first pass by spinning.
int java_exec_method(int argc, bool wait, bool sync) {
  int vm = checkForJvmIsRunning();
  if (vm < 0) return done_repeating(), ret_lval(vm), 0;
  int32_t pid = bi_current_pid();
  int32_t retq = java_return_queue();
  bool want = wait;
  // Without a return queue no answer could arrive, so the call is sent as one without result and
  // returns 0.
  if (wait && retq <= 0) {
    java_debug_log("java_exec_method: waitForResult suppressed\n");
    want = false;
  }
  if (want && (cpu.flags & RE_ENTRY)) {
    java_debug_log(sync ? "java.execute.static.method: checking Synchronous result from java\n"
                        : "java.execute.static.method: checking Asynchronous result from java\n");
    std::string data;
    int rc = takeJavaResult(retq, pid, &data);
    // Woken without a result of its own: RE_ENTRY is set again and the process stays marked as
    // waiting.
    if (rc == -2) {
      java_debug_log("bufProcId != proces_header->pid\n");
      sleep_and_repeat();
      return 0;
    }
    done_repeating();
    java_set_waiting_for_result(pid, false);
    if (rc < 0) return ret_lval(-4), 0;
    java_result(data);
    return 0;
  }
  done_repeating();
  std::vector<java_call_arg> args;
  if (argc < 2 || !call_args(argc, &args)) return ret_lval(-4), 0;
  std::string cls = bi_sarg(argc, 0, JQ_HEADER_MAX, true);
  std::string method = bi_sarg(argc, 1, JQ_HEADER_MAX, true);
  std::string msg = java_call_message(want, retq, pid, sync, cls, method, args);
  // A synchronous call's result usually comes within microseconds: the
  // thread spins that long for it before the process sleeps.
  bool spin = want && sync;
  // Armed before the message goes out, so that a result arriving before the spin begins still
  // shows as a changed count.
  uint32_t since = spin ? java_spin_arm(retq) : 0;
  if (putJavaQueueBucket(java_call_queue(), msg.data(), int32_t(msg.size()), nullptr, false) != 0) {
    // Left armed, the return queue would keep its semaphore silent for later results.
    if (spin) java_spin_disarm(retq);
    return ret_lval(-4), 0;
  }
  if (!want) {
    java_debug_log("java.execute.static.method: not waiting for result value, assuming success\n");
    ret_lval(0);
    return 0;
  }
  java_debug_log("java.execute.static.method: waiting for result (proc %d)\n", int(pid));
  // Marking after the put is early enough: the callback that drops results nobody waits for runs
  // on this thread, which is still busy here.
  java_set_waiting_for_result(pid, true);
  if (spin) {
    std::string data;
    int rc = java_spin_for_result(retq, pid, since, SYNC_SPIN_NS, &data);
    if (rc == 0) return java_result(data), 0;
    if (rc == -1) return java_set_waiting_for_result(pid, false), ret_lval(-4), 0;
  }
  sleep_and_repeat();
  return 0;
}

int bi_java_execute(int argc) { return java_exec_method(argc, false, false); }
int bi_java_execute_sync(int argc) { return java_exec_method(argc, true, true); }
int bi_java_execute_async(int argc) { return java_exec_method(argc, true, false); }

}  // namespace

// Lays the call out without padding. Class "A", method "b" and one long 5, no result: 01, then 01
// 00 00 00 'A', 01 00 00 00 'b', the count 01, then 'l', 00 dimensions and the four value bytes,
// 18 bytes in all. A wanted result puts 13 more bytes after the first.
std::string java_call_message(bool with_result, int32_t return_queue, int32_t pid, bool sync, const std::string& cls,
                              const std::string& method, const std::vector<java_call_arg>& args) {
  std::string m;
  m.push_back(char(with_result ? 2 : 1));
  if (with_result) {
    put_u32(&m, uint32_t(return_queue));
    put_u32(&m, 0);
    put_u32(&m, uint32_t(pid));
    m.push_back(char(sync ? 1 : 0));
  }
  for (const std::string* t : {&cls, &method}) {
    size_t n = std::min<size_t>(t->size(), JQ_HEADER_MAX - 1);
    put_u32(&m, uint32_t(n));
    m.append(*t, 0, n);
  }
  m.push_back(char(args.size()));
  for (const java_call_arg& a : args) {
    m.push_back(a.type);
    m.push_back(char(a.sizes.size()));
    // Only a plain string needs its length; a long or double has a fixed size, and an array
    // carries its dimensions.
    if (a.sizes.empty() && a.type == 's') put_u32(&m, uint32_t(a.bytes.size()));
    for (uint32_t s : a.sizes) put_u32(&m, s);
    m += a.bytes;
  }
  return m;
}

// A const table at namespace scope is local to its file unless declared extern. The null pair
// marks its end.
extern const builtin_impl bi_java_builtins[] = {
    {"java.destroy.queue", bi_java_destroy_queue},
    {"java.execute.static.method", bi_java_execute},
    {"java.execute.static.method.async", bi_java_execute_async},
    {"java.execute.static.method.sync", bi_java_execute_sync},
    {"java.get.bucket", bi_java_get_bucket},
    {"java.install.listener", bi_java_install_listener},
    {"java.lookup.queue", bi_java_lookup_queue},
    {"java.new.queue", bi_java_new_queue},
    {"java.put.bucket", bi_java_put_bucket},
    {"java.uninstall.listener", bi_java_uninstall_listener},
    {nullptr, nullptr},
};

