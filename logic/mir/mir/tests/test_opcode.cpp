// The opcode table against the published instruction list, and the length
// rules on hand-made byte sequences.
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_opcode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One expected row of the opcode table. A length of 0 marks an opcode with no fixed size, or LAST.
// The sibling is the number of another opcode, or 0 for none, and following it need not lead back:
// TBGT (54) names F_TBGT (66), which names B_TBGT (78), which names 66 again.
struct golden_op {
  int op;
  const char* name;
  int length;
  int sibling;
  int kind;
};

// Written out independently of the opcode list, so that a slip in one is
// caught by the other.
const golden_op k_golden[] = {
      {0, "NOP", 1, 0, 0x00},
      {1, "PUSH", 3, 0, 0x01},
      {2, "PUSH_B", 2, 0, 0x02},
      {3, "RESETBUF", 1, 0, 0x00},
      {4, "PUSHBYTE", 2, 0, 0x15},
      {5, "PUSHINT", 3, 0, 0x16},
      {6, "PUSHLONG", 5, 0, 0x17},
      {7, "PUSHNEGB", 2, 0, 0x15},
      {8, "PUSHNEGI", 3, 0, 0x16},
      {9, "PUSHNEGL", 5, 0, 0x17},
      {10, "PUSHFP_B", 2, 0, 0x18},
      {11, "PUSHFP", 3, 0, 0x19},
      {12, "PUSHS_B", 2, 0, 0x1a},
      {13, "PUSHS", 3, 0, 0x1b},
      {14, "PUSHS_3B", 4, 0, 0x1c},
      {15, "MOVE", 1, 0, 0x00},
      {16, "XY_MOVE", 5, 17, 0x0f},
      {17, "XY_MOV_B", 3, 0, 0x10},
      {18, "POFF", 3, 0, 0x01},
      {19, "POES", 3, 0, 0x01},
      {20, "POP", 1, 0, 0x00},
      {21, "ADD", 1, 0, 0x00},
      {22, "SUB", 1, 0, 0x00},
      {23, "MUL", 1, 0, 0x00},
      {24, "DIV", 1, 0, 0x00},
      {25, "MOD", 1, 0, 0x00},
      {26, "CAT", 1, 0, 0x00},
      {27, "NEG", 1, 0, 0x00},
      {28, "INCR", 1, 0, 0x00},
      {29, "DECR", 1, 0, 0x00},
      {30, "TTX_ADD", 3, 0, 0x01},
      {31, "TTX_SUB", 3, 0, 0x01},
      {32, "TTX_MUL", 3, 0, 0x01},
      {33, "TTX_DIV", 3, 0, 0x01},
      {34, "TTX_MOD", 3, 0, 0x01},
      {35, "TTX_CAT", 3, 0, 0x01},
      {36, "TXY_ADD", 5, 0, 0x0f},
      {37, "TXY_SUB", 5, 0, 0x0f},
      {38, "TXY_MUL", 5, 0, 0x0f},
      {39, "TXY_DIV", 5, 0, 0x0f},
      {40, "TXY_MOD", 5, 0, 0x0f},
      {41, "TXY_CAT", 5, 0, 0x0f},
      {42, "TX_NEG", 3, 0, 0x01},
      {43, "TX_INCR", 3, 0, 0x01},
      {44, "TX_DECR", 3, 0, 0x01},
      {45, "XXY_ADD", 5, 0, 0x0f},
      {46, "XXY_SUB", 5, 0, 0x0f},
      {47, "XXY_MUL", 5, 0, 0x0f},
      {48, "XXY_DIV", 5, 0, 0x0f},
      {49, "XXY_MOD", 5, 0, 0x0f},
      {50, "XXY_CAT", 5, 0, 0x0f},
      {51, "X_NEG", 3, 0, 0x01},
      {52, "X_INCR", 3, 0, 0x01},
      {53, "X_DECR", 3, 0, 0x01},
      {54, "TBGT", 3, 66, 0x03},
      {55, "TBLE", 3, 67, 0x03},
      {56, "TBEQ", 3, 68, 0x03},
      {57, "TBNE", 3, 69, 0x03},
      {58, "EQ21", 3, 70, 0x03},
      {59, "CBGT", 3, 71, 0x03},
      {60, "CBGE", 3, 72, 0x03},
      {61, "CBLT", 3, 73, 0x03},
      {62, "CBLE", 3, 74, 0x03},
      {63, "CBEQ", 3, 75, 0x03},
      {64, "CBNE", 3, 76, 0x03},
      {65, "BRA", 3, 77, 0x03},
      {66, "F_TBGT", 2, 78, 0x04},
      {67, "F_TBLE", 2, 79, 0x04},
      {68, "F_TBEQ", 2, 80, 0x04},
      {69, "F_TBNE", 2, 81, 0x04},
      {70, "F_EQ21", 2, 82, 0x04},
      {71, "F_CBGT", 2, 83, 0x04},
      {72, "F_CBGE", 2, 84, 0x04},
      {73, "F_CBLT", 2, 85, 0x04},
      {74, "F_CBLE", 2, 86, 0x04},
      {75, "F_CBEQ", 2, 87, 0x04},
      {76, "F_CBNE", 2, 88, 0x04},
      {77, "F_BRA", 2, 89, 0x04},
      {78, "B_TBGT", 2, 66, 0x05},
      {79, "B_TBLE", 2, 67, 0x05},
      {80, "B_TBEQ", 2, 68, 0x05},
      {81, "B_TBNE", 2, 69, 0x05},
      {82, "B_EQ21", 2, 70, 0x05},
      {83, "B_CBGT", 2, 71, 0x05},
      {84, "B_CBGE", 2, 72, 0x05},
      {85, "B_CBLT", 2, 73, 0x05},
      {86, "B_CBLE", 2, 74, 0x05},
      {87, "B_CBEQ", 2, 75, 0x05},
      {88, "B_CBNE", 2, 76, 0x05},
      {89, "B_BRA", 2, 77, 0x05},
      {90, "BASE", 1, 0, 0x00},
      {91, "LINE", 6, 0, 0x1d},
      {92, "TO_LONG", 1, 0, 0x00},
      {93, "F_JSR", 4, 97, 0x08},
      {94, "F_JSR_0", 3, 98, 0x06},
      {95, "F_JSR_P", 4, 99, 0x08},
      {96, "F_JSR_0P", 3, 100, 0x06},
      {97, "B_JSR", 4, 93, 0x09},
      {98, "B_JSR_0", 3, 94, 0x07},
      {99, "B_JSR_P", 4, 95, 0x09},
      {100, "B_JSR_0P", 3, 96, 0x07},
      {101, "I_JSR", 4, 0, 0x12},
      {102, "I_JSR_0", 3, 0, 0x01},
      {103, "I_JSR_P", 4, 0, 0x12},
      {104, "I_JSR_0P", 3, 0, 0x01},
      {105, "S_JSR", 4, 93, 0x12},
      {106, "S_JSR_0", 3, 94, 0x01},
      {107, "S_JSR_P", 4, 95, 0x12},
      {108, "S_JSR_0P", 3, 96, 0x01},
      {109, "JSR", 4, 113, 0x0e},
      {110, "JSR_0", 3, 114, 0x0c},
      {111, "JSR_P", 4, 115, 0x0e},
      {112, "JSR_0P", 3, 116, 0x0c},
      {113, "JSR_B", 3, 0, 0x0d},
      {114, "JSR_0_B", 2, 0, 0x0b},
      {115, "JSR_P_B", 3, 0, 0x0d},
      {116, "JSR_0P_B", 2, 0, 0x0b},
      {117, "SUB_LINK", 0, 0, 0x14},
      {118, "RET", 1, 0, 0x00},
      {119, "CAT_N", 0, 0, 0x1e},
      {120, "SWITCH_T", 0, 0, 0x1f},
      {121, "SUB_TEXT", 7, 0, 0x13},
      {122, "LAST", 0, 0, 0x00},
      {123, "PUSH_PR", 3, 0, 0x01},
};

