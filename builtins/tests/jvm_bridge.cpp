// The Java bridge with the embedded VM: one VM for the whole program (so the
// cases run in one process, in order), our jars and libjvm2qvr in a
// temporary installation, and 4GL processes that call the built-ins.
#include <jni.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "builtins/bi_java_int.h"
#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_hooks.h"

// Drives the Java built-ins from 4GL processes and checks their results, their log texts and the
// queues between both sides. Failed starts are tried in forked children, the next test starts the
// VM in this process, later ones use it and the last one stops it, so the order of the tests
// matters. Results from Java threads arrive through the multiplexer, which the waiting tests
// therefore keep serving instead of blocking. Log texts gather in one vector that is emptied
// before each test.
JNIEnv* java_test_env();

namespace vmtest {
namespace {

constexpr const char* TEST_CLASS = "tolvex/bridgetest/TestMethods";

// Filled by the log hook. A forked child adds to its own copy, so its texts have to be checked
// inside the child.
std::vector<std::string> logged;
void capture_log(const char* text) { logged.push_back(text); }

bool logged_has(const std::string& part) {
  for (const std::string& l : logged)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// An int returned by a static method of the test class, called from here.
int java_int(const char* name) {
  // A failed class or method lookup leaves a Java exception pending, so it ends as -1001, just
  // like a method that throws. The exception must be cleared, since most JNI calls are not allowed
  // while one is pending.
  JNIEnv* env = java_test_env();
  jclass k = env->FindClass(TEST_CLASS);
  jmethodID m = k ? env->GetStaticMethodID(k, name, "()I") : nullptr;
  int v = m ? env->CallStaticIntMethod(k, m) : -1000;
  if (env->ExceptionCheck()) env->ExceptionClear(), v = -1001;
  return v;
}

// Serves the multiplexer until cond holds (at most 10 s).
template <class F>
bool serve_until(F cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The wait is bounded so that cond and the deadline are looked at again even when no input
    // arrives; a Java thread can make cond true without sending any.
    ipc_wait_input(20 * 1000);
  }
  return true;
}

// The installation and the environment are made once for the suite, the hooks and the log afresh
// for each test. The VM outlives the single tests, so counters on the Java side carry over from
// one to the next.
class JavaVmTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    namespace fs = std::filesystem;
    fs::create_directories(root + "/java");
    fs::create_directories(root + "/shlib");
    std::string bin = TOLVEX_BINARY_DIR;
    fs::copy_file(bin + "/java/tolvex-bridge.jar", root + "/java/tolvex-bridge.jar");
    fs::copy_file(bin + "/java-tests/tolvex-bridge-tests.jar", root + "/java/tolvex-bridge-tests.jar");
    fs::copy_file(bin + "/shlib/libjvm2qvr.so", root + "/shlib/libjvm2qvr.so");
    // Entries that do not exist are passed over by the VM.
    setenv("CLASSPATH", (root + "/user-classes").c_str(), 1);
    // Both variables are set before the VM starts, because a VM takes its class path at creation.
    // They name different directories so that a test can tell the order in which they are joined.
    setenv("ZRE_CLASSPATH", (root + "/site-classes").c_str(), 1);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    // Static, because h keeps a pointer to it and the hooks are used after SetUp has returned.
    static const mr_ds_hooks ds = {.send_message = cap_message};
    mr_hooks h{};
    h.ds = &ds;
    vmwire::wire(h, nullptr);
    switch_to_process(initial_process);
    al_test_tables().vm.log_hook = capture_log;
    al_test_install();
    log_set_mask(LOG_HOOK);
    // Cleared last, so that texts logged during the wiring do not count for the test.
    logged.clear();
  }
  // Runs name as p until it completes, serving the multiplexer between the
  // repeats as the scheduler would.
  int32_t run(process_record* p, const char* name, const std::vector<symbol*>& args) {
    // A built-in that has to wait puts p to sleep and its call gives false; once p is runnable the
    // same call is repeated with the same arguments. The limit turns a built-in that keeps going
    // back to sleep into a failure instead of a hang.
    for (int i = 0; i < 500; i++) {
      if (c.call(p, name, args)) return c.lresult();
      EXPECT_TRUE(serve_until([&] { return p->state == P_RUN; })) << name << " was never woken";
    }
    ADD_FAILURE() << name << " never completed";
    return INT32_MIN;
  }
};

