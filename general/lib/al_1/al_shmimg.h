// Copies of installation files in the shared-memory segment. A run time
// that has read an object file, the character-set file, the locale file or
// a Unicode map from disk offers the file's bytes to the segment; later run
// times of the installation take the bytes from there instead of reading
// the file. A copy is found through the index of the "Objects" slot
// (al_shmdir.h): by the opened file's status in the object-version list
// (shm_type 1), or in the directory (shm_type 2) by a key within the
// package combination or as a file entry below the installation root.
//
// Other run times, of other users, write the segment, so a copy is trusted
// no more than the file: it carries the file's identity (device, file
// number, modification time to the nanosecond, size) and a checksum of its
// bytes, and it is used only when it is complete, lies wholly inside the
// segment, is of the kind asked for, names the very file that was opened
// (an older copy of a changed file is not), and its bytes, once copied out
// of the segment, match the checksum. Otherwise the file is read. The
// caller checks the bytes as strictly as those of the file.
//
// Layout of a copy in the segment (little-endian):
//   0 magic "TLXIMG02"; 8 u32 state, 1 once complete (written last);
//   12 u32 kind; 16 u64 byte count n; 24 u64 device; 32 u64 file number;
//   40 i64 modification time, seconds; 48 i64 its nanoseconds; 56 u64 file
//   size; 64 u64 checksum (shm_image_checksum of the n bytes); 72 the bytes.
// Copies are never freed; the segment's manager resets it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The kinds of copies: one is never taken for another.
enum : uint32_t {
  SHM_IMAGE_OBJECT = 1,    // a compiled object of the current release
  SHM_IMAGE_OBJECT60 = 2,  // a release-60 object
  SHM_IMAGE_CHARSETS = 3,  // the compiled character-set file
  SHM_IMAGE_LOCALES = 4,   // the locale file
  SHM_IMAGE_UNIMAP = 5,    // a Unicode map
};
// The directory's type of entries that are copies of objects (found by
// key); file entries are of type 6.
inline constexpr int32_t SHM_DIR_TYPE_OBJECT = 1;
inline constexpr size_t SHM_IMAGE_HEADER = 72;

// Where a copy is indexed.
struct shm_image_id {
  uint32_t kind;     // SHM_IMAGE_*
  const char* path;  // the path the file was opened at (host!path for a remote file)
  const char* key;   // shm_type 2: the key within the package combination; null for a file entry
  const char* name;  // shm_type 2 file entries: the name below the installation root
};

// A private copy of the segment's bytes of the file of status st into
// *out: true when a sound copy was found, false otherwise (*out is then
// empty). Cost: a look-up, a copy and a checksum of the bytes.
bool shm_image_find(const shm_image_id& id, const struct stat& st, std::vector<unsigned char>* out);
// Offers the bytes of the file of status st: 0 when they were put into the
// segment and indexed, 1 when a copy of that file is indexed already, -1
// when they were not (no segment, too little room: offers leave a quarter
// of the segment free for everything else; a name that cannot be indexed).
// Never fatal to the caller.
int shm_image_offer(const shm_image_id& id, const struct stat& st, const void* bytes, size_t size);
// The checksum of a copy's bytes: FNV-1a, 64 bits, over little-endian
// 64-bit words (the last one padded with zeros), then the byte count.
uint64_t shm_image_checksum(const void* bytes, size_t size);
