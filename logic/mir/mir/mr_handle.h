// Handle tables: the one way a run-time address reaches a 4GL program. A
// program holds queries, table bindings, symbols and compiled expressions
// as 32-bit longs; the tables of its process turn a pointer into such a
// long and back, so that a stale, forged or foreign number yields 0 instead
// of a bad pointer.
//
// Layout of a handle (always positive, never below 0x10001):
//   bits 24..30  chain: (pointer >> 4) mod 128
//   bits 16..23  generation of the slot (1..255; it moves on at every release)
//   bits  0..15  position along the chain + 1 (8 slots per block)
// Ownership: the five table pointers, the chain heads and the blocks come
// zero-filled from the process's pool and die with it; blocks are never
// given back one by one, released slots are reused by their chain.
#pragma once

#include <cstdint>

struct process_record;

enum : int {
  HANDLE_QUERY = 1,
  HANDLE_TABLE = 2,
  HANDLE_SYMBOL = 3,
  HANDLE_OBJECT = 4,  // compiled expressions and other objects of the built-ins
  HANDLE_TYPES = 5,
};

inline constexpr int HANDLE_CHAINS = 128;
inline constexpr int HANDLE_BLOCK_SLOTS = 8;
inline constexpr uint32_t HANDLE_MAX_POSITION = 0xFFFE;  // per chain

// The handle of p in the current process's table of `type`: the existing
// one when p is registered already, else a new one (a free slot of p's
// chain first). 0 for a null pointer, a bad type, no current process, no
// memory or a full chain. Cost: one walk of p's chain.
int32_t handle_register(int type, const void* p);
// The pointer of h, or null for 0, an unknown or released handle (wrong
// generation), a bad type or a table never used.
void* handle_lookup(int type, int32_t h);
// Frees h's slot: 0 released (also for h == 0), 1 when h leads to no
// slot in use.
int handle_release(int type, int32_t h);

// The same on the tables of a given process (built-ins that work for
// another process).
int32_t handle_register_p(process_record* proc, int type, const void* p);
void* handle_lookup_p(const process_record* proc, int type, int32_t h);
int handle_release_p(process_record* proc, int type, int32_t h);
