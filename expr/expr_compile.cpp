// The expression scanner: a text becomes a block of token records followed
// by a save area of strings, lower-cased names and compiled patterns.
#include "expr/expr_int.h"
#include "expr/regexp.h"

#include "charsets/tss.h"
#include "charsets/tss_case.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/mal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// An empty text returns before the first trace, and a text that is too long gets the first trace
// but not the second.
int expr_debug_yy = 0;

// Sorted by the compiler, so the words may be listed in any order in the macros. string_view
// orders char text by unsigned bytes as strcmp does, which the binary search in expr_keyword
// relies on.
static constexpr std::array<expr_keyword_entry, EXPR_KEYWORDS> sorted_keywords() {
#define EXPR_KEYWORD_ENTRY(tok, word) {word, TK_##tok},
  std::array<expr_keyword_entry, EXPR_KEYWORDS> a = {
      {EXPR_KEYWORD_TOKENS(EXPR_KEYWORD_ENTRY) EXPR_OTHER_KEYWORDS(EXPR_KEYWORD_ENTRY)}};
#undef EXPR_KEYWORD_ENTRY
  std::sort(a.begin(), a.end(), [](const expr_keyword_entry& x, const expr_keyword_entry& y) {
    return std::string_view(x.name) < std::string_view(y.name);
  });
  return a;
}
const std::array<expr_keyword_entry, EXPR_KEYWORDS> expr_keyword_table = sorted_keywords();

// The match is exact, so the caller lower-cases the word first, as the scanner does. The result 0
// means no keyword; a token code of 0 could not be told from that.
int32_t expr_keyword(const char* word) {
  int low = 0, high = EXPR_KEYWORDS - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = std::strcmp(word, expr_keyword_table[mid].name);
    if (c == 0) return expr_keyword_table[mid].code;
    if (c < 0) high = mid - 1;
    else low = mid + 1;
  }
  return 0;
}

namespace {

// Counts characters, not bytes: a multibyte text may have more bytes than this and still be
// accepted.
constexpr int32_t MAX_CHARS = 32767;

// Takes the Latin-1 letters from 192 on, without the multiplication sign (215) and the division
// sign (247), and every code above 255. Zero is no letter, so the loops over a name stop at the
// end of the text.
bool is_letter(tss_wc c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 192 && c <= 255 && c != 215 && c != 247) ||
         c > 0xFF;
}
bool is_digit(tss_wc c) { return c >= '0' && c <= '9'; }

// Neither work area grows during a scan, so every write is held against token_limit or save_limit.
// expr_compile sets the sizes and limits before it calls run.
struct scanner {
  std::vector<expr_token> tokens;  // work area of records
  std::vector<char> save;          // work area of texts and patterns
  // store refuses this last record, which keeps it free for the TK_END that end() writes.
  size_t token_limit = 0;          // index of the last record
  size_t save_limit = 0;           // 8 bytes before the end of the save area
  size_t used = 0;                 // bytes of the save area in use
  size_t count = 0;                // records stored
  bool overflow = false;
  bool too_long = false;           // more characters than a text may have

  // Appends the multibyte form of w[from, to) and a NUL to the save area;
  // returns its offset, or SIZE_MAX when the area is full.
  size_t save_text(const tss_wc* w, size_t from, size_t to, bool quotes) {
    size_t start = used;
    for (size_t k = from; k < to; ++k) {
      // The closing quote has been found before this runs, and the quotes inside come in pairs, so
      // the skip can't go past `to`.
      if (quotes && w[k] == '"') ++k;  // "" stands for one quote
      // Room is tested before each character. The final NUL needs no test of its own, because the
      // area goes on for 8 bytes past save_limit.
      if (used + 5 > save_limit) return SIZE_MAX;
      used += static_cast<size_t>(TSSwc2mbs(save.data() + used, w[k]));
    }
    save[used++] = 0;
    return start;
  }

