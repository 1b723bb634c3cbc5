// Right-to-left text over a Hebrew locale compiled from tests/fixtures/bidi.tss:
// the right-to-left test, the category tables, the level resolution with
// its phase trace, and the old two-step method.
#include "charsets/tss_bidi.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_width.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Hebrew letters of ISO 8859-8: alef, bet, gimel.
const std::string ALEF = "\xe0", BET = "\xe1", GIMEL = "\xe2";

std::string fixture_source() {
  std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/charsets/tests/fixtures/bidi.tss");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<tss_wc> wide(const std::string& s) {
  std::vector<tss_wc> w(s.size() + 1);
  int32_t n = TSSmbs2wcs_n(w.data(), s.c_str(), static_cast<int32_t>(s.size()), static_cast<int32_t>(w.size()));
  w.resize(static_cast<size_t>(n) + 1);
  return w;
}

std::string resolve(const std::string& in) {
  std::vector<char> out(in.size() + 1, '\x7f');
  TSSbidi_reverse_tssmbs(out.data(), in.c_str(), static_cast<int32_t>(in.size()));
  return out.data();
}

std::string reverse(const std::string& in) {
  std::vector<char> out(in.size() + 1, '\x7f');
  TSSreverse_tssmbs(out.data(), in.c_str(), static_cast<int32_t>(in.size()));
  return out.data();
}

// The old method: visual order, then the reversal.
std::string old_method(const std::string& in) {
  std::vector<char> vis(in.size() + 1), out(in.size() + 1);
  int32_t m = TSSmbs_visual(vis.data(), in.c_str(), static_cast<int32_t>(in.size()));
  EXPECT_EQ(m, static_cast<int32_t>(in.size())) << in;
  TSSreverse_tssmbs(out.data(), vis.data(), m);
  return out.data();
}

