// Locales: the locale file, font files, the choice of the current locale and
// the built-in single-byte locale.
#include "charsets/tss_charset.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_int.h"
#include "general/lib/al_1/al_esc.h"
#include "charsets/tss_locale.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"
#include "general/lib/al_1/al_hooks.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <string>

namespace {

// The sample sets, with the locale and font lines of each test instead of
// the sample ones.
std::string sets_only() {
  // Cuts before the first locale line; the + 1 keeps the newline that ends the last set. This
  // needs the sample to put its sets first. Without a locale line, find gives npos, the sum wraps
  // to 0 and the result is empty.
  std::string d = tss_sample_description();
  return d.substr(0, d.find("\nlocale ") + 1);
}

struct Locales : testing::Test {
  tss_zre zre;
  void SetUp() override { zre.compile(sets_only()); }
  void locale_file(const std::string& text) { zre.write("lib/tss_locale6.2", text); }
  void font_file(const std::string& name, const std::string& text) { zre.write("lib/locale/" + name, text); }
};

TEST_F(Locales, LinesGiveRecordsWithCodesAndDefaults) {
  locale_file(
      "# comment\n"
      "! comment\n"
      "\n"
      "   two : ISO-8859-15 ; C\r\n"
      "big5: BIG5, NULL, 1, 63998, 32, 63998, 1, 127, 32, 126, 1, 4, 2\n"
      "bad line without colon\n"
      "short: ISO-8859-15\n"
      "codes: CP1252, C, 0, 200, 48, 57\n"
      "unknown: KOI8-R, C\n"
      "two : BIG5, C\n");
  tss_capture cap;
  ASSERT_EQ(TSSinit(tss_capture_hook), 0) << cap.all();

  tss_locale* two = TSSfind_locale("two ");  // blanks before ':' belong to the name
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(TSSfind_locale("two"), nullptr);
  EXPECT_STREQ(two->set_name, "ISO-8859-15");  // the first line of a name wins
  // The line of this record uses a semicolon as separator and ends in a carriage return; neither
  // gets into the fields.
  EXPECT_STREQ(two->nls, "C");
  EXPECT_EQ(two->int_factor, 1);
  EXPECT_EQ(two->db_factor, 1);
  EXPECT_EQ(two->flags, 0u);
  // The order is database minimum and maximum, then form minimum and maximum, first for multibyte
  // strings and then for single-byte ones.
  const uint32_t defaults[] = {1, 255, 32, 122, 1, 255, 32, 122};
  for (int k = 0; k < TSS_LIMIT_COUNT; ++k) {
    EXPECT_EQ(two->tss_codes[k], defaults[k]) << k;
    EXPECT_EQ(two->ext_codes[k], defaults[k]) << k;
  }

  tss_locale* big5 = TSSfind_locale("big5");
  ASSERT_NE(big5, nullptr);
  EXPECT_EQ(big5->set, 2);
  // After the eight codes come the bidirectional flag, the internal factor and the database
  // factor, here 1, 4 and 2.
  EXPECT_EQ(big5->int_factor, 4);
  EXPECT_EQ(big5->db_factor, 2);
  EXPECT_EQ(big5->flags, TSS_LOC_BIDI);
  EXPECT_TRUE(TSSset_by_index(2)->flags & TSS_SET_RTL);
  // The file gives external codes in decimal: 63998 is 0xF9FE. The record keeps that code and also
  // its internal form, which is 0x9B03F9FE in this set.
  EXPECT_EQ(big5->tss_codes[TSS_DB_MB_MAX], 0x9B03F9FEu);
  EXPECT_EQ(big5->ext_codes[TSS_DB_MB_MAX], 0xF9FE);
  EXPECT_EQ(big5->tss_codes[TSS_DB_SB_MAX], 127u);

  // 0 is no code and takes its default; the others convert.
  tss_locale* codes = TSSfind_locale("codes");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->tss_codes[TSS_DB_MB_MIN], 1u);
  EXPECT_EQ(codes->tss_codes[TSS_DB_MB_MAX], 200u);
  EXPECT_EQ(codes->tss_codes[TSS_FRM_MB_MIN], 48u);
  EXPECT_EQ(codes->tss_codes[TSS_FRM_MB_MAX], 57u);
  EXPECT_EQ(codes->tss_codes[TSS_DB_SB_MAX], 255u);  // only 6 fields: defaults

