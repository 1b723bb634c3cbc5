// Reaching the other programs of the system by name: the server table
// lib/ipc_info, the start routines of each protocol (a program on a socket,
// a program on a local pipe, a driver library in this process) and the
// started side's attach.
//
// A server table line is "name letter program" or "name w2 w3 w4 letter
// program"; letters D (driver library), M/P (pipe), S (socket). "${ZRE}" and
// "${ZRE_BIN}" in the program are replaced. The table is read once a run.
//
// Every failure returns -1 after one log line (keyword "ipc") and records
// the class of the last start failure: 1 configuration or local failure,
// 2 refused by the remote side, 3 network, 4 a wrong acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_conn.h"

struct ipc_server_info {
  uint32_t flags;
  char name[128];
  char program[128];
  char host[128];
  char ruser[128];
  char password[33];
  char rroot[128];
};

// Opens server `name` and gives its read and write streams in pair[0] and
// pair[1]. mode 1 starts a local program as this process is, 2 on the
// system's own window station. argc/argv are extra arguments for the server.
int ipc_open_server(const char* name, al_stream* pair[2], int mode, int argc, char** argv);
// The library's table of the system layer (al_hooks_install): its file
// layer reaches file servers through ipc_open_server.
struct al_nw_hooks;
extern const al_nw_hooks ipc_al_hooks;
// The started side: attaches to the parent from the connection arguments.
int ipc_attach(int argc, char** argv, int ignored, al_stream* pair[2]);
// The argument vector without the connection arguments.
char** ipc_child_args(int argc, char** argv, int* new_argc, int* removed);

int read_ipc_info(const char* name, ipc_server_info* info, int accept_drivers);
// Copies the next line of text (at most size-1 characters, CR before LF
// dropped) and returns the position behind it.
const char* ipc_next_line(const char* text, char* line, size_t size);
// Forgets the cached server table (tests; a changed installation).
void ipc_info_reset();

int get_host_name(char* buf, size_t size);
void set_server_start_error(int cls);
int get_server_start_error();

// The start routines by protocol, and their started sides.
int ipc_boot_server(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv);
int ipc_socket_attach(int argc, char** argv, uint32_t flags, al_stream* pair[2]);
int ipc_pipe_start(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv);
int ipc_pipe_attach(int argc, char** argv, uint32_t flags, al_stream* pair[2]);
int ipc_dir_start(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv);
int ipc_dir_attach(int argc, char** argv, uint32_t flags, al_stream* pair[2]);
void ipc_set_local_host(al_stream* s);

// The two acknowledgement texts of a remote boot (12 and 10 characters).
constexpr const char* IPC_BOOT_ACK = "TLXBOOT-OK62";
constexpr const char* IPC_SERVER_ACK = "TLXSRV-OK6";
