// The form assembler: a readable form text in, the bytes of a form file, a
// plain form dump or a sectioned form dump out (README.md has the text).
// The packed records are laid out by the run time's own descriptor tables
// (forms/frm_model.h), so the assembler and the readers cannot drift apart.
//
// The assembler writes what it is told, limits of the format included: a
// test can make a body over 1016 bytes or an option list over 128 on
// purpose, and the @length override writes a length other than the body's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Assembles the text: true with the file's bytes in out, else false with
// "line N: what" in error.
bool formasm_build(const std::string& text, std::vector<uint8_t>* out, std::string* error);
