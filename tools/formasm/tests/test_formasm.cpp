// The form assembler: the layouts it writes, its overrides and the errors
// of a text it cannot assemble.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/formasm/formasm.h"

namespace {

// Assembles small form texts with formasm_build and compares the bytes at fixed offsets, so that a
// shifted layout shows up as a wrong number. The build helper records a failure together with the
// assembler's message but still returns what it got. The big-endian readers use checked access, so
// a result that is too short raises an exception instead of being read past its end. The last test
// feeds texts that must be refused and checks how each message begins.
std::vector<uint8_t> build(const std::string& text) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(formasm_build(text, &out, &error)) << error;
  return out;
}

uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

TEST(Formasm, TheCommonHeaderAndWhatFollowsIt) {
  std::vector<uint8_t> b = build(R"(form file
size 9 39
position 3 4 5
header descr=D ftype=3
options 7 8
option key=65 number=2 text=T
text 1 2 7 "ab"
field row=1 col=2 name=x
)");
  EXPECT_EQ(be16(b, 0), 0x1803u);
  EXPECT_EQ(be16(b, 2), 9u);
  EXPECT_EQ(be16(b, 4), 39u);
  uint32_t h = be16(b, 6), l = be16(b, 10), blk = be16(b, 12);
  EXPECT_EQ(h, 2u + 1 + 1 + 12) << "three texts and twelve bytes";
  EXPECT_EQ(be16(b, 8), 0u);
  EXPECT_EQ(l, 3u) << "two numbers and the closing 0";
  EXPECT_EQ(blk, 2u + 2 + 4) << "key, number, four texts, last byte";
  EXPECT_EQ(be16(b, 14), 1u) << "the field count";
  // The slots begin at byte 16 and take 4 bytes each, so slot 3 is at 16 + 3 * 4 = 28 and holds
  // the pair 4, 5.
  EXPECT_EQ(be16(b, 16 + 3 * 4), 4u);
  EXPECT_EQ(be16(b, 16 + 3 * 4 + 2), 5u);
  // Ten slots of 4 bytes behind the first 16 bytes end at 56. From there the header record (h),
  // the option numbers (l), the option block (blk), the texts and the fields follow one another,
  // and at is moved along in that order.
  size_t at = 56 + h;
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + l))), (std::vector<uint8_t>{7, 8, 0}));
  at += l + blk;
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + 10))),
            (std::vector<uint8_t>{1, 2, 7, 2, 'a', 'b', 0, 0, 0, 0}))
      << "the text and the end record";
  at += 10;
  EXPECT_EQ(be16(b, at), 1u);
  EXPECT_EQ(be16(b, at + 2), 2u);
  // This holds because the field is the last thing in the file: its body is all that is left after
  // the 8 bytes of its head.
  EXPECT_EQ(be16(b, at + 4), b.size() - at - 8) << "the body's length";
  EXPECT_EQ(b[at + 7], 0) << "kind 0";
  EXPECT_EQ(b[at + 8], 'x');
}

TEST(Formasm, OverridesWriteWhatTheyAreTold) {
  std::vector<uint8_t> b = build("form dump\nmagic 0x1900\nfields 7\nfurther 3\nfield name=x @length=2000 @pad=4\n");
  EXPECT_EQ(be16(b, 0), 0x1900u);
  EXPECT_EQ(be16(b, 14), 7u);
  EXPECT_EQ(be16(b, 8), 3u);
  size_t rec = 56 + 3 + 4;  // no header record; the further block; the end of the texts
  EXPECT_EQ(be16(b, rec + 4), 2000u);
  EXPECT_EQ(b.back(), 0);
  // A dump's text is written with its NUL.
  std::vector<uint8_t> t = build("form dump\ntext 0 0 0 x\n");
  // Three numbers, the length 1, the letter and its NUL, then the four zero bytes that end the
  // texts. The length does not count the NUL.
  EXPECT_EQ((std::vector<uint8_t>(t.begin() + 56, t.end())), (std::vector<uint8_t>{0, 0, 0, 1, 'x', 0, 0, 0, 0, 0}));
}

TEST(Formasm, TheSectionedDirectory) {
  std::vector<uint8_t> b = build(R"(form sectioned
entry 16
version 5
formrecord ftype=2
field name=a
field name=b
domain type_key=l
section name=abcd count=3 second=4 data=xyz
)");
  EXPECT_EQ(be16(b, 0), 0x1A01u);
  EXPECT_EQ(be16(b, 2), 4u) << "form, flds, doma and the section of its own";
  EXPECT_EQ(be16(b, 4), 16u);
  EXPECT_EQ(be16(b, 6), 5u);
  std::vector<std::string> names;
  uint32_t total = 0;
  for (int i = 0; i < 4; i++) {
    // The directory starts at byte 8 with 16 bytes an entry: the name at 0, the count at 4, the
    // second number at 6 and the section's length at 8.
    size_t e = 8 + size_t(i) * 16;
    names.emplace_back(b.begin() + long(e), b.begin() + long(e + 4));
    total += be32(b, e + 8);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"form", "flds", "doma", "abcd"}));
  EXPECT_EQ(be16(b, 8 + 16 + 4), 2u) << "the field count";
  EXPECT_EQ(be16(b, 8 + 48 + 4), 3u);
  EXPECT_EQ(be16(b, 8 + 48 + 6), 4u);
  EXPECT_EQ(be32(b, 8 + 8), 62u + 9) << "the 62 bytes and the form record";
  EXPECT_EQ(8 + 4 * 16 + total, b.size());
}

TEST(Formasm, TextsItCannotAssembleNameTheirLine) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 0: an empty text"},
      {"form paper\n", "line 1: the text begins with"},
      {"form file\nfield name=x colour=3\n", "line 2: no member 'colour' in the form field table"},
      {"form file\nfield name=x permission=3\n", "line 2: member 'permission' is not in the packed record"},
      {"form file\nfield name=x name=y\n", "line 2: member 'name' given twice"},
      {"form file\n\nsize 9\n", "line 3: missing the last column"},
      {"form file\nposition 10 1 1\n", "line 2: out of range: 10"},
      {"form file\ntext 1 1 1 \"open\n", "line 2: a text without its closing quote"},
      {"form file\nwobble\n", "line 2: unknown line 'wobble'"},
      {"form file\nformrecord ftype=1\n", "line 2: 'formrecord' does not belong in this kind of form"},
      {"form sectioned\nheader descr=x\n", "line 2: 'header' does not belong in this kind of form"},
      {"form file\nfield element=x\n", "line 2: not a number: x"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(formasm_build(c.text, &out, &error)) << c.text;
    // A search from position 0 backwards can only match at the start, so a message may go on after
    // the expected words.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
  }
}

}  // namespace