TEST(OpcodeTable, MatchesInstructionList) {
  // Equal sizes make sure that a row added to the opcode table without a golden row fails here;
  // the loop alone would not notice it.
  ASSERT_EQ(sizeof(k_golden) / sizeof(k_golden[0]), size_t(OP_TABLE_SIZE));
  for (const golden_op& g : k_golden) {
    SCOPED_TRACE(g.name);
    const opcode_entry& e = opcode_table[g.op];
    EXPECT_STREQ(e.name, g.name);
    EXPECT_EQ(e.length, g.length);
    EXPECT_EQ(e.sibling, g.sibling);
    EXPECT_EQ(e.kind, g.kind);
    // The lookup by name also finds LAST and PUSH_PR, although opcode_name refuses to name those
    // two numbers.
    EXPECT_EQ(opcode_by_name(g.name), g.op);
  }
}

// Checks the raw bytes, since the field comparisons above would still pass if the layout changed.
// A record is 1 length byte, 10 name bytes, 1 sibling byte and 2 kind bytes, 14 in all, so XY_MOVE
// (16) starts at byte 224.
TEST(OpcodeTable, RecordLayoutIsFourteenBytesWithNulPaddedNames) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(opcode_table);
  // XY_MOVE: length 5, "XY_MOVE" padded, sibling 17, kind 0x000f little-endian.
  const uint8_t* r = raw + 14 * OP_XY_MOVE;
  EXPECT_EQ(r[0], 5);
  // memcmp goes on past the first NUL, so the three padding bytes are checked too; a string
  // comparison would stop before them.
  EXPECT_EQ(std::memcmp(r + 1, "XY_MOVE\0\0\0", 10), 0);
  EXPECT_EQ(r[11], 17);
  EXPECT_EQ(r[12], 0x0f);
  EXPECT_EQ(r[13], 0x00);
  // At most 8 characters in a field of 10 leaves every name at least two NULs.
  for (int op = 0; op < OP_TABLE_SIZE; op++) EXPECT_LE(std::strlen(opcode_table[op].name), 8u);
}

