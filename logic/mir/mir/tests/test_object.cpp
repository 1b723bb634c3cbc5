// The object reader against objects made by the assembler: a program that
// uses every section, each damaged-file switch, the type-code table, the
// record decoders and a mutation run over whole files.
#include "logic/mir/mir/mr_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz/object_mutator.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_verify.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace {

// Assembles object files in memory, feeds them to the object reader and compares the descriptor,
// sections, function table and captured texts with what the source asked for. Damage is introduced
// by assembler switches, by patching bytes and recomputing the checksum, or by random and
// structural mutation. Fatal errors and messages land in two global lists, so a test that loads
// several files has to empty them between rounds. Smaller tests cover the symbol codes, the
// summing readers and the listing without a whole file.
std::vector<std::string> g_fatal, g_messages;
bool g_know_domains = true;

void cap_fatal(const char* t) { g_fatal.push_back(t); }
void cap_message(int32_t, int level, const char* t) { g_messages.push_back(std::to_string(level) + ":" + t); }
// Two domains are known: dmname with length 40 and dmtss with length 12 and the multibyte type 14.
// Clearing g_know_domains makes every lookup fail, which the unknown-domain test uses.
bool cap_domain(const char* name, int32_t* length, int32_t* type) {
  if (!g_know_domains) return false;
  if (std::strcmp(name, "dmname") == 0) return *length = 40, *type = 1, true;
  if (std::strcmp(name, "dmtss") == 0) return *length = 12, *type = 14, true;
  return false;
}

class ObjectTest : public ::testing::Test {
 protected:
  // Some tests also call this by hand at the start of each round, because it empties the captured
  // lists and puts the modes and hooks back to a known state.
  void SetUp() override {
    g_fatal.clear();
    g_messages.clear();
    g_know_domains = true;
    dbg_flags = 0;
    // Single-byte mode, multibyte strings three bytes a character.
    obj_st.single_byte = true;
    obj_st.tss_factor = 3;
    static const mr_ds_hooks ds = {.send_message = cap_message};
    static const mr_dict_hooks dict = {.find_domain = cap_domain};
    mr_hooks h{};
    h.ds = &ds;
    h.dict = &dict;
    vmwire::wire(h, cap_fatal);
  }
  void TearDown() override {
    vmwire::unwire();
    obj_st.single_byte = true;
    obj_st.tss_factor = 4;
    dbg_flags = 0;
  }
};

// The tests depend on the order in here. Variables are numbered from counter as 0 to tsstext as 5,
// and remote is mentioned before main and helper, which makes it function symbol 0. helper takes
// title by reference so that one argument of that kind passes through the function table.
const char* const k_program = R"(
; every section in use
.object names
.library libone
.var counter long extern
.var title string 20 fixed
.var grid long array 3 4
.var ratio double
.var wide string 300
.var tsstext string 10 tss
.ident "prog version 1.0"
.ident "built by test"
.domain dmname title
.domain dmtss tsstext
.extern_function remote lib=libone
.function main
.locals title grid ratio wide tsstext
.externs counter
        LINE 1 "main"
        PUSH title
        PUSHS "hello"
        MOVE
        PUSHFP 2.5
        POP
        PUSH_B grid
        PUSHBYTE 3
        POFF grid
        POP
loop:   X_INCR counter
        PUSH counter
        PUSHINT 10
        br.cblt @loop
        S_JSR_0P helper
        S_JSR_0P remote
        JSR_0P abort
        RET
.end
.function helper long
.params &title
        PUSHLONG 1
        RET
.end
)";

std::vector<uint8_t> assemble(const std::string& text, const std::string& path, const asm_damage& dmg = {}) {
  obj_builder b;
  asm_parse_text(&b, text);
  std::vector<uint8_t> f = b.build(path, dmg);
  // An assembly error marks the test as failed but does not stop it; the bytes built so far are
  // still returned.
  for (auto& e : b.errors) ADD_FAILURE() << "line " << e.line << ": " << e.text;
  return f;
}

// With null callbacks the reader fills r->functions itself. FunctionTableFieldsAreDecoded passes
// its own callbacks instead, to see the raw fields.
int load(object_record* r, const std::vector<uint8_t>& f, const std::string& path, bool quiet = false) {
  return object_read_buffer(r, f.data(), f.size(), path.c_str(), quiet, nullptr, nullptr, false);
}

const std::string k_path = "/zre/obj/prog";

