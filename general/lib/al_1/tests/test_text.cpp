// Message texts: defaults, replacement files over them (escapes, quotes,
// bad lines, format checks), language switching, event text search and the
// default listing.
#include "general/lib/al_1/al_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Global because the log hook is a plain function that receives the text and no context.
std::vector<std::string> g_logged_text;
void capture_text(const char* text) { g_logged_text.push_back(text); }

class Texts : public ::testing::Test {
 protected:
  // The directory tree and ZRE are made once for all tests. The environment is reset after setenv,
  // so that the new root is used and not one read before.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-text-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/lib").c_str(), 0700);
    mkdir((root_ + "/lib/textinf").c_str(), 0700);
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + root_).c_str()); }
  void SetUp() override {
    g_logged_text.clear();
    al_test_tables().vm.log_hook = capture_text;
    al_test_install();
    // Messages go to the hook alone during a test; TearDown brings the old mask back.
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
  }
  static void write(const std::string& rel, const std::string& body) { std::ofstream(root_ + "/" + rel) << body; }
  static size_t logged(const std::string& part) {
    size_t n = 0;
    // Adds 1 for each message that contains the part, however often it occurs in it.
    for (const std::string& t : g_logged_text) n += t.find(part) != std::string::npos;
    return n;
  }
  static std::string root_;
  uint32_t old_mask_ = 0;
};
std::string Texts::root_;

const char *t_tab, *t_quote, *t_fmt, *t_badfmt, *t_same, *t_esc, *t_four, *t_ctl;

text_entry* make_table() {
  static text_entry table[] = {
      {"k_tab", &t_tab, "tab"},
      {"k_quote", &t_quote, "quote"},
      {"k_fmt", &t_fmt, "Can't open %s: error %d\n"},
      {"k_badfmt", &t_badfmt, "name %s"},
      {"k_same", &t_same, "same text"},
      {"k_esc", &t_esc, "x\\ty"},
      {"k_four", &t_four, "four"},
      {"k_ctl", &t_ctl, "a^Gb"},
      {nullptr, nullptr, nullptr},
  };
  // Loading puts each slot back on its default, so a replacement made by an earlier test does not
  // reach the next one.
  deftext_load(table);
  return table;
}

TEST_F(Texts, DefaultsWithoutEscapesAreUsedInPlace) {
  text_entry* table = make_table();
  // The pointers are compared, not the characters: a default without escapes needs no copy. The
  // one with a backslash has to be decoded and so gets storage of its own.
  EXPECT_EQ(t_tab, table[0].def);
  EXPECT_EQ(t_same, table[4].def);
  EXPECT_NE(t_esc, table[5].def);
  EXPECT_STREQ(t_esc, "x\ty");
  // The two characters ^G become the single byte 7.
  EXPECT_STREQ(t_ctl, "a\ab");  // a control mark is decoded too
  al_default_texts();
  for (text_entry* e = al_texts; e->key; e++) EXPECT_EQ(*e->slot, e->def) << e->key;
  EXPECT_EQ(text_table_find(al_texts, "al_res_limit")->slot, &al_txt_res_limit);
  EXPECT_EQ(text_table_find(al_texts, "key"), nullptr);
}

TEST_F(Texts, EveryEntryOfTheSystemTableHasItsOwnKey) {
  std::vector<std::string> keys;
  for (text_entry* e = al_texts; e->key; e++) {
    // A lookup gives back one entry, so if two shared a key, one of them would fail here.
    EXPECT_EQ(text_table_find(al_texts, e->key), e) << e->key;
    keys.push_back(e->key);
  }
  EXPECT_EQ(keys.size(), 14u);
}

TEST_F(Texts, ReplacementFileIsReadOverTheDefaults) {
  text_entry* table = make_table();
  // Kept to show later that the slot still holds the very same pointer.
  const char* same_before = t_same;
  write("lib/textinf/tbtext02",
        "# translators' file\n"
        "\n"
        "   k_tab   \"a\\tb\"   trailing words are ignored\n"
        "k_quote \"say \\\"hi\\\"\"\n"
        "k_fmt \"Kann %s nicht oeffnen: Fehler %d\\n\"\n"
        "k_badfmt \"name %d\"\n"
        "k_same \"same text\"\n"
        "k_unknown \"ignored\"\n"
        "k_onlykey\n"
        "k_noquote text\n"
        "k_open \"no end\n"
        "k_four \"a\x9b\x22\x41\x42z\"\n"
        "k_same \"ends in a caret^\"\n");
  // Bad lines do not make the load fail: they are logged and skipped, and the result is still 0.
  // The -1 at the end stands for a file that is not there.
  ASSERT_EQ(hashtext(table, "tb", '2'), 0);
  EXPECT_STREQ(t_tab, "a\tb");
  EXPECT_STREQ(t_quote, "say \"hi\"");
  EXPECT_STREQ(t_fmt, "Kann %s nicht oeffnen: Fehler %d\n");
  EXPECT_STREQ(t_badfmt, "name %s");  // conversions differ: default kept
  EXPECT_EQ(t_same, same_before);      // equal text: no copy
  EXPECT_STREQ(t_four, "a\x9b\x22\x41\x42z");  // its quote byte does not end the text
  std::string path = root_ + "/lib/textinf/tbtext02";
  EXPECT_EQ(logged("does not match the default's format"), 1u);
  EXPECT_EQ(logged("Unexpected eof at 9 of " + path), 1u);
  EXPECT_EQ(logged("Unexpected char at 10 of " + path), 1u);
  EXPECT_EQ(logged("Unexpected eof at 11 of " + path), 1u);
  EXPECT_EQ(logged("Unexpected eof at 13 of " + path), 1u);  // the caret escapes nothing
  // The broken second line for k_same must leave the slot alone as well.
  EXPECT_EQ(t_same, same_before);
  EXPECT_EQ(hashtext(table, "tb", '9'), -1);  // no such file
}

