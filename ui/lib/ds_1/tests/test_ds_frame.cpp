// Frames of the display protocol: the golden requests written by the API
// and read back by a server's side, the request rules, the readers' bounds
// and the frame search.
#include <fstream>
#include <map>
#include <sstream>

#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_utf8.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

struct golden_row {
  std::string name, mode, bytes;
};

std::vector<golden_row> golden_rows() {
  // The path is built from the source directory, so the test does not depend on where it is
  // started. If the file cannot be opened, the loop reads nothing and the row count check in the
  // test fails.
  std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/ui/lib/ds_1/tests/golden_frames.txt");
  std::vector<golden_row> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    golden_row r;
    in >> r.name >> r.mode;
    std::string rest;
    // The bytes may be written with blanks between them, so all that remains of the line after
    // name and mode is taken, not just the next word.
    std::getline(in, rest);
    r.bytes = ds_unhex(rest);
    rows.push_back(r);
  }
  return rows;
}

// The blocks of the structured forms, as the run time holds them.
const char menu_block[] = "\0\0\0\2\0\0\0\1\1\2\3File\0\4";
// Starts with version 1 as a long. The literal's own closing NUL ends "Ctrl+O" and belongs to the
// block.
const char command_block[] = "\0\0\0\1\0\0\0\1\0\0\0\7Open\0Ctrl+O";
// The numeric escapes are octal: \7 is followed by \10 for 8, and \21 is 17. The E9 is a byte
// outside ASCII, which takes the two bytes C3 A9 in UTF-8, so the two modes cannot give the same
// frame.
const char tree_block[] =
    "\0\0\0\1\0\0\0\1\0\0\0\1"
    "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21"
    "\5\xE9\0\12\13\14\15\16\17";
// Negative values and one above 255 are mixed in, so a wrong sign or byte order shows.
const int16_t shorts[] = {1, -2, 300};
const int32_t longs[] = {7, -1};
const int32_t points[] = {1, 2, 3, 4};
// Holds a NUL and the two bytes of the frame mark, so a reader must go by the length and not by
// the content.
const char data4[] = "\0\x9A\xEA\1";

// Starts the request on process 5 and object 12, which the golden bytes contain; a change here
// breaks the rows that use it.
void change(ds_state& st) { DsStartRequest(st, DS_ChangeObject, 5, 12); }
void send(ds_state& st) { DsSendMessage(st); }

// The keys are the names in the golden file. The lambdas capture nothing and so convert to plain
// function pointers. One builder serves both modes, because the state passed in decides the form
// that is written.
const std::map<std::string, void (*)(ds_state&)> builders = {
    {"create_process",
     [](ds_state& st) {
       DsStartRequest(st, DS_CreateProcess, 5, 0);
       DsSetAttribute(st, DsNname, "abc");
       DsSetAttribute(st, DsNinputMask, -1);
       send(st);
     }},
    {"sync",
     [](ds_state& st) {
       // A sync frame ends after its class. It has no type, count or attributes, so it is written
       // directly and flushed instead of going through DsStartRequest and DsSendMessage.
       DsWriteMagic(st);
       DsWriteClass(st, DS_CLASS_SYNC);
       DsFlush(st);
     }},
    {"int_and_long",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNx, 7);
       DsSetAttribute(st, DsNforeground, -2);
       send(st);
     }},
    {"data_block",
     [](ds_state& st) {
       DsStartRequest(st, DS_CreateObject, 5, 11);
       DsSetAttribute(st, DsNdata, data4, 4);
       send(st);
     }},
    {"short_array",
     [](ds_state& st) {
       change(st);
       // The 3 counts shorts, not bytes: six bytes of values follow the count.
       DsSetAttribute(st, DsNgeometry, shorts, 3);
       send(st);
     }},
    {"long_array",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNchildren, longs, 2);
       send(st);
     }},
    {"point_array",
     [](ds_state& st) {
       change(st);
       // The 4 counts single coordinates, so the array has 16 bytes.
       DsSetAttribute(st, DsNpointArray, points, 4);
       send(st);
     }},
    {"string_latin",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNtitle, "\xE9");
       send(st);
     }},
    {"string_empty",
     [](ds_state& st) {
       change(st);
       // The cast chooses the string overload. A null pointer must arrive at the server as an
       // empty string.
       DsSetAttribute(st, DsNtitle, static_cast<const char*>(nullptr));
       send(st);
     }},
    {"print_primitive",
     [](ds_state& st) {
       // The attribute is DsNdata as in data_block, here under another request type and with a
       // byte outside ASCII.
       DsStartRequest(st, DS_PrintPrimitive, 5, 11);
       DsSetAttribute(st, DsNdata, "a\xE9", 2);
       send(st);
     }},
    {"field_data",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNfieldData, "a\xE9", 2);
       send(st);
     }},
    {"string_array",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNstringArray, "a\0bc", 5);  // as a server reads it back
       send(st);
     }},
    {"string_array_empty",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNstringArray, "", 0);
       send(st);
     }},
    {"menu",
     [](ds_state& st) {
       change(st);
       // The NUL that the language adds to the literal is not part of the block, hence the -1; the
       // tree leaves it off in the same way, the commands need it.
       DsSetAttribute(st, DsNmenuData, menu_block, sizeof menu_block - 1);
       send(st);
     }},
    {"commands",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNcommandStrings, command_block, sizeof command_block);
       send(st);
     }},
    {"tree",
     [](ds_state& st) {
       change(st);
       DsSetAttribute(st, DsNtreeData, tree_block, sizeof tree_block - 1);
       send(st);
     }},
};

