// The m_help dump of the allocator's state, and its fatal paths (bad free,
// no memory). Nothing here allocates: the heaps may be damaged when it runs.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal_int.h"
#include "general/lib/os/os_fd.h"

// Where the texts of the m_help call in progress also go (its output).
static void (*help_output)(const char*);

// An empty ZRE or TMPDIR counts as unset. The path is cut to fit `n`, and returning `buf` lets
// callers use the call directly as an argument.
const char* mal_help_path(char* buf, size_t n) {
  const char* zre = std::getenv("ZRE");
  if (zre && *zre) {
    std::snprintf(buf, n, "%s/log/m_help.log", zre);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(buf, n, "%s/m_help.log", tmp && *tmp ? tmp : "/tmp");
  }
  return buf;
}

namespace {

// One opening of the m_help file; every text also goes to the output hook.
struct help_file {
  os_fd fd;
  // Opens for append, so successive dumps accumulate, and O_NOFOLLOW makes the open fail when the
  // last path component is a symbolic link. A failed open is not fatal: put() skips the file and
  // still feeds the hooks.
  help_file() {
    char path[1024];
    fd.reset(open(mal_help_path(path, sizeof path), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
    time_t now = std::time(nullptr);
    const char* when = al_tz_help_ctime(&now);
    char fallback[64];
    // Without a ready-made time text, one is built in the layout of ctime; if the local time fails
    // too, time 0 in UTC stands in.
    if (!when) {
      struct tm tm;
      if (!al_tz_localtime(now, &tm)) al_utc_gmtime(0, &tm);
      static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      std::snprintf(fallback, sizeof fallback, "%.3s %.3s%3d %02d:%02d:%02d %d\n", days[tm.tm_wday],
                    months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
      when = fallback;
    }
    int len = static_cast<int>(std::strlen(when));
    // The trailing newline goes, so that the colon of the heading stays on the same line.
    if (len > 0 && when[len - 1] == '\n') len--;
    put("%s %.*s:\n", program_name(), len, when);
  }
  __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so a longer text is clamped to
    // the 1023 bytes really in `buf`.
    if (static_cast<size_t>(n) >= sizeof buf) n = sizeof buf - 1;
    if (fd) os_write_all(fd.get(), buf, static_cast<size_t>(n));
    if (help_output) help_output(buf);
    al_sys_help_output(buf);
  }
};

inline uintptr_t A(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Rounds down: 1536 bytes print as 1K and 1000 bytes as 0K.
inline int K(size_t n) { return static_cast<int>(n / 1024); }
inline int I(size_t n) { return static_cast<int>(n); }

#define PTR "0x%016" PRIXPTR

void dump_blocks(help_file& f, const char* tag, mal_block* b) {
  // `b + 1` is the user address, just past the 32-byte header: a block at 0x1000 of size 48 shows
  // the range 0x1000-0x1030 and adrs 0x1020.
  for (; b; b = b->next)
    f.put("%s(" PTR "-" PTR ":%d:%dK) adrs (" PTR ") next (" PTR ") prev (" PTR ")\n", tag, A(b),
          A(reinterpret_cast<char*>(b) + b->size), I(b->size), K(b->size), A(b + 1), A(b->next), A(b->prev));
}

size_t list_bytes(const mal_block* b) {
  size_t n = 0;
  for (; b; b = b->next) n += b->size;
  return n;
}

// Flag bits: 1 totals, 2 free lists, 4 used lists, 8 regions and chunks. The "Details of group"
// line appears for each heap whatever the flags.
void dump(uint32_t flags) {
  help_file f;
  f.put("*** m_help called from '%s' with flags 0%o\n", program_name(), flags);
  if (flags & 1) f.put("total %dK current %dK free %dK\n", K(mal_g.total), K(mal_g.current), K(mal_g.free));
  if (flags & 8) {
    if (mal_g.regions) {
      f.put("free blocks:\n");
      size_t sum = 0;
      for (mal_chunk* r = mal_g.regions; r; r = r->next) {
        sum += r->size;
        f.put("     (" PTR "-" PTR ":%dK) next (" PTR ") sum %dK\n", A(r), A(reinterpret_cast<char*>(r) + r->size),
              K(r->size), A(r->next), K(sum));
      }
    }
    f.put("used blocks:\n");
    // `tot` runs on across heaps while `sum` restarts for each: chunks of 4K and 8K in one heap,
    // then 4K in the next, give sums 4, 12, 4 and totals 4, 12, 16.
    size_t tot = 0;
    for (mal_heap* h = &mal_static_heap; h; h = h->next) {
      size_t sum = 0;
      for (mal_chunk* c = h->chunks; c; c = c->next) {
        sum += c->size;
        tot += c->size;
        f.put("%6d (" PTR "-" PTR ":%dK) next (" PTR ") sum %dK tot %dK\n", static_cast<int>(h->group), A(c),
              A(reinterpret_cast<char*>(c) + c->size), K(c->size), A(c->next), K(sum), K(tot));
      }
    }
  }
  for (mal_heap* h = &mal_static_heap; h; h = h->next) {
    f.put("Details of group %d (%dK): ", static_cast<int>(h->group), static_cast<int>(h->chunk_size / 1024));
    if (flags & 2) {
      // Added up from the list itself, not read from `free_bytes`, so it agrees with the blocks
      // printed below.
      size_t fb = list_bytes(h->free);
      f.put("free_list (" PTR ":%d:%dK) free_base (" PTR ":%d:%dK) ", A(h->free), I(fb), K(fb), A(h->bump),
            I(h->room), K(h->room));
    }
    if (flags & 4) {
      size_t ub = list_bytes(h->used);
      f.put("used_list (" PTR ":%d:%dK)", A(h->used), I(ub), K(ub));
    }
    f.put("\n");
    if (flags & 2) dump_blocks(f, "free ", h->free);
    if (flags & 4) dump_blocks(f, "used ", h->used);
  }
}

}  // namespace

void m_help(uint32_t flags, void (*output)(const char* text)) {
  // The previous hook is put back afterwards, so an m_help call made from inside an output hook
  // leaves the outer call's output in place.
  void (*outer)(const char*) = help_output;
  help_output = output;
  dump(flags);
  help_output = outer;
}

[[noreturn]] static void end_process() {
  // _exit runs no exit handlers and flushes no stdio buffers, hence the explicit flush.
  std::fflush(nullptr);
  _exit(1);
}

void mal_fatal(const char* src, int line, const char* text) {
  static bool dying;
  // Reached again when logging itself ends in a fatal error; the second entry exits without
  // logging, which stops the recursion.
  if (dying) end_process();
  dying = true;
  Log_mesg(src, line, "Fatal", 0, "%s", text);
  end_process();
}

void mal_bad_free(const char* src, int line, const void* p, long id) {
  static bool dying;
  if (dying) end_process();  // a second fault while reporting the first
  dying = true;
  const char* base = std::strrchr(src, '/');
  {
    // The inner scope ends this opening before m_help makes its own, so the report line precedes
    // the dump.
    help_file f;
    f.put("%s: %d bad mem " PTR " id %ld in free.\n", base ? base + 1 : src, line, A(p), id);
  }
  // 7 selects totals, free lists and used lists, but not the chunk listing of flag 8.
  m_help(7);
  char path[1024];
  char text[1024];
  std::snprintf(text, sizeof text, "Free error - error log in file \"%s\"", mal_help_path(path, sizeof path));
  mal_fatal(src, line, text);
}
