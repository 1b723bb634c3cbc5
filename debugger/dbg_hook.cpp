// The line hook: the debugger record of a process, the decision to stop at
// a LINE, the hand-over of dump files to the spool program, the run
// commands, the error point that a fatal error returns to, and the hook
// table the program's entry installs.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "debugger/dbg.h"
#include "debugger/dbg_int.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

const dbg_front* front() { return dbg_front_table; }

// A missing front or an empty slot makes this a no-op, so the run commands call it without a check
// of their own.
void set_status(dbg_record* d, const char* text) {
  if (front() && front()->status) front()->status(d, text);
}
void raise_window(dbg_record* d, int debugger) {
  if (front() && front()->raise) front()->raise(d, debugger);
}

// The dump file of the previous pass goes; the spool program has read it.
void drop_output(dbg_record* d) {
  if (d->output.empty()) return;
  // Only a file that the spool program was given is removed. One whose child could not be created
  // stays on disk, and just its name is forgotten, which lets dbg_open_output make another.
  if (d->spooled) unlink(d->output.c_str());
  d->output.clear();
  d->spooled = false;
}

// A number as the commands read it (atoi), kept inside 32 bits so that its
// absolute value is one too.
int32_t number_of(const char* text) {
  long long v = text ? std::atoll(text) : 0;
  if (v > INT32_MAX) v = INT32_MAX;
  // The lower bound is -INT32_MAX, not INT32_MIN, whose absolute value has no int32_t:
  // "-3000000000" becomes -2147483647.
  if (v < -INT32_MAX) v = -INT32_MAX;
  return int32_t(v);
}

// Run commands ask this before they touch run_count or return_depth, so a refused command leaves
// the process held with its counters unchanged.
bool refused(dbg_record* d) {
  if (!(cpu.flags & CPUF_DEBUG_STOP)) return false;
  debug_message(d, nullptr, 0, DBGM_NO_CONTINUE);
  return true;
}

// The process goes on after the pass.
int resume() {
  // debug_line looks at this flag after the session: once it is clear, the LINE counts as done and
  // becomes the new error point.
  cpu.flags &= ~uint32_t(RE_ENTRY);
  return 1;
}

// The live flags and the process's saved copy change together, and the scheduler is told because
// the saved copy was altered here.
void set_debugged(process_record* p, bool on) {
  if (on) {
    cpu.flags |= CPUF_DEBUGGED;
    p->regs.flags |= CPUF_DEBUGGED;
  } else {
    cpu.flags &= ~uint32_t(CPUF_DEBUGGED);
    p->regs.flags &= ~uint32_t(CPUF_DEBUGGED);
  }
  sched_saved_flags_changed(p);
}

// The spool program gets the dump file and the process sleeps until it
// ends. Without it the file stays where it is.
void spool_output(dbg_record* d, process_record* p) {
  process_record* child = create_process("ottstpdbgspool", 1);
  if (!child) return;
  const char* args[] = {d->output.c_str(), nullptr};
  set_process_argv(child, args);
  d->spooled = true;
  cpu_give_up();
  make_sleeping(p);
}

}  // namespace

// ---- the record ----

dbg_record* dbg_create_state(process_record* p) {
  if (!front() || !front()->create_windows) return nullptr;
  // The zeroed block leaves error_point.ip null, which error_point takes as no point to return to.
  auto* state = static_cast<dbg_state*>(
      mal_alloc(int32_t(sizeof(dbg_state)), MAL_GROUP | MAL_ZERO | MAL_FREEABLE, p->pool, nullptr));
  if (!state) return nullptr;
  auto d = std::make_unique<dbg_record>();
  d->proc = p;
  d->state = state;
  state->group = p->pgrp;
  d->group_record = ds_of(p)->group;
  // The record already has its process, state and group here, but p->debugger is not set yet, so
  // dbg_of(p) still gives null during this call.
  if (front()->create_windows(d.get()) != 0) {
    mal_free(state);
    return nullptr;
  }
  state->debugger = d.get();
  p->debugger = state;
  // Ownership passes to the raw pointer in state->debugger; dbg_free_state takes it back.
  return d.release();
}

