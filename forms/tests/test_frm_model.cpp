// The form model: each descriptor table decodes its packed records member
// by member and exports to the variables the table names; imports, copies,
// the completion from the sample dictionary and the variable binding.
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"

namespace {

// A member of a record as text, through its row of the table.
std::string member_text(const void* rec, const frm_table& t, const char* name) {
  // A linear search by name; the row then gives the member's offset and kind, so the test reads
  // the record through the same description that decoding uses.
  for (int i = 0; i < t.count; i++) {
    const frm_row& r = t.rows[i];
    if (std::strcmp(r.name, name) != 0) continue;
    const char* at = static_cast<const char*>(rec) + r.offset;
    switch (r.kind) {
      // The record holds a pointer to the text, not the characters, so the member's address is
      // read as a pointer to a pointer.
      case FK_TEXT: return *reinterpret_cast<const char* const*>(at);
      case FK_EXPR: return reinterpret_cast<const frm_expr*>(at)->text;
      // The characters lie in the record itself. The length is held to the row's width, so a
      // member without a closing zero is not read past its end.
      case FK_INLINE: return std::string(at, strnlen(at, r.width));
      case FK_CHAR: return std::string(1, *at);
      case FK_U8: return std::to_string(*reinterpret_cast<const uint8_t*>(at));
      // Signed and unsigned bytes need separate cases: the byte 253 reads as -3 here and as 253
      // through FK_U8.
      case FK_I8: return std::to_string(*reinterpret_cast<const int8_t*>(at));
      case FK_U16: return std::to_string(*reinterpret_cast<const uint16_t*>(at));
      case FK_I32: return std::to_string(*reinterpret_cast<const int32_t*>(at));
      default: return "?";
    }
  }
  // A failure that does not end the test, so a misspelt member name is reported and the remaining
  // cases still run.
  ADD_FAILURE() << "no member " << name << " in " << t.what;
  return "";
}

// One member of a test record: its value in the form text, the value it
// decodes to, and the variable it is exported to (empty: none) with the
// value the variable gets.
struct member_case {
  const char* member;
  // Null leaves the member out of the text; its decoded value is then one the reader computes or
  // takes from another record.
  const char* value;     // formasm's value
  // Null skips the comparison of the member.
  const char* decoded;   // the member afterwards
  // Must not be null, since check() looks at its first character.
  const char* variable;  // "" when the table exports nothing for it
  const char* exported;  // the variable's value (text, or a long's digits)
};

class Model : public FormTest {
 protected:
  // The predefined variables must exist before a form is exported or imported, because the tests
  // look them up by name.
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    session_forms({"modeltst1000m0"});  // the process's block, for the field counter
  }
  // Text variables are returned as they are and others as decimal digits, so that one table of
  // strings can hold the expected values of both.
  std::string var(const char* name) {
    symbol* s = find_symbol(name);
    if (!s) {
      ADD_FAILURE() << "no variable " << name;
      return "";
    }
    return (s->flags & SYMF_STRING) ? text(s) : std::to_string(get_ival(s));
  }
  // The text of a record line of the kind's table with the cases' values.
  static std::string line(const char* head, const std::vector<member_case>& cases) {
    // Puts " member=value" behind the head for each case with a value: the head "field" and the
    // case minlen 301 give "field minlen=301". A value that needs quotes must bring them along.
    std::string l = head;
    for (const auto& c : cases)
      if (c.value) l += std::string(" ") + c.member + "=" + c.value;
    return l;
  }
  // Checks the two ends of a case separately: the member in the record through its table, and the
  // variable that the export filled. The caller must have exported the record first.
  void check(const void* rec, const frm_table& t, const std::vector<member_case>& cases) {
    for (const auto& c : cases) {
      if (c.decoded) {
        EXPECT_EQ(member_text(rec, t, c.member), c.decoded) << t.what << " member " << c.member;
      }
      if (c.variable[0]) {
        EXPECT_EQ(var(c.variable), c.exported) << t.what << " variable " << c.variable;
      }
    }
  }
};

// The FS_ constants are indexes into predef_slot_names. Inserting or moving an entry in that table
// without changing the constants would make the form code use another variable, and this
// comparison shows it.
TEST_F(Model, TheSlotsTheFormsNameAreTheVirtualMachinesSlots) {
  struct {
    int slot;
    const char* name;
  } slots[] = {{FS_E, "e"},
               {FS_FATTR_STEP, "fattr.step"},
               {FS_ACTUAL_OCC, "actual.occ"},
               {FS_FORM_CURR, "form.curr"},
               {FS_FORM_NEXT, "form.next"},
               {FS_FORM_PREV, "form.prev"},
               {FS_LAST_INPUT, "last.input"},
               {FS_FATTR_HEIGHT, "fattr.height"},
               {FS_FATTR_WIDTH, "fattr.width"},
               {FS_FATTR_COL, "fattr.col"},
               {FS_FATTR_ROW, "fattr.row"},
               {FS_FATTR_FIRSTFLD, "fattr.firstfld$"},
               {FS_FATTR_PREVFLD, "fattr.prevfld$"},
               {FS_FATTR_NEXTFLD, "fattr.nextfld$"},
               {FS_FATTR_NRTABS, "fattr.nrtabs"},
               {FS_FATTR_CURRFLD, "fattr.currfld$"},
               {FS_FATTR_INIT, "fattr.init"},
               {FS_ATTR_FORMAT_ADDITION, "attr.format.addition$"},
               {FS_ATTR_DEFLT, "attr.deflt$"},
               {FS_ATTR_INPUT, "attr.input"},
               {FS_ATTR_ELEMENT, "attr.element"},
               {FS_ATTR_PREVIOUS, "attr.previous$"},
               {FS_ATTR_CHANGED, "attr.changed"},
               {FS_ATTR_RANG, "attr.rang"},
               {FS_NUMBER_FIELDS, "number.fields"},
               {FS_FATTR_CWIN, "fattr.cwin"}};
  for (const auto& s : slots) EXPECT_STREQ(predef_slot_names[s.slot].name, s.name) << s.slot;
}

