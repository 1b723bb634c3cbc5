// Field lists and field display: finding fields (tabbed forms, array
// fields, added occurrences), walks that a damaged list cannot turn into a
// loop, linking and numbering, key fields, and the text a field shows.
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_field.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"

namespace {

// Checks the field functions against small forms that the tests build from text with read_text and
// then change by hand: blocks, links and added-occurrence flags are written straight into the attr
// records to reach the state under test. Where a field's value matters, its symbol is declared
// before the read and given a value after it, so that the text or cell comes from the live
// variable. Several lookups depend on predefined slots such as FS_FORM_CURR and FS_ATTR_ELEMENT,
// which is why SetUp declares them first.
class Fields : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
  }
  // Returns the names in the order visited, so one comparison checks both the order and the end of
  // a walk. The lambda captures nothing; the vector reaches it through the void pointer, and
  // returning true keeps the walk going.
  std::vector<std::string> walk(const fattr* f) {
    std::vector<std::string> names;
    frm_walk_fields(
        f,
        [](attr* a, void* arg) {
          static_cast<std::vector<std::string>*>(arg)->push_back(a->name);
          return true;
        },
        &names);
    return names;
  }
  // The text the field at `index` shows, with its variable's value set.
  std::string shown(fattr* f, int index) {
    char out[8192];
    attr* a = &f->fields[index];
    // The result code is checked here, with the field's name in the failure, so that callers
    // compare only the text.
    EXPECT_EQ(frm_field_text(a, a, out, sizeof out), 0) << a->name;
    return out;
  }
};

// A tabbed form: two blocks with a field "t.x" each, and plain fields.
const char* k_tabbed = R"(form dump
header ftype=5
field name=t.a type_key=l maxlen=2
field name=t.x type_key=l maxlen=2
field name=t.b type_key=l maxlen=2
field name=t.x type_key=l maxlen=2
field name=t.c type_key=l maxlen=2
)";

// Walking and stepping stay inside the block of the field they start from, given by frmn. Directly
// after the read the fields share a block, and the walk covers all five.
TEST_F(Fields, WalksGoByBlock) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, k_tabbed, true), 0);
  EXPECT_EQ(walk(f), (std::vector<std::string>{"t.a", "t.x", "t.b", "t.x", "t.c"}));
  // Blocks: a and b in 1, the two x in 1 and 2, c in 0.
  uint8_t blocks[] = {1, 1, 1, 2, 0};
  for (int i = 0; i < 5; i++) f->fields[i].frmn = blocks[i];
  // The start, t.a, is in block 1, so the walk passes over index 3 (block 2) and index 4 (block
  // 0).
  EXPECT_EQ(walk(f), (std::vector<std::string>{"t.a", "t.x", "t.b"})) << "the first field's block";
  EXPECT_EQ(next_form_field(&f->fields[2]), nullptr) << "no later field of block 1: the end";
  EXPECT_EQ(next_form_field(&f->fields[4]), nullptr) << "the last field";
  // Index 3 is the only field of block 2, so nothing before it qualifies. Block 0 below behaves
  // differently: index 4 steps back to index 3 although that one is in block 2.
  EXPECT_EQ(prev_form_field(&f->fields[3]), nullptr);
  EXPECT_EQ(prev_form_field(&f->fields[2]), &f->fields[1]);
  EXPECT_EQ(prev_form_field(&f->fields[4]), &f->fields[3]) << "a plain field's neighbour";
}

// Two records share the name t.x, so the name alone cannot decide; the block number in
// FS_FORM_CURR picks one of them.
TEST_F(Fields, ATabbedFormFindsTheFieldOfTheBlockShown) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, k_tabbed, true), 0);
  ASSERT_EQ(f->ftype, 5);
  f->fields[1].frmn = 1;
  f->fields[3].frmn = 2;
  put_lval(p_->predef_slots[FS_FORM_CURR], 2);
  EXPECT_EQ(find_form_field(f, "t.x"), &f->fields[3]);
  put_lval(p_->predef_slots[FS_FORM_CURR], 1);
  EXPECT_EQ(find_form_field(f, "t.x"), &f->fields[1]);
  // Block 3 owns no field. The lookup then gives null for t.x instead of falling back to another
  // block's field, while t.a, whose frmn is still 0, is found whatever the slot holds.
  put_lval(p_->predef_slots[FS_FORM_CURR], 3);
  EXPECT_EQ(find_form_field(f, "t.x"), nullptr) << "only other blocks have the field";
  EXPECT_EQ(find_form_field(f, "t.a"), &f->fields[0]) << "a field of block 0 is always found";
  EXPECT_EQ(find_form_field(f, "t.none"), nullptr);
  // Without a form: the current one, or none.
  EXPECT_EQ(find_form_field(nullptr, "t.a"), nullptr);
  frm_set_current_form(p_, f);
  EXPECT_EQ(find_form_field(nullptr, "t.a"), &f->fields[0]);
  frm_set_current_form(p_, nullptr);
}

