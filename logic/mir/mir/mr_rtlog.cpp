// The run-time log lines, the log file and the display message sender.
#include "logic/mir/mir/mr_rtlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"

// Formats each event as one numbered line and writes it straight to descriptor 2, which
// redirect_output_to_logfile may first have pointed at the log file. The printf-style entry points
// end in log_line, which takes the file lock, reports earlier losses, writes the line and may
// mirror it to the display. All of it shares rtlog_st: the sequence number, the loss count, the
// identity of the opened file and the saved descriptors, where -1 means none because 0 is a valid
// descriptor. The cleanups rely on the identity and descriptors that the redirection recorded.
rtlog_state rtlog_st = {.saved_out = -1, .saved_err = -1, .drops = {"run-time log", true, 0, 0, false}};

namespace {

constexpr unsigned lock_pause_ms = 1000;

constexpr size_t LINE_MAX_TEXT = 8192;

int32_t current_pid() { return proces_header ? proces_header->pid : -1; }

const char* rtlog_path() { return rtlog_st.opened ? mr_opt.logfile_name : "standard error"; }

// Writes the count of lost lines as a "B" line when there is one, ahead of
// the next line; false when that write failed too.
bool write_drop_note() {
  char note[256];
  if (!log_drops_pending(&rtlog_st.drops, note, sizeof note)) return true;
  char head[64];
  std::snprintf(head, sizeof head, "B:%07u:::(%05d):", rtlog_st.line_seq, current_pid());
  std::string n = std::string(head) + note;
  // The note goes directly to the descriptor, so text still buffered in stdio has to leave first
  // to keep its place.
  std::fflush(stderr);
  if (os_write_whole(STDERR_FILENO, n.data(), n.size()) < 0) return false;
  // The number and the loss count change only after a successful write; after a failure the next
  // line tries the same note again.
  rtlog_st.line_seq++;
  log_drops_written(&rtlog_st.drops);
  return true;
}

void time_text(char* out, size_t size) {
  // Each early return leaves an empty text, which log_line can print as it is.
  out[0] = '\0';
  if (!(mr_opt.run_flags & RUN_LOGTIME)) return;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return;
  struct tm tm;
  // When the zone conversion fails, tm is filled from time 0 instead, so the line keeps its form
  // but not the current time.
  if (!al_tz_localtime(tv.tv_sec, &tm)) al_utc_gmtime(0, &tm);
  // 26 characters for any year of four digits; a longer one is cut.
  int n = std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  if (n < 0) out[0] = '\0';
}

}  // namespace

void lock_logfile(int on) {
  struct stat st;
  // Terminals and pipes have nothing to lock.
  if (os_fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
  lock_request whole{static_cast<int16_t>(on ? AL_F_WRLCK : AL_F_UNLCK), 0, 0, 0};
  // Ten tries have nine pauses between them. If the last one also finds the lock held, the
  // function returns without it and the caller goes on.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (al_fcntl(STDERR_FILENO, AL_F_SETLK, &whole) == 0) return;
    if (errno != EACCES) {
      std::fprintf(stderr, "\a\rlock problem; lock type %d errno %d: ", whole.type, errno);
      std::abort();
    }
    if (attempt < 10) usleep(lock_pause_ms * 1000);
  }
}

void log_line(const char* tag, const char* logtag, const char* text) {
  // Locking, writing and mirroring may all change errno, and callers may log between a failed call
  // and their own look at errno.
  int saved = errno;
  char pidtext[16] = "";
  if (logtag && *logtag) std::snprintf(pidtext, sizeof pidtext, "%05d", static_cast<int>(getpid()));
  char tm[40];
  time_text(tm, sizeof tm);
  bool java = tag[0] == 'J';
  int32_t pid = java ? -1 : current_pid();
  lock_logfile(1);
  // If losses are pending and their note can't be written, this line isn't tried either but is
  // counted lost too, so the note stays ahead of whatever is written next.
  bool ok = write_drop_note();
  char head[128];
  std::snprintf(head, sizeof head, "%s:%07u:%s%s:%s:(%05d):", tag, rtlog_st.line_seq++, tm, logtag ? logtag : "", pidtext, pid);
  std::string line = std::string(head) + text;
  // A line is written whole or counted lost: a full disk never cuts one.
  if (!ok || os_write_whole(STDERR_FILENO, line.data(), line.size()) < 0)
    log_drops_failed(&rtlog_st.drops, rtlog_path(), errno, 1);
  lock_logfile(0);
  if (!java && rtlog_st.log_mirror) {
    int echo = rtlog_st.ds_echo_messages;
    // With the echo left on, mr_send_text would log the mirrored message, and that line would be
    // mirrored again without end.
    rtlog_st.ds_echo_messages = 0;
    mr_send_message(current_pid(), 1, "%s:%s%s:%s:(%05d):%s", tag, tm, logtag ? logtag : "", pidtext, pid, text);
    rtlog_st.ds_echo_messages = echo;
  }
  errno = saved;
}

