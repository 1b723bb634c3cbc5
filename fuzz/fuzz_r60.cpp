// The release-60 loader on the bytes of a file, in a fresh process whose
// pool goes after each input. The name checksum is set to that of the
// file's name, so that the input reaches the symbols and what follows.
// The process's pool is one heap, emptied after each input.
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_cksum.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object_r60.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

int builtin_any(int) { return 0; }
// Built-in names of the seeds are known; others are refused.
builtin_fn lookup(const char* name) { return name[0] == 'a' || name[0] == 't' || name[0] == 'l' ? builtin_any : nullptr; }

constexpr const char* k_name = "ofuzzr60";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The loader's messages are dropped: only its memory safety counts here.
    static const mr_ds_hooks ds = {.send_message = [](int32_t, int, const char*) {}};
    static const mr_sys_hooks sys = {.builtin_lookup = lookup, .fatal_divert = [](const char*) {}};
    mr_hooks h{};
    h.ds = &ds;
    h.sys = &sys;
    mr_hooks_install(h);
    return true;
  }();
  (void)ready;
  if (size > (1u << 20)) return 0;
  // One pool for every input, emptied after each (a fresh heap per input
  // would keep the allocator's regions growing).
  static uint32_t pool = mal_heap_create(0, 0);
  process_record rec{};
  rec.pool = pool;
  rec.pid = 1;
  proces_header = &rec;
  cpu = cpu_registers{};
  uint8_t* image = static_cast<uint8_t*>(proc_alloc(&rec, int32_t(size + 1)));
  std::memcpy(image, data, size);
  if (size >= 52) {
    uint32_t sum = al_name_checksum(k_name);
    for (int i = 0; i < 4; i++) image[48 + i] = uint8_t(sum >> (8 * (3 - i)));
  }
  uint32_t flags = 0;
  r60_load_image(image, size, k_name, k_name, &flags);
  proces_header = nullptr;
  cpu = cpu_registers{};
  mal_heap_reset(pool);
  return 0;
}
