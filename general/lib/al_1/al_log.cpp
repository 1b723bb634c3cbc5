// The central log: Log_mesg and its blocks, the line writer with its prefix,
// the file lock between processes, the error-hook command, the exit handlers
// and the crash filter.
#include "general/lib/al_1/al_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/al_text.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/os/os_fd.h"  // os_write_all
#include "general/lib/os/os_proc.h"

namespace {

constexpr size_t TEXT_SIZE = 16384;
constexpr int EXIT_SLOTS = 8;
constexpr int HOOK_MAX_WORDS = 32;

uint32_t mask;             // destination mask
uint32_t eff;              // effective flags of the block in progress
uint32_t block_flags;      // flags given to the current block's start
bool in_block;
// The suppression word is the setting enable_all_logs itself: 1 silent, -1
// never silent.
int32_t& suppression = al_settings.enable_all_logs;
bool busy;
bool event_mode;  // the file destination is the system log
bool at_line_start;
int lock_depth;            // open blocks that write to the file (nested ones share the lock)
bool lock_held;
int32_t lock_wait_ms = 5 * 1000;
char tag[32] = "UNKNOWN";

// Plain globals without destructors: a module may still log while the
// process's static objects are destroyed.
int log_fd = -1;
char log_path[PATH_MAX];

// The error-hook command: the setting log_errorhook unless one was set here.
// It is split again only when its text changes.
constexpr size_t HOOK_TEXT = 4096;
bool errorhook_override;
char errorhook_set[HOOK_TEXT];
char errorhook_text[HOOK_TEXT];   // the text last split
char errorhook_buf[HOOK_TEXT];    // its words, each terminated
const char* errorhook_words_[HOOK_MAX_WORDS + 1];
int errorhook_count;

struct exit_slot {
  void (*fn)(void*);
  void* arg;
};
exit_slot exit_slots[EXIT_SLOTS];
int exit_used;

std::atomic<int> crashing;

bool silenced() { return suppression == 1; }

uint32_t effective(uint32_t flags) {
  uint32_t dest = flags & ~LOG_KIND_MASK;
  return (dest ? dest & mask : mask) | (flags & LOG_KIND_MASK);
}

log_user_info current_user() {
  // Before the settings are registered their characters are still 0.
  log_user_info u = {al_cur_user, al_settings.usertype ? al_settings.usertype : 'S',
                     al_settings.language ? al_settings.language : '2', al_ttyname()};
  al_sys_log_user(&u);
  if (!u.name) u.name = "";
  if (!u.tty) u.tty = "";
  return u;
}

int32_t db_error(const char** text) {
  *text = "";
  int32_t n = al_vm_db_error(text);
  if (!*text) *text = "";
  return n;
}

const char* errno_text(int n, char* buf, size_t size) { return strerror_r(n, buf, size); }

// '%' bytes inside a four-byte internal character (0x9B b1 b2 b3, b1-b3 never
// 0) must not be read as conversions: they are hidden as 0x01 before
// formatting and turned back after.
void hide_percent(char* s, bool hide) {
  unsigned char* p = reinterpret_cast<unsigned char*>(s);
  while (*p) {
    if (al_quad_at(p)) {
      for (int i = 1; i <= 3; i++) {
        if (hide && p[i] == '%')
          p[i] = 0x01;
        else if (!hide && p[i] == 0x01)
          p[i] = '%';
      }
      p += 4;
    } else {
      p++;
    }
  }
}

// A text cut by the formatter must not end inside a four-byte character.
void cut_whole_char(char* s, size_t len) {
  s[al_quad_cut(s, len)] = '\0';
}

// Formats into out (TEXT_SIZE bytes) with '%' inside characters hidden.
void format_text(char* out, const char* fmt, va_list ap) {
  char copy[TEXT_SIZE];
  std::snprintf(copy, sizeof copy, "%s", fmt ? fmt : "");
  hide_percent(copy, true);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(out, TEXT_SIZE, copy, ap);
#pragma GCC diagnostic pop
  if (n < 0)
    out[0] = '\0';
  else if (static_cast<size_t>(n) >= TEXT_SIZE)
    cut_whole_char(out, TEXT_SIZE - 1);
  hide_percent(out, false);
}

void local_time(time_t now, struct tm* local, int32_t* west) { al_tz_log_zone(now, local, west); }

// ---- the line writer ----

char out_buf[8192];
size_t out_used;

log_drops central_drops{"central log", false, 0, 0, false};

// Writes the count of lost lines, when there is one, as a line of its own;
// false when that write failed too.
bool write_drop_note() {
  char note[256];
  if (!log_drops_pending(&central_drops, note, sizeof note)) return true;
  char pre[128];
  int n = log_format_prefix(pre, sizeof pre, std::time(nullptr));
  std::string line = std::string(pre, n > 0 ? static_cast<size_t>(n) : 0) + note;
  if (os_write_whole(log_fd, line.data(), line.size()) < 0) return false;
  log_drops_written(&central_drops);
  return true;
}

// Writes the buffer up to its last line end (all of it with `all`, or when
// one line fills it); the rest waits for the next write, so that a line is
// written whole or counted lost, never cut by a full disk. A failed write
// is reported once and its lines counted, and the count of lost lines goes
// ahead of the first write that works.
void out_write(bool all) {
  if (log_fd < 0) {
    out_used = 0;
    return;
  }
  size_t n = out_used;
  if (!all) {
    const void* nl = memrchr(out_buf, '\n', out_used);
    n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - out_buf) + 1 : out_used == sizeof out_buf ? out_used : 0;
  }
  if (!n) return;
  if (!write_drop_note() || os_write_whole(log_fd, out_buf, n) < 0) {
    uint64_t lines = 0;
    for (size_t k = 0; k < n; ++k) lines += out_buf[k] == '\n';
    log_drops_failed(&central_drops, log_path, errno, lines);
  }
  std::memmove(out_buf, out_buf + n, out_used - n);
  out_used -= n;
}
void out_flush() { out_write(false); }

