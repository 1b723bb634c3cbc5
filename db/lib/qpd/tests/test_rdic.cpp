// The dictionary files: domain packages, table files and their sections,
// the limits of the format, the new dictionary's files, and every damaged
// file of the kit.
#include <cmath>

#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

using Load = DictTest;

// An attribute line: the tag in columns 2-5, a blank, the value from column 7.
std::string attr(const std::string& tag, const std::string& value = "") {
  std::string l = ":" + tag;
  // Pads to the value's column, so attr("N", "x") gives ":N", four blanks and "x". A tag may have
  // at most four letters, or its end and the blank would be lost.
  l.resize(6, ' ');
  return l + value + "\n";
}
std::string slot(const std::string& name) {
  std::string s = name;
  // List values have no separators; each name fills 17 places. "qzold100.xx" has 11 characters and
  // gets 6 blanks.
  s.resize(17, ' ');
  return s;
}

TEST_F(Load, DamagedFilesLeaveTheDictionaryAsItWas) {
  // Each file is damaged in one way and has to fail with its own log text. Error 512 stands for a
  // file that is there but unusable, 513 for a table without a file, which is checked without a
  // text.
  struct {
    const char* table;
    int32_t error;
    const char* text;
  } cases[] = {
      {"qzbad101", 512, "table qzbad101: no fields section"},
      {"qzbad102", 512, "table qzbad102: the file ends in its description"},
      {"qzbad103", 512, "table qzbad103 exceeds max rowlength (=3072)"},
      {"qzbad104", 512, "table qzbad104 exceeds max indexlength (=247) for index 1"},
      {"qzbad105", 512, "column qzbad105.nosuch not found in DD"},
      {"qzbad106", 512, "Can't find child column - dictionary may contain conflicting versions or could be corrupted"},
      {"qzbad107", 512, "search domain 'qbnosuch' failed"},
      {"qzbad108", 512, "Column offset too large or too small."},
      {"qzbad109", 512, "table qzbad109: the counts of its sections do not match"},
      {"qzbad110", 512, "Can't find child column"},
      {"qznon100", 513, nullptr},
  };
  for (const auto& c : cases) {
    // Log and error are cleared for each table, so a message from the case before cannot satisfy
    // this one.
    dd_test_log().clear();
    kdm_errno = 0;
    EXPECT_EQ(dd_read_table(c.table), nullptr) << c.table;
    EXPECT_EQ(kdm_errno, c.error) << c.table;
    if (c.text) { EXPECT_TRUE(logged(c.text)) << c.table << "\n" << log_text(); }
    // A failed load may leave neither the table nor one of its columns to be found.
    EXPECT_EQ(dd_find_table_cached(c.table), nullptr) << c.table;
    char column[20];
    std::snprintf(column, sizeof column, "%s.a", c.table);
    EXPECT_EQ(dd_find_column(column), nullptr) << c.table;
    // A good table loads after it, into the record the failed one left.
    dd_table* good = dd_read_table("qbitm100");
    ASSERT_NE(good, nullptr) << c.table;
    EXPECT_STREQ(good->name, "qbitm100");
    // Starts the next case with an empty dictionary. The second call is needed because nothing
    // loads between forgetting and initialising.
    dd_forget_all();
    init_local_dd();
  }
}

TEST_F(Load, RowAndKeyLimits) {
  dd_table* t = dd_read_table("qzrow100");
  ASSERT_NE(t, nullptr) << log_text();
  EXPECT_EQ(t->real_len, 3066);
  // The hidden _dlock and _compnr add 4 and 2 bytes to the 3066 of row data, which gives exactly
  // the maximum of 3072.
  EXPECT_EQ(t->int_len, 3072);
  dd_table* k = dd_read_table("qzkey100");
  ASSERT_NE(k, nullptr) << log_text();
  // Exactly the longest index allowed; qzbad104 goes beyond it.
  EXPECT_EQ(dd_key_length(k), 247);
  EXPECT_EQ(dd_read_table("qzbad103"), nullptr);
  EXPECT_EQ(dd_read_table("qzbad104"), nullptr);
}