// The form tables from bytes laid out by hand, so that an order or an
// encoding of the tables cannot hide behind the assembler.
TEST_F(Model, FormTablesDecodeHandLaidBytes) {
  // Form file: descr, udate, version, then 13 bytes; seqno is not packed.
  std::string file("The form\0" "250101\0" "v2\0", 19);
  // The length 19 above is 9 + 7 + 3 bytes, zeros included; without it the string would end at the
  // first zero. The literals are split because "\0" followed directly by "25" would be read as one
  // octal escape.
  for (uint8_t b : {2, 1, 3, 4, 1, 9, 5, 6, 7, 8, 10, 11}) file += static_cast<char>(b);
  fattr f{};
  // Set beforehand so that the comparison below can show that unpacking leaves a member alone when
  // the record does not carry it.
  f.seqno = 44;
  unpack_form_header(&f, reinterpret_cast<const uint8_t*>(file.data()), static_cast<int32_t>(file.size()));
  EXPECT_STREQ(f.descr, "The form");
  EXPECT_STREQ(f.udate, "250101");
  EXPECT_STREQ(f.version, "v2");
  EXPECT_EQ((std::vector<int>{f.ftype, f.horizontal, f.occurnr, f.step, f.rbox, f.tbox, f.cfba, f.coba, f.cosa,
                              f.cfbn, f.cobn, f.cosn, f.seqno}),
            (std::vector<int>{2, 1, 3, 4, 1, 9, 5, 6, 7, 8, 10, 11, 44}));

  // Plain dump: two more texts after descr.
  std::string dump("D\0" "S\0" "O\0" "U\0" "V\0", 10);
  // Twelve different values, so that two members read in the wrong order cannot compare equal.
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) dump += static_cast<char>(b);
  fattr d{};
  unpack_dump_header(&d, reinterpret_cast<const uint8_t*>(dump.data()), static_cast<int32_t>(dump.size()));
  // Joining the five one-letter texts checks their order in one step: descr, shde, dsdo, udate,
  // version.
  EXPECT_EQ(std::string(d.descr) + d.shde + d.dsdo + d.udate + d.version, "DSOUV");
  EXPECT_EQ((std::vector<int>{d.ftype, d.horizontal, d.occurnr, d.step, d.rbox, d.cosn}),
            (std::vector<int>{1, 2, 3, 4, 5, 12}));

  // Sectioned form record: ftype, occurnr, step, ocdb, four kept bytes, horizontal.
  const uint8_t sect[] = {5, 2, 3, 9, 0xa, 0xb, 0xc, 0xd, 1};
  fattr s{};
  unpack_dump_form_record(&s, sect, sizeof sect);
  EXPECT_EQ((std::vector<int>{s.ftype, s.occurnr, s.step, s.ocdb, s.dump_bytes[0], s.dump_bytes[3], s.horizontal}),
            (std::vector<int>{5, 2, 3, 9, 0xa, 0xd, 1}));
  // Bytes past the record read as zero.
  fattr z{};
  // A value other than zero, so that the 0 expected below proves the member was written and not
  // merely left as it was.
  z.horizontal = 7;
  // The size 3 covers ftype, occurnr and step. The bytes for ocdb and horizontal do exist in the
  // array, as 9 and 1, but must not be read.
  unpack_dump_form_record(&z, sect, 3);
  EXPECT_EQ(z.ocdb, 0);
  EXPECT_EQ(z.horizontal, 0);
}

