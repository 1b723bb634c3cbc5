// Fault switches of the Linux layer.
#include "general/lib/os/os_fault.h"

#include <cerrno>
#include <mutex>

// Decides whether a call is to fail on purpose, and with which errno. os_fault_set fills a
// family's switch and sets its bit here; os_fault_take tests that bit without the lock, so a
// disarmed family costs one atomic load, and then does its counting under switch_lock. The bit
// alone says whether a switch is active.
std::atomic<uint32_t> os_fault_armed{0};

namespace {

struct fault_switch {
  int err;
  int skip;   // calls still let through before the failures
  int times;  // failures still to come; negative: without end
  int fd;     // only this descriptor counts, when >= 0
  uint64_t hits;
};

fault_switch switches[OS_FAULT_COUNT];
std::mutex switch_lock;

const char* const family_names[] = {
#define OS_FAULT_NAME(id, name) name,
    OS_FAULT_FAMILIES(OS_FAULT_NAME)
#undef OS_FAULT_NAME
};
static_assert(sizeof family_names / sizeof family_names[0] == OS_FAULT_COUNT);

bool valid(os_fault_family f) { return f >= 0 && f < OS_FAULT_COUNT; }

}  // namespace

const char* os_fault_name(os_fault_family f) { return valid(f) ? family_names[f] : "?"; }

void os_fault_set(os_fault_family f, int err, int skip, int times, int fd) {
  if (!valid(f)) return;
  std::lock_guard<std::mutex> g(switch_lock);
  // Setting a switch restarts its hit count; times 0 leaves it disarmed.
  switches[f] = {err, skip < 0 ? 0 : skip, times, fd, 0};
  if (times != 0)
    os_fault_armed.fetch_or(1u << f, std::memory_order_relaxed);
  else
    os_fault_armed.fetch_and(~(1u << f), std::memory_order_relaxed);
}

void os_fault_clear(os_fault_family f) {
  if (!valid(f)) return;
  std::lock_guard<std::mutex> g(switch_lock);
  // Only the bit goes, so os_fault_hits can still be read afterwards.
  os_fault_armed.fetch_and(~(1u << f), std::memory_order_relaxed);
}

void os_fault_clear_all() {
  std::lock_guard<std::mutex> g(switch_lock);
  os_fault_armed.store(0, std::memory_order_relaxed);
}

uint64_t os_fault_hits(os_fault_family f) {
  if (!valid(f)) return 0;
  std::lock_guard<std::mutex> g(switch_lock);
  return switches[f].hits;
}

bool os_fault_take(os_fault_family f, int fd) {
  if (!(os_fault_armed.load(std::memory_order_relaxed) & (1u << f))) return false;
  std::lock_guard<std::mutex> g(switch_lock);
  fault_switch& s = switches[f];
  // Another thread may have used up or cleared the switch before the lock was gained.
  if (!(os_fault_armed.load(std::memory_order_relaxed) & (1u << f))) return false;
  // Calls on other descriptors use up neither skip nor times.
  if (s.fd >= 0 && fd != s.fd) return false;
  // With skip 2 and times 1, two calls pass, the third fails and the fourth passes again.
  if (s.skip > 0) {
    s.skip--;
    return false;
  }
  // The last of a limited run of failures disarms the switch.
  if (s.times > 0 && --s.times == 0) os_fault_armed.fetch_and(~(1u << f), std::memory_order_relaxed);
  s.hits++;
  errno = s.err;
  return true;
}
