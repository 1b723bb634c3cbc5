// Value accessors of the built-ins: the result convention, the bounded
// string stack, conversions, reports, arrays, and access by name and slot.
#include "logic/mir/mir/mr_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_options.h"

namespace {

// Built-ins read their arguments and leave their results through these functions, which convert
// between long, double and string on the way. Every read or checked write first makes sure that
// the symbol has storage and a known type, and a failure becomes a fatal error of the current
// process while the accessor still returns a harmless value. Numbers turned into text, and texts
// that must be kept, go onto the string stack, whose top in cpu is shared state: a text above it
// lasts only until the next one is made there. A result takes over the entry of argument 0, so a
// built-in has to finish with that argument before it returns a value. Array, binding, by-name and
// slot functions build on the same reads and writes.
constexpr uint32_t BEHIND = SYMF_STRING | SYMF_POINTER | SYMF_ARRAY;

// With any of the BEHIND flags set, the value member holds an address and not the number itself.
// Only then can a null pointer mean missing storage; a plain long of 0 passes.
bool zero_pointer(const symbol* s) { return (s->flags & BEHIND) && !s->value.p; }
const char* name_of(const symbol* s) { return s && s->name && *s->name ? s->name : "<noname>"; }

bool on_string_stack(const char* p) {
  return cpu.str_base && p >= cpu.str_base && p < cpu.str_base + STRING_STACK_SIZE;
}

// For an array this reads the first element, since the value points at the start of the data.
int32_t read_long(const symbol* s) { return (s->flags & BEHIND) ? *s->value.lp : s->value.l; }
double read_double(const symbol* s) { return (s->flags & BEHIND) ? *s->value.dp : s->value.d; }

// al_atof of a text of at most length bytes (up to a zero byte).
double text_to_double(const char* text, int32_t length) {
  // al_atof gets no length, so the text is copied and closed with a NUL first. At most 511 bytes
  // take part in the conversion.
  char buf[512];
  int32_t n = cpu_text_len(text, length);
  if (n > static_cast<int32_t>(sizeof buf) - 1) n = sizeof buf - 1;
  memcpy(buf, text, static_cast<size_t>(n));
  buf[n] = 0;
  return al_atof(buf);
}

// Point the first argument's entry at its inline symbol and fill it.
symbol* result_symbol() {
  // The entry is turned away from the caller's variable, so that writing the result leaves that
  // variable alone. If argument 0 already was the inline symbol, its value is wiped here, so it
  // must have been read before.
  symbol_stack_entry* e = arg_entry(0);
  cpu.saved_prev = e->sym;
  e->sym = &e->inline_sym;
  symbol* r = &e->inline_sym;
  *r = symbol{};
  r->name = "";
  return r;
}

}  // namespace

// ---- reports ----

void report_zero_pointer(const symbol* s, const char* accessor) {
  cpu.flags |= CPUF_FATAL_PENDING;
  cpu_give_up();
  process_fatal_error("Zero pointer: name '%s' in %s", name_of(s), accessor);
}

// The flags print in octal: a string array, 4 + 16 = 20, shows as 24.
void report_illegal_type(const symbol* s, const char* accessor) {
  process_fatal_error("Illegal type (%o %s) name '%s' in %s", s->flags, symbol_flag_names(s->flags), name_of(s), accessor);
}

// ---- string stack ----

char* string_stack_room(int32_t n) {
  // The size is compared with the bytes left, so no pointer beyond the stack is ever formed. Two
  // calls without a raise between them return the same address, and the second text overwrites the
  // first.
  if (!cpu.str_top || !cpu.str_base || n < 0 || cpu.str_top < cpu.str_base ||
      n > (cpu.str_base + STRING_STACK_SIZE) - cpu.str_top) {
    int32_t left = cpu.str_base && cpu.str_top ? static_cast<int32_t>(cpu.str_base + STRING_STACK_SIZE - cpu.str_top) : 0;
    process_fatal_error("string stack overflow (%d bytes wanted, %d free)", n, left);
    return nullptr;
  }
  return cpu.str_top;
}

// The last byte written is tested, not end itself, because end may lie just past the stack when a
// text fills it completely. The top only moves up here, never down.
void string_stack_raise(const char* end) {
  if (on_string_stack(end - 1) && end > cpu.str_top) cpu.str_top = const_cast<char*>(end);
}

// ---- results ----

