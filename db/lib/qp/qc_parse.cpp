// The query grammar, written by hand: recursive descent with precedence
// climbing, one token of look-ahead. A syntax error ends the parse through
// yyerror; semantic errors are counted and the parse goes on.
#include "db/lib/qp/qc_parse.h"

#include <cstdlib>
#include <cstring>

#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/mal.h"

// Zeroed memory from the query's heap. Callers do not test for null: a failed allocation records
// error 501 and throws, which qc_parse_text turns into a return of 1. The zero fill matters,
// because list links, counts and type fields are left unset by the parser and must start as null
// or 0.
void* qc_alloc(qc_query* q, size_t n) {
  void* p = mal_alloc(static_cast<int32_t>(n), MAL_GROUP, q->heap, nullptr);
  if (!p) {
    sql_set_errno(501);
    throw qc_abort{};
  }
  memset(p, 0, n);
  return p;
}

// Allocates one byte more than it copies; the zero fill of qc_alloc supplies the terminating NUL.
const char* qc_strdup(qc_query* q, const char* s) {
  size_t n = strlen(s);
  auto* c = static_cast<char*>(qc_alloc(q, n + 1));
  memcpy(c, s, n);
  return c;
}

namespace {

using syntax_abort = qc_abort;

// State of one parse. It lives on the stack of qc_parse_text and is reached through P. After an
// abort nothing here is restored, since the next parse starts with a fresh record.
struct parser {
  qc_query* q;
  // The SELECT, UPDATE or DELETE whose clauses are being read. parse_subquery switches it to the
  // inner select and back.
  qc_ctx* ctx;
  uint32_t tok;
  // True under an odd number of NOTs. Conditions get no NOT node: the leaves take the opposite
  // operator and AND and OR change places while this is set.
  bool neg;
  int32_t depth;
  bool in_having;
  bool ref_operand;  // the operand after REFERRED BY is being read
};

// Set for the duration of qc_parse_text and null outside it, so the helpers below, and
// qc_operands_match, can be called only while a parse is running.
parser* P = nullptr;

void* qalloc(size_t n) { return qc_alloc(P->q, n); }
template <class T>
T* make() {
  // No constructor runs; T must be a plain record for which all-zero bytes are a valid start.
  return static_cast<T*>(qalloc(sizeof(T)));
}
const char* qstr(const char* s) { return qc_strdup(P->q, s); }

// TK_ERROR means the scanner has already recorded its error, so this throws without a further
// syntax message.
void advance() {
  P->tok = yylex();
  if (P->tok == TK_ERROR) throw syntax_abort{};
}
// Reports before throwing, while the token that was not expected is still the current one.
[[noreturn]] void syntax_error() {
  yyerror("syntax error");
  throw syntax_abort{};
}
// Points into the token heap, which is emptied when the parse ends. Anything stored in the query
// tree must go through qstr or take.
const char* text() { return qc_current_token()->text; }
void expect(uint32_t code) {
  if (P->tok != code) syntax_error();
  advance();
}
bool accept(uint32_t code) {
  if (P->tok != code) return false;
  advance();
  return true;
}
// The kept copy of the current token's text, then the next token.
const char* take(uint32_t code) {
  // The copy has to come before advance, because text() follows the current token.
  if (P->tok != code) syntax_error();
  const char* s = qstr(text());
  advance();
  return s;
}

// One level of nesting: a parenthesis, a set, an index, a NOT or a subquery.
struct depth_guard {
  // If the limit is passed the constructor throws and the destructor does not run, so depth stays
  // one too high; that is harmless because the throw ends the parse. The limit bounds the
  // recursion, and so the stack a query can use.
  depth_guard() {
    if (++P->depth > QC_MAX_DEPTH) syntax_error();
  }
  ~depth_guard() { P->depth--; }
};

// Walks to the end of the chain and links the item there. The item may itself head a chain, which
// is how qc_combine_conds joins two member lists; an item still linked into another list would
// drag its followers along.
template <class T>
void append(T** head, T* item) {
  while (*head) head = &(*head)->next;
  *head = item;
}

// ---- operands

qc_expr* new_expr(int32_t code) {
  auto* e = make<qc_expr>();
  e->code = code;
  return e;
}

// The value of an INTEGER token's digits, negated after a "-"; false for a
// value outside the 32-bit range.
bool int_text(const char* digits, bool minus, int32_t* out) {
  // The loop stops as soon as v passes 2147483648, so even a very long digit string cannot
  // overflow the 64-bit value. "2147483648" gives -2147483648 with a minus; without one the result
  // is false and *out stays 0.
  uint64_t v = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9' && v <= 2147483648ULL; p++)
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  *out = 0;
  if (v > (minus ? 2147483648ULL : 2147483647ULL)) return false;
  *out = static_cast<int32_t>(minus ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  return true;
}

// An INTEGER that must fit 32 bits; one that does not is reported and 0.
int32_t int_checked(const char* digits, bool minus) {
  // May be left without a value here because int_text sets its output on both paths. An error is
  // counted and the parse goes on with 0.
  int32_t v;
  if (!int_text(digits, minus, &v)) sql_error("Integer constant %s%s out of range", minus ? "-" : "", digits);
  return v;
}

// Does not move to the next token: callers pass the current token's text and advance afterwards.
qc_expr* int_value(const char* digits, bool minus) {
  qc_expr* e = new_expr(QP_LONG);
  e->lval = int_checked(digits, minus);
  return e;
}

// Keeps the number of fraction digits as written beside the value: "12.340" gives digits 3 and the
// value 12.34. The count is capped at 255 because it is stored in one byte.
qc_expr* num_value(const char* t, bool minus) {
  qc_expr* e = new_expr(QP_DOUBLE);
  e->num = make<qp_number>();
  const char* dot = strchr(t, '.');
  int32_t digits = 0;
  if (dot)
    for (const char* p = dot + 1; *p >= '0' && *p <= '9'; p++) digits++;
  e->num->digits = static_cast<uint8_t>(digits > 255 ? 255 : digits);
  e->num->mark = 255;
  // strtod would stop at a leading ':' and return 0, so one is stepped over.
  double v = strtod(t[0] == ':' ? t + 1 : t, nullptr);
  e->num->value = minus ? -v : v;
  return e;
}

// The type field stays 0, which type_class reads as unknown, until the caller sets it.
qc_expr* node(int32_t code, qc_expr* a, qc_expr* b) {
  qc_expr* e = new_expr(QP_SUBEXPR);
  e->node = code;
  e->op[0] = a;
  e->op[1] = b;
  return e;
}

// A QpString of the current STRING token, or a QpcHostvar of the current
// HOSTVAR token (its name without ':'); then the next token.
qc_expr* string_operand() {
  qc_expr* e = new_expr(QP_STRING);
  e->str = take(TK_STRING);
  return e;
}
// The query's host variable of that name, added on first use.
qc_hostvar* qc_find_hostvar(const char* name) {
  // `at` addresses the link rather than the record, so when the search fails it is the empty link
  // at the end of the list and the new variable goes there. Two uses of one name share a record.
  qc_hostvar** at = &P->q->hostvars;
  for (; *at; at = &(*at)->next)
    if (strcmp((*at)->var.name, name) == 0) return *at;
  *at = make<qc_hostvar>();
  (*at)->var.name = qstr(name);
  return *at;
}
qc_expr* hostvar_operand() {
  qc_expr* e = new_expr(QP_C_HOSTVAR);
  // The name starts behind the ':' and must be looked up before advance replaces the current
  // token. The expression borrows the name kept in the variable's record.
  e->hv = qc_find_hostvar(text() + 1);
  e->str = e->hv->var.name;
  advance();
  return e;
}

// int_const | num_const after an optional "-".
qc_expr* signed_number() {
  // The minus is a token of its own and is folded into the constant, which lets -2147483648
  // through. In "5 - -2" climb takes the first minus as the operator and this takes the second as
  // a sign. A minus before anything but a number is a syntax error.
  bool minus = accept(TK_MINUS);
  if (P->tok == TK_INTEGER) {
    qc_expr* e = int_value(text(), minus);
    advance();
    return e;
  }
  if (P->tok == TK_NUMBER) {
    qc_expr* e = num_value(text(), minus);
    advance();
    return e;
  }
  syntax_error();
}

qc_expr* date_value(bool to_num) {
  // DATE.NUM "(" ")" | DATE.TO.NUM "(" y "," m "," d ")" | DATE "(" [y "," m "," d] ")"
  expect(TK_LPAREN);
  // An empty argument list means today, and is accepted for DATE alone; DATE.TO.NUM goes on to
  // require its three integers.
  if (P->tok == TK_RPAREN && (to_num == false)) {
    advance();
    qc_expr* e = new_expr(QP_LONG);
    e->lval = today_daynum();
    return e;
  }
  // The three parts are kept as text, since the message below quotes them as written after the
  // scanner has moved on.
  const char* y = take(TK_INTEGER);
  expect(TK_COMMA);
  const char* m = take(TK_INTEGER);
  expect(TK_COMMA);
  const char* d = take(TK_INTEGER);
  // The ")" ends the production: its action runs before the token after it
  // is read, so a message carries the line of the ")".
  if (P->tok != TK_RPAREN) syntax_error();
  qc_expr* e = new_expr(QP_LONG);
  int32_t yv, mv, dv;
  // The && may leave mv and dv unset, and they are read only when all three fit. yv is set in
  // either case, as int_text is called for it first and zeroes its output, so the year test below
  // may read it.
  bool fits = int_text(y, false, &yv) && int_text(m, false, &mv) && int_text(d, false, &dv);
  int32_t n = fits ? date_to_daynum(yv, mv, dv) : -1;
  // A date needs a positive day number and a year from 1 to 9999. A refused one counts an error
  // and becomes 0, so the rest of the query is still checked.
  if (n <= 0 || yv < 1 || yv > 9999) {
    if (to_num) {
      sql_error("Illegal date format (%s, %s, %s)", y, m, d);
    } else {
      sql_error("Illegal date format (Y:%s, M:%s, D:%s)", y, m, d);
    }
    n = 0;
  }
  e->lval = n;
  advance();
  return e;
}

qc_expr* parse_expr();
qc_expr* parse_primary_or_paren(bool* bare);
qp_operand* as_operand(qc_expr* e);
void type_index(qc_expr* idx);
qc_ctx* parse_subquery();

// COUNT "(" count_arg ")" or aggregate "(" NAME ")": the written name, or
// null for "*".
const char* aggregate_arg(bool count) {
  expect(TK_LPAREN);
  const char* name = nullptr;
  if (P->tok == TK_NAME || (count && P->tok == TK_NAMESTAR)) {
    name = qstr(text());
    advance();
  } else if (count && P->tok == TK_STAR) {
    advance();
  } else {
    syntax_error();
  }
  expect(TK_RPAREN);
  return name;
}

// These numbers are stored in qc_expr::aggregate and are also added to QC_ITEM_COLUMN in
// select_item to form the item kind, so both uses change together. Code 2, COUNT, is tested by
// value elsewhere in the parser.
int32_t aggregate_code(uint32_t tok) {
  switch (tok) {
    case TK_COUNT: return 2;
    case TK_MIN: return 3;
    case TK_MAX: return 4;
    case TK_AVG: return 5;
    case TK_SUM: return 6;
    default: return 0;
  }
}

// An empty set "{}" is accepted and has count 0.
qc_expr* set_value() {
  depth_guard g;
  expect(TK_LBRACE);
  qc_expr* e = new_expr(QP_C_COMBINED);
  if (P->tok != TK_RBRACE) {
    do {
      append(&e->items, parse_expr());
      // The count must match the length of the chain: as_operand sizes its array by the count and
      // fills it by walking the chain.
      e->count++;
    } while (accept(TK_COMMA));
  }
  expect(TK_RBRACE);
  return e;
}

// primary [index_part]; `bare` tells whether the result is a lone primary
// (what a reference predicate accepts as its operand).
qc_expr* parse_primary(bool* bare) {
  qc_expr* e = nullptr;
  bool indexable = true;
  switch (P->tok) {
    case TK_MINUS:
    case TK_INTEGER:
    case TK_NUMBER:
      e = signed_number();
      break;
    case TK_STRING:
      e = string_operand();
      break;
    case TK_NAME:
      e = new_expr(QP_C_COL);
      // The name is consumed before it is resolved, because the token after it decides how:
      // REFERRED leaves it as written, REFERS or FROM lets it name a table, and otherwise it goes
      // to qc_name_operand.
      e->str = take(TK_NAME);
      if (!P->q->resolve || P->tok == TK_REFERRED) break;  // the target of REFERRED BY names a table
      if (P->ref_operand || P->tok == TK_REFERS || P->tok == TK_FROM) {
        // a reference operand may name a table of the query
        if (qc_table* t = qc_ref_table(P->ctx, e->str)) {
          e->code = QP_C_REFTABLE;
          e->table = t;
          break;
        }
      }
      qc_name_operand(P->q, P->ctx, e, P->in_having);
      break;
    case TK_HOSTVAR:
      e = hostvar_operand();
      break;
    case TK_COUNT:
    case TK_MIN:
    case TK_MAX:
    case TK_AVG:
    case TK_SUM: {
      int32_t agg = aggregate_code(P->tok);
      advance();
      e = new_expr(QP_C_HAVING);
      e->aggregate = agg;
      e->str = aggregate_arg(agg == 2);
      if (P->q->resolve && P->in_having) qc_having_aggregate(P->q, P->ctx, e);
      break;
    }
    case TK_LBRACE:
      e = set_value();
      break;
    case TK_DATE_NUM:
      advance();
      expect(TK_LPAREN);
      expect(TK_RPAREN);
      e = new_expr(QP_LONG);
      e->lval = today_daynum();
      break;
    case TK_DATE_TO_NUM:
      advance();
      e = date_value(true);
      break;
    case TK_DATE:
      advance();
      e = date_value(false);
      break;
    case TK_EMPTY:
      // EMPTY is the integer 0 and therefore has the number class in the type checks.
      advance();
      e = new_expr(QP_LONG);
      e->lval = 0;
      break;
    default:
      syntax_error();
  }
  *bare = true;
  if (indexable && P->tok == TK_LPAREN) {
    depth_guard g;
    advance();
    // Slot 0 holds the indexed operand, slot 1 the first expression, slot 2 the one after "," and
    // slot 3 the one after ";". Parts not written stay null: x(1,3) fills slots 1 and 2, x(2;5)
    // fills slots 1 and 3.
    qc_expr* idx = new_expr(QP_SUBEXPR);
    idx->node = QP_INDEX;
    idx->op[0] = e;
    idx->op[1] = parse_expr();
    if (accept(TK_COMMA)) idx->op[2] = parse_expr();
    if (accept(TK_SEMI)) idx->op[3] = parse_expr();
    if (P->tok != TK_RPAREN) syntax_error();
    // Typed while the ")" is still the current token, so that a message carries its line, as in
    // date_value.
    type_index(idx);
    advance();
    *bare = false;
    return idx;
  }
  return e;
}

// The string operator "&" binds as loosely as "+" and "-". A return of 0 means the token is no
// arithmetic operator and ends the expression.
int32_t arith_code(uint32_t tok, int32_t* prec) {
  switch (tok) {
    case TK_PLUS: *prec = 1; return QP_PLUS;
    case TK_MINUS: *prec = 1; return QP_MINUS;
    case TK_AMP: *prec = 1; return QP_CONCAT;
    case TK_STAR: *prec = 2; return QP_TIMES;
    case TK_SLASH: *prec = 2; return QP_DIVIDE;
    case TK_BSLASH: *prec = 2; return QP_IDIV;
    default: *prec = 0; return 0;
  }
}

// The type class of an operand in a sub-expression: 2 string, 3 number,
// 4 unknown (host variables, names not resolved), 5 combined, 1 when it
// has failed a check already.
int32_t type_class(qc_expr* e) {
  // A sub-expression was typed when it was built, so its stored class is used instead of walking
  // the tree again; a class of 0 counts as unknown.
  if (e->code == QP_SUBEXPR && e->node != QP_RNG) return e->type ? e->type : QP_T_UNKNOWN;
  qp_operand* o = as_operand(e);
  return o->code ? qp_type_of(o) : QP_T_UNKNOWN;
}

// An arithmetic (150-154) or string (155) sub-expression with its type
// class; a refused one has class 1 and is not checked again.
qc_expr* make_sub_expr(qc_expr* a, qc_expr* b, int32_t op) {
  qc_expr* e = node(op, a, b);
  int32_t ta = type_class(a), tb = type_class(b);
  // A failed operand passes its failure up silently, so one mistake deep in an expression gives
  // one message.
  if (ta == QP_T_FAILED || tb == QP_T_FAILED) {
    e->type = QP_T_FAILED;
  } else if (ta != QP_T_UNKNOWN && tb != QP_T_UNKNOWN && ta != tb) {
    sql_error("Type incompatibility: %s and %s", qp_type_name(ta), qp_type_name(tb));
    e->type = QP_T_FAILED;
  } else {
    // One known side decides for both. 'a' & :h is a string, class 2. 'a' + 1 was refused above
    // because classes 2 and 3 differ; 'a' + 'b' agree but are refused here, since "+" needs
    // numbers. With both sides unknown the result stays unknown.
    int32_t known = ta != QP_T_UNKNOWN ? ta : tb;
    bool concat = op == QP_CONCAT;
    if (known != QP_T_UNKNOWN && known != (concat ? QP_T_STRING : QP_T_NUMBER)) {
      if (concat)
        sql_error("Type incompatibility for %s (type %d expected [STRING])", "string operation", known);
      else
        sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "numeric operation", known);
      e->type = QP_T_FAILED;
    } else {
      e->type = known;
    }
  }
  return e;
}

// The type of an index node (qp_index_type); an indexed operand of unknown
// kind is left untyped, a refused one gets class 1.
void type_index(qc_expr* idx) {
  // An operand of code 0 leaves the node's type at 0, and later checks then let it pass as
  // unknown.
  qp_operand* base = as_operand(idx->op[0]);
  if (base->code == 0) return;
  // A temporary operand form of the node, needed just for the call; absent index parts stay null
  // in it.
  qp_subexpr sx{};
  sx.code = QP_INDEX;
  for (int32_t i = 0; i < 4; i++) sx.op[i] = i == 0 ? base : idx->op[i] ? as_operand(idx->op[i]) : nullptr;
  int32_t t = qp_index_type(&sx);
  idx->type = t ? t : QP_T_FAILED;
}

// Precedence climbing over left-grouping binary operators.
qc_expr* climb(qc_expr* left, int32_t min_prec, bool* bare) {
  // Reads operators of at least min_prec and grows `left` with each. The first token that is no
  // operator, or binds too loosely, is left for the caller.
  for (;;) {
    int32_t prec;
    int32_t code = arith_code(P->tok, &prec);
    if (!code || prec < min_prec) return left;
    advance();
    bool b;
    qc_expr* right = parse_primary_or_paren(&b);
    // A tighter operator after the right operand takes that operand first: in 1 + 2 * 3 the right
    // side 2 becomes 2 * 3 before the addition is built. An equal one does not, so 8 - 3 - 2
    // groups as (8 - 3) - 2.
    for (;;) {
      int32_t p2;
      if (!arith_code(P->tok, &p2) || p2 <= prec) break;
      right = climb(right, p2, &b);
    }
    left = make_sub_expr(left, right, code);
    *bare = false;
  }
}


// Parentheses leave no node; the shape of the tree keeps the grouping. The result is not bare even
// for a single name, so "(x)" cannot be the operand of a reference predicate, and it takes no
// index part.
qc_expr* parse_primary_or_paren(bool* bare) {
  if (P->tok != TK_LPAREN) return parse_primary(bare);
  depth_guard g;
  advance();
  qc_expr* e = parse_expr();
  expect(TK_RPAREN);
  *bare = false;
  return e;
}

qc_expr* parse_expr() {
  bool bare;
  qc_expr* e = parse_primary_or_paren(&bare);
  // Precedence 1 is the lowest, so this takes the longest arithmetic expression. Comparison
  // operators, AND, OR and "," end it.
  return climb(e, 1, &bare);
}


// ---- type checks

// The operand the type checks see for a parsed expression. Names are not
// resolved here: a column name, and an aggregate other than COUNT over one,
// count as of unknown type until the dictionary gives them theirs.
qp_operand* as_operand(qc_expr* e) {
  // Builds a new operand in the query's heap on each call and leaves the expression unchanged.
  // Code 0, from the zero fill, means that nothing is known about the type.
  auto* o = make<qp_operand>();
  switch (e->code) {
    case QP_LONG:
      o->code = QP_LONG;
      o->lval = e->lval;
      break;
    case QP_DOUBLE:
      o->code = QP_DOUBLE;
      o->num = e->num;
      break;
    case QP_STRING:
      o->code = QP_STRING;
      o->str = const_cast<char*>(e->str);
      break;
    case QP_C_HOSTVAR:
      o->code = QP_C_HOSTVAR;
      // Points at the query's own record, so the checks see the same variable wherever its name is
      // used.
      o->hv = &e->hv->var;
      break;
    case QP_ENUM:
      o->code = QP_ENUM;
      o->lval = e->lval;
      break;
    case QP_C_COL:
      if (e->ref) {
        // a combined column is compared part by part
        o->code = e->ref->column->type == DD_COMBINED ? QP_C_COMBCOL : QP_C_COL;
        o->col = qc_col_info(P->q, e->ref);
      }
      break;
    case QP_C_HAVING:
      // COUNT has a type without a column. The other aggregates need their column resolved first
      // and stay at code 0 until then.
      if (e->aggregate == 2 || (e->ref && e->ref->column)) {
        o->code = QP_C_HAVING;
        o->hav = make<qp_having>();
        o->hav->aggregate = e->aggregate;
        if (e->aggregate != 2) o->hav->col = qc_col_info(P->q, e->ref);
      }
      break;
    case QP_C_COMBCOL:  // its parts are checked as the list they were written as
    case QP_C_COMBINED: {
      o->code = QP_C_COMBINED;
      o->comb = make<qp_combined>();
      o->comb->count = e->count;
      // An empty set still gets one slot, so the heap is not asked for zero bytes.
      o->comb->items = static_cast<qp_operand**>(qalloc(sizeof(qp_operand*) * static_cast<size_t>(e->count ? e->count : 1)));
      int32_t i = 0;
      for (qc_expr* x = e->items; x; x = x->next) o->comb->items[i++] = as_operand(x);
      break;
    }
    case QP_SUBEXPR:
      // a sub-expression that failed its own check is not checked again
      if (e->node != QP_RNG && e->type == QP_T_FAILED) break;
      // The arithmetic and string operators are tested as a range, which relies on their codes
      // running without a gap from QP_PLUS to QP_CONCAT.
      if (e->node == QP_RNG || (e->node >= QP_PLUS && e->node <= QP_CONCAT)) {
        o->code = QP_SUBEXPR;
        o->sub = make<qp_subexpr>();
        o->sub->code = e->node;
        o->sub->op[0] = as_operand(e->op[0]);
        o->sub->op[1] = as_operand(e->op[1]);
        o->sub->type = QP_D_UNKNOWN;
      } else if (e->node == QP_INDEX && e->type) {
        // compared by the indexed operand, as the type checks do
        o->code = QP_SUBEXPR;
        o->sub = make<qp_subexpr>();
        o->sub->code = QP_INDEX;
        // Just the indexed operand is carried over; the index parts were already checked by
        // type_index.
        o->sub->op[0] = as_operand(e->op[0]);
        o->sub->type = e->type == QP_T_STRING ? QP_D_STRING : QP_D_UNKNOWN;
      }
      break;
    default:
      break;  // code 0: unknown
  }
  return o;
}

// A side that is not known yet (an unresolved name) passes.
int32_t check_types(qc_expr* a, qc_expr* b, int32_t report = 1) {
  // Returns nonzero when the two sides may be compared. An operand of code 0 passes without a
  // message, so a name that was not resolved does not cause a second error here.
  qp_operand* oa = as_operand(a);
  qp_operand* ob = as_operand(b);
  if (oa->code == 0 || ob->code == 0) return 1;
  return qc_check_types(oa, ob, report);
}

// ---- conditions

// The clause checks of an operand and an operator (resolving parses only:
// without a dictionary a name has no kind yet).
void clause_operand(const qc_expr* e) {
  if (P->q->resolve) qc_check_where_operand(e, P->in_having);
}
void clause_operator(int32_t op) {
  // reference() leaves the code at 0 when no UNREF part was written, and then there is no operator
  // to check.
  if (P->q->resolve && op) qc_check_where_operator(op, P->in_having);
}
// The operators of a finished reference condition: its leaves, or the
// explicit one of a reference left as written.
void clause_reference(const qc_cond* c) {
  if (c->code == QP_AND) {
    for (const qc_cond* m = c->members; m; m = m->next) clause_operator(m->code);
  } else {
    clause_operator(c->code);
  }
}

qc_cond* new_cond(int32_t code) {
  auto* c = make<qc_cond>();
  c->code = code;
  return c;
}

bool is_list(const qc_cond* c) { return c->code == QP_AND || c->code == QP_OR; }

// Wraps a parenthesised or negated condition: (a = 1) becomes an AND list of one, while an AND or
// OR list is returned as it is. The condition must not yet be linked into another list.
qc_cond* one_member_and(qc_cond* c) {
  if (is_list(c)) return c;
  qc_cond* l = new_cond(QP_AND);
  l->members = c;
  return l;
}

// Joins two conditions into a conjunction (161) or disjunction (160); a list
// of the same kind on either side takes the other's members.
// Joins two conditions under one connective. A side that is already a list
// of that connective gives its members; the right side's members come first
// and the left side's follow, so "a AND b AND c" lists c, b, a.
qc_cond* qc_combine_conds(int32_t kind, qc_cond* a, qc_cond* b) {
  // For "a AND b AND c" the first call makes the list b, a; the second finds that list on its left
  // side, reuses its node and puts c in front. When both sides are lists of this kind the right
  // one's node is kept.
  qc_cond* l = nullptr;
  qc_cond* right = b;
  if (b->code == kind) {
    l = b;
    right = b->members;
  }
  qc_cond* left = a;
  if (a->code == kind) {
    if (!l) l = a;
    left = a->members;
  }
  if (!l) l = new_cond(kind);
  // `left` and `right` were read out before this line because l may be one of the two old list
  // nodes, whose member link is overwritten here.
  l->members = right;
  append(&l->members, left);
  return l;
}

// The operator that holds exactly when the given one does not, in the numbering of comparator():
// NOT a > 5 turns 3 into 6, a <= 5. The two functions must be changed together.
int32_t complement(int32_t op) {
  switch (op) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 6;
    case 6: return 3;
    case 4: return 5;
    case 5: return 4;
    case 7: return 10;
    case 10: return 7;
    case 8: return 9;
    case 9: return 8;
    default: return op;
  }
}

