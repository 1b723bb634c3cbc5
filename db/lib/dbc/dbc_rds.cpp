// Result data sets: creation, delta and fixed rows, the sorted index, the
// storage pages and the overflow file, and the message form.
#include "db/lib/dbc/dbc_rds.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charsets/tss_cmp.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"

// Stores the rows of a result and gives them back, either delta coded one after the other or as
// fixed-size rows that an index of row numbers can put in order. Both forms go through
// rds_write_at and rds_read_at, which keep the first RDS_IN_MEMORY bytes in pooled pages and the
// rest in a temporary file behind a block cache. A set carries its own cursor (position, bytepos,
// last_read) and the current state of its columns, so rds_rewind comes between filling and
// reading. Keyed inserts only append to the index; settle sorts that tail before the next search,
// positioned insert or read. The page pool and the overflow file names are shared by the sets of
// the process.
uint32_t rds_trace_msgs;

namespace {

void default_error(int, const char* text) { std::fprintf(stderr, "%s", text); }

// A macro, so that the file and line printed are those of the failed check and not of illegal
// itself.
#define RDS_ILLEGAL() illegal(__FILE__, __LINE__)
void illegal(const char* file, int line) { std::fprintf(stderr, "Illegal condition at %s:%d\n", file, line); }

// A text over 511 characters is cut by vsnprintf. The format attribute lets the compiler check the
// arguments of the calls.
void report(int err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report(int err, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  default_error(err, buf);
}

// ---- pages ----

// Pages kept for reuse; they go with the list at the end of the run, or
// when a driver library that holds them is unloaded.
struct page_list {
  std::vector<uint8_t*> pages;
  ~page_list() {
    for (uint8_t* p : pages) delete[] p;
  }
};
// The list is built on first use, so a set created during static initialization can already draw
// on it.
std::vector<uint8_t*>& free_pages() {
  static page_list list;
  return list.pages;
}
// The bytes of a page are not cleared, whether it is new or reused. That works because
// rds_write_at refuses to start beyond bytes_used, so no gap with old bytes can arise. Null when
// memory runs out.
uint8_t* take_page() {
  auto& f = free_pages();
  if (!f.empty()) {
    uint8_t* p = f.back();
    f.pop_back();
    return p;
  }
  return new (std::nothrow) uint8_t[RDS_PAGE];
}
// A set holds pages only below its bytes used (writes go no further than
// them, and every reset of the count to less gives the pages back first),
// so the walk stops there.
void give_pages(RDS* s) {
  // Rounded up to whole pages: with RDS_PAGE + 1 bytes used, two pages are given back. Bytes in
  // the overflow file do not count, hence the inner minimum.
  uint32_t held = std::min<uint32_t>(RDS_PAGES, (std::min(s->bytes_used, RDS_IN_MEMORY) + RDS_PAGE - 1) / RDS_PAGE);
  for (uint32_t i = 0; i < held; i++)
    if (uint8_t*& p = s->pages[i]) {
      free_pages().push_back(p);
      p = nullptr;
    }
}

std::string& overflow_dir() {
  static std::string d;
  return d;
}
// Directory and process id part of the file names, built at the first overflow and kept until
// rds_set_overflow_dir empties it.
std::string overflow_prefix;
// Goes up with each name tried, including names that turn out to be taken.
uint32_t overflow_seq;

}  // namespace

// ---- the sort index ----

void rds_index::rebuild_tree() {
  // A Fenwick tree over the block sizes: tree[i] is the sum of the i & -i blocks that end with
  // block i - 1. Each node passes its sum once to the next span that contains it, so building is
  // linear. Block sizes 3, 5, 2 give tree[1] = 3, tree[2] = 8 and tree[3] = 2.
  size_t n = blocks.size();
  tree.assign(n + 1, 0);
  for (size_t i = 1; i <= n; i++) {
    tree[i] += uint32_t(blocks[i - 1].size());
    size_t up = i + (i & -i);
    if (up <= n) tree[up] += tree[i];
  }
  // A hint equal to the number of blocks means no hint, so the next find descends the tree.
  hint = uint32_t(n);
}

// The block that holds position pos, with the position of its first entry in *start. pos must be
// below total: for pos equal to total the descent ends one past the last block, which is why
// insert handles that case itself.
uint32_t rds_index::find(uint32_t pos, uint32_t* start) {
  if (hint < blocks.size()) {
    if (pos >= hint_start && pos - hint_start < blocks[hint].size()) {
      *start = hint_start;
      return hint;
    }
    // Reading in order leaves a block at its end and goes on in the next one, so trying that block
    // too spares a sequential pass the tree.
    uint32_t next = hint_start + uint32_t(blocks[hint].size());
    if (hint + 1 < blocks.size() && pos >= next && pos - next < blocks[hint + 1].size()) {
      hint_start = *start = next;
      return ++hint;
    }
  }
  // The last block whose first position is at or below pos: descend the
  // tree, taking every span that ends at or below pos.
  size_t n = blocks.size(), i = 0;
  // The number of entries in the blocks taken so far. With block sizes 3, 5, 2 and pos 7: the span
  // of two blocks (8) is too long, the span of one (3) is taken, so the result is block 1 with
  // start 3, and the entry is its fifth.
  uint32_t before = 0;
  size_t step = 1;
  while (step * 2 <= n) step *= 2;
  for (; step; step /= 2)
    if (i + step <= n && before + tree[i + step] <= pos) {
      i += step;
      before += tree[i];
    }
  hint = uint32_t(i);
  hint_start = *start = before;
  return hint;
}

// No range check. The reference lasts until the next insert, assign or reset; writing through it
// changes no block size, so the tree stays right.
uint32_t& rds_index::operator[](uint32_t pos) {
  uint32_t start;
  uint32_t b = find(pos, &start);
  return blocks[b][pos - start];
}

void rds_index::insert(uint32_t pos, uint32_t v) {
  // A plain count kept beside the blocks, which reserve their own room.
  if (total == capacity) capacity += 256;
  uint32_t b;
  // An append to a full last block opens a new block instead of splitting the old one, so entries
  // that arrive in order leave full blocks behind.
  if (blocks.empty() || (pos == total && blocks.back().size() >= 2 * RDS_INDEX_BLOCK)) {
    blocks.emplace_back();
    b = uint32_t(blocks.size() - 1);
    // One more than the limit, because a block holds 2 * RDS_INDEX_BLOCK + 1 entries for a moment
    // before it is split below.
    blocks[b].reserve(2 * RDS_INDEX_BLOCK + 1);
    blocks[b].push_back(v);
    total++;
    rebuild_tree();
    return;
  }
  uint32_t start = 0;
  if (pos == total) {
    b = uint32_t(blocks.size() - 1);
    blocks[b].push_back(v);
  } else {
    b = find(pos, &start);
    blocks[b].insert(blocks[b].begin() + (pos - start), v);
  }
  total++;
  // The lower half keeps RDS_INDEX_BLOCK entries and the new block gets the one more that remains.
  // The blocks behind it move up by one, so the tree has to be rebuilt and not just adjusted.
  if (blocks[b].size() > 2 * RDS_INDEX_BLOCK) {
    std::vector<uint32_t> upper(blocks[b].begin() + RDS_INDEX_BLOCK, blocks[b].end());
    blocks[b].resize(RDS_INDEX_BLOCK);
    upper.reserve(2 * RDS_INDEX_BLOCK + 1);
    blocks.insert(blocks.begin() + b + 1, std::move(upper));
    rebuild_tree();
    return;
  }
  // Block b is node b + 1 of the tree; the loop visits the spans that contain it. With three
  // blocks, an insert into block 0 raises tree[1] and tree[2].
  for (size_t i = size_t(b) + 1; i < tree.size(); i += i & -i) tree[i]++;
  if (hint < blocks.size() && b < hint) hint_start++;
}

void rds_index::reset(uint32_t cap) {
  blocks.clear();
  tree.clear();
  hint = hint_start = total = 0;
  capacity = cap;
}

// A copy: callers change it freely and hand the result back through assign.
std::vector<uint32_t> rds_index::flat() const {
  std::vector<uint32_t> v;
  v.reserve(total);
  for (const auto& b : blocks) v.insert(v.end(), b.begin(), b.end());
  return v;
}

// Fills the blocks only half, so that each can take RDS_INDEX_BLOCK more entries before it splits.
// The capacity does not shrink.
void rds_index::assign(const std::vector<uint32_t>& v) {
  uint32_t cap = std::max(capacity, uint32_t(v.size()));
  reset(cap);
  for (size_t i = 0; i < v.size(); i += RDS_INDEX_BLOCK) {
    size_t n = std::min<size_t>(RDS_INDEX_BLOCK, v.size() - i);
    blocks.emplace_back();
    blocks.back().reserve(2 * RDS_INDEX_BLOCK + 1);
    blocks.back().assign(v.begin() + long(i), v.begin() + long(i + n));
  }
  total = uint32_t(v.size());
  rebuild_tree();
}

namespace {

// ---- the overflow file's cache ----

}  // namespace

// Blocks of the overflow file, each kept in a slot until the slot is
// wanted for another block; `used` orders them for that (least recently
// used first). A dirty block is written out with every other dirty block,
// in runs of consecutive blocks, when one of them has to go.
struct rds_cache {
  struct slot {
    uint32_t block = 0;
    // The slot is newer than the file; its block must be written out before the slot gets another
    // one.
    bool dirty = false;
    // The tick of the last use: the smallest value marks the slot to give up first.
    uint64_t used = 0;
    std::unique_ptr<uint8_t[]> data;
  };
  std::vector<slot> slots;
  std::unordered_map<uint32_t, uint32_t> where;  // block -> slot
  uint64_t tick = 0;
  // Grows only when dirty blocks are written out. A block that starts at or beyond it has nothing
  // in the file yet and is made of zeros instead of being read.
  uint64_t file_len = 0;       // bytes the file holds
  // Starts at -2 because -1 would make a first read of block 0 look like the continuation of an
  // earlier one.
  int64_t last_miss = -2;      // the block read last from the file
};

// Dirty blocks are dropped here, not written; whoever still needs them in the file calls
// rds_flush_overflow first.
void rds_cache_free(rds_cache* c) { delete c; }

namespace {

constexpr uint32_t k_block = RDS_PAGE;
// Count system calls over all sets, a retry after a short transfer included.
uint64_t ovf_reads, ovf_writes;

rds_cache& cache_of(RDS* s) {
  if (!s->cache) s->cache.reset(new rds_cache);
  return *s->cache;
}

// Writes every dirty block, consecutive ones with one call.
int cache_write_dirty(RDS* s) {
  rds_cache& c = cache_of(s);
  // Slot numbers, sorted by the block they hold, so that neighbours in the file become neighbours
  // in this list.
  std::vector<uint32_t> dirty;
  for (uint32_t i = 0; i < c.slots.size(); i++)
    if (c.slots[i].dirty) dirty.push_back(i);
  std::sort(dirty.begin(), dirty.end(), [&](uint32_t a, uint32_t b) { return c.slots[a].block < c.slots[b].block; });
  std::vector<iovec> iov;
  for (size_t i = 0; i < dirty.size();) {
    size_t j = i;
    iov.clear();
    // Collects one run: dirty blocks 4, 5, 6 and 9 take two calls, one for 4 to 6 and one for 9.
    // IOV_MAX is the most buffers that pwritev accepts.
    while (j < dirty.size() && iov.size() < IOV_MAX &&
           c.slots[dirty[j]].block == c.slots[dirty[i]].block + (j - i)) {
      iov.push_back(iovec{c.slots[dirty[j]].data.get(), k_block});
      j++;
    }
    off_t at = off_t(c.slots[dirty[i]].block) * k_block;
    size_t want = iov.size() * k_block;
    ovf_writes++;
    ssize_t w = pwritev(s->ovf_fd, iov.data(), int(iov.size()), at);
    if (w != ssize_t(want)) {
      // a short write leaves the rest to a plain loop
      size_t done = w > 0 ? size_t(w) : 0;
      // Goes on at the first block not written completely. After one and a half blocks, k is 1 and
      // from is half a block; the blocks after it start at 0. A pwritev that failed outright skips
      // the loop and is reported below.
      for (size_t k = done / k_block; k < iov.size() && w >= 0; k++) {
        size_t from = k == done / k_block ? done % k_block : 0;
        for (size_t left = k_block - from; left > 0;) {
          ovf_writes++;
          w = pwrite(s->ovf_fd, static_cast<uint8_t*>(iov[k].iov_base) + from, left, at + off_t(k * k_block + from));
          if (w <= 0) break;
          from += size_t(w);
          left -= size_t(w);
        }
      }
      if (w <= 0) {
        report(errno, "swrite error %d", errno);
        return -1;
      }
    }
    c.file_len = std::max<uint64_t>(c.file_len, uint64_t(at) + want);
    // Only now, after the whole run is in the file. When a later run fails, its blocks stay dirty
    // in the cache and a later call tries them again.
    for (size_t k = i; k < j; k++) c.slots[dirty[k]].dirty = false;
    i = j;
  }
  return 0;
}

// A slot for another block: a new one while there is room, else the least
// recently used, written out first when it is dirty.
int32_t cache_free_slot(RDS* s) {
  // The slot still carries the values of its last use: the caller sets its block, its tick and its
  // entry in `where`. -1 when memory runs out or the dirty blocks cannot be written.
  rds_cache& c = cache_of(s);
  if (c.slots.size() < RDS_CACHE_BLOCKS) {
    // Growing the vector moves the slots but not the buffers they own, so the buffer addresses
    // that cache_load has collected stay valid.
    c.slots.emplace_back();
    c.slots.back().data.reset(new (std::nothrow) uint8_t[k_block]);
    if (!c.slots.back().data) {
      c.slots.pop_back();
      return -1;
    }
    return int32_t(c.slots.size() - 1);
  }
  uint32_t victim = 0;
  for (uint32_t i = 1; i < c.slots.size(); i++)
    if (c.slots[i].used < c.slots[victim].used) victim = i;
  if (c.slots[victim].dirty && cache_write_dirty(s) != 0) return -1;
  // Without this, a lookup of the old block would find the slot with the bytes of the new one.
  c.where.erase(c.slots[victim].block);
  return int32_t(victim);
}

// Reads blocks [first, first + n) of the file into fresh slots (their
// bytes beyond the file are zeros); the slot of `first`, or -1.
int32_t cache_load(RDS* s, uint32_t first, uint32_t n) {
  // None of the blocks may be in the cache already, or one block would have two slots; cache_block
  // sees to that by shortening n.
  rds_cache& c = cache_of(s);
  std::vector<int32_t> got;
  std::vector<iovec> iov;
  for (uint32_t b = first; b < first + n; b++) {
    int32_t i = cache_free_slot(s);
    if (i < 0) return -1;
    c.slots[size_t(i)].block = b;
    c.slots[size_t(i)].dirty = false;
    // Stamped at once, so that the next turn of the loop does not choose this slot as the least
    // recently used.
    c.slots[size_t(i)].used = ++c.tick;
    std::memset(c.slots[size_t(i)].data.get(), 0, k_block);
    c.where[b] = uint32_t(i);
    got.push_back(i);
    iov.push_back(iovec{c.slots[size_t(i)].data.get(), k_block});
  }
  uint64_t at = uint64_t(first) * k_block;
  // The bytes of the range that the file really holds. With a file of five blocks, first 4 and n 4
  // it is one block, and the other three stay zeros. The inner minimum keeps the unsigned
  // subtraction from wrapping when the range starts beyond the file.
  size_t want = size_t(std::min<uint64_t>(c.file_len - std::min(c.file_len, at), uint64_t(n) * k_block));
  size_t done = 0;
  // preadv may return less than asked for, so the list of buffers is cut anew at the byte reached
  // and the rest is read again.
  while (done < want) {
    // the iovecs from the byte reached on
    std::vector<iovec> rest;
    size_t skip = done;
    for (const iovec& v : iov) {
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      rest.push_back(iovec{static_cast<uint8_t*>(v.iov_base) + skip, v.iov_len - skip});
      skip = 0;
    }
    ovf_reads++;
    ssize_t r = preadv(s->ovf_fd, rest.data(), int(rest.size()), off_t(at + done));
    if (r <= 0) {
      // An end of file before file_len sets no errno, so one is supplied for the message.
      if (r == 0) errno = EIO;
      report(errno, "sread error %d", errno);
      // These slots are not completely filled; left in `where`, they would be taken for loaded
      // blocks.
      for (int32_t i : got) c.where.erase(c.slots[size_t(i)].block);
      return -1;
    }
    done += size_t(r);
  }
  c.last_miss = int64_t(first + n - 1);
  return got.front();
}

// The cached block `b` of the overflow file: read from the file unless it
// is to be written whole or lies beyond what the file holds.
uint8_t* cache_block(RDS* s, uint32_t b, bool whole) {
  // The pointer returned is good until a later call gives the slot to another block, so cache_io
  // copies before it asks for the next one. Null when no slot can be had or the read fails.
  rds_cache& c = cache_of(s);
  auto it = c.where.find(b);
  int32_t i;
  if (it != c.where.end()) {
    i = int32_t(it->second);
  } else if (whole || uint64_t(b) * k_block >= c.file_len) {
    i = cache_free_slot(s);
    if (i < 0) return nullptr;
    c.slots[size_t(i)].block = b;
    c.slots[size_t(i)].dirty = false;
    std::memset(c.slots[size_t(i)].data.get(), 0, k_block);
    c.where[b] = uint32_t(i);
  } else {
    // going on where the last read left off: read ahead
    uint32_t n = int64_t(b) == c.last_miss + 1 ? RDS_READ_AHEAD : 1;
    uint64_t in_file = (c.file_len + k_block - 1) / k_block;
    // The condition above has shown that b lies inside the file, so the subtraction cannot go
    // below zero.
    n = uint32_t(std::min<uint64_t>(n, in_file - b));
    // Stops before the first block that is cached already: its slot may be dirty, and a second
    // copy from the file would be older.
    for (uint32_t k = 1; k < n; k++)
      if (c.where.count(b + k)) n = k;
    i = cache_load(s, b, n);
    if (i < 0) return nullptr;
  }
  c.slots[size_t(i)].used = ++c.tick;
  return c.slots[size_t(i)].data.get();
}

// Bytes [at, at + n) of the overflow file out of or into the cache.
int cache_io(RDS* s, uint64_t at, uint8_t* data, uint32_t n, bool write) {
  // Cuts the range at block boundaries: 30 bytes from offset k_block - 10 are 10 bytes of block 0
  // and then 20 of block 1.
  while (n > 0) {
    uint32_t b = uint32_t(at / k_block), in = uint32_t(at % k_block);
    uint32_t k = std::min(n, k_block - in);
    // Only a write that covers the whole block can do without its old bytes; a partial one needs
    // them around the new ones.
    uint8_t* p = cache_block(s, b, write && k == k_block);
    if (!p) return -1;
    if (write) {
      std::memcpy(p + in, data, k);
      rds_cache& c = cache_of(s);
      c.slots[c.where[b]].dirty = true;
    } else {
      std::memcpy(data, p + in, k);
    }
    at += k;
    data += k;
    n -= k;
  }
  return 0;
}

// ---- row helpers ----

uint32_t be32(const uint8_t* p) { return al_get_be32(p); }
void put_be32(uint8_t* p, uint32_t v) { al_put_be32(p, v); }
uint16_t be16(const uint8_t* p) { return uint16_t(al_get_be16(p)); }

// Two bits for each column, rounded up to whole bytes: five columns take two bytes.
uint32_t packed_size(const RDS* s) { return (uint32_t(s->nr_cols) + 3) / 4; }

// The code stored in the packed states. compare_rows orders by it too, so values come before
// unreferenced, cleared and null columns. -1 when the state bits are not exactly one known state.
int state_code(uint8_t state) {
  switch (state & RDS_STATE_MASK) {
    case RDS_VALUE: return 0;
    case RDS_UNREF: return 1;
    case RDS_CLEAR: return 2;
    case RDS_NULL: return 3;
    default: return -1;
  }
}
// The way back from code to state; its order must match state_code.
const uint8_t k_code_state[4] = {RDS_VALUE, RDS_UNREF, RDS_CLEAR, RDS_NULL};

// Packs the states that the set's columns have now. They are no part of the row passed to the
// inserts, so the caller sets them before it adds the row.
int pack_states(const RDS* s, uint8_t* out) {
  std::memset(out, 0, packed_size(s));
  for (uint16_t i = 0; i < s->nr_cols; i++) {
    int c = state_code(s->cols[i].state);
    if (c < 0) {
      RDS_ILLEGAL();
      return -1;
    }
    // Column index 5 goes to byte 1, shifted by 2 bits.
    out[i / 4] = uint8_t(out[i / 4] | c << (2 * (i % 4)));
  }
  return 0;
}
void unpack_states(RDS* s, const uint8_t* in) {
  for (uint16_t i = 0; i < s->nr_cols; i++) {
    rds_col& c = s->cols[i];
    // Keeps the column's bits under 0xB8 and replaces the state bits by the one state that was
    // stored.
    c.state = uint8_t((c.state & 0xB8) | k_code_state[(in[i / 4] >> (2 * (i % 4))) & 3]);
  }
}
int packed_code(const uint8_t* states, uint16_t col) { return (states[col / 4] >> (2 * (col % 4))) & 3; }

// Trailing blanks are not stored for type 7.
uint32_t text_length(const uint8_t* p, uint32_t width) {
  while (width > 0 && p[width - 1] == ' ') width--;
  return width;
}

// ---- delta coding ----

// Codes a row against the previous one (the set's row buffer).
uint32_t code_row(RDS* s, const uint8_t* row, uint8_t* out) {
  // The form of a row: its number from 1 in four bytes, then for each changed column its number
  // from 1 in two bytes, a state byte and, for a value, the bytes. Types of kind RDS_LTEXT have a
  // two-byte length before them. The row number is not 0, which decode_row takes for the end mark.
  bool first = s->tot_entry == 0;
  put_be32(out, s->tot_entry + 1);
  uint32_t n = 4;
  int32_t last = -1;
  for (uint16_t i = 0; i < s->nr_cols; i++) {
    rds_col& c = s->cols[i];
    uint8_t st = c.state & RDS_STATE_MASK;
    const uint8_t* v = row + c.offset;
    bool entry;
    // The first row gets an entry for each column, so that decoding needs nothing before it. A
    // value that follows another state is written even when its bytes equal those in the row
    // buffer.
    if (st != RDS_VALUE)
      entry = first || st != (c.prev_state & RDS_STATE_MASK);
    else
      entry = first || (c.prev_state & RDS_STATE_MASK) != RDS_VALUE ||
              std::memcmp(v, s->rowbuf.data() + c.offset, c.width()) != 0;
    c.prev_state = c.state;
    if (!entry) continue;
    out[n++] = uint8_t((i + 1) >> 8);
    out[n++] = uint8_t(i + 1);
    // Remembers where the latest state byte is, because which entry is the last one is known only
    // after the loop.
    last = int32_t(n);
    out[n++] = st == RDS_VALUE ? uint8_t(RDS_VALUE) : uint8_t(c.state & ~RDS_LAST);
    if (st != RDS_VALUE) continue;
    if (c.type == RDS_LTEXT) {
      uint32_t len = text_length(v, c.width());
      out[n++] = uint8_t(len >> 8);
      out[n++] = uint8_t(len);
      std::memcpy(out + n, v, len);
      n += len;
    } else {
      std::memcpy(out + n, v, c.width());
      n += c.width();
    }
  }
  // A row equal to the one before still needs an entry, since decode_row reads at least one. This
  // one names column 1 and has no value bytes behind it.
  if (last < 0) {
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 0x30;
  } else {
    out[last] |= RDS_LAST;
  }
  // The row becomes the one that the next call compares with.
  std::memcpy(s->rowbuf.data(), row, s->data_size);
  return n;
}

// Decodes one coded row into the row buffer: its length, 0 for the end
// mark, -1 for a row that does not fit its set.
int32_t decode_row(RDS* s, const uint8_t* in, uint32_t avail) {
  // Columns without an entry keep what the previous row left in the row buffer, so rows can be
  // decoded only in order, beginning after a rewind.
  if (avail < 4) return -1;
  if (be32(in) == 0) return 0;
  uint32_t n = 4;
  for (;;) {
    if (n + 3 > avail) return -1;
    uint16_t num = be16(in + n);
    uint8_t st = in[n + 2];
    n += 3;
    // Column numbers start at 1; this check also guards the index into cols below.
    if (num == 0 || num > s->nr_cols) return -1;
    rds_col& c = s->cols[num - 1];
    // An entry with state bits sets a new state; one without them leaves the column's state and
    // takes over only the other flags.
    if (st & RDS_STATE_MASK)
      c.state = uint8_t(st & ~RDS_LAST);
    else
      c.state = uint8_t((c.state & RDS_STATE_MASK) | (st & 0xA8));
    if (st & RDS_VALUE) {
      uint8_t* dst = s->rowbuf.data() + c.offset;
      if (c.type == RDS_LTEXT) {
        if (n + 2 > avail) return -1;
        uint32_t len = be16(in + n);
        n += 2;
        if (len > c.width() || n + len > avail) return -1;
        std::memcpy(dst, in + n, len);
        // Puts back the blanks that code_row left out: "abc" in a column of 10 is coded with
        // length 3 and gets 7 blanks here.
        std::memset(dst + len, ' ', c.width() - len);
        n += len;
      } else {
        if (n + c.width() > avail) return -1;
        std::memcpy(dst, in + n, c.width());
        n += c.width();
      }
    }
    if (st & RDS_LAST) return int32_t(n);
  }
}

// ---- comparing ----

// Texts by their sort weights over the column's width, trailing blanks not
// counted: the order and equality of the query engine's comparisons.
int text_compare(const rds_col& c, const uint8_t* a, const uint8_t* b) {
  return TSSmbs_blank_cmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), int32_t(c.width()),
                          "qp_strcmp_len");
}