TEST_F(Load, ColumnsOffsetsAndHiddenColumns) {
  dd_table* t = dd_read_table("qacus100");
  ASSERT_NE(t, nullptr) << log_text();
  // Offsets are running sums of the sizes: code takes 0 to 7, name 8 to 37, status 38, and so on
  // up to 51. The index column _index1 has no bytes of its own and lies over code.
  struct {
    const char* part;
    uint16_t offset, size;
    uint8_t type, flags;
  } cases[] = {
      {"code", 0, 8, DD_STRING, DDC_MANDATORY},
      {"name", 8, 30, DD_STRING, DDC_MANDATORY | DDC_A_SECTION},
      {"status", 38, 1, DD_ENUM, DDC_A_SECTION},
      {"flags", 39, 4, DD_SET, 0},
      {"Refcntu", 43, 4, DD_LONG, 0},
      {"Refcntd", 47, 4, DD_LONG, 0},
      {"audit", 51, 4, DD_LONG, DDC_HIDDEN},
      {"_dlock", 51, 4, DD_LONG, DDC_HIDDEN},  // at real_len: the file's hidden column is not row data
      {"_compnr", 55, 2, DD_SHORT, DDC_HIDDEN},
      {"_index1", 0, 8, DD_COMBINED, DDC_INDEX},
  };
  EXPECT_EQ(t->ncols, 10);
  EXPECT_EQ(t->real_len, 51);
  // The row data of 51 bytes, then 4 for _dlock and 2 for _compnr.
  EXPECT_EQ(t->int_len, 57);
  for (const auto& c : cases) {
    dd_column* col = dd_table_column(t, c.part);
    ASSERT_NE(col, nullptr) << c.part;
    EXPECT_EQ(col->offset, c.offset) << c.part;
    EXPECT_EQ(col->size, c.size) << c.part;
    EXPECT_EQ(col->type, c.type) << c.part;
    EXPECT_EQ(col->flags, c.flags) << c.part;
  }
  // In strcmp order capitals come before the underscore and the underscore before small letters,
  // so Refcntd is ahead of _compnr and audit.
  for (int i = 1; i < t->ncols; i++)
    EXPECT_LT(std::strcmp(t->columns[i - 1].name, t->columns[i].name), 0) << "sorted by column part";
  EXPECT_EQ(t->refcntu, dd_table_column(t, "Refcntu"));
  EXPECT_EQ(t->refcntd, dd_table_column(t, "Refcntd"));
  EXPECT_EQ(t->pk_column, dd_table_column(t, "code"));
  ASSERT_EQ(t->nkeys, 1);
  // The same pointer, not a copy: the index column and the key share one list.
  EXPECT_EQ(dd_table_column(t, "_index1")->children, t->keys[0].parts);
  // Bytes 55 and 56 are _compnr, whose default is thus -1.
  EXPECT_EQ(t->defrow[55], 0xFF);
  EXPECT_EQ(t->defrow[56], 0xFF);
  // The A section: name and status make one range.
  ASSERT_NE(t->a_ranges, nullptr);
  // Pairs of offset and length, ended by a pair of zeros: name from 8 with 30 bytes and status at
  // 38 with 1 join into 8, 31.
  EXPECT_EQ(std::vector<uint16_t>(t->a_ranges, t->a_ranges + 4), (std::vector<uint16_t>{8, 31, 0, 0}));
  ASSERT_NE(t->seq_columns, nullptr);
  EXPECT_EQ(t->seq_columns[0], dd_table_column(t, "code"));
  EXPECT_EQ(t->seq_columns[1], nullptr);
  EXPECT_EQ(t->groups, nullptr);
  ASSERT_EQ(t->nrefc, 2);
  EXPECT_STREQ(t->refcs[0].name, "qaord100.cust");
  EXPECT_EQ(t->refcs[0].mode, 4390);
  EXPECT_EQ(t->refcs[1].mode, 105);
}

