// The data instructions run as assembled programs: constant pushes,
// element and substring references, arithmetic in all operand forms and
// string concatenation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

// The length is given because the expected texts hold zero bytes; building a string from the bare
// literal would stop at the first one, so "ab\0\0" would compare as two characters instead of
// four.
std::string bytes(const char* s, size_t n) { return std::string(s, n); }
// Takes the symbol's size and not a closing zero as the end, since literals point into the pool
// and padded strings carry zero bytes that the comparisons must see.
std::string str_of(const symbol* s) { return std::string(s->value.s, static_cast<size_t>(s->size)); }

// ---- pushes ----

TEST(CpuPush, Constants) {
  // One double column serves longs and doubles alike, because a double holds any 32-bit integer
  // exactly.
  struct row {
    const char* prog;
    uint32_t flags;
    double value;
  } rows[] = {
      {"PUSHBYTE 255", SYMF_LONG, 255},
      {"PUSHINT 0xFFFF", SYMF_LONG, 65535},
      {"PUSHNEGI 0xFFFF", SYMF_LONG, -65535},
      {"PUSHNEGB 0", SYMF_LONG, 0},
      {"PUSHLONG 0xFFFFFFFF", SYMF_LONG, -1},
      {"PUSHNEGL 0x80000000", SYMF_LONG, INT_MIN},
      {"PUSHFP 2.5", SYMF_DOUBLE, 2.5},
      {"PUSHFP_B -0.25", SYMF_DOUBLE, -0.25},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n") + r.prog)) << m.errors << r.prog;
    // The harness leaves cpu_run at the first scheduling here, so the stack can be read as the
    // program left it.
    m.run(10);
    ASSERT_EQ(m.depth(), 1) << r.prog;
    symbol* t = m.top();
    // A constant has no variable behind it, so its entry must point at the symbol kept inside the
    // stack entry itself.
    EXPECT_EQ(t, &cpu.sym_top->inline_sym);
    EXPECT_EQ(t->flags, r.flags) << r.prog;
    // The flags decide which value member is valid to read. The long is read as signed, which is
    // why 0xFFFFFFFF is expected as -1.
    EXPECT_EQ(r.flags == SYMF_LONG ? double(t->value.l) : t->value.d, r.value) << r.prog;
  }
}

TEST(CpuPush, StringConstantsPointIntoThePool) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nPUSHS_B \"\"\nPUSHS \"abc\"\nPUSHS_3B \"abc\"\n")) << m.errors;
  m.run(10);
  // Entry 0 of the stack is the base that an empty stack's top points at; the first push therefore
  // lands in m.stack[1], and the three literals are entries 1 to 3.
  ASSERT_EQ(m.depth(), 3);
  const symbol* e = m.stack[1].sym;
  EXPECT_EQ(e->flags, SYMF_STRING);
  EXPECT_EQ(e->size, 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(e->value.s), cpu.pool_start + 2);  // just after the length
  const symbol* a = m.stack[2].sym;
  EXPECT_EQ(str_of(a), "abc");
  EXPECT_TRUE(reinterpret_cast<const uint8_t*>(a->value.s) > cpu.pool_start &&
              reinterpret_cast<const uint8_t*>(a->value.s) < cpu.pool_end);
  EXPECT_EQ(m.stack[3].sym->value.s, a->value.s);  // one pool entry, no copy
}

TEST(CpuPush, VariableReferenceIsShared) {
  machine m;
  // Both push forms put the same variable on the stack. MOVE takes the value 4 and one reference
  // off, going from three entries to one, RESETBUF leaves the count alone, and POP removes the
  // reference still there.
  ASSERT_TRUE(m.assemble(".var n long\nPUSH n\nPUSH_B n\nPUSHBYTE 4\nMOVE\nRESETBUF\nPOP\n")) << m.errors;
  m.run(10);
  EXPECT_EQ(m.var("n")->value.l, 4);  // MOVE wrote through the pushed reference
  EXPECT_EQ(m.depth(), 0);
}

// ---- addressing ----

struct addr_row {
  const char* decl;    // the variable v
  uint32_t extra;      // flags added to v
  const char* prog;    // pushes, then POFF v / POES v
  int64_t offset;      // expected byte offset of the reference, -1: error
  // Bytes left from the position to the end of the string, or the given length cut to that; for
  // arrays of longs and doubles it is the number of elements from the referenced one to the end.
  int32_t size;
  // Null means that the reference must succeed. This field, not an offset of -1, selects what
  // run_addr checks.
  const char* error;   // expected fatal text
};

