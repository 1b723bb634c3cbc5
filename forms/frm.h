// The forms library: what the layers below reach through their hook tables
// and what the program's entry installs. The model is frm_model.h, the
// readers frm_file.h, the field lists and field display frm_field.h, the
// option tables frm_options.h; every display request goes through
// frm_draw.h.
//
// Drawing goes through frm_draw.h alone: read.form creates a form's
// character window, prints its background texts and gives it its look;
// the field built-ins (frm_field_bi.cpp) show, blank and mark fields in it.
//
// Installation: the entry installs frm_proc_hooks as the VM's forms table,
// frm_bi_hooks as the built-in library's, frm_db_form_hooks for the
// database built-ins, and registers frm_register_builtins.
#pragma once

#include <cstdint>

#include "builtins/bi_hooks.h"
#include "logic/mir/mir/mr_hooks.h"

struct symbol;

// The VM's forms table: session_forms, form_info, set_field_attributes
// (set_form_look), refresh_form (the active look of the parent's current
// form) and current_field.
extern const mr_frm_hooks frm_proc_hooks;
// The built-in library's forms table: form_fields (set.fields.default).
extern const bi_frm_hooks frm_bi_hooks;
// check.domain's form side: 1 no current form or field, 0 the value passes,
// 2 it fails (the field's name and domain text into the two variables).
int32_t frm_check_domain(symbol* name_out, symbol* text_out);
// The database built-ins' table of the forms (db_fun_hooks_install):
// check.domain's form side.
struct db_form_hooks;
extern const db_form_hooks frm_db_form_hooks;
// The character-set library's user-interface table (tss_hooks_install):
// islang_bidi reads the language table ttaad110 (company 0) through the
// database client, once per language found: 1 right to left, 0 not or not
// found, -1 with the character-set library's error 53 when the table
// cannot be opened.
struct tss_ui_hooks;
extern const tss_ui_hooks frm_tss_ui_hooks;
// Forgets the cached answer (tests).
void frm_bidi_forget();
// The forms' built-ins into the built-in table.
void frm_register_builtins();

// The session's form list into p's form records (the session_forms slot):
// one record per 18 characters. Nothing for a list shorter than one item.
void frm_session_forms(process_record* p, const char* list, size_t length);
// The form_info slot.
int frm_form_info(const process_record* p, int number, mr_form_info* out);
