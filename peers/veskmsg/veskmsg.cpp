// The message library: the run time's event reports go to syslog.
//
// VeskMsgFindCategory(name) registers a category (the program's short name)
// and answers its handle; VeskMsgReportEvent(handle, type, text) sends one
// RFC 3164 record "<PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT" (the local form, as
// the C library's syslog writes it: no host name) to the system's syslog
// socket, or to the one VESKMSG_SOCKET names. The tag is the category's
// name, the facility user, the severity err, warning or info for the event
// types 1, 2 and 4. Time stamps are UTC: the library never touches the
// process's time zone.
//
// A daemon that does not take the record within a second loses it; the
// caller is never held longer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int MAX_CATEGORIES = 16;
constexpr size_t TAG_MAX = 32;
constexpr size_t RECORD_MAX = 8192;
constexpr int SEND_WAIT_MS = 1000;

std::mutex lock;
char categories[MAX_CATEGORIES][TAG_MAX + 1];
int category_count;
int sock = -1;
bool sock_stream;  // records on a stream socket are ended by a NUL

// The tag: the characters of a name that syslog keeps in one, '_' for the
// others.
void make_tag(const char* name, char* tag) {
  size_t n = 0;
  for (const char* p = name; *p && n < TAG_MAX; p++) {
    char c = *p;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '.';
    tag[n++] = keep ? c : '_';
  }
  tag[n] = '\0';
  if (!n) std::snprintf(tag, TAG_MAX + 1, "%s", "unknown");
}

int severity_of(int32_t type) {
  switch (type) {
    case 1: return 3;  // err
    case 2: return 4;  // warning
    default: return 6; // info
  }
}

// Connects to the syslog socket: a datagram socket, or a stream socket when
// the daemon listens on one.
bool open_socket() {
  const char* path = std::getenv("VESKMSG_SOCKET");
  if (!path || !*path) path = "/dev/log";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      sock = fd;
      sock_stream = type == SOCK_STREAM;
      return true;
    }
    int e = errno;
    close(fd);
    if (e != EPROTOTYPE) return false;
  }
  return false;
}

bool send_all(const char* data, size_t n) {
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  size_t done = 0;
  while (done < n) {
    ssize_t k = send(sock, data + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k > 0) {
      done += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) return false;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    long spent = (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
    if (spent >= SEND_WAIT_MS) return false;
    pollfd p = {sock, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(SEND_WAIT_MS - spent));
  }
  return true;
}

}  // namespace

extern "C" int32_t VeskMsgFindCategory(const char* name) {
  if (!name) return -1;
  std::lock_guard<std::mutex> g(lock);
  char tag[TAG_MAX + 1];
  make_tag(name, tag);
  for (int i = 0; i < category_count; i++)
    if (std::strcmp(categories[i], tag) == 0) return i;
  if (category_count == MAX_CATEGORIES) return -1;
  std::memcpy(categories[category_count], tag, sizeof tag);
  return category_count++;
}

extern "C" int32_t VeskMsgReportEvent(int32_t category, int32_t type, const char* text) {
  std::lock_guard<std::mutex> g(lock);
  const char* tag = category >= 0 && category < category_count ? categories[category] : "unknown";
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char record[RECORD_MAX];
  int n = std::snprintf(record, sizeof record, "<%d>%.3s %2d %02d:%02d:%02d %s[%d]: %s", 8 + severity_of(type),
                        months + 3 * t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, tag,
                        static_cast<int>(getpid()), text ? text : "");
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n) < sizeof record ? static_cast<size_t>(n) : sizeof record - 1;
  // A daemon restarted since the last report: connect again once.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (sock < 0 && !open_socket()) return 0;
    if (send_all(record, len + (sock_stream ? 1 : 0))) return 1;
    close(sock);
    sock = -1;
  }
  return 0;
}