TEST_F(Load, CombinedColumnsKeysGroupsAndRanges) {
  dd_table* t = dd_read_table("qaord110");
  ASSERT_NE(t, nullptr) << log_text();
  dd_column* order = dd_table_column(t, "order");
  dd_column* line = dd_table_column(t, "line");
  dd_column* batch = dd_table_column(t, "batch");
  dd_column* item = dd_table_column(t, "item");
  dd_column* qty = dd_table_column(t, "qty");
  dd_column* lb = dd_table_column(t, "lb");
  ASSERT_TRUE(order && line && batch && item && qty && lb);
  EXPECT_EQ(lb->type, DD_COMBINED);
  EXPECT_EQ(lb->offset, line->offset);
  // The sum of its children, 2 for line and 3 for batch; it begins where line begins.
  EXPECT_EQ(lb->size, 5);
  ASSERT_NE(lb->children, nullptr);
  EXPECT_EQ(lb->children[0], line);
  EXPECT_EQ(lb->children[1], batch);
  EXPECT_EQ(lb->children[2], nullptr);
  EXPECT_EQ(batch->flags, DDC_CHILD);
  EXPECT_EQ(order->flags, DDC_CHILD | DDC_REFERS);
  // An array of three over a 16-bit domain, its default in every element.
  EXPECT_EQ(qty->size, 6);
  EXPECT_EQ(qty->dept, 3);
  EXPECT_TRUE(qty->flags & DDC_ARRAY);
  for (int e = 0; e < 3; e++) EXPECT_EQ(dd_get_be16(t->defrow + qty->offset + 2 * e), 7) << e;
  // Key 1 is combined: its index column holds the leaves.
  dd_column* index1 = dd_table_column(t, "_index1");
  ASSERT_NE(index1->children, nullptr);
  EXPECT_EQ(index1->children[0], order);
  EXPECT_EQ(index1->children[1], line);
  EXPECT_EQ(index1->size, 6);
  dd_column* index2 = dd_table_column(t, "_index2");
  // Item with 4 bytes and lb with 5.
  EXPECT_EQ(index2->size, 9);
  EXPECT_EQ(t->pk_column, dd_table_column(t, "olkey"));
  // Groups: the file's two, then one for each remaining plain column.
  ASSERT_NE(t->groups, nullptr);
  // Groups store positions in the table's sorted column array, which this derives from a column
  // pointer.
  auto idx = [t](dd_column* c) { return uint16_t(c - t->columns); };
  // First the number of groups, then for each group its size and its columns. So 3 is followed by
  // two pairs and the single batch, which no group of the file names.
  std::vector<uint16_t> want = {3, 2, idx(order), idx(line), 2, idx(item), idx(qty), 1, idx(batch)};
  EXPECT_EQ(std::vector<uint16_t>(t->groups, t->groups + want.size()), want);
  // Without an A section every plain visible column is one run.
  ASSERT_NE(t->a_ranges, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(t->a_ranges, t->a_ranges + 4), (std::vector<uint16_t>{0, uint16_t(t->real_len), 0, 0}));
  ASSERT_EQ(t->nrefs, 2);
  EXPECT_STREQ(t->refs[0].from, "qaord110.item");  // sorted by the column part
  EXPECT_EQ(t->refs[0].mode, 87);
  EXPECT_STREQ(t->refs[1].from, "qaord110.order");
  EXPECT_EQ(t->refs[1].mode, 147);
}

TEST_F(Load, ArraysAndTextDefaults) {
  dd_table* t = dd_read_table("qbitm100");
  ASSERT_NE(t, nullptr) << log_text();
  dd_column* vec = dd_table_column(t, "vec");
  EXPECT_EQ(vec->size, 20);
  EXPECT_EQ(vec->dept, 5);
  EXPECT_EQ(vec->flags & DDC_ARRAY, DDC_ARRAY);
  // Each of the five elements has 4 bytes, and the default "xy" is padded with blanks in every
  // one, not just at the end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t->defrow + vec->offset), 20), "xy  xy  xy  xy  xy  ");
  dd_column* text = dd_table_column(t, "text");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t->defrow + text->offset), 10), "abc       ");
  dd_column* price = dd_table_column(t, "price");
  const uint8_t* p = t->defrow + price->offset;
  // Unlike the integers of a row, which have the high byte first, floats are stored low byte
  // first: 1.5f is 0x3FC00000.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F})) << "1.5f, little-endian";
  EXPECT_EQ(dd_get_float(p), 1.5f);
  EXPECT_EQ(dd_table_column(t, "mb")->type, DD_MBSTRING);
  EXPECT_EQ(dd_table_column(t, "mb")->size, 20);
  EXPECT_EQ(dd_find_reference("qbitm100.cat")->mode, 1);
}

