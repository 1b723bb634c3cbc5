// The query scanner: keyword and operator tables, token records and yylex.
//
// Ownership: keyword and operator rows are static records; every other token
// is a record in the token heap with its text right behind it. The token heap
// is created on the first scan and emptied (not destroyed) after every parse,
// so nothing a query keeps may point into it: the grammar copies what it
// keeps into the query's own heap. One scan at a time (global state).
#pragma once

#include <cstdint>

// Token codes: keywords and operators (their rows below), the classes the
// scanner builds, and the codes no row carries (256 error, 257, 271).
#define QC_TOKEN_CODES(X)                                                                               \
  X(TK_EOF, 0) X(TK_ERROR, 256) X(TK_LPAREN, 258) X(TK_RPAREN, 259) X(TK_LBRACE, 260) X(TK_RBRACE, 261) \
  X(TK_OR, 262) X(TK_AND, 263) X(TK_NOT, 264) X(TK_PLUS, 265) X(TK_MINUS, 266) X(TK_AMP, 267)          \
  X(TK_STAR, 268) X(TK_SLASH, 269) X(TK_BSLASH, 270) X(TK_SELECT, 272) X(TK_UPDATE, 273)               \
  X(TK_DELETE, 274) X(TK_FROM, 275) X(TK_WHERE, 276) X(TK_GROUP, 277) X(TK_BY, 278) X(TK_HAVING, 279)  \
  X(TK_ORDER, 280) X(TK_ASC, 281) X(TK_DESC, 282) X(TK_EQ, 283) X(TK_NE, 284) X(TK_BETWEEN, 285)       \
  X(TK_INRANGE, 286) X(TK_LIKE, 287) X(TK_IN, 288) X(TK_EXISTS, 289) X(TK_GT, 290) X(TK_XGT, 291)      \
  X(TK_GE, 292) X(TK_XGE, 293) X(TK_LT, 294) X(TK_XLT, 295) X(TK_LE, 296) X(TK_XLE, 297)               \
  X(TK_REFERRED, 298) X(TK_REFERS, 299) X(TK_TO, 300) X(TK_PATH, 301) X(TK_UNREF, 302) X(TK_SKIP, 303) \
  X(TK_CLEAR, 304) X(TK_SETUNREF, 305) X(TK_CLEARUNREF, 306) X(TK_DATE_NUM, 307)                       \
  X(TK_DATE_TO_NUM, 308) X(TK_DATE, 309) X(TK_EMPTY, 310) X(TK_HOSTVAR, 311) X(TK_NAME, 312)           \
  X(TK_STRING, 313) X(TK_NUMBER, 314) X(TK_INTEGER, 315) X(TK_NAMESTAR, 316) X(TK_COUNT, 317)          \
  X(TK_MAX, 318) X(TK_MIN, 319) X(TK_AVG, 320) X(TK_SUM, 321) X(TK_FOR, 322) X(TK_USING, 323)          \
  X(TK_LBRACKET, 324) X(TK_RBRACKET, 325) X(TK_COMMA, 326) X(TK_SEMI, 327) X(TK_AS, 328)               \
  X(TK_PREPARED, 329) X(TK_SET, 330) X(TK_WITH, 331) X(TK_ROWS, 332) X(TK_RETRY, 333)                  \
  X(TK_REPEAT, 334) X(TK_LAST, 335) X(TK_ROW, 336) X(TK_EOL, 337) X(TK_HINT, 338) X(TK_USE, 339)       \
  X(TK_INDEX, 340) X(TK_ON, 341) X(TK_ARRAY, 342) X(TK_FETCHING, 343) X(TK_ALL, 344) X(TK_FIRST, 345)  \
  X(TK_BUFFER, 346) X(TK_SIZE, 347) X(TK_ORDERED, 348) X(TK_NO, 349) X(TK_HINTS, 350)

enum qc_token_code : uint32_t {
#define QC_TK_ENUM(name, code) name = code,
  QC_TOKEN_CODES(QC_TK_ENUM)
#undef QC_TK_ENUM
};

