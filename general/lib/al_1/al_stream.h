// Buffered byte streams: one record type over local files, remote files,
// connection directions and memory, each a buffer plus four functions
// (read, write, seek, close) over a handle.
//
// Invariants:
// - The buffer serves one direction at a time. With SF_RDATA it holds read
//   data: rcnt bytes left at ptr. With SF_WMODE it holds pending output:
//   base..ptr, wroom bytes free. With neither, ptr is at base and both
//   counts are 0. rcnt > 0 only with SF_RDATA, wroom > 0 only with SF_WMODE,
//   which keeps the inline sgetc/sputc fast paths to a test and a step.
// - Every open stream is on one process-wide list, newest first; sclose
//   unlinks it. Records come from a pool of 16, then the allocator.
// - Buffers are allocated on first use and may be lent to another stream
//   of the same buffer size while idle; they go back to a pool of four
//   4096-byte buffers (sizes 4096 and 4088) or to the allocator.
// - `pos` is the position of the underlying file just behind the last byte
//   that reached the buffer by a read; every real seek sets it.
//
// One thread; the list, the pools and the last-path record are unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

struct fs_conn;
struct al_stream;

// The four functions of a stream kind. The handle is a descriptor, a
// connection record, a memory control block or the stream itself.
using al_read_fn = int32_t (*)(intptr_t handle, void* buf, int32_t count);    // n, 0 at end, -1
using al_write_fn = int32_t (*)(intptr_t handle, const void* data, int32_t count);  // n or -1
using al_seek_fn = int32_t (*)(intptr_t handle, int32_t offset, int whence);  // position or -1
using al_close_fn = int (*)(intptr_t handle);                                 // 0 or -1

struct al_stream {
  int32_t rcnt;        // read data left in the buffer after ptr
  int32_t wroom;       // free bytes left for writing
  uint32_t bufsize;    // 0: unbuffered
  uint8_t* ptr;        // next byte to read or write
  uint8_t* base;       // start of the buffer; null until first needed
  fs_conn* conn;       // remote streams only
  al_read_fn read;
  al_write_fn write;
  al_seek_fn seek;
  al_close_fn close;
  intptr_t handle;
  int32_t pos;         // underlying position behind the last buffered read
  al_stream* next;     // list of open streams
  uint16_t flags;      // SF_*
  int16_t rdesc;       // the file server's number for the open file
};

// Stream flags.
enum : uint16_t {
  SF_READ = 0x0001,
  SF_WRITE = 0x0002,
  SF_RDATA = 0x0008,   // the buffer holds read data
  SF_EOF = 0x0010,
  SF_ERR = 0x0020,
  SF_WMODE = 0x0080,   // the buffer holds pending output
  SF_TEXT = 0x0100,    // opened in a 't' mode; nothing is translated
  SF_IPC = 0x0200,     // connection stream
  SF_REMOTE = 0x0400,  // remote file stream
  SF_PIPE = 0x0800,    // pipe or combined-driver connection stream
  SF_SOCK = 0x4000,    // socket connection stream
  SF_MEM = 0x8000,     // memory stream
};

// Open flags in the system's own encoding (they travel unchanged to the
// file server).
enum : uint32_t {
  AO_WRONLY = 0x001,
  AO_RDWR = 0x002,
  AO_RDONLY = 0x004,
  AO_APPEND = 0x008,
  AO_EXCL = 0x010,
  AO_CREAT = 0x100,
  AO_TRUNC = 0x200,
  AO_BINARY = 0x400,
  AO_TEXT = 0x800,
};

// One row of the mode table.
struct stream_mode {
  char name[4];
  uint32_t oflags;
  uint16_t sflags;
};
// 24 rows searched in order, ended by an empty row (name "").
extern const stream_mode stream_modes[25];

// Finds a mode row by name; null when the mode is unknown. The empty text
// matches the end row (a stream that can neither read nor write).
const stream_mode* stream_mode_find(const char* mode);
// Maps the system's open flags to the C library's (O_CLOEXEC not included).
int oflags_to_crt(uint32_t oflags);

// ---- constructors and destructor ----

// Opens a stream by logical name (resolved by _explode, keyword "sopen"):
// the first candidate that opens wins. A candidate "host!path" opens on
// that host's file server (the remote file layer); a name with a user
// (":user:passwd:zre@...") opens every candidate as that user. Returns null
// when nothing opened; errno is that of the last attempt. The path that
// opened is recorded.
al_stream* sopen(const char* name, const char* mode);
// Copies the last resolved path (at most size-1 characters).
void sopen_path(char* buf, size_t size);
const char* sopen_path_ptr();
// The last candidate that the last sopen tried and could not open, and its
// error: "" when every candidate opened or none was tried. What a message
// about a file that is missing names.
const char* sopen_failed_path(int* error);

