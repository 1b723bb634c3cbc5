// Start-up of the system layer and the small process services.
#include "general/lib/al_1/al_init.h"

#include <fenv.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_winsta.h"

namespace {

bool started;
char short_name[32];
// An empty first byte means not derived yet; al_process_set then fills it on demand.
char process_set[128];


// Kept apart from the pointer because null is a valid answer: without the flag, a process with no
// shared clock would ask again at each al_time.
bool clock_looked_up;
const al_shared_clock* shared_clock;

// Takes len bytes, so `from` need not be terminated there; callers pass slices of a longer text. A
// result that does not fit is cut to size - 1 bytes.
void copy_cut(char* out, size_t size, const char* from, size_t len) {
  if (size == 0) return;
  if (len >= size) len = size - 1;
  std::memcpy(out, from, len);
  out[len] = '\0';
}

}  // namespace

// Narrows the range p..end step by step: "host!/usr/bin/prog.sh+x" loses "+x", then "host!", then
// the directories, then ".sh", leaving "prog". The dot is sought only after the directories are
// gone, so a dot in a directory name cuts nothing. A null path gives an empty name.
void al_short_name(const char* program_path, char* out, size_t size) {
  const char* p = program_path ? program_path : "";
  const char* end = std::strchr(p, '+');
  if (!end) end = p + std::strlen(p);
  // host!path names a program on another host
  if (const char* bang = static_cast<const char*>(std::memchr(p, '!', end - p))) p = bang + 1;
  for (const char* q = p; q < end; q++)
    if (*q == '/' || *q == '\\') p = q + 1;
  if (const char* dot = static_cast<const char*>(std::memchr(p, '.', end - p))) end = dot;
  size_t len = static_cast<size_t>(end - p);
  if (len > 31) len = 31;
  copy_cut(out, size, p, len);
}

void al_derive_process_set(const char* program_path, char* out, size_t size) {
  const char* p = program_path ? program_path : "";
  // A parent passes its identity as "<user@host:pid>".
  if (const char* lt = std::strchr(p, '<')) {
    // The ':' counts only when no '@' follows the '<'. Without a separator and a later '>', the
    // process's own identity is built below. From "prog<ann@host:12>" comes "ann@host:12".
    const char* sep = std::strchr(lt + 1, '@');
    if (!sep) sep = std::strchr(lt + 1, ':');
    if (sep) {
      if (const char* gt = std::strchr(sep + 1, '>')) {
        copy_cut(out, size, lt + 1, static_cast<size_t>(gt - lt - 1));
        return;
      }
    }
  }
  char login[64] = "";
  struct passwd pw, *res = nullptr;
  char buf[1024];
  // On a failed lookup the login stays empty, and the '@' is then dropped too, giving "host:pid".
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
    copy_cut(login, sizeof login, res->pw_name, std::strlen(res->pw_name));
  char host[256] = "";
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  // gethostname may leave a cut name unterminated.
  host[sizeof host - 1] = '\0';
  std::snprintf(out, size, "%s%s%s:%d", login, login[0] ? "@" : "", host[0] ? host : "unknown_host",
                static_cast<int>(getpid()));
}

// Only the first call has an effect; a later one with another path changes nothing.
void al_init(const char* program_path) {
  if (started) return;
  started = true;
  // CORE counts as set even when its value is empty.
  if (!std::getenv("CORE")) set_crash_filter();
  al_tss_builtin_locale();
  char copy[120];
  copy_cut(copy, sizeof copy, program_path ? program_path : "", program_path ? std::strlen(program_path) : 0);
  al_derive_process_set(copy, process_set, sizeof process_set);
  // With a null path the name stays empty, so al_progname returns an empty text, not null.
  if (program_path) al_short_name(copy, short_name, sizeof short_name);
  // Socket writes to a vanished peer must fail with EPIPE, as the connection
  // code expects, instead of ending the process. Children get the default
  // back from the process start of the Linux layer.
  signal(SIGPIPE, SIG_IGN);
  al_set_affinity(short_name);
}

const char* al_progname() { return short_name; }

const char* al_process_set() {
  if (!process_set[0]) al_derive_process_set(nullptr, process_set, sizeof process_set);
  return process_set;
}

void al_fatal(const char* src, int line, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);  // cuts longer texts
  va_end(ap);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  Log_mesg(src, line, "Fatal", 0, "%s", buf);
}

// Two running sums modulo 255 over the text with ASCII letters lowered, so case does not matter
// but order does. "Ab" gives s1 = 97, then 195, and s2 = 97, then 292 % 255 = 37: the key is 37 *
// 256 + 195 = 9667. Keys are never negative, which keeps -1 free for "off"; a null text gives 0.
int32_t al_path_key(const char* text, int on) {
  if (!on) return -1;
  uint32_t s1 = 0, s2 = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
    uint32_t c = *p;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    s1 += c;
    // One subtraction is enough: at most 254 + 255 = 509 goes in, and 254 comes out.
    if (s1 >= 255) s1 -= 255;
    s2 = (s2 + s1) % 255;  // the same remainder as summing first
  }
  return static_cast<int32_t>((s2 << 8) | s1);
}

// Fills in user and system CPU milliseconds and returns the milliseconds since boot, suspended
// time included. On failure it returns -1 and leaves times untouched.
int64_t al_process_times(int32_t times[4]) {
  struct rusage ru;
  struct timespec up;
  if (getrusage(RUSAGE_SELF, &ru) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0) return -1;
  auto ms = [](const struct timeval& tv) {
    return static_cast<int32_t>(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
  };
  times[0] = ms(ru.ru_utime);
  times[1] = ms(ru.ru_stime);
  times[2] = 0;
  times[3] = 0;
  return static_cast<int64_t>(up.tv_sec) * 1000 + up.tv_nsec / 1000000;
}

void al_fpu_init() {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
}

void al_sleep(int32_t ms) {
  if (ms <= 0) return;
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupting signal makes nanosleep store the unslept rest in left, so the loop sleeps only
  // what remains. Any other error ends it.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t al_time(int64_t* out) {
  if (!clock_looked_up) {
    clock_looked_up = true;
    shared_clock = al_sys_shared_clock();
  }
  int64_t now;
  // The acquire load keeps the read of now from moving ahead of the check of active. While active
  // is 0, the system time is used, and the check is made afresh on each call.
  if (shared_clock && __atomic_load_n(&shared_clock->active, __ATOMIC_ACQUIRE) != 0)
    now = __atomic_load_n(&shared_clock->now, __ATOMIC_RELAXED);
  else
    now = static_cast<int64_t>(std::time(nullptr));
  if (out) *out = now;
  return now;
}

int al_os_version() { return 1; }

// The segment is unlinked: the cached clock points into a mapping that is
// gone. The clock is still never asked again.
void al_forget_shared_clock() { shared_clock = nullptr; }
