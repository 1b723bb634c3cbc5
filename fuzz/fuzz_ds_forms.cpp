// libFuzzer target: the UTF-8 and UTF-16 forms of the display protocol,
// the run time's writers over a block in memory and the server's readers
// over the wire form (ds_fuzz.h). A block the writer takes is read back by
// the server's reader as well.
#include <cstddef>
#include <cstdint>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_mstream.h"
#include "ui/lib/ds_1/ds_utf8.h"

namespace {

void read_form(ds_state& st, uint8_t form) {
  ds_attribute_slot slot{};
  char area[DS_STRING_AREA];
  switch (form) {
    case DS_FUZZ_TEXT: DsReadUTF8Text(st, area, sizeof area); break;
    case DS_FUZZ_UTF16: DsReadUnicodeData(st, slot); break;
    case DS_FUZZ_STRINGS: DsReadUTF8StringArray(st, slot); break;
    case DS_FUZZ_MENU: DsReadUTF8MenuData(st, slot); break;
    case DS_FUZZ_COMMANDS: DsReadUTF8CommandStrings(st, slot); break;
    default: DsReadUTF8TreeData(st, slot); break;
  }
  DsFreeAttributeSlot(slot);
}

int write_form(ds_state& st, uint8_t form, const char* block, int32_t n) {
  switch (form) {
    case DS_FUZZ_TEXT: return DsWriteUTF8Text(st, block, n);
    case DS_FUZZ_UTF16: return DsWriteUnicode(st, block, n);
    case DS_FUZZ_STRINGS: return DsWriteUTF8StringArray(st, block, n);
    case DS_FUZZ_MENU: return DsWriteUTF8MenuData(st, block, n);
    case DS_FUZZ_COMMANDS: return DsWriteUTF8CommandStrings(st, block, n);
    default: return DsWriteUTF8TreeData(st, block, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t form = static_cast<uint8_t>((data[0] & 0x7F) % DS_FUZZ_FORMS);
  const auto* bytes = reinterpret_cast<const char*>(data + 1);
  auto n = static_cast<int32_t>(size - 1);
  ds_state server;
  ds_fuzz_quiet_state(server, true, true);
  if (data[0] & DS_FUZZ_READ) {
    server.in = smemopen(const_cast<char*>(bytes), static_cast<size_t>(n), "r");
    if (server.in) read_form(server, form);
    if (server.in) sclose(server.in);
    return 0;
  }
  ds_state rt;
  ds_fuzz_quiet_state(rt, false, true);
  rt.out = smemopen_grow("w", 0, 0);
  if (!rt.out) return 0;
  if (write_form(rt, form, bytes, n) == 0) {
    sflush(rt.out);
    uint8_t* wire = nullptr;
    size_t len = 0;
    if (smem_buffer(rt.out, &wire, &len) == 0 && wire) {
      server.in = smemopen(wire, len, "r");
      if (server.in) {
        read_form(server, form);
        sclose(server.in);
      }
    }
  }
  sclose(rt.out);
  return 0;
}