TEST_F(Load, DomainAttributes) {
  dd_domain* code = dd_find_domain("qacode");
  ASSERT_NE(code, nullptr);
  // The same conversion that the domain_of hook reports as 2.
  EXPECT_EQ(code->convert, 'u');
  EXPECT_EQ(code->display_length, 8);
  dd_domain* name = dd_find_domain("qaname");
  EXPECT_EQ(name->adjust, 'l');
  dd_domain* price = dd_find_domain("qaprice");
  EXPECT_EQ(price->type, DD_DOUBLE);
  EXPECT_EQ(price->clen, 8);
  EXPECT_EQ(price->digv, 7);
  EXPECT_EQ(price->diga, 2);
  EXPECT_EQ(price->rounding, 2);
  dd_domain* qty = dd_find_domain("qaqty");
  EXPECT_NE(qty->range, expr_handle(0));
  EXPECT_STREQ(qty->range_text, "$$ >= 0 and $$ <= 9999");
  // The range text is compiled at load, and $$ in it stands for the value under test: 12 lies
  // within 0 to 9999, -1 does not.
  EXPECT_EQ(expr_eval_bool(qty->range, EXPR_LONG, expr_dollar_long(12)), 1);
  EXPECT_EQ(expr_eval_bool(qty->range, EXPR_LONG, expr_dollar_long(-1)), 0);
  EXPECT_EQ(dd_find_domain("qadiv")->divisor, 100);
  EXPECT_EQ(dd_find_domain("qamb")->type, DD_MBSTRING);
  EXPECT_EQ(dd_find_domain("qamb")->clen, 20);
  EXPECT_EQ(dd_find_domain("qadate")->clen, 4);
  EXPECT_EQ(dd_find_domain("qabyte")->clen, 1);
  dd_package* p = dd_read_domain("qa");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 13);
  // Strictly ascending names, so no domain occurs twice in a package.
  for (int i = 1; i < p->count; i++) EXPECT_LT(std::strcmp(p->domains[i - 1].name, p->domains[i].name), 0);
}

TEST_F(Load, EnumerationBlocks) {
  dd_domain* status = dd_find_domain("qastatus");
  ASSERT_NE(status, nullptr);
  dd_enum_def* two = status->enums;
  ASSERT_NE(two, nullptr);
  // One block for each language, chained in the order the type names them, here 2 before 1.
  EXPECT_EQ(two->language, '2');
  ASSERT_NE(two->next, nullptr);
  EXPECT_EQ(two->next->language, '1');
  EXPECT_EQ(two->next->next, nullptr);
  ASSERT_EQ(two->count, 3);
  EXPECT_EQ(two->entries[1].value, 2);
  EXPECT_STREQ(two->entries[1].name, "closed");
  EXPECT_STREQ(two->entries[1].text, "Closed");
  EXPECT_STREQ(two->next->entries[1].text, "Geschlossen");
  // Compares pointers, not characters: both language blocks use one copy of the name.
  EXPECT_EQ(two->entries[1].name, two->next->entries[1].name) << "the name is shared";
  // A third text for two languages is ignored; "\~" is a tilde.
  EXPECT_STREQ(two->entries[2].text, "On ~ hold");
  EXPECT_STREQ(two->next->entries[2].text, "Wartend");
  dd_domain* flags = dd_find_domain("qaflags");
  ASSERT_EQ(flags->enums->count, 3);
  // For a set the file's number is a bit position, so 1, 2 and 3 become 1, 2 and 4, together the 7
  // that the hook reports as set_bits.
  EXPECT_EQ(flags->enums->entries[1].value, 2) << "1 << (2 - 1)";
  EXPECT_EQ(flags->enums->entries[2].value, 4);
  // A doubled backslash in the file stands for one. The name also shows that a domain name may
  // contain a dot after its package.
  EXPECT_STREQ(dd_find_domain("qadot.kind")->enums->entries[0].text, "First \\ one");
}

