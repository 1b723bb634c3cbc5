// The file server against the file layer, reached the way a run time
// reaches it: ipc_open_server boots "fs6.2" on "localhost" through the boot
// program and its handshake. Only the login is the test's own: it runs the
// boot program in a child, with the server's installation as $ZRE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_dir.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "general/lib/nw_1/tests/ipc_scramble.h"
#include "peers/fs/tests/fs_login.h"

namespace {

// Runs the remote file calls of the run time against a booted file server and compares their
// results with the same files seen through plain system calls. The FsPeer fixture builds a
// temporary root with a client installation, a server installation and a data directory, then
// points the process-wide settings at it. Tests place files by their local name, act on them by
// the matching "localhost!" name and look at the disk again. The login hook's record, g_logins, is
// emptied before a test, so its size tells how many connections were made. Connections are reused
// until host_node_close_all, after which the next call logs in anew.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The client and the server run on one machine but must not share an installation: $ZRE names the
// client's, while g_server_zre carries the other one to the login. What SetUp changes is global to
// the process, so TearDown has to undo it for the next test.
class FsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/fspeerXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root_ = t;
    zre_ = root_ + "/client";
    g_server_zre = szre_ = root_ + "/server";
    data_ = root_ + "/data";
    // A parent stands before its children in this list, because mkdir makes one level at a time
    // and its result is not checked here.
    for (const std::string& d : {zre_, zre_ + "/lib", zre_ + "/lib/user", zre_ + "/tmp", szre_, szre_ + "/lib",
                                 szre_ + "/lib/defaults", szre_ + "/log", szre_ + "/objs", szre_ + "/objs/ozzabc", data_})
      mkdir(d.c_str(), 0700);
    // This ties the server name "fs6.2" to the binary of the build directory.
    put(szre_ + "/lib/ipc_info", std::string("fs6.2 S ") + TOLVEX_BIN_DIR + "/tolvex_fs\n");
    put(szre_ + "/lib/defaults/all", "pacc: tst\n");
    put(szre_ + "/lib/fd6.2.tst", "*:${ZRE}/objs\n");
    put(szre_ + "/objs/ozzabc/oabc", "OBJECT");
    // Here objects of package zz live on the file server's host.
    put(zre_ + "/lib/fd6.2.tst", "ozz:localhost!\n*:${ZRE}/objs\n");
    // The file name is an "r" before the user name set further down, "tester".
    put(zre_ + "/lib/user/rtester", "LocalHost /rz NP\n");
    // put leaves the mode to the umask; this narrows the login record to its owner.
    chmod((zre_ + "/lib/user/rtester").c_str(), 0600);
    setenv("ZRE", zre_.c_str(), 1);
    setenv("TMPDIR", (zre_ + "/tmp").c_str(), 1);
    // The resets follow the new environment and the new files, so that nothing read under an
    // earlier test's root is used in this one.
    al_env_reset();
    ipc_info_reset();
    read_remote_info_reset();
    path_reset_tables();
    std::strcpy(al_user_name, "tester");
    std::strcpy(al_settings.pacc, "tst");
    log_set_mask(LOG_STDERR);
    // The installed hooks hold a pointer to this table, so it must outlive SetUp; hence static.
    static const ipc_login_hooks logins = {child_login};
    ipc_hooks_install({.login = &logins});
    ipc_set_boot_path("");
    al_test_tables().nw = ipc_al_hooks;
    al_test_install();
    g_logins.clear();
  }
  // The connections are closed while the hooks are still in place; only then are the hooks, the
  // environment and the files taken away.
  void TearDown() override {
    host_node_close_all();
    ipc_hooks_install({});
    al_test_tables().nw.open_server = nullptr;
    al_test_install();
    al_user_name[0] = 0;
    // WNOHANG collects the children that have already ended and does not wait for one that still
    // runs; the loop stops at 0 (none ended yet) or -1 (no children).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    unsetenv("ZRE");
    unsetenv("TMPDIR");
    al_env_reset();
    path_reset_tables();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // The stream is a temporary, so it is flushed and closed before put returns, and a reader
  // started next sees the whole body. An existing file is replaced.
  static void put(const std::string& path, const std::string& body) { std::ofstream(path, std::ios::binary) << body; }
  // A local file of the data directory and its remote name.
  std::string L(const std::string& rel) const { return data_ + "/" + rel; }
  // R("f") gives "localhost!<root>/data/f"; R("") names the data directory itself, with a slash at
  // its end.
  std::string R(const std::string& rel) const { return "localhost!" + data_ + "/" + rel; }
  // What another open file description finds at `off`: 'E', 'S' or '-'.
  static char held(const std::string& path, int64_t off) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The lock structure starts zeroed because the F_OFD_ commands require l_pid to be 0.
    struct flock fl{};
    // A write lock is asked about because it conflicts with shared and exclusive locks alike.
    fl.l_type = F_WRLCK;
    fl.l_start = off;
    fl.l_len = 1;
    // The query takes no lock. It sets l_type to F_UNLCK when the byte is free, or else overwrites
    // the structure with the lock in the way. The descriptor opened above has its own open file
    // description, so it conflicts with locks held through others.
    fcntl(fd, F_OFD_GETLK, &fl);
    ::close(fd);
    return fl.l_type == F_UNLCK ? '-' : fl.l_type == F_WRLCK ? 'E' : 'S';
  }
  std::string root_, zre_, szre_, data_;
};

