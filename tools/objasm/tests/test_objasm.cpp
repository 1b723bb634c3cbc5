// The assembler: encodings byte for byte, label fix-ups and relaxation,
// line-numbered range errors, and agreement with the instruction length
// rules on every opcode.
#include "tools/objasm/objasm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"

namespace {

// What run() leaves behind. After an error the file, code and pool are empty, so tests look at
// errors first. Each span is the offset of an instruction in the code and the length the builder
// gave it.
struct assembled {
  std::vector<uint8_t> file;
  std::vector<uint8_t> code;
  std::vector<uint8_t> pool;
  std::vector<asm_error> errors;
  std::vector<std::pair<uint32_t, uint32_t>> spans;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A section entry begins with two big-endian 32-bit words, the offset in the file and the size.
// Use this on a built file only: an empty vector has no section table to read.
std::vector<uint8_t> section(const std::vector<uint8_t>& f, int s) {
  const uint8_t* e = f.data() + OBJH_SECTIONS + s * OBJH_SECTION_ENTRY;
  return std::vector<uint8_t>(f.begin() + be32(e), f.begin() + be32(e) + be32(e + 4));
}

assembled run(const std::string& text, const std::string& path = "obj/prog") {
  obj_builder b;
  // check_arg_counts keeps its default here, so texts given to run() may pass any number of
  // arguments, as every_opcode_text() does with "abort 2".
  b.known_builtins_only = true;  // as the objasm command
  asm_parse_text(&b, text);
  assembled a;
  if (b.errors.empty()) a.file = b.build(path);
  // Copied after the build, which adds errors of its own, such as a label that is never defined. A
  // text that fails to parse is not built at all.
  a.errors = b.errors;
  a.spans = b.instruction_spans;
  if (!a.file.empty()) {
    a.code = section(a.file, OBJS_CODE);
    a.pool = section(a.file, OBJS_POOL);
  }
  return a;
}

// Code of the single function "main" after its 7-byte SUB_TEXT, without the
// parameter block.
std::vector<uint8_t> body(const assembled& a) {
  // 12 is the 7 bytes of SUB_TEXT plus the 5 of an empty parameter block: a one-byte count of
  // parameters and two-byte counts of locals and externs. With any of these lists filled, part of
  // the block would stay in the result.
  if (a.code.size() < 12) return {};
  return std::vector<uint8_t>(a.code.begin() + 7, a.code.end() - 5);
}

std::string wrap(const std::string& decls, const std::string& code) {
  return decls + "\n.function main\n" + code + "\n.end\n";
}

// Variables are numbered from 0 in the order of declaration, so s is variable 5 whatever the names
// before it suggest.
const char* const k_vars = ".var v5a long\n.var v1 long\n.var v2 long\n.var v3 long\n.var v4 long\n.var s string 10\n";

TEST(Objasm, CatNExampleBytes) {
  // Variable 5 and the string at pool offset 0x10.
  assembled a = run(wrap(k_vars, "PUSHS \"0123456789ABCD\"\nCAT_N 0 new s k4:#16"));
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  // PUSHS takes the first 3 bytes. In the CAT_N that follows, 0x02 0x05 is the source s with its
  // number, and 0x04 0x10 is the forced kind 4 with the raw number 16.
  std::vector<uint8_t> want = {OP_PUSHS, 0, 0, 0x77, 0x00, 0x01, 0x02, 0x05, 0x04, 0x10, 0x00};
  EXPECT_EQ(body(a), want);
  // CAT_N is not measured, so the assembler does not report it as a span to check.
  for (auto& s : a.spans) EXPECT_NE(a.code[s.first], OP_CAT_N);
}

TEST(Objasm, SwitchExampleBytes) {
  // Case bodies lie before the switch: c20 at B - 0x40, c7 at B - 0x30, c3 at B - 0x20.
  std::string z16 = ".bytes 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  // The last row loses one zero, which leaves 3 * 16 + 15 = 63 bytes of filler. After the 7-byte
  // SUB_TEXT the switch opcode is at 70 = 0x46, and B, the byte after it, is 0x47. c20 at 7 is
  // then 0x40 before B.
  std::string code = "c20: " + z16 + "c7: " + z16 + "c3: " + z16 + z16.substr(0, z16.size() - 3) + "\n" +
                     "SWITCH_T k3:v5 keys=long offs=2 { 20 @c20 7 @c7 3 @c3 }\nRET";
  std::string vars;
  for (int i = 0; i < 6; i++) vars += ".var v" + std::to_string(i) + " long\n";
  assembled a = run(wrap(vars, code));
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  ASSERT_GE(a.code.size(), 0x46u + 23);
  std::vector<uint8_t> sw(a.code.begin() + 0x46, a.code.begin() + 0x46 + 23);
  // Opcode, selector of kind 3 with number 5, count 3, then a zero each for the missing default,
  // subtract and divisor, and the two kind bytes. The entries are sorted by key, 3, 7, 20, though
  // the source gives 20 first, and each offset takes the two bytes asked for by offs=2.
  std::vector<uint8_t> want = {0x78, 0x03, 0x00, 0x05, 0x07, 0x03, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00,
                               0x07, 0x08, 0x03, 0x00, 0x20, 0x07, 0x00, 0x30, 0x14, 0x00, 0x40};
  EXPECT_EQ(sw, want);
  EXPECT_EQ(instruction_length_in(a.code.data(), a.code.size(), 0x46, false), 23u);
}

TEST(Objasm, SwitchWithDefaultStringsAndDirectTables) {
  std::string code =
      "BRA @sw\n"
      "dflt: NOP\n"
      "a: NOP\n"
      "b: NOP\n"
      "sw: SWITCH_T pop keys=string default=@dflt { \"b\" @b \"a\" @a }\n"
      "SWITCH_T v1 keys=direct subtract=1 divisor=2 { @a - @b }\n";
  assembled a = run(wrap(".var v1 long\n", code));
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  // Sorted by text: "a" (pool 3) before "b" (pool 0).
  size_t sw = 7 + 6;
  EXPECT_EQ(a.code[sw], OP_SWITCH_T);
  EXPECT_EQ(a.code[sw + 1], ARG_POP);
  // n = 2, D = B - dflt = 14 - 10 = 4
  EXPECT_EQ(a.code[sw + 2], ARG_NUM8);
  EXPECT_EQ(a.code[sw + 3], 2);
  EXPECT_EQ(a.code[sw + 4], ARG_NUM8);
  EXPECT_EQ(a.code[sw + 5], 4);
  EXPECT_EQ(a.code[sw + 10], ARG_POOL8);
  // "b" is read first and gets pool offset 0; its 2-byte length and one character put "a" at 3.
  // Numeric order of the offsets would therefore give the opposite table.
  EXPECT_EQ(a.code[sw + 12], 3);  // key "a"
  EXPECT_EQ(a.code[sw + 14], 0);  // key "b"
  uint32_t len = instruction_length_in(a.code.data(), a.code.size(), sw, false);
  // 12 bytes lead up to the entries, and each of the two has a 1-byte key and a 1-byte offset.
  EXPECT_EQ(len, 12u + 2 * 2);
  size_t d = sw + len;
  EXPECT_EQ(a.code[d], OP_SWITCH_T);
  uint32_t dlen = instruction_length_in(a.code.data(), a.code.size(), d, false);
  // direct: key kind 0, three 1-byte offsets, the middle one 0
  EXPECT_EQ(a.code[d + dlen - 5], 0);
  EXPECT_EQ(a.code[d + dlen - 2], 0);
  // 3 bytes for the opcode and the selector, 2 each for count, default, subtract, divisor and the
  // pair of kind bytes, and one offset byte for each of the three slots, the "-" included.
  EXPECT_EQ(dlen, 3u + 2 + 2 + 2 + 2 + 2 + 3);
}

TEST(Objasm, BranchDisplacementsAndRelaxation) {
  std::string far(300, 'x');
  std::string code;
  code += "top: br.bra @top\n";          // short backward, to its own opcode: B_BRA 1
  code += "TBEQ @top\n";                 // long: -(2 + 1) = 0xfffd
  code += "br.tbne @fwd\n";              // short forward over 300 NOPs? no: grows to long
  for (int i = 0; i < 300; i++) code += "NOP\n";
  code += "fwd: F_BRA @next\nnext: RET\n";
  assembled a = run(wrap("", code));
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  std::vector<uint8_t> b = body(a);
  EXPECT_EQ(b[0], OP_B_BRA);
  // Distances are measured from the operand field, not from the next instruction. The first branch
  // has its operand at 1, hence 1 back to 0; TBEQ at 2 has its field at 3, hence -3.
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], OP_TBEQ);
  EXPECT_EQ(b[3], 0xff);
  EXPECT_EQ(b[4], 0xfd);
  EXPECT_EQ(b[5], OP_TBNE);
  // The field is at 6, the NOPs start at 8 and fwd is at 308, so the distance is 302. This is more
  // than the 255 a short branch can reach, so br.tbne must have taken the long form.
  EXPECT_EQ((b[6] << 8 | b[7]), 2 + 300);
  EXPECT_EQ(b[8 + 300], OP_F_BRA);
  EXPECT_EQ(b[8 + 301], 1);  // the next instruction, one past the operand
}

