// Compiler and backtracking matcher of the regular expressions.
#include "expr/regexp.h"

#include "charsets/tss.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_bytes.h"

#include <cstring>
#include <vector>

regexp_state regexp_match;

namespace {

int fail(int32_t n) {
  regexp_match.error = n;
  expr_errno = n;
  expr_error("Regular expression error nr %d\n", n);
  return 0;
}

// A character of the pattern: one byte, or the four bytes of a multibyte
// character. Returns its length (0 at the end).
int next_char(const unsigned char* p, char end_char, uint32_t* c) {
  unsigned char b = p[0];
  if (b == static_cast<unsigned char>(end_char) || b == 0 || b == '\n') { *c = 0; return 0; }
  if (al_quad_at(p)) {
    *c = al_quad_value(p);
    return 4;
  }
  *c = b;
  return 1;
}

inline bool in_set(const unsigned char* set, unsigned char c) {
  c &= 0x7F;
  return (set[c >> 3] & (1u << (c & 7))) != 0;
}

inline void set_bit(unsigned char* set, uint32_t c) {
  if (c < 128) set[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
}

// Item length of an opcode (operands and count bytes included), 0 unknown.
int item_length(unsigned char op) {
  switch (op) {
    case RE_CHAR: case RE_CHAR | RE_STAR: return 2;
    case RE_CHAR | RE_RANGE: return 4;
    case RE_ANY: case RE_ANY | RE_STAR: return 1;
    case RE_ANY | RE_RANGE: return 3;
    case RE_SET: case RE_SET | RE_STAR: return 17;
    case RE_SET | RE_RANGE: return 19;
    case RE_GROUP: case RE_KET: case RE_BACK: case RE_BACK | RE_STAR: return 2;
    case RE_EOL: case RE_END: return 1;
    default: return 0;
  }
}

// The matcher backtracks without recursing in C: every repeated item leaves
// a choice point on a heap stack (the positions it may still back off to),
// and a failure resumes the newest one. The stack holds at most one entry per
// repeated item of the pattern, so its size is bounded by the compiled form,
// and every step counts against REGEXP_STEP_LIMIT. One stack per thread
// serves every match (a match never starts another), so that a match
// allocates nothing once the stack has grown to its patterns.
struct choice {
  const unsigned char* ep;  // the items after the repeated one
  const unsigned char* lp;  // the next position to try
  size_t left;              // positions still to try, lp included
  size_t stride;            // distance between two positions
};

struct matcher {
  int64_t steps = 0;
  bool over = false;
  std::vector<choice>& stack = choices();
  // In the initial-exec model: the in-process driver library, loaded at
  // run time, reaches it at a fixed offset instead of through
  // __tls_get_addr on every match (its 32 bytes fit the C library's room
  // for such libraries), and the leak checker of a sanitizer build has no
  // dynamic thread-local block to walk (this compiler's misreads it).
  static std::vector<choice>& choices() {
    static thread_local std::vector<choice> v __attribute__((tls_model("initial-exec")));
    return v;
  }
  // Counts work; false once the bound is passed, and every caller then fails.
  bool tick(int64_t n = 1) {
    steps += n;
    if (steps > REGEXP_STEP_LIMIT) over = true;
    return !over;
  }
  int advance(const unsigned char* lp, const unsigned char* ep);
  // The pattern's end at lp: the step it counts, then the match.
  int finish(const unsigned char* lp) {
    if (!tick()) return 0;
    regexp_match.match_end = reinterpret_cast<const char*>(lp);
    return 1;
  }
};

// The text of group g as recorded on the current path; false for a group
// number no compiler writes or a group not passed yet.
bool group_text(const unsigned char* ep, const char** b, size_t* n) {
  unsigned g = *ep;
  if (g >= REGEXP_GROUPS) return false;
  const char* s = regexp_match.group_start[g];
  const char* e = regexp_match.group_end[g];
  if (!s || !e || e < s) return false;
  *b = s;
  *n = static_cast<size_t>(e - s);
  return true;
}

int matcher::advance(const unsigned char* lp, const unsigned char* ep) {
  regexp_state& st = regexp_match;
  stack.clear();
  for (;;) {
    if (!tick()) return 0;
    unsigned char op = *ep++;
    switch (op) {
      case RE_CHAR:
        if (*ep++ == *lp++) continue;
        goto fail;
      case RE_ANY:
        if (*lp++) continue;
        goto fail;
      case RE_EOL:
        if (*lp == 0) continue;
        goto fail;
      case RE_END:
        st.match_end = reinterpret_cast<const char*>(lp);
        return 1;
      case RE_SET:
        if (*lp && in_set(ep, *lp)) { ++lp; ep += 16; continue; }
        goto fail;
      case RE_GROUP:
      case RE_KET: {
        unsigned g = *ep++;
        if (g >= REGEXP_GROUPS) return 0;  // not a compiled form
        (op == RE_GROUP ? st.group_start : st.group_end)[g] = reinterpret_cast<const char*>(lp);
        continue;
      }
      case RE_BACK: {
        // The group's text holds no NUL, so strncmp stops at the end of
        // the subject and never reads past it.
        const char* b;
        size_t n;
        if (!group_text(ep++, &b, &n)) goto fail;
        if (std::strncmp(b, reinterpret_cast<const char*>(lp), n) != 0) goto fail;
        lp += n;
        continue;
      }
      case RE_BACK | RE_STAR: {
        const char* b;
        size_t n;
        if (!group_text(ep++, &b, &n)) goto fail;
        if (n == 0) continue;  // an empty group repeats to nothing
        size_t reps = 0;
        while (std::strncmp(b, reinterpret_cast<const char*>(lp), n) == 0) {
          lp += n;
          ++reps;
          if (!tick(static_cast<int64_t>(n))) return 0;
        }
        // Back off one repetition at a time, the longest run first.
        stack.push_back({ep, lp, reps + 1, n});
        goto resume;
      }
      case RE_CHAR | RE_STAR: {
        const unsigned char* curlp = lp;
        while (*lp++ == *ep) {}
        ++ep;
        if (!tick(lp - curlp)) return 0;
        // A repeated item that ends the pattern keeps its longest run: the
        // choice point would be resumed straight into the end.
        if (*ep == RE_END) return finish(lp - 1);
        // lp is one past the first byte that failed: try from there down.
        stack.push_back({ep, lp - 1, static_cast<size_t>(lp - curlp), 1});
        goto resume;
      }
      case RE_ANY | RE_STAR: {
        const unsigned char* curlp = lp;
        while (*lp++) {}
        if (!tick(lp - curlp)) return 0;
        if (*ep == RE_END) return finish(lp - 1);
        stack.push_back({ep, lp - 1, static_cast<size_t>(lp - curlp), 1});
        goto resume;
      }
      case RE_SET | RE_STAR: {
        const unsigned char* curlp = lp;
        while (*lp && in_set(ep, *lp)) ++lp;
        ++lp;
        ep += 16;
        if (!tick(lp - curlp)) return 0;
        if (*ep == RE_END) return finish(lp - 1);
        stack.push_back({ep, lp - 1, static_cast<size_t>(lp - curlp), 1});
        goto resume;
      }
      case RE_CHAR | RE_RANGE:
      case RE_ANY | RE_RANGE:
      case RE_SET | RE_RANGE: {
        unsigned char base = static_cast<unsigned char>(op & ~RE_RANGE);
        const unsigned char* operand = ep;
        ep += base == RE_CHAR ? 1 : base == RE_SET ? 16 : 0;
        int32_t low = 0, size = 0;
        regexp_getrnge(ep, &low, &size);
        ep += 2;
        auto one = [&](unsigned char c) {
          if (base == RE_CHAR) return c == *operand;
          if (base == RE_ANY) return c != 0;
          return c != 0 && in_set(operand, c);
        };
        const unsigned char* from = lp;
        bool short_run = false;
        while (low-- > 0)
          if (!one(*lp++)) { short_run = true; break; }
        if (short_run) goto fail;
        const unsigned char* curlp = lp;
        while (size-- > 0) {
          if (!one(*lp++)) break;
        }
        if (size < 0) ++lp;  // ran to the highest count: nothing failed to undo
        if (!tick(lp - from)) return 0;
        stack.push_back({ep, lp - 1, static_cast<size_t>(lp - curlp), 1});
        goto resume;
      }
      default:
        return 0;  // not a compiled form
    }
  fail:
    if (stack.empty()) return 0;
  resume: {
      choice& c = stack.back();
      lp = c.lp;
      ep = c.ep;
      if (--c.left == 0)
        stack.pop_back();
      else
        c.lp -= c.stride;
    }
  }
}

}  // namespace

void regexp_getrnge(const unsigned char* counts, int32_t* low, int32_t* size) {
  *low = counts[0];
  *size = counts[1] == 255 ? REGEXP_UNBOUNDED : counts[1] - counts[0];
}

const unsigned char* regexp_end(const unsigned char* p) {
  if (*p == RE_ANCHOR) ++p;
  for (;;) {
    int n = item_length(*p);
    if (n == 0) return nullptr;
    if (*p == RE_END) return p + 1;
    p += n;
  }
}

unsigned char* regexp_compile(const char* pattern, unsigned char* out, unsigned char* out_end, char end_char) {
  regexp_state& st = regexp_match;
  st.error = 0;
  const unsigned char* sp = reinterpret_cast<const unsigned char*>(pattern);
  unsigned char* ep = out;
  uint32_t c = 0;
  int len = next_char(sp, end_char, &c);
  if (len == 0) {
    // An empty pattern means the one compiled before, if any.
    if (ep < out_end && *ep != 0) {
      const unsigned char* e = regexp_end(ep);
      if (e && e <= out_end) return const_cast<unsigned char*>(e);
    }
    fail(RE_E_EMPTY);
    return nullptr;
  }
  int32_t opened = 0, closed = 0;
  int32_t open_stack[REGEXP_GROUPS];
  int32_t depth = 0;
  unsigned char* lastep = nullptr;
  bool counted = false;
  auto room = [&](ptrdiff_t n) { return out_end - ep >= n; };
  auto error = [&](int32_t n) -> unsigned char* {
    fail(n);
    return nullptr;
  };
  if (c == '^') {
    if (!room(1)) return error(RE_E_ROOM);
    *ep++ = RE_ANCHOR;
    sp += 1;
  }
  for (;;) {
    len = next_char(sp, end_char, &c);
    if (len == 0) {
      if (!room(1)) return error(RE_E_ROOM);
      *ep++ = RE_END;
      st.groups = opened;
      return ep;
    }
    sp += len;
    if (!room(1)) return error(RE_E_ROOM);
    if (c == '*' && lastep && *lastep != RE_GROUP && *lastep != RE_KET) {
      *lastep |= RE_STAR;
      continue;
    }
    if (c == '{' && lastep && !counted &&
        ((*lastep & ~RE_RANGE) == RE_CHAR || (*lastep & ~RE_RANGE) == RE_ANY || (*lastep & ~RE_RANGE) == RE_SET)) {
      // {m\}, {m,\} or {m,n\}
      int32_t nums[2] = {-1, -1};
      int which = 0;
      bool unbounded = false;
      for (;;) {
        unsigned char d = *sp;
        if (d >= '0' && d <= '9') {
          int32_t v = (nums[which] < 0 ? 0 : nums[which]) * 10 + (d - '0');
          if (v > 255) return error(RE_E_COUNT_BIG);
          nums[which] = v;
          ++sp;
          continue;
        }
        if (nums[which] < 0 && !(which == 1 && d == '\\')) return error(RE_E_COUNT_CHAR);
        if (d == ',') {
          if (which == 1) return error(RE_E_COUNT_NUMS);
          which = 1;
          ++sp;
          continue;
        }
        if (d != '\\') return error(RE_E_COUNT_CHAR);
        ++sp;
        if (*sp != '}') return error(RE_E_COUNT_END);
        ++sp;
        if (which == 1 && nums[1] < 0) unbounded = true;
        break;
      }
      int32_t low = nums[0];
      int32_t high = which == 0 ? low : unbounded ? 255 : nums[1];
      if (!unbounded && low > high) return error(RE_E_COUNT_ORDER);
      if (!room(2)) return error(RE_E_ROOM);
      *lastep |= RE_RANGE;
      *ep++ = static_cast<unsigned char>(low);
      *ep++ = static_cast<unsigned char>(high);
      counted = true;
      continue;
    }
    counted = false;
    unsigned char* item = ep;
    switch (c) {
      case '.':
        *ep++ = RE_ANY;
        lastep = item;
        continue;
      case '$': {
        uint32_t n;
        if (next_char(sp, end_char, &n) == 0) {
          *ep++ = RE_EOL;
          lastep = nullptr;
          continue;
        }
        break;  // an ordinary character elsewhere
      }
      case '[': {
        if (!room(17)) return error(RE_E_ROOM);
        *ep++ = RE_SET;
        unsigned char* set = ep;
        std::memset(set, 0, 16);
        ep += 16;
        bool negate = false;
        if (*sp == '^') { negate = true; ++sp; }
        bool first = true;
        int32_t prev = -1;
        for (;;) {
          uint32_t m;
          int l = next_char(sp, end_char, &m);
          if (l == 0 || m == '\n') return error(RE_E_SET);
          sp += l;
          if (m == ']' && !first) break;
          first = false;
          if (m == '-' && prev >= 0 && *sp != ']') {
            uint32_t hi;
            int l2 = next_char(sp, end_char, &hi);
            if (l2 == 0 || hi == '\n') return error(RE_E_SET);
            sp += l2;
            if (hi == '\\') {
              l2 = next_char(sp, end_char, &hi);
              if (l2 == 0) return error(RE_E_SET);
              sp += l2;
              if (hi == 'n') hi = '\n';
            }
            for (uint32_t k = static_cast<uint32_t>(prev); k <= hi && k < 128; ++k) set_bit(set, k);
            prev = -1;
            continue;
          }
          if (m == '\\') {
            int l2 = next_char(sp, end_char, &m);
            if (l2 == 0) return error(RE_E_SET);
            sp += l2;
            if (m == 'n') m = '\n';
          }
          set_bit(set, m);
          prev = m < 128 ? static_cast<int32_t>(m) : -1;
        }
        if (negate) {
          for (int k = 0; k < 16; ++k) set[k] = static_cast<unsigned char>(~set[k]);
          set[0] &= 0xFE;  // the NUL never belongs to a set
        }
        lastep = item;
        continue;
      }
      case '(':
        if (opened >= REGEXP_GROUPS) return error(RE_E_GROUPS);
        if (!room(2)) return error(RE_E_ROOM);
        *ep++ = RE_GROUP;
        *ep++ = static_cast<unsigned char>(opened);
        open_stack[depth++] = opened++;
        lastep = item;
        continue;
      case ')':
        if (depth == 0 || closed + 1 != opened) return error(RE_E_PAREN);
        if (!room(2)) return error(RE_E_ROOM);
        *ep++ = RE_KET;
        *ep++ = static_cast<unsigned char>(open_stack[--depth]);
        ++closed;
        lastep = item;
        continue;
      case '\\': {
        uint32_t m;
        int l = next_char(sp, end_char, &m);
        if (l == 0 || m == '\n') return error(RE_E_BACKSLASH);
        sp += l;
        if (m >= '1' && m <= '9') {
          int32_t g = static_cast<int32_t>(m - '1');
          if (g >= closed) return error(RE_E_OPEN_GROUP);
          if (!room(2)) return error(RE_E_ROOM);
          *ep++ = RE_BACK;
          *ep++ = static_cast<unsigned char>(g);
          lastep = item;
          continue;
        }
        c = m == 'n' ? '\n' : m;
        break;
      }
      default:
        break;
    }
    // An ordinary character; a multibyte one is matched by its four bytes.
    if (c > 0xFF) {
      if (!room(8)) return error(RE_E_ROOM);
      for (int k = 3; k >= 0; --k) {
        item = ep;
        *ep++ = RE_CHAR;
        *ep++ = static_cast<unsigned char>(c >> (8 * k));
      }
    } else {
      if (!room(2)) return error(RE_E_ROOM);
      *ep++ = RE_CHAR;
      *ep++ = static_cast<unsigned char>(c);
    }
    lastep = item;
  }
}

int regexp_advance(const char* pos, const unsigned char* items) {
  matcher m;
  int r = m.advance(reinterpret_cast<const unsigned char*>(pos), items);
  regexp_match.steps = m.steps;
  if (m.over) {
    fail(RE_E_STEPS);
    return 0;
  }
  return r;
}

int regexp_step(const char* subject, const unsigned char* compiled) {
  regexp_state& st = regexp_match;
  for (int k = 0; k < REGEXP_GROUPS; ++k) st.group_start[k] = st.group_end[k] = subject;
  st.error = 0;
  matcher m;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(subject);
  int r = 0;
  if (*compiled == RE_ANCHOR) {
    if (m.advance(p, compiled + 1)) { st.match_start = subject; r = 1; }
  } else if (compiled[0] == RE_CHAR) {
    unsigned char c = compiled[1];
    do {
      if (*p != c) continue;
      if (m.advance(p, compiled)) { st.match_start = reinterpret_cast<const char*>(p); r = 1; break; }
      if (m.over) break;
    } while (*p++);
  } else {
    do {
      if (m.advance(p, compiled)) { st.match_start = reinterpret_cast<const char*>(p); r = 1; break; }
      if (m.over) break;
    } while (*p++);
  }
  st.steps = m.steps;
  if (m.over) {
    fail(RE_E_STEPS);
    return 0;
  }
  return r;
}

bool regexp_shape_of(const unsigned char* p, regexp_shape* out) {
  regexp_shape s{};
  if (*p == RE_ANCHOR) {
    s.anchored = 1;
    ++p;
  }
  // A NUL operand would match the subject's end: the general matcher
  // alone takes such a form.
  for (; *p == RE_CHAR; p += 2) {
    if (p[1] == 0 || s.length == REGEXP_SHAPE_LITERAL) return false;
    s.literal[s.length++] = p[1];
  }
  if (*p == (RE_CHAR | RE_STAR)) {
    if (p[1] == 0) return false;
    s.tail = *p;
    s.star = p[1];
    p += 2;
  } else if (*p == (RE_ANY | RE_STAR)) {
    s.tail = *p;
    p += 1;
  }
  if (*p != RE_END) return false;
  *out = s;
  return true;
}

int regexp_shape_find(const regexp_shape& s, const char* subject, const unsigned char** at) {
  // The matcher tries each position that starts with the first byte, at
  // most length + 1 steps each, then the tail on the match: past this
  // bound it may stop at its step limit, and it must say so itself.
  size_t n = std::strlen(subject);
  size_t length = s.length;
  if (n > static_cast<size_t>(REGEXP_STEP_LIMIT) ||
      static_cast<int64_t>((n + 1) * (length + 1) + n + 3) > REGEXP_STEP_LIMIT)
    return -1;
  const void* found = memmem(subject, n, s.literal, length);
  if (!found) return 0;
  *at = static_cast<const unsigned char*>(found);
  return 1;
}
