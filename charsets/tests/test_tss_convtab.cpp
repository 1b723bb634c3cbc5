// The one-pass conversions against the multi-pass ones (Unicode) and the
// range searches (external codes): every code and every unit of every
// standard set, random texts with broken, special and overflowing parts, a
// set built to be awkward, and the tables' size.
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_convtab.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_unicode.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What a conversion left: its result, the output up to and including the
// terminator where one was written, and the reports it made.
struct outcome {
  int32_t result;
  std::string bytes;
  std::string reports;
  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  os << o.result << " [";
  for (unsigned char c : o.bytes) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", c);
    os << b;
  }
  return os << "] " << o.reports;
}

// The conversions to and from external codes take `order` as the skip flag.
enum conv { TSS_TO_UTF8, UTF8_TO_TSS, TSS_TO_UTF16, UTF16_TO_TSS, TSS_TO_EXT, EXT_TO_TSS };

// Runs one conversion over `in` into a fresh output of `outsize` bytes.
outcome run(conv k, const std::string& in, int32_t outsize, int32_t inlen, int order) {
  tss_capture cap;
  // Exactly the size given, so that the sanitizer sees a write past it.
  std::vector<char> out(static_cast<size_t>(outsize > 0 ? outsize : 1), '\x5A');
  const char* p = in.data();
  const auto* u = reinterpret_cast<const unsigned char*>(in.data());
  auto* uo = reinterpret_cast<unsigned char*>(out.data());
  int32_t r = 0;
  switch (k) {
    case TSS_TO_UTF8: r = TSStssmbs_n2utf8_n(out.data(), p, outsize, inlen, 0); break;
    case UTF8_TO_TSS: r = TSSutf82tssmbs_n(out.data(), p, outsize, inlen); break;
    case TSS_TO_UTF16: r = TSStssmbs_n2unicode_n(uo, p, outsize, inlen, order); break;
    case UTF16_TO_TSS: r = TSSunicode_n2tssmbs_n(out.data(), u, outsize, inlen, order); break;
    case TSS_TO_EXT: r = TSStss2ext_n(out.data(), p, inlen, outsize); break;
    case EXT_TO_TSS: r = TSSext2tss_n(out.data(), p, inlen, outsize, order); break;
  }
  // Bytes past the terminator are no part of a result; a failed conversion
  // to UTF-16 leaves its output undefined.
  size_t keep = 0;
  if (r >= 0) {
    keep = static_cast<size_t>(r) + (k != TSS_TO_UTF16 && r < outsize ? 1 : 0);
  } else if (k != TSS_TO_UTF16) {
    const void* z = std::memchr(out.data(), 0, out.size());
    keep = z ? static_cast<size_t>(static_cast<const char*>(z) - out.data()) + 1 : 0;
  }
  return {r, std::string(out.data(), keep), cap.all()};
}

// The same conversion with the tables and with the multi-pass code.
void expect_same(conv k, const std::string& in, int32_t outsize, int32_t inlen, int order = 0) {
  tss_convtab_enable(0);
  outcome want = run(k, in, outsize, inlen, order);
  tss_convtab_enable(1);
  outcome got = run(k, in, outsize, inlen, order);
  ASSERT_EQ(got, want) << "conversion " << k << " of " << testing::PrintToString(in) << " size " << outsize
                       << " length " << inlen << " order " << order;
}

std::string utf8_unit(uint16_t u) {
  std::string s;
  if (u < 0x80) {
    s.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s.push_back(static_cast<char>(0xC0 | u >> 6));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | u >> 12));
    s.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return s;
}

std::string unit_bytes(uint16_t u, bool big) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(big ? u >> 8 : u);
  s[1] = static_cast<char>(big ? u : u >> 8);
  return s;
}

// Every internal character the set's ranges can name, one-byte ones first.
std::vector<std::string> internal_codes(const tss_charset* cs) {
  std::vector<std::string> codes;
  for (int b = 1; b < 256; ++b) codes.push_back(std::string(1, static_cast<char>(b)));
  for (int32_t k = 0; k < cs->range_count; ++k) {
    const tss_range& r = cs->ranges[k];
    for (uint64_t c = r.int_lo; c <= r.int_hi; ++c) {
      if (c >> 24 != TSS_LEAD || !(c >> 16 & 0xFF) || !(c >> 8 & 0xFF) || !(c & 0xFF)) continue;
      codes.push_back({static_cast<char>(TSS_LEAD), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                       static_cast<char>(c)});
    }
  }
  return codes;
}

