// Internal text form: malformed characters, partial counts, bounded
// conversions, fills, format-safe copies and escape sequences.
#include "charsets/tss.h"
#include "charsets/tests/tss_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes are appended one at a time so that a zero byte stays part of the string; a literal passed
// as a char pointer would end at the first one.
std::string B_tss_mbs(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(TssMbs, Mbs2wcDecodesAndReportsBrokenCharacters) {
  struct Case {
    std::string bytes;
    tss_wc want;
    bool report;
  } cases[] = {
      {B_tss_mbs({0x41}), 0x41, false},
      {B_tss_mbs({0xE9}), 0xE9, false},
      {B_tss_mbs({0x9B, 0x41, 0x42, 0x43}), 0x9B414243, false},
      {B_tss_mbs({0x9B, 0xFF, 0x01, 0x80}), 0x9BFF0180, false},
      {B_tss_mbs({0x9B, 0x41, 0x00}), 0, true},
      {B_tss_mbs({0x9B, 0x00}), 0, true},
      {B_tss_mbs({0x9B, 0x41, 0x42, 0x00}), 0, true},
  };
  for (const auto& c : cases) {
    tss_capture cap;
    // The added zeros keep a four-byte read inside the buffer and also end the cut cases: 9B 41
    // breaks off at its third byte and must give 0 with one report.
    std::string buf = c.bytes + std::string(4, '\0');
    EXPECT_EQ(TSSmbs2wc(buf.data()), c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(cap.count(), c.report ? 1u : 0u);
    if (c.report) {
      EXPECT_TRUE(cap.has("*** Error in TSSmbs2wc:\nIncomplete multibyte character\n"));
      EXPECT_EQ(tss_reports()[0].flags, TSS_WARN);
    }
  }
}

TEST(TssMbs, MbsincStepsOverWholeCharactersOnly) {
  tss_capture cap;
  // Offsets: 0x41 at 0, a four-byte character at 1 to 4, 0x42 at 5 and a broken lead byte at 6.
  std::string s = B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43, 0x42}) + B_tss_mbs({0x9B, 0x41, 0x00});
  const char* p = s.c_str();
  p = TSSmbsinc(p);
  EXPECT_EQ(p, s.c_str() + 1);
  p = TSSmbsinc(p);
  EXPECT_EQ(p, s.c_str() + 5);
  p = TSSmbsinc(p);
  EXPECT_EQ(p, s.c_str() + 6);
  EXPECT_EQ(cap.count(), 0u);
  // Null comes back for a broken character as well as for the empty text below, so a loop that
  // runs until null can't tell the two apart by the pointer.
  EXPECT_EQ(TSSmbsinc(p), nullptr);
  EXPECT_TRUE(cap.has("TSSmbs2wc"));
  EXPECT_EQ(TSSmbsinc(""), nullptr);
}

TEST(TssMbs, MblenCountsWholeCharactersAndReportsPartialOnes) {
  struct Case {
    std::string bytes;
    int32_t limit;
    int32_t want;
    bool partial;
  } cases[] = {
      {B_tss_mbs({0x41, 0x9B, 0x41}), 32767, 1, true},
      {B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43}), 32767, 2, false},
      {B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43}), 4, 1, true},  // limit cuts the character
      {B_tss_mbs({0x41, 0x42, 0x43}), 2, 2, false},
      {B_tss_mbs({0x41, 0x00, 0x42}), 3, 1, false},
      {"", 10, 0, false},
  };
  for (const auto& c : cases) {
    tss_capture cap;
    std::string buf = c.bytes + std::string(4, '\0');
    // The limit is in bytes, the result in characters. With limit 4 the character at bytes 1 to 4
    // loses its last byte, so the count stays at 1 and the partial report is due.
    EXPECT_EQ(TSSmblen_n(buf.data(), c.limit), c.want) << testing::PrintToString(c.bytes) << " " << c.limit;
    EXPECT_EQ(cap.has("*** Error in TSSmblen_n:\nPartial multibyte character at end of string\n"), c.partial);
  }
}

TEST(TssMbs, Mbs2wcsBoundedStopsBeforeCutCharacter) {
  tss_wc out[8];
  std::string s = B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43, 0x42});
  // Limit 3 ends two bytes into the four-byte character.
  EXPECT_EQ(TSSmbs2wcs_n(out, s.c_str(), 3, 8), 1);
  EXPECT_EQ(out[0], 0x41u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(TSSmbs2wcs_n(out, s.c_str(), 32767, 8), 3);
  EXPECT_EQ(out[1], 0x9B414243u);
  EXPECT_EQ(out[3], 0u);
  // Capacity counts the terminator.
  EXPECT_EQ(TSSmbs2wcs_n(out, s.c_str(), 32767, 2), 1);
  EXPECT_EQ(out[1], 0u);
  // The marker shows that a null source returns 0 without even writing a terminator.
  out[0] = 77;
  EXPECT_EQ(TSSmbs2wcs_n(out, nullptr, 10, 8), 0);
  EXPECT_EQ(out[0], 77u);
  // Here 2 counts characters without the terminator, so out needs three elements; the same 2 given
  // as a capacity above let one character through.
  EXPECT_EQ(TSSmbs2wcs_max(out, s.c_str(), 2), 2);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(TSSmbs2wcs(out, s.c_str()), 3);
}