TEST(OpcodeTable, NamesFromLastUpAreErrors) {
  EXPECT_STREQ(opcode_name(OP_SUB_TEXT), "SUB_TEXT");
  // 122 and 123 have names in the table but count as errors here; 255 lies beyond the 124 entries,
  // so it must not be used as an index.
  EXPECT_STREQ(opcode_name(122), " *** error *** ");
  EXPECT_STREQ(opcode_name(123), " *** error *** ");
  EXPECT_STREQ(opcode_name(255), " *** error *** ");
  EXPECT_STREQ(opcode_table[122].name, "LAST");
  EXPECT_STREQ(opcode_table[123].name, "PUSH_PR");
  // The failure value is -1 because 0 is a real opcode, NOP.
  EXPECT_EQ(opcode_by_name("NO_SUCH"), -1);
}

TEST(OpcodeTable, ArgumentWidthsAndNames) {
  // Indexed by argument kind, giving the number of operand bytes that follow the kind byte: kind 7
  // takes 1, kind 8 takes 2, kind 10 takes 4. The SWITCH_T cases below are built on these widths.
  const uint8_t want[20] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(argument_widths, want, 20), 0);
  EXPECT_STREQ(argument_kind_name(0), "END");
  EXPECT_STREQ(argument_kind_name(1), "POP STACK");
  EXPECT_STREQ(argument_kind_name(14), "EMPTY");
  EXPECT_STREQ(argument_kind_name(17), "EMPTY");
  // Kind 18 still has a width entry, 0, but no name of its own.
  EXPECT_STREQ(argument_kind_name(18), "ILLEGAL ARGUMENT");
}

// Measures the instruction at offset 0, with the vector's size as the end of the code, so a case
// tests the bounds simply by holding too few bytes.
uint32_t len_of(const std::vector<uint8_t>& b, bool r60 = false) {
  return instruction_length_in(b.data(), b.size(), 0, r60);
}