// Every external code the set's ranges name, in its range's byte count,
// and for a set of two bytes or more every pair of non-zero bytes.
std::vector<std::string> external_codes(const tss_charset* cs) {
  std::vector<std::string> codes;
  for (int b = 1; b < 256; ++b) codes.push_back(std::string(1, static_cast<char>(b)));
  if (cs->ext_width >= 2)
    for (int b1 = 1; b1 < 256; ++b1)
      for (int b2 = 1; b2 < 256; ++b2) codes.push_back({static_cast<char>(b1), static_cast<char>(b2)});
  for (int32_t k = 0; k < cs->range_count; ++k) {
    const tss_range& r = cs->ranges[k];
    if (r.ext_bytes < 3) continue;
    for (uint64_t c = r.ext_lo; c <= r.ext_hi; ++c) {
      std::string s;
      for (int j = r.ext_bytes - 1; j >= 0; --j) s.push_back(static_cast<char>(c >> (8 * j)));
      codes.push_back(s);
    }
  }
  return codes;
}

// All six conversions of every code and every unit of the current set.
void compare_every_code() {
  const tss_charset* cs = tss_cur_set;
  ASSERT_NE(cs, nullptr);
  for (const std::string& c : internal_codes(cs)) {
    auto n = static_cast<int32_t>(c.size());
    expect_same(TSS_TO_UTF8, c, 8, n);
    expect_same(TSS_TO_UTF16, c, 8, n, 1);
    expect_same(TSS_TO_UTF16, c, 8, n, 0);
    expect_same(TSS_TO_EXT, c, 8, n);
    // Into exactly the room of the external form, and one byte less.
    expect_same(TSS_TO_EXT, c, 2, n);
    if (testing::Test::HasFatalFailure()) return;
  }
  for (const std::string& e : external_codes(cs)) {
    auto n = static_cast<int32_t>(e.size());
    expect_same(EXT_TO_TSS, e, 8, n, 0);
    expect_same(EXT_TO_TSS, e, 4, n, 0);  // no room for a four-byte character
    // The pairs of bytes are many: skipping and cut codes are left to the
    // random texts for them.
    if (n == 2) continue;
    expect_same(EXT_TO_TSS, e + "a", 8, n + 1, 1);
    if (n > 1) expect_same(EXT_TO_TSS, e, 8, n - 1, 0);  // the length cuts the code
    if (testing::Test::HasFatalFailure()) return;
  }
  for (uint32_t u = 1; u < 0x10000; ++u) {
    std::string s = utf8_unit(static_cast<uint16_t>(u));
    expect_same(UTF8_TO_TSS, s, 8, static_cast<int32_t>(s.size()));
    expect_same(UTF16_TO_TSS, unit_bytes(static_cast<uint16_t>(u), true), 8, 2, 1);
    expect_same(UTF16_TO_TSS, unit_bytes(static_cast<uint16_t>(u), false), 8, 2, 2);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Random texts drawn from the set's codes, with broken four-byte
// characters, feature and reserved codes, zeros, stray bytes, and output
// sizes and lengths that cut them anywhere.
void compare_random_texts(unsigned seed, int rounds) {
  const tss_charset* cs = tss_cur_set;
  std::vector<std::string> codes = internal_codes(cs);
  std::vector<std::string> ext_codes = external_codes(cs);
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    std::string tss, utf8, u16, ext;
    bool long_text = rng() % 8 == 0;  // long enough for the unchecked stretches
    int chars = 1 + static_cast<int>(rng() % (long_text ? 300 : 24));
    for (int k = 0; k < chars; ++k) {
      unsigned r = rng() % 100;
      if (r < 70) tss += codes[rng() % codes.size()];
      else if (r < 75) tss += std::string{static_cast<char>(TSS_LEAD), static_cast<char>(1 + rng() % 255)};
      else if (r < 80) tss.push_back(static_cast<char>(0x80 + rng() % 27));
      else if (r < 82) tss.push_back('\0');
      else tss.push_back(static_cast<char>(0x20 + rng() % 0x5F));
      uint16_t u = r < 85 ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(0x20 + rng() % 0x100);
      if (r < 3) u = 0x7F;
      if (r >= 97) u = 0xFFFD;
      utf8 += r == 50 ? std::string(1, static_cast<char>(0x80 | rng() % 64)) : utf8_unit(u);
      u16 += unit_bytes(u, true);
      if (r < 80) ext += ext_codes[rng() % ext_codes.size()];
      else if (r < 82) ext.push_back('\0');
      else if (r < 90) ext.push_back(static_cast<char>(0x80 + rng() % 0x80));
      else ext.push_back(static_cast<char>(0x20 + rng() % 0x5F));
    }
    if (rng() % 8 == 0) utf8.pop_back();  // a cut sequence
    auto size = static_cast<int32_t>(rng() % (long_text ? 1200 : 80));
    auto cut = [&](const std::string& s) {
      auto n = static_cast<int32_t>(s.size());
      return rng() % 4 == 0 ? static_cast<int32_t>(rng() % (n + 1)) : n;
    };
    expect_same(TSS_TO_UTF8, tss, size, cut(tss));
    expect_same(TSS_TO_UTF16, tss, size, cut(tss), static_cast<int>(rng() % 3));
    expect_same(UTF8_TO_TSS, utf8, size, cut(utf8));
    expect_same(UTF16_TO_TSS, u16, size, cut(u16), 1);
    expect_same(TSS_TO_EXT, tss, size, cut(tss));
    expect_same(EXT_TO_TSS, ext, size, cut(ext), static_cast<int>(rng() % 2));
    if (testing::Test::HasFatalFailure()) return;
  }
}

struct Convtab : testing::Test {
  tss_zre zre;
  void TearDown() override {
    tss_convtab_enable(1);
    std::setlocale(LC_ALL, "C");
  }
};

const char* const standard_locales[] = {"ISO-8859-15", "en_US.CP1252", "zh_TW.BIG5", "zh_CN.GB2312"};

TEST_F(Convtab, EveryCodeOfEveryStandardSetConvertsAsByTheRules) {
  zre.compile(tss_sample_description());
  for (const char* locale : standard_locales) {
    SCOPED_TRACE(locale);
    ASSERT_EQ(TSSsetlocale(locale, nullptr), 0);
    ASSERT_EQ(TSSsingle_byte(), 0);
    compare_every_code();
    if (HasFatalFailure()) return;
  }
}

TEST_F(Convtab, RandomTextsConvertAsByTheRules) {
  zre.compile(tss_sample_description());
  unsigned seed = 1;
  for (const char* locale : standard_locales) {
    SCOPED_TRACE(locale);
    ASSERT_EQ(TSSsetlocale(locale, nullptr), 0);
    compare_random_texts(seed++, 1500);
    if (HasFatalFailure()) return;
  }
}

// A set made to meet every special case: a lead byte that is also a
// character of its own, codes the charmap lacks, codes of three bytes, a
// two-byte code for an ASCII letter, an irreversible code, reserved codes
// that the map lacks, a database maximum code in no range, and pages of
// codes that two ranges with different offsets share.
TEST_F(Convtab, AwkwardSetConvertsAsByTheRules) {
  std::string charmap =
      "<code_set_name> AWKWARD\n<escape_char> /\n<comment_char> %\nCHARMAP\n";
  char line[80];
  for (unsigned b = 0x01; b <= 0x7F; ++b) {
    std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", b, b);
    charmap += line;
  }
  charmap += "<U0080> /x80\n<U00E9> /x81\n";
  for (unsigned t = 0x40; t <= 0x7E; t += 2) {  // every second code of 0x82 only
    std::snprintf(line, sizeof line, "<U%04X> /x82/x%02x\n", 0x4E00 + t, t);
    charmap += line;
  }
  charmap += "<U0041> /x83/x41\n<U20AC> /x84/x40\n%IRREVERSIBLE%<U00E9> /x84/x41\n";
  charmap += "<U3000> /x81/x40\nEND CHARMAP\n";
  zre.write("awkward.map", charmap);
  zre.compile("set 0 AWKWARD\n description \"awkward\"\n width 3\n charmap " + zre.path("awkward.map") +
              "\n"
              " range 0x01-0x7F to 0x01\n"
              " range 0x80-0x81 to 0x9B010180\n"
              " range 0x8140-0x8141 bytes 2 font 1 to 0x9B028140\n"
              " range 0x8240-0x825F bytes 2 font 1 to 0x9B028240\n"
              " range 0x8260-0x827E bytes 2 font 1 to 0x9B078260\n"
              " range 0x8340-0x8341 bytes 2 font 1 to 0x9B058340\n"
              " range 0x8440-0x8441 bytes 2 font 1 to 0x9B038440\n"
              " range 0x8640-0x8641 bytes 2 font 1 to 0x9B038442\n"
              " range 0x850000-0x8500FE bytes 3 font 1 to 0x9B040101\n"
              "end\n"
              "locale awk: AWKWARD, C, 1, 33345, 32, 33345, 1, 129, 32, 126\n"
              "font awk awkward 1\n");
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("awk", tss_capture_hook), 0) << cap.all();
  compare_every_code();
  compare_random_texts(99, 3000);
}

