// The session dictionary and session permissions: a session code names a
// program object, its main table, its kind and its forms in the rows of
// table ttadv999, which the database layer reads for us (a hook: this
// level lies below the database client). The permission of a session comes
// from the user's session roles; a user of type "S" passes every check.
//
// Rows: a 30-character key, then the data. The module row's key is
// "        modu" and the session's package-and-module part; the program row's
// "%-8.8sprog%-13.13s   01" (package combination, session code, the row's
// number). A program row's data: a continuation flag ('1': the row with
// the next number continues it) and 78 characters of text.
#pragma once

#include <cstdint>
#include <string>

struct process_record;

// The database layer's reader of ttadv999 (company 0, the run time's
// shared transaction): mode 2 the row of the key, 3 the row after the last
// one read (its number one up), 6 close. 0 with *data at the row's data,
// or the database error (111 not found, without a message).
// The database built-ins serve it (mr_dict_hooks.session_rows).
using session_row_reader = int (*)(int mode, const char* key, const char** data);
// session_dict_io (data out, mode, key format, ...): the reader with the
// formatted key; 513 when none is installed.
int session_dict_io(const char** data, int mode, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Fills the process's session data for a session code, an object ("o...")
// or report ("r...") name: 0 done, 1 refused or a corrupt record, -1 for an
// empty name. The process is the current one being created.
int lookup_session(process_record* p, const char* name);
// lookup_session in the contract of the dictionary hook (mr_hooks.h):
// 1 (p->object is the object to load) or -1 (refused).
int session_lookup_hook(process_record* p, const char* code);

// Permission bits of a session in a company (31 everything); 1 or 0.
int32_t session_permission_bits(const char* session, int company);
int permission_for_session(const char* session);
int allowed_to_start_session_in_company(const char* session, int company);

// The texts of a session record that the run-time dictionary built-ins
// read, kept per process from the session's lookup until the process is
// freed. The record's fields: 1 the object list (names separated by ':'),
// 6 the keys (4-character entries of two 2-digit numbers), 7 the forms
// (18-character items), 9 and 10 the two subjects texts ("+"-separated
// groups: a 2-digit group number, then 14-character entries) and 11 the
// text fields (18-character entries: a 17-character name and a digit).
struct session_texts {
  std::string objects;
  std::string keys;
  std::string forms;
  std::string subjects[2];
  std::string text_fields;
};
// The process's texts, or null when no session was looked up for it.
const session_texts* session_texts_of(const process_record* p);
void session_texts_drop(const process_record* p);

// The menu system's start-up switch: while on, every session, company and
// library check passes. Traced "AMS OVERRULED BY DMS" when it is set.
void init_dms_overrules_ams(int on);
bool dms_overrules_ams();
// The permission of a library (its first character stands for the kind and
// is replaced by 'l' for the lookup): 1 or 0.
int lib_permission(const char* name);
