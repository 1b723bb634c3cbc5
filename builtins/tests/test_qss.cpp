// Sorting and searching arrays by keys on harness arrays: string arrays of
// fixed records with big-endian keys, long and double arrays, the search
// modes in both scans, and the codes of bad arguments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

class QssTest : public FmtTest {
 protected:
  // The key rows {position, flags, type, length}.
  symbol* keys(std::vector<std::array<int32_t, 4>> rows, int32_t room = -1) {
    int32_t n = room < 0 ? static_cast<int32_t>(rows.size()) : room;
    symbol* k = h.array(SYMF_LONG, {n, 4}, "keys");
    for (size_t r = 0; r < rows.size(); r++) memcpy(k->value.lp + 4 * r, rows[r].data(), 16);
    return k;
  }
  // A string array of records.
  symbol* records(const std::vector<std::string>& recs, int32_t len) {
    symbol* a = h.array(SYMF_STRING, {static_cast<int32_t>(recs.size()), len}, "recs");
    for (size_t i = 0; i < recs.size(); i++) memcpy(a->value.s + i * size_t(len), recs[i].data(), recs[i].size());
    return a;
  }
  static std::vector<std::string> contents(const symbol* a, int32_t len) {
    std::vector<std::string> out;
    int32_t n = a->dims.pairs[-4 + 1];
    for (int32_t i = 0; i < n; i++) out.emplace_back(a->value.s + i * len, size_t(len));
    return out;
  }
  symbol* longs(std::vector<int32_t> v, std::vector<int32_t> dims = {}) {
    if (dims.empty()) dims = {static_cast<int32_t>(v.size())};
    symbol* a = h.array(SYMF_LONG, dims, "longs");
    memcpy(a->value.p, v.data(), v.size() * 4);
    return a;
  }
  static std::vector<int32_t> values(const symbol* a) {
    return std::vector<int32_t>(a->value.lp, a->value.lp + a->size);
  }
  int32_t sort(symbol* a, symbol* k, int32_t count = -2) {
    return count == -2 ? lcall("qss.sort", {a, k}) : lcall("qss.sort", {a, k, h.lng(count)});
  }
  int32_t search(int32_t mode, symbol* value, symbol* a, symbol* k, int32_t count = -2) {
    return count == -2 ? lcall("qss.search", {h.lng(mode), value, a, k})
                       : lcall("qss.search", {h.lng(mode), value, a, k, h.lng(count)});
  }
};

std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

TEST_F(QssTest, SortsLongArrays) {
  struct Case {
    std::vector<int32_t> in;
    std::vector<std::array<int32_t, 4>> keys;
    int32_t count;
    std::vector<int32_t> want;
  } cases[] = {
      {{5, -3, 9, 0}, {{1, 0, 0, 0}}, -2, {-3, 0, 5, 9}}, {{5, -3, 9, 0}, {{1, 1, 0, 0}}, -1, {9, 5, 0, -3}},
      {{5, -3, 9, 0}, {{1, 0, 0, 0}}, 2, {-3, 5, 9, 0}},  // only the first two
      {{5, -3, 9, 0}, {{1, 0, 0, 0}}, 0, {5, -3, 9, 0}},  {{42}, {{1, 0, 0, 0}}, -1, {42}},
  };
  for (const Case& c : cases) {
    symbol* a = longs(c.in);
    EXPECT_EQ(sort(a, keys(c.keys), c.count), 0);
    EXPECT_EQ(values(a), c.want);
  }
  // Rows of two longs: the first key descending, then the second ascending.
  symbol* rows = longs({1, 9, 2, 5, 1, 3, 2, 1}, {4, 2});
  EXPECT_EQ(sort(rows, keys({{1, 1, 0, 0}, {2, 0, 0, 0}})), 0);
  EXPECT_EQ(values(rows), (std::vector<int32_t>{2, 1, 2, 5, 1, 3, 1, 9}));
}

TEST_F(QssTest, SortsDoubles) {
  symbol* a = h.array(SYMF_DOUBLE, {5}, "d");
  double in[] = {2.5, NAN, -1.0, 0.0, 1e300};
  memcpy(a->value.p, in, sizeof in);
  EXPECT_EQ(sort(a, keys({{1, 0, 0, 0}})), 0);
  EXPECT_TRUE(std::isnan(a->value.dp[0]));  // not comparable: smaller than all
  EXPECT_EQ(a->value.dp[1], -1.0);
  EXPECT_EQ(a->value.dp[4], 1e300);
}

