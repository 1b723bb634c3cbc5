// The forms' display requests: not built yet (see frm_draw.h). Each call
// does nothing, so that reading and field display run to the end.
#include "forms/frm_draw.h"

uint32_t frm_draw_create_window(const fattr*) { return 0; }
void frm_draw_screen_texts(const fattr*, const frm_screen_text*, int) {}
void frm_draw_box(const fattr*, int, int) {}
void frm_draw_map(const fattr*, bool) {}
void frm_draw_background(const fattr*, int) {}
void frm_draw_string(const fattr*, int, int, int, const char*) {}
void frm_draw_field_text(const fattr*, int, int, int, int, const char*, int) {}
void frm_draw_goto(const fattr*, int, int) {}
void frm_draw_attribute(const fattr*, int) {}
void frm_draw_foreground(const fattr*, int) {}
void frm_draw_write(const fattr*, const char*) {}
void frm_draw_fill(const fattr*, char, int) {}
void frm_draw_area(const fattr*, int, int, int, int, bool) {}
void frm_draw_cursor_on(const fattr*) {}
void frm_draw_update(const fattr*) {}
void frm_draw_flush() {}
