// The client of the shared-memory segment: names, link and unlink, the
// server handshake, allocation, the mutex and the dump.
#include "general/lib/al_1/al_shm.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm_int.h"
#include "general/lib/os/os_lock.h"
#include "general/lib/os/os_shm.h"

static const char KW[] = "shared memory";

shm_state shm_g;

// ---- names and settings ----

static char g_param[256];  // P; empty until computed
static int g_type;         // 0 until read

static const char* param_path() {
  if (!g_param[0]) snprintf(g_param, sizeof g_param, "%s/lib/shm_param", zre_dir());
  return g_param;
}

void shm_reset_names() {
  g_param[0] = '\0';
  g_type = 0;
}

bool shm_object_name(int which, char* out, size_t size) {
  const char* p = param_path();
  // "P.s<key>", "P.serv" or "P.<which>": P is shorter than 256 bytes, so
  // the text always fits.
  char text[320];
  size_t n = strnlen(p, sizeof g_param - 1);
  memcpy(text, p, n);
  text[n++] = '.';
  if (which == 4) {
    memcpy(text + n, "serv", 4);
    n += 4;
  } else {
    if (which == 3) text[n++] = 's';
    int v = which == 3 ? static_cast<int>(al_path_key(p, 1)) : which;
    n = static_cast<size_t>(std::to_chars(text + n, text + sizeof text - 1, v).ptr - text);
  }
  text[n] = '\0';
  if (size < 2 || n + 2 > size) return false;
  out[0] = '/';
  size_t j = 1;
  for (const char* s = text; *s; ++s) {
    char c = *s;
    if (c == '/' || c == '\\') c = '_';
    out[j++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  out[j] = '\0';
  return os_shm_name_ok(out);
}

// Object name or a logged failure.
static bool name_of(int which, char* out) {
  if (shm_object_name(which, out, SHM_NAME_MAX)) return true;
  Log_mesg(LOG_HERE, KW, 0, "Name of shared object %d too long for \"%s\"", which, param_path());
  return false;
}

uint64_t shm_setting_base() {
  const char* v = al_getenv("SHM_BASE");
  if (!v || !*v) return SHM_DEFAULT_BASE;
  char* end = nullptr;
  errno = 0;
  unsigned long long b = strtoull(v, &end, 0);
  if (errno || *end || b == 0 || b % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) != 0) {
    Log_mesg(LOG_HERE, KW, 0, "SHM_BASE \"%s\" is not a page-aligned address; using 0x%" PRIx64, v,
             SHM_DEFAULT_BASE);
    return SHM_DEFAULT_BASE;
  }
  return b;
}

int32_t shm_setting_timeout() {
  const char* v = al_getenv("SHM_SERVER_TIMEOUT");
  if (!v || !*v) return SHM_DEFAULT_TIMEOUT_MS;
  char* end = nullptr;
  long t = strtol(v, &end, 10);
  if (*end || t < 0 || t > 3600000) return SHM_DEFAULT_TIMEOUT_MS;
  return static_cast<int32_t>(t);
}

int shm_type() {
  if (g_type == 0) {
    const char* v = getenv("SHMTYPE");
    g_type = v && strcmp(v, "static") == 0 ? 2 : 1;
  }
  return g_type;
}

const char* shm_param_text() { return param_path(); }

// ---- mapping the first segment ----

// What is wrong with the allocation state of a header whose size and base
// hold, or null: the free pointer of segment 0 and the bytes left must lie
// between the end of the header and the end of the segment and add up to
// it, the other segment records are unused (this build makes one segment),
// and every slot is empty or points into the segment's data.
const char* shm_alloc_lie(const shm_header* h) {
  uintptr_t base = reinterpret_cast<uintptr_t>(h->base);
  uintptr_t data = base + SHM_HEADER_SIZE;
  uintptr_t end = base + h->size;
  const shm_seg_rec& s = h->seg[0];
  uintptr_t next = reinterpret_cast<uintptr_t>(s.next_free);
  if (next < data || next > end || s.left != end - next) return "allocation state out of the segment";
  for (int k = 1; k < SHM_MAX_SEGS; ++k)
    if (h->seg[k].addr || h->seg[k].next_free || h->seg[k].left) return "unused segment record in use";
  for (void* slot : h->slots) {
    uintptr_t p = reinterpret_cast<uintptr_t>(slot);
    if (p && (p < data || p >= end)) return "slot outside the segment";
  }
  return nullptr;
}

bool shm_header_valid(const shm_header* h, int64_t object_size, const char* why_name) {
  const char* why = nullptr;
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t base = reinterpret_cast<uint64_t>(h->base);
  uint64_t magic = __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE);
  if (magic == SHM_MAGIC_PREVIOUS)
    why = "made by a run time of an older layout, whose readers would not find its entries (purge it and create it again)";
  else if (magic != SHM_MAGIC) why = "no segment header";
  else if (h->size < SHM_HEADER_SIZE || h->size != static_cast<uint64_t>(object_size)) why = "size differs from the segment";
  else if (base == 0 || base % page != 0) why = "bad base address";
  else if (reinterpret_cast<uint64_t>(h->seg[0].addr) != base) why = "segment 0 is not at the base";
  else if (h->max_segs < 1 || h->max_segs > SHM_MAX_SEGS) why = "bad number of segments";
  else if (strncmp(h->param, param_path(), sizeof h->param) != 0) why = "belongs to another installation";
  else why = shm_alloc_lie(h);
  if (!why) return true;
  Log_mesg(LOG_HERE, KW, 0, "Segment \"%s\" refused: %s", why_name, why);
  return false;
}