TEST(TssMbs, Wcs2mbsBoundedWritesNoTerminatorWhenFull) {
  const tss_wc w[] = {0x41, 0x9B414243, 0x9B444546, 0};
  char out[16];
  std::memset(out, 'x', sizeof out);
  // One plus four bytes fill capacity 5 exactly, so the caller must rely on the returned length.
  // With capacity 7 the next character would need bytes 5 to 8; it is left out whole and a
  // terminator goes to byte 5.
  EXPECT_EQ(TSSwcs2mbs_n(out, w, 10, 5), 5);
  EXPECT_EQ(std::string(out, 5), B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43}));
  EXPECT_EQ(out[5], 'x');  // no terminator
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(TSSwcs2mbs_n(out, w, 10, 7), 5);
  EXPECT_EQ(out[5], '\0');
  EXPECT_EQ(TSSwcs2mbs_n(out, w, 1, 100), 1);
  EXPECT_EQ(out[1], '\0');
  EXPECT_EQ(TSSwcs2mbs_max(out, w, 10), 9);
  EXPECT_EQ(TSSwcs_mbslen(w), 9);
  EXPECT_EQ(TSSwcs2mbs(out, w), 9);
  EXPECT_EQ(std::strlen(out), 9u);
}

TEST(TssMbs, WideRoundTripPreservesEveryCharacterKind) {
  std::string s = B_tss_mbs({0x20, 0x7E, 0x80, 0x8B, 0x9A, 0x9C, 0xFF, 0x9B, 0x01, 0x01, 0x01, 0x9B, 0xFF, 0xFF, 0xFF});
  tss_wc w[32];
  // Seven one-byte characters, among them 0x9A and 0x9C on either side of the lead byte 0x9B, and
  // two four-byte ones: 9 characters from 15 bytes.
  ASSERT_EQ(TSSmbs2wcs(w, s.c_str()), 9);
  char back[64];
  ASSERT_EQ(TSSwcs2mbs(back, w), static_cast<int32_t>(s.size()));
  EXPECT_EQ(std::string(back), s);
  // Wide values order like the byte sequences.
  EXPECT_LT(w[7], w[8]);
  EXPECT_GT(w[7], 0xFFu);
}

TEST(TssMbs, NcharsBytesCountsMissingCharactersAsBlanks) {
  struct Case {
    std::string bytes;
    int32_t limit, chars, want;
  } cases[] = {
      {"ab", 10, 5, 5},
      {"ab", 4, 5, -1},
      {B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43, 0x42}), 10, 2, 5},
      {B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43, 0x42}), 4, 2, -1},  // limit reached first
      {B_tss_mbs({0x41, 0x9B, 0x41, 0x42, 0x43, 0x42}), 6, 3, 6},
      {"abc", 3, 0, 0},
  };
  // A character past the end of the text counts as one byte: "ab" with 5 characters is 2 + 3 = 5.
  // A sum above the limit gives -1, while 1 + 4 + 1 = 6 with limit 6 still passes.
  for (const auto& c : cases)
    EXPECT_EQ(TSSmbs_nchars_bytes(c.bytes.c_str(), c.limit, c.chars), c.want)
        << testing::PrintToString(c.bytes) << " " << c.limit << " " << c.chars;
}

