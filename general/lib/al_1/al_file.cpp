// The file-server connections (one per host and user), the wire steps, and
// the read, write, seek and close of remote streams.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file_int.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_stream_int.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

namespace {

// Carries file operations to file servers over connections shared by host and user. fs_route
// expands a name and decides whether it is remote; host_explode_node then tries its candidates,
// and host_node finds a connection in the g_conns list or starts a server for a new one. The r_
// functions write a request, flush it and read the reply from the same connection. Replies carry
// no marker, so each request must be read to its end before the next one begins. Failures come
// back as null or -1 with errno set.
constexpr uint32_t DBG_SOPEN = 0x400;
constexpr int CONN_POOL = 4;

fs_conn g_pool[CONN_POOL];
bool g_pool_used[CONN_POOL];
fs_conn* g_conns;

// Takes a cleared slot from the pool, and zeroed heap memory once the four slots are in use. Null
// when that allocation fails too.
fs_conn* conn_alloc() {
  for (int i = 0; i < CONN_POOL; i++) {
    if (!g_pool_used[i]) {
      g_pool_used[i] = true;
      g_pool[i] = fs_conn{};
      return &g_pool[i];
    }
  }
  return static_cast<fs_conn*>(mal_alloc(sizeof(fs_conn), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
}

// The address tells where the record came from: inside g_pool only its slot is released, otherwise
// it goes back to the heap.
void conn_free(fs_conn* c) {
  if (c >= g_pool && c < g_pool + CONN_POOL)
    g_pool_used[c - g_pool] = false;
  else
    mal_free(c);
}

// Refuses a part that does not fit instead of cutting it: with size 32, 31 characters pass and 32
// fail. A cut host or user could match another connection in host_node.
bool copy_part(char* dst, size_t size, const char* from, const char* to) {
  size_t n = static_cast<size_t>(to - from);
  if (n >= size) return false;
  std::memcpy(dst, from, n);
  dst[n] = '\0';
  return true;
}

// Host, user and the path of a remote name. False for a name that is not
// one (no '!', a host or user of more than 31 characters).
bool split_remote(const char* name, char* host, char* user, const char** path, const char** bang) {
  const char* b;
  user[0] = '\0';
  // ":ann:pw:zre@box!/tmp/x" gives user "ann", host "box" and path "/tmp/x". Without the leading
  // colon the user is empty.
  if (name[0] == ':') {
    const char* c2 = std::strchr(name + 1, ':');
    const char* at = fs_user_part_end(name);
    b = at ? std::strchr(at, '!') : nullptr;
    if (!c2 || !b || !copy_part(user, 32, name + 1, c2) || !copy_part(host, 32, at, b)) return false;
  } else {
    b = std::strchr(name, '!');
    if (!b) return false;
    const char* h = b;
    while (h > name && h[-1] != '}') h--;  // brace prefixes stand in front of the host
    if (!copy_part(host, 32, h, b)) return false;
  }
  *path = b + 1;
  if (bang) *bang = b;
  return true;
}

}  // namespace

bool fs_tracing() { return al_debug_word & DBG_SOPEN; }

// The format must take exactly one string. The name goes through stream_mask_name first because it
// may carry a password field.
void fs_trace(const char* fmt, const char* name) {
  if (!fs_tracing()) return;
  char shown[512];
  stream_mask_name(name ? name : "", shown, sizeof shown);
  Log_mesg(LOG_HERE, "sopen", LOG_STDERR, fmt, shown);
}

const char* fs_user_part_end(const char* name) {
  if (!name || name[0] != ':') return nullptr;
  // The password field is exactly 32 characters and may hold '@' itself.
  const char* c2 = std::strchr(name + 1, ':');
  // With c2 at the second colon, the 32 password characters are c2[1] to c2[32] and the next colon
  // is c2[33]. The length test comes first so that c2[33] lies within the text. The search for '@'
  // then starts behind the password.
  if (c2 && std::strlen(c2) > 33 && c2[33] == ':') {
    if (const char* at = std::strchr(c2 + 34, '@')) return at + 1;
  }
  const char* at = std::strrchr(name, '@');
  return at ? at + 1 : nullptr;
}

// Puts the user part, including its '@', into user_part and returns the rest as a pointer into
// name, so name must outlive the result. A name without a leading colon is returned whole.
const char* fs_split_user(const char* name, std::string* user_part) {
  user_part->clear();
  if (name[0] != ':') return name;
  const char* at = fs_user_part_end(name);
  if (!at) {
    fs_trace("sopen(%s) failed.\nValid format ':user:passwd:zre@machine!file_path' or 'machine!file_path'.", name);
    // Set after the trace, so that logging cannot replace the value the caller sees.
    errno = EINVAL;
    return nullptr;
  }
  user_part->assign(name, at);
  return at;
}


// On success the connection owns both streams and host_node_close_all closes them. On null they
// still belong to the caller.
fs_conn* host_node_attach(const char* host, const char* user, al_stream* rd, al_stream* wr) {
  fs_conn* c = conn_alloc();
  if (!c) return nullptr;
  std::snprintf(c->host, sizeof c->host, "%s", host);
  std::snprintf(c->user, sizeof c->user, "%s", user ? user : "");
  c->rd = rd;
  c->wr = wr;
  c->next = g_conns;
  g_conns = c;
  return c;
}

fs_conn* host_node(const char* name) {
  char host[32], user[32];
  const char* path;
  const char* bang;
  if (!name || !split_remote(name, host, user, &path, &bang)) return nullptr;
  fs_trace("\nhost_node(%s)", name);
  // A connection already open for this host and user is shared, so one server can serve many
  // streams.
  for (fs_conn* c = g_conns; c; c = c->next) {
    if (std::strcmp(c->host, host) == 0 && std::strcmp(c->user, user) == 0) return c;
  }
  const char* prog = std::getenv("FS_SERVER");
  if (!prog || !*prog) prog = "fs";
  // The opener gets the user part as well when there is one; otherwise just the host, without
  // brace prefixes. "box!/tmp/x" with the default program gives "box!fs" followed by the version
  // string.
  std::string server = name[0] == ':' ? std::string(name, bang) : std::string(host);
  server += "!";
  server += prog;
  server += al_version_string();
  std::string grp;
  char set[] = "-set";
  char* argv[2] = {set, nullptr};
  int argc = 0;
  if (const char* g = std::getenv("VESK_SCM_GRP")) {
    grp = std::string("VESK_SCM_GRP=") + g;
    // argv points into grp, so grp must stay unchanged until the server has been opened.
    argv[1] = grp.data();
    argc = 2;
  }
  fs_trace("attach_process(%s)\n", server.c_str());
  al_stream* pair[2] = {nullptr, nullptr};
  if (al_nw_open_server(server.c_str(), pair, 1, argc, argc ? argv : nullptr) != 0) {
    if (fs_tracing()) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "attach_process failed");
    errno = ENOENT;
    return nullptr;
  }
  fs_conn* c = host_node_attach(host, user, pair[0], pair[1]);
  if (!c) {
    // The connection was not made, so nothing else would close these two streams.
    sclose(pair[0]);
    sclose(pair[1]);
    errno = ENOMEM;
    return nullptr;
  }
  if (fs_tracing()) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "attach_process oke");
  return c;
}

