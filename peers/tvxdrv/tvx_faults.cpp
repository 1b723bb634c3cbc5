// tvxdrv's peer check and, in test builds, its fault switches.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_pipe.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/os/os_sock.h"
#include "peers/tvxdrv/tvx.h"

namespace {

#ifdef TVXDRV_WITH_FAULTS
int type_by_name(const std::string& n) {
  for (int t = 0; t < DBC_NTYPES; t++)
    if (n == dbc_request_name(t)) return t;
  return -1;
}
#endif

tvx_faults read_faults() {
  tvx_faults f{};
#ifdef TVXDRV_WITH_FAULTS
  const char* env = std::getenv("TVXDRV_FAULTS");
  std::string all = env ? env : "";
  size_t p = 0;
  while (p < all.size()) {
    size_t c = all.find(',', p);
    std::string w = all.substr(p, c == std::string::npos ? std::string::npos : c - p);
    p = c == std::string::npos ? all.size() : c + 1;
    size_t eq = w.find('=');
    std::string k = w.substr(0, eq), v = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (k == "refuse") f.refuse = true;
    else if (k == "long") f.long_type = type_by_name(v);
    else if (k == "exit") f.exit_type = type_by_name(v);
    else if (k == "cut") f.cut_type = type_by_name(v);
    else if (k == "uid") f.uid = std::atoll(v.c_str());
    else if (int t = type_by_name(k); t >= 0) {
      f.error[t] = std::atoi(v.c_str());
      f.once[t] = v.find("/1") != std::string::npos;
    }
  }
#endif
  return f;
}

uid_t expected_uid() {
  const tvx_faults& f = tvx_fault_config();
  return f.uid >= 0 ? uid_t(f.uid) : getuid();
}

}  // namespace

const tvx_faults& tvx_fault_config() {
  static const tvx_faults f = read_faults();
  return f;
}

int tvx_check_peer(al_stream* rd) {
  ipc_conn* c = ipc_stream_conn(rd);
  if (!c) return -1;
  if (c->flags & IPC_BOOTED) {
    Log_mesg(LOG_HERE, "tvxdrv", 0, "A booted or remote start is refused");
    return -1;
  }
  pid_t parent = getppid();
  int fd = c->read_fd;
  if (c->flags & IPC_PIPE) {
    int32_t pid;
    uint32_t uid;
    if (ipc_pipe_peer(c, &pid, &uid) != 0 || pid != parent || uid != expected_uid()) {
      Log_mesg(LOG_HERE, "tvxdrv", 0, "The peer of the pipe is not the starter of this driver");
      return -1;
    }
    return 0;
  }
  if (c->flags & IPC_SOCKET) {
    struct stat sb;
    std::string proc = "/proc/" + std::to_string(parent);
    // The starter owns its end only once it has accepted the connection,
    // which may come a moment after ours.
    bool owner = false;
    for (int i = 0; i < 300 && !(owner = ipc_peer_is(fd, parent)); i++) usleep(10000);
    if (!owner || stat(proc.c_str(), &sb) != 0 || sb.st_uid != expected_uid()) {
      Log_mesg(LOG_HERE, "tvxdrv", 0, "The peer of the socket is not the starter of this driver");
      return -1;
    }
    return 0;
  }
  return -1;
}
