// The query scanner (yylex) and its keyword hash and token heap.
#include "db/lib/qp/qc_lex.h"

#include <cstring>

#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/mal.h"

namespace {

// Splits the text of a query into tokens for the parser. qc_lex_begin sets up the keyword hash,
// the token heap and the input; yylex then returns one token code per call, and qc_lex_end closes
// the scan. Tokens pass through qc_lex_return, which keeps the last one in g_current for yyerror.
// Keywords and operators are rows of static tables, while names, numbers and strings are built on
// the token heap. The state is in globals of the file, so one text can be scanned at a time.
qc_token g_keywords[] = {
#define QC_KW_ROW(code, text) {code, text, nullptr},
    QC_KEYWORD_LIST(QC_KW_ROW)
#undef QC_KW_ROW
    {TK_EOF, "dummy", nullptr}};
static_assert(sizeof g_keywords / sizeof g_keywords[0] == 63, "62 keyword rows and the end row");

qc_token g_operators[] = {
#define QC_OP_ROW(code, text) {code, text, nullptr},
    QC_OPERATOR_LIST(QC_OP_ROW)
#undef QC_OP_ROW
    {TK_EOF, "END-OF-FILE", nullptr}};
// Leaves out the end row, which is thereby g_operators[OPERATOR_COUNT] and serves as the
// end-of-text token.
constexpr int32_t OPERATOR_COUNT = sizeof g_operators / sizeof g_operators[0] - 1;
static_assert(OPERATOR_COUNT == 25, "25 operator rows and the end row");

// Static, so that it can be returned when no token can be allocated.
qc_token g_error_token{TK_ERROR, "", nullptr};

hash_table* g_keyword_hash = nullptr;
uint32_t g_token_heap = 0;
// Counts allocations down to a forced failure: 3 lets two tokens through and fails the third, 0 is
// off.
int32_t g_fail_after = 0;

char* g_input = nullptr;
const qc_token* g_current = &g_operators[OPERATOR_COUNT];

const qc_token* eof_token() { return &g_operators[OPERATOR_COUNT]; }

const qc_token* op_token(uint32_t code) {
  for (int32_t i = 0; i < OPERATOR_COUNT; i++)
    if (g_operators[i].code == code) return &g_operators[i];
  return eof_token();
}

// Character classes of the C locale, whatever the process's locale.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int to_lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// The next character; the NUL at the end is returned again and again.
int next_char() {
  // The cast keeps bytes above 127 positive where char is signed.
  int c = static_cast<unsigned char>(*g_input);
  if (c) g_input++;
  return c;
}
// Pushes a character back by writing it where it was read.
void unput(int c) {
  // next_char does not step past the NUL, so there is nothing to step back over.
  if (!c) return;
  g_input--;
  *g_input = static_cast<char>(c);
}

// The text of the token being scanned. Characters beyond the limit are
// dropped after one "Token too long" message.
struct token_text {
  char buf[QC_TOKEN_MAX + 1];
  int32_t len = 0;
  bool too_long = false;
  void add(int c) {
    if (len < QC_TOKEN_MAX) {
      buf[len++] = static_cast<char>(c);
      return;
    }
    if (!too_long) {
      too_long = true;
      sql_error("Token too long, max. %d", QC_TOKEN_MAX);
    }
  }
  const char* str() {
    buf[len] = 0;
    return buf;
  }
};

qc_token* qc_new_token(uint32_t code, const char* text) {
  if (g_fail_after > 0 && --g_fail_after == 0) return nullptr;
  size_t n = strlen(text);
  // Token and text share one block, the text right behind the struct, so the caller's buffer can
  // go once this returns.
  auto* t = static_cast<qc_token*>(
      mal_alloc(static_cast<int32_t>(sizeof(qc_token) + n + 1), MAL_GROUP, g_token_heap, nullptr));
  if (!t) return nullptr;
  char* copy = reinterpret_cast<char*>(t + 1);
  memcpy(copy, text, n + 1);
  t->code = code;
  t->text = copy;
  t->link = nullptr;
  return t;
}

// The end of a scan for want of memory: error 501, and TK_ERROR ends the parse.
uint32_t out_of_memory() {
  sql_set_errno(501);
  sql_error("Out of memory while scanning the query");
  return qc_lex_return(&g_error_token);
}

// For text whose kind is already known. No keyword lookup is done, so a quoted keyword stays a
// TK_STRING.
uint32_t lex_return_new(uint32_t code, const char* text) {
  const qc_token* t = qc_new_token(code, text);
  return t ? qc_lex_return(t) : out_of_memory();
}

uint32_t lex_return_made(const char* text, const char* last) {
  const qc_token* t = qc_make_token(text, last);
  return t ? qc_lex_return(t) : out_of_memory();
}

// A number from its first character `c` (a digit or '.'), the text already
// holding a ':' when `host` is set.
uint32_t scan_number(token_text& tt, int c, bool host) {
  bool real = false;
  while (is_digit(c)) {
    tt.add(c);
    c = to_lower(next_char());
  }
  if (c == '.') {
    tt.add(c);
    c = to_lower(next_char());
    while (is_digit(c)) {
      tt.add(c);
      c = to_lower(next_char());
    }
    real = true;
    // A point without digits is no number; qc_make_token makes ":." a host variable and "." a
    // name, unless the keyword hash holds it.
    if (strcmp(tt.str(), ".") == 0 || strcmp(tt.str(), ":.") == 0) {
      unput(c);
      return lex_return_made(tt.str(), tt.buf + tt.len - 1);
    }
  }
  if (c == 'e') {
    real = true;
    tt.add(c);
    c = next_char();
    if (c == '+' || c == '-') {
      tt.add(c);
      c = next_char();
    }
    // The exponent takes one or two digits: 1e12 is read whole, 1e123 is reported at the 3, which
    // goes back to the input.
    if (!is_digit(c)) {
      sql_error("Digit(s) expected in exponent");
    } else {
      tt.add(c);
      c = next_char();
      if (is_digit(c)) {
        tt.add(c);
        c = next_char();
        if (is_digit(c)) sql_error("Exponent too large");
      }
    }
    c = to_lower(c);
  }
  unput(c);
  if (real) return lex_return_new(TK_NUMBER, tt.str());
  return lex_return_new(host ? TK_HOSTVAR : TK_INTEGER, tt.str());
}

// Points belong to the name, so tab.col is one token, and tab.* ends in the star that makes
// qc_make_token choose TK_NAMESTAR. Letters are lowered, so Tab and TAB give the same name.
uint32_t scan_name(token_text& tt, int c) {
  for (;;) {
    if (is_alpha(c) || is_digit(c) || c == '_' || c == '$') {
      tt.add(to_lower(c));
    } else if (c == '.') {
      tt.add(c);
      int n = next_char();
      if (n == '*') {
        tt.add(n);
      } else {
        unput(n);
      }
    } else {
      break;
    }
    c = next_char();
  }
  unput(c);
  return lex_return_made(tt.str(), tt.len ? tt.buf + tt.len - 1 : nullptr);
}

uint32_t scan_string(token_text& tt, int quote) {
  for (;;) {
    int c = next_char();
    if (c == 0) {
      sql_error("Expected %c at end of string", quote);
      return qc_lex_return(eof_token());
    }
    if (c == quote) {
      // Two quotes in a row stand for one: 'it''s' gives it's. The second is dropped here and the
      // first is added below.
      int n = next_char();
      if (n != quote) {
        unput(n);
        return lex_return_new(TK_STRING, tt.str());
      }
    }
    tt.add(c);
  }
}

}  // namespace

