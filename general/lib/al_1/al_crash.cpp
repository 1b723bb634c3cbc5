// The crash report: exception names, the growable buffer and the symbolised
// native stack trace written to the log when the process dies of a signal.
#include "general/lib/al_1/al_crash.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"

extern "C" void* __libc_stack_end;

namespace {

struct exc_name {
  uint32_t code;
  const char* name;
};

// Looked up in this order.
const exc_name exc_names[] = {
    {EXC_ACCESS_VIOLATION, "Access violation"},
    {EXC_DATATYPE_MISALIGNMENT, "Datatype misalignment"},
    {EXC_BREAKPOINT, "Breakpoint"},
    {EXC_SINGLE_STEP, "Single step"},
    {EXC_ARRAY_BOUNDS_EXCEEDED, "Array bounds exceeded"},
    {EXC_FLT_DENORMAL_OPERAND, "Float denormal operand"},
    {EXC_FLT_DIVIDE_BY_ZERO, "Float divide by zero"},
    {EXC_FLT_INEXACT_RESULT, "Float inexact result"},
    {EXC_FLT_INVALID_OPERATION, "Float invalid operation"},
    {EXC_FLT_OVERFLOW, "Float overflow"},
    {EXC_FLT_STACK_CHECK, "Float stack check"},
    {EXC_FLT_UNDERFLOW, "Float underflow"},
    {EXC_INT_DIVIDE_BY_ZERO, "Integer divide by zero"},
    {EXC_INT_OVERFLOW, "Integer overflow"},
    {EXC_PRIV_INSTRUCTION, "Privileged instruction"},
    {EXC_IN_PAGE_ERROR, "In page error"},
    {EXC_ILLEGAL_INSTRUCTION, "Illegal instruction"},
    {EXC_NONCONTINUABLE, "Noncontinuable exception"},
    {EXC_STACK_OVERFLOW, "Stack overflow"},
    {EXC_INVALID_DISPOSITION, "Invalid disposition"},
    {EXC_GUARD_PAGE, "Guard page"},
    {EXC_INVALID_HANDLE, "Invalid handle"},
};
static_assert(sizeof exc_names / sizeof exc_names[0] == 22);

// The main thread's stack, to tell a stack overflow from any other access
// violation: its bounds are looked up when a fault asks for them.
uintptr_t stack_lo, stack_hi;
bool stack_watch;  // al_crash_install ran
bool stack_known;  // the bounds were looked up

// The trace is built here; 100 lines of at most ~600 bytes.
char trace_storage[AL_CRASH_MAX_FRAMES * 640];
void* frame_storage[AL_CRASH_MAX_FRAMES + 32];

// One mapped ELF file, kept between frames of the same module.
struct elf_map {
  const void* base = nullptr;  // dli_fbase it belongs to
  const unsigned char* data = nullptr;
  size_t size = 0;
};
elf_map cur_map;

void elf_unmap(elf_map* m) {
  if (m->data) ::munmap(const_cast<unsigned char*>(m->data), m->size);
  *m = elf_map{};
}

bool elf_map_file(elf_map* m, const char* path, const void* base) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Elf64_Ehdr));
  void* p = ok ? ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (p == MAP_FAILED) return false;
  m->base = base;
  m->data = static_cast<const unsigned char*>(p);
  m->size = st.st_size;
  return true;
}

// The function symbol of the file's full symbol table that holds `rva`
// (static functions too, which dladdr cannot see). Every offset read from
// the file is checked against its size.
const char* elf_find_symbol(const elf_map* m, uintptr_t rva, uintptr_t* disp) {
  if (!m->data || std::memcmp(m->data, ELFMAG, SELFMAG) != 0 || m->data[EI_CLASS] != ELFCLASS64) return nullptr;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(m->data);
  if (eh->e_shoff == 0 || eh->e_shentsize != sizeof(Elf64_Shdr) ||
      eh->e_shoff + static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > m->size)
    return nullptr;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(m->data + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; i++) {
    if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strs = sh[sh[i].sh_link];
    if (sh[i].sh_offset + sh[i].sh_size > m->size || strs.sh_offset + strs.sh_size > m->size) continue;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(m->data + sh[i].sh_offset);
    size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < n; k++) {
      if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value == 0) continue;
      if (rva < sym[k].st_value || rva >= sym[k].st_value + (sym[k].st_size ? sym[k].st_size : 1)) continue;
      if (sym[k].st_name >= strs.sh_size) continue;
      *disp = rva - sym[k].st_value;
      return reinterpret_cast<const char*>(m->data + strs.sh_offset + sym[k].st_name);
    }
  }
  return nullptr;
}

