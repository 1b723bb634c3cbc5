// The own login daemon's client: request and reply blocks, the buffered
// framing over the login socket, and the crypt-method table.
#include "general/lib/nw_1/ipc_login.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/os/os_sock.h"

namespace {

// ---- crypt methods ----

int scramble_encrypt(const char* text, char* out, size_t size) {
  // al_scramble_passwd is not told the size of out, so the room has to be checked before the call.
  if (size < 33) return -1;
  return al_scramble_passwd(text, out);
}
int scramble_decrypt(const char* text, char* out, size_t size) { return al_unscramble_passwd(text, out, size); }

constexpr int shift = 7;  // method 2; both sides use the one value
// Adds by to each byte, so 'A' (65) goes out as 'H' (72) and -7 brings it back. The length stays
// the same; a text of 5 needs 6 bytes of room.
int shift_move(const char* text, char* out, size_t size, int by) {
  size_t n = std::strlen(text);
  if (n + 1 > size) return -1;
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + by);
  out[n] = 0;
  return 0;
}
int shift_encrypt(const char* t, char* o, size_t s) { return shift_move(t, o, s, shift); }
int shift_decrypt(const char* t, char* o, size_t s) { return shift_move(t, o, s, -shift); }

// The method-3 key: four settings joined once per run, never compiled in.
std::string key3;
bool key3_built;
const char* method3_key() {
  // Built but empty means an earlier attempt failed. That result is kept, so the settings are not
  // queried again until qe_forget_key.
  if (key3_built) return key3.empty() ? nullptr : key3.c_str();
  key3_built = true;
  std::string k;
  for (int i = 1; i <= 4; i++) {
    char name[16], part[64];
    std::snprintf(name, sizeof name, "LoginKey%d", i);
    if (!al_reg_query("Login", name, part, sizeof part) || std::strlen(part) != 16) {
      Log_mesg(LOG_HERE, "GetCryptMethod", 0, "crypt-method 3: setting Login\\%s missing or not 16 hex digits", name);
      return nullptr;
    }
    k += part;
  }
  key3 = k;
  // explicit_bzero is used since the compiler may drop a plain memset on a string about to be
  // destroyed.
  explicit_bzero(k.data(), k.size());
  return key3.c_str();
}
int twofish_encrypt(const char* t, char* o, size_t s) {
  const char* key = method3_key();
  return key && twofish_encrypt_string(t, o, s, key) > 0 ? 0 : -1;
}
int twofish_decrypt(const char* t, char* o, size_t s) {
  const char* key = method3_key();
  // Zero counts as success here, whereas encryption needs a positive result.
  return key && twofish_decrypt_string(t, o, s, key) >= 0 ? 0 : -1;
}

// The row numbered 0 ends the search in GetCryptMethod, so new methods go before it and need a
// nonzero number.
const crypt_method crypt_methods[] = {
    {1, scramble_encrypt, scramble_decrypt},
    {2, shift_encrypt, shift_decrypt},
    {3, twofish_encrypt, twofish_decrypt},
    {0, nullptr, nullptr},
};

void set_msg(char* msg, size_t size, const char* text) {
  if (msg && size) std::snprintf(msg, size, "%s", text);
}

}  // namespace

void qe_forget_key() {
  // Wiped before clear(), which only resets the length and would leave the digits in memory.
  // Pointers returned earlier by method3_key are no longer usable after this.
  if (!key3.empty()) explicit_bzero(key3.data(), key3.size());
  key3.clear();
  key3_built = false;
}

const crypt_method* GetCryptMethod(int number) {
  for (const crypt_method* m = crypt_methods; m->number; m++)
    if (m->number == number) return m;
  Log_mesg(LOG_HERE, "GetCryptMethod", 0, "Unknown crypt-method %d", number);
  return nullptr;
}

int qe_encrypt(const char* text, char* out, size_t size, int method) {
  const crypt_method* m = GetCryptMethod(method);
  return m && m->encrypt(text, out, size) == 0 ? 0 : -1;
}
int qe_decrypt(const char* text, char* out, size_t size, int method) {
  const crypt_method* m = GetCryptMethod(method);
  return m && m->decrypt(text, out, size) == 0 ? 0 : -1;
}

// Must run before the first receive: qe_fill and the readers rely on pos + count staying within
// buf.
void login_conn_init(login_conn* c, int sock) {
  c->sock = sock;
  c->pos = c->count = 0;
}

// ---- sending ----

