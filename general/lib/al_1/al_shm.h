// The shared-memory segment of an installation: one segment per machine and
// installation, mapped at the same fixed base in every run time, so that the
// pointers stored inside it are valid everywhere. The managing tool creates,
// fills, resets and removes it; the run time links to it, allocates further
// blocks (shm_brk, a pointer bump that never frees), serialises changes with
// the segment's mutex, and tells the shared-memory server of every attach and
// detach through two semaphores.
//
// Names: P = "<zre>/lib/shm_param" (the file itself is never read). The
// mutex and the semaphores are "/" + P + ".0", ".1", ".2", lowercased with
// every '/' and '\' turned into '_'; the segment is the same text with
// ".s<K>", K = al_path_key(P) in decimal. All are created 0660.
//
// Header: the segment begins with shm_header (36 native words, in the order
// the tables of the system use, then our identity: a magic number and P,
// then the state of the server handshake).
// Address words are native pointers; the layout is shared only by the
// programs of this build. A link checks magic, size, base and P before it
// uses anything, and a segment that cannot be mapped at its base is not used.
//
// States of this process: not linked -> linked (link_shm, counted per call)
// -> not linked (unlink_shm of the last link). One thread uses all of this.
//
// Server handshake (shm_server_command): a client takes the header's robust
// command lock, stores command, argument and the next command number, and
// releases semaphore 2; the server applies a command number it has not
// applied yet, stores it as done and releases semaphore 1; the client waits
// on semaphore 1 until its number is done, then gives the lock back. A
// client that dies anywhere in between blocks nobody: the next one takes
// the lock over from the dead holder, and a late or doubled release of a
// semaphore only costs a waiter one more look at the numbers.
//
// Settings (environment): SHM_BASE, the base address of a segment created
// here (default 0x200000000000); SHM_SERVER_TIMEOUT, the milliseconds a
// command waits for the shared-memory server (default 5000). SHMTYPE
// "static" selects the directory of shared things (shm_type 2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/os/os_shm.h"

constexpr int SHM_MAX_SEGS = 3;
constexpr int SHM_NSLOTS = 16;
// The layout's version. "TLXSHM03": the directory's buckets by the hash
// of al_shmdir.h; "TLXSHM02", the layout before, placed them by a weighted
// sum of the characters, so a segment of that layout is refused.
constexpr uint64_t SHM_MAGIC = 0x544c5853484d3033ULL;
constexpr uint64_t SHM_MAGIC_PREVIOUS = 0x544c5853484d3032ULL;
constexpr uint64_t SHM_DEFAULT_BASE = 0x200000000000ULL;
constexpr int32_t SHM_DEFAULT_TIMEOUT_MS = 5000;

// Server commands.
enum : uint32_t { SHM_CMD_ATTACH = 1, SHM_CMD_DETACH = 2 };

// Named slots, by their index (word 12 + index of the header table).
enum : int {
  SHM_SLOT_FILE_ADDR = 2,
  SHM_SLOT_DOMAIN_ADDR = 3,
  SHM_SLOT_OBJECTS = 4,
  SHM_SLOT_COMPNRS = 6,
  SHM_SLOT_REF_ADDR = 8,
  SHM_SLOT_TIMER = 15,
};

struct shm_seg_rec {
  char* addr;       // address of the segment (null: record unused)
  char* next_free;  // next free byte
  uint64_t left;    // bytes left
  uint64_t id;      // id of the segment (1 for the first)
};

struct shm_header {
  shm_seg_rec seg[SHM_MAX_SEGS];  // words 0-11
  void* slots[SHM_NSLOTS];        // words 12-27
  // Word 28: changes whenever the segment's contents are made anew (its
  // creation, a reset), so that what a process remembers of them (the
  // hints of the object-version list) is known to be stale.
  uint64_t generation;
  uint64_t size;                  // word 29: segment size in bytes
  uint64_t max_segs;              // word 30
  uint64_t flags;                 // word 31: given at creation, not interpreted
  char* base;                     // word 32: where the segment must be mapped
  uint64_t attached;              // word 33: kept by the server
  uint64_t command;               // word 34: command to the server
  uint64_t argument;              // word 35: its argument
  uint64_t magic;                 // SHM_MAGIC once the header is complete
  char param[256];                // P of the installation that made it
  alignas(8) unsigned char command_lock[OS_MUTEX_ROOM];  // held by the client of a command
  uint64_t command_seq;           // number of the last command stored
  uint64_t done_seq;              // number of the last command the server applied
};
static_assert(offsetof(shm_header, slots) == 12 * 8, "slots at word 12");
static_assert(offsetof(shm_header, base) == 32 * 8, "base at word 32");
static_assert(offsetof(shm_header, argument) == 35 * 8, "argument at word 35");
constexpr size_t SHM_HEADER_SIZE = sizeof(shm_header);
static_assert(SHM_HEADER_SIZE % 8 == 0, "blocks after the header stay 8-aligned");

