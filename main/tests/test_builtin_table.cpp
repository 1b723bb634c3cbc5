// The built-in table checks itself: once the start-up's registration ran,
// every row holds the function of a library (a refusal that the function
// itself makes counts as one), those of the user interface included, or it
// is one of the few rows named below that wait for their own work. Any
// other row still holds its placeholder, which would end the calling
// process with "... is not available".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "logic/mir/mir/mr_builtin.h"
#include "main/tolvex_builtins.h"

namespace {

// Rows that wait for work of their own, each with the reason (none today:
// shell refuses with its own text).
const std::set<std::string> k_waiting = {};

class BuiltinTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    builtin_hash_init();
    tolvex_register_builtins();
  }
};

TEST_F(BuiltinTable, EveryRowIsImplementedOrWaits) {
  int implemented = 0, ui = 0, waiting = 0;
  for (int i = 0; i < BUILTIN_COUNT; i++) {
    const builtin_entry* e = &builtin_table[i];
    if (builtin_is_available(e)) {
      implemented++;
      if (builtin_libraries[i] == BUILTIN_UI) ui++;
      EXPECT_FALSE(k_waiting.count(e->name)) << e->name << " is implemented: it no longer waits";
    } else if (k_waiting.count(e->name)) {
      waiting++;
    } else {
      ADD_FAILURE() << e->name << (builtin_libraries[i] == BUILTIN_UI ? " (user interface)" : "")
                    << " is left on its placeholder and not known to wait";
    }
  }
  EXPECT_EQ(implemented + waiting, BUILTIN_COUNT);
  EXPECT_EQ(waiting, static_cast<int>(k_waiting.size()));
  EXPECT_GT(ui, 0) << "the user interface's rows are registered";
}

// The menus', field limits', options', zoom and report rows of the user
// interface are the forms library's.
TEST_F(BuiltinTable, MenuAndFieldLimitRowsAreImplemented) {
  const std::set<std::string> names = {
      "create.menu",   "load.menu",       "current.menu",    "change.menu",           "popup.menu",
      "set.menu",      "refresh.bar.menu", "destroy.menu",   "destroy.bar",           "create.menu.button",
      "create.cascade.button", "change.menu.item.name", "change.cascade.menu", "get.cascade.menu",
      "menu.control",  "set.min",         "set.max",         "set.fmin",              "set.fmax",
      "is.option.on",  "enum.descr$",     "yrl.build",       "yrl.field",             "act.zoom",
      "reset.zoom.info"};
  size_t seen = 0;
  for (int i = 0; i < BUILTIN_COUNT; i++) {
    const builtin_entry* e = &builtin_table[i];
    if (!names.count(e->name)) continue;
    seen++;
    EXPECT_TRUE(builtin_is_available(e)) << e->name;
  }
  EXPECT_EQ(seen, names.size());
}

}  // namespace
