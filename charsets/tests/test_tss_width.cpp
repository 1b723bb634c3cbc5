// Display widths, columns, characters at columns and the cut of a text to a
// width, over a set whose two-byte codes use a double-width font.
#include "charsets/tss_width.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_locale.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// W: a four-byte character of the double-width font; N: one of the narrow
// font; Z: one whose range has font number 0; X: in no range.
const std::string W = "\x9B\x01\x81\x41";
const std::string N = "\x9B\x01\x82\x41";
const std::string Z = "\x9B\x01\x83\x41";
// The same characters as single values, with the four bytes in order from the high end: 9B 01 81
// 41 becomes 0x9B018141. XC ends in 7F7F, below the first two-byte range.
constexpr tss_wc WC = 0x9B018141, NC = 0x9B018241, ZC = 0x9B018341, XC = 0x9B017F7F;

// A character takes at least one byte, so size + 1 entries are enough. The final resize keeps one
// entry past the count, which holds the terminating zero.
std::vector<tss_wc> wide(const std::string& s) {
  std::vector<tss_wc> w(s.size() + 1);
  int32_t n = TSSmbs2wcs_n(w.data(), s.c_str(), static_cast<int32_t>(s.size()), static_cast<int32_t>(w.size()));
  w.resize(static_cast<size_t>(n) + 1);
  return w;
}