void out_put(const char* p, size_t n) {
  while (n) {
    if (out_used == sizeof out_buf) out_flush();
    size_t k = sizeof out_buf - out_used;
    if (k > n) k = n;
    std::memcpy(out_buf + out_used, p, k);
    out_used += k;
    p += k;
    n -= k;
  }
}

void out_prefix() {
  char pre[256];
  int n = log_format_prefix(pre, sizeof pre, std::time(nullptr));
  if (n > 0) out_put(pre, static_cast<size_t>(n) < sizeof pre ? n : sizeof pre - 1);
}

// Writes text to the log file so that every line begins with the prefix.
void line_write(const char* text) {
  if (silenced() || !(eff & LOG_FILE) || log_fd < 0) return;
  const char* p = text;
  if (at_line_start && *p) {
    out_prefix();
    at_line_start = false;
  }
  while (*p) {
    while (*p == '\n') {
      out_put(p++, 1);
      out_prefix();
    }
    if (!*p) break;
    const char* nl = std::strchr(p, '\n');
    if (!nl) {
      out_put(p, std::strlen(p));
      break;
    }
    out_put(p, static_cast<size_t>(nl - p + 1));
    p = nl + 1;
    at_line_start = true;
    if (*p) {
      out_prefix();
      at_line_start = false;
    }
  }
  out_flush();
}

void line_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line_printf(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  line_write(buf);
}

// ---- the file lock ----

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the write lock over the whole file. A refusal is retried until the
// lock wait has passed, in short steps so that a block held for a moment does
// not cost a second; then the block is written without the lock. Any other
// error ends the process at once. A block started inside another shares the
// outer block's lock.
void lock_file() {
  if (lock_depth++ > 0) return;
  int64_t deadline = -1;
  int32_t step = 1;
  for (;;) {
    lock_request whole{AL_F_WRLCK, 0, 0, 0};
    if (al_fcntl(log_fd, AL_F_SETLK, &whole) == 0) {
      lock_held = true;
      return;
    }
    int e = errno;
    if (e != EACCES) {
      char msg[96];
      int n = std::snprintf(msg, sizeof msg, "\a\rlock problem; lock type %d errno %d: ", AL_F_WRLCK, e);
      os_write_all(2, msg, static_cast<size_t>(n));
      _exit(255);
    }
    int64_t t = now_ms();
    if (deadline < 0) deadline = t + lock_wait_ms;
    if (t >= deadline) return;
    al_sleep(static_cast<int32_t>(deadline - t < step ? deadline - t : step));
    if (step < 20) step *= 2;
  }
}

