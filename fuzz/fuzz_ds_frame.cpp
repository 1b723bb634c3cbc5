// libFuzzer target: the display protocol's frame search, header and
// attribute readers on either side and in either mode (ds_fuzz.h), and the
// frame measure of a server beside them.
#include <cstddef>
#include <cstdint>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_mstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ds_state st;
  ds_fuzz_quiet_state(st, data[0] & 1, data[0] & 2);
  const uint8_t* bytes = data + 1;
  size_t n = size - 1;
  size_t len;
  for (size_t at = 0; at < n; at++)
    if (bytes[at] == DS_MARK_0) DsScanFrame(st, bytes + at, n - at, &len);
  st.in = smemopen(const_cast<uint8_t*>(bytes), n, "r");
  if (!st.in) return 0;
  ds_attr_block rec{};
  for (int frames = 0; frames < 256 && DsReadMessageNumber(st); frames++) {
    int32_t cls = DsReadShort(st);
    if (cls != DS_CLASS_REQUEST && cls != DS_CLASS_REPLY && cls != DS_CLASS_DLL) continue;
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
  sclose(st.in);
  return 0;
}
