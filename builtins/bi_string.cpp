// String built-ins: shifts and trimming, case, character tests and codes,
// lengths, searching, joining, repetition, scanning by a small format and
// joining a two-dimensional string array.
//
// Arguments are read through the value accessors; texts that a built-in
// makes go onto the string stack, whose room is checked before each write.
#include <cstring>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"

namespace {

// Bytes of the character at p within the n bytes left.
inline int32_t char_bytes(const char* p, int32_t n, bool tss) {
  return tss && al_quad_lead(*p) && n >= 4 ? 4 : 1;
}

// A copy of a text on the string stack (the top is left below it, so that
// ret_sval takes it in place); null after an overflow.
char* copy_to_stack(const text_arg& t) {
  char* at = string_stack_room(t.len + 1);
  if (!at) return nullptr;
  memmove(at, t.data, static_cast<size_t>(t.len));
  at[t.len] = 0;
  return at;
}

int bi_shiftl(int argc) {
  if (!need_args(argc, 1, "shiftl$")) return 0;
  text_arg t = read_text(0);
  if (!t.ok) return ret_sval("", 0);
  int32_t b = 0;
  while (b < t.len && t.data[b] == ' ') b++;
  return ret_sval_ex(t.data + b, t.len - b, t.tss);
}

// shiftr$ and shiftc$: the system layer's justification in place on a copy.
int shift_copy(int argc, const char* name, int32_t (*shift)(char*, int32_t, char*, int32_t)) {
  if (!need_args(argc, 1, name)) return 0;
  text_arg t = read_text(0);
  if (!t.ok) return ret_sval("", 0);
  char* c = copy_to_stack(t);
  if (!c) return ret_sval("", 0);
  shift(c, t.len, nullptr, 0);
  return ret_sval_ex(c, cpu_text_len(c, t.len), t.tss);
}

int bi_shiftr(int argc) { return shift_copy(argc, "shiftr$", al_shiftr); }
int bi_shiftc(int argc) { return shift_copy(argc, "shiftc$", al_shiftc); }

int bi_strip(int argc) {
  if (!need_args(argc, 1, "strip$")) return 0;
  symbol* s = arg(0);
  if (s->flags & (SYMF_STRING | SYMF_TSS_STRING)) {
    if (!s->value.s) {
      report_zero_pointer(s, "strip$");
      return ret_sval("", 0);
    }
    // The argument's own bytes with a shorter length: no copy.
    int32_t last = 0;
    for (int32_t i = 0; i < s->size && s->value.s[i]; i++)
      if (s->value.s[i] != ' ') last = i + 1;
    ret_sval_shared(s->value.s, last, s->flags & (SYMF_STRING | SYMF_TSS_STRING));
    return 3;
  }
  text_arg t = read_text(0);
  if (!t.ok) return ret_sval("", 0);
  int32_t n = t.len;
  while (n > 0 && t.data[n - 1] == ' ') n--;
  return ret_sval(t.data, n);
}

int change_case(int argc, const char* name, bool upper) {
  if (!need_args(argc, 1, name)) return 0;
  text_arg t = read_text(0);
  if (!t.ok) return ret_sval("", 0);
  if (t.len > 32767) t.len = 32767;
  char* c = copy_to_stack(t);
  if (!c) return ret_sval("", 0);
  if (upper)
    al_tss_upper(c, static_cast<size_t>(t.len));
  else
    al_tss_lower(c, static_cast<size_t>(t.len));
  return ret_sval_ex(c, t.len, t.tss);
}

int bi_tolower(int argc) { return change_case(argc, "tolower$", false); }
int bi_toupper(int argc) { return change_case(argc, "toupper$", true); }

int bi_isdigit(int argc) {
  if (!need_args(argc, 1, "isdigit")) return 0;
  text_arg t = read_text(0);
  int32_t i = t.len > 0 && t.data[0] == '-' ? 1 : 0;
  bool digits = t.ok && i < t.len;
  for (; digits && i < t.len; i++)
    if (t.data[i] < '0' || t.data[i] > '9') digits = false;
  ret_lval(digits ? 1 : 0);
  return 1;
}

int bi_isspace(int argc) {
  if (!need_args(argc, 1, "isspace")) return 0;
  text_arg t = read_text(0);
  bool blank = t.ok;
  for (int32_t i = 0; blank && i < t.len; i++)
    if (t.data[i] != ' ') blank = false;
  ret_lval(blank ? 1 : 0);
  return 1;
}

int bi_asc(int argc) {
  if (!need_args(argc, 1, "asc")) return 0;
  text_arg t = read_text(0);
  uint32_t sum = 0;
  if (t.ok && !t.tss) {
    // Every byte of the declared length, zero bytes included.
    for (int32_t i = 0; i < t.declared; i++) sum += static_cast<unsigned char>(t.data[i]);
  } else if (t.ok) {
    for (int32_t i = 0; i < t.len;) {
      const auto* p = reinterpret_cast<const unsigned char*>(t.data + i);
      if (char_bytes(t.data + i, t.len - i, true) == 4) {
        sum += al_quad_value(p);
        i += 4;
      } else {
        sum += p[0];
        i++;
      }
    }
  }
  ret_lval(static_cast<int32_t>(sum));
  return 1;
}

int bi_chr(int argc) {
  if (!need_args(argc, 1, "chr$")) return 0;
  uint32_t code = static_cast<uint32_t>(get_ival(arg(0)));
  char b[4];
  if (code <= 256) {
    b[0] = static_cast<char>(code & 0xFF);
    return ret_sval_ex(b, 1, 0);
  }
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>(code >> (24 - 8 * i));
  return ret_sval_ex(b, 4, 1);
}

int32_t count_chars(const char* s, int32_t n) {
  int32_t c = 0;
  for (int32_t i = 0; i < n; c++) i += char_bytes(s + i, n - i, true);
  return c;
}

// len of every other argument, through the accessor; out of line, so that
// the usual case needs no frame for its text.
__attribute__((noinline)) int len_slow() {
  text_arg t = read_text(0);
  ret_lval(t.tss ? count_chars(t.data, t.len) : t.len);
  return 1;
}

int bi_len(int argc) {
  if (!need_args(argc, 1, "len")) return 0;
  const symbol* s = arg(0);
  if ((s->flags & (15 | SYMF_TSS_STRING)) == SYMF_STRING && s->value.s) {
    // a single-byte string in place: its text length, without the accessor
    ret_lval(cpu_text_len(s->value.s, s->size));
    return 1;
  }
  return len_slow();
}

int bi_len_in_bytes(int argc) {
  if (!need_args(argc, 1, "len.in.bytes")) return 0;
  text_arg t = read_text(0);
  ret_lval(t.len);
  return 1;
}

// 1-based position of the first (last) occurrence, by bytes, or by
// characters when either text is multibyte; 0 when none.
int32_t find(const text_arg& t, const text_arg& p, bool last) {
  if (!t.ok || !p.ok || p.len == 0 || p.len > t.len) return 0;
  if (!t.tss && !p.tss) {
    if (!last) {
      for (int32_t i = 0; i + p.len <= t.len; i++)
        if (memcmp(t.data + i, p.data, static_cast<size_t>(p.len)) == 0) return i + 1;
    } else {
      for (int32_t i = t.len - p.len; i >= 0; i--)
        if (memcmp(t.data + i, p.data, static_cast<size_t>(p.len)) == 0) return i + 1;
    }
    return 0;
  }
  // Equal characters have equal encodings, so a match is equal bytes that
  // start on a character boundary.
  int32_t best = 0, ch = 0;
  for (int32_t i = 0; i < t.len; ch++) {
    if (i + p.len <= t.len && memcmp(t.data + i, p.data, static_cast<size_t>(p.len)) == 0) {
      if (!last) return ch + 1;
      best = ch + 1;
    }
    i += char_bytes(t.data + i, t.len - i, true);
  }
  return best;
}

int search(int argc, const char* name, bool last) {
  if (!need_args(argc, 2, name)) return 0;
  text_arg t = read_text(0);
  text_arg p = read_text(1);
  ret_lval(find(t, p, last));
  return 1;
}

int bi_pos(int argc) { return search(argc, "pos", false); }
int bi_rpos(int argc) { return search(argc, "rpos", true); }

int bi_concat(int argc) {
  if (argc < 2) return 0;  // no new result
  text_arg sep_arg = read_text(0);
  char sep = sep_arg.ok && sep_arg.len > 0 ? sep_arg.data[0] : 0;
  char* start = cpu.str_top;
  char* out = start;
  for (int i = 1; i < argc; i++) {
    const symbol* s = arg(i);
    char num[AL_DTOA_SIZE];
    const char* piece;
    int32_t n;
    switch (s->flags & 7) {
      case SYMF_LONG:
        n = al_ltos(get_ival(s), num);
        piece = num;
        break;
      case SYMF_DOUBLE:
        n = al_dtoa(get_dval_arg(s), num, sizeof num, 8);
        if (n < 0) n = 0;
        piece = num;
        break;
      default: {
        int32_t declared;
        if (get_aval(s, &piece, &declared, 0) != 0) return ret_sval("", 0);
        n = cpu_text_len(piece, declared);
      }
    }
    cpu.str_top = out;
    if (!string_stack_room(n + 1)) {
      cpu.str_top = start;
      return ret_sval("", 0);
    }
    memmove(out, piece, static_cast<size_t>(n));
    out += n;
    *out++ = sep;
  }
  cpu.str_top = start;
  out[-1] = 0;  // the last separator
  ret_sval_shared(start, static_cast<int32_t>(out - 1 - start), SYMF_STRING);
  cpu.str_top = out;
  return 3;
}

int bi_string_set(int argc) {
  if (!need_args(argc, 2, "string.set$")) return 0;
  text_arg t = read_text(0);
  int32_t count = get_ival(arg(1));
  if (!t.ok || count < 1 || t.len == 0) return ret_sval_ex("", 0, t.tss);
  int64_t total = int64_t(count) * t.len;
  if (total > STRING_STACK_SIZE) {
    process_fatal_error("string stack overflow (%lld bytes wanted)", static_cast<long long>(total));
    return ret_sval("", 0);
  }
  char* at = string_stack_room(static_cast<int32_t>(total) + 1);
  if (!at) return ret_sval("", 0);
  if (t.len == 1) {
    memset(at, t.data[0], static_cast<size_t>(count));
  } else {
    for (int32_t i = 0; i < count; i++) memcpy(at + int64_t(i) * t.len, t.data, static_cast<size_t>(t.len));
  }
  at[total] = 0;
  return ret_sval_ex(at, static_cast<int32_t>(total), t.tss);
}

// One field of string.scan: from `pos`, by the conversion letter, up to the
// delimiter (consumed) or a character the letter does not take.
struct field {
  int32_t start, end, next;
};

field scan_field(const text_arg& t, int32_t pos, char letter, bool has_delim, char delim) {
  field f{pos, pos, pos};
  bool minus = false, dot = false;
  bool numeric = letter == 'd' || letter == 'f';
  while (pos < t.len) {
    char c = t.data[pos];
    if (has_delim && c == delim) {
      f.end = pos;
      f.next = pos + 1;
      return f;
    }
    if (numeric) {
      if (c == '-' || (letter == 'f' && c == '.')) {
        bool& seen = c == '-' ? minus : dot;
        if (seen) {  // a second one ends the field and is consumed
          f.end = pos;
          f.next = pos + 1;
          return f;
        }
        seen = true;
      } else if (c < '0' || c > '9') {
        break;
      }
      pos++;
    } else {
      pos += char_bytes(t.data + pos, t.len - pos, t.tss);
    }
  }
  f.end = f.next = pos;
  return f;
}

int bi_string_scan(int argc) {
  if (!need_args(argc, 2, "string.scan")) return 0;
  text_arg t = read_text(0);
  text_arg fmt = read_text(1);
  int32_t assigned = 0;
  int var = 2;
  int32_t pos = 0;
  for (int32_t fi = 0; t.ok && fmt.ok && fi < fmt.len;) {
    char c = fmt.data[fi];
    if (c != '%') {
      while (pos < t.len && t.data[pos] == c) pos++;
      fi++;
      continue;
    }
    if (fi + 1 >= fmt.len) break;  // '%' at the end
    char letter = fmt.data[fi + 1];
    fi += 2;
    bool last = fi >= fmt.len;
    bool has_delim = !last;
    char delim = ' ';
    if (has_delim && fmt.data[fi] != '%') delim = fmt.data[fi++];
    field f = scan_field(t, pos, letter, has_delim, delim);
    if (var >= argc || f.next == pos) break;
    put_sval(arg(var), t.data + f.start, f.end - f.start);
    var++;
    assigned++;
    pos = f.next;
    if (last) break;
  }
  ret_lval(assigned);
  return 1;
}

// The array is rows x fields of fixed-length strings: three dimensions in
// the symbol, the string length last.
int bi_array_to_string(int argc) {
  if (!need_args(argc, 6, "array.to.string")) return 0;
  symbol* a = arg(0);
  symbol* target = arg(1);
  if (((a->flags & SYMF_BEHIND) && !a->value.p) || ((target->flags & SYMF_BEHIND) && !target->value.p)) {
    report_zero_pointer(!a->value.p ? a : target, "array.to.string");
    ret_lval(-1);
    return 1;
  }
  if ((target->flags & 7) != SYMF_STRING) {
    report_illegal_type(target, "array.to.string");
    ret_lval(-1);
    return 1;
  }
  void* data;
  int32_t dims[3];
  if (get_array_ref(a, &data, SYMF_STRING, 3, dims) != 0) {
    ret_lval(-1);
    return 1;
  }
  int32_t flags = get_ival(arg(2));
  char recsep = static_cast<char>(get_ival(arg(3)));
  char fieldsep = static_cast<char>(get_ival(arg(4)));
  int32_t empty_value = get_ival(arg(5));
  const char* base = static_cast<const char*>(data);
  char* out = target->value.s;
  int32_t size = target->size;
  memset(out, 0, static_cast<size_t>(size));
  int32_t n = 0;
  for (int32_t r = 0; r < dims[0]; r++) {
    int32_t row_start = n;
    bool all_empty = true;
    for (int32_t c = 0; c < dims[1]; c++) {
      const char* fld = base + (int64_t(r) * dims[1] + c) * dims[2];
      int32_t flen = dims[2];
      if (flags & 1) {
        int32_t head = 0;
        memcpy(&head, fld, static_cast<size_t>(flen < 4 ? flen : 4));
        if (head == empty_value) {
          fld = " ";
          flen = 1;
        } else {
          flen = cpu_text_len(fld, flen);
          while (flen > 0 && fld[flen - 1] == ' ') flen--;
        }
      }
      if (cpu_text_len(fld, flen) > 0) all_empty = false;
      if (n + flen + 1 >= size) goto too_small;
      memcpy(out + n, fld, static_cast<size_t>(flen));
      n += flen;
      if (c + 1 < dims[1]) out[n++] = fieldsep;
    }
    if ((flags & 2) && all_empty) {
      // Take the row's separators back; only its record separator stays.
      memset(out + row_start, 0, static_cast<size_t>(n - row_start));
      n = row_start;
    }
    if (n + 1 >= size) goto too_small;
    out[n++] = recsep;
  }
  ret_lval(n);
  return 1;
too_small:
  process_fatal_error("array.to.string(): destination buffer too small!");
  ret_lval(-1);
  return 1;
}

}  // namespace

const builtin_impl bi_string_builtins[] = {
    {"shiftl$", bi_shiftl},
    {"shiftr$", bi_shiftr},
    {"shiftc$", bi_shiftc},
    {"strip$", bi_strip},
    {"tolower$", bi_tolower},
    {"toupper$", bi_toupper},
    {"isdigit", bi_isdigit},
    {"isspace", bi_isspace},
    {"asc", bi_asc},
    {"chr$", bi_chr},
    {"len", bi_len},
    {"len.in.bytes", bi_len_in_bytes},
    {"pos", bi_pos},
    {"rpos", bi_rpos},
    {"concat$", bi_concat},
    {"string.set$", bi_string_set},
    {"string.scan", bi_string_scan},
    {"array.to.string", bi_array_to_string},
    {nullptr, nullptr},
};
