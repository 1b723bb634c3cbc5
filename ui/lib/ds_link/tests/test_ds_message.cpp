// Messages to the user, the message program, bridge answers, process
// announcements, the status bar and the screen dump's text, against dsrv
// in process.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

struct LinkMessage : LinkTest {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    make("ottstpmess", k_idle);
  }
  // What the run time sent after the start: requests only.
  std::vector<std::string> sent(const std::string& type) {
    pump();
    return lines("> 1 " + type);
  }
};

TEST_F(LinkMessage, APercentSignArrivesDoubled) {
  start_link("ack\nexpect SendMessage pid=0 object=0 DsNtype=2 DsNstring=\"50%% done\"\n");
  ds_send_text(0, 2, "50% done");
  EXPECT_EQ(finish(), 0) << srv.session.failure << "\n" << joined(transcript());
}

// A message holds at most 4096 bytes of text, a ready text or a formatted
// one (shown here where no display doubles its '%' signs).
TEST_F(LinkMessage, AMessageIsCutAt4096Bytes) {
  const std::string x(5000, 'x'), y(5000, 'y');
  ::testing::internal::CaptureStderr();
  ds_send_text(0, 2, ("%" + x).c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "%" + x.substr(0, 4095) + "\n");
  // The formatted one goes on through the run time's message switch.
  ds_send_message(0, 2, "%s", y.c_str());
  EXPECT_EQ(messages, std::vector<std::string>{"2:" + y.substr(0, 4096)});
}

TEST_F(LinkMessage, WithoutADisplayStderrAndTheLogGetTheText) {
  vmwire::log_capture log;
  ::testing::internal::CaptureStderr();
  ds_send_text(0, 3, "no display: 5%");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "no display: 5%\n");
  EXPECT_TRUE(vmtest::VmTest::has(log.texts(), "no display: 5%")) << joined(log.texts());
}

TEST_F(LinkMessage, TheServerWithoutUserInterfaceWritesToStderr) {
  start_link();
  setenv("SPECIAL_SERVER", "1", 1);
  ::testing::internal::CaptureStderr();
  ds_send_text(0, 1, "served");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "served\n");
  unsetenv("SPECIAL_SERVER");
  pump();
  EXPECT_TRUE(lines("> 1 SendMessage").empty());
}

TEST_F(LinkMessage, DbgmesgResetsTheDebuggerStateOfTheProcess) {
  start_link("ack\nexpect CreateProcess\n");
  process_record* p = spawn();
  ASSERT_TRUE(p);
  uint32_t old = dbg_flags;
  dbg_flags |= DBG_dbgmesg;
  ds_send_text(p->pid, 1, "x");
  dbg_flags = old;
  EXPECT_EQ(debug_resets, std::vector<int32_t>{p->pid});
}

