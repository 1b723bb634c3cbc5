// Environment facts, temporary files, password scrambling, Twofish text
// encryption and the password checks (with a login check of the test's
// own that counts its calls).
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "builtins/tests/test_fmt_fixture.h"
#include "general/lib/al_1/al_passwd.h"

namespace fmttest {
namespace {

// Runs the environment, temporary-file, password, cipher, shell and company built-ins through the
// harness and checks their results. The fixture writes the key below into a registry file under
// root_ and installs a login check that counts its calls, so a test can tell a remembered verdict
// from a fresh one. Arguments go in as harness symbols; results come back through scall and lcall,
// or through output symbols read with trimmed. The counter, the hook tables and al_settings
// outlive a single test, so setup zeroes the counter, teardown installs empty hooks and the
// company test restores the user type it changes.
const char* const k_key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

int g_checks = 0;
// Answers 0 for the one accepted pair and 7 for anything else. The 7 is an arbitrary non-zero code
// that cmp.password is later expected to hand back unchanged.
int login_check(const char* user, const char* password) {
  g_checks++;
  return std::string(user) == "anna" && std::string(password) == "s3cret pw" ? 0 : 7;
}

class EnvTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a built-in can read it.
    std::ofstream(root_ + "/lib/registry") << al_install_name() << "\\Security\\UserPasswordKey: sz:" << k_key << "\n";
    // Static because the installed hooks hold its address, which must stay valid after SetUp
    // returns.
    static const bi_login_hooks login = {.check_password = login_check};
    bi_hooks_install({.login = &login});
    g_checks = 0;
  }
  void TearDown() override {
    bi_hooks_install({});
    FmtTest::TearDown();
  }
  // A string variable holding `text` in a buffer of `size` bytes.
  symbol* target(int32_t size) { return h.str("", size); }
  static std::string trimmed(const symbol* s) {
    // The length is bounded by the declared size, since a full buffer need not end in a zero byte.
    return std::string(s->value.s, strnlen(s->value.s, static_cast<size_t>(s->size)));
  }
};

TEST_F(EnvTest, EnvironmentAndTerminal) {
  unsetenv("TOLVEX_TEST_UNSET");
  EXPECT_EQ(scall("getenv$", {h.str("TOLVEX_TEST_UNSET")}), "");
  setenv("TOLVEX_TEST_SET", "value 1", 1);
  // The blanks after the name must be dropped before the lookup, or the variable would not be
  // found.
  EXPECT_EQ(scall("getenv$", {h.str("TOLVEX_TEST_SET  ")}), "value 1");
  EXPECT_EQ(scall("ttyname$", {}), "CON:");
  EXPECT_EQ(lcall("ttyname", {}), 0);
  EXPECT_EQ(scall("zre.dir$", {}), root_);
  EXPECT_EQ(scall("zre.release$", {}), "6.2");
}

TEST_F(EnvTest, TemporaryFilesAreNewPrivateAndDistinct) {
  symbol* e = h.lng(0, "e");
  // Predefined slot 0 is where the built-ins store their error number; the last check of this test
  // reads it back.
  h.proc->predef_slots[0] = e;
  std::string a = scall("creat.tmp.file$", {h.str(root_)});
  std::string b = scall("creat.tmp.file$", {h.str(root_ + "   ")});
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(root_ + "/tmp", 0), 0u);
  // The name is root_, one slash, "tmp" and nine more characters.
  EXPECT_EQ(a.size(), root_.size() + 1 + 3 + 9);
  for (const std::string& n : {a, b}) {
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_size, 0);
    // Permissions must be exactly owner read and write, with nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(scall("creat.tmp.file$", {h.str(root_ + "/no/such/dir")}), "");
  // 2 is ENOENT, left by the directory that does not exist.
  EXPECT_EQ(e->value.l, 2);
}

TEST_F(EnvTest, ScrambledPasswords) {
  // 31 characters is the longest password accepted: the 32-character one below gives an empty
  // result.
  const std::string longest(31, 'z');
  for (const char* pw : {"secret", "with blank", "x", "bs\\", "a>b", longest.c_str()}) {
    std::string s1 = scall("crypt.password$", {h.str(pw)});
    std::string s2 = scall("crypt.password$", {h.str(pw)});
    ASSERT_EQ(s1.size(), 32u) << pw;
    EXPECT_EQ(lcall("is.password.ok", {h.str(pw), h.str(s1)}), 1) << pw;
    // Both results must verify against the same password. The test does not ask whether s1 and s2
    // differ.
    EXPECT_EQ(lcall("is.password.ok", {h.str(pw), h.str(s2)}), 1) << pw;
    EXPECT_EQ(lcall("is.password.ok", {h.str("other"), h.str(s1)}), 0) << pw;
  }
  EXPECT_EQ(scall("crypt.password$", {h.str(std::string(32, 'z'))}), "");
  EXPECT_EQ(lcall("is.password.ok", {h.str("secret"), h.str("")}), 0);
  // A scrambled text has 32 characters, so one of 33 cannot match, just as the empty one above
  // cannot.
  EXPECT_EQ(lcall("is.password.ok", {h.str("secret"), h.str(std::string(33, 'a'))}), 0);
}

