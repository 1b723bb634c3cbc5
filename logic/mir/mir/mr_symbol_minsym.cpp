// The minimum and maximum value of a symbol's domain, for the expression
// language's bound callbacks.
#include <cctype>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

// Answers with the lowest or highest value a symbol can hold, as a long, a double or a filled
// string. get_minsym finds the symbol, takes its domain from the dictionary or else derives a type
// from the symbol's flags, and switches on that type. The result's type tag is set together with
// the matching value, and the failing path fills the result too.
static void put_long(minsym_value* out, int32_t v) {
  out->type = 3;
  out->l = v;
}
static void put_double(minsym_value* out, double v) {
  out->type = 5;
  out->d = v;
}

int get_minsym(minsym_value* out, const char* name, int mode, char* buf, int32_t room) {
  bool min = mode & 0x4;
  symbol* s = nullptr;
  minsym_domain dom{};
  bool have_domain = false;
  if (!name) {
    s = mr_frm_current_field();
    if (!s) {
      proc_message(2, "get_minsym: No current form or field");
      put_long(out, 0);
      return -1;
    }
  } else {
    s = mr_dbg_lookup(name);
    if (!s) s = find_symbol(name);
    if (!s) s = mr_dict_table_record(proces_header, name);
  }
  // A name that matched no symbol is itself handed to the dictionary, so it can still have bounds.
  have_domain = mr_dict_domain_of(s, s ? nullptr : name, &dom);
  if (!have_domain) {
    if (!s) {
      put_long(out, 0);
      return 0;
    }
    // The first match wins: a symbol with both string flags counts as 14, not 6. With none of the
    // flags the type is 0, which the switch answers with long 0.
    dom.type = (s->flags & SYMF_LONG) ? 3 : (s->flags & SYMF_DOUBLE) ? 5 : (s->flags & SYMF_TSS_STRING) ? 14 : (s->flags & SYMF_STRING) ? 6 : 0;
    dom.length = s->size;
  }
  switch (dom.type) {
    case 1: put_long(out, min ? 0 : 127); break;
    case 2: put_long(out, min ? -32768 : 32767); break;
    case 3:
    case 9: put_long(out, min ? INT32_MIN : INT32_MAX); break;
    case 4: put_double(out, min ? -9.999999999999e31 : 9.999999999999e31); break;
    case 5: put_double(out, min ? -9.999999999999e75 : 9.999999999999e75); break;
    case 7: {
      static const int32_t last_day = date_to_daynum(9999, 12, 31);
      put_long(out, min ? 0 : last_day);
      break;
    }
    case 8: put_long(out, min ? 0 : INT32_MAX); break;
    case 11: put_long(out, have_domain ? (min ? dom.enum_low : dom.enum_high) : 127); break;
    case 12: put_long(out, min ? 0 : have_domain ? dom.set_bits : INT32_MAX); break;
    case 6:
    case 14: {
      uint32_t sl, sh, ml, mh;
      mr_ds_char_bounds(mode & 0x2, &sl, &sh, &ml, &mh);
      // Type 6 falls back to ml or mh when its own bound is 0; type 14 takes ml or mh directly.
      uint32_t c = dom.type == 6 ? (min ? (sl ? sl : ml) : (sh ? sh : mh)) : (min ? ml : mh);
      if ((mode & 0x2) && have_domain && dom.conversion)
        c = uint32_t(dom.conversion == 1 ? std::tolower(int(c & 0xff)) : std::toupper(int(c & 0xff)));
      int32_t n = dom.length < 0 ? 0 : dom.length;
      // Length 10 with room 4 fills 4 bytes. No terminator is written, so a reader needs
      // out->length.
      if (n > room) n = room;
      if (buf && n > 0) std::memset(buf, int(c & 0xff), size_t(n));
      out->type = 6;
      out->s = buf;
      out->length = buf ? n : 0;
      break;
    }
    default: put_long(out, 0); break;
  }
  return 0;
}
