// The shared-memory server's side of the command handshake: it takes one
// command at a time from the header, applies each numbered command once,
// keeps the attach count (word 33) and the pids behind it, and tells the
// client that its command is done.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shm_int.h"
#include "general/lib/os/os_lock.h"

static const char KW[] = "shmserv";

namespace {
struct serv_state {
  std::map<uint32_t, int32_t> pids;  // attaches per process of the segment below
  ino_t seg_ino = 0;
  int32_t count = 0;
};
serv_state serv;

// The header of the segment, mapped anywhere (only its words are used).
struct header_view {
  shm_header* h = nullptr;
  ~header_view() {
    if (h) os_shm_unmap(h, SHM_HEADER_SIZE);
  }
};

bool map_header(header_view* v) {
  char name[SHM_NAME_MAX];
  if (!shm_object_name(3, name, sizeof name)) return false;
  int fd = os_shm_open(name, false, 0, nullptr);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(SHM_HEADER_SIZE);
  void* p = ok ? os_shm_map(fd, SHM_HEADER_SIZE, nullptr) : nullptr;
  close(fd);
  if (!p) return false;
  v->h = static_cast<shm_header*>(p);
  if (!shm_header_valid(v->h, st.st_size, name)) return false;
  if (st.st_ino != serv.seg_ino) {
    // A new segment: nobody is attached to it yet.
    serv.pids.clear();
    serv.seg_ino = st.st_ino;
  }
  return true;
}

void store_count(shm_header* h, int32_t delta) {
  int64_t n = static_cast<int64_t>(__atomic_load_n(&h->attached, __ATOMIC_ACQUIRE)) + delta;
  if (n < 0) n = 0;
  __atomic_store_n(&h->attached, static_cast<uint64_t>(n), __ATOMIC_RELEASE);
  serv.count = static_cast<int32_t>(n);
}

int64_t known_attaches() {
  int64_t n = 0;
  for (const auto& [pid, k] : serv.pids) n += k;
  return n;
}

// A detach is taken only from a process that attached while this server
// ran, or against attaches counted before it started: a process cannot
// detach others and so let the segment be removed under them.
void apply(shm_header* h, uint64_t command, uint64_t argument) {
  uint32_t pid = static_cast<uint32_t>(argument);
  if (command == SHM_CMD_ATTACH) {
    if (pid == 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      Log_mesg(LOG_HERE, KW, 0, "Attach of process %u that does not run; ignored", pid);
      return;
    }
    ++serv.pids[pid];
    store_count(h, 1);
  } else if (command == SHM_CMD_DETACH) {
    auto it = serv.pids.find(pid);
    if (it != serv.pids.end()) {
      if (--it->second <= 0) serv.pids.erase(it);
      store_count(h, -1);
    } else if (static_cast<int64_t>(__atomic_load_n(&h->attached, __ATOMIC_ACQUIRE)) > known_attaches()) {
      store_count(h, -1);
    } else {
      Log_mesg(LOG_HERE, KW, 0, "Detach of process %u that is not attached; ignored", pid);
    }
  } else {
    Log_mesg(LOG_HERE, KW, 0, "Unknown command %llu, arg %llu", static_cast<unsigned long long>(command),
             static_cast<unsigned long long>(argument));
  }
}
}  // namespace

