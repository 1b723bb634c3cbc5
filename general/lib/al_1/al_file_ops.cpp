// The path operations of the file layer in both branches, directory
// handles, copy and move, and the record locks of streams.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_dir.h"
#include "general/lib/al_1/al_file_int.h"
#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

namespace {

// A remote path operation that found no connection.
int no_conn() {
  // The caller sees ENOENT whatever kept the connection from being made; an errno left by the
  // attempt itself is overwritten.
  errno = ENOENT;
  return -1;
}

// A request of a code, a path and an optional u16, answered by a status.
int path_request(fs_conn* c, uint16_t code, const char* rpath, const uint16_t* arg) {
  // A 0 means only that the status was good. Any body behind it is still unread in c->rd, and the
  // caller must read all of it before the next request, as r_stat and r_drive_info do.
  fs_begin(c, code);
  sput_string(c->wr, rpath);
  if (arg) sput_short(c->wr, *arg);
  return fs_status(c);
}

// The order of the reads is the wire format: 2 + 3*4 + 2 + 6*4 = 40 bytes, FS_STAT_SIZE. Fields of
// st that the wire does not carry stay zero.
void get_stat(al_stream* s, struct stat* st) {
  *st = {};
  st->st_mode = sget_short(s);
  st->st_ino = sget_long(s);
  st->st_dev = sget_long(s);
  // Read only to be dropped; without it each later field would be taken four bytes too early.
  sget_long(s);  // raw device
  st->st_nlink = sget_short(s);
  st->st_uid = sget_long(s);
  st->st_gid = sget_long(s);
  st->st_size = sget_long(s);
  st->st_atime = sget_long(s);
  st->st_mtime = sget_long(s);
  st->st_ctime = sget_long(s);
}

// The local branch's rule: a failure that reports errno 0 is a success.
int local_result(int rc) { return rc != 0 && errno == 0 ? 0 : rc; }

}  // namespace

int r_stat(const char* path, struct stat* st) {
  char lp[256], rp[256];
  fs_conn* c;
  int k = fs_route(path, lp, &c, rp);
  if (k < 0) return -1;
  if (k == 1) {
    // fs_route gives 1 with a null connection when the name is remote but no server could be
    // reached, so c must be tested before its use.
    if (!c) return no_conn();
    if (path_request(c, FS_STAT, rp, nullptr) < 0) return -1;
    get_stat(c->rd, st);
    return 0;
  }
  // Cuts one trailing separator: "/tmp/" becomes "/tmp", "a//" becomes "a/". The n > 1 test also
  // keeps an empty path from indexing in front of lp.
  size_t n = std::strlen(lp);
  if (n > 1 && (lp[n - 1] == '/' || lp[n - 1] == '\\')) lp[n - 1] = '\0';  // a lone "/" stays
  // Cleared so that local_result judges this call alone: an old errno would make a failure that
  // sets none look like a real one.
  errno = 0;
  return local_result(stat(lp, st));
}

// A file stream's branch: 1 remote, with the request `code` and the remote
// descriptor begun on *c; 0 local; -1 with errno 9 for connection and
// memory streams and for a remote stream that has lost its connection.
static int stream_request(al_stream* s, uint16_t code, fs_conn** c) {
  // Tested before anything is written, so a refused stream leaves no half-built request on a
  // connection.
  if (!s || (s->flags & (SF_IPC | SF_MEM)) || ((s->flags & SF_REMOTE) && !s->conn)) {
    errno = EBADF;
    return -1;
  }
  // *c is not set on this way out; callers may use it only after a return of 1.
  if (!(s->flags & SF_REMOTE)) return 0;
  *c = s->conn;
  // The request is left open here: the caller adds what further fields the code needs and then
  // flushes it, through fs_status or by hand.
  fs_begin(*c, code);
  sput_short((*c)->wr, static_cast<uint16_t>(s->rdesc));
  return 1;
}

int r_fstat(al_stream* s, struct stat* st) {
  fs_conn* c;
  int k = stream_request(s, FS_FSTAT, &c);
  if (k < 0) return -1;
  if (k == 1) {
    if (fs_status(c) < 0) return -1;
    get_stat(c->rd, st);
    return 0;
  }
  errno = 0;
  return local_result(fstat(static_cast<int>(s->handle), st));
}

// A path operation answered by a status alone: `local` on the expanded
// path, or `code` (with the u16 `arg` when given) to the server, whose
// success gives `remote_ok`.
static int status_op(const char* path, uint16_t code, const uint16_t* arg, int (*local)(const char* p, uint32_t a),
                     uint32_t a, int remote_ok) {
  // `local` is a plain function pointer, so the lambdas passed in cannot capture; the one value
  // they need travels through `a`. The same value goes to the server through `arg`, which is null
  // for requests without one.
  char lp[256], rp[256];
  fs_conn* c;
  int k = fs_route(path, lp, &c, rp);
  if (k < 0) return -1;
  if (k == 0) return local(lp, a);
  if (!c) return no_conn();
  return path_request(c, code, rp, arg) < 0 ? -1 : remote_ok;
}

