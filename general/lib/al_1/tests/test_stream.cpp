// Buffered streams over a scripted device (to see each call the buffer
// makes) and over real files: reads and writes across the buffer size,
// seeks from the buffer and real ones, lines, pushback, big-endian helpers,
// flush faults and sopen by name.
#include "general/lib/al_1/al_stream.h"

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file in memory whose functions record every call.
struct Dev {
  std::string data;
  size_t pos = 0;
  // These hold the counts asked for, not the counts moved, so a test can check the size of each
  // request.
  std::vector<int32_t> reads, writes;
  int seeks = 0;
  // ZERO makes a write return 0 without progress and FAIL makes it return -1; the request is
  // recorded in both cases.
  enum { OK, ZERO, FAIL } wmode = OK;
  int32_t max_read = 1 << 30;   // a read returns at most this
  int32_t max_write = 1 << 30;  // a write takes at most this
};

int32_t dev_read(intptr_t h, void* buf, int32_t n) {
  auto* d = reinterpret_cast<Dev*>(h);
  d->reads.push_back(n);
  // The least of the request, the bytes left and max_read. The inner min keeps the unsigned
  // subtraction from wrapping when pos lies past the end, which dev_seek allows; the count is then
  // 0, the end of the file.
  size_t k = std::min<size_t>({static_cast<size_t>(n), d->data.size() - std::min(d->pos, d->data.size()), static_cast<size_t>(d->max_read)});
  std::memcpy(buf, d->data.data() + d->pos, k);
  d->pos += k;
  return static_cast<int32_t>(k);
}
int32_t dev_write(intptr_t h, const void* p, int32_t n) {
  auto* d = reinterpret_cast<Dev*>(h);
  d->writes.push_back(n);
  if (d->wmode == Dev::FAIL) return -1;
  if (d->wmode == Dev::ZERO) return 0;
  int32_t k = std::min(n, d->max_write);
  // A write that ends past the data makes it grow, and a gap left by an earlier seek is filled
  // with zero bytes.
  if (d->pos + k > d->data.size()) d->data.resize(d->pos + k);
  std::memcpy(&d->data[d->pos], p, static_cast<size_t>(k));
  d->pos += k;
  return k;
}
int32_t dev_seek(intptr_t h, int32_t off, int whence) {
  auto* d = reinterpret_cast<Dev*>(h);
  d->seeks++;
  // Any whence other than 0 and 1 counts from the end. The sum is made in 64 bits so that a target
  // before the start is seen as negative and refused, with pos left as it was.
  int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(d->pos) : static_cast<int64_t>(d->data.size());
  if (base + off < 0) return -1;
  d->pos = static_cast<size_t>(base + off);
  return static_cast<int32_t>(d->pos);
}
int dev_close(intptr_t) { return 0; }

al_stream* open_dev(Dev& d, const char* mode, int32_t bufsize = -1) {
  // The device's address travels as the handle, so the Dev must outlive the stream: sclose can
  // still write pending output through it. A bufsize of -1 takes the default, 4096 bytes in these
  // tests, and 0 gives an unbuffered stream.
  return screate(reinterpret_cast<intptr_t>(&d), mode, 0, bufsize, dev_read, dev_write, dev_seek, dev_close, nullptr);
}

// The period of 26 does not divide 4096 (157 * 26 = 4082, 14 over), so data shifted by a whole
// buffer does not compare equal.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/tolvex-stream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string write_file(const std::string& name, const std::string& body) {
    std::string p = dir_ + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
    return p;
  }
  std::string dir_;
};

// ---- reading ----

TEST_F(TempDir, ReadPastTheEndOfAFileReturnsWhatIsThereAndSetsEof) {
  std::string body = pattern(9000);
  al_stream* s = sopen(write_file("f", body).c_str(), "r");
  ASSERT_NE(s, nullptr);
  std::vector<char> buf(10000);
  // 10000 bytes are asked for and 9000 exist: the short count is the result, not an error, and the
  // end shows in SF_EOF.
  EXPECT_EQ(sread(buf.data(), 10000, s), 9000);
  EXPECT_EQ(std::string(buf.data(), 9000), body);
  EXPECT_TRUE(s->flags & SF_EOF);
  EXPECT_EQ(sclose(s), 0);
}

