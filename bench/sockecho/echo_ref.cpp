// The C++ side of the loopback echo benchmark: the same exchange as
// echo.s between two processes with blocking sockets and no send delay.
//   echo_ref PORT COUNT SIZE   prints the microseconds of the exchange
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Moves exactly n bytes in one direction, looping because a stream socket may hand over or accept
// only part of a block per call. An error or the peer's close (recv gives 0) ends it with false,
// while n of 0 succeeds at once.
static bool full(int fd, char* p, size_t n, bool rd) {
  while (n > 0) {
    ssize_t r = rd ? recv(fd, p, n, 0) : send(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int port = std::atoi(argv[1]), count = std::atoi(argv[2]);
  size_t size = size_t(std::atoi(argv[3]));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 10) != 0) return 1;
  std::vector<char> buf(size);
  // The clock starts before the fork, so the printed time also covers starting the child,
  // connecting and waiting for its exit. The socket already listens, so the child's connect can
  // succeed before the parent reaches accept.
  auto t0 = std::chrono::steady_clock::now();
  pid_t kid = fork();
  if (kid == 0) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    // The child sends first and the parent receives first. If both began by receiving, neither
    // would ever get a byte.
    for (int i = 0; i < count; i++)
      if (!full(c, buf.data(), size, false) || !full(c, buf.data(), size, true)) _exit(1);
    _exit(0);
  }
  int s = accept(l, nullptr, nullptr);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (int i = 0; i < count; i++)
    if (!full(s, buf.data(), size, true) || !full(s, buf.data(), size, false)) return 1;
  int st = 0;
  waitpid(kid, &st, 0);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%lld\n", static_cast<long long>(us));
  return st == 0 ? 0 : 1;
}