TEST(Objasm, CallsMeasureFromTheirFields) {
  std::string text =
      ".function main\n"
      "call sub 2\n"        // F_JSR: argc, then u16 from the field (main+7+2)
      "call.p sub\n"        // F_JSR_0P: u16 from the operand address
      "S_JSR 1 sub\n"
      "PUSHLONG @sub\n"
      "RET\n"
      ".end\n"
      ".function sub\n"
      "call main\n"         // B_JSR_0 back to offset 0
      "RET\n"
      ".end\n";
  assembled a = run(text);
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  // SUB_TEXT 7, call with a count 4, call.p 3, S_JSR 4, PUSHLONG 5, RET 1 and the empty parameter
  // block 5 put sub at 29.
  uint32_t sub = 7 + 4 + 3 + 4 + 5 + 1 + 5;
  EXPECT_EQ(a.code[7], OP_F_JSR);
  EXPECT_EQ(a.code[8], 2);
  EXPECT_EQ(uint32_t(a.code[9] << 8 | a.code[10]), sub - 9);
  EXPECT_EQ(a.code[11], OP_F_JSR_0P);
  EXPECT_EQ(uint32_t(a.code[12] << 8 | a.code[13]), sub - 12);
  EXPECT_EQ(a.code[14], OP_S_JSR);
  EXPECT_EQ(a.code[16], 0);
  EXPECT_EQ(a.code[17], 1);  // function symbol 1
  EXPECT_EQ(a.code[18], OP_PUSHLONG);
  EXPECT_EQ(be32(&a.code[19]), sub);
  EXPECT_EQ(a.code[sub + 7], OP_B_JSR_0);
  // The field is at sub + 8 = 37 and main starts at 0, so the distance equals the field's own
  // offset. It is stored as a positive number; the opcode gives the direction.
  EXPECT_EQ(uint32_t(a.code[sub + 8] << 8 | a.code[sub + 9]), sub + 8);
  // SUB_TEXT of sub: distance to its block and its function number.
  EXPECT_EQ(a.code[sub], OP_SUB_TEXT);
  EXPECT_EQ(be32(&a.code[sub + 1]), 2u + 3u + 1u);  // from the function number to the block
  EXPECT_EQ(a.code[sub + 6], 1);
}

