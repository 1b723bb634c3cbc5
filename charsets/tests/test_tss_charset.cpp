// The compiled set file and the Unicode maps: real sets compiled from the
// machine's charmaps agree with iconv for every code; damaged files are
// refused with a report; the range rules and look-ups.
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_int.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_unicode.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

// iconv of one code: native bytes -> one UTF-16 unit, or -1 when iconv
// refuses or the bytes do not make exactly one character.
struct iconv_pair {
  // Both handles start at (iconv_t)-1, the value iconv_open returns on failure, so the destructor
  // and ok() can tell an open handle from one that never opened.
  iconv_t to_u = reinterpret_cast<iconv_t>(-1), from_u = reinterpret_cast<iconv_t>(-1);
  explicit iconv_pair(const char* set) {
    // UCS-2BE fixes the byte order and gives one 16-bit unit per character, which is what lets
    // unicode() build its result from exactly two output bytes.
    to_u = iconv_open("UCS-2BE", set);
    from_u = iconv_open(set, "UCS-2BE");
  }
  ~iconv_pair() {
    // Each handle is tested on its own, because one direction can open while the other fails.
    if (to_u != reinterpret_cast<iconv_t>(-1)) iconv_close(to_u);
    if (from_u != reinterpret_cast<iconv_t>(-1)) iconv_close(from_u);
  }
  bool ok() const { return to_u != reinterpret_cast<iconv_t>(-1) && from_u != reinterpret_cast<iconv_t>(-1); }

