// dsrv's screen model: main and character windows as the requests of both
// forms (type-2 message types with DsNtype sub-commands, or the object
// message types) leave them, and the answers dsrv gives from it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "charsets/tss.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_screen.h"

namespace {

// An attribute that is present wins even when its number is 0. Callers pass a field's present
// value as dflt, so a request that leaves the attribute out leaves the field as it was.
int32_t num(const dsrv_frame& f, int32_t id, int32_t dflt) {
  const dsrv_value* v = f.find(id);
  return v ? v->number : dflt;
}
bool has(const dsrv_frame& f, int32_t id) { return f.find(id) != nullptr; }
std::string bytes(const dsrv_frame& f, int32_t id) {
  const dsrv_value* v = f.find(id);
  return v ? v->bytes : std::string();
}

// The value's type is looked up from the attribute's id, so the id given here must be the one the
// value is then sent under.
dsrv_value number_value(int32_t id, int32_t n) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.number = n;
  return v;
}
dsrv_value bytes_value(int32_t id, std::string b) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.bytes = std::move(b);
  return v;
}
dsrv_value list_value(int32_t id, std::vector<int32_t> l) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.list = std::move(l);
  return v;
}

// The stacks run from bottom to top, the back being the topmost. The id is taken out first so that
// it stands in the stack once; an id that was not there is simply added.
void to_top(std::vector<int32_t>& stack, int32_t id) {
  stack.erase(std::remove(stack.begin(), stack.end(), id), stack.end());
  stack.push_back(id);
}
void to_bottom(std::vector<int32_t>& stack, int32_t id) {
  stack.erase(std::remove(stack.begin(), stack.end(), id), stack.end());
  stack.insert(stack.begin(), id);
}

// An id already in use starts over with a fresh record and an empty stack. The window also becomes
// the process's own, the one its requests mean by object 0. The default record, id 0, is left out
// of sc.own, since dsrv_find_mwindow falls back to it when there is no entry.
dsrv_mwindow& new_mwindow(dsrv_screen& sc, int32_t pid, int32_t id) {
  dsrv_mwindow& m = sc.mwindows[id];
  m = dsrv_mwindow{};
  m.id = id;
  m.owner = pid;
  to_top(sc.stack, id);
  if (id) sc.own[pid] = id;
  return m;
}

// Size attributes of a main window, by the table of mode and flags.
void set_sizes(dsrv_mwindow& m, const dsrv_frame& f) {
  auto take = [&](int32_t id, int32_t* field) {
    if (has(f, id)) *field = num(f, id, *field);
  };
  take(DsNrows, &m.rows);
  take(DsNcolumns, &m.columns);
  take(DsNminRows, &m.min_rows);
  take(DsNminColumns, &m.min_columns);
  take(DsNmaxRows, &m.max_rows);
  take(DsNmaxColumns, &m.max_columns);
  take(DsNwidth, &m.width);
  take(DsNheight, &m.height);
  take(DsNminWidth, &m.min_width);
  take(DsNminHeight, &m.min_height);
  take(DsNmaxWidth, &m.max_width);
  take(DsNmaxHeight, &m.max_height);
  // Held to at least 1 and at most the grid's bounds, whatever the peer sent; the minimum, maximum
  // and pixel sizes are kept as they came.
  m.rows = std::clamp(m.rows, 1, DSRV_MAX_ROWS);
  m.columns = std::clamp(m.columns, 1, DSRV_MAX_COLUMNS);
}

// Common attributes of CreateMainWindow, CreateObject and ChangeObject.
void set_mwindow_attributes(dsrv_mwindow& m, const dsrv_frame& f) {
  m.group = num(f, DsNprocessGroup, m.group);
  // Asked with has() because bytes() gives an empty string for a missing title too: a title sent
  // empty clears the old one, a title not sent keeps it.
  if (has(f, DsNtitle)) m.title = bytes(f, DsNtitle);
  m.mode = num(f, DsNmode, m.mode);
  m.flags = num(f, DsNflags, m.flags);
  m.iconic = num(f, DsNiconic, m.iconic) != 0;
  m.display = num(f, DsNdisplay, m.display);
  m.x = num(f, DsNx, m.x);
  m.y = num(f, DsNy, m.y);
  m.background = num(f, DsNbackground, m.background);
  m.event_mask = num(f, DsNeventMask, m.event_mask);
  set_sizes(m, f);
}

