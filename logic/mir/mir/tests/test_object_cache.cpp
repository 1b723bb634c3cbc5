// The object cache over files in a temporary directory: load, find, use
// counts and release, resident objects, probe loads, failures and the listing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace {

// Both lists outlive a single test, so SetUp clears them. A message is stored as its level, a
// colon and its text, so one string comparison checks both.
std::vector<std::string> g_fatal, g_messages;
void cap_fatal(const char* t) { g_fatal.push_back(t); }
void cap_message(int32_t, int level, const char* t) { g_messages.push_back(std::to_string(level) + ":" + t); }
// Static storage keeps the pointer that SetUp puts in h.ds valid after SetUp returns.
const mr_ds_hooks k_ds_object_cache = {.send_message = cap_message};

class ObjectCacheTest : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/objcacheXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    g_fatal.clear();
    g_messages.clear();
    mr_hooks h{};
    h.ds = &k_ds_object_cache;
    vmwire::wire(h, cap_fatal);
    objects_hash_init();
  }
  void TearDown() override {
    vmwire::unwire();
    std::filesystem::remove_all(dir_);
  }
  // Assembles a small object into the directory; returns its path.
  std::string make(const std::string& name, const std::string& object_line, const asm_damage& d = {}) {
    // The path is passed to build as well as naming the file, so the image is tied to the name it
    // is written under; the rename case below depends on that.
    std::string path = dir_ + "/" + name;
    obj_builder b;
    asm_parse_text(&b, object_line + "\n.function main\nJSR_0P abort\nRET\n.end\n");
    std::vector<uint8_t> f = b.build(path, d);
    EXPECT_TRUE(b.errors.empty());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test loads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return path;
  }
};

TEST_F(ObjectCacheTest, LoadFindReleaseFree) {
  std::string path = make("oprog1", "");
  int err = 0;
  ASSERT_EQ(object_find(path.c_str()), nullptr);
  object_record* r = object_load(path.c_str(), &err, false, nullptr, nullptr, false);
  ASSERT_NE(r, nullptr) << (g_fatal.empty() ? "" : g_fatal[0]);
  EXPECT_STREQ(r->descriptor->path, path.c_str());
  EXPECT_EQ(object_find(path.c_str()), r);
  ASSERT_EQ(r->functions.size(), 1u);
  r->use_count = 2;  // two object links
  // object_release returns 0 both while a use remains and when the last one goes, so object_find
  // has to show the difference: 2 to 1 keeps the record, 1 to 0 takes it out, and r is not used
  // after that.
  EXPECT_EQ(object_release(r), 0);
  EXPECT_EQ(object_find(path.c_str()), r);
  EXPECT_EQ(object_release(r), 0);
  EXPECT_EQ(object_find(path.c_str()), nullptr);
}

TEST_F(ObjectCacheTest, ResidentObjectStaysAndIsListed) {
  std::string path = make("oprog2", ".object resident");
  int err = 0;
  object_record* r = object_load(path.c_str(), &err, false, nullptr, nullptr, false);
  ASSERT_NE(r, nullptr);
  r->use_count = 1;
  // Going from 1 to 0 would drop an ordinary object; a resident one stays, so r can be released
  // again and read.
  object_release(r);
  object_release(r);  // below zero: corrected to 0
  EXPECT_EQ(r->use_count, 0);
  EXPECT_EQ(object_find(path.c_str()), r);
  std::string list = object_cache_listing();
  char want[128];
  // The size is rounded up to whole units of 1024 bytes: 1025 bytes give 2. The path is cut to 20
  // characters, which the directory name (19) and the slash already fill, so the object's own name
  // is not part of the match.
  std::snprintf(want, sizeof want, "%6s %4s %4d %5d  %-20.20s;", "Y", "N", 0,
                int((object_memory_size(r) + 1023) / 1024), path.c_str());
  EXPECT_NE(list.find(want), std::string::npos) << list;
}

TEST_F(ObjectCacheTest, ProbeLoadLeavesTheCachedRecord) {
  std::string path = make("oprog3", "");
  int err = 0;
  object_record* r = object_load(path.c_str(), &err, false, nullptr, nullptr, false);
  ASSERT_NE(r, nullptr);
  object_record* p = object_load(path.c_str(), &err, false, nullptr, nullptr, true);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, r);
  EXPECT_EQ(p->functions.size(), 1u);
  EXPECT_TRUE(p->data.empty());  // header and function table only
  EXPECT_EQ(object_find(path.c_str()), r);
  // The probe is a second record for the same path that did not replace r in the cache, so it has
  // its own call to free it.
  object_free_probe(p);
  EXPECT_EQ(object_find(path.c_str()), r);
  r->use_count = 1;
  object_release(r);
}

TEST_F(ObjectCacheTest, FailedLoadsLeaveNothingBehind) {
  int err = 0;
  std::string missing = dir_ + "/onone";
  EXPECT_EQ(object_load(missing.c_str(), &err, false, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(err, -1);
  ASSERT_EQ(g_messages.size(), 1u);
  // The fixed text, and the file that is not there.
  EXPECT_EQ(g_messages[0], "3:Can't read session or object (" + missing + "): the file " + missing + " does not exist");
  g_messages.clear();
  // With the third argument true the same failure sends no message.
  EXPECT_EQ(object_load(missing.c_str(), &err, true, nullptr, nullptr, false), nullptr);
  EXPECT_TRUE(g_messages.empty());

  asm_damage magic;
  magic.bad_magic = true;
  std::string path = make("oprog4", "", magic);
  EXPECT_EQ(object_load(path.c_str(), &err, false, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(err, -2);
  EXPECT_TRUE(g_fatal.empty());
  EXPECT_EQ(object_find(path.c_str()), nullptr);

  // Moved to another name: the name checksum no longer matches.
  std::string good = make("oprog5", "");
  std::string moved = dir_ + "/oother";
  ASSERT_EQ(rename(good.c_str(), moved.c_str()), 0);
  EXPECT_EQ(object_load(moved.c_str(), &err, false, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(err, -1);
  // The list was empty after the silent load, so a count of one also shows that the bad magic load
  // sent no message. The code -1 is shared with the missing file; level and text tell the two
  // apart.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "4:Illegal object '" + moved + "' (error type 1)");
  EXPECT_EQ(object_find(moved.c_str()), nullptr);
}

}  // namespace
