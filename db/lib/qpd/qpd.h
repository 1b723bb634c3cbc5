// The data dictionary: every table (columns, keys, references, default row)
// and every domain (value type, length, formats, range, enumeration texts)
// that a 4GL program may use, read from the dictionary files on first use
// and kept for the run.
//
// Ownership: tables, packages, domains, texts and lists are allocated once
// (dd_alloc, the static heap), shared by all 4GL processes and never freed;
// a table whose load fails leaves the dictionary as it was (its record is
// kept for the next load). Column lists handed to callers without a buffer
// (dd_column_list, dd_column_pointers) are freeable blocks of the caller.
//
// Two dictionaries can be held at once: the current one (files as they
// stand) and the new one (files ending in ".new"). Each table and package
// carries the tag of the dictionary it was loaded for (8 current, 4 new),
// and a look-up finds only records of the dictionary selected now
// (dd_set_mode). A name may thus have two records.
//
// States: empty until init_local_dd (the table loader refuses to work
// before it), then growing on demand. The mode word changes only through
// dd_set_mode. One thread; no lock is taken.
//
// Row layout: integers big-endian, floating-point values little-endian
// IEEE; the record buffer is the row data (real_len bytes) followed by the
// hidden "_dlock" (32 bits) and "_compnr" (16 bits, -1 in the default row).
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/expr.h"

struct dd_domain;
struct dd_table;

// Column and domain types (the letters are those of the domain files).
enum : uint8_t {
  DD_BYTE = 1,       // b
  DD_SHORT = 2,      // i
  DD_LONG = 3,       // l
  DD_FLOAT = 4,      // f
  DD_DOUBLE = 5,     // d
  DD_STRING = 6,     // s
  DD_DATE = 7,       // t
  DD_K = 8,          // k
  DD_U = 9,          // u
  DD_V = 10,         // v
  DD_ENUM = 11,      // e
  DD_SET = 12,       // p
  DD_COMBINED = 13,  // c
  DD_MBSTRING = 14,  // m
};

// Column flags.
enum : uint8_t {
  DDC_ARRAY = 1,
  DDC_MANDATORY = 2,
  DDC_CHILD = 4,
  DDC_REFERS = 8,
  DDC_REF_CHILD = 16,
  DDC_HIDDEN = 32,
  DDC_INDEX = 64,
  DDC_A_SECTION = 128,
};

// Dictionary tags and mode-word bits.
enum : uint8_t {
  DD_MODE_INIT = 1,
  DD_TAG_NEW = 4,
  DD_TAG_CURRENT = 8,
  DD_MODE_REFERRERS = 16,  // loading a table loads the tables that refer to it
};

// Limits of the format.
constexpr int DD_MAX_ROW = 3066;      // row data; the record buffer adds 6
constexpr int DD_MAX_KEY = 247;
constexpr int DD_MAX_LIST = 1024;     // entries of one column-list level
constexpr int DD_MAX_ROUTE = 20;      // depth of a reference route

struct dd_column {
  union {
    dd_domain* domain;     // plain columns (null when the file names none)
    dd_column** children;  // combined columns: NULL-ended, or null
  };
  uint16_t offset;
  uint16_t size;  // all elements of an array
  uint8_t dept;   // elements (1 for a plain column)
  uint8_t type;
  uint8_t flags;
  char name[21];  // "table.column"; the point is the ninth character
};

struct dd_key {
  dd_column** parts;  // NULL-ended, in key order; a part may be combined
  uint8_t nr;         // 1 is the primary key
  uint8_t active;
  uint8_t dupl;
};

struct dd_reference {
  dd_column* column;  // the referring column
  dd_table* table;    // the table that holds it
  char from[18];      // the referring column's full name
  char to[18];        // the referenced name; its first 8 characters name the table
  char err[14];
  uint16_t mode;      // reference mode word (dd_parse_refmode)
};

struct dd_incoming_ref {
  char name[18];  // the referring column's full name
  uint16_t mode;
};

