// Company-number lists: the company numbers a query names, as a sorted set
// of 4-byte big-endian numbers.
#pragma once

#include <cstdint>

#include "db/lib/qp/qp_type.h"

struct RDS;

// Evaluates an operand in place into a value (QpString, QpLong or QpSet);
// 0, or -1 after its own report. Null: the operands are values already.
using qp_eval_fn = int32_t (*)(qp_operand* o);

// Fills the sorted set `out` (one 4-byte long column) with the company
// numbers of the operands: a string of three-digit groups separated by
// commas ("001,020,300"), a long, or a set of longs. A number is kept once.
// 0, or -1 after a report through sql_error.
int32_t qp_compnr_list(RDS* out, qp_operand* const* ops, int32_t n, qp_eval_fn eval);
// The next three-digit group of a company-number text at *p: 1 with the
// number in *nr (and *p past it and its comma), 0 at the end, -1 after
// "Incorrect format for companynr specification".
int32_t qp_compnr_next(const char** p, int32_t* nr);