// Negative, zero or positive. Integers are stored big-endian and so are decoded before comparing;
// comparing the bytes would put negative numbers after positive ones.
int compare_values(const rds_col& c, const uint8_t* a, const uint8_t* b) {
  switch (c.type) {
    case RDS_U8: return int(a[0]) - int(b[0]);
    case RDS_I16: {
      int16_t x = int16_t(be16(a)), y = int16_t(be16(b));
      return (x > y) - (x < y);
    }
    case RDS_I32: {
      int32_t x = int32_t(be32(a)), y = int32_t(be32(b));
      return (x > y) - (x < y);
    }
    case RDS_FLOAT:
    case RDS_DOUBLE: {
      double x, y;
      // Copied out first, as a value in a row need not be aligned for its type.
      uint8_t ta[8], tb[8];
      size_t n = c.type == RDS_FLOAT ? 4 : 8;
      std::memcpy(ta, a, n);
      std::memcpy(tb, b, n);
      if (n == 4) {
        float fx, fy;
        std::memcpy(&fx, ta, 4);
        std::memcpy(&fy, tb, 4);
        x = fx;
        y = fy;
      } else {
        std::memcpy(&x, ta, 8);
        std::memcpy(&y, tb, 8);
      }
      // A NaN is neither greater nor less, so it counts as equal to every number.
      return (x > y) - (x < y);
    }
    case RDS_TEXT:
    case RDS_LTEXT:
      return text_compare(c, a, b);
    default: report(0, "Unknown type %u in rds_compare_col", c.type); return 0;
  }
}