void ret_lval(int32_t v) {
  symbol* r = result_symbol();
  r->flags = SYMF_LONG;
  r->value.l = v;
}

void ret_dval(double v) {
  symbol* r = result_symbol();
  r->flags = SYMF_DOUBLE;
  r->value.d = v;
}

// No NUL is added and the top stays where it is; both are up to the caller.
void ret_sval_shared(char* data, int32_t length, uint32_t flags) {
  symbol* r = result_symbol();
  r->flags = flags;
  r->value.s = data;
  r->dims.data = data;
  r->size = length;
  r->ndims = 1;
}

int ret_sval_ex(const char* text, int32_t length, int multibyte) {
  uint32_t flags = multibyte ? (SYMF_STRING | SYMF_TSS_STRING) : SYMF_STRING;
  // A null text drops whatever length came with it, and this must happen before strlen and memcpy
  // could touch the pointer.
  if (!text) length = 0;
  if (length < 0) length = static_cast<int32_t>(strlen(text));
  char* data;
  // Only a text that lies on the stack up to its end is used in place; otherwise the copy below is
  // made.
  if (text && on_string_stack(text) && text + length <= cpu.str_base + STRING_STACK_SIZE) {
    data = const_cast<char*>(text);
    // A text that ends below the top stays untouched, without a NUL, because the byte after it may
    // belong to another text. With the top at base + 16, a text at base + 10 of length 5 changes
    // nothing; with the top at base + 10, the NUL goes to base + 15 and the top becomes base + 16.
    if (data + length >= cpu.str_top) {
      // Made above the top: keep it and its NUL.
      if (data + length + 1 > cpu.str_base + STRING_STACK_SIZE) {
        process_fatal_error("string stack overflow (%d bytes wanted, %d free)", 1, 0);
        ret_sval_shared(const_cast<char*>(""), 0, SYMF_STRING);
        return 0;
      }
      data[length] = 0;
      cpu.str_top = data + length + 1;
    }
  } else {
    data = string_stack_room(length + 1);
    // The result is set even on failure, so that the caller of the built-in finds a valid empty
    // string in entry 0.
    if (!data) {
      ret_sval_shared(const_cast<char*>(""), 0, SYMF_STRING);
      return 0;
    }
    if (length) memcpy(data, text, static_cast<size_t>(length));
    data[length] = 0;
    cpu.str_top = data + length + 1;
  }
  ret_sval_shared(data, length, flags);
  return 3;
}

int ret_sval(const char* text, int32_t length) { return ret_sval_ex(text, length, 0); }

// ---- reading ----

// False, after the report, when s has no storage.
static bool has_storage(const symbol* s, const char* who) {
  // A null symbol is refused silently; only a symbol without storage is reported.
  if (!s) return false;
  if (!zero_pointer(s)) return true;
  report_zero_pointer(s, who);
  return false;
}

int32_t acc_lval(const symbol* s, const char* who) {
  if (!has_storage(s, who)) return 0;
  // The mask drops the reference and array bits, so a variable, a reference to it and an array of
  // its type take the same branch.
  switch (s->flags & 7) {
    case SYMF_LONG: return read_long(s);
    case SYMF_DOUBLE: return double_to_long(read_double(s));
    case SYMF_STRING: return text_to_long(s->value.s, cpu_text_len(s->value.s, s->size));
    default: report_illegal_type(s, who); return 0;
  }
}

double acc_dval(const symbol* s, const char* who) {
  if (!has_storage(s, who)) return 0.0;
  switch (s->flags & 7) {
    case SYMF_LONG: return read_long(s);
    case SYMF_DOUBLE: return read_double(s);
    case SYMF_STRING: return text_to_double(s->value.s, s->size);
    default: report_illegal_type(s, who); return 0.0;
  }
}

