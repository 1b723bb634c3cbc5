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

struct process_record;

// The database layer's reader of ttadv999 (company 0, the run time's
// shared transaction): mode 2 the row of the key, 3 the row after the last
// one read (its number one up), 6 close. 0 with *data at the row's data,
// or the database error (111 not found, without a message).
using session_row_reader = int (*)(int mode, const char* key, const char** data);
void mr_set_session_rows(session_row_reader fn);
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
