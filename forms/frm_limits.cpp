// Built-ins on the current form and field that draw nothing: the field
// limits (set.min and its companions), is.option.on, act.zoom and
// reset.zoom.info, enum.descr$, and yrl.build / yrl.field, which let a
// report process write the variables of another process.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_case.h"
#include "charsets/tss_locale.h"
#include "db/lib/qpd/qpd.h"
#include "builtins/bi_zoom.h"
#include "forms/frm_field.h"
#include "forms/frm_file.h"
#include "forms/frm_limits.h"
#include "forms/frm_model.h"
#include "forms/frm_options.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_user.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// Reads a call's arguments through arg(i), sets a result with ret_lval or ret_sval and returns 0.
// The four set calls share one path: set_field_limit settles the type, limit_of gives the number
// or character, a value_cell wraps it and store_limit writes it to the variable. yrl.build must
// run before yrl.field, since it leaves the pid in the process's form block. act.zoom is entered
// twice, before and after the zoom, and CPUF_ZOOM_RETURN, which reset.zoom.info clears, decides
// whether the old exit text is freed.
constexpr int32_t kDomainName = 31;
constexpr int32_t kMaxLimitText = 1024;

std::string text_arg(int i, int32_t max) {
  std::vector<char> buf(size_t(max) + 1, 0);
  if (acc_sval(arg(i), buf.data(), max + 1, 3, "forms") < 0) return {};
  return buf.data();
}

// A domain by its full name, its package read when it is not loaded yet
// (the cached look-up alone finds only packages read before).
const dd_domain* find_domain(const char* name) {
  const dd_domain* d = dd_find_domain_cached(name);
  return d ? d : dd_find_domain(name);
}

bool exec_permission() { return (al_settings.exec_perms & 3) != 0; }

fattr* current_form() { return frm_current_form(proces_header); }

// ---- set.min, set.max, set.fmin, set.fmax ----

enum : int { LIM_DB = 1, LIM_FORM = 2, LIM_MIN = 4 };

// A double holds each 32-bit integer exactly, so number serves the integer and the floating types
// alike.
struct limit {
  bool text = false, store = true;
  double number = 0;
  tss_wc code = 0;
};

int32_t max_day() {
  static const int32_t day = date_to_daynum(9999, 12, 31);
  return day;
}

// A DD_STRING asks the sb functions first and moves on to the mb ones when they give 0.
tss_wc char_limit(int type, int mode) {
  const bool low = mode & LIM_MIN, form = mode & LIM_FORM;
  tss_wc c = 0;
  if (type == DD_STRING) c = form ? (low ? TSSfrm_sb_min() : TSSfrm_sb_max()) : (low ? TSSdb_sb_min() : TSSdb_sb_max());
  if (c == 0) c = form ? (low ? TSSfrm_mb_min() : TSSfrm_mb_max()) : (low ? TSSdb_mb_min() : TSSdb_mb_max());
  return c;
}

// Without a domain an enum runs from 0 to 127 and a set from 0 to 2147483647. With one the ends
// come from enum_value_range, though a set's low end stays 0.
limit limit_of(int type, int mode, const dd_domain* domain) {
  const bool low = mode & LIM_MIN;
  limit l;
  int32_t elow = 0, ehigh = 0;
  switch (type) {
    case DD_BYTE: l.number = low ? 0 : 127; break;
    case DD_SHORT: l.number = low ? -32768 : 32767; break;
    case DD_LONG:
    case DD_U: l.number = low ? -2147483648.0 : 2147483647.0; break;
    case DD_FLOAT: l.number = low ? -9.999999999999e+31 : 9.999999999999e+31; break;
    case DD_DOUBLE: l.number = low ? -9.999999999999e+75 : 9.999999999999e+75; break;
    case DD_STRING:
    case DD_MBSTRING:
      l.text = true;
      l.code = char_limit(type, mode);
      break;
    case DD_DATE: l.number = low ? 0 : max_day(); break;
    case DD_K: l.number = low ? 0 : 2147483647.0; break;
    case DD_ENUM:
      if (domain) enum_value_range(domain, &elow, &ehigh);
      l.number = domain ? (low ? elow : ehigh) : (low ? 0 : 127);
      break;
    case DD_SET:
      if (domain) enum_value_range(domain, &elow, &ehigh);
      l.number = low ? 0 : domain ? ehigh : 2147483647.0;
      break;
    default: l.store = false; break;  // DD_V, DD_COMBINED and unknown types store nothing
  }
  return l;
}

