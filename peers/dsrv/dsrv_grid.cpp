// dsrv's character grids: cells, views, the $-string interpreter of
// PrintPrimitive data, boxes, clears and the text forms of a grid.
#include <algorithm>
#include <cstring>

#include "charsets/tss.h"
#include "charsets/tss_unicode.h"
#include "charsets/tss_width.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_screen.h"

namespace {

// Turns the run time's output bytes into a grid of cells and reads that grid back as cells or
// text. Only windows of type 1 hold cells; other types are views, and cell_at resolves a position
// in either by finding the base window and shifting row and column. dsrv_cw_write parses a
// $-string and passes its characters to put, which places them, wraps and scrolls. Cursor,
// colours, attribute, character set and insert mode live in the window and last from one call to
// the next. A double-width character fills two cells, the second marked DSRV_WIDE_TAIL.
constexpr uint8_t ESC = 0x1B;

// The window whose cells a view shows, and the view's offset in it. A
// chain of views is followed; a cycle or a missing context gives null.
dsrv_cwindow* base_of(dsrv_screen& sc, dsrv_cwindow& w, int32_t* dr, int32_t* dc) {
  *dr = *dc = 0;
  dsrv_cwindow* b = &w;
  // The cap of 16 steps ends a cycle of several windows; a window that is its own context is
  // caught by the test below. On null the offsets may be half summed and must not be used.
  for (int depth = 0; depth < 16; depth++) {
    if (b->type == 1) return b;
    dsrv_cwindow* ctx = dsrv_find_cwindow(sc, b->context);
    if (!ctx || ctx == b) return nullptr;
    // Type 3 carries its own offset into the context; for other views it is the difference of the
    // two positions. A view at row 7 in a context at row 5 shows context row 2 as its row 0.
    // Offsets add up along the chain.
    if (b->type == 3) {
      *dr += b->origin_row;
      *dc += b->origin_column;
    } else {
      *dr += b->row - ctx->row;
      *dc += b->column - ctx->column;
    }
    b = ctx;
  }
  return nullptr;
}

// The cell under (row, column) of a window, written through a view; null
// outside the view or its base.
dsrv_cell* cell_at(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column) {
  // Both range checks are needed: this one keeps a write inside the view where the base goes on
  // beyond it, the later one covers a view that reaches past its base.
  if (row < 0 || column < 0 || row >= w.rows || column >= w.columns) return nullptr;
  int32_t dr, dc;
  dsrv_cwindow* b = base_of(sc, w, &dr, &dc);
  if (!b) return nullptr;
  row += dr;
  column += dc;
  if (row < 0 || column < 0 || row >= b->rows || column >= b->columns) return nullptr;
  return &b->cells[size_t(row) * size_t(b->columns) + size_t(column)];
}

// An erased cell takes the colours of the window written to, so a clear through a view uses the
// view's colours, not the base's. The other fields keep dsrv_cell's defaults.
dsrv_cell blank(const dsrv_cwindow& w) {
  dsrv_cell c;
  c.fg = w.fg;
  c.bg = w.bg;
  return c;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Shifts the rows [top, rows) of the window's view up by one; the last
// becomes blank.
void scroll_up(dsrv_screen& sc, dsrv_cwindow& w, int32_t top) {
  if (w.type == 1) {  // its own cells: the rows move at once
    const size_t cols = size_t(w.columns);
    // The ranges overlap; std::move works from the front, which is right because the target starts
    // before the source. With top at the last row nothing moves and only the fill acts.
    std::move(w.cells.begin() + long(size_t(top + 1) * cols), w.cells.end(), w.cells.begin() + long(size_t(top) * cols));
    std::fill(w.cells.end() - long(cols), w.cells.end(), blank(w));
    return;
  }
  // A view is shifted cell by cell, since its rows need not be contiguous in the base. Going
  // downwards reads each row before it is overwritten.
  for (int32_t r = top; r + 1 < w.rows; r++)
    for (int32_t c = 0; c < w.columns; c++) {
      dsrv_cell* to = cell_at(sc, w, r, c);
      dsrv_cell* from = cell_at(sc, w, r + 1, c);
      if (to && from) *to = *from;
    }
  for (int32_t c = 0; c < w.columns; c++)
    if (dsrv_cell* to = cell_at(sc, w, w.rows - 1, c)) *to = blank(w);
}

void newline(dsrv_screen& sc, dsrv_cwindow& w) {
  w.cursor_column = 0;
  w.pending_wrap = false;
  // On the last row of a window that does not scroll, the cursor stays on that row and later text
  // overwrites it from column 0.
  if (w.cursor_row + 1 < w.rows) {
    w.cursor_row++;
  } else if (w.scroll) {
    scroll_up(sc, w, 0);
  }
}

// Puts one character (internal wide form) at the cursor and moves on.
void put(dsrv_screen& sc, dsrv_cwindow& w, uint32_t ch) {
  int width = dsrv_wc_width(ch);
  if (width <= 0) return;
  // A double-width character is never split by a wrap: with 80 columns and the cursor at 79, 79 +
  // 2 > 80 starts a new line first. One wider than the window is dropped, as no wrap would make it
  // fit.
  if (w.pending_wrap || w.cursor_column + width > w.columns) {
    if (width > w.columns) return;
    newline(sc, w);
  }
  if (w.insert) {
    // Runs from the right edge so that each cell is read before it is overwritten. With 10
    // columns, cursor 3 and width 2, cell 7 goes to 9 and finally 3 to 5; what was in 8 and 9 is
    // lost.
    for (int32_t c = w.columns - 1; c >= w.cursor_column + width; c--) {
      dsrv_cell* to = cell_at(sc, w, w.cursor_row, c);
      dsrv_cell* from = cell_at(sc, w, w.cursor_row, c - width);
      if (to && from) *to = *from;
    }
  }
  dsrv_cell cell;
  cell.ch = ch;
  cell.attr = w.attr;
  cell.fg = w.fg;
  cell.bg = w.bg;
  cell.set = w.set;
  // A double-width character cut in half by this one leaves a blank.
  if (dsrv_cell* under = cell_at(sc, w, w.cursor_row, w.cursor_column))
    if (under->ch == DSRV_WIDE_TAIL && w.cursor_column > 0)
      if (dsrv_cell* left = cell_at(sc, w, w.cursor_row, w.cursor_column - 1)) left->ch = ' ';
  if (dsrv_cell* c = cell_at(sc, w, w.cursor_row, w.cursor_column)) *c = cell;
  if (width == 2) {
    cell.ch = DSRV_WIDE_TAIL;
    if (dsrv_cell* c = cell_at(sc, w, w.cursor_row, w.cursor_column + 1)) *c = cell;
  }
  // The character just put may have covered the first half of a double-width one; its leftover
  // tail becomes a space.
  if (dsrv_cell* after = cell_at(sc, w, w.cursor_row, w.cursor_column + width))
    if (after->ch == DSRV_WIDE_TAIL) after->ch = ' ';
  w.cursor_column += width;
  // The wrap waits for the next character: the 80th one in an 80-column row leaves the cursor at
  // 79 with pending_wrap set, and only the 81st starts a new line. The cursor column thus stays a
  // valid index, and a full last row does not scroll early.
  if (w.cursor_column >= w.columns) {
    w.cursor_column = w.columns - 1;
    w.pending_wrap = true;
  }
}

// Text of the data from `p` (n bytes) put character by character; control
// bytes are skipped.
void put_text(dsrv_screen& sc, dsrv_cwindow& w, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    // Lead byte of a four-byte character, packed with the first byte highest: 9B 01 02 03 becomes
    // 0x9B010203. One cut by the end of the data is dropped.
    if (b == 0x9B) {
      if (i + 4 > n) return;
      put(sc, w, 0x9B000000u | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]);
      i += 4;
      continue;
    }
    // A set byte fills no cell; it changes w.set for the characters that follow, in later calls
    // too.
    if (b >= DSRV_SET_0 && b < DSRV_SET_0 + 16) w.set = uint8_t(b - DSRV_SET_0);
    else if (b >= 32 && b != 127) put(sc, w, b);
    i++;
  }
}

