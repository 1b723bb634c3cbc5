// The protocol's decoders under a mutation fuzz of a recorded exchange: the
// client script runs against the real server (in a child, over a socket
// pair) while its requests and replies are recorded; then mutated copies go
// to the server's request decoder and the client's reply decoder. The
// sanitizers of the test build catch what goes wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/fs/fs_fuzz.h"
#include "peers/fs/fs_peer.h"

namespace {

std::string g_requests, g_replies;

void record(const std::string& base) { ASSERT_TRUE(fs_record_exchange(base.c_str(), &g_requests, &g_replies)); }

// Applies a few random edits: byte flips, boundary values in 16- and
// 32-bit fields, insertions, deletions, duplications and a cut.
std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  static const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 100, 127};
  int edits = 1 + static_cast<int>(pick(6));
  for (int e = 0; e < edits; e++) {
    size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 2: {
        uint32_t v = edges[pick(sizeof edges / sizeof edges[0])];
        char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
        size_t w = pick(2) ? 2 : 4;
        for (size_t i = 0; i < w && at + i < s.size(); i++) s[at + i] = b[4 - w + i];
        break;
      }
      case 3: s.insert(at, std::string(1 + pick(16), static_cast<char>(pick(256)))); break;
      case 4: s.erase(at, 1 + pick(32)); break;
      case 5:
        if (!s.empty()) {
          size_t from = pick(s.size());
          s.insert(at, s.substr(from, 1 + pick(64)));
        }
        break;
      case 6: s.resize(at); break;
    }
  }
  return s;
}

TEST(FsFuzz, RecordedExchangeCoversEveryRequest) {
  char t[] = "/tmp/fsfuzzXXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  record(t);
  std::system((std::string("rm -rf '") + t + "'").c_str());
  ASSERT_FALSE(g_requests.empty());
  ASSERT_FALSE(g_replies.empty());
  std::set<int> codes;
  static fs_request rq;
  al_stream* rd = smemopen(g_requests.data(), g_requests.size(), "r");
  int r;
  while ((r = fs_read_request(rd, &rq)) > 0) {
    codes.insert(rq.code);
    if (rq.code == FS_WRITE) fs_drop(rd, rq.count);
  }
  EXPECT_EQ(r, 0);
  sclose(rd);
  codes.insert(FS_END);  // the last request of the recording
  std::set<int> all;
  for (int c = 100; c <= 127; c++)
    if (c != 110 && c != 114 && c != 118) all.insert(c);
  EXPECT_EQ(codes, all);
}

TEST(FsFuzz, DecodersSurviveMutations) {
  char t[] = "/tmp/fsfuzzXXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  record(t);
  std::system((std::string("rm -rf '") + t + "'").c_str());
  std::string requests = g_requests, replies = g_replies;
  fs_fuzz_requests(reinterpret_cast<const uint8_t*>(requests.data()), requests.size());
  fs_fuzz_replies(reinterpret_cast<const uint8_t*>(replies.data()), replies.size());
  std::mt19937 rng(20240601);
  for (int i = 0; i < 10000; i++) {
    std::string rq = mutate(requests, rng);
    fs_fuzz_requests(reinterpret_cast<const uint8_t*>(rq.data()), rq.size());
    std::string rp = mutate(replies, rng);
    fs_fuzz_replies(reinterpret_cast<const uint8_t*>(rp.data()), rp.size());
  }
  // Nothing is left behind: no stream and no connection.
  EXPECT_EQ(stream_list_head(), nullptr);
  EXPECT_EQ(host_node("fz!/x"), nullptr);
}

}  // namespace