int qe_send_raw(login_conn* c, const void* bytes, size_t n) {
  // send() may accept only part of the data, so the loop carries on with the rest: of 10 bytes
  // with 4 taken, 6 remain.
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t k = os_send(c->sock, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      Log_mesg(LOG_HERE, "VeskLogin", LOG_ERRNO, "send() failed");
      set_server_start_error(3);
      return -1;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}
int qe_send_string(login_conn* c, const char* text) { return qe_send_raw(c, text, std::strlen(text) + 1); }
int qe_send_text(login_conn* c, const char* text) { return qe_send_string(c, text); }
// Shifting fixes the byte order whatever the machine's own: 0x1234 goes out as 0x12, 0x34.
int qe_send_u16(login_conn* c, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return qe_send_raw(c, b, 2);
}
int qe_send_block(login_conn* c, const char* text, const void* bytes, uint16_t n) {
  if (qe_send_string(c, text) != 0 || qe_send_u16(c, n) != 0) return -1;
  return qe_send_raw(c, bytes, n);
}

// ---- receiving ----

int qe_fill(login_conn* c, size_t wanted) {
  // Unread bytes are moved to the front so the free room is one piece behind them. One successful
  // call may bring fewer bytes than wanted, so callers loop.
  if (c->count == 0) c->pos = 0;
  if (c->pos > 0) {
    std::memmove(c->buf, c->buf + c->pos, c->count);
    c->pos = 0;
  }
  size_t room = sizeof c->buf - c->count;
  // Never asks the socket for more than wanted; later bytes stay there for whoever reads the
  // socket next.
  size_t want = wanted < room ? wanted : room;
  if (want == 0) return 0;
  ssize_t k;
  do k = os_recv(c->sock, c->buf + c->count, want, 0);
  while (k < 0 && errno == EINTR);
  if (k <= 0) {
    // An orderly close does not set errno, so the log line would otherwise show a stale error.
    if (k == 0) errno = ECONNRESET;
    Log_mesg(LOG_HERE, "VeskLogin", LOG_ERRNO, "recv() failed");
    set_server_start_error(3);
    return -1;
  }
  c->count += static_cast<size_t>(k);
  return 0;
}

// Takes buffered bytes first and refills only when none are left: 1000 bytes need at least two
// fills, as buf holds 512. A null buf discards the data, which is how qe_skip works.
int qe_recv_raw(login_conn* c, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    if (c->count == 0 && qe_fill(c, n) != 0) return -1;
    size_t take = n < c->count ? n : c->count;
    if (p) {
      std::memcpy(p, c->buf + c->pos, take);
      p += take;
    }
    c->pos += take;
    c->count -= take;
    n -= take;
  }
  return 0;
}
int qe_skip(login_conn* c, size_t n) { return qe_recv_raw(c, nullptr, n); }

int qe_recv_u16(login_conn* c, uint16_t* v) {
  // The two bytes may arrive separately; with one buffered, just one more is requested.
  while (c->count < 2)
    if (qe_fill(c, 2 - c->count) != 0) return -1;
  *v = static_cast<uint16_t>(c->buf[c->pos] << 8 | c->buf[c->pos + 1]);
  c->pos += 2;
  c->count -= 2;
  return 0;
}

// total counts what was read, o what was kept. With size 4, "abcdef" is read to its NUL but leaves
// "abc". The limit stops a peer that never sends a NUL.
int qe_recv_string(login_conn* c, char* buf, size_t size) {
  size_t o = 0;
  for (size_t total = 0;; total++) {
    if (total > 65535) {
      Log_mesg(LOG_HERE, "VeskLogin", 0, "text from the peer has no end");
      set_server_start_error(3);
      if (size) buf[size - 1] = 0;
      return -1;
    }
    // One byte at a time: what follows the reply on the connection is the
    // command's own output, which the caller reads from the socket.
    if (c->count == 0 && qe_fill(c, 1) != 0) {
      if (size) buf[o < size ? o : size - 1] = 0;
      return -1;
    }
    char ch = static_cast<char>(c->buf[c->pos++]);
    c->count--;
    if (o + 1 < size) buf[o++] = ch;
    if (ch == 0) break;
  }
  if (size) buf[o < size ? o : size - 1] = 0;
  return 0;
}

int qe_recv_block(login_conn* c, uint16_t* code, uint8_t** bytes, uint16_t* n) {
  *bytes = nullptr;
  *n = 0;
  uint16_t len;
  if (qe_recv_u16(c, code) != 0 || qe_recv_u16(c, &len) != 0) return -1;
  // The extra byte holds the closing NUL and keeps the request above zero for an empty block.
  auto* b = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len) + 1));
  if (!b) return -1;
  if (qe_recv_raw(c, b, len) != 0) {
    std::free(b);
    return -1;
  }
  b[len] = 0;
  *bytes = b;
  *n = len;
  return 0;
}

// ---- request and reply ----