TEST_F(ObjectTest, ProgramWithEverySectionLoadsAndDumps) {
  dbg_flags = DBG_dbgobj;
  std::vector<uint8_t> f = assemble(k_program, k_path);
  object_record r;
  r.name = "prog";
  ::testing::internal::CaptureStderr();  // the -dbgobj trace goes to the run-time log
  // The result is kept and the capture ended before the first assertion, since an assertion that
  // returned early would leave stderr captured.
  int rc = load(&r, f, k_path);
  std::string log = ::testing::internal::GetCapturedStderr();
  dbg_flags = 0;
  ASSERT_EQ(rc, 0) << (g_fatal.empty() ? "" : g_fatal[0]);
  EXPECT_TRUE(g_fatal.empty());
  const std::string header =
      "\n---------------------------OBJECT HEADER--------------------------------\n"
      "Object\t= prog\nPathname\t= /zre/obj/prog\nMagic\t\t= [_zox_obj_]\nrelno\t\t= 61\n"
      "obj_revision\t= 0\nobject_flags\t= 2\n";
  const std::string idents = "Idents:\n\t\"prog version 1.0\"\n\t\"built by test\"\n";
  // The identifiers must come after the header in the log. If the header is missing, the second
  // search starts at 0, so its own outcome is still reported.
  size_t h = log.find(header);
  EXPECT_NE(h, std::string::npos) << log;
  EXPECT_NE(log.find(idents, h == std::string::npos ? 0 : h), std::string::npos) << log;

  const object_descriptor* d = r.descriptor.get();
  EXPECT_EQ(d->section_count[OBJS_FUNCTIONS], 2);
  EXPECT_EQ(d->section_count[OBJS_LIBRARIES], 1);
  EXPECT_EQ(d->section_count[OBJS_SYMBOLS], 6);
  EXPECT_EQ(d->section_count[OBJS_FUNCTION_SYMBOLS], 3);
  EXPECT_EQ(d->section_count[OBJS_EXTERNALS], 1);
  EXPECT_EQ(d->section_count[OBJS_DOUBLES], 1);
  EXPECT_EQ(d->section_count[OBJS_DOMAINS], 2);
  EXPECT_EQ(d->section_count[OBJS_IDENTS], 2);
  EXPECT_EQ(d->variable_reserve, 1u);  // one plain external

  // Function table: sorted, with flags marked as loaded and the by-reference argument.
  ASSERT_EQ(r.functions.size(), 2u);
  // The table is sorted by name, so helper comes before main although main is written first.
  EXPECT_STREQ(r.functions[0]->name, "helper");
  EXPECT_EQ(r.functions[0]->flags, FUNCF_LOADED | SYMF_FUNCTION | SYMF_LONG);
  EXPECT_EQ(r.functions[0]->argc, 1);
  EXPECT_EQ(r.functions[0]->args[0].flags, SYMF_STRING | SYMF_FIXED);
  EXPECT_EQ(r.functions[0]->args[0].ndims, 1u);
  // Function symbols are numbered by first mention: remote 0, main 1, helper 2. The table's order
  // plays no part in this.
  EXPECT_EQ(r.functions[0]->fsym, 2);
  EXPECT_STREQ(r.functions[1]->name, "main");
  EXPECT_EQ(r.functions[1]->fsym, 1);

  uint32_t n;
  const uint8_t* lib = object_section(&r, OBJS_LIBRARIES, &n);
  // The length is given explicitly so that the terminating NUL takes part in the comparison: six
  // letters and the NUL make 7 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lib), n), std::string("libone\0", 7));
  const uint8_t* ext = object_section(&r, OBJS_EXTERNALS, &n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext), n), std::string("abort\0", 6));
  const uint8_t* dbl = object_section(&r, OBJS_DOUBLES, &n);
  EXPECT_STREQ(reinterpret_cast<const char*>(dbl), "2.5");

  // Symbol records: the domain set title's size to 40; the rest as declared.
  const uint8_t* sym = object_section(&r, OBJS_SYMBOLS, &n);
  object_symbol_info si;
  size_t at = 0;
  // Dimensions come out in reverse of the source: grid is declared as 3 4 and its first stored
  // dimension is 4. tsstext is declared with 10, but its domain sets 12.
  struct {
    uint32_t flags, ndims, d0;
    const char* name;
  } want[] = {{SYMF_LONG | SYMF_EXTERN, 0, 0, "counter"},
              {SYMF_STRING | SYMF_FIXED, 1, 40, "title"},
              {SYMF_LONG | SYMF_ARRAY, 2, 4, "grid"},
              {SYMF_DOUBLE, 0, 0, "ratio"},
              {SYMF_STRING, 1, 300, "wide"},
              {SYMF_STRING, 1, 12, "tsstext"}};  // single-byte mode drops TSS_STRING
  for (auto& w : want) {
    ASSERT_TRUE(read_symbol_record(sym + at, n - at, &si)) << w.name;
    EXPECT_EQ(si.flags, w.flags) << w.name;
    EXPECT_EQ(si.ndims, w.ndims) << w.name;
    if (w.ndims) {
      EXPECT_EQ(si.dims[0], w.d0) << w.name;
    }
    at += si.length;
    EXPECT_STREQ(reinterpret_cast<const char*>(sym + at), w.name);
    at += std::strlen(w.name) + 1;
  }
  // Ending exactly at the section size shows that no bytes were skipped or left over.
  EXPECT_EQ(at, n);

  // Function symbols in order of first mention: remote (external, library 1),
  // main at offset 0, helper after it; names follow because names are kept.
  const uint8_t* fs = object_section(&r, OBJS_FUNCTION_SYMBOLS, &n);
  object_function_symbol_info fi;
  ASSERT_TRUE(read_function_symbol(fs, n, &fi));
  EXPECT_EQ(fi.flags, SYMF_FUNCTION | SYMF_EXTERN);
  EXPECT_STREQ(reinterpret_cast<const char*>(fs + 5), "remote");
  // A function symbol takes 5 bytes and its name follows: remote with its NUL is 7 more, main with
  // its NUL 5 more.
  fs += 5 + 7;
  ASSERT_TRUE(read_function_symbol(fs, n, &fi));
  EXPECT_EQ(fi.code_offset, 0u);
  fs += 5 + 5;
  ASSERT_TRUE(read_function_symbol(fs, n, &fi));
  uint32_t code_size;
  const uint8_t* code = object_section(&r, OBJS_CODE, &code_size);
  ASSERT_LT(fi.code_offset, code_size);
  EXPECT_GT(fi.code_offset, 0u);
  // Both functions must begin with SUB_TEXT, main at code offset 0 and helper at the offset its
  // symbol gives.
  EXPECT_EQ(code[0], OP_SUB_TEXT);
  EXPECT_EQ(code[fi.code_offset], OP_SUB_TEXT);
  // The first symbol is read again because fi has been overwritten by the two after it. Library
  // indexes count from 1, leaving 0 for no particular library.
  fs = object_section(&r, OBJS_FUNCTION_SYMBOLS, &n);
  ASSERT_TRUE(read_function_symbol(fs, n, &fi));
  EXPECT_EQ(fi.library_index, 1);
}

