// National tables: the built-in contents, the table-file reader and the
// weight comparisons of byte strings.
#include "charsets/tss_nls.h"
#include "charsets/tss_locale.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

// The tables are global, so they are reset before each test and again after it; otherwise weights
// or classes loaded by one test would show up in the next.
struct Nls : testing::Test {
  void SetUp() override { tss_nls_reset(); }
  void TearDown() override { tss_nls_reset(); }
};

// The weight table as it is published, one row per high nibble; rows of
// "-" follow the rule for their range.
const char* const published_weights[16] = {
    "-", "-", "-", "-",
    "64 65 73 74 76 78 83 84 85 86 91 92 93 94 95 97",
    "104 105 106 107 108 109 114 115 116 117 119 121 122 123 124 125",
    "126 127 135 136 138 140 145 146 147 148 153 154 155 156 157 159",
    "166 167 168 169 171 172 177 178 179 180 183 185 186 187 188 189",
    "-", "-", "-", "-",
    "66 67 68 69 70 71 72 75 79 80 81 82 87 88 89 90",
    "77 96 98 99 100 101 102 254 103 110 111 112 113 118 120 170",
    "128 129 130 131 132 133 134 137 141 142 143 144 149 150 151 152",
    "139 158 160 161 162 163 164 255 165 173 174 175 176 181 184 182",
};

TEST_F(Nls, BuiltInWeightsMatchThePublishedTable) {
  std::set<int> seen;
  for (int row = 0; row < 16; ++row) {
    std::istringstream in(published_weights[row]);
    for (int col = 0; col < 16; ++col) {
      int b = row * 16 + col;
      int want;
      // Rows 0 to 3 weigh as the byte itself, rows 8 to 11 as the byte plus 62, so 0x80 gives 128
      // + 62 = 190. Every other row is read from the text above, and a row that runs short stops
      // the test.
      if (row < 4) want = b;
      else if (row >= 8 && row < 12) want = b + 62;
      else ASSERT_TRUE(in >> want) << "row " << row;
      EXPECT_EQ(TSSweight_byte(static_cast<unsigned char>(b)), want) << "byte " << b;
      seen.insert(want);
    }
  }
  // With 256 different weights no two bytes tie, so the built-in compare finds one-byte texts
  // equal only if they are the same byte.
  EXPECT_EQ(seen.size(), 256u);  // a permutation
  EXPECT_EQ(TSSweight_byte(0x80), 190);
  EXPECT_EQ(TSSweight_byte(0xBF), 253);
}

TEST_F(Nls, BuiltInWeightsSortAccentsNextToTheirLetters) {
  // e < è é ê ë < f, and E < È É Ê Ë < F.
  const unsigned char lower[] = {'e', 0xE8, 0xE9, 0xEA, 0xEB, 'f'};
  const unsigned char upper[] = {'E', 0xC8, 0xC9, 0xCA, 0xCB, 'F'};
  // Neighbours are compared pairwise, which proves the whole chain: e to f weigh 140, 141, 142,
  // 143, 144, 145, and E to F weigh 78 to 83.
  for (int k = 0; k + 1 < 6; ++k) {
    EXPECT_LT(TSSweight_byte(lower[k]), TSSweight_byte(lower[k + 1])) << k;
    EXPECT_LT(TSSweight_byte(upper[k]), TSSweight_byte(upper[k + 1])) << k;
  }
}