using shm_print_fn = void (*)(void* arg, const char* text);
using shm_full_fn = int (*)(size_t requested);

// Attaches this process: 0, -1 when the mutex cannot be opened, 1 when the
// segment cannot be linked (absent, not ours, not mappable at its base, or
// the server did not take the attach in time). Counted: a linked process
// only increases its count.
int link_shm();
// Detaches: 0, or 1 when not linked (logged) or still linked by an earlier
// link_shm of this process.
int unlink_shm();
int shm_linked();
// 2 when SHMTYPE is "static", else 1; read once.
int shm_type();
// size rounded up to 8 bytes, zeroed, from the segment; links first when
// needed. Null when linking fails, or for a size above the segment size
// (errno 33), or (errno EINVAL, logged) when the segment's allocation state
// lies outside the segment. A full segment asks the full handler; without one, or when it
// returns 0, the process ends with a failure status.
void* shm_brk(size_t size);
void shm_lock();
void shm_unlock();
// Prints the 16 slots with `print` (null: standard error); 0, or 1 when
// the segment cannot be linked.
int shm_dump(shm_print_fn print, void* arg);

// Managing operations.
// Creates the segment (size rounded up to pages, at least the header) at
// `base` (0: the SHM_BASE setting), with its mutex and semaphores, and links
// this process to it (without a server command: the creator is counted by
// nobody). A segment that exists already is linked, with a note.
bool shm_create(size_t size, int max_segs, uint64_t base, uint32_t flags);
// Unmaps every segment and removes the objects: 0, or -1 when other
// processes are attached or the segment cannot be linked. A refused remove
// keeps a link the caller had and undoes one it made for the check.
int shm_remove();
// Empties segment 0 and clears the slots: 0, or -1 when it cannot be linked.
int shm_reset();
// 0, or -1 when not linked.
int shm_info(void** base, size_t* total, size_t* left, int32_t* attached);
shm_header* shm_header_ptr();

// The thirteen operations an in-process database driver receives at load
// time, in this order, so that it works on the run time's segment. The
// full handler is the driver's alone: only its slot here installs one.
struct shm_ops {
  void* (*brk)(size_t);
  bool (*create)(size_t, int, uint64_t, uint32_t);
  int (*dump)(shm_print_fn, void*);
  int (*remove)();
  int (*unlink)();
  int (*linked)();
  int (*link)();
  void (*lock)();
  void (*unlock)();
  int (*reset)();
  int (*info)(void**, size_t*, size_t*, int32_t*);
  void (*set_full_handler)(shm_full_fn);
  shm_header* (*header)();
};
const shm_ops* shm_driver_ops();

// Removes the names of the installation's segment, mutex and semaphores
// without looking at attaches (mappings in place stay valid). Cleanup of
// tests and of an installation whose server is gone; 0, or the number of
// objects that could not be removed for another reason than absence.
int shm_purge_names();
// The object names of this installation: which 0 (mutex), 1, 2
// (semaphores), 3 (segment) or 4 (the server's lock), into out (at most size-1 characters).
// False when the name does not fit.
bool shm_object_name(int which, char* out, size_t size);
// Forgets the cached P and SHMTYPE (tests that change $ZRE or SHMTYPE while
// not linked).
void shm_reset_names();

// Copies the header of the installation's segment into *out without
// linking (and without telling the server): 0, or -1 when there is no valid
// segment.
int shm_peek(shm_header* out);

// True when [p, p+len) lies inside segment 0 of the linked segment.
bool shm_contains(const void* p, size_t len);
// True when p points to a text terminated inside the segment, of at most
// max characters.
bool shm_text_ok(const char* p, size_t max);

// The server's side of a command: waits at most `ms` for a command, applies
// it to the attach count and lets the next client in. 1 when a command was
// taken, 0 on time-out, -1 when the semaphores are missing. A server keeps
// the pids it counted; shm_serve_prune drops those that have died.
int shm_serve_one(int32_t ms);
// Makes this process the only server of the installation: a descriptor that
// holds the lock until it is closed, or -1 (logged) when another server
// holds it.
int shm_serve_lock();
void shm_serve_prune();
int32_t shm_serve_count();
