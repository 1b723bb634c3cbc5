// sprintf$ and vsprintf$ over the printf engine, the helpers the built-ins
// of these files share, and their installation.
#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"

#include <cstring>

#include "builtins/bi_fmt_int.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"

int32_t fmt_text_len(const char* s, int32_t n) {
  if (n <= 0 || !s) return 0;
  const void* z = memchr(s, 0, static_cast<size_t>(n));
  return z ? static_cast<int32_t>(static_cast<const char*>(z) - s) : n;
}

bool fmt_arg_text(const symbol* s, char* buf, int32_t size, fmt_text* out, const char* who) {
  *out = fmt_text{};
  if (!s) return false;
  if (s->flags & SYMF_STRING) {
    if (!s->value.s) {
      report_zero_pointer(s, who);
      return false;
    }
    out->data = s->value.s;
    out->len = fmt_text_len(s->value.s, s->size);
    out->tss = (s->flags & SYMF_TSS_STRING) != 0;
    return true;
  }
  if (acc_sval(s, buf, size, 1 | 2, who) < 0) return false;
  out->data = buf;
  out->len = static_cast<int32_t>(strlen(buf));
  return true;
}

int fmt_ret_empty() {
  static char empty[1];
  ret_sval_shared(empty, 0, SYMF_STRING);
  return 0;
}

namespace {

int32_t format_entries(const symbol_stack_entry* first, int32_t count, char* out, int32_t size, const char* format,
                       int32_t format_len, ...) {
  va_list ap;
  va_start(ap, format_len);
  int32_t n = mir_vprtf(first, count, out, size, format, format_len, ap);
  va_end(ap);
  return n;
}

// The text of the entries after first, by the format of argument 0, as the
// string result at the top of the string stack. A text that does not fit
// the room left there is the process's string stack overflow.
int format_to_stack(const symbol_stack_entry* first, int32_t count, const char* who) {
  char num[AL_DTOA_SIZE];
  fmt_text f;
  if (!fmt_arg_text(arg(0), num, sizeof num, &f, who)) return fmt_ret_empty();
  char* at = string_stack_room(1);
  if (!at) return fmt_ret_empty();
  auto room = static_cast<int32_t>(cpu.str_base + STRING_STACK_SIZE - at);
  int32_t n = format_entries(first, count, at, room, f.data, f.len);
  if (n < 0) return fmt_ret_empty();
  if (n >= room) {
    string_stack_room(n + 1);  // the overflow error
    return fmt_ret_empty();
  }
  return ret_sval_ex(at, n, f.tss);
}

int bi_sprintf(int argc) {
  if (!bi_time_need(argc, 1, "sprintf$")) return 0;
  return format_to_stack(arg_entry(0), argc - 1, "sprintf$");
}

// The values are the running function's arguments from the n-th on (n is
// taken into 1 .. argc + 1 of that function).
int bi_vsprintf(int argc) {
  if (!bi_time_need(argc, 2, "vsprintf$")) return 0;
  const adres_frame* f = cpu.adr_top;
  int32_t fargc = f && f->saved_symbol_top ? f->argc : 0;
  int32_t n = get_lval_arg(arg(1));
  if (n < 1) n = 1;
  if (n > fargc + 1) n = fargc + 1;
  // The engine starts at the entry before argument n.
  const symbol_stack_entry* first = fargc ? f->saved_symbol_top + (n - 1 - fargc) : arg_entry(1);
  return format_to_stack(first, fargc - n + 1, "vsprintf$");
}

}  // namespace

const builtin_impl bi_fmt_builtins[] = {
    {"sprintf$", bi_sprintf},
    {"vsprintf$", bi_vsprintf},
    {nullptr, nullptr},
};

namespace {

// Amount formats of format.round resolve through the current process's
// company, as the A directive does.
int amount_mask_lookup(const char* code, const char* currency, const void*, char* out, size_t size) {
  return prtf_amount_mask(code, currency, out, size, nullptr, 0) == 0 ? 0 : 1;
}

}  // namespace

const al_bi_hooks bi_al_hooks = {.edit_mask = amount_mask_lookup};
