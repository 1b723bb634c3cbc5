// Table bindings of a process and the conversion between record buffers
// and column variables, over the kit dictionary in dbfun/tests/dict.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbfun/db_proc.h"
#include "dbfun/dom_fun.h"
#include "dbfun/tests/bind_fixture.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/al_event.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

TEST_F(BindTest, BindingMakesColumnVariablesFromTheDefaultRow) {
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr) << kdm_errno;
  ASSERT_NE(e->rec, nullptr);
  symbol* code = var("qkrow100.code");
  symbol* qty = var("qkrow100.qty");
  symbol* vals = var("qkrow100.vals");
  symbol* names = var("qkrow100.names");
  symbol* rate = var("qkrow100.rate");
  symbol* rcd = var("rcd.tqkrow100");
  ASSERT_TRUE(code && qty && vals && names && rate && rcd);
  // The text is blank-filled to the column's 8 characters, so it is compared with an explicit
  // length and not as a terminated string.
  EXPECT_EQ(std::string(code->value.s, 8), "AB      ");
  EXPECT_EQ(qty->value.l, 7);
  EXPECT_EQ(code->flags & (SYMF_STRING | SYMF_FIXED | SYMF_DD_NAME), SYMF_STRING | SYMF_FIXED | SYMF_DD_NAME);
  EXPECT_TRUE(rate->flags & SYMF_DOUBLE);
  EXPECT_EQ(vals->flags & (SYMF_LONG | SYMF_ARRAY), SYMF_LONG | SYMF_ARRAY);
  EXPECT_EQ(vals->size, 3);
  EXPECT_EQ(names->flags & (SYMF_STRING | SYMF_ARRAY), SYMF_STRING | SYMF_ARRAY);
  EXPECT_EQ(names->size, 4);
  // The record variable lies over the record buffer and names the binding.
  EXPECT_EQ(rcd->value.s, reinterpret_cast<char*>(e->rec));
  EXPECT_EQ(rcd->size, e->table->int_len);
  EXPECT_EQ(record_binding(rcd), e);
  EXPECT_EQ(e->compnr_symbol, nullptr);
  EXPECT_EQ(pr_table_company(e), -1);  // no company variable: none given

  // Found again (cache and chain), never a second one.
  EXPECT_EQ(find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS), e);
  // This lookup creates nothing. It finds the binding that holds the column variables.
  EXPECT_EQ(find_pr_table_columns(nullptr, "qkrow100"), e);
  // An unknown table gives null and raises no fatal, so callers have to test the result
  // themselves.
  EXPECT_EQ(find_or_create_pr_table(nullptr, "qknone99", PRT_COLUMNS), nullptr);
  EXPECT_TRUE(g_fatals.empty());
}

// A multibyte column's variable holds internal multibyte text, unless the
// character sets run in single-byte mode, where it is a plain string; its
// size is the column's either way.
TEST_F(BindTest, MultibyteColumnVariablesCarryTheirFlagOutsideSingleByteMode) {
  // The mode is global to the process, so its value is saved here and put back after the loop for
  // the tests that follow.
  bool was = obj_st.single_byte;
  for (bool single : {false, true}) {
    obj_st.single_byte = single;
    pr_table* e = find_or_create_pr_table(nullptr, "qkmbs100", PRT_BIND | PRT_COLUMNS);
    ASSERT_NE(e, nullptr) << kdm_errno;
    symbol* text = var("qkmbs100.text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ((text->flags & SYMF_TSS_STRING) != 0, !single) << (single ? "single-byte" : "multibyte");
    EXPECT_TRUE(text->flags & SYMF_STRING);
    EXPECT_EQ(text->size, 12);
    EXPECT_FALSE(var("qkmbs100.nr")->flags & SYMF_TSS_STRING);
    // The binding is freed in each round so that the next one is built under the other mode. The
    // variable itself outlives it, which is why its flag has to be cleared by hand.
    free_pr_table(nullptr, e);
    text->flags &= ~uint32_t(SYMF_TSS_STRING);  // as a fresh variable for the next mode
  }
  obj_st.single_byte = was;
  EXPECT_TRUE(g_fatals.empty());
}

// Here the program's variable exists before the table is bound, so the binding picks it up at
// creation and takes the company 812 from it.
TEST_F(BindTest, CompanyVariableOfTheProgramGivesTheCompany) {
  symbol* co = declare(SYMF_LONG, "qkrow100._compnr");
  co->value.l = 812;
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->compnr_symbol, co);
  EXPECT_EQ(pr_table_company(e), 812);
}

// The company variable and error.bypass are found again whenever the
// process's symbols change: declared after the first action, a newer one
// of the same name, removed; and the value is read at every action.
TEST_F(BindTest, CompanyVariableAndBypassFollowTheSymbols) {
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  // With neither variable declared the lookups fall back to -1, no company given, and to 0, no
  // bypass. The end of the test must come back to these same values.
  EXPECT_EQ(pr_table_company(e), -1);
  EXPECT_EQ(db_error_bypass(), 0);
  symbol* co = declare(SYMF_LONG, "qkrow100._compnr");
  co->value.l = 5;
  symbol* bypass = declare(SYMF_LONG, "error.bypass");
  bypass->value.l = 1;
  EXPECT_EQ(pr_table_company(e), 5) << "declared later";
  EXPECT_EQ(db_error_bypass(), 1);
  co->value.l = 6;
  bypass->value.l = 0;
  EXPECT_EQ(pr_table_company(e), 6) << "the value of every action";
  EXPECT_EQ(db_error_bypass(), 0);
  symbol* newer = declare(SYMF_LONG, "qkrow100._compnr");
  newer->value.l = 7;
  EXPECT_EQ(pr_table_company(e), 7) << "the newest of the name";
  // With the newer symbol gone, the older one of the same name shows through again with its value
  // 6.
  hash_remove(cpu.symbols, newer);
  EXPECT_EQ(pr_table_company(e), 6);
  hash_remove(cpu.symbols, co);
  hash_remove(cpu.symbols, bypass);
  // A pointer kept from before the removal would still give 6. The binding therefore has to notice
  // that the symbols changed before it reads the value.
  EXPECT_EQ(pr_table_company(e), -1) << "removed";
  EXPECT_EQ(db_error_bypass(), 0);
}

// A long declared over a text column cannot take the column's value. The fatal is recorded in
// g_fatals and the call returns here, so the test can also see that a binding still comes back.
TEST_F(BindTest, StringnessDifferentFromTheDictionaryIsFatal) {
  declare(SYMF_LONG, "qkrow100.code");
  EXPECT_EQ(find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS) != nullptr, true);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_NE(g_fatals[0].find("Field (qkrow100.code,1) different from dd ("), std::string::npos) << g_fatals[0];
}

