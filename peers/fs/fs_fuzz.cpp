// The decoders under fuzz, and the client script whose exchange with the
// server seeds them.
#include "peers/fs/fs_fuzz.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/fs/fs_peer.h"

namespace {

// Claims the full count for every write, so the writing stream sees no error and the client goes
// on to decode replies.
int32_t sink_write(intptr_t, const void*, int32_t n) { return n; }
int sink_close(intptr_t) { return 0; }

// The recording: both directions of the client's connection.
std::string* g_sent;
// Both strings belong to the caller of fs_record_exchange, which sets the pointers before it
// attaches the streams; the taps append without a check.
std::string* g_received;

int32_t tap_read(intptr_t fd, void* buf, int32_t n) {
  ssize_t r;
  do r = ::read(static_cast<int>(fd), buf, static_cast<size_t>(n));
  while (r < 0 && errno == EINTR);
  // End of input (0) and an error (-1) add nothing to the recording.
  if (r > 0) g_received->append(static_cast<char*>(buf), static_cast<size_t>(r));
  return static_cast<int32_t>(r);
}
int32_t tap_write(intptr_t fd, const void* data, int32_t n) {
  g_sent->append(static_cast<const char*>(data), static_cast<size_t>(n));
  return ::write(static_cast<int>(fd), data, static_cast<size_t>(n)) == n ? n : -1;
}
int tap_close(intptr_t fd) { return ::close(static_cast<int>(fd)); }

}  // namespace

void fs_fuzz_requests(const uint8_t* data, size_t size) {
  // Static, as it holds three 4096-byte texts. Those a request does not set keep an earlier
  // request's text or the initial zeros, so all three can be measured below.
  static fs_request rq;
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  if (!rd) return;
  for (int i = 0; i < 100000; i++) {
    if (fs_read_request(rd, &rq) <= 0) break;
    // Texts are always terminated within their fields.
    if (std::strlen(rq.path) >= FS_TEXT_MAX || std::strlen(rq.path2) >= FS_TEXT_MAX ||
        std::strlen(rq.group) >= FS_TEXT_MAX)
      std::abort();
    // The data still stands in the stream; left there, its first two bytes would be taken for the
    // next request code.
    if (rq.code == FS_WRITE) fs_drop(rd, rq.count);
  }
  sclose(rd);
}

// The script's client calls decode the bytes as their replies. A failed setup aborts, so that a
// run which decoded nothing cannot pass for a good one.
void fs_fuzz_replies(const uint8_t* data, size_t size) {
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  al_stream* wr = screate(1, "w", 0, 4096, nullptr, sink_write, nullptr, sink_close, nullptr);
  if (!rd || !wr || !host_node_attach("fz", "", rd, wr)) std::abort();
  fs_script_run("fz", "/fuzz");
  host_node_close_all();
}

// Results are ignored, since under fuzz the replies can say anything. Names join host and base:
// "fz", "/fuzz" and "f" give "fz!/fuzz/f".
void fs_script_run(const char* host, const char* base) {
  auto name = [&](const char* rel) { return std::string(host) + "!" + base + "/" + rel; };
  std::string f = name("f"), g = name("g"), h = name("h"), d = name("d"), top = name("");
  char buf[8192];
  std::memset(buf, 'w', sizeof buf);
  if (al_stream* s = sopen(f.c_str(), "w")) {
    swrite(buf, 5000, s);
    sput_string(s, "text");
    sclose(s);
  }
  if (al_stream* s = sopen(f.c_str(), "r+")) {
    sread(buf, 100, s);
    sseek(s, 10, 0);
    stell(s);
    // Asks for 8192 bytes from offset 10, more than the file written above holds, so the read
    // meets its end.
    sread(buf, sizeof buf, s);
    sseek(s, 0, 2);
    struct stat st;
    r_fstat(s, &st);
    r_lock(s, 2, 0, 10);
    r_islocked(s, 1, 0, 10);
    r_unlock(s, 2, 0, 10);
    r_lock(s, 3, 0, 0);
    r_unlock(s, 3, 0, 0);
    sclose(s);
  }
  struct stat st;
  r_stat(f.c_str(), &st);
  r_access(f.c_str(), 4);
  r_chmod(f.c_str(), 0640);
  r_mkdir(d.c_str());
  for (bool tree : {false, true}) {
    r_dir* dir = tree ? r_opendir_tree(top.c_str(), 2) : r_opendir(top.c_str());
    if (!dir) continue;
    uint16_t type;
    uint32_t perm, size;
    for (int i = 0; i < 20 && r_readdir(dir, 0, &type, &perm, &size); i++) {
    }
    r_rewinddir(dir);
    r_readdir(dir, 1, &type, &perm, &size);
    r_closedir(dir);
  }
  int type;
  char vol[64];
  uint32_t serial;
  r_drive_info(top.c_str(), &type, vol, sizeof vol, &serial);
  // The order matters: g is a copy of f, and h is g moved, which leaves h and f to remove.
  al_copy_file(f.c_str(), g.c_str());
  al_move_file(g.c_str(), h.c_str());
  r_chown(h.c_str(), "", "");
  r_unlink(h.c_str());
  r_rmdir(d.c_str());
  r_remove(f.c_str());
}

bool fs_record_exchange(const char* base, std::string* requests, std::string* replies) {
  requests->clear();
  replies->clear();
  g_sent = requests;
  g_received = replies;
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(sp[0]);
    static fs_server sv;
    fs_server_init(&sv);
    al_stream* rd = sfdopen(sp[1], "r", 0, -1, nullptr);
    // The dup gives each stream a descriptor of its own, so closing one does not close the
    // other's.
    al_stream* wr = sfdopen(dup(sp[1]), "w", 0, -1, nullptr);
    while (fs_serve_one(&sv, rd, wr)) {
    }
    // Skips the exit handlers and stdio buffers the child inherited through fork.
    _exit(0);
  }
  ::close(sp[1]);
  al_stream* rd = screate(sp[0], "r", 0, 4096, tap_read, nullptr, nullptr, tap_close, nullptr);
  al_stream* wr = screate(dup(sp[0]), "w", 0, 4096, nullptr, tap_write, nullptr, tap_close, nullptr);
  if (!rd || !wr || !host_node_attach("fz", "", rd, wr)) return false;
  fs_script_run("fz", base);
  // Must come before waitpid: the child serves until the end request or the end of input, and the
  // parent would otherwise wait forever.
  host_node_close_all();
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
