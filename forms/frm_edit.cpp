// The field editor's core: options, the text set-up, events and keys,
// insertion, the checks of an accepted text, layout with scroll marks and
// drawing. The process and display sides are in frm_edit_run.cpp.
#include "forms/frm_edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "charsets/tss.h"
#include "charsets/tss_bidi.h"
#include "charsets/tss_case.h"
#include "charsets/tss_width.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

// Largest maxbytes the editor works with. data_input_begin reserves maxbytes + 10 entries and
// keeps that number in 16 bits: 65525 + 10 = 65535, the highest value that fits.
constexpr int32_t k_max_bytes = 65525;

int32_t wlen(const di_wc* w) {
  int32_t n = 0;
  while (w[n]) n++;
  return n;
}
// A null list counts as empty, and a character of value 0 is not found in any list, since 0 ends
// it.
bool in_list(const di_wc* list, di_wc c) {
  for (; list && *list; list++)
    if (*list == c) return true;
  return false;
}
// The cost of a character against maxbytes: one byte or four, with nothing in between. All byte
// counts of the editor go through here, so that limits tested in different places agree.
int32_t char_bytes(di_wc c) { return c > 256 ? 4 : 1; }
// A width below 1 is raised to 1, so each stored character takes at least one column. The scroll
// loops of layout rely on this to make progress.
int32_t char_width(di_wc c) {
  int32_t w = TSSwc_width(c);
  return w < 1 ? 1 : w;
}
bool upper_only(const data_input_state* s) { return s->flags & DI_UPPER; }
// Upper case wins when both case flags are set.
di_wc convert_case(const data_input_state* s, di_wc c) {
  if (upper_only(s)) return TSStowupper(c);
  if (s->flags & DI_LOWER) return TSStowlower(c);
  return c;
}
bool rtl_input(const data_input_state* s) { return s->flags & DI_INPUT_RTL; }
bool bidi_editing(const data_input_state* s) { return TSSbidi_on() && (s->flags & DI_ABIDI); }

// Besides showing the text this sets DI_ERROR, which keeps data_input_events from ending a full
// field by itself straight after a message.
void message(data_input_state* s, const char* text) {
  s->flags |= DI_ERROR;
  s->io->message(int32_t(s->pid), text);
}
void bell(data_input_state* s) { s->io->bell(int32_t(s->pid), int32_t(s->window)); }

// Appends the wide form of bytes [from, to) to a list of `cap` entries.
void add_to_list(di_wc* list, uint16_t cap, const char* from, size_t n) {
  std::string raw(from, n);
  std::string plain(raw.size() + 1, '\0');
  al_unescape(raw.c_str(), plain.data(), plain.size());
  int32_t at = wlen(list);
  // The bound at + 1 < cap keeps the last entry for the closing 0; characters beyond it are
  // dropped without a message. New characters go behind those already listed, so an option given
  // twice adds up.
  for (const char* p = plain.c_str(); p && *p && at + 1 < cap;) {
    list[at++] = TSSmbs2wc(p);
    p = TSSmbsinc(p);  // null after a cut four-byte character
  }
  list[at] = 0;
}

// The value of an option: the text between the first quote after `at` and
// the next quote not preceded by an odd number of backslashes. *next is
// where reading goes on; false (and *next the end) without a quote.
bool option_value(const char* at, const char** begin, size_t* n, const char** next) {
  // Anything between the keyword and its first quote, such as an equals sign, is passed over
  // unread.
  const char* q = std::strchr(at, '\'');
  if (!q) {
    *next = at + std::strlen(at);
    return false;
  }
  const char* p = q + 1;
  const char* v = p;
  while (*p) {
    // The later bytes of a four-byte character may have the value of a quote or a backslash, so
    // they are stepped over as a block. The test of p[k] stops at the NUL when the character is
    // cut short.
    if (static_cast<unsigned char>(*p) == TSS_LEAD) {
      // whole characters: a four-byte one never ends the value
      int k = 1;
      while (k < 4 && p[k]) k++;
      p += k;
      continue;
    }
    if (*p == '\'') {
      // Backslashes are counted back to the start of the value. In a\'b one backslash stands
      // before the quote, so reading goes on; in a\\' there are two, which stand for a backslash,
      // so the quote ends the value. The value is handed on with its backslashes; add_to_list
      // resolves them.
      int slashes = 0;
      for (const char* b = p - 1; b >= v && *b == '\\'; b--) slashes++;
      if (slashes % 2 == 0) break;
    }
    p++;
  }
  *begin = v;
  *n = size_t(p - v);
  *next = *p ? p + 1 : p;
  return true;
}

// Compares without regard to the case of the option text. The word itself must be given in upper
// case, as it isn't converted.
bool keyword(const char* at, const char* word) {
  for (; *word; word++, at++)
    if (!*at || TSStowupper(static_cast<unsigned char>(*at)) != static_cast<unsigned char>(*word)) return false;
  return true;
}

// The value isn't NUL-terminated, so it is copied before strtol reads it. A text that doesn't
// start with a number gives 0.
int32_t value_number(const char* v, size_t n) {
  std::string t(v, n);
  return int32_t(std::strtol(t.c_str(), nullptr, 10));
}

// Keeps maxbytes within the buffers the caller and the 16-bit capacity allow.
int32_t clamp_bytes(int32_t n, size_t out_size) {
  // One byte of the caller's buffer is kept for the NUL: with 80 bytes, a maxbytes of 132 becomes
  // 79. A buffer of 0 or 1 bytes leaves room for no text at all.
  int32_t room = out_size > 1 ? int32_t(std::min<size_t>(out_size - 1, size_t(k_max_bytes))) : 0;
  if (n < 0) n = 0;
  return std::min(n, room);
}

// Tells the display which typing mode is on: 1 for insert, 2 for overwrite.
void set_mode(data_input_state* s) {
  s->io->set_mode(int32_t(s->pid), int32_t(s->window), (s->flags & DI_INSERT) ? 1 : 2);
}

