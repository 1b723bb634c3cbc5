// The hooks of the connection library: the login that the remote boot uses
// to start a server on another host. The library's own logins (the daemon,
// SSPI, rexec) are one table of them, which the program's entry installs;
// tests install their own. Without one a remote start fails at once with
// "no remote login".
//
// Installation: ipc_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. Use: callers call the inline wrappers below.
#pragma once

struct ipc_server_info;
struct remote_info;

struct ipc_login_hooks {
  // Runs `command` on info->host as info->ruser with the plain password in
  // info->password and returns the connected socket (or -1 after its own
  // log line). `ri` is the remote information used (null for an
  // explicit-user name); its protocol chooses the login.
  int (*login)(const ipc_server_info* info, const remote_info* ri, const char* command);
};
// The library's own logins (ipc_remote_login).
extern const ipc_login_hooks ipc_remote_logins;

struct ipc_hooks {
  const ipc_login_hooks* login;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void ipc_hooks_install(const ipc_hooks& h);

struct ipc_hook_tables {
  ipc_login_hooks login;
};
extern ipc_hook_tables ipc_hook_live;
// A login was given: the remote boot can start servers on other hosts.
extern bool ipc_login_there;

inline int ipc_login(const ipc_server_info* info, const remote_info* ri, const char* command) {
  return ipc_hook_live.login.login(info, ri, command);
}
