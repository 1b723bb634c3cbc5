// Character-window menus: reading menu files into chains, drawing them,
// the hot spots that link the menus of a chain, and menu.control.
#include "forms/frm_cmenu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_bidi.h"
#include "charsets/tss_width.h"
#include "forms/frm_draw.h"
#include "forms/frm_file.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

int rtl_mode = -1;  // decided once per run

// The answer is worked out on the first call, from a one-letter string built out of
// al_settings.language, and kept in rtl_mode. A later change of the language has no effect until
// frm_cmenu_reset puts -1 back.
bool rtl() {
  if (rtl_mode < 0) {
    char lang[2] = {al_settings.language, 0};
    rtl_mode = TSSislang_bidi(lang) == 1 ? 1 : 0;
  }
  return rtl_mode == 1;
}

// Gives 0 when there is no current process, so the window calls need no check of their own.
int32_t pid() { return proces_header ? static_cast<int32_t>(proces_header->pid) : 0; }

// Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16, and 16 stays 16. frm_menu_build uses it
// to keep the item array aligned behind the menu record.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// ---- background texts ----

struct text_rec {
  // A view of one record inside the menu's block. The text is not copied, so it must not be used
  // after the menu has been freed.
  uint8_t x, y, attribute, length;
  const char* text;
};

// Calls f for each record up to the one of length 0. A callback cannot stop the walk; one that has
// what it needs returns at once for the rest, as find_text does.
template <typename F>
void each_text(const frm_menu* m, F f) {
  // A step is the four leading bytes, the text and its NUL: a text of 5 bytes puts the next record
  // 10 bytes further on.
  for (const uint8_t* t = m->texts; t && t[3] != 0; t += 4 + t[3] + 1)
    f(text_rec{t[0], t[1], t[2], t[3], reinterpret_cast<const char*>(t + 4)});
}

struct found_text {
  bool found = false;
  uint8_t row = 0, col = 0, attribute = 0, width = 0;
};

// A text among the background texts: blanks around it ignored, the first
// record holding it gives row, attribute and start (one column left when
// the column before it is empty or a blank).
found_text find_text(const frm_menu* m, const char* what) {
  std::string needle(what);
  while (!needle.empty() && needle.front() == ' ') needle.erase(0, 1);
  while (!needle.empty() && needle.back() == ' ') needle.pop_back();
  found_text r;
  // An all-blank text must find nothing. Without this test strstr would match the empty needle in
  // the first record it sees.
  if (needle.empty()) return r;
  each_text(m, [&](const text_rec& t) {
    if (r.found) return;
    const char* at = std::strstr(t.text, needle.c_str());
    if (!at) return;
    int off = static_cast<int>(at - t.text);
    int start = t.x + off;
    // Takes in the blank before the text. With x = 10 and the text " ->", the arrow is at offset
    // 1, start is 11, and the blank before it makes it 10. A text at the very start of its record
    // moves one column left as well, but not below column 0.
    if (start > 0 && (off == 0 || t.text[off - 1] == ' ')) start--;
    // The width is that of the untrimmed text, so blanks in the text searched for widen the spot.
    r = found_text{true, t.y, static_cast<uint8_t>(start), t.attribute,
                   static_cast<uint8_t>(TSSmbs_width(what))};
  });
  return r;
}

// Places a hot spot. The code, which is the number of the menu the spot leads to, goes into
// `present` and so doubles as the flag: code 0 leaves the slot counted as empty.
void set_slot(frm_menu* m, int slot, int code, const found_text& at) {
  frm_header_field& hf = m->form.header_fields[slot];
  hf.present = static_cast<uint8_t>(code);
  hf.row = at.row;
  hf.col = at.col;
  hf.width = at.width;
}

// ---- the chain ----

frm_menu* first_of(frm_menu* m) {
  while (m && m->prev) m = m->prev;
  // Any menu of a chain can be passed, and null comes back as null.
  return m;
}
frm_menu* last_of(frm_menu* m) {
  while (m && m->next) m = m->next;
  return m;
}
// Counts from the chain's first menu, whichever of its menus is passed; null gives 0.
int32_t chain_length(frm_menu* m) {
  int32_t n = 0;
  for (frm_menu* t = first_of(m); t; t = t->next) n++;
  return n;
}

