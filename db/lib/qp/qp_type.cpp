// Operand types, the type check of comparisons, and column conversions.
#include "db/lib/qp/qp_type.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_hooks.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/mal.h"

namespace {


// The format attribute lets the compiler check the arguments against the format. Text beyond 255
// characters is cut off by vsnprintf.
void diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void diag(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  qp_sys_diag(buf);
}

// A QP_C_COMBCOL operand counts only when its column is present and of type 13, so elements() can
// read its parts without testing the pointer.
bool is_combined(const qp_operand* o) {
  return o->code == QP_C_COMBINED || (o->code == QP_C_COMBCOL && o->col && o->col->type == 13);
}

int32_t simple_of_detail(int32_t d) {
  switch (d) {
    case QP_D_LONG:
    case QP_D_DOUBLE:
      return QP_T_NUMBER;
    case QP_D_STRING:
    case QP_D_STRING6:
      return QP_T_STRING;
    default:
      return d;  // 4 unknown, 5 combined, 0 and 1 failed
  }
}

// Not an exact inverse of simple_of_detail: a number always comes back as long, so a host variable
// typed by a double column is reported as QP_D_LONG. A host variable without a type (0) becomes
// unknown.
int32_t detail_of_simple(int32_t t) {
  switch (t) {
    case QP_T_STRING: return QP_D_STRING;
    case QP_T_NUMBER: return QP_D_LONG;
    case QP_T_COMBINED: return QP_D_COMBINED;
    default: return QP_D_UNKNOWN;
  }
}

// The element operands of a combined operand: the set's expressions, or one
// QpcCol per part of a combined column (built into `tmp`).
int32_t elements(const qp_operand* o, qp_operand** out, qp_operand* tmp, int32_t max) {
  // Items of a set are handed out by pointer, so changes qc_check_types makes to them reach the
  // real operands. Parts of a column are temporaries in `tmp`, which must live as long as `out` is
  // used.
  if (o->code == QP_C_COMBINED) {
    int32_t n = o->comb ? o->comb->count : 0;
    if (n > max) n = max;
    for (int32_t i = 0; i < n; i++) out[i] = o->comb->items[i];
    return n;
  }
  int32_t n = o->col->nparts < max ? o->col->nparts : max;
  for (int32_t i = 0; i < n; i++) {
    tmp[i].code = QP_C_COL;
    tmp[i].col = o->col->parts[i];
    out[i] = &tmp[i];
  }
  return n;
}

}  // namespace


int32_t qp_coltype_detail(int32_t coltype) {
  switch (coltype) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12:
      return QP_D_LONG;
    case 4: case 5:
      return QP_D_DOUBLE;
    case 6:
      return QP_D_STRING6;
    case 13:
      return QP_D_COMBINED;
    case 14:
      return QP_D_STRING;
    default:
      QP_ILLEGAL_CONDITION();
      // The value 1 equals QP_T_FAILED. simple_of_detail passes it through, and qc_check_types
      // then refuses the operand without a further message.
      return 1;
  }
}

int32_t get_qp_type_detail(const qp_operand* o) {
  // A null operand counts as unknown, not as failed.
  if (!o) return QP_D_UNKNOWN;
  switch (o->code) {
    case 0:
    case QP_SET:
    case QP_C_SUBQUERY:
      return QP_D_UNKNOWN;
    case QP_C_COMBCOL:
    case QP_C_COMBINED:
      return QP_D_COMBINED;
    case QP_LONG:
    case QP_ENUM:
    case QP_C_COMPNR_TBL:
    case QP_COMPNR_OPER:
      return QP_D_LONG;
    case QP_DOUBLE:
      return QP_D_DOUBLE;
    case QP_STRING:
      return QP_D_STRING;
    case QP_SUBEXPR:
      return o->sub ? o->sub->type : QP_D_UNKNOWN;
    case QP_C_COL:
      return qp_coltype_detail(o->col->type);
    case QP_C_HAVING:
      // COUNT yields a long whatever it counts, and so does an aggregate without a column. The
      // others take the type of their column, so aggregate 6 over a type 4 column is a double.
      if (o->hav->aggregate == 2 || !o->hav->col) return QP_D_LONG;
      return qp_coltype_detail(o->hav->col->type);
    case QP_C_HOSTVAR:
      return detail_of_simple(o->hv->type);
    default:
      diag("Unexpected type %d in get_qp_type_detail()\n", o->code);
      QP_ILLEGAL_CONDITION();
      return QP_D_UNKNOWN;
  }
}

