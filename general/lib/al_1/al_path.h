// Resolution of logical file names ("F_OBJ:name", alternatives joined by
// ';', brace prefixes) into candidate paths through the definition files
// lib/fd<version>.<pacc>, lib/auditdef<version> and lib/isamdef<version>;
// variable expansion and small path helpers.
//
// Trust: variables (${NAME}) are expanded only in definition-file values,
// never in the names that callers pass, because those may come from 4GL
// programs or users. A bare object name after a kind ("F_OBJ:name") must not
// hold '!', "${", ';' or "..": such a name gives no candidate.
//
// Definition tables are loaded on first use and kept for the life of the
// process. The directory-list cursor lives in each explode_state, so that a
// resolution nested inside another one does not disturb it.
#pragma once

#include <cstddef>
#include <cstdint>

// File kinds.
enum : uint8_t {
  FK_OBJ = 0x01,
  FK_FORM = 0x02,
  FK_MENU = 0x04,
  FK_ZNPT = 0x08,
  FK_SRC = 0x10,
  FK_AUD = 0x20,
  FK_TABL = 0x40,
};

struct file_kind {
  char name[7];
  uint8_t bit;
  uint8_t len;
};
extern const file_kind file_kinds[8];  // 7 rows and an empty end row

struct fd_entry {
  const char* value;
  const char* key;
};

struct fd_table {
  fd_entry* entries;
  int32_t count;      // -1 while loading
  char host[32];      // not empty: every candidate goes to that host
  char package[32];
  uint32_t loaded;
  fd_table* next;
};

// Flags of explode_state.
enum : uint8_t {
  EX_INIT = 1,
  EX_NOLOG = 2,
  EX_NOFDLOG = 4,
  EX_NOSYSLOG = 8,
};

// The caller's iteration state; zero it before the first call.
struct explode_state {
  uint8_t kind_resolved;
  uint8_t cand_no;
  uint8_t alt_pending;
  uint8_t kind_found;
  uint8_t flags;
  const file_kind* kind;
  const char* rest;
  const char* body;  // the name after its prefixes
  char last[256];
  fd_table* table;
  int32_t company;
  char package[32];
  // The current alternative, without trailing blanks, and its host part.
  char alt[256];
  char host[32];
  // Directory list of the current key and the cursor into it.
  const char* dirs;
  const char* dir_pos;
};

// One call gives one candidate: 1 with a path in out (256 bytes), 0 when
// done. `found` tells that the previous candidate opened, which ends the
// iteration. At the end messages are logged unless prefixes suppress them.
int _explode(const char* keyword, const char* name, char* out, int found, explode_state* st);

// Resolves "F_OBJ:name" and opens each candidate for reading: 1 with the
// resolved path in out (at most size-1 characters), else 0 and out empty.
// An unsafe object name (see al_name_is_safe) gives 0.
int find_object(const char* name, char* out, size_t size);
int _find_object(const char* logical, char* out, size_t size);

// True for a name that a 4GL program or a user may hand in as a part of a
// logical name: not empty, without ';', '!', '$', '{', '}' and "..".
bool al_name_is_safe(const char* name);
// Builds "<kind>:<name>" (kind "F_OBJ", "F_FORM", ...) for a name from
// outside. 0, or -1 with errno EINVAL (logged) for an unsafe name, or
// ENAMETOOLONG when it does not fit. Callers that resolve form, menu or
// object names from 4GL programs build their names with this, so that the
// name cannot add alternatives, prefixes or a host.
int al_make_logical(char* out, size_t size, const char* kind, const char* name);

// Copies the path into out (256 bytes) with ${ZRE}, ${ZRE_TMP} and other
// ${NAME} references replaced. After a '!' characters pass unchanged up to
// the next ':'. 1, or 0 for an unterminated reference, an unset name or a
// name longer than 127 characters (out then ends there).
int al_expand_vars(const char* path, char* out);

// Creates a directory and its missing parents: 1 created, 0 existed, -1.
int al_mkdir_p(const char* path);
bool al_is_absolute(const char* path);
const char* al_path_first_sep(const char* path);
const char* al_path_last_sep(const char* path);
const char* al_basename(const char* path);

// Forgets every loaded definition table (tests; the files are reread).
void path_reset_tables();