// Compiles a small set whose two-byte ranges differ in their font number, so width depends on the
// second byte of the code alone. Tests start in locale w; TearDown clears the process-wide hooks
// and any suspension a test left behind.
struct Width : testing::Test {
  tss_zre zre;
  void SetUp() override {
    // Lead 81 uses font 2, 82 font 1 and 83 font 0; both locales give font 1 one column and font 2
    // two. Locale r differs from w by its trailing 1, and the right-to-left tests switch to it.
    // Bytes 80 to 9F are in no range by themselves.
    zre.compile("set 0 WIDE\n width 2\n"
                " range 0x01-0x7F\n"
                " range 0x8140-0x817E bytes 2 font 2 to 0x9B018140\n"
                " range 0x8240-0x827E bytes 2 font 1 to 0x9B018240\n"
                " range 0x8340-0x837E bytes 2 font 0 to 0x9B018340\n"
                " range 0xA0-0xFF\n"
                "end\n"
                "locale w: WIDE, C\n"
                "locale r: WIDE, C, 1, 255, 32, 122, 1, 255, 32, 122, 1\n"
                "font w narrow 1\nfont w wide 2\n"
                "font r narrow 1\nfont r wide 2\n");
    use("w");
  }
  // A failing ASSERT leaves this helper but not the test that called it, so later checks of that
  // test still run, in the wrong locale.
  void use(const char* locale) {
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(locale, tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  void TearDown() override {
    tss_hooks_install({});
    TSSbidi_resume();
  }
};

TEST_F(Width, CharacterWidths) {
  struct row {
    tss_wc c;
    int32_t width;
  } rows[] = {
      {0, 0},    {0x01, 0}, {0x1F, 0}, {' ', 1},  {'~', 1},  {0x7F, 0}, {0x80, 1}, {0x8A, 1},
      {0x8B, 0}, {0x9A, 0}, {0x9B, 0}, {0x9F, 0}, {0xA0, 1}, {0xFF, 1}, {WC, 2},   {NC, 1},
      {ZC, 1},  // a range without a font counts one column
  };
  tss_capture cap;
  // Rows from 0x80 to 0x9F lie in no range of the set and still must not raise a report; the empty
  // capture afterwards proves it. XC, a four-byte character without a range, is the case that does
  // report.
  for (const row& r : rows) EXPECT_EQ(TSSwc_width(r.c), r.width) << std::hex << r.c;
  EXPECT_EQ(cap.count(), 0u) << cap.all();
  EXPECT_EQ(TSSwc_width(XC), 0);
  EXPECT_TRUE(cap.has("*** Error in TSSwc_width:\nCan't convert TSS character 0x9b017f7f\n")) << cap.all();
}

TEST_F(Width, TextWidths) {
  tss_capture cap;
  EXPECT_EQ(TSSmbs_width(("ab" + W).c_str()), 4);
  EXPECT_EQ(TSSwcs_width(wide("ab" + W).data()), 4);
  // Escape sequences, controls and feature codes take no columns.
  std::string esc = "a\x1b\x13xb\x1b\x16\x01\x02\x23yzw" + N + "\x8c\x01";
  EXPECT_EQ(TSSmbs_width(esc.c_str()), 3);
  EXPECT_EQ(TSSwcs_width(wide(esc).data()), 3);
  // The limit counts bytes; a four-byte character cut by it ends the walk.
  EXPECT_EQ(TSSmbs_width_n(("ab" + W + "c").c_str(), 5), 2);
  // Six bytes take in all of W: 1 + 1 + 2 = 4. With five, W is short of one byte and adds nothing.
  EXPECT_EQ(TSSmbs_width_n(("ab" + W + "c").c_str(), 6), 4);
  // The NUL ends the walk before the limit of six does.
  EXPECT_EQ(TSSmbs_width_n("abc\0de", 6), 3);
  EXPECT_EQ(cap.count(), 0u) << cap.all();
  // A character in no range counts nothing; the walk goes on.
  tss_wc text[] = {'a', XC, 'b', 0};
  EXPECT_EQ(TSSwcs_width(text), 2);
  EXPECT_TRUE(cap.has("*** Error in TSSwcs_width:\nCan't convert TSS character 0x9b017f7f\n")) << cap.all();
}

TEST_F(Width, SingleByteModeCountsFourByteCharactersOnce) {
  // Drops the set that SetUp made current. Without fonts to ask, W counts one column instead of
  // two, so the text gives 3.
  tss_library_reset();
  TSSdefault_locale();
  tss_capture cap;
  EXPECT_EQ(TSSmbs_width(("ab" + W).c_str()), 3);
  EXPECT_EQ(TSSwc_width(WC), 1);
  EXPECT_EQ(TSSmbs_width("a\x01\x8c" "b"), 2);
  EXPECT_EQ(cap.count(), 0u) << cap.all();
}

TEST_F(Width, SystemLayerMeasuresAndCasesThroughTheLibrary) {
  // The lower layer reaches the character-set code through this table, so its width of "ab" and W
  // must equal the one measured directly, 4. The hooks are taken out at the end because the
  // fixture's TearDown clears another table.
  al_hooks_install({.tss = &tss_al_hooks});
  std::string t = "ab" + W;
  EXPECT_EQ(al_tss_width(t.c_str(), t.size()), 4);
  char up[] = "ab\xe9";
  al_tss_upper(up, sizeof up);
  EXPECT_STREQ(up, "AB\xc9");
  al_hooks_install({});
}

TEST_F(Width, ScreenColumnOfACharacter) {
  auto five = wide("abcde");
  // Position 7 lies two past a text of five columns. With the flag, positions beyond the end count
  // one column each, 5 + 2 = 7; without it the answer is -1.
  EXPECT_EQ(TSSwcs_scrpos(five.data(), 7, nullptr, TSS_SCR_PAST_END), 7);
  EXPECT_EQ(TSSwcs_scrpos(five.data(), 7, nullptr, 0), -1);
  EXPECT_EQ(TSSwcs_scrpos(five.data(), 5, nullptr, 0), -1);  // the terminator
  EXPECT_EQ(TSSwcs_scrpos(five.data(), 5, nullptr, TSS_SCR_PAST_END), 5);
  EXPECT_EQ(TSSwcs_scrpos(five.data(), -1, nullptr, TSS_SCR_PAST_END), -1);

  // W is one entry here, so the indexes are a 0, W 1, the sequence 2 to 4, b 5 and the terminator
  // 6. The sequence adds no width, which is why entries 2 to 5 share column 3.
  auto mixed = wide("a" + W + "\x1b\x13x" "b");
  struct row {
    int32_t pos, col;
  } rows[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, -1}};
  for (const row& r : rows) EXPECT_EQ(TSSwcs_scrpos(mixed.data(), r.pos, nullptr, 0), r.col) << r.pos;
  uint16_t widths[8] = {};
  // Asks for entry 1, but the array receives the widths of the whole text, not just those up to
  // that entry.
  EXPECT_EQ(TSSwcs_scrpos(mixed.data(), 1, widths, 0), 1);
  const uint16_t want[] = {1, 2, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(want, want + 6, widths));
  EXPECT_EQ(TSSmbs_scrpos(("a" + W + "b").c_str(), 32767, 2), 3);
  // Five bytes cover a and W, so entry 2 is already the end and has no column.
  EXPECT_EQ(TSSmbs_scrpos(("a" + W + "b").c_str(), 5, 2), -1);  // the limit ends the text
}

TEST_F(Width, CharacterAtAColumn) {
  // Column 2 is the right half of W and leads to W itself. Column 3 leads to entry 3, since 8C at
  // entry 2 takes no column. The widths add up to 1 + 2 + 1 = 4, the total expected with -1.
  auto t = wide("a" + W + "\x8c" "b");
  struct row {
    int32_t col, index;
  } rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, -1}, {-1, -1}};
  for (const row& r : rows) {
    // The preset -5 must survive a successful lookup, which shows that the total is written for a
    // miss and left alone otherwise.
    int32_t total = -5;
    EXPECT_EQ(TSSwcs_width_pos_ex(t.data(), r.col, &total), r.index) << r.col;
    EXPECT_EQ(total, r.index < 0 ? 4 : -5) << r.col;  // the total only comes with -1
  }
  EXPECT_EQ(TSSwcs_width_pos(t.data(), 2), 1);

  // Past the end: the bytes of the limit after the NUL are one column each.
  const char padded[10] = {'a', 'b'};
  struct pad_row {
    int32_t limit, col, index;
  } pads[] = {{10, 1, 1}, {10, 2, 2}, {10, 5, 5}, {10, 9, 9}, {10, 10, -1}, {2, 2, -1}, {3, 2, 2}, {3, 3, -1}};
  // With limit 3 the two letters and the NUL give columns 0 to 2, so column 3 misses. With limit 2
  // the NUL lies outside and column 2 misses already.
  for (const pad_row& r : pads) EXPECT_EQ(TSSmbs_strpos(padded, r.limit, r.col), r.index) << r.limit << "/" << r.col;
  EXPECT_EQ(TSSmbs_strpos(("a" + W).c_str(), 32767, 2), 1);
}