// Tells whether two menus can use one window: size, place, box and the six look fields must all be
// equal. Equality carries over, so open_menu compares just neighbours to cover a whole chain.
bool same_look(const frm_menu* a, const frm_menu* b) {
  const fattr &x = a->form, &y = b->form;
  return x.height == y.height && x.width == y.width && x.row == y.row && x.col == y.col && x.cfba == y.cfba &&
         x.coba == y.coba && x.cosa == y.cosa && x.cfbn == y.cfbn && x.cobn == y.cobn && x.cosn == y.cosn &&
         x.rbox == y.rbox && x.tbox == y.tbox;
}

// The inside of a shared window, cleared before another menu is drawn.
void clear_inside(frm_menu* m) {
  if (!m->form.window || !ds_link_up()) return;
  // With a box the outermost cell on each side is kept, so the area starts at 1, 1 and is 2
  // smaller in height and width.
  const int b = m->form.rbox ? 1 : 0;
  ds_cwindow_clear_area(pid(), static_cast<int32_t>(m->form.window), b, b, m->form.height - 2 * b,
                        m->form.width - 2 * b);
}

// The switch after a command: to item `item` of menu t (null: t's own).
void switch_to(process_record* p, frm_menu* m, frm_menu* t, frm_menu_item* item) {
  // Three cases: the same menu with another item, a menu with a window of its own, and a menu in a
  // shared window. Whichever applies, the process's block is updated at the end.
  if (t == m) {
    // A null item or the current one needs no drawing. Otherwise just two labels are redrawn: the
    // old one in its normal look (0), the new one highlighted (2).
    if (item && item != m->current) {
      menu_draw_item(m, m->current, 0);
      m->current = item;
      menu_draw_item(m, item, 2);
      frm_draw_flush();
    }
  } else {
    // m is null when close_chain has already freed the old chain. Menus of one shared window skip
    // this, because that window stays the active one.
    if (m && m->form.window != t->form.window) set_form_look(&m->form, 2);
    // Set before any drawing, since menu_draw highlights whatever t->current points at.
    if (item) t->current = item;
    // A menu with its own window was drawn by open_menu and keeps its contents, so making it
    // active and raising it is enough.
    if (!(t->menu_flags & FRM_MENU_SHARED)) {
      set_form_look(&t->form, 1);
      if (ds_link_up() && t->form.window) ds_raise_window(pid(), static_cast<int32_t>(t->form.window));
    } else {
      // A shared window still shows the menu left behind, so its inside is cleared before t is
      // drawn in full.
      clear_inside(t);
      menu_draw(t);
    }
    frm_draw_flush();
  }
  frm_block* b = frm_block_make(p);
  // The next menu.control call takes its menu from here.
  b->char_menu = t;
  b->char_menu_window = static_cast<int32_t>(t->form.window);
}

void free_chain(frm_menu* m) {
  // Menus sharing a window carry the same window number one after the other. Remembering the last
  // one destroyed keeps that window from being destroyed once per menu.
  uint32_t destroyed = 0;
  for (frm_menu* t = first_of(m); t;) {
    // Read before mal_free, because the link lies in the block that is given back.
    frm_menu* next = t->next;
    if (t->form.window && t->form.window != destroyed && ds_link_up())
      ds_destroy_window(pid(), static_cast<int32_t>(t->form.window));
    destroyed = t->form.window;
    mal_free(t);
    t = next;
  }
}

// ---- moving between items ----

frm_menu_item* item_at(frm_menu* m, int i) { return i >= 0 && i < m->item_count ? &m->items[i] : nullptr; }

