// Common helpers of the shared-memory tests: a private installation root per
// test, an in-process server thread, captured log messages, and removal of
// every object the test made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shm_int.h"
#include "general/lib/al_1/tests/al_seams.h"

inline std::vector<std::string>& shm_test_log() {
  static std::vector<std::string> lines;
  return lines;
}

inline bool shm_test_logged(const std::string& part) {
  for (const auto& l : shm_test_log())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class ShmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Segment names are the lowercased path: the pid keeps two tests that
    // run at once apart even where their random parts differ only in case.
    std::string tmpl = "/tmp/shm_test_" + std::to_string(getpid()) + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    zre_ = tmpl;
    ASSERT_EQ(system(("mkdir -p '" + zre_ + "/lib'").c_str()), 0);
    setenv("ZRE", zre_.c_str(), 1);
    setenv("SHM_SERVER_TIMEOUT", "10000", 1);  // roomy: a loaded machine is slow
    al_env_reset();
    shm_reset_names();
    shm_test_log().clear();
    al_test_tables().vm.log_hook = [](const char* text) { shm_test_log().emplace_back(text); };
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : shm_test_log()) std::fprintf(stderr, "log: %s\n", l.c_str());
    while (shm_linked() > 0) unlink_shm();
    stop_server();
    EXPECT_EQ(shm_purge_names(), 0);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    log_set_mask(old_mask_);
    ASSERT_EQ(system(("rm -rf '" + zre_ + "'").c_str()), 0);
    unsetenv("SHMTYPE");
    shm_reset_names();
  }

  void start_server() {
    // The installation root and the object names are worked out lazily and
    // without locks (the run time has one thread); settle them before the
    // server thread can race this one for them.
    (void)shm_param_text();
    char name[300];
    for (int w = 0; w <= 4; ++w) (void)shm_object_name(w, name, sizeof name);
    stop_ = false;
    server_ = std::thread([this] {
      while (!stop_) shm_serve_one(20);
    });
  }
  void stop_server() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }
  // Attach count as the server keeps it, read without linking.
  int64_t attached() {
    shm_header h;
    return shm_peek(&h) == 0 ? static_cast<int64_t>(h.attached) : -1;
  }
  // Creates a segment of `size` bytes and leaves this process unlinked, as
  // a run time finds it after the managing tool has run.
  void create_unlinked(size_t size = 1 << 20) {
    ASSERT_TRUE(shm_create(size, 1, 0, 0));
    shm_g_unlink_creator();
  }
  static void shm_g_unlink_creator() { ASSERT_EQ(unlink_shm(), 0); }

  std::string zre_;
  uint32_t old_mask_ = 0;
  std::atomic<bool> stop_{false};
  std::thread server_;
};