TEST_F(QssTest, SortsRecordsByTheirFields) {
  // Records: a 2-byte big-endian key, a 4-character name, one byte.
  std::vector<std::string> in = {be16(5) + "beta" + "\x02", be16(-1) + "alfa" + "\x01", be16(0) + "beta" + "\x01",
                                 be16(5) + "alfa" + "\xFF", be16(0) + "alfa" + "\x07"};
  symbol* a = records(in, 7);
  EXPECT_EQ(sort(a, keys({{1, 0, 2, 0}})), 0);
  std::vector<std::string> got = contents(a, 7);
  EXPECT_EQ(got[0], in[1]);  // -1 (0xFFFF) before 0
  EXPECT_EQ(got[1].substr(0, 2), be16(0));
  EXPECT_EQ(got[3].substr(0, 2), be16(5));
  // The name descending, then the unsigned byte ascending.
  EXPECT_EQ(sort(a, keys({{3, 1, 6, 4}, {7, 0, 1, 0}})), 0);
  got = contents(a, 7);
  EXPECT_EQ(got, (std::vector<std::string>{in[2], in[0], in[1], in[4], in[3]}));
}

TEST_F(QssTest, ZeroEndedTextKeys) {
  std::vector<std::string> in = {std::string("ab\0z", 4), std::string("ab\0a", 4), "abc "};
  symbol* a = records(in, 4);
  EXPECT_EQ(sort(a, keys({{1, 2, 6, 4}})), 0);
  std::vector<std::string> got = contents(a, 4);
  EXPECT_EQ(got[2], "abc ");                    // "ab" ends first; the two "ab" records are equal
  EXPECT_EQ(sort(a, keys({{1, 0, 6, 4}})), 0);  // as bytes the tails count
  EXPECT_EQ(contents(a, 4), (std::vector<std::string>{in[1], in[0], in[2]}));
}

TEST_F(QssTest, LargeArraysAreSortedAsStdSortDoes) {
  std::mt19937 rng(3);
  std::vector<std::string> in;
  for (int i = 0; i < 6000; i++) {
    std::string r(12, '\0');
    uint32_t k = rng();
    for (int b = 0; b < 4; b++) r[static_cast<size_t>(b)] = static_cast<char>(k >> (24 - 8 * b));
    snprintf(&r[4], 8, "%07d", i);
    in.push_back(r);
  }
  symbol* a = records(in, 12);
  EXPECT_EQ(sort(a, keys({{1, 0, 3, 0}, {5, 0, 6, 7}})), 0);
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end(), [](const std::string& x, const std::string& y) {
    auto key = [](const std::string& s) {
      return static_cast<int32_t>(uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
                                  uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]));
    };
    return key(x) != key(y) ? key(x) < key(y) : x.substr(4) < y.substr(4);
  });
  EXPECT_EQ(contents(a, 12), want);
}

