// The share and block records of borrowed and allocated variable storage.
#include "logic/mir/mir/mr_share.h"

#include <algorithm>
#include <vector>

namespace {

struct share_rec {
  int32_t owner;
  int32_t sharer;
  symbol* sym;
  void* ptr;
  int32_t* own_dims;
};
struct block_rec {
  int32_t pid;
  const void* block;
};

// The run's borrowed and allocated storage: share_note and share_block_note
// add, the forget functions and share_process_ended take out.
struct share_state {
  std::vector<share_rec> shares;  // storage a process lends another (owner, sharer, the symbol)
  std::vector<block_rec> blocks;  // blocks allocated for a process's variables
} shared;

}  // namespace

void share_note(const process_record* owner, const process_record* sharer, symbol* s, void* ptr, int32_t* own_dims) {
  if (!owner || !sharer || !s) return;
  share_forget_symbol(s);
  if (owner == sharer) return;
  shared.shares.push_back({owner->pid, sharer->pid, s, ptr, own_dims});
}

void share_forget_symbol(const symbol* s) {
  auto& v = shared.shares;
  v.erase(std::remove_if(v.begin(), v.end(), [s](const share_rec& r) { return r.sym == s; }), v.end());
}

void share_block_note(const process_record* p, void* block) {
  if (p && block) shared.blocks.push_back({p->pid, block});
}

bool share_block_owned(const process_record* p, const void* block) {
  if (!p || !block) return false;
  for (const block_rec& b : shared.blocks)
    if (b.block == block && b.pid == p->pid) return true;
  return false;
}

void share_block_forget(const void* block) {
  auto& v = shared.blocks;
  v.erase(std::remove_if(v.begin(), v.end(), [block](const block_rec& b) { return b.block == block; }), v.end());
}

void share_process_ended(const process_record* p) {
  if (!p) return;
  int32_t pid = p->pid;
  auto& v = shared.shares;
  for (share_rec& r : v) {
    if (r.owner != pid || r.sharer == pid) continue;
    // Only a sharer that still points where the owner put it is cleared:
    // one given other storage since keeps it.
    if (r.sym->value.p != r.ptr) continue;
    r.sym->value.p = nullptr;
    r.sym->data_end = nullptr;
    if (r.sym->flags & SYMF_ARRAY)
      r.sym->dims.pairs = r.own_dims;
    else
      r.sym->dims.data = nullptr;
  }
  v.erase(std::remove_if(v.begin(), v.end(), [pid](const share_rec& r) { return r.owner == pid || r.sharer == pid; }),
          v.end());
  auto& b = shared.blocks;
  b.erase(std::remove_if(b.begin(), b.end(), [pid](const block_rec& r) { return r.pid == pid; }), b.end());
}

int share_count() { return static_cast<int>(shared.shares.size()); }