// Modes 0 to 6 and a request without a mode: their answers; mode 7 none.
TEST_F(LinkMessage, BridgeRequestsGetTheirAnswers) {
  struct row {
    const char* mode;  // the request's DsNmode, or "" for none
    const char* reply;
  };
  const row rows[] = {
      {"DsNmode=0", "> 1 XmaReply pid=0 object=0 DsNcontext=9 DsNmode=0 DsNerror=1 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=1", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNmode=1 DsNerror=1 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=2", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNmode=2 DsNerror=1 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=3", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNmode=3 DsNerror=2 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=4", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNerror=2 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=5", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNmode=5 DsNerror=3 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=6", "> 1 XmaReply pid=0 object=0 DsNcontext=9 DsNmode=6 DsNerror=3 DsNstring=\"DS Bridge is not running\""},
      {"", "> 1 XmaReply pid=0 object=7 DsNcontext=9 DsNerror=2 DsNstring=\"DS Bridge is not running\""},
      {"DsNmode=7", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    // No start request: the event must not come while the link starts.
    connect_started(std::string("ack\next-event DsNxmaRequestEvent group=0 object=7 DsNcontext=9 ") + r.mode + "\n");
    ds_link.state = 1;
    ds_link.type = 2;
    pump();
    DsReadInput();
    std::vector<std::string> got = sent("XmaReply");
    if (r.reply)
      EXPECT_EQ(got, std::vector<std::string>{r.reply});
    else
      EXPECT_TRUE(got.empty()) << joined(got);
    TearDown();
    SetUp();
  }
}

TEST_F(LinkMessage, TheMessageProgramGetsTheTextAndThePrompt) {
  process_record* caller = spawn();
  ASSERT_TRUE(caller);
  switch_to_process(caller);
  ds_of(caller)->start_flags = 0x2 | 0x8;
  process_record* p = start_message_process("%d files", 3);
  ASSERT_TRUE(p);
  EXPECT_EQ(ds_of(caller)->start_flags, 0x2u | 0x8u) << "bit 2 is back after the creation";
  ASSERT_TRUE(p->argv && p->argv[0] && p->argv[1]);
  EXPECT_EQ(argv_entry_number(p->argv[0]), 1);
  EXPECT_STREQ(argv_entry_text(p->argv[0]), "3 files");
  EXPECT_EQ(argv_entry_number(p->argv[1]), 2);
  EXPECT_STREQ(argv_entry_text(p->argv[1]), "Press <RETURN>");
  EXPECT_EQ(p->argv[2], nullptr);
  EXPECT_EQ(caller->state, P_SLEEP) << "the caller waits";
  cpu.flags = 0;
  switch_to_process(initial_process);
}

TEST_F(LinkMessage, WithoutTheMessageProgramStderrGetsTheText) {
  char prog[] = "ottnosuchmess";
  char* old = mr_res.s3gl_message_prog;
  mr_res.s3gl_message_prog = prog;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start_message_process("lost %s", "it"), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  mr_res.s3gl_message_prog = old;
  EXPECT_NE(err.find("lost it\nPress <RETURN>\n"), std::string::npos) << err;
}

// With a display, a message program that cannot be started is said once
// (the loader's message), and every message it should have shown reaches
// the display all the same, besides the error stream.
TEST_F(LinkMessage, AMissingMessageProgramIsSaidOnceAndItsMessagesStillShow) {
  start_link();
  char prog[] = "ottnomessprog";
  char* old = mr_res.s3gl_message_prog;
  mr_res.s3gl_message_prog = prog;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start_message_process("Integer expected"), nullptr);
  EXPECT_EQ(start_message_process("'%c' is not allowed", 'd'), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  mr_res.s3gl_message_prog = old;
  EXPECT_NE(err.find("'d' is not allowed\nPress <RETURN>\n"), std::string::npos) << err;
  // The loader's word (the run time's message switch, here the test's
  // record) comes once; both messages reach the display.
  size_t said = 0;
  for (const std::string& m : messages) said += m.find("Can't read session or object (ottnomessprog)") != std::string::npos;
  EXPECT_EQ(said, 1u) << joined(messages);
  std::vector<std::string> got = sent("SendMessage");
  ASSERT_EQ(got.size(), 2u) << joined(transcript());
  EXPECT_NE(got[0].find("DsNtype=1 DsNstring=\"Integer expected\""), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("DsNtype=1 DsNstring=\"'d' is not allowed\""), std::string::npos) << got[1];
}

// A child is announced, gets the parent's main window and (type 2) hears
// whether it has a status bar; its end withdraws it.
TEST_F(LinkMessage, AChildIsAnnouncedLinkedAndWithdrawn) {
  start_link();
  ds_of(initial_process)->ids[2] = 11;
  process_record* p = spawn();
  ASSERT_TRUE(p);
  int32_t pid = p->pid;
  terminate_process(p, 1);
  pump();
  std::vector<std::string> want = {
      "> 1 CreateProcess pid=" + std::to_string(pid) + " object=0 DsNname=\"ottlkidle\" DsNinputMask=-1",
      "> 1 LinkObject pid=0 object=11 DsNprocess=" + std::to_string(pid),
      "> 1 ChangeMainWindow pid=" + std::to_string(pid) + " object=11 DsNtype=44",
      "> 1 DestroyProcess pid=" + std::to_string(pid) + " object=0"};
  std::vector<std::string> got;
  for (const auto& l : transcript())
    if (l.rfind("> 1 ", 0) == 0 && l.find("InitServer") == std::string::npos) got.push_back(l);
  EXPECT_EQ(got, want);
  ds_of(initial_process)->ids[2] = 0;
}

TEST_F(LinkMessage, ANullDeviceSwallowsDestroyProcess) {
  ds_link.state = 1;
  ds_link.mode = 4;
  ds_destroy_process(5);  // no output stream: nothing to write to, nothing happens
  SUCCEED();
}

// The status bar of a type-2 display: what is sent for what is set.
TEST_F(LinkMessage, StatusFieldsSendWhatChanged) {
  start_link("ack\nexpect CreateProcess\n");
  process_record* p = spawn();
  ASSERT_TRUE(p);
  ds_of(p)->ids[2] = 11;
  std::strcpy(p->object, "ottlkidle");
  status_set(p, 2, "before on", 0);
  EXPECT_TRUE(sent("SetStatusField").empty()) << "status is off";
  ds_of(p)->flags |= 0x2;
  status_set(p, 3, "same", 0);
  status_set(p, 3, "same", 0);
  status_set(p, 2, "abcdefghijklmnopqrst", 0);
  status_set(p, 7, "none", 0);
  status_set(p, 1, "ignored", 0);
  std::strcpy(p->session, "mabc");
  status_set(p, 1, nullptr, 0);
  std::string head = "> 1 SetStatusField pid=" + std::to_string(p->pid) + " object=11 ";
  EXPECT_EQ(sent("SetStatusField"), (std::vector<std::string>{head + "DsNfieldNumber=2 DsNstring=\"same\"",
                                                               head + "DsNfieldNumber=1 DsNstring=\"abcdefghijklmno\"",
                                                               head + "DsNfieldNumber=0 DsNstring=\"ottlkidle\"",
                                                               head + "DsNfieldNumber=0 DsNstring=\"mabc\""}));
  EXPECT_TRUE(ds_of(p)->flags & 0x8);
}

// Two processes of one window take turns: each one's texts come back when
// it runs after the other.
TEST_F(LinkMessage, ProcessesSharingAWindowTakeTurns) {
  start_link("ack\nexpect CreateProcess\nexpect CreateProcess\n");
  process_record* a = spawn();
  process_record* b = spawn();
  ASSERT_TRUE(a && b);
  for (process_record* p : {a, b}) {
    ds_of(p)->ids[2] = 11;
    ds_of(p)->flags |= 0x2;
    std::strcpy(p->object, p == a ? "pa" : "pb");
  }
  status_set(a, 2, "from a", 0);
  status_set(b, 2, "from b", 0);
  status_refresh(a);
  EXPECT_TRUE(ds_of(b)->flags & 0x4) << "b must show its own again";
  EXPECT_FALSE(ds_of(a)->flags & 0x4);
  std::vector<std::string> got = sent("SetStatusField");
  ASSERT_GE(got.size(), 3u);
  EXPECT_NE(got.back().find("DsNfieldNumber=4"), std::string::npos);
  bool a_again = false;
  for (size_t i = 2; i < got.size(); i++)
    if (got[i].find("DsNstring=\"from a\"") != std::string::npos) a_again = true;
  EXPECT_TRUE(a_again) << joined(got);
}

// Through the UTF-8 forms a title, a message and a status text read back
// as the run time held them: an e-acute of ISO-8859-15 and a double-width
// character of BIG5 (each locale's own; neither set has the other's).
TEST_F(LinkMessage, TextsReadBackEqualThroughUnicode) {
  struct row {
    const char* locale;
    std::string text, shown;
  };
  const row rows[] = {
      {"ISO-8859-15", "caf\xe9 50%", "\"caf\\xe9 50%%\""},
      {"zh_TW.BIG5", "\x9b\x03\xa4\x40 5%", "\"\\x9b\\x03\\xa4@ 5%%\""},
  };
  for (const row& r : rows) {
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(std::string(r.locale) + (unicode ? " unicode" : " plain"));
      ASSERT_EQ(TSSsetlocale(r.locale, nullptr), 0);
      start_link("ack\nexpect ChangeMainWindow\nexpect SendMessage\nexpect SetStatusField\n", unicode);
      ds_mwindow_set_title(0, 11, r.text.c_str());
      ds_send_text(0, 2, r.text.c_str());
      ds_set_status_field(0, 11, 1, r.text.c_str());
      EXPECT_EQ(finish(), 0) << srv.session.failure;
      std::string title = r.shown;
      title.replace(title.find("%%"), 2, "%");
      std::string field = title;
      std::vector<std::string> want = {"> 1 ChangeMainWindow pid=0 object=11 DsNtype=42 DsNtitle=" + title,
                                       "> 1 SendMessage pid=0 object=0 DsNtype=2 DsNstring=" + r.shown,
                                       "> 1 SetStatusField pid=0 object=11 DsNfieldNumber=1 DsNstring=" + field};
      std::vector<std::string> got;
      for (const auto& l : transcript())
        if (l.rfind("> 1 ", 0) == 0 && l.find("InitServer") == std::string::npos) got.push_back(l);
      EXPECT_EQ(got, want);
      TearDown();
      SetUp();
    }
  }
}

TEST(DsScreenText, TranslatesTheDumpsCodes) {
  struct row {
    std::string in, out;
  };
  const row rows[] = {
      {"ab\ncd", "ab\ncd"},
      {"a\n\nb", "a\nb"},
      {"a\n\rb", "ab"},
      {std::string("\x80\x8a\x88\x89", 4), "++-|"},
      {std::string("a \x8c" "b c\x8b d", 9), "a b#c d"},
      {std::string("x\x1b" "Ay\x01", 5), "xy"},
      {std::string("\xe9\xa0", 2), std::string("\xe9\xa0", 2)},
  };
  for (const auto& r : rows) EXPECT_EQ(ds_screen_text(r.in.data(), r.in.size()), r.out) << r.in;
}

}  // namespace
}  // namespace linktest
