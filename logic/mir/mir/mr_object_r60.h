// Objects of the previous compiler release (release 60): no magic, no
// section table, no function table. One object runs per process, read
// straight into it: no object cache, no object links, no calls into other
// objects.
//
// File (all numbers big-endian): 18 header words h0..h17, the checksum,
// the ident bytes (h6), the code (h7) and one spare word, the names of the
// EXTERN symbols (h9 bytes) and one spare word, h8 symbol records (as in
// release 61, but a FUNCTION record carries a u32 code offset and no names
// follow), the domain references (h13 bytes: {name, u16 count, u16 symbol
// indexes}, ended by an empty name), the built-in names (h11 bytes, h10 of
// them), the constant pool (h14) and the double texts (h15 bytes, h16 of
// them).
//
// Checksum: the second running sum over everything but the checksum word:
// a byte adds its value, a u16 its value as a number (b0 * 256 + b1), a u32
// and a block the values of their bytes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int R60_HEADER_WORDS = 18;
inline constexpr uint32_t R60_RELEASE = 60;
inline constexpr uint32_t R60_NOT_RUNNABLE = 2;  // h3

struct process_record;

// What the verifier found in a process's release-60 code (the process's
// r60_mode points here, in its pool): the function entries an indirect call
// may enter, and the places after a final built-in call, both sorted.
struct r60_code_map {
  uint32_t* entries;
  uint32_t n_entries;
  uint32_t* stops;
  uint32_t n_stops;
};
// True when p runs a release-60 object and offset is one of its verified
// entries (its stops).
bool r60_code_entry(const process_record* p, uint32_t offset);
bool r60_code_stop(const process_record* p, uint32_t offset);

// One symbol record at rec[0..avail): its length and its part of the
// second sum. False when it runs past avail or its code is unknown.
bool r60_symbol_record(const uint8_t* rec, size_t avail, uint32_t* length, uint32_t* sum);

// Loads the release-60 object of a process's object or session name into
// the current process and makes it ready to run: 0, or -1 after its
// message (the process creation then fails). Object flags out: h5.
int load_process_object(const char* name, uint32_t* flags);

// The loader's work on the file's bytes (in the process's pool, kept for
// its life): path is the file the bytes came from (its name checksum).
int r60_load_image(const uint8_t* data, size_t size, const char* name, const char* path, uint32_t* flags);
