// The readers of form files and form dumps: positions, header fields,
// options, the order of reading, field counts, the errors and every limit
// of the format, and the menu reader's path.
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_bidi.h"
#include "charsets/tss_width.h"
#include "forms/frm_field.h"
#include "forms/frm_options.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_handle.h"

namespace {

// Assembles texts into form files, dumps and menu files, gives them to the readers and checks the
// records they leave behind. A single form goes through read_text; tests of order, memory, errors
// and limits store files for the forms of a session and call frm_read_forms, where false stands
// for read.form and true for read.fast.form. Such a file carries the form's name with an f in
// front. Failures are judged by the return code together with the messages and the log, so tests
// that read more than once clear those in between where an older entry could pass for a new one.
class Reader : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
  }
  // Reads the variable by its name, the way a program sees it, and not through a slot.
  int32_t number_forms() { return get_ival(find_symbol("number.forms")); }
};

// Holds two position records, so the tests can tell which one a form took: 2, 3 belongs to type 0
// and 4, 5 to type 1.
const char* k_file = R"(form file
size 9 39
position 0 2 3
position 1 4 5
header descr="A form" ftype=1 occurnr=1 step=1
field row=1 col=2 name=v.one type_key=l digv=4
field row=2 col=2 name=v.two type_key=l digv=4
)";

TEST_F(Reader, AFormFileGivesSizePositionAndFields) {
  fattr* f = scratch_form();
  // The type has to be on the form before the read, because the position is chosen by it.
  f->ftype = 1;
  ASSERT_EQ(read_text(f, k_file), 0) << log_text();
  EXPECT_EQ(f->state, FRM_FILE);
  EXPECT_EQ(f->loaded, 1);
  // Height and width come from the size record, row and column from the position record of type 1.
  EXPECT_EQ((std::vector<int>{f->height, f->width, f->row, f->col}), (std::vector<int>{9, 39, 4, 5}));
  EXPECT_STREQ(f->descr, "A form");
  ASSERT_EQ(f->field_count, 2);
  // After a read the first field is the current one.
  EXPECT_EQ(f->current, f->fields);
  EXPECT_EQ((std::vector<int>{f->fields[0].id, f->fields[1].id}), (std::vector<int>{1, 2}));
  EXPECT_EQ(f->fields[0].next, &f->fields[1]);
  EXPECT_EQ(f->fields[1].next, nullptr);
  EXPECT_EQ(find_form_field(f, "v.two"), &f->fields[1]);
  EXPECT_EQ((std::vector<int>{f->fields[1].row, f->fields[1].col}), (std::vector<int>{2, 2}));
}

// A form of thousands of fields (its names in a table of more buckets than
// a small form's) finds each field by its name, and of the fields of one
// name the same one as a small form does.
TEST_F(Reader, ADumpOfThousandsOfFieldsFindsEachByItsName) {
  // Builds n fields with names of their own followed by three that share one name, so the
  // duplicates start at index n.
  auto dump = [](int n) {
    std::string t = "form dump\nsize 23 79\nheader descr=Many\n";
    for (int i = 0; i < n; i++) t += "field name=m.f" + std::to_string(i) + " type_key=l maxlen=4\n";
    for (int k = 0; k < 3; k++) t += "field name=m.dup type_key=l maxlen=4\n";
    return t;
  };
  for (int i = 0; i < 3000; i++) declare(("m.f" + std::to_string(i)).c_str(), SYMF_LONG);
  declare("m.dup", SYMF_LONG);
  fattr* small = scratch_form();
  ASSERT_EQ(read_text(small, dump(1), true), 0) << log_text();
  attr* first_dup = find_form_field(small, "m.dup");
  ASSERT_NE(first_dup, nullptr);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, dump(3000), true), 0) << log_text();
  ASSERT_EQ(f->field_count, 3003);
  // ASSERT ends the test at the first wrong field, which spares thousands of failures when the
  // name table is broken.
  for (int i = 0; i < 3000; i++) ASSERT_EQ(find_form_field(f, ("m.f" + std::to_string(i)).c_str()), &f->fields[i]) << i;
  // In the small form the duplicates start at index 1, so the difference is the place, 0 to 2, of
  // the duplicate it found. If it found fields[1], the large form has to find fields[3000].
  EXPECT_EQ(find_form_field(f, "m.dup"), &f->fields[3000 + (first_dup - &small->fields[1])]);
  EXPECT_EQ(find_form_field(f, "m.none"), nullptr);
}