// Keys are column numbers from 1, negative for descending order: {-2, 1} sorts by column 2
// downwards, then by column 1. States take part only when both rows bring them.
int compare_rows(const RDS* s, const uint8_t* a, const uint8_t* sa, const uint8_t* b, const uint8_t* sb,
                 const std::vector<int16_t>& keys) {
  auto one = [&](int16_t k) {
    int col = (k < 0 ? -k : k) - 1;
    // A key that names no column of the set counts as equal and leaves the decision to the next
    // one.
    if (col < 0 || col >= s->nr_cols) return 0;
    const rds_col& c = s->cols[size_t(col)];
    int r = 0;
    if (sa && sb) {
      int ca = packed_code(sa, uint16_t(col)), cb = packed_code(sb, uint16_t(col));
      // Different states decide by their code alone. Two equal states that are not a value are
      // equal whatever bytes lie in the row.
      if (ca != cb) r = ca > cb ? 1 : -1;
      else if (ca != 0) r = 0;
      else r = compare_values(c, a + c.offset, b + c.offset);
    } else {
      r = compare_values(c, a + c.offset, b + c.offset);
    }
    return k < 0 ? -r : r;
  };
  // Without keys the rows are compared over their columns from first to last, ascending.
  if (keys.empty()) {
    for (int16_t k = 1; k <= int16_t(s->nr_cols); k++)
      if (int r = one(k)) return r;
    return 0;
  }
  for (int16_t k : keys)
    if (int r = one(k)) return r;
  return 0;
}