// A return of 0 tells predicate_tail that no comparison follows, and it goes on to IN, LIKE, the
// ranges and the references.
int32_t comparator(uint32_t tok) {
  switch (tok) {
    case TK_EQ: return 1;
    case TK_NE: return 2;
    case TK_GT: return 3;
    case TK_GE: return 4;
    case TK_LT: return 5;
    case TK_LE: return 6;
    case TK_XGT: return 7;
    case TK_XGE: return 8;
    case TK_XLT: return 9;
    case TK_XLE: return 10;
    default: return 0;
  }
}

// One of the two is set, the other null. After a "(" the parser cannot know yet whether it reads a
// condition, as in (a = 1), or an operand, as in (a + 1) = 2; this lets one routine return either.
struct cond_or_expr {
  qc_cond* cond;
  qc_expr* expr;
};

cond_or_expr parse_or(bool allow_expr);

// "(" SELECT ... ")" as an operand; the "(" is the current token.
qc_expr* subquery_operand() {
  // Entered with SELECT as the current token: the callers have read the "(" already, and the
  // matching ")" is taken here.
  qc_expr* e = new_expr(QP_C_SUBQUERY);
  e->subq = parse_subquery();
  expect(TK_RPAREN);
  return e;
}

// In "t REFERRED BY x" the operand is x and the target is t, both read by the caller. In "x FROM s
// REFERS TO t" the operand is x, and the source and target are read here.
qc_cond* reference(qc_expr* operand, bool referred, const char* target) {
  qc_cond* c = new_cond(0);
  c->left = operand;
  if (referred) {
    c->direction = TK_REFERRED;
    c->target = target;
  } else {
    c->direction = TK_REFERS;
    if (accept(TK_FROM)) c->source = take(TK_NAME);
    expect(TK_REFERS);
    expect(TK_TO);
    c->target = take(TK_NAME);
  }
  if (accept(TK_PATH)) {
    do {
      const char* name = take(TK_NAME);
      // Names beyond the limit are read but not stored. The first of them raises npath to one
      // above the limit, which marks the error as reported.
      if (c->npath < QC_MAX_PATH) {
        c->path[c->npath++] = name;
      } else if (c->npath == QC_MAX_PATH) {
        sql_error("Only %d PATH names allowed", QC_MAX_PATH);
        c->npath++;  // reported once
      }
    } while (accept(TK_COMMA));
    // Takes back that mark, so that npath is again the number of filled entries in path.
    if (c->npath > QC_MAX_PATH) c->npath = QC_MAX_PATH;
  }
  if (accept(TK_UNREF)) {
    switch (P->tok) {
      case TK_SKIP: c->code = QP_REF_SKIP; break;
      case TK_CLEAR: c->code = QP_REF_CLEAR; break;
      case TK_SETUNREF: c->code = QP_REF_SETUNREF; break;
      case TK_CLEARUNREF: c->code = QP_REF_CLRUNREF; break;
      default: syntax_error();
    }
    advance();
  }
  return c;
}