TEST(Objasm, ParameterBlockFollowsTheFunction) {
  std::string text =
      ".var a long\n.var b string 5\n.var c double\n.var e long extern\n"
      ".function f\n.params a &b\n.locals c\n.externs e\nRET\n.end\n";
  assembled a = run(text);
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  // The distance 3 leads from the function number at 5 to the block at 8. The block counts 2
  // parameters, 1 local and 1 extern, then lists their variable numbers in that order. b is taken
  // by reference, which sets the top bit: 0x8001.
  std::vector<uint8_t> want = {OP_SUB_TEXT, 0, 0, 0, 3, 0, 0, OP_RET, 2, 0, 1, 0, 1, 0x00, 0x00, 0x80, 0x01, 0x00, 0x02, 0x00, 0x03};
  EXPECT_EQ(a.code, want);
}

// With the blocks in section 3 the code holds only instructions; each
// entry's distance leads past the code's end to its block there.
TEST(Objasm, ParameterBlocksInSectionThree) {
  std::string text =
      ".var a long\n.var b string 5\n.var c double\n.var e long extern\n"
      ".function f\n.params a &b\n.locals c\n.externs e\nRET\n.end\n"
      ".function g\n.locals a\nRET\n.end\n";
  // run() leaves blocks_in_section3 at its default, so this test drives the builder itself.
  obj_builder b;
  b.blocks_in_section3 = true;
  asm_parse_text(&b, text);
  std::vector<uint8_t> file = b.build("obj/prog");
  ASSERT_TRUE(b.errors.empty()) << b.errors[0].text;
  std::vector<uint8_t> code = section(file, OBJS_CODE), s3 = section(file, OBJS_UNUSED3);
  // Section 3 is counted as if it followed the 16 bytes of code directly. For f the distance is 16
  // - 5 = 11. The function number of g is at 13 and its block starts 13 bytes into the section, so
  // its distance is 16 + 13 - 13 = 16.
  std::vector<uint8_t> want_code = {OP_SUB_TEXT, 0, 0, 0, 11, 0, 0, OP_RET, OP_SUB_TEXT, 0, 0, 0, 16, 0, 1, OP_RET};
  EXPECT_EQ(code, want_code);
  std::vector<uint8_t> want_s3 = {2, 0, 1, 0, 1, 0x00, 0x00, 0x80, 0x01, 0x00, 0x02, 0x00, 0x03,  // f
                                  0, 0, 1, 0, 0, 0x00, 0x00};                                  // g
  EXPECT_EQ(s3, want_s3);
}