int shm_serve_one(int32_t ms) {
  char n1[SHM_NAME_MAX], n2[SHM_NAME_MAX];
  if (!shm_object_name(1, n1, sizeof n1) || !shm_object_name(2, n2, sizeof n2)) return -1;
  // Opened afresh every time: a removed and re-created segment brings new
  // semaphores under the same names.
  sem_t* s2 = os_sem_open(n2, false, 0);
  sem_t* s1 = s2 ? os_sem_open(n1, false, 0) : nullptr;
  if (!s1 || !s2) {
    os_sem_close(s2);
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    return -1;
  }
  int r = 0;
  if (os_sem_wait(s2, ms) == 0) {
    header_view v;
    if (map_header(&v)) {
      // Each numbered command once: a release of a client that died, or
      // one of a withdrawn command, finds nothing new.
      uint64_t seq = __atomic_load_n(&v.h->command_seq, __ATOMIC_ACQUIRE);
      if (seq != __atomic_load_n(&v.h->done_seq, __ATOMIC_ACQUIRE)) {
        apply(v.h, v.h->command, v.h->argument);
        __atomic_store_n(&v.h->done_seq, seq, __ATOMIC_RELEASE);
      }
    } else {
      Log_mesg(LOG_HERE, KW, 0, "Command without a segment; ignored");
    }
    if (os_sem_post(s1, 1) < 0) Log_mesg(LOG_HERE, KW, LOG_ERRNO, "ReleaseSemaphore( %d ) failed, error %d", 1, errno);
    r = 1;
  }
  os_sem_close(s1);
  os_sem_close(s2);
  return r;
}

int shm_serve_lock() {
  char name[SHM_NAME_MAX];
  if (!shm_object_name(4, name, sizeof name)) return -1;
  int fd = os_shm_open(name, true, 0, nullptr);
  if (fd < 0) {
    Log_mesg(LOG_HERE, KW, LOG_ERRNO, "Cannot open the server lock '%s'", name);
    return -1;
  }
  if (os_lock(fd, OS_LOCK_EXCLUSIVE, 0, 0, false) != 0) {
    Log_mesg(LOG_HERE, KW, 0, "Another shared-memory server serves '%s'", shm_param_text());
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// The running processes that are linked to the segment now: each linked
// process holds a shared lock on the byte of the segment object at its pid
// (link_shm takes it, and it goes with the process), so a test of that byte
// tells, for any process, whether it is attached. This one is left out.
std::set<uint32_t> linked_processes() {
  std::set<uint32_t> pids;
  char name[SHM_NAME_MAX];
  if (!shm_object_name(3, name, sizeof name)) return pids;
  int fd = os_shm_open(name, false, 0, nullptr);
  if (fd < 0) return pids;
  DIR* d = opendir("/proc");
  uint32_t self = static_cast<uint32_t>(getpid());
  while (d) {
    struct dirent* e = readdir(d);
    if (!e) break;
    char* end;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    if (*end || pid == 0 || pid == self || pid > INT32_MAX) continue;
    if (os_lock_test(fd, OS_LOCK_EXCLUSIVE, static_cast<int64_t>(pid), 1, nullptr) == 1)
      pids.insert(static_cast<uint32_t>(pid));
  }
  if (d) closedir(d);
  close(fd);
  return pids;
}

// Attaches that no known process accounts for (counted before this server
// started, by a server that ended meanwhile) are checked against the
// processes linked now: those are taken over, and the count comes down to
// what they hold.
void reconcile(shm_header* h) {
  int64_t counted = static_cast<int64_t>(__atomic_load_n(&h->attached, __ATOMIC_ACQUIRE));
  if (counted <= known_attaches()) return;
  for (uint32_t pid : linked_processes())
    if (!serv.pids.count(pid)) serv.pids[pid] = 1;
  int64_t live = known_attaches();
  if (live >= counted) return;
  Log_mesg(LOG_HERE, KW, LOG_INFO, "Attach count %lld reconciled with the %lld linked processes",
           static_cast<long long>(counted), static_cast<long long>(live));
  store_count(h, static_cast<int32_t>(live - counted));
}

}  // namespace

void shm_serve_prune() {
  header_view v;
  if (!map_header(&v)) return;
  for (auto it = serv.pids.begin(); it != serv.pids.end();) {
    if (kill(static_cast<pid_t>(it->first), 0) != 0 && errno == ESRCH) {
      Log_mesg(LOG_HERE, KW, LOG_INFO, "Process %u ended without detaching", it->first);
      store_count(v.h, -it->second);
      it = serv.pids.erase(it);
    } else {
      ++it;
    }
  }
  reconcile(v.h);
}

int32_t shm_serve_count() { return serv.count; }