void unlock_file() {
  if (--lock_depth > 0) return;
  lock_request whole{AL_F_UNLCK, 0, 0, 0};
  if (lock_held) al_fcntl(log_fd, AL_F_SETLK, &whole);
  lock_held = false;
  lock_depth = 0;
}

// ---- the error hook ----

// Splits the command at blanks and tabs; double quotes group a word. A
// command too long for the buffers, or of more than HOOK_MAX_WORDS words,
// gives none: it is not run cut.
void split_command(const char* cmd) {
  errorhook_count = 0;
  size_t len = std::strlen(cmd);
  if (len >= HOOK_TEXT) return;
  char* out = errorhook_buf;
  const char* p = cmd;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    char* word = out;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"')
        quoted = !quoted;
      else
        *out++ = *p;
    }
    *out++ = '\0';
    if (errorhook_count == HOOK_MAX_WORDS) {
      errorhook_count = 0;
      break;
    }
    errorhook_words_[errorhook_count++] = word;
  }
  errorhook_words_[errorhook_count] = nullptr;
}

// The number of words of the error-hook command in force; 0 when none.
int errorhook_words() {
  const char* cmd = errorhook_override ? errorhook_set : al_settings.log_errorhook;
  if (!cmd) cmd = "";
  if (std::strcmp(errorhook_text, cmd) != 0) {
    std::snprintf(errorhook_text, sizeof errorhook_text, "%s", cmd);
    split_command(cmd);
  }
  return errorhook_count;
}

void run_errorhook(const char* src, int line, const char* keyword, int saved_errno, const char* text) {
  char line_s[16], zero[] = "0", pid_s[16], errno_s[16], kdm_s[16];
  const char* dbtext;
  std::snprintf(line_s, sizeof line_s, "%d", line);
  std::snprintf(pid_s, sizeof pid_s, "%d", static_cast<int>(getpid()));
  std::snprintf(errno_s, sizeof errno_s, "%d", saved_errno);
  std::snprintf(kdm_s, sizeof kdm_s, "%d", db_error(&dbtext));
  log_user_info u = current_user();
  const char* argv[HOOK_MAX_WORDS + 12];
  size_t n = 0;
  for (int i = 0; i < errorhook_count; i++) argv[n++] = errorhook_words_[i];
  const char* fields[] = {tag,  src ? src : "", line_s, keyword ? keyword : "", u.name, zero, pid_s,
                          al_process_set(), errno_s, kdm_s, text};
  for (const char* f : fields) argv[n++] = f;
  argv[n] = nullptr;
  os_run_wait(argv);
}

void stdio_line(FILE* f, const char* text, uint32_t flags, int saved_errno) {
  if ((flags & LOG_ERRNO) && saved_errno) {
    char eb[256];
    std::fprintf(f, "%s: %s - error %d (%s)\n", tag, text, saved_errno, errno_text(saved_errno, eb, sizeof eb));
  } else {
    std::fprintf(f, "%s: %s\n", tag, text);
  }
  std::fflush(f);
}

}  // namespace

// ---- prefix ----

int log_format_prefix(char* out, size_t size, time_t now) {
  struct tm lt;
  int32_t west = 0;
  local_time(now, &lt, &west);
  char kind = (block_flags & LOG_WARN) ? 'W' : (block_flags & LOG_INFO) ? 'I' : 'E';
  int32_t rem = west % 3600;
  if (rem < 0) rem = -rem;
  return std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%+03d:%02d)]:%c:%s: ", lt.tm_year + 1900,
                       lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, west / 3600, rem / 60, kind,
                       current_user().name);
}

// ---- opening ----

void open_log_file(const char* program_path, uint32_t m) {
  mask = m;
  eff = mask;
  const char* use_file = std::getenv("USE_LOGFILE");
  event_mode = use_file && use_file[0] != '1';
  if (event_mode) {
    ev_init(program_path);
    ev_ready();
    std::snprintf(tag, sizeof tag, "%s", al_progname());
    al_default_texts();
    mask &= ~LOG_UNUSED8;
    eff = mask;
    return;
  }
  al_init(program_path);
  std::snprintf(tag, sizeof tag, "%s", al_progname());
  al_default_texts();
  if (!log_path[0]) {
    const char* dir = std::getenv("ZRE_LOG");
    if (dir && *dir) {
      std::snprintf(log_path, sizeof log_path, "%s/%s.log", dir, tag);
    } else {
      std::snprintf(log_path, sizeof log_path, "%s/log/%s.log", zre_dir(), tag);
    }
  }
  if ((mask & LOG_FILE) && log_fd < 0) {
    // Group-writable, so that every user of the installation can append;
    // never world-writable.
    mode_t old = umask(0);
    log_fd = os_open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    umask(old);
    if (log_fd >= 0)
      errno = 0;
    else
      mask &= ~LOG_FILE;
  }
  mask &= ~LOG_UNUSED8;
  eff = mask;
}