// The value a slot holds, as bytes, for comparing both sides.
std::string value_of(const ds_attribute_slot& s) {
  // The meaning of length depends on the type: elements of two or four bytes for arrays, bytes for
  // strings and blocks. Three shorts therefore give six bytes. A null pointer compares as empty,
  // so an unset string equals one read back with no characters.
  switch (ds_attribute_type(s.id)) {
    case DS_T_INT:
    case DS_T_LONG: return std::to_string(s.number);
    case DS_T_SHORTS: return std::string(static_cast<const char*>(s.ptr), size_t(s.length) * 2);
    case DS_T_LONGS:
    case DS_T_POINTS: return std::string(static_cast<const char*>(s.ptr), size_t(s.length) * 4);
    default: return s.ptr ? std::string(static_cast<const char*>(s.ptr), size_t(s.length)) : std::string();
  }
}

struct DsFrames : ds_charset_suite {};

TEST_F(DsFrames, GoldenRequestsAreWrittenByteForByteAndReadBackByTheServer) {
  auto rows = golden_rows();
  ASSERT_GE(rows.size(), 21u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.mode);
    auto b = builders.find(row.name);
    // Each row of the golden file needs a builder of the same name.
    ASSERT_NE(b, builders.end());
    bool utf8 = row.mode == "utf8";
    ds_mem_state rt(DS_RUN_TIME, utf8);
    b->second(rt.st);
    EXPECT_EQ(ds_hex(rt.written()), ds_hex(row.bytes));
    // The bytes alone are not enough: a request that is written correctly must not cause a report
    // either.
    EXPECT_EQ(ds_cap().all(), "");

    // A server measures it and reads it back to the values set.
    ds_mem_state srv(DS_SERVER, utf8);
    size_t len = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(row.bytes.data());
    EXPECT_EQ(DsScanFrame(srv.st, data, row.bytes.size(), &len), 1);
    EXPECT_EQ(len, row.bytes.size());
    // Every shorter piece, from no bytes up to all but the last, must give 0 for incomplete. Any
    // other answer would let a reader start on a frame that has not fully arrived.
    for (size_t cut = 0; cut < row.bytes.size(); cut++) ASSERT_EQ(DsScanFrame(srv.st, data, cut, &len), 0) << cut;
    srv.feed(row.bytes);
    ASSERT_EQ(DsReadMessageNumber(srv.st), 1);
    int32_t cls = DsReadShort(srv.st);
    if (row.name == "sync") {
      EXPECT_EQ(cls, DS_CLASS_SYNC);
      // There is no header behind the class of a sync, so reading on would run into the end of the
      // input.
      continue;
    }
    EXPECT_EQ(cls, DS_CLASS_REQUEST);
    int32_t type, pid, object, count;
    DsReadHeader(srv.st, &type, &pid, &object, &count);
    EXPECT_EQ(pid, 5);
    // The sent attributes are compared from the sender's state, so DsSendMessage has to leave
    // count and slots as they were.
    ASSERT_EQ(count, rt.st.count);
    ds_attr_block rec{};
    DsClearReceived(srv.st);
    for (int32_t i = 0; i < count; i++) {
      DsReadAttribute(srv.st, rec, rec.slots[i]);
      EXPECT_EQ(rec.slots[i].id, rt.st.slots[i].id);
      EXPECT_EQ(ds_hex(value_of(rec.slots[i])), ds_hex(value_of(rt.st.slots[i])));
    }
    EXPECT_EQ(sgetc(srv.st.in), -1);  // nothing left behind
    EXPECT_EQ(ds_cap().all(), "");
    DsResetAttrBlock(rec);
  }
}

