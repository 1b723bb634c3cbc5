// Client-level evaluation of query conditions: operand values, sub-
// expressions, comparisons by type, LIKE, set membership, company-number
// clauses and the averages of grouped rows.
#include "db/lib/qp/qp_eval.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "charsets/tss.h"
#include "charsets/tss_cmp.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_compnr.h"
#include "db/lib/qp/qp_err.h"
#include "expr/regexp.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"

namespace {

// Bit of qp_trace_mask that writes one line for each condition before it is evaluated.
constexpr uint32_t TRACE_CONDITIONS = 0x10;
// Has the same value as QP_TRACE_ERRNO, so one bit turns on both kinds of line. It also makes set
// probes bypass the memo, since a hash lookup has no single comparisons to trace.
constexpr uint32_t TRACE_COMPARE = 0x40;
constexpr int32_t LIKE_BUFFER = 1023;

const qp_eval_ops kNoOps{};
// The callbacks that supply columns, host variables and sub-queries. The ops pointer is kept
// non-null, so the code below tests the single slots and not the table.
qp_eval_env g_env{&kNoOps, nullptr, 0};

// Plain diagnostics: they go to the trace output and count as no error.
void diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats first and passes the result through "%s"; text beyond 511 characters is cut. The query's
// err_count stays as it is, so a caller has to signal the failure by its own return value.
void diag(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sql_trace_printf(0, "%s", buf);
}

void set_null(qp_operand* out) {
  out->code = QP_NULL_VALUE;
  out->ptr = nullptr;
}

// The number lives in the scratch area and goes with it; keep_value makes the copy that has to
// last longer. Negative digits become 6, the same count a long gets in number_of.
qp_number* new_number(qp_scratch* s, double v, int32_t digits) {
  auto* n = static_cast<qp_number*>(qp_scratch_alloc(s, sizeof(qp_number)));
  n->digits = static_cast<uint8_t>(digits < 0 ? 6 : digits);
  n->mark = 1;
  n->value = v;
  return n;
}

bool is_number(int32_t code) { return code == QP_LONG || code == QP_DOUBLE; }

// The digits a value counts with in a comparison.
double number_of(const qp_operand* o, int32_t* digits) {
  // The caller has checked is_number: whatever is not a long is read through num.
  if (o->code == QP_LONG) {
    *digits = 6;
    return o->lval;
  }
  *digits = o->num->digits;
  return o->num->value;
}

// ---- sub-expressions ----

bool constant_operand(const qp_operand* o) {
  // An unused operand slot is null and must not stop an expression from being constant, as with
  // the second slot of a parenthesis.
  if (!o) return true;
  switch (o->code) {
    case QP_STRING:
    case QP_LONG:
    case QP_DOUBLE:
    case QP_BINDVAR:
      return true;
    // Constant as far down as the tree goes: (1 + 2) * 3 qualifies, while one column at any depth
    // makes the whole expression depend on the row.
    case QP_SUBEXPR:
      for (const qp_operand* p : o->sub->op)
        if (!constant_operand(p)) return false;
      return true;
    default:
      return false;
  }
}

// A copy of a computed value that lives as long as the query's pool.
qp_operand* keep_value(const qp_operand* v) {
  // Null, for want of a pool or of memory, is no error: the expression is simply computed again at
  // its next use.
  if (!g_env.heap) return nullptr;
  auto* o = static_cast<qp_operand*>(mal_alloc(sizeof(qp_operand), MAL_GROUP, g_env.heap, nullptr));
  if (!o) return nullptr;
  *o = *v;
  // The struct copy alone would still point at a number or text in the scratch area, which ends
  // with the condition, so both are copied into the pool too.
  if (v->code == QP_DOUBLE) {
    o->num = static_cast<qp_number*>(mal_alloc(sizeof(qp_number), MAL_GROUP, g_env.heap, nullptr));
    if (!o->num) return nullptr;
    *o->num = *v->num;
  } else if (v->code == QP_STRING) {
    o->str = mal_strsave(v->str, MAL_GROUP, g_env.heap);
    if (!o->str) return nullptr;
  }
  return o;
}

// 32-bit signed arithmetic that wraps as the machine's does, without its
// trap: INT_MIN / -1 is INT_MIN and INT_MIN \ -1 is 0.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

// Adds, subtracts and multiplies unsigned because signed overflow is undefined in C++: 2147483647
// + 1 gives -2147483648. Division truncates toward zero and the remainder takes the sign of the
// dividend, so -7 and 2 give -3 and -1. A zero divisor is reported and returns -1 with out
// untouched.
int32_t long_arith(int32_t op, int32_t a, int32_t b, qp_operand* out) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  int32_t r = 0;
  switch (op) {
    case QP_PLUS: r = wrap(ua + ub); break;
    case QP_MINUS: r = wrap(ua - ub); break;
    case QP_TIMES: r = wrap(ua * ub); break;
    case QP_DIVIDE:
      if (b == 0) {
        sql_error("Divide by 0 in expression");
        return -1;
      }
      r = (a == INT_MIN && b == -1) ? INT_MIN : a / b;
      break;
    case QP_IDIV:
      if (b == 0) {
        sql_error("Modulo 0 in expression");
        return -1;
      }
      r = (b == -1) ? 0 : a % b;
      break;
  }
  out->code = QP_LONG;
  out->lval = r;
  return 0;
}

