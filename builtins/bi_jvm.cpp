// The embedded Java VM: one start attempt per run (libjvm by dlopen, our JNI
// companion library libjvm2qvr, the daemon classes of our Java side), static
// void calls, queue events to Java listeners, and the stop.
//
// libjvm is never linked: $JAVA_HOME/lib/server/libjvm.so is loaded when
// JAVA_HOME is set, else the library the build found, and JNI_CreateJavaVM
// is bound by name. The thread that creates the VM (the run time's) stays
// attached; other threads attach for one call and detach again.
#include <dirent.h>
#include <dlfcn.h>
#include <jni.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_hooks_int.h"
#include "builtins/bi_java_int.h"
#include "builtins/jvm2qvr/jvm2qvr.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shlib.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"

#ifndef TOLVEX_JVM_LIBRARY
#define TOLVEX_JVM_LIBRARY "libjvm.so"
#endif

namespace {

constexpr const char* JAVA_NAME = "OpenJDK";
constexpr int JAVA_MIN_VERSION = 17;
constexpr const char* DISPATCH_CLASS = "tolvex/bridge/DispatchMethodListener";
constexpr const char* DAEMON_CLASS = "tolvex/bridge/QueueListenerDaemon";

using create_vm_fn = jint (*)(JavaVM**, void**, void*);

// 0 means the VM runs, -2 that the libraries, the call queue, the VM or its version failed, and -3
// that the Java classes or their start method failed. java_shutdown sets -2, so no later check
// tries a second start.
int start_state = 1;  // 1 not tried, else the result of the one attempt
// Java listeners hear of their queues from the start attempt to the stop.
bool queue_events = false;
void* jvm_lib = nullptr;
void* qvr_lib = nullptr;
// Set by load_jvm2qvr and handed to Java as a system property by startJavaVM, so the companion
// library has to be loaded before the VM is created.
std::string qvr_path;
JavaVM* vm = nullptr;
// Both classes are held as global references, since a local one is valid only in the thread that
// got it. They also keep the classes loaded, on which the method ID in dispatch_event depends.
jclass dispatch_class = nullptr;
jclass daemon_class = nullptr;
jmethodID dispatch_event = nullptr;
// Queue numbers of the bridge itself; 0 stands for none, before the start, after a failed one and
// after the stop.
int32_t call_queue = 0;
int32_t return_queue = 0;

// The setters of libjvm2qvr through which our callbacks are handed over. Either all six are bound
// or all are null, because load_jvm2qvr empties the struct when one is missing; java_shutdown
// relies on this and tests only put.
struct qvr_setters {
  void (*put)(jvm_put_bucket_fn);
  void (*get)(jvm_get_bucket_fn);
  void (*lookup)(jvm_lookup_queue_fn);
  void (*install)(jvm_install_listener_fn);
  void (*debug)(jvm_log_fn);
  void (*error)(jvm_log_fn);
} qvr{};

bool tracing() { return (dbg_flags & DBG_dbgjvmi) != 0; }

// ---- the callbacks of libjvm2qvr (Java threads) ----
int32_t cb_put(int32_t queue, const char* data, int32_t length, const char* header) {
  // Java sees -1 for a missing queue. The codes of putJavaQueueBucket are therefore moved down by
  // 2, so that its own -1 arrives as -3 and can't be taken for that case.
  if (!java_queue_exists(queue)) return -1;
  int rc = putJavaQueueBucket(queue, data, length, header, true);
  return rc < 0 ? rc - 2 : rc;
}
int32_t cb_get(int32_t queue, char* buf, int32_t size, char* header) {
  int rc = getJavaQueueBucket(queue, buf, size, header);
  // Here -1 passes through unchanged and only the lower codes are moved, so -2 becomes -4; zero
  // and positive results stay as they are.
  return rc < 0 && rc != -1 ? rc - 2 : rc;
}
int32_t cb_lookup(int32_t queue, char* header) {
  int rc = lookupJavaQueue(queue, header);
  return rc < 0 && rc != -1 ? rc - 2 : rc;
}
int32_t cb_install(int32_t queue) {
  if (!java_queue_exists(queue)) return -1;
  // The kind of failure is lost on purpose of the interface: each negative code reaches Java as
  // -3, apart from the -1 for a missing queue.
  return installJavaListener(queue) < 0 ? -3 : 0;
}
void cb_error(const char* text) { java_log_text("java", text); }
void cb_debug(const char* text) { java_debug_log("%s\n", text); }

// The JNI environment of this thread; attached reports a fresh attach.
JNIEnv* prepare(bool* attached) {
  *attached = false;
  if (!vm) return nullptr;
  JNIEnv* env = nullptr;
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
  if (rc == JNI_OK) return env;
  // Only a detached thread can be helped by attaching; any other code, such as an unsupported JNI
  // version, ends here without an environment.
  if (rc != JNI_EDETACHED) return nullptr;
  // Attached as a daemon, the thread does not count among those the VM waits for when it ends.
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  *attached = true;
  return env;
}
// Undoes only an attach made by the matching prepare. A thread that was attached before, such as a
// Java thread or the creator of the VM, must keep its environment, as frames further up may still
// use it.
void unprepare(bool attached) {
  if (attached && vm) vm->DetachCurrentThread();
}

// A pending exception is described (to the VM's error stream) and cleared.
bool exception(JNIEnv* env) {
  // With an exception pending, most JNI functions may not be called, so callers run this before
  // they go on using env or detach.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

std::string jvm_library_path() {
  const char* home = std::getenv("JAVA_HOME");
  // An empty JAVA_HOME counts as unset. With /opt/jdk the result is /opt/jdk/lib/server/libjvm.so.
  if (home && *home) return std::string(home) + "/lib/server/libjvm.so";
  return TOLVEX_JVM_LIBRARY;
}

// libjvm and its entry point.
create_vm_fn retrieveJNIFunctionPointers() {
  std::string path = jvm_library_path();
  // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_GLOBAL
  // offers the symbols of libjvm to libraries loaded afterwards.
  if (!jvm_lib) jvm_lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!jvm_lib) {
    java_error("retrieveJNIFunctionPointers", "Unable to load java library (%s). Install %s %d!", path.c_str(),
               JAVA_NAME, JAVA_MIN_VERSION);
    java_debug_log("Loading java system library (%s) dynamically failed\n", path.c_str());
    return nullptr;
  }
  auto f = reinterpret_cast<create_vm_fn>(::dlsym(jvm_lib, "JNI_CreateJavaVM"));
  if (!f) {
    java_error("retrieveJNIFunctionPointers", "Unable to get all shared functions in java system library");
    java_debug_log("Unable to find shared library functions in java library\n");
    ::dlclose(jvm_lib);
    // The handle is cleared along with the close, since a non-null jvm_lib is taken as a loaded
    // library above.
    jvm_lib = nullptr;
    return nullptr;
  }
  java_debug_log("Dynamic load of java system library succeeded\n");
  return f;
}

bool load_jvm2qvr() {
  // The full path is looked up separately because the Java side needs it later, not just the
  // handle.
  qvr_path = sli_find("libjvm2qvr.so");
  qvr_lib = qvr_path.empty() ? nullptr : sli_open("libjvm2qvr.so");
  if (!qvr_lib) {
    java_error("openSharedLibrary", "Unable to open shared library: jvm2qvr (no execute permissions?)");
    java_debug_log("Loading library jvm2qvr failed (no execute permissions?)\n");
    return false;
  }
  qvr.put = reinterpret_cast<decltype(qvr.put)>(::dlsym(qvr_lib, "setJvmPutBucketCallBack"));
  qvr.get = reinterpret_cast<decltype(qvr.get)>(::dlsym(qvr_lib, "setJvmGetBucketCallBack"));
  qvr.lookup = reinterpret_cast<decltype(qvr.lookup)>(::dlsym(qvr_lib, "setJvmLookupQueueCallBack"));
  qvr.install = reinterpret_cast<decltype(qvr.install)>(::dlsym(qvr_lib, "setJvmInstallListenerCallBack"));
  qvr.debug = reinterpret_cast<decltype(qvr.debug)>(::dlsym(qvr_lib, "setJvmDebugLog"));
  qvr.error = reinterpret_cast<decltype(qvr.error)>(::dlsym(qvr_lib, "setJvmErrorLog"));
  if (!qvr.put || !qvr.get || !qvr.lookup || !qvr.install || !qvr.debug || !qvr.error) {
    java_error("openSharedLibrary", "Unable to find shared functions in jvm2qvr");
    java_debug_log("Unable to find shared library function in jvm2qvr\n");
    sli_close(qvr_lib);
    qvr_lib = nullptr;
    qvr = {};
    return false;
  }
  // Errors are routed to our log as soon as the library is bound, before the queue callbacks are
  // set. This callback stays in place at the stop, unlike the other five.
  qvr.error(cb_error);
  java_debug_log("Load of jvm2qvr succeeded\n");
  // Decided once at load time: without the trace flag the library gets no debug callback at all.
  if (tracing()) {
    java_debug_log("Enabling debugging into shared libraries\n");
    qvr.debug(cb_debug);
  }
  return true;
}

// ZRE_CLASSPATH, the jars of $ZRE/java (sorted), $ZRE/java itself and
// CLASSPATH, joined with ':'.
std::string buildJavaClassPath() {
  std::string dir = std::string(al_zre_root()) + "/java";
  std::vector<std::string> parts;
  // Unset and empty variables are both skipped, since an empty element of a Java class path means
  // the current directory.
  if (const char* z = std::getenv("ZRE_CLASSPATH"); z && *z) parts.push_back(z);
  std::vector<std::string> jars;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // The length test keeps the compare position from going below zero and also leaves out a
      // file called just ".jar".
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jar") == 0) jars.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  // readdir gives the names in no fixed order, while Java takes a class from the first element
  // that has it. Sorting makes the choice the same on each machine.
  std::sort(jars.begin(), jars.end());
  parts.insert(parts.end(), jars.begin(), jars.end());
  // The directory itself serves class files that lie there outside a jar; a directory element does
  // not cover the jars in it, which is why they are listed one by one.
  parts.push_back(dir);
  if (const char* c = std::getenv("CLASSPATH"); c && *c) parts.push_back(c);
  std::string cp;
  for (const std::string& p : parts) {
    // The separator is put only between parts: "/a.jar" and "/zre/java" give "/a.jar:/zre/java",
    // with no empty element at the front.
    if (!cp.empty()) cp += ':';
    cp += p;
  }
  java_debug_log("Setting classpath to %s\n", cp.c_str());
  ::setenv("CLASSPATH", cp.c_str(), 1);
  return cp;
}

// JNI 1.8 and a Java of JAVA_MIN_VERSION or later.
bool checkJVMVersion(JNIEnv* env) {
  jint v = env->GetVersion();
  std::string version = "?";
  int major = 0;
  jclass sys = env->FindClass("java/lang/System");
  jmethodID prop = sys ? env->GetStaticMethodID(sys, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : nullptr;
  if (prop) {
    // "17.0.9" (releases before 9 say "1.8.0_x", whose major 1 is refused).
    jstring key = env->NewStringUTF("java.version");
    auto val = static_cast<jstring>(env->CallStaticObjectMethod(sys, prop, key));
    // After an exception the returned value can't be used; version then stays "?" and major 0,
    // which the test below refuses.
    if (val && !env->ExceptionCheck()) {
      const char* t = env->GetStringUTFChars(val, nullptr);
      if (t) {
        version = t;
        // atoi stops at the first character that is no digit, so "17.0.9" gives 17 and "21-ea"
        // gives 21.
        major = std::atoi(t);
        env->ReleaseStringUTFChars(val, t);
      }
    }
  }
  // Clears what a failed lookup or call above has left pending, so that the caller can go on with
  // JNI calls.
  exception(env);
  if (v < JNI_VERSION_1_8 || major < JAVA_MIN_VERSION) {
    java_error("checkJVMVersion", "Incorrect Java version, got %s, expected %d or higher", version.c_str(),
               JAVA_MIN_VERSION);
    java_debug_log("Incorrect Java version, got version %s\n", version.c_str());
    java_debug_log("Make sure %s %d (or higher) is installed\n\n", JAVA_NAME, JAVA_MIN_VERSION);
    return false;
  }
  java_debug_log("Java version ok, got %s, need %d or higher\n", version.c_str(), JAVA_MIN_VERSION);
  return true;
}

// Finds the two bridge classes on the class path given to the VM and the static method for queue
// events. The result is 0 or -3, which startJavaVM passes on as its own.
int loadJavaDaemonClasses(JNIEnv* env) {
  java_debug_log("Loading Java daemon classes\n");
  struct {
    const char* name;
    const char* shortname;
    jclass* out;
  } classes[] = {{DISPATCH_CLASS, "DispatchMethodListener", &dispatch_class},
                 {DAEMON_CLASS, "QueueListenerDaemon", &daemon_class}};
  for (auto& c : classes) {
    jclass k = env->FindClass(c.name);
    if (!k) {
      exception(env);
      java_error("loadJavaDaemonClasses()", "Unable to find class %s", c.name);
      java_debug_log("Failed to load daemon class %s, see also error log!\n", c.shortname);
      java_debug_log("Failed to load Java daemon classes\n");
      return -3;
    }
    *c.out = static_cast<jclass>(env->NewGlobalRef(k));
    // The thread that runs this stays attached and does not return to Java, so its local
    // references would not be released by themselves.
    env->DeleteLocalRef(k);
  }
  // "(III)V" is a static method with three int arguments and no result; sendJavaQueueEvent must
  // pass exactly these.
  dispatch_event = env->GetStaticMethodID(daemon_class, "dispatchQueueEvent", "(III)V");
  if (!dispatch_event) {
    exception(env);
    java_debug_log("Failed to load Java daemon classes\n");
    return -3;
  }
  return 0;
}

// Without an environment the references are only forgotten. The cleared fields make
// sendJavaQueueEvent answer -1 from then on.
void unloadJavaDaemonClasses(JNIEnv* env) {
  java_debug_log("Unloading Java daemon classes\n");
  if (env && dispatch_class) env->DeleteGlobalRef(dispatch_class);
  if (env && daemon_class) env->DeleteGlobalRef(daemon_class);
  dispatch_class = daemon_class = nullptr;
  dispatch_event = nullptr;
}

// Passes one event to the Java daemon as (queue, 0, value) from whatever thread raised it,
// attaching that thread for the call if needed. Gives -1 when the VM or the daemon class is not
// there or the Java method threw.
int sendJavaQueueEvent(int32_t queue, int32_t value) {
  bool attached;
  JNIEnv* env = prepare(&attached);
  if (!env || !daemon_class || !dispatch_event) {
    java_debug_log("Unable to prepare RNI thread for Java\n");
    unprepare(attached);
    return -1;
  }
  env->CallStaticVoidMethod(daemon_class, dispatch_event, jint(queue), jint(0), jint(value));
  // Has to come before unprepare, as env is no longer valid once the thread is detached.
  bool failed = exception(env);
  unprepare(attached);
  return failed ? -1 : 0;
}

// Creates the VM, checks its version, settles the signal handlers, loads the daemon classes and
// starts the dispatcher on the given queue. Each step needs the one before it; -2 tells of a
// failure up to the version check, -3 of one after it.
int startJavaVM(int32_t queue) {
  create_vm_fn create = retrieveJNIFunctionPointers();
  if (!create) return -2;
  // Both strings are named locals because the options hold bare pointers into them, which must
  // stay valid until the VM is created.
  std::string cp = "-Djava.class.path=" + buildJavaClassPath();
  std::string lib = "-Dtolvex.jvm2qvr=" + qvr_path;
  // -Xrs: the VM leaves SIGINT, SIGTERM, SIGHUP and SIGQUIT to us. The VM's
  // own SIGSEGV, SIGBUS, SIGFPE and SIGILL handlers stay: its null and
  // division checks depend on them.
  JavaVMOption options[] = {{const_cast<char*>(cp.c_str()), nullptr},
                            {const_cast<char*>(lib.c_str()), nullptr},
                            {const_cast<char*>("-Xrs"), nullptr},
                            {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = jint(sizeof options / sizeof options[0]);
  args.options = options;
  // An option unknown to the VM makes the creation fail, instead of being dropped silently.
  args.ignoreUnrecognized = JNI_FALSE;
  struct sigaction old_int{}, old_term{};
  // With a null new action sigaction only reads. The handlers must be noted before the VM is
  // created, as they are put back afterwards if the override is set.
  sigaction(SIGINT, nullptr, &old_int);
  sigaction(SIGTERM, nullptr, &old_term);
  JNIEnv* env = nullptr;
  if (create(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK || !env) {
    vm = nullptr;
    java_debug_log("Could not initialize Java thread frame for RNI\n");
    return -2;
  }
  if (!checkJVMVersion(env)) return -2;
  if (mr_res.override_java_signals) {
    java_debug_log("Overriding signal handlers of JavaVM%s \n",
                   mr_res.override_java_sigusr1 ? "" : " (excluding SIGUSR1)");
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  } else {
    java_debug_log("Using Java signal handlers (for e.g. SIGFPE)\n");
  }
  if (loadJavaDaemonClasses(env) < 0) return -3;
  java_debug_log("Starting DispatchMethodListener at java side\n");
  jmethodID start = env->GetStaticMethodID(dispatch_class, "start", "(I)V");
  if (start) env->CallStaticVoidMethod(dispatch_class, start, jint(queue));
  // A missing method leaves an exception pending too; the exit on -3 does not call exception in
  // that case, since the first operand already decides.
  if (!start || exception(env)) {
    java_error("checkForJvmIsRunning", "Unable to start dispatch method listener");
    java_debug_log("Unable to start dispatch method listener at java side\n");
    return -3;
  }
  java_debug_log("JavaVM succesfully started\n");
  return 0;
}

// The one start: companion library, callbacks, call queue, VM, then return queue. A failure up to
// the VM gives a negative code, while a failure of the return queue is only logged.
int start_attempt() {
  java_debug_log("Trying to start JavaVM\n");
  if (!load_jvm2qvr()) return -2;
  // The callbacks are set before the VM exists, because the dispatcher started by startJavaVM may
  // use the queues at once.
  qvr.put(cb_put);
  qvr.get(cb_get);
  qvr.lookup(cb_lookup);
  qvr.install(cb_install);
  queue_events = true;
  call_queue = createJavaQueue(0);
  // The queue has to exist first, as its number is the argument of the dispatcher's start method.
  int rc = call_queue > 0 ? startJavaVM(call_queue) : -2;
  if (rc != 0) {
    java_debug_log("Unable to start JavaVM - JVMI not available\n");
    java_error("checkForJvmIsRunning", "Unable to start the JavaVM - JVMI not available!");
    if (call_queue > 0) destroyJavaQueue(call_queue);
    call_queue = 0;
    return rc;
  }
  return_queue = createJavaQueue(0);
  // Without this listener Java methods can still be called, so the start counts as done and
  // return_queue is reset to 0.
  if (return_queue <= 0 || installQvrListenerOnJavaQueue(return_queue, 0, 0, 2) != 0) {
    if (return_queue > 0) destroyJavaQueue(return_queue);
    return_queue = 0;
    java_error("checkForJvmIsRunning",
               "Failed to install listener to intercept return values of Java methods, return values not checked.");
  }
  return 0;
}

}  // namespace

// Before the start attempt and after the stop an event counts as delivered, with 0, and the VM is
// not touched.
int java_vm_queue_event(int32_t queue, int32_t value) { return queue_events ? sendJavaQueueEvent(queue, value) : 0; }

void java_debug_log(const char* fmt, ...) {
  if (!tracing()) return;
  // Longer texts, such as a big class path, are cut to 8191 characters in the log only.
  char text[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  java_log_text("", text);
}

// The attempt is made on the first call; later calls repeat its result, also a failed one, without
// trying again.
int checkForJvmIsRunning() {
  java_log_init();
  if (start_state == 1) start_state = start_attempt();
  return start_state;
}

int32_t java_call_queue() { return call_queue; }
int32_t java_return_queue() { return return_queue; }

// A static method whose signature ends in ")V": 0, or -1 (not void, no VM,
// or it threw: logged).
int executeStaticJavaMethod(const char* cls, const char* name, const char* sig, ...) {
  java_debug_log("Starting method %s with signature %s on C-level\n", name, sig);
  size_t n = std::strlen(sig);
  // "(II)V" passes and "()I" is refused. The length is tested first because sig + n - 2 would
  // otherwise point before the text.
  if (n < 2 || std::strcmp(sig + n - 2, ")V") != 0) {
    java_error("executeStaticJavaMethod", "Only static void method calls are supported");
    return -1;
  }
  bool attached;
  JNIEnv* env = prepare(&attached);
  if (!env) return -1;
  int rc = 0;
  jclass k = env->FindClass(cls);
  jmethodID m = k ? env->GetStaticMethodID(k, name, sig) : nullptr;
  if (m) {
    va_list ap;
    va_start(ap, sig);
    // The variable arguments carry no types, so the caller must pass exactly what sig describes.
    env->CallStaticVoidMethodV(k, m, ap);
    va_end(ap);
  }
  if (!m || env->ExceptionCheck()) {
    java_error("executeStaticJavaMethod", "Exception occured in %s %s", name, sig);
    exception(env);
    rc = -1;
  }
  // A caller that stays attached would otherwise gather one more class reference with each call.
  if (k) env->DeleteLocalRef(k);
  unprepare(attached);
  return rc;
}

// Ends the Java side of the bridge but not the VM: vm stays set. The class references are released
// last, because stopAll is called through daemon_class. An exception in stopAll is cleared and the
// result is still 0.
int stopJavaVM() {
  java_debug_log("Stopping JavaVM (RNI)\n");
  bool attached;
  JNIEnv* env = prepare(&attached);
  if (!env) {
    java_debug_log("Failed to init Java thread\n");
    return -2;
  }
  java_debug_log("Removing all Java queues\n");
  java_remove_queues_of(0);
  java_debug_log("Stopping QueueListenerDaemons (if any) at Java side\n");
  if (jmethodID stop = daemon_class ? env->GetStaticMethodID(daemon_class, "stopAll", "()V") : nullptr) {
    env->CallStaticVoidMethod(daemon_class, stop);
  }
  exception(env);
  unloadJavaDaemonClasses(env);
  unprepare(attached);
  java_debug_log("Stop of JavaVM succeeded\n");
  return 0;
}

void java_shutdown() {
  // Only a successful start is undone, so a second call, or one after a failed start, does
  // nothing.
  if (start_state != 0) return;
  stopJavaVM();
  queue_events = false;
  // The VM lives on until the process exits and its threads may still call
  // our natives: libjvm2qvr stays loaded, its callbacks answer "none".
  if (qvr.put) {
    qvr.put(nullptr);
    qvr.get(nullptr);
    qvr.lookup(nullptr);
    qvr.install(nullptr);
    qvr.debug(nullptr);
  }
  call_queue = return_queue = 0;
  start_state = -2;
}

JNIEnv* java_test_env() {
  // The flag is dropped, so a thread attached here stays attached and can go on using the returned
  // environment.
  bool attached;
  return prepare(&attached);
}