// A lone primary other than an aggregate (a name in HAVING is a select part
// without aggregate, and may be one).
bool ref_operand_ok(const qc_expr* e, bool bare) {
  return bare && (e->code != QP_C_HAVING || e->aggregate == 0);
}

// The predicate after its left operand.
cond_or_expr predicate_tail(qc_expr* left, bool bare, bool allow_expr) {
  // Tries the forms in turn: a comparison, then IN, LIKE or a range with an optional NOT, then a
  // reference. If none follows, the operand itself is the result where allow_expr permits it, else
  // a syntax error.
  int32_t cmp = comparator(P->tok);
  if (cmp) {
    clause_operand(left);
    advance();
    // Under a negation the opposite operator is stored, so NOT a = 1 is kept as a <> 1.
    qc_cond* c = new_cond(P->neg ? complement(cmp) : cmp);
    c->left = left;
    clause_operator(c->code);
    if (P->tok == TK_LPAREN) {
      depth_guard g;
      advance();
      if (P->tok == TK_SELECT) {
        c->right = subquery_operand();
        if (P->q->resolve) qc_check_subquery_operator(P->q, c->right->subq, c->code);
      } else {
        qc_expr* e = parse_expr();
        expect(TK_RPAREN);
        bool b = false;
        // The parenthesis may be just the start of the right side: in a = (1 + 2) * 3 the sum has
        // been read and climb goes on with "* 3".
        c->right = climb(e, 1, &b);
      }
    } else {
      c->right = parse_expr();
    }
    clause_operand(c->right);
    if (P->q->resolve) {
      qc_combined_to_index(P->q, c->left);
      if (c->right->code != QP_C_SUBQUERY) qc_combined_to_index(P->q, c->right);
      qc_compnr_condition(P->q, c);
    }
    // The code is read again because the calls above have had the condition in hand. Subquery
    // sides are left out of the operand check, and the enum rule runs after a passed check, which
    // includes a side of unknown type.
    if (c->code != QP_COMPNR && c->right->code != QP_C_SUBQUERY && check_types(c->left, c->right))
      qc_enum_rule(c->left, c->right);
    return {c, nullptr};
  }
  bool written_not = false;
  if (P->tok == TK_NOT) {
    advance();
    written_not = true;
    // A NOT behind the operand belongs to these four predicates; "a NOT = 1" is a syntax error.
    if (P->tok != TK_IN && P->tok != TK_LIKE && P->tok != TK_BETWEEN && P->tok != TK_INRANGE) syntax_error();
  }
  // A written NOT and an outer negation cancel each other: NOT a NOT IN (1) is stored as a plain
  // IN.
  bool negative = written_not != P->neg;
  switch (P->tok) {
    case TK_IN: {
      clause_operand(left);
      advance();
      qc_cond* c = new_cond(negative ? QP_NOT_IN : QP_IN);
      c->left = left;
      clause_operator(c->code);
      expect(TK_LPAREN);
      if (P->tok == TK_SELECT) {
        c->right = subquery_operand();
        clause_operand(c->right);
        if (P->q->resolve) qc_check_subquery_operator(P->q, c->right->subq, c->code);
        return {c, nullptr};
      }
      do {
        qc_expr* v = nullptr;
        // Elements are single tokens: no sign, host variable or arithmetic is accepted here.
        switch (P->tok) {
          case TK_INTEGER:
            if (P->q->resolve) {
              // the set's own kind decides whether the value must fit a long
              v = new_expr(QP_LONG);
              int_text(text(), false, &v->lval);
            } else {
              v = int_value(text(), false);
            }
            break;
          case TK_NUMBER: v = num_value(text(), false); break;
          case TK_STRING:
            v = new_expr(QP_STRING);
            v->str = qstr(text());
            break;
          case TK_NAME:
            v = new_expr(QP_C_COL);
            v->str = qstr(text());
            break;
          default: syntax_error();
        }
        if (P->q->resolve)
          qc_add_set_element(P->q, c, P->tok, text());
        else
          check_types(left, v);
        // Moves on only now, because qc_add_set_element still needs the code and text of the
        // element's own token.
        advance();
        append(&c->list, v);
      } while (accept(TK_COMMA));
      expect(TK_RPAREN);
      if (P->q->resolve) qc_compnr_condition(P->q, c);
      return {c, nullptr};
    }
    case TK_LIKE: {
      clause_operand(left);
      advance();
      qc_cond* c = new_cond(negative ? QP_NOT_LIKE : QP_LIKE);
      c->left = left;
      clause_operator(c->code);
      if (P->ctx->flags & (QC_F_DELETE | QC_F_UPDATE))
        sql_error("Operator LIKE not supported in UPDATE/DELETE statements.");
      if (P->tok != TK_STRING) syntax_error();
      std::string pat = text();
      // The pattern is anchored at both ends, without doubling an anchor already there: 'abc' and
      // '^abc$' both become '^abc$', and a lone '^' becomes '^$'.
      if (pat.empty() || pat.front() != '^') pat.insert(pat.begin(), '^');
      if (pat.size() < 2 || pat.back() != '$') pat.push_back('$');
      c->right = new_expr(QP_STRING);
      c->right->str = qstr(pat.c_str());
      advance();
      check_types(c->left, c->right);
      return {c, nullptr};
    }
    case TK_BETWEEN:
    case TK_INRANGE: {
      // Remembered before advance, as the keyword is gone by the time the code is chosen.
      bool inrange = P->tok == TK_INRANGE;
      clause_operand(left);
      advance();
      // parse_expr stops at AND, so the first AND separates the bounds. In a BETWEEN 1 AND 2 AND b
      // = 3 the second one is left for parse_joined.
      qc_expr* lo = parse_expr();
      expect(TK_AND);
      qc_expr* hi = parse_expr();
      int32_t code = inrange ? (negative ? QP_NOT_INRANGE : QP_INRANGE) : (negative ? QP_NOT_BETWEEN : QP_BETWEEN);
      // INRANGE with a single value as its lower bound is stored as BETWEEN; a combined lower
      // bound keeps QP_INRANGE.
      if (code == QP_INRANGE && lo->code != QP_C_COMBINED) code = QP_BETWEEN;
      clause_operator(code);
      clause_operand(lo);
      clause_operand(hi);
      qc_cond* c = new_cond(code);
      c->left = left;
      c->right = node(QP_RNG, lo, hi);
      // The two checks are made in separate statements so that the upper bound is checked, and
      // reported, even when the lower one has failed.
      bool ok_lo = check_types(left, lo) != 0;
      bool ok_hi = check_types(left, hi) != 0;
      c->right->type = ok_lo && ok_hi ? qp_type_of(as_operand(lo)) : QP_T_FAILED;
      return {c, nullptr};
    }
    default:
      break;
  }
  if (!written_not) {
    if ((P->tok == TK_FROM || P->tok == TK_REFERS) && ref_operand_ok(left, bare)) {
      clause_operand(left);
      qc_cond* c = reference(left, false, nullptr);
      if (P->q->resolve) c = qc_reference(P->q, P->ctx, c);
      clause_reference(c);
      return {c, nullptr};
    }
    if (P->tok == TK_REFERRED && bare && left->code == QP_C_COL) {
      advance();
      expect(TK_BY);
      bool b;
      // The token after this operand does not show that it belongs to a reference, so the flag
      // tells parse_primary that the name may be a table. It is cleared at once, as it must not
      // reach later names.
      P->ref_operand = true;
      qc_expr* operand = parse_primary(&b);
      P->ref_operand = false;
      if (!ref_operand_ok(operand, b)) syntax_error();
      clause_operand(operand);
      qc_cond* c = reference(operand, true, left->str);
      if (P->q->resolve) c = qc_reference(P->q, P->ctx, c);
      clause_reference(c);
      return {c, nullptr};
    }
    // Reached with allow_expr set when reading inside a parenthesis: the operand goes back to
    // parse_predicate, which looks for the operator behind the ")".
    if (allow_expr) return {nullptr, left};
  }
  syntax_error();
}

