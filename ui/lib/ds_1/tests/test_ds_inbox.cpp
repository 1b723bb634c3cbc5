// The run time's frame assembly: frames cut anywhere are read once whole,
// never with a wait inside one; what a hostile server sends is reported
// at most once per frame and under a rate limit; a frame that stays
// incomplete breaks the input as a lost link.
#include <sys/socket.h>
#include <unistd.h>

#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

std::string be16_ds_inbox(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string be32_ds_inbox(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string key(char c) { return ds_unhex("9AEA0004" "0004 00000007 0000000B") + be32_ds_inbox(uint8_t(c)) + be16_ds_inbox(0); }
std::string width_ds_inbox(int32_t v) { return be16_ds_inbox(DsNwidth) + be32_ds_inbox(uint32_t(v)); }
std::string ext_event(uint32_t count, const std::string& attributes) {
  return ds_unhex("9AEA000A" "001D 00000007 0000000B") + be32_ds_inbox(count) + attributes;
}
std::string reply(int32_t pid, int32_t count, const std::string& attributes) {
  return ds_unhex("9AEA0003") + be16_ds_inbox(DS_GetObject) + be32_ds_inbox(uint32_t(pid)) + be32_ds_inbox(12) + be32_ds_inbox(uint32_t(count)) + attributes;
}
const std::string sync_frame = ds_unhex("9AEA0007");

ds_reply_record rec5_ds_inbox{};
ds_reply_record* only_pid5_ds_inbox(int32_t pid) { return pid == 5 ? &rec5_ds_inbox : nullptr; }
int lost_calls_ds_inbox = 0;

struct DsInbox : ds_charset_suite {
  ds_state st;
  ds_attr_block ext{};
  void SetUp() override {
    ds_charset_suite::SetUp();
    st.output = &ds_capture_output;
    st.error_callback = ds_capture_callback;
    st.assemble = true;
    st.max_wait_s = 1;
    st.lost = [] { lost_calls_ds_inbox++; };
    lost_calls_ds_inbox = 0;
    DsResetAttrBlock(rec5_ds_inbox.block);
    rec5_ds_inbox = ds_reply_record{};
  }
  void TearDown() override {
    DsResetAttrBlock(ext);
    DsResetAttrBlock(rec5_ds_inbox.block);
  }
  void feed(const std::string& bytes) { DsFeedInput(st, bytes.data(), bytes.size()); }
  // Every whole frame now there, read by its reader: "class" or
  // "class:detail" each.
  std::vector<std::string> read_all() {
    std::vector<std::string> got;
    while (DsReadMessageNumber(st)) {
      int32_t cls = DsReadShort(st);
      std::string r = std::to_string(cls);
      int32_t ev[DS_EVENT_WORDS] = {};
      bool found = false;
      int32_t a, b, c;
      switch (cls) {
        case DS_CLASS_EVENT:
          if (DsReadEvent(st, ev)) r += std::string(":") + char(ev[3]);
          break;
        case DS_CLASS_EXT_EVENT:
          DsReadExtEvent(st, ev, &ext);
          r += ":" + std::to_string(ext.count);
          break;
        case DS_CLASS_REPLY:
          DsReadReply(st, only_pid5_ds_inbox, &found);
          r += found ? ":" + std::to_string(rec5_ds_inbox.block.count) : ":gone";
          break;
        case DS_CLASS_REPLY_ERROR: DsReadReplyError(st, only_pid5_ds_inbox, &found); break;
        case DS_CLASS_SIGNAL: DsReadSignalData(st, &a, &b, &c); break;
        default: break;
      }
      got.push_back(r);
    }
    return got;
  }
};

using strings = std::vector<std::string>;

TEST_F(DsInbox, FramesCutAnywhereAreReadOnceWholeAsWhenTheyComeAtOnce) {
  std::string text = be16_ds_inbox(DsNstring) + "abc" + '\0';
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "plain");
    st.utf8 = utf8;
    if (utf8) text = be16_ds_inbox(DsNstring) + be16_ds_inbox(3) + "abc";
    std::string all = reply(5, 2, width_ds_inbox(80) + text) + key('a') + ext_event(1, width_ds_inbox(3)) + sync_frame +
                      ds_unhex("9AEA0006 0007 00000001 00000002") + key('b');
    const strings want = {"3:2", "4:a", "10:1", "7", "6", "4:b"};
    feed(all);
    EXPECT_EQ(read_all(), want);
    strings got;
    for (size_t i = 0; i < all.size(); i++) {
      feed(all.substr(i, 1));
      for (const std::string& f : read_all()) got.push_back(f);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(st.partial_ms, -1);
    EXPECT_TRUE(ds_cap().reports.empty()) << ds_cap().all();
  }
}

// What a misbehaving server sends, then a key press "x" that must still be
// read: the frames read and how many lines were reported (what a reader
// leaves of a frame is slid over, and the end of the input while sliding
// is reported once).
TEST_F(DsInbox, AHostileServerCostsAtMostOneReportPerFrame) {
  std::string zeros(200000, '\0');
  std::string eight_widths;
  for (int i = 0; i < 8; i++) eight_widths += width_ds_inbox(i);
  struct {
    const char* what;
    std::string bytes;
    strings frames;
    size_t reports;
  } rows[] = {
      {"four zero bytes behind a whole event", key('a') + std::string(4, '\0'), {"4:a", "4:x"}, 1},
      {"one byte 01", "\x01", {"4:x"}, 1},
      {"an extended event counting 0x7FFFFFFF", ext_event(0x7FFFFFFF, width_ds_inbox(1)), {"10:0", "4:x"}, 2},
      {"an extended event counting 1000 with 8 sent", ext_event(1000, eight_widths), {"10:0", "4:x"}, 2},
      {"... and 200,000 zero bytes behind it", ext_event(1000, eight_widths) + zeros, {"10:0", "4:x"}, 2},
      {"a reply counting 0x7FFFFFFF", reply(5, 0x7FFFFFFF, width_ds_inbox(1)), {"3:0", "4:x"}, 2},
      {"a reply error counting 1 with none", reply(5, 1, "").replace(3, 1, "\x05"), {"5", "4:x"}, 0},
      {"a reply for a process that is gone", reply(9, 2, width_ds_inbox(1) + width_ds_inbox(2)), {"3:gone", "4:x"}, 0},
      {"an unknown attribute id, then 30 more", reply(5, 31, be16_ds_inbox(999) + eight_widths + eight_widths), {"3:1", "4:x"}, 2},
      {"an unknown event type", ds_unhex("9AEA0004 0063 00000007 0000000B 00000000"), {"4", "4:x"}, 2},
      {"an unknown class", ds_unhex("9AEA0063"), {"99", "4:x"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ds_cap().clear();
    st.fault_window_ms = -1;
    st.garbage_reported = false;
    feed(row.bytes);
    std::vector<std::string> got = read_all();
    feed(key('x'));
    for (const std::string& f : read_all()) got.push_back(f);
    EXPECT_EQ(got, row.frames);
    EXPECT_EQ(ds_cap().reports.size(), row.reports) << ds_cap().all();
    EXPECT_EQ(st.in_tail - st.in_head, 0u);
    EXPECT_FALSE(st.broken);
  }
}

TEST_F(DsInbox, ReportsOfMalformedFramesAreRateLimited) {
  std::string bad = reply(5, 1, be16_ds_inbox(999));
  for (int i = 0; i < 50; i++) feed(bad);
  EXPECT_EQ(read_all().size(), 50u);
  EXPECT_EQ(ds_cap().reports.size(), 10u);
  // The next window says how many it did not write.
  st.fault_window_ms -= 10000;
  feed(bad);
  read_all();
  ASSERT_EQ(ds_cap().reports.size(), 12u);
  EXPECT_EQ(ds_cap().reports[10], "40 more reports of malformed frames were not logged\n");
}

// The test's own clock for the wait of a frame that stays incomplete: the
// real one counts from the process's start, which may be less than the
// second the test lets pass.
int64_t now_ds_inbox;
struct sim_clock_ds_inbox {
  sim_clock_ds_inbox() {
    now_ds_inbox = 1'000'000;
    al_test_tables().sys.timer_now_ms = [] { return now_ds_inbox; };
    al_test_install();
  }
  ~sim_clock_ds_inbox() {
    al_test_tables().sys.timer_now_ms = nullptr;
    al_test_install();
  }
};

TEST_F(DsInbox, AFrameThatStaysIncompleteBreaksTheInputOnce) {
  sim_clock_ds_inbox clock;
  // Seven bytes of a key event, then silence.
  feed(ds_unhex("9AEA000400040000"));
  EXPECT_TRUE(read_all().empty());
  ASSERT_GE(st.partial_ms, 0);
  int64_t left = 0;
  EXPECT_EQ(DsCheckPartialFrame(st, &left), 0);
  EXPECT_GT(left, 0);
  EXPECT_EQ(left, 1000);
  now_ds_inbox += 999;
  EXPECT_EQ(DsCheckPartialFrame(st, &left), 0);
  EXPECT_EQ(left, 1);
  now_ds_inbox += 1;
  EXPECT_EQ(DsCheckPartialFrame(st, &left), 1);
  EXPECT_EQ(lost_calls_ds_inbox, 1);
  EXPECT_TRUE(st.broken);
  ASSERT_EQ(ds_cap().reports.size(), 1u) << ds_cap().all();
  EXPECT_EQ(ds_cap().reports[0], "Frame of class 4 incomplete after 1 seconds (8 bytes): connection dropped\n");
  // Nothing more is taken or reported.
  EXPECT_EQ(DsTakeInput(st), -1);
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(DsCheckPartialFrame(st, &left), 0);
  EXPECT_EQ(DsWaitMessage(st, 0), 0);
  EXPECT_EQ(lost_calls_ds_inbox, 1);
}

TEST_F(DsInbox, AConnectionIsReadWithoutWaitingAndItsEndBreaksTheInput) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ipc_conn* c = ipc_fd_connection(sv[0], IPC_SOCKET, -1);
  ASSERT_NE(c, nullptr);
  st.in = c->rd;
  ipc_set_lost_callback(st.in, [](al_stream*, void*) { lost_calls_ds_inbox++; }, nullptr);
  std::string half = key('a').substr(0, 7);
  ASSERT_EQ(write(sv[1], half.data(), half.size()), ssize_t(half.size()));
  EXPECT_EQ(DsReadMessageNumber(st), 0) << "half a frame: no wait for the rest";
  std::string rest = key('a').substr(7) + key('b');
  ASSERT_EQ(write(sv[1], rest.data(), rest.size()), ssize_t(rest.size()));
  EXPECT_EQ(read_all(), (strings{"4:a", "4:b"}));
  close(sv[1]);
  EXPECT_EQ(DsTakeInput(st), -1);
  EXPECT_TRUE(st.broken);
  EXPECT_EQ(lost_calls_ds_inbox, 1);
  sclose(c->rd);
  sclose(c->wr);
  st.in = nullptr;
}

}  // namespace
