// Reports of the character-set library: prefixes, the hook, the saved hook,
// quiet mode, the abort counter and the bound on the report text.
#include "charsets/tss.h"
#include "charsets/tss_locale.h"
#include "charsets/tests/tss_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how reports are worded and where they go: to the installed hook, or to stderr when there
// is none, where a fatal report also ends the process. Handler, saved handler, context and abort
// count are process-wide, so the fixture resets them before each test. The tests call
// tss_error_reset_abort after changing TSSABORT, so that counting starts afresh with the new
// value. Cases that end the process run in a child, and what they change does not reach the
// parent.
struct TssError : testing::Test {
  void SetUp() override {
    tss_library_reset();
    TSSset_error_context(nullptr);
    // The abort test leaves TSSABORT set in this process.
    unsetenv("TSSABORT");
    tss_error_reset_abort();
  }
  void TearDown() override { tss_library_reset(); }
};

TEST_F(TssError, HookTextCarriesLocaleOrContextPrefix) {
  tss_capture cap;
  tss_error("f", TSS_WARN, TSS_E_OPEN, "x");
  TSSset_error_context("de_DE");
  // An empty function name, like the null one below, leaves out the line that names the function.
  tss_error("", TSS_WARN, TSS_E_OPEN, "y");
  // Choosing a locale replaces the context set above, so the next prefix is ISO-8859-1.
  TSSdefault_locale();
  tss_error(nullptr, TSS_FATAL, TSS_E_NLS, "zz");
  ASSERT_EQ(cap.count(), 3u);
  EXPECT_EQ(tss_reports()[0].text, "(Unknown locale) *** Error in f:\nCan't open x\n");
  EXPECT_EQ(tss_reports()[1].text, "(de_DE) Can't open y\n");
  EXPECT_EQ(tss_reports()[2].text, "(ISO-8859-1) Can't set NLS locale 'zz'\n");
  // The hook decides about fatal reports: we are still running.
  EXPECT_EQ(tss_reports()[2].flags, TSS_FATAL);
}

TEST_F(TssError, WithoutHookWarningsGoToStderrAndReturn) {
  testing::internal::CaptureStderr();
  tss_error("TSSread_locales", TSS_WARN, TSS_E_OPEN, "lib/tss_locale6.2");
  // On stderr the text has no locale prefix; the hook's text has one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Error in TSSread_locales:\nCan't open lib/tss_locale6.2\n");
}

TEST_F(TssError, WithoutHookFatalReportExitsWithOne) {
  EXPECT_EXIT(tss_error("g", TSS_FATAL, TSS_E_OPEN, "f"), testing::ExitedWithCode(1), "Can't open f");
}

TEST_F(TssError, AbortCounterAbortsOnTheNthReport) {
  EXPECT_DEATH(
      {
        setenv("TSSABORT", "2", 1);
        tss_error_reset_abort();
        TSSset_error_handler(tss_capture_hook);
        tss_error("a", TSS_WARN, TSS_E_OPEN, "1");
        std::fputs("first survived\n", stderr);
        tss_error("a", TSS_WARN, TSS_E_OPEN, "2");
        std::fputs("second survived\n", stderr);
      },
      "first survived\n.*tss_error: aborting process...");
  // Zero, an empty value and a negative number switch the counting off, so five reports pass.
  for (const char* value : {"0", "", "-3"}) {
    setenv("TSSABORT", value, 1);
    tss_error_reset_abort();
    tss_capture cap;
    for (int k = 0; k < 5; ++k) tss_error("a", TSS_WARN, TSS_E_OPEN, "x");
    EXPECT_EQ(cap.count(), 5u) << value;
  }
}

TEST_F(TssError, SavedHookAndQuietMode) {
  // With nothing saved, the call returns null and leaves the current handler alone.
  EXPECT_EQ(TSSrestore_error_handler(), nullptr);
  TSSset_error_handler(tss_capture_hook);
  EXPECT_EQ(TSSrestore_error_handler(), nullptr);
  EXPECT_EQ(TSSget_error_handler(), tss_capture_hook);  // unchanged

  tss_capture cap;
  TSSquiet_errors(1);
  EXPECT_EQ(TSSget_error_handler(), TSSquiet_handler);
  tss_error("q", TSS_WARN, TSS_E_OPEN, "dropped");
  TSSquiet_errors(0);
  EXPECT_EQ(TSSget_error_handler(), tss_capture_hook);
  EXPECT_EQ(cap.count(), 0u);
  // Quiet mode drops warnings only; a fatal report still prints and exits.
  EXPECT_EXIT(
      {
        TSSquiet_errors(1);
        tss_error("q", TSS_FATAL, TSS_E_OPEN, "fatal");
      },
      testing::ExitedWithCode(1), "Can't open fatal");

  // A saved null hook is restored as null.
  TSSset_error_handler(nullptr);
  TSSsave_error_handler();
  TSSset_error_handler(tss_capture_hook);
  TSSsave_error_handler();  // kept: one is saved already
  EXPECT_EQ(TSSrestore_error_handler(), nullptr);
  // The null result above would also mean that nothing was saved. Only the null handler here shows
  // that the restore took place, since the capture hook was installed before it.
  EXPECT_EQ(TSSget_error_handler(), nullptr);
}

TEST_F(TssError, LongReportsAreCutInsideTheBuffer) {
  tss_capture cap;
  std::string name(2000, 'n');
  TSSset_error_context(std::string(300, 'c').c_str());
  tss_error(name.c_str(), TSS_WARN, TSS_E_NO_SET, name.c_str(), name.c_str());
  ASSERT_EQ(cap.count(), 1u);
  const std::string& t = tss_reports()[0].text;
  // One byte of the buffer is left for the terminator. The cut text ends in dots and a newline,
  // and the prefix at its start survives.
  EXPECT_EQ(t.size(), TSS_REPORT_SIZE - 1);
  EXPECT_EQ(t.substr(t.size() - 4), "...\n");
  EXPECT_EQ(t.rfind("(ccc", 0), 0u);
}

TEST_F(TssError, UnknownMessageNumberIsReportedNotRead) {
  tss_capture cap;
  tss_error("x", TSS_WARN, 999);
  tss_error("x", TSS_WARN, -1);
  ASSERT_EQ(cap.count(), 2u);
  EXPECT_TRUE(cap.has("IMPLEMENTATION ERROR (tss_error[999])"));
  // The text comes back unformatted, with its %d still in place.
  EXPECT_EQ(std::string(tss_message_text(53)), "Database error %d while opening ttaad110 in company 000\n");
  EXPECT_EQ(std::string(tss_message_text(0)), "Error 0");
}

}  // namespace
