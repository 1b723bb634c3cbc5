// File operations with a local and a remote branch. A name "host!path" (or
// ":user:password:zre@host!path") goes to the file server of that host as
// that user; any other name is a local path. Local paths are expanded
// (${ZRE} and the like); remote paths travel as they are and the server
// expands or resolves them.
//
// Connections: one fs_conn per host and user, made on first use through
// the connection library (the server "fs" plus the version text, or the
// program that FS_SERVER names) and kept until host_node_close_all. A name
// with a user always uses that user's connection, for path operations too.
// A lost server ends the process (the connection library's lost rule).
//
// Wire: big-endian, texts NUL-terminated; a request is flushed whole before
// its reply is read, one request and one reply at a time. Statuses are
// errno values (0 success). A reply that announces more bytes than were
// asked, or a text longer than its buffer, fails the call with errno 5
// (EIO); the excess is read and dropped so the stream stays in step.
//
// One thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/al_lock.h"

struct al_stream;

// Request codes.
enum : uint16_t {
  FS_OPEN = 100,
  FS_CLOSE = 101,
  FS_READ = 102,
  FS_WRITE = 103,
  FS_SEEK = 104,
  FS_ACCESS = 105,
  FS_MKDIR = 106,
  FS_STAT = 107,
  FS_FSTAT = 108,
  FS_UNLINK = 109,
  FS_LOCK = 111,
  FS_UNLOCK = 112,
  FS_TESTLOCK = 113,
  FS_CHMOD = 115,
  FS_MOVE = 116,
  FS_RMDIR = 117,
  FS_CHOWN = 119,
  FS_OPENDIR = 120,
  FS_OPENDIR_TREE = 121,
  FS_READDIR = 122,
  FS_REWINDDIR = 123,
  FS_CLOSEDIR = 124,
  FS_DRIVE_INFO = 125,
  FS_COPY = 126,
  FS_END = 127,
};

// The status record on the wire: u16 mode, u32 file number, u32 device,
// u32 raw device, u16 link count, u32 user, u32 group, u32 size, u32
// access, modification and change times.
constexpr size_t FS_STAT_SIZE = 40;

struct fs_conn {
  char host[32];
  char user[32];    // empty for a name without a user
  al_stream* rd;    // replies
  al_stream* wr;    // requests
  fs_conn* next;    // newest first
};

// A directory handle of either branch. Remote handles are on one list, so
// that the end of their connection leaves them harmless (a handle that no
// longer names a directory).
struct r_dir {
  uint32_t handle;  // the server's handle, or a local one
  fs_conn* conn;    // null for a local directory
  r_dir* next;      // the list of remote handles
  char name[2048];  // the last remote entry's name
};

// ---- the connection ----

// The way to reach a server is the connection library's (al_nw_open_server,
// al_hooks.h). Without it no connection can be made.

// The connection of a name's host and user, made on first use; null when
// the name has no '!' or the server cannot be reached.
fs_conn* host_node(const char* name);
// Resolves a remote name (_explode, keyword "sopen") and returns the
// connection of the first candidate that has one; *path gets that
// candidate's path after its '!' (into a 256-byte buffer).
fs_conn* host_explode_node(const char* name, char* path);
// Sends the end request to every server, closes the connections.
void host_node_close_all();
// Makes a connection over a stream pair that is already there (tests, the
// fuzz targets): it serves `host` and `user` from now on.
fs_conn* host_node_attach(const char* host, const char* user, al_stream* rd, al_stream* wr);

// ---- remote streams (sopen installs these) ----

// Opens `name` on its server for stream s; out gets "host!" and the path
// the server reports (at most outsize-1 characters). 0, or -1 with errno.
int r_open(al_stream* s, const char* name, char* out, size_t outsize, uint32_t oflags, int perm);
int32_t r_read(intptr_t stream, void* buf, int32_t count);
int32_t r_write(intptr_t stream, const void* data, int32_t count);
int32_t r_lseek(intptr_t stream, int32_t offset, int whence);
int r_close(intptr_t stream);

// ---- path operations: 0 (or as noted) or -1 with errno ----

int r_stat(const char* path, struct stat* st);
// Connection and memory streams give -1 with errno 9.
int r_fstat(al_stream* s, struct stat* st);
int r_chmod(const char* path, uint32_t mode);
// A local path: nothing is changed, 0.
int r_chown(const char* path, const char* owner, const char* group);
int r_access(const char* path, int mode);
int r_mkdir(const char* path);   // 1 created, 0 existed
int r_rmdir(const char* path);   // 1
int r_unlink(const char* path);
int r_remove(const char* path);  // 1

// Copy and move: 0; -1 (bad names, an open failed), -2 a read failed, -3 a
// write or the destination's last flush failed (or the server's copy or
// move: errno its status), -4 the source could not be removed after a move.
// A failed copy or move removes the destination it made.
int al_copy_file(const char* src, const char* dst);
int al_move_file(const char* src, const char* dst);

// Directories. The handle is freed by r_closedir in every case.
r_dir* r_opendir(const char* path);
r_dir* r_opendir_tree(const char* path, int depth);
// The next entry's name (valid until the next read of the handle), or null.
const char* r_readdir(r_dir* d, int mask, uint16_t* type, uint32_t* perm, uint32_t* size);
int r_rewinddir(r_dir* d);
int r_closedir(r_dir* d);
int r_drive_info(const char* path, int* type, char* name, size_t size, uint32_t* serial);

// Record locks of a stream: command 1 shared and 2 exclusive range (offset
// at least 0, length at least 1), 3 shared and 4 exclusive whole file.
// Locally they never wait; a local lock test is not available (errno 22).
int r_lock(al_stream* s, int command, int32_t offset, int32_t length);
int r_unlock(al_stream* s, int command, int32_t offset, int32_t length);
int r_islocked(al_stream* s, int command, int32_t offset, int32_t length);  // 0, 1 or -1

// ---- shared with the file server ----

// The lock request of a lock command (1..4) and its range; `lock` false
// gives the unlock. 0, or -1 with errno 22 for a bad command or range.
int fs_lock_request(int command, int32_t offset, int32_t length, bool lock, lock_request* out);

// Reads a NUL-terminated text into buf (at most size-1 bytes, always
// terminated). False when it was longer: the rest is read and dropped.
bool fs_get_text(al_stream* s, char* buf, size_t size);
// Reads and drops n bytes (or up to the end of input).
void fs_drop(al_stream* s, uint32_t n);
// The end of the user part of ":user:password:zre@host!path" (behind its
// '@'), or null for a name without one.
const char* fs_user_part_end(const char* name);
