// A global test environment for the tests of one source file. All test
// files of a folder are one program, so a plain global environment would set
// up for the tests of every file; this one sets up (and tears down) only when
// a test of the file that registers it is about to run.
//   struct Realm : ::testing::Environment { void SetUp() override; };
//   TOLVEX_FILE_ENVIRONMENT(Realm);  // at namespace scope, instead of
//                                    // AddGlobalTestEnvironment(new Realm)
#pragma once

#include <gtest/gtest.h>

#include <cstring>

namespace tolvex_test {

// True when the run selects a test defined in `file` (a __FILE__).
inline bool file_has_tests_to_run(const char* file) {
  const ::testing::UnitTest* u = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < u->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* s = u->GetTestSuite(i);
    for (int j = 0; j < s->total_test_count(); ++j) {
      const ::testing::TestInfo* t = s->GetTestInfo(j);
      if (t->should_run() && std::strcmp(t->file(), file) == 0) return true;
    }
  }
  return false;
}

template <class Env>
class FileEnvironment : public ::testing::Environment {
 public:
  explicit FileEnvironment(const char* file) : file_(file) {}
  void SetUp() override {
    active_ = file_has_tests_to_run(file_);
    if (active_) env_.SetUp();
  }
  void TearDown() override {
    if (active_) env_.TearDown();
  }

 private:
  const char* file_;
  Env env_;
  bool active_ = false;
};

}  // namespace tolvex_test

#define TOLVEX_FILE_ENVIRONMENT_CAT2(a, b) a##b
#define TOLVEX_FILE_ENVIRONMENT_CAT(a, b) TOLVEX_FILE_ENVIRONMENT_CAT2(a, b)
#define TOLVEX_FILE_ENVIRONMENT(Env)                                                          \
  [[maybe_unused]] static ::testing::Environment* const TOLVEX_FILE_ENVIRONMENT_CAT(          \
      tolvex_file_env_, __COUNTER__) =                                                           \
      ::testing::AddGlobalTestEnvironment(new ::tolvex_test::FileEnvironment<Env>(__FILE__))
