// The vocabulary tables and their self-checks, and the library's texts and
// reports.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "general/lib/al_1/al_env.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

// Each test gets its own ds_state, but the capture behind ds_capture_output is reached through
// ds_cap() and outlives a test, so it is cleared before each one.
struct DsVocab : testing::Test {
  ds_state st;
  void SetUp() override {
    ds_cap().clear();
    st.output = &ds_capture_output;
  }
};

TEST_F(DsVocab, TablesPassTheirChecksAndHoldTheProtocolsTypes) {
  EXPECT_EQ(DsCheckMessageTypeTable(), 1);
  EXPECT_EQ(DsCheckAttributeTypeTable(), 1);
  EXPECT_EQ(DsCheckObjectTypeTable(), 1);
  EXPECT_EQ(DsCheckEventMaskTable(), 1);
  // Indexed directly by the type number, so a type of 10 or above needs a larger array here.
  int per_type[10] = {};
  for (int i = 0; i < DS_NUM_ATTRIBUTES; i++) per_type[ds_attribute_table[i].type]++;
  // 63 int, 213 long, 46 string, 15 block, 2 short, 27 long and 1 point
  // array, 1 argument list.
  EXPECT_EQ(per_type[1], 63);
  EXPECT_EQ(per_type[2], 213);
  EXPECT_EQ(per_type[3], 46);
  EXPECT_EQ(per_type[4], 15);
  EXPECT_EQ(per_type[5], 2);
  EXPECT_EQ(per_type[6], 27);
  EXPECT_EQ(per_type[8], 1);
  EXPECT_EQ(per_type[9], 1);
  EXPECT_STREQ(ds_attribute_name(DsNdbFieldValue), "DsNdbFieldValue");
  EXPECT_STREQ(ds_message_name(DS_XmaReply), "XmaReply");
  EXPECT_STREQ(ds_object_class_name(DsCxmaClient), "DsCxmaClient");
  EXPECT_EQ(ds_attribute_by_name("DsNinputMask"), 10);
  EXPECT_EQ(ds_message_by_name("PrintPrimitive"), 15);
  // Event types without a mask bit.
  for (int t : {0, 13, 15, 18, 19, 36, 37}) {
    EXPECT_EQ(ds_event_mask_table[t].bit, 0u) << t;
    EXPECT_STREQ(ds_event_mask_table[t].name, "DsNnoEventMask");
  }
  // The highest bit of a 32-bit mask, hence the unsigned literal.
  EXPECT_EQ(ds_event_mask_table[DsEnavigatorEvent].bit, 0x80000000u);
  EXPECT_STREQ(ds_event_table[DsEprocess].name, "DsNprocess");
  EXPECT_STREQ(ds_event_table[0].name, "unknown event type 0");
}

// ds_rt is shared by the whole process, so its output is saved first and put back at the end.
// Reports pile up in the capture until it is cleared, which has to happen before the valid look-up
// can be shown to report nothing.
TEST_F(DsVocab, LookUpsOutsideTheTablesReportAndGiveTheUnknownRows) {
  // The look-ups report through the run time's end.
  const ds_output* saved = ds_rt.output;
  ds_rt.output = &ds_capture_output;
  EXPECT_STREQ(DsMessageName(43), "unknown message type");
  EXPECT_TRUE(ds_cap().reported("Message table is corrupted\n"));
  EXPECT_STREQ(DsMessageName(-1), "unknown message type");
  EXPECT_EQ(DsDataTypeOfAttribute(0), 0);  // DsNnone is in the table, but outside the range
  EXPECT_TRUE(ds_cap().reported("Attribute of unknown type 0\n"));
  EXPECT_EQ(DsDataTypeOfAttribute(368), 0);
  EXPECT_STREQ(DsAttributeName(368), "unknown attribute type");
  ds_cap().clear();
  EXPECT_EQ(DsDataTypeOfAttribute(DsNname), DS_T_STRING);
  EXPECT_EQ(ds_cap().all(), "");
  ds_rt.output = saved;
}

// Works on copies, because the real tables serve the other tests too. Each broken vocabulary
// starts as ds_vocab with one table pointer swapped, so a failed check can only come from that
// table.
TEST_F(DsVocab, ACorruptedTableFailsItsCheckAndTheConnect) {
  static ds_attribute_def attrs[DS_NUM_ATTRIBUTES + 1];
  std::copy(std::begin(ds_attribute_table), std::end(ds_attribute_table), attrs);
  attrs[200].id = 201;
  ds_vocabulary bad = ds_vocab;
  bad.attributes = attrs;
  EXPECT_EQ(DsCheckAttributeTypeTable(bad), 0);
  static ds_event_mask masks[DS_NUM_EVENTS + 1];
  std::copy(std::begin(ds_event_mask_table), std::end(ds_event_mask_table), masks);
  masks[37].id = 0;
  ds_vocabulary bad_masks = ds_vocab;
  bad_masks.event_masks = masks;
  EXPECT_EQ(DsCheckEventMaskTable(bad_masks), 0);
  // The connect runs the checks before anything else: even the null device
  // is not opened.
  st.vocab = &bad;
  EXPECT_EQ(DsConnect(st, 0, nullptr, nullptr, DS_DISPLAY_NONE, DS_MODE_NULL_DEVICE, nullptr, 0, nullptr), 0);
  EXPECT_EQ(st.out, nullptr);
  st.vocab = nullptr;
  // The same call succeeds once the broken vocabulary is taken away, which shows that the 0 before
  // came from the table check and not from the arguments.
  EXPECT_EQ(DsConnect(st, 0, nullptr, nullptr, DS_DISPLAY_NONE, DS_MODE_NULL_DEVICE, nullptr, 0, nullptr), 1);
  DsCloseStreams(st);
}

