// Helpers shared by the fuzz targets: a NUL-terminated copy of the input,
// a private temporary directory for decoders that read files by name, and
// a private installation root for decoders that read an installation's.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

// The input as a text: bytes up to the first NUL.
inline std::string fuzz_text(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// A directory made once per fuzzer process under $TMPDIR (or /tmp); the
// files written into it and the directory itself go at the process's exit.
struct fuzz_tmp {
  std::string dir;
  std::set<std::string> files;
  static fuzz_tmp& get() {
    static fuzz_tmp* t = [] {
      auto* n = new fuzz_tmp;
      const char* env = std::getenv("TMPDIR");
      n->dir = std::string(env && *env == '/' ? env : "/tmp") + "/tolvex_fuzz_XXXXXX";
      if (!::mkdtemp(n->dir.data())) std::abort();
      std::atexit([] {
        fuzz_tmp& me = get();
        for (const std::string& f : me.files) ::unlink(f.c_str());
        ::rmdir(me.dir.c_str());
      });
      return n;
    }();
    return *t;
  }
};

inline const std::string& fuzz_dir() { return fuzz_tmp::get().dir; }

// Writes the input to `name` inside fuzz_dir() and returns its path.
inline std::string fuzz_file(const char* name, const uint8_t* data, size_t size) {
  fuzz_tmp& t = fuzz_tmp::get();
  std::string path = t.dir + "/" + name;
  t.files.insert(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// A private installation root, made once per fuzzer process under /tmp
// with the name `prefix` and a unique suffix: ZRE points at it and it is
// removed at the process's exit. The caller fills it and then reads the
// settings again (al_env_reset).
inline const std::string& fuzz_zre(const char* prefix) {
  static const std::string root = [prefix] {
    std::string t = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    ::setenv("ZRE", t.c_str(), 1);
    return t;
  }();
  static const bool removed_at_exit = [] {
    return std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); }) == 0;
  }();
  (void)removed_at_exit;
  return root;
}