TEST_F(BindTest, ProgramDeclaredVariablesAreReusedAndKeepTheirNumericType) {
  // A double declared over a 16-bit column takes the value through put_dval.
  symbol* qty = declare(SYMF_DOUBLE, "qkrow100.qty");
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(var("qkrow100.qty"), qty);
  EXPECT_TRUE(g_fatals.empty());
  // The default row holds the integer 7. It arrives as 7.0 because the conversion follows the type
  // of the variable and not that of the column.
  EXPECT_EQ(qty->value.d, 7.0);
}

// Each column is first written as raw bytes and read through its variable, then set through the
// variable and read as raw bytes. Integers are big-endian in the record, while floats and doubles
// are little-endian.
TEST_F(BindTest, RecordEncodingOfEveryColumnType) {
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  // Record to variables.
  uint8_t* q = at(e, "qkrow100.qty");
  // Big-endian 0xFFFE read as a signed 16-bit number is -2. Reading it as unsigned would give
  // 65534.
  q[0] = 0xFF, q[1] = 0xFE;
  *at(e, "qkrow100.flag") = 0xFF;
  uint8_t* n = at(e, "qkrow100.nr");
  // The bytes 80 00 00 01 form 0x80000001, which is INT32_MIN + 1. The value tells both the byte
  // order and the sign handling apart.
  n[0] = 0x80, n[1] = 0, n[2] = 0, n[3] = 1;
  float tenth = 0.1f;
  uint32_t fu;
  std::memcpy(&fu, &tenth, 4);
  uint8_t* r = at(e, "qkrow100.rate");
  // The bytes are taken from the number by shifts, lowest first, so the record comes out the same
  // whatever the byte order of the host.
  for (int i = 0; i < 4; i++) r[i] = static_cast<uint8_t>(fu >> (8 * i));  // little-endian
  double third = 1.0 / 3;
  uint64_t du;
  std::memcpy(&du, &third, 8);
  uint8_t* a = at(e, "qkrow100.amnt");
  for (int i = 0; i < 8; i++) a[i] = static_cast<uint8_t>(du >> (8 * i));
  uint8_t* v = at(e, "qkrow100.vals");
  // Each element is a big-endian long of 4 bytes, so its low byte lies at 4 * k + 3: offsets 3, 7
  // and 11 get 1, 2 and 3. The upper bytes are those of the default row.
  for (int k = 0; k < 3; k++) v[4 * k + 3] = static_cast<uint8_t>(k + 1);
  std::memcpy(at(e, "qkrow100.names"), "ab  cd  ", 8);
  record_to_columns(e);
  EXPECT_EQ(var("qkrow100.qty")->value.l, -2);
  // The one-byte column is unsigned: 0xFF gives 255 and not -1, unlike the 16-bit column above.
  EXPECT_EQ(var("qkrow100.flag")->value.l, 255);
  EXPECT_EQ(var("qkrow100.nr")->value.l, INT32_MIN + 1);
  EXPECT_EQ(var("qkrow100.rate")->value.d, 0.1);  // rounded to the domain's 2 decimals, not 0.100000001
  // The double comes back exactly. The conversion does not round it to decimals as it does the
  // single-precision column.
  EXPECT_EQ(var("qkrow100.amnt")->value.d, third);
  symbol* vals = var("qkrow100.vals");
  EXPECT_EQ((std::vector<int32_t>{vals->value.lp[0], vals->value.lp[1], vals->value.lp[2]}),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(std::string(var("qkrow100.names")->value.s, 8), "ab  cd  ");

  // Variables to record: the low bits of integers, single precision, big-endian.
  var("qkrow100.qty")->value.l = 0x12345;
  // 0x1FF does not fit in one byte. The low 8 bits, 0xFF, are stored and no error is raised.
  var("qkrow100.flag")->value.l = 0x1FF;
  var("qkrow100.nr")->value.l = 0x01020304;
  var("qkrow100.rate")->value.d = 2.5;
  vals->value.lp[2] = -1;
  std::memcpy(var("qkrow100.code")->value.s, "XYZ     ", 8);
  // Assigning to a variable does not touch the record. The bytes at q, n, r and v change with this
  // call, and those pointers stay valid because the buffer is not moved.
  columns_to_record(e);
  EXPECT_EQ(q[0], 0x23);
  EXPECT_EQ(q[1], 0x45);
  EXPECT_EQ(*at(e, "qkrow100.flag"), 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(n, n + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  float back;
  uint32_t bu = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
  std::memcpy(&back, &bu, 4);
  EXPECT_EQ(back, 2.5f);
  // The third element starts at byte 8, and -1 fills its four bytes with 0xFF.
  EXPECT_EQ(std::vector<uint8_t>(v + 8, v + 12), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(e, "qkrow100.code")), 8), "XYZ     ");
  // And the round trip gives the variables back.
  record_to_columns(e);
  // The variable held 0x12345, or 74565, and comes back as 0x2345, or 9029. Whatever does not fit
  // the column is lost on the way through the record, without an error.
  EXPECT_EQ(var("qkrow100.qty")->value.l, 0x2345);
  EXPECT_EQ(var("qkrow100.flag")->value.l, 255);
}

// A move into the record variable has to refresh the column variables, and a move out of it has to
// collect them first. Otherwise record and variables would drift apart.
TEST_F(BindTest, MoveIntoAndOutOfTheRecordVariable) {
  pr_table* e = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  symbol* rcd = var("rcd.tqkrow100");
  // A copy of the whole record, taken to prove later that the bytes behind the moved text stay as
  // they were.
  std::vector<uint8_t> before(e->rec, e->rec + e->table->int_len);
  // A 10-byte text into a longer record: the first 10 bytes change, every
  // column variable follows.
  char ten[] = "QWERTYUI\x00\x09";
  symbol plain{};
  plain.flags = SYMF_STRING;
  plain.value.s = ten;
  // The length comes from size and not from a terminator: the text holds a zero byte at index 8,
  // and a string copy would stop there and lose the 9 behind it.
  plain.size = 10;
  ASSERT_GT(e->table->int_len, 10);
  // The result is the length of the whole record and not the 10 bytes that were copied.
  EXPECT_EQ(move_plain_to_record(rcd, &plain), rcd->size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e->rec), 10), std::string(ten, 10));
  // A short source leaves the rest of the record alone. It is not filled with blanks, which would
  // destroy the numeric columns behind the text.
  EXPECT_TRUE(std::equal(before.begin() + 10, before.end(), e->rec + 10));
  EXPECT_EQ(std::string(var("qkrow100.code")->value.s, 8), "QWERTYUI");
  // Bytes 8 and 9 of the text are 00 09, and the 16-bit column lies there, so it reads 9.
  EXPECT_EQ(var("qkrow100.qty")->value.l, 9);

  // Out of it: the column variables first.
  var("qkrow100.code")->value.s[0] = 'Z';
  char out[4] = {};
  symbol small{};
  small.flags = SYMF_STRING;
  small.value.s = out;
  small.size = 4;
  // The receiver holds 4 bytes, so the record is cut to 4 and that count is returned. The Z was
  // set in the variable alone, so seeing it in the output proves that the record was brought up to
  // date first.
  EXPECT_EQ(move_record_to_plain(&small, rcd), 4);
  EXPECT_EQ(std::string(out, 4), "ZWER");
  // A plain source without a binding is a bytewise copy.
  EXPECT_EQ(move_record_to_record(&small, &plain), 4);
  // The source is still the original text. The Z went into the record buffer and not into it.
  EXPECT_EQ(std::string(out, 4), "QWER");
}

