// The installation's settings file "$ZRE/lib/registry", the replacement of
// the per-installation registry key: lines "key: type:data", keys made of
// the installation name, the subkey and the value name joined by '\'.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/os/os_fd.h"

namespace {

// The settings file of the installation, or an empty path when there is no
// installation directory: an unset or empty root must never lead to a file
// outside it ("/lib/registry").
std::string registry_path() {
  const char* root = al_zre_root();
  struct stat st;
  if (!*root || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::string(zre_dir()) + "/lib/registry";
}

std::string make_key(const char* subkey, const char* value_name) {
  std::string key = al_install_name();
  if (subkey && *subkey) key += std::string("\\") + subkey;
  if (value_name && *value_name) key += std::string("\\") + value_name;
  return key;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

struct reg_entry {
  std::string type;
  std::string data;
};

// Splits a line into key, type and data; false for comments and lines
// without the two separators.
bool parse_line(const std::string& raw, std::string& key, reg_entry& e) {
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#' || line[0] == '!') return false;
  size_t c1 = line.find(':');
  if (c1 == std::string::npos) return false;
  std::string rest = trim(line.substr(c1 + 1));
  size_t c2 = rest.find(':');
  if (c2 == std::string::npos) return false;
  key = trim(line.substr(0, c1));
  e.type = trim(rest.substr(0, c2));
  e.data = rest.substr(c2 + 1);
  return true;
}

// The lines of a file without their LF or CRLF; none when it cannot be
// read. Plain reads: a stream would set up the C++ locales for this alone.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  os_fd fd(os_open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return lines;
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = os_read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    lines.emplace_back(text, at, end - at);
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    at = end + 1;
  }
  return lines;
}

// The entries of n value names under one subkey, from one read of the file:
// found[i] tells whether names[i] has one (the first line of a key counts).
void find_entries(const char* subkey, const char* const* names, int n, reg_entry* out, uint8_t* found) {
  std::vector<std::string> want;
  for (int i = 0; i < n; i++) {
    found[i] = 0;
    want.push_back(make_key(subkey, names[i]));
  }
  std::string path = registry_path();
  if (path.empty()) return;
  std::string key;
  for (const auto& l : read_lines(path)) {
    reg_entry e;
    if (!parse_line(l, key, e)) continue;
    for (int i = 0; i < n; i++)
      if (!found[i] && strcasecmp(key.c_str(), want[static_cast<size_t>(i)].c_str()) == 0) {
        out[i] = e;
        found[i] = 1;
      }
  }
}

bool find_entry(const char* subkey, const char* value_name, reg_entry& out) {
  uint8_t found;
  find_entries(subkey, &value_name, 1, &out, &found);
  return found != 0;
}

// %VAR% references replaced by their values; unknown ones stay as written.
std::string expand_refs(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
    if (end != std::string::npos && end > i + 1) {
      std::string name = s.substr(i + 1, end - i - 1);
      if (const char* v = std::getenv(name.c_str())) {
        out += v;
        i = end + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

bool parse_dword(const std::string& text, uint32_t& v) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(t.c_str(), &end, 0);
  if (errno || *end || n > 0xffffffffULL || t[0] == '-') return false;
  v = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

int al_reg_query(const char* subkey, const char* value_name, char* buf, size_t size) {
  reg_entry e;
  if (!find_entry(subkey, value_name, e)) return 0;
  std::string text;
  if (strcasecmp(e.type.c_str(), "dword") == 0) {
    uint32_t v;
    if (!parse_dword(e.data, v)) return 0;
    text = std::to_string(static_cast<int32_t>(v));
  } else if (strcasecmp(e.type.c_str(), "sz") == 0 || strcasecmp(e.type.c_str(), "expand_sz") == 0) {
    text = expand_refs(e.data);
  } else {
    text = e.data;
  }
  if (size > 0) std::snprintf(buf, size, "%s", text.c_str());
  return 1;
}

int al_reg_get_dwords(const char* subkey, const char* const* names, int n, uint32_t* values) {
  std::vector<reg_entry> e(static_cast<size_t>(n));
  std::vector<uint8_t> found(static_cast<size_t>(n));
  find_entries(subkey, names, n, e.data(), found.data());
  int mask = 0;
  for (int i = 0; i < n; i++) {
    uint32_t v;
    const reg_entry& x = e[static_cast<size_t>(i)];
    if (found[static_cast<size_t>(i)] && strcasecmp(x.type.c_str(), "dword") == 0 && parse_dword(x.data, v)) {
      values[i] = v;
      mask |= 1 << i;
    }
  }
  return mask;
}

int al_reg_get_dword(const char* subkey, const char* value_name, uint32_t* result) {
  return al_reg_get_dwords(subkey, &value_name, 1, result);
}

int al_reg_set_dword(const char* subkey, const char* value_name, uint32_t value) {
  std::string path = registry_path();
  if (path.empty()) return 0;  // no installation: nothing is written anywhere
  std::string want = make_key(subkey, value_name);
  // A key must stay one line and end before the type.
  if (want.find_first_of(":\r\n") != std::string::npos) {
    Log_mesg(LOG_HERE, "registry", 0, "Bad key for %s", path.c_str());
    return 0;
  }
  std::string newline = want + ": dword:" + std::to_string(value);
  std::vector<std::string> lines = read_lines(path);
  bool replaced = false;
  for (auto& l : lines) {
    std::string key;
    reg_entry e;
    if (parse_line(l, key, e) && strcasecmp(key.c_str(), want.c_str()) == 0) {
      l = newline;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(newline);

  mode_t mode = 0660;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  os_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    Log_mesg(LOG_HERE, "registry", LOG_ERRNO, "Cannot write %s", tmp.c_str());
    return 0;
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  bool ok = os_write_all(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
  fd.reset();
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    Log_mesg(LOG_HERE, "registry", LOG_ERRNO, "Cannot replace %s", path.c_str());
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}
