// Calls into 4GL libraries: load_dll links a compiled object as a library
// of the calling object, get_function finds a function of it by name, and
// exec_function and exec_dll_function start one. A call does not run the
// function inside the built-in: the built-in switches the registers to the
// library's object link, pushes a call frame whose return callback hands
// the value back, and gives up its budget; the interpreter runs the
// function when the process is next scheduled.
//
// The library-call server process (mr_opt.special_server_pid) counts the nesting
// of its calls and reports each outermost result to the display server
// ("RecvDLL", through bi_ds_hooks: the display link sends it; without the
// link the library's default only traces it under dbgfun).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_dll.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_proc_int.h"
#include "expr/expr.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

int32_t g_nesting = 0;
int32_t g_status = 0;

bool is_server() { return proces_header && mr_opt.special_server_pid > 0 && proces_header->pid == mr_opt.special_server_pid; }
bool fun_trace() { return (dbg_flags & DBG_dbgfun) != 0; }


void dll_error(const char* text) {
  if (fun_trace()) log_printf("DLL ERROR: %s\n", text);
  if (is_server()) {
    bi_ds_recv_dll("", text, g_status);
    g_status = 0;
  }
}

// The server's report of a finished outermost call.
void check_orb_call(const symbol* result, const char* args) {
  char ret[512] = "";
  if (result) acc_sval(result, ret, sizeof ret, 4 | 2, "check_ORB_call");
  if (fun_trace()) log_printf("check_ORB_call() return[%s] args[%s]\n", ret, args);
  bi_ds_recv_dll(args, ret, g_status);
  g_status = 0;
}

// The return variable gets the value; the server reports the outermost
// call with its argument text (args, the empty text for the calls by index
// and by name).
void ret_value(adres_frame* f, symbol* result, const char* args) {
  symbol* target = f->lib_args[2].sym;
  if (result && target) assign_value(target, result);
  if (is_server()) {
    if (g_nesting > 0) g_nesting--;
    if (cpu.flags & CPUF_LIBCALL_TRACE)
      log_printf("ret_arg() call nesting[%d] pid[%d]\n", g_nesting, proces_header ? proces_header->pid : 0);
    if (g_nesting == 0) check_orb_call(result, args);
  }
}

void ret_arg(adres_frame* f, symbol* result) { ret_value(f, result, ""); }

// The link of a handle in the calling object's library list, or null.
object_link* link_of_handle(int32_t handle) {
  if (!cpu.link || handle <= 0) return nullptr;
  object_attach* a = object_attach_find(&cpu.link->lib_hash, static_cast<uint32_t>(handle));
  return a ? a->link : nullptr;
}

// Enters l in the calling object's library list once: preloaded ones at
// the front, the others at the end (moved there when present).
void attach_library(object_link* l, bool preloaded) {
  object_link* me = cpu.link;
  if (!me || l == me) return;
  object_attach_list& list = me->libs;
  object_attach* prev = nullptr;
  object_attach* found = nullptr;
  for (object_attach* a = list.first; a; prev = a, a = a->next)
    if (a->link == l) {
      found = a;
      break;
    }
  if (!found) {
    found = object_attach_to_process(l, &list, &me->lib_hash);
    if (!found) return;
    // object_attach_to_process appends; find its predecessor for a move.
    prev = nullptr;
    for (object_attach* a = list.first; a && a != found; a = a->next) prev = a;
  }
  found->preloaded = preloaded ? 1 : found->preloaded;
  // Unlink, then put it at the front (preloaded) or the end.
  if (prev)
    prev->next = found->next;
  else
    list.first = found->next;
  if (list.last == found) list.last = prev;
  found->next = nullptr;
  if (found->preloaded) {
    found->next = list.first;
    list.first = found;
    if (!list.last) list.last = found;
  } else {
    if (list.last)
      list.last->next = found;
    else
      list.first = found;
    list.last = found;
  }
}