int32_t qp_type_of(const qp_operand* o) { return simple_of_detail(get_qp_type_detail(o)); }

const char* qp_type_name(int32_t simple) {
  switch (simple) {
    case QP_T_STRING: return "[STRING]";
    case QP_T_NUMBER: return "[NUMBER]";
    case QP_T_UNKNOWN: return "[UNKNOWN]";
    case QP_T_COMBINED: return "[COMBINED]";
    default: return "??";
  }
}

// Works by recursion: combined operands are compared pair by pair, expression nodes are replaced
// by their own operands, and only plain operands reach the comparison of simple types at the end.
// Types given to host variables on the way stay in place even if a later pair is refused.
int32_t qc_check_types(qp_operand* a, qp_operand* b, int32_t report) {
  bool ca = is_combined(a), cb = is_combined(b);
  if (ca && cb) {
    constexpr int32_t MAX = 64;
    qp_operand* ea[MAX];
    qp_operand* eb[MAX];
    qp_operand ta[MAX], tb[MAX];
    int32_t na = elements(a, ea, ta, MAX), nb = elements(b, eb, tb, MAX);
    // Only positions present on both sides are compared, up to MAX; with three elements against
    // two, two pairs are checked.
    int32_t n = na < nb ? na : nb;
    for (int32_t i = 0; i < n; i++)
      if (!qc_check_types(ea[i], eb[i], report)) return 0;
    return 1;
  }
  if (ca || cb) {
    if (report) sql_error("Type mismatch: combined and non-combined");
    return 0;
  }
  // When both sides are nodes, `a` is split first and `b` is split in the recursive calls.
  if (a->code == QP_SUBEXPR || b->code == QP_SUBEXPR) {
    qp_operand* s = a->code == QP_SUBEXPR ? a : b;
    qp_operand* other = s == a ? b : a;
    qp_subexpr* n = s->sub;
    if (!qc_check_types(n->op[0], other, report)) return 0;
    // The remaining operands of an index node are subscripts or a length, which need not match the
    // other side. For other nodes both operands must.
    if (n->code == QP_INDEX) return 1;
    return qc_check_types(n->op[1], other, report);
  }
  int32_t ta = qp_type_of(a), tb = qp_type_of(b);
  // An operand that has already failed is refused silently, so one mistake does not produce a
  // second message.
  if (ta <= QP_T_FAILED || tb <= QP_T_FAILED) return 0;
  if (ta == QP_T_UNKNOWN || tb == QP_T_UNKNOWN) {
    // The first typed partner fixes the host variable's type. Compared with a type 4 column it
    // becomes 3 (number), and a later comparison with a string (2) is then refused. Two unknown
    // sides are compatible and both stay untyped.
    if (ta == QP_T_UNKNOWN && a->code == QP_C_HOSTVAR && tb != QP_T_UNKNOWN) a->hv->type = static_cast<uint8_t>(tb);
    if (tb == QP_T_UNKNOWN && b->code == QP_C_HOSTVAR && ta != QP_T_UNKNOWN) b->hv->type = static_cast<uint8_t>(ta);
    return 1;
  }
  if (ta == tb) {
    if (a->code == QP_ENUM) a->code = QP_LONG;
    if (b->code == QP_ENUM) b->code = QP_LONG;
    return 1;
  }
  if (report) sql_error("Type incompatibility: %s and %s", qp_type_name(ta), qp_type_name(tb));
  return 0;
}