// Where a fixed row lives.
uint32_t row_offset(const RDS* s, uint32_t rownr) {
  // The distance between rows: with states it is full_size, to which rds_create has added the
  // packed states, else just the data.
  return rownr * ((s->flags & RDS_STATES) ? s->full_size : s->data_size);
}

// Overwrites a stored row or adds one directly behind the last; a row number further on would
// leave a gap and is refused. The states written are those of the set's columns at this moment.
int write_fixed(RDS* s, uint32_t rownr, const uint8_t* row) {
  uint32_t off = row_offset(s, rownr);
  if (off > s->bytes_used) {
    RDS_ILLEGAL();
    return -1;
  }
  if (rds_write_at(s, off, row, s->data_size) != 0) return -1;
  if (s->flags & RDS_STATES) {
    uint8_t st[RDS_MAX_ROW / 4 + 1];
    if (pack_states(s, st) != 0) return -1;
    if (rds_write_at(s, off + s->data_size, st, packed_size(s)) != 0) return -1;
  }
  return 0;
}

// Pass null for states when only the data is wanted; a set without states leaves that buffer
// untouched.
int read_fixed(RDS* s, uint32_t rownr, uint8_t* row, uint8_t* states) {
  uint32_t off = row_offset(s, rownr);
  if (rds_read_at(s, off, row, s->data_size) != 0) return -1;
  if ((s->flags & RDS_STATES) && states && rds_read_at(s, off + s->data_size, states, packed_size(s)) != 0) return -1;
  return 0;
}

// Orders the index entries that keyed inserts appended, with the sorted
// ones before them: one stable sort over the key columns of every stored
// row, read once in storage order into a buffer of the key columns' bytes
// (and value states): rows of equal keys keep the order they came in.
// Deleted entries are dropped first. Cost: O(n log n) comparisons and a
// transient buffer of the key columns of the set's rows. -1 when a row
// cannot be read (the index stays as it was).
int settle(RDS* s) {
  if (s->sorted >= s->tot_entry || !(s->flags & RDS_INDEX)) {
    s->sorted = s->tot_entry;
    return 0;
  }
  {
    std::vector<uint32_t> entries = s->index.flat();
    // The mark RDS_DELETED is no row number, and the code below uses the entries as row numbers.
    // Compacting also corrects sorted and tot_entry, which are read again afterwards.
    if (std::find(entries.begin(), entries.end(), RDS_DELETED) != entries.end()) rds_compact_index(s);
  }
  const std::vector<int16_t>& keys = s->sort_keys;
  bool states = (s->flags & RDS_STATES) != 0;
  // the key record: each key column's bytes, then one state code each
  std::vector<rds_col> kc;
  // The key numbers within the record, with their signs. Sorting by column 3 descending and then
  // column 1 puts column 3 first in the record, and kk becomes {-1, 2}.
  std::vector<int16_t> kk;
  uint32_t width = 0;
  for (int16_t k : keys) {
    int col = (k < 0 ? -k : k) - 1;
    if (col < 0 || col >= s->nr_cols) continue;
    rds_col c = s->cols[size_t(col)];
    c.offset = uint16_t(width);
    width += c.width();
    kc.push_back(c);
    kk.push_back(k < 0 ? int16_t(-int16_t(kc.size())) : int16_t(kc.size()));
  }
  uint32_t rec = width + (states ? uint32_t(kc.size()) : 0);
  uint32_t rows = 0;
  // The buffer is addressed by row number, so it must reach the highest one in the index, even
  // when deletions have left fewer entries than that.
  for (uint32_t r : s->index.flat()) rows = std::max(rows, r + 1);
  std::vector<uint8_t> buf(size_t(rows) * rec);
  uint8_t row[RDS_MAX_ROW];
  uint8_t st[RDS_MAX_ROW / 4 + 1];
  // Storage order lets the overflow cache read ahead; fetching rows during the comparisons would
  // jump about in the file.
  for (uint32_t r = 0; r < rows && rec; r++) {
    if (read_fixed(s, r, row, states ? st : nullptr) != 0) return -1;
    uint8_t* to = buf.data() + size_t(r) * rec;
    for (size_t j = 0; j < kc.size(); j++) {
      int16_t k = keys[j];
      const rds_col& c = s->cols[size_t((k < 0 ? -k : k) - 1)];
      std::memcpy(to + kc[j].offset, row + c.offset, c.width());
      if (states) to[width + j] = uint8_t(packed_code(st, uint16_t((k < 0 ? -k : k) - 1)));
    }
  }
  // Must order exactly as compare_rows does, states first and then values, or the binary search of
  // rds_search would miss rows.
  auto less = [&](uint32_t a, uint32_t b) {
    const uint8_t* x = buf.data() + size_t(a) * rec;
    const uint8_t* y = buf.data() + size_t(b) * rec;
    for (size_t j = 0; j < kc.size(); j++) {
      int r = 0;
      if (states && x[width + j] != y[width + j]) r = x[width + j] > y[width + j] ? 1 : -1;
      else if (!states || x[width + j] == 0) r = compare_values(kc[j], x + kc[j].offset, y + kc[j].offset);
      if (kk[j] < 0) r = -r;
      if (r) return r < 0;
    }
    return false;
  };
  std::vector<uint32_t> order = s->index.flat();
  // The entries before mid are in order already, so only the tail is sorted and then merged in.
  // With 1000 sorted entries and 10 new ones, just the 10 are sorted. Both steps are stable, so an
  // older row stays before a new one with the same key.
  auto mid = order.begin() + s->sorted;
  std::stable_sort(mid, order.end(), less);
  std::inplace_merge(order.begin(), mid, order.end(), less);
  s->index.assign(order);
  s->sorted = s->tot_entry;
  return 0;
}

}  // namespace

