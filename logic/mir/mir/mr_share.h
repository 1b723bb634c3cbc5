// Storage that one 4GL process borrows from another (base.extern, at.base)
// and the blocks that alloc.mem hands out.
//
// Invariants:
// - A share record {owner, sharer, symbol, pointer} lives while both
//   processes live. When the owner ends, every sharer symbol that still
//   holds the pointer gets its data and end pointers cleared (and its own
//   dimension record back), so that its next use is a "Zero pointer" error
//   instead of a read of freed memory. When the sharer ends, its records go.
// - A block record {pid, block} says that block is a freeable block of that
//   process's pool made for a based variable; only such blocks are grown or
//   freed by the memory built-ins. The records of a process go at its end.
// All processes run on one thread: no locks.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

// Notes that sharer's symbol s now points at ptr, inside owner's storage.
// own_dims: the dimension record s had of its own before (restored when the
// owner ends). Nothing is noted when owner and sharer are one process.
void share_note(const process_record* owner, const process_record* sharer, symbol* s, void* ptr, int32_t* own_dims);
// Forgets the share records of symbol s (it was given other storage).
void share_forget_symbol(const symbol* s);

// Block records of the memory built-ins.
void share_block_note(const process_record* p, void* block);
bool share_block_owned(const process_record* p, const void* block);
void share_block_forget(const void* block);

// Teardown of p: its sharers are cleared, its own records dropped.
void share_process_ended(const process_record* p);
// Number of live share records (tests).
int share_count();
