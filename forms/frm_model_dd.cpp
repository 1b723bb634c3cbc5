// A decoded field's completion from the data dictionary, the binding of
// its program variable, the key-field mark of a form and the field's value
// before input.
#include <cstdio>
#include <cstring>

#include "charsets/tss_locale.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/kdm_fun.h"
#include "forms/frm_model.h"
#include "forms/frm_slots.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

bool text_type(uint8_t t) { return t == DD_STRING || t == DD_MBSTRING; }
// Types outside these helpers' sets, such as 0 for an untyped field, get no previous value and are
// reported when the field is bound.
bool long_type(uint8_t t) { return (t >= 1 && t <= 3) || (t >= 7 && t <= 12); }
bool double_type(uint8_t t) { return t == DD_FLOAT || t == DD_DOUBLE; }

// The type letters of fields that neither a column nor a domain types.
uint8_t type_of_letter(char c) {
  static const struct {
    char letter;
    uint8_t type;
  } letters[] = {{'s', 6}, {'m', 14}, {'i', 2}, {'l', 3}, {'f', 4}, {'d', 5},
                 {'t', 7}, {'b', 1},  {'e', 11}, {'p', 12}, {'k', 8}};
  // A letter missing from the table gives 0, the same value as a field with no type yet.
  for (const auto& l : letters)
    if (l.letter == c) return l.type;
  return 0;
}

// A variable of the field's name and type in the current process's symbol
// hash, with storage of its own from the pool.
symbol* new_field_variable(const attr* a) {
  // Gives null, with nothing entered in the hash, when there is no process, no symbol hash or no
  // memory.
  process_record* p = proces_header;
  if (!p || !cpu.symbols) return nullptr;
  symbol* s = NEW_SYMBOL(p);
  size_t name_len = std::strlen(a->name);
  int32_t text_len = a->maxlen > 0 ? a->maxlen : 1;
  bool text = text_type(a->type);
  // One block holds the name, its NUL and, for text, the value with room for a terminator. A name
  // of 3 characters with maxlen 10 takes 3 + 1 + 11 = 15 bytes, and the value starts at offset 4.
  // A maxlen of 0 still gives a text of one character.
  char* block = static_cast<char*>(proc_malloc(static_cast<int32_t>(name_len + 1 + (text ? text_len + 1 : 0))));
  if (!s || !block) return nullptr;
  std::memcpy(block, a->name, name_len + 1);
  s->name = block;
  if (text) {
    s->flags = SYMF_STRING;
    s->value.s = block + name_len + 1;
    s->dims.data = s->value.s;
    s->size = text_len;
    s->ndims = 1;
    // Points just past the usable characters, at the byte reserved for the terminator.
    s->data_end = s->value.s + text_len;
  } else {
    // Whatever is neither text nor double becomes a long, an untyped field included.
    s->flags = double_type(a->type) ? SYMF_DOUBLE : SYMF_LONG;
  }
  hash_insert(cpu.symbols, s);
  return s;
}

}  // namespace

// The sources go by rank: a dictionary column of the field's name, else the domain the field
// names, else the type letter. A domain found on the way then supplies texts, range, lengths and
// number format.
void complete_field_from_dd(attr* a, bool form_file) {
  const dd_domain* d = nullptr;
  if (dd_column* c = a->name[0] ? dd_find_column(a->name) : nullptr) {
    a->column_desc = c;
    a->dbase = 1;
    if (c->flags & DDC_MANDATORY) a->mandatory = 1;
    a->type = c->type;
    a->flags = c->flags;
    // A combined column passes on its type and flags but no domain, so the field goes through the
    // branch without a domain below.
    if (c->type != DD_COMBINED && c->domain) {
      d = c->domain;
      char full[16];
      std::snprintf(a->domain, sizeof a->domain, "%s", dd_domain_full_name(d, full));
    }
  } else if (a->domain[0]) {
    d = dd_find_domain(a->domain);
    if (!d)
      proc_message(3, "field '%s' has an unknown domain '%s'", a->name, a->domain);
    else
      a->type = d->type;
  }
  if (a->type == 0) a->type = type_of_letter(a->type_key);
  if (a->type == DD_MBSTRING && TSSsingle_byte()) a->type = DD_STRING;
  if (d) {
    a->domain_desc = d;
    // Slots the domain leaves unset become the empty text, so the pointers copied from here are
    // not null.
    const char* texts[5] = {};
    split_packed_strings(d, texts);
    for (const char*& t : texts)
      if (!t) t = frm_empty_text;
    a->lega = texts[0];
    a->ille = texts[1];
    a->rang = frm_expr{d->range_text ? d->range_text : frm_empty_text, d->range};
    a->rang_handle = 0;
    // The conversion character shares its place with the divisor and the
    // enumerations: only text domains have one.
    a->conv = text_type(d->type) ? d->convert : 0;
    a->adju = d->adjust;
    a->domm = texts[4];
    // This must come before digv is overwritten below, because a form file carries the field's
    // length in digv. With 12 there and 5 in the domain, maxlen becomes 12 and digv 5.
    if (a->difl)
      a->maxlen = d->display_length;
    else if (form_file)
      a->maxlen = a->digv;
    if (!text_type(d->type)) {
      a->digv = d->digv;
      a->diga = d->diga;
      // A divisor or rounding set on the field itself wins; the domain only fills in a 0.
      // Enumerations and sets keep no divisor here, since that place holds their enumerations.
      if (a->divf == 0 && d->type != DD_ENUM && d->type != DD_SET) a->divf = d->divisor;
      if (a->rndm == 0) a->rndm = d->rounding;
    } else if (a->mxdl) {
      a->diga = d->display_length;
    }
    // Only a format starting with '0' gives way to the domain's; a null or other format stays.
    if (a->oformat && a->oformat[0] == '0') a->oformat = texts[2];
    a->itfo = texts[3];
  } else {
    frm_compile_range(a);
    if (form_file) a->maxlen = a->digv;
  }
}

