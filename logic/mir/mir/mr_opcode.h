// The instruction set: one X-macro list of the 124 opcodes, from which the
// opcode enumeration and the read-only `opcode_table` are generated, the
// operand kinds with their byte layouts, the argument kinds of CAT_N and
// SWITCH_T, and `instruction_length`.
//
// Invariants (held by static_asserts in mr_opcode.cpp):
// - opcodes 0..121 execute; 122 (LAST) and 123 (PUSH_PR) are table entries only;
// - the long, short-forward and short-backward branch families are three
//   runs of 12 in the same condition order (54.., 66.., 78..);
// - every fixed length equals 1 + the operand bytes of its operand kind.
// The operands are big-endian and never hold addresses, only numbers into the
// tables of the running object (variables, functions, externals, doubles,
// constant pool) or code displacements.
#pragma once

#include <cstddef>
#include <cstdint>

// name, length (0: variable), sibling, operand kind
#define MR_OPCODES(_)                     \
  _(NOP, 1, NONE, 0x00)                   \
  _(PUSH, 3, NONE, 0x01)                  \
  _(PUSH_B, 2, NONE, 0x02)                \
  _(RESETBUF, 1, NONE, 0x00)              \
  _(PUSHBYTE, 2, NONE, 0x15)              \
  _(PUSHINT, 3, NONE, 0x16)               \
  _(PUSHLONG, 5, NONE, 0x17)              \
  _(PUSHNEGB, 2, NONE, 0x15)              \
  _(PUSHNEGI, 3, NONE, 0x16)              \
  _(PUSHNEGL, 5, NONE, 0x17)              \
  _(PUSHFP_B, 2, NONE, 0x18)              \
  _(PUSHFP, 3, NONE, 0x19)                \
  _(PUSHS_B, 2, NONE, 0x1a)               \
  _(PUSHS, 3, NONE, 0x1b)                 \
  _(PUSHS_3B, 4, NONE, 0x1c)              \
  _(MOVE, 1, NONE, 0x00)                  \
  _(XY_MOVE, 5, XY_MOV_B, 0x0f)           \
  _(XY_MOV_B, 3, NONE, 0x10)              \
  _(POFF, 3, NONE, 0x01)                  \
  _(POES, 3, NONE, 0x01)                  \
  _(POP, 1, NONE, 0x00)                   \
  _(ADD, 1, NONE, 0x00)                   \
  _(SUB, 1, NONE, 0x00)                   \
  _(MUL, 1, NONE, 0x00)                   \
  _(DIV, 1, NONE, 0x00)                   \
  _(MOD, 1, NONE, 0x00)                   \
  _(CAT, 1, NONE, 0x00)                   \
  _(NEG, 1, NONE, 0x00)                   \
  _(INCR, 1, NONE, 0x00)                  \
  _(DECR, 1, NONE, 0x00)                  \
  _(TTX_ADD, 3, NONE, 0x01)               \
  _(TTX_SUB, 3, NONE, 0x01)               \
  _(TTX_MUL, 3, NONE, 0x01)               \
  _(TTX_DIV, 3, NONE, 0x01)               \
  _(TTX_MOD, 3, NONE, 0x01)               \
  _(TTX_CAT, 3, NONE, 0x01)               \
  _(TXY_ADD, 5, NONE, 0x0f)               \
  _(TXY_SUB, 5, NONE, 0x0f)               \
  _(TXY_MUL, 5, NONE, 0x0f)               \
  _(TXY_DIV, 5, NONE, 0x0f)               \
  _(TXY_MOD, 5, NONE, 0x0f)               \
  _(TXY_CAT, 5, NONE, 0x0f)               \
  _(TX_NEG, 3, NONE, 0x01)                \
  _(TX_INCR, 3, NONE, 0x01)               \
  _(TX_DECR, 3, NONE, 0x01)               \
  _(XXY_ADD, 5, NONE, 0x0f)               \
  _(XXY_SUB, 5, NONE, 0x0f)               \
  _(XXY_MUL, 5, NONE, 0x0f)               \
  _(XXY_DIV, 5, NONE, 0x0f)               \
  _(XXY_MOD, 5, NONE, 0x0f)               \
  _(XXY_CAT, 5, NONE, 0x0f)               \
  _(X_NEG, 3, NONE, 0x01)                 \
  _(X_INCR, 3, NONE, 0x01)                \
  _(X_DECR, 3, NONE, 0x01)                \
  _(TBGT, 3, F_TBGT, 0x03)                \
  _(TBLE, 3, F_TBLE, 0x03)                \
  _(TBEQ, 3, F_TBEQ, 0x03)                \
  _(TBNE, 3, F_TBNE, 0x03)                \
  _(EQ21, 3, F_EQ21, 0x03)                \
  _(CBGT, 3, F_CBGT, 0x03)                \
  _(CBGE, 3, F_CBGE, 0x03)                \
  _(CBLT, 3, F_CBLT, 0x03)                \
  _(CBLE, 3, F_CBLE, 0x03)                \
  _(CBEQ, 3, F_CBEQ, 0x03)                \
  _(CBNE, 3, F_CBNE, 0x03)                \
  _(BRA, 3, F_BRA, 0x03)                  \
  _(F_TBGT, 2, B_TBGT, 0x04)              \
  _(F_TBLE, 2, B_TBLE, 0x04)              \
  _(F_TBEQ, 2, B_TBEQ, 0x04)              \
  _(F_TBNE, 2, B_TBNE, 0x04)              \
  _(F_EQ21, 2, B_EQ21, 0x04)              \
  _(F_CBGT, 2, B_CBGT, 0x04)              \
  _(F_CBGE, 2, B_CBGE, 0x04)              \
  _(F_CBLT, 2, B_CBLT, 0x04)              \
  _(F_CBLE, 2, B_CBLE, 0x04)              \
  _(F_CBEQ, 2, B_CBEQ, 0x04)              \
  _(F_CBNE, 2, B_CBNE, 0x04)              \
  _(F_BRA, 2, B_BRA, 0x04)                \
  _(B_TBGT, 2, F_TBGT, 0x05)              \
  _(B_TBLE, 2, F_TBLE, 0x05)              \
  _(B_TBEQ, 2, F_TBEQ, 0x05)              \
  _(B_TBNE, 2, F_TBNE, 0x05)              \
  _(B_EQ21, 2, F_EQ21, 0x05)              \
  _(B_CBGT, 2, F_CBGT, 0x05)              \
  _(B_CBGE, 2, F_CBGE, 0x05)              \
  _(B_CBLT, 2, F_CBLT, 0x05)              \
  _(B_CBLE, 2, F_CBLE, 0x05)              \
  _(B_CBEQ, 2, F_CBEQ, 0x05)              \
  _(B_CBNE, 2, F_CBNE, 0x05)              \
  _(B_BRA, 2, F_BRA, 0x05)                \
  _(BASE, 1, NONE, 0x00)                  \
  _(LINE, 6, NONE, 0x1d)                  \
  _(TO_LONG, 1, NONE, 0x00)               \
  _(F_JSR, 4, B_JSR, 0x08)                \
  _(F_JSR_0, 3, B_JSR_0, 0x06)            \
  _(F_JSR_P, 4, B_JSR_P, 0x08)            \
  _(F_JSR_0P, 3, B_JSR_0P, 0x06)          \
  _(B_JSR, 4, F_JSR, 0x09)                \
  _(B_JSR_0, 3, F_JSR_0, 0x07)            \
  _(B_JSR_P, 4, F_JSR_P, 0x09)            \
  _(B_JSR_0P, 3, F_JSR_0P, 0x07)          \
  _(I_JSR, 4, NONE, 0x12)                 \
  _(I_JSR_0, 3, NONE, 0x01)               \
  _(I_JSR_P, 4, NONE, 0x12)               \
  _(I_JSR_0P, 3, NONE, 0x01)              \
  _(S_JSR, 4, F_JSR, 0x12)                \
  _(S_JSR_0, 3, F_JSR_0, 0x01)            \
  _(S_JSR_P, 4, F_JSR_P, 0x12)            \
  _(S_JSR_0P, 3, F_JSR_0P, 0x01)          \
  _(JSR, 4, JSR_B, 0x0e)                  \
  _(JSR_0, 3, JSR_0_B, 0x0c)              \
  _(JSR_P, 4, JSR_P_B, 0x0e)              \
  _(JSR_0P, 3, JSR_0P_B, 0x0c)            \
  _(JSR_B, 3, NONE, 0x0d)                 \
  _(JSR_0_B, 2, NONE, 0x0b)               \
  _(JSR_P_B, 3, NONE, 0x0d)               \
  _(JSR_0P_B, 2, NONE, 0x0b)              \
  _(SUB_LINK, 0, NONE, 0x14)              \
  _(RET, 1, NONE, 0x00)                   \
  _(CAT_N, 0, NONE, 0x1e)                 \
  _(SWITCH_T, 0, NONE, 0x1f)              \
  _(SUB_TEXT, 7, NONE, 0x13)              \
  _(LAST, 0, NONE, 0x00)                  \
  _(PUSH_PR, 3, NONE, 0x01)

