// The client of the own login daemon, the framing it shares with the SSPI
// login, and the crypt methods that protect secrets on the wire.
//
// Request block (client to daemon): "VesKLogin\0", version u16 (1), length
// u16 (bytes that follow), crypt method u16 (1), user and password
// encrypted by that method (each NUL-ended), action u16 (0 run and close,
// 1 keep the connection as the command's channel), command\0, version
// text\0. Reply block: version u16 (1), length u16, status u16 (0 success,
// 3 refused by the daemon), message\0. Every u16 goes most significant byte
// first.
//
// Crypt methods: 1 the password scrambler (a scrambled password is as good
// as plain: it hides a secret from a casual look, no more), 2 a fixed byte
// shift, 3 Twofish string encryption under the installation's key: four
// values "LoginKey1".."LoginKey4" (16 hex digits each) of the settings file
// under the subkey "Login", joined in that order. The key is read once per
// run; without all four values method 3 fails.
//
// Every failure returns -1 with the start-failure class set (3 for the
// network, 2 for a refusal by the daemon). Passwords are never logged.
#pragma once

#include <cstddef>
#include <cstdint>

struct login_conn {
  int sock;
  uint8_t buf[512];
  size_t pos;    // read position in buf
  size_t count;  // received bytes not yet taken
};
void login_conn_init(login_conn* c, int sock);

constexpr int LOGIN_DEFAULT_PORT = 7150;
constexpr size_t LOGIN_COMMAND_MAX = 4096;  // keeps the u16 length from wrapping

struct crypt_method {
  int number;
  int (*encrypt)(const char* text, char* out, size_t size);  // 0 or -1
  int (*decrypt)(const char* text, char* out, size_t size);
};
// The row of method `number`, or null after "Unknown crypt-method %d".
const crypt_method* GetCryptMethod(int number);
int qe_encrypt(const char* text, char* out, size_t size, int method);
int qe_decrypt(const char* text, char* out, size_t size, int method);
// Forgets the method-3 key (tests; the settings file changed).
void qe_forget_key();

// Framing: 0 or -1.
int qe_send_raw(login_conn* c, const void* bytes, size_t n);
int qe_send_string(login_conn* c, const char* text);
int qe_send_text(login_conn* c, const char* text);
int qe_send_u16(login_conn* c, uint16_t value);
// The text with its NUL, n as u16, then the n bytes.
int qe_send_block(login_conn* c, const char* text, const void* bytes, uint16_t n);
int qe_recv_u16(login_conn* c, uint16_t* value);
// A NUL-ended text; at most size bytes (NUL included) are kept, the rest up
// to the NUL discarded. A text longer than 65535 bytes fails.
int qe_recv_string(login_conn* c, char* buf, size_t size);
int qe_recv_raw(login_conn* c, void* buf, size_t n);
int qe_skip(login_conn* c, size_t n);
// A u16 code, a u16 count and that many bytes into a new buffer (free()
// it; NUL-ended behind the count). Nothing is kept on failure.
int qe_recv_block(login_conn* c, uint16_t* code, uint8_t** bytes, uint16_t* n);
int qe_fill(login_conn* c, size_t wanted);

int qe_send_request(login_conn* c, const char* user, const char* password, int action, const char* command);
int qe_recv_reply(login_conn* c, uint16_t* status, char* msg, size_t size);

// port > 0 unchanged; else the service "VeskLogin"/"tcp", else 7150.
int login_port(int port);
// Runs `command` through the login daemon of `host`. Action 1: the
// connected socket; action 0: 0; or -1 with *status (not for an illegal
// action) and msg (cut to size, NUL-ended) filled.
int login_daemon_exec(const char* host, int port, const char* user, const char* password, int action,
                      const char* command, int* status, char* msg, size_t size);
