// Field input: preparing a field for the editor, storing what was entered
// with the checks of the field's type, and the built-ins input.field,
// put.var.to.field and get.var.from.field.
#include "forms/frm_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "charsets/tss_bidi.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_edit.h"
#include "forms/frm_field.h"
#include "forms/frm_slots.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_num.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_text.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

constexpr uint32_t k_zoom_return = 0x400;  // cpu.flags: a zoom return is pending
// Size of the start text, the editor's output, the edit mask results and the text area of a field
// copy.
constexpr int k_text_area = 1024;

bool text_kind(int type) { return type == DD_STRING || type == DD_MBSTRING; }
bool long_kind(int type) { return (type >= 1 && type <= 3) || type == DD_DATE || type == DD_K; }
bool double_kind(int type) { return type == DD_FLOAT || type == DD_DOUBLE; }
bool enum_kind(int type) { return type == DD_ENUM || type == DD_SET; }

// Only blanks go; tabs and other white space stay.
void rtrim(std::string* s) {
  while (!s->empty() && s->back() == ' ') s->pop_back();
}
std::string trimmed(const char* t) {
  std::string s = t ? t : "";
  rtrim(&s);
  return s;
}

// The buffer has one char more than max for the closing null, and the result is cut at the first
// null.
std::string cell_text(const symbol* cell, int32_t max) {
  std::string buf(size_t(max) + 1, '\0');
  acc_sval(cell, buf.data(), max + 1, 1 | 2, "input.field");
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The keys of a table's options in order (0 for none).
void add_option_keys(std::string* out, int table, std::initializer_list<int> options) {
  for (int o : options) {
    // An option without a key, or with a key that does not fit one byte, adds nothing. The rest go
    // through the escape because the key list ends up inside quotes in the option text.
    int key = dtopt_option_to_key(table, o);
    if (key > 0 && key < 256) {
      char c[2] = {char(key), 0};
      frm_option_escape(out, c);
    }
  }
}

// The keys of the three kinds of form, computed once: table 7 for one
// occurrence, table 7 with more, table 3 for horizontal multi-occurrence
// forms of ftype 2 or 3.
std::string g_keys[3];
// Kept apart from the strings, since an empty key list is also a finished result and must not be
// computed again.
bool g_keys_made[3];

}  // namespace

void frm_input_forget_keys() {
  for (int i = 0; i < 3; i++) {
    g_keys[i].clear();
    g_keys_made[i] = false;
  }
}

// Values stand between single quotes in the option text, so an unescaped quote would end them
// early. The text a'b becomes a\'b; a null text adds nothing.
void frm_option_escape(std::string* out, const char* text) {
  for (const char* p = text ? text : ""; *p; p++) {
    if (*p == '\\' || *p == '\'') out->push_back('\\');
    out->push_back(*p);
  }
}

// Joins the field's own nowait chars, the cached keys of the form's kind, and the keys that depend
// on the field's type and zoomcode. Only the middle part is cached, because the others differ from
// field to field.
std::string frm_end_keys(const fattr* f, const attr* d) {
  bool many = f->occurnr > 1;
  // With occurnr 5, ftype 2 and horizontal set, the kind is 2 and the table 3. The same form with
  // ftype 1 has kind 1 and table 7, and occurnr 1 gives kind 0 whatever the ftype.
  int kind = many && (f->ftype == 2 || f->ftype == 3) && f->horizontal ? 2 : many ? 1 : 0;
  int table = kind == 2 ? 3 : 7;
  // Once made, the keys stay until frm_input_forget_keys; a change in the option tables is not
  // seen before that.
  if (!g_keys_made[kind]) {
    std::string k;
    add_option_keys(&k, table, {6, 12, 9, 8, 1, 3, 4, 5});
    if (many) add_option_keys(&k, table, {11, 10});
    g_keys[kind] = k;
    g_keys_made[kind] = true;
  }
  std::string keys;
  frm_option_escape(&keys, d->nowait);
  keys += g_keys[kind];
  if (d->type != DD_STRING && d->type != DD_MBSTRING) add_option_keys(&keys, 3, {2});
  if (d->zoomcode != 0 && !(d->zoomcode & 4)) add_option_keys(&keys, table, {7});
  return keys;
}

