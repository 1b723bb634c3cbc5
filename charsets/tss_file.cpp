// Reading installation files for the character-set library: the name is
// tried under $ZRE, element by element, and the file is read whole.
#include "charsets/tss_int.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool tss_debug = false;

void tss_dbg(const char* fmt, ...) {
  if (!tss_debug) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

const char* tss_version_text() { return "6.2"; }

static bool read_path(const std::string& path, std::vector<unsigned char>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  out.clear();
  if (ok) {
    out.reserve(static_cast<size_t>(st.st_size));
    unsigned char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
  }
  ::close(fd);
  return ok;
}

bool tss_read_file(const char* name, std::vector<unsigned char>& out, std::string* opened) {
  if (!name || !*name) return false;
  const char* zre = std::getenv("ZRE");
  std::string root = zre ? zre : "";
  const char* p = name;
  for (;;) {
    const char* end = std::strchr(p, ';');
    std::string elem(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    if (!elem.empty()) {
      std::string path = elem[0] == '/' ? elem : root + "/" + elem;
      if (read_path(path, out)) {
        if (opened) *opened = path;
        return true;
      }
    }
    if (!end) return false;
    p = end + 1;
  }
}
