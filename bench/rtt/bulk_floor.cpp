// The floor of a 16 MB read through a server on this machine: a server
// process answers each request of its client with the next megabyte of a
// cached file, moved from the file into a pipe of its own and from there
// into a connected Unix-domain stream socket (splice, as the file server
// does), and the client reads each answer into a 1 MB buffer with reads
// that do not block, as the connection library does. Against it, the same
// file read in the same buffer with plain reads. Prints one line a run:
// "bulk" and the milliseconds of the 16 MB through the server, "local"
// and those of the local read. Nothing of tolvex runs here.
//   bulk_floor FILE RUNS    (FILE: made here, 16 MB written in 1 MB blocks)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/rtt/rtt_io.h"

namespace {

constexpr size_t k_piece = size_t(1) << 20;
constexpr size_t k_total = size_t(16) << 20;

bool make_file(const char* path) {
  std::vector<char> block(k_piece);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 13);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t n = 0; ok && n < k_total; n += k_piece) ok = write_all(fd, block.data(), block.size());
  return close(fd) == 0 && ok;
}

// The server: a request byte 'o' opens the file again, 'r' answers with a
// 4-byte count and the next piece.
void serve(int s, const char* path) {
  int p[2];
  if (pipe(p) != 0) return;
  fcntl(p[1], F_SETPIPE_SZ, int(k_piece));
  fcntl(s, F_SETFL, O_NONBLOCK);
  int fd = -1;
  char rq;
  while (spin_read(s, &rq, 1)) {
    if (rq == 'o') {
      if (fd >= 0) close(fd);
      fd = open(path, O_RDONLY);
      if (!write_all(s, "k", 1)) return;
      continue;
    }
    ssize_t r = splice(fd, nullptr, p[1], nullptr, k_piece, SPLICE_F_MOVE);
    if (r < 0) return;
    char head[4] = {char(r >> 24), char(r >> 16), char(r >> 8), char(r)};
    if (!write_all(s, head, 4)) return;
    size_t left = size_t(r);
    while (left > 0) {
      ssize_t w = splice(p[0], nullptr, s, nullptr, left, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (w > 0) {
        left -= size_t(w);
      } else if (w < 0 && errno == EAGAIN) {
        pollfd q{s, POLLOUT, 0};
        poll(&q, 1, -1);
      } else {
        return;
      }
    }
  }
}

// Milliseconds of the 16 MB through the server, or a negative number.
double through_server(int c, std::vector<char>& buf) {
  auto t0 = std::chrono::steady_clock::now();
  char k;
  if (!write_all(c, "o", 1) || !spin_read(c, &k, 1)) return -1;
  size_t got = 0;
  while (got < k_total) {
    unsigned char head[4];
    if (!write_all(c, "r", 1) || !spin_read(c, reinterpret_cast<char*>(head), 4)) return -1;
    size_t n = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
    if (n == 0 || n > buf.size() || !spin_read(c, buf.data(), n)) return -1;
    got += n;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double local(const char* path, std::vector<char>& buf) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t got = 0;
  ssize_t r;
  while ((r = read(fd, buf.data(), buf.size())) > 0) got += size_t(r);
  close(fd);
  if (got != k_total) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: bulk_floor FILE RUNS\n");
    return 2;
  }
  const char* path = argv[1];
  int runs = std::atoi(argv[2]);
  int sv[2];
  if (!make_file(path) || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::fprintf(stderr, "bulk_floor: cannot make the file or the connection\n");
    return 1;
  }
  pid_t kid = fork();
  if (kid == 0) {
    close(sv[0]);
    serve(sv[1], path);
    _exit(0);
  }
  close(sv[1]);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  std::vector<char> buf(k_piece);
  int rc = 0;
  for (int i = 0; i < runs && rc == 0; i++) {
    double b = through_server(sv[0], buf), l = local(path, buf);
    if (b < 0 || l < 0) {
      std::fprintf(stderr, "bulk_floor: a run failed\n");
      rc = 1;
    } else {
      std::printf("bulk %.4f\nlocal %.4f\n", b, l);
    }
  }
  close(sv[0]);
  waitpid(kid, nullptr, 0);
  return rc;
}
