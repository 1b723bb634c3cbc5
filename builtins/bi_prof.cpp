// The per-function profiler: samples of process times, wall clock, heap
// and ticks taken at function entry and end, when a process leaves and
// gets the processor, and by the times.on slots; closing sorts the
// records; times.total and times.lines read them (the print object reads
// its parent's profile this way).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_hooks_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_time.h"
#include "builtins/bi_time_int.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"

namespace {

constexpr int STACK_DEPTH = 99;
constexpr int SLOTS = 200;
constexpr int32_t NSEC = 1000000000;

// A point in time: ten 32-bit words.
struct times_sample {
  int32_t user_sec, user_nsec;
  int32_t sys_sec, sys_nsec;
  int32_t wall_sec, wall_nsec;
  int32_t zero;
  uint32_t heap;  // bytes in use in the process's pool
  int32_t failed;
  uint32_t ticks;  // total ticks less those left in the slice
};

struct times_func {
  uint32_t calls;
  uint32_t word7;
  uint32_t heap_growth;
  uint32_t heap_shrink;
  int32_t user[2], sys[2], wall[2];
  times_sample entry;
  function_symbol* function;
  char* object_name;  // kept when the object's flags word has 8
  int32_t spare;
  uint32_t ticks;
  uint8_t active;
};

// The records of one object link (the link has no word of its own for them).
struct link_records {
  object_link* link;
  times_func* records;
  uint32_t count;
  bool collected;  // while closing
  link_records* next;
};

struct times_profile {
  times_func** sp;
  times_func* stack[STACK_DEPTH];
  times_func* slots[SLOTS];
  times_func* running;
  times_func** sorted;
  times_func* active_slot;
  double total_user, total_sys, total_wall;
  uint32_t record_count;
  uint8_t closed;
  link_records* links;
  link_records* last_link;  // of the last look-up
  uint32_t sorted_count;
};


char print_object[256] = "ottstpprofprint";

times_profile* profile_of(process_record* p) { return p ? static_cast<times_profile*>(p->profiling) : nullptr; }

times_profile* make_profile(process_record* p) {
  if (times_profile* pr = profile_of(p)) return pr;
  auto* pr = static_cast<times_profile*>(proc_alloc(p, sizeof(times_profile)));
  if (!pr) return nullptr;
  pr->sp = pr->stack;
  p->profiling = pr;
  return pr;
}

void set_pair(int32_t* pair, int64_t ms) {
  pair[0] = static_cast<int32_t>(ms / 1000);
  pair[1] = static_cast<int32_t>(ms % 1000 * 1000000);
}

// A sample of p; wall_from, when given, lends its wall clock.
times_sample take_sample(process_record* p, const times_sample* wall_from) {
  times_sample s{};
  int32_t user_ms = 0, sys_ms = 0;
  if (bi_sys_process_times(&user_ms, &sys_ms) != 0) s.failed = 1;
  set_pair(&s.user_sec, user_ms);
  set_pair(&s.sys_sec, sys_ms);
  if (wall_from) {
    s.wall_sec = wall_from->wall_sec;
    s.wall_nsec = wall_from->wall_nsec;
  } else {
    int64_t ms = 0;
    if (bi_sys_wall_ms(&ms) != 0) s.failed = 1;
    set_pair(&s.wall_sec, ms);
  }
  int32_t used = mal_heap_used(p->pool);
  s.heap = used < 0 ? 0 : static_cast<uint32_t>(used);
  int32_t left = p == proces_header ? cpu.ticks : p->regs.ticks;
  s.ticks = p->total_ticks - static_cast<uint32_t>(left > 0 ? left : 0);
  return s;
}

// A switch sample: while a function runs, its entry's wall clock.
times_sample switch_sample(process_record* p, const times_profile* pr) {
  return take_sample(p, pr->running ? &pr->running->entry : nullptr);
}

// pair += (sec, nsec) differences, nanoseconds kept in 0 .. 1e9 - 1.
void add_pair(int32_t* pair, int32_t dsec, int32_t dnsec) {
  int64_t sec = int64_t(pair[0]) + dsec;
  int64_t nsec = int64_t(pair[1]) + dnsec;
  while (nsec >= NSEC) nsec -= NSEC, sec++;
  while (nsec < 0) nsec += NSEC, sec--;
  pair[0] = static_cast<int32_t>(sec);
  pair[1] = static_cast<int32_t>(nsec);
}

void accumulate(times_func* r, const times_sample& s) {
  const times_sample& e = r->entry;
  if (e.failed || s.failed) return;
  add_pair(r->user, s.user_sec - e.user_sec, s.user_nsec - e.user_nsec);
  add_pair(r->sys, s.sys_sec - e.sys_sec, s.sys_nsec - e.sys_nsec);
  add_pair(r->wall, s.wall_sec - e.wall_sec, s.wall_nsec - e.wall_nsec);
  r->ticks += s.ticks - e.ticks;
  if (s.heap > e.heap)
    r->heap_growth += s.heap - e.heap;
  else
    r->heap_shrink += e.heap - s.heap;
  r->word7 += static_cast<uint32_t>(s.zero - e.zero);
}

// The records of the current object link, made on its first entry.
link_records* records_of(process_record* p, times_profile* pr, object_link* link) {
  if (pr->last_link && pr->last_link->link == link) return pr->last_link;
  for (link_records* l = pr->links; l; l = l->next)
    if (l->link == link) return pr->last_link = l;
  uint32_t count = link->object ? link->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS] : 0;
  auto* l = static_cast<link_records*>(proc_alloc(p, sizeof(link_records)));
  if (!l) return nullptr;
  l->link = link;
  l->count = count;
  if (count) l->records = static_cast<times_func*>(proc_alloc(p, int32_t(count * sizeof(times_func))));
  bool keep_name = link->object && (link->object->descriptor->object_flags & 8);
  for (uint32_t i = 0; i < count && l->records; i++) {
    l->records[i].function = &link->functions[i];
    if (keep_name) l->records[i].object_name = proc_strsave(p, link->name ? link->name : "");
  }
  // Appended, so that records not in the object list keep their order.
  link_records** tail = &pr->links;
  while (*tail) tail = &(*tail)->next;
  *tail = l;
  pr->record_count += count;
  return pr->last_link = l;
}