// The keyword table in its order; "update" stands twice with one code.
#define QC_KEYWORD_LIST(X)                                                                               \
  X(TK_SELECT, "select") X(TK_DELETE, "delete") X(TK_UPDATE, "update") X(TK_FROM, "from")              \
  X(TK_COUNT, "count") X(TK_AVG, "avg") X(TK_MAX, "max") X(TK_MIN, "min") X(TK_SUM, "sum")             \
  X(TK_DATE, "date") X(TK_DATE_NUM, "date.num") X(TK_DATE_TO_NUM, "date.to.num") X(TK_WHERE, "where")  \
  X(TK_ORDER, "order") X(TK_GROUP, "group") X(TK_BY, "by") X(TK_HAVING, "having") X(TK_OR, "or")       \
  X(TK_AND, "and") X(TK_NOT, "not") X(TK_ASC, "asc") X(TK_DESC, "desc") X(TK_BETWEEN, "between")       \
  X(TK_INRANGE, "inrange") X(TK_EXISTS, "exists") X(TK_IN, "in") X(TK_LIKE, "like")                    \
  X(TK_REFERRED, "referred") X(TK_REFERS, "refers") X(TK_TO, "to") X(TK_PATH, "path")                  \
  X(TK_UNREF, "unref") X(TK_SKIP, "skip") X(TK_CLEAR, "clear") X(TK_SETUNREF, "setunref")              \
  X(TK_CLEARUNREF, "clearunref") X(TK_FOR, "for") X(TK_UPDATE, "update") X(TK_USING, "using")          \
  X(TK_AS, "as") X(TK_PREPARED, "prepared") X(TK_SET, "set") X(TK_WITH, "with") X(TK_ROWS, "rows")     \
  X(TK_RETRY, "retry") X(TK_REPEAT, "repeat") X(TK_LAST, "last") X(TK_ROW, "row") X(TK_EMPTY, "empty") \
  X(TK_HINT, "hint") X(TK_USE, "use") X(TK_INDEX, "index") X(TK_ON, "on") X(TK_ARRAY, "array")         \
  X(TK_FETCHING, "fetching") X(TK_SIZE, "size") X(TK_ALL, "all") X(TK_FIRST, "first")                  \
  X(TK_BUFFER, "buffer") X(TK_ORDERED, "ordered") X(TK_NO, "no") X(TK_HINTS, "hints")

// The operator table in its order.
#define QC_OPERATOR_LIST(X)                                                                             \
  X(TK_PLUS, "+") X(TK_MINUS, "-") X(TK_STAR, "*") X(TK_SLASH, "/") X(TK_BSLASH, "\\") X(TK_AMP, "&")  \
  X(TK_EQ, "=") X(TK_NE, "<>") X(TK_GE, ">=") X(TK_GT, ">") X(TK_LE, "<=") X(TK_LT, "<")               \
  X(TK_XGE, "#>=") X(TK_XGT, "#>") X(TK_XLE, "#<=") X(TK_XLT, "#<") X(TK_LPAREN, "(")                  \
  X(TK_RPAREN, ")") X(TK_LBRACE, "{") X(TK_RBRACE, "}") X(TK_LBRACKET, "[") X(TK_RBRACKET, "]")        \
  X(TK_COMMA, ",") X(TK_SEMI, ";") X(TK_EOL, "END-OF-LINE")

// The longest token text; the text buffer holds this plus the NUL.
constexpr int32_t QC_TOKEN_MAX = 1023;

struct qc_token {
  uint32_t code;
  const char* text;  // NUL-terminated
  qc_token* link;    // keyword hash chain
};

// Builds the keyword hash and the code registry on the first call; 0, or -1
// when the hash cannot be made (tried again on the next call).
int32_t qc_init_keywords();

// Starts a scan of `text` (written to by push-back: the caller passes a
// writable text): line counter 1, token heap made when there is none.
// Returns -1 when the keywords or the token heap cannot be set up.
int32_t qc_lex_begin(char* text);
// Ends a scan: the token heap is emptied and the line counter set to 0.
void qc_lex_end();

// The code of the next token; its record becomes the current token. After
// the end of the text it keeps returning the "END-OF-FILE" record (code 0).
// A token record that cannot be allocated records error 501 and returns
// TK_ERROR, which ends the parse.
uint32_t yylex();
// The record last returned.
const qc_token* qc_current_token();
// A keyword's record, or a new HOSTVAR, NAMESTAR or NAME record (null when
// memory is short). `last` points at the text's last character, or is null.
const qc_token* qc_make_token(const char* text, const char* last);
uint32_t qc_lex_return(const qc_token* t);
int32_t qc_line_number();
// The parser's error report: error 302 and "Syntax error: '%s' not expected"
// or "End of Query not expected".
void yyerror(const char* message);

// Bytes in use in the token heap (0 when no scan has run).
int32_t qc_token_heap_used();
// Fault simulation: the n-th token record from now fails (0 turns it off).
void qc_lex_fail_alloc_after(int32_t n);
