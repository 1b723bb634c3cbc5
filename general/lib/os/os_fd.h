// The Linux layer: descriptors. Small wrappers of open, read, write and close
// (EINTR retried; -1 with errno on failure, and each can be made to fail by
// the "fd" fault switch, os_fault.h) and an RAII owner of a descriptor.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <utility>

int os_open(const char* path, int flags, mode_t mode = 0);
ssize_t os_read(int fd, void* buf, size_t n);
// One write: may be short.
ssize_t os_write(int fd, const void* buf, size_t n);
// The descriptor is released even when the call reports an error.
int os_close(int fd);
int os_ftruncate(int fd, off_t len);
// A pipe, both ends close-on-exec: fds[0] reads, fds[1] writes.
int os_pipe(int fds[2]);

// Descriptor flags: close-on-exec on or off; 1/0 whether it is set (-1 on
// failure); `fd` duplicated onto `to` (close-on-exec as asked).
int os_set_cloexec(int fd, bool on);
int os_get_cloexec(int fd);
int os_dup_to(int fd, int to, bool cloexec);

// Owns one file descriptor; closes it once.
class os_fd {
 public:
  os_fd() = default;
  explicit os_fd(int fd) : fd_(fd) {}
  os_fd(const os_fd&) = delete;
  os_fd& operator=(const os_fd&) = delete;
  os_fd(os_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  os_fd& operator=(os_fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~os_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) os_close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `n` bytes, retrying on EINTR and short writes.
// Returns n, or -1 with errno set. It counts as one call of the "fd" fault
// switch, so that tests can make any write fail as a full disk would.
ssize_t os_write_all(int fd, const void* buf, size_t n);
// As os_write_all, for records appended to the end of a file (log lines):
// all of `n` bytes or none. When a write stops part way on a regular file
// (a full disk), the bytes already written are cut off again, unless
// another writer has appended meanwhile (the caller's lock prevents that).
ssize_t os_write_whole(int fd, const void* buf, size_t n);
