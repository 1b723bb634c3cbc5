// libFuzzer target of the shell server's request decoder and its word
// splitter: the input is what the run time would send on the connection.
#include <cstdint>
#include <vector>

#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/sh_server/sh_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  al_stream* s = smemopen(copy.data(), copy.size(), "r");
  if (!s) return 0;
  for (int i = 0; i < 4; i++) {
    sh_request r;
    bool ok = sh_read_request(s, &r);
    if (r.program.size() >= SH_PROGRAM_MAX || r.args.size() >= SH_ARGS_MAX) __builtin_trap();
    for (const std::string& w : sh_split_words(r.args))
      if (w.size() > r.args.size()) __builtin_trap();
    if (!ok) break;
  }
  sclose(s);
  return 0;
}