TEST(Objasm, PushesAndConstants) {
  assembled a = run(wrap("", "PUSHINT 65535\nPUSHNEGI 0xffff\nPUSHS_B \"x\"\nPUSHS_3B \"x\"\nPUSHFP 2.5\nPUSHFP_B 2.5\nLINE 7 \"main\""));
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  std::vector<uint8_t> want = {OP_PUSHINT, 0xff, 0xff, OP_PUSHNEGI, 0xff, 0xff, OP_PUSHS_B, 0, OP_PUSHS_3B, 0, 0, 0,
                               OP_PUSHFP, 0, 0, OP_PUSHFP_B, 0, OP_LINE, 0, 7, 0, 0, 3};
  EXPECT_EQ(body(a), want);
  // Both pushes of "x" share the entry at 0. An entry is a 2-byte length and the text, so "main"
  // begins at 3, which is the last operand of LINE.
  std::vector<uint8_t> pool = {0, 1, 'x', 0, 4, 'm', 'a', 'i', 'n'};
  EXPECT_EQ(a.pool, pool);
  std::vector<uint8_t> dbl = section(a.file, OBJS_DOUBLES);
  // Doubles are kept as text with a closing zero, and both pushes of 2.5 refer to entry 0.
  EXPECT_STREQ(reinterpret_cast<const char*>(dbl.data()), "2.5");
}

// Only the first error is compared, as others may follow from it. Some cases fail while the text
// is read and others only in the build, yet each must name the line in the source.
TEST(Objasm, OutOfRangeOperandsAreLineNumberedErrors) {
  std::string many;
  for (int i = 0; i < 300; i++) many += ".var v" + std::to_string(i) + " long\n";
  struct {
    const char* what;
    std::string text;
    int line;
    const char* contains;
  } cases[] = {
      {"8-bit variable", many + ".function main\nPUSH_B v299\n.end\n", 302, "does not fit an 8-bit field"},
      {"PUSHBYTE 256", ".function main\nPUSHBYTE 256\n.end\n", 2, "does not fit an 8-bit field"},
      {"PUSHINT 65536", ".function main\nNOP\nPUSHINT 65536\n.end\n", 3, "does not fit a 16-bit field"},
      {"short branch too far", ".function main\nF_BRA @x\n" + std::string(300 * 4, ' ') + "\n" + [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "NOP\n";
         return s;
       }() + "x: RET\n.end\n",
       2, "0 to 255 bytes forward"},
      {"backward form forward", ".function main\nB_BRA @x\nx: RET\n.end\n", 2, "bytes back"},
      {"unknown variable", ".function main\nPUSH nope\n.end\n", 2, "unknown variable 'nope'"},
      {"unknown instruction", ".function main\nFROB\n.end\n", 2, "unknown instruction 'FROB'"},
      {"undefined label", ".function main\nBRA @nowhere\n.end\n", 2, "label 'nowhere' is never defined"},
      {"SUB_LINK", ".function main\nSUB_LINK\n.end\n", 2, "release-60"},
      {"CAT_N number source", ".var s string 3\n.function main\nCAT_N 0 new 5\n.end\n", 3, "must be strings"},
      {"switch target after", ".var v long\n.function main\nSWITCH_T v { 1 @x }\nx: RET\n.end\n", 3,
       "before the switch"},
      {"raw double key outside the table", ".var v long\n.function main\nx: SWITCH_T v keys=double { #5 @x }\n.end\n", 3,
       "double key out of range"},
      {"key given twice", ".var v long\n.function main\nx: SWITCH_T v { 4 @x 4 @x }\n.end\n", 3, "given twice"},
      {"numbered function definition", ".function #3\nRET\n.end\n", 1, "named here"},
      {"numbered call target", ".function main\ncall #3\n.end\n", 2, "named here"},
      {"LINE too large", ".function main\nLINE 70000 \"x\"\n.end\n", 2, "out of range"},
      {"argc too large", ".function main\nJSR abort 256\n.end\n", 2, "out of range"},
      {"missing .end", ".var x long\n.function main\nRET\n", 2, "function 'main' has no .end"},
      {"missing .end before the next function", ".function main\nRET\n.function g\nRET\n.end\n", 3,
       "function 'main' (line 1) has no .end before this function"},
      {"unknown built-in called", ".function main\nNOP\nJSR_P tlx.mesg 1\n.end\n", 3,
       "unknown built-in 'tlx.mesg'"},
      {"unknown built-in listed", ".builtin abort strip\n.function main\nRET\n.end\n", 1, "unknown built-in 'strip'"},
      {"unknown built-in without arguments", ".function main\nJSR_0P abort.\n.end\n", 2, "unknown built-in 'abort.'"},
      {"undefined function", ".function main\nS_JSR_0 other\n.end\n", 2, "used but not defined"},
  };
  for (auto& c : cases) {
    assembled a = run(c.text);
    ASSERT_FALSE(a.errors.empty()) << c.what;
    EXPECT_EQ(a.errors[0].line, c.line) << c.what << ": " << a.errors[0].text;
    EXPECT_NE(a.errors[0].text.find(c.contains), std::string::npos) << c.what << ": " << a.errors[0].text;
    // An error must leave no object behind, also when it is found only during the build.
    EXPECT_TRUE(a.file.empty()) << c.what;
  }
}