// Nearest item in a direction on c's row (1 left, 2 right) or column (3
// down, 4 up); `wrap` the farthest the other way instead.
frm_menu_item* neighbour(frm_menu* m, frm_menu_item* c, int dir, bool wrap) {
  // Looks at every item but c and keeps the best candidate so far; null comes back when none
  // qualifies.
  frm_menu_item* best = nullptr;
  for (int i = 0; i < m->item_count; i++) {
    frm_menu_item* it = &m->items[i];
    if (it == c) continue;
    bool row = dir <= 2;
    if (row ? it->row != c->row : it->col != c->col) continue;
    int key = row ? it->col : it->row;
    // To the right, an item must start beyond c's column plus its label width: with c at column 5
    // and a label of 10, the first column that counts is 16. The other directions compare the
    // plain column or row.
    bool ahead = dir == 1 ? it->col < c->col : dir == 2 ? it->col > c->col + c->label_width
                 : dir == 3 ? it->row > c->row : it->row < c->row;
    // Without wrap just the items ahead count. The callers ask for wrap once that search has come
    // back empty.
    if (!wrap && !ahead) continue;
    int best_key = best ? (row ? best->col : best->row) : 0;
    // Nearest ahead: left and up the largest, right and down the smallest;
    // wrapping the other way round.
    bool want_large = (dir == 1 || dir == 4) != wrap;
    // The comparison is strict, so of two items with the same key the earlier one in the item
    // array stays.
    if (!best || (want_large ? key > best_key : key < best_key)) best = it;
  }
  return best;
}

// What one menu.control call works with. m is the process's current menu and is null just when a
// chain is opened with none open yet.
struct control {
  process_record* p;
  frm_menu* m;
  int argc;
};

// A result whose argument the program did not pass is dropped, so callers can give as few
// arguments as they need.
void put_long_arg(const control& k, int i, int32_t v) {
  if (i < k.argc) put_lval(arg(i), v);
}
// max counts bytes; -1 means no limit. The text must not be null, as strlen reads it.
void put_text_arg(const control& k, int i, const char* text, int32_t max = -1) {
  if (i >= k.argc) return;
  int32_t n = static_cast<int32_t>(std::strlen(text));
  if (max >= 0 && n > max) n = max;
  put_sval(arg(i), text, n);
}
// A missing argument reads as 0.
int32_t long_arg(const control& k, int i) { return i < k.argc ? get_ival(arg(i)) : 0; }

// Code 15: the menu of a window, its item or hot spot at x, y.
void position_lookup(const control& k) {
  // Positions come in counted from 1 and are compared with rows and columns counted from 0:
  // argument 1 means column 0.
  const int32_t window = long_arg(k, 1), x = long_arg(k, 2) - 1, y = long_arg(k, 3) - 1;
  frm_menu* found = nullptr;
  int32_t levels = 0;
  // The current menu is tried first because all menus of a shared chain have the same window
  // number. A search from the chain's start would stop at the first menu instead of the one on the
  // screen.
  if (k.m->form.window == static_cast<uint32_t>(window)) found = k.m;
  // m's own chain (level 0), then each parent's chain one level up.
  for (frm_menu* chain = k.m; chain && !found;) {
    for (frm_menu* t = first_of(chain); t && !found; t = t->next)
      if (t->form.window == static_cast<uint32_t>(window)) found = t;
    if (!found) {
      // The parent is the menu that was current when the chain was opened, so first_of is needed
      // again to search its whole chain. A null parent ends the loop.
      chain = first_of(chain)->parent;
      levels++;
    }
  }
  // 0 stands for no item and -1 for no hot spot.
  int32_t number = 0, spot = -1;
  if (found) {
    for (int i = 0; i < found->item_count && !number; i++) {
      const frm_menu_item& it = found->items[i];
      // From right to left the label lies to the left of the number, so the range begins at
      // label_col instead of the item's column.
      int from = rtl() ? it.label_col : it.col;
      if (it.row == y && x >= from && x < from + it.label_width + 3) number = it.number;
    }
    // Hot spots are tried just when no item was hit, so an item wins where both cover the
    // position. The value given back is the number of the menu the spot leads to.
    for (int s = FRM_SLOT_PREV; s < FRM_HEADER_SLOTS && !number && spot < 0; s++) {
      const frm_header_field& hf = found->form.header_fields[s];
      if (hf.present && hf.row == y && x >= hf.col && x < hf.col + hf.width) spot = hf.present;
    }
  } else {
    // The failed search has counted each chain it went through, so the count is cleared.
    levels = 0;
  }
  put_long_arg(k, 4, number);
  // The window is given back just when it belongs to a menu other than the current one; otherwise
  // the program gets -1.
  put_long_arg(k, 5, found && found != k.m ? window : -1);
  put_long_arg(k, 6, found ? levels : 0);
  put_long_arg(k, 7, spot);
}

