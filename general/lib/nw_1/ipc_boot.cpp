// Server start over a socket: a local program that connects back to the
// unique socket of its starter, the started side's attach, and the remote
// boot handshake over a login connection.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/os/os_fd.h"

namespace {

// The boots that led to this process, as "host!name" entries with commas between them. It is
// received in ipc_socket_attach, searched before a remote boot and handed on with one more entry
// in ipc_boot_handshake.
std::string boot_path;
bool local_host_set;

std::string process_set_suffix() {
  const char* ps = al_process_set();
  return ps && *ps ? std::string("<") + ps + ">" : std::string();
}

// The connection over a connected socket, its streams into the pair.
ipc_conn* make_connection(const ipc_server_info* info, int s, al_stream* pair[2]) {
  ipc_conn* c = ipc_fd_connection(s, info->flags, -1);
  // On failure the socket is closed here, so a caller must not close it again, and the pair is
  // left as it was.
  if (!c) {
    os_close(s);
    return nullptr;
  }
  // Blocking descriptors for the stream functions; the multiplexer's reads
  // do not wait on their own.
  pair[0] = c->rd;
  pair[1] = c->wr;
  return c;
}

void close_pair(al_stream* pair[2]) {
  if (pair[0]) sclose(pair[0]);
  if (pair[1]) sclose(pair[1]);
  // Both entries are cleared, so a caller that looks at the pair after a failure finds no closed
  // stream.
  pair[0] = pair[1] = nullptr;
}

int boot_local(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv,
               std::vector<std::string>& vec) {
  char host[128];
  uint16_t port;
  // The socket must listen before the program is started, since the child connects to the address
  // and port it gets as arguments.
  int l = ListenUnique(0, host, sizeof host, &port);
  if (l < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "ls_attach: ListenUnique failed: error %d", errno);
    return -1;
  }
  // With name, process id and flags already in the vector, these become arguments 3 and 4, where
  // ipc_socket_attach reads them. The caller's extra arguments must stay behind them.
  vec.push_back(host);
  vec.push_back(std::to_string(port));
  for (int i = 0; i < argc; i++) vec.push_back(argv[i]);
  // The plain name in front gives way to a text that shows who started the server, for example
  // "srv+(ann:77/LSOCKET)" for user ann and process 77.
  vec[0] = std::string(info->name) + "+(" + al_user_name + ":" + std::to_string(getpid()) + "/LSOCKET" +
           process_set_suffix() + ")";
  int pidfd = -1;
  pid_t pid = ipc_spawn_server(info->program, vec, mode, &pidfd);
  if (pid < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->program, errno);
    os_close(l);
    return -1;
  }
  int a = ipc_accept_child(l, pid, pidfd);
  // The error is saved first, because the two closes below may change errno before it is logged.
  int e = errno;
  os_close(l);
  if (pidfd >= 0) os_close(pidfd);
  // The value -2 means that the child ended before it connected, which is kept apart from an error
  // of the accept itself.
  if (a == -2) {
    Log_mesg(LOG_HERE, "ipc", 0, "Started process (%s) stopped without connecting to its unique socket",
             vec[0].c_str());
    set_server_start_error(1);
    return -1;
  }
  if (a < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "SockAccept for '%s' failed (error %d)", info->program, e);
    return -1;
  }
  // Requests go out as a header and a body: without this, delayed
  // acknowledgements stall every exchange on loopback.
  sock_set_options(a, SOCK_OPT_NODELAY);
  return make_connection(info, a, pair) ? 0 : -1;
}

}  // namespace

// The pointer is into boot_path and holds only until the path is next changed.
const char* ipc_boot_path() { return boot_path.c_str(); }
void ipc_set_boot_path(const char* p) { boot_path = p ? p : ""; }

// Whole entries are compared, length first: in the path "h!ab,h!a" the key "h!a" matches the
// second entry, not the start of the first. A null or empty path contains no loop.
bool ipc_boot_loop(const char* path, const char* key) {
  size_t n = std::strlen(key);
  for (const char* p = path; p && *p;) {
    const char* e = std::strchr(p, ',');
    size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
    if (len == n && std::strncmp(p, key, n) == 0) return true;
    if (!e) break;
    p = e + 1;
  }
  return false;
}

namespace {
// A peer that goes away during the handshake ends the boot and the process.
void boot_failed(al_stream*, void* arg) {
  auto* info = static_cast<ipc_server_info*>(arg);
  const char* bootprog = std::getenv("IPC_BOOT");
  Log_mesg(LOG_HERE, "ipc", 0, "boot failed of user '%s' remote user '%s' server '%s!%s' zre '%s' boot '%s/bin/%s'\n",
           al_user_name, info->ruser, info->host, info->name, info->rroot, info->rroot,
           bootprog && *bootprog ? bootprog : "ipc_boot");
  run_exit_handlers();
  std::exit(1);
}
}  // namespace