// A type-2 size change: DsNflags say which pair DsNwidth and DsNheight set,
// in characters for mode 1.
void set_size_by_flags(dsrv_mwindow& m, int32_t flags, int32_t width, int32_t height) {
  const bool chars = m.mode == 1;
  // The flags of a pair are tried in turn and the first one set wins: current size, then maximum,
  // then minimum. In mode 1, flags 0x180 with width 80 and height 25 set columns to 80 and rows to
  // 25; flags 40 (32 and 8) set the maximum width and leave the minimum. A pair without a flag
  // stays unchanged.
  if (flags & 128) (chars ? m.columns : m.width) = width;
  else if (flags & 32) (chars ? m.max_columns : m.max_width) = width;
  else if (flags & 8) (chars ? m.min_columns : m.min_width) = width;
  if (flags & 0x100) (chars ? m.rows : m.height) = height;
  else if (flags & 64) (chars ? m.max_rows : m.max_height) = height;
  else if (flags & 16) (chars ? m.min_rows : m.min_height) = height;
  m.rows = std::clamp(m.rows, 1, DSRV_MAX_ROWS);
  m.columns = std::clamp(m.columns, 1, DSRV_MAX_COLUMNS);
}
// The reading side of set_size_by_flags. The current size is what remains when neither the maximum
// nor the minimum flag is set, so flags 0 and flags 0x180 give the same answer.
void size_by_flags(const dsrv_mwindow& m, int32_t flags, int32_t* width, int32_t* height) {
  const bool chars = m.mode == 1;
  *width = flags & 32 ? (chars ? m.max_columns : m.max_width)
           : flags & 8 ? (chars ? m.min_columns : m.min_width)
                       : (chars ? m.columns : m.width);
  *height = flags & 64 ? (chars ? m.max_rows : m.max_height)
            : flags & 16 ? (chars ? m.min_rows : m.min_height)
                         : (chars ? m.rows : m.height);
}

// The order is part of the reply to GetMainWindow 46, and dsrv_screen_answer also picks these
// numbers by position for GetObject (rows at 4, display at 16). Moving or inserting an entry means
// changing those indexes as well.
std::vector<int32_t> mwindow_info(const dsrv_mwindow& m) {
  return {m.mode,     m.flags,       m.background, m.group,     m.rows,      m.columns,
          m.min_rows, m.min_columns, m.max_rows,   m.max_columns, m.width,   m.height,
          m.min_width, m.min_height, m.max_width,  m.max_height, m.display};
}
// Column comes before row and columns before rows, as x, y, width and height do in a graphic
// window's answer; the constant 0 stands in the place of the border width.
std::vector<int32_t> cwindow_info(const dsrv_cwindow& w) {
  return {w.mwindow, w.column, w.row, w.columns, w.rows, 0, w.bg, w.event_mask};
}

// A window's place: far outside any grid is as good as anything beyond,
// and keeps the sums of places and offsets small.
int32_t place(int32_t v) { return std::clamp(v, -4 * DSRV_MAX_COLUMNS, 4 * DSRV_MAX_COLUMNS); }

dsrv_cwindow& new_cwindow(dsrv_screen& sc, const dsrv_frame& f) {
  dsrv_cwindow& w = sc.cwindows[f.object];
  w = dsrv_cwindow{};
  w.id = f.object;
  w.owner = f.pid;
  // A missing parent or parent 0 gives the process's own main window, or the default record, which
  // this lookup creates if need be. An unknown parent gives null: the window is still made, with
  // mwindow 0, but enters no stack.
  dsrv_mwindow* m = dsrv_find_mwindow(sc, f.pid, num(f, DsNparent, 0));
  w.mwindow = m ? m->id : 0;
  w.type = std::clamp(num(f, DsNtype, 1), 1, 3);
  w.context = num(f, DsNcontext, 0);
  w.row = place(num(f, DsNrow, 0));
  w.column = place(num(f, DsNcolumn, 0));
  // These limits come before the cells are allocated, so they bound the allocation. The minimum of
  // 1 also keeps the range 0 to rows - 1 valid when change_cwindow clamps the cursor.
  w.rows = std::clamp(num(f, DsNrows, 1), 1, DSRV_MAX_ROWS);
  w.columns = std::clamp(num(f, DsNcolumns, 1), 1, DSRV_MAX_COLUMNS);
  w.origin_row = place(num(f, DsNy, 0));
  w.origin_column = place(num(f, DsNx, 0));
  w.fg = uint8_t(num(f, DsNforeground, 7) & 15);
  w.bg = uint8_t(num(f, DsNbackground, 0) & 15);
  if (w.type != 1) {
    // A view takes its context's colours.
    if (dsrv_cwindow* ctx = dsrv_find_cwindow(sc, w.context)) {
      w.fg = ctx->fg;
      w.bg = ctx->bg;
    }
  } else {
    // Type 1 windows alone get cells here, rows times columns blanks in the window's colours. The
    // other types refer to their context by id, and keep the colours asked for when that context
    // is not found.
    dsrv_cell b;
    b.fg = w.fg;
    b.bg = w.bg;
    w.cells.assign(size_t(w.rows) * size_t(w.columns), b);
  }
  if (m) to_top(m->stack, w.id);
  return w;
}

