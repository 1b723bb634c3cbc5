// Result data sets: the storage modes, delta coding, the sorted index, the
// message form and the overflow file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Describes a column by type, byte size and byte offset in the row, with both state fields at
// RDS_VALUE. Offsets are given by hand and must agree with the row buffers the tests fill.
rds_col col(uint8_t type, uint16_t size, uint16_t offset, uint16_t dept = 1) {
  return rds_col{type, RDS_VALUE, RDS_VALUE, size, offset, dept};
}

class Rds : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array. A fresh
    // directory for each test lets files() count this test's overflow files alone.
    char t[] = "/tmp/rdsXXXXXX";
    dir = mkdtemp(t);
    rds_set_overflow_dir(dir.c_str());
    TSSset_iso_locale();  // texts compare by its sort weights
  }
  void TearDown() override {
    rds_set_overflow_dir(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Counts the entries of the test's directory through the shell; output that is not a number
  // gives -1.
  int files() {
    std::string cmd = "ls '" + dir + "' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    int n = 0;
    if (p && fscanf(p, "%d", &n) != 1) n = -1;
    if (p) pclose(p);
    return n;
  }
};

// A set of one long and one 12-character text, in each mode: rows go in
// and come back in their order (by key for the sorted mode).
TEST_F(Rds, ModesRoundTrip) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_LTEXT, 12, 4)};
  for (uint32_t mode : {uint32_t(RDS_DELTA), uint32_t(RDS_FIXED), uint32_t(RDS_SORTED), uint32_t(RDS_SORTED | RDS_STATES)}) {
    // The first size is the limit for a stored row, the second the plain row. A delta row carries
    // its row number and a mark and number per column: here 4 + 7 + 21 = 32 bytes at most under
    // the limit of 40, against 16 plain.
    RDS* s = rds_create(mode == RDS_DELTA ? 40 : 16, 16, 2, cols, mode);
    ASSERT_NE(s, nullptr) << mode;
    // Sort keys count columns from 1, and a negative number means descending. The unsorted modes
    // ignore this one and return the rows as they were added.
    s->sort_keys = {1};
    int values[] = {5, 3, 9, 3, 1};
    for (int v : values) {
      uint8_t row[17];  // room for the formatter's NUL
      row[0] = row[1] = row[2] = 0;
      row[3] = uint8_t(v);
      // The number fills all 12 characters of the text column, and the terminating NUL lands in
      // the 17th byte, just past the row.
      std::snprintf(reinterpret_cast<char*>(row + 4), 13, "%-12d", v);
      ASSERT_EQ((mode & RDS_INDEX) ? rds_insert_keyed(s, row) : rds_add_row(s, row), 0) << mode;
    }
    rds_rewind(s);
    std::vector<int> got;
    uint8_t row[17] = {};
    while (rds_next_row(s, row) == 0) {
      got.push_back(row[3]);
      EXPECT_EQ(std::atoi(std::string(reinterpret_cast<char*>(row + 4), 12).c_str()), row[3]);
    }
    // The value 3 goes in twice and must come out twice: a keyed insert keeps rows of equal keys.
    std::vector<int> want = (mode & RDS_INDEX) ? std::vector<int>{1, 3, 3, 5, 9} : std::vector<int>{5, 3, 9, 3, 1};
    EXPECT_EQ(got, want) << mode;
    rds_free(s);
  }
}

TEST_F(Rds, SizeLimit) {
  rds_col c = col(RDS_TEXT, 100, 0);
  RDS* s = rds_create(30960, 30960, 1, &c, RDS_FIXED);
  EXPECT_NE(s, nullptr);
  rds_free(s);
  std::vector<std::string> lines;
  // A lambda without captures is needed as the hook, so it reaches the local vector through this
  // static pointer.
  static std::vector<std::string>* sink;
  sink = &lines;
  al_test_tables().vm.log_hook = [](const char* t) { sink->emplace_back(t); };
  al_test_install();
  // The mask sends log lines to the hook. Mask and hook are both restored before the first
  // assertion that could leave the test early.
  uint32_t old = log_set_mask(LOG_HOOK);
  // The limit applies to the stored row size alone: the column is the same as in the accepted set,
  // and one byte above 30960 is refused with a null set.
  EXPECT_EQ(rds_create(30961, 100, 1, &c, RDS_FIXED), nullptr);
  al_test_tables().vm.log_hook = nullptr;
  al_test_install();
  log_set_mask(old);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("exceeds internal limit (30960)"), std::string::npos) << lines[0];
}

