// The rexec login: user, password and command go out in clear and one
// status byte comes back. Only hosts whose remote information names UNILOG
// use it (ipc_logins.cpp), so that no password travels in clear by default.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/os/os_sock.h"

namespace {

bool send_text(int s, const char* t) {
  size_t n = std::strlen(t) + 1;
  while (n > 0) {
    ssize_t k = os_send(s, t, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    t += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

ssize_t recv_byte(int s, char* c) {
  ssize_t k;
  do k = os_recv(s, c, 1, 0);
  while (k < 0 && errno == EINTR);
  return k;
}

}  // namespace

int rexec_exec(char* host, size_t hostsize, int port, const char* user, const char* password, const char* command,
               int* errport) {
  if (errport) *errport = -1;  // no error port is ever set up
  int s = sock_connect(host, hostsize, nullptr, -port, SOCK_OPT_HOSTNAME | SOCK_OPT_RETRY, -1, nullptr);
  if (s < 0) {
    set_server_start_error(3);
    return -1;
  }
  int cls = 0;
  char c = 1;
  // A failed send ends the login at once: nothing after it can succeed.
  if (!send_text(s, "") || !send_text(s, user) || !send_text(s, password) || !send_text(s, command)) {
    Log_mesg(LOG_HERE, "VeskRexec", LOG_ERRNO, "send() failed");
    cls = 3;
  } else if (recv_byte(s, &c) != 1) {
    if (errno == 0) errno = ECONNRESET;
    Log_mesg(LOG_HERE, "VeskRexec", LOG_ERRNO, "recv() failed");
    cls = 3;
  } else if (c == 0) {
    return s;
  } else {
    char text[256];
    size_t n = 0;
    char ch;
    while (n < sizeof text - 1 && recv_byte(s, &ch) == 1 && ch != '\n') text[n++] = ch;
    text[n] = 0;
    Log_mesg(LOG_HERE, "VeskRexec", 0, "%s", text);
    cls = 2;
  }
  // The class belongs to this failure, never to an earlier one.
  set_server_start_error(cls ? cls : 1);
  sock_close(s);
  return -1;
}