// Runs one addressing program on a machine of its own and compares either the fatal text or the
// place and size of the reference left on top.
void run_addr(const addr_row& r) {
  machine m;
  // Must come before assemble, which merges these flags into the symbol while it creates the
  // storage.
  m.extra_flags = {{"v", r.extra}};
  ASSERT_TRUE(m.assemble(std::string(".var v ") + r.decl + "\n" + r.prog)) << m.errors << r.prog;
  symbol* v = m.var("v");
  // Written after assemble, since the storage does not exist earlier. The rows expect these five
  // bytes to count as two characters: 'a' at offset 0, and the four bytes from 0x9b on as one.
  // Position 2 is thus offset 1 with size 4, and position 3 is offset 5, just past the text.
  if (r.extra & SYMF_TSS_STRING) memcpy(v->value.s, "a\x9b\x41\x42\x43", 5);
  m.run(20);
  if (r.error) {
    ASSERT_EQ(m.fatals.size(), 1u) << r.prog;
    EXPECT_EQ(m.fatals[0], r.error) << r.prog;
    return;
  }
  // The message may index fatals[0] because gtest evaluates the streamed part only when the
  // assertion fails, and then the list is not empty.
  ASSERT_TRUE(m.fatals.empty()) << r.prog << ": " << m.fatals[0];
  ASSERT_EQ(m.depth(), 1) << r.prog;
  const symbol* ref = m.top();
  // Both pointers go into the variable's own storage, so their difference is a byte offset
  // whatever the element type.
  EXPECT_EQ(static_cast<const char*>(ref->value.p) - static_cast<const char*>(v->value.p), r.offset) << r.prog;
  EXPECT_EQ(ref->size, r.size) << r.prog;
}

// Positions count from 1. A length too long for a plain string is cut: position 3 with length 100
// gives offset 2 and size 10 - 2 = 8. With SYMF_TSS_STRING the same excess is an error, as
// position 2 with length 2 shows where one character is left. The texts are compared whole,
// including the bracketed number, which for a bad position in a plain string is 0 from POFF and 1
// from POES.
TEST(CpuAddress, StringPositionsAndLengths) {
  const addr_row rows[] = {
      {"string 10", 0, "PUSHBYTE 1\nPOFF v", 0, 10, nullptr},
      {"string 10", 0, "PUSHBYTE 10\nPOFF v", 9, 1, nullptr},
      {"string 10", 0, "PUSHBYTE 0\nPOFF v", -1, 0, "v index 0 out of dims [0] 10"},
      {"string 10", 0, "PUSHBYTE 11\nPOFF v", -1, 0, "v index 11 out of dims [0] 10"},
      {"string 10", 0, "PUSHBYTE 3\nPUSHBYTE 100\nPOES v", 2, 8, nullptr},
      {"string 10", 0, "PUSHBYTE 3\nPUSHBYTE 0\nPOES v", 2, 0, nullptr},
      {"string 10", 0, "PUSHBYTE 3\nPUSHNEGB 1\nPOES v", -1, 0, "Array bound error size -1 not in v"},
      {"string 10", 0, "PUSHBYTE 11\nPUSHBYTE 1\nPOES v", -1, 0, "v index 11 out of dims [1] 10"},
      {"string 5", SYMF_TSS_STRING, "PUSHBYTE 2\nPOFF v", 1, 4, nullptr},
      {"string 5", SYMF_TSS_STRING, "PUSHBYTE 2\nPUSHBYTE 1\nPOES v", 1, 4, nullptr},
      {"string 5", SYMF_TSS_STRING, "PUSHBYTE 3\nPOFF v", 5, 0, nullptr},  // just past the text
      {"string 5", SYMF_TSS_STRING, "PUSHBYTE 4\nPOFF v", -1, 0, "v index 4 out of dims [0] 5"},
      {"string 5", SYMF_TSS_STRING, "PUSHBYTE 2\nPUSHBYTE 2\nPOES v", -1, 0, "v index 2 out of dims [1] 5"},
  };
  for (const addr_row& r : rows) run_addr(r);
}

// The last index runs fastest: (3, 4) of the doubles is element 2 * 4 + 3 = 11, at byte 88, with
// one element left. For string arrays the position within the string is pushed before the element
// number, so position 5 of element 2 is byte 20 + 4 = 24. A length is cut at the end of that
// element, not of the array: position 3 with length 30 leaves 18.
TEST(CpuAddress, ArrayElements) {
  const addr_row rows[] = {
      // 3 x 4 longs: (2, 3) is element 1 * 4 + 2 = 6, 6 elements to the end
      {"long array 3 4", 0, "PUSHBYTE 2\nPUSHBYTE 3\nPOFF v", 6 * 4, 6, nullptr},
      {"long array 3 4", 0, "PUSHBYTE 4\nPUSHBYTE 1\nPOFF v", -1, 0, "v index 4 out of dims [1] 3"},
      {"long array 3 4", 0, "PUSHBYTE 1\nPUSHBYTE 5\nPOFF v", -1, 0, "v index 5 out of dims [2] 4"},
      {"double array 3 4", 0, "PUSHBYTE 3\nPUSHBYTE 4\nPOFF v", 11 * 8, 1, nullptr},
      // 10 strings of 20: position 1 of element 10
      {"string 20 array 10 fixed", 0, "PUSHBYTE 1\nPUSHBYTE 10\nPOFF v", 180, 20, nullptr},
      {"string 20 array 10 fixed", 0, "PUSHBYTE 5\nPUSHBYTE 2\nPOFF v", 24, 16, nullptr},
      {"string 20 array 10 fixed", 0, "PUSHBYTE 5\nPUSHBYTE 11\nPOFF v", -1, 0, "v index 11 out of dims [1] 10"},
      {"string 20 array 10 fixed", 0, "PUSHBYTE 21\nPUSHBYTE 1\nPOFF v", -1, 0, "v index 21 out of dims [0] 20"},
      {"string 20 array 10 fixed", 0, "PUSHBYTE 3\nPUSHBYTE 2\nPUSHBYTE 30\nPOES v", 22, 18, nullptr},
      {"string 20 array 10 fixed", 0, "PUSHBYTE 0\nPUSHBYTE 2\nPUSHBYTE 3\nPOES v", -1, 0,
       "v index 0 out of dims [0] 20"},
  };
  for (const addr_row& r : rows) run_addr(r);
}

