// Directory reading and the local file operations: numbered directory
// handles that hold a whole listing from open to close, drive information,
// the local copy and move, the current directory and small wrappers of the
// C library used by the file layer.
//
// Handles: 64 slots, 0..63. A slot is in use from its open to its close,
// also when its listing is empty. Each holds its entry list and a cursor;
// the listing does not follow later changes of the directory.
//
// Drives: the path "\\." lists one entry per mounted file system (its mount
// point); "/" is the root directory like any other. Drive data comes from
// statvfs and the mount table.
//
// One thread; the slots and the cached current directory are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

// Entry types and permission bits.
enum : uint16_t { DIR_T_DIR = 1, DIR_T_FILE = 4 };
enum : uint32_t { DIR_P_READ = 1, DIR_P_WRITE = 2, DIR_P_EXEC = 4 };

// One listed entry; the name is stored in the same block behind it.
struct dir_entry {
  dir_entry* next;
  uint16_t type;   // DIR_T_DIR (also a drive) or DIR_T_FILE
  uint16_t len;    // length of the name, cut to 65535
  uint32_t perm;   // readable always; writable when the caller may write;
                   // executable when a file has an execute bit
  uint32_t size;   // low 32 bits of a file's size, 0 for directories
  char* name;
};

// Allocation of entry blocks: the caller's function, which then owns them
// (al_closedir does not free them), or the allocator when null.
using dir_alloc_fn = void* (*)(size_t size);

enum { DIR_SLOTS = 64 };

// Lists a directory (its entries but "." and ".."): the handle, -1 with
// errno 24 when all 64 slots are in use, -2 when the path cannot be listed
// (errno from the system), -1 when the drive list cannot be read.
int al_opendir(const char* path, dir_alloc_fn alloc);
// Lists a tree depth first, each directory before its contents; names are
// the path, '/' (unless the path ends with one) and the entry's name. Depth
// 0 or less means 256; depth 1 is the directory alone. Symbolic links to
// directories are listed but not entered, so a loop cannot run away.
int al_opendir_tree(const char* path, dir_alloc_fn alloc, int depth);
// The entry at the cursor whose type shares a bit with `mask` (0: any), and
// the cursor moves on. Null at the end, for a bad handle, and with errno 22
// for a mask outside 0..7.
const dir_entry* al_readdir(int handle, int mask);
// 0, or -3 for a handle that is not open.
int al_rewinddir(int handle);
int al_closedir(int handle);

// Drive information of the file system that holds `root` (any path on it):
// type 1 no such path, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM
// disk, 0 unknown (pseudo file systems). Types 0 and 1 give errno 2 and -1.
// The volume name is the mount source (at most size-1 characters), the
// serial number the low 32 bits of the file-system id. 0 with errno 0, or
// -1 with errno.
int al_drive_info(const char* root, int* type, char* name, size_t size, uint32_t* serial);

// Copies a file (created 0666 less the umask, or truncated). The same file
// under any name, also another link, is left alone: 0 with errno 1. -1 when
// an open fails; -1 and no destination after a failed read, write or close.
int al_local_copy(const char* src, const char* dst);
// Renames; across file systems copies (keeping the mode bits) beside the
// destination, renames the copy onto it and removes the source. The source
// must exist and be writable. 0, or -1 with errno; a failed move leaves the
// destination as it was, except that a source that cannot be removed after
// a completed copy stays beside it.
int al_local_move(const char* src, const char* dst);

int al_is_directory(const char* path);
// The current directory as at the first call, into buf (at most size-1
// characters) or, without a buffer, into a freeable block of 1025 bytes of
// the general heap that the caller frees (mal_free).
char* al_getcwd(char* buf, size_t size);

// C-library wrappers of the file layer.
int al_rmdir(const char* path);
int al_remove(const char* path);
int al_chmod(const char* path, uint32_t mode);  // mode masked to 0777
int al_access(const char* path, int mode);
int al_mkdir(const char* path, uint32_t mode);  // the mode is ignored: 0777 less the umask