// Turns a dictionary type into a storage type and width. A result with type 0 means the dictionary
// type is unknown, and rds_create_for_columns tests for it.
rds_col rds_col_from_dict(const rds_dict_col& d, uint16_t offset) {
  rds_col c{};
  c.offset = offset;
  c.state = c.prev_state = RDS_VALUE;
  uint16_t dept = d.dept >= 2 ? d.dept : 1;
  c.dept = 1;
  switch (d.type) {
    case 1: case 11: c.type = RDS_U8; c.size = 1; break;
    case 2: c.type = RDS_I16; c.size = 2; break;
    case 3: case 7: case 8: case 9: case 10: case 12: c.type = RDS_I32; c.size = 4; break;
    case 4: c.type = RDS_FLOAT; c.size = 4; break;
    case 5: c.type = RDS_DOUBLE; c.size = 8; break;
    case 6: case 14:
      // Only a single text of more than 8 bytes gets the form without trailing blanks. Size 30
      // with depth 1 is an RDS_LTEXT of 30; size 30 with depth 3 is an RDS_TEXT of three elements
      // of 10.
      c.type = dept == 1 && d.size > 8 ? RDS_LTEXT : RDS_TEXT;
      c.size = uint16_t(d.size / dept);
      c.dept = dept;
      return c;
    default: RDS_ILLEGAL(); c.type = 0; return c;
  }
  c.dept = dept;
  return c;
}

RDS* rds_create(uint32_t full_size, uint32_t data_size, uint16_t nr_cols, const rds_col* cols, uint32_t flags) {
  uint32_t mode = flags & RDS_MODE;
  // An unknown mode is only reported; the set is created all the same.
  if (mode != RDS_DELTA && mode != RDS_FIXED && mode != RDS_SORTED)
    std::fprintf(stderr, "Illegal flag for RDS: %o (%o)\n", mode, flags);
  // The functions here read rows into stack buffers of RDS_MAX_ROW bytes, so a larger row must not
  // get into a set.
  if (full_size > RDS_MAX_ROW || data_size > RDS_MAX_ROW) {
    Log_mesg(LOG_HERE, "rds", 0, "Rds size (%u,%u) exceeds internal limit (%u)\n", full_size, data_size, RDS_MAX_ROW);
    return nullptr;
  }
  for (uint16_t i = 0; i < nr_cols; i++)
    if (cols[i].type < RDS_U8 || cols[i].type > RDS_LTEXT || cols[i].offset + cols[i].width() > data_size) {
      RDS_ILLEGAL();
      return nullptr;
    }
  RDS* s = new (std::nothrow) RDS;
  if (!s) return nullptr;
  s->flags = flags | RDS_OWN_POOL;
  s->nr_cols = nr_cols;
  s->full_size = uint16_t(full_size);
  s->data_size = uint16_t(data_size);
  // Copied, so the caller's array may go away after the call.
  s->cols.assign(cols, cols + nr_cols);
  for (rds_col& c : s->cols) c.state = c.prev_state = RDS_VALUE;
  if (mode == RDS_DELTA) s->rowbuf.assign(data_size, 0);
  if (flags & RDS_STATES) {
    s->rowbuf.assign(packed_size(s), 0);
    s->full_size = uint16_t(s->full_size + packed_size(s));
  }
  if (flags & RDS_INDEX) s->index.reset(256);
  return s;
}

RDS* rds_create_for_columns(const std::vector<rds_dict_col>& cols, const std::vector<uint16_t>& offsets) {
  std::vector<rds_col> d;
  uint32_t data = 12, full = 4;
  // Three integers at offsets 0, 4 and 8 come before the dictionary columns, whose own offsets are
  // therefore moved by 12.
  for (int i = 0; i < 3; i++) d.push_back(rds_col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, uint16_t(4 * i), 1});
  for (size_t i = 0; i < cols.size(); i++) {
    rds_col c = rds_col_from_dict(cols[i], uint16_t(12 + offsets[i]));
    if (!c.type) return nullptr;
    d.push_back(c);
    data = std::max<uint32_t>(data, c.offset + c.width());
  }
  // The longest form code_row can give: 4 bytes of row number, then for each column 3 bytes of
  // head, its width and 2 for a text length. With one text of 30 bytes that is 4 + 3 * 7 + 35 =
  // 60, while the plain row has 42. rds_next_row reads at most this much for a row.
  for (const rds_col& c : d) full += 3 + c.width() + (c.type == RDS_LTEXT ? 2 : 0);
  return rds_create(full, data, uint16_t(d.size()), d.data(), RDS_DELTA);
}

void rds_clear(RDS* s, int force) {
  // A set with RDS_KEEP survives an ordinary clear and is emptied only with force.
  if (!s || ((s->flags & RDS_KEEP) && !force)) return;
  if (s->tot_entry == 0 && s->bytes_used == 0) return;
  close_overflow_file(s);
  give_pages(s);
  s->changes++;
  // The row buffer keeps its old bytes; with tot_entry at 0, code_row writes each column of the
  // next row without looking at them.
  s->bytepos = s->tot_entry = s->position = s->bytes_used = s->sorted = 0;
  s->last_read = -1;
  if (s->flags & RDS_INDEX) s->index.reset(s->index.size());
  for (rds_col& c : s->cols) c.state = c.prev_state = RDS_VALUE;
}

void rds_free(RDS* s) {
  if (!s) return;
  close_overflow_file(s);
  give_pages(s);
  delete s;
}

// Frees only the pages waiting in the pool; those held by a set come back with rds_clear or
// rds_free.
void rds_release_free_pages() {
  for (uint8_t* p : free_pages()) delete[] p;
  free_pages().clear();
}

// ---- storage ----

int rds_write_at(RDS* s, uint32_t offset, const uint8_t* data, uint32_t n) {
  // Overwriting and appending are both allowed, and a write may do both at once, but it may not
  // start beyond the bytes used.
  if (offset > s->bytes_used) {
    RDS_ILLEGAL();
    report(0, "W: Part of overflow skipped (tot %u offset %u)\n", s->bytes_used, offset);
    return -1;
  }
  if (n == 0) {
    RDS_ILLEGAL();
    return -1;
  }
  // Raised before the pages are filled, so that give_pages also finds a page taken here when a
  // later step fails.
  if (offset + n > s->bytes_used) s->bytes_used = offset + n;
  s->changes++;
  // Fills the pages first; what remains continues at the start of the file. Of 300 bytes written
  // at RDS_IN_MEMORY - 100, the last page gets 100 and the file 200 from its offset 0.
  while (n > 0 && offset < RDS_IN_MEMORY) {
    uint32_t page = offset / RDS_PAGE, in = offset % RDS_PAGE;
    if (!s->pages[page] && !(s->pages[page] = take_page())) return -1;
    uint32_t k = std::min(n, RDS_PAGE - in);
    std::memcpy(s->pages[page] + in, data, k);
    offset += k;
    data += k;
    n -= k;
  }
  if (n == 0) return 0;
  if (s->ovf_fd < 0 && open_overflow_file(s) != 0) return -1;
  // The cast only serves the shared signature: with write true, cache_io reads from data and does
  // not change it.
  return cache_io(s, offset - RDS_IN_MEMORY, const_cast<uint8_t*>(data), n, true);
}

int rds_read_at(RDS* s, uint32_t offset, uint8_t* data, uint32_t n) {
  if (offset > s->bytes_used) {
    RDS_ILLEGAL();
    report(0, "R: Part of overflow skipped (tot %u offset %u)\n", s->bytes_used, offset);
    return -1;
  }
  // A read across the end is cut short and still returns 0, with the rest of the buffer untouched.
  // One that starts exactly at the end has nothing left and fails below.
  if (offset + n > s->bytes_used) n = s->bytes_used - offset;
  if (n == 0) {
    RDS_ILLEGAL();
    return -1;
  }
  while (n > 0 && offset < RDS_IN_MEMORY) {
    uint32_t page = offset / RDS_PAGE, in = offset % RDS_PAGE;
    // A result of its own for a page that was not written; rds_write_msg replaces it by zeros,
    // read_fixed treats it as a failure.
    if (!s->pages[page]) return 1;
    uint32_t k = std::min(n, RDS_PAGE - in);
    std::memcpy(data, s->pages[page] + in, k);
    offset += k;
    data += k;
    n -= k;
  }
  if (n == 0 || s->ovf_fd < 0) return 0;
  return cache_io(s, offset - RDS_IN_MEMORY, data, n, false);
}

// The blocks stay in the cache, now clean. 0 as well when the set has nothing in a file.
int rds_flush_overflow(RDS* s) { return s && s->ovf_fd >= 0 && s->cache ? cache_write_dirty(s) : 0; }

void rds_overflow_calls(uint64_t* reads, uint64_t* writes) {
  *reads = ovf_reads;
  *writes = ovf_writes;
}

void rds_set_overflow_dir(const char* dir) {
  overflow_dir() = dir ? dir : "";
  // The next overflow file then builds its name from the new directory. Files already open keep
  // their full name in ovf_name, so they are still removed correctly.
  overflow_prefix.clear();
}
uint32_t rds_overflow_sequence() { return overflow_seq; }