cond_or_expr parse_predicate(bool allow_expr) {
  if (P->tok == TK_EXISTS) {
    advance();
    if (P->tok != TK_LPAREN) syntax_error();
    advance();
    if (P->tok != TK_SELECT) syntax_error();
    qc_cond* c = new_cond(P->neg ? QP_NOT_EXISTS : QP_EXISTS);
    clause_operator(c->code);
    c->right = subquery_operand();
    clause_operand(c->right);
    if (P->q->resolve) qc_check_subquery_operator(P->q, c->right->subq, c->code);
    return {c, nullptr};
  }
  if (P->tok == TK_LPAREN) {
    depth_guard g;
    advance();
    // Reads whatever the parenthesis holds, a condition or an operand. Passing true here is what
    // lets an expression without an operator come back.
    cond_or_expr inner = parse_or(true);
    expect(TK_RPAREN);
    if (inner.cond) return {one_member_and(inner.cond), nullptr};
    bool bare = false;
    // For (a + 1) * 2 > 5 the inner part is a + 1; climb adds "* 2" and predicate_tail reads the
    // comparison. allow_expr is handed on, so that ((a + 1)) > 2 works through both levels.
    qc_expr* e = climb(inner.expr, 1, &bare);
    return predicate_tail(e, false, allow_expr);
  }
  bool bare;
  qc_expr* left = parse_primary(&bare);
  left = climb(left, 1, &bare);
  return predicate_tail(left, bare, allow_expr);
}