TEST(CpuAddress, ReferenceFlags) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 20 array 10 fixed\n.var p string 10\n.var a long array 4\n"
                         "PUSHBYTE 1\nPUSHBYTE 10\nPOFF s\nPUSHBYTE 2\nPOFF p\nPUSHBYTE 4\nPOFF a\n"))
      << m.errors;
  m.run(20);
  ASSERT_EQ(m.depth(), 3);
  const symbol* e = m.stack[1].sym;
  // The mask limits the check to the flags that matter here: the element of an array is no array
  // itself, but it stays a fixed string and is marked as a pointer.
  EXPECT_EQ(e->flags & (SYMF_ARRAY | SYMF_POINTER | SYMF_STRING | SYMF_FIXED), SYMF_POINTER | SYMF_STRING | SYMF_FIXED);
  // The reference keeps the start of the whole variable in dims.data, while its own value points
  // at the tenth element.
  EXPECT_EQ(e->dims.data, m.var("s")->value.s);
  const symbol* sub = m.stack[2].sym;
  // A substring of a plain string is an expression and not a pointer, unlike the array elements on
  // either side of it; the flags are compared in full.
  EXPECT_EQ(sub->flags, SYMF_STRING | SYMF_EXPR);
  EXPECT_EQ(sub->dims.data, m.var("p")->value.s);
  const symbol* el = m.stack[3].sym;
  EXPECT_EQ(el->flags, SYMF_LONG | SYMF_POINTER);
  // Element 4 of 4 leaves one element up to the end of the array.
  EXPECT_EQ(el->size, 1);
}

TEST(CpuAddress, NullIndexReferenceIsAZeroPointerError) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long array 4\n.var b long array 4\nPUSHBYTE 1\nPOFF b\nPOFF a\nPUSHBYTE 1\n")) << m.errors;
  // A budget of n ticks executes n - 1 instructions before cpu_run comes back, so 3 stops after
  // two of them. The next run goes on from the same ip, because run sets the ticks and the budget
  // count but not the registers.
  m.run(3);  // PUSHBYTE, POFF b: the top is a reference to b(1)
  ASSERT_EQ(m.depth(), 1);
  // Clears the pointer in the stacked reference, which POFF a is about to read as its index; the
  // variable b keeps its storage.
  m.top()->value.p = nullptr;
  m.run(10);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Use of NULL pointer on ''");
  // The failed POFF leaves its operand where it was, and the PUSHBYTE after it would have made the
  // depth 2.
  EXPECT_EQ(m.depth(), 1);  // nothing after the failed POFF
}

// ---- arithmetic ----

struct arith_row {
  const char* prog;
  uint32_t flags;  // of the top entry
  double value;
};

// Runs each row on a fresh machine, so that a row that stores into a variable cannot change the
// operands of the next. The declarations passed in must name l, d, m and big: var returns null for
// an unknown name and the result is used at once.
void run_arith(const char* decls, const arith_row* rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const arith_row& r = rows[i];
    machine m;
    ASSERT_TRUE(m.assemble(std::string(decls) + r.prog)) << m.errors << r.prog;
    m.var("l")->value.l = 5;
    m.var("d")->value.d = 2.7;
    m.var("m")->value.d = -2.7;
    m.var("big")->value.l = INT_MAX;
    m.run(30);
    ASSERT_TRUE(m.fatals.empty()) << r.prog << ": " << m.fatals[0];
    // Just the top entry is compared, so a lower bound on the depth is enough to make reading it
    // valid.
    ASSERT_GE(m.depth(), 1) << r.prog;
    const symbol* t = m.top();
    EXPECT_EQ(t->flags & (SYMF_LONG | SYMF_DOUBLE), r.flags) << r.prog;
    // An entry with SYMF_POINTER holds the address of its number and the others hold the number
    // itself, so the value has to be fetched in two ways for either type.
    double got = (t->flags & SYMF_LONG) ? ((t->flags & SYMF_POINTER) ? *t->value.lp : t->value.l)
                                        : ((t->flags & SYMF_POINTER) ? *t->value.dp : t->value.d);
    // Exact equality works for doubles because the rows compute the expected value with the same
    // double operation, as in 5 + 2.7, and so round the same way.
    EXPECT_EQ(got, r.value) << r.prog;
  }
}

const char* k_decls = ".var l long\n.var d double\n.var m double\n.var big long\n.var k long\n";

