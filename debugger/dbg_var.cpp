// Variables as the debugger shows them: the debugger's name scope for the
// expression language, printing with formats, assignment, escaping,
// values for traces, and the listings of a process's variables and table
// bindings into the command output, a dump file, the trace or the log.
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "charsets/tss_locale.h"
#include "dbfun/kdm_fun.h"
#include "db/lib/qpd/qpd.h"
#include "debugger/dbg_int.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_rtlog.h"

// ---- the scope ----

namespace {

// These three globals describe the innermost active dbg_scope. The record has to be global because
// scope_error receives nothing but the message text.
dbg_record* g_scope_record = nullptr;
bool g_scope_on = false;
bool g_scope_raw = false;

int scope_error(const char* text) {
  dbg_print(g_scope_record, "\n\r %s", text ? text : "");
  return 0;
}

// Passes the state on to the expression language. The raw-string setting is touched only when
// switching on; switching off leaves it as it was.
void apply_scope(bool on, bool raw) {
  if (!on) {
    expr_debug_scope_off();
    return;
  }
  expr_debug_scope_on();
  if (raw) expr_raw_strings_on();
  else expr_raw_strings_off();
}

}  // namespace

// Saves the enclosing scope's state before replacing it, so scopes can be nested. Messages handled
// by scope_error go to d while this scope is the innermost one.
dbg_scope::dbg_scope(dbg_record* d, bool raw)
    : messages(scope_error), saved(g_scope_record), saved_on(g_scope_on), saved_raw(g_scope_raw) {
  g_scope_record = d;
  g_scope_on = true;
  g_scope_raw = raw;
  apply_scope(true, raw);
}

// Restores the state found by the constructor and applies it again, so nested scopes must end in
// reverse order, as block-local objects do.
dbg_scope::~dbg_scope() {
  g_scope_record = saved;
  g_scope_on = saved_on;
  g_scope_raw = saved_raw;
  apply_scope(saved_on, saved_raw);
}

// Looks from the innermost name outwards. Stopped in function "calc", the name "x" is tried as
// "calc.x", then as "x" among the object's names, then through find_symbol. Without a link or its
// name table the last step is the only one.
symbol* dbg_find_field_symbol(const char* name) {
  if (!name || !*name) return nullptr;
  object_link* l = cpu.link;
  if (l && l->symbol_names) {
    const function_symbol* f = cpu.ip ? find_function_by_address(cpu.ip, l) : nullptr;
    if (f && f->name && *f->name) {
      std::string local = std::string(f->name) + "." + name;
      if (auto* s = static_cast<symbol*>(hash_find(l->symbol_names, local.c_str()))) return s;
    }
    if (auto* s = static_cast<symbol*>(hash_find(l->symbol_names, name))) return s;
  }
  return find_symbol(name);
}

// Outside a dbg_scope this finds nothing, so the debugger's way of resolving names stays confined
// to the debugger's own evaluations.
symbol* dbg_scope_lookup(const char* name) { return g_scope_on ? dbg_find_field_symbol(name) : nullptr; }

// ---- escaping ----