// Handles every pair that is not two longs, including operands that are no numbers at all; those
// fail on the kind check after the conversion.
int32_t double_arith(int32_t op, const qp_operand* a, const qp_operand* b, qp_operand* out, qp_scratch* s) {
  int32_t da = 0, db = 0;
  double x = get_dbl_value(a, &da), y = get_dbl_value(b, &db);
  if (!is_number(a->code) || !is_number(b->code)) return -1;  // reported by get_dbl_value
  double r = 0;
  switch (op) {
    case QP_PLUS: r = x + y; break;
    case QP_MINUS: r = x - y; break;
    case QP_TIMES: r = x * y; break;
    case QP_DIVIDE:
      if (y == 0) {
        sql_error("Divide by 0 in expression");
        return -1;
      }
      r = x / y;
      break;
    case QP_IDIV: {
      // Both sides lose their fraction first: 7.9 and 2.5 become 7 and 2 and leave 1. The zero
      // test has to look at the truncated divisor, as 0.5 turns into 0.
      double tx = std::trunc(x), ty = std::trunc(y);
      if (ty == 0) {
        sql_error("Modulo 0 in expression");
        return -1;
      }
      r = std::fmod(tx, ty);
      break;
    }
  }
  out->code = QP_DOUBLE;
  // The result is no more precise than its weaker operand: a long with 6 digits and a double with
  // 2 give a result with 2.
  out->num = new_number(s, r, da < db ? da : db);
  return 0;
}

// Evaluates the operands recursively through qp_operand_value and combines them. Returns 0 with
// out set, or -1 on an error; a null result is a success.
int32_t compute_subexpr(qp_subexpr* e, qp_operand* out, qp_scratch* s) {
  qp_operand a{}, b{};
  switch (e->code) {
    case QP_PLUS:
    case QP_MINUS:
    case QP_TIMES:
    case QP_DIVIDE:
    case QP_IDIV:
      if (qp_operand_value(&a, e->op[0], s) != 0 || qp_operand_value(&b, e->op[1], s) != 0) return -1;
      // Tested before the arithmetic, so null divided by 0 is null and not a division error.
      if (a.code == QP_NULL_VALUE || b.code == QP_NULL_VALUE) {
        set_null(out);
        return 0;
      }
      // Two longs stay in integer arithmetic, so 7 / 2 is 3; one double operand is enough to make
      // it 3.5.
      if (a.code == QP_LONG && b.code == QP_LONG) return long_arith(e->code, a.lval, b.lval, out);
      return double_arith(e->code, &a, &b, out, s);
    case QP_CONCAT: {
      if (qp_operand_value(&a, e->op[0], s) != 0 || qp_operand_value(&b, e->op[1], s) != 0) return -1;
      if (a.code == QP_NULL_VALUE || b.code == QP_NULL_VALUE) {
        set_null(out);
        return 0;
      }
      if (a.code != QP_STRING || b.code != QP_STRING) {
        diag("Expected string type\n");
        return -1;
      }
      // The lengths are taken from the values as they are, trailing blanks included. Copying lb +
      // 1 bytes brings the terminator along: "ab" and "c" need 4 bytes.
      size_t la = strlen(a.str), lb = strlen(b.str);
      auto* t = static_cast<char*>(qp_scratch_alloc(s, la + lb + 1));
      memcpy(t, a.str, la);
      memcpy(t + la, b.str, lb + 1);
      out->code = QP_STRING;
      out->str = t;
      return 0;
    }
    case QP_PAREN:
      return qp_operand_value(out, e->op[0], s);
    case QP_INDEX: {
      if (qp_operand_value(&a, e->op[0], s) != 0) return -1;
      // The value is that of the first operand. The up to three subscripts are evaluated for their
      // kind and for null, and a null one makes the result null.
      bool null = a.code == QP_NULL_VALUE;
      for (int i = 1; i < 4; i++) {
        if (!e->op[i]) continue;
        if (qp_operand_value(&b, e->op[i], s) != 0) return -1;
        if (b.code == QP_NULL_VALUE) {
          null = true;
          // The loop goes on after a null so that a later subscript of a wrong kind is still
          // reported.
          continue;
        }
        if (!is_number(b.code)) {
          get_long_value(&b);  // reports the kind
          return -1;
        }
      }
      if (null) set_null(out);
      else *out = a;
      return 0;
    }
    default:
      sql_error("Unimplemented operator type %d in subexpr\n", e->code);
      return -1;
  }
}

// ---- comparisons ----

// The parts of a combined operand: a combined column lists the column (or
// the index pseudo column) first.
bool combined_parts(const qp_operand* o, qp_operand* const** parts, int32_t* n) {
  if (o->code == QP_C_COMBINED) {
    *parts = o->comb->items;
    *n = o->comb->count;
    return true;
  }
  if (o->code == QP_C_COMBCOL) {
    *parts = o->comb->items + 1;
    *n = o->comb->count - 1;
    return true;
  }
  return false;
}