TEST_F(Rds, DeltaCoding) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_LTEXT, 10, 4)};
  RDS* s = rds_create(100, 14, 2, cols, RDS_DELTA);
  uint8_t row[14] = {0, 0, 0, 7, 'a', 'b', ' ', 'c', ' ', ' ', ' ', ' ', ' ', ' '};
  ASSERT_EQ(rds_add_row(s, row), 0);
  ASSERT_EQ(rds_add_row(s, row), 0);  // unchanged
  std::memset(row + 4, ' ', 10);      // only blanks
  ASSERT_EQ(rds_add_row(s, row), 0);
  bytes stored(s->bytes_used);
  ASSERT_EQ(rds_read_at(s, 0, stored.data(), s->bytes_used), 0);
  // Each stored row is its number, then for each noted column a 16-bit number from 1, a mark and
  // perhaps a value. In the mark, 1 means a value follows and 0x10 means last column. Row 1 stores
  // 7 and "ab c" without its trailing blanks, 20 bytes. Unchanged row 2 takes 7 bytes with mark
  // 0x30, and row 3 notes column 2 alone, with length 0.
  EXPECT_EQ(stored, wire()
                        .u32(1).u16(1).u8(1).u32(7).u16(2).u8(0x11).u16(4).raw("ab c")
                        .u32(2).u8(0).u8(1).u8(0x30)
                        .u32(3).u16(2).u8(0x11).u16(0)
                        .b);
  rds_rewind(s);
  // Decoding builds on the values of the row before, so the rows are read in order. The second
  // read returns "ab c" although row 2 stores no text, and after the third row the result is 1 for
  // the end.
  uint8_t out[14];
  ASSERT_EQ(rds_next_row(s, out), 0);
  ASSERT_EQ(rds_next_row(s, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 10), "ab c      ") << "the predecessor's values";
  ASSERT_EQ(rds_next_row(s, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 10), std::string(10, ' '));
  EXPECT_EQ(rds_next_row(s, out), 1);
  rds_free(s);
}

TEST_F(Rds, StatesOfColumns) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_I32, 4, 4)};
  RDS* s = rds_create(8, 8, 2, cols, RDS_SORTED | RDS_STATES);
  s->sort_keys = {2};
  // Equal states and differing values are mixed on purpose: the set is sorted by column 2, whose
  // state must rank before its number counts.
  struct { uint8_t state; int v; } in[] = {{RDS_NULL, 0}, {RDS_VALUE, 9}, {RDS_CLEAR, 0}, {RDS_UNREF, 0}, {RDS_VALUE, 2}, {RDS_NULL, 0}};
  for (auto& r : in) {
    uint8_t row[8] = {0, 0, 0, 1, 0, 0, 0, uint8_t(r.v)};
    // The state belongs to the set's column and not to the row buffer, so it is put back to
    // RDS_VALUE and then set for this row before each insert.
    s->cols[1].state = RDS_VALUE;
    rds_set_col_flag(s, 1, r.state);
    ASSERT_EQ(rds_insert_keyed(s, row), 0);
  }
  rds_rewind(s);
  std::vector<int> states;
  uint8_t row[8];
  while (rds_next_row(s, row) == 0) states.push_back(rds_col_state(s, 1) == RDS_VALUE ? -row[7] : rds_col_state(s, 1));
  // Real values were collected as negative numbers to keep them apart from state codes. The order
  // is values ascending, then unreferenced, cleared and NULL; both NULL rows survive, since a
  // keyed insert keeps equals.
  EXPECT_EQ(states, (std::vector<int>{-2, -9, RDS_UNREF, RDS_CLEAR, RDS_NULL, RDS_NULL}));
  // Two NULLs compare equal: a sorted insert of a third adds nothing.
  s->cols[1].state = RDS_NULL;
  uint32_t before = s->tot_entry;
  EXPECT_EQ(rds_insert_sorted(s, row), 0);
  EXPECT_EQ(s->tot_entry, before);
  rds_free(s);
}

TEST_F(Rds, IndexGrowsAndCompacts) {
  rds_col c = col(RDS_I32, 4, 0);
  RDS* s = rds_create(4, 4, 1, &c, RDS_SORTED);
  s->sort_keys = {-1};
  // The index has room in steps of 256 entries, so the 257th row makes it 512. The key's low two
  // bytes hold i, high byte first, because 256 does not fit in one byte.
  for (int i = 0; i < 257; i++) {
    uint8_t row[4] = {0, 0, uint8_t(i >> 8), uint8_t(i)};
    ASSERT_EQ(rds_insert_keyed(s, row), 0);
  }
  EXPECT_EQ(s->index.size(), 512u);
  rds_rewind(s);
  uint8_t row[4];
  ASSERT_EQ(rds_next_row(s, row), 0);
  EXPECT_EQ(row[2] << 8 | row[3], 256) << "descending";
  // Marking an entry deleted does not change tot_entry, so the loop bound holds still; the
  // compaction then drops the marked entries and brings the count to 0.
  for (uint32_t i = 0; i < s->tot_entry; i++) s->index[i] = RDS_DELETED;
  rds_compact_index(s);
  EXPECT_EQ(s->tot_entry, 0u);
  // An insert beyond the rows is refused.
  EXPECT_EQ(rds_insert_at(s, row, 1, 0), -1);
  rds_free(s);
}