namespace {

// Rejects the control codes, 127 and 139 to 159; escape() writes those from 127 up as numbers.
bool printable(unsigned char c) { return (c >= 32 && c <= 126) || (c >= 128 && c <= 138) || c >= 160; }

// As debug_escape_char; *consumed gets the input bytes taken.
int32_t escape(const char* in, char* out, int32_t size, int mode, int32_t length, int32_t* consumed) {
  int32_t i = 0, o = 0;
  if (size <= 0) return 0;
  // A length of 0 means zero-terminated input. Any other length is an exact byte count, and zero
  // bytes within it are escaped like other control codes.
  auto at_end = [&](int32_t k) { return length ? k >= length : in[k] == 0; };
  auto put = [&](const char* t) {
    size_t n = std::strlen(t);
    std::memcpy(out + o, t, n);
    o += int32_t(n);
  };
  auto number = [&](unsigned char c) {
    char t[16];
    // 'A' becomes \65 in base 10, \0101 in base 8 and \0x41 otherwise.
    switch (mode & DBG_ESC_BASE) {
      case 10: std::snprintf(t, sizeof t, "\\%d", int(c)); break;
      case 8: std::snprintf(t, sizeof t, "\\0%o", unsigned(c)); break;
      default: std::snprintf(t, sizeof t, "\\0x%x", unsigned(c)); break;
    }
    put(t);
  };
  // One round writes at most ten bytes, two numbers such as \0xff\0xff, so twelve free bytes cover
  // it and the final zero. Output stops early rather than splitting an escape, and a buffer under
  // twelve bytes yields an empty text.
  while (!at_end(i) && size - o >= 12) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (!(mode & DBG_ESC_BYTES)) {
      // In a multi-byte locale, 0x9B starts a group of four bytes that is copied unchanged. It
      // needs three further non-zero bytes; a shortened group falls through and is written as
      // numbers.
      if (c == 0x9B && !TSSsingle_byte() && !at_end(i + 1) && in[i + 1] && !at_end(i + 2) && in[i + 2] &&
          !at_end(i + 3) && in[i + 3]) {
        std::memcpy(out + o, in + i, 4);
        o += 4;
        i += 4;
        continue;
      }
      // The letter escapes apply to zero-terminated text. In counted text these control codes go
      // on to the branch below, while '\\' and '^' are copied as they are.
      if (!length) {
        const char* e = nullptr;
        switch (c) {
          case '\b': e = "\\b"; break;
          case '\n': e = "\\n"; break;
          case '\v': e = "\\v"; break;
          case '\f': e = "\\f"; break;
          case '\r': e = "\\r"; break;
          case 27: e = "\\e"; break;
          case '\\': e = "\\\\"; break;
          case '^': e = "\\^"; break;
          default: break;
        }
        if (e) {
          put(e);
          i++;
          continue;
        }
      }
    }
    if (c < 32) {
      char t[16];
      // Code 10 is written as \0x0a in this form. The caret form adds 64 to the code, so 1 becomes
      // ^A.
      if (mode & (DBG_ESC_CONTROL | DBG_ESC_BYTES)) {
        std::snprintf(t, sizeof t, "\\0x0%x", unsigned(c));
      } else {
        t[0] = '^';
        t[1] = char(c + 64);
        t[2] = 0;
      }
      put(t);
      i++;
      continue;
    }
    if ((mode & DBG_ESC_BYTES) || !printable(c)) {
      // This byte and the one after it, as two numbers.
      number(c);
      i++;
      if (!at_end(i)) {
        number(static_cast<unsigned char>(in[i]));
        i++;
      }
      continue;
    }
    out[o++] = char(c);
    i++;
  }
  out[o] = 0;
  // Lets a caller see whether the input was used up or cut for lack of room. It is not set when
  // size is 0 or less.
  if (consumed) *consumed = i;
  return o;
}

// Formats 4 and 5 add one more bit to the 16 used otherwise: 48 is 32 + 16 and 80 is 64 + 16.
int escape_mode(int format) { return format == 4 ? 48 : format == 5 ? 80 : 16; }

// A symbol's value as text (numbers and strings), quietly: false for an
// array, a reference without data or another kind.
bool value_text(const symbol* s, char* buf, int32_t size, int flags) { return _get_sval(s, buf, size, flags) >= 0; }

}  // namespace

int32_t debug_escape_char(const char* in, char* out, int32_t size, int mode, int32_t length) {
  return escape(in, out, size, mode, length, nullptr);
}

