// Process built-ins of the second kind: timers, the object list and the
// debugger texts of a process, array elements and table records of another
// process, symbol handles and the stack entries made from them, report
// pools, and zoom.to$, which runs a child process in the caller's place.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_zoom.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// ---- timers -----------------------------------------------------------------

// Expiry of a 4GL timer or alarm: a timer event to its process. A process
// that has ended drops it (the display link's filing rule); teardown kills
// its timers anyway.
void post_timer_event(al_timer* t) {
  int32_t words[DS_EVENT_WORDS] = {};
  words[0] = DsNtimerEvent;
  words[1] = int32_t(t->process);
  words[2] = int32_t(t->id);
  mr_ds_post_process_event(words);
}

int start_timer(int argc, uint32_t kind) {
  int32_t ms = bi_larg(argc, 0);
  process_record* p = proces_header;
  uint32_t id = 0;
  // A negative interval would wrap to weeks; it makes no timer.
  if (p && p != initial_process && ms >= 0 && timer_init() == 0)
    id = timer_create(uint32_t(p->pid), uint32_t(ms), kind, post_timer_event);
  ret_lval(int32_t(id));
  return 0;
}

int bi_set_timer(int argc) { return start_timer(argc, TIMER_PERIODIC); }
int bi_set_alarm(int argc) { return start_timer(argc, TIMER_ONESHOT); }

// Only the caller's own timers and alarms: another process's timers and the
// run time's internal wake-ups (suspend, the retry delay) are left alone.
int bi_kill_timer(int argc) {
  uint32_t id = uint32_t(bi_larg(argc, 0));
  al_timer* t = id ? timer_find(id) : nullptr;
  if (t && proces_header && t->process == uint32_t(proces_header->pid) &&
      (t->kind == TIMER_PERIODIC || t->kind == TIMER_ONESHOT))
    timer_kill(id);
  return 0;
}

// ---- objects and the debugger record ------------------------------------------

int bi_oipstat(int argc) {
  process_record* p = find_process(bi_larg(argc, 0));
  int32_t number = bi_larg(argc, 1);
  const bool current = p == proces_header;
  object_attach_list* list = p ? (current ? cpu.objects : p->regs.objects) : nullptr;
  object_attach_hash* hash = p ? (current ? cpu.object_hash : p->regs.object_hash) : nullptr;
  if (!list || !hash) return ret_lval(0), 0;
  if (number == -1) {
    if (!list->first) return ret_lval(0), 0;
    number = int32_t(list->first->seq);
  }
  object_attach* a = object_attach_find(hash, uint32_t(number));
  if (!a) return ret_lval(0), 0;
  if (argc > 2) put_sval(arg(2), a->link && a->link->name ? a->link->name : "", -1);
  ret_lval(a->next ? int32_t(a->next->seq) : 0);
  return 0;
}

int bi_obj_in_core(int argc) {
  std::string listing = object_cache_listing();
  if (argc > 0) put_sval(arg(0), listing.c_str(), int32_t(listing.size()));
  ret_lval(0);
  return 0;
}

// Without a debugger record the texts have nowhere to go: -1, as for an
// unknown process, rather than a success that stored nothing.
int bi_ptrace(int argc) {
  process_record* p = find_process(bi_larg(argc, 0));
  if (!p || !p->debugger) return ret_lval(-1), 0;
  std::string t1 = bi_sarg(argc, 1, DBG_PTRACE_TEXT1 + 1, false);
  std::string t2 = bi_sarg(argc, 2, DBG_PTRACE_TEXT2 + 1, false);
  std::snprintf(p->debugger->ptrace_text1, sizeof p->debugger->ptrace_text1, "%s", t1.c_str());
  std::snprintf(p->debugger->ptrace_text2, sizeof p->debugger->ptrace_text2, "%s", t2.c_str());
  ret_lval(1);
  return 0;
}

// ---- array elements of another process --------------------------------------

// Status of get.indexed.var and put.indexed.var.
enum : int32_t { IDX_DONE = 0, IDX_NO_ARGS = 1, IDX_BAD_COUNT = 2, IDX_NOT_FOUND = 3, IDX_BOUNDS = 4 };