// -1 on an error, else whether r satisfies the operator.
int32_t holds(int32_t oper, int32_t r) {
  // Turns a three-way result into true or false. For the range operators r is already oriented so
  // that 0 or more lies on the inner side of the bound; qp_compare_condition negates it for the
  // upper bound.
  switch (oper) {
    case QP_EQ:
    case QP_REF_SKIP:
    case QP_REF_CLEAR:
    case QP_REF_SETUNREF:
    case QP_REF_CLRUNREF:
      return r == 0;
    case QP_NE: return r != 0;
    case QP_GT:
    case QP_XGT: return r > 0;
    case QP_GE:
    case QP_XGE:
    case QP_BETWEEN:
    case QP_INRANGE: return r >= 0;
    case QP_LT:
    case QP_XLT:
    case QP_NOT_BETWEEN:
    case QP_NOT_INRANGE: return r < 0;
    case QP_LE:
    case QP_XLE: return r <= 0;
    default:
      QP_ILLEGAL_CONDITION();
      return -1;
  }
}

// Operators that look at further parts after a greater one, where the others stop at the first
// difference.
bool part_by_part(int32_t oper) {
  return oper == QP_XGT || oper == QP_XGE || oper == QP_XLT || oper == QP_XLE || oper == QP_INRANGE ||
         oper == QP_NOT_INRANGE;
}

// The values of two plain operands compared: 2 when either is null, 3 on an
// error, else -1, 0 or 1.
int32_t compare_values(const qp_operand* a, const qp_operand* b, qp_scratch* s) {
  // Null is told apart from an error because the callers treat it as a plain false. The 2 and 3
  // lie outside the range of a comparison result.
  qp_operand va{}, vb{};
  if (qp_operand_value(&va, a, s) != 0 || qp_operand_value(&vb, b, s) != 0) return 3;
  if (va.code == QP_NULL_VALUE || vb.code == QP_NULL_VALUE) return 2;
  bool bad = false;
  int32_t r = do_compare(&va, &vb, &bad);
  return bad ? 3 : r;
}

// ---- LIKE ----

// The compiled form of the pattern met last: a pattern is compiled again
// only when its text changes.
struct like_cache {
  std::string pattern;
  bool valid = false;
  unsigned char code[LIKE_BUFFER];
};
like_cache g_like;

int32_t like_match(const char* text, const char* pattern) {
  // One pattern is remembered for the whole process, so two LIKE conditions evaluated in turn with
  // different patterns compile at each call.
  if (!g_like.valid || g_like.pattern != pattern) {
    // Cleared before compiling: after a failure the old pattern's text must not vouch for a
    // half-written buffer.
    g_like.valid = false;
    // An empty pattern would reuse the buffer's previous form.
    memset(g_like.code, 0, sizeof g_like.code);
    if (!regexp_compile(pattern, g_like.code, g_like.code + sizeof g_like.code, 0)) {
      sql_error("Error for compile\n");
      return -1;
    }
    g_like.pattern = pattern;
    g_like.valid = true;
  }
  return regexp_step(text, g_like.code);
}

// ---- company numbers ----

const qp_compnr_oper* spec_of(const qp_operand* o) {
  return o->code == QP_COMPNR_OPER ? static_cast<const qp_compnr_oper*>(o->ptr) : nullptr;
}

// The value of a company-number clause; a text becomes its company set.
int32_t spec_value(const qp_compnr_oper* spec, qp_operand* v, qp_scratch* s) {
  // A literal text is parsed into its set once and reused; a text from any other operand, such as
  // a host variable, is parsed again at each call. The resulting set belongs to the clause, not to
  // the scratch area.
  if (qp_operand_value(v, &spec->value, s) != 0) return -1;
  if (v->code == QP_STRING) {
    auto* holder = const_cast<RDS**>(&spec->set);
    if (qp_compnr_string_set(holder, v->str, spec->value.code == QP_STRING) != 0) return -1;
    v->code = QP_SET;
    v->ptr = spec->set;
  }
  return 0;
}

// Works as an iterator: each call selects one company and returns 0, and c->state remembers the
// next row. With companies 100 and 200 in the set, three calls give 0, 0 and 1. An empty set gives
// 1 at once.
int32_t eval_compnr(qp_cond* c, qp_scratch* s) {
  const qp_compnr_oper* spec = spec_of(&c->op2);
  qp_operand v{};
  if (spec ? spec_value(spec, &v, s) != 0 : qp_operand_value(&v, &c->op2, s) != 0) return -1;
  int32_t company;
  if (v.code == QP_SET) {
    auto* set = static_cast<RDS*>(v.ptr);
    if (!set || c->state >= static_cast<int32_t>(set->tot_entry)) {
      c->state = 0;  // the next execution starts with the first company
      return 1;
    }
    // Sized from the set since the read fills a whole row; 4 bytes stand in when the set reports
    // no size.
    std::vector<uint8_t> row(set->full_size ? set->full_size : 4);
    if (rds_read_row(set, row.data(), static_cast<uint32_t>(c->state)) != 0) return -1;
    company = static_cast<int32_t>(rds_get_long(set, 0, row.data()));
    // Advanced after a successful read, so a failed one leaves the position where it was.
    c->state++;
  } else if (v.code == QP_LONG) {
    company = v.lval;
  } else {
    sql_trace_printf(0, "Unexpected type %d for compnr\n", v.code);
    return -1;
  }
  if (!g_env.ops->set_company) {
    sql_error("Old->type %d not yet implemented\n", c->op1.code);
    return -1;
  }
  return g_env.ops->set_company(g_env.ctx, &c->op1, company & 0xFFFF) == 0 ? 0 : -1;
}