// With the counts checked (the objasm command): a built-in call outside the
// counts of the run time's table, and a call of an own function with fewer
// arguments than its parameters, or more unless it reads them by number,
// is an error at the call's line; what the callee takes assembles.
TEST(Objasm, ArgumentCountsAreCheckedAtTheCall) {
  // The cases append this after main, so main keeps its line numbers. It also means that the
  // parameters are still unknown when the call is read, so the count can be judged only later.
  const std::string twice = ".var x long\n.var y long\n.function twice long\n.params x\nPUSH x\nRET\n.end\n";
  // Calling get.argc marks this function as one that reads its own arguments. Calls may then pass
  // more than its one parameter, but not fewer.
  const std::string vararg =
      ".var x long\n.function some long\n.params x\nJSR get.argc 0\nRET\n.end\n";
  struct {
    const char* what;
    std::string text;
    int line;  // 0: assembles
    const char* contains;
  } cases[] = {
      {"len with one", ".var n long\n.function main\nPUSHS \"ab\"\nJSR_P len 1\nJSR_0P abort\n.end\n", 0, ""},
      {"len with two", ".function main\nPUSHS \"ab\"\nPUSHS \"x\"\nJSR_P len 2\n.end\n", 4,
       "built-in 'len' takes 1 argument, this call passes 2"},
      {"pos with one", ".function main\nPUSHS \"ab\"\nJSR_P pos 1\n.end\n", 3,
       "built-in 'pos' takes 2 arguments, this call passes 1"},
      {"the no-count form", ".function main\nJSR_0P strip$\n.end\n", 2, "built-in 'strip$' takes 1 argument, this call passes 0"},
      {"a range", ".function main\nPUSHS \"ab\"\nJSR_P seq.open 1\n.end\n", 3, "takes 2 to 3 arguments"},
      {"any number", ".function main\nPUSHS \"a\"\nPUSHS \"b\"\nPUSHS \"c\"\nJSR_P concat$ 3\nJSR_0P abort\n.end\n", 0, ""},
      {"too few of a list", ".function main\nPUSHS \"a\"\nJSR_P concat$ 1\n.end\n", 3,
       "built-in 'concat$' takes 2 or more arguments, this call passes 1"},
      {"a raw number is not checked", ".builtin len\n.function main\nJSR_P #0 5\nJSR_0P abort\n.end\n", 0, ""},
      {"own function, right", ".function main\nPUSHINT 1\ncall.p twice 1\nJSR_0P abort\n.end\n" + twice, 0, ""},
      {"own function, none", ".function main\ncall.p twice\nJSR_0P abort\n.end\n" + twice, 2,
       "function 'twice' takes 1 argument, this call passes 0"},
      {"own function, too many", ".function main\nPUSHINT 1\nPUSHINT 2\ncall.p twice 2\n.end\n" + twice, 4,
       "function 'twice' takes 1 argument, this call passes 2 (it reads no more than its parameters)"},
      {"own function by its label", ".function main\nF_JSR_0P @twice\n.end\n" + twice, 2, "takes 1 argument, this call passes 0"},
      {"own function by symbol", ".function main\nS_JSR_0P twice\n.end\n" + twice, 2, "takes 1 argument, this call passes 0"},
      {"a function that reads its arguments takes more",
       ".function main\nPUSHINT 1\nPUSHINT 2\nPUSHINT 3\ncall.p some 3\nJSR_0P abort\n.end\n" + vararg, 0, ""},
      {"but not fewer", ".function main\ncall.p some\n.end\n" + vararg, 2, "function 'some' takes 1 argument"},
  };
  for (auto& c : cases) {
    obj_builder b;
    b.known_builtins_only = true;
    b.check_arg_counts = true;
    asm_parse_text(&b, c.text);
    // Wrong counts for built-ins fail while parsing, but a call of an own function may be judged
    // only in the build, so both steps run before the errors are looked at.
    if (b.errors.empty()) b.build("obj/prog");
    if (!c.line) {
      EXPECT_TRUE(b.errors.empty()) << c.what << ": " << (b.errors.empty() ? "" : b.errors[0].text);
      continue;
    }
    ASSERT_FALSE(b.errors.empty()) << c.what;
    EXPECT_EQ(b.errors[0].line, c.line) << c.what << ": " << b.errors[0].text;
    EXPECT_NE(b.errors[0].text.find(c.contains), std::string::npos) << c.what << ": " << b.errors[0].text;
  }
  // Without the check (code that builds objects for the run time's own
  // refusals) the same call assembles.
  obj_builder b;
  // Two wrong counts, pos with 1 argument and twice with none, on a builder with its default
  // settings: an object must still come out.
  asm_parse_text(&b, ".function main\nPUSHS \"ab\"\nJSR_P pos 1\ncall.p twice\n.end\n" + twice);
  EXPECT_FALSE(b.build("obj/prog").empty()) << (b.errors.empty() ? "" : b.errors[0].text);
}