int32_t qp_index_type(const qp_subexpr* index) {
  const qp_operand* o = index->op[0];
  bool is_col = o->code == QP_C_COL;
  bool array = is_col && (o->col->flags & QP_COL_ARRAY);
  if (o->code == QP_STRING || (is_col && o->col->type == 6)) {
    // A second index means a subscript plus a position within the string, so it needs an array
    // column. With a single index the node is an ordinary substring.
    if (index->op[2] && !array) {
      sql_error("Subscript for non-array column (%s) not allowed", is_col ? o->col->name : "");
      return 0;
    }
    return QP_T_STRING;
  }
  // Outside strings the one permitted form is a single subscript on an array column, so a length
  // or a second index is refused before the array test.
  if (index->op[3] || index->op[2]) {
    sql_error("Substring for non-string column not allowed");
    return 0;
  }
  if (!array) {
    sql_error("Subscript for non-array column (%s) not allowed", is_col ? o->col->name : "");
    return 0;
  }
  return qp_type_of(o);
}

int32_t kdmtype_to_qpctype(int32_t coltype) {
  switch (coltype) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12:
      return QP_LONG;
    case 4: case 5:
      return QP_DOUBLE;
    case 6: case 14:
      return QP_STRING;
    default:
      diag("Undefined type %d in kdmtype_to_qpctype\n", coltype);
      return 0;
  }
}

int32_t get_long_value(const qp_operand* o) {
  if (o->code == QP_LONG) return o->lval;
  if (o->code == QP_DOUBLE) {
    double v = std::trunc(o->num->value);
    // The fraction is dropped before the test, so 2147483647.9 is accepted as 2147483647. The
    // negated form of the condition also refuses NaN, which a plain out-of-range test would let
    // through to the cast.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
      sql_error("Value %g out of range for get_long_value", o->num->value);
      return -1;
    }
    return static_cast<int32_t>(v);
  }
  sql_error("Illegal type %d for get_long_value", o->code);
  // -1 is also a legal value, so the result alone does not tell a caller that the call failed.
  return -1;
}

// `digits` may be null, and it is left untouched when the operand is refused.
double get_dbl_value(const qp_operand* o, int32_t* digits) {
  if (o->code == QP_LONG) {
    if (digits) *digits = 6;
    return o->lval;
  }
  if (o->code == QP_DOUBLE) {
    if (digits) *digits = o->num->digits;
    return o->num->value;
  }
  sql_error("Illegal type %d for get_dbl_value", o->code);
  return -1.0;
}

int32_t qp_compare_rounded(int32_t digits, double a, double b) {
  if (digits < 0) digits = 6;
  double ra = al_round(a, digits, 1), rb = al_round(b, digits, 1);
  if (ra > rb) return 1;
  if (ra < rb) return -1;
  return 0;
}

int32_t qp_arith_result_kind(int32_t a, int32_t b) { return a == b ? a : QP_DOUBLE; }

int32_t qp_search_access_class(int32_t search_mode) {
  switch (search_mode) {
    case 1: return 3;
    case 2: return 4;
    case 3: case 4: return 5;
    case 5: return 6;
    default:
      QP_ILLEGAL_CONDITION();
      return 8;
  }
}

// Only aggregates 5 and 6 depend on the column: 6 gives 3 over a type 3 column and 4 over a type 5
// column. Types 9 and 12, and -1 for no column, fit neither group and end in the illegal
// condition.
int32_t qp_group_function(int32_t aggregate, int32_t coltype) {
  auto integer = [](int32_t t) { return t == 1 || t == 2 || t == 3 || t == 7 || t == 8 || t == 10 || t == 11; };
  auto real = [](int32_t t) { return t == 4 || t == 5; };
  switch (aggregate) {
    case 2: return 7;
    case 3: return 1;
    case 4: return 2;
    case 7: return 10;
    case 5:
    case 6:
      if (integer(coltype)) return aggregate == 5 ? 5 : 3;
      if (real(coltype)) return aggregate == 5 ? 6 : 4;
      QP_ILLEGAL_CONDITION();
      return 0;
    default:
      return 0;
  }
}

