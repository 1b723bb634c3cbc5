// Process start of the Linux layer.
#include "general/lib/os/os_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "general/lib/os/os_fault.h"
#include "general/lib/os/os_fd.h"

// Starts programs through posix_spawn and waits for them, with an optional pidfd that a poll can
// watch. os_spawn collects the child's descriptors, signal state and session in spawn attributes
// and file actions, which take effect in the child in the order they were added. The parent's
// temporary copies are closed before it returns. The child must later be reaped, by os_waitpid or
// os_wait_child.
extern char** environ;

int os_pidfd_open(pid_t pid) {
  if (os_fault(OS_FAULT_PROC)) return -1;
#ifdef SYS_pidfd_open
  // Called by number, so no C library wrapper is needed. The kernel makes the pidfd close-on-exec
  // itself.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

pid_t os_spawn(const char* path, char* const argv[], char* const envp[], const os_fd_map* maps, int nmaps,
               unsigned flags, int* pidfd) {
  // Set before the first possible failure, so the caller never reads a stale descriptor.
  if (pidfd) *pidfd = -1;
  if (os_fault(OS_FAULT_PROC)) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  // The posix_spawn functions return their error instead of setting errno; rc holds the first one
  // and stops the steps after it.
  int rc = 0;
  short sflags = 0;
  if (flags & OS_SPAWN_SETSID) {
    sflags |= POSIX_SPAWN_SETSID;
    // These opens are added before the dup2 actions, so a map onto 0, 1 or 2 still replaces
    // /dev/null in a detached child.
    for (int fd = 0; fd < 3 && rc == 0; fd++)
      rc = posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // A source that is also some other map's target would be overwritten by an
  // earlier dup2; move every source above the targets first.
  std::vector<int> temp;
  int high = 3;
  // Ends above the highest target and never below 3: targets 5 and 3 give 6.
  for (int i = 0; i < nmaps; i++) high = maps[i].to >= high ? maps[i].to + 1 : high;
  for (int i = 0; i < nmaps && rc == 0; i++) {
    // As the copy's number differs from its target, the later dup2 is a real one and yields a
    // descriptor without close-on-exec. The copy itself vanishes at the exec.
    int f = ::fcntl(maps[i].from, F_DUPFD_CLOEXEC, high);
    if (f < 0) {
      rc = errno;
      break;
    }
    temp.push_back(f);
  }
  for (int i = 0; i < nmaps && rc == 0; i++) rc = posix_spawn_file_actions_adddup2(&fa, temp[i], maps[i].to);
  // The child starts with default dispositions (the run time ignores
  // SIGPIPE, which exec would pass on) and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  sflags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, sflags);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path, &fa, &attr, argv, envp ? envp : environ);
  for (int f : temp) os_close(f);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // Set last, since the closes above may have changed errno.
    errno = rc;
    return -1;
  }
  // The child is not yet reaped, so its pid cannot have been reused. A failure here leaves *pidfd
  // at -1 and the spawn still succeeds.
  if ((flags & OS_SPAWN_PIDFD) && pidfd) *pidfd = os_pidfd_open(pid);
  return pid;
}

// Gives the raw wait status: an exit code of 3 comes back as 768, to be read with WEXITSTATUS.
int os_wait_child(pid_t pid) {
  int st;
  return os_waitpid(pid, &st, 0) < 0 ? -1 : st;
}

pid_t os_waitpid(pid_t pid, int* status, int options) {
  if (os_fault(OS_FAULT_PROC)) return -1;
  pid_t r;
  do r = ::waitpid(pid, status, options);
  while (r < 0 && errno == EINTR);
  return r;
}