// One-line form for traces. The second parameter is ignored. A null symbol, or one whose data is
// reached through a null pointer, gets a bracketed remark, and an array shows its address instead
// of its elements.
void format_symbol_value(const symbol* s, const char*, char* out, size_t size) {
  if (!size) return;
  if (!s) {
    std::snprintf(out, size, "[null sym]");
    return;
  }
  if ((s->flags & SYMF_BEHIND) && !s->value.p) {
    std::snprintf(out, size, "[based and null]");
    return;
  }
  if (s->flags & SYMF_ARRAY) {
    std::snprintf(out, size, "^%016" PRIxPTR, reinterpret_cast<uintptr_t>(s->value.p));
    return;
  }
  char text[257];
  if (!value_text(s, text, sizeof text, (s->flags & SYMF_STRING) ? 1 : 0)) {
    std::snprintf(out, size, "[based and null]");
    return;
  }
  if (!(s->flags & SYMF_STRING)) {
    std::snprintf(out, size, "%s", text);
    return;
  }
  char esc[251];
  int32_t n = debug_escape_char(text, esc, sizeof esc, 16, 0);
  // An escaped text of up to 128 characters is shown whole. A longer one is cut to 127 and marked
  // by '>' after the closing quote, so a string result is never longer than 130 characters.
  if (n > 128)
    std::snprintf(out, size, "\"%.*s\">", 127, esc);
  else
    std::snprintf(out, size, "\"%.*s\"", int(n), esc);
}

// The order of the tests decides: LONG and DOUBLE win over the storage flags, and those win over
// STRING, so a based string is called BASED.
const char* dbg_type_name(uint32_t flags) {
  if (flags & SYMF_LONG) return "LONG";
  if (flags & SYMF_DOUBLE) return "DOUBLE";
  if ((flags & SYMF_BASED) && (flags & SYMF_FIXED)) return "FXD-BSD";
  if (flags & SYMF_BASED) return "BASED";
  if (flags & SYMF_FIXED) return "FIXED";
  if (flags & SYMF_STRING) return "STRING";
  return "";
}

// ---- where listings go ----

namespace {

// One listing's destination; a line is given without its line end.
struct sink {
  int dest;
  dbg_record* d;
  const char* program = "";
  FILE* file = nullptr;
  int32_t counter = 0;
  int position = 0;  // of the next line in the dump file's page
  int page = 0;
  bool stopped = false;

