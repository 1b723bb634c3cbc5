// The evaluator: parses a token block from its start on every evaluation
// and computes the values while it parses. There is no tree and no cache.
//
// The grammar, as the operator-precedence parser below implements it:
//
//   list        := item { "," item }                      then the end
//   item        := expression | target ":=" expression
//   target, variable := name [ "(" expr { "," expr } [ ";" expr ] ")" ]
//   expression  := operand { postfix | infix operand }
//   operand     := "-" expr(2) | "+" expr(2) | not expr(8) | "(" expression ")"
//                | variable | integer | real | string | $$ | function form
//   postfix     := in regexp { regexp } | in range { range }    (level 1)
//   range       := "[" expression "," expression "]"
//
// Levels, tightest first, are in the table `infix_ops`: a prefix operator
// of level p takes as its operand everything that binds tighter than p,
// comparisons do not chain, "?" ":" groups right to left, all others left
// to right. So x + y in [1, 5] is x + (y in [1, 5]), -2 ^ 2 is (-2) ^ 2,
// not a = b is not (a = b) and 1 * not 0 + 1 is 1 * not (0 + 1). A second
// `in` applies to the result of the first.
//
// A token that no rule accepts ends the evaluation with a syntax error and
// the value 0, as does nesting deeper than MAX_DEPTH (the bound of the
// parser's stacks); type errors are reported and the evaluation goes on.
#include "expr/expr_int.h"
#include "expr/regexp.h"

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_num.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include <emmintrin.h>

int32_t expr_errno = 0;

namespace {

constexpr int MAX_DEPTH = 2000;  // nesting that the parser accepts (its stacks' bound)
constexpr size_t MESSAGE_SIZE = 4160;
constexpr double EQ_TOLERANCE = 9e-07;

struct yy_abort {};  // unwinds a failed evaluation to its entry; nothing below owns resources


alignas(16) char work_area[EXPR_WORK_CAPACITY + 1];

// What every evaluation starts afresh, side by side, so that its start
// sets them with one store: the work area's position, the raw length of
// the string result (0: up to the NUL) and whether an evaluation runs.
struct alignas(16) run_state {
  size_t work_pos;
  int32_t raw_len;
  int32_t busy;
};
static_assert(sizeof(run_state) == 16);
run_state rs;
constexpr run_state k_run_start{0, 0, 1};

// Starts an evaluation: an empty work area, no raw length, busy.
inline void start_run() {
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(&k_run_start));
  _mm_store_si128(reinterpret_cast<__m128i*>(&rs), v);
}

struct eval_state {
  const expr_token* block;
  const expr_token* cur;
  int32_t dollar_kind;
  expr_dollar dollar;
  int depth;
};
eval_state ev;

// ---- values ----
expr_value mk_long(int32_t v) {
  expr_value x{};
  x.kind = EXPR_LONG;
  x.number = v;
  return x;
}
expr_value mk_real(double v) {
  expr_value x{};
  x.kind = EXPR_DOUBLE;
  x.real = v;
  return x;
}
expr_value mk_text(const char* s) {
  expr_value x{};
  x.kind = EXPR_STRING;
  x.text = s ? s : "";
  return x;
}
bool is_num(const expr_value& v) { return v.kind == EXPR_LONG || v.kind == EXPR_DOUBLE; }
double as_double(const expr_value& v) { return v.kind == EXPR_LONG ? v.number : v.real; }