void goto_column(dsrv_cwindow& w, int32_t one_based) {
  // Column 1 becomes index 0; zero and negative values also give 0, and values past the edge give
  // the last column.
  w.cursor_column = clamp(one_based < 1 ? 0 : one_based - 1, 0, w.columns - 1);
  w.pending_wrap = false;
}
void goto_row(dsrv_cwindow& w, int32_t one_based) {
  w.cursor_row = clamp(one_based < 1 ? 0 : one_based - 1, 0, w.rows - 1);
  w.pending_wrap = false;
}

void delete_chars(dsrv_screen& sc, dsrv_cwindow& w, int32_t n) {
  if (n <= 0) return;
  // Left to right, so each source is read before it is overwritten. With 10 columns, cursor 4 and
  // n 2, cells 6 to 9 move to 4 to 7, and 8 and 9 become blank.
  for (int32_t c = w.cursor_column; c < w.columns; c++) {
    dsrv_cell* to = cell_at(sc, w, w.cursor_row, c);
    dsrv_cell* from = c + n < w.columns ? cell_at(sc, w, w.cursor_row, c + n) : nullptr;
    if (to) *to = from ? *from : blank(w);
  }
}

void delete_lines(dsrv_screen& sc, dsrv_cwindow& w, int32_t n) {
  // Each pass pulls the rows below the cursor up by one. The second limit stops once all rows from
  // the cursor down are blank, however large n is.
  for (int32_t i = 0; i < n && i < w.rows - w.cursor_row; i++) scroll_up(sc, w, w.cursor_row);
}

