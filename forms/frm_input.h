// Field input: the current field of the current form entered by the user
// (input.field), and a value moved between a variable and the current field
// without input (put.var.to.field, get.var.from.field).
//
// input.field spans several runs of the built-in: the first prepares the
// field (frm_prepare_input: the editor's option text and start text, the
// value record of the process's forms block) and starts the editor; later
// runs (RE_ENTRY) only advance it; the run that ends the input stores the
// value (frm_store_input), fills the event array and clears RE_ENTRY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "forms/frm_model.h"

struct symbol;

// The editor's option text and start text for the field copy `d` of field
// `a`, with the value from the cell into v. Messages of the preparation go
// to the process (level 3).
void frm_prepare_input(const fattr* f, attr* d, symbol* cell, frm_input_value* v, std::string* options,
                       std::string* initial);
// Stores the entered text into the cell by the field's type: 0 stored, 1
// refused (the text for the user into message).
int frm_store_input(const fattr* f, attr* d, attr* a, symbol* cell, frm_input_value* v, const char* text,
                    std::string* message);
// The digits before and after the decimal point of a double field.
void frm_field_digits(const attr* d, int32_t* before, int32_t* after);
// The end keys of a field of the form (see the .cpp), as L option bytes.
std::string frm_end_keys(const fattr* f, const attr* d);
// Appends text to an option value with '\' and '\'' escaped.
void frm_option_escape(std::string* out, const char* text);
// For tests: forgets the end keys computed from the option tables.
void frm_input_forget_keys();

extern const struct builtin_impl frm_input_builtins[];
// data.input, get and #input (frm_cinput.cpp).
extern const struct builtin_impl frm_cinput_builtins[];
// The choice, option-key and attribute built-ins (frm_attrs.cpp).
extern const struct builtin_impl frm_attr_builtins[];
