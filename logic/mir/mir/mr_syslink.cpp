// The run time's sources for the system layer's reports.
#include "logic/mir/mir/mr_syslink.h"

#include <cstdarg>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_perf.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

// Each slot answers as the system layer's default until the start-up has
// come to its point: the sources at mr_link_system_sources, the hook at
// mr_log_hook_on, the roles' printer and debug switch and the
// shared-library loader's debug switches at mr_roles_on.
struct syslink_state {
  bool sources;   // database errors and the locale's names (mr_link_system_sources)
  bool log_hook;  // the log hook writes to the process and the display (mr_log_hook_on)
  bool roles;     // the roles' printer and the debug switches (mr_roles_on)
} links_on;

void log_hook(const char* text) {
  if (!links_on.log_hook) return;
  if (proces_header) proc_log_message(proces_header, text);
  mr_send_text(proces_header ? proces_header->pid : 0, 3, text);
}

int32_t database_error(const char** text) {
  if (!links_on.sources) return 0;
  *text = kdm_error_text(kdm_errno);
  return kdm_errno;
}

int32_t database_errno() { return links_on.sources ? kdm_errno : 0; }

void locale_names(const char** charset, const char** locale) {
  if (!links_on.sources) return;
  *charset = tss_cur_locale.set_name;
  *locale = tss_cur_locale.name;
}

int role_print(FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = links_on.roles ? roles_log_vprintf(out, fmt, ap) : std::vfprintf(out, fmt, ap);
  va_end(ap);
  return n;
}

bool roles_debug() { return links_on.roles && (dbg_flags & DBG_dbgams) != 0; }

uint32_t sli_debug() { return links_on.roles ? dbg_flags : 0; }

}  // namespace

const al_vm_hooks mr_al_hooks = {.log_hook = log_hook,
                                 .db_error = database_error,
                                 .db_errno = database_errno,
                                 .locale_names = locale_names,
                                 .role_print = role_print,
                                 .roles_debug = roles_debug,
                                 .sli_dbg = sli_debug};

void mr_link_system_sources() {
  links_on.sources = true;
  perf_startup();
}
void mr_log_hook_on() { links_on.log_hook = true; }
void mr_roles_on() { links_on.roles = true; }