// Truncation toward zero that saturates instead of overflowing.
int32_t trunc_long(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}
// The C library's atol, limited to 32 bits.
int32_t text_long(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
int32_t any_long(const expr_value& v) {
  if (v.kind == EXPR_LONG) return v.number;
  if (v.kind == EXPR_DOUBLE) return trunc_long(v.real);
  if (v.kind == EXPR_STRING) return text_long(v.text);
  return 0;
}
// Indexes and lengths are 16 bits in a name cell; outside values saturate
// so that the variable's bound check refuses them instead of wrapping.
int16_t any_index(const expr_value& v) {
  int32_t n = any_long(v);
  if (n > INT16_MAX) return INT16_MAX;
  if (n < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(n);
}

// ---- errors ----
[[noreturn]] void syntax_error() {
  expr_errno = -1;
  expr_error("Syntax error in expression: value 0 assumed");
  throw yy_abort{};
}
expr_value type_error(const char* op) {
  expr_errno = -1;
  expr_error("Incompatible types in expression with operator '%s'", op);
  return mk_long(0);
}
[[noreturn]] void work_overflow() {
  expr_errno = -1;
  expr_error("Overflow of expression work area: value 0 assumed");
  throw yy_abort{};
}

// Room for n more bytes of the work area, or the evaluation ends.
char* work_reserve(size_t n) {
  if (n > EXPR_WORK_CAPACITY - rs.work_pos) work_overflow();
  return work_area + rs.work_pos;
}
const char* work_text(const char* s, size_t n) {
  char* p = work_reserve(n + 1);
  std::memcpy(p, s, n);
  p[n] = 0;
  rs.work_pos += n + 1;
  return p;
}
bool in_work(const char* p) { return p >= work_area && p < work_area + sizeof work_area; }

// ---- tokens ----
int32_t peek() { return ev.cur->code; }
const expr_token& take() { return *ev.cur++; }
void expect(int32_t code) {
  if (peek() != code) syntax_error();
  ++ev.cur;
}
const char* token_text(const expr_token& t) { return expr_block_text(ev.block, t); }

// ---- the grammar's operator table ----
enum assoc : char { LEFT = 'L', RIGHT = 'R', NONE = 'N' };
struct infix_op {
  int32_t token;
  int level;
  assoc grouping;
  const char* name;  // as type errors show it
};
constexpr int LEVEL_IN = 1, LEVEL_COMPARE = 7, LEVEL_NOT = 8, LEVEL_ALL = 11;
constexpr infix_op infix_ops[] = {
    {TK_POW_OP, 3, LEFT, "^"},
    {TK_MUL, 4, LEFT, "*"},
    {TK_DIV, 4, LEFT, "/"},
    {TK_MOD, 4, LEFT, "\\"},
    {TK_CONCAT, 5, LEFT, "&"},
    {TK_PLUS, 6, LEFT, "+"},
    {TK_MINUS, 6, LEFT, "-"},
    {TK_EQ, LEVEL_COMPARE, NONE, "=="},
    {TK_NE, LEVEL_COMPARE, NONE, "!="},
    {TK_LT, LEVEL_COMPARE, NONE, "<"},
    {TK_LE, LEVEL_COMPARE, NONE, "<="},
    {TK_GT, LEVEL_COMPARE, NONE, ">"},
    {TK_GE, LEVEL_COMPARE, NONE, ">="},
    {TK_AND, 9, LEFT, "and"},
    {TK_OR, 10, LEFT, "or"},
    {TK_QUESTION, LEVEL_ALL, RIGHT, " ? : "},
};
// The operator of each token code by a table, not a scan: every operand
// of an evaluation asks for the token after it.
constexpr int32_t INFIX_FIRST = TK_KEYWORDS_BEFORE, INFIX_LAST = TK_POW_OP;
struct infix_index {
  int8_t at[INFIX_LAST - INFIX_FIRST + 1];
  constexpr infix_index() : at{} {
    for (int8_t& a : at) a = -1;
    for (size_t k = 0; k < std::size(infix_ops); ++k) at[infix_ops[k].token - INFIX_FIRST] = static_cast<int8_t>(k);
  }
};
constexpr infix_index infix_by_token;
static_assert(std::size(infix_ops) < 128);
const infix_op* find_infix(int32_t token) {
  if (token < INFIX_FIRST || token > INFIX_LAST) return nullptr;
  int k = infix_by_token.at[token - INFIX_FIRST];
  return k < 0 ? nullptr : &infix_ops[k];
}

expr_value parse_expr(int max_level);
void parse_rest(expr_value& lhs, int max_level);

// ---- operators ----
int compare(const expr_value& a, const expr_value& b, const char* op, bool* ok) {
  *ok = true;
  if (a.kind == EXPR_STRING && b.kind == EXPR_STRING) {
    int c = std::strcmp(a.text, b.text);
    return c < 0 ? -1 : c > 0;
  }
  if (!is_num(a) || !is_num(b)) {
    *ok = false;
    type_error(op);
    return 0;
  }
  if (a.kind == EXPR_LONG && b.kind == EXPR_LONG) return a.number < b.number ? -1 : a.number > b.number;
  return al_double_cmp_eps(as_double(a), as_double(b), EQ_TOLERANCE);
}

void set_long(expr_value& v, int32_t n) {
  v.kind = EXPR_LONG;
  v.number = n;
}
void set_real(expr_value& v, double d) {
  v.kind = EXPR_DOUBLE;
  v.real = d;
}
void set_text(expr_value& v, const char* p) {
  v.kind = EXPR_STRING;
  v.text = p;
}
void set_error(expr_value& v, const char* op) {
  type_error(op);
  set_long(v, 0);
}

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// a op b, written over a field by field (whole-cell copies of fresh
// temporaries stall the store buffer on this path).
void apply_infix(const infix_op& op, expr_value& a, const expr_value& b) {
  switch (op.token) {
    case TK_PLUS: case TK_MINUS: case TK_MUL: {
      if (!is_num(a) || !is_num(b)) return set_error(a, op.name);
      if (a.kind == EXPR_LONG && b.kind == EXPR_LONG) {
        int64_t x = a.number, y = b.number;
        return set_long(a, wrap(op.token == TK_PLUS ? x + y : op.token == TK_MINUS ? x - y : x * y));
      }
      double x = as_double(a), y = as_double(b);
      return set_real(a, op.token == TK_PLUS ? x + y : op.token == TK_MINUS ? x - y : x * y);
    }
    case TK_DIV: {
      if (!is_num(a) || !is_num(b)) return set_error(a, op.name);
      double y = as_double(b);
      return set_real(a, y == 0.0 ? 0.0 : as_double(a) / y);
    }
    case TK_MOD: {
      if (!is_num(a) || !is_num(b)) return set_error(a, op.name);
      if (a.kind == EXPR_LONG && b.kind == EXPR_LONG) {
        // A zero divisor gives 0, as / does; INT_MIN \ -1 is 0 without a trap.
        if (b.number == 0 || b.number == -1) return set_long(a, 0);
        return set_long(a, a.number % b.number);
      }
      double y = as_double(b);
      return set_real(a, y == 0.0 ? 0.0 : std::fmod(as_double(a), y));
    }
    case TK_POW_OP:
      if (!is_num(a) || !is_num(b)) return set_error(a, op.name);
      return set_real(a, std::pow(as_double(a), as_double(b)));
    case TK_CONCAT: {
      if (a.kind != EXPR_STRING || b.kind != EXPR_STRING) return set_error(a, op.name);
      size_t la = std::strlen(a.text), lb = std::strlen(b.text);
      char* p = work_reserve(la + lb + 1);
      std::memmove(p, a.text, la);
      std::memmove(p + la, b.text, lb);
      p[la + lb] = 0;
      rs.work_pos += la + lb + 1;
      return set_text(a, p);
    }
    case TK_AND: case TK_OR:
      if (a.kind != EXPR_LONG || b.kind != EXPR_LONG) return set_error(a, op.name);
      return set_long(a, op.token == TK_AND ? (a.number && b.number) : (a.number || b.number));
    default: {
      bool ok;
      int c = compare(a, b, op.name, &ok);
      if (!ok) return set_long(a, 0);
      switch (op.token) {
        case TK_EQ: return set_long(a, c == 0);
        case TK_NE: return set_long(a, c != 0);
        case TK_LT: return set_long(a, c < 0);
        case TK_LE: return set_long(a, c <= 0);
        case TK_GT: return set_long(a, c > 0);
        default: return set_long(a, c >= 0);
      }
    }
  }
}

// The answer of `in` for a match of the subject s from start to end.
int32_t in_answer(const void* s, const void* start, const void* end) {
  const auto* b = static_cast<const unsigned char*>(start);
  uint32_t at = static_cast<uint32_t>(b - static_cast<const unsigned char*>(s));
  return static_cast<int32_t>(at + 1 + 65536u * static_cast<uint32_t>(static_cast<const unsigned char*>(end) - b));
}
// a in the patterns of the records from *t on; *t ends past the last.
// The answer is the first match's start (from 1) plus 65536 times its
// length, or 0.
int32_t in_patterns(const expr_value& a, const expr_token** t) {
  bool bad = a.kind != EXPR_STRING;
  int32_t answer = 0;
  for (; (*t)->code == TK_REGEXP; ++*t) {
    if (bad || answer) continue;
    const auto* pattern = reinterpret_cast<const unsigned char*>(token_text(**t));
    if (regexp_step(a.text, pattern)) answer = in_answer(a.text, regexp_match.match_start, regexp_match.match_end);
  }
  if (bad) expr_error("Only strings expexted as regular expression");
  return answer;
}

// in: the list of patterns or ranges after the keyword.
expr_value parse_in(const expr_value& a) {
  if (peek() == TK_REGEXP) return mk_long(in_patterns(a, &ev.cur));
  if (peek() != TK_LBRACKET) syntax_error();
  bool bad = !is_num(a);
  int32_t answer = 0;
  while (peek() == TK_LBRACKET) {
    take();
    expr_value low = parse_expr(LEVEL_ALL);
    expect(TK_COMMA);
    expr_value high = parse_expr(LEVEL_ALL);
    expect(TK_RBRACKET);
    if (!is_num(low) || !is_num(high)) bad = true;
    if (!bad && as_double(low) <= as_double(a) && as_double(a) <= as_double(high)) answer = 1;
  }
  if (bad) {
    expr_error("Only numerics expected in ranges");
    return mk_long(0);
  }
  return mk_long(answer);
}

// ---- variables ----
expr_value name_cell(const expr_token& t) {
  expr_value cell{};
  cell.text = token_text(t);
  cell.index[0] = -1;
  if (peek() != TK_LPAREN) return cell;
  take();
  int n = 0;
  int16_t length = -1;
  for (;;) {
    expr_value v = parse_expr(LEVEL_ALL);
    if (n == EXPR_MAX_INDEX) syntax_error();  // the cell has no room for a fifth index
    cell.index[n++] = any_index(v);
    if (peek() == TK_COMMA) { take(); continue; }
    if (peek() == TK_SEMI) {
      take();
      length = any_index(parse_expr(LEVEL_ALL));
      expect(TK_RPAREN);
      break;
    }
    expect(TK_RPAREN);
    break;
  }
  cell.index[n] = length;
  cell.index_count = static_cast<int16_t>(n);
  return cell;
}

__attribute__((noinline, cold)) void unknown_name(const expr_value& cell) {
  expr_errno = -1;
  expr_error("Unknown symbol '%s' in expression: value 0 assumed", cell.text);
}

// Asks a callback for a name's value into r, which starts as the integer
// 0; without a callback the name is unknown. The answer is as the callback
// left it: mend_answer makes it a valid value.
// Kind, text, number and real of an answer before its callback: a cell's
// indexes mean nothing in a result.
constexpr int32_t k_long_zero[8] = {EXPR_LONG};
static_assert(offsetof(expr_value, index) == sizeof k_long_zero);
inline void ask_raw(expr_get_fn fn, expr_value& cell, expr_value& r) {
  std::memcpy(&r, k_long_zero, sizeof k_long_zero);
  if (__builtin_expect(fn != nullptr, 1)) fn(&r, &cell);
  else unknown_name(cell);
}
// An answer that is no valid value becomes the integer 0, a string without
// text the empty one. It is mended where it lies: a copy of the whole cell
// just after the callback's own stores would wait for them (see
// apply_infix). `expected` is the kind tested first.
inline void mend_answer(expr_value& r, int32_t expected = EXPR_LONG) {
  if (r.kind == expected) [[likely]] {  // the common answer: one test
    if (expected == EXPR_STRING && !r.text) r.text = "";
    return;
  }
  if (r.kind == EXPR_LONG) return;
  if (r.kind == EXPR_STRING) {
    if (!r.text) r.text = "";
  } else if (r.kind != EXPR_DOUBLE) {
    r = expr_value{};
    r.kind = EXPR_LONG;
  }
}
// The get slot without a host: every name is unknown. The slot is never
// null (expr_hooks_install puts this one in a null one's place), so that a
// plain name calls it without a test.
void unknown_get(expr_value*, expr_value* cell) { unknown_name(*cell); }
inline void ask_into(expr_get_fn fn, expr_value& cell, expr_value& r) {
  ask_raw(fn, cell, r);
  mend_answer(r);
}
expr_value ask(expr_get_fn fn, expr_value& cell) {
  expr_value r;
  ask_into(fn, cell, r);
  return r;
}
expr_value read_variable(expr_value& cell) { return ask(expr_hook_live.host.get, cell); }

// ---- functions ----
void args(expr_value* out, int n) {
  expect(TK_LPAREN);
  for (int k = 0; k < n; ++k) {
    if (k) expect(TK_COMMA);
    out[k] = parse_expr(LEVEL_ALL);
  }
  expect(TK_RPAREN);
}
// Zero arguments when the next token is no "(", or "()".
bool optional_parens() {
  if (peek() != TK_LPAREN) return true;
  if (ev.cur[1].code == TK_RPAREN) {
    ev.cur += 2;
    return true;
  }
  return false;
}

const char* function_name(int32_t code) {
  for (const expr_keyword_entry& k : expr_keyword_table)
    if (k.code == code) return k.name;
  return "?";
}
expr_value fn_type_error(int32_t code) {
  char name[16];
  std::snprintf(name, sizeof name, "%s()", function_name(code));
  return type_error(name);
}

expr_value number_text(const expr_value& x, int decimals) {
  char buf[AL_DTOA_SIZE + 32];
  if (x.kind == EXPR_LONG) al_ltos(x.number, buf);
  else if (al_dtoa(x.real, buf, sizeof buf, decimals) < 0) buf[0] = 0;
  return mk_text(work_text(buf, std::strlen(buf)));
}

expr_value bound(int32_t code) {
  expect(TK_LPAREN);
  if (peek() != TK_NAME) syntax_error();
  expr_value cell{};
  cell.text = token_text(take());
  cell.index[0] = -1;
  expect(TK_RPAREN);
  return ask(code == TK_FMIN ? expr_hook_live.host.fmin : expr_hook_live.host.fmax, cell);
}

expr_value call_function(int32_t code) {
  expr_value a[6];
  switch (code) {
    case TK_SIN: case TK_COS: case TK_TAN: case TK_SINH: case TK_COSH: case TK_TANH: case TK_ASIN:
    case TK_ACOS: case TK_ATAN: case TK_EXP: case TK_LOG: case TK_LOG10: case TK_SQRT: {
      args(a, 1);
      if (!is_num(a[0])) return fn_type_error(code);
      double x = as_double(a[0]);
      switch (code) {
        case TK_SIN: return mk_real(std::sin(x));
        case TK_COS: return mk_real(std::cos(x));
        case TK_TAN: return mk_real(std::tan(x));
        case TK_SINH: return mk_real(std::sinh(x));
        case TK_COSH: return mk_real(std::cosh(x));
        case TK_TANH: return mk_real(std::tanh(x));
        case TK_ASIN: return mk_real(std::asin(x));
        case TK_ACOS: return mk_real(std::acos(x));
        case TK_ATAN: return mk_real(std::atan(x));
        case TK_EXP: return mk_real(std::exp(x));
        case TK_LOG: return mk_real(std::log(x));
        case TK_LOG10: return mk_real(std::log10(x));
        default: return mk_real(std::sqrt(x));
      }
    }
    case TK_ABS:
      args(a, 1);
      if (a[0].kind == EXPR_LONG) return mk_long(a[0].number < 0 ? wrap(-int64_t(a[0].number)) : a[0].number);
      if (a[0].kind == EXPR_DOUBLE) return mk_real(std::fabs(a[0].real));
      return fn_type_error(code);
    case TK_INT:
      args(a, 1);
      if (a[0].kind == EXPR_DOUBLE) return mk_long(trunc_long(a[0].real >= 0 ? a[0].real + 1e-07 : a[0].real - 1e-07));
      return mk_long(any_long(a[0]));
    case TK_VAL:
      args(a, 1);
      if (a[0].kind == EXPR_STRING) return mk_real(al_atof(a[0].text));
      return mk_real(as_double(a[0]));
    case TK_STR:
      args(a, 1);
      if (a[0].kind == EXPR_STRING) return a[0];
      return number_text(a[0], 6);
    case TK_LEN:
      args(a, 1);
      if (a[0].kind != EXPR_STRING) return fn_type_error(code);
      return mk_long(static_cast<int32_t>(std::strlen(a[0].text)));
    case TK_STRIP: {
      args(a, 1);
      if (a[0].kind != EXPR_STRING) return fn_type_error(code);
      size_t n = std::strlen(a[0].text);
      while (n && a[0].text[n - 1] == ' ') --n;
      if (in_work(a[0].text)) {
        const_cast<char*>(a[0].text)[n] = 0;
        return a[0];
      }
      return mk_text(work_text(a[0].text, n));  // a literal of the block stays as it is
    }
    case TK_EDIT: {
      args(a, 2);
      if (a[1].kind != EXPR_STRING) return fn_type_error(code);
      const char* number;
      char buf[AL_DTOA_SIZE + 32];
      if (a[0].kind == EXPR_STRING) number = a[0].text;
      else if (a[0].kind == EXPR_LONG) { al_ltos(a[0].number, buf); number = buf; }
      else { if (al_dtoa(a[0].real, buf, sizeof buf, 16) < 0) buf[0] = 0; number = buf; }
      size_t room = EXPR_WORK_CAPACITY - rs.work_pos;
      char* out = work_area + rs.work_pos;
      if (room == 0) work_overflow();
      if (!al_edit_mask(number, a[1].text, out, room)) {
        if (!*out && std::strlen(a[1].text) + 1 > room) work_overflow();
        expr_error("Overflow: format='%s' value='%s'", a[1].text, number);
      }
      rs.work_pos += std::strlen(out) + 1;
      return mk_text(out);
    }
    case TK_MIN: case TK_MAX: {
      args(a, 2);
      int c;
      if (a[0].kind == EXPR_STRING && a[1].kind == EXPR_STRING) c = std::strcmp(a[0].text, a[1].text);
      else if (is_num(a[0]) && is_num(a[1]))
        c = as_double(a[0]) < as_double(a[1]) ? -1 : as_double(a[0]) > as_double(a[1]);
      else return fn_type_error(code);
      if (code == TK_MIN) return c <= 0 ? a[0] : a[1];
      return c >= 0 ? a[0] : a[1];
    }
    case TK_ROUND:
      args(a, 3);
      if (a[0].kind != EXPR_DOUBLE || a[1].kind != EXPR_LONG || a[2].kind != EXPR_LONG) return fn_type_error(code);
      return mk_real(al_round(a[0].real, a[1].number, a[2].number));
    case TK_POW:
      args(a, 2);
      if (!is_num(a[0]) || !is_num(a[1])) return fn_type_error(code);
      return mk_real(std::pow(as_double(a[0]), as_double(a[1])));
    case TK_POS: case TK_RPOS:
      args(a, 2);
      if (a[0].kind != EXPR_STRING || a[1].kind != EXPR_STRING) return fn_type_error(code);
      return mk_long(code == TK_POS ? al_strpos(a[0].text, a[1].text) : al_strrpos(a[0].text, a[1].text));
    case TK_ASC: {
      args(a, 1);
      if (a[0].kind != EXPR_STRING) return fn_type_error(code);
      uint32_t sum = 0;
      for (const unsigned char* p = reinterpret_cast<const unsigned char*>(a[0].text); *p; ++p) sum += *p;
      return mk_long(static_cast<int32_t>(sum));
    }
    case TK_CHR: {
      args(a, 1);
      if (!is_num(a[0])) return fn_type_error(code);
      char c = static_cast<char>(any_long(a[0]) & 0xFF);
      return mk_text(work_text(&c, 1));
    }
    case TK_DATE:
      if (optional_parens()) return mk_long(today_daynum());
      args(a, 3);
      return mk_long(date_to_daynum(any_long(a[0]), any_long(a[1]), any_long(a[2])));
    case TK_UTC: {
      if (optional_parens()) return mk_long(static_cast<int32_t>(std::time(nullptr)));
      args(a, 6);
      struct tm t{};
      t.tm_year = any_long(a[0]) - 1900;
      t.tm_mon = any_long(a[1]) - 1;
      t.tm_mday = any_long(a[2]);
      t.tm_hour = any_long(a[3]);
      t.tm_min = any_long(a[4]);
      t.tm_sec = any_long(a[5]);
      t.tm_isdst = -1;
      int64_t v = al_tz_mktime(&t);
      return mk_long(v < INT32_MIN || v > INT32_MAX ? -1 : static_cast<int32_t>(v));
    }
    case TK_TIME: {
      struct tm now = al_getdate();
      expr_value r = mk_long(now.tm_hour * 100 + now.tm_min);
      if (!optional_parens()) syntax_error();
      return r;
    }
    case TK_FMIN: case TK_FMAX:
      return bound(code);
    default:
      syntax_error();
  }
}

// ---- operands and expressions ----
bool is_function(int32_t code) {
  if (code == TK_FMIN || code == TK_FMAX) return true;
  return code >= TK_VAL && code <= TK_SQRT && code != TK_AND && code != TK_IN && code != TK_NOT && code != TK_OR &&
         code != TK_PI;
}

struct depth_guard {
  depth_guard() {
    if (++ev.depth > MAX_DEPTH) syntax_error();
  }
  ~depth_guard() { --ev.depth; }
};

// The prefix operators, on their operand's value in place.
void prefix_sign(int32_t code, expr_value& v) {
  if (!is_num(v)) return set_error(v, code == TK_MINUS ? "-" : "+");
  if (code == TK_PLUS) return;
  if (v.kind == EXPR_LONG) v.number = wrap(-int64_t(v.number));
  else v.real = -v.real;
}
void prefix_not(expr_value& v) {
  if (v.kind != EXPR_LONG) return set_error(v, "not");
  v.number = v.number == 0;
}
// The name cell of every plain name that the form asks for. Its text and
// "no indexes" are written before each call, since a callback may write
// into the cell it is given; the rest stays zero.
alignas(16) expr_value form_name;
// A plain name's value (no indexes, no length) into r, not yet mended.
inline void ask_plain(const char* text, expr_value& r) {
  // The indexes, their count and the pad in one store (one, not two: an
  // evaluation's stores are many for the processor's queue of them): no
  // index, length -1.
  alignas(16) static constexpr int16_t k_no_index[8] = {-1};
  static_assert(offsetof(expr_value, index) + sizeof k_no_index == sizeof(expr_value));
  static_assert(offsetof(expr_value, index_count) == offsetof(expr_value, index) + 5 * sizeof(int16_t));
  static_assert(offsetof(expr_value, index) % 16 == 0);
  form_name.text = text;
  _mm_store_si128(reinterpret_cast<__m128i*>(reinterpret_cast<char*>(&form_name) + offsetof(expr_value, index)),
                  _mm_load_si128(reinterpret_cast<const __m128i*>(k_no_index)));
  std::memcpy(&r, k_long_zero, sizeof k_long_zero);  // as ask_raw, whose test the slot does not need
  expr_hook_live.host.get(&r, &form_name);
}

expr_value parse_operand() {
  const expr_token& t = take();
  switch (t.code) {
    case TK_INTEGER: return mk_long(t.value.number);
    case TK_REAL: return mk_real(t.value.real);
    case TK_STRING: return mk_text(token_text(t));
    case TK_TRUE: return mk_long(1);
    case TK_FALSE: return mk_long(0);
    case TK_PI: return mk_real(3.141592653589793);
    case TK_DOLLAR:
      switch (ev.dollar_kind) {
        case EXPR_LONG: return mk_long(ev.dollar.number);
        case EXPR_DOUBLE: return mk_real(ev.dollar.real);
        case EXPR_STRING: return mk_text(ev.dollar.text);
        default:
          expr_errno = -1;
          expr_error("Illegal use of '$$' in expression: value 0 assumed");
          return mk_long(0);
      }
    case TK_LPAREN: {
      expr_value v = parse_expr(LEVEL_ALL);
      expect(TK_RPAREN);
      return v;
    }
    case TK_MINUS: case TK_PLUS: {
      expr_value v = parse_expr(LEVEL_IN);
      prefix_sign(t.code, v);
      return v;
    }
    case TK_NOT: {
      expr_value v = parse_expr(LEVEL_NOT - 1);
      prefix_not(v);
      return v;
    }
    case TK_NAME: {
      expr_value cell = name_cell(t);
      return read_variable(cell);
    }
    default:
      if (is_function(t.code)) return call_function(t.code);
      --ev.cur;  // leave the cursor at the token that no rule accepts
      syntax_error();
  }
}

// Extends lhs in place by the postfix and infix operators up to max_level.
void parse_rest(expr_value& lhs, int max_level) {
  bool compared = false;
  for (;;) {
    int32_t code = peek();
    if (code == TK_IN) {
      take();
      lhs = parse_in(lhs);
      compared = false;
      continue;
    }
    const infix_op* op = find_infix(code);
    if (!op || op->level > max_level) return;
    if (op->grouping == NONE && compared) syntax_error();  // a = b = c
    take();
    if (op->token == TK_QUESTION) {
      expr_value yes = parse_expr(LEVEL_ALL);
      expect(TK_COLON);
      expr_value no = parse_expr(LEVEL_ALL);
      if (lhs.kind != EXPR_LONG) lhs = type_error(op->name);
      else lhs = lhs.number ? yes : no;
      compared = false;
      continue;
    }
    expr_value rhs = parse_expr(op->level - 1);
    apply_infix(*op, lhs, rhs);
    compared = op->grouping == NONE;
  }
}

expr_value parse_expr(int max_level) {
  depth_guard guard;
  expr_value lhs = parse_operand();
  parse_rest(lhs, max_level);
  return lhs;
}

expr_value parse_item() {
  if (peek() != TK_NAME) return parse_expr(LEVEL_ALL);
  depth_guard guard;
  expr_value cell = name_cell(take());
  if (peek() == TK_ASSIGN) {
    take();
    expr_value v = parse_expr(LEVEL_ALL);
    if (expr_assign_fn assign = expr_hook_live.host.assign) {
      assign(&cell, &v);
    } else {
      expr_errno = -1;
      expr_error("Unknown symbol '%s' in assignment expression", cell.text);
    }
    return v;
  }
  expr_value v = read_variable(cell);
  parse_rest(v, LEVEL_ALL);
  return v;
}

expr_value parse_list() {
  expr_value v = parse_item();
  while (peek() == TK_COMMA) {
    take();
    v = parse_item();
  }
  if (peek() != TK_END) syntax_error();
  return v;
}

// ---- the compiled form ----
int32_t infix_program_code(int32_t token) {
  switch (token) {
    case TK_PLUS: return XOP_ADD;
    case TK_MINUS: return XOP_SUB;
    case TK_MUL: return XOP_MUL;
    case TK_EQ: return XOP_EQ;
    case TK_NE: return XOP_NE;
    case TK_LT: return XOP_LT;
    case TK_LE: return XOP_LE;
    case TK_GT: return XOP_GT;
    case TK_GE: return XOP_GE;
    case TK_AND: return XOP_AND;
    case TK_OR: return XOP_OR;
    default: return XOP_INFIX;
  }
}

// Builds the postfix form by the grammar of parse_list, for the part of it
// that the form knows; any other token, and any syntax error, gives none.
// The depth and the values held at once are bounded far below the
// parser's own bound, so that the runner's stack is a fixed array.
constexpr int PROGRAM_DEPTH = 64;
constexpr int PROGRAM_VALUES = 32;
struct program_builder {
  const expr_token* t;
  size_t count;
  const char* texts;
  int64_t text_base;  // a text's offset in the block less its offset from texts
  size_t pos = 0;
  int depth = 0;
  int values = 0;
  std::vector<expr_op>* out;

  struct fail {};
  int32_t peek() const { return pos < count ? t[pos].code : TK_END; }
  void emit(int32_t code, int32_t arg, int delta) {
    values += delta;
    if (values > PROGRAM_VALUES) throw fail{};
    out->push_back(expr_op{code, arg});
  }
  void expr(int max_level) {
    if (++depth > PROGRAM_DEPTH) throw fail{};
    operand();
    rest(max_level);
    --depth;
  }
  void operand() {
    if (pos >= count) throw fail{};
    int32_t k = static_cast<int32_t>(pos++);
    switch (t[k].code) {
      case TK_INTEGER: return emit(XOP_LONG, t[k].value.number, 1);
      case TK_TRUE: case TK_FALSE: return emit(XOP_LONG, t[k].code == TK_TRUE, 1);
      case TK_REAL: case TK_STRING: case TK_PI: return emit(XOP_TOKEN, k, 1);
      case TK_NAME:
        if (peek() == TK_LPAREN) throw fail{};  // indexes
        return emit(XOP_NAME, static_cast<int32_t>(text_base + static_cast<int64_t>(t[k].value.offset)), 1);
      case TK_LPAREN:
        expr(LEVEL_ALL);
        if (peek() != TK_RPAREN) throw fail{};
        ++pos;
        return;
      case TK_MINUS: case TK_PLUS:
        expr(LEVEL_IN);
        return emit(t[k].code == TK_MINUS ? XOP_NEG : XOP_PLUS, 0, 0);
      case TK_NOT:
        expr(LEVEL_NOT - 1);
        return emit(XOP_NOT, 0, 0);
      default:
        throw fail{};
    }
  }
  void rest(int max_level) {
    bool compared = false;
    for (;;) {
      int32_t code = peek();
      if (code == TK_IN) {
        ++pos;
        if (peek() != TK_REGEXP) throw fail{};  // ranges
        int32_t first = static_cast<int32_t>(pos);
        while (peek() == TK_REGEXP) ++pos;
        regexp_shape shape;
        if (pos == static_cast<size_t>(first) + 1 &&
            regexp_shape_of(reinterpret_cast<const unsigned char*>(texts + t[first].value.offset), &shape)) {
          emit(shape.length == 0 && shape.tail == (RE_CHAR | RE_STAR) ? XOP_IN_RUN : XOP_IN_SHAPE, first, 0);
          expr_op data[XOP_SHAPE_OPS];
          static_assert(sizeof data == sizeof shape);
          std::memcpy(data, &shape, sizeof shape);
          out->insert(out->end(), data, data + XOP_SHAPE_OPS);
        } else {
          emit(XOP_IN, first, 0);
        }
        compared = false;
        continue;
      }
      const infix_op* op = find_infix(code);
      if (!op || op->level > max_level) return;
      if ((op->grouping == NONE && compared) || op->token == TK_QUESTION) throw fail{};
      ++pos;
      size_t before = out->size();
      expr(op->level - 1);
      int32_t xop = infix_program_code(op->token);
      if (xop >= XOP_ADD && xop <= XOP_GE && out->size() == before + 1 && out->back().code == XOP_LONG) {
        // A long constant on the right goes into the operator.
        int32_t k = out->back().arg;
        out->pop_back();
        --values;
        emit(xop - XOP_ADD + XOP_ADD_K, k, 0);
      } else {
        emit(xop, static_cast<int32_t>(op - infix_ops), -1);
      }
      compared = op->grouping == NONE;
    }
  }
};

// A plain name and the operation after it become one: the pairs that the
// runner has a fused operation for. Everything else is copied as it is.
std::vector<expr_op> fuse_names(const std::vector<expr_op>& in) {
  std::vector<expr_op> out;
  out.reserve(in.size());
  for (size_t k = 0; k < in.size();) {
    const expr_op& op = in[k];
    int32_t after = k + 1 < in.size() ? in[k + 1].code : XOP_END;
    if (op.code == XOP_NAME && after >= XOP_ADD_K && after <= XOP_GE_K) {
      out.push_back(expr_op{after - XOP_ADD_K + XOP_NAME_ADD_K, op.arg});
      out.push_back(expr_op{0, in[k + 1].arg});
      k += 2;
    } else if (op.code == XOP_NAME && after >= XOP_ADD && after <= XOP_OR) {
      out.push_back(expr_op{after - XOP_ADD + XOP_NAME_ADD, op.arg});
      k += 2;
    } else if (op.code == XOP_NAME && (after == XOP_IN_SHAPE || after == XOP_IN_RUN)) {
      out.push_back(expr_op{after == XOP_IN_SHAPE ? XOP_NAME_IN_SHAPE : XOP_NAME_IN_RUN, op.arg});
      out.push_back(expr_op{0, in[k + 1].arg});
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(k + 2),
                 in.begin() + static_cast<ptrdiff_t>(k + 2 + XOP_SHAPE_OPS));
      k += 2 + XOP_SHAPE_OPS;
    } else {
      size_t n = static_cast<size_t>(expr_op_records(op.code));
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(k), in.begin() + static_cast<ptrdiff_t>(k + n));
      k += n;
    }
  }
  return out;
}

