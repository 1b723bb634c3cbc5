// The choice of login for a remote boot, by the protocol of the host's
// remote information.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/nw_1/ipc_login.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/nw_1/ipc_sock.h"

namespace {

int rexec_port(const remote_info* ri) {
  // A port written in the remote information ("UNILOG:port!root") wins.
  if (ri && ri->port[0]) return std::atoi(ri->port);
  // The first service found wins, so an entry for VeskRexec overrides the system's exec; 512 is
  // the standard exec port.
  for (const char* name : {"VeskRexec", "exec"})
    if (const servent* se = get_service(name, "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
  return 512;
}

}  // namespace

// Returns the connected socket, which becomes the command's channel, or -1 after logging. Protocol
// 2 goes to the SSPI login, 3 to rexec, and any other number to the own daemon.
int ipc_remote_login(const ipc_server_info* info, const remote_info* ri, const char* command) {
  // Explicit-user names and lines without a protocol word use the own
  // daemon: rexec would send the password in clear.
  int proto = ri ? ri->proto : 1;
  // 0 means no port was given; login_port then picks the service entry or the default.
  int port = ri && ri->port[0] ? std::atoi(ri->port) : 0;
  int status = 0;
  char msg[256] = "";
  switch (proto) {
    case 2: {
      int s = sspi_login_exec(info->host, port, command, &status, msg, sizeof msg);
      if (s < 0) {
        Log_mesg(LOG_HERE, "ipc", 0, "Error %d (%s)\n", status, msg);
        Log_mesg(LOG_HERE, "ipc", 0, "sspilogin failed host '%s'. command '%s'.\n", info->host, command);
      }
      return s;
    }
    case 3: {
      char host[256];
      std::snprintf(host, sizeof host, "%s", info->host);
      // The own daemon receives the version text as a separate field of its request; for rexec it
      // is joined to the command.
      std::string cmd = std::string(command) + al_version_string();
      int p = rexec_port(ri);
      int s = rexec_exec(host, sizeof host, p, info->ruser, info->password, cmd.c_str(), nullptr);
      if (s < 0)
        Log_mesg(LOG_HERE, "ipc", 0, "rexec failed host '%s' port %d, username '%s' command '%s'\n", info->host, p,
                 info->ruser, cmd.c_str());
      return s;
    }
    default: {
      // Action 1 keeps the connection open after the reply.
      int s = login_daemon_exec(info->host, port, info->ruser, info->password, 1, command, &status, msg, sizeof msg);
      if (s < 0)
        Log_mesg(LOG_HERE, "ipc", 0, "Error %d (%s) : vesklogin failed host '%s' username '%s' command '%s'.\n",
                 status, msg, info->host, info->ruser, command);
      return s;
    }
  }
}

const ipc_login_hooks ipc_remote_logins = {ipc_remote_login};

namespace {
// Stands in until a login is installed, so a remote boot fails with -1 instead of calling through
// a null pointer.
int no_login(const ipc_server_info*, const remote_info*, const char*) { return -1; }
constexpr ipc_login_hooks k_login = {no_login};
}  // namespace

ipc_hook_tables ipc_hook_live = {k_login};
bool ipc_login_there = false;

void ipc_hooks_install(const ipc_hooks& h) {
  al_hook_fill(&ipc_hook_live.login, h.login, k_login);
  // Records whether a real login was supplied, and goes back to false when a later install brings
  // none.
  ipc_login_there = h.login && h.login->login;
}
