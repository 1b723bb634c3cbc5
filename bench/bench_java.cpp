// The Java bridge's call cost: java.execute.static.method.sync of an empty
// static method (call message, the dispatcher's thread, the result on the
// return queue, the multiplexer's wake and the repeat) against a direct
// CallStaticVoidMethod from C++ on the run time's thread.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_loop.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_java_int.h"
#include "builtins/tests/bi_wire.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_teardown.h"

// Calls one empty Java method by two routes, as a built-in run for a process and as a plain JNI
// call, so that the difference is the bridge's cost. Both benchmarks first go through setup_once,
// which builds the installation, starts the VM and creates the process in g_proc. call_once then
// plays the interpreter's part for that process, and the synchronous benchmark repeats it until
// the built-in reports completion.
JNIEnv* java_test_env();

namespace {

std::string g_root;
process_record* g_proc;

bool setup_once() {
  // Once the directory exists, later calls only report the first outcome: a null g_proc means that
  // set-up failed, and it is not tried again.
  if (!g_root.empty()) return g_proc != nullptr;
  char tmpl[] = "/tmp/tolvex-bjava-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  setenv("ZRE", g_root.c_str(), 1);
  // Cleared before the VM starts, so that a value inherited from the shell has no influence on the
  // run.
  unsetenv("CLASSPATH");
  std::atexit([] { std::filesystem::remove_all(g_root); });
  if (!bench_loop_install(g_root)) return false;
  namespace fs = std::filesystem;
  std::string build = std::string(TOLVEX_BIN_DIR) + "/..";
  fs::create_directories(g_root + "/java");
  fs::create_directories(g_root + "/shlib");
  fs::copy_file(build + "/java/tolvex-bridge.jar", g_root + "/java/tolvex-bridge.jar");
  fs::copy_file(build + "/java-tests/tolvex-bridge-tests.jar", g_root + "/java/tolvex-bridge-tests.jar");
  fs::copy_file(build + "/shlib/libjvm2qvr.so", g_root + "/shlib/libjvm2qvr.so");
  builtin_hash_init();
  bi_test_register();
  if (checkForJvmIsRunning() != 0) return false;
  switch_to_process(initial_process);
  init_schedule();
  g_proc = create_process("obsloop", 1);
  return g_proc != nullptr;
}

symbol text_symbol(const char* text) {
  symbol s{};
  s.flags = SYMF_STRING;
  // The symbol borrows the text without copying it, so the characters must outlive the symbol. The
  // size leaves out the closing zero: "nothing" gives 7.
  s.value.s = const_cast<char*>(text);
  s.dims.data = s.value.s;
  s.size = int32_t(std::strlen(text));
  s.ndims = 1;
  return s;
}

// One built-in call as g_proc; true when it completed.
bool call_once(builtin_entry* b, symbol* args, int n) {
  switch_to_process(g_proc);
  // Four entries set the limit for n. The arguments lie on this local stack, so cpu.sym_top is put
  // back before the function returns.
  symbol_stack_entry stack[4]{};
  for (int i = 0; i < n; i++) stack[i].sym = &args[i];
  symbol_stack_entry* saved = cpu.sym_top;
  cpu.sym_top = stack;
  cpu.builtin = b;
  cpu.ticks = 1000;
  b->fn(n);
  cpu.sym_top = saved;
  // The flag left set means that the built-in wants to be entered again. It is read and cleared
  // while g_proc is still the current process.
  bool again = cpu.flags & CPU_ENTRY;
  cpu.flags &= ~uint32_t(CPU_ENTRY);
  switch_to_process(initial_process);
  return !again;
}

void BM_SyncCallOfEmptyMethod(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("set-up failed (no VM?)");
  builtin_entry* b = builtin_find("java.execute.static.method.sync");
  char cls[] = "tolvex/bridgetest/TestMethods", method[] = "nothing";
  for (auto _ : state) {
    symbol args[2] = {text_symbol(cls), text_symbol(method)};
    // An incomplete call is repeated with the same arguments, but only after input handling has
    // made the process runnable again.
    while (!call_once(b, args, 2))
      while (g_proc->state != P_RUN) ipc_wait_input(-1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DirectCallStaticVoidMethod(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("set-up failed (no VM?)");
  JNIEnv* env = java_test_env();
  // Class and method are looked up once, outside the loop, so that only the call itself is timed.
  jclass k = env->FindClass("tolvex/bridgetest/TestMethods");
  jmethodID m = k ? env->GetStaticMethodID(k, "nothing", "()V") : nullptr;
  if (!m) return state.SkipWithError("no method");
  for (auto _ : state) env->CallStaticVoidMethod(k, m);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SyncCallOfEmptyMethod)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCallStaticVoidMethod)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