// The listing uses the numbers of the sections: v for variables, f for function symbols, s@ for
// string offsets. The last wanted line shows main's parameter block, with the five locals v1 to v5
// in source order and then the one external, v0.
TEST_F(ObjectTest, ContentsListingShowsWhatWasAssembled) {
  std::vector<uint8_t> f = assemble(k_program, k_path);
  object_record r;
  r.name = "prog";
  ASSERT_EQ(load(&r, f, k_path), 0);
  std::string t = object_contents_text(&r);
  for (const char* want : {"Object\t= prog\n", "\thelper fsym 2 args 1 flags LONG|FUNCTION\n", "\t1 \"libone\"\n",
                           "\t0 \"abort\"\n", "\t0 \"2.5\"\n", "\tv1 title STRING|FIXED 40\n",
                           "\tv2 grid LONG|ARRAY 4 3\n", "\tv4 wide STRING 300\n", "\tf0 remote extern library 1\n",
                           "\tf1 main at 000000\n", "\ts@0 \"main\"\n", "\ts@6 \"hello\"\n",
                           "000000  SUB_TEXT block ->", "000007  LINE     1 s@0\n", "B_CBLT   ->", "JSR_0P   ext0\n",
                           "params 1 locals 0 externs 0: &v1\n", "externs 1: v1 v2 v3 v4 v5 v0\n"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
}

TEST_F(ObjectTest, MultibyteDomainRecodesTheRecord) {
  obj_st.single_byte = false;
  std::vector<uint8_t> f = assemble(k_program, k_path);
  object_record r;
  r.name = "prog";
  ASSERT_EQ(load(&r, f, k_path), 0);
  uint32_t n;
  const uint8_t* sym = object_section(&r, OBJS_SYMBOLS, &n);
  // The sixth record: declared TSS, 12 from the domain, times the factor 3.
  size_t at = 0;
  object_symbol_info si;
  // Walks to the sixth record and leaves it in si for the checks after the loop. The second record
  // is checked on the way: title has a domain too, but not a multibyte one, so its flags must stay
  // as they were.
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(read_symbol_record(sym + at, n - at, &si));
    if (i == 1) {
      EXPECT_EQ(si.flags, SYMF_STRING | SYMF_FIXED);  // its domain is not multibyte
    }
    at += si.length;
    at += std::strlen(reinterpret_cast<const char*>(sym + at)) + 1;
  }
  EXPECT_EQ(si.flags, SYMF_STRING | SYMF_TSS_STRING);
  // The domain's 12 characters at 3 bytes each give 36. The factor is the one SetUp put into
  // obj_st.
  EXPECT_EQ(si.size, 36u);
  EXPECT_EQ(symbol_code_flags(si.code), SYMF_STRING | SYMF_TSS_STRING);
}

TEST_F(ObjectTest, MultibyteDomainGivesTssToAPlainString) {
  const char* text = R"(
.var s string 5
.domain dmtss s
.function main
.locals s
        RET
.end
)";
  // The variable is declared without tss, so the multibyte flag can only come from its domain. In
  // single-byte mode the code stays that of a plain string; in multibyte mode the code changes,
  // while the byte after it is 12 in both.
  for (bool single : {true, false}) {
    obj_st.single_byte = single;
    std::vector<uint8_t> f = assemble(text, k_path);
    object_record r;
    r.name = "prog";
    ASSERT_EQ(load(&r, f, k_path), 0);
    uint32_t n;
    const uint8_t* sym = object_section(&r, OBJS_SYMBOLS, &n);
    EXPECT_EQ(symbol_code_flags(sym[0]), single ? SYMF_STRING : SYMF_STRING | SYMF_TSS_STRING) << single;
    EXPECT_EQ(sym[1], 12);
  }
}

// A null text is an expectation too: nothing of that kind may have been recorded. Where a text is
// given, it must be the single one in its list.
struct damage_case {
  const char* what;
  asm_damage damage;
  int result;
  const char* fatal;    // exact fatal text, or null
  const char* message;  // exact display message, or null
};

TEST_F(ObjectTest, DamagedFilesGiveTheirResultAndMessage) {
  // Each case starts from an undamaged asm_damage and sets one switch, so the result can be put
  // down to that switch alone.
  auto dmg = [](auto set) {
    asm_damage d;
    set(d);
    return d;
  };
  std::vector<damage_case> cases = {
      {"bad magic", dmg([](asm_damage& d) { d.bad_magic = true; }), -2, nullptr, nullptr},
      {"release 62", dmg([](asm_damage& d) { d.release = 62; }), -1, "(prog) Object release 6.2, expected 6.1.", nullptr},
      {"release 60", dmg([](asm_damage& d) { d.release = 60; }), -1, "(prog) Object release 6.0, expected 6.1.", nullptr},
      {"header size", dmg([](asm_damage& d) { d.header_size = 180; }), -1, "Illegal number of bytes in Object header.",
       nullptr},
      {"not runnable", dmg([](asm_damage& d) { d.not_runnable = true; }), -1, "Not allowed to run prog", nullptr},
      {"name checksum", dmg([](asm_damage& d) { d.bad_name_checksum = true; }), -1, nullptr,
       "4:Illegal object '/zre/obj/prog' (error type 1)"},
  };
  for (auto& c : cases) {
    // Fresh lists for each round; otherwise the checks for exactly one text would count those of
    // earlier cases.
    SetUp();
    std::vector<uint8_t> f = assemble(k_program, k_path, c.damage);
    object_record r;
    r.name = "prog";
    // A wrong magic is told apart from other faults: it gives -2 and says nothing, while the
    // remaining cases give -1 together with a text.
    EXPECT_EQ(load(&r, f, k_path), c.result) << c.what;
    if (c.fatal) {
      ASSERT_EQ(g_fatal.size(), 1u) << c.what;
      EXPECT_EQ(g_fatal[0], c.fatal) << c.what;
    } else {
      // The streamed g_fatal[0] is evaluated only when the check fails, and then the list has an
      // element.
      EXPECT_TRUE(g_fatal.empty()) << c.what << ": " << g_fatal[0];
    }
    if (c.message) {
      ASSERT_EQ(g_messages.size(), 1u) << c.what;
      EXPECT_EQ(g_messages[0], c.message) << c.what;
    } else {
      EXPECT_TRUE(g_messages.empty()) << c.what;
    }
  }
}

TEST_F(ObjectTest, ChecksumFaultsNameBothSums) {
  std::vector<uint8_t> good = assemble(k_program, k_path);
  uint32_t sum;
  ASSERT_EQ(object_running_sum(good.data(), good.size(), &sum), 0);
  // The file keeps its checksum big-endian in bytes 178 to 181. The running sum covers those four
  // bytes as well, so it equals the stored number plus their own values. With 0x00012345 stored,
  // that is 74565 + (0 + 1 + 35 + 69) = 74670.
  uint32_t stored = uint32_t(good[178]) << 24 | good[179] << 16 | good[180] << 8 | good[181];
  uint32_t own = good[178] + good[179] + good[180] + good[181];
  EXPECT_EQ(sum, stored + own);

  struct {
    const char* what;
    asm_damage d;
    int64_t delta_running, delta_stored;
  } cases[] = {{"checksum + 1", {}, 0, 1}, {"code byte", {}, 0, 0}};
  cases[0].d.bad_checksum = true;
  cases[1].d.corrupt_byte = -2;
  for (auto& c : cases) {
    SetUp();
    std::vector<uint8_t> f = assemble(k_program, k_path, c.d);
    object_record r;
    r.name = "prog";
    EXPECT_EQ(load(&r, f, k_path), -1) << c.what;
    ASSERT_EQ(g_fatal.size(), 1u) << c.what;
    // Both sums are worked out again from the damaged file, because the expected text names them
    // and they depend on which byte was changed.
    uint32_t run, chk;
    ASSERT_EQ(object_running_sum(f.data(), f.size(), &run), 0);
    uint32_t st = uint32_t(f[178]) << 24 | f[179] << 16 | f[180] << 8 | f[181];
    chk = st + f[178] + f[179] + f[180] + f[181];
    EXPECT_NE(run, chk);
    // The text prints both sums as signed 32-bit numbers, hence the casts; a sum with the top bit
    // set would appear negative.
    EXPECT_EQ(g_fatal[0], "(/zre/obj/prog) corrupted tot_bytes: " + std::to_string(int32_t(run)) +
                              " check_sum: " + std::to_string(int32_t(chk)))
        << c.what;
  }
}

