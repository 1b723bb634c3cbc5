// Field lists and the text of a field's display.
#include "forms/frm_field.h"

#include <cstdio>
#include <cstring>

#include "builtins/bi_fmt.h"
#include "charsets/tss_width.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_draw.h"
#include "forms/frm_slots.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

// A bound for walks that have no form at hand: more links than any form
// can have fields means a damaged list.
constexpr int32_t k_max_walk = 1 << 17;

bool is_last(const attr* a) { return a->link_flags & FRM_LAST_FIELD; }

// Marks a itself even when its occurrence link is null, because the test comes after the first
// store. It then follows the ring until it is back at a, meets a null link or reaches the step
// bound. The value is narrowed to eight bits.
void ring_set_currkey(attr* a, int value) {
  attr* p = a;
  int32_t steps = 0;
  do {
    p->currkey = static_cast<uint8_t>(value);
    p = p->occurrence;
  } while (p && p != a && ++steps < k_max_walk);
}

}  // namespace

// From a field of block 0 the plain neighbour is taken, whatever block that one has. From block 1
// in a list with blocks 1, 2, 1, the first field leads to the third.
attr* next_form_field(const attr* a) {
  if (!a || is_last(a)) return nullptr;
  int32_t steps = 0;
  for (attr* p = a->next; p && steps < k_max_walk; p = p->next, steps++) {
    // The match is tested before the last-field mark, so the last field can itself be the answer.
    if (a->frmn == 0 || p->frmn == a->frmn) return p;
    if (is_last(p)) return nullptr;
  }
  return nullptr;
}

attr* prev_form_field(const attr* a) {
  if (!a) return nullptr;
  int32_t steps = 0;
  // The last-field mark only bounds forward walks; going back, the null prev link that
  // link_form_fields gives the first field ends the loop.
  for (attr* p = a->prev; p && steps < k_max_walk; p = p->prev, steps++)
    if (a->frmn == 0 || p->frmn == a->frmn) return p;
  return nullptr;
}

void frm_walk_fields(const fattr* f, bool (*fn)(attr* a, void* arg), void* arg) {
  if (!f || !f->fields) return;
  attr* a = f->fields;
  for (int32_t i = 0; a && i < f->field_count; i++) {
    // fn runs before the mark is tested, so the last field is visited too. The successor is looked
    // up after fn returns, so fn must leave a's links usable.
    if (!fn(a, arg) || is_last(a)) return;
    a = next_form_field(a);
  }
}

// Narrows down in steps: the first hash entry of that name, then the entry of the tab shown, then
// the one showing the wanted array element, and finally a field that is not an added occurrence.
attr* find_form_field(fattr* f, const char* name) {
  if (!f) f = frm_current_form(proces_header);
  if (!f || !f->fields_by_name || !name) return nullptr;
  attr* a = static_cast<attr*>(hash_find(f->fields_by_name, name));
  if (!a) return nullptr;
  // A first hit with frmn 0 is taken whichever tab is shown.
  if (f->ftype == 5 && a->frmn != 0) {
    uint8_t tab = static_cast<uint8_t>(get_predef_ival(FS_FORM_CURR));
    int32_t steps = 0;
    while (a && a->frmn != tab && steps++ < k_max_walk) a = static_cast<attr*>(hash_find_next(f->fields_by_name, a));
    // The loop above may also stop at its step bound while still on a field of another tab, hence
    // the second test of frmn.
    if (!a || a->frmn != tab) return nullptr;
  }
  if (a->flags & 1) {
    // An array field: the one of that name showing "attr.element".
    int32_t element = get_predef_ival(FS_ATTR_ELEMENT);
    // frm_walk_fields takes a plain function pointer, so the lambda cannot capture; what is sought
    // and what was found travel through arg in this struct.
    struct want {
      const char* name;
      int32_t element;
      attr* found;
    } w{a->name, element, nullptr};
    frm_walk_fields(
        f,
        [](attr* p, void* arg) {
          auto* x = static_cast<want*>(arg);
          if (p->element == x->element && std::strcmp(p->name, x->name) == 0) {
            x->found = p;
            return false;
          }
          return true;
        },
        &w);
    a = w.found;
    if (!a) return nullptr;
  }
  return resolve_added_occurrence(a);
}

