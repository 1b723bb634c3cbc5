// libFuzzer target: the display protocol's frame search, header and
// attribute readers on either side and in either mode (ds_fuzz.h), and the
// frame measure of a server beside them. The run time's side reads every
// class body the server may send (replies and their errors, events and
// extended events, signals, fatal errors, DLL calls) with the readers of
// ds_event.h, for a process that exists (even ids) or not (odd ones). In
// the split mode the run time assembles the frames from reads cut anywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_mstream.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

ds_reply_record record;
ds_reply_record* lookup(int32_t pid) { return pid % 2 == 0 ? &record : nullptr; }

// A server's reading of the run time's requests and synchronises.
void read_as_server(ds_state& st, ds_attr_block& rec) {
  int32_t cls = DsReadShort(st);
  if (cls != DS_CLASS_REQUEST && cls != DS_CLASS_REPLY && cls != DS_CLASS_DLL) return;
  int32_t type, pid, object, count;
  DsReadHeader(st, &type, &pid, &object, &count);
  DsClearReceived(st);
  // Beyond 32 attributes the slots are used again, as a reader that
  // drops the surplus would.
  for (int32_t i = 0; i < count && i < 64 && !(st.in->flags & SF_EOF); i++) {
    if (i % DS_MAX_ATTRIBUTES == 0) DsResetAttrBlock(rec);
    DsReadAttribute(st, rec, rec.slots[i % DS_MAX_ATTRIBUTES]);
  }
  DsResetAttrBlock(rec);
}

// The run time's reading of one message of the server, by its class.
void read_as_run_time(ds_state& st, ds_attr_block& ext) {
  int32_t event[DS_EVENT_WORDS] = {};
  bool found;
  int32_t pid, a, b, c;
  char call[256];
  switch (DsReadShort(st)) {
    case DS_CLASS_REPLY: DsReadReply(st, lookup, &found); break;
    case DS_CLASS_REPLY_ERROR: DsReadReplyError(st, lookup, &found); break;
    case DS_CLASS_EVENT: DsReadEvent(st, event); break;
    case DS_CLASS_EXT_EVENT: DsReadExtEvent(st, event, &ext); break;
    case DS_CLASS_SIGNAL: DsReadSignalData(st, &a, &b, &c); break;
    case DS_CLASS_FATAL: DsReadMulFatalError(st, &a); break;
    case DS_CLASS_DLL: DsReadDLLMessage(st, lookup, call, sizeof call, &pid, &found); break;
    default: break;
  }
}

// The frames of an assembling state fed `bytes` in reads of the given
// sizes (cycled; the whole input at once when there are none): the class
// and length of each frame its readers took, in order. The reads are cut
// anywhere, inside a mark, a header or a value: a frame is read only once
// it is whole, so the frames must be those of the whole input.
std::vector<std::pair<int32_t, size_t>> assembled(bool utf8, const uint8_t* bytes, size_t n,
                                                  const std::vector<size_t>& cuts) {
  ds_state st;
  ds_fuzz_quiet_state(st, false, utf8);
  st.assemble = true;
  ds_attr_block ext{};
  std::vector<std::pair<int32_t, size_t>> frames;
  size_t at = 0, turn = 0;
  while (at < n && frames.size() < 256) {
    size_t k = cuts.empty() ? n : std::min(cuts[turn++ % cuts.size()], n - at);
    DsFeedInput(st, bytes + at, k);
    at += k;
    while (frames.size() < 256 && DsReadMessageNumber(st)) {
      int32_t cls = int32_t(al_get_be16(st.view.base + 2));
      read_as_run_time(st, ext);
      frames.emplace_back(cls, size_t(st.view.ptr - st.view.base));
    }
  }
  DsResetAttrBlock(ext);
  DsResetAttrBlock(record.block);
  record = ds_reply_record{};
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ds_state st;
  bool server = data[0] & 1;
  if (!server && (data[0] & 4)) {
    // Read sizes 1 to 32 from the high bits and the first bytes.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size && i < 9; i++) cuts.push_back(1 + ((data[i] ^ (data[0] >> 3)) & 31));
    auto whole = assembled(data[0] & 2, data + 1, size - 1, {});
    auto split = assembled(data[0] & 2, data + 1, size - 1, cuts);
    if (whole != split) __builtin_trap();
    return 0;
  }
  ds_fuzz_quiet_state(st, server, data[0] & 2);
  const uint8_t* bytes = data + 1;
  size_t n = size - 1;
  size_t len;
  for (size_t at = 0; at < n; at++)
    if (bytes[at] == DS_MARK_0) DsScanFrame(st, bytes + at, n - at, &len);
  st.in = smemopen(const_cast<uint8_t*>(bytes), n, "r");
  if (!st.in) return 0;
  ds_attr_block rec{};
  for (int frames = 0; frames < 256 && DsReadMessageNumber(st); frames++) {
    if (server)
      read_as_server(st, rec);
    else
      read_as_run_time(st, rec);
  }
  DsResetAttrBlock(rec);
  DsResetAttrBlock(record.block);
  record = ds_reply_record{};
  sclose(st.in);
  return 0;
}