TEST_F(ObjectTest, ShortHeaderAndUnknownDomain) {
  std::vector<uint8_t> f = assemble(k_program, k_path);
  object_record r;
  r.name = "prog";
  // One hundred bytes end before the checksum field at 178, so the header cannot be complete.
  std::vector<uint8_t> shortf(f.begin(), f.begin() + 100);
  EXPECT_EQ(load(&r, shortf, k_path), -1);
  ASSERT_EQ(g_fatal.size(), 1u);
  EXPECT_EQ(g_fatal[0], "Corrupted Object header prog\n");

  g_fatal.clear();
  // The same good file now fails for its domains alone. dmname is named because its record comes
  // first.
  g_know_domains = false;
  EXPECT_EQ(load(&r, f, k_path), -1);
  ASSERT_EQ(g_fatal.size(), 1u);
  EXPECT_EQ(g_fatal[0], "Unknown program domain 'dmname'");
  g_fatal.clear();
  // Quiet loading changes what is said, not what is returned: still -1, but no fatal text.
  EXPECT_EQ(load(&r, f, k_path, true), -1);
  EXPECT_TRUE(g_fatal.empty());
}

// The reader does not look built-in names up. An unknown one loads with result 0 and stays
// readable in the externals section, so whoever binds the built-ins has to cope with it.
TEST_F(ObjectTest, UnknownBuiltinIsWrittenForTheSetUpToRefuse) {
  asm_damage d;
  d.unknown_builtin = true;
  std::vector<uint8_t> f = assemble(k_program, k_path, d);
  object_record r;
  r.name = "prog";
  ASSERT_EQ(load(&r, f, k_path), 0);
  uint32_t n;
  const uint8_t* ext = object_section(&r, OBJS_EXTERNALS, &n);
  EXPECT_STREQ(reinterpret_cast<const char*>(ext), "no.such.builtin$");
}

// Patches a u32 of the section table and re-seals the checksum, so that only
// the lie is left for the reader to find.
void set_be32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  // Writes the highest byte first: 0x00100000 becomes 00 10 00 00. The checksum is not touched, so
  // a caller that wants the file to pass it must call reseal after the last patch.
  for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * (3 - i)));
}
void reseal(std::vector<uint8_t>& f) { object_reseal(f.data(), f.size()); }

TEST_F(ObjectTest, SectionTableLiesAreRefused) {
  std::vector<uint8_t> good = assemble(k_program, k_path);
  // Field 0 of an entry is the section's offset, field 1 its size and field 2 its record count.
  auto entry = [](int s, int field) { return size_t(OBJH_SECTIONS + s * OBJH_SECTION_ENTRY + field * 4); };
  struct {
    const char* what;
    size_t at;
    uint32_t value;
    bool is_count;
  } cases[] = {
      {"section 0 past the end", entry(0, 1), 0x10000000, false},
      {"section 12 offset past the end", entry(12, 0), 0xfffffff0, false},
      {"code outside the block", entry(2, 1), 0x00100000, false},
      {"more function records than bytes", entry(0, 2), 0x00ff, true},
      {"more symbol records than bytes", entry(4, 2), 0x0100, true},
      {"more built-in names than texts", entry(7, 2), 0x0009, true},
      {"more domain records than bytes", entry(11, 2), 0x0003, true},
  };
  // Each lie starts from a copy of the good file and must be refused with the same text. The
  // counts are wrong against what is really there: 255 function records where there are 2, 9
  // built-in names where there is 1, 3 domain records where there are 2.
  for (auto& c : cases) {
    SetUp();
    std::vector<uint8_t> f = good;
    if (c.is_count) {
      // The count has 16 bits, unlike the 32-bit offset and size. Writing four bytes here would
      // run over into the next section's entry.
      f[c.at] = uint8_t(c.value >> 8);
      f[c.at + 1] = uint8_t(c.value);
    } else {
      set_be32(f, c.at, c.value);
    }
    reseal(f);
    object_record r;
    r.name = "prog";
    EXPECT_EQ(load(&r, f, k_path), -1) << c.what;
    ASSERT_EQ(g_fatal.size(), 1u) << c.what;
    EXPECT_EQ(g_fatal[0], "Corrupted Object header prog\n") << c.what;
  }
}

TEST_F(ObjectTest, FunctionEntryMustStayInsideTheCode) {
  // helper's SUB_TEXT distance made to point past the code.
  std::vector<uint8_t> f = assemble(k_program, k_path);
  object_record r;
  r.name = "prog";
  ASSERT_EQ(load(&r, f, k_path), 0);
  // The first, successful load serves to learn where the code lies in the file.
  uint32_t code_off = r.descriptor->section_offset[OBJS_CODE];
  // Code offset 0 holds a SUB_TEXT opcode, and the four bytes after it are the distance to the
  // function's parameter block. The new value points far beyond the code, and the reader must
  // notice this before it uses the block.
  set_be32(f, code_off + 1, 0x7fffffff);
  reseal(f);
  EXPECT_EQ(load(&r, f, k_path), -1);
  ASSERT_EQ(g_fatal.size(), 1u);
  EXPECT_EQ(g_fatal[0], "Corrupted Object header prog\n");
}

