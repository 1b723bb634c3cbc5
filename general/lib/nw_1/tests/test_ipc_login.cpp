/*
 * Tests the client side of the login and rexec exchanges against small scripted servers that run
 * on a thread of the test process. A network test gives FakeDaemon a serve function, calls the
 * client on the daemon's port and then checks the result, the message, the failure class and what
 * the daemon saw. The framing helpers are driven over a socket pair instead, where the test writes
 * the raw bytes itself. The failure class, the environment and the cached key are process-wide, so
 * tests set or clear them around the calls that depend on them.
 */
#include "general/lib/nw_1/ipc_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"

namespace {

// A one-connection daemon on a free loopback port; `serve` gets the
// accepted socket and may answer anything.
struct FakeDaemon {
  int listen_fd = -1;
  int port = 0;
  std::thread th;
  bool accepted = false;
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns. The thread captures this, so the object has to stay where it is until
  // the thread is joined.
  explicit FakeDaemon(std::function<void(int)> serve) {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind asked for port 0; this call overwrites the address with the one really bound, which
    // holds the port the kernel chose.
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listen_fd, 1);
    port = ntohs(a.sin_port);
    th = std::thread([this, serve] {
      int s = accept(listen_fd, nullptr, nullptr);
      // Taken when Stop() shuts the listener down before a client came: serve is not run and
      // accepted stays false.
      if (s < 0) return;
      accepted = true;
      serve(s);
      close(s);
    });
  }
  void Stop() {
    if (th.joinable()) {
      // Without a client the thread still waits in accept, and shutting the listener down wakes it
      // so that the join can finish. After the join, accepted and the variables written by serve
      // can be read without a race.
      shutdown(listen_fd, SHUT_RDWR);
      th.join();
    }
    close(listen_fd);
  }
  ~FakeDaemon() { Stop(); }
};

// Gathers up to n bytes however the stream splits them, and returns fewer if the peer closes or
// the read fails. It never asks for more than is still wanted, so later bytes stay on the socket.
std::string read_all_until(int s, size_t n) {
  std::string out;
  char buf[512];
  while (out.size() < n) {
    ssize_t k = recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
    if (k <= 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  return out;
}

// Builds a daemon answer: version, length of the body, then the body of status and NUL-terminated
// text, with numbers high byte first. For example reply(1, 0, "ok") gives 00 01, 00 05, 00 00, 'o'
// 'k' 00: the length 5 counts status, text and NUL but not the four header bytes.
std::string reply(uint16_t version, uint16_t status, const std::string& text) {
  std::string body;
  body += static_cast<char>(status >> 8);
  body += static_cast<char>(status);
  body += text;
  body += '\0';
  std::string r;
  r += static_cast<char>(version >> 8);
  r += static_cast<char>(version);
  r += static_cast<char>(body.size() >> 8);
  r += static_cast<char>(body.size());
  return r + body;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the whole test program.
void send_all(int s, const std::string& b) { (void)!send(s, b.data(), b.size(), MSG_NOSIGNAL); }

// Whether the client closed its end (a read sees the end at once).
bool peer_closed(int s) {
  char c;
  return recv(s, &c, 1, 0) == 0;
}

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests capture stderr and search it for log lines, so the log has to go there.
    log_set_mask(LOG_STDERR);
    set_server_start_error(0);
  }
};

}  // namespace