// No position record names type 12, and type 0's is used. The header's ftype=1 does not change
// this: the type the form had before the read decides.
TEST_F(Reader, AFormOfTypeTwelveTakesThePositionOfTypeZero) {
  fattr* f = scratch_form();
  f->ftype = 12;
  ASSERT_EQ(read_text(f, k_file), 0);
  EXPECT_EQ((std::vector<int>{f->row, f->col}), (std::vector<int>{2, 3}));
}

// Each letter has a fixed slot in header_fields: C goes to 0, D to 2 and Y to 5. A slot whose
// letter has no record, such as 1 here, stays marked as not present.
TEST_F(Reader, HeaderFieldRecordsPlaceTheStandardFields) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form file
size 9 79
headerfield C row=0 col=1 bg=2 fg=7 width=0
headerfield D row=0 col=60 bg=0 fg=3 width=10
headerfield Q row=3 col=3
headerfield Y row=8 col=30 width=20
field row=1 col=2 name=v.after type_key=l
)"),
            0);
  const frm_header_field& c = f->header_fields[0];
  EXPECT_EQ((std::vector<int>{c.present, c.row, c.col, c.background, c.foreground, c.width}),
            (std::vector<int>{1, 0, 1, 2, 7, 30}))
      << "width 0 takes the letter's default";
  EXPECT_EQ(f->header_fields[2].width, 10);
  EXPECT_EQ(f->header_fields[1].present, 0);
  EXPECT_EQ(f->field_count, 1) << "an unknown letter is passed over and the reading goes on";
  // The choice text's field takes the text's width; left to right it ends
  // where the record's width ended.
  const frm_header_field& y = f->header_fields[5];
  // The expected width is measured from the text and not written as a number, since columns count
  // and not bytes. For a text 7 columns wide the field would start at 30 + 20 - 7 = 43, and in a
  // right-to-left language it stays at 30.
  int32_t w = TSSmbs_width("Choice:");
  // The language setting is a single character, so it is made into a terminated string for the
  // call.
  char lang[2] = {al_settings.language, 0};
  EXPECT_EQ(y.width, w);
  EXPECT_EQ(y.col, TSSislang_bidi(lang) ? 30 : 30 + 20 - w);
}

// An option record connects a key with an option number: key 65 leads to option 13. A key without
// a record gives -1.
TEST_F(Reader, OptionsGiveTheFormsOwnTableAndItsBits) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form file
options 3 9
option key=27 number=12 text=Escape keyname=ESC short=E third=x last=1
option key=65 number=13 text=Add
)"),
            0)
      << log_text();
  ASSERT_EQ(f->option_count, 2);
  EXPECT_STREQ(f->options[0].text, "Escape");
  EXPECT_STREQ(f->options[0].short_text, "E");
  EXPECT_STREQ(f->options[0].third_text, "x");
  EXPECT_EQ(f->options[0].last, 1);
  EXPECT_EQ(form_key_to_option(f, 65), 13);
  EXPECT_EQ(form_key_to_option(f, 66), -1);
  // The list's numbers and the table's keys are active.
  for (int b : {3, 9, 27, 65}) EXPECT_TRUE(f->option_set[b / 8] & (1 << (b % 8))) << b;
  EXPECT_FALSE(f->option_set[0] & 1) << "the list's last byte is not an option";
  // This asks by option number, 13, while the bit checked above is that of its key, 65.
  EXPECT_EQ(form_is_option_on(f, 13, f->option_set), 1);
}

// The choice record fills members of the form itself, so a form with one choice and one field
// counts one field. Its length is kept in eight bits: 300 & 0xff gives 44.
TEST_F(Reader, TheChoiceFieldGoesIntoTheFormRecord) {
  // The variable has to be declared before the read, because the form keeps a pointer to its
  // symbol.
  declare("choice", SYMF_STRING, 10);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form file
choice row=20 col=8 name=choice type_key=s digv=300 cf=2 color=5 dorp=1 zoomcode=4 message=Pick zoomsession=zz deflt="'a'"
field row=1 col=1 name=v.f type_key=l
)"),
            0);
  EXPECT_EQ((std::vector<int>{f->choice_row, f->choice_col, f->choice_length, f->choice_cf, f->choice_color,
                              f->choice_dorp, f->choice_zoomcode}),
            (std::vector<int>{20, 8, 300 & 0xff, 2, 5, 1, 4}));
  EXPECT_STREQ(f->choice_message, "Pick");
  EXPECT_STREQ(f->choice_session, "zz");
  // The default is kept as a compiled expression, and 0 would mean that there is none.
  EXPECT_NE(f->choice_expr, 0u);
  EXPECT_EQ(f->choice_symbol, find_symbol("choice"));
  EXPECT_EQ(f->field_count, 1) << "the choice field is no field of the list";
}