cond_or_expr parse_not(bool allow_expr) {
  if (P->tok != TK_NOT) return parse_predicate(allow_expr);
  depth_guard g;
  advance();
  // The flag is flipped for the operand and flipped back after it, so NOT NOT a = 1 is a = 1
  // again. The operand is read with allow_expr false, which guarantees a condition in c.cond.
  P->neg = !P->neg;
  cond_or_expr c = parse_not(false);
  P->neg = !P->neg;
  return {one_member_and(c.cond), nullptr};
}

// One level of the AND/OR grammar: operands parsed by `next`, joined by
// `tok` into a `kind` list (the other connective under a negation).
cond_or_expr parse_joined(bool allow_expr, uint32_t tok, cond_or_expr (*next)(bool), int32_t kind, int32_t negated) {
  cond_or_expr left = next(allow_expr);
  // An expression cannot be joined by AND or OR, so it goes straight up to the parenthesis it was
  // read in.
  if (left.expr) return left;
  while (P->tok == tok) {
    advance();
    cond_or_expr right = next(false);
    // Negated leaves need the other connective: NOT (a = 1 AND b = 2) becomes a <> 1 OR b <> 2.
    left.cond = qc_combine_conds(P->neg ? negated : kind, left.cond, right.cond);
  }
  return left;
}