// Starts function symbol f of link l with nargs arguments above the
// built-in's pop entries: the common part of the call built-ins. 0, -2 when
// it has no code, -1 after the frame overflow.
int32_t start_call(object_link* l, const function_symbol* f, void (*callback)(adres_frame*, symbol*), int pop,
                   int nargs, int32_t mode, const char* who) {
  if (!f || !f->code) return -2;
  adres_frame* fr = cpu.adr_top + 1;
  if (fr - cpu.adr_base >= ADRES_STACK_USABLE) {
    process_fatal_error("adres_stack overflow entries > %d\n", ADRES_STACK_USABLE);
    return -1;
  }
  symbol_stack_entry* args = cpu.sym_top;
  cpu.adr_top = fr;
  *fr = adres_frame{};
  fr->saved_string_top = cpu.str_top;
  fr->call_target = f->code;
  fr->link = l;
  fr->lib_args = args;
  fr->mode = mode;
  fr->ret_callback = callback;
  fr->pop_result = static_cast<uint8_t>(pop);
  fr->argc = static_cast<uint8_t>(nargs);
  cpu.flags |= CPUF_LIBCALL_RETURN;
  link_make_current(l);
  cpu.ip = f->code;
  cpu_give_up();
  if (is_server()) {
    g_nesting++;
    if (cpu.flags & CPUF_LIBCALL_TRACE)
      log_printf("%s() call nesting[%d] pid[%d]\n", who, g_nesting, proces_header->pid);
  }
  return 0;
}

// exec_function and exec_dll_function: with exactly two arguments no
// callback, else the value goes to the third.
int32_t start_function(int argc, object_link* l, const function_symbol* f, const char* who) {
  if (argc == 2) return start_call(l, f, nullptr, 2, 0, -1, who);
  return start_call(l, f, ret_arg, 3, argc - 3, -1, who);
}

int bi_load_dll(int argc) {
  char name[256];
  bi_text_arg(0, argc, name, sizeof name);
  int32_t mode = argc > 1 ? get_lval_arg(arg(1)) : 0;
  bool quiet = mode & 2;
  if (quiet) log_suspend();
  object_link* l = object_get(name, quiet);
  if (quiet) log_resume();
  if (!l) return bi_lresult(0);
  attach_library(l, mode & 1);
  if (mode & 4) {
    if (!cpu.libcall) cpu.libcall = cpu.link;
  }
  if (fun_trace() && mr_opt.trace_level > 0 && cpu.link) {
    log_printf("DLL --------Overload List search-order:\n");
    for (object_attach* a = cpu.link->libs.first; a; a = a->next)
      log_printf("DLL    --------%d %s\n", a->preloaded, a->link ? a->link->name : "");
    log_printf("DLL    Load Dll %s refcount = %d\n", name, l->use_count);
  }
  return bi_lresult(static_cast<int32_t>(l->seq));
}

// The function-symbol index of a function of l, by its name: 0 when none.
int32_t function_index(object_link* l, const char* name) {
  const function_record* r = object_find_function(l->object, name);
  if (!r || r->fsym >= l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS]) return 0;
  return r->fsym;
}

int bi_get_function(int argc) {
  if (argc < 2) return bi_lresult(0);
  object_link* l = link_of_handle(get_lval_arg(arg(0)));
  char name[256];
  bi_text_arg(1, argc, name, sizeof name);
  if (fun_trace()) log_printf("DLL get_function (%s) in dll (%s)\n", name, l ? l->name : "");
  if (!l) return bi_lresult(0);
  return bi_lresult(function_index(l, name));
}

int bi_exec_function(int argc) {
  if (argc < 2) return bi_lresult(-1);
  object_link* l = link_of_handle(get_lval_arg(arg(0)));
  if (!l) return bi_lresult(-1);
  int32_t index = get_lval_arg(arg(1));
  uint32_t count = l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS];
  if (fun_trace())
    log_printf("DLL exec_function(%s) in dll (%s)\n",
               index > 0 && uint32_t(index) < count && l->functions[index].name ? l->functions[index].name : "", l->name);
  if (index < 1 || uint32_t(index) >= count) return bi_lresult(-2);
  ret_lval(0);  // the value goes to the return variable through the callback
  int32_t rc = start_function(argc, l, &l->functions[index], "dll_exec_function");
  if (rc) ret_lval(rc);
  return 0;
}