// The value of a constant's record that is no long, into r.
void constant(const expr_token& t, expr_value& r) {
  switch (t.code) {
    case TK_REAL: return set_real(r, t.value.real);
    case TK_STRING: return set_text(r, token_text(t));
    default: return set_real(r, 3.141592653589793);
  }
}

// The infix operator of each operator with a path for longs, XOP_ADD to
// XOP_OR, by its place from XOP_ADD: for operands that are no longs.
struct long_infix_index {
  int8_t at[XOP_OR - XOP_ADD + 1];
  constexpr long_infix_index() : at{} {
    constexpr int32_t tokens[] = {TK_PLUS, TK_MINUS, TK_MUL, TK_EQ, TK_NE, TK_LT, TK_LE, TK_GT, TK_GE, TK_AND, TK_OR};
    static_assert(std::size(tokens) == XOP_OR - XOP_ADD + 1);
    for (size_t k = 0; k < std::size(tokens); ++k) at[k] = infix_by_token.at[tokens[k] - INFIX_FIRST];
  }
};
constexpr long_infix_index infix_of_long;
static_assert(XOP_GE_K - XOP_ADD_K == XOP_GE - XOP_ADD);
static_assert(XOP_NAME_GE_K - XOP_NAME_ADD_K == XOP_GE - XOP_ADD && XOP_NAME_OR - XOP_NAME_ADD == XOP_OR - XOP_ADD);