void insert_line(dsrv_screen& sc, dsrv_cwindow& w) {
  // From the bottom up, so no row is overwritten before it is copied; the old last row is lost.
  for (int32_t r = w.rows - 1; r > w.cursor_row; r--)
    for (int32_t c = 0; c < w.columns; c++) {
      dsrv_cell* to = cell_at(sc, w, r, c);
      dsrv_cell* from = cell_at(sc, w, r - 1, c);
      if (to && from) *to = *from;
    }
  for (int32_t c = 0; c < w.columns; c++)
    if (dsrv_cell* to = cell_at(sc, w, w.cursor_row, c)) *to = blank(w);
  w.cursor_column = 0;
  w.pending_wrap = false;
}

void aux_write(dsrv_screen& sc, const char* p, size_t n) {
  sc.aux_text.append(p, n);
  if (sc.aux) {
    std::fwrite(p, 1, n, sc.aux);
    std::fflush(sc.aux);
  }
}

}  // namespace

// cell_at takes non-const references for the sake of its writing callers; it changes nothing
// itself, and the result is const again here.
const dsrv_cell* dsrv_cw_cell(const dsrv_screen& sc, const dsrv_cwindow& w, int32_t row, int32_t column) {
  return cell_at(const_cast<dsrv_screen&>(sc), const_cast<dsrv_cwindow&>(w), row, column);
}

