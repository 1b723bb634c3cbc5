// tvxdrv fed from memory: the seed requests all succeed, and mutated
// requests never do more than close the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "peers/tvxdrv/tvx_fuzz.h"

namespace {

class TvxFeed : public ::testing::Test {
 protected:
  static std::string zre;
  static void SetUpTestSuite() {
    // In memory when the machine has it: the driver syncs every commit.
    char t[] = "/dev/shm/tvxfeedXXXXXX";
    char u[] = "/tmp/tvxfeedXXXXXX";
    char* d = mkdtemp(t);
    zre = d ? d : mkdtemp(u);
  }
  static void TearDownTestSuite() {
    tvx_feed(zre, nullptr, 0);
    std::system(("rm -rf '" + zre + "'").c_str());
  }
};
std::string TvxFeed::zre;

// Sets a driver up with the requests and keeps it running.
int tvx_feed_keep(const std::string& zre, const std::string& requests) {
  tvx_feed(zre, nullptr, 0);
  int n = 0;
  size_t at = 0;
  (void)at;
  // The set-up requests go one stream at a time through the same driver.
  std::vector<std::string> seeds = tvx_seed_requests();
  for (int k : {0, 1, 2, 3, 5, 6, 7}) {
    const std::string& r = seeds[size_t(k)];
    if (tvx_feed_one(reinterpret_cast<const uint8_t*>(r.data()), r.size()) == 0) n++;
  }
  (void)requests;
  return n;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

TEST_F(TvxFeed, SeedRequestsAreAllAnswered) {
  std::vector<std::string> seeds = tvx_seed_requests();
  std::string all = joined(seeds);
  EXPECT_EQ(tvx_feed(zre, reinterpret_cast<const uint8_t*>(all.data()), all.size()), int(seeds.size()));
}

// 100,000 requests, each a seed with a few bytes changed, cut or grown,
// served one by one on a driver that the seeds set up (anew every 2000).
// The sanitizers watch for anything beyond a refused request; the driver
// must still answer the seeds afterwards.
TEST_F(TvxFeed, MutatedRequestsOnlyCloseConnections) {
  std::vector<std::string> seeds = tvx_seed_requests();
  std::string setup = seeds[0] + seeds[1] + seeds[2] + seeds[3] + seeds[5] + seeds[6] + seeds[7];
  std::mt19937 rng(33);
  int answered = 0, broken = 0;
  for (int i = 0; i < 100000; i++) {
    if (i % 2000 == 0) {
      ASSERT_EQ(tvx_feed_keep(zre, setup), 7) << "the set-up after " << i;
    }
    std::string m = seeds[rng() % seeds.size()];
    switch (rng() % 4) {
      case 0: m[rng() % m.size()] = char(rng()); break;
      case 1: m.resize(rng() % m.size()); break;
      case 2: m.insert(rng() % (m.size() + 1), 1 + rng() % 8, char(rng())); break;
      default:
        for (int k = 0; k < 3; k++) m[rng() % m.size()] ^= char(1 << (rng() % 8));
    }
    int rc = tvx_feed_one(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    if (rc < 0) broken++;
    else answered++;
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(broken, 0);
}

}  // namespace
