// Process dumps for the monitor, fatal errors and the crash report.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {


// Formats process information line by line and hands each line to mr_sys_dump_writer. dump_process
// prints one process in full: state, names, tables, variables, then the stack trace.
// dump_all_processes prints only state and names for the processes that for_each_process visits,
// then the screen. For the current process (proces_header) flags, line and objects come from the
// live cpu registers; for another they come from the registers saved in its record.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  // A longer line is cut to 1023 characters, and its closing newline is lost with the rest.
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  mr_sys_dump_writer(line);
}

const char* state_name(int s) {
  switch (s) {
    case P_INIT: return "Init";
    case P_RUN: return "Run";
    case P_BLOCK: return "Block";
    case P_SLEEP: return "Sleep";
    case P_TERM: return "Term";
    default: return "Unknown";
  }
}

// A fixed field of the record as text, never read past its size.
template <size_t N>
const char* field(const char (&f)[N], char (&buf)[N + 1]) {
  // The buffer is one byte longer than the field, so a field filled to its last byte still gets
  // its NUL. The result points into the caller's buffer and is valid only as long as that is.
  memcpy(buf, f, N);
  buf[N] = 0;
  return buf;
}

}  // namespace


void dump_process_state(const process_record* p) {
  if (!p) return;
  uint32_t flags = p == proces_header ? cpu.flags : p->regs.flags;
  int32_t line = p == proces_header ? cpu.line : p->regs.line;
  char session[sizeof p->session + 1];
  out("Pid %d Parent %d Pstate %s cpu.flags %o name '%s' line %d\n", p->pid, p->ppid, state_name(p->state), flags,
      field(p->session, session), line);
}

void dump_process_names(const process_record* p) {
  if (!p) p = proces_header;
  if (!p) return;
  char session[sizeof p->session + 1], object[sizeof p->object + 1], table[sizeof p->main_table + 1];
  char zoom[sizeof p->zoomed_field + 1], ret[sizeof p->ret_zoomed_field + 1], printer[sizeof p->printer + 1];
  out("session code : '%s' pid %d parent %d\n", field(p->session, session), p->pid, p->ppid);
  // The values point into the local buffers above, one per field because all five are held at
  // once. An empty field prints no line.
  struct {
    const char* label;
    const char* value;
  } names[] = {{"object", field(p->object, object)},
               {"main table", field(p->main_table, table)},
               {"zoomed field", field(p->zoomed_field, zoom)},
               {"ret zoomed field", field(p->ret_zoomed_field, ret)},
               {"default printer", field(p->printer, printer)}};
  for (const auto& n : names)
    if (*n.value) out("%s : '%s'\n", n.label, n.value);
  out("Objects in process:\n");
  const object_attach_list* objs = p == proces_header ? cpu.objects : p->regs.objects;
  for (const object_attach* a = objs ? objs->first : nullptr; a; a = a->next)
    if (a->link && a->link->name) out("\t%s\n", a->link->name);
  out("forms read:\n");
  mr_form_info form{};
  // Form numbers start at 1, and the walk ends at the first number for which mr_frm_form_info
  // gives false. A form that is not read is skipped without ending the walk; a star marks the
  // current one.
  for (int n = 1; mr_frm_form_info(p, n, &form); n++)
    if (form.read) out("%-14s %s %c\n", form.name, form.descr, form.current ? '*' : ' ');
  out("reports:\n");
}

void dump_process_tables(process_record* p) {
  out("Tables:\n");
  mr_dbg_dump_tables(p);
}

void dump_process(process_record* p) {
  if (!p) return;
  out("**** S T A R T  Proces Information: ****\n");
  dump_process_state(p);
  dump_process_names(p);
  dump_process_tables(p);
  out("variables:\n");
  mr_dbg_dump_variables(p);
  out("stack trace:\n");
  mr_dbg_dump_stack_trace(p, mr_opt.trace_level);
  out("**** E N D  Proces Information ****\n");
}

// The short form for the process list: no tables, variables or stack trace.
static void dump_one(process_record* p) {
  dump_process_state(p);
  dump_process_names(p);
}

void dump_write(const char* text) { mr_sys_dump_writer(text); }

void dump_all_processes() {
  out("**** S T A R T  Proces list: ****\n");
  for_each_process([](process_record* p, void*) { dump_one(p); }, nullptr);
  out("**** E N D  Proces list ****\n");
  out("**** S T A R T  Screen dump: ****\n");
  mr_ds_dump_screen();
  out("**** E N D  Screen dump ****\n");
}
