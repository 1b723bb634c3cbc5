// The choice field and option keys (get.choice.data, key.to.option,
// option.to.key) and the attribute built-ins of the current form and field:
// all predefined variables at once (get.attrs, put.attrs), numbered codes
// (iget/sget/iput of field and form) and variable-value pairs
// (change.form.field). Compiled expressions are never written over by a
// text.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "charsets/tss_case.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_input.h"
#include "forms/frm_model.h"
#include "forms/frm_options.h"
#include "forms/frm_slots.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// Each built-in here asks afresh for the current form, and field() takes that form's current
// field, so no pointer is kept between calls. Either may be null, and the callers test for that
// before touching a member.
fattr* form() { return frm_current_form(proces_header); }
attr* field() {
  fattr* f = form();
  return f ? f->current : nullptr;
}
// A missing argument reads as 0. An attribute built-in called without arguments thus gets code 0,
// which neither code list holds, and takes its bad-type branch when there is a form or field.
int32_t iv(int argc, int i) { return argc > i ? get_ival(arg(i)) : 0; }

// ---- choice field and option keys ----

int bi_get_choice_data(int argc) {
  fattr* f = form();
  if (!f) {
    ret_lval(0);
    return 0;
  }
  if (argc >= 1) {
    void* data = nullptr;
    int32_t sizes[2] = {};
    // Zero from get_array_ref means the array can be used. If it cannot, the elements are skipped,
    // but the attr variables are still set and the result is still 1.
    if (get_array_ref(arg(0), &data, SYMF_LONG, 1, sizes) == 0) {
      auto* e = static_cast<int32_t*>(data);
      // Column and row are kept from 0 and handed out from 1: column 4, row 9 arrive as 5, 10. An
      // array of fewer than five elements gets just the leading values.
      int32_t v[5] = {f->choice_col + 1, f->choice_row + 1, f->choice_length, f->choice_color, f->choice_cf};
      for (int32_t i = 0; i < 5 && i < sizes[0]; i++) e[i] = v[i];
    }
  }
  put_ival_by_name("attr.zoomcode", f->choice_zoomcode);
  put_sval_by_name("attr.zoomsession$", f->choice_session ? f->choice_session : "");
  put_sval_by_name("attr.message$", f->choice_message ? f->choice_message : "");
  ret_lval(1);
  return 0;
}

int bi_key_to_option(int argc) {
  int table = iv(argc, 0);
  int32_t key = iv(argc, 1);
  int32_t mapped = ds_map_key_code(key);
  // Key -1 and mapped codes 513 to 1107 have no option here. They leave before the upper-casing
  // below, which is meant for characters.
  if (key == -1 || (mapped > 512 && mapped < 1108)) {
    ret_lval(-1);
    return 0;
  }
  // Upper case comes before both lookups, so a and A find the same option.
  mapped = int32_t(TSStowupper(tss_wc(mapped)));
  int option = dtopt_key_to_option(table, mapped);
  // The form's own options are a fallback: they are asked when the option table has no answer, and
  // just for tables 0 and 4. Without a current form the result stays -1.
  if (option == -1 && (table == 0 || table == 4) && form()) option = form_key_to_option(form(), mapped);
  ret_lval(option);
  return 0;
}

int bi_option_to_key(int argc) {
  ret_lval(dtopt_option_to_key(iv(argc, 0), iv(argc, 1)));
  return 0;
}

// ---- members by row ----

template <typename T>
T& member(void* record, const frm_row& r) {
  // Nothing checks T or the record here. The row must come from a table describing this record
  // type, and T must fit the row's FE_ code, or neighbouring members are overwritten.
  return *reinterpret_cast<T*>(static_cast<char*>(record) + r.offset);
}

// A text into a text member: a longer one gets a copy of its own in the
// pool; an empty text leaves the member as it is. Never over the shared
// empty text.
void put_text_member(void* record, const frm_row& r, const char* text) {
  if (r.kind != FK_TEXT || !*text) return;
  const char*& m = member<const char*>(record, r);
  size_t n = std::strlen(text);
  // The length compared is that of the present text, not of its buffer. With "abcd" stored, "xyz"
  // is written in place; a later "abcd" then finds three characters and gets a new copy.
  if (!m || m == frm_empty_text || std::strlen(m) < n) {
    auto* copy = static_cast<char*>(proc_alloc(proces_header, int32_t(n + 1)));
    // When the pool gives nothing, the member keeps its old text.
    if (!copy) return;
    std::memcpy(copy, text, n + 1);
    m = copy;
  } else {
    std::memcpy(const_cast<char*>(m), text, n + 1);
  }
}