TEST(Stream, LargeReadGoesDirectAndOnlyTheRemainderThroughTheBuffer) {
  Dev d;
  d.data = pattern(20000);
  al_stream* s = open_dev(d, "r");
  std::vector<char> buf(9000);
  ASSERT_EQ(sread(buf.data(), 9000, s), 9000);
  EXPECT_EQ(std::string(buf.data(), 9000), d.data.substr(0, 9000));
  // 8192 bytes straight into the caller's buffer, then one buffer fill.
  EXPECT_EQ(d.reads, (std::vector<int32_t>{8192, 4096}));
  // The device already stands at 8192 + 4096 = 12288, but the stream's position counts what the
  // caller has consumed, without the 3288 bytes still in the buffer.
  EXPECT_EQ(stell(s), 9000);
  // The rest of that fill is served without a call.
  ASSERT_EQ(sread(buf.data(), 100, s), 100);
  EXPECT_EQ(d.reads.size(), 2u);
  EXPECT_EQ(std::string(buf.data(), 100), d.data.substr(9000, 100));
  sclose(s);
}

TEST(Stream, ShortReadsAreRepeatedUntilTheCountIsThere) {
  Dev d;
  d.data = pattern(6000);
  // With 1000 bytes a call at most, 5000 bytes need at least five reads. A short read must not be
  // taken for the end of the file: 1000 bytes are still left, so SF_EOF has to stay clear.
  d.max_read = 1000;
  al_stream* s = open_dev(d, "r");
  std::vector<char> buf(5000);
  ASSERT_EQ(sread(buf.data(), 5000, s), 5000);
  EXPECT_EQ(std::string(buf.data(), 5000), d.data.substr(0, 5000));
  EXPECT_FALSE(s->flags & SF_EOF);
  sclose(s);
}

// ---- writing and flushing ----

TEST(Stream, WriteOverTheBufferSizePassesWholeBuffersAndKeepsTheRest) {
  Dev d;
  al_stream* s = open_dev(d, "w");
  std::string a = pattern(5000);
  EXPECT_EQ(swrite(a.data(), 5000, s), 5000);
  EXPECT_EQ(d.writes, (std::vector<int32_t>{4096}));
  // The position includes the 904 bytes that wait in the buffer, although the device has received
  // only 4096.
  EXPECT_EQ(stell(s), 5000);
  std::string b = pattern(10000);
  EXPECT_EQ(swrite(b.data(), 10000, s), 10000);
  // 904 pending + 3192 fill one buffer; 4096 go direct; 2712 stay.
  EXPECT_EQ(d.writes, (std::vector<int32_t>{4096, 4096, 4096}));
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.writes.back(), 2712);
  EXPECT_EQ(d.data, a + b);
  EXPECT_EQ(sclose(s), 0);
}

TEST(Stream, FlushThatWritesNothingIsAnErrorAndKeepsTheData) {
  Dev d;
  d.wmode = Dev::ZERO;
  al_stream* s = open_dev(d, "w");
  ASSERT_EQ(sputs("pending", s), 7);
  // A write that takes 0 bytes makes no progress, so the flush has to give up with an error
  // instead of trying forever.
  EXPECT_EQ(sflush(s), -1);
  EXPECT_TRUE(s->flags & SF_ERR);
  // The device recovers: the same bytes go out.
  d.wmode = Dev::OK;
  // The error flag is dropped by hand here, so that the next flush is judged by the kept bytes
  // alone.
  s->flags &= ~SF_ERR;
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.data, "pending");
  sclose(s);
}

