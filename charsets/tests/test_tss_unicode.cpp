// UTF-8 and UTF-16: the single-byte vectors, byte orders, the database
// substitutions, round trips over every code of real sets (checked against
// iconv), and truncated or random UTF-8 input.
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_unicode.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes ints because values such as 0xE2 do not fit a signed char in a braced list. The result
// carries its own length, so zero bytes inside a vector survive the comparison.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Folds both outcomes into one string: a negative return becomes its number in angle brackets, so
// a check can compare with "<-1>" directly. On success the returned length, not the terminator,
// delimits the text. The input has to stay short enough for its UTF-8 to fit 64 bytes, or the
// result is cut.
std::string utf8_of(const std::string& tss, int mode = 0) {
  char out[64];
  int32_t n = TSStssmbs_n2utf8_n(out, tss.c_str(), sizeof out, static_cast<int32_t>(tss.size()), mode);
  return n < 0 ? "<" + std::to_string(n) + ">" : std::string(out, static_cast<size_t>(n));
}

std::string tss_of(const std::string& utf8) {
  char out[64];
  int32_t n = TSSutf82tssmbs_n(out, utf8.c_str(), sizeof out, static_cast<int32_t>(utf8.size()));
  return n < 0 ? "<" + std::to_string(n) + ">" : std::string(out, static_cast<size_t>(n));
}