cond_or_expr parse_and(bool allow_expr) { return parse_joined(allow_expr, TK_AND, parse_not, QP_AND, QP_OR); }
// OR reads its operands through parse_and, so AND binds tighter: a OR b AND c is an OR list
// holding an AND list of b and c, and a.
cond_or_expr parse_or(bool allow_expr) { return parse_joined(allow_expr, TK_OR, parse_and, QP_OR, QP_AND); }

qc_cond* parse_condition() { return parse_or(false).cond; }

qc_cond* where_condition() {
  qc_cond* c = parse_condition();
  // An OR at the top is put into an AND list of one, so a WHERE tree never has OR at its root. A
  // single predicate is returned unwrapped. HAVING calls parse_condition directly and is not
  // wrapped.
  if (c->code == QP_OR) {
    qc_cond* w = new_cond(QP_AND);
    w->members = c;
    return w;
  }
  return c;
}

// ---- statements

qc_ctx* new_ctx(qc_ctx* parent) {
  qc_ctx* c = make<qc_ctx>();
  c->parent = parent;
  // Contexts are listed in the order they are opened: the main statement first, and a subquery
  // after the one that contains it.
  append(&P->q->contexts, c);
  return c;
}

void table_ref() {
  const char* name = take(TK_NAME);
  // Without an alias both fields share the table's name, so a lookup by alias, as in hint_list,
  // finds such a table too.
  const char* alias = P->tok == TK_NAME ? take(TK_NAME) : name;
  bool for_update = false;
  if (P->tok == TK_FOR) {
    advance();
    expect(TK_UPDATE);
    for_update = true;
  }
  const char* using_hv = accept(TK_USING) ? qstr(take(TK_HOSTVAR) + 1) : nullptr;
  // Taken before the table is added, so a table that is refused still uses up its place and the
  // later ones keep their position in the FROM list.
  int32_t seq = P->ctx->ntables++;
  qc_table* t;
  if (P->q->resolve) {
    t = qc_add_table(P->q, P->ctx, name, alias, for_update ? 15 : 7);
    if (!t) return;
  } else {
    t = make<qc_table>();
    t->name = name;
    t->alias = alias;
    t->for_update = for_update;
    append(&P->ctx->tables, t);
  }
  t->using_hostvar = using_hv;
  t->seq = seq;
}

void from_list() {
  P->ctx->ntables = 0;
  do table_ref();
  while (accept(TK_COMMA));
}

qc_item* select_item() {
  qc_item* it = make<qc_item>();
  switch (P->tok) {
    case TK_NAME:
      it->kind = QC_ITEM_COLUMN;
      it->name = take(TK_NAME);
      break;
    case TK_STAR:
      it->kind = QC_ITEM_STAR;
      advance();
      break;
    case TK_NAMESTAR: {
      it->kind = QC_ITEM_TABLE_STAR;
      std::string n = text();
      // The token text ends in ".*", two characters: "orders.*" has 8 and is cut to the 6 of
      // "orders".
      n.resize(n.size() - 2);  // without ".*"
      it->name = qstr(n.c_str());
      advance();
      break;
    }
    case TK_COUNT:
    case TK_MIN:
    case TK_MAX:
    case TK_AVG:
    case TK_SUM: {
      int32_t agg = aggregate_code(P->tok);
      advance();
      it->kind = QC_ITEM_COLUMN + agg;
      it->name = aggregate_arg(agg == 2);
      // select_statement reads this flag to run the grouping check even when no GROUP BY is
      // written.
      P->ctx->flags |= QC_F_AGGREGATE;
      break;
    }
    default:
      syntax_error();
  }
  return it;
}

