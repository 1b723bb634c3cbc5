// Shared inside the expression module: token codes, the keyword table and
// the evaluator state that the compiler clears.
#pragma once

#include "expr/expr.h"

#include <array>
#include <cstdint>
#include <vector>

// The keywords that are functions and operators, in token order from
// TK_VAL (267) to TK_SQRT (302): the token's name and the keyword.
#define EXPR_KEYWORD_TOKENS(X) \
  X(VAL, "val") \
  X(ABS, "abs") \
  X(ACOS, "acos") \
  X(AND, "and") \
  X(ASC, "asc") \
  X(ASIN, "asin") \
  X(ATAN, "atan") \
  X(CHR, "chr") \
  X(COS, "cos") \
  X(COSH, "cosh") \
  X(DATE, "date") \
  X(UTC, "utc") \
  X(EDIT, "edit") \
  X(EXP, "exp") \
  X(IN, "in") \
  X(INT, "int") \
  X(LEN, "len") \
  X(LOG, "log") \
  X(LOG10, "log10") \
  X(MAX, "max") \
  X(MIN, "min") \
  X(NOT, "not") \
  X(OR, "or") \
  X(PI, "pi") \
  X(POS, "pos") \
  X(POW, "pow") \
  X(ROUND, "round") \
  X(RPOS, "rpos") \
  X(STR, "str") \
  X(STRIP, "strip") \
  X(TAN, "tan") \
  X(TANH, "tanh") \
  X(TIME, "time") \
  X(SIN, "sin") \
  X(SINH, "sinh") \
  X(SQRT, "sqrt") \

// The other keywords: constants and the two-argument bounds.
#define EXPR_OTHER_KEYWORDS(X) X(TRUE, "true") X(FALSE, "false") X(FMIN, "fmin") X(FMAX, "fmax")

// Token codes of a block. Codes below 257 are single characters that are
// no operator; their code is the character.
#define EXPR_TOKEN_ID(tok, word) TK_##tok,
enum : int32_t {
  TK_END = 0,
  TK_STRING = 257,
  TK_NAME = 258,
  TK_INTEGER = 259,
  TK_REAL = 260,
  TK_REGEXP = 261,
  TK_DOLLAR = 262,
  TK_TRUE = 263,
  TK_FALSE = 264,
  TK_ASSIGN = 265,
  TK_KEYWORDS_BEFORE = 266,  // no token: the keyword tokens follow it
  EXPR_KEYWORD_TOKENS(EXPR_TOKEN_ID)
  TK_COMMA = 303,
  TK_LPAREN, TK_RPAREN, TK_LBRACKET, TK_RBRACKET, TK_SEMI,
  TK_FMIN = 309,
  TK_FMAX = 310,
  TK_QUESTION = 311,
  TK_COLON, TK_EQ, TK_NE, TK_LE, TK_GE, TK_LT, TK_GT, TK_PLUS, TK_MINUS, TK_CONCAT,
  TK_MUL, TK_DIV, TK_MOD, TK_POW_OP,
};
#undef EXPR_TOKEN_ID
static_assert(TK_VAL == 267 && TK_ABS == 268 && TK_DATE == 277 && TK_IN == 281 && TK_NOT == 288 && TK_STRIP == 296);
static_assert(TK_SQRT == 302 && TK_SEMI == 308 && TK_GT == 318 && TK_POW_OP == 325);

struct expr_keyword_entry {
  const char* name;
  int32_t code;
};
#define EXPR_KEYWORD_ONE(tok, word) +1
constexpr int EXPR_KEYWORDS = 0 EXPR_KEYWORD_TOKENS(EXPR_KEYWORD_ONE) EXPR_OTHER_KEYWORDS(EXPR_KEYWORD_ONE);
#undef EXPR_KEYWORD_ONE
static_assert(EXPR_KEYWORDS == 40);
// Every keyword, sorted by name (generated from the two lists).
extern const std::array<expr_keyword_entry, EXPR_KEYWORDS> expr_keyword_table;
// The code of a lower-cased word, or 0 when it is no keyword. Binary search.
int32_t expr_keyword(const char* word);


// Address inside a block.
inline const char* expr_block_text(const expr_token* block, const expr_token& t) {
  return reinterpret_cast<const char*>(block) + t.value.offset;
}

