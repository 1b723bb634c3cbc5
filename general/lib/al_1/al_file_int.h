// Helpers shared by the file-layer sources: routing a name to its branch
// and the request/reply steps of the wire.
#pragma once

#include <cstdint>
#include <string>

#include "general/lib/al_1/al_file.h"

// Expands a path operation's name and chooses its branch: 0 local (the
// expanded path in local, 256 bytes), 1 remote (*conn the connection or
// null when none could be made, the server's path in rpath, 256 bytes), -1
// with errno 22 when the expansion fails.
int fs_route(const char* name, char* local, fs_conn** conn, char* rpath);

// Starts a request.
void fs_begin(fs_conn* c, uint16_t code);
// Sends the request and reads the u16 status: 0, or -1 with errno := status.
int fs_status(fs_conn* c);

// Debug traces of the file layer (bit 0x400 of debug_level), with the
// password field of every name masked.
bool fs_tracing();
void fs_trace(const char* fmt, const char* name);

// The text to resolve of a name. A name with a user gives its user part (up
// to and including the '@') in *user_part and what follows; one without its
// '@' gives null (traced, errno 22). Other names are given back whole.
const char* fs_split_user(const char* name, std::string* user_part);

// The remote directory handles of a connection that ends lose it.
void fs_forget_dirs(const fs_conn* c);