TEST_F(Nls, BuiltInCaseTables) {
  struct row {
    // 0xD7 and 0xF7 lie inside the accented letter ranges but are signs without case, while 0xDF
    // and 0xFF are letters without a one-byte partner here. All four must map to themselves and
    // count as neither upper nor lower.
    int b, upper, lower, is_lower, is_upper;
  } rows[] = {
      {'a', 'A', 'a', 1, 0},   {'z', 'Z', 'z', 1, 0},   {'A', 'A', 'a', 0, 1},     {'Z', 'Z', 'z', 0, 1},
      {0xE0, 0xC0, 0xE0, 1, 0}, {0xFE, 0xDE, 0xFE, 1, 0}, {0xC0, 0xC0, 0xE0, 0, 1}, {0xDE, 0xDE, 0xFE, 0, 1},
      {0xF7, 0xF7, 0xF7, 0, 0}, {0xD7, 0xD7, 0xD7, 0, 0}, {0xDF, 0xDF, 0xDF, 0, 0}, {0xFF, 0xFF, 0xFF, 0, 0},
      {'1', '1', '1', 0, 0},   {0, 0, 0, 0, 0},         {0x9B, 0x9B, 0x9B, 0, 0},
  };
  for (const row& r : rows) {
    auto b = static_cast<unsigned char>(r.b);
    EXPECT_EQ(TSStoupper_byte(b), r.upper) << r.b;
    EXPECT_EQ(TSStolower_byte(b), r.lower) << r.b;
    EXPECT_EQ(TSSislower_byte(b), r.is_lower) << r.b;
    EXPECT_EQ(TSSisupper_byte(b), r.is_upper) << r.b;
  }
  // Entries the table leaves empty (0) map to the byte itself.
  EXPECT_EQ(tss_nls.upper[0xF7], 0);
  // This entry holds the byte itself instead of 0, yet 0xDF is expected above not to be lower
  // case, so a filled entry in this table is not enough to make a letter.
  EXPECT_EQ(tss_nls.lower[0xDF], 0xDF);
}

TEST_F(Nls, ClassesStayEmptyUntilTheDefaultsAreInstalled) {
  EXPECT_EQ(TSSisspace_byte(' '), 0);
  EXPECT_EQ(TSSisdigit_byte('5'), 0);
  TSSdefault_classes();
  for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) EXPECT_EQ(TSSisspace_byte(c), 1) << int(c);
  for (unsigned char c = '0'; c <= '9'; ++c) EXPECT_EQ(TSSisdigit_byte(c), 1);
  EXPECT_EQ(TSSisspace_byte(0xA0), 0);
  EXPECT_EQ(TSSisdigit_byte('a'), 0);
  TSSset_space_bit(0xA0, 1);
  // Clearing the bit of one byte must leave its neighbours alone, which the check of '4' below
  // confirms.
  TSSset_digit_bit('5', 0);
  EXPECT_EQ(TSSisspace_byte(0xA0), 1);
  EXPECT_EQ(TSSisdigit_byte('5'), 0);
  EXPECT_EQ(TSSisdigit_byte('4'), 1);
}

TEST_F(Nls, WeightNcmpWithLengths) {
  struct row {
    std::string a, b;
    int la, lb, sign;
  } rows[] = {
      {"ab", "abc", 2, 3, -1},
      {"abc", "ab", 3, 2, 1},
      {"ab", "ab", 2, 2, 0},
      {std::string("ab\0\0", 4), "ab", 4, 2, 0},            // zero padding compares equal
      {"ab", std::string("ab\0", 3), 2, 3, 0},
      {std::string("ab\0", 3), std::string("ab\0\0", 4), 3, 4, 0},
      {"ab", "ab ", 2, 3, -1},                              // blank padding sorts after
      {"abc", "abd", 2, 2, 0},                              // the lengths bound the compare
      {"\xE9", "e", 1, 1, 1},
      {"\xE9", "f", 1, 1, -1},
      {"\xC9", "e", 1, 1, -1},                              // upper case sorts first
      {"", "", 0, 0, 0},
      {"abc", "", 3, 0, 1},
      {"", "a", 0, 1, -1},
  };
  for (const row& r : rows) {
    // A text that ends early is compared as if zeros followed, so "ab" equals "ab" plus zero bytes
    // but sorts before "ab" plus a blank, whose weight is 32.
    int got = TSSweight_ncmp(r.a.data(), r.b.data(), r.la, r.lb);
    // Only the sign is compared, so the size of the result may change freely in these cases.
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << '"' << r.a << "\" vs \"" << r.b << '"';
  }
}