// Builds the byte count afresh from the text. It is called after deletions and padding, where
// several characters may have changed at once; insert_char keeps the count itself.
void recount(data_input_state* s) {
  int32_t b = 0;
  for (int32_t i = 0; i < s->end; i++) b += char_bytes(s->text[i]);
  s->bytes = b;
}
int32_t text_width(const data_input_state* s) {
  int32_t w = 0;
  for (int32_t i = 0; i < s->end; i++) w += char_width(s->text[i]);
  return w;
}

// The text from start_text: blanks skipped for numbers, case converted,
// cut at the first character that may not be typed; trailing blanks beyond
// minl characters dropped.
void setup_text(data_input_state* s) {
  const di_wc* from = s->start_text;
  if (s->flags & (DI_NUMBER | DI_INTEGER))
    while (*from == ' ') from++;
  int32_t n = 0;
  // Index `last` is the final place a character may stand in, so up to last + 1 characters are
  // taken. The capacity test keeps one entry for the closing 0.
  for (; *from && n < s->capacity - 1 && n <= s->last; from++) {
    // The case is converted before the lists are searched, so the lists are matched against the
    // character as it will be stored. An empty list of allowed characters allows everything that
    // isn't forbidden.
    di_wc c = convert_case(s, *from);
    if (in_list(s->forbidden, c) || (s->allowed[0] && !in_list(s->allowed, c))) break;
    s->text[n++] = c;
  }
  while (n > s->minl && s->text[n - 1] == ' ') n--;
  s->text[n] = 0;
  s->end = n;
  s->cursor = 0;
  s->first_visible = 0;
  s->may_advance = 1;
  s->flags |= DI_CHANGED;
  recount(s);
}

// Separates the byte codes that handle_key works on from those it answers with the bell: a few
// named editing keys and the codes 32 to 255.
bool is_typable_byte(di_wc c) {
  switch (c) {
    case DsKcursorLeft:
    case DsKcutRest:
    case DsKnewline:
    case DsKcursorRight:
    case DsKreturn:
    case DsKdeleteAll:
    case DsKinsertMode: return true;
    default: return c >= 32 && c <= 255;
  }
}

// ---- layout ----
void layout(data_input_state* s) {
  // The shown text, its positions and widths are rebuilt only after a change, so code that alters
  // the text or the input direction must set DI_CHANGED. The part below runs on each call, since
  // the cursor may have moved over an unchanged text.
  if (s->flags & DI_CHANGED) {
    s->flags &= ~uint32_t(DI_CHANGED);
    if (bidi_editing(s) && rtl_input(s)) {
      // The characters are put in shown order, and positions[i] tells which index of the text
      // stands at shown place i. The rest of layout uses this map to go between cursor and column.
      int32_t n = TSSbidi_wcs_visual(s->shown, s->text, s->end, s->positions);
      s->shown[n] = 0;
    } else {
      for (int32_t i = 0; i <= s->end; i++) {
        s->shown[i] = s->text[i];
        s->positions[i] = uint16_t(i);
      }
    }
    for (int32_t i = 0; i < s->end; i++) s->widths[i] = uint16_t(char_width(s->shown[i]));
  }
  int32_t n = s->end;
  // With no text there is nothing to scroll or mark, and the code below may count on at least one
  // character.
  if (n == 0) {
    s->nchars = s->outlen = s->ghost = s->cursor_column = 0;
    s->shown_first = 0;
    return;
  }
  // A cursor left of the visible part pulls that part back to itself.
  if (s->cursor < s->first_visible) s->first_visible = s->cursor;
  int32_t siz = s->siz;
  int32_t first = 0;
  while (first < n && s->positions[first] < s->first_visible) first++;
  // The cursor's character in shown order (n: behind the text).
  int32_t at = n;
  for (int32_t i = 0; i < n; i++)
    if (s->positions[i] == s->cursor) {
      at = i;
      break;
    }
  if (at < first) first = at;
  auto column_of = [&](int32_t from) {
    int32_t c = 0;
    for (int32_t i = from; i < at; i++) c += s->widths[i];
    return c;
  };
  // Scrolls forward until the cursor lies within the field. With siz 5, ten single-width
  // characters, first 0 and the cursor at 7, the column starts as 7; dropping characters 0 to 2
  // makes it 4 and first 3.
  int32_t column = column_of(first);
  while (column >= siz && first < at) column -= s->widths[first++];
  // Takes characters until the field is full. The last one may be two columns wide where one is
  // left, so total can exceed siz; the ghost choice below deals with that.
  int32_t end = first, total = 0;
  while (end < n && total < siz) total += s->widths[end++];
  // All of the rest fits: show more of the text before it.
  if (end == n && first > 0 && s->cursor < s->last) {
    // The comparisons are strict so that a column stays free after the text is pulled back into
    // view.
    while (first > 0 && total + s->widths[first - 1] < siz && column + s->widths[first - 1] < siz) {
      first--;
      total += s->widths[first];
      column += s->widths[first];
    }
  }
  uint32_t ghost = 0;
  // A mark covers an edge character, so it must not land on the cursor's: with the cursor on the
  // first character the mark goes to the end (1), and with the cursor on the last it goes to the
  // start (2). Elsewhere the side of the previous layout is kept if its character is a wide one.
  if (total > siz) {
    // cut by a double-width character at one edge
    if (at == first)
      ghost = 1;
    else if (at == end - 1) {
      if (s->widths[first] > 1)
        ghost = 2;
      else {
        // Dropping a one-column first character takes a total of siz + 1 back to siz. The cursor's
        // column moves left by the same amount.
        total -= s->widths[first];
        column -= s->widths[first];
        first++;
      }
    } else if (s->ghost == 1)
      ghost = s->widths[end - 1] > 1 ? 1 : 2;
    else if (s->ghost == 2)
      ghost = s->widths[first] > 1 ? 2 : 1;
    else
      ghost = s->widths[end - 1] > 1 ? 1 : 2;
  } else if (first > 0 || end < n) {
    // Text is hidden but the characters fit exactly or leave room. The end is marked first, unless
    // the cursor stands on the last shown character. In the example with siz 5, characters 3 to 7
    // are shown and the cursor is on 7, so the start gets the mark.
    if (total == siz && end < n && !(at == end - 1 && first > 0))
      ghost = 1;
    else if (first > 0)
      ghost = 2;
    else if (end < n)
      ghost = 1;
  }
  s->ghost = ghost;
  s->outlen = uint32_t(std::min(total, siz));
  if (ghost == 0) s->outlen = uint32_t(total);
  s->shown_first = first;
  s->nchars = uint32_t(end - first);
  s->cursor_column = uint32_t(column);
  // Remembered as an index of the text, not a shown place, so the next call starts scrolling from
  // here even if the shown order has been rebuilt.
  s->first_visible = s->positions[first];
}

