// The character-window requests against dsrv in process: every operation's
// frames on a type-2 and a type-1 display against a golden file, and the
// waits: cursor and size by re-run and in place, keys, type-ahead and the
// server's field input.
#include <fstream>
#include <functional>
#include <sstream>

#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

// Runs a re-run query as the interpreter would: again while it asks for it.
int rerun(const std::function<int()>& query, const std::function<void()>& pump) {
  int r = 0;
  // Limited to 50 rounds, so that a query whose answer does not come ends in a failed check and
  // not in an endless loop.
  for (int i = 0; i < 50; i++) {
    cpu.flags &= ~CPU_ENTRY;
    r = query();
    // Either flag means that the result is not final yet; with both clear, r is the answer.
    if (!(cpu.flags & (DS_RETRY | DS_RESTART))) break;
    // Between two runs dsrv gets its turn, or the answer would never arrive.
    pump();
  }
  cpu.flags &= ~CPU_ENTRY;
  return r;
}

// One operation for the golden test. run makes the call as the process pid and checks what comes
// back, and the frames are compared by the test afterwards. pump is passed in for the queries that
// must be run again.
struct cwindow_case {
  const char* name;
  // Appended directly to "server type=N", so a value that is not empty begins with a blank.
  const char* server;  // dsrv's server line: its values and flags
  const char* script;  // its answers after the start
  std::function<void(int32_t pid, const std::function<void()>& pump)> run;
};

// File-wide, so that the cases' lambdas need no captures and a query run again writes to the same
// place.
int32_t o1, o2;
char result[16];