struct DsRequests : ds_charset_suite {};

TEST_F(DsRequests, TheThirtyThirdAttributeIsRefusedAndThirtyTwoGoOut) {
  ds_mem_state rt(DS_RUN_TIME);
  DsStartRequest(rt.st, DS_ChangeObject, 5, 12);
  // Repeating one id is enough to fill the 32 slots: a duplicate is reported, but it still takes a
  // slot and returns 1.
  for (int i = 0; i < 32; i++) EXPECT_EQ(DsSetAttribute(rt.st, DsNx, i), 1);
  EXPECT_EQ(DsSetAttribute(rt.st, DsNy, 99), 0);
  EXPECT_TRUE(ds_cap().reported("Internal error\n"));
  EXPECT_TRUE(ds_cap().reported("Attribute DsNx is already set\n"));  // and sent all the same
  DsSendMessage(rt.st);
  std::string w = rt.written();
  // 18 bytes of header and six for each attribute, a short id and a long value.
  ASSERT_EQ(w.size(), 18u + 32 * 6);
  // The count stands at offset 14, behind mark, class, type, process and object. It must be 0x20
  // and not 33, as a reader takes exactly that many attributes.
  EXPECT_EQ(ds_hex(w.substr(14, 4)), "00000020");
  // The last attribute is the DsNx with value 31, so the refused DsNy left nothing in the frame.
  EXPECT_EQ(ds_hex(w.substr(w.size() - 6)), "00030000001F");
}

