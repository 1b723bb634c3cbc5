// dsrv in process: the run time's end of the link in this test, dsrv's end
// served by the same process's waits. Acknowledgements, requests, syncs and
// replies both ways, the script's lines and failures, the model and the
// transcript.
#include <sys/socket.h>
#include <unistd.h>

#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_link/ds_link.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/tests/dsrv_test.h"
#include "general/lib/al_1/al_esc.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

// Runs dsrv and the run time's end of one link in a single process: a test writes frames on `rt`,
// and dsrv reads and answers them while the process waits in DsWaitMessage, DsSendSync or
// ipc_wait_input. The usual order is start(), acknowledge(), requests, then pump() or input(), and
// finish() at the end. After that the test compares the session's failure text, transcript and
// model. Tests that run a table of cases call restart() before each start(), so that no case sees
// the state of the one before it.
struct Dsrv : ds_charset_suite {
  dsrv_inproc srv;
  ds_state rt;  // the run time's end
  bool connected = false;

  void SetUp() override {
    ds_charset_suite::SetUp();
    ipc_io_reset();
    timer_init();
  }
  // Must bear running twice and on streams that are closed already: finish() closes `rt` before
  // this does, and restart() calls it in mid-test. The simulated clock is stopped here for the
  // tests that started it, so that a later test doesn't inherit its time.
  void TearDown() override {
    DsCloseStreams(rt);
    dsrv_inproc_stop(srv);
    dsrv_fake_clock_stop();
    ipc_io_reset();
  }
  // A fresh dsrv and run time's end for another case.
  void restart() {
    // Goes through TearDown() but not SetUp(), then puts fresh values in place of the old session
    // and the old end. The captured output is cleared too, since a case may require that nothing
    // was captured.
    TearDown();
    srv = dsrv_inproc{};
    rt = ds_state{};
    ds_cap().clear();
  }
  // dsrv with a script, and the run time connected to it.
  void start(const std::string& script, bool unicode = false, bool connect = true) {
    // `unicode` goes to dsrv's options and to DsConnect alike, so both ends agree on the encoding;
    // the mismatch cases change `rt.utf8` afterwards.
    dsrv_options o;
    o.script = script;
    o.unicode = unicode;
    std::string why;
    ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
    // With `connect` false, `rt` stays unconnected and the test opens the link itself from srv's
    // arguments.
    if (!connect) return;
    rt.output = &ds_capture_output;
    ASSERT_EQ(DsConnect(rt, srv.argc(), srv.argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER,
                        ds_capture_callback, unicode, nullptr),
              1);
    connected = true;
  }
  // Both acknowledgements and, unless told otherwise, the start request
  // with its reply taken; transcript() leaves those two out.
  void acknowledge(bool start = true) {
    // dsrv's acknowledgement can be read whatever the script says, even with an empty one. A
    // script's ack or nack line is about the run time's answer, which is what DsSendAck gives
    // here.
    ASSERT_EQ(DsReadAck(rt, nullptr, 0), 0);
    DsSendAck(rt);
    if (start) {
      ASSERT_TRUE(dsrv_test_init_server(rt));
    }
  }
  static bool start_line(const std::string& l) { return dsrv_test_start_line(l); }
  // Waits until the run time's end has input (dsrv is served meanwhile).
  bool input() {
    // A wait may come back without input for the run time, so it is tried up to ten times. The
    // limit is in microseconds, two seconds each, and on the simulated clock it is that clock
    // which passes.
    for (int i = 0; i < 10; i++)
      if (DsWaitMessage(rt, 2'000'000)) return true;
    return false;
  }
  // Lets the process's waits serve dsrv until nothing is left to do.
  void pump() {
    // The flush comes first, because a request still buffered at the run time's end could not be
    // seen by dsrv. The rounds then poll with a timeout of 0, several of them because work done in
    // one can leave more for the next.
    DsFlush(rt);
    for (int i = 0; i < 8; i++) ipc_wait_input(0);
  }
  // The run time leaves; dsrv sees the end.
  int finish() {
    // Closing the run time's end is what lets an eof line pass, and what fails a line that still
    // waits for a frame. The result is 0 when the script was met and 1 when the session failed.
    DsCloseStreams(rt);
    pump();
    EXPECT_TRUE(dsrv_finished(srv.session));
    return dsrv_result(srv.session);
  }
  // Several tests compare the transcript text of this request literally, with pid=5, object=0 and
  // the attributes in this order, so a change here changes their expected strings.
  void create_process() {
    DsStartRequest(rt, DS_CreateProcess, 5, 0);
    DsSetAttribute(rt, DsNname, "abc");
    DsSetAttribute(rt, DsNinputMask, -1);
    DsSendMessage(rt);
  }
  // With the start request and its reply left out, entries 0 and 1 are the two acknowledgements
  // and entry 2 is the first thing after them. Tests that index the result depend on this.
  std::vector<std::string> transcript() const {
    std::vector<std::string> v;
    for (const auto& l : srv.session.transcript)
      if (!start_line(l)) v.push_back(l);
    return v;
  }
  std::vector<std::string> lines_with(const std::string& prefix) const {
    std::vector<std::string> v;
    for (const auto& l : srv.session.transcript)
      if (l.rfind(prefix, 0) == 0 && !start_line(l)) v.push_back(l);
    return v;
  }
};

