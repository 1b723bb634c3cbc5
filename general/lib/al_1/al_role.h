// Roles: named lists of permissions of two kinds (0 session roles, 1 table
// roles), held in memory, and the reader of role files under lib/roles.
//
// Ownership: a role keeps the name pointer its creator passed; each kind
// keeps its own copy of every role name in its name table, and that entry
// stays after role_free (a later role_new of the name answers -1, which the
// loaders take as "already loaded"). Permission entries own a copy of their
// name; the value word is the caller's.
//
// Role names go into paths ("lib/roles/<kind>/<c>/<name>"): only names of
// [A-Za-z0-9_.-] that do not begin with '.' are opened.
//
// One thread: the open role file, the role_get cursor and the printer are
// global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct hash_table;

enum : int { ROLE_SESSION = 0, ROLE_TABLE = 1 };

struct role_perm {
  role_perm* link;
  char* name;
  void* value;
};

struct role {
  role* next;
  const char* name;
  int kind;
  hash_table* perms;  // 221 buckets of role_perm
};

// Every print of this module goes to the run time's printer
// (al_vm_role_print: called with stderr, a printf format and its
// arguments; fprintf by default), and its traces are on while the run
// time's debug switch says so (al_vm_roles_debug; off by default).
// "PERM: name for : 'detail'" while the traces are on (the permission
// lookups of the database client use it).
void role_print_perm(const char* name, const char* detail);

// Creates the kind's head and name table once: 1, or 0 when it exists
// already, the kind is unknown or memory runs out.
int role_kind_init(int kind);
// True once the kind's head exists.
bool role_kind_ready(int kind);
// 1 created (*out set), -1 a role of the name exists, 0 out of memory or
// kind not initialised (*out null).
int role_new(int kind, const char* name, role** out);
// Releases every permission through `release` (may be null), then unlinks
// and frees the role; a role not in its kind's list keeps its record.
void role_free(role* r, void (*release)(role_perm* perm));
// 1 added, -1 the role has the name already (the first value stays), 0 out
// of memory.
int role_add_perm(role* r, const char* name, void* value);
// mode 1: first role of the kind; else the role after the one returned
// last. Null at the end.
role* role_get(int kind, int mode);
// The value slot of a permission, or null.
void** role_look_for_perm(role* r, const char* name);
void roles_print(int kind);

// True for a role name that may go into a path.
bool role_name_valid(const char* name);

// Role files, one open at a time.
void role_file_path(int kind, const char* name, char* buf, size_t size);
// 1 opened; 0 when a file is open already, the name is not valid, or the
// file cannot be opened (errno tells).
int role_file_open(int kind, const char* name);
int role_file_close();
// Rewinds and reads the header: *text is a copy of what follows the first
// colon (null without one; freed by the caller with mal_free). 1 when the
// part before the colon equals `name`.
int role_read_header(const char* name, char** text);
// mode 1 first entry, 2 next: 1 an entry (three copies, *f3 may be null;
// freed with mal_free), -1 end of file, 0 corrupt entry or bad mode.
int role_read_entry(int mode, char** f1, char** f2, char** f3);

// Forgets every role, kind and open file (for tests).
void roles_reset();

// The lookup name of a permission level (1-14: name and company with the
// "c" mark, then without it, then the module's five and the package's two
// characters, then everything; the session levels are 7-14); static
// buffer, valid until the next call.
const char* convert_name_for_level(const char* name, int company, int level);