struct dd_table {
  dd_column* columns;    // ncols, sorted by column part; hidden ones included
  dd_column* pk_column;  // stands for key 1; null when none
  dd_key* keys;          // nkeys, in file order
  uint16_t* groups;      // {count of groups, then per group {n, n column numbers}}
  dd_column* refcntu;
  dd_column* refcntd;
  uint16_t* a_ranges;    // {offset, length} pairs ended by a length of 0
  uint8_t* defrow;       // the default row, defrow_len bytes
  dd_reference* refs;    // nrefs, sorted by the column part of `from`
  dd_incoming_ref* refcs;  // nrefc, in file order
  char name[9];
  int16_t real_len;
  int16_t int_len;
  int16_t ncols;
  int16_t nrefs;
  int16_t nrefc;
  uint8_t nkeys;
  uint8_t tag;
  dd_column** seq_columns;  // NULL-ended, or null
  uint16_t defrow_len;
  char restrict_del[14];  // the restriction texts of deletes and key updates
  char restrict_upd[14];
};

struct dd_enum_entry {
  const char* name;
  const char* text;
  int32_t value;  // for a set the bit, 1 << (number - 1)
};

struct dd_enum_def {
  dd_enum_def* next;
  dd_enum_entry* entries;  // count, in file order
  uint8_t maxlen;
  uint8_t count;
  char language;
};

struct dd_domain {
  union {
    dd_enum_def* enums;  // types 11 and 12
    char convert;        // types 6 and 14: conversion character
    int32_t divisor;     // the other types
  };
  expr_handle range;   // 0 when none
  const char* texts;   // lechar, ilchar, oformat, iformat, dom_err: five NUL-ended texts
  int16_t clen;
  char adjust;
  char name[13];       // within the package
  uint8_t type;
  uint8_t digv;
  uint8_t diga;
  uint8_t rounding;
  uint16_t display_length;
  const char* range_text;  // the range's source text, for the dump; "" when none
};

struct dd_package {
  char package[3];
  dd_domain* domains;  // count, sorted by name
  uint16_t count;      // 0 for a package whose file does not exist
  uint8_t tag;
};

// Hash nodes: a name may have one node per dictionary tag.
struct dd_table_node {
  dd_table* table;
  dd_table_node* link;
  dd_reference** incoming;  // nrefc slots: the referring table's reference once both are loaded
};
struct dd_package_node {
  dd_package* package;
  dd_package_node* link;
};

// A table in the shared-memory store: versions of one file, each with the
// packages it was built with.
struct dd_shm_table_version {
  dd_table* table;
  dd_package** packages;  // NULL-ended
  dd_shm_table_version* next;
};

// ---- set-up and modes ----

// Once, after shared memory is linked and before any name is looked up:
// the mode word 1 with the current dictionary selected, the allocator, the
// shared empty texts and the two hash tables.
void init_local_dd();
// 1 selects the current dictionary, 3 the new one, 4 loads referring
// tables with each table. Any other value is logged and changes nothing.
// Every call empties the one-entry table cache.
void dd_set_mode(int m);
// 1 current, 3 new, 0 none selected.
int dd_get_mode();
// The mode word (for callers that restore it and for tests).
uint32_t dd_mode_word();
// A block of the dictionary's allocator: zeroed, never freed.
void* dd_alloc(size_t size);
// Forgets every record and the hash tables; the mode word becomes 0 as
// before init_local_dd (tests; the memory stays allocated).
void dd_forget_all();

// ---- tables ----

// The table of an 8-character name for the selected dictionary, loaded from
// its file when needed (qpd_rdic.cpp). Null, with kdm_errno 513 when the
// file cannot be opened or 512 for a broken file.
dd_table* dd_read_table(const char* name);
dd_table* dd_table_by_name(const char* text);  // the first 8 characters
dd_table* dd_find_table_cached(const char* name);  // loaded only; never reads a file
dd_table_node* dd_find_table_node(const char* name);
// The first 8 characters and a NUL into buf (9 bytes), or into a static
// buffer when buf is null.
char* dd_table_name(const char* text, char* buf);
char* dd_column_table_name(const dd_column* column, char* buf);

// ---- columns and keys ----

dd_column* dd_find_column(const char* fullname);
dd_column* dd_table_column(const dd_table* table, const char* part);
int dd_valid_column_name(const char* text);
dd_key* dd_find_key(const dd_table* table, int nr);

// ---- references ----

// A reference mode word from its text of up to 5 characters.
uint16_t dd_parse_refmode(const char* text);
// The outgoing reference of a referring column of a loaded table, or null.
dd_reference* dd_find_reference(const char* fullname);
// The incoming slots of the loaded table of a full column name, and their
// number in *count; null when not loaded.
dd_reference** dd_references_to(const char* fullname, int* count);

