// The floor of a round trip between two processes on this machine: a
// block of SIZE bytes there and back, COUNT times, with both sides reading
// without blocking in a loop (as the connection library does for a short
// while before it sleeps), over three transports: a loopback TCP
// connection (no send delay), a connected Unix-domain stream socket and a
// pair of pipes. Prints one line per transport: its name and the
// microseconds of one round trip. Nothing of tolvex runs here: what it
// shows is what the kernel's transport costs alone.
//
// With WORK_US the echoing side first works for about that many
// microseconds on each request (a pass over 32 KB of its own memory, as a
// driver walks its pages), and a first line "work" gives the time of the
// same work in one process: the floor of a server's answer that does real
// work, against the same work done in process. KINDS picks transports by
// name (default all three).
//   rtt_floor COUNT SIZE [WORK_US [KINDS]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/rtt/rtt_io.h"

namespace {

// Both ends of one side: where it reads and where it writes.
struct ends {
  int rd, wr;
};

// The echoing side's work: `passes` passes over its own 32 KB, each cache
// line read and written.
int passes;
std::vector<unsigned> memory(8192);
volatile unsigned sink;

void work() {
  unsigned x = 0;
  for (int r = 0; r < passes; r++)
    for (size_t i = 0; i < memory.size(); i += 16) {
      x += memory[i];
      memory[i] = x;
    }
  sink = x;
}

// Microseconds of one work() of the current passes, in this process.
double work_us(int count) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; i++) work();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / count;
}

// Passes that take about us microseconds.
int passes_for(double us) {
  passes = 64;
  double per_pass = work_us(2000) / passes;
  int n = static_cast<int>(us / per_pass + 0.5);
  return n > 0 ? n : 1;
}

// One run: the child echoes, the parent times. Microseconds a round trip,
// or a negative number on a failure.
double run(ends parent, ends child, int count, size_t size) {
  fcntl(parent.rd, F_SETFL, O_NONBLOCK);
  fcntl(child.rd, F_SETFL, O_NONBLOCK);
  std::vector<char> buf(size, 'x');
  pid_t kid = fork();
  if (kid == 0) {
    close(parent.rd);
    if (parent.wr != parent.rd) close(parent.wr);
    while (spin_read(child.rd, buf.data(), size) && (work(), write_all(child.wr, buf.data(), size))) {
    }
    _exit(0);
  }
  close(child.rd);
  if (child.wr != child.rd) close(child.wr);
  auto t0 = std::chrono::steady_clock::now();
  bool ok = true;
  for (int i = 0; ok && i < count; i++) ok = write_all(parent.wr, buf.data(), size) && spin_read(parent.rd, buf.data(), size);
  auto t1 = std::chrono::steady_clock::now();
  close(parent.rd);
  if (parent.wr != parent.rd) close(parent.wr);
  waitpid(kid, nullptr, 0);
  if (!ok) return -1;
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / count;
}

double tcp(int count, size_t size) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return run({c, c}, {s, s}, count, size);
}

double unix_socket(int count, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  return run({sv[0], sv[0]}, {sv[1], sv[1]}, count, size);
}

double pipes(int count, size_t size) {
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return -1;
  return run({up[0], down[1]}, {down[0], up[1]}, count, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: rtt_floor COUNT SIZE [WORK_US [KINDS]]\n");
    return 2;
  }
  int count = std::atoi(argv[1]);
  size_t size = size_t(std::atoi(argv[2]));
  double work_target = argc > 3 ? std::atof(argv[3]) : 0;
  const char* only = argc > 4 ? argv[4] : nullptr;
  if (count <= 0 || size == 0 || work_target < 0) return 2;
  if (work_target > 0) {
    passes = passes_for(work_target);
    std::printf("work %.2f\n", work_us(count));
  }
  struct {
    const char* name;
    double (*fn)(int, size_t);
  } kinds[] = {{"tcp", tcp}, {"unix", unix_socket}, {"pipes", pipes}};
  for (auto& k : kinds) {
    if (only && !std::strstr(only, k.name)) continue;
    double us = k.fn(count, size);
    if (us < 0) {
      std::fprintf(stderr, "rtt_floor: %s failed\n", k.name);
      return 1;
    }
    std::printf("%s %.2f\n", k.name, us);
  }
  return 0;
}
