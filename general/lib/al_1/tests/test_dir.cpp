// Directory handles, drives, the local copy and move, the current directory
// and the wrappers, on temporary trees.
#include "general/lib/al_1/al_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_fault.h"

namespace {

// Gives each test a private temporary directory and helpers to fill it, read files back and list a
// handle.
class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/al_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Handles live in one table for the whole process, so any left open by a failed test are
    // closed here; the test that fills all the slots depends on that. Closing a slot that is not
    // open just returns -3.
    for (int h = 0; h < DIR_SLOTS; h++) al_closedir(h);
    // Some tests leave read-only entries behind, so write permission is given back before the tree
    // is removed.
    std::system(("chmod -R u+w '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }
  std::string put(const std::string& rel, const std::string& body, mode_t mode = 0644) {
    std::string p = dir_ + "/" + rel;
    std::ofstream(p, std::ios::binary) << body;
    // Set after writing, as a mode of 0444 would otherwise stop the write. An explicit chmod also
    // gives the exact mode whatever the umask is.
    chmod(p.c_str(), mode);
    return p;
  }
  std::string sub(const std::string& rel) {
    std::string p = dir_ + "/" + rel;
    mkdir(p.c_str(), 0755);
    return p;
  }
  static std::string text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // "name type perm size" of every entry the mask lets through, sorted.
  static std::vector<std::string> listing(int h, int mask = 0) {
    std::vector<std::string> out;
    while (const dir_entry* e = al_readdir(h, mask)) {
      EXPECT_EQ(e->len, std::strlen(e->name));
      out.push_back(std::string(e->name) + " " + std::to_string(e->type) + " " + std::to_string(e->perm) + " " +
                    std::to_string(e->size));
    }
    // Directories are read in no defined order, so the result is sorted before it is compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(Dir, EntriesTypesAndPermissions) {
  put("a.txt", "hello");
  put("run.sh", "#!/bin/sh\n", 0755);
  put("a.b.exe", "x");  // no execute bit: the extension means nothing here
  put("ro", "abc", 0444);
  sub("d");
  symlink("a.txt", (dir_ + "/link").c_str());
  // A link is reported as its target, so link shows the 5 bytes of a.txt. A link without a target
  // is reported as itself: 7 is the length of the text nowhere.
  symlink("nowhere", (dir_ + "/dangling").c_str());
  // The caller may write a read-only file only as the superuser.
  std::string ro_perm = geteuid() == 0 ? "3" : "1";
  int h = al_opendir(dir_.c_str(), nullptr);
  ASSERT_GE(h, 0);
  // Each text reads name, type, permissions, size. Type 1 is a directory and 4 a file; in the
  // permissions 1 stands for reading, 2 for writing and 4 for executing, so 7 is all three.
  EXPECT_EQ(listing(h), (std::vector<std::string>{"a.b.exe 4 3 1", "a.txt 4 3 5", "d 1 3 0", "dangling 4 1 7",
                                                  "link 4 3 5", "ro 4 " + ro_perm + " 3", "run.sh 4 7 10"}));
  ASSERT_EQ(al_rewinddir(h), 0);
  EXPECT_EQ(listing(h, DIR_T_FILE).size(), 6u);
  ASSERT_EQ(al_rewinddir(h), 0);
  EXPECT_EQ(listing(h, DIR_T_DIR), std::vector<std::string>{"d 1 3 0"});
  ASSERT_EQ(al_rewinddir(h), 0);
  errno = 0;
  // A mask with an unknown bit is refused with EINVAL, which sets it apart from the plain null at
  // the end of a listing.
  EXPECT_EQ(al_readdir(h, 8), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(al_readdir(h, -1), nullptr);
  EXPECT_EQ(al_closedir(h), 0);
  EXPECT_EQ(al_closedir(h), -3);
  EXPECT_EQ(al_rewinddir(h), -3);
  EXPECT_EQ(al_readdir(h, 0), nullptr);
  // 64 is the first number past the table, whose slots run from 0 to 63.
  for (int bad : {-1, 64, 1000}) {
    EXPECT_EQ(al_closedir(bad), -3);
    EXPECT_EQ(al_rewinddir(bad), -3);
    EXPECT_EQ(al_readdir(bad, 0), nullptr);
  }
  errno = 0;
  // -2 means the directory could not be opened, and errno tells why; -1 is kept for a full table
  // and -3 for a handle that is not open.
  EXPECT_EQ(al_opendir((dir_ + "/none").c_str(), nullptr), -2);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(al_opendir((dir_ + "/a.txt").c_str(), nullptr), -2);
}

TEST_F(Dir, SixtyFourHandlesAtMostEmptiesIncluded) {
  sub("empty");
  put("f", "x");
  std::vector<int> handles;
  for (int i = 0; i < DIR_SLOTS; i++) {
    // Every second handle is on an empty directory, which must take up a slot like any other.
    // handles[1] is one of these, so reading it gives null at once.
    int h = al_opendir((dir_ + (i % 2 ? "/empty" : "")).c_str(), nullptr);
    ASSERT_GE(h, 0) << i;
    handles.push_back(h);
  }
  std::set<int> distinct(handles.begin(), handles.end());
  EXPECT_EQ(distinct.size(), 64u);
  EXPECT_EQ(*distinct.begin(), 0);
  EXPECT_EQ(*distinct.rbegin(), 63);
  errno = 0;
  EXPECT_EQ(al_opendir(dir_.c_str(), nullptr), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(al_opendir_tree(dir_.c_str(), nullptr, 0), -1);
  EXPECT_EQ(al_readdir(handles[1], 0), nullptr);  // an empty listing
  EXPECT_EQ(al_closedir(handles[1]), 0);
  // The slot just closed is the only free one, so the new handle must get that number.
  EXPECT_EQ(al_opendir(dir_.c_str(), nullptr), handles[1]);
}

TEST_F(Dir, TreesByDepth) {
  put("top", "1");
  sub("a");
  put("a/x", "22");
  sub("a/b");
  put("a/b/y", "333");
  // Following this link would lead back into a again and again, so an unlimited walk ends only
  // because links are not entered.
  symlink(".", (dir_ + "/a/loop").c_str());  // listed, never entered
  struct Case {
    int depth;
    std::vector<std::string> names;
  } cases[] = {
      {1, {"a", "top"}},
      {2, {"a", "a/b", "a/loop", "a/x", "top"}},
      {0, {"a", "a/b", "a/b/y", "a/loop", "a/x", "top"}},
      {-5, {"a", "a/b", "a/b/y", "a/loop", "a/x", "top"}},
  };
  // Depth counts levels: 1 lists just the directory itself, 2 also what its subdirectories hold.
  // Zero and negative values mean no limit.
  for (const Case& c : cases) {
    // A trailing slash must not be doubled in the names: with two slashes the part cut off below
    // would start with a slash and match no expected name.
    for (const std::string& path : {dir_, dir_ + "/"}) {
      int h = al_opendir_tree(path.c_str(), nullptr, c.depth);
      ASSERT_GE(h, 0);
      std::vector<std::string> names;
      std::vector<std::string> order;
      while (const dir_entry* e = al_readdir(h, 0)) {
        std::string n = e->name;
        ASSERT_EQ(n.compare(0, dir_.size() + 1, dir_ + "/"), 0) << n;
        names.push_back(n.substr(dir_.size() + 1));
      }
      // Keeps the order of reading before names is sorted, for the parent-before-child check.
      order = names;
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.names) << c.depth << " " << path;
      // Depth first: a directory comes before what it holds.
      auto at = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
      if (c.depth != 1) {
        EXPECT_LT(at("a"), at("a/x"));
      }
      al_closedir(h);
    }
  }
  EXPECT_EQ(al_opendir_tree((dir_ + "/none").c_str(), nullptr, 0), -2);
}

// The allocator is passed as a plain function, which cannot carry state, so the call count and the
// blocks are kept in globals.
size_t g_alloc_calls;
std::vector<std::unique_ptr<char[]>> g_blocks;
void* caller_alloc(size_t n) {
  g_alloc_calls++;
  g_blocks.emplace_back(new char[n]);
  return g_blocks.back().get();
}

TEST_F(Dir, EntriesFromTheCallersAllocator) {
  put("one", "1");
  put("two", "2");
  g_alloc_calls = 0;
  int h = al_opendir(dir_.c_str(), caller_alloc);
  ASSERT_GE(h, 0);
  // All entries are built when the directory is opened, one allocation for each, so both calls
  // have happened before the first read.
  EXPECT_EQ(g_alloc_calls, 2u);
  const dir_entry* e = al_readdir(h, 0);
  ASSERT_NE(e, nullptr);
  bool inside = false;
  // The entry must start exactly where one of the handed-out blocks starts.
  for (auto& b : g_blocks) inside |= reinterpret_cast<const char*>(e) == b.get();
  EXPECT_TRUE(inside);
  // Closing must not free these blocks, as g_blocks owns them and deletes them in the clear that
  // follows.
  EXPECT_EQ(al_closedir(h), 0);  // the blocks stay the caller's
  g_blocks.clear();
}

TEST_F(Dir, DrivesAndTheRoot) {
  // As a C string this is two backslashes and a dot, the special name that lists drives instead of
  // a directory.
  int h = al_opendir("\\\\.", nullptr);
  ASSERT_GE(h, 0);
  bool root = false;
  int n = 0;
  while (const dir_entry* e = al_readdir(h, 0)) {
    n++;
    EXPECT_EQ(e->type, DIR_T_DIR);
    EXPECT_EQ(e->perm, 3u);
    EXPECT_EQ(e->size, 0u);
    root |= std::string(e->name) == "/";
  }
  EXPECT_TRUE(root);
  EXPECT_GT(n, 1);
  al_closedir(h);
  // "/" is the root directory, not the drive list.
  h = al_opendir("/", nullptr);
  ASSERT_GE(h, 0);
  bool tmp = false;
  while (const dir_entry* e = al_readdir(h, DIR_T_DIR)) tmp |= std::string(e->name) == "tmp";
  EXPECT_TRUE(tmp);
  al_closedir(h);
}

TEST_F(Dir, DriveInformation) {
  int type = -1;
  char name[64];
  uint32_t serial = 0;
  // A leftover error is planted so that the check below proves that success sets errno to 0.
  errno = 5;
  ASSERT_EQ(al_drive_info(dir_.c_str(), &type, name, sizeof name, &serial), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(type >= 2 && type <= 6) << type;
  struct statvfs v;
  ASSERT_EQ(statvfs(dir_.c_str(), &v), 0);
  // The serial number is the low 32 bits of the file system id that statvfs reports.
  EXPECT_EQ(serial, static_cast<uint32_t>(v.f_fsid));
  EXPECT_GT(std::strlen(name), 0u);
  // The volume name is cut to the buffer.
  char small[2] = {'x', 'x'};
  ASSERT_EQ(al_drive_info(dir_.c_str(), &type, small, sizeof small, nullptr), 0);
  EXPECT_EQ(small[1], '\0');
  struct stat shm;
  if (stat("/dev/shm", &shm) == 0) {
    ASSERT_EQ(al_drive_info("/dev/shm", &type, name, sizeof name, &serial), 0);
    EXPECT_EQ(type, 6);  // a RAM disk
  }
  for (const char* path : {"/no/such/path", "/proc"}) {
    errno = 0;
    EXPECT_EQ(al_drive_info(path, &type, name, sizeof name, &serial), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
    // Both paths fail with the same errno but differ in type: 1 for the path that does not exist,
    // 0 for /proc. The second character of the path tells the two cases apart.
    EXPECT_EQ(type, path[1] == 'n' ? 1 : 0) << path;
  }
}

TEST_F(Dir, CopyLeavesTheSameFileAlone) {
  std::string a = put("a", "original");
  link(a.c_str(), (dir_ + "/hard").c_str());
  symlink("a", (dir_ + "/soft").c_str());
  // The same file is reached by its own name, a hard link, a symbolic link and a longer path, so
  // comparing names would not be enough. Emptying the destination before noticing would destroy
  // the source. The call reports success and leaves EPERM in errno as the only sign.
  for (std::string other : {a, dir_ + "/hard", dir_ + "/soft", dir_ + "/./a"}) {
    errno = 0;
    EXPECT_EQ(al_local_copy(a.c_str(), other.c_str()), 0) << other;
    EXPECT_EQ(errno, EPERM) << other;
    EXPECT_EQ(text(a), "original") << other;
  }
  std::string big(10000, 'z');
  // One odd byte inside the text shows up a lost or shifted piece that identical characters would
  // hide.
  big[4095] = 'q';
  std::string src = put("big", big);
  std::string dst = dir_ + "/copy";
  put("copy", "an older and longer text that must go entirely, every byte of it..........."
              "...................................................................................");
  EXPECT_EQ(al_local_copy(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(text(dst), big);
}

TEST_F(Dir, FailedCopiesLeaveNoDestination) {
  sub("d");
  std::string dst = dir_ + "/out";
  errno = 0;
  // On Linux a directory can be opened for reading and only the read fails, so this reaches a
  // later step than the missing source below.
  EXPECT_EQ(al_local_copy((dir_ + "/d").c_str(), dst.c_str()), -1);  // reading a directory fails
  EXPECT_EQ(errno, EISDIR);
  EXPECT_NE(access(dst.c_str(), F_OK), 0);
  EXPECT_EQ(al_local_copy((dir_ + "/none").c_str(), dst.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(access(dst.c_str(), F_OK), 0);
  std::string src = put("s", "x");
  EXPECT_EQ(al_local_copy(src.c_str(), (dir_ + "/none/out").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A copy failed at each of its descriptor calls in turn (open, read, write,
// close: a full disk anywhere) fails with the error, leaves no destination
// and keeps the source, unless the failure could not harm the copy; past
// the last call it copies everything.
TEST_F(Dir, CopyFailedAtEachCallLeavesNoDestination) {
  std::string body;
  for (int i = 0; i < 2500; i++) body += "line" + std::to_string(i) + "\n";  // several read blocks
  std::string src = put("big", body);
  std::string dst = dir_ + "/copy";
  int failures = 0;
  for (int k = 0; k < 64; k++) {
    SCOPED_TRACE("call " + std::to_string(k));
    // Lets k calls through and fails the next one with ENOSPC, so the rounds move the failure
    // along the copy one call at a time.
    os_fault_set(OS_FAULT_FD, ENOSPC, k, 1);
    errno = 0;
    int rc = al_local_copy(src.c_str(), dst.c_str());
    // errno and the hit count are taken before the fault is cleared, and the fault is cleared
    // before the checks do file work of their own.
    int e = errno;
    bool hit = os_fault_hits(OS_FAULT_FD) > 0;
    os_fault_clear(OS_FAULT_FD);
    // The copy finished before reaching call k, so every call has had its turn and the loop ends.
    // 64 is just an upper limit.
    if (!hit) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(text(dst), body);
      break;
    }
    if (rc == 0) {
      // A failure that cannot harm the copy (closing the source).
      EXPECT_EQ(text(dst), body);
      // The next round must start without a destination, or a leftover file would look like a
      // damaged copy.
      ASSERT_EQ(unlink(dst.c_str()), 0);
      continue;
    }
    failures++;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(e, ENOSPC);
    EXPECT_NE(access(dst.c_str(), F_OK), 0) << "a damaged copy was left";
    EXPECT_EQ(text(src), body);
  }
  // Also fails if the faults never took effect, since the first round would then end the loop with
  // no failures counted.
  EXPECT_GE(failures, 6);  // two opens, reads and writes, the close of the copy
}

TEST_F(Dir, MoveRenamesAndReplaces) {
  std::string a = put("a", "A");
  std::string b = put("b", "old B");
  EXPECT_EQ(al_local_move(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(text(b), "A");
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  // A missing source fails and leaves the destination.
  EXPECT_EQ(al_local_move(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(text(b), "A");
  // A rename that cannot happen keeps the destination too.
  sub("full");
  put("full/x", "x");
  std::string c = put("c", "C");
  // A file cannot be renamed over a directory, and both the file and the directory's contents must
  // survive the attempt.
  EXPECT_EQ(al_local_move(c.c_str(), (dir_ + "/full").c_str()), -1);
  EXPECT_EQ(text(dir_ + "/full/x"), "x");
  EXPECT_EQ(text(c), "C");
  // Skipped for the superuser, whom permission bits do not hold back. A plain rename needs write
  // access to the directory, not to the file, so the move has to check the source itself to give
  // EACCES.
  if (geteuid() != 0) {
    std::string ro = put("ro", "r", 0444);
    EXPECT_EQ(al_local_move(ro.c_str(), (dir_ + "/ro2").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
  }
}

TEST_F(Dir, MoveAcrossFileSystems) {
  struct stat here, shm;
  // rename works only within one file system, so two different devices are needed to make the move
  // copy the file and then remove the source.
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/al_dir_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = tmpl;
  std::string src = put("exe", "#!/bin/sh\n", 0750);
  std::string dst = other + "/moved";
  EXPECT_EQ(al_local_move(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(text(dst), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  // The copy is a new file, so the mode has to be carried over; the execute bits would be lost
  // otherwise.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_NE(access(src.c_str(), F_OK), 0);
  // Nothing but the destination is left behind.
  int h = al_opendir(other.c_str(), nullptr);
  EXPECT_EQ(listing(h).size(), 1u);
  al_closedir(h);
  std::system(("rm -rf '" + other + "'").c_str());
}

TEST_F(Dir, CurrentDirectoryAndWrappers) {
  char first[1100];
  ASSERT_EQ(al_getcwd(first, sizeof first), first);
  char now[1100];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  // Only the process moves here. The library must still answer with the directory it gave first,
  // so the comparison is with first and not with the real one. The real directory is restored soon
  // after, before TearDown deletes the temporary tree.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  char again[1100];
  al_getcwd(again, sizeof again);
  EXPECT_STREQ(again, first);  // asked once, then kept
  ASSERT_EQ(chdir(now), 0);
  // With no buffer given, the result is allocated and belongs to the caller, who releases it with
  // mal_free.
  char* own = al_getcwd(nullptr, 0);
  EXPECT_STREQ(own, first);
  mal_free(own);
  char cut[4];
  al_getcwd(cut, sizeof cut);
  EXPECT_EQ(std::string(cut), std::string(first).substr(0, 3));

  std::string f = put("f", "x");
  // The set-user-id bit is dropped and only the nine permission bits are applied, so 04751 ends as
  // 0751.
  EXPECT_EQ(al_chmod(f.c_str(), 04751), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(al_access(f.c_str(), R_OK), 0);
  std::string d = dir_ + "/made";
  EXPECT_EQ(al_mkdir(d.c_str(), 0), 0);
  EXPECT_EQ(al_is_directory(d.c_str()), 1);
  EXPECT_EQ(al_is_directory(f.c_str()), 0);
  // A missing path gives the same 0 as a plain file, so the result cannot be used to test for
  // existence.
  EXPECT_EQ(al_is_directory((dir_ + "/none").c_str()), 0);
  EXPECT_EQ(al_rmdir(d.c_str()), 0);
  EXPECT_EQ(al_remove(f.c_str()), 0);
  EXPECT_EQ(al_remove(f.c_str()), -1);
}

}  // namespace