int open_overflow_file(RDS* s) {
  // Process 1234 gets names such as qp001234.00000000, with the sequence in hexadecimal.
  if (overflow_prefix.empty()) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, "%s/qp%06d.", overflow_dir().empty() ? al_tmpdir() : overflow_dir().c_str(),
                  int(getpid()));
    overflow_prefix = buf;
  }
  for (;;) {
    char seq[16];
    std::snprintf(seq, sizeof seq, "%08X", overflow_seq++);
    std::string path = overflow_prefix + seq;
    // Private to this run: created exclusively, for this user only.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      s->ovf_fd = fd;
      s->ovf_name = path;
      return 0;
    }
    // The name exists already: the sequence has moved on, so the next turn tries another one.
    if (errno == EEXIST) continue;
    // Saved, because the logging calls may change errno before the second message uses it.
    int e = errno;
    Log_mesg(LOG_HERE, "open_overflow_file", 0, "Can't create overflow-file <%s>, errno %d", path.c_str(), e);
    report(304, "Can't open %s (error %d)", path.c_str(), e);
    return -1;
  }
}

void close_overflow_file(RDS* s) {
  // Unwritten blocks can be dropped, since the file is deleted right below.
  s->cache.reset();
  if (s->ovf_fd < 0) return;
  ::close(s->ovf_fd);
  ::unlink(s->ovf_name.c_str());
  s->ovf_fd = -1;
  s->ovf_name.clear();
}

// ---- rows ----

int rds_add_row(RDS* s, const uint8_t* row) {
  if (!s || !row) {
    RDS_ILLEGAL();
    return -1;
  }
  uint32_t mode = s->flags & RDS_MODE;
  if (mode == RDS_DELTA) {
    uint8_t coded[RDS_MAX_ROW + 8];
    uint32_t n = code_row(s, row, coded);
    if (rds_write_at(s, s->bytepos, coded, n) != 0) return -1;
    s->bytepos += n;
  } else if (mode == RDS_SORTED) {
    // A sorted set needs an index entry for each row, which only the insert functions make.
    RDS_ILLEGAL();
    return -1;
  } else if (write_fixed(s, s->position, row) != 0) {
    return -1;
  }
  s->tot_entry++;
  s->position++;
  return 0;
}

namespace {

// rds_insert_at on an index in order (or one whose unsorted tail the
// caller keeps): an insert at a position keeps the order it had.
int insert_entry(RDS* s, const uint8_t* row, uint32_t pos, int replace) {
  // A new entry may go directly behind the last one, a replacement must name an existing entry.
  if (pos > s->tot_entry || (replace && pos >= s->tot_entry)) {
    report(0, "InsIdx too large (rds->tot_entry %u ins_idx %u)\n", s->tot_entry, pos);
    return -1;
  }
  uint32_t rownr;
  if (replace) {
    // Overwrites the stored row in place; the index does not change.
    rownr = s->index[pos];
  } else {
    rownr = s->tot_entry;
    s->index.insert(pos, rownr);
    // Without an unsorted tail, sorted moves along with the number of entries and settle has
    // nothing to do afterwards. With a tail it stays, and rds_insert_keyed sets it back itself.
    if (s->sorted >= s->tot_entry) s->sorted = s->tot_entry + 1;
    s->tot_entry++;
    s->position++;
  }
  return write_fixed(s, rownr, row);
}

}  // namespace

int rds_insert_at(RDS* s, const uint8_t* row, uint32_t pos, int replace) {
  if (!s || !row || !(s->flags & RDS_INDEX)) {
    RDS_ILLEGAL();
    return -1;
  }
  // Settled first, so that pos refers to the final order. A position from rds_search fits, because
  // the search settles too.
  if (settle(s) != 0) return -1;
  return insert_entry(s, row, pos, replace);
}

// 1 with the position of a matching row, 0 with the position where the row would belong, -1 on
// failure. Other keys than the sort keys work only if the index is in order by them as well, such
// as the leading sort keys.
int rds_search(RDS* s, const uint8_t* row, uint32_t* pos, const uint8_t* states, const std::vector<int16_t>* keys) {
  if (!s || !row || !(s->flags & RDS_INDEX)) {
    RDS_ILLEGAL();
    return -1;
  }
  *pos = 0;
  if (settle(s) != 0) return -1;
  if (s->tot_entry == 0) return 0;
  const std::vector<int16_t>& k = keys ? *keys : s->sort_keys;
  uint8_t stored[RDS_MAX_ROW];
  uint8_t st[RDS_MAX_ROW / 4 + 1];
  bool with_states = (s->flags & RDS_STATES) && states;
  // Signed and wider than the positions, as high becomes -1 when the row belongs before the first
  // entry.
  int64_t low = 0, high = int64_t(s->tot_entry) - 1, mid = 0;
  int r = 0;
  // Searching 25 among 10, 20, 30: 20 is too small, then 30 is too large, so the loop ends with
  // mid 2, the place between 20 and 30. Among rows of equal keys the one met first is returned,
  // not necessarily the first in order.
  while (low <= high) {
    mid = (low + high) >> 1;
    if (read_fixed(s, s->index[size_t(mid)], stored, with_states ? st : nullptr) != 0) return -1;
    r = compare_rows(s, row, with_states ? states : nullptr, stored, with_states ? st : nullptr, k);
    if (r == 0) {
      *pos = uint32_t(mid);
      return 1;
    }
    if (r < 0) high = mid - 1;
    else low = mid + 1;
  }
  *pos = uint32_t(r < 0 ? mid : mid + 1);
  return 0;
}

int rds_insert_keyed(RDS* s, const uint8_t* row) {
  if (!s) return -1;
  if (s->sort_keys.empty()) {
    RDS_ILLEGAL();
    // Without sort keys the row simply goes to the end, in order of arrival.
    return rds_insert_at(s, row, s->tot_entry, 0);
  }
  if (!row || !(s->flags & RDS_INDEX)) {
    RDS_ILLEGAL();
    return -1;
  }
  // appended; the next search or read puts it after the rows of its key
  // that came before it
  uint32_t sorted = std::min(s->sorted, s->tot_entry);
  int r = insert_entry(s, row, s->tot_entry, 0);
  // insert_entry may have counted the new entry as sorted. Setting the old value back makes it
  // part of the tail, so that many inserts cost one sort instead of a search each.
  s->sorted = sorted;
  return r;
}

// Keeps one row for each key: a row whose key is present is dropped, and the result is 0 just as
// for an insert.
int rds_insert_sorted(RDS* s, const uint8_t* row) {
  if (!s) return -1;
  uint8_t st[RDS_MAX_ROW / 4 + 1];
  bool states = (s->flags & RDS_STATES) && pack_states(s, st) == 0;
  uint32_t pos;
  int r = rds_search(s, row, &pos, states ? st : nullptr, nullptr);
  if (r < 0) return -1;
  return r == 1 ? 0 : rds_insert_at(s, row, pos, 0);
}

int rds_rewind(RDS* s) {
  if (!s) return -1;
  s->position = 0;
  s->bytepos = 0;
  s->last_read = -1;
  for (rds_col& c : s->cols) c.state = c.prev_state = RDS_VALUE;
  // Decoding starts over from the first row, so nothing of the row read last may remain in the
  // buffer.
  if ((s->flags & RDS_MODE) == RDS_DELTA) std::fill(s->rowbuf.begin(), s->rowbuf.end(), 0);
  return 0;
}

int rds_at_end(const RDS* s) { return !s || s->position >= s->tot_entry; }

// 0 with a row, 1 at the end, -1 on failure. The states of the row go into the set's columns, not
// into buf, and are replaced by the next read.
int rds_next_row(RDS* s, uint8_t* buf) {
  if (!s) {
    RDS_ILLEGAL();
    return -1;
  }
  if (s->position >= s->tot_entry) return 1;
  if ((s->flags & RDS_MODE) == RDS_DELTA) {
    if (s->bytepos >= s->bytes_used) return 1;
    uint8_t coded[RDS_MAX_ROW + 8];
    // The length of a coded row is known only after decoding, so the longest possible one is read,
    // cut at the bytes used; bytepos then moves by the real length.
    uint32_t n = std::min<uint32_t>(s->full_size, s->bytes_used - s->bytepos);
    if (rds_read_at(s, s->bytepos, coded, n) != 0) return -1;
    int32_t len = decode_row(s, coded, n);
    if (len < 0) return -1;
    if (len == 0) return 1;
    // The caller may pass null or the row buffer itself, and then nothing is copied.
    if (buf && buf != s->rowbuf.data()) std::memcpy(buf, s->rowbuf.data(), s->data_size);
    s->bytepos += uint32_t(len);
  } else {
    if ((s->flags & RDS_INDEX) && settle(s) != 0) return -1;
    uint32_t rownr = (s->flags & RDS_INDEX) ? s->index[s->position] : s->position;
    uint8_t st[RDS_MAX_ROW / 4 + 1];
    uint8_t row[RDS_MAX_ROW];
    if (read_fixed(s, rownr, row, st) != 0) return -1;
    if (s->flags & RDS_STATES) unpack_states(s, st);
    if (buf) std::memcpy(buf, row, s->data_size);
    // The position in the index and not the row number, as rds_replace_last and
    // rds_delete_last_read use it.
    s->last_read = int32_t(s->position);
  }
  s->position++;
  return 0;
}

