// The process records' basics that every level of the machine uses: the
// register block and the current process, a process's memory, the pid
// hash, the one-line messages of processes and of the interpreter, and
// giving the processor up. They stand at the bottom of the order (mr_int.h)
// so that no lower file calls a higher one for them.
#include "logic/mir/mir/mr_proc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_symbol.h"

cpu_registers cpu;
process_record* proces_header;

// ---- memory ---------------------------------------------------------------

void* proc_alloc(process_record* p, int32_t size) {
  if (size <= 0) return nullptr;
  if (p && p->pool) return mal_alloc(size, MAL_GROUP | MAL_ZERO, p->pool, nullptr);
  return mal_alloc(size, MAL_GENERAL | MAL_ZERO, 0, nullptr);
}

char* proc_strsave(process_record* p, const char* text) {
  size_t n = std::strlen(text);
  char* c = static_cast<char*>(proc_alloc(p, int32_t(n + 1)));
  std::memcpy(c, text, n + 1);
  return c;
}

void cpu_give_up() {
  if (proces_header && cpu.ticks > 0) proces_header->total_ticks -= static_cast<uint32_t>(cpu.ticks);
  cpu.ticks = 0;
  cpu.gave_up = cpu.builtin;
}

// ---- messages -------------------------------------------------------------

void proc_message(int level, const char* fmt, ...) {
  // Texts longer than the buffer are cut; these are one-line reports.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  mr_send_text(proces_header ? proces_header->pid : 0, level, buf);
}

void cpu_message(int level, const char* text) {
  Log_mesg(LOG_HERE, "cpu", level == 2 ? LOG_FILE | 0x80 : LOG_FILE, "%s", text);
}

// ---- pid hash -------------------------------------------------------------

// Chained through the records' hash links; the table grows fourfold once
// there are more than two records a bucket, so that a look-up costs the
// same whatever the number of processes. It lives on the general heap
// until the run time ends.
static constexpr uint32_t k_pid_buckets_first = 64;

// The run's process ids: the counter, written by next_pid, and the hash,
// written by pid_hash_insert and pid_hash_remove (which grows it).
static struct pid_table {
  process_record* first[k_pid_buckets_first];  // the buckets until the first growth
  process_record** hash;                       // the buckets: first, or a table on the general heap
  uint32_t mask;                               // the number of buckets less one (a power of two)
  uint32_t count;                              // records in the hash
  uint32_t next;                               // the next process id
} pids = {{}, pids.first, k_pid_buckets_first - 1, 0, 0};

uint32_t next_pid() { return pids.next++; }

static inline process_record** pid_bucket(int32_t pid) { return &pids.hash[uint32_t(pid) & pids.mask]; }

static void link_into(process_record** head, process_record* p) {
  p->hash_previous = nullptr;
  p->hash_next = *head;
  if (*head) (*head)->hash_previous = p;
  *head = p;
}

static void pid_hash_grow() {
  uint32_t n = (pids.mask + 1) * 4;
  auto** t = static_cast<process_record**>(
      mal_alloc(int32_t(n * sizeof(process_record*)), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!t) return;  // the chains grow longer instead
  process_record** old = pids.hash;
  uint32_t old_n = pids.mask + 1;
  pids.hash = t;
  pids.mask = n - 1;
  // Each chain keeps its order (newest first), so a look-up meets the same
  // record first as before.
  for (uint32_t b = 0; b < old_n; b++) {
    process_record* tail = old[b];
    while (tail && tail->hash_next) tail = tail->hash_next;
    for (process_record *p = tail, *prev; p; p = prev) {
      prev = p->hash_previous;
      link_into(pid_bucket(p->pid), p);
    }
  }
  if (old != pids.first) mal_free(old);
}

void pid_hash_insert(process_record* p) {
  link_into(pid_bucket(p->pid), p);
  if (++pids.count > 2 * (pids.mask + 1)) pid_hash_grow();
}

void pid_hash_remove(process_record* p) {
  process_record** head = pid_bucket(p->pid);
  if (p->hash_previous)
    p->hash_previous->hash_next = p->hash_next;
  else if (*head == p)
    *head = p->hash_next;
  else
    return;  // not a member
  if (p->hash_next) p->hash_next->hash_previous = p->hash_previous;
  p->hash_next = p->hash_previous = nullptr;
  pids.count--;
}

process_record* find_process(int32_t pid) {
  for (process_record* p = *pid_bucket(pid); p; p = p->hash_next)
    if (p->pid == pid) return p;
  return nullptr;
}

static const symbol k_symbol_template{};

hash_table* proc_symbol_hash_create(uint32_t buckets) {
  return hash_create(&k_symbol_template, &k_symbol_template.hash_link, &k_symbol_template.name, buckets, HASH_KEY_PTR | HASH_ALLOC,
                     symbol_pool_alloc);
}
