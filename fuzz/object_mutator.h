// A structure-aware mutation of a release-61 object file, for the object
// fuzz target and the mutation driver (tests/mutate/objmutate): one
// instruction of the code is changed so that the file still passes the
// reader's checksum and shape checks and the mutant reaches the verifier's
// rules and the interpreter. The instruction's opcode is swapped for
// another of the same length, or one of its operands is set to a small
// value inside the table that it indexes (variables, functions, built-ins,
// doubles, constant-pool strings) or to a short distance or count.
#pragma once

#include <cstddef>
#include <cstdint>

// Mutates file[0, size) in place and makes its file checksum match again
// (the name checksum is left as it is). False, with the file unchanged,
// when it is no object of this release or its code holds no instruction
// that can be changed. Deterministic for a seed.
bool object_mutate_structure(uint8_t* file, size_t size, uint32_t seed);