// Turns the contiguous array into a list: three unmarked fields get next links 1, 2, null and prev
// links null, 0, 1. Rings built earlier by add_occurrence are dropped, since each field linked
// here becomes a ring of one. Entries after a marked last field are not touched.
void link_form_fields(fattr* f) {
  if (!f || !f->fields) return;
  for (int32_t i = 0; i < f->field_count; i++) {
    attr* a = &f->fields[i];
    a->prev = i > 0 ? &f->fields[i - 1] : nullptr;
    bool last = is_last(a) || i + 1 == f->field_count;
    a->next = last ? nullptr : &f->fields[i + 1];
    a->occurrence = a;
    a->added_occurrence = 0;
    if (last) break;
  }
}

// Only the list links change; the last-field mark, field_count, uniq and id stay as they were.
// Both a and n must be non-null.
void insert_field_after(attr* a, attr* n) {
  n->prev = a;
  n->next = a->next;
  // Must come before a->next is overwritten, or n would become its own predecessor.
  if (a->next) a->next->prev = n;
  a->next = n;
}

// The removed field keeps its own links, so a walk standing on it can still move on. Its
// occurrence ring and the form's fields pointer are not changed.
void unlink_field(attr* a) {
  if (a->prev) a->prev->next = a->next;
  if (a->next) a->next->prev = a->prev;
}

// Appends n at the tail and closes the ring again: a, b, back to a becomes a, b, n, back to a. A
// null link counts as the tail, so a field without a ring gets one. Any ring n was in before is
// lost from n's side.
void add_occurrence(attr* a, attr* n) {
  attr* p = a;
  int32_t steps = 0;
  while (p->occurrence && p->occurrence != a && steps++ < k_max_walk) p = p->occurrence;
  p->occurrence = n;
  n->occurrence = a;
}

// Gives the first ring member that is not an added occurrence, or a itself when the ring has none.
// Null stays null.
attr* resolve_added_occurrence(attr* a) {
  if (!a || !a->added_occurrence) return a;
  int32_t steps = 0;
  for (attr* p = a->occurrence; p && p != a && steps < k_max_walk; p = p->occurrence, steps++)
    if (!p->added_occurrence) return p;
  return a;
}

void renumber_fields() {
  frm_block* b = frm_block_of(proces_header);
  if (!b || !b->forms) return;
  // uniq runs on across forms while id restarts: forms of three and two fields get uniq 1 to 5,
  // but id 1 to 3 and then 1 to 2.
  int32_t uniq = 0;
  for (int32_t k = 0; k < b->count; k++) {
    fattr* f = &b->forms[k];
    int32_t id = 0;
    attr* a = f->fields;
    // Follows the plain next links, not next_form_field, so that fields of other tabs are numbered
    // as well.
    for (int32_t i = 0; a && i < k_max_walk; i++, a = a->next) {
      a->uniq = ++uniq;
      a->id = ++id;
      if (is_last(a)) break;
    }
    if (f->form_flags & FRM_LAST) break;
  }
}

void set_key_fields_currkey(dd_column* const* list, int value) {
  for (int i = 0; list && list[i] && i < DD_MAX_LIST; i++) {
    const dd_column* c = list[i];
    if (c->type == DD_COMBINED) set_key_fields_currkey(c->children, value);
    frm_block* b = frm_block_of(proces_header);
    if (!frm_current_form(proces_header) || !b || !b->forms) continue;
    for (int32_t k = 0; k < b->count; k++) {
      fattr* f = &b->forms[k];
      // The lookup yields one field per form; the ring walk spreads the value to its other
      // occurrences.
      if (attr* a = find_form_field(f, c->name)) ring_set_currkey(a, value);
      if (f->form_flags & FRM_LAST) break;
    }
  }
}

// ---- field display ----