  void line(const std::string& text) {
    if (stopped) return;
    switch (dest) {
      case DBG_TO_OUTPUT:
        // A zero from dbg_more ends the listing for good, not just for this line.
        if (dbg_more(d, &counter, text.size()) == 0) {
          stopped = true;
          return;
        }
        dbg_write(d, "\n\r" + text);
        break;
      case DBG_TO_FILE: file_line(text); break;
      case DBG_TO_TRACE: trace_printf("%s\n", text.c_str()); break;
      default: log_printf("%s\n", text.c_str()); break;
    }
  }
  // Pages of 66 lines: a page's first line comes after its title (which
  // counts for two), and after the line at position 62 blank lines fill it.
  void file_line(const std::string& text) {
    if (!file) return;
    if (position == 0) {
      std::fprintf(file, "survey of variables in program %s, page %d\n\r\n\r%s\n\r", program, ++page, text.c_str());
      position = 2;
    } else {
      std::fprintf(file, "%s\n\r", text.c_str());
    }
    if (position == 62) {
      for (int i = 63; i < 66; i++) std::fputs("\n\r", file);
      position = 0;
      return;
    }
    position++;
  }
};

// The dimensions of an array, first dimension first: {stride, count}.
struct dims_of {
  int n = 0;
  int32_t stride[OBJ_MAX_DIMS_SYMBOL];
  int32_t count[OBJ_MAX_DIMS_SYMBOL];
  explicit dims_of(const symbol* s) {
    // n stays 0 for a scalar or for an unusable dimension count, so loops over the dimensions do
    // nothing. The upper bound protects the two fixed arrays.
    if (!(s->flags & SYMF_ARRAY) || !s->dims.pairs || s->ndims <= 0 || s->ndims > OBJ_MAX_DIMS_SYMBOL) return;
    n = s->ndims;
    // The {stride, count} pairs are stored in front of the address in dims.pairs. With two
    // dimensions they start four integers before it.
    const int32_t* first = s->dims.pairs - 2 * n;
    for (int k = 0; k < n; k++) {
      stride[k] = first[2 * k];
      count[k] = first[2 * k + 1];
    }
  }
};

// "x(" and "%d," per dimension (a string's length left out), ")".
std::string short_name(const symbol* s) {
  std::string t = std::string(s->name) + "(";
  dims_of dm(s);
  // The last dimension of a string array is the string length. Counts 3 and 20 therefore give
  // "x(3,)", and a scalar gives "x()".
  int n = (s->flags & SYMF_STRING) ? dm.n - 1 : dm.n;
  for (int k = 0; k < n; k++) t += std::to_string(dm.count[k]) + ",";
  return t + ")";
}

// One element's value (escaped for strings); true when it was cut.
bool element_text(const symbol* s, const char* data, int32_t length, int format, std::string* out) {
  char buf[2048];
  if (s->flags & SYMF_STRING) {
    int32_t used = 0;
    int32_t n;
    // From format 3 on, the field is escaped over its full length, zero bytes included. Lower
    // formats first reduce it to its text length and copy it, because escape() then expects a
    // terminating zero.
    if (format >= 3) {
      n = escape(data, buf, sizeof buf, escape_mode(format), length, &used);
      *out = std::string(buf, size_t(n));
      return used < length;
    }
    int32_t len = cpu_text_len(data, length);
    std::string text(data, size_t(len));
    n = escape(text.c_str(), buf, sizeof buf, 16, 0, &used);
    *out = std::string(buf, size_t(n));
    return used < len;
  }
  // Builds a temporary scalar from the element, keeping just the number type flags, so that
  // value_text can convert it although the real symbol may be an array. The bytes are copied, so
  // data needs no particular alignment.
  symbol one{};
  one.flags = s->flags & (SYMF_LONG | SYMF_DOUBLE);
  if (one.flags & SYMF_LONG) std::memcpy(&one.value.l, data, sizeof one.value.l);
  else std::memcpy(&one.value.d, data, sizeof one.value.d);
  value_text(&one, buf, 257, 0);
  *out = buf;
  return false;
}

void element_line(sink& to, const symbol* s, const std::string& name, const std::string& value, bool cut) {
  bool str = s->flags & SYMF_STRING;
  std::string v = str ? "\"" + value + "\"" : value;
  // The command output marks a cut value with " ..."; the other destinations put the type name in
  // front and give no sign of the cut.
  if (to.dest == DBG_TO_OUTPUT)
    to.line(dbg_format(" %-17s = ", name.c_str()) + v + (cut ? " ..." : ""));
  else
    to.line(dbg_format("%-7s %-19s ", dbg_type_name(s->flags), name.c_str()) + v);
}

// debug_show_var: every element of a variable.
void show_var(sink& to, const symbol* s, int format) {
  if ((s->flags & SYMF_BEHIND) && !s->value.p) {
    to.line(std::string(to.dest == DBG_TO_OUTPUT ? " " : "") + s->name + " based and null");
    return;
  }
  std::string value;
  if (!(s->flags & SYMF_ARRAY)) {
    // A scalar number lies in the symbol's own value field, a string behind value.s. For a pointer
    // symbol, the line below replaces either with value.p.
    const char* data = (s->flags & SYMF_STRING) ? s->value.s : reinterpret_cast<const char*>(&s->value);
    if (s->flags & SYMF_POINTER) data = static_cast<const char*>(s->value.p);
    bool cut = element_text(s, data, s->size, format, &value);
    element_line(to, s, s->name, value, cut);
    return;
  }
  dims_of dm(s);
  bool str = s->flags & SYMF_STRING;
  int n = str ? dm.n - 1 : dm.n;
  int32_t length = str && dm.n > 0 ? dm.count[dm.n - 1] : 0;
  // Strides count elements, so the offset is scaled by the element size: 4 bytes for a long, 8 for
  // other numbers, 1 for strings, whose strides are already in bytes.
  int64_t unit = str ? 1 : (s->flags & SYMF_LONG) ? 4 : 8;
  int64_t room = symbol_data_size(s);
  if (n <= 0 || room <= 0) return;
  std::vector<int32_t> idx(size_t(n), 0);
  const char* base = static_cast<const char*>(s->value.p);
  for (;;) {
    int64_t off = 0;
    // The indexes run from 0 and are shown from 1. For longs with strides 3 and 1, index (1,0)
    // gives offset 3 * 4 = 12 and the name "x(2,1,)".
    for (int k = 0; k < n; k++) off += int64_t(idx[size_t(k)]) * dm.stride[k];
    off *= unit;
    int64_t need = str ? length : unit;
    // Ends the listing at the first element that does not fit entirely inside the symbol's data,
    // before anything of it is read.
    if (off < 0 || off + need > room) return;
    std::string name = std::string(s->name) + "(";
    for (int k = 0; k < n; k++) name += std::to_string(idx[size_t(k)] + 1) + ",";
    name += ")";
    bool cut = element_text(s, base + off, str ? length : int32_t(unit), format, &value);
    element_line(to, s, name, value, cut);
    if (to.stopped) return;
    // Counts like an odometer, last dimension fastest: in a 2 by 3 array, (0,2) wraps to (1,0).
    // When the first dimension wraps too, k drops below 0 and the listing is complete.
    int k = n - 1;
    while (k >= 0 && ++idx[size_t(k)] >= dm.count[k]) idx[size_t(k--)] = 0;
    if (k < 0) return;
  }
}

bool in_predefined_block(const process_record* p, const symbol* s) {
  for (symbol* q : p->predef_slots)
    if (q == s) return true;
  return false;
}

void list_symbol(sink& to, const process_record* p, const symbol* s, int full) {
  if (!s || !s->name || !*s->name || (s->flags & SYMF_FUNCTION) || in_predefined_block(p, s)) return;
  uint32_t f = s->flags;
  const char* type = dbg_type_name(f);
  if (!(f & SYMF_ARRAY) && (f & (SYMF_LONG | SYMF_DOUBLE))) {
    char text[257];
    if (!value_text(s, text, sizeof text, 0)) return;
    // A full listing leaves out numbers whose text consists solely of zeros: "0" is skipped, "10"
    // is kept.
    if (full && std::strspn(text, "0") == std::strlen(text)) return;
    to.line(dbg_format("%-7s %-19s %s", type, s->name, text));
    return;
  }
  // What remains without a string or array flag has no value form here and is skipped.
  if (!(f & (SYMF_STRING | SYMF_ARRAY))) return;
  if (full)
    show_var(to, s, 0);
  else
    to.line(dbg_format("%-7s %-19s ", type, short_name(s).c_str()));
}

}  // namespace

