// The Linux layer of shared memory: named segments (shm_open + mmap at a
// fixed address), POSIX named semaphores with a time-limited wait, and a
// robust process-shared mutex kept in a small segment of its own.
//
// Names are POSIX object names: one leading '/', no other '/', at most
// NAME_MAX - 4 characters. Objects created here get mode 0660 whatever the
// umask, so that the run times of one installation group can share them.
// A mutex whose owner died is handed to the next locker, which makes it
// consistent again: a crashed run time never blocks the others.
//
// Every call that can fail can be made to fail by the "shm" fault switch
// (os_fault.h); the mutex calls then return the switch's error number.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Mode of every object created by this layer.
constexpr mode_t OS_SHM_MODE = 0660;

// True when `name` is a usable POSIX object name.
bool os_shm_name_ok(const char* name);

// Opens (create: creates when absent) the segment `name`. With create and a
// non-zero size a segment smaller than `size` is grown to it. Returns a
// close-on-exec descriptor, or -1 with errno; *created (when given) tells
// whether this call made the segment.
int os_shm_open(const char* name, bool create, size_t size, bool* created);
// Size of the segment behind fd; -1 with errno.
int64_t os_shm_size(int fd);
// Maps `size` bytes of fd read-write and shared. With a base the mapping
// must land exactly there (MAP_FIXED_NOREPLACE: an occupied range fails with
// EEXIST); without one it goes anywhere. Returns the address or null (errno).
void* os_shm_map(int fd, size_t size, void* base);
int os_shm_unmap(void* addr, size_t size);
// Releases the pages of [offset, offset+len) of the segment (they read as
// zero again and cost no memory); 0 or -1 with errno.
int os_shm_discard(int fd, size_t offset, size_t len);
// Removes the name (mappings in place stay valid); 0, or -1 with errno
// (ENOENT when there is no such segment).
int os_shm_remove(const char* name);

// Named semaphores. open with create makes an absent one with `initial`
// (an existing one is opened as it is). Null with errno on failure.
sem_t* os_sem_open(const char* name, bool create, unsigned initial);
// Waits at most `ms` milliseconds (negative: without limit), retrying on
// EINTR. 0, or -1 with errno (ETIMEDOUT).
int os_sem_wait(sem_t* sem, int32_t ms);
// Posts, unless the value is already `max` or more (a binary semaphore stays
// binary). 0, 1 when it was at max, -1 with errno.
int os_sem_post(sem_t* sem, int max);
int os_sem_value(sem_t* sem);
void os_sem_close(sem_t* sem);
int os_sem_remove(const char* name);

// A robust process-shared mutex in the segment `name`; the caller owns the
// handle (zero-initialised means closed).
struct os_mutex {
  void* block = nullptr;
  bool in_place = false;  // laid in memory of the caller's (os_mutex_at)
};
// Opens the mutex into *m; with create an absent one is made (and
// initialised before any other opener can use it). 0, or -1 with errno.
int os_mutex_open(os_mutex* m, const char* name, bool create);
// Takes the mutex, waiting at most `ms` milliseconds (negative: without
// limit). A mutex left by a dead owner is taken and made consistent; then
// *owner_died (when given) is set. 0, or an error number (ETIMEDOUT, ...).
int os_mutex_lock(os_mutex* m, int32_t ms, bool* owner_died);
// 0, or an error number (EPERM when this thread does not hold it).
int os_mutex_unlock(os_mutex* m);
void os_mutex_close(os_mutex* m);
int os_mutex_remove(const char* name);
// The same mutex laid in memory that processes share already (a field of a
// shared segment): OS_MUTEX_ROOM bytes, 8-aligned, made once by their
// creator with os_mutex_place (0 or an error number); os_mutex_at gives a
// handle on it for os_mutex_lock and os_mutex_unlock (false when the room
// holds no mutex). Closing such a handle only forgets it.
constexpr size_t OS_MUTEX_ROOM = 64;
int os_mutex_place(void* room);
bool os_mutex_at(os_mutex* m, void* room);
