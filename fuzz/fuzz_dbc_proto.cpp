// libFuzzer target: the driver protocol's decoders. The first byte picks
// the side: even, the driver reads the rest as requests (with the
// dictionary body after a DD_INFO_TABLE); odd, the client decodes the rest
// as the reply to a request of type (byte / 2) % 14.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

namespace {

int view_reply(al_stream* s, dbc_request_block*, void*) { return sgetc(s) >= 0 ? 0 : -1; }
int view_message(al_stream*, dbc_request_block*, void*) { return 0; }

void driver_side(const uint8_t* data, size_t size) {
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  if (!rd) return;
  uint8_t room[4096];
  dbc_request_block b;
  for (int n = 0; n < 64; n++) {
    b.key = room;
    b.key_room = sizeof room;
    if (dbd_read_request(&b, rd) != 0) break;
    if (b.type == DD_INFO_TABLE) {
      dbc_dd_info info;
      if (dbc_read_dd_info(rd, &info) != 0) break;
    }
  }
  sclose(rd);
}

void client_side(int type, const uint8_t* data, size_t size) {
  static bool ready = dbc_init_codec() == 0;
  (void)ready;
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  al_stream* wr = smemopen_grow("w+", 0, 0);
  if (!rd || !wr) return;
  std::vector<dbc_changed_table> changed;
  uint8_t row[64];
  dbc_request_block& b = dbc_block;
  b.changed = &changed;
  dbc_block_reset(&b, type);
  b.key = row;
  b.key_room = sizeof row;
  b.action = size > 0 ? data[0] & 7 : 1;
  b.part = view_message;
  b.reply_part = view_reply;
  if (type != DD_INFO_TABLE) dbc_exchange(&b, rd, wr, false);
  b.changed = nullptr;
  sclose(rd);
  sclose(wr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    driver_side(data + 1, size - 1);
  else
    client_side((data[0] / 2) % DBC_NTYPES, data + 1, size - 1);
  return 0;
}
