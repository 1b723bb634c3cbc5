// Test helper: a temporary installation tree ($ZRE) with character-set
// files compiled by our compiler from a description.
#pragma once

#include "charsets/tests/tss_capture.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_env.h"
#include "tools/tsscomp/tsscomp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The standard sets (ISO-8859-15, CP1252, BIG5) with their locales and
// fonts, from the description the installation is built from.
inline const std::string& tss_sample_description() {
  static const std::string text = [] {
    std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/tools/tsscomp/standard.tss");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }();
  EXPECT_FALSE(text.empty());
  return text;
}

struct tss_zre {
  std::string root;
  std::string old_zre;
  bool had_zre = false;

  tss_zre() {
    char tmpl[] = "/tmp/tss_zre_XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    root = dir ? dir : "";
    const char* z = std::getenv("ZRE");
    had_zre = z != nullptr;
    if (z) old_zre = z;
    ::setenv("ZRE", root.c_str(), 1);
    al_env_reset();  // the root is cached per process
    tss_library_reset();
  }
  ~tss_zre() {
    tss_library_reset();
    if (had_zre) ::setenv("ZRE", old_zre.c_str(), 1);
    else ::unsetenv("ZRE");
    al_env_reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Compiles a description into the tree; fails the test on errors.
  tsscomp_output compile(const std::string& description) {
    tsscomp_output out;
    bool ok = tsscomp_compile(description, "sample", TSSCOMP_CHARMAP_DIR, out) && tsscomp_write(out, root, "6.2");
    std::string errors;
    for (const auto& e : out.errors) errors += e;
    EXPECT_TRUE(ok) << errors;
    return out;
  }

  // The sample's standard sets compiled into the tree and its BIG5 locale
  // made current (a multibyte character set in use, the C library's own
  // locale left at "C"); fails the test when it cannot be.
  void use_multibyte_locale() {
    compile(tss_sample_description());
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(TSSsingle_byte(), 0);
  }

  std::string path(const std::string& rel) const { return root + "/" + rel; }

  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream f(path(rel), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void write(const std::string& rel, const std::vector<unsigned char>& bytes) const {
    write(rel, std::string(bytes.begin(), bytes.end()));
  }
};
