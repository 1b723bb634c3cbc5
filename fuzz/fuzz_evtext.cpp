// libFuzzer target of event message texts: the input is a message file of
// category ABC (lines of a key and a quoted text with $n, $n(format) and
// ${variable:format}); the text of event ABC0001 is composed with
// parameters of every kind, so formats from the file meet typed values.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_event_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string file = [] {
    char tmpl[] = "/tmp/fuzz_evtext_XXXXXX";
    std::string root = mkdtemp(tmpl);
    mkdir((root + "/lib").c_str(), 0700);
    mkdir((root + "/lib/textinf").c_str(), 0700);
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    return root + "/lib/textinf/EV_ABC02";
  }();
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ev_reset_for_tests();
  ev_event* e = ev_alloc(1091 * 10000 + 1);
  int dummy = 0;
  ev_add_param(e, ev_param_new(EV_PT_STRING, {.s = "text"}));
  ev_add_param(e, ev_param_new(EV_PT_INT, {.l = -42}));
  ev_add_param(e, ev_param_new(EV_PT_DOUBLE, {.d = 2.5}));
  ev_add_param(e, ev_param_new(EV_PT_POINTER, {.p = &dummy}));
  ev_add_param(e, ev_param_new(EV_PT_ULONG, {.u = 4000000000u}));
  ev_add_param(e, ev_param_new(EV_PT_DATA, {.p = &dummy}, 4));
  ev_add_param(e, ev_param_printf("%s", "printed"));
  ev_event* inner = ev_alloc(1091 * 10000 + 1);
  ev_add_param(inner, ev_param_new(EV_PT_STRING, {.s = nullptr}));
  ev_add_param(e, ev_param_new(EV_EVENT, {.e = inner}));
  ev_text(e);
  if (ev_buffer_pos() >= EV_TEXT_SIZE) __builtin_trap();
  return 0;
}
