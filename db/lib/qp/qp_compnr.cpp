// Company-number lists from string, long and set operands.
#include "db/lib/qp/qp_compnr.h"

#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "general/lib/al_1/al_bytes.h"

namespace {
// The number goes in as four big-endian bytes, the form of the set's long column. Only a negative
// result of rds_insert_sorted counts as failure.
int32_t insert(RDS* out, uint32_t compnr) {
  uint8_t row[4];
  al_put_be32(row, compnr);
  return rds_insert_sorted(out, row) < 0 ? -1 : 0;
}

// Three digits, then a comma or the end, group after group.
int32_t from_string(RDS* out, const char* s) {
  int32_t nr = 0, r;
  // "001,020" gives 1, then 20, then the end with r 0. A bad group ends the loop with -1, and the
  // numbers inserted before it stay in the set.
  while ((r = qp_compnr_next(&s, &nr)) == 1)
    if (insert(out, static_cast<uint32_t>(nr)) != 0) return -1;
  return r;
}

int32_t from_set(RDS* out, RDS* set) {
  // Only column 0 is read, so it has to be a 4-byte long; further columns are ignored.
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

int32_t qp_compnr_next(const char** p, int32_t* nr) {
  const char* s = *p;
  if (!*s) return 0;
  bool ok = true;
  // Stopping at the first character that is no digit keeps a short text such as "12" from being
  // read past its closing zero; s[3] is looked at only after three digits.
  for (int i = 0; i < 3 && ok; i++) ok = s[i] >= '0' && s[i] <= '9';
  if (!ok || (s[3] != ',' && s[3] != 0)) {
    sql_error("Incorrect format for companynr specification");
    return -1;
  }
  *nr = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
  // a comma at the end stays, so that the next call refuses it
  *p = (s[3] == ',' && s[4]) ? s + 4 : s + 3;
  return 1;
}

int32_t qp_compnr_list(RDS* out, qp_operand* const* ops, int32_t n, qp_eval_fn eval) {
  for (int32_t i = 0; i < n; i++) {
    qp_operand* o = ops[i];
    // The evaluation comes before the switch because it may change the operand's code in place.
    if (eval && eval(o) != 0) return -1;
    int32_t rc;
    switch (o->code) {
      case QP_STRING:
        rc = from_string(out, o->str);
        break;
      case QP_LONG:
        // A long is taken as it is, without the three-digit limit of the text form.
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
