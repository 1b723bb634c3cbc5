// Display event queues and display process groups: the item pool, the
// groups and their table, the filing rule, and taking, peeking and
// counting events.
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// Items taken before any heap allocation; once all are out, event_item_alloc falls back to
// mal_alloc, so a queue can grow well past this number.
constexpr int STATIC_ITEMS = 100;
ds_event_item pool[STATIC_ITEMS];
ds_event_item* free_items;  // through next
int free_count;
DsLhashTable* groups;

// Full queues: the events each dropped since it filled up.
std::unordered_map<const DsLlist*, uint64_t> overflowing;
// Counts drops over all queues and keeps its value when an overflow ends, unlike the per-queue
// counts above.
uint64_t dropped_total;

// A queue that drained to half the bound, or that goes away, ends its
// overflow with one line.
void end_overflow(const DsLlist* q, bool gone) {
  // The map is keyed by the queue's address, so the entry has to go before the queue is freed; a
  // later queue at the same address would otherwise inherit its count.
  auto it = overflowing.find(q);
  if (it == overflowing.end()) return;
  // With the default bound of 10000 the overflow stays open until 5000 events are left. That gap
  // keeps a queue hovering near the bound from logging at every refill.
  if (!gone && q->count > ds_event_queue_limit / 2) return;
  DsWarning(ds_rt, DS_LINK_HERE, "DsAppendToEventQueue",
            DsText(ds_rt, "%llu events dropped while the event queue was full\n",
                   static_cast<unsigned long long>(it->second)));
  overflowing.erase(it);
}

// False (the event is dropped, logged once and counted) when q is full.
bool room_in(const DsLlist* q) {
  if (q->count < ds_event_queue_limit) return true;
  dropped_total++;
  // try_emplace inserts only when the queue has no entry yet, so first is true for the first drop
  // of an overflow and the error is logged just then; later drops only raise the count.
  auto [it, first] = overflowing.try_emplace(q, 0);
  it->second++;
  if (first)
    DsError(ds_rt, DS_LINK_HERE, "DsAppendToEventQueue", DsText(ds_rt, DsTxt(DS_TX_queue_overload), q->count));
  return false;
}

bool is_static(const ds_event_item* i) { return i >= pool && i < pool + STATIC_ITEMS; }

void init_once() {
  // The table pointer doubles as the mark that everything here is set up. ds_queue_reset nulls it,
  // and the next use then rebuilds both the table and the free list.
  if (groups) return;
  free_items = nullptr;
  // Runs downwards so that the free list starts at pool[0].
  for (int i = STATIC_ITEMS - 1; i >= 0; i--) {
    pool[i] = ds_event_item{};
    pool[i].next = free_items;
    free_items = &pool[i];
  }
  free_count = STATIC_ITEMS;
  groups = DsHashCreate(11, offsetof(ds_process_group, id), offsetof(ds_process_group, next),
                        offsetof(ds_process_group, prev), nullptr);
}

ds_process_group* find_group(int32_t id) {
  init_once();
  return static_cast<ds_process_group*>(DsHashLookup(groups, id));
}

DsLlist* new_queue() { return DsListCreate(offsetof(ds_event_item, next), offsetof(ds_event_item, prev), nullptr); }

// Frees every item of a queue, leaving it empty.
void empty_queue(DsLlist* q) {
  if (!q) return;
  // Done before the items go, with gone set, so the overflow is closed whatever the count is.
  if (!overflowing.empty()) end_overflow(q, true);
  while (q->head) {
    auto* i = static_cast<ds_event_item*>(q->head);
    DsListRemove(q, i);
    event_item_free(i);
  }
}

DsLlist* own_queue(const process_record* p) { return p ? static_cast<DsLlist*>(ds_of(p)->event_queue) : nullptr; }

// The group whose events a process takes: its own, or in debugger mode the
// one its debugger state names (*debugged tells which). Null (reported for
// `who`) when it has none.
ds_process_group* group_of(process_record* p, const char* who, bool* debugged = nullptr) {
  // The debugger's group is looked up by id on each call, while the process's own group comes from
  // the pointer kept in its block.
  bool in_debugger = ds_takes_debugger_events(p);
  if (debugged) *debugged = in_debugger;
  int32_t id = in_debugger ? p->debugger->group : p->pgrp;
  ds_process_group* g = in_debugger ? find_group(id) : static_cast<ds_process_group*>(ds_of(p)->group);
  if (!g) DsError(ds_rt, DS_LINK_HERE, who, DsText(ds_rt, DsTxt(DS_TX_unknown_group), id));
  return g;
}

int32_t count_of(DsLlist* q) { return q ? q->count : 0; }