// The compiled form of a block: its operands and operators in the order
// the evaluator applies them (postfix), built once by expr_compile and
// placed after the texts. The block's TK_END record holds the form's
// offset from the block (value.offset; 0: none) and its length in records
// (unused); the first record's `unused` holds the same offset, so that an
// evaluation finds the form without a walk over the records (0: none).
// Only the common grammar has a form: constants, plain names, the infix
// operators but "? :", the prefix operators and `in` patterns. A block
// with anything else (functions, indexes, assignments, lists, ranges, $$),
// or one that does not parse, keeps none and is parsed on every
// evaluation, where its errors are reported as they come.
struct expr_op {
  int32_t code;  // XOP_*; the runner reads its low byte
  int32_t arg;   // the record (XOP_TOKEN, XOP_IN, XOP_IN_SHAPE and XOP_IN_RUN: its first pattern), the
                 // name's text as an offset from the block (XOP_NAME and the XOP_NAME_*
                 // operations), the long (XOP_LONG and the XOP_*_K operators) or the infix
                 // operator's place in the evaluator's table
};
static_assert(sizeof(expr_op) == 8);
enum : int32_t {
  XOP_END = 0, XOP_TOKEN, XOP_LONG, XOP_NAME, XOP_INFIX, XOP_NEG, XOP_PLUS, XOP_NOT, XOP_IN,
  // infix operators with a path of their own for two longs (arg: the operator as for XOP_INFIX)
  XOP_ADD, XOP_SUB, XOP_MUL, XOP_EQ, XOP_NE, XOP_LT, XOP_LE, XOP_GT, XOP_GE, XOP_AND, XOP_OR,
  // the same operators with a long constant on the right (arg: the constant), in the same order
  XOP_ADD_K, XOP_SUB_K, XOP_MUL_K, XOP_EQ_K, XOP_NE_K, XOP_LT_K, XOP_LE_K, XOP_GT_K, XOP_GE_K,
  // `in` one pattern of a shape the matcher answers without backtracking: the
  // regexp_shape follows in the next XOP_SHAPE_OPS operations. XOP_IN_RUN:
  // one that is a run of one byte without a literal, which matches at the
  // start.
  XOP_IN_SHAPE, XOP_IN_RUN,
  // A plain name and the operation after it in one. The XOP_*_K ones: the
  // next record's arg is the constant.
  XOP_NAME_ADD_K, XOP_NAME_SUB_K, XOP_NAME_MUL_K, XOP_NAME_EQ_K, XOP_NAME_NE_K, XOP_NAME_LT_K,
  XOP_NAME_LE_K, XOP_NAME_GT_K, XOP_NAME_GE_K,
  XOP_NAME_ADD, XOP_NAME_SUB, XOP_NAME_MUL, XOP_NAME_EQ, XOP_NAME_NE, XOP_NAME_LT, XOP_NAME_LE,
  XOP_NAME_GT, XOP_NAME_GE, XOP_NAME_AND, XOP_NAME_OR,
  // the next record's arg is the first pattern's record, the shape follows it
  XOP_NAME_IN_SHAPE, XOP_NAME_IN_RUN,
  XOP_CODES  // no operation: the number of codes
};
constexpr int XOP_SHAPE_OPS = 4;  // sizeof(regexp_shape) / sizeof(expr_op)
// Records of an operation, its own included.
constexpr int expr_op_records(int32_t code) {
  if (code == XOP_IN_SHAPE || code == XOP_IN_RUN) return 1 + XOP_SHAPE_OPS;
  if (code == XOP_NAME_IN_SHAPE || code == XOP_NAME_IN_RUN) return 2 + XOP_SHAPE_OPS;
  return code >= XOP_NAME_ADD_K && code <= XOP_NAME_GE_K ? 2 : 1;
}
// The form of the records up to and including their TK_END, or false when
// they have none; `texts` is the address that the records' text offsets
// count from, and the records come first in the block, so that a name's
// offset in the block is its offset there plus count records. Cost: one
// pass over the records and one over the form.
bool expr_build_program(const expr_token* tokens, size_t count, const char* texts, std::vector<expr_op>* out);
// Takes the form off a block (a copy of one, for a test that sets the two
// side by side), which is then parsed on every evaluation: the records and
// texts stay as they are.
inline void expr_drop_program(expr_token* block) {
  block->unused = 0;
  expr_token* t = block;
  while (t->code != TK_END) ++t;
  t->value.offset = 0;
  t->unused = 0;
}