TEST_F(Model, EachFormTableExportsItsVariables) {
  struct {
    // The state that reading has to give the form; it also selects the record keyword and the
    // expected extra checks below.
    uint32_t state;
    const char* header;
    std::vector<member_case> cases;
  } kinds[] = {
      {FRM_FILE, "form file\nsize 9 39\nposition 0 2 3\n",
       {{"descr", "Parents", "Parents", "fattr.descr$", "Parents"},
        {"udate", "250101", "250101", "fattr.udate$", "250101"},
        {"version", "v7", "v7", "fattr.version$", "v7"},
        {"ftype", "0", "0", "fattr.ftype", "0"},
        {"horizontal", "1", "1", "fattr.horizontal", "1"},
        {"occurnr", "4", "4", "fattr.occurnr", "4"},
        {"step", "2", "2", "fattr.step", "2"},
        {"rbox", "1", "1", "fattr.rbox", "0"},  // form files export no colours
        {"cosa", "3", "3", "fattr.cosa", "0"},
        {"cosn", "6", "6", "fattr.cosn", "0"}}},
      {FRM_DUMP, "form dump\nsize 9 39\nposition 0 2 3\n",
       {{"descr", "Dumped", "Dumped", "fattr.descr$", "Dumped"},
        {"shde", "sh", "sh", "fattr.shde$", "sh"},
        {"dsdo", "ds", "ds", "fattr.dsdo$", "ds"},
        {"udate", "250202", "250202", "fattr.udate$", "250202"},
        {"version", "v8", "v8", "fattr.version$", "v8"},
        {"ftype", "0", "0", "fattr.ftype", "0"},
        {"horizontal", "1", "1", "fattr.horizontal", "1"},
        {"occurnr", "5", "5", "fattr.occurnr", "5"},
        {"step", "3", "3", "fattr.step", "3"},
        {"rbox", "1", "1", "fattr.rbox", "1"},
        {"tbox", "2", "2", "fattr.tbox", "2"},
        {"cfba", "3", "3", "fattr.cfba", "3"},
        {"coba", "4", "4", "fattr.coba", "4"},
        {"cosa", "5", "5", "fattr.cosa", "5"},
        {"cfbn", "6", "6", "fattr.cfbn", "6"},
        {"cobn", "7", "7", "fattr.cobn", "7"},
        {"cosn", "8", "8", "fattr.cosn", "8"}}},
      {FRM_SECTIONED, "form sectioned\nversion 4\n",
       {{"ftype", "0", "0", "fattr.ftype", "0"},
        {"occurnr", "6", "6", "fattr.occurnr", "6"},
        {"step", "2", "2", "fattr.step", "2"},
        {"ocdb", "9", "9", "fattr.ocdb", "9"},
        {"dump_bytes[1]", "77", "77", "", ""},
        {"horizontal", "1", "1", "fattr.horizontal", "1"}}},
  };
  for (auto& k : kinds) {
    fattr* f = scratch_form();
    // A sectioned text names its form record "formrecord", the two other kinds name theirs
    // "header".
    std::string head = k.state == FRM_SECTIONED ? "formrecord" : "header";
    std::string text = k.header + line(head.c_str(), k.cases) + "\n";
    // The last argument is true for both kinds of dump and false for a form file.
    ASSERT_EQ(read_text(f, text, k.state != FRM_FILE), 0) << text << log_text();
    ASSERT_EQ(f->state, k.state);
    export_form_predefs(f);
    check(f, frm_form_table_of(f), k.cases);
    // The sectioned text has no size or position line, so the checks of width, height, row and
    // column do not apply to it.
    if (k.state == FRM_SECTIONED) {
      EXPECT_EQ(f->dump_version, 4u);
      continue;
    }
    // The variables count lines and columns; the record holds the last ones.
    EXPECT_EQ(f->width, 39);
    // Each is one more than the number in the text: "size 9 39" gives height 10 and width 40, and
    // "position 0 2 3" gives row 3 and column 4.
    EXPECT_EQ(var("fattr.width"), "40");
    EXPECT_EQ(var("fattr.height"), "10");
    EXPECT_EQ(var("fattr.row"), "3");
    EXPECT_EQ(var("fattr.col"), "4");
  }
}

