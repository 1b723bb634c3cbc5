// What the parser needs of the query planner: the index matcher, the column
// that COUNT(*) and EXISTS count, and dependencies between the tables of a
// block. Before the plan matrix exists (during the parse) a dependency is
// kept in the query's pending list, which the matrix builder enters later.
#pragma once

#include <cstdint>

#include "db/lib/qp/qc_parse.h"

struct dd_key;

// Search modes of the index matcher.
enum : int32_t {
  QP_SRCH_UNIQUE = 1,     // every part of a unique key
  QP_SRCH_DUPLICATE = 2,  // every part of a duplicate key
  QP_SRCH_PREFIX = 3,     // the columns are a leading part of a key
  QP_SRCH_PARTIAL = 4,    // a leading part of the columns matches a key
  QP_SRCH_NONE = 5,       // no usable key (key 1 is the default)
};

// The search mode of a null-ended column list on a dictionary table, the
// number of key parts matched in *nparts and the key in *key. A single
// combined column "_indexN" names key N (mode 1 unique, 2 duplicate).
int32_t qp_match_index(const dd_table* table, dd_column* const* columns, int32_t* mode, int32_t* nparts,
                       const dd_key** key);
// The column that COUNT(*) and EXISTS count: "Refcntu", else "Refcntd",
// else the first part of key 1 (null when the table has none of them).
dd_column* qp_count_column(const qc_table* table);

// A dependency of `dependent` on `on` with a weight (1-6); the strongest
// weight of a pair is kept. Without a matrix it goes to the query's pending
// list; 0, or -1 when no memory is left (501 set).
struct qp_matrix;
int32_t qp_add_dependency(qc_query* q, qp_matrix* matrix, qc_table* dependent, qc_table* on, int32_t weight);