// Takes the row number in storage, not a position in the index. The cursor stays where it is, but
// the column states become those of this row.
int rds_read_row(RDS* s, uint8_t* buf, uint32_t rownr) {
  if (!s || !buf || (s->flags & RDS_MODE) == RDS_DELTA || rownr >= s->tot_entry) {
    RDS_ILLEGAL();
    return -1;
  }
  uint8_t st[RDS_MAX_ROW / 4 + 1];
  if (read_fixed(s, rownr, buf, st) != 0) return -1;
  if (s->flags & RDS_STATES) unpack_states(s, st);
  return 0;
}

void rds_delete_index_entry(RDS* s, uint32_t pos) {
  if (!s || !(s->flags & RDS_INDEX) || settle(s) != 0 || pos >= s->tot_entry) return;
  s->index[pos] = RDS_DELETED;
  rds_compact_index(s);
}

void rds_delete_last_read(RDS* s) {
  // Only marks the entry, so the positions of the others hold during a read pass;
  // rds_compact_index removes the marks afterwards.
  if (s && (s->flags & RDS_INDEX) && s->last_read >= 0) s->index[size_t(s->last_read)] = RDS_DELETED;
}

void rds_compact_index(RDS* s) {
  if (!s || !(s->flags & RDS_INDEX)) return;
  std::vector<uint32_t> entries = s->index.flat();
  uint32_t w = 0, n = s->tot_entry, sorted = 0;
  for (uint32_t r = 0; r < n; r++)
    if (entries[r] != RDS_DELETED) {
      entries[w++] = entries[r];
      // Counts the kept entries that belong to the sorted part. Five entries of which three are
      // sorted, with the second one deleted, leave four entries and two sorted.
      if (r < s->sorted) sorted = w;
    }
  entries.resize(w);
  s->index.assign(entries);
  s->sorted = s->sorted >= n ? w : sorted;
  // Only the index shrinks; the bytes of the deleted rows stay in storage.
  s->tot_entry = w;
  s->changes++;
  if (s->position > w) s->position = w;
}

void rds_set_col_flag(RDS* s, uint16_t col, uint8_t bit) {
  if (!s || col >= s->nr_cols) {
    report(0, "RdsId out of range: %d (nr_cols %d)\n", col, s ? s->nr_cols : 0);
    return;
  }
  rds_col& c = s->cols[col];
  if (c.state & bit) return;
  // Takes the old state away before setting the new one, since state_code accepts just one state
  // at a time.
  c.state = uint8_t((c.state & 0xB8) | bit);
}

int rds_col_state_out_of_range(const RDS* s, uint16_t col) {
  report(0, "RdsId out of range: %d (nr_cols %d)\n", col, s ? s->nr_cols : 0);
  return -1;
}

// ---- message form ----

void rds_write_msg(RDS* s, al_stream* out) {
  // The byte count, then unless it is zero the number of rows and the raw bytes. Modes and columns
  // are not sent, so the receiving set must have been created with the same layout.
  sput_long(out, s->bytes_used);
  if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(bu4)%u ", s->bytes_used);
  if (s->bytes_used == 0) return;
  sput_long(out, s->tot_entry);
  if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(bu4)%u ", s->tot_entry);
  uint8_t chunk[RDS_CHUNK];
  // Reading through rds_read_at covers pages and overflow alike, and dirty blocks come from the
  // cache, so no flush is needed before.
  for (uint32_t off = 0; off < s->bytes_used;) {
    uint32_t n = std::min(RDS_CHUNK, s->bytes_used - off);
    // A page never written reads as zeros.
    if (rds_read_at(s, off, chunk, n) != 0) std::memset(chunk, 0, n);
    swrite(chunk, int32_t(n), out);
    if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(m%u)%.*s ", n, int(n), reinterpret_cast<char*>(chunk));
    off += n;
  }
}

// 0, or -1 for a broken stream or a failed write, or -2 when the set is over the limit and was
// read past. With drop_over false an oversized set gives -1 at once, with the rest still on the
// stream.
int rds_read_msg(RDS* s, al_stream* in, uint32_t limit, bool drop_over) {
  uint32_t n = sget_long(in);
  if (in->flags & (SF_EOF | SF_ERR)) return -1;
  if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(Bu4)%u ", n);
  close_overflow_file(s);
  give_pages(s);
  s->changes++;
  // position and bytepos are left alone, so rds_rewind has to come before reading unless they
  // already stand at 0.
  s->bytes_used = s->tot_entry = s->sorted = 0;
  if (s->flags & RDS_INDEX) s->index.reset(s->index.size());
  if (n == 0) return 0;
  if (n > limit && !drop_over) return -1;
  uint32_t rows = sget_long(in);
  if (in->flags & (SF_EOF | SF_ERR)) return -1;
  if (n > limit) {
    // read past, so that the stream stays in step with its sender
    uint8_t chunk[RDS_CHUNK];
    for (uint32_t off = 0; off < n;) {
      uint32_t k = std::min(RDS_CHUNK, n - off);
      if (sread(chunk, int32_t(k), in) != int32_t(k)) return -1;
      off += k;
    }
    return -2;
  }
  if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(Bu4)%u ", rows);
  // Set to the full size in advance, so that give_pages covers the pages written so far when a
  // later chunk fails.
  s->bytes_used = n;
  uint8_t chunk[RDS_CHUNK];
  for (uint32_t off = 0; off < n;) {
    uint32_t k = std::min(RDS_CHUNK, n - off);
    if (sread(chunk, int32_t(k), in) != int32_t(k) || rds_write_at(s, off, chunk, k) != 0) {
      close_overflow_file(s);
      give_pages(s);
      s->bytes_used = 0;
      return -1;
    }
    if (rds_trace_msgs & 0x4000) std::fprintf(stderr, "(M%u)%.*s ", k, int(k), reinterpret_cast<char*>(chunk));
    off += k;
  }
  s->tot_entry = rows;
  // Marks the rows as having no unsorted tail, so settle leaves them in the order received.
  s->sorted = rows;
  s->changes++;
  if (s->flags & RDS_INDEX) {
    // the rows in storage order: the index does not travel
    std::vector<uint32_t> order(rows);
    for (uint32_t i = 0; i < rows; i++) order[i] = i;
    s->index.assign(order);
  }
  return 0;
}

// ---- column values ----

int64_t rds_get_long(const RDS* s, uint16_t col, const uint8_t* row) {
  // The caller checks col. Integers are sign-extended except the unsigned byte, and floating
  // values lose their fraction.
  const rds_col& c = s->cols[col];
  const uint8_t* p = row + c.offset;
  switch (c.type) {
    case RDS_U8: return p[0];
    case RDS_I16: return int16_t(be16(p));
    case RDS_I32: return int32_t(be32(p));
    case RDS_FLOAT:
    case RDS_DOUBLE: return int64_t(rds_get_double(s, col, row));
    default: RDS_ILLEGAL(); return 0;
  }
}

double rds_get_double(const RDS* s, uint16_t col, const uint8_t* row) {
  const rds_col& c = s->cols[col];
  const uint8_t* p = row + c.offset;
  if (c.type == RDS_FLOAT) {
    // Floating values are put together from the lowest byte up, while the integers are stored with
    // the highest byte first.
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (c.type == RDS_DOUBLE) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // Integers go through rds_get_long, which in turn sends only floating types here, so the two
  // cannot call each other endlessly.
  return double(rds_get_long(s, col, row));
}

// A value too large for the column loses its upper bytes: 300 in an RDS_U8 becomes 44.
void rds_put_long(const RDS* s, uint16_t col, uint8_t* row, int64_t v) {
  const rds_col& c = s->cols[col];
  uint8_t* p = row + c.offset;
  switch (c.type) {
    case RDS_U8: p[0] = uint8_t(v); break;
    case RDS_I16: p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); break;
    case RDS_I32: put_be32(p, uint32_t(v)); break;
    case RDS_FLOAT:
    case RDS_DOUBLE: rds_put_double(s, col, row, double(v)); break;
    default: RDS_ILLEGAL();
  }
}

void rds_put_double(const RDS* s, uint16_t col, uint8_t* row, double v) {
  const rds_col& c = s->cols[col];
  uint8_t* p = row + c.offset;
  if (c.type == RDS_FLOAT) {
    float f = float(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; i++) p[i] = uint8_t(bits >> (8 * i));
  } else if (c.type == RDS_DOUBLE) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; i++) p[i] = uint8_t(bits >> (8 * i));
  } else {
    rds_put_long(s, col, row, int64_t(v));
  }
}