// Every packed member of the three field tables, decoded and exported.
TEST_F(Model, EachFieldTableDecodesAndExportsItsMembers) {
  // Where a decoded value stands beside an exported "" or "0", as with divf 100, the variable is
  // expected to stay unset for a form file. The cases with a null value are derived: type_key s
  // gives type 6, and a field without a column gets permission 30 and dbase 0.
  std::vector<member_case> file = {
      {"name", "nm.field", "nm.field", "fattr.currfld$", "nm.field"},
      {"element", "300", "300", "attr.element", "300"},
      {"descr", "Described", "Described", "attr.descr$", ""},
      {"type_key", "s", "s", "", ""},
      {"conv", "u", "u", "attr.conv", ""},
      {"adju", "r", "r", "attr.adju", ""},
      {"inpfld", "1", "1", "attr.inpfld", "1"},
      {"ille", "!?", "!?", "attr.ille$", ""},
      {"lega", "abc", "abc", "attr.lega$", ""},
      {"inpc", "1", "1", "attr.input", "1"},
      {"nowait", "'\\t'", "\t", "attr.nowait$", "\t"},
      {"deflt", "42", "42", "attr.deflt$", "42"},
      {"oformat", "%s", "%s", "attr.oformat$", "%s"},
      {"minlen", "301", "301", "attr.minlen", "301"},
      {"digv", "302", "302", "attr.digv", "302"},
      {"maxlen", nullptr, "302", "attr.maxlen", "302"},  // a form file's length is digv without a domain
      {"multioccur", "1", "1", "attr.multioccur", "1"},
      {"zoomcode", "253", "-3", "attr.zoomcode", "-3"},
      {"zoomsession", "zs", "zs", "attr.zoomsession$", "zs"},
      {"zoomreturn", "zr", "zr", "attr.zoomreturn$", "zr"},
      {"formpos", "5", "5", "attr.formpos", "0"},
      {"dorp", "1", "1", "attr.dorp", "1"},
      {"wait", "1", "1", "attr.wait", "0"},
      {"message", "msg", "msg", "attr.message$", "msg"},
      {"cf", "4", "4", "attr.cf", "4"},
      {"echo", "1", "1", "attr.echo", "1"},
      {"color", "6", "6", "attr.color", "6"},
      {"seqnr", "9", "9", "attr.seqnr", "9"},
      {"divf", "100", "100", "attr.divf", "0"},
      {"rndm", "2", "2", "attr.rndm", "0"},
      {"diga", "303", "303", "attr.diga", "303"},
      {"itfo", "it", "it", "attr.itfo$", ""},
      {"domm", "dm", "dm", "attr.domm$", ""},
      {"refpath", "rp", "rp", "attr.refpath", "rp"},
      {"mandatory", "1", "1", "attr.mandatory", "0"},
      {"sttp", "2", "2", "attr.sttp", "0"},
      {"permission", nullptr, "30", "attr.permission", "30"},
      {"dbase", nullptr, "0", "attr.dbase", "0"},
      {"id", nullptr, "1", "attr.id", "1"},
      {"row", nullptr, "3", "attr.row", "3"},
      {"col", nullptr, "4", "attr.col", "4"},
      {"type", nullptr, "6", "attr.type", "6"},
      {"imax", nullptr, "303", "attr.imax", "303"},  // a text's input length is diga
      {"inpfld2", nullptr, "1", "attr.inpfld2", "1"},
  };
  // Here each member with a variable is exported as decoded, and the expression and the divisor go
  // out as texts, attr.inpc$ and attr.divf$. The length is a packed member of its own and is not
  // taken from digv.
  std::vector<member_case> dump = {
      {"name", "nm.dump", "nm.dump", "fattr.currfld$", "nm.dump"},
      {"element", "2", "2", "attr.element", "2"},
      {"type_key", "l", "l", "", ""},
      {"conv", "u", "u", "attr.conv", "u"},
      {"adju", "c", "c", "attr.adju", "c"},
      {"inpfld", "1", "1", "attr.inpfld", "1"},
      {"ille", "x", "x", "attr.ille$", "x"},
      {"lega", "0123", "0123", "attr.lega$", "0123"},
      {"inpc", "0", "0", "attr.inpc$", "0"},
      {"nowait", "n", "n", "attr.nowait$", "n"},
      {"oformat", "%d", "%d", "attr.oformat$", "%d"},
      {"minlen", "1", "1", "attr.minlen", "1"},
      {"difl", "0", "0", "attr.difl", "0"},
      {"maxlen", "12", "12", "attr.maxlen", "12"},
      {"multioccur", "1", "1", "attr.multioccur", "1"},
      {"zoomcode", "4", "4", "attr.zoomcode", "4"},
      {"formpos", "3", "3", "attr.formpos", "3"},
      {"dorp", "0", "0", "attr.dorp", "0"},
      {"wait", "1", "1", "attr.wait", "1"},
      {"message", "m", "m", "attr.message$", "m"},
      {"mgui", "5", "5", "attr.mgui", "5"},
      {"prop", "6", "6", "attr.prop", "6"},
      {"cf", "7", "7", "attr.cf", "7"},
      {"echo", "1", "1", "attr.echo", "1"},
      {"color", "2", "2", "attr.color", "2"},
      {"seqnr", "8", "8", "attr.seqnr", "8"},
      {"divf_text", "100", "100", "attr.divf$", "100"},
      {"rndm", "1", "1", "attr.rndm", "1"},
      {"mxdl", "1", "1", "attr.mxdl", "1"},
      {"diga", "2", "2", "attr.diga", "2"},
      {"itfo", "99", "99", "attr.itfo$", "99"},
      {"domm", "bad", "bad", "attr.domm$", "bad"},
      {"refpath", "r", "r", "attr.refpath", "r"},
      {"mandatory", "1", "1", "attr.mandatory", "1"},
      {"sttp", "3", "3", "attr.sttp", "3"},
      {"uniq", nullptr, "1", "attr.uniq", "1"},
      {"type", nullptr, "3", "attr.type", "3"},
  };
  // The link members get values that differ from one another, 400 to 403 and 11 to 25, so that a
  // swapped pair in the table shows. An inpfld of 3 is stored as 1, with the 3 kept in inpfld2.
  std::vector<member_case> sect = {
      {"row", "5", "5", "attr.row", "5"},
      {"col", "6", "6", "attr.col", "6"},
      {"name", "nm.sect", "nm.sect", "fattr.currfld$", "nm.sect"},
      {"element", "3", "3", "attr.element", "3"},
      {"descr", "sd", "sd", "attr.descr$", "sd"},
      {"inpfld", "3", "1", "attr.inpfld", "1"},
      {"inpc", "1", "1", "attr.inpc$", "1"},
      {"nowait", "w", "w", "attr.nowait$", "w"},
      {"oformat", "%f", "%f", "attr.oformat$", "%f"},
      {"minlen", "2", "2", "attr.minlen", "2"},
      {"difl", "0", "0", "attr.difl", "0"},
      {"maxlen", "9", "9", "attr.maxlen", "9"},
      {"multioccur", "0", "0", "attr.multioccur", "0"},
      {"zoomcode", "1", "1", "attr.zoomcode", "1"},
      {"zoomsession", "s", "s", "attr.zoomsession$", "s"},
      {"zoomreturn", "t", "t", "attr.zoomreturn$", "t"},
      {"dorp", "1", "1", "attr.dorp", "1"},
      {"wait", "1", "1", "attr.wait", "1"},
      {"message", "mm", "mm", "attr.message$", "mm"},
      {"prop", "2", "2", "attr.prop", "2"},
      {"echo", "1", "1", "attr.echo", "1"},
      {"seqnr", "4", "4", "attr.seqnr", "4"},
      {"mxdl", "0", "0", "attr.mxdl", "0"},
      {"diga", "3", "3", "attr.diga", "3"},
      {"refpath", "q", "q", "attr.refpath", "q"},
      {"mandatory", "0", "0", "attr.mandatory", "0"},
      {"sttp", "1", "1", "attr.sttp", "1"},
      {"grpi", "400", "400", "attrdf.grpi", "400"},
      {"df_next", "401", "401", "attrdf.next", "401"},
      {"chld", "402", "402", "attrdf.chld", "402"},
      {"pare", "403", "403", "attrdf.pare", "403"},
      {"fwup", "11", "11", "attrdf.fwup", "11"},
      {"behi", "12", "12", "attrdf.behi", "12"},
      {"depe", "13", "13", "attrdf.depe", "13"},
      {"inso", "14", "14", "attrdf.inso", "14"},
      {"inmo", "15", "15", "attrdf.inmo", "15"},
      {"aggr", "16", "16", "attrdf.aggr", "16"},
      {"ctrl", "17", "17", "attrdf.ctrl", "17"},
      {"lpos", "18", "18", "attrdf.lpos", "18"},
      {"llso", "19", "19", "attrdf.llso", "19"},
      {"lhso", "20", "20", "attrdf.lhso", "20"},
      {"llmo", "21", "21", "attrdf.llmo", "21"},
      {"lhmo", "22", "22", "attrdf.lhmo", "22"},
      {"optx", "23", "23", "attrdf.optx", "23"},
      {"xend", "24", "24", "attrdf.xend", "24"},
      {"colu", "25", "25", "attrdf.colu", "25"},
      {"frmn", nullptr, "0", "attrdf.frmn", "0"},
      {"inpfld2", nullptr, "3", "attr.inpfld2", "3"},
      {"id", nullptr, "1", "attr.id", "1"},
      // the domain part
      {"type_key", nullptr, "l", "", ""},
      {"conv", nullptr, "l", "attr.conv", "l"},
      {"lega", nullptr, "0-9", "attr.lega$", "0-9"},
      {"divf", nullptr, "10", "attr.divf", "10"},
      {"rndm", nullptr, "1", "attr.rndm", "1"},
      {"itfo", nullptr, "99.9", "attr.itfo$", "99.9"},
      {"domm", nullptr, "no", "attr.domm$", "no"},
  };
  struct {
    const char* head;
    // Follows the field line; for the sectioned form it holds the domain record that fills the
    // members listed under "the domain part".
    const char* tail;
    bool fast;
    // Has to be a reference: the loop below recognises the sectioned cases by comparing the
    // address of this vector with that of sect.
    const std::vector<member_case>& cases;
    const frm_table& table;
  } kinds[] = {
      {"form file\nsize 9 39\n", "", false, file, frm_file_field},
      {"form dump\nsize 9 39\n", "", true, dump, frm_dump_field},
      {"form sectioned\nformrecord ftype=0\n",
       "\ndomain type_key=l conv=l lega=0-9 divf=10 rndm=1 itfo=99.9 domm=no\n", true, sect, frm_sectioned_field},
  };
  for (auto& k : kinds) {
    fattr* f = scratch_form();
    // The cases that can go on the field line. Null values are derived by the reader, and row and
    // col are left out because they are added separately below.
    std::vector<member_case> packed;
    for (const auto& c : k.cases)
      if (c.value && std::strcmp(c.member, "row") && std::strcmp(c.member, "col")) packed.push_back(c);
    std::string field = line("field", packed);
    // The position goes to the end of the line for each kind. The address of the rows tells the
    // sectioned table apart, whose cases expect row 5 and column 6 where the others expect 3 and
    // 4.
    if (k.table.rows != frm_sectioned_field.rows) field += " row=3 col=4";
    else field += " row=5 col=6";
    ASSERT_EQ(read_text(f, std::string(k.head) + field + k.tail, k.fast), 0) << log_text() << message_text();
    ASSERT_EQ(f->field_count, 1);
    attr* a = f->fields;
    // Runs before the loop, since the comparison of the variables needs the values of this field
    // and not those of the kind before it.
    export_field_predefs(f, a);
    const frm_table& both = k.table;
    for (const auto& c : k.cases) {
      // A sectioned case without a value comes from the domain record and is found in
      // frm_domain_part, except for frmn, inpfld2 and id, which have their rows in the field
      // table. strcmp gives a value other than 0 for different names, so all three must differ.
      bool domain_row = &k.cases == &sect && c.value == nullptr && std::strcmp(c.member, "frmn") &&
                        std::strcmp(c.member, "inpfld2") && std::strcmp(c.member, "id");
      const frm_table& t = domain_row ? frm_domain_part : both;
      if (c.decoded) {
        EXPECT_EQ(member_text(a, t, c.member), c.decoded) << t.what << " member " << c.member;
      }
      if (c.variable[0]) {
        EXPECT_EQ(var(c.variable), c.exported) << t.what << " variable " << c.variable;
      }
    }
  }
}