// ---- checks of an accepted text ----
bool validate(data_input_state* s) {
  // The cursor goes back to the start for the drawing that follows in accept. The number checks
  // below move it again, to the character they object to.
  s->cursor = 0;
  s->first_visible = 0;
  s->flags |= DI_CHANGED;
  bool ok = true;
  int32_t n = s->end;
  int32_t minimum = s->minl;
  const di_wc* t = s->text;
  if (n == 0 && (s->flags & DI_MANDATORY)) {
    message(s, "You have to enter something");
    return false;
  }
  // A lone comma is accepted as it is, before the number, alignment and length checks.
  if (n == 1 && t[0] == ',') return true;
  if ((s->flags & DI_EXPONENT) && n == 1 && (t[0] == 'e' || t[0] == 'E')) {
    s->text[0] = 'E';
    return true;
  }
  if (s->flags & DI_YESNO) {
    // A text of any other length gives 0 here, which is neither letter, so an empty answer is
    // refused as well. The accepted letter is stored in upper case.
    di_wc c = n == 1 ? TSStowupper(t[0]) : 0;
    if (c != 'Y' && c != 'N') {
      message(s, "Please enter Y or N");
      return false;
    }
    s->text[0] = c;
    return true;
  }
  // A single character that the allowed list names is taken as it is, without having to be a
  // digit.
  if ((s->flags & (DI_NUMBER | DI_INTEGER)) && !(n == 1 && s->allowed[0] && in_list(s->allowed, t[0]))) {
    int32_t i = 0;
    if (i < n && t[i] == '-') {
      i++;
      // The sign doesn't count towards the minimum: with minl 3, "-12" has three characters but
      // needs four.
      minimum++;
    }
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    // Point and comma both serve as the decimal sign. For an integer field the cursor is put on it
    // before the message.
    if (i < n && (t[i] == '.' || t[i] == ',')) {
      if (s->flags & DI_INTEGER) {
        s->cursor = i;
        message(s, "Integer expected");
        return false;
      }
      i++;
      while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    }
    if (i < n) {
      s->cursor = i;
      message(s, "Digit expected");
      return false;
    }
  }
  if (s->flags & (DI_LEFT | DI_RIGHT | DI_CENTRE)) {
    int32_t a = 0, b = n;
    while (a < b && s->text[a] == ' ') a++;
    while (b > a && s->text[b - 1] == ' ') b--;
    int32_t len = b - a;
    // The text is first moved to the front without its outer blanks, then shifted by `before`.
    // Both moves overlap themselves, which memmove allows and memcpy doesn't.
    std::memmove(s->text, s->text + a, size_t(len) * sizeof(di_wc));
    int32_t width = 0, bytes = 0;
    for (int32_t i = 0; i < len; i++) {
      width += char_width(s->text[i]);
      bytes += char_bytes(s->text[i]);
    }
    // The padding fills the field's columns but stays within maxbytes, a blank costing one byte,
    // and within the capacity less the closing 0.
    int32_t pad = std::max(0, std::min<int32_t>(s->siz - width, s->maxbytes - bytes));
    pad = std::min(pad, int32_t(s->capacity) - 1 - len);
    // "abc" in a field of 10 columns has a pad of 7: right puts 7 blanks before it, centre 3
    // before and 4 behind, left all 7 behind. If several are set, left wins over right, and right
    // over centre.
    int32_t before = (s->flags & DI_RIGHT) ? pad : (s->flags & DI_CENTRE) ? pad / 2 : 0;
    if (s->flags & DI_LEFT) before = 0;
    std::memmove(s->text + before, s->text, size_t(len) * sizeof(di_wc));
    for (int32_t i = 0; i < before; i++) s->text[i] = ' ';
    for (int32_t i = before + len; i < len + pad; i++) s->text[i] = ' ';
    s->end = len + pad;
    s->text[s->end] = 0;
    n = s->end;
    recount(s);
  }
  // The length is taken after the alignment, so its padding blanks count towards the minimum.
  if (n < minimum) {
    message(s, "Too short");
    ok = false;
  }
  return ok;
}