// a op the constant k, for an a that is no long.
__attribute__((noinline)) void constant_infix(int place, expr_value& a, int32_t k) {
  expr_value b = mk_long(k);
  apply_infix(infix_ops[infix_of_long.at[place]], a, b);
}

// `a in` a pattern of a shape with an unanchored literal, which is searched
// for; as in_shape.
__attribute__((noinline)) bool in_found(expr_value& a, const regexp_shape& s) {
  const char* start;
  const char* end;
  int r = regexp_shape_match(s, a.text, &start, &end);
  if (r < 0) return false;
  set_long(a, r ? in_answer(a.text, start, end) : 0);
  return true;
}
// `a in` a pattern of a shape with a literal, into a: false when the
// general matcher must answer (no string, or the step bound may be passed).
inline __attribute__((always_inline)) bool in_shape(expr_value& a, const expr_op* data) {
  if (a.kind != EXPR_STRING) return false;
  const auto& s = *reinterpret_cast<const regexp_shape*>(data);
  if (!s.anchored) return in_found(a, s);
  const auto* at = reinterpret_cast<const unsigned char*>(a.text);
  int32_t answer = 0;
  if (regexp_shape_prefix(s, at)) {
    const unsigned char* e = regexp_shape_end(s, at);
    if (!e) return false;
    answer = in_answer(at, at, e);
  }
  set_long(a, answer);
  return true;
}
// `a in` a pattern of a shape that is a run of one byte and no literal,
// which matches at the start (anchored or not): the same answer as
// in_shape with less to test.
inline __attribute__((always_inline)) bool in_run(expr_value& a, const expr_op* data) {
  if (a.kind != EXPR_STRING) return false;
  const auto* at = reinterpret_cast<const unsigned char*>(a.text);
  const unsigned char* e = regexp_shape_byte_run(*reinterpret_cast<const regexp_shape*>(data), at, at);
  if (!e) return false;
  set_long(a, in_answer(at, at, e));
  return true;
}
// The same through the matcher, its patterns from the record `first`.
__attribute__((noinline)) void in_matcher(expr_value& a, int32_t first) {
  const expr_token* t = ev.block + first;
  set_long(a, in_patterns(a, &t));
}

