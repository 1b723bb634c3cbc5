// DrawCPrim 20: the code feature of a window's box, the frame that a
// form or menu draws around its window (README.md, "The screen").
#include <cstdint>

#include "peers/dsrv/dsrv_screen.h"

void dsrv_cw_draw_code(dsrv_screen& sc, dsrv_cwindow& w, int32_t code, uint16_t attr) {
  if (code < 1 || code > 255) return;
  // The frame's attribute word holds its colours, as forms and menus send
  // them ((background << 4 | foreground) << 8), not attribute bits: a
  // nibble of 0 keeps the window's own colour.
  const uint8_t fg = (attr >> 8) & 15 ? uint8_t((attr >> 8) & 15) : w.fg;
  const uint8_t bg = (attr >> 12) & 15 ? uint8_t((attr >> 12) & 15) : w.bg;
  dsrv_cw_box(sc, w, 0, 0, w.rows, w.columns, 0);
  auto put = [&](int32_t r, int32_t c) {
    if (const dsrv_cell* cell = dsrv_cw_cell(sc, w, r, c)) {
      auto* mc = const_cast<dsrv_cell*>(cell);
      mc->fg = fg;
      mc->bg = bg;
      // A printable code: the frame is made of that character.
      if (code >= 32) mc->ch = uint32_t(code);
    }
  };
  for (int32_t c = 0; c < w.columns; c++) {
    put(0, c);
    put(w.rows - 1, c);
  }
  for (int32_t r = 1; r + 1 < w.rows; r++) {
    put(r, 0);
    put(r, w.columns - 1);
  }
}