TEST_F(Dsrv, AcknowledgementsARequestAndTheCloseMakeTheTranscript) {
  start("ack\nexpect CreateProcess pid=5 DsNname=\"abc\" DsNinputMask=-1\neof\n");
  acknowledge();
  create_process();
  pump();
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  // "<" marks what dsrv sent and ">" what it received; the number after the mark is the frame's
  // class, 1 for a request. Lines that begin with "=" are dsrv's own notes, such as dumps and
  // failures.
  EXPECT_EQ(transcript(), (std::vector<std::string>{
                              "< ack \"O.K.\"",
                              "> ack \"O.K.\"",
                              "> 1 CreateProcess pid=5 object=0 DsNname=\"abc\" DsNinputMask=-1",
                              "> eof",
                          }));
  // The count is asserted before the lookups, because operator[] would insert an empty process for
  // a missing pid.
  ASSERT_EQ(srv.session.model.processes.count(5), 1u);
  EXPECT_EQ(srv.session.model.processes[5].name, "abc");
  EXPECT_EQ(srv.session.model.processes[5].input_mask, -1);
}

// The run time gives the server a few seconds after the close request;
// dsrv ends its side at once, and a key that the script sends after the
// close goes nowhere instead of failing the session.
TEST_F(Dsrv, TheCloseRequestEndsDsrvsSideAndWhatFollowsIsDropped) {
  start("ack\nexpect CloseServer\nkey group=1 a\neof\n");
  acknowledge();
  DsStartRequest(rt, DS_CloseServer, 0, 0);
  DsSendMessage(rt);
  pump();
  // Reads the descriptor beneath the stream, so that the end of the link itself is seen and not a
  // message reader's view of it.
  ipc_conn* c = ipc_stream_conn(rt.in);
  ASSERT_NE(c, nullptr);
  char b[256];
  ssize_t n;
  // Drains whatever dsrv sent before it closed. The loop stops at 0 for an orderly end and at -1
  // for an error, and the check below accepts just the first.
  do n = ::read(c->read_fd, b, sizeof b);
  while (n > 0);
  EXPECT_EQ(n, 0) << "the run time's end reads the end of the link";
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_EQ(transcript().back(), "> eof");
}

TEST_F(Dsrv, ASyncIsAnsweredInsideTheRunTimesOwnWait) {
  start("ack\nsync\nexpect ChangeObject\n");
  acknowledge();
  // The limit of -1 means that the call waits until the answer comes. This can work in one process
  // because the same wait also serves dsrv, which reads the sync and answers it.
  EXPECT_EQ(DsSendSync(rt, -1), 1);
  DsStartRequest(rt, DS_ChangeObject, 5, 12);
  DsSendMessage(rt);
  pump();
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_EQ(transcript()[2], "> 7 sync");
  EXPECT_EQ(transcript()[3], "< 7 sync");
}

TEST_F(Dsrv, RepliesCarryTheScriptsValuesInBothEncodings) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "utf8" : "plain");
    restart();
    // The doubled backslashes put the escape \xe9 into the script as four characters, which dsrv's
    // parser turns into one byte. The values are checked below by slot number, so their order in
    // the reply line counts.
    start("ack\nexpect GetObject object=12\nreply DsNwidth=80 DsNtitle=\"\\xe9t\\xe9\" DsNgeometry=[1,-2] "
          "DsNfieldData=\"a\\xe9\"\n",
          unicode);
    acknowledge();
    DsStartRequest(rt, DS_GetObject, 5, 12);
    DsSendMessage(rt);
    ASSERT_TRUE(input());
    ASSERT_EQ(DsReadMessageNumber(rt), 1);
    ASSERT_EQ(DsReadShort(rt), DS_CLASS_REPLY);
    int32_t type, pid, object, count;
    DsReadHeader(rt, &type, &pid, &object, &count);
    EXPECT_EQ(type, DS_GetObject);
    EXPECT_EQ(pid, 5);
    EXPECT_EQ(object, 12);
    ASSERT_EQ(count, 4);
    ds_attr_block rec{};
    for (int i = 0; i < count; i++) DsReadAttribute(rt, rec, rec.slots[i]);
    EXPECT_EQ(rec.slots[0].number, 80);
    // The same single-byte text is expected in both rounds: in the UTF-8 round the reader has
    // turned it back into the run time's own character set.
    EXPECT_STREQ(static_cast<const char*>(rec.slots[1].ptr), "\xE9t\xE9");
    EXPECT_EQ(static_cast<const int16_t*>(rec.slots[2].ptr)[1], -2);
    // The block is compared by its length and not as a C string, since a block's end is given by
    // the slot's length field.
    EXPECT_EQ(std::string(static_cast<const char*>(rec.slots[3].ptr), size_t(rec.slots[3].length)), "a\xE9");
    DsResetAttrBlock(rec);
    EXPECT_EQ(ds_cap().all(), "");
    EXPECT_EQ(finish(), 0) << srv.session.failure;
  }
}