times_func* slot_record(process_record* p, times_profile* pr, int32_t slot) {
  if (!pr->slots[slot]) pr->slots[slot] = static_cast<times_func*>(proc_alloc(p, sizeof(times_func)));
  return pr->slots[slot];
}

double seconds(const int32_t* pair) { return pair[0] + pair[1] / 1e9; }

process_record* process_arg(int argc, int i) {
  int32_t pid = bi_larg(argc, i, 0);
  return pid == 0 ? proces_header : find_process(pid);
}

// ---- built-ins ----

int bi_times_on(int argc) {
  int32_t slot = bi_larg(argc, 0, -1);
  if (slot < 0 || slot >= SLOTS) return 0;
  process_record* p = proces_header;
  times_profile* pr = make_profile(p);
  if (!pr || pr->closed) return 0;
  times_func* r = slot_record(p, pr, slot);
  if (!r) return 0;
  pr->active_slot = r;
  r->active = 1;
  r->entry = take_sample(p, nullptr);
  return 0;
}

int bi_times_off(int argc) {
  int32_t slot = bi_larg(argc, 0, -1);
  times_profile* pr = profile_of(proces_header);
  if (slot < 0 || slot >= SLOTS || !pr || !pr->slots[slot] || !pr->slots[slot]->active) return 0;
  times_func* r = pr->slots[slot];
  r->calls++;
  r->active = 0;
  accumulate(r, take_sample(proces_header, nullptr));
  return 0;
}

int bi_times_close(int argc) {
  process_record* p = argc > 0 ? process_arg(argc, 0) : proces_header;
  ret_lval(profile_close(p));
  return 0;
}