// The id is tried as a main window and then as a character window; an unknown id does nothing.
// Erasing a main window does not erase the records of the character windows in it.
void destroy(dsrv_screen& sc, int32_t id) {
  if (sc.mwindows.erase(id)) {
    sc.stack.erase(std::remove(sc.stack.begin(), sc.stack.end(), id), sc.stack.end());
    // LinkObject can make one window the own window of several processes, so the whole map is
    // searched. An entry left behind would make object 0 lead to a window that is gone.
    for (auto it = sc.own.begin(); it != sc.own.end();)
      it = it->second == id ? sc.own.erase(it) : std::next(it);
  }
  auto it = sc.cwindows.find(id);
  if (it == sc.cwindows.end()) return;
  // The stack is cleared before the record is erased, because the record's owner and main window
  // are needed to find that stack.
  if (dsrv_mwindow* m = dsrv_find_mwindow(sc, it->second.owner, it->second.mwindow))
    m->stack.erase(std::remove(m->stack.begin(), m->stack.end(), id), m->stack.end());
  sc.cwindows.erase(it);
}

// Map, unmap, raise and lower of either kind of window.
void window_state(dsrv_screen& sc, int32_t pid, int32_t id, int action) {
  // Character windows are looked up first, so an id known as both means the character window.
  // Mapping and stacking are independent: an unmapped window keeps its place in the stack, and the
  // topmost searches pass over it.
  if (dsrv_cwindow* w = dsrv_find_cwindow(sc, id)) {
    dsrv_mwindow* m = dsrv_find_mwindow(sc, w->owner, w->mwindow);
    if (action == 1) w->mapped = true;
    if (action == 2) w->mapped = false;
    if (m && action == 4) to_top(m->stack, id);
    if (m && action == 5) to_bottom(m->stack, id);
    return;
  }
  // Object 0 is ignored here; without this test dsrv_find_mwindow would turn it into the process's
  // own window or create the default record.
  if (dsrv_mwindow* m = id ? dsrv_find_mwindow(sc, pid, id) : nullptr) {
    if (action == 1) m->mapped = true;
    if (action == 2) m->mapped = false;
    if (action == 4) to_top(sc.stack, m->id);
    if (action == 5) to_bottom(sc.stack, m->id);
  }
}

void change_cwindow(dsrv_screen& sc, dsrv_cwindow& w, const dsrv_frame& f) {
  // A missing attribute counts as 0, so sub-command 17 without one clears w.attr, while 14 and 15
  // then change nothing.
  auto attr = [&] { return uint16_t(num(f, DsNattribute, 0)); };
  switch (num(f, DsNtype, 0)) {
    case 2: dsrv_cw_clear(sc, w, num(f, DsNrow, 0), num(f, DsNcolumn, 0), num(f, DsNrows, 0), num(f, DsNcolumns, 0)); break;
    case 5: w.fg = uint8_t(num(f, DsNforeground, w.fg) & 15); break;
    case 6: w.bg = uint8_t(num(f, DsNbackground, w.bg) & 15); break;
    case 7: w.cursor_on = false; break;
    case 8: w.cursor_on = true; break;
    case 9:
      // A position outside the window is held at its edge: row 30 in a window of 25 rows becomes
      // 24.
      w.cursor_row = std::clamp(num(f, DsNrow, 0), 0, w.rows - 1);
      w.cursor_column = std::clamp(num(f, DsNcolumn, 0), 0, w.columns - 1);
      w.pending_wrap = false;
      break;
    case 10: w.bells++; break;
    case 13: dsrv_cw_clear(sc, w, w.cursor_row, w.cursor_column, 1, w.columns - w.cursor_column); break;
    case 14: w.attr = uint16_t(w.attr | attr()); break;
    case 15: w.attr = uint16_t(w.attr & ~attr()); break;
    case 17: w.attr = attr(); break;
    // Clears from the cursor to the end of the window in two steps, the rest of the cursor's line
    // and then the full lines below. With the cursor on row 5 of 25, the second step starts at row
    // 6 and takes 19 rows.
    case 19:
      dsrv_cw_clear(sc, w, w.cursor_row, w.cursor_column, 1, w.columns - w.cursor_column);
      dsrv_cw_clear(sc, w, w.cursor_row + 1, 0, w.rows - w.cursor_row - 1, w.columns);
      break;
    case 20: {
      const int32_t row = num(f, DsNrow, 0), column = num(f, DsNcolumn, 0), n = num(f, DsNcolumns, 0);
      const bool set = num(f, DsNmode, 1) == 1;
      // Added in 64 bits so that a large column and count from the peer cannot overflow. The range
      // is cut to the window at both ends: column -3 with a count of 10 touches columns 0 to 6.
      const int64_t end = std::min<int64_t>(int64_t(column) + n, w.columns);
      for (int32_t c = std::max(0, column); c < end; c++)
        if (const dsrv_cell* cell = dsrv_cw_cell(sc, w, row, c)) {
          // The cell's attribute bits change in place; its character and the window's own w.attr
          // stay as they are. A position for which dsrv_cw_cell gives null is skipped.
          auto* mc = const_cast<dsrv_cell*>(cell);
          mc->attr = set ? uint16_t(mc->attr | attr()) : uint16_t(mc->attr & ~attr());
        }
      break;
    }
    case 24:
      w.row = place(num(f, DsNrow, w.row));
      w.column = place(num(f, DsNcolumn, w.column));
      break;
    case 25: dsrv_cw_resize(sc, w, num(f, DsNrows, w.rows), num(f, DsNcolumns, w.columns)); break;
    case 26: w.scroll = true; break;
    case 27: w.scroll = false; break;
    case 47: w.cursor_form = num(f, DsNmode, 0); break;
    default: break;
  }
}

