// Helpers shared by the stream files.
#pragma once

#include "general/lib/al_1/al_stream.h"

// Opens a local file as a 4096-byte buffered stream; null with errno.
al_stream* stream_open_local(const char* path, const char* mode);
// A remote stream whose handle is the stream itself.
al_stream* stream_create_remote(const al_remote_ops* ops, const char* mode);
// Records the last resolved path (at most 255 characters, backslashes made '/').
void sopen_record_path(const char* path);
