// Shared libraries: search, load, symbols, unload.
#include "general/lib/al_1/al_shlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"

namespace {


bool has_sep(const char* s) { return std::strchr(s, '/') || std::strchr(s, '\\'); }

// "x.dll" (any case) becomes "x.so"; other names stay.
std::string native_name(const char* name) {
  std::string n = name;
  size_t k = n.size();
  if (k > 4 && strcasecmp(n.c_str() + k - 4, ".dll") == 0) n.replace(k - 4, 4, ".so");
  return n;
}

// The name with the library suffix: ".dll" becomes ".so", ".so" and a
// versioned ".so.N" stay, and anything else gets ".so" appended.
std::string with_so(const char* name) {
  std::string n = native_name(name);
  if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) return n;
  if (n.find(".so.") != std::string::npos) return n;
  return n + ".so";
}

void* load(const std::string& file) {
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    Log_mesg(LOG_HERE, "shl", 0, "dlopen '%s': %s", file.c_str(), e ? e : "unknown error");
  }
  return h;
}

}  // namespace

std::string sli_search_path() {
  std::string path;
  auto add = [&](const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return;  // relative entries would mean the current directory
    if (!path.empty()) path += ':';
    path += dir;
  };
  if (const char* lp = std::getenv("ZRE_LIB_PATH")) {
    std::string s = lp;
    size_t b = 0;
    while (b <= s.size()) {
      size_t e = s.find_first_of(":;", b);
      if (e == std::string::npos) e = s.size();
      add(s.substr(b, e - b));
      b = e + 1;
    }
  }
  if (const char* zre = std::getenv("ZRE"); zre && *zre) add(std::string(zre) + "/shlib");
  return path;
}

static std::string find_along(const std::string& n, const std::string& path) {
  size_t b = 0;
  while (b < path.size()) {
    size_t e = path.find(':', b);
    if (e == std::string::npos) e = path.size();
    std::string f = path.substr(b, e - b) + "/" + n;
    if (::access(f.c_str(), R_OK) == 0) return f;
    b = e + 1;
  }
  return {};
}

std::string sli_find(const char* name) {
  if (!name || !*name || has_sep(name)) return {};
  return find_along(native_name(name), sli_search_path());
}

void* sli_open(const char* name) {
  if (!name || !*name) return nullptr;
  std::string n = native_name(name);
  std::string path = sli_search_path();
  std::string chosen = n[0] == '/' ? n : find_along(n, path);
  void* h = nullptr;
  if (!chosen.empty()) {
    h = load(chosen);
  } else if (!has_sep(n.c_str())) {
    h = load(n);  // the system loader's own search; never the current directory
  } else {
    Log_mesg(LOG_HERE, "shl", 0, "library '%s' not found in '%s'", n.c_str(), path.c_str());
    errno = ENOENT;
  }
  uint32_t dbg = al_vm_sli_dbg();
  if (dbg & 0x400) Log_mesg(LOG_HERE, "shl", LOG_STDERR, "sli_open(%s) (errno=%d) with path '%s'\n", name, errno, path.c_str());
  if (h && (dbg & 0x80000)) Log_mesg(LOG_HERE, "shl", LOG_STDERR, "sli_open(%s) OK\n", name);
  return h;
}

void* sli_load(const char* path, const char* var) {
  const char* val = var ? std::getenv(var) : nullptr;
  void* h = nullptr;
  if (val && *val) {
    h = sli_open(has_sep(val) ? val : with_so(val).c_str());
  } else if (path && *path) {
    // Only an absolute file is taken as it stands; anything else is looked
    // for along the library path, never relative to the current directory.
    if (path[0] == '/' && ::access(path, R_OK) == 0)
      h = load(path);
    else
      h = sli_open(with_so(path).c_str());
  }
  if (!h)
    Log_mesg(LOG_HERE, "shl", 0, "Load of shared library failed '%s','%s'\n", path ? path : "NULL",
             val && *val ? val : (var ? var : "-"));
  return h;
}

void* sli_symbol(void* module, const char* name) {
  void* p = module && name ? ::dlsym(module, name) : nullptr;
  if (!p) Log_mesg(LOG_HERE, "shl", 0, "Load of symbol failed '%s'\n", name ? name : "NULL");
  return p;
}

int sli_close(void* module) {
  if (!module) return 0;
  return ::dlclose(module) == 0 ? 0 : -1;
}