struct Bidi : testing::Test {
  tss_zre zre;
  void SetUp() override {
    zre.compile(fixture_source());
    use("he_IL");
  }
  void use(const char* locale) {
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(locale, tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  void TearDown() override { TSSset_debug(0); }
};

TEST_F(Bidi, RightToLeftCharacters) {
  EXPECT_EQ(TSSbidi_on(), 1);
  struct row {
    tss_wc c;
    int rtl;
  } rows[] = {{0xE0, 1}, {0xE4, 1}, {0xFA, 1}, {0xA0, 1}, {'a', 0}, {'1', 0}, {0x7F, 0},
              {0x80, 0}, {0x8B, 0}, {0x9A, 0}, {0x9B7F7F7F, 0} /* in no set */,
              {0x9B212141, 1} /* held by another right-to-left set */};
  for (const row& r : rows) EXPECT_EQ(TSSiswrtl(r.c), r.rtl) << std::hex << r.c;
  EXPECT_EQ(TSSmbs_hasbidi(("ab " + BET).c_str(), 32767), 1);
  EXPECT_EQ(TSSmbs_hasbidi(("ab " + BET).c_str(), 3), 0);  // the limit ends the text
  EXPECT_EQ(TSSmbs_hasbidi("abc 123", 32767), 0);
  EXPECT_EQ(TSSwcs_hasbidi(wide("x" + ALEF).data(), 8192), 1);
  EXPECT_EQ(TSSwcs_hasbidi(wide("x" + ALEF).data(), 1), 0);

  // The same byte in a locale without BIDI is a Latin letter.
  use("en_US");
  EXPECT_EQ(TSSbidi_on(), 0);
  EXPECT_EQ(TSSiswrtl(0xE4), 0);
  EXPECT_EQ(TSSmbs_hasbidi("\xe4", 32767), 0);

  // Four-byte characters are tested whole.
  use("he_MB");
  const std::string Q = "\x9B\x30\x21\xE0";
  EXPECT_EQ(TSSiswrtl(0x9B3021E0), 1);
  EXPECT_EQ(TSSmbs_hasbidi(("a" + Q).c_str(), 32767), 1);
  EXPECT_EQ(TSSmbs_hasbidi(("a" + Q).c_str(), 4), 0);  // cut inside the character
}

TEST_F(Bidi, CategoryTables) {
  // he_IL: built from the fonts, only the Hebrew font's range is R.
  struct row {
    tss_wc c;
    int cat;
  } built[] = {{'a', TSS_BIDI_L}, {'1', TSS_BIDI_EN}, {' ', TSS_BIDI_WS}, {'%', TSS_BIDI_ET}, {',', TSS_BIDI_CS},
               {'.', TSS_BIDI_ES}, {'!', TSS_BIDI_ON}, {0xE0, TSS_BIDI_R}, {0xFA, TSS_BIDI_R}, {0xC4, TSS_BIDI_L},
               {0xFB, TSS_BIDI_L} /* in no range: font 1, default table */, {0x9B3021E0, TSS_BIDI_ON}};
  for (const row& r : built) EXPECT_EQ(TSSbidi_category(r.c), r.cat) << std::hex << r.c;
  int32_t n = 0;
  const tss_bidi_range* t = TSSbidi_table(&n);
  for (int32_t i = 1; i < n; ++i) EXPECT_GT(t[i].from, t[i - 1].to) << i;  // sorted, no overlap
  for (int32_t i = 0; i < n; ++i) EXPECT_NE(t[i].cat, TSS_BIDI_ON) << i;   // runs of ON get no record
  EXPECT_EQ(t[n - 1].to, 0xFFu);  // the run that ends at 255 is recorded

  // An internal factor of 4 keeps the default table, four-byte rows included.
  use("he_MB");
  TSSbidi_table(&n);
  EXPECT_EQ(n, 25);
  EXPECT_EQ(TSSbidi_category(0x9B3021E0), TSS_BIDI_R);
  EXPECT_EQ(TSSbidi_category(0x9B3021FB), TSS_BIDI_ON);
  EXPECT_EQ(TSSbidi_category(0x9B217E7E), TSS_BIDI_L);
  EXPECT_EQ(TSSbidi_category(0xE0), TSS_BIDI_L);

  // The debug print names the table and lists its records.
  TSSset_debug(1);
  testing::internal::CaptureStderr();
  use("en_US");
  std::string s = testing::internal::GetCapturedStderr();
  EXPECT_NE(s.find("Bidicategory for Default\n"
                   "From: 00000009 to: 00000009 cat=SS\n"
                   "From: 00000020 to: 00000020 cat=WS\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("From: 9b3021e0 to: 9b3021fa cat= R\n"), std::string::npos) << s;
  testing::internal::CaptureStderr();
  use("he_IL");
  s = testing::internal::GetCapturedStderr();
  EXPECT_NE(s.find("Bidicategory for Constructed table for BIDI\n"), std::string::npos) << s;
  EXPECT_NE(s.find("From: 000000e0 to: 000000fa cat= R\n"), std::string::npos) << s;
}

TEST_F(Bidi, LevelResolution) {
  struct row {
    std::string in, out;
    const char* why;
  } rows[] = {
      {ALEF + BET + GIMEL + " 123", "123 " + GIMEL + BET + ALEF, "digits in order at the left"},
      {"(" + ALEF + BET + ")", "(" + BET + ALEF + ")", "brackets of an even run are mirrored"},
      {ALEF + "(" + BET, BET + "(" + ALEF, "the middle of an odd run is not"},
      {"%12", "12%", "a terminator at the start stays ON"},
      {"1%2", "1%2", "between digits it is EN"},
      {"abc def", "abc def", "left-to-right text keeps its order"},
      {ALEF + " abc " + BET, BET + " abc " + ALEF, "an embedded Latin word"},
      {ALEF + "\x1b\x14xy" + BET, ALEF + "\x1b\x14xy" + BET, "escape bytes stay at level 0"},
      {"", "", "empty"},
  };
  for (const row& r : rows) EXPECT_EQ(resolve(r.in), r.out) << r.why;

  // Output and input may be the same buffer.
  std::string text = ALEF + BET + " 42";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  TSSbidi_reverse_tssmbs(buf.data(), buf.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(buf.data()), "42 " + BET + ALEF);

  // At most 8191 characters are handled; a broken four-byte character is
  // reordered as its bytes, none lost.
  std::string longer(9000, 'a');
  EXPECT_EQ(resolve(longer).size(), 8191u);
  EXPECT_EQ(resolve("a\x9b\x41"), "A\x9b" "a");
}

// The trace after each phase: characters, categories and levels.
TEST_F(Bidi, PhaseTrace) {
  struct phase {
    const char* name;
    const char* cats;
    const char* levels;
  };
  struct row {
    std::string in;
    std::vector<phase> phases;
  } rows[] = {
      {"%1,2",
       {{"after resolve_explicit_levels", "ET EN CS EN", "  1  1  1  1"},
        {"resolve_weak_type: after change_seperators", "ET EN EN EN", "  1  1  1  1"},
        {"resolve_weak_type: after change_terminators", "ET EN EN EN", "  1  1  1  1"},
        {"after resolve_weak_type", "ON EN EN EN", "  1  1  1  1"},
        {"after resolve_neutrals", " R EN EN EN", "  1  1  1  1"},
        {"after resolve_implicit_levels", " R EN EN EN", "  1  2  2  2"},
        {"after reorder_resolved_levels", "EN EN EN  R", "  0  0  0  0"}}},
      {"1%2 a%",
       {{"after resolve_explicit_levels", "EN ET EN WS  L ET", "  1  1  1  1  1  1"},
        {"resolve_weak_type: after change_terminators", "EN EN EN WS  L ET", "  1  1  1  1  1  1"},
        {"after resolve_weak_type", "EN EN EN WS  L ON", "  1  1  1  1  1  1"},
        // EN before the blank gives R (no strong character before it), L after it.
        {"after resolve_neutrals", "EN EN EN  R  L  R", "  1  1  1  1  1  1"},
        {"after resolve_implicit_levels", "EN EN EN  R  L  R", "  2  2  2  1  2  1"}}},
      {"\xe0\x1b\x03!\x1b\x03",
       {{"after resolve_explicit_levels", " R SS SS ON SS SS", "  1  0  0  1  0  0"},
        {"after resolve_neutrals", " R SS SS ON SS SS", "  1  0  0  1  0  0"},
        {"after resolve_implicit_levels", " R SS SS ON SS SS", "  1  0  0  1  0  0"}}},
  };
  for (const row& r : rows) {
    TSSset_debug(1);
    testing::internal::CaptureStderr();
    resolve(r.in);
    std::string s = testing::internal::GetCapturedStderr();
    TSSset_debug(0);
    EXPECT_EQ(s.rfind("\nbefore TSSbidi_reverse_tssmbs\n", 0), 0u) << s;
    EXPECT_NE(s.find("after TSSbidi_reverse_tssmbs\n"), std::string::npos) << s;
    for (const phase& p : r.phases) {
      size_t at = s.find(std::string(p.name) + "\n");
      ASSERT_NE(at, std::string::npos) << p.name << "\n" << s;
      std::istringstream lines(s.substr(at));
      std::string title, chars, cats, levels;
      std::getline(lines, title);
      std::getline(lines, chars);
      std::getline(lines, cats);
      std::getline(lines, levels);
      // Category names are right-aligned in three columns.
      std::string want_cats;
      std::istringstream names(p.cats);
      for (std::string c; names >> c;) want_cats += std::string(3 - c.size(), ' ') + c;
      EXPECT_EQ(cats, want_cats) << r.in << " " << p.name;
      EXPECT_EQ(levels, p.levels) << r.in << " " << p.name;
    }
  }
  // The unresolved neutral between escape sequences keeps its level.
  EXPECT_EQ(resolve("\xe0\x1b\x03!\x1b\x03"), "\xe0\x1b\x03!\x1b\x03");
}

TEST_F(Bidi, OldMethodFirstStep) {
  struct row {
    std::string in, out;
    std::vector<uint16_t> map;
  } rows[] = {
      {"  ab ", "  ba ", {0, 1, 3, 2, 4}},
      {ALEF + " ab " + BET, ALEF + " ba " + BET, {0, 1, 3, 2, 4, 5}},
      {ALEF + "ab  " + BET, ALEF + " ba " + BET, {0, 3, 2, 1, 4, 5}},  // one blank follows the run
      {"a\x1b\x13xb", "a\x1b\x13xb", {0, 1, 2, 3, 4}},                // escape bytes close runs
      {"ab\x85" "cd", "ba\x85" "dc", {1, 0, 2, 4, 3}},                // so do the reserved codes
      {"", "", {}},
  };
  for (const row& r : rows) {
    auto w = wide(r.in);
    std::vector<tss_wc> out(TSS_WBUF, 0xFFFF);
    std::vector<uint16_t> map(TSS_WBUF, 0xFFFF);
    int32_t n = TSSbidi_wcs_visual(out.data(), w.data(), TSS_WBUF - 1, map.data());
    ASSERT_EQ(n, static_cast<int32_t>(r.map.size())) << r.in;
    EXPECT_EQ(out[static_cast<size_t>(n)], 0u);
    std::string got;
    for (int32_t i = 0; i < n; ++i) got += static_cast<char>(out[static_cast<size_t>(i)]);
    EXPECT_EQ(got, r.out) << r.in;
    EXPECT_EQ(std::vector<uint16_t>(map.begin(), map.begin() + n), r.map) << r.in;
  }
  // The limit ends the text.
  auto w = wide("abcd");
  tss_wc out[8];
  EXPECT_EQ(TSSbidi_wcs_visual(out, w.data(), 2, nullptr), 2);
  EXPECT_EQ(out[0], tss_wc('b'));
}

TEST_F(Bidi, OldMethod) {
  EXPECT_EQ(TSSmbs_hasbidi("  abc   ", 32767), 0);
  EXPECT_EQ(old_method("  abc   "), "   abc  ");  // leading and trailing blanks exchanged
  EXPECT_EQ(old_method(ALEF + BET + " abc def " + GIMEL), GIMEL + " abc def " + BET + ALEF);
  EXPECT_EQ(old_method(ALEF + " 12"), "12 " + ALEF);
}

TEST_F(Bidi, Reversal) {
  const std::string Q = "\x9B\x21\x41\x42";
  struct row {
    std::string in, out;
    const char* why;
  } rows[] = {
      {"abc", "cba", "plain"},
      {"a" + Q + "b", "b" + Q + "a", "four-byte characters keep their byte order"},
      {"ab\x1b\x14xyc", "c\x1b\x14xyba", "ESC 0x14 x y stays whole"},
      {"a\x1b\x03" "b\x1b\x13q", "\x1b\x13q" "b\x1b\x03" "a", "sequences in the order reversed"},
      {"a\x8b" "b\x8c" "c", "c\x8b" "b\x8c" "a", "feature codes keep their order"},
      {"\x8b\x1b\x14\x8c\x8d" "a\x8e", "\x8b" "a\x1b\x14\x8c\x8d\x8e", "a feature code inside a sequence is its byte"},
      {"a\x9b\x41", "\x41\x9b" "a", "a broken four-byte character is bytes"},
      {"", "", "empty"},
  };
  for (const row& r : rows) EXPECT_EQ(reverse(r.in), r.out) << r.why;

  // The byte count ends the text, and so does a zero byte.
  char out[8];
  TSSreverse_tssmbs(out, "abcdef", 3);
  EXPECT_STREQ(out, "cba");
  TSSreverse_tssmbs(out, "ab\0cd", 5);
  EXPECT_STREQ(out, "ba");
  // In place.
  char buf[] = "xy\x1b\x14" "12z";
  TSSreverse_tssmbs(buf, buf, static_cast<int32_t>(sizeof buf - 1));
  EXPECT_STREQ(buf, "z\x1b\x14" "12yx");
}

TEST_F(Bidi, ManySequencesAndFeatures) {
  // More than 256 escape sequences: every one stays whole.
  std::string in, want;
  for (int i = 0; i < 300; ++i) in += "\x1b\x13" + std::string(1, static_cast<char>('a' + i % 26)) + "-";
  for (int i = 299; i >= 0; --i) want += "-\x1b\x13" + std::string(1, static_cast<char>('a' + i % 26));
  {
    tss_capture cap;
    EXPECT_EQ(reverse(in), want);
    EXPECT_EQ(cap.count(), 0u) << cap.all();
  }
  // More than 256 feature codes: message 45, and the excess is left out.
  std::string feats;
  for (int i = 0; i < 258; ++i) feats += static_cast<char>(0x8B + i % 16) + std::string("x");
  tss_capture cap;
  std::string got = reverse(feats);
  ASSERT_EQ(cap.count(), 1u);
  EXPECT_EQ(tss_reports()[0].flags, TSS_WARN);
  EXPECT_EQ(tss_reports()[0].text, "(he_IL) *** Error in TSSreverse_tssmbs:\nToo many code features (>256)\n");
  ASSERT_EQ(got.size(), feats.size() - 2);
  // The first 256 feature codes, in the text's order, then nothing more.
  std::string kept;
  for (char c : got)
    if (c != 'x') kept += c;
  ASSERT_EQ(kept.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(kept[i]), 0x8B + i % 16) << i;
}

TEST_F(Bidi, FittingReordersThroughTheSlots) {
  // The fitting of a text for display uses the filled slots.
  char out[32];
  char* end = nullptr;
  std::string in = ALEF + BET + " 12";
  TSSmbs_fit_width(out, in.c_str(), static_cast<int32_t>(in.size()), sizeof out, 10, &end, '>', TSS_FIT_BIDI);
  EXPECT_EQ(std::string(out), "12 " + BET + ALEF);
}

struct OldBidi : Bidi {
  void SetUp() override {
    ::setenv("OLD_BIDI", "1", 1);
    Bidi::SetUp();
  }
  void TearDown() override {
    ::unsetenv("OLD_BIDI");
    Bidi::TearDown();
  }
};

TEST_F(OldBidi, FixedRange) {
  use("en_US");
  EXPECT_EQ(TSSiswrtl(0xE4), 1);
  EXPECT_EQ(TSSiswrtl(0xDF), 0);
  EXPECT_EQ(TSSiswrtl(0xFB), 0);
  EXPECT_EQ(TSSiswrtl(0x9B214142), 0);
  EXPECT_EQ(TSSmbs_hasbidi("ab\xe4", 32767), 1);
  EXPECT_EQ(TSSmbs_hasbidi("\x9b\x21\xe4\x42", 32767), 0);  // inside a four-byte character
  tss_wc w[] = {'a', 0x9B2141E4, 0};
  EXPECT_EQ(TSSwcs_hasbidi(w, 8192), 0);
  // The flag is read once, at start-up.
  ::unsetenv("OLD_BIDI");
  use("he_IL");
  EXPECT_EQ(TSSiswrtl(0xE4), 1);
  EXPECT_EQ(TSSiswrtl(0xA0), 0);
}

}  // namespace