// The value as a symbol of its own kind, for assign_value.
struct value_cell {
  // value.s and dims.data point into text, so a filled cell is handed on by reference: a copy
  // would still point into the first cell, and changing text afterwards could move its bytes.
  symbol s{};
  std::string text;
  int32_t lval = 0;
};

// A scalar goes through assign_value, an array is written in place. A text limit writes 0 into a
// numeric array; a number leaves string elements blank or zeroed, because text is empty then.
void store_limit(symbol* v, const value_cell& c) {
  if (!(v->flags & SYMF_ARRAY)) {
    assign_value(v, &c.s);
    return;
  }
  void* data = nullptr;
  int32_t bytes = 0;
  const int kind = symbol_value_span(v, &data, &bytes);
  if (kind < 0 || !data) return;
  const uint32_t t = v->flags & 7;
  if (t == SYMF_LONG) {
    const int32_t x = c.s.flags & SYMF_STRING ? 0 : c.lval;
    for (int32_t i = 0; i < bytes / 4; i++) static_cast<int32_t*>(data)[i] = x;
  } else if (t == SYMF_DOUBLE) {
    const double x = c.s.flags & SYMF_STRING ? 0 : c.s.value.d;
    for (int32_t i = 0; i < bytes / 8; i++) static_cast<double*>(data)[i] = x;
  } else if (t == SYMF_STRING && v->size > 0) {
    const size_t each = size_t(v->size), n = c.text.size() < each ? c.text.size() : each;
    // Stops before an element that would not fit whole: with 25 bytes and elements of 10, offsets
    // 0 and 10 are written and 20 is not.
    for (int32_t i = 0; i + int32_t(each) <= bytes; i += int32_t(each)) {
      char* e = static_cast<char*>(data) + i;
      std::memset(e, (v->flags & SYMF_FIXED) ? ' ' : 0, each);
      std::memcpy(e, c.text.data(), n);
    }
  }
}

// The type comes from the first source that has one: the domain named in the second argument, the
// dd column with the variable's name, the field of that name on the current form, and last the
// variable's own kind. The result is 0 whether or not a limit was stored.
int set_field_limit(int argc, int mode) {
  symbol* v = argc >= 1 ? arg(0) : nullptr;
  if (!v) {
    ret_lval(0);
    return 0;
  }
  int type = 0;
  const dd_domain* domain = nullptr;
  if (argc >= 2) {
    std::string name = text_arg(1, kDomainName);
    domain = name.empty() ? nullptr : find_domain(name.c_str());
    // A domain without a type is dropped as well, so that a type found further down is not paired
    // with a domain it does not belong to.
    if (domain && domain->type) type = domain->type;
    else domain = nullptr;
  }
  if (!type && v->name && v->name[0]) {
    if (const dd_column* col = dd_find_column(v->name)) {
      type = col->type;
      domain = col->domain;
    } else if (fattr* f = current_form()) {
      if (const attr* a = find_form_field(f, v->name)) type = a->type;
    }
  }
  const uint32_t kind = v->flags & 7;
  const bool multibyte = v->flags & SYMF_TSS_STRING;
  if (!type) type = kind == SYMF_LONG ? 3 : kind == SYMF_DOUBLE ? 5 : multibyte ? 14 : 6;
  limit l = limit_of(type, mode, domain);
  if (!l.store) {
    ret_lval(0);
    return 0;
  }
  value_cell c;
  if (l.text) {
    int32_t length = kind == SYMF_STRING && v->size > 0 ? v->size : kMaxLimitText;
    if (length > kMaxLimitText) length = kMaxLimitText;
    tss_wc code = l.code;
    // For a form limit on a text domain the domain decides instead: its case conversion applies to
    // the fill character and its length replaces the variable's, so the cap is tested again.
    if ((mode & LIM_FORM) && domain && (domain->type == DD_STRING || domain->type == DD_MBSTRING)) {
      if (domain->convert == 'l') code = TSStowlower(code);
      if (domain->convert == 'u') code = TSStowupper(code);
      length = (mode & LIM_MIN) ? domain->display_length : domain->clen;
      if (length > kMaxLimitText) length = kMaxLimitText;
    }
    // A negative length would turn into a huge size_t below; 0 gives an empty text.
    if (length < 0) length = 0;
    // Room for four bytes a character and the NUL, so 30 characters take 121 bytes.
    std::vector<char> buf(size_t(length) * 4 + 1, 0);
    TSSmbsfill(buf.data(), code, length);
    c.text = buf.data();
    c.s.flags = SYMF_STRING | (type == DD_MBSTRING ? uint32_t(SYMF_TSS_STRING) : 0u);
    // Taken after the assignment to text, which may have given the string new storage.
    c.s.value.s = c.text.data();
    c.s.dims.data = c.s.value.s;
    c.s.size = int32_t(c.text.size());
    c.s.ndims = 1;
  } else if (type == DD_FLOAT || type == DD_DOUBLE) {
    c.s.flags = SYMF_DOUBLE;
    c.s.value.d = l.number;
  } else {
    c.s.flags = SYMF_LONG;
    // Loses nothing: the limits of the types that get here lie between -2147483648 and 2147483647.
    c.lval = static_cast<int32_t>(l.number);
    c.s.value.l = c.lval;
  }
  c.s.name = "";
  store_limit(v, c);
  ret_lval(0);
  return 0;
}