// Copies the first item of q into area; with take it is taken off.
void take_event(process_record* p, DsLlist* q, int32_t* area, bool take) {
  // The queue must not be empty: head is used unchecked, and take_from makes sure of it through
  // the count.
  auto* item = static_cast<ds_event_item*>(q->head);
  std::memcpy(area, item->event, sizeof item->event);
  if (!take) return;
  // The process takes over the attributes, and those of the extended event before it are freed. A
  // plain event leaves the earlier block in place, and a peek copies only the words.
  if (item->ext) {
    ext_event_free(static_cast<ds_attr_block*>(ds_of(p)->ext_event));
    ds_of(p)->ext_event = item->ext;
    // Without this, event_item_free below would free the block just handed to the process.
    item->ext = nullptr;
  }
  DsListRemove(q, item);
  event_item_free(item);
  if (!overflowing.empty()) end_overflow(q, false);
}

// The take of next_event, group_next_event, peek_event and
// ds_next_input_event: the process's own queue first (own), never (none),
// or unless it is in debugger mode (not_debugged).
enum class own_queue_use { own, none, not_debugged };
int take_from(process_record* p, int32_t* area, own_queue_use use, bool take, const char* who) {
  bool debugged;
  ds_process_group* g = group_of(p, who, &debugged);
  if (!g) return 0;
  bool own_first = use == own_queue_use::own || (use == own_queue_use::not_debugged && !debugged);
  DsLlist* own = own_first ? own_queue(p) : nullptr;
  // Input is read only when no queue this call may use holds anything. With own_queue_use::none
  // the process's own queue counts as empty here, even if events wait in it.
  if (!count_of(own) && !count_of(g->queue)) {
    DsReadInput();
    g = group_of(p, who);  // the dispatch may have moved the process
    if (!g) return 0;
  }
  DsLlist* from = count_of(own) ? own : count_of(g->queue) ? g->queue : nullptr;
  if (!from) {
    // An empty result marks the process as awaiting an event; a later successful take or peek
    // clears the mark again.
    ds_set_proc_flags(p, AWAIT_EVENT, 0);
    return 0;
  }
  take_event(p, from, area, take);
  ds_set_proc_flags(p, 0, AWAIT_EVENT);
  return 1;
}

int count_for(process_record* p, bool own_too, const char* who) {
  ds_process_group* g = group_of(p, who);
  if (!g) return 0;
  // The lambda captures g by reference, so the second count uses the group fetched again after
  // DsReadInput.
  auto n = [&] { return count_of(g->queue) + (own_too ? count_of(own_queue(p)) : 0); };
  if (n() == 0) {
    DsReadInput();
    g = group_of(p, who);
    if (!g) return 0;
  }
  return n();
}

}  // namespace

bool ds_process_event_type(int32_t type) {
  switch (type) {
    case DsEtimerEvent:
    case DsEbucketMessage:
    case DsEprocess:
    case DsEtermination:
    case DsEioEvent:
    case DsEchannelEvent: return true;
    default: return false;
  }
}

// ---- groups ----

ds_process_group* get_process_group(int32_t pid, int32_t group) {
  // An existing group can be joined by any process, but a new one is made only when the process's
  // pid is the group's id. Pid 13 asking for group 12 raises its uses if it exists and gets null
  // if not; pid 12 would create it.
  ds_process_group* g = find_group(group);
  if (g) {
    g->uses++;
    return g;
  }
  if (pid != group) return nullptr;
  g = static_cast<ds_process_group*>(mal_alloc(int32_t(sizeof(ds_process_group)), MAL_GENERAL | MAL_ZERO | MAL_FREEABLE, 0, nullptr));
  g->id = group;
  g->queue = new_queue();
  g->uses = 1;
  g->keymap = 1;
  g->blocked = DsListCreate(offsetof(ds_proc_block, group_block_next), offsetof(ds_proc_block, group_block_prev), nullptr);
  // The table finds a group by its id field, so id is set before the insert.
  DsHashInsert(groups, g);
  return g;
}

void destroy_process_group(int32_t group) {
  ds_process_group* g = find_group(group);
  if (!g) {
    DsError(ds_rt, DS_LINK_HERE, "destroy_process_group", DsText(ds_rt, DsTxt(DS_TX_unknown_group), group));
    return;
  }
  // Each successful get_process_group needs one matching call here; only the last one frees the
  // queue and the group.
  if (--g->uses > 0) return;
  empty_queue(g->queue);
  DsListDestroy(g->queue);
  // Processes still listed only lose their links.
  while (g->blocked->head) DsListRemove(g->blocked, g->blocked->head);
  DsListDestroy(g->blocked);
  // The table links groups through their own next and prev, so the group leaves it before its
  // memory is freed.
  DsHashRemove(groups, g);
  mal_free(g);
}

