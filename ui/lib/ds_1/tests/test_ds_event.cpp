// The messages a display server sends: event layouts read into the twelve
// words, key codes of the UTF-8 mode, replies and reply errors into reply
// records (and read past when nobody keeps them), DLL calls, extended
// events, and the server's writers read back by the run time's readers.
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

// The casts keep the low eight bits of each shift, so a value wider than the field is cut, not
// refused: be16(0x12345) gives 23 45. Building from a braced list of chars lets zero bytes stay in
// the string.
std::string be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// GoogleTest builds a new fixture for each test, so no bytes or state in rt carry over from one
// test to the next.
struct DsMessages : ds_charset_suite {
  ds_mem_state rt{DS_RUN_TIME};
  // Reads the mark and class of the next frame.
  int32_t next_class() {
    // 0 means that no further mark was found. It matches none of the classes the tests expect, so
    // a lost frame fails at the caller's ASSERT.
    if (!DsReadMessageNumber(rt.st)) return 0;
    return DsReadShort(rt.st);
  }
};

// ---- event layouts ----

struct layout_row {
  const char* what;
  const char* body;  // after the class: type, target, fields
  // The listed words may end in one 0x55, which checks that the reader stopped there; words behind
  // the list are not compared.
  std::vector<int32_t> words;  // words 0.. as read; the rest stay 0x55
};