// One call and its result: len limits the input in bytes, size the output in bytes, width the
// columns. The count is in characters: N and W together give 2 for eight bytes and three columns.
// Neither padding nor the fill byte is counted, so "a" padded to three columns gives 1.
struct fit_row {
  std::string in;
  int32_t len, size, width, flags;
  std::string out;
  int32_t count;
  bool terminated;
};

TEST_F(Width, FitToAWidth) {
  // In the first row abc uses three of four columns and W needs two, so the fill byte takes the
  // fourth. Where size is the limit, a character is dropped whole: with size 5, "ab" leaves three
  // bytes, W needs four, and the output ends after "ab".
  const fit_row rows[] = {
      {"abc" + W + "d", 32767, 32, 4, 0, "abc>", 3, true},  // a double-width character at the fourth column
      {"a", 32767, 32, 3, TSS_FIT_PAD, "a  ", 1, true},
      {"x\x1b\x13yz", 32767, 32, 5, TSS_FIT_NO_ESC, "xz", 2, true},
      {"x\x1b\x13yz", 32767, 32, 5, 0, "x\x1b\x13yz", 2, true},
      {"ab\ncd", 32767, 32, 5, 0, "ab", 2, true},
      {"a\x8c" "b\x81" "c", 32767, 32, 9, TSS_FIT_NO_FEATURE, "ab\x81" "c", 4, true},
      {"a\x8c" "b\x81" "c", 32767, 32, 9, TSS_FIT_NO_CONTROL, "a\x8c" "bc", 4, true},
      {"a\x8c" "b\x81" "c", 32767, 32, 9, TSS_FIT_NO_FEATURE | TSS_FIT_NO_CONTROL, "abc", 3, true},
      {"abcd", 32767, 32, 3, 0, "abc", 3, true},
      // With the width used up only what takes no width follows.
      {"abc\x1b\x03\x01" "d", 32767, 32, 3, 0, "abc\x1b\x03\x01", 3, true},
      {"abc\x1b\x13XYd", 32767, 32, 3, 0, "abc\x1b\x13X", 3, true},
      {"abc" + W, 32767, 32, 3, 0, "abc", 3, true},
      {"abc\x8c\x01", 32767, 32, 3, TSS_FIT_NO_FEATURE, "abc\x01", 3, true},
      {"\x01" "abc", 32767, 32, 0, 0, "\x01", 0, true},
      {N + W + "a", 32767, 32, 3, 0, N + W, 2, true},
      {"abcdef", 2, 32, 10, 0, "ab", 2, true},
      // The output size: no terminator when the room is used up.
      {"abcdef", 32767, 3, 10, 0, "abc", 3, false},
      {"a", 32767, 3, 5, TSS_FIT_PAD, "a  ", 1, false},
      {"a" + W, 32767, 2, 2, 0, "a", 1, true},       // no room for the fill byte
      {"ab" + W, 32767, 5, 10, 0, "ab", 2, true},    // no room for the whole character
      {"a\x1b\x14xy", 32767, 3, 5, 0, "a", 1, true},  // nor for the whole sequence
      {"", 32767, 8, 2, TSS_FIT_PAD, "  ", 0, true},
  };
  for (const fit_row& r : rows) {
    char out[64];
    // The filler is not zero, so a missing terminator shows at *end. The buffer is larger than the
    // size passed in any row, which keeps that read in bounds even when the room is used up.
    std::memset(out, 'Q', sizeof out);
    char* end = nullptr;
    int32_t n = TSSmbs_fit_width(out, r.in.c_str(), r.len, r.size, r.width, &end, '>', r.flags);
    ASSERT_NE(end, nullptr);
    std::string got(out, static_cast<size_t>(end - out));
    EXPECT_EQ(got, r.out) << "input \"" << r.in << "\" flags " << r.flags;
    EXPECT_EQ(n, r.count) << "input \"" << r.in << "\"";
    EXPECT_EQ(*end == '\0', r.terminated) << "input \"" << r.in << "\"";
  }
  char* end = nullptr;
  char one[1];
  // With no room at all nothing is written, not even a terminator, and the end pointer is the
  // start of the buffer.
  EXPECT_EQ(TSSmbs_fit_width(one, "abc", 3, 0, 3, &end, '>', 0), 0);
  EXPECT_EQ(end, one);
}