// One row per request code: what the call gives, its errno, and what the
// files look like afterwards.
TEST_F(FsPeer, EveryRequest) {
  // A row's result is compared in each case; an err of 0 leaves errno unchecked, and a null state
  // skips the look at the files. The result is the call's own value, so success is 1 for r_mkdir
  // and r_rmdir but 0 for most others.
  struct Row {
    const char* what;
    std::function<int()> call;
    int result;
    int err;
    std::function<bool()> state;
  };
  put(L("f"), "hello world");
  mkdir(L("empty").c_str(), 0700);
  mkdir(L("full").c_str(), 0700);
  put(L("full/x"), "x");
  // Passes on the result of sclose, so a failure at either step shows as -1.
  auto open_close = [](const std::string& name, const char* mode) {
    al_stream* s = sopen(name.c_str(), mode);
    return s ? sclose(s) : -1;
  };
  auto stat_size = [](const std::string& name) {
    struct stat st;
    return r_stat(name.c_str(), &st) == 0 ? static_cast<int>(st.st_size) : -1;
  };
  // The order of the rows matters, as later ones use what earlier ones leave. "new" is created and
  // then unlinked twice, the second time to get ENOENT; "w" is written, moved to "moved", copied
  // to "copied" and then linked as "hard"; the tree row lists the directories made by the mkdir
  // row.
  Row rows[] = {
      {"100 open r", [&] { return open_close(R("f"), "r"); }, 0, 0, nullptr},
      {"100 open missing", [&] { return open_close(R("none"), "r"); }, -1, ENOENT, nullptr},
      {"100 open x existing", [&] { return open_close(R("f"), "x"); }, -1, EEXIST, nullptr},
      {"100 open w", [&] { return open_close(R("new"), "w"); }, 0, 0,
       [&] {
         // Only the owner's read and write bits are tested, since the umask may remove others.
         struct stat st;
         return stat(L("new").c_str(), &st) == 0 && st.st_size == 0 && (st.st_mode & 0600) == 0600;
       }},
      {"101/103 write and close",
       [&] {
         al_stream* s = sopen(R("w").c_str(), "w");
         if (!s) return -1;
         std::string big(10000, 'q');
         // A separate value for a short write keeps it apart from a failed open in the test's
         // output.
         if (swrite(big.data(), static_cast<int32_t>(big.size()), s) != 10000) return -2;
         return sclose(s);
       },
       0, 0, [&] { return slurp(L("w")) == std::string(10000, 'q'); }},
      {"102 read",
       [&] {
         al_stream* s = sopen(R("f").c_str(), "r");
         char line[64];
         bool ok = s && sgets(line, sizeof line, s) && std::string(line) == "hello world";
         if (s) sclose(s);
         return ok ? 0 : -1;
       },
       0, 0, nullptr},
      {"104 seek",
       [&] {
         al_stream* s = sopen(R("f").c_str(), "r");
         if (!s) return -1;
         // Offset 6 of "hello world" is the "w", so the character read proves that the seek took
         // effect. The negative seek after it is the failure the row expects.
         int c = sseek(s, 6, 0) == 6 ? sgetc(s) : -1;
         int bad = sseek(s, -100, 0);
         // sclose may change errno, and the loop below checks it after the lambda returns, so the
         // value is kept across the close. Other rows do the same.
         int e = errno;
         sclose(s);
         errno = e;
         return c == 'w' ? bad : -2;
       },
       -1, EINVAL, nullptr},
      {"104 seek, an unknown whence",
       [&] {
         al_stream* s = sopen(R("f").c_str(), "r");
         if (!s) return -1;
         // The lower call is used directly, with the stream passed as its handle. On Linux 3 is
         // SEEK_DATA, which lseek itself accepts, so EINVAL shows that only the three basic values
         // are let through.
         int rc = r_lseek(reinterpret_cast<intptr_t>(s), 0, 3);
         int e = errno;
         sclose(s);
         errno = e;
         return rc;
       },
       -1, EINVAL, nullptr},
      {"105 access", [&] { return r_access(R("f").c_str(), R_OK); }, 0, 0, nullptr},
      {"105 access missing", [&] { return r_access(R("none").c_str(), F_OK); }, -1, ENOENT, nullptr},
      {"106 mkdir", [&] { return r_mkdir(R("a/b/c").c_str()); }, 1, 0, [&] { return al_is_directory(L("a/b/c").c_str()) == 1; }},
      {"107 stat", [&] { return stat_size(R("f")); }, 11, 0, nullptr},
      {"107 stat missing", [&] { return stat_size(R("none")); }, -1, ENOENT, nullptr},
      {"108 fstat",
       [&] {
         al_stream* s = sopen(R("f").c_str(), "r");
         struct stat st;
         int rc = s && r_fstat(s, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int>(st.st_size) : -1;
         if (s) sclose(s);
         return rc;
       },
       11, 0, nullptr},
      {"109 unlink", [&] { return r_unlink(R("new").c_str()); }, 0, 0, [&] { return access(L("new").c_str(), F_OK) != 0; }},
      {"109 unlink missing", [&] { return r_unlink(R("new").c_str()); }, -1, ENOENT, nullptr},
      {"111/112 lock and unlock",
       [&] {
         al_stream* s = sopen(R("f").c_str(), "r+");
         if (!s) return -1;
         // Kind 2 on bytes 0 to 9 must appear as an exclusive lock at byte 5, and be gone after
         // the unlock. Only if both hold does the lambda return the result of the unknown kind 7;
         // otherwise it gives -2 and the row fails.
         int rc = r_lock(s, 2, 0, 10);
         char during = held(L("f"), 5);
         int rc2 = r_unlock(s, 2, 0, 10);
         char after = held(L("f"), 5);
         int bad = r_lock(s, 7, 0, 1);
         int e = errno;
         sclose(s);
         errno = e;
         return rc == 0 && rc2 == 0 && during == 'E' && after == '-' ? bad : -2;
       },
       -1, EINVAL, nullptr},
      {"113 test lock",
       [&] {
         int fd = ::open(L("f").c_str(), O_RDWR | O_CLOEXEC);
         struct flock fl{};
         // With the start left at 0, this locks bytes 0 to 3. The query for bytes 0 and 1 overlaps
         // it and gives 1; the one for bytes 4 and 5 begins just behind it and gives 0. The lock
         // lasts until the descriptor is closed, so that comes after both queries.
         fl.l_type = F_WRLCK;
         fl.l_len = 4;
         fcntl(fd, F_OFD_SETLK, &fl);
         al_stream* s = sopen(R("f").c_str(), "r");
         int in = s ? r_islocked(s, 1, 0, 2) : -1;
         int out = s ? r_islocked(s, 2, 4, 2) : -1;
         if (s) sclose(s);
         ::close(fd);
         return in == 1 && out == 0 ? 0 : -1;
       },
       0, 0, nullptr},
      {"115 chmod", [&] { return r_chmod(R("f").c_str(), 0640); }, 0, 0,
       [&] {
         struct stat st;
         return stat(L("f").c_str(), &st) == 0 && (st.st_mode & 0777) == 0640;
       }},
      {"116 move", [&] { return al_move_file(R("w").c_str(), R("moved").c_str()); }, 0, 0,
       [&] { return access(L("w").c_str(), F_OK) != 0 && slurp(L("moved")).size() == 10000; }},
      {"117 rmdir", [&] { return r_rmdir(R("empty").c_str()); }, 1, 0, [&] { return al_is_directory(L("empty").c_str()) == 0; }},
      {"117 rmdir not empty", [&] { return r_rmdir(R("full").c_str()); }, -1, ENOTEMPTY, nullptr},
      {"119 chown to nothing", [&] { return r_chown(R("f").c_str(), nullptr, ""); }, 0, 0, nullptr},
      {"119 chown unknown user", [&] { return r_chown(R("f").c_str(), "no_such_user_tlx", nullptr); }, -1, EINVAL, nullptr},
      {"120-124 directory",
       [&] {
         r_dir* d = r_opendir(R("full").c_str());
         // A null conn would mean that the directory was opened locally, and the row would not
         // exercise the server.
         if (!d || !d->conn) return -1;
         uint16_t type = 0;
         uint32_t perm = 0, size = 0;
         const char* n = r_readdir(d, 0, &type, &perm, &size);
         bool first = n && std::string(n) == "x" && type == DIR_T_FILE && size == 1 && (perm & 1);
         bool end = r_readdir(d, 0, &type, &perm, &size) == nullptr;
         // After the rewind the filter asks for directories only; "full" holds just the file "x",
         // so the listing is empty although it starts from the beginning.
         bool again = r_rewinddir(d) == 0 && r_readdir(d, DIR_T_DIR, &type, &perm, &size) == nullptr;
         // r_closedir stands first in the condition so that it runs even when an earlier check
         // failed.
         return r_closedir(d) == 0 && first && end && again ? 0 : -2;
       },
       0, 0, nullptr},
      {"120 missing directory", [&] { return r_opendir(R("none").c_str()) ? 0 : -1; }, -1, ENOENT, nullptr},
      {"121 tree",
       [&] {
         // Depth 1 gives "a/b" but not "a/b/c" below it. The names come back as full paths of the
         // server's host, without the host prefix.
         r_dir* d = r_opendir_tree(R("a").c_str(), 1);
         if (!d) return -1;
         std::vector<std::string> names;
         while (const char* n = r_readdir(d, 0, nullptr, nullptr, nullptr)) names.push_back(n);
         r_closedir(d);
         return names == std::vector<std::string>{data_ + "/a/b"} ? 0 : -2;
       },
       0, 0, nullptr},
      {"123 a handle the server does not have",
       [&] {
         r_dir* d = r_opendir(R("full").c_str());
         if (!d) return -1;
         uint32_t h = d->handle;
         // The number is swapped for one that was never opened, and put back before the close so
         // that the server's real handle is released.
         d->handle = 40;
         int rc = r_rewinddir(d);
         int e = errno;
         d->handle = h;
         int closed = r_closedir(d);
         errno = e;
         return closed == 0 ? rc : -2;
       },
       -1, EBADF, nullptr},
      {"125 drive information",
       [&] {
         int t1 = 0, t2 = 0;
         char v1[64], v2[64];
         uint32_t s1 = 0, s2 = 0;
         int rc = r_drive_info(R("").c_str(), &t1, v1, sizeof v1, &s1);
         // Server and test share the machine, so the local answer for the same directory is the
         // expected one.
         al_drive_info(data_.c_str(), &t2, v2, sizeof v2, &s2);
         return rc == 0 && t1 == t2 && s1 == s2 && std::string(v1) == v2 ? 0 : -1;
       },
       0, 0, nullptr},
      {"125 drive missing", [&] { return r_drive_info(R("none").c_str(), nullptr, nullptr, 0, nullptr); }, -1, ENOENT, nullptr},
      {"126 copy", [&] { return al_copy_file(R("moved").c_str(), R("copied").c_str()); }, 0, 0,
       [&] { return slurp(L("copied")) == slurp(L("moved")); }},
      {"126 copy onto a hard link", [&] {
         // Both names now stand for one file. Truncating the destination before reading would
         // empty the source too, which the size check afterwards would reveal.
         link(L("copied").c_str(), L("hard").c_str());
         return al_copy_file(R("copied").c_str(), R("hard").c_str());
       }, 0, 0, [&] { return slurp(L("copied")).size() == 10000; }},
      {"127 end, then a new connection",
       [&] {
         host_node_close_all();
         return stat_size(R("f"));
       },
       11, 0, nullptr},
  };
  for (const Row& r : rows) {
    // A successful call need not clear errno, so it is set to 0 before each row and examined only
    // where an error is expected.
    errno = 0;
    EXPECT_EQ(r.call(), r.result) << r.what;
    if (r.err) {
      EXPECT_EQ(errno, r.err) << r.what;
    }
    if (r.state) {
      EXPECT_TRUE(r.state()) << r.what;
    }
  }
  // Every request went over one connection until the end request.
  EXPECT_EQ(g_logins.size(), 2u);
}

// The end of the connections (the run time's stop) leaves what is still
// open harmless; the next use makes a new connection.
TEST_F(FsPeer, WhatIsOpenAtTheEndFailsCleanly) {
  put(L("f"), "abc");
  al_stream* s = sopen(R("f").c_str(), "r");
  r_dir* d = r_opendir(R("").c_str());
  ASSERT_TRUE(s && d);
  host_node_close_all();
  errno = 0;
  EXPECT_EQ(r_readdir(d, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(r_rewinddir(d), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(r_closedir(d), -1);
  char c;
  // sread gives 0 here just as at an ordinary end of file; the error flag is what tells the two
  // apart.
  EXPECT_EQ(sread(&c, 1, s), 0);
  EXPECT_TRUE(s->flags & SF_ERR);
  EXPECT_EQ(sclose(s), -1);
  struct stat st;
  EXPECT_EQ(r_stat(R("f").c_str(), &st), 0);
  EXPECT_EQ(g_logins.size(), 2u);
}

// A file server that has gone ends the run time with status 1.
TEST_F(FsPeer, ALostServerEndsTheProcessWithStatusOne) {
  put(L("f"), "abc");
  // The child makes the connection: the server goes for it alone.
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    struct stat st;
    // The exit codes separate the outcomes: 2 when the first call already failed, 0 when the call
    // after the server's end came back, and 1 only when the run time ended the process itself.
    if (r_stat(R("f").c_str(), &st) != 0) _exit(2);
    fs_conn* c = host_node(R("f").c_str());
    // The end request is written straight to the connection's stream, so the client's side still
    // takes the connection as live when it makes the next call.
    sput_short(c->wr, FS_END);  // the server ends
    sflush(c->wr);
    r_stat(R("f").c_str(), &st);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(p, &status, 0), p);
  // A death by signal, such as SIGPIPE on the broken connection, would fail here and not pass for
  // an exit.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(FsPeer, LargeReadsAndWritesComeInPieces) {
  std::string big(200000, '\0');
  // The pattern repeats after 1792 bytes (7 * 256), not after 256, 4096 or 65536, so pieces of
  // such sizes that are swapped or lost show up in the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 7);
  put(L("big"), big);
  al_stream* s = sopen(R("big").c_str(), "r");
  ASSERT_NE(s, nullptr);
  std::string got(250000, 'x');
  // 250000 bytes are asked for and 200000 exist: the count is short and the end flag is set in the
  // same call.
  EXPECT_EQ(sread(got.data(), static_cast<int32_t>(got.size()), s), 200000);
  EXPECT_TRUE(s->flags & SF_EOF);
  got.resize(200000);
  EXPECT_TRUE(got == big);
  EXPECT_EQ(sclose(s), 0);
  s = sopen(R("copy").c_str(), "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(swrite(big.data(), static_cast<int32_t>(big.size()), s), 200000);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_TRUE(slurp(L("copy")) == big);
}

// Reads larger than the server's pipe, of every size, after seeks and
// across the end: the bytes come whole and in order.
TEST_F(FsPeer, ReadsOfEverySizeComeWholeAndInOrder) {
  std::string big((3u << 20) + 12345, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 131 + i / 4099);
  put(L("big"), big);
  // The sizes lie around likely borders: just under a page, the usual pipe capacity of Linux, one
  // megabyte and one byte more, and 4194304, which exceeds the whole file of 3158073 bytes.
  for (int32_t piece : {1, 4095, 65536, 1 << 20, (1 << 20) + 1, 4 << 20}) {
    al_stream* s = sopen(R("big").c_str(), "r");
    ASSERT_NE(s, nullptr);
    std::string got;
    std::string chunk(size_t(piece), 'x');
    // The bound keeps a read that never reports the end from hanging the test; pieces of 4095
    // bytes need 772 reads.
    for (int guard = 0; guard < 40000; guard++) {
      int32_t n = sread(chunk.data(), piece, s);
      if (n <= 0) break;
      got.append(chunk.data(), size_t(n));
      if (piece == 1 && got.size() == 70000) break;  // a byte at a time: a start is enough
    }
    EXPECT_TRUE(got == big.substr(0, got.size())) << piece;
    if (piece != 1) {
      EXPECT_EQ(got.size(), big.size()) << piece;
    }
    // from the middle of a piece, after a seek
    ASSERT_GE(sseek(s, 1234567, SEEK_SET), 0) << piece;
    // 1572864 bytes from offset 1234567 end at 2807431, still inside the file, so a full count is
    // required.
    std::string tail(3u << 19, 'x');
    int32_t n = sread(tail.data(), int32_t(tail.size()), s);
    ASSERT_EQ(n, int32_t(tail.size())) << piece;
    EXPECT_TRUE(tail == big.substr(1234567, tail.size())) << piece;
    EXPECT_EQ(sclose(s), 0);
  }
}

TEST_F(FsPeer, ValuesThatDoNotFitAreRefused) {
  int fd = ::open(L("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The file has a size of 5368709120 bytes, more than 32 bits can hold, but as a hole it takes up
  // almost no disk space.
  ASSERT_EQ(ftruncate(fd, int64_t{5} << 30), 0);
  ::close(fd);
  struct stat st;
  errno = 0;
  EXPECT_EQ(r_stat(R("sparse").c_str(), &st), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  al_stream* s = sopen(R("sparse").c_str(), "r");
  ASSERT_NE(s, nullptr);
  errno = 0;
  EXPECT_EQ(sseek(s, 0, 2), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  // The refused seek must leave the stream usable.
  EXPECT_EQ(sseek(s, 100, 0), 100);
  sclose(s);
}

TEST_F(FsPeer, TwoUsersOnOneHostTwoConnections) {
  put(L("f"), "x");
  std::string pw = scramble("pw");
  ASSERT_EQ(pw.size(), 32u);
  // The part before "@" carries the user, the scrambled password and the installation root,
  // separated by colons.
  std::string ann = ":ann:" + pw + ":/rz@localhost!", bob = ":bob:" + pw + ":/rz@localhost!";
  al_stream* a = sopen((ann + L("f")).c_str(), "r");
  al_stream* b = sopen((bob + L("f")).c_str(), "r");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->conn, b->conn);
  EXPECT_STREQ(a->conn->user, "ann");
  EXPECT_STREQ(sopen_path_ptr(), ("localhost!" + L("f")).c_str());  // no password in the record
  // A path operation of a user goes over that user's connection.
  struct stat st;
  EXPECT_EQ(r_stat((bob + L("f")).c_str(), &st), 0);
  EXPECT_EQ(r_stat(R("f").c_str(), &st), 0);
  // Three logins for four operations: bob's stat reuses the connection of his open stream, while
  // the name without a user gets a connection of its own, recorded with an empty user.
  EXPECT_EQ(g_logins, (std::vector<std::string>{"ann", "bob", ""}));
  sclose(a);
  sclose(b);
}

// The client's table maps "ozz" to "localhost!" with no directory behind it, so the server looks
// the name up in its own table, where ${ZRE}/objs is under the server's root. The client has no
// objs directory, so a local lookup could not succeed.
TEST_F(FsPeer, HostOnlyDefinitionSendsTheLogicalName) {
  al_stream* s = sopen("F_OBJ:ozzabc", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->flags & SF_REMOTE);
  EXPECT_EQ(std::string(sopen_path_ptr()), "localhost!" + szre_ + "/objs/ozzabc/oabc");
  char buf[16] = {};
  EXPECT_EQ(sread(buf, sizeof buf, s), 6);
  EXPECT_STREQ(buf, "OBJECT");
  sclose(s);
  // What the server does not have is not found there either.
  EXPECT_EQ(sopen("{nolog}F_OBJ:ozzxyz", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FsPeer, CopiesBetweenHereAndTheServer) {
  put(L("src"), std::string(9000, 's'));
  mkdir(L("dir").c_str(), 0700);
  // Local to remote and back through two streams.
  EXPECT_EQ(al_copy_file(L("src").c_str(), R("up").c_str()), 0);
  EXPECT_EQ(slurp(L("up")), std::string(9000, 's'));
  EXPECT_EQ(al_move_file(R("up").c_str(), L("down").c_str()), 0);
  EXPECT_NE(access(L("up").c_str(), F_OK), 0);
  EXPECT_EQ(slurp(L("down")).size(), 9000u);
  // A read that fails (a directory) leaves no destination.
  EXPECT_EQ(al_copy_file(L("dir").c_str(), R("nothing").c_str()), -2);
  EXPECT_NE(access(L("nothing").c_str(), F_OK), 0);
  // A source that cannot be opened gives -1, while the directory above opened and then failed to
  // read, giving -2.
  EXPECT_EQ(al_copy_file(L("none").c_str(), R("nothing").c_str()), -1);
  EXPECT_NE(access(L("nothing").c_str(), F_OK), 0);
}

// The destination's last flush fails (a file size limit): the move
// reports it and keeps its source.
TEST_F(FsPeer, AMoveWhoseLastFlushFailsKeepsTheSource) {
  put(L("src"), std::string(1000, 'm'));
  struct stat st;
  ASSERT_EQ(r_stat(R("src").c_str(), &st), 0);  // the connection is made before the fork
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    // Without this the signal would kill the child at the limit; ignored, the write fails with
    // EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    // The limit of 100 bytes is below the 1000 to be written. It binds the child alone, since the
    // server was started before the fork.
    struct rlimit lim{100, 100};
    setrlimit(RLIMIT_FSIZE, &lim);
    int rc = al_move_file(R("src").c_str(), L("dst").c_str());
    // An unexpected result stays readable in the exit status: 0 becomes 10, -1 becomes 11 and -2
    // becomes 12.
    _exit(rc == -3 ? 0 : 10 - rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(p, &status, 0), p);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(L("src")).size(), 1000u);
  EXPECT_NE(access(L("dst").c_str(), F_OK), 0);
}

TEST_F(FsPeer, RequestsThatDoNotParseEndTheConnection) {
  struct Case {
    const char* what;
    // The requests begin with a two-byte code, high byte first: 00 c8 is 200. The explicit length
    // is needed because the leading zero would end a C string.
    std::string bytes;
  } cases[] = {
      {"unknown code", std::string("\x00\xc8", 2)},
      {"code 110", std::string("\x00\x6e", 2)},
      {"a path too long", std::string("\x00\x6b", 2) + std::string(5000, 'p') + '\0'},
  };
  for (const Case& c : cases) {
    al_stream* pair[2] = {nullptr, nullptr};
    // A server ends after its bad request, so each case boots a new one, without the file layer in
    // between.
    ASSERT_EQ(ipc_open_server("localhost!fs6.2", pair, 1, 0, nullptr), 0);
    int fd = ipc_conn_handle(ipc_stream_conn(pair[0]));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    pollfd pf{fd, POLLIN, 0};
    // A closed connection counts as readable, so the recv below returns at once; the ten seconds
    // bound the wait for a server that stays.
    ASSERT_EQ(poll(&pf, 1, 10000), 1) << c.what;
    char b;
    EXPECT_EQ(recv(fd, &b, 1, 0), 0) << c.what;  // the server has gone, without a reply
    sclose(pair[0]);
    sclose(pair[1]);
  }
  // The server logs under its short name (the server name up to its first '.').
  std::string log = slurp(szre_ + "/log/fs6.log");
  EXPECT_NE(log.find("request 200 does not parse"), std::string::npos) << log;
  EXPECT_NE(log.find("request 110 does not parse"), std::string::npos) << log;
  EXPECT_NE(log.find("request 107 does not parse"), std::string::npos) << log;
}

}  // namespace
