// Post boxes between processes (forked children as senders and rival
// owners), the held queue, time-outs, the atom table and the codec.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/al_mslot.h"
#include "general/lib/al_1/al_mslot_int.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Collects the lines the log hook receives, so tests can show that something was or was not
// logged.
std::vector<std::string> g_logged;
void capture(const char* text) { g_logged.push_back(text); }

// Runs body in a child process; its exit status.
template <class F>
int in_child(F body) {
  // The child clears its copy of the log lines and ends with _exit, which skips the exit handlers
  // inherited from the parent. A child ended by a signal gives 100 plus the signal number, for
  // example 111 for signal 11, and so cannot be taken for one of the small codes the bodies
  // return.
  pid_t pid = fork();
  if (pid == 0) {
    g_logged.clear();
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// Gives each test an empty directory as ZRE_TMP and clean mailbox and log records. The environment
// is reset after the variable changes, and the mailbox records are dropped before their directory
// is deleted.
class PostBox : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mslot_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZRE_TMP", dir_.c_str(), 1);
    al_env_reset();
    log_reset_for_tests();
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    log_set_mask(LOG_HOOK);
    g_logged.clear();
    mslot_reset_for_tests();
  }
  void TearDown() override {
    mslot_reset_for_tests();
    log_reset_for_tests();
    std::system(("rm -rf '" + dir_ + "'").c_str());
    unsetenv("ZRE_TMP");
    al_env_reset();
  }
  // Passes the capacity in through size and takes the text length from it afterwards. The result
  // is the message's kind, or -1, in which case text keeps its old value. The '#' filling makes
  // bytes that were never written visible in a comparison.
  static int32_t read(int32_t atom, int32_t kind, int32_t timeout, std::string* text, int32_t cap = 2000) {
    std::vector<char> buf(size_t(cap) + 1, '#');
    int32_t size = cap;
    int32_t k = al_mslot_read(atom, kind, timeout, buf.data(), &size);
    if (k != -1) *text = std::string(buf.data(), size_t(size));
    return k;
  }
  static bool send(int32_t atom, int32_t kind, const std::string& text) {
    return al_mslot_write(atom, kind, text.c_str(), int32_t(text.size()));
  }
  std::string dir_;
};