TEST_F(Dsrv, TheUtf16AndStructuredFormsAreReadBackAsTheRunTimeHeldThem) {
  start("ack\n", true);
  acknowledge();
  DsStartRequest(rt, DS_PrintPrimitive, 5, 11);
  // The transcript shows the bytes as the run time held them, 61 and E9, and not the form in which
  // they crossed the link.
  DsSetAttribute(rt, DsNdata, "a\xE9", 2);
  DsSendMessage(rt);
  static const char menu[] = "\0\0\0\2\0\0\0\1\1\2\3Fil\xE9\0\4";
  DsStartRequest(rt, DS_CreateObject, 5, 13);
  // The block begins with zero bytes, so its length can't come from strlen. sizeof counts the
  // literal's closing null as well, and the 1 taken off leaves 17 bytes, the 34 hex digits
  // expected below.
  DsSetAttribute(rt, DsNmenuData, menu, sizeof menu - 1);
  DsSendMessage(rt);
  pump();
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_EQ(transcript()[2], "> 1 PrintPrimitive pid=5 object=11 DsNdata=<61E9>");
  EXPECT_EQ(transcript()[3], "> 1 CreateObject pid=5 object=13 DsNmenuData=<000000020000000101020346696CE90004>");
}

// The failure is told the moment it happens, once: the frame that did not
// match is still the last one the run time sent.
std::vector<std::string> told;
TEST_F(Dsrv, AFailingLineNamesItselfAndWhatCame) {
  told.clear();
  start("ack\nexpect DestroyObject\n");
  // start() builds the options itself, so the callback is put into the running session, before the
  // frame that fails has been sent.
  srv.session.options.on_failure = [](const std::string& text) { told.push_back(text); };
  acknowledge();
  create_process();
  pump();
  EXPECT_TRUE(srv.session.failed);
  const std::string want =
      "line 2: expect DestroyObject: got 1 CreateProcess pid=5 object=0 DsNname=\"abc\" DsNinputMask=-1";
  EXPECT_EQ(srv.session.failure, want);
  // A second request after the failure must neither replace the first failure text nor call the
  // callback again; `told` is compared with exactly one entry below.
  create_process();
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(told, std::vector<std::string>{want});
}