int32_t indexed_copy(int argc, bool get) {
  if (argc < 4) return IDX_NO_ARGS;
  process_record* p = find_process(bi_larg(argc, 0));
  if (!p) return IDX_NO_ARGS;
  symbol* s = bi_symbol_of(p, bi_sarg(argc, 1, 64, true));
  if (!s) return IDX_NOT_FOUND;
  int count = argc - 3;
  symbol element;
  symbol* target = s;
  if (s->flags & SYMF_ARRAY) {
    // A string array's last dimension is its length: the element is the
    // whole string, from its first character.
    bool strings = s->flags & SYMF_STRING;
    int dims = s->ndims - (strings ? 1 : 0);
    if (count != dims || dims < 1) return IDX_BAD_COUNT;
    std::vector<int32_t> indexes(size_t(count) + 1, 1);
    for (int i = 0; i < count; i++) indexes[size_t(i)] = bi_larg(argc, 3 + i);
    if (array_element_addr(&element, s, indexes.data(), strings ? count + 1 : count, -1) != 0) return IDX_BOUNDS;
    target = &element;
  } else if (count != 1 || bi_larg(argc, 3) != 1) {
    return IDX_BAD_COUNT;
  }
  if (get)
    assign_value(arg(2), target);
  else
    assign_value(target, arg(2));
  return IDX_DONE;
}

int bi_get_indexed_var(int argc) { return ret_lval(indexed_copy(argc, true)), 0; }
int bi_put_indexed_var(int argc) { return ret_lval(indexed_copy(argc, false)), 0; }

// ---- table records between two processes --------------------------------------