TEST_F(PostBox, NamesFromPathAndKey) {
  char name[MSLOT_NAME_MAX + 1];
  ASSERT_TRUE(al_mslot_name(7, "c:/tmp/x", name, sizeof name));
  // Slashes and backslashes become '_', colons are dropped, and the key follows as a decimal
  // number with its sign.
  EXPECT_STREQ(name, "\\\\.\\mailslot\\c_tmp_x7");
  ASSERT_TRUE(al_mslot_name(-3, "a\\b:c/", name, sizeof name));
  EXPECT_STREQ(name, "\\\\.\\mailslot\\a_bc_-3");
  EXPECT_FALSE(al_mslot_name(1, std::string(300, 'p').c_str(), name, sizeof name));
  errno = 0;
  EXPECT_EQ(al_mslot_create(1, std::string(300, 'p').c_str(), 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PostBox, MessagesAreTheKindWordTheTextAndANul) {
  uint8_t msg[MSLOT_MESSAGE_MAX];
  size_t n = mslot_encode(msg, 2, "hello", 5);
  // Four bytes of kind, five of text and the NUL.
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(msg[0], 3);  // kind + 1, little-endian
  EXPECT_EQ(al_get_le32(msg), 3u);
  EXPECT_EQ(msg[9], 0);
  int32_t kind;
  const char* text;
  size_t len;
  ASSERT_TRUE(mslot_decode(msg, n, &kind, &text, &len));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(std::string(text, len), "hello");
  // A text without its NUL ends with the bytes; fewer than four bytes are no message.
  ASSERT_TRUE(mslot_decode(msg, 7, &kind, &text, &len));
  // Seven bytes are the kind word and three characters of text.
  EXPECT_EQ(std::string(text, len), "hel");
  EXPECT_FALSE(mslot_decode(msg, 3, &kind, &text, &len));
  std::string longest(MSLOT_TEXT_MAX, 'l');
  // The longest text fills the message buffer exactly; one character more is refused with 0.
  EXPECT_EQ(mslot_encode(msg, 1, longest.c_str(), longest.size()), MSLOT_MESSAGE_MAX);
  EXPECT_EQ(mslot_encode(msg, 1, longest.c_str(), longest.size() + 1), 0u);
}

TEST_F(PostBox, TheAtomTableFile) {
  // Each entry stores the length of its name, so a newline or blanks inside a name survive the
  // round trip. 0xC000 is 49152 in the decimal form of the file.
  std::vector<mslot_atom> atoms = {{0xC000, 1, "\\\\.\\mailslot\\a1"}, {0xC001, 3, "with\nnewline and blanks "}};
  std::string text = mslot_atoms_format(atoms);
  std::vector<mslot_atom> back;
  ASSERT_TRUE(mslot_atoms_parse(text.data(), text.size(), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, atoms[1].name);
  EXPECT_EQ(back[1].refs, 3u);
  // Old bytes behind the end mark are no part of the table.
  std::string tail = text + "49154 1 3:old\n";
  ASSERT_TRUE(mslot_atoms_parse(tail.data(), tail.size(), &back));
  EXPECT_EQ(back.size(), 2u);
  // entries is the number of good entries read before the damage. The parse fails in each case,
  // but what came before stays usable: without the end mark, the one complete entry is still
  // returned.
  struct {
    const char* text;
    size_t entries;
  } damaged[] = {
      {"49152 1 2:ab\n", 1},          // no end mark
      {"49152 1 5:ab\nend\n", 0},     // a length past the line
      {"12 1 2:ab\nend\n", 0},        // not an atom number
      {"49152 0 2:ab\nend\n", 0},     // no references
      {"70000 1 2:ab\nend\n", 0},     // beyond the numbers
      {"49152 1 2:ab\nxyz\nend\n", 1},
      {"", 0},
  };
  for (auto& d : damaged) {
    // 99 is larger than the length of any of these texts, so the check below also shows that used
    // was set.
    size_t used = 99;
    EXPECT_FALSE(mslot_atoms_parse(d.text, std::strlen(d.text), &back, &used)) << d.text;
    EXPECT_EQ(back.size(), d.entries) << d.text;
    EXPECT_LE(used, std::strlen(d.text));
  }
}

TEST_F(PostBox, OtherKindsAreHeldAndHandedOutInOrder) {
  int32_t box = al_mslot_create(7, "c:/tmp/x", 1);
  ASSERT_GE(box, int32_t(MSLOT_ATOM_FIRST)) << (g_logged.empty() ? "" : g_logged[0]);
  ASSERT_EQ(in_child([] {
              // The last argument 0 looks up an existing box for sending, while 1 makes the caller
              // its owner.
              int32_t atom = al_mslot_create(7, "c:/tmp/x", 0);
              if (atom < 0) return 1;
              return send(atom, 1, "first") && send(atom, 3, "third") && send(atom, 2, "second") ? 0 : 2;
            }),
            0);
  std::string text;
  // Asking for kind 2 passes over "first" and "third", which are kept. Kind 0 then accepts any
  // kind and returns the two in the order they were sent.
  EXPECT_EQ(read(box, 2, 1000, &text), 2);
  EXPECT_EQ(text, "second");
  EXPECT_EQ(read(box, 0, 0, &text), 1);
  EXPECT_EQ(text, "first");
  EXPECT_EQ(read(box, 0, 0, &text), 3);
  EXPECT_EQ(text, "third");
  errno = 0;
  EXPECT_EQ(read(box, 0, 0, &text), -1);
  // A read that finds nothing in time reports EINTR, both with time-out 0 and after a real wait.
  EXPECT_EQ(errno, EINTR);
  al_mslot_close(box);
}

TEST_F(PostBox, TimeOuts) {
  int32_t box = al_mslot_create(1, "/t/o", 1);
  ASSERT_GE(box, 0);
  std::string text;
  auto t0 = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(read(box, 0, 0, &text), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "time-out 0 does not wait";
  // A kind-3 message waits while kind 5 is asked for; it stays for later.
  ASSERT_TRUE(send(box, 3, "three"));
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(box, 5, 200, &text), -1);
  EXPECT_EQ(errno, EINTR);
  // The limit is 10 ms below the requested 200, which leaves room for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_EQ(read(box, 3, 0, &text), 3);
  EXPECT_EQ(text, "three");
  al_mslot_close(box);
}

TEST_F(PostBox, ALongMessageIsCutToTheCapacity) {
  int32_t box = al_mslot_create(2, "cap", 1);
  ASSERT_GE(box, 0);
  ASSERT_TRUE(send(box, 4, "abcdefghijklmnopqrst"));
  ASSERT_TRUE(send(box, 6, "abcdefghijklmnopqrst"));
  std::string text;
  EXPECT_EQ(read(box, 4, 0, &text, 10), 4);
  // The capacity includes the closing NUL, so 10 bytes hold nine characters, and the returned size
  // is 9.
  EXPECT_EQ(text, "abcdefghi");
  // A held message is cut the same way.
  ASSERT_TRUE(send(box, 7, "x"));
  // Reading kind 7 first moves the kind-6 message into the held queue, so the next read takes it
  // from there and not from the socket.
  EXPECT_EQ(read(box, 7, 0, &text), 7);
  EXPECT_EQ(read(box, 6, 0, &text, 10), 6);
  EXPECT_EQ(text, "abcdefghi");
  // The text stops at the length or at its NUL, and a text over 1027 bytes is refused.
  ASSERT_TRUE(al_mslot_write(box, 1, "abc\0def", 7));
  EXPECT_EQ(read(box, 1, 0, &text), 1);
  // Seven bytes were passed, but the text ends at the NUL after the third.
  EXPECT_EQ(text, "abc");
  errno = 0;
  EXPECT_FALSE(send(box, 1, std::string(MSLOT_TEXT_MAX + 1, 'z')));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(send(box, 1, std::string(MSLOT_TEXT_MAX, 'z')));
  EXPECT_EQ(read(box, 1, 0, &text), 1);
  EXPECT_EQ(text.size(), MSLOT_TEXT_MAX);
  al_mslot_close(box);
}

TEST_F(PostBox, ASecondOwnerIsRefusedWithoutALogLine) {
  int32_t box = al_mslot_create(7, "dup", 1);
  ASSERT_GE(box, 0);
  g_logged.clear();
  EXPECT_EQ(in_child([] {
              mslot_reset_for_tests();  // the parent's records are not this process's
              errno = 0;
              // The child is refused because the parent's box is still live, not because of any
              // record of its own.
              int32_t again = al_mslot_create(7, "dup", 1);
              if (again != -1) return 1;
              if (errno != EEXIST) return 2;
              return g_logged.empty() ? 0 : 3;
            }),
            0);
  // The refusal kept the owner's atom: senders still find the box.
  EXPECT_EQ(al_mslot_create(7, "dup", 0), box);
  EXPECT_TRUE(send(box, 1, "still here"));
  std::string text;
  EXPECT_EQ(read(box, 0, 0, &text), 1);
  errno = 0;
  EXPECT_EQ(al_mslot_create(7, "dup", 1), -1) << "the owner itself cannot make it twice";
  EXPECT_EQ(errno, EEXIST);
  al_mslot_close(box);
  EXPECT_EQ(al_mslot_create(7, "dup", 0), -1) << "closing removed the atom";
}

TEST_F(PostBox, SendingAfterTheOwnerHasGone) {
  // An owner that ends without closing leaves its socket behind.
  ASSERT_EQ(in_child([] { return al_mslot_create(9, "gone", 1) >= 0 ? 0 : 1; }), 0);
  int32_t atom = al_mslot_create(9, "gone", 0);
  ASSERT_GE(atom, 0);
  errno = 0;
  EXPECT_FALSE(send(atom, 1, "anyone?"));
  // The atom is still in the table because its owner never closed, so the lookup works and only
  // the send finds nobody there.
  EXPECT_EQ(errno, ENOENT);
  // The next owner takes the stale socket over.
  int32_t box = al_mslot_create(9, "gone", 1);
  // The name still has its entry, so the new owner gets the old number and senders that kept it
  // reach the new box.
  EXPECT_EQ(box, atom);
  EXPECT_TRUE(send(box, 1, "yes"));
  al_mslot_close(box);
  // After a close the box is gone for its senders too.
  errno = 0;
  EXPECT_FALSE(send(box, 1, "closed"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(send(0x7777, 1, "no such atom"));
  EXPECT_EQ(errno, ENOENT);
  std::string text;
  errno = 0;
  EXPECT_EQ(read(0x7777, 0, 0, &text), -1) << "not an owned box";
}

TEST_F(PostBox, OnlyTheInstallationsGroupReachesTheBoxes) {
  int32_t box = al_mslot_create(3, "perm", 1);
  ASSERT_GE(box, 0);
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link in its place would not pass for the
  // directory or the socket.
  ASSERT_EQ(lstat((dir_ + "/mslot").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  ASSERT_EQ(lstat(mslot_socket_path(uint32_t(box)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(lstat((dir_ + "/mslot/atoms").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  al_mslot_close(box);
  // A directory open to others is not used.
  chmod((dir_ + "/mslot").c_str(), 0777);
  errno = 0;
  // The same name and key worked above, so the refusal with EPERM comes from the directory's new
  // mode alone.
  EXPECT_EQ(al_mslot_create(3, "perm", 1), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(PostBox, ClosingDropsHeldMessagesAndFreesTheRecord) {
  int32_t a = al_mslot_create(1, "a", 1);
  int32_t b = al_mslot_create(1, "b", 1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both boxes have key 1; the path alone tells them apart.
  EXPECT_NE(a, b);
  ASSERT_TRUE(send(a, 2, "held"));
  std::string text;
  EXPECT_EQ(read(a, 9, 0, &text), -1);  // holds the kind-2 message
  al_mslot_close(a);
  al_mslot_close(a);  // a second close does nothing
  int32_t c = al_mslot_create(1, "c", 1);
  // Because the new box gets the number of the closed one, a message left in the old held queue
  // would turn up in the read below.
  EXPECT_EQ(c, a) << "the freed atom number is used again";
  EXPECT_EQ(read(c, 0, 0, &text), -1) << "nothing of the closed box's queue";
  al_mslot_close(b);
  al_mslot_close(c);
}

}  // namespace
