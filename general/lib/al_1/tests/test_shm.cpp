// The shared-memory client: names, link counting, the server handshake,
// allocation, header checks, dump, reset and remove.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shm_int.h"
#include "general/lib/al_1/tests/test_shm_util.h"
#include "general/lib/os/os_shm.h"

namespace {

// Kills and reaps a forked child that a failed assertion left behind.
struct reaper {
  // A value of zero or below disarms the guard. The test sets -1 once it has reaped the child
  // itself.
  pid_t pid;
  ~reaper() {
    // The test matters because kill gives zero and -1 a wider meaning: the caller's process group,
    // and every process it may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Reads one byte, or fails after `ms` milliseconds instead of hanging.
bool read_within(int fd, char* c, int ms) {
  // poll does the waiting, so read is called only when a byte or the end of the pipe is there. At
  // the end read returns 0, which also counts as failure.
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, c, 1) == 1;
}

// Numbers 0 and 3 name shared-memory objects, 1 and 2 semaphores, as the paths under /dev/shm in
// later tests show.
std::string object_name(int which) {
  char buf[300];
  EXPECT_TRUE(shm_object_name(which, buf, sizeof buf));
  return buf;
}

TEST_F(ShmTest, NamesComeFromTheParamPathLowercasedWithSlashesReplaced) {
  std::string p = zre_ + "/lib/shm_param";
  std::string mangled;
  // tolower is defined only for unsigned char values and EOF, so a plain negative char has to be
  // cast first.
  for (char c : p) mangled += c == '/' ? '_' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(object_name(0), "/" + mangled + ".0");
  EXPECT_EQ(object_name(1), "/" + mangled + ".1");
  EXPECT_EQ(object_name(2), "/" + mangled + ".2");
  EXPECT_EQ(object_name(3).rfind("/" + mangled + ".s", 0), 0u);
  // The key is computed from the path as it was, before lowercasing, so paths that differ only in
  // case can still get different keys.
  EXPECT_EQ(object_name(3), "/" + mangled + ".s" + std::to_string(al_path_key(p.c_str(), 1)));
  EXPECT_EQ(object_name(4), "/" + mangled + ".serv");
  // The slash and the terminator need room beside the text.
  std::vector<char> exact(mangled.size() + 4);
  EXPECT_TRUE(shm_object_name(1, exact.data(), exact.size()));
  EXPECT_EQ(std::string(exact.data()), "/" + mangled + ".1");
  EXPECT_FALSE(shm_object_name(1, exact.data(), exact.size() - 1));

  // Another installation gets other names.
  setenv("ZRE", (zre_ + "/other").c_str(), 1);
  // The environment is reset before the names, because both are kept once read. In the other order
  // the names could be built again from the old root.
  al_env_reset();
  shm_reset_names();
  EXPECT_NE(object_name(3).find("_other_lib_shm_param.s"), std::string::npos);
  // The first root is put back so that whatever runs next in this process works on the fixture's
  // own objects again.
  setenv("ZRE", zre_.c_str(), 1);
  al_env_reset();
  shm_reset_names();
}

TEST_F(ShmTest, ShmTypeIsTwoOnlyForStatic) {
  struct {
    const char* value;
    int type;
  } cases[] = {{nullptr, 1}, {"static", 2}, {"", 1}, {"STATIC", 1}, {"static ", 1}, {"dynamic", 1}};
  for (const auto& c : cases) {
    if (c.value) setenv("SHMTYPE", c.value, 1);
    else unsetenv("SHMTYPE");
    // The type is kept along with the names, so without this call each case after the first would
    // see the first answer.
    shm_reset_names();
    EXPECT_EQ(shm_type(), c.type) << (c.value ? c.value : "(unset)");
  }
  // Read once: a later change is not seen.
  setenv("SHMTYPE", "static", 1);
  shm_reset_names();
  ASSERT_EQ(shm_type(), 2);
  unsetenv("SHMTYPE");
  EXPECT_EQ(shm_type(), 2);
}

TEST_F(ShmTest, CreateFillsTheHeaderAndBrkBumpsByEight) {
  // A base of 0 selects SHM_DEFAULT_BASE. No server runs in this test, which shows that creating a
  // segment needs no handshake.
  ASSERT_TRUE(shm_create(100000, 2, 0, 0x55));
  shm_header* h = shm_header_ptr();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(h), SHM_DEFAULT_BASE);
  EXPECT_EQ(h->base, reinterpret_cast<char*>(h));
  // The size is rounded up to whole pages. With pages of 4096 bytes, 100000 becomes at least
  // 102400, which is 25 pages.
  EXPECT_EQ(h->size % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GE(h->size, 100000u);
  EXPECT_EQ(h->max_segs, 2u);
  EXPECT_EQ(h->flags, 0x55u);
  EXPECT_EQ(h->seg[0].id, 1u);
  EXPECT_EQ(h->seg[0].left, h->size - SHM_HEADER_SIZE);

  auto* a = static_cast<unsigned char*>(shm_brk(1));
  auto* b = static_cast<unsigned char*>(shm_brk(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, reinterpret_cast<unsigned char*>(h) + SHM_HEADER_SIZE);
  EXPECT_EQ(b - a, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0);
  // Thirteen bytes are rounded up to 16, the next multiple of eight.
  auto* c = static_cast<char*>(shm_brk(13));
  EXPECT_EQ(c - reinterpret_cast<char*>(b), 8);
  // A request for 0 bytes returns the next free address without moving it, which makes the 16
  // bytes of the previous call visible.
  EXPECT_EQ(static_cast<char*>(shm_brk(0)) - c, 16);
  // The requests took 8, 8, 16 and 0 bytes, together 32.
  EXPECT_EQ(h->seg[0].left, h->size - SHM_HEADER_SIZE - 32);

  void* base = nullptr;
  size_t total = 0, left = 0;
  int32_t att = -1;
  ASSERT_EQ(shm_info(&base, &total, &left, &att), 0);
  EXPECT_EQ(base, h);
  EXPECT_EQ(total, h->size);
  EXPECT_EQ(left, h->seg[0].left);
  // The creator has the segment mapped but is not counted. The start value of -1 shows that the 0
  // was really written.
  EXPECT_EQ(att, 0);

  // Permissions: owner and group only, whatever the umask.
  for (int w : {0, 3}) {
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + object_name(w)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
  for (int w : {1, 2}) {
    struct stat st;
    // On Linux glibc keeps a named semaphore as a file called "sem." plus the name without its
    // slash, hence the substr.
    ASSERT_EQ(stat(("/dev/shm/sem." + object_name(w).substr(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
}

TEST_F(ShmTest, OversizeBrkFailsWithErrno33AndTouchesNothing) {
  ASSERT_TRUE(shm_create(1 << 16, 1, 0, 0));
  shm_header* h = shm_header_ptr();
  uint64_t left = h->seg[0].left;
  char* next = h->seg[0].next_free;
  errno = 0;
  EXPECT_EQ(shm_brk(h->size + 1), nullptr);
  EXPECT_EQ(errno, 33);
  EXPECT_TRUE(shm_test_logged("Requested size > buffersize"));
  errno = 0;
  // The limit has to be tested before rounding: SIZE_MAX + 7 wraps to 6, which rounds down to 0
  // and would pass as an empty request.
  EXPECT_EQ(shm_brk(SIZE_MAX), nullptr);
  EXPECT_EQ(errno, 33);
  EXPECT_EQ(h->seg[0].left, left);
  EXPECT_EQ(h->seg[0].next_free, next);
}

// A segment damaged after the link was checked is not written through.
TEST_F(ShmTest, BrkRefusesAStateDamagedAfterTheLink) {
  ASSERT_TRUE(shm_create(1 << 16, 1, 0, 0));
  shm_header* h = shm_header_ptr();
  char* next = h->seg[0].next_free;
  h->seg[0].next_free = reinterpret_cast<char*>(0x41414141);
  errno = 0;
  EXPECT_EQ(shm_brk(16), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(shm_test_logged("shm_brk refused: allocation state out of the segment"));
  h->seg[0].next_free = next;
  // In a one-segment area next_free plus left must equal base plus size. Here the sum ends 8 bytes
  // short, although the pointer itself is in range.
  h->seg[0].left -= 8;  // the sum no longer reaches the end
  EXPECT_EQ(shm_brk(16), nullptr);
  h->seg[0].left += 8;
  // With both fields restored the call succeeds and returns the old free pointer, so the two
  // refused calls took nothing.
  void* p = shm_brk(16);
  EXPECT_EQ(p, next);
}

TEST_F(ShmTest, FullSegmentAsksTheHandlerAndOtherwiseEndsTheProcess) {
  ASSERT_TRUE(shm_create(1, 1, 0, 0));  // one page
  shm_header* h = shm_header_ptr();
  size_t left = h->seg[0].left;
  // Takes exactly what is left. That is still allowed, and the next request of any size above zero
  // finds the segment full.
  ASSERT_NE(shm_brk(left), nullptr);
  // A driver installs its handler through the slot it receives.
  const shm_ops* ops = shm_driver_ops();
  // Static because a handler passed as a plain function pointer cannot capture a local.
  static size_t asked;
  ops->set_full_handler([](size_t n) {
    asked = n;
    return 1;
  });
  // A handler that returns 1 makes shm_brk return null and lets the process go on. With 0, or with
  // no handler set, the process ends.
  EXPECT_EQ(shm_brk(8), nullptr);
  EXPECT_EQ(asked, 8u);
  ops->set_full_handler([](size_t) { return 0; });
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(shm_brk(8), ::testing::ExitedWithCode(EXIT_FAILURE), "");
  ops->set_full_handler(nullptr);
  EXPECT_EXIT(shm_brk(8), ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(ShmTest, TwoLinksNeedTwoUnlinksAndOnlyTheLastDetaches) {
  start_server();
  create_unlinked();
  EXPECT_EQ(attached(), 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(attached(), 1);
  // The second link only raises the count inside this process. The server still sees one attached
  // process, so attached stays at 1.
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_linked(), 2);
  EXPECT_EQ(attached(), 1);
  // The result is 1 while a link remains and 0 when the last one has gone and the segment is
  // detached.
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_NE(shm_header_ptr(), nullptr);
  EXPECT_EQ(attached(), 1);
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(shm_header_ptr(), nullptr);
  EXPECT_EQ(attached(), 0);
}

TEST_F(ShmTest, UnlinkWithoutLinkLogsAndReturnsOne) {
  // The same 1 comes back when nothing was linked, so a caller cannot take it as proof that a link
  // remains.
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_TRUE(shm_test_logged("unlink_shm: Shared memory not attached"));
}

TEST_F(ShmTest, LinkWithoutSegmentOrMutexFails) {
  // A missing mutex gives -1, whereas a failure later in the link, such as a silent server or a
  // refused header, gives 1.
  EXPECT_EQ(link_shm(), -1);  // not even the mutex
  EXPECT_TRUE(shm_test_logged("OpenMutex("));
  EXPECT_EQ(shm_linked(), 0);
  // shm_brk links by itself when the process is not linked, so it fails here for the same reason
  // as link_shm.
  EXPECT_EQ(shm_brk(8), nullptr);
  EXPECT_EQ(shm_dump(nullptr, nullptr), 1);
}

TEST_F(ShmTest, AbsentServerTimesOutAndLeavesTheHandshakeUsable) {
  setenv("SHM_SERVER_TIMEOUT", "150", 1);
  // The segment exists and its mutex opens, so the link gets as far as the server command and
  // fails only there.
  create_unlinked();
  EXPECT_EQ(link_shm(), 1);
  EXPECT_TRUE(shm_test_logged("SHMSERV did not answer command 1"));
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(shm_header_ptr(), nullptr);
  // A second try without a server fails the same way instead of hanging.
  EXPECT_EQ(link_shm(), 1);
  // The withdrawn commands were never counted; with a server it works.
  start_server();
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(attached(), 1);
}

// Header words that a link checks before it uses the segment.
TEST_F(ShmTest, LinkRefusesAForeignOrDamagedHeader) {
  start_server();
  struct damage {
    const char* what;
    // Gets the mapped header and the descriptor, so that a case can change the object's length as
    // well as the header words.
    void (*apply)(shm_header* h, int fd);
    const char* reason;
  } cases[] = {
      {"magic", [](shm_header* h, int) { h->magic = 0; }, "no segment header"},
      // A reader of one layout must never read a segment of the other.
      {"older layout", [](shm_header* h, int) { h->magic = SHM_MAGIC_PREVIOUS; }, "made by a run time of an older layout"},
      {"installation", [](shm_header* h, int) { h->param[0] = 'X'; }, "another installation"},
      {"size", [](shm_header* h, int) { h->size += 4096; }, "size differs"},
      {"grown object", [](shm_header* h, int fd) { ASSERT_EQ(ftruncate(fd, static_cast<off_t>(h->size * 2)), 0); },
       "size differs"},
      {"base", [](shm_header* h, int) { h->base += 1; }, "bad base"},
      {"segments", [](shm_header* h, int) { h->max_segs = 4; }, "number of segments"},
      // A segment that lies about its allocation state: the fields a link
      // would write through.
      {"poisoned free pointer", [](shm_header* h, int) { h->seg[0].next_free = reinterpret_cast<char*>(0x41414141); },
       "allocation state out of the segment"},
      {"free pointer in the header", [](shm_header* h, int) { h->seg[0].next_free = h->base + 8; },
       "allocation state out of the segment"},
      {"free pointer past the end", [](shm_header* h, int) { h->seg[0].next_free = h->base + h->size + 8; },
       "allocation state out of the segment"},
      {"more left than there is", [](shm_header* h, int) { h->seg[0].left += 4096; },
       "allocation state out of the segment"},
      {"second segment record", [](shm_header* h, int) { h->seg[1].next_free = h->base; }, "unused segment record"},
      {"slot outside", [](shm_header* h, int) { h->slots[SHM_SLOT_OBJECTS] = reinterpret_cast<void*>(0x41414141); },
       "slot outside the segment"},
      {"slot into the header", [](shm_header* h, int) { h->slots[SHM_SLOT_TIMER] = h->base; }, "slot outside the segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a new, intact segment, so just one thing is wrong at a time.
    create_unlinked();
    int fd = os_shm_open(object_name(3).c_str(), false, 0, nullptr);
    ASSERT_GE(fd, 0);
    // Maps the header directly through the system layer, at any address. It bypasses link_shm, so
    // the damage is in place before the first link looks at it.
    auto* h = static_cast<shm_header*>(os_shm_map(fd, SHM_HEADER_SIZE, nullptr));
    ASSERT_NE(h, nullptr);
    c.apply(h, fd);
    // Several cases expect the same reason, so a message left from an earlier case would otherwise
    // satisfy the check.
    shm_test_log().clear();
    EXPECT_EQ(link_shm(), 1);
    EXPECT_TRUE(shm_test_logged(c.reason));
    EXPECT_EQ(shm_linked(), 0);
    os_shm_unmap(h, SHM_HEADER_SIZE);
    close(fd);
    // Without the purge the next create would find the damaged segment under the same name and try
    // to link it instead of making a new one.
    EXPECT_EQ(shm_purge_names(), 0);
  }
}

TEST_F(ShmTest, SegmentThatCannotSitAtItsBaseIsNotUsed) {
  start_server();
  create_unlinked();
  // One page at the base is enough to block the mapping. MAP_FIXED_NOREPLACE never replaces an
  // existing mapping, and the assertion below confirms that the page sits at the exact address.
  void* blocker = mmap(reinterpret_cast<void*>(SHM_DEFAULT_BASE), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(blocker, reinterpret_cast<void*>(SHM_DEFAULT_BASE));
  EXPECT_EQ(link_shm(), 1);
  EXPECT_TRUE(shm_test_logged("shmat: Shared memory mapped to wrong address"));
  // The refused link must leave no trace in the count, or a later shm_remove would take the
  // segment for one in use.
  EXPECT_EQ(attached(), 0);
  munmap(blocker, 4096);
  // Once the page is free again the same segment links, so the earlier refusal changed nothing in
  // it.
  EXPECT_EQ(link_shm(), 0);
}

TEST_F(ShmTest, BaseSettingPlacesTheSegment) {
  const uint64_t other = 0x210000000000ULL;
  setenv("SHM_BASE", "0x210000000000", 1);
  ASSERT_TRUE(shm_create(1 << 16, 1, 0, 0));
  EXPECT_EQ(reinterpret_cast<uint64_t>(shm_header_ptr()), other);
  EXPECT_EQ(unlink_shm(), 0);
  // The segment has to go first, because creating one that exists links it at the base it already
  // has and would ignore the new setting.
  EXPECT_EQ(shm_purge_names(), 0);
  // 12345 is three pages of 4096 bytes plus 57, so it is not page-aligned. The setting is logged
  // and the default base used instead.
  setenv("SHM_BASE", "12345", 1);
  ASSERT_TRUE(shm_create(1 << 16, 1, 0, 0));
  EXPECT_TRUE(shm_test_logged("is not a page-aligned address"));
  EXPECT_EQ(reinterpret_cast<uint64_t>(shm_header_ptr()), SHM_DEFAULT_BASE);
  unsetenv("SHM_BASE");
}

TEST_F(ShmTest, CreateOfAnExistingSegmentLinksIt) {
  start_server();
  create_unlinked();
  ASSERT_NE(shm_brk(64), nullptr);  // links
  uint64_t left = shm_header_ptr()->seg[0].left;
  EXPECT_EQ(unlink_shm(), 0);
  // The larger size is not applied to a segment that exists. The unchanged amount left shows that
  // the earlier allocation of 64 bytes is still there.
  ASSERT_TRUE(shm_create(1 << 20, 1, 0, 0));
  EXPECT_EQ(shm_header_ptr()->seg[0].left, left);
  EXPECT_EQ(attached(), 1);
}

TEST_F(ShmTest, CreateRefusesBadArguments) {
  EXPECT_FALSE(shm_create(1 << 16, 0, 0, 0));
  // Between them the first two calls lie just outside the range for the number of segments: 0 is
  // too few and 4 too many. The third base is one byte off a page boundary.
  EXPECT_FALSE(shm_create(1 << 16, 4, 0, 0));
  EXPECT_FALSE(shm_create(1 << 16, 1, SHM_DEFAULT_BASE + 1, 0));
  EXPECT_EQ(shm_linked(), 0);
}

TEST_F(ShmTest, DumpPrintsTheSixteenSlotsInFours) {
  ASSERT_TRUE(shm_create(1 << 16, 1, 0, 0));
  shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = reinterpret_cast<void*>(0x200000001000ULL);
  std::string out;
  // The callback receives the text piece by piece together with the caller's pointer, here the
  // string that collects it.
  ASSERT_EQ(shm_dump([](void* arg, const char* t) { *static_cast<std::string*>(arg) += t; }, &out), 0);
  EXPECT_EQ(out.rfind("Reserved\t\t0x0000000000000000\nNorud\t\t0x0000000000000000\n", 0), 0u);
  EXPECT_NE(out.find("\nDomain Addr.\t0x0000000000000000\n\nObjects\t\t0x0000200000001000\n"), std::string::npos);
  EXPECT_NE(out.find("Tolvex Cmd\t0x"), std::string::npos);
  // The last 30 characters are the nine of the label, a tab, 18 for the address and two line ends.
  EXPECT_EQ(out.substr(out.size() - 30), "Shm Timer\t0x0000000000000000\n\n");
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // Sixteen slot lines and one blank line after each group of four make 20.
  EXPECT_EQ(lines, 20u);
}

TEST_F(ShmTest, ResetEmptiesTheSegmentAndClearsTheSlots) {
  start_server();
  create_unlinked(1 << 20);
  ASSERT_EQ(link_shm(), 0);
  shm_header* h = shm_header_ptr();
  auto* p = static_cast<char*>(shm_brk(100000));
  // Fills the block with a non-zero pattern, so that the check after the reset can tell cleared
  // bytes from bytes never written.
  memset(p, 0xab, 100000);
  h->slots[SHM_SLOT_COMPNRS] = p;
  ASSERT_EQ(shm_reset(), 0);
  EXPECT_EQ(shm_linked(), 1);  // a link of ours is kept
  EXPECT_EQ(h->seg[0].left, h->size - SHM_HEADER_SIZE);
  for (void* s : h->slots) EXPECT_EQ(s, nullptr);
  // Allocation starts again right behind the header, so the first block after the reset has the
  // address of the first block before it.
  EXPECT_EQ(shm_brk(16), p);
  // The whole old block is checked although only 16 bytes were allocated again, so the clearing
  // must come from the reset and not from shm_brk.
  for (int i = 0; i < 100000; ++i)
    if (p[i] != 0) FAIL() << "byte " << i << " not cleared";
  EXPECT_EQ(h->magic, SHM_MAGIC);
}

TEST_F(ShmTest, RemoveIsRefusedWhileAnotherProcessIsAttached) {
  // The child is forked before the server thread starts: a fork taken while
  // another thread holds a lock (the allocator's, the log's) leaves the
  // child waiting on it for ever.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  reaper guard{pid == 0 ? -1 : pid};
  if (pid == 0) {
    char c = 0;
    if (read(to_child[0], &c, 1) != 1) _exit(2);
    // The child finds the segment by name, so it can link one that was created after the fork.
    c = link_shm() == 0 ? 'L' : 'F';
    if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(3);
    // _exit leaves without running the test framework's exit handlers in the child. The codes 2, 3
    // and 4 tell which step failed.
    _exit(unlink_shm() == 0 ? 0 : 4);
  }
  start_server();
  create_unlinked();
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  char c = 0;
  // Bounded to ten seconds, so a child stuck in its link makes the test fail instead of hanging
  // it.
  ASSERT_TRUE(read_within(to_parent[0], &c, 10000));
  EXPECT_EQ(c, 'L');
  EXPECT_EQ(attached(), 1);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(attached(), 2);
  EXPECT_EQ(shm_remove(), -1);
  EXPECT_EQ(shm_linked(), 1);  // a link of the caller's stays
  EXPECT_EQ(unlink_shm(), 0);
  // Without a link of its own the caller is linked just for the check of who else is attached, and
  // that link has to be given back on refusal.
  EXPECT_EQ(shm_remove(), -1);
  EXPECT_EQ(shm_linked(), 0);  // and the one made for the check is undone
  EXPECT_EQ(attached(), 1);
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child has been reaped and its number may be given to another process, so the guard must
  // not signal it any more.
  guard.pid = -1;
  EXPECT_EQ(status, 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  EXPECT_EQ(attached(), 0);
  EXPECT_EQ(shm_remove(), 0);
  EXPECT_EQ(shm_linked(), 0);
  // All four names must be gone, both memory objects and both semaphores. One left behind would be
  // met by the next create.
  for (int w = 0; w <= 3; ++w) {
    struct stat st;
    std::string n = object_name(w);
    std::string path = w == 1 || w == 2 ? "/dev/shm/sem." + n.substr(1) : "/dev/shm" + n;
    EXPECT_NE(stat(path.c_str(), &st), 0) << path;
  }
}

TEST_F(ShmTest, RemoveWithoutASegmentFails) {
  EXPECT_EQ(shm_remove(), -1);
  EXPECT_EQ(shm_reset(), -1);
}

TEST_F(ShmTest, ServerTakesDetachesOnlyFromAttachedProcesses) {
  start_server();
  create_unlinked();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_EQ(attached(), 1);
  // A detach in the name of a process that never attached changes nothing.
  EXPECT_EQ(shm_server_command(SHM_CMD_DETACH, 999999999), 0);
  EXPECT_EQ(attached(), 1);
  // Nor does an attach of a process that does not run.
  EXPECT_EQ(shm_server_command(SHM_CMD_ATTACH, 999999999), 0);
  EXPECT_EQ(attached(), 1);
  EXPECT_EQ(shm_server_command(77, 1), 0);
  EXPECT_TRUE(shm_test_logged("Unknown command 77"));
  // The bogus commands did not disturb the real entry: this process can still detach, and the
  // count drops to 0.
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(attached(), 0);
}

TEST_F(ShmTest, DriverOperationsComeInTheirFixedOrder) {
  const shm_ops* ops = shm_driver_ops();
  // Drivers reach the client through this table, so each entry has to be the very function that
  // direct callers use. Otherwise the two could work on different state.
  EXPECT_EQ(ops->brk, &shm_brk);
  EXPECT_EQ(ops->create, &shm_create);
  EXPECT_EQ(ops->dump, &shm_dump);
  EXPECT_EQ(ops->remove, &shm_remove);
  EXPECT_EQ(ops->unlink, &unlink_shm);
  EXPECT_EQ(ops->linked, &shm_linked);
  EXPECT_EQ(ops->link, &link_shm);
  EXPECT_EQ(ops->lock, &shm_lock);
  EXPECT_EQ(ops->unlock, &shm_unlock);
  EXPECT_EQ(ops->reset, &shm_reset);
  EXPECT_EQ(ops->info, &shm_info);
  EXPECT_NE(ops->set_full_handler, nullptr);  // exercised by the full-segment test
  EXPECT_EQ(ops->header, &shm_header_ptr);
}

TEST_F(ShmTest, ManagingOperationsFailCleanlyWithoutAServer) {
  setenv("SHM_SERVER_TIMEOUT", "100", 1);
  create_unlinked();
  // The segment exists, so creating turns into linking, which needs the server's answer. The call
  // reports failure rather than replacing the segment.
  EXPECT_FALSE(shm_create(1 << 20, 1, 0, 0));
  EXPECT_TRUE(shm_test_logged("exists but cannot be linked"));
  EXPECT_EQ(shm_reset(), -1);
  EXPECT_EQ(shm_remove(), -1);
  EXPECT_EQ(shm_linked(), 0);
  shm_header h;
  // shm_peek reads the header without a link and without the server, so it can still show that the
  // segment survived the failed calls.
  EXPECT_EQ(shm_peek(&h), 0);  // nothing was removed
}

}  // namespace