// Random texts of lead bytes, escapes, controls and letters in buffers of
// exactly their length (no terminator): nothing may read past the length,
// and the output stays within its size.
TEST_F(Width, RandomTextsStayInBounds) {
  // Mixes the pieces of W and of escape sequences with plain letters, so that lead bytes and
  // sequences are often cut off by the end of the text.
  const unsigned char alphabet[] = {'a', ' ', 0x1B, 0x13, 0x14, 0x16, 0x30, 0x9B, 0x01, 0x81, 0x41, 0x8C, 0x85,
                                    '\n', 0x00, 0xE9, 0x7F, 0x83, 0x23};
  std::mt19937 rng(11);
  tss_capture cap;
  for (int round = 0; round < 3000; ++round) {
    size_t len = rng() % 24;
    auto in = std::make_unique<char[]>(len ? len : 1);
    for (size_t k = 0; k < len; ++k) in[k] = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    auto n = static_cast<int32_t>(len);
    int32_t size = static_cast<int32_t>(rng() % 12);
    auto out = std::make_unique<char[]>(static_cast<size_t>(size) + 1);
    char* end = nullptr;
    // The random flags leave out the two that ask for reordering, because this fixture installs no
    // right-to-left hooks.
    int32_t count = TSSmbs_fit_width(out.get(), in.get(), n, size, static_cast<int32_t>(rng() % 8), &end,
                                     '>', static_cast<int>(rng() % 256) & ~(TSS_FIT_BIDI | TSS_FIT_REORDER));
    ASSERT_GE(count, 0);
    ASSERT_LE(end - out.get(), size > 0 ? size : 0);
    EXPECT_GE(TSSmbs_width_n(in.get(), n), 0);
    // The answers for random columns are not compared; these calls are here for the reads they
    // make.
    TSSmbs_strpos(in.get(), n, static_cast<int32_t>(rng() % 30));
    TSSmbs_scrpos(in.get(), n, static_cast<int32_t>(rng() % 30));
  }
}

// Stand-ins for the right-to-left module: bytes 0xE0-0xFA are right-to-left,
// and the visual order is the whole text reversed.
int calls_bidi = 0, calls_visual = 0, calls_reverse = 0;

