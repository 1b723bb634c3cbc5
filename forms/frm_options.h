// A form's own option table, built from the option block of its form file,
// and its look-ups beside the global tables of lib/dtopt<language>.
//
// A packed option record: the key byte, the option number byte, four
// NUL-terminated texts (option text, key name, short text, third text) and
// one more byte. The records become dtopt_option entries in the process's
// pool (the key name is not kept: the key byte is the key).
#pragma once

#include <cstdint>

#include "forms/frm_model.h"

// The number of whole records in a block; -1 when a record runs past its
// end.
int count_option_records(int32_t size, const uint8_t* block);
// Builds f's options, option_keys and option_count: 0, or -1 (nothing
// built) for a damaged block or more than 255 records.
int form_read_options(int32_t size, const uint8_t* block, fattr* f);
// The option number of a key in the form's table, -1 when none.
int form_key_to_option(const fattr* f, int key);
// 1 when the option is in the form's table and its key's bit is set in the
// bit set (no bit set: when it is in the table).
int form_is_option_on(const fattr* f, int option, const uint8_t* bits);
