// The option file: its line format, tables, status texts, look-ups and the
// built-ins that read them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// Table letters: C is table 0, F table 1, b table 13.
const char* kOptionFile =
    "# comment line\r\n"
    "C001   0102 Insert:\\::ins:third\n"
    "C002   0304 Delete:d:del:\n"
    "C           description only\n"
    "F010   0000 Find:f\n"
    "l001        Ready\n"
    "l050        Last status\n"
    "l051        ignored\n"
    "?001        unknown letter\n";

// Each test writes the sample file into a fresh directory and loads it through the real stream
// reader. The loaded tables are global, so they are cleared before the load and again after the
// test.
struct OptionTest : ::testing::Test {
  access_harness h;
  std::string dir, path;
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolvex_dtopt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/dtopt2";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kOptionFile, f);
    fclose(f);
    dtopt_clear();
    al_stream* s = sopen(path.c_str(), "rt");
    ASSERT_NE(s, nullptr);
    read_option_stream(s);
    sclose(s);
    builtin_install_list(extvar_builtins);
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory.
    remove(path.c_str());
    rmdir(dir.c_str());
    dtopt_clear();
  }
};

TEST_F(OptionTest, TablesAndStatusTexts) {
  // All three C lines count, including the one without an option number, which becomes record 3.
  // Records are numbered from 1.
  ASSERT_EQ(dtopt_count(0), 3);
  const dtopt_option* o = dtopt_record(0, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->text, "Insert");
  EXPECT_EQ(o->key, ':');  // an escaped separator
  EXPECT_STREQ(o->short_text, "ins");
  EXPECT_STREQ(o->third_text, "third");
  // From "C001   0102" come option 1 and the two small numbers 01 and 02. The fields after the
  // text are the key, the short text and the third text.
  EXPECT_EQ(o->option, 1);
  EXPECT_EQ(o->small1, 1);
  EXPECT_EQ(o->small2, 2);
  const dtopt_option* d = dtopt_record(0, 3);
  EXPECT_STREQ(d->text, "description only");
  EXPECT_EQ(d->key, 0);
  EXPECT_EQ(dtopt_count(1), 1);
  EXPECT_EQ(dtopt_record(1, 1)->key, 'f');
  EXPECT_EQ(dtopt_record(0, 4), nullptr);
  // Table 27 exists but is empty, while 28 is past the last table. A count of 0 and a count of -1
  // therefore mean different things.
  EXPECT_EQ(dtopt_count(27), 0);
  EXPECT_EQ(dtopt_count(28), -1);
  // Equal texts share storage.
  EXPECT_EQ(dtopt_record(0, 2)->third_text, dtopt_record(1, 1)->short_text);

  EXPECT_EQ(dtopt_key_to_option(0, 'd'), 2);
  // The two directions report failure differently: no option for a key gives -1, no key for an
  // option gives 0.
  EXPECT_EQ(dtopt_key_to_option(0, 'q'), -1);
  EXPECT_EQ(dtopt_option_to_key(1, 10), 'f');
  EXPECT_EQ(dtopt_option_to_key(1, 11), 0);
  // 32 bytes give 256 bits, one for each possible key byte. Only 'd' is set, so Delete (option 2)
  // is on and Insert, whose key is ':', is off. With a null set an existing option counts as on,
  // but option 9 is still refused because table 0 does not have it.
  uint8_t bits[32] = {};
  const uint8_t keys[] = {'d'};
  option_bits_set(keys, 1, bits);
  EXPECT_EQ(dtopt_is_option_on(0, 2, bits), 1);
  EXPECT_EQ(dtopt_is_option_on(0, 1, bits), 0);
  EXPECT_EQ(dtopt_is_option_on(0, 1, nullptr), 1);
  EXPECT_EQ(dtopt_is_option_on(0, 9, nullptr), 0);

  struct Status {
    int n;
    const char* text;
  } st[] = {{1, "Ready"}, {50, "Last status"}, {0, ""}, {51, ""}, {2, ""}};
  // A number outside 1 to 50, or one without a line in the file, gives an empty string and not a
  // null pointer.
  for (const Status& s : st) EXPECT_STREQ(status_text(s.n), s.text) << s.n;
}

TEST_F(OptionTest, BuiltIns) {
  for (int n : {0, 51, 1}) {
    h.reset_args();
    h.push(h.lng(n));
    EXPECT_EQ(access_harness::text(h.call("get.status.text")), n == 1 ? "Ready" : "") << n;
  }
  // Index 0 asks for the number of records, so table 0 answers 3. Index 4 is one past the end and
  // gives -1, as does a table number out of range.
  struct Info {
    int table, index;
    int32_t result;
  } infos[] = {{0, 0, 3}, {28, 0, -1}, {100, 0, -1}, {0, 4, -1}, {-1, 1, -1}};
  for (const Info& i : infos) {
    h.reset_args();
    h.push(h.lng(i.table));
    h.push(h.lng(i.index));
    for (int k = 0; k < 3; k++) h.push(h.lng(-9));
    h.push(h.str("desc", 8));
    EXPECT_EQ(h.call("rdi.option.info")->value.l, i.result) << i.table << "/" << i.index;
  }
  h.reset_args();
  h.push(h.lng(0));
  h.push(h.lng(2));
  std::vector<symbol*> outs;
  for (uint32_t f : {SYMF_LONG, SYMF_LONG, SYMF_LONG, SYMF_STRING, SYMF_STRING, SYMF_STRING, SYMF_STRING, SYMF_LONG,
                     SYMF_LONG, SYMF_LONG}) {
    // The longs start at -1 so that the zeros expected at the end prove that the built-in wrote
    // them.
    outs.push_back(f == SYMF_LONG ? h.lng(-1) : h.str("", 10));
    h.push(outs.back());
  }
  EXPECT_EQ(h.call("rdi.option.info")->value.l, 0);
  // The results follow the line "C002   0304 Delete:d:del:", except that the short text comes
  // before the key, and the key is returned as a string.
  EXPECT_EQ(outs[0]->value.l, 2);
  EXPECT_EQ(outs[1]->value.l, 3);
  EXPECT_EQ(outs[2]->value.l, 4);
  EXPECT_STREQ(outs[3]->value.s, "Delete");
  EXPECT_STREQ(outs[4]->value.s, "del");
  EXPECT_STREQ(outs[5]->value.s, "d");
  EXPECT_STREQ(outs[6]->value.s, "");
  EXPECT_EQ(outs[8]->value.l, 0);
  EXPECT_EQ(outs[9]->value.l, 0);

  // With the table as its only argument, rdi.option.short returns the record count, which is 1 for
  // the single F line.
  h.reset_args();
  h.push(h.lng(1));
  EXPECT_EQ(h.call("rdi.option.short")->value.l, 1);
  h.reset_args();
  h.push(h.lng(30));
  EXPECT_EQ(h.call("rdi.option.short")->value.l, -1);
  // These two are kept in variables because the call returns its results through them.
  symbol* num = h.lng(0);
  symbol* text = h.str("", 8);
  h.reset_args();
  for (symbol* s : {h.lng(1), h.lng(1), num, h.lng(0), text}) h.push(s);
  EXPECT_EQ(h.call("rdi.option.short")->value.l, 0);
  EXPECT_EQ(num->value.l, 10);
  EXPECT_STREQ(text->value.s, "Find");
  // The second record does not exist in table 1, so the look-up fails even though the table itself
  // is valid.
  h.reset_args();
  for (symbol* s : {h.lng(1), h.lng(2)}) h.push(s);
  EXPECT_EQ(h.call("rdi.option.short")->value.l, -1);
}

}  // namespace
