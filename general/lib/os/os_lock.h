// File range locks over fcntl open-file-description locks. A lock belongs to
// the open file description, not to the process: closing another descriptor
// of the same file keeps it, and a forked child sharing the description shares
// the lock (a child that must contend has to open the file itself). Ranges
// follow the kernel's split and merge rules; length 0 runs to end of file and
// beyond. Both calls can be made to fail by the "lock" fault switch
// (os_fault.h).
#pragma once

#include <cstdint>

// Lock types, as the record-lock layer numbers them.
enum : int {
  OS_LOCK_UNLOCK = 0,
  OS_LOCK_SHARED = 1,
  OS_LOCK_EXCLUSIVE = 2,
};

// Sets, converts or releases the range [start, start+len) on `fd`. With
// `wait` the call blocks until the range is free; without it a conflict
// fails with EAGAIN or EACCES. EINTR is retried in both modes. A shared lock
// needs `fd` open for reading, an exclusive one open for writing.
// Returns 0, or -1 with errno set (EINVAL for an unknown type).
int os_lock(int fd, int type, int64_t start, int64_t len, bool wait);

// Tests whether a lock of `type` (1 or 2) on the range would be granted.
// Returns 0 when free, 1 when another open file description holds a
// conflicting lock (its type in *holder_type when given), -1 with errno.
int os_lock_test(int fd, int type, int64_t start, int64_t len, int* holder_type);
