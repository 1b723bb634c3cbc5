// Byte-level checksums and packed name/value items.
//
// al_checksum is a 16-bit Fletcher sum (both sums modulo 255): the high byte
// is the second sum, the low byte the first. al_name_checksum applies it to
// the part of an object path that names the object, so a renamed or moved
// object file is refused by the loader. Packed items are
// "name,<len>,<len bytes>" and the list ends with "<END>,".
#pragma once

#include <cstddef>
#include <cstdint>

// Fletcher's checksum of `count` bytes; 0 for a count of 0. Linear cost.
uint16_t al_checksum(const void* bytes, size_t count);

// Checksum of the object-naming part of `path`: the file name alone, or
// "dir/file" when the last directory is the object's package directory
// (6 or 7 characters, dir[0] == file[0] and dir[3..5] == file[1..3]).
// A path without a separator after its first character is taken whole.
// Both '/' and '\' separate. A null path gives 0.
uint16_t al_name_checksum(const char* path);

// Appends one packed item at `pos`: name, ',', the length in decimal, ',',
// then exactly `length` bytes of `value`. A null name appends the end item
// "<END>,". The buffer ends at `end` (one past the last usable byte).
// Returns the new position, or nullptr (buffer untouched past `pos`'s
// contents being unspecified) when the item does not fit or `length` < 0.
char* al_pack_item(const char* name, const void* value, char* pos, int32_t length, const char* end);

// al_pack_item with the string and its NUL (length strlen + 1); a null
// value is packed as the empty string (length 1).
char* al_pack_string(const char* name, const char* value, char* pos, const char* end);