int32_t qc_init_keywords() {
  if (g_keyword_hash) return 0;
  hash_table* h = hash_create(&g_keywords[0], &g_keywords[0].link, &g_keywords[0].text, 59, HASH_KEY_PTR);
  if (!h) return -1;
  for (qc_token* k = g_keywords; k->code != TK_EOF; k++) {
    // The second "update" row carries the same word: enter each word once.
    if (!hash_find(h, k->text)) hash_insert(h, k);
  }
  g_keyword_hash = h;
  qp_code_init();
  qp_scan_ready = true;
  return 0;
}

int32_t qc_lex_begin(char* text) {
  if (qc_init_keywords() != 0) return -1;
  if (!g_token_heap) {
    g_token_heap = mal_heap_create(0, 10240);
    if (!g_token_heap) return -1;
  }
  // The text is scanned in place and unput writes to it, so it must be writable and stay alive
  // until qc_lex_end.
  g_input = text;
  qp_scan_line = 1;
  g_current = eof_token();
  return 0;
}

void qc_lex_end() {
  // The heap is emptied but kept for the next query, so tokens built during this scan must not be
  // used afterwards.
  if (g_token_heap) mal_heap_reset(g_token_heap);
  qp_scan_line = 0;
  g_input = nullptr;
  g_current = eof_token();
}

int32_t qc_token_heap_used() { return g_token_heap ? mal_heap_used(g_token_heap) : 0; }
void qc_lex_fail_alloc_after(int32_t n) { g_fail_after = n; }

const qc_token* qc_current_token() { return g_current; }
int32_t qc_line_number() { return qp_scan_line; }