// Maps segment 0 at its base: the header pointer, or null. The descriptor
// stays open in shm_g.fd for reset and remove.
static shm_header* link_frstseg() {
  char name[SHM_NAME_MAX];
  if (!name_of(3, name)) return nullptr;
  int fd = os_shm_open(name, false, 0, nullptr);
  if (fd < 0) return nullptr;
  int64_t size = os_shm_size(fd);
  void* probe = size >= static_cast<int64_t>(SHM_HEADER_SIZE) ? os_shm_map(fd, SHM_HEADER_SIZE, nullptr) : nullptr;
  if (!probe) {
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "link_frstseg: shmget failed");
    close(fd);
    return nullptr;
  }
  auto* ph = static_cast<shm_header*>(probe);
  bool ok = shm_header_valid(ph, size, name);
  char* base = ph->base;
  os_shm_unmap(probe, SHM_HEADER_SIZE);
  if (!ok) {
    close(fd);
    return nullptr;
  }
  void* view = os_shm_map(fd, static_cast<size_t>(size), base);
  if (!view) {
    if (errno == EEXIST)
      Log_mesg(LOG_HERE, "shm", 0, "shmat: Shared memory mapped to wrong address (0x%p requested, 0x%p assigned)",
               static_cast<void*>(base), static_cast<void*>(nullptr));
    else
      Log_mesg(LOG_HERE, "shm", 0, "MapViewOfFileEx failed: error %d", errno);
    close(fd);
    return nullptr;
  }
  if (shm_g.fd >= 0) close(shm_g.fd);
  shm_g.fd = fd;
  shm_g.mapped_size = static_cast<size_t>(size);
  return static_cast<shm_header*>(view);
}

void shm_drop_mapping() {
  if (shm_g.hdr) os_shm_unmap(shm_g.hdr, shm_g.mapped_size);
  if (shm_g.fd >= 0) close(shm_g.fd);
  shm_g.fd = -1;
  shm_g.hdr = nullptr;
  shm_g.slots = nullptr;
  shm_g.mapped_size = 0;
  shm_g.nsegs = 0;
  os_mutex_close(&shm_g.mutex);
}

// The shared clock block, when the segment keeps one.
// Only a run time linked through the server reads the clock block.
static bool clock_linked = false;

const al_shared_clock* shm_shared_clock() {
  if (!clock_linked || !shm_g.hdr) return nullptr;
  void* c = shm_g.slots[SHM_SLOT_TIMER];
  return c && shm_contains(c, sizeof(al_shared_clock)) ? static_cast<const al_shared_clock*>(c) : nullptr;
}

// ---- the server handshake ----

namespace {

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits on semaphore 1 until the server has applied the command numbered
// seq, at most ms; a release meant for an earlier command (or left by a
// client that died) only costs one more look at the numbers.
bool wait_done(sem_t* s1, uint64_t seq, int32_t ms) {
  const shm_header* h = shm_g.hdr;
  int64_t deadline = now_ms() + ms;
  for (;;) {
    if (__atomic_load_n(&h->done_seq, __ATOMIC_ACQUIRE) == seq) return true;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    os_sem_wait(s1, int32_t(left));
  }
}

// A debug switch for the tests of a client that dies in the handshake:
// SHM_DEBUG_PARK=handshake stops the process here, holding the command lock
// with its command stored but not sent, until it is killed.
void park_if_asked() {
  const char* v = al_getenv("SHM_DEBUG_PARK");
  if (!v || strcmp(v, "handshake") != 0) return;
  Log_mesg(LOG_HERE, KW, LOG_INFO, "Parked in the server handshake (SHM_DEBUG_PARK)");
  for (;;) pause();
}

}  // namespace