TEST_F(Model, EmptyTextsAreTheSharedEmptyTextAndCompileToNothing) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form file\nfield name=x.y digv=5 type_key=l\n"), 0);
  attr* a = f->fields;
  // EXPECT_EQ on two char pointers compares the addresses, so this asks for the one shared text;
  // another empty string would fail.
  for (const char* t : {a->descr, a->nowait, a->oformat, a->deflt.text, a->addition.text, a->message, a->itfo})
    EXPECT_EQ(t, frm_empty_text);
  // A code of 0 means that no expression was compiled for the text.
  EXPECT_EQ(a->deflt.code, 0u);
  EXPECT_EQ(a->addition.code, 0u);
  EXPECT_EQ(a->rang.code, 0u);
  // The texts of rows that are not packed are the shared empty text too.
  EXPECT_EQ(a->enum_mask, frm_empty_text);
}

TEST_F(Model, SixteenBitValuesReadUnsignedAndExportSigned) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form file\nfield name=x.y type_key=l minlen=0xFF01 digv=0x7FFF\n"), 0);
  // The member keeps 0xFF01 as 65281, while the variable gets the same sixteen bits as a signed
  // value, -255.
  EXPECT_EQ(f->fields->minlen, 0xFF01);
  export_field_predefs(f, f->fields);
  EXPECT_EQ(var("attr.minlen"), std::to_string(int16_t(0xFF01)));
  // 0x7FFF is the largest value that is the same in both readings.
  EXPECT_EQ(var("attr.digv"), "32767");
}

