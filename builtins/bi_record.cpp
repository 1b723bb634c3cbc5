// Record and form-field helpers: key.compare orders two binary keys field
// by field by the fields' dictionary types, table.round rounds the double
// columns of table records to their domains' decimals, set.fields.default
// gives the fields of the current form their default values.
//
// The columns come from the dictionary and the fields from the forms
// through the tables of bi_hooks.h; until those layers are there the
// defaults find no columns and no form.
#include <cstring>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_hooks_int.h"
#include "charsets/tss_nls.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

constexpr int MAX_COLUMNS = 1024;
constexpr int MAX_FIELDS = 4096;

int32_t be32(const unsigned char* p) { return static_cast<int32_t>(al_get_be32(p)); }
int sign(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// The bytes of a key argument: a string's storage and declared size.
bool key_bytes(const symbol* s, const unsigned char** data, int32_t* size) {
  void* p = nullptr;
  int32_t n = 0;
  int kind = symbol_value_span(s, &p, &n);
  if (kind < 0 || !(s->flags & SYMF_STRING)) {
    report_illegal_type(s, "key.compare");
    return false;
  }
  if (!p) {
    report_zero_pointer(s, "key.compare");
    return false;
  }
  *data = static_cast<const unsigned char*>(p);
  *size = (s->flags & SYMF_ARRAY) ? n : s->size;
  return true;
}

int bi_key_compare(int argc) {
  if (argc < 4) return bi_lresult(0);
  const unsigned char *k1, *k2;
  int32_t n1, n2;
  if (!key_bytes(arg(0), &k1, &n1) || !key_bytes(arg(1), &k2, &n2)) return bi_lresult(0);
  void* spec_data = nullptr;
  int32_t spec_sizes[4];
  int32_t nfields = get_lval_arg(arg(3));
  if (nfields <= 0) return bi_lresult(0);
  if (get_array_ref(arg(2), &spec_data, SYMF_LONG, 1, spec_sizes) != 0) return bi_lresult(0);
  const int32_t* spec = static_cast<const int32_t*>(spec_data);
  if (static_cast<int64_t>(nfields) * 3 > spec_sizes[0]) {
    process_fatal_error("key.compare: %d fields need %d elements of field descriptions, the array has %d", nfields,
                        nfields * 3, spec_sizes[0]);
    return bi_lresult(0);
  }
  for (int32_t f = 0; f < nfields; f++) {
    int32_t off = spec[3 * f] - 1, len = spec[3 * f + 1], type = spec[3 * f + 2];
    if (type < 1 || type > 14 || type == 13) return bi_lresult(0);
    int32_t need = 0;
    switch (type) {
      case 2: need = 2; break;
      case 3: case 7: case 8: case 9: case 10: case 12: case 4: need = 4; break;
      case 5: need = 8; break;
      default: need = len; break;
    }
    // The field descriptions come from the program: every field must lie
    // inside both keys.
    if (off < 0 || len < 0 || need < 0 || int64_t(off) + need > n1 || int64_t(off) + need > n2) {
      process_fatal_error("key.compare: field %d (offset %d, length %d) lies outside the keys (%d and %d bytes)", f + 1,
                          off + 1, len, n1, n2);
      return bi_lresult(0);
    }
    const unsigned char* a = k1 + off;
    const unsigned char* b = k2 + off;
    int r = 0;
    switch (type) {
      case 1: case 6: case 11: case 14: {
        int c = TSSweight_ncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), len, len);
        r = c < 0 ? -1 : c > 0 ? 1 : 0;
        break;
      }
      case 2: {
        int16_t x = static_cast<int16_t>(a[0] << 8 | a[1]), y = static_cast<int16_t>(b[0] << 8 | b[1]);
        r = sign(x, y);
        break;
      }
      case 4: {
        float x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        r = sign(x, y);
        break;
      }
      case 5: {
        double x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        r = sign(x, y);
        break;
      }
      default: r = sign(be32(a), be32(b)); break;
    }
    if (r) return bi_lresult(r);
  }
  return bi_lresult(0);
}