// Tests the company of the current row against the clause, whereas eval_compnr selects companies.
// Returns 0 for a match, 1 for none, -1 on an error. A text is scanned directly here, with no set
// built.
int32_t eval_compnr_check(qp_cond* c, qp_scratch* s) {
  const qp_compnr_oper* spec = spec_of(&c->op2);
  if (!spec) {
    sql_trace_printf(0, "Expected a company-number clause, found %d\n", c->op2.code);
    return -1;
  }
  int32_t company = 0;
  if (!g_env.ops->row_company) {
    sql_error("Old->type %d not yet implemented\n", c->op1.code);
    return -1;
  }
  if (g_env.ops->row_company(g_env.ctx, &c->op1, &company) != 0) return -1;
  qp_operand v{};
  if (qp_operand_value(&v, &spec->value, s) != 0) return -1;
  switch (v.code) {
    case QP_STRING: {
      int32_t r = qp_compnr_in_string(company, v.str);
      return r < 0 ? -1 : r;
    }
    case QP_LONG:
      return v.lval == company ? 0 : 1;
    case QP_SET: {
      qp_operand e{};
      e.code = QP_LONG;
      e.lval = company;
      // Membership answers 1 for found, the opposite of the condition result, hence the swap;
      // qp_compnr_in_string above already uses 0 for found.
      return qp_value_in_set(static_cast<RDS*>(v.ptr), &e) ? 0 : 1;
    }
    default:
      sql_trace_printf(0, "Unexpected type %d for compnr\n", v.code);
      return -1;
  }
}

void trace_condition(const qp_cond* c) {
  sql_trace_printf(0, "Evaluate %s (%d) %s, %s\n", qp_code_name(c->oper), c->oper, qp_code_name(c->op1.code),
                   qp_code_name(c->op2.code));
}

// Bridges two conventions: comparisons answer 1 for true, conditions answer 0 for true and 1 for
// false. An error stays -1 in both.
int32_t from_holds(int32_t h) { return h < 0 ? -1 : (h ? 0 : 1); }

}  // namespace

// ---- scratch ----

void* qp_scratch_alloc(qp_scratch* s, size_t n) {
  // Rounded up to a multiple of 16 so that the next block starts at an aligned offset: 17 bytes
  // take 32.
  n = (n + 15) & ~size_t(15);
  if (s->used + n <= sizeof s->area) {
    void* p = s->area + s->used;
    s->used += n;
    return p;
  }
  // A request that does not fit gets a heap block of its own. Growth of the vector moves the
  // pointers and not the blocks, so addresses handed out earlier stay valid.
  s->spill.push_back(std::make_unique<uint8_t[]>(n));
  return s->spill.back().get();
}

// Every pointer obtained from this scratch area is invalid afterwards, including numbers and texts
// inside computed operands.
void qp_scratch_reset(qp_scratch* s) {
  s->used = 0;
  s->spill.clear();
}

void qp_eval_set_env(const qp_eval_env* env) {
  // The struct is copied but its ops table and ctx are only referenced, so both must outlive their
  // use here. Null goes back to the empty table.
  g_env = env ? *env : qp_eval_env{&kNoOps, nullptr, 0};
  if (!g_env.ops) g_env.ops = &kNoOps;
}

// ---- values ----

int32_t qp_operand_value(qp_operand* out, const qp_operand* o, qp_scratch* s) {
  using slot = int32_t (*)(void*, const qp_operand*, qp_operand*, qp_scratch*);
  // Plain values are copied as they stand and share their text or number with the source. The rest
  // is fetched through a callback, and an empty slot is reported just like an unknown code.
  slot fn = nullptr;
  switch (o->code) {
    case QP_STRING:
    case QP_LONG:
    case QP_DOUBLE:
    case QP_SET:
    case QP_NULL_VALUE:
      *out = *o;
      return 0;
    case QP_SUBEXPR:
      return qp_eval_subexpr(o->sub, out, s);
    case QP_C_COL: fn = g_env.ops->column; break;
    case QP_C_HAVING: fn = g_env.ops->having; break;
    case QP_C_HOSTVAR: fn = g_env.ops->hostvar; break;
    case QP_C_SUBQUERY:
    case QP_C_SUBQVIEW: fn = g_env.ops->subquery; break;
    default: break;
  }
  if (!fn) {
    sql_error("Old->type %d not yet implemented\n", o->code);
    return -1;
  }
  return fn(g_env.ctx, o, out, s) == 0 ? 0 : -1;
}

int32_t qp_eval_subexpr(qp_subexpr* e, qp_operand* out, qp_scratch* s) {
  // A constant expression is computed once; later calls return the pooled copy and use no scratch.
  if (e->cache) {
    *out = *e->cache;
    return 0;
  }
  if (compute_subexpr(e, out, s) != 0) return -1;
  bool constant = true;
  for (const qp_operand* p : e->op)
    if (!constant_operand(p)) constant = false;
  if (constant) e->cache = keep_value(out);
  return 0;
}