DsLlist* get_group_blocked_list(int32_t group) {
  ds_process_group* g = find_group(group);
  return g ? g->blocked : nullptr;
}

DsLlist* ds_group_queue(int32_t group) {
  ds_process_group* g = find_group(group);
  return g ? g->queue : nullptr;
}

int group_uses_keymap(int32_t group) {
  ds_process_group* g = find_group(group);
  return g ? g->keymap : 0;
}

void DsClearProcessEventQueue(int32_t group) {
  ds_process_group* g = find_group(group);
  if (!g) {
    DsError(ds_rt, DS_LINK_HERE, "DsClearProcessEventQueue", DsText(ds_rt, DsTxt(DS_TX_unknown_group), group));
    return;
  }
  empty_queue(g->queue);
}

// ---- items ----

ds_event_item* event_item_alloc(bool ext) {
  // An item can be wanted before any group exists, and the free list is empty until this has run.
  init_once();
  ds_event_item* i;
  if (free_items) {
    i = free_items;
    free_items = i->next;
    free_count--;
    *i = ds_event_item{};
  } else {
    i = static_cast<ds_event_item*>(mal_alloc(int32_t(sizeof(ds_event_item)), MAL_GENERAL | MAL_ZERO | MAL_FREEABLE, 0, nullptr));
  }
  if (ext) i->ext = ext_event_alloc();
  return i;
}

ds_attr_block* ext_event_alloc() {
  return static_cast<ds_attr_block*>(mal_alloc(int32_t(sizeof(ds_attr_block)), MAL_GENERAL | MAL_ZERO | MAL_FREEABLE, 0, nullptr));
}

void ext_event_free(ds_attr_block* block) {
  if (!block) return;
  DsResetAttrBlock(*block);
  mal_free(block);
}

void event_item_free(ds_event_item* item) {
  if (!item) return;
  ext_event_free(item->ext);
  item->ext = nullptr;
  // Pool items go back to the front of the free list and must never reach mal_free; only the
  // overflow items came from the heap.
  if (is_static(item)) {
    item->prev = nullptr;
    item->next = free_items;
    free_items = item;
    free_count++;
  } else {
    mal_free(item);
  }
}

int32_t* ds_event_words(ds_event_item* item) { return item->event; }
ds_attr_block* ds_event_block(ds_event_item* item) { return item->ext; }
int ds_event_pool_free() { return free_count; }
// The bound applies to each queue separately. It is a variable, read afresh at each append.
int32_t ds_event_queue_limit = 10000;
uint64_t ds_events_dropped() { return dropped_total; }

// ---- filing ----

namespace {

// The queue of an event's target: the process's own for the process-queue
// types (*g null), else its group's (*g the group); null when there is none.
DsLlist* target_queue(int32_t type, int32_t target, ds_process_group** g) {
  *g = nullptr;
  if (ds_process_event_type(type)) {
    process_record* p = find_process(target);
    return p && p->state != P_TERM ? own_queue(p) : nullptr;
  }
  *g = find_group(target);
  return *g ? (*g)->queue : nullptr;
}

// Appends an item to its target's queue: true when it was filed, else it
// is freed.
bool append_to(DsLlist* q, ds_event_item* item) {
  // The item is consumed either way: after false it has been freed and the caller must not touch
  // it.
  if (!q || !room_in(q)) {
    event_item_free(item);
    return false;
  }
  DsListAppend(q, item);
  return true;
}

void wake(bool group, int32_t target) {
  if (group)
    wake_process_group(target);
  else
    wake_blocked_process(target);
}

}  // namespace

bool ds_append_event(ds_event_item* item) {
  ds_process_group* g;
  // Files without waking anybody; ds_file_event and post_process_event add the wake themselves.
  return append_to(target_queue(item->event[0], item->event[1], &g), item);
}

bool ds_file_event(const int32_t* words, ds_attr_block* ext) {
  ds_event_item* item = event_item_alloc(false);
  std::memcpy(item->event, words, sizeof item->event);
  // From here the item owns the attributes, so the paths that free the item free them too.
  item->ext = ext;
  int32_t type = words[0], target = words[1];
  switch (type) {
    case DsExmaRequestEvent:
      // The reply is built from the item's words and attributes, so the item is freed only
      // afterwards.
      ds_bridge_request(item);
      event_item_free(item);
      return false;
    case DsEDLLEvent:
      event_item_free(item);
      if (ds_link_up()) {
        DsStartRequest(ds_rt, DS_SendDLL, 0, 0);
        DsSendMessage(ds_rt);
        DsFlush(ds_rt);
      }
      return false;
    default: break;
  }
  // The target is looked up once: the keymap, the queue and the wake use it.
  ds_process_group* g;
  DsLlist* q = target_queue(type, target, &g);
  // g is null for the types that go to a process's own queue, so only group events get to the
  // keymap.
  if (type == DsEkeyPress && g && g->keymap) {
    bool filed = false;
    // A key press that a binding took is no longer this function's item: it is neither filed nor
    // freed here.
    if (ds_keymap_take(item, &filed)) {
      if (filed) wake_process_group(target);
      return filed;
    }
  }
  if (!append_to(q, item)) return false;
  wake(g != nullptr, target);
  return true;
}

