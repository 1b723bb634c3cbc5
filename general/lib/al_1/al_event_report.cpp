// event_report: the hand-over of an event's text to the message library.
//
// The library is "libveskmsg.so", looked for along the shared-library path
// (ZRE_LIB_PATH, then $ZRE/shlib) and never through the system loader's own
// search. It is loaded at the first report, again at every report for as
// long as it cannot be, and then stays. A missing library or entry is not
// reported anywhere: the event is dropped.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_event_int.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_shlib.h"

namespace {

using find_category_fn = int32_t (*)(const char* name);
using report_event_fn = int32_t (*)(int32_t category, int32_t type, const char* text);

bool under_way;
void* library;
int32_t category = -1;
report_event_fn report;

void load_library() {
  std::string path = sli_find("libveskmsg.so");
  if (path.empty()) return;
  library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  auto find = reinterpret_cast<find_category_fn>(::dlsym(library, "VeskMsgFindCategory"));
  category = find ? find(al_progname()) : -1;
  report = reinterpret_cast<report_event_fn>(::dlsym(library, "VeskMsgReportEvent"));
}

}  // namespace

int32_t ev_event_type(int32_t severity) {
  if (severity < 0) return 1;
  if (severity <= 1) return 4;
  if (severity == 2) return 2;
  return 1;
}

int event_report(int32_t severity, ev_event* event, ev_param* extra) {
  if (under_way) {
    // A log message raised while reporting: dropped.
    ev_free(event);
    ev_param_free(extra);
    return 0;
  }
  under_way = true;
  if (!library) load_library();
  int result = 0;
  if (report) {
    size_t start = ev_buffer_pos();
    ev_text(event);
    char* text = ev_buffer_at(start);
    size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') text[n - 1] = '\0';
    result = report(category, ev_event_type(severity), text);
  } else {
    ev_free(event);
  }
  ev_param_free(extra);
  // The buffer holds the texts of one report at a time.
  ev_buffer_reset();
  under_way = false;
  return result;
}

void ev_report_reset_for_tests() {
  if (library) ::dlclose(library);
  library = nullptr;
  report = nullptr;
  category = -1;
  under_way = false;
}
