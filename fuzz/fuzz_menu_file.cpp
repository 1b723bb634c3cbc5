// Menu files: the input is read by the menu reader over a memory stream,
// twice, into a chain of two menus of a fresh process whose links are then
// marked; no display is linked, so drawing sends nothing. A menu read must
// keep its bounds: at most 255 items, each text inside its block, hot
// spots only in the slots for them.
#include <cstring>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "forms/frm.h"
#include "forms/frm_cmenu.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

void quiet(int32_t, int, const char*) {}
void no_fatal(const char*) {}

void once() {
  static bool done = false;
  if (done) return;
  done = true;
  log_set_mask(0);
  init_local_dd();
  static const mr_ds_hooks ds = {.send_message = quiet};
  static const mr_sys_hooks sys = {.fatal_divert = no_fatal};
  mr_hooks h{};
  h.ds = &ds;
  h.frm = &frm_proc_hooks;
  h.sys = &sys;
  mr_hooks_install(h);
}

frm_menu* read_one(const std::vector<uint8_t>& bytes, int n) {
  al_stream* s = smemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  return s ? frm_menu_from_stream(s, "fuzz", "mzz", n, 0) : nullptr;
}

void check(const frm_menu* m) {
  if (m->item_count < 1 || m->item_count > 255 || m->current != m->items) __builtin_trap();
  for (int i = 0; i < m->item_count; i++)
    if (!m->items[i].label || std::strlen(m->items[i].label) > 1016) __builtin_trap();
  if (!(m->items[m->item_count - 1].item_flags & FRM_ITEM_LAST)) __builtin_trap();
  size_t texts = 0;
  for (const uint8_t* t = m->texts; t[3] != 0; t += 4 + t[3] + 1)
    if (++texts > 65536) __builtin_trap();
  for (int s = 0; s < FRM_SLOT_PREV; s++)
    if (m->form.header_fields[s].present > 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  once();
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t pool = mal_heap_create(0, 1 << 16);
  auto* p = static_cast<process_record*>(mal_alloc(sizeof(process_record), MAL_GROUP | MAL_ZERO, pool, nullptr));
  p->pool = pool;
  p->pid = 3;
  proces_header = p;
  cpu = cpu_registers{};
  frm_menu* a = read_one(bytes, 1);
  frm_menu* b = a ? read_one(bytes, 2) : nullptr;
  if (a) {
    check(a);
    if (b) {
      check(b);
      a->next = b;
      b->prev = a;
    }
    menu_mark_links(a);
    menu_draw(a);
  }
  proces_header = nullptr;
  cpu = cpu_registers{};
  mal_heap_destroy(pool);
  return 0;
}