symbol* frm_field_cell(const attr* a, symbol* tmp) {
  symbol* v = a->var;
  if (!v) return nullptr;
  bool text = v->flags & SYMF_STRING;
  bool array = v->flags & SYMF_ARRAY;
  // A sttp of 0 means the same as 1, the start of the text.
  int32_t start = a->sttp ? a->sttp : 1;
  if (!array) {
    if (!text || start == 1) return v;
    // A text shown from a later position: the rest of it.
    if (start > v->size || !v->value.s) {
      process_fatal_error("element %d of (%s) out of dims", start, a->name);
      return nullptr;
    }
    *tmp = *v;
    // The copy shares the variable's storage and only starts later: with size 10 and sttp 4 the
    // pointer moves by 3 and the size becomes 7.
    tmp->value.s = v->value.s + (start - 1);
    tmp->dims.data = tmp->value.s;
    tmp->size = v->size - (start - 1);
    return tmp;
  }
  // The element; of a text array from its position `start` on.
  int32_t idx[2] = {a->element, start};
  // A text array takes two subscripts, the element and the position within its text; other arrays
  // take only the element.
  if (array_element_addr(tmp, v, idx, text ? 2 : 1, text ? v->size : -1) != 0) {
    process_fatal_error("element %d of (%s) out of dims", idx[0], a->name);
    return nullptr;
  }
  return tmp;
}

void frm_field_position(const fattr* f, const attr* a, int* line, int* col) {
  *line = a->row;
  *col = a->col;
  if (!a->multioccur) return;
  // Occurrence 1 stays at the field's own position. With step 2, occurrence 3 moves by 4, in lines
  // when horizontal is set and in columns otherwise.
  int32_t off = (get_predef_ival(FS_ACTUAL_OCC) - 1) * f->step;
  if (f->horizontal)
    *line += off;
  else
    *col += off;
}

// A format starting with a percent sign passes through, with format_addition after a comma if
// there is one. Other formats are wrapped between @ signs: F on a double with diga 2 gives %.2@F@,
// on a date %@F@. An empty format gives an empty string, which frm_field_text tests for.
void frm_output_format(const attr* d, char* out, size_t size) {
  const char* o = d->oformat ? d->oformat : "";
  if (!*o)
    out[0] = 0;
  else if (*o == '%')
    std::snprintf(out, size, d->format_addition[0] ? "%s,%s" : "%s", o, d->format_addition);
  else if (d->type == DD_FLOAT || d->type == DD_DOUBLE)
    std::snprintf(out, size, "%%.%d@%s@", d->diga, o);
  else
    std::snprintf(out, size, "%%@%s@", o);
}

namespace {

// mir_prtf with one 4GL value, so that the format's directive takes it
// with the engine's own conversion.
void format_value(symbol* value, const char* format, char* out, int32_t size) {
  symbol_stack_entry args[2] = {};
  // The value goes at index 1, with entry 0 left zeroed, though the count passed is 1.
  args[1].sym = value;
  mir_prtf(args, 1, out, size, format);
}

bool format_double(double v, const char* format, char* out, int32_t size) {
  symbol value{};
  value.flags = SYMF_DOUBLE;
  value.value.d = v;
  value.name = "";
  format_value(&value, format, out, size);
  return true;
}

void unknown_format(uint8_t type, const char* format) {
  const char* text = type == DD_FLOAT || type == DD_DOUBLE ? "Unknown currency format '%s'"
                     : type == DD_DATE || type == DD_K    ? "Unknown date format '%s'"
                                                          : "Unknown format '%s'";
  proc_message(3, text, format);
}

}  // namespace

