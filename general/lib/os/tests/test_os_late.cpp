// Binding a system library on first use: every name or none.
#include "general/lib/os/os_late.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In the two failing cases about names, cos or the library itself does exist, so a null first slot
// shows that one usable name is not handed out alone.
TEST(OsLate, BindsEveryNameOrNone) {
  struct Case {
    const char* what;
    const char* soname;
    const char* version;
    const char* names[2];
    bool bound;
    const char* why;  // a part of the reason
  } cases[] = {
      {"plain names", "libm.so.6", nullptr, {"cos", "sqrt"}, true, ""},
      {"a symbol version", "libm.so.6", "GLIBC_2.2.5", {"cos", "sqrt"}, true, ""},
      {"a missing name", "libm.so.6", nullptr, {"cos", "no_such_function"}, false, "no no_such_function"},
      {"a missing version", "libm.so.6", "NO_SUCH_1", {"cos", "sqrt"}, false, "no cos@NO_SUCH_1"},
      {"a missing library", "libno-such-library.so.1", nullptr, {"cos", "sqrt"}, false, "libno-such-library.so.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both slots start non-null, so the null checks on failure prove that the call cleared them
    // rather than left them alone.
    void* slots[2] = {&slots, &slots};
    char why[256] = "";
    EXPECT_EQ(os_late_bind(c.soname, c.version, c.names, slots, 2, why, sizeof why), c.bound);
    if (c.bound) {
      ASSERT_NE(slots[0], nullptr);
      // Slot 1 belongs to names[1], so sqrt(16.0) giving 4.0 also shows that slots follow the
      // order of the names.
      EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(double)>(slots[1])(16.0), 4.0);
    } else {
      EXPECT_EQ(slots[0], nullptr);
      EXPECT_EQ(slots[1], nullptr);
      EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
