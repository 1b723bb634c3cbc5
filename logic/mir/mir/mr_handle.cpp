// Per-process handle tables: pointers to checked 32-bit handles and back.
#include "logic/mir/mir/mr_handle.h"

#include <cstdint>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// Blocks hang in a chain in the order they were made. A slot's position is its block's rank times
// 8 plus its index, so a block must never be moved or unlinked: handles given out earlier would
// then lead to other slots.
struct handle_block {
  handle_block* next;
  const void* slots[HANDLE_BLOCK_SLOTS];
  uint8_t gen[HANDLE_BLOCK_SLOTS];  // 0 until the slot is first used
  int32_t used;
};

struct handle_chains {
  handle_block* heads[HANDLE_CHAINS];
};

// The callers rely on the zero fill: null heads mean empty chains, null slots mean free ones, and
// generation 0 means never used.
void* pool_zero(const process_record* proc, int32_t size) {
  return mal_alloc(size, MAL_GROUP | MAL_ZERO, proc->pool, nullptr);
}

uint32_t chain_of(const void* p) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 4) % HANDLE_CHAINS); }

// Chain 35, generation 1 and position 9 give 0x2301000A. The chain stays below 128, so bit 31 is
// clear and the result is positive.
int32_t make_handle(uint32_t chain, uint8_t gen, uint32_t position) {
  return static_cast<int32_t>((chain << 24) | (uint32_t(gen) << 16) | (position + 1));
}

handle_chains* table_of(const process_record* proc, int type) {
  if (!proc || type < 0 || type >= HANDLE_TYPES || !proc->handle_tables) return nullptr;
  return static_cast<handle_chains*>(proc->handle_tables[type]);
}

// Finds the slot of a handle in use with its generation; null otherwise.
handle_block* find_slot(const process_record* proc, int type, int32_t h, int* index) {
  handle_chains* t = table_of(proc, type);
  if (!t || h <= 0) return nullptr;
  uint32_t u = static_cast<uint32_t>(h);
  uint32_t chain = (u >> 24) & 0x7F;
  uint8_t gen = static_cast<uint8_t>(u >> 16);
  uint32_t pos1 = u & 0xFFFF;
  // make_handle yields neither zero; the test also keeps pos1 - 1 from wrapping.
  if (pos1 == 0 || gen == 0) return nullptr;
  uint32_t pos = pos1 - 1;
  handle_block* b = t->heads[chain];
  // Position 9 means one step to the second block, then index 1 there.
  for (uint32_t n = pos / HANDLE_BLOCK_SLOTS; b && n > 0; n--) b = b->next;
  if (!b) return nullptr;
  int i = static_cast<int>(pos % HANDLE_BLOCK_SLOTS);
  // A released slot is null, and a reused one has moved on in generation, so the number from
  // before the release no longer fits.
  if (!b->slots[i] || b->gen[i] != gen) return nullptr;
  *index = i;
  return b;
}

}  // namespace

int32_t handle_register_p(process_record* proc, int type, const void* p) {
  if (!p || !proc || type < 0 || type >= HANDLE_TYPES) return 0;
  if (!proc->handle_tables) {
    proc->handle_tables = static_cast<void**>(pool_zero(proc, HANDLE_TYPES * sizeof(void*)));
    if (!proc->handle_tables) return 0;
  }
  auto* t = static_cast<handle_chains*>(proc->handle_tables[type]);
  if (!t) {
    t = static_cast<handle_chains*>(pool_zero(proc, sizeof(handle_chains)));
    if (!t) return 0;
    proc->handle_tables[type] = t;
  }
  uint32_t chain = chain_of(p);
  handle_block* free_block = nullptr;
  int free_index = 0;
  uint32_t free_pos = 0, pos = 0;
  handle_block* last = nullptr;
  // The walk goes on after a free slot is found, since p may be registered further along; stopping
  // there would give p a second handle.
  for (handle_block* b = t->heads[chain]; b; last = b, b = b->next) {
    for (int i = 0; i < HANDLE_BLOCK_SLOTS; i++, pos++) {
      if (b->slots[i] == p) return make_handle(chain, b->gen[i], pos);
      if (!b->slots[i] && !free_block) {
        free_block = b;
        free_index = i;
        free_pos = pos;
      }
    }
  }
  if (!free_block) {
    // pos is now the chain's slot count, a multiple of 8. At 65520 the new block ends at 65527 and
    // fits; at 65528 it would end at 65535, whose position + 1 no longer fits in 16 bits.
    if (pos + HANDLE_BLOCK_SLOTS - 1 > HANDLE_MAX_POSITION) {
      Log_mesg(LOG_HERE, "handle_register", LOG_FILE | LOG_WARN, "handle chain %u of type %d is full\n", chain, type);
      return 0;
    }
    auto* nb = static_cast<handle_block*>(pool_zero(proc, sizeof(handle_block)));
    if (!nb) return 0;
    if (last)
      last->next = nb;
    else
      t->heads[chain] = nb;
    free_block = nb;
    free_index = 0;
    free_pos = pos;
  }
  if (free_block->gen[free_index] == 0) free_block->gen[free_index] = 1;
  free_block->slots[free_index] = p;
  free_block->used++;
  return make_handle(chain, free_block->gen[free_index], free_pos);
}

void* handle_lookup_p(const process_record* proc, int type, int32_t h) {
  int i;
  handle_block* b = find_slot(proc, type, h, &i);
  return b ? const_cast<void*>(b->slots[i]) : nullptr;
}

int handle_release_p(process_record* proc, int type, int32_t h) {
  if (h == 0) return 0;
  int i;
  handle_block* b = find_slot(proc, type, h, &i);
  if (!b) return 1;
  b->slots[i] = nullptr;
  // 255 goes to 1, not 0, because find_slot refuses generation 0.
  b->gen[i] = static_cast<uint8_t>(b->gen[i] == 255 ? 1 : b->gen[i] + 1);
  b->used--;
  return 0;
}

int32_t handle_register(int type, const void* p) { return handle_register_p(proces_header, type, p); }
void* handle_lookup(int type, int32_t h) { return handle_lookup_p(proces_header, type, h); }
int handle_release(int type, int32_t h) { return handle_release_p(proces_header, type, h); }
