// Copies of files in the shared segment: offered by one run time, taken by
// the next, and refused whenever the copy is not the sound, complete copy
// of the very file that was opened.
#include "general/lib/al_1/al_shmimg.h"

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/test_shm_util.h"

namespace {

struct stat status_of(uint64_t ino, int64_t sec, long nsec, size_t size) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_dev = 8;
  st.st_ino = ino;
  st.st_mtim.tv_sec = sec;
  st.st_mtim.tv_nsec = nsec;
  st.st_size = static_cast<off_t>(size);
  return st;
}

class ShmImage : public ShmTest {
 protected:
  void SetUp() override {
    ShmTest::SetUp();
    ASSERT_TRUE(shm_create(1 << 20, 1, 0, 0));
    adopt(nullptr);
    bytes_.assign(3000, 0);
    for (size_t i = 0; i < bytes_.size(); i++) bytes_[i] = static_cast<unsigned char>(i * 31 + 7);
  }
  void TearDown() override {
    shm_dir_attach(nullptr);
    shm_objlist_attach(nullptr);
    ShmTest::TearDown();
  }
  // A fresh index of the kind SHMTYPE selects.
  void adopt(const char* shmtype) {
    if (shmtype) setenv("SHMTYPE", shmtype, 1);
    else unsetenv("SHMTYPE");
    shm_reset_names();
    shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
    ASSERT_TRUE(shm_adopt_index());
  }
  std::vector<unsigned char> bytes_;
};

TEST_F(ShmImage, OfferedCopiesAreFoundByEveryKindOfIndex) {
  std::snprintf(al_settings.pacc, sizeof al_settings.pacc, "%s", "tst");
  struct {
    const char* shmtype;
    shm_image_id id;
  } cases[] = {
      {nullptr, {SHM_IMAGE_OBJECT, "/z/objs/ottst/otstmain", "ottstmain", "ottstmain"}},
      {"static", {SHM_IMAGE_OBJECT, "/z/objs/ottst/otstmain", "ottstmain", "ottstmain"}},
      {"static", {SHM_IMAGE_CHARSETS, "/z/lib/tss_c6.2", nullptr, "lib/tss_c6.2"}},
  };
  for (const auto& c : cases) {
    adopt(c.shmtype);
    struct stat st = status_of(41, 1700000000, 123, bytes_.size());
    std::vector<unsigned char> got;
    EXPECT_FALSE(shm_image_find(c.id, st, &got)) << c.id.path;
    EXPECT_EQ(shm_image_offer(c.id, st, bytes_.data(), bytes_.size()), 0) << c.id.path;
    ASSERT_TRUE(shm_image_find(c.id, st, &got)) << c.id.path;
    EXPECT_EQ(got, bytes_);
    EXPECT_EQ(shm_image_offer(c.id, st, bytes_.data(), bytes_.size()), 1) << "offered twice";
    shm_image_id other = c.id;
    other.kind = SHM_IMAGE_LOCALES;
    EXPECT_FALSE(shm_image_find(other, st, &got)) << "a copy of another kind";
    EXPECT_TRUE(got.empty());
  }
}