// Two longs give a long and any double operand gives a double. Long division truncates toward zero
// and the remainder takes the sign of the left operand: -7 by 2 gives -3 and -1. Overflow wraps to
// 32 bits, so 65536 * 65536 is 0. INT_MIN by -1 is undefined in C++ and raises a trap on x86,
// hence the rows that pin its results to INT_MIN and 0.
TEST(CpuArith, StackForms) {
  const arith_row rows[] = {
      {"PUSHBYTE 7\nPUSHBYTE 2\nDIV", SYMF_LONG, 3},
      {"PUSHNEGB 7\nPUSHBYTE 2\nDIV", SYMF_LONG, -3},
      {"PUSHNEGB 7\nPUSHBYTE 2\nMOD", SYMF_LONG, -1},
      {"PUSHBYTE 7\nPUSHNEGB 2\nMOD", SYMF_LONG, 1},
      {"PUSHFP 7.0\nPUSHBYTE 2\nDIV", SYMF_DOUBLE, 3.5},
      {"PUSHLONG 2147483647\nPUSHBYTE 1\nADD", SYMF_LONG, INT_MIN},
      {"PUSHNEGL 0x80000000\nPUSHBYTE 1\nSUB", SYMF_LONG, INT_MAX},
      {"PUSHLONG 65536\nPUSHLONG 65536\nMUL", SYMF_LONG, 0},
      {"PUSHBYTE 1\nPUSHFP 2.0\nADD", SYMF_DOUBLE, 3.0},
      {"PUSHFP 7.5\nPUSHFP 2.0\nMOD", SYMF_DOUBLE, 1.5},
      {"PUSHNEGL 0x80000000\nPUSHNEGB 1\nDIV", SYMF_LONG, INT_MIN},
      {"PUSHNEGL 0x80000000\nPUSHNEGB 1\nMOD", SYMF_LONG, 0},
      {"PUSHNEGL 0x80000000\nNEG", SYMF_LONG, INT_MIN},
      {"PUSHFP 2.5\nNEG", SYMF_DOUBLE, -2.5},
      {"PUSHLONG 2147483647\nINCR", SYMF_LONG, INT_MIN},
      {"PUSHFP 2.5\nDECR", SYMF_DOUBLE, 1.5},
  };
  run_arith(k_decls, rows, sizeof rows / sizeof rows[0]);
}

// With TTX the stacked value is the left operand, 9 - 5 = 4. The XXY and X_ forms store into the
// variable and push nothing, so those rows push it afterwards to look at it. A long destination
// truncates: 5 + 2.7 becomes 7 and 5 - 2.7 becomes 2. The expected sum for big is computed in
// unsigned arithmetic, since adding to INT_MAX as an int would be undefined in the test itself.
TEST(CpuArith, VariableForms) {
  const arith_row rows[] = {
      {"PUSHBYTE 9\nTTX_SUB l", SYMF_LONG, 4},
      {"PUSHBYTE 9\nTTX_MUL d", SYMF_DOUBLE, 9 * 2.7},
      {"PUSHBYTE 12\nTTX_MOD l", SYMF_LONG, 2},
      {"TXY_ADD l d", SYMF_DOUBLE, 5 + 2.7},
      {"TXY_DIV l l", SYMF_LONG, 1},
      {"TXY_ADD big l", SYMF_LONG, double(int32_t(uint32_t(INT_MAX) + 5u))},
      {"TX_NEG l", SYMF_LONG, -5},
      {"TX_INCR d", SYMF_DOUBLE, 2.7 + 1.0},
      {"TX_DECR l", SYMF_LONG, 4},
      {"XXY_ADD l d\nPUSH l", SYMF_LONG, 7},   // truncated to the long X
      {"XXY_ADD l m\nPUSH l", SYMF_LONG, 2},
      {"XXY_MUL d l\nPUSH d", SYMF_DOUBLE, 2.7 * 5},  // stays a double
      {"XXY_DIV l l\nPUSH l", SYMF_LONG, 1},
      {"X_NEG l\nPUSH l", SYMF_LONG, -5},
      {"X_INCR d\nPUSH d", SYMF_DOUBLE, 2.7 + 1.0},
      {"X_DECR big\nX_INCR big\nX_INCR big\nPUSH big", SYMF_LONG, INT_MIN},
      {"PUSH l\nINCR\nPOP\nPUSH l", SYMF_LONG, 5},  // INCR leaves the variable alone
      {"X_INCR l\nPUSH l", SYMF_LONG, 6},
  };
  run_arith(k_decls, rows, sizeof rows / sizeof rows[0]);
}

TEST(CpuArith, ThroughElementReferences) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long array 3\n.var x double array 2\n"
                         "PUSHBYTE 2\nPOFF a\nPUSHBYTE 10\nADD\n"
                         "PUSHBYTE 2\nPOFF x\nPUSHBYTE 2\nPOFF a\nMUL\n"))
      << m.errors;
  // The program's index 2 is C++ index 1. The results are then 32 + 10 = 42 as a long and 0.5 * 32
  // = 16.0 as a double.
  m.var("a")->value.lp[1] = 32;
  m.var("x")->value.dp[1] = 0.5;
  m.run(30);
  ASSERT_EQ(m.depth(), 2);
  // The flags are exactly SYMF_LONG: the sum is a value of its own, no longer a reference, so the
  // element is left as it was.
  EXPECT_EQ(m.stack[1].sym->flags, SYMF_LONG);
  EXPECT_EQ(m.stack[1].sym->value.l, 42);
  EXPECT_EQ(m.stack[2].sym->flags, SYMF_DOUBLE);
  EXPECT_EQ(m.stack[2].sym->value.d, 16.0);
  EXPECT_EQ(m.var("a")->value.lp[1], 32);
}