void log_close_file() {
  out_write(true);
  if (log_fd >= 0) write_drop_note();
  log_drops_finish(&central_drops, log_path);
  if (log_fd >= 0) al_close(log_fd);
  log_fd = -1;
  log_path[0] = '\0';
  mask &= ~LOG_FILE;
  eff &= ~LOG_FILE;
  lock_depth = 0;
  lock_held = false;
}

const char* log_file_path() { return log_path; }

// ---- messages ----

void Log_vmesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, va_list ap) {
  if (busy || silenced()) return;
  busy = true;
  int saved_errno = errno;
  uint32_t f = effective(flags);

  // The busy flag keeps this body from running twice at once, so its texts
  // can live outside the stack, which stays small for the crash path.
  static char text[TEXT_SIZE];
  static char ext_buf[TEXT_SIZE];
  format_text(text, fmt, ap);
  size_t len = std::strlen(text);
  if (len && text[len - 1] == '\n') text[--len] = '\0';
  const char* ext = text;
  al_sys_log_encoder(ext_buf, sizeof ext_buf, text);
  ext = ext_buf;

  if (errorhook_words() > 0) run_errorhook(src, line, keyword, saved_errno, ext);
  if (f & LOG_HOOK) al_vm_log_hook(text);
  if (f & LOG_STDERR) stdio_line(stderr, ext, f, saved_errno);
  if (f & LOG_STDOUT) stdio_line(stdout, ext, f, saved_errno);
  if ((f & LOG_FILE) && event_mode) {
    log_block_start(src, line, keyword, flags);
    log_event_add(ext);
    log_block_end();
  } else if ((f & LOG_FILE) && log_fd >= 0) {
    errno = saved_errno;
    log_block_start(src, line, keyword, flags);
    line_write("Log_mesg: ");
    line_write(ext);
    log_block_end();
  }
  errno = saved_errno;
  busy = false;
}

void Log_mesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Log_vmesg(src, line, keyword, flags, fmt, ap);
  va_end(ap);
}

void trace_printf(const char* fmt, ...) {
  if (silenced()) return;
  int saved_errno = errno;
  char text[TEXT_SIZE];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  uint32_t f = in_block ? eff : mask;
  if (f & LOG_STDERR) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  if (f & LOG_STDOUT) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  if ((f & LOG_FILE) && event_mode) {
    log_event_add(text);
  } else if ((f & LOG_FILE) && log_fd >= 0) {
    uint32_t keep = eff;
    eff = f;
    line_write(text);
    eff = keep;
  }
  errno = saved_errno;
}

static const char* block_kind(uint32_t flags) {
  return (flags & LOG_WARN) ? "Warning" : (flags & LOG_INFO) ? "Information" : "Error";
}

void log_block_start(const char* src, int line, const char* keyword, uint32_t flags) {
  int saved_errno = errno;
  if (silenced()) return;
  block_flags = flags;
  eff = effective(flags);
  in_block = true;
  if (event_mode) {
    if (eff & LOG_FILE) log_event_start(src, line, keyword, saved_errno);
    errno = saved_errno;
    return;
  }
  if ((eff & LOG_FILE) && log_fd < 0) return;
  if (eff & LOG_FILE) lock_file();
  const char* dbtext;
  int32_t kdm = db_error(&dbtext);
  log_user_info u = current_user();
  char eb[256], wb[256];
  line_printf("\n******* S T A R T of %s message *******\n", block_kind(flags));
  line_printf("Log message called from %s: #%d keyword: %s\n", src ? src : "", line, keyword ? keyword : "");
  line_printf("Pid %d Pset %s\n", static_cast<int>(getpid()), al_process_set());
  line_printf("user_type %c language %c user_name %s tty %ss\n", u.type, u.language, u.name, u.tty);
  char dbpart[1024] = "";
  if (*dbtext) std::snprintf(dbpart, sizeof dbpart, " (%s)", dbtext);
  line_printf("Errno %d%s%s%s kdm_errno %d%s\n", saved_errno, saved_errno ? " (" : "",
              saved_errno ? errno_text(saved_errno, eb, sizeof eb) : "", saved_errno ? ")" : "", kdm, dbpart);
  // The last system error is errno here; without one the line would only
  // say "0 (Success)" between the lines that matter.
  if (saved_errno) line_printf("Windows error %d (%s)\n", saved_errno, errno_text(saved_errno, wb, sizeof wb));
  errno = saved_errno;
}