int debug_dump_variables(dbg_record* d, process_record* p, int destination, int full) {
  if (!p) return -1;
  sink to{destination, d};
  to.program = p->object;
  // The file is opened before any symbol is visited, so a failure returns -1 with nothing listed.
  // A listing stopped by the user still returns 0.
  if (destination == DBG_TO_FILE) {
    to.file = dbg_open_output(d);
    if (!to.file) {
      debug_message(d, nullptr, 0, DBGM_NO_OUTPUT);
      return -1;
    }
  }
  const cpu_registers& r = p == proces_header ? cpu : p->regs;
  // In r60 mode the variables are one flat table of symbol pointers in the registers. Otherwise
  // they are gathered object by object from the attached links, and the loop below is skipped in
  // r60 mode.
  if (p->r60_mode) {
    auto** vars = reinterpret_cast<symbol**>(r.variables);
    for (uint32_t i = 0; vars && i < p->variable_count && !to.stopped; i++) list_symbol(to, p, vars[i], full);
  }
  for (const object_attach* a = r.objects && !p->r60_mode ? r.objects->first : nullptr; a && !to.stopped;
       a = a->next) {
    const object_link* l = a->link;
    if (!l || !l->object || !l->object->descriptor || !l->variables) continue;
    uint32_t n = l->object->descriptor->section_count[OBJS_SYMBOLS];
    for (uint32_t i = 0; i < n && !to.stopped; i++) {
      void* e = l->variables[i];
      // A table entry can also be a record, so this test must come before the cast to symbol.
      if (!e || link_entry_is_record(l, e)) continue;
      list_symbol(to, p, static_cast<const symbol*>(e), full);
    }
  }
  if (to.file) std::fclose(to.file);
  return 0;
}