  // Writes all 8 bytes of the value through the offset member. A caller with a number stores 0
  // here and then fills in tokens[count - 1]. A full area is reported once and the record is
  // dropped.
  bool store(int32_t code, uint64_t raw_value) {
    if (count >= token_limit) {
      if (!overflow) {
        overflow = true;
        expr_errno = -1;
        expr_error("Overflow of expression compilation token buffer");
      }
      return false;
    }
    expr_token& t = tokens[count++];
    t.code = code;
    t.unused = 0;
    t.value.offset = raw_value;
    return true;
  }
  bool save_full() {
    expr_errno = -1;
    expr_error("Overflow of expression compilation save buffer");
    return false;
  }
  // Tests the real size and not token_limit, so it can use the reserved record. An offset of 0 in
  // TK_END says that there is no compiled form; expr_compile may fill it in later.
  void end() {
    if (count < tokens.size()) {
      tokens[count].code = TK_END;
      tokens[count].unused = 0;
      tokens[count].value.offset = 0;
      ++count;
    }
  }
  void run(const char* text);
};

void scanner::run(const char* text) {
  size_t bytes = std::strlen(text);
  // One character more than the limit shows a text that is too long: it is
  // refused, never compiled cut (a cut pattern or string means another
  // expression).
  size_t cap = bytes <= static_cast<size_t>(MAX_CHARS) ? bytes + 1 : static_cast<size_t>(MAX_CHARS) + 2;
  // A character takes at least one byte, so bytes + 1 cells hold a short text and its end. For a
  // long one the 32769 cells hold 32768 characters, just enough to show that the limit was passed.
  std::vector<tss_wc> w(cap);
  if (TSSmbs2wcs_n(w.data(), text, INT32_MAX, static_cast<int32_t>(cap)) > MAX_CHARS) {
    // Returns without a TK_END, so the records must not be used: expr_compile looks at too_long
    // first.
    too_long = true;
    expr_errno = -1;
    expr_error("Expression text longer than %d characters", static_cast<int>(MAX_CHARS));
    return;
  }
  size_t i = 0;
  // Each break below still reaches end(), so whatever was scanned up to then is a closed list of
  // records.
  for (;;) {
    while (w[i] == ' ' || w[i] == '\t') ++i;
    tss_wc c = w[i];
    if (c == 0) break;
    if (is_digit(c)) {
      size_t j = i;
      while (is_digit(w[j])) ++j;
      bool real = false;
      // A fraction needs a digit after the point, and an exponent needs a fraction before it:
      // "12.5e+3" is one real, "1e5" is the integer 1 and the name e5, and "12.5e" is 12.5 and the
      // name e.
      if (w[j] == '.' && is_digit(w[j + 1])) {
        real = true;
        j += 1;
        while (is_digit(w[j])) ++j;
        if (w[j] == 'e' || w[j] == 'E') {
          size_t k = j + 1;
          if (w[k] == '+' || w[k] == '-') ++k;
          if (is_digit(w[k])) {
            while (is_digit(w[k])) ++k;
            j = k;
          }
        }
      }
      std::string digits(w.begin() + static_cast<ptrdiff_t>(i), w.begin() + static_cast<ptrdiff_t>(j));
      double d = al_atof(digits.c_str());
      // Whole numbers above 2147483647 become reals, so strtol below gets only values that fit:
      // 2147483648 is stored as TK_REAL.
      bool integer = !real && d <= 2147483647.0;
      if (!store(integer ? TK_INTEGER : TK_REAL, 0)) break;
      if (integer) tokens[count - 1].value.number = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
      else tokens[count - 1].value.real = d;
      i = j;
      continue;
    }
    if (is_letter(c)) {
      size_t j = i;
      while (is_letter(w[j]) || is_digit(w[j]) || w[j] == '.' || w[j] == '$') ++j;
      size_t at = save_text(w.data(), i, j, false);
      if (at == SIZE_MAX) { save_full(); break; }
      // Lower-cased before the lookup, so keywords are found in either case. The length includes
      // the NUL.
      TSSmbs_tolower_n(save.data() + at, static_cast<int32_t>(used - at));
      int32_t kw = expr_keyword(save.data() + at);
      if (kw) used = at;  // a keyword keeps no text
      // The offset counts from the start of the save area; expr_compile shifts it when it packs
      // the block.
      if (!store(kw ? kw : TK_NAME, kw ? 0 : at)) break;
      i = j;
      continue;
    }
    if (c == '"') {
      // A doubled quote is stepped over as a pair: in "a""b" the scan stops at the last quote, and
      // the saved text is a"b.
      size_t j = i + 1;
      while (w[j] && !(w[j] == '"' && w[j + 1] != '"')) j += w[j] == '"' ? 2 : 1;
      if (w[j] == 0) break;  // no closing quote: the text ends here
      size_t at = save_text(w.data(), i + 1, j, true);
      if (at == SIZE_MAX) { save_full(); break; }
      int32_t code = TK_STRING;
      uint64_t value = at;
      // Only the record directly before counts: after IN and an opening parenthesis a string stays
      // a string. A compiled pattern is itself a TK_REGEXP record, so a string right after one is
      // tried as a pattern too.
      int32_t prev = count ? tokens[count - 1].code : 0;
      if (prev == TK_IN || prev == TK_REGEXP) {
        // The pattern goes where its text was, when it compiles.
        std::vector<char> pattern(save.data() + at, save.data() + used);
        size_t keep = used;
        used = at;
        std::memset(save.data() + at, 0, keep - at);
        unsigned char* base = reinterpret_cast<unsigned char*>(save.data());
        unsigned char* e = regexp_compile(pattern.data(), base + at, base + save_limit, 0);
        if (e) {
          code = TK_REGEXP;
          used = static_cast<size_t>(e - base);
        } else {
          // The area was zeroed and may be partly written, so the text is put back from the copy
          // and the record stays a TK_STRING.
          std::memcpy(save.data() + at, pattern.data(), pattern.size());
          used = keep;
        }
      }
      if (!store(code, value)) break;
      i = j + 1;
      continue;
    }
    // A character without a case below keeps its own code as the token, and so does a single '$'.
    int32_t code = static_cast<int32_t>(c);
    tss_wc n = w[i + 1];
    size_t len = 1;
    switch (c) {
      case '$': if (n == '$') { code = TK_DOLLAR; len = 2; } break;
      case '<':
        if (n == '=') { code = TK_LE; len = 2; }
        else if (n == '>') { code = TK_NE; len = 2; }
        else code = TK_LT;
        break;
      case '>':
        if (n == '=') { code = TK_GE; len = 2; }
        else if (n == '<') { code = TK_NE; len = 2; }
        else code = TK_GT;
        break;
      // The two-character comparisons work in either order: => is >=, =< is <=, and >< is <>.
      case '=':
        if (n == '>') { code = TK_GE; len = 2; }
        else if (n == '<') { code = TK_LE; len = 2; }
        else code = TK_EQ;
        break;
      case ':': if (n == '=') { code = TK_ASSIGN; len = 2; } else code = TK_COLON; break;
      case ',': code = TK_COMMA; break;
      case '(': code = TK_LPAREN; break;
      case ')': code = TK_RPAREN; break;
      case '[': code = TK_LBRACKET; break;
      case ']': code = TK_RBRACKET; break;
      case ';': code = TK_SEMI; break;
      case '?': code = TK_QUESTION; break;
      case '+': code = TK_PLUS; break;
      case '-': code = TK_MINUS; break;
      case '&': code = TK_CONCAT; break;
      case '*': code = TK_MUL; break;
      case '/': code = TK_DIV; break;
      case '\\': code = TK_MOD; break;
      case '^': code = TK_POW_OP; break;
      default: break;
    }
    if (!store(code, 0)) break;
    i += len;
  }
  end();
}

}  // namespace