// Set-state codes of ChangeObject and sub-commands of ChangeWindow, as the
// actions of window_state (1 map, 2 unmap, 4 raise, 5 lower).
int set_state_action(int32_t code) { return code == 1 || code == 2 || code == 4 || code == 5 ? code : 0; }
// The codes cross over here: 35 is lower (action 5) and 36 is raise (action 4). Any other
// sub-command gives 0, which the caller takes as nothing to do.
int window_type_action(int32_t sub) { return sub == 33 ? 1 : sub == 34 ? 2 : sub == 36 ? 4 : sub == 35 ? 5 : 0; }

void change_mwindow_type2(dsrv_screen& sc, const dsrv_frame& f) {
  dsrv_mwindow* m = dsrv_find_mwindow(sc, f.pid, f.object);
  if (!m) return;
  switch (num(f, DsNtype, 0)) {
    case 1: m->rebuild = num(f, DsNattribute, 1) != 0; break;
    // Whether this sets characters or the other sizes depends on the mode stored at this moment,
    // so a mode change by sub-command 38 must have been applied before it.
    case 25: set_size_by_flags(*m, num(f, DsNflags, 0), num(f, DsNwidth, 0), num(f, DsNheight, 0)); break;
    case 38:
      m->mode = num(f, DsNmode, m->mode);
      m->flags = num(f, DsNflags, m->flags);
      break;
    case 42: m->title = bytes(f, DsNtitle); break;
    case 43: m->group = num(f, DsNprocessGroup, m->group); break;
    case 44: m->status_bar = true; break;
    case 45: m->status_bar = false; break;
    default: break;
  }
}

void field_input(dsrv_screen& sc, const dsrv_frame& f) {
  // A reference to the screen's one input field: the assignments to it below replace sc.field
  // itself.
  dsrv_field& in = sc.field;
  // Row and column both 255 mark a cancel rather than a place, so no field can be opened at that
  // position.
  if (num(f, DsNrow, 0) == 255 && num(f, DsNcolumn, 0) == 255) {
    // A cancel: a pending input the session answers; with none, the
    // window's last field opens again with the text it was answered with.
    sc.reopened = false;
    // Reopening needs the same window and the same process as the last field; otherwise the cancel
    // changes nothing but sc.reopened.
    if (!in.pending && sc.has_last_field && sc.last_field.window == f.object && sc.last_field.pid == f.pid) {
      in = sc.last_field;
      // Marked pending but not open, so the field can go through dsrv_field_open again. Its
      // typeahead is dropped, or old keys would be replayed into the restored text.
      in.pending = true;
      in.open = false;
      in.typeahead.clear();
      sc.reopened = true;
    }
    return;
  }
  in = dsrv_field{};
  in.pending = true;
  in.pid = f.pid;
  in.window = f.object;
  in.row = num(f, DsNrow, 0);
  in.column = num(f, DsNcolumn, 0);
  in.minl = num(f, DsNminl, 0);
  in.maxl = num(f, DsNmaxl, 0);
  in.maxbytes = num(f, DsNmaxbytes, 0);
  in.text = bytes(f, DsNoinp);
  in.options = bytes(f, DsNoptions);
  const std::string ta = bytes(f, DsNdata);
  // Each key code is four bytes, high byte first: 00 00 02 02 is 514, which dsrv_field_key takes
  // as cursor left. One to three bytes left over at the end are ignored.
  for (size_t i = 0; i + 4 <= ta.size(); i += 4)
    in.typeahead.push_back(int32_t(uint32_t(uint8_t(ta[i])) << 24 | uint32_t(uint8_t(ta[i + 1])) << 16 |
                                   uint32_t(uint8_t(ta[i + 2])) << 8 | uint8_t(ta[i + 3])));
}