TEST_F(Load, TheSameTextIsKeptOnce) {
  // The type e21 asks for languages 2 and 1, so each line gives a number, a name and two texts
  // divided by "~". Of the four texts three are "same" and one is "other".
  put_file("dqc.pd", "D\n" + attr("N", "twice") + attr("T", "e21") + attr("B", "2") + ":001a~same~other\n:002b~same~same\n");
  dd_domain* d = dd_find_domain("qctwice");
  ASSERT_NE(d, nullptr);
  const dd_enum_def* two = d->enums;
  // Pointer comparisons again: equal texts share one copy within a language block and, below,
  // across the two blocks.
  EXPECT_EQ(two->entries[0].text, two->entries[1].text);
  EXPECT_EQ(two->entries[0].text, two->next->entries[1].text);
  EXPECT_EQ(two->maxlen, 4);
  // The longest text is counted for each language: "other" has 5 characters, "same" 4.
  EXPECT_EQ(two->next->maxlen, 5);
}

TEST_F(Load, MissingPackageIsLookedForOnce) {
  // The failed look-up returns null but leaves an empty package behind, which the next call
  // returns without looking for the file.
  EXPECT_EQ(dd_read_domain("zz"), nullptr);
  // Its file appears now: the package stays the empty one remembered.
  put_file("dzz.pd", "D\n" + attr("N", "late") + attr("T", "l"));
  dd_package* p = dd_read_domain("zz");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 0);
  EXPECT_EQ(dd_find_domain("zzlate"), nullptr);
  // The file would otherwise still be there for later tests.
  remove_file("dzz.pd");
  // A package code of one character is refused.
  EXPECT_EQ(dd_read_domain("z"), nullptr);
}

TEST_F(Load, TheNewDictionary) {
  // Mode 3 selects the new dictionary. A table belongs to it when its own file or the package of
  // one of its domains is a ".new" one.
  dd_set_mode(3);
  // No ".new" file for the table or any of its packages: not loaded.
  EXPECT_EQ(dd_read_table("qacus100"), nullptr);
  EXPECT_EQ(dd_find_table_cached("qacus100"), nullptr);
  // Its own file is the old one, but a domain comes from a ".new" package.
  dd_table* cat = dd_read_table("qbcat100");
  ASSERT_NE(cat, nullptr) << log_text();
  EXPECT_EQ(cat->tag, DD_TAG_NEW);
  EXPECT_EQ(dd_table_column(cat, "label")->size, 12);
  // A ".new" table file.
  dd_table* item = dd_read_table("qbitm100");
  ASSERT_NE(item, nullptr) << log_text();
  EXPECT_NE(dd_table_column(item, "extra"), nullptr);
  dd_set_mode(1);
  // Tables of the new dictionary cannot be found from the current one, although they stay in
  // memory.
  EXPECT_EQ(dd_find_table_cached("qbcat100"), nullptr);
  dd_table* old = dd_read_table("qbitm100");
  ASSERT_NE(old, nullptr);
  // Both versions exist side by side as separate records, told apart by their tag.
  EXPECT_NE(old, item);
  EXPECT_EQ(dd_table_column(old, "extra"), nullptr);
  EXPECT_EQ(old->tag, DD_TAG_CURRENT);
  dd_set_mode(3);
  // Going back yields the earlier record itself; the file is not loaded a second time.
  EXPECT_EQ(dd_read_table("qbitm100"), item);
}

TEST_F(Load, NestedLoadsKeepTheirOwnNewFlag) {
  // Loads made while a table's sections are read (here for the names of an
  // A or S section) decide their own ".new" origin, not that of the table.
  put_file("dqzneu100.new", "F\n" + attr("N", "qzneu100.aa") + attr("DO", "qaname") + "A\n" + attr("A", slot("qzold100.xx")));
  put_file("dqzold100", "F\n" + attr("N", "qzold100.xx") + attr("DO", "qaname"));
  // The reverse: an old table whose S section names a column of the new qbitm100. The inner load
  // succeeds but must not make the outer table count as new.
  put_file("dqzold200", "F\n" + attr("N", "qzold200.xx") + attr("DO", "qaname") + "S\n" + attr("S", slot("qbitm100.id")));
  dd_set_mode(3);
  EXPECT_NE(dd_read_table("qzneu100"), nullptr) << log_text();
  EXPECT_EQ(dd_find_table_cached("qzold100"), nullptr) << "the old table is no table of the new dictionary";
  EXPECT_EQ(dd_read_table("qzold200"), nullptr);
  EXPECT_NE(dd_find_table_cached("qbitm100"), nullptr);
}

