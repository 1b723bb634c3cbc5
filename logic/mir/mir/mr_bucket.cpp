// Bucket queues, delivery of the message system with masks and the mask
// file, and the events the run time sends when processes start and end.
#include "logic/mir/mir/mr_bucket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

// Passes data between processes through two queues in each process, one for plain buckets and one
// for named, numbered messages. A named message reaches the processes that hold its mask; when
// none accepts it, deliver_event_message looks the name up in the mask file, starts the program
// listed there and delivers to that. Data is queued before a sleeping receiver is woken, so it is
// there when the receiver runs. The holder counts in hmq_st must change together with the mask
// lists of the processes, since they decide whether a broadcast is made at all.
hmq_state hmq_st;

// Starts the program of a mask-file entry as its own runnable process.
static process_record* start_program(const char* program) {
  // Started by nobody: the initial process is its parent.
  cpu_registers saved = cpu;
  process_record* caller = proces_header;
  if (caller && initial_process && caller != initial_process) {
    // The caller's live registers go into its record before cpu is overwritten, and the initial
    // process is current while create_process runs.
    caller->regs = cpu;
    proces_header = initial_process;
    cpu = initial_process->regs;
  }
  process_record* p = create_process(program, 1);
  // The caller is restored whether or not the program could be created.
  proces_header = caller;
  cpu = saved;
  // The new process leads a group of its own.
  if (p) p->pgrp = p->pid;
  return p;
}

// ---- queues ---------------------------------------------------------------

static bucket_queue* queue_of(process_record* p, bool hmq, bool make) {
  void** slot = hmq ? &p->hmq_queue : &p->buckets;
  // Created on the first append only; bucket_take passes make = false and treats a missing queue
  // as empty.
  if (!*slot && make) *slot = proc_alloc(p, int32_t(sizeof(bucket_queue)));
  return static_cast<bucket_queue*>(*slot);
}

int bucket_append(process_record* p, bool hmq, const char* data, uint32_t length, const char* name, uint32_t sender,
                  int32_t number) {
  // Longer data is cut to the limit without an error.
  if (length > uint32_t(BUCKET_MAX_DATA)) length = BUCKET_MAX_DATA;
  size_t nlen = name ? std::strlen(name) + 1 : 0;
  // One block holds the record, the data and the name, so they are released together. A name
  // starts directly after the data, leaving no zero byte between them, so a reader must go by
  // length.
  size_t size = sizeof(bucket) + length + nlen + 1;
  auto* b = static_cast<bucket*>(mal_alloc(int32_t(size), MAL_GROUP | MAL_ZERO | MAL_FREEABLE, p->pool, nullptr));
  if (!b) return -1;
  b->data = reinterpret_cast<char*>(b + 1);
  if (length) std::memcpy(b->data, data, length);
  if (name) {
    b->name = b->data + length;
    std::memcpy(b->name, name, nlen);
  }
  b->sender = sender;
  b->number = number;
  b->length = length;
  bucket_queue* q = queue_of(p, hmq, true);
  if (q->tail)
    q->tail->next = b;
  else
    q->head = b;
  // Appending at the tail keeps the order of arrival, which bucket_take relies on to hand out the
  // oldest match.
  q->tail = b;
  return 0;
}

// Zero accepts every number, a positive value only itself, a negative one everything up to its
// absolute value: -5 takes 3 and 5 but not 6.
bool hmq_number_matches(int32_t wanted, int32_t number) {
  if (wanted == 0) return true;
  if (wanted > 0) return number == wanted;
  // Widened before negating, because the negative of INT32_MIN does not fit in 32 bits.
  return number <= -int64_t(wanted);
}

// Plain buckets ignore n and give up the head; messages give the first match and leave those
// skipped in place. Returns null when nothing fits.
bucket* bucket_take(process_record* p, bool hmq, int32_t n) {
  bucket_queue* q = queue_of(p, hmq, false);
  if (!q) return nullptr;
  bucket* prev = nullptr;
  for (bucket* b = q->head; b; prev = b, b = b->next) {
    if (hmq && !hmq_number_matches(n, b->number)) continue;
    if (prev)
      prev->next = b->next;
    else
      q->head = b->next;
    // Taking the last entry moves the tail back, to null when the queue becomes empty, so that the
    // next append sets head again.
    if (q->tail == b) q->tail = prev;
    b->next = nullptr;
    return b;
  }
  return nullptr;
}