void dbg_free_state(process_record* p) {
  dbg_record* d = dbg_of(p);
  if (!d) return;
  // The record itself is deleted at return, after the front, the breaks and the dump file have
  // been dealt with through d.
  std::unique_ptr<dbg_record> owner(d);
  if (front() && front()->free_windows) front()->free_windows(d);
  dbg_free_breaks(d);
  drop_output(d);
  // state->group starts as the process's own group. Only a different one is destroyed here.
  if (d->state->group != p->pgrp) mr_ds_destroy_process_group(d->state->group);
  d->state->debugger = nullptr;
  mal_free(d->state);
  p->debugger = nullptr;
}

// With both counters at 0, debug_should_stop answers 1 at the next LINE it judges; error_point
// relies on this. Breakpoints stay.
void dbg_reset_state(process_record* p) {
  if (dbg_record* d = dbg_of(p)) {
    d->run_count = 0;
    d->return_depth = 0;
  }
}

int32_t dbg_frame_depth() { return cpu.adr_top && cpu.adr_base ? int32_t(cpu.adr_top - cpu.adr_base) : 0; }

FILE* dbg_open_output(dbg_record* d) {
  if (!d || !d->output.empty() || !d->proc) return nullptr;
  char name[1100];
  if (al_tmpname(nullptr, "dbg", d->proc->pid, name, sizeof name) != 0) return nullptr;
  // There is no O_CREAT, so the file must exist after al_tmpname; a symbolic link in its place
  // makes the open fail.
  int fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    // When fdopen fails the descriptor is still open and d->output is still empty, so both
    // descriptor and file have to go here.
    if (fd >= 0) close(fd);
    unlink(name);
    return nullptr;
  }
  // The record keeps only the name; the stream is the caller's to close. A non-empty name makes
  // debug_line spool the file after the session.
  d->output = name;
  return f;
}

// ---- the hook ----

int debug_should_stop(dbg_record* d, dbg_source* s, int32_t line) {
  if (proces_header && proces_header->r60_mode) return 0;
  if (!d->breaks.empty()) debug_check_breaks(d);
  // return_depth holds frames + 1. At depth 5 a step over stores 6: a called function (6 + 1 > 6)
  // is skipped, the same frame (5 + 1) counts. A return stores 5, so only depth 4 or less counts.
  // Skipped lines do not reach the line breakpoint test below.
  if (d->return_depth) {
    if (dbg_frame_depth() + 1 > d->return_depth) return 0;
    if (d->run_count > 0) d->run_count--;
    if (d->run_count != 0) return 0;
    d->return_depth = 0;
  }
  if (s && line >= 1 && line <= s->line_count() && s->lines[size_t(line - 1)].brk) {
    debug_message(d, s->name.c_str(), line, DBGM_BREAK_HIT);
    // A negative count climbs by one per hit: continue 3 starts at -3 and stops at the third. With
    // a positive count, a hit drops the remaining steps and stops at once.
    if (d->run_count < 0) d->run_count++;
    else d->run_count = 0;
  }
  if (d->run_count == 0) return 1;
  // Step 3 goes 2, 1, 0 and stops at the third LINE. Negative counts pass through, since only
  // breakpoints move them.
  if (d->run_count > 0 && --d->run_count == 0) return 1;
  if (d->history[0].size() && d->history[0][0] == 'C' && s && front() && front()->show_line)
    front()->show_line(d, s, line);
  return 0;
}