TEST_F(Load, PrimaryKeyColumnFromItsOwnLine) {
  dd_table* t = dd_read_table("qbcat100");
  ASSERT_NE(t, nullptr);
  // The key starts with label, so the primary key column cannot have been taken from the key's
  // first part.
  EXPECT_EQ(t->pk_column, dd_table_column(t, "id"));
  EXPECT_EQ(t->keys[0].parts[0], dd_table_column(t, "label"));
}

TEST_F(Load, ReferringTablesLoadWithTheTable) {
  dd_set_mode(4);
  ASSERT_NE(dd_read_table("qacus100"), nullptr);
  EXPECT_NE(dd_find_table_cached("qaord100"), nullptr);
  // qaord110 refers to qaord100, not to the customers: the loading goes on from each referring
  // table to those that refer to it in turn.
  EXPECT_NE(dd_find_table_cached("qaord110"), nullptr);
  EXPECT_EQ(dd_find_table_cached("qbitm100"), nullptr) << "referred to, not referring";
  dd_table_node* n = dd_find_table_node("qaord100");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->table->nrefc, 1);
  EXPECT_EQ(n->incoming[0], dd_find_reference("qaord110.order"));
  // A referring table that does not exist is logged, and the error cleared.
  put_file("dqzref100", "F\n" + attr("N", "qzref100.id") + attr("DO", "qbid") + "R\n" + attr("REFC", slot("qznon100.xx") + "1"));
  // A value that no step here sets by itself, so the 0 at the end shows that the error was really
  // cleared.
  kdm_errno = 99;
  dd_table* t = dd_read_table("qzref100");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(logged("DD for qznon100 not found")) << log_text();
  EXPECT_EQ(kdm_errno, 0);
  // The reference keeps its slot, but with null in it, so code that walks the incoming references
  // has to expect nulls.
  EXPECT_EQ(dd_find_table_node("qzref100")->incoming[0], nullptr);
}

TEST_F(Load, LineFormEdgeCases) {
  // CR LF lines, an attribute line too short for a value, a long list line
  // of 40 slots (well over the old counting reader's 510 characters) and
  // an overflowing number.
  std::string body = "F\r\n" + attr("N", "qzlng100.kk") + attr("DO", "qbid");
  std::string list;
  // Forty one-byte columns. Each has a ":DEF" line that ends before the value's column, and such a
  // line must count as having no default.
  for (int i = 0; i < 40; i++) {
    char name[24];
    std::snprintf(name, sizeof name, "qzlng100.c%02d", i);
    body += "F\n" + attr("N", name) + attr("DO", "qabyte") + ":DEF\r\n";
    // Forty slots of 17 characters make a value of 680.
    list += slot(name);
  }
  body += "F\n" + attr("N", "qzlng100.all") + attr("C", list);
  // A depth too large for the number it is read into. It must end in a refused table and not wrap
  // round to a small, acceptable size.
  body += "F\n" + attr("N", "qzlng100.odd") + attr("DO", "qbs247") + attr("DEP", "99999999999999");
  put_file("dqzlng100", body);
  EXPECT_EQ(dd_read_table("qzlng100"), nullptr);
  EXPECT_TRUE(logged("table qzlng100 exceeds max rowlength")) << log_text();
  // Cuts off the oversized last field, so the rest of the same text can be loaded with a key over
  // all forty columns.
  size_t cut = body.rfind("F\n");
  put_file("dqzlng100", body.substr(0, cut) + "I\n" + attr("I", "1") + attr("KEYF", list));
  dd_table* t = dd_read_table("qzlng100");
  ASSERT_NE(t, nullptr) << log_text();
  // Forty numbered columns with kk and all make 42; the two hidden columns and one index column
  // come on top.
  EXPECT_EQ(t->ncols, 42 + 2 + 1);
  EXPECT_EQ(dd_table_column(t, "all")->size, 40);
  EXPECT_EQ(dd_key_length(t), 40);
  // The short ":DEF" line had no effect, so the default is zero.
  EXPECT_EQ(t->defrow[dd_table_column(t, "c07")->offset], 0);
}