// Code 13: the current item's action into the arguments.
void read_action(const control& k) {
  const frm_menu_item* c = k.m->current;
  // The kind letter becomes a number for the program: 'p' 1, 's' 2, 'm' 3, anything else 0. The
  // action text comes from action_a for the first two and from action_menu for the third.
  const int kind = c->kind == 'p' ? 1 : c->kind == 's' ? 2 : c->kind == 'm' ? 3 : 0;
  const char* action = c->kind == 'p' || c->kind == 's' ? c->action_a : c->kind == 'm' ? c->action_menu : "";
  put_long_arg(k, 1, kind);
  put_text_arg(k, 2, action ? action : "");
  put_text_arg(k, 3, c->label ? c->label : "", 240);
  put_text_arg(k, 4, c->action_extra ? c->action_extra : "");
  // open_menu passes zoom_mode to menu_read as the menu type, so reading an item's action also
  // settles the type with which the next chain is read.
  k.p->zoom_mode = c->menu_type;
}

// MNUC_OPEN_CHAIN: the chain of a code (the session code when it is empty).
int32_t open_chain(const control& k) {
  char code[129] = {};
  if (k.argc > 1) acc_sval(arg(1), code, sizeof code, 3, "menu.control");
  if (!code[0]) std::snprintf(code, sizeof code, "%s", k.p->session);
  // Trailing blanks go first, because the check below wants the start digit as the last character.
  size_t n = std::strlen(code);
  while (n > 0 && code[n - 1] == ' ') code[--n] = 0;
  // open_menu cuts the last character off without looking at it, so the code has to be checked
  // here.
  if (!frm_menu_code_ok(code)) {
    proc_message(3, "Error %d when opening '%s'", EINVAL, code);
    return -1;
  }
  frm_menu* t = open_menu(code);
  // On failure the old chain is still open and current.
  if (!t) return -1;
  // The name ends in the menu's number, a single digit since open_menu reads 1 to 9. Dropping one
  // character turns "abc2" into "abc".
  std::snprintf(k.p->session, sizeof k.p->session, "%.*s", static_cast<int>(std::strlen(t->name) - 1), t->name);
  switch_to(k.p, k.m, t, nullptr);
  return 1;
}

// MNUC_CLOSE_CHAIN: the chain closed, back to the parent.
int32_t close_chain(const control& k) {
  // Fetched before free_chain gives the records back.
  frm_menu* parent = first_of(k.m)->parent;
  free_chain(k.m);
  frm_block* b = frm_block_make(k.p);
  // Cleared before the parent is looked at, so that no pointer to a freed menu stays behind when
  // there is none.
  b->char_menu = nullptr;
  b->char_menu_window = 0;
  // -1 tells the program that the outermost chain was closed.
  if (!parent) return -1;
  std::snprintf(k.p->session, sizeof k.p->session, "%s", parent->name);
  status_set(k.p, 1, nullptr, 0);
  // No old menu is passed: k.m has been freed and must not be touched.
  switch_to(k.p, nullptr, parent, nullptr);
  return 1;
}

// The process stops with the text.
int not_impl(const char* text) {
  process_fatal_error("%s", text);
  ret_lval(-1);
  return 0;
}