TEST_F(Rds, KeepFlag) {
  rds_col c = col(RDS_I32, 4, 0);
  RDS* s = rds_create(4, 4, 1, &c, RDS_FIXED | RDS_KEEP);
  uint8_t row[4] = {1, 2, 3, 4};
  rds_add_row(s, row);
  // With RDS_KEEP set, a clear with 0 leaves the row in place; the second argument 1 overrides the
  // flag.
  rds_clear(s, 0);
  EXPECT_EQ(s->tot_entry, 1u);
  rds_clear(s, 1);
  EXPECT_EQ(s->tot_entry, 0u);
  rds_free(s);
}

// Offsets from 65536 on live in a private file that goes with the set.
TEST_F(Rds, OverflowFile) {
  rds_col c = col(RDS_TEXT, 256, 0);
  RDS* s = rds_create(256, 256, 1, &c, RDS_FIXED);
  uint8_t row[256];
  // 256 rows of 256 bytes make exactly 65536 bytes, the last offset range held in memory. The next
  // row starts at offset 65536, which is byte 0 of the file.
  for (int i = 0; i < 256; i++) {
    std::memset(row, i, sizeof row);
    ASSERT_EQ(rds_add_row(s, row), 0);
  }
  EXPECT_EQ(s->bytes_used, 65536u);
  EXPECT_TRUE(s->ovf_name.empty()) << "65536 bytes stay in memory";
  EXPECT_NE(s->pages[15], nullptr);
  std::memset(row, 0xEE, sizeof row);
  ASSERT_EQ(rds_add_row(s, row), 0);
  ASSERT_FALSE(s->ovf_name.empty());
  struct stat sb;
  ASSERT_EQ(stat(s->ovf_name.c_str(), &sb), 0);
  // The file may hold any row of the set, so it is readable and writable by its owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // the set's cache writes whole blocks: the row at file offset 0
  ASSERT_EQ(rds_flush_overflow(s), 0);
  ASSERT_EQ(stat(s->ovf_name.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 4096);
  {
    std::ifstream f(s->ovf_name, std::ios::binary);
    // The extra 257th byte checks what follows the row within the 4096-byte block: a zero, not
    // leftover memory.
    char head[257] = {};
    f.read(head, 257);
    EXPECT_EQ(std::string(head, 256), std::string(256, '\xEE'));
    EXPECT_EQ(head[256], 0);
  }
  char expect[64];
  std::snprintf(expect, sizeof expect, "/qp%06d.", int(getpid()));
  EXPECT_NE(s->ovf_name.find(expect), std::string::npos) << s->ovf_name;
  uint8_t back[256];
  // Row 256 comes from the overflow side and row 255 from the in-memory pages, so the two reads
  // cover both sides of the boundary.
  ASSERT_EQ(rds_read_row(s, back, 256), 0);
  EXPECT_EQ(back[0], 0xEE);
  ASSERT_EQ(rds_read_row(s, back, 255), 0);
  EXPECT_EQ(back[255], 255);
  // The name is copied first because rds_free releases the set that owns it.
  std::string name = s->ovf_name;
  rds_free(s);
  EXPECT_NE(stat(name.c_str(), &sb), 0) << "removed with the set";
}

TEST_F(Rds, OverflowNamesSkipExistingFiles) {
  uint32_t seq = rds_overflow_sequence();
  char name[64];
  std::snprintf(name, sizeof name, "%s/qp%06d.%08X", dir.c_str(), int(getpid()), seq);
  // The temporary stream closes at the end of the statement, so the file exists with its text
  // before the set looks for a free name.
  std::ofstream(name) << "someone else's";
  rds_col c = col(RDS_TEXT, 1, 0);
  RDS* s = rds_create(1, 1, 1, &c, RDS_FIXED);
  // The name is made of the process number and a sequence number in eight hex digits. As the first
  // is taken, the set must move to seq + 1 and leave the existing file's content as it was.
  ASSERT_EQ(open_overflow_file(s), 0);
  char next[64];
  std::snprintf(next, sizeof next, "%s/qp%06d.%08X", dir.c_str(), int(getpid()), seq + 1);
  EXPECT_EQ(s->ovf_name, next);
  rds_free(s);
  std::ifstream in(name);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "someone else's");
}

