// libFuzzer target of the post boxes' atom table reader: the input is the
// table file. What it reads is written again and must read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "general/lib/al_1/al_mslot_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> file(data, data + size);
  std::vector<mslot_atom> atoms;
  size_t used = 0;
  mslot_atoms_parse(file.data(), file.size(), &atoms, &used);
  if (used > size) __builtin_trap();
  std::string again = mslot_atoms_format(atoms);
  std::vector<mslot_atom> back;
  if (!mslot_atoms_parse(again.data(), again.size(), &back) || back.size() != atoms.size()) __builtin_trap();
  for (size_t i = 0; i < back.size(); i++)
    if (back[i].name != atoms[i].name || back[i].number != atoms[i].number || back[i].refs != atoms[i].refs)
      __builtin_trap();
  return 0;
}