// ---- printing and assignment ----

namespace {

// Bytes from 128 up count as identifier characters, so names with non-ASCII letters are not broken
// off at the front.
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 128; }

// The variable name of a print or assignment text: from its first
// identifier character up to '(', a blank, ',' or ':'.
std::string name_of_text(const char* text) {
  // " *qty(3)" gives "qty"; a text without an identifier character gives an empty name, for which
  // the symbol lookup returns null.
  const char* p = text;
  while (*p && !ident_char(static_cast<unsigned char>(*p))) p++;
  const char* e = p;
  while (*e && !std::strchr("( ,:", *e)) e++;
  return std::string(p, size_t(e - p));
}

// proc_malloc_freeable takes a signed 32-bit size, so a larger request is refused before the cast
// could change it.
void* print_alloc(size_t size) { return size > size_t(INT32_MAX) ? nullptr : proc_malloc_freeable(int32_t(size)); }

// Evaluates text as a string expression: its kind (0 when there is no
// result) with the result in *out and the raw length of a binary text.
int32_t evaluate(const char* text, std::vector<char>* out, int32_t* raw) {
  // Has to be cleared first, since it is tested after compiling and could still hold an earlier
  // error. The handle is freed on both paths.
  expr_errno = 0;
  expr_handle h = expr_compile(text, print_alloc);
  if (expr_errno) {
    expr_free(h);
    return 0;
  }
  out->assign(EXPR_WORK_CAPACITY + 1, 0);
  int32_t kind = expr_eval_string(h, out->data(), out->size(), 0, expr_dollar_long(0));
  *raw = expr_raw_length();
  expr_free(h);
  return kind;
}

}  // namespace

void debug_print_var(dbg_record* d, const char* text, int format) {
  if (!text) return;
  // Without any of these characters the text is taken as a plain variable name. "a(2)" contains
  // '(' and is evaluated as an expression, while "a" alone can list the whole array.
  bool expression = std::strpbrk(text, "()+-*\\&?:/<>=") != nullptr;
  symbol* s = nullptr;
  std::string shown = text;
  if (!expression) {
    std::string name = name_of_text(text);
    size_t at = shown.find(name);
    if (at != std::string::npos) shown = shown.substr(at);
    s = dbg_find_field_symbol(name.c_str());
  }
  if (s && (format == 1 || format == 2)) {
    std::string t = "\n\r " + std::string(s->name);
    if (format == 2) t += "[length " + std::to_string(s->size) + "]";
    dims_of dm(s);
    if (dm.n > 0) {
      t += "(";
      for (int k = 0; k < dm.n; k++) t += std::to_string(dm.count[k]) + ",";
      // The backspace moves back over the last comma on the terminal, so counts 2 and 3 appear as
      // (2,3).
      t += "\b)";
    }
    char flags[64];
    std::snprintf(flags, sizeof flags, "     flags: %011o (", unsigned(s->flags));
    dbg_write(d, t + flags + symbol_flag_names(s->flags) + ")");
    return;
  }
  bool string_var = s && (s->flags & SYMF_STRING) && !(s->flags & SYMF_ARRAY);
  // Arrays and strings over 256 bytes bypass the expression evaluator and are listed straight from
  // their storage.
  if (s && ((string_var && s->size > 256) || (s->flags & SYMF_ARRAY))) {
    sink to{DBG_TO_OUTPUT, d};
    show_var(to, s, format);
    return;
  }
  char esc[1100];
  // Reads the variable's bytes directly and over its full size, so bytes after a zero are shown
  // too.
  if (string_var && format >= 3) {
    int32_t n = s->value.s ? debug_escape_char(s->value.s, esc, sizeof esc, escape_mode(format), s->size) : 0;
    dbg_print(d, "\n\r %s = \"%.*s\"", shown.c_str(), int(n), esc);
    return;
  }
  std::vector<char> result;
  int32_t raw = 0, kind;
  {
    // The scope lasts just for the evaluation, so the enclosing name lookup and string mode are
    // back before the result is printed.
    dbg_scope scope(d, format >= 3);
    kind = evaluate(text, &result, &raw);
  }
  if (kind == 0) return;
  if (kind != EXPR_STRING) {
    dbg_print(d, "\n\r %s = %s", shown.c_str(), result.data());
    return;
  }
  // A binary result is escaped by its raw length, since strlen would stop at its first zero byte;
  // without a raw length, strlen is used.
  int32_t n = format >= 3 ? debug_escape_char(result.data(), esc, sizeof esc, escape_mode(format),
                                              raw > 0 ? raw : int32_t(std::strlen(result.data())))
                          : debug_escape_char(result.data(), esc, sizeof esc, 16, 0);
  dbg_print(d, "\n\r %s = \"%.*s\"", shown.c_str(), int(n), esc);
}