TEST(TssMbs, SearchAndCompare) {
  std::string s = B_tss_mbs({0x61, 0x9B, 0x41, 0x42, 0x43, 0x62, 0x9B, 0x41, 0x42, 0x44});
  std::string four = B_tss_mbs({0x9B, 0x41, 0x42, 0x44});
  // The four-byte character at offset 1 differs from the wanted one in its last byte alone, so
  // finding offset 6 takes a compare of all four bytes.
  EXPECT_EQ(TSSmbschr(s.c_str(), four.c_str()), s.c_str() + 6);
  EXPECT_EQ(TSSmbschr_wc(s.c_str(), 0x62), s.c_str() + 5);
  // The byte 0x42 inside a four-byte character is no match.
  EXPECT_EQ(TSSmbschr_wc(s.c_str(), 0x43), nullptr);
  EXPECT_EQ(TSSmbschr_wc(s.c_str(), 0), nullptr);
  std::string t = B_tss_mbs({0x61, 0x9B, 0x41, 0x42, 0x43, 0x62, 0x9B, 0x41, 0x42, 0x45});
  // The count is in characters: the first three take 6 bytes, and the texts differ in the last
  // byte of the fourth.
  EXPECT_EQ(TSSmbsnequal(s.c_str(), t.c_str(), 3), 1);
  EXPECT_EQ(TSSmbsnequal(s.c_str(), t.c_str(), 4), 0);
  EXPECT_EQ(TSSmbsnequal("ab", "ab", 10), 1);
  EXPECT_EQ(TSSmbsnequal("ab", "abc", 10), 0);
  EXPECT_EQ(TSSis_ascii_n("abc\xE9", 3), 1);
  EXPECT_EQ(TSSis_ascii_n("abc\xE9", 4), 0);
  const tss_wc w[] = {0x61, 0x9B414243, 0x20, 0x09, 0};
  EXPECT_EQ(TSSwcschr(w, 0x9B414243), w + 1);
  EXPECT_EQ(TSSwcschr(w, 0), nullptr);
  tss_wc c[8];
  TSSwcscpy(c, w);
  EXPECT_EQ(TSSwcslen(TSSwcs_rtrim(c)), 2);
}

TEST(TssMbs, FillWritesWholeCharactersThenBlanks) {
  char buf[12];
  std::memset(buf, 'x', sizeof buf);
  TSSmbsfill(buf, 0x9B414243, 10);
  EXPECT_EQ(std::string(buf, 10), B_tss_mbs({0x9B, 0x41, 0x42, 0x43, 0x9B, 0x41, 0x42, 0x43, 0x20, 0x20}));
  EXPECT_EQ(buf[10], 'x');
  TSSmbsfill(buf, '-', 3);
  EXPECT_EQ(std::string(buf, 4), "---C");  // byte 3 untouched
  // Three bytes can't hold a four-byte character, so the whole range becomes blanks.
  TSSmbsfill(buf, 0x9B414243, 3);
  EXPECT_EQ(std::string(buf, 3), "   ");
}

TEST(TssMbs, CopyFmtHidesPercentOnlyInsideFourByteCharacters) {
  std::string s = "a%" + B_tss_mbs({0x9B, 0x41, '%', 0x43}) + "%";
  char out[32];
  EXPECT_EQ(TSScopy_fmt(out, s.c_str(), sizeof out, 1), 1);
  EXPECT_EQ(std::string(out), "a%" + B_tss_mbs({0x9B, 0x41, 0x01, 0x43}) + "%");
  char back[32];
  // With 0 as the last argument the copy runs the other way and turns the 0x01 inside the
  // four-byte character back into a percent sign.
  EXPECT_EQ(TSScopy_fmt(back, out, sizeof back, 0), 1);
  EXPECT_EQ(std::string(back), s);
  // Size bounds the copy and always terminates.
  EXPECT_EQ(TSScopy_fmt(out, s.c_str(), 3, 1), 0);
  EXPECT_EQ(std::string(out), "a%");
  EXPECT_EQ(TSScopy_fmt(out, nullptr, 8, 1), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(TSScopy_fmt(out, "", 8, 1), 0);
}

TEST(TssMbs, EscStateRecognisesEverySequenceForm) {
  struct Case {
    std::string bytes;
    std::vector<int> want;
  } cases[] = {
      {B_tss_mbs({0x1B, 0x16, 0x41, 0x42, 0x23, 'x', 'y', 'z', 'q'}), {1, 2, 2, 2, 2, 2, 2, 2, 0}},
      {B_tss_mbs({0x1B, 'A', 'B'}), {1, 0, 0}},
      {B_tss_mbs({0x1B, 0x03, 'a'}), {1, 2, 0}},
      {B_tss_mbs({0x1B, '7', 'a'}), {1, 2, 0}},
      {B_tss_mbs({0x1B, 0x13, 'x', 'a'}), {1, 2, 2, 0}},
      {B_tss_mbs({0x1B, 'd', 'x', 'a'}), {1, 2, 2, 0}},
      {B_tss_mbs({0x1B, 0x14, 'x', 'y', 'a'}), {1, 2, 2, 2, 0}},
      {B_tss_mbs({0x1B, 0x16, 0x41, 0x42, 0x20, 'a'}), {1, 2, 2, 2, 2, 0}},  // L = 32: no tail
      {B_tss_mbs({'a', 0x1B, 0x1B, 0x03}), {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // Both variables carry the position in a sequence from one call to the next, so they must
    // start at 0 for each text. Results are 1 for the escape byte, 2 for the rest of a sequence
    // and 0 for text. In the first case the length byte 0x23 is 35, and 35 - 32 = 3 tail bytes
    // follow.
    int state = 0, count = 0;
    std::vector<int> got;
    for (unsigned char b : c.bytes) got.push_back(TSSesc_state(b, &state, &count));
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