TEST_F(Model, AMarkedInputFieldIsReducedAndKeepsItsValueInInpfld2) {
  fattr* f = scratch_form();
  // The first field is marked by its inpfld of 3; the second has 0 and shows that the mark is kept
  // per field. The flags for first and last field follow from the position alone.
  ASSERT_EQ(read_text(f, "form file\nfield name=a.b type_key=l inpfld=3\nfield name=a.c type_key=l inpfld=0\n"), 0);
  attr* a = &f->fields[0];
  EXPECT_EQ(a->inpfld, 1);
  EXPECT_EQ(a->inpfld2, 3);
  EXPECT_TRUE(a->link_flags & FRM_MARKED);
  EXPECT_TRUE(a->link_flags & FRM_FIRST_FIELD);
  EXPECT_FALSE(f->fields[1].link_flags & FRM_MARKED);
  EXPECT_TRUE(f->fields[1].link_flags & FRM_LAST_FIELD);
  EXPECT_EQ(a->element, 1) << "an element of 0 shows the first";
}

TEST_F(Model, ImportsTakeTheVariablesAndCutToTheMembersRoom) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=a.b type_key=s maxlen=10 inpc=1 nowait=q zoomcode=2\n", true), 0);
  attr* a = f->fields;
  put_sval(find_symbol("attr.domain$"), "averyveryverylongdomainname", -1);  // not imported
  // Eighteen characters for a member of 14 bytes: the first 13 are kept and the last byte is the
  // closing zero.
  put_sval(find_symbol("attr.format.addition$"), "0123456789ABCDEFGH", -1);
  put_sval(find_symbol("attr.nowait$"), "xyz", -1);
  put_lval(find_symbol("attr.zoomcode"), -5);
  // The member is a single character, so it takes the first letter of the variable, 'u'.
  put_sval(find_symbol("attr.conv"), "upper", -1);
  put_lval(find_symbol("attr.search"), 99);  // a long held as text: not imported
  attr copy;
  char area[64];
  // The start and the end of the room for the copy's texts. The copy points into this area, so the
  // area must live as long as the copy is used.
  frm_text_area ta{area, area + sizeof area};
  copy_field_with_predefs(f, a, &copy, &ta);
  EXPECT_STREQ(copy.format_addition, "0123456789ABC") << "cut to the member's 14 bytes";
  EXPECT_STREQ(copy.nowait, "xyz");
  // The two bounds together show that the text was written into the caller's area and does not
  // point at the variable or at the field's own text.
  EXPECT_GE(copy.nowait, area);
  EXPECT_LT(copy.nowait, area + sizeof area);
  EXPECT_EQ(copy.zoomcode, -5);
  EXPECT_EQ(copy.conv, 'u');
  EXPECT_EQ(copy.search, 0);
  EXPECT_STREQ(a->nowait, "q") << "the field itself is unchanged";
  // The copy is released before the same record is filled again below.
  frm_release_copy(&copy);

  // A text area too small cuts the texts to its room, in table order.
  put_sval(find_symbol("attr.ille$"), "abcd", -1);
  // Room for three bytes: ille comes first and takes "ab" with its closing zero, which uses them
  // up, so the later nowait is left empty although its variable holds "xyz".
  char tiny[3];
  frm_text_area small{tiny, tiny + sizeof tiny};
  copy_field_with_predefs(f, a, &copy, &small);
  EXPECT_STREQ(copy.ille, "ab");
  EXPECT_STREQ(copy.nowait, "");
  frm_release_copy(&copy);
}

