// The file server's requests: each maps onto the system layer's local file
// operations (or the C library), done with the server's own rights.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_dir.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_lock.h"
#include "peers/fs/fs_peer.h"

namespace {

void put_status(al_stream* wr, int err) { sput_short(wr, static_cast<uint16_t>(err)); }

// The descriptor behind a client's number, or -1.
int file_of(fs_server* sv, uint16_t desc) { return desc < FS_FILES ? sv->files[desc] : -1; }

// A candidate that names another host ("host!path") is not served here.
bool names_a_host(const char* cand) {
  const char* bang = std::strchr(cand, '!');
  return bang && !std::memchr(cand, '/', static_cast<size_t>(bang - cand));
}

// The server's expansion of a path; false with errno when it fails.
bool expand(const char* path, char* out) {
  if (std::strlen(path) > 255) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (al_expand_vars(path, out) != 1 || names_a_host(out)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Opens a path or a logical name: the first local candidate that opens.
void serve_open(fs_server* sv, al_stream* wr) {
  fs_request& rq = sv->rq;
  int slot = -1;
  for (int i = 0; i < FS_FILES && slot < 0; i++)
    if (sv->files[i] < 0) slot = i;
  int fd = -1, err = slot < 0 ? EMFILE : ENOENT;
  char cand[256], opened[256] = "";
  if (slot >= 0 && std::strlen(rq.path) > 255) err = ENAMETOOLONG;
  if (slot >= 0 && err != ENAMETOOLONG) {
    explode_state st{};
    while (_explode("fs_open", rq.path, cand, fd >= 0, &st)) {
      if (names_a_host(cand)) {
        err = ENOENT;
      } else {
        fd = ::open(cand, oflags_to_crt(rq.oflags) | O_CLOEXEC, rq.perm & 0777);
        err = fd < 0 ? errno : 0;
        if (fd >= 0) std::snprintf(opened, sizeof opened, "%s", cand);
      }
      errno = err;
    }
  }
  if (fd < 0) {
    sput_string(wr, "");
    put_status(wr, err);
    return;
  }
  char full[PATH_MAX + 300];
  char cwd[PATH_MAX];
  if (opened[0] == '/' || !::getcwd(cwd, sizeof cwd))
    std::snprintf(full, sizeof full, "%s", opened);
  else
    std::snprintf(full, sizeof full, "%s/%s", cwd, opened);
  sv->files[slot] = fd;
  sput_string(wr, full);
  put_status(wr, 0);
  sput_short(wr, static_cast<uint16_t>(slot));
}

// A whole reply goes out with one call of the stream's write function,
// after what is pending: not copied through the stream's buffer, and not
// cut into a buffer's worth, whole buffers and a rest.
void write_whole(al_stream* wr, const uint8_t* data, size_t n) {
  if (sflush(wr) != 0) return;
  if (wr->write(wr->handle, data, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) wr->flags |= SF_ERR;
}

// A read reply's head in the buffer's first bytes: status 0, the count.
void put_read_head(fs_server* sv, uint32_t count) {
  uint8_t* h = sv->buf;
  h[0] = h[1] = 0;
  al_put_be32(h + 2, count);
}

void close_pipe(fs_server* sv) {
  for (int& p : sv->pipe) {
    if (p >= 0) ::close(p);
    p = -1;
  }
}

// A read of a regular file with the reply's descriptor at hand: the file's
// pages go into the server's pipe and from there into the descriptor
// (splice), not through the buffer; the reply's bytes are the same. False,
// before anything was sent, when this way is not open (another kind of
// file, no pipe, a system that refuses it): the caller reads as before.
bool read_spliced(fs_server* sv, int fd, size_t n, al_stream* wr) {
  struct stat st;
  if (sv->out_fd < 0 || sv->no_splice || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (sv->pipe[0] < 0) {
    if (::pipe2(sv->pipe, O_CLOEXEC) != 0) return false;
    int size = ::fcntl(sv->pipe[1], F_SETPIPE_SZ, int(FS_IO_MAX));
    sv->pipe_size = size > 0 ? size_t(size) : size_t(::fcntl(sv->pipe[1], F_GETPIPE_SZ));
    if (sv->pipe_size == 0 || sv->pipe_size > FS_IO_MAX) sv->pipe_size = 65536;
  }
  if (n > sv->pipe_size) n = sv->pipe_size;
  ssize_t r;
  do r = ::splice(fd, nullptr, sv->pipe[1], nullptr, n, SPLICE_F_MOVE);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      put_status(wr, errno);
      return true;
    }
    sv->no_splice = true;
    close_pipe(sv);
    return false;
  }
  put_read_head(sv, uint32_t(r));
  write_whole(wr, sv->buf, fs_server::head);
  size_t left = wr->flags & SF_ERR ? 1 : size_t(r);
  while (left > 0 && !(wr->flags & SF_ERR)) {
    ssize_t k = ::splice(sv->pipe[0], nullptr, sv->out_fd, nullptr, left, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (k > 0) {
      left -= size_t(k);
    } else if (k < 0 && errno == EAGAIN) {
      struct pollfd w = {sv->out_fd, POLLOUT, 0};
      ::poll(&w, 1, -1);
    } else if (!(k < 0 && errno == EINTR)) {
      wr->flags |= SF_ERR;  // the connection has gone
    }
  }
  // What a lost connection left in the pipe goes with it.
  if (left > 0) close_pipe(sv);
  return true;
}

// Reads at most one buffer: the client asks again for the rest. The
// reply, status 0 and the count before the data, goes out in one write.
void serve_read(fs_server* sv, al_stream* wr) {
  int fd = file_of(sv, sv->rq.desc);
  if (fd < 0) return put_status(wr, EBADF);
  size_t n = sv->rq.count < FS_IO_MAX ? sv->rq.count : FS_IO_MAX;
  if (read_spliced(sv, fd, n, wr)) return;
  ssize_t r;
  do r = ::read(fd, sv->buf + fs_server::head, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) return put_status(wr, errno);
  put_read_head(sv, uint32_t(r));
  write_whole(wr, sv->buf, fs_server::head + size_t(r));
}

// Takes the data of a write in pieces of the buffer, all of it also when
// the file fails. False when the input ends first.
bool serve_write(fs_server* sv, al_stream* rd, al_stream* wr) {
  int fd = file_of(sv, sv->rq.desc);
  int err = fd < 0 ? EBADF : 0;
  uint32_t left = sv->rq.count, written = 0;
  while (left > 0) {
    int32_t k = static_cast<int32_t>(left < FS_IO_MAX ? left : FS_IO_MAX);
    if (sread(sv->buf, k, rd) != k) return false;
    if (!err && os_write_all(fd, sv->buf, static_cast<size_t>(k)) != k) err = errno;
    if (!err) written += static_cast<uint32_t>(k);
    left -= static_cast<uint32_t>(k);
  }
  if (err && written == 0) {
    put_status(wr, err);
  } else {
    put_status(wr, 0);
    sput_long(wr, written);
  }
  return true;
}

void serve_seek(fs_server* sv, al_stream* wr) {
  int fd = file_of(sv, sv->rq.desc);
  if (fd < 0) return put_status(wr, EBADF);
  if (sv->rq.mode > SEEK_END) return put_status(wr, EINVAL);
  off_t pos = ::lseek(fd, static_cast<int32_t>(sv->rq.count), sv->rq.mode);
  if (pos < 0) return put_status(wr, errno);
  if (pos > INT32_MAX) return put_status(wr, EOVERFLOW);
  put_status(wr, 0);
  sput_long(wr, static_cast<uint32_t>(pos));
}

// The status record, or 75 (EOVERFLOW) when a value does not fit its field.
void put_stat(al_stream* wr, int rc, const struct stat& st) {
  if (rc != 0) return put_status(wr, errno);
  auto fits = [](auto v) { return v >= 0 && static_cast<uint64_t>(v) <= UINT32_MAX; };
  if (!fits(st.st_ino) || !fits(st.st_dev) || st.st_nlink > 0xFFFF || !fits(st.st_size) || !fits(st.st_atime) ||
      !fits(st.st_mtime) || !fits(st.st_ctime))
    return put_status(wr, EOVERFLOW);
  put_status(wr, 0);
  sput_short(wr, static_cast<uint16_t>(st.st_mode));
  sput_long(wr, static_cast<uint32_t>(st.st_ino));
  sput_long(wr, static_cast<uint32_t>(st.st_dev));
  sput_long(wr, static_cast<uint32_t>(st.st_rdev));
  sput_short(wr, static_cast<uint16_t>(st.st_nlink));
  sput_long(wr, st.st_uid);
  sput_long(wr, st.st_gid);
  sput_long(wr, static_cast<uint32_t>(st.st_size));
  sput_long(wr, static_cast<uint32_t>(st.st_atime));
  sput_long(wr, static_cast<uint32_t>(st.st_mtime));
  sput_long(wr, static_cast<uint32_t>(st.st_ctime));
}

void serve_lock(fs_server* sv, al_stream* wr) {
  fs_request& rq = sv->rq;
  int fd = file_of(sv, rq.desc);
  int err = 0, result = 0;
  lock_request r;
  if (fd < 0) {
    err = EBADF;
  } else if (fs_lock_request(rq.mode, static_cast<int32_t>(rq.count), static_cast<int32_t>(rq.length),
                             rq.code != FS_UNLOCK, &r) != 0) {
    err = errno;
  } else if (rq.code == FS_TESTLOCK) {
    result = os_lock_test(fd, r.type, r.start, r.length, nullptr);
    if (result < 0) err = errno;
  } else if (al_fcntl(fd, AL_F_SETLK, &r) != 0) {
    err = errno;
  }
  put_status(wr, err);
  if (rq.code == FS_TESTLOCK) sput_short(wr, static_cast<uint16_t>(result < 0 ? 0 : result));
}

// A user or group by name or number; -1 for an empty text. False when
// there is no such one.
bool owner_id(const char* name, bool group, uid_t* id) {
  *id = static_cast<uid_t>(-1);
  if (!*name) return true;
  char* end;
  unsigned long n = std::strtoul(name, &end, 10);
  if (!*end) {
    *id = static_cast<uid_t>(n);
    return true;
  }
  char buf[4096];
  if (group) {
    struct group g, *res = nullptr;
    if (getgrnam_r(name, &g, buf, sizeof buf, &res) != 0 || !res) return false;
    *id = g.gr_gid;
  } else {
    struct passwd p, *res = nullptr;
    if (getpwnam_r(name, &p, buf, sizeof buf, &res) != 0 || !res) return false;
    *id = p.pw_uid;
  }
  return true;
}

// The requests on one path (or two) that are answered by a status.
int path_status(fs_request& rq) {
  char p[256], q[256];
  if (!expand(rq.path, p)) return errno;
  switch (rq.code) {
    case FS_ACCESS: return al_access(p, rq.mode) == 0 ? 0 : errno;
    case FS_MKDIR: return al_mkdir_p(p) >= 0 ? 0 : errno;
    case FS_UNLINK: return al_remove(p) == 0 ? 0 : errno;
    case FS_CHMOD: return al_chmod(p, rq.mode) == 0 ? 0 : errno;
    case FS_RMDIR: return al_rmdir(p) == 0 ? 0 : errno;
    case FS_CHOWN: {
      uid_t u, g;
      if (!owner_id(rq.path2, false, &u) || !owner_id(rq.group, true, &g)) return EINVAL;
      return ::chown(p, u, static_cast<gid_t>(g)) == 0 ? 0 : errno;
    }
    case FS_MOVE:
    case FS_COPY:
      if (!expand(rq.path2, q)) return errno;
      if (rq.code == FS_MOVE) return al_local_move(p, q) == 0 ? 0 : errno;
      return al_local_copy(p, q) == 0 ? 0 : errno;
    default: return EINVAL;
  }
}

void serve_opendir(fs_request& rq, al_stream* wr) {
  char p[256];
  if (!expand(rq.path, p)) return put_status(wr, errno);
  int h = rq.code == FS_OPENDIR ? al_opendir(p, nullptr) : al_opendir_tree(p, nullptr, static_cast<int32_t>(rq.count));
  if (h < 0) return put_status(wr, errno ? errno : ENOENT);
  put_status(wr, 0);
  sput_short(wr, static_cast<uint16_t>(h));
}

void serve_readdir(fs_request& rq, al_stream* wr) {
  const dir_entry* e = al_readdir(rq.desc, rq.mode);
  if (!e) {
    sput_string(wr, "");
    return;
  }
  sput_string(wr, e->name);
  sput_short(wr, e->type);
  sput_long(wr, e->perm);
  sput_long(wr, e->size);
}

void serve_drive(fs_request& rq, al_stream* wr) {
  char p[256], vol[256];
  int type = 0;
  uint32_t serial = 0;
  if (!expand(rq.path, p)) return put_status(wr, errno);
  if (al_drive_info(p, &type, vol, sizeof vol, &serial) != 0) return put_status(wr, errno);
  put_status(wr, 0);
  sput_string(wr, vol);
  sput_short(wr, static_cast<uint16_t>(type));
  sput_long(wr, serial);
}

}  // namespace

void fs_server_init(fs_server* sv) {
  for (int& f : sv->files) f = -1;
}

void fs_server_close(fs_server* sv) {
  for (int& f : sv->files) {
    if (f >= 0) al_close(f);
    f = -1;
  }
  close_pipe(sv);
}

bool fs_serve_one(fs_server* sv, al_stream* rd, al_stream* wr) {
  fs_request& rq = sv->rq;
  int got = fs_read_request(rd, &rq);
  if (got == 0) return false;
  if (got < 0) {
    Log_mesg(LOG_HERE, "fs", 0, "request %u does not parse: connection ended", rq.code);
    return false;
  }
  struct stat st;
  switch (rq.code) {
    case FS_OPEN: serve_open(sv, wr); break;
    case FS_CLOSE: {
      int fd = file_of(sv, rq.desc);
      if (fd >= 0) sv->files[rq.desc] = -1;
      put_status(wr, fd < 0 ? EBADF : al_close(fd) == 0 ? 0 : errno);
      break;
    }
    case FS_READ: serve_read(sv, wr); break;
    case FS_WRITE:
      if (!serve_write(sv, rd, wr)) return false;
      break;
    case FS_SEEK: serve_seek(sv, wr); break;
    case FS_STAT: {
      char p[256];
      if (!expand(rq.path, p))
        put_status(wr, errno);
      else
        put_stat(wr, ::stat(p, &st), st);
      break;
    }
    case FS_FSTAT: {
      int fd = file_of(sv, rq.desc);
      if (fd < 0)
        put_status(wr, EBADF);
      else
        put_stat(wr, ::fstat(fd, &st), st);
      break;
    }
    case FS_LOCK:
    case FS_UNLOCK:
    case FS_TESTLOCK: serve_lock(sv, wr); break;
    case FS_OPENDIR:
    case FS_OPENDIR_TREE: serve_opendir(rq, wr); break;
    case FS_READDIR: serve_readdir(rq, wr); break;
    case FS_REWINDDIR: put_status(wr, al_rewinddir(rq.desc) == 0 ? 0 : EBADF); break;
    case FS_CLOSEDIR: put_status(wr, al_closedir(rq.desc) == 0 ? 0 : EBADF); break;
    case FS_DRIVE_INFO: serve_drive(rq, wr); break;
    default: put_status(wr, path_status(rq)); break;
  }
  sflush(wr);
  return true;
}