TEST(Stream, StuckWriteKeepsEarlierOutputAndTakesBackTheCallsBytes) {
  Dev d;
  al_stream* s = open_dev(d, "w");
  ASSERT_EQ(sputs("head", s), 4);
  d.wmode = Dev::ZERO;
  std::string big = pattern(5000);
  // The 5000 bytes do not fit behind "head", so the buffer must be written out first, and the
  // device takes nothing. The call fails as a whole: whatever part of its bytes was already
  // buffered is removed again, or it would appear between "head" and "tail" below.
  EXPECT_EQ(swrite(big.data(), 5000, s), -1);
  d.wmode = Dev::OK;
  s->flags &= ~SF_ERR;
  ASSERT_EQ(swrite("tail", 4, s), 4);  // the caller goes on after the error
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, "headtail");
}

TEST(Stream, CloseReportsOutputThatCouldNotBeWritten) {
  Dev d;
  d.wmode = Dev::ZERO;
  al_stream* s = open_dev(d, "w");
  sputs("lost?", s);
  // The text is only buffered until now, so the close is the last chance to tell the caller that
  // it was lost.
  EXPECT_EQ(sclose(s), -1);
}

TEST(Stream, PartialWritesAreContinuedByTheFlush) {
  Dev d;
  d.max_write = 3;
  al_stream* s = open_dev(d, "w");
  sputs("abcdefgh", s);
  // The device takes "abc", "def" and "gh"; after each short write the flush must go on with the
  // bytes that are left.
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.data, "abcdefgh");
  EXPECT_EQ(sclose(s), 0);
}

TEST(Stream, FailedWriteDropsThePendingDataAndReportsIt) {
  Dev d;
  d.wmode = Dev::FAIL;
  al_stream* s = open_dev(d, "w");
  sputs("x", s);
  EXPECT_EQ(sflush(s), -1);
  EXPECT_TRUE(s->flags & SF_ERR);
  d.wmode = Dev::OK;
  // Unlike a write of 0 bytes, a result of -1 discards what was pending. The second flush has
  // nothing to do and succeeds without reaching the device.
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.writes.size(), 1u);  // nothing was left to write
  sclose(s);
}

TEST(Stream, WrongDirectionIsEbadf) {
  Dev d;
  d.data = "abc";
  al_stream* r = open_dev(d, "r");
  al_stream* w = open_dev(d, "w");
  // Cleared first, so that the EBADF below can only come from this call.
  errno = 0;
  EXPECT_EQ(swrite("x", 1, r), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sputc('x', r), -1);
  char c;
  EXPECT_EQ(sread(&c, 1, w), -1);
  EXPECT_EQ(sgetc(w), -1);
  EXPECT_TRUE(w->flags & SF_ERR);
  sclose(r);
  sclose(w);
}

// ---- positioning ----

TEST(Stream, SeeksInsideTheBufferMakeNoCall) {
  Dev d;
  d.data = pattern(9000);
  al_stream* s = open_dev(d, "r");
  ASSERT_EQ(sgetc(s), 'a');
  // Seeks are counted from here, after the first fill, so that any made while opening or filling
  // do not matter.
  int seeks = d.seeks;
  EXPECT_EQ(sseek(s, 100, 0), 100);
  EXPECT_EQ(sgetc(s), d.data[100]);
  // The last sgetc left the position at 101, and 101 - 50 = 51.
  EXPECT_EQ(sseek(s, -50, 1), 51);
  EXPECT_EQ(sgetc(s), d.data[51]);
  // 4095 is the last byte of the first fill, which holds 0 to 4095, so the buffer can still serve
  // it.
  EXPECT_EQ(sseek(s, 4095, 0), 4095);
  EXPECT_EQ(d.seeks, seeks);
  // Beyond the buffer: a real seek.
  EXPECT_EQ(sseek(s, 5000, 0), 5000);
  EXPECT_EQ(d.seeks, seeks + 1);
  EXPECT_EQ(sgetc(s), d.data[5000]);
  EXPECT_EQ(stell(s), 5001);
  sclose(s);
}

