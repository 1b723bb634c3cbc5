// Internals of the post boxes shared by their files and tests: the atom
// table's file format and the post-box directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "general/lib/al_1/al_mslot.h"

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

// A socket that a live process has bound: true; false for a missing file or
// a refused connection (the owner is gone).
bool mslot_socket_alive(const char* path);