// Writes up to 256 bytes to path, cutting a longer one. A malformed user part leaves errno at
// EINVAL; running out of candidates gives ENOENT.
fs_conn* host_explode_node(const char* name, char* path) {
  std::string prefix;
  const char* resolve = fs_split_user(name, &prefix);
  if (!resolve) return nullptr;
  explode_state st{};
  char cand[256];
  fs_conn* c = nullptr;
  // There is no break after a success: _explode is told through its fourth argument whether the
  // last candidate got a connection, and the loop runs until it returns false.
  while (_explode("sopen", resolve, cand, c != nullptr, &st)) {
    if (fs_tracing()) {
      char shown[512];
      stream_mask_name(name, shown, sizeof shown);
      Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "explode: %s, %s, %s", shown, cand, "");
    }
    if (!std::strchr(cand, '!')) continue;
    // A name with a user keeps it for every candidate.
    std::string full = prefix + cand;
    c = host_node(full.c_str());
    if (fs_tracing()) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "host_explode_node(%d), errno %d", c ? 1 : 0, errno);
    if (!c) continue;
    char host[32], user[32];
    const char* rpath = "";
    // The result needs no check, because host_node has just split the same text successfully.
    split_remote(full.c_str(), host, user, &rpath, nullptr);
    std::snprintf(path, 256, "%s", rpath);
    sopen_record_path(cand);
    if (al_debug_word & 0x80000) Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "host_explode_node %s", cand);
  }
  if (!c) errno = ENOENT;
  return c;
}

