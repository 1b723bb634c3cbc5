// Writes the seed corpora of the file-protocol targets: the exchange of the
// client script with the server, recorded in a temporary directory.
//   fs_fuzz_seeds DIR  ->  DIR/fs_request/exchange, DIR/fs_reply/exchange
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "peers/fs/fs_fuzz.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: fs_fuzz_seeds DIR\n");
    return 2;
  }
  char tmp[] = "/tmp/fs_seeds_XXXXXX";
  if (!mkdtemp(tmp)) return 1;
  std::string requests, replies;
  bool ok = fs_record_exchange(tmp, &requests, &replies);
  std::system((std::string("rm -rf '") + tmp + "'").c_str());
  if (!ok) return 1;
  std::string dir = argv[1];
  for (const char* sub : {"", "/fs_request", "/fs_reply"}) mkdir((dir + sub).c_str(), 0755);
  std::ofstream(dir + "/fs_request/exchange", std::ios::binary) << requests;
  std::ofstream(dir + "/fs_reply/exchange", std::ios::binary) << replies;
  return 0;
}