int acc_sval(const symbol* s, char* buf, int32_t size, int flags, const char* who) {
  if (!buf || size <= 0) return -1;
  // The buffer is emptied before any check of the symbol, so each later failure leaves the caller
  // an empty text.
  buf[0] = 0;
  if (!s) return -1;
  if (zero_pointer(s)) {
    report_zero_pointer(s, who);
    return -1;
  }
  char num[AL_DTOA_SIZE];
  const char* text;
  int32_t n;
  switch (s->flags & 15) {
    case 1: case 9: case 2: case 10:
      n = number_text(s, num, sizeof num, flags & 4);
      if (n < 0) return -1;
      text = num;
      break;
    case 4: case 12:
      text = s->value.s;
      n = cpu_text_len(text, s->size);
      break;
    default: report_illegal_type(s, "_get_aval"); return -1;
  }
  // One byte stays reserved for the NUL: with size 4, "ABCDE" gives "ABC" and counts as cut.
  int32_t limit = n < size - 1 ? n : size - 1;
  int32_t out = 0;
  bool cut;
  if (!(flags & 1)) {
    memcpy(buf, text, static_cast<size_t>(limit));
    out = limit;
    cut = n > limit;
  } else {
    // Blanks are held back until a non-blank follows within the limit.
    int32_t held = 0;
    for (int32_t i = 0; i < limit; i++) {
      if (text[i] == ' ') {
        held++;
        continue;
      }
      for (; held > 0; held--) buf[out++] = ' ';
      buf[out++] = text[i];
    }
    cut = false;
    // Only a non-blank beyond the limit counts as a cut. With size 4, "AB" and three blanks gives
    // "AB" and 0, while "AB", two blanks and "C" gives "AB" and 1.
    for (int32_t i = limit; i < n; i++)
      if (text[i] != ' ') cut = true;
  }
  buf[out] = 0;
  if (!cut) return 0;
  // The cut is still returned as 1 when flag 2 suppresses the message.
  if (!(flags & 2)) {
    char msg[96];
    snprintf(msg, sizeof msg, "Possible cut of in _get_sval(%.32s)\n", s->name ? s->name : "");
    cpu_message(3, msg);
  }
  return 1;
}

int32_t get_ival(const symbol* s) { return acc_lval(s, "get_ival"); }
int32_t get_lval_arg(const symbol* s) { return acc_lval(s, "get_lval"); }
double get_dval_arg(const symbol* s) { return acc_dval(s, "get_dval"); }

int get_aval(const symbol* s, const char** text, int32_t* length, int mode) {
  *text = "";
  *length = 0;
  // The flags are read without a null test, so s must be a real symbol here, unlike in acc_lval
  // and acc_sval.
  if (zero_pointer(s)) {
    report_zero_pointer(s, "get_sval");
    return -1;
  }
  switch (s->flags & 15) {
    case 1: case 9: case 2: case 10: {
      // Room for the longest number is asked for up front, since the length is known only after
      // formatting.
      char* at = string_stack_room(AL_DTOA_SIZE);
      if (!at) return -1;
      int32_t n = number_text(s, at, AL_DTOA_SIZE, false);
      if (n < 0) return -1;
      *text = at;
      *length = n;
      // In mode 0 the top stays below the number, so the caller must use the text before anything
      // else is put on the string stack. Modes 1 and 2 raise the top past the NUL and so keep it.
      if (mode >= 1) cpu.str_top = at + n + 1;
      return 0;
    }
    case 4: case 12: {
      const char* data = s->value.s;
      int32_t n = s->size;
      // A string left in place has no guaranteed NUL, so callers must go by the length. Mode 1
      // copies everything that is not yet on the string stack, and mode 2 spares constants of the
      // pool as well.
      bool keep = mode == 0 || on_string_stack(data) ||
                  (mode == 2 && cpu.pool_start && reinterpret_cast<const uint8_t*>(data) >= cpu.pool_start &&
                   reinterpret_cast<const uint8_t*>(data) < cpu.pool_end);
      if (!keep) {
        char* at = string_stack_room(n + 1);
        if (!at) return -1;
        // The full declared size is copied, zero bytes included, so the length is the same whether
        // or not a copy was made.
        memcpy(at, data, static_cast<size_t>(n));
        at[n] = 0;
        cpu.str_top = at + n + 1;
        data = at;
      }
      *text = data;
      *length = n;
      return 0;
    }
    default: report_illegal_type(s, "get_aval"); return -1;
  }
}

// ---- writing ----

