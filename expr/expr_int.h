// Shared inside the expression module: token codes, the keyword table and
// the evaluator state that the compiler clears.
#pragma once

#include "expr/expr.h"

#include <cstdint>

// Token codes of a block. Codes below 257 are single characters that are
// no operator; their code is the character.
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
  TK_VAL = 267,
  TK_ABS, TK_ACOS, TK_AND, TK_ASC, TK_ASIN, TK_ATAN, TK_CHR, TK_COS, TK_COSH, TK_DATE,
  TK_UTC, TK_EDIT, TK_EXP, TK_IN, TK_INT, TK_LEN, TK_LOG, TK_LOG10, TK_MAX, TK_MIN,
  TK_NOT, TK_OR, TK_PI, TK_POS, TK_POW, TK_ROUND, TK_RPOS, TK_STR, TK_STRIP, TK_TAN,
  TK_TANH, TK_TIME, TK_SIN, TK_SINH, TK_SQRT,
  TK_COMMA = 303,
  TK_LPAREN, TK_RPAREN, TK_LBRACKET, TK_RBRACKET, TK_SEMI,
  TK_FMIN = 309,
  TK_FMAX = 310,
  TK_QUESTION = 311,
  TK_COLON, TK_EQ, TK_NE, TK_LE, TK_GE, TK_LT, TK_GT, TK_PLUS, TK_MINUS, TK_CONCAT,
  TK_MUL, TK_DIV, TK_MOD, TK_POW_OP,
};
static_assert(TK_ABS == 268 && TK_DATE == 277 && TK_IN == 281 && TK_NOT == 288 && TK_STRIP == 296);
static_assert(TK_SQRT == 302 && TK_SEMI == 308 && TK_GT == 318 && TK_POW_OP == 325);

struct expr_keyword_entry {
  const char* name;
  int32_t code;
};
constexpr int EXPR_KEYWORDS = 40;
extern const expr_keyword_entry expr_keyword_table[EXPR_KEYWORDS];
// The code of a lower-cased word, or 0 when it is no keyword. Binary search.
int32_t expr_keyword(const char* word);

// Raw length of string results (0: up to the NUL).
extern int32_t expr_raw_len;

// Address inside a block.
inline const char* expr_block_text(const expr_token* block, const expr_token& t) {
  return reinterpret_cast<const char*>(block) + t.value.offset;
}