void put_number_member(void* record, const frm_row& r, int32_t v) {
  // The value is cut to the member's width without a range check: 300 into a byte member is stored
  // as 44.
  switch (r.code & FE_MASK) {
    case FE_BYTE: member<uint8_t>(record, r) = uint8_t(v); break;
    case FE_U16: member<uint16_t>(record, r) = uint16_t(v); break;
    case FE_LONG_TEXT: member<int32_t>(record, r) = v; break;
    default: break;
  }
}

// These are the same three codes put_number_member can store. A code added to one must be added to
// the other, or the number is silently dropped.
bool number_row(const frm_row& r) {
  int e = r.code & FE_MASK;
  return e == FE_BYTE || e == FE_U16 || e == FE_LONG_TEXT;
}

int bi_get_attrs(int) {
  attr* a = field();
  if (!a) {
    ret_lval(-1);
    return 0;
  }
  export_to_predefs(a, frm_file_field);
  ret_lval(0);
  return 0;
}

int bi_put_attrs(int) {
  attr* a = field();
  if (!a) {
    ret_lval(-1);
    return 0;
  }
  const frm_table& t = frm_file_field;
  for (int i = 0; i < t.count; i++) {
    const frm_row& r = t.rows[i];
    // Rows without the write flag or without a predefined variable are passed over, so their
    // members keep what they hold.
    if (!(r.code & FF_W) || !r.slot) continue;
    symbol* s = proces_header->predef_slots[r.slot];
    if (!s || (r.code & FF_S) || r.kind == FK_EXPR) continue;
    int e = r.code & FE_MASK;
    if (e == FE_TEXT) {
      // Room for 8192 bytes and the terminator. The buffer starts as zeros, and c_str() below
      // reads up to the first zero.
      std::string text(8193, '\0');
      acc_sval(s, text.data(), 8193, 1 | 2, "put.attrs");
      put_text_member(a, r, text.c_str());
    } else if (e == FE_CHAR) {
      char c[2] = {};
      acc_sval(s, c, sizeof c, 2, "put.attrs");
      member<char>(a, r) = c[0];
    } else if (e == FE_BYTE || e == FE_U16) {
      put_number_member(a, r, get_ival(s));
    }
  }
  ret_lval(0);
  return 0;
}

// ---- numbered codes ----

// The codes the 4GL programs pass to the field attribute built-ins
// (numbers below 100, texts from 100) and to the form attribute ones.
#define FLD_ATTR_CODES(X) \
  X(TYPE, 1) X(FLAGS, 2) X(MANDATORY, 3) X(ROW, 4) X(COL, 5) X(IMAX, 6) X(RNDM, 7) X(ADJUST, 8) X(CONVERT, 9) \
  X(TAB, 10) X(ID, 11) X(ZOOMCODE, 12) X(SEARCH, 13) X(PERMISSION, 14) X(DESCR, 100) X(DOMAIN, 101) \
  X(OFORMAT, 102) X(ZOOMSESSION, 103) X(LEGAL, 104) X(ILLEGAL, 105) X(MESSAGE, 106)
// An entry here makes just the enum constant: X(STEP, 2) becomes FRM_A_STEP = 2. The get and put
// switches need their own case for a new code.
#define FRM_ATTR_CODES(X) \
  X(OCCURNR, 1) X(STEP, 2) X(HORIZONTAL, 3) X(DESCR, 100) X(CHOICE_SESSION, 101) X(CHOICE_MESSAGE, 102)

enum fld_attr_code : int32_t {
#define FA_X(name, number) FLD_A_##name = number,
  FLD_ATTR_CODES(FA_X)
#undef FA_X
};
enum frm_attr_code : int32_t {
#define FA_X(name, number) FRM_A_##name = number,
  FRM_ATTR_CODES(FA_X)
#undef FA_X
};
// A spot check of four numbers: programs pass the codes as plain numbers, so renumbering one of
// these stops the build.
static_assert(FLD_A_ZOOMCODE == 12 && FLD_A_PERMISSION == 14 && FLD_A_MESSAGE == 106 && FRM_A_CHOICE_MESSAGE == 102,
              "the codes are the programs'");