// A text that becomes an expression keeps its text beside the expression:
// the variable gets the text, and another imported text is compiled anew.
TEST_F(Model, AnImportedExpressionTextIsCompiledForTheCopy) {
  // The hooks and the variable v are set up before the form is read, so that the text "v > 1" can
  // be compiled and evaluated against v.
  expr_hooks_install({.host = &bi_expr_host_hooks});
  declare("v", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=a.b type_key=l maxlen=4 inpc=\"v > 1\"\n", true), 0);
  attr* a = f->fields;
  put_lval(find_symbol("v"), 5);
  export_field_predefs(f, a);
  EXPECT_EQ(var("attr.inpc$"), "v > 1");
  // The export fills two variables from one member: attr.inpc$ gets the text and attr.input the
  // value of the expression, 1 because v is 5.
  EXPECT_EQ(var("attr.input"), "1");

  attr copy;
  char area[256];
  frm_text_area ta{area, area + sizeof area};
  copy_field_with_predefs(f, a, &copy, &ta);
  EXPECT_EQ(copy.inpc.code, a->inpc.code) << "the same text keeps the field's expression";
  frm_release_copy(&copy);

  put_sval(find_symbol("attr.inpc$"), "v > 9", -1);
  // The first copy has been released, so the area is handed over from its start again.
  ta = {area, area + sizeof area};
  copy_field_with_predefs(f, a, &copy, &ta);
  EXPECT_STREQ(copy.inpc.text, "v > 9");
  // Asserted before the evaluation below: 0 would mean that the new text was not compiled.
  ASSERT_NE(copy.inpc.code, 0u);
  EXPECT_NE(copy.inpc.code, a->inpc.code);
  // With v still 5 the two expressions differ: "v > 9" gives 0 for the copy and "v > 1" still
  // gives 1 for the field.
  EXPECT_EQ(expr_eval_long(copy.inpc.code, 0, expr_dollar{}), 0);
  EXPECT_EQ(expr_eval_long(a->inpc.code, 0, expr_dollar{}), 1);
  frm_release_copy(&copy);
  // The release also drops the expression compiled for this copy; the field's own is a different
  // one.
  EXPECT_EQ(copy.inpc.code, 0u);
}

TEST_F(Model, APlainDumpsDivisorTextGivesItsValue) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=a.b type_key=d maxlen=8 divf=100\n", true), 0);
  // The divisor is packed as text in a plain dump; the text is kept as divf_text and its number
  // goes into divf.
  EXPECT_STREQ(f->fields->divf_text, "100");
  EXPECT_EQ(f->fields->divf, 100);
}

TEST_F(Model, DeepCopiesOwnTheirTextsAndShareExpressions) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=a.b type_key=l maxlen=4 deflt=7 message=hello\n", true), 0);
  attr copy;
  // The table tells which members are texts to duplicate. No text area is passed, unlike the copy
  // with the variables, so the record gets texts of its own.
  copy_field_record(f->fields, &copy, frm_dump_field);
  EXPECT_STREQ(copy.message, "hello");
  // Compares addresses: the same characters in different memory.
  EXPECT_NE(copy.message, f->fields->message);
  EXPECT_EQ(copy.deflt.code, f->fields->deflt.code);
  // An empty text is not duplicated; the copy points to the same shared text as the field.
  EXPECT_EQ(copy.descr, frm_empty_text);
}

// ---- the dictionary ----

TEST_F(Model, AColumnFieldTakesItsColumnAndDomain) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f,
                      "form file\n"
                      "field name=spsmp100.code inpfld=1 digv=4 oformat=0\n"
                      "field name=spsmp100.name inpfld=1 digv=5 difl=1\n"),
            0)
      << message_text();
  attr* code = &f->fields[0];
  // The name was found as a column in the dictionary. Such a field gets permission 0, where one
  // without a column gets 30.
  EXPECT_EQ(code->dbase, 1);
  EXPECT_EQ(code->type, DD_STRING);
  // The form text names no domain; it comes from the column, and so do the type, the conversion
  // and the message.
  EXPECT_STREQ(code->domain, "spcode");
  EXPECT_EQ(code->conv, 'u');
  EXPECT_STREQ(code->domm, "A code of letters and digits");
  EXPECT_EQ(code->maxlen, 4) << "a form file's field without difl is digv long";
  EXPECT_EQ(code->permission, 0);
  EXPECT_NE(code->column_desc, nullptr);
  EXPECT_NE(code->domain_desc, nullptr);
  attr* name = &f->fields[1];
  // With difl set the 5 from digv is passed over, whereas the field above, without difl, keeps its
  // digv of 4.
  EXPECT_EQ(name->maxlen, 30) << "difl: the domain's display length";
  // The field binds the column variable of the table's binding.
  symbol* column = find_symbol("spsmp100.name");
  // Stops here when the variable is missing, because its flags are read through the pointer below.
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(name->var, column);
  EXPECT_TRUE(column->flags & SYMF_DD_NAME);
  EXPECT_NE(find_symbol("rcd.tspsmp100"), nullptr);
  EXPECT_FALSE(messaged("unknown formfield")) << message_text();
}

TEST_F(Model, ADomainFieldTakesTheDomainsFormatsAndDigits) {
  fattr* f = scratch_form();
  // Declared before the form is read, so that the field binds to this variable, as the last line
  // checks, and no new one has to be made.
  declare("amount", SYMF_DOUBLE);
  ASSERT_EQ(read_text(f, "form file\nfield name=amount domain=spamount oformat=0 digv=12\n"), 0);
  attr* a = f->fields;
  EXPECT_EQ(a->type, DD_DOUBLE);
  // The domain wins over the form text: digv=12 becomes 9, and oformat=0 becomes a picture with
  // nine places before the point and two behind it.
  EXPECT_EQ(a->digv, 9);
  EXPECT_EQ(a->diga, 2);
  EXPECT_EQ(a->rndm, 2);
  EXPECT_STREQ(a->oformat, "ZZZZZZZZ9.99");
  EXPECT_EQ(a->dbase, 0);
  EXPECT_EQ(a->permission, 30);
  EXPECT_EQ(a->var, find_symbol("amount"));
}