expr_handle expr_compile(const char* text, expr_allocator alloc) {
  if (!text || !*text) {
    expr_reset_strlen();
    return EXPR_FALSE;
  }
  // For "a+1" n is 5: five records, of which store may fill four, and 40 bytes of save area with
  // the limit at 32.
  size_t n = std::strlen(text) + 2;
  if (expr_debug_yy)
    Log_mesg(LOG_HERE, "expr", LOG_STDERR, "YY: before compile: expr_len = %d expr = '%s'\n", static_cast<int>(n), text);
  expr_reset_strlen();
  scanner sc;
  sc.tokens.assign(n, expr_token{});
  sc.save.assign(8 * n, 0);
  sc.token_limit = n - 1;
  sc.save_limit = 8 * n - 8;
  sc.run(text);
  if (sc.too_long) return EXPR_NONE;
  // The integer and TK_END alone: "0" and "1" need no block. "2" and "1.0" do get one, the latter
  // because it is a real.
  if (sc.count == 2 && sc.tokens[0].code == TK_INTEGER && (sc.tokens[0].value.number == 0 || sc.tokens[0].value.number == 1)) {
    if (expr_debug_yy) Log_mesg(LOG_HERE, "expr", LOG_STDERR, "YY: after  compile: nr of tokens %d\n", 2);
    return sc.tokens[0].value.number ? EXPR_TRUE : EXPR_FALSE;
  }
  // Pack: the records, then the used save area; texts by offset from the
  // block; then the compiled form, if the records have one.
  size_t records = sc.count * sizeof(expr_token);
  std::vector<expr_op> program;
  // The records still count their offsets from the save area, which is why that is passed along.
  // Only the copies made below are shifted.
  bool compiled = expr_build_program(sc.tokens.data(), sc.count, sc.save.data(), &program);
  // Rounded up to the alignment of expr_op. With an alignment of 8, 48 bytes of records and 7 of
  // texts, 57 becomes 64.
  size_t program_at = (records + sc.used + 2 + alignof(expr_op) - 1) / alignof(expr_op) * alignof(expr_op);
  size_t size = compiled ? program_at + program.size() * sizeof(expr_op) : records + sc.used + 2;
  auto* block = static_cast<unsigned char*>(alloc(size));
  if (!block) {
    expr_errno = -1;
    expr_error("Out of memory for a compiled expression");
    // The handle alone reads as constant false, so a caller has to look at expr_errno to tell this
    // from an expression that is false.
    return EXPR_FALSE;
  }
  // Clears the pad and the gap before the compiled form too, so a copy of the whole block has no
  // undefined bytes.
  std::memset(block, 0, size);
  for (size_t k = 0; k < sc.count; ++k) {
    expr_token t = sc.tokens[k];
    // With 48 bytes of records, a name at offset 0 of the save area ends up at 48. Other records
    // hold numbers in the same union and must stay as they are.
    if (t.code == TK_STRING || t.code == TK_NAME || t.code == TK_REGEXP) t.value.offset += records;
    std::memcpy(block + k * sizeof(expr_token), &t, sizeof t);
  }
  std::memcpy(block + records, sc.save.data(), sc.used);
  if (compiled) {
    std::memcpy(block + program_at, program.data(), program.size() * sizeof(expr_op));
    // TK_END gets the place and the number of the operations. A text of blanks has this record
    // only, and its `unused` already holds that number, hence the count test below.
    auto* last = reinterpret_cast<expr_token*>(block) + (sc.count - 1);
    last->value.offset = program_at;
    last->unused = static_cast<int32_t>(program.size());
    // The first record has the form's offset too, so that an evaluation
    // finds it without a walk over the records.
    if (sc.count > 1) reinterpret_cast<expr_token*>(block)->unused = static_cast<int32_t>(program_at);
  }
  if (expr_debug_yy)
    Log_mesg(LOG_HERE, "expr", LOG_STDERR, "YY: after  compile: nr of tokens %d\n", static_cast<int>(sc.count));
  return reinterpret_cast<expr_handle>(block);
}

