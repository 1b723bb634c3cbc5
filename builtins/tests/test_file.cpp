// The file table and the seq, pipe and ims built-ins as 4GL processes call
// them: handles and their limits, line reading, writing errors, memory
// streams and record locks.
#include <gtest/gtest.h>

#include "builtins/tests/test_file_fixture.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_teardown.h"

namespace vmtest {
namespace {

using FileTable = FileTableTest;

// Exercises the file table and the seq, ims, fstat and socket-clear built-ins by calling them by
// name as a 4GL process. Opens return a handle counted from 1, which indexes sio_table at handle -
// 1, or minus an error number; later calls pass that handle and mostly report failure as -1 with
// the number in e. The same handle calls work on disk files and on memory streams, so the
// line-reading cases run over both. The fixture supplies the process, a temporary directory and
// the log, and closes entries that a test leaves open.
TEST_F(FileTable, FullTableLogsAndTheFirstFreeHandleIsReused) {
  for (int i = 1; i <= SIO_TABLE_SIZE; i++) ASSERT_EQ(call("ims.openvba", {c.str("r+")}), i);
  EXPECT_EQ(call("ims.openvba", {c.str("r+")}), -11);
  EXPECT_EQ(call("seq.open", {c.str(path("x")), c.str("w")}), -11);
  EXPECT_TRUE(logged("Internal file table is full (352)"));
  EXPECT_EQ(call("ims.close", {c.lng(7)}), 0);
  // Entry 7 is the single free one in a full table, so the next open must return it.
  EXPECT_EQ(call("ims.openvba", {c.str("r+")}), 7);
  EXPECT_EQ(call("ims.close", {c.lng(3)}), 0);
  EXPECT_EQ(call("ims.close", {c.lng(3)}), -1) << "a second close";
}

TEST_F(FileTable, BadHandlesGiveError9) {
  // 0 and -1 lie below the range, 353 is one past the 352 entries, and 200 is in range but not
  // open.
  for (int32_t h : {0, -1, 353, 200}) {
    // e is cleared each time, so the 9 (EBADF) must come from this very call.
    set_e(0);
    EXPECT_EQ(call("seq.eof", {c.lng(h)}), -1) << h;
    EXPECT_EQ(e(), 9) << h;
  }
  // A handle of the wrong kind: a memory stream cannot be locked.
  int32_t m = call("ims.openvba", {c.str("r+")});
  set_e(0);
  // The handle is the last argument, after mode, offset and length.
  EXPECT_EQ(call("seq.lock", {c.lng(4), c.lng(0), c.lng(0), c.lng(m)}), -1);
  EXPECT_EQ(e(), 9);
}

TEST_F(FileTable, FailedOpenLeavesTheEntryFree) {
  EXPECT_EQ(call("seq.open", {c.str(path("missing")), c.str("r")}), -2);
  EXPECT_EQ(sio_table[0].owner, nullptr);
  // The failed open must give its entry back: this one still gets handle 1.
  EXPECT_EQ(call("seq.open", {c.str(path("new")), c.str("w")}), 1);
}

TEST_F(FileTable, AnotherProcessUsesTheHandleAndTheOwnersEndClosesIt) {
  process_record* b = new_process();
  // Opened by p_, the default caller, which becomes the owner; b merely uses the number.
  int32_t h = call("seq.open", {c.str(path("shared")), c.str("w+")});
  ASSERT_GT(h, 0);
  EXPECT_EQ(call("seq.puts", {c.str("from b"), c.lng(h)}, b), 0);
  EXPECT_EQ(call("seq.flush", {c.lng(h)}, b), 0);
  EXPECT_EQ(read_file("shared"), "from b\n");
  // The first phase of the owner's teardown closes its entries, although b still holds the handle.
  process_destroy_fase_1(p_);
  EXPECT_EQ(sio_table[h - 1].owner, nullptr);
  EXPECT_EQ(sio_table[h - 1].kind, 0u);
  set_e(0, b);
  EXPECT_EQ(call("seq.puts", {c.str("late"), c.lng(h)}, b), -1);
  EXPECT_EQ(e(b), 9);
}

TEST_F(FileTable, OpenGivesTheResolvedPathAndMinusTheError) {
  write_file("a.txt", "x");
  symbol* out = c.str("", 300);
  // Trailing blanks of both the path and the mode are ignored, and the resolved path comes back
  // without them.
  int32_t h = call("seq.open", {c.str(path("a.txt") + "   "), c.str("r  "), out});
  ASSERT_GT(h, 0);
  EXPECT_EQ(text_of(out), path("a.txt"));
  EXPECT_EQ(call("seq.open", {c.str(path("a.txt")), c.str("q")}), -22) << "an unknown mode";
  EXPECT_EQ(call("seq.open", {c.str(dir_ + "/no/such/dir/f"), c.str("w")}), -2);
}

// One line read: result, text and cut flag.
struct gets_step {
  int32_t rc;
  const char* text;
  // 1 when the line was longer than the size asked for, 0 when it fitted.
  int32_t cut;
};
// One input read line by line with a given size and mode, and the results expected from the calls
// in turn.
struct gets_case {
  const char* name;
  const char* bytes;
  int32_t size;
  int32_t mode;
  std::vector<gets_step> steps;
};

TEST_F(FileTable, GetsModesOverCrLf) {
  // With size 10, a 16-letter line gives ABCDEFGHIJ and cut 1. Mode 0 then drops KLMNOP, while
  // mode 1 returns it at the next read. A line of exactly 10 is not cut, and its CR LF must be
  // consumed or an empty line would follow. Mode 2 returns -1 for a last line that has no LF.
  const std::vector<gets_case> cases = {
      {"mode 0 drops the rest", "ABCDEFGHIJKLMNOP\r\nsecond\r\n", 10, 0,
       {{0, "ABCDEFGHIJ", 1}, {0, "second", 0}, {-1, "", 0}}},
      {"mode 1 keeps the rest", "ABCDEFGHIJKLMNOP\r\nsecond\r\n", 10, 1,
       {{0, "ABCDEFGHIJ", 1}, {0, "KLMNOP", 0}, {0, "second", 0}, {-1, "", 0}}},
      {"mode 1 exact fit eats the CR LF", "ABCDEFGHIJ\r\nxy\n", 10, 1, {{0, "ABCDEFGHIJ", 0}, {0, "xy", 0}}},
      {"mode 0 last line without LF", "one\nabc", 10, 0, {{0, "one", 0}, {0, "abc", 0}, {-1, "", 0}}},
      {"mode 1 last line without LF", "one\nabc", 10, 1, {{0, "one", 0}, {0, "abc", 0}, {-1, "", 0}}},
      {"mode 2 refuses a last line without LF", "one\nabc", 10, 2, {{0, "one", 0}, {-1, "", 0}, {-1, "", 0}}},
      {"carriage returns inside a line go", "a\rb\r\r\n", 10, 0, {{0, "ab", 0}}},
      {"an empty line", "\r\nz\n", 10, 0, {{0, "", 0}, {0, "z", 0}}},
      {"size 0 reads nothing", "abc\n", 0, 0, {{-1, "", 0}}},
  };
  for (const gets_case& g : cases) {
    write_file("lines", g.bytes);
    for (const char* fam : {"seq", "ims"}) {
      int32_t h;
      // Declared exactly as long as the text, so the memory stream ends where the file does and
      // both families can share the expected steps.
      symbol* backing = c.str(g.bytes, int32_t(strlen(g.bytes)));
      if (std::string(fam) == "seq")
        h = call("seq.open", {c.str(path("lines")), c.str("rb")});
      else
        h = call("ims.openfba", {backing, c.lng(-1), c.str("r")});
      ASSERT_GT(h, 0) << g.name;
      for (size_t i = 0; i < g.steps.size(); i++) {
        symbol* buf = c.str("", 10);
        // Starts at a value that is never expected, so a flag the built-in did not write is
        // noticed.
        symbol* cut = c.lng(-5);
        int32_t rc = call((std::string(fam) + ".gets").c_str(), {buf, c.lng(g.size), c.lng(h), c.lng(g.mode), cut});
        EXPECT_EQ(rc, g.steps[i].rc) << g.name << " " << fam << " step " << i;
        if (rc == 0) {
          EXPECT_EQ(text_of(buf), g.steps[i].text) << g.name << " " << fam << " step " << i;
          EXPECT_EQ(cut->value.l, g.steps[i].cut) << g.name << " " << fam << " step " << i;
        }
      }
      // seq.close serves for both families, as they share one file table.
      call("seq.close", {c.lng(h)});
    }
  }
}

TEST_F(FileTable, GetsPadsAFixedBufferWithBlanks) {
  write_file("l", "ab\n");
  int32_t h = call("seq.open", {c.str(path("l")), c.str("r")});
  symbol* buf = c.str("zzzzzz", 6);
  // The flag asks for blank padding: the old z characters after "ab" must be overwritten up to the
  // full size of 6.
  buf->flags |= SYMF_FIXED;
  EXPECT_EQ(call("seq.gets", {buf, c.lng(6), c.lng(h)}), 0);
  EXPECT_EQ(std::string(buf->value.s, 6), "ab    ");
}

TEST_F(FileTable, EofIs16AndErrorsAre32) {
  write_file("short", "ab");
  int32_t h = call("seq.open", {c.str(path("short")), c.str("r")});
  symbol* buf = c.str("", 10);
  EXPECT_EQ(call("seq.eof", {c.lng(h)}), 0);
  // Two bytes are returned although ten were asked for. That short read meets the end of the file,
  // which is what sets the 16 below.
  EXPECT_EQ(call("seq.read", {buf, c.lng(10), c.lng(h)}), 2);
  EXPECT_EQ(call("seq.eof", {c.lng(h)}), 16);
  EXPECT_EQ(call("seq.clearerr", {c.lng(h)}), 0);
  EXPECT_EQ(call("seq.eof", {c.lng(h)}), 0);

  // A write error shows at the flush of the buffer; from then on puts and
  // spool.line answer the error flag and write nothing.
  int32_t f = call("seq.open", {c.str("/dev/full"), c.str("w")});
  ASSERT_GT(f, 0);
  // Long enough to overflow the stream's buffer, so the failure shows in this puts and not as late
  // as the close.
  std::string big(5000, 'x');
  EXPECT_EQ(call("seq.puts", {c.str(big, 5000), c.lng(f)}), 32);
  EXPECT_EQ(call("seq.puts", {c.str("more"), c.lng(f)}), 32);
  EXPECT_EQ(call("seq.spool.line", {c.str("more"), c.lng(f)}), 32);
  EXPECT_EQ(call("seq.error", {c.lng(f)}), 32);
  EXPECT_EQ(call("seq.clearerr", {c.lng(f)}), 0);
  EXPECT_EQ(call("seq.error", {c.lng(f)}), 0);
}

TEST_F(FileTable, SpoolLineStripsAndClearsItsText) {
  int32_t h = call("seq.open", {c.str(path("spool")), c.str("w")});
  symbol* t = c.str("hello   ", 12);
  EXPECT_EQ(call("seq.spool.line", {t, c.lng(h)}), 0);
  // The caller's variable is wiped over its whole declared size, not just over the text written.
  EXPECT_EQ(std::string(t->value.s, 12), std::string(12, '\0'));
  EXPECT_EQ(call("seq.spool.line", {c.str("    "), c.lng(h)}), 0);
  EXPECT_EQ(call("seq.puts", {c.str("kept  "), c.lng(h)}), 0);
  EXPECT_EQ(call("seq.close", {c.lng(h)}), 0);
  // spool.line drops trailing blanks, so a blank text leaves an empty line; puts keeps them.
  EXPECT_EQ(read_file("spool"), "hello\n\nkept  \n");
}

TEST_F(FileTable, ReadAndWriteStayInsideTheBuffer) {
  int32_t h = call("seq.open", {c.str(path("rw")), c.str("w+")});
  // Ten characters given, but the symbol is declared with four bytes, and that is the limit for
  // the write.
  symbol* src = c.str("0123456789", 4);
  EXPECT_EQ(call("seq.write", {src, c.lng(10), c.lng(h)}), 4) << "bounded by the declared size";
  EXPECT_EQ(call("seq.write", {src, c.lng(-3), c.lng(h)}), 0) << "a negative size is 0";
  // Stored low byte first on a little-endian machine: 44 43 42 41. The read at the end of this
  // test expects the last two, 42 41.
  symbol* num = c.lng(0x41424344);
  EXPECT_EQ(call("seq.write", {num, c.lng(100), c.lng(h)}), 4) << "a long uses its own four bytes";
  EXPECT_EQ(call("seq.rewind", {c.lng(h)}), 0);
  symbol* buf = c.str("", 6);
  EXPECT_EQ(call("seq.read", {buf, c.lng(0), c.lng(h)}), 0);
  EXPECT_EQ(call("seq.tell", {c.lng(h)}), 0);
  EXPECT_EQ(call("seq.read", {buf, c.lng(100), c.lng(h)}), 6);
  EXPECT_EQ(std::string(buf->value.s, 4), "0123");
  EXPECT_EQ(call("seq.read", {buf, c.lng(-1), c.lng(h)}), 0);
  // Origin 2 counts from the end: 4 bytes of text and 4 of the long make 8, less 2 is 6. The call
  // returns the new position.
  EXPECT_EQ(call("seq.seek", {c.lng(-2), c.lng(2), c.lng(h)}), 6);
  EXPECT_EQ(call("seq.read", {buf, c.lng(6), c.lng(h)}), 2);
  EXPECT_EQ(std::string(buf->value.s, 2), "\x42\x41");
  EXPECT_EQ(std::string(buf->value.s + 2, 4), std::string(4, '\0')) << "padded with zero bytes";
}

TEST_F(FileTable, BytesAndIntegers) {
  int32_t h = call("ims.openvba", {c.str("w+")});
  EXPECT_EQ(call("ims.w.long", {c.lng(-2), c.lng(h)}), 0);
  // The short comes back below as 0xfffe (65534), without sign extension, whereas the long keeps
  // its -2.
  EXPECT_EQ(call("ims.w.short", {c.lng(0xfffe), c.lng(h)}), 0);
  EXPECT_EQ(scall("ims.putc$", {c.str("xyz"), c.lng(h)}), "x");
  EXPECT_EQ(scall("ims.putc$", {c.str(""), c.lng(h)}), "");
  // 4 bytes for the long, 2 for the short and 1 for the x; the empty putc$ added nothing.
  EXPECT_EQ(call("ims.tell", {c.lng(h)}), 7);
  EXPECT_EQ(call("ims.rewind", {c.lng(h)}), 0);
  EXPECT_EQ(call("ims.r.long", {c.lng(h)}), -2);
  EXPECT_EQ(call("ims.r.short", {c.lng(h)}), 0xfffe);
  EXPECT_EQ(scall("ims.getc$", {c.lng(h)}), "x");
  EXPECT_EQ(scall("ims.getc$", {c.lng(h)}), "");
  // The flag is set by the getc$ that found nothing, not by the read of the last byte.
  EXPECT_EQ(call("ims.eof", {c.lng(h)}), 16);

  write_file("u", "ab");
  int32_t f = call("seq.open", {c.str(path("u")), c.str("r")});
  EXPECT_EQ(scall("seq.getc$", {c.lng(f)}), "a");
  EXPECT_EQ(scall("seq.ungetc$", {c.str("Q"), c.lng(f)}), "Q");
  EXPECT_EQ(scall("seq.ungetc$", {c.str("QR"), c.lng(f)}), "") << "only a single byte";
  // The pushed-back Q comes before the b still in the file, and the refused "QR" left nothing
  // behind.
  EXPECT_EQ(scall("seq.getc$", {c.lng(f)}), "Q");
  EXPECT_EQ(scall("seq.getc$", {c.lng(f)}), "b");
  EXPECT_EQ(call("seq.rewind", {c.lng(f)}), 0);
  EXPECT_EQ(call("seq.skip", {c.lng(1), c.lng(f)}), 0);
  EXPECT_EQ(scall("seq.getc$", {c.lng(f)}), "b");
}

// Bytes that the growing area holds after each write.
size_t area_of(int32_t h) {
  // The entry's first pointer is the stream, and the stream's handle is the memory control block.
  // h must therefore name an open memory stream.
  auto* s = static_cast<al_stream*>(sio_table[h - 1].first);
  auto* m = reinterpret_cast<smem_ctl*>(s->handle);
  return m->start ? size_t(m->end_alloc - m->start) : 0;
}

TEST_F(FileTable, VariableByteArrayGrowth) {
  int32_t h = call("ims.openvba", {c.str("w+")});
  // Starts with no data of its own: getproperties supplies both its contents and its size.
  symbol* based = c.str("", 0);
  based->flags |= SYMF_BASED;
  EXPECT_EQ(call("ims.getproperties", {c.lng(h), based}), -1) << "no area before the first write";
  std::string a(5000, 'a');
  EXPECT_EQ(call("ims.write", {c.str(a, 5000), c.lng(5000), c.lng(h)}), 5000);
  EXPECT_EQ(area_of(h), 8192u);
  std::string b(4000, 'b');
  EXPECT_EQ(call("ims.write", {c.str(b, 4000), c.lng(4000), c.lng(h)}), 4000);
  // 5000 + 4000 = 9000 bytes no longer fit in 8192, so the area grows to 16384. The bytes at 4999
  // and 5000 below show that the contents survive the growth.
  EXPECT_EQ(area_of(h), 16384u);
  symbol* len = c.lng(0);
  EXPECT_EQ(call("ims.getproperties", {c.lng(h), based, len}), 0);
  EXPECT_EQ(len->value.l, 9000);
  EXPECT_EQ(based->size, 9000);
  EXPECT_EQ(based->value.s[4999], 'a');
  EXPECT_EQ(based->value.s[5000], 'b');

  int32_t stepped = call("ims.openvba", {c.str("w+"), c.lng(100), c.lng(0)});
  // Sets a growth step of 64. Writing 150 bytes then needs 150 + 64 - 22 = 192, three whole steps.
  EXPECT_EQ(call("ims.setvbaproperties", {c.lng(stepped), c.lng(64)}), 0);
  EXPECT_EQ(call("ims.write", {c.str(a, 150), c.lng(150), c.lng(stepped)}), 150);
  EXPECT_EQ(area_of(stepped), 192u) << "150 + 64 - 150 mod 64";
}

TEST_F(FileTable, FixedByteArrayAndPropertyErrors) {
  symbol* area = c.str("abcdef", 6);
  // The stream covers four bytes of a six-byte variable, so the read of ten below stops at "abcd".
  int32_t h = call("ims.openfba", {area, c.lng(4), c.str("r+")});
  ASSERT_GT(h, 0);
  symbol* buf = c.str("", 10);
  EXPECT_EQ(call("ims.read", {buf, c.lng(10), c.lng(h)}), 4);
  EXPECT_EQ(text_of(buf), "abcd");
  EXPECT_EQ(call("ims.setvbaproperties", {c.lng(h), c.lng(10)}), -1) << "a fixed array does not grow";
  EXPECT_EQ(call("ims.rewind", {c.lng(h)}), 0);
  EXPECT_EQ(call("ims.puts", {c.str("XY"), c.lng(h)}), 0);
  // The stream writes into the variable itself: X, Y and the line feed replace the first three
  // bytes and the rest stays.
  EXPECT_EQ(std::string(area->value.s, 6), "XY\ndef");

  // A buffer that is not a based string is the process's fatal error.
  wire({}, cap_fatal);
  // Called through c directly, because the fixture's call also expects a true result, which is not
  // asked for here.
  c.call(p_, "ims.getproperties", {c.lng(h), c.str("x", 4)});
  EXPECT_TRUE(has(fatals, "Variable Byte Array Get Properties type violation of buffer argument"));
}

TEST_F(FileTable, ClearerrOnASocketEntryIsRefused) {
  int32_t h = sio_alloc_handle();
  // Fills in a socket entry by hand with null streams, so no real socket is needed.
  sio_set_handle(h, nullptr, nullptr, SIO_SOCKET, 0);
  EXPECT_EQ(call("seq.clearerr", {c.lng(h)}), -1);
  EXPECT_EQ(call("sock.clearerr", {c.lng(h)}), -1);
  // The entry is emptied by hand so that TearDown, which closes each entry with an owner, does not
  // try to close these null streams.
  sio_table[h - 1] = sio_slot{};
}

TEST_F(FileTable, RecordLocksNeverWait) {
  write_file("locked", std::string(100, 'x'));
  // Both handles belong to the same process, so the conflicts below show that a lock is held by
  // the open handle and not by the process.
  int32_t a = call("seq.open", {c.str(path("locked")), c.str("r+")});
  int32_t b = call("seq.open", {c.str(path("locked")), c.str("r+")});
  struct lock_case {
    const char* what;
    const char* fn;
    int32_t mode, offset, length, handle, rc;
  };
  // The order matters, as each row meets the locks left by those before it. Handle a holds bytes
  // 10 to 14, so b is refused at 12 (-13) but gets 15 to 19, and can take 10 to 14 once a has
  // released them.
  const lock_case cases[] = {
      {"exclusive range", "seq.lock", 2, 10, 5, a, 0},
      {"the same range elsewhere", "seq.lock", 2, 12, 1, b, -13},
      {"shared on the range", "seq.lock", 1, 10, 5, b, -13},
      {"a range beside it", "seq.lock", 2, 15, 5, b, 0},
      {"whole file while ranges are held", "seq.lock", 4, 0, 0, b, -13},
      {"release", "seq.unlock", 2, 10, 5, a, 0},
      {"now free", "seq.lock", 1, 10, 5, b, 0},
      {"zero length", "seq.lock", 1, 10, 0, a, -1},
      {"negative offset", "seq.lock", 2, -1, 5, a, -1},
      {"unknown mode", "seq.lock", 5, 0, 1, a, -22},
      {"no local test", "seq.islocked", 1, 0, 1, a, -22},
  };
  for (const lock_case& l : cases)
    EXPECT_EQ(call(l.fn, {c.lng(l.mode), c.lng(l.offset), c.lng(l.length), c.lng(l.handle)}), l.rc) << l.what;
}

TEST_F(FileTable, FstatAndUnlink) {
  write_file("st", "12345");
  int32_t h = call("seq.open", {c.str(path("st")), c.str("r")});
  symbol* size = c.lng(0);
  symbol* links = c.lng(0);
  // The size is the first output and the link count the seventh; the longs in between are
  // placeholders for outputs not checked here.
  EXPECT_EQ(call("fstat.info", {c.lng(h), size, c.lng(0), c.lng(0), c.lng(0), c.lng(0), c.lng(0), links}), 0);
  EXPECT_EQ(size->value.l, 5);
  EXPECT_EQ(links->value.l, 1);
  set_e(0);
  // The error number comes back positive here, unlike the negative results of the opens.
  EXPECT_EQ(call("fstat.info", {c.lng(999)}), 2);
  EXPECT_EQ(e(), 0) << "a bad handle leaves e alone";
  EXPECT_EQ(call("seq.unlink", {c.str(path("st"))}), 0);
  // The name is gone although h is still open, so the second unlink gives -2 (ENOENT).
  EXPECT_EQ(call("seq.unlink", {c.str(path("st"))}), -2);
}

}  // namespace
}  // namespace vmtest