// Reads hints joined by AND. It runs after the FROM list, because an index hint looks its table up
// by alias. In most cases a refused hint is reported and the next one is still read.
void hint_list() {
  qp_hints* h = qp_hints_create(P->q->heap);
  if (!h) {
    sql_set_errno(501);
    throw syntax_abort{};
  }
  P->ctx->hints = h;
  do {
    switch (P->tok) {
      case TK_USE: {
        advance();
        expect(TK_INDEX);
        int32_t num[4];
        uint8_t n = 0;
        do {
          const char* digits = take(TK_INTEGER);
          if (n < 4) {
            // A number too large for 32 bits is kept as -1, which the check of the index numbers
            // below refuses with its own message.
            if (!int_text(digits, false, &num[n])) num[n] = -1;
            n++;
          } else {
            sql_error("Only %d index hints allowed per table", 4);
          }
        } while (accept(TK_COMMA));
        expect(TK_ON);
        const char* alias = take(TK_NAME);
        uint8_t dir = 0;
        if (accept(TK_ASC)) {
          dir = 1;
        } else if (accept(TK_DESC)) {
          dir = 2;
        }
        qc_table* t = P->ctx->tables;
        while (t && strcmp(t->alias, alias) != 0) t = t->next;
        if (!t) {
          sql_error("Table '%s' not in query.", alias);
          // Leaves the switch, not the loop, so further hints after an AND are still read.
          break;
        }
        bool dup = false;
        if (h->index_hints)
          for (auto* e = static_cast<qp_index_hint*>(qp_list_first(h->index_hints)); e;
               e = static_cast<qp_index_hint*>(qp_list_next(h->index_hints)))
            if (e->table == t) dup = true;
        if (dup) {
          sql_error("Multiple index hints specified on table %s", alias);
          break;
        }
        // Index numbers are one byte; a larger one names no index, nor does
        // one the table's dictionary lacks.
        uint8_t idx[4];
        bool bad = false;
        for (uint8_t k = 0; k < n; k++) {
          // The range is tested before the number is cut to one byte, as 257 would otherwise turn
          // into index 1. Without a dictionary entry for the table just the range is checked.
          if (num[k] < 1 || num[k] > 255 || (t->dd && !dd_find_key(t->dd, num[k]))) {
            sql_error("No index %d on table '%s'", num[k], t->name);
            bad = true;
          }
          idx[k] = static_cast<uint8_t>(num[k]);
        }
        // Waits until the loop has reported each bad number, then drops the whole hint.
        if (bad) break;
        if (qp_hint_add_index(h, t, idx, n, dir, P->q->heap) != 0) {
          sql_set_errno(501);
          throw syntax_abort{};
        }
        break;
      }
      case TK_ALL:
      case TK_FIRST: {
        uint8_t mode = P->tok == TK_ALL ? 2 : 1;
        advance();
        expect(TK_ROWS);
        if (qp_hint_isset(h, QP_HINT_ROW_MODE)) sql_error("Row mode already specified");
        qp_hint_set_row_mode(h, mode);
        break;
      }
      case TK_NO:
      case TK_ARRAY: {
        // NO starts two different hints, NO HINTS and NO ARRAY FETCHING; the token after it
        // decides.
        if (P->tok == TK_NO) {
          advance();
          if (accept(TK_HINTS)) {
            if (qp_hint_isset(h, QP_HINT_NO_HINTS)) {
              sql_error("Hint 'no hints' already specified");
            } else {
              qp_hint_set_no_hints(h);
            }
            break;
          }
          expect(TK_ARRAY);
          expect(TK_FETCHING);
          if (qp_hint_isset(h, QP_HINT_ARRAY_FETCH)) sql_error("Array fetch mode already specified");
          qp_hint_set_array_fetch(h, 0);
          break;
        }
        advance();
        if (accept(TK_FETCHING)) {
          if (qp_hint_isset(h, QP_HINT_ARRAY_FETCH)) sql_error("Array fetch mode already specified");
          qp_hint_set_array_fetch(h, 1);
          break;
        }
        expect(TK_SIZE);
        // int_checked returns 0 for a number that does not fit, so 3000000000 gives the range
        // message and then the one for a size below 1.
        uint32_t n = static_cast<uint32_t>(int_checked(take(TK_INTEGER), false));
        if (n == 0) {
          sql_error("Array size must be at least 1");
        } else if (qp_hint_isset(h, QP_HINT_ARRAY_SIZE)) {
          sql_error("Array size already specified");
        } else {
          qp_hint_set_array_size(h, n);
        }
        break;
      }
      case TK_BUFFER: {
        advance();
        uint32_t n = static_cast<uint32_t>(int_checked(take(TK_INTEGER), false));
        expect(TK_ROWS);
        if (n < 1) {
          sql_error("Buffer size must be at least 1");
        } else if (qp_hint_isset(h, QP_HINT_BUFFER)) {
          sql_error("Buffer size already specified");
        } else {
          qp_hint_set_buffer_rows(h, n);
        }
        break;
      }
      case TK_STRING: {
        const char* s = text();
        if (strlen(s) >= 1024) {
          sql_error("String hint too long, max. %d", 1024);
        } else if (qp_hint_isset(h, QP_HINT_STRING)) {
          sql_error("String hint already specified");
        } else if (qp_hint_set_string(h, s, P->q->heap) != 0) {
          sql_set_errno(501);
          throw syntax_abort{};
        }
        advance();
        break;
      }
      case TK_ORDERED:
        advance();
        if (qp_hint_isset(h, QP_HINT_ORDERED)) {
          sql_error("Hint 'ordered' already specified");
        } else {
          qp_hint_set_ordered(h);
        }
        break;
      default:
        syntax_error();
    }
  } while (accept(TK_AND));
}

qc_ctx* parse_subquery() {
  depth_guard g;
  qc_ctx* parent = P->ctx;
  expect(TK_SELECT);
  // An outer NOT applies to the predicate that holds the subquery, not to the conditions inside
  // it. It is parked in a flag of the parent context, one per level, so nested subqueries do not
  // disturb each other.
  if (P->neg) {
    parent->flags |= QC_F_NEGATED;
    P->neg = false;
  }
  qc_ctx* c = new_ctx(parent);
  P->ctx = c;
  append(&c->items, select_item());
  if (accept(TK_FROM)) from_list();
  // The select item was read before the tables were known, so the names are completed here, ahead
  // of the WHERE clause.
  if (P->q->resolve) complete_select1(P->q, c);
  // A subquery within HAVING has a WHERE clause of its own that follows the WHERE rules, so the
  // flag is cleared and later put back.
  bool having = P->in_having;
  P->in_having = false;
  if (accept(TK_WHERE)) c->where = where_condition();
  if (accept(TK_HINT)) hint_list();
  if (P->q->resolve) qc_end_select(P->q, c);
  P->in_having = having;
  P->ctx = parent;
  // The parked negation must be read back before the flag is cleared on the next line.
  P->neg = (parent->flags & QC_F_NEGATED) != 0;
  parent->flags &= ~QC_F_NEGATED;
  return c;
}

