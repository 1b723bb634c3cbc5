// Regular expressions of the expression language and the query engine:
// a compiler into a caller's buffer and a backtracking matcher over
// NUL-terminated internal texts. Groups are sequential (not nested), at
// most nine, with back-references and counted repetition.
//
// The match state below is process-wide and overwritten by every compile
// and match. Matching is bounded: a pattern that needs more than
// REGEXP_STEP_LIMIT steps on a subject is reported as error 51 and does
// not match, so a pattern from outside cannot stall the run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Opcodes of the compiled form.
enum : unsigned char {
  RE_STAR = 1,    // flag: the item repeats zero or more times
  RE_RANGE = 3,   // flag: counted repetition, two count bytes follow
  RE_GROUP = 2,   // start of group n
  RE_CHAR = 4,    // one given byte
  RE_ANY = 8,     // any character
  RE_SET = 12,    // 16 bytes of bits for codes 0..127
  RE_EOL = 20,    // end of the subject
  RE_END = 22,    // end of the pattern
  RE_KET = 24,    // end of group n
  RE_BACK = 36,   // text matched by group n
  RE_ANCHOR = 0x40,  // first byte of a pattern anchored at the start
};

// Error numbers.
enum : int32_t {
  RE_E_COUNT_BIG = 11,
  RE_E_COUNT_CHAR = 16,
  RE_E_OPEN_GROUP = 25,
  RE_E_BACKSLASH = 36,
  RE_E_EMPTY = 41,
  RE_E_PAREN = 42,
  RE_E_GROUPS = 43,
  RE_E_COUNT_NUMS = 44,
  RE_E_COUNT_END = 45,
  RE_E_COUNT_ORDER = 46,
  RE_E_SET = 49,
  RE_E_ROOM = 50,
  RE_E_STEPS = 51,  // the match needed more than REGEXP_STEP_LIMIT steps
};

constexpr int32_t REGEXP_GROUPS = 9;
constexpr int32_t REGEXP_UNBOUNDED = 20000;  // repetitions of an item without an upper count
constexpr int64_t REGEXP_STEP_LIMIT = 4000000;

struct regexp_state {
  const char* match_start;
  const char* match_end;
  const char* group_start[REGEXP_GROUPS];
  const char* group_end[REGEXP_GROUPS];
  int32_t groups;      // groups of the last compiled pattern
  int32_t error;       // error of the last compile or match, 0 none
  int64_t steps;       // steps of the last match
};
extern regexp_state regexp_match;

// Compiles `pattern` (internal text ending at `end_char`, NUL or a newline)
// into [out, out_end). Returns the address after the compiled form, or null
// after an error, which is reported as "Regular expression error nr %d" and
// stored in expr_errno and regexp_match.error. An empty pattern reuses the
// compiled form already in the buffer when its first byte is not 0.
unsigned char* regexp_compile(const char* pattern, unsigned char* out, unsigned char* out_end, char end_char);
// 1 when the pattern matches somewhere in the subject (leftmost match in
// match_start, its end in match_end), else 0. 0 too, with error 51, when
// the step bound is passed.
int regexp_step(const char* subject, const unsigned char* compiled);
// 1 when the items match exactly at `pos`.
int regexp_advance(const char* pos, const unsigned char* items);
// Lowest count and further optional repetitions of a count pair.
void regexp_getrnge(const unsigned char* counts, int32_t* low, int32_t* size);
// The address after a compiled form (its end opcode included).
const unsigned char* regexp_end(const unsigned char* compiled);

// A compiled form that the matcher answers without backtracking: an
// optional anchor, a literal of up to REGEXP_SHAPE_LITERAL bytes, and at
// most one repeated item, a byte or any character, that ends the pattern
// ("abc", "^ab", "x*", "ab.*"). It is found once, when an expression is
// compiled, and then matched as a compare and a run, with no choice points.
constexpr int REGEXP_SHAPE_LITERAL = 28;
// It may be read where the expression's form keeps it (may_alias).
struct __attribute__((may_alias)) regexp_shape {
  unsigned char anchored;  // 1: the pattern starts with ^
  unsigned char tail;      // 0, RE_CHAR | RE_STAR (the byte `star`) or RE_ANY | RE_STAR
  unsigned char star;
  unsigned char length;    // bytes of the literal
  unsigned char literal[REGEXP_SHAPE_LITERAL];
};
static_assert(sizeof(regexp_shape) == 32);
// True, with *out filled, when the compiled form has such a shape.
bool regexp_shape_of(const unsigned char* compiled, regexp_shape* out);
// What regexp_step answers for the form the shape came from: 1 with the
// leftmost match in [*start, *end), or 0. -1 when the matcher's step bound
// could be passed on this subject: regexp_step must then decide (and
// report). The match state (regexp_match) is left alone.
inline int regexp_shape_match(const regexp_shape& shape, const char* subject, const char** start, const char** end);
// The unanchored literal's first place in the subject into *at: 1, or 0
// when there is none, or -1 as for regexp_shape_match.
int regexp_shape_find(const regexp_shape& shape, const char* subject, const unsigned char** at);

// Where the match that starts at `at` ends, its literal ending at e: past
// the run of the repeated item. Null when the matcher's step bound could be
// passed on it: one step per item, the run and its end, and the end of the
// pattern.
// The same for a shape whose tail is a repeated byte (RE_CHAR | RE_STAR).
inline const unsigned char* regexp_shape_byte_run(const regexp_shape& s, const unsigned char* at,
                                                  const unsigned char* e) {
  while (*e == s.star) ++e;
  if (static_cast<uint64_t>(e - at) + 3 > static_cast<uint64_t>(REGEXP_STEP_LIMIT)) [[unlikely]]
    return nullptr;
  return e;
}
inline const unsigned char* regexp_shape_tail(const regexp_shape& s, const unsigned char* at, const unsigned char* e) {
  if (s.tail == (RE_CHAR | RE_STAR)) [[likely]] return regexp_shape_byte_run(s, at, e);
  if (s.tail == (RE_ANY | RE_STAR)) {
    e += std::strlen(reinterpret_cast<const char*>(e));
  }
  if (s.tail && static_cast<uint64_t>(e - at) + 3 > static_cast<uint64_t>(REGEXP_STEP_LIMIT)) [[unlikely]]
    return nullptr;
  return e;
}
// The same past the literal that starts at `at`.
inline const unsigned char* regexp_shape_end(const regexp_shape& s, const unsigned char* at) {
  return regexp_shape_tail(s, at, at + s.length);
}

// True when the subject starts with the literal. The literal holds no
// NUL: a short subject differs at its end.
inline bool regexp_shape_prefix(const regexp_shape& s, const unsigned char* at) {
  for (size_t k = 0; k < s.length; ++k)
    if (at[k] != s.literal[k]) return false;
  return true;
}

inline int regexp_shape_match(const regexp_shape& s, const char* subject, const char** start, const char** end) {
  const auto* at = reinterpret_cast<const unsigned char*>(subject);
  // Without a literal the match starts at the subject's start, anchored or not.
  if (s.length != 0 && s.anchored) {
    if (!regexp_shape_prefix(s, at)) return 0;
  } else if (s.length != 0) {
    const unsigned char* found;  // apart from `at`, which stays in a register
    int r = regexp_shape_find(s, subject, &found);
    if (r <= 0) return r;
    at = found;
  }
  const unsigned char* e = regexp_shape_end(s, at);
  if (!e) return -1;
  *start = reinterpret_cast<const char*>(at);
  *end = reinterpret_cast<const char*>(e);
  return 1;
}
