// The forms' way to the display: every request that the forms code sends
// to the display server goes through these calls, so that reading, field
// lists and field texts stay apart from the character-window requests of
// the display link (frm_draw.cpp is the one file that makes them).
//
// All calls act on the form's character window (fattr::window) for the
// current process, and do nothing while no display server is linked or the
// form has no window (a form read by read.fast.form, or with no display):
// reading and field display then run to the end all the same. Positions
// are 0-based lines and columns of the form's window.
#pragma once

#include <cstdint>

struct fattr;

// One background text record of a form file.
struct frm_screen_text {
  uint8_t x, y, attribute;  // the attribute's high byte
  const char* text;         // NUL-terminated, at most 255 bytes
};

// Creates the form's character window for the current process in its main
// window (position and size from the form, foreground 7, background cosa):
// its object id, or 0 when there is no display.
uint32_t frm_draw_create_window(const fattr* f);
// PrintString per text into the form's window (attribute << 8), then a
// flush.
void frm_draw_screen_texts(const fattr* f, const frm_screen_text* texts, int count);
// The look primitives of set_form_look: the box (DrawCPrim 20 with the
// code feature), map or unmap, the window's background colour.
void frm_draw_box(const fattr* f, int code_feature, int attribute);
void frm_draw_map(const fattr* f, bool map);
void frm_draw_background(const fattr* f, int colour);
// A text at a position of the form's window (PrintString).
void frm_draw_string(const fattr* f, int x, int y, int attribute, const char* text);
// A field's place: cursor, video attribute, foreground (-1: unchanged),
// then the text, or `blanks` blanks when text is null.
void frm_draw_field_text(const fattr* f, int line, int column, int attribute, int foreground, const char* text,
                         int blanks);
// The pieces the field built-ins put together.
void frm_draw_goto(const fattr* f, int line, int column);
void frm_draw_attribute(const fattr* f, int attribute);
void frm_draw_foreground(const fattr* f, int colour);
void frm_draw_write(const fattr* f, const char* text);
void frm_draw_fill(const fattr* f, char c, int count);
// Marks (attribute bits on) or unmarks `columns` cells from the place.
void frm_draw_area(const fattr* f, int line, int column, int columns, int attribute, bool mark);
void frm_draw_cursor_on(const fattr* f);
// Brings the window up to date on the screen (flushed).
void frm_draw_update(const fattr* f);
void frm_draw_flush();