// The name and the order both end up in the golden file, so renaming, moving or adding a case
// means writing that file again. The flag10 cases repeat refresh with flags=16, which is 0x10, to
// show the frames with that bit set.
const cwindow_case k_cases[] = {
    {"create", "", "", [](int32_t pid, auto&) { ds_create_cwindow(pid, 11, 10, 40, 2, 3, 7, 0); }},
    {"create_sub", "", "", [](int32_t pid, auto&) { ds_create_sub_cwindow(pid, 11, 12, 5, 20, 1, 2); }},
    {"create_frame", "", "", [](int32_t pid, auto&) { ds_create_frame_cwindow(pid, 11, 12, 5, 20, 1, 2, 3, 4); }},
    {"write_with_nul", "", "",
     [](int32_t pid, auto&) { ds_cwindow_write(pid, 12, "\x1b\x09\x05\x1b\x0b\x00", 6); }},
    {"print", "", "", [](int32_t pid, auto&) { ds_cwindow_print(pid, 12, "ab"); }},
    {"putc", "", "", [](int32_t pid, auto&) { ds_cwindow_putc(pid, 12, 'z'); }},
    {"fill_0", "", "", [](int32_t pid, auto&) { ds_cwindow_fill(pid, 12, 'x', 0); }},
    {"fill_3", "", "", [](int32_t pid, auto&) { ds_cwindow_fill(pid, 12, '-', 3); }},
    {"printf", "", "", [](int32_t pid, auto&) { ds_cwindow_printf(pid, 12, "%d:%s", 7, "q"); }},
    {"print_string", "", "", [](int32_t pid, auto&) { ds_cwindow_print_string(pid, 12, 4, 5, "hi", 0x400); }},
    {"clear_area", "", "", [](int32_t pid, auto&) { ds_cwindow_clear_area(pid, 12, 1, 2, 3, 4); }},
    {"foreground", "", "", [](int32_t pid, auto&) { ds_cwindow_set_foreground(pid, 12, 3); }},
    {"background", "", "", [](int32_t pid, auto&) { ds_cwindow_set_background(pid, 12, 4); }},
    {"cursor_off", "", "", [](int32_t pid, auto&) { ds_cwindow_cursor_off(pid, 12); }},
    {"cursor_on", "", "", [](int32_t pid, auto&) { ds_cwindow_cursor_on(pid, 12); }},
    {"goto", "", "", [](int32_t pid, auto&) { ds_cwindow_goto(pid, 12, 6, 7); }},
    {"bell", "", "", [](int32_t pid, auto&) { ds_cwindow_bell(pid, 12); }},
    {"command", "", "", [](int32_t pid, auto&) { ds_cwindow_command(pid, 12); }},
    {"attr_on", "", "", [](int32_t pid, auto&) { ds_cwindow_attr_on(pid, 12, 0x100); }},
    {"attr_off", "", "", [](int32_t pid, auto&) { ds_cwindow_attr_off(pid, 12, 0x100); }},
    {"set_attribute", "", "", [](int32_t pid, auto&) { ds_cwindow_set_attribute(pid, 12, 0x800); }},
    {"clear_eos", "", "", [](int32_t pid, auto&) { ds_cwindow_clear_eos(pid, 12); }},
    {"mark_area", "", "", [](int32_t pid, auto&) { ds_cwindow_mark_area(pid, 12, 1, 2, 3, 0x400); }},
    {"unmark_area", "", "", [](int32_t pid, auto&) { ds_cwindow_unmark_area(pid, 12, 1, 2, 3, 0x400); }},
    {"move", "", "", [](int32_t pid, auto&) { ds_cwindow_move(pid, 12, 2, 9); }},
    {"resize", "", "", [](int32_t pid, auto&) { ds_cwindow_resize(pid, 12, 8, 30); }},
    {"scroll", "", "", [](int32_t pid, auto&) { ds_cwindow_scroll(pid, 12); }},
    {"noscroll", "", "", [](int32_t pid, auto&) { ds_cwindow_noscroll(pid, 12); }},
    {"set_mode", "", "", [](int32_t pid, auto&) { ds_cwindow_set_mode(pid, 12, 2); }},
    {"refresh_1", "", "", [](int32_t pid, auto&) { ds_window_refresh(pid, 12, 1); }},
    {"refresh_37", "", "", [](int32_t pid, auto&) { ds_window_refresh(pid, 12, 37); }},
    {"refresh_1_flag10", " flags=16", "", [](int32_t pid, auto&) { ds_window_refresh(pid, 12, 1); }},
    {"refresh_37_flag10", " flags=16", "", [](int32_t pid, auto&) { ds_window_refresh(pid, 12, 37); }},
    {"draw_box", "", "", [](int32_t pid, auto&) { ds_cwindow_draw_box(pid, 12, 1, 2, 10, 5, 0x100); }},
    {"draw_code", "", "", [](int32_t pid, auto&) { ds_cwindow_draw_code(pid, 12, 9, 0); }},
    {"get_cursor", "", "expect GetCWindow\nreply DsNrow=3 DsNcolumn=4\n",
     [](int32_t pid, auto& pump) {
       // The first run sends the query and asks to be run again; after pump a later run takes the
       // answer. The values are the server's own, 3 and 4, without the 1 that the built-ins add.
       EXPECT_EQ(rerun([&] { return ds_cwindow_get_cursor(pid, 12, &o1, &o2); }, pump), 1);
       EXPECT_EQ(o1, 3);
       EXPECT_EQ(o2, 4);
     }},
    {"get_cursor_sync", "", "expect GetCWindow\nreply DsNrow=5 DsNcolumn=6\n",
     [](int32_t pid, auto&) {
       // Called once and without pump: this form serves the link itself until the answer is there.
       EXPECT_EQ(ds_cwindow_get_cursor_sync(pid, 12, &o1, &o2), 1);
       EXPECT_EQ(o1, 5);
       EXPECT_EQ(o2, 6);
     }},
    {"get_size", "", "expect GetCWindow\nreply DsNrows=24 DsNcolumns=80\n",
     [](int32_t pid, auto& pump) {
       EXPECT_EQ(rerun([&] { return ds_cwindow_get_size(pid, 12, &o1, &o2); }, pump), 1);
       EXPECT_EQ(o1, 24);
       EXPECT_EQ(o2, 80);
     }},
    {"aux_open", "", "expect PrintAux\nreply DsNtype=1\n",
     [](int32_t pid, auto&) { EXPECT_EQ(ds_aux_open(pid, 11), 1); }},
    {"aux_print", "", "", [](int32_t pid, auto&) { ds_aux_print(pid, 11, "line", 4, 1); }},
    {"aux_close", "", "", [](int32_t pid, auto&) { ds_aux_close(pid, 11); }},
    {"field_input", " values=[0,0,325,260,0,0,0,1]", "expect FieldInput\nreply DsNoinp=\"new\" DsNreturnValue=13\n",
     [](int32_t pid, auto& pump) {
       int32_t key = 0;
       // The same server line is used for both types, so this must be true in the type 2 round and
       // false in the type 1 round. The request itself is made in both.
       EXPECT_EQ(ds_remote_field_input(), ds_link.type == 2) << "server value 8 counts on type 2 only";
       int r = 0;
       // 3 means that the answer is still out, so the call is repeated with the same arguments,
       // ten times at the most. The final 10 is the finished input, with the text in result and
       // the server's return value in key.
       for (int i = 0; i < 10 && (r = data_input_remote(12, 1, 2, result, sizeof result, "old", 1, 40, 80, "OPT",
                                                        &key)) == 3;
            i++)
         pump();
       EXPECT_EQ(r, 10);
       EXPECT_STREQ(result, "new");
       EXPECT_EQ(key, 13);
       (void)pid;
     }},
    {"field_cancel", "", "", [](int32_t pid, auto&) { ds_field_input_cancel(pid, 12); }},
    {"field_area_begin", "", "", [](int32_t pid, auto&) { ds_field_area_begin(pid, 12, 1, 2, 3, 4); }},
    {"field_area_end", "", "", [](int32_t pid, auto&) { ds_field_area_end(pid, 12); }},
    {"speedbar", "", "", [](int32_t pid, auto&) { ds_create_speedbar(pid, 11, 3); }},
    {"speedbar_attr", "", "", [](int32_t pid, auto&) { ds_change_speedbar_attr(pid, 13, 4); }},
    {"speedbar_button", "", "", [](int32_t pid, auto&) { ds_create_speedbar_button(pid, 13, 5, "ok", 1); }},
    {"subobject_attr", "", "", [](int32_t pid, auto&) { ds_change_subobject_attr(pid, 13, 5, 2); }},
    {"destroy_subobject", "", "", [](int32_t pid, auto&) { ds_destroy_subobject(pid, 13, 5); }},
};