int32_t qp_strcmp_len(const char* a, const char* b, int32_t n) {
  return TSSmbs_blank_cmp(a, b, n, n == INT32_MAX ? "qp_strcmp" : "qp_strcmp_len");
}

int32_t qp_strcmp(const char* a, const char* b) { return qp_strcmp_len(a, b, INT32_MAX); }

// Returns -1, 0 or 1. A mismatch of types also returns 0, which looks like equality, so a caller
// that can meet one has to pass bad and test it first.
int32_t do_compare(const qp_operand* a, const qp_operand* b, bool* bad) {
  if (bad) *bad = false;
  if (a->code == QP_STRING && b->code == QP_STRING) {
    int32_t r = qp_strcmp(a->str, b->str);
    if (qp_trace_mask & TRACE_COMPARE) sql_trace_printf(0, "CmpStr '%s' and '%s' ret %d\n", a->str, b->str, r);
    return r;
  }
  if (a->code == QP_LONG && b->code == QP_LONG) {
    int32_t r = a->lval > b->lval ? 1 : (a->lval < b->lval ? -1 : 0);
    if (qp_trace_mask & TRACE_COMPARE) sql_trace_printf(0, "CmpLng %d and %d ret %d\n", a->lval, b->lval, r);
    return r;
  }
  if (is_number(a->code) && is_number(b->code)) {
    int32_t da, db;
    double x = number_of(a, &da), y = number_of(b, &db);
    // Compared with the smaller digit count, so a long (6 digits) against a double with 2 digits
    // uses 2.
    int32_t d = da < db ? da : db;
    int32_t r = qp_compare_rounded(d, x, y);
    if (qp_trace_mask & TRACE_COMPARE) sql_trace_printf(0, "CmpDbl %f and %f diga %d ret %d\n", x, y, d, r);
    return r;
  }
  // Names the operand at fault: b's code when a is of a comparable type, else a's.
  diag("Illegal type in do_compare %d\n", is_number(a->code) || a->code == QP_STRING ? b->code : a->code);
  if (bad) *bad = true;
  return 0;
}

// Returns 1 when the comparison holds, 0 when it does not or meets a null, and -1 on an error.
// With reverse the sign is turned, so that one operator serves both bounds of a range.
int32_t qp_compare_condition(const qp_operand* a, const qp_operand* b, int32_t oper, bool reverse, qp_scratch* s) {
  qp_operand* const* pa;
  qp_operand* const* pb;
  int32_t na, nb;
  int32_t r;
  if (combined_parts(a, &pa, &na)) {
    if (!combined_parts(b, &pb, &nb)) {
      pb = nullptr;  // a single right side compares with the first part
      nb = 1;
    }
    bool stepwise = part_by_part(oper);
    r = 0;
    // The shorter side sets how many parts are compared. A null counts only if it is reached: in
    // (1, null) against (2, 5) with QP_LT the first part has already decided.
    for (int32_t i = 0; i < na && i < nb; i++) {
      int32_t c = compare_values(pa[i], pb ? pb[i] : b, s);
      if (c == 3) return -1;
      if (c == 2) return 0;
      r = reverse ? -c : c;
      // Ordinary operators stop at the first difference, the stepwise ones at the first smaller
      // part. (3, 2) against the lower bound (2, 4) is inside for QP_BETWEEN, which stops at 3 >
      // 2, but outside for QP_INRANGE, which goes on and finds 2 < 4.
      if (stepwise ? r < 0 : r != 0) break;
    }
  } else {
    int32_t c = compare_values(a, b, s);
    if (c == 3) return -1;
    if (c == 2) return 0;
    r = reverse ? -c : c;
  }
  return holds(oper, r);
}

