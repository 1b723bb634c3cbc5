// The forms' side of the hooks of the layers below: session forms, form
// descriptions by number, the form look and the current field for the
// virtual machine, the form fields of set.fields.default and check.domain.
#include <cstring>

#include "dbfun/db_fun_hooks.h"
#include "dbfun/dom_fun.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm.h"
#include "forms/frm_field.h"
#include "forms/frm_file.h"
#include "forms/frm_input.h"
#include "forms/frm_control.h"
#include "forms/frm_gfx.h"
#include "forms/frm_cmenu.h"
#include "forms/frm_limits.h"
#include "forms/frm_menu.h"
#include "forms/frm_model.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// Length of one form in the session list. Chars 0 and 1 are skipped here, 2 to 15 hold the name,
// 16 the ftype digit and 17 the map_current_only digit.
constexpr size_t k_form_item = 18;

// A char that is not a digit counts as 0, so a blank position in the list gives 0.
uint8_t digit(char c) { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; }

void set_field_attributes(process_record* p, int mode) {
  if (fattr* f = frm_current_form(p)) set_form_look(f, mode);
}

// The parent's current form gets its active look again, with the parent
// as the process the requests are for.
void refresh_form(process_record* parent) {
  fattr* f = frm_current_form(parent);
  if (!f) return;
  // The caller's process is put back straight after the call, so the switch does not outlast this
  // function.
  process_record* saved = proces_header;
  proces_header = parent;
  set_form_look(f, 1);
  proces_header = saved;
}

symbol* current_field() {
  const fattr* f = frm_current_form(proces_header);
  return f && f->current ? f->current->var : nullptr;
}

// set.fields.default: the fields in list order up to the last one.
int eval_default(const bi_form_field* bf, int kind, int32_t* l, double* d, char* text, int32_t size) {
  // The ctx is the attr that form_fields put into the item, so the field list must still exist
  // when this runs.
  const attr* a = static_cast<const attr*>(bf->ctx);
  if (!a || !a->deflt.code) return -1;
  // Kinds other than long and double are evaluated as text. When expr_eval_string returns 0, the
  // text is made empty and the call still succeeds.
  if (kind == SYMF_LONG)
    *l = expr_eval_long(a->deflt.code, 0, expr_dollar{});
  else if (kind == SYMF_DOUBLE)
    *d = expr_eval_double(a->deflt.code, 0, expr_dollar{});
  else if (expr_eval_string(a->deflt.code, text, static_cast<size_t>(size), 0, expr_dollar{}) == 0)
    text[0] = 0;
  return 0;
}

// Returns the number of fields found, even when it is above max; only the first max go into out.
// With 5 fields and max 3, three items are filled and 5 is returned. No current form or no field
// list gives -1, not 0.
int form_fields(process_record* p, bi_form_field* out, int max) {
  const fattr* f = frm_current_form(p);
  if (!f || !f->fields) return -1;
  int n = 0;
  const attr* a = f->fields;
  // The walk ends at a null link, at field_count or after the field flagged as last, whichever
  // comes first.
  for (int32_t i = 0; a && i < f->field_count; i++, a = a->next) {
    if (n < max)
      out[n] = bi_form_field{a->var, a->name, a->element, a->sttp, a->deflt.code ? eval_default : nullptr,
                             const_cast<attr*>(a)};
    n++;
    // Tested after the count goes up, so the last field itself is included.
    if (a->link_flags & FRM_LAST_FIELD) break;
  }
  return n;
}

}  // namespace

// Builds the process's form array from a list of fixed-width items. Nothing is attached to the
// forms block unless the block and the array were both obtained.
void frm_session_forms(process_record* p, const char* list, size_t length) {
  // A trailing partial item is dropped: a length of 40 gives 40 / 18 = 2 forms and the last 4
  // chars are ignored.
  size_t count = length / k_form_item;
  if (!p || count == 0) return;
  frm_block* b = frm_block_make(p);
  auto* forms = static_cast<fattr*>(proc_alloc(p, static_cast<int32_t>(sizeof(fattr) * count)));
  if (!b || !forms) return;
  for (size_t k = 0; k < count; k++) {
    const char* item = list + k * k_form_item;
    fattr& f = forms[k];
    f.name[0] = 'f';
    // The letter, 14 chars and the closing null fill name[0] to name[15]. The list needs no
    // terminators because the width is fixed.
    std::memcpy(f.name + 1, item + 2, 14);
    f.name[15] = 0;
    // A nonzero zoom_mode of the process overrides the ftype digit for all forms of the list.
    f.ftype = p->zoom_mode ? p->zoom_mode : digit(item[16]);
    f.map_current_only = digit(item[17]);
    // Numbers start at 1; frm_form_info subtracts 1 to find the form again.
    f.number = static_cast<uint8_t>(k + 1);
    f.descr = f.shde = f.dsdo = f.udate = f.version = frm_empty_text;
    f.choice_message = f.choice_session = frm_empty_text;
  }
  // With a single form both flags land on the same record.
  forms[0].form_flags |= FRM_FIRST;
  forms[count - 1].form_flags |= FRM_LAST;
  b->forms = forms;
  b->count = static_cast<int32_t>(count);
}