// ---- the built-ins' order and counts ----

TEST_F(Reader, ReadFormReadsLastToFirstAndFastFormFirstToLast) {
  session_forms({"ordtst1000m001", "ordtst1000m002", "ordtst1000m003"});
  for (const char* n : {"fordtst1000m001", "fordtst1000m002", "fordtst1000m003"})
    put_form(n, std::string("form file\nheader descr=") + n + "\nfield name=x.y type_key=l\n");
  EXPECT_EQ(frm_read_forms(false), 0) << message_text() << log_text();
  EXPECT_EQ(number_forms(), 3);
  // seqno records the order of reading: read.form takes the third form first, so the first form
  // ends up with 3. read.fast.form below gives 1, 2, 3.
  EXPECT_EQ((std::vector<int>{form(0)->seqno, form(1)->seqno, form(2)->seqno}), (std::vector<int>{3, 2, 1}));
  EXPECT_STREQ(form(2)->descr, "fordtst1000m003");

  session_forms({"fsttst1000m001", "fsttst1000m002", "fsttst1000m003"});
  for (const char* n : {"ffsttst1000m001", "ffsttst1000m002", "ffsttst1000m003"})
    put_form(n, "form dump\nfield name=x.y type_key=l maxlen=3\n");
  EXPECT_EQ(frm_read_forms(true), 0) << message_text() << log_text();
  EXPECT_EQ((std::vector<int>{form(0)->seqno, form(1)->seqno, form(2)->seqno}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(form(0)->state, FRM_DUMP);
}

TEST_F(Reader, PlainDumpsRaiseNumberFieldsWithoutResettingIt) {
  session_forms({"nfdtst1000m001", "nfdtst1000m002"});
  std::string five = "form dump\n";
  for (int i = 0; i < 5; i++) five += "field name=x.f" + std::to_string(i) + " type_key=l maxlen=2\n";
  put_form("fnfdtst1000m001", five);
  put_form("fnfdtst1000m002", five);
  // Starts the counter at 3 so that a reset would show: two dumps of five fields each have to
  // bring it to 3 + 5 + 5 = 13.
  put_lval(p_->predef_slots[FS_NUMBER_FIELDS], 3);
  ASSERT_EQ(frm_read_forms(true), 0) << message_text();
  EXPECT_EQ(slot_long(FS_NUMBER_FIELDS), 13);
  // Unique numbers count over the forms of the process.
  EXPECT_EQ(form(0)->fields[0].uniq, 1);
  // The first form takes the numbers 1 to 5 and the second 6 to 10.
  EXPECT_EQ(form(1)->fields[4].uniq, 10);
}

// A form read again frees what its last read held (fields, texts, options,
// the name hash, the compiled expressions): the process's pool holds the
// memory of one read however often the session reads its forms, and each
// read gives the fields the form's file has.
TEST_F(Reader, AFormReadAgainHoldsTheMemoryOfOneRead) {
  // Form files give a field's length as digv and plain dumps as maxlen, so the key name is a
  // parameter and the rest of the two records is shared.
  auto fields = [](const char* length) {
    return std::string("field row=1 col=2 name=r.num type_key=l ") + length +
           "=4 deflt=\"3+4\" inpc=\"r.num>0\" rang=\"r.num<100\" descr=\"A number\"\n"
           "field row=2 col=2 name=r.txt type_key=s " + length + "=8 descr=\"Some text\"\n";
  };
  struct kind {
    const char* what;
    bool fast;
    std::string text;
  } kinds[] = {
      {"read.form of a form file", false,
       std::string("form file\nheader descr=Again\noptions 3 9\noption key=27 number=12 text=Escape short=E\n") +
           "choice row=20 col=8 name=choice type_key=s digv=10 deflt=\"'a'\"\n" + fields("digv")},
      {"read.fast.form of a plain dump", true, std::string("form dump\nheader descr=Again\n") + fields("maxlen")},
      {"read.fast.form of a sectioned dump", true,
       "form sectioned\nformrecord ftype=0\nfield name=r.num maxlen=4 deflt=\"3+4\"\n"
       "field name=r.txt maxlen=8\ndomain type_key=l rang=\"r.num<100\"\ndomain type_key=s\n"},
  };
  declare("r.num", SYMF_LONG);
  declare("r.txt", SYMF_STRING, 8);
  declare("choice", SYMF_STRING, 10);
  for (auto& k : kinds) {
    SCOPED_TRACE(k.what);
    session_forms({"agntst1000m001"});
    put_form("fagntst1000m001", k.text);
    // Checks after each read that the new fields and expressions work, so the memory count cannot
    // stay level merely because a read left something out. An ASSERT leaves only this lambda, not
    // the test.
    auto read = [&] {
      ASSERT_EQ(frm_read_forms(k.fast), 0) << message_text() << log_text();
      fattr* f = form(0);
      ASSERT_EQ(f->field_count, 2);
      EXPECT_EQ(find_form_field(f, "r.txt"), &f->fields[1]);
      ASSERT_NE(f->fields[0].deflt.code, 0u);
      // Evaluating "3+4" to 7 shows that the compiled code is alive and belongs to this read;
      // being non-zero alone would not.
      EXPECT_EQ(expr_eval_long(f->fields[0].deflt.code, 0, expr_dollar{}), 7);
      ASSERT_NE(frm_range(&f->fields[0]), 0u);
      // The range is fetched with frm_range for all three kinds; in the sectioned dump it comes
      // from the domain part and not from the field record.
      EXPECT_EQ(expr_eval_long(frm_range(&f->fields[0]), 0, expr_dollar{}), 1);
    };
    read();
    read();
    // The level is taken after the second read, the first one that had an earlier read to free.
    // From there on each read must free as much as it takes, and a leak would add up over the 50
    // reads that follow.
    int32_t after_two = mal_heap_used(p_->pool);
    for (int i = 0; i < 50; i++) read();
    EXPECT_EQ(mal_heap_used(p_->pool), after_two) << "50 more reads";
    // Only the form file's text has an option table and a choice record, so only there can these
    // be checked.
    if (!k.fast) {
      EXPECT_STREQ(form(0)->descr, "Again");
      ASSERT_EQ(form(0)->option_count, 1);
      EXPECT_STREQ(form(0)->options[0].text, "Escape");
      EXPECT_NE(form(0)->choice_expr, 0u);
    }
  }
}

// attr.rang gives a program the handle of a field's range. A read again
// frees the range of the read before: the handle a program kept is then
// unknown, as after expr.free, and the new read's range has a handle of
// its own. A range the program freed with expr.free is the field's no
// more, and the next read does not free it again.
TEST_F(Reader, ARangeHandleKeptAcrossAReadAgainIsUnknown) {
  declare("r.num", SYMF_LONG);
  put_lval(find_symbol("r.num"), 5);
  session_forms({"agntst1000m001"});
  put_form("fagntst1000m001", "form dump\nheader descr=Ranges\n"
                              "field row=1 col=2 name=r.num type_key=l maxlen=4 rang=\"r.num<100\"\n"
                              "field row=2 col=2 name=r.two type_key=l maxlen=4 rang=\"1\"\n");
  // Reads the form, exports the first field's predefs and returns the handle that a program would
  // then find in attr.rang.
  auto read_and_export = [&] {
    EXPECT_EQ(frm_read_forms(true), 0) << message_text() << log_text();
    export_field_predefs(form(0), &form(0)->fields[0]);
    return slot_long(FS_ATTR_RANG);
  };
  int32_t first = read_and_export();
  ASSERT_NE(first, 0);
  auto code = reinterpret_cast<expr_handle>(handle_lookup(HANDLE_OBJECT, first));
  // The handle is a number that has to be looked up in the table, and it leads to the field's own
  // compiled range, not to a copy.
  ASSERT_EQ(code, form(0)->fields[0].rang.code);
  EXPECT_EQ(expr_eval_long(code, 0, expr_dollar{}), 1);
  export_field_predefs(form(0), &form(0)->fields[0]);
  EXPECT_EQ(slot_long(FS_ATTR_RANG), first) << "the same range, the same handle";
  export_field_predefs(form(0), &form(0)->fields[1]);
  EXPECT_EQ(slot_long(FS_ATTR_RANG), 0) << "a constant range has no handle";

  int32_t second = read_and_export();
  // The old number has to give null here; if it still led to the code of the earlier read, a
  // program would evaluate freed memory.
  EXPECT_EQ(handle_lookup(HANDLE_OBJECT, first), nullptr) << "the stale handle";
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(reinterpret_cast<expr_handle>(handle_lookup(HANDLE_OBJECT, second)), form(0)->fields[0].rang.code);

  // The program frees the range (what expr.free does).
  expr_free(reinterpret_cast<expr_handle>(handle_lookup(HANDLE_OBJECT, second)));
  ASSERT_EQ(handle_release(HANDLE_OBJECT, second), 0);
  // Once the handle is released, frm_range gives 0 for the field, so nothing evaluates the freed
  // expression through it.
  EXPECT_EQ(frm_range(&form(0)->fields[0]), 0u);
  export_field_predefs(form(0), &form(0)->fields[0]);
  EXPECT_EQ(slot_long(FS_ATTR_RANG), 0) << "no handle to the freed range";
  int32_t third = read_and_export();
  ASSERT_NE(third, 0);
  // A new read brings the range back under a handle that works, while the two older numbers stay
  // unknown.
  EXPECT_EQ(expr_eval_long(frm_range(&form(0)->fields[0]), 0, expr_dollar{}), 1);
  EXPECT_EQ(handle_lookup(HANDLE_OBJECT, first), nullptr);
  EXPECT_EQ(handle_lookup(HANDLE_OBJECT, second), nullptr);
}

// Domain parts are handed out in order to the fields that name no domain: s.a takes the first and
// s.c the second. s.b is passed over and gets its type from spname.
TEST_F(Reader, ASectionedDumpTakesDomainPartsOnlyWhenTheirCountIsNotZero) {
  const char* text = R"(form sectioned
version 2
formrecord ftype=0 occurnr=3
field name=s.a inpfld=1 maxlen=4
field name=s.b domain=spname maxlen=4
field name=s.c maxlen=4
domain type_key=l conv=u divf=7
domain type_key=s lega=xyz
)";
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, text, true), 0) << log_text();
  EXPECT_EQ(f->state, FRM_SECTIONED);
  ASSERT_EQ(f->field_count, 3);
  EXPECT_EQ(f->fields[0].divf, 7);
  EXPECT_EQ(f->fields[0].type, DD_LONG);
  EXPECT_STREQ(f->fields[2].lega, "xyz") << "the fields without a domain take the parts in field order";
  EXPECT_EQ(f->fields[1].type, DD_STRING);
  EXPECT_EQ(slot_long(FS_NUMBER_FIELDS), 3);
  // While a sectioned dump is read, height and width hold N and E.
  EXPECT_EQ((std::vector<int>{f->height, f->width}), (std::vector<int>{3, 12}));

  fattr* g = scratch_form();
  // The same text with a count of 0 leaves the parts unused although they are in the file, so divf
  // and type stay 0.
  ASSERT_EQ(read_text(g, std::string(text) + "domacount 0\n", true), 0) << log_text();
  EXPECT_EQ(g->fields[0].divf, 0);
  EXPECT_EQ(g->fields[0].type, 0);
  EXPECT_STREQ(g->fields[2].lega, "") << "texts no table fills are the shared empty text";
}

