// Pieces of the start-up that decide by themselves: the display kind, the
// start command's split, and whether a start command is the installation's.
#include "logic/mir/mir/mr_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_options.h"

namespace {

// The rows fix the precedence: RUN_QO wins over RUN_QZ, and RUN_QZ wins over a connected server.
// Without flags a connection gives the client kind whether or not a server is set, and a server
// without a connection gives DS_KIND_NO_UI.
TEST(Start, DisplayKind) {
  struct Case {
    uint32_t flags, server;
    int connected, kind;
  } cases[] = {
      {RUN_QO | RUN_QZ, 0, 0, DS_KIND_QO}, {RUN_QZ, 1, 1, DS_KIND_QZ},   {0, 1, 0, DS_KIND_NO_UI},
      {0, 1, 1, DS_KIND_CLIENT},          {0, 0, 1, DS_KIND_CLIENT}, {0, 0, 0, DS_KIND_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(mr_display_kind(c.flags, c.server, c.connected), c.kind);
}

// The first word becomes the object and the others go to a list ended by a null pointer. A run of
// blanks counts as one separator, and so does a tab.
TEST(Start, StartCommandSplit) {
  struct Case {
    const char* command;
    const char* object;
    std::vector<std::string> words;
  } cases[] = {
      {"obj  x  y", "obj", {"x", "y"}},
      {"obj", "obj", {}},
      {"obj a\tb", "obj", {"a", "b"}},
  };
  for (const Case& c : cases) {
    char object[32];
    char** words = nullptr;
    mr_split_start_command(c.command, object, sizeof object, &words);
    EXPECT_STREQ(object, c.object);
    std::vector<std::string> got;
    // The loop also accepts a null list, so a command without further words may yield either null
    // or an empty list.
    for (char** w = words; w && *w; ++w) got.push_back(*w);
    EXPECT_EQ(got, c.words) << c.command;
    mal_free(words);
  }
}

TEST(Start, OverruleOnlyFromTheInstallationDefaults) {
  char tmpl[] = "/tmp/tolvex-start-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  mkdir((root + "/lib").c_str(), 0700);
  mkdir((root + "/lib/defaults").c_str(), 0700);
  setenv("ZRE", root.c_str(), 1);
  // ZRE has just changed, so the environment state is reset before al_init runs.
  al_env_reset();
  al_init("tolvex");
  EXPECT_FALSE(mr_start_command_from_installation("startprogram", "tgbrg4260m000"));
  std::ofstream(root + "/lib/defaults/all") << "startprogram: tgbrg4260m000\n";
  EXPECT_TRUE(mr_start_command_from_installation("startprogram", "tgbrg4260m000"));
  // The command is the same, but the defaults hold it under another name.
  EXPECT_FALSE(mr_start_command_from_installation("startprogram_gui", "tgbrg4260m000"));
  // The program's own defaults file wins over the one for all programs.
  std::ofstream(root + "/lib/defaults/tolvex") << "startprogram: other\n";
  // The line in "all" still matches, so false shows that it is no longer consulted for this name.
  // The new file counts without another al_init.
  EXPECT_FALSE(mr_start_command_from_installation("startprogram", "tgbrg4260m000"));
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
