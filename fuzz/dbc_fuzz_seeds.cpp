// Writes the seed corpus of the driver-protocol target: requests written by
// the client's encoders (first byte 0) and replies written by the driver's
// writers (first byte 2 * type + 1).
//   dbc_fuzz_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Fills a block with fixed sample values for each request type and turns it into files: one
// request, except for DD_INFO_TABLE, and three replies that differ in their return value. bytes_of
// lets an encoder write into a growing memory stream and puts the selector byte in front of the
// result. One counter numbers requests and replies together, so no name repeats within a run.
template <class F>
std::string bytes_of(char first, F&& f) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  f(s);
  // Flushed before the buffer is fetched, so that no written byte is still pending.
  sflush(s);
  uint8_t* data = nullptr;
  size_t len = 0;
  std::string out(1, first);
  if (smem_buffer(s, &data, &len) == 0 && data) out.append(reinterpret_cast<char*>(data), len);
  sclose(s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: dbc_fuzz_seeds DIR\n");
    return 2;
  }
  dbc_init_codec();
  std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  static uint8_t key[8] = {0, 0, 0, 1, 'a', 'b', ' ', ' '};
  static uint8_t missing[10] = {'q', 'a', 'c', 'u', 's', '1', '0', '0', 0, 5};
  std::vector<dbc_changed_table> changed = {{"qacus100", 1, 2, 3}};
  int n = 0;
  for (int type = 0; type < DBC_NTYPES; type++) {
    dbc_request_block b;
    dbc_block_reset(&b, type);
    std::strcpy(b.user, "john");
    std::strcpy(b.compnr_id, "/zre@host no-time");
    std::strcpy(b.version, "v");
    std::strcpy(b.session_name, "main");
    std::strcpy(b.table, "qacus100");
    b.key = key;
    b.key_len = sizeof key;
    b.key_room = sizeof key;
    b.msg = key;
    b.msg_len = 4;
    b.action = 1;
    b.missing = missing;
    b.missing_n = 1;
    b.changed = &changed;
    b.audit[0] = 1;
    // Stands in for the data part with a single byte, and passes a write failure on as -1.
    b.part = [](al_stream* s, dbc_request_block*, void*) { return sputc(206, s) < 0 ? -1 : 0; };
    if (type != DD_INFO_TABLE) {
      std::ofstream(dir + "/req" + std::to_string(n++), std::ios::binary)
          << bytes_of(0, [&](al_stream* s) { dbc_encode(&b, s); });
    }
    for (int32_t rv : {0, 513, 520}) {
      b.retval = rv;
      // Type 0 gives 1 and type 3 gives 7: always odd, so never the 0 of a request.
      std::ofstream(dir + "/rep" + std::to_string(n++), std::ios::binary)
          << bytes_of(char(2 * type + 1), [&](al_stream* s) { dbd_write_reply(&b, s); });
    }
  }
  return 0;
}
