// tlxscramble: reads a password (one line) from standard input and writes
// its scrambled form, as the remote information file lib/user/r<user>
// holds it. The password is never taken from the command line, where other
// users could see it.
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_opt.h"

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: tlxscramble < PASSWORD-LINE\n"
                         "  Writes the scrambled form of the password on standard input, as the remote\n"
                         "  information file lib/user/r<user> holds it.\n"))
    return 0;
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return 2;
  line[std::strcspn(line, "\r\n")] = 0;
  char out[33];
  int rc = al_scramble_passwd(line, out);
  explicit_bzero(line, sizeof line);
  if (rc != 0) {
    std::fprintf(stderr, "tlxscramble: password too long (at most 31 characters, fewer with blanks)\n");
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}
