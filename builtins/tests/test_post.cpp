// The post-box built-ins as a 4GL process calls them: results, the error
// number in e, the path limit and the private post box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mslot.h"
#include "logic/mir/mir/mr_access.h"

namespace vmtest {
namespace {

// An idle program that has the error number e.
const char* k_idle_e =
    ".object names\n"
    ".var e long extern\n"
    ".function main\n"
    ".externs e\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

// The built-ins are called directly in the name of p_, whose program just idles. Every test has
// its own directory for post boxes and starts with an empty slot table, so keys can be used again
// from test to test.
class PostBuiltins : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("opstidle", k_idle_e);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    tmp_ = root + "/tmp_post";
    std::filesystem::create_directories(tmp_);
    // The directory is put in the environment first and al_env_reset follows, so that the process
    // created last works with this test's ZRE_TMP and not with a value read earlier.
    setenv("ZRE_TMP", tmp_.c_str(), 1);
    al_env_reset();
    mslot_reset_for_tests();
    p_ = create_process("opstidle", 1);
    ASSERT_NE(p_, nullptr) << joined(fatals) << joined(messages);
  }
  void TearDown() override {
    mslot_reset_for_tests();
    std::filesystem::remove_all(tmp_);
    unsetenv("ZRE_TMP");
    al_env_reset();
    ProcBuiltinTest::TearDown();
  }
  // Reads the error number as process p_, whose program declares e for this. The -99 is no result
  // of a built-in and would show that nothing was read.
  int32_t e() {
    int32_t v = -99;
    as(p_, [&] { v = get_predef_ival(0); });
    return v;
  }
  int32_t call(const char* name, const std::vector<symbol*>& args) {
    EXPECT_TRUE(c.call(p_, name, args)) << name;
    return c.lresult();
  }
  int32_t open(int32_t key, const std::string& path, int32_t mode) {
    return call("open.message", {c.lng(key), c.str(path, 200), c.lng(mode)});
  }
  int32_t send(int32_t id, int32_t kind, const std::string& text) {
    return call("send.message", {c.lng(id), c.lng(kind), c.str(text, 2000)});
  }
  int32_t recv(int32_t id, int32_t kind, int32_t seconds, std::string* text) {
    symbol* out = c.str("", 2000);
    int32_t k = call("recv.message", {c.lng(id), c.lng(kind), c.lng(seconds), out});
    *text = std::string(out->value.s, strnlen(out->value.s, out->size));
    return k;
  }
  std::string tmp_;
  process_record* p_ = nullptr;
};

TEST_F(PostBuiltins, OpenSendReceiveClose) {
  int32_t box = open(7, "c:/tmp/x", 0);
  ASSERT_GE(box, int32_t(MSLOT_ATOM_FIRST));
  EXPECT_EQ(e(), 0);
  // Mode 0 makes a new post box and fails with 17 if the key and path are taken; mode 2 opens an
  // existing one and fails with 2 if there is none.
  EXPECT_EQ(open(7, "c:/tmp/x", 0), -1);
  EXPECT_EQ(e(), 17) << "the post box exists already";
  int32_t to = open(7, "c:/tmp/x", 2);
  EXPECT_EQ(to, box);
  EXPECT_EQ(send(to, 3, "hello there"), 0);
  EXPECT_EQ(e(), 0);
  std::string text;
  // With 0 seconds the call does not wait. The kind-3 message is passed over and stays in the box
  // for the next receive.
  EXPECT_EQ(recv(box, 5, 0, &text), -1) << "no kind-5 message";
  EXPECT_EQ(e(), EINTR);
  EXPECT_EQ(recv(box, 3, 1, &text), 3);
  EXPECT_EQ(text, "hello there");
  EXPECT_EQ(e(), 0);
  call("close.message", {c.lng(box)});
  // send.message answers the error number itself, not -1, and sets e to the same value.
  EXPECT_EQ(send(to, 3, "gone"), 2);
  EXPECT_EQ(e(), 2);
  EXPECT_EQ(open(7, "c:/tmp/x", 2), -1);
  EXPECT_EQ(e(), 2);
}

TEST_F(PostBuiltins, PathsOver131CharactersAreRefused) {
  EXPECT_EQ(open(1, std::string(132, 'p'), 0), -1);
  EXPECT_EQ(e(), 22);
  int32_t box = open(1, std::string(131, 'p'), 0);
  EXPECT_GE(box, 0);
  EXPECT_EQ(e(), 0);
  call("close.message", {c.lng(box)});
}

TEST_F(PostBuiltins, TheTextOutputHoldsAt1025Bytes) {
  int32_t box = open(2, "long", 0);
  ASSERT_GE(box, 0);
  EXPECT_EQ(send(box, 1, std::string(1027, 'x')), 0);
  EXPECT_EQ(send(box, 1, std::string(1028, 'x')), 5) << "longer than a message";
  std::string text;
  EXPECT_EQ(recv(box, 1, 0, &text), 1);
  EXPECT_EQ(text.size(), 1025u);
  call("close.message", {c.lng(box)});
}

TEST_F(PostBuiltins, APrivatePostBoxIsNamedByTheProcess) {
  int32_t box = open(4, "ignored", 1);
  ASSERT_GE(box, 0);
  EXPECT_EQ(e(), 0);
  char name[MSLOT_NAME_MAX + 1];
  char pid[8];
  // The pid is padded with zeros to five digits: 42 becomes 00042. The path given to open is not
  // part of the name, so the second open with key 4 below meets the same box.
  std::snprintf(pid, sizeof pid, "%.5d", p_->pid);
  ASSERT_TRUE(al_mslot_name(4, (tmp_ + "/PostB" + pid).c_str(), name, sizeof name));
  {
    // The inner block ends the table's life, and with it the lock, before open is called again
    // below.
    mslot_table table;  // locked while it lives
    ASSERT_NE(table.find(name), nullptr) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/PostB" + pid)) << "the file stands only while the box is made";
  EXPECT_EQ(open(4, "other", 1), -1);
  EXPECT_EQ(e(), 17);
}

}  // namespace
}  // namespace vmtest