// ---- concatenation ----

TEST(CpuCat, AppendsInPlaceToTheStringBuiltLast) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nPUSHS \"a\"\nPUSHS \"b\"\nCAT\nPUSHS \"cd\"\nCAT\n")) << m.errors;
  m.run(20);
  ASSERT_EQ(m.depth(), 1);
  const symbol* t = m.top();
  EXPECT_EQ(t->flags, SYMF_STRING);
  EXPECT_EQ(str_of(t), "abcd");
  EXPECT_EQ(t->value.s, cpu.str_base);  // 'ab' was not copied again
  // Four characters and the closing zero. The string's size leaves that zero out, but the top of
  // the area counts it, and the next append starts by overwriting it.
  EXPECT_EQ(cpu.str_top, cpu.str_base + 5);
  EXPECT_EQ(cpu.str_base[4], 0);
}

TEST(CpuCat, CopiesOtherLeftOperands) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 5\n.var t string 4 fixed\n"
                         "PUSH s\nPUSHS \"x\"\nCAT\n"
                         "PUSH t\nTTX_CAT s\n"
                         "TXY_CAT s s\n"))
      << m.errors;
  // The other three bytes of s stay zero, so as an operand it counts as two characters. The fixed
  // t is blank from the start and takes part with all its four blanks, giving "    ab".
  memcpy(m.var("s")->value.s, "ab", 2);
  m.var("s")->flags |= SYMF_TSS_STRING;
  m.run(20);
  ASSERT_EQ(m.depth(), 3);
  EXPECT_EQ(str_of(m.stack[1].sym), "abx");
  EXPECT_EQ(m.stack[1].sym->flags, SYMF_STRING);  // no TSS_STRING kept
  EXPECT_EQ(str_of(m.stack[2].sym), "    ab");
  EXPECT_EQ(str_of(m.stack[3].sym), "abab");
  // The left operand lies outside the string area, so it has to be copied there first; appending
  // in place would have changed these bytes.
  EXPECT_EQ(m.text("s"), bytes("ab\0\0\0", 5));
}

TEST(CpuCat, InPlaceIntoTheVariable) {
  // In the first row 2 + 6 characters are cut to the declared 6; in the second they fill all 8
  // bytes and leave no room for a closing zero.
  struct row {
    const char* decl;
    const char* init;
    std::string want;
  } rows[] = {
      {"string 6", "ab", bytes("abcdef", 6)},
      {"string 8", "ab", bytes("abcdefgh", 8)},
      {"string 6 fixed", "ab    ", "ab    "},  // full to its size: nothing appended
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var x ") + r.decl + "\n.var y string 6\nXXY_CAT x y\n")) << m.errors;
    memcpy(m.var("x")->value.s, r.init, strlen(r.init));
    // Fills y to its declared size without a zero byte, so its end must be found from the size.
    memcpy(m.var("y")->value.s, "cdefgh", 6);
    m.run(10);
    EXPECT_EQ(m.text("x"), r.want) << r.decl;
  }
}

// s := s & t as CAT then MOVE back into the left operand leaves the bytes
// that the temporary and the store leave: the same program with another
// variable of the same contents as the left operand is the reference. The
// bytes after the first zero are not blank, so a missing tail fill shows.
TEST(CpuCat, CatThenMoveIntoTheLeftOperandLeavesTheBytesOfThePair) {
  struct row {
    const char* decl;
    std::string init;  // the whole declared size
    const char* right;  // y's declaration and bytes, or "x" for x & x
    std::string want;
  } rows[] = {
      {"string 8", bytes("ab\0zzzzz", 8), "cd", bytes("abcd\0\0\0\0", 8)},
      {"string 6", bytes("abcd\0z", 6), "efgh", "abcdef"},
      {"string 6 fixed", "ab    ", "cd", "ab    "},
      {"string 8 fixed", bytes("ab\0zzzzz", 8), "cd", "abcd    "},
      {"string 8 tss", bytes("ab\0zzzzz", 8), "cd", bytes("abcd\0\0\0\0", 8)},
      {"string 8", bytes("abc\0zzzz", 8), "x", bytes("abcabc\0\0", 8)},
      {"string 5", bytes("abc\0z", 5), "x", "abcab"},
      {"string 8", bytes("\0zzzzzzz", 8), "", bytes("\0\0\0\0\0\0\0\0", 8)},
      // pieces of every width the copy treats apart: 1-3, 4-7, 8-16, longer
      {"string 24", bytes("ab\0", 3) + std::string(21, 'z'), "hello", bytes("abhello", 7) + std::string(17, '\0')},
      {"string 24", bytes("ab\0", 3) + std::string(21, 'z'), "0123456789ab", "ab0123456789ab" + std::string(10, '\0')},
      {"string 24", bytes("ab\0", 3) + std::string(21, 'z'), "0123456789abcdefg", "ab0123456789abcdefg" + std::string(5, '\0')},
      {"string 24", bytes("0123456789\0", 11) + std::string(13, 'z'), "x", "01234567890123456789" + std::string(4, '\0')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.decl) + " & " + r.right);
    // In this case the right operand is the left one as well. Appending in place would overwrite
    // the zero that ends it with the first copied byte, so its length has to be known before the
    // copy: "abc" in 8 bytes becomes "abcabc" and two zeros.
    const bool self = std::string(r.right) == "x";
    std::string got[2];
    // Pass 0 has x as both destination and left operand; pass 1 takes the left operand from z,
    // which has the same bytes, while the destination stays x.
    for (int ref = 0; ref < 2; ref++) {
      machine m;
      std::string prog = std::string(".var x ") + r.decl + "\n.var z " + r.decl + "\n.var y string 20\n" + "PUSH x\nPUSH " +
                         (ref ? "z" : "x") + "\nPUSH " + (self ? (ref ? "z" : "x") : "y") + "\nCAT\nMOVE\n";
      ASSERT_TRUE(m.assemble(prog)) << m.errors;
      // Copies by size and not up to a zero, because the bytes behind the first zero are the ones
      // under test.
      memcpy(m.var("x")->value.s, r.init.data(), r.init.size());
      memcpy(m.var("z")->value.s, r.init.data(), r.init.size());
      memset(m.var("y")->value.s, 0, 20);
      memcpy(m.var("y")->value.s, r.right, self ? 0 : strlen(r.right));
      m.run(100);
      EXPECT_EQ(m.depth(), 0);
      EXPECT_TRUE(m.fatals.empty());
      got[ref] = m.text("x");
    }
    EXPECT_EQ(got[0], got[1]);
    // Equality of the two passes alone would miss a mistake that both make, so the bytes are also
    // checked against a written-out result.
    EXPECT_EQ(got[0], r.want);
  }
}