// Returns 0 when the debugger takes no part (switched off, no front, no record) and 1 otherwise,
// even if the source could not be read.
int debug_line(int32_t line, const char* name, int32_t length) {
  process_record* p = proces_header;
  // -nodebug wins over a resource file read after the options.
  if (mr_res.disable_debugger || mr_opt.nodebug || !p || p->r60_mode || !front()) return 0;
  // The address of this LINE, kept so that error_point can set cpu.ip back and run it again.
  const uint8_t* here = cpu.ip ? cpu.ip - 6 : nullptr;
  // Read before the session, which may clear the flag: held tells how the pass began, the later
  // test of cpu.flags how it ended.
  bool held = cpu.flags & RE_ENTRY;
  dbg_record* d = dbg_of(p);
  if (!held) {
    if (!d) {
      d = dbg_create_state(p);
      if (!d) return 0;
      dbg_write(d, "\r\n Type \"help\" or \"?\" for command reference");
    }
    // Comparing pointers keeps the usual LINE cheap. An equal name at another address merely goes
    // through dbg_find_source and finds the same record.
    if (name != d->last_name || cpu.link != d->last_link) {
      std::string_view n(name, size_t(length > 0 ? length : 0));
      dbg_source* s = dbg_find_source(d, n);
      d->last_name = name;
      d->last_link = cpu.link;
      if (!s) {
        s = dbg_make_source(d, n);
        if (!s) {
          // Never looked for again while this name runs.
          d->shown = nullptr;
          return 1;
        }
        // Done before debug_should_stop, so that a pending breakpoint on this very line already
        // counts.
        dbg_resolve_source_breaks(d, s);
      }
      d->top_line = 0;
      d->shown = s;
      d->redraw = 1;
    } else if (!d->shown) {
      if (cpu.flags & CPUF_DEBUG_STOP) mr_ds_error_report("illegal continue\n");
      return 1;
    }
  } else if (!d) {
    return 0;
  }
  drop_output(d);
  if (!held) {
    set_debugged(p, true);
    if (debug_should_stop(d, d->shown, line)) {
      if ((d->flags & DBGF_SWAP) && !(d->flags & DBGF_FIRST_STOP)) raise_window(d, 1);
      if (front()->session) front()->session(d, d->shown, line);
    }
  } else if (front()->session) {
    front()->session(d, d->shown, line);
  }
  // The process may have ended in the pass (q).
  if (proces_header != p || p->state == P_TERM) return 1;
  if (!d->output.empty()) spool_output(d, p);
  // True when no stop was made or a run command resumed. While held, the error point stays at the
  // LINE before.
  if (!(cpu.flags & RE_ENTRY)) {
    set_debugged(p, false);
    d->current_line = line;
    d->state->error_point = {here, cpu.sym_top, cpu.adr_top, cpu.link};
  }
  return 1;
}

// The fatal-error path: the process goes back to its last LINE, where it
// stops at once. A point whose frame has returned since is no longer one.
static int error_point(process_record* p) {
  dbg_record* d = dbg_of(p);
  if (!d || p != proces_header) return 0;
  const dbg_error_point& e = d->state->error_point;
  if (!e.ip || !e.adr_top || e.adr_top > cpu.adr_top) return 0;
  dbg_reset_state(p);
  cpu.ip = e.ip;
  cpu.sym_top = e.sym_top;
  cpu.adr_top = e.adr_top;
  if (e.link && e.link != cpu.link) link_make_current(e.link);
  return 1;
}

// ---- run commands ----

int debug_continue(dbg_record* d, const char* word, const char* arg, int words) {
  if (words > 2) {
    debug_message(d, word, 0, DBGM_ILLEGAL);
    return 0;
  }
  if (refused(d)) return 0;
  // Continue 0 gives 0 and so stops at the next line.
  d->run_count = arg ? -std::abs(number_of(arg)) : -1;
  set_status(d, "Running...");
  if (!arg && (d->flags & DBGF_SWAP)) raise_window(d, 0);
  return resume();
}

int debug_step(dbg_record* d, const char*, const char* arg, int) {
  if (refused(d)) return 0;
  d->run_count = arg ? std::abs(number_of(arg)) : 1;
  if (arg) set_status(d, "Running...");
  return resume();
}

int debug_step_over(dbg_record* d, const char*, const char* arg, int) {
  if (refused(d)) return 0;
  d->run_count = arg ? std::abs(number_of(arg)) : 1;
  d->return_depth = dbg_frame_depth() + 1;
  set_status(d, "Running...");
  return resume();
}

