// In-process driver libraries and the block chain between client and driver.
#include "general/lib/nw_1/ipc_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shlib.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/mal.h"

namespace {

struct block_chain {
  uint8_t* blocks[DIR_BLOCKS];
  int wblock;
  uint8_t* wpos;
  int rblock;
  uint8_t* rpos;  // null before the first read
  int32_t pending;
};
block_chain chain;

using combo_fn = void (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                          void*);
using init_fn = int (*)(intptr_t, intptr_t, intptr_t, intptr_t);

uint8_t* block(int i) {
  if (!chain.blocks[i]) {
    chain.blocks[i] = static_cast<uint8_t*>(mal_alloc(DIR_BLOCK_SIZE, MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
    if (!chain.blocks[i]) {
      Log_mesg(LOG_HERE, "dir_fd_write", 0, "out of memory for the driver block chain");
      std::abort();
    }
  }
  return chain.blocks[i];
}

int no_close(ipc_conn*) {
  errno = 0;
  return 0;
}

}  // namespace

int32_t dir_pending() { return chain.pending; }
void dir_write_position(int* b, int32_t* off) {
  *b = chain.wblock;
  *off = chain.wpos ? static_cast<int32_t>(chain.wpos - chain.blocks[chain.wblock]) : 0;
}

int32_t dir_fd_write(intptr_t, const void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  int32_t left = n;
  while (left > 0) {
    uint8_t* b = block(chain.wblock);
    if (!chain.wpos) chain.wpos = b;
    int32_t room = static_cast<int32_t>(b + DIR_BLOCK_SIZE - chain.wpos);
    int32_t k = left < room ? left : room;
    std::memcpy(chain.wpos, p, static_cast<size_t>(k));
    p += k;
    left -= k;
    if (k < room) {
      chain.wpos += k;
    } else {
      if (chain.wblock + 1 >= DIR_BLOCKS) {
        Log_mesg(LOG_HERE, "dir_fd_write", 0, "Buffer overflow in combined Tolvex/driver.");
        std::abort();
      }
      chain.wblock++;
      chain.wpos = block(chain.wblock);
    }
  }
  chain.pending += n;
  return n;
}

int32_t dir_fd_read(intptr_t, void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  bool empties = n >= chain.pending;
  if (empties) n = chain.pending;
  if (n == 0) return 0;
  if (!chain.rpos) chain.rpos = block(chain.rblock);
  uint8_t* p = static_cast<uint8_t*>(buf);
  int32_t left = n;
  while (left > 0) {
    uint8_t* b = chain.blocks[chain.rblock];
    int32_t avail = static_cast<int32_t>(b + DIR_BLOCK_SIZE - chain.rpos);
    int32_t k = left < avail ? left : avail;
    std::memcpy(p, chain.rpos, static_cast<size_t>(k));
    p += k;
    left -= k;
    if (k < avail) {
      chain.rpos += k;
    } else {
      chain.rblock++;
      chain.rpos = chain.rblock < DIR_BLOCKS ? chain.blocks[chain.rblock] : nullptr;
    }
  }
  chain.pending -= n;
  if (empties) {
    chain.wblock = chain.rblock = 0;
    chain.wpos = chain.rpos = block(0);
  }
  return n;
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