int r_chmod(const char* path, uint32_t mode) {
  // The server gets the low 16 bits of the mode, the local call the whole value.
  uint16_t m = static_cast<uint16_t>(mode);
  return status_op(path, FS_CHMOD, &m, [](const char* p, uint32_t a) {
    errno = 0;
    return local_result(al_chmod(p, a));
  }, mode, 0);
}

// The request always holds three texts. A null owner or group goes out as an empty one, because a
// missing text would shift what the server reads next.
int r_chown(const char* path, const char* owner, const char* group) {
  char lp[256], rp[256];
  fs_conn* c;
  int k = fs_route(path, lp, &c, rp);
  if (k < 0) return -1;
  if (k == 0) return 0;
  if (!c) return no_conn();
  fs_begin(c, FS_CHOWN);
  sput_string(c->wr, rp);
  sput_string(c->wr, owner ? owner : "");
  sput_string(c->wr, group ? group : "");
  return fs_status(c);
}

int r_access(const char* path, int mode) {
  uint16_t m = static_cast<uint16_t>(mode);
  return status_op(path, FS_ACCESS, &m, [](const char* p, uint32_t a) { return al_access(p, static_cast<int>(a)); },
                   static_cast<uint32_t>(mode), 0);
}

// The server's status tells success or an errno and nothing more, so a remote success gives 1;
// locally the result of al_mkdir_p passes through.
int r_mkdir(const char* path) {
  return status_op(path, FS_MKDIR, nullptr, [](const char* p, uint32_t) { return al_mkdir_p(p); }, 0, 1);
}

// The local 0 is turned into 1 so that both branches report success alike.
int r_rmdir(const char* path) {
  return status_op(path, FS_RMDIR, nullptr, [](const char* p, uint32_t) { return al_rmdir(p) == 0 ? 1 : -1; }, 0, 1);
}

int r_unlink(const char* path) {
  return status_op(path, FS_UNLINK, nullptr, [](const char* p, uint32_t) { return al_remove(p); }, 0, 0);
}

int r_remove(const char* path) { return r_unlink(path) == 0 ? 1 : -1; }

// ---- directories ----

static r_dir* g_remote_dirs;

// The handles stay allocated and on the list; their owners still have to pass them to r_closedir.
// With conn null they take the local branch from now on.
void fs_forget_dirs(const fs_conn* c) {
  for (r_dir* d = g_remote_dirs; d; d = d->next) {
    if (d->conn != c) continue;
    d->conn = nullptr;
    d->handle = DIR_SLOTS;  // no local slot: every use fails
  }
}