// ---- insertion ----
void insert_char(data_input_state* s, di_wc c) {
  // In overwrite mode a character typed at the first place starts a new text in place of the old
  // one. DI_KEEP turns this off, and insert mode doesn't do it.
  if (!(s->flags & DI_INSERT) && s->cursor == 0 && !(s->flags & DI_KEEP) && s->end > 0) {
    s->end = 0;
    s->text[0] = 0;
    s->bytes = 0;
    s->flags |= DI_CHANGED;
  }
  // Push mode: next to a run of the other direction the cursor keeps its
  // logical side of that run. The characters typed so pile up behind the
  // cursor in the order they are typed: each goes behind those of its own
  // direction that stand at the cursor already, and none overwrites them.
  di_wc before = s->cursor > 0 ? s->text[s->cursor - 1] : 0;
  bool push = bidi_editing(s) && rtl_input(s) && mr_res.push_mode && before &&
              (TSSiswrtl(before) != 0) != (TSSiswrtl(c) != 0);
  int32_t at = s->cursor;
  if (push)
    while (at < s->end && (TSSiswrtl(s->text[at]) != 0) == (TSSiswrtl(c) != 0)) at++;
  // The new totals are worked out before anything is changed, so a refused character leaves text
  // and counts alone. When overwriting, the old character's share is taken off: a four-byte
  // character over a one-byte one adds 3.
  int32_t add_bytes = char_bytes(c), add_width = char_width(c);
  bool replace = !(s->flags & DI_INSERT) && at == s->cursor && at < s->end;
  int32_t bytes = s->bytes + add_bytes, width = text_width(s) + add_width;
  if (replace) {
    bytes -= char_bytes(s->text[at]);
    width -= char_width(s->text[at]);
  }
  bool grows = !replace;
  // Four limits apply: bytes, columns, array capacity, and for an insertion before existing
  // characters a text that already reaches past `last`.
  if (bytes > s->maxbytes || width > s->maxl || (grows && s->end + 1 >= s->capacity) ||
      (grows && at < s->end && s->end > s->last)) {
    bell(s);
    return;
  }
  if (grows) {
    // The count includes the closing 0, which moves up with the rest.
    std::memmove(s->text + at + 1, s->text + at, size_t(s->end - at + 1) * sizeof(di_wc));
    s->end++;
  }
  s->text[at] = c;
  s->bytes = bytes;
  s->flags |= DI_CHANGED;
  if (push) return;
  // At the final place the cursor stays put, and may_advance 0 records that the field has been
  // filled. With maxbytes 3, `last` is 2, and the third character sets it. data_input_events uses
  // this for the automatic end.
  if (s->cursor >= s->last)
    s->may_advance = 0;
  else
    s->cursor++;
}

// Keeps the flag, s->rtl and the keyboard language of the main window in step. DI_CHANGED is set
// because the shown order may differ afterwards.
void set_direction(data_input_state* s, bool text_rtl) {
  if (text_rtl)
    s->flags |= DI_TEXT_RTL;
  else
    s->flags &= ~uint32_t(DI_TEXT_RTL);
  s->rtl = text_rtl ? 1 : 0;
  s->io->keyboard_lang(int32_t(s->pid), int32_t(s->main_window), s->rtl);
  s->flags |= DI_CHANGED;
}

// Draws whether or not the text passed, since validate may have padded it, changed its case or
// moved the cursor.
bool accept(data_input_state* s) {
  bool ok = validate(s);
  data_input_draw(s, false);
  return ok;
}

// The editing keys and characters (steps 5 to 7 of an event).
int handle_key(data_input_state* s, int32_t code) {
  // Compared as unsigned: a four-byte character carries its lead byte in the top eight bits and
  // would be negative as a signed number.
  if (uint32_t(code) >= 256) {
    if (uint32_t(code) >> 24 == TSS_LEAD) {
      if (!(s->flags & DI_MB)) {
        bell(s);
        return DI_R_NO_EVENT;
      }
    } else if (code != DsKhome && code != DsKend && code != DsKinsert &&
               (code < DsKtextDirection || code > DsKinputDirection)) {
      // Any other key beyond the byte range ends the input at once, without validate. It is kept
      // in end_key for data_input_end to report.
      s->end_key = uint16_t(code);
      return DI_R_ACCEPTED;
    }
  } else {
    code = int32_t(convert_case(s, di_wc(code)));
    // Typed at the first place, a character of this list ends the input instead of becoming text.
    // If insert mode was switched on within the field, not by the general setting, the character
    // is typed normally.
    if (s->cursor == 0 && in_list(s->leading_end, di_wc(code)) && !((s->flags & DI_INSERT) && !mr_res.insert_mode)) {
      s->end_key = uint16_t(code);
      return DI_R_ACCEPTED;
    }
    if (!is_typable_byte(di_wc(code))) {
      bell(s);
      return DI_R_NO_EVENT;
    }
  }
  switch (code) {
    case DsKreturn:
    case DsKnewline:
      return accept(s) ? DI_R_ACCEPTED : DI_R_GOES_ON;
    case DsKhome:
      s->cursor = s->first_visible = 0;
      // Moving the cursor or deleting sets may_advance again and so cancels a pending automatic
      // end.
      s->may_advance = 1;
      return DI_R_GOES_ON;
    case DsKcursorLeft:
      if (s->cursor == 0)
        bell(s);
      else
        s->cursor--;
      s->may_advance = 1;
      return DI_R_GOES_ON;
    case DsKcursorRight:
      // The cursor may stand behind the text, but not beyond `last`.
      if (s->cursor < s->end && s->cursor < s->last) {
        s->cursor++;
        s->may_advance = 1;
      } else
        bell(s);
      return DI_R_GOES_ON;
    case DsKcutRest:
      s->end = s->cursor;
      s->text[s->end] = 0;
      recount(s);
      s->flags |= DI_CHANGED;
      return DI_R_GOES_ON;
    case DsKdeleteAll:
      s->end = s->cursor = s->first_visible = 0;
      s->text[0] = 0;
      s->bytes = 0;
      s->may_advance = 1;
      s->flags |= DI_CHANGED;
      return DI_R_GOES_ON;
    case DsKinsertMode:
    case DsKinsert:
      s->flags ^= DI_INSERT;
      set_mode(s);
      return DI_R_GOES_ON;
    case DsKdelete:
      // Delete in an empty field brings the start text back, by the same set-up as at the
      // beginning.
      if (s->end == 0 && s->cursor == 0) {
        setup_text(s);
      } else if (s->cursor < s->end) {
        // Moves the characters behind the cursor together with the closing 0, hence end - cursor
        // entries. With the cursor behind the text, the branch below removes the last character
        // instead.
        std::memmove(s->text + s->cursor, s->text + s->cursor + 1, size_t(s->end - s->cursor) * sizeof(di_wc));
        s->end--;
      } else if (s->cursor > 0) {
        s->cursor--;
        s->end--;
        s->text[s->end] = 0;
      }
      recount(s);
      s->may_advance = 1;
      s->flags |= DI_CHANGED;
      return DI_R_GOES_ON;
    case DsKend:
      s->cursor = std::min(s->end, s->last);
      s->may_advance = 1;
      return DI_R_GOES_ON;
    case DsKtextDirection:
      if (bidi_editing(s) && rtl_input(s))
        set_direction(s, !(s->flags & DI_TEXT_RTL));
      else
        bell(s);
      return DI_R_GOES_ON;
    case DsKinputDirection: {
      bool any_rtl = false;
      // The input direction can be switched only while the text holds no right-to-left character;
      // otherwise the bell sounds.
      for (int32_t i = 0; i < s->end; i++) any_rtl = any_rtl || TSSiswrtl(s->text[i]);
      if (bidi_editing(s) && !any_rtl) {
        s->flags ^= DI_INPUT_RTL;
        set_direction(s, rtl_input(s));
      } else
        bell(s);
      return DI_R_GOES_ON;
    }
    case DsKctrlHome:
      if (!bidi_editing(s)) bell(s);
      return DI_R_GOES_ON;
    default:
      break;
  }
  di_wc c = di_wc(code);
  // A refused character gives a message and leaves the text alone. The test comes after the
  // editing keys, so the lists can't block those.
  if (in_list(s->forbidden, c) || (s->allowed[0] && !in_list(s->allowed, c))) {
    char one[8] = {};
    TSSwc2mbs(one, c);
    char text[64];
    std::snprintf(text, sizeof text, "'%s' is not allowed", one);
    message(s, text);
    return DI_R_GOES_ON;
  }
  insert_char(s, c);
  return DI_R_GOES_ON;
}

