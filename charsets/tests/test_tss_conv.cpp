// Conversions between the internal form and external encodings, in a
// two-byte set and in single-byte mode.
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_locale.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Checks conversions between internal text, where a lead byte 0x9B opens a four-byte character,
// and external bytes: the result codes, the text left in the output and the reports made. The
// fixture compiles a small two-byte set and makes its locale current, and its tests convert
// through that shared state. The last test switches to the built-in single-byte locale instead,
// where bytes are largely copied. B spells out byte strings by number, which keeps high and zero
// bytes readable.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A width-2 set: single bytes 0x20-0x7E and two-byte codes with lead bytes
// 0x81 and 0x82.
struct WideSet : testing::Test {
  tss_zre zre;
  void SetUp() override {
    // External 0x8140 becomes internal 0x9B018140, so a two-byte code grows to four bytes inside.
    // The output sizes and results below follow from that.
    zre.compile("set 0 WIDE\n width 2\n"
                " range 0x20-0x7E\n"
                " range 0x8140-0x817E bytes 2 font 2 to 0x9B018140\n"
                " range 0x8240-0x827E bytes 2 font 2 to 0x9B018240\n"
                "end\n"
                "locale w: WIDE, C\n"
                "font w narrow 1\nfont w wide 2\n");
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale("w", tss_capture_hook), 0) << cap.all();
  }
  // TSSsetlocale also changes the C locale of the process, which would otherwise carry over into
  // later tests.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(WideSet, ExternalToInternalTakesCodesGreedily) {
  char out[32];
  tss_capture cap;
  // 32767 is far more than the text holds, so the terminator ends the input. The result counts
  // output bytes without the terminator: 1 for A and 4 for the code.
  EXPECT_EQ(TSSext2tss_n(out, "A\x81\x40", 32767, sizeof out, 0), 5);
  EXPECT_EQ(std::string(out), B({0x41, 0x9B, 0x01, 0x81, 0x40}));
  // Four input bytes cover A, the code and B, giving 1 + 4 + 1 = 6. The literal is split because B
  // and C are hex digits and would join the escape.
  EXPECT_EQ(TSSext2tss_n(out, "A\x81\x40" "BC", 4, sizeof out, 0), 6);  // the length bounds the input
  EXPECT_EQ(std::string(out), B({0x41, 0x9B, 0x01, 0x81, 0x40, 0x42}));
  EXPECT_EQ(TSSext2tss_n(out, "", 10, sizeof out, 0), 0);
  EXPECT_EQ(cap.count(), 0u);
}

TEST_F(WideSet, UnconvertibleBytesSkippedOrRefused) {
  char out[32];
  tss_capture cap;
  // Without the skip flag: -3 and the characters before it.
  EXPECT_EQ(TSSext2tss_n(out, "AB\x01" "C", 32767, sizeof out, 0), -3);
  EXPECT_EQ(std::string(out), "AB");
  // The byte 0x01 is no code by itself, so the next byte is joined to it: 0x01 and 0x43 make the
  // reported 0x143.
  EXPECT_TRUE(cap.has("*** Error in TSSextmbs_n2tsswcs_n:\nCan't convert EXT character 0x143\n")) << cap.all();
  // With it: reported and dropped (with the byte taken while looking for a code).
  EXPECT_EQ(TSSext2tss_n(out, "AB\x01" "C" "D", 32767, sizeof out, 1), 3);
  EXPECT_EQ(std::string(out), "ABD");
  // Here no byte follows 0x01, so it is dropped alone.
  EXPECT_EQ(TSSext2tss_n(out, "AB\x01", 32767, sizeof out, 1), 2);
  EXPECT_EQ(std::string(out), "AB");
  for (const auto& r : tss_reports()) EXPECT_EQ(r.flags, TSS_WARN);
}

