// The shell server's word rule and request decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/sh_server/sh_proto.h"

// Checks how an argument text is split into words and how a binary request is decoded from memory.
// The request bytes are put together by hand, then read through a memory stream, so no server has
// to run.
TEST(ShWords, BlanksQuotesAndEscapedQuotes) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"a \"b c\"", {"a", "b c"}},
      {"  one   two  ", {"one", "two"}},
      {"; touch x", {";", "touch", "x"}},
      {"-c \"exit 3\"", {"-c", "exit 3"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"open to the end", {"open to the end"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sh_split_words(c.text), c.words) << c.text;
}

namespace {
// High byte first: be(2) gives 00 00 00 02.
std::string be(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
bool decode(std::string bytes, sh_request* r) {
  al_stream* s = smemopen(bytes.data(), bytes.size(), "r");
  bool ok = sh_read_request(s, r);
  sclose(s);
  return ok;
}
}  // namespace

TEST(ShRequest, FieldsAndLimits) {
  sh_request r;
  // The explicit lengths 8 and 7 keep the NULs that end each text, which a plain literal would
  // lose. The lone NUL between t4 and t6 is the empty text[1].
  std::string req = std::string("sh\0-c x\0", 8) + be(uint32_t(-3)) + be(2) + std::string("t4\0\0t6\0", 7);
  ASSERT_TRUE(decode(req, &r));
  EXPECT_EQ(r.program, "sh");
  EXPECT_EQ(r.args, "-c x");
  EXPECT_EQ(r.pid, -3);
  EXPECT_EQ(r.mode, 2u);
  EXPECT_EQ(r.text[0], "t4");
  EXPECT_EQ(r.text[2], "t6");

  // A program of 254 characters fits, one of 255 is refused.
  std::string tail = std::string("\0", 1) + std::string("\0", 1) + be(1) + be(0) + std::string(3, '\0');
  EXPECT_TRUE(decode(std::string(254, 'p') + tail, &r));
  EXPECT_FALSE(decode(std::string(255, 'p') + tail, &r));
  // r still holds the program of the last accepted request, so a refusal must not store the longer
  // one.
  EXPECT_EQ(r.program.size(), 254u);
  EXPECT_FALSE(decode(std::string("sh\0", 3), &r)) << "cut input";
}
