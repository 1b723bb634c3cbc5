// The forms' way to the display: every request that the forms code sends
// to the display server goes through these calls, so that reading, field
// lists and field texts stay apart from the character-window requests.
//
// NOT BUILT YET: each call below does nothing and answers "no window"
// (frm_draw.cpp). Drawing comes with the display link's character-window
// requests: CreateCWindow for a form's window (its id into fattr::window),
// a PrintString per background text and per standard header field, the
// box (DrawCPrim type 20), map and unmap, the window background
// (ChangeCWindow type 6), and the cursor, attribute, foreground, write and
// fill requests of a field's display. Until then read.form stays "not
// available" in the built-in table; read.fast.form, which draws nothing,
// is complete.
#pragma once

#include <cstdint>

struct fattr;

// One background text record of a form file.
struct frm_screen_text {
  uint8_t x, y, attribute;  // the attribute's high byte
  const char* text;         // NUL-terminated, at most 255 bytes
};

// Creates the form's character window for the current process (position
// and size from the form, foreground 7, background cosa): its object id,
// or 0 when there is no display.
uint32_t frm_draw_create_window(const fattr* f);
// PrintString per text into the form's window, then a flush.
void frm_draw_screen_texts(const fattr* f, const frm_screen_text* texts, int count);
// The look primitives of set_form_look.
void frm_draw_box(const fattr* f, int code_feature, int attribute);
void frm_draw_map(const fattr* f, bool map);
void frm_draw_background(const fattr* f, int colour);
// A text at a position of the form's window (PrintString).
void frm_draw_string(const fattr* f, int x, int y, int attribute, const char* text);
// A field's place: cursor, video attribute, foreground (-1: unchanged),
// then the text, or `blanks` blanks when text is null.
void frm_draw_field_text(const fattr* f, int line, int column, int attribute, int foreground, const char* text,
                         int blanks);