const qc_token* qc_make_token(const char* text, const char* last) {
  if (g_keyword_hash) {
    // The keyword test comes first and returns the shared static row, without an allocation.
    // `last` points at the last character of the text or is null.
    if (auto* k = static_cast<const qc_token*>(hash_find(g_keyword_hash, text))) return k;
  }
  uint32_t code = TK_NAME;
  if (text[0] == ':') {
    code = TK_HOSTVAR;
  } else if (last && *last == '*') {
    code = TK_NAMESTAR;
  }
  return qc_new_token(code, text);
}

uint32_t qc_lex_return(const qc_token* t) {
  g_current = t;
  if (qp_trace_mask & QP_TRACE_TOKENS) sql_trace_printf(0, "%4d -- %s\n", static_cast<int>(t->code), t->text);
  return t->code;
}

uint32_t yylex() {
  if (!g_input) return qc_lex_return(eof_token());
  token_text tt;
  int c = next_char();
  // A case that continues must leave the next unhandled character in c, since the loop does not
  // read one itself.
  for (;;) {
    switch (c) {
      case 0:
        return qc_lex_return(eof_token());
      case ' ':
      case '\t':
      case '\r':
        c = next_char();
        continue;
      case '\n':
        c = next_char();
        // A line break followed by '^' is not counted, so the line number stays where it was.
        if (c == '^') {
          c = next_char();
        } else {
          qp_scan_line++;
        }
        continue;
      case '|':
        // A comment runs up to the line break, which stays in c so that the case above counts it.
        do c = next_char();
        while (c && c != '\n');
        continue;
      case '!':
        c = next_char();
        if (c == '=') return qc_lex_return(op_token(TK_NE));
        sql_error("Syntax error: '%c' not expected", c ? c : '!');
        continue;
      case '#':
        c = next_char();
        if (c == '<' || c == '>') {
          // The longest form wins: "#<=" is one token, while in "#<x" the x goes back to the
          // input.
          int n = next_char();
          if (n == '=') return qc_lex_return(op_token(c == '<' ? TK_XLE : TK_XGE));
          unput(n);
          return qc_lex_return(op_token(c == '<' ? TK_XLT : TK_XGT));
        }
        continue;  // any other character after '#' is scanned on its own
      case '<': {
        int n = next_char();
        if (n == '=') return qc_lex_return(op_token(TK_LE));
        if (n == '>') return qc_lex_return(op_token(TK_NE));
        unput(n);
        return qc_lex_return(op_token(TK_LT));
      }
      case '>': {
        int n = next_char();
        if (n == '=') return qc_lex_return(op_token(TK_GE));
        unput(n);
        return qc_lex_return(op_token(TK_GT));
      }
      case '&': return qc_lex_return(op_token(TK_AMP));
      case '(': return qc_lex_return(op_token(TK_LPAREN));
      case ')': return qc_lex_return(op_token(TK_RPAREN));
      case '*': return qc_lex_return(op_token(TK_STAR));
      case '+': return qc_lex_return(op_token(TK_PLUS));
      case ',': return qc_lex_return(op_token(TK_COMMA));
      case '-': return qc_lex_return(op_token(TK_MINUS));
      case '/': return qc_lex_return(op_token(TK_SLASH));
      case ';': return qc_lex_return(op_token(TK_SEMI));
      case '=': return qc_lex_return(op_token(TK_EQ));
      case '[': return qc_lex_return(op_token(TK_LBRACKET));
      case '\\': return qc_lex_return(op_token(TK_BSLASH));
      case ']': return qc_lex_return(op_token(TK_RBRACKET));
      case '{': return qc_lex_return(op_token(TK_LBRACE));
      case '}': return qc_lex_return(op_token(TK_RBRACE));
      case '\'':
      case '"':
        return scan_string(tt, c);
      case ':':
        c = next_char();
        if (is_alpha(c) || c == '_' || is_digit(c) || c == '.') {
          tt.add(':');
          // The ':' is already in the text, so :1 and :name both come out as TK_HOSTVAR.
          if (is_digit(c) || c == '.') return scan_number(tt, c, true);
          return scan_name(tt, c);
        }
        sql_error("Host variable expected after ':'");
        continue;  // that character is scanned as if no ':' stood before it
      default:
        break;
    }
    if (is_alpha(c) || c == '_') return scan_name(tt, c);
    if (is_digit(c) || c == '.') return scan_number(tt, c, false);
    // Any other character becomes a token of its own, which leaves it to the grammar to accept or
    // refuse it.
    tt.add(c);
    return lex_return_made(tt.str(), tt.buf);
  }
}

void yyerror(const char*) {
  sql_set_errno(302);
  // The end row's text, END-OF-FILE, does not stand in the query, hence the separate message.
  if (g_current->code == TK_EOF) {
    sql_error("End of Query not expected");
  } else {
    sql_error("Syntax error: '%s' not expected", g_current->text);
  }
}