// Folds the storage types into three kinds, 34 for integers, 35 for floating values and 33 for
// texts; rds_create_single takes the same numbers. 0 for other types.
uint32_t rds_value_kind(uint32_t type) {
  if (type >= RDS_U8 && type <= RDS_I32) return 34;
  if (type == RDS_FLOAT || type == RDS_DOUBLE) return 35;
  if (type == RDS_TEXT || type == RDS_LTEXT) return 33;
  return 0;
}

// ---- creation of single-column sets, names ----

RDS* rds_create_single(uint16_t size, uint32_t kind, int, uint32_t options) {
  uint32_t type;
  // With option bit 1 the caller gives a storage type directly, else one of the kinds of
  // rds_value_kind.
  if (options & 1) type = kind;
  else if (kind == 33) type = RDS_TEXT;
  else if (kind == 34) type = RDS_I32;
  else if (kind == 35) type = RDS_DOUBLE;
  else {
    RDS_ILLEGAL();
    return nullptr;
  }
  rds_col c{type, RDS_VALUE, RDS_VALUE, size, 0, 1};
  // Only option 1 without option 4 gives a plain set in order of arrival; otherwise the set is
  // sorted by its one column.
  uint32_t flags = ((options & 1) && !(options & 4)) ? RDS_FIXED : RDS_SORTED;
  // Unless option 2 is given, the set outlasts an rds_clear without force.
  if (!(options & 2)) flags |= RDS_KEEP;
  RDS* s = rds_create(size, size, 1, &c, flags);
  if (s && (flags & RDS_INDEX)) s->sort_keys = {1};
  return s;
}

const char* rds_group_func_name(uint16_t code) {
  static const char* const names[] = {"MIN", "MAX", "COUNT", "SUM(long)", "AVG(long)", "SUM(dbl)", "AVG(dbl)",
                                      "REFCNTD", "REFCNTU"};
  return code >= 1 && code <= 9 ? names[code - 1] : "Unknown RDS function";
}

uint16_t rds_aggregate_function(int kind) {
  static const uint16_t map[] = {0, RDS_MIN, RDS_MAX, RDS_SUM_LONG, RDS_SUM_DBL, RDS_AVG_LONG, RDS_AVG_DBL, RDS_COUNT};
  return kind >= 0 && kind <= 7 ? map[kind] : 0;
}

// ---- grouping ----

namespace {

// The first count of a group, in the same steps of two that upd_group adds and takes away. A value
// of 3 gives 6, -6 or 7 for bits 1, 2 and 3.
int64_t refcount_start(uint32_t bits, int64_t v) {
  switch (bits) {
    case 1: return 2 * v;
    case 2: return -2 * v;
    case 3: return 2 * v + 1;
    default: return 0;
  }
}

// Applies the group functions of the new row to the stored group row: 1
// when anything changed.
int upd_group(RDS* s, uint8_t* stored, const uint8_t* row, uint32_t mode) {
  // Changes only the caller's copy of the group row; rds_add_group_row writes it back when the
  // result is 1.
  int changed = 0;
  for (auto [col, fn] : s->group.funcs) {
    if (col >= s->nr_cols) continue;
    const rds_col& c = s->cols[col];
    if (fn == RDS_COUNT) {
      rds_put_long(s, col, stored, rds_get_long(s, col, stored) + 1);
      changed = 1;
      continue;
    }
    if (c.type >= RDS_U8 && c.type <= RDS_I32) {
      int64_t a = rds_get_long(s, col, stored), b = rds_get_long(s, col, row), r = a;
      switch (fn) {
        case RDS_MIN: r = std::min(a, b); break;
        case RDS_MAX: r = std::max(a, b); break;
        case RDS_SUM_LONG:
        // The stored row holds the plain sum for an average as well; nothing here divides it.
        // Adding zero leaves the row unchanged and so saves a write.
        case RDS_AVG_LONG: r = b ? a + b : a; break;
        case RDS_REFCNTD: {
          uint32_t m = mode & 7;
          r = m == 1 ? a + 2 : m == 2 ? a - 2 : m == 3 ? 1 : a;
          break;
        }
        case RDS_REFCNTU: {
          // The same three cases as above, held three bits higher in mode: 8, 16 and 24 stand
          // where 1, 2 and 3 do for RDS_REFCNTD.
          uint32_t m = mode & 0x38;
          r = m == 8 ? a + 2 : m == 16 ? a - 2 : m == 24 ? 1 : a;
          break;
        }
        default: report(0, "Illegal function in upd_group (%d)", fn); continue;
      }
      if (r != a) {
        rds_put_long(s, col, stored, r);
        changed = 1;
      }
    } else if (c.type == RDS_FLOAT || c.type == RDS_DOUBLE) {
      double a = rds_get_double(s, col, stored), b = rds_get_double(s, col, row), r = a;
      switch (fn) {
        case RDS_MIN: r = std::min(a, b); break;
        case RDS_MAX: r = std::max(a, b); break;
        case RDS_SUM_DBL:
        case RDS_AVG_DBL: r = b != 0 ? a + b : a; break;
        default: report(0, "Illegal function in upd_group (%d)", fn); continue;
      }
      if (r != a) {
        rds_put_double(s, col, stored, r);
        changed = 1;
      }
    } else if (c.type == RDS_TEXT || c.type == RDS_LTEXT) {
      if (fn != RDS_MIN && fn != RDS_MAX) {
        std::fprintf(stderr, "Illegal function for strings\n");
        return 0;
      }
      int r = text_compare(c, row + c.offset, stored + c.offset);
      if ((fn == RDS_MIN && r < 0) || (fn == RDS_MAX && r > 0)) {
        std::memcpy(stored + c.offset, row + c.offset, c.width());
        changed = 1;
      }
    } else {
      report(0, "Illegal type in upd_group (%u)", c.type);
    }
  }
  return changed;
}

}  // namespace

int rds_add_group_row(RDS* s, const uint8_t* row, uint32_t mode) {
  if (!s || !row || !(s->flags & RDS_INDEX)) {
    RDS_ILLEGAL();
    return -1;
  }
  uint8_t st[RDS_MAX_ROW / 4 + 1];
  bool states = (s->flags & RDS_STATES) && pack_states(s, st) == 0;
  uint32_t pos = 0;
  if (rds_search(s, row, &pos, states ? st : nullptr, nullptr) < 0) return -1;
  uint8_t stored[RDS_MAX_ROW];
  if (!s->group.keys.empty()) {
    uint32_t at = 0;
    // A binary search by the group keys, so the set's order must begin with them.
    int r = rds_search(s, row, &at, states ? st : nullptr, &s->group.keys);
    if (r < 0) return -1;
    if (r == 1) {
      if (read_fixed(s, s->index[at], stored, nullptr) != 0) return -1;
      // The group goes back to the same place in the index, which keeps the order only while the
      // function columns are not among the sort keys.
      return upd_group(s, stored, row, mode) ? rds_insert_at(s, stored, at, 1) : 0;
    }
    pos = at;
  } else if (s->tot_entry > 0) {
    // Without group keys the whole set is a single group, kept as its first entry.
    if (read_fixed(s, s->index[0], stored, nullptr) != 0) return -1;
    return upd_group(s, stored, row, mode) ? rds_insert_at(s, stored, 0, 1) : 0;
  } else {
    pos = 0;
  }
  // A new group starts as a copy of its first row, which already is the right minimum, maximum and
  // sum; only the counts need a start value of their own.
  std::memcpy(stored, row, s->data_size);
  for (auto [col, fn] : s->group.funcs) {
    if (col >= s->nr_cols) continue;
    // only the reference counts read the value (a MIN of a text has none to read)
    int64_t v = fn == RDS_REFCNTD || fn == RDS_REFCNTU ? rds_get_long(s, col, row) : 0;
    if (fn == RDS_COUNT) rds_put_long(s, col, stored, 1);
    else if (fn == RDS_REFCNTD) rds_put_long(s, col, stored, refcount_start(mode & 7, v));
    else if (fn == RDS_REFCNTU) rds_put_long(s, col, stored, refcount_start((mode & 0x38) >> 3, v));
  }
  return rds_insert_at(s, stored, pos, 0);
}

int rds_replace_last(RDS* s, const uint8_t* row) {
  if (!s || s->last_read < 0) {
    RDS_ILLEGAL();
    return -1;
  }
  // The order is not checked again, so the new row should have the same sort key as the one it
  // replaces.
  return rds_insert_at(s, row, uint32_t(s->last_read), 1);
}

int rds_insert_value(RDS* s, const uint8_t* row) {
  // A set without states has no place to note that a column is not a value, so such a row is left
  // out and the result is still 0.
  if (s && !(s->flags & RDS_STATES) && s->nr_cols && (s->cols[0].state & RDS_STATE_MASK) != RDS_VALUE) return 0;
  return rds_insert_sorted(s, row);
}
