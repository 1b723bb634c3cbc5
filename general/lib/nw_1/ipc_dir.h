// In-process driver libraries: a driver loaded into the run time, talking to
// it over a chain of 4096-byte blocks instead of a pipe or socket. Requests
// and replies alternate strictly: the client writes and flushes a request,
// calls the library's driver_main_loop, which consumes it and leaves the
// reply, and then reads the reply.
//
// Each module (the run time, and each library, which is linked with its own
// copy of this code and exports only its five entry points) has one chain.
#pragma once

#include <cstdint>

#include "general/lib/nw_1/ipc.h"

constexpr int DIR_BLOCKS = 1024;
constexpr int32_t DIR_BLOCK_SIZE = 4096;

// The stream functions over the module's chain (the connection is unused).
int32_t dir_fd_read(intptr_t conn, void* buf, int32_t n);
int32_t dir_fd_write(intptr_t conn, const void* buf, int32_t n);
int ipc_dir_close(intptr_t conn);
// Bytes written and not yet read.
int32_t dir_pending();
// Where the next write goes: block number and offset in it (tests).
void dir_write_position(int* block, int32_t* offset);

// The driver words of a driver connection: library handle, driver_init,
// driver_main_loop.
using dir_main_loop_fn = int (*)();
// Runs the connection's driver_main_loop; -1 when the stream is not one.
int ipc_dir_main_loop(al_stream* s);