TEST_F(Rds, ByteReads) {
  rds_col c = col(RDS_TEXT, 105, 0);
  RDS* s = rds_create(105, 105, 1, &c, RDS_FIXED);
  uint8_t row[105];
  for (int i = 0; i < 105; i++) row[i] = uint8_t(i);
  rds_add_row(s, row);
  uint8_t got[10] = {};
  // Of the ten bytes asked for at offset 100, five exist (100 to 104). The call still succeeds and
  // leaves the rest of the buffer untouched, so got[5] keeps its initial 0.
  EXPECT_EQ(rds_read_at(s, 100, got, 10), 0);
  EXPECT_EQ(got[4], 104);
  EXPECT_EQ(got[5], 0) << "only the 5 bytes that exist";
  // Offset 106 lies past the end at 105, so reading there fails, and a write would leave byte 105
  // undefined.
  EXPECT_EQ(rds_read_at(s, 106, got, 1), -1);
  EXPECT_EQ(rds_write_at(s, 106, got, 1), -1) << "a gap is refused";
  rds_free(s);
}

TEST_F(Rds, MessageForm) {
  rds_col c = col(RDS_TEXT, 100, 0);
  RDS* s = rds_create(100, 100, 1, &c, RDS_FIXED);
  bytes empty = written([&](al_stream* o) { rds_write_msg(s, o); });
  // An empty set is a single zero length, without a row count after it.
  EXPECT_EQ(empty, wire().u32(0).b);
  uint8_t row[100];
  for (int i = 0; i < 70; i++) {
    std::memset(row, 'a' + i % 26, sizeof row);
    rds_add_row(s, row);
  }
  rds_trace_msgs = 0x4000;
  testing::internal::CaptureStderr();
  bytes msg = written([&](al_stream* o) { rds_write_msg(s, o); });
  std::string trace = testing::internal::GetCapturedStderr();
  rds_trace_msgs = 0;
  // The eight bytes in front are the data length, 7000, and the row count, 70. The data goes out
  // in pieces of at most 3096 bytes: 3096 + 3096 + 808 = 7000, which the trace shows.
  ASSERT_EQ(msg.size(), 8u + 7000u);
  EXPECT_EQ(trace.rfind("(bu4)7000 (bu4)70 (m3096)", 0), 0u) << trace.substr(0, 40);
  EXPECT_NE(trace.find("(m808)"), std::string::npos);
  RDS* t = rds_create(100, 100, 1, &c, RDS_FIXED);
  {
    reader r(msg);
    ASSERT_EQ(rds_read_msg(t, r.s, 1 << 20), 0);
  }
  EXPECT_EQ(t->tot_entry, 70u);
  uint8_t back[100];
  rds_rewind(t);
  for (int i = 0; i < 70; i++) {
    ASSERT_EQ(rds_next_row(t, back), 0);
    EXPECT_EQ(back[99], 'a' + i % 26);
  }
  // Beyond the caller's limit, or cut short: refused, and nothing stays.
  {
    reader r(msg);
    // The limit is one byte below the 7000 the message announces, so it is refused by its length
    // field.
    EXPECT_EQ(rds_read_msg(t, r.s, 6999), -1);
  }
  // ... or read past and dropped: what follows the set reads as it came
  {
    bytes two = msg;
    two.insert(two.end(), empty.begin(), empty.end());
    two.push_back(0x5A);
    reader r(two);
    // With the last argument true, a set over the limit is read past and dropped: -2 tells this
    // apart from the -1 of a failed read. The stream then stands at the empty set, which reads
    // normally, and after it at the byte 0x5A.
    EXPECT_EQ(rds_read_msg(t, r.s, 6999, true), -2);
    EXPECT_EQ(t->bytes_used, 0u);
    EXPECT_EQ(t->tot_entry, 0u);
    EXPECT_EQ(rds_read_msg(t, r.s, 6999, true), 0);
    EXPECT_EQ(sgetc(r.s), 0x5A);
  }
  {
    // After the eight-byte header 492 of the announced 7000 bytes are left. The rows that did
    // arrive must not stay in the set.
    reader r(bytes(msg.begin(), msg.begin() + 500));
    EXPECT_EQ(rds_read_msg(t, r.s, 1 << 20), -1);
    EXPECT_EQ(t->bytes_used, 0u);
  }
  {
    reader r(empty);
    EXPECT_EQ(rds_read_msg(t, r.s, 1 << 20), 0);
    EXPECT_EQ(t->tot_entry, 0u);
  }
  rds_free(s);
  rds_free(t);
}