// Bindings that point at one column block hold it jointly. Freeing one of them must leave the
// variables and the record buffer in place for the others, and the last one takes the block with
// it.
TEST_F(BindTest, OwnBindingsShareTheBlockUntilTheLastIsFreed) {
  pr_table* main = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  pr_table* own = find_or_create_pr_table(nullptr, "qkrow100", PRT_BIND);
  pr_table* own2 = find_or_create_pr_table(nullptr, "qkrow100", PRT_BIND);
  ASSERT_TRUE(main && own && own2);
  EXPECT_NE(own, own2);  // every own binding is new
  EXPECT_NE(own, main);
  // A new own binding has no column block, so the sharing is set up by hand here. The second own
  // binding is left without one and does not count as a holder.
  own->pr_columns = main->pr_columns, own->rec = main->rec;
  free_pr_table(nullptr, main);
  // A null table marks a slot as free. The slot's memory stays in the chain, so the pointer may
  // still be read.
  EXPECT_EQ(main->table, nullptr);
  // The lookup passes to the remaining holder of the block.
  EXPECT_EQ(find_pr_table_columns(nullptr, "qkrow100"), own);  // the block lives on
  EXPECT_EQ(std::string(var("qkrow100.code")->value.s, 2), "AB");
  free_pr_table(nullptr, own);
  // The second own binding still exists at this point but has no column block, so it is not found.
  EXPECT_EQ(find_pr_table_columns(nullptr, "qkrow100"), nullptr);
  // The record variable outlives the block but no longer names a binding, so a move into it cannot
  // reach a freed buffer through one.
  EXPECT_EQ(record_binding(var("rcd.tqkrow100")), nullptr);
  // A freed slot is reused by the next binding.
  EXPECT_EQ(find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS), main);
  EXPECT_TRUE(g_fatals.empty());
}

// A block of the chain holds 32 bindings. Existing entries must not move when it is full, since
// callers keep pointers to them, so a further block is linked in front.
TEST_F(BindTest, ThirtyThirdBindingOpensABlockInFront) {
  std::vector<pr_table*> all;
  for (int i = 0; i < 33; i++) all.push_back(find_or_create_pr_table(nullptr, "qkrow100", PRT_BIND));
  auto* head = db_of(p_)->tables;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(all[32], &head->entries[0]);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(all[0], &head->next->entries[0]);
  // The dump walks the chain and stops at the first free slot.
  char line[128];
  // The walk starts from null, and each call takes the binding it returned last as the place to go
  // on from.
  std::vector<pr_table*> listed;
  for (pr_table* e = pr_table_dump_next(nullptr, nullptr, line, sizeof line); e;
       e = pr_table_dump_next(nullptr, e, line, sizeof line))
    listed.push_back(e);
  // 33 bindings exist but one is listed: the walk ends at the free slot and does not go on to the
  // full block behind it.
  EXPECT_EQ(listed.size(), 1u);  // slot 1 of the new block is free
  // The call that ended the walk returned null and left the buffer alone, so the line still
  // describes the last binding listed.
  EXPECT_EQ(std::string(line).find("      table name 'qkrow100' cursor 0x"), 0u) << line;
}

// A null binding is a programming error and is reported as a fatal, not ignored.
TEST_F(BindTest, UnbindOfNoBindingIsFatal) {
  free_pr_table(nullptr, nullptr);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "Wrong pr_table pointer passed\n");
}

// The lookup works in both directions: a name without the dollar finds a variable declared with
// it, and a name with the dollar finds one declared without it.
TEST_F(BindTest, SymbolWithOrWithoutDollar) {
  symbol* a = declare(SYMF_STRING, "name$");
  symbol* b = declare(SYMF_LONG, "count");
  EXPECT_EQ(find_symbol_dollar("name"), a);
  EXPECT_EQ(find_symbol_dollar("name$"), a);
  EXPECT_EQ(find_symbol_dollar("count$"), b);
  EXPECT_EQ(find_symbol_dollar("other"), nullptr);
  EXPECT_EQ(find_symbol_dollar(std::string(31, 'x').c_str()), nullptr);
}