TEST_F(Texts, OnlyAKeyOnTheFirstLineIsReportedAsLineOne) {
  text_entry* table = make_table();
  // The file name is made of the prefix, "text0" and the language: tc and 2 give tctext02.
  write("lib/textinf/tctext02", "k_tab\n");
  ASSERT_EQ(hashtext(table, "tc", '2'), 0);
  EXPECT_EQ(logged("Unexpected eof at 1 of "), 1u);
  EXPECT_STREQ(t_tab, "tab");
}

TEST_F(Texts, PrintfFormatsMustKeepTheirConversions) {
  // The arguments are fixed by the code that prints, so a text must take the same ones in the same
  // order. "%-20s => %5d" still takes a string and an int; "%ld" would read an argument of another
  // size, and "%%" takes none.
  struct Case {
    const char* def;
    const char* text;
    bool ok;
  } cases[] = {
      {"%s: error %d", "Fehler %d bei %s", false},  // reordered
      {"%s: error %d", "%-20s => %5d", true},       // widths and flags are fine
      {"%s", "%s %s", false},
      {"no conversions", "keine 100%% sicher", true},
      {"no conversions", "%s", false},
      {"%d", "%ld", false},
      {"%d", "%n", false},
      {"%2$s %1$s", "%2$s %1$s", false},  // positional: never taken
      {"%*d", "%d", false},
      {"value %d", "value %d%", false},   // a trailing lone '%' is not a format
  };
  for (const Case& c : cases) EXPECT_EQ(text_format_matches(c.def, c.text), c.ok) << c.def << " / " << c.text;
}

TEST_F(Texts, LanguagesLoadOnceEachAndStackUp) {
  // The texts keep %d and %s in the order of the defaults, or the format check would refuse them.
  write("lib/textinf/altext02", "al_eof \"EOF two %d %s\"\nal_empty_string \"empty two %d %s\"\n");
  write("lib/textinf/altext03", "al_eof \"EOF three %d %s\"\n");
  al_load_texts('2');
  EXPECT_STREQ(al_txt_eof, "EOF two %d %s");
  // The file is changed on purpose: a second read of language 2 would show "changed".
  write("lib/textinf/altext02", "al_eof \"changed %d %s\"\n");
  al_load_texts('2');  // the same language: not read again
  EXPECT_STREQ(al_txt_eof, "EOF two %d %s");
  al_load_texts('3');
  EXPECT_STREQ(al_txt_eof, "EOF three %d %s");
  EXPECT_STREQ(al_txt_empty_string, "empty two %d %s");  // kept from language 2
}

TEST_F(Texts, SearchStopsAtTheFirstNonZeroCallback) {
  write("lib/textinf/EV_ABC02", "# events\n1001 \"one\"\nbad line\n1002 \"two\\n\"\n1003 \"three\"\n1004 \"four\"\n");
  struct Seen {
    std::vector<std::string> keys, texts;
  } seen;
  // It captures nothing, so it can be passed as a plain function pointer, and its results go
  // through arg instead. It stops the search at the third key.
  auto third = [](const char* key, const char* text, void* arg) {
    auto* s = static_cast<Seen*>(arg);
    s->keys.push_back(key);
    s->texts.push_back(text);
    return s->keys.size() == 3 ? 1 : 0;
  };
  EXPECT_EQ(textfile_search("EV_ABC", '2', third, &seen), 1);
  // 1004 is missing because the search has stopped, and "bad line" because it never reached the
  // callback.
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"1001", "1002", "1003"}));
  EXPECT_EQ(seen.texts[1], "two\n");
  EXPECT_EQ(logged("Unexpected char at 3 of "), 1u);
  EXPECT_EQ(logged("\" expected."), 1u);
  EXPECT_EQ(textfile_search("EV_ABC", '2', nullptr, nullptr), -1);
  EXPECT_EQ(textfile_search("EV_NONE", '2', third, &seen), -1);
}

TEST_F(Texts, DefaultListingEscapesControlsAndKeepsBlanks) {
  // The control byte 1 is listed as ^A, the backslash and the caret each get a backslash in front,
  // and 0xC8 comes out as its decimal value, \200.
  text_entry table[] = {{"k1", &t_tab, "Can't open %s\n"}, {"k2", &t_quote, "a\x01\\^\xc8"}, {nullptr, nullptr, nullptr}};
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  deftext_dump(table, out);
  // The buffer and its length are up to date only after the close, and the memory then belongs to
  // the caller, who frees it.
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), "k1              \"Can't open %s\\n\"\nk2              \"a^A\\\\\\^\\200\"\n");
  std::free(buf);
}

}  // namespace
