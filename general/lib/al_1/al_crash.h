// The crash report: when the process dies of a fatal signal, the log gets the
// exception's name and a symbolised trace of the native stack (at most 100
// frames). The central log installs the signal handlers and runs the exit
// handlers; this module gives it the report through its crash hook.
//
// Codes: signals are mapped onto the system's exception codes (0xC0000005 and
// the rest, our own constants), so that reports read as they always have.
// A signal without a code of its own keeps its signal number as the code.
//
// Nothing here allocates once al_crash_install has run: the trace is built
// in a fixed buffer and symbols are read from the mapped ELF files.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

// Exception codes of the report.
enum : uint32_t {
  EXC_ACCESS_VIOLATION = 0xC0000005,
  EXC_DATATYPE_MISALIGNMENT = 0x80000002,
  EXC_BREAKPOINT = 0x80000003,
  EXC_SINGLE_STEP = 0x80000004,
  EXC_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
  EXC_FLT_DENORMAL_OPERAND = 0xC000008D,
  EXC_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  EXC_FLT_INEXACT_RESULT = 0xC000008F,
  EXC_FLT_INVALID_OPERATION = 0xC0000090,
  EXC_FLT_OVERFLOW = 0xC0000091,
  EXC_FLT_STACK_CHECK = 0xC0000092,
  EXC_FLT_UNDERFLOW = 0xC0000093,
  EXC_INT_DIVIDE_BY_ZERO = 0xC0000094,
  EXC_INT_OVERFLOW = 0xC0000095,
  EXC_PRIV_INSTRUCTION = 0xC0000096,
  EXC_IN_PAGE_ERROR = 0xC0000006,
  EXC_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXC_NONCONTINUABLE = 0xC0000025,
  EXC_STACK_OVERFLOW = 0xC00000FD,
  EXC_INVALID_DISPOSITION = 0xC0000026,
  EXC_GUARD_PAGE = 0x80000001,
  EXC_INVALID_HANDLE = 0xC0000008,
};

// Most frames a trace shows.
constexpr int AL_CRASH_MAX_FRAMES = 100;

// A growable byte buffer. To hold n more bytes the capacity grows in whole
// steps: capacity + ((used + n - capacity) / step + 1) * step. A buffer with
// step 0 is fixed (its storage belongs to someone else) and an append that
// does not fit is cut at the capacity; `cut` then counts the bytes lost.
struct membuf {
  char* data;
  uint32_t used;
  uint32_t capacity;
  uint32_t step;
  uint32_t cut;
};

// A new buffer from the allocator (freeable); null when memory is short.
membuf* membuf_new(uint32_t capacity, uint32_t step);
// A fixed buffer over caller storage; allocates nothing.
void membuf_fixed(membuf* b, char* storage, uint32_t capacity);
// Appends n bytes and keeps a NUL behind them (not counted in used).
void membuf_append(membuf* b, const void* bytes, uint32_t n);
void membuf_free(membuf* b);

// The name of an exception code into buf (always NUL-terminated). Codes of
// the table give its text; a signal number gives the signal's description;
// anything else "Unknown error".
void al_exception_name(uint32_t code, char* buf, size_t size);

// The exception code of a fatal signal. `info` may be null.
uint32_t al_signal_code(int sig, const siginfo_t* info);

// Writes the crash report to the log (keyword "Stack trace", destination the
// log file): "Exception %08X (%s)" and then the trace from the faulting
// instruction (taken from `ucontext` when given) as one text, one frame a
// line: "\t symbol+OFFSET (segment:offset)" or "\t segment:offset", where
// segment is the loadable segment of the module counted from 1.
void al_exception_report(int sig, siginfo_t* info, void* ucontext);

// Builds the trace of the current stack into `out` (for tests and the
// report), skipping `skip` frames of its own callers; starts at `pc` when it
// is not null. Returns the number of frame lines.
int al_stack_trace(membuf* out, const void* pc, int skip);

// Prepares the report (loads the unwinder, sets up an alternate signal stack
// so that a stack overflow can be reported) and installs it as the central
// log's crash printer. Call once at start-up, before set_crash_filter.
void al_crash_install();
