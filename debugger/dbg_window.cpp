// The source window: the rows of a source (line numbers, the stop marker,
// breakpoints and the highlighted cursor line), drawing a page or a line,
// positioning and single-line scrolling, the identifier under a click and
// the text search. The window shows the record's shown source.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_case.h"
#include "charsets/tss_width.h"
#include "debugger/dbg_screen.h"
#include "general/lib/al_1/al_esc.h"

namespace {

// Lines count from 1, so line n sits at lines[n - 1]; callers test here before indexing. A null
// source has no lines.
bool has_line(const dbg_source* s, int32_t line) { return s && line >= 1 && line <= s->line_count(); }

// Display columns of one byte of the internal form that is not a lead byte:
// controls, reserved and feature codes take none.
int32_t byte_width(unsigned char b) { return b < 32 || (b >= 0x80 && b <= 0x9A) ? 0 : 1; }

// Writes from column 0 and asks for the rest of the row to be cleared, so a shorter line leaves
// nothing of the longer one it replaces.
void put_row(dbg_record* d, int32_t row, const std::string& text) {
  const dbg_screen_ops* o = dbg_ops();
  if (o && o->put && d->source_text) o->put(d, d->source_text, row, 0, text.data(), text.size(), 0, true);
}

void update_text(dbg_record* d) {
  const dbg_screen_ops* o = dbg_ops();
  if (o && o->update && d->source_text) o->update(d, d->source_text);
}

bool is_current(const dbg_record* d, int32_t line) { return d->shown == d->stop_source && line == d->current_line; }

// The marker cell of a visible line: "%c%c%c", format on or off, '>' or a
// blank, format off.
void put_marker(dbg_record* d, int32_t line) {
  // This test also covers a missing window and a page not yet drawn, so the row computed below is
  // never negative.
  if (!d->shown || !dbg_line_visible(d, line)) return;
  const dbg_screen_ops* o = dbg_ops();
  if (!o || !o->put) return;
  bool lit = (d->flags & DBGF_HIGHLIGHT) && line == d->cursor_line;
  // The format is switched off again in the last byte, so only the marker cell is lit. The rest of
  // the row is not cleared, which keeps the number and text in place.
  char cell[3] = {lit ? DBG_FMT_ON : DBG_FMT_OFF, is_current(d, line) ? '>' : ' ', DBG_FMT_OFF};
  o->put(d, d->source_text, line - d->top_line, 0, cell, 3, 0, false);
}

bool ident_char(tss_wc c) {
  // Dots and '$' count as part of a name. Above ASCII, codes 192 to 255 count except 215 and 247.
  if (c < 128) return std::isalnum(int(c)) || c == '_' || c == '.' || c == '$';
  if (c < 256) return c >= 192 && c != 215 && c != 247;
  return true;  // a four-byte character
}

}  // namespace

// Turns source text into what the screen shows, tracking the display column separately from the
// byte count. Null text gives an empty string.
std::string dbg_expand_line(const char* text, size_t room) {
  std::string out;
  int32_t col = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p;) {
    // The longest piece added per turn is a tab of 8 blanks, so 9 keeps one byte spare. With room
    // 20 the loop stops once 12 bytes are out; with room below 9 the result is empty.
    if (room < out.size() + 9) break;
    unsigned char b = *p;
    if (b == '\t') {
      // Fills up to the next multiple of 8: column 3 gets 5 blanks, column 8 gets 8.
      int32_t n = 8 - col % 8;
      out.append(size_t(n), ' ');
      col += n;
      p++;
    } else if (b < 32) {
      // Byte 1 becomes "^A" and takes two columns.
      out += '^';
      out += char(b + 64);
      col += 2;
      p++;
    } else if (b == TSS_LEAD && p[1] && p[2] && p[3]) {
      // The three following bytes were tested for zero first, so a character cut off by the end of
      // the text is never read past it.
      out.append(reinterpret_cast<const char*>(p), 4);
      // The column moves by display width, not by four bytes, or later tabs would stop in the
      // wrong place.
      col += TSSwc_width(TSSmbs2wc(reinterpret_cast<const char*>(p)));
      p += 4;
    } else {
      out += char(b);
      col += byte_width(b);
      p++;
    }
  }
  return out;
}

std::string dbg_row_text(const dbg_record* d, const dbg_source* s, int32_t line) {
  std::string row;
  char marker = s == d->stop_source && line == d->current_line ? '>' : ' ';
  if ((d->flags & DBGF_HIGHLIGHT) && line == d->cursor_line) {
    row += DBG_FMT_ON;
    row += marker;
    row += DBG_FMT_OFF;
  } else {
    row += marker;
  }
  bool brk = has_line(s, line) && s->lines[size_t(line - 1)].brk;
  if (brk) row += DBG_FMT_ON;
  char number[16];
  row.append(number, size_t(std::snprintf(number, sizeof number, "%04d", int(line))));
  if (brk) row += DBG_FMT_OFF;
  row += ": ";
  if (has_line(s, line)) row += dbg_expand_line(s->lines[size_t(line - 1)].text);
  // The same width is passed to mark_row in dbg_highlight, so the highlight covers the row as it
  // is cut here.
  int32_t width = d->text_width + 1;
  std::vector<char> cut(row.size() + 1);
  char* end = nullptr;
  TSSmbs_fit_width(cut.data(), row.c_str(), int32_t(row.size()), int32_t(cut.size()), width > 0 ? width : 1, &end, 0,
                   0);
  return std::string(cut.data(), size_t(end - cut.data()));
}