static r_dir* opendir_common(const char* path, int depth, bool tree) {
  char lp[256], rp[256];
  fs_conn* c;
  int k = fs_route(path, lp, &c, rp);
  if (k < 0) return nullptr;
  if (k == 1 && !c) return nullptr;
  uint32_t handle;
  if (k == 1) {
    fs_begin(c, tree ? FS_OPENDIR_TREE : FS_OPENDIR);
    sput_string(c->wr, rp);
    if (tree) sput_long(c->wr, static_cast<uint32_t>(depth));
    if (fs_status(c) < 0) return nullptr;
    handle = sget_short(c->rd);
  } else {
    int h = tree ? al_opendir_tree(lp, nullptr, depth) : al_opendir(lp, nullptr);
    if (h < 0) return nullptr;
    handle = static_cast<uint32_t>(h);
  }
  // The zeroed block gives an empty name and a null next, so only the handle and the connection
  // need setting.
  auto* d = static_cast<r_dir*>(mal_alloc(sizeof(r_dir), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  d->handle = handle;
  d->conn = k == 1 ? c : nullptr;
  // Only remote handles are listed, since only they can lose a connection while they are open.
  if (d->conn) {
    d->next = g_remote_dirs;
    g_remote_dirs = d;
  }
  return d;
}

r_dir* r_opendir(const char* path) { return opendir_common(path, 0, false); }
r_dir* r_opendir_tree(const char* path, int depth) { return opendir_common(path, depth, true); }

const char* r_readdir(r_dir* d, int mask, uint16_t* type, uint32_t* perm, uint32_t* size) {
  if (!d) return nullptr;
  if (!d->conn) {
    const dir_entry* e = al_readdir(static_cast<int>(d->handle), mask);
    if (!e) return nullptr;
    if (type) *type = e->type;
    if (perm) *perm = e->perm;
    if (size) *size = e->size;
    return e->name;
  }
  fs_conn* c = d->conn;
  fs_begin(c, FS_READDIR);
  sput_short(c->wr, static_cast<uint16_t>(d->handle));
  sput_short(c->wr, static_cast<uint16_t>(mask));
  // This reply has no status in front, so fs_status cannot be used: it starts with the entry's
  // name, and an empty name is the whole reply at the end of the directory.
  sflush(c->wr);
  bool fits = fs_get_text(c->rd, d->name, sizeof d->name);
  if (!d->name[0]) return nullptr;
  // Read even when the name did not fit, because these ten bytes follow it in any case and would
  // otherwise be taken for the start of the next reply.
  uint16_t t = sget_short(c->rd);
  uint32_t p = sget_long(c->rd);
  uint32_t n = sget_long(c->rd);
  // The cut name is wiped so that it cannot pass for a real entry, and the caller's outputs stay
  // untouched.
  if (!fits) {
    d->name[0] = '\0';
    errno = EIO;
    return nullptr;
  }
  if (type) *type = t;
  if (perm) *perm = p;
  if (size) *size = n;
  return d->name;
}

static int dir_request(r_dir* d, uint16_t code) {
  fs_begin(d->conn, code);
  sput_short(d->conn->wr, static_cast<uint16_t>(d->handle));
  return fs_status(d->conn);
}

int r_rewinddir(r_dir* d) {
  if (!d) return -1;
  if (!d->conn) {
    if (al_rewinddir(static_cast<int>(d->handle)) == 0) return 0;
    errno = EBADF;
    return -1;
  }
  return dir_request(d, FS_REWINDDIR);
}

int r_closedir(r_dir* d) {
  if (!d) return -1;
  int rc = 0;
  if (d->conn) {
    rc = dir_request(d, FS_CLOSEDIR);
  } else if (al_closedir(static_cast<int>(d->handle)) != 0) {
    errno = EBADF;
    rc = -1;
  }
  // Kept over the unlinking and mal_free, so that the caller sees the errno of the close itself.
  int e = errno;
  // Done for handles without a connection too: one that fs_forget_dirs has cut off has a null conn
  // but is still listed, and freeing it in place would leave a dangling entry. A truly local
  // handle is simply not found.
  for (r_dir** p = &g_remote_dirs; *p; p = &(*p)->next) {
    if (*p == d) {
      *p = d->next;
      break;
    }
  }
  mal_free(d);
  errno = e;
  return rc;
}

int r_drive_info(const char* path, int* type, char* name, size_t size, uint32_t* serial) {
  char lp[256], rp[256];
  fs_conn* c;
  int k = fs_route(path, lp, &c, rp);
  if (k < 0) return -1;
  if (k == 0) return local_result(al_drive_info(lp, type, name, size, serial));
  if (!c) return no_conn();
  if (path_request(c, FS_DRIVE_INFO, rp, nullptr) < 0) return -1;
  char scratch[1];
  // The name must be read even if the caller wants none. The one-byte scratch then takes just the
  // terminator, and "does not fit" is expected, which is why the test below also asks for name.
  bool fits = name && size > 0 ? fs_get_text(c->rd, name, size) : fs_get_text(c->rd, scratch, 1);
  uint16_t t = sget_short(c->rd);
  uint32_t sn = sget_long(c->rd);
  if (!fits && name) {
    errno = EIO;
    return -1;
  }
  if (type) *type = t;
  if (serial) *serial = sn;
  return 0;
}

// ---- copy and move ----

static int copy_or_move(const char* src, const char* dst, bool move) {
  bool rsrc = src && std::strchr(src, '!');
  bool rdst = dst && std::strchr(dst, '!');
  if (!src || !dst) {
    errno = EINVAL;
    return -1;
  }
  if (!rsrc && !rdst) {
    char a[256], b[256];
    // Both names are expanded before either file is touched, so a bad destination name cannot
    // leave work half done.
    if (al_expand_vars(src, a) != 1 || al_expand_vars(dst, b) != 1) {
      errno = EINVAL;
      return -1;
    }
    return move ? al_local_move(a, b) : al_local_copy(a, b);
  }
  if (rsrc && rdst) {
    char la[256], ra[256], lb[256], rb[256];
    fs_conn *ca, *cb;
    if (fs_route(src, la, &ca, ra) < 0 || fs_route(dst, lb, &cb, rb) < 0) return -1;
    if (!ca || !cb) return no_conn();
    // Equal pointers mean the same host and the same user, so the server can do the work and no
    // data travels. "h!a" and ":u:p:zre@h!b" have different connections and go through the streams
    // below.
    if (ca == cb) {
      fs_begin(ca, move ? FS_MOVE : FS_COPY);
      sput_string(ca->wr, ra);
      sput_string(ca->wr, rb);
      return fs_status(ca) < 0 ? -3 : 0;
    }
  }
  // Between hosts, or between here and a host: through two streams.
  al_stream* in = sopen(src, "r");
  if (!in) return -1;
  al_stream* out = sopen(dst, "w");
  if (!out) {
    // Saved because closing the source may change errno, and the caller needs the reason the
    // destination did not open.
    int e = errno;
    sclose(in);
    errno = e;
    return -1;
  }
  char buf[4096];
  int rc = 0;
  for (;;) {
    int32_t n = sread(buf, sizeof buf, in);
    // A read error shows in the flag, not in the count, so it is tested before a short count can
    // be taken for the end of the file.
    if (in->flags & SF_ERR) {
      rc = -2;
      break;
    }
    if (n > 0 && swrite(buf, n, out) != n) {
      rc = -3;
      break;
    }
    // A short read is the end. 10000 bytes come as 4096, 4096 and 1808; 8192 bytes as 4096, 4096
    // and 0, where the empty read writes nothing.
    if (n < static_cast<int32_t>(sizeof buf)) break;
  }
  // The first failure's errno is kept here, before the closes and the removals below can replace
  // it.
  int e = errno;
  sclose(in);
  // The destination's last flush may fail: the copy is not complete then.
  if (sclose(out) != 0 && rc == 0) {
    rc = -3;
    e = errno;
  }
  // The source goes only after the destination has closed without error, so a failed write or
  // flush never costs the data.
  if (rc == 0 && move && r_unlink(src) != 0) {
    rc = -4;
    e = errno;
  }
  // Also taken for -4: the source is still there, so removing the new file leaves one copy, not
  // two.
  if (rc != 0) {
    r_unlink(dst);
    errno = e;
  }
  return rc;
}

int al_copy_file(const char* src, const char* dst) { return copy_or_move(src, dst, false); }
int al_move_file(const char* src, const char* dst) { return copy_or_move(src, dst, true); }

// ---- record locks ----

static int lock_common(al_stream* s, int command, int32_t offset, int32_t length, uint16_t code) {
  fs_conn* c;
  int k = stream_request(s, code, &c);
  if (k < 0) return -1;
  if (k == 1) {
    // Completes the request that stream_request began with the code and the descriptor.
    sput_short(c->wr, static_cast<uint16_t>(command));
    sput_long(c->wr, static_cast<uint32_t>(offset));
    sput_long(c->wr, static_cast<uint32_t>(length));
    if (code != FS_TESTLOCK) return fs_status(c);
    // fs_status would stop at a bad status and leave the second value in the stream, so the reply
    // is read by hand.
    sflush(c->wr);
    uint16_t st = sget_short(c->rd);
    uint16_t result = sget_short(c->rd);  // both always come
    if (st) {
      errno = st;
      return -1;
    }
    return result;
  }
  if (code == FS_TESTLOCK) {
    errno = EINVAL;  // the record-lock layer has no test
    return -1;
  }
  lock_request r;
  if (fs_lock_request(command, offset, length, code == FS_LOCK, &r) < 0) return -1;
  return al_fcntl(static_cast<int>(s->handle), AL_F_SETLK, &r);
}

// Starts from an unlock with start and length 0, which stands for the whole file. Command 2 with
// offset 100 and length 20 gives an exclusive lock of that range, or with `lock` false the unlock
// of the same range.
int fs_lock_request(int command, int32_t offset, int32_t length, bool lock, lock_request* r) {
  *r = lock_request{AL_F_UNLCK, 0, 0, 0};
  switch (command) {
    case 1:
    case 2:
      // A length of 0 must be refused here, since in the request it would mean the whole file.
      if (offset < 0 || length < 1) {
        errno = EINVAL;
        return -1;
      }
      r->start = offset;
      r->length = length;
      break;
    case 3:
    case 4: break;  // the whole file
    default: errno = EINVAL; return -1;
  }
  // Odd commands (1, 3) are shared, even ones (2, 4) exclusive.
  if (lock) r->type = command % 2 ? AL_F_RDLCK : AL_F_WRLCK;
  return 0;
}

int r_lock(al_stream* s, int command, int32_t offset, int32_t length) {
  return lock_common(s, command, offset, length, FS_LOCK);
}
int r_unlock(al_stream* s, int command, int32_t offset, int32_t length) {
  return lock_common(s, command, offset, length, FS_UNLOCK);
}
int r_islocked(al_stream* s, int command, int32_t offset, int32_t length) {
  return lock_common(s, command, offset, length, FS_TESTLOCK);
}
