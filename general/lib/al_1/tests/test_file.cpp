// The file layer's client side over scripted connections: the request
// bytes, the replies it accepts and refuses, one connection per host and
// user, masked traces; and the local branch of every operation.
#include "general/lib/al_1/al_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "general/lib/al_1/al_dir.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Big-endian pieces of a scripted reply or an expected request.
std::string u16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// The high half goes first: 0x801 becomes the bytes 00 00 08 01.
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
// The end zero belongs to the protocol and counts in the string's size; a plain literal converted
// to a string would lose it.
std::string text(const std::string& s) { return s + '\0'; }

// Requests contain zero bytes and control characters, so they are compared as hex to keep a
// failure readable. The loop variable is unsigned because a negative char would print as FFFFFFxx
// and be cut in the small buffer.
std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// A connection whose replies are scripted and whose requests are kept.
class Scripted : public ::testing::Test {
 protected:
  // Closes the connections while the reply strings still exist, then takes out the fake opener so
  // that it does not reach the next test.
  void TearDown() override {
    host_node_close_all();
    al_test_tables().nw.open_server = nullptr;
    al_test_install();
  }
  // Registers a ready connection under host and user, so a later name such as "h!/x" finds it and
  // no server is started. The read stream works on the string kept in replies_, not on the
  // argument.
  fs_conn* attach(const char* host, const std::string& replies, const char* user = "") {
    replies_.push_back(replies);
    al_stream* rd = smemopen(replies_.back().data(), replies_.back().size(), "r");
    al_stream* wr = smemopen_grow("w", 0, 0);
    return host_node_attach(host, user, rd, wr);
  }
  // Gives all the bytes written since the connection was attached, not just the last request, so
  // expectations add up over several calls. The flush comes first, as bytes may still wait in the
  // stream. Call it before the connections are closed.
  static std::string sent(fs_conn* c) {
    uint8_t* data = nullptr;
    size_t n = 0;
    sflush(c->wr);
    if (smem_buffer(c->wr, &data, &n) != 0 || !data) return "";
    return std::string(reinterpret_cast<char*>(data), n);
  }
  std::deque<std::string> replies_;  // stable addresses for the streams
};

// A request is the number 100, the path and the flags; "w" and "a+", which may create the file,
// also send the permissions 0666, while "r" and "rb+" do not. The scripted reply is the server's
// path, status 0 and descriptor 5, and its last zero answers the close.
TEST_F(Scripted, OpenRequestsAndTheRecordedPath) {
  struct Case {
    const char* mode;
    std::string request;
  } cases[] = {
      {"r", u16(100) + text("/x/y") + u16(0x0404)},
      {"w", u16(100) + text("/x/y") + u16(0x0701) + u16(0666)},
      {"a+", u16(100) + text("/x/y") + u16(0x050A) + u16(0666)},
      {"rb+", u16(100) + text("/x/y") + u16(0x0402)},
  };
  for (const Case& c : cases) {
    fs_conn* conn = attach("h", text("/srv/x/y") + u16(0) + u16(5) + u16(0));
    al_stream* s = sopen("h!/x/y", c.mode);
    ASSERT_NE(s, nullptr) << c.mode;
    EXPECT_EQ(hex(sent(conn)), hex(c.request)) << c.mode;
    EXPECT_EQ(s->rdesc, 5);
    EXPECT_EQ(s->conn, conn);
    // The recorded path joins the host as it was asked for with the path the server reported.
    EXPECT_STREQ(sopen_path_ptr(), "h!/srv/x/y");
    EXPECT_EQ(sclose(s), 0);  // sends the close and reads its status
    EXPECT_EQ(hex(sent(conn)), hex(c.request + u16(101) + u16(5))) << c.mode;
    // The next case attaches the same host again, so this connection has to go first.
    host_node_close_all();
  }
}