namespace {

// A set probed again and again (an IN sub-query's values, asked for every
// row) answers from a hash of its values, made on the second probe of the
// same contents: a set asked once costs no more than the search.
struct set_memo {
  // The set's change counter, row count and the kind of probe together identify the contents the
  // memo was made for; a difference in one of them starts it over.
  uint64_t changes = 0;
  uint32_t rows = 0;
  int32_t kind = 0;    // of the probes: QP_STRING or QP_LONG
  bool built = false;  // else probed once, or not to be made (a row unreadable)
  bool failed = false;
  // Owns the characters that the keys of texts point into, so it may not change while texts has
  // entries.
  std::string bytes;   // the texts' keys, one after the other
  // a text without its trailing blanks, and the longest value it matches:
  // the blanks a value may bring stop where its entry's text stops (a NUL)
  std::unordered_map<std::string_view, uint32_t> texts;
  std::unordered_set<int32_t> longs;
};
constexpr uint32_t kSetMemoMin = 8;  // a smaller set is searched

// The entry's text up to its first NUL, and its length without trailing blanks.
std::string_view set_text(const uint8_t* e, uint32_t width, uint32_t* end) {
  uint32_t z = 0;
  while (z < width && e[z]) z++;
  uint32_t t = z;
  while (t > 0 && e[t - 1] == ' ') t--;
  *end = z;
  return {reinterpret_cast<const char*>(e), t};
}

// Reads the whole set once through the caller's row buffer, which must hold a full row. False
// means a row could not be read; what was collected up to then is incomplete and must not answer a
// probe.
bool build_set_memo(RDS* set, set_memo* m, uint8_t* buf) {
  const rds_col& col = set->cols[0];
  std::vector<std::pair<uint32_t, uint32_t>> at;  // offset in bytes and end of each text
  std::vector<uint32_t> len;
  for (uint32_t i = 0; i < set->tot_entry; i++) {
    if (rds_read_row(set, buf, i) != 0) return false;
    if (m->kind == QP_LONG) {
      m->longs.insert(static_cast<int32_t>(rds_get_long(set, 0, buf)));
      continue;
    }
    uint32_t end;
    std::string_view t = set_text(buf + col.offset, col.width(), &end);
    at.emplace_back(uint32_t(m->bytes.size()), end);
    len.push_back(uint32_t(t.size()));
    m->bytes.append(t);
  }
  // the views once every text is in: the bytes no longer move
  m->texts.reserve(at.size());
  // The keys are cut from bytes by offset and length, as pointers taken during the first loop
  // would dangle when the string grew.
  for (size_t i = 0; i < at.size(); i++) {
    std::string_view key(m->bytes.data() + at[i].first, len[i]);
    auto [it, fresh] = m->texts.emplace(key, at[i].second);
    // Entries that differ only in trailing blanks share a key, and the longest end wins. "ab" and
    // "ab  " are stored as "ab" with 4, so a probe with up to two blanks matches and one with
    // three does not, just as in the search.
    if (!fresh && at[i].second > it->second) it->second = at[i].second;
  }
  return true;
}

// The memo's answer (0 or 1), or -1 when the set is to be searched.
int32_t memo_in_set(RDS* set, const qp_operand* v, uint8_t* buf) {
  // Doubles are left to the search because they match by rounding, which a hash cannot do.
  if (set->tot_entry < kSetMemoMin || (v->code != QP_STRING && v->code != QP_LONG) ||
      (qp_trace_mask & TRACE_COMPARE))
    return -1;
  auto* m = static_cast<set_memo*>(set->memo.get());
  if (!m || m->changes != set->changes || m->rows != set->tot_entry || m->kind != v->code) {
    // the first probe of these contents: noted, and searched
    if (!m) {
      set->memo = std::make_shared<set_memo>();
      m = static_cast<set_memo*>(set->memo.get());
    }
    // Notes what was probed and drops the old values. A set probed by turns with texts and longs
    // comes back here each time and is searched each time.
    m->changes = set->changes;
    m->rows = set->tot_entry;
    m->kind = v->code;
    m->built = m->failed = false;
    m->bytes.clear();
    m->texts.clear();
    m->longs.clear();
    return -1;
  }
  // Keeps an unreadable set from being read again for a memo at each probe; the flag holds until
  // the contents or the kind of probe change.
  if (m->failed) return -1;
  if (!m->built) {
    if (!build_set_memo(set, m, buf)) {
      m->failed = true;
      m->texts.clear();
      m->longs.clear();
      return -1;
    }
    m->built = true;
  }
  if (v->code == QP_LONG) return m->longs.count(v->lval) ? 1 : 0;
  size_t len = strlen(v->str);
  size_t t = len;
  while (t > 0 && v->str[t - 1] == ' ') t--;
  auto it = m->texts.find(std::string_view(v->str, t));
  // The key is compared without trailing blanks, so the blanks of the probe are checked separately
  // through its full length.
  return it != m->texts.end() && len <= it->second ? 1 : 0;
}

}  // namespace

// Returns 1 when the first column of some row equals v, else 0, also for a missing set or a v of
// another type. Texts and longs go to the memo first and to the row-by-row search when it has no
// answer.
int32_t qp_value_in_set(RDS* set, const qp_operand* v) {
  if (!set || set->nr_cols < 1) return 0;
  const rds_col& col = set->cols[0];
  // a row of a one-column set is small: no allocation on this path
  uint8_t small[256];
  std::vector<uint8_t> big;
  size_t need = set->full_size ? set->full_size : col.width();
  if (need > sizeof small) big.resize(need);
  uint8_t* buf = big.empty() ? small : big.data();
  size_t len = v->code == QP_STRING ? strlen(v->str) : 0;
  // A longer text cannot equal an entry, even if the excess is blanks; the test also keeps the
  // memcmp below inside the column.
  if (v->code == QP_STRING && len > col.width()) return 0;
  if (v->code != QP_STRING && v->code != QP_LONG && v->code != QP_DOUBLE) {
    sql_trace_printf(0, "Unexpected type %d in SET\n", v->code);
    return 0;
  }
  int32_t known = memo_in_set(set, v, buf);
  if (known >= 0) return known;
  for (uint32_t i = 0; i < set->tot_entry; i++) {
    if (rds_read_row(set, buf, i) != 0) return 0;
    const uint8_t* e = buf + col.offset;
    bool match = false;
    if (v->code == QP_STRING) {
      match = memcmp(e, v->str, len) == 0;
      // Past the probe's length the entry may hold nothing but blanks up to its NUL or the
      // column's end: "ab" matches "ab  " but not "abc".
      for (size_t k = len; match && k < col.width() && e[k]; k++)
        if (e[k] != ' ') match = false;
    } else if (v->code == QP_LONG) {
      int32_t el = static_cast<int32_t>(rds_get_long(set, 0, buf));
      match = el == v->lval;
      if (qp_trace_mask & TRACE_COMPARE) sql_trace_printf(0, "CmpLongSet: %d %d ret %d\n", v->lval, el, match);
    } else {
      // The digits of the probe decide the precision here.
      match = qp_compare_rounded(v->num->digits, rds_get_double(set, 0, buf), v->num->value) == 0;
    }
    if (match) return 1;
  }
  return 0;
}