TEST(InstructionLength, VariableForms) {
  // The first SWITCH_T case adds up as opcode 1, selector 3 (kind 3 and two bytes), count 2 (kind
  // 7, value 3), three defaults of 2 bytes each, two kind bytes for the entries, and 3 entries of
  // 1 + 2 bytes: 1 + 3 + 2 + 6 + 2 + 9 = 23. In the second the popped selector has no operand, the
  // count is 00 02, high byte first, and an entry is 0 + 4 bytes: 1 + 1 + 3 + 6 + 2 + 8 = 21.
  struct {
    const char* what;
    // In the overrunning SWITCH_T, 12 bytes come before the table and 9 entries of 2 bytes would
    // bring it to 30, but only 14 are present. The release 61 SUB_LINK holds its whole length,
    // opcode included, in bytes 1 to 4, high byte first; the release 60 one has n = 1 and m = 1,
    // so (1 + 1) x 2 + 3 = 7.
    std::vector<uint8_t> bytes;
    bool release60;
    // 0 stands for no usable length, whether the opcode is not measurable, an argument kind is out
    // of range or the code ends too early.
    uint32_t want;
  } cases[] = {
      {"CAT_N is never measured", {0x77, 0x00, 0x01, 0x02, 0x05, 0x04, 0x10, 0x00}, false, 0},
      {"SWITCH_T, three 1+2-byte entries",
       {0x78, 0x03, 0x00, 0x05, 0x07, 0x03, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x08, 0x03, 0x00, 0x20, 0x07,
        0x00, 0x30, 0x14, 0x00, 0x40},
       false, 23},
      {"SWITCH_T, u16 count, pop selector, direct 4-byte offsets",
       {0x78, 0x01, 0x08, 0x00, 0x02, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x00, 0x0a, 0, 0, 0, 1, 0, 0, 0, 2}, false,
       21},
      {"SWITCH_T selector kind outside the width table", {0x78, 0x20, 0x07, 0x00}, false, 0},
      {"SWITCH_T table runs past the code", {0x78, 0x01, 0x07, 0x09, 0x07, 0, 0x07, 0, 0x07, 0, 0x07, 0x07, 1, 1},
       false, 0},
      {"SUB_LINK release 61 reads its length", {0x75, 0x00, 0x00, 0x00, 0x06, 0xaa}, false, 6},
      {"SUB_LINK release 60: (n + m) x 2 + 3", {0x75, 0x01, 0x01, 0, 1, 0, 2}, true, 7},
      {"SUB_LINK longer than the code", {0x75, 0x00, 0x00, 0x01, 0x00}, false, 0},
      {"LAST is not an instruction", {122, 0, 0}, false, 0},
      {"PUSH_PR is not an instruction", {123, 0, 0}, false, 0},
      {"fixed length past the end", {OP_PUSHLONG, 0, 0}, false, 0},
  };
  for (auto& c : cases) EXPECT_EQ(len_of(c.bytes, c.release60), c.want) << c.what;
}

TEST(InstructionLength, UnboundedFormAgreesOnEveryFixedOpcode) {
  // 16 bytes exceed the longest fixed length, 7 for SUB_TEXT, so the bounded form cannot return 0
  // here for lack of code.
  std::vector<uint8_t> b(16, 0);
  for (int op = 0; op < OP_TABLE_SIZE; op++) {
    // These three have table length 0 and are covered by the hand-made cases above.
    if (op == OP_SUB_LINK || op == OP_CAT_N || op == OP_SWITCH_T) continue;
    b[0] = uint8_t(op);
    // The table length cannot be used from LAST up: PUSH_PR has 3 there, yet both functions must
    // return 0 for it.
    uint32_t want = op >= OP_LAST ? 0 : opcode_table[op].length;
    EXPECT_EQ(instruction_length(b.data()), want) << opcode_table[op].name;
    EXPECT_EQ(len_of(b), want) << opcode_table[op].name;
  }
}

// The hook is a plain function without arguments, so the test steers it through this variable and
// can switch the rule without installing the hooks again.
bool g_r60;
bool release60() { return g_r60; }

TEST(InstructionLength, ReleaseHookSelectsTheSubLinkRule) {
  // The same bytes give a different length under each rule. Release 60 takes 2 and 1 as counts: (2
  // + 1) x 2 + 3 = 9. Otherwise bytes 1 to 4 are read as one number, 0x02010000, which is far
  // larger than the array but is returned as it stands because this form is given no size to check
  // against.
  const uint8_t b[] = {0x75, 0x02, 0x01, 0, 0, 0, 0, 0, 0};
  static const mr_sys_hooks sys = {.release60 = release60};
  mr_hooks_install({.sys = &sys});
  g_r60 = true;
  EXPECT_EQ(instruction_length(b), 9u);
  g_r60 = false;
  EXPECT_EQ(instruction_length(b), 0x02010000u);
  // Takes the local hook out again, so later tests do not depend on g_r60.
  mr_hooks_install({});
}

}  // namespace