// The constructor. bufsize -1 means 4096, 0 unbuffered. The stream flags are
// the mode row's plus `extra`; *out_oflags gets the row's open flags. Null
// when the mode is not in the table.
al_stream* screate(intptr_t handle, const char* mode, uint16_t extra, int32_t bufsize, al_read_fn rd,
                   al_write_fn wr, al_seek_fn sk, al_close_fn cl, uint32_t* out_oflags);
// screate with the local file functions; *out_crt_flags gets the C
// library's open flags of the mode.
al_stream* sfdopen(int fd, const char* mode, uint16_t extra, int32_t bufsize, int* out_crt_flags);
// Flushes, closes the handle and frees the record. -1 when the stream is not
// open, when the flush left output unwritten, or when the close failed.
int sclose(al_stream* s);

// ---- byte I/O ----

// Passes pending output to the write function. -1 with SF_ERR when the write
// fails, or when it wrote nothing while bytes are pending (those stay
// pending, so a later flush may still deliver them).
int sflush(al_stream* s);
// Reads up to count bytes; fewer only at the end (SF_EOF) or on an error.
int32_t sread(void* buf, int32_t count, al_stream* s);
// Writes count bytes: count, or -1 with SF_ERR.
int32_t swrite(const void* data, int32_t count, al_stream* s);

int sgetc_fill(al_stream* s);
int sputc_flush(int c, al_stream* s);
// Next byte 0..255, or -1 at the end or on an error.
inline int sgetc(al_stream* s) {
  if (s->rcnt > 0) {
    s->rcnt--;
    return *s->ptr++;
  }
  return sgetc_fill(s);
}
// Writes one byte; returns it, or -1.
inline int sputc(int c, al_stream* s) {
  if (s->wroom > 0) {
    s->wroom--;
    *s->ptr++ = static_cast<uint8_t>(c);
    return c & 0xff;
  }
  return sputc_flush(c, s);
}
// Pushes one byte back into the read buffer; -1 when there is no room.
int sungetc(int c, al_stream* s);
// Skips count bytes of input. 0 or -1.
int sskip(al_stream* s, int32_t count);
// whence 0 start, 1 current, 2 end. New position or -1.
int32_t sseek(al_stream* s, int32_t offset, int whence);
int32_t stell(al_stream* s);
// Reads one line (LF or CRLF end, neither stored); null at the end.
char* sgets(char* buf, int32_t size, al_stream* s);
// Writes a text without its NUL: its length or -1.
int32_t sputs(const char* text, al_stream* s);
// Formats into 1024 bytes (cut to 1023) and writes it; the text's length.
int32_t sprintf_stream(al_stream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The descriptor of a local stream; -1 for remote and memory streams.
intptr_t sfileno(al_stream* s);

// Big-endian integers and NUL-terminated texts: the wire form of every
// protocol of the system. A byte missing at the end of input reads as 0xFF.
void sput_short(al_stream* s, uint16_t v);
void sput_long(al_stream* s, uint32_t v);
uint16_t sget_short(al_stream* s);
uint32_t sget_long(al_stream* s);
// Reads up to and including a NUL or the end of input; stores at most
// size-1 bytes and always terminates; the rest is read and dropped.
void sget_string(al_stream* s, char* buf, size_t size);
void sget_string_n(al_stream* s, char* buf, size_t size);
// Writes the text with its terminating NUL. Its length + 1, or -1.
int32_t sput_string(al_stream* s, const char* text);

// ---- remote files ----

// The remote file layer: the file server's (al_file.h) unless a test puts
// another in its place. `open` opens `name` ("host!path" or
// ":user:pw:zre@host!path") on its file server for stream `s`, whose handle
// is then the stream itself; it writes the "host!path" the server reports
// into out (at most outsize-1 characters).
struct al_remote_ops {
  int (*open)(al_stream* s, const char* name, char* out, size_t outsize, uint32_t oflags, int perm);
  al_read_fn read;
  al_write_fn write;
  al_seek_fn seek;
  al_close_fn close;
};
// The remote file layer is al_sys_file_server (al_hooks.h): the file
// server's unless a test puts another in its place.

// Copies a file name for a trace or a log with the password field of a
// ":user:passwd:zre@host!path" name replaced by "********".
void stream_mask_name(const char* name, char* out, size_t outsize);

// ---- internal, shared with the memory streams and the tests ----

// The first open stream (newest); for diagnostics and tests.
al_stream* stream_list_head();