TEST_F(Login, RequestBlockIsNinetyBytesAndCarriesScrambledFields) {
  std::string got;
  FakeDaemon d([&](int s) {
    got = read_all_until(s, 90);
    send_all(s, reply(1, 0, ""));
  });
  ASSERT_STREQ(al_version_string(), "6.2");
  int status = -1;
  char msg[64];
  int s = login_daemon_exec("127.0.0.1", d.port, "user", "secret", 1, "x", &status, msg, sizeof msg);
  ASSERT_GE(s, 0) << msg;
  EXPECT_EQ(status, 0);
  // The daemon thread writes got, so it is joined before the checks read it.
  d.Stop();
  close(s);
  ASSERT_EQ(got.size(), 90u);
  // The header is a ten-byte name with its NUL, a two-byte version and a two-byte length that
  // counts only what follows: 14 + 76 = 90.
  EXPECT_EQ(got.substr(0, 10), std::string("VesKLogin\0", 10));
  EXPECT_EQ(got.substr(10, 2), std::string("\0\1", 2));
  EXPECT_EQ(got.substr(12, 2), std::string("\0\x4c", 2));  // 76
  EXPECT_EQ(got.substr(14, 2), std::string("\0\1", 2));
  char plain[64];
  // The user name fills 32 characters from offset 16 with its NUL at 48; the password fills the
  // next 32 from 49 with its NUL at 81.
  ASSERT_EQ(al_unscramble_passwd(got.substr(16, 32).c_str(), plain, sizeof plain), 0);
  EXPECT_STREQ(plain, "user");
  EXPECT_EQ(got[48], 0);
  ASSERT_EQ(qe_decrypt(got.substr(49, 32).c_str(), plain, sizeof plain, 1), 0);
  EXPECT_STREQ(plain, "secret");
  // The tail is the password's NUL, a two-byte 1, the command and the version string, each of
  // these two with its NUL. The NUL before the 6 is written with three octal digits because a
  // shorter escape would swallow the 6.
  EXPECT_EQ(got.substr(81, 9), std::string("\0\0\1x\0006.2\0", 9));
}

TEST_F(Login, StatusesSetTheFailureClassAndCloseTheSocket) {
  struct Case {
    uint16_t status;
    int cls;
  } cases[] = {{3, 2}, {1, 3}};
  for (const Case& c : cases) {
    bool closed = false;
    FakeDaemon d([&](int s) {
      read_all_until(s, 90);
      send_all(s, reply(1, c.status, "Login incorrect"));
      // This read waits until the client closes its end, so closed is set only after that, and
      // Stop() waits for it.
      closed = peer_closed(s);
    });
    set_server_start_error(0);
    int status = -1;
    char msg[64];
    EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, "user", "secret", 1, "x", &status, msg, sizeof msg), -1);
    d.Stop();
    EXPECT_EQ(status, c.status);
    EXPECT_STREQ(msg, "Login incorrect");
    EXPECT_EQ(get_server_start_error(), c.cls);
    EXPECT_TRUE(closed);
  }
}

// The command's output can come in the same segment as the reply: it stays
// on the socket for the caller.
TEST_F(Login, OutputBehindTheReplyStaysOnTheSocket) {
  FakeDaemon d([&](int s) {
    read_all_until(s, 90);
    // Reply and output leave in one send, so a client that read past the length given in the reply
    // would take the command's first bytes with it.
    send_all(s, reply(1, 0, "ok") + "command output\n");
  });
  int status = -1;
  char msg[64];
  int s = login_daemon_exec("127.0.0.1", d.port, "user", "secret", 1, "x", &status, msg, sizeof msg);
  ASSERT_GE(s, 0) << msg;
  EXPECT_EQ(status, 0);
  d.Stop();
  // Asks for more than the 15 bytes expected, so the read ends at the daemon's close and stray
  // extra bytes would show.
  EXPECT_EQ(read_all_until(s, 100), "command output\n");
  close(s);
}

TEST_F(Login, ActionZeroClosesAndAnswersZero) {
  FakeDaemon d([&](int s) {
    read_all_until(s, 90);
    send_all(s, reply(1, 0, ""));
  });
  int status = -1;
  char msg[64];
  // With action 0 success is 0 and not a descriptor, so the test has nothing to close.
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, "user", "secret", 0, "x", &status, msg, sizeof msg), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(Login, VersionMismatchDiscardsTheRest) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  // Version 2, length 5, five bytes of body, then 12 34, which belongs to whatever is read next.
  send_all(sp[1], std::string("\0\2\0\5abcde\x12\x34", 11));
  login_conn c;
  login_conn_init(&c, sp[0]);
  uint16_t status = 99, next = 0;
  char msg[16];
  testing::internal::CaptureStderr();
  EXPECT_EQ(qe_recv_reply(&c, &status, msg, sizeof msg), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Protocol mismatch (client: 1, daemon 2)"), std::string::npos) << err;
  // Reading 0x1234 here proves that exactly the five body bytes were dropped; status keeps its 99
  // because the body was never interpreted.
  ASSERT_EQ(qe_recv_u16(&c, &next), 0);
  EXPECT_EQ(next, 0x1234);
  EXPECT_EQ(status, 99);
  close(sp[0]);
  close(sp[1]);
  // Through the whole login: the class is the network's and the message says so.
  FakeDaemon d([&](int s) {
    read_all_until(s, 90);
    send_all(s, std::string("\0\2\0\5abcde", 9));
  });
  int st = 0;
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, "u", "p", 1, "x", &st, msg, sizeof msg), -1);
  EXPECT_EQ(st, 7);
  EXPECT_STREQ(msg, "Could not recv ");  // cut to the buffer
  EXPECT_EQ(get_server_start_error(), 3);
}