TEST_F(Dsrv, LinesThatTheEndOfTheLinkLeavesWaitingFail) {
  struct {
    const char* script;
    const char* failure;
    // False where the run time leaves without sending anything after the start request, so that
    // the waiting line meets the end of the link instead of a frame.
    bool request = true;
  } cases[] = {
      {"nack \"no\\n\"\n", "line 1: nack \"no\\n\": got ack \"O.K.\""},
      {"ack\nexpect GetObject\n", "line 2: expect GetObject: got the end of the link", false},
      {"ack\nexpect CreateProcess DsNname=\"abd\"\n",
       "line 2: expect CreateProcess DsNname=\"abd\": got 1 CreateProcess pid=5 object=0 DsNname=\"abc\" DsNinputMask=-1"},
      {"ack\nexpect CreateProcess DsNtitle=\"x\"\n",
       "line 2: expect CreateProcess DsNtitle=\"x\": DsNtitle missing: got 1 CreateProcess pid=5 object=0 "
       "DsNname=\"abc\" DsNinputMask=-1"},
      {"ack\nreply DsNwidth=1\n", "line 2: reply DsNwidth=1: no request was expected before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    restart();
    start(c.script);
    // The start request doesn't count as the request that a reply line answers: in the last case
    // it has been sent and answered here, and the reply line still finds that none was expected.
    acknowledge();
    if (c.request) create_process();
    pump();
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(srv.session.failure, c.failure);
  }
}

TEST_F(Dsrv, WaitAndQuietRunOnTheSimulatedClock) {
  // Started before dsrv, so that the script's times count from 1'000'000 and the test can compare
  // exact clock values without really waiting.
  dsrv_fake_clock_start(1'000'000);
  start("ack\nquiet 5000\nexpect GetObject\nwait 2000\nreply-error\n");
  acknowledge();
  // Nothing comes for five seconds of the clock: the quiet line passes.
  for (int i = 0; i < 5 && srv.session.at < 2; i++) ipc_wait_input(-1);
  // The simulated clock and the script count in milliseconds: 1'000'000 + 5000 gives 1'005'000.
  EXPECT_EQ(dsrv_fake_clock_now(), 1'005'000);
  // `at` is the index of the script's current line, from 0: ack was 0 and quiet was 1, so 2 means
  // that expect GetObject is next.
  EXPECT_EQ(srv.session.at, 2u);
  DsStartRequest(rt, DS_GetObject, 5, 12);
  DsSendMessage(rt);
  // The reply error comes two seconds later.
  EXPECT_EQ(DsWaitMessage(rt, 1'000'000), 0);
  ASSERT_TRUE(input());
  // The wait line counts from the moment the request was matched: 1'005'000 + 2000 gives
  // 1'007'000. The DsWaitMessage before used up one of the two seconds and rightly found nothing;
  // input() waited out the rest.
  EXPECT_EQ(dsrv_fake_clock_now(), 1'007'000);
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  EXPECT_EQ(DsReadShort(rt), DS_CLASS_REPLY_ERROR);
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_EQ(transcript().back(), "> eof");
  // The reply-error line names no request, so type, pid and object are those of the GetObject that
  // the expect line matched.
  EXPECT_EQ(transcript()[transcript().size() - 2], "< 5 GetObject pid=5 object=12");
}

TEST_F(Dsrv, AFrameDuringAQuietLineFails) {
  dsrv_fake_clock_start(1'000'000);
  start("ack\nquiet 5000\n");
  acknowledge();
  create_process();
  // The polls don't wait, so the clock is still inside the five seconds of quiet when the frame is
  // read. The failure is recorded at once, without the end of the link.
  pump();
  EXPECT_EQ(srv.session.failure,
            "line 2: quiet 5000: got 1 CreateProcess pid=5 object=0 DsNname=\"abc\" DsNinputMask=-1");
}

TEST_F(Dsrv, TheModelKeepsObjectsTheirHoldersAndMainWindows) {
  start(
      "ack\nexpect CreateProcess\nexpect CreateMainWindow\nexpect CreateObject\nexpect LinkObject\n"
      "expect ChangeMainWindow\nexpect DestroyObject\ndump objects\n");
  acknowledge();
  create_process();
  DsStartRequest(rt, DS_CreateMainWindow, 5, 11);
  DsSetAttribute(rt, DsNprocessGroup, 5);
  DsSetAttribute(rt, DsNtitle, "Main");
  DsSendMessage(rt);
  DsStartRequest(rt, DS_CreateObject, 5, 12);
  DsSetAttribute(rt, DsNobjectType, DsCpushButton);
  DsSetAttribute(rt, DsNparent, 11);
  DsSendMessage(rt);
  // Sent by pid 6, which becomes a second holder of object 12, while the owner stays 5, the
  // process that created it.
  DsStartRequest(rt, DS_LinkObject, 6, 12);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_ChangeMainWindow, 5, 11);
  // DsNtype has to be there: a ChangeMainWindow without it fails the session.
  DsSetAttribute(rt, DsNtype, 42);
  DsSetAttribute(rt, DsNtitle, "Other");
  DsSendMessage(rt);
  // Object 99 was never created. The request still matches its expect line, and the model stays as
  // it was instead of failing the session.
  DsStartRequest(rt, DS_DestroyObject, 5, 99);
  DsSendMessage(rt);
  pump();
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  const dsrv_model& m = srv.session.model;
  ASSERT_EQ(m.main_windows.count(11), 1u);
  EXPECT_EQ(m.main_windows.at(11).group, 5);
  EXPECT_EQ(m.main_windows.at(11).title, "Other");
  std::vector<std::string> dump;
  for (const auto& l : transcript())
    if (l.rfind("= object", 0) == 0) dump.push_back(l);
  // The dump stands last in the script, so it shows the state after all six requests. The window
  // has its changed title, and DsNobjectType=12 is the number of DsCpushButton, which here happens
  // to equal the object's own number.
  EXPECT_EQ(dump, (std::vector<std::string>{
                      "= object 11 DsCmwindow owner=5 parent=0 holders=[5] DsNtitle=\"Other\" DsNtype=42 DsNprocessGroup=5",
                      "= object 12 DsCpushButton owner=5 parent=11 holders=[5,6] DsNparent=11 DsNobjectType=12",
                  }));
}

