// The set compiler: the bytes it writes, and the descriptions it refuses.
#include "tools/tsscomp/tsscomp.h"
#include "charsets/tss.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the compiler from description text to bytes and files. The first two tests compile small
// sets in memory and compare the set file and the maps with values worked out by hand; the third
// feeds in faulty descriptions and looks for the expected report; the last writes a compiled
// result below a temporary directory and reads it back. The messages of a failed step are joined
// into one string, which serves both for searching and as the explanation printed when an
// expectation does not hold. The charmap tests need the charmaps installed in the system
// directory.
std::string errors_of(const tsscomp_output& o) {
  std::string s;
  for (const auto& e : o.errors) s += e;
  return s;
}

TEST(Tsscomp, WritesTheSetFileByteForByte) {
  tsscomp_output out;
  ASSERT_TRUE(tsscomp_compile("set 0 TINY\n description \"two ranges\"\n width 2\n"
                              "  range 0x20-0x7E font 1\n"
                              "  range 0x8140-0x817E bytes 2 font 2 to 0x9B018140\n"
                              "end\n",
                              "t", TSSCOMP_CHARMAP_DIR, out))
      << errors_of(out);
  // Version 10 and a count of one set, two bytes each with the high byte first.
  std::vector<unsigned char> want = {0, 10, 0, 1};
  // The zero block is 256 + 256 + 256 + 32 + 32 = 832 bytes, so the first set begins at byte 836.
  want.resize(want.size() + 832);  // zeros
  // Written separately from the compiler's own put helpers, so a wrong byte order there cannot
  // cancel itself out here.
  auto u16 = [&](uint32_t v) {
    want.push_back(static_cast<unsigned char>(v >> 8));
    want.push_back(static_cast<unsigned char>(v));
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  auto text = [&](const std::string& t) {
    want.insert(want.end(), t.begin(), t.end());
    want.push_back(0);
  };
  // Set number 0, two ranges, width 2; then come the name and the description.
  u16(0);
  u16(2);
  u16(2);
  text("TINY");
  text("two ranges");
  // ext lo/hi, int lo/hi, intrinsic lo/hi, bytes, font, base, rules, operands, texts
  for (uint32_t v : {0x20u, 0x7Eu, 0x20u, 0x7Eu, 0x20u, 0x7Eu}) u32(v);
  // The first range has no option that converts codes, so its base is 0 and the three pairs of
  // bounds above are equal.
  u16(1), u16(1), u32(0), u16(0), u16(0), u32(0), u32(0), text(""), text("");
  for (uint32_t v : {0x8140u, 0x817Eu, 0x9B018140u, 0x9B01817Eu, 0x8140u, 0x817Eu}) u32(v);
  // The base is the target less the low code: 0x9B018140 - 0x8140 = 0x9B010000. The intrinsic
  // bounds stay equal to the external ones, since the base is added after them.
  u16(2), u16(2), u32(0x9B010000), u16(0), u16(0), u32(0), u32(0), text(""), text("");
  EXPECT_EQ(out.set_file, want);
  EXPECT_TRUE(out.maps.empty());  // no charmap named
}

TEST(Tsscomp, CharmapGivesBigEndianMapsAndDefinedRuns) {
  tsscomp_output out;
  ASSERT_TRUE(tsscomp_compile("set 0 CP1252\n width 1\n charmap CP1252\n"
                              " range 0x80-0x9F to 0x9B010180 defined\nend\n",
                              "t", TSSCOMP_CHARMAP_DIR, out))
      << errors_of(out);
  const auto& n2u = out.maps["CP1252.N2U"];
  const auto& u2n = out.maps["CP1252.U2N"];
  // 65535 entries of two bytes make 131070.
  ASSERT_EQ(n2u.size(), 131070u);
  ASSERT_EQ(u2n.size(), 131070u);
  EXPECT_EQ(n2u[0x80 * 2], 0x20);  // U+20AC, high byte first
  EXPECT_EQ(n2u[0x80 * 2 + 1], 0xAC);
  EXPECT_EQ(u2n[0x20AC * 2], 0x00);
  EXPECT_EQ(u2n[0x20AC * 2 + 1], 0x80);
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined: the range splits into runs.
  size_t ranges = (static_cast<size_t>(out.set_file[838]) << 8) | out.set_file[839];
  // The runs are 0x80, 0x82-0x8C, 0x8E, 0x91-0x9C and 0x9E-0x9F. The count is read at byte 838,
  // after the four header bytes, the 832 zeros and the two-byte set number.
  EXPECT_EQ(ranges, 5u);
}

TEST(Tsscomp, RefusesBadDescriptionsWithTheirLine) {
  // A case is a description with one fault and a fragment of the report it must cause. In "overlap
  // after conversion" the external ranges are apart, but 0x50-0x60 moved to 0x30 becomes 0x30-0x40
  // and meets 0x20-0x40.
  struct Case {
    const char* what;
    std::string text;
    const char* report;
  } cases[] = {
      {"unknown word", "set 0 A\n width 1\n colour red\nend\n", "line 3:\nBad token: colour."},
      {"open quote", "set 0 A\n description \"abc\nend\n", "line 2:\nBad token: \"abc."},
      {"set number 256", "set 256 A\nend\n", "256 : bad set number; must be between 0 and 255"},
      {"gap in numbers", "set 0 A\nend\nset 2 B\nend\n", "line 3:\n2 : bad set number; must be between 0 and 1"},
      {"number twice", "set 0 A\nend\nset 0 B\nend\n", "set 0 already used by A"},
      {"overlap", "set 0 A\n range 0x20-0x40\n range 0x40-0x50\nend\n", "Range 0x40-0x50 overlaps 0x20-0x40 (A)"},
      {"overlap after conversion", "set 0 A\n range 0x20-0x40\n range 0x50-0x60 to 0x30\nend\n",
       "Range 0x30-0x40 overlaps 0x20-0x40 after conversion (A)"},
      {"set name as a path", "set 0 ../up\nend\n", tss_message_text(6)},
      {"font locale as a path", "font ../x f 1\n", "syntax error."},
      {"zero byte inside", "set 0 A\n width 2\n range 0x8100-0x81FF to 0x9B018100\nend\n", "line 3:\nBad range"},
      {"reserved code", "set 0 A\n range 0x80-0x9F\nend\n", "Bad range"},
      {"wider than set", "set 0 A\n width 1\n range 0x8140-0x8150\nend\n", "Bad range"},
      {"set wider than its ranges", "set 0 A\n width 2\n range 0x20-0x7E\nend\n", "line 1:\nBad character set specification."},
      {"bad range syntax", "set 0 A\n range 0x50-0x40\nend\n", "Bad allocation syntax"},
      {"bad option", "set 0 A\n range 0x20-0x30 fwd xor 1\nend\n", "Bad allocation syntax error"},
      {"no end", "set 0 A\n", tss_message_text(6)},
      {"missing charmap", "set 0 A\n charmap NO-SUCH-MAP\nend\n", "Can't open or read"},
      {"defined without charmap", "set 0 A\n range 0x20-0x30 defined\nend\n", tss_message_text(6)},
  };
  for (const auto& c : cases) {
    tsscomp_output out;
    EXPECT_FALSE(tsscomp_compile(c.text, "desc", TSSCOMP_CHARMAP_DIR, out)) << c.what;
    // Looks for the fragment anywhere in the joined reports; without this check a description
    // refused for some other reason would pass.
    EXPECT_NE(errors_of(out).find(c.report), std::string::npos) << c.what << ":\n" << errors_of(out);
  }
}

TEST(Tsscomp, WriteBuildsTheInstallationTree) {
  char tmpl[] = "/tmp/tsscomp_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  tsscomp_output out;
  // One set, one locale line and one font line, so that each kind of output file is written.
  ASSERT_TRUE(tsscomp_compile("set 0 ISO-8859-15\n charmap ISO-8859-15\n range 0x20-0x7E\nend\n"
                              "locale l: ISO-8859-15, C\nfont l latin9 1\n",
                              "t", TSSCOMP_CHARMAP_DIR, out));
  ASSERT_TRUE(tsscomp_write(out, root, "6.2")) << errors_of(out);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::file_size(root + "/lib/tss_c6.2"), out.set_file.size());
  EXPECT_EQ(fs::file_size(root + "/lib/unicode/ISO-8859-15.U2N"), 131070u);
  EXPECT_EQ(fs::file_size(root + "/lib/unicode/ISO-8859-15.N2U"), 131070u);
  std::ifstream loc(root + "/lib/tss_locale6.2"), font(root + "/lib/locale/l");
  std::string l, f;
  std::getline(loc, l);
  std::getline(font, f);
  EXPECT_EQ(l, "l: ISO-8859-15, C");
  EXPECT_EQ(f, "latin9 1");
  fs::remove_all(root);
  // An unwritable root is reported, not ignored.
  tsscomp_output again = out;
  // /proc does not allow new directories, even for root, so making the root directory fails
  // whatever rights the test runs with.
  EXPECT_FALSE(tsscomp_write(again, "/proc/no/such/dir", "6.2"));
  EXPECT_FALSE(again.errors.empty());
}

}  // namespace