TEST_F(DsMessages, EachEventLayoutFillsItsWords) {
  // A fill value that differs from the field values in the rows, so a word the reader left alone
  // can be told from one it cleared to 0. The key press row depends on this: words 4, 5, 7 and 8
  // must come back as 0, words 9 to 11 as 0x55.
  const int32_t K = 0x55;
  // The type is always word 0, the target word 1. In the button press, 0000000B becomes word 2,
  // the short FFFF becomes -1 in word 3, and the last short FFFE becomes -2 in word 8. The menu
  // select row carries the same FFFF, but its layout widens with zeros, so word 3 is 65535. In the
  // grid row the two closing shorts 0001 and 0002 share word 11 as 0x00020001.
  const layout_row rows[] = {
      {"button press: 0xFFFF widened by its sign", "0001 00000007 0000000B FFFF 0002 00000003 00000004 0005 FFFE",
       {1, 7, 11, -1, 2, 3, 4, 5, -2, K, K, K}},
      {"menu select: 0xFFFF widened with zeros", "0007 00000007 0000000B FFFF", {7, 7, 11, 65535, K}},
      {"enter notify as a move", "000A 00000007 0000000B 0001 0002 0003 0004", {10, 7, 11, 1, 2, 3, 4, K}},
      {"move", "0005 00000007 0000000B 0001 0002 0003 0004", {5, 7, 11, 1, 2, 3, 4, K}},
      {"key press: words 4, 5, 7 and 8 cleared", "0004 00000007 0000000B 00000041 0800",
       {4, 7, 11, 0x41, 0, 0, 0x800, 0, 0, K, K, K}},
      {"motion", "0003 00000007 0000000B 0001 FFFF 00000009 0004 0005", {3, 7, 11, 1, -1, 9, 4, 5, K}},
      {"scroll bar: L U L", "0009 00000007 0000000B FFFF 00000003", {9, 7, 11, 65535, 3, K}},
      {"button select: L U U U", "0011 00000007 0000000B 0001 0002 FFFF", {17, 7, 11, 1, 2, 65535, K}},
      {"change focus", "0014 00000007 0000000B 0000000C", {20, 7, 11, 12, K}},
      {"termination", "001C 00000005 0000000B 00000001 00000002", {28, 5, 11, 1, 2, K}},
      {"help: five longs", "0020 00000007 0000000B 00000001 00000002 00000003 00000004",
       {32, 7, 11, 1, 2, 3, 4, K}},
      {"grid: nine longs, then the low and high half of word 11",
       "001D 00000007 0000000B 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 0001 0002",
       {29, 7, 11, 1, 2, 3, 4, 5, 6, 7, 8, 0x00020001}},
      {"DLL event", "001E 00000007 0000000B", {30, 7, 11, K}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The frame is the mark 9AEA, class 0004 and the body, with a sync frame directly behind. A
    // reader that takes too many bytes eats into the sync's mark, and the class check at the end
    // of the loop fails.
    rt.feed(ds_unhex("9AEA0004") + ds_unhex(r.body) + ds_unhex("9AEA0007"));
    int32_t ev[DS_EVENT_WORDS];
    for (int32_t& w : ev) w = K;
    ASSERT_EQ(next_class(), DS_CLASS_EVENT);
    ASSERT_EQ(DsReadEvent(rt.st, ev), 1);
    for (size_t i = 0; i < r.words.size(); i++) EXPECT_EQ(ev[i], r.words[i]) << "word " << i;
    EXPECT_EQ(next_class(), DS_CLASS_SYNC) << "the fields end where the layout says";
  }
}

// The dispatcher's one call per message: a plain event comes decoded into
// zeroed words, an unknown type undecoded, other classes with their class
// alone and their body left for the caller; the end of the input is 0.
TEST_F(DsMessages, OneCallGivesTheClassAndAPlainEventDecoded) {
  // Four frames are fed in one piece: a key press, an event of type 0x77 with one long behind it,
  // a signal and a sync. The reader has to find each frame's start from what the call before left
  // in the stream.
  rt.feed(ds_unhex("9AEA0004 0004 00000007 0000000B 00000041 0800") + ds_unhex("9AEA0004 0077 00000007") +
          ds_unhex("9AEA0006 0008 00000003 00000000") + ds_unhex("9AEA0007"));
  ds_incoming in;
  ASSERT_EQ(DsReadIncoming(rt.st, &in), 1);
  EXPECT_EQ(in.cls, DS_CLASS_EVENT);
  ASSERT_TRUE(in.event_read);
  // Unlike the layout test, which fills the words with 0x55 itself, DsReadIncoming hands out words
  // the event does not use as 0, here 9 to 11.
  EXPECT_EQ(std::vector<int32_t>(in.event, in.event + DS_EVENT_WORDS),
            (std::vector<int32_t>{4, 7, 11, 0x41, 0, 0, 0x800, 0, 0, 0, 0, 0}));
  ASSERT_EQ(DsReadIncoming(rt.st, &in), 1);
  EXPECT_EQ(in.cls, DS_CLASS_EVENT);
  // The call still returns 1 and gives the class, so a caller must look at event_read before it
  // uses the words.
  EXPECT_FALSE(in.event_read) << "a type without a layout";
  ASSERT_EQ(DsReadIncoming(rt.st, &in), 1) << "the next mark is found past the unread fields";
  EXPECT_EQ(in.cls, DS_CLASS_SIGNAL);
  EXPECT_FALSE(in.event_read);
  int32_t type, v1, v2;
  // The caller has to read the signal's body itself, before the next DsReadIncoming: the short
  // 0008 is the type, followed by two longs.
  DsReadSignalData(rt.st, &type, &v1, &v2);
  EXPECT_EQ(type, 8);
  EXPECT_EQ(v1, 3);
  ASSERT_EQ(DsReadIncoming(rt.st, &in), 1);
  EXPECT_EQ(in.cls, DS_CLASS_SYNC);
  // All four frames are used up, so 0 here is the end of the input and not a bad frame.
  EXPECT_EQ(DsReadIncoming(rt.st, &in), 0);
}

TEST_F(DsMessages, AListBoxValueGoesIntoTheLowHalfAndKeepsTheHighOne) {
  for (int32_t type : {int32_t(DsElistBoxSelect), int32_t(DsEtreeSelect)}) {
    // The body fills words 1 to 4 with longs and ends in the short FFFE, which belongs to word 5.
    rt.feed(ds_unhex("9AEA0004") + be16(uint32_t(type)) + ds_unhex("00000007 0000000B 00000001 00000002 FFFE"));
    int32_t ev[DS_EVENT_WORDS] = {};
    // The high half is set beforehand. Merging FFFE must give 0x1234FFFE; widening it by its sign
    // would give 0xFFFFFFFE and lose the 0x1234.
    ev[5] = 0x12340000;
    ASSERT_EQ(next_class(), DS_CLASS_EVENT);
    ASSERT_EQ(DsReadEvent(rt.st, ev), 1);
    EXPECT_EQ(ev[3], 1);
    EXPECT_EQ(ev[4], 2);
    EXPECT_EQ(uint32_t(ev[5]), 0x1234FFFEu) << type;
  }
}

TEST_F(DsMessages, TypesWithoutAnEventFormAreReported) {
  // The writer's table and the reader's must agree: for each of these types DsReadEvent returns 0
  // with a report, and ds_event_layout_of gives no layout.
  for (int32_t type : {13, 15, 18, 19, 22, 24, 34, 35, 36, 37, 0, 38}) {
    // Cleared in each round, so that the report looked up below comes from this type and not from
    // an earlier one.
    ds_cap().clear();
    rt.feed(ds_unhex("9AEA0004") + be16(uint32_t(type)) + ds_unhex("00000007"));
    int32_t ev[DS_EVENT_WORDS] = {};
    ASSERT_EQ(next_class(), DS_CLASS_EVENT);
    EXPECT_EQ(DsReadEvent(rt.st, ev), 0) << type;
    EXPECT_TRUE(ds_cap().reported("Unknown event type " + std::to_string(type) + "\n")) << ds_cap().all();
    EXPECT_EQ(ds_event_layout_of(type), nullptr);
  }
}

TEST_F(DsMessages, KeyCodesOfTheUtf8ModeAreConverted) {
  struct {
    bool utf8;
    uint32_t code;
    int32_t want;
  } cases[] = {
      {true, 0x9A0000E9, 0xE9},     // U+00E9 of ISO-8859-15
      {true, 0x9A0020AC, 0xA4},     // the euro sign
      {true, 0x00000041, 0x41},     // no flag bits: as it is
      {false, 0x9A0000E9, int32_t(0x9A0000E9)},  // not in UTF-8 mode: as it is
  };
  for (const auto& c : cases) {
    // The mode belongs to the state, so each case gets its own. The same code 0x9A0000E9 becomes
    // 0xE9 in UTF-8 mode and stays whole without it.
    ds_mem_state st{DS_RUN_TIME, c.utf8};
    st.feed(ds_unhex("9AEA0004 0004 00000007 0000000B") + be32(c.code) + ds_unhex("0000"));
    int32_t ev[DS_EVENT_WORDS] = {};
    ASSERT_EQ(DsReadMessageNumber(st.st), 1);
    // The class must be taken off the stream first, since DsReadEvent starts at the type.
    DsReadShort(st.st);
    ASSERT_EQ(DsReadEvent(st.st, ev), 1);
    EXPECT_EQ(ev[3], c.want) << std::hex << c.code;
  }
  ds_cap().clear();
  // U+D800 is half of a surrogate pair and no character by itself, so the conversion fails: the
  // key becomes 0 and the failure is reported.
  EXPECT_EQ(DsConvertUnicodeKey(rt.st, int32_t(0x9A00D800)), 0) << "a lone surrogate";
  EXPECT_TRUE(ds_cap().reported("TSSunicode_n2tssmbs_n failed")) << ds_cap().all();
}

TEST_F(DsMessages, TheServersWriterFollowsTheLayoutTable) {
  ds_mem_state srv{DS_SERVER};
  // The fields start at word 2, since type and target are passed on their own: fields[0] is word
  // 2, fields[5] is word 7.
  const int32_t fields[7] = {11, -1, 2, 3, 4, 65535, 6};
  ASSERT_EQ(DsWriteEvent(srv.st, DsEbuttonPress, 7, fields, 7), 0);
  // A refused call must write nothing. The expected bytes below show the signal frame directly
  // behind the one good event, so a partial write by either refused call would show up there.
  EXPECT_EQ(DsWriteEvent(srv.st, DsEbuttonPress, 7, fields, 6), -1) << "a wrong count";
  EXPECT_EQ(DsWriteEvent(srv.st, DsEprocess, 7, fields, 0), -1) << "no event-message form";
  DsWriteSignal(srv.st, 4, 1, 2);
  DsWriteFatalError(srv.st, 5, 12);
  // The signal carries its type as a short and two longs, the fatal error two longs, 5 and 12. The
  // literals are joined, so their breaks need not fall between fields.
  EXPECT_EQ(ds_hex(srv.written()),
            "9AEA0004000100000007" "0000000BFFFF00020000000300000004FFFF0006"
            "9AEA0006000400000001" "00000002"
            "9AEA00080000000500" "00000C");
  rt.feed(srv.written());
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(next_class(), DS_CLASS_EVENT);
  ASSERT_EQ(DsReadEvent(rt.st, ev), 1);
  // The round trip is not exact for a short field: 65535 went in as fields[5], travels as FFFF and
  // returns as -1.
  EXPECT_EQ(ev[7], -1) << "a short field keeps 16 bits, and the reader widens by its sign";
  EXPECT_EQ(ev[8], 6);
  int32_t type, v1, v2, object;
  ASSERT_EQ(next_class(), DS_CLASS_SIGNAL);
  DsReadSignalData(rt.st, &type, &v1, &v2);
  EXPECT_EQ((std::vector<int32_t>{type, v1, v2}), (std::vector<int32_t>{4, 1, 2}));
  ASSERT_EQ(next_class(), DS_CLASS_FATAL);
  EXPECT_EQ(DsReadMulFatalError(rt.st, &object), 5);
  EXPECT_EQ(object, 12);
}

// ---- replies ----

ds_reply_record rec5{};
// The lookup the readers call with the process number of a frame. A null result means that nobody
// keeps the reply. It is a plain function without a context argument, hence the record at
// namespace scope.
ds_reply_record* only_pid5(int32_t pid) { return pid == 5 ? &rec5 : nullptr; }

// A reply-like frame of a class for a process with these attributes.
std::string reply_frame(int cls, int32_t pid, int32_t count, const std::string& attributes, int type = DS_GetObject) {
  // The header takes 18 bytes: mark, class and type with two each, then process, object (12 here)
  // and count with four each. The count is a separate argument, so a test can announce attributes
  // that do not follow.
  return ds_unhex("9AEA") + be16(uint32_t(cls)) + be16(uint32_t(type)) + be32(uint32_t(pid)) + be32(12) +
         be32(uint32_t(count)) + attributes;
}
std::string width(int32_t v) { return be16(DsNwidth) + be32(uint32_t(v)); }

struct DsReplies : DsMessages {
  void SetUp() override {
    DsMessages::SetUp();
    // The block is released before the record is overwritten. Its slots may own allocated values,
    // and zeroing them first would lose the pointers.
    DsResetAttrBlock(rec5.block);
    rec5 = ds_reply_record{};
  }
  void TearDown() override { DsResetAttrBlock(rec5.block); }
};

TEST_F(DsReplies, AReplyFillsItsProcesssRecord) {
  // Here a string value is the bytes up to a NUL, with no length in front, so the '\0' must be
  // added by hand.
  rt.feed(reply_frame(3, 5, 2, width(80) + be16(DsNstring) + "0123456789" + '\0'));
  ASSERT_EQ(next_class(), DS_CLASS_REPLY);
  bool found = false;
  EXPECT_EQ(DsReadReply(rt.st, only_pid5, &found), 5);
  EXPECT_TRUE(found);
  // A reply sets the state to 1 and a reply error sets it to -1; a zeroed record has 0.
  EXPECT_EQ(rec5.state, 1);
  EXPECT_EQ(rec5.type, DS_GetObject);
  EXPECT_EQ(rec5.object, 12);
  EXPECT_EQ(DsGetBlockLength(&rec5.block, DsNstring), 10);
  ds_value v;
  ASSERT_EQ(DsGetBlockAttribute(rt.st, &rec5.block, DsNstring, &v), 1);
  // The value points into the record itself, so it must not be used after the block is reset or
  // the record overwritten.
  EXPECT_EQ(v.ptr, rec5.block.shorts[0]) << "a 10-byte string lies in the first short buffer";
  ASSERT_EQ(DsGetBlockAttribute(rt.st, &rec5.block, DsNwidth, &v), 1);
  EXPECT_EQ(v.number, 80);
  // v still holds 80 from the call before. A missing attribute must return 0 and clear the value
  // too, so a caller that ignores the result does not see an old number.
  EXPECT_EQ(DsGetBlockAttribute(rt.st, &rec5.block, DsNheight, &v), 0);
  EXPECT_EQ(v.number, 0);
  EXPECT_EQ(DsGetBlockLength(&rec5.block, DsNheight), 0);
  EXPECT_EQ(DsGetBlockAttribute(rt.st, nullptr, DsNwidth, &v), 0) << "no block";
}

TEST_F(DsReplies, WhatNobodyKeepsIsSkippedWholeNotSearched) {
  // A block holding 9A EA and what looks like a reply for process 5: the
  // frame search must never see it. The run time assembles its frames, so
  // a frame nobody keeps is skipped whole, its attributes unread.
  std::string fake = reply_frame(3, 5, 1, width(666));
  // The value is a complete frame of 24 bytes, 18 of header and 6 of width. A reader that dropped
  // just the header and searched on would find its mark and fill rec5 with 666.
  std::string block = be16(DsNdata) + be32(uint32_t(fake.size())) + fake;
  struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"a reply for an unknown process", reply_frame(3, 9, 1, block)},
      {"a DLL call for an unknown process", reply_frame(9, 9, 1, block, DS_SendDLL)},
  };
  // Skipping a frame whole needs its full length, which assembling provides, so this is set before
  // the first byte is fed.
  rt.st.assemble = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ds_cap().clear();
    DsResetAttrBlock(rec5.block);
    rec5 = ds_reply_record{};
    // The same attribute behind it: the bitmap was not touched.
    std::string again = reply_frame(3, 5, 1, block);
    // Both frames arrive in one piece. The joined string is a temporary that lives until the end
    // of this statement.
    DsFeedInput(rt.st, (c.frame + again).data(), c.frame.size() + again.size());
    int32_t cls = next_class();
    // Starts as true, so the check below proves that the reader wrote false.
    bool found = true;
    char buffer[64];
    int32_t pid = -1;
    if (cls == DS_CLASS_REPLY) {
      // The process number is returned even when no record exists for it, so the caller has to go
      // by found. A DLL call gives 0 instead.
      EXPECT_EQ(DsReadReply(rt.st, only_pid5, &found), 9);
    } else if (cls == DS_CLASS_DLL) {
      EXPECT_EQ(DsReadDLLMessage(rt.st, only_pid5, buffer, sizeof buffer, &pid, &found), 0);
    }
    EXPECT_FALSE(found);
    EXPECT_NE(rec5.state, 1);
    ASSERT_EQ(next_class(), DS_CLASS_REPLY) << "the next frame is the one behind";
    EXPECT_EQ(DsReadReply(rt.st, only_pid5, &found), 5);
    EXPECT_TRUE(found);
    EXPECT_EQ(DsGetBlockLength(&rec5.block, DsNdata), int32_t(fake.size()));
    // Had the skipped attributes been noted as received, the second DsNdata would be reported as
    // already set.
    EXPECT_TRUE(ds_cap().reports.empty()) << ds_cap().all();
  }
}