// The built-ins take either the program's table variable, which holds 0 and is resolved by its
// name, or a handle of a binding. Both use the same column variables but may use different record
// buffers.
TEST_F(BindTest, ConversionBuiltinsOnTheTableVariableAndOnAHandleWithItsOwnBuffer) {
  pr_table* main = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(main, nullptr);
  args a;
  symbol* table = a.number(0);
  table->name = "tqkrow100";
  // db.set.to.default: the default row into the record and the variables.
  std::memcpy(var("qkrow100.code")->value.s, "ZZZZZZZZ", 8);
  var("qkrow100.qty")->value.l = 99;
  // Record and variables are spoiled separately, so the checks below show that the default row
  // reaches both.
  std::memset(main->rec, 0x55, 4);
  // The arguments are set again before each built-in, even when they are the same as for the call
  // before.
  a.set({table});
  EXPECT_EQ(db_set_to_default(1), 0);
  EXPECT_EQ(std::string(var("qkrow100.code")->value.s, 8), "AB      ");
  EXPECT_EQ(var("qkrow100.qty")->value.l, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(main->rec), 2), "AB");

  // A db.bind binding over the program's own buffer: the table's column
  // variables are converted from and to that buffer, and the ordinary
  // binding keeps its own record buffer and bytes.
  std::vector<uint8_t> own(static_cast<size_t>(main->table->int_len), 0);
  pr_table* bound = find_or_create_pr_table(nullptr, "qkrow100", PRT_BIND);
  ASSERT_NE(bound, nullptr);
  // The binding reads and writes the vector's storage from here on, so the vector must not be
  // resized or go out of scope while the binding is used.
  bound->rec = own.data();
  std::memcpy(own.data() + column(main, "qkrow100.code").offset, "OWNBUF  ", 8);
  uint8_t* q = own.data() + column(main, "qkrow100.qty").offset;
  q[0] = 0xFF, q[1] = 0xFE;
  own[static_cast<size_t>(column(main, "qkrow100.flag").offset)] = 0xFF;
  symbol* handle = a.number(handle_register(2, bound));
  // A registered handle must differ from 0, because a table variable holding 0 is resolved by its
  // name.
  ASSERT_NE(handle->value.l, 0);
  uint8_t* main_rec = main->rec;
  // The pointer and the bytes of the ordinary binding are both kept. A conversion that swapped in
  // the other buffer and did not put the pointer back would leave the bytes intact and still break
  // every later use.
  std::vector<uint8_t> main_bytes(main->rec, main->rec + main->table->int_len);
  a.set({handle});
  EXPECT_EQ(db_extract(1, record_to_columns), 0);
  EXPECT_EQ(std::string(var("qkrow100.code")->value.s, 8), "OWNBUF  ");
  EXPECT_EQ(var("qkrow100.qty")->value.l, -2);
  EXPECT_EQ(var("qkrow100.flag")->value.l, 255);
  EXPECT_EQ(main->rec, main_rec);
  EXPECT_TRUE(std::equal(main_bytes.begin(), main_bytes.end(), main->rec));

  // Back: a value above 65535 keeps its low 16 bits in the own buffer.
  var("qkrow100.qty")->value.l = 70000;
  a.set({handle});
  EXPECT_EQ(db_extract(1, columns_to_record), 0);
  // 70000 is 0x11170. The low 16 bits are 0x1170, or 4464, so the two bytes are 0x11 and 0x70.
  EXPECT_EQ(q[0], (70000 >> 8) & 0xFF);
  EXPECT_EQ(q[1], 70000 & 0xFF);
  EXPECT_TRUE(std::equal(main_bytes.begin(), main_bytes.end(), main->rec));

  // The table id -1 and an unknown table.
  symbol* bad = a.number(-1);
  bad->name = "tid";
  a.set({bad});
  dd_test_log().clear();
  // The id -1 is refused before any lookup by name, and the log gives the name of the variable
  // that held it.
  EXPECT_EQ(db_extract(1, record_to_columns), -1);
  EXPECT_TRUE(logged("db_extract: Invalid Table Id (-1) specified (Table tid)")) << log_text();
  symbol* unknown = a.number(0);
  unknown->name = "tqknone99";
  a.set({unknown});
  EXPECT_EQ(db_extract(1, columns_to_record), -1);
  a.set({unknown});
  EXPECT_EQ(db_set_to_default(1), -1);
  EXPECT_TRUE(g_fatals.empty());
}

// The variables of table qkdom100 in a state where every check passes.
void domain_baseline() {
  // 15 lies inside the range of this column; the tests below show 9 and 21 to be outside. The
  // column is mandatory, so it cannot rest at 0 like the others.
  find_symbol("qkdom100.nn")->value.l = 15;
  find_symbol("qkdom100.dd")->value.d = 0;
  std::memcpy(find_symbol("qkdom100.tt")->value.s, "     ", 5);
  find_symbol("qkdom100.ss")->value.l = 0;
  find_symbol("qkdom100.uu")->value.l = 0;
  // The array's column is not mandatory, so its zeros pass without a look at the range.
  for (int k = 0; k < 3; k++) find_symbol("qkdom100.arr")->value.lp[k] = 0;
}

