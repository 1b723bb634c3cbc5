// Company-number lists from string, long and set operands.
#include "db/lib/qp/qp_compnr.h"

#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "general/lib/al_1/al_bytes.h"

namespace {
int32_t insert(RDS* out, uint32_t compnr) {
  uint8_t row[4];
  al_put_be32(row, compnr);
  return rds_insert_sorted(out, row) < 0 ? -1 : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Three digits, then a comma or the end, group after group.
int32_t from_string(RDS* out, const char* s) {
  while (*s) {
    if (!is_digit(s[0]) || !is_digit(s[1]) || !is_digit(s[2]) || (s[3] != ',' && s[3] != 0)) {
      sql_error("Incorrect format for companynr specification");
      return -1;
    }
    if (insert(out, static_cast<uint32_t>((s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0'))) != 0) return -1;
    s += s[3] ? 4 : 3;
    if (s[-1] == ',' && *s == 0) {  // a comma with no group after it
      sql_error("Incorrect format for companynr specification");
      return -1;
    }
  }
  return 0;
}

int32_t from_set(RDS* out, RDS* set) {
  if (!set || set->nr_cols < 1 || set->cols[0].type != RDS_I32) {
    sql_error("Expected SetOfLONG for compnr\n");
    return -1;
  }
  std::vector<uint8_t> row(set->full_size ? set->full_size : 4);
  if (rds_rewind(set) < 0) return -1;
  int r;
  while ((r = rds_next_row(set, row.data())) == 0)
    if (insert(out, static_cast<uint32_t>(rds_get_long(set, 0, row.data()))) != 0) return -1;
  return r < 0 ? -1 : 0;
}
}  // namespace

int32_t qp_compnr_list(RDS* out, qp_operand* const* ops, int32_t n, qp_eval_fn eval) {
  for (int32_t i = 0; i < n; i++) {
    qp_operand* o = ops[i];
    if (eval && eval(o) != 0) return -1;
    int32_t rc;
    switch (o->code) {
      case QP_STRING:
        rc = from_string(out, o->str);
        break;
      case QP_LONG:
        rc = insert(out, static_cast<uint32_t>(o->lval));
        break;
      case QP_SET:
        rc = from_set(out, static_cast<RDS*>(o->ptr));
        break;
      default:
        sql_error("Expected LONG for compnr, found type %d\n", o->code);
        rc = -1;
    }
    if (rc != 0) return -1;
  }
  return 0;
}
