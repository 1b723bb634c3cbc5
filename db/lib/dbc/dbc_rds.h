// Result data sets: the row store of the query engine and of the database
// client's pending actions. Rows are fixed-layout byte records described by
// column descriptors; a set is filled, rewound and read. Its bytes are
// addressed by one offset: the first 64 KiB in 16 pages of 4096 bytes, the
// rest in a private overflow file of the set (created 0600 in the temporary
// directory, removed when the set is cleared or freed).
//
// Modes (flags & 14): 2 delta-coded rows, 4 fixed rows, 12 fixed rows with
// a sorted index. Flag 16 keeps the rows over an unforced clear, 64 gives
// every stored row the packed value states of its columns.
//
// Ownership: rds_create returns a set owned by the caller, freed with
// rds_free (which closes and removes its overflow file). Pages go back to a
// free list shared by all sets of the run. One thread.
//
// The overflow file is read and written through a cache of the set's own
// (at most RDS_CACHE_BLOCKS blocks of 4096 bytes): writes are kept there
// and go out in runs of whole blocks, reads fill it a block at a time, or
// RDS_READ_AHEAD blocks at once when they go on where the last left off.
// A set's memory is so bounded whatever its rows: 64 KiB of pages, the
// cache once it spills, and 4 bytes of sort index per row.
//
// Keyed inserts (rds_insert_keyed) only append to the index; the first
// search or read after them orders it with one stable sort, so that rows of
// equal keys keep the order they came in.
//
// Byte order in rows: integers big-endian, floats and doubles little-endian.
// Text columns compare by the sort weights of the current locale, trailing
// blanks not counted. This file needs nothing above the stream layer and
// the character sets, so that our driver links it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct al_stream;

enum : uint32_t {
  RDS_DELTA = 2,
  RDS_FIXED = 4,
  RDS_SORTED = 12,
  RDS_MODE = 14,
  RDS_INDEX = 8,
  RDS_KEEP = 16,
  RDS_OWN_POOL = 32,
  RDS_STATES = 64,
};

// Column types and value states.
enum : uint8_t {
  RDS_U8 = 1, RDS_I16 = 2, RDS_I32 = 3, RDS_FLOAT = 4, RDS_DOUBLE = 5, RDS_TEXT = 6, RDS_LTEXT = 7,
};
enum : uint8_t { RDS_VALUE = 0x01, RDS_CLEAR = 0x02, RDS_NULL = 0x04, RDS_UNREF = 0x40, RDS_STATE_MASK = 0x47,
                 RDS_LAST = 0x10 };

constexpr uint32_t RDS_MAX_ROW = 30960;
constexpr uint32_t RDS_PAGE = 4096;
constexpr int RDS_PAGES = 16;
constexpr uint32_t RDS_IN_MEMORY = RDS_PAGE * RDS_PAGES;
constexpr uint32_t RDS_CHUNK = 3096;  // message chunks
constexpr uint32_t RDS_CACHE_BLOCKS = 256;
constexpr uint32_t RDS_READ_AHEAD = 16;
constexpr uint32_t RDS_DELETED = 0x7FFFFFFF;

struct rds_col {
  uint32_t type;
  uint8_t state;
  uint8_t prev_state;
  uint16_t size;
  uint16_t offset;
  uint16_t dept;
  uint32_t width() const { return uint32_t(size) * dept; }
};

// Group functions.
enum : uint16_t {
  RDS_MIN = 1, RDS_MAX = 2, RDS_COUNT = 3, RDS_SUM_LONG = 4, RDS_AVG_LONG = 5, RDS_SUM_DBL = 6, RDS_AVG_DBL = 7,
  RDS_REFCNTD = 8, RDS_REFCNTU = 9,
};

struct rds_group {
  std::vector<int16_t> keys;                         // column numbers from 1
  std::vector<std::pair<uint16_t, uint16_t>> funcs;  // column from 0, function
};

