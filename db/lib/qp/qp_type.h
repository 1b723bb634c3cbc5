// Operand types of the query engine and the conversions between column
// values and operands. Nothing here calls the run time: the driver programs
// link it too.
//
// Operands are registry-coded records: the first word is the code (qp_code.h),
// the second a value or a pointer. Detail types (get_qp_type_detail): 4
// unknown, 5 combined, 6 long, 7 double, 8 and 9 string. Simple types
// (qp_type_of): 2 string, 3 number, 4 unknown, 5 combined; 0 and 1 mark an
// operand that has already failed.
#pragma once

#include <cstdint>

enum : int32_t {
  QP_T_FAILED = 1,
  QP_T_STRING = 2,
  QP_T_NUMBER = 3,
  QP_T_UNKNOWN = 4,
  QP_T_COMBINED = 5,
  QP_D_UNKNOWN = 4,
  QP_D_COMBINED = 5,
  QP_D_LONG = 6,
  QP_D_DOUBLE = 7,
  QP_D_STRING = 8,   // string literal, multibyte column
  QP_D_STRING6 = 9,  // column type 6
};

// Column flag: an array column.
constexpr uint32_t QP_COL_ARRAY = 0x1;

// What the type checks need of a dictionary column; the semantic layer fills
// it from the data dictionary. A combined column (type 13) lists its parts.
struct qp_col_info {
  int32_t type = 0;
  uint32_t flags = 0;
  const char* name = "";  // "table.column", for messages
  int32_t nparts = 0;
  const qp_col_info* const* parts = nullptr;
};

// Number record of a QpDouble: digits after the point, mark (255 for a
// literal, 1 for a value read from a row), the value.
struct qp_number {
  uint8_t digits;
  uint8_t mark;
  double value;
};

struct qp_operand;

// Index node (158): operand, first index, second index or null, length or
// null. Range node (156): lower, upper. Arithmetic nodes (150-155): left,
// right. `type` holds the result's detail type.
struct qp_subexpr {
  int32_t code;
  qp_operand* op[4];
  int32_t type;
  qp_operand* cache = nullptr;  // the result of a constant node, once computed
};

// Host variable of a query: its name and the simple type the checks gave it
// (0 while it has none).
struct qp_hostvar {
  const char* name;
  uint8_t type;
};

// The expressions of a set value {a, b, ...}.
struct qp_combined {
  int32_t count;
  qp_operand** items;
};

// An aggregate of the HAVING clause: its code (2 COUNT ... 6 SUM) and column.
struct qp_having {
  int32_t aggregate;
  const qp_col_info* col;
};

struct qp_operand {
  int32_t code;
  union {
    int32_t lval;
    qp_number* num;
    char* str;
    const qp_col_info* col;
    qp_hostvar* hv;
    qp_subexpr* sub;
    qp_combined* comb;
    qp_having* hav;
    void* ptr;
  };
};

int32_t get_qp_type_detail(const qp_operand* o);
int32_t qp_type_of(const qp_operand* o);
// "[STRING]", "[NUMBER]", "[UNKNOWN]", "[COMBINED]" or "??".
const char* qp_type_name(int32_t simple);
// 1 when a and b are compatible, else 0; with `report` a refusal goes
// through sql_error. May give an untyped host variable the other side's type
// and turns a QpEnum compared with a number into a QpLong.
int32_t qc_check_types(qp_operand* a, qp_operand* b, int32_t report);
// The simple type of an indexed operand (an index node), or 0 after a report.
int32_t qp_index_type(const qp_subexpr* index);

// 34, 35 or 33 for a column type; 0 with a diagnostic for any other.
int32_t kdmtype_to_qpctype(int32_t coltype);
int32_t qp_coltype_detail(int32_t coltype);
// The value of a QpLong, a QpDouble truncated toward zero; else a report and -1.
int32_t get_long_value(const qp_operand* o);
// The value as a double with its digits (6 for a QpLong); else a report and -1.0.
double get_dbl_value(const qp_operand* o, int32_t* digits);
// 1, 0 or -1 after rounding both values to `digits` (6 when negative).
int32_t qp_compare_rounded(int32_t digits, double a, double b);
int32_t qp_arith_result_kind(int32_t a, int32_t b);
int32_t qp_search_access_class(int32_t search_mode);
// The aggregate-function code of view messages; `coltype` is the column's
// type, or -1 when the aggregate has no column.
int32_t qp_group_function(int32_t aggregate, int32_t coltype);

// One column value of a row into an operand of kind `wanted` (0 natural, 33,
// 34, 35). `size` is the digits of a floating-point column or the length of a
// string column. The number record or string goes into `buffer` when given
// (room for a qp_number, or size + 1 bytes) or into heap group `heap`.
// 0, or -1 with a diagnostic.
int32_t kdmcol_to_iqcol(const uint8_t* data, int32_t coltype, int32_t size, void* buffer, int32_t wanted,
                        qp_operand* out, uint32_t heap);

// The diagnostics of the conversions go to qp_sys_diag (qp_hooks.h).
