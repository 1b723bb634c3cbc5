// Directory listings through file-table handles, and the operations on
// files and directories by name: logical-name resolution, make and remove,
// copy, move, modes, owners, status and volume information.
//
// Every name may be local or host!path (the remote file layer). Paths from
// 4GL programs are data: they are handed to the file layer as they are and
// never pass a shell.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_file_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_sio.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

int result(int32_t v) { return bi_result(v); }
bool need(int argc, int n, const char* name) { return bi_need(argc, n, name); }

// Callers set errno to 0 before the operation, so a value left by earlier work is not reported; a
// failure that leaves errno at 0 yields dflt.
int errno_or(int dflt) { return errno ? errno : dflt; }

// ---- directory listings ----

int open_dir(int argc, bool tree) {
  if (!need(argc, 1, tree ? "dir.open.tree" : "dir.open")) return 0;
  std::string path = bi_sarg(argc, 0, 512, true);
  // Only the tree form reads a depth; a missing, zero or negative one becomes 256.
  int32_t depth = tree && argc > 1 ? get_ival(arg(1)) : 0;
  if (depth <= 0) depth = 256;
  // The handle is reserved before the directory is opened, so a failure here leaves no directory
  // to close. The negative value is itself the result.
  int32_t h = sio_alloc_handle();
  if (h < 0) return result(h);
  errno = 0;
  r_dir* d = tree ? r_opendir_tree(path.c_str(), depth) : r_opendir(path.c_str());
  if (!d) {
    // The reserved slot is given back, since no directory will fill it. The caller gets the
    // negated error, for example -ENOENT, which cannot be mistaken for a handle.
    sio_free_handle(h);
    return result(-errno_or(ENOENT));
  }
  // The SIO_DIR kind stored here is the one dir.entry and dir.rewind ask for when they look the
  // handle up.
  sio_set_handle(h, d, nullptr, SIO_DIR, uint32_t(-1));
  return result(h);
}

int bi_dir_open(int argc) { return open_dir(argc, false); }
int bi_dir_open_tree(int argc) { return open_dir(argc, true); }

// dir.entry(fd, mask [, type out [, size out [, permission out]]])
int bi_dir_entry(int argc) {
  // Each call yields one entry name. The empty string stands for the end of the listing, a bad
  // handle and a mask out of range alike; only the bad handle also sets e.
  if (!need(argc, 2, "dir.entry")) return 0;
  int err = 0;
  auto* d = static_cast<r_dir*>(sio_get_handle(arg(0), 0, SIO_DIR, &err));
  if (!d) {
    sio_set_e(err);
    return ret_sval("", 0);
  }
  int32_t mask = get_ival(arg(1));
  // The mask is a value of three bits: 7 is accepted, while 8 or -1 ends the call before an entry
  // is consumed.
  if (mask < 0 || mask > 7) return ret_sval("", 0);
  uint16_t type = 0;
  uint32_t perm = 0, size = 0;
  const char* name = r_readdir(d, mask, &type, &perm, &size);
  if (!name) return ret_sval("", 0);
  // The outputs are written only once an entry was found, so at the end of the listing the
  // caller's variables keep their former values.
  if (argc > 2) put_lval(arg(2), type);
  if (argc > 3) put_lval(arg(3), int32_t(size));
  if (argc > 4) put_lval(arg(4), int32_t(perm));
  return ret_sval(name, -1);
}

int bi_dir_rewind(int argc) {
  if (!need(argc, 1, "dir.rewind")) return 0;
  int err = 0;
  auto* d = static_cast<r_dir*>(sio_get_handle(arg(0), 0, SIO_DIR, &err));
  if (!d || r_rewinddir(d) != 0) {
    // A failed look-up and a failed rewind give the same error, 9; the look-up's own err is not
    // passed on.
    sio_set_e(9);
    return result(-1);
  }
  return result(0);
}

// ---- by name ----