TEST_F(Login, FramingReadsSplitFieldsAndBoundsTexts) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  login_conn c;
  login_conn_init(&c, sp[0]);
  std::thread w([&] {
    // The two bytes of the first number arrive 20 ms apart, so the reader has to go on after a
    // short read.
    send_all(sp[1], std::string("\xAB", 1));
    usleep(20000);
    send_all(sp[1], std::string("\xCD" "long text\0" "\0\2\0\3xyz", 18));
  });
  uint16_t v = 0;
  ASSERT_EQ(qe_recv_u16(&c, &v), 0);
  w.join();
  EXPECT_EQ(v, 0xABCD);
  char small[5];
  // Only four characters and the NUL fit, but the rest of the text is consumed up to its NUL;
  // otherwise the block read below would start inside " text".
  ASSERT_EQ(qe_recv_string(&c, small, sizeof small), 0);
  EXPECT_STREQ(small, "long");
  uint16_t code = 0, n = 0;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(qe_recv_block(&c, &code, &bytes, &n), 0);
  EXPECT_EQ(code, 2);
  ASSERT_EQ(n, 3);
  // The block is counted and not terminated, hence the explicit length; the caller frees it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), "xyz");
  std::free(bytes);
  // A block cut short by the end of the connection keeps nothing.
  send_all(sp[1], std::string("\0\2\0\x10short", 9));
  close(sp[1]);
  // The header promises 16 bytes but only five come before the end. The pointer still holds the
  // freed block's address here, so the null check shows that the failing call cleared it.
  EXPECT_EQ(qe_recv_block(&c, &code, &bytes, &n), -1);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(get_server_start_error(), 3);
  close(sp[0]);
}

TEST_F(Login, RefusalsBeforeAnyConnection) {
  FakeDaemon d([&](int) {});
  int status = 42;
  char msg[64];
  testing::internal::CaptureStderr();
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, "u", "p", 2, "x", &status, msg, sizeof msg), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(msg, "Illegal action code");
  // An illegal action is refused before status is written, so the 42 from above survives.
  EXPECT_EQ(status, 42);
  EXPECT_NE(err.find("Illegal action code (2)"), std::string::npos);
  d.Stop();
  EXPECT_FALSE(d.accepted);
  // A command that would wrap the length field is not sent.
  FakeDaemon d2([&](int s) { read_all_until(s, 1 << 20); });
  std::string huge(70000, 'c');
  // 70000 bytes do not fit a 16-bit length, whose largest value is 65535. Unlike the illegal
  // action, this failure does set status.
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d2.port, "u", "p", 1, huge.c_str(), &status, msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "Could not send request block");
  EXPECT_EQ(status, 7);
}