bool dbg_line_visible(const dbg_record* d, int32_t line) {
  return d->source_text && d->top_line > 0 && line >= d->top_line && line < d->top_line + d->source_rows;
}

// Leaves the window update to the caller, so several changes can go out together.
void dbg_draw_line(dbg_record* d, int32_t line) {
  if (!d->shown || !dbg_line_visible(d, line) || !has_line(d->shown, line)) return;
  put_row(d, line - d->top_line, dbg_row_text(d, d->shown, line));
}

void dbg_redraw_line(dbg_record* d, const dbg_source* s, int32_t line) {
  if (s != d->shown) return;
  dbg_draw_line(d, line);
  update_text(d);
}

// The row text reads the highlight flag and cursor_line. Callers therefore switch the highlight
// off, set the new cursor line, draw, and switch it on again.
void dbg_draw_page(dbg_record* d, int32_t top) {
  d->redraw = 0;
  d->top_line = top < 1 ? 1 : top;
  if (!d->source_text || !d->shown) return;
  int32_t row = 0;
  for (; row < d->source_rows && has_line(d->shown, d->top_line + row); row++)
    put_row(d, row, dbg_row_text(d, d->shown, d->top_line + row));
  const dbg_screen_ops* o = dbg_ops();
  // Here row is the first row without a line: 3 lines in a 10-row window clear from row 3.
  if (row < d->source_rows && o && o->clear) o->clear(d, d->source_text, row);
}

// The highlight belongs to cursor_line, so that field may change only while the highlight is off;
// otherwise the old row would stay marked. The flag changes even if the line is out of view, and
// before put_marker, which reads it.
void dbg_highlight(dbg_record* d, bool on) {
  bool lit = d->flags & DBGF_HIGHLIGHT;
  if (lit == on) return;
  const dbg_screen_ops* o = dbg_ops();
  if (on)
    d->flags |= DBGF_HIGHLIGHT;
  else
    d->flags &= ~uint32_t(DBGF_HIGHLIGHT);
  if (!d->shown || !dbg_line_visible(d, d->cursor_line)) return;
  if (o && o->mark_row) o->mark_row(d, d->source_text, d->cursor_line - d->top_line, d->text_width + 1, on);
  put_marker(d, d->cursor_line);
}

void dbg_show_line(dbg_record* d, dbg_source* s, int32_t line) {
  // Without a window or lines, the position is only remembered.
  if (!d->source_text || !s || s->line_count() == 0) {
    d->cursor_line = line;
    return;
  }
  if (line > s->line_count()) {
    debug_message(d, s->name.c_str(), line, DBGM_NO_LINE);
    return;
  }
  if (line < 1) line = 1;
  if (s != d->shown) {
    d->shown = s;
    d->redraw = 1;
  }
  if (!d->redraw && line != d->cursor_line) {
    int32_t rel = line - d->top_line;
    if (d->top_line > 0 && rel >= d->scroll_margin && rel <= d->scroll_bottom && rel < d->source_rows) {
      dbg_slow_wait(d);
      bool lit = d->flags & DBGF_HIGHLIGHT;
      dbg_highlight(d, false);
      d->cursor_line = line;
      dbg_highlight(d, lit);
    } else {
      d->redraw = 1;
    }
  }
  if (d->redraw) {
    dbg_slow_wait(d);
    bool lit = d->flags & DBGF_HIGHLIGHT;
    dbg_highlight(d, false);
    d->cursor_line = line;
    int32_t m = d->scroll_margin, b = d->scroll_bottom;
    int32_t top = d->top_line;
    if (line <= m)
      top = 1;
    else if (!(top != 0 && line >= top + m && line <= top + b && line < top + d->source_rows))
      top = std::max<int32_t>(1, line - (b - m) / 2 - m);
    dbg_draw_page(d, top);
    dbg_highlight(d, lit);
  }
  update_text(d);
}

