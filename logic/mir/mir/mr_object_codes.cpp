// Decoders of symbol, function-symbol and domain-patched records.
#include <cstdio>
#include <cstring>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"

// Folds w big-endian bytes into one value, so 01 2C with w 2 gives 300. It checks no bounds: the
// caller must have made sure that w bytes are there.
static uint32_t get_width(const uint8_t* p, uint32_t w) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < w; i++) v = (v << 8) | p[i];
  return v;
}

bool read_symbol_record(const uint8_t* rec, size_t avail, object_symbol_info* out) {
  if (avail < 1) return false;
  uint32_t f = symbol_code_flags(rec[0]);
  if (!f) return false;
  if (obj_st.single_byte) f &= ~SYMF_TSS_STRING;
  out->code = rec[0];
  out->width = (f & SYMF_EXPR) ? 4 : (f & SYMF_NOT_FIXED) ? 2 : 1;
  out->ndims = 0;
  out->size = 0;
  out->length = 1;
  // A DD_NAME record ends after its code byte here, so it returns with length 1 and its width mark
  // still in the flags.
  if (f & SYMF_DD_NAME) {
    out->flags = f;
    return true;
  }
  out->flags = f & ~(out->width == 4 ? uint32_t(SYMF_EXPR) : out->width == 2 ? uint32_t(SYMF_NOT_FIXED) : 0u);
  uint64_t factor = (f & SYMF_TSS_STRING) ? uint64_t(obj_st.tss_factor) : 1;
  if (f & SYMF_ARRAY) {
    if (avail < 2) return false;
    uint32_t k = rec[1];
    // Subtracting from avail, which is at least 2 here, avoids a sum that could wrap. k comes from
    // one byte, so it cannot exceed OBJ_MAX_DIMS.
    if (avail - 2 < uint64_t(k) * out->width) return false;
    for (uint32_t i = 0; i < k; i++) out->dims[i] = get_width(rec + 2 + i * out->width, out->width);
    out->ndims = k;
    out->length = 2 + k * out->width;
    // Only the first stored dimension counts characters: with factor 4, stored dimensions 10 and 3
    // become 40 and 3. The product is formed in 64 bits so that an overflow is refused instead of
    // wrapping.
    if (k && factor != 1) {
      uint64_t v = out->dims[0] * factor;
      if (v > UINT32_MAX) return false;
      out->dims[0] = uint32_t(v);
    }
  } else if (f & SYMF_STRING) {
    if (avail - 1 < out->width) return false;
    uint64_t v = get_width(rec + 1, out->width) * factor;
    if (v > UINT32_MAX) return false;
    out->size = uint32_t(v);
    out->ndims = 1;
    out->dims[0] = out->size;
    out->length = 1 + out->width;
  }
  return true;
}

bool read_function_symbol(const uint8_t* rec, size_t avail, object_function_symbol_info* out) {
  if (avail < 5) return false;
  uint32_t f = symbol_code_flags(rec[0]);
  if (!f) return false;
  out->code = rec[0];
  out->flags = f;
  // An EXTERN record is also 5 bytes long but keeps its library index in the last two; bytes 1 and
  // 2 are not read.
  if (f & SYMF_EXTERN) {
    out->code_offset = 0;
    out->library_index = uint16_t(get_width(rec + 3, 2));
  } else {
    out->code_offset = get_width(rec + 1, 4);
    out->library_index = 0;
  }
  return true;
}

void patch_domain_reference(uint8_t* rec, int32_t length, int32_t type) {
  uint32_t f = symbol_code_flags(rec[0]);
  if (!obj_st.single_byte && type == 14) {
    int code = symbol_flags_to_code(f | SYMF_TSS_STRING);
    // A negative result means that no code exists for these flags, and the record then keeps its
    // old code byte.
    if (code >= 0 && code != rec[0]) rec[0] = uint8_t(code);
    f |= SYMF_TSS_STRING;
  }
  if (f & SYMF_DD_NAME) return;
  uint32_t w = (f & SYMF_EXPR) ? 4 : (f & SYMF_NOT_FIXED) ? 2 : 1;
  uint8_t* field = nullptr;
  if (f & SYMF_ARRAY)
    field = rec[1] ? rec + 2 : nullptr;
  else if (f & SYMF_STRING)
    field = rec + 1;
  if (!field) return;
  uint32_t v = uint32_t(length);
  // Stores the length big-endian in the record's own field width: 300 in a 2-byte field becomes 01
  // 2C.
  for (uint32_t i = 0; i < w; i++) field[i] = uint8_t(v >> (8 * (w - 1 - i)));
}
