// tvxdrv's state, shared by its request files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"

struct dbv_msg;

struct tvx_session {
  uint32_t id = 0;
  std::string name;
  sqlite3* db = nullptr;  // its own connection
  bool txn = false;       // BEGIN IMMEDIATE taken
  // The tables of an EXE_UPDATE that got 513, applied on its n = 0 repeat.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> deferred;
  // Audit mode: the rows changed per (table, company) since the last commit.
  std::map<std::pair<std::string, uint16_t>, uint32_t> changed;
  // The (table, physical company) pairs locked by lock_table until the
  // transaction ends; other sessions' writes to them get 113.
  std::set<std::pair<std::string, uint16_t>> table_locks;
  // Dictionaries written inside the open transaction (forgotten if it aborts).
  std::vector<std::string> dd_taken;
};

// A part of a sort key (tvx_store.cpp): how its bytes are encoded, and
// where they lie in the source (the key bytes for key 1, else the row).
enum : uint8_t { TVX_SK_RAW = 0, TVX_SK_TEXT, TVX_SK_U8, TVX_SK_I16, TVX_SK_I32, TVX_SK_F32, TVX_SK_F64 };
struct tvx_sort_part {
  uint8_t kind;
  uint16_t offset;
  uint16_t size;
  uint16_t column;  // in the dictionary's plain columns
  uint8_t digits;   // after the point, of a floating-point part
};
// The sort key of one key of a table and the index SQLite keeps on it.
struct tvx_sort {
  uint8_t nr = 0;
  bool dupl = false;
  bool exact = false;      // its bytes sort as the evaluator sorts its parts
  bool raw_tail = false;   // the raw key behind a key that its parts do not give back
  size_t key_parts = 0;    // the key's own parts; the primary key's follow
  std::vector<tvx_sort_part> parts;
  std::string spec;        // its description as the SQL blob literal
  std::string expr;        // tvx_sk(_key or _row, spec)
  std::string index;       // the quoted index name
};

struct tvx_table {
  dbc_dd_info dd;
  std::string ident;      // the quoted SQLite name
  uint16_t row_len = 0;   // the plain columns' extent
  std::vector<std::pair<uint16_t, uint16_t>> pk;  // offset, size of key 1's parts
  std::vector<tvx_sort> sorts;  // one per key of the dictionary
  // The row statements by company (?1) and key (?2): read, insert (the row
  // ?3), delete, update (new key ?3 and row ?4) and rewrite (row ?3).
  struct {
    std::string read, insert, remove, update, rewrite;
  } sql;
};

struct tvx_map_entry {
  std::string name;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;  // logical, physical
};

// A table permission of a role as the client sent it: its value (1 none,
// 2 R, 4 M, 8 W, 16 D) and condition text (empty without).
struct tvx_perm_entry {
  int16_t value = 0;
  std::string condition;
};
struct tvx_role {
  std::string name;
  std::map<std::string, std::vector<tvx_perm_entry>> entries;  // by "object:company[c]"
};

struct tvx_state {
  std::string name, text, path;
  sqlite3* meta = nullptr;  // catalogs and dictionaries
  std::string user, identity;
  bool norefs = false;
  bool have_map = false;
  std::vector<tvx_map_entry> map;
  std::map<uint32_t, tvx_session> sessions;
  uint32_t next_sid = 1;
  std::map<std::string, tvx_table> tables;  // dictionaries of this run
  uint64_t tables_changed = 0;  // counts every change of tables
  // Counts what else may change the rows a statement's reads gave (the
  // roles, a rollback of a session), beside SQLite's own counts.
  uint64_t reads_changed = 0;
  std::set<std::pair<std::string, uint16_t>> created;  // (table, physical company) known to exist
  std::set<std::string> asked;  // dictionaries asked for by the reference work (once a run)
  uint32_t fault_used = 0;
  std::vector<dbc_changed_table> audit_entries;  // of the commit being answered
  std::vector<tvx_role> roles;  // of the last PERMISSION request
  dbc_request_block block;
  uint8_t key[65535];
  uint8_t missing[DBC_MAX_MISSING * DBC_MISSING_RECORD];
};

extern tvx_state tvx;

// The store's write lock (tvx_lock.cpp): one writer at a time across the
// drivers of every run time on the store, waited for at most
// tvx_lock_wait_ms (TVX_LOCK_WAIT, default 5000). The owner is a session,
// or &tvx.meta for one write of the catalogs. 0, or 107 when another
// session of this driver writes or the wait ran out.
bool tvx_lock_open(const std::string& store);
void tvx_lock_close();
int32_t tvx_lock_take(const void* owner);
void tvx_lock_give(const void* owner);
int32_t tvx_lock_wait_ms();
// A new connection's busy handler, which waits within the same bound for a
// writer of another program, never for this driver's own sessions, and its
// log hook (tvx_lock_checkpoint).
void tvx_lock_connection(sqlite3* db);
// After a commit, before the lock is given back: the log is copied into
// the store once it has reached 1000 frames, or twice its size at the last
// copy that readers cut short.
void tvx_lock_checkpoint(sqlite3* db);

// The connection's prepared statement of a text (made on first use), and
// its release after one use; null when it cannot be prepared.
sqlite3_stmt* tvx_prepare(sqlite3* db, std::string_view sql);
void tvx_release(sqlite3_stmt* q);
// Takes a statement of tvx_prepare out of the connection's prepared ones
// for a reader that outlives a request (until then the next use of its
// text prepares another): true when it was one of them.
bool tvx_detach(sqlite3_stmt* q);
// Gives a detached statement back, reset, to the prepared ones; finalizes
// it when its text has another by now.
void tvx_reattach(sqlite3_stmt* q);
// Runs a statement without parameters (a savepoint, its release, the
// begin and end of a transaction) from the connection's prepared ones:
// the SQLite result of its step. A text of the program's own costs no
// copy once prepared.
int tvx_run(sqlite3* db, std::string_view sql);
void tvx_close_db(sqlite3* db);

