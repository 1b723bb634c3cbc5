// Test helper: a temporary installation tree ($ZRE) with character-set
// files compiled by our compiler from a description.
#pragma once

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_env.h"
#include "tools/tsscomp/tsscomp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Three real sets from the machine's charmaps. Internal codes: ASCII and
// 0xA0-0xFF as single bytes, the C1 area and all double-byte codes as
// four-byte characters with the set number in their second byte.
inline const char* tss_sample_description() {
  return R"(# sample sets
set 0 ISO-8859-15
  description "ISO 8859-15 Latin 9"
  width 1
  charmap ISO-8859-15
  range 0x01-0x7F to 0x01
  range 0x80-0x9F to 0x9B010180
  range 0xA0-0xFF to 0xA0
end
set 1 CP1252
  description "Windows Latin 1"
  width 1
  charmap CP1252
  range 0x01-0x7F to 0x01
  range 0x80-0x9F to 0x9B020180 defined
  range 0xA0-0xFF to 0xA0
end
set 2 BIG5
  description "Traditional Chinese, CodePage 950"
  width 2
  charmap BIG5
  range 0x01-0x7F to 0x01
  range 0x80-0x80 to 0x9B030180
  range 0xA140-0xF9FE bytes 2 font 2 to 0x9B03A140 defined
end
locale ISO-8859-15: ISO-8859-15, C
locale en_US.CP1252: CP1252, C.UTF-8, 1, 255, 32, 122, 1, 255, 32, 122, 0, 1, 1
locale zh_TW.BIG5: BIG5, NULL, 1, 63998, 32, 63998, 1, 127, 32, 126, 0, 4, 2
font ISO-8859-15 latin9 1
font en_US.CP1252 cp1252 1
font zh_TW.BIG5 big5-ascii 1
font zh_TW.BIG5 big5 2
)";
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