int32_t DsAppendToEventQueue(ds_event_item* item) {
  // Read first, because a failed append frees the item.
  int32_t target = item->event[1];
  return ds_append_event(item) ? target : 0;
}

int32_t post_process_event(const int32_t* words) {
  ds_event_item* item = event_item_alloc(false);
  std::memcpy(item->event, words, sizeof item->event);
  ds_process_group* g;
  // Unlike ds_file_event, this goes straight to the queue: a key press posted here skips the
  // keymap.
  if (!append_to(target_queue(words[0], words[1], &g), item)) return 0;
  // Group 0, the initial process's, is a target too.
  wake(g != nullptr, words[1]);
  return words[1];
}

// ---- taking ----

int next_event(process_record* p, int32_t* area) { return take_from(p, area, own_queue_use::own, true, "next_event"); }
int group_next_event(process_record* p, int32_t* area) {
  // Leaves the process's own queue alone even when it holds events.
  return take_from(p, area, own_queue_use::none, true, "next_event");
}
int ds_next_input_event(process_record* p, int32_t* area) {
  return take_from(p, area, own_queue_use::not_debugged, true, "next_event");
}
int peek_event(process_record* p, int32_t* area) { return take_from(p, area, own_queue_use::own, false, "peek_event"); }
int pending_events(process_record* p) { return count_for(p, true, "pending_events"); }
int group_pending_events(process_record* p) { return count_for(p, false, "pending_events"); }

// ---- a process's own queue ----

DsLlist* event_queue_create() { return new_queue(); }

void event_queue_destroy(DsLlist* q) {
  if (!q) return;
  empty_queue(q);
  DsListDestroy(q);
}

int32_t post_event_to(int32_t pid, const int32_t* words) {
  process_record* p = find_process(pid);
  DsLlist* q = p && p->state != P_TERM ? own_queue(p) : nullptr;
  // Room is tested before an item is allocated, so a refusal leaves nothing to free. The event
  // goes to the process's own queue whatever its type.
  if (!q || !room_in(q)) return 0;
  ds_event_item* item = event_item_alloc(false);
  std::memcpy(item->event, words, sizeof item->event);
  DsListAppend(q, item);
  wake_blocked_process(pid);
  return pid;
}

void drop_process_events(process_record* p, int32_t type, int32_t word2) {
  DsLlist* q = own_queue(p);
  if (!q) return;
  for (auto* i = static_cast<ds_event_item*>(q->head); i;) {
    // Taken before the free, since event_item_free rewrites the next of a pool item to point into
    // the free list.
    auto* next = i->next;
    if (i->event[0] == type && i->event[2] == word2) {
      DsListRemove(q, i);
      event_item_free(i);
    }
    i = next;
  }
}

// Testing the pointer as well as the flag lets callers use p->debugger without a check once this
// is true.
bool ds_takes_debugger_events(const process_record* p) { return (ds_proc_flags(p) & CPUF_DEBUGGED) && p->debugger; }

int32_t ds_event_group_id(const process_record* p, bool* debugger_mode) {
  bool debugged = ds_takes_debugger_events(p);
  if (debugger_mode) *debugger_mode = debugged;
  return debugged ? p->debugger->group : p->pgrp;
}

int ds_events_waiting(process_record* p) {
  bool debugged = ds_takes_debugger_events(p);
  // Unlike pending_events, this neither reads input nor reports a missing group, which simply
  // counts as 0.
  ds_process_group* g = debugged ? find_group(p->debugger->group) : static_cast<ds_process_group*>(ds_of(p)->group);
  return (g ? count_of(g->queue) : 0) + (debugged ? 0 : count_of(own_queue(p)));
}

void ds_queue_reset() {
  if (groups) {
    while (auto* g = static_cast<ds_process_group*>(DsHashFirst(groups))) {
      // Forces the destroy below to be the last one: a group with 3 uses would otherwise only drop
      // to 2, stay in the table and keep this loop running forever.
      g->uses = 1;
      destroy_process_group(g->id);
    }
    DsHashDestroy(groups);
    groups = nullptr;
  }
  ds_keymap_clear();
}