namespace {

// The common checks of the writers: false after a report.
bool writable(const symbol* s, const char* who) {
  // Storage is checked first because the pool test below looks at the string's address.
  if (!has_storage(s, who)) return false;
  uint32_t t = s->flags & 7;
  // A string constant passed as an argument lies in the shared object's
  // pool: the copy a write would make goes with the argument entry unread,
  // so the write is left out and the constant stays as it is.
  if (t == SYMF_STRING && cpu.pool_start && reinterpret_cast<const uint8_t*>(s->value.s) >= cpu.pool_start &&
      reinterpret_cast<const uint8_t*>(s->value.s) < cpu.pool_end)
    return false;
  if (t != SYMF_LONG && t != SYMF_DOUBLE && t != SYMF_STRING) {
    report_illegal_type(s, who);
    return false;
  }
  return true;
}

// A reference is written through to the variable behind it; for an array the first element is set.
void store_long(symbol* s, int32_t v) {
  if (s->flags & BEHIND)
    *s->value.lp = v;
  else
    s->value.l = v;
}

void store_double(symbol* s, double v) {
  if (s->flags & BEHIND)
    *s->value.dp = v;
  else
    s->value.d = v;
}

// The return value is 0 whether the value was stored or refused, so callers cannot tell a refusal
// from it.
int put_long_as(symbol* s, int32_t v, const char* who) {
  if (!writable(s, who)) return 0;
  switch (s->flags & 7) {
    case SYMF_LONG: store_long(s, v); break;
    case SYMF_DOUBLE: store_double(s, v); break;
    default: {
      // The longest long, "-2147483648", takes 11 characters and a NUL, so 16 bytes are enough.
      char buf[16];
      int32_t n = al_ltos(v, buf);
      assign_string(s, buf, n, 0);
    }
  }
  return 0;
}

int put_text_as(symbol* s, const char* text, int32_t length, bool raw, const char* who) {
  if (!writable(s, who)) return 0;
  // Null becomes the empty text before strlen is reached. A numeric target then receives the
  // conversion of an empty text.
  if (!text) {
    text = "";
    length = 0;
  }
  if (length < 0) length = static_cast<int32_t>(strlen(text));
  switch (s->flags & 7) {
    case SYMF_LONG: store_long(s, text_to_long(text, length)); break;
    case SYMF_DOUBLE: store_double(s, text_to_double(text, length)); break;
    default:
      // Both ways take exactly length bytes of text; raw only selects the byte-wise assignment
      // routine.
      if (raw)
        assign_string_bytes(s, text, length, 0);
      else
        assign_string(s, text, length, 0);
  }
  return 0;
}

}  // namespace

int put_ival(symbol* s, int32_t v) { return put_long_as(s, v, "put_ival"); }
int put_lval(symbol* s, int32_t v) { return put_long_as(s, v, "put_lval"); }

int put_dval(symbol* s, double v) {
  if (!writable(s, "put_dval")) return 0;
  switch (s->flags & 7) {
    case SYMF_LONG: store_long(s, double_to_long(v)); break;
    case SYMF_DOUBLE: store_double(s, v); break;
    default: {
      char buf[AL_DTOA_SIZE];
      int32_t n = al_dtoa(v, buf, sizeof buf, 6);
      // A failed conversion stores the empty text and never passes a negative length on.
      if (n < 0) n = 0;
      assign_string(s, buf, n, 0);
    }
  }
  return 0;
}

int put_sval(symbol* s, const char* text, int32_t length) { return put_text_as(s, text, length, false, "put_sval"); }
int put_sval_raw(symbol* s, const char* text, int32_t length) {
  return put_text_as(s, text, length, true, "put_sval_raw");
}

// ---- arrays ----

namespace {

// The {stride, count} pair of dimension i (first dimension 0), or null.
const int32_t* dim_pair(const symbol* s, int i) {
  // dims.pairs points just past the last pair, so the pairs are found by counting backwards. With
  // three dimensions, the first pair is at pairs - 6 and the last at pairs - 2.
  if (!s->dims.pairs || i < 0 || i >= s->ndims) return nullptr;
  return s->dims.pairs - 2 * (s->ndims - i);
}

}  // namespace

int symbol_value_span(const symbol* s, void** address, int32_t* length) {
  *address = nullptr;
  *length = 0;
  if (!s) return -1;
  // For a plain number the address lies inside the symbol itself and is valid only as long as that
  // symbol. For number arrays size counts elements, so 10 longs give 40 bytes. A null address also
  // ends as -1.
  switch (s->flags & 0x1F) {
    case 1: *address = const_cast<symbol_value*>(&s->value); *length = 4; break;
    case 2: *address = const_cast<symbol_value*>(&s->value); *length = 8; break;
    case 4: case 12: *address = s->value.s; *length = s->size; break;
    case 9: *address = s->value.lp; *length = 4; break;
    case 10: *address = s->value.dp; *length = 8; break;
    case 17: *address = s->value.p; *length = s->size * 4; break;
    case 18: *address = s->value.p; *length = s->size * 8; break;
    case 20: *address = s->value.p; *length = symbol_data_size(s); break;
    default: return -1;
  }
  return *address ? 0 : -1;
}

