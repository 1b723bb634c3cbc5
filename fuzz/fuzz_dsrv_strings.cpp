// libFuzzer target: dsrv's interpreter of terminal-control strings on a
// window and on views of it, with the grid's invariants checked after each
// write. The first three bytes give the window's rows and columns and the
// case (bit 0 no scrolling, bit 1 through a sub window, bit 2 through a
// frame window, bit 3 the UTF-8 link's mapping first); the rest is the
// PrintPrimitive data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "charsets/tss_locale.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_screen.h"

namespace {

dsrv_frame request(int32_t type, int32_t object, std::initializer_list<std::pair<int32_t, int32_t>> numbers) {
  dsrv_frame f;
  f.way = '>';
  f.cls = DS_CLASS_REQUEST;
  f.type = type;
  f.pid = 5;
  f.object = object;
  for (auto [id, n] : numbers) {
    dsrv_value v;
    v.type = ds_attribute_type(id);
    v.number = n;
    f.attributes.emplace_back(id, v);
  }
  return f;
}

void check(const dsrv_screen& sc, const dsrv_cwindow& w) {
  if (w.cursor_row < 0 || w.cursor_row >= w.rows || w.cursor_column < 0 || w.cursor_column >= w.columns)
    __builtin_trap();
  if (w.type == 1 && w.cells.size() != size_t(w.rows) * size_t(w.columns)) __builtin_trap();
  int32_t rows, columns;
  std::string dump = dsrv_screen_dump(sc, 5, 11, w.id, &rows, &columns);
  // Each cell gives at most a set byte and four bytes; rows add a LF each.
  if (rows != w.rows || columns != w.columns || dump.size() > size_t(rows) * (size_t(columns) * 5 + 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool locale = (TSSset_iso_locale(), true);
  (void)locale;
  if (size < 3) return 0;
  const int32_t rows = data[0] % 32 + 1, columns = data[1] % 64 + 1, flags = data[2];
  dsrv_screen sc;
  dsrv_screen_apply(sc, request(DS_CreateMainWindow, 11, {{DsNmode, 1}, {DsNprocessGroup, 7}}));
  dsrv_screen_apply(sc, request(DS_CreateCWindow, 12,
                                {{DsNparent, 11}, {DsNtype, 1}, {DsNrows, rows}, {DsNcolumns, columns}, {DsNrow, 1},
                                 {DsNcolumn, 1}}));
  dsrv_screen_apply(sc, request(DS_CreateCWindow, 13,
                                {{DsNparent, 11}, {DsNtype, 2}, {DsNcontext, 12}, {DsNrows, rows}, {DsNcolumns, 3},
                                 {DsNrow, 2}, {DsNcolumn, columns - 1}}));
  dsrv_screen_apply(sc, request(DS_CreateCWindow, 14,
                                {{DsNparent, 11}, {DsNtype, 3}, {DsNcontext, 12}, {DsNrows, 2}, {DsNcolumns, columns + 2},
                                 {DsNrow, 0}, {DsNcolumn, 0}, {DsNy, rows / 2}, {DsNx, -1}}));
  dsrv_cwindow* w = dsrv_find_cwindow(sc, flags & 2 ? 13 : flags & 4 ? 14 : 12);
  w->scroll = !(flags & 1);
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  if (flags & 8) text = dsrv_unmap_codes(text);
  dsrv_cw_write(sc, *w, text);
  for (int32_t id : {12, 13, 14}) check(sc, *dsrv_find_cwindow(sc, id));
  dsrv_cw_resize(sc, *dsrv_find_cwindow(sc, 12), columns, rows);
  dsrv_cw_write(sc, *w, text);
  for (int32_t id : {12, 13, 14}) check(sc, *dsrv_find_cwindow(sc, id));
  (void)dsrv_mw_compose(sc, sc.mwindows[11]);
  dsrv_screen_close(sc);
  return 0;
}