TEST_F(Model, FieldsWithoutColumnOrKnownDomain) {
  struct {
    const char* line;
    // The type expected from the key letter. The unknown letter q gives 0, and an unknown domain
    // still leaves the type of the key letter in force.
    uint8_t type;
    const char* message;  // part of the message, or null
  } cases[] = {
      {"field name=v.s type_key=s digv=3", DD_STRING, nullptr},
      {"field name=v.m type_key=m digv=3", DD_MBSTRING, nullptr},
      {"field name=v.i type_key=i", DD_SHORT, nullptr},
      {"field name=v.t type_key=t", DD_DATE, nullptr},
      {"field name=v.k type_key=k", DD_K, nullptr},
      {"field name=v.q type_key=q", 0, "Unknown 'v.q' flag 0"},
      {"field name=v.u domain=spnothing type_key=l", DD_LONG, "field 'v.u' has an unknown domain 'spnothing'"},
      {"field name=v.e type_key=e", DD_ENUM, nullptr},
  };
  for (const auto& c : cases) {
    // Both logs are emptied for each row, since every row expects "unknown formfield" and a
    // message left from the row before would satisfy the check.
    form_test::messages.clear();
    g_fatals.clear();
    fattr* f = scratch_form();
    ASSERT_EQ(read_text(f, std::string("form file\n") + c.line + "\n"), 0) << c.line;
    EXPECT_EQ(f->fields->type, c.type) << c.line;
    if (c.message) {
      EXPECT_TRUE(messaged(c.message)) << c.line << "\n" << message_text();
    }
    // A new variable of the field's kind, reported as unknown.
    EXPECT_TRUE(messaged("unknown formfield")) << c.line;
    ASSERT_NE(f->fields->var, nullptr);
    // An enum without a domain is recorded as a fatal message, yet reading still returned 0 and
    // the field has a variable.
    if (c.type == DD_ENUM) {
      EXPECT_EQ(g_fatals, (std::vector<std::string>{"Bitset or Enum v.e without domain."}));
    }
  }
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form file\nfield name=w.s type_key=s digv=7 diga=7\n"), 0);
  symbol* s = f->fields->var;
  // The comparison is limited to the low three flag bits, so other flags of the new variable do
  // not matter. Its size of 7 comes from the digits in the form text.
  EXPECT_EQ(s->flags & 7u, SYMF_STRING);
  EXPECT_EQ(s->size, 7);
  EXPECT_EQ(f->fields->imax, 7);
}

TEST_F(Model, AnArrayVariableMarksTheField) {
  declare("list", SYMF_LONG, 0, 5);
  declare("texts", SYMF_STRING, 20, 3);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f,
                      "form file\nfield name=list type_key=l element=2\n"
                      "field name=texts$ type_key=s digv=4 diga=4\n"),
            0);
  // Bit 1 marks a field whose variable is an array, here one of five longs; element=2 picks an
  // entry of it.
  EXPECT_EQ(f->fields[0].flags & 1, 1);
  EXPECT_EQ(f->fields[1].var, find_symbol("texts")) << "found with its '$' dropped";
  // The text asks for 4 through diga, but the declared strings are 20 long, and the larger size is
  // taken.
  EXPECT_EQ(f->fields[1].imax, 20) << "raised to the variable's size";
}

TEST_F(Model, TheKeyFieldIsTheLastInputFieldOfKeyOne) {
  // Copies the eight characters of the table name without a closing zero.
  std::memcpy(p_->main_table, "spsmp100", 8);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f,
                      "form file\nfield name=spsmp100.name inpfld=1 digv=30\n"
                      "field name=spsmp100.code inpfld=1 digv=8\nfield name=spsmp100.Refcntu inpfld=0\n"),
            0);
  // Works on the finished form, so it has to follow read_text. The field for the code gets the
  // mark; the name is an input field outside the key, and the third field takes no input.
  mark_key_field(f);
  EXPECT_EQ(f->fields[1].search & 1, 1);
  EXPECT_EQ(f->fields[0].search & 1, 0);

  // A form whose first field is marked gets no key field.
  fattr* g = scratch_form();
  // The column is the same one that was marked above, so it is the inpfld of 3 on the first field
  // that prevents the mark here.
  ASSERT_EQ(read_text(g, "form file\nfield name=spsmp100.code inpfld=3 digv=8\n"), 0);
  mark_key_field(g);
  EXPECT_EQ(g->fields[0].search & 1, 0);
}

TEST_F(Model, ThePreviousValueFollowsTheType) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form file\nfield name=t.t type_key=s digv=4 diga=4\nfield name=t.d type_key=d\n"), 0);
  form_args a;
  // The eight characters are cut to four in the field, because diga=4 gives an imax of 4, while
  // attr.previous$ gets the whole text.
  set_previous_value(&f->fields[0], a.text("abcdefgh"));
  EXPECT_STREQ(f->fields[0].previous.s, "abcd") << "imax bytes";
  EXPECT_EQ(var("attr.previous$"), "abcdefgh");
  // The helper makes a number symbol, which is turned into a double by hand; flags and value must
  // agree, since the field of type d takes its previous value as a double.
  symbol* d = a.number(0);
  d->flags = SYMF_DOUBLE;
  d->value.d = 2.5;
  set_previous_value(&f->fields[1], d);
  EXPECT_EQ(f->fields[1].previous.d, 2.5);
}

}  // namespace
