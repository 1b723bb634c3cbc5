// The managing operations on the shared-memory segment: create, remove,
// reset, the look at a header without linking, and the removal of names.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shm_int.h"

// Sets up and takes down the named objects behind the shared segment, keeping this process's view
// of it in shm_g. Creation peeks first: a segment with a valid header is linked, not rebuilt;
// otherwise the segment, mutex and semaphores are made, the header is filled in and the magic word
// is stored last. Removal and reset need a link, so they make a temporary one when this process
// has none. Removal refuses while other attaches are counted; reset keeps the segment and empties
// it.
static const char KW[] = "shared memory";

static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Removes one named object kind; true unless it existed and stayed.
static bool remove_name(int which) {
  char name[SHM_NAME_MAX];
  if (!shm_object_name(which, name, sizeof name)) return false;
  // Kinds 1 and 2 are semaphores; the rest, among them the segment (3) and the server lock (4), go
  // as shared-memory objects.
  int r = which == 1 || which == 2 ? os_sem_remove(name) : os_shm_remove(name);
  return r == 0 || errno == ENOENT;
}

// Goes on after a failure, so one stuck name does not keep the others; returns how many of the
// five could not be removed.
int shm_purge_names() {
  int failed = 0;
  for (int w = 0; w <= 4; ++w)
    if (!remove_name(w)) ++failed;
  return failed;
}

// Creates the mutex and both semaphores (existing ones are opened).
static bool create_objects(bool fresh) {
  char n[3][SHM_NAME_MAX];
  for (int i = 0; i < 3; ++i)
    if (!shm_object_name(i, n[i], SHM_NAME_MAX)) {
      Log_mesg(LOG_HERE, KW, 0, "CreateMutex( '%s' ) failed (error %d)", shm_param_text(), ENAMETOOLONG);
      return false;
    }
  if (fresh) {
    // Left over by a crashed installation: their counts would be wrong.
    os_mutex_remove(n[0]);
    os_sem_remove(n[1]);
    os_sem_remove(n[2]);
  }
  if (os_mutex_open(&shm_g.mutex, n[0], true) != 0) {
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "CreateMutex( '%s' ) failed (error %d)", n[0], errno);
    return false;
  }
  for (int i = 1; i <= 2; ++i) {
    // Semaphore 2 starts at 0 because no command is pending: the server waits on it and posts
    // semaphore 1 once it has dealt with one.
    sem_t* s = os_sem_open(n[i], true, i == 1 ? 1 : 0);
    if (!s) {
      Log_mesg(LOG_HERE, KW, LOG_ERRNO, "CreateSemaphore '%s' failed (error %d)", n[i], errno);
      return false;
    }
    // Only the handle is closed; the named semaphore stays for later opens by name, as the server
    // does for each command.
    os_sem_close(s);
  }
  return true;
}

bool shm_create(size_t size, int max_segs, uint64_t base, uint32_t flags) {
  if (shm_g.links > 0) {
    fputs("Note: Shared memory already created.\n", stderr);
    ++shm_g.links;
    return true;
  }
  shm_header seen;
  if (shm_peek(&seen) == 0) {
    if (link_shm() == 0) {
      // Linked through the server like any client; the objects exist.
      fputs("Note: Shared memory already created.\n", stderr);
      return true;
    }
    Log_mesg(LOG_HERE, KW, 0, "shm_create: the segment exists but cannot be linked");
    shm_g.create_failed = true;
    return false;
  }
  // Set ahead of the checks so that each early return below leaves it true; the successful end
  // clears it.
  shm_g.create_failed = true;
  if (max_segs < 1 || max_segs > SHM_MAX_SEGS) {
    Log_mesg(LOG_HERE, KW, 0, "shm_create: %d segments asked for (1 to %d)", max_segs, SHM_MAX_SEGS);
    return false;
  }
  if (base == 0) base = shm_setting_base();
  size_t page = page_size();
  if (base % page != 0) {
    Log_mesg(LOG_HERE, KW, 0, "shm_create: base 0x%" PRIx64 " is not page-aligned", base);
    return false;
  }
  if (size < SHM_HEADER_SIZE) size = SHM_HEADER_SIZE;
  // Keeps the rounding sum below from wrapping. With 4096-byte pages, 10000 bytes would become
  // 14095 / 4096 = 3 pages, or 12288.
  if (size > (SIZE_MAX - page)) return false;
  size = (size + page - 1) / page * page;
  if (strlen(shm_param_text()) >= sizeof(shm_header::param)) {
    Log_mesg(LOG_HERE, KW, 0, "ftok failed");
    return false;
  }
  char seg[SHM_NAME_MAX];
  if (!shm_object_name(3, seg, sizeof seg)) {
    Log_mesg(LOG_HERE, KW, 0, "ftok failed");
    return false;
  }
  bool made = false;
  int fd = os_shm_open(seg, true, size, &made);
  if (fd < 0 || !made) {
    // An object that exists but could not be linked is not ours to reuse.
    if (fd >= 0) close(fd);
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "shmget failed");
    if (made) os_shm_remove(seg);
    return false;
  }
  if (!create_objects(true)) {
    // The descriptor is not in shm_g yet, so it is closed by hand; shm_drop_mapping then closes
    // the mutex.
    close(fd);
    os_shm_remove(seg);
    shm_drop_mapping();
    return false;
  }
  void* view = os_shm_map(fd, size, reinterpret_cast<void*>(base));
  if (!view) {
    Log_mesg(LOG_HERE, "shm", 0, "MapViewOfFileEx failed: error %d", errno);
    close(fd);
    os_shm_remove(seg);
    shm_drop_mapping();
    return false;
  }
  auto* h = static_cast<shm_header*>(view);
  h->size = size;
  h->max_segs = static_cast<uint64_t>(max_segs);
  h->base = static_cast<char*>(view);
  h->flags = flags;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds stay below 2^30, so they do not overlap the shifted seconds. The low bit makes the
  // value odd and thus never 0, which segment_generation returns when there is no header.
  h->generation = (uint64_t(now.tv_sec) << 30 ^ uint64_t(now.tv_nsec)) | 1;
  h->seg[0].id = 1;
  h->seg[0].addr = static_cast<char*>(view);
  h->seg[0].next_free = static_cast<char*>(view) + SHM_HEADER_SIZE;
  h->seg[0].left = size - SHM_HEADER_SIZE;
  snprintf(h->param, sizeof h->param, "%s", shm_param_text());
  if (int r = os_mutex_place(h->command_lock); r != 0) {
    errno = r;
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "CreateMutex( '%s' ) failed (error %d)", "command lock", r);
    os_shm_unmap(view, size);
    close(fd);
    os_shm_remove(seg);
    shm_drop_mapping();
    return false;
  }
  // The release store comes after the header fields, so a process that reads the magic with
  // acquire order also sees them filled in.
  __atomic_store_n(&h->magic, SHM_MAGIC, __ATOMIC_RELEASE);
  shm_g.hdr = h;
  shm_g.slots = h->slots;
  shm_g.fd = fd;
  shm_g.mapped_size = size;
  shm_g.links = 1;
  shm_g.nsegs = 1;
  // The creator has not attached through the server, so other_attaches must not subtract it.
  shm_g.counted = false;
  shm_g.create_failed = false;
  return true;
}