void log_block_end() {
  int saved_errno = errno;
  if (event_mode) {
    log_event_end(eff);
  } else if (!silenced() && !((eff & LOG_FILE) && log_fd < 0)) {
    line_printf("\n******* E N D of %s message *******\n", block_kind(block_flags));
    if (eff & LOG_FILE) {
      out_flush();
      unlock_file();
      fdatasync(log_fd);
    }
  }
  eff = mask;
  in_block = false;
  errno = saved_errno;
}

// ---- settings ----

uint32_t log_set_mask(uint32_t m) {
  uint32_t old = mask;
  mask = m;
  if (!in_block) eff = mask;
  return old;
}


void log_suspend() {
  if (suppression != -1) suppression = 1;
}

void log_resume() {
  if (suppression != -1) suppression = 0;
}

const char* program_name() { return al_progname(); }

log_user_info log_current_user() { return current_user(); }
int32_t log_db_error(const char** text) { return db_error(text); }
bool log_event_mode() { return event_mode; }

void log_set_errorhook(const char* command) {
  errorhook_override = command != nullptr;
  // A command too long to keep is not run cut: it counts as none.
  if (command && std::strlen(command) >= sizeof errorhook_set) command = "";
  std::snprintf(errorhook_set, sizeof errorhook_set, "%s", command ? command : "");
}
void log_set_suppression(int32_t word) { suppression = word; }
int32_t* log_suppression_word() { return &suppression; }
// Until the time-zone library gives its zone: UTC.
void al_log_utc_zone(time_t now, struct tm* local, int32_t* west) {
  if (!al_utc_gmtime(static_cast<int64_t>(now), local)) *local = {};
  *west = 0;
}
void log_set_lock_wait(int32_t total_ms) { lock_wait_ms = total_ms < 0 ? 0 : total_ms; }

// ---- exit handlers and the crash filter ----

int add_exit_handler(void (*fn)(void*), void* arg) {
  if (exit_used == EXIT_SLOTS) return 1;
  exit_slots[exit_used++] = {fn, arg};
  return 0;
}

void run_exit_handlers() {
  al_sys_exit_counters();
  for (int i = 0; i < EXIT_SLOTS; i++)
    if (exit_slots[i].fn) exit_slots[i].fn(exit_slots[i].arg);
}

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

static void crash_handler(int sig, siginfo_t* info, void* uc) {
  if (crashing.exchange(1) != 0) {
    // A fault while the first one is reported: the system's default.
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    return;
  }
  busy = false;  // a fault inside the log must not silence the report
  run_exit_handlers();
  al_sys_crash_report(sig, info, uc);
  out_write(true);
  _exit(255);
}

void set_crash_filter() {
  // The handler and the log need room even after a stack overflow. Keep a
  // larger alternate stack that another module already set up.
  static char alt_stack[256 * 1024];
  stack_t old{};
  if (sigaltstack(nullptr, &old) != 0 || (old.ss_flags & SS_DISABLE) || old.ss_size < sizeof alt_stack) {
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : crash_signals) sigaction(sig, &sa, nullptr);
}

void log_reset_for_tests() {
  log_close_file();
  mask = eff = block_flags = 0;
  in_block = busy = at_line_start = event_mode = false;
  log_event_reset_for_tests();
  suppression = 0;
  lock_depth = 0;
  lock_held = false;
  lock_wait_ms = 5 * 1000;
  std::snprintf(tag, sizeof tag, "UNKNOWN");
  errorhook_override = false;
  errorhook_set[0] = '\0';
  al_hooks_install({});
  for (exit_slot& s : exit_slots) s = {};
  exit_used = 0;
  crashing = 0;
  log_drops_written(&central_drops);
}
