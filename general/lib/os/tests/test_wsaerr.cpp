// The socket error table: the numbers that 4GL programs compare against.
#include <gtest/gtest.h>

#include <cerrno>

#include "general/lib/os/os_wsaerr.h"

TEST(WsaError, TheNumbersProgramsTest) {
  const struct {
    int err, wsa;
  } rows[] = {{0, 0},          {EADDRINUSE, 10048}, {ECONNRESET, 10054}, {ETIMEDOUT, 10060},
              {ECONNREFUSED, 10061}, {OS_EHOSTNOTFOUND, 11001}, {EMFILE, 10024}, {EWOULDBLOCK, 10035},
              {ENOENT, ENOENT}};
  for (const auto& r : rows) EXPECT_EQ(os_wsa_error(r.err), r.wsa) << r.err;
}