  // The code is laid out high byte first in the given number of bytes: 0xA140 with bytes 2 becomes
  // A1 40, and 0xA4 with bytes 1 becomes A4.
  int32_t unicode(uint32_t code, int bytes) {
    char in[4];
    for (int k = 0; k < bytes; ++k) in[k] = static_cast<char>(code >> (8 * (bytes - 1 - k)));
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = static_cast<size_t>(bytes), ol = sizeof out;
    // A call with null buffers puts the descriptor back in its initial state, so a code that was
    // refused or cut short leaves nothing behind for the next one.
    iconv(to_u, nullptr, nullptr, nullptr, nullptr);
    // Success needs the input used up and exactly one unit written. A lone lead byte of a two-byte
    // set fails here as incomplete input, and check() below counts on getting -1 for it.
    if (iconv(to_u, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || op - out != 2) return -1;
    return (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
  }
  // Unicode -> native code (bytes big-endian), or -1.
  int64_t native(uint16_t u) {
    // The unit goes in high byte first to match UCS-2BE: 0x20AC becomes 20 AC.
    char in[2] = {static_cast<char>(u >> 8), static_cast<char>(u)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 2, ol = sizeof out;
    iconv(from_u, nullptr, nullptr, nullptr, nullptr);
    // The output length is not fixed, since a native code may take one byte or two; only an empty
    // result is refused besides errors.
    if (iconv(from_u, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || op == out) return -1;
    int64_t v = 0;
    // Bytes are folded in from the left, so A1 40 gives 0xA140 and a single A4 gives 0xA4. The
    // 64-bit result keeps -1 apart from any 16-bit map entry.
    for (char* p = out; p < op; ++p) v = v << 8 | static_cast<unsigned char>(*p);
    return v;
  }
};

// Each test gets its own compiled copy of the sample sets, and `out` keeps the map bytes for tests
// that cut or patch them. SetUp loads nothing into the library, so a test must call TSSinit or
// TSSsetlocale before it looks anything up.
struct SampleSets : testing::Test {
  tss_zre zre;
  tsscomp_output out;
  void SetUp() override { out = zre.compile(tss_sample_description()); }
};

TEST_F(SampleSets, LoaderReadsEverySet) {
  tss_capture cap;
  ASSERT_EQ(TSSinit(tss_capture_hook), 0) << cap.all();
  EXPECT_EQ(TSSnum_sets(), 4);
  // The index of a set is its number in the description and not its place by name: 0 is
  // ISO-8859-15, 1 CP1252, 2 BIG5 and 3 GB2312.
  EXPECT_EQ(find_charset("ISO-8859-15"), 0);
  EXPECT_EQ(find_charset("GB2312"), 3);
  EXPECT_EQ(TSSset_by_index(3)->win_charset, 134);
  EXPECT_EQ(find_charset("CP1252"), 1);
  EXPECT_EQ(find_charset("BIG5"), 2);
  // Names are matched with regard to case.
  EXPECT_EQ(find_charset("big5"), -1);
  tss_charset* big5 = TSSset_by_index(2);
  ASSERT_NE(big5, nullptr);
  EXPECT_EQ(big5->ext_width, 2);
  EXPECT_EQ(big5->win_charset, 136);             // from "CodePage 950"
  EXPECT_EQ(TSSset_by_index(1)->win_charset, 0);  // CP1252
  EXPECT_EQ(TSSset_by_index(0)->win_charset, 1);  // no code page
  // With four sets, 4 is the first index past the end. It and a negative index both give null.
  EXPECT_EQ(TSSset_by_index(4), nullptr);
  EXPECT_EQ(TSSset_by_index(-1), nullptr);
  EXPECT_EQ(cap.count(), 0u) << cap.all();
  // The indexes are sorted.
  for (int s = 0; s < 4; ++s) {
    const tss_charset* cs = TSSset_by_index(s);
    for (int k = 1; k < cs->range_count; ++k) {
      // The strict comparison says that neighbours in the internal index neither touch the same
      // code nor overlap, which a search by code depends on. Fonts may repeat, as several ranges
      // can share one, so that index only has to be non-descending.
      EXPECT_LT(cs->int_index[k - 1]->int_hi, cs->int_index[k]->int_lo);
      EXPECT_LE(cs->font_index[k - 1]->font, cs->font_index[k]->font);
    }
  }
}

// For every code of each set: the loaded maps agree with iconv in both
// directions, and the code ranges take the code to an internal code and back.
TEST_F(SampleSets, EveryCodeAgreesWithIconv) {
  struct Set {
    const char* locale;
    const char* iconv_name;
    int width;
  } sets[] = {{"ISO-8859-15", "ISO-8859-15", 1}, {"en_US.CP1252", "CP1252", 1}, {"zh_TW.BIG5", "BIG5", 2}, {"zh_CN.GB2312", "GB2312", 2}};
  for (const Set& s : sets) {
    SCOPED_TRACE(s.locale);
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(s.locale, tss_capture_hook), 0) << cap.all();
    // These calls make the library read the maps; after TSSsetlocale alone the pointers can still
    // be null. The check below indexes unicode_n2u and unicode_u2n directly, so the calls have to
    // come first. Kind 2 is native to Unicode, kind 1 Unicode to native.
    ASSERT_NE(tss_unicode_map(2), nullptr);
    ASSERT_NE(tss_unicode_map(1), nullptr);
    iconv_pair ic(s.iconv_name);
    ASSERT_TRUE(ic.ok());
    int checked = 0, mismatches = 0;
    // Checks one code in three steps: its Unicode value against iconv, the way back through the
    // U2N map, and the trip through the code ranges. The first step that fails ends the check,
    // except that a U2N mismatch still lets the ranges be tested.
    auto check = [&](uint32_t code, int bytes) {
      int32_t u = ic.unicode(code, bytes);
      uint16_t ours = unicode_n2u[code];  // a two-byte code's entry is at its own value
      if (u < 0) {
        // iconv refuses it: we must hold no character there either.
        if (bytes == 1 && ours == 0xFFFF) return;  // a lead byte
        // A refused code must have a zero map entry and also lie in no range of the current set;
        // either one alone counts as a mismatch.
        if (ours != 0 || find_range_current(code)) {
          // Every mismatch is counted but only the first nine are printed, so a wholly wrong map
          // does not flood the output.
          if (++mismatches < 10) ADD_FAILURE() << std::hex << "code 0x" << code << " has 0x" << ours;
        }
        return;
      }
      ++checked;
      if (ours != u) {
        if (++mismatches < 10) ADD_FAILURE() << std::hex << "N2U[0x" << code << "] 0x" << ours << " iconv 0x" << u;
        return;
      }
      int64_t back = ic.native(static_cast<uint16_t>(u));
      // If iconv has no way back, `back` is -1 and differs from any 16-bit entry, so that is
      // reported too. Unicode 0 is left out of this comparison.
      if (u != 0 && back != unicode_u2n[u]) {
        if (++mismatches < 10)
          ADD_FAILURE() << std::hex << "U2N[0x" << u << "] 0x" << unicode_u2n[u] << " iconv 0x" << back;
      }
      // NUL is checked against the maps only; the ranges are not asked about it.
      if (code == 0) return;
      // Through the ranges: external -> internal -> external.
      tss_range* r = find_range_current(code);
      if (!r) {
        if (++mismatches < 10) ADD_FAILURE() << std::hex << "no range for 0x" << code;
        return;
      }
      uint32_t internal = TSSextwc2tsswc_cur(code);
      // The internal code must lead back to the very same range record, not just to one that
      // happens to give the same external code.
      EXPECT_EQ(find_range_sorted(internal), r);
      EXPECT_EQ(range_to_external(internal, r), code);
      EXPECT_EQ(r->ext_bytes, bytes);
    };
    // Single bytes are tried for the two-byte sets as well. There they cover the one-byte codes
    // and the lead bytes, which iconv refuses when they stand alone.
    for (uint32_t b = 0; b < 256; ++b) check(b, 1);
    // Leads 0x81-0xFE with trails 0x40-0xFE make 126 * 191 = 24066 codes, holes included, so codes
    // the set does not define are tested too.
    if (s.width == 2)
      for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) check(lead << 8 | trail, 2);
    EXPECT_EQ(mismatches, 0);
    // A lower bound on accepted codes keeps the test from passing when iconv refuses nearly
    // everything. A single-byte set has at most 256 codes to count.
    EXPECT_GT(checked, s.width == 2 ? 7000 : 250);
    EXPECT_EQ(cap.count(), 0u) << cap.all();
  }
}

TEST_F(SampleSets, CodeOfAnotherSetIsFoundAndCached) {
  ASSERT_EQ(TSSsetlocale("ISO-8859-15", tss_capture_hook), 0);
  tss_charset* set = nullptr;
  tss_range* range = nullptr;
  // The second pass asks for the same code again, when its set is already the cached one, and must
  // give the same index, set and range.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(find_charset_of_code(0x9B03A140, &set, &range), 2);
    EXPECT_EQ(set, TSSset_by_index(2));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range_to_external(0x9B03A140, range), 0xA140u);
  }
  // This look-up also makes set 1 the cached set, and the answer for 0x41 below depends on that;
  // the order of the two checks matters.
  EXPECT_EQ(TSSset_of_code(0x9B020180), 1);  // the euro sign of CP1252
  // The cached set is searched before the current one: ASCII is in both.
  EXPECT_EQ(TSSset_of_code(0x41), 1);
  // Both pointers still hold the results of the passes above, so the nulls show that a failed
  // look-up clears them and does not leave old values.
  EXPECT_EQ(find_charset_of_code(0x9B7F7F7F, &set, &range), -1);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(range, nullptr);
  // An index past the last set and a negative one are both answered with null.
  EXPECT_EQ(find_range_internal(7, 0x41), nullptr);
  EXPECT_EQ(find_range_in_set(-1, 0x41), nullptr);
}