// ---- errors ----

TEST_F(Reader, AMissingFileAWrongMagicAndAMissingFormSection) {
  session_forms({"errtst1000m001"});
  char path[300];
  ASSERT_EQ(frm_form_path(form(0), path, sizeof path), 0);
  // The path is built without touching the file, so frm_form_path succeeds and only the read
  // fails. Error 2 is the system's code for a file that does not exist.
  EXPECT_EQ(read_form_records(form(0)), -1);
  EXPECT_TRUE(messaged(std::string("3:Error 2 when opening '") + path + "'")) << message_text();

  // A sectioned dump handed to read.form.
  put_form("ferrtst1000m001", "form sectioned\nformrecord ftype=0\n");
  // Clears the earlier messages so that the checks below see only what this read reports.
  form_test::messages.clear();
  EXPECT_EQ(frm_read_forms(false), -1);
  // The reader reports the cause with the path, and the built-in then adds which form could not be
  // read. number.forms is 0 after a failed call.
  EXPECT_TRUE(messaged(std::string("3:special 15001 of (") + path + ") incorrect")) << message_text();
  EXPECT_TRUE(messaged("3:Can't read form (ferrtst1000m001)")) << message_text();
  EXPECT_EQ(number_forms(), 0);

  // The kind of file is right this time, but the form record is missing, which gives an error of
  // its own.
  put_form("ferrtst1000m001", "form sectioned\nfield name=a.b\n");
  form_test::messages.clear();
  EXPECT_EQ(frm_read_forms(true), -1);
  EXPECT_TRUE(messaged(std::string("3:Error:No form section in formdump '") + path + "'")) << message_text();

  // Without forms: -1 and no form counted.
  p_->forms = nullptr;
  EXPECT_EQ(frm_read_forms(true), -1);
  EXPECT_EQ(number_forms(), 0);
}