TEST(Stream, SeekToTheEndIsServedAfterAShortFillOnly) {
  Dev d;
  d.data = pattern(100);
  al_stream* s = open_dev(d, "r");
  sgetc(s);
  int seeks = d.seeks;
  // The fill asked for more than the 100 bytes it got, so the buffer is known to reach the end of
  // the file and the target can be worked out from it.
  EXPECT_EQ(sseek(s, 0, 2), 100);
  EXPECT_EQ(d.seeks, seeks);
  sclose(s);

  Dev full;
  full.data = pattern(5000);
  s = open_dev(full, "r");
  sgetc(s);  // fills all 4096 bytes
  seeks = full.seeks;
  // A full buffer does not tell where the file ends, so the device has to be asked.
  EXPECT_EQ(sseek(s, 0, 2), 5000);
  EXPECT_EQ(full.seeks, seeks + 1);
  sclose(s);
}

TEST(Stream, SkipLandsExactlyTheCountFurther) {
  // After one sgetc the buffer holds 4095 unread bytes: 10 stays inside, 4095 uses it up exactly,
  // 4096 goes one byte beyond, and 12289 is three whole buffers and one byte.
  for (int32_t n : {10, 4095, 4096, 4200, 9000, 12289}) {
    Dev d;
    d.data = pattern(20000);
    al_stream* s = open_dev(d, "r");
    ASSERT_EQ(sgetc(s), 'a');
    ASSERT_EQ(sskip(s, n), 0);
    EXPECT_EQ(stell(s), 1 + n) << n;
    EXPECT_EQ(sgetc(s), d.data[1 + n]) << n;
    sclose(s);
  }
}

TEST(Stream, OnePushbackAfterOneByteThenNoRoom) {
  Dev d;
  d.data = "xyz";
  al_stream* s = open_dev(d, "r");
  ASSERT_EQ(sgetc(s), 'x');
  // The one byte consumed leaves one free place in front of the read position. The pushed byte
  // need not be the one that was read: Q comes back in place of x, and R finds no place left.
  EXPECT_EQ(sungetc('Q', s), 'Q');
  EXPECT_EQ(sungetc('R', s), -1);
  EXPECT_EQ(sgetc(s), 'Q');
  EXPECT_EQ(sgetc(s), 'y');
  sclose(s);
}

TEST(Stream, ReadThenWriteContinuesAtTheConsumedPosition) {
  Dev d;
  d.data = "0123456789";
  al_stream* s = open_dev(d, "r+");
  ASSERT_EQ(sgetc(s), '0');
  ASSERT_EQ(sgetc(s), '1');
  // The first fill took all ten bytes, so the device stands at 10 while only two are consumed. The
  // write has to go back to 2, or AB would be added at the end; the next read then continues
  // behind AB at 4.
  ASSERT_EQ(sputs("AB", s), 2);
  EXPECT_EQ(sgetc(s), '4');
  sclose(s);
  EXPECT_EQ(d.data, "01AB456789");
}

// ---- lines ----

TEST(Stream, LinesEndAtLfOrCrLfAndALoneCrIsKept) {
  // The size includes the terminator, so a size of 4 gives at most three characters a call:
  // "abcdefg" comes as abc, def and g. A CR is dropped only directly before an LF.
  struct Case {
    const char* input;
    int32_t size;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\ncd\rx\n", 256, {"ab", "cd\rx"}},
      {"one\ntwo", 256, {"one", "two"}},
      {"\n\nz", 256, {"", "", "z"}},
      {"abcdefg\n", 4, {"abc", "def", "g"}},
      {"abc\nd\r\n", 4, {"abc", "", "d"}},  // a full line leaves its LF for the next
      {"ends in cr\r", 256, {"ends in cr\r"}},
      {"", 256, {}},
  };
  for (const Case& c : cases) {
    // Telling a lone CR from a CR LF needs a look at the next byte, which must work with and
    // without a buffer to look in.
    for (int32_t bufsize : {-1, 0}) {  // buffered and unbuffered
      Dev d;
      d.data = c.input;
      al_stream* s = open_dev(d, "r", bufsize);
      std::vector<std::string> got;
      char buf[256];
      while (sgets(buf, c.size, s)) got.push_back(buf);
      EXPECT_EQ(got, c.lines) << c.input << " bufsize " << bufsize;
      sclose(s);
    }
  }
}