TEST_F(Rds, BrokenDeltaRowsAreRefused) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_LTEXT, 10, 4)};
  // Each case is one coded row with a single defect. Mark 0x11 is a value in the last column, and
  // 0x01 lacks the last-column bit, so the decoder would have to look for another column after the
  // data has ended.
  struct {
    const char* what;
    bytes coded;
  } cases[] = {
      {"column number 3 of 2", wire().u32(1).u16(3).u8(0x11).u32(0).b},
      {"column number 0", wire().u32(1).u16(0).u8(0x11).u32(0).b},
      {"text longer than its column", wire().u32(1).u16(2).u8(0x11).u16(11).fill(11, 'x').b},
      {"row without its last mark", wire().u32(1).u16(1).u8(0x01).u32(0).b},
  };
  for (auto& c : cases) {
    RDS* s = rds_create(100, 14, 2, cols, RDS_DELTA);
    bytes msg = wire().u32(uint32_t(c.coded.size())).u32(1).raw(c.coded).b;
    reader r(msg);
    // Reading the message takes the coded bytes without looking into them. The defect shows when
    // the row is decoded, as -1, which a caller must tell from the 1 at the end of the set.
    ASSERT_EQ(rds_read_msg(s, r.s, 1 << 20), 0) << c.what;
    rds_rewind(s);
    uint8_t row[14];
    EXPECT_EQ(rds_next_row(s, row), -1) << c.what;
    rds_free(s);
  }
}

TEST_F(Rds, Grouping) {
  // key text(4) | count | sum(long) | min text(4)
  rds_col cols[4] = {col(RDS_TEXT, 4, 0), col(RDS_I32, 4, 4), col(RDS_I32, 4, 8), col(RDS_TEXT, 4, 12)};
  RDS* s = rds_create(16, 16, 4, cols, RDS_SORTED);
  s->sort_keys = {1};
  s->group.keys = {1};
  // Function entries count columns from 0, while group and sort keys count from 1. So {1,
  // RDS_COUNT} is the second column, and the key {1} is the first.
  s->group.funcs = {{1, RDS_COUNT}, {2, RDS_SUM_LONG}, {3, RDS_MIN}};
  struct { const char* key; int v; const char* text; } in[] = {{"a   ", 5, "zz  "}, {"b   ", 3, "mm  "}, {"a   ", 2, "cc  "}};
  // a group's first row reads no number out of its text column
  testing::internal::CaptureStderr();
  for (auto& r : in) {
    uint8_t row[16] = {};
    std::memcpy(row, r.key, 4);
    row[7] = 9;  // a count column of the input counts nothing
    row[11] = uint8_t(r.v);
    std::memcpy(row + 12, r.text, 4);
    ASSERT_EQ(rds_add_group_row(s, row, 0), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Three rows fall into two groups. Group "a" counts 2 rows, sums 5 + 2 = 7 and keeps "cc" as the
  // smaller of "zz" and "cc"; group "b" has one row.
  ASSERT_EQ(s->tot_entry, 2u);
  rds_rewind(s);
  uint8_t row[16];
  ASSERT_EQ(rds_next_row(s, row), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), "a   ");
  EXPECT_EQ(rds_get_long(s, 1, row), 2);
  EXPECT_EQ(rds_get_long(s, 2, row), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row + 12), 4), "cc  ");
  ASSERT_EQ(rds_next_row(s, row), 0);
  EXPECT_EQ(rds_get_long(s, 1, row), 1);
  rds_free(s);
}

// Text columns sort, match and group by the sort weights, as the query
// engine compares texts: a letter above 127 sorts among the letters, not
// after them, and trailing blanks (or NULs) do not count.
TEST_F(Rds, TextsCompareBySortWeights) {
  rds_col c = col(RDS_TEXT, 6, 0);
  RDS* s = rds_create(6, 6, 1, &c, RDS_SORTED);
  s->sort_keys = {1};
  // Six texts go in and five remain: "york" padded with NULs equals "york" padded with blanks, and
  // rds_insert_sorted drops a row whose key is already there.
  const char* in[] = {"york  ", "\xE5rhus ", "aalb  ", "Zeta  ", "ab    ", "york\0\0"};
  for (const char* t : in) ASSERT_EQ(rds_insert_sorted(s, reinterpret_cast<const uint8_t*>(t)), 0);
  std::vector<std::string> order;
  uint8_t row[6];
  rds_rewind(s);
  while (rds_next_row(s, row) == 0) order.emplace_back(reinterpret_cast<char*>(row), 4);
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "aalb", "ab  ", "\xE5rhu", "york"}));
  rds_free(s);

  // MIN and MAX of a text column by the same weights
  rds_col g[2] = {col(RDS_TEXT, 6, 0), col(RDS_TEXT, 6, 6)};
  RDS* m = rds_create(12, 12, 2, g, RDS_SORTED);
  // Without group keys all rows fall into one group, so row 0 holds both results. The maximum is
  // "york": a comparison of plain bytes would have picked the text starting with 0xE5, which is
  // above 'y'.
  m->group.funcs = {{0, RDS_MIN}, {1, RDS_MAX}};
  for (const char* t : {"york  ", "\xE5rhus ", "aalb  "}) {
    uint8_t r[12];
    std::memcpy(r, t, 6);
    std::memcpy(r + 6, t, 6);
    ASSERT_EQ(rds_add_group_row(m, r, 0), 0);
  }
  uint8_t r[12];
  ASSERT_EQ(rds_read_row(m, r, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 6), "aalb  ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 6), 6), "york  ");
  rds_free(m);
}

