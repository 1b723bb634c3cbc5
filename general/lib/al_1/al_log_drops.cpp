// Write failures of the log files: one report per episode to standard error
// and syslog, and the count of the lines lost while writing failed.
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"

#include <syslog.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/os/os_fd.h"

void al_default_syslog(const char* text) {
  static bool opened;
  if (!opened) {
    openlog(program_name(), LOG_PID, LOG_USER);
    opened = true;
  }
  syslog(LOG_ERR, "%s", text);
}

namespace {


// The logs with a pending count, for the exit handler.
constexpr int MAX_LOGS = 4;
struct pending_log {
  log_drops* d;
  char path[512];
};
pending_log pending[MAX_LOGS];

void report(const char* text, bool to_central) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s: %s\n", program_name(), text);
  // Standard error may be the failing file itself; nothing more can be done then.
  if (n > 0) (void)!os_write_whole(2, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
  al_sys_syslog(text);
  if (to_central) Log_mesg(LOG_HERE, "log", LOG_FILE, "%s", text);
}

void at_exit() {
  for (pending_log& p : pending)
    if (p.d) log_drops_finish(p.d, p.path);
}

void remember(log_drops* d, const char* path) {
  for (pending_log& p : pending)
    if (p.d == d || !p.d) {
      p.d = d;
      std::snprintf(p.path, sizeof p.path, "%s", path);
      break;
    }
  if (!d->at_exit) {
    d->at_exit = true;
    static bool registered;
    if (!registered) registered = std::atexit(at_exit) == 0;
  }
}

}  // namespace

void log_alert(const char* text) { report(text, false); }


void log_drops_failed(log_drops* d, const char* path, int err, uint64_t lines) {
  d->lines += lines ? lines : 1;
  if (d->error) return;  // reported already in this episode
  d->error = err ? err : EIO;
  char text[768];
  std::snprintf(text, sizeof text, "cannot write the %s '%s': %s; lines are lost until writing works again", d->what,
                path, std::strerror(d->error));
  report(text, d->to_central);
  remember(d, path);
}

bool log_drops_pending(const log_drops* d, char* out, size_t size) {
  if (!d->lines) {
    if (size) out[0] = '\0';
    return false;
  }
  std::snprintf(out, size, "%" PRIu64 " lines of the %s were lost (%s)\n", d->lines, d->what, std::strerror(d->error));
  return true;
}

void log_drops_written(log_drops* d) {
  d->lines = 0;
  d->error = 0;
}

void log_drops_finish(log_drops* d, const char* path) {
  if (!d->lines) return;
  char text[768];
  std::snprintf(text, sizeof text, "%" PRIu64 " lines of the %s '%s' were lost (%s)", d->lines, d->what, path,
                std::strerror(d->error));
  report(text, d->to_central);
  d->lines = 0;
  d->error = 0;
}