// One start attempt per run: each failing start is tried in a child, before
// this program's own VM starts, and must give its code on every call.
TEST_F(JavaVmTest, FailedStartsKeepTheirCode) {
  namespace fs = std::filesystem;
  // It holds the JNI library but no jars, so the start gets past loading the library and fails at
  // the first class. The directory "empty" lacks the library too and fails one step earlier.
  std::string bare = root + "/bare";  // an installation without our Java side
  fs::create_directories(bare + "/shlib");
  fs::copy_file(root + "/shlib/libjvm2qvr.so", bare + "/shlib/libjvm2qvr.so");
  std::string empty = root + "/empty";
  fs::create_directories(empty);
  struct {
    const char* what;
    std::string java_home;
    std::string zre;
    int code;
    const char* logged_text;
    bool vm_step;  // the failure is the VM's start: "JVMI not available" too
  } cases[] = {
      {"no libjvm", root + "/no-java", root, -2, "Unable to load java library", true},
      {"no libjvm2qvr", "", empty, -2, "Unable to open shared library: jvm2qvr", false},
      {"no daemon classes", "", bare, -3, "Unable to find class tolvex/bridge/DispatchMethodListener", true},
  };
  for (const auto& t : cases) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // An empty java_home leaves the inherited setting, so the VM's own library can be found and
      // the failure comes from a later step.
      if (!t.java_home.empty()) setenv("JAVA_HOME", t.java_home.c_str(), 1);
      setenv("ZRE", t.zre.c_str(), 1);
      al_env_reset();
      unsetenv("ZRE_CLASSPATH");
      unsetenv("CLASSPATH");
      // The second call must repeat the first one's code rather than try again or report success,
      // and the built-in below must give that code to a 4GL process as well.
      int first = checkForJvmIsRunning();
      int second = checkForJvmIsRunning();
      process_record* p = create_process("oprcidle", 1);
      caller c2;
      bool done = p && c2.call(p, "java.new.queue", {});
      int third = done ? c2.lresult() : 0;
      // Without a process only the two direct calls count. The "not available" text must appear
      // exactly when vm_step is set, so a surplus text fails the case too.
      bool ok = first == t.code && second == t.code && (!p || third == t.code) && logged_has(t.logged_text) &&
                logged_has("Unable to start the JavaVM - JVMI not available!") == t.vm_step;
      // The verdict crosses to the parent as the exit code, since a failed expectation recorded
      // here would stay in the child. _exit skips the exit handlers and buffered output inherited
      // from the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child killed by a signal from one that ended with a wrong code.
    ASSERT_TRUE(WIFEXITED(status)) << t.what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << t.what << ": every call gives " << t.code << " and the failure is logged";
  }
}

TEST_F(JavaVmTest, StaticVoidMethodsRunAndThrowsAreLogged) {
  ASSERT_EQ(checkForJvmIsRunning(), 0) << joined(logged);
  const char* cp = std::getenv("CLASSPATH");
  ASSERT_TRUE(cp);
  EXPECT_EQ(std::string(cp), root + "/site-classes:" + root + "/java/tolvex-bridge-tests.jar:" + root +
                                 "/java/tolvex-bridge.jar:" + root + "/java:" + root + "/user-classes")
      << "the installation's setting, its jars and directory, then the user's class path";
  EXPECT_GT(java_call_queue(), 0);
  EXPECT_GT(java_return_queue(), 0);
  EXPECT_EQ(executeStaticJavaMethod(TEST_CLASS, "hello", "()V"), 0);
  EXPECT_EQ(executeStaticJavaMethod(TEST_CLASS, "hello", "()V"), 0);
  // The count is absolute, so no earlier test may call hello in this VM; the two calls above are
  // its first.
  EXPECT_EQ(java_int("calls"), 2);
  EXPECT_EQ(executeStaticJavaMethod(TEST_CLASS, "one", "()I"), -1);
  EXPECT_TRUE(logged_has("Only static void method calls are supported"));
  EXPECT_EQ(executeStaticJavaMethod(TEST_CLASS, "fail", "()V"), -1);
  EXPECT_TRUE(logged_has("Exception occured in fail ()V"));
  EXPECT_EQ(executeStaticJavaMethod(TEST_CLASS, "noSuchMethod", "()V"), -1);
}