TEST_F(DsReplies, AReplyErrorsCountReadsNothing) {
  // A reply error with count 1 and no attribute: the key press behind it
  // is the next frame, not an attribute.
  std::string key = ds_unhex("9AEA0004" "0004 00000007 0000000B 00000078 0000");
  // Trusting the count would take the key press's mark 9AEA for an attribute id, and the key would
  // be lost.
  rt.feed(reply_frame(5, 5, 1, "") + key);
  ASSERT_EQ(next_class(), DS_CLASS_REPLY_ERROR);
  bool found = false;
  EXPECT_EQ(DsReadReplyError(rt.st, only_pid5, &found), 5);
  EXPECT_TRUE(found);
  EXPECT_EQ(rec5.state, -1);
  ASSERT_EQ(next_class(), DS_CLASS_EVENT);
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(DsReadEvent(rt.st, ev), 1);
  EXPECT_EQ(ev[3], 'x');
}

TEST_F(DsReplies, MoreThanThirtyTwoAttributesAreReportedAndNoneIsRead) {
  // As an extended event's: a count no peer means (0x7FFFFFFF) cannot hold
  // the reader, and the attributes stay for the frame search.
  std::string attrs;
  for (int i = 0; i < 34; i++) attrs += width(i);
  rt.feed(reply_frame(3, 5, 34, attrs) + ds_unhex("9AEA0007"));
  ASSERT_EQ(next_class(), DS_CLASS_REPLY);
  bool found;
  // The process is still found, and its block stays empty: it does not get the first 32
  // attributes.
  DsReadReply(rt.st, only_pid5, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(rec5.block.count, 0);
  EXPECT_TRUE(ds_cap().reported("Too many attributes received ")) << ds_cap().all();
  EXPECT_EQ(next_class(), DS_CLASS_SYNC);
}

TEST_F(DsReplies, ADllCallNeedsItsThreeAttributes) {
  std::string all = be16(DsNdllName) + "lib" + '\0' + be16(DsNfunctionCall) + "f(1)" + '\0' + be16(DsNmode) + be32(2);
  // The second frame has a name but neither call nor mode; a width stands in their place, so the
  // count of 2 is true and the frame still incomplete.
  rt.feed(reply_frame(9, 5, 3, all, DS_SendDLL) + reply_frame(9, 5, 2, be16(DsNdllName) + "lib" + '\0' + width(1), DS_SendDLL));
  char buffer[64] = "untouched";
  int32_t pid = -1;
  bool found = false;
  ASSERT_EQ(next_class(), DS_CLASS_DLL);
  // The result is the value of DsNmode. The buffer gets the library name, a blank and the call.
  EXPECT_EQ(DsReadDLLMessage(rt.st, only_pid5, buffer, sizeof buffer, &pid, &found), 2);
  EXPECT_EQ(pid, 5);
  EXPECT_TRUE(found);
  EXPECT_STREQ(buffer, "lib f(1)");
  EXPECT_EQ(rec5.state, 1);
  // The buffer still holds the first call's text, so it is set again to show that an incomplete
  // call leaves it alone.
  std::strcpy(buffer, "untouched");
  ASSERT_EQ(next_class(), DS_CLASS_DLL);
  EXPECT_EQ(DsReadDLLMessage(rt.st, only_pid5, buffer, sizeof buffer, &pid, &found), 0);
  EXPECT_STREQ(buffer, "untouched");
}

// ---- extended events ----

TEST_F(DsReplies, AnExtendedEventOverThirtyTwoAttributesComesWithoutAny) {
  std::string attrs;
  for (int i = 0; i < 33; i++) attrs += width(i);
  rt.feed(reply_frame(10, 7, 33, attrs, DsExmaRequestEvent) + ds_unhex("9AEA0007"));
  ds_attr_block block{};
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(next_class(), DS_CLASS_EXT_EVENT);
  DsReadExtEvent(rt.st, ev, &block);
  // These three words come from the header, so the event can still be told apart and delivered
  // without its attributes.
  EXPECT_EQ((std::vector<int32_t>{ev[0], ev[1], ev[2]}), (std::vector<int32_t>{DsExmaRequestEvent, 7, 12}));
  EXPECT_EQ(block.count, 0);
  EXPECT_TRUE(ds_cap().reported("Too many attributes received ")) << ds_cap().all();
  EXPECT_EQ(next_class(), DS_CLASS_SYNC);
  DsResetAttrBlock(block);
}

TEST_F(DsReplies, AGridEventCopiesItsAttributesIntoTheWords) {
  std::string attrs = be16(DsNrow) + be32(4) + be16(DsNcolumn) + be32(5) + be16(DsNselected) + be32(0x10001) +
                      be16(DsNreason) + be32(3) + be16(DsNrange) + be32(4) + be32(10) + be32(11) + be32(12) +
                      be32(13) + be16(DsNcolWidth) + be32(2) + be32(70) + be32(71) + be16(DsNrowHeight) + be32(1) +
                      be32(16);
  rt.feed(reply_frame(10, 7, 7, attrs, DsEgridEvent));
  ds_attr_block block{};
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(next_class(), DS_CLASS_EXT_EVENT);
  DsReadExtEvent(rt.st, ev, &block);
  // Words 3 and 4 are row and column; words 5 and 6 take the first column width, 70, and the first
  // row height, 16. The range 10 11 12 13 is swapped in pairs to 11 10 13 12. Word 11 joins the
  // reason 3 as high half with the low half of DsNselected: 0x10001 gives 1, so the word is
  // 0x30001.
  EXPECT_EQ(std::vector<int32_t>(ev, ev + 12), (std::vector<int32_t>{29, 7, 12, 4, 5, 70, 16, 11, 10, 13, 12, 0x30001}));
  EXPECT_EQ(block.count, 7);
  ds_value v;
  ASSERT_EQ(DsGetBlockAttribute(rt.st, &block, DsNrange, &v), 1);
  // The length of an array counts its elements, not bytes. The block keeps all seven attributes
  // although the words hold copies, so the caller must still reset it.
  EXPECT_EQ(v.length, 4);
  DsResetAttrBlock(block);
}

}  // namespace