TEST_F(Login, ConnectFailure) {
  FakeDaemon d([&](int) {});
  // Taking the port from a daemon that is then stopped gives a number that was free a moment ago.
  int port = d.port;
  d.Stop();  // nobody listens there now
  extern int sock_retry_ms;
  sock_retry_ms = 1;
  int status = 0;
  char msg[64];
  EXPECT_EQ(login_daemon_exec("127.0.0.1", port, "u", "p", 1, "x", &status, msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "Could not setup socket connection");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(get_server_start_error(), 3);
  // The variable is shared by the whole process, so it is set back for later tests; the checks
  // above are all EXPECT, so this line is reached even when one fails.
  sock_retry_ms = 1000;
}

TEST_F(Login, CryptMethods) {
  char out[256], back[256];
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetCryptMethod(4), nullptr);
  EXPECT_EQ(qe_encrypt("x", out, sizeof out, 4), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unknown crypt-method 4"), std::string::npos);
  // Method 1 needs room for 32 characters; method 2 for the text.
  EXPECT_EQ(qe_encrypt("pw", out, 32, 1), -1);
  // 32 characters and the NUL make 33, so 32 was one too few.
  ASSERT_EQ(qe_encrypt("pw", out, 33, 1), 0);
  ASSERT_EQ(qe_decrypt(out, back, sizeof back, 1), 0);
  EXPECT_STREQ(back, "pw");
  EXPECT_EQ(qe_encrypt("abc", out, 3, 2), -1);
  // Four characters and the NUL fit five bytes exactly; the 0xff checks that a byte with the high
  // bit set survives the round trip.
  ASSERT_EQ(qe_encrypt("abc\xff", out, 5, 2), 0);
  EXPECT_STRNE(out, "abc\xff");
  ASSERT_EQ(qe_decrypt(out, back, sizeof back, 2), 0);
  EXPECT_STREQ(back, "abc\xff");
}

TEST_F(Login, MethodThreeKeyComesFromTheSettings) {
  char t[] = "/tmp/loginkeyXXXXXX";
  std::string zre = mkdtemp(t);
  mkdir((zre + "/lib").c_str(), 0755);
  setenv("ZRE", zre.c_str(), 1);
  setenv("ZRE_NAME", "Inst1", 1);
  qe_forget_key();
  char out[256], back[256];
  testing::internal::CaptureStderr();
  EXPECT_EQ(qe_encrypt("text", out, sizeof out, 3), -1);  // no settings: no key
  testing::internal::GetCapturedStderr();
  std::ofstream(zre + "/lib/registry") << "Inst1\\Login\\LoginKey1: sz:0123456789ABCDEF\n"
                                          "Inst1\\Login\\LoginKey2: sz:FEDCBA9876543210\n"
                                          "Inst1\\Login\\LoginKey3: sz:0011223344556677\n"
                                          "Inst1\\Login\\LoginKey4: sz:8899AABBCCDDEEFF\n";
  // Drops what the failed attempt above may have left, so that the key is built from the file just
  // written.
  qe_forget_key();
  ASSERT_EQ(qe_encrypt("text", out, sizeof out, 3), 0);
  char direct[256];
  // The expected key is the four 16-digit parts in the order 1 to 4, 64 digits in all; the result
  // 32 is the length of the encrypted text.
  ASSERT_EQ(twofish_encrypt_string("text", direct, sizeof direct,
                                   "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF"),
            32);
  EXPECT_STREQ(out, direct);  // the parts joined in order
  ASSERT_EQ(qe_decrypt(out, back, sizeof back, 3), 0);
  EXPECT_STREQ(back, "text");
  qe_forget_key();
  unsetenv("ZRE");
  unsetenv("ZRE_NAME");
  std::system(("rm -rf '" + zre + "'").c_str());
}

#include "general/lib/nw_1/ipc_rlogin.h"

TEST_F(Login, RexecRequestAndAnswers) {
  // One answer of the service and what the client must make of it; cls and logged are checked only
  // when no socket is expected.
  struct Case {
    std::string answer;
    int rc_ok;  // 1: socket expected
    int cls;
    const char* logged;
  } cases[] = {
      {std::string("\0", 1), 1, 0, nullptr},
      {"\x01Permission denied\nnot logged", 0, 2, "Permission denied"},
      {"", 0, 3, "recv() failed"},  // the service hangs up
  };
  for (const Case& c : cases) {
    std::string got;
    FakeDaemon d([&](int s) {
      // The request is four NUL-terminated strings: an empty one, where rexec puts the port for a
      // separate error stream, then user, password and command: 1 + 5 + 3 + 9 = 18 bytes.
      got = read_all_until(s, 18);
      send_all(s, c.answer);
    });
    // The starting class always differs from the expected one (2 where 3 is due, 4 where 2 is
    // due), so a match can only come from rexec_exec itself.
    set_server_start_error(c.cls == 3 ? 2 : 4);  // a stale class from before
    char host[64] = "127.0.0.1";
    testing::internal::CaptureStderr();
    int s = rexec_exec(host, sizeof host, d.port, "user", "pw", "/bin/cmd", nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    d.Stop();
    EXPECT_EQ(got, std::string("\0user\0pw\0/bin/cmd\0", 18));
    if (c.rc_ok) {
      EXPECT_GE(s, 0);
      close(s);
      continue;
    }
    EXPECT_EQ(s, -1);
    EXPECT_EQ(get_server_start_error(), c.cls) << c.answer;
    EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    // The refusal text ends at its newline; what follows must not reach the log.
    EXPECT_EQ(err.find("not logged"), std::string::npos);
  }
}