// Most commands just choose a target menu t and an item; the one switch_to at the end carries out
// the move. Commands that only read leave t at m and item at null, for which switch_to draws
// nothing.
int bi_menu_control(int argc) {
  process_record* p = proces_header;
  const int32_t code = argc >= 1 ? get_ival(arg(0)) : 0;
  control k{p, p ? frm_block_make(p)->char_menu : nullptr, argc};
  // Without an open menu just the opening of a chain is possible.
  if (!p || (!k.m && code != MNUC_OPEN_CHAIN)) {
    ret_lval(-1);
    return 0;
  }
  frm_menu* m = k.m;
  frm_menu* t = m;
  frm_menu_item* item = nullptr;
  int32_t result = 1;
  switch (code) {
    case MNUC_LEFT:
    case MNUC_RIGHT: {
      // The command numbers 1 to 4 are passed on as the direction.
      item = neighbour(m, m->current, code, false);
      frm_menu* side = code == MNUC_LEFT ? m->prev : m->next;
      // At the end of a row the neighbouring menu comes before wrapping. item stays null then, so
      // that menu keeps its own current item.
      if (!item && side) t = side;
      else if (!item) item = neighbour(m, m->current, code, true);
      break;
    }
    case MNUC_DOWN:
    case MNUC_UP:
      item = neighbour(m, m->current, code, false);
      if (!item) item = neighbour(m, m->current, code, true);
      break;
    case MNUC_NEXT_ITEM: {
      int i = static_cast<int>(m->current - m->items);
      // After the last item comes the first: with 3 items, index 2 is followed by 0.
      item = item_at(m, i + 1 < m->item_count ? i + 1 : 0);
      break;
    }
    case MNUC_EXECUTE_CHOICE: return not_impl("mnu_control : not impl MNU_EXECUTE_CHOICE\n");
    case MNUC_EXECUTE_ZOOM_CHOICE: return not_impl("mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n");
    case MNUC_FIND_ITEM: return not_impl("mnu_control :not impl MNU_FIND_ITEM\n");
    case MNUC_FIRST_MENU: t = first_of(m); break;
    case MNUC_LAST_MENU: t = last_of(m); break;
    case MNUC_NEXT_MENU: t = m->next ? m->next : m; break;
    case MNUC_PREV_MENU: t = m->prev ? m->prev : m; break;
    case MNUC_READ_ACTION: read_action(k); break;
    case MNUC_MIDDLE_MENU: {
      t = first_of(m);
      // Goes half the chain's length from its start: 5 menus give 2 steps and so the third, 4
      // menus also give 2 steps and the third.
      for (int32_t s = chain_length(m) / 2; s > 0 && t->next; s--) t = t->next;
      break;
    }
    case MNUC_POSITION: position_lookup(k); break;
    case MNUC_SELECT_NUMBER: {
      const int32_t want = long_arg(k, 1);
      for (int i = 0; i < m->item_count && !item; i++)
        if (m->items[i].number == want) item = &m->items[i];
      // An unknown number leaves the current item alone, because switch_to runs just for result 1.
      if (!item) result = -1;
      break;
    }
    case MNUC_SELECT_MENU: {
      // Mode 1 looks for a window, mode 2 for a menu number. The search runs from the last menu
      // back, so for a shared window it ends at the chain's last menu; without a match the current
      // menu stays.
      const int32_t value = long_arg(k, 1), mode = long_arg(k, 2);
      for (frm_menu* s = last_of(m); s; s = s->prev)
        if ((mode == 1 && s->form.window == static_cast<uint32_t>(value)) || (mode == 2 && s->number == value)) {
          t = s;
          break;
        }
      break;
    }
    case MNUC_OPEN_CHAIN:
      // Returns past the common switch_to, which would make the old menu m current again.
      ret_lval(open_chain(k));
      return 0;
    case MNUC_HEADER_FIELDS: fill_form_header_fields(&m->form); break;
    case MNUC_CLOSE_CHAIN:
      // Returns at once because m has been freed by now.
      ret_lval(close_chain(k));
      return 0;
    case MNUC_NAME: put_text_arg(k, 1, m->name); break;
    case MNUC_CHOICE_PLACE:
      // Places are kept counted from 0 and handed out counted from 1.
      put_long_arg(k, 1, m->choice_col + 1);
      put_long_arg(k, 2, m->choice_row + 1);
      put_long_arg(k, 3, m->number_width);
      put_long_arg(k, 4, m->current->number);
      break;
    case MNUC_CHAIN_PLACE: {
      int32_t at = 1;
      for (frm_menu* s = m->prev; s; s = s->prev) at++;
      put_long_arg(k, 1, at);
      put_long_arg(k, 2, chain_length(m));
      break;
    }
    // An unknown command changes nothing and returns 1.
    default: break;
  }
  if (result == 1) switch_to(p, m, t, item);
  ret_lval(result);
  return 0;
}

}  // namespace

