// Memory streams: growth rules, the end-of-data behaviour of reads, seeks
// over fixed and growing areas, and the ordinary stream operations on top.
#include "general/lib/al_1/al_mstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_stream.h"

namespace {

size_t area_of(al_stream* s) {
  auto* c = reinterpret_cast<smem_ctl*>(s->handle);
  return static_cast<size_t>(c->end_alloc - c->start);
}

TEST(MemStream, GrowingStreamDoublesFrom4096) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(smem_fixed(s), 0);
  uint8_t* data;
  size_t len;
  EXPECT_EQ(smem_buffer(s, &data, &len), -1);  // no area yet
  sputc('x', s);
  EXPECT_EQ(area_of(s), 4096u);
  std::string fill(4095, 'y');
  swrite(fill.data(), 4095, s);
  EXPECT_EQ(area_of(s), 4096u);
  sputc('z', s);  // byte 4097
  EXPECT_EQ(area_of(s), 8192u);
  ASSERT_EQ(smem_buffer(s, &data, &len), 0);
  EXPECT_EQ(len, 4097u);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(data[4096], 'z');
  EXPECT_EQ(sclose(s), 0);
}

TEST(MemStream, StepRoundsToTheNextMultipleAboveTheNeed) {
  struct Case {
    uint32_t first, step;
    size_t write;
    size_t area;
  } cases[] = {
      {0, 1000, 5000, 6000},  // a multiple still gets a whole step more
      {0, 1000, 10, 4096},    // the first size when it is enough
      {100, 0, 5000, 8192},   // no step: multiples of 4096
      {16, 0, 16, 16},
  };
  for (const Case& c : cases) {
    al_stream* s = smemopen_grow("w", c.first, c.step);
    std::string data(c.write, 'a');
    EXPECT_EQ(swrite(data.data(), static_cast<int32_t>(c.write), s), static_cast<int32_t>(c.write));
    EXPECT_EQ(area_of(s), c.area) << c.first << "/" << c.step << "/" << c.write;
    sclose(s);
  }
  al_stream* s = smemopen_grow("w", 10, 0);
  sputs("0123456789", s);
  EXPECT_EQ(area_of(s), 10u);
  ASSERT_EQ(smem_set_step(s, 100), 0);
  sputc('!', s);
  EXPECT_EQ(area_of(s), 100u);
  sclose(s);
}

TEST(MemStream, ReadAtTheEndSetsEndAndError) {
  char area[] = "ab";
  al_stream* s = smemopen(area, 2, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(smem_fixed(s), 1);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sgetc(s), 'b');
  EXPECT_EQ(stell(s), 2);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(s->flags & (SF_EOF | SF_ERR), SF_EOF | SF_ERR);
  sclose(s);
}

TEST(MemStream, SeeksOverFixedAndGrowingAreas) {
  char area[8] = {};
  al_stream* f = smemopen(area, sizeof area, "r+");
  EXPECT_EQ(sseek(f, 8, 0), 8);  // the very end is a position
  EXPECT_EQ(sseek(f, 9, 0), -1);
  EXPECT_EQ(sseek(f, -1, 0), -1);
  EXPECT_EQ(sseek(f, 3, 0), 3);
  EXPECT_EQ(sseek(f, 2, 1), 5);
  EXPECT_EQ(sseek(f, -2, 2), 6);
  EXPECT_EQ(smem_set_step(f, 10), -1);
  sclose(f);

  al_stream* g = smemopen_grow("w+", 16, 0);
  EXPECT_EQ(sseek(g, 0, 0), 0);  // no area, offset 0
  sputs("abc", g);
  EXPECT_EQ(sseek(g, 100, 0), 100);
  EXPECT_GT(area_of(g), 100u);
  uint8_t* data;
  size_t len;
  ASSERT_EQ(smem_buffer(g, &data, &len), 0);
  EXPECT_EQ(len, 3u);  // the end of data does not move
  sputc('z', g);
  ASSERT_EQ(smem_buffer(g, &data, &len), 0);
  EXPECT_EQ(len, 101u);
  EXPECT_EQ(data[50], 0);  // the gap reads as zeros
  sclose(g);

  // The same over memory that held other bytes, the gap made by growth
  // and by a seek inside the area, and data written over a gap again.
  for (int round = 0; round < 3; round++) {
    al_stream* dirty = smemopen_grow("w+", 0, 0);
    std::string ff(70000, '\xff');
    swrite(ff.data(), int32_t(ff.size()), dirty);
    sclose(dirty);
    al_stream* h = smemopen_grow("w+", 16, 0);
    sputs("abc", h);
    ASSERT_EQ(sseek(h, 10, 0), 10);
    sputc('y', h);
    ASSERT_EQ(sseek(h, 60000, 0), 60000);
    sputc('z', h);
    ASSERT_EQ(sseek(h, 20, 0), 20);
    sputc('x', h);
    ASSERT_EQ(smem_buffer(h, &data, &len), 0);
    ASSERT_EQ(len, 60001u);
    for (size_t i = 0; i < len; i++) {
      char want = i < 3 ? "abc"[i] : i == 10 ? 'y' : i == 20 ? 'x' : i == 60000 ? 'z' : 0;
      ASSERT_EQ(char(data[i]), want) << "round " << round << " byte " << i;
    }
    sclose(h);
  }
}