// The digits come from oformat, with format_addition joined by a comma when there is one. If there
// is no format, or al_format_digits returns 0, the field's digv and diga are used instead.
void frm_field_digits(const attr* d, int32_t* before, int32_t* after) {
  char format[256];
  const char* o = d->oformat ? d->oformat : "";
  if (d->format_addition[0])
    std::snprintf(format, sizeof format, "%s,%s", o, d->format_addition);
  else
    std::snprintf(format, sizeof format, "%s", o);
  *before = *after = 0;
  if (!format[0] || al_format_digits(format, before, after, nullptr) == 0) {
    *before = d->digv;
    *after = d->diga;
  }
}

void frm_prepare_input(const fattr* f, attr* d, symbol* cell, frm_input_value* v, std::string* options,
                       std::string* initial) {
  (void)f;
  // Clears the key of an earlier input, so that a program does not find it when this input ends
  // without an end key.
  put_predef_lval(FS_LAST_INPUT, 0);
  // Also needed for the memcmp further down: the bytes of the value union that the field's kind
  // does not use must be equal on both sides.
  std::memset(v, 0, sizeof *v);
  bool zoom = cpu.flags & k_zoom_return;
  const char* exit_text = zoom ? get_exit_text(proces_header) : nullptr;
  // A zoom return with an empty exit text does not replace the value; the cell's value is loaded
  // as in a normal start.
  bool from_exit = zoom && exit_text && *exit_text;
  // bi_input_field answers such a field with a key before it gets here, so only a pending zoom
  // return may prepare it.
  if ((d->zoomcode & 4) && !zoom)
    DsError(ds_rt, __FILE__, __LINE__, "before_input_field", "error in var zoomed");
  std::string& o = *options;
  o.clear();
  int type = d->type;
  int32_t before = 0, after = 0;
  if (type >= 1 && type <= 3) {
    o += "N";
    v->kind = FRM_VALUE_LONG;
    if (!from_exit) v->v.l = get_ival(cell);
  } else if (double_kind(type)) {
    // The digits after the point are used again below, when the start text is printed.
    frm_field_digits(d, &before, &after);
    o += after == 0 ? "N" : "G";
    v->kind = FRM_VALUE_DOUBLE;
    if (!from_exit) v->v.d = acc_dval(cell, "input.field");
  } else if (text_kind(type)) {
    v->kind = FRM_VALUE_TEXT;
    // The length option is given only when the field takes less than its variable can hold.
    if (d->var && d->maxlen < d->var->size) o += "LEN='" + std::to_string(d->maxlen) + "'";
    if (!from_exit) {
      std::string t = cell_text(cell, FRM_VALUE_TEXT_MAX);
      std::snprintf(v->v.s, sizeof v->v.s, "%s", t.c_str());
    }
  } else if (type == DD_DATE || type == DD_K) {
    v->kind = FRM_VALUE_LONG;
    if (!from_exit) v->v.l = get_ival(cell);
  } else if (enum_kind(type)) {
    v->kind = FRM_VALUE_LONG;
    if (d->maxlen < d->imax) o += "LEN='" + std::to_string(d->maxlen) + "'";
    if (!from_exit) v->v.l = get_ival(cell);
  } else {
    // A field of unknown type goes on as text with an empty value instead of stopping the input.
    proc_message(3, "Unknown '%s' flag %lo", d->name, static_cast<unsigned long>(type));
    v->kind = FRM_VALUE_TEXT;
  }
  if (enum_kind(type) || type == DD_MBSTRING) o += TSSbidi_on() ? "+ABIDI" : "MB";
  // The pending flag is dropped here, except for an exit text with zoomcode bit 8. Then it stays
  // set until bi_input_field ends the input, reports key 13 and clears it.
  if (zoom) {
    if (!from_exit) {
      cpu.flags &= ~k_zoom_return;
    } else {
      if (d->zoomcode & 8)
        o += "X";
      else
        cpu.flags &= ~k_zoom_return;
      // The cell was not read in this case, so the old value is still zero or empty. An exit text
      // of 0 for a number is therefore no change, while 5 is.
      frm_input_value old = *v;
      if (v->kind == FRM_VALUE_LONG)
        v->v.l = int32_t(std::strtol(exit_text, nullptr, 10));
      else if (v->kind == FRM_VALUE_DOUBLE)
        v->v.d = al_atof(exit_text);
      else
        std::snprintf(v->v.s, FRM_VALUE_TEXT_MAX, "%s", exit_text);
      if (std::memcmp(&old.v, &v->v, sizeof v->v) != 0) v->changed = 1;
    }
  }
  if (!d->wait) o += "R";
  if (d->lega && *d->lega) {
    o += "T='";
    frm_option_escape(&o, d->lega);
    o += "'";
  }
  if (d->ille && *d->ille) {
    o += "V='";
    frm_option_escape(&o, d->ille);
    o += "'";
  }
  o += "L='" + frm_end_keys(f, d) + "'";
  if (d->conv == 'l') o += "K";
  if (d->conv == 'u') o += "U";
  if (!d->echo) o += "P";
  if (d->adju == 'c') o += "S";
  if (d->adju == 'l') o += "<";
  if (d->adju == 'r') o += ">";
  // The default value of an empty field.
  bool empty = v->kind == FRM_VALUE_LONG ? v->v.l == 0 : v->kind == FRM_VALUE_DOUBLE ? v->v.d == 0 : !v->v.s[0];
  // Zero counts as empty for numbers, dates and enums. With attr.dorp 0 the previous value is
  // filled in, with 1 the result of the default expression; other settings leave the field empty.
  if (empty) {
    int32_t dorp = get_ival_by_name("attr.dorp");
    if (dorp == 0) {
      if (v->kind == FRM_VALUE_LONG)
        v->v.l = d->previous.l;
      else if (v->kind == FRM_VALUE_DOUBLE)
        v->v.d = d->previous.d;
      else if (d->previous.s)
        std::snprintf(v->v.s, sizeof v->v.s, "%s", trimmed(d->previous.s).c_str());
    } else if (dorp == 1 && d->deflt.code) {
      if (v->kind == FRM_VALUE_LONG) {
        v->v.l = expr_eval_long(d->deflt.code, 0, expr_dollar{});
      } else if (v->kind == FRM_VALUE_DOUBLE) {
        v->v.d = expr_eval_double(d->deflt.code, 0, expr_dollar{});
      } else {
        char text[FRM_VALUE_TEXT_MAX + 1] = {};
        expr_eval_string(d->deflt.code, text, sizeof text, 0, expr_dollar{});
        std::snprintf(v->v.s, sizeof v->v.s, "%s", trimmed(text).c_str());
      }
    }
    bool still = v->kind == FRM_VALUE_LONG ? v->v.l == 0 : v->kind == FRM_VALUE_DOUBLE ? v->v.d == 0 : !v->v.s[0];
    // A filled-in value counts as changed, so frm_store_input sets FS_ATTR_CHANGED even if the
    // user accepts it as it stands.
    if (!still) v->changed = 1;
  }
  // The start text.
  char text[k_text_area] = {};
  if (type == DD_DATE) {
    o += "T='+-0123456789'";
    // Day number 0 is shown as a plain 0 and does not go through the date format.
    if (v->v.l == 0) {
      std::snprintf(text, sizeof text, "0");
    } else if (al_date_to_input(v->v.l, d->oformat ? d->oformat : "", text, sizeof text, d->maxlen, nullptr) < 0) {
      proc_message(3, "Can't translate date format to string");
      text[0] = 0;
    }
  } else if (enum_kind(type)) {
    // Value 0, or a field without a domain description, starts with an empty text.
    if (v->v.l && d->domain_desc) enum_value_text(d->domain_desc, v->v.l, -1, text, sizeof text);
  } else if (v->kind == FRM_VALUE_LONG) {
    std::snprintf(text, sizeof text, "%d", int(v->v.l));
  } else if (v->kind == FRM_VALUE_DOUBLE) {
    // Zero is shown without decimals. Other values get the field's digits after the point: 12.5
    // with two digits starts as 12.50.
    if (v->v.d == 0)
      std::snprintf(text, sizeof text, "0");
    else
      std::snprintf(text, sizeof text, "%.*f", int(after), v->v.d);
  } else {
    std::snprintf(text, sizeof text, "%s", trimmed(v->v.s).c_str());
  }
  *initial = text;
  o += "F";
}

