// Descriptor helpers of the Linux layer.
#include "general/lib/os/os_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "general/lib/os/os_fault.h"

// Puts a thin layer over the descriptor system calls: a wrapper asks the fault switch first and,
// except in os_close, returns -1 before the kernel is reached. Interrupted opens, reads, writes,
// truncations and duplications are repeated until they finish or fail for another reason.
// os_write_all and os_write_whole call write directly instead of os_write, so that a whole
// transfer counts as one faultable call.
int os_open(const char* path, int flags, mode_t mode) {
  if (os_fault(OS_FAULT_FD)) return -1;
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t os_read(int fd, void* buf, size_t n) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t os_write(int fd, const void* buf, size_t n) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

int os_close(int fd) {
  // Linux releases the number whatever close reports; so does a faulted one.
  bool fail = os_fault(OS_FAULT_FD, fd);
  // Keeps the errno of the switch, since the real close below may overwrite it.
  int e = errno;
  // Not retried on EINTR: the number is free by then and another thread may already have been
  // given it.
  int r = ::close(fd);
  if (fail) {
    errno = e;
    return -1;
  }
  return r;
}

int os_ftruncate(int fd, off_t len) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  int r;
  do r = ::ftruncate(fd, len);
  while (r < 0 && errno == EINTR);
  return r;
}

int os_get_cloexec(int fd) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  int fl = ::fcntl(fd, F_GETFD);
  return fl < 0 ? -1 : (fl & FD_CLOEXEC) != 0;
}

int os_pipe(int fds[2]) {
  if (os_fault(OS_FAULT_FD)) return -1;
  return ::pipe2(fds, O_CLOEXEC);
}

int os_set_cloexec(int fd, bool on) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  int fl = ::fcntl(fd, F_GETFD);
  if (fl < 0) return -1;
  return ::fcntl(fd, F_SETFD, on ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC));
}

int os_dup_to(int fd, int to, bool cloexec) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  int r;
  // dup3 sets close-on-exec in the same step as the duplication; it fails with EINVAL when both
  // numbers are equal.
  do r = ::dup3(fd, to, cloexec ? O_CLOEXEC : 0);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t os_write_all(int fd, const void* buf, size_t n) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

ssize_t os_write_whole(int fd, const void* buf, size_t n) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  struct stat st;
  off_t start = -1;
  bool append = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int fl = ::fcntl(fd, F_GETFL);
    append = fl >= 0 && (fl & O_APPEND);
    // Appending writes land at the end whatever the offset is, so the size is the start. A failed
    // lseek leaves -1, which turns the rollback off.
    start = append ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w >= 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    int e = errno;
    struct stat now;
    // Start 100 with 20 bytes written expects size 120: only then is the file cut back to 100. Any
    // other size means that the end is not ours to cut.
    if (done && start >= 0 && ::fstat(fd, &now) == 0 && now.st_size == start + off_t(done) &&
        ::ftruncate(fd, start) == 0 && !append)
      ::lseek(fd, start, SEEK_SET);
    errno = e;
    return -1;
  }
  return static_cast<ssize_t>(n);
}
