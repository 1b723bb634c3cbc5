// The Linux layer: small RAII owners for descriptors and mappings, and the
// error-number helpers shared by the layers above.
#pragma once

#include <unistd.h>

#include <utility>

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
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `n` bytes, retrying on EINTR and short writes.
// Returns n, or -1 with errno set. The fault hook, when set, runs first and
// its non-zero result is returned with errno unchanged (the hook sets it),
// so that tests can make any write fail as a full disk would.
ssize_t os_write_all(int fd, const void* buf, size_t n);
extern ssize_t (*os_write_fault)(int fd, const void* buf, size_t n);