// The check returns 0 when each column passes, 2 with the column's name and its message at the
// first failure, and 1 when the table is not known.
TEST_F(BindTest, CheckAllDomainReportsTheFirstFailingColumn) {
  ASSERT_NE(find_or_create_pr_table(nullptr, "qkdom100", PRT_COLUMNS), nullptr) << log_text();
  args a;
  // Both output texts are filled with dashes, so a call that writes nothing can be told from one
  // that writes blanks.
  symbol* column = a.text(std::string(20, '-'));
  symbol* text = a.text(std::string(30, '-'));
  auto check = [&](const char* table) { return dom_check_all(table, column, text); };
  auto out = [](symbol* s) {
    std::string v(s->value.s, static_cast<size_t>(s->size));
    // The count 2 is needed to make the zero byte part of the set. For a text of nothing but
    // blanks the search gives npos, and adding 1 wraps it to 0, which yields an empty string.
    return v.substr(0, v.find_last_not_of(" \0", std::string::npos, 2) + 1);
  };

  // The default row: the mandatory long holds 0.
  EXPECT_EQ(check("tqkdom100"), 2);
  EXPECT_EQ(out(column), "qkdom100.nn");
  EXPECT_EQ(out(text), "Number out of range");

  // Each case changes one variable away from the passing state. A null column or text means that
  // the output must still hold its dash. The set 3 combines the two known bits 1 and 2, while 4 is
  // a bit of no colour. The digit limit of the double is 1000, so 999.5 passes, and so does -5000,
  // since the sign is not removed first.
  struct Case {
    const char* what;
    void (*change)();
    int32_t want;
    const char* column;
    const char* text;
  } cases[] = {
      {"all pass", [] {}, 0, nullptr, nullptr},
      {"range", [] { find_symbol("qkdom100.nn")->value.l = 21; }, 2, "qkdom100.nn", "Number out of range"},
      {"below 10^digv", [] { find_symbol("qkdom100.dd")->value.d = 999.5; }, 0, nullptr, nullptr},
      {"10^digv", [] { find_symbol("qkdom100.dd")->value.d = 1000.0; }, 2, "qkdom100.dd", "Too many digits"},
      {"negative", [] { find_symbol("qkdom100.dd")->value.d = -5000.0; }, 0, nullptr, nullptr},
      {"legal with a blank", [] { std::memcpy(find_symbol("qkdom100.tt")->value.s, "a b  ", 5); }, 0, nullptr, nullptr},
      {"not legal", [] { std::memcpy(find_symbol("qkdom100.tt")->value.s, "abc  ", 5); }, 2, "qkdom100.tt",
       "Letters a and b only"},
      {"two colours", [] { find_symbol("qkdom100.ss")->value.l = 3; }, 0, nullptr, nullptr},
      {"unknown colour", [] { find_symbol("qkdom100.ss")->value.l = 4; }, 2, "qkdom100.ss", "Not a colour"},
      {"array element", [] { find_symbol("qkdom100.arr")->value.lp[0] = 30; }, 2, "qkdom100.arr",
       "Number out of range"},
      {"type u is passed over", [] { find_symbol("qkdom100.uu")->value.l = -7; }, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The state is rebuilt before each change. Without this an earlier failing column would be
    // reported again and hide the one under test.
    domain_baseline();
    c.change();
    put_sval(column, "-", -1);
    put_sval(text, "-", -1);
    EXPECT_EQ(check("tqkdom100"), c.want) << c.what;
    EXPECT_EQ(out(column), c.column ? c.column : "-") << c.what;
    EXPECT_EQ(out(text), c.text ? c.text : "-") << c.what;
  }
  // An unknown table and an empty name give 1 and leave the outputs alone, so a caller must not
  // read a column name from them.
  EXPECT_EQ(check("tqknone99"), 1);
  EXPECT_EQ(check(""), 1);
  EXPECT_EQ(out(column), "-");
}

TEST_F(BindTest, CheckAllDomainPassesOverAVariableOfAnotherKind) {
  // The table is not bound: the program's own long of a text column's name
  // is no text to check, and its value is no address.
  symbol* tt = declare(SYMF_LONG, "qkdom100.tt");
  tt->value.l = 12345;
  args a;
  symbol* column = a.text(std::string(20, '-'));
  symbol* text = a.text(std::string(30, '-'));
  // The other columns have no variables at all here, and even the mandatory one is passed over. A
  // result of 0 therefore says that no existing variable failed, not that all columns were
  // checked.
  EXPECT_EQ(dom_check_all("tqkdom100", column, text), 0);
  EXPECT_EQ(std::string(column->value.s, 1), "-");
}

// The rules are built by hand, so that mandatory, range, digits, and legal and illegal characters
// can be tried one at a time without changing the dictionary.
TEST_F(BindTest, SingleValueDomainChecks) {
  pr_table* e = find_or_create_pr_table(nullptr, "qkdom100", PRT_COLUMNS);
  ASSERT_NE(e, nullptr);
  const dd_domain* numbers = column(e, "qkdom100.nn").domain;
  const dd_domain* colours = column(e, "qkdom100.ss").domain;
  ASSERT_TRUE(numbers && colours);
  dom_rules must{DD_LONG, true, numbers->range, 9, nullptr, nullptr, numbers};
  dom_rules may = must;
  may.mandatory = false;
  EXPECT_FALSE(dom_check_long(must, 0));
  EXPECT_TRUE(dom_check_long(may, 0));  // the range is not looked at
  // The lower end of the range is 10 and belongs to it: 9 fails and 10 passes.
  EXPECT_FALSE(dom_check_long(may, 9));
  EXPECT_TRUE(dom_check_long(may, 10));

  // Three digits before the decimal point put the limit at 10^3, so 1000.0 is the first positive
  // value refused.
  dom_rules digits{DD_DOUBLE, false, 0, 3, nullptr, nullptr, nullptr};
  EXPECT_TRUE(dom_check_double(digits, 999.5));
  EXPECT_FALSE(dom_check_double(digits, 1000.0));
  EXPECT_TRUE(dom_check_double(digits, -5000.0));
  digits.mandatory = true;
  EXPECT_FALSE(dom_check_double(digits, 0.0));

  dom_rules legal{DD_STRING, false, 0, 0, "ab", nullptr, nullptr};
  EXPECT_TRUE(dom_check_text(legal, "    ", 4));  // blanks pass though the blank is not legal
  EXPECT_TRUE(dom_check_text(legal, "a b", 3));
  EXPECT_FALSE(dom_check_text(legal, "a c", 3));
  legal.mandatory = true;
  EXPECT_FALSE(dom_check_text(legal, "    ", 4));
  // For a mandatory text, an empty value counts the same as one made of blanks.
  EXPECT_FALSE(dom_check_text(legal, "", 0));
  // With the blank listed as illegal it loses its exemption, and the text that passed above now
  // fails.
  dom_rules no_blank{DD_STRING, false, 0, 0, "ab", " ", nullptr};
  EXPECT_FALSE(dom_check_text(no_blank, "a b", 3));
  EXPECT_TRUE(dom_check_text(no_blank, "ab", 2));

  dom_rules set{DD_SET, false, 0, 0, nullptr, nullptr, colours};
  EXPECT_TRUE(dom_check_enum(set, 0));
  EXPECT_TRUE(dom_check_enum(set, 2));
  // The bit 8 belongs to no constant of the domain. 0 is an empty set and passes until the domain
  // is made mandatory.
  EXPECT_FALSE(dom_check_enum(set, 8));
  set.mandatory = true;
  EXPECT_FALSE(dom_check_enum(set, 0));
}

// A string array of count elements of len characters, blank-filled.
struct names_arg {
  // The symbol points into this storage, so an object of this type must not be copied and the
  // string must not be resized while the symbol is in use.
  std::string storage;
  symbol s{};
  int32_t dims[16] = {};
  names_arg(uint32_t count, uint32_t len) : storage(count * len, ' ') {
    s.flags = SYMF_STRING | SYMF_ARRAY | SYMF_FIXED;
    s.name = "";
    s.value.s = storage.data();
    // The element length goes last, as the innermost dimension: 2 elements of 17 characters take
    // 34 bytes.
    uint32_t counts[2] = {count, len};
    int32_t* area = dims;
    symbol_dims_from_counts(&s, counts, 2, &area, 1);
  }
  // Elements follow each other without terminators, so element i starts at i * len and is returned
  // with its blanks.
  std::string at(size_t i, size_t len) const { return storage.substr(i * len, len); }
};

std::string trimmed(const symbol* s) {
  std::string v(s->value.s, static_cast<size_t>(s->size));
  // The zero byte is trimmed like a blank. The string is built with length 2 because the literal
  // would otherwise end at the zero byte.
  size_t end = v.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? "" : v.substr(0, end + 1);
}

// The built-ins answer through their arguments and report trouble through the result. The
// arguments start at values that no correct answer would give, so both written and untouched ones
// can be recognised.
TEST_F(BindTest, DictionaryBuiltinsOnTablesKeysAndColumns) {
  args a;
  const dd_table* t = dd_read_table("qkrow100");
  ASSERT_NE(t, nullptr);
  symbol *keys = a.number(-5), *cols = a.number(-5), *rec = a.number(-5), *row = a.number(-5);
  EXPECT_EQ(call(rdi_builtins, "rdi.table", a, {a.text("qknone99"), keys, cols, rec, row}), -1);
  EXPECT_EQ(keys->value.l, -5);  // untouched
  // Trailing blanks of the name are dropped, which a fixed-length variable of a program would
  // carry.
  EXPECT_EQ(call(rdi_builtins, "rdi.table", a, {a.text("qkrow100  "), keys, cols, rec, row}), 0);
  EXPECT_EQ((std::vector<int32_t>{keys->value.l, cols->value.l, rec->value.l, row->value.l}),
            (std::vector<int32_t>{t->nkeys, t->ncols, t->int_len, t->real_len}));

  // Key 2 has three leaf columns: five longs hold one triple.
  std::vector<int32_t> five(5, 0);
  symbol parts{};
  parts.flags = SYMF_LONG | SYMF_ARRAY;
  parts.value.lp = five.data();
  parts.size = 5;
  parts.name = "";
  symbol *dupl = a.number(-1), *active = a.number(-1);
  testing::internal::CaptureStderr();
  // Each key part needs three longs: position, length and type. Three parts would need nine, so
  // five hold one complete triple. The result is the number of parts stored, and the shortage is
  // reported on the error output.
  EXPECT_EQ(call(rdi_builtins, "rdi.index", a, {a.text("qkrow100"), a.number(2), &parts, dupl, active}), 1);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("Not enough space to store index information"), std::string::npos) << shown;
  const dd_column& qty = column(find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS), "qkrow100.qty");
  // Positions given to programs count from 1 while offsets in the dictionary count from 0, hence
  // the added 1. The last two longs have no room for a triple and are not compared.
  EXPECT_EQ(std::vector<int32_t>(five.begin(), five.begin() + 3), (std::vector<int32_t>{qty.offset + 1, 2, DD_SHORT}));
  EXPECT_EQ(dupl->value.l, 1);
  EXPECT_EQ(call(rdi_builtins, "rdi.index", a, {a.text("qkrow100"), a.number(9), &parts, dupl, active}), -1);

  // Column data: the first column lies at offset 0, so at position 1.
  symbol *domain = a.text(std::string(20, ' ')), *pos = a.number(0), *size = a.number(0), *dept = a.number(0),
         *type = a.number(0), *flags = a.number(0), *def = a.text(std::string(20, ' '));
  EXPECT_EQ(call(rdi_builtins, "rdi.column", a, {a.text("qkrow100.code"), domain, pos, size, dept, type, flags, def}),
            0);
  EXPECT_EQ(trimmed(domain), "qkcode");
  EXPECT_EQ(pos->value.l, column(find_pr_table_columns(nullptr, "qkrow100"), "qkrow100.code").offset + 1);
  EXPECT_EQ(size->value.l, 8);
  EXPECT_EQ(type->value.l, DD_STRING);
  EXPECT_EQ(trimmed(def), "AB");
  EXPECT_EQ(call(rdi_builtins, "rdi.column", a, {a.text("qkrow100.none"), domain, pos, size, dept, type, flags, def}),
            -1);
  symbol* name = a.text(std::string(20, ' '));
  // Column numbers run from 1 to the number of columns, so the values just outside either end are
  // refused.
  for (int32_t nr : {0, t->ncols + 1})
    EXPECT_EQ(call(rdi_builtins, "rdi.table.column", a,
                   {a.text("qkrow100"), a.number(nr), name, domain, pos, size, dept, type, flags, def}),
              -1)
        << nr;
  EXPECT_EQ(call(rdi_builtins, "rdi.table.column", a,
                 {a.text("qkrow100"), a.number(1), name, domain, pos, size, dept, type, flags, def}),
            0);
  // Number 1 is the entry at index 0.
  EXPECT_EQ(trimmed(name), t->columns[0].name);

  // The children of a combined column, cut to the array's element count.
  names_arg two(2, 17);
  EXPECT_EQ(call(rdi_builtins, "rdi.column.combined", a, {a.text("qkrow100.qtynr"), &two.s}), 2);
  EXPECT_EQ(two.at(0, 17), "qkrow100.qty     ");
  EXPECT_EQ(two.at(1, 17), "qkrow100.nr      ");
  // A column without children is an error for this built-in, not a combined column with none.
  EXPECT_EQ(call(rdi_builtins, "rdi.column.combined", a, {a.text("qkrow100.code"), &two.s}), -1);
  EXPECT_EQ(call(rdi_builtins, "rdi.table.sequence", a, {a.text("qkrow100"), &two.s}), 0);
  // No reference on the column; routes need known tables.
  EXPECT_EQ(call(rdi_builtins, "rdi.reference", a, {a.text("qkrow100.code"), name, a.number(0), name}), -1);
  // An unknown table gives -2 here, not the -1 of the other built-ins, so a caller has to tell the
  // results apart.
  EXPECT_EQ(call(rdi_builtins, "rdi.ref.route", a, {a.text("qknone99"), a.text("qkrow100"), a.text("")}), -2);
  EXPECT_TRUE(g_fatals.empty());
}