TEST_F(Scripted, StatusTwoMovesOnToTheNextCandidate) {
  // A reply with status 2 ends after the status: no descriptor follows, and the answer to the
  // second candidate starts right behind it.
  fs_conn* conn = attach("h", text("") + u16(2) + text("/b") + u16(0) + u16(7));
  al_stream* s = sopen("h!/a;h!/b", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rdesc, 7);
  EXPECT_EQ(hex(sent(conn)), hex(u16(100) + text("/a") + u16(0x404) + u16(100) + text("/b") + u16(0x404)));
  errno = 0;
  fs_conn* c2 = attach("g", text("") + u16(2));
  // With the last candidate also answered by 2, the open gives null and the status becomes errno.
  EXPECT_EQ(sopen("{nolog}g!/none", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(c2, nullptr);
}

// Replies that do not fit what was asked fail with errno 5 and leave the
// stream in step for the next reply.
TEST_F(Scripted, OversizedRepliesAreRefusedAndDropped) {
  std::string long_name(3000, 'n');
  // The replies are used up strictly in this order by the calls below, so a call added, removed or
  // moved needs the same change here.
  std::string replies = text("/f") + u16(0) + u16(1) +           // open
                        u16(0) + u32(10) + "0123456789" +         // read 4: 10 come
                        u16(0) + u32(3) + "abc" +                 // read 4: 3 come
                        u16(0) + u16(9) +                         // opendir
                        text(long_name) + u16(4) + u32(3) + u32(1) +  // a name too long
                        text("ok") + u16(4) + u32(3) + u32(2) +   // the next entry
                        text(std::string(300, 'p')) + u16(0) + u16(2) + u16(0);  // an open path too long
  fs_conn* conn = attach("h", replies);
  al_stream* s = sopen("h!/f", "r");
  ASSERT_NE(s, nullptr);
  char buf[8] = {};
  errno = 0;
  // All ten bytes must be taken off the stream although only four were asked for; otherwise the
  // next call would read "4567" and so on as its status.
  EXPECT_EQ(r_read(reinterpret_cast<intptr_t>(s), buf, 4), -1);
  EXPECT_EQ(errno, EIO);
  // Fewer bytes than asked for are a normal short read. The buffer was zeroed, so its fourth byte
  // ends the string "abc".
  EXPECT_EQ(r_read(reinterpret_cast<intptr_t>(s), buf, 4), 3);
  EXPECT_STREQ(buf, "abc");
  r_dir* d = r_opendir("h!/d");
  ASSERT_NE(d, nullptr);
  uint16_t type = 0;
  uint32_t perm = 0, size = 0;
  errno = 0;
  EXPECT_EQ(r_readdir(d, 0, &type, &perm, &size), nullptr);
  EXPECT_EQ(errno, EIO);
  // Getting "ok" here proves that the refused entry was skipped with its type and both numbers,
  // not just its name.
  const char* n = r_readdir(d, 0, &type, &perm, &size);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "ok");
  EXPECT_EQ(size, 2u);
  // Without a connection the close sends no request and reads no status; it would otherwise eat
  // the start of the reply meant for the next open.
  s->conn = nullptr;  // the scripted file is done with
  sclose(s);
  // The server's path does not fit the path record: the file is closed.
  size_t before = sent(conn).size();
  errno = 0;
  EXPECT_EQ(sopen("{nolog}h!/p", "r"), nullptr);
  EXPECT_EQ(errno, EIO);
  // The server had already opened the file as descriptor 2, so the client has to send a close for
  // it before it reports the failure. The "{nolog}" prefix is not part of the path sent.
  EXPECT_EQ(hex(sent(conn).substr(before)), hex(u16(100) + text("/p") + u16(0x404) + u16(101) + u16(2)));
  r_closedir(d);  // freed whatever the reply
}

TEST_F(Scripted, PathRequests) {
  // The record's fields have fixed places: two of two bytes and nine of four make 40. Mode, inode
  // and device come first, then two fields the checks below do not look at, then user, group, size
  // and three more numbers.
  std::string stat_rec = u16(0100644) + u32(77) + u32(0x801) + u32(0) + u16(1) + u32(1000) + u32(100) + u32(4096) +
                         u32(1) + u32(2) + u32(3);
  ASSERT_EQ(stat_rec.size(), FS_STAT_SIZE);
  // Each case is one reply, the exact request and the outcome. The status arrives as errno, but
  // the results differ by call: mkdir and remove give 1 for success, unlink, chmod and copy give
  // 0, and a failed move gives -3. A null group in chown is sent as an empty string, that is one
  // zero byte.
  struct Case {
    const char* what;
    std::string reply;
    std::string request;
    int (*call)();
    int result;
    int err;
  } cases[] = {
      {"stat", u16(0) + stat_rec, u16(107) + text("/s"), [] { struct stat st; return r_stat("h!/s", &st); }, 0, 0},
      {"access", u16(13), u16(105) + text("/a") + u16(4), [] { return r_access("h!/a", 4); }, -1, 13},
      {"mkdir", u16(0), u16(106) + text("/m"), [] { return r_mkdir("h!/m"); }, 1, 0},
      {"mkdir -p", u16(0), u16(106) + text("/mp"), [] { return al_mkdir_p("h!/mp"); }, 1, 0},
      {"rmdir", u16(39), u16(117) + text("/r"), [] { return r_rmdir("h!/r"); }, -1, 39},
      {"unlink", u16(0), u16(109) + text("/u"), [] { return r_unlink("h!/u"); }, 0, 0},
      {"remove", u16(0), u16(109) + text("/u"), [] { return r_remove("h!/u"); }, 1, 0},
      {"chmod", u16(0), u16(115) + text("/c") + u16(0640), [] { return r_chmod("h!/c", 0640); }, 0, 0},
      {"chown", u16(1), u16(119) + text("/o") + text("ann") + text(""), [] { return r_chown("h!/o", "ann", nullptr); },
       -1, 1},
      {"copy", u16(0), u16(126) + text("/a") + text("/b"), [] { return al_copy_file("h!/a", "h!/b"); }, 0, 0},
      {"move", u16(28), u16(116) + text("/a") + text("/b"), [] { return al_move_file("h!/a", "h!/b"); }, -3, 28},
      {"drive", u16(0) + text("vol") + u16(3) + u32(0xABCD), u16(125) + text("/"),
       [] {
         // The table can compare a single number only, so the output values are checked here and
         // folded into 0, or -9 if one of them is wrong.
         int t;
         char v[8];
         uint32_t sn;
         int rc = r_drive_info("h!/", &t, v, sizeof v, &sn);
         return rc == 0 && t == 3 && sn == 0xABCD && std::string(v) == "vol" ? 0 : -9;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    fs_conn* conn = attach("h", c.reply);
    errno = 0;
    EXPECT_EQ(c.call(), c.result) << c.what;
    // errno is compared only where a failure is expected; a successful call makes no promise about
    // it.
    if (c.err) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
    EXPECT_EQ(hex(sent(conn)), hex(c.request)) << c.what;
    host_node_close_all();
  }
  // The stat call is repeated outside the table because its structure is needed to check where
  // each field of the record lands.
  fs_conn* conn = attach("h", u16(0) + stat_rec);
  struct stat st;
  ASSERT_EQ(r_stat("h!/s", &st), 0);
  EXPECT_EQ(st.st_mode, 0100644u);
  EXPECT_EQ(st.st_ino, 77u);
  EXPECT_EQ(st.st_dev, 0x801u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_size, 4096);
  // The time of modification is the second of the last three numbers, which were given as 1, 2 and
  // 3 to tell them apart.
  EXPECT_EQ(st.st_mtime, 2);
  EXPECT_NE(conn, nullptr);
}

// A fake connection library: records the server names it is asked for and
// gives each a scripted pair.
std::vector<std::string> g_servers;
std::vector<std::string> g_server_args;
// The read streams work on this string's own bytes, so it must not be changed while a connection
// made from it is open.
std::string g_fake_reply;
// The name is recorded before the failure for "down", so a test can see which server was asked for
// even when no connection comes about. Any mode other than 1 is reported as a failure.
int fake_open(const char* name, al_stream* pair[2], int mode, int argc, char** argv) {
  g_servers.push_back(name);
  for (int i = 0; i < argc; i++) g_server_args.push_back(argv[i]);
  if (std::strstr(name, "down")) return -1;
  pair[0] = smemopen(g_fake_reply.data(), g_fake_reply.size(), "r");
  pair[1] = smemopen_grow("w", 0, 0);
  return mode == 1 ? 0 : -1;
}

TEST_F(Scripted, OneConnectionPerHostAndUser) {
  g_servers.clear();
  g_server_args.clear();
  // Every two bytes read from it are a status of 0, enough for 32 simple replies per connection.
  g_fake_reply = std::string(64, '\0');  // every status 0
  al_test_tables().nw.open_server = fake_open;
  al_test_install();
  setenv("VESK_SCM_GRP", "grp1", 1);
  std::string pw(32, 'P');
  std::string ann = ":ann:" + pw + ":zre@h!", bob = ":bob:" + pw + ":zre@h!";
  fs_conn* plain = host_node("h!/x");
  fs_conn* a = host_node((ann + "/x").c_str());
  fs_conn* b = host_node((bob + "/y").c_str());
  ASSERT_TRUE(plain && a && b);
  EXPECT_NE(plain, a);
  EXPECT_NE(a, b);
  // Only host and user select the connection; another path or a "{nolog}" prefix finds the
  // existing one. That is why the lookups here lead to just three server starts.
  EXPECT_EQ(host_node((ann + "/z").c_str()), a);
  EXPECT_EQ(host_node("{nolog}h!/z"), plain);
  EXPECT_STREQ(a->user, "ann");
  EXPECT_STREQ(a->host, "h");
  ASSERT_EQ(g_servers.size(), 3u);
  EXPECT_EQ(g_servers[0], "h!fs6.2");
  EXPECT_EQ(g_servers[1], ":ann:" + pw + ":zre@h!fs6.2");
  // The group is handed over as two arguments at each start, hence six strings for three
  // connections.
  EXPECT_EQ(g_server_args, (std::vector<std::string>{"-set", "VESK_SCM_GRP=grp1", "-set", "VESK_SCM_GRP=grp1", "-set",
                                                     "VESK_SCM_GRP=grp1"}));
  unsetenv("VESK_SCM_GRP");
  // A path operation with a user goes through that user's connection.
  EXPECT_EQ(r_unlink((bob + "/f").c_str()), 0);
  EXPECT_EQ(hex(sent(b)), hex(u16(109) + text("/f")));
  // The request must not show up on the connection without a user, though the host is the same.
  EXPECT_EQ(sent(plain), "");
  // FS_SERVER names another server program; a host that cannot be reached
  // gives no connection, and the operation reports errno 2.
  setenv("FS_SERVER", "myfs", 1);
  errno = 0;
  struct stat st;
  EXPECT_EQ(r_stat("{nolog}down!/x", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // The variable replaces the "fs" part of the name, and the "6.2" behind it stays.
  EXPECT_EQ(g_servers.back(), "down!myfs6.2");
  unsetenv("FS_SERVER");
  // Host and user names are at most 31 characters.
  EXPECT_EQ(host_node((std::string(32, 'h') + "!/x").c_str()), nullptr);
  // A name without the "!" names no host and gives no connection.
  EXPECT_EQ(host_node("no-bang"), nullptr);
}

TEST_F(Scripted, TracesMaskThePassword) {
  std::string errfile = "/tmp/tolvex-file-trace-" + std::to_string(getpid());
  // Flushing before the switch keeps earlier output out of the trace file. The redirection works
  // on descriptor 2 itself, so it catches output however it is written.
  fflush(stderr);
  int saved = dup(2);
  int fd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  ::close(fd);
  uint32_t old = log_set_mask(LOG_STDERR);
  al_debug_word = 0x400;
  g_fake_reply = std::string(64, '\0');
  al_test_tables().nw.open_server = fake_open;
  al_test_install();
  std::string name = ":ann:S3CRETS3CRETS3CRETS3CRETS3CRET32:zre@h!/x";
  struct stat st;
  r_stat(name.c_str(), &st);
  // Everything is put back before the first check, so that failure messages reach the real stderr.
  // The flush has to come before the descriptor is restored, or buffered traces would miss the
  // file.
  al_debug_word = 0;
  log_set_mask(old);
  fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  std::ifstream in(errfile);
  std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(errfile.c_str());
  // The first two checks prove that traces were written at all; without them an empty file would
  // pass the search for the password.
  EXPECT_NE(t.find("host_node("), std::string::npos) << t;
  EXPECT_NE(t.find("attach_process("), std::string::npos) << t;
  EXPECT_EQ(t.find("S3CRET"), std::string::npos) << t;
}

// ---- the local branch ----

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/al_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The unnamed stream is closed at the end of its statement, so the body is in the file before
  // the path is returned.
  std::string put(const std::string& rel, const std::string& body) {
    std::string p = dir_ + "/" + rel;
    std::ofstream(p) << body;
    return p;
  }
  std::string dir_;
};

TEST_F(LocalFiles, PathOperations) {
  std::string f = put("f", "12345");
  struct stat st;
  EXPECT_EQ(r_stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(r_stat((dir_ + "/").c_str(), &st), 0);  // a trailing separator goes
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(r_stat("/", &st), 0);  // a lone "/" stays
  EXPECT_EQ(r_stat((dir_ + "/none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // An unset variable makes the path itself invalid, so the error is EINVAL and not the ENOENT of
  // a missing file.
  EXPECT_EQ(r_stat("${TOLVEX_NO_SUCH_VARIABLE}/x", &st), -1);
  EXPECT_EQ(errno, EINVAL);
  // The bits above 0777 are dropped: 07600 is accepted, but the file ends up with 0600.
  EXPECT_EQ(r_chmod(f.c_str(), 07600), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(r_chown(f.c_str(), "nobody", "nogroup"), 0);  // nothing is changed
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(r_access(f.c_str(), R_OK), 0);
  std::string deep = dir_ + "/a/b/c";
  // Missing parents are created too. The result tells the cases apart: 1 for a new directory, 0
  // for one that was already there.
  EXPECT_EQ(r_mkdir(deep.c_str()), 1);
  EXPECT_EQ(r_mkdir(deep.c_str()), 0);
  EXPECT_EQ(r_rmdir(deep.c_str()), 1);
  EXPECT_EQ(r_rmdir(deep.c_str()), -1);
  EXPECT_EQ(r_unlink(f.c_str()), 0);
  EXPECT_EQ(r_remove(f.c_str()), -1);
  setenv("TOLVEX_TEST_DIR", dir_.c_str(), 1);
  put("g", "x");
  EXPECT_EQ(r_access("${TOLVEX_TEST_DIR}/g", F_OK), 0);  // local paths are expanded
  EXPECT_EQ(al_copy_file("${TOLVEX_TEST_DIR}/g", "${TOLVEX_TEST_DIR}/h"), 0);
  EXPECT_EQ(al_move_file("${TOLVEX_TEST_DIR}/h", "${TOLVEX_TEST_DIR}/i"), 0);
  EXPECT_EQ(access((dir_ + "/i").c_str(), F_OK), 0);
  EXPECT_EQ(al_copy_file("${TOLVEX_NO_SUCH_VARIABLE}/g", "x"), -1);
  EXPECT_EQ(errno, EINVAL);
  unsetenv("TOLVEX_TEST_DIR");
}

TEST_F(LocalFiles, DirectoriesThroughBothInterfaces) {
  put("one", "1");
  put("two", "22");
  r_dir* d = r_opendir(dir_.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->conn, nullptr);
  std::vector<std::string> names;
  uint16_t type;
  uint32_t perm, size;
  while (const char* n = r_readdir(d, DIR_T_FILE, &type, &perm, &size)) names.push_back(n);
  // The type filter lets just the two files through, so no directory entry is counted.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(r_rewinddir(d), 0);
  EXPECT_NE(r_readdir(d, 0, &type, &perm, &size), nullptr);
  EXPECT_EQ(r_closedir(d), 0);
  EXPECT_EQ(r_opendir((dir_ + "/none").c_str()), nullptr);
  EXPECT_EQ(r_opendir("${TOLVEX_NO_SUCH_VARIABLE}"), nullptr);
  d = r_opendir_tree(dir_.c_str(), 1);
  ASSERT_NE(d, nullptr);
  const char* n = r_readdir(d, 0, &type, &perm, &size);
  ASSERT_NE(n, nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests that the tree
  // listing gives names with the directory in front.
  EXPECT_EQ(std::string(n).rfind(dir_ + "/", 0), 0u);
  EXPECT_EQ(r_closedir(d), 0);
  int t = 0;
  char vol[64];
  uint32_t serial;
  EXPECT_EQ(r_drive_info(dir_.c_str(), &t, vol, sizeof vol, &serial), 0);
  EXPECT_GE(t, 2);
}

TEST_F(LocalFiles, StreamLocks) {
  std::string f = put("f", std::string(100, 'x'));
  al_stream* s = sopen(f.c_str(), "r+");
  ASSERT_NE(s, nullptr);
  // A second open of the file is needed: locks held by one open file do not conflict with
  // themselves, so a query through the stream's own descriptor would find nothing.
  int other = ::open(f.c_str(), O_RDWR | O_CLOEXEC);
  // Asks whether a one-byte write lock could be placed at the offset. The kernel answers with the
  // type of the lock in the way, or F_UNLCK if there is none. The structure is zeroed because this
  // command requires l_pid to be 0.
  auto held = [&](int64_t off) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_start = off;
    fl.l_len = 1;
    fcntl(other, F_OFD_GETLK, &fl);
    return fl.l_type == F_UNLCK ? '-' : fl.l_type == F_WRLCK ? 'E' : 'S';
  };
  EXPECT_EQ(r_lock(s, 2, 10, 5), 0);
  EXPECT_EQ(held(10), 'E');
  // Offset 10 with length 5 covers bytes 10 to 14, so 15 is the first free one.
  EXPECT_EQ(held(15), '-');
  EXPECT_EQ(r_lock(s, 1, 20, 1), 0);
  EXPECT_EQ(held(20), 'S');
  EXPECT_EQ(r_unlock(s, 2, 10, 5), 0);
  EXPECT_EQ(held(10), '-');
  // Command 4 takes no range and locks everything, even byte 99999 of a file of 100 bytes.
  // Unlocking with 3 and no range releases it all, including byte 20, which was locked on its own
  // before.
  EXPECT_EQ(r_lock(s, 4, 0, 0), 0);
  EXPECT_EQ(held(99999), 'E');
  EXPECT_EQ(r_unlock(s, 3, 0, 0), 0);
  EXPECT_EQ(held(20), '-');
  struct Case {
    int cmd;
    // Refused are commands outside 1 to 4, a negative offset, and for the range commands a length
    // of zero or less.
    int32_t off, len;
  } bad[] = {{0, 0, 1}, {5, 0, 1}, {1, -1, 1}, {2, 0, 0}, {2, 0, -3}};
  for (const Case& c : bad) {
    errno = 0;
    EXPECT_EQ(r_lock(s, c.cmd, c.off, c.len), -1) << c.cmd;
    EXPECT_EQ(errno, EINVAL) << c.cmd;
  }
  errno = 0;
  // Asking for the lock state fails with EINVAL even though command, offset and length are in
  // range.
  EXPECT_EQ(r_islocked(s, 2, 0, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  struct stat st;
  EXPECT_EQ(r_fstat(s, &st), 0);
  EXPECT_EQ(st.st_size, 100);
  EXPECT_EQ(sclose(s), 0);
  ::close(other);
  // Memory streams cannot be locked or stated.
  char area[4];
  al_stream* m = smemopen(area, sizeof area, "r");
  EXPECT_EQ(r_lock(m, 2, 0, 1), -1);
  EXPECT_EQ(r_fstat(m, &st), -1);
  sclose(m);
}

}  // namespace