int qe_send_request(login_conn* c, const char* user, const char* password, int action, const char* command) {
  char u[256], p[256];
  int rc = -1;
  // cl and ver are set before the first goto, and len has its own block, because C++ forbids
  // jumping over an initialisation into its scope.
  size_t cl = std::strlen(command);
  const char* ver = al_version_string();
  if (qe_encrypt(user, u, sizeof u, 1) != 0 || qe_encrypt(password, p, sizeof p, 1) != 0) {
    Log_mesg(LOG_HERE, "VeskLogin", 0, "Encryption failure");
    goto done;
  }
  if (cl > LOGIN_COMMAND_MAX) {
    Log_mesg(LOG_HERE, "VeskLogin", 0, "command of %zu bytes too long for the request block", cl);
    goto done;
  }
  {
    // The 8 is the crypt method and action at two bytes each plus four NULs. Texts of 32, 32, 10
    // and 5 bytes give 87.
    size_t len = std::strlen(u) + std::strlen(p) + cl + std::strlen(ver) + 8;
    if (qe_send_string(c, "VesKLogin") != 0 || qe_send_u16(c, 1) != 0 ||
        qe_send_u16(c, static_cast<uint16_t>(len)) != 0 || qe_send_u16(c, 1) != 0 || qe_send_string(c, u) != 0 ||
        qe_send_string(c, p) != 0 || qe_send_u16(c, static_cast<uint16_t>(action)) != 0 ||
        qe_send_string(c, command) != 0 || qe_send_string(c, ver) != 0)
      goto done;
  }
  rc = 0;
done:
  // Reached on success and failure alike, so the encrypted password does not stay on the stack.
  explicit_bzero(p, sizeof p);
  return rc;
}

// Returns 0 for any complete reply, even a refusal; the caller has to look at status. The length
// serves only to skip the body of an unknown version, as a version 1 message ends at its NUL.
int qe_recv_reply(login_conn* c, uint16_t* status, char* msg, size_t size) {
  uint16_t version, length;
  if (qe_recv_u16(c, &version) != 0 || qe_recv_u16(c, &length) != 0) return -1;
  if (version != 1) {
    Log_mesg(LOG_HERE, "VeskLogin", 0, "Protocol mismatch (client: %d, daemon %d)", 1, version);
    qe_skip(c, length);
    set_server_start_error(3);
    return -1;
  }
  if (qe_recv_u16(c, status) != 0) return -1;
  return qe_recv_string(c, msg, size);
}

int login_port(int port) {
  if (port > 0) return port;
  const servent* se = get_service("VeskLogin", "tcp");
  // s_port is in network byte order.
  return se ? ntohs(static_cast<uint16_t>(se->s_port)) : LOGIN_DEFAULT_PORT;
}

// Connects, sends the request and waits for the reply. Only a successful action 1 leaves the
// socket open, and it then belongs to the caller. Status 7 is set on this side when no complete
// reply was obtained; other values come from the daemon.
int login_daemon_exec(const char* host, int port, const char* user, const char* password, int action,
                      const char* command, int* status, char* msg, size_t size) {
  if (action != 0 && action != 1) {
    Log_mesg(LOG_HERE, "VeskLogin", 0, "Illegal action code (%d)", action);
    set_msg(msg, size, "Illegal action code");
    return -1;
  }
  char h[256];
  std::snprintf(h, sizeof h, "%s", host ? host : "");
  int s = sock_connect(h, sizeof h, nullptr, -login_port(port), SOCK_OPT_HOSTNAME | SOCK_OPT_RETRY, -1, nullptr);
  if (s < 0) {
    set_server_start_error(3);
    set_msg(msg, size, "Could not setup socket connection");
    *status = 7;
    return -1;
  }
  login_conn c;
  login_conn_init(&c, s);
  if (qe_send_request(&c, user, password, action, command) != 0) {
    set_server_start_error(3);
    set_msg(msg, size, "Could not send request block");
    *status = 7;
    sock_close(s);
    return -1;
  }
  uint16_t st = 0;
  if (qe_recv_reply(&c, &st, msg, size) != 0) {
    set_server_start_error(3);
    // Replaces whatever part of the daemon's message had already arrived.
    set_msg(msg, size, "Could not recv response block");
    *status = 7;
    sock_close(s);
    return -1;
  }
  *status = st;
  if (st != 0) {
    // The daemon's status 3, a refusal, becomes start-failure class 2; other failures count as
    // class 3.
    set_server_start_error(st == 3 ? 2 : 3);
    sock_close(s);
    return -1;
  }
  if (action == 0) {
    sock_close(s);
    return 0;
  }
  // c and its buffer end here. Nothing is lost, since the reply was read with requests for just
  // the bytes needed and the command's output is still in the socket.
  return s;
}
