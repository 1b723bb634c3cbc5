/*
 * Starts real shell children and checks which descriptors reach them, with pipe output and exit
 * status as the evidence. Each child that starts is reaped with os_wait_child, which also yields
 * the status to check.
 */
#include "general/lib/os/os_spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "general/lib/os/os_fd.h"

namespace {

TEST(OsSpawn, DescriptorsArriveByNumber) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  os_fd r(p[0]), w(p[1]);
  // Map the write end to 3 and 5; 3 may be our own descriptor number too.
  os_fd_map maps[] = {{w.get(), 5}, {w.get(), 3}};
  char* argv[] = {const_cast<char*>("child"), const_cast<char*>("-c"),
                  const_cast<char*>("echo five >&5; echo three >&3"), nullptr};
  int pidfd;
  pid_t pid = os_spawn("/bin/sh", argv, nullptr, maps, 2, OS_SPAWN_PIDFD, &pidfd);
  ASSERT_GT(pid, 0);
  os_fd pf(pidfd);
  // While this copy of the write end is open, read cannot return 0 and the loop below would never
  // finish.
  w.reset();
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(r.get(), buf, sizeof buf)) > 0) out.append(buf, n);
  EXPECT_EQ(out, "five\nthree\n");
  // A pidfd turns readable when its child exits, so it is polled before the child is reaped.
  if (pf) {
    pollfd q{pf.get(), POLLIN, 0};
    EXPECT_EQ(poll(&q, 1, 5000), 1);
  }
  int st = os_wait_child(pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(OsSpawn, UnlistedDescriptorsStayBehindAndMissingProgramFails) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  os_fd r(p[0]), w(p[1]);
  // w is still open in the parent; the child exits with 3 if it has that number too, else with 0.
  std::string probe = "test -e /proc/self/fd/" + std::to_string(w.get()) + " && exit 3; exit 0";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), probe.data(), nullptr};
  pid_t pid = os_spawn("/bin/sh", argv, nullptr, nullptr, 0, OS_SPAWN_SETSID, nullptr);
  ASSERT_GT(pid, 0);
  int st = os_wait_child(pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);

  char* argv2[] = {const_cast<char*>("x"), nullptr};
  EXPECT_EQ(os_spawn("/nonexistent/prog", argv2, nullptr, nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
