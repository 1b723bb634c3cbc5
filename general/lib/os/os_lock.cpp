// File range locks over fcntl open-file-description locks.
#include "general/lib/os/os_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "general/lib/os/os_fault.h"

// Translates the layer's lock types into a struct flock and hands it to the open-file-description
// commands of fcntl. Setting and testing share the translation, which also rejects unknown types.
// That check comes before the fault switch, so a bad type gives EINVAL and uses up no armed
// failure.
static bool fill_flock(struct flock* fl, int type, int64_t start, int64_t len) {
  *fl = {};
  switch (type) {
    case OS_LOCK_UNLOCK: fl->l_type = F_UNLCK; break;
    case OS_LOCK_SHARED: fl->l_type = F_RDLCK; break;
    case OS_LOCK_EXCLUSIVE: fl->l_type = F_WRLCK; break;
    default: return false;
  }
  fl->l_whence = SEEK_SET;
  fl->l_start = start;
  fl->l_len = len;
  fl->l_pid = 0;  // required by OFD commands
  return true;
}

int os_lock(int fd, int type, int64_t start, int64_t len, bool wait) {
  struct flock fl;
  if (!fill_flock(&fl, type, start, len)) {
    errno = EINVAL;
    return -1;
  }
  if (os_fault(OS_FAULT_LOCK, fd)) return -1;
  // Releasing never has to wait for another holder, so an unlock takes the non-blocking command
  // even when `wait` is set.
  int cmd = wait && type != OS_LOCK_UNLOCK ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (::fcntl(fd, cmd, &fl) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int os_lock_test(int fd, int type, int64_t start, int64_t len, int* holder_type) {
  struct flock fl;
  if (type == OS_LOCK_UNLOCK || !fill_flock(&fl, type, start, len)) {
    errno = EINVAL;
    return -1;
  }
  if (os_fault(OS_FAULT_LOCK, fd)) return -1;
  for (;;) {
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) break;
    if (errno != EINTR) return -1;
  }
  // F_OFD_GETLK overwrites fl: F_UNLCK when the range could be locked, otherwise the description
  // of one conflicting lock.
  if (fl.l_type == F_UNLCK) return 0;
  if (holder_type) *holder_type = fl.l_type == F_RDLCK ? OS_LOCK_SHARED : OS_LOCK_EXCLUSIVE;
  return 1;
}