// Every kind of first key, ascending and descending, with values that
// compare equal though their bytes differ (-0.0 and 0.0, NaNs, texts equal
// up to their end), many equal first keys and a second key behind them:
// the sort gives the order of a stable sort by the keys' comparison.
TEST_F(QssTest, EveryKeyKindSortsAsAStableSortByTheKeys) {
  std::mt19937 rng(11);
  struct kind {
    int32_t type, length;
  } kinds[] = {{1, 0}, {11, 0}, {2, 0}, {3, 0}, {7, 0}, {12, 0}, {4, 0}, {5, 0}, {6, 3}, {6, 10}, {14, 12}};
  auto put_be = [](std::string& r, size_t at, uint32_t v, int bytes) {
    for (int b = 0; b < bytes; b++) r[at + size_t(b)] = static_cast<char>(v >> (8 * (bytes - 1 - b)));
  };
  for (const kind& kd : kinds) {
    for (int32_t flags : {0, 1, 2, 3}) {
      if ((flags & 2) && kd.type != 6 && kd.type != 14) continue;
      SCOPED_TRACE("type " + std::to_string(kd.type) + " length " + std::to_string(kd.length) + " flags " +
                   std::to_string(flags));
      const int32_t len = 16;  // key at 1, then a 2-byte big-endian second key, then the record's number
      std::vector<std::string> in;
      for (int i = 0; i < 3000; i++) {
        std::string r(len, '\0');
        uint32_t pick = rng() % 6;
        switch (kd.type) {
          case 4: {
            float f[] = {-0.0f, 0.0f, NAN, -NAN, 1.5f, -2.25f};
            memcpy(&r[0], &f[pick], 4);
            break;
          }
          case 5: {
            double d[] = {-0.0, 0.0, NAN, -NAN, 1e300, -3.5};
            memcpy(&r[0], &d[pick], 8);
            break;
          }
          case 6:
          case 14:
            for (int32_t b = 0; b < kd.length; b++) r[size_t(b)] = "ab\0\xff"[rng() % 4];
            break;
          default:
            put_be(r, 0, uint32_t(int32_t(pick) - 3) * 0x01010101u, 4);
        }
        put_be(r, 12, rng() % 5, 2);
        r[14] = static_cast<char>(i >> 8);
        r[15] = static_cast<char>(i);
        in.push_back(r);
      }
      symbol* a = records(in, len);
      ASSERT_EQ(sort(a, keys({{1, flags, kd.type, kd.length}, {13, 0, 2, 0}})), 0);
      // The reference: the keys' comparison as the Part gives it.
      auto first = [&](const std::string& x, const std::string& y) -> int {
        const auto* p = reinterpret_cast<const uint8_t*>(x.data());
        const auto* q = reinterpret_cast<const uint8_t*>(y.data());
        auto real = [](double u, double v) {
          if (u < v) return -1;
          if (u > v) return 1;
          if (u == v) return 0;
          return std::isnan(u) ? (std::isnan(v) ? 0 : -1) : 1;
        };
        switch (kd.type) {
          case 1:
          case 11: return p[0] < q[0] ? -1 : p[0] > q[0];
          case 2: {
            int a16 = int16_t(p[0] << 8 | p[1]), b16 = int16_t(q[0] << 8 | q[1]);
            return a16 < b16 ? -1 : a16 > b16;
          }
          case 4: {
            float u, v;
            memcpy(&u, p, 4);
            memcpy(&v, q, 4);
            return real(u, v);
          }
          case 5: {
            double u, v;
            memcpy(&u, p, 8);
            memcpy(&v, q, 8);
            return real(u, v);
          }
          case 6:
          case 14:
            for (int32_t b = 0; b < kd.length; b++) {
              if (p[b] != q[b]) return p[b] < q[b] ? -1 : 1;
              if ((flags & 2) && p[b] == 0) return 0;
            }
            return 0;
          default: {
            auto be = [](const uint8_t* z) { return int32_t(uint32_t(z[0]) << 24 | z[1] << 16 | z[2] << 8 | z[3]); };
            return be(p) < be(q) ? -1 : be(p) > be(q);
          }
        }
      };
      std::vector<std::string> want = in;
      std::stable_sort(want.begin(), want.end(), [&](const std::string& x, const std::string& y) {
        int c = first(x, y);
        if (c) return (flags & 1) ? c > 0 : c < 0;
        return x.substr(12, 2) < y.substr(12, 2);
      });
      EXPECT_EQ(contents(a, len), want);
    }
  }
}

