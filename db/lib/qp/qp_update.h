// UPDATE and DELETE from the client: the range checks of the SET values
// before execution, and the execution itself, which sends the whole
// statement to the driver as one database view and reads its verdict.
//
// The update view lives in the query's heap and is kept as the query's
// database view: a later execution of the same parsed statement reuses it
// until one of its tables changes driver; SqlClose closes it on its driver.
// Nothing is applied when a check fails before the request is sent. One
// thread.
#pragma once

#include <cstdint>

struct SqlId;
struct dd_column;
struct qc_expr;

// Size of the row image the SET values are written into.
constexpr int32_t QC_ROW_IMAGE = 3072;

// 1 inside [min, max], else 0 after "Value too large for column %s" or
// "Value too small for column %s" (error 205 on the query and kdm_errno).
int32_t qc_check_long_range(int64_t value, int64_t min, int64_t max, const dd_column* column);
int32_t qc_check_double_range(double value, double min, double max, const dd_column* column);
// Writes the value (a constant, or a host variable's bound value) into the
// row image in the column's format: 1, or 0 after reporting that it does
// not fit. A value of another kind leaves the column as it is and counts
// as written.
int32_t qc_put_set_value(const dd_column* column, const qc_expr* value, uint8_t* image);
// 1 when every SET value fits its column and its domain (1 at once while
// domain checks are off), 0 after reporting the first failure.
int32_t qc_check_set_values(SqlId* id);
// Sends the statement to the driver and waits for it to be applied: 0, or
// -1 with the error recorded on the query.
int32_t qc_exec_update(SqlId* id, int32_t company);