TEST_F(Nls, WeightStrncmpAndCasecmp) {
  EXPECT_EQ(TSSweight_strncmp("abc", "abd", 2), 0);
  EXPECT_LT(TSSweight_strncmp("abc", "abd", 3), 0);
  EXPECT_GT(TSSweight_strncmp("abc", "ab", 10), 0);
  EXPECT_LT(TSSweight_strncmp("ab", "abc", 10), 0);
  // A count of zero or less gives 0 before any byte is looked at.
  EXPECT_EQ(TSSweight_strncmp("x", "y", 0), 0);
  EXPECT_EQ(TSSweight_strncmp("x", "y", -3), 0);
  EXPECT_EQ(TSSweight_strncmp("\xE8", "e", 1), 1);  // weights 141 and 140

  EXPECT_EQ(TSSweight_casecmp("ABC", "abc"), 0);
  // The two arguments are not treated alike, so swapping them can change the result. Here 0xC9 in
  // the first text is lowered to 0xE9 and matches; in the next check 0xC9 stands second, keeps its
  // weight 80 and loses to 142.
  EXPECT_EQ(TSSweight_casecmp("\xC9t\xC9", "\xE9t\xE9"), 0);  // the first text lowers through the table
  EXPECT_GT(TSSweight_casecmp("\xE9", "\xC9"), 0);            // the second only A-Z
  EXPECT_LT(TSSweight_casecmp("AB", "abc"), 0);
  EXPECT_GT(TSSweight_casecmp("ABC", "ab"), 0);
}

// Table files under lib/nlsinf of a temporary installation.
struct NlsFiles : Nls {
  tss_zre zre;
  // Environment variables outlive a test, so both are removed here. The base version must be
  // called by hand, because this override replaces it and the tables would otherwise stay loaded.
  void TearDown() override {
    ::unsetenv("SH_TABLE");
    ::unsetenv("SORT_TABLE");
    Nls::TearDown();
  }
};

TEST_F(NlsFiles, LocaleFileWithSections) {
  // The file mixes line ends, indents a header and closes some sections just by opening the next.
  // A number after a backslash is decimal, so \200 means 200 and not octal 128, unless it starts
  // with 0x.
  zre.write("lib/nlsinf/xx",
            "# national tables of xx\r\n"
            "\r\n"
            "(shift)\r\n"
            "  (clear)\n"
            "\\0xe0 \\0xc0\n"
            "a A\n"
            "x X\n"
            "x x\n"
            "(end)\n"
            "(sort)\n"
            "a \\200\n"
            "A \\10 and more words\n"
            "lonely\n"
            "(space)\n"
            "\\0xa0\n"
            "(digit)\n"
            "\\0xb2\n"
            "(end)\n"
            "ignored outside a section\n");
  tss_capture cap;
  read_nls_tables("xx");
  // Shift: cleared, then the pairs.
  EXPECT_EQ(TSStolower_byte(0xC0), 0xE0);
  // One pair fills both directions: the first word is the lower case byte, the second the upper
  // case one.
  EXPECT_EQ(TSStoupper_byte(0xE0), 0xC0);
  EXPECT_EQ(TSStoupper_byte('a'), 'A');
  EXPECT_EQ(TSStoupper_byte('b'), 'b');  // gone with the clear
  EXPECT_EQ(TSSislower_byte('b'), 0);
  EXPECT_EQ(TSStoupper_byte('x'), 'x');  // a pair of equal bytes removes the entry
  EXPECT_EQ(TSStolower_byte('X'), 'x');  // the partner keeps its own
  EXPECT_EQ(tss_nls.upper[unsigned{'x'}], 0);
  EXPECT_EQ(tss_nls.lower[unsigned{'x'}], 0);
  // Sort: three words use the first two; one word is reported.
  EXPECT_EQ(TSSweight_byte('a'), 200);
  EXPECT_EQ(TSSweight_byte('A'), 10);
  // Without a clear line the sort section changes just the bytes it lists, so 'b' keeps its
  // built-in 135.
  EXPECT_EQ(TSSweight_byte('b'), 135);
  ASSERT_EQ(cap.count(), 1u) << cap.all();
  EXPECT_EQ(tss_reports()[0].flags, TSS_WARN);
  EXPECT_TRUE(cap.has("*** Error in read_iso_tables:\nError at line 13 of " + zre.path("lib/nlsinf/xx") + "\n"))
      << cap.all();
  // Classes: added to the defaults installed the first time.
  EXPECT_EQ(TSSisspace_byte(0xA0), 1);
  EXPECT_EQ(TSSisspace_byte(' '), 1);
  EXPECT_EQ(TSSisdigit_byte(0xB2), 1);
  EXPECT_EQ(TSSisdigit_byte('7'), 1);
}