TEST_F(Rds, GroupingWithNothingToChangeLeavesTheRow) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_DOUBLE, 8, 4)};
  RDS* s = rds_create(12, 12, 2, cols, RDS_SORTED);
  s->sort_keys = {1};
  s->group.keys = {1};
  s->group.funcs = {{1, RDS_MAX}};
  uint8_t row[12] = {};
  rds_put_double(s, 1, row, 5.5);
  ASSERT_EQ(rds_add_group_row(s, row, 0), 0);
  rds_put_double(s, 1, row, 3.0);
  // The smaller 3.0 does not replace the maximum 5.5. Having nothing to change is still a success,
  // and no second row appears for the same key.
  EXPECT_EQ(rds_add_group_row(s, row, 0), 0);
  uint8_t back[12];
  ASSERT_EQ(rds_read_row(s, back, 0), 0);
  EXPECT_EQ(rds_get_double(s, 1, back), 5.5);
  EXPECT_EQ(s->tot_entry, 1u);
  rds_free(s);
}

TEST_F(Rds, ReferenceCounts) {
  rds_col cols[3] = {col(RDS_I32, 4, 0), col(RDS_I32, 4, 4), col(RDS_I32, 4, 8)};
  RDS* s = rds_create(12, 12, 3, cols, RDS_SORTED);
  s->sort_keys = {1};
  s->group.keys = {1};
  s->group.funcs = {{1, RDS_REFCNTD}, {2, RDS_REFCNTU}};
  uint8_t row[12] = {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 7};
  // Mode values 1 to 3 steer the first counter, 8, 16 and 24 the second. The opening row turns 5
  // and 7 into 10 and 14. Then 2|16 takes 2 from both (8, 12), 3|24 leaves both at 1, and 1|16
  // adds 2 to the first and takes 2 from the second (3, -1).
  struct { uint32_t mode; int64_t d, u; } steps[] = {{1 | 8, 10, 14}, {2 | 16, 8, 12}, {3 | 24, 1, 1}, {1 | 16, 3, -1}};
  for (auto& st : steps) {
    ASSERT_EQ(rds_add_group_row(s, row, st.mode), 0);
    uint8_t back[12];
    ASSERT_EQ(rds_read_row(s, back, 0), 0);
    EXPECT_EQ(rds_get_long(s, 1, back), st.d) << st.mode;
    EXPECT_EQ(rds_get_long(s, 2, back), st.u) << st.mode;
  }
  EXPECT_EQ(s->tot_entry, 1u);
  rds_free(s);
}

TEST_F(Rds, NamesAndSingles) {
  EXPECT_STREQ(rds_group_func_name(3), "COUNT");
  // A number outside the known functions gives a fixed text, so the result can go straight into a
  // message.
  EXPECT_STREQ(rds_group_func_name(10), "Unknown RDS function");
  // The expected values are listed by input, so 3 maps to 4 and 7 maps to 3; the two numberings
  // differ and must not be mixed.
  uint16_t expect[] = {0, 1, 2, 4, 6, 5, 7, 3};
  for (int k = 0; k < 8; k++) EXPECT_EQ(rds_aggregate_function(k), expect[k]) << k;
  RDS* s = rds_create_single(4, 34, 0, 0);
  // With flags 0 a single-column set is sorted and kept, and it holds each value once: the same 3
  // inserted twice leaves one row.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & RDS_MODE, uint32_t(RDS_SORTED));
  EXPECT_TRUE(s->flags & RDS_KEEP);
  uint8_t v[4] = {0, 0, 0, 3};
  EXPECT_EQ(rds_insert_sorted(s, v), 0);
  EXPECT_EQ(rds_insert_sorted(s, v), 0);
  EXPECT_EQ(s->tot_entry, 1u);
  s->cols[0].state = RDS_NULL;
  v[3] = 4;
  // The column's state is NULL, so there is no value to add; the call reports success and the
  // count stays at 1.
  EXPECT_EQ(rds_insert_value(s, v), 0);
  EXPECT_EQ(s->tot_entry, 1u) << "a value that is not one is ignored";
  rds_free(s);
  EXPECT_EQ(rds_create_single(4, 40, 0, 0), nullptr);
  // Flags 1 and 2 together turn both defaults around: the set keeps arrival order and is not
  // protected from a clear.
  s = rds_create_single(4, RDS_I32, 0, 1 | 2);
  EXPECT_EQ(s->flags & (RDS_MODE | RDS_KEEP), uint32_t(RDS_FIXED));
  rds_free(s);
}