// Number 0 means the current form, 1 to count a form of the session. For other numbers it returns
// 0 and leaves out untouched. The pointers in out refer to the form's own data, so they are good
// only while the form exists.
int frm_form_info(const process_record* p, int number, mr_form_info* out) {
  const frm_block* b = frm_block_of(p);
  const fattr* f = nullptr;
  if (number == 0)
    f = frm_current_form(p);
  else if (b && b->forms && number >= 1 && number <= b->count)
    f = &b->forms[number - 1];
  if (!f) return 0;
  out->name = f->name;
  out->descr = f->descr ? f->descr : "";
  out->read = f->loaded != 0;
  out->current = f == frm_current_form(p);
  out->options = f->options;
  out->option_count = f->option_count;
  return 1;
}

const mr_frm_hooks frm_proc_hooks = {.set_field_attributes = set_field_attributes,
                                     .refresh_form = refresh_form,
                                     .current_field = current_field,
                                     .session_forms = frm_session_forms,
                                     .form_info = frm_form_info,
                                     .process_freed = frm_process_freed};

const bi_frm_hooks frm_bi_hooks = {.form_fields = form_fields};

// Returns 0 when the value fits the field's domain, 1 when there is no current field, and 2 when
// the check fails. Only with 2 are the field name and the domm text stored.
int32_t frm_check_domain(symbol* name_out, symbol* text_out) {
  fattr* f = frm_current_form(proces_header);
  if (!f || !f->current) return 1;
  attr copy;
  // The copy's texts may lie in this buffer, so it has to live until the copy has been used for
  // the last time.
  char texts[4096];
  frm_text_area area{texts, texts + sizeof texts};
  copy_field_with_predefs(f, f->current, &copy, &area);
  symbol tmp{};
  symbol* cell = frm_field_cell(&copy, &tmp);
  bool ok = false;
  if (cell) {
    dom_rules r{copy.type, copy.mandatory != 0, frm_range(&copy), copy.digv, copy.lega, copy.ille, copy.domain_desc};
    switch (copy.type) {
      case DD_BYTE:
      case DD_SHORT:
      case DD_LONG:
      case DD_DATE:
      case DD_K: ok = dom_check_long(r, get_ival(cell)); break;
      case DD_FLOAT:
      case DD_DOUBLE: ok = dom_check_double(r, get_dval_arg(cell)); break;
      case DD_STRING:
      case DD_MBSTRING: {
        void* at = nullptr;
        int32_t n = 0;
        // The text is passed as pointer and length. A failed span or a null pointer counts as a
        // failed check.
        ok = symbol_value_span(cell, &at, &n) >= 0 && at && dom_check_text(r, static_cast<const char*>(at), n);
        break;
      }
      case DD_ENUM:
      case DD_SET: ok = dom_check_enum(r, get_ival(cell)); break;
      default: ok = false; break;  // 9, 10, 13 and any other type fail
    }
  }
  // A field without a cell also ends up here, because ok is still false.
  if (!ok) {
    put_sval(name_out, copy.name, -1);
    put_sval(text_out, copy.domm ? copy.domm : "", -1);
  }
  // Released only after put_sval has read the name and the domm text from the copy.
  frm_release_copy(&copy);
  return ok ? 0 : 2;
}

const db_form_hooks frm_db_form_hooks = {.form_check = frm_check_domain};

// The lists are passed without a length; frm_input_builtins, for one, ends with an entry of null
// pointers.
void frm_register_builtins() {
  builtin_install_list(frm_file_builtins);
  builtin_install_list(frm_input_builtins);
  builtin_install_list(frm_cinput_builtins);
  builtin_install_list(frm_control_builtins);
  builtin_install_list(frm_attr_builtins);
  builtin_install_list(frm_field_builtins);
  builtin_install_list(gfx_object_builtins);
  builtin_install_list(gfx_gpart_builtins);
  builtin_install_list(gfx_display_builtins);
  builtin_install_list(gfx_mwindow_builtins);
  builtin_install_list(frm_menu_obj_builtins);
  builtin_install_list(frm_cmenu_builtins);
  builtin_install_list(frm_limit_builtins);
}