// The character under a click at a column of the field.
void place_cursor(data_input_state* s, int32_t offset) {
  // The click is matched against the layout, so it must be current before its first place and
  // widths are read.
  layout(s);
  int32_t column = 0;
  int32_t i = s->shown_first;
  int32_t stop = s->shown_first + int32_t(s->nchars);
  // For right-to-left input columns count from the right edge, as for the cursor in
  // data_input_draw: in a field of 10, a click on offset 9 is column 0.
  if (rtl_input(s)) offset = s->siz - 1 - offset;
  for (; i < stop; i++) {
    // A click on either column of a wide character finds that character. A click behind the text
    // puts the cursor at its end.
    if (offset < column + s->widths[i]) break;
    column += s->widths[i];
  }
  s->cursor = i < stop ? s->positions[i] : s->end;
  if (s->cursor > s->last) s->cursor = s->last;
  s->may_advance = 1;
}

void trace_text(const char* label, const char* text) {
  char esc[1200];
  al_escape(text, esc, 0);
  // Keeps the log line short: at most 108 characters of the escaped text are printed.
  esc[108] = 0;
  log_printf("\t%s'%s'\n", label, esc);
}

}  // namespace

// Turns keys of the display into the codes handle_key works with. Left and right change places for
// right-to-left input, so the cursor moves the way the arrow points while handle_key still counts
// along the text.
int32_t di_map_key(int32_t code, int32_t modifier, bool input_rtl) {
  switch (code) {
    case DsKdown: return DsKnewline;
    case DsKup: return DsKctrlK;
    case DsKleft: return input_rtl ? DsKcursorRight : DsKcursorLeft;
    case DsKright: return input_rtl ? DsKcursorLeft : DsKcursorRight;
    case DsKhome: return (modifier & DS_KEY_MOD_CTRL) ? DsKctrlHome : DsKhome;
    case DsKinsert: return (modifier & DS_KEY_MOD_CTRL) ? DsKtextDirection : DsKinsert;
    case DsKpageUp: return DsKctrlU;
    case DsKpageDown: return DsKctrlD;
    default: return code;
  }
}