int get_array_dims_ex(const symbol* s, int32_t* sizes, int mode) {
  if (!(s->flags & SYMF_ARRAY)) {
    if (s->flags & SYMF_STRING) {
      sizes[0] = s->size;
      return 1;
    }
    return 0;
  }
  // The caller's array must have room for ndims values; this is not checked here.
  int n = s->ndims;
  for (int i = 0; i < n; i++) {
    const int32_t* p = dim_pair(s, i);
    sizes[i] = p ? p[1] : 0;
  }
  // The string length is stored as the last dimension. Sizes 3, 5, 20 become 20, 3, 5; the ranges
  // overlap, hence memmove.
  if (mode == 1 && (s->flags & SYMF_STRING) && n > 1) {
    int32_t len = sizes[n - 1];
    memmove(sizes + 1, sizes, sizeof(int32_t) * static_cast<size_t>(n - 1));
    sizes[0] = len;
  }
  return n;
}

int get_array_dims(const symbol* s, int32_t* sizes) { return get_array_dims_ex(s, sizes, 0); }
int get_array_dims_base(const symbol* s, int32_t* sizes) { return get_array_dims_ex(s, sizes, 1); }

int get_array_ref(const symbol* s, void** data, uint32_t type_mask, int ndims, int32_t* sizes) {
  *data = nullptr;
  if (!(s->flags & SYMF_ARRAY)) {
    process_fatal_error("Not an array");
    return -1;
  }
  // One common type bit with the mask is enough, but the number of dimensions must match exactly.
  // For a string array the character dimension counts too.
  if (!(s->flags & type_mask & 7) || s->ndims != ndims || !s->value.p) {
    process_fatal_error("Type mismatch");
    return -1;
  }
  *data = s->value.p;
  if (sizes) get_array_dims_ex(s, sizes, 0);
  return 0;
}

int array_element_addr(symbol* result, const symbol* a, const int32_t* indexes, int count, int32_t length) {
  // result must not be the array symbol itself, because it is cleared before the name and data of
  // the array are read.
  if (!(a->flags & SYMF_ARRAY) || !a->value.p || !a->dims.pairs || count != a->ndims || count < 1) return -1;
  int64_t offset = 0;
  for (int i = 0; i < count; i++) {
    const int32_t* p = dim_pair(a, i);
    if (indexes[i] < 1 || indexes[i] > p[1]) return -1;
    // Strides count elements, not bytes, as the offset is added to a typed pointer. With stride
    // and count pairs {4, 3} and {1, 4}, indexes 2 and 3 give 1 * 4 + 2 * 1 = 6, the seventh
    // element.
    offset += int64_t(indexes[i] - 1) * p[0];
  }
  *result = symbol{};
  result->name = a->name;
  switch (a->flags & 7) {
    case SYMF_LONG:
      result->flags = SYMF_LONG | SYMF_POINTER;
      result->value.lp = a->value.lp + offset;
      // The size becomes the number of elements from this one to the end of the array: 12 elements
      // and offset 6 leave 6.
      result->size = static_cast<int32_t>(a->size - offset);
      return 0;
    case SYMF_DOUBLE:
      result->flags = SYMF_DOUBLE | SYMF_POINTER;
      result->value.dp = a->value.dp + offset;
      result->size = static_cast<int32_t>(a->size - offset);
      return 0;
    case SYMF_STRING: {
      int32_t strlen_ = dim_pair(a, count - 1)[1];
      // In a string of 20 bytes, position 5 leaves 16, so a wanted length of 30 or -1 becomes 16.
      int32_t rest = strlen_ - (indexes[count - 1] - 1);
      if (length < 0 || length > rest) length = rest;
      // With several dimensions the result is a plain string reference into the array. With one,
      // the array flag stays and SYMF_EXPR is added.
      if (count > 1)
        result->flags = (a->flags & ~(SYMF_ARRAY | SYMF_COMBINED)) | SYMF_POINTER;
      else
        result->flags = a->flags | SYMF_EXPR;
      result->value.s = a->value.s + offset;
      result->dims.data = result->value.s;
      result->size = length;
      result->ndims = 1;
      return 0;
    }
    default: return -1;
  }
}

