/*
 * Runs the descriptor sets and the security attributes and looks at their visible results: counts,
 * limits and order for the sets, mode bits and group of a real temporary file for the attributes.
 * The two tests share no data, but the second changes the install group and puts it back to -1
 * before it ends.
 */
#include "general/lib/al_1/al_sockset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

TEST(SockSet, LimitsFollowTheSet) {
  al_fdset s;
  al_fd_zero(&s);
  for (int i = 0; i < AL_FD_SETSIZE; i++) al_fd_set(100 + i, &s);
  EXPECT_EQ(s.read.fd_count, 64u);
  // The limit is the highest descriptor plus one: 100 to 163 give 164.
  EXPECT_EQ(s.read_limit, 164);
  // A 65th socket only raises the limit.
  al_fd_set(500, &s);
  EXPECT_EQ(s.read.fd_count, 64u);
  EXPECT_EQ(s.read_limit, 501);
  EXPECT_FALSE(al_fd_isset(500, &s.read));
  // Clearing the limit's socket recomputes it even when it is not in the set.
  al_fd_clr(500, &s);
  EXPECT_EQ(s.read.fd_count, 64u);
  EXPECT_EQ(s.read_limit, 164);
  // Removal keeps the order of the rest.
  al_fd_clr(101, &s);
  EXPECT_EQ(s.read.fd_count, 63u);
  EXPECT_EQ(s.read.fd_array[0], 100);
  EXPECT_EQ(s.read.fd_array[1], 102);
  EXPECT_EQ(s.read_limit, 164);

  al_fd_zero(&s);
  al_fd_set(7, &s);
  al_fd_clr(7, &s);
  // An emptied set goes back to limit 0, not to 8 or 7.
  EXPECT_EQ(s.read_limit, 0);
  EXPECT_EQ(s.read.fd_count, 0u);
}

TEST(Security, SharedObjectsAreGroupOnlyAndPrivateOnesOwnerOnly) {
  std::string t = "/tmp/secXXXXXX";
  int fd = mkstemp(t.data());
  ASSERT_GE(fd, 0);
  al_sec_attr a;
  al_sec_desc d;
  al_sec_set_install_group(getegid());
  EXPECT_EQ(WinSecurityAllowAll(&a, &d), 1);
  EXPECT_EQ(a.length, 12u);
  EXPECT_EQ(a.inherit, 0);
  ASSERT_EQ(al_sec_apply_fd(fd, &a), 0);
  struct stat st;
  fstat(fd, &st);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getegid());
  WinSecurityPrivate(&a, &d);
  ASSERT_EQ(al_sec_apply_path(t.c_str(), &a), 0);
  stat(t.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  al_sec_set_install_group(static_cast<gid_t>(-1));
  close(fd);
  unlink(t.c_str());
  // The file is unlinked by now, so applying by path has to report the failure.
  EXPECT_EQ(al_sec_apply_path(t.c_str(), &a), -1);
}

}  // namespace