// The general built-in returns the domain's type as its result, and the ones for a single type
// refuse a domain of another type with -1.
TEST_F(BindTest, DictionaryBuiltinsOnDomainsAndSettings) {
  args a;
  ASSERT_NE(dd_read_table("qkdom100"), nullptr);
  symbol *oformat = a.text(std::string(20, ' ')), *lechar = a.text(std::string(20, ' ')),
         *ilchar = a.text(std::string(20, ' ')), *adjust = a.number(-1), *err = a.text(std::string(30, ' ')),
         *range = a.number(-1);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain", a, {a.text("qkdlong"), oformat, lechar, ilchar, adjust, err, range}),
            DD_LONG);
  EXPECT_EQ(trimmed(err), "Number out of range");
  EXPECT_NE(range->value.l, 0);  // a handle of the compiled range
  EXPECT_EQ(call(rdi_builtins, "rdi.domain", a, {a.text("qkdtext"), oformat, lechar, ilchar, adjust, err, range}),
            DD_STRING);
  EXPECT_EQ(trimmed(lechar), "ab");
  EXPECT_EQ(trimmed(ilchar), "x");
  // The argument still held the handle from the call for the long domain. A domain without a range
  // has to overwrite it with 0, or the program would go on with the range of another domain.
  EXPECT_EQ(range->value.l, 0);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain", a, {a.text("qknone"), oformat, lechar, ilchar, adjust, err, range}), -1);

  symbol *n1 = a.number(-1), *n2 = a.number(-1), *n3 = a.number(-1), *n4 = a.number(-1);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.long", a, {a.text("qkdlong"), n1}), 0);
  EXPECT_EQ(n1->value.l, 9);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.long", a, {a.text("qkddbl"), n1}), -1);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.double", a, {a.text("qkddbl"), n1, n2, n3, n4}), 0);
  EXPECT_EQ((std::vector<int32_t>{n1->value.l, n2->value.l}), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.string", a, {a.text("qkdtext"), n1, n2}), 0);
  EXPECT_EQ(n1->value.l, 5);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.string", a, {a.text("qkdlong"), n1, n2}), -1);

  // Enumerations: 2 or 6 arguments, a language that exists, a number in range.
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.enum", a, {a.text("qkdset"), n1}), 0);
  EXPECT_EQ(n1->value.l, 2);
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.enum", a, {a.text("qkdset"), n1, n2}), -1);
  symbol *ename = a.text(std::string(16, ' ')), *etext = a.text(std::string(16, ' '));
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.enum.value", a,
                 {a.text("qkdset"), a.number(2), a.text("2"), ename, etext, n3}),
            0);
  EXPECT_EQ(trimmed(ename), "green");
  EXPECT_EQ(trimmed(etext), "Green");
  EXPECT_EQ(n3->value.l, 2);  // a set's value is its bit
  // Each case has one fault: the number 3 lies above the two constants, 0 lies below the first,
  // and language 9 does not exist for a number that is otherwise valid.
  for (auto [nr, language] : {std::pair{3, "2"}, std::pair{0, "2"}, std::pair{1, "9"}})
    EXPECT_EQ(call(rdi_builtins, "rdi.domain.enum.value", a,
                   {a.text("qkdset"), a.number(nr), a.text(language), ename, etext, n3}),
              -1)
        << nr << language;

  EXPECT_EQ(call(rdi_builtins, "rdi.permission", a, {a.text("anything at all")}), 30);
  EXPECT_EQ(call(rdi_builtins, "rdi.format.digits", a, {a.text(""), n1, n2}), -1);
  // The message goes to the error output, so it is captured to be checked and kept out of the
  // test's own output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(rdi_builtins, "rdi.domain.combined", a, {a.text("qkdlong")}), -1);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("rdi_domain_combined() Not Yet Implemented."), std::string::npos) << shown;
}