int fake_hasbidi(const tss_wc* w, int32_t limit) {
  for (int32_t i = 0; i < limit && w[i]; ++i)
    if (w[i] >= 0xE0 && w[i] <= 0xFA) return 1;
  return 0;
}
// The map gives, for a place in visual order, the logical index shown there: three characters give
// 2, 1, 0. The output needs room for the terminator after n entries.
int32_t fake_wcs_visual(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map) {
  int32_t n = 0;
  while (n < limit && w[n]) ++n;
  for (int32_t i = 0; i < n; ++i) {
    out[i] = w[n - 1 - i];
    if (map) map[i] = static_cast<uint16_t>(n - 1 - i);
  }
  out[n] = 0;
  return n;
}
// Works on a copy, so input and output may be the same buffer. It turns bytes, not characters,
// around, which would tear a four-byte character apart; the texts that reach it in this file are
// made of single bytes.
void reverse_bytes(char* out, const char* in, int32_t n) {
  std::string s(in, static_cast<size_t>(n));
  std::reverse(s.begin(), s.end());
  std::memcpy(out, s.data(), s.size());
  out[n] = '\0';
}
void fake_bidi_reverse(char* out, const char* in, int32_t n) {
  ++calls_bidi;
  reverse_bytes(out, in, n);
}
// Copies the text unchanged and just counts the call. In the two-step method the visible reversal
// therefore comes from fake_reverse alone, and the expected text is reversed once.
int32_t fake_mbs_visual(char* out, const char* in, int32_t n) {
  ++calls_visual;
  std::memcpy(out, in, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}
void fake_reverse(char* out, const char* in, int32_t n) {
  ++calls_reverse;
  reverse_bytes(out, in, n);
}

struct BidiWidth : Width {
  void SetUp() override {
    Width::SetUp();
    // Static, so that the pointer handed to the library stays valid after SetUp returns.
    static const tss_bidi_hooks bidi = {.wcs_hasbidi = fake_hasbidi,
                                        .wcs_visual = fake_wcs_visual,
                                        .bidi_reverse_tssmbs = fake_bidi_reverse,
                                        .mbs_visual = fake_mbs_visual,
                                        .reverse_tssmbs = fake_reverse};
    tss_hooks_install({.bidi = &bidi});
    calls_bidi = calls_visual = calls_reverse = 0;
    al_settings.unicode_l2d = 1;
  }
};

TEST_F(BidiWidth, ColumnsCountFromTheRightInVisualOrder) {
  use("r");
  // The letter a comes last in visual order and so has column 0 counted from the right; e5, first
  // in visual order, has column 3.
  auto t = wide("ab\xe4\xe5");  // visual order: e5 e4 b a
  struct row {
    int32_t pos, col;
  } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, -1}};
  for (const row& r : rows) EXPECT_EQ(TSSwcs_scrpos(t.data(), r.pos, nullptr, 0), r.col) << r.pos;
  for (const row& r : rows) {
    // The terminator's row has no column to look up, so it is left out of the way back from column
    // to position.
    if (r.col < 0) continue;
    EXPECT_EQ(TSSwcs_width_pos(t.data(), r.col), r.pos) << r.col;
  }
  int32_t total = 0;
  EXPECT_EQ(TSSwcs_width_pos_ex(t.data(), 4, &total), -1);
  EXPECT_EQ(total, 4);

  // Widths come in visual order.
  auto d = wide("a" + W + "\xe4");  // visual: e4 W a
  uint16_t widths[4] = {};
  EXPECT_EQ(TSSwcs_scrpos(d.data(), 0, widths, 0), 0);
  // The column is the sum of the widths from the character to the right edge, less one. For W that
  // is 2 + 1 - 1 = 2, for e4 it is 1 + 2 + 1 - 1 = 3.
  EXPECT_EQ(TSSwcs_scrpos(d.data(), 1, widths, 0), 2);
  EXPECT_EQ(TSSwcs_scrpos(d.data(), 2, widths, 0), 3);
  EXPECT_EQ(widths[0], 1);
  EXPECT_EQ(widths[1], 2);
  EXPECT_EQ(widths[2], 1);

  // Suspended, or without right-to-left characters, nothing reorders.
  TSSbidi_suspend();
  EXPECT_EQ(TSSwcs_scrpos(d.data(), 1, nullptr, 0), 1);
  // Suspension wins over the flag: even an explicit request for reordering gives the logical
  // column 1.
  EXPECT_EQ(TSSwcs_scrpos(d.data(), 1, nullptr, TSS_SCR_REORDER), 1);
  EXPECT_EQ(TSSwcs_width_pos(d.data(), 1), 1);
  TSSbidi_resume();
  auto ltr = wide("a" + W);  // visual, when asked for: W a
  EXPECT_EQ(TSSwcs_scrpos(ltr.data(), 1, nullptr, 0), 1);
  EXPECT_EQ(TSSwcs_scrpos(ltr.data(), 1, nullptr, TSS_SCR_REORDER), 2);
  EXPECT_EQ(TSSwcs_width_pos(ltr.data(), 0), 0);
}

