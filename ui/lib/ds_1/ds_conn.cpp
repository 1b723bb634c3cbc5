// The connect of the three link modes, the checks of the named pipes, and
// the acknowledgements.
#include "ui/lib/ds_1/ds_conn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "general/lib/os/os_sock.h"
#include "ui/lib/ds_1/ds_int.h"

namespace {

constexpr int32_t PIPE_RETRY_MS = 100;

const char* kind_name(int kind) { return kind == DS_DISPLAY_QO ? "qo" : "qz"; }

void lost_trampoline(al_stream*, void* arg) {
  auto* st = static_cast<ds_state*>(arg);
  if (st->lost) st->lost();
}

// A directory or pipe is ours alone: owned by the effective user, no group
// or other bits. The reason otherwise.
const char* not_private(const struct stat& s) {
  static char why[96];
  if (s.st_uid != geteuid()) {
    std::snprintf(why, sizeof why, "belongs to user %u", static_cast<unsigned>(s.st_uid));
    return why;
  }
  if (s.st_mode & 077) {
    std::snprintf(why, sizeof why, "can be opened by others (mode %03o)", static_cast<unsigned>(s.st_mode & 0777));
    return why;
  }
  return nullptr;
}

// The link's word on a wait that goes on (a stop signal ends it).
bool keep_waiting(ds_state& st) { return !st.upcalls || !st.upcalls->keep_waiting || st.upcalls->keep_waiting(st); }

enum open_result { OPENED = 1, NOT_YET = 0, REFUSED = -1 };

// The private directory: OPENED with its descriptor, NOT_YET while it is
// missing, REFUSED with the reason.
open_result open_dir(const char* dir, int* fd, const char** why) {
  *fd = os_open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (*fd < 0) {
    if (errno == ENOENT) {
      *why = "is missing";
      return NOT_YET;
    }
    *why = errno == ELOOP || errno == ENOTDIR ? "is not a directory" : std::strerror(errno);
    return REFUSED;
  }
  struct stat s;
  if (os_fstat(*fd, &s) != 0 || !S_ISDIR(s.st_mode)) *why = "is not a directory";
  else *why = not_private(s);
  if (!*why) return OPENED;
  os_close(*fd);
  *fd = -1;
  return REFUSED;
}

// One pipe in the directory: OPENED with its descriptor; NOT_YET while it is
// missing or (the output side) has no reader, with that in *why; REFUSED
// with the reason.
open_result open_pipe(int dirfd, const char* name, int flags, int* fd, const char** why) {
  *fd = ::openat(dirfd, name, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (*fd < 0) {
    if (errno == ENOENT || errno == ENXIO) {
      *why = errno == ENOENT ? "is missing" : "is not opened by the display server";
      return NOT_YET;
    }
    *why = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
    return REFUSED;
  }
  struct stat s;
  if (os_fstat(*fd, &s) != 0 || !S_ISFIFO(s.st_mode)) *why = "is not a named pipe";
  else *why = not_private(s);
  if (!*why) return OPENED;
  os_close(*fd);
  *fd = -1;
  return REFUSED;
}

// Opens the two pipes of `kind` as one connection: pair[0] reads,
// pair[1] writes. 0, or -1 with the reason logged.
int open_pipes(ds_state& st, int kind, al_stream* pair[2]) {
  const char* dir = al_msgwin_dir();
  std::string in_name = std::string("tolvex.to.") + kind_name(kind);
  std::string out_name = std::string(kind_name(kind)) + ".to.tolvex";
  int32_t wait_s = st.max_wait_s > 0 ? st.max_wait_s : 30;
  int64_t deadline = timer_clock() + int64_t(wait_s) * 1000;
  int dfd = -1, in = -1, out = -1;
  const char* why = "is missing";
  std::string what = dir;
  open_result r = NOT_YET;
  for (;;) {
    if (dfd < 0) r = open_dir(dir, &dfd, &why);
    if (dfd >= 0 && in < 0) {
      what = std::string(dir) + "/" + in_name;
      r = open_pipe(dfd, in_name.c_str(), O_RDONLY, &in, &why);
    }
    if (in >= 0 && out < 0) {
      what = std::string(dir) + "/" + out_name;
      r = open_pipe(dfd, out_name.c_str(), O_WRONLY, &out, &why);
    }
    if (r == REFUSED || out >= 0 || timer_clock() >= deadline || !keep_waiting(st)) break;
    timer_sleep(PIPE_RETRY_MS);
  }
  bool have_dir = dfd >= 0;
  if (dfd >= 0) os_close(dfd);
  if (out < 0) {
    const char* kind_of = !have_dir ? "display pipe directory" : "display pipe";
    if (r == REFUSED)
      Log_mesg(LOG_HERE, "DsConnect", 0, "%s %s %s: refused", kind_of, what.c_str(), why);
    else
      Log_mesg(LOG_HERE, "DsConnect", 0, "%s %s %s after %d seconds", kind_of, what.c_str(), why, wait_s);
    if (in >= 0) os_close(in);
    return -1;
  }
  al_read_fn rd;
  al_write_fn wr;
  al_close_fn cl;
  ipc_fdio_functions(&rd, &wr, &cl);
  // Neither client nor server: a lost pipe calls the link's callback and
  // leaves the stop to the run time.
  ipc_conn* c = ipc_new_connection(IPC_PIPE, -1, rd, wr, cl);
  if (!c) {
    os_close(in);
    os_close(out);
    return -1;
  }
  c->read_fd = in;
  c->write_fd = out;
  os_set_nonblock(in, true);
  os_set_nonblock(out, true);
  // The server may not have opened its side of our input yet; until then a
  // read would take the missing writer for the end. Its first read waits
  // for readiness instead.
  c->read_in_flight = true;
  pair[0] = c->rd;
  pair[1] = c->wr;
  return 0;
}

int open_null(ds_state& st) {
  int rfd = os_open("/dev/null", O_RDONLY);
  int wfd = rfd >= 0 ? os_open("/dev/null", O_WRONLY) : -1;
  st.in = rfd >= 0 ? sfdopen(rfd, "r", 0, -1, nullptr) : nullptr;
  st.out = wfd >= 0 ? sfdopen(wfd, "w", 0, -1, nullptr) : nullptr;
  if (st.in && st.out) return 1;
  if (st.in) sclose(st.in);
  else if (rfd >= 0) os_close(rfd);
  if (st.out) sclose(st.out);
  else if (wfd >= 0) os_close(wfd);
  st.in = st.out = nullptr;
  Log_mesg(LOG_HERE, "DsConnect", LOG_ERRNO, "cannot open the null device");
  return 0;
}

bool buffered(al_stream* s) {
  if (s->rcnt > 0) return true;
  ipc_conn* c = ipc_stream_conn(s);
  return c && c->buffered > 0;
}

}  // namespace

std::string ds_pipe_path(const char* dir, int kind, bool runtime_input) {
  std::string k = kind_name(kind);
  return std::string(dir) + "/" + (runtime_input ? "tolvex.to." + k : k + ".to.tolvex");
}

int ds_pipe_kind(int kind) {
  const char* v = std::getenv("DS_SERVER");
  if (v && std::strncmp(v, "qo", 2) == 0) return DS_DISPLAY_QO;
  if (v && std::strncmp(v, "qz", 2) == 0) return DS_DISPLAY_QZ;
  return kind;
}

int DsConnect(ds_state& st, int argc, char** argv, char** envp, int kind, int mode,
              void (*error_callback)(const char* text), int unicode, void (*lost)()) {
  (void)envp;
  const ds_vocabulary& v = st.vocab ? *st.vocab : ds_vocab;
  if (!DsCheckMessageTypeTable(v) || !DsCheckAttributeTypeTable(v) || !DsCheckObjectTypeTable(v) ||
      !DsCheckEventMaskTable(v))
    return 0;
  if (mode > DS_MODE_NULL_DEVICE) return 0;
  al_stream* pair[2] = {nullptr, nullptr};
  switch (mode) {
    case DS_MODE_PIPES:
      kind = ds_pipe_kind(kind);
      if (kind != DS_DISPLAY_QZ && kind != DS_DISPLAY_QO) return 0;
      if (open_pipes(st, kind, pair) != 0) return 0;
      DsLog(st, "manually connected\n");
      break;
    case DS_MODE_HANDED_OVER:
      if (ipc_attach(argc, argv, 0, pair) < 0) return 0;
      break;
    case DS_MODE_NULL_DEVICE:
      if (kind != DS_DISPLAY_NONE) return 0;
      if (!open_null(st)) return 0;
      st.input_present = false;
      return 1;
    default: return 0;
  }
  if (!pair[0] || !pair[1]) return 0;
  st.in = pair[0];
  st.out = pair[1];
  st.input_present = true;
  // A server's frame is read only once it is whole (ds_inbox.cpp).
  st.assemble = true;
  st.broken = false;
  IpcAddInputStream(st.in, nullptr, 0);
  st.lost = lost;
  ipc_set_lost_callback(st.in, lost_trampoline, &st);
  ipc_set_lost_callback(st.out, lost_trampoline, &st);
  DsSetErrorCallback(st, error_callback);
  st.utf8 = unicode != 0;
  return 1;
}

int DsSendAck(ds_state& st) {
  if (!st.out) return -1;
  swrite("O.K.", 5, st.out);
  sflush(st.out);
  return 0;
}

int DsSendNAck(ds_state& st, const char* text) {
  if (!text || !*text) text = "ERROR (empty message)\n";
  if (st.nack_sent) {
    Log_mesg(LOG_HERE, "DsSendNAck", 0, "DsSendNAck called twice");
    return -1;
  }
  st.nack_sent = true;
  Log_mesg(LOG_HERE, "DsSendNAck", 0, "%s", text);
  if (st.out) {
    swrite(text, static_cast<int32_t>(std::strlen(text)) + 1, st.out);
    sflush(st.out);
  }
  return 0;
}

int DsReadAck(ds_state& st, char* buffer, size_t size) {
  if (!buffer) {
    buffer = st.ack_area;
    size = sizeof st.ack_area;
  }
  if (size == 0) return -1;
  buffer[0] = '\0';
  if (!st.in) return -1;
  size_t n = 0;
  // One byte: 1 at the NUL, -1 at the end of the input, else 0.
  auto take = [&]() {
    int c = sgetc(st.in);
    if (c < 0) return -1;
    if (c == 0) return 1;
    if (n + 1 < size) buffer[n++] = static_cast<char>(c);
    return 0;
  };
  bool ipc = (st.in->flags & SF_IPC) != 0;
  int32_t wait_s = st.max_wait_s > 0 ? st.max_wait_s : 30;
  int64_t deadline = timer_clock() + int64_t(wait_s) * 1000;
  int r = 0;
  for (;;) {
    // Bytes already here, and a file's without waiting.
    while (r == 0 && (!ipc || buffered(st.in))) r = take();
    if (r != 0) break;
    int64_t left = deadline - timer_clock();
    if (left <= 0 || !keep_waiting(st)) {
      buffer[n] = '\0';
      DsError(st, DS_HERE, "DsReadAck", DsTxt(DS_TX_no_response));
      return -1;
    }
    ipc_wait_input(static_cast<int32_t>(left > 1000 ? 1000000 : left * 1000));
    // Readiness that the wait saw: one read takes what came, or the end.
    if (!buffered(st.in) && ipc_input_ready(st.in)) r = take();
  }
  buffer[n] = '\0';
  return r == 1 && std::strncmp(buffer, "O.K.", 4) == 0 ? 0 : -1;
}