void bind_field_symbol(attr* a, bool warn) {
  // An existing symbol is preferred, then a table record of that name. A new variable is made only
  // when both fail, and warn decides just whether that is reported.
  symbol* s = find_symbol_dollar(a->name);
  if (!s) s = find_table_record(nullptr, a->name, nullptr);
  if (!s) {
    s = new_field_variable(a);
    if (warn) {
      proc_message(3, "unknown formfield '%s'", a->name);
      Log_mesg(LOG_HERE, "forms", 0, "unknown formfield '%s'", a->name);
    }
  }
  a->var = s;
  // The symbol can still be null here if the new variable could not be made.
  if (s && (s->flags & SYMF_ARRAY)) a->flags |= 1;
  a->imax = a->maxlen;
  if (text_type(a->type)) {
    a->imax = a->diga;
    // The input length grows only when the variable is larger than both maxlen and diga, capped at
    // what 16 bits hold. With maxlen 10 and diga 20, a size of 30 gives 30, while 15 leaves 20.
    if (s && s->size > a->maxlen && s->size > a->imax) a->imax = static_cast<uint16_t>(s->size > 0xffff ? 0xffff : s->size);
    // Sized from the final imax plus a terminator; set_previous_value cuts its copy to the same
    // imax.
    a->previous.s = static_cast<char*>(frm_alloc(a->imax + 1));
  } else if (a->type == DD_SET) {
    if (!a->domain_desc) process_fatal_error("Bitset or Enum %s without domain.", a->name);
    a->imax = 132;
  } else if (a->type == DD_ENUM) {
    if (!a->domain_desc) {
      process_fatal_error("Bitset or Enum %s without domain.", a->name);
    } else if (const dd_enum_def* e = get_enum_def(a->domain_desc, '2'); e && e->maxlen > a->imax) {
      // Widens the input to the enumeration's maxlen and never narrows it: 9 against 5 gives 9, 3
      // leaves 5.
      a->imax = e->maxlen;
    }
  } else if (!long_type(a->type) && !double_type(a->type)) {
    proc_message(3, "Unknown '%s' flag %lo", a->name, static_cast<unsigned long>(a->type));
  }
}

void mark_key_field(fattr* f) {
  if (!proces_header || !f->fields) return;
  // The extra zero byte ends the name even when main_table is filled to its last byte.
  char name[sizeof proces_header->main_table + 1] = {};
  std::memcpy(name, proces_header->main_table, sizeof proces_header->main_table);
  const dd_table* t = name[0] ? dd_read_table(name) : nullptr;
  const dd_key* key = t ? dd_find_key(t, 1) : nullptr;
  if (!key || !key->parts) return;
  attr* last = nullptr;
  for (int32_t i = 0; i < f->field_count; i++) {
    attr* a = &f->fields[i];
    // A marked field ends the scan before it is considered, whereas the last field is considered
    // first and then ends it. Each match replaces the one before, so only the final key input
    // field gets the search bit.
    if (a->link_flags & FRM_MARKED) break;
    if (a->inpfld == 1 && a->column_desc && dd_column_in_list(key->parts, a->column_desc)) last = a;
    if (a->link_flags & FRM_LAST_FIELD) break;
  }
  if (last) last->search |= 1;
}

void set_previous_value(attr* a, const symbol* value) {
  symbol* s = proces_header ? proces_header->predef_slots[FS_ATTR_PREVIOUS] : nullptr;
  // Without the predefined symbol the field's own previous value stays unchanged too.
  if (!s) return;
  if (long_type(a->type)) {
    a->previous.l = get_ival(value);
    put_lval(s, a->previous.l);
  } else if (double_type(a->type)) {
    a->previous.d = get_dval_arg(value);
    put_dval(s, a->previous.d);
  } else if (text_type(a->type)) {
    // The buffer is shared by all calls, so its text lasts only until the next one.
    static char text[8193];
    if (acc_sval(value, text, sizeof text, 2, "set_previous_value") < 0) text[0] = 0;
    put_sval(s, text, -1);
    if (a->previous.s) {
      // The symbol gets the whole text read, the field only its first imax bytes.
      size_t n = strnlen(text, a->imax);
      std::memcpy(a->previous.s, text, n);
      a->previous.s[n] = 0;
    }
  }
}

// Publishes the value stored by set_previous_value without reading the variable again, so a text
// comes back as cut to imax.
void export_previous_value(const attr* a) {
  symbol* s = proces_header ? proces_header->predef_slots[FS_ATTR_PREVIOUS] : nullptr;
  if (!s) return;
  if (long_type(a->type))
    put_lval(s, a->previous.l);
  else if (double_type(a->type))
    put_dval(s, a->previous.d);
  else if (text_type(a->type))
    put_sval(s, a->previous.s ? a->previous.s : "", -1);
}
