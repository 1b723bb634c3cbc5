// tvxdrv's peer check: only the run time that started it is served.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_pipe.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/os/os_sock.h"
#include "peers/tvxdrv/tvx.h"

namespace {

uid_t expected_uid() {
  const tvx_faults& f = tvx_fault_config();
  return f.uid >= 0 ? uid_t(f.uid) : getuid();
}

}  // namespace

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