// One pair of environment values with the settings expected from it.
struct RetryCase {
  const char* max;   // null: unset
  const char* test;  // null: unset
  int32_t want_max, want_test;
  bool warned;
};

TEST_F(BindTest, RetrySettingsFromTheEnvironment) {
  // An unset or empty maximum gives 10, while a negative or unreadable one gives 0. The test count
  // is held between 0 and the maximum: 8 with a maximum of 3 becomes 3, and 3 with a maximum of -4
  // becomes 0. The value 1 is raised to 2 with a warning.
  const RetryCase cases[] = {
      {nullptr, nullptr, 10, 0, false}, {"", "", 10, 0, false},   {"-4", "3", 0, 0, false},
      {"5", "1", 5, 2, true},           {"3", "8", 3, 3, false},  {"20", "-1", 20, 0, false},
      {"abc", nullptr, 0, 0, false},
  };
  for (const RetryCase& c : cases) {
    // The environment lasts from one case to the next, so an unset value has to be removed
    // explicitly.
    c.max ? setenv("MAX_RETRY", c.max, 1) : unsetenv("MAX_RETRY");
    c.test ? setenv("TEST_RETRY", c.test, 1) : unsetenv("TEST_RETRY");
    dd_test_log().clear();
    db_retry_settings();
    EXPECT_EQ(db_max_retry, c.want_max) << (c.max ? c.max : "unset");
    EXPECT_EQ(db_test_retry, c.want_test) << (c.test ? c.test : "unset");
    EXPECT_EQ(logged("warning: TEST_RETRY set to 2 (should be > 1)"), c.warned);
    // The settings are logged when they differ from the defaults of 10 and 0, and the log must
    // stay silent otherwise.
    bool plain = c.want_max == 10 && c.want_test == 0;
    EXPECT_EQ(logged("MAX_RETRY " + std::to_string(c.want_max) + " TEST_RETRY " + std::to_string(c.want_test)),
              !plain);
  }
  unsetenv("MAX_RETRY");
  unsetenv("TEST_RETRY");
  // Removing the variables does not change the settings already read. They are read once more so
  // that later tests start from the defaults.
  db_retry_settings();
}

TEST_F(BindTest, TableRecordsAreFoundByColumnAndRecordName) {
  symbol* code = find_table_record(nullptr, "qkrow100.code", nullptr);  // binds the table
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code, var("qkrow100.code"));
  EXPECT_EQ(find_table_record(nullptr, "rcd.tqkrow100", nullptr), var("rcd.tqkrow100"));
  // The table is bound by now and the name has the right form, but the dictionary has no such
  // column.
  EXPECT_EQ(find_table_record(nullptr, "qkrow100.none", nullptr), nullptr);
  EXPECT_EQ(find_table_record(nullptr, "not a column", nullptr), nullptr);
  EXPECT_EQ(find_table_record(nullptr, "qknone99.code", nullptr), nullptr);
  // A program may declare a variable that merely looks like a column. The flag set at binding
  // decides, and without it the variable is refused even when the caller passes it in.
  symbol* plain = declare(SYMF_LONG, "qkrow100.other");
  EXPECT_EQ(find_table_record(nullptr, "qkrow100.other", plain), nullptr);  // no DD_NAME
  // A variable that does carry the flag is returned as it was passed in.
  EXPECT_EQ(find_table_record(nullptr, "qkrow100.code", code), code);
}

