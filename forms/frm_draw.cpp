// The forms' display requests: each call is one request (or a few) of the
// display link's character-window layer for the form's window.
#include "forms/frm_draw.h"

#include <cstring>

#include "forms/frm_model.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// Turns drawing calls for a form into character-window requests on the display link, addressed by
// process id and the form's window number. Calls that take a form, apart from window creation, do
// nothing unless live() holds, so callers may draw without checking for a window or a link.
// Position, attribute and foreground are set by separate requests before text is written, so the
// order of calls matters.
int32_t pid() { return static_cast<int32_t>(proces_header->pid); }

// A request goes out only for a form with a window while a server is
// linked.
bool live(const fattr* f) { return f && f->window && proces_header && ds_link_up(); }

// Call only after live(), which rules out a null form.
int32_t win(const fattr* f) { return static_cast<int32_t>(f->window); }

}  // namespace

// Can't use live(), because the form has no window number yet. The form is const here: the caller
// must store the returned number in it before other drawing calls take effect. An id of zero or
// less becomes 0, meaning no window.
uint32_t frm_draw_create_window(const fattr* f) {
  if (!f || !proces_header || !ds_link_up()) return 0;
  int32_t id = ds_create_cwindow(pid(), ds_of(proces_header)->current_mwindow, f->height, f->width, f->row, f->col, 7,
                                 f->cosa);
  return id > 0 ? static_cast<uint32_t>(id) : 0;
}

// Attributes in the texts are shifted up by 8 bits, so 2 is sent as 512; frm_draw_string passes
// its attribute unshifted. One flush follows the whole batch.
void frm_draw_screen_texts(const fattr* f, const frm_screen_text* texts, int count) {
  if (!live(f)) return;
  for (int i = 0; i < count; i++)
    ds_cwindow_print_string(pid(), win(f), texts[i].x, texts[i].y, texts[i].text, texts[i].attribute << 8);
  ds_flush();
}

void frm_draw_box(const fattr* f, int code_feature, int attribute) {
  if (live(f)) ds_cwindow_draw_code(pid(), win(f), code_feature, attribute);
}

void frm_draw_map(const fattr* f, bool map) {
  if (!live(f)) return;
  if (map)
    ds_map_window(pid(), win(f));
  else
    ds_unmap_window(pid(), win(f));
}

void frm_draw_background(const fattr* f, int colour) {
  if (live(f)) ds_cwindow_set_background(pid(), win(f), colour);
}

void frm_draw_string(const fattr* f, int x, int y, int attribute, const char* text) {
  if (live(f)) ds_cwindow_print_string(pid(), win(f), x, y, text, attribute);
}

// The cursor and attributes are set first because the write and fill requests carry no position or
// attribute themselves. A negative foreground sends no colour request. Null text writes the given
// number of spaces instead, which blanks the field, while an empty string writes nothing.
void frm_draw_field_text(const fattr* f, int line, int column, int attribute, int foreground, const char* text,
                         int blanks) {
  if (!live(f)) return;
  ds_cwindow_goto(pid(), win(f), line, column);
  ds_cwindow_set_attribute(pid(), win(f), attribute);
  if (foreground >= 0) ds_cwindow_set_foreground(pid(), win(f), foreground);
  if (text)
    ds_cwindow_write(pid(), win(f), text, static_cast<int32_t>(std::strlen(text)));
  else
    ds_cwindow_fill(pid(), win(f), ' ', blanks);
}

void frm_draw_goto(const fattr* f, int line, int column) {
  if (live(f)) ds_cwindow_goto(pid(), win(f), line, column);
}

void frm_draw_attribute(const fattr* f, int attribute) {
  if (live(f)) ds_cwindow_set_attribute(pid(), win(f), attribute);
}

void frm_draw_foreground(const fattr* f, int colour) {
  if (live(f)) ds_cwindow_set_foreground(pid(), win(f), colour);
}

// Writes with the position and attributes set by earlier requests. Null text is ignored here,
// unlike in frm_draw_field_text, where it means blanks.
void frm_draw_write(const fattr* f, const char* text) {
  if (live(f) && text) ds_cwindow_write(pid(), win(f), text, static_cast<int32_t>(std::strlen(text)));
}

void frm_draw_fill(const fattr* f, char c, int count) {
  if (live(f)) ds_cwindow_fill(pid(), win(f), c, count);
}

// Marking and unmarking take the same position, width and attribute, so a caller can undo a mark
// by repeating the call with mark false.
void frm_draw_area(const fattr* f, int line, int column, int columns, int attribute, bool mark) {
  if (!live(f)) return;
  if (mark)
    ds_cwindow_mark_area(pid(), win(f), line, column, columns, attribute);
  else
    ds_cwindow_unmark_area(pid(), win(f), line, column, columns, attribute);
}

void frm_draw_cursor_on(const fattr* f) {
  if (live(f)) ds_cwindow_cursor_on(pid(), win(f));
}

void frm_draw_update(const fattr* f) {
  if (live(f)) ds_update_window(pid(), win(f));
}

// Needs only the link, not a form, since the flush isn't tied to one window.
void frm_draw_flush() {
  if (ds_link_up()) ds_flush();
}
