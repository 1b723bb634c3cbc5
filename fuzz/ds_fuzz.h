// Shared by the display-protocol fuzz targets and their seed writer: the
// first byte of an input picks what the rest is.
//   ds_frame: bit 0 the side (0 the run time reading the server's frames,
//             1 a server reading the run time's), bit 1 the UTF-8 mode;
//             bit 2 (the run time's side) assembles the frames from reads
//             cut at points that the high bits and the input pick, and
//             checks that they decode as the whole input does.
//   ds_forms: the low bits the form (ds_fuzz_form), bit 7 set for the
//             server's reader of the wire form, clear for the run time's
//             writer of the block in memory.
#pragma once

#include <cstdint>

#include "charsets/tss_locale.h"
#include "ui/lib/ds_1/ds.h"

enum ds_fuzz_form : uint8_t {
  DS_FUZZ_TEXT = 0,
  DS_FUZZ_UTF16,
  DS_FUZZ_STRINGS,
  DS_FUZZ_MENU,
  DS_FUZZ_COMMANDS,
  DS_FUZZ_TREE,
  DS_FUZZ_FORMS
};
constexpr uint8_t DS_FUZZ_READ = 0x80;

// A state that reports nowhere: the targets look for faults, not texts.
inline void ds_fuzz_quiet_state(ds_state& st, bool server, bool utf8) {
  static const ds_output silent = {[](const char*) {}, [](int, const char*, const char*) {}};
  static bool locale = (TSSset_iso_locale(), true);
  (void)locale;
  st.side = server ? DS_SERVER : DS_RUN_TIME;
  st.utf8 = utf8;
  st.output = &silent;
  st.error_callback = [](const char*) {};
}
