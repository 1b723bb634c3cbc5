// The minimum and maximum value of a symbol's domain, for the expression
// language's bound callbacks.
#include <cctype>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

static symbol* no_symbol() { return nullptr; }
static symbol* no_named(const char*) { return nullptr; }
static bool no_domain(const symbol*, const char*, minsym_domain*) { return false; }
static void default_bounds(bool, uint32_t* sl, uint32_t* sh, uint32_t* ml, uint32_t* mh) {
  *sl = *ml = ' ';
  *sh = *mh = '~';
}
static minsym_services g_services = {no_symbol, no_named, no_named, no_domain, default_bounds};

void minsym_set_services(const minsym_services& s) {
  g_services.current_field = s.current_field ? s.current_field : no_symbol;
  g_services.debugger_lookup = s.debugger_lookup ? s.debugger_lookup : no_named;
  g_services.table_record = s.table_record ? s.table_record : no_named;
  g_services.domain_of = s.domain_of ? s.domain_of : no_domain;
  g_services.char_bounds = s.char_bounds ? s.char_bounds : default_bounds;
}

const minsym_services& minsym_get_services() { return g_services; }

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
    s = g_services.current_field();
    if (!s) {
      proc_message(2, "get_minsym: No current form or field");
      put_long(out, 0);
      return -1;
    }
  } else {
    s = g_services.debugger_lookup(name);
    if (!s) s = find_symbol(name);
    if (!s) s = g_services.table_record(name);
  }
  have_domain = g_services.domain_of(s, s ? nullptr : name, &dom);
  if (!have_domain) {
    if (!s) {
      put_long(out, 0);
      return 0;
    }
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
      g_services.char_bounds(mode & 0x2, &sl, &sh, &ml, &mh);
      uint32_t c = dom.type == 6 ? (min ? (sl ? sl : ml) : (sh ? sh : mh)) : (min ? ml : mh);
      if ((mode & 0x2) && have_domain && dom.conversion)
        c = uint32_t(dom.conversion == 1 ? std::tolower(int(c & 0xff)) : std::toupper(int(c & 0xff)));
      int32_t n = dom.length < 0 ? 0 : dom.length;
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