static void vline(const char* tag, const char* fmt, va_list ap) {
  // Longer texts are cut to 8191 bytes plus the terminator.
  char text[LINE_MAX_TEXT];
  std::vsnprintf(text, sizeof text, fmt, ap);
  log_line(tag, mr_opt.log_tag, text);
}

void log_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vline("B", fmt, ap);
  va_end(ap);
}

// The unused first parameter gives this the shape of an m_help_printer, so monitor commands can
// print into the log.
void log_printf_ctx(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vline("B", fmt, ap);
  va_end(ap);
}

int roles_log_printf(FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  roles_log_vprintf(out, fmt, ap);
  va_end(ap);
  return 0;
}
int roles_log_vprintf(FILE*, const char* fmt, va_list ap) {
  vline("A", fmt, ap);
  return 0;
}

void log_text(const char* text) { log_line("B", mr_opt.log_tag, text); }

int redirect_output_to_logfile() {
  bool append = (mr_opt.run_flags & RUN_APPENDLOG) != 0;
  // O_TRUNC is left out on purpose: the file is emptied only after the checks below have shown
  // that it is a regular file of this user.
  int fd = os_open(mr_opt.logfile_name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
  if (fd < 0) {
    int err = errno;
    Log_mesg(LOG_HERE, "tolvex", LOG_FILE | LOG_ERRNO, "Cannot open log file '%s'", mr_opt.logfile_name);
    char text[512];
    std::snprintf(text, sizeof text, "cannot open the run-time log '%s': %s; its lines go to standard error",
                  mr_opt.logfile_name, std::strerror(err));
    log_alert(text);
    return -1;
  }
  struct stat st;
  if (os_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    // Someone else's file in a shared directory: leave it as it is.
    os_close(fd);
    Log_mesg(LOG_HERE, "tolvex", LOG_FILE, "Log file '%s' is not a file of this user; output not redirected",
             mr_opt.logfile_name);
    return -1;
  }
  if (!append && os_ftruncate(fd, 0) != 0) {
    os_close(fd);
    Log_mesg(LOG_HERE, "tolvex", LOG_FILE | LOG_ERRNO, "Cannot empty log file '%s'", mr_opt.logfile_name);
    return -1;
  }
  std::fflush(stderr);
  std::fflush(stdout);
  // Only the first redirection saves the streams; a later one would save the log file as the
  // terminal. The copies get numbers from 3 up, clear of the standard streams.
  if (rtlog_st.saved_err < 0) {
    rtlog_st.saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    rtlog_st.saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  // Output that did not move must not be taken for the log's.
  if (os_dup_to(fd, STDERR_FILENO, false) < 0 || os_dup_to(fd, STDOUT_FILENO, false) < 0) {
    // os_close may change errno, which LOG_ERRNO reports, so the value from the failed duplication
    // is put back.
    int err = errno;
    os_close(fd);
    errno = err;
    Log_mesg(LOG_HERE, "tolvex", LOG_FILE | LOG_ERRNO, "Cannot redirect output to log file '%s'", mr_opt.logfile_name);
    return -1;
  }
  os_close(fd);
  setvbuf(stderr, nullptr, _IONBF, 0);
  setvbuf(stdout, nullptr, _IONBF, 0);
  // Device and inode identify the file itself, so remove_log_upto can tell it from another file
  // put under the same name.
  rtlog_st.dev = st.st_dev;
  rtlog_st.ino = st.st_ino;
  rtlog_st.opened = true;
  return 0;
}

namespace {
// Points standard output and error at the saved descriptors, or at the null
// device when there are none.
void streams_away(bool to_terminal) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (to_terminal && rtlog_st.saved_err >= 0) {
    // If only standard error was saved, standard output goes there too.
    os_dup_to(rtlog_st.saved_out >= 0 ? rtlog_st.saved_out : rtlog_st.saved_err, STDOUT_FILENO, false);
    os_dup_to(rtlog_st.saved_err, STDERR_FILENO, false);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return;
  }
  int devnull = os_open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) {
    os_dup_to(devnull, STDOUT_FILENO, false);
    os_dup_to(devnull, STDERR_FILENO, false);
    os_close(devnull);
  }
}

// Removes the log file when it is still the one we opened and holds at most
// `size` bytes.
void remove_log_upto(off_t size) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link put in its place fails the regular-file
  // test and stays.
  if (os_lstat(mr_opt.logfile_name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == rtlog_st.dev && st.st_ino == rtlog_st.ino &&
      st.st_size <= size)
    os_unlink(mr_opt.logfile_name);
}
}  // namespace