// A driver whose name begins with "audit" answers commits with the tables
// its sessions changed.
bool tvx_audit_mode();
// 113 when a session other than `s` holds the table lock of (table,
// physical company), else 0.
int32_t tvx_table_locked(const tvx_session* s, const char* table, uint16_t phys);

// The reference work of the client's actions (tvx_refint.cpp). Each
// answers 0 or the driver's error number, with the reference message in
// *detail where the client words one.
// The dictionaries (lower-case names) an action needs and we lack.
void tvx_ref_needs(const tvx_table& t, uint8_t kind, uint32_t flags, std::set<std::string>* missing);
// Writes the missing-dictionary records of the names (remembered as asked
// for); their number.
uint32_t tvx_missing_list(const std::set<std::string>& names, uint16_t compnr);
// Before an action row: the parents (0x200000), the restricted children
// (0x100000) and the cascades (kinds 6 and 7) of an insert, delete or
// update (old_row: the before-image).
int32_t tvx_ref_apply(sqlite3* db, const tvx_table& t, uint16_t logical, uint8_t kind, uint32_t flags,
                      const std::vector<uint8_t>* old_row, const std::vector<uint8_t>& row, std::string* detail);
int32_t tvx_ref_refresh(sqlite3* db, const tvx_table& t, uint16_t logical, const std::vector<uint8_t>& row);
int32_t tvx_ref_clear(sqlite3* db, const tvx_table& t, uint16_t logical, uint32_t flags, std::string* detail);
int32_t tvx_ref_check(sqlite3* db, const tvx_table& t, uint16_t logical, uint32_t code, const std::string& key);
int32_t tvx_clear_counters(sqlite3* db, const tvx_table& t, uint16_t phys);

// Views: the reply item of an SQL_MESSAGE (-1 for a broken message), and
// the views of a session or of the whole run dropped.
int tvx_sql_message(dbc_request_block& b, al_stream* rd, std::vector<uint8_t>* item);
void tvx_views_drop_session(uint32_t sid);
// A view of one table answers its rows as they are read, on the session's
// connection and in the snapshot of its first fetch. Before anything that
// may write on that connection or change what the rows are judged by, the
// rest of such views is read into them (those of session sid, or with
// `all` of every session), so that they answer what they would have.
void tvx_views_settle(uint32_t sid, bool all = false);
// Lets every read kept open past its row limit go (their statements, and
// the snapshots they hold): before any request other than a view's.
void tvx_views_unpark();
void tvx_views_reset();
// The sets of tables kept for EXE_UPDATE, freed at the shutdown.
void tvx_updates_reset();
// Judges one row of one table against a decoded view message's WHERE as
// a view does: 0 kept, 1 left out, -1 an error (reason in *why).
int32_t tvx_judge_row(dbv_msg* m, const tvx_table* t, const uint8_t* row, std::string* why);
// The functions of the store on a connection: tvx_sk of the sort keys,
// and the TVX collation of texts (the sort weights, trailing blanks not
// counted) and tvx_int of key parts that the first layout's key index was
// made of; false when SQLite refuses them.
bool tvx_add_collation(sqlite3* db);
// A digest of the sort weights the TVX collation compares by.
std::string tvx_weights_digest();
// Rebuilds the indexes (their sort keys are of the weights) when the sort
// weights differ from those the file's indexes were built with, and
// records the new digest; false when SQLite fails.
bool tvx_check_weights(sqlite3* db);

// The store's layout (tvx_store.cpp). The table of a dictionary with an
// index per key on its sort key, an earlier layout rebuilt into it: an
// SQLite result code. The sort keys and row statements alone, without
// touching the file.
int tvx_store_layout(tvx_table& t, const dbc_dd_info& d, sqlite3* db);
void tvx_store_sorts(tvx_table& t, const dbc_dd_info& d);
// The row statement that moves the row of company phys and key old_key
// to key and row, bound (the key and row by reference: step it before
// they go); null when it cannot be prepared.
sqlite3_stmt* tvx_update_stmt(sqlite3* db, const tvx_table& t, uint16_t phys, const std::string& old_key,
                              const std::string& key, const std::vector<uint8_t>& row);
// tvx_sk on a connection; false when SQLite refuses it.
bool tvx_store_functions(sqlite3* db);
// Sort-key encodings, appended to *out: a text of n bytes (up to a NUL),
// an integer, a floating-point value, one part of a source, and a whole
// source's key as tvx_sk makes it. The first three are false for a value
// the encoding does not give back.
bool tvx_sk_text(const uint8_t* p, size_t n, std::string* out);
void tvx_sk_int(int64_t v, std::string* out);
bool tvx_sk_double(double v, std::string* out);
bool tvx_sk_part(const tvx_sort_part& p, const uint8_t* bytes, std::string* out);
void tvx_sk_source(const tvx_sort& s, const uint8_t* src, size_t n, std::string* out);
void tvx_sk_parts(const tvx_sort_part* parts, size_t np, bool raw_tail, const uint8_t* src, size_t n,
                  std::string* out);
// The least key above every key that begins with *p (in place); false
// when there is none.
bool tvx_sk_successor(std::string* p);
// The kind of sort-key part a plain column is (TVX_SK_RAW for one the
// evaluator does not read as a whole value of its type).
uint8_t tvx_sk_kind(const dbc_dd_column& c);
// The weights changed (tests, tvx_check_weights): what the text encoding
// knows of them is found again.
void tvx_sk_weights_changed();