// Sends one command and its argument and waits until the server has applied
// it, so that the attach count is right when this returns. 0, or -1
// (logged) when the semaphores are missing or the server does not answer
// within the time-out; a command the server never took is withdrawn, so
// nothing is counted later.
int shm_server_command(uint32_t command, uint32_t argument) {
  char n1[SHM_NAME_MAX], n2[SHM_NAME_MAX];
  if (!name_of(1, n1) || !name_of(2, n2)) return -1;
  sem_t* s1 = os_sem_open(n1, false, 0);
  if (!s1) Log_mesg(LOG_HERE, KW, 0, "OpenSemaphore( '%s' ) failed (error %d)\n", n1, errno);
  sem_t* s2 = s1 ? os_sem_open(n2, false, 0) : nullptr;
  if (s1 && !s2) Log_mesg(LOG_HERE, KW, 0, "OpenSemaphore( '%s' ) failed (error %d)\n", n2, errno);
  int32_t ms = shm_setting_timeout();
  int rc = -1;
  shm_header* h = shm_g.hdr;
  os_mutex lock;
  bool died = false;
  if (!s1 || !s2 || !os_mutex_at(&lock, h->command_lock)) {
    Log_mesg(LOG_HERE, KW, 0, "Failed to send command %u, arg %u to SHMSERV", command, argument);
  } else if (os_mutex_lock(&lock, ms, &died) != 0) {
    Log_mesg(LOG_HERE, KW, 0, "SHMSERV busy: command %u, arg %u not sent within %d ms", command, argument, ms);
  } else {
    if (died) Log_mesg(LOG_HERE, KW, LOG_WARN, "A process died in the handshake with SHMSERV; handshake recovered");
    uint64_t seq = __atomic_load_n(&h->command_seq, __ATOMIC_ACQUIRE) + 1;
    h->command = command;
    h->argument = argument;
    __atomic_store_n(&h->command_seq, seq, __ATOMIC_RELEASE);
    park_if_asked();
    if (os_sem_post(s2, 1) < 0) {
      Log_mesg(LOG_HERE, KW, LOG_ERRNO, "ReleaseSemaphore( %d ) failed, error %d", 2, errno);
    } else if (wait_done(s1, seq, ms)) {
      rc = 0;
    } else if (sem_trywait(s2) == 0) {
      // Never taken: withdrawn, so that no later release applies it.
      __atomic_store_n(&h->command_seq, __atomic_load_n(&h->done_seq, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
      Log_mesg(LOG_HERE, KW, 0, "SHMSERV did not answer command %u, arg %u within %d ms", command, argument, ms);
    } else if (wait_done(s1, seq, ms)) {
      rc = 0;  // taken just now
    } else {
      Log_mesg(LOG_HERE, KW, 0, "SHMSERV took command %u, arg %u but did not finish it", command, argument);
    }
    os_mutex_unlock(&lock);
  }
  os_mutex_close(&lock);
  if (s1) os_sem_close(s1);
  if (s2) os_sem_close(s2);
  return rc;
}

// ---- link and unlink ----

int link_shm() {
  if (shm_g.links > 0) {
    ++shm_g.links;
    return 0;
  }
  if (shm_g.nsegs != 0) Log_mesg(LOG_HERE, KW, 0, "sNumSegs %d in link_shm\n", shm_g.nsegs);
  char mname[SHM_NAME_MAX];
  if (!name_of(0, mname)) return -1;
  if (os_mutex_open(&shm_g.mutex, mname, false) != 0) {
    Log_mesg(LOG_HERE, KW, 0, "OpenMutex( '%s' ) failed (error %d)\n", mname, errno);
    return -1;
  }
  int err = 0;
  shm_g.hdr = link_frstseg();
  if (shm_g.hdr) {
    shm_g.slots = shm_g.hdr->slots;
    shm_g.nsegs = 1;
    if (shm_server_command(SHM_CMD_ATTACH, static_cast<uint32_t>(getpid())) == 0) {
      // The byte at our pid, locked shared while we are linked, tells a
      // server that did not see the attach that this process holds one.
      os_lock(shm_g.fd, OS_LOCK_SHARED, getpid(), 1, false);
      shm_g.counted = true;
      shm_g.links = 1;
      clock_linked = true;
      return 0;
    }
    err = ETIMEDOUT;
  } else {
    err = errno;
  }
  Log_mesg(LOG_HERE, KW, 0, "link_shm: Cannot link to shared memory (errno %d)\n", err);
  shm_drop_mapping();
  return 1;
}

int unlink_shm() {
  if (shm_g.links <= 0) {
    Log_mesg(LOG_HERE, KW, 0, "unlink_shm: Shared memory not attached\n");
    return 1;
  }
  if (--shm_g.links > 0) return 1;
  if (shm_g.counted) shm_server_command(SHM_CMD_DETACH, static_cast<uint32_t>(getpid()));
  shm_g.counted = false;
  clock_linked = false;
  al_forget_shared_clock();
  shm_drop_mapping();
  return 0;
}

int shm_linked() { return shm_g.links; }

shm_header* shm_header_ptr() { return shm_g.links > 0 ? shm_g.hdr : nullptr; }

bool shm_contains(const void* p, size_t len) {
  const shm_header* h = shm_g.hdr;
  if (!h || !p) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t lo = reinterpret_cast<uintptr_t>(h);
  uintptr_t hi = lo + shm_g.mapped_size;
  return a >= lo && a <= hi && len <= hi - a;
}

bool shm_text_ok(const char* p, size_t max) {
  if (!shm_contains(p, 1)) return false;
  uintptr_t hi = reinterpret_cast<uintptr_t>(shm_g.hdr) + shm_g.mapped_size;
  size_t room = hi - reinterpret_cast<uintptr_t>(p);
  if (room > max + 1) room = max + 1;
  return memchr(p, '\0', room) != nullptr;
}

// ---- allocation and the mutex ----


void* shm_brk(size_t n) {
  if (n > SIZE_MAX - 7) {
    errno = 33;
    return nullptr;
  }
  size_t size = (n + 7) & ~static_cast<size_t>(7);
  if (shm_g.links <= 0 && link_shm() != 0) return nullptr;
  shm_header* h = shm_g.hdr;
  if (size > h->size) {
    errno = 33;
    Log_mesg(LOG_HERE, KW, 0, "Requested size > buffersize: %zu > %" PRIu64 "\n", size, h->size);
    return nullptr;
  }
  shm_lock();
  shm_seg_rec* s = &h->seg[0];
  // Another process may have damaged the state since the link was checked.
  if (const char* why = shm_alloc_lie(h)) {
    shm_unlock();
    errno = EINVAL;
    Log_mesg(LOG_HERE, KW, 0, "shm_brk refused: %s", why);
    return nullptr;
  }
  if (s->left >= size) {
    char* p = s->next_free;
    s->left -= size;
    s->next_free += size;
    shm_unlock();
    memset(p, 0, size);
    return p;
  }
  shm_unlock();
  if (shm_g.full && shm_g.full(size) != 0) return nullptr;
  Log_mesg(LOG_HERE, "SHM", 0, "shm_brk errno: most possible no more shared memory space\n");
  _exit(EXIT_FAILURE);
}

void shm_lock() {
  bool died = false;
  int r = os_mutex_lock(&shm_g.mutex, -1, &died);
  if (r != 0) {
    errno = r;
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "get semid %d failed, error %d", 0, r);
  } else if (died) {
    Log_mesg(LOG_HERE, KW, LOG_WARN, "Holder of the shared-memory mutex died; mutex recovered");
  }
}

void shm_unlock() {
  int r = os_mutex_unlock(&shm_g.mutex);
  if (r != 0) {
    errno = r;
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "ReleaseMutex( %d ) failed, error %d", 0, r);
  }
}