void debug_assign(dbg_record* d, const char* text) {
  if (!text) return;
  std::string t = text;
  // " qty : 5" yields the target "qty": the part before the first colon, trimmed of blanks.
  // Without a colon the whole text is the target.
  std::string target = t.substr(0, t.find(':'));
  size_t a = target.find_first_not_of(' '), b = target.find_last_not_of(' ');
  target = a == std::string::npos ? std::string() : target.substr(a, b - a + 1);
  symbol* s = dbg_find_field_symbol(name_of_text(target.c_str()).c_str());
  std::vector<char> result;
  int32_t raw = 0, kind = 0;
  {
    dbg_scope scope(d);
    // The first evaluation runs the complete text and its result is not shown. The target is then
    // evaluated on its own, so the message reports what the variable holds afterwards. Both need
    // the debugger's scope to find the name.
    evaluate(text, &result, &raw);
    if (s) kind = evaluate(target.c_str(), &result, &raw);
  }
  if (!s) {
    debug_message(d, target.c_str(), 0, DBGM_UNKNOWN_IDENT);
    return;
  }
  const char* value = kind ? result.data() : "";
  if (s->flags & SYMF_STRING)
    dbg_print(d, "\n\r Assignment: %s to \"%s\"", target.c_str(), value);
  else
    dbg_print(d, "\n\r Assignment: %s to %s", target.c_str(), value);
}

// ---- table bindings and the dictionary ----

int debug_list_bindings(dbg_record* d, int to_file) {
  sink to{to_file ? DBG_TO_FILE : DBG_TO_OUTPUT, d};
  process_record* p = proces_header;
  if (!p) return -1;
  to.program = p->object;
  if (to_file) {
    to.file = dbg_open_output(d);
    if (!to.file) {
      debug_message(d, nullptr, 0, DBGM_NO_OUTPUT);
      return -1;
    }
  }
  char text[512];
  // A null entry starts the walk, and each call fills text for the entry it returns, so the text
  // must be used before the next call.
  for (pr_table* e = pr_table_dump_next(p, nullptr, text, sizeof text); e && !to.stopped;
       e = pr_table_dump_next(p, e, text, sizeof text)) {
    std::string line = text;
    // The sink adds its own line end, so the one that comes with the text is removed.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    to.line(to_file ? line + "\r" : " " + line);
  }
  if (to.file) std::fclose(to.file);
  return 0;
}

namespace {
// dictionary_line receives nothing but the text, so the open file reaches it through this
// variable. It is set just for the duration of dd_dump.
FILE* g_dictionary_file;
void dictionary_line(const char* text) {
  if (g_dictionary_file && text) std::fputs(text, g_dictionary_file);
}
}  // namespace

int debug_dump_dictionary(dbg_record* d) {
  FILE* f = dbg_open_output(d);
  if (!f) {
    debug_message(d, nullptr, 0, DBGM_NO_OUTPUT);
    return -1;
  }
  g_dictionary_file = f;
  dd_dump(dictionary_line);
  // Reset before the file is closed, so the callback never sees a closed file; with a null file it
  // does nothing.
  g_dictionary_file = nullptr;
  std::fclose(f);
  return 0;
}
