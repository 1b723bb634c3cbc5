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
