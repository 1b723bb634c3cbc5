// Retry points of a SELECT WITH RETRY: the condition that selects the rows
// after a saved row in ORDER BY order, the saving of that row's values, and
// the reset of a plan before a re-execution.
//
// Ownership: the retry record, its values and its tree live in the query's
// heap group. A value record is made once per ORDER BY select item and is
// shared by every leaf that compares with it: the leaves hold copies of the
// value operand, which qc_set_retry_values refreshes together.
#pragma once

#include <cstdint>

#include "db/lib/qp/qc_parse.h"

struct qc_retry_value {
  qc_retry_value* next;
  qc_item* item;
  qc_expr* value;     // QpString, QpLong or QpDouble by the item's type
  qc_expr** uses;     // the operands of the leaves that stand for the value
  int32_t nuses;
  int32_t room;
};

struct qc_retry {
  qc_cond* tree;      // the retry condition AND the block's WHERE tree
  qc_retry_value* values;
  bool active;        // the query runs in retry mode: the walks take the tree
};

// Builds the retry record of a SELECT block with WITH RETRY [REPEAT LAST
// ROW], after its ORDER BY list. 0, or -1 after a report (GROUP BY).
int32_t qc_make_retry_condition(qc_query* q, qc_ctx* ctx, bool repeat_last_row);
// The values of the current row, one select item at a time: its bytes in
// the item's type and size, or null when the row has none.
using qc_item_data_fn = const uint8_t* (*)(void* row, const qc_item* item);
// Copies the current row's ORDER BY values into the retry values. 0, or -1.
int32_t qc_set_retry_values(qc_query* q, qc_retry* r, qc_item_data_fn data, void* row);
// Clears the planner's flags 0x4, 0x200 and 0x400 of every table of the block.
void qc_clear_table_marks(qc_ctx* ctx);
// Before a re-execution whose views are rebuilt: the tables of every block
// lose the planner flags and the trees their taken marks.
void qc_reset_plan(qc_query* q);
