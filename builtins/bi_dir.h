// The directory-service client: objects, searches and element lists of a
// directory reached through OpenLDAP's client library, which is loaded at
// run time ("libldap-2.5.so.0", or the file named by ZRE_LDAP_LIB). Without
// the library every operation answers DIR_NO_LIBRARY.
//
// Ownership: one handle table of 256 slots holds every object, search and
// element list; an object or search owns its element list and frees it with
// itself. A handle is ((kind << 16) | slot) XOR a mask, checked for its kind
// on every use. Searches keep every row of their result, so rows can be
// walked both ways.
//
// Connections: one per server and user, bound on first use (simple bind
// when a password is set, else anonymous) and dropped after a transport
// failure, so the next call reconnects. A password bind to any host other
// than 127.0.0.1, ::1 or an ldapi:// socket runs StartTLS first and fails
// (DIR_BIND_FAILED) when the server refuses it. The password lives only in
// this client's memory, is wiped when replaced and at dir_exit, and is never
// logged.
//
// Every call blocks the one run-time thread; a network time-out bounds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct process_record;

enum : int32_t {
  DIR_NO_MEMORY = -1,      // or the handle table is full
  DIR_BAD_HANDLE = -2,     // or a missing name
  DIR_BIND_FAILED = -3,    // for an update: the object was never read
  DIR_OP_FAILED = -4,
  DIR_NO_LIST = -5,        // or no search was executed
  DIR_NO_INDEX = -6,
  DIR_LIST_FULL = -7,
  DIR_NOT_FOUND = -8,
  DIR_WRONG_TYPE = -9,
  DIR_NO_LIBRARY = -11,
  DIR_NO_MORE_ROWS = -12,
  DIR_TOO_LONG = -13,
};

inline constexpr int DIR_MAX_HANDLES = 256;
inline constexpr int DIR_MAX_ELEMENTS = 256;
inline constexpr int DIR_MAX_VALUES = 32;
inline constexpr int DIR_MAX_NAME = 63;

// ---- life ----
// A handle's owner is the pid of the current 4GL process (0 without one);
// every new result code goes to the run time's error variable and is read
// back from there (bi_sys_dir_owner, bi_sys_dir_set_error and
// bi_sys_dir_get_error, bi_hooks.h).
// Clears the table, loads the library, reads the server from the registry
// ("Services\Directory", "DomainController") and, when one is set, the
// naming context from its root entry. 0, or DIR_NO_LIBRARY.
int32_t dir_init();
// Frees every handle, unbinds, unloads the library and wipes the password.
void dir_exit();
// Frees the objects and searches of a process.
void dir_free_process_handles(int32_t pid);

// The run time's hooks: the start (hooks and init), a process's end, the stop.
void bi_dir_start();
void bi_dir_process_freed(process_record* p);
void bi_dir_stop();

// ---- settings ----
void dir_set_server(std::string_view server, std::string_view context, std::string_view user,
                    std::string_view password);
// 1 when the library is loaded and "cn=Services,cn=Configuration" can be read.
int32_t dir_is_available();
// The last result code (an LDAP code), with its text in *text.
int32_t dir_last_error(std::string* text);
// The path of a name: a name with '/' is already a path; else "LDAP://",
// the server and '/', the name and ',' when not empty, the naming context.
std::string dir_path_of(std::string_view name);

// ---- objects ----
int32_t dir_init_object(int32_t* object, int32_t* list);
int32_t dir_free_object(int32_t object);
int32_t dir_clear_object(int32_t object);
int32_t dir_create_object(int32_t object, std::string_view container, std::string_view relative);
int32_t dir_get_object(int32_t object, std::string_view name);
int32_t dir_remove_object(std::string_view name);
int32_t dir_update_object(int32_t object);

// ---- searches ----
int32_t dir_init_search(int32_t* search, int32_t* list);
int32_t dir_free_search(int32_t search);
int32_t dir_execute_search(int32_t search, std::string_view base, std::string_view filter, std::string_view attributes,
                           int32_t flags);
int32_t dir_abandon_search(int32_t search);
// direction 0 first, 1 next, -1 previous: 0, DIR_NO_MORE_ROWS or a code.
int32_t dir_get_row(int32_t search, int direction);

// ---- elements and values ----
int32_t dir_element_count(int32_t list);
int32_t dir_element_name(int32_t list, int32_t index, std::string* name);
int32_t dir_element_type(int32_t list, int32_t index);
int32_t dir_value_count(int32_t list, int32_t index);
int32_t dir_add_element(int32_t list, std::string_view name, int32_t type);
int32_t dir_remove_element(int32_t list, int32_t index);
int32_t dir_find_element(int32_t list, std::string_view name);
int32_t dir_get_value_int(int32_t list, int32_t element, int32_t value, int32_t* out);
int32_t dir_get_value_str(int32_t list, int32_t element, int32_t value, std::string* out);
// Seconds since midnight and day number.
int32_t dir_get_value_time(int32_t list, int32_t element, int32_t value, int32_t* seconds, int32_t* day);
int32_t dir_get_value_named(int32_t list, int32_t element, std::string_view name, std::string* out);
int32_t dir_set_value_int(int32_t list, int32_t element, int32_t value, int32_t v);
int32_t dir_set_value_str(int32_t list, int32_t element, int32_t value, std::string_view text);
int32_t dir_set_value_time(int32_t list, int32_t element, int32_t value, int32_t seconds, int32_t day);
int32_t dir_set_value_named(int32_t list, int32_t element, std::string_view name, std::string_view value);

// ---- the subschema ----
// One attributeTypes definition, as far as the type of its values needs.
struct dir_attr_def {
  std::string names[4];  // the first names, lower-cased
  int name_count = 0;
  std::string sup, equality, syntax;  // lower-cased; the syntax without {len}
};
// Parses "( oid NAME ... SUP ... EQUALITY ... SYNTAX ... )": false for a
// definition that is not one.
bool dir_parse_attr_def(std::string_view text, dir_attr_def* out);
// The element type code of a syntax OID and equality rule; 0 when unknown.
int32_t dir_type_of_syntax(std::string_view syntax, std::string_view equality);
// GeneralizedTime "YYYYMMDDHH[MM[SS]][.f][Z|+hhmm]" or UTC time
// "YYMMDDHHMM[SS]...": year, month, day, hour, minute and second as
// written (a leap second reads as 59); false when the text is no time.
bool dir_parse_time(std::string_view text, int fields[6]);