#define MR_OP_ENUM(name, len, sib, kind) OP_##name,
enum mr_opcode : uint8_t {
  MR_OPCODES(MR_OP_ENUM)
  OP_TABLE_SIZE,           // 124 records in opcode_table
  OP_NONE = 0,             // "no sibling"
  OP_LAST_EXECUTABLE = OP_SUB_TEXT,
};
#undef MR_OP_ENUM

// Internal instructions, made at load from runs of verified instructions
// (code_fuse, mr_fuse.h) and never read from a file: the verifier refuses
// every byte from 122 up. One takes the place of the first instruction's
// opcode byte and leaves every byte after it as it was, so the code keeps
// its offsets and each operand its place; where the code is read rather
// than run (lengths, names, the debug interpreter) it stands for its first
// instruction, its source.
// name, source opcode, instructions it runs
//
// PUSH, a second push (another PUSH: PP_; PUSHBYTE: PKB_; PUSHINT: PKI_),
// then a compare that branches in the form FORM.
#define MR_FUSED_CMP(_, P, FORM)  \
  _(P##FORM##CBGT, PUSH, 3)       \
  _(P##FORM##CBGE, PUSH, 3)       \
  _(P##FORM##CBLT, PUSH, 3)       \
  _(P##FORM##CBLE, PUSH, 3)       \
  _(P##FORM##CBEQ, PUSH, 3)       \
  _(P##FORM##CBNE, PUSH, 3)
#define MR_FUSED_K(_, K, SRC, N, SUFFIX) \
  _(K##_ADD##SUFFIX, SRC, N)             \
  _(K##_SUB##SUFFIX, SRC, N)             \
  _(K##_MUL##SUFFIX, SRC, N)             \
  _(K##_DIV##SUFFIX, SRC, N)             \
  _(K##_MOD##SUFFIX, SRC, N)
// A direct call with arguments (F_JSR, F_JSR_P, B_JSR, B_JSR_P) whose
// target is a SUB_TEXT entry of no more parameters than the call passes:
// the call's short way need not test either again.
#define MR_FUSED_CALLS(_)  \
  _(F_JSR_V, F_JSR, 1)     \
  _(F_JSR_PV, F_JSR_P, 1)  \
  _(B_JSR_V, B_JSR, 1)     \
  _(B_JSR_PV, B_JSR_P, 1)
#define MR_FUSED(_)                       \
  _(PUSH2, PUSH, 2)                       \
  _(PUSH3, PUSH, 3)                       \
  MR_FUSED_CMP(_, PP_, )                  \
  MR_FUSED_CMP(_, PP_, F_)                \
  MR_FUSED_CMP(_, PP_, B_)                \
  MR_FUSED_K(_, KB, PUSHBYTE, 2, )        \
  MR_FUSED_K(_, KI, PUSHINT, 2, )         \
  MR_FUSED_K(_, KL, PUSHLONG, 2, )        \
  MR_FUSED_K(_, KB, PUSHBYTE, 3, _MOVE)   \
  MR_FUSED_K(_, KI, PUSHINT, 3, _MOVE)    \
  MR_FUSED_K(_, KL, PUSHLONG, 3, _MOVE)   \
  MR_FUSED_CMP(_, PKB_, )                 \
  MR_FUSED_CMP(_, PKB_, F_)               \
  MR_FUSED_CMP(_, PKB_, B_)               \
  MR_FUSED_CMP(_, PKI_, )                 \
  MR_FUSED_CMP(_, PKI_, F_)               \
  MR_FUSED_CMP(_, PKI_, B_)               \
  MR_FUSED_CALLS(_)

#define MR_FUSED_ENUM(name, src, n) OP_##name,
enum mr_fused_opcode : uint8_t {
  OP_FUSED_BEFORE = OP_TABLE_SIZE - 1,
  MR_FUSED(MR_FUSED_ENUM)
  OP_FUSED_END,            // one past the last internal opcode
  OP_FUSED_FIRST = OP_TABLE_SIZE,
};
#undef MR_FUSED_ENUM

// By byte: its source opcode (the byte itself, but for internal opcodes).
struct opcode_fused_table {
  uint8_t source[256];
};
extern const opcode_fused_table opcode_fused;

// Operand kinds: the operand bytes after the opcode.
enum mr_operand_kind : uint16_t {
  OPK_NONE = 0x00,
  OPK_NUM16 = 0x01,         // variable number (function number for S_JSR_0*)
  OPK_VAR8 = 0x02,
  OPK_DISP16 = 0x03,        // signed, from the operand address
  OPK_FWD8 = 0x04,
  OPK_BACK8 = 0x05,
  OPK_FWD16 = 0x06,
  OPK_BACK16 = 0x07,
  OPK_ARGC_FWD16 = 0x08,    // argc, then forward u16 from the displacement field
  OPK_ARGC_BACK16 = 0x09,
  OPK_VALUE8 = 0x0a,        // no opcode
  OPK_EXT8 = 0x0b,
  OPK_EXT16 = 0x0c,
  OPK_EXT8_ARGC = 0x0d,
  OPK_EXT16_ARGC = 0x0e,
  OPK_XY16 = 0x0f,
  OPK_XY8 = 0x10,
  OPK_VALUE16_VAR16 = 0x11, // no opcode
  OPK_ARGC_NUM16 = 0x12,    // argc, then variable (I_JSR*) or function (S_JSR*)
  OPK_SUB_TEXT = 0x13,      // u32 distance to the parameter block, u16 function
  OPK_SUB_LINK = 0x14,      // variable
  OPK_U8 = 0x15,
  OPK_U16 = 0x16,
  OPK_U32 = 0x17,
  OPK_DOUBLE8 = 0x18,
  OPK_DOUBLE16 = 0x19,
  OPK_POOL8 = 0x1a,
  OPK_POOL16 = 0x1b,
  OPK_POOL24 = 0x1c,
  OPK_LINE = 0x1d,          // u16 line, u24 pool offset of a name
  OPK_CAT_N = 0x1e,         // variable
  OPK_SWITCH_T = 0x1f,      // variable
  OPK_COUNT = 0x20,
};

// Argument kinds of CAT_N and SWITCH_T: one kind byte and 0..4 operand bytes.
enum mr_argument_kind : uint8_t {
  ARG_END = 0,
  ARG_POP = 1,
  ARG_VAR8 = 2,
  ARG_VAR16 = 3,
  ARG_POOL8 = 4,
  ARG_POOL16 = 5,
  ARG_POOL24 = 6,
  ARG_NUM8 = 7,
  ARG_NUM16 = 8,
  ARG_NUM24 = 9,
  ARG_NUM32 = 10,
  ARG_DOUBLE8 = 11,
  ARG_DOUBLE16 = 12,
  ARG_NEXT = 13,            // the next entry upward on the symbol stack
  ARG_EMPTY = 14,           // 14..17: no value
  ARG_KIND_COUNT = 20,      // entries of argument_widths
};

// One record of opcode_table, 14 bytes as the table is laid out.
struct opcode_entry {
  uint8_t length;    // opcode included; 0: variable or not an instruction
  char name[10];     // NUL-padded
  uint8_t sibling;   // related form, 0 for none; nothing acts on it
  uint16_t kind;     // operand kind (little-endian in memory on this platform)
};

extern const opcode_entry opcode_table[OP_TABLE_SIZE];
extern const uint8_t argument_widths[ARG_KIND_COUNT];
// Operand bytes per operand kind; 0xff marks a variable layout.
extern const uint8_t operand_kind_bytes[OPK_COUNT];

// The opcode's name for traces and dumps; " *** error *** " from 122 up.
const char* opcode_name(uint32_t op);
// The opcode with this name, or -1.
int opcode_by_name(const char* name);
// Dump names of argument kinds: "END", "POP STACK", ..., "ILLEGAL ARGUMENT".
const char* argument_kind_name(uint32_t kind);

// Length of the instruction at p, opcode included, or 0 when it cannot be
// known (CAT_N, an opcode from 122 up, a SWITCH_T with an argument kind
// outside the width table). SUB_LINK reads its length from the instruction;
// the release-60 rule applies when the current-process hook says so.
// Reads as many bytes as the instruction says it has: callers that walk
// untrusted code use instruction_length_in.
uint32_t instruction_length(const uint8_t* p);
// The same with the release made explicit.
uint32_t instruction_length_release(const uint8_t* p, bool release60);
// Bounded form over code[0..size): also 0 when the instruction, or any byte
// needed to measure it, lies outside the code.
uint32_t instruction_length_in(const uint8_t* code, size_t size, size_t offset, bool release60);

// Whether the current process runs a release-60 object is
// mr_sys_release60 (mr_hooks.h); by default none does (release 61).
