// Response-time measurement: the switches, the argument checks, the golden
// traces of the internal stubs, and the exact format-101 and format-1
// buffers that reach the test agent (peers/armagent, arm.so).
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "builtins/tests/test_fmt_fixture.h"
#include "logic/mir/mir/mr_resource.h"

namespace fmttest {
namespace {

// Runs the art built-ins against two receivers: internal stubs, whose trace text gathers in
// g_trace, and an agent library that writes its own log file. Fields of mr_res steer this and are
// set before art.init: art_enable switches the measurement on, and in art_trace 4 selects the
// stubs, 1 traces their calls and 2 dumps the buffers. The calls depend on each other: init comes
// first, a definition gives the class id that begin takes, and begin gives the transaction id that
// end takes.
std::string g_trace;
void sink(const char* t) { g_trace += t; }

class ArtTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    bi_art_reset(sink);
    // Cleared after the reset, so that anything the reset still writes to the sink is not taken
    // for the test's trace.
    g_trace.clear();
    mr_res.art_enable = 1;
    mr_res.art_trace = 0;
    mr_res.art_user = const_cast<char*>("VESK");
    // A setting from the surroundings must not bring in an agent; only the last test names one.
    unsetenv("VESK_ARM_LIB");
  }
  void TearDown() override {
    mr_res.art_enable = 0;
    mr_res.art_trace = 0;
    bi_art_reset(nullptr);
    FmtTest::TearDown();
  }
  int32_t init(int32_t levels) { return lcall("art.init", {h.str("app"), h.str("the detail"), h.lng(levels)}); }
  // Calls a built-in with longs and texts.
  int32_t art(const char* fn, std::vector<symbol*> args) {
    // Arguments left from the previous call would be counted as part of this one.
    h.reset_args();
    for (symbol* s : args) h.push(s);
    return h.call(fn)->value.l;
  }
};

TEST_F(ArtTest, OffAnswersWithoutLoadingAnything) {
  mr_res.art_enable = 0;
  // With the measurement off, init answers 0 while the calls that need an id answer -1000.
  EXPECT_EQ(init(1), 0);
  EXPECT_EQ(art("art.define.transaction.class", {h.str("c"), h.str("d"), h.lng(1)}), -1000);
  EXPECT_EQ(art("art.begin.transaction", {h.lng(1)}), -1000);
  EXPECT_EQ(art("art.update.transaction", {h.lng(1)}), -1000);
  EXPECT_EQ(art("art.end.transaction", {h.lng(1), h.lng(0)}), -1000);
  EXPECT_TRUE(g_trace.empty());
}

