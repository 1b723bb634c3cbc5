// Result data sets made from the dictionary.
#pragma once

#include "db/lib/dbc/dbc_rds.h"

struct dd_table;

// The pending-action set of a table: three BE u32 columns (sequence
// number, kind, flag word) at 0, 4 and 8, then the table's plain columns in
// dictionary order, each at 12 + its row offset. Delta mode; null for a
// table whose columns do not fit a set.
RDS* rds_create_for_table(const dd_table* t);
// Reference-count changes per key: the primary key's columns in key order
// from offset 0, then two BE 32-bit counters (REFCNTD, REFCNTU), grouped by
// the key. Sorted fixed rows.
RDS* rds_create_for_key(const dd_table* t);
