#include "general/lib/os/os_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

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
