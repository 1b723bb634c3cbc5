// tvxdrv's write lock of the store: SQLite's one writer at a time, waited
// for a bounded time instead of refused at once.
//
// Every writer of a driver (a session's transaction, or one write of the
// catalogs) first takes the store's gate, a robust process-shared mutex in
// the file <store>-lock that the drivers of all run times on the store map,
// and then SQLite's own write lock. A waiter sleeps in the kernel until the
// holder lets go, so the lock passes at once to the next writer; a holder
// that dies leaves the gate to the next (robust mutex) and its SQLite locks
// die with its descriptors. Writers that do not take the gate (other
// programs on the file) are waited for by the connections' busy handler.
// Each of the two waits ends after tvx_lock_wait_ms, and the conflict is
// then answered 107 as before. A SIGTERM or SIGINT ends a wait at once
// (held back while the wait sleeps, then let through): an in-process
// driver waits in its run time's one thread, which must stop on it.
//
// Another session of the same driver is never waited for: the run time
// that would have to end its transaction is the one waiting for the reply.
//
// The log (WAL) is copied into the store by the writer that has just
// committed, while it still holds the lock: with no other writer adding
// to it the copy can finish, and the next writer starts the log afresh.
// SQLite's own checkpoint after each commit comes when its lock is free
// already; under steady writes it rarely finishes and the log grows.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

constexpr uint32_t k_gate_magic = 0x54565847;  // "TVXG"
constexpr uint32_t k_gate_version = 1;

// The shared page. The mutex is made once, by the first driver that finds
// the magic missing while it holds the file's set-up lock.
struct gate_page {
  uint32_t magic;
  uint32_t version;
  uint32_t mutex_size;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

gate_page* gate;        // null: no gate (SQLite's busy handler waits alone)
int gate_fd = -1;
const void* holder;     // the owner of the write lock in this driver, or null
bool gate_locked;       // the holder has the gate's mutex

// The log's frames after the last commit of a connection of this driver
// (SQLite's WAL hook), and the size at which the next checkpoint is tried.
constexpr int k_checkpoint_frames = 1000;  // SQLite's own default
int wal_frames;
int checkpoint_at = k_checkpoint_frames;

int on_wal(void*, sqlite3*, const char*, int frames) {
  wal_frames = frames;
  return SQLITE_OK;
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The set-up lock of the file: held only while the page is checked or made.
bool setup_lock(int fd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool make_mutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK) == 0 && pthread_mutex_init(m, &a) == 0;
  pthread_mutexattr_destroy(&a);
  return ok;
}

void drop_gate(const char* why) {
  if (why) Log_mesg(LOG_HERE, "tvxdrv", LOG_WARN, "The store's write gate is not used: %s", why);
  if (gate) munmap(gate, sizeof *gate);
  if (gate_fd >= 0) ::close(gate_fd);
  gate = nullptr;
  gate_fd = -1;
  gate_locked = false;
}

// Another session of this driver in a transaction of its own.
bool local_writer(const void* owner) {
  for (const auto& [id, s] : tvx.sessions)
    if (s.txn && &s != owner) return true;
  return false;
}

// SIGTERM and SIGINT held back for the life of the object; stopped()
// tells whether one came meanwhile. The destructor lets it through.
struct stop_watch {
  sigset_t old;
  bool on;
  stop_watch() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    on = pthread_sigmask(SIG_BLOCK, &s, &old) == 0;
  }
  ~stop_watch() {
    if (on) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  bool stopped() const {
    sigset_t p;
    return on && sigpending(&p) == 0 && (sigismember(&p, SIGTERM) == 1 || sigismember(&p, SIGINT) == 1);
  }
};

// SQLite's busy handler of a connection: waits for a writer of another
// program (or a checkpoint) in growing steps, never for this driver's own.
int on_busy(void* arg, int count) {
  static int64_t start;
  auto* db = static_cast<sqlite3*>(arg);
  for (const auto& [id, s] : tvx.sessions)
    if (s.txn && s.db != db) return 0;
  if (count == 0) start = now_ms();
  if (now_ms() - start >= tvx_lock_wait_ms()) return 0;
  static const useconds_t steps[] = {250, 500, 1000, 2000, 4000, 8000};
  stop_watch w;
  usleep(steps[count < 6 ? count : 5]);
  return w.stopped() ? 0 : 1;
}

}  // namespace