int bi_exec_dll_function(int argc) {
  if (argc < 2) return bi_lresult(-1);
  char lib[256], name[256];
  bi_text_arg(0, argc, lib, sizeof lib);
  bi_text_arg(1, argc, name, sizeof name);
  for (char* c = name; *c; c++)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  object_link* l = object_get(lib, false);
  if (!l) return bi_lresult(-1);
  attach_library(l, false);
  if (fun_trace()) {
    log_printf("DLL Load Dll %s refcount = %d\n", lib, l->use_count);
    log_printf("DLL exec_dll_function (%s) in dll (%s)\n", name, lib);
  }
  int32_t index = function_index(l, name);
  if (index < 1) return bi_lresult(-2);
  ret_lval(0);
  int32_t rc = start_function(argc, l, &l->functions[index], "dll_exec_dll_function");
  if (rc) ret_lval(rc);
  return 0;
}


// ---- the textual call ----

constexpr int32_t T_END = 0, T_STR = 257, T_ID = 258, T_LONG = 259, T_DOUBLE = 260, T_COMMA = 303, T_OPEN = 304,
                  T_CLOSE = 305, T_LENGTH = 308, T_MINUS = 320;

bool server_copies() {
  static const bool qyu = [] {
    const char* v = getenv("QYU_SERVER");
    return v && std::strcmp(v, "1") == 0;
  }();
  return (is_server() && g_nesting == 0) || qyu;
}

void* pool_block(size_t n) { return proc_malloc_freeable(static_cast<int32_t>(n)); }

// The variable of a name in the call text: the main table's field, then
// the plain name.
symbol* find_field_symbol(const char* name) {
  process_record* p = proces_header;
  if (p && p->main_table[0]) {
    char table[sizeof p->main_table + 1] = {};
    std::memcpy(table, p->main_table, sizeof p->main_table);
    std::string field = std::string(table) + "." + name;
    if (symbol* s = bi_symbol_of(p, field)) return s;
  }
  return bi_symbol_of(p, name);
}

struct call_parse {
  const expr_token* t;
  const char* block;
  const char* error = nullptr;
  const char* text(const expr_token& k) const { return block + k.value.offset; }
};

// Subscripts of an array argument after its '(': the element reference in e.
bool parse_subscripts(call_parse& cp, symbol* var, symbol_stack_entry* e) {
  if (!(var->flags & SYMF_ARRAY) || !(var->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING))) {
    cp.error = "Expected a LONG, DOUBLE or STRING array";
    return false;
  }
  int32_t counts[8];
  int n = get_array_dims_ex(var, counts, 1);
  bool str = var->flags & SYMF_STRING;
  int32_t idx[8];
  int k = 0;
  int32_t length = -1;
  for (;;) {
    if (cp.t->code != T_LONG) {
      cp.error = "Subscript value expected";
      return false;
    }
    int32_t v = cp.t->value.number;
    if (k >= n || v < 1 || v > counts[k]) {
      cp.error = "Subscript out of range";
      return false;
    }
    idx[k++] = v;
    cp.t++;
    if (str && k == 1 && cp.t->code == T_LENGTH) {
      cp.t++;
      if (cp.t->code != T_LONG) {
        cp.error = "Length value expected";
        return false;
      }
      length = cp.t->value.number;
      if (length < 1) {
        cp.error = "Length value out of range";
        return false;
      }
      cp.t++;
    }
    if (cp.t->code == T_CLOSE) break;
    if (cp.t->code != T_COMMA) {
      cp.error = k < n ? "',' expected" : "')' expected";
      return false;
    }
    cp.t++;
  }
  if (k != n) {
    cp.error = "',' expected";
    return false;
  }
  cp.t++;  // the ')'
  // A string array's first subscript is the position: the element accessor
  // takes it last.
  int32_t order[8];
  if (str) {
    for (int i = 1; i < n; i++) order[i - 1] = idx[i];
    order[n - 1] = idx[0];
  } else {
    for (int i = 0; i < n; i++) order[i] = idx[i];
  }
  if (array_element_addr(&e->inline_sym, var, order, n, length) != 0) {
    cp.error = "Subscript out of range";
    return false;
  }
  e->sym = &e->inline_sym;
  return true;
}

