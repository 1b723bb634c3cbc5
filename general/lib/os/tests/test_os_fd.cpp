#include "general/lib/os/os_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

TEST(OsFd, ClosesOnceAndMoves) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    os_fd r(p[0]);
    os_fd w(p[1]);
    os_fd w2(std::move(w));
    EXPECT_FALSE(w);
    EXPECT_EQ(os_write_all(w2.get(), "abc", 3), 3);
    char buf[4] = {};
    EXPECT_EQ(read(r.get(), buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
  }
  EXPECT_EQ(fcntl(p[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(p[1], F_GETFD), -1);
}

// A full disk, made by a file-size limit in a child: the record that does not
// fit is not left cut in the file, for an appending and a plain descriptor;
// the records before it stay whole.
TEST(OsFd, WriteWholeLeavesNoCutRecord) {
  char dir[] = "/tmp/tolvex-osfd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int flags : {O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_TRUNC}) {
    std::string path = std::string(dir) + "/log";
    unlink(path.c_str());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {100, 100};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
      int fd = open(path.c_str(), flags, 0600);
      if (fd < 0) _exit(11);
      std::string line(59, 'a');
      line += '\n';
      if (os_write_whole(fd, line.data(), line.size()) != 60) _exit(12);
      if (os_write_whole(fd, line.data(), line.size()) != -1 || errno != EFBIG) _exit(13);
      // The descriptor still writes where the cut record began.
      if (os_write_whole(fd, "b\n", 2) != 2) _exit(14);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << flags;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(59, 'a') + "\nb\n") << flags;
  }
  std::filesystem::remove_all(dir);
}