// The loadable segment (counted from 1) of the module loaded at `base` that
// holds `addr`, and the offset in it, from the program headers in memory.
bool segment_of(const void* base, uintptr_t addr, unsigned* seg, uintptr_t* off, uintptr_t* bias_out) {
  const auto* eh = static_cast<const Elf64_Ehdr*>(base);
  if (!eh || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_phentsize != sizeof(Elf64_Phdr)) return false;
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(static_cast<const char*>(base) + eh->e_phoff);
  uintptr_t low = UINTPTR_MAX;
  for (int i = 0; i < eh->e_phnum; i++)
    if (ph[i].p_type == PT_LOAD && (ph[i].p_vaddr & ~uintptr_t(0xFFF)) < low) low = ph[i].p_vaddr & ~uintptr_t(0xFFF);
  if (low == UINTPTR_MAX) return false;
  uintptr_t bias = reinterpret_cast<uintptr_t>(base) - low;
  *bias_out = bias;
  uintptr_t rva = addr - bias;
  unsigned n = 0;
  for (int i = 0; i < eh->e_phnum; i++) {
    if (ph[i].p_type != PT_LOAD) continue;
    n++;
    if (rva >= ph[i].p_vaddr && rva < ph[i].p_vaddr + ph[i].p_memsz) {
      *seg = n;
      *off = rva - ph[i].p_vaddr;
      return true;
    }
  }
  return false;
}

void append_text(membuf* b, const char* s) { membuf_append(b, s, static_cast<uint32_t>(std::strlen(s))); }

// One frame line. A return address points behind its call, so symbols are
// looked up one byte before it (except for the faulting instruction itself).
void frame_line(membuf* out, uintptr_t pc, bool exact) {
  uintptr_t look = exact ? pc : pc - 1;
  Dl_info di{};
  unsigned seg = 0;
  uintptr_t off = 0, bias = 0, disp = 0;
  const char* name = nullptr;
  if (::dladdr(reinterpret_cast<void*>(look), &di) && di.dli_fbase) {
    segment_of(di.dli_fbase, look, &seg, &off, &bias);
    if (cur_map.base != di.dli_fbase) {
      elf_unmap(&cur_map);
      const char* path = di.dli_fname && di.dli_fname[0] ? di.dli_fname : "/proc/self/exe";
      if (!elf_map_file(&cur_map, path, di.dli_fbase)) elf_map_file(&cur_map, "/proc/self/exe", di.dli_fbase);
    }
    name = elf_find_symbol(&cur_map, look - bias, &disp);
    if (!name && di.dli_sname && di.dli_saddr) {
      name = di.dli_sname;
      disp = look - reinterpret_cast<uintptr_t>(di.dli_saddr);
    }
  }
  if (!exact && name) disp++;  // report the return address's own offset
  char line[640];
  if (name)
    std::snprintf(line, sizeof line, "\t %.512s+%zX (%x:%08zx)\n", name, static_cast<size_t>(disp), seg,
                  static_cast<size_t>(exact ? off : off + 1));
  else
    std::snprintf(line, sizeof line, "\t %x:%08zx\n", seg, static_cast<size_t>(exact ? off : off + 1));
  append_text(out, line);
}

uintptr_t context_pc(void* ucontext) {
  if (!ucontext) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.pc);
#else
  return 0;
#endif
}

// The frames of the calling stack, the innermost first, as backtrace()
// gives them, from the unwinder linked into the program: the C library's
// backtrace would load the shared unwinder on first use.
struct frame_walk {
  void** frames;
  int size;
  int count;  // -1 while in collect_frames' own frame
  _Unwind_Word cfa;
};

_Unwind_Reason_Code frame_step(struct _Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<frame_walk*>(arg);
  if (w->count != -1) {
    w->frames[w->count] = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
    // A frame that repeats the one before it at the same place ends the walk.
    _Unwind_Word cfa = _Unwind_GetCFA(ctx);
    if (w->count > 0 && w->frames[w->count - 1] == w->frames[w->count] && cfa == w->cfa) return _URC_END_OF_STACK;
    w->cfa = cfa;
  }
  if (++w->count == w->size) return _URC_END_OF_STACK;
  return _URC_NO_REASON;
}

__attribute__((noinline)) int collect_frames(void** frames, int size) {
  frame_walk w{frames, size, -1, 0};
  _Unwind_Backtrace(frame_step, &w);
  // The unwinder ends with a null address above the entry point.
  if (w.count > 1 && frames[w.count - 1] == nullptr) --w.count;
  return w.count != -1 ? w.count : 0;
}