void print_aux(dsrv_screen& sc, const dsrv_frame& f) {
  switch (num(f, DsNtype, 0)) {
    case 1:
      // Opening again while the file is open keeps it. Without a path, or when opening fails,
      // sc.aux stays null, and dsrv_screen_answer turns that into an error; the request must
      // therefore be applied before it is answered.
      if (!sc.aux && !sc.aux_path.empty()) {
        // A private file, as the printer's output may be.
        int fd = ::open(sc.aux_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0 && !(sc.aux = ::fdopen(fd, "a"))) ::close(fd);
      }
      break;
    case 2: {
      std::string text = bytes(f, DsNstring);
      // DsNsize can shorten the text but not lengthen it: size 3 of a 5-byte text keeps 3 bytes,
      // size 99 keeps 5, and a negative size keeps none.
      if (has(f, DsNsize)) text.resize(std::min(text.size(), size_t(std::max(0, num(f, DsNsize, 0)))));
      // The text is collected in memory whether or not a file is open.
      sc.aux_text += text;
      if (sc.aux) {
        std::fwrite(text.data(), 1, text.size(), sc.aux);
        std::fflush(sc.aux);
      }
      break;
    }
    case 3: dsrv_screen_close(sc); break;
    default: break;
  }
}

}  // namespace

// Object 0 stands for the process's own main window. Without one it gives the record with id 0,
// created on first use and shared by all such processes, so a lookup with 0 can change the screen.
// Null comes back only for an id other than 0 that has no record.
dsrv_mwindow* dsrv_find_mwindow(dsrv_screen& sc, int32_t pid, int32_t id) {
  if (id == 0) {
    auto own = sc.own.find(pid);
    if (own != sc.own.end()) id = own->second;
  }
  auto it = sc.mwindows.find(id);
  if (it != sc.mwindows.end()) return &it->second;
  if (id != 0) return nullptr;
  return &new_mwindow(sc, pid, 0);  // the default record of a process without one
}

dsrv_cwindow* dsrv_find_cwindow(dsrv_screen& sc, int32_t id) {
  auto it = sc.cwindows.find(id);
  return it == sc.cwindows.end() ? nullptr : &it->second;
}

// Walks the stack from its back, the top, to the first mapped window; 0 means that the main window
// is unknown or has none mapped.
int32_t dsrv_topmost_cwindow(const dsrv_screen& sc, int32_t mwindow) {
  auto m = sc.mwindows.find(mwindow);
  if (m == sc.mwindows.end()) return 0;
  for (auto it = m->second.stack.rbegin(); it != m->second.stack.rend(); ++it) {
    auto w = sc.cwindows.find(*it);
    if (w != sc.cwindows.end() && w->second.mapped) return *it;
  }
  return 0;
}

int32_t dsrv_topmost_mwindow(const dsrv_screen& sc) {
  for (auto it = sc.stack.rbegin(); it != sc.stack.rend(); ++it) {
    auto m = sc.mwindows.find(*it);
    if (m != sc.mwindows.end() && m->second.mapped) return *it;
  }
  return 0;
}

// Resetting the pointer makes a second call harmless and lets a later PrintAux open the file
// again, which then appends to what is there.
void dsrv_screen_close(dsrv_screen& sc) {
  if (sc.aux) std::fclose(sc.aux);
  sc.aux = nullptr;
}

