// The central log's blocks in event mode: one event per block, reported to
// the system log when the block ends.
#include <unistd.h>

#include <cstdio>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"

namespace {

ev_event* current;  // the event of the block in progress; null when none

}  // namespace

void log_event_start(const char* src, int line, const char* keyword, int saved_errno) {
  // A block opened inside another adds to the outer block's event.
  if (current) return;
  current = ev_alloc(0);
  const char* dbtext;
  int32_t kdm = log_db_error(&dbtext);
  log_user_info u = log_current_user();
  // The last system error is errno here, as in the file blocks.
  char err_text[300] = "", kdm_text[300] = "";
  if (saved_errno) std::snprintf(err_text, sizeof err_text, " (%s)", al_win_error_text(saved_errno, nullptr, 0));
  if (kdm && *dbtext) std::snprintf(kdm_text, sizeof kdm_text, " (%s)", dbtext);
  ev_add_param(current,
               ev_param_printf("Env\t %s (%s)\nProg\t %s file %s # %d\nKeyword\t %s\nUsername\t %s\ttype %c\tlanguage "
                               "%c\nProcess\t 0x%x\nProcessSet\t %s\nLasterror\t %d%s\nErrno\t %d%s\nkdmerrno\t "
                               "%d%s\nMessage\t",
                               al_install_name(), zre_dir(), al_progname(), src ? src : "", line,
                               keyword ? keyword : "", u.name, u.type, u.language, static_cast<unsigned>(getpid()),
                               al_process_set(), saved_errno, err_text, saved_errno, err_text, kdm, kdm_text));
}

void log_event_add(const char* text) {
  if (current) ev_add_param(current, ev_param_printf("%s", text));
}

void log_event_end(uint32_t flags) {
  if (!current) return;
  ev_event* e = current;
  current = nullptr;  // a message logged while reporting starts an event of its own
  int32_t severity = (flags & LOG_WARN) ? 2 : (flags & LOG_INFO) ? 1 : 3;
  event_report(severity, e, ev_param_printf("%s", ""));
}

void log_event_reset_for_tests() { current = nullptr; }
