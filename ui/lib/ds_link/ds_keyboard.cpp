// The keyboard language of a display and the size a resize event carries.
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_stop.h"

// Asks the display server to change its keyboard language, reads width and height from words 3 and
// 4 of a process's current event, and blocks for display input before dispatching it. Nothing is
// sent or awaited while the link is down.
void ds_set_keyboard_lang(int32_t pid, int32_t display, int32_t language) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_ChangeServer, pid, 0);
  DsSetAttribute(ds_rt, DsNtype, 11);
  DsSetAttribute(ds_rt, DsNdisplay, display);
  DsSetAttribute(ds_rt, DsNkeyboardLang, language);
  DsSendMessage(ds_rt);
}

namespace {

int32_t event_word(int32_t pid, int32_t window, int word) {
  const int32_t* e = DsGetProcEvent(pid);
  if (e && (e[0] == DsEresizeWindow || e[2] == window)) return e[word];
  DsError(ds_rt, DS_LINK_HERE, "ds_get_width", "wrong event type or window\n");
  return 0;
}

}  // namespace

int32_t ds_get_width(int32_t pid, int32_t window) { return event_word(pid, window, 3); }
int32_t ds_get_height(int32_t pid, int32_t window) { return event_word(pid, window, 4); }

int ds_wait_display_input() {
  if (!ds_link_up() || !ds_rt.input_present) return 0;
  DsWaitMessage(ds_rt, -1);
  // A link lost during the wait has state -1, so the run time stops here before reading.
  if (ds_link.state == -1) stop_tolvex_failed();
  DsReadInput();
  return 1;
}