// ---- texts and reports ----

struct DsTexts : DsVocab {};

// The keyword is found by the address of the text, not by its characters: a copy with equal
// contents has none.
TEST_F(DsTexts, KeywordsFollowTheVeryStringNotAnEqualOne) {
  EXPECT_STREQ(DsTextKeyword(DsTxt(DS_TX_internal_error)), "key");
  std::string copy = DsTxt(DS_TX_internal_error);
  EXPECT_EQ(DsTextKeyword(copy.c_str()), nullptr);
  // A formatted text is no default: its report has no keyword.
  const char* formatted = DsText(st, DsTxt(DS_TX_unknown_process), 7);
  EXPECT_STREQ(formatted, "Unknown process 7\n");
  EXPECT_EQ(DsTextKeyword(formatted), nullptr);
  std::string report;
  // The lambdas capture nothing, so they reach the local report through this static pointer. Each
  // call assigns and does not append, so report holds the latest one only.
  static std::string* out = &report;
  static const ds_output keep = {[](const char*) {}, [](int, const char* r, const char*) { *out = r; }};
  st.output = &keep;
  DsError(st, "ds_x.cpp", 12, "fn", formatted);
  EXPECT_EQ(report, "** Error in function fn\n\tkeyword : \n\tfile    : ds_x.cpp\n\tline    : 12\n\tmessage : Unknown process 7\n");
  DsError(st, "ds_x.cpp", 13, "fn", DsTxt(DS_TX_internal_error));
  EXPECT_EQ(report, "** Error in function fn\n\tkeyword : key\n\tfile    : ds_x.cpp\n\tline    : 13\n\tmessage : Internal error\n");
}

TEST_F(DsTexts, FormattingIsBoundedAndKeepsFourByteCharacters) {
  std::string long_arg(400, 'x');
  // 400 characters are cut to 255, which with the terminating zero makes 256 bytes.
  EXPECT_EQ(std::strlen(DsText(st, "%s", long_arg.c_str())), 255u);
  // A '%' that is a byte of a four-byte character is no conversion.
  static const char* quad_format = "\x9B%AB=%d";  // not a literal: the compiler would take %A
  const char* t = DsText(st, quad_format, 5);
  EXPECT_STREQ(t, "\x9B%AB=5");
  // A cut never splits a four-byte character.
  std::string quads;
  // Written as four escapes because a hex escape takes in every hex digit that follows: \x9BABC
  // would be one escape, not four bytes.
  for (int i = 0; i < 70; i++) quads += "\x9B\x41\x42\x43";
  // The 70 characters take 280 bytes. Of the 255 that fit, 63 whole characters use 252, and the 3
  // bytes left over would be part of the next one.
  EXPECT_EQ(std::strlen(DsText(st, "%s", quads.c_str())), 252u);
}

TEST_F(DsTexts, ATextFileIsReadOnceForTwoLoadsOfOneLanguage) {
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/ds_texts_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  std::filesystem::create_directories(root + "/lib/textinf");
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // load reads it. Writing again replaces the old contents.
  auto write = [&](const char* text) { std::ofstream(root + "/lib/textinf/dstext02") << "key \"" << text << "\"\n"; };
  write("Erster Text");
  const char* old = std::getenv("ZRE");
  // Copied because setenv may invalidate what getenv returned; afterwards old only tells whether
  // the variable was set.
  std::string saved = old ? old : "";
  setenv("ZRE", root.c_str(), 1);
  al_env_reset();
  ds_texts_forget_language();
  DsLoadTexts('2');
  EXPECT_STREQ(DsTxt(DS_TX_number0), "Erster Text");  // every key is "key": the first entry takes it
  // A later entry keeps its built-in text, as the file's single line went to the first entry.
  EXPECT_STREQ(DsTxt(DS_TX_error_in), "** Error in function %s\n\t");
  write("Zweiter Text");
  DsLoadTexts('2');
  // The file now says otherwise, so the unchanged text shows that the second load did not read it
  // again.
  EXPECT_STREQ(DsTxt(DS_TX_number0), "Erster Text");
  if (old) setenv("ZRE", saved.c_str(), 1);
  else unsetenv("ZRE");
  al_env_reset();
  ds_texts_forget_language();
  // DsTxt takes no state, so loaded texts would be seen by later tests; the table is loaded afresh
  // after the language is forgotten.
  deftext_load(ds_text_table);
  std::filesystem::remove_all(root);
}

TEST_F(DsTexts, DebugLinesAreNumbered) {
  testing::internal::CaptureStderr();
  DsDebugPrintf(st, "bonus", "ticks %d\n", 3);
  DsDebugPrintf(st, "bonus", "ticks %d\n", 4);
  // The number is padded to four columns and goes up by one per line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "(   1)bonus:\tticks 3\n(   2)bonus:\tticks 4\n");
}

}  // namespace