int32_t send_bucket(int32_t pid, const char* data, uint32_t length) {
  process_record* p = find_process(pid);
  if (!p || p->state == P_TERM || p->state == P_INIT) return -1;
  // The current process has its live flags in cpu; the copy in its record may be stale.
  uint32_t flags = p == proces_header ? cpu.flags : p->regs.flags;
  // Sender 0 stands for a send made with no current process.
  if (bucket_append(p, false, data, length, nullptr, proces_header ? uint32_t(proces_header->pid) : 0, 0) != 0) return -1;
  if ((flags & CPUF_WAIT_BUCKET) && p->state == P_SLEEP) make_running(p);
  if (dbg_flags & DBG_dbgmulact) log_printf("send_bucket %d to %d\n", proces_header ? proces_header->pid : -1, pid);
  return pid;
}

// ---- masks ----------------------------------------------------------------

struct hmq_mask {
  hmq_mask* next;
  // Room for 31 characters and the zero byte; mask_name cuts to the same size.
  char name[32];
};

// The holders (hmq_st.holders) make the run time's own events at every
// start and end of a process cost nothing while no process holds their
// masks.

static void holders_add(const char* name, int by) {
  auto& h = hmq_st.holders;
  auto it = h.find(name);
  if (by > 0) {
    if (it == h.end()) h.emplace(name, 1u);
    else it->second++;
  } else if (it != h.end() && --it->second == 0) {
    // Entries are erased at zero, so being present in the map means that at least one process
    // holds the mask.
    h.erase(it);
  }
}

bool hmq_mask_held(const char* name) {
  auto& h = hmq_st.holders;
  return !h.empty() && h.count(name);
}

void hmq_forget_masks(process_record* p) {
  // The counts are given back before the list is dropped; otherwise hmq_mask_held would go on
  // answering true for a process that is gone.
  for (auto* m = static_cast<const hmq_mask*>(p->hmq_masks); m; m = m->next) holders_add(m->name, -1);
  p->hmq_masks = nullptr;
}

static void mask_name(char* out, const char* name) {
  // Cuts to 31 characters first and strips trailing blanks after, so "abc  " and "abc" name the
  // same mask. Null becomes the empty name, which add and delete ignore.
  std::snprintf(out, 32, "%s", name ? name : "");
  size_t n = std::strlen(out);
  while (n && out[n - 1] == ' ') out[--n] = 0;
}

bool hmq_has_mask(const process_record* p, const char* name) {
  for (auto* m = static_cast<const hmq_mask*>(p->hmq_masks); m; m = m->next)
    if (!std::strcmp(m->name, name)) return true;
  return false;
}

int hmq_add_mask(process_record* p, const char* name) {
  char n[32];
  mask_name(n, name);
  // Refusing a duplicate keeps the holder count at one per process and mask, which the single
  // decrement on delete or exit depends on.
  if (!p || !n[0] || hmq_has_mask(p, n)) return 0;
  auto* m = static_cast<hmq_mask*>(proc_alloc(p, int32_t(sizeof(hmq_mask))));
  std::memcpy(m->name, n, sizeof n);
  hmq_mask** tail = reinterpret_cast<hmq_mask**>(&p->hmq_masks);
  while (*tail) tail = &(*tail)->next;
  *tail = m;
  holders_add(n, 1);
  if (dbg_flags & DBG_dbgmulact) log_printf("hmq_add_mask '%s' for process %d\n", n, p->pid);
  return 0;
}

int hmq_delete_mask(process_record* p, const char* name) {
  char n[32];
  mask_name(n, name);
  if (!p || !n[0]) return 0;
  // Walks the links rather than the records, so removing the first mask needs no special case.
  for (hmq_mask** at = reinterpret_cast<hmq_mask**>(&p->hmq_masks); *at; at = &(*at)->next)
    if (!std::strcmp((*at)->name, n)) {
      *at = (*at)->next;  // the record stays in the pool until the process ends
      holders_add(n, -1);
      if (dbg_flags & DBG_dbgmulact) log_printf("hmq_delete_mask '%s' for process %d\n", n, p->pid);
      break;
    }
  return 0;
}

// ---- delivery -------------------------------------------------------------

