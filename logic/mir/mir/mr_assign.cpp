// Value assignment and the conversions between longs, doubles and strings.
#include "logic/mir/mir/mr_assign.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_hooks.h"


// Converts values between longs, doubles and text and stores them according to the destination's
// flags. assign_core handles numeric destinations and plain strings itself and leaves arrays,
// records and number-to-text moves to mv_symbols. Plain text ends in store_text, which strips,
// copies and pads in that order. A zero data pointer has to be caught before read_long or
// read_double runs, because both follow it unchecked.
int32_t double_to_long(double d) {
  if (std::isnan(d)) return 0;
  // The range is tested before the cast because casting an out-of-range double to an integer is
  // undefined in C++.
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

int32_t text_to_long(const char* text, int32_t n) {
  if (n > 255) n = 255;
  int32_t i = 0;
  while (i < n && text[i] != 0 && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
  bool neg = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int64_t v = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
    v = v * 10 + (text[i] - '0');
    // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly after the
    // negation; without a minus sign the last clamp takes that one off. Capping at each digit also
    // keeps v * 10 far inside 64 bits.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;  // saturate, keep reading
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

static inline int32_t read_long(const symbol* s) { return (s->flags & SYMF_BEHIND) ? *s->value.lp : s->value.l; }
static inline double read_double(const symbol* s) { return (s->flags & SYMF_BEHIND) ? *s->value.dp : s->value.d; }

int32_t get_lval(const symbol* s) {
  if (!s) return 0;
  // The union member is a pointer for these flags, so it must be checked before either read helper
  // follows it.
  if ((s->flags & SYMF_BEHIND) && !s->value.p) return 0;
  if (s->flags & SYMF_LONG) return read_long(s);
  if (s->flags & SYMF_DOUBLE) return double_to_long(read_double(s));
  if (s->flags & SYMF_STRING) return text_to_long(s->value.s, s->size);
  return 0;
}

double get_dval(const symbol* s) {
  if (!s) return 0.0;
  if ((s->flags & SYMF_BEHIND) && !s->value.p) return 0.0;
  if (s->flags & SYMF_LONG) return read_long(s);
  if (s->flags & SYMF_DOUBLE) return read_double(s);
  if (s->flags & SYMF_STRING) {
    char buf[256];
    // al_atof gets no length, so the text is copied and terminated here; the limit of 255 leaves
    // room for the zero byte.
    int32_t n = cpu_text_len(s->value.s, s->size);
    if (n > 255) n = 255;
    memcpy(buf, s->value.s, static_cast<size_t>(n));
    buf[n] = 0;
    return al_atof(buf);
  }
  return 0.0;
}

int32_t number_text(const symbol* s, char* out, size_t size, bool exp_form) {
  int n;
  if (s->flags & SYMF_LONG)
    n = snprintf(out, size, "%d", read_long(s));
  else if (!(s->flags & SYMF_DOUBLE))
    return -1;
  else if (exp_form)
    n = snprintf(out, size, "%.*e", 15, read_double(s));
  else
    return al_dtoa(read_double(s), out, size, 6);
  // snprintf returns the length it needed, so n >= size means the text was cut and counts as a
  // failure.
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int _get_sval(const symbol* s, char* buf, int32_t size, int flags) {
  if (!s || size <= 0) return -1;
  if ((s->flags & SYMF_BEHIND) && !s->value.p) return -1;
  if (s->flags & SYMF_ARRAY) return -1;
  char num[AL_DTOA_SIZE];
  const char* text;
  int32_t n;
  if (s->flags & (SYMF_LONG | SYMF_DOUBLE)) {
    n = number_text(s, num, sizeof num, false);
    if (n < 0) return -1;
    text = num;
  } else if (s->flags & SYMF_STRING) {
    text = s->value.s;
    n = cpu_text_len(text, s->size);
  } else {
    return -1;
  }
  int cut = 0;
  // The cut comes before the blank strip, so a result can be shorter than the buffer and still
  // report 1: "ab   cd" with size 5 is cut to "ab  ", then stripped to "ab".
  if (n > size - 1) {
    n = size - 1;
    cut = 1;
  }
  if (flags & 1)
    while (n > 0 && text[n - 1] == ' ') n--;
  memcpy(buf, text, static_cast<size_t>(n));
  buf[n] = 0;
  return cut;
}

void pad_substring_lead(symbol* s) {
  // FIXED doubles as the mark that the lead was already done, so a second store through the same
  // reference skips the walk.
  if (!(s->flags & SYMF_EXPR) || (s->flags & SYMF_FIXED)) return;
  char* start = s->dims.data;
  // Walks back from the byte before the substring and stops at the first non-zero byte or at the
  // start of the underlying data.
  for (char* q = s->value.s - 1; start && q >= start && *q == 0; q--) *q = ' ';
  s->flags |= SYMF_FIXED;
}

void fill_string_tail(symbol* s, int32_t from) {
  if ((s->flags & SYMF_NOT_FIXED) || from >= s->size || !s->value.s) return;
  if (from < 0) from = 0;
  memset(s->value.s + from, (s->flags & SYMF_FIXED) ? ' ' : 0, static_cast<size_t>(s->size - from));
}

// Both string stores: bytes=false stops at a zero byte of the text.
static void store_text(symbol* dest, const char* text, int32_t length, uint32_t src_flags, bool bytes) {
  if (length < 0) length = 0;
  // Only blanks before the first zero byte are considered: "ab  " with length 4 gives last = 1 and
  // length 2. Text that is all blanks leaves last at -1 and keeps its length.
  if ((src_flags & SYMF_STRIP) && length > 0) {
    int32_t last = -1;
    for (int32_t i = 0; i < length && text[i] != 0; i++)
      if (text[i] != ' ') last = i;
    if (last >= 0) length = last + 1;
  }
  // Must precede fill_string_tail, since it may set FIXED and so decide whether the tail gets
  // blanks or zero bytes.
  pad_substring_lead(dest);
  char* data = dest->value.s;
  if (length > dest->size) length = dest->size;
  int32_t n;
  if (text < data && data < text + length)
    n = cpu_text_len(text, length);  // overlap from the left: only the text, copied back to front
  else
    n = bytes ? length : cpu_text_len(text, length);
  if (n > 0) memmove(data, text, static_cast<size_t>(n));
  // The cut can lower n, and the tail fill then starts from the lowered value, covering the bytes
  // of the dropped character.
  if ((dest->flags & SYMF_TSS_STRING) && n > 0) n = int32_t(al_quad_cut(data, size_t(n)));
  fill_string_tail(dest, n);
}

void assign_string(symbol* dest, const char* text, int32_t length, uint32_t src_flags) {
  store_text(dest, text, length, src_flags, false);
}

void assign_string_bytes(symbol* dest, const char* text, int32_t length, uint32_t src_flags) {
  store_text(dest, text, length, src_flags, true);
}

static int32_t array_bytes(const symbol* s) {
  if (s->flags & SYMF_STRING) {
    // For string arrays the first pair before dims.pairs gives the byte count as a product; for
    // number arrays size counts elements, so 10 doubles make 80 bytes.
    const int32_t* first = s->dims.pairs - 2 * s->ndims;
    return first[0] * first[1];
  }
  return s->size * ((s->flags & SYMF_DOUBLE) ? 8 : 4);
}

void cpu_raise_null_from_builtin() {
  cpu.flags |= CPUF_FATAL_PENDING;
  cpu_give_up();
}

void assign_plain_copy(symbol* dest, const symbol* src) {
  int32_t n = dest->size < src->size ? dest->size : src->size;
  // Bytes of a longer destination beyond the source's size keep their old content.
  if (n > 0) memmove(dest->value.s, src->value.s, static_cast<size_t>(n));
}

int mv_symbols(symbol* dest, const symbol* src) {
  uint32_t dk = dest->flags & SYMF_KIND, sk = src->flags & SYMF_KIND;
  switch (dk) {
    case SYMF_LONG | SYMF_ARRAY:
    case SYMF_DOUBLE | SYMF_ARRAY:
    case SYMF_STRING | SYMF_ARRAY: {
      uint32_t need = dk & ~SYMF_ARRAY;
      // The source must be an array of the same element type; there is no conversion element by
      // element.
      if ((src->flags & (need | SYMF_ARRAY)) != (need | SYMF_ARRAY)) break;
      int32_t a = array_bytes(dest), b = array_bytes(src);
      // The shorter array sets the byte count, and the rest of a longer destination stays as it
      // was.
      int32_t n = a < b ? a : b;
      if (n > 0) memmove(dest->value.p, src->value.p, static_cast<size_t>(n));
      return 0;
    }
    case SYMF_STRING | SYMF_COMBINED:
      if (sk == (SYMF_STRING | SYMF_COMBINED)) {
        mr_db_record_to_record(dest, src);
        return 0;
      }
      if (sk == SYMF_STRING) {
        mr_db_plain_to_record(dest, src);
        return 0;
      }
      break;
    case SYMF_STRING: {
      if (sk == (SYMF_STRING | SYMF_COMBINED)) {
        mr_db_record_to_plain(dest, src);
        return 0;
      }
      static char buf[8192];  // one thread; numbers and texts only pass through
      // Only a negative result is an error; text cut to 8191 bytes is still stored.
      if (_get_sval(src, buf, sizeof buf, 1) < 0) break;
      // Passing the whole buffer size works because assign_string stops at the zero byte _get_sval
      // wrote.
      assign_string(dest, buf, sizeof buf, src->flags);
      return 0;
    }
    default:
      break;
  }
  char dflags[256];
  // Copied out before symbol_flag_names is called again for the source, so the two texts cannot
  // overwrite each other.
  snprintf(dflags, sizeof dflags, "%s", symbol_flag_names(dest->flags));
  process_fatal_error("process %d: mv_symbols error : INCOMPATIBLE TYPES:\n(%s%s %s, %s%s %s)\n",
            proces_header ? proces_header->pid : 0, dest->name ? dest->name : "",
            cpu_is_tempsym(dest) ? "[tempsym]" : "", dflags, src->name ? src->name : "",
            cpu_is_tempsym(src) ? "[tempsym]" : "", symbol_flag_names(src->flags));
  return -1;
}

int assign_core(symbol* dest, const symbol* src) {
  // Both sides are checked before anything is written, so ASSIGN_NULL leaves the destination
  // untouched.
  if (((dest->flags & SYMF_BEHIND) && !dest->value.p) || ((src->flags & SYMF_BEHIND) && !src->value.p))
    return ASSIGN_NULL;
  switch (dest->flags & SYMF_KIND) {
    case SYMF_LONG: {
      int32_t v = (src->flags & SYMF_LONG)     ? read_long(src)
                  : (src->flags & SYMF_DOUBLE) ? double_to_long(read_double(src))
                                               : get_lval(src);
      if (dest->flags & SYMF_BEHIND) *dest->value.lp = v;
      else dest->value.l = v;
      return ASSIGN_OK;
    }
    case SYMF_DOUBLE: {
      double v = (src->flags & SYMF_LONG)     ? double(read_long(src))
                 : (src->flags & SYMF_DOUBLE) ? read_double(src)
                                              : get_dval(src);
      if (dest->flags & SYMF_BEHIND) *dest->value.dp = v;
      else dest->value.d = v;
      return ASSIGN_OK;
    }
    case SYMF_STRING:
      // A source with COMBINED set fails this test and goes to mv_symbols, as numbers do.
      if ((src->flags & (SYMF_STRING | SYMF_COMBINED)) == SYMF_STRING) {
        assign_string(dest, src->value.s, src->size, src->flags);
        return ASSIGN_OK;
      }
      break;
    default:
      break;
  }
  return mv_symbols(dest, src) == 0 ? ASSIGN_OK : ASSIGN_INCOMPATIBLE;
}

void assign_value(symbol* dest, const symbol* src) {
  if (assign_core(dest, src) == ASSIGN_NULL) cpu_raise_null_from_builtin();
}