TEST_F(QssTest, Codes) {
  symbol* a = longs({3, 1, 2});
  symbol* k = keys({{1, 0, 0, 0}});
  struct Case {
    const char* what;
    symbol* array;
    symbol* keys;
    int32_t count;
    int32_t code;
  } cases[] = {
      {"no array", h.lng(1), k, -1, -11},
      {"keys not a long array", a, h.array(SYMF_DOUBLE, {1, 4}), -1, -11},
      {"a single string", h.str("abc"), k, -1, -12},
      {"negative count", a, k, -5, -13},
      {"count past the array", a, k, 4, -14},
      {"keys of three columns", a, h.array(SYMF_LONG, {1, 3}), -1, -14},
      {"keys of one dimension", a, h.array(SYMF_LONG, {4}), -1, -14},
      {"33 key rows", a, keys({{1, 0, 0, 0}}, 33), -1, -14},
      {"a key past the element", a, keys({{2, 0, 0, 0}}), -1, -15},
      {"a key before the element", a, keys({{-1, 0, 0, 0}}), -1, -15},
      {"a string key past the record", records({"abcd"}, 4), keys({{3, 0, 3, 0}}), -1, -15},
      {"type 13", records({"abcd"}, 4), keys({{1, 0, 13, 0}}), -1, -16},
      {"type 15 in a string array", records({"abcd"}, 4), keys({{1, 0, 15, 0}}), -1, -16},
      {"no key", a, keys({{0, 0, 0, 0}}), -1, -18},
  };
  for (const Case& c : cases) EXPECT_EQ(sort(c.array, c.keys, c.count), c.code) << c.what;
  EXPECT_EQ(values(a), (std::vector<int32_t>{3, 1, 2}));  // nothing was sorted
  // Missing storage is the zero-pointer error.
  EXPECT_EQ(sort(h.sym(SYMF_LONG | SYMF_ARRAY, "gone"), k), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Zero pointer: name 'gone' in qss.sort");
}

TEST_F(QssTest, SearchModes) {
  // Sorted, with a run of equal elements.
  symbol* a = longs({10, 20, 20, 20, 30, 40});
  symbol* k = keys({{1, 0, 0, 0}});
  struct Case {
    int32_t mode, value, want;
  } cases[] = {
      // Scans.
      {1, 0, 1},
      {2, 0, 6},
      {5, 20, 5},
      {5, 40, -1},
      {6, 20, 2},
      {6, 25, 5},
      {7, 25, -1},
      {7, 30, 5},
      {8, 20, 1},
      {8, 10, -1},
      {9, 25, 2},
      {9, 20, 2},
      {10, 10, 2},
      {3, 20, -1},
      {4, 20, -1},
      {11, 20, -1},
      // Binary searches of the sorted array.
      {0x41, 0, 1},
      {0x42, 0, 6},
      {0x46, 25, 5},
      {0x47, 25, -1},
      {0x47, 40, 6},
      {0x45, 25, 5},
      {0x45, 30, 6},
      {0x45, 40, -1},
      {0x48, 25, 4},
      {0x48, 10, -1},
      {0x49, 35, 5},
      {0x49, 5, -1},
      {0x46, 50, -1},
      {0x49, 50, 6},
      {0x43, 20, -1},
      {0x4A, 10, 2},
      // Over runs: the first of the run, or past it.
      {0x146, 20, 2},
      {0x147, 20, 2},
      {0x145, 20, 5},
      {0x148, 20, 1},
      {0x149, 20, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search(c.mode, h.lng(c.value), a, k), c.want)
        << "mode 0x" << std::hex << c.mode << " " << std::dec << c.value;
  // The binary search stops on one of the equal elements.
  int32_t hit = search(0x47, h.lng(20), a, k);
  EXPECT_TRUE(hit >= 2 && hit <= 4) << hit;
  EXPECT_EQ(search(0x46, h.lng(25), a, k, 3), -1);  // only the first three
  EXPECT_EQ(search(0x41, h.lng(0), a, k, 0), -1);
}

TEST_F(QssTest, SearchValues) {
  std::vector<std::string> in = {be16(1) + "aa", be16(2) + "bb", be16(2) + "cc", be16(7) + "dd"};
  symbol* a = records(in, 4);
  symbol* k2 = keys({{1, 0, 2, 0}, {3, 0, 6, 2}});
  // The value's bytes are laid at the keys' places in order.
  EXPECT_EQ(search(7, h.str(be16(2) + "cc"), a, k2), 3);
  EXPECT_EQ(search(6, h.str(be16(2) + "ca"), a, k2), 3);
  // A whole element (mode 0x80), and keys in another order than their places.
  symbol* rev = keys({{3, 0, 6, 2}, {1, 0, 2, 0}});
  EXPECT_EQ(search(7, h.str("dd" + be16(7)), a, rev), 4);
  EXPECT_EQ(search(0x87, h.str(be16(7) + "dd"), a, rev), 4);
  struct Bad {
    int32_t mode;
    symbol* value;
    symbol* keys;
    int32_t code;
  } bad[] = {
      {0x87, h.lng(7), k2, -21}, {7, h.str("x"), k2, -22}, {0x87, h.str("xyz"), k2, -22},
      {7, h.lng(2), k2, -23},    {7, h.dbl(2.0), k2, -23},
  };
  for (const Bad& b : bad) EXPECT_EQ(search(b.mode, b.value, a, b.keys), b.code) << b.mode;
  // Long arrays take longs or a long array; two keys need two longs.
  symbol* rows = longs({1, 9, 2, 5, 2, 7}, {3, 2});
  symbol* both = keys({{1, 0, 0, 0}, {2, 0, 0, 0}});
  EXPECT_EQ(search(7, longs({2, 7}), rows, both), 3);
  EXPECT_EQ(search(7, h.lng(2), rows, keys({{1, 0, 0, 0}})), 2);
  EXPECT_EQ(search(7, h.lng(2), rows, both), -22);
  EXPECT_EQ(search(7, h.str("ab"), rows, both), -23);
}

}  // namespace
}  // namespace fmttest