TEST_F(ShmImage, OnlyASoundCopyOfTheOpenedFileIsTaken) {
  const shm_image_id id = {SHM_IMAGE_OBJECT, "/z/objs/ottst/otstmain", "ottstmain", "ottstmain"};
  const struct stat st = status_of(41, 1700000000, 123, bytes_.size());
  ASSERT_EQ(shm_image_offer(id, st, bytes_.data(), bytes_.size()), 0);
  auto* copy = static_cast<unsigned char*>(shm_find_object(id.path, &st));
  ASSERT_NE(copy, nullptr);
  std::vector<unsigned char> got;
  ASSERT_TRUE(shm_image_find(id, st, &got));
  // The same file seen with another status: a changed file is not taken.
  struct {
    const char* what;
    struct stat st;
  } statuses[] = {
      {"another size", status_of(41, 1700000000, 123, bytes_.size() + 1)},
      {"written again within the second", status_of(41, 1700000000, 124, bytes_.size())},
  };
  for (const auto& c : statuses) EXPECT_FALSE(shm_image_find(id, c.st, &got)) << c.what;
  // A copy changed in the segment after it was made.
  struct {
    const char* what;
    size_t offset;
    unsigned char value;
  } damage[] = {
      {"not complete (a writer died)", 8, 0},
      {"another magic", 0, 'X'},
      {"another kind", 12, SHM_IMAGE_CHARSETS},
      {"a byte of the file changed", SHM_IMAGE_HEADER + 100, 0x55},
      {"the checksum changed", 64, 0x01},
      {"a byte count past the segment", 22, 0x7f},
      {"a byte count past the bytes", 16, 0xff},
      {"another file number", 32, 42},
  };
  for (const auto& d : damage) {
    unsigned char was = copy[d.offset];
    copy[d.offset] = d.value == was ? static_cast<unsigned char>(was ^ 1) : d.value;
    EXPECT_FALSE(shm_image_find(id, st, &got)) << d.what;
    EXPECT_TRUE(got.empty()) << d.what;
    copy[d.offset] = was;
  }
  EXPECT_TRUE(shm_image_find(id, st, &got));
  EXPECT_EQ(got, bytes_);
}

TEST_F(ShmImage, OffersLeaveAQuarterOfTheSegmentAndNeedALink) {
  const struct stat small = status_of(50, 1, 0, bytes_.size());
  // Nearly half the segment: the first fits, the second would leave less
  // than a quarter free.
  std::vector<unsigned char> big(400 << 10, 'b');
  const struct stat b1 = status_of(51, 1, 0, big.size()), b2 = status_of(52, 1, 0, big.size());
  EXPECT_EQ(shm_image_offer({SHM_IMAGE_OBJECT, "/z/o/b1", "ob1", "ob1"}, b1, big.data(), big.size()), 0);
  EXPECT_EQ(shm_image_offer({SHM_IMAGE_OBJECT, "/z/o/b2", "ob2", "ob2"}, b2, big.data(), big.size()), -1);
  std::vector<unsigned char> got;
  EXPECT_FALSE(shm_image_find({SHM_IMAGE_OBJECT, "/z/o/b2", "ob2", "ob2"}, b2, &got));
  // Bytes that are not the whole file are not offered.
  EXPECT_EQ(shm_image_offer({SHM_IMAGE_OBJECT, "/z/o/s", "os", "os"}, small, bytes_.data(), 10), -1);
  // Without a link nothing is offered or found.
  while (shm_linked() > 0) unlink_shm();
  EXPECT_EQ(shm_image_offer({SHM_IMAGE_OBJECT, "/z/o/s", "os", "os"}, small, bytes_.data(), bytes_.size()), -1);
  EXPECT_FALSE(shm_image_find({SHM_IMAGE_OBJECT, "/z/o/b1", "ob1", "ob1"}, b1, &got));
}

}  // namespace

namespace {

// The sum covers every byte of every length, the short last word included,
// and the length itself: zeros appended are a change.
TEST(ShmImageChecksum, EveryByteAndTheLengthCount) {
  std::vector<unsigned char> b(41);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<unsigned char>(i * 37 + 11);
  for (size_t n = 0; n <= 40; n++) {
    uint64_t sum = shm_image_checksum(b.data(), n);
    for (size_t i = 0; i < n; i++) {
      for (unsigned char bit : {0x01, 0x80}) {
        b[i] ^= bit;
        EXPECT_NE(shm_image_checksum(b.data(), n), sum) << "length " << n << ", byte " << i;
        b[i] ^= bit;
      }
    }
    std::vector<unsigned char> padded(b.begin(), b.begin() + static_cast<long>(n));
    padded.push_back(0);
    EXPECT_NE(shm_image_checksum(padded.data(), padded.size()), sum) << "length " << n << " and a zero";
  }
}

}  // namespace
