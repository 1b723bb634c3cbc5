// The debugger's command loop and command language. Input: up to 16
// command lines, separated by NULs, typed one per pass at the stop of a 4GL
// process in a private installation (an assembled object with lines, loops,
// a called function and variables of each kind, and its source file under
// F_SRC). After each input the process's run state is put back; every 256
// inputs, or when a line ended it, the process starts afresh. "mem" lines
// are skipped: the allocator's dump only appends to a log file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "builtins/bi_builtins.h"
#include "charsets/tss.h"
#include "charsets/tss_locale.h"
#include "debugger/dbg.h"
#include "debugger/dbg_screen.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/al_dte.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "tools/objasm/objasm.h"

namespace {

// Debugger sessions run here against a real process of a small assembled program, while the screen
// is a table of callbacks that draw nothing. set_up builds the installation, installs the hooks
// and calls restart, which runs the scheduler until the process blocks at its first stop. For each
// line the target sets g_line and calls debug_session, and read_command hands that line over as
// the user's typing. Afterwards the instruction pointer, flags and run state are put back, so each
// line meets the same stop. The program ends in an idle loop, so it does not finish by itself.
const char* k_object =
    ".object names\n"
    ".var total long extern\n"
    ".var i long extern\n"
    ".var r double extern\n"
    ".var s string 40 extern\n"
    ".var big string 300 extern\n"
    ".var arr long array 3 4 extern\n"
    ".var f.n long\n"
    ".function main\n"
    ".externs total i r s big arr\n"
    "        LINE 1 \"fuzz.src\"\n"
    "        PUSH s\n"
    "        PUSHS \"a\\nb\"\n"
    "        MOVE\n"
    "top:    LINE 3 \"fuzz.src\"\n"
    "        X_INCR i\n"
    "        LINE 4 \"fuzz.src\"\n"
    "        PUSH total\n"
    "        PUSHINT 1\n"
    "        call f 1\n"
    "        MOVE\n"
    "        LINE 5 \"fuzz.src\"\n"
    "        PUSH i\n"
    "        PUSHINT 10\n"
    "        br.cblt @top\n"
    "        LINE 6 \"fuzz.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function f long\n"
    ".params f.n\n"
    "        LINE 20 \"fuzz.src\"\n"
    "        X_INCR f.n\n"
    "        LINE 21 \"fuzz.src\"\n"
    "        PUSH f.n\n"
    "        RET\n"
    ".end\n";

void quiet(int, const char*) {}
void no_message(int32_t, int, const char*) {}
void no_fatal(const char*) {
  // The error is only noted in the current process's flags; without a process there is nothing to
  // mark.
  if (proces_header) cpu.flags |= CPUF_FATAL_PENDING;
}

// The line of this pass.
std::string g_line;
// create_main and make share this counter, so no two windows get the same id.
int32_t g_id = 100;

int server_type(dbg_record*) { return 1; }
int32_t server_rows(dbg_record*) { return 37; }
int32_t program_window(dbg_record*) { return 1; }
int32_t create_main(dbg_record*, const char*) { return g_id++; }
int32_t make(dbg_record*, int32_t, int32_t, int32_t, int32_t, int32_t, int) { return g_id++; }
void put(dbg_record*, int32_t, int32_t, int32_t, const char*, size_t, int32_t, bool) {}
void clear(dbg_record*, int32_t, int32_t) {}
void window(dbg_record*, int32_t) {}
void mark(dbg_record*, int32_t, int32_t, int32_t, bool) {}
void out(dbg_record*, int32_t, const char*, size_t) {}
void wait(dbg_record*, int32_t) {}
// The stop's first pass blocks; the fuzz passes get the input's line.
int read_command(dbg_record*, const dbg_field*, bool, dbg_event* ev) {
  // restart empties g_line and so takes this branch, which leaves the process blocked. The target
  // sets RE_ENTRY and skips empty lines, so its calls go on to the event below.
  if (g_line.empty() && !(cpu.flags & RE_ENTRY)) {
    cpu_give_up();
    make_blocking(proces_header);
    return DBGE_NONE;
  }
  ev->kind = DBGE_LINE;
  ev->text = g_line;
  return DBGE_LINE;
}
// Questions get 'y' once, then no answer.
int g_answers = 0;
int read_field(dbg_record*, const dbg_field*, std::string* text, int32_t* key) {
  // With g_answers at 1 the first question passes and leaves 0; the next one gets -1, so a command
  // that keeps asking cannot loop for ever.
  if (g_answers-- <= 0) return -1;
  *text = "y";
  *key = 13;
  return 0;
}

// Four entries share window, since they have the same signature and nothing to do.
const dbg_screen_ops k_ops = {.server_type = server_type,
                              .server_rows = server_rows,
                              .program_window = program_window,
                              .create_main = create_main,
                              .create_window = make,
                              .destroy_window = window,
                              .put = put,
                              .clear = clear,
                              .insert_line = window,
                              .delete_line = window,
                              .mark_row = mark,
                              .output = out,
                              .update = window,
                              .read_command = read_command,
                              .read_field = read_field,
                              .wait = wait};
const dbg_front k_front = dbg_screen_front(&k_ops);
const mr_ds_hooks k_ds = {.send_message = no_message};

int g_passes = 0;
int scheduler() {
  // A result of 1 stops the run. With g_passes at 50, schedule is reached at most 49 times, which
  // bounds a program that idles for ever.
  if (--g_passes <= 0 || sched_st.run_queue.count == 0) return 1;
  return schedule();
}

process_record* g_proc = nullptr;
int g_inputs = 0;

// A fresh process at its first stop.
void restart() {
  // The initial process is made current first, so that the cpu is not left on a process being
  // unlinked.
  switch_to_process(initial_process);
  unlink_all_processes();
  init_schedule();
  // The setting alternates with each periodic restart: 0 at set-up, 1 at input 256, 0 again at
  // input 512.
  mr_res.dbg_disp = g_inputs / 256 % 2;
  g_proc = create_process("odbfuzz", 1);
  if (!g_proc) std::abort();
  // An empty line makes read_command block, which is the state checked at the end.
  g_line.clear();
  g_passes = 50;
  cpu.ticks = 0;
  if (!scheduler()) cpu_run();
  if (!dbg_of(g_proc) || g_proc->state != P_BLOCK) std::abort();
}

void set_up() {
  TSSinit(quiet);
  TSSset_error_handler(quiet);
  const std::string& root = fuzz_zre("tolvex-fuzz-dbg");
  std::filesystem::create_directories(root + "/lib");
  std::ofstream(root + "/lib/fd" + std::string(al_version_string()) + ".tst") << "*:${ZRE}/objs\n";
  // The settings and path tables are read again only now, when ZRE is set and the fd file exists.
  // The values assigned below must follow, or the reset could undo them; "tst" matches the suffix
  // of that file.
  al_env_reset();
  path_reset_tables();
  std::strcpy(al_settings.pacc, "tst");
  al_settings.compnr = 5;
  log_set_mask(0);
  objects_hash_init();
  extvar_install_hooks();
  init_initial_process();
  builtin_hash_init();
  bi_register_all();
  // Object odbfuzz, which restart creates, is looked up at this path.
  std::string path = root + "/objs/odbfuz/ofuzz";
  std::filesystem::create_directories(root + "/objs/odbfuz");
  obj_builder b;
  asm_parse_text(&b, k_object);
  std::vector<uint8_t> f = b.build(path);
  if (!b.errors.empty()) std::abort();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  // The source, found under F_SRC, older than the object.
  explode_state st{};
  char src[256];
  if (!_explode("fuzz", "F_SRC:fuzz.src", src, 0, &st)) std::abort();
  std::filesystem::create_directories(std::filesystem::path(src).parent_path());
  std::string text;
  // Thirty lines cover every LINE number in the object, the highest being 21.
  for (int l = 1; l <= 30; l++) text += "line " + std::to_string(l) + " total := total + i\t# a.b.c$ 0123\n";
  std::ofstream(src, std::ios::binary) << text;
  std::filesystem::last_write_time(src, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  mr_hooks h{};
  h.ds = &k_ds;
  dbg_hooks_install({.front = &k_front});
  h.dbg = &dbg_proc_hooks;
  // Static, because the installed hooks keep a pointer to it after set_up returns.
  static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup, .scheduler = scheduler, .fatal_divert = no_fatal};
  h.sys = &sys;
  mr_hooks_install(h);
  switch_to_process(initial_process);
  init_schedule();
  mr_opt.ds_present = 1;
  // This comes last, as creating the process needs the object file, the hooks and the schedule.
  restart();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (set_up(), true);
  (void)once;
  if (size > 8192) return 0;
  // Inputs over the size limit return earlier and do not count towards the 256.
  if (++g_inputs % 256 == 0) restart();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  // For "s", NUL, "q" the pieces start at 0 and 2, then at becomes 4, past the size of 3, and the
  // loop ends. Skipped lines count towards the 16 too.
  for (int n = 0; n < 16 && at <= input.size(); n++) {
    size_t end = input.find('\0', at);
    g_line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + 1;
    if (g_line.rfind("mem", 0) == 0 || g_line.empty()) continue;
    switch_to_process(g_proc);
    dbg_record* d = dbg_of(g_proc);
    // Saved before RE_ENTRY is set, so putting the flags back also clears it.
    const uint8_t* ip = cpu.ip;
    uint32_t flags = cpu.flags;
    g_answers = 1;
    cpu.flags |= RE_ENTRY;
    debug_session(d, d->shown, d->current_line);
    // An ended process is not put back; it is replaced by restart below.
    bool ended = (cpu.flags & CPU_EXIT) || g_proc->state == P_TERM;
    if (!ended) {
      // The stop again, as the interpreter would leave it.
      cpu.ip = ip;
      cpu.flags = flags;
      // Left as they are, these counts would carry a run or return command over into the next
      // line.
      d->run_count = 0;
      d->return_depth = 0;
      if (!d->output.empty()) {
        // An output file opened by a command is deleted and forgotten, so the next line starts
        // without one.
        unlink(d->output.c_str());
        d->output.clear();
      }
    }
    // The restored registers must be written before this switch, while g_proc is still current.
    switch_to_process(initial_process);
    if (ended) {
      // The remaining lines of the input are dropped.
      restart();
      break;
    }
  }
  // The trap is kept outside the per-process flags restored above, so it is cleared separately
  // before the next input.
  cpu_st.dbg_trap = 0;
  return 0;
}