// Reads the options from left to right and appends to the three lists, which data_input_begin must
// have reserved and emptied. Blanks, commas and unknown characters are stepped over one at a time.
void data_input_options(data_input_state* s, const char* options) {
  bool point_given = false;
  const char* p = options ? options : "";
  auto list_option = [&](di_wc* list, uint16_t cap, size_t skip) {
    const char* v;
    size_t n;
    if (option_value(p + skip, &v, &n, &p)) add_to_list(list, cap, v, n);
  };
  while (*p) {
    // Whole words are tried before the single letters at the end. Otherwise FILL would be read as
    // F, and MIN would yield its N.
    if (keyword(p, "+ABIDI")) {
      s->flags |= DI_ABIDI;
      p += 6;
    } else if (keyword(p, "+BIDI")) {
      s->flags |= DI_TEXT_RTL | DI_INPUT_RTL;
      p += 5;
    } else if (keyword(p, "FILL") || keyword(p, "LEN") || keyword(p, "LIB")) {
      int kind = keyword(p, "FILL") ? 0 : keyword(p, "LEN") ? 1 : 2;
      const char* v;
      size_t n;
      // Starting at the word's fourth character serves all three words, as option_value looks for
      // the quote from there. It also moves p past the value.
      if (option_value(p + 3, &v, &n, &p)) {
        if (kind == 0 && n > 0) {
          di_wc c = TSSmbs2wc(v);
          s->fill_attribute = 0;
          // The letters r and u choose a video attribute and a blank instead of standing for
          // themselves.
          if (c == 'r' || c == 'u') {
            s->fill_attribute = c == 'r' ? 1024 : 2048;
            c = ' ';
          }
          s->fill = c;
        } else if (kind == 1) {
          s->siz = uint16_t(std::clamp(value_number(v, n), 0, 65535));
        } else if (kind == 2) {
          // Stored as given; data_input_begin brings it within the caller's buffer afterwards.
          s->maxbytes = value_number(v, n);
        }
      }
    } else if (keyword(p, "DFORMAT") || keyword(p, "FORMAT") || keyword(p, "MIN") || keyword(p, "MAX")) {
      const char* word = keyword(p, "DFORMAT") ? "DFORMAT" : keyword(p, "FORMAT") ? "FORMAT" : keyword(p, "MIN") ? "MIN" : "MAX";
      char text[64];
      std::snprintf(text, sizeof text, "Warning: old option ignored: %s\n", word);
      s->io->warning(int32_t(s->pid), 2, text);
      p += std::strlen(word);
    } else if (keyword(p, "MB")) {
      s->flags |= DI_MB;
      p += 2;
    } else if (keyword(p, "TSS")) {
      s->flags |= DI_MB;
      p += 3;
    } else if (keyword(p, "T=") || keyword(p, "T'")) {
      list_option(s->allowed, s->allowed_capacity, 1);
    } else if (keyword(p, "V=") || keyword(p, "V'")) {
      list_option(s->forbidden, s->forbidden_capacity, 1);
    } else if (keyword(p, "L=") || keyword(p, "L'")) {
      list_option(s->leading_end, s->leading_end_capacity, 1);
    } else {
      switch (TSStowupper(static_cast<unsigned char>(*p))) {
        case '<': s->flags |= DI_LEFT; break;
        case '>': s->flags |= DI_RIGHT; break;
        case 'S': s->flags |= DI_CENTRE; break;
        case 'B': s->flags |= DI_MANDATORY; break;
        case 'C': s->flags |= DI_KEEP; break;
        case 'E': s->flags |= DI_EXPONENT; break;
        case 'F': s->flags |= DI_NO_POINT; point_given = true; break;
        case 'G': s->flags |= DI_NUMBER; break;
        case 'N': s->flags |= DI_INTEGER; break;
        case 'K': s->flags |= DI_LOWER; break;
        case 'U': s->flags |= DI_UPPER; break;
        case 'P': s->flags |= DI_PASSWORD; break;
        case 'R': s->flags |= DI_AUTO_END; break;
        case 'X': s->flags |= DI_SHOW; break;
        case 'Y': s->flags |= DI_YESNO; break;
        case 'D': {
          s->io->warning(int32_t(s->pid), 2, "Warning: old option ignored: D\n");
          break;
        }
        default: break;
      }
      p++;
    }
  }
  // An empty list already allows every character, so adding to it would restrict the field to the
  // letter E.
  if ((s->flags & DI_EXPONENT) && s->allowed[0]) add_to_list(s->allowed, s->allowed_capacity, "eE", 2);
  // Done after the loop so that the order of the options doesn't matter: a number field drops
  // these flags even if MB or +BIDI comes last.
  if (s->flags & (DI_NUMBER | DI_INTEGER)) s->flags &= ~uint32_t(DI_MB | DI_TEXT_RTL | DI_INPUT_RTL);
  // The point ends the input at the first place unless option F was given.
  if (!point_given) add_to_list(s->leading_end, s->leading_end_capacity, ".", 1);
}

// Writes whole characters only and stops before one that would leave no room for the NUL. A size
// of 0 writes nothing.
void data_input_text(const data_input_state* s, char* out, size_t size) {
  if (size == 0) return;
  size_t at = 0;
  for (int32_t i = 0; i < s->end; i++) {
    char c[8];
    int32_t n = TSSwc2mbs(c, s->text[i]);
    if (n <= 0 || at + size_t(n) >= size) break;
    std::memcpy(out + at, c, size_t(n));
    at += size_t(n);
  }
  out[at] = 0;
}