// Rows of equal keys come back in the order they were inserted, also when
// the set is read between inserts, for ascending and descending keys and
// with value states.
TEST_F(Rds, KeyedInsertsAreStable) {
  struct one_case {
    const char* what;
    uint32_t flags;
    int16_t key;
  } cases[] = {
      {"ascending", RDS_SORTED, 1},
      {"descending", RDS_SORTED, -1},
      {"ascending with states", RDS_SORTED | RDS_STATES, 1},
  };
  for (const one_case& c : cases) {
    rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_I32, 4, 4)};
    RDS* s = rds_create(8, 8, 2, cols, c.flags);
    ASSERT_NE(s, nullptr);
    s->sort_keys = {c.key};
    // key = i % 5, second column = arrival number; read once half way
    std::vector<std::pair<int, int>> want;
    // Adds row i to the set and to the model together. Keys repeat every five rows, and the second
    // column tells rows of equal keys apart by arrival.
    auto put = [&](int i) {
      uint8_t row[8];
      al_put_be32(row, uint32_t(i % 5));
      al_put_be32(row + 4, uint32_t(i));
      ASSERT_EQ(rds_insert_keyed(s, row), 0);
      want.emplace_back(i % 5, i);
    };
    for (int i = 0; i < 300; i++) put(i);
    uint8_t row[8];
    // The read half way makes the set give out its order after 300 rows; the 400 inserts that
    // follow must still go behind the earlier rows of their key.
    rds_rewind(s);
    ASSERT_EQ(rds_next_row(s, row), 0);
    for (int i = 300; i < 700; i++) put(i);
    // The model is sorted by key alone with a stable sort, so equal keys keep their arrival order
    // in the descending case as well.
    std::stable_sort(want.begin(), want.end(), [&](auto& a, auto& b) { return c.key > 0 ? a.first < b.first : a.first > b.first; });
    rds_rewind(s);
    std::vector<std::pair<int, int>> got;
    while (rds_next_row(s, row) == 0) got.emplace_back(int(al_get_be32(row)), int(al_get_be32(row + 4)));
    EXPECT_EQ(got, want) << c.what;
    rds_free(s);
  }
}

// A set far beyond its pages writes and reads its overflow file in runs of
// blocks, not a system call per row, and gives every row back.
TEST_F(Rds, OverflowGoesOutInLargeBlocks) {
  rds_col cols[2] = {col(RDS_I32, 4, 0), col(RDS_TEXT, 36, 4)};
  for (uint32_t mode : {uint32_t(RDS_FIXED), uint32_t(RDS_DELTA)}) {
    // A coded row needs up to 52 bytes here (4 for the number, 7 for the integer, 5 + 36 for the
    // text), so the delta set gets a limit of 60 instead of 40.
    RDS* s = rds_create(mode == RDS_DELTA ? 60 : 40, 40, 2, cols, mode);
    ASSERT_NE(s, nullptr);
    uint64_t r0, w0, r1, w1, r2, w2;
    // The call counters take no set as argument and run on from earlier work, so the checks
    // compare differences between readings.
    rds_overflow_calls(&r0, &w0);
    const int n = 100000;
    uint8_t row[40];
    for (int i = 0; i < n; i++) {
      al_put_be32(row, uint32_t(i));
      // "row " and 30 characters fill 34 bytes, and the NUL is the 35th. The last byte of the
      // column is not set, so the comparison further down stops at 34.
      std::snprintf(reinterpret_cast<char*>(row + 4), 36, "row %-30d", i * 7);
      ASSERT_EQ(rds_add_row(s, row), 0);
    }
    rds_overflow_calls(&r1, &w1);
    // Fixed rows take 100000 * 40 = 4000000 bytes. Less the 65536 in memory, that is 60 full runs
    // of 64 KB, so at most 61 writes are allowed for 100000 rows.
    uint64_t beyond = s->bytes_used - RDS_IN_MEMORY;
    EXPECT_LE(w1 - w0, beyond / (64 * 1024) + 1) << mode;
    rds_rewind(s);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(rds_next_row(s, row), 0) << mode << " row " << i;
      ASSERT_EQ(al_get_be32(row), uint32_t(i)) << mode;
      char want[40];
      std::snprintf(want, sizeof want, "row %-30d", i * 7);
      ASSERT_EQ(std::memcmp(row + 4, want, 34), 0) << mode << " row " << i;
    }
    EXPECT_EQ(rds_next_row(s, row), 1);
    rds_overflow_calls(&r2, &w2);
    EXPECT_LE(r2 - r1, beyond / (RDS_READ_AHEAD * RDS_PAGE) + 2) << mode;
    rds_free(s);
  }
  // Both sets are freed by now, and their files must be gone with them.
  EXPECT_EQ(files(), 0);
}