// The order is fixed: an optional "debug", the count, the arguments, then one acknowledgement from
// the boot program and one from the server, and last the boot path. Each failure with a return
// closes the pair.
int ipc_boot_handshake(ipc_server_info* info, const std::vector<std::string>& vec, al_stream* pair[2]) {
  al_stream* rd = pair[0];
  al_stream* wr = pair[1];
  ipc_set_lost_callback(rd, boot_failed, info);
  if (std::getenv("IPC_BOOT_DEBUG")) sput_string(wr, "debug");
  sput_string(wr, std::to_string(vec.size()).c_str());
  // The arguments go out last to first. The test comes before the decrement, so with three of them
  // i runs 2, 1, 0 and the unsigned counter is not used below zero.
  for (size_t i = vec.size(); i-- > 0;) sput_string(wr, vec[i].c_str());
  // The data must leave the buffer before the read below, or both sides would wait for each other.
  if (sflush(wr) != 0) {
    close_pair(pair);
    set_server_start_error(3);
    return -1;
  }
  char ack[64];
  sget_string(rd, ack, sizeof ack);
  if (std::strcmp(ack, IPC_BOOT_ACK) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "wrong acknowledgement '%s' received from the boot program", ack);
    set_server_start_error(4);
    close_pair(pair);  // nothing else would close the connection
    return -1;
  }
  // This second text is the one the started server sends from ipc_socket_attach when its flags
  // contain IPC_BOOTED.
  sget_string(rd, ack, sizeof ack);
  if (std::strcmp(ack, IPC_SERVER_ACK) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "wrong acknowledgement '%s' received from the server", ack);
    set_server_start_error(4);
    close_pair(pair);
    return -1;
  }
  // A path "a!x" and a boot of y on host b give "a!x,b!y"; the server keeps this as its own path,
  // so a later boot back to one of them is noticed.
  std::string np = boot_path + (boot_path.empty() ? "" : ",") + info->host + "!" + info->name;
  sput_string(wr, np.c_str());
  sflush(wr);
  // From here a lost connection must no longer end the process, and info belongs to the caller and
  // may not outlive this call.
  ipc_set_lost_callback(rd, nullptr, nullptr);
  ipc_set_local_host(rd);
  return 0;
}

