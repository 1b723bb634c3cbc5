// The process fatal error and the retry points of 4GL programs and the
// database layer.
#include "logic/mir/mir/mr_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_rand.h"
#include "general/lib/al_1/al_timer.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"

static_assert(sizeof(adres_frame) <= sizeof(retry_point::frame_copy));

// A frame that a jump pops ends its function's activation as a return
// would: one activation less (the refcount in the function symbol's word)
// and, under the profiler, the function's end.
static void frame_popped(adres_frame* f) {
  const uint8_t* target = f ? f->call_target : nullptr;
  if (!target || *target != OP_SUB_TEXT || !f->link || !f->link->functions) return;
  uint32_t fn = al_get_be16(target + 5);
  function_symbol* fs = &f->link->functions[fn];
  intptr_t& active = function_activations(fs);
  if (active > 0) active--;
  if (cpu.flags & CPUF_PROFILE) mr_prof_times_leave(fn);
}


// ---- fatal errors ---------------------------------------------------------

fatal_state fatal_st;

// The report goes to the display as the current process's message.
static void send_message(int level, const char* text) {
  mr_send_text(proces_header ? proces_header->pid : 0, level, text);
}

bool process_fatal_reporting() { return fatal_st.guard != 0; }

void process_fatal_error(const char* fmt, ...) {
  if (fatal_st.guard) return;
  fatal_st.guard = 1;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(fatal_st.text, sizeof fatal_st.text, fmt, ap);
  va_end(ap);
  if (mr_hook_given.fatal_divert) {
    mr_sys_fatal_divert(fatal_st.text);
    fatal_st.guard = 0;
    return;
  }
  process_record* p = proces_header;
  if (p) proc_log_message(p, fatal_st.text);
  send_message(4, fatal_st.text);

  // Where: the object part only inside a library object.
  const char* dll = "";
  const char* dll_name = "";
  object_link* main_link = cpu.objects && cpu.objects->first ? cpu.objects->first->link : nullptr;
  if (cpu.link && cpu.link != main_link) {
    dll = " in DLL: ";
    dll_name = cpu.link->name ? cpu.link->name : "";
  }
  bool has_frame = cpu.adr_top && cpu.adr_base && cpu.adr_top > cpu.adr_base;
  const char* fname = "unknown";
  if (has_frame) {
    if (const char* f = mr_dbg_function_name(cpu.adr_top->link, cpu.adr_top->call_target)) fname = f;
  }
  const char* object = p ? p->object : "";
  char where[1400];
  if (has_frame) {
    std::snprintf(where, sizeof where, "Can not continue in %s%s%s (%s)[%s]", object, dll, dll_name, fname,
                  builtin_entry_name(cpu.gave_up));
    send_message(4, where);
  }
  // One block in the central log, titled "Process state:", holds the whole
  // report; the messages above leave it to this block when there is no
  // display to show them (process_fatal_reporting).
  // Its last line ends without a newline, as a Log_mesg text does: the
  // block's end title begins with one.
  const char* session = p ? p->session : "";
  int text_len = int(std::strlen(fatal_st.text));
  if (text_len && fatal_st.text[text_len - 1] == '\n') text_len--;
  log_block_start(LOG_HERE, session, LOG_FILE);
  trace_printf("Process state:\nFATAL ERROR: %.*s", text_len, fatal_st.text);
  if (has_frame) trace_printf("\nCan not continue in %s%s%s (%s)", object, dll, dll_name, fname);
  log_block_end();
  if (p) dump_process(p);

  if (p && p != initial_process && p->state != P_INIT) {
    adres_frame* top = cpu.adr_top;
    if (mr_dbg_error_point(p)) {
      // Frames above the point are left as a jump to a retry point leaves them.
      if (!p->r60_mode)
        for (adres_frame* f = top; f && f > cpu.adr_top; f--) frame_popped(f);
      cpu.flags &= ~uint32_t(RE_ENTRY);
      cpu.flags |= CPUF_DEBUG_STOP | CPUF_REGS_REPLACED;
      cpu_give_up();
    } else {
      fatal_st.process_ends++;  // the run's exit status tells of it
      terminate_process(p, 1);
    }
  } else if (p && p->state == P_INIT) {
    create_failure_note(fatal_st.text);
    cpu.flags |= CPUF_INIT_FATAL;
  } else {
    cpu_give_up();
  }
  fatal_st.guard = 0;
}

// ---- retry points ---------------------------------------------------------

static retry_point* find_point(int32_t key) {
  if (!proces_header) return nullptr;
  for (auto* r = static_cast<retry_point*>(proces_header->retry_points); r; r = r->next)
    if (r->key == key) return r;
  return nullptr;
}

static bool point_valid(const retry_point* r) {
  if (!r->frame_top || !cpu.adr_top || r->frame_top > cpu.adr_top) return false;
  return std::memcmp(r->frame_top, r->frame_copy, sizeof(adres_frame)) == 0;
}

