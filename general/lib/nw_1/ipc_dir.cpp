// In-process driver libraries and the block chain between client and driver.
#include "general/lib/nw_1/ipc_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shlib.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/mal.h"

namespace {

// The bytes in flight: blocks[0] is read from rpos on, the last block is
// written at wpos. A later answer waits in `later` from later_at on.
struct block_chain {
  std::deque<uint8_t*> blocks;
  std::vector<uint8_t*> spare;
  int32_t rpos = 0;
  int32_t wpos = 0;
  int64_t pending = 0;
  std::vector<uint8_t> later;
  size_t later_at = 0;
};
block_chain chain;

using combo_fn = void (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                          void*);
using init_fn = int (*)(intptr_t, intptr_t, intptr_t, intptr_t);

// A block for the end of the chain: a kept one, else a new one.
bool add_block() {
  uint8_t* b = nullptr;
  if (!chain.spare.empty()) {
    b = chain.spare.back();
    chain.spare.pop_back();
  } else {
    b = static_cast<uint8_t*>(mal_alloc(DIR_BLOCK_SIZE, MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
    if (!b) {
      Log_mesg(LOG_HERE, "dir_fd_write", 0, "out of memory for the driver block chain (%lld bytes in flight)",
               static_cast<long long>(chain.pending));
      errno = ENOMEM;
      return false;
    }
  }
  chain.blocks.push_back(b);
  chain.wpos = 0;
  return true;
}

void give_back(uint8_t* b) {
  if (chain.spare.size() < DIR_SPARE_BLOCKS) chain.spare.push_back(b);
  else mal_free(b);
}

// Puts n bytes at the end of the chain: n, or -1 when a block cannot be had
// (what went in stays in).
int32_t append(const uint8_t* p, int32_t n) {
  int32_t left = n;
  while (left > 0) {
    if ((chain.blocks.empty() || chain.wpos == DIR_BLOCK_SIZE) && !add_block()) {
      chain.pending += n - left;
      return -1;
    }
    int32_t k = std::min(left, DIR_BLOCK_SIZE - chain.wpos);
    std::memcpy(chain.blocks.back() + chain.wpos, p, static_cast<size_t>(k));
    chain.wpos += k;
    p += k;
    left -= k;
  }
  chain.pending += n;
  return n;
}

// The storage of a later answer up to this size is kept when it has been
// read: the writer makes its next answer in it (dir_write_later hands it
// back) instead of in a new one.
constexpr size_t kept_later = 64 * 1024;

// Moves the next window of the later answer into the (empty) chain.
bool take_later() {
  size_t left = chain.later.size() - chain.later_at;
  if (left == 0) return false;
  int32_t k = static_cast<int32_t>(std::min<size_t>(left, DIR_WINDOW));
  if (append(chain.later.data() + chain.later_at, k) != k) return false;
  chain.later_at += static_cast<size_t>(k);
  if (chain.later_at == chain.later.size()) {
    // a small answer's storage stays for the writer's next one
    chain.later.clear();
    if (chain.later.capacity() > kept_later) std::vector<uint8_t>().swap(chain.later);
    chain.later_at = 0;
  }
  return true;
}

int no_close(ipc_conn*) {
  errno = 0;
  return 0;
}

}  // namespace

int32_t dir_pending() {
  int64_t n = chain.pending + static_cast<int64_t>(chain.later.size() - chain.later_at);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}
void dir_write_position(int* b, int32_t* off) {
  if (chain.blocks.empty()) {
    *b = 0;
    *off = 0;
  } else if (chain.wpos == DIR_BLOCK_SIZE) {
    *b = static_cast<int>(chain.blocks.size());
    *off = 0;
  } else {
    *b = static_cast<int>(chain.blocks.size()) - 1;
    *off = chain.wpos;
  }
}
int dir_blocks_held() { return static_cast<int>(chain.blocks.size() + chain.spare.size()); }

int32_t dir_fd_write(intptr_t, const void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  if (chain.later_at < chain.later.size()) {
    // a write while an answer still waits is the next request: the reader
    // gave the answer up, and none of it may be read as part of another
    std::vector<uint8_t>().swap(chain.later);
    chain.later_at = 0;
    while (!chain.blocks.empty()) {
      give_back(chain.blocks.back());
      chain.blocks.pop_back();
    }
    chain.rpos = chain.wpos = 0;
    chain.pending = 0;
  }
  return append(static_cast<const uint8_t*>(buf), n);
}

void dir_write_later(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return;
  if (chain.later_at < chain.later.size()) {
    // a second answer behind one still waiting: it follows it
    chain.later.insert(chain.later.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t>().swap(bytes);
    return;
  }
  chain.later.swap(bytes);  // the writer gets the kept storage back, empty
  bytes.clear();
  chain.later_at = 0;
  if (chain.pending == 0) take_later();
}

int32_t dir_fd_read(intptr_t, void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  uint8_t* p = static_cast<uint8_t*>(buf);
  int32_t done = 0;
  while (done < n) {
    if (chain.pending == 0 && !take_later()) break;
    int32_t end = chain.blocks.size() == 1 ? chain.wpos : DIR_BLOCK_SIZE;
    int32_t k = std::min(n - done, end - chain.rpos);
    std::memcpy(p + done, chain.blocks.front() + chain.rpos, static_cast<size_t>(k));
    chain.rpos += k;
    chain.pending -= k;
    done += k;
    if (chain.pending == 0) {
      // emptied: the next request starts in a fresh block
      while (!chain.blocks.empty()) {
        give_back(chain.blocks.back());
        chain.blocks.pop_back();
      }
      chain.rpos = chain.wpos = 0;
    } else if (chain.rpos == DIR_BLOCK_SIZE) {
      give_back(chain.blocks.front());
      chain.blocks.pop_front();
      chain.rpos = 0;
    }
  }
  return done;
}

int ipc_dir_close(intptr_t h) {
  auto* c = reinterpret_cast<ipc_conn*>(h);
  // The library goes with the second close, when the record is freed.
  if ((c->flags & IPC_CLOSING) && c->driver[0]) {
    if (sli_close(reinterpret_cast<void*>(c->driver[0])) != 0)
      Log_mesg(LOG_HERE, "ipc", 0, "Error %d in close of db-driver handle", errno);
    c->driver[0] = c->driver[1] = c->driver[2] = 0;
  }
  return ipc_close_connection(c, no_close);
}

int ipc_dir_start(ipc_server_info* info, al_stream* pair[2], int, int, char**) {
  errno = 0;
  pair[0] = pair[1] = nullptr;
  void* lib = sli_load(info->program, nullptr);
  if (!lib) {
    Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot link library '%s'", errno, info->program);
    return -1;
  }
  static const char* const names[] = {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write", "AlSetCombo"};
  void* sym[5];
  for (int i = 0; i < 5; i++) {
    sym[i] = sli_symbol(lib, names[i]);
    if (!sym[i]) {
      Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot find '%s' in '%s'", errno, names[i], info->program);
      sli_close(lib);
      return -1;
    }
  }
  // The library works on this run time's shared memory through our entry
  // points, not through its own copy of the shared-memory layer.
  auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
  const shm_ops* o = shm_driver_ops();
  reinterpret_cast<combo_fn>(sym[4])(fn(o->brk), fn(o->create), fn(o->dump), fn(o->remove), fn(o->unlink),
                                     fn(o->linked), fn(o->link), fn(o->lock), fn(o->unlock), fn(o->reset),
                                     fn(o->info), fn(o->set_full_handler), fn(o->header));
  reinterpret_cast<init_fn>(sym[0])(0, 0, 0, 0);
  ipc_conn* c = ipc_new_connection(info->flags, -1, reinterpret_cast<al_read_fn>(sym[2]),
                                   reinterpret_cast<al_write_fn>(sym[3]), ipc_dir_close);
  if (!c) {
    sli_close(lib);
    return -1;
  }
  c->driver[0] = reinterpret_cast<intptr_t>(lib);
  c->driver[1] = reinterpret_cast<intptr_t>(sym[0]);
  c->driver[2] = reinterpret_cast<intptr_t>(sym[1]);
  pair[0] = c->rd;
  pair[1] = c->wr;
  return 0;
}

int ipc_dir_attach(int, char**, uint32_t flags, al_stream* pair[2]) {
  ipc_conn* c = ipc_new_connection(flags, -1, dir_fd_read, dir_fd_write, ipc_dir_close);
  if (!c) return -1;
  c->start_number = getpid();
  pair[0] = c->rd;
  pair[1] = c->wr;
  return 0;
}

int ipc_dir_main_loop(al_stream* s) {
  ipc_conn* c = ipc_stream_conn(s);
  if (!c || !(c->flags & IPC_DRIVER) || !c->driver[2]) return -1;
  return reinterpret_cast<dir_main_loop_fn>(c->driver[2])();
}