bool frm_menu_code_ok(const char* code) {
  size_t n = std::strlen(code);
  // The length is tested first, so code[n - 1] is not read for an empty code. 15 characters less
  // the start digit are 14; with the menu's digit and the NUL that fills the 16 bytes of `name`.
  return n >= 2 && n <= 15 && code[n - 1] >= '0' && code[n - 1] <= '9' && frm_name_ok(code, n - 1);
}

void frm_cmenu_reset() { rtl_mode = -1; }

// Lays everything in one block: the record, the items, room for the items' texts, the background
// texts and four closing bytes. One mal_free therefore releases a menu whole.
frm_menu* frm_menu_build(const fattr& header, const std::vector<frm_menu_record>& recs, const char* texts,
                         size_t text_bytes, const char* code, int n, uint8_t choice_row, uint8_t choice_col) {
  if (recs.empty() || recs.size() > FRM_MAX_MENU_ITEMS) return nullptr;
  size_t room = 16;
  // Each record gets its own length plus 9 bytes for its unpacked texts, on top of the 16 to begin
  // with.
  for (const frm_menu_record& r : recs) room += size_t(r.length) + 9;
  const size_t head = align8(sizeof(frm_menu)), items = align8(recs.size() * sizeof(frm_menu_item));
  const size_t size = head + items + room + text_bytes + 4;
  auto* block = static_cast<char*>(proc_malloc_freeable(static_cast<int32_t>(size)));
  if (!block) return nullptr;
  // Members not set below, such as prev, next and menu_flags, rely on the block being handed out
  // zeroed: open_menu just ORs bits into the flags.
  auto* m = reinterpret_cast<frm_menu*>(block);
  m->form = header;
  m->form.state = FRM_MENU;
  m->items = reinterpret_cast<frm_menu_item*>(block + head);
  m->item_count = static_cast<int32_t>(recs.size());
  // There is at least one item here, so current is not null for the commands that read it
  // unchecked.
  m->current = m->items;
  std::snprintf(m->name, sizeof m->name, "%s%d", code, n);
  m->number = static_cast<uint8_t>(n);
  m->number_width = 1;
  m->choice_row = choice_row;
  m->choice_col = choice_col;
  // The unpacked strings go between the items and the background texts, and the items point into
  // this area.
  frm_text_area area{block + head + items, block + head + items + room};
  for (size_t i = 0; i < recs.size(); i++) {
    frm_menu_item& it = m->items[i];
    unpack_record(&it, frm_menu_item_table, recs[i].body, recs[i].length, &area);
    it.row = recs[i].row;
    it.col = recs[i].col;
    // Counted in screen columns, not in bytes.
    it.label_width = static_cast<uint8_t>(TSSmbs_width(it.label));
    // The label follows the number, which takes two columns. With the item at column 10 and a
    // label of 6, it starts at 14, or from right to left at 10 - 6 - 3 = 1.
    it.label_col = static_cast<uint8_t>(rtl() ? it.col - it.label_width - 3 : it.col + 4);
    // One item numbered 10 or more makes the width 2 for the whole menu.
    if (it.number >= 10) m->number_width = 2;
  }
  m->items[recs.size() - 1].item_flags |= FRM_ITEM_LAST;
  m->texts = reinterpret_cast<uint8_t*>(block + head + items + room);
  if (text_bytes) std::memcpy(m->texts, texts, text_bytes);
  return m;  // the four bytes behind the texts are zero: the end record
}