// Fills *holder with the companies named in text, creating the set on first use. The set stays
// with the holder, and a constant text is not parsed again once it exists. Returns 0, or -1 with
// no companies left in the set.
int32_t qp_compnr_string_set(RDS** holder, const char* text, bool constant) {
  if (*holder && constant) return 0;
  if (!*holder) {
    *holder = rds_create_single(4, QP_LONG, 0, 0);
    if (!*holder) return -1;
  } else {
    rds_clear(*holder, 1);
  }
  qp_operand o{};
  o.code = QP_STRING;
  o.str = const_cast<char*>(text);
  qp_operand* ops[] = {&o};
  if (qp_compnr_list(*holder, ops, 1, nullptr) != 0) {
    rds_clear(*holder, 1);  // a constant text is parsed again next time
    if (constant) {
      // Without this the emptied set would pass the test at the top next time and count as parsed.
      // A set for changing texts is kept, since it is refilled at each call anyway.
      rds_free(*holder);
      *holder = nullptr;
    }
    return -1;
  }
  return 0;
}

// Returns 0 when the company is found, 1 when not and -1 on a bad text. The scan stops at the
// first match, so an error further on goes unnoticed then.
int32_t qp_compnr_in_string(int32_t company, const char* text) {
  const char* p = text;
  int32_t nr = 0, r;
  while ((r = qp_compnr_next(&p, &nr)) == 1) {
    if (qp_trace_mask & TRACE_COMPARE) sql_trace_printf(0, "CmpComp %d and %d\n", company, nr);
    if (nr == company) return 0;
  }
  return r < 0 ? -1 : 1;
}

// Divides the sums in a group row by its count, in place, so it may run once per row. Column
// numbers start at 1 and a 0 ends the list. On -1 the columns before the offending one are already
// divided.
int32_t qp_finish_averages(const RDS* set, const int16_t* columns, int32_t count_col, uint8_t* row) {
  if (count_col < 1 || count_col > set->nr_cols) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  int32_t count = static_cast<int32_t>(al_get_be32(row + set->cols[count_col - 1].offset));
  if (count < 1) count = 1;  // a group row counts at least itself
  for (const int16_t* c = columns; *c; c++) {
    if (*c < 1 || *c > set->nr_cols) {
      QP_ILLEGAL_CONDITION();
      return -1;
    }
    const rds_col& col = set->cols[*c - 1];
    uint8_t* p = row + col.offset;
    switch (col.type) {
      case RDS_U8:
        *p = static_cast<uint8_t>(static_cast<int8_t>(*p) / count);
        break;
      case RDS_I16:
        // Made signed before the division: the bytes FFF9 are -7 and give -3 with a count of 2,
        // where the unsigned 65529 would give 32764. Integer averages truncate toward zero.
        al_put_be16(p, static_cast<uint32_t>(static_cast<int16_t>(al_get_be16(p)) / count));
        break;
      case RDS_I32: {
        int32_t v = static_cast<int32_t>(al_get_be32(p));
        al_put_be32(p, static_cast<uint32_t>(v == INT_MIN && count == -1 ? v : v / count));
        break;
      }
      case RDS_FLOAT:
      case RDS_DOUBLE:
        rds_put_double(set, static_cast<uint16_t>(*c - 1), row, rds_get_double(set, static_cast<uint16_t>(*c - 1), row) / count);
        break;
      default:
        diag("Illegal type %d for AVG\n", col.type);
        return -1;
    }
  }
  return 0;
}

// ---- conditions ----