int bi_set_min(int argc) { return set_field_limit(argc, LIM_MIN | LIM_DB); }
int bi_set_max(int argc) { return set_field_limit(argc, LIM_DB); }
int bi_set_fmin(int argc) { return set_field_limit(argc, LIM_MIN | LIM_FORM); }
int bi_set_fmax(int argc) { return set_field_limit(argc, LIM_FORM); }

// ---- is.option.on ----

int32_t has(int table, int o) { return dtopt_is_option_on(table, o, nullptr) ? 1 : 0; }

int32_t option_on(int n, int o) {
  const fattr* f = current_form();
  const attr* c = f ? f->current : nullptr;
  switch (n) {
    case 0:
    case 4:
    case 11:
      if (!f) return 0;
      // With a form present, options 60 to 255 count as on without a look at the tables, except
      // 66, which follows the execute permission: 70 gives 1 at once.
      if (o >= 60 && o <= 255) return o == 66 ? (exec_permission() ? 1 : 0) : 1;
      return dtopt_is_option_on(0, o, f->option_set) || form_is_option_on(f, o, f->option_set) ? 1 : 0;
    case 1:
    case 5:
    case 10: return has(n, o) && (o != 19 || exec_permission());
    case 2:
    case 6: return has(n, o) && (o != 10 || exec_permission());
    case 3:
    case 7:
      if (!has(n, o)) return 0;
      if (o == 2) return c && c->type != DD_STRING && c->type != DD_MBSTRING;
      if (o == 4) return exec_permission();
      if (o == 7) return c && c->zoomcode != 0;
      if (o == 10 || o == 11) return c && c->multioccur && f->occurnr >= 2;
      return 1;
    case 8:
    case 9: return has(n, o) && (o != 66 || exec_permission());
    case 14:
    case 15: return has(n, o) && (o != 14 || exec_permission());
    case 100: return f && form_is_option_on(f, o, f->option_set) ? 1 : 0;
    default: return 0;
  }
}

int bi_is_option_on(int argc) {
  ret_lval(argc >= 2 ? option_on(get_ival(arg(0)), get_ival(arg(1))) : 0);
  return 0;
}

// ---- enum.descr$ ----

int bi_enum_descr(int argc) {
  std::string name = argc >= 1 ? text_arg(0, kDomainName) : std::string();
  const int32_t value = argc >= 2 ? get_ival(arg(1)) : 0;
  const dd_domain* d = name.empty() ? nullptr : find_domain(name.c_str());
  if (d && (d->type == DD_ENUM || d->type == DD_SET)) {
    // For a valid domain, zero gives an empty text and is no error, so it returns before the
    // message.
    if (value == 0) {
      ret_sval("", 0);
      return 0;
    }
    // -1 stands for no language given. The byte is widened unsigned, since a char of 0xFF could
    // otherwise come out as -1 too.
    int language = -1;
    if (argc >= 3) {
      std::string lang = text_arg(2, kDomainName);
      if (!lang.empty()) language = static_cast<unsigned char>(lang[0]);
    }
    char text[256];
    if (enum_value_text(d, value, language, text, sizeof text)) {
      ret_sval(text, -1);
      return 0;
    }
  }
  const bool quiet = argc >= 4 && get_ival(arg(3)) != 0;
  // The name from the program is an argument of the message, never its
  // format.
  if (!quiet) ds_send_message(proces_header ? proces_header->pid : 0, 3, "ask_enum domain '%s' is wrong", name.c_str());
  ret_sval("", 0);
  return 0;
}

// ---- yrl.build, yrl.field ----

void set_e(int32_t v) { put_predef_lval(0, v); }