TEST(Stream, LineOfSizeOneIsEmptyWithoutReading) {
  Dev d;
  d.data = "abc";
  al_stream* s = open_dev(d, "r");
  char buf[1];
  // There is room for the terminator only. The result is still the buffer and not null, because
  // null would tell the caller that the input has ended.
  ASSERT_NE(sgets(buf, 1, s), nullptr);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_TRUE(d.reads.empty());
  sclose(s);
}

// ---- big-endian helpers ----

TEST(Stream, BigEndianIntegersAndTextsRoundTrip) {
  Dev d;
  al_stream* w = open_dev(d, "w");
  sput_short(w, 0x1234);
  sput_long(w, 0xA1B2C3D4u);
  sput_string(w, "hi");
  sclose(w);
  // Two, four and three bytes, the text's terminator included. The length is given because the
  // string constructor would otherwise stop at a zero byte.
  EXPECT_EQ(d.data, std::string("\x12\x34\xA1\xB2\xC3\xD4hi\0", 9));

  // The writes left the device at 9, and a stream opened on it reads from wherever it stands.
  d.pos = 0;
  al_stream* r = open_dev(d, "r");
  EXPECT_EQ(sget_short(r), 0x1234);
  EXPECT_EQ(sget_long(r), 0xA1B2C3D4u);
  char text[8];
  sget_string(r, text, sizeof text);
  EXPECT_STREQ(text, "hi");
  // A missing value looks the same as a stored 0xFFFF, so the number alone does not tell a caller
  // that the data has ended.
  EXPECT_EQ(sget_short(r), 0xFFFF);  // at the end
  sclose(r);
}

TEST(Stream, MissingBytesAtTheEndReadAsFF) {
  Dev d;
  d.data = "\x01\x02";
  al_stream* r = open_dev(d, "r");
  // The bytes that exist keep their high places, 01 and 02, and the two missing ones are filled
  // with FF.
  EXPECT_EQ(sget_long(r), 0x0102FFFFu);
  sclose(r);
  // Byte by byte over an unbuffered stream as well.
  Dev u;
  u.data = "\x7f";
  r = open_dev(u, "r", 0);
  EXPECT_EQ(sget_short(r), 0x7FFF);
  sclose(r);
}

TEST(Stream, LongTextsAreCutToTheBufferAndTheRestIsDropped) {
  Dev d;
  // The length is spelled out because of the zero bytes inside: 8 + 1 + 4 + 1 = 14.
  d.data = std::string("abcdefgh\0next\0", 14);
  al_stream* r = open_dev(d, "r");
  char small[4];
  // Three characters and the terminator fit. The remaining "defgh" is read and thrown away up to
  // its zero byte, so that the next call starts at "next".
  sget_string(r, small, sizeof small);
  EXPECT_STREQ(small, "abc");
  char rest[16];
  sget_string_n(r, rest, sizeof rest);
  EXPECT_STREQ(rest, "next");
  sclose(r);
}

TEST(Stream, FormattedWriteIsCutTo1023Characters) {
  Dev d;
  al_stream* w = open_dev(d, "w");
  std::string big(2000, 'x');
  // The result is the count after the cut, unlike snprintf, which would return 2000.
  EXPECT_EQ(sprintf_stream(w, "%s", big.c_str()), 1023);
  EXPECT_EQ(sprintf_stream(w, "%s", ""), 0);
  sclose(w);
  EXPECT_EQ(d.data.size(), 1023u);
}

// ---- modes, records and buffers ----

