// The checkpoint trace and the development-tools release check.
#include "general/lib/al_1/al_chkpnt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"

namespace {

// Stretches of work are timed between chkpnt_begin, which fills a stamp, and chkpnt_log, which
// turns it into one line through write_line. The first chkpnt_begin reads the environment by way
// of chkpnt_open, and the decision holds until chkpnt_reset. The nesting level is shared by all
// stamps, so stretches must end in the reverse order of their start. Apart from the trace, dt_new
// holds the release found by determine_DT_version, which must run before DT_is_new_version means
// anything.
enum { UNDECIDED, OFF, ON } state = UNDECIDED;
int trace_fd = -1;
int32_t cur_level;
int dt_new;

void now(int32_t* sec, int32_t* nsec) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *sec = static_cast<int32_t>(ts.tv_sec);
  *nsec = static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000000);
}

void write_line(int32_t level, double d_el, double d_usr, double d_sys, const char* tag, const char* msg) {
  int32_t sec, nsec, times[4] = {0, 0, 0, 0};
  now(&sec, &nsec);
  al_process_times(times);
  struct tm tm;
  // A failed zone conversion still needs filled fields, so the line then shows the epoch,
  // 700101:000000.
  if (!al_tz_localtime(sec, &tm)) al_utc_gmtime(0, &tm);
  char line[8192];
  int n = std::snprintf(line, sizeof line, "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%s:",
                        tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nsec / 1000000,
                        level, d_el, d_usr, d_sys, times[0] / 1000.0, times[1] / 1000.0, tag);
  if (n < 0) return;
  // snprintf returns the length the full text would have had, so a prefix cut by a long tag is
  // counted as what really lies in the buffer.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  size_t m = std::strlen(msg);
  while (m && (msg[m - 1] == '\n' || msg[m - 1] == '\r')) --m;
  if (len + m + 1 >= sizeof line) m = sizeof line - len - 2;
  std::memcpy(line + len, msg, m);
  len += m;
  line[len++] = '\n';
  if (write(trace_fd, line, len) > 0) fsync(trace_fd);
}

}  // namespace

void chkpnt_open() {
  const char* v = std::getenv("CHKPNT");
  // Set before any test, so that each early return leaves the trace decided as off and
  // chkpnt_begin does not try again.
  state = OFF;
  // Only the first character counts: "1" and "10" both switch the trace on.
  if (!v || v[0] != '1') return;
  char path[1024];
  const char* f = std::getenv("CHKPNT_FILE");
  if (f && *f)
    std::snprintf(path, sizeof path, "%s", f);
  else
    std::snprintf(path, sizeof path, "%s/log/chkpnt%d.log", zre_dir(), static_cast<int>(getpid()));
  trace_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (trace_fd < 0) {
    Log_mesg(LOG_HERE, "Chkpnt", LOG_WARN, "Failed to open file '%s'", path);
    return;
  }
  state = ON;
  static const char header[] =
      "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";
  if (write(trace_fd, header, sizeof header - 1) > 0) fsync(trace_fd);
  char start[256];
  std::snprintf(start, sizeof start, "progname=%s, pid=%d", program_name(), static_cast<int>(getpid()));
  write_line(1, 0, 0, 0, "Start", start);
}

void chkpnt_begin(chkpnt_stamp* s) {
  if (state == UNDECIDED) chkpnt_open();
  if (state != ON) return;
  int32_t times[4] = {0, 0, 0, 0};
  now(&s->sec, &s->nsec);
  al_process_times(times);
  s->user_ms = times[0];
  s->sys_ms = times[1];
  // The stamp keeps the level before the increment: an outer stretch takes 0 and one inside it 1,
  // logged as levels 1 and 2.
  s->level = cur_level++;
}

void chkpnt_log(const chkpnt_stamp* s, const char* tag, const char* fmt, ...) {
  if (state != ON) return;
  int32_t sec, nsec, times[4] = {0, 0, 0, 0};
  now(&sec, &nsec);
  al_process_times(times);
  char msg[4096] = "";
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
  }
  // The nanosecond difference may be negative: from 10.9 s to 12.1 s gives 2 - 0.8 = 1.2.
  double el = (sec - s->sec) + (nsec - s->nsec) * 1e-9;
  write_line(s->level + 1, el, (times[0] - s->user_ms) / 1000.0, (times[1] - s->sys_ms) / 1000.0, tag ? tag : "", msg);
  // Going back to the stamp's own level also drops inner stretches that were never ended.
  cur_level = s->level;
}

void chkpnt_end(const chkpnt_stamp* s) {
  if (state == ON) cur_level = s->level;
}

void chkpnt_reset() {
  if (trace_fd >= 0) close(trace_fd);
  trace_fd = -1;
  state = UNDECIDED;
  cur_level = 0;
}

int dt_version_from_path(const char* path, int* is_new) {
  char up[1024];
  std::snprintf(up, sizeof up, "%s", path ? path : "");
  for (char* c = up; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  al_backslash_to_slash(up);
  // The release is read from the directory just above the object: "/x/tt7.1_b/ottiex1287" leaves
  // "TT7.1_B", which sorts after "TT7.1_A" and so counts as new.
  char* cut = std::strstr(up, "/OTTIEX");
  if (!cut) return 0;
  *cut = '\0';
  char* last = std::strrchr(up, '/');
  const char* comp = last ? last + 1 : up;
  if (std::strncmp(comp, "TT", 2) != 0) return 0;
  *is_new = std::strncmp(comp, "TTQ50", 5) == 0 ? 0 : std::strcmp(comp, "TT7.1_A") >= 0;
  return 1;
}

int determine_DT_version() {
  const char* pacc = user_pacc();
  if (pacc && std::strcmp(pacc, "Install") == 0) {
    dt_new = 1;
    return 1;
  }
  char path[1024];
  int is_new = 0;
  // On failure dt_new keeps its earlier value, as it is assigned only after the path has decided.
  if (find_object("ottiex1287", path, sizeof path) && dt_version_from_path(path, &is_new)) {
    dt_new = is_new;
    return 1;
  }
  Log_mesg(LOG_HERE, "determine_DT_version", 0,
           "Failed to determine Development Tools version (could not explode 'F_OBJ:ottiex1287')");
  return 0;
}

int DT_is_new_version() { return dt_new; }
