// libFuzzer target of the login client's decoders: the input is what a
// login daemon sends, read as a reply block and then as security blocks
// until the input ends or a block is refused.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (log_set_mask(0), true);
  (void)quiet;
  if (size > 60000) size = 60000;  // what one socket buffer holds
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return 0;
  for (size_t off = 0; off < size;) {
    ssize_t k = write(sp[1], data + off, size - off);
    if (k <= 0) break;
    off += static_cast<size_t>(k);
  }
  shutdown(sp[1], SHUT_WR);
  login_conn c;
  login_conn_init(&c, sp[0]);
  uint16_t status = 0;
  char msg[64];
  if (qe_recv_reply(&c, &status, msg, sizeof msg) == 0 && std::strlen(msg) >= sizeof msg) __builtin_trap();
  for (int i = 0; i < 64; i++) {
    uint16_t code, n;
    uint8_t* bytes;
    if (qe_recv_block(&c, &code, &bytes, &n) != 0) {
      if (bytes) __builtin_trap();  // nothing is kept on failure
      break;
    }
    if (bytes[n] != 0) __builtin_trap();
    std::free(bytes);
  }
  close(sp[0]);
  close(sp[1]);
  return 0;
}