// Reads the next "from-to" pair of /proc/self/maps; false at the end.
// Fixed storage only: the crash handler calls it.
struct maps_reader {
  int fd;
  char buf[4096];
  size_t have, pos;
  bool skip;  // the rest of a line longer than buf follows
};

bool next_mapping(maps_reader* r, uintptr_t* from, uintptr_t* to) {
  for (;;) {
    char* start = r->buf + r->pos;
    size_t left = r->have - r->pos;
    char* nl = static_cast<char*>(std::memchr(start, '\n', left));
    if (nl || left == sizeof r->buf) {
      // A whole line, or the head of one longer than the buffer, whose
      // rest is passed over.
      bool tail = r->skip;
      if (nl) {
        r->pos = static_cast<size_t>(nl - r->buf) + 1;
        r->skip = false;
      } else {
        r->pos = r->have = 0;
        r->skip = true;
      }
      if (tail) continue;
      const char* end = nl ? nl : start + left;
      uintptr_t v[2] = {0, 0};
      int k = 0;
      for (const char* c = start; c < end && k < 2; c++) {
        int d = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
        if (d >= 0)
          v[k] = v[k] << 4 | static_cast<uintptr_t>(d);
        else
          k = *c == '-' && k == 0 ? 1 : 2;
      }
      *from = v[0];
      *to = v[1];
      return true;
    }
    std::memmove(r->buf, start, left);
    r->have = left;
    r->pos = 0;
    ssize_t n;
    do n = ::read(r->fd, r->buf + r->have, sizeof r->buf - r->have);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    r->have += static_cast<size_t>(n);
  }
}

// The main thread's stack bounds by the C library's rule for the main
// thread: the top is the page above the start-up stack pointer, the bottom
// the stack limit below the end of its mapping, but not below the mapping
// under it. Read on first need, not at start-up, as /proc/self/maps costs a
// text of every mapping.
void find_stack_bounds() {
  stack_known = true;
  static maps_reader r;
  r.fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) return;
  r.have = r.pos = 0;
  r.skip = false;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t sp = reinterpret_cast<uintptr_t>(__libc_stack_end);
  struct rlimit rl;
  bool limited = ::getrlimit(RLIMIT_STACK, &rl) == 0;
  uintptr_t from, to, last_to = 0;
  while (limited && next_mapping(&r, &from, &to)) {
    if (from <= sp && sp < to) {
      uintptr_t top = (sp & -page) + page;
      uintptr_t size = (static_cast<uintptr_t>(rl.rlim_cur) - (to - top)) & -page;
      if (size > top - last_to) size = top - last_to;
      stack_hi = top;
      stack_lo = top - size;
      break;
    }
    last_to = to;
  }
  ::close(r.fd);
}

}  // namespace

