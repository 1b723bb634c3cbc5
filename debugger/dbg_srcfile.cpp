// Source files: found through the file key F_SRC (the search path, the plain
// name, the name in the user's own temporary directory), checked and read
// once per process. Source names come from the objects and, for cs, from the
// user; both reach a path, so they are checked before they do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "debugger/dbg_screen.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

void refuse(const std::string& name, const char* why) {
  Log_mesg(LOG_HERE, "debug_line", 0, "Source file %s: %s", name.c_str(), why);
}

// The temporary directory is a candidate only when it is the user's own: a
// directory of the user's that nobody else can write, so that no other user
// can put a source there.
bool private_directory(const char* dir) {
  struct stat st;
  return dir && *dir && !std::strchr(dir, ';') && os_stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// An open candidate: a local descriptor or a stream of the file server.
struct opened {
  os_fd fd;
  al_stream* remote = nullptr;
  ~opened() {
    if (remote) sclose(remote);
  }
};

// The first candidate of the key that opens. A local file is opened
// without waiting, so that a named pipe cannot hold the run time.
bool open_candidate(const std::string& key, opened* out, std::string* path) {
  explode_state st{};
  char cand[256];
  bool found = false;
  int err = ENOENT;
  while (_explode("sopen", key.c_str(), cand, found, &st)) {
    if (std::strchr(cand, '!')) {
      out->remote = sopen(cand, "rt");
      found = out->remote != nullptr;
    } else {
      int fd = os_open(cand, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      found = fd >= 0;
      if (found) out->fd = os_fd(fd);
    }
    err = found ? 0 : errno;
    errno = err;
    if (found) *path = cand;
  }
  errno = err;
  return found;
}

// Reads at most limit + 1 bytes: true at the end of the file.
bool read_local(int fd, std::string* text, int64_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = os_read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, size_t(n));
    if (int64_t(text->size()) > limit) return true;
  }
}

bool read_remote(al_stream* s, std::string* text, int64_t limit) {
  char buf[8192];
  for (;;) {
    int32_t n = sread(buf, int32_t(sizeof buf), s);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, size_t(n));
    if (int64_t(text->size()) > limit) return true;
    if (n < int32_t(sizeof buf) && (s->flags & (SF_EOF | SF_ERR))) return !(s->flags & SF_ERR);
  }
}

}  // namespace

bool dbg_typed_name_ok(const char* name) {
  if (!name || !*name || *name == '.') return false;
  for (const char* c = name; *c; c++) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '.' || *c == '-';
    if (!ok) return false;
  }
  return true;
}

bool dbg_read_source(dbg_record* d, const std::string& name, std::string* text, bool* scrambled) {
  *scrambled = false;
  text->clear();
  // A name that could add alternatives, prefixes, a host or a variable to
  // the key never enters it.
  if (name.empty() || name.size() > 255 || !al_name_is_safe(name.c_str())) {
    refuse(name, "the name is refused");
    return false;
  }
  std::string key = "F_SRC:" + name + ";" + name;
  const char* tmp = al_tmpdir();
  if (private_directory(tmp)) key += ";" + std::string(tmp) + "/" + name;
  opened f;
  std::string path;
  if (!open_candidate(key, &f, &path)) {
    refuse(name, std::strerror(errno));
    return false;
  }
  struct stat st{};
  if (f.fd) {
    if (os_fstat(f.fd.get(), &st) != 0) {
      refuse(name, std::strerror(errno));
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      refuse(name, "not a regular file");
      return false;
    }
    if (st.st_size > DBG_SOURCE_MAX_BYTES) {
      refuse(name, "larger than 8 MiB");
      return false;
    }
    int flags = fcntl(f.fd.get(), F_GETFL);
    if (flags >= 0) fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  } else {
    r_stat(path.c_str(), &st);
  }
  bool ok = f.fd ? read_local(f.fd.get(), text, DBG_SOURCE_MAX_BYTES) : read_remote(f.remote, text, DBG_SOURCE_MAX_BYTES);
  if (!ok) {
    refuse(name, "read error");
    return false;
  }
  if (int64_t(text->size()) > DBG_SOURCE_MAX_BYTES) {
    refuse(name, "larger than 8 MiB");
    return false;
  }
  size_t lines = 0;
  for (char c : *text) lines += c == '\n';
  if (lines > size_t(DBG_SOURCE_MAX_LINES)) {
    refuse(name, "more than 65535 lines");
    return false;
  }
  // How the scrambled form is undone is not known here: such a source is
  // not shown.
  if (al_is_scrambled(text->data(), text->size())) {
    refuse(name, "stored in the scrambled form, which the debugger cannot read");
    return false;
  }
  const object_link* link = cpu.link;
  if (link && link->object && link->object->file_time > 0 && int64_t(st.st_mtime) > link->object->file_time)
    dbg_print(d, "\n\r WARNING: Source file \"%s\" more recent than object file.", name.c_str());
  return true;
}

bool dbg_ui_read_source(dbg_record* d, const std::string& name, std::string* text, bool* scrambled) {
  return dbg_read_source(d, name, text, scrambled);
}
