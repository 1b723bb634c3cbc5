// Directory listings and the file and path built-ins as a 4GL process calls
// them, on a temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "builtins/tests/test_file_fixture.h"
#include "general/lib/al_1/al_path.h"

namespace vmtest {
namespace {

using FileOps = FileTableTest;

// Checks the directory listings and the file and path built-ins against real files in the
// fixture's temporary directory. Listings are read entry by entry from a handle until an empty
// name marks the end, and are compared as sets because the order is not fixed. The results of the
// file calls are checked against stat and std::filesystem. Success and failure codes differ from
// call to call, so the expected numbers below are part of the behaviour being kept.
TEST_F(FileOps, ListingByMaskAndRewind) {
  std::filesystem::create_directories(path("tree/sub/deeper"));
  write_file("tree/a.txt", "12345");
  write_file("tree/b.txt", "1");
  write_file("tree/sub/c.txt", "1");
  int32_t h = call("dir.open", {c.str(path("tree"))});
  ASSERT_GT(h, 0);
  struct mask_case {
    int32_t mask;
    std::set<std::string> names;
  };
  // Mask 0 gives everything, 4 the files and 1 the directories. c.txt lies one level down and the
  // dot entries are left out, so neither appears in these sets.
  const mask_case cases[] = {{0, {"a.txt", "b.txt", "sub"}}, {4, {"a.txt", "b.txt"}}, {1, {"sub"}}};
  for (const mask_case& m : cases) {
    // The loop below reads to the end, so each mask needs the listing to start again.
    EXPECT_EQ(call("dir.rewind", {c.lng(h)}), 0);
    std::set<std::string> got;
    for (;;) {
      std::string n = scall("dir.entry", {c.lng(h), c.lng(m.mask)});
      if (n.empty()) break;
      got.insert(n);
    }
    EXPECT_EQ(got, m.names) << "mask " << m.mask;
  }
  EXPECT_EQ(scall("dir.entry", {c.lng(h), c.lng(0)}), "") << "the end of the listing";
  EXPECT_EQ(call("dir.rewind", {c.lng(h)}), 0);
  symbol *type = c.lng(0), *size = c.lng(0), *perm = c.lng(0);
  std::string first = scall("dir.entry", {c.lng(h), c.lng(4), type, size, perm});
  EXPECT_EQ(type->value.l, 4);
  // Either file may come first, so the expected size depends on the name returned: 5 for a.txt, 1
  // for b.txt.
  EXPECT_EQ(size->value.l, first == "a.txt" ? 5 : 1);
  EXPECT_EQ(perm->value.l & 3, 3);

  set_e(0);
  EXPECT_EQ(scall("dir.entry", {c.lng(h), c.lng(8)}), "");
  EXPECT_EQ(e(), 0) << "a bad mask leaves e alone";
  EXPECT_EQ(call("dir.close", {c.lng(h)}), 0);

  int32_t f = call("seq.open", {c.str(path("tree/a.txt")), c.str("r")});
  // The handle is valid but belongs to a file, so the listing must refuse it with 9 (EBADF).
  EXPECT_EQ(scall("dir.entry", {c.lng(f), c.lng(0)}), "");
  EXPECT_EQ(e(), 9) << "a file handle";
  set_e(0);
  EXPECT_EQ(call("dir.rewind", {c.lng(f)}), -1);
  EXPECT_EQ(e(), 9);

  EXPECT_EQ(call("dir.open", {c.str(path("nothing"))}), -2);
  // Tree entries are full paths, not the bare names that dir.open gives.
  int32_t t = call("dir.open.tree", {c.str(path("tree")), c.lng(-1)});
  std::set<std::string> all;
  for (std::string n; !(n = scall("dir.entry", {c.lng(t), c.lng(0)})).empty();) all.insert(n);
  EXPECT_TRUE(all.count(path("tree/sub/deeper"))) << "negative depth lists the whole tree";
  int32_t one = call("dir.open.tree", {c.str(path("tree")), c.lng(1)});
  std::set<std::string> top;
  for (std::string n; !(n = scall("dir.entry", {c.lng(one), c.lng(0)})).empty();) top.insert(n);
  // Depth 1 must not reach into sub.
  EXPECT_FALSE(top.count(path("tree/sub/c.txt")));
}

TEST_F(FileOps, CopyMoveRemoveAndTheirResults) {
  write_file("src", "payload");
  // A stale value, to show that a successful copy resets e.
  set_e(77);
  EXPECT_EQ(call("file.cp", {c.str(path("src")), c.str(path("copy"))}), 1);
  EXPECT_EQ(e(), 0) << "cleared before the copy";
  EXPECT_EQ(read_file("copy"), "payload");
  // A move answers 0 on success, while copy and remove answer 1.
  EXPECT_EQ(call("file.mv", {c.str(path("copy")), c.str(path("moved"))}), 0);
  EXPECT_FALSE(std::filesystem::exists(path("copy")));
  EXPECT_EQ(call("file.rm", {c.str(path("moved"))}), 1);
  EXPECT_EQ(call("file.rm", {c.str(path("moved"))}), -1);
  EXPECT_EQ(e(), 2);
  EXPECT_EQ(call("file.cp", {c.str(path("none")), c.str(path("x"))}), -1);
  EXPECT_EQ(e(), 2);
  // A copy whose source is missing must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(path("x")));

  EXPECT_EQ(call("mkdir", {c.str(path("d"))}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path("d")));
  // Gives the directory an entry, so that rmdir has to fail.
  write_file("d/f", "");
  EXPECT_EQ(call("rmdir", {c.str(path("d"))}), -1);
  EXPECT_EQ(e(), ENOTEMPTY);
  EXPECT_EQ(call("file.chmod", {c.str(path("d/f")), c.lng(0600)}), 0);
  EXPECT_EQ(std::filesystem::status(path("d/f")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct stat before {};
  stat(path("d/f").c_str(), &before);
  // The call reports success although the user id compared below must not change.
  EXPECT_EQ(call("file.chown", {c.str(path("d/f")), c.str("root"), c.str("root")}), 0);
  struct stat after {};
  stat(path("d/f").c_str(), &after);
  EXPECT_EQ(before.st_uid, after.st_uid) << "a local owner stays";
}

TEST_F(FileOps, StatusOutputsInOrder) {
  write_file("s", "abc");
  // The outputs are size, change time, modification time and access time, in that order; swapped
  // times could go unnoticed here, as a new file often has equal ones.
  symbol *size = c.lng(0), *ctime = c.lng(0), *mtime = c.lng(0), *atime = c.lng(0);
  EXPECT_EQ(call("file.stat", {c.str(path("s")), size, ctime, mtime, atime}), 0);
  struct stat st {};
  stat(path("s").c_str(), &st);
  EXPECT_EQ(size->value.l, 3);
  EXPECT_EQ(ctime->value.l, int32_t(st.st_ctime));
  EXPECT_EQ(mtime->value.l, int32_t(st.st_mtime));
  EXPECT_EQ(atime->value.l, int32_t(st.st_atime));
  symbol *ssize = c.lng(0), *mode = c.lng(0), *ino = c.lng(0);
  EXPECT_EQ(call("stat.info", {c.str(path("s")), ssize, mode, ino}), 0);
  EXPECT_EQ(ssize->value.l, 3);
  EXPECT_EQ(mode->value.l, int32_t(st.st_mode));
  // Just the low 16 bits of the inode number are delivered: 0x12345 would arrive as 0x2345. It is
  // therefore not a unique file identity.
  EXPECT_EQ(ino->value.l, int32_t(st.st_ino & 0xffff));
  // A failed status call returns the error number itself, positive, and not -1.
  EXPECT_EQ(call("file.stat", {c.str(path("none"))}), 2);
  EXPECT_EQ(call("stat.info", {c.str(path("none"))}), 2);

  symbol *type = c.lng(-1), *vol = c.str("untouched", 40);
  EXPECT_EQ(call("disk.info", {c.str(dir_), type}), 0);
  EXPECT_GT(type->value.l, 0);
  // Starts at -1, so the check below can tell an untouched output from one that was filled.
  symbol* type5 = c.lng(-1);
  call("disk.info", {c.str(dir_), type5, vol, c.lng(0), c.lng(0)});
  EXPECT_EQ(type5->value.l, -1) << "more than four arguments fill nothing";
  EXPECT_EQ(text_of(vol), "untouched");
}

TEST_F(FileOps, PathnameByKindLetter) {
  // Objects of this test installation resolve as the fixture's object_path.
  std::string found = object_path("osioidle");
  symbol* out = c.str("", 256);
  // The kind is judged by its first letter: "Object" works here as "O" does below.
  EXPECT_EQ(call("pathname", {c.str("osioidle"), c.str("Object"), out}), 0);
  EXPECT_EQ(text_of(out), found);
  symbol* out2 = c.str("", 256);
  // A missing object gives 2 (ENOENT), yet the output is still filled.
  EXPECT_EQ(call("pathname", {c.str("osionone"), c.str("O"), out2}), 2);
  EXPECT_EQ(text_of(out2), object_path("osionone")) << "where the file would be made";
  symbol* out3 = c.str("", 256);
  // X is no known kind: the result is -1 and the name comes back unchanged.
  EXPECT_EQ(call("pathname", {c.str("abc"), c.str("Xray"), out3}), -1);
  EXPECT_EQ(text_of(out3), "abc");
  symbol* out4 = c.str("", 256);
  // The semicolon makes the name invalid, and the error number comes back positive.
  EXPECT_EQ(call("pathname", {c.str("a;/etc/passwd"), c.str("O"), out4}), EINVAL)
      << "a name cannot add alternatives";
}

}  // namespace
}  // namespace vmtest