TEST(Stream, ModeTableAndUnknownModes) {
  // In sflags, 1 stands for reading, 2 for writing and 3 for both, and 't' adds 0x100. A 'b'
  // changes nothing: "w" and "wb" have equal rows.
  struct Row {
    const char* mode;
    uint32_t oflags;
    uint16_t sflags;
  } rows[] = {{"r", 0x404, 1}, {"w", 0x701, 2}, {"a+", 0x50a, 3}, {"rt", 0x804, 0x101}, {"xt+", 0x912, 0x103}, {"wb", 0x701, 2}};
  Dev d;
  for (const Row& r : rows) {
    uint32_t of = 0;
    al_stream* s = screate(reinterpret_cast<intptr_t>(&d), r.mode, 0, -1, dev_read, dev_write, dev_seek, dev_close, &of);
    ASSERT_NE(s, nullptr) << r.mode;
    EXPECT_EQ(of, r.oflags) << r.mode;
    // Compared as a whole, so a freshly opened stream may carry no flag beyond those its mode
    // gives.
    EXPECT_EQ(s->flags, r.sflags) << r.mode;
    sclose(s);
  }
  EXPECT_EQ(screate(0, "q", 0, -1, dev_read, dev_write, dev_seek, dev_close, nullptr), nullptr);
  EXPECT_EQ(oflags_to_crt(0x701), O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(oflags_to_crt(0x50a), O_RDWR | O_APPEND | O_CREAT);
  // The empty mode gives a stream that can neither read nor write.
  al_stream* none = open_dev(d, "");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(sgetc(none), -1);
  EXPECT_EQ(sputc('x', none), -1);
  sclose(none);
}

TEST(Stream, CloseOfAStreamThatIsNotOpenFails) {
  // All fields are zero, so no direction is set and there is no close function to call; the close
  // must refuse the record before it uses any of them.
  al_stream fake{};
  EXPECT_EQ(sclose(&fake), -1);
}

TEST(Stream, IdleStreamLendsItsBuffer) {
  Dev a, b;
  a.data = "x";
  b.data = "y";
  al_stream* sa = open_dev(a, "r");
  al_stream* sb = open_dev(b, "r");
  ASSERT_EQ(sgetc(sa), 'x');  // sa's buffer is now fully consumed
  // Remembered now, because sa->base becomes null as soon as sb takes the buffer over.
  uint8_t* lent = sa->base;
  ASSERT_EQ(sgetc(sb), 'y');
  EXPECT_EQ(sb->base, lent);
  EXPECT_EQ(sa->base, nullptr);
  // The -1 is the true end of the one-byte device, not a result of the lost buffer, as the EOF
  // flag confirms.
  EXPECT_EQ(sgetc(sa), -1);  // sa still works: it gets a buffer again
  EXPECT_TRUE(sa->flags & SF_EOF);
  sclose(sa);
  sclose(sb);
}

TEST(Stream, ManyStreamsOutgrowThePools) {
  // Created at its full size before any stream is opened: the handles are addresses of its
  // elements, and a vector that grew would move them.
  std::vector<Dev> devs(40);
  std::vector<al_stream*> ss;
  for (Dev& d : devs) {
    al_stream* s = open_dev(d, "w");
    ASSERT_NE(s, nullptr);
    // Pending output keeps a stream from lending its buffer, so all 40 need their own at the same
    // time.
    sputs("data", s);  // every stream holds pending output
    ss.push_back(s);
  }
  for (al_stream* s : ss) EXPECT_EQ(sclose(s), 0);
  for (Dev& d : devs) EXPECT_EQ(d.data, "data");
}

// ---- opening by name ----

TEST_F(TempDir, SopenOpensLocalFilesAndRecordsThePath) {
  std::string p = write_file("a.txt", "hello\r\nworld\n");
  al_stream* s = sopen(p.c_str(), "rt");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(sopen_path_ptr(), p.c_str());
  EXPECT_TRUE(s->flags & SF_TEXT);
  EXPECT_GE(sfileno(s), 0);
  // The descriptor must not stay open in a program started by exec.
  EXPECT_TRUE(fcntl(static_cast<int>(sfileno(s)), F_GETFD) & FD_CLOEXEC);
  char line[64];
  EXPECT_STREQ(sgets(line, sizeof line, s), "hello");
  EXPECT_STREQ(sgets(line, sizeof line, s), "world");
  EXPECT_EQ(sgets(line, sizeof line, s), nullptr);
  EXPECT_EQ(sclose(s), 0);

  // Alternatives: the first that exists wins.
  std::string alts = dir_ + "/missing;" + p;
  s = sopen(alts.c_str(), "r");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(sopen_path_ptr(), p.c_str());
  sclose(s);

  errno = 0;
  EXPECT_EQ(sopen((dir_ + "/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  char copy[8];
  sopen_path(copy, sizeof copy);
  // Seven characters and the terminator fill the array; a longer path is cut, not written past the
  // end.
  EXPECT_EQ(std::strlen(copy), 7u);
}

TEST_F(TempDir, SopenCreatesWritesAndAppends) {
  std::string p = dir_ + "/new";
  al_stream* s = sopen(p.c_str(), "w");
  ASSERT_NE(s, nullptr);
  sputs("one", s);
  ASSERT_EQ(sclose(s), 0);
  s = sopen(p.c_str(), "a");
  sputs("two", s);
  ASSERT_EQ(sclose(s), 0);
  EXPECT_EQ(sopen(p.c_str(), "x"), nullptr);  // exclusive: exists
  EXPECT_EQ(errno, EEXIST);
  s = sopen(p.c_str(), "r");
  // Zeroed and one byte longer than the read may fill, so the contents always end in a terminator
  // for the comparison below.
  char buf[16] = {};
  EXPECT_EQ(sread(buf, 15, s), 6);
  EXPECT_STREQ(buf, "onetwo");
  sclose(s);
}

TEST(Stream, RemoteNamesFailClearlyWithoutAFileServer) {
  EXPECT_EQ(sopen(":user:pw:zre", "r"), nullptr);  // no '@'
  // Nothing can reach a file server here: the host is not found.
  errno = 0;
  EXPECT_EQ(sopen("{nolog}somehost!/etc/x", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A file server stand-in: records the open and serves one text.
struct Remote {
  std::string name;
  uint32_t oflags = 0;
  int perm = 0;
  // Any value but 0 makes remote_open fail with this errno.
  int fail_errno = 0;
  Dev dev;
} g_remote;

int remote_open(al_stream* s, const char* name, char* out, size_t size, uint32_t of, int perm) {
  g_remote.name = name;
  g_remote.oflags = of;
  g_remote.perm = perm;
  // The arguments are stored before this check, so a test can also see what a refused open was
  // asked for.
  if (g_remote.fail_errno) {
    errno = g_remote.fail_errno;
    return -1;
  }
  // The stream's own address has to be in place as the handle before the open is called.
  EXPECT_EQ(s->handle, reinterpret_cast<intptr_t>(s));
  s->rdesc = 3;
  // The name written back here, not the one asked for, is what sopen_path_ptr reports afterwards.
  std::snprintf(out, size, "fs1!/served/path");
  return 0;
}
// The handle is the stream's address and not a Dev, so these functions ignore it and use the
// device in g_remote.
int32_t remote_read(intptr_t, void* buf, int32_t n) { return dev_read(reinterpret_cast<intptr_t>(&g_remote.dev), buf, n); }
int32_t remote_write(intptr_t, const void* p, int32_t n) { return dev_write(reinterpret_cast<intptr_t>(&g_remote.dev), p, n); }
int32_t remote_seek(intptr_t, int32_t off, int whence) { return dev_seek(reinterpret_cast<intptr_t>(&g_remote.dev), off, whence); }
int remote_close(intptr_t) { return 0; }
const al_remote_ops k_remote = {remote_open, remote_read, remote_write, remote_seek, remote_close};

TEST_F(TempDir, RemoteCandidatesGoToTheInstalledFileLayer) {
  al_test_tables().sys.file_server = [] { return &k_remote; };
  al_test_install();
  g_remote = Remote{};
  g_remote.dev.data = "remote text\n";
  al_stream* s = sopen("fs1!/etc/thing", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(g_remote.name, "fs1!/etc/thing");
  EXPECT_EQ(g_remote.oflags, 0x404u);
  EXPECT_TRUE(s->flags & SF_REMOTE);
  EXPECT_EQ(s->bufsize, 4088u);
  // No local descriptor stands behind a remote stream.
  EXPECT_EQ(sfileno(s), -1);
  EXPECT_STREQ(sopen_path_ptr(), "fs1!/served/path");
  char line[32];
  EXPECT_STREQ(sgets(line, sizeof line, s), "remote text");
  EXPECT_EQ(sclose(s), 0);

  // A name with a user goes to the remote open with the user part before
  // its candidate; the resolver sees only what follows the '@'. A failing
  // remote open passes to the next candidate.
  g_remote.fail_errno = ENOENT;
  std::string local = write_file("here", "local");
  std::string name = ":ann:pw:zre@fs1!/x;" + local;
  s = sopen(name.c_str(), "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(g_remote.name, ":ann:pw:zre@fs1!/x");
  EXPECT_EQ(g_remote.oflags, 0x701u);
  EXPECT_EQ(g_remote.perm, 0666);
  // The stream that came back belongs to the second candidate, the local file, although the first
  // one was remote.
  EXPECT_FALSE(s->flags & SF_REMOTE);
  EXPECT_STREQ(sopen_path_ptr(), local.c_str());
  sclose(s);
  // Taken out again, so that later tests run without a file server.
  al_test_tables().sys.file_server = nullptr;
  al_test_install();
}

TEST_F(TempDir, TracesNeverShowThePasswordField) {
  // The traces go to standard error: catch it in a file.
  std::string errfile = dir_ + "/stderr";
  // Text buffered earlier has to leave before descriptor 2 is redirected, or it would end up in
  // the file.
  fflush(stderr);
  int saved = dup(2);
  int fd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  ::close(fd);
  uint32_t old = log_set_mask(LOG_STDERR);
  al_debug_word = 0x400 | 0x80000;
  // A made-up word, repeated so that even a cut piece of it would be found by the search for
  // "S3CRET".
  const char* secret = "S3CRETS3CRETS3CRETS3CRETS3CRET32";
  std::string name = std::string(":ann:") + secret + ":zre@" + dir_ + "/nothing";
  EXPECT_EQ(sopen(name.c_str(), "r"), nullptr);
  EXPECT_EQ(sopen((std::string(":ann:") + secret).c_str(), "r"), nullptr);
  al_debug_word = 0;
  log_set_mask(old);
  // Flushed while descriptor 2 still leads to the file; after the next dup2 the rest would miss
  // it.
  fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  std::ifstream in(errfile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked first: an empty file would pass the test for the missing password without proving
  // anything.
  EXPECT_NE(text.find("sopen("), std::string::npos) << text;
  EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
  EXPECT_NE(text.find(":ann:********"), std::string::npos) << text;
}

TEST(Stream, PasswordsAreMaskedInTracedNames) {
  // The password runs from the second ':' to the next ':' or '@'. It is replaced by eight stars
  // whatever its length, so the length does not show either. Names without a leading ':' or a
  // second one stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {":ann:0123456789abcdef0123456789abcdef:zre@host!/a/b", ":ann:********:zre@host!/a/b"},
      {":ann:short@host!/x", ":ann:********@host!/x"},
      {"host!/plain/path", "host!/plain/path"},
      {":ann", ":ann"},
  };
  for (const Case& c : cases) {
    char out[128];
    stream_mask_name(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out);
  }
}

}  // namespace