TEST_F(SampleSets, ShortMapKeepsWhatItHoldsAndEnvironmentNamesTheFile) {
  std::vector<unsigned char> u2n = out.maps["ISO-8859-15.U2N"];
  // 131070 bytes are 65535 entries of two bytes, numbered 0 to 65534, so the last entry sits at
  // bytes 131068 and 131069.
  ASSERT_EQ(u2n.size(), 131070u);
  u2n[131068] = 0x12;  // last entry, then cut it off
  u2n.resize(131068);
  zre.write("short.U2N", u2n);
  ::setenv("UNI_2_NAT", zre.path("short.U2N").c_str(), 1);
  // Complaints about a short map go to stderr and not to the report hook, so they have to be
  // captured here.
  testing::internal::CaptureStderr();
  ASSERT_EQ(TSSinit(tss_capture_hook), 0);
  // The file named in the argument does not exist, so a result of 0 shows that UNI_2_NAT took its
  // place. It also shows that a short map still counts as loaded.
  EXPECT_EQ(load_unicode_map("lib/unicode/nothing-here.U2N", 1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("UNI_2_NAT");
  // The whole of stderr is compared, so the complaint must come once and TSSinit must have added
  // nothing.
  EXPECT_EQ(err, "UNI: Unable to read mapping table. \n");
  ASSERT_NE(unicode_u2n, nullptr);
  EXPECT_EQ(unicode_u2n[0x20AC], 0xA4);
  // An entry the file no longer reaches reads as 0.
  EXPECT_EQ(unicode_u2n[65534], 0);
  // A map that cannot be opened gives -1 and leaves its pointer null, unlike a short one, which
  // gives 0 and stays usable.
  EXPECT_EQ(load_unicode_map("lib/unicode/nothing-here.N2U", 2), -1);
  EXPECT_EQ(unicode_n2u, nullptr);
}

// TSSsetlocale opens the current locale's maps but reads them when a
// conversion first needs them, from the names as they were then; a map
// that is gone by then is reported as one that does not open, and a short
// one is read (and reported) at once.
TEST_F(SampleSets, LocaleMapsAreReadOnFirstUse) {
  struct Case {
    const char* what;
    bool remove_u2n;  // after TSSsetlocale
    bool short_n2u;
  } cases[] = {
      {"whole maps", false, false},
      {"the U2N map removed after the start", true, false},
      {"a short N2U map", false, true},
  };
  const std::vector<unsigned char> n2u = out.maps["ISO-8859-15.N2U"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = n2u;
    // 512 bytes are 256 entries, one for each single-byte code, so the short map can still convert
    // 0xA4 below.
    if (c.short_n2u) b.resize(512);
    // Both files are written afresh for each case, because an earlier case may have removed one or
    // left it short.
    zre.write("lib/unicode/ISO-8859-15.N2U", b);
    zre.write("lib/unicode/ISO-8859-15.U2N", out.maps["ISO-8859-15.U2N"]);
    tss_capture cap;
    testing::internal::CaptureStderr();
    ASSERT_EQ(TSSsetlocale("ISO-8859-15", tss_capture_hook), 0) << cap.all();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cap.count(), 0u) << cap.all();
    EXPECT_EQ(err, c.short_n2u ? "UNI: Unable to read mapping table. \n" : "");
    // A null pointer here means the U2N map has not been read yet, even though TSSsetlocale has
    // succeeded.
    EXPECT_EQ(unicode_u2n, nullptr);
    EXPECT_EQ(unicode_n2u != nullptr, c.short_n2u);
    // A name given later changes nothing.
    ::setenv("UNI_2_NAT", zre.path("lib/unicode/nothing-here.U2N").c_str(), 1);
    // The file goes away after TSSsetlocale and before the first conversion that needs it, which
    // is the moment the failure has to show.
    if (c.remove_u2n) std::filesystem::remove(zre.path("lib/unicode/ISO-8859-15.U2N"));
    unsigned char units[8];
    // The result counts bytes written: one external byte becomes one two-byte unit.
    EXPECT_EQ(TSSextmbs_n2unicode_n(units, "\xA4", sizeof units, 1, 1), 2);
    EXPECT_EQ(units[0] << 8 | units[1], 0x20AC);
    char ext[8];
    const unsigned char euro[] = {0x20, 0xAC};
    // This is the first use of the U2N map. UNI_2_NAT now names a missing file, so a result of 1
    // proves that the name was settled during TSSsetlocale. With the map gone the conversion gives
    // -1.
    EXPECT_EQ(TSSunicode_n2extmbs_n(ext, euro, sizeof ext, 2, 1), c.remove_u2n ? -1 : 1);
    ::unsetenv("UNI_2_NAT");
    if (c.remove_u2n) {
      EXPECT_TRUE(cap.has("Can't open or read lib/unicode/ISO-8859-15.U2N")) << cap.all();
      // A missing map is only a warning, whereas an unreadable set file is reported as fatal.
      EXPECT_EQ(tss_reports().back().flags, TSS_WARN);
    } else {
      EXPECT_EQ(cap.count(), 0u) << cap.all();
      EXPECT_EQ(static_cast<unsigned char>(ext[0]), 0xA4);
    }
    // Read once: the warning is not repeated.
    size_t reports = cap.count();
    // Asking again gives the same answer, null or the map, and the report count taken just before
    // must not grow.
    EXPECT_EQ(tss_unicode_map(1) == nullptr, c.remove_u2n);
    EXPECT_EQ(cap.count(), reports);
  }
}

// The map is read straight into its block: a half entry at the end stays 0,
// and a file longer than a map gives its first entries.
TEST_F(SampleSets, MapOfAnyLengthGivesWholeEntriesOnly) {
  const std::vector<unsigned char> u2n = out.maps["ISO-8859-15.U2N"];
  ASSERT_EQ(u2n.size(), 131070u);
  struct Case {
    const char* what;
    size_t size;
    bool complains;
    uint16_t last;  // entry 65534
  } cases[] = {
      {"the map as made", 131070, false, 0x1234},
      {"a half entry at the end", 131069, true, 0},
      {"one more entry than a map holds", 131074, false, 0x1234},
  };
  ASSERT_EQ(TSSinit(tss_capture_hook), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = u2n;
    // Entry 65534 is given a known value before the length changes. Cutting to 131069 bytes keeps
    // the 0x12 and drops the 0x34, and the entry must then read 0 and not 0x1200. Growing the file
    // only adds 0x56 filler after it.
    b[131068] = 0x12;
    b[131069] = 0x34;
    b.resize(c.size, 0x56);
    zre.write("any.U2N", b);
    ::setenv("UNI_2_NAT", zre.path("any.U2N").c_str(), 1);
    testing::internal::CaptureStderr();
    // The library is started once, above; each call here replaces the map of the case before.
    EXPECT_EQ(load_unicode_map("lib/unicode/nothing-here.U2N", 1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("UNI_2_NAT");
    EXPECT_EQ(err, c.complains ? "UNI: Unable to read mapping table. \n" : "");
    ASSERT_NE(unicode_u2n, nullptr);
    EXPECT_EQ(unicode_u2n[0x20AC], 0xA4);
    EXPECT_EQ(unicode_u2n[65534], c.last);
  }
}

// ---- damaged files ----

struct bytes_out {
  std::vector<unsigned char> b;
  // Numbers are written high byte first whatever the host's byte order, as the set file holds
  // them: 300 becomes 01 2C.
  void u16(uint32_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  // Strings are stored with a closing NUL and no length, so an empty one still takes one byte.
  void text(const std::string& t) {
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
  }
};

// A one-set file with one range, built by hand so that each field can be broken.
std::vector<unsigned char> one_set_file(uint16_t version, uint16_t count, uint16_t number, const std::string& name,
                                        const std::string& expr = "", uint16_t rule = 0) {
  bytes_out o;
  o.u16(version);
  o.u16(count);
  // Version, count and this zero-filled block make a header of 2 + 2 + 832 = 836 bytes. The tests
  // below use 836 as the offset of the first set record.
  o.b.insert(o.b.end(), 832, 0);
  // A set record opens with its number, range count and width, two bytes each, so in a compiled
  // file they are at 836, 838 and 840 and the name starts at 842.
  o.u16(number);
  o.u16(1);
  o.u16(1);
  o.text(name);
  o.text("desc");
  // The three pairs are the external, internal and intrinsic bounds. With rule 0 and base 0 they
  // must be equal for the range to be sound.
  for (uint32_t v : {1u, 255u, 1u, 255u, 1u, 255u}) o.u32(v);
  o.u16(1);
  o.u16(1);
  o.u32(0);
  o.u16(rule);
  o.u16(rule);
  o.u32(0);
  o.u32(0);
  o.text(expr);
  o.text(expr);
  return o.b;
}

TEST(TssSetFile, DamagedFilesAreRefusedWithTheirReport) {
  tss_zre zre;
  tsscomp_output good = zre.compile(tss_sample_description());
  std::vector<unsigned char> file = good.set_file;
  // Overwrites bytes in a fresh copy of the good file, so each case carries just its own damage
  // and keeps the original length.
  auto patched = [&](size_t at, std::initializer_list<unsigned char> v) {
    auto f = file;
    size_t k = at;
    for (unsigned char c : v) f[k++] = c;
    return f;
  };
  // Each report names the check that must catch the damage. The cut at 846 leaves only the four
  // bytes "ISO-" of the first name, with no NUL after them; the cut at 100 ends inside the header.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* report;
  } cases[] = {
      {"version 9", patched(0, {0, 9}), "version 9, expected 10"},
      {"empty file", {}, "truncated header"},
      {"header only", std::vector<unsigned char>(file.begin(), file.begin() + 100), "truncated header"},
      {"set count 300", patched(2, {0x01, 0x2C}), "more than 256 sets"},
      {"set number 256", patched(836, {0x01, 0x00}), "set number 256"},
      {"set number 4 of 4", patched(836, {0x00, 0x04}), "set number 4 not below the set count 4"},
      {"cut range table", std::vector<unsigned char>(file.begin(), file.end() - 30), "truncated"},
      {"cut in the first set", std::vector<unsigned char>(file.begin(), file.begin() + 900), "truncated"},
      {"width 0", patched(840, {0, 0}), "external width 0"},
      {"range count 65535", patched(838, {0xFF, 0xFF}), "truncated range table in set 0"},
      {"overlong name", one_set_file(10, 1, 0, std::string(1500, 'n')), "overlong set record"},
      {"unterminated name", std::vector<unsigned char>(file.begin(), file.begin() + 846), "truncated"},
      {"second set twice", [&] {
         // Both files claim two sets and number theirs 0. Dropping the 836-byte header of the
         // second and appending the rest gives one file with two whole records under the same
         // number.
         auto f = one_set_file(10, 2, 0, "A");
         auto g = one_set_file(10, 2, 0, "B");
         f.insert(f.end(), g.begin() + 836, g.end());
         return f;
       }(), "used twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The library is reset before each case, so that TSSinit reads the file just written and keeps
    // no sets from an earlier round.
    tss_library_reset();
    zre.write("lib/tss_c6.2", c.bytes);
    tss_capture cap;
    EXPECT_EQ(TSSinit(tss_capture_hook), -1);
    EXPECT_TRUE(cap.has(c.report)) << cap.all();
    // The exact damage comes first, then the general report for the file, and the last one is
    // fatal. No set may stay installed.
    EXPECT_TRUE(cap.has("Can't open or read lib/tss_c6.2")) << cap.all();
    EXPECT_EQ(tss_reports().back().flags, TSS_FATAL);
    EXPECT_EQ(tss_charsets, nullptr);
  }
  // Out-of-order ranges: swap the first two range records of set 0.
  tss_library_reset();
  auto f = file;
  // The first range record follows the header, the six bytes of numbers and the two strings;
  // sizeof counts their NULs. That makes 836 + 6 + 12 + 20 = 874, and a change to the sample's
  // name or description moves it.
  size_t first = 836 + 6 + sizeof("ISO-8859-15") + sizeof("ISO 8859-15 Latin 9");
  // One record is 46 bytes: six bounds, byte count, font, base, two rules, two operands and two
  // empty expressions of one NUL each. The swap needs both records to have this same size.
  size_t rec = 4 * 6 + 2 + 2 + 4 + 2 + 2 + 4 + 4 + 1 + 1;
  std::vector<unsigned char> a(f.begin() + first, f.begin() + first + rec), b(f.begin() + first + rec, f.begin() + first + 2 * rec);
  std::copy(b.begin(), b.end(), f.begin() + first);
  std::copy(a.begin(), a.end(), f.begin() + first + rec);
  zre.write("lib/tss_c6.2", f);
  tss_capture cap;
  EXPECT_EQ(TSSinit(tss_capture_hook), -1);
  EXPECT_TRUE(cap.has("out of order")) << cap.all();
}

// One range record, every field settable; the defaults are a sound
// single-byte range 1-255 mapped onto itself.
struct range_rec {
  // A sound record keeps two rules: the intrinsic bounds are the external ones put through the
  // forward rule, and the internal bounds are the intrinsic ones plus the base. Changing one field
  // alone therefore usually breaks the record, which the cases below rely on.
  uint32_t ext_lo = 1, ext_hi = 255, int_lo = 1, int_hi = 255, intr_lo = 1, intr_hi = 255;
  uint16_t bytes = 1, font = 1;
  uint32_t base = 0;
  uint16_t fwd_rule = 0, bwd_rule = 0;
  uint32_t fwd_op = 0, bwd_op = 0;
};

// Uses the same layout as one_set_file, with the range count taken from the list. Records are
// written in the order given, so a test can put them out of order on purpose.
std::vector<unsigned char> ranges_file(uint16_t width, const std::vector<range_rec>& ranges) {
  bytes_out o;
  o.u16(10);
  o.u16(1);
  o.b.insert(o.b.end(), 832, 0);
  o.u16(0);
  o.u16(static_cast<uint16_t>(ranges.size()));
  o.u16(width);
  o.text("LIAR");
  o.text("desc");
  for (const range_rec& r : ranges) {
    for (uint32_t v : {r.ext_lo, r.ext_hi, r.int_lo, r.int_hi, r.intr_lo, r.intr_hi}) o.u32(v);
    o.u16(r.bytes);
    o.u16(r.font);
    o.u32(r.base);
    o.u16(r.fwd_rule);
    o.u16(r.bwd_rule);
    o.u32(r.fwd_op);
    o.u32(r.bwd_op);
    o.text("");
    o.text("");
  }
  return o.b;
}
std::vector<unsigned char> range_file(uint16_t width, const range_rec& r) { return ranges_file(width, {r}); }

// A single-byte range of rule 0: external lo-hi, internal lo+base up.
range_rec shifted_range(uint32_t lo, uint32_t hi, uint32_t base) {
  // Rule 0 leaves codes as they are, so the intrinsic bounds equal the external ones and the base
  // does the shifting: 11-20 with base 94 becomes internal 105-114.
  range_rec r;
  r.ext_lo = r.intr_lo = lo;
  r.ext_hi = r.intr_hi = hi;
  r.base = base;
  r.int_lo = lo + base;
  r.int_hi = hi + base;
  return r;
}

// Range records that lie about their codes are refused whole, with the
// damage named, before any set is installed.
TEST(TssSetFile, RangeRecordsThatLieAreRefused) {
  tss_zre zre;
  // Applies one change to a sound record. Where a fault would trip another check first, the change
  // moves several fields together: 0x1FF is set in all three upper bounds so that the lengths
  // still agree and only the byte count is wrong.
  auto with = [](auto change) {
    range_rec r;
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    uint16_t width;
    range_rec r;
    const char* report;
  } cases[] = {
      {"width 4 for a single-byte set", 4, range_rec{}, "external width 4 of set 0, whose widest range has 1"},
      {"two-byte range in a set of width 1", 1, with([](range_rec& r) { r.bytes = 2; }), "above the set's width"},
      {"byte count 0", 1, with([](range_rec& r) { r.bytes = 0; }), "external byte count outside 1-4"},
      {"byte count 9", 4, with([](range_rec& r) { r.bytes = 9; }), "external byte count outside 1-4"},
      {"byte count 0xffff", 1, with([](range_rec& r) { r.bytes = 0xFFFF; }), "external byte count outside 1-4"},
      {"code wider than its byte count", 1, with([](range_rec& r) { r.ext_hi = r.int_hi = r.intr_hi = 0x1FF; }),
       "external code longer than its byte count"},
      {"internal length differs", 1, with([](range_rec& r) { r.int_hi = 300; }), "internal and external lengths differ"},
      {"intrinsic bounds reversed", 1, with([](range_rec& r) { r.intr_lo = 255, r.intr_hi = 1; }), "bounds out of order"},
      {"base 0x7fffffff", 1, with([](range_rec& r) { r.base = 0x7FFFFFFF; }), "internal bounds are not intrinsic plus base"},
      {"forward rule 6", 1, with([](range_rec& r) { r.fwd_rule = 6; }), "unknown rule"},
      {"backward rule 255", 1, with([](range_rec& r) { r.bwd_rule = 0xFF; }), "unknown rule"},
      {"font 0xffff", 1, with([](range_rec& r) { r.font = 0xFFFF; }), "negative font number"},
      {"intrinsic bounds off the rule", 1, with([](range_rec& r) { r.fwd_rule = 1, r.fwd_op = 1; }),
       "intrinsic bounds do not follow the rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tss_library_reset();
    zre.write("lib/tss_c6.2", range_file(c.width, c.r));
    tss_capture cap;
    EXPECT_EQ(TSSinit(tss_capture_hook), -1);
    // The width report speaks of the set and not of a range, so the text is also accepted without
    // the range prefix.
    EXPECT_TRUE(cap.has(std::string("range 0 of set 0: ") + c.report) || cap.has(c.report)) << cap.all();
    EXPECT_TRUE(cap.has("Can't open or read lib/tss_c6.2")) << cap.all();
    EXPECT_EQ(tss_charsets, nullptr);
  }
  // The sound record and sound variants of it load.
  range_rec shifted;  // rule 1: intrinsic 0-254, internal 0x9B010101 up
  // Subtracting 1 takes external 1-255 to intrinsic 0-254, and the base then gives 0x9B010101 up
  // to 0x9B0101FF.
  shifted.fwd_rule = shifted.bwd_rule = 1;
  shifted.fwd_op = shifted.bwd_op = 1;
  shifted.intr_lo = 0, shifted.intr_hi = 254;
  shifted.base = 0x9B010101;
  shifted.int_lo = 0x9B010101, shifted.int_hi = 0x9B0101FF;
  range_rec masked;  // rule 3: bounds of the masked codes
  // Masking with 0x7F turns 0xC1-0xC3 into 0x41-0x43, and base 0 keeps that as the internal code.
  // The backward mask 0xFF leaves 0x41 as it is, so loading does not ask for a round trip to 0xC1.
  masked.ext_lo = 0xC1, masked.ext_hi = 0xC3;
  masked.fwd_rule = masked.bwd_rule = 3;
  masked.fwd_op = 0x7F, masked.bwd_op = 0xFF;
  masked.intr_lo = masked.int_lo = 0x41, masked.intr_hi = masked.int_hi = 0x43;
  for (const range_rec& r : {range_rec{}, shifted, masked}) {
    tss_library_reset();
    zre.write("lib/tss_c6.2", range_file(1, r));
    tss_capture cap;
    // No locale file: the set file itself must have loaded.
    TSSinit(tss_capture_hook);
    EXPECT_FALSE(cap.has("Damaged")) << cap.all();
    EXPECT_FALSE(cap.has("Can't open or read lib/tss_c6.2")) << cap.all();
    EXPECT_NE(tss_charsets, nullptr);
  }
}

// Internal codes are searched through a sorted index, whether the file
// lists them ascending or not; overlapping ones are refused either way, and
// a set whose external codes are out of order is reported as that first.
TEST(TssSetFile, InternalCodesOverlapInEitherOrderIsRefused) {
  tss_zre zre;
  // The first range is internal 101-110 in most cases. A second one with base 94 gives 105-114,
  // with base 85 it gives 96-105, and with base 90 it starts at 101 too. In the case with three,
  // 106-115 clashes with the first range and not with its file neighbour 11-20, so only a
  // comparison after sorting finds it. The last case has both faults, and the external order must
  // be the one named.
  struct Case {
    const char* what;
    std::vector<range_rec> ranges;
    const char* report;  // null: the set loads
  } cases[] = {
      {"ascending, disjoint", {shifted_range(1, 10, 100), shifted_range(11, 20, 100)}, nullptr},
      {"descending, disjoint", {shifted_range(1, 10, 100), shifted_range(11, 20, 0)}, nullptr},
      {"three, middle lowest", {shifted_range(1, 10, 100), shifted_range(11, 20, 0), shifted_range(21, 30, 200)}, nullptr},
      {"ascending, overlapping", {shifted_range(1, 10, 100), shifted_range(11, 20, 94)}, "internal codes of set 0 overlap"},
      {"descending, overlapping", {shifted_range(1, 10, 100), shifted_range(11, 20, 85)}, "internal codes of set 0 overlap"},
      {"same start", {shifted_range(1, 10, 100), shifted_range(11, 20, 90)}, "internal codes of set 0 overlap"},
      {"overlap past a lower one",
       {shifted_range(1, 10, 100), shifted_range(11, 20, 0), shifted_range(21, 30, 85)},
       "internal codes of set 0 overlap"},
      {"external order first", {shifted_range(11, 20, 0), shifted_range(1, 10, 10)}, "range 1 of set 0 out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tss_library_reset();
    zre.write("lib/tss_c6.2", ranges_file(1, c.ranges));
    tss_capture cap;
    int rc = TSSinit(tss_capture_hook);
    if (c.report) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(cap.has(c.report)) << cap.all();
      EXPECT_EQ(tss_charsets, nullptr);
      // A refused file leaves no sets behind, so the look-ups below apply only to files that load.
      continue;
    }
    // No locale file: the set file itself must have loaded.
    EXPECT_FALSE(cap.has("Damaged")) << cap.all();
    ASSERT_NE(tss_charsets, nullptr) << cap.all();
    tss_charset* set = TSSset_by_index(0);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->name, "LIAR");
    EXPECT_STREQ(set->description, "desc");
    ASSERT_EQ(set->range_count, static_cast<int32_t>(c.ranges.size()));
    for (const range_rec& r : c.ranges) {
      // A code inside the range is used, not a bound: for external 21-30 with base 200, internal
      // 224 must lead back to external 24.
      tss_range* got = find_range_internal(0, r.int_lo + 3);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->ext_lo, r.ext_lo);
      EXPECT_EQ(range_to_external(r.int_lo + 3, got), r.ext_lo + 3);
      EXPECT_STREQ(got->fwd_expr, "");
      // Searching by external code must reach the same record as searching by internal code,
      // whatever the order of the internal codes.
      EXPECT_EQ(find_range_in_set(0, r.ext_hi), got);
    }
  }
}

TEST(TssSetFile, MissingFileIsReportedAsUnreadable) {
  tss_zre zre;
  tss_capture cap;
  // Nothing was compiled into this directory, so there is no set file to open.
  EXPECT_EQ(TSSinit(tss_capture_hook), -1);
  // The full text is compared: a missing file gives this one report, with no line about damage
  // before it.
  EXPECT_EQ(cap.all(), "(Unknown locale) *** Error in TSSsetlocale:\nCan't open or read lib/tss_c6.2\n");
}

TEST(TssSetFile, ExpressionRuleSetIsRefusedAndTheOthersLoad) {
  tss_zre zre;
  // The new sets are added after the sample, so sets 0 to 3 keep their numbers and BIG5 must still
  // be found as 2.
  zre.compile(std::string(tss_sample_description()) +
              "set 4 EXPR\n width 1\n range 0x01-0x7F expr \"$$ + 1\" \"$$ - 1\"\nend\n"
              "set 5 EMPTY\n width 1\nend\n");
  tss_capture cap;
  // A set with expression rules is reported and left out, but the load as a whole still succeeds.
  ASSERT_EQ(TSSinit(tss_capture_hook), 0) << cap.all();
  EXPECT_TRUE(cap.has("Characterset 'EXPR' uses expression rules, which are not supported")) << cap.all();
  // The skipped set keeps its number: the count is 6 although index 4 gives null. Code that walks
  // the sets by index has to expect such a gap.
  EXPECT_EQ(TSSnum_sets(), 6);
  EXPECT_EQ(TSSset_by_index(4), nullptr);
  EXPECT_EQ(find_charset("EXPR"), -1);
  EXPECT_EQ(find_charset("BIG5"), 2);
  // A set without ranges has no arrays; look-ups find nothing.
  tss_charset* empty = TSSset_by_index(5);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->range_count, 0);
  EXPECT_EQ(empty->ranges, nullptr);
  EXPECT_EQ(empty->int_index, nullptr);
  EXPECT_EQ(find_range_internal(5, 0x41), nullptr);
  EXPECT_EQ(find_range_in_set(5, 0x41), nullptr);
}

// ---- rules and code pages, on records built in memory ----

TEST(TssRanges, RulesWrapUnsigned) {
  // Going in, the rule is applied and then the base added; going out, the base comes off first and
  // then the backward rule is applied. For the first row 193 & 127 = 65, and 65 | 128 = 193. For
  // the second 85 + 5 + 10 = 100, then 100 - 10 - 5 = 85.
  struct Case {
    uint8_t fwd, bwd;
    uint32_t fop, bop, base, ext, internal, back;
  } cases[] = {
      {3, 4, 127, 128, 0, 193, 65, 193},    // and / or
      {2, 1, 5, 5, 10, 85, 100, 85},        // add / subtract
      {1, 2, 5, 5, 10, 85, 90, 85},         // subtract / add
      {0, 0, 0, 0, 0x9B000000, 0x4142, 0x9B004142, 0x4142},
      {1, 2, 10, 10, 0, 3, 0xFFFFFFF9, 3},  // wraps below zero
      {9, 9, 1, 1, 1, 7, 8, 7},             // unknown rule: plain base
  };
  for (const auto& c : cases) {
    tss_range r{};
    r.fwd_rule = c.fwd;
    r.bwd_rule = c.bwd;
    r.fwd_op = c.fop;
    r.bwd_op = c.bop;
    r.base = c.base;
    EXPECT_EQ(range_to_internal(c.ext, &r), c.internal) << int(c.fwd);
    // range_apply_rule gives the intrinsic code, before the base is added. The subtraction is
    // unsigned, so it holds for the row that wraps below zero as well.
    EXPECT_EQ(range_apply_rule(c.ext, &r), c.internal - c.base);
    EXPECT_EQ(range_to_external(c.internal, &r), c.back) << int(c.bwd);
  }
  // Only the backward fields are filled in here, so the way out must not depend on the forward
  // rule: 100 - 10 - 5 = 85.
  tss_range r{};
  r.bwd_rule = 1;
  r.bwd_op = 5;
  r.base = 10;
  EXPECT_EQ(range_to_external(100, &r), 85u);
}

TEST(TssRanges, CodePageFromNameOrDescription) {
  struct Case {
    const char* name;
    const char* desc;
    // 1 means that no usable code page was found, either because there is no number or because the
    // number is unknown, such as 437. 0 is a real answer, the one for 1252, so it cannot stand for
    // "none".
    uint8_t want;
  } cases[] = {
      {"CP1253", "", 161},   {"GREEK", "CodePage 1253 Greek", 161}, {"CP437", "", 1},
      {"CP0", "x", 1},       {"X", "no code page", 1},              {"CP1361", "", 130},
      {"CP874", "", 222},    {"CP1252", "", 0},                     {"X", "CodePage", 1},
  };
  for (const auto& c : cases) {
    tss_charset s{};
    // The fields are plain char pointers, so the cast is needed to point them at literals, which
    // must not be written to.
    s.name = const_cast<char*>(c.name);
    s.description = const_cast<char*>(c.desc);
    charset_codepage(&s);
    EXPECT_EQ(s.win_charset, c.want) << c.name << " / " << c.desc;
  }
  // Zero and an unknown number both fall back to 1, as the names do above.
  EXPECT_EQ(codepage_to_charset(0), 1);
  EXPECT_EQ(codepage_to_charset(99999), 1);
}

}  // namespace