TEST_F(Dsrv, RawBytesGoOutAndBytesOutsideAFrameFail) {
  start("ack\nraw 9AEA 0007\n");
  acknowledge();
  ASSERT_TRUE(input());
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  EXPECT_EQ(DsReadShort(rt), DS_CLASS_SYNC);
  // Written straight to the stream, past the protocol writers, because these two bytes don't begin
  // with the 9A EA that opens a frame. The proper request sent after them doesn't save the
  // session.
  swrite("\x01\x02", 2, rt.out);
  create_process();
  pump();
  EXPECT_EQ(srv.session.failure, "bytes outside a frame");
  std::vector<std::string> t = transcript();
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[3], "> garbage 0102");
  EXPECT_EQ(t[4], "= FAILED bytes outside a frame");
}

// What a run time never sends fails the session, with a line that names
// the fault: dsrv is strict so that it catches the run time's mistakes.
TEST_F(Dsrv, FramesTheProtocolForbidsFailTheSessionWithTheirFault) {
  // A frame up to its attribute count, 14 bytes: the mark 9A EA, class 1, the message type, pid 5
  // and object 11. The length is given because the text holds zero bytes. Rows put another class
  // or type in front and append the rest with substr(4) or substr(6).
  const std::string head("\x9A\xEA\x00\x01\x00\x10\x00\x00\x00\x05\x00\x00\x00\x0B", 14);  // ChangeMainWindow
  std::string type = std::string("\x00\x24", 2), thirty_three;
  // Each attribute takes 6 bytes, a 2-byte id and a 4-byte value, so this makes 198 bytes. The
  // row's count of 0x21 is 33 and agrees with them, which leaves the limit of 32 as the one rule
  // broken.
  for (int i = 0; i < 33; i++) thirty_three += type + std::string("\x00\x00\x00\x01", 4);
  struct {
    const char* what;
    int how;  // 0 started; 1 not started; 2 a negative acknowledgement; 3 plain to --unicode; 4 UTF-8 to plain
    std::string bytes;
    std::string failure;
  } rows[] = {
      {"a reply", 0, std::string("\x9A\xEA\x00\x03", 4) + head.substr(4) + std::string(4, '\0'),
       "a frame of class 3: the run time sends only requests (1) and synchronises (7)"},
      {"a message type outside the vocabulary", 0,
       std::string("\x9A\xEA\x00\x01\x00\x63", 6) + head.substr(6) + std::string(4, '\0'),
       "message type 99, which is not in the vocabulary"},
      {"33 attributes", 0, head + std::string("\x00\x00\x00\x21", 4) + thirty_three,
       "33 attributes in ChangeMainWindow (at most 32)"},
      {"a count of 0xFFFFFFFF", 0, head + std::string(4, '\xFF'), "an attribute count of FFFFFFFF in ChangeMainWindow"},
      {"ChangeMainWindow without DsNtype", 0, head + std::string(4, '\0'), "ChangeMainWindow without DsNtype"},
      {"a request before InitServer", 1, head + std::string("\x00\x00\x00\x01", 4) + type + std::string(3, '\0') + "\x2C",
       "a request (ChangeMainWindow) before InitServer"},
      {"InitServer after a negative acknowledgement", 2, "", "InitServer after a negative acknowledgement"},
      {"plain text to --unicode", 3, "",
       "encoding mismatch: the run time sends plain text (no -dsunicode), dsrv runs with --unicode"},
      {"UTF-8 to a plain dsrv", 4, "", "encoding mismatch: the run time sends UTF-8 (-dsunicode), dsrv runs without --unicode"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    restart();
    start("", row.how == 3);
    // These rows are at fault in the acknowledgement or in the start request itself, so they send
    // both by hand; acknowledge() would send a positive one and require a reply.
    if (row.how >= 2) {
      ASSERT_EQ(DsReadAck(rt, nullptr, 0), 0);
      if (row.how == 2) DsSendNAck(rt, "no\n");
      else DsSendAck(rt);
      // Changes just the run time's end after connecting. Row 3 has a --unicode dsrv and a plain
      // run time, row 4 the reverse. In row 2 both are plain, so the negative acknowledgement is
      // the sole fault.
      rt.utf8 = row.how == 4;
      DsStartRequest(rt, DS_InitServer, 0, 0);
      DsSetAttribute(rt, rt.utf8 ? DsNstringArray : DsNdata, "lang=1", 7);
      DsSendMessage(rt);
    } else {
      // Row 1 leaves out the start request and then sends a ChangeMainWindow that is otherwise
      // well formed, so that its place in the order is what fails.
      acknowledge(row.how == 0);
      swrite(row.bytes.data(), int32_t(row.bytes.size()), rt.out);
    }
    pump();
    EXPECT_TRUE(srv.session.failed);
    EXPECT_EQ(srv.session.failure, row.failure);
  }
}

TEST_F(Dsrv, ScriptsThatCannotRunAreRefusedWithTheirLine) {
  struct {
    const char* script;
    const char* why;
  } cases[] = {
      {"expect Nothing\n", "line 1: no message type Nothing"},
      {"# a comment\n\nreply DsNwidth=x\n", "line 3: DsNwidth: not a number: x"},
      {"reply DsNtitle=abc\n", "line 1: DsNtitle: not a quoted string: abc"},
      {"reply DsNgeometry=[1,a]\n", "line 1: DsNgeometry: not a number in the list: a"},
      {"reply DsNnothing=1\n", "line 1: no attribute DsNnothing"},
      {"status 0\n", "line 1: status needs --exec"},
      {"raw 9A0\n", "line 1: raw needs pairs of hex digits"},
      {"nack abc\n", "line 1: nack needs one quoted text"},
      {"dump frames\n", "line 1: dump takes objects, windows, messages, grid W or screen [MW]"},
      {"wait -5\n", "line 1: wait needs a number"},
      {"nack \"open\n", "line 1: an open quote or bracket"},
      {"frobnicate\n", "line 1: unknown line frobnicate"},
      {"event DsNbuttonPress group=1 1 2\n", "line 1: event DsNbuttonPress needs 7 numbers"},
      {"event DsNprocess group=1\n", "line 1: event type DsNprocess has no event-message form (use ext-event)"},
      {"event DsNnothing group=1\n", "line 1: event needs an event type"},
      {"key window=1 \"a\"\n", "line 1: key needs group=N (or pid=N)"},
      {"ext-event DsNgridEvent DsNrow=1\n", "line 1: ext-event needs group=N (or pid=N)"},
      {"signal\n", "line 1: signal needs a type and up to two values"},
      {"fatal 1 2 3\n", "line 1: fatal needs a pid and maybe an object"},
      {"reply-error Nothing\n", "line 1: no message type Nothing"},
      {"server colour=1\n", "line 1: server takes hold, type=, flags=, values=, version= and progid="},
      {"server values=1\n", "line 1: values: not a list [n,..]: 1"},
      {"silent now\n", "line 1: silent takes nothing more"},
  };
  for (const auto& c : cases) {
    dsrv_session s;
    dsrv_options o;
    o.script = c.script;
    std::string why;
    EXPECT_FALSE(dsrv_start(s, o, -1, &why)) << c.script;
    EXPECT_EQ(why, c.why);
    dsrv_stop(s);
  }
}

TEST_F(Dsrv, ValuesReadBackFromTheirTranscriptForm) {
  struct {
    int32_t id;
    const char* text;
  } cases[] = {{DsNx, "-7"}, {DsNforeground, "0x7FFFFFFF"}, {DsNtitle, "\"a\\\"b\\\\c\\n\\xe9\""},
               {DsNdata, "<009AEA01>"}, {DsNchildren, "[1,-2,3]"}, {DsNgeometry, "[]"}};
  for (const auto& c : cases) {
    dsrv_value v;
    std::string why;
    ASSERT_TRUE(dsrv_parse_value(c.id, c.text, &v, &why)) << c.text << ": " << why;
    dsrv_value back;
    ASSERT_TRUE(dsrv_parse_value(c.id, dsrv_format_value(v), &back, &why)) << dsrv_format_value(v);
    // Compares the values and not the texts, because one value can be written in more than one
    // way, as the quoted block below shows.
    EXPECT_EQ(back, v) << c.text;
  }
  dsrv_value v;
  std::string why;
  EXPECT_TRUE(dsrv_parse_value(DsNdata, "\"text\"", &v, &why));  // a block may be written as a string
  // A block is always written back in hex, one pair for each byte: t, e, x, t are 74, 65, 78, 74.
  EXPECT_EQ(dsrv_format_value(v), "<74657874>");
  EXPECT_FALSE(dsrv_parse_value(DsNargList, "1", &v, &why));
}

TEST_F(Dsrv, TheStartRequestIsAnsweredFromTheModelUnlessHeld) {
  struct {
    const char* script;
    int32_t cls;  // of the answer; 0: none
  } cases[] = {
      {"ack\n", DS_CLASS_REPLY},
      {"reply-error InitServer\nack\n", DS_CLASS_REPLY_ERROR},
      {"server hold\nack\nexpect InitServer\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    restart();
    start(c.script);
    // The start request is left to the test, because the shared helper takes the reply itself and
    // counts another class, such as a reply error, as a failure.
    acknowledge(false);
    DsStartRequest(rt, DS_InitServer, 0, 0);
    DsSendMessage(rt);
    pump();
    if (!c.cls) {
      // With "server hold" dsrv gives no answer of its own, and the start request goes to the
      // script's expect line instead. A wait of 0 is enough, since pump() has already let dsrv
      // handle it.
      EXPECT_EQ(DsWaitMessage(rt, 0), 0);
      EXPECT_EQ(finish(), 0) << srv.session.failure;
      continue;
    }
    ASSERT_TRUE(input());
    ASSERT_EQ(DsReadMessageNumber(rt), 1);
    EXPECT_EQ(DsReadShort(rt), c.cls);
    if (c.cls == DS_CLASS_REPLY) {
      // Looks at the session's own transcript, because transcript() leaves out the very line that
      // is wanted here.
      EXPECT_EQ(srv.session.transcript.back(),
                "< 3 InitServer pid=0 object=0 DsNshortArray=[0,0,325,260,0,0,0,0] DsNserverType=2 DsNflags=0 "
                "DsNserverVersion=\"dsrv 1\"");
    }
    // An answered start request is passed over by expect and eof.
    DsCloseStreams(rt);
    pump();
    EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
  }
}

TEST_F(Dsrv, EventsSignalsFatalErrorsAndDllCallsGoOutAsTheirLinesSay) {
  start("ack\nevent DsNbuttonPress group=7 11 -1 2 3 4 5 6\nkey group=7 window=11 modifier=2048 \"a\" 65 f1\n"
        "ext-event DsNgridEvent group=7 object=12 DsNrow=4\nsignal 4 0 1\nfatal 5\n"
        "dll pid=5 DsNdllName=\"lib\" DsNfunctionCall=\"f()\" DsNmode=2\n");
  acknowledge();
  // One wait serves for everything below: no script line after ack waits for a request, so the
  // frames go out together and are read one after another in the script's order.
  ASSERT_TRUE(input());
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_EVENT);
  ASSERT_EQ(DsReadEvent(rt, ev), 1);
  // The event's number and the group come first, then the seven numbers of the script line as
  // written, nine words in all.
  EXPECT_EQ(std::vector<int32_t>(ev, ev + 9), (std::vector<int32_t>{1, 7, 11, -1, 2, 3, 4, 5, 6}));
  // One key line sends an event for each key it names: the quoted "a" gives 97, the bare 65 is
  // taken as a code, and f1 is looked up by name. Window and modifier are repeated in each event.
  for (int32_t code : {int32_t('a'), 65, al_key_code("f1")}) {
    ASSERT_EQ(DsReadMessageNumber(rt), 1);
    ASSERT_EQ(DsReadShort(rt), DS_CLASS_EVENT);
    ASSERT_EQ(DsReadEvent(rt, ev), 1);
    EXPECT_EQ((std::vector<int32_t>{ev[0], ev[1], ev[2], ev[3], ev[6]}), (std::vector<int32_t>{4, 7, 11, code, 2048}));
  }
  ds_attr_block block{};
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_EXT_EVENT);
  DsReadExtEvent(rt, ev, &block);
  EXPECT_EQ((std::vector<int32_t>{ev[0], ev[1], ev[2], ev[3]}), (std::vector<int32_t>{DsEgridEvent, 7, 12, 4}));
  DsResetAttrBlock(block);
  int32_t type, v1, v2, object;
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_SIGNAL);
  DsReadSignalData(rt, &type, &v1, &v2);
  EXPECT_EQ((std::vector<int32_t>{type, v1, v2}), (std::vector<int32_t>{4, 0, 1}));
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_FATAL);
  EXPECT_EQ(DsReadMulFatalError(rt, &object), 5);
  // Static so that the lambda below can hand it out without a capture.
  static ds_reply_record rec{};
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_DLL);
  char text[32];
  int32_t pid;
  bool found;
  EXPECT_EQ(DsReadDLLMessage(rt, [](int32_t) { return &rec; }, text, sizeof text, &pid, &found), 2);
  EXPECT_STREQ(text, "lib f()");
  EXPECT_EQ(pid, 5);
  DsResetAttrBlock(rec.block);
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  std::vector<std::string> t = transcript();
  ASSERT_GE(t.size(), 9u);
  // The two acknowledgements fill entries 0 and 1. The button event is 2, the three keys are 3 to
  // 5, and the grid event, signal, fatal error and DLL call are 6 to 9.
  EXPECT_EQ(t[2], "< 4 DsNbuttonPress target=7 11 -1 2 3 4 5 6");
  EXPECT_EQ(t[3], "< 4 DsNkeyPress target=7 11 97 2048");
  EXPECT_EQ(t[6], "< 10 DsNgridEvent target=7 object=12 DsNrow=4");
  EXPECT_EQ(t[9], "< 9 SendDLL pid=5 object=0 DsNdllName=\"lib\" DsNfunctionCall=\"f()\" DsNmode=2");
  EXPECT_EQ(t[7], "< 6 signal 4 0 1");
  EXPECT_EQ(t[8], "< 8 fatal pid=5 object=0");
}