// The parameter block of the last function may lie in section 3, which the
// loader reads with the code: the code section is made to end before the
// block and section 3 to begin there. Refused before as a corrupted header.
TEST_F(ObjectTest, ParameterBlockMayLieInSectionThree) {
  std::vector<uint8_t> f = assemble(".var n long extern\n.function main\n.externs n\nX_INCR n\nRET\n.end\n", k_path);
  auto be32at = [&](size_t at) { return uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; };
  auto entry = [](int sec) { return size_t(OBJH_SECTIONS + sec * OBJH_SECTION_ENTRY); };
  uint32_t code_off = be32at(entry(OBJS_CODE)), code_size = be32at(entry(OBJS_CODE) + 4);
  // Moving the border works only if the two sections touch. This is checked first, because the
  // patches below move no bytes.
  ASSERT_EQ(be32at(entry(OBJS_UNUSED3)), code_off + code_size);  // section 3 follows the code
  const uint32_t block = 5 + 2;                                  // counts and one external
  // The code is SUB_TEXT with 7 bytes, X_INCR with 3, RET with 1 and the block with 7, 18 in all.
  // Should an encoding change, this stops the test before it cuts in the wrong place.
  ASSERT_EQ(code_size, 7u + 3 + 1 + block);
  // Only the table is edited: the code shrinks from 18 to 11 bytes, and section 3 starts 7 bytes
  // earlier and grows by 7. The block stays where it was in the file, so the distance in SUB_TEXT
  // remains right.
  set_be32(f, entry(OBJS_CODE) + 4, code_size - block);
  set_be32(f, entry(OBJS_UNUSED3), code_off + code_size - block);
  set_be32(f, entry(OBJS_UNUSED3) + 4, be32at(entry(OBJS_UNUSED3) + 4) + block);
  reseal(f);
  object_record r;
  r.name = "prog";
  ASSERT_EQ(load(&r, f, k_path), 0) << (g_fatal.empty() ? "" : g_fatal[0]);
  uint32_t n, size;
  const uint8_t* b = object_param_block(&r, 0, &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 1u);
  // The block has to be the very start of section 3, which shows that it was found there and not
  // in the code.
  EXPECT_EQ(b, object_section(&r, OBJS_UNUSED3, &size));
  // An empty reason means that the verifier accepted the object.
  EXPECT_EQ(object_verify_reason(&r), "");
  // One byte short of the block's end: it lies in neither section.
  set_be32(f, entry(OBJS_UNUSED3) + 4, block - 1);
  reseal(f);
  EXPECT_EQ(load(&r, f, k_path), -1);
  ASSERT_FALSE(g_fatal.empty());
  EXPECT_EQ(g_fatal.back(), "Corrupted Object header prog\n");
}

// Replaces one section of an assembled file, moving the sections after it
// and re-sealing the checksum.
std::vector<uint8_t> with_section(const std::vector<uint8_t>& f, int sec, const std::vector<uint8_t>& bytes,
                                  uint16_t count) {
  auto be32at = [&](size_t at) { return uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; };
  // The header is copied first and patched as the sections are appended behind it, so the table
  // entries can be written while the new offsets become known.
  std::vector<uint8_t> out(f.begin(), f.begin() + OBJ_HEADER_SIZE);
  for (int s = 0; s < OBJ_SECTIONS; s++) {
    size_t e = OBJH_SECTIONS + s * OBJH_SECTION_ENTRY;
    uint32_t off = be32at(e), size = be32at(e + 4);
    // The current end of the output is where this section will start. Recording it before the
    // bytes are appended takes care of the shift that a longer or shorter replacement causes in
    // later sections.
    set_be32(out, e, uint32_t(out.size()));
    if (s == sec) {
      out.insert(out.end(), bytes.begin(), bytes.end());
      set_be32(out, e + 4, uint32_t(bytes.size()));
      out[e + 8] = uint8_t(count >> 8);
      out[e + 9] = uint8_t(count);
    } else {
      // Untouched sections keep their size and count from the copied header; their offset alone is
      // new.
      out.insert(out.end(), f.begin() + off, f.begin() + off + size);
    }
  }
  // Sealing comes last because both the table and the contents have changed by now.
  reseal(out);
  return out;
}

// Holds what the argument callback was given, as copies that outlive the read. A missing domain or
// default is kept as a dash, and last_dim is 0 for an argument without dimensions.
struct seen_arg {
  std::string name, domain, def;
  uint32_t flags, ndims, last_dim;
};
std::vector<std::string> g_fn_seen;
std::vector<seen_arg> g_args_seen;
// Joins the fields into one text with slashes, so a single comparison covers them all. The address
// returned serves as a non-null handle; probe_arg ignores it.
void* probe_fn(object_descriptor*, const char* name, const char* domain, uint32_t flags, uint32_t argc,
               uint32_t declared, uint32_t fsym, uint32_t ordinal) {
  g_fn_seen.push_back(std::string(name) + "/" + (domain ? domain : "-") + "/" + std::to_string(flags) + "/" +
                      std::to_string(argc) + "/" + std::to_string(declared) + "/" + std::to_string(fsym) + "/" +
                      std::to_string(ordinal));
  return &g_fn_seen;
}
// Returns a non-null value that differs from the one passed in as previous, so successive
// arguments have different handles. Nothing in these tests follows the pointer.
void* probe_arg(object_descriptor*, void*, void* previous, const char* name, const char* domain, uint32_t flags,
                const uint8_t* def, uint32_t def_len, uint32_t ndims, const uint32_t* dims) {
  g_args_seen.push_back({name, domain ? domain : "-", def ? std::string(reinterpret_cast<const char*>(def), def_len) : "-",
                         flags, ndims, ndims ? dims[ndims - 1] : 0});
  return previous ? static_cast<char*>(previous) + 1 : reinterpret_cast<char*>(&g_args_seen);
}