// Leaves 0 in e when the process is linked and 2 when it is not; a pid that fails also clears the
// earlier link. Asking for the pid already linked returns early and leaves e as it was.
int bi_yrl_build(int argc) {
  process_record* p = proces_header;
  const int32_t pid = argc >= 1 ? get_ival(arg(0)) : 0;
  if (!p || (frm_block_make(p)->linked_pid && pid == p->forms->linked_pid)) {
    ret_lval(0);
    return 0;
  }
  process_record* linked = find_process(pid);
  // Only the pid is kept: yrl.field looks the process up on each call, so
  // one that has ended since is no linked process.
  frm_block_make(p)->linked_pid = linked && linked->state != P_TERM ? pid : 0;
  set_e(p->forms->linked_pid ? 0 : 2);
  ret_lval(0);
  return 0;
}

// The result is 0 either way; e tells the outcome, 0 for assigned and 2 for no usable link, no
// such variable or a missing argument.
int bi_yrl_field(int argc) {
  process_record* p = proces_header;
  std::string name = argc >= 1 ? text_arg(0, 255) : std::string();
  const frm_block* b = frm_block_of(p);
  process_record* linked = b && b->linked_pid ? find_process(b->linked_pid) : nullptr;
  if (linked && (linked->state == P_TERM || linked->phase != 0)) linked = nullptr;
  // The running process has its symbols in cpu, another one in its saved regs, so a process linked
  // to itself takes the first.
  hash_table* symbols = linked ? (linked == p ? cpu.symbols : linked->regs.symbols) : nullptr;
  symbol* target = symbols && !name.empty() ? static_cast<symbol*>(hash_find(symbols, name.c_str())) : nullptr;
  if (!target || argc < 2) {
    set_e(2);
    ret_lval(0);
    return 0;
  }
  assign_value(target, arg(1));
  set_e(0);
  ret_lval(0);
  return 0;
}

// ---- act.zoom, reset.zoom.info ----

int bi_reset_zoom_info(int) {
  // With the flag down the next act.zoom raises it again and frees the exit text once more.
  cpu.flags &= ~uint32_t(CPUF_ZOOM_RETURN);
  if (proces_header) free_exit_text(proces_header);
  ret_lval(0);
  return 0;
}

// The first pass starts the zoom and leaves without a result; the second is recognised by RE_ENTRY
// and gives 0. Look 2 holds during the zoom, and 1 is put back afterwards, or at once when no zoom
// starts.
int bi_act_zoom(int argc) {
  process_record* p = proces_header;
  if (cpu.flags & RE_ENTRY) {
    // Back from the zoom process.
    cpu.flags &= ~uint32_t(RE_ENTRY);
    if (fattr* f = current_form()) set_form_look(f, 1);
    ret_lval(0);
    return 0;
  }
  fattr* f = current_form();
  if (!p || !f) {
    ret_lval(-1);
    return 0;
  }
  if (!(cpu.flags & CPUF_ZOOM_RETURN)) {
    cpu.flags |= CPUF_ZOOM_RETURN;
    free_exit_text(p);
  }
  // Choices zoom into the form's choice session, a field into its own.
  std::string session, zoomed = "choice", ret_zoomed;
  uint8_t mode = p->zoom_mode;
  if (argc >= 1) {
    session = f->choice_session ? f->choice_session : "";
  } else {
    if (!f->current) {
      ret_lval(-1);
      return 0;
    }
    attr copy;
    char texts[4096];
    frm_text_area area{texts, texts + sizeof texts};
    // The copy takes in what the program wrote to the predefined variables. Its texts may lie in
    // the local buffer, so they move into std::string before the block ends, and frm_release_copy
    // frees an expression compiled for the copy.
    copy_field_with_predefs(f, f->current, &copy, &area);
    session = copy.zoomsession ? copy.zoomsession : "";
    mode = copy.formpos;
    zoomed = copy.name ? copy.name : "";
    ret_zoomed = copy.zoomreturn ? copy.zoomreturn : "";
    frm_release_copy(&copy);
  }
  while (!session.empty() && session.back() == ' ') session.pop_back();
  cpu_give_up();
  set_form_look(f, 2);
  // Nonzero means the zoom is under way; the result is set on re-entry.
  if (bi_start_zoom(session.c_str(), zoomed.c_str(), ret_zoomed.c_str(), mode)) return 0;
  set_form_look(f, 1);
  ret_lval(0);
  return 0;
}

}  // namespace

const builtin_impl frm_limit_builtins[] = {
    {"set.min", bi_set_min},
    {"set.max", bi_set_max},
    {"set.fmin", bi_set_fmin},
    {"set.fmax", bi_set_fmax},
    {"is.option.on", bi_is_option_on},
    {"enum.descr$", bi_enum_descr},
    {"yrl.build", bi_yrl_build},
    {"yrl.field", bi_yrl_field},
    {"act.zoom", bi_act_zoom},
    {"reset.zoom.info", bi_reset_zoom_info},
    {nullptr, nullptr},
};
