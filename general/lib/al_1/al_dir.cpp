// Directory handles over opendir/readdir, the drive list and drive data from
// the mount table, the local copy and move, and the small wrappers.
#include "general/lib/al_1/al_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"

namespace {

struct dir_slot {
  bool used;
  bool owned;  // entries come from the allocator and are freed at close
  dir_entry* head;
  dir_entry* tail;
  dir_entry* cursor;
};

dir_slot g_slots[DIR_SLOTS];

int take_slot() {
  for (int i = 0; i < DIR_SLOTS; i++) {
    if (!g_slots[i].used) {
      g_slots[i] = dir_slot{true, false, nullptr, nullptr, nullptr};
      return i;
    }
  }
  errno = EMFILE;
  return -1;
}

void free_entries(dir_slot* s) {
  for (dir_entry* e = s->head; e;) {
    dir_entry* next = e->next;
    if (s->owned) mal_free(e);
    e = next;
  }
  s->head = s->tail = s->cursor = nullptr;
}

void release_slot(int h) {
  free_entries(&g_slots[h]);
  g_slots[h].used = false;
}

dir_slot* open_slot(int h) { return h >= 0 && h < DIR_SLOTS && g_slots[h].used ? &g_slots[h] : nullptr; }

// Appends an entry with a copy of the name. False when the caller's
// allocation function gives nothing.
bool append(dir_slot* s, dir_alloc_fn alloc, const char* name, size_t n, uint16_t type, uint32_t perm,
            uint32_t size) {
  size_t bytes = sizeof(dir_entry) + n + 1;
  void* block = alloc ? alloc(bytes)
                      : mal_alloc(static_cast<int32_t>(bytes), MAL_GENERAL | MAL_FREEABLE, 0, nullptr);
  if (!block) return false;
  auto* e = static_cast<dir_entry*>(block);
  e->next = nullptr;
  e->type = type;
  e->len = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  e->perm = perm;
  e->size = size;
  e->name = reinterpret_cast<char*>(e + 1);
  std::memcpy(e->name, name, n);
  e->name[n] = '\0';
  if (s->tail)
    s->tail->next = e;
  else
    s->head = e;
  s->tail = e;
  return true;
}

// ---- the mount table ----

// "\040" and the like in a mountinfo field.
std::string unescape(const char* p, size_t n) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\\' && i + 3 < n && octal(p[i + 1]) && octal(p[i + 2]) && octal(p[i + 3])) {
      out += static_cast<char>((p[i + 1] - '0') * 64 + (p[i + 2] - '0') * 8 + (p[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += p[i];
  }
  return out;
}

struct mount_line {
  unsigned major, minor;
  std::string point, fstype, source;
};

// Splits one line of /proc/self/mountinfo: "id parent maj:min root point
// options [optional...] - fstype source super".
bool parse_mountinfo(const char* line, mount_line* m) {
  const char* f[6];
  size_t len[6];
  const char* p = line;
  for (int i = 0; i < 6; i++) {
    while (*p == ' ') p++;
    if (!*p || *p == '\n') return false;
    f[i] = p;
    while (*p && *p != ' ' && *p != '\n') p++;
    len[i] = static_cast<size_t>(p - f[i]);
  }
  if (std::sscanf(f[2], "%u:%u", &m->major, &m->minor) != 2) return false;
  m->point = unescape(f[4], len[4]);
  const char* sep = std::strstr(p, " - ");
  if (!sep) return false;
  p = sep + 3;
  const char* t = p;
  while (*p && *p != ' ' && *p != '\n') p++;
  m->fstype.assign(t, static_cast<size_t>(p - t));
  while (*p == ' ') p++;
  const char* s = p;
  while (*p && *p != ' ' && *p != '\n') p++;
  m->source = unescape(s, static_cast<size_t>(p - s));
  return true;
}

// Calls fn for each mount until it returns true. False when the table
// cannot be read.
template <typename Fn>
bool each_mount(Fn fn) {
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return false;
  char* line = nullptr;
  size_t cap = 0;
  mount_line m;
  while (getline(&line, &cap, f) > 0) {
    if (parse_mountinfo(line, &m) && fn(m)) break;
  }
  std::free(line);
  std::fclose(f);
  return true;
}

bool in_list(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

int drive_type_of(const mount_line& m) {
  const std::string& t = m.fstype;
  if (in_list(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "lustre",
                  "fuse.sshfs", "davfs", "fuse.glusterfs"}))
    return 4;
  if (in_list(t, {"iso9660", "udf"})) return 5;
  if (in_list(t, {"tmpfs", "ramfs", "devtmpfs"})) return 6;
  if (in_list(t, {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "securityfs", "debugfs", "tracefs", "pstore", "bpf",
                  "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc", "autofs", "efivarfs", "nsfs",
                  "selinuxfs", "rpc_pipefs"}))
    return 0;
  // A block device that says it is removable; a partition asks its disk.
  for (const char* rel : {"", "/.."}) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u%s/removable", m.major, m.minor, rel);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    int c = std::fgetc(f);
    std::fclose(f);
    return c == '1' ? 2 : 3;
  }
  return 3;
}

// ---- listing ----

constexpr const char* DRIVES = "\\\\.";

bool list_drives(dir_slot* s, dir_alloc_fn alloc) {
  bool ok = true;
  bool read = each_mount([&](const mount_line& m) {
    ok = append(s, alloc, m.point.c_str(), m.point.size(), DIR_T_DIR, DIR_P_READ | DIR_P_WRITE, 0);
    return !ok;
  });
  return read && ok;
}

// Lists `path` into s. Names are prefixed with `prefix` (empty at the top of
// a plain listing). Below depth 1 directories are entered.
// 0, -2 when the top directory cannot be opened, -1 when memory fails.
int list_dir(dir_slot* s, dir_alloc_fn alloc, const char* path, const std::string& prefix, int depth, bool top) {
  DIR* d = opendir(path);
  if (!d) return top ? -2 : 0;
  int dfd = dirfd(d);
  int rc = 0;
  std::string name;
  while (dirent* de = readdir(d)) {
    const char* n = de->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    struct stat st, lst;
    if (fstatat(dfd, n, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    bool target = fstatat(dfd, n, &st, 0) == 0;
    if (!target) st = lst;  // a dangling link: its own bits mean nothing
    bool isdir = S_ISDIR(st.st_mode);
    uint32_t perm = DIR_P_READ;
    if (faccessat(dfd, n, W_OK, AT_EACCESS) == 0) perm |= DIR_P_WRITE;
    if (target && !isdir && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) perm |= DIR_P_EXEC;
    uint32_t size = isdir ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    name = prefix;
    name += n;
    if (!append(s, alloc, name.c_str(), name.size(), isdir ? DIR_T_DIR : DIR_T_FILE, perm, size)) {
      rc = -1;
      break;
    }
    if (isdir && S_ISDIR(lst.st_mode) && depth > 1) {
      // Only a tree lists below the top, and its names are paths.
      if (list_dir(s, alloc, name.c_str(), name + "/", depth - 1, false) < 0) {
        rc = -1;
        break;
      }
    }
  }
  closedir(d);
  return rc;
}

int open_listing(const char* path, dir_alloc_fn alloc, int depth, bool tree) {
  if (!path) {
    errno = EINVAL;
    return -2;
  }
  int h = take_slot();
  if (h < 0) return -1;
  dir_slot* s = &g_slots[h];
  s->owned = alloc == nullptr;
  int rc;
  if (std::strcmp(path, DRIVES) == 0) {
    rc = list_drives(s, alloc) ? 0 : -1;
  } else {
    std::string prefix;
    if (tree) {
      size_t n = std::strlen(path);
      prefix = path;
      if (n == 0 || (path[n - 1] != '/' && path[n - 1] != '\\')) prefix += '/';
    }
    rc = list_dir(s, alloc, path, prefix, tree ? depth : 1, true);
    if (rc == -1) errno = ENOMEM;
  }
  if (rc < 0) {
    int e = errno;
    release_slot(h);
    errno = e;
    return rc;
  }
  s->cursor = s->head;
  return h;
}

}  // namespace

int al_opendir(const char* path, dir_alloc_fn alloc) { return open_listing(path, alloc, 1, false); }

int al_opendir_tree(const char* path, dir_alloc_fn alloc, int depth) {
  return open_listing(path, alloc, depth <= 0 ? 256 : depth, true);
}

const dir_entry* al_readdir(int handle, int mask) {
  dir_slot* s = open_slot(handle);
  if (!s || !s->head) return nullptr;
  if (mask < 0 || mask > 7) {
    errno = EINVAL;
    return nullptr;
  }
  while (s->cursor && mask && !(s->cursor->type & mask)) s->cursor = s->cursor->next;
  dir_entry* e = s->cursor;
  if (e) s->cursor = e->next;
  return e;
}

int al_rewinddir(int handle) {
  dir_slot* s = open_slot(handle);
  if (!s) return -3;
  s->cursor = s->head;
  return 0;
}

int al_closedir(int handle) {
  if (!open_slot(handle)) return -3;
  release_slot(handle);
  return 0;
}

int al_drive_info(const char* root, int* type, char* name, size_t size, uint32_t* serial) {
  struct stat st;
  int t = 1;
  mount_line found;
  bool have = false;
  if (root && stat(root, &st) == 0) {
    t = 0;
    // The last mount of the device is the one on top.
    each_mount([&](const mount_line& m) {
      if (makedev(m.major, m.minor) == st.st_dev) {
        found = m;
        have = true;
      }
      return false;
    });
    if (have) t = drive_type_of(found);
  }
  if (type) *type = t;
  if (t == 0 || t == 1) {
    errno = ENOENT;
    return -1;
  }
  struct statvfs vfs;
  if (statvfs(root, &vfs) != 0) return -1;
  if (name && size > 0) {
    size_t n = found.source.size() < size - 1 ? found.source.size() : size - 1;
    std::memcpy(name, found.source.data(), n);
    name[n] = '\0';
  }
  if (serial) *serial = static_cast<uint32_t>(vfs.f_fsid);
  errno = 0;
  return 0;
}

// ---- copy and move ----

namespace {

// Copies the open file `in` into `out` from the start. 0, or -1 with errno.
int copy_data(int in, int out) {
  char buf[4096];
  for (;;) {
    ssize_t n = os_read(in, buf, sizeof buf);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (os_write_all(out, buf, static_cast<size_t>(n)) != n) return -1;
  }
}

// Copies src into dst, which is opened with `oflags` (plus write only); with
// keep_mode the copy takes the source's mode bits. 0; 1 when both name the
// same file (nothing done); -1 with errno, the destination removed when the
// failure came after it was opened.
int copy_file(const char* src, const char* dst, int oflags, bool keep_mode) {
  int in = os_open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = os_open(dst, O_WRONLY | O_CREAT | O_CLOEXEC | oflags, 0666);
  if (out < 0) {
    int e = errno;
    al_close(in);
    errno = e;
    return -1;
  }
  struct stat si, so;
  if (fstat(in, &si) == 0 && fstat(out, &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
    al_close(in);
    al_close(out);
    return 1;
  }
  int rc = 0;
  if (ftruncate(out, 0) != 0 || copy_data(in, out) != 0) rc = -1;
  if (rc == 0 && keep_mode && fchmod(out, si.st_mode & 07777) != 0) rc = -1;
  int e = errno;
  al_close(in);
  if (al_close(out) != 0 && rc == 0) {
    rc = -1;  // the last data may not have reached the file
    e = errno;
  }
  if (rc != 0) {
    os_unlink(dst);
    errno = e;
  }
  return rc;
}

}  // namespace

int al_local_copy(const char* src, const char* dst) {
  if (std::strcmp(src, dst) == 0) {
    errno = EPERM;
    return 0;
  }
  int rc = copy_file(src, dst, 0, false);
  if (rc == 1) {
    errno = EPERM;
    return 0;
  }
  return rc;
}

int al_local_move(const char* src, const char* dst) {
  struct stat st;
  if (lstat(src, &st) != 0 || access(src, W_OK) != 0) return -1;
  if (os_rename(src, dst) == 0) return 0;
  if (errno != EXDEV) return -1;
  if (S_ISDIR(st.st_mode)) return -1;  // directories are not copied across
  // Across file systems: a complete copy beside the destination takes its
  // name in one step, so a failure never leaves a damaged destination.
  std::string tmp = std::string(dst) + ".mvXXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  os_close(fd);
  if (copy_file(src, tmp.c_str(), O_TRUNC, true) != 0) return -1;
  if (os_rename(tmp.c_str(), dst) != 0) {
    int e = errno;
    os_unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  return os_unlink(src) == 0 ? 0 : -1;
}

// ---- the rest ----

int al_is_directory(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

char* al_getcwd(char* buf, size_t size) {
  static char cwd[1025];
  static bool asked = false;
  if (!asked) {
    asked = true;
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  }
  if (!buf) {
    buf = static_cast<char*>(mal_alloc(1025, MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
    size = 1025;
  }
  if (size == 0) return buf;
  std::strncpy(buf, cwd, size - 1);
  buf[size - 1] = '\0';
  return buf;
}

int al_rmdir(const char* path) { return os_rmdir(path); }
int al_remove(const char* path) { return std::remove(path); }
int al_chmod(const char* path, uint32_t mode) { return os_chmod(path, mode & 0777); }
int al_access(const char* path, int mode) { return os_access(path, mode); }
int al_mkdir(const char* path, uint32_t) { return os_mkdir(path, 0777); }