int bi_times_total(int argc) {
  if (!bi_time_need(argc, 7, "times.total")) return 0;
  int32_t mode = get_lval_arg(arg(0));
  process_record* p = process_arg(argc, 1);
  times_profile* pr = profile_of(p);
  if (!pr) return ret_lval(-1), 0;
  int32_t count = 0;
  double user = 0, sys = 0, wall = 0;
  if (mode == 0) {
    for (times_func* r : pr->slots) {
      if (!r || !r->calls) continue;
      count++;
      user += seconds(r->user);
      sys += seconds(r->sys);
      wall += seconds(r->wall);
    }
  } else {
    count = static_cast<int32_t>(pr->record_count);
    user = pr->total_user;
    sys = pr->total_sys;
    wall = pr->total_wall;
  }
  put_sval(arg(2), p->session, -1);
  put_lval(arg(3), count);
  put_dval(arg(4), user);
  put_dval(arg(5), sys);
  put_dval(arg(6), wall);
  ret_lval(0);
  return 0;
}

int bi_times_lines(int argc) {
  if (!bi_time_need(argc, 5, "times.lines")) return 0;
  int32_t mode = get_lval_arg(arg(0));
  process_record* p = process_arg(argc, 1);
  int32_t index = get_lval_arg(arg(2));
  times_profile* pr = profile_of(p);
  if (!pr || index < 1) return ret_lval(-1), 0;
  times_func* r = nullptr;
  char name[160];
  if (mode == 0) {
    int32_t seen = 0;
    for (int32_t i = 0; i < SLOTS && !r; i++)
      if (pr->slots[i] && ++seen == index) {
        r = pr->slots[i];
        std::snprintf(name, sizeof name, "%d", i);
      }
  } else if (pr->sorted && uint32_t(index) <= pr->sorted_count) {
    r = pr->sorted[index - 1];
    const char* fn = r->function && r->function->name ? r->function->name : "";
    if (r->object_name)
      std::snprintf(name, sizeof name, "%s:%s", fn, r->object_name);
    else
      std::snprintf(name, sizeof name, "%s", fn);
  }
  if (!r) return ret_lval(-1), 0;
  put_sval(arg(3), name, -1);
  put_lval(arg(4), static_cast<int32_t>(r->calls));
  if (r->calls) {
    const double times[] = {seconds(r->user), seconds(r->sys), seconds(r->wall)};
    const int32_t words[] = {r->spare, static_cast<int32_t>(r->ticks), static_cast<int32_t>(r->heap_growth),
                             static_cast<int32_t>(r->heap_shrink)};
    for (int i = 0; i < 3 && 5 + i < argc; i++) put_dval(arg(5 + i), times[i]);
    for (int i = 0; i < 4 && 8 + i < argc; i++) put_lval(arg(8 + i), words[i]);
  }
  ret_lval(0);
  return 0;
}

int bi_set_profprint(int argc) {
  if (!bi_time_need(argc, 1, "set.profprint")) return 0;
  std::string name = bi_sarg(argc, 0, sizeof print_object, false);
  std::snprintf(print_object, sizeof print_object, "%s", name.c_str());
  return 0;
}

// Larger CPU seconds first, then nanoseconds, then calls.
bool heavier(const times_func* a, const times_func* b) {
  int64_t as = int64_t(a->user[0]) + a->sys[0], bs = int64_t(b->user[0]) + b->sys[0];
  if (as != bs) return as > bs;
  int64_t an = int64_t(a->user[1]) + a->sys[1], bn = int64_t(b->user[1]) + b->sys[1];
  if (an != bn) return an > bn;
  return a->calls > b->calls;
}

}  // namespace