namespace {

// A double's digits before the point (without "-") and after it.
void count_digits(const std::string& t, int32_t* before, int32_t* after) {
  *before = *after = 0;
  // Either a point or a comma splits the number: -12.50 gives 2 and 2. Without one all digits
  // count as before the point, leading zeros included.
  size_t point = t.find_first_of(".,");
  for (size_t i = 0; i < t.size(); i++)
    if (t[i] >= '0' && t[i] <= '9') (point == std::string::npos || i < point ? *before : *after) += 1;
}

// Returns the refused code of frm_store_input, so that a check can set the message and leave in
// one statement.
int refuse(std::string* message, const std::string& text) {
  *message = text;
  return 1;
}

bool in_enum_mask(const char* mask, int32_t value) {
  // The mask lists the allowed values as numbers.
  for (const char* p = mask; *p;) {
    // A run of digits is read as one number, so the mask 1,12 allows 1 and 12 but not 2.
    if (*p >= '0' && *p <= '9') {
      char* end;
      long n = std::strtol(p, &end, 10);
      if (n == value) return true;
      p = end;
    } else {
      p++;
    }
  }
  return false;
}

// The value of a text in the field's enumerate, or 0 for none.
int32_t enum_value_of(const attr* d, const std::string& text) {
  const dd_domain* dom = d->domain_desc;
  if (!dom) return 0;
  // When get_enum_def finds nothing, the domain's first definition is searched.
  const dd_enum_def* def = get_enum_def(dom, -1);
  if (!def) def = dom->enums;
  for (int i = 0; def && i < def->count; i++) {
    const dd_enum_entry& e = def->entries[i];
    // An entry matches by its text without trailing blanks or by its exact name, and the first
    // match wins.
    if ((e.text && trimmed(e.text) == text) || (e.name && text == e.name)) return e.value;
  }
  return 0;
}

}  // namespace

