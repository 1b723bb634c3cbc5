// Resource tables and resource files. A table is an array of al_resource
// records binding a setting's name to a variable, a kind, a default text and
// optionally an environment variable; a record with a null or empty name
// ends it. Up to 5 tables are registered at a time, and registering a table
// stores every default into its variable. Resource files ("[class.|*]name:
// value" lines) and update commands ("NAME=value", '+' or-s bits, '-'
// clears them) then set values by name.
//
// Precedence: a record with RES_ENV takes its environment variable's value
// over any text it is given (file, command or default), unless the value was
// put into the environment by the record itself (RES_ENV_DONE).
//
// Ownership: tables belong to their modules and stay registered for the run.
// Kind RES_STRING copies come from the general heap; every copy is kept,
// because callers may still hold an older one.
//
// Values of RES_VERBATIM records (passwords) never appear in a trace or a
// dump: they are shown as "********".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct al_resource;

// Conversion handler of RES_HANDLER records: gets the text instead of the
// kind's conversion. 0, or negative when the text is refused.
using al_res_handler = int (*)(al_resource* res, const char* text);
// Change callback installed by al_resource_watch; negative refuses a change.
using al_res_callback = int (*)(al_resource* res);

struct al_resource {
  const char* name;        // lower case with underscores
  void* variable;          // where the value is stored
  uint32_t type;           // kind (RES_KIND_MASK) and flags
  uint32_t size;           // RES_ARRAY: size of the array, terminator included
  const char* defval;      // default text, or null
  al_res_handler handler;  // with RES_HANDLER
  const char* env;         // with RES_ENV: null = name in upper case, "" = none
  al_res_callback callback;
};

enum : uint32_t {
  // kinds
  RES_CHAR = 1,      // char: first character of the decoded text
  RES_SHORT = 2,     // int16_t
  RES_INT = 4,       // int
  RES_LONG = 8,      // int32_t
  RES_FLOAT = 16,    // float
  RES_DOUBLE = 32,   // double
  RES_ARRAY = 64,    // char[size]: at most size-1 characters
  RES_STRING = 128,  // char*: a heap copy
  RES_BYTE = 512,    // uint8_t: the number of the text
  RES_KIND_MASK = 0x2ff,
  // flags
  RES_HANDLER = 0x100,    // call the handler instead of converting
  RES_OCTAL = 0x400,      // numbers are octal
  RES_HEX = 0x800,        // numbers are hexadecimal
  RES_VERBATIM = 0x1000,  // no escapes decoded; value is secret
  RES_ENV = 0x2000,       // the environment variable overrides every source
  RES_CHANGED = 0x4000,   // holds a value other than its default
  RES_WATCH = 0x8000,     // may be changed at run time
  RES_HIDDEN = 0x10000,   // not found by name
  RES_PUTENV = 0x20000,   // every value also goes into the environment
  RES_ENV_DONE = 0x40000, // the value was put into the environment by us
};

constexpr int RES_MAX_TABLES = 5;

// Registers a table in the first free slot and applies its defaults. A table
// already registered is left alone. 0, or -1 (logged) when all slots are taken.
int al_add_resource_table(al_resource* table);

// Reads a resource file: "@path" opens path directly, any other name goes
// along the installation search path. With a table, only that table is used
// for this file (its defaults are applied first). Returns the number of
// settings set, or -1 when the program's short name is unknown or the file
// cannot be opened. Bad lines are reported and skipped; unknown names are
// skipped silently.
int al_load_resources(const char* file, al_resource* table);

// Sets a registered setting by name; mode 1 lets handlers run. 0, or -1 when
// no record has the name or the conversion fails.
int al_set_resource(const char* name, const char* value, int mode);

// The value as text in buf (at most size-1 characters): 1, or -1 when no
// record has the name. Numbers "%d", floats "%f", texts unchanged; an unset
// RES_STRING gives "".
int al_get_resource(const char* name, char* buf, size_t size);
// 1 when the setting of that name holds a secret (RES_VERBATIM), else 0.
int al_resource_secret(const char* name);

// Marks a setting changeable at run time and installs its change callback.
// With a table only that table is searched. 0, or -1 (logged).
int al_resource_watch(const char* name, al_res_callback callback, al_resource* table);

// Applies update commands ("NAME=v NAME+v NAME-v", names are environment
// names). 0, or -1 when a change failed; every command is tried.
int al_resource_command(const char* command, al_resource* table);

// Writes "%-29s: %s" of "class.name" and the default text for every record
// of every registered table (the -r dump).
void al_resource_dump(FILE* out);

// The resource trace (the run time's -dbgres switch).
void al_resource_set_debug(int on);

// The program class of resource-file lines: the short name lower-cased
// without '.' and '*'. Empty before the system layer has started.
void al_resource_class(char* out, size_t size);