TEST_F(DsRequests, RefusedAttributesAreNotCountedSoTheFrameStaysReadable) {
  struct {
    const char* what;
    void (*set)(ds_state&);
    const char* report;
  } cases[] = {
      {"before any request", [](ds_state& st) { DsSetAttribute(st, DsNx, 1); }, "Request type not set\n"},
      {"an id outside the table", [](ds_state& st) { DsSetAttribute(st, 368, 1); }, "Attribute of unknown type 368\n"},
      {"the id 0", [](ds_state& st) { DsSetAttribute(st, 0, 1); }, "Attribute of unknown type 0\n"},
      {"an argument list", [](ds_state& st) { DsSetAttribute(st, DsNargList, "x", 1); }, "Unknown data type : 9\n"},
      {"a number for a string", [](ds_state& st) { DsSetAttribute(st, DsNname, 3); }, "Unknown data type : 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ds_cap().clear();
    ds_mem_state rt(DS_RUN_TIME);
    // The first case is recognised by its text and must run without a request; rewording it there
    // means changing it here too.
    if (std::strcmp(c.what, "before any request") != 0) DsStartRequest(rt.st, DS_ChangeObject, 5, 12);
    c.set(rt.st);
    // A refused attribute that was counted would make the reader take bytes of the next frame for
    // an attribute.
    EXPECT_EQ(rt.st.count, 0);
    EXPECT_TRUE(ds_cap().reported(c.report)) << ds_cap().all();
  }
  // After a send the request is over.
  ds_mem_state rt(DS_RUN_TIME);
  DsStartRequest(rt.st, DS_ChangeObject, 5, 12);
  DsSendMessage(rt.st);
  ds_cap().clear();
  // Sending ends the request, so each new one needs its own DsStartRequest before an attribute is
  // accepted.
  EXPECT_EQ(DsSetAttribute(rt.st, DsNx, 1), 0);
  EXPECT_TRUE(ds_cap().reported("Request type not set\n"));
}

TEST_F(DsRequests, TheErrorFlagStopsAllSending) {
  ds_mem_state rt(DS_RUN_TIME, true);
  DsErrorCallback(rt.st, "DsWriteUTF8Text: TSStssmbs_n2utf8_n failed");
  EXPECT_TRUE(rt.st.error);
  DsStartRequest(rt.st, DS_ChangeObject, 5, 12);
  // The result is still 1, so a caller cannot tell from it that nothing was written; the flag in
  // the state shows it.
  EXPECT_EQ(DsSendMessage(rt.st), 1);
  EXPECT_EQ(rt.written(), "");
  // Without a callback nothing is flagged.
  ds_mem_state other(DS_RUN_TIME);
  other.st.error_callback = nullptr;
  DsErrorCallback(other.st, "x");
  EXPECT_FALSE(other.st.error);
}

TEST_F(DsRequests, ANullOutputDropsTheRequestWithAReport) {
  ds_state st;
  // This sets where reports go. The state gets no stream to write to, which is the condition under
  // test.
  st.output = &ds_capture_output;
  DsStartRequest(st, DS_ChangeObject, 5, 12);
  EXPECT_EQ(DsSendMessage(st), 0);
  EXPECT_TRUE(ds_cap().reported("Unable to write message, stream is closed\n"));
  // The type goes back to -1, so the failed request is over and is not kept for a later send.
  EXPECT_EQ(st.type, -1);
}

// ---- reading ----

// A request frame of one attribute id and the value bytes behind it.
std::string frame(const std::string& attributes, int count = 1, int type = DS_ChangeObject) {
  std::string h = ds_unhex("9AEA0001");
  h += static_cast<char>(type >> 8);
  h += static_cast<char>(type);
  h += ds_unhex("0000000500000000");
  // The count has one byte behind three zero bytes, so this helper can announce up to 255
  // attributes. The count is independent of the attributes passed in.
  h += ds_unhex("000000") + static_cast<char>(count);
  return h + attributes;
}
std::string be32_ds_frame(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

struct DsReading : ds_charset_suite {
  ds_mem_state srv{DS_SERVER};
  ds_attr_block rec{};
  void TearDown() override { DsResetAttrBlock(rec); }
  // Reads the frame's header and its attributes into rec.
  void read(const std::string& bytes) {
    srv.feed(bytes);
    ASSERT_EQ(DsReadMessageNumber(srv.st), 1);
    ASSERT_EQ(DsReadShort(srv.st), DS_CLASS_REQUEST);
    int32_t type, pid, object, count;
    DsReadHeader(srv.st, &type, &pid, &object, &count);
    // Values of an earlier frame are released before their slots are filled again, since several
    // tests call read more than once.
    DsResetAttrBlock(rec);
    DsClearReceived(srv.st);
    // The count comes from the frame, while rec has a fixed number of slots, so both limits are
    // needed.
    for (int32_t i = 0; i < count && i < DS_MAX_ATTRIBUTES; i++) DsReadAttribute(srv.st, rec, rec.slots[i]);
  }
};

TEST_F(DsReading, ShortValuesTakeTheTwoRecordBuffersThenAreAllocated) {
  std::string s127(127, 'x'), s128(128, 'y');
  // The order matters: the 128-byte value stands between two short ones to show that an allocated
  // value does not use up a record buffer. With its NUL, the 127-byte value fills 128 bytes
  // exactly.
  std::string attrs = ds_unhex("000F") + s127 + '\0' + ds_unhex("000F") + s128 + '\0' + ds_unhex("000E") + "ab" +
                      '\0' + ds_unhex("000B") + "cd" + '\0';
  read(frame(attrs, 4));
  EXPECT_EQ(rec.slots[0].ptr, rec.shorts[0]);  // 127 bytes: a short buffer
  EXPECT_EQ(rec.slots[0].owns, 0);
  EXPECT_EQ(rec.slots[0].length, 127);
  EXPECT_EQ(rec.slots[1].owns, 1);  // 128 bytes: allocated
  EXPECT_EQ(rec.slots[2].ptr, rec.shorts[1]);
  EXPECT_EQ(rec.slots[3].owns, 1);  // a third short value: allocated
  EXPECT_STREQ(static_cast<const char*>(rec.slots[3].ptr), "cd");
  EXPECT_TRUE(ds_cap().reported("Attribute DsNtitle is already set\n"));  // both read all the same
}

TEST_F(DsReading, GarbageBeforeAMarkIsSkippedByteByByte) {
  // A lone 0x9A, a lone 0xEA and 9A 9A EA: only the last pair is a mark.
  std::string garbage = ds_unhex("9A 01 EA 02 9A 9A");
  srv.feed(garbage + frame(ds_unhex("0003 00000009")));
  ASSERT_EQ(DsReadMessageNumber(srv.st), 1);
  ASSERT_EQ(DsReadShort(srv.st), DS_CLASS_REQUEST);
  int32_t type, pid, object, count;
  DsReadHeader(srv.st, &type, &pid, &object, &count);
  EXPECT_EQ(type, DS_ChangeObject);
  EXPECT_EQ(count, 1);
  // The end of the input while searching.
  srv.feed(ds_unhex("01 9A 02 EA"));
  EXPECT_EQ(DsReadMessageNumber(srv.st), 0);
  EXPECT_TRUE(ds_cap().reported("No message found in stream\n"));
  ds_cap().clear();
  // Input that ends on half a mark also gives 0, but without a report.
  srv.feed(ds_unhex("9A"));
  EXPECT_EQ(DsReadMessageNumber(srv.st), 0);
  EXPECT_EQ(ds_cap().all(), "");
}

TEST_F(DsReading, PeerLengthsAreBoundedBeforeAnythingIsAllocated) {
  // The reports give sizes in bytes. 4 Mi + 1 longs are 4194305 * 4 = 16777220. Twice 0x7FFFFFFF
  // shorts would not fit a signed 32-bit number, and the report shows the largest one, 2147483647.
  struct {
    const char* what;
    std::string attr;
    const char* report;
  } cases[] = {
      {"a block over 16 MiB", ds_unhex("0021") + be32_ds_frame(DS_MAX_BLOCK + 1), "Cannot allocate  16777217 bytes\n"},
      {"a long array over 4 Mi", ds_unhex("0025") + be32_ds_frame(DS_MAX_ELEMENTS + 1), "Cannot allocate  16777220 bytes\n"},
      {"a short array over 4 Mi", ds_unhex("002E") + be32_ds_frame(0x7FFFFFFF), "Cannot allocate  2147483647 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ds_cap().clear();
    read(frame(c.attr));
    EXPECT_TRUE(ds_cap().reported(c.report)) << ds_cap().all();
    EXPECT_EQ(rec.slots[0].ptr, nullptr);
    EXPECT_EQ(rec.slots[0].length, 0);
  }
  // A negative count is no value, and the next attribute is read in step.
  read(frame(ds_unhex("0025") + be32_ds_frame(0xFFFFFFF0) + ds_unhex("0003 0000002A"), 2));
  EXPECT_EQ(rec.slots[0].length, 0);
  EXPECT_EQ(rec.slots[1].number, 42);
}

TEST_F(DsReading, AStringOverTheAreaIsCutAndTheStreamStaysInStep) {
  std::string big(5000, 'z');
  read(frame(ds_unhex("000F") + big + '\0' + ds_unhex("0003 00000007"), 2));
  EXPECT_TRUE(ds_cap().reported("Received string is too long\n"));
  // One byte of the area is kept for the closing NUL. The rest of the string must still be read up
  // to its own NUL, or its z bytes would be taken for the next id.
  EXPECT_EQ(rec.slots[0].length, DS_STRING_AREA - 1);
  EXPECT_EQ(rec.slots[1].number, 7);
  // In UTF-8 mode likewise.
  ds_cap().clear();
  // The mode has to change before the frame is read: a string now has a 16-bit length in front,
  // 0x1388, and no NUL behind it.
  srv.st.utf8 = true;
  std::string count = ds_unhex("1388");  // 5000
  read(frame(ds_unhex("000F") + count + big + ds_unhex("0003 00000008"), 2));
  EXPECT_TRUE(ds_cap().reported("Received string is too long\n"));
  EXPECT_EQ(rec.slots[0].length, DS_STRING_AREA - 1);
  EXPECT_EQ(rec.slots[1].number, 8);
}

TEST_F(DsReading, AnUnknownIdIsWarnedAboutAndTheSearchResynchronises) {
  std::string bad = frame(ds_unhex("0170 00000001"));  // id 368
  std::string good = frame(ds_unhex("0003 00000005"));
  // The length of an unknown attribute's value cannot be known, so the reader cannot step over it.
  // The search for the next mark passes the four bytes left behind.
  read(bad + good);
  EXPECT_TRUE(ds_cap().reported("Attribute of unknown type 368\n"));
  read(good);
  EXPECT_EQ(rec.slots[0].number, 5);
}

TEST_F(DsReading, TheRunTimeDoesNotReadTheServersStructuredBlocks) {
  ds_mem_state rt(DS_RUN_TIME, true);
  // 00E8 is the id of DsNmenuData. The refusal goes to the error callback, not to the reports.
  rt.feed(frame(ds_unhex("00E8 00000000") + ds_unhex("0003 00000001"), 2, DS_GetObject));
  ASSERT_EQ(DsReadMessageNumber(rt.st), 1);
  DsReadShort(rt.st);
  int32_t type, pid, object, count;
  DsReadHeader(rt.st, &type, &pid, &object, &count);
  DsReadAttribute(rt.st, rec, rec.slots[0]);
  ASSERT_EQ(ds_cap().callbacks.size(), 1u);
  EXPECT_EQ(ds_cap().callbacks[0], "DsReadAttribute: no get on DsNmenuData supported");
  // DsNdata of a reply is always plain, whatever its message type.
  rt.feed(frame(ds_unhex("0021 00000002 41E9"), 1, DS_PrintPrimitive));
  DsReadMessageNumber(rt.st);
  DsReadShort(rt.st);
  DsReadHeader(rt.st, &type, &pid, &object, &count);
  DsResetAttrBlock(rec);
  DsReadAttribute(rt.st, rec, rec.slots[0]);
  EXPECT_EQ(std::string(static_cast<const char*>(rec.slots[0].ptr), 2), "A\xE9");
}

TEST_F(DsReading, TheTraceDumpShowsEachTypeAsTheProtocolPrintsIt) {
  // The dump is made while an attribute is read, so the trace must be on before the frame is.
  srv.st.trace = true;
  std::string attrs = ds_unhex("0003 FFFFFFFF") + ds_unhex("000F") + "a\x01" + '\0' + ds_unhex("002E 00000002 0001 FFFF") +
                      ds_unhex("0021 00000001 41");
  read(frame(attrs, 4));
  std::vector<std::string> want = {
      "  attribute                 DsNx : (int)\t=-1\n",
      "  attribute             DsNtitle : (char *)(2)=\"a<1>\"\n",
      "  attribute          DsNgeometry : (short *)=\"<1><-1>\"\n",
      "  attribute              DsNdata : (void *)(1)=\"A\"\n",
  };
  std::vector<std::string> got;
  // Other trace lines are passed over, so the test pins the attribute lines and their order alone.
  for (const auto& l : ds_cap().logs)
    if (l.rfind("  attribute", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, want);
}

// ---- the UTF-8 forms' own rules ----

struct DsForms : ds_charset_suite {};

TEST_F(DsForms, AStringArrayEndsWithOrWithoutItsLastNul) {
  ds_mem_state rt(DS_RUN_TIME, true);
  DsWriteUTF8StringArray(rt.st, "a\0bc", 4);
  // The total of 9 covers all behind itself: 2 for the number of strings, 2 + 1 for "a" and 2 + 2
  // for "bc".
  EXPECT_EQ(ds_hex(rt.written()), "00000009" "0002" "0001" "61" "0002" "6263");
  rt.clear_written();
  DsWriteUTF8StringArray(rt.st, "a\0bc", 5);
  EXPECT_EQ(ds_hex(rt.written()), "00000009" "0002" "0001" "61" "0002" "6263");
}

TEST_F(DsForms, ATextBeyondSixteenBitsIsCutAtAWholeCharacter) {
  ds_mem_state rt(DS_RUN_TIME, true);
  // Each E9 becomes C3 A9. The length field holds at most 65535, which would split a character, so
  // the cut falls at 65534.
  std::string text(40000, '\xE9');  // 80000 bytes of UTF-8
  // Cutting is not an error: the result is 0, and one report tells of it.
  ASSERT_EQ(DsWriteUTF8Text(rt.st, text.data(), static_cast<int32_t>(text.size())), 0);
  std::string w = rt.written();
  ASSERT_EQ(ds_hex(w.substr(0, 2)), "FFFE");  // 65534: 32767 whole characters
  EXPECT_EQ(w.size(), 2u + 65534);
  EXPECT_EQ(ds_hex(w.substr(w.size() - 2)), "C3A9");
  EXPECT_EQ(ds_cap().reports.size(), 1u);
  // Inside a string array the same, and the total counts what was sent.
  rt.clear_written();
  std::string block = "ab";
  block += '\0';
  block += text;
  ASSERT_EQ(DsWriteUTF8StringArray(rt.st, block.data(), static_cast<int32_t>(block.size())), 0);
  w = rt.written();
  // The total is 2 + (2 + 2) + (2 + 65534) = 65542, or 0x00010006. Counting the full 80000 bytes
  // instead would make the reader wait for data that was never sent.
  EXPECT_EQ(ds_hex(w.substr(0, 12)), "0001000600020002616" "2FFFE");
  EXPECT_EQ(w.size(), 4u + 2 + 4 + 2 + 65534);
}

TEST_F(DsForms, MalformedStructuredBlocksAreRefusedWithTheirTexts) {
  // A block of three bytes is too short to hold a version and gets the version's text. In the last
  // case the tree announces two nodes, more than the 30 bytes behind its header can hold.
  struct {
    const char* what;
    int32_t id;
    std::string block;
    const char* callback;
  } cases[] = {
      {"menu version 4", DsNmenuData, ds_unhex("00000004 00000000"), "DsWriteUTF8MenuData: Illegal DsNmenuData version"},
      {"menu without header", DsNmenuData, ds_unhex("000000"), "DsWriteUTF8MenuData: Illegal DsNmenuData version"},
      {"commands version 2", DsNcommandStrings, ds_unhex("00000002 00000000"),
       "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version"},
      {"tree version 3", DsNtreeData, ds_unhex("00000003 00000000 00000000"),
       "DsWriteUTF8TreeData: Illegal DsNTreeData version"},
      {"tree nodes past the end", DsNtreeData, ds_unhex("00000002 00000002 00000000") + std::string(30, 'n'),
       "DsWriteUTF8TreeData: Illegal DsNTreeData size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ds_cap().clear();
    ds_mem_state rt(DS_RUN_TIME, true);
    // The slot borrows the case's string and does not own it, so it is not released here. The cast
    // is there because the slot's pointer is not const.
    ds_attribute_slot slot{c.id, 0, static_cast<int32_t>(c.block.size()), 0, const_cast<char*>(c.block.data())};
    rt.st.type = DS_ChangeObject;
    // Called directly, without DsStartRequest, so the output holds this attribute and no frame
    // header.
    DsWriteAttribute(rt.st, slot, false);
    ASSERT_EQ(ds_cap().callbacks.size(), 1u);
    EXPECT_EQ(ds_cap().callbacks[0], c.callback);
    EXPECT_TRUE(rt.st.error);
    EXPECT_EQ(rt.written().size(), 2u);  // the id alone: the run time's callback ends the run
  }
}

TEST_F(DsForms, BlocksAreConvertedUpToTheirCountOrTheirEnd) {
  ds_mem_state rt(DS_RUN_TIME, true);
  // A menu announcing three items holds one whole and one cut.
  std::string menu = ds_unhex("00000002 00000003 010203") + "Open" + '\0' + ds_unhex("04 010203") + "Cl";
  ASSERT_EQ(DsWriteUTF8MenuData(rt.st, menu.data(), static_cast<int32_t>(menu.size())), 0);
  // The announced count of 3 is passed on unchanged, while the total of 0x12 covers just what was
  // converted: 8 for version and count, then 3 + 2 + 4 + 1 for the whole item.
  EXPECT_EQ(ds_hex(rt.written()), "00000012" "00000002" "00000003" "010203" "0004" "4F70656E" "04");
  // The server reads it back up to the end of what came.
  ds_mem_state srv(DS_SERVER, true);
  srv.feed(rt.written());
  ds_attribute_slot slot{};
  DsReadUTF8MenuData(srv.st, slot);
  // The expected block is the first 17 bytes of the menu: the header, three bytes, "Open" with its
  // NUL, and the closing 04.
  EXPECT_EQ(ds_hex(std::string(static_cast<const char*>(slot.ptr), size_t(slot.length))),
            ds_hex(menu.substr(0, 8 + 3 + 5 + 1)));
  DsFreeAttributeSlot(slot);
}

TEST_F(DsForms, StringArrayCountsMustStayInsideTheTotal) {
  // A total must cover at least the two bytes of the string count. In the second case three
  // strings need six bytes of lengths, but two are left. In the third a string claims 9 bytes
  // where the total leaves 2.
  struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"a total below 2", ds_unhex("00000001 00")},
      {"more strings than bytes", ds_unhex("00000004 0003 0000")},
      {"a count past the total", ds_unhex("00000006 0001 0009 6162")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ds_cap().clear();
    ds_mem_state srv(DS_SERVER, true);
    // Each bad value has as many bytes as its total announces, and an intact attribute follows it.
    srv.feed(c.value + ds_unhex("0003 0000002A"));
    ds_attribute_slot slot{};
    DsReadUTF8StringArray(srv.st, slot);
    ASSERT_EQ(ds_cap().callbacks.size(), 1u);
    EXPECT_EQ(ds_cap().callbacks[0], "DsReadUTF8StringArray: illegal data length");
    EXPECT_EQ(slot.length, 0);
    // A refused array still gives an empty string and not a null pointer, so readers of the slot
    // can use it as text.
    EXPECT_STREQ(static_cast<const char*>(slot.ptr), "");
    DsFreeAttributeSlot(slot);
    // In step: the next attribute follows.
    EXPECT_EQ(DsReadShort(srv.st), DsNx);
    EXPECT_EQ(DsReadLong(srv.st), 42);
  }
}

TEST_F(DsForms, ConversionFailuresReachTheErrorCallback) {
  ds_mem_state rt(DS_RUN_TIME, true);
  // A four-byte internal character that no set of ISO-8859-15 holds.
  const char quad[] = "\x9B\x01\x02\x03";
  // The length is passed as 4, without the literal's closing NUL.
  EXPECT_EQ(DsWriteUTF8Text(rt.st, quad, 4), -1);
  EXPECT_EQ(DsWriteUnicode(rt.st, quad, 4), -1);
  ASSERT_EQ(ds_cap().callbacks.size(), 2u);
  EXPECT_EQ(ds_cap().callbacks[0], "DsWriteUTF8Text: TSStssmbs_n2utf8_n failed");
  EXPECT_EQ(ds_cap().callbacks[1], "DsWriteUnicode: TSStssmbs_n2unicode_n failed");
  // The text is converted before its length is written, so a failure leaves no half-written field
  // in the output.
  EXPECT_EQ(rt.written(), "");
  // A stray continuation byte received.
  ds_mem_state srv(DS_SERVER, true);
  // A length of 2, then 80, which cannot start a UTF-8 character, and a valid 41. The whole text
  // is refused with 0; the valid byte is not handed out alone.
  srv.feed(ds_unhex("0002 80 41"));
  char area[16];
  EXPECT_EQ(DsReadUTF8Text(srv.st, area, sizeof area), 0);
  // The two failures of the writers are still recorded, so the last callback is the one to look
  // at.
  EXPECT_EQ(ds_cap().callbacks.back(), "DsReadUTF8Text: TSSutf82tssmbs_n failed");
}

}  // namespace