void dsrv_screen_apply(dsrv_screen& sc, const dsrv_frame& f) {
  if (f.way != '>' || f.cls != DS_CLASS_REQUEST) return;
  switch (f.type) {
    case DS_CreateMainWindow: set_mwindow_attributes(new_mwindow(sc, f.pid, f.object), f); break;
    case DS_CreateObject:
      // A missing object type reads as -1 and matches nothing. Objects of other types are left
      // alone here.
      if (num(f, DsNobjectType, -1) == DsCmwindow) set_mwindow_attributes(new_mwindow(sc, f.pid, f.object), f);
      break;
    case DS_ChangeMainWindow: change_mwindow_type2(sc, f); break;
    case DS_ChangeObject: {
      const int32_t state = num(f, DsNsetState, 0);
      if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object)) {
        w->event_mask = num(f, DsNeventMask, w->event_mask);
      } else if (dsrv_mwindow* m = f.object ? dsrv_find_mwindow(sc, f.pid, f.object) : nullptr) {
        set_mwindow_attributes(*m, f);
        // State 13 turns rebuild on and 12 turns it off; any other state leaves it alone.
        if (state == 12 || state == 13) m->rebuild = state == 13;
      }
      // Runs after the attributes are stored, so one request can both change a window and map or
      // raise it.
      if (int a = set_state_action(state)) window_state(sc, f.pid, f.object, a);
      break;
    }
    case DS_ChangeWindow: {
      const int32_t sub = num(f, DsNtype, 0);
      if (sub == 32) {
        if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object)) w->event_mask = num(f, DsNinputMask, 0);
        else if (dsrv_mwindow* m = f.object ? dsrv_find_mwindow(sc, f.pid, f.object) : nullptr)
          m->event_mask = num(f, DsNinputMask, 0);
      }
      if (int a = window_type_action(sub)) window_state(sc, f.pid, f.object, a);
      break;
    }
    case DS_DestroyWindow:
    case DS_DestroyObject: destroy(sc, f.object); break;
    case DS_DestroyProcess:
      for (auto it = sc.cwindows.begin(); it != sc.cwindows.end();) {
        if (it->second.owner == f.pid) {
          // The iterator moves on before destroy erases the entry it stood on; advancing it
          // afterwards would use an invalid iterator.
          int32_t id = (it++)->first;
          destroy(sc, id);
        } else {
          ++it;
        }
      }
      // Comes after the loop, because destroying a character window with main window 0 can create
      // the default record anew. The count is asked first since indexing would create it too. Main
      // windows with other ids stay, and only the process's link to its own one is removed.
      if (sc.mwindows.count(0) && sc.mwindows[0].owner == f.pid) destroy(sc, 0);
      sc.own.erase(f.pid);
      break;
    case DS_LinkObject:
      // Only an existing window can be linked, so sc.own does not come to name a missing one. A
      // process has one own window: a new link replaces the old. Without DsNprocess the sender
      // itself is linked.
      if (sc.mwindows.count(f.object)) sc.own[num(f, DsNprocess, f.pid)] = f.object;
      break;
    case DS_SetStatusField: {
      const int32_t n = num(f, DsNfieldNumber, -1);
      if (dsrv_mwindow* m = dsrv_find_mwindow(sc, f.pid, f.object))
        if (n >= 0 && n < 5) m->status[n] = bytes(f, DsNstring);
      break;
    }
    case DS_CreateCWindow: new_cwindow(sc, f); break;
    case DS_ChangeCWindow:
      if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object)) change_cwindow(sc, *w, f);
      break;
    case DS_PrintPrimitive:
      if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object))
        dsrv_cw_write(sc, *w, sc.unicode ? dsrv_unmap_codes(bytes(f, DsNdata)) : bytes(f, DsNdata));
      break;
    case DS_PrintString:
      if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object))
        dsrv_cw_print_at(sc, *w, num(f, DsNy, 0), num(f, DsNx, 0), bytes(f, DsNstring), uint16_t(num(f, DsNattribute, 0)));
      break;
    case DS_DrawCPrim:
      if (dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object)) {
        const uint16_t attr = uint16_t(num(f, DsNattribute, 0));
        if (num(f, DsNtype, 0) == 5)
          dsrv_cw_box(sc, *w, num(f, DsNy, 0), num(f, DsNx, 0), num(f, DsNheight, 0), num(f, DsNwidth, 0), attr);
        if (num(f, DsNtype, 0) == 20) dsrv_cw_draw_code(sc, *w, num(f, DsNcodeFeature, 0), attr);
      }
      break;
    case DS_SendMessage: sc.messages.push_back({f.pid, num(f, DsNtype, 0), bytes(f, DsNstring)}); break;
    case DS_XmaReply: sc.xma_replies.push_back({f.pid, f.object, f.attributes}); break;
    case DS_PrintAux: print_aux(sc, f); break;
    case DS_FieldInput: field_input(sc, f); break;
    default: break;
  }
}