// Attaches of processes other than this one.
static int64_t other_attaches() {
  int64_t n = static_cast<int64_t>(__atomic_load_n(&shm_g.hdr->attached, __ATOMIC_ACQUIRE));
  // With 3 attaches counted, the result is 2 if the server counted this process, else 3.
  return shm_g.counted ? n - 1 : n;
}

int shm_remove() {
  bool linked_here = false;
  if (shm_g.links <= 0) {
    if (link_shm() != 0) return -1;
    linked_here = true;
  }
  shm_lock();
  int64_t others = other_attaches();
  fprintf(stderr, "# of attaches = %" PRId64 "\n", others);
  if (others > 0) {
    fputs("Cannot remove ..# of attaches not eq 0\n ", stderr);
    shm_unlock();
    if (linked_here) unlink_shm();  // the check's own attach must not linger
    return -1;
  }
  // Unlocked first, because shm_drop_mapping closes the mutex.
  shm_unlock();
  // However many nested links this process held, one removal ends them all.
  shm_g.links = 0;
  shm_g.counted = false;
  shm_drop_mapping();
  return shm_purge_names() == 0 ? 0 : -1;
}

int shm_reset() {
  bool linked_here = false;
  if (shm_g.links <= 0) {
    if (link_shm() != 0) return -1;
    linked_here = true;
  }
  shm_header* h = shm_g.hdr;
  size_t page = page_size();
  shm_lock();
  // Adding 2 keeps the generation odd, and the change makes block hints built on the old contents
  // stale.
  __atomic_add_fetch(&h->generation, 2, __ATOMIC_RELEASE);
  h->seg[0].next_free = h->base + SHM_HEADER_SIZE;
  h->seg[0].left = h->size - SHM_HEADER_SIZE;
  memset(h->slots, 0, sizeof h->slots);
  // The discard starts on a page boundary, so the rest of the header's last page is cleared by
  // hand: a 5000-byte header with 4096-byte pages would give keep = 8192 and 3192 bytes to clear.
  size_t keep = (SHM_HEADER_SIZE + page - 1) / page * page;
  if (keep > SHM_HEADER_SIZE) memset(reinterpret_cast<char*>(h) + SHM_HEADER_SIZE, 0, keep - SHM_HEADER_SIZE);
  if (h->size > keep && os_shm_discard(shm_g.fd, keep, h->size - keep) != 0) {
    // Without hole punching the pages stay in memory; clear them instead.
    memset(reinterpret_cast<char*>(h) + keep, 0, h->size - keep);
  }
  shm_unlock();
  if (linked_here) unlink_shm();
  return 0;
}

int shm_peek(shm_header* out) {
  char name[SHM_NAME_MAX];
  if (!shm_object_name(3, name, sizeof name)) return -1;
  int fd = os_shm_open(name, false, 0, nullptr);
  if (fd < 0) return -1;
  int64_t size = os_shm_size(fd);
  // Mapped at any address, since just the header is read and the segment's base need not be free
  // here.
  void* p = size >= static_cast<int64_t>(SHM_HEADER_SIZE) ? os_shm_map(fd, SHM_HEADER_SIZE, nullptr) : nullptr;
  close(fd);
  if (!p) return -1;
  auto* h = static_cast<shm_header*>(p);
  bool ok = shm_header_valid(h, size, name);
  // The caller's copy is written only for a valid header. Its pointers are addresses in the linked
  // segment, not to be followed from here.
  if (ok) memcpy(out, h, sizeof *out);
  os_shm_unmap(p, SHM_HEADER_SIZE);
  return ok ? 0 : -1;
}
