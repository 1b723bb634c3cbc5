// sopen: opening a stream by logical name, the last resolved path, and the
// masking of passwords in traced names.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_file_int.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream_int.h"
#include "general/lib/al_1/al_user.h"

// Turns a logical name into candidate paths and returns a stream on the first candidate that
// opens. sopen takes a user prefix off the name and asks _explode for one candidate after another;
// one that contains '!' goes through the file server operations, another is opened as a local
// file. What happened stays in file statics: the last resolved path, which messages elsewhere
// quote through sopen_path_ptr, and the last failed path with its error. Both belong to the latest
// call, so a caller has to read them before the next sopen.
enum : uint32_t { DBG_SOPEN = 0x400, DBG_OPENS = 0x80000 };

static char g_last_path[256];
static char g_failed_path[256];
static int g_failed_error;
static const al_remote_ops k_file_server = {r_open, r_read, r_write, r_lseek, r_close};
const al_remote_ops* al_file_server_ops() { return &k_file_server; }

void sopen_path(char* buf, size_t size) {
  if (size == 0) return;
  std::strncpy(buf, g_last_path, size - 1);
  buf[size - 1] = '\0';
}

const char* sopen_path_ptr() { return g_last_path; }

// Copies the name up to and including the second ':', then eight stars, then what follows the
// password. A name without this ":...:" start is copied unchanged.
void stream_mask_name(const char* name, char* out, size_t outsize) {
  if (outsize == 0) return;
  out[0] = '\0';
  const char* c2 = name[0] == ':' ? std::strchr(name + 1, ':') : nullptr;
  if (!c2) {
    std::strncat(out, name, outsize - 1);
    return;
  }
  // The password field is the 32 characters after the second ':'.
  const char* pw = c2 + 1;
  // A shorter field ends at the last '@': with "abc@x" after the second ':', avail and pwlen are 3
  // and the output goes on as "********@x". Without an '@' up to 32 characters to the end are
  // hidden.
  const char* at = std::strrchr(pw, '@');
  size_t avail = at ? static_cast<size_t>(at - pw) : std::strlen(pw);
  size_t pwlen = avail < 32 ? avail : 32;
  size_t head = static_cast<size_t>(pw - name);
  std::strncat(out, name, head < outsize - 1 ? head : outsize - 1);
  // The limit of strncat leaves out the closing NUL, so the room left is outsize - 1 less what is
  // already written; it reaches 0 when the buffer is full.
  std::strncat(out, "********", outsize - 1 - std::strlen(out));
  std::strncat(out, pw + pwlen, outsize - 1 - std::strlen(out));
}

void sopen_record_path(const char* path) {
  std::strncpy(g_last_path, path, sizeof g_last_path - 1);
  g_last_path[sizeof g_last_path - 1] = '\0';
  for (char* p = g_last_path; *p; p++) {
    if (*p == '\\') *p = '/';
  }
}

al_stream* sopen(const char* name, const char* mode) {
  const bool trace = al_debug_word & DBG_SOPEN;
  char shown[512];
  if (!name || !stream_mode_find(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string user_part;
  const char* resolve = fs_split_user(name, &user_part);
  if (!resolve) return nullptr;
  explode_state st{};
  char cand[256];
  al_stream* s = nullptr;
  char opened[256] = "";
  int err = ENOENT;
  // Cleared once the name and mode are accepted, so that failures noted below belong to this call.
  g_failed_path[0] = '\0';
  g_failed_error = 0;
  while (_explode("sopen", resolve, cand, s != nullptr, &st)) {
    if (trace) {
      stream_mask_name(name, shown, sizeof shown);
      Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "explode: %s, %s, %s", shown, cand, mode);
    }
    if (!std::strchr(cand, '!')) {
      s = stream_open_local(cand, mode);
      // Taken before the trace call, which may change errno.
      err = errno;
      if (trace) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "open(%s), fd %d errno %d", cand, s ? static_cast<int>(s->handle) : -1, s ? 0 : err);
      if (s) {
        std::strcpy(opened, cand);
        if (al_debug_word & DBG_OPENS) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "open   %s", cand);
      }
    } else {
      s = stream_create_remote(al_sys_file_server(), mode);
      if (s) {
        uint32_t of = stream_mode_find(mode)->oflags;
        // A name with a user opens every candidate as that user.
        std::string remote = user_part + cand;
        if (al_sys_file_server()->open(s, remote.c_str(), opened, sizeof opened, of, 0666) < 0) {
          // Saved before sclose, which may set errno itself.
          err = errno;
          sclose(s);
          s = nullptr;
        } else if (al_debug_word & DBG_OPENS) {
          Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "r_open %s", opened);
        }
      } else {
        err = errno;
      }
      if (trace) {
        stream_mask_name(cand, shown, sizeof shown);
        Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "r_open(%s), fd %d errno %d", shown, s ? s->rdesc : -1, s ? 0 : err);
      }
    }
    if (!s) {
      size_t n = strnlen(cand, sizeof g_failed_path - 1);  // cut as snprintf would cut it
      std::memcpy(g_failed_path, cand, n);
      g_failed_path[n] = '\0';
      g_failed_error = err;
    }
    errno = s ? 0 : err;  // the resolver's end messages look at the last attempt
  }
  // Only the path is cleared: an empty path means success, while the error may still be that of an
  // earlier candidate.
  if (s) g_failed_path[0] = '\0';
  // After a failure the name without its user prefix is recorded, so later messages still have
  // something to show.
  sopen_record_path(s ? opened : resolve);
  if (trace) {
    stream_mask_name(name, shown, sizeof shown);
    Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "sopen(%s) 0x%p", shown, static_cast<void*>(s));
  }
  // Tracing and the resolver may have touched errno since; ENOENT remains when there was no
  // candidate at all.
  if (!s) errno = err;
  return s;
}

const char* sopen_failed_path(int* error) {
  if (error) *error = g_failed_error;
  return g_failed_path;
}