TEST_F(BindTest, ASlaveGetsNoRollbackAndNoJumpForTheRetryClass) {
  // A lock conflict of an update(51): the master's transaction decides, so
  // the slave gets the error back even without a retry point.
  db_of(p_)->mode = 2;
  // Returning 0 hands the error back to the caller; the other outcomes tested here leave through a
  // jump.
  EXPECT_EQ(db_error_handler("qkrow100", 5, 107, 63, 0, 0, DBK_ROW), 0);
  EXPECT_TRUE(g_fatals.empty());
  // Errors outside the class end a slave as any process.
  EXPECT_THROW(db_error_handler("qkrow100", 5, 509, 13, 0, 0, DBK_ROW), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  // The recorded fatals are cleared so that the count below belongs to the next call alone.
  g_fatals.clear();
  db_of(p_)->mode = 0;
  // The same error and action as in the first call, now in a process that is no slave: without a
  // retry point there is nowhere to go back to, so it ends.
  EXPECT_THROW(db_error_handler("qkrow100", 5, 107, 63, 0, 0, DBK_ROW), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_NE(g_fatals[0].find("(No retry point specified)"), std::string::npos) << g_fatals[0];
}

// The verdict depends on nothing but the five inputs, so the cases can stand in any order. The
// same error can end in three ways: 100 on action 62 is retried by default, goes to the program
// with option 0x2000, and is reported with option 0x8.
TEST(DbErrorVerdict, ByNumberKindActionAndOptions) {
  struct Case {
    int32_t err;
    int kind, action;
    uint32_t options;
    // Whether an earlier buffered update failed. It can outweigh both the option that returns
    // errors and the usual treatment of a read.
    bool pending;
    db_verdict want;
  } cases[] = {
      {0, DBK_ROW, 13, 0, false, DBV_RETURN},
      // Reads: not found, end of file, duplicates and locks go back to the program.
      {111, DBK_ROW, 13, 0, false, DBV_RETURN},
      {110, DBK_ROW, 5, 0, false, DBV_RETURN},
      {100, DBK_ROW, 22, 0, false, DBV_RETURN},
      {107, DBK_ROW, 14, 0, false, DBV_RETURN},
      {113, DBK_TABLE, 7, 0, false, DBV_RETURN},
      {111, DBK_TABLE, 8, 0, false, DBV_REPORT},  // only row actions get 111 back
      {509, DBK_ROW, 13, 0, false, DBV_REPORT},
      {522, DBK_ROW, 13, 0, false, DBV_LOST},
      {850, DBK_TABLE, 5, 0, false, DBV_ROLLED_BACK},
      {520, DBK_ROW, 13, 0, false, DBV_SUBSTITUTE},
      // The "(51)" writes, commit and SQL are the retry class.
      {100, DBK_ROW, 62, 0, false, DBV_RETRY},
      {100, DBK_ROW, 62, 0x2000, false, DBV_RETURN},
      {100, DBK_ROW, 62, 0x8, false, DBV_REPORT},
      {107, DBK_ROW, 63, 0, false, DBV_RETRY},
      {107, DBK_ROW, 63, 1, false, DBV_RETURN},  // option bit 0: every error to the program
      {107, DBK_ROW, 63, 1, true, DBV_RETRY},    // ... unless a buffered update failed before
      {107, DBK_ROW, 13, 0, true, DBV_RETRY},    // a pending failure puts a read in the class
      {850, DBK_TRANS, 1, 0, false, DBV_RETRY},
      {850, DBK_TRANS, 3, 0, false, DBV_ROLLED_BACK},  // abort is not in the class
      {111, DBK_SQL, 0, 0x1000, false, DBV_RETURN},
      {111, DBK_SQL, 0, 0x2, false, DBV_REPORT},
      {201, DBK_ROW, 61, 0x4000, false, DBV_RETURN},
      {201, DBK_ROW, 61, 0x20, false, DBV_REPORT},
      {201, DBK_ROW, 61, 0, false, DBV_RETRY},
      {605, DBK_ROW, 61, 0, false, DBV_REPORT},
      {605, DBK_ROW, 61, 0x400000, false, DBV_RETURN},
      {606, DBK_ROW, 62, 0x8000, false, DBV_RETURN},
      {520, DBK_TRANS, 1, 0, false, DBV_SUBSTITUTE},
      {520, DBK_ROW, 62, 0, false, DBV_REPORT},
      {210, DBK_SQL, 0, 0, false, DBV_RETRY},
      {601, DBK_ROW, 61, 0, false, DBV_RETRY},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db_error_verdict(c.err, c.kind, c.action, c.options, c.pending), c.want)
        << c.err << " kind " << c.kind << " action " << c.action << " options " << c.options;
}

TEST_F(BindTest, ErrorHandlerReturnsReportsOrStops) {
  EXPECT_EQ(db_error_handler("qkrow100", 5, 111, 13, 0, 0, DBK_ROW), 0);
  // The same error 509 stops the process in the cases below. The 1 in the sixth argument is what
  // turns it into a return.
  EXPECT_EQ(db_error_handler("qkrow100", 5, 509, 13, 0, 1, DBK_ROW), 0);  // error.bypass
  EXPECT_TRUE(g_fatals.empty());
  // The wanted text shows how the table is named: company 5 is appended with three digits as
  // qkrow100005, company -1 adds nothing, and without a table the action's name alone follows.
  struct Case {
    const char* table;
    int32_t company, err;
    int action, kind;
    std::string want;
  } cases[] = {
      {"qkrow100", 5, 509, 13, DBK_ROW, "Error 509 (" + std::string(kdm_error_text(509)) + ") on qkrow100005 in db_eq"},
      {"qkrow100", -1, 509, 1, DBK_TABLE, "Error 509 (" + std::string(kdm_error_text(509)) + ") on qkrow100 in create_index"},
      {nullptr, -1, 509, 0, DBK_BIND, "Error 509 (" + std::string(kdm_error_text(509)) + ") on db.bind"},
      {"qkrow100", 7, 850, 5, DBK_TABLE, "Transaction rolled back, please try again. (qkrow100007)"},
      {"qkrow100", 5, 100, 62, DBK_ROW,
       "Error 100 (" + std::string(kdm_error_text(100)) + ") on qkrow100005 (No retry point specified)"},
  };
  for (const Case& c : cases) {
    g_fatals.clear();
    dd_test_log().clear();
    // After the fatal the handler leaves by a jump, so code behind the call is not reached. The
    // fatal has to be recorded before that.
    EXPECT_THROW(db_error_handler(c.table, c.company, c.err, c.action, 0, 0, c.kind), cpu_jump) << c.want;
    ASSERT_EQ(g_fatals.size(), 1u) << c.want;
    // The whole message is compared. Its middle part comes from kdm_error_text, so rewording an
    // error there does not break the test, while a change in the frame around it does.
    EXPECT_EQ(g_fatals[0], c.want);
  }
}

}  // namespace