  EXPECT_EQ(TSSfind_locale("short"), nullptr);
  EXPECT_EQ(TSSfind_locale("unknown"), nullptr);
  EXPECT_TRUE(cap.has("Bad line in lib/tss_locale6.2 (short)"));
  EXPECT_TRUE(cap.has("Bad line in lib/tss_locale6.2 (bad line without colon)"));
  EXPECT_TRUE(cap.has("(Unknown locale) *** Error in TSSread_locales:\nCan't find TSS characterset 'KOI8-R' for locale 'unknown'\n"))
      << cap.all();
  // A bad line costs only its own record. It is reported as a warning, and TSSinit above still
  // returned 0.
  for (const auto& r : tss_reports()) EXPECT_EQ(r.flags, TSS_WARN) << r.text;
}

TEST_F(Locales, UnconvertibleLimitCodeFallsBackQuietly) {
  // 0x81 is no character of BIG5: the code takes its default, nothing is reported.
  locale_file("b: BIG5, C, 1, 129, 32, 122\n");
  tss_capture cap;
  ASSERT_EQ(TSSinit(tss_capture_hook), 0);
  EXPECT_EQ(cap.count(), 0u) << cap.all();
  // Both forms take the default, so the internal and external limits still agree.
  EXPECT_EQ(TSSfind_locale("b")->tss_codes[TSS_DB_MB_MAX], 255u);
  EXPECT_EQ(TSSfind_locale("b")->ext_codes[TSS_DB_MB_MAX], 255);
  EXPECT_EQ(TSSget_error_handler(), tss_capture_hook);  // quiet mode ended
}