void select_statement() {
  qc_ctx* c = P->ctx;
  c->flags |= QC_F_SELECT;
  expect(TK_SELECT);
  if (P->tok == TK_FOR) {
    advance();
    expect(TK_UPDATE);
    c->flags |= QC_F_FOR_UPDATE;
  }
  do {
    qc_item* it = select_item();
    // An item may be followed by a host variable, as in "SELECT a :x"; its name is kept without
    // the ':'.
    if (P->tok == TK_HOSTVAR) it->hostvar = qstr(take(TK_HOSTVAR) + 1);
    append(&c->items, it);
  } while (accept(TK_COMMA));
  if (accept(TK_FROM)) from_list();
  if (P->q->resolve) complete_select1(P->q, c);
  if (accept(TK_WHERE)) c->where = where_condition();
  if (P->tok == TK_GROUP) {
    advance();
    expect(TK_BY);
    do {
      qc_order* g = make<qc_order>();
      g->name = take(TK_NAME);
      if (P->q->resolve) qc_group_by_item(P->q, c, g);
      append(&c->group, g);
    } while (accept(TK_COMMA));
    c->flags |= QC_F_AGGREGATE;
    if (P->q->resolve) qc_check_group_by(c);
    // Looked for just after a GROUP BY list. Without one, the word HAVING is left over and ends in
    // a syntax error.
    if (accept(TK_HAVING)) {
      P->in_having = true;
      c->having = parse_condition();
      P->in_having = false;
    }
  } else if (P->q->resolve && (c->flags & QC_F_AGGREGATE)) {
    qc_check_group_by(c);
  }
  if (P->tok == TK_ORDER) {
    advance();
    expect(TK_BY);
    do {
      qc_order* o = make<qc_order>();
      // An item is a name or a number; both are kept as text in the same field.
      if (P->tok != TK_NAME && P->tok != TK_INTEGER) syntax_error();
      o->name = qstr(text());
      advance();
      if (accept(TK_DESC)) {
        o->desc = 1;
      } else {
        accept(TK_ASC);
      }
      append(&c->order, o);
      if (P->q->resolve) qc_order_by_item(P->q, c, o);
    } while (accept(TK_COMMA));
    c->flags |= QC_F_ORDER_BY;
    // WITH RETRY belongs to ORDER BY and is read only after its list. The WITH of the rows clause
    // comes later, behind AS SET, so the two do not clash.
    if (accept(TK_WITH)) {
      expect(TK_RETRY);
      c->flags |= QC_F_RETRY;
      if (accept(TK_REPEAT)) {
        expect(TK_LAST);
        expect(TK_ROW);
        c->flags |= QC_F_RETRY_LAST;
      }
      if (P->q->resolve) qc_make_retry_condition(P->q, c, (c->flags & QC_F_RETRY_LAST) != 0);
    }
  }
  if (accept(TK_AS)) {
    if (accept(TK_PREPARED)) c->flags |= QC_F_PREPARED;
    expect(TK_SET);
    if (accept(TK_WITH)) {
      if (P->tok == TK_HOSTVAR) {
        c->rows = hostvar_operand();
      } else {
        bool minus = accept(TK_MINUS);
        c->rows = int_value(take(TK_INTEGER), minus);
      }
      expect(TK_ROWS);
    }
  }
  if (accept(TK_HINT)) hint_list();
  if (P->q->resolve) qc_end_select(P->q, c);
}

// A SET value is a single constant or host variable; a column name or a parenthesis is a syntax
// error.
qc_expr* constant() {
  switch (P->tok) {
    case TK_MINUS:
    case TK_INTEGER:
    case TK_NUMBER:
      return signed_number();
    case TK_STRING:
      return string_operand();
    case TK_HOSTVAR:
      return hostvar_operand();
    case TK_DATE_NUM:
    case TK_DATE_TO_NUM:
    case TK_DATE: {
      bool b;
      return parse_primary(&b);  // a date takes no index part here
    }
    default:
      syntax_error();
  }
}

// One column = value of SET, checked against the dictionary.
void set_clause_item(qc_setcol* s) {
  s->ref = qc_resolve_column(P->q, P->ctx, s->name, true, false);
  if (!s->ref) {
    sql_error("Unknown column '%s'", s->name);
    return;
  }
  if (s->ref->column->type == DD_COMBINED) {
    sql_error("Combined columns are not supported in the SET clause");
    return;
  }
  if (s->ref->column->flags & DDC_ARRAY) {
    sql_error("Array columns are not supported in the SET clause");
    return;
  }
  // A temporary expression standing for the column, so that check_types can compare it with the
  // value. as_operand needs just its code and ref and keeps no pointer to it.
  qc_expr col{};
  col.code = QP_C_COL;
  col.ref = s->ref;
  check_types(&col, s->value);
}

void update_statement() {
  qc_ctx* c = P->ctx;
  // Set before the WHERE clause is read, because the LIKE predicate tests this flag.
  c->flags |= QC_F_UPDATE;
  expect(TK_UPDATE);
  c->ntables = 0;
  // One table is read, without a list. It must be known before SET, whose columns are resolved
  // against it.
  table_ref();
  expect(TK_SET);
  do {
    qc_setcol* s = make<qc_setcol>();
    s->name = take(TK_NAME);
    expect(TK_EQ);
    s->value = constant();
    if (P->q->resolve) set_clause_item(s);
    append(&c->set, s);
  } while (accept(TK_COMMA));
  if (accept(TK_WHERE)) c->where = where_condition();
}

void delete_statement() {
  qc_ctx* c = P->ctx;
  c->flags |= QC_F_DELETE;
  expect(TK_DELETE);
  expect(TK_FROM);
  c->ntables = 0;
  table_ref();
  if (accept(TK_WHERE)) c->where = where_condition();
}

}  // namespace

int32_t qc_operands_match(qc_query* q, qc_expr* a, qc_expr* b, int32_t report) {
  (void)q;  // the parse's own query: as_operand allocates from it
  return check_types(a, b, report);
}

// Returns 0 when the text was read to its end, even if semantic errors were counted on the way, so
// the caller must look at the error count as well. 1 means that the scan could not start or the
// parse was aborted.
int32_t qc_parse_text(char* text, qc_query* q) {
  parser p{q, nullptr, 0, false, 0, false, false};
  P = &p;
  int32_t rc = 0;
  if (qc_lex_begin(text) != 0) {
    sql_set_errno(501);
    P = nullptr;
    return 1;
  }
  try {
    q->main = q->contexts = nullptr;
    q->hostvars = nullptr;
    // Without an initialised dictionary names stay as written, and the checks that need one are
    // skipped for the whole parse.
    q->resolve = (dd_mode_word() & DD_MODE_INIT) != 0;
    // The main context must exist before the first clause is read, since the statement functions
    // work on P->ctx.
    p.ctx = new_ctx(nullptr);
    q->main = p.ctx;
    advance();
    switch (p.tok) {
      case TK_SELECT: select_statement(); break;
      case TK_UPDATE: update_statement(); break;
      case TK_DELETE: delete_statement(); break;
      default: syntax_error();
    }
    // The whole text has to be used up; anything behind the statement, a ";" included, is a syntax
    // error.
    if (p.tok != TK_EOF) syntax_error();
  } catch (const syntax_abort&) {
    // Syntax errors and failed allocations both end here; the error has been recorded before the
    // throw.
    rc = 1;
  }
  // Runs after success and abort alike and empties the token heap. The query stays valid because
  // what it keeps was copied into its own heap.
  qc_lex_end();
  P = nullptr;
  return rc;
}
