// Named segments, semaphores and robust mutexes of the Linux layer.
#include "general/lib/os/os_shm.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/os/os_fault.h"

// Wraps POSIX shared memory, named semaphores and robust mutexes for use between processes.
// Creation tries an exclusive create first and falls back to a plain open, so exactly one process
// learns that it made the object and must set it up. A named mutex is built on the segment calls:
// open, check the size, map, then initialise or wait for the ready mark. Functions that take a
// name check it before the fault switch is asked.
bool os_shm_name_ok(const char* name) {
  if (!name || name[0] != '/' || name[1] == '\0') return false;
  size_t n = strlen(name);
  // The length includes the leading slash: with Linux's NAME_MAX of 255, names of up to 251
  // characters pass.
  if (n > NAME_MAX - 4) return false;  // "sem." prefix of semaphores
  return strchr(name + 1, '/') == nullptr;
}

static int bad_name() {
  errno = EINVAL;
  return -1;
}

int os_shm_open(const char* name, bool create, size_t size, bool* created) {
  if (created) *created = false;
  if (!os_shm_name_ok(name)) return bad_name();
  if (os_fault(OS_FAULT_SHM)) return -1;
  int fd = -1;
  bool made = false;
  if (create) {
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, OS_SHM_MODE);
    if (fd >= 0) {
      made = true;
      fchmod(fd, OS_SHM_MODE);  // the umask must not narrow the group's access
    } else if (errno != EEXIST) {
      return -1;
    }
  }
  // Reached without `create`, or when the name existed already. If it was removed between the two
  // opens, this fails with ENOENT.
  if (fd < 0) fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (create && size > 0) {
    // A size that cannot be read is a failure too: the caller was promised
    // at least `size` bytes.
    int64_t have = os_shm_size(fd);
    // Only grows: 4096 bytes with 8192 asked are extended, 8192 with 4096 asked stay. The negative
    // test must come first, because -1 cast to unsigned would look like a huge segment.
    if (have < 0 || (static_cast<uint64_t>(have) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
      int e = errno;
      close(fd);
      // Removes the name only if this call made it; an existing segment may be in use by others.
      if (made) shm_unlink(name);
      errno = e;
      return -1;
    }
  }
  if (created) *created = made;
  return fd;
}

int64_t os_shm_size(int fd) {
  if (os_fault(OS_FAULT_SHM, fd)) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void* os_shm_map(int fd, size_t size, void* base) {
  if (os_fault(OS_FAULT_SHM, fd)) return nullptr;
  int flags = MAP_SHARED | (base ? MAP_FIXED_NOREPLACE : 0);
  void* p = mmap(base, size, PROT_READ | PROT_WRITE, flags, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  if (base && p != base) {  // a kernel that took the flag as a hint
    munmap(p, size);
    errno = EEXIST;
    return nullptr;
  }
  return p;
}

int os_shm_unmap(void* addr, size_t size) { return os_fault(OS_FAULT_SHM) ? -1 : munmap(addr, size); }

int os_shm_discard(int fd, size_t offset, size_t len) {
  if (os_fault(OS_FAULT_SHM, fd)) return -1;
  // fallocate rejects a zero length with EINVAL, so an empty range is answered here as success.
  if (len == 0) return 0;
  return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(len));
}

int os_shm_remove(const char* name) {
  if (!os_shm_name_ok(name)) return bad_name();
  if (os_fault(OS_FAULT_SHM)) return -1;
  return shm_unlink(name);
}

// ---- semaphores ----

sem_t* os_sem_open(const char* name, bool create, unsigned initial) {
  if (!os_shm_name_ok(name)) {
    errno = EINVAL;
    return nullptr;
  }
  if (os_fault(OS_FAULT_SHM)) return nullptr;
  sem_t* s = SEM_FAILED;
  if (create) {
    // O_EXCL shows whether this call made the semaphore, so that only its maker changes the mode.
    s = sem_open(name, O_CREAT | O_EXCL, OS_SHM_MODE, initial);
    if (s != SEM_FAILED) {
      // sem_open honours the umask; the group needs write access too.
      std::string path = std::string("/dev/shm/sem.") + (name + 1);
      // The C library keeps "/job" as /dev/shm/sem.job, hence name + 1 to drop the slash.
      chmod(path.c_str(), OS_SHM_MODE);
      return s;
    }
    if (errno != EEXIST) return nullptr;
  }
  s = sem_open(name, 0);
  return s == SEM_FAILED ? nullptr : s;
}

// Gives an absolute time on the realtime clock, which sem_timedwait and pthread_mutex_timedlock
// measure against. For 2500 ms at 0.7 s past a second, 2 s and 500000000 ns are added; the sum of
// 1200000000 ns carries one second and leaves 200000000. One carry is enough, as both parts are
// below a second.
static void deadline_after(struct timespec* ts, int32_t ms) {
  clock_gettime(CLOCK_REALTIME, ts);
  ts->tv_sec += ms / 1000;
  ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts->tv_nsec >= 1000000000L) {
    ts->tv_sec += 1;
    ts->tv_nsec -= 1000000000L;
  }
}