TEST_F(ArtTest, ArgumentChecks) {
  mr_res.art_trace = 4;  // stubs, no trace: their ids are -1
  EXPECT_EQ(init(4), -1001);
  EXPECT_EQ(init(1), 0);
  struct Case {
    const char* fn;
    // For a definition the first long is the level, and then types and names alternate; for begin
    // the class comes first and then types and values. Type 5 without a name gives -1001 while
    // type 1 without a name gives -1003, so the range is checked before the missing name.
    std::vector<int32_t> longs;  // after the fixed arguments
    int32_t want;
  } cases[] = {
      {"art.define.transaction.class", {2}, -1000},                    // level not enabled
      {"art.define.transaction.class", {4}, -1001},                    // level out of range
      {"art.define.transaction.class", {1, 0}, -1001},                 // ART.SKIP in a definition
      {"art.define.transaction.class", {1, 5}, -1001},                 // type out of range
      {"art.define.transaction.class", {1, 1}, -1003},                 // no name
      {"art.begin.transaction", {7, 1}, -1003},                        // no value
      {"art.begin.transaction", {7, 6, 1}, -1001},
      {"art.begin.transaction", {7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1002},
      {"art.end.transaction", {7, 3}, -1001},                          // status out of range
  };
  for (const Case& c : cases) {
    std::vector<symbol*> args;
    if (std::string(c.fn) == "art.define.transaction.class") {
      args = {h.str("c"), h.str("d")};
      // Even positions after the level become the text "m": {1, 5} is passed as "c", "d", 1, 5 and
      // so ends in a type without a name.
      for (size_t i = 0; i < c.longs.size(); i++) args.push_back(i % 2 == 0 && i > 0 ? h.str("m") : h.lng(c.longs[i]));
      if (c.longs.size() == 2) args.back() = h.lng(c.longs[1]);
    } else {
      for (int32_t v : c.longs) args.push_back(h.lng(v));
    }
    EXPECT_EQ(art(c.fn, args), c.want) << c.fn << " " << c.longs.size();
  }
  // Six pairs are one more than the five caller slots of the definition buffer.
  std::vector<symbol*> six = {h.str("c"), h.str("d"), h.lng(1)};
  for (int i = 0; i < 6; i++) {
    six.push_back(h.lng(1));
    six.push_back(h.str("m"));
  }
  EXPECT_EQ(art("art.define.transaction.class", six), -1002);
}

// Traces with the buffer addresses masked.
std::string masked() { return std::regex_replace(g_trace, std::regex("= 0x[0-9a-f]+|= \\(nil\\)"), "= PTR"); }

TEST_F(ArtTest, StubTracesAreGolden) {
  mr_res.art_trace = 1 | 4;
  EXPECT_EQ(init(3), 1);
  int32_t cls = art("art.define.transaction.class", {h.str("order"), h.str("entry"), h.lng(1), h.lng(1), h.str("lines")});
  // The ids are built up in parts: application 10000000, first class 10010000, first transaction
  // 10010001 in hex.
  EXPECT_EQ(cls, 0x10000 | 0x10000000);
  int32_t tr = art("art.begin.transaction", {h.lng(cls), h.lng(0), h.lng(1), h.lng(5)});
  EXPECT_EQ(tr, 1 | cls);
  EXPECT_EQ(art("art.end.transaction", {h.lng(tr), h.lng(0)}), tr);
  // Called inside the test because it writes the arm_end part of the trace; it also switches the
  // measurement off.
  bi_art_shutdown();
  EXPECT_EQ(mr_res.art_enable, 0);
  // The buffer sizes are fixed: 344 bytes although one metric is defined, and 256 for the stop
  // although it passes none.
  EXPECT_EQ(masked(),
            "arm loaded: Vesk internal ARM tracing stubs binded\n"
            "arm_init called\n"
            "\tapplication name   = app\n"
            "\tuser id            = VESK\n"
            "\tflags              = 00000000\n"
            "\tdata pointer       = PTR\n"
            "\tdata size          = 0\n"
            "\treturned global id = 10000000\n\n"
            "arm_getid called\n"
            "\tapplication id     = 10000000 (268435456)\n"
            "\ttransaction name   = order\n"
            "\ttransaction detail = entry\n"
            "\tflags              = 00000000\n"
            "\tdata pointer       = PTR\n"
            "\tdata size          = 344\n"
            "\treturned class id  = 10010000\n\n"
            "arm_start called\n"
            "\tclass id           = 10010000 (268500992)\n"
            "\tflags              = 00000000\n"
            "\tdata pointer       = PTR\n"
            "\tdata size          = 256\n"
            "\treturned trans id  = 10010001\n\n"
            "arm_stop called\n"
            "\ttransaction id     = 10010001 (268500993)\n"
            "\tstatus             = 0\n"
            "\tflags              = 00000000\n"
            "\tdata pointer       = PTR\n"
            "\tdata size          = 256\n"
            "\treturned           = 10010001\n\n"
            "arm_end called\n"
            "\tapplication id     = 10000000 (268435456)\n"
            "\tflags              = 00000000\n"
            "\tdata pointer       = PTR\n"
            "\tdata size          = 0\n"
            "\treturned           = 00000000\n\n");
}

TEST_F(ArtTest, HexDumpOfTheBuffers) {
  mr_res.art_trace = 2 | 4;
  init(1);
  // The value lies in memory with its low byte first, so 41424344 shows as 44 43 42 41 and reads
  // "DCBA".
  art("art.begin.transaction", {h.lng(1), h.lng(1), h.lng(0x41424344)});
  EXPECT_NE(g_trace.find("\t0000 01 00 00 00 00 86 00 00 44 43 42 41 00 00 00 00 ........DCBA....\n"), std::string::npos)
      << g_trace;
  // Offset 30 hex is 48: 8 bytes of head and five slots of 8 bytes. The company number fills the
  // next 8, and the detail text starts after it.
  EXPECT_NE(g_trace.find("\t0030 30 30 31 20 20 20 20 20 74 68 65 20 64 65 74 61 001     the deta\n"), std::string::npos);
}

std::string hex(const std::string& b) {
  std::string out;
  char x[3];
  // Unsigned, because a negative char would print as ffffffc6 and be cut to "ff".
  for (unsigned char c : b) {
    snprintf(x, sizeof x, "%02x", c);
    out += x;
  }
  return out;
}
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// s must not be longer than n, as the unsigned difference would wrap to a huge count.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), '\0'); }

TEST_F(ArtTest, TheAgentGetsTheExactBuffers) {
  std::string log = root_ + "/arm.log";
  // Lines of an earlier run would break the comparison of the whole log.
  std::remove(log.c_str());
  // Set before init, which is where the library gets loaded.
  setenv("VESK_ARM_LIB", TOLVEX_BINARY_DIR "/bin/arm.so", 1);
  setenv("ARM_AGENT_LOG", log.c_str(), 1);
  EXPECT_EQ(init(1), 1);
  int32_t cls = art("art.define.transaction.class",
                    {h.str("order"), h.str("entry"), h.lng(1), h.lng(1), h.str("lines"), h.lng(4), h.str("user")});
  EXPECT_EQ(cls, 101);
  // The text value has ten characters and its slot eight bytes, so the agent gets "abcdefgh".
  int32_t tr = art("art.begin.transaction", {h.lng(cls), h.lng(0), h.lng(1), h.lng(5), h.lng(4), h.str("abcdefghij")});
  EXPECT_EQ(tr, 1001);
  bi_art_shutdown();
  unsetenv("VESK_ARM_LIB");

  // 8 bytes of head and seven entries of 48 make 344: two defined here, three empty, and two that
  // the run time adds itself. The caller's type 4 is written as 9. The explicit length 4 is needed
  // because the literal starts with a zero byte.
  std::string def = u32(101) + std::string("\0\xC6\0\0", 4) + padded(u32(1) + "lines", 48) + padded(u32(9) + "user", 48) +
                    std::string(48 * 3, '\0') + padded(u32(9) + "Company number", 48) +
                    padded(u32(10) + "ZRE description", 48);
  ASSERT_EQ(def.size(), 344u);
  // The parts are 8 + 8 + 8 + 24 + 8 + 32 = 88 bytes, and zeros fill the rest up to 256.
  std::string data = u32(1) + std::string("\0\xC6\0\0", 4) + u32(5) + std::string(4, '\0') + "abcdefgh" +
                     std::string(24, '\0') + "001     " + "the detail" + std::string(22, ' ');
  data += std::string(256 - data.size(), '\0');
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  // No arm_stop appears: the shutdown ends the application without stopping the open transaction.
  EXPECT_EQ(all.str(),
            "arm_init app=app user=VESK flags=0 size=0\n"
            "arm_getid app=1 name=order detail=entry flags=0 size=344 data=" + hex(def) + "\n"
            "arm_start class=101 flags=0 size=256 data=" + hex(data) + "\n"
            "arm_end app=1 flags=0 size=0\n");
}

}  // namespace
}  // namespace fmttest