int ipc_boot_server(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv) {
  errno = 0;
  pair[0] = pair[1] = nullptr;
  // These three come first for both kinds of start: the started side takes the process id from
  // argument 1.
  std::vector<std::string> vec{info->name, std::to_string(getpid()), std::to_string(info->flags)};
  if (info->flags & IPC_LOCAL) return boot_local(info, pair, mode, argc, argv, vec);

  // Remote boot: a login connection to the host runs the boot program there.
  std::string key = std::string(info->host) + "!" + info->name;
  if (ipc_boot_loop(boot_path.c_str(), key.c_str())) {
    Log_mesg(LOG_HERE, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n", boot_path.c_str(), key.c_str());
    set_server_start_error(1);
    return -1;
  }
  if (!ipc_login_there) {
    Log_mesg(LOG_HERE, "ipc", 0, "no remote login for server '%s' on host '%s'", info->name, info->host);
    set_server_start_error(1);
    return -1;
  }
  // ri is filled only when the server name gives no user. have_ri records that, so that the login
  // gets a null pointer and sw1 and sw2 count as 0 otherwise.
  remote_info ri{};
  bool have_ri = false;
  if (info->ruser[0]) {
    // Explicit user: the password travels scrambled in the name.
    char plain[33];
    if (ipc_unscramble_password(info->password, plain, sizeof plain) != 0) {
      Log_mesg(LOG_HERE, "ipc", 0, "bad password field in the server name for '%s'", info->name);
      return -1;
    }
    std::memcpy(info->password, plain, sizeof plain);
    explicit_bzero(plain, sizeof plain);
  } else {
    if (read_remote_info(&ri, info->host) != 0) {
      Log_mesg(LOG_HERE, "ipc", 0, "remote info user '%s' unknown\n", al_user_name);
      return -1;
    }
    have_ri = true;
    // A filled account takes the place of the user name from the remote information.
    const char* user = ri.account[0] ? ri.account : ri.user;
    // A length equal to the field size is already too long, as the closing zero needs a byte. This
    // return does not reach the wipe after the login, so the password is cleared here.
    if (std::strlen(user) >= sizeof info->ruser || std::strlen(ri.rroot) >= sizeof info->rroot) {
      explicit_bzero(ri.password, sizeof ri.password);
      Log_mesg(LOG_HERE, "ipc", 0, "remote user or root for host '%s' too long", info->host);
      return -1;
    }
    std::memcpy(info->ruser, user, std::strlen(user) + 1);
    std::memcpy(info->password, ri.password, sizeof info->password);
    std::memcpy(info->rroot, ri.rroot, std::strlen(ri.rroot) + 1);
  }
  const char* bootprog = std::getenv("IPC_BOOT");
  std::string command = std::string(info->rroot) + "/bin/" + (bootprog && *bootprog ? bootprog : "ipc_boot");
  int s = ipc_login(info, have_ri ? &ri : nullptr, command.c_str());
  // The plain password is not kept beyond the login.
  explicit_bzero(info->password, sizeof info->password);
  explicit_bzero(ri.password, sizeof ri.password);
  if (s < 0) return -1;
  int sw1 = have_ri ? ri.sw1 : 0, sw2 = have_ri ? ri.sw2 : 0;
  std::string ident = std::string(al_user_name);
  // The remote user is shown only when it differs: ann as bob on host h1, process 77, gives
  // "ann[bob]@h1:77/SOCKET". Without a host name nothing stands behind the "@".
  if (info->ruser[0] && std::strcmp(info->ruser, al_user_name) != 0) ident += std::string("[") + info->ruser + "]";
  char host[128];
  ident += "@";
  if (get_host_name(host, sizeof host) == 0) ident += host;
  ident += ":" + std::to_string(getpid()) + "/SOCKET" + process_set_suffix();
  // The receiver knows these values only by position, so their order must not change and the extra
  // arguments come last.
  vec.push_back(info->rroot);
  vec.push_back(al_user_name);
  vec.push_back(info->ruser);
  vec.push_back(std::to_string(sw1));
  vec.push_back(std::to_string(sw2));
  vec.push_back(ident);
  for (int i = 0; i < argc; i++) vec.push_back(argv[i]);
  sock_set_options(s, SOCK_OPT_NODELAY);
  ipc_conn* c = make_connection(info, s, pair);
  if (!c) return -1;
  return ipc_boot_handshake(info, vec, pair);
}

// Returns only on success; each failure runs the exit handlers and ends the process. Arguments 3
// and 4 are an address and a port for a local start, otherwise the numbers of two open
// descriptors.
int ipc_socket_attach(int argc, char** argv, uint32_t flags, al_stream* pair[2]) {
  pair[0] = pair[1] = nullptr;
  if (argc < 5) {
    Log_mesg(LOG_HERE, "ipc", 0, "socket attach: %d arguments, 5 needed", argc);
    run_exit_handlers();
    std::exit(1);
  }
  int rfd, wfd;
  if (flags & IPC_LOCAL) {
    uint16_t port = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
    int s = ConnectUniqueSocket(argv[3], port, SOCK_OPT_NODELAY, 30);
    if (s < 0) {
      Log_mesg(LOG_HERE, "ipc", 0, "Connect to unique socket (address '%s', port %d): error %d", argv[3], port, errno);
      run_exit_handlers();
      std::exit(1);
    }
    rfd = wfd = s;
  } else {
    rfd = std::atoi(argv[3]);
    wfd = std::atoi(argv[4]);
  }
  ipc_conn* c = ipc_fd_connection(rfd, flags, -1);
  if (!c) {
    run_exit_handlers();
    std::exit(1);
  }
  // The connection was made with the read descriptor alone, so a separate write descriptor has to
  // be put in before the first output.
  c->write_fd = wfd;
  c->start_number = std::atoi(argv[1]);
  if (flags & IPC_BOOTED) sock_set_options(rfd, SOCK_OPT_NODELAY);
  pair[0] = c->rd;
  pair[1] = c->wr;
  sock_inherit(rfd, 1);
  if (wfd != rfd) sock_inherit(wfd, 1);
  ipc_set_local_host(c->rd);
  if (flags & IPC_BOOTED) {
    // The starter waits for this text before it sends the path, so it must be flushed before the
    // read below.
    sput_string(c->wr, IPC_SERVER_ACK);
    sflush(c->wr);
    char path[1024];
    sget_string(c->rd, path, sizeof path);
    if (path[0]) boot_path = path;
  }
  return 0;
}

void ipc_set_local_host(al_stream* s) {
  if (local_host_set) return;
  // Set before the look-up, so a failed one is not tried again for later connections.
  local_host_set = true;
  char host[128];
  if (get_host_name(host, sizeof host) != 0) return;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res && res->ai_canonname)
    ipc_stream_ioctl(s, 128, reinterpret_cast<intptr_t>(res->ai_canonname));
  else
    ipc_stream_ioctl(s, 128, reinterpret_cast<intptr_t>(host));
  // The canonical name lies inside this list, so the list may be freed only after the call that
  // uses it.
  if (res) freeaddrinfo(res);
}
