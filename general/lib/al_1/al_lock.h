// Record locks: POSIX-style set-lock requests on byte ranges of a file
// descriptor, and the close that drops them.
//
// The ranges live in the kernel as open-file-description locks (os_lock):
// the kernel splits, merges and converts them atomically, so no list of
// held ranges, no rollback and no cross-process mutex is kept here. Locks
// are advisory: a read or write of locked bytes by a program that does not
// ask for the lock succeeds.
//
// Per descriptor that may hold locks there is one entry {device, inode}
// taken at its first lock. A later request on a descriptor whose file is no
// longer that one (it was closed and the number reused behind our back)
// fails with EBADF, since the locks it held are gone. The entry goes with
// al_close, and with an unlock of the whole file (nothing is held then).
//
// One thread; the entry table grows to the highest descriptor used + 1.
#pragma once

#include <cstdint>

// Commands of al_fcntl.
enum : int {
  AL_F_SETLK = 6,   // set without waiting: a conflict fails with EACCES
  AL_F_SETLKW = 7,  // set, waiting until the range is free
};

// Lock types.
enum : int16_t {
  AL_F_UNLCK = 0,
  AL_F_RDLCK = 1,  // shared
  AL_F_WRLCK = 2,  // exclusive
};

struct lock_request {
  int16_t type;    // AL_F_*
  int16_t whence;  // 0 start of file, 1 current position, 2 end of file
  int32_t start;
  int32_t length;  // 0: to the end of the file and beyond; < 0: the bytes before start
};

// Sets, converts or releases a range. 0, or -1 with errno: 22 for a bad
// command, type or range, 13 when another description holds a conflicting
// lock (AL_F_SETLK), 9 for a descriptor whose file changed or that is not
// open in the mode the lock needs (reading for shared, writing for
// exclusive). A waiting request blocks the whole run time until it is
// granted. Failures other than a conflict and a bad argument are logged
// (keyword "fcntl").
int al_fcntl(int fd, int command, const lock_request* req);

// Releases every lock of the descriptor (also those that a duplicate of it
// shares), forgets its entry and closes it. The close's result.
int al_close(int fd);
