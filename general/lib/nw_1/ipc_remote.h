// The remote information file lib/user/r<user>: how this user logs in to
// each host that servers are booted on. It holds scrambled passwords, so it
// is used only when it belongs to the user and nobody else may read it.
//
// Line forms (words split at blanks and tabs; '#' comments):
//   host [proto[:port]!]root                      (SSPI only: no password)
//   host [proto[:port]!]root password|NP|*
//   host [proto[:port]!]root account password
//   host [proto[:port]!]root user password yes|no yes|no
// proto: VESK (1), SSPI (2), UNILOG (3); the password is 32 scrambled
// characters.
#pragma once

#include <cstddef>
#include <cstdint>

struct remote_info {
  char host[128];
  char rroot[256];
  char password[33];  // plain, after unscrambling; wipe after use
  char user[32];
  char account[131];
  int32_t sw1, sw2;
  char port[12];
  int32_t proto;      // 0 none, 1 VESK, 2 SSPI, 3 UNILOG
};

int read_remote_info(remote_info* info, const char* host);
// Undoes the password scrambling: 32 characters in, the password out (at
// most size-1 bytes). 0, or -1 for a text that is not 32 characters.
int ipc_unscramble_password(const char* scrambled, char* out, size_t size);
// Forgets the cached file (tests).
void read_remote_info_reset();