// One instruction of every executable opcode, with operands of the right kind.
std::string every_opcode_text() {
  // back stands at the start of main and fwd at its end, so the short branches have to span the
  // code on one side of them. They reach 255 bytes at most, so adding much text here can make them
  // fail.
  std::string t = ".var x long\n.var s string 4\n.builtin abort\n.function main\nback: NOP\n";
  for (int op = 0; op < OP_LAST; op++) {
    std::string n = opcode_table[op].name;
    switch (opcode_table[op].kind) {
      case OPK_NONE: t += n; break;
      case OPK_NUM16: t += n + (op == OP_S_JSR_0 || op == OP_S_JSR_0P ? " sub" : " x"); break;
      case OPK_VAR8: t += n + " x"; break;
      case OPK_DISP16: t += n + " @back"; break;
      case OPK_FWD8: t += n + " @fwd"; break;
      case OPK_BACK8: t += n + " @back"; break;
      case OPK_FWD16: t += n + " sub"; break;
      // An opcode written by its own name keeps its direction, so backward calls aim at main,
      // where the code starts, and forward calls at sub, which follows main.
      case OPK_BACK16: t += n + " main"; break;
      case OPK_ARGC_FWD16: t += n + " 1 sub"; break;
      case OPK_ARGC_BACK16: t += n + " 1 main"; break;
      case OPK_EXT8: case OPK_EXT16: t += n + " abort"; break;
      case OPK_EXT8_ARGC: case OPK_EXT16_ARGC: t += n + " abort 2"; break;
      case OPK_XY16: case OPK_XY8: t += n + " x s"; break;
      case OPK_ARGC_NUM16: t += n + (op == OP_S_JSR || op == OP_S_JSR_P ? " 1 sub" : " 1 x"); break;
      case OPK_SUB_TEXT: case OPK_SUB_LINK: continue;  // written by .function; release 60
      // 200 fits an 8-bit field, so one value serves all three widths.
      case OPK_U8: case OPK_U16: case OPK_U32: t += n + " 200"; break;
      case OPK_DOUBLE8: case OPK_DOUBLE16: t += n + " 1.5"; break;
      case OPK_POOL8: case OPK_POOL16: case OPK_POOL24: t += n + " \"ab\""; break;
      case OPK_LINE: t += n + " 12 \"main\""; break;
      case OPK_CAT_N: t += n + " 1 s pop \"ab\" s next"; break;
      // Key 300 makes the keys 16 bits wide. Case labels must lie before the switch, which back
      // does.
      case OPK_SWITCH_T: t += n + " x { 1 @back 300 @back 2 @back }"; break;
    }
    t += "\n";
  }
  t += "fwd: RET\n.end\n.function sub\nRET\n.end\n";
  return t;
}

TEST(Objasm, InstructionLengthAgreesOnEveryOpcode) {
  assembled a = run(every_opcode_text());
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].line << ": " << a.errors[0].text;
  std::vector<bool> seen(OP_TABLE_SIZE);
  size_t measured = 0;
  for (auto& s : a.spans) {
    uint8_t op = a.code[s.first];
    seen[op] = true;
    // Three lengths have to agree: the one the builder recorded, the one measured with the size of
    // the code at hand, and the one measured from the instruction's bytes alone.
    EXPECT_EQ(instruction_length_in(a.code.data(), a.code.size(), s.first, false), s.second) << opcode_table[op].name;
    EXPECT_EQ(instruction_length(a.code.data() + s.first), s.second) << opcode_table[op].name;
    measured++;
  }
  for (int op = 0; op < OP_LAST; op++) {
    // SUB_LINK cannot be written in the text, and CAT_N has no span. SUB_TEXT is not exempt, as
    // each .function writes one.
    if (op != OP_SUB_LINK && op != OP_CAT_N) {
      EXPECT_TRUE(seen[op]) << opcode_table[op].name;
    }
  }
  EXPECT_GT(measured, 118u);
}