// Each line starts with #, since check_golden skips such lines when it reads the file back.
const char* k_golden_head =
    "# The character-window requests' frames, as dsrv's transcript shows them:\n"
    "# each line is the operation, the display type and a frame the run time\n"
    "# sent (P the asking process), or (nothing).\n";

// Lies in the source tree, so an update writes the file that later runs compare with.
std::string golden_path() { return std::string(TOLVEX_SOURCE_DIR) + "/ui/lib/ds_link/tests/golden_cwindow.txt"; }

struct LinkCWindow : LinkTest {
  // Starts the link to a display of the given type and makes a new idle process the current one,
  // for which the test then calls the requests directly. Gives null if the start failed; callers
  // check for that before going on.
  process_record* open(int type, const std::string& server, const std::string& script) {
    // The server line stands before the ack, as it describes the display that dsrv plays. The
    // CreateProcess line belongs to the spawn below, so a test's own script begins after it.
    start_link("server type=" + std::to_string(type) + server + "\nack\nexpect CreateProcess\n" + script);
    // A failed ASSERT inside start_link leaves just that function, so the failure has to be asked
    // for here.
    if (::testing::Test::HasFatalFailure()) return nullptr;
    process_record* p = spawn();
    if (p) switch_to_process(p);
    // The requests report through these flags whether they want to be run again, so a test begins
    // with none set.
    cpu.flags = 0;
    return p;
  }
  std::vector<std::string> sent() { return sent_requests(); }
  // The frames sent of one message type.
  std::vector<std::string> sent(const std::string& type) {
    // The blanks on both sides make the whole message name match, so a name that merely contains
    // the type is not taken.
    std::vector<std::string> v;
    for (const auto& l : sent())
      if (l.find(" " + type + " ") != std::string::npos) v.push_back(l);
    return v;
  }
  void close() {
    // A test may end with a query still out; its retry flags must not pass to the initial process.
    cpu.flags = 0;
    switch_to_process(initial_process);
    // 0 means that every line of the script passed, so an expected request that was not sent fails
    // the test here.
    EXPECT_EQ(finish(), 0) << srv.session.failure << "\n" << joined(transcript());
  }
  // A key press (or another event) on p's own queue.
  static void queue_event(process_record* p, int32_t type, int32_t code) {
    // Word 2 is the window and word 3 the key code; the words not named are 0.
    int32_t w[DS_EVENT_WORDS] = {type, p->pid, 12, code};
    ASSERT_EQ(post_event_to(p->pid, w), p->pid);
  }
};

