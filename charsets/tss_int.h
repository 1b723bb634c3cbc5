// Helpers shared inside the character-set library: reading installation
// files, a bounded big-endian reader, and the library's allocator hook.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Name of the current locale for report prefixes, or null when none is current.
const char* tss_current_locale_name();

// Reads a whole installation file. A relative name is taken under $ZRE (each
// ';'-separated element in turn); an absolute one as it stands. On success the
// path that opened is stored in `opened`. Returns false when nothing opens or
// a read fails.
bool tss_read_file(const char* name, std::vector<unsigned char>& out, std::string* opened = nullptr);
// The status of the file that a read of the name would open; false when
// nothing opens or its status cannot be taken.
bool tss_file_status(const char* name, struct stat* st);
// The same through the shared segment: the file is opened along the
// installation search path; when the segment holds a sound copy of it (of
// that kind, al_shmimg.h) its bytes are taken and *shared is set, else the
// file is read. *st gets the opened file's status, *opened its path. False
// when the file cannot be opened, its status taken or read.
bool tss_read_shared(const char* name, uint32_t kind, std::vector<unsigned char>& out, std::string* opened,
                     struct stat* st, bool* shared);
// Reads a file of at most `size` bytes, through the segment as
// tss_read_shared does, into a new zero-filled block of tss_alloc (taken
// once the file is open and its status known): the block, with the bytes
// in *got, or null. With `offer` a file read from disk is offered to the
// segment as it stands.
void* tss_read_shared_block(const char* name, uint32_t kind, size_t size, bool offer, size_t* got, bool* shared);
// Offers the bytes of a file that was read from disk and loaded, to the
// segment (al_shmimg.h); nothing when no segment is linked.
void tss_offer_shared(const char* name, uint32_t kind, const std::string& opened, const struct stat& st,
                      const std::vector<unsigned char>& data);

// Parses and installs the image of a compiled set file read from `file`
// (the name is only reported): TSSread_compiled_data after the read, and
// the entry of tests and fuzzers that hold the bytes already. 0 or -1.
int tss_load_compiled_image(const char* file, const std::vector<unsigned char>& data);

// Splits a file image into lines without their LF or CRLF; each line is cut
// to `max` - 1 bytes as a fixed line buffer would.
std::vector<std::string> tss_split_lines(const std::vector<unsigned char>& data, size_t max);

// The allocator slot's default (tss_hooks.cpp): static zeroed memory of
// the system layer, which TSSfree_charsets gives back.
void* tss_default_alloc(size_t size);

// Debug output of the library (switch dbgtss) goes to standard error.
extern bool tss_debug;
void tss_dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A bounded reader over bytes: every get checks the remaining length and
// sets `bad` instead of reading past the end.
struct tss_reader {
  const unsigned char* p;
  size_t left;
  bool bad;

  uint16_t u16() {
    if (left < 2) return fail();
    uint16_t v = static_cast<uint16_t>(p[0] << 8 | p[1]);
    p += 2;
    left -= 2;
    return v;
  }
  uint32_t u32() {
    if (left < 4) return fail();
    uint32_t v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3];
    p += 4;
    left -= 4;
    return v;
  }
  // The next n bytes at once, or null (the reader marked bad).
  const unsigned char* take(size_t n) {
    if (left < n) {
      fail();
      return nullptr;
    }
    const unsigned char* at = p;
    p += n;
    left -= n;
    return at;
  }
  void skip(size_t n) {
    if (left < n) {
      fail();
      return;
    }
    p += n;
    left -= n;
  }
  // A NUL-terminated text of at most max-1 bytes; longer or unterminated
  // texts mark the reader bad. Returns a pointer into the buffer.
  const char* text(size_t max) {
    if (left > 0 && max > 0 && *p == 0) {  // the usual empty text
      const char* t = reinterpret_cast<const char*>(p);
      ++p;
      --left;
      return t;
    }
    size_t lim = left < max ? left : max;
    if (const void* z = lim ? std::memchr(p, 0, lim) : nullptr) {
      size_t k = static_cast<size_t>(static_cast<const unsigned char*>(z) - p);
      const char* t = reinterpret_cast<const char*>(p);
      p += k + 1;
      left -= k + 1;
      return t;
    }
    fail();
    return "";
  }
  uint16_t fail() {
    bad = true;
    left = 0;
    return 0;
  }
};

// The version text that installation file names carry ("lib/tss_c%s").
const char* tss_version_text();
