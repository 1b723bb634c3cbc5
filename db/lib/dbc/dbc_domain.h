// Domain checks of column values: before a row is written each column value
// can be checked against its domain (must be filled, range, legal and
// illegal characters, case, digits before the point). Each check answers 1
// (valid) or 0 and logs the failure under "Check dd"; the caller decides
// what a failure means.
//
// The switch is the `domaincheck` setting: while it is 0, dd_check_row and
// dd_check_column pass everything; dd_check_columns and dd_check_value
// always check.
#pragma once

#include <cstdint>

struct dd_table;
struct dd_column;

int dd_check_row(const dd_table* table, const uint8_t* row);
int dd_check_column(const dd_column* column, const uint8_t* row);
int dd_check_enabled();
// The full name of the first failing column, or null when all pass.
const char* dd_check_columns(const dd_table* table, const uint8_t* row);
int dd_check_value(const dd_column* column, const uint8_t* row);