void round_column(const bi_double_column& c) {
  symbol* v = c.var;
  if (!v || !(v->flags & SYMF_DOUBLE)) return;
  if (v->flags & SYMF_ARRAY) {
    if (!v->value.dp) return;
    for (int32_t i = 0; i < v->size; i++) v->value.dp[i] = al_round(v->value.dp[i], c.decimals, c.mode);
  } else if (v->flags & SYMF_POINTER) {
    if (v->value.dp) *v->value.dp = al_round(*v->value.dp, c.decimals, c.mode);
  } else {
    v->value.d = al_round(v->value.d, c.decimals, c.mode);
  }
}

// Rounds the table's double columns; only `only` when given.
void round_table(const char* table, const symbol* only) {
  static bi_double_column cols[MAX_COLUMNS];
  int n = bi_dict_double_columns(proces_header, table, cols, MAX_COLUMNS);
  for (int i = 0; i < n && i < MAX_COLUMNS; i++)
    if (!only || cols[i].var == only) round_column(cols[i]);
}

int bi_table_round(int argc) {
  if (!proces_header) return bi_lresult(0);
  if (argc == 0) {
    char main_table[sizeof proces_header->main_table + 1] = {};
    memcpy(main_table, proces_header->main_table, sizeof proces_header->main_table);
    if (main_table[0]) round_table(main_table, nullptr);
    return bi_lresult(0);
  }
  for (int i = 0; i < argc; i++) {
    symbol* a = arg(i);
    if ((a->flags & 7) == SYMF_STRING && !(a->flags & SYMF_ARRAY)) {
      // A table name: its first character is the table letter.
      char name[64];
      if (acc_sval(a, name, sizeof name, 1, "table.round") < 0 || !name[0] || !name[1]) continue;
      round_table(name + 1, nullptr);
      continue;
    }
    // A column variable: its name begins with the 8-character table name.
    if (!a->name || strlen(a->name) < 8) continue;
    char table[9];
    memcpy(table, a->name, 8);
    table[8] = 0;
    round_table(table, a);
  }
  return bi_lresult(0);
}

int bi_set_fields_default(int) {
  static bi_form_field fields[MAX_FIELDS];
  int n = proces_header ? bi_frm_form_fields(proces_header, fields, MAX_FIELDS) : -1;
  if (n <= 0) return bi_lresult(-1);
  if (n > MAX_FIELDS) {
    // Never cut a form silently: the fields past the buffer keep their values.
    proc_message(3, "set.fields.default: the form has %d fields, only the first %d get their defaults", n,
                 MAX_FIELDS);
    Log_mesg(LOG_HERE, "set.fields.default", LOG_FILE, "the form has %d fields, only the first %d get their defaults",
             n, MAX_FIELDS);
  }
  for (int i = 0; i < n && i < MAX_FIELDS; i++) {
    const bi_form_field& f = fields[i];
    symbol* v = f.var;
    if (!v) continue;
    symbol element{};
    if (v->flags & SYMF_ARRAY) {
      int32_t idx[2] = {f.occurrence, 1};
      int count = 1;
      if ((v->flags & SYMF_STRING) && v->ndims >= 2) {
        // A string array: the element, then the position of the segment.
        idx[1] = f.segment > 1 ? (f.segment - 1) * v->size + 1 : 1;
        count = 2;
      }
      if (array_element_addr(&element, v, idx, count, -1) != 0) {
        process_fatal_error("element %d of (%s) out of dims", f.occurrence, f.name ? f.name : "");
        return bi_lresult(-1);
      }
      v = &element;
    }
    int kind = v->flags & 7;
    int32_t l = 0;
    double d = 0;
    char text[4096] = "";
    if (f.eval_default && f.eval_default(&f, kind, &l, &d, text, sizeof text) != 0) {
      l = 0;
      d = 0;
      text[0] = 0;
    }
    if (kind == SYMF_LONG)
      put_lval(v, l);
    else if (kind == SYMF_DOUBLE)
      put_dval(v, d);
    else
      put_sval(v, text, -1);
  }
  return bi_lresult(0);
}

}  // namespace

void bi_trace_recv_dll(const char* args, const char* ret, int32_t mode) {
  if (dbg_flags & DBG_dbgfun) log_printf("RecvDLL: DsNstring[%s] DsNreturnString[%s] DsNmode[%d]\n", args, ret, mode);
}

extern const builtin_impl bi_record_builtins[] = {
    {"key.compare", bi_key_compare},
    {"table.round", bi_table_round},
    {"set.fields.default", bi_set_fields_default},
    {nullptr, nullptr},
};
