// Calls into 4GL libraries: load_dll links a compiled object as a library
// of the calling object, get_function finds a function of it by name, and
// exec_function and exec_dll_function start one. A call does not run the
// function inside the built-in: the built-in switches the registers to the
// library's object link, pushes a call frame whose return callback hands
// the value back, and gives up its budget; the interpreter runs the
// function when the process is next scheduled.
//
// The library-call server process (special_server_pid) counts the nesting
// of its calls and reports each outermost result to the display server
// ("RecvDLL", through bi_ds_hooks; only traced under dbgfun until the
// display link is there).
#include <cstdio>
#include <cstring>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

int32_t g_nesting = 0;
int32_t g_status = 0;

bool is_server() { return proces_header && special_server_pid > 0 && proces_header->pid == special_server_pid; }
bool fun_trace() { return (dbg_flags & DBG_dbgfun) != 0; }


void dll_error(const char* text) {
  if (fun_trace()) log_printf("DLL ERROR: %s\n", text);
  if (is_server()) {
    bi_ds_recv_dll("", text, g_status);
    g_status = 0;
  }
}

// The server's report of a finished outermost call.
void check_orb_call(const symbol* result) {
  char ret[512] = "";
  if (result) acc_sval(result, ret, sizeof ret, 4 | 2, "check_ORB_call");
  if (fun_trace()) log_printf("check_ORB_call() return[%s] args[%s]\n", ret, "");
  bi_ds_recv_dll("", ret, g_status);
  g_status = 0;
}

void ret_arg(adres_frame* f, symbol* result) {
  symbol* target = f->lib_args[2].sym;
  if (result && target) assign_value(target, result);
  if (is_server()) {
    if (g_nesting > 0) g_nesting--;
    if (cpu.flags & CPUF_LIBCALL_TRACE)
      log_printf("ret_arg() call nesting[%d] pid[%d]\n", g_nesting, proces_header ? proces_header->pid : 0);
    if (g_nesting == 0) check_orb_call(result);
  }
}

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

// Starts function symbol f of link l: the common part of the call
// built-ins. 0, or -2 when it has no code.
int32_t start_function(int argc, object_link* l, const function_symbol* f, const char* who) {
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
  fr->mode = -1;
  if (argc == 2) {
    fr->pop_result = 2;
    fr->argc = 0;
  } else {
    fr->ret_callback = ret_arg;
    fr->pop_result = 3;
    fr->argc = static_cast<uint8_t>(argc - 3);
  }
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
  if (fun_trace() && trace_level > 0 && cpu.link) {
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

}  // namespace

extern const builtin_impl bi_dll_builtins[] = {
    {"load_dll", bi_load_dll},
    {"get_function", bi_get_function},
    {"exec_function", bi_exec_function},
    {"exec_dll_function", bi_exec_dll_function},
    {nullptr, nullptr},
};
