// In-process driver libraries: a driver loaded into the run time, talking to
// it over a chain of 4096-byte blocks instead of a pipe or socket. Requests
// and replies alternate strictly: the client writes and flushes a request,
// calls the library's driver_main_loop, which consumes it and leaves the
// reply, and then reads the reply.
//
// Each module (the run time, and each library, which is linked with its own
// copy of this code and exports only its five entry points) has one chain.
//
// The chain has no fixed length: a write appends blocks as it needs them,
// and the reader gives each block back once it has read it (a few are kept
// for the next request, the rest freed), so a chain holds only the bytes in
// flight. Flow control, as a pipe has by nature: a writer that has its
// answer whole in memory hands it over with dir_write_later, and the chain
// takes only DIR_WINDOW bytes of it at a time, the next part when the
// reader has read the chain empty.
#pragma once

#include <cstdint>
#include <vector>

#include "general/lib/nw_1/ipc.h"

constexpr int32_t DIR_BLOCK_SIZE = 4096;
// Blocks kept for reuse when the chain empties; the others are freed.
constexpr int DIR_SPARE_BLOCKS = 16;
// Bytes of a later answer that the chain takes at a time.
constexpr int32_t DIR_WINDOW = 64 * DIR_BLOCK_SIZE;

// The stream functions over the module's chain (the connection is unused).
// A write that cannot get a block logs it and fails (-1, errno ENOMEM).
int32_t dir_fd_read(intptr_t conn, void* buf, int32_t n);
int32_t dir_fd_write(intptr_t conn, const void* buf, int32_t n);
// Hands over the rest of an answer after what was written so far: the
// reader gets it through the chain a window at a time. The bytes are taken:
// the vector is left empty, holding the storage of an earlier small answer
// for the writer's next one. Costs one copy of each byte, into the chain.
// A write before the reader has taken it all drops what is left of the
// answer: the reader gave it up and writes its next request.
void dir_write_later(std::vector<uint8_t>&& bytes);
int ipc_dir_close(intptr_t conn);
// Bytes written and not yet read (a later answer's included), at most
// INT32_MAX.
int32_t dir_pending();
// Where the next write goes: block number counted from the block being
// read, and offset in it (tests).
void dir_write_position(int* block, int32_t* offset);
// Blocks the chain holds, kept ones included (tests).
int dir_blocks_held();

// The driver words of a driver connection: library handle, driver_init,
// driver_main_loop.
using dir_main_loop_fn = int (*)();
// Runs the connection's driver_main_loop; -1 when the stream is not one.
int ipc_dir_main_loop(al_stream* s);