TEST(TssUnicodeSingleByte, Utf8Vectors) {
  tss_zre zre;
  TSSdefault_locale();
  EXPECT_EQ(utf8_of("\xA4"), B({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(utf8_of("\xE9"), B({0xC3, 0xA9}));
  EXPECT_EQ(utf8_of("a\x80"), B({'a', 0xC2, 0x80}));
  // In single-byte mode the four-byte form led by 0x9B has no conversion, so the call fails as a
  // whole.
  EXPECT_EQ(utf8_of(B({0x9B, 0x41, 0x42, 0x43})), "<-1>");
  EXPECT_EQ(tss_of(B({0xE2, 0x82, 0xAC})), "\xA4");
  EXPECT_EQ(tss_of(B({0xC3, 0xA9, 'x'})), "\xE9x");
  EXPECT_EQ(tss_of(B({0xC4, 0x80})), "<-1>");        // U+0100
  EXPECT_EQ(tss_of(B({0x80})), "<-1>");              // stray continuation
  EXPECT_EQ(tss_of(B({0xC3})), "<-1>");              // missing continuation
  EXPECT_EQ(tss_of(B({0xE2, 0x82})), "<-1>");
  EXPECT_EQ(tss_of(B({0xC2, 0x9B})), "<-1>");        // would become a lead byte
  EXPECT_EQ(tss_of(B({0xEF, 0xBF, 0xBD})), "\xFF");  // U+FFFD: multibyte database maximum
  EXPECT_EQ(tss_of("\x7F"), "\xFF");                 // single-byte database maximum
  // Output bounds: only whole characters, terminated when room is left.
  char out[4];
  // The filler makes a terminator visible: without it a zero left on the stack could pass for one.
  // With size 3 the first é takes two bytes, the second would need two more, and the last byte
  // gets the NUL.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(TSStssmbs_n2utf8_n(out, "\xE9\xE9", 3, 2, 0), 2);
  EXPECT_EQ(out[2], '\0');
  // After "ab" two bytes are left and the euro sign needs three, so the count stays at 2.
  EXPECT_EQ(TSStssmbs_n2utf8_n(out, "ab\xA4", 4, 3, 0), 2);
}

TEST(TssUnicode, Utf16WriterModesAndByteOrders) {
  // Three units: U+0000, U+00E9 and U+20AC. Mode 1 writes the zero unit as C0 80, giving 2 + 2 + 3
  // = 7 bytes; mode 0 writes a plain zero byte, giving 6.
  const unsigned char units_le[] = {0x00, 0x00, 0xE9, 0x00, 0xAC, 0x20};
  char out[16];
  // The last conversion of this test expects order 2 to put the low byte first, so the test stops
  // here when another order is reported.
  ASSERT_EQ(TSSbyte_order(), 2);
  EXPECT_EQ(TSSunicode_n2utf8_n(out, units_le, sizeof out, 6, 1, 0), 7);
  EXPECT_EQ(std::string(out, 7), B({0xC0, 0x80, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
  EXPECT_EQ(TSSunicode_n2utf8_n(out, units_le, sizeof out, 6, 0, 0), 6);
  EXPECT_EQ(std::string(out, 6), B({0x00, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
  const unsigned char units_be[] = {0x20, 0xAC};
  EXPECT_EQ(TSSunicode_n2utf8_n(out, units_be, sizeof out, 2, 0, 1), 3);
  EXPECT_EQ(std::string(out, 3), B({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(TSSunicode_n2utf8_n(out, units_le, 4, 6, 0, 0), 3);  // the euro sign does not fit

  unsigned char u[8];
  // The literal is split because \xAC followed by A would be read as one longer hex escape. The
  // result counts bytes, not units: two units give 4.
  EXPECT_EQ(TSSutf82unicode_n(u, "\xE2\x82\xAC" "A", sizeof u, 4, 1), 4);
  EXPECT_EQ(std::vector<unsigned char>(u, u + 4), (std::vector<unsigned char>{0x20, 0xAC, 0x00, 0x41}));
  EXPECT_EQ(TSSutf82unicode_n(u, "\xE2\x82\xAC", sizeof u, 3, 0), 2);
  EXPECT_EQ(std::vector<unsigned char>(u, u + 2), (std::vector<unsigned char>{0xAC, 0x20}));
  EXPECT_EQ(TSSutf82unicode_n(u, "\xE2\x82\xAC", sizeof u, 3, 2), 2);  // 2 is this machine's order
  EXPECT_EQ(u[0], 0xAC);
}

// 60000 input bytes become 90000 output bytes. A count kept in 16 bits would come back as 90000 -
// 65536 = 24464, which the comparison with units * 3 catches.
TEST(TssUnicode, FullByteCountBeyond64K) {
  const int units = 30000;
  std::vector<unsigned char> in(units * 2);
  for (int k = 0; k < units; ++k) in[2 * k] = 0x00, in[2 * k + 1] = 0x4E;  // U+4E00, little-endian
  std::vector<char> out(units * 3 + 1);
  EXPECT_EQ(TSSunicode_n2utf8_n(out.data(), in.data(), static_cast<int32_t>(out.size()), units * 2, 0, 0), units * 3);
}

// On a malformed sequence the call returns -1, and the consumed count includes the offending lead
// or stray byte: for 41 E2 82 the letter is one byte and the lead the second, hence 2.
TEST(TssUnicode, Utf8DecoderChecksTheRemainingLength) {
  struct Case {
    std::string in;
    int32_t want, consumed;
  } cases[] = {
      {B({0x41, 0xE2, 0x82}), -1, 2},  // three-byte lead with two bytes left
      {B({0x41, 0xC3}), -1, 2},
      {B({0x41, 0x80}), -1, 2},        // stray continuation
      {B({0x41, 0xC3, 0xA9}), 4, 3},
      {B({0xE2, 0x82, 0xAC}), 2, 3},
  };
  for (const auto& c : cases) {
    // Exactly sized copies, so that an over-read is caught by the sanitizer.
    auto buf = std::make_unique<char[]>(c.in.size());
    std::memcpy(buf.get(), c.in.data(), c.in.size());
    unsigned char out[16];
    // Starts at a value no row expects, so a call that leaves the count unset fails the
    // comparison.
    int32_t consumed = -7;
    EXPECT_EQ(TSSutf82unicode_n_ex(out, buf.get(), sizeof out, static_cast<int32_t>(c.in.size()), 0, &consumed), c.want)
        << testing::PrintToString(c.in);
    EXPECT_EQ(consumed, c.consumed) << testing::PrintToString(c.in);
  }
  unsigned char out[4];
  int32_t consumed = 0;
  // Four bytes hold two units, so the conversion stops after "ab" without an error and reports two
  // input bytes consumed.
  EXPECT_EQ(TSSutf82unicode_n_ex(out, "abcdef", sizeof out, 6, 0, &consumed), 4);  // output full
  EXPECT_EQ(consumed, 2);
}

// Random and truncated input for every decoder, in exactly sized buffers.
TEST(TssUnicode, Utf8FuzzStaysInBounds) {
  tss_zre zre;
  zre.compile(tss_sample_description());
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(12345);
  // The cast is needed because a braced list of a bare nullptr and a string literal has no common
  // type to deduce.
  for (const char* locale : {static_cast<const char*>(nullptr), "zh_TW.BIG5"}) {
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(locale, tss_capture_hook), 0) << cap.all();
    for (int round = 0; round < 3000; ++round) {
      size_t len = rng() % 24;
      auto in = std::make_unique<char[]>(len ? len : 1);
      for (size_t k = 0; k < len; ++k) {
        unsigned r = rng();
        // Mostly UTF-8 shaped bytes, so that decoding gets deep.
        in[k] = static_cast<char>(r % 4 == 0 ? r >> 8 : r % 4 == 1 ? 0x80 | (r >> 8 & 0x3F) : 0xC0 | (r >> 8 & 0x3F));
      }
      int32_t n = static_cast<int32_t>(len);
      size_t outsize = 1 + rng() % 40;
      auto u16 = std::make_unique<unsigned char[]>(outsize);
      auto tss = std::make_unique<char[]>(outsize);
      auto ext = std::make_unique<char[]>(outsize);
      int32_t consumed = 0;
      int32_t r1 = TSSutf82unicode_n_ex(u16.get(), in.get(), static_cast<int32_t>(outsize), n, 0, &consumed);
      EXPECT_LE(r1, static_cast<int32_t>(outsize));
      EXPECT_LE(consumed, n + 1);
      int32_t r2 = TSSutf82tssmbs_n(tss.get(), in.get(), static_cast<int32_t>(outsize), n);
      EXPECT_LE(r2, static_cast<int32_t>(outsize));
      // A full buffer carries no terminator, and indexing it at r2 would read past its end, so the
      // check needs r2 below the size.
      if (r2 >= 0 && r2 < static_cast<int32_t>(outsize)) { EXPECT_EQ(tss[r2], '\0'); }
      int32_t r3 = TSSutf82extmbs_n(ext.get(), in.get(), static_cast<int32_t>(outsize), n);
      EXPECT_LE(r3, static_cast<int32_t>(outsize));
    }
    std::setlocale(LC_ALL, "C");
  }
}

// ---- multibyte locales over the sample sets ----

struct UnicodeSets : testing::Test {
  tss_zre zre;
  void SetUp() override { zre.compile(tss_sample_description()); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(UnicodeSets, EuroSignOfIso885915) {
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("ISO-8859-15", tss_capture_hook), 0) << cap.all();
  // The codes are one byte long, yet the library must not be in single-byte mode here, or the
  // checks would not exercise the set's own maps.
  ASSERT_EQ(TSSsingle_byte(), 0);
  EXPECT_EQ(utf8_of("\xA4"), B({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(tss_of(B({0xE2, 0x82, 0xAC})), "\xA4");
  // A well-formed character that the set lacks gives -3, unlike the -1 of malformed UTF-8 in the
  // single-byte vectors.
  EXPECT_EQ(tss_of(B({0xC2, 0xA4})), "<-3>");  // U+00A4 is not in Latin 9
  char t3[8];
  const unsigned char cur[] = {0x00, 0x41, 0x00, 0xA4, 0x00, 0x42};  // A, U+00A4, B
  // The failure keeps what was converted before it: the A is written and terminated, and the B
  // after U+00A4 is not reached.
  EXPECT_EQ(TSSunicode_n2tssmbs_n(t3, cur, sizeof t3, 6, 1), -3);
  EXPECT_EQ(std::string(t3), "A");
  EXPECT_EQ(TSSunicode_n2extmbs_n(t3, cur, sizeof t3, 6, 1), -3);
  EXPECT_EQ(std::string(t3), "A");
  unsigned char u[8];
  EXPECT_EQ(TSStssmbs_n2unicode_n(u, "\xA4", sizeof u, 1, 1), 2);
  EXPECT_EQ(u[0], 0x20);
  EXPECT_EQ(u[1], 0xAC);
  EXPECT_EQ(TSStssmbs_n2unicode_n(u, "\xA4", sizeof u, 1, 0), 2);
  EXPECT_EQ(u[0], 0xAC);
  EXPECT_EQ(TSStssmbs_n2unicode_n(u, "\xA4", 0, 1, 0), 0);
  char t[8];
  // The buffer u still holds AC 20 from the call with order 0, since the call in between had an
  // output size of 0.
  EXPECT_EQ(TSSunicode_n2tssmbs_n(t, u, sizeof t, 2, 0), 1);
  EXPECT_EQ(std::string(t), "\xA4");
}

TEST_F(UnicodeSets, LeadByteEntryAndDatabaseSubstitutions) {
  // Replaces the locale file that SetUp compiled, while the compiled BIG5 set stays in the tree.
  // The numbers matter further down: 63998 is 0xF9FE and 126 is 0x7E, the codes expected in place
  // of U+FFFD and U+007F.
  zre.write("lib/tss_locale6.2", "big5: BIG5, C, 1, 63998, 32, 63998, 1, 126, 32, 126\n");
  zre.write("lib/locale/big5", "a 1\nb 2\n");
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("big5", tss_capture_hook), 0) << cap.all();
  ASSERT_NE(tss_unicode_map(2), nullptr);
  // 0xFFFF marks a code without a Unicode value. A1 alone has none, so the following conversion
  // has to pair it with 40 to reach U+3000.
  ASSERT_EQ(unicode_n2u[0xA1], 0xFFFF);
  unsigned char u[8];
  EXPECT_EQ(TSSextmbs_n2unicode_n(u, "\xA1\x40" "A", sizeof u, 3, 1), 4);
  EXPECT_EQ(std::vector<unsigned char>(u, u + 4), (std::vector<unsigned char>{0x30, 0x00, 0x00, 0x41}));
  EXPECT_EQ(TSSextmbs_n2unicode_n(u, "A\xA1", sizeof u, 2, 1), 2);  // a cut two-byte code ends the text
  const unsigned char subs[] = {0xFF, 0xFD, 0x00, 0x7F};  // big-endian U+FFFD, U+007F
  char t[16];
  EXPECT_EQ(TSSunicode_n2tssmbs_n(t, subs, sizeof t, 4, 1), 5);
  // The internal form puts 9B 03 before the two-byte code, so the result is 4 + 1 = 5 bytes; the
  // external form below needs 2 + 1 = 3.
  EXPECT_EQ(std::string(t), B({0x9B, 0x03, 0xF9, 0xFE, 0x7E}));
  char e[8];
  EXPECT_EQ(TSSunicode_n2extmbs_n(e, subs, sizeof e, 4, 1), 3);
  EXPECT_EQ(std::string(e), B({0xF9, 0xFE, 0x7E}));
  // Without maps.
  TSSno_unicode();
  // The locale is set again after maps are turned off. From then on conversions give -1, except
  // that empty input still returns 0.
  ASSERT_EQ(TSSsetlocale("big5", tss_capture_hook), 0);
  EXPECT_EQ(TSSunicode_n2tssmbs_n(t, subs, sizeof t, 0, 1), 0);
  EXPECT_EQ(TSSunicode_n2tssmbs_n(t, subs, sizeof t, 4, 1), -1);
  EXPECT_EQ(TSStssmbs_n2unicode_n(u, "A", sizeof u, 1, 0), -1);
  EXPECT_EQ(TSSextmbs_n2unicode_n(u, "A", sizeof u, 1, 0), -1);
  EXPECT_EQ(TSSunicode_n2extmbs_n(e, subs, sizeof e, 4, 1), -1);
  EXPECT_EQ(utf8_of("A"), "<-1>");
}

// Every code of each sample set: internal -> UTF-8 -> internal and
// internal -> UTF-16 -> internal; the UTF-8 agrees with iconv.
TEST_F(UnicodeSets, EveryCodeRoundTripsAndAgreesWithIconv) {
  struct Set {
    const char* locale;
    const char* iconv_name;
    int width;
  } sets[] = {{"ISO-8859-15", "ISO-8859-15", 1}, {"en_US.CP1252", "CP1252", 1}, {"zh_TW.BIG5", "BIG5", 2}, {"zh_CN.GB2312", "GB2312", 2}};
  for (const Set& s : sets) {
    SCOPED_TRACE(s.locale);
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(s.locale, tss_capture_hook), 0) << cap.all();
    ASSERT_NE(tss_unicode_map(1), nullptr);
    ASSERT_NE(tss_unicode_map(2), nullptr);
    iconv_t ic = iconv_open("UTF-8", s.iconv_name);
    ASSERT_NE(ic, reinterpret_cast<iconv_t>(-1));
    int checked = 0, failures = 0;
    // Checks one external code. It is converted by iconv and by the library through the internal
    // form; the UTF-8 must match, then both UTF-8 and UTF-16 must lead back to the same internal
    // bytes. Codes outside the current set, or unknown to iconv, return before they are counted.
    auto check = [&](uint32_t code, int bytes) {
      if (!find_range_current(code)) return;
      char ext[4];
      for (int k = 0; k < bytes; ++k) ext[k] = static_cast<char>(code >> (8 * (bytes - 1 - k)));
      char want[8];
      char* ip = ext;
      char* op = want;
      size_t il = static_cast<size_t>(bytes), ol = sizeof want;
      // A call with null buffers puts the descriptor back in its initial state, so a code that
      // failed earlier cannot affect this one.
      iconv(ic, nullptr, nullptr, nullptr, nullptr);
      if (iconv(ic, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return;
      std::string w(want, static_cast<size_t>(op - want));
      char tss[8];
      int32_t tlen = TSSwc2mbs(tss, TSSextwc2tsswc_cur(code));
      tss[tlen] = '\0';
      ++checked;
      char utf8[16];
      int32_t n = TSStssmbs_n2utf8_n(utf8, tss, sizeof utf8, tlen, 0);
      if (n < 0 || std::string(utf8, static_cast<size_t>(n)) != w) {
        // Counts all failures but prints the first nine, so a broken map does not flood the log.
        if (++failures < 10) ADD_FAILURE() << std::hex << "UTF-8 of 0x" << code << " gives " << n;
        return;
      }
      // U+007F stands for the database maximum on the way back; irreversible
      // codes come back as their canonical code.
      uint16_t u = unicode_n2u[code];
      if (u == 0x7F || unicode_u2n[u] != code) return;
      char back[16];
      n = TSSutf82tssmbs_n(back, utf8, sizeof back, n);
      if (n != tlen || std::memcmp(back, tss, static_cast<size_t>(tlen)) != 0)
        if (++failures < 10) ADD_FAILURE() << std::hex << "UTF-8 round trip of 0x" << code << " gives " << n;
      unsigned char u16[8];
      n = TSStssmbs_n2unicode_n(u16, tss, sizeof u16, tlen, 1);
      if (n != 2 || (u16[0] << 8 | u16[1]) != u) {
        if (++failures < 10) ADD_FAILURE() << std::hex << "UTF-16 of 0x" << code;
        return;
      }
      n = TSSunicode_n2tssmbs_n(back, u16, sizeof back, 2, 1);
      if (n != tlen || std::memcmp(back, tss, static_cast<size_t>(tlen)) != 0)
        if (++failures < 10) ADD_FAILURE() << std::hex << "UTF-16 round trip of 0x" << code << " gives " << n;
    };
    // Starts at 1 because a zero byte ends a text.
    for (uint32_t b = 1; b < 256; ++b) check(b, 1);
    // The loops run over the whole lead and trail rectangle, including gaps; check drops pairs
    // that lie in no range of the set.
    if (s.width == 2)
      for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) check(lead << 8 | trail, 2);
    iconv_close(ic);
    EXPECT_EQ(failures, 0);
    // Skipped codes are silent, so without a lower bound an empty map or an iconv that refuses
    // everything would pass.
    EXPECT_GT(checked, s.width == 2 ? 7000 : 240);
    EXPECT_EQ(cap.count(), 0u) << cap.all();
  }
}

}  // namespace
