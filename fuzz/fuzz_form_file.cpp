// Form files and form dumps: the input is read by the form file's reader,
// then by the dumps' reader (plain or sectioned by its magic), each over a
// memory stream, into a form of a fresh process; the drawing is the stub
// of forms/frm_draw.h. A refused form must leave no fields, a read one a
// list that walks to its end.
#include <cstring>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "forms/frm.h"
#include "forms/frm_field.h"
#include "forms/frm_file.h"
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

bool count_field(attr*, void* n) {
  ++*static_cast<int32_t*>(n);
  return true;
}

void check(const fattr& f, int rc) {
  if (rc < 0 && (f.fields || f.field_count)) __builtin_trap();
  int32_t n = 0;
  frm_walk_fields(&f, count_field, &n);
  if (n > f.field_count) __builtin_trap();
}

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
  cpu.symbols = proc_symbol_hash_create(31);
  frm_session_forms(p, "xxfuzz000000000000", 18);
  fattr* f = &frm_block_of(p)->forms[0];
  for (bool fast : {false, true}) {
    al_stream* s = smemopen(bytes.data(), bytes.size(), "rb");
    if (!s) break;
    int rc = fast ? frm_read_fast_form_stream(f, s, "fuzz") : frm_read_form_stream(f, s, "fuzz");
    check(*f, rc);
  }
  proces_header = nullptr;
  cpu = cpu_registers{};
  mal_heap_destroy(pool);
  return 0;
}