// Sets the field up in a fixed order: room for the lists, options, limits, start text, direction,
// first drawing. False means that a reservation failed, before anything was sent to the display.
bool data_input_begin(data_input_state* s, const di_screen* io, di_storage* storage, const di_request& r) {
  int32_t minl = r.minl, maxl = r.maxl, maxbytes = r.maxbytes;
  di_wc fill;
  // With neither length given the field is a plain line of 132 characters with a blank fill,
  // whatever maxbytes was asked for.
  if (minl == 0 && maxl == 0) {
    maxl = maxbytes = 132;
    fill = ' ';
  } else {
    fill = al_settings.input_ch ? static_cast<unsigned char>(al_settings.input_ch) : '.';
  }
  // The setting names the fill as FILL does: "r" and "u" are blanks in
  // reverse video and underlined.
  int32_t fill_attribute = fill == 'r' ? 1024 : fill == 'u' ? 2048 : 0;
  if (fill_attribute) fill = ' ';
  s->io = io;
  s->window = uint32_t(r.window);
  s->line = uint16_t(std::max(0, r.line));
  s->col = uint16_t(std::max(0, r.column));
  s->fill = fill;
  s->fill_attribute = fill_attribute;
  s->may_advance = 1;
  s->siz = 0;
  s->end_key = 0;
  s->flags = 0;
  s->ghost = 0;
  // Set before the options are read, so that LIB can replace it.
  s->maxbytes = maxbytes;
  // The lists first need room: a first reservation for the options.
  uint16_t want = uint16_t(clamp_bytes(std::max(maxbytes, 0), r.out_size) + 10);
  size_t opt_len = r.options ? std::strlen(r.options) : 0;
  // The options' length plus 8 is room enough for any list they contain, with the added "eE", the
  // point and the closing 0.
  uint16_t list_want = uint16_t(std::min<size_t>(opt_len + 8, 65535));
  if (!storage->reserve(storage->owner, s, std::max(want, list_want))) return false;
  s->allowed[0] = s->forbidden[0] = s->leading_end[0] = 0;
  data_input_options(s, r.options);
  // The options may have changed maxbytes, so it is limited again. The text set-up below depends
  // on the limits made here.
  s->maxbytes = clamp_bytes(s->maxbytes, r.out_size);
  s->maxl = uint16_t(std::clamp(maxl, 0, k_max_bytes));
  s->minl = uint16_t(std::clamp(minl, 0, int32_t(s->maxl)));
  if (s->siz == 0 || s->siz > s->maxl) s->siz = s->maxl;
  // At least one column is needed, as layout scrolls until the cursor's column is below siz.
  if (s->siz == 0) s->siz = 1;
  // LIB may ask for more than was reserved: maxbytes 50 reserves at least 60 entries, but LIB'200'
  // needs 210 if the caller's buffer is large enough.
  uint16_t cap = uint16_t(s->maxbytes + 10);
  if (cap > s->capacity && !storage->reserve(storage->owner, s, cap)) return false;
  // start text, wide, at most maxbytes bytes
  const char* start = r.start ? r.start : "";
  // Leading blanks of an aligned field are padding that validate will add again, so they are left
  // out while the text is edited.
  if ((s->flags & (DI_LEFT | DI_RIGHT | DI_CENTRE)) && !(s->flags & DI_SHOW))
    while (*start == ' ') start++;
  int32_t n = 0, bytes = 0;
  for (const char* p = start; p && *p && n < s->capacity - 1;) {
    di_wc c = TSSmbs2wc(p);
    // A character that doesn't fit whole ends the start text.
    if (bytes + char_bytes(c) > s->maxbytes) break;
    bytes += char_bytes(c);
    s->start_text[n++] = c;
    p = TSSmbsinc(p);
  }
  s->start_text[n] = 0;
  s->last = std::max(0, s->maxbytes - 1);
  setup_text(s);
  s->ghoststart = al_settings.ghoststart && *al_settings.ghoststart ? TSSmbs2wc(al_settings.ghoststart) : 0xAB;
  s->ghostend = al_settings.ghostend && *al_settings.ghostend ? TSSmbs2wc(al_settings.ghostend) : 0xBB;
  io->set_mode(int32_t(s->pid), int32_t(s->window), 2);
  // An +ABIDI field starts right to left if its start text has a character above 0x7f, or if it is
  // empty and the general setting asks for it.
  if (TSSbidi_on() && (s->flags & DI_ABIDI)) {
    bool wide = false;
    for (int32_t i = 0; i < n; i++) wide = wide || s->start_text[i] > 0x7f;
    if ((n == 0 && al_settings.bidi) || wide) s->flags |= DI_TEXT_RTL | DI_INPUT_RTL;
  }
  if (mr_res.append_mode) {
    s->cursor = std::min(s->end, s->last);
  }
  if (mr_res.insert_mode) s->flags |= DI_INSERT;
  s->rtl = (s->flags & DI_TEXT_RTL) ? 1 : 0;
  io->keyboard_lang(int32_t(s->pid), int32_t(s->main_window), s->rtl);
  // data_input_draw returns early for a password field, so the layout is made here to be valid in
  // that case too.
  layout(s);
  data_input_draw(s, false);
  if (dbg_flags & DBG_dbgdata) {
    log_printf("** data.input (pid %d, gid %d, wid %d, line %d, col %d):\n", int(s->pid), int(s->gid), int(s->window),
               int(s->line), int(s->col));
    trace_text("options  ", r.options ? r.options : "");
    trace_text("oinp     ", start);
    log_printf("\tminl     %d\n\tmaxl     %d\n\tmaxbytes %d\n\tbytes    %d\n\tsiz      %d\n\tflags    %o (octal)\n",
               int(s->minl), int(s->maxl), int(s->maxbytes), int(s->bytes), int(s->siz), unsigned(s->flags));
  }
  // Cleared first, because data_input_area does nothing while an area is marked as open.
  s->area_open = 0;
  data_input_area(s);
  return true;
}

// Handles at most one event that matters to the field and returns what became of it; events of
// other kinds are read and skipped. The caller is expected to call again while the input goes on.
int data_input_events(data_input_state* s) {
  if (!(s->flags & DI_CURSOR_ON)) {
    s->io->cursor(int32_t(s->pid), int32_t(s->window), 1);
    s->flags |= DI_CURSOR_ON;
  }
  // A field with DI_AUTO_END that was just filled ends as if Return (13) had been typed. After a
  // message it waits for an event first, or the same end would be tried again at once.
  if (!s->may_advance && (s->flags & DI_AUTO_END) && s->cursor == s->last && s->cursor < s->end &&
      !(s->flags & DI_ERROR))
    return handle_key(s, 13);
  s->flags &= ~uint32_t(DI_ERROR);
  int32_t w[12];
  for (;;) {
    if (!s->io->next_event(int32_t(s->pid), w)) return DI_R_NO_EVENT;
    switch (w[0]) {
      case DsEbuttonPress:
      case DsEbuttonDPress: {
        // Event positions are 1-based and the field's are 0-based, hence the - 1. A single click
        // inside the field moves the cursor; another click in the window tries to accept the text,
        // and a refused text keeps the input going.
        if (uint32_t(w[2]) != s->window) {
          if (!s->debugger) return DI_R_NO_EVENT;
        } else if (w[0] == DsEbuttonPress && w[4] - 1 == s->line && w[3] - 1 >= s->col && w[3] - 1 < s->col + s->siz) {
          place_cursor(s, w[3] - 1 - s->col);
          return DI_R_CURSOR_MOVED;
        }
        if (accept(s)) {
          s->end_key = 13;
          return DI_R_CLICK;
        }
        return DI_R_GOES_ON;
      }
      case DsEkeyPress:
        return handle_key(s, di_map_key(w[3], w[6], rtl_input(s)));
      case DsEresizeWindow:
        return DI_R_RESIZE;
      case DsEmenuSelect:
      case DsEbuttonSelect:
        return DI_R_SELECT;
      case DsEbucketMessage:
      case DsEchannelEvent:
        return DI_R_MESSAGE;
      default:
        continue;  // skipped
    }
  }
}

