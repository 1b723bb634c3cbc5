// The object reader and the verifier over a whole object file. Each input
// is read twice: as it is, and with its name checksum and file checksum made
// to match, so that the damage also reaches the section contents and the
// code behind the sums. What passes is verified, listed and given its
// internal runs. Half of the mutants are structure-aware (object_mutator.h):
// one instruction changed so that the file still reads, which brings them to
// the verifier's rules; the others are libFuzzer's byte mutations.
#include <algorithm>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_cksum.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_fuse.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_verify.h"
#include "fuzz/object_mutator.h"

namespace {

const char k_path[] = "/zre/objs/ofuzzz/ofuzzobj";

void quiet_message(int32_t, int, const char*) {}
bool any_domain(const char*, int32_t* length, int32_t* type) {
  *length = 20;
  *type = 1;
  return true;
}

void read_one(const std::vector<uint8_t>& file) {
  object_record r;
  r.name = "ofuzzobj";
  if (object_read_buffer(&r, file.data(), file.size(), k_path, false, nullptr, nullptr, false) != 0) return;
  std::vector<uint32_t> starts;
  if (!object_verify_reason(&r, &starts).empty()) return;
  // A verified object's code walks from entry to entry without a gap.
  uint32_t size;
  uint8_t* code = object_section_mut(&r, OBJS_CODE, &size);
  for (uint32_t e : r.code_entries)
    if (e >= size || (code[e] != OP_SUB_TEXT && e != 0)) __builtin_trap();
  volatile size_t n = object_contents_text(&r).size();
  (void)n;
  // Its internal runs change opcode bytes of instructions only, each to
  // one that stands for the instruction it replaces.
  std::vector<uint8_t> before(code, code + size);
  code_fuse(code, size, starts);
  for (uint32_t i = 0; i < size; i++) {
    if (code[i] == before[i]) continue;
    if (!std::binary_search(starts.begin(), starts.end(), i) || opcode_fused.source[code[i]] != before[i])
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const mr_ds_hooks ds = {.send_message = quiet_message};
  static const mr_dict_hooks dict = {.find_domain = any_domain};
  static const mr_sys_hooks sys = {.fatal_divert = [](const char*) {}};
  mr_hooks h{};
  h.ds = &ds;
  h.dict = &dict;
  h.sys = &sys;
  mr_hooks_install(h);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  read_one(file);
  if (file.size() >= OBJ_HEADER_SIZE) {
    al_put_be32(file.data() + OBJH_NAME_CHECKSUM, al_name_checksum(k_path));
    if (object_reseal(file.data(), file.size()) == 0) read_one(file);
  }
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  if (seed % 2 == 0 && object_mutate_structure(data, size, seed / 2)) return size;
  return LLVMFuzzerMutate(data, size, max_size);
}
