// The debug interpreter's own work: the stack checks before every
// instruction, the instruction trace, and the entry times of call frames
// for the flow trace. The loop itself is the interpreter's, instantiated
// with these checks switched on (mr_cpu.cpp).
#include <cstdio>

#include "general/lib/al_1/al_clock.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_cpu_int.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

static int32_t pid() { return proces_header ? proces_header->pid : 0; }

bool cpu_debug_check(const uint8_t* ip, symbol_stack_entry** spp) {
  char text[128];
  auto fail = [&](const char* fmt, int64_t depth) {  // fmt is one of the texts below
    snprintf(text, sizeof text, fmt, pid(), int(depth));
    process_fatal_error("%s", text);
    return false;
  };
  int64_t sdepth = *spp - cpu.sym_base;
  int64_t adepth = cpu.adr_top - cpu.adr_base;
  int64_t used = cpu.str_top - cpu.str_base;
  if (sdepth < 0 || sdepth >= SYMBOL_STACK_ENTRIES) {
    *spp = cpu.sym_base + (sdepth < 0 ? 0 : SYMBOL_STACK_ENTRIES - 1);
    return fail(sdepth < 0 ? "%d: Symbol stack underflow %d\n" : "%d: Symbol stack overflow %d\n", sdepth);
  }
  if (adepth < 0 || adepth >= ADRES_STACK_USABLE) {
    cpu.adr_top = cpu.adr_base + (adepth < 0 ? 0 : ADRES_STACK_USABLE - 1);
    return fail(adepth < 0 ? "%d: Adres stack underflow %d\n" : "%d: Adres stack overflow %d\n", adepth);
  }
  if (used < 0 || used >= STRING_STACK_SIZE) {
    cpu.str_top = cpu.str_base + (used < 0 ? 0 : STRING_STACK_SIZE - 1);
    return fail(used < 0 ? "%d: String stack underflow %d\n" : "%d: String stack overflow %d\n", used);
  }
  if (dbg_flags & DBG_dbginstr) {
    const uint8_t* base = proces_header && proces_header->code_base ? proces_header->code_base : ip;
    uint8_t op = opcode_fused.source[*ip];  // an internal run is traced as its first instruction
    // %p already prints the 0x.
    log_printf("%d line %d pc %p:%5d) instr %3o:%-10s) s_stack %2d a_stack %2d n_free %2d\n", pid(), cpu.line,
               static_cast<const void*>(ip), int(ip - base), unsigned(op), opcode_name(op), int(sdepth), int(adepth),
               int(used));
  }
  return true;
}

// Entry times by frame address: the frame record has no room for them.
// A slot is overwritten by the next frame that hashes there, so a time can
// be lost (the trace then counts from 0); it never reads another frame's.
namespace {
struct entry_time {
  const adres_frame* frame;
  int32_t ms;
};
// Loose: the module's one table, which only the debug loop's flow trace
// reads and writes.
entry_time entry_times[256];
entry_time& slot(const adres_frame* f) {
  return entry_times[(reinterpret_cast<uintptr_t>(f) / sizeof(adres_frame)) % 256];
}
}  // namespace

int32_t cpu_debug_frame_entered(const adres_frame* f) {
  int32_t now = static_cast<int32_t>(al_ms_clock());
  slot(f) = {f, now};
  return now;
}

int32_t cpu_debug_frame_elapsed(const adres_frame* f) {
  entry_time& e = slot(f);
  int32_t now = static_cast<int32_t>(al_ms_clock());
  int32_t start = e.frame == f ? e.ms : 0;
  e.frame = nullptr;
  return now - start;
}