// Both arr fields have the same name and differ only in their element; the slot FS_ATTR_ELEMENT
// selects between them. With 2 the second record matches, and with 3 none does, which gives null
// and not the nearest field.
TEST_F(Fields, AnArrayFieldIsFoundByItsElement) {
  declare("arr", SYMF_LONG, 0, 3);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f,
                      "form dump\nfield name=arr type_key=l maxlen=2 element=1\n"
                      "field name=arr type_key=l maxlen=2 element=2\nfield name=x.y type_key=l maxlen=2\n",
                      true),
            0);
  put_lval(p_->predef_slots[FS_ATTR_ELEMENT], 2);
  EXPECT_EQ(find_form_field(f, "arr"), &f->fields[1]);
  put_lval(p_->predef_slots[FS_ATTR_ELEMENT], 3);
  EXPECT_EQ(find_form_field(f, "arr"), nullptr);
}

TEST_F(Fields, LinksOccurrencesAndNumbers) {
  session_forms({"lnktst1000m001", "lnktst1000m002"});
  ASSERT_EQ(read_text(form(0), "form dump\nfield name=a.a type_key=l\nfield name=a.b type_key=l\n", true), 0);
  ASSERT_EQ(read_text(form(1), "form dump\nfield name=b.a type_key=l\n", true), 0);
  fattr* f = form(0);
  attr* a = &f->fields[0];
  attr* b = &f->fields[1];
  // A field without further occurrences is a ring of one: its occurrence points to itself, so ring
  // walks need no null check.
  EXPECT_EQ(a->occurrence, a);
  // A field added as a further occurrence: the ring ends before a, and a
  // name finds the field it was copied from.
  attr copy;
  copy_field_record(a, &copy, frm_dump_field);
  copy.added_occurrence = 1;
  add_occurrence(a, &copy);
  EXPECT_EQ(a->occurrence, &copy);
  EXPECT_EQ(copy.occurrence, a);
  // From the copy the ring leads to a, the first field that is not marked as added. If each member
  // is marked, there is no original to find and the field asked about is returned.
  EXPECT_EQ(resolve_added_occurrence(&copy), a);
  a->added_occurrence = 1;
  EXPECT_EQ(resolve_added_occurrence(&copy), &copy) << "the whole ring added: the field itself";
  a->added_occurrence = 0;
  // Into the list behind a, then out again.
  insert_field_after(a, &copy);
  EXPECT_EQ((std::vector<const attr*>{a->next, copy.next, b->prev}), (std::vector<const attr*>{&copy, b, &copy}));
  // Unlinking joins a and b again but leaves the pointers of the removed field alone, so code
  // still standing on it can go on to b.
  unlink_field(&copy);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(copy.next, b) << "the field keeps its own links";

  // uniq runs on through both forms (1, 2, then 3), while id starts again at 1 in each form. The
  // unlinked copy is out of the list by now and takes no number.
  renumber_fields();
  EXPECT_EQ((std::vector<int>{a->uniq, b->uniq, form(1)->fields[0].uniq}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ((std::vector<int>{a->id, b->id, form(1)->fields[0].id}), (std::vector<int>{1, 2, 1}));
}

TEST_F(Fields, ADamagedListCannotLoop) {
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=a.a type_key=l\nfield name=a.b type_key=l\n", true), 0);
  // A ring without a last field.
  f->fields[1].link_flags = 0;
  // With next leading back to the first field, no null pointer ends the walk; it stops after
  // field_count, here 2, steps.
  f->fields[1].next = &f->fields[0];
  EXPECT_EQ(walk(f).size(), 2u) << "the field count bounds the walk";
  // A list that runs into a ring which never meets the block again.
  f->fields[0].frmn = 1;
  f->fields[1].frmn = 2;
  // The second field now points to itself, so a step from the first field never gets back to where
  // it began. Waiting for the start to come round again would therefore not end the search.
  f->fields[1].next = &f->fields[1];
  EXPECT_EQ(next_form_field(&f->fields[0]), nullptr) << "no field of the block anywhere on the ring";
  f->fields[0].occurrence = &f->fields[1];
  f->fields[1].occurrence = &f->fields[1];  // a ring that does not come back
  f->fields[0].added_occurrence = 1;
  f->fields[1].added_occurrence = 1;
  // The occurrence ring has the same shape: 0 leads to 1, and 1 to itself. As both are marked as
  // added, the answer is the field asked about.
  EXPECT_EQ(resolve_added_occurrence(&f->fields[0]), &f->fields[0]);
}

// A key column marks its field by name in both forms of the session, not just in the current one,
// but a current form has to exist for the call to do anything.
TEST_F(Fields, KeyColumnsMarkTheirFieldsInEveryForm) {
  session_forms({"keytst1000m001", "keytst1000m002"});
  ASSERT_EQ(read_text(form(0), "form file\nfield name=spsmp100.code digv=8\nfield name=spsmp100.name digv=8\n"), 0);
  ASSERT_EQ(read_text(form(1), "form file\nfield name=spsmp100.code digv=8\n"), 0);
  attr ring;
  // This occurrence hangs only on the ring of the second form's field and is not in that form's
  // list, so it gets its mark only if the rings are followed too.
  copy_field_record(&form(1)->fields[0], &ring, frm_file_field);
  add_occurrence(&form(1)->fields[0], &ring);
  dd_table* t = dd_read_table("spsmp100");
  ASSERT_NE(t, nullptr);
  dd_key* key = dd_find_key(t, 1);
  ASSERT_NE(key, nullptr);
  set_key_fields_currkey(key->parts, 1);
  EXPECT_EQ(form(0)->fields[0].currkey, 0) << "nothing without a current form";
  frm_set_current_form(p_, form(0));
  set_key_fields_currkey(key->parts, 1);
  // Key 1 holds the code column and not the name column, which gives 1 and 0 in the first form,
  // then 1 for the second form's code field and 1 for its ring member.
  EXPECT_EQ((std::vector<int>{form(0)->fields[0].currkey, form(0)->fields[1].currkey, form(1)->fields[0].currkey,
                              ring.currkey}),
            (std::vector<int>{1, 0, 1, 1}));
  set_key_fields_currkey(key->parts, 0);
  EXPECT_EQ(ring.currkey, 0);
  frm_set_current_form(p_, nullptr);
}

// ---- the text of a field's display ----

TEST_F(Fields, TheTextShowsTheValueByTypeAndFormat) {
  declare("n", SYMF_LONG);
  declare("d", SYMF_DOUBLE);
  declare("s", SYMF_STRING, 10);
  declare("st", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form dump
field name=n type_key=l maxlen=6 oformat="%4d" echo=1
field name=n type_key=l maxlen=6 echo=1
field name=d type_key=d maxlen=8 diga=2 oformat="%6.2f" echo=1
field name=d type_key=d maxlen=8 diga=3 echo=1
field name=s type_key=s maxlen=6 adju=r echo=1
field name=s type_key=s maxlen=6 adju=c echo=1
field name=s type_key=s maxlen=3 echo=1
field name=st domain=spstatus maxlen=8 echo=1
)",
                      true),
            0)
      << message_text();
  put_lval(find_symbol("n"), 42);
  put_dval(find_symbol("d"), 12.5);
  put_sval(find_symbol("s"), "ab", -1);
  put_lval(find_symbol("st"), 2);
  // "%4d" turns 42 into four characters, and two blanks fill the field up to its maxlen of 6.
  EXPECT_EQ(shown(f, 0), "  42  ") << "formatted, then cut to the field's width";
  // Showing a field also stores the value it showed in previous, in the member that fits its type:
  // l, d or s.
  EXPECT_EQ(f->fields[0].previous.l, 42);
  EXPECT_EQ(shown(f, 1), "42    ");
  EXPECT_EQ(shown(f, 2), " 12.50  ");
  EXPECT_EQ(f->fields[2].previous.d, 12.5);
  // Without an output format diga=3 adds no zeros: 12.5 stays as it is and is filled up to 8.
  EXPECT_EQ(shown(f, 3), "12.5    ");
  // The text ab leaves four of six positions free: adju=r puts them all in front, adju=c two on
  // each side, and a field without adju puts the rest behind.
  EXPECT_EQ(shown(f, 4), "    ab");
  EXPECT_EQ(shown(f, 5), "  ab  ");
  EXPECT_EQ(shown(f, 6), "ab ");
  EXPECT_STREQ(f->fields[6].previous.s, "ab") << "the variable's text, at most imax bytes";
  // The field takes its type from the domain spstatus, whose value 2 is shown by its description
  // and not as a number.
  EXPECT_EQ(shown(f, 7), "Closed  ");
  EXPECT_TRUE(form_test::messages.empty()) << message_text();
}