// Decodes the preset text, puts the cursor behind it and plays the typeahead. Returns -1 while the
// field stays open, else the code of the key that ended it. With typeahead 65, 13, 66 an A is
// inserted, 13 ends the field with 0, and 66 is dropped.
int32_t dsrv_field_open(dsrv_field& in) {
  std::vector<tss_wc> wcs(in.text.size() + 1);
  const int32_t n = TSSmbs2wcs_n(wcs.data(), in.text.c_str(), int32_t(in.text.size()), int32_t(wcs.size()));
  // A negative count from the conversion is taken as no characters, so the field opens empty.
  in.chars.assign(wcs.begin(), wcs.begin() + std::max(0, n));
  in.cursor = in.chars.size();
  in.open = true;
  std::vector<int32_t> ahead;
  // Moved out of the field before playing, so opening it a second time does not repeat the keys.
  ahead.swap(in.typeahead);
  for (int32_t code : ahead)
    if (int32_t end = dsrv_field_key(in, code); end >= 0) return end;
  return -1;
}

// Returns -1 while editing goes on, 0 for Enter (13 or 10), and the code itself for any other key
// that is neither an editing key nor a character.
int32_t dsrv_field_key(dsrv_field& in, int32_t code) {
  switch (code) {
    case 514: if (in.cursor) in.cursor--; return -1;
    case 515: if (in.cursor < in.chars.size()) in.cursor++; return -1;
    case 516: in.cursor = 0; return -1;
    case 517: in.cursor = in.chars.size(); return -1;
    case 8:
      // The cursor steps back first and the character it then stands on goes: with the cursor at 3
      // in abc, index 2 is erased and the cursor is left at 2.
      if (in.cursor) in.chars.erase(in.chars.begin() + long(--in.cursor));
      return -1;
    case 127:
      if (in.cursor < in.chars.size()) in.chars.erase(in.chars.begin() + long(in.cursor));
      return -1;
    default: break;
  }
  if (code == 13 || code == 10) return 0;
  const uint32_t c = uint32_t(code);
  // Compared as unsigned, because a wide character with 0x9B in its top byte is negative as an
  // int32_t. Codes 128 to 159 are not characters and end the field.
  const bool character = (c >= 32 && c < 127) || (c >= 160 && c < 256) || (c >> 24) == 0x9B;
  if (!character) return code;
  // The limit counts characters, not bytes; a maxl of 0 or less means 255. A character typed into
  // a full field is swallowed and the field stays open.
  const size_t max = in.maxl > 0 ? size_t(in.maxl) : 255;
  if (in.chars.size() < max) in.chars.insert(in.chars.begin() + long(in.cursor++), c);
  return -1;
}

// Turns the edited characters back into multibyte text; one that gives no bytes is left out.
std::string dsrv_field_text(const dsrv_field& in) {
  std::string text;
  for (uint32_t wc : in.chars) {
    char mb[8];
    const int32_t n = TSSwc2mbs(mb, wc);
    if (n > 0) text.append(mb, size_t(n));
  }
  return text;
}