void dbg_goto_line(dbg_record* d, int32_t line) {
  dbg_source* s = d->shown;
  if (!s) return;
  int32_t m = d->scroll_margin, b = d->scroll_bottom;
  // A line above the margin becomes the margin line, then is limited to the source's length; an
  // empty source ends at the next test.
  int32_t target = std::max(line, m);
  if (target > s->line_count()) target = s->line_count();
  if (target < 1) return;
  if (!d->source_text || d->top_line < 1 || d->redraw) {
    dbg_show_line(d, s, target);
    return;
  }
  bool lit = d->flags & DBGF_HIGHLIGHT;
  dbg_highlight(d, false);
  int32_t top = d->top_line;
  if (target < top + m - 1)
    top = std::max<int32_t>(1, target - m + 1);
  else if (target > top + b - 1)
    top = target == d->cursor_line + 1 ? target - b + 1 : std::max<int32_t>(1, target - (b - m) / 2 - m);
  d->cursor_line = target;
  const dbg_screen_ops* o = dbg_ops();
  if (top != d->top_line) {
    // A shift by one line moves the rows on the screen and draws just the row that came in.
    // top_line must change before dbg_draw_line, which computes the row from it.
    if (top == d->top_line - 1 && o && o->insert_line) {
      o->insert_line(d, d->source_text);
      d->top_line = top;
      dbg_draw_line(d, top);
    } else if (top == d->top_line + 1 && o && o->delete_line) {
      o->delete_line(d, d->source_text);
      d->top_line = top;
      dbg_draw_line(d, top + d->source_rows - 1);
    } else {
      dbg_draw_page(d, top);
    }
  }
  dbg_highlight(d, lit);
  update_text(d);
}

// The new stop is stored first because put_marker chooses '>' or a blank from these fields; the
// same call thus erases the old marker and draws the new one.
void dbg_mark_stop(dbg_record* d, dbg_source* s, int32_t line) {
  int32_t old_line = d->current_line;
  dbg_source* old = d->stop_source;
  d->current_line = line;
  d->stop_source = s;
  if (old == d->shown && old_line != line) put_marker(d, old_line);
  if (s == d->shown) put_marker(d, line);
  update_text(d);
}

void dbg_unmark_stop(dbg_record* d) {
  dbg_source* old = d->stop_source;
  int32_t line = d->current_line;
  // Cleared only while the marker is redrawn, so that put_marker writes a blank; the stop source
  // is put back below.
  d->stop_source = nullptr;
  if (old == d->shown) {
    put_marker(d, line);
    update_text(d);
  }
  d->stop_source = old;
}

std::string dbg_identifier_at(const char* text, int32_t column) {
  // Marker, four digits and ": " take seven cells, so column 8 is the first column of text.
  int32_t col = column - 8;
  if (!text || col < 0) return {};
  // Expanded as on the screen, so that the clicked column also fits lines with tabs.
  std::string line = dbg_expand_line(text);
  TSSmbs_tolower_n(line.data(), int32_t(line.size()));
  std::vector<tss_wc> w(line.size() + 1);
  TSSmbs2wcs_n(w.data(), line.c_str(), int32_t(line.size()), int32_t(w.size()));
  int32_t at = TSSwcs_width_pos(w.data(), col);
  if (at < 0 || !ident_char(w[size_t(at)])) return {};
  // Walks back to the start of the name, then collects forward. A '$' ends the name, so a click on
  // any part of "a.b$c" gives "a.b$".
  int32_t start = at;
  while (start > 0 && ident_char(w[size_t(start - 1)])) start--;
  tss_wc first = w[size_t(start)];
  if ((first < 128 && std::isdigit(int(first))) || first == '.' || first == '$') return {};
  std::string name;
  for (int32_t k = start; w[size_t(k)] && ident_char(w[size_t(k)]); k++) {
    char mb[8];
    int32_t n = TSSwc2mbs(mb, w[size_t(k)]);
    if (n <= 0 || name.size() + size_t(n) > 256) break;
    name.append(mb, size_t(n));
    if (w[size_t(k)] == '$') break;
  }
  return name;
}

// Looks after from, then wraps to the lines before it; from itself is not searched. With 8 lines
// and from 5 the order is 6, 7, 8, 1 to 4. from must not be negative, and 0 searches the whole
// source. Returns 0 without a match.
int32_t dbg_search(const dbg_source* s, int32_t from, const char* text) {
  if (!s || !text) return 0;
  int32_t n = s->line_count();
  for (int32_t l = from + 1; l <= n; l++)
    if (al_strpos(s->lines[size_t(l - 1)].text, text) > 0) return l;
  for (int32_t l = 1; l < from && l <= n; l++)
    if (al_strpos(s->lines[size_t(l - 1)].text, text) > 0) return l;
  return 0;
}

int dbg_line_check(const dbg_record* d, int32_t n, bool relative) {
  // Added in 64 bits, so a large relative number cannot overflow.
  int64_t line = relative ? int64_t(d->cursor_line) + n : n;
  return d->shown && line >= 1 && line <= d->shown->line_count() ? 0 : -1;
}

void dbg_ui_show_line(dbg_record* d, dbg_source* s, int32_t line) {
  // Animation: each line is shown and marked as it runs.
  dbg_show_line(d, s, line);
  // Marking comes after showing because put_marker draws only on a visible line of the shown
  // source.
  dbg_mark_stop(d, s, line);
}