// One argument at entry e; false with cp.error set.
bool parse_argument(call_parse& cp, symbol_stack_entry* e) {
  bool negate = false;
  while (cp.t->code == T_MINUS) {
    negate = true;
    cp.t++;
  }
  *e = symbol_stack_entry{};
  symbol* s = &e->inline_sym;
  s->name = "";
  e->sym = s;
  switch (cp.t->code) {
    case T_LONG:
      s->flags = SYMF_LONG;
      s->value.l = negate ? -cp.t->value.number : cp.t->value.number;
      cp.t++;
      return true;
    case T_DOUBLE:
      s->flags = SYMF_DOUBLE;
      s->value.d = negate ? -cp.t->value.real : cp.t->value.real;
      cp.t++;
      return true;
    case T_STR: {
      const char* text = cp.text(*cp.t);
      size_t n = std::strlen(text);
      char* copy;
      if (server_copies()) {
        copy = static_cast<char*>(pool_block(n + 1));
        s->flags = SYMF_STRING | SYMF_BASED;
        s->size = static_cast<int32_t>(n + 1);
      } else {
        copy = string_stack_room(static_cast<int32_t>(n + 1));
        s->flags = SYMF_STRING;
        s->size = static_cast<int32_t>(n);
      }
      if (!copy) {
        cp.error = "General syntax error.";
        return false;
      }
      std::memcpy(copy, text, n + 1);
      if (!(s->flags & SYMF_BASED)) string_stack_raise(copy + n + 1);
      s->value.s = copy;
      s->dims.data = copy;
      s->data_end = copy + n;
      s->ndims = 1;
      cp.t++;
      return true;
    }
    case T_ID: {
      symbol* var = find_field_symbol(cp.text(*cp.t));
      if (!var) {
        cp.error = "Symbol is unknown or inaccessible";
        return false;
      }
      cp.t++;
      if (cp.t->code == T_OPEN) {
        cp.t++;
        return parse_subscripts(cp, var, e);
      }
      e->sym = var;
      return true;
    }
    default: cp.error = "Unexpected token, expected INT, REAL or STR."; return false;
  }
}

char* g_parse_str_top = nullptr;

int parse_fail(const char* msg, int32_t status) {
  if (g_parse_str_top) cpu.str_top = g_parse_str_top;
  g_status = status;
  dll_error(msg);
  return bi_lresult(status);
}

// The text of the call with the arguments' current values.
std::string call_text(adres_frame* f) {
  const function_symbol* fs = nullptr;
  for (object_link* l = f->link; l && !fs; l = nullptr)
    for (uint32_t i = 0; i < l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS]; i++)
      if (l->functions[i].code == f->call_target) fs = &l->functions[i];
  std::string out = fs && fs->name ? fs->name : "";
  out += '(';
  symbol_stack_entry* a = f->lib_args + f->pop_result;
  for (int i = 0; i < f->argc; i++) {
    if (i) out += ',';
    symbol* s = a[i].sym;
    if (s->flags & SYMF_STRING) {
      int32_t n = s->value.s ? ((s->flags & SYMF_BASED) ? static_cast<int32_t>(strnlen(s->value.s, size_t(s->size)))
                                                          : cpu_text_len(s->value.s, s->size))
                             : 0;
      if (f->mode >= 1) {
        out.append(s->value.s ? s->value.s : "", static_cast<size_t>(s->value.s ? s->size : 0));
      } else {
        out += '"';
        for (int32_t k = 0; k < n; k++) {
          if (s->value.s[k] == '"') out += '"';
          out += s->value.s[k];
        }
        out += '"';
      }
      if (s->flags & SYMF_BASED) {
        mal_free(s->value.s);
        s->value.s = nullptr;
      }
    } else {
      char num[64];
      acc_sval(s, num, sizeof num, 2, "ret_arg_parse");
      out += num;
    }
  }
  out += ')';
  return out;
}

void ret_arg_parse(adres_frame* f, symbol* result) {
  std::string text = call_text(f);
  ret_value(f, result, text.c_str());
  symbol* t = f->lib_args[3].sym;
  symbol* len = f->mode == -1 ? nullptr : f->lib_args[4].sym;
  if (f->mode < 1 || !(t->flags & SYMF_STRING)) {
    put_sval(t, text.c_str(), static_cast<int32_t>(text.size()));
  } else if (!t->value.s) {
    report_zero_pointer(t, "ret_arg_parse");
    return;
  } else {
    // The bytes as they are, bounded by the variable's declared size.
    size_t n = std::min(text.size(), static_cast<size_t>(t->size));
    std::memcpy(t->value.s, text.data(), n);
  }
  if (len) put_lval(len, static_cast<int32_t>(text.size()));
}

