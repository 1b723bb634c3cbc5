// libFuzzer target of the run time's reader of the shell server: the input
// is what a server sends, answers to requests and exit statuses.
#include <cstdint>
#include <vector>

#include "builtins/bi_shell.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  al_stream* s = smemopen(copy.data(), copy.size(), "r");
  if (!s) return 0;
  sh_decode_server_bytes(s);
  sclose(s);
  return 0;
}