// The runner's stack; the first value is the result of an evaluation.
expr_value form_values[PROGRAM_VALUES];

// Runs the compiled form: the operands and operators that parse_list would
// meet, in its order, so that callbacks and messages come as they would.
// The result is form_values[0], valid until the next evaluation; the
// answer is its number field.
//
// `top` is always the number field of the top value, also where the top is
// no long: each operation takes its operand from it and sets it with its
// result, so that a long goes from one operation to the next in a register
// and not through the store of its cell and a load of it.
int32_t run_program(const expr_op* op) {
  expr_value* next = form_values;  // the first free value; the top is next[-1]
  int32_t top = 0;
  // Names are read from the block by ev.block (no callback changes it), so
  // that few values live across the callbacks: the operation, the stack and
  // the table.
#define NAME_TEXT reinterpret_cast<const char*>(ev.block) + op->arg
  // Each operation jumps straight to the next one's code by the low byte of
  // its code; a code that no builder writes ends the run like XOP_END.
#define DISPATCH goto* at[static_cast<uint8_t>(op->code)]
#define NEXT(N) \
  op += (N);    \
  DISPATCH
  // The operators with a path of their own for longs, XOP_ADD to XOP_OR in
  // order; x and y are 32-bit values in 64 bits, so that x * y cannot
  // overflow.
#define LONG_OPERATORS(X) \
  X(ADD, wrap(x + y)) X(SUB, wrap(x - y)) X(MUL, wrap(x * y)) X(EQ, x == y) X(NE, x != y) \
  X(LT, x < y) X(LE, x <= y) X(GT, x > y) X(GE, x >= y) X(AND, x * y != 0) X(OR, (x | y) != 0)
  // Those of them that take a long constant on the right.
#define CONSTANT_OPERATORS(X) \
  X(ADD, wrap(x + y)) X(SUB, wrap(x - y)) X(MUL, wrap(x * y)) X(EQ, x == y) X(NE, x != y) \
  X(LT, x < y) X(LE, x <= y) X(GT, x > y) X(GE, x >= y)
  // The table in the order of the codes (expr_int.h), then XOP_END's code
  // for every code that has no operation: made by the compiler, not at the
  // first run.
#define AT_LONG(CODE, RESULT) &&do_##CODE,
#define AT_CONSTANT(CODE, RESULT) &&do_##CODE##_K,
#define AT_NAME_LONG(CODE, RESULT) &&do_name_##CODE,
#define AT_NAME_CONSTANT(CODE, RESULT) &&do_name_##CODE##_K,
#define AT_END4 &&do_end, &&do_end, &&do_end, &&do_end,
#define AT_END32 AT_END4 AT_END4 AT_END4 AT_END4 AT_END4 AT_END4 AT_END4 AT_END4
  static_assert(XOP_CODES == 53, "the table below lists every code in order");
  static const void* const at[256] = {
      &&do_end, &&do_token, &&do_long, &&do_name, &&do_infix, &&do_neg, &&do_plus, &&do_not, &&do_in,
      LONG_OPERATORS(AT_LONG) CONSTANT_OPERATORS(AT_CONSTANT) &&do_in_shape, &&do_in_run,
      CONSTANT_OPERATORS(AT_NAME_CONSTANT) LONG_OPERATORS(AT_NAME_LONG) &&do_name_in_shape, &&do_name_in_run,
      // 203 more
      AT_END32 AT_END32 AT_END32 AT_END32 AT_END32 AT_END32 AT_END4 AT_END4 &&do_end, &&do_end, &&do_end};
#undef AT_LONG
#undef AT_CONSTANT
#undef AT_NAME_LONG
#undef AT_NAME_CONSTANT
#undef AT_END4
#undef AT_END32
  DISPATCH;
  // Two longs as apply_infix takes them, the top and the value below it;
  // anything else goes to it. Kinds on the stack are 1, 2 or 3, so that
  // one test of both finds two longs.
#define LONG_INFIX(CODE, RESULT)                                 \
  do_##CODE: {                                                   \
    const expr_value& b = next[-1];                              \
    expr_value& a = next[-2];                                    \
    if ((a.kind | b.kind) == EXPR_LONG) {                        \
      int64_t x = a.number, y = top;                             \
      a.number = top = (RESULT);                                 \
    } else {                                                     \
      apply_infix(infix_ops[op->arg], a, b);                     \
      top = a.number;                                            \
    }                                                            \
    --next;                                                      \
    NEXT(1);                                                     \
  }                                                              \
  do_name_##CODE: {                                              \
    ask_plain(NAME_TEXT, *next);                                 \
    expr_value& b = *next;                                       \
    expr_value& a = next[-1];                                    \
    if (b.kind == EXPR_LONG && a.kind == EXPR_LONG) [[likely]] { \
      int64_t x = top, y = b.number;                             \
      a.number = top = (RESULT);                                 \
    } else {                                                     \
      mend_answer(b);                                            \
      apply_infix(infix_ops[infix_of_long.at[XOP_##CODE - XOP_ADD]], a, b); \
      top = a.number;                                            \
    }                                                            \
    NEXT(1);                                                     \
  }
  // The same with the long constant of the operation on the right.
#define LONG_CONSTANT(CODE, RESULT)                                  \
  do_##CODE##_K: {                                                   \
    expr_value& a = next[-1];                                        \
    if (a.kind == EXPR_LONG) {                                       \
      int64_t x = top, y = op->arg;                                  \
      a.number = top = (RESULT);                                     \
    } else {                                                         \
      constant_infix(XOP_##CODE - XOP_ADD, a, op->arg);              \
      top = a.number;                                                \
    }                                                                \
    NEXT(1);                                                         \
  }                                                                  \
  do_name_##CODE##_K: {                                              \
    ask_plain(NAME_TEXT, *next);                                     \
    expr_value& a = *next;                                           \
    if (a.kind == EXPR_LONG) [[likely]] {                            \
      int64_t x = a.number, y = op[1].arg;                           \
      a.number = top = (RESULT);                                     \
    } else {                                                         \
      mend_answer(a);                                                \
      constant_infix(XOP_##CODE - XOP_ADD, a, op[1].arg);            \
      top = a.number;                                                \
    }                                                                \
    ++next;                                                          \
    NEXT(2);                                                         \
  }
do_long:
  next->kind = EXPR_LONG;
  next->number = top = op->arg;
  ++next;
  NEXT(1);
do_token:
  constant(ev.block[op->arg], *next);
  top = next++->number;
  NEXT(1);
do_name:
  ask_plain(NAME_TEXT, *next);
  mend_answer(*next);
  top = next++->number;
  NEXT(1);
do_infix:
  --next;
  apply_infix(infix_ops[op->arg], next[-1], next[0]);
  top = next[-1].number;
  NEXT(1);
  LONG_OPERATORS(LONG_INFIX)
  CONSTANT_OPERATORS(LONG_CONSTANT)
do_neg:
  prefix_sign(TK_MINUS, next[-1]);
  top = next[-1].number;
  NEXT(1);
do_plus:
  prefix_sign(TK_PLUS, next[-1]);
  top = next[-1].number;
  NEXT(1);
do_not:
  prefix_not(next[-1]);
  top = next[-1].number;
  NEXT(1);
do_in:
  in_matcher(next[-1], op->arg);
  top = next[-1].number;
  NEXT(1);
  // A shaped pattern on the top, or on a name's value; the matcher answers
  // what the shape cannot.
#define SHAPED_IN(MATCH)                                  \
  do_##MATCH:                                             \
  if (!MATCH(next[-1], op + 1)) in_matcher(next[-1], op->arg); \
  top = next[-1].number;                                  \
  NEXT(1 + XOP_SHAPE_OPS);                                \
  do_name_##MATCH: {                                      \
    ask_plain(NAME_TEXT, *next);                          \
    expr_value& a = *next;                                \
    mend_answer(a, EXPR_STRING);                          \
    if (!MATCH(a, op + 2)) in_matcher(a, op[1].arg);      \
    top = a.number;                                       \
    ++next;                                               \
    NEXT(2 + XOP_SHAPE_OPS);                              \
  }
  SHAPED_IN(in_shape)
  SHAPED_IN(in_run)
do_end:
  return top;
#undef NAME_TEXT
#undef SHAPED_IN
#undef DISPATCH
#undef NEXT
#undef LONG_INFIX
#undef LONG_CONSTANT
#undef LONG_OPERATORS
#undef CONSTANT_OPERATORS
}