frm_menu* menu_read(const char* code, int n, int menu_type) {
  char name[32], logical[160], path[200];
  std::snprintf(name, sizeof name, "%s%d", code, n);
  if (al_make_logical(logical, sizeof logical, "F_MENU", name) < 0) return nullptr;
  std::snprintf(path, sizeof path, "%s%s", n != 1 ? "{nofdlog}" : "", logical);
  al_stream* s = frm_open_form(path);
  // open_menu tries the next number until one cannot be read, so a failure here is also the
  // ordinary end of a chain.
  if (!s) return nullptr;
  return frm_menu_from_stream(s, path, code, n, menu_type);
}

frm_menu* frm_menu_from_stream(al_stream* s, const char* path, const char* code, int n, int menu_type) {
  fattr header{};
  // Texts the file does not set are then empty strings instead of null pointers.
  header.descr = header.shde = header.dsdo = header.udate = header.version = frm_empty_text;
  header.choice_message = header.choice_session = frm_empty_text;
  frm_file_header h{};
  // Working space for the background texts. it.at ends up behind the last one, and frm_menu_build
  // copies just that much, so the buffer can go when the function returns.
  std::vector<char> texts(64 * 1024);
  frm_menu_items it{texts.data(), texts.data() + texts.size()};
  s = frm_read_menu_stream(s, path, &header, &h, menu_type, &it);
  if (!s) return nullptr;
  std::vector<frm_menu_record> recs;
  uint8_t row = 0, col = 0;
  int rc = frm_read_menu_records(s, path, &header, &recs, &row, &col);
  // Closed before rc is looked at, so both ways out leave the stream closed.
  sclose(s);
  if (rc < 0) return nullptr;
  return frm_menu_build(header, recs, texts.data(), static_cast<size_t>(it.at - texts.data()), code, n, row, col);
}

// The first pass turns the arrows into links to the neighbours, the second links menus by texts
// they have in common. It needs prev, next and the numbers of the whole chain to be set.
void menu_mark_links(frm_menu* first) {
  for (frm_menu* m = first; m; m = m->next) {
    found_text at = find_text(m, "->");
    // In the last menu the code is 0, so its "->" does not become a hot spot; the same goes for
    // "<-" in the first.
    if (at.found) set_slot(m, FRM_SLOT_NEXT, m->next ? m->next->number : 0, at);
    at = find_text(m, "<-");
    if (at.found) set_slot(m, FRM_SLOT_PREV, m->prev ? m->prev->number : 0, at);
  }
  for (frm_menu* m = first; m; m = m->next) {
    each_text(m, [&](const text_rec& t) {
      // Texts with attribute 0 do not make links.
      if (t.attribute == 0) return;
      for (frm_menu* o = first; o; o = o->next) {
        if (o == m) continue;
        found_text there = find_text(o, t.text);
        // The same text must stand in both menus but with different attributes. Where the
        // attributes agree, nothing is linked.
        if (!there.found || there.attribute == t.attribute) continue;
        for (int s = FRM_SLOT_LINKS; s < FRM_HEADER_SLOTS; s++) {
          // Takes the first free link slot; when all are in use the link is dropped. The code
          // stored is m's number, so the spot in o leads to m.
          if (o->form.header_fields[s].present) continue;
          set_slot(o, s, m->number, found_text{true, t.y, t.x, t.attribute, static_cast<uint8_t>(TSSmbs_width(t.text))});
          break;
        }
      }
    });
  }
}