// The sort index: row numbers in key order, kept in blocks of at most
// 2 x RDS_INDEX_BLOCK entries, so that an insert in the middle moves the
// entries of one block, not of the whole index. Positions are found through
// a Fenwick tree of the blocks' sizes: a look-up or an insert costs log2 of
// the blocks, and a new block (every RDS_INDEX_BLOCK inserts at least) a
// pass over them. The block found last and its first position are kept
// (moved on by inserts before it), so that reads in order cost a step.
// size() is the capacity that grows by 256 entries (tot_idx).
constexpr uint32_t RDS_INDEX_BLOCK = 512;
struct rds_index {
  uint32_t size() const { return capacity; }
  uint32_t count() const { return total; }
  // The entry at a position below count().
  uint32_t& operator[](uint32_t pos);
  // A new entry at a position up to count().
  void insert(uint32_t pos, uint32_t v);
  // Empty, with this capacity.
  void reset(uint32_t cap);
  // Every entry in order, and the index made of such a list.
  std::vector<uint32_t> flat() const;
  void assign(const std::vector<uint32_t>& v);

 private:
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<uint32_t> tree;  // 1-based: tree[i] sums the sizes of blocks (i - lowbit(i), i]
  uint32_t hint = 0;           // the block found last, or none when not below blocks.size()
  uint32_t hint_start = 0;     // its first position
  uint32_t total = 0;
  uint32_t capacity = 0;
  // The block that holds position pos (below total); *start its first.
  uint32_t find(uint32_t pos, uint32_t* start);
  void rebuild_tree();
};

// The overflow file's cache (dbc_rds.cpp).
struct rds_cache;
void rds_cache_free(rds_cache* c);
struct rds_cache_free_fn {
  void operator()(rds_cache* c) const { rds_cache_free(c); }
};

struct RDS {
  RDS* next = nullptr;
  uint8_t* pages[RDS_PAGES] = {};
  std::vector<rds_col> cols;
  uint16_t nr_cols = 0;
  uint16_t full_size = 0;
  uint16_t data_size = 0;
  uint32_t tot_entry = 0;
  uint32_t position = 0;
  uint32_t bytes_used = 0;
  std::string ovf_name;  // empty while the set fits in memory
  int ovf_fd = -1;
  uint32_t flags = 0;
  uint32_t bytepos = 0;
  std::vector<uint8_t> rowbuf;      // delta: the previous/current row; states: packed states
  std::vector<int16_t> sort_keys;   // column numbers from 1, negative descending; no 0 stored
  rds_index index;                  // size is tot_idx
  int32_t last_read = -1;           // index position of the row read last
  rds_group group;                  // grouping: empty without
  uint32_t sorted = 0;              // index entries below this are in key order
  std::unique_ptr<rds_cache, rds_cache_free_fn> cache;  // of the overflow file
  // Counts every change of the rows' bytes or number, so that what a
  // reader derives from them once (memo, such as a lookup of a set's
  // values) is known to be current while the count stays.
  uint64_t changes = 0;
  std::shared_ptr<void> memo;
};

// A column as the dictionary gives it (the source of a descriptor).
struct rds_dict_col {
  uint8_t type;    // dictionary type 1-14
  uint16_t size;   // all elements
  uint8_t dept;
};

// ---- reports ----
// Internal inconsistencies ("Illegal condition at %s:%d") and the errors
// the query engine counts go to standard error.
extern uint32_t rds_trace_msgs;  // 0x4000: trace message I/O

// ---- creation ----
RDS* rds_create(uint32_t full_size, uint32_t data_size, uint16_t nr_cols, const rds_col* cols, uint32_t flags);
// The descriptor of a dictionary column: its type and width (null type 0
// for a combined column, an internal inconsistency).
rds_col rds_col_from_dict(const rds_dict_col& c, uint16_t offset);
// The pending-action set of a table: three BE u32 columns at 0, 4 and 8,
// then the given columns (dictionary order) from offset 12 at 12 + their
// row offsets. Delta mode.
RDS* rds_create_for_columns(const std::vector<rds_dict_col>& cols, const std::vector<uint16_t>& offsets);
void rds_free(RDS* s);
// Clears the rows (not a kept set unless forced), removing the overflow file.
void rds_clear(RDS* s, int force);

