// Field lists and field display: finding a field by name, walking the
// fields of one occurrence block, linking, inserting, unlinking and
// numbering fields, marking the fields of a key, and the text that shows a
// field's value.
//
// A form of ftype 5 is tabbed: its fields carry a block number frmn and
// "form.curr" names the block shown. Walking by block goes from a field of
// frmn 0 to its plain neighbour, from one of frmn n to the nearest field in
// that direction with frmn n. Every walk ends at the last field (link_flags
// bit 4), at a null link, or after the form's field count of steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "forms/frm_model.h"

struct symbol;

// The field of that name in the form (null: the current form); null when
// there is none.
attr* find_form_field(fattr* f, const char* name);
attr* next_form_field(const attr* a);
attr* prev_form_field(const attr* a);
void link_form_fields(fattr* f);
void insert_field_after(attr* a, attr* n);
void unlink_field(attr* a);
void add_occurrence(attr* a, attr* n);
attr* resolve_added_occurrence(attr* a);
// uniq over all forms of the current process from 1, id from 1 per form.
void renumber_fields();
// currkey = value on the fields named like the columns of the NULL-ended
// list, in every form of the current process (combined columns: their
// children first).
void set_key_fields_currkey(dd_column* const* list, int value);

// The fields of a form from the first, by block, up to the last field or
// the field count: fn(field, arg) for each; fn returns false to stop.
void frm_walk_fields(const fattr* f, bool (*fn)(attr* a, void* arg), void* arg);

// The field's cell: its variable, or tmp made to refer to an array's
// element `element` or a text from position sttp. Null when the field has
// no variable or storage; a subscript out of the variable's dimensions is
// the process's fatal error "element %d of (%s) out of dims" (and null).
symbol* frm_field_cell(const attr* a, symbol* tmp);
// The field's screen position (with "actual.occ" for multioccur fields).
void frm_field_position(const fattr* f, const attr* a, int* line, int* col);
// The output format of a display copy.
void frm_output_format(const attr* d, char* out, size_t size);
// The text T that shows the display copy D's cell (steps 2, 6, 7 and 8 of
// the field display), into out; O (the field) keeps the value in its
// `previous`. A format the printf engine cannot use sends "Unknown format
// '%s'", "Unknown currency format '%s'" or "Unknown date format '%s'" at
// level 3 and shows its lone percent sign. 0, or -1 when D has no cell.
int frm_field_text(const attr* d, attr* o, char* out, size_t size);
// Shows the field in the form's window (frm_draw.h).
void frm_display_field(const fattr* f, const attr* d, attr* o, int attribute);

// output.field, print.form, print.const, set.field.blank, mark.occurrence.
struct builtin_impl;
extern const builtin_impl frm_field_builtins[];
