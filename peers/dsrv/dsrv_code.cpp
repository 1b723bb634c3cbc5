// DrawCPrim 20: the code feature of a window's box, the frame that a
// form or menu draws around its window (README.md, "The screen").
#include <cstdint>

#include "peers/dsrv/dsrv_screen.h"

void dsrv_cw_draw_code(dsrv_screen& sc, dsrv_cwindow& w, int32_t code, uint16_t attr) {
  if (code < 1 || code > 255) return;
  dsrv_cw_box(sc, w, 0, 0, w.rows, w.columns, attr);
  if (code < 32) return;
  // A printable code: the frame is made of that character.
  auto put = [&](int32_t r, int32_t c) {
    if (const dsrv_cell* cell = dsrv_cw_cell(sc, w, r, c)) const_cast<dsrv_cell*>(cell)->ch = uint32_t(code);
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