void cleanup_logfile() {
  // The loss note has to be written while standard error still points at the log.
  write_drop_note();
  log_drops_finish(&rtlog_st.drops, rtlog_path());
  if (mr_opt.run_flags & RUN_KEEPLOG) return;
  std::fflush(stdout);
  std::fflush(stderr);
  if (!rtlog_st.opened) return;
  streams_away(false);
  remove_log_upto(0);
  rtlog_st.opened = false;
}

bool cleanup_logfile_to_terminal(bool drop) {
  write_drop_note();
  log_drops_finish(&rtlog_st.drops, rtlog_path());
  if (!rtlog_st.opened) return false;
  struct stat st;
  // The size is taken before the streams move. If it is 300 here and the file has grown to 340 by
  // the removal, the file stays. A failed fstat gives 0, so only an empty file would go.
  off_t size = os_fstat(STDERR_FILENO, &st) == 0 ? st.st_size : 0;
  streams_away(true);
  bool keep = (mr_opt.run_flags & RUN_KEEPLOG) || !drop;
  if (!keep) remove_log_upto(size);
  rtlog_st.opened = false;
  struct stat now;
  return keep && os_lstat(mr_opt.logfile_name, &now) == 0 && now.st_size > 0;
}

uint32_t rtlog_lines() { return rtlog_st.line_seq; }

// Both cleanups read the flag when they run, so setting it any time before them is enough.
void set_keeplog() { mr_opt.run_flags |= RUN_KEEPLOG; }
const char* get_logfile_name() { return mr_opt.logfile_name; }

int norefs_allowed() {
  static const char marker[] = "quit_checks_at_own_perils";
  char path[1024];
  std::snprintf(path, sizeof path, "%s/%s", zre_dir(), "lib/defaults/migrations");
  int fd = os_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st, root;
  // The checks use the open descriptor, so they apply to the same file that is read below.
  bool trusted = os_fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && os_stat(zre_dir(), &root) == 0 &&
                 st.st_uid == root.st_uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  char text[256];
  ssize_t n = trusted ? os_read(fd, text, sizeof text - 1) : -1;
  os_close(fd);
  if (!trusted) {
    Log_mesg(LOG_HERE, "norefs", LOG_FILE, "'%s' is not a protected file of the installation's owner", path);
    return 0;
  }
  text[n > 0 ? n : 0] = '\0';
  // The marker's terminator is not compared, so text may follow it, such as a line end. A failed
  // or empty read leaves an empty text, which doesn't match.
  bool match = std::strncmp(text, marker, sizeof marker - 1) == 0;
  // The file is removed whether or not the marker matched, and a file that can't be removed
  // refuses, since it could otherwise be used again.
  if (os_unlink(path) != 0) return 0;
  return match ? 1 : 0;
}

// ---- the message sender ----

const char* mr_message_head(int level) {
  static const char* const heads[] = {"DS MESSAGE:     ", "DS WARNING:     ", "DS ERROR:       ",
                                      "DS FATAL ERROR: "};
  // A level outside 1 to 4 is treated as 1, so level 7 gives the "DS MESSAGE:" head.
  return heads[(level >= 1 && level <= 4 ? level : 1) - 1];
}

void mr_send_text(int32_t pid, int level, const char* text) {
  mr_ds_send_message(pid, level, text);
  // If mirroring is on as well, log_line sends this line to the display once more with the echo
  // cleared, and it ends there.
  if (rtlog_st.ds_echo_messages) log_printf("%s%s\n", mr_message_head(level), text);
}

void mr_send_message(int32_t pid, int level, const char* fmt, ...) {
  char text[LINE_MAX_TEXT];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  mr_send_text(pid, level, text);
}

void mr_rtlog_reset() {
  log_drops_written(&rtlog_st.drops);
  rtlog_st.line_seq = 0;
  rtlog_st.log_mirror = rtlog_st.ds_echo_messages = 0;
  rtlog_st.opened = false;
  // Closing the copies and setting them to -1 lets the next redirection save the streams afresh.
  // The standard streams themselves are not moved back.
  if (rtlog_st.saved_out >= 0) os_close(rtlog_st.saved_out);
  if (rtlog_st.saved_err >= 0) os_close(rtlog_st.saved_err);
  rtlog_st.saved_out = rtlog_st.saved_err = -1;
}