// Returns 1 with the reply in attrs, -1 for an error, and 0 when the screen does not answer this
// request, so that another store may.
int dsrv_screen_answer(dsrv_screen& sc, const dsrv_frame& f, std::vector<dsrv_attribute>* attrs) {
  attrs->clear();
  auto add = [&](int32_t id, int32_t n) { attrs->emplace_back(id, number_value(id, n)); };
  switch (f.type) {
    case DS_GetMainWindow: {
      if (f.object && !sc.mwindows.count(f.object) && !sc.own.count(f.pid)) return -1;
      dsrv_mwindow* m = dsrv_find_mwindow(sc, f.pid, f.object);
      if (!m) return -1;
      switch (num(f, DsNtype, 0)) {
        case 39:
          add(DsNmode, m->mode);
          add(DsNflags, m->flags);
          return 1;
        case 30: {
          const int32_t flags = num(f, DsNflags, 128 | 0x100);
          int32_t w, h;
          // The sizes follow the same flags the reply repeats: in mode 1, flags 96 (32 and 64)
          // answer with the maximum columns and rows. Without flags the current size is given.
          size_by_flags(*m, flags, &w, &h);
          add(DsNwidth, w);
          add(DsNheight, h);
          add(DsNflags, flags);
          return 1;
        }
        case 21: add(DsNobject, dsrv_topmost_cwindow(sc, m->id)); return 1;
        case 23: {
          int32_t rows, columns;
          std::string dump = dsrv_screen_dump(sc, f.pid, m->id, num(f, DsNobject, 0), &rows, &columns);
          attrs->emplace_back(DsNdata, bytes_value(DsNdata, dump));
          add(DsNrows, rows);
          add(DsNcolumns, columns);
          return 1;
        }
        case 46: attrs->emplace_back(DsNlongArray, list_value(DsNlongArray, mwindow_info(*m))); return 1;
        default: return 0;
      }
    }
    case DS_GetWindow: {
      if (num(f, DsNtype, 0) != 46) return 0;
      dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object);
      // Another object's is the object store's to answer (a graphic window).
      if (!w) return 0;
      attrs->emplace_back(DsNlongArray, list_value(DsNlongArray, cwindow_info(*w)));
      return 1;
    }
    case DS_GetCWindow: {
      dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object);
      const int32_t sub = num(f, DsNtype, 0);
      // Tested before the window, so an unsupported sub-command gives 0 even for an unknown
      // window, not an error.
      if (sub != 11 && sub != 30) return 0;
      if (!w) return -1;
      if (sub == 11) {
        add(DsNrow, w->cursor_row);
        add(DsNcolumn, w->cursor_column);
      } else {
        add(DsNrows, w->rows);
        add(DsNcolumns, w->columns);
      }
      return 1;
    }
    case DS_PrintAux:
      if (num(f, DsNtype, 0) != 1) return 0;
      if (!sc.aux) return -1;
      add(DsNtype, 1);
      return 1;
    case DS_GetObject: {
      dsrv_cwindow* w = dsrv_find_cwindow(sc, f.object);
      dsrv_mwindow* m = nullptr;
      // The counts are asked first so that a GetObject of 0 does not create the default record, as
      // the plain lookup would.
      if (!w && (sc.mwindows.count(f.object) || (f.object == 0 && sc.own.count(f.pid))))
        m = dsrv_find_mwindow(sc, f.pid, f.object);
      if (!w && !m) return 0;
      // A screen dump: an empty DsNdata with the window.
      if (m && has(f, DsNdata)) {
        int32_t rows, columns;
        std::string dump = dsrv_screen_dump(sc, f.pid, m->id, num(f, DsNwindow, 0), &rows, &columns);
        attrs->emplace_back(DsNdata, bytes_value(DsNdata, dump));
        add(DsNrows, rows);
        add(DsNcolumns, columns);
        return 1;
      }
      // Goes through the request's attributes in order, so the reply keeps the order asked.
      for (const auto& [id, v] : f.attributes) {
        (void)v;
        int32_t n = 0;
        bool known = true;
        if (m) {
          int32_t info[17] = {};
          const std::vector<int32_t> all = mwindow_info(*m);
          std::copy_n(all.begin(), std::min<size_t>(all.size(), 17), info);
          switch (id) {
            case DsNmode: n = info[0]; break;
            case DsNflags: n = info[1]; break;
            case DsNbackground: n = info[2]; break;
            case DsNprocessGroup: n = info[3]; break;
            case DsNrows: n = info[4]; break;
            case DsNcolumns: n = info[5]; break;
            case DsNminRows: n = info[6]; break;
            case DsNminColumns: n = info[7]; break;
            case DsNmaxRows: n = info[8]; break;
            case DsNmaxColumns: n = info[9]; break;
            case DsNwidth: n = info[10]; break;
            case DsNheight: n = info[11]; break;
            case DsNminWidth: n = info[12]; break;
            case DsNminHeight: n = info[13]; break;
            case DsNmaxWidth: n = info[14]; break;
            case DsNmaxHeight: n = info[15]; break;
            case DsNdisplay: n = info[16]; break;
            case DsNwindow: n = dsrv_topmost_cwindow(sc, m->id); break;
            case DsNobjectType: n = DsCmwindow; break;
            case DsNiconic: n = m->iconic; break;
            case DsNmapped: n = m->mapped; break;
            case DsNeventMask: n = m->event_mask; break;
            case DsNx: n = m->x; break;
            case DsNy: n = m->y; break;
            // The title is bytes, not a number, so it is added here and skips the numeric add at
            // the end of the loop.
            case DsNtitle: attrs->emplace_back(id, bytes_value(id, m->title)); continue;
            default: known = false;
          }
        } else {
          switch (id) {
            case DsNobjectType: n = DsCcwindow; break;
            case DsNparent: n = w->mwindow; break;
            case DsNrow: n = w->row; break;
            case DsNcolumn: n = w->column; break;
            case DsNrows: n = w->rows; break;
            case DsNcolumns: n = w->columns; break;
            case DsNbackground: n = w->bg; break;
            case DsNforeground: n = w->fg; break;
            case DsNeventMask: n = w->event_mask; break;
            case DsNmapped: n = w->mapped; break;
            default: known = false;
          }
        }
        if (known) add(id, n);  // what the screen does not keep, the session adds from the object
      }
      return 1;
    }
    default: return 0;
  }
}