TEST_F(EnvTest, BlockCipherRoundTripAndRefusals) {
  symbol* enc = target(70);
  // The 20-character text needs two 16-byte Twofish blocks, so 32 bytes come out as 64 hex digits.
  // The 70-byte target leaves room for them.
  EXPECT_EQ(lcall("block.cipher.encrypt", {h.str("hello world, twofish"), enc, h.str(k_key)}), 64);
  std::string hex = trimmed(enc);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  symbol* dec = target(40);
  EXPECT_GE(lcall("block.cipher.decrypt", {h.str(hex), dec, h.str(k_key)}), 0);
  EXPECT_EQ(trimmed(dec), "hello world, twofish");

  symbol* untouched = h.str("UNCHANGED", 70);
  // The key is one digit short of 64 and is refused with -1, a different code from the -3 of a
  // full-length key with a bad digit.
  EXPECT_EQ(lcall("block.cipher.encrypt", {h.str("x"), untouched, h.str(std::string(k_key, 63))}), -1);
  // A key that is not hex fails at the key set-up.
  EXPECT_EQ(lcall("block.cipher.encrypt", {h.str("x"), untouched, h.str(std::string(63, '0') + "g")}), -3);
  // A 32-byte target is refused with -4 even for a one-character text.
  EXPECT_EQ(lcall("block.cipher.encrypt", {h.str("x"), h.str("", 32), h.str(k_key)}), -4);
  // Both key failures above were given this symbol as target, so a refusal must not write to it.
  EXPECT_EQ(trimmed(untouched), "UNCHANGED");
  EXPECT_LT(lcall("block.cipher.decrypt", {h.str("ABC"), dec, h.str(k_key)}), 0);
}

TEST_F(EnvTest, UserPasswordsVerifyThroughTheLoginCheckOnce) {
  symbol* enc = target(80);
  EXPECT_GE(lcall("encrypt.user.password", {h.str("s3cret pw"), enc}), 0);
  std::string e = trimmed(enc);
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str(e)}), 1);
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str(e)}), 1);
  // The second verification of the same user and text is answered from the cache, so the login
  // check ran once.
  EXPECT_EQ(g_checks, 1);

  symbol* wrong = target(80);
  lcall("encrypt.user.password", {h.str("not it"), wrong});
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str(trimmed(wrong))}), 0);
  EXPECT_EQ(g_checks, 2);
  // The refused text replaced the cache entry: the right one asks again.
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str(e)}), 1);
  EXPECT_EQ(g_checks, 3);
  // A text that is not hex gives -1, which callers can tell from the 0 of a refused password.
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str("XYZ")}), -1);
  // A long text is sized from its own length, not a one-byte count.
  std::string longer(512, 'A');
  EXPECT_EQ(lcall("verify.user.password", {h.str("anna"), h.str(longer)}), 0);
  // Takes the plain password. The login check's 0 becomes 1, while its other codes come back as
  // they are, so a caller must compare with 1 and not just test for non-zero.
  EXPECT_EQ(lcall("cmp.password", {h.str("anna"), h.str("s3cret pw")}), 1);
  EXPECT_EQ(lcall("cmp.password", {h.str("anna"), h.str("bad")}), 7);
  // No secret reached the log.
  for (const std::string& line : g_logged) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_EQ(line.find(k_key), std::string::npos);
  }
}

// shell starts nothing: the calling process ends with the call in the text.
TEST_F(EnvTest, ShellRefusesAndEndsTheProcess) {
  // Texts left from earlier would upset the count of one below.
  h.fatal_texts.clear();
  call("shell", {h.str("rm -rf %s /"), h.lng(2)});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Illegal shell( \"rm -rf %s /\", 2 ) function call");
}

TEST_F(EnvTest, Company) {
  h.proc->company = 100;
  EXPECT_EQ(lcall("get.compnr", {}), 100);
  EXPECT_EQ(lcall("compnr.check", {h.lng(100)}), 1);
  // al_settings is shared by the whole test program, so the old user type is put back at the end.
  // The checks in between are EXPECTs, which do not leave the test early.
  char saved = al_settings.usertype;
  al_settings.usertype = 'U';
  // With type 'U' a change to another company is refused and the process stays in 100; with 'S'
  // the same call succeeds and moves it to 200.
  EXPECT_EQ(lcall("compnr.check", {h.lng(200)}), 0);
  EXPECT_EQ(h.proc->company, 100);
  al_settings.usertype = 'S';
  EXPECT_EQ(lcall("compnr.check", {h.lng(200)}), 1);
  EXPECT_EQ(h.proc->company, 200);
  al_settings.usertype = saved;
}

}  // namespace
}  // namespace fmttest