// A budget that ends between the CAT and the MOVE ends there, as for any
// pair: the MOVE runs in the next budget.
TEST(CpuCat, CatThenMoveSplitByTheBudget) {
  for (int32_t ticks : {4, 5}) {
    SCOPED_TRACE(ticks);
    machine m;
    ASSERT_TRUE(m.assemble(".var x string 6\nPUSH x\nPUSH x\nPUSHS \"cd\"\nCAT\nMOVE\n")) << m.errors;
    memcpy(m.var("x")->value.s, "ab", 2);
    m.run(ticks);
    // Four ticks cover the three pushes, leaving three entries; the fifth also runs the CAT, which
    // replaces two entries by one.
    EXPECT_EQ(m.depth(), ticks == 4 ? 3 : 2);
    // In both cases x is still unchanged: the joined string must stay apart from it until the MOVE
    // has run.
    EXPECT_EQ(m.text("x"), bytes("ab\0\0\0\0", 6));
    m.run(100);
    EXPECT_EQ(m.depth(), 0);
    EXPECT_EQ(m.text("x"), bytes("abcd\0\0", 6));
  }
}

// A left operand whose data ends at the top of the string area is grown
// there by the CAT, and the MOVE then keeps only its own size: the pair
// leaves it as it was. Split by the budget, the two instructions run
// apart, which is the reference.
TEST(CpuCat, CatThenMoveOfAStringAtTheTopOfTheStringArea) {
  std::string got[2];
  for (int split = 0; split < 2; split++) {
    machine m;
    ASSERT_TRUE(m.assemble(".var x string 6\nPUSH x\nPUSH x\nPUSHS \"cd\"\nCAT\nMOVE\n")) << m.errors;
    symbol* x = m.var("x");
    // The literal has six bytes and its own closing zero, which makes the seven copied here.
    memcpy(cpu.str_base, "ab\0\0\0\0", 7);
    // Both pointers are moved together, as the harness sets them equal for a plain string.
    x->value.s = x->dims.data = cpu.str_base;
    // Places the top right behind x and its closing zero, where it would stand if x were the
    // string built last.
    cpu.str_top = cpu.str_base + 7;
    // A reset to the frame's saved top would otherwise go back to the base of the area and give up
    // the bytes that x now occupies.
    m.frames[0].saved_string_top = cpu.str_top;
    if (split) m.run(4);
    m.run(100);
    EXPECT_EQ(m.depth(), 0);
    got[split] = m.text("x");
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], bytes("ab\0\0\0\0", 6));
}

TEST(CpuCat, CatNIntoANewString) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 4\nPUSHS \"ab\"\nCAT_N 1 new pop \"cd\" s\n")) << m.errors;
  memcpy(m.var("s")->value.s, "ef", 2);
  m.var("s")->flags |= SYMF_TSS_STRING;
  m.run(10);
  ASSERT_EQ(m.depth(), 1);
  const symbol* t = m.top();
  // Unlike CAT, which drops SYMF_TSS_STRING from its left operand, the new string takes the flag
  // over from a piece, here the last one.
  EXPECT_EQ(t->flags, SYMF_STRING | SYMF_TSS_STRING);
  EXPECT_EQ(t->size, 7);  // the closing zero byte counts
  EXPECT_EQ(bytes(t->value.s, 7), bytes("abcdef\0", 7));
  EXPECT_EQ(cpu.str_top, cpu.str_base + 7);
}

// The stacked pieces are joined from the deepest up: "1" was pushed first and comes first, and the
// literal "4" follows from the instruction itself.
TEST(CpuCat, CatNStackedPiecesInPushOrder) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nPUSHS \"1\"\nPUSHS \"2\"\nPUSHS \"3\"\nCAT_N 3 new next next next \"4\"\n"))
      << m.errors;
  m.run(10);
  ASSERT_EQ(m.depth(), 1);
  EXPECT_EQ(bytes(m.top()->value.s, 5), bytes("1234\0", 5));
}

