// libFuzzer target: dsrv's reader of the run time's frames as a session
// takes them (the frame search and measure, the attribute readers, the
// screen's requests: screen texts, window output, boxes, window changes,
// and the answers with the screen dump), with no script. The input is what
// the run time writes after its acknowledgement; bit 0 of the first byte
// selects the UTF-8 mode.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "charsets/tss_locale.h"
#include "peers/dsrv/dsrv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool locale = (TSSset_iso_locale(), true);
  static int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  (void)locale;
  if (size < 1 || null_fd < 0) return 0;
  dsrv_session s;
  dsrv_options o;
  o.unicode = data[0] & 1;
  o.answer = true;
  std::string why;
  if (!dsrv_start(s, o, null_fd, &why)) __builtin_trap();
  s.model.screen.answer_all = true;
  const std::string ack("O.K.", 5);
  dsrv_feed(s, ack.data(), ack.size());
  dsrv_feed(s, reinterpret_cast<const char*>(data + 1), size - 1);
  dsrv_end(s);
  dsrv_stop(s);
  return 0;
}