// Read at each wait: an in-process driver shares its run time's
// environment, which may change.
int32_t tvx_lock_wait_ms() {
  const char* v = std::getenv("TVX_LOCK_WAIT");
  if (!v || !*v) return 5000;
  long n = std::strtol(v, nullptr, 10);
  return int32_t(n < 0 ? 0 : n > 600000 ? 600000 : n);
}

void tvx_lock_connection(sqlite3* db) {
  sqlite3_busy_handler(db, on_busy, db);
  // Instead of the checkpoint after every commit once the log is long:
  // tvx_lock_checkpoint.
  sqlite3_wal_hook(db, on_wal, nullptr);
}

void tvx_lock_checkpoint(sqlite3* db) {
  if (wal_frames < checkpoint_at) return;
  int frames = wal_frames, log = 0, copied = 0;
  wal_frames = 0;
  int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  // Done: the next writer starts the log from its beginning. Readers that
  // keep older rows in it stop the copy short; each try reads all the log
  // behind them, so the next waits until it has doubled.
  if (rc == SQLITE_OK && copied >= log) checkpoint_at = k_checkpoint_frames;
  else checkpoint_at = frames + std::max(frames, k_checkpoint_frames);
}

bool tvx_lock_open(const std::string& store) {
  tvx_lock_close();
  std::string path = store + "-lock";
  gate_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (gate_fd < 0) {
    drop_gate("the lock file does not open");
    return false;
  }
  struct stat sb;
  if (fstat(gate_fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    drop_gate("the lock file is not a plain file");
    return false;
  }
  // The users of the installation share it, like the store.
  if (sb.st_size == 0) fchmod(gate_fd, 0660);
  if (!setup_lock(gate_fd, F_WRLCK)) {
    drop_gate("the lock file cannot be locked");
    return false;
  }
  const char* why = nullptr;
  if (fstat(gate_fd, &sb) != 0 || (size_t(sb.st_size) < sizeof(gate_page) && ftruncate(gate_fd, sizeof(gate_page)) != 0))
    why = "the lock file cannot be sized";
  void* p = why ? MAP_FAILED : mmap(nullptr, sizeof(gate_page), PROT_READ | PROT_WRITE, MAP_SHARED, gate_fd, 0);
  if (!why && p == MAP_FAILED) why = "the lock file cannot be mapped";
  if (!why) {
    gate = static_cast<gate_page*>(p);
    if (gate->magic != k_gate_magic) {
      std::memset(gate, 0, sizeof *gate);
      if (!make_mutex(&gate->mutex)) {
        why = "the mutex cannot be made";
      } else {
        gate->version = k_gate_version;
        gate->mutex_size = sizeof(pthread_mutex_t);
        __atomic_store_n(&gate->magic, k_gate_magic, __ATOMIC_RELEASE);
      }
    } else if (gate->version != k_gate_version || gate->mutex_size != sizeof(pthread_mutex_t)) {
      why = "the lock file is of another version";
    }
  }
  setup_lock(gate_fd, F_UNLCK);
  if (why) {
    drop_gate(why);
    return false;
  }
  return true;
}

void tvx_lock_close() {
  if (holder) tvx_lock_give(holder);
  drop_gate(nullptr);
}

int32_t tvx_lock_take(const void* owner) {
  if (holder == owner) return 0;
  if (holder || local_writer(owner)) return 107;
  if (gate) {
    // A free gate is taken at once; a held one is waited for in slices,
    // so that a stop is seen within one.
    int rc = pthread_mutex_trylock(&gate->mutex);
    if (rc == EBUSY) {
      int64_t until = now_ms() + tvx_lock_wait_ms();
      stop_watch w;
      for (;;) {
        int64_t slice = std::min(until, now_ms() + 100);
        timespec ts{time_t(slice / 1000), long(slice % 1000) * 1000000};
        rc = pthread_mutex_clocklock(&gate->mutex, CLOCK_MONOTONIC, &ts);
        if (rc != ETIMEDOUT || now_ms() >= until || w.stopped()) break;
      }
    }
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&gate->mutex);
    if (rc == ETIMEDOUT) return 107;
    if (rc != 0) {
      // A gate that no longer works (made unusable by another program):
      // SQLite's lock alone decides from now on.
      Log_mesg(LOG_HERE, "tvxdrv", 0, "The store's write gate fails (%s); it is not used further", std::strerror(rc));
      drop_gate(nullptr);
    } else {
      gate_locked = true;
    }
  }
  holder = owner;
  return 0;
}

void tvx_lock_give(const void* owner) {
  if (holder != owner || !owner) return;
  if (gate && gate_locked) pthread_mutex_unlock(&gate->mutex);
  gate_locked = false;
  holder = nullptr;
}