TEST_F(NlsFiles, BadWordsAreReportedAndSkipped) {
  zre.write("lib/nlsinf/bad",
            "(shift)\n"
            "ab C\n"           // two bytes in one word
            "a\n"              // one word
            "\\ B\n"           // a lone backslash
            "(space)\n"
            "xy\n"
            "(end)\n");
  tss_capture cap;
  read_nls_tables("bad");
  EXPECT_EQ(cap.count(), 4u) << cap.all();
  for (int line : {2, 3, 4, 6}) EXPECT_TRUE(cap.has("Error at line " + std::to_string(line) + " of")) << line;
  // A faulty line is dropped whole: "ab C" must not change 'a', and "xy" below must not make 'x' a
  // space.
  EXPECT_EQ(TSStoupper_byte('a'), 'A');
  EXPECT_EQ(TSSisspace_byte('x'), 0);
}

TEST_F(NlsFiles, ShiftAndSortFilesWhenTheLocaleHasNone) {
  // Without a header, shift.tab is read as a shift table and sort.tab as a sort table.
  zre.write("lib/nlsinf/shift.tab", "\\0xb5 \\0xaa\n");
  zre.write("lib/nlsinf/sort.tab", "z \\1\n");
  tss_capture cap;
  read_nls_tables("nofile");
  EXPECT_EQ(TSStoupper_byte(0xB5), 0xAA);
  EXPECT_EQ(TSStolower_byte(0xAA), 0xB5);
  EXPECT_EQ(TSSweight_byte('z'), 1);
  // A missing locale file is normal and goes unreported; the two standard files are used in its
  // place.
  EXPECT_EQ(cap.count(), 0u) << cap.all();

  // SH_TABLE and SORT_TABLE name other files in the same directory.
  tss_nls_reset();
  zre.write("lib/nlsinf/myshift", "\\0x7e \\0x5e\n");
  zre.write("lib/nlsinf/mysort", "y \\2\n");
  ::setenv("SH_TABLE", "myshift", 1);
  ::setenv("SORT_TABLE", "mysort", 1);
  read_nls_tables("nofile");
  EXPECT_EQ(TSStoupper_byte('~'), '^');
  // After the reset, 0xB5 and 'z' would change again only if the standard files were read, so
  // their built-in values show that the named files replace them.
  EXPECT_EQ(TSStoupper_byte(0xB5), 0xB5);  // shift.tab not read
  EXPECT_EQ(TSSweight_byte('y'), 2);
  EXPECT_EQ(TSSweight_byte('z'), 183);
}