// Builds the whole field as one string and writes it in one call. The final drawing shows the text
// from its start, with blanks for the fill, and leaves out placing the cursor and updating the
// window.
void data_input_draw(data_input_state* s, bool final_drawing) {
  if (s->flags & DI_PASSWORD) return;
  if (final_drawing) {
    s->cursor = 0;
    s->first_visible = 0;
  }
  layout(s);
  int32_t pid = int32_t(s->pid), win = int32_t(s->window);
  // The cursor is hidden while the field is written and shown again only if it was on before.
  bool was_on = s->flags & DI_CURSOR_ON;
  if (was_on) s->io->cursor(pid, win, 0);
  s->io->go_to(pid, win, s->line, s->col);
  bool rtl = rtl_input(s);
  di_wc mark_end = rtl ? s->ghoststart : s->ghostend, mark_start = rtl ? s->ghostend : s->ghoststart;
  std::string text;
  int32_t columns = 0, bytes = 0;
  auto put = [&](di_wc c, int32_t width) {
    char b[8];
    int32_t n = TSSwc2mbs(b, c);
    text.append(b, size_t(std::max(n, 0)));
    columns += width;
    bytes += char_bytes(c);
  };
  int32_t first = s->shown_first, count = int32_t(s->nchars);
  // A mark stands in the edge column of the character it replaces; the rest
  // of that character's columns within the field are blank.
  int32_t wide = 0;
  for (int32_t i = 0; i < count; i++) wide += s->widths[first + i];
  // The columns by which the shown characters exceed the field. The edge character gives them up
  // when it is replaced by a mark.
  int32_t over = std::max(0, wide - int32_t(s->siz));
  if (s->ghost && count == 1) {
    put(mark_end, 1);
  } else {
    for (int32_t i = 0; i < count; i++) {
      int32_t k = first + i;
      // A two-column character that fits leaves one blank beside its mark; one that sticks out by
      // a column leaves none. The columns written then add up to the field's width.
      int32_t blanks = std::max(0, s->widths[k] - over - 1);
      if (s->ghost == 1 && i == count - 1) {
        for (int32_t b = 0; b < blanks; b++) put(' ', 1);
        put(mark_end, 1);
      } else if (s->ghost == 2 && i == 0) {
        put(mark_start, 1);
        for (int32_t b = 0; b < blanks; b++) put(' ', 1);
      } else {
        put(s->shown[k], s->widths[k]);
      }
    }
  }
  int32_t rest = std::max(0, int32_t(s->siz) - columns);
  bool blanks = final_drawing || s->end_key || s->fill_attribute;
  std::string fill;
  for (int32_t i = 0; i < rest; i++) {
    di_wc c = blanks ? ' ' : s->fill;
    // The fill shows how much can still be typed: with siz 10, maxbytes 4 and the text "ab", two
    // fill characters follow and then six blanks.
    if (bytes + char_bytes(c) > s->maxbytes) c = ' ';
    char b[8];
    int32_t n = TSSwc2mbs(b, c);
    fill.append(b, size_t(std::max(n, 0)));
    bytes += char_bytes(c);
  }
  std::string all = rtl ? fill + text : text + fill;
  if (rtl) {
    std::string reversed(all.size() + 1, '\0');
    TSSreverse_tssmbs(reversed.data(), all.c_str(), int32_t(all.size()));
    all.assign(reversed.c_str(), all.size());
  }
  s->io->write(pid, win, all.data(), int32_t(all.size()), s->fill_attribute);
  if (!final_drawing) {
    // At column 5 with siz 10, cursor column 2 is screen column 7, or 5 + 10 - 1 - 2 = 12 when
    // counted from the right.
    int32_t c = rtl ? s->col + s->siz - 1 - int32_t(s->cursor_column) : s->col + int32_t(s->cursor_column);
    s->io->go_to(pid, win, s->line, c);
    if (was_on) s->io->cursor(pid, win, 1);
    // With DI_SHOW the window isn't brought up to date here.
    if (!(s->flags & DI_SHOW)) s->io->update(pid, win);
  }
}

// Opens the field's area once; area_open makes repeated calls harmless and tells data_input_end to
// close it.
void data_input_area(data_input_state* s) {
  if (!s->areas || s->area_open) return;
  s->io->area_begin(int32_t(s->pid), int32_t(s->window), s->line, s->col, s->siz);
  s->area_open = 1;
}

// Closes the area, hides the cursor, draws the field a last time and fills `out` according to how
// the input ended.
int data_input_end(data_input_state* s, int result, char* out, size_t out_size) {
  int32_t pid = int32_t(s->pid), win = int32_t(s->window);
  if (out_size) out[0] = 0;  // a buffer too small for an end key still ends
  if (s->area_open) {
    s->io->area_end(pid, win);
    s->area_open = 0;
  }
  if (s->flags & DI_CURSOR_ON) {
    s->io->cursor(pid, win, 0);
    // Cleared before the final drawing, which would otherwise switch the cursor on and off again
    // by this flag.
    s->flags &= ~uint32_t(DI_CURSOR_ON);
  }
  data_input_draw(s, true);
  s->io->go_to(pid, win, s->line, s->col);
  // When the input was broken off by a click, resize, selection or message, the caller gets the
  // start text back, not what was typed.
  if (result == DI_R_CLICK || result == DI_R_RESIZE || result == DI_R_SELECT || result == DI_R_MESSAGE) {
    size_t at = 0;
    for (int32_t i = 0; s->start_text[i] && out_size; i++) {
      char c[8];
      int32_t n = TSSwc2mbs(c, s->start_text[i]);
      if (n <= 0 || at + size_t(n) >= out_size) break;
      std::memcpy(out + at, c, size_t(n));
      at += size_t(n);
    }
    if (out_size) out[at] = 0;
    return result;
  }
  if (s->end_key == 856) {
    s->io->debug_reset(pid);
    return DI_R_RESTART;
  }
  // No end key means the text itself was accepted. Otherwise the result is one character, the low
  // byte of the key.
  if (s->end_key == 0)
    data_input_text(s, out, out_size);
  else if (out_size > 1) {
    out[0] = char(s->end_key & 0xff);
    out[1] = 0;
  }
  // Puts the window back into overwrite mode and the keyboard back to left to right, whatever was
  // switched during the input.
  s->io->set_mode(pid, win, 2);
  s->io->keyboard_lang(pid, int32_t(s->main_window), 0);
  if (dbg_flags & DBG_dbgdata) {
    trace_text("dinp     ", out);
    log_printf("\tnchars   %d\n\toutlen   %d\n\tghost    %s\n", int(s->nchars), int(s->outlen),
               s->ghost == 1 ? "at end of string" : s->ghost == 2 ? "at start of string" : "not present");
  }
  return DI_R_ACCEPTED;
}