int32_t field_number(const attr* a, int32_t code) {
  switch (code) {
    case FLD_A_TYPE: return a->type;
    case FLD_A_FLAGS: return a->flags;
    case FLD_A_MANDATORY: return a->mandatory;
    case FLD_A_ROW: return a->row;
    case FLD_A_COL: return a->col;
    case FLD_A_IMAX: return a->imax;
    case FLD_A_RNDM: return a->rndm;
    // Letters become numbers here, and the two pairs run opposite ways: l is 1 and r is 2 for the
    // adjustment, while u is 1 and l is 2 for the conversion below. Other letters give 0.
    case FLD_A_ADJUST: return a->adju == 'l' ? 1 : a->adju == 'r' ? 2 : 0;
    case FLD_A_CONVERT: return a->conv == 'l' ? 2 : a->conv == 'u' ? 1 : 0;
    case FLD_A_TAB: return a->tab;
    case FLD_A_ID: return a->id;
    case FLD_A_ZOOMCODE: return a->zoomcode;
    // INT32_MIN marks a code without a number to read, text codes included. bi_iget_fld_attr turns
    // it into the message and -1, so programs do not see it.
    default: return INT32_MIN;
  }
}

int bi_iget_fld_attr(int argc) {
  attr* a = field();
  int32_t code = iv(argc, 0);
  int32_t v = a ? field_number(a, code) : -1;
  if (a && v == INT32_MIN) {
    proc_message(3, "get_field_attr: bad attribute type (%d)\r\n", int(code));
    v = -1;
  }
  ret_lval(v);
  return 0;
}

int bi_sget_fld_attr(int argc) {
  attr* a = field();
  int32_t code = iv(argc, 0);
  const char* t = "";
  if (a) {
    switch (code) {
      case FLD_A_DESCR: t = a->descr; break;
      // The domain text is not a member of the field: it is built from the domain description, and
      // is empty for a field without one.
      case FLD_A_DOMAIN: t = a->domain_desc ? dd_domain_full_name(a->domain_desc, nullptr) : ""; break;
      case FLD_A_OFORMAT: t = a->oformat; break;
      case FLD_A_ZOOMSESSION: t = a->zoomsession; break;
      case FLD_A_LEGAL: t = a->lega; break;
      case FLD_A_ILLEGAL: t = a->ille; break;
      case FLD_A_MESSAGE: t = a->message; break;
      default: proc_message(3, "get_field_attr: bad attribute type (%d)\r\n", int(code)); break;
    }
  }
  ret_sval(t ? t : "", -1);
  return 0;
}

// Three codes can be written; another one, such as 4 for the row, gives the message and -1 and
// changes nothing. The result is also -1 without a current field.
int bi_iput_fld_attr(int argc) {
  attr* a = field();
  int32_t code = iv(argc, 0), v = iv(argc, 1);
  int32_t r = a ? 0 : -1;
  if (a) {
    switch (code) {
      case FLD_A_TAB: a->tab = uint8_t(v); break;
      case FLD_A_SEARCH: a->search = v; break;
      case FLD_A_PERMISSION: a->permission = uint8_t(v); break;
      default:
        proc_message(3, "put_field_attr: bad attribute type (%d)\r\n", int(code));
        r = -1;
        break;
    }
  }
  ret_lval(r);
  return 0;
}

int bi_iget_frm_attr(int argc) {
  fattr* f = form();
  int32_t code = iv(argc, 0), v = -1;
  if (f) {
    switch (code) {
      case FRM_A_OCCURNR: v = f->occurnr; break;
      case FRM_A_STEP: v = f->step; break;
      case FRM_A_HORIZONTAL: v = f->horizontal; break;
      default: proc_message(3, "get_frm_attr: bad attribute type\r\n"); break;
    }
  }
  ret_lval(v);
  return 0;
}

int bi_sget_frm_attr(int argc) {
  fattr* f = form();
  int32_t code = iv(argc, 0);
  const char* t = "";
  if (f) {
    switch (code) {
      case FRM_A_DESCR: t = f->descr; break;
      case FRM_A_CHOICE_SESSION: t = f->choice_session; break;
      case FRM_A_CHOICE_MESSAGE: t = f->choice_message; break;
      default: proc_message(3, "get_frm_attr: bad attribute type\r\n"); break;
    }
  }
  ret_sval(t ? t : "", -1);
  return 0;
}

int bi_iput_frm_attr(int argc) {
  fattr* f = form();
  // The result starts as 0 with a form and -1 without one; a bad code turns it to -1 below. The
  // stored values are cut to eight bits.
  int32_t code = iv(argc, 0), v = iv(argc, 1), r = f ? 0 : -1;
  if (f) {
    switch (code) {
      case FRM_A_OCCURNR: f->occurnr = uint8_t(v); break;
      case FRM_A_STEP: f->step = uint8_t(v); break;
      case FRM_A_HORIZONTAL: f->horizontal = uint8_t(v); break;
      default:
        proc_message(3, "put_frm_attr: bad attribute type (%d)\r\n", int(code));
        r = -1;
        break;
    }
  }
  ret_lval(r);
  return 0;
}

// ---- change.form.field ----