// Each connection leaves the list before it is taken down, and the loop starts again from the new
// head. FS_END is sent without waiting for a reply.
void host_node_close_all() {
  while (fs_conn* c = g_conns) {
    g_conns = c->next;
    // Streams and directory handles still open on the connection lose it.
    for (al_stream* s = stream_list_head(); s; s = s->next) {
      // A later r_read or r_close on such a stream then fails with EBADF in stream_conn instead of
      // reaching a freed connection.
      if (s->conn == c) s->conn = nullptr;
    }
    fs_forget_dirs(c);
    sput_short(c->wr, FS_END);
    sflush(c->wr);
    sclose(c->rd);
    sclose(c->wr);
    conn_free(c);
  }
}

// ---- the wire ----

bool fs_get_text(al_stream* s, char* buf, size_t size) {
  // Reads on to the NUL or the end of the stream even when buf is full, so that the next field is
  // read from its proper place. The result is false when characters were left out.
  size_t i = 0;
  bool fits = true;
  for (;;) {
    int c = sgetc(s);
    if (c <= 0) break;
    if (i + 1 < size)
      buf[i++] = static_cast<char>(c);
    else
      fits = false;
  }
  if (size > 0) buf[i] = '\0';
  return fits;
}

void fs_begin(fs_conn* c, uint16_t code) { sput_short(c->wr, code); }

// The flush must come before the read: a request still in the buffer would leave both sides
// waiting. A status other than 0 is taken as the errno value, and callers then read no result
// fields.
int fs_status(fs_conn* c) {
  sflush(c->wr);
  uint16_t st = sget_short(c->rd);
  if (st) {
    errno = st;
    return -1;
  }
  return 0;
}

// Skips n bytes in blocks: 10000 goes as 4096, 4096 and 1808. A short read ends it early.
void fs_drop(al_stream* s, uint32_t n) {
  char buf[4096];
  while (n > 0) {
    int32_t k = static_cast<int32_t>(n < sizeof buf ? n : sizeof buf);
    if (sread(buf, k, s) != k) return;
    n -= static_cast<uint32_t>(k);
  }
}

// Returns 0 for a local name, 1 for a remote one and -1 for a name that is null, does not expand
// or exceeds 255 characters. The expanded name is left in local, user part included.
int fs_route(const char* name, char* local, fs_conn** conn, char* rpath) {
  *conn = nullptr;
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  // The user part of a name travels verbatim: only the rest is expanded.
  const char* rest = name[0] == ':' ? fs_user_part_end(name) : name;
  if (!rest) rest = name;
  size_t head = static_cast<size_t>(rest - name);
  if (head >= 256 || al_expand_vars(rest, local + head) != 1 || std::strlen(local + head) + head > 255) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(local, name, head);
  if (!std::strchr(local, '!')) return 0;
  *conn = host_explode_node(local, rpath);
  // Also returned when no server could be reached: *conn is then null and errno says why, so
  // callers must test both.
  return 1;
}

// ---- remote streams ----