TEST_F(ObjectTest, FunctionTableFieldsAreDecoded) {
  std::vector<uint8_t> base = assemble(".object revision=1\n.function main\nRET\n.end\n", k_path);
  // "f": domain "dm", flags 0x81, argc 2 with declared 255 (the same): an
  // argument with the 2-byte extension and six dimensions, and a plain one
  // with a default value.
  std::vector<uint8_t> s0 = {0, 2, 'f', 0, 0, 0, 0, 3, 'd', 'm', 0, 0, 0, 0, 0x81, 2, 255,
                             0, 2, 'a', 0, 0, 0, 0x04, 0, 0, 0x11, 0, 0, 0xee, 0xee, 6};
  // Appends the six dimensions as 4-byte numbers 1 to 6, high byte first. Reading last_dim as 6
  // therefore proves that the two extension bytes before the count were skipped.
  for (uint32_t d = 1; d <= 6; d++) s0.insert(s0.end(), {0, 0, 0, uint8_t(d)});
  // The second argument: name b, no domain, flags 1, a default of 3 bytes and no dimensions. It
  // has no extension, so the reader must decide argument by argument whether to skip the two
  // bytes.
  s0.insert(s0.end(), {0, 2, 'b', 0, 0, 0, 0, 0, 0, 1, 0, 3, '4', '2', 0, 0});
  std::vector<uint8_t> f = with_section(base, OBJS_FUNCTIONS, s0, 1);
  g_fn_seen.clear();
  g_args_seen.clear();
  object_record r;
  r.name = "prog";
  ASSERT_EQ(object_read_buffer(&r, f.data(), f.size(), k_path.c_str(), false, probe_fn, probe_arg, false), 0)
      << (g_fatal.empty() ? "" : g_fatal[0]);
  ASSERT_EQ(g_fn_seen.size(), 1u);
  // The record's flags 0x81 arrive with one more bit set, 0x2000000. The declared count is handed
  // on as 255 although the argument count is 2.
  EXPECT_EQ(g_fn_seen[0], "f/dm/" + std::to_string(0x2000081) + "/2/255/0/0");
  ASSERT_EQ(g_args_seen.size(), 2u);
  EXPECT_EQ(g_args_seen[0].name, "a");
  EXPECT_EQ(g_args_seen[0].flags, 0x4000011u);
  EXPECT_EQ(g_args_seen[0].ndims, 6u);
  EXPECT_EQ(g_args_seen[0].last_dim, 6u);
  EXPECT_EQ(g_args_seen[1].name, "b");
  // The default's length includes its NUL, so three bytes are compared.
  EXPECT_EQ(g_args_seen[1].def, std::string("42\0", 3));

  // Without obj_revision the extension bytes are not there: the same bytes
  // then misalign and run past the section.
  std::vector<uint8_t> norev = f;
  // The revision in the header decides whether extension bytes are expected. With 0 the reader
  // takes the first 0xee for the number of dimensions and runs out of data.
  set_be32(norev, OBJH_REVISION, 0);
  reseal(norev);
  EXPECT_EQ(object_read_buffer(&r, norev.data(), norev.size(), k_path.c_str(), false, probe_fn, probe_arg, false), -1);
  ASSERT_FALSE(g_fatal.empty());
  EXPECT_EQ(g_fatal.back(), "Corrupted Object header prog\n");
}

// A function added under a name already present does not get a table entry of its own. It hangs on
// the first record's next pointer, so three additions leave two entries. The names are compared as
// pointers: the chained record shares the first one's string.
TEST_F(ObjectTest, SameNameFunctionsAreChained) {
  std::vector<std::string> seen;
  object_record r;
  r.name = "lib";
  object_descriptor d{};
  d.record = &r;
  void* a = function_record_add(&d, "f", nullptr, 0x80, 0, 0, 0, 0);
  void* b = function_record_add(&d, "f", nullptr, 0x80, 1, 1, 1, 1);
  void* c = function_record_add(&d, "g", nullptr, 0x80, 0, 0, 2, 2);
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(r.functions[0], a);
  EXPECT_EQ(r.functions[1], c);
  EXPECT_EQ(static_cast<function_record*>(a)->next, b);
  EXPECT_EQ(static_cast<function_record*>(b)->name, static_cast<function_record*>(a)->name);
}

TEST(SymbolCodes, TableMatchesTheListing) {
  static const uint32_t want[238] = {
      0x0001, 0x0101, 0x0141, 0x0011, 0x0111, 0x0151, 0x0002, 0x0102, 0x0142, 0x0012, 0x0112, 0x0152, 0x0211, 0x0311,
      0x0351, 0x0212, 0x0312, 0x0352, 0x2011, 0x2111, 0x2151, 0x2012, 0x2112, 0x2152, 0x2211, 0x2311, 0x2351, 0x2212,
      0x2312, 0x2352, 0x0411, 0x0511, 0x0551, 0x0412, 0x0512, 0x0552, 0x0611, 0x0711, 0x0751, 0x0612, 0x0712, 0x0752,
      0x2411, 0x2511, 0x2551, 0x2412, 0x2512, 0x2552, 0x2611, 0x2711, 0x2751, 0x2612, 0x2712, 0x2752, 0x0004, 0x0404,
      0x0104, 0x0504, 0x0024, 0x0424, 0x0124, 0x0524, 0x0204, 0x0604, 0x0304, 0x0704, 0x0224, 0x0624, 0x0324, 0x0724,
      0x0164, 0x0034, 0x0434, 0x0134, 0x0534, 0x0034, 0x0434, 0x0134, 0x0534, 0x0234, 0x0634, 0x0334, 0x0734, 0x0234,
      0x0634, 0x0334, 0x0734, 0x0174, 0x2004, 0x2404, 0x2104, 0x2504, 0x2024, 0x2424, 0x2124, 0x2524, 0x2204, 0x2604,
      0x2304, 0x2704, 0x2224, 0x2624, 0x2324, 0x2724, 0x2164, 0x2034, 0x2434, 0x2134, 0x2534, 0x2034, 0x2434, 0x2134,
      0x2534, 0x2234, 0x2634, 0x2334, 0x2734, 0x2234, 0x2634, 0x2334, 0x2734, 0x2174, 0x4004, 0x4404, 0x4104, 0x4504,
      0x4024, 0x4424, 0x4124, 0x4524, 0x4204, 0x4604, 0x4304, 0x4704, 0x4224, 0x4624, 0x4324, 0x4724, 0x4164, 0x4034,
      0x4434, 0x4134, 0x4534, 0x4034, 0x4434, 0x4134, 0x4534, 0x4234, 0x4634, 0x4334, 0x4734, 0x4234, 0x4634, 0x4334,
      0x4734, 0x4174, 0x6004, 0x6404, 0x6104, 0x6504, 0x6024, 0x6424, 0x6124, 0x6524, 0x6204, 0x6604, 0x6304, 0x6704,
      0x6224, 0x6624, 0x6324, 0x6724, 0x6164, 0x6034, 0x6434, 0x6134, 0x6534, 0x6034, 0x6434, 0x6134, 0x6534, 0x6234,
      0x6634, 0x6334, 0x6734, 0x6234, 0x6634, 0x6334, 0x6734, 0x6174, 0x0080, 0x0180, 0x1011, 0x1111, 0x1151, 0x1012,
      0x1112, 0x1152, 0x1211, 0x1311, 0x1351, 0x1212, 0x1312, 0x1352, 0x1411, 0x1511, 0x1551, 0x1412, 0x1512, 0x1552,
      0x1611, 0x1711, 0x1751, 0x1612, 0x1712, 0x1752, 0x1034, 0x1434, 0x1134, 0x1534, 0x1004, 0x1404, 0x1104, 0x1504,
      0x1024, 0x1424, 0x1124, 0x1524, 0x1204, 0x1604, 0x1304, 0x1704, 0x1224, 0x1624, 0x1324, 0x1724, 0x1164, 0x8101};
  ASSERT_EQ(symbol_code_count, 238);
  for (int c = 0; c < 238; c++) EXPECT_EQ(symbol_codes[c], want[c]) << "code " << c;
  // 238 is the first code past the table and gives no flags, not a read beyond the end.
  EXPECT_EQ(symbol_code_flags(238), 0u);
  // The word 0x0034 stands at 71 and again at 75. Going from flags to code must settle on the
  // first, so going from code 75 to flags and back does not return 75.
  EXPECT_EQ(symbol_flags_find_code(0x0034), 71);  // the lowest of a repeated word
  EXPECT_EQ(symbol_flags_find_code(0x0080), 190);
  EXPECT_EQ(symbol_flags_find_code(0x0180), 191);
}