// The operands and strings of the point's statement (see retry_point).
// Nothing is kept when the registers do not describe them.
static void save_operands(retry_point* r, int argc) {
  r->operand_bytes = r->string_bytes = 0;
  r->operands_at = nullptr;
  r->strings_at = nullptr;
  adres_frame* f = cpu.adr_top;
  if (!f || !f->saved_symbol_top || !cpu.sym_top || argc < 0) return;
  symbol_stack_entry* from = f->saved_symbol_top + 1;
  symbol_stack_entry* to = cpu.sym_top + argc;
  if (to <= from || to - from > 1034) return;
  uint32_t cells = uint32_t(to - from) * uint32_t(sizeof(symbol_stack_entry));
  uint32_t chars = 0;
  if (f->saved_string_top && cpu.str_top > f->saved_string_top && cpu.str_top - f->saved_string_top <= 0x20000)
    chars = uint32_t(cpu.str_top - f->saved_string_top);
  if (cells + chars > r->saved_room) {
    auto* block = static_cast<unsigned char*>(proc_alloc(proces_header, int32_t(cells + chars)));
    if (!block) return;
    r->saved = block;
    r->saved_room = cells + chars;
  }
  std::memcpy(r->saved, from, cells);
  if (chars) std::memcpy(r->saved + cells, f->saved_string_top, chars);
  r->operands_at = from;
  r->strings_at = f->saved_string_top;
  r->operand_bytes = cells;
  r->string_bytes = chars;
}

static void restore_operands(const retry_point* r) {
  if (r->operand_bytes) std::memcpy(r->operands_at, r->saved, r->operand_bytes);
  if (r->string_bytes) std::memcpy(r->strings_at, r->saved + r->operand_bytes, r->string_bytes);
}

int32_t retry_point_set(int32_t key, int argc) {
  if (cpu.flags & 0x10000) {
    cpu.flags &= ~uint32_t(0x10000);
    if (dbg_flags & DBG_dbgmulact) log_printf("arrived in retry.point %d\n", cpu.line);
    if (proces_header) {
      proces_header->caught_signals &= ~uint32_t(0x10);
      proces_header->pending_signals &= ~uint32_t(0x10);
    }
    return 1;
  }
  if (cpu.flags & RE_ENTRY) {
    cpu.flags &= ~uint32_t(RE_ENTRY);
    retry_point* r = find_point(key);
    if (!r) {
      r = static_cast<retry_point*>(proc_alloc(proces_header, int32_t(sizeof(retry_point))));
      r->key = key;
      r->next = static_cast<retry_point*>(proces_header->retry_points);
      proces_header->retry_points = r;
    }
    r->count = 0;
    // The call itself, so that a jump runs it again and it answers 1.
    r->ip = cpu.call_ip ? cpu.call_ip : cpu.ip;
    r->sym_top = cpu.sym_top;
    r->frame_top = cpu.adr_top;
    r->string_top = cpu.str_top;
    std::memset(r->frame_copy, 0, sizeof r->frame_copy);
    if (cpu.adr_top) std::memcpy(r->frame_copy, cpu.adr_top, sizeof(adres_frame));
    save_operands(r, argc);
    if (dbg_flags & DBG_dbgmulact) log_printf("set retry.point no %d on %d\n", key, cpu.line);
    return 0;
  }
  // First execution: run the call again so that the saved ip is the call.
  cpu_give_up();
  cpu.flags |= CPU_ENTRY | RE_ENTRY;
  return -1;
}

int32_t jump_retry_point(int, int32_t key) {
  retry_point* r = find_point(key);
  if (!r || !point_valid(r)) {
    if (dbg_flags & DBG_dbgmulact) log_printf("jump retry.point no %d on %d failed\n", key, cpu.line);
    return -1;
  }
  bool r60 = proces_header->r60_mode != nullptr;
  if (!r60)
    for (adres_frame* f = cpu.adr_top; f > r->frame_top; f--) frame_popped(f);
  cpu.ip = r->ip;
  cpu.sym_top = r->sym_top;
  cpu.adr_top = r->frame_top;
  cpu.str_top = r->string_top;
  restore_operands(r);
  if (!r60 && r->frame_top->link) link_make_current(r->frame_top->link);
  r->count++;
  cpu_give_up();
  cpu.flags |= CPUF_REGS_REPLACED | 0x10000;
  if (key == 1 && !mr_db_retry_test_mode()) {
    process_record* p = proces_header;
    p->caught_signals |= 0x10;
    make_sleeping(p);
    mr_db_retry_alarm(p, (al_random_range(30) + 10) * 100);
  }
  if (dbg_flags & DBG_dbgmulact) log_printf("jump retry.point no %d on %d oke\n", key, cpu.line);
  return 0;
}

int32_t get_retry_level(int32_t key) {
  retry_point* r = find_point(key);
  if (!r) return -1;
  if (!point_valid(r)) return -2;
  return r->count;
}

void reset_retry_level(int32_t key) {
  if (retry_point* r = find_point(key)) r->count = 0;
}

// ---- built-ins ------------------------------------------------------------

static int bi_retry_point(int argc) {
  int32_t key = argc > 0 ? get_lval_arg(arg(0)) : 0;
  int32_t rc = retry_point_set(key, argc);
  if (rc >= 0) ret_lval(rc);
  return 0;
}

static int bi_jump_retry_point(int argc) {
  int32_t key = argc > 0 ? get_lval_arg(arg(0)) : 0;
  // Jumped: the registers are those of the point; there is no result.
  if (jump_retry_point(argc, key) != 0) ret_lval(-1);
  return 0;
}

static int bi_retry_level(int argc) {
  ret_lval(get_retry_level(argc > 0 ? get_lval_arg(arg(0)) : 0));
  return 0;
}

const builtin_impl fatal_builtins[] = {{"retry.point", bi_retry_point},
                                       {"jump.retry.point", bi_jump_retry_point},
                                       {"retry.level", bi_retry_level},
                                       {nullptr, nullptr}};