// Each code breaks the rule in its own way, with a slash, an exclamation mark, a semicolon, braces
// or two leading dots. The read has to refuse as well as the path function, so that no file is
// opened under such a name.
TEST_F(Reader, AFormCodeThatMayNotGoIntoAPathIsRefused) {
  for (const char* code : {"ab/cd1000m001", "host!x1000m00", "a;b1000m001", "x{nolog}", "..x"}) {
    fattr* f = scratch_form();
    std::snprintf(f->name, sizeof f->name, "f%s", code);
    char path[300];
    EXPECT_EQ(frm_form_path(f, path, sizeof path), -1) << code;
    EXPECT_EQ(read_form_records(f), -1) << code;
  }
  fattr* ok = scratch_form();
  // An underscore, a single dot and a hyphen are accepted. The blanks that fill up the name are
  // cut off before it goes into the path.
  std::strcpy(ok->name, "fab_c.d-1     ");
  char path[300];
  EXPECT_EQ(frm_form_path(ok, path, sizeof path), 0);
  EXPECT_STREQ(path, "F_FORM:fab_c.d-1");
}

// Every limit of the format refuses the whole form, the forms read before
// stay read, and the refused one keeps no fields.
TEST_F(Reader, EveryLimitRefusesTheForm) {
  std::string long600(600, 'x');
  std::string opts = "options";
  // The 128 numbers alone would fit; the list's last byte, which is no option, takes it over the
  // bound.
  for (int i = 0; i < 128; i++) opts += " 1";
  struct damage {
    const char* what;
    bool fast;
    std::string text;
    int cut = 0;  // bytes cut off the end
  } cases[] = {
      {"more field records than the count", false, "form file\nfields 1\nfield name=a.b\nfield name=a.c\n"},
      {"a record body over 1016 bytes", false, "form file\nfield name=a.b @pad=1000\n"},
      {"a header record over 512 bytes", false, "form file\nheader descr=" + long600 + "\n"},
      {"an option list over 128 bytes", false, "form file\n" + opts + "\n"},
      {"an option record past its block", false, "form file\noptionraw 65 3 97 98\n"},
      {"the file ends in the background texts", false, "form file\ntext 1 1 7 hello\n", 6},
      {"the file ends in a record header", false, "form file\nfield name=a.b\nraw 0 1 0\n"},
      {"the file ends in a record body", false, "form file\nfield name=a.b descr=xxxxx\n", 3},
      {"a dump's option list over 128 bytes", true, "form dump\n" + opts + "\n"},
      {"a dump's body over 1016 bytes", true, "form dump\nfield name=a.b @pad=1017\n"},
      {"a sectioned field over 1024 bytes", true, "form sectioned\nformrecord ftype=0\nfield name=a @pad=1100\n"},
      {"a form section over 512 bytes", true, "form sectioned\nformrecord ftype=0 @pad=500\n"},
      {"a directory entry below 12 bytes", true, "form sectioned\nentry 8\nformrecord ftype=0\n"},
      {"a negative domain-part length", true,
       "form sectioned\nformrecord ftype=0\nfield name=a\ndomain type_key=l @length=-2\n"},
      {"a domain part past its section", true,
       "form sectioned\nformrecord ftype=0\nfield name=a\ndomain type_key=l @length=400\n"},
      {"fewer domain parts than fields without a domain", true,
       "form sectioned\nformrecord ftype=0\nfield name=a\nfield name=b\ndomain type_key=l\n"},
      {"a sectioned field past the file's end", true, "form sectioned\nformrecord ftype=0\nfields 2\nfield name=a\n"},
  };
  // Each case pairs a good form with a damaged one and places them so that the good one is read
  // first. A refusal therefore has an earlier result that it could wrongly undo.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    session_forms({"lmttst1000m001", "lmttst1000m002"});
    std::string good = c.fast ? "form dump\nheader descr=kept\nfield name=g.h type_key=l maxlen=2\n"
                              : "form file\nheader descr=kept\nfield name=g.h type_key=l\n";
    // read.form reads the last form first; read.fast.form the first.
    put_form(c.fast ? "flmttst1000m001" : "flmttst1000m002", good);
    std::vector<uint8_t> bad = form_test::assemble(c.text);
    // The end is cut off after assembling, since the file has to stop in the middle of a record
    // whose length still promises more.
    bad.resize(bad.size() - static_cast<size_t>(c.cut));
    put_bytes(c.fast ? "flmttst1000m002" : "flmttst1000m001", bad);
    // Messages and log are emptied for each case, so that a refusal from the case before cannot
    // satisfy the checks.
    form_test::messages.clear();
    dd_test_log().clear();
    EXPECT_EQ(frm_read_forms(c.fast), -1);
    fattr* kept = c.fast ? form(0) : form(1);
    fattr* refused = c.fast ? form(1) : form(0);
    EXPECT_TRUE(messaged(std::string("3:Can't read form (") + refused->name + ")")) << message_text();
    // The count is 0 even though one form was read and stays usable: it reports a whole success or
    // nothing.
    EXPECT_EQ(number_forms(), 0);
    EXPECT_STREQ(kept->descr, "kept");
    EXPECT_EQ(kept->field_count, 1);
    // The pointer and the count are reset together, so a walk over a refused form finds no fields
    // at all.
    EXPECT_EQ(refused->fields, nullptr);
    EXPECT_EQ(refused->field_count, 0);
    EXPECT_EQ(refused->loaded, 0);
    EXPECT_TRUE(logged("refused")) << log_text();
  }
}