int os_sem_wait(sem_t* sem, int32_t ms) {
  if (os_fault(OS_FAULT_SHM)) return -1;
  struct timespec ts;
  // Computed once before the loop, so that retries after signals do not lengthen the wait.
  if (ms >= 0) deadline_after(&ts, ms);
  for (;;) {
    int r = ms < 0 ? sem_wait(sem) : sem_timedwait(sem, &ts);
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int os_sem_post(sem_t* sem, int max) {
  if (os_fault(OS_FAULT_SHM)) return -1;
  int v = 0;
  if (sem_getvalue(sem, &v) != 0) return -1;
  if (v >= max) return 1;
  return sem_post(sem);
}

int os_sem_value(sem_t* sem) {
  if (os_fault(OS_FAULT_SHM)) return -1;
  int v = 0;
  return sem_getvalue(sem, &v) == 0 ? v : -1;
}

void os_sem_close(sem_t* sem) {
  if (sem) sem_close(sem);
}

int os_sem_remove(const char* name) {
  if (!os_shm_name_ok(name)) return bad_name();
  if (os_fault(OS_FAULT_SHM)) return -1;
  return sem_unlink(name);
}

// ---- robust mutex ----

namespace {
constexpr uint32_t MUTEX_READY = 0x4d555458;  // set once the mutex is initialised

// Layout seen by every process that maps the segment, so programs sharing a mutex must agree on
// it. `ready` is zero in fresh memory and is written last; nobody may touch `mutex` before it
// holds MUTEX_READY.
struct mutex_block {
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};
}  // namespace

static pthread_mutex_t* mutex_of(os_mutex* m) { return &static_cast<mutex_block*>(m->block)->mutex; }

static int init_block(mutex_block* b) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  // Error checking makes an unlock by a thread that is not the owner return EPERM, and a second
  // lock by the owner EDEADLK instead of hanging.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  int r = pthread_mutex_init(&b->mutex, &a);
  pthread_mutexattr_destroy(&a);
  // The release store pairs with the acquire loads in os_mutex_open and os_mutex_at: whoever sees
  // the mark also sees the finished mutex.
  if (r == 0) b->ready.store(MUTEX_READY, std::memory_order_release);
  return r;
}

int os_mutex_open(os_mutex* m, const char* name, bool create) {
  m->block = nullptr;
  bool made = false;
  int fd = os_shm_open(name, create, sizeof(mutex_block), &made);
  if (fd < 0) return -1;
  int64_t have = os_shm_size(fd);
  if (have < static_cast<int64_t>(sizeof(mutex_block))) {
    // Unreadable, not yet sized by its creator, or not a mutex of ours. A
    // segment made here goes again: left empty, it would refuse every opener.
    int e = have < 0 ? errno : ENOENT;
    close(fd);
    if (made) shm_unlink(name);
    errno = e;
    return -1;
  }
  // A faulted mapping is turned into MAP_FAILED so that it takes the same cleanup as a real one.
  void* p = os_fault(OS_FAULT_SHM, fd) ? MAP_FAILED
                                       : mmap(nullptr, sizeof(mutex_block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  // The mapping stays valid without the descriptor; errno was saved above because close may change
  // it.
  close(fd);
  if (p == MAP_FAILED) {
    if (made) shm_unlink(name);
    errno = e;
    return -1;
  }
  auto* b = static_cast<mutex_block*>(p);
  // Only the maker initialises; doing it again would wipe a mutex that others may hold.
  if (made) {
    int r = init_block(b);
    if (r != 0) {
      munmap(p, sizeof(mutex_block));
      shm_unlink(name);
      errno = r;
      return -1;
    }
  } else {
    // The creator initialises right after sizing; give it a moment.
    for (int i = 0; i < 1000 && b->ready.load(std::memory_order_acquire) != MUTEX_READY; ++i) usleep(1000);
    // After 1000 sleeps of 1 ms, about a second, the opener gives up. It leaves the name alone,
    // since it did not make the segment.
    if (b->ready.load(std::memory_order_acquire) != MUTEX_READY) {
      munmap(p, sizeof(mutex_block));
      errno = ENOENT;
      return -1;
    }
  }
  m->block = b;
  return 0;
}

// Returns error numbers directly, as the pthread calls do, so callers must test the result and not
// errno.
int os_mutex_lock(os_mutex* m, int32_t ms, bool* owner_died) {
  if (owner_died) *owner_died = false;
  if (!m || !m->block) return EINVAL;
  if (os_fault(OS_FAULT_SHM)) return errno;
  int r;
  if (ms < 0) {
    r = pthread_mutex_lock(mutex_of(m));
  } else {
    struct timespec ts;
    deadline_after(&ts, ms);
    r = pthread_mutex_timedlock(mutex_of(m), &ts);
  }
  // EOWNERDEAD means that the lock is now held by this thread. Unlocking without marking it
  // consistent would make the mutex unusable for good (ENOTRECOVERABLE). The data it guards may be
  // half changed, which is what owner_died tells the caller.
  if (r == EOWNERDEAD) {
    if (owner_died) *owner_died = true;
    r = pthread_mutex_consistent(mutex_of(m));
  }
  return r;
}

int os_mutex_unlock(os_mutex* m) {
  if (!m || !m->block) return EINVAL;
  if (os_fault(OS_FAULT_SHM)) return errno;
  return pthread_mutex_unlock(mutex_of(m));
}

void os_mutex_close(os_mutex* m) {
  if (!m || !m->block) return;
  // Memory of an in-place mutex belongs to the caller's own mapping and must not be unmapped here.
  if (!m->in_place) munmap(m->block, sizeof(mutex_block));
  m->block = nullptr;
  m->in_place = false;
}

static_assert(sizeof(mutex_block) <= OS_MUTEX_ROOM && alignof(mutex_block) <= 8, "a mutex fits its room");

int os_mutex_place(void* room) {
  // Clears any old ready mark before initialising. Must not run on a room whose mutex is in use.
  std::memset(room, 0, OS_MUTEX_ROOM);
  return init_block(static_cast<mutex_block*>(room));
}

bool os_mutex_at(os_mutex* m, void* room) {
  auto* b = static_cast<mutex_block*>(room);
  // Unlike os_mutex_open this does not wait for the creator; on false the handle is left
  // untouched.
  if (b->ready.load(std::memory_order_acquire) != MUTEX_READY) return false;
  m->block = b;
  m->in_place = true;
  return true;
}

int os_mutex_remove(const char* name) { return os_shm_remove(name); }