// mode is a set of bits: 1 also draws the number, 2 highlights the label, 0 draws the plain label.
void menu_draw_item(frm_menu* m, frm_menu_item* it, int mode) {
  if (!it) return;
  const int a = it->attr, c = it->color;
  int att = (c << 4 | a) << 8;
  // Highlighting flips bit 4 of the attribute, so the current item stands out even if its normal
  // look has that bit. With color 2 and attribute 1 the label goes from 0x2100 to 0x2500.
  if (mode & 2) att = (a & 4) ? ((c << 4) | (a & ~4)) << 8 : (a | 4 | c << 4) << 8;
  if (mode & 1) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d", it->number);
    // The number is drawn without bit 4, so it looks the same whether or not the item is current.
    frm_draw_string(&m->form, rtl() ? it->col - 1 : it->col, it->row, ((c << 4) | (a & ~4)) << 8, num);
  }
  frm_draw_string(&m->form, it->label_col, it->row, att, it->label ? it->label : "");
}

void menu_draw(frm_menu* m) {
  each_text(m, [&](const text_rec& t) { frm_draw_string(&m->form, t.x, t.y, t.attribute << 8, t.text); });
  for (int i = 0; i < m->item_count; i++) menu_draw_item(m, &m->items[i], 1);
  // Comes after the loop, to draw the current item's label over its plain one.
  menu_draw_item(m, m->current, 2);
  fill_form_header_fields(&m->form);
  frm_draw_flush();
}

// Reads and links the menus first, then decides between one window and several, and last picks the
// menu to show. It does not touch the process's char_menu; open_chain does that through switch_to.
frm_menu* open_menu(const char* code) {
  process_record* p = proces_header;
  if (!p) return nullptr;
  rtl();
  size_t len = std::strlen(code);
  if (len < 1) return nullptr;
  const char digit = code[len - 1];
  std::string base(code, len - 1);
  frm_menu* first = nullptr;
  frm_menu* last = nullptr;
  int count = 0;
  for (int n = 1; n <= 9; n++) {
    frm_menu* m = menu_read(base.c_str(), n, p->zoom_mode);
    // The first number that cannot be read ends the chain, so the numbers run from 1 without a
    // gap.
    if (!m) break;
    // char_menu still points at the menu the program came from, so each menu of the new chain gets
    // the same parent.
    m->parent = frm_block_make(p)->char_menu;
    m->prev = last;
    if (last) {
      last->next = m;
      last->menu_flags |= FRM_MENU_HAS_NEXT;
      m->menu_flags |= FRM_MENU_HAS_PREV;
    } else {
      first = m;
    }
    last = m;
    count++;
  }
  if (!first) return nullptr;
  // One window serves the whole chain just when it has more than one menu, the first has tbox 1
  // and all neighbours look the same.
  bool shared = count > 1 && first->form.tbox == 1;
  for (frm_menu* m = first; shared && m->next; m = m->next) shared = same_look(m, m->next);
  if (shared) {
    // Nothing is drawn yet: the menus would overwrite each other, so just the chosen one is drawn
    // further down.
    uint32_t window = frm_draw_create_window(&first->form);
    for (frm_menu* m = first; m; m = m->next) {
      m->form.window = window;
      m->menu_flags |= FRM_MENU_SHARED;
    }
  } else {
    // With separate windows each menu is drawn once here and can later be shown by raising its
    // window.
    for (frm_menu* m = first; m; m = m->next) {
      m->form.window = frm_draw_create_window(&m->form);
      menu_draw(m);
      set_form_look(&m->form, 6);
    }
  }
  menu_mark_links(first);
  // Digit 0 asks for the middle: 5 menus give 3, 4 menus give 2. Any other value is brought into
  // the chain's range, so digit 7 in a chain of 3 shows menu 3.
  int pick = digit == '0' ? (count + 1) / 2 : digit - '0';
  if (pick < 1) pick = 1;
  if (pick > count) pick = count;
  frm_menu* shown = first;
  while (shown->number != pick && shown->next) shown = shown->next;
  if (shared) {
    menu_draw(shown);
    set_form_look(&shown->form, 5);
  } else {
    set_form_look(&shown->form, 1);
  }
  frm_draw_flush();
  return shown;
}

const builtin_impl frm_cmenu_builtins[] = {
    {"menu.control", bi_menu_control},
    {nullptr, nullptr},
};