int32_t kdmcol_to_iqcol(const uint8_t* data, int32_t coltype, int32_t size, void* buffer, int32_t wanted,
                        qp_operand* out, uint32_t heap) {
  // The value is first decoded into the kind natural to its column type and then converted to the
  // wanted kind. `out` is written only on success, so a failed call leaves it as it was.
  int32_t natural = 0;
  int64_t ival = 0;
  double dval = 0;
  switch (coltype) {
    case 1: case 11:
      natural = QP_LONG;
      ival = data[0];
      // A negative natural kind fails the test below whatever is wanted.
      if (wanted == QP_DOUBLE) natural = -1;  // bytes convert to longs only
      break;
    case 2:
      natural = QP_LONG;
      // The cast to 16 bits restores the sign before widening: bytes FF FE give -2, not 65534.
      ival = static_cast<int16_t>(al_get_be16(data));
      break;
    case 3: case 7: case 8: case 9: case 10: case 12:
      natural = QP_LONG;
      ival = static_cast<int32_t>(al_get_be32(data));
      break;
    case 4: {
      float f;
      memcpy(&f, data, sizeof f);  // floating-point columns are in machine (little-endian) order
      natural = QP_DOUBLE;
      dval = f;
      break;
    }
    case 5:
      memcpy(&dval, data, sizeof dval);
      natural = QP_DOUBLE;
      break;
    case 6: case 14:
      natural = QP_STRING;
      break;
    default:
      break;
  }
  // An unlisted column type leaves `natural` at 0 and is refused even when the caller asks for the
  // natural kind. Longs and doubles convert into each other; strings convert to nothing else.
  int32_t kind = wanted == 0 ? natural : wanted;
  bool ok = natural > 0 && (kind == natural || (natural == QP_LONG && kind == QP_DOUBLE) ||
                            (natural == QP_DOUBLE && kind == QP_LONG));
  if (!ok) {
    diag("Converting dbs type %d to qp type %d not allowed\n", coltype, wanted);
    return -1;
  }
  if (kind == QP_STRING) {
    if (size <= 0) {
      diag("Size = 0 in kdmcol_to_iqcol\n");
      return -1;
    }
    // The terminator goes after `size` copied bytes, which is why size + 1 are needed. The operand
    // points into this memory, so a caller's buffer must outlive it.
    char* s = buffer ? static_cast<char*>(buffer)
                     : static_cast<char*>(mal_alloc(size + 1, MAL_GROUP, heap, nullptr));
    if (!s) return -1;
    memcpy(s, data, static_cast<size_t>(size));
    s[size] = 0;
    out->code = QP_STRING;
    out->str = s;
    return 0;
  }
  if (kind == QP_LONG) {
    if (natural == QP_DOUBLE) {
      // Truncates toward zero, so -3.7 becomes -3, and refuses NaN and values outside 32 bits
      // before the cast.
      double t = std::trunc(dval);
      if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        diag("Converting dbs type %d to qp type %d not allowed\n", coltype, wanted);
        return -1;
      }
      ival = static_cast<int64_t>(t);
    }
    out->code = QP_LONG;
    out->lval = static_cast<int32_t>(ival);
    return 0;
  }
  if (natural == QP_LONG) dval = static_cast<double>(ival);
  auto* n = buffer ? static_cast<qp_number*>(buffer)
                   : static_cast<qp_number*>(mal_alloc(sizeof(qp_number), MAL_GROUP, heap, nullptr));
  if (!n) return -1;
  n->digits = static_cast<uint8_t>(size < 0 ? 0 : size);
  n->mark = 1;
  n->value = dval;
  out->code = QP_DOUBLE;
  out->num = n;
  return 0;
}
