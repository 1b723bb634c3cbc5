// The run time's own evaluator of query conditions: the conditions that no
// database view takes, the join of the views' rows and the averages of
// grouped rows at client level. It judges one where tree or one condition
// against the current rows.
//
// It links nothing of the client or of a 4GL process: values that live
// elsewhere (columns of the current rows, HAVING parts, host variables,
// subquery results, the next row of a view, company numbers of rows) come
// through one const table of functions that the caller installs with
// qp_eval_set_env, so that a driver program evaluates its view messages with
// the same code.
//
// Ownership: operand values point into the operands themselves, into the
// rows the callbacks hand out, or into the caller's scratch area, which the
// caller resets between rows. Constant sub-expressions keep their result in
// the environment's heap group (the query's pool); without one nothing is
// cached. One thread.
//
// Results of a condition or a tree: 0 true, 1 false, -1 error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/qp/qp_type.h"

struct RDS;

// Where-node flags.
enum : uint8_t {
  QP_W_AND = 0x1,
  QP_W_OR = 0x2,
  QP_W_CONNECTIVE = 0x3,
  QP_W_LEAF = 0x8,   // the content is a condition, else the first node of a sub-list
  QP_W_TAKEN = 0x10, // evaluated by a database view
};

// A condition: two operands and an operator (registry codes 1-32). `state`
// is the evaluator's own: the position in a company set of "Compnr".
struct qp_cond {
  qp_operand op1;
  qp_operand op2;
  int32_t oper;
  int32_t state;
};

struct qp_where {
  qp_where* next;       // next node of the same list
  qp_where* eval_next;  // next leaf in evaluation order (set by the planner)
  uint16_t nr;
  uint8_t cost;
  uint8_t flags;
  union {
    qp_cond* cond;
    qp_where* sub;
  };
};

// A company-number clause (QpCompnrOper): the value operand, and the
// set a company text was parsed into (kept for a constant text).
struct qp_compnr_oper {
  qp_operand value;
  RDS* set;
};

// Room for values computed while one row is judged: a fixed area, then
// blocks of their own. qp_scratch_reset makes it all free again.
struct qp_scratch {
  alignas(16) uint8_t area[2048];
  size_t used = 0;
  std::vector<std::unique_ptr<uint8_t[]>> spill;
};
void* qp_scratch_alloc(qp_scratch* s, size_t n);
void qp_scratch_reset(qp_scratch* s);

// Where the values of other layers come from. Each call answers 0 (with
// *out filled; QpNullValue for a null) or -1 after its own report. A null
// slot makes the operand kind an error ("not yet implemented").
struct qp_eval_ops {
  int32_t (*column)(void* ctx, const qp_operand* col, qp_operand* out, qp_scratch* s);
  int32_t (*having)(void* ctx, const qp_operand* part, qp_operand* out, qp_scratch* s);
  int32_t (*hostvar)(void* ctx, const qp_operand* hv, qp_operand* out, qp_scratch* s);
  // QpcSubquery and QpcSubqView: the subquery's result operand (a long row
  // count for EXISTS, a set for IN, else a single value).
  int32_t (*subquery)(void* ctx, const qp_operand* sq, qp_operand* out, qp_scratch* s);
  // "DBView": fetches the view's next row; 0 a row, 1 no more, -1.
  int32_t (*dbview)(void* ctx, const qp_operand* view);
  // "Compnr": the company number of the table for the next step.
  int32_t (*set_company)(void* ctx, const qp_operand* table, int32_t company);
  // "CompnrChk": the company of the table's current row.
  int32_t (*row_company)(void* ctx, const qp_operand* table, int32_t* company);
};

struct qp_eval_env {
  const qp_eval_ops* ops;
  void* ctx;
  uint32_t heap;  // heap group for cached constants; 0 caches nothing
};
// Installs the environment (copied); null restores the empty one.
void qp_eval_set_env(const qp_eval_env* env);

// The leaf's condition; 0, 1 or -1.
int32_t eval_expression(qp_where* leaf);
int32_t qp_eval_condition(qp_cond* c);
// A list: AND gives the first result that is not 0 (0 for an empty list),
// OR the first that is not 1.
int32_t qp_eval_tree(qp_where* first);
// The value of an operand into *out; 0 or -1.
int32_t qp_operand_value(qp_operand* out, const qp_operand* o, qp_scratch* s);
int32_t qp_eval_subexpr(qp_subexpr* e, qp_operand* out, qp_scratch* s);
// 1 when `a oper b` holds, 0 when not (a null on either side), -1.
int32_t qp_compare_condition(const qp_operand* a, const qp_operand* b, int32_t oper, bool reverse, qp_scratch* s);
// -1, 0 or 1 between two values; *bad (when given) is set for a kind that
// cannot be compared (reported), the result then 0.
int32_t do_compare(const qp_operand* a, const qp_operand* b, bool* bad = nullptr);
// Texts in the internal form by sort weight; trailing blanks never count.
int32_t qp_strcmp(const char* a, const char* b);
int32_t qp_strcmp_len(const char* a, const char* b, int32_t n);
// 1 when the value is an element of the one-column set.
int32_t qp_value_in_set(RDS* set, const qp_operand* value);
// A company-number text into the set *holder (made on first use); a constant
// text is parsed once. 0, or -1 after "Incorrect format ...".
int32_t qp_compnr_string_set(RDS** holder, const char* text, bool constant);
// 0 when the company is listed in the text, 1 when not, -1 on a bad text.
int32_t qp_compnr_in_string(int32_t company, const char* text);
// Divides, in the row, the sums of the listed columns (1-based, ended by 0)
// by the big-endian count of column `count_col` (1-based). 0, or -1.
int32_t qp_finish_averages(const RDS* set, const int16_t* columns, int32_t count_col, uint8_t* row);
