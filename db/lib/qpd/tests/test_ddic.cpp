// The dictionary dump against golden texts: the fixture tables and packages,
// and an empty dictionary.
#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

using Dump = DictTest;

std::string& dumped() {
  static std::string text;
  return text;
}
void collect(const char* text) { dumped() += text; }

std::string golden(const std::string& name) {
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qpd/tests/golden/" + name);
  std::stringstream body;
  body << in.rdbuf();
  return body.str();
}

// On a difference the text is left in the build tree for review.
void expect_golden(const std::string& name) {
  std::string want = golden(name);
  if (dumped() != want) std::ofstream(std::string(TOLVEX_BINARY_DIR) + "/" + name + ".got") << dumped();
  EXPECT_EQ(dumped(), want) << "see " << TOLVEX_BINARY_DIR << "/" << name << ".got";
}

TEST_F(Dump, EmptyDictionary) {
  dumped().clear();
  dd_dump(collect);
  expect_golden("dump_empty.txt");
  dd_dump(nullptr);
}

TEST_F(Dump, FixtureDictionary) {
  dd_set_mode(4);
  for (const char* t : {"qacus100", "qbcat100", "qzrow100"}) ASSERT_NE(dd_read_table(t), nullptr) << t << log_text();
  dumped().clear();
  dd_dump(collect);
  expect_golden("dump_fixtures.txt");
}

}  // namespace