// The form of a block, or null.
const expr_op* program_of(const expr_token* block) {
  if (block->unused <= 0) return nullptr;
  return reinterpret_cast<const expr_op*>(reinterpret_cast<const char*>(block) + block->unused);
}

const expr_value k_zero = mk_long(0);

// An evaluation that the form does not run: one inside another (refused)
// or a block without a form, parsed.
__attribute__((noinline)) const expr_value& run_parsed(expr_handle h, int32_t dollar_kind, expr_dollar dollar) {
  if (rs.busy) {
    expr_errno = -1;
    expr_error("Expression evaluated inside another evaluation: value 0 assumed");
    return k_zero;
  }
  ev.block = reinterpret_cast<const expr_token*>(h);
  ev.cur = ev.block;
  ev.dollar_kind = dollar_kind;
  ev.dollar = dollar;
  ev.depth = 0;
  start_run();  // a raw length belongs to the result of one evaluation
  expr_value& r = form_values[0];
  try {
    r = parse_list();
  } catch (const yy_abort&) {
    r = mk_long(0);
  }
  rs.busy = 0;
  return r;
}

// The result of an evaluation, valid until the next, and its number field
// as the form's run answers it (in a register, not read back).
struct run_result {
  const expr_value* value;
  int32_t number;
};

// Runs one evaluation of a block.
inline run_result run(expr_handle h, int32_t dollar_kind, expr_dollar dollar) {
  const expr_token* block = reinterpret_cast<const expr_token*>(h);
  const expr_op* program = program_of(block);
  if (!program || rs.busy) [[unlikely]] {
    const expr_value& r = run_parsed(h, dollar_kind, dollar);
    return {&r, r.number};
  }
  // The form needs none of the parser's state.
  ev.block = block;
  start_run();  // a raw length belongs to the result of one evaluation
  int32_t number;
  try {
    number = run_program(program);
  } catch (const yy_abort&) {
    form_values[0] = k_zero;
    number = 0;
  }
  rs.busy = 0;
  return {&form_values[0], number};
}

}  // namespace