TEST_F(Locales, BadFactorStopsTheLoad) {
  struct Case {
    const char* line;
    const char* report;
  } cases[] = {
      {"f: ISO-8859-15, C, 1, 255, 32, 122, 1, 255, 32, 122, 0, 5, 1\n", "Invalid internal factor: 5\n"},
      {"f: ISO-8859-15, C, 1, 255, 32, 122, 1, 255, 32, 122, 0, 1, 0\n", "Invalid external factor: 0\n"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh load, since the locale table is kept between calls.
    tss_library_reset();
    locale_file(c.line);
    tss_capture cap;
    // The capture hook returns even from a fatal report, so the load has to give up by its own
    // result code.
    EXPECT_EQ(TSSinit(tss_capture_hook), -1);
    ASSERT_EQ(cap.count(), 1u) << cap.all();
    EXPECT_TRUE(cap.has(c.report));
    EXPECT_EQ(tss_reports()[0].flags, TSS_FATAL);
  }
  // Without a handler the fatal report ends the process.
  tss_library_reset();
  // The file of the last case is still on disk, hence the factor 0 in the expected text.
  EXPECT_EXIT(TSSinit(nullptr), testing::ExitedWithCode(1), "Invalid external factor: 0");
}

TEST_F(Locales, MissingLocaleFileFailsInit) {
  std::filesystem::remove(zre.path("lib/tss_locale6.2"));
  tss_capture cap;
  // A missing file is reported only as a warning, yet the initialisation fails, so callers must
  // look at the result.
  EXPECT_EQ(TSSinit(tss_capture_hook), -1);
  EXPECT_TRUE(cap.has("*** Error in TSSread_locales:\nCan't open lib/tss_locale6.2\n")) << cap.all();
  EXPECT_EQ(tss_reports()[0].flags, TSS_WARN);
}

TEST_F(Locales, SetlocaleMakesTheLocaleCurrent) {
  locale_file("zh_TW.BIG5: BIG5, C.UTF-8, 1, 63998, 32, 63998, 1, 127, 32, 126, 0, 4, 2\n");
  // Comment lines, empty lines and a carriage return must not disturb the numbering: fonts count
  // from 1 in the order of their lines, and BIG5 refers to font 2.
  font_file("zh_TW.BIG5", "# fonts\nbig5-ascii 1\r\n\n!x\nbig5 2\n");
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", tss_capture_hook), 0) << cap.all();
  EXPECT_EQ(cap.count(), 0u) << cap.all();
  EXPECT_STREQ(tss_cur_locale.name, "zh_TW.BIG5");
  EXPECT_EQ(tss_cur_set, TSSset_by_index(2));
  EXPECT_EQ(TSSsingle_byte(), 0);
  EXPECT_EQ(tss_cur_locale.flags & TSS_LOC_SINGLE_EXT, 0u);  // a two-byte range
  ASSERT_EQ(tss_cur_locale.font_count, 2);
  EXPECT_STREQ(tss_cur_locale.fonts[1].name, "big5");
  EXPECT_EQ(tss_cur_locale.fonts[1].width, 2);
  // A line with just a name and a width leaves the direction at -1.
  EXPECT_EQ(tss_cur_locale.fonts[0].direction, -1);
  EXPECT_EQ(TSSdb_mb_max(), 0x9B03F9FEu);
  EXPECT_EQ(TSSdb_sb_max(), 127u);
  EXPECT_EQ(TSSfrm_sb_max(), 126u);
  // The NLS name of the locale is also exported through LANG.
  EXPECT_STREQ(std::getenv("LANG"), "C.UTF-8");
  // Numbers keep the C format whatever NLS locale is chosen, so the decimal point does not change.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  ASSERT_NE(tss_unicode_map(2), nullptr);
  // The map is indexed by the external code, not the internal one: 0xA140 is the ideographic
  // space, U+3000.
  EXPECT_EQ(unicode_n2u[0xA140], 0x3000);
  EXPECT_EQ(TSSbyte_order(), 2);
  std::setlocale(LC_ALL, "C");
}

TEST_F(Locales, SingleByteLocaleRaisesDatabaseMaxima) {
  locale_file("ISO-8859-1: ISO-8859-15, C, 1, 200, 32, 122, 1, 100, 32, 122\n");
  font_file("ISO-8859-1", "latin 1\n");
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("ISO-8859-1", tss_capture_hook), 0) << cap.all();
  // The locale is called ISO-8859-1 but uses the set ISO-8859-15 of the loaded table, and still
  // comes up in single-byte mode.
  EXPECT_EQ(TSSsingle_byte(), 1);
  EXPECT_EQ(tss_cur_set, TSSset_by_index(0));
  // The file asks for 200 and 100. This mode raises both database maxima to 255, while the form
  // limits stay as given.
  EXPECT_EQ(TSSdb_mb_max(), 255u);
  EXPECT_EQ(TSSdb_sb_max(), 255u);
  EXPECT_EQ(TSSfrm_mb_min(), 32u);
  EXPECT_TRUE(tss_cur_locale.flags & TSS_LOC_SINGLE_EXT);
  std::setlocale(LC_ALL, "C");
}