int hmq_deliver_to_process(process_record* p, hmq_message* m, bool check_name) {
  if (!p || p->state == P_TERM || p->state == P_INIT) return 0;
  // A message without a name passes even when check_name is set.
  if (check_name && m->name && !hmq_has_mask(p, m->name)) return 0;
  // The event goes first; if it is refused, no message is queued either.
  if (m->event && !mr_ds_hmq_post_event(p, m->event)) return 0;
  // A negative length means zero-terminated data.
  uint32_t len = m->length < 0 ? uint32_t(std::strlen(m->data)) : uint32_t(m->length);
  uint32_t sender = m->sender ? uint32_t(m->sender->pid) : 0;
  if (bucket_append(p, true, m->data, len, m->name, sender, m->number) != 0) return 0;
  if (dbg_flags & DBG_dbgmulact)
    log_printf("send_hmq %d to %d %s '%.*s' mask '%s'\n", int(sender), p->pid, m->event ? "include event" : "",
               int(len > 256 ? 256 : len), m->data, m->name ? m->name : "null");
  uint32_t flags = p == proces_header ? cpu.flags : p->regs.flags;
  // A receiver waiting for a particular number sleeps on when another number arrives; that message
  // stays queued for a later take.
  if ((flags & CPUF_WAIT_MESSAGE) && p->state == P_SLEEP && (!p->hmq_waiting || hmq_number_matches(p->hmq_wanted, m->number)))
    make_running(p);
  // Overwritten at each delivery, so after a broadcast it holds the last receiver's pid, and 0
  // means that nobody took the message.
  m->result_pid = p->pid;
  return 1;
}

static void offer(process_record* p, void* arg) { hmq_deliver_to_process(p, static_cast<hmq_message*>(arg), true); }

int32_t deliver_event_message(const char* data, int32_t length, const int32_t* values, int count, int32_t number,
                              const char* name, int32_t pid) {
  int32_t event[12] = {};
  hmq_message m{};
  m.data = data ? data : "";
  m.length = length;
  m.sender = proces_header;
  if (values) {
    for (int i = 0; i < 12 && i < count; i++) event[i] = values[i];
    // Slots 0 and 1 are set after the copy and replace the caller's: values {7, 8, 9} become 18,
    // the sender's pid, 9 and then zeros.
    event[0] = 18;
    event[1] = proces_header ? proces_header->pid : 0;
    m.event = event;
    m.number = 0;
  } else {
    m.number = number;
  }
  m.name = name && *name ? name : nullptr;
  if (pid) {
    if (process_record* p = find_process(pid)) hmq_deliver_to_process(p, &m, true);
    return m.result_pid;
  }
  // Without a pid the name is the only way to find a receiver.
  if (!m.name) return 0;
  if (hmq_mask_held(m.name)) for_each_process(offer, &m);
  if (!m.result_pid) {
    if (const hmq_mask_entry* e = read_event_mask_file(m.name)) {
      if (process_record* p = start_program(e->program.c_str())) {
        if (e->give_mask) hmq_add_mask(p, e->event.c_str());
        // The program may not hold the mask, for example when its entry does not grant it, so the
        // second try drops the name check.
        if (!hmq_deliver_to_process(p, &m, true)) hmq_deliver_to_process(p, &m, false);
      }
    }
  }
  return m.result_pid;
}

// ---- mask file ------------------------------------------------------------

static std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

static bool load_mask_file() {
  // Read once and kept until hmq_free_masks. If no file could be opened the table stays null, and
  // the next call tries again.
  if (hmq_st.mask_table) return true;
  std::ifstream in;
  if (const char* f = std::getenv("HMQ_MASK_FILE"); f && *f) in.open(f);
  // Also reached when the file named by the environment variable could not be opened.
  if (!in.is_open()) in.open(std::string(al_zre_root()) + "/lib/hmq_mask");
  if (!in.is_open()) {
    proc_message(4, "Can't open hmq_mask\n\r");
    return false;
  }
  hmq_st.mask_table = std::make_unique<std::map<std::string, hmq_mask_entry>>();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t at = 0;
    // Splits at colons and commas alike and keeps empty fields: "ev:prog,y:boot" gives four
    // fields, "ev:prog:" gives three with the last one empty.
    for (;;) {
      size_t sep = line.find_first_of(":,", at);
      f.push_back(trim(line.substr(at, sep == std::string::npos ? std::string::npos : sep - at)));
      if (sep == std::string::npos) break;
      at = sep + 1;
    }
    if (f.size() < 3 || f[0].empty() || f[1].empty()) continue;
    hmq_mask_entry e;
    e.event = f[0];
    e.program = f[1];
    e.give_mask = !f[2].empty() && (f[2][0] == 'y' || f[2][0] == 'Y');
    e.boot = f.size() > 3 && f[3] == "boot";
    // The first line for an event wins; a later duplicate changes neither the entry nor the boot
    // order.
    if (!hmq_st.mask_table->count(e.event)) {
      if (e.boot) hmq_st.boot_order.push_back(e.event);
      (*hmq_st.mask_table)[e.event] = e;
    }
  }
  return true;
}

