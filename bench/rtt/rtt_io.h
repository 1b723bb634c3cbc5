// The reads and writes of the floor programs: a read that does not block,
// tried again until the count is there (as the connection library reads
// for a short while before it sleeps), and a write of a whole block that
// waits for room.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// False at the peer's end.
inline bool spin_read(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r > 0) {
      p += r;
      n -= size_t(r);
    } else if (r == 0) {
      return false;
    }
  }
  return true;
}

// False on a failure.
inline bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r > 0) {
      p += r;
      n -= size_t(r);
    } else if (r < 0 && errno == EAGAIN) {
      pollfd q{fd, POLLOUT, 0};
      poll(&q, 1, -1);
    } else if (!(r < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}
