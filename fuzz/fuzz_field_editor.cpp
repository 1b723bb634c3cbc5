// The field editor: whole edits of random options, limits, start texts
// and keys on a screen that checks every write against the field. The
// input is the options and the start text, each ended by a tab, four bytes
// of limits (minl, maxl, maxbytes, the caller's buffer) and then key codes
// of two bytes (0xE000 and up a click, 0xF000 and up the first half of a
// four-byte character). No write may pass the field's width, the text handed
// out must stay within the buffer and maxbytes, and nothing may touch
// memory past a buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_width.h"
#include "forms/frm_edit.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

std::vector<std::vector<int32_t>> g_events;
size_t g_next = 0;
int32_t g_siz_limit = 0;

void f_cursor(int32_t, int32_t, int) {}
void f_go_to(int32_t, int32_t, int32_t, int32_t) {}
void f_mode(int32_t, int32_t, int32_t) {}
void f_write(int32_t, int32_t, const char* text, int32_t n, int32_t) {
  std::string t(text, size_t(n));
  if (TSSmbs_width(t.c_str()) > g_siz_limit) __builtin_trap();
}
void f_update(int32_t, int32_t) {}
void f_keyboard(int32_t, int32_t, int32_t) {}
void f_bell(int32_t, int32_t) {}
void f_message(int32_t, const char*) {}
void f_warning(int32_t, int32_t, const char*) {}
int f_next(int32_t, int32_t* w) {
  if (g_next >= g_events.size()) return 0;
  const std::vector<int32_t>& e = g_events[g_next++];
  std::memset(w, 0, 12 * sizeof(int32_t));
  for (size_t i = 0; i < e.size(); i++) w[i] = e[i];
  return 1;
}
void f_area(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void f_area_end(int32_t, int32_t) {}
void f_debug(int32_t) {}
const di_screen k_screen = {f_cursor, f_go_to,  f_mode, f_write, f_update,   f_keyboard, f_bell,
                            f_message, f_warning, f_next, f_area,  f_area_end, f_debug};

std::string line(const uint8_t*& at, const uint8_t* end) {
  std::string s;
  while (at < end && *at != '\t') {
    s.push_back(*at ? char(*at) : ' ');
    at++;
  }
  if (at < end) at++;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    log_set_mask(0);
    return true;
  }();
  (void)once;
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  std::string options = line(at, end);
  std::string start = line(at, end);
  if (end - at < 4) return 0;
  int32_t minl = at[0] % 40, maxl = at[1], maxbytes = at[2] * 4;
  size_t out_size = size_t(at[3]) * 2 + 1;
  at += 4;
  g_events.clear();
  g_next = 0;
  while (end - at >= 2) {
    int32_t code = at[0] << 8 | at[1];
    at += 2;
    if (code >= 0xF000 && end - at >= 2) {  // a four-byte character
      code = int32_t(0x9B000000u | uint32_t(code & 0xFF) << 16 | uint32_t(at[0]) << 8 | at[1]);
      at += 2;
    } else if (code >= 0xE000) {  // a click
      g_events.push_back({1, 0, 5, code & 0x3F, (code >> 6) & 3});
      continue;
    }
    g_events.push_back({4, 0, 5, code, 0, 0, code & 1 ? 0x1000 : 0});
  }
  uint32_t pool = mal_heap_create(0, 1 << 16);
  auto* p = static_cast<process_record*>(mal_alloc(sizeof(process_record), MAL_GROUP | MAL_ZERO, pool, nullptr));
  p->pool = pool;
  p->pid = 3;
  proces_header = p;
  cpu = cpu_registers{};
  std::vector<char> out(out_size + 16, '\x7f');
  // The field's width as the editor takes it: LEN, else maxl (132 bare).
  g_siz_limit = (minl == 0 && maxl == 0) ? 132 : std::max(maxl, 1);
  di_request r{5, 0, 0, start.c_str(), minl, maxl, maxbytes, options.c_str(), out_size};
  int result = 0;
  for (int guard = 0; guard < 4096; guard++) {
    int32_t key = 0;
    result = data_input_step_on(&k_screen, r, out.data(), &key);
    if (result == 2 || (result == 3 && g_next < g_events.size())) continue;
    break;
  }
  if (result != 2 && result != 3) {
    // The buffer beyond out_size is untouched, the text within it and
    // within maxbytes.
    for (size_t i = out_size; i < out.size(); i++)
      if (out[i] != '\x7f') __builtin_trap();
    size_t n = strnlen(out.data(), out_size);
    if (n >= out_size) __builtin_trap();
    int32_t limit = (minl == 0 && maxl == 0) ? 132 : maxbytes;
    if (int32_t(n) > std::max(limit, 1) && result == 1) __builtin_trap();
  }
  proces_header = nullptr;
  cpu = cpu_registers{};
  mal_heap_destroy(pool);
  return 0;
}