TEST_F(Reader, TheMenuPathCollectsTheTextRecords) {
  std::vector<uint8_t> bytes = form_test::assemble(R"(menu file
size 5 20
header descr="The menu"
text 1 2 7 "First"
text 1 3 0 "Second"
)");
  fattr f{};
  frm_file_header h{};
  char items[64];
  // The items are written from the first pointer on and may not pass the second. The reader moves
  // at forward, and the difference to the start is the length written.
  frm_menu_items it{items, items + sizeof items};
  al_stream* s = smemopen(bytes.data(), bytes.size(), "rb");
  al_stream* back = frm_read_menu_stream(s, "menu", &f, &h, 0, &it);
  // Success hands back the stream it was given, still open, and the caller closes it; null stands
  // for a refusal.
  ASSERT_EQ(back, s);
  sclose(s);
  EXPECT_EQ(f.loaded, 1);
  EXPECT_EQ(h.magic, 0x4803);
  // An item is three numbers, the text's length, the text and a zero byte: 4 + 5 + 1 = 10 bytes
  // for First and 11 for Second, 21 in all. The length has to be given because the text contains
  // zero bytes, and "\x05" is a literal of its own because the F of First would otherwise count as
  // a hex digit.
  EXPECT_EQ(std::string(items, static_cast<size_t>(it.at - items)),
            std::string("\x01\x02\x07\x05" "First\0" "\x01\x03\x00\x06" "Second\0", 21));
  // The comparison is of pointers: the member has to refer to the shared empty text itself.
  EXPECT_EQ(f.descr, frm_empty_text) << "the menu's header texts are not kept";

  // A form file is no menu file, and items that do not fit are refused.
  std::vector<uint8_t> form = form_test::assemble("form file\n");
  s = smemopen(form.data(), form.size(), "rb");
  EXPECT_EQ(frm_read_menu_stream(s, "menu", &f, &h, 0, &it), nullptr);
  EXPECT_TRUE(messaged("special 14003 of (menu) incorrect")) << message_text();
  char small[8];
  // The first item alone needs 10 bytes and the buffer has 8, so the read is refused before a
  // complete item is stored.
  frm_menu_items tiny{small, small + sizeof small};
  s = smemopen(bytes.data(), bytes.size(), "rb");
  EXPECT_EQ(frm_read_menu_stream(s, "menu", &f, &h, 0, &tiny), nullptr);
}