// The pointer refers into the table and is valid until hmq_free_masks.
const hmq_mask_entry* read_event_mask_file(const char* event) {
  if (!load_mask_file()) return nullptr;
  auto it = hmq_st.mask_table->find(event);
  return it == hmq_st.mask_table->end() ? nullptr : &it->second;
}

void hmq_boot() {
  if (!load_mask_file()) return;
  // Follows the order of the file, which the map, sorted by event name, does not keep.
  for (const std::string& ev : hmq_st.boot_order) {
    const hmq_mask_entry& e = (*hmq_st.mask_table)[ev];
    if (process_record* p = start_program(e.program.c_str()))
      if (e.give_mask) hmq_add_mask(p, e.event.c_str());
  }
}

void hmq_free_masks() {
  hmq_st.mask_table.reset();
  // Cleared along with the table because loading appends to it; leftovers would start the boot
  // programs twice.
  hmq_st.boot_order.clear();
}

// ---- run-time events ------------------------------------------------------

static void send_process_event(process_record* about, process_record* to, const char* name, const char* data) {
  int32_t event[12] = {18, about->pid};
  hmq_message m{};
  m.data = data;
  m.length = -1;
  m.name = name;
  m.event = event;
  // The process the event is about appears as the sender, even if another one is current.
  m.sender = about;
  if (to)
    hmq_deliver_to_process(to, &m, true);
  else if (hmq_mask_held(name))
    for_each_process(offer, &m);
}

void hmq_send_startup(process_record* p, process_record* parent) {
  // The parent is told directly, provided it holds the child mask, before the general event goes
  // out.
  if (parent) send_process_event(p, parent, "hmq.startup.child", "startup.child");
  send_process_event(p, nullptr, "hmq.startup", "startup");
}

void hmq_send_exit_events(process_record* p) {
  // The exit text, if any, follows after a blank: with "3" the messages read "exit.child 3" and
  // "exit 3".
  std::string child = "exit.child", all = "exit";
  if (p->exit_text && *p->exit_text) {
    child += std::string(" ") + p->exit_text;
    all += std::string(" ") + p->exit_text;
  }
  if (p->ppid)
    if (process_record* parent = find_process(p->ppid)) send_process_event(p, parent, "hmq.exit.child", child.c_str());
  send_process_event(p, nullptr, "hmq.exit", all.c_str());
}

struct shutdown_count {
  process_record* ending;
  int others;
};
static void count_ordinary(process_record* q, void* arg) {
  auto* c = static_cast<shutdown_count*>(arg);
  // Counts processes, apart from the ending one, that do not hold the shutdown mask.
  if (q != c->ending && !hmq_has_mask(q, "hmq.shutdown")) c->others++;
}

void hmq_shutdown_event(process_record* p) {
  // With no holder of the mask every other process counts, and with none
  // left there is nobody to offer the message to.
  if (!hmq_mask_held("hmq.shutdown")) return;
  shutdown_count c{p, 0};
  for_each_process(count_ordinary, &c);
  // One process without the mask is enough to hold the message back; it goes out once only holders
  // remain beside the ending process.
  if (c.others) return;
  int32_t event[12] = {18, p->pid};
  hmq_message m{};
  m.data = "hmq.shutdown";
  m.length = -1;
  m.event = event;
  m.sender = p;
  // The message has no name, so offer's mask check lets it through; the count above has already
  // shown that the others hold the mask.
  for_each_process(offer, &m);
}

void hmq_deliver_signal(const char* text, int32_t length) {
  // Nothing is sent when the main process is not found, and it must hold the mask named below to
  // receive the text.
  if (process_record* p = find_process(hmq_st.main_pid)) {
    hmq_message m{};
    m.data = text;
    m.length = length;
    m.name = "hmq.exec.dll";
    m.sender = proces_header;
    hmq_deliver_to_process(p, &m, true);
  }
}