// Has to agree with the size expr_compile allocated. For "a+1" without a compiled form, four
// records take 64 bytes, the name ends at 66, and the pad of 2 makes 68.
size_t expr_block_size(expr_handle h) {
  if (h <= EXPR_TRUE) return 0;
  const auto* t = reinterpret_cast<const expr_token*>(h);
  size_t records = 0;
  size_t end = 0;
  for (;; ++records) {
    const expr_token& r = t[records];
    if (r.code == TK_STRING || r.code == TK_NAME) {
      size_t e = r.value.offset + std::strlen(expr_block_text(t, r)) + 1;
      if (e > end) end = e;
    } else if (r.code == TK_REGEXP) {
      const auto* p = reinterpret_cast<const unsigned char*>(expr_block_text(t, r));
      size_t e = static_cast<size_t>(regexp_end(p) - reinterpret_cast<const unsigned char*>(t));
      if (e > end) end = e;
    }
    if (r.code == TK_END) {
      if (r.value.offset) end = std::max(end, r.value.offset + static_cast<size_t>(r.unused) * sizeof(expr_op));
      break;
    }
  }
  // A block of numbers and operators has no texts, so its end is that of the records, TK_END
  // included.
  size_t rec_end = (records + 1) * sizeof(expr_token);
  if (t[records].value.offset) return end > rec_end ? end : rec_end;  // the form is last and needs no pad
  return (end > rec_end ? end : rec_end) + 2;
}

// Blocks go back through mal_free, so one whose allocator took it from another heap must not be
// passed here.
void expr_free(expr_handle h) {
  expr_reset_strlen();
  if (h > EXPR_TRUE) mal_free(reinterpret_cast<void*>(h));
}
