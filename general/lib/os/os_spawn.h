// Process start of the Linux layer: posix_spawn with an argument vector (never
// a shell), descriptors handed to the child by number, and a pidfd so that
// "the child ended" can be waited for inside the same poll as everything else.
#pragma once

#include <sys/types.h>

// One descriptor for the child: parent's `from` becomes the child's `to`.
struct os_fd_map {
  int from;
  int to;
};

enum : unsigned {
  OS_SPAWN_SETSID = 0x1,     // detached: new session, stdio on /dev/null
  OS_SPAWN_PIDFD = 0x2,      // also open a pidfd for the child
};

// Starts `path` with `argv` (argv[0] may be any descriptive text) and `envp`
// (null: this process's environment). Only stdio (unless detached) and the
// mapped descriptors reach the child; every other descriptor of ours is
// close-on-exec by the rules of this layer. Returns the child's pid, or -1
// with errno set (also when the program could not be executed). With
// OS_SPAWN_PIDFD, *pidfd receives a close-on-exec pidfd (or -1 when the
// kernel has none; the child still runs).
pid_t os_spawn(const char* path, char* const argv[], char* const envp[], const os_fd_map* maps, int nmaps,
               unsigned flags, int* pidfd);

// Opens a pidfd for a running process; -1 with errno (ENOSYS on old kernels).
int os_pidfd_open(pid_t pid);

// Waits for the child and returns its exit status as waitpid gives it, or -1.
int os_wait_child(pid_t pid);
// waitpid with EINTR retried: the pid (0 under WNOHANG while it runs), or -1.
pid_t os_waitpid(pid_t pid, int* status, int options);

// Every call here can be made to fail by the "process" fault switch
// (os_fault.h).
