// The run time's texts: the whole list in its order with one key each, and a
// language file that replaces a text by its key.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "logic/mir/mir/mr_text.h"

namespace {

TEST(MrTexts, EveryTextHasAKeyOfItsOwnInTheListsOrder) {
  std::set<std::string> keys;
  int n = 0;
  for (const text_entry* e = mr_texts; e->key; e++, n++) {
    EXPECT_EQ(std::string(e->key).rfind("mr_", 0), 0u) << e->key;
    EXPECT_TRUE(keys.insert(e->key).second) << "twice: " << e->key;
  }
  EXPECT_EQ(n, 94);
  EXPECT_STREQ(mr_texts[0].def, "More then %d digits after decimal point");
  EXPECT_STREQ(mr_texts[n - 1].def, "Type %d already present in list of arguments %d in process %d");
}

TEST(MrTexts, ALanguageFileReplacesATextByItsKey) {
  char tmpl[] = "/tmp/tolvex-mrtext-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string root = tmpl;
  std::filesystem::create_directories(root + "/lib/textinf");
  std::ofstream(root + "/lib/textinf/mrtext02") << "# German\nmr_press_return \"Weiter mit <RETURN>\"\n";
  const char* old = getenv("ZRE");
  std::string saved = old ? old : "";
  setenv("ZRE", root.c_str(), 1);
  al_env_reset();  // $ZRE is read once and kept: an earlier test may have read it
  deftext_load(mr_texts);
  const char* choice = mr_txt.choice;
  EXPECT_EQ(hashtext(mr_texts, "mr", '2'), 0);
  EXPECT_STREQ(mr_txt.press_return, "Weiter mit <RETURN>");
  EXPECT_EQ(mr_txt.choice, choice) << "the others keep their defaults";
  deftext_load(mr_texts);
  EXPECT_STREQ(mr_txt.press_return, "Press <RETURN>");
  if (old)
    setenv("ZRE", saved.c_str(), 1);
  else
    unsetenv("ZRE");
  al_env_reset();
  std::filesystem::remove_all(root);
}

}  // namespace