membuf* membuf_new(uint32_t capacity, uint32_t step) {
  auto* b = static_cast<membuf*>(mal_alloc(sizeof(membuf), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!b) return nullptr;
  b->data = static_cast<char*>(mal_alloc(static_cast<int32_t>(capacity + 1), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!b->data) {
    mal_free(b);
    return nullptr;
  }
  b->capacity = capacity;
  b->step = step ? step : 1024;
  return b;
}

void membuf_fixed(membuf* b, char* storage, uint32_t capacity) {
  b->data = storage;
  b->used = 0;
  b->capacity = capacity > 0 ? capacity - 1 : 0;  // room for the NUL
  b->step = 0;
  b->cut = 0;
  if (capacity) storage[0] = 0;
}

void membuf_append(membuf* b, const void* bytes, uint32_t n) {
  if (!b || !b->data || n == 0) return;
  if (b->used + n > b->capacity) {
    if (b->step == 0) {
      uint32_t room = b->capacity - b->used;
      b->cut += n - room;
      n = room;
    } else {
      uint32_t cap = b->capacity + ((b->used + n - b->capacity) / b->step + 1) * b->step;
      void* p = mal_realloc(b->data, static_cast<int32_t>(cap + 1));
      if (!p) {  // keep what fits rather than lose the whole text
        uint32_t room = b->capacity - b->used;
        b->cut += n - room;
        n = room;
      } else {
        b->data = static_cast<char*>(p);
        b->capacity = cap;
      }
    }
  }
  std::memcpy(b->data + b->used, bytes, n);
  b->used += n;
  b->data[b->used] = 0;
}

void membuf_free(membuf* b) {
  if (!b) return;
  if (b->step != 0) {
    mal_free(b->data);
    mal_free(b);
  }
}

void al_exception_name(uint32_t code, char* buf, size_t size) {
  if (!buf || size == 0) return;
  for (const exc_name& e : exc_names)
    if (e.code == code) {
      std::snprintf(buf, size, "%s", e.name);
      return;
    }
  if (code > 0 && code < 65) {
    // sigabbrev/sigdescr do not allocate, unlike strsignal in some locales.
    const char* d = ::sigdescr_np(static_cast<int>(code));
    std::snprintf(buf, size, "%s", d ? d : "Unknown error");
    return;
  }
  std::snprintf(buf, size, "Unknown error");
}

uint32_t al_signal_code(int sig, const siginfo_t* info) {
  int c = info ? info->si_code : 0;
  switch (sig) {
    case SIGSEGV: {
      if (info && stack_watch && !stack_known) find_stack_bounds();
      if (info && stack_hi) {
        uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
        // The guard area below the stack and its lowest pages.
        if (a + (1u << 20) >= stack_lo && a < stack_lo + (64u << 10)) return EXC_STACK_OVERFLOW;
      }
      return EXC_ACCESS_VIOLATION;
    }
    case SIGFPE:
      switch (c) {
        case FPE_INTDIV: return EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXC_INT_OVERFLOW;
        case FPE_FLTDIV: return EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXC_FLT_OVERFLOW;
        case FPE_FLTUND: return EXC_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXC_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXC_ARRAY_BOUNDS_EXCEEDED;
        default: return EXC_FLT_INVALID_OPERATION;
      }
    case SIGILL: return c == ILL_PRVOPC || c == ILL_PRVREG ? EXC_PRIV_INSTRUCTION : EXC_ILLEGAL_INSTRUCTION;
    case SIGBUS: return c == BUS_ADRALN ? EXC_DATATYPE_MISALIGNMENT : EXC_IN_PAGE_ERROR;
    case SIGTRAP: return c == TRAP_TRACE ? EXC_SINGLE_STEP : EXC_BREAKPOINT;
    default: return static_cast<uint32_t>(sig);
  }
}

int al_stack_trace(membuf* out, const void* pc, int skip) {
  int n = collect_frames(frame_storage, static_cast<int>(sizeof frame_storage / sizeof frame_storage[0]));
  int first = skip + 1;  // this function itself
  bool exact = false;
  if (pc) {
    // Begin at the faulting instruction: the unwinder passes through the
    // signal frame, so the frame whose address is pc follows the handlers.
    for (int i = 0; i < n; i++)
      if (frame_storage[i] == pc) {
        first = i;
        exact = true;
        break;
      }
  }
  int lines = 0;
  if (pc && !exact) {
    frame_line(out, reinterpret_cast<uintptr_t>(pc), true);
    lines++;
  }
  for (int i = first; i < n && lines < AL_CRASH_MAX_FRAMES; i++) {
    if (!frame_storage[i]) break;
    frame_line(out, reinterpret_cast<uintptr_t>(frame_storage[i]), exact && i == first);
    lines++;
  }
  elf_unmap(&cur_map);
  return lines;
}

void al_exception_report(int sig, siginfo_t* info, void* ucontext) {
  uint32_t code = al_signal_code(sig, info);
  char name[256];
  al_exception_name(code, name, sizeof name);
  log_block_start(LOG_HERE, "Stack trace", LOG_FILE);
  Log_mesg(LOG_HERE, "Stack trace", LOG_FILE, "Exception %08X (%s)\n", code, name);
  membuf buf;
  membuf_fixed(&buf, trace_storage, sizeof trace_storage);
  uintptr_t pc = context_pc(ucontext);
  int lines = al_stack_trace(&buf, reinterpret_cast<void*>(pc), 1);
  if (lines == 0)
    Log_mesg(LOG_HERE, "Stack trace", LOG_FILE, "\t Can't generate stacktrace: unable to initialize symbol table");
  else
    Log_mesg(LOG_HERE, "Stack trace", LOG_FILE, "%s", buf.data);
  log_block_end();
}

// The crash filter prints the report once al_crash_install ran.
static bool crash_report_on = false;

void al_crash_install() {
  // The unwinder is linked in and the stack's bounds are read when a fault
  // needs them: nothing is loaded or read here.
  stack_watch = true;
  // An alternate stack so that the handler can run after a stack overflow,
  // unless one is set up already (the crash filter keeps a larger one).
  static char alt_stack[64 * 1024];
  stack_t old{};
  if (::sigaltstack(nullptr, &old) != 0 || (old.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ::sigaltstack(&ss, nullptr);
  }
  crash_report_on = true;
}

void al_crash_report_if_installed(int sig, siginfo_t* info, void* ucontext) {
  if (crash_report_on) al_exception_report(sig, info, ucontext);
}