// One column of the given kind (33 string, 34 long, 35 double; with option 1
// the kind is a column type itself) at offset 0: fixed rows when option 1
// is set without 4, else sorted; kept unless option 2 is set. Null for an
// unknown kind.
RDS* rds_create_single(uint16_t size, uint32_t kind, int ignored, uint32_t options);
const char* rds_group_func_name(uint16_t code);
// The group function of an aggregate kind of a select item (0-7).
uint16_t rds_aggregate_function(int kind);

// ---- filling and reading ----
// Grouping: the row joins its group (by the group key list) or starts one.
// mode: the reference-count bits (& 7 for REFCNTD, & 0x38 for REFCNTU).
int rds_add_group_row(RDS* s, const uint8_t* row, uint32_t mode);
// Overwrites the row of the index position read last (sorted mode).
int rds_replace_last(RDS* s, const uint8_t* row);
// As rds_insert_sorted; without column states a row whose first column is
// not a value is ignored.
int rds_insert_value(RDS* s, const uint8_t* row);
// Column values by the column's type (floats truncated toward zero).
int64_t rds_get_long(const RDS* s, uint16_t col, const uint8_t* row);
double rds_get_double(const RDS* s, uint16_t col, const uint8_t* row);
void rds_put_long(const RDS* s, uint16_t col, uint8_t* row, int64_t v);
void rds_put_double(const RDS* s, uint16_t col, uint8_t* row, double v);
// The value kind of a column type: 34 long (1-3), 35 double (4-5), 33
// string (6-7), 0 otherwise.
uint32_t rds_value_kind(uint32_t type);
int rds_add_row(RDS* s, const uint8_t* row);
int rds_insert_at(RDS* s, const uint8_t* row, uint32_t pos, int replace);
int rds_insert_keyed(RDS* s, const uint8_t* row);
int rds_insert_sorted(RDS* s, const uint8_t* row);
// 1 found (position of the equal row), 0 not found (insertion position), -1.
int rds_search(RDS* s, const uint8_t* row, uint32_t* pos, const uint8_t* states, const std::vector<int16_t>* keys);
int rds_rewind(RDS* s);
// 0 a row copied into buf, 1 at the end, -1 on an error.
int rds_next_row(RDS* s, uint8_t* buf);
int rds_at_end(const RDS* s);
int rds_read_row(RDS* s, uint8_t* buf, uint32_t rownr);
void rds_delete_last_read(RDS* s);
void rds_delete_index_entry(RDS* s, uint32_t pos);
void rds_compact_index(RDS* s);
void rds_set_col_flag(RDS* s, uint16_t col, uint8_t bit);
// A column's state bits; -1 and a report for a column out of range.
int rds_col_state_out_of_range(const RDS* s, uint16_t col);
inline int rds_col_state(const RDS* s, uint16_t col) {
  return s && col < s->nr_cols ? s->cols[col].state & RDS_STATE_MASK : rds_col_state_out_of_range(s, col);
}

// ---- storage bytes (the overflow file beyond 64 KiB) ----
int rds_write_at(RDS* s, uint32_t offset, const uint8_t* data, uint32_t n);
// 0, 1 for an in-memory page never written, -1.
int rds_read_at(RDS* s, uint32_t offset, uint8_t* data, uint32_t n);
int open_overflow_file(RDS* s);
void close_overflow_file(RDS* s);
// Writes out what the cache holds of the overflow file (tests); 0 or -1.
int rds_flush_overflow(RDS* s);
// System calls on overflow files since the start of the run (tests and
// benchmarks): reads and writes.
void rds_overflow_calls(uint64_t* reads, uint64_t* writes);
// The temporary directory of the overflow files (tests); empty: the run's.
void rds_set_overflow_dir(const char* dir);
// The sequence number the next overflow file tries.
uint32_t rds_overflow_sequence();

// ---- message form ----
void rds_write_msg(RDS* s, al_stream* out);
// Replaces the stored bytes and the row count; more than `limit` bytes
// breaks the read (-1) before anything is stored, or with drop_over are
// read past and dropped, leaving the set empty (-2).
int rds_read_msg(RDS* s, al_stream* in, uint32_t limit, bool drop_over = false);

// Frees the pages kept for reuse (tests of the allocator).
void rds_release_free_pages();
