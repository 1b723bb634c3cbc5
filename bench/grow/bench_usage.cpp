// Runs a command and writes its wall time and the peak resident set of the
// largest process it waited for ("WALL_US PEAK_KB") to the file named first:
// the meter of the growth benchmarks (bench/grow.sh). The processor time of
// the command and what it waited for ("USER_US SYS_US") goes to the same
// name with ".cpu" added: on a machine that others load, the time of a run
// that waits for nothing. Exits with the command's status, or 127 when it
// cannot be started.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static long long now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_usage OUTFILE COMMAND [ARG...]\n");
    return 2;
  }
  long long t0 = now_us();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_usage: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("bench_usage: exec");
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  long long t1 = now_us();
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%lld %ld\n", t1 - t0, ru.ru_maxrss);
    std::fclose(f);
  }
  std::string cpu = std::string(argv[1]) + ".cpu";
  if (FILE* f = std::fopen(cpu.c_str(), "w")) {
    auto us = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
    std::fprintf(f, "%lld %lld\n", us(ru.ru_utime), us(ru.ru_stime));
    std::fclose(f);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