// ---- the standard header fields ----

TEST_F(Reader, TheSixHeaderFieldTexts) {
  declare("attr.company$", SYMF_STRING, 30);
  declare("sattr.descr$", SYMF_STRING, 60);
  put_sval(find_symbol("attr.company$"), "Tolvex Ltd", -1);
  put_sval(find_symbol("sattr.descr$"), "Session text", -1);
  // The company number is shown with three digits, so 7 becomes 007.
  p_->company = 7;
  fattr* f = scratch_form();
  f->descr = "Current form";
  frm_set_current_form(p_, f);
  char date[16];
  // The expected date is made with the format call and not written out, so the test holds on
  // whatever day it runs.
  date_format_text(today_daynum(), date, 1);
  const char* want[FRM_HEADER_KINDS] = {"Tolvex Ltd", "007", date, "Session text", "Current form", "Choice:"};
  for (int slot = 0; slot < FRM_HEADER_KINDS; slot++) {
    char text[128];
    frm_header_text(slot, text, sizeof text);
    EXPECT_STREQ(text, want[slot]) << slot;
  }
  frm_set_current_form(p_, nullptr);
  char text[128];
  // Slot 4 takes its text from the current form, so it is the one that has to cope when there is
  // none.
  frm_header_text(4, text, sizeof text);
  EXPECT_STREQ(text, "") << "no current form: an empty text";
}

}  // namespace