TEST_F(Locales, UnknownNameFallsBackToTheBuiltInLocale) {
  locale_file("x: ISO-8859-15, C\n");
  tss_capture cap;
  // A null name takes the same path as an unknown one, and both calls succeed.
  for (const char* name : {"no-such-locale", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(TSSsetlocale(name, tss_capture_hook), 0) << cap.all();
    EXPECT_STREQ(tss_cur_locale.name, "ISO-8859-1");
    EXPECT_STREQ(TSSlocale_setting(), "ISO-8859-1");
    EXPECT_EQ(TSSsingle_byte(), 1);
    // While the built-in locale is current, its own table with a single set stands in place of the
    // loaded one, whose four sets reappear below.
    EXPECT_EQ(TSSnum_sets(), 1);
    EXPECT_STREQ(tss_cur_set->name, "ISO88591");
    EXPECT_EQ(TSSdb_mb_max(), 255u);
    EXPECT_EQ(TSSfrm_mb_max(), 122u);
  }
  // The built-in set has no maps under lib/unicode: reported as warnings only.
  EXPECT_TRUE(cap.has("Can't open or read lib/unicode/ISO88591.U2N")) << cap.all();
  for (const auto& r : tss_reports()) EXPECT_EQ(r.flags, TSS_WARN);
  // Back to the loaded table.
  EXPECT_EQ(TSSreset_iso_locale(), 0);
  // Switching back twice is refused with -1, because the loaded table is already in use.
  EXPECT_EQ(TSSreset_iso_locale(), -1);
  EXPECT_EQ(TSSnum_sets(), 4);
  // 1 says that the call switched to the built-in table, 0 that it was there already.
  EXPECT_EQ(TSSset_iso_locale(), 1);
  EXPECT_EQ(TSSset_iso_locale(), 0);
}

TEST_F(Locales, NoUnicodeClearsTheMaps) {
  locale_file("x: ISO-8859-15, C\n");
  font_file("x", "latin9 1\n");
  ASSERT_EQ(TSSsetlocale("x", tss_capture_hook), 0);
  ASSERT_NE(tss_unicode_map(1), nullptr);
  // The maps loaded by the first TSSsetlocale are gone after the next one, and their absence is
  // not reported.
  TSSno_unicode();
  tss_capture cap;
  ASSERT_EQ(TSSsetlocale("x", tss_capture_hook), 0);
  EXPECT_EQ(tss_unicode_map(1), nullptr);
  EXPECT_EQ(tss_unicode_map(2), nullptr);
  EXPECT_EQ(cap.count(), 0u);
  std::setlocale(LC_ALL, "C");
}

TEST_F(Locales, FontAndNlsFailures) {
  struct Case {
    const char* what;
    const char* locale_line;
    const char* fonts;  // null: no font file
    const char* report;
    int rc;  // a bad font line is left to the handler's policy
  } cases[] = {
      {"font number 2 of 1", "b: BIG5, C\n", "big5-ascii 1\n",
       "Set number 2 referenced in BIG5 not available in b\n", -1},
      {"width 0 on line 2", "b: ISO-8859-15, C\n", "ok 1\nbad 0\n", "Error at line 2 of lib/locale/b\n", 0},
      {"no font file", "b: ISO-8859-15, C\n", nullptr, "Can't open or read lib/locale/b\n", -1},
      {"bad NLS locale", "b: ISO-8859-15, xx_NOWHERE.nothing\n", "latin9 1\n", "Can't set NLS locale 'xx_NOWHERE.nothing'\n",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tss_library_reset();
    locale_file(c.locale_line);
    // The font file of the case before would otherwise satisfy the case that needs it missing.
    std::filesystem::remove(zre.path("lib/locale/b"));
    if (c.fonts) font_file("b", c.fonts);
    tss_capture cap;
    // The capture hook returns from fatal reports, so the result shows which failures stop
    // TSSsetlocale by themselves. A zero width does not; a missing font file, a missing font
    // number and an unknown NLS locale do.
    EXPECT_EQ(TSSsetlocale("b", tss_capture_hook), c.rc);
    ASSERT_GE(cap.count(), 1u);
    EXPECT_TRUE(cap.has(c.report)) << cap.all();
    // Other reports may come first, so only the last one has to be fatal.
    EXPECT_EQ(tss_reports().back().flags, TSS_FATAL);
  }
  std::setlocale(LC_ALL, "C");
}

TEST_F(Locales, EmptySetLocaleIsStoredButCannotBeCurrent) {
  // The set is compiled under number 4, after the sample sets 0 to 3, and has no ranges.
  zre.compile(sets_only() + "set 4 EMPTY\n width 1\nend\n");
  locale_file("e: EMPTY, C\n");
  tss_capture cap;
  EXPECT_EQ(TSSsetlocale("e", tss_capture_hook), -1);
  // The empty set is reported twice, as a warning when the locale is loaded and as fatal when it
  // is made current.
  ASSERT_EQ(cap.count(), 2u) << cap.all();
  EXPECT_EQ(tss_reports()[0].flags, TSS_WARN);
  EXPECT_EQ(tss_reports()[1].flags, TSS_FATAL);
  EXPECT_TRUE(cap.has("Characterset 'EMPTY' defined but empty (locale = 'e')\n"));
  EXPECT_NE(TSSfind_locale("e"), nullptr);
}

TEST_F(Locales, SystemLayerCountsColumnsThroughOurWidth) {
  locale_file("zh_TW.BIG5: BIG5, C\n");
  font_file("zh_TW.BIG5", "big5-ascii 1\nbig5 2\n");
  ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", tss_capture_hook), 0);
  // The columns are 2 for ab, 2 for the BIG5 character in its font of width 2, none for the escape
  // sequence with its xy, none for 0x8C and 0x01, and 1 for c, which makes 5.
  std::string t = std::string("ab") + "\x9B\x03\xA1\x40" + "\x1B\x14xy" + "\x8C" + "\x01" + "c";
  EXPECT_EQ(tss_text_width(t.c_str(), t.size()), 5);
  // With the hook table installed, the system layer must arrive at the same count. The empty table
  // afterwards removes the hook again for later tests.
  al_hooks_install({.tss = &tss_al_hooks});
  EXPECT_EQ(al_tss_width(t.c_str(), t.size()), 5);
  al_hooks_install({});
  EXPECT_EQ(tss_text_width(t.c_str(), 4), 2);  // a cut character counts nothing
  std::setlocale(LC_ALL, "C");
}

// Blocks of the failing allocator below, freed when the test ends.
std::vector<void*>& test_blocks() {
  static std::vector<void*> b;
  return b;
}
// A global, because the allocation hook receives only a size and has no place for a budget.
int allocations_left = 0;
void* failing_alloc(size_t size) {
  // Once the budget is used up, this and later requests fail until the test sets it again.
  if (allocations_left-- <= 0) return nullptr;
  // A request for no bytes still gets a block, because a null result would look like a failed
  // allocation.
  void* p = std::calloc(1, size ? size : 1);
  test_blocks().push_back(p);
  return p;
}

TEST(TssAllocation, EveryFailingAllocationIsRefusedCleanly) {
  tss_zre zre;
  zre.compile("set 0 WIDE\n width 2\n range 0x20-0x7E\n range 0x8140-0x817E bytes 2 font 2 to 0x9B018140\nend\n"
              "locale w: WIDE, C\nlocale v: WIDE, C\nfont w a 1\nfont w b 2\n");
  int first_success = -1;
  // The budget grows by one each round, so the failure moves one allocation further until the call
  // succeeds. The limit of 60 ends the loop if it never does.
  for (int budget = 0; budget < 60 && first_success < 0; ++budget) {
    tss_library_reset();
    allocations_left = budget;
    // Static, so that the table outlives the round while its address is with the library.
    static const tss_sys_hooks sys = {failing_alloc};
    tss_hooks_install({.sys = &sys});
    tss_capture cap;
    int rc = TSSsetlocale("w", tss_capture_hook);
    // Removed straight after the call, so that the budget applies to nothing else.
    tss_hooks_install({});
    if (rc == 0) {
      first_success = budget;
      EXPECT_EQ(tss_cur_locale.font_count, 2);
    }
  }
  // Budgets 0 to 5 must have failed with an error code rather than a crash. A value still at -1,
  // meaning no success at all, fails here too.
  EXPECT_GT(first_success, 5);
  // The reset comes before the blocks are freed, so that the library no longer refers to them.
  tss_library_reset();
  for (void* p : test_blocks()) std::free(p);
  test_blocks().clear();
}

TEST_F(Locales, DumpPrintsEveryGroup) {
  locale_file("big5: BIG5, NULL, 1, 63998, 32, 63998, 1, 127, 32, 126, 1, 4, 2\n");
  // Loading the table is enough: the record is dumped without being made current.
  ASSERT_EQ(TSSinit(tss_capture_hook), 0);
  testing::internal::CaptureStderr();
  TSSdump_locale(TSSfind_locale("big5"));
  std::string s = testing::internal::GetCapturedStderr();
  EXPECT_NE(s.find("TSS locale         : big5\nTSS characterset   : BIG5\nNLS locale         : NULL\n"
                   "Internal Factor    : 4\nDatabase Factor    : 2\nMulti byte strings (external):\n"
                   " Database min.     : 0x1\n Database max.     : 0xf9fe\n"),
            std::string::npos)
      << s;
  // The same limit appears twice, as 0xf9fe in the external group and as 0x9b03f9fe in this one.
  EXPECT_NE(s.find("Multi byte strings (tss):\n Database min.     : 0x1\n Database max.     : 0x9b03f9fe\n"),
            std::string::npos);
  EXPECT_NE(s.find(" BIDI              : 1\n-------------------------------------\n"), std::string::npos);
}


}  // namespace