TEST_F(LinkCWindow, EveryOperationSendsItsGoldenFrames) {
  std::ostringstream got;
  // Type 2 goes first for all cases, then type 1, and the golden lines stand in that order.
  for (int type : {2, 1}) {
    for (const auto& c : k_cases) {
      SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
      process_record* p = open(type, c.server, c.script);
      ASSERT_TRUE(p);
      c.run(p->pid, [this] { pump(); });
      // The lines are taken before close, and the pid is replaced by P, so the text does not
      // depend on the number a process got.
      got << golden_lines(c.name, type, p->pid);
      close();
      // Gives the next case a new dsrv and an empty transcript; without it the frames of earlier
      // cases would be listed again.
      TearDown();
      SetUp();
    }
  }
  // Compared once at the end, because the file holds the lines of both types together.
  check_golden(golden_path(), k_golden_head, got.str());
}

// A fill of 600 goes in one message from the allocator's block.
TEST_F(LinkCWindow, ALongFillIsOneMessage) {
  process_record* p = open(2, "", "");
  ASSERT_TRUE(p);
  ds_cwindow_fill(p->pid, 12, 'x', 600);
  auto v = sent("PrintPrimitive");
  ASSERT_EQ(v.size(), 1u);
  std::string hex;
  // The transcript shows data in hex and 'x' is 0x78, so 600 characters make 1200 digits.
  for (int i = 0; i < 600; i++) hex += "78";
  EXPECT_NE(v[0].find("DsNdata=<" + hex + ">"), std::string::npos);
  close();
}

// Screen texts: each record a PrintString; a first record of length 0
// sends nothing. A record cut by the end of the file ends the reading.
TEST_F(LinkCWindow, ScreenTextsBecomePrintStrings) {
  // A record is x, y, two bytes of which the first is the attribute's high half, a length and the
  // text.
  struct scase {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {std::string("\x01\x02\x04\x00", 4), {}},
      {std::string("\x01\x02\x04\x02hi\x05\x06\x00\x01z\x00\x00\x00\x00", 16),
       {"DsNx=1 DsNy=2 DsNattribute=1024 DsNstring=\"hi\"", "DsNx=5 DsNy=6 DsNattribute=0 DsNstring=\"z\""}},
      {std::string("\x01\x02\x04\x09hi", 6), {}},
  };
  for (const auto& c : cases) {
    process_record* p = open(2, "", "");
    ASSERT_TRUE(p);
    // Written in binary with its explicit length, as the records hold zero bytes.
    write_file("tmp/texts", c.bytes);
    al_stream* s = sopen((root + "/tmp/texts").c_str(), "r");
    ASSERT_TRUE(s);
    ds_print_screen_texts(s, p->pid, 12);
    sclose(s);
    auto v = sent("PrintString");
    // The number of frames is checked first; the third case claims 9 characters where 2 are left,
    // and must send nothing at all.
    ASSERT_EQ(v.size(), c.want.size());
    for (size_t i = 0; i < v.size(); i++) EXPECT_NE(v[i].find(c.want[i]), std::string::npos) << v[i];
    close();
    TearDown();
    SetUp();
  }
}