TEST(Objasm, FileFramingAndNameChecksum) {
  assembled a = run(wrap("", "RET"), "/zre/obj/ottiex/oiex1287");
  ASSERT_FALSE(a.file.empty());
  const std::vector<uint8_t>& f = a.file;
  // The literal holds a zero after its 11 characters, and memcmp compares it too, giving 12 bytes.
  EXPECT_EQ(std::memcmp(f.data(), "[_zox_obj_]\0", 12), 0);
  EXPECT_EQ(be32(&f[12]), 61u);
  EXPECT_EQ(be32(&f[16]), 182u);
  // Sections contiguous after the header, in order.
  uint32_t off = 182;
  // 13 entries of 10 bytes from offset 48 end at 178, where the checksum field begins. Each
  // section must start where the one before it ends, so a gap or an overlap fails here, and the
  // last one must end with the file.
  for (int s = 0; s < 13; s++) {
    EXPECT_EQ(be32(&f[48 + 10 * s]), off) << s;
    off += be32(&f[48 + 10 * s + 4]);
  }
  EXPECT_EQ(off, f.size());
  // The checksum is the plain sum of the file's bytes without the four of the field itself, since
  // those depend on the result.
  uint32_t sum = 0;
  for (size_t i = 0; i < f.size(); i++)
    if (i < 178 || i > 181) sum += f[i];
  EXPECT_EQ(be32(&f[178]), sum);
  // The name checksum covers "ottiex/oiex1287": the same as for another root.
  assembled b = run(wrap("", "RET"), "lib/ottiex/oiex1287");
  // The root may differ without changing the value, but another directory right before the file
  // name must change it.
  EXPECT_EQ(be32(&f[44]), be32(&b.file[44]));
  assembled c = run(wrap("", "RET"), "lib/abc/oiex1287");
  EXPECT_NE(be32(&f[44]), be32(&c.file[44]));
}

TEST(Objasm, VariableRecordsChooseTheNarrowestWidth) {
  assembled a = run(".object names\n.var a long array 3 4\n.var b string 300\n.var c string 70000\n"
                    ".var d string 8 fixed array 2\n.function main\n.locals a b c d\nRET\n.end\n");
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].text;
  std::vector<uint8_t> s = section(a.file, OBJS_SYMBOLS);
  // 300 is 0x012c and takes two bytes; 70000 is 0x00011170 and takes four. For d the count 2
  // covers the string length 8 as well as its single dimension 2.
  std::vector<uint8_t> want = {3,   2, 4, 3, 'a', 0,                 // LONG|ARRAY, last dimension first
                               88,  0x01, 0x2c, 'b', 0,              // STRING with the 2-byte mark
                               220, 0, 1, 0x11, 0x70, 'c', 0,        // STRING with the 4-byte mark
                               71,  2, 8, 2, 'd', 0};                // string array: its length comes first
  EXPECT_EQ(s, want);
  EXPECT_EQ(symbol_code_flags(88), uint32_t(SYMF_STRING | SYMF_NOT_FIXED));
  EXPECT_EQ(symbol_code_flags(220), uint32_t(SYMF_STRING | SYMF_EXPR));

  // The same string array as d above, but without fixed; no type code exists for it, so it must be
  // refused.
  assembled bad = run(".var d string 8 array 2\n");
  ASSERT_FALSE(bad.errors.empty());
  EXPECT_EQ(bad.errors[0].line, 1);
  EXPECT_NE(bad.errors[0].text.find("no type code"), std::string::npos);
}

}  // namespace