// One pass over the data, with i at the next unread byte. No parser state survives the call: a
// sequence cut by the end is dropped rather than continued by the next write, while everything
// before it has taken effect.
void dsrv_cw_write(dsrv_screen& sc, dsrv_cwindow& w, const std::string& data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  auto text_run = [&](size_t from) {
    size_t j = from;
    // The three bytes after 0x9B are stepped over untested, because they may look like control or
    // line-drawing bytes. The step can pass the end, hence the cap below.
    while (j < n && p[j] >= 32 && p[j] != 127 && !(p[j] >= 128 && p[j] <= 138) && p[j] != ESC)
      j += p[j] == 0x9B ? 4 : 1;  // a four-byte character stays whole
    if (j > n) j = n;
    return j;
  };
  while (i < n) {
    uint8_t b = p[i];
    if (b != ESC) {
      switch (b) {
        case 0x08:
          w.cursor_column = std::max(0, w.cursor_column - 1);
          w.pending_wrap = false;
          break;
        case 0x0C:
          w.cursor_column = std::min(w.columns - 1, w.cursor_column + 1);
          w.pending_wrap = false;
          break;
        case 0x0B:
          w.cursor_row = std::max(0, w.cursor_row - 1);
          w.pending_wrap = false;
          break;
        case 0x0A: newline(sc, w); break;
        case 0x0D:
          w.cursor_column = 0;
          w.pending_wrap = false;
          break;
        case 0x07: w.bells++; break;
        default:
          // Line-drawing characters go to put directly under their own byte value, which
          // dsrv_wc_width counts as one column.
          if (b >= 128 && b <= 138) {
            put(sc, w, b);
          } else if (b >= 32 && b != 127) {
            size_t j = text_run(i);
            put_text(sc, w, p + i, j - i);
            i = j;
            continue;
          }
      }
      i++;
      continue;
    }
    // ESC and its code; a sequence cut by the end is dropped.
    if (i + 1 >= n) break;
    uint8_t c = p[i + 1];
    i += 2;
    // Gives -1 past the end of the data, so testing the last argument of a sequence covers those
    // before it.
    auto arg = [&](size_t k) -> int32_t { return i + k < n ? p[i + k] : -1; };
    // 2 clears the window and homes the cursor, 3 clears to the end of the line, 4 also clears the
    // rows below; 3 and 4 leave the cursor alone.
    if (c >= 2 && c <= 4) {  // cs$
      if (c == 2) {
        dsrv_cw_clear(sc, w, 0, 0, w.rows, w.columns);
        w.cursor_row = w.cursor_column = 0;
        w.pending_wrap = false;
      } else {
        dsrv_cw_clear(sc, w, w.cursor_row, w.cursor_column, 1, w.columns - w.cursor_column);
        if (c == 4) dsrv_cw_clear(sc, w, w.cursor_row + 1, 0, w.rows - w.cursor_row - 1, w.columns);
      }
      continue;
    }
    switch (c) {
      case 0x09:  // cp$: the column
        if (arg(0) < 0) return;
        goto_column(w, arg(0));
        i++;
        continue;
      case 0x0B:  // cp$: the row
        if (arg(0) < 0) return;
        goto_row(w, arg(0));
        i++;
        continue;
      case 0x14: {  // tab$: (hi-33)*64 + lo-33, a column counted from 1
        if (arg(1) < 0) return;
        // Bytes 34 and 43 give 1 * 64 + 10 = 74, which goto_column turns into index 73.
        int32_t col = (arg(0) - 33) * 64 + (arg(1) - 33);
        goto_column(w, col);
        i += 2;
        continue;
      }
      case 0x13:  // pc$, pf$: their parameter byte; no effect on the grid
      case 0x15:
        if (arg(0) < 0) return;
        i++;
        continue;
      case 0x16:    // bc$ of 3 arguments: column, row, length, text
      case 0x17: {  // bc$ of 5 (a count byte below 32 instead: deleteln$)
        // The first byte tells the two meanings apart: a column is sent with 32 added, so a value
        // below 32 can only be a line count.
        if (c == 0x17 && arg(0) >= 0 && arg(0) < 32) {
          delete_lines(sc, w, arg(0));
          i++;
          continue;
        }
        size_t head = c == 0x16 ? 3 : 5;
        if (arg(int(head) - 1) < 0) return;
        int32_t len = arg(2) - 32;
        // Tested before anything changes, so a cut sequence leaves cursor and colours as they
        // were. The length counts bytes, not characters: a four-byte character counts as 4.
        if (len < 0 || i + head + size_t(len) > n) return;
        uint16_t saved_attr = w.attr;
        uint8_t saved_fg = w.fg, saved_bg = w.bg;
        if (c == 0x17) {
          w.fg = uint8_t((arg(3) - 32) & 15);
          w.bg = uint8_t((arg(4) - 32) & 15);
        }
        goto_column(w, arg(0) - 32);
        goto_row(w, arg(1) - 32);
        put_text(sc, w, p + i + head, size_t(len));
        // The colours hold for this text only. The cursor stays behind the text, and a set byte
        // within it keeps its effect.
        w.attr = saved_attr;
        w.fg = saved_fg;
        w.bg = saved_bg;
        i += head + size_t(len);
        continue;
      }
      case 0x18:  // insertln$: a blank line at the cursor; the text follows as output
        insert_line(sc, w);
        continue;
      case 0x1E:  // the form's resize: clears to the end of the line
        dsrv_cw_clear(sc, w, w.cursor_row, w.cursor_column, 1, w.columns - w.cursor_column);
        continue;
      case 0x1A:  // delch$
        if (arg(0) < 0) return;
        delete_chars(sc, w, arg(0));
        i++;
        continue;
      case 0x1B:  // insch$ begins
        w.insert = true;
        continue;
      case 0x1C:
        w.insert = false;
        continue;
      case 0x22: {  // pp$ when a length and that many bytes follow, else sf$ 2
        int32_t len = arg(0) - 32;
        // Byte 35 followed by "abc" sends those three bytes to the auxiliary output, past the
        // grid. If too few bytes follow, the code sets the attribute and they are read as ordinary
        // output.
        if (arg(0) >= 32 && i + 1 + size_t(len) <= n) {
          aux_write(sc, reinterpret_cast<const char*>(p + i + 1), size_t(len));
          i += 1 + size_t(len);
          continue;
        }
        w.attr = uint16_t((w.attr & ~0x0F00) | 2 << 8);
        continue;
      }
      default:
        // Only bits 8 to 11 of the attribute are replaced: code 37 gives 5 << 8, or 0x0500, and
        // the other bits stay.
        if (c >= 32 && c < 48) w.attr = uint16_t((w.attr & ~0x0F00) | (c - 32) << 8);  // sf$
        else if (c >= 48 && c < 56) w.fg = uint8_t(c - 48);                           // fg$
        else if (c >= 56 && c < 64) w.bg = uint8_t(c - 56);                           // bg$
        // Anything else: the code is skipped.
        continue;
    }
  }
}