TEST(SymbolCodes, WidthMarksAndFlagNames) {
  // Code 0x12 is entry 18 of the table, whose 0x2000 bit marks 16-bit sizes. After the dimension
  // count 2 come 01 00 = 256 and 00 03 = 3, six bytes in total. The mark itself is taken out of
  // the flags, leaving 0x11.
  const uint8_t r12[] = {0x12, 2, 0x01, 0x00, 0x00, 0x03};  // 0x2011: u16 sizes
  // Code 0xc0 is entry 192 with the mark 0x1000 for 32-bit sizes, so 00 01 00 00 is read as
  // 0x10000.
  const uint8_t rc0[] = {0xc0, 1, 0x00, 0x01, 0x00, 0x00};  // 0x1011: u32 sizes
  object_symbol_info si;
  ASSERT_TRUE(read_symbol_record(r12, sizeof r12, &si));
  EXPECT_EQ(si.flags, 0x11u);
  EXPECT_EQ(si.ndims, 2u);
  EXPECT_EQ(si.dims[0], 256u);
  EXPECT_EQ(si.dims[1], 3u);
  EXPECT_EQ(si.length, 6u);
  ASSERT_TRUE(read_symbol_record(rc0, sizeof rc0, &si));
  EXPECT_EQ(si.flags, 0x11u);
  EXPECT_EQ(si.dims[0], 0x10000u);
  EXPECT_FALSE(read_symbol_record(r12, 5, &si));  // runs past the bytes given
  // Codes end at 237, so 240 has to be refused.
  const uint8_t bad[] = {240};
  EXPECT_FALSE(read_symbol_record(bad, 1, &si));

  // DD_NAME records are the code alone and keep their width mark.
  const uint8_t dd[] = {20, 'x'};
  ASSERT_TRUE(read_symbol_record(dd, sizeof dd, &si));
  EXPECT_EQ(si.flags, 0x2151u);
  EXPECT_EQ(si.length, 1u);

  EXPECT_STREQ(symbol_flag_names(0), "");
  EXPECT_STREQ(symbol_flag_names(0x115), "LONG|STRING|ARRAY|EXTERN");
  // One bit can have a name of two parts: 0x8000 alone is written as TABLE|ALLOCATED.
  EXPECT_STREQ(symbol_flag_names(0x8000), "TABLE|ALLOCATED");
}

TEST(SymbolCodes, UnknownFlagsAreAFault) {
  // This test has no fixture, so it empties the shared list and wires and unwires the machine
  // itself.
  g_fatal.clear();
  vmwire::wire({}, cap_fatal);
  // The flags 1 and 2 together match no table entry; the lookup reports this as a fatal error and
  // returns -1.
  EXPECT_EQ(symbol_flags_to_code(0x3), -1);
  ASSERT_EQ(g_fatal.size(), 1u);
  EXPECT_EQ(g_fatal[0], "Unknown flag 00000000003\n");
  vmwire::unwire();
}

// There are two families of readers with a sum each: the obj_get functions add to byte_sum and the
// obj_read functions to byte_sum2. The sums differ in how they count a 16-bit value: 01 02 adds 3
// to the first, but 0x0102 = 258 to the second.
TEST(SummingReaders, BothSumsCountWhatTheyRead) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 'a', 'b', 0, 0xff, 0xfe};
  obj_input in = {bytes, sizeof bytes, 0};
  obj_st.byte_sum = obj_st.byte_sum2 = 0;
  uint16_t v16;
  ASSERT_TRUE(obj_get_be16(&in, &v16));
  EXPECT_EQ(v16, 0x0102);
  EXPECT_EQ(obj_st.byte_sum, 3u);  // the bytes' values
  char text[8];
  in.pos = 4;
  // Returns the length without the NUL and leaves the position behind it, at 7. The two bytes left
  // there contain no NUL, so the next call gives -1.
  EXPECT_EQ(obj_get_string(&in, text, sizeof text), 2);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(obj_st.byte_sum, 3u + 'a' + 'b');
  EXPECT_EQ(obj_get_string(&in, text, sizeof text), -1);  // no NUL before the end
  in.pos = 0;
  ASSERT_TRUE(obj_read_be16(&in, &v16));
  EXPECT_EQ(obj_st.byte_sum2, 0x0102u);  // the second sum adds the 16-bit value
  uint32_t v32;
  in.pos = 0;
  ASSERT_TRUE(obj_read_be32(&in, &v32));
  EXPECT_EQ(v32, 0x01020304u);
  // The 32-bit value adds its bytes, 1 + 2 + 3 + 4 = 10, so the second sum is now 258 + 10 = 268.
  EXPECT_EQ(obj_st.byte_sum2, 0x0102u + 10);  // and the bytes of a 32-bit value
  // Two bytes remain, too few for a 32-bit value.
  in.pos = 7;
  EXPECT_FALSE(obj_get_be32(&in, &v32));  // short: nothing decoded
  EXPECT_FALSE(obj_seek(&in, 10));
}

// Random damage to whole files, half of them re-sealed so that the damage
// reaches the section decoders: the reader must refuse or accept, never read
// outside the buffer (checked by the address sanitizer).
// The machine without messages or fatal errors, for runs over many mutants.
void wire_quietly() {
  // The domains stay known here; without them undamaged domain records would be refused and few
  // mutants would get past that step.
  static const mr_ds_hooks quiet = {.send_message = [](int32_t, int, const char*) {}};
  static const mr_dict_hooks dict = {.find_domain = cap_domain};
  mr_hooks h{};
  h.ds = &quiet;
  h.dict = &dict;
  vmwire::wire(h, [](const char*) {});
}