std::string trimmed(const char* text, size_t max) {
  std::string s(text, strnlen(text, max));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int32_t ref_copy(int argc, bool get) {
  process_record* me = proces_header;
  process_record* other = find_process(bi_larg(argc, 0));
  if (!other || !me) return -1;
  std::string field = argc > 1 ? bi_sarg(argc, 1, 256, true) : trimmed(me->zoomed_field, 16);
  std::string mine = mr_dict_main_table(me, other);
  std::string theirs = mr_dict_main_table(other, me);
  if (mine.empty() || theirs.empty()) return -2;
  std::vector<std::string> key;
  if (mr_dict_first_key_columns(mine, &key) != 0) return -2;
  std::vector<std::pair<std::string, std::string>> columns;
  if (mine == theirs) {
    for (const std::string& k : key) columns.emplace_back(k, k);
  } else {
    mr_dict_match_columns(mine, field, theirs, &columns);
  }
  for (const auto& [mc, tc] : columns) {
    std::vector<std::string> mparts, tparts;
    mr_dict_column_parts(mine, mc, &mparts);
    mr_dict_column_parts(theirs, tc, &tparts);
    for (size_t i = 0; i < mparts.size() && i < tparts.size(); i++) {
      symbol* a = mr_dict_table_record(me, (mine + "." + mparts[i]).c_str());
      symbol* b = mr_dict_table_record(other, (theirs + "." + tparts[i]).c_str());
      if (!a || !b) continue;
      if (get)
        assign_value(a, b);
      else
        assign_value(b, a);
    }
  }
  return 0;
}

int bi_get_ref_var(int argc) { return ret_lval(ref_copy(argc, true)), 0; }
int bi_put_ref_var(int argc) { return ret_lval(ref_copy(argc, false)), 0; }

// ---- symbol handles -----------------------------------------------------------

// Handles that a process holds of another process's symbols (report pools)
// and the pid of that process: such a symbol dies with its process, so a
// handle of it is used only while the process lives. Keyed by holder pid
// and handle; stale entries are pruned as the map grows.
std::map<std::pair<int32_t, int32_t>, int32_t> foreign_handles;

bool alive(int32_t pid) {
  process_record* p = find_process(pid);
  return p && p->state != P_TERM;
}

void note_foreign(int32_t handle, int32_t owner) {
  if (foreign_handles.size() > 4096)
    for (auto it = foreign_handles.begin(); it != foreign_handles.end();)
      it = alive(it->first.first) && alive(it->second) ? std::next(it) : foreign_handles.erase(it);
  foreign_handles[{bi_current_pid(), handle}] = owner;
}

// The symbol of a type-3 handle of the current process, or null (also for
// a handle of a symbol whose process has ended).
symbol* symbol_of_handle(int32_t h) {
  auto* s = static_cast<symbol*>(handle_lookup(HANDLE_SYMBOL, h));
  if (!s) return nullptr;
  auto it = foreign_handles.find({bi_current_pid(), h});
  if (it != foreign_handles.end() && !alive(it->second)) return nullptr;
  return s;
}

int bi_get_symbol(int argc) {
  std::string name = bi_sarg(argc, 0, 256, true);
  symbol* s = name.empty() ? nullptr : find_symbol(name.c_str());
  int32_t h = s ? handle_register(HANDLE_SYMBOL, s) : 0;
  if (h) foreign_handles.erase({bi_current_pid(), h});
  ret_lval(h);
  return 0;
}

// The first argument entry stands for s from now on.
void link_entry(symbol* s) {
  symbol_stack_entry* e = arg_entry(0);
  cpu.saved_prev = e->sym;
  e->sym = s;
}

int bi_link_on_stack(int argc) {
  symbol* s = argc > 0 ? symbol_of_handle(bi_larg(argc, 0)) : nullptr;
  if (!s) return process_fatal_error("Link on stack failed zero pointer pushed"), 0;
  link_entry(s);
  return 0;
}

int bi_push_by_name(int argc) {
  std::string name = bi_sarg(argc, 0, 256, true);
  symbol* s = name.empty() ? nullptr : find_symbol(name.c_str());
  if (!s) return process_fatal_error("push LONG on stack failed zero pointer pushed"), 0;
  link_entry(s);
  return 0;
}

// ---- report pools -------------------------------------------------------------

// Rows of {own symbol, other symbol, change record} handles.
struct pool_rows {
  int32_t* data = nullptr;
  int32_t rows = 0;
};

bool pool_array(const symbol* a, pool_rows* out) {
  if (!a || (a->flags & (SYMF_ARRAY | SYMF_LONG)) != (SYMF_ARRAY | SYMF_LONG) || a->ndims != 2 || !a->value.lp)
    return false;
  int32_t sizes[2];
  if (get_array_dims(a, sizes) != 2 || sizes[1] != 3) return false;
  out->data = a->value.lp;
  out->rows = sizes[0];
  return true;
}

int32_t pool_register(int argc) {
  if (argc < 3) return -1;
  process_record* other = find_process(bi_larg(argc, 1));
  pool_rows t;
  if (!pool_array(arg(2), &t) || t.rows != argc - 3) return -2;
  if (!other || other->state == P_TERM) return -3;
  for (int i = 0; i < t.rows; i++) {
    int32_t* row = t.data + 3 * i;
    symbol* own = arg(3 + i);
    const char* name = own && own->name ? own->name : "";
    symbol* theirs = *name ? mr_dict_table_record(other, name) : nullptr;
    row[0] = theirs ? handle_register(HANDLE_SYMBOL, own) : 0;
    row[1] = theirs ? handle_register(HANDLE_SYMBOL, theirs) : 0;
    if (row[1] && other != proces_header) note_foreign(row[1], other->pid);
  }
  return 0;
}

int32_t pool_apply(int mode, const pool_rows& t) {
  process_record* me = proces_header;
  for (int i = 0; i < t.rows; i++) {
    int32_t* row = t.data + 3 * i;
    symbol* own = symbol_of_handle(row[0]);
    if (!own) continue;
    switch (mode) {
      case 2:
      case 3: {
        symbol* theirs = symbol_of_handle(row[1]);
        if (!theirs) break;
        if (mode == 2)
          assign_value(own, theirs);
        else
          assign_value(theirs, own);
        break;
      }
      case 4: {
        change_check* rec = nullptr;
        if (change_check_add(me, 0, own, &rec) == 0 && rec) row[2] = handle_register(HANDLE_OBJECT, rec);
        break;
      }
      case 5:
        // The record is found by the symbol's value, never taken on trust
        // from the row: the row keeps the handle that mode 4 stored.
        change_check_swap(me, 0, own, nullptr);
        break;
    }
  }
  return 0;
}

int bi_handle_report_pool(int argc) {
  int32_t mode = bi_larg(argc, 0);
  int32_t rc;
  if (mode == 1) {
    rc = pool_register(argc);
  } else if (mode >= 2 && mode <= 5) {
    pool_rows t;
    rc = argc > 1 && pool_array(arg(1), &t) ? pool_apply(mode, t) : -2;
  } else {
    rc = -1;
  }
  ret_lval(rc);
  return 0;
}

// ---- windows and zoom ---------------------------------------------------------

int bi_grab_mwindow(int argc) {
  if (proces_header) mr_ds_mwindow_set_group(proces_header->pid, bi_larg(argc, 0), bi_larg(argc, 1));
  return 0;
}

int bi_zoom_to(int argc) {
  process_record* p = proces_header;
  if (cpu.flags & RE_ENTRY) {
    bi_trace_mulact("zoom.to returned %d\n", int(p->last_ended_child), 0);
    cpu.flags &= ~uint32_t(RE_ENTRY);
    std::string text = get_exit_text(p);
    ret_sval(text.c_str(), int32_t(text.size()));
    return 0;
  }
  std::string name = bi_sarg(argc, 0, 32, true);
  int32_t kind = bi_larg(argc, 1);
  std::string zoomed = bi_sarg(argc, 2, 32, true);
  std::string ret_zoomed = bi_sarg(argc, 3, 32, true);
  int32_t mode = bi_larg(argc, 4);
  cpu_give_up();
  mr_frm_set_field_attributes(p, 2);
  if (dbg_flags & DBG_dbgmulact)
    log_printf((kind & 1) ? "zoom.to %d menu '%s'\n" : "zoom.to %d sessie '%s'\n", p->pid, name.c_str());
  free_exit_text(p);
  if (bi_start_zoom(name.c_str(), zoomed.c_str(), ret_zoomed.c_str(), uint8_t(mode))) return 0;
  mr_frm_set_field_attributes(p, 1);
  ret_sval("", 0);
  return 0;
}

// shell (command, mode): the run time starts no shell; the process ends.
int bi_shell(int argc) {
  std::string command = bi_sarg(argc, 0, 1024, false);
  process_fatal_error("Illegal shell( \"%s\", %d ) function call", command.c_str(), int(bi_larg(argc, 1)));
  return 0;
}

}  // namespace

