// The post-box built-ins: open.message, send.message, recv.message and
// close.message over the system layer's post boxes. After each call but
// close.message the predefined variable e holds the call's system error
// number, 0 after a success.
//
// recv.message waits in the post box itself: the whole run time waits with
// it, up to its time-out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_time_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mslot.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"

namespace {

constexpr int32_t PATH_CHARS = 131;       // the longest path a post box is opened with
constexpr int32_t RECV_TEXT_CHARS = 1025; // the most text recv.message hands out
constexpr int PREDEF_E = 0;               // the predefined slot of e

void set_e(bool ok) { put_predef_lval(PREDEF_E, ok ? 0 : errno); }

int32_t flag_arg(int argc, int i) { return argc > i ? get_lval_arg(arg(i)) : 0; }

// The private post box of the current process: a file of that name in the
// temporary directory stands while the box is made. Private files are 0600.
int32_t open_private(int32_t key, int32_t flag) {
  std::string path = al_tmpdir();
  if (!path.empty() && path.back() != '/') path += '/';
  char tail[32];
  std::snprintf(tail, sizeof tail, "PostB%.5d", proces_header ? proces_header->pid : 0);
  path += tail;
  int fd = os_open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) os_close(fd);
  int32_t id = al_mslot_create(key, path.c_str(), 1, flag);
  int e = errno;
  if (fd >= 0) os_unlink(path.c_str());
  errno = e;
  return id;
}

// open.message(key, path, mode [, flag]): mode 0 creates the post box of the
// path and key, 1 a private one, any other opens an existing one.
int bi_open_message(int argc) {
  if (!bi_time_need(argc, 3, "open.message")) return 0;
  errno = 0;
  int32_t key = get_lval_arg(arg(0));
  int32_t mode = get_lval_arg(arg(2));
  int32_t flag = flag_arg(argc, 3);
  int32_t id;
  if (mode == 1) {
    id = open_private(key, flag);
  } else {
    char path[PATH_CHARS + 1];
    int r = acc_sval(arg(1), path, sizeof path, 2, "open.message");
    if (r < 0) {
      ret_lval(-1);
      return 0;
    }
    if (r == 1) {
      // Longer than the name buffer holds: refused, never cut.
      errno = EINVAL;
      id = -1;
    } else {
      id = al_mslot_create(key, path, mode == 0, flag);
    }
  }
  set_e(id >= 0);
  ret_lval(id);
  return 0;
}

// send.message(id, kind, text [, flag]): 0, or the system error number.
int bi_send_message(int argc) {
  if (!bi_time_need(argc, 3, "send.message")) return 0;
  errno = 0;
  int32_t id = get_lval_arg(arg(0));
  int32_t kind = get_lval_arg(arg(1));
  int32_t flag = flag_arg(argc, 3);
  const char* text = nullptr;
  int32_t length = 0;
  if (get_aval(arg(2), &text, &length, 0) < 0) {
    text = "";
    length = 0;
  }
  bool ok = al_mslot_write(id, kind, text, length, flag);
  set_e(ok);
  ret_lval(ok ? 0 : errno);
  return 0;
}

// recv.message(id, kind, timeout, text out [, flag]): the kind of the message
// taken, or -1. The time-out is in seconds; a negative one waits without
// limit.
int bi_recv_message(int argc) {
  if (!bi_time_need(argc, 4, "recv.message")) return 0;
  errno = 0;
  int32_t id = get_lval_arg(arg(0));
  int32_t kind = get_lval_arg(arg(1));
  int32_t seconds = get_lval_arg(arg(2));
  int32_t flag = flag_arg(argc, 4);
  int32_t ms = seconds < 0 ? -1 : seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
  char text[RECV_TEXT_CHARS + 1];
  int32_t size = sizeof text;
  int32_t got = al_mslot_read(id, kind, ms, text, &size, flag);
  bool ok = got != -1;
  if (ok) put_sval(arg(3), text, size);
  set_e(ok);
  ret_lval(got);
  return 0;
}

// close.message(id [, flag]).
int bi_close_message(int argc) {
  if (!bi_time_need(argc, 1, "close.message")) return 0;
  al_mslot_close(get_lval_arg(arg(0)), flag_arg(argc, 1));
  ret_lval(0);
  return 0;
}

}  // namespace

const builtin_impl bi_post_builtins[] = {
    {"open.message", bi_open_message},
    {"send.message", bi_send_message},
    {"recv.message", bi_recv_message},
    {"close.message", bi_close_message},
    {nullptr, nullptr},
};