const frm_row* row_of_slot(const fattr* f, int slot) {
  // In a sectioned form conv and adju are looked for in the domain part first, so its rows win
  // over the field table's. Other slots, and other forms, go straight to the field table, where
  // the first row with the slot counts.
  const frm_table& t = frm_field_table_of(f);
  if (f->state == FRM_SECTIONED) {
    for (int i = 0; i < frm_domain_part.count; i++) {
      const frm_row& r = frm_domain_part.rows[i];
      if (r.slot == slot && (std::strcmp(r.name, "conv") == 0 || std::strcmp(r.name, "adju") == 0)) return &r;
    }
  }
  for (int i = 0; i < t.count; i++)
    if (t.rows[i].slot == slot) return &t.rows[i];
  return nullptr;
}

// The result codes: -6 without a form or field, -2 for no pairs or an odd count (3 arguments,
// say), -5 for a form in state FRM_FILE, -4 for a variable that has no row, 0 otherwise. The first
// three are settled before anything is written.
int32_t change_field(int argc) {
  fattr* f = form();
  attr* a = field();
  if (!f || !a) return -6;
  if (argc < 2 || argc % 2) return -2;
  if (f->state == FRM_FILE) return -5;
  for (int i = 0; i + 1 < argc; i += 2) {
    symbol* var = arg(i);
    symbol* value = arg(i + 1);
    int slot = predef_slot_of(var);
    // The previous value goes through its own setter, so this slot is taken out before the row
    // lookup.
    if (slot == FS_ATTR_PREVIOUS) {
      set_previous_value(a, value);
      continue;
    }
    const frm_row* r = slot > 0 ? row_of_slot(f, slot) : nullptr;
    // Pairs are applied one by one, so those ahead of the unknown variable stay changed when -4
    // comes back.
    if (!r) return -4;
    symbol* pre = proces_header->predef_slots[slot];
    if (value->flags & SYMF_DOUBLE) continue;
    bool text = value->flags & SYMF_STRING;
    // The member's type decides, not the value's: a number member takes get_ival of the value,
    // while the members further down accept strings alone.
    if (number_row(*r)) {
      int32_t n = get_ival(value);
      put_number_member(a, *r, n);
      if (pre) put_lval(pre, n);
      continue;
    }
    if (!text) continue;
    std::string t(8193, '\0');
    acc_sval(value, t.data(), 8193, 1 | 2, "change.form.field");
    t.resize(std::strlen(t.c_str()));
    int e = r->code & FE_MASK;
    if (e == FE_TEXT && r->kind == FK_TEXT) {
      put_text_member(a, *r, t.c_str());
    } else if (e == FE_INLINE) {
      char* m = &member<char>(a, *r);
      // An inline member is an array inside the record, so the text is cut to fit: width 10 holds
      // nine characters and the terminator.
      size_t n = std::min(t.size(), size_t(r->width) - 1);
      std::memcpy(m, t.data(), n);
      m[n] = 0;
    } else if (e == FE_CHAR) {
      // An empty text is stored as a blank, not as a zero character.
      member<char>(a, *r) = t.empty() ? ' ' : t[0];
    } else {
      // This also skips the put_sval below, so the predefined variable stays as it was along with
      // the expression.
      continue;  // a compiled expression keeps its text and code
    }
    if (pre) put_sval(pre, t.c_str(), -1);
  }
  return 0;
}

int bi_change_form_field(int argc) {
  ret_lval(change_field(argc));
  return 0;
}

// The names bound to this can be called with any arguments; the form is not touched and no result
// is set.
int bi_nothing(int) { return 0; }

}  // namespace

// A const object at namespace scope is private to its source file unless declared extern, hence
// the keyword. The null pair marks the end, so new entries go before it.
extern const builtin_impl frm_attr_builtins[] = {
    {"get.choice.data", bi_get_choice_data},
    {"key.to.option", bi_key_to_option},
    {"option.to.key", bi_option_to_key},
    {"get.attrs", bi_get_attrs},
    {"put.attrs", bi_put_attrs},
    {"iget.fld.attr", bi_iget_fld_attr},
    {"sget.fld.attr", bi_sget_fld_attr},
    {"iput.fld.attr", bi_iput_fld_attr},
    {"iget.frm.attr", bi_iget_frm_attr},
    {"sget.frm.attr", bi_sget_frm_attr},
    {"iput.frm.attr", bi_iput_frm_attr},
    {"change.form.field", bi_change_form_field},
    {"dummy", bi_nothing},
    {"start.mark", bi_nothing},
    {"end.mark", bi_nothing},
    {"sput.fld.attr", bi_nothing},
    {nullptr, nullptr}};