// Converts by type, checks, and only then writes the cell, so a refused input leaves the old value
// in place. The message is set only on refusal.
int frm_store_input(const fattr* f, attr* d, attr* a, symbol* cell, frm_input_value* v, const char* entered,
                    std::string* message) {
  (void)f;
  std::string t = entered ? entered : "";
  bool changed = false;
  int type = d->type;
  if (type >= 1 && type <= 3) {
    // Reads the leading number; an empty text stores 0.
    int32_t n = int32_t(std::strtol(t.c_str(), nullptr, 10));
    changed = get_ival(cell) != n;
    put_lval(cell, n);
  } else if (double_kind(type)) {
    int32_t before = 0, after = 0;
    frm_field_digits(d, &before, &after);
    // Must come before the conversion and the search for a point, which both expect a point.
    for (char& c : t)
      if (c == ',') c = '.';
    double x = al_atof(t.c_str());
    // A number typed without a point is scaled by divf; 0 and 1 mean no scaling. With divf 100 and
    // two digits after the point, 1250 becomes 12.50.
    if (t.find('.') == std::string::npos && d->divf != 0 && d->divf != 1) {
      x = al_round(x / d->divf, after, d->rndm);
      char b[128];
      std::snprintf(b, sizeof b, "%.*f", int(after), x);
      // The digit check below has to see the scaled number: 12.50 counts as 2 and 2, where the
      // typed 1250 would count as 4 and 0.
      t = b;
    }
    int32_t nb = 0, na = 0;
    count_digits(t, &nb, &na);
    if (nb > before) return refuse(message, "More than " + std::to_string(before) + " digits before decimal point");
    if (na > after) return refuse(message, "More then " + std::to_string(after) + " digits after decimal point");
    double old = acc_dval(cell, "input.field");
    // A difference of up to half a unit of the last digit is no change. With two digits the limit
    // is 0.005, so 1.231 against 1.23 does not count, though the new value is still stored.
    changed = std::fabs(old - x) > 0.5 * std::pow(10.0, -after);
    put_dval(cell, x);
  } else if (text_kind(type)) {
    std::string old = cell_text(cell, FRM_VALUE_TEXT_MAX);
    std::string value = t;
    if (d->itfo && *d->itfo) {
      char out[k_text_area];
      // The edited text is what gets stored. If the mask cannot be applied, the process gets a
      // message and the text is stored as typed.
      if (al_edit_mask(t.c_str(), d->itfo, out, sizeof out))
        value = out;
      else
        proc_message(3, "Overflow: format='%s' value='%s'", d->itfo, t.c_str());
    }
    std::string plain = t;
    rtrim(&plain);
    changed = old != plain;
    put_sval(cell, value.c_str(), -1);
  } else if (type == DD_DATE) {
    const char* format = d->oformat ? d->oformat : "";
    int32_t day;
    // A format that begins with a percent sign is read by al_date_from_input, others by
    // date_text_to_daynum, with DDMMYY when the field has no format.
    if (*format == '%')
      day = al_date_from_input(t.c_str(), format, nullptr);
    else
      day = date_text_to_daynum(t.c_str(), *format ? format : "DDMMYY");
    if (day < 0) return refuse(message, "Bad date");
    changed = get_ival(cell) != day;
    put_lval(cell, day);
  } else if (enum_kind(type)) {
    std::string plain = t;
    rtrim(&plain);
    size_t lead = plain.find_first_not_of(' ');
    plain = lead == std::string::npos ? "" : plain.substr(lead);
    int32_t value = 0;
    // An entry of blanks only is not looked up; it stores 0, which clears the field.
    if (!plain.empty()) {
      value = enum_value_of(d, plain);
      bool bad = value == 0;
      // A set value may have no bits outside the mask. With mask 6 the value 4 passes, but 5
      // leaves bit 1 over and is refused.
      if (!bad && type == DD_SET && d->bitset_mask && (value & ~d->bitset_mask)) bad = true;
      if (!bad && type == DD_ENUM && d->enum_mask && *d->enum_mask && !in_enum_mask(d->enum_mask, value)) bad = true;
      if (bad) return refuse(message, "Unknown enum");
    }
    changed = get_ival(cell) != value;
    put_lval(cell, value);
  } else {
    put_sval(cell, t.c_str(), -1);
  }
  (void)a;
  // v->changed carries over what the preparation did, such as a zoom value or a filled-in default,
  // even if the store itself saw no difference.
  if (changed || v->changed) put_predef_lval(FS_ATTR_CHANGED, 1);
  return 0;
}