TEST(CpuCat, CatNIntoADestination) {
  struct row {
    const char* decl;
    uint32_t extra;
    std::string want;
  } rows[] = {
      {"string 8 fixed", 0, "abc     "},
      {"string 8", 0, bytes("abc\0\0\0\0\0", 8)},
      {"string 8", SYMF_NOT_FIXED, "abcQQQQQ"},
      {"string 2", 0, "ab"},  // room is the size: the rest is dropped
  };
  for (const row& r : rows) {
    machine m;
    m.extra_flags = {{"d", r.extra}};
    // The first four instructions build a string in the area beforehand, so that the final check
    // on str_top has something to see; the harness starts with the top at the base.
    ASSERT_TRUE(m.assemble(std::string(".var d ") + r.decl + "\nPUSHS \"zz\"\nPUSHS \"q\"\nCAT\nPOP\n"
                           "CAT_N 0 d \"ab\" \"c\"\n"))
        << m.errors;
    // The filler shows what happens behind the three copied characters: a fixed string gets
    // blanks, a plain one zeros, and one with SYMF_NOT_FIXED keeps the old bytes.
    memset(m.var("d")->value.s, 'Q', static_cast<size_t>(m.var("d")->size));
    m.run(20);
    EXPECT_TRUE(m.fatals.empty());
    EXPECT_EQ(m.text("d"), r.want) << r.decl;
    EXPECT_EQ(cpu.str_top, cpu.str_base);  // reset to the frame's saved top
  }
}

TEST(CpuCat, CatNFromRawBytes) {
  // new string from variable 1 (8-bit number), an empty argument and the
  // pool string at offset 0, then the end byte
  machine m;
  // PUSHS and POP are there to bring "xy" into the pool as its first string, which the raw
  // instruction then names by offset 0.
  ASSERT_TRUE(m.assemble(".var n long\n.var s string 3\nPUSHS \"xy\"\nPOP\n.bytes 0x77 0x00 0x01 0x02 0x01 0x0e 0x04 0x00 0x00\n"))
      << m.errors;
  memcpy(m.var("s")->value.s, "ab", 2);
  m.run(10);
  EXPECT_TRUE(m.fatals.empty());
  ASSERT_EQ(m.depth(), 1);
  EXPECT_EQ(bytes(m.top()->value.s, 5), bytes("abxy\0", 5));
  // A misread argument length would leave ip somewhere else at the first scheduling.
  EXPECT_EQ(m.tail_ips[0], m.code_size);  // ran to the machine's end byte
}

TEST(CpuCat, CatNWithItsDestinationAsFirstPiece) {
  machine m;
  // The first d is the destination and the second a piece, so the destination must not be cleared
  // or padded before its old text has been used.
  ASSERT_TRUE(m.assemble(".var d string 8\nCAT_N 0 d d \"cd\"\n")) << m.errors;
  memcpy(m.var("d")->value.s, "ab", 2);
  m.run(10);
  EXPECT_EQ(m.text("d"), bytes("abcd\0\0\0\0", 8));
}

TEST(CpuCat, StringStackOverflowIsFatal) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 8\nPUSHS \"abcdefgh\"\nTTX_CAT s\n")) << m.errors;
  memcpy(m.var("s")->value.s, "12345678", 8);
  // Leaves 10 bytes, while the joined string needs 8 + 8 and a closing zero.
  cpu.str_top = cpu.str_base + STRING_STACK_SIZE - 10;
  m.frames[0].saved_string_top = cpu.str_top;
  m.run(10);
  ASSERT_EQ(m.fatals.size(), 1u);
  // The quoted name is the object name that the harness puts into the process record.
  EXPECT_EQ(m.fatals[0], "String stack overflow: more than 131072 bytes in 'cputest'");
  // The refused append takes no space: the top is where it was.
  EXPECT_EQ(cpu.str_top, cpu.str_base + STRING_STACK_SIZE - 10);
}

TEST(CpuCat, CatNNewStringKeepsItsReserve) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 8\nCAT_N 0 new s s s\n")) << m.errors;
  memcpy(m.var("s")->value.s, "12345678", 8);
  // Leaves 120 bytes, of which CAT_N keeps 100 back and can fill 20. The three pieces have 24
  // characters, so the last four are dropped without a fatal error, unlike the overflow of
  // TTX_CAT.
  cpu.str_top = cpu.str_base + STRING_STACK_SIZE - 100 - 20;
  m.run(10);
  ASSERT_TRUE(m.fatals.empty());
  EXPECT_EQ(m.top()->size, 21);  // 20 bytes of room, then the zero byte
  EXPECT_EQ(m.top()->value.s[20], 0);
}

// ---- branches: the loop forms the benchmark uses ----