// Fetches the value by type, stores it in o->previous, turns it into text, aligns it and finally
// fits it to the column width. When there is no cell, out is left empty and o->previous is
// unchanged.
int frm_field_text(const attr* d, attr* o, char* out, size_t size) {
  out[0] = 0;
  symbol tmp{};
  symbol* cell = frm_field_cell(d, &tmp);
  if (!cell) return -1;
  char format[1024];
  frm_output_format(d, format, sizeof format);
  int32_t room = static_cast<int32_t>(size < 8192 ? size : 8192);
  bool formatted = false;
  switch (d->type) {
    case DD_STRING:
    case DD_MBSTRING:
      if (acc_sval(cell, out, room, 2, "frm_display_field") < 0) out[0] = 0;
      if (o->previous.s) {
        // At most imax bytes are kept and the terminator follows them, so previous.s needs room
        // for imax + 1 bytes.
        size_t n = strnlen(out, o->imax);
        std::memcpy(o->previous.s, out, n);
        o->previous.s[n] = 0;
      }
      break;
    case DD_BYTE:
    case DD_SHORT:
    case DD_LONG:
    case DD_U: {
      int32_t v = get_ival(cell);
      o->previous.l = v;
      if (format[0])
        formatted = format_double(v, format, out, room);
      else
        std::snprintf(out, size, "%d", v);
      break;
    }
    case DD_FLOAT:
    case DD_DOUBLE: {
      double v = get_dval_arg(cell);
      o->previous.d = v;
      if (format[0])
        formatted = format_double(v, format, out, room);
      else if (al_dtoa(v, out, size, d->diga) < 0)
        out[0] = 0;
      break;
    }
    case DD_DATE:
    case DD_K: {
      int32_t v = get_ival(cell);
      o->previous.l = v;
      symbol value{};
      value.flags = SYMF_LONG;
      value.value.l = v;
      value.name = "";
      format_value(&value, format, out, room);
      formatted = format[0] != 0;
      break;
    }
    case DD_ENUM:
    case DD_SET: {
      int32_t v = get_ival(cell);
      o->previous.l = v;
      // Without a domain, or for a number the domain gives no text for, the field shows empty;
      // previous still holds the number.
      if (!d->domain_desc || enum_value_text(d->domain_desc, v, -1, out, size) != 1) out[0] = 0;
      break;
    }
    default:
      if (d->type != DD_STRING && d->type != DD_MBSTRING) o->previous.l = 0;
      break;
  }
  // The formatted test keeps a text field whose content is just a percent sign from being
  // reported.
  if (formatted && std::strcmp(out, "%") == 0) unknown_format(d->type, format);
  // The shifts work on the full width, so a short text is first padded: "abc" with maxlen 10 gets
  // 7 blanks and its terminator at index 10. That is why maxlen must be below size.
  if (d->adju && d->maxlen < size) {
    size_t n = std::strlen(out);
    if (n < d->maxlen) {
      std::memset(out + n, ' ', d->maxlen - n);
      out[d->maxlen] = 0;
    }
    if (d->adju == 'c')
      al_shiftc(out, d->maxlen, nullptr, 0);
    else if (d->adju == 'l')
      al_shiftl(out, d->maxlen, nullptr, 0);
    else if (d->adju == 'r')
      al_shiftr(out, d->maxlen, nullptr, 0);
  }
  // Cut to the field's columns; a character that does not fit whole shows
  // as the ghostend mark.
  char cut[8192];
  char* end = nullptr;
  int ghost = al_settings.ghostend && al_settings.ghostend[0] ? al_settings.ghostend[0] : ' ';
  int kind = d->type == DD_DATE || d->type == DD_ENUM || d->type == DD_SET || d->type == DD_MBSTRING
                 ? TSS_FIT_PAD | TSS_FIT_BIDI
                 : TSS_FIT_PAD;
  // Fits into a separate buffer, which is then copied back into out, cut to size if need be.
  TSSmbs_fit_width(cut, out, static_cast<int32_t>(std::strlen(out)), sizeof cut, d->maxlen, &end, ghost, kind);
  std::snprintf(out, size, "%s", cut);
  return 0;
}

void frm_display_field(const fattr* f, const attr* d, attr* o, int attribute) {
  int line = 0, col = 0;
  frm_field_position(f, d, &line, &col);
  // With echo off the value is not even fetched, so o->previous keeps what it had; only a width is
  // handed on, with no text.
  if (!d->echo) {
    frm_draw_field_text(f, line, col, attribute, -1, nullptr, d->maxlen);
    return;
  }
  char text[8192];
  if (frm_field_text(d, o, text, sizeof text) < 0) return;
  frm_draw_field_text(f, line, col, attribute ? attribute : d->cf, d->color, text, 0);
}