int symbol_bind(symbol* target, const symbol* source, int mode, uint32_t type_mask) {
  void* at;
  int32_t len;
  if (symbol_value_span(source, &at, &len) != 0) return -1;
  // SYMF_POINTER is left out of the compared bits, so a long and a reference to a long count as
  // the same kind.
  constexpr uint32_t kind = SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_ARRAY | SYMF_FIXED | SYMF_TSS_STRING | 0x40000;
  bool shaped = source->flags & (SYMF_STRING | SYMF_ARRAY);
  if (mode & 1) {
    // Flags of the target outside these bits survive the binding.
    target->flags = (target->flags & ~kind) | (source->flags & kind & ~type_mask);
  } else {
    if ((target->flags & kind) != (source->flags & kind)) return -2;
    if (shaped) {
      void* tat;
      // A target that has no storage yet starts with the source's length, so only its size and
      // number of dimensions can fail the comparison.
      int32_t tlen = len;
      if (target->value.p) symbol_value_span(target, &tat, &tlen);
      if (target->size != source->size || target->ndims != source->ndims || tlen != len) return -3;
    }
  }
  if (shaped) {
    target->value = source->value;
    target->dims = source->dims;
    target->size = source->size;
    target->ndims = source->ndims;
  } else {
    // A number is bound by making the target a reference. If the source holds its value inline,
    // the address points into the source symbol, which must then outlive the target.
    target->flags |= SYMF_POINTER;
    target->value.p = at;
    target->size = 1;
  }
  return 0;
}

// ---- by name and predefined slots ----

int put_dval_by_name(const char* name, double v) {
  // An unknown name is no error: the put functions do nothing and return 0, and get_ival_by_name
  // gives 0, just like a variable that holds 0.
  symbol* s = find_symbol(name);
  return s ? put_dval(s, v) : 0;
}
int put_ival_by_name(const char* name, int32_t v) {
  symbol* s = find_symbol(name);
  return s ? put_ival(s, v) : 0;
}
int put_sval_by_name(const char* name, const char* text) {
  symbol* s = find_symbol(name);
  return s ? put_sval(s, text, -1) : 0;
}
int32_t get_ival_by_name(const char* name) {
  symbol* s = find_symbol(name);
  return s ? get_ival(s) : 0;
}

static void copy_value_text(const symbol* s, char* buf, int32_t size) {
  if (!buf || size <= 0) return;
  buf[0] = 0;
  if (!s) return;
  const char* text;
  int32_t n;
  // Mode 0 leaves the string stack's top alone, which is enough because the text is copied out at
  // once. On failure the buffer keeps the empty text set above.
  if (get_aval(s, &text, &n, 0) != 0) return;
  // Strings come with their declared size, so the length is brought down to the actual text;
  // numbers already have their exact length.
  if (s->flags & SYMF_STRING) n = cpu_text_len(text, n);
  if (n > size - 1) n = size - 1;
  memcpy(buf, text, static_cast<size_t>(n));
  buf[n] = 0;
}

void get_sval_by_name(const char* name, char* buf, int32_t size) { copy_value_text(find_symbol(name), buf, size); }

static symbol* predef(int n) {
  // Without a current process, or with a number outside the table, there is no slot, and the
  // callers fall back to 0 or the empty text.
  if (!proces_header || n < 0 || n >= PREDEF_SLOTS) return nullptr;
  return proces_header->predef_slots[n];
}

int32_t get_predef_ival(int n) {
  symbol* s = predef(n);
  return s ? get_ival(s) : 0;
}
void get_predef_sval(int n, char* buf, int32_t size) { copy_value_text(predef(n), buf, size); }

int put_predef_lval(int n, int32_t v) {
  symbol* s = predef(n);
  if (!s) return 0;
  // The value is stored without the checks of put_lval, so the slot must hold a long.
  store_long(s, v);
  // The debugger stops at a changed error number when it traces functions.
  if (n == 0 && mr_opt.trace_level && (dbg_flags & DBG_dbgcpu) && (dbg_flags & DBG_dbgfun)) cpu.w26 = s;
  return 1;
}

int put_predef_sval(int n, const char* text) {
  symbol* s = predef(n);
  return s ? put_sval(s, text, -1) : 0;
}

// Slots are matched by the address of the symbol, not by its name, so a copy of a predefined
// variable is not recognised.
int predef_slot_of(const symbol* s) {
  if (!proces_header || !s) return -1;
  for (int i = 0; i < PREDEF_SLOTS; i++)
    if (proces_header->predef_slots[i] == s) return i;
  return -1;
}