TEST(MemStream, WritesPastAFixedAreaAreLimited) {
  char area[4] = {'a', 'b', 'c', 'd'};
  al_stream* s = smemopen(area, sizeof area, "r+");
  sseek(s, 2, 0);
  EXPECT_EQ(swrite("XYZ", 3, s), -1);  // only two bytes fit: a short write
  EXPECT_EQ(std::string(area, 4), "abXY");
  sseek(s, 4, 0);
  EXPECT_EQ(sputc('!', s), -1);  // at its end: nothing at all
  sclose(s);
}

TEST(MemStream, LinesAndWireHelpersWorkUnbuffered) {
  char text[] = "one\r\ntwo\rx\nthree";
  al_stream* s = smemopen(text, std::strlen(text), "r");
  char line[32];
  EXPECT_STREQ(sgets(line, sizeof line, s), "one");
  EXPECT_STREQ(sgets(line, sizeof line, s), "two\rx");
  EXPECT_STREQ(sgets(line, sizeof line, s), "three");
  EXPECT_EQ(sgets(line, sizeof line, s), nullptr);
  sclose(s);

  al_stream* w = smemopen_grow("w+", 0, 0);
  sput_long(w, 0x01020304u);
  sput_string(w, "id");
  sseek(w, 0, 0);
  EXPECT_EQ(sget_long(w), 0x01020304u);
  char id[4];
  sget_string(w, id, sizeof id);
  EXPECT_STREQ(id, "id");
  EXPECT_EQ(sfileno(w), -1);
  sclose(w);
}

// The wire helpers write an unbuffered stream in one write each: the same
// big-endian bytes, and at the end of a fixed area the bytes that fit
// before the error, as byte by byte.
TEST(MemStream, WireHelpersFillAFixedAreaToItsEnd) {
  al_stream* w = smemopen_grow("w+", 0, 0);
  sput_short(w, 0x0102);
  sput_long(w, 0xA1B2C3D4u);
  uint8_t* data = nullptr;
  size_t n = 0;
  ASSERT_EQ(smem_buffer(w, &data, &n), 0);
  EXPECT_EQ(std::vector<uint8_t>(data, data + n), (std::vector<uint8_t>{1, 2, 0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_FALSE(w->flags & SF_ERR);
  sclose(w);

  struct {
    int room;
    bool is_long;
    std::vector<uint8_t> want;
    bool error;
  } cases[] = {{6, true, {0xA1, 0xB2, 0xC3, 0xD4, 0, 0}, false}, {2, true, {0xA1, 0xB2}, true}, {1, false, {0x01}, true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> area(size_t(c.room), 0);
    al_stream* f = smemopen(area.data(), area.size(), "r+");
    ASSERT_NE(f, nullptr);
    if (c.is_long) sput_long(f, 0xA1B2C3D4u);
    else sput_short(f, 0x0102);
    EXPECT_EQ(area, c.want) << c.room;
    EXPECT_EQ(bool(f->flags & SF_ERR), c.error) << c.room;
    sclose(f);
  }
}

// A stream emptied for the next message keeps its area, writes from the
// start again and reads back only the new bytes; an error of the last
// message does not stay. A fixed area cannot be emptied.
TEST(MemStream, ClearedStreamKeepsItsAreaForNewData) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  ASSERT_NE(s, nullptr);
  std::string big(5000, 'a');
  swrite(big.data(), int32_t(big.size()), s);
  uint8_t* before;
  size_t len;
  ASSERT_EQ(smem_buffer(s, &before, &len), 0);
  EXPECT_EQ(area_of(s), 8192u);
  s->flags |= SF_ERR | SF_EOF;
  ASSERT_EQ(smem_clear(s), 0);
  EXPECT_FALSE(s->flags & (SF_ERR | SF_EOF));
  uint8_t* data;
  ASSERT_EQ(smem_buffer(s, &data, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(data, before);
  swrite("xyz", 3, s);
  ASSERT_EQ(smem_buffer(s, &data, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "xyz");
  EXPECT_EQ(data, before);
  EXPECT_EQ(area_of(s), 8192u);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  char back[8] = {};
  EXPECT_EQ(sread(back, 8, s), 3);
  EXPECT_STREQ(back, "xyz");
  sclose(s);
  char area[4];
  al_stream* f = smemopen(area, sizeof area, "w");
  EXPECT_EQ(smem_clear(f), -1);
  EXPECT_EQ(smem_clear(nullptr), -1);
  sclose(f);
}

TEST(MemStream, UnknownModeAndOtherStreams) {
  EXPECT_EQ(smemopen_grow("zz", 0, 0), nullptr);
  char a[1];
  EXPECT_EQ(smemopen(a, 1, "bad"), nullptr);
  EXPECT_EQ(smem_fixed(nullptr), 0);
}

TEST(MemStream, ReadOnlyStreamRefusesWrites) {
  char area[] = "abc";
  al_stream* s = smemopen(area, 3, "r");
  EXPECT_EQ(sputc('x', s), -1);
  EXPECT_TRUE(s->flags & SF_ERR);
  sclose(s);
}

}  // namespace