// pathname(name, kind, path out): the first candidate of the kind's key
// that opens, else the place where the file would be made.
int bi_pathname(int argc) {
  if (!need(argc, 3, "pathname")) return 0;
  std::string name = bi_sarg(argc, 0, 32, true);
  std::string kind = bi_sarg(argc, 1, 32, true);
  const char* prefix = nullptr;
  // Only the first character counts, and in upper case: "Sabc" selects the same key as "S", while
  // "s" or an empty kind selects none and returns the name unchanged with -1.
  switch (kind.empty() ? 0 : kind[0]) {
    case 'D': prefix = "F_ZNPT"; break;
    case 'M': prefix = "F_MENU"; break;
    case 'O': prefix = "F_OBJ"; break;
    case 'P': prefix = "F_SRC"; break;
    case 'S': prefix = "F_FORM"; break;
    default: break;
  }
  if (!prefix) {
    put_sval(arg(2), name.c_str(), -1);
    return result(-1);
  }
  bool trace = dbg_flags & DBG_dbgfdev;
  // The name is data: it may not add alternatives, prefixes or a host.
  char key[64];
  if (al_make_logical(key, sizeof key, prefix, name.c_str()) != 0) {
    put_sval(arg(2), name.c_str(), -1);
    return result(EINVAL);
  }
  errno = 0;
  explode_state st{};
  char cand[256] = "";
  std::string first, last;
  int err = 0, more = 0;
  bool any = false;
  // The loop ends at the first candidate that opens or when _explode gives no more. first, last
  // and err carry the failures to the code after it, and more tells the next _explode call whether
  // the last failure was other than ENOENT.
  while (_explode("fil_pathname", key, cand, more, &st) == 1) {
    if (!any) first = cand;
    any = true;
    last = cand;
    // Cleared for each candidate, so that err describes this open and not the one before.
    errno = 0;
    // Opening for reading is the test itself; the stream is closed at once and only the name goes
    // back.
    if (al_stream* s = sopen(cand, "r")) {
      if (trace) log_printf("fil_pathname(%s:%s), oke\n", key, cand);
      sclose(s);
      put_sval(arg(2), cand, -1);
      return result(0);
    }
    err = errno_or(ENOENT);
    if (trace) log_printf("fil_pathname(%s:%s), not found errno %d\n", key, cand, err);
    more = err != ENOENT ? 1 : 0;
  }
  if (!any) {
    if (trace) log_printf("fil_pathname(%s), not found in fd-file\n", key);
    put_sval(arg(2), cand, -1);
    return result(ENOENT);
  }
  // With candidates a and b both missing, a is returned with ENOENT. If the last one tried was b
  // and it failed with EACCES, b is returned with EACCES, so the name matches the error.
  put_sval(arg(2), (err == ENOENT ? first : last).c_str(), -1);
  return result(err);
}

// A result of 0 (or `ok`), else -1 with e.
int plain(int rc, int32_t ok = 0) {
  // Only a negative rc is a failure; zero and positive values all become ok. The caller must have
  // cleared errno before the operation.
  if (rc < 0) {
    sio_set_e(errno_or(EIO));
    return result(-1);
  }
  return result(ok);
}

int bi_mkdir(int argc) {
  if (!need(argc, 1, "mkdir")) return 0;
  std::string p = bi_sarg(argc, 0, 255, true);
  errno = 0;
  return plain(r_mkdir(p.c_str()));
}

int bi_rmdir(int argc) {
  if (!need(argc, 1, "rmdir")) return 0;
  std::string p = bi_sarg(argc, 0, 1023, true);
  errno = 0;
  return plain(r_rmdir(p.c_str()));
}

int bi_file_cp(int argc) {
  if (!need(argc, 2, "file.cp")) return 0;
  std::string from = bi_sarg(argc, 0, 1023, true), to = bi_sarg(argc, 1, 1023, true);
  errno = 0;
  int rc = al_copy_file(from.c_str(), to.c_str());
  // Written on success too, so a good copy resets an earlier error to 0. Success is reported as 1
  // here, whereas file.mv returns 0.
  put_predef_lval(0, rc == 0 ? 0 : errno_or(EIO));
  return result(rc == 0 ? 1 : rc);
}

int bi_file_mv(int argc) {
  if (!need(argc, 2, "file.mv")) return 0;
  std::string from = bi_sarg(argc, 0, 1023, true), to = bi_sarg(argc, 1, 1023, true);
  errno = 0;
  int rc = al_move_file(from.c_str(), to.c_str());
  // e is touched only on failure; after a good move it keeps its former value.
  if (rc != 0) sio_set_e(errno_or(EIO));
  return result(rc);
}

