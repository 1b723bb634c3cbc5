// The file server: serves the file requests 100-127 of one run time on a
// connection, until the end request (127) or the end of input. It runs as
// the logged-in user, so the system's rights bound every request; it never
// reaches another server (remote candidates are not served).
//
// Requests are decoded into one fixed record and answered from a fixed
// buffer: no count or length in a request makes the server allocate. Reads
// answer at most FS_IO_MAX bytes at a time (the client asks again); writes
// stream their data through the same buffer. Statuses are errno values. An
// unknown code or a request that does not parse ends the connection after
// one log line.
#pragma once

#include <cstddef>
#include <cstdint>

struct al_stream;

constexpr size_t FS_TEXT_MAX = 4096;  // a text of a request, with its NUL
constexpr size_t FS_IO_MAX = size_t(1) << 20;  // bytes of one read reply or write piece
constexpr int FS_FILES = 256;         // files open at once

// One decoded request; only the fields of its code are set.
struct fs_request {
  uint16_t code;
  uint16_t desc;     // file descriptor or directory handle
  uint16_t oflags;   // open flags (the system's own encoding)
  uint16_t perm;     // permission of an open that creates
  uint16_t mode;     // access or chmod mode, seek whence, lock command, read mask
  uint32_t count;    // read or write count, seek offset, lock offset, tree depth
  uint32_t length;   // lock length
  char path[FS_TEXT_MAX];
  char path2[FS_TEXT_MAX];  // destination of a copy or move; owner of a chown
  char group[FS_TEXT_MAX];  // group of a chown
};

// Decodes the next request. 1 a request (a write's data still follows), 0
// the end (request 127 or the end of input), -1 an unknown code or a text
// longer than its field (FS_TEXT_MAX - 1).
int fs_read_request(al_stream* rd, fs_request* rq);

struct fs_server {
  int files[FS_FILES];  // descriptor by the number the client holds; -1 free
  fs_request rq;
  // A read's reply is made in place: its status and count, then the data.
  static constexpr size_t head = 6;
  uint8_t buf[head + FS_IO_MAX];
  // The descriptor the replies go out on, when the writing stream is a
  // plain socket or pipe that may be written to directly (-1: only through
  // the stream). A read of a regular file then moves its bytes from the
  // file into it through `pipe` without a copy through `buf` (splice).
  int out_fd = -1;
  int pipe[2] = {-1, -1};
  size_t pipe_size = 0;
  bool no_splice = false;  // the system refused it once: reads go through buf
};

void fs_server_init(fs_server* sv);
// Serves one request from rd and writes its reply to wr. False when the
// connection ends.
bool fs_serve_one(fs_server* sv, al_stream* rd, al_stream* wr);
// Closes what the client left open.
void fs_server_close(fs_server* sv);