TEST_F(Dsrv, KeysBeyondAsciiGoAsUtf16UnitsInUnicodeMode) {
  start("ack\nkey group=7 \"\xe9\"\n", true);
  acknowledge();
  ASSERT_TRUE(input());
  int32_t ev[DS_EVENT_WORDS] = {};
  ASSERT_EQ(DsReadMessageNumber(rt), 1);
  ASSERT_EQ(DsReadShort(rt), DS_CLASS_EVENT);
  ASSERT_EQ(DsReadEvent(rt, ev), 1);
  EXPECT_EQ(ev[3], 0xE9) << "the run time's reader converts the unit back";
  // The transcript keeps the code as it was sent, with E9 in the low bits and high bits that the
  // reader took off again. The cast is needed because the code is printed as a signed number,
  // negative here.
  EXPECT_EQ(transcript()[2], "< 4 DsNkeyPress target=7 0 " + std::to_string(int32_t(0x9A0000E9)) + " 0");
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

TEST_F(Dsrv, MainWindowsKeepTheirHoldersUntilTheLastDestroy) {
  start("ack\n");
  acknowledge();
  DsStartRequest(rt, DS_CreateMainWindow, 0, 11);
  DsSetAttribute(rt, DsNprocessGroup, 0);
  DsSetAttribute(rt, DsNtitle, "init");
  DsSendMessage(rt);
  DsStartRequest(rt, DS_LinkObject, 0, 11);
  // The new holder is the process named in DsNprocess and not the sender, pid 0, so the holders
  // are now 0 and 5.
  DsSetAttribute(rt, DsNprocess, 5);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_ChangeMainWindow, 5, 11);
  DsSetAttribute(rt, DsNtype, 43);
  DsSetAttribute(rt, DsNprocessGroup, 5);
  DsSendMessage(rt);
  // Takes away holder 0 alone, so the window stays with [5]. Its title is still "init", because
  // the change above carried none, while its group went from 0 to 5.
  DsStartRequest(rt, DS_DestroyWindow, 0, 11);
  DsSendMessage(rt);
  pump();
  EXPECT_EQ(dsrv_dump_windows(srv.session.model),
            (std::vector<std::string>{"window 11 group=5 title=\"init\" holders=[5]"}));
  DsStartRequest(rt, DS_DestroyWindow, 5, 11);
  DsSendMessage(rt);
  pump();
  EXPECT_TRUE(dsrv_dump_windows(srv.session.model).empty()) << "the last hold gone";
  // The last destroy has to clear the window from both of the model's tables, the objects as well
  // as the main windows.
  EXPECT_TRUE(srv.session.model.objects.empty());
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

TEST_F(Dsrv, ASilentServerAnswersNoSynchronise) {
  dsrv_fake_clock_start(1'000'000);
  start("silent\nack\nsync\n");
  acknowledge();
  // The two seconds pass on the simulated clock, and 0 says that no answer came. The script's sync
  // line is still met by the arrival of the synchronise, so the session ends without a failure.
  EXPECT_EQ(DsSendSync(rt, 2'000'000), 0);
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_TRUE(lines_with("< 7 sync").empty());
}

// The link's wrappers, as the start-up calls them, against dsrv.
TEST_F(Dsrv, TheLinkRefusesWithANegativeAcknowledgement) {
  start("nack \"Not authorized to run as user 'x'\\n\"\neof\n", false, false);
  // These wrappers work on the global `ds_rt` and not on the fixture's `rt`, which is why start()
  // was told not to connect.
  ASSERT_TRUE(ds_open_link(srv.argc(), srv.argv.data(), nullptr, 0, 2, ds_capture_callback));
  ds_link_send_nack("Not authorized to run as user '%s'", "x");
  // dsrv's own acknowledgement is positive even though the run time has just refused, so 0 is read
  // here.
  EXPECT_EQ(ds_link_read_ack(), 0);
  DsCloseStreams(ds_rt);
  // finish() would close `rt`, which this test never opened; the link's end comes from closing
  // `ds_rt` above.
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
  // The state is global and TearDown() doesn't touch it, so it is put back here for whatever uses
  // the link next in this process.
  ds_rt = ds_state{};
}

}  // namespace