const builtin_impl bi_proc2_builtins[] = {
    {"shell", bi_shell},
    {"set.timer", bi_set_timer},
    {"set.alarm", bi_set_alarm},
    {"kill.timer", bi_kill_timer},
    {"oipstat", bi_oipstat},
    {"obj_in_core", bi_obj_in_core},
    {"ptrace", bi_ptrace},
    {"get.indexed.var", bi_get_indexed_var},
    {"put.indexed.var", bi_put_indexed_var},
    {"get.ref.var", bi_get_ref_var},
    {"put.ref.var", bi_put_ref_var},
    {"handle.report.pool", bi_handle_report_pool},
    {"get.symbol", bi_get_symbol},
    {"link.on.stack", bi_link_on_stack},
    {"push.by.name", bi_push_by_name},
    {"zoom.to$", bi_zoom_to},
    {"grab.mwindow", bi_grab_mwindow},
    {nullptr, nullptr},
};

bool bi_start_zoom(const char* name, const char* zoomed, const char* ret_zoomed, uint8_t mode) {
  process_record* p = proces_header;
  if (!p || !name || !*name) return false;
  char saved_zoomed[sizeof p->zoomed_field], saved_ret[sizeof p->ret_zoomed_field];
  std::memcpy(saved_zoomed, p->zoomed_field, sizeof saved_zoomed);
  std::memcpy(saved_ret, p->ret_zoomed_field, sizeof saved_ret);
  const uint8_t saved_mode = p->zoom_mode;
  std::snprintf(p->zoomed_field, sizeof p->zoomed_field, "%.16s", zoomed ? zoomed : "");
  std::snprintf(p->ret_zoomed_field, sizeof p->ret_zoomed_field, "%.16s", ret_zoomed ? ret_zoomed : "");
  p->zoom_mode = mode;
  process_record* child = create_process(name, 1);
  std::memcpy(p->zoomed_field, saved_zoomed, sizeof saved_zoomed);
  std::memcpy(p->ret_zoomed_field, saved_ret, sizeof saved_ret);
  p->zoom_mode = saved_mode;
  if (!child) return false;
  cpu.flags |= CPU_ENTRY;
  make_sleeping(p);
  cpu.flags |= RE_ENTRY;
  return true;
}
