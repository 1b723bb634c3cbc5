// Form files and form dumps: their readers, the built-ins read.form and
// read.fast.form, the look of an active and an inactive form and the
// standard header fields.
//
// Layouts (all numbers big-endian):
// - form file (magic 0x1803; a menu file 0x4803): the 56-byte common header,
//   the header record, the option byte list, the option block, the
//   background texts, then records with an 8-byte header;
// - plain dump (0x1803 <= magic < 0x1A01): the same, with the dump's header
//   table and the background texts in the dump's layout, skipped;
// - sectioned dump (magic >= 0x1A01): a directory of sections "form",
//   "flds" and "doma".
// A file beyond the format's limits is refused as a whole ("Can't read form
// (%s)" from the built-ins; the reason goes to the log): more field records
// than the header's count, a record body over 1016 bytes, a header record
// or form section over 512, an option list over 128, a sectioned field over
// 1024, a negative or overlong domain-part length, an option record or a
// section running past its end, and a file that ends early. A refused form
// is left empty (no fields) and the forms read before stay read.
//
// Form codes go into a path: without trailing blanks a name must match
// [A-Za-z0-9_.-]+ (and not begin with '.'), else the form is refused.
#pragma once

#include <cstdint>

#include "forms/frm_model.h"

struct al_stream;

struct frm_file_header {
  uint16_t magic;
  uint16_t last_line, last_col;
  uint16_t header_len, further_len, optlist_len, optblock_len, field_count;
  uint16_t pos[10][2];  // {row, column} per form type 0 to 9
};
inline constexpr int FRM_HEADER_BYTES = 56;
inline constexpr int FRM_MAX_BODY = 1016;
inline constexpr int FRM_MAX_HEADER = 512;
inline constexpr int FRM_MAX_OPTLIST = 128;
inline constexpr int FRM_MAX_SECTIONED_FIELD = 1024;

// The caller's item buffer of the menu reader: each text record as its 4
// header bytes, its text and a NUL; `at` moves behind the last one.
struct frm_menu_items {
  char* at;
  char* end;
};

// "F_FORM:" and the form's name: 0, or -1 (logged) for a name that may not
// go into a path.
int frm_form_path(const fattr* f, char* out, size_t size);

// The readers of form files and form dumps. read_form_file and read_form_dump
// return the open stream positioned at the records, or null (the stream
// closed, the reason reported).
al_stream* read_form_file(const char* path, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                          int first, frm_menu_items* items);
al_stream* read_form_dump(const char* path, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                          int first);
int read_form_records(fattr* f);
int read_fast_form(fattr* f);
// The same over a stream the caller opened (taken over and closed); path
// is the name in the reports.
int frm_read_form_stream(fattr* f, al_stream* s, const char* path);
int frm_read_fast_form_stream(fattr* f, al_stream* s, const char* path);
// The menu reader's path: the header and the text records of a kind 'm'
// file over a stream.
al_stream* frm_read_menu_stream(al_stream* s, const char* path, fattr* f, frm_file_header* h, int ftype,
                                frm_menu_items* items);

// read.form (fast false) and read.fast.form for the current process: 0, or
// -1 without forms or when a form could not be read ("number.forms" gets
// the count read, 0 on failure).
int32_t frm_read_forms(bool fast);

// The form's look: mode bit 1 active (else inactive), bit 4 all of it.
// Only forms read from form or menu files (states 2 and 1) have one.
void set_form_look(fattr* f, int mode);
// The text of a standard header field's kind (slots 0 to 5) into out.
void frm_header_text(int slot, char* out, size_t size);
void fill_form_header_fields(const fattr* f);

// read.form and read.fast.form.
struct builtin_impl;
extern const builtin_impl frm_file_builtins[];
