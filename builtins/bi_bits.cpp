// Bit operations on 32-bit longs, and numbers packed into byte strings:
// one value at a time at the start of a variable's storage, or whole
// arrays record by record (many.to.string).
//
// Integers are laid most significant byte first; floats and doubles in the
// machine's order, least significant byte first. A store or load reaches
// from the data pointer to the end of the variable's data, so an element
// of a string array may take a value that runs into the elements after it;
// never past the variable.
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt_int.h"
#include "general/lib/al_1/al_float.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"

namespace {

int32_t n_arg(int i) { return get_lval_arg(arg(i)); }

// Shared body of the two-operand bit builtins. The lambdas capture nothing, so they convert to the
// plain function pointer op. Operands go in as unsigned, which keeps left shifts of negative longs
// well defined, and the result is turned back into a signed long. With too few arguments no result
// is set here.
int bit2(int argc, const char* name, uint32_t (*op)(uint32_t, uint32_t)) {
  if (!bi_time_need(argc, 2, name)) return 0;
  ret_lval(static_cast<int32_t>(op(static_cast<uint32_t>(n_arg(0)), static_cast<uint32_t>(n_arg(1)))));
  return 0;
}

int bi_bit_and(int argc) {
  return bit2(argc, "bit.and", [](uint32_t a, uint32_t b) { return a & b; });
}
int bi_bit_or(int argc) {
  return bit2(argc, "bit.or", [](uint32_t a, uint32_t b) { return a | b; });
}
int bi_bit_exor(int argc) {
  return bit2(argc, "bit.exor", [](uint32_t a, uint32_t b) { return a ^ b; });
}
int bi_bit_in(int argc) {
  // The first argument is the mask: the result is 1 only when every mask bit is also set in v.
  // Mask 5 gives 1 for 7 and 0 for 4; mask 0 gives 1 for any value.
  return bit2(argc, "bit.in", [](uint32_t bits, uint32_t v) { return (v & bits) == bits ? 1u : 0u; });
}
int bi_bit_shiftl(int argc) {
  // The count is cut to 0..31 because C++ leaves a shift by 32 or more undefined. A count of 32
  // therefore shifts by 0 and returns the value unchanged, and -1 shifts by 31.
  return bit2(argc, "bit.shiftl", [](uint32_t a, uint32_t n) { return a << (n & 31); });
}
int bi_bit_shiftr(int argc) {
  // The cast back to signed makes the shift copy the sign bit: -8 shifted by 1 gives -4, not a
  // large positive number.
  return bit2(argc, "bit.shiftr",
              [](uint32_t a, uint32_t n) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> (n & 31)); });
}

int bi_bit_inv(int argc) {
  if (!bi_time_need(argc, 1, "bit.inv")) return 0;
  ret_lval(static_cast<int32_t>(~static_cast<uint32_t>(n_arg(0))));
  return 0;
}

// The storage from s's data pointer to the end of its variable's data, when
// it holds need bytes; null after the report.
uint8_t* storage_of(const symbol* s, int32_t need, const char* name) {
  void* at;
  int32_t len;
  // Without a span there is nothing to read or write. The flags only choose the message: a zero
  // pointer for kinds that can have storage behind them, an illegal type for the rest.
  if (symbol_value_span(s, &at, &len) != 0) {
    if (s->flags & (SYMF_STRING | SYMF_POINTER | SYMF_ARRAY | SYMF_BASED))
      report_zero_pointer(s, name);
    else
      report_illegal_type(s, name);
    return nullptr;
  }
  auto* p = static_cast<uint8_t*>(at);
  auto* end = static_cast<uint8_t*>(s->data_end);
  // The length is only ever widened. An element of 2 bytes that starts 6 bytes before data_end
  // gets length 6, so a 4-byte store fits. With a null data_end the test fails and the span's own
  // length stands.
  if (end > p && end - p > len) len = static_cast<int32_t>(end - p);
  if (len < need) {
    process_fatal_error("%s(): '%s' holds %d bytes, %d needed", name, s->name ? s->name : "", len, need);
    return nullptr;
  }
  return p;
}