int bi_file_rm(int argc) {
  if (!need(argc, 1, "file.rm")) return 0;
  std::string p = bi_sarg(argc, 0, 1023, true);
  errno = 0;
  // r_remove signals success with 1, so its result is turned into the 0 or -1 that plain expects;
  // the built-in then returns 1 or -1.
  return plain(r_remove(p.c_str()) == 1 ? 0 : -1, 1);
}

int bi_file_chmod(int argc) {
  if (!need(argc, 2, "file.chmod")) return 0;
  std::string p = bi_sarg(argc, 0, 1023, true);
  errno = 0;
  return plain(r_chmod(p.c_str(), uint32_t(get_ival(arg(1)))));
}

int bi_file_chown(int argc) {
  if (!need(argc, 3, "file.chown")) return 0;
  std::string p = bi_sarg(argc, 0, 1023, true);
  std::string user = bi_sarg(argc, 1, 1023, true), group = bi_sarg(argc, 2, 1023, true);
  errno = 0;
  return plain(r_chown(p.c_str(), user.c_str(), group.c_str()));
}

// file.stat(path [, size [, change [, modification [, access time]]]])
int bi_file_stat(int argc) {
  if (!need(argc, 1, "file.stat")) return 0;
  std::string p = bi_sarg(argc, 0, 256, true);
  struct stat st {};
  errno = 0;
  // The error is the positive result itself and e is not set, unlike in the operations that go
  // through plain. The output arguments stay untouched.
  if (r_stat(p.c_str(), &st) != 0) return result(errno_or(ENOENT));
  const int32_t v[4] = {int32_t(st.st_size), int32_t(st.st_ctime), int32_t(st.st_mtime), int32_t(st.st_atime)};
  // Value i goes to argument i + 1, so the array order is the argument order. With argc 3 only the
  // size and the change time are written.
  for (int i = 0; i < 4 && i + 1 < argc; i++) put_lval(arg(i + 1), v[i]);
  return result(0);
}

int bi_stat_info(int argc) {
  if (!need(argc, 1, "stat.info")) return 0;
  std::string p = bi_sarg(argc, 0, 256, true);
  struct stat st {};
  errno = 0;
  if (r_stat(p.c_str(), &st) != 0) return result(errno_or(ENOENT));
  // Argument 0 is the path, so the outputs start at argument 1.
  bi_fill_stat(argc, 1, st);
  return result(0);
}

// disk.info(path, drive type [, volume name [, serial number]])
int bi_disk_info(int argc) {
  if (!need(argc, 2, "disk.info")) return 0;
  std::string p = bi_sarg(argc, 0, 256, true);
  // These start as 0 and empty because they are copied to the outputs below even when r_drive_info
  // fails.
  int type = 0;
  char name[256] = "";
  uint32_t serial = 0;
  errno = 0;
  int rc = r_drive_info(p.c_str(), &type, name, sizeof name, &serial);
  if (argc <= 4) {
    put_lval(arg(1), type);
    if (argc > 2) put_sval(arg(2), name, -1);
    if (argc > 3) put_lval(arg(3), int32_t(serial));
  }
  return result(rc == 0 ? 0 : errno_or(ENOENT));
}

}  // namespace

// The functions above are local to this unit and are reached through this table, so a new built-in
// needs a row here, before the null pair that ends the list.
const builtin_impl bi_fileops_builtins[] = {
    {"dir.open", bi_dir_open},
    {"dir.open.tree", bi_dir_open_tree},
    {"dir.entry", bi_dir_entry},
    {"dir.rewind", bi_dir_rewind},
    {"pathname", bi_pathname},
    {"mkdir", bi_mkdir},
    {"rmdir", bi_rmdir},
    {"file.cp", bi_file_cp},
    {"file.mv", bi_file_mv},
    {"file.rm", bi_file_rm},
    {"file.chmod", bi_file_chmod},
    {"file.chown", bi_file_chown},
    {"file.stat", bi_file_stat},
    {"stat.info", bi_stat_info},
    {"disk.info", bi_disk_info},
    {nullptr, nullptr},
};