TEST_F(WideSet, SmallOutputReportsAndStops) {
  char out[8];
  tss_capture cap;
  // The character needs four bytes and the terminator a fifth. The report names 2, the size 3 less
  // the terminator.
  EXPECT_EQ(TSSext2tss_n(out, "\x81\x40", 32767, 3, 0), -1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_TRUE(cap.has("*** Error in TSSextmbs_n2tssmbs_n:\nTarget string (2) not big enough (source 32767)\n"))
      << cap.all();
  // Size 6 leaves five bytes for text. After ab the character would need a sixth, so it is left
  // out whole and the text before it stays terminated.
  EXPECT_EQ(TSSext2tss_n(out, "ab\x81\x40", 32767, 6, 0), -1);
  EXPECT_EQ(std::string(out), "ab");
  EXPECT_EQ(TSSext2tss_n(out, "ab", 32767, 0, 0), -1);
}

TEST_F(WideSet, InternalToExternalAndBack) {
  std::string tss = "a" + B({0x9B, 0x01, 0x82, 0x7E, 0x8C, 0x80}) + "z";
  char ext[32];
  tss_capture cap;
  // The feature code 0x8C is dropped, the reserved control 0x80 kept.
  EXPECT_EQ(TSStss2ext_n(ext, tss.c_str(), 32767, sizeof ext), 5);
  EXPECT_EQ(std::string(ext), B({'a', 0x82, 0x7E, 0x80, 'z'}));
  // The unbounded form goes through wide characters and passes every reserved code.
  EXPECT_EQ(TSStssmbs2extmbs(ext, tss.c_str()), 6);
  EXPECT_EQ(std::string(ext), B({'a', 0x82, 0x7E, 0x8C, 0x80, 'z'}));
  // Output too small: message 41 with the size and the input length.
  EXPECT_EQ(TSStss2ext_n(ext, tss.c_str(), 32767, 3), -1);
  EXPECT_EQ(std::string(ext), "a");
  EXPECT_TRUE(cap.has("*** Error in TSStssmbs_n2extmbs_n:\nTarget string (3) not big enough (source 32767)\n"));
  // Ends inside a four-byte character.
  EXPECT_EQ(TSStss2ext_n(ext, "a\x9B\x21", 32767, sizeof ext), -2);
  EXPECT_EQ(std::string(ext), "a");
  EXPECT_TRUE(cap.has("Incomplete multibyte string detected\n"));
  // The length cuts the character after three of its four bytes, which counts as incomplete just
  // like an early terminator.
  EXPECT_EQ(TSStss2ext_n(ext, B({0x9B, 0x01, 0x82, 0x7E}).c_str(), 3, sizeof ext), -2);
  // A character of no range.
  EXPECT_EQ(TSStss2ext_n(ext, "a\xE9", 32767, sizeof ext), -3);
  EXPECT_TRUE(cap.has("*** Error in TSStsswcs2extmbs:\nCan't convert TSS character 0xe9\n"));
  // The wide form drops what it cannot convert.
  const tss_wc w[] = {'x', 0xE9, 0x9B018140, 0x85, 0};
  // 1 byte for x, none for 0xE9, 2 for the code and 1 for the reserved 0x85 make 4.
  EXPECT_EQ(TSStsswcs2extmbs(ext, w), 4);
  EXPECT_EQ(std::string(ext), B({'x', 0x81, 0x40, 0x85}));
  char one[4];
  EXPECT_EQ(TSStsswc2extmbs(one, 0x9B018140, 0), 2);
  EXPECT_EQ(TSStsswc2extmbs(one, 0x9B7F7F7F, 0), -1);
  EXPECT_EQ(TSStsswc2extwc(0x9B01827E), 0x827E);
  EXPECT_EQ(TSStsswc2extwc(0x9B7F7F7F), 0);
  EXPECT_EQ(TSStsswc2extwc(0x88), 0x88);
}

TEST_F(WideSet, CharacterInformationAndValidity) {
  tss_charinfo info;
  EXPECT_EQ(TSSextwc_charinfo(&info, 0x8141), 0);
  EXPECT_EQ(info.font, 2);
  EXPECT_EQ(info.size, 2);
  EXPECT_EQ(info.intrinsic, 0x8141u);
  EXPECT_EQ(TSSextwc_charinfo(&info, 0x41), 0);
  EXPECT_EQ(info.font, 1);
  EXPECT_EQ(info.size, 1);
  tss_capture cap;
  // On failure the record is still filled in: the intrinsic code becomes a blank, 32, while the
  // external field keeps the code asked for.
  EXPECT_EQ(TSSextwc_charinfo(&info, 0x8340), -1);
  EXPECT_EQ(info.intrinsic, 32u);
  EXPECT_EQ(info.external, 0x8340u);
  EXPECT_TRUE(cap.has("*** Error in TSSextwc_charinfo:\nCan't convert TSS character 0x8340\n"));
  EXPECT_EQ(TSSiswvalid(0x41), 1);
  // 0x9A lies in no range of the set, but reserved codes count as valid.
  EXPECT_EQ(TSSiswvalid(0x9A), 1);
  EXPECT_EQ(TSSiswvalid(0x9B01817E), 1);
  EXPECT_EQ(TSSiswvalid(0x9B01817F), 0);
  EXPECT_EQ(TSSiswvalid(0x10), 0);
  EXPECT_EQ(TSSextwc2tsswc_cur(0x8240), 0x9B018240u);
}

TEST_F(WideSet, CleanUpsBlankWhatTheSetLacks) {
  std::string t = B({'a', 0x9B, 0x41, 0x00});
  // The result is the position of the first blanked byte, counted from 1, not the number of
  // blanks; 0 means nothing changed. The zero inside the broken character is kept.
  EXPECT_EQ(TSStss_clean(t.data(), 4), 2);
  EXPECT_EQ(t, B({'a', ' ', ' ', 0x00}));
  t = "a" + B({0x9B, 0x01, 0x81, 0x40, 0x9B, 0x7F, 0x7F, 0x7F, 0x01}) + "b";
  // Five bytes are blanked, four of an unknown character and the 0x01, but the first of them is
  // byte 6.
  EXPECT_EQ(TSStss_clean(t.data(), 32767), 6);
  EXPECT_EQ(t, "a" + B({0x9B, 0x01, 0x81, 0x40}) + "     b");
  t = "abc";
  EXPECT_EQ(TSStss_clean(t.data(), 3), 0);
  t = B({'a', 0x9B, 0x01, 0x81, 0x40});
  EXPECT_EQ(TSStss_clean(t.data(), 4), 2);  // the length cuts the character
  EXPECT_EQ(t, B({'a', ' ', ' ', ' ', 0x40}));

  std::string e = B({'a', 0x81, 0x40, 0x83, 'b', 0x01, 0x82});
  // 0x83 is no lead byte, so it is blanked alone and b survives. The final 0x82 lacks its second
  // byte. The first blank is byte 4.
  EXPECT_EQ(TSSext_clean(e.data(), static_cast<int32_t>(e.size())), 4);
  EXPECT_EQ(e, B({'a', 0x81, 0x40, ' ', 'b', ' ', ' '}));
}

TEST(TssConvSingleByte, ConversionsCopy) {
  tss_zre zre;
  TSSdefault_locale();
  ASSERT_EQ(TSSsingle_byte(), 1);
  char out[16];
  EXPECT_EQ(TSStss2ext_n(out, "a\x8C" "b", 32767, sizeof out), 2);
  EXPECT_EQ(std::string(out), "ab");
  EXPECT_EQ(TSStss2ext_n(out, "abcd", 32767, 3), 3);  // full: no terminator
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(TSSext2tss_n(out, "\xE9\x80x", 32767, sizeof out, 0), 3);
  // Too little room is no error in this mode: the text is cut to two bytes and, unlike the other
  // direction above, terminated.
  EXPECT_EQ(TSSext2tss_n(out, "abcdef", 4, 3, 0), 2);
  EXPECT_EQ(std::string(out), "ab");
  tss_charinfo info;
  EXPECT_EQ(TSSextwc_charinfo(&info, 0xE9), 0);
  EXPECT_EQ(info.font, 1);
  EXPECT_EQ(info.intrinsic, 0xE9u);
  EXPECT_EQ(TSStsswc2extwc(0xE9), 0xE9);
  EXPECT_EQ(TSSextwc2tsswc_cur(0xE9), 0xE9u);
  const tss_wc w[] = {0xE9, 0x41, 0};
  EXPECT_EQ(TSStsswcs2extmbs(out, w), 2);
  EXPECT_EQ(std::string(out), "\xE9" "A");
}

}  // namespace