// The hooks are installed, but locale w keeps logical order: W is at column 1 although the text
// holds a right-to-left byte. With the flag it gets 2, the same as in locale r.
TEST_F(BidiWidth, LeftToRightLocaleReordersOnlyWhenAsked) {
  auto t = wide("a" + W + "\xe4");
  EXPECT_EQ(TSSwcs_scrpos(t.data(), 1, nullptr, 0), 1);
  EXPECT_EQ(TSSwcs_scrpos(t.data(), 2, nullptr, 0), 3);
  EXPECT_EQ(TSSwcs_scrpos(t.data(), 1, nullptr, TSS_SCR_REORDER), 2);
  EXPECT_EQ(TSSwcs_width_pos(t.data(), 3), 2);
}

// The call counters tell the methods apart where the output alone cannot. With unicode_l2d at 1 a
// single hook does the work; at 0 the visual step is followed by a reversal. TSS_FIT_REVERSE asks
// for the plain reversal and skips the others.
TEST_F(BidiWidth, FittedOutputChoosesTheReordering) {
  struct row {
    const char* locale;
    int l2d;
    std::string in;
    int flags;
    std::string out;
    int bidi, visual, reverse;
  } rows[] = {
      {"r", 1, "abc", TSS_FIT_BIDI, "cba", 1, 0, 0},                // level resolution, any text
      {"r", 0, "abc", TSS_FIT_BIDI, "abc", 0, 0, 0},                // pure 7-bit: left alone
      {"r", 0, "ab\xe4", TSS_FIT_BIDI, "\xe4" "ba", 0, 1, 1},       // old two-step method
      {"r", 0, "ab\xe4", TSS_FIT_BIDI | TSS_FIT_REVERSE, "\xe4" "ba", 0, 0, 1},
      {"w", 1, "ab\xe4", TSS_FIT_BIDI, "ab\xe4", 0, 0, 0},          // BIDI off
      {"w", 1, "ab\xe4", TSS_FIT_REORDER, "\xe4" "ba", 1, 0, 0},
      {"w", 0, "ab\xe4", TSS_FIT_REORDER, "\xe4" "ba", 0, 1, 1},
      {"w", 1, "ab\xe4", TSS_FIT_REORDER | TSS_FIT_REVERSE, "\xe4" "ba", 0, 0, 1},
      {"w", 1, "abc", TSS_FIT_REORDER, "abc", 0, 0, 0},
  };
  for (const row& r : rows) {
    use(r.locale);
    al_settings.unicode_l2d = r.l2d;
    calls_bidi = calls_visual = calls_reverse = 0;
    char out[32];
    char* end = nullptr;
    // The texts hold one-byte characters of one column each and fit the width of 10, so the count
    // equals the input size.
    EXPECT_EQ(TSSmbs_fit_width(out, r.in.c_str(), 32767, sizeof out, 10, &end, '>', r.flags),
              static_cast<int32_t>(r.in.size()));
    EXPECT_EQ(std::string(out), r.out) << r.locale << " " << r.in << " " << r.flags;
    EXPECT_EQ(end, out + r.out.size());
    EXPECT_EQ(calls_bidi, r.bidi) << r.locale << " " << r.in << " " << r.flags;
    EXPECT_EQ(calls_visual, r.visual) << r.locale << " " << r.in << " " << r.flags;
    EXPECT_EQ(calls_reverse, r.reverse) << r.locale << " " << r.in << " " << r.flags;
  }
  // The fill-byte exit returns before any reordering.
  use("r");
  char out[32];
  char* end = nullptr;
  // The a takes one of two columns and W needs two, so '>' fills the second. The output stays "a>"
  // although locale r with this flag reverses even plain letters.
  EXPECT_EQ(TSSmbs_fit_width(out, ("a" + W).c_str(), 32767, sizeof out, 2, &end, '>', TSS_FIT_BIDI), 1);
  EXPECT_STREQ(out, "a>");
  EXPECT_EQ(calls_bidi, 0);
}

}  // namespace