// Rows rewritten and read at random across more overflow than the cache
// holds read back as last written, through evictions of dirty blocks.
TEST_F(Rds, OverflowCacheKeepsRandomWrites) {
  rds_col c = col(RDS_TEXT, 100, 0);
  RDS* s = rds_create(100, 100, 1, &c, RDS_SORTED);
  ASSERT_NE(s, nullptr);
  const uint32_t n = 30000;  // about 3 MB, three times the cache
  // A plain copy of all rows serves as the truth to compare against; it changes with every write
  // to the set.
  std::vector<uint8_t> model(size_t(n) * 100);
  uint8_t row[100];
  for (uint32_t i = 0; i < n; i++) {
    std::memset(row, int('a' + i % 26), sizeof row);
    al_put_be32(row, i);
    // The last argument 0 puts a new row in at the position; the 1 used further down replaces the
    // row that is there. The positions come from the caller, so no sort key is needed.
    ASSERT_EQ(rds_insert_at(s, row, i, 0), 0);
    std::memcpy(&model[size_t(i) * 100], row, 100);
  }
  uint32_t x = 12345;
  for (int k = 0; k < 20000; k++) {
    // A fixed seed and 32-bit wraparound give the same sequence of rows on each run, so a failure
    // at some step can be repeated.
    x = x * 1103515245 + 12345;
    uint32_t i = (x >> 8) % n;
    if (k % 3 == 0) {
      std::memset(row, int('A' + k % 26), sizeof row);
      // The changed number in the first four bytes and the capital letters make a rewritten row
      // differ from its first version, so a stale block read back would be noticed.
      al_put_be32(row, i ^ 0x5A5A);
      ASSERT_EQ(rds_insert_at(s, row, i, 1), 0);
      std::memcpy(&model[size_t(i) * 100], row, 100);
    } else {
      ASSERT_EQ(rds_read_row(s, row, i), 0);
      ASSERT_EQ(std::memcmp(row, &model[size_t(i) * 100], 100), 0) << "row " << i << " at step " << k;
    }
  }
  rds_free(s);
}

// The index's blocks behave as one array: inserts at every kind of place
// (front, end, middle, across splits) and reads by position, in order and
// not, agree with a plain vector, and a sorted set of scattered keys reads
// back in order.
TEST_F(Rds, IndexBlocksActAsOneArray) {
  rds_index ix;
  ix.reset(256);
  std::vector<uint32_t> model;
  uint32_t x = 7;
  for (uint32_t i = 0; i < 20000; i++) {
    x = x * 1664525 + 1013904223;
    // Of every seven inserts one goes to the front, one to the end and the rest to a scattered
    // position from 0 up to and including the current size. The first, with i = 0, takes position
    // 0 of the empty index.
    uint32_t pos = i % 7 == 0 ? 0 : i % 7 == 1 ? uint32_t(model.size()) : (x >> 4) % uint32_t(model.size() + 1);
    ix.insert(pos, i);
    model.insert(model.begin() + pos, i);
    // The block read last is kept: inserts before it, in it and after it
    // must move its first position with them.
    uint32_t mid = uint32_t(model.size() / 2);
    ASSERT_EQ(ix[mid], model[mid]) << "after " << i;
    if (i % 997 == 0) {
      // A wider sample is read every 997 inserts, as comparing the whole index after each one
      // would make the loop far slower.
      for (uint32_t k = 0; k < model.size(); k += 13) ASSERT_EQ(ix[k], model[k]) << "after " << i;
    }
  }
  EXPECT_EQ(ix.count(), model.size());
  // size() is the room in whole blocks of 256 and count() the entries: 20000 entries need 79
  // blocks, so size() is 20224.
  EXPECT_EQ(ix.size(), (model.size() + 255) / 256 * 256);
  EXPECT_EQ(ix.flat(), model);
  for (uint32_t k = 0; k < model.size(); k++) ASSERT_EQ(ix[k], model[k]);
  // The subscript gives access to the stored entry itself, so an assignment through it must show
  // up in the flat copy.
  ix[5] = 99;
  model[5] = 99;
  EXPECT_EQ(ix.flat(), model);

  rds_col c = col(RDS_I32, 4, 0);
  RDS* s = rds_create(4, 4, 1, &c, RDS_SORTED);
  s->sort_keys = {1};
  for (uint32_t i = 0; i < 5000; i++) {
    uint8_t row[4];
    // 7919 shares no factor with 5000, so the keys run through 0 to 4999 in scattered order, each
    // once. None is dropped as a duplicate, and row i must read back as key i.
    al_put_be32(row, (i * 7919) % 5000);
    ASSERT_EQ(rds_insert_sorted(s, row), 0);
  }
  ASSERT_EQ(s->tot_entry, 5000u);
  rds_rewind(s);
  uint8_t row[4];
  for (uint32_t i = 0; i < 5000; i++) {
    ASSERT_EQ(rds_next_row(s, row), 0);
    ASSERT_EQ(al_get_be32(row), i);
  }
  rds_free(s);
}

}  // namespace