int r_open(al_stream* s, const char* name, char* out, size_t outsize, uint32_t oflags, int perm) {
  // This reply has its own order: the path text comes first, then the status, and the descriptor
  // only after status 0. On success out holds "host!path" and the stream is bound to the
  // connection.
  if (fs_tracing()) {
    char shown[512];
    stream_mask_name(name, shown, sizeof shown);
    Log_mesg(LOG_HERE, "sopen", LOG_STDERR, "\nr_open( FILE = '%s', EXP_PATH = '%s' )", shown, shown);
  }
  fs_conn* c = host_node(name);
  if (!c) {
    errno = ENOENT;
    return -1;
  }
  char host[32], user[32];
  const char* path;
  split_remote(name, host, user, &path, nullptr);
  fs_begin(c, FS_OPEN);
  sput_string(c->wr, path);
  sput_short(c->wr, static_cast<uint16_t>(oflags));
  // The server must expect this field exactly when AO_CREAT is set, otherwise the following bytes
  // are misread.
  if (oflags & AO_CREAT) sput_short(c->wr, static_cast<uint16_t>(perm));
  sflush(c->wr);
  char text[256];
  bool fits = fs_get_text(c->rd, text, sizeof text);
  uint16_t st = sget_short(c->rd);
  if (st) {
    errno = st;
    return -1;
  }
  uint16_t rdesc = sget_short(c->rd);
  int n = std::snprintf(out, outsize, "%s!%s", c->host, text);
  // With an outsize of 256 and host "box", a path of 251 characters just fits: four for "box!",
  // 251 and the NUL.
  if (!fits || n < 0 || static_cast<size_t>(n) >= outsize) {
    // The path does not fit its record: the file is closed again.
    fs_begin(c, FS_CLOSE);
    sput_short(c->wr, rdesc);
    // The reply is read although its result is ignored, or it would be taken for the answer to the
    // next request. It can change errno, which is why EIO is set after it.
    fs_status(c);
    if (outsize) out[0] = '\0';
    errno = EIO;
    return -1;
  }
  s->conn = c;
  s->rdesc = static_cast<int16_t>(rdesc);
  // The handle is the stream's own address; stream_conn and rdesc_of turn it back into the stream.
  s->handle = reinterpret_cast<intptr_t>(s);
  return 0;
}

static fs_conn* stream_conn(intptr_t h) {
  auto* s = reinterpret_cast<al_stream*>(h);
  if (!s || !s->conn) {
    errno = EBADF;
    return nullptr;
  }
  return s->conn;
}

// Undoes the signed storage: descriptor 40000 is kept as -25536 and goes out as 40000 again. It
// does not test the handle, so stream_conn must have accepted it first.
static uint16_t rdesc_of(intptr_t h) { return static_cast<uint16_t>(reinterpret_cast<al_stream*>(h)->rdesc); }

int32_t r_read(intptr_t h, void* buf, int32_t count) {
  fs_conn* c = stream_conn(h);
  if (!c) return -1;
  // A negative count would travel as a huge unsigned one: -1 becomes 4294967295.
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  fs_begin(c, FS_READ);
  sput_short(c->wr, rdesc_of(h));
  sput_long(c->wr, static_cast<uint32_t>(count));
  if (fs_status(c) < 0) return -1;
  uint32_t n = sget_long(c->rd);
  if (n > static_cast<uint32_t>(count)) {
    // More bytes than asked for would overrun buf. They are read and discarded, so that the next
    // reply starts at the right place.
    fs_drop(c->rd, n);
    errno = EIO;
    return -1;
  }
  if (n > 0 && sread(buf, static_cast<int32_t>(n), c->rd) != static_cast<int32_t>(n)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t r_write(intptr_t h, const void* data, int32_t count) {
  fs_conn* c = stream_conn(h);
  if (!c) return -1;
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  fs_begin(c, FS_WRITE);
  sput_short(c->wr, rdesc_of(h));
  sput_long(c->wr, static_cast<uint32_t>(count));
  // The data follows its count directly and goes out with the flush in fs_status.
  if (count > 0) swrite(data, count, c->wr);
  if (fs_status(c) < 0) return -1;
  uint32_t n = sget_long(c->rd);
  if (n > static_cast<uint32_t>(count)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t r_lseek(intptr_t h, int32_t offset, int whence) {
  fs_conn* c = stream_conn(h);
  if (!c) return -1;
  fs_begin(c, FS_SEEK);
  sput_short(c->wr, rdesc_of(h));
  // A negative offset travels as its 32-bit pattern: -10 is sent as 4294967286.
  sput_long(c->wr, static_cast<uint32_t>(offset));
  sput_short(c->wr, static_cast<uint16_t>(whence));
  if (fs_status(c) < 0) return -1;
  uint32_t pos = sget_long(c->rd);
  // The result is a signed 32-bit value with -1 for failure, so a larger position cannot be
  // returned.
  if (pos > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(pos);
}

int r_close(intptr_t h) {
  fs_conn* c = stream_conn(h);
  if (!c) return -1;
  fs_begin(c, FS_CLOSE);
  sput_short(c->wr, rdesc_of(h));
  if (fs_status(c) < 0) return -1;
  // Cleared only after the server has agreed; a refused close leaves the stream attached. The
  // connection itself stays open for other streams.
  reinterpret_cast<al_stream*>(h)->conn = nullptr;
  return 0;
}