int debug_return(dbg_record* d, const char*, const char*, int) {
  if (refused(d)) return 0;
  d->run_count = 1;
  // At depth 0 this stores 0, meaning no depth limit, and the command acts as a single step.
  d->return_depth = dbg_frame_depth();  // one frame below the current one
  set_status(d, "Running...");
  return resume();
}

void debug_where(dbg_record* d, const char*, const char* arg1, const char* arg2, int words) {
  int style = DBG_STYLE_PAIRS;
  const char* count = nullptr;
  if (words >= 2 && arg1) {
    if (!std::strcmp(arg1, "noarg")) style = DBG_STYLE_NAMES;
    else if (!std::strcmp(arg1, "noname")) style = DBG_STYLE_VALUES;
    else count = arg1;
  }
  if (!count && words >= 3) count = arg2;
  int32_t n = count ? number_of(count) : -1;
  // Zero, negative numbers and text that is no number all become -1.
  debug_stack_trace(d, n > 0 ? n : -1, style);
}

// ---- the hook table ----

namespace {

void hook_reset(process_record* p) { dbg_reset_state(p); }
void hook_trace_flow(int kind, int level, const char* label, const void* value) {
  trace_flow(kind, level, label, static_cast<const function_symbol*>(value));
}
void hook_print_stack_trace(int from, int flags) { print_stack_trace(proces_header, from, flags); }
bool hook_format_value(const symbol* s, char* buf, size_t size) {
  format_symbol_value(s, nullptr, buf, size);
  return true;
}
const char* hook_function_name(object_link* link, const uint8_t* target) {
  // The search takes the highest code address below the one given, so + 1 lets a function that
  // starts exactly at target match.
  const function_symbol* f = target ? find_function_by_address(target + 1, link) : nullptr;
  return f && f->name && *f->name ? f->name : nullptr;
}
int32_t hook_debugger_group(process_record* p) { return p && p->debugger ? p->debugger->group : -1; }
int32_t hook_debugger_window(process_record* p) {
  const dbg_record* d = p ? dbg_of(p) : nullptr;
  return d ? d->main_window : 0;
}
void hook_dump_variables(process_record* p) { debug_dump_variables(dbg_of(p), p, DBG_TO_LOG, 0); }
void hook_dump_stack_trace(process_record* p, int level) { print_stack_trace(p, -1, level); }
// One line per table binding, as the database built-ins give them.
void hook_dump_tables(process_record* p) {
  char text[512];
  for (pr_table* e = pr_table_dump_next(p, nullptr, text, sizeof text); e;
       e = pr_table_dump_next(p, e, text, sizeof text))
    log_printf("%s", text);
}
void hook_exit_stack_trace() { exit_stack_trace(-1, DBG_STYLE_NAMES); }
void hook_dump_process_info() { dump_process(proces_header); }

}  // namespace

// C++ wants designated initializers in the order of the struct's members, so a new slot must go at
// its declared place.
const mr_dbg_hooks dbg_proc_hooks = {.reset_state = hook_reset,
                              .resolve_pending = dbg_resolve_pending,
                              .trace_flow = hook_trace_flow,
                              .debug_line = debug_line,
                              .trace_function_call = trace_function_call,
                              .print_stack_trace = hook_print_stack_trace,
                              .format_value = hook_format_value,
                              .error_point = error_point,
                              .function_name = hook_function_name,
                              .debugger_group = hook_debugger_group,
                              .debugger_window = hook_debugger_window,
                              .lookup = dbg_scope_lookup,
                              .process_freed = dbg_free_state,
                              .dump_variables = hook_dump_variables,
                              .dump_stack_trace = hook_dump_stack_trace,
                              .dump_tables = hook_dump_tables,
                              .exit_stack_trace = hook_exit_stack_trace,
                              .dump_process_info = hook_dump_process_info,
                              .dump_processes_and_screen = dump_all_processes,
                              .debug_run = nullptr};

// Only the pointer is kept, so the front table must outlive its use; a null front makes debug_line
// return 0.
void dbg_hooks_install(const dbg_hooks& h) { dbg_front_table = h.front; }
