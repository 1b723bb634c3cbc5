// Internal instructions: after an object's code is verified, the opcode
// byte that begins a common run of instructions (two pushes and a compare
// that branches, a push of a number and the arithmetic on it, ...) is
// replaced by an internal opcode that runs the whole run in one dispatch
// (mr_opcode.h lists them). Only that byte changes: offsets, operands,
// LINE instructions, branch targets and entries stay as the file gave
// them, and a jump into the run's middle runs the rest as it was. The
// interpreter runs an internal opcode as its first instruction alone
// whenever the run cannot go whole (its values are not plain longs, the
// tick budget ends inside it, the stack is full), so every error, budget
// end and stack state comes out as without it; a division by a pushed 0
// or -1 is never made a run. A direct call with arguments whose target
// is a SUB_TEXT entry of no more parameters than the call passes gets an
// internal opcode of one instruction, so that the call need not test
// either at run time. The debug interpreter always runs the source
// instructions one by one.
#pragma once

#include <cstdint>
#include <vector>

// Rewrites code[0..size) whose instruction starts, in order, are starts
// (as the verifier found them).
void code_fuse(uint8_t* code, uint32_t size, const std::vector<uint32_t>& starts);
