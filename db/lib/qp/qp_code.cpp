// The code registry, filled from QP_CODE_LIST.
#include "db/lib/qp/qp_code.h"

#include "db/lib/qp/qp_err.h"

namespace {
struct code_entry {
  int32_t code;  // the code itself once registered
  const char* name;
  uint32_t flags;
  bool registered;
};
code_entry g_codes[QP_CODE_MAX];

const code_entry* lookup(int32_t code, const char* file, int line) {
  static const code_entry none{0, nullptr, 0};
  if (code < 0 || code >= QP_CODE_MAX) {
    qp_illegal_condition(file, line);
    return &none;
  }
  const code_entry* e = &g_codes[code];
  if (!e->registered || e->code != code) qp_illegal_condition(file, line);
  return e;
}
}  // namespace

void qp_code_register(int32_t code, const char* name, uint32_t flags) {
  if (code < 0 || code >= QP_CODE_MAX) {
    QP_ILLEGAL_CONDITION();
    return;
  }
  code_entry& e = g_codes[code];
  if (e.registered) sql_trace_printf(0, "Dumplicate entry %d\n", code);
  e = code_entry{code, name, flags, true};
}

void qp_code_init() {
  // once per run: its callers (the lexer, the driver's evaluator) each make
  // sure of it, and a second pass would only trace every entry again
  static bool done = false;
  if (done) return;
  done = true;
#define QP_CODE_REG(code, name, text, flags) qp_code_register(code, text, flags);
  QP_CODE_LIST(QP_CODE_REG)
#undef QP_CODE_REG
}

const char* qp_code_name_at(int32_t code, const char* file, int line) { return lookup(code, file, line)->name; }
uint32_t qp_code_flags_at(int32_t code, const char* file, int line) { return lookup(code, file, line)->flags; }

int32_t qp_code_where_ok(int32_t code) { return (qp_code_flags(code) & QP_CF_WHERE) ? 1 : 0; }
int32_t qp_code_having_ok(int32_t code) { return (qp_code_flags(code) & QP_CF_HAVING) ? 1 : 0; }