double expr_eval_double(expr_handle h, int32_t dollar_kind, expr_dollar dollar) {
  if (h == EXPR_TRUE) return 1.0;
  if (h <= EXPR_FALSE) return 0.0;
  const expr_value& r = *run(h, dollar_kind, dollar).value;
  if (r.kind == EXPR_STRING) return al_atof(r.text);
  return as_double(r);
}

int32_t expr_eval_long(expr_handle h, int32_t dollar_kind, expr_dollar dollar) {
  if (h <= EXPR_TRUE) [[unlikely]]
    return h == EXPR_TRUE;
  run_result result = run(h, dollar_kind, dollar);
  const expr_value& r = *result.value;
  if (r.kind == EXPR_LONG) [[likely]]
    return result.number;
  return any_long(r);
}

int32_t expr_eval_bool(expr_handle h, int32_t dollar_kind, expr_dollar dollar) {
  return expr_eval_long(h, dollar_kind, dollar) != 0;
}

int32_t expr_eval_string(expr_handle h, char* out, size_t size, int32_t dollar_kind, expr_dollar dollar) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const expr_value constant_result = mk_long(h == EXPR_TRUE);
  const expr_value& r = h <= EXPR_TRUE ? constant_result : *run(h, dollar_kind, dollar).value;
  size_t n;
  bool fits = true;
  switch (r.kind) {
    case EXPR_LONG:
      fits = std::snprintf(out, size, "%d", r.number) < static_cast<int>(size);
      break;
    case EXPR_DOUBLE:
      fits = al_dtoa(r.real, out, size, 6) >= 0;
      break;
    case EXPR_STRING:
      if (rs.raw_len > 0 && in_work(r.text)) {
        // Never past the bytes that this evaluation made.
        n = static_cast<size_t>(rs.raw_len);
        size_t made = static_cast<size_t>(work_area + rs.work_pos - r.text);
        if (n > made) n = made;
        if ((fits = n <= size)) std::memcpy(out, r.text, n);
      } else {
        n = std::strlen(r.text);
        if ((fits = n < size)) std::memcpy(out, r.text, n + 1);
      }
      break;
    default:
      return 0;
  }
  if (!fits) {
    out[0] = 0;
    expr_errno = -1;
    expr_error("Overflow of expression result buffer");
    return 0;
  }
  return r.kind;
}