// An unusable format is no failure of frm_field_text, since shown still expects 0 from it. The
// field shows a percent sign filled up to its width of 4, and each type reports in its own words;
// the date format fails for its missing closing parenthesis.
TEST_F(Fields, AFormatThePrintfEngineCannotUseShowsAPercentAndIsReported) {
  declare("n", SYMF_LONG);
  declare("d", SYMF_DOUBLE);
  declare("t", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form dump
field name=n type_key=l maxlen=4 oformat="%"
field name=d type_key=d maxlen=4 oformat="%"
field name=t type_key=t maxlen=4 oformat="%D(YYMMDD"
)",
                      true),
            0);
  put_lval(find_symbol("t"), 100);
  for (int i = 0; i < 3; i++) EXPECT_EQ(shown(f, i), "%   ") << i;
  EXPECT_EQ(form_test::messages, (std::vector<std::string>{"3:Unknown format '%'", "3:Unknown currency format '%'",
                                                           "3:Unknown date format '%D(YYMMDD'"}));
}

TEST_F(Fields, TheCellAndTheScreenPosition) {
  declare("arr", SYMF_LONG, 0, 3);
  declare("txt", SYMF_STRING, 8);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form dump
header step=3 horizontal=0
field name=arr type_key=l maxlen=4 element=2 multioccur=1
field name=arr type_key=l maxlen=4 element=4
field name=txt type_key=s maxlen=4 sttp=3
)",
                      true),
            0);
  // Elements count from 1 in a form and from 0 in lp, so element=2 reads lp[1].
  find_symbol("arr")->value.lp[1] = 77;
  put_sval(find_symbol("txt"), "abcdefgh", -1);
  symbol tmp{};
  symbol* cell = frm_field_cell(&f->fields[0], &tmp);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(get_ival(cell), 77);
  cell = frm_field_cell(&f->fields[2], &tmp);
  ASSERT_NE(cell, nullptr);
  char text[16];
  acc_sval(cell, text, sizeof text, 2, "test");
  // sttp=3 makes the cell start at the third character, so the first two of the eight are left
  // out.
  EXPECT_STREQ(text, "cdefgh");
  // Element 4 lies outside the declared array: the result is null and a fatal is recorded in
  // g_fatals, so callers must check the cell before they read it.
  EXPECT_EQ(frm_field_cell(&f->fields[1], &tmp), nullptr);
  EXPECT_EQ(g_fatals, (std::vector<std::string>{"element 4 of (arr) out of dims"}));

  f->fields[0].row = 5;
  f->fields[0].col = 10;
  put_lval(p_->predef_slots[FS_ACTUAL_OCC], 3);
  int line = 0, col = 0;
  frm_field_position(f, &f->fields[0], &line, &col);
  // Occurrence 3 is two steps of 3 from the first: column 10 + 2 * 3 = 16 with the line unchanged.
  // With horizontal set to 1 the same distance goes to the line, 5 + 2 * 3 = 11.
  EXPECT_EQ((std::vector<int>{line, col}), (std::vector<int>{5, 16})) << "occurrences side by side";
  f->horizontal = 1;
  frm_field_position(f, &f->fields[0], &line, &col);
  EXPECT_EQ((std::vector<int>{line, col}), (std::vector<int>{11, 10})) << "occurrences one under the other";
}

TEST_F(Fields, OutputFormats) {
  attr a;
  frm_init_field(&a);
  char out[64];
  struct {
    uint8_t type;
    const char* oformat;
    const char* addition;
    const char* want;
  } cases[] = {
      {DD_LONG, "", "", ""},
      {DD_LONG, "%5d", "", "%5d"},
      {DD_DOUBLE, "%A", "12", "%A,12"},
      {DD_DOUBLE, "ZZ9.99", "", "%.2@ZZ9.99@"},
      {DD_LONG, "ZZ9", "", "%@ZZ9@"},
  };
  for (const auto& c : cases) {
    a.type = c.type;
    a.oformat = c.oformat;
    // diga is 2 in each case, yet only the double's picture carries it; the long's picture comes
    // out without decimals.
    a.diga = 2;
    std::snprintf(a.format_addition, sizeof a.format_addition, "%s", c.addition);
    frm_output_format(&a, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.oformat;
  }
}

}  // namespace