namespace {

// The key event a program gets for a key.
void key_event(symbol* array, int32_t key) {
  void* data = nullptr;
  int32_t sizes[2] = {};
  // An argument that is not a one-dimensional long array is left alone, without an error for the
  // program.
  if (!array || get_array_ref(array, &data, SYMF_LONG, 1, sizes) != 0) return;
  // The words are in the order of a display event; event_to_array turns them into the order the
  // program sees.
  const int32_t words[12] = {DsEkeyPress, 0, 0, key};
  int32_t event[12] = {};
  event_to_array(event, words);
  auto* e = static_cast<int32_t*>(data);
  // A shorter array gets the first elements only; elements beyond the twelfth are set to 0.
  for (int32_t i = 0; i < sizes[0]; i++) e[i] = i < 12 ? event[i] : 0;
}

// The process's current display event into the array, word for word.
void current_event(symbol* array) {
  void* data = nullptr;
  int32_t sizes[2] = {};
  if (!array || get_array_ref(array, &data, SYMF_LONG, 1, sizes) != 0) return;
  // Without a process or a taken event the program gets zeros.
  const int32_t* w = proces_header ? ds_of(proces_header)->taken_event : nullptr;
  int32_t event[12] = {};
  if (w) event_to_array(event, w);
  auto* e = static_cast<int32_t*>(data);
  // Elements beyond the twelfth keep their old contents, unlike in key_event.
  for (int32_t i = 0; i < sizes[0] && i < 12; i++) e[i] = event[i];
}

void show_field(const fattr* f, attr* d, attr* a) { frm_display_field(f, d, a, 0); }

// What must outlive a single run of input.field: the field copy, the area for its texts and the
// editor's output. It lies in process memory because the built-in returns to the machine between
// runs.
struct input_run {
  attr copy;
  char area[k_text_area];
  char out[k_text_area];
};

input_run* run_of(process_record* p) {
  frm_block* b = frm_block_make(p);
  if (!b) return nullptr;
  // Allocated at the first input of the process and used again for later ones.
  if (!b->input_run) b->input_run = proc_alloc(p, int32_t(sizeof(input_run)));
  return static_cast<input_run*>(b->input_run);
}

// A process has one copy at a time: the previous one is released and its text area filled again
// from the start, so pointers taken from it must not be kept.
attr* make_copy(const fattr* f, attr* a, input_run* run) {
  frm_text_area area{run->area, run->area + sizeof run->area};
  frm_release_copy(&run->copy);
  return copy_field_with_predefs(f, a, &run->copy, &area);
}

// The first run makes the copy, prepares the value and starts the editor. Unfinished runs set
// CPU_ENTRY and return no value to the program; the final run stores or drops the text, shows the
// field and returns 0.
int bi_input_field(int argc) {
  process_record* p = proces_header;
  fattr* f = frm_current_form(p);
  attr* a = f ? f->current : nullptr;
  input_run* run = p ? run_of(p) : nullptr;
  if (!f || !a || !run) {
    ret_lval(-1);
    return 0;
  }
  frm_block* b = frm_block_of(p);
  symbol tmp{};
  int line = 0, col = 0;
  std::string options, initial;
  // A later run works with the copy made by the first one.
  attr* d = &run->copy;
  if (!(cpu.flags & RE_ENTRY)) {
    frm_field_position(f, a, &line, &col);
    d = make_copy(f, a, run);
    // Such a field is not edited: the program gets the key of option 34 at once, both in
    // FS_LAST_INPUT and as a key event, and no editor starts.
    if ((d->zoomcode & 4) && !(cpu.flags & k_zoom_return)) {
      int32_t key = dtopt_option_to_key(0, 34);
      put_predef_lval(FS_LAST_INPUT, key);
      if (argc >= 1) key_event(arg(0), key);
      ret_lval(0);
      return 0;
    }
    symbol* cell = frm_field_cell(a, &tmp);
    if (!cell) {
      ret_lval(-1);
      return 0;
    }
    frm_prepare_input(f, d, cell, &b->value, &options, &initial);
    cpu.flags &= ~uint32_t(DS_RETRY);
  }
  // For text fields a nonzero diga replaces maxlen as the limit: diga 10 with maxlen 30 allows 10
  // chars.
  int32_t maxl = text_kind(d->type) ? (d->diga ? d->diga : d->maxlen) : d->maxlen;
  int32_t end_key = 0;
  // In a later run position, options and start text are zero or empty; they matter only when the
  // editor starts.
  int r = data_input_step(int32_t(f->window), line, col, run->out, sizeof run->out, initial.c_str(), d->minlen, maxl,
                          d->imax ? d->imax : maxl, options.c_str(), &end_key);
  switch (r) {
    case DI_R_GOES_ON:
    case DI_R_NO_EVENT:
      cpu.flags |= CPU_ENTRY | RE_ENTRY;
      return 0;
    // With RE_ENTRY cleared the next run prepares the field from the beginning, reading the cell
    // again.
    case DI_R_RESTART:
      cpu.flags |= CPU_ENTRY;
      cpu.flags &= ~uint32_t(RE_ENTRY);
      return 0;
    case DI_R_ACCEPTED:
    case DI_R_CLICK:
    case DI_R_RESIZE:
    case DI_R_SELECT:
    case DI_R_MESSAGE:
    case DI_R_SERVER_ACCEPTED:
      break;
    default:
      cpu.flags |= RE_ENTRY | CPU_ENTRY;
      data_input_redisplay();
      return 0;
  }
  cpu.flags &= ~uint32_t(RE_ENTRY);
  // The field is copied again, so the checks and the display use its attributes as they are now
  // rather than as they were when the input began.
  d = make_copy(f, a, run);
  // An input ended by an end key does not store the entered text; the cell keeps its value and the
  // field is shown again.
  if (end_key != 0) {
    put_predef_lval(FS_LAST_INPUT, end_key);
    show_field(f, d, a);
  } else {
    symbol* cell = frm_field_cell(a, &tmp);
    std::string message;
    if (!cell) {
      ret_lval(-1);
      return 0;
    }
    if (frm_store_input(f, d, a, cell, &b->value, run->out, &message) != 0) {
      start_message_process("%s", message.c_str());
      // RE_ENTRY was cleared above and has to be set again, so that the user goes on editing the
      // refused text instead of starting over.
      cpu.flags |= CPU_ENTRY | RE_ENTRY;
      data_input_redisplay();
      return 0;
    }
    show_field(f, d, a);
  }
  if (argc >= 1) {
    // A zoom return still pending is reported as key 13 and ends here. Input accepted by the
    // server is reported as its end key, or 13 without one; in other cases the program gets the
    // event the process took.
    if (cpu.flags & k_zoom_return) {
      cpu.flags &= ~k_zoom_return;
      key_event(arg(0), 13);
    } else if (r == DI_R_SERVER_ACCEPTED) {
      key_event(arg(0), end_key ? end_key : 13);
    } else {
      current_event(arg(0));
    }
  }
  ret_lval(0);
  return 0;
}

// The cell of the current form's current field (an element's in tmp) and
// the field in *field (when asked); null, with -1 returned to the
// program, when there is no such field or no argument.
symbol* current_cell(int argc, symbol* tmp, attr** field) {
  fattr* f = frm_current_form(proces_header);
  attr* a = f ? f->current : nullptr;
  symbol* cell = a && argc >= 1 ? frm_field_cell(a, tmp) : nullptr;
  if (!cell) ret_lval(-1);
  // Set even when the cell is null, so callers test the cell before they use the field.
  if (field) *field = a;
  return cell;
}

// Stores the argument by the field's type and keeps it as the previous value, which
// frm_prepare_input can offer for an empty field. The program gets -1 for an unknown type or a
// double with too many digits.
int bi_put_var_to_field(int argc) {
  symbol tmp{};
  attr* a = nullptr;
  symbol* cell = current_cell(argc, &tmp, &a);
  if (!cell) return 0;
  symbol* value = arg(0);
  int type = a->type;
  if (long_kind(type) || enum_kind(type)) {
    int32_t n = get_ival(value);
    put_lval(cell, n);
    a->previous.l = n;
  } else if (double_kind(type)) {
    double x = acc_dval(value, "put.var.to.field");
    int32_t before = 0, after = 0, nb = 0, na = 0;
    frm_field_digits(a, &before, &after);
    char b[128];
    std::snprintf(b, sizeof b, "%.15g", x);
    count_digits(b, &nb, &na);
    // Checked before anything is stored. With three digits before and two after the point, 12.345
    // has three decimals and is turned down, leaving cell and previous value as they were.
    if (nb > before || na > after) {
      ret_lval(-1);
      return 0;
    }
    put_dval(cell, x);
    a->previous.d = x;
  } else if (text_kind(type)) {
    char text[257] = {};
    acc_sval(value, text, sizeof text, 2, "put.var.to.field");
    std::string shown = text;
    if (a->itfo && *a->itfo) {
      char out[k_text_area];
      if (al_edit_mask(text, a->itfo, out, sizeof out))
        shown = out;
      else
        proc_message(3, "Overflow: format='%s' value='%s'", a->itfo, text);
    }
    put_sval(cell, shown.c_str(), -1);
    if (a->previous.s) {
      // The previous value keeps the text from before the edit mask, cut to imax chars, so its
      // buffer must hold imax + 1 bytes.
      size_t n = std::min<size_t>(std::strlen(text), a->imax);
      std::memcpy(a->previous.s, text, n);
      a->previous.s[n] = 0;
    }
  } else {
    ret_lval(-1);
    return 0;
  }
  ret_lval(0);
  return 0;
}

int bi_get_var_from_field(int argc) {
  symbol tmp{};
  symbol* cell = current_cell(argc, &tmp, nullptr);
  if (!cell) return 0;
  symbol* target = arg(0);
  // The cell's own flags decide how the value is moved, not the field's type; what is neither
  // string nor double goes as a long.
  if (cell->flags & SYMF_STRING) {
    std::string t = cell_text(cell, 8191);
    put_sval(target, t.c_str(), -1);
  } else if (cell->flags & SYMF_DOUBLE) {
    put_dval(target, acc_dval(cell, "get.var.from.field"));
  } else {
    put_lval(target, get_ival(cell));
  }
  ret_lval(0);
  return 0;
}

}  // namespace

// The entry of null pointers marks the end of the list.
const builtin_impl frm_input_builtins[] = {{"input.field", bi_input_field},
                                           {"put.var.to.field", bi_put_var_to_field},
                                           {"get.var.from.field", bi_get_var_from_field},
                                           {nullptr, nullptr}};