expr_hook_tables expr_hook_live = {{nullptr, unknown_get, nullptr, nullptr, nullptr}};

bool expr_build_program(const expr_token* tokens, size_t count, const char* texts, std::vector<expr_op>* out) {
  out->clear();
  if (count == 0 || tokens[count - 1].code != TK_END) return false;
  program_builder b{tokens, count - 1, texts, static_cast<int64_t>(count * sizeof(expr_token)), 0, 0, 0, out};
  try {
    b.expr(LEVEL_ALL);
  } catch (const program_builder::fail&) {
    out->clear();
    return false;
  }
  if (b.pos != count - 1) {  // a list, an assignment or a token no rule takes
    out->clear();
    return false;
  }
  out->push_back(expr_op{XOP_END, 0});
  *out = fuse_names(*out);
  return true;
}

void expr_hooks_install(const expr_hooks& h) {
  static const expr_host_hooks k_no_host{nullptr, unknown_get, nullptr, nullptr, nullptr};
  al_hook_fill(&expr_hook_live.host, h.host, k_no_host);
}

char* expr_work_put(const char* text, size_t n) {
  size_t pos = rs.work_pos;
  if (n >= EXPR_WORK_CAPACITY - pos) return nullptr;
  char* p = work_area + pos;
  p[n] = 0;
  rs.work_pos = pos + n + 1;
  // A value's text is mostly short: two overlapping moves instead of a call.
  if (n > 16) return static_cast<char*>(std::memcpy(p, text, n));
  if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + n - 4, 4);
    std::memcpy(p + n - 4, &tail, 4);
    std::memcpy(p, &head, 4);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + n - 8, 8);
    std::memcpy(p + n - 8, &tail, 8);
    std::memcpy(p, &head, 8);
  } else if (n) {
    p[n - 1] = text[n - 1];
    p[n / 2] = text[n / 2];
    p[0] = text[0];
  }
  return p;
}

size_t expr_work_room() { return EXPR_WORK_CAPACITY - rs.work_pos; }

void yy_set_binary_length(int32_t n) {
  if (n < 0) {
    expr_error("negative length in yy_set_binary_length()");
    n = 0;
  }
  rs.raw_len = n;
}

void expr_reset_strlen() { rs.raw_len = 0; }
int32_t expr_raw_length() { return rs.raw_len; }

int expr_error(const char* fmt, ...) {
  char text[MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n >= static_cast<int>(sizeof text)) {
    // Cut before a four-byte character that the limit split.
    text[al_quad_cut(text, sizeof text - 1)] = 0;
  }
  if (expr_error_hook hook = expr_hook_live.host.error) return hook(text);
  Log_mesg(LOG_HERE, "expr", LOG_STDERR, "%s\n", text);
  return 0;
}

