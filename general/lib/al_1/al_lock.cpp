// Record locks over the kernel's open-file-description locks, with the
// per-descriptor entry that notices a descriptor whose file has changed.
#include "general/lib/al_1/al_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_lock.h"

namespace {

struct fd_locks {
  bool used;
  dev_t dev;
  ino_t ino;
};

std::vector<fd_locks> g_locks;

fd_locks* entry_of(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_locks.size() || !g_locks[fd].used) return nullptr;
  return &g_locks[fd];
}

void forget(int fd) {
  if (fd_locks* e = entry_of(fd)) e->used = false;
}

}  // namespace

int al_fcntl(int fd, int command, const lock_request* req) {
  if ((command != AL_F_SETLK && command != AL_F_SETLKW) || !req) {
    errno = EINVAL;
    return -1;
  }
  if (req->type < AL_F_UNLCK || req->type > AL_F_WRLCK) {
    Log_mesg(LOG_HERE, "fcntl", 0, "Unsupported action %d", req->type);
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  fd_locks* e = entry_of(fd);
  if (e && (e->dev != st.st_dev || e->ino != st.st_ino)) {
    Log_mesg(LOG_HERE, "fcntl", 0, "WinSetlk( ): File Handle has changed");
    errno = EBADF;
    return -1;
  }
  int64_t start = req->start;
  int64_t len = req->length;
  if (req->whence == SEEK_CUR) {
    off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) return -1;
    start += here;
  } else if (req->whence == SEEK_END) {
    start += st.st_size;
  } else if (req->whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (len < 0) {
    start += len;
    len = -len;
  }
  if (start < 0) {
    errno = EINVAL;
    return -1;
  }
  if (os_lock(fd, req->type, start, len, command == AL_F_SETLKW) != 0) {
    int err = errno;
    if (req->type != AL_F_UNLCK && (err == EAGAIN || err == EACCES)) {
      errno = EACCES;  // held by another description: no log entry
      return -1;
    }
    if (req->type == AL_F_UNLCK)
      Log_mesg(LOG_HERE, "fcntl", 0, "UnlockFile: error %d", err);
    else
      Log_mesg(LOG_HERE, "fcntl", 0, "LockFileEx failed: error %d", err);
    errno = err;
    return -1;
  }
  if (req->type == AL_F_UNLCK) {
    if (start == 0 && len == 0) forget(fd);  // nothing is held any more
  } else if (!e) {
    if (static_cast<size_t>(fd) >= g_locks.size()) g_locks.resize(static_cast<size_t>(fd) + 1);
    g_locks[fd] = fd_locks{true, st.st_dev, st.st_ino};
  }
  return 0;
}

int al_close(int fd) {
  if (entry_of(fd)) {
    // A duplicate of the descriptor (or a child's copy) would keep the
    // description and its locks alive past the close.
    int saved = errno;
    os_lock(fd, OS_LOCK_UNLOCK, 0, 0, false);
    errno = saved;
    forget(fd);
  }
  return os_close(fd);
}