namespace {

// The records of a menu file after its header: at most 255 items, bodies
// within the format's bound, a file that ends inside a record refused;
// the 'x' record gives the choice position.
TEST_F(Reader, MenuRecordsAreBounded) {
  // Builds one record: an eight-byte header with a at byte 1, b at byte 3, the length in bytes 4
  // and 5 with the high byte first, and the kind at byte 7. A length of 1016 becomes 3 and 0xF8.
  // length and body are separate so that a record can promise more than it has.
  auto record = [](char kind, uint8_t a, uint8_t b, size_t length, size_t body) {
    std::string r = {0, char(a), 0, char(b), char(length >> 8), char(length & 0xFF), 0, kind};
    return r + std::string(body, 'x');
  };
  // Makes n small records of kind 0 with bodies of 3 bytes, so that only their number can reach a
  // limit.
  auto items = [&](int n) {
    std::string all;
    for (int i = 0; i < n; i++) all += record(0, 1, uint8_t(i), 3, 3);
    return all;
  };
  struct row {
    const char* what;
    std::string bytes;
    int rc;
    size_t items;
    const char* why;  // the refusal logged, "" for none
  } rows[] = {
      {"255 items", items(255), 0, 255, ""},
      {"256 items", items(256), -1, 255, "more than 255 menu items"},
      {"a body of 1016 bytes", record(0, 1, 1, 1016, 1016), 0, 1, ""},
      {"a body of 1017 bytes", record(0, 1, 1, 1017, 1017), -1, 0, "a record body over 1016 bytes"},
      {"a cut header", items(1) + std::string(5, '\0'), -1, 1, "the file ends inside a record header"},
      {"a cut body", items(1) + record(0, 1, 1, 40, 10), -1, 1, ""},
      {"the choice place", record('x', 6, 9, 0, 0) + items(2), 0, 2, ""},
  };
  for (row& r : rows) {
    dd_test_log().clear();
    std::vector<frm_menu_record> recs;
    uint8_t choice_row = 0, choice_col = 0;
    fattr f{};
    // The stream takes the data with its size, because the records are full of zero bytes and no
    // terminator could mark their end.
    al_stream* s = smemopen(r.bytes.data(), r.bytes.size(), "rb");
    EXPECT_EQ(frm_read_menu_records(s, "menu", &f, &recs, &choice_row, &choice_col), r.rc) << r.what;
    sclose(s);
    // A refused read keeps the records that were complete before the fault: 255 of 256, or the one
    // before a cut header or body.
    EXPECT_EQ(recs.size(), r.items) << r.what;
    // An empty reason means that the log text is not compared. The cut body is such a row although
    // it is refused, so only its return code and item count are checked.
    if (*r.why) {
      EXPECT_TRUE(logged(std::string("form 'menu' refused: ") + r.why)) << r.what;
    }
    if (r.rc == 0) {
      EXPECT_FALSE(logged("refused")) << r.what;
    }
    // The 'x' record is no item: three records give two items, and its two numbers become the row
    // and column of the choice.
    if (std::string(r.what) == "the choice place") {
      EXPECT_EQ(choice_row, 6);
      EXPECT_EQ(choice_col, 9);
    }
  }
}

}  // namespace