void put_be(uint8_t* p, uint32_t v, int bytes) {
  // Fills from the last byte backwards, taking the low byte of v each time. Higher bits are
  // dropped without a report: 300 stored in one byte leaves 44.
  for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

uint32_t get_be(const uint8_t* p, int bytes, bool swap) {
  uint32_t v = 0;
  // Bytes 12 34 (hex) give 0x1234, or 0x3412 with swap. Fewer than four bytes leave the upper bits
  // zero, so a caller that wants a sign must narrow the result itself.
  for (int i = 0; i < bytes; i++) v = v << 8 | p[swap ? bytes - 1 - i : i];
  return v;
}

// Integers: the low `bytes` bytes of the long, high byte first.
int store_int(int argc, const char* name, int bytes) {
  if (!bi_time_need(argc, 2, name)) return 0;
  auto v = static_cast<uint32_t>(n_arg(0));
  if (uint8_t* p = storage_of(arg(1), bytes, name)) put_be(p, v, bytes);
  return 0;
}

int bi_store_byte(int argc) { return store_int(argc, "store.byte", 1); }
int bi_store_short(int argc) { return store_int(argc, "store.short", 2); }
int bi_store_long(int argc) { return store_int(argc, "store.long", 4); }

int bi_store_float(int argc) {
  if (!bi_time_need(argc, 2, "store.float")) return 0;
  double v = get_dval_arg(arg(0));
  if (uint8_t* p = storage_of(arg(1), 4, "store.float")) al_put_float(v, p);
  return 0;
}

int bi_store_double(int argc) {
  if (!bi_time_need(argc, 2, "store.double")) return 0;
  double v = get_dval_arg(arg(0));
  if (uint8_t* p = storage_of(arg(1), 8, "store.double")) al_put_double(v, p);
  return 0;
}

// The source's first `bytes` bytes, reversed when the swap argument is 1.
const uint8_t* load_source(int argc, const char* name, int bytes, bool* swap, uint8_t* reversed) {
  // Null tells the caller to do nothing more: the result is then either untouched here (too few
  // arguments) or already set to 0 (no usable storage).
  if (!bi_time_need(argc, 1, name)) return nullptr;
  *swap = argc >= 2 && n_arg(1) == 1;
  const uint8_t* p = storage_of(arg(0), bytes, name);
  if (!p) {
    ret_lval(0);
    return nullptr;
  }
  // Callers that decode floats pass a buffer of at least `bytes` bytes, so the swap never alters
  // the variable itself. The integer loaders pass null, get the storage in its own order and apply
  // the swap in get_be.
  if (reversed) {
    for (int i = 0; i < bytes; i++) reversed[i] = p[*swap ? bytes - 1 - i : i];
    return reversed;
  }
  return p;
}

int bi_load_byte(int argc) {
  bool swap;
  // One byte has no order, so swap is ignored. The value is unsigned, 0 to 255, unlike load.short,
  // which keeps a sign.
  if (const uint8_t* p = load_source(argc, "load.byte", 1, &swap, nullptr)) ret_lval(p[0]);
  return 0;
}

int bi_load_short(int argc) {
  bool swap;
  // The int16_t cast extends the sign: bytes FF FE make 65534, which becomes -2.
  if (const uint8_t* p = load_source(argc, "load.short", 2, &swap, nullptr))
    ret_lval(static_cast<int16_t>(get_be(p, 2, swap)));
  return 0;
}

int bi_load_long(int argc) {
  bool swap;
  if (const uint8_t* p = load_source(argc, "load.long", 4, &swap, nullptr))
    ret_lval(static_cast<int32_t>(get_be(p, 4, swap)));
  return 0;
}

int bi_load_float(int argc) {
  bool swap;
  uint8_t b[4];
  if (const uint8_t* p = load_source(argc, "load.float", 4, &swap, b)) ret_dval(al_get_float(p));
  return 0;
}

int bi_load_double(int argc) {
  bool swap;
  uint8_t b[8];
  if (const uint8_t* p = load_source(argc, "load.double", 8, &swap, b)) ret_dval(al_get_double(p));
  return 0;
}

// ---- many.to.string ----

const char* type_name(uint32_t flags) {
  switch (flags & 7) {
    case SYMF_LONG:
      return "LONG";
    case SYMF_DOUBLE:
      return "DOUBLE";
    default:
      return "STRING";
  }
}

// The array kind a letter needs (0: not checked).
uint32_t letter_kind(char c) {
  switch (c) {
    case 'B':
    case 'I':
    case 'L':
    case 'b':
    case 'i':
    case 'l':
      return SYMF_LONG;
    case 'D':
    case 'F':
    case 'd':
    case 'f':
      return SYMF_DOUBLE;
    case 'M':
    case 'S':
    case 'm':
    case 's':
      return SYMF_STRING;
    default:
      return 0;
  }
}

// One array of the record: its data, element size and count.
struct packed_array {
  const uint8_t* data;
  int32_t element;  // bytes
  // Whole elements over all dimensions, not just the first.
  int32_t count;
};

// The result after a fatal error.
int failed() {
  // Used after a comma behind the error report, so that one return statement reports, sets the
  // result to -1 and returns 0.
  ret_lval(-1);
  return 0;
}

constexpr int MAX_PACKED = 255;  // arrays of one call

int bi_many_to_string(int argc) {
  if (!bi_time_need(argc, 3, "many.to.string")) return 0;
  char fbuf[AL_DTOA_SIZE];
  fmt_text f;
  if (!fmt_arg_text(arg(1), fbuf, sizeof fbuf, &f, "many.to.string")) return failed();
  // Trailing blanks are padding, not format letters: "BL  " asks for two arrays.
  int32_t letters = f.len;
  while (letters > 0 && f.data[letters - 1] == ' ') letters--;
  // Target, format and count come first; each argument after them is an array matched to the
  // letter at the same position.
  int32_t arrays = argc - 3;
  if (arrays != letters)
    return process_fatal_error("many.to.string(): number of supplied arrays (%d) does not match expected format elements (%d)",
                        arrays, letters),
           failed();
  int32_t count = get_lval_arg(arg(2));
  packed_array a[MAX_PACKED];
  if (arrays > MAX_PACKED) return process_fatal_error("many.to.string(): more than %d arrays", MAX_PACKED), failed();
  for (int i = 0; i < arrays; i++) {
    const symbol* s = arg(3 + i);
    void* data;
    if (get_array_ref(s, &data, SYMF_LONG | SYMF_DOUBLE | SYMF_STRING, s->ndims, nullptr) != 0) return failed();
    char c = f.data[i];
    uint32_t want = letter_kind(c);
    if (want && (s->flags & 7) != want)
      return process_fatal_error("many.to.string(format element %i): '%s' expected '%s' ('%c')", i, type_name(s->flags),
                          type_name(want), c),
             failed();
    int32_t sizes[OBJ_MAX_DIMS_SYMBOL + 1];
    int n = get_array_dims(s, sizes);
    void* at;
    int32_t bytes;
    symbol_value_span(s, &at, &bytes);
    a[i].data = static_cast<const uint8_t*>(data);
    // A string array's last dimension is its string length, so that is the step from one element
    // to the next. With sizes 10 and 20 the element is 20 bytes, and 200 bytes of storage make 10
    // elements.
    a[i].element = (s->flags & SYMF_STRING) ? sizes[n - 1] : (s->flags & SYMF_DOUBLE) ? 8 : 4;
    a[i].count = a[i].element > 0 ? bytes / a[i].element : 0;
    // Checking count against each array here lets the packing loop read its elements without
    // further bounds tests.
    if (count > a[i].count)
      return process_fatal_error("many.to.string(): '%s' has %d elements, %d needed", s->name ? s->name : "", a[i].count,
                          count),
             failed();
  }
  symbol* target = arg(0);
  void* tat;
  int32_t size;
  if (symbol_value_span(target, &tat, &size) != 0) {
    report_zero_pointer(target, "many.to.string");
    return failed();
  }
  auto* out = static_cast<uint8_t*>(tat);
  // Bytes behind the last packed record stay zero. A count of zero leaves the whole target cleared
  // and returns 0.
  memset(out, 0, static_cast<size_t>(size));
  int32_t pos = 0;
  // Element r of each array is packed before any element r + 1, without alignment gaps: format
  // "BL" with count 2 gives byte, long, byte, long, 10 bytes in all.
  for (int32_t r = 0; r < count; r++) {
    for (int i = 0; i < arrays; i++) {
      char c = f.data[i];
      const uint8_t* e = a[i].data + static_cast<int64_t>(r) * a[i].element;
      int32_t need, text = 0;
      switch (c) {
        case 'B':
          need = 1;
          break;
        case 'I':
          need = 2;
          break;
        case 'L':
        case 'F':
          need = 4;
          break;
        case 'D':
          need = 8;
          break;
        case 'M':
        case 'S':
          // Room asked for and room used differ: "AB" in an element of 10 needs 10 free bytes but
          // advances pos by only 3. A full element of 10 needs and uses 11.
          text = fmt_text_len(reinterpret_cast<const char*>(e), a[i].element);
          while (text > 0 && e[text - 1] == ' ') text--;
          // The element's full length, and room for the zero byte.
          need = text + 1 > a[i].element ? text + 1 : a[i].element;
          break;
        default:
          return process_fatal_error("many.to.string(): Illegal type '%c' (element %d)", c, i + 1), failed();
      }
      // Tested before each write. An error here leaves the records packed so far in the target,
      // with -1 as the result.
      if (pos + need > size)
        return process_fatal_error("many.to.string(): dest. buffer too small (size %d) for type '%c'(nr. %d) element %d", size,
                            c, i + 1, r + 1),
               failed();
      int32_t v;
      double d;
      switch (c) {
        case 'B':
        case 'I':
        case 'L':
          // Copied out rather than read through a cast, which would need an aligned address.
          // put_be then keeps the low bytes: 258 packed as 'B' becomes 2.
          memcpy(&v, e, 4);
          put_be(out + pos, static_cast<uint32_t>(v), need);
          pos += need;
          break;
        case 'F':
        case 'D':
          memcpy(&d, e, 8);
          if (c == 'F')
            al_put_float(d, out + pos);
          else
            al_put_double(d, out + pos);
          pos += need;
          break;
        // Only 'M' and 'S' get here, as the first switch has refused other letters.
        default:
          memcpy(out + pos, e, static_cast<size_t>(text));
          out[pos + text] = 0;
          pos += text + 1;
      }
    }
  }
  // The bytes used, including the zero byte after each string, not the target's size.
  ret_lval(pos);
  return 0;
}

}  // namespace

// The null pair ends the table, so new entries belong above it.
const builtin_impl bi_bits_builtins[] = {
    {"bit.and", bi_bit_and},
    {"bit.or", bi_bit_or},
    {"bit.exor", bi_bit_exor},
    {"bit.inv", bi_bit_inv},
    {"bit.in", bi_bit_in},
    {"bit.shiftl", bi_bit_shiftl},
    {"bit.shiftr", bi_bit_shiftr},
    {"store.byte", bi_store_byte},
    {"store.short", bi_store_short},
    {"store.long", bi_store_long},
    {"store.float", bi_store_float},
    {"store.double", bi_store_double},
    {"load.byte", bi_load_byte},
    {"load.short", bi_load_short},
    {"load.long", bi_load_long},
    {"load.float", bi_load_float},
    {"load.double", bi_load_double},
    {"many.to.string", bi_many_to_string},
    {nullptr, nullptr},
};
