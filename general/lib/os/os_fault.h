// Fault switches of the Linux layer: any wrapper of this layer that can fail
// can be made to fail from a test, family by family, so that the error paths
// above it are tested as a full disk, a refused peer or an exhausted table
// would make them run.
//
// A switch belongs to one call family. While it is armed, the calls of its
// family first let `skip` calls through, then fail `times` calls (negative:
// every later call) with `err`, then let calls through again. A switch can be
// narrowed to one descriptor: then only calls on that descriptor count.
// A failed call does nothing, except a close, which releases the descriptor
// as the kernel does on its own errors. When no switch is armed the cost on
// each wrapper is one load of a global and a branch that is predicted.
//
// The switches are meant for tests, which set them from one thread; the
// countdown itself is safe to take from several threads.
#pragma once

#include <atomic>
#include <cstdint>

// The families, with the wrappers each one covers.
#define OS_FAULT_FAMILIES(X)                                                                          \
  X(OS_FAULT_FD, "fd")         /* open, read, write, close, descriptor flags */                       \
  X(OS_FAULT_PATH, "path")     /* stat, lstat, fstat, access, rename, unlink, mkdir, rmdir, chmod */   \
  X(OS_FAULT_SOCK, "socket")   /* socket, bind, listen, accept, connect, send, recv, socket options */ \
  X(OS_FAULT_POLL, "poll")     /* poll */                                                             \
  X(OS_FAULT_PROC, "process")  /* spawn (fork and exec), pidfd, waitpid */                            \
  X(OS_FAULT_SHM, "shm")       /* shared segments, mmap, semaphores, shared mutexes */                \
  X(OS_FAULT_LOCK, "lock")     /* file range locks */

enum os_fault_family : int {
#define OS_FAULT_ENUM(id, name) id,
  OS_FAULT_FAMILIES(OS_FAULT_ENUM)
#undef OS_FAULT_ENUM
      OS_FAULT_COUNT
};
static_assert(OS_FAULT_COUNT <= 32, "one bit per family in os_fault_armed");

// Name of a family ("fd", "socket", ...), for test traces.
const char* os_fault_name(os_fault_family f);

// Arms the switch of family `f`: after `skip` calls, `times` calls (negative:
// all; 0 disarms) fail with `err`; with fd >= 0 only calls on that descriptor
// count. Re-arming replaces the earlier setting and clears the hit count.
void os_fault_set(os_fault_family f, int err, int skip = 0, int times = -1, int fd = -1);
// Disarms one switch, or all of them.
void os_fault_clear(os_fault_family f);
void os_fault_clear_all();
// How many calls the switch made fail since it was armed.
uint64_t os_fault_hits(os_fault_family f);

// One bit per armed family.
extern std::atomic<uint32_t> os_fault_armed;

// Out of line: the countdown of an armed switch. True (with errno set) when
// this call must fail.
bool os_fault_take(os_fault_family f, int fd);

// Called first by every wrapper of family `f` (fd: the descriptor the call
// works on, or -1). True, with errno set, when the call must fail.
inline bool os_fault(os_fault_family f, int fd = -1) {
  if (__builtin_expect(os_fault_armed.load(std::memory_order_relaxed) == 0, 1)) return false;
  return os_fault_take(f, fd);
}

// Arms a switch for the life of a scope (tests): disarmed at its end.
class os_fault_scope {
 public:
  os_fault_scope(os_fault_family f, int err, int skip = 0, int times = -1, int fd = -1) : f_(f) {
    os_fault_set(f, err, skip, times, fd);
  }
  os_fault_scope(const os_fault_scope&) = delete;
  os_fault_scope& operator=(const os_fault_scope&) = delete;
  ~os_fault_scope() { os_fault_clear(f_); }

 private:
  os_fault_family f_;
};