TEST_F(ObjectTest, MutatedFilesNeverCrashTheReader) {
  wire_quietly();
  std::vector<uint8_t> good = assemble(k_program, k_path);
  // The fixed seed makes a run repeatable, so the round number is enough to find a failing mutant
  // again.
  std::mt19937 rng(20261215);
  int accepted = 0;
  const int rounds = 100000;
  for (int i = 0; i < rounds; i++) {
    std::vector<uint8_t> f = good;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
      switch (rng() % 6) {
        case 0: f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: f[rng() % f.size()] = uint8_t(rng()); break;
        case 2: f[OBJH_SECTIONS + rng() % (13 * 10)] = uint8_t(rng()); break;  // section table
        // The added 1 keeps at least one byte; the edits that may follow take a remainder by the
        // size and would divide by zero on an empty file.
        case 3: f.resize(rng() % f.size() + 1); break;
        case 4: f[rng() % f.size()] = 0; break;
        case 5: f[rng() % f.size()] = 0xff; break;
      }
    }
    // Unsealed mutants exercise the header and checksum checks, while sealed ones can get through
    // to the decoders behind them.
    if (i % 2) reseal(f);
    object_record r;
    r.name = "prog";
    // A copy of exactly the file's size, so that any overread is caught.
    std::vector<uint8_t> exact(f.begin(), f.end());
    int rc = object_read_buffer(&r, exact.data(), exact.size(), k_path.c_str(), false, nullptr, nullptr, i % 7 == 0);
    ASSERT_TRUE(rc == 0 || rc == -1 || rc == -2);
    if (rc == 0) {
      accepted++;
      uint32_t size;
      const uint8_t* code = object_section(&r, OBJS_CODE, &size);
      // Steps through the code of an accepted object by instruction length. A length of 0 means
      // that no instruction could be read, and it has to end the loop, because the offset would no
      // longer advance.
      for (uint32_t off = 0, len; off < size; off += len)
        if ((len = instruction_length_in(code, size, off, false)) == 0) break;
      EXPECT_FALSE(object_contents_text(&r).empty());
    }
  }
  // If every mutant were refused, the checks on accepted objects would never run and the test
  // would prove little.
  EXPECT_GT(accepted, 0);
}

}  // namespace

namespace {

// A switch whose table entries have no bytes: its count may be anything,
// and the listing stays one short line (it once spelt out 2^32 entries).
TEST(ObjectListing, SwitchOfEmptyEntriesIsListedShort) {
  const uint8_t code[] = {OP_SWITCH_T, ARG_POP, ARG_NUM32, 0xff, 0xff, 0xff, 0xff, ARG_NUM8, 0,
                          ARG_NUM8,    0,       ARG_NUM8,  0,    ARG_NEXT, ARG_NEXT};
  uint32_t len = 0;
  std::string t = instruction_text(code, sizeof code, 0, &len);
  // The count field holds 4294967295, yet the instruction is just the 15 bytes given: its entries
  // take no room.
  EXPECT_EQ(len, sizeof code);
  EXPECT_LT(t.size(), 200u) << t.substr(0, 200);
}

}  // namespace

namespace {

// Structure-aware mutants (fuzz/object_mutator.h) of a program with two
// functions and built-in calls: every one still reads, and they reach the
// verifier's rules, among them the two changes behind faults of the past:
// a push of a constant turned into a built-in call that keeps a result
// without arguments, and an entry that names another function.
TEST_F(ObjectTest, StructureMutantsReadAndReachTheVerifier) {
  wire_quietly();
  const char* text =
      ".object names\n.var n long extern\n.var x long\n.var y long\n"
      ".function main\n.externs n\n"
      "PUSH n\nPUSHS_B \"ab\"\nJSR_B len 1\nMOVE\n"
      "PUSH n\nPUSHINT 2\ncall f 1\nMOVE\nJSR_0P abort\n.end\n"
      ".function f long\n.params x\n.locals y\nPUSH y\nPUSH x\nMOVE\nPUSH y\nRET\n.end\n";
  std::vector<uint8_t> good = assemble(text, k_path);
  ASSERT_FALSE(good.empty());
  object_record r0;
  r0.name = "prog";
  ASSERT_EQ(load(&r0, good, k_path), 0);
  uint32_t code_size;
  const uint8_t* code0 = object_section(&r0, OBJS_CODE, &code_size);
  // Finds the first PUSHS_B byte in the undamaged code. The same offset is looked at in the
  // mutants later, which works because the mutator is given a fixed buffer and cannot change the
  // file's size.
  uint32_t pushs_at = 0;
  while (pushs_at < code_size && code0[pushs_at] != OP_PUSHS_B) pushs_at++;
  ASSERT_LT(pushs_at, code_size);
  uint32_t code_at = r0.descriptor->section_offset[OBJS_CODE];
  int read = 0, verified = 0, jsr_result_kept = 0;
  std::set<std::string> reasons;
  for (uint32_t seed = 0; seed < 10000; seed++) {
    std::vector<uint8_t> f = good;
    // Seeds for which the mutator makes no change are left out, so they do not count as read.
    if (!object_mutate_structure(f.data(), f.size(), seed)) continue;
    object_record r;
    r.name = "prog";
    // Unlike the random edits, these must leave a loadable file; whether its code makes sense is
    // for the verifier to say.
    ASSERT_EQ(load(&r, f, k_path), 0) << "seed " << seed;
    read++;
    std::string why = object_verify_reason(&r);
    if (why.empty()) {
      verified++;
      // Counts mutants in which the string push became a built-in call without arguments and the
      // verifier still accepted the program.
      if (f[code_at + pushs_at] == OP_JSR_0_B) jsr_result_kept++;
    } else {
      // Cuts the code offset off the reason, so the same rule broken at different places counts
      // once. A reason without an offset is kept whole, since the search then gives npos.
      reasons.insert(why.substr(0, why.find(" at code offset")));
    }
  }
  // The lower limits guard the test itself: most seeds must produce a mutant, a good share must
  // still verify, and the two named rules must each have been hit.
  EXPECT_GT(read, 9000);
  EXPECT_GT(verified, 1000);
  EXPECT_GT(jsr_result_kept, 0) << "PUSHS_B turned into JSR_0_B and passed";
  EXPECT_TRUE(reasons.count("function entry names another function"));
  EXPECT_TRUE(reasons.count("stack read below the function's frame"));
}

}  // namespace