TEST_F(LinkCWindow, SkippingScreenTextsStopsAfterTheEndRecord) {
  write_file("tmp/dump", std::string("\x01\x02\x03\x02hi\x00\x09\x09\x09\x00" "after", 16));
  al_stream* s = sopen((root + "/tmp/dump").c_str(), "r");
  ASSERT_TRUE(s);
  ds_skip_screen_texts(s);
  char rest[6] = {};
  // The stream must stand right behind the end record, so that a caller can go on reading: of the
  // 16 bytes, 11 are skipped and the last five are "after".
  EXPECT_EQ(sread(rest, 5, s), 5);
  EXPECT_STREQ(rest, "after");
  sclose(s);
}

TEST_F(LinkCWindow, KeyCodesMapOnlyTheCursorKeys) {
  // The lower pairs are codes that pass unchanged. 516 is there because it follows 515 directly,
  // so the mapping must not run on past the four neighbouring keys.
  const std::pair<int32_t, int32_t> table[] = {{512, 10}, {513, 11}, {514, 8}, {515, 12}, {554, 25},
                                               {100, 100}, {516, 516}, {1024, 1024}, {0, 0}};
  for (auto [in, out] : table) EXPECT_EQ(ds_map_key_code(in), out) << in;
}

// 300 queued keys: 255 codes go, the 256th is lost, 44 stay queued.
TEST_F(LinkCWindow, TypeAheadTakesAtMost255Keys) {
  process_record* p = open(2, "", "");
  ASSERT_TRUE(p);
  // A click in front of the keys is taken out of the queue but adds no code and does not end the
  // collecting.
  queue_event(p, DsEbuttonPress, 0);
  for (int i = 0; i < 300; i++) queue_event(p, DsEkeyPress, 1000 + i);
  uint8_t buf[DS_TYPEAHEAD_BYTES];
  int32_t n = ds_collect_typeahead(p, buf, sizeof buf);
  // 255 codes of four bytes each.
  EXPECT_EQ(n, 1020);
  // The codes go high byte first: 1000 is 0x03E8 and 1001 is 0x03E9.
  EXPECT_EQ((std::vector<uint8_t>(buf, buf + 8)), (std::vector<uint8_t>{0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE9}));
  auto left = own_events(p);
  ASSERT_EQ(left.size(), 44u);
  // Keys 1000 to 1254 were collected and 1255 was taken but not stored, so the queue now begins
  // with 1256.
  EXPECT_EQ(left[0][3], 1256) << "the 256th key is lost";
  // Collecting must not leave the process marked as waiting for an event.
  EXPECT_FALSE(cpu.flags & AWAIT_EVENT);
  close();
}

TEST_F(LinkCWindow, WaitingForAKey) {
  process_record* p = open(2, "", "");
  ASSERT_TRUE(p);
  // Starts at -1, so that the 0 expected below must have been written by the call.
  int32_t code = -1;
  // Mode 99 with nothing queued: at once, code 0, nothing sent.
  EXPECT_EQ(ds_wait_key(p->pid, 12, &code, 99), 1);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(cpu.flags & (AWAIT_EVENT | DS_RETRY));
  EXPECT_TRUE(sent().empty());
  // Clicks without a key are dropped, and the process waits.
  queue_event(p, DsEbuttonPress, 0);
  queue_event(p, DsEbuttonPress, 0);
  // 0 means no key yet. The flags stay set, so that the process sleeps until an event comes and
  // the call is then run again.
  EXPECT_EQ(ds_wait_key(p->pid, 12, &code, 0), 0);
  EXPECT_TRUE(own_events(p).empty());
  EXPECT_TRUE(cpu.flags & DS_RETRY);
  EXPECT_TRUE(cpu.flags & AWAIT_EVENT);
  EXPECT_EQ(sent("ChangeCWindow").size(), 1u) << "the cursor went on once";
  // The re-run finds a key: mapped, the cursor off, the flags clear.
  queue_event(p, DsEkeyPress, 514);
  EXPECT_EQ(ds_wait_key(p->pid, 12, &code, 0), 1);
  EXPECT_EQ(code, 8);
  EXPECT_FALSE(cpu.flags & (AWAIT_EVENT | DS_RETRY));
  auto v = sent("ChangeCWindow");
  // sent lists the whole transcript, so 2 means one new frame: type 8 from the wait's start and
  // type 7 now that the key is there.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NE(v[0].find("DsNtype=8"), std::string::npos);
  EXPECT_NE(v[1].find("DsNtype=7"), std::string::npos);
  close();
}

