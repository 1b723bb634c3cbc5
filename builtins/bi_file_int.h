// Helpers shared by the files of the file, directory and socket built-ins.
#pragma once

#include <cstdint>

struct symbol;
struct stat;

// A buffer argument: the variable's own bytes and their count (a string's
// declared size, 4 for a long, 8 for a double).
struct bi_buffer {
  symbol* s = nullptr;
  uint8_t* data = nullptr;
  int32_t declared = 0;
  bool string = false;  // a plain string: padded by the string rule
};
// False when the argument has no storage.
bool bi_buffer_arg(int i, bi_buffer* b);
// A transfer size bounded to 0..declared.
int32_t bi_clamp_size(int32_t size, int32_t declared);
// Before a read: a substring reference's lead is blanked (string rule).
void bi_buffer_prepare(bi_buffer* b);
// After a read of `from` bytes: the rest padded by the string rule.
void bi_buffer_pad(bi_buffer* b, int32_t from);

// A text argument read in place: its bytes up to a zero byte or the
// declared size.
struct bi_text {
  const char* data = "";
  int32_t len = 0;
  int32_t declared = 0;
  bool ok = false;
};
bi_text bi_text_arg(int i);

// Fills the outputs from argument `first` on (as many as are given, at most
// ten): size, mode, inode (16 bits), device, user, group, links, change,
// modification and access time.
void bi_fill_stat(int argc, int first, const struct stat& st);

// The long result v; returns 0 (the built-in's return).
int bi_result(int32_t v);
// At least n arguments, else the process's fatal error (and -1 as result).
bool bi_need(int argc, int n, const char* name);