// ---- dump ----

static const char* const slot_texts[SHM_NSLOTS] = {
    "Reserved\t", "Norud\t",    "File Addr.\t", "Domain Addr.", "Objects\t",     "Reserved\t",
    "Compnrs\t",  "Db driver DD\t", "Ref. Addr\t", "Reserved\t", "Reserved\t", "Tolvex Cmd",
    "Audit SeqNr\t", "Options\t", "Db Sar\t",    "Shm Timer"};

static void print_stderr(void*, const char* text) { fputs(text, stderr); }

int shm_dump(shm_print_fn print, void* arg) {
  bool linked_here = false;
  if (shm_g.links <= 0) {
    if (link_shm() != 0) return 1;
    linked_here = true;
  }
  if (!print) print = print_stderr;
  for (int i = 0; i < SHM_NSLOTS; ++i) {
    char line[64];
    snprintf(line, sizeof line, "%s\t0x%016" PRIxPTR "\n", slot_texts[i], reinterpret_cast<uintptr_t>(shm_g.slots[i]));
    print(arg, line);
    if (i % 4 == 3) print(arg, "\n");
  }
  if (linked_here) unlink_shm();
  return 0;
}

int shm_info(void** base, size_t* total, size_t* left, int32_t* attached) {
  shm_header* h = shm_header_ptr();
  if (!h) return -1;
  if (base) *base = h->base;
  if (total) *total = h->size;
  if (left) *left = h->seg[0].left;
  if (attached) *attached = static_cast<int32_t>(__atomic_load_n(&h->attached, __ATOMIC_ACQUIRE));
  return 0;
}

// ---- the operations handed to an in-process database driver ----

static void set_full_handler(shm_full_fn fn) { shm_g.full = fn; }

static const shm_ops driver_ops = {shm_brk,    shm_create, shm_dump,   shm_remove, unlink_shm,
                                   shm_linked, link_shm,   shm_lock,   shm_unlock, shm_reset,
                                   shm_info,   set_full_handler, shm_header_ptr};

const shm_ops* shm_driver_ops() { return &driver_ops; }
