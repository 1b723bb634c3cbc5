// The run time's sources for the system layer's reports.
#include "logic/mir/mir/mr_syslink.h"

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_perf.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

int32_t database_error(const char** text) {
  *text = kdm_error_text(kdm_errno);
  return kdm_errno;
}

void locale_names(const char** charset, const char** locale) {
  *charset = tss_cur_locale.set_name;
  *locale = tss_cur_locale.name;
}

}  // namespace

void mr_link_system_sources() {
  kdm_set_errno_source(&kdm_errno);
  log_set_db_error_source(database_error);
  ev_set_locale_source(locale_names);
  perf_startup();
}