// A re-run while the answer is out sends no second FieldInput; earlier
// keys go as type-ahead; the server's text is cut to the buffer and the
// lengths sent to it are clamped.
TEST_F(LinkCWindow, RemoteFieldInputSendsOnceAndKeepsToItsBuffer) {
  // hold keeps dsrv from answering, so both calls below find the answer still out.
  process_record* p = open(2, " values=[0,0,325,260,0,0,0,8]", "hold FieldInput\n");
  ASSERT_TRUE(p);
  queue_event(p, DsEkeyPress, 'a');
  queue_event(p, DsEkeyPress, 'b');
  char buf[8] = "#######";
  int32_t key = -1;
  EXPECT_EQ(data_input_remote(12, 0, 0, buf, sizeof buf, "", 0, 100, 200, "", &key), 3);
  EXPECT_TRUE(cpu.flags & DS_RESTART);
  pump();
  EXPECT_EQ(data_input_remote(12, 0, 0, buf, sizeof buf, "", 0, 100, 200, "", &key), 3);
  auto v = sent("FieldInput");
  ASSERT_EQ(v.size(), 1u);
  // The queued 'a' and 'b' as four-byte codes, 0x61 and 0x62.
  EXPECT_NE(v[0].find("DsNdata=<0000006100000062>"), std::string::npos) << v[0];
  // 100 and 200 were asked for, but the buffer has 8 bytes and one is needed for the NUL, so both
  // go out as 7.
  EXPECT_NE(v[0].find("DsNmaxl=7 DsNmaxbytes=7"), std::string::npos) << v[0];
  // The held request is still out here; the second half starts over with a dsrv that answers.
  close();
  TearDown();
  SetUp();
  p = open(2, " values=[0,0,325,260,0,0,0,8]", "expect FieldInput\nreply DsNoinp=\"0123456789\" DsNreturnValue=27\n");
  ASSERT_TRUE(p);
  for (int i = 0; i < 10 && data_input_remote(12, 0, 0, buf, sizeof buf, "", 0, 5, 5, "", &key) == 3; i++) pump();
  // The server sent ten characters although 5 were asked for. What fits is kept: seven and the
  // NUL.
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(key, 27);
  EXPECT_FALSE(cpu.flags & (DS_RESTART | DS_RETRY));
  close();
}

// Error answers: the in-place cursor gives 0s, the re-run leaves the outs,
// the aux printer -1.
TEST_F(LinkCWindow, ErrorRepliesAsEachCallerGivesThem) {
  // The refusals stand in the order of the three calls below.
  process_record* p = open(2, "", "expect GetCWindow\nreply-error\nexpect GetCWindow\nreply-error\nexpect PrintAux\nreply-error\n");
  ASSERT_TRUE(p);
  // 9 is neither an answer nor a default, so it shows whether a call wrote to its outs.
  int32_t r = 9, c = 9;
  EXPECT_EQ(ds_cwindow_get_cursor_sync(p->pid, 12, &r, &c), -1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  r = c = 9;
  EXPECT_EQ(rerun([&] { return ds_cwindow_get_cursor(p->pid, 12, &r, &c); }, [this] { pump(); }), -1);
  EXPECT_EQ(r, 9);
  // An error reply ends the query as an answer does; with a flag left set the process would go on
  // running it again.
  EXPECT_FALSE(cpu.flags & (DS_RESTART | DS_RETRY));
  EXPECT_EQ(ds_aux_open(p->pid, 11), -1);
  close();
}

}  // namespace
}  // namespace linktest