void times_enter(uint32_t function) {
  process_record* p = proces_header;
  times_profile* pr = make_profile(p);
  if (!pr || !cpu.link) return;
  link_records* l = records_of(p, pr, cpu.link);
  if (pr->closed || !l || function >= l->count || !l->records) return;
  times_sample s{};
  bool have = false;
  if (pr->running) {
    s = take_sample(p, nullptr);
    accumulate(pr->running, s);
    have = true;
  }
  times_func* r = &l->records[function];
  pr->running = r;
  if (pr->sp < pr->stack + STACK_DEPTH) *pr->sp++ = r;
  r->entry = have ? s : take_sample(p, nullptr);
}

void times_leave(uint32_t) {
  process_record* p = proces_header;
  times_profile* pr = profile_of(p);
  if (!pr || pr->closed || pr->sp == pr->stack) return;
  times_sample s = take_sample(p, nullptr);
  times_func* r = pr->running;
  r->calls++;
  accumulate(r, s);
  --pr->sp;
  pr->running = pr->sp > pr->stack ? pr->sp[-1] : nullptr;
  if (pr->running) pr->running->entry = s;
}

void profile_switch_out(process_record* p) {
  times_profile* pr = profile_of(p);
  if (!pr || pr->closed) return;
  times_sample s = switch_sample(p, pr);
  if (pr->running) accumulate(pr->running, s);
  for (times_func* r : pr->slots)
    if (r && r->active) accumulate(r, s);
}

void profile_switch_in(process_record* p) {
  times_profile* pr = profile_of(p);
  if (!pr || pr->closed) return;
  times_sample s = switch_sample(p, pr);
  if (pr->running) pr->running->entry = s;
  for (times_func* r : pr->slots)
    if (r && r->active) r->entry = s;
}

int profile_close(process_record* p) {
  times_profile* pr = profile_of(p);
  if (!pr) return -1;
  if (pr->closed) return 0;
  // What is still running counts one call each.
  while (pr->sp > pr->stack) (*--pr->sp)->calls++;
  auto* sorted = static_cast<times_func**>(proc_alloc(p, int32_t((pr->record_count + 1) * sizeof(times_func*))));
  uint32_t n = 0;
  auto collect = [&](link_records* l) {
    for (uint32_t i = 0; i < l->count && l->records && n < pr->record_count; i++) sorted[n++] = &l->records[i];
    l->collected = true;
  };
  // The process's object-link list first, then links outside it.
  object_attach_list* objects = p == proces_header ? cpu.objects : p->regs.objects;
  for (object_attach* a = objects ? objects->first : nullptr; a && sorted; a = a->next)
    for (link_records* l = pr->links; l; l = l->next)
      if (l->link == a->link && !l->collected) collect(l);
  for (link_records* l = pr->links; l && sorted; l = l->next)
    if (!l->collected) collect(l);
  if (sorted) std::stable_sort(sorted, sorted + n, heavier);
  pr->sorted = sorted;
  pr->sorted_count = n;
  pr->total_user = pr->total_sys = pr->total_wall = 0;
  for (uint32_t i = 0; i < n; i++) {
    pr->total_user += seconds(sorted[i]->user);
    pr->total_sys += seconds(sorted[i]->sys);
    pr->total_wall += seconds(sorted[i]->wall);
  }
  pr->closed = 1;
  pr->running = nullptr;
  return 0;
}

const char* profile_print_object() { return print_object; }

int bi_system_times(int32_t* user_ms, int32_t* sys_ms) {
  int32_t t[4];
  if (al_process_times(t) < 0) return -1;
  *user_ms = t[0];
  *sys_ms = t[1];
  return 0;
}

int bi_system_wall(int64_t* ms) {
  al_timeval tv;
  if (al_gettimeofday(&tv) != 0) return -1;
  *ms = int64_t(tv.sec) * 1000 + tv.nsec / 1000000;
  return 0;
}

const builtin_impl bi_prof_builtins[] = {
    {"times.on", bi_times_on},
    {"times.off", bi_times_off},
    {"times.close", bi_times_close},
    {"times.total", bi_times_total},
    {"times.lines", bi_times_lines},
    {"set.profprint", bi_set_profprint},
    {nullptr, nullptr},
};
