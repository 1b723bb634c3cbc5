// Internals of the post boxes shared by their files and tests: the atom
// table and the post-box directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t MSLOT_ATOM_FIRST = 0xC000, MSLOT_ATOM_LAST = 0xFFFF;

struct mslot_atom {
  uint32_t number;
  uint32_t refs;
  std::string name;
};

// The table file: one line "<number> <refs> <length>:<name>" per atom. The
// parser takes the lines up to the first that is not of this form (the
// number of bytes taken in *used when given); false when it stopped early.
bool mslot_atoms_parse(const char* data, size_t n, std::vector<mslot_atom>* out, size_t* used = nullptr);
std::string mslot_atoms_format(const std::vector<mslot_atom>& atoms);

// The directory of the boxes (made 0770 when missing) and the socket of an
// atom in it. Empty when the directory cannot be had: it must be a real
// directory of our user or group, closed to others (errno EPERM otherwise).
std::string mslot_dir();
std::string mslot_socket_path(uint32_t atom);

// The atom table, opened and locked for the life of the object.
struct mslot_table {
  int fd = -1;
  bool dirty = false;
  std::vector<mslot_atom> atoms;
  mslot_table();  // fd < 0 with errno on failure
  ~mslot_table();
  mslot_table(const mslot_table&) = delete;
  mslot_table& operator=(const mslot_table&) = delete;
  mslot_atom* find(const char* name);
  mslot_atom* find(uint32_t number);
  // Adds a reference to the name (a new atom when it has none): its number,
  // or 0 when every number is taken (errno ENOSPC).
  uint32_t add(const char* name);
  // Removes a reference; the entry goes with the last.
  void remove(uint32_t number);
  // Writes the table back when it changed; false with errno on failure.
  bool save();
};

// A socket that a live process has bound: true; false for a missing file or
// a refused connection (the owner is gone).
bool mslot_socket_alive(const char* path);

// Forgets every record of this process (without closing anything).
void mslot_reset_for_tests();