TEST_F(JavaVmTest, SyncCallsReturnResultsWhileOtherProcessesRun) {
  process_record* caller_p = start();
  process_record* other = start();
  ASSERT_TRUE(caller_p && other);
  symbol* cls = c.str(TEST_CLASS, 64);
  // The method takes a while, so this first call only sends the request and puts the caller to
  // sleep. The run below repeats it for the woken process and collects the 7.
  EXPECT_FALSE(c.call(caller_p, "java.execute.static.method.sync", {cls, c.str("slow"), c.lng(200)}));
  EXPECT_EQ(caller_p->state, P_SLEEP) << "the caller waits for its result";
  ASSERT_TRUE(c.call(other, "java.new.queue", {})) << "another process runs meanwhile";
  EXPECT_GT(c.lresult(), 0);
  EXPECT_TRUE(serve_until([&] { return caller_p->state == P_RUN; })) << "the result wakes the caller";
  EXPECT_EQ(run(caller_p, "java.execute.static.method.sync", {cls, c.str("slow"), c.lng(200)}), 7);
  symbol* numbers = c.longs(3);
  // Fills the array with 10, 20 and 30, which the "sum" case adds up to 60.
  for (int i = 0; i < 3; i++) static_cast<int32_t*>(numbers->value.p)[i] = 10 * (i + 1);
  // The order of the cases counts: "add" runs with two longs, then with one, then with two again,
  // so a remembered method must not be used for other argument types. "half" gives 4 for 9.0 and
  // for the long 9, since 4.5 is cut to an integer.
  struct {
    const char* builtin;
    const char* method;
    std::vector<symbol*> args;
    int32_t result;
  } cases[] = {
      {"java.execute.static.method.sync", "one", {}, 1},
      {"java.execute.static.method.async", "one", {}, 1},
      {"java.execute.static.method.sync", "add", {c.lng(2), c.lng(40)}, 42},
      {"java.execute.static.method.sync", "textLength", {c.str("four", 10)}, 4},
      {"java.execute.static.method.sync", "half", {c.dbl(9.0)}, 4},
      // A method found once is found again only for the same argument types.
      {"java.execute.static.method.sync", "add", {c.lng(5)}, -1},
      {"java.execute.static.method.sync", "add", {c.lng(1), c.lng(2)}, 3},
      {"java.execute.static.method.sync", "half", {c.lng(9)}, 4},
      {"java.execute.static.method.sync", "textLength", {c.lng(9)}, -1},
      {"java.execute.static.method.sync", "nothing", {}, 0},
      {"java.execute.static.method.sync", "sum", {numbers}, 60},
      {"java.execute.static.method.sync", "fail", {}, -1},
      {"java.execute.static.method.sync", "noSuchMethod", {}, -1},
      // An integer division by zero is still Java's ArithmeticException.
      {"java.execute.static.method.sync", "divide", {c.lng(1), c.lng(0)}, -99},
      {"java.execute.static.method.sync", "divide", {c.lng(84), c.lng(2)}, 42},
  };
  for (auto& t : cases) {
    std::vector<symbol*> args = {cls, c.str(t.method)};
    args.insert(args.end(), t.args.begin(), t.args.end());
    EXPECT_EQ(run(caller_p, t.builtin, args), t.result) << t.builtin << " " << t.method;
  }
  EXPECT_TRUE(logged_has("asked to fail")) << "a method that throws is logged";
  // Read first and compared as a difference, because earlier tests have already called hello.
  int before = java_int("calls");
  ASSERT_TRUE(c.call(caller_p, "java.execute.static.method", {cls, c.str("hello")}));
  EXPECT_EQ(c.lresult(), 0) << "no result is waited for";
  EXPECT_TRUE(serve_until([&] { return java_int("calls") == before + 1; }));
}

TEST_F(JavaVmTest, JavaListenerGetsThePutsAndIsToldWhenTheQueueGoes) {
  process_record* p = start();
  ASSERT_TRUE(p);
  ASSERT_TRUE(c.call(p, "java.new.queue", {}));
  // One queue for each direction, so the test cannot read back its own put.
  int32_t to_java = c.lresult();
  ASSERT_TRUE(c.call(p, "java.new.queue", {}));
  int32_t from_java = c.lresult();
  symbol* cls = c.str(TEST_CLASS, 64);
  EXPECT_EQ(run(p, "java.execute.static.method.sync", {cls, c.str("startEcho"), c.lng(to_java), c.lng(from_java)}),
            0);
  ASSERT_TRUE(c.call(p, "java.put.bucket", {c.lng(to_java), c.str("ping"), c.lng(4), c.str("h")}));
  EXPECT_EQ(c.lresult(), 0);
  symbol* buf = c.str("", 16);
  symbol* header = c.str("", 16);
  // The lookup leaves the bucket in its queue, so the get that follows still finds it.
  ASSERT_TRUE(serve_until([&] { return lookupJavaQueue(from_java, nullptr) >= 0; }));
  ASSERT_TRUE(c.call(p, "java.get.bucket", {c.lng(from_java), buf, c.lng(16), header}));
  EXPECT_EQ(c.lresult(), 4);
  EXPECT_EQ(std::string(buf->value.s, 4), "ping");
  // The put carried the header "h"; "echo" shows that the bucket came by way of the Java listener.
  EXPECT_EQ(std::string(header->value.s, 4), "echo");
  // Java threads put and block like any thread: a listener of ours sees them.
  ASSERT_TRUE(c.call(p, "java.install.listener", {c.lng(from_java)}));
  EXPECT_EQ(run(p, "java.execute.static.method.sync", {cls, c.str("putFromThread"), c.lng(from_java), c.lng(3)}), 0);
  EXPECT_TRUE(serve_until([&] { return lookupJavaQueue(from_java, nullptr) >= 0; }));
  // Only to_java has a Java listener, from_java has one of the run time's, so removing both queues
  // must add exactly one end.
  int ends = java_int("listenerEnds");
  java_remove_queues(p);
  EXPECT_TRUE(serve_until([&] { return java_int("listenerEnds") == ends + 1; })) << "told 0 when the queue went";
}

// Last: the stop runs stopAll, and the VM is not started again.
TEST_F(JavaVmTest, ShutdownStopsTheJavaSide) {
  // Both queue numbers were above 0 while the VM ran; after the stop no queue may be left, and a
  // new start attempt gives -2.
  java_shutdown();
  EXPECT_EQ(java_call_queue(), 0);
  EXPECT_EQ(java_queue_count(), 0);
  EXPECT_EQ(checkForJvmIsRunning(), -2);
}

}  // namespace
}  // namespace vmtest
