// Definition tables of the resolver, shared by its files.
#pragma once

#include "general/lib/al_1/al_path.h"

enum def_kind { DEF_AUDIT, DEF_ISAM };

// The lib/fd table of a package (empty: the pacc setting's); null when it
// cannot be loaded.
fd_table* fd_table_get(const char* package);
// The auditdef or isamdef table; null when it cannot be loaded.
fd_table* def_table_get(def_kind which);
// The value of the first fallback key that the table holds, or null.
// company -1 uses the keys without a company.
const char* fd_lookup(const char* key, const fd_table* t, int32_t company);

// al_expand_vars into out of `size` bytes (definition-file lines are longer
// than a path).
int al_expand_vars_n(const char* path, char* out, size_t size);