namespace {

// Damaged assembly texts must give errors or objects, never a crash; every
// object that comes out must read back.
TEST(Objasm, MutatedTextsNeverCrashTheAssembler) {
  // The starting text uses the whole range of instructions, so a few random edits can reach many
  // different paths in the parser and the builder.
  const std::string base = every_opcode_text() +
                           ".var t string 3\n.function g\n.params &t\nSWITCH_T pop keys=string { \"a\" @g }\n"
                           "CAT_N 0 new t \"q\"\nbr.tbeq @g\n.end\n";
  const char alphabet[] = " \n@#\"{}:.&,;-0123456789abcxyzSWITCH_TPUSH";
  // The fixed seed gives the same 1500 texts on every run, so a failure can be repeated. The shift
  // drops the low bits, which repeat after short periods in a generator of this kind.
  uint32_t seed = 12345;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int built = 0;
  for (int i = 0; i < 1500; i++) {
    std::string t = base;
    for (int e = 0, n = 1 + int(rnd() % 6); e < n; e++) {
      size_t at = rnd() % t.size();
      switch (rnd() % 3) {
        case 0: t[at] = alphabet[rnd() % (sizeof alphabet - 1)]; break;
        case 1: t.erase(at, 1 + rnd() % 8); break;
        case 2: t.insert(at, 1, alphabet[rnd() % (sizeof alphabet - 1)]); break;
      }
      // Erasing can leave nothing, and the next edit would then take a remainder by a size of
      // zero.
      if (t.empty()) t = "x";
    }
    obj_builder b;
    asm_parse_text(&b, t);
    // The build is tried only after a clean parse and may still refuse the text; an empty result
    // is accepted, and only objects that come out are read back.
    std::vector<uint8_t> f = b.errors.empty() ? b.build("obj/prog") : std::vector<uint8_t>{};
    for (const asm_error& e : b.errors) ASSERT_FALSE(e.text.empty());
    if (f.empty()) continue;
    built++;
    // The hooks structure points to these two tables, so they are static and outlive each pass.
    // Their functions do nothing, which keeps the object reader quiet.
    static const mr_sys_hooks sys = {.fatal_divert = [](const char*) {}};
    static const mr_ds_hooks quiet = {.send_message = [](int32_t, int, const char*) {}};
    mr_hooks h{};
    h.ds = &quiet;
    h.sys = &sys;
    mr_hooks_install(h);
    object_record r;
    r.name = "prog";
    // With EXPECT a failure still goes on to the line that clears the hooks, which ASSERT would
    // skip. The text is printed since it is needed to repeat the case.
    EXPECT_EQ(object_read_buffer(&r, f.data(), f.size(), "obj/prog", false, nullptr, nullptr, false), 0) << t;
    mr_hooks_install({});
  }
  // Without this the test would also pass if every damaged text were refused and nothing had been
  // read back.
  EXPECT_GT(built, 0);
}

}  // namespace

namespace {

// Many chosen-form branches over each other: growing one may push others out
// of reach. Every branch must land on the marker of its label.
TEST(Objasm, RelaxedBranchesAllReachTheirLabels) {
  uint32_t seed = 99;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const int labels = 120;
  std::string t = ".function main\n";
  std::vector<int> expect;
  for (int i = 0; i < labels; i++) {
    // Each label stands on a PUSHLONG of its own number, so the operand found at a branch's target
    // tells which label was reached, not just that some instruction starts there.
    t += "L" + std::to_string(i) + ": PUSHLONG " + std::to_string(i) + "\n";
    for (int k = 0, n = int(rnd() % 3); k < n; k++) {
      int j = int(rnd() % labels);
      static const char* const conds[] = {"bra", "tbeq", "cbne", "eq21"};
      t += std::string("br.") + conds[rnd() % 4] + " @L" + std::to_string(j) + "\n";
      // Targets are kept in source order. Growing a branch moves code but does not reorder it, so
      // the n-th branch in the spans belongs to the n-th entry.
      expect.push_back(j);
    }
    // Up to 39 one-byte NOPs after each of the 120 labels spread the code far beyond 255 bytes, so
    // that some branches stay short and others have to grow.
    for (int k = 0, n = int(rnd() % 40); k < n; k++) t += "NOP\n";
  }
  t += "RET\n.end\n";
  assembled a = run(t);
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].line << ": " << a.errors[0].text;
  size_t b = 0, shorts = 0;
  for (auto& s : a.spans) {
    uint8_t op = a.code[s.first];
    // The branch opcodes lie in one run: long forms up to OP_BRA, then short forward ones up to
    // OP_F_BRA, then short backward ones. The comparisons below depend on this order.
    if (op < OP_TBGT || op > OP_B_BRA) continue;
    // The distance counts from the operand, one byte after the opcode. The long form is signed,
    // hence the int16_t cast; a short form holds a positive distance, added or subtracted by its
    // opcode.
    int64_t at = s.first + 1, target;
    if (op <= OP_BRA)
      target = at + int16_t(a.code[at] << 8 | a.code[at + 1]);
    else if (op <= OP_F_BRA)
      target = at + a.code[at], shorts++;
    else
      target = at - a.code[at], shorts++;
    // These are ASSERTs because expect[b] and the code at target are read next.
    ASSERT_LT(b, expect.size());
    ASSERT_GE(target, 0);
    ASSERT_EQ(a.code[size_t(target)], OP_PUSHLONG) << "branch " << b;
    EXPECT_EQ(be32(&a.code[size_t(target) + 1]), uint32_t(expect[b])) << "branch " << b;
    b++;
  }
  EXPECT_EQ(b, expect.size());
  EXPECT_GT(shorts, 0u);
  EXPECT_LT(shorts, expect.size());  // some needed the long form
}

}  // namespace
