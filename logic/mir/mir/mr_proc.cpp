// Process records: the register block, the current and initial process,
// the pid counter and hash, process creation and argument arrays.
#include "logic/mir/mir/mr_proc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

process_record* initial_process;

void switch_to_process(process_record* p) {
  if (proces_header) {
    proces_header->regs = cpu;
    sched_saved_flags_changed(proces_header);
  }
  proces_header = p;
  if (p) cpu = p->regs;
}

// ---- the initial process --------------------------------------------------

// src cut to what dst holds.
static void copy_text(char* dst, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

static void strip_trailing_blanks(char* s) {
  size_t n = std::strlen(s);
  while (n && s[n - 1] == ' ') s[--n] = 0;
}

bool init_initial_process() {
  if (initial_process) return true;
  mr_ds_load_texts(al_settings.language);
  process_record* p = static_cast<process_record*>(proc_alloc(nullptr, int32_t(sizeof(process_record))));
  p->pid = int32_t(next_pid());
  p->pgrp = p->pid;
  p->state = P_INIT;
  copy_text(p->session, sizeof p->session, "init");
  p->handle_tables = static_cast<void**>(proc_alloc(p, 5 * sizeof(void*)));
  p->object_counter = 1;
  initial_process = p;
  proces_header = p;
  mr_ds_process_created(p);
  mr_ds_process_begun(p, nullptr);
  cpu = cpu_registers{};
  cpu.symbols = proc_symbol_hash_create(31);
  cpu.objects = static_cast<object_attach_list*>(proc_alloc(p, sizeof(object_attach_list)));
  cpu.object_hash = static_cast<object_attach_hash*>(proc_alloc(p, sizeof(object_attach_hash)));
  // The predefined externals fill exactly one block.
  p->symbol_block = static_cast<symbol*>(proc_alloc(p, int32_t(PREDEF_EXTERN_COUNT * sizeof(symbol))));
  p->next_free_symbol = p->symbol_block;
  p->free_symbols = PREDEF_EXTERN_COUNT;
  symbol* list[PREDEF_EXTERN_COUNT];
  uint32_t n = init_extern_ptr(list, PREDEF_EXTERN_COUNT);
  if (n > PREDEF_EXTERN_COUNT) n = PREDEF_EXTERN_COUNT;
  // A builder may enter its symbols itself (init_extern_ptr does); a
  // second entry would link the symbol to itself in its bucket.
  for (uint32_t i = 0; i < n; i++)
    if ((list[i]->flags & SYMF_EXTERN) && find_symbol(list[i]->name) != list[i]) hash_insert(cpu.symbols, list[i]);
  alloc_symbols(symbol_pool_alloc, list, n, "init object");
  bind_predef_slots();
  init_extern_values();
  // The user's settings: every process inherits them from here.
  p->company = uint16_t(al_settings.compnr);
  copy_text(p->object, sizeof p->object, "INIT");
  copy_text(p->time_zone, sizeof p->time_zone, al_settings.timezone);
  pid_hash_insert(p);
  p->regs = cpu;
  if (!mr_ds_init_server(p)) return false;
  mr_ds_take_windows(p, nullptr, 0);
  return true;
}

int32_t open_mwindow(const char* title, const int32_t* geometry) {
  process_record* p = proces_header ? proces_header : initial_process;
  if (!p) return 0;
  return mr_ds_create_mwindow(p->pid, p->pgrp, title, 1, 1, geometry);
}

// ---- creation -------------------------------------------------------------

// Stores text into a string variable, cut to its size and padded by its
// FIXED rule.
static void set_string_variable(symbol* s, const char* text) {
  if (!s || (s->flags & (SYMF_ARRAY | SYMF_STRING)) != SYMF_STRING || !s->value.s) return;
  size_t n = std::strlen(text);
  if (n > size_t(s->size)) n = size_t(s->size);
  std::memcpy(s->value.s, text, n);
  if (!(s->flags & SYMF_NOT_FIXED))
    std::memset(s->value.s + n, (s->flags & SYMF_FIXED) ? ' ' : 0, size_t(s->size) - n);
}

static void set_long_variable(symbol* s, int32_t v) {
  if (!s || (s->flags & SYMF_ARRAY) || !(s->flags & SYMF_LONG)) return;
  if (s->flags & SYMF_POINTER)
    s->value.ref->l = v;
  else
    s->value.l = v;
}

static const char* last_component(const char* path) {
  const char* b = std::strrchr(path, '/');
  return b ? b + 1 : path;
}

process_record* create_process(const char* name, int mode) {
  if (!initial_process) init_initial_process();
  create_failure_clear();
  char work[256];
  copy_text(work, sizeof work, name);
  cpu_registers saved = cpu;
  process_record* caller = proces_header;
  process_record* parent = proces_header ? proces_header : initial_process;

  int32_t pid = int32_t(next_pid());
  uint32_t pool = mal_heap_create(0, 16384);
  // As the first block of its pool every record would sit at the same page
  // offset, and the fields each scheduling pass reads of every runnable
  // process would share a few cache sets. A pad of 1 to 37 cache lines by
  // pid spreads them (at most 2368 bytes of the pool's first chunk).
  mal_alloc(int32_t(64 * (1 + uint32_t(pid) % 37u)), MAL_GROUP, pool, nullptr);
  process_record* p = static_cast<process_record*>(mal_alloc(int32_t(sizeof(process_record)), MAL_GROUP | MAL_ZERO, pool, nullptr));
  p->pool = pool;
  proces_header = p;
  cpu = p->regs;

  char given[256];
  copy_text(given, sizeof given, work);
  bool menu = last_component(work)[0] == 'm';
  if (menu) copy_text(work, sizeof work, menu_shell_object());
  strip_trailing_blanks(work);

  p->pid = pid;
  p->ppid = parent->pid;
  // A child of a process the debugger holds joins the debugger's group.
  uint32_t parent_flags = parent == caller ? saved.flags : parent->regs.flags;
  int32_t debugger_group = (parent_flags & CPUF_DEBUGGED) ? mr_dbg_debugger_group(parent) : -1;
  p->pgrp = debugger_group >= 0 ? debugger_group : parent->pgrp;
  pid_hash_insert(p);

  p->object_counter = 1;
  p->nice = parent->nice;
  p->state = P_INIT;
  parent->children++;
  mr_ds_process_begun(p, parent);
  p->commons = parent->commons;
  p->company = parent->company;
  mr_ds_announce_process(p, work, 1);
  std::memcpy(p->domain, parent->domain, sizeof p->domain);
  std::memcpy(p->printer, parent->printer, sizeof p->printer);
  std::memcpy(p->zoomed_field, parent->zoomed_field, sizeof p->zoomed_field);
  std::memcpy(p->ret_zoomed_field, parent->ret_zoomed_field, sizeof p->ret_zoomed_field);
  p->zoom_mode = parent->zoom_mode;
  std::memcpy(p->time_zone, parent->time_zone, sizeof p->time_zone);
  // A slice of 0 would never let the process run; the table's default applies.
  p->timeslice = mr_res.timeslice > 0 ? mr_res.timeslice : 1024;
  p->bonus_slice = mr_res.bonus_enable ? mr_res.bonus_time_slice : 0;
  mr_ds_take_windows(p, parent, parent_flags);

  uint32_t oflags = 0;
  int rc = start_main_object(work, &oflags);
  if (rc == -2) rc = mr_svc_load_r60(work, &oflags);

  process_record* result = nullptr;
  if (rc == 0 && !(cpu.flags & CPUF_INIT_FATAL)) {
    if (menu) {
      copy_text(p->session, sizeof p->session, given);
      strip_trailing_blanks(p->session);
    } else if (last_component(work)[0] == 'r') {
      copy_text(p->session, sizeof p->session, work);
      strip_trailing_blanks(p->session);
    }
    if (p->session_kind & 0xC0)
      copy_text(p->object, sizeof p->object, p->session);
    else
      copy_text(p->object, sizeof p->object, last_component(work));
    set_string_variable(find_symbol("prog.name$"), p->object);
    // The child's registers are the live ones while it is being made.
    if (parent->state != P_INIT) copy_externals_to_child(&cpu, &parent->regs);
    if (parent != initial_process && parent->pgrp == p->pgrp) set_long_variable(find_symbol("background"), 1);
    if (mode & 0x1)
      make_running(p);
    else
      make_sleeping(p);
    if (al_settings.history) {
      struct tm t = al_getdate();
      int32_t* st = static_cast<int32_t*>(proc_alloc(p, 9 * sizeof(int32_t)));
      // al_getdate gives the month 1-based already.
      int32_t v[9] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
      std::memcpy(st, v, sizeof v);
      p->start_time = st;
    }
    mr_ds_announce_process(p, work, 2);
    mr_db_process_created(p, parent, (oflags & OBJF_SHARED_TRANSACTION) != 0);
    p->handle_tables = static_cast<void**>(proc_alloc(p, 5 * sizeof(void*)));
    mr_ds_process_created(p);
    mr_xml_process_created(p, parent);
    p->regs = cpu;
    p->regs.flags = (oflags & OBJF_PROFILE) ? uint32_t(CPUF_PROFILE) : 0u;
    p->regs.w23 = nullptr;
    p->regs.call_ip = nullptr;
    sched_saved_flags_changed(p);
    result = p;
  } else {
    p->regs = cpu;
    process_release_objects(p);
    // The use of the display group taken above goes back with it.
    mr_ds_process_freed(p);
    pid_hash_remove(p);
    mr_ds_announce_process(p, work, 0);
    mr_xml_creation_failed(pid);
    parent->children--;
    hmq_forget_masks(p);
    mal_heap_destroy(pool);
  }
  cpu = saved;
  proces_header = caller;
  return result;
}

// ---- argument arrays ------------------------------------------------------

int make_argv_entry(uint32_t pool, char** slot, uint16_t number, const char* text) {
  size_t n = std::strlen(text);
  char* e = static_cast<char*>(mal_alloc(int32_t(n + 3), (pool ? MAL_GROUP : MAL_GENERAL) | MAL_ZERO, pool, nullptr));
  std::memcpy(e, &number, 2);
  std::memcpy(e + 2, text, n + 1);
  *slot = e;
  return 5;
}

uint16_t argv_entry_number(const char* entry) {
  uint16_t n;
  std::memcpy(&n, entry, 2);
  return n;
}
const char* argv_entry_text(const char* entry) { return entry + 2; }

void set_process_argv(process_record* p, const char* const* list) {
  uint32_t n = 0;
  while (list && list[n]) n++;
  if (!n) return;
  char** argv = static_cast<char**>(proc_alloc(p, int32_t((n + 1) * sizeof(char*))));
  for (uint32_t i = 0; i < n; i++) make_argv_entry(p->pool, &argv[i], uint16_t(i + 1), list[i]);
  p->argv = argv;
}

// The value a symbol stands for, through a POINTER.
static const symbol_value* value_of(const symbol* s) { return (s->flags & SYMF_POINTER) ? s->value.ref : &s->value; }

// Number of strings in a string argument; 1 for anything else.
static int64_t argument_count(const symbol* s) {
  if (!(s->flags & SYMF_STRING) || !(s->flags & SYMF_ARRAY) || s->ndims <= 1 || !s->dims.pairs) return 1;
  const int32_t* first = s->dims.pairs - 2 * s->ndims;
  int64_t n = 1;
  for (int i = 0; i < s->ndims - 1; i++) n *= first[2 * i + 1];
  return n;
}

void copy_args_to_process(process_record* p, int first, int last) {
  if (!cpu.sym_top || first < 1 || last < first) return;
  int64_t count = 0;
  for (int k = first; k <= last; k++)
    if (const symbol* s = cpu.sym_top[k - 1].sym) count += argument_count(s);
  if (count <= 0 || count > 0xffff) return;
  char** argv = static_cast<char**>(proc_alloc(p, int32_t((count + 1) * sizeof(char*))));
  uint32_t at = 0;
  for (int k = first; k <= last; k++) {
    const symbol* s = cpu.sym_top[k - 1].sym;
    if (!s) continue;
    if (s->flags & SYMF_STRING) {
      int64_t strings = argument_count(s);
      int32_t len = s->size;  // the string length, also of each string of an array
      const char* base = static_cast<const char*>(value_of(s)->p);
      for (int64_t i = 0; i < strings; i++) {
        std::string text;
        if (base) {
          const char* str = base + i * len;
          text.assign(str, strnlen(str, size_t(len)));
        }
        make_argv_entry(p->pool, &argv[at], uint16_t(at + 1), text.c_str());
        at++;
      }
      continue;
    }
    char buf[31];
    if (s->flags & SYMF_DOUBLE)
      std::snprintf(buf, sizeof buf, "%.15g", value_of(s)->d);
    else
      std::snprintf(buf, sizeof buf, "%d", value_of(s)->l);
    strip_trailing_blanks(buf);
    make_argv_entry(p->pool, &argv[at], uint16_t(at + 1), buf);
    at++;
  }
  p->argv = argv;
}
