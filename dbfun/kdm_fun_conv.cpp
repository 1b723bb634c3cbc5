// Conversion between a binding's record buffer (dictionary layout: integers
// big-endian, floating-point values little-endian IEEE) and the program's
// column variables, and the MOVE helpers for record variables.
#include <algorithm>
#include <cstring>

#include "db/lib/qpd/qpd.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// Bytes of one element in the record; 0 for strings and combined columns.
int element_bytes(uint8_t type) {
  // Both conversions skip a column when this gives 0, so a type not listed here is left out
  // silently. Strings are copied by their size before this is asked. DD_FLOAT takes 4 bytes in the
  // record although its variable holds a double.
  switch (type) {
    case DD_BYTE:
    case DD_ENUM: return 1;
    case DD_SHORT: return 2;
    case DD_LONG:
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET:
    case DD_FLOAT: return 4;
    case DD_DOUBLE: return 8;
    default: return 0;
  }
}

double read_float(const dd_column& c, const uint8_t* at) {
  double v = dd_get_float(at);
  // Widening a 4-byte float shows its inexact tail: a stored 0.1 reads as about 0.10000000149. The
  // domain's rounding can take that off; without a domain the widened value is handed on as it is.
  if (c.domain) v = al_round(v, c.domain->diga, c.domain->rounding);
  return v;
}

// Byte and 16-bit columns take the low bits of their long.
int32_t read_int(int n, const uint8_t* at) {
  // Bytes are unsigned and 16-bit values signed: 0xFF reads as 255, 0xFFFF as -1.
  if (n == 1) return at[0];
  if (n == 2) return static_cast<int16_t>(al_get_be16(at));
  return static_cast<int32_t>(al_get_be32(at));
}
void write_int(int n, uint8_t* at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Higher bits are dropped without an error: 300 is stored in a byte as 44.
  if (n == 1) at[0] = static_cast<uint8_t>(u);
  else if (n == 2) al_put_be16(at, u & 0xFFFF);
  else al_put_be32(at, u);
}

symbol** column_table(const pr_table* e) { return static_cast<symbol**>(e->pr_columns); }

}  // namespace

void record_to_columns(pr_table* e) {
  // A binding over a plain buffer has no column variables. Doing nothing then lets db_call and the
  // others call both conversions without testing for columns.
  if (!e || !e->pr_columns || !e->table) return;
  const dd_table* t = e->table;
  symbol** vars = column_table(e);
  // Variable i belongs to dictionary column i, so both arrays must keep the same order; an empty
  // slot is a column without a variable.
  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    symbol* s = vars[i];
    if (!s || c.type == DD_COMBINED) continue;
    const uint8_t* at = e->rec + c.offset;
    if (c.type == DD_STRING || c.type == DD_MBSTRING) {
      // Exactly c.size bytes are copied and no terminator is added; the variable must have room
      // for the whole column.
      std::memcpy(s->value.s, at, c.size);
      continue;
    }
    int n = element_bytes(c.type);
    if (!n) continue;
    if (s->flags & SYMF_ARRAY) {
      // The elements lie next to each other in the record: a 16-bit column with dept 3 at offset
      // 10 is read at 10, 12 and 14.
      for (int k = 0; k < c.dept; k++, at += n) {
        if (c.type == DD_FLOAT) s->value.dp[k] = read_float(c, at);
        else if (c.type == DD_DOUBLE) s->value.dp[k] = dd_get_double(at);
        else s->value.lp[k] = read_int(n, at);
      }
    } else if (c.type == DD_FLOAT) {
      put_dval(s, read_float(c, at));
    } else if (c.type == DD_DOUBLE) {
      put_dval(s, dd_get_double(at));
    } else {
      put_lval(s, read_int(n, at));
    }
  }
}

// The reverse of record_to_columns. It must run before anything reads e->rec on behalf of the
// program, or the values last assigned to the variables are missed.
void columns_to_record(pr_table* e) {
  if (!e || !e->pr_columns || !e->table) return;
  const dd_table* t = e->table;
  symbol** vars = column_table(e);
  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    symbol* s = vars[i];
    if (!s || c.type == DD_COMBINED) continue;
    uint8_t* at = e->rec + c.offset;
    if (c.type == DD_STRING || c.type == DD_MBSTRING) {
      std::memcpy(at, s->value.s, c.size);
      continue;
    }
    int n = element_bytes(c.type);
    if (!n) continue;
    bool array = s->flags & SYMF_ARRAY;
    // A scalar passes through the loop once, so k and the step of at matter only for arrays.
    for (int k = 0; k < (array ? c.dept : 1); k++, at += n) {
      if (c.type == DD_FLOAT) dd_put_float(at, static_cast<float>(array ? s->value.dp[k] : get_dval_arg(s)));
      else if (c.type == DD_DOUBLE) dd_put_double(at, array ? s->value.dp[k] : get_dval_arg(s));
      else write_int(n, at, array ? s->value.lp[k] : get_lval_arg(s));
    }
  }
}

// Null for any symbol that is not a dictionary record; the move helpers then fall back to a plain
// byte copy.
pr_table* record_binding(const symbol* s) {
  if (!s || !(s->flags & SYMF_COMBINED) || !(s->flags & SYMF_DD_NAME)) return nullptr;
  return static_cast<pr_table*>(s->extra);
}

namespace {
int32_t copy_bytes(symbol* target, const void* from, int32_t from_size) {
  // A shorter source leaves the rest of the target untouched, and the result is the target's size,
  // not the number of bytes moved: 12 bytes into a target of 20 return 20.
  int32_t n = std::min(target->size, from_size);
  if (n > 0) std::memmove(target->value.s, from, static_cast<size_t>(n));
  return target->size;
}
}  // namespace

int32_t move_record_to_plain(symbol* target, symbol* source) {
  pr_table* e = record_binding(source);
  if (!e) return copy_bytes(target, source->value.s, source->size);
  // Brings the buffer up to date with the variables before its bytes are taken.
  columns_to_record(e);
  return copy_bytes(target, e->rec, e->table->int_len);
}

int32_t move_plain_to_record(symbol* target, symbol* source) {
  pr_table* e = record_binding(target);
  if (!e) return copy_bytes(target, source->value.s, source->size);
  // A short source replaces only the front of the record. The columns behind it are then set again
  // from the bytes that were already in the buffer.
  int32_t n = std::min<int32_t>(e->table->int_len, source->size);
  if (n > 0) std::memmove(e->rec, source->value.s, static_cast<size_t>(n));
  record_to_columns(e);
  return target->size;
}

int32_t move_record_to_record(symbol* target, symbol* source) {
  pr_table* from = record_binding(source);
  pr_table* to = record_binding(target);
  if (!from || !to) return copy_bytes(target, source->value.s, source->size);
  // The order matters: source variables into its buffer, bytes across, then the target buffer into
  // its variables. memmove is used because both sides may be the same buffer.
  columns_to_record(from);
  int32_t n = std::min(from->table->int_len, to->table->int_len);
  if (n > 0) std::memmove(to->rec, from->rec, static_cast<size_t>(n));
  record_to_columns(to);
  return target->size;
}