TEST(CpuBranch, CountingLoopAndTests) {
  machine m;
  // The hits counter goes up on paths that a right decision skips, except for the empty string,
  // whose test for not zero must fail. Comparing 7 with 3 is not taken and leaves an operand
  // behind, which the POP removes to bring the depth back to 0.
  ASSERT_TRUE(m.assemble(".var i long\n.var n long\n.var z double\n.var s string 3\n.var hits long\n"
                         "loop: X_INCR i\nPUSH i\nPUSH n\nbr.cblt @loop\n"
                         "PUSH z\nbr.tbeq @zero\nX_INCR hits\n"
                         "zero: PUSH s\nbr.tbne @skip\nX_INCR hits\n"
                         "skip: PUSHBYTE 3\nPUSHBYTE 3\nbr.eq21 @eq\nX_INCR hits\n"
                         "eq: PUSHBYTE 7\nPUSHBYTE 3\nbr.eq21 @bad\nPOP\nbr.bra @end\n"
                         "bad: X_INCR hits\nend: NOP\n"))
      << m.errors;
  m.var("n")->value.l = 300;
  m.var("z")->value.d = 1e-300;  // equal to 0.0 within the tolerance
  // The loop has four instructions and runs 300 times, about 1200 in all, so one budget covers the
  // whole program.
  m.run(5000);
  EXPECT_TRUE(m.fatals.empty());
  EXPECT_EQ(m.var("i")->value.l, 300);
  EXPECT_EQ(m.var("hits")->value.l, 1);  // only the empty string is not "not zero"
  EXPECT_EQ(m.depth(), 0);
}

// Every relation of every test, taken and not taken, in all three forms.
TEST(CpuBranch, RelationsOfLongsInEveryForm) {
  // The last pair guards against comparing by subtraction: INT32_MIN - INT32_MAX wraps to 1 and
  // would make the smaller number look greater.
  struct Case {
    const char* op;
    int32_t a, b;
    bool taken;
  } cases[] = {
      {"CBGT", 2, 1, true},  {"CBGT", 1, 1, false},  {"CBGE", 1, 1, true},   {"CBGE", 0, 1, false},
      {"CBLT", -5, 3, true}, {"CBLT", 3, 3, false},  {"CBLE", 3, 3, true},   {"CBLE", 4, 3, false},
      {"CBEQ", 7, 7, true},  {"CBEQ", 7, 8, false},  {"CBNE", 7, 8, true},   {"CBNE", 8, 8, false},
      {"TBGT", 1, 0, true},  {"TBGT", 0, 0, false},  {"TBLE", -1, 0, true},  {"TBLE", 1, 0, false},
      {"TBEQ", 0, 0, true},  {"TBEQ", -1, 0, false}, {"TBNE", 5, 0, true},   {"TBNE", 0, 0, false},
      {"CBLT", INT32_MIN, INT32_MAX, true},          {"CBGT", INT32_MIN, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    // Operations that start with T compare one operand with zero, so b is neither pushed nor used.
    bool zero = c.op[0] == 'T';
    for (const char* form : {"", "F_", "B_"}) {
      // The backward form jumps to a label before it, the others after it.
      std::string push = std::string("PUSH a\n") + (zero ? "" : "PUSH b\n");
      std::string text = ".var a long\n.var b long\n.var hit long\n";
      if (std::string(form) == "B_")
        text += "br.bra @test\nyes: X_INCR hit\nbr.bra @end\ntest: " + push + "B_" + c.op + " @yes\nend: NOP\n";
      else
        text += push + form + c.op + " @yes\nbr.bra @end\nyes: X_INCR hit\nend: NOP\n";
      machine m;
      ASSERT_TRUE(m.assemble(text)) << m.errors << text;
      m.var("a")->value.l = c.a;
      m.var("b")->value.l = c.b;
      m.run(100);
      EXPECT_EQ(m.var("hit")->value.l, c.taken ? 1 : 0) << form << c.op << " " << c.a << " " << c.b;
      // The operands must be gone whether or not the branch was taken.
      EXPECT_EQ(m.depth(), 0) << form << c.op;
      EXPECT_TRUE(m.fatals.empty()) << form << c.op;
    }
  }
}

// A comparison with a string without storage stops before the branch and
// leaves its operands on the stack.
TEST(CpuBranch, NullOperandLeavesTheStack) {
  for (const char* test : {"PUSH s\nbr.tbeq @l\n", "PUSH s\nPUSHS \"x\"\nbr.cbeq @l\n",
                           "PUSHS \"x\"\nPUSH s\nbr.cblt @l\n", "PUSH s\nPUSHS \"x\"\nbr.eq21 @l\n"}) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var s string 4\n.var n long\n") + test + "X_INCR n\nl: X_INCR n\n"))
        << m.errors;
    // PUSH shares the variable's symbol, so clearing the pointer here is what the comparison meets
    // on the stack.
    m.var("s")->value.s = nullptr;
    // The number of operands that must remain: the programs with a literal push two, the other
    // pushes one. "PUSH s" does not match the search, as a space follows the H.
    int before = std::string(test).find("PUSHS") == std::string::npos ? 1 : 2;
    m.run(100);
    ASSERT_EQ(m.fatals.size(), 1u) << test;
    EXPECT_EQ(m.fatals[0], "Use of NULL pointer on ''");
    EXPECT_EQ(m.depth(), before) << test;
    // A taken branch would give 1 and falling through would give 2; 0 shows that neither path was
    // entered.
    EXPECT_EQ(m.var("n")->value.l, 0) << test;
  }
}

}  // namespace