// Long texts of characters with the longest UTF-8 form, into outputs that
// end anywhere: the stretches converted without looking at the room must
// stop in time.
TEST_F(Convtab, LongTextsFillTheOutputExactly) {
  zre.compile(tss_sample_description());
  ASSERT_EQ(TSSsetlocale("ISO-8859-15", nullptr), 0);
  std::string euros(300, '\xA4');
  std::string mixed;
  for (int k = 0; k < 100; ++k) mixed += "a\xA4\xE9";
  for (const std::string* text : {&euros, &mixed})
    for (int32_t size = 1; size < 1000; size += 7) {
      expect_same(TSS_TO_UTF8, *text, size, static_cast<int32_t>(text->size()));
      expect_same(TSS_TO_UTF16, *text, size, static_cast<int32_t>(text->size()), 1);
      if (HasFatalFailure()) return;
    }
}

// The tables follow the locale, its maps and its database codes.
TEST_F(Convtab, TablesFollowTheCurrentSetAndMaps) {
  zre.compile(tss_sample_description());
  char out[16];
  ASSERT_EQ(TSSsetlocale("ISO-8859-15", nullptr), 0);
  EXPECT_EQ(TSStssmbs_n2utf8_n(out, "\xA4", sizeof out, 1, 0), 3);  // the euro sign
  ASSERT_EQ(TSSsetlocale("en_US.CP1252", nullptr), 0);
  EXPECT_EQ(TSStssmbs_n2utf8_n(out, "\xA4", sizeof out, 1, 0), 2);  // U+00A4
  EXPECT_EQ(std::string(out, 2), "\xC2\xA4");
  // A map named by the environment replaces the set's own on the next
  // locale; the tables must not survive it.
  ::setenv("NAT_2_UNI", zre.path("lib/unicode/ISO-8859-15.N2U").c_str(), 1);
  ASSERT_EQ(TSSsetlocale("en_US.CP1252", nullptr), 0);
  ::unsetenv("NAT_2_UNI");
  EXPECT_EQ(TSStssmbs_n2utf8_n(out, "\xA4", sizeof out, 1, 0), 3);
  ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", nullptr), 0);
  // U+FFFD stands for the multibyte database maximum, 0xF9FE in this locale.
  EXPECT_EQ(TSSutf82tssmbs_n(out, "\xEF\xBF\xBD", sizeof out, 3), 4);
  EXPECT_EQ(std::string(out, 4), "\x9B\x03\xF9\xFE");
  // The single-byte mode converts by itself.
  TSSdefault_locale();
  EXPECT_EQ(tss_convtab_current(), nullptr);
}

// Memory of the tables: a single-byte set needs a few pages, a double-byte
// set one page per row of its codes and of its units.
TEST_F(Convtab, TablesStayWithinTheirBudget) {
  zre.compile(tss_sample_description());
  for (const char* locale : standard_locales) {
    ASSERT_EQ(TSSsetlocale(locale, nullptr), 0);
    const tss_convtab* t = tss_convtab_current();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->forward && t->reverse);
    bool double_byte = tss_cur_set->ext_width > 1;
    EXPECT_LT(t->bytes, double_byte ? 300u * 1024 : 16u * 1024) << locale;
    std::printf("%-14s conversion tables: %zu bytes\n", locale, t->bytes);
  }
}

}  // namespace