int bi_parse_and_exec_function(int argc) {
  if (argc < 2) return bi_lresult(-3);
  g_parse_str_top = nullptr;
  char lib[256];
  bi_text_arg(0, argc, lib, sizeof lib);
  object_link* l = object_get(lib, false);
  if (!l) return parse_fail(lib, -1);
  attach_library(l, false);
  if (fun_trace()) log_printf("DLL Load DLL %s refcount = %d\n", lib, l->use_count);
  std::string text(4096, '\0');
  if (acc_sval(arg(1), text.data(), static_cast<int32_t>(text.size()), 0, "parse_and_exec_function") < 0)
    return parse_fail("General syntax error.", -3);
  text.resize(std::strlen(text.c_str()));
  expr_errno = 0;
  expr_handle h = expr_compile(text.c_str(), pool_block);
  if (h < 16 || expr_errno) {
    if (fun_trace()) log_printf("DLL parse_and_exec_function: yy_expr_compile() returned %d\n", static_cast<int>(h));
    if (h >= 16) expr_free(h);
    return parse_fail("General syntax error.", -3);
  }
  if (fun_trace()) log_printf("DLL parse_and_exec_function: %s\n", text.c_str());
  g_parse_str_top = cpu.str_top;  // string arguments are copied above it
  call_parse cp{reinterpret_cast<const expr_token*>(h), reinterpret_cast<const char*>(h)};
  int32_t status = 0;
  const char* msg = nullptr;
  int32_t index = 0;
  int nargs = 0;
  if (cp.t->code != T_ID) {
    status = -3;
    msg = "General syntax error.";
  } else {
    std::string name = cp.text(*cp.t);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    index = function_index(l, name.c_str());
    cp.t++;
    if (index < 1) {
      status = -2;
      msg = "Function not found.";
    } else if (cp.t->code != T_OPEN) {
      status = -3;
      msg = "'(' not expected.";
    } else {
      cp.t++;
      symbol_stack_entry* top = cpu.sym_top + argc;
      symbol_stack_entry* limit = cpu.sym_base + SYMBOL_STACK_ENTRIES - 1;
      if (cp.t->code == T_CLOSE) {
        cp.t++;
      } else {
        for (;;) {
          if (top + nargs >= limit || nargs >= 255) {
            cp.error = "General syntax error.";
            break;
          }
          if (!parse_argument(cp, top + nargs)) break;
          nargs++;
          if (cp.t->code == T_CLOSE) {
            cp.t++;
            break;
          }
          if (cp.t->code != T_COMMA) {
            cp.error = "Unexpected token, expected ','";
            break;
          }
          cp.t++;
        }
      }
      if (!cp.error && cp.t->code != T_END)
        cp.error = cp.t->code == T_CLOSE ? "')' not expected, expected ','" : "Superfluous tokens.";
      if (cp.error) {
        status = -3;
        msg = cp.error;
      }
    }
  }
  // The messages point into the static texts; the block can go now that
  // every string argument has been copied.
  expr_free(h);
  if (msg) return parse_fail(msg, status);
  ret_lval(0);
  void (*callback)(adres_frame*, symbol*) = argc == 2 ? nullptr : argc == 3 ? ret_arg : ret_arg_parse;
  int32_t mode = argc >= 5 ? get_lval_arg(arg(4)) : -1;
  int32_t rc = start_call(l, &l->functions[index], callback, argc, nargs, mode, "dll_parse_and_exec_function");
  if (rc) ret_lval(rc);
  return 0;
}

}  // namespace

extern const builtin_impl bi_dll_builtins[] = {
    {"load_dll", bi_load_dll},
    {"get_function", bi_get_function},
    {"exec_function", bi_exec_function},
    {"exec_dll_function", bi_exec_dll_function},
    {"parse_and_exec_function", bi_parse_and_exec_function},
    {nullptr, nullptr},
};

void bi_dll_attach(object_link* l, bool preloaded) { attach_library(l, preloaded); }

int32_t bi_dll_start_call(object_link* l, const function_symbol* f, bi_dll_callback callback, int pop, int nargs,
                          int32_t mode, const char* who) {
  return start_call(l, f, callback, pop, nargs, mode, who);
}