TEST_F(Load, ReferringCombinedColumnMarksItsChildren) {
  put_file("dqzcmb100", "F\n" + attr("N", "qzcmb100.aa") + attr("DO", "qbid") + "F\n" + attr("N", "qzcmb100.bb") +
                            attr("DO", "qbcode3") + "F\n" + attr("N", "qzcmb100.ab") +
                            attr("C", slot("qzcmb100.aa") + slot("qzcmb100.bb")) + attr("REFR", "qaord110.lb") +
                            attr("REFM", "1cc"));
  dd_table* t = dd_read_table("qzcmb100");
  ASSERT_NE(t, nullptr) << log_text();
  // The children are marked as parts of a reference but do not refer to anything themselves; the
  // reference belongs to the combined column alone.
  EXPECT_EQ(dd_table_column(t, "aa")->flags, DDC_CHILD | DDC_REF_CHILD);
  EXPECT_EQ(dd_table_column(t, "ab")->flags, DDC_REFERS);
  EXPECT_EQ(dd_find_reference("qzcmb100.ab")->column, dd_table_column(t, "ab"));
}

TEST_F(Load, NamesThatCannotNameAFile) {
  // A table name has exactly 8 characters: qacus10 has 7 and qacus1000 has 9. The others have the
  // right length but hold a character that is not allowed, such as a slash, a dot, a blank or the
  // "!" that marks a host.
  for (const char* name : {"qa/us100", "qa;us100", "../cus10", "qacus10", "qacus1000", " qacus10", "qa.us100", "qa!us100"})
    EXPECT_EQ(dd_read_table(name), nullptr) << name;
  EXPECT_EQ(dd_read_domain("/x"), nullptr);
  EXPECT_EQ(dd_read_domain(".."), nullptr);
  // The first two characters name the package, so "a;" is refused before a file is sought.
  EXPECT_EQ(dd_find_domain("a;b"), nullptr);
}

TEST_F(Load, NothingBeforeInitialisation) {
  // Undoes the fixture's initialisation. The files are still there, but each kind of look-up has
  // to return null.
  dd_forget_all();
  EXPECT_EQ(dd_read_table("qacus100"), nullptr);
  EXPECT_EQ(dd_read_domain("qa"), nullptr);
  EXPECT_EQ(dd_find_column("qacus100.code"), nullptr);
}

TEST_F(Load, TheFirstWordFollowsTheFinalType) {
  // A later ":T" line changes the type: the conversion character read for
  // the string type must not become the enumerate's list, nor the reverse.
  put_file("dqe.pd", "D\n" + attr("N", "was.text") + attr("T", "s") + attr("CO", "u") + attr("DIV", "7") + attr("T", "e2") +
                         "D\n" + attr("N", "was.enum") + attr("T", "e2") + attr("B", "1") + ":001a~A\n" + attr("T", "l") +
                         "D\n" + attr("N", "divided") + attr("T", "l") + attr("DIV", "7"));
  dd_domain* e = dd_find_domain("qewas.text");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, DD_ENUM);
  // The "u" read while the type was still a string must not be taken for a list of values.
  EXPECT_EQ(e->enums, nullptr);
  // With no list there is no text for the value, and the result is 0 even without a buffer.
  EXPECT_EQ(enum_value_text(e, 1, '2', nullptr, 0), 0);
  // Here the list was read first and the type became a long, so the divisor has to be 0 and not a
  // remnant of the list.
  EXPECT_EQ(dd_find_domain("qewas.enum")->divisor, 0);
  // Without a change of type the divisor is kept.
  EXPECT_EQ(dd_find_domain("qedivided")->divisor, 7);
}

TEST_F(Load, WarnsOfInvalidStringLengths) {
  put_file("dqd.pd", "D\n" + attr("N", "zero") + attr("T", "s") + attr("CL", "0") + "D\n" + attr("N", "fine") +
                         attr("T", "s") + attr("CL", "5"));
  // Asking for one domain loads its whole package, which is why the warning about the other one
  // appears now.
  EXPECT_NE(dd_find_domain("qdfine"), nullptr);
  EXPECT_TRUE(logged("WARNING: invalid string len for zero (CLEN): 0")) << log_text();
  // The domain is kept despite the warning, with its length of 0.
  EXPECT_EQ(dd_find_domain("qdzero")->clen, 0);
}

}  // namespace