std::string dsrv_unmap_codes(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size();) {
    // A lead byte without its three followers is copied as it stands, like any single byte.
    if (uint8_t(data[i]) != 0x9B || i + 4 > data.size()) {
      out += data[i++];
      continue;
    }
    unsigned char u16[8];
    char16_t unit = 0;
    // If the conversion does not yield exactly one 16-bit unit, unit stays 0, fails the range test
    // and the four bytes are kept unchanged.
    if (TSStssmbs_n2unicode_n(u16, data.data() + i, int32_t(sizeof u16), 4, 0) == 2) std::memcpy(&unit, u16, 2);
    if (unit >= 0x80 && unit <= 0x9A) out += char(unit);
    else out.append(data, i, 4);
    i += 4;
  }
  return out;
}

// Row and column count from 0 here, unlike in the $-string sequences. The text goes through
// put_text, so such sequences are not interpreted, but wrapping and scrolling still apply. The
// cursor stays after the text.
void dsrv_cw_print_at(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, const std::string& text,
                      uint16_t attr) {
  uint16_t saved = w.attr;
  w.cursor_row = clamp(row, 0, w.rows - 1);
  w.cursor_column = clamp(column, 0, w.columns - 1);
  w.pending_wrap = false;
  w.attr = attr;
  put_text(sc, w, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  w.attr = saved;
}

void dsrv_cw_clear(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, int32_t rows, int32_t columns) {
  // The peer's numbers may be anything: the loops stay inside the window.
  const int64_t r_end = std::min<int64_t>(int64_t(row) + rows, w.rows);
  // The sum is made in 64 bits because a large start plus a count could overflow 32. A negative
  // start is cut, not shifted: column -2 with 5 columns clears 0 to 2.
  const int64_t c_end = std::min<int64_t>(int64_t(column) + columns, w.columns);
  for (int64_t r = std::max(0, row); r < r_end; r++)
    for (int64_t c = std::max(0, column); c < c_end; c++)
      if (dsrv_cell* cell = cell_at(sc, w, int32_t(r), int32_t(c))) *cell = blank(w);
}

void dsrv_cw_box(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, int32_t rows, int32_t columns,
                 uint16_t attr) {
  if (rows < 1 || columns < 1) return;
  // The size includes the border: row 2 with 4 rows ends at row 5. With a single row or column the
  // edges coincide and the later writes win.
  const int64_t bottom = int64_t(row) + rows - 1, right = int64_t(column) + columns - 1;
  auto set = [&](int64_t r, int64_t c, uint32_t ch) {
    // Must come before the casts to 32 bits below, since bottom and right may not fit in them.
    if (r < 0 || c < 0 || r >= w.rows || c >= w.columns) return;
    if (dsrv_cell* cell = cell_at(sc, w, int32_t(r), int32_t(c))) {
      *cell = blank(w);
      cell->ch = ch;
      cell->attr = attr;
    }
  };
  // Only the part inside the window is walked.
  for (int64_t c = std::max<int64_t>(int64_t(column) + 1, 0); c < right && c < w.columns; c++) {
    set(row, c, DSRV_LD_HORIZONTAL);
    set(bottom, c, DSRV_LD_HORIZONTAL);
  }
  for (int64_t r = std::max<int64_t>(int64_t(row) + 1, 0); r < bottom && r < w.rows; r++) {
    set(r, column, DSRV_LD_VERTICAL);
    set(r, right, DSRV_LD_VERTICAL);
  }
  set(row, column, DSRV_LD_TOP_LEFT);
  set(row, right, DSRV_LD_TOP_RIGHT);
  set(bottom, column, DSRV_LD_BOTTOM_LEFT);
  set(bottom, right, DSRV_LD_BOTTOM_RIGHT);
}

void dsrv_cw_resize(dsrv_screen& sc, dsrv_cwindow& w, int32_t rows, int32_t columns) {
  rows = std::max(1, std::min(rows, DSRV_MAX_ROWS));
  columns = std::max(1, std::min(columns, DSRV_MAX_COLUMNS));
  if (w.type == 1) {
    // A new width moves every row's start, so the common part is copied into a new grid: from 80
    // to 100 columns, cell (1, 0) goes from index 80 to 100. This needs the old w.rows and
    // w.columns, which are updated only afterwards.
    std::vector<dsrv_cell> cells(size_t(rows) * size_t(columns), blank(w));
    for (int32_t r = 0; r < rows && r < w.rows; r++)
      for (int32_t c = 0; c < columns && c < w.columns; c++)
        cells[size_t(r) * size_t(columns) + size_t(c)] = w.cells[size_t(r) * size_t(w.columns) + size_t(c)];
    w.cells = std::move(cells);
  }
  (void)sc;
  w.rows = rows;
  w.columns = columns;
  w.cursor_row = std::min(w.cursor_row, rows - 1);
  w.cursor_column = std::min(w.cursor_column, columns - 1);
  w.pending_wrap = false;
}

std::vector<dsrv_cell> dsrv_cw_cells(const dsrv_screen& sc, const dsrv_cwindow& w) {
  std::vector<dsrv_cell> cells(size_t(w.rows) * size_t(w.columns), blank(w));
  for (int32_t r = 0; r < w.rows; r++)
    for (int32_t c = 0; c < w.columns; c++)
      if (const dsrv_cell* cell = dsrv_cw_cell(sc, w, r, c)) cells[size_t(r) * size_t(w.columns) + size_t(c)] = *cell;
  return cells;
}

std::vector<dsrv_cell> dsrv_mw_compose(const dsrv_screen& sc, const dsrv_mwindow& m) {
  const int32_t rows = std::max(1, m.rows), columns = std::max(1, m.columns);
  std::vector<dsrv_cell> cells(size_t(rows) * size_t(columns));
  // Windows are painted in stack order, so a later one covers an earlier one.
  for (int32_t id : m.stack) {
    auto it = sc.cwindows.find(id);
    if (it == sc.cwindows.end() || !it->second.mapped) continue;
    const dsrv_cwindow& w = it->second;
    for (int32_t r = 0; r < w.rows; r++)
      for (int32_t c = 0; c < w.columns; c++) {
        int32_t sr = w.row + r, scol = w.column + c;
        if (sr < 0 || scol < 0 || sr >= rows || scol >= columns) continue;
        const dsrv_cell* cell = dsrv_cw_cell(sc, w, r, c);
        dsrv_cell& to = cells[size_t(sr) * size_t(columns) + size_t(scol)];
        // Where the view has no cell beneath it a blank is painted, so the window still hides
        // those under it.
        to = cell ? *cell : blank(w);
        // A double-width character whose halves the window's edge split.
        if (to.ch == DSRV_WIDE_TAIL && c == 0) to.ch = ' ';
        if (c == w.columns - 1 && dsrv_wc_width(to.ch) == 2) to.ch = ' ';
      }
  }
  return cells;
}

std::string dsrv_screen_dump(const dsrv_screen& sc, int32_t pid, int32_t mwindow, int32_t window, int32_t* rows,
                             int32_t* columns) {
  dsrv_screen& msc = const_cast<dsrv_screen&>(sc);
  std::vector<dsrv_cell> cells;
  int32_t nr = 0, nc = 0;
  // A window number that is 0 or not found falls back to the main window; if that is missing too,
  // the size is 0 by 0 and the text empty.
  if (dsrv_cwindow* w = window ? dsrv_find_cwindow(msc, window) : nullptr) {
    cells = dsrv_cw_cells(sc, *w);
    nr = w->rows;
    nc = w->columns;
  } else if (dsrv_mwindow* m = dsrv_find_mwindow(msc, pid, mwindow)) {
    cells = dsrv_mw_compose(sc, *m);
    nr = std::max(1, m->rows);
    nc = std::max(1, m->columns);
  }
  *rows = nr;
  *columns = nc;
  std::string out;
  // A set byte is written only where the set changes, and the last one carries over line ends.
  // Cells of sets 0, 0, 1, 1, 0 get one before the third and one before the fifth.
  uint8_t set = 0;
  for (int32_t r = 0; r < nr; r++) {
    if (r) out += '\n';
    for (int32_t c = 0; c < nc; c++) {
      const dsrv_cell& cell = cells[size_t(r) * size_t(nc) + size_t(c)];
      if (cell.ch == DSRV_WIDE_TAIL) continue;
      if (cell.set != set) {
        set = cell.set;
        out += char(DSRV_SET_0 + set);
      }
      char buf[8];
      int32_t n = TSSwc2mbs(buf, cell.ch);
      out.append(buf, size_t(n > 0 ? n : 0));
    }
  }
  return out;
}

std::string dsrv_wc_utf8(uint32_t ch) {
  // Indexed by ch - 128, so the order must follow the codes 128 to 138.
  static const char* const lines[] = {"┌", "┐", "└", "┘", "┬", "┴", "├", "┤", "─", "│", "┼"};
  if (ch >= 128 && ch <= 138) return lines[ch - 128];
  if (ch == DSRV_WIDE_TAIL) return "";
  if (ch < 128) return std::string(1, char(ch));
  char mb[8];
  int32_t n = TSSwc2mbs(mb, ch);
  char out[16];
  int32_t len = n > 0 ? TSStssmbs_n2utf8_n(out, mb, int32_t(sizeof out), n, 0) : 0;
  if (len <= 0 || len >= int32_t(sizeof out)) return "?";
  return std::string(out, size_t(len));
}

int dsrv_wc_width(uint32_t ch) {
  if (ch == DSRV_WIDE_TAIL) return 0;
  if (ch >= 128 && ch <= 138) return 1;
  // 0x9B counts as nothing because alone it is only a lead byte. put drops whatever has width 0.
  if (ch < 32 || ch == 127 || (ch > 138 && ch <= 0x9B)) return 0;
  if (ch < 256) return 1;
  int32_t w = TSSwc_width(ch);
  return w >= 2 ? 2 : 1;
}

std::vector<std::string> dsrv_cells_text(const std::vector<dsrv_cell>& cells, int32_t columns) {
  std::vector<std::string> rows;
  // Without this a width of 0 would keep the loop condition true for a non-empty grid. The cells
  // must make up whole rows, as each row is read to its full width.
  if (columns <= 0) return rows;
  for (size_t r = 0; r * size_t(columns) < cells.size(); r++) {
    std::string line;
    for (int32_t c = 0; c < columns; c++) line += dsrv_wc_utf8(cells[r * size_t(columns) + size_t(c)].ch);
    rows.push_back(line);
  }
  return rows;
}