// ---- domains ----

// The package of the first 2 characters, read when not loaded; null when
// its file is missing (the package is then remembered as empty).
dd_package* dd_read_domain(const char* name);
dd_domain* dd_find_domain(const char* fullname);
dd_domain* dd_find_domain_cached(const char* fullname);
dd_package* dd_domain_package_of(const dd_domain* domain);
// The package code followed by the name (at most 15 bytes with the NUL);
// into buf, or a static buffer when buf is null.
char* dd_domain_full_name(const dd_domain* domain, char* buf);
void split_packed_strings(const dd_domain* domain, const char* out[5]);

// ---- enumerations (types 11 and 12) ----

// The enumerate of a language (-1: the user's language character); null,
// with a line in the log, when the domain has none.
dd_enum_def* get_enum_def(const dd_domain* domain, int language);
// 1 when the value is valid (its text, cut to size, into out when not
// null), else 0. Language -1 is the user's language character.
int enum_value_text(const dd_domain* domain, int32_t value, int language, char* out, size_t size);
int32_t enum_value_by_name(const dd_domain* domain, const char* name);
dd_domain* dd_find_enum_domain(const char* dotted, int32_t* value);
void enum_value_range(const dd_domain* domain, int32_t* low, int32_t* high);

// ---- default values ----

// The column's default value as text (cut to size) from the default row.
void _defa_domain(const dd_table* table, const dd_column* column, char* out, size_t size);

// ---- key and column-list operations (qpd_keys.cpp) ----

int32_t dd_columns_length(dd_column* const* list);
int32_t dd_key_length(const dd_table* table);
int dd_column_in_list(dd_column* const* list, const dd_column* column);
// The leaves of a key's parts, or of a list, copied between a row and a key
// buffer; each returns the end of the buffer it filled or read.
uint8_t* dd_gather_columns(uint8_t* dst, const uint8_t* row, const dd_key* key);
uint8_t* dd_gather_list(uint8_t* dst, const uint8_t* row, dd_column* const* list);
const uint8_t* dd_scatter_columns(uint8_t* row, const uint8_t* src, const dd_key* key);
int dd_compare_keys(const uint8_t* row1, const uint8_t* row2, const dd_key* key);
int _compare_cols(const uint8_t* row1, const uint8_t* row2, const dd_column* column);
// Expanded lists. With buf (room for DD_MAX_LIST + 1 entries, or ncols + 1
// for dd_column_pointers) the list is written there; without, it is a new
// freeable block of the caller.
dd_column** dd_column_list(dd_column** buf, dd_column* const* list);
dd_column** dd_key_column_list(const dd_table* table, int nr, dd_column** buf);
dd_column** dd_single_column_list(dd_column* column, dd_column** buf);
dd_column** dd_column_pointers(const dd_table* table, dd_column** buf);

// Routes of references. `out` has room for `room` references.
int dd_ref_route(const dd_table* from, const dd_column* target, dd_column* const* path, dd_reference** out,
                 int room, int search_on, int depth);
int dd_ref_route_step(dd_reference** out, const dd_column* c, const dd_column* t, int d, int* best,
                      dd_reference** visited, int n);

// One step of a chain of references: the referring column, the table it
// refers to and the reference's mode word.
struct dd_match_step {
  dd_column* column;
  dd_table* table;
  uint16_t mode;
};
// The chain from `from` (from the columns of `path` when given) to
// `target`: the number of steps (at most max_steps, which is at most
// DD_MAX_ROUTE) written to out, or -1 when there is none. With one step
// allowed and a path of one column it tells whether that column refers to
// the target's key.
int dd_match_key(const dd_table* from, const dd_table* target, dd_column* const* path, dd_match_step* out,
                 int search_on, int max_steps);

// ---- row values ----
// The little-endian floating values of a row.
float dd_get_float(const uint8_t* p);
double dd_get_double(const uint8_t* p);
void dd_put_float(uint8_t* p, float v);
void dd_put_double(uint8_t* p, double v);

// Takes the dictionary's blocks from heap `group` instead of the static
// heap (0), so that a fuzzer or a benchmark can reset it between runs.
void dd_use_heap(uint32_t group);

// ---- dump (qpd_ddic.cpp) ----

// Prints every loaded table and package, one text per call of print.
void dd_dump(void (*print)(const char* text));
