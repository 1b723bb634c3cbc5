// Descriptor helpers of the Linux layer.
#include "general/lib/os/os_fd.h"

#include <cerrno>

ssize_t (*os_write_fault)(int, const void*, size_t) = nullptr;

ssize_t os_write_all(int fd, const void* buf, size_t n) {
  if (os_write_fault) {
    ssize_t r = os_write_fault(fd, buf, n);
    if (r != 0) return r;
  }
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