TEST_F(NlsFiles, NamesThatLeaveTheDirectoryAreRefused) {
  // This file exists and would map 0xB5 to 0xAA, so the unchanged 0xB5 below proves that the name
  // was refused and not merely not found.
  zre.write("outside", "(shift)\n\\0xb5 \\0xaa\n");
  zre.write("lib/nlsinf/shift.tab", "\\0x7e \\0x5e\n");
  ::setenv("SH_TABLE", "../../outside", 1);
  tss_capture cap;
  read_nls_tables("../../outside");
  EXPECT_EQ(TSStoupper_byte(0xB5), 0xB5);
  EXPECT_EQ(TSStoupper_byte('~'), '^');  // the standard shift file still serves
  // One report for the locale name and one for SH_TABLE.
  EXPECT_EQ(cap.count(), 2u) << cap.all();
  EXPECT_TRUE(cap.has("Can't open ../../outside")) << cap.all();
}

TEST_F(NlsFiles, NoFilesKeepTheBuiltInTables) {
  tss_capture cap;
  read_nls_tables("nothing");
  EXPECT_EQ(cap.count(), 0u);
  EXPECT_EQ(TSSweight_byte(0xE9), 142);
  EXPECT_EQ(TSStoupper_byte(0xE9), 0xC9);
  EXPECT_EQ(TSSisspace_byte(' '), 1);  // the defaults came in the first time
}

TEST_F(NlsFiles, ClearedSortTableFindsAllTextsEqual) {
  zre.write("lib/nlsinf/flat", "(sort)\n(clear)\n(end)\n");
  read_nls_tables("flat");
  for (int b = 0; b < 256; ++b) ASSERT_EQ(TSSweight_byte(static_cast<unsigned char>(b)), 0);
  // When every weight is 0, no difference ever ends the loop and the end of the text can't be told
  // by weight. The compare has to stop at the terminator byte itself, or it would read past the
  // shorter text.
  EXPECT_EQ(TSSweight_strncmp("apple", "pear", 100), 0);
  // The shorter text ends the walk in either position.
  EXPECT_EQ(TSSweight_strncmp("a", "longer text", 100), 0);
  EXPECT_EQ(TSSweight_strncmp("longer text", "a", 100), 0);
  EXPECT_EQ(TSSweight_casecmp("longer text", "a"), 0);
}

TEST_F(NlsFiles, DebugSwitchPrintsTheTables) {
  // Debugging goes off and on again, so both messages appear and it is on when the file ends,
  // where the final table is expected.
  zre.write("lib/nlsinf/dbg", "(debug on)\n(sort)\na \\5\n(debug off)\n(debug on)\n(end)\n");
  testing::internal::CaptureStderr();
  read_nls_tables("dbg");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Debug set on for " + zre.path("lib/nlsinf/dbg") + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Reading sort table...\n 97=  5\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Debug set off for"), std::string::npos) << err;
  EXPECT_NE(err.find("Final result after loading the tables:\n----+-----+---------+--------+---\n"
                     "CH# | WGT | LOWER   | UPPER  + SD\n----+-----+---------+--------+---\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" 97 |   5 |  97 (a) |  65 (A) |   \n"), std::string::npos) << err;
  // The dump shows raw entries: a blank has no case partner, so 0 is printed although the case
  // functions would return the byte itself.
  EXPECT_NE(err.find(" 32 |  32 |   0 ( ) |   0 ( ) | s \n"), std::string::npos) << err;
  EXPECT_NE(err.find(" 48 |  48 |   0 ( ) |   0 ( ) |  d\n"), std::string::npos) << err;
}

TEST_F(NlsFiles, LocaleStartUpReadsTheTables) {
  zre.compile("set 0 LAT\n width 1\n range 0x20-0x7E\n range 0xA0-0xFF\nend\n"
              "locale lat: LAT, C\nfont lat latin 1\n");
  // The file bears the name of the locale, and nothing here calls the reader directly, so weight 3
  // for 'q' instead of 167 shows that TSSsetlocale loads it.
  zre.write("lib/nlsinf/lat", "(sort)\nq \\3\n");
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("lat", tss_capture_hook), 0) << cap.all();
  // The C library locale is shared by the whole process, so it is put to "C" for the checks below
  // and for later tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(TSSweight_byte('q'), 3);
  EXPECT_EQ(TSSisspace_byte('\t'), 1);
}

}  // namespace