int32_t qp_eval_condition(qp_cond* c) {
  // Returns 0 when the condition is true, 1 when it is false and -1 on an error. Intermediate
  // values live in a scratch area of this call and are gone when it returns.
  if (qp_trace_mask & TRACE_CONDITIONS) trace_condition(c);
  qp_scratch local;
  qp_scratch* s = &local;
  qp_operand a{}, b{};
  switch (c->oper) {
    case QP_EQ: case QP_NE: case QP_GT: case QP_GE: case QP_LT: case QP_LE:
    case QP_XGT: case QP_XGE: case QP_XLT: case QP_XLE:
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
      return from_holds(qp_compare_condition(&c->op1, &c->op2, c->oper, false, s));
    case QP_LIKE:
    case QP_NOT_LIKE: {
      if (qp_operand_value(&a, &c->op1, s) != 0 || qp_operand_value(&b, &c->op2, s) != 0) return -1;
      // Null makes both LIKE and NOT LIKE false; negating the match alone would let NOT LIKE
      // accept it.
      if (a.code == QP_NULL_VALUE || b.code == QP_NULL_VALUE) return 1;
      if (a.code != QP_STRING || b.code != QP_STRING) return -1;
      int32_t m = like_match(a.str, b.str);
      if (m < 0) return -1;
      return (m != 0) == (c->oper == QP_LIKE) ? 0 : 1;
    }
    case QP_IN:
    case QP_NOT_IN: {
      // Checked by code before anything is evaluated, so a wrong operand costs no sub-query. The
      // value is checked again below because a callback may deliver something other than a set.
      if (c->op2.code != QP_SET && c->op2.code != QP_C_SUBQUERY && c->op2.code != QP_C_SUBQVIEW) {
        sql_error("Incorrect operand2 for IN operator (%d)", c->op2.code);
        return -1;
      }
      if (qp_operand_value(&b, &c->op2, s) != 0) return -1;
      if (b.code != QP_SET) {
        sql_error("Incorrect operand2 for IN operator (%d)", b.code);
        return -1;
      }
      if (qp_operand_value(&a, &c->op1, s) != 0) return -1;
      // A null is neither in nor outside the set: IN and NOT IN are both false.
      if (a.code == QP_NULL_VALUE) return 1;
      bool in = qp_value_in_set(static_cast<RDS*>(b.ptr), &a) == 1;
      return in == (c->oper == QP_IN) ? 0 : 1;
    }
    case QP_EXISTS:
    case QP_NOT_EXISTS: {
      // The sub-query may stand on either side; the first operand is taken when the second is
      // none.
      const qp_operand* sq = c->op2.code == QP_C_SUBQUERY || c->op2.code == QP_C_SUBQVIEW ? &c->op2 : &c->op1;
      if (qp_operand_value(&a, sq, s) != 0) return -1;
      // A long counts as found when it is not 0; for a value of another type it is enough not to
      // be null.
      bool some = a.code == QP_LONG ? a.lval != 0 : a.code != QP_NULL_VALUE;
      return some == (c->oper == QP_EXISTS) ? 0 : 1;
    }
    case QP_BETWEEN: case QP_NOT_BETWEEN: case QP_INRANGE: case QP_NOT_INRANGE: {
      if (c->op2.code != QP_SUBEXPR || c->op2.sub->code != QP_RNG) {
        sql_trace_printf(0, "Expected Subexpr entry\n");
        return -1;
      }
      const qp_subexpr* rng = c->op2.sub;
      // For 12 between 1 and 10 the lower comparison gives 1, which holds. The upper one also
      // gives 1 but is reversed to -1 and fails, so the condition is false. The NOT forms hold
      // when r is below 0, so one failing bound is enough and the two are joined with or.
      int32_t lo = qp_compare_condition(&c->op1, rng->op[0], c->oper, false, s);
      if (lo < 0) return -1;
      int32_t hi = qp_compare_condition(&c->op1, rng->op[1], c->oper, true, s);
      if (hi < 0) return -1;
      bool inside = c->oper == QP_BETWEEN || c->oper == QP_INRANGE;
      return (inside ? lo && hi : lo || hi) ? 0 : 1;
    }
    case QP_DBVIEW:
      if (c->op1.code != QP_C_DBVIEW || !g_env.ops->dbview) {
        QP_ILLEGAL_CONDITION();
        return -1;
      }
      // The callback's result is passed on unchanged, so it has to follow the same 0, 1 and -1.
      return g_env.ops->dbview(g_env.ctx, &c->op1);
    case QP_COMPNR:
      return eval_compnr(c, s);
    case QP_C_SUBQ_EXPR:
      if (qp_operand_value(&a, &c->op1, s) != 0) return -1;
      // True as soon as the expression has a value, whatever it is; a long 0 counts as true.
      return a.code == QP_NULL_VALUE ? 1 : 0;
    case QP_COMPNR_CHK:
      return eval_compnr_check(c, s);
    default:
      diag("Unimplemented operator %d in eval_expression\n", c->oper);
      diag("Should not come here %s:%d operator %d\n", "qp_eval.cpp", __LINE__, c->oper);
      return -1;
  }
}

// The caller vouches for a leaf: the flag is not tested and cond is used directly.
int32_t eval_expression(qp_where* leaf) { return qp_eval_condition(leaf->cond); }

// Evaluates a chain of nodes joined by one connective, recursing into nodes that are not leaves.
// An empty chain is true.
int32_t qp_eval_tree(qp_where* first) {
  if (!first) return 0;
  // The first node's connective stands for the whole chain; those of later nodes are not looked
  // at, so mixed connectives need a sub-tree of their own.
  bool is_or = (first->flags & QP_W_CONNECTIVE) == QP_W_OR;
  for (qp_where* n = first; n; n = n->next) {
    int32_t r = (n->flags & QP_W_LEAF) ? qp_eval_condition(n->cond) : qp_eval_tree(n->sub);
    if (r < 0) return -1;
    // Stops as soon as the outcome is known, so later conditions are not evaluated and their
    // callbacks do not run. An OR chain giving 1, 0 returns 0 at the second node; an AND chain
    // with the same results returns 1 at the first.
    if (is_or ? r != 1 : r != 0) return r;
  }
  return is_or ? 1 : 0;
}
