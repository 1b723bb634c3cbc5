// Helpers shared by the grammar and the semantic layer of the query parser.
#pragma once

#include <cstddef>

#include "db/lib/qp/qc_parse.h"

// Thrown to end a parse: after a syntax error (yyerror has run) or for want
// of memory (501 set). qc_parse_text catches it.
struct qc_abort {};

// A zeroed block of the query's heap group; ends the parse with 501 when
// none can be had.
void* qc_alloc(qc_query* q, size_t n);
// A copy of `s` in the query's heap group.
const char* qc_strdup(qc_query* q, const char* s);

// The type check of two operands of the grammar (qc_check_types); with
// `report` a refusal is reported. A side of unknown type passes.
int32_t qc_operands_match(qc_query* q, qc_expr* a, qc_expr* b, int32_t report);
