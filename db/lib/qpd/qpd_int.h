// What the dictionary's files share inside the module: the mode word, the
// two hash tables with their one-entry caches, the text pool and the
// loaders' state.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_bytes.h"

struct hash_table;

extern uint32_t dd_mode;             // mode word (DD_MODE_*, DD_TAG_*)
extern hash_table* dd_tables;        // dd_table_node, keyed by the table name
extern hash_table* dd_packages;      // dd_package_node, keyed by the package code
extern dd_table* dd_table_cache;     // last table found
extern dd_package* dd_package_cache; // last package found
extern const char* dd_empty_text;    // the shared ""
extern const char* dd_empty_texts;   // five empty texts in one block

// The tag of records loaded now: the selected dictionary's bit.
inline uint8_t dd_tag() { return uint8_t(dd_mode & (DD_TAG_NEW | DD_TAG_CURRENT)); }

// The loaded package of a 2-character code for the selected dictionary, or null.
dd_package* dd_package_loaded(const char* code);
dd_package_node* dd_package_insert(dd_package* p);
// Copies of texts in the text pool (1024-byte chunks); "" is the shared
// empty text.
const char* dd_pool_text(std::string_view text);
// The five texts as one block (the shared block when all are empty).
const char* dd_pack_texts(const std::string_view texts[5]);
// Gives one table load's "taken from a .new file" flag to the package
// loader; dd_read_domain sets *flag for every package it returns while the
// new dictionary is selected. Returns the previous flag (restore it).
bool* dd_set_from_new(bool* flag);
void dd_note_from_new();

// The loader's state between loads (dd_forget_all).
void dd_rdic_forget();

// C-library atoi in 32 bits: leading blanks, a sign and digits; saturates
// instead of overflowing.
int32_t dd_atoi(const char* text);

// Copies at most n characters of text and a NUL into out, without the
// trailing blanks.
void dd_copy_trim(char* out, std::string_view text, size_t n);

// Big-endian row values (al_bytes.h).
inline uint16_t dd_get_be16(const uint8_t* p) { return uint16_t(al_get_be16(p)); }
inline uint32_t dd_get_be32(const uint8_t* p) { return al_get_be32(p); }
inline void dd_put_be16(uint8_t* p, uint16_t v) { al_put_be16(p, v); }
inline void dd_put_be32(uint8_t* p, uint32_t v) { al_put_be32(p, v); }

// The column part of a full name (after the point).
inline const char* dd_part(const dd_column* c) { return c->name + 9; }
