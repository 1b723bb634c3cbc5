// tvxdrv's requests: the hello, servers and sessions, the company mapping,
// dictionaries, table, row and transaction actions, over SQLite.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/tvxdrv/tvx.h"
#include "peers/tvxdrv/tvx_int.h"

tvx_state tvx;

namespace {
// Prepared statements by connection and text: the texts name only checked
// identifiers, so there are few of them.
// Looked up by a view of the text, so that a use copies nothing.
using statement_key = std::pair<sqlite3*, std::string>;
struct statement_less {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.first != b.first ? std::less<sqlite3*>()(a.first, b.first)
                              : std::string_view(a.second) < std::string_view(b.second);
  }
};
std::map<statement_key, sqlite3_stmt*, statement_less> statements;
}  // namespace

sqlite3_stmt* tvx_prepare(sqlite3* db, std::string_view sql) {
  auto it = statements.find(std::pair<sqlite3*, std::string_view>(db, sql));
  if (it != statements.end()) return it->second;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &q, nullptr) != SQLITE_OK) {
    sqlite3_finalize(q);
    return nullptr;
  }
  statements.emplace(statement_key(db, std::string(sql)), q);
  return q;
}

bool tvx_detach(sqlite3_stmt* q) {
  const char* sql = q ? sqlite3_sql(q) : nullptr;
  if (!sql) return false;
  auto it = statements.find(std::pair<sqlite3*, std::string_view>(sqlite3_db_handle(q), sql));
  if (it == statements.end() || it->second != q) return false;
  statements.erase(it);
  return true;
}

void tvx_reattach(sqlite3_stmt* q) {
  if (!q) return;
  tvx_release(q);
  const char* sql = sqlite3_sql(q);
  if (!sql || !statements.emplace(statement_key(sqlite3_db_handle(q), sql), q).second) sqlite3_finalize(q);
}

void tvx_release(sqlite3_stmt* q) {
  if (!q) return;
  sqlite3_reset(q);
  sqlite3_clear_bindings(q);
}

int tvx_run(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* q = tvx_prepare(db, sql);
  if (!q) return SQLITE_ERROR;
  int rc = sqlite3_step(q);
  tvx_release(q);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Closes a connection with its statements.
void tvx_close_db(sqlite3* db) {
  for (auto it = statements.begin(); it != statements.end();) {
    if (it->first.first == db) {
      sqlite3_finalize(it->second);
      it = statements.erase(it);
    } else {
      ++it;
    }
  }
  sqlite3_close(db);
}

namespace {

// Error numbers of the driver.
enum : int32_t {
  E_DUPLICATE = 100,
  E_LOCKED = 107,
  E_NOT_FOUND = 111,
  E_TABLE_LOCKED = 113,
  E_INTERNAL = 215,
  E_NOT_CREATED = 506,
  E_DD_CHANGED = 512,
  E_NO_DD = 513,
  E_COMPNR = 519,
  E_NO_SERVER = 522,
};

constexpr uint32_t k_max_entries = 100000;

// ---- names ----

// A name from the client that goes into a path: [A-Za-z0-9_.-]+, not
// beginning with '.'.
bool safe_file_name(const std::string& s) {
  if (s.empty() || s.size() > 64 || s[0] == '.') return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

// ---- SQLite ----

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One use of a prepared statement of the connection's cache; values go in
// only as parameters.
struct stmt {
  sqlite3_stmt* s = nullptr;
  stmt(sqlite3* db, const std::string& sql) : s(tvx_prepare(db, sql)) {}
  ~stmt() { tvx_release(s); }
  stmt(const stmt&) = delete;
  stmt& operator=(const stmt&) = delete;
  explicit operator bool() const { return s != nullptr; }
  stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  stmt& blob(int i, const void* p, size_t n) {
    sqlite3_bind_blob(s, i, n ? p : "", int(n), SQLITE_TRANSIENT);
    return *this;
  }
  stmt& num(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
};

int32_t sqlite_error(int rc) {
  rc &= 0xFF;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return E_LOCKED;
  if (rc == SQLITE_CONSTRAINT) return E_DUPLICATE;
  return E_INTERNAL;
}

sqlite3* open_db(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  tvx_lock_connection(db);
  // what a statement's reads keep of the rows is not current after one
  sqlite3_rollback_hook(db, [](void*) { tvx.reads_changed++; }, nullptr);
  if (!tvx_add_collation(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

bool tvx_check_weights(sqlite3* db) {
  tvx_sk_weights_changed();
  std::string digest = tvx_weights_digest();
  {
    stmt q(db, "SELECT value FROM _tvx_settings WHERE name = 'weights'");
    if (!q) return false;
    int rc = q.step();
    if (rc == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(q.s, 0);
      if (p && std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(q.s, 0))) == digest) return true;
    } else if (rc != SQLITE_DONE) {
      return false;
    }
  }
  // Indexes sorted under other weights would miss rows the evaluator
  // keeps. REINDEX of the collation's name leaves expression indexes as
  // they are, and the key-part indexes are all of expressions: rebuild all.
  if (exec(db, "REINDEX") != SQLITE_OK) return false;
  stmt put(db, "INSERT OR REPLACE INTO _tvx_settings(name, value) VALUES('weights', ?1)");
  return put && put.blob(1, digest.data(), digest.size()).step() == SQLITE_DONE;
}

namespace {

// The file and its directory, with their modes, then the catalogs.
bool open_store(const std::string& name) {
  std::string dir = std::string(zre_dir()) + "/db";
  // The users of the installation share it: 0770 whatever the umask.
  if (mkdir(dir.c_str(), 0770) == 0) chmod(dir.c_str(), 0770);
  else if (errno != EEXIST) return false;
  tvx.path = dir + "/" + name + ".sqlite";
  int fd = ::open(tvx.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return false;
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return false;
  }
  if (sb.st_size == 0) fchmod(fd, 0660);
  ::close(fd);
  tvx.meta = open_db(tvx.path);
  if (!tvx.meta) return false;
  // The start may wait a little longer: a driver of an earlier run can
  // still be closing the file.
  sqlite3_busy_timeout(tvx.meta, 5000);
  if (exec(tvx.meta, "PRAGMA journal_mode=WAL") != SQLITE_OK ||
      exec(tvx.meta,
           "CREATE TABLE IF NOT EXISTS _tvx_dd(name TEXT PRIMARY KEY, body BLOB NOT NULL);"
           "CREATE TABLE IF NOT EXISTS _tvx_tables(name TEXT NOT NULL, compnr INTEGER NOT NULL, "
           "PRIMARY KEY(name, compnr));"
           "CREATE TABLE IF NOT EXISTS _tvx_compnr(identity TEXT PRIMARY KEY, body BLOB NOT NULL);"
           "CREATE TABLE IF NOT EXISTS _tvx_audit(n INTEGER NOT NULL);"
           "CREATE TABLE IF NOT EXISTS _tvx_settings(name TEXT PRIMARY KEY, value BLOB NOT NULL);") != SQLITE_OK ||
      !tvx_check_weights(tvx.meta)) {
    sqlite3_close(tvx.meta);
    tvx.meta = nullptr;
    return false;
  }
  tvx_lock_connection(tvx.meta);
  // Without the gate the busy handler alone waits for other writers.
  tvx_lock_open(tvx.path);
  return true;
}

// ---- company mapping ----

void put_u16(std::string& s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
uint16_t get_u16(const std::string& s, size_t& p) {
  if (p + 2 > s.size()) return 0;
  uint16_t v = uint16_t((uint8_t(s[p]) << 8) | uint8_t(s[p + 1]));
  p += 2;
  return v;
}

std::string map_body(const std::vector<tvx_map_entry>& m) {
  std::string b;
  for (const tvx_map_entry& e : m) {
    b += e.name;
    b.push_back('\0');
    put_u16(b, uint16_t(e.pairs.size()));
    for (auto& p : e.pairs) {
      put_u16(b, p.first);
      put_u16(b, p.second);
    }
  }
  return b;
}

std::vector<tvx_map_entry> map_from_body(const std::string& b) {
  std::vector<tvx_map_entry> m;
  size_t p = 0;
  while (p < b.size()) {
    size_t z = b.find('\0', p);
    if (z == std::string::npos) break;
    tvx_map_entry e;
    e.name = b.substr(p, z - p);
    p = z + 1;
    uint16_t n = get_u16(b, p);
    for (uint16_t i = 0; i < n && p + 4 <= b.size(); i++) {
      uint16_t l = get_u16(b, p);
      e.pairs.emplace_back(l, get_u16(b, p));
    }
    m.push_back(std::move(e));
  }
  return m;
}

bool load_mapping(const std::string& identity) {
  stmt q(tvx.meta, "SELECT body FROM _tvx_compnr WHERE identity = ?1");
  if (!q || q.text(1, identity).step() != SQLITE_ROW) return false;
  const void* p = sqlite3_column_blob(q.s, 0);
  std::string body(static_cast<const char*>(p ? p : ""), size_t(sqlite3_column_bytes(q.s, 0)));
  tvx.map = map_from_body(body);
  return true;
}

// ---- dictionaries ----

// The description that must not change under rows: everything of the body
// except the company it came with.
std::string describe(const dbc_dd_info& d) {
  std::string s = std::string(d.table) + '\0';
  for (const auto& c : d.columns) {
    s += c.name + '\0';
    put_u16(s, c.size);
    put_u16(s, c.offset);
    s.push_back(char(c.type));
    s.push_back(char(c.dept));
  }
  for (const auto& k : d.keys) {
    s.push_back(char(k.nr));
    s.push_back(char(k.dupl));
    for (uint16_t p : k.parts) put_u16(s, p);
    s.push_back('\xff');
  }
  return s;
}

// t_<name> for names of the current dictionary, u_<name> for those of the
// new one (upper-case first letter): SQLite does not tell them apart by
// case. Only [A-Za-z0-9] names of 1 to 8 characters come this far.
bool valid_table_name(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n > 8) return false;
  for (size_t i = 0; i < n; i++)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}
std::string sql_ident(const std::string& name) {
  std::string s = std::isupper(static_cast<unsigned char>(name[0])) ? "u_" : "t_";
  for (char c : name) s.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  return "\"" + s + "\"";
}

// The table in the store's layout, with an index per key (made here too
// for tables of earlier runs, and earlier layouts rebuilt).
int make_table(tvx_table& t, const dbc_dd_info& d, sqlite3* db = tvx.meta) { return tvx_store_layout(t, d, db); }

int64_t count_rows(const std::string& ident, int64_t compnr) {
  std::string sql = "SELECT count(*) FROM " + ident + (compnr >= 0 ? " WHERE _compnr = ?1" : "");
  stmt q(tvx.meta, sql);
  if (!q) return 0;
  if (compnr >= 0) q.num(1, compnr);
  return q.step() == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

// One write of the catalogs, all or nothing: on the connection of a
// session whose transaction holds the write lock (the write goes or stays
// with that transaction), else on the catalogs' own connection under the
// store's write lock. `write` answers 0 or the driver's error number.
template <class F>
int32_t catalog_write(tvx_session* s, F&& write) {
  if (s && s->txn) return write(s->db);
  if (int32_t e = tvx_lock_take(&tvx.meta)) return e;
  int32_t r;
  if (int rc = tvx_run(tvx.meta, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    r = sqlite_error(rc);
  } else if ((r = write(tvx.meta)) != 0) {
    tvx_run(tvx.meta, "ROLLBACK");
  } else if (int c = tvx_run(tvx.meta, "COMMIT"); c != SQLITE_OK) {
    tvx_run(tvx.meta, "ROLLBACK");
    r = sqlite_error(c);
  } else {
    tvx_lock_checkpoint(tvx.meta);
  }
  tvx_lock_give(&tvx.meta);
  return r;
}

// A session that holds the write lock (a dictionary asked for in the middle
// of its transaction) writes the catalog itself: another connection would
// wait for its lock. An abort then takes the table back with the rows. A
// dictionary the store holds already is not written again, so that a
// reader's first use of a table takes no write lock.
int32_t take_dictionary(al_stream* rd, tvx_session* s) {
  sqlite3* db = s && s->txn ? s->db : tvx.meta;
  dbc_dd_info d;
  if (dbc_read_dd_info(rd, &d) != 0) return -1;
  if (!valid_table_name(d.table)) return E_DD_CHANGED;
  tvx_table t;
  t.ident = sql_ident(d.table);
  for (const auto& c : d.columns) t.row_len = std::max<uint16_t>(t.row_len, uint16_t(c.offset + c.size));
  for (const auto& k : d.keys)
    if (k.nr == 1)
      for (uint16_t p : k.parts) t.pk.emplace_back(d.columns[p].offset, d.columns[p].size);
  if (t.pk.empty()) return E_DD_CHANGED;
  std::string desc = describe(d);
  bool stored = false, same = false;
  {
    stmt old(db, "SELECT body FROM _tvx_dd WHERE name = ?1");
    if (!old) return E_INTERNAL;
    int rc = old.text(1, d.table).step();
    if (rc == SQLITE_ROW) {
      stored = true;
      same = std::string(static_cast<const char*>(sqlite3_column_blob(old.s, 0)),
                         size_t(sqlite3_column_bytes(old.s, 0))) == desc;
    } else if (rc != SQLITE_DONE) {
      return sqlite_error(rc);
    }
  }
  if (stored && !same && count_rows(t.ident, -1) > 0) return E_DD_CHANGED;
  // CREATE ... IF NOT EXISTS of a table and index that exist writes
  // nothing; one missing (a file of an earlier run) is made under the lock.
  int made = same ? make_table(t, d, db) : SQLITE_BUSY;
  if (made != SQLITE_OK && (made & 0xFF) != SQLITE_BUSY) return sqlite_error(made);
  if (made != SQLITE_OK) {
    int32_t r = catalog_write(s, [&](sqlite3* w) -> int32_t {
      if (stored && !same) exec(w, ("DROP TABLE IF EXISTS " + t.ident).c_str());
      if (int rc = make_table(t, d, w); rc != SQLITE_OK) return sqlite_error(rc);
      if (same) return 0;
      stmt put(w, "INSERT OR REPLACE INTO _tvx_dd(name, body) VALUES(?1, ?2)");
      int rc = put.text(1, d.table).blob(2, desc.data(), desc.size()).step();
      return rc == SQLITE_DONE ? 0 : sqlite_error(rc);
    });
    if (r) return r;
  }
  t.dd = std::move(d);
  if (db != tvx.meta) s->dd_taken.push_back(t.dd.table);
  tvx.tables[t.dd.table] = std::move(t);
  tvx.tables_changed++;
  return 0;
}

// ---- sessions and transactions ----

tvx_session* session_of(uint32_t id) {
  auto it = tvx.sessions.find(id);
  return it == tvx.sessions.end() ? nullptr : &it->second;
}

// The write lock of the session's transaction: taken within the bounded
// wait, or 107.
int32_t begin_locked(tvx_session* s) {
  if (s->txn) return 0;
  if (int32_t e = tvx_lock_take(s)) return e;
  int rc = tvx_run(s->db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    tvx_lock_give(s);
    return sqlite_error(rc);
  }
  s->txn = true;
  return 0;
}

int32_t table_locked(const tvx_session* s, const char* table, uint16_t phys) {
  auto key = std::make_pair(std::string(table, strnlen(table, 8)), phys);
  for (const auto& [id, other] : tvx.sessions)
    if (&other != s && other.table_locks.count(key)) return E_TABLE_LOCKED;
  return 0;
}

// The end of a transaction releases its table locks and the write lock;
// a commit that fails is rolled back. SQLite's result of the end.
int end_txn(tvx_session* s, bool commit) {
  s->table_locks.clear();
  if (!s->txn) return SQLITE_OK;
  int rc = tvx_run(s->db, commit ? "COMMIT" : "ROLLBACK");
  bool kept = rc == SQLITE_OK && commit;
  if (!kept && commit) tvx_run(s->db, "ROLLBACK");
  if (kept) tvx_lock_checkpoint(s->db);
  // Dictionaries taken inside a transaction that did not commit are gone
  // with it: the client sends them again when it needs them.
  if (!kept) {
    for (const std::string& name : s->dd_taken) tvx.tables.erase(name);
    tvx.tables_changed++;
  }
  s->dd_taken.clear();
  s->txn = false;
  tvx_lock_give(s);
  return rc;
}

void close_session(tvx_session* s) {
  end_txn(s, false);
  tvx_close_db(s->db);
  s->db = nullptr;
}

// ---- the company of a request ----

uint16_t physical(const char* table, uint16_t logical) {
  std::string name(table, strnlen(table, 8));
  for (size_t len : {size_t(8), size_t(5), size_t(2)}) {
    if (name.size() < len) continue;
    for (const tvx_map_entry& e : tvx.map) {
      if (e.name != name.substr(0, len)) continue;
      for (auto& p : e.pairs)
        if (p.first == logical) return p.second;
      return logical;
    }
  }
  return logical;
}

// Known ones are remembered: tables are made far less often than used.
bool created(const char* table, uint16_t compnr) {
  auto key = std::make_pair(std::string(table), compnr);
  if (tvx.created.count(key)) return true;
  stmt q(tvx.meta, "SELECT 1 FROM _tvx_tables WHERE name = ?1 AND compnr = ?2");
  if (!q || q.text(1, table).num(2, compnr).step() != SQLITE_ROW) return false;
  tvx.created.insert(std::move(key));
  return true;
}

// ---- requests ----

// The missing-dictionary list of one table.
void missing_one(dbc_request_block& b, const char* table, uint16_t compnr) {
  std::memset(tvx.missing, 0, DBC_MISSING_RECORD);
  std::memcpy(tvx.missing, table, strnlen(table, 8));
  tvx.missing[8] = uint8_t(compnr >> 8);
  tvx.missing[9] = uint8_t(compnr);
  b.missing = tvx.missing;
  b.missing_n = 1;
  b.retval = E_NO_DD;
}

void hello(dbc_request_block& b) {
  if (b.code == 6 && b.msg_len >= 1) {
    size_t n = b.msg[0];
    if (n + 1 > b.msg_len) {
      b.retval = E_INTERNAL;
      return;
    }
    std::string name(reinterpret_cast<const char*>(b.msg) + 1, n);
    if (!safe_file_name(name)) {
      Log_mesg(LOG_HERE, "tvxdrv", 0, "Driver name '%s' refused", name.c_str());
      b.retval = E_INTERNAL;
      return;
    }
    if (tvx.meta && name != tvx.name) {
      b.retval = E_INTERNAL;
      return;
    }
    tvx.name = name;
    tvx.text.assign(reinterpret_cast<const char*>(b.msg) + 1 + n, b.msg_len - 1 - n);
    if (!tvx.meta && !open_store(name)) {
      Log_mesg(LOG_HERE, "tvxdrv", LOG_ERRNO, "Cannot open the store of '%s'", name.c_str());
      b.retval = E_NO_SERVER;
    }
  }
  b.msg_len = 0;
}

void att_server(dbc_request_block& b) {
  if (!tvx.meta) {
    b.retval = E_NO_SERVER;
    return;
  }
  tvx.user = b.user;
  tvx.identity = b.compnr_id;
  tvx.norefs = b.norefs;
  tvx.have_map = load_mapping(tvx.identity);
  b.sessions = 32;
  b.tables = 256;
  b.level = 0;
  b.idle_limit = 3;
}

void att_session(dbc_request_block& b) {
  tvx_session s;
  s.id = tvx.next_sid++;
  s.name = b.session_name;
  s.db = open_db(tvx.path);
  if (!s.db) {
    b.retval = E_INTERNAL;
    return;
  }
  b.s_id = s.id;
  tvx.sessions[s.id] = std::move(s);
  if (!tvx.have_map) b.retval = E_COMPNR;
}

int32_t read_compnr(al_stream* rd) {
  char identity[256];
  if (!dbc_get_text(rd, identity, sizeof identity)) return -1;
  uint32_t n = sget_long(rd);
  if (dbc_stream_failed(rd) || n > k_max_entries) return -1;
  std::vector<tvx_map_entry> m;
  for (uint32_t i = 0; i < n; i++) {
    tvx_map_entry e;
    char name[16];
    if (!dbc_get_text(rd, name, sizeof name)) return -1;
    e.name = name;
    uint32_t np = sget_long(rd);
    if (dbc_stream_failed(rd) || np > 1000) return -1;
    for (uint32_t k = 0; k < np; k++) {
      uint16_t phys = sget_short(rd), cnt = sget_short(rd);
      if (dbc_stream_failed(rd) || cnt > 1000) return -1;
      for (uint16_t j = 0; j < cnt; j++) e.pairs.emplace_back(sget_short(rd), phys);
    }
    if (dbc_stream_failed(rd)) return -1;
    m.push_back(std::move(e));
  }
  std::string body = map_body(m);
  // The mapping the store has already is not written again. A lock that
  // does not come within the wait is the lock error, which the client's
  // retry takes, not an internal one.
  bool same = false;
  {
    stmt old(tvx.meta, "SELECT body FROM _tvx_compnr WHERE identity = ?1");
    if (!old) return E_INTERNAL;
    int rc = old.text(1, identity).step();
    if (rc == SQLITE_ROW)
      same = std::string(static_cast<const char*>(sqlite3_column_blob(old.s, 0)),
                         size_t(sqlite3_column_bytes(old.s, 0))) == body;
    else if (rc != SQLITE_DONE)
      return sqlite_error(rc);
  }
  if (!same) {
    int32_t r = catalog_write(nullptr, [&](sqlite3* w) -> int32_t {
      stmt put(w, "INSERT OR REPLACE INTO _tvx_compnr(identity, body) VALUES(?1, ?2)");
      if (!put) return E_INTERNAL;
      int rc = put.text(1, identity).blob(2, body.data(), body.size()).step();
      return rc == SQLITE_DONE ? 0 : sqlite_error(rc);
    });
    if (r) return r;
  }
  if (tvx.identity == identity) {
    tvx.map = std::move(m);
    tvx.have_map = true;
  }
  return 0;
}

// The PERMISSION body: roles, each with chains of entries (a NUL ends a
// chain, another the role), ended by u16 1 and a NUL. The table
// permissions are kept for the views (tvx_view.cpp).
int32_t read_permissions(al_stream* rd) {
  std::vector<tvx_role> roles;
  uint32_t total = 0;
  for (;;) {
    uint16_t len = sget_short(rd);
    char name[256];
    if (!dbc_get_text(rd, name, sizeof name)) return -1;
    if (len == 1 && name[0] == '\0') break;
    if (roles.size() >= k_max_entries) return -1;
    tvx_role& role = roles.emplace_back();
    role.name = name;
    for (bool chain_start = true;;) {
      char entry[256];
      if (++total > k_max_entries || !dbc_get_text(rd, entry, sizeof entry)) return -1;
      if (!entry[0]) {
        if (chain_start) break;  // the end of the role
        chain_start = true;      // the end of a chain
        continue;
      }
      chain_start = false;
      tvx_perm_entry e;
      e.value = int16_t(sget_short(rd));
      uint16_t clen = sget_short(rd);
      if (clen) {
        e.condition.assign(size_t(clen) + 1, '\0');
        if (!dbc_get_text(rd, e.condition.data(), e.condition.size())) return -1;
        e.condition.resize(std::strlen(e.condition.c_str()));
      }
      if (dbc_stream_failed(rd)) return -1;
      role.entries[entry].push_back(std::move(e));
    }
  }
  tvx.roles = std::move(roles);
  tvx.reads_changed++;
  return tvx.have_map ? 0 : E_COMPNR;
}

void tbl_cntr(dbc_request_block& b) {
  tvx_session* s = session_of(b.s_id);
  if (!s) {
    b.retval = E_INTERNAL;
    return;
  }
  auto it = tvx.tables.find(b.table);
  if (it == tvx.tables.end()) {
    missing_one(b, b.table, b.compnr);
    return;
  }
  tvx_table& t = it->second;
  uint16_t phys = physical(b.table, b.compnr);
  int code = int(b.action & 0xFF);
  if (code != 4 && !created(b.table, phys)) {
    b.retval = E_NOT_CREATED;
    return;
  }
  // A table another session has locked is theirs until their transaction
  // ends; only counting its rows is left to others.
  if (code != 8 && (b.retval = table_locked(s, b.table, phys)) != 0) return;
  switch (code) {
    case 1:  // create_index
    case 2:  // drop_index
    case 3:  // change_order
      b.retval = 0;
      break;
    case 7:  // lock_table: the session's write lock covers the file
      if ((b.retval = begin_locked(s)) == 0) s->table_locks.emplace(std::string(b.table, strnlen(b.table, 8)), phys);
      break;
    case 4:  // create_table: the catalog is written only for a new one
      if (created(b.table, phys)) break;
      b.retval = catalog_write(nullptr, [&](sqlite3* w) -> int32_t {
        stmt q(w, "INSERT OR IGNORE INTO _tvx_tables(name, compnr) VALUES(?1, ?2)");
        int rc = q.text(1, b.table).num(2, phys).step();
        return rc == SQLITE_DONE ? 0 : sqlite_error(rc);
      });
      break;
    case 5:    // clear_table
    case 6: {  // drop_table
      if ((b.retval = begin_locked(s)) != 0) break;
      stmt q(s->db, "DELETE FROM " + t.ident + " WHERE _compnr = ?1");
      int rc = q.num(1, phys).step();
      if (rc != SQLITE_DONE) {
        b.retval = sqlite_error(rc);
        break;
      }
      if (tvx_audit_mode() && sqlite3_changes(s->db) > 0)
        s->changed[{t.dd.table, b.compnr}] += uint32_t(sqlite3_changes(s->db));
      if (code == 6) {
        stmt d(s->db, "DELETE FROM _tvx_tables WHERE name = ?1 AND compnr = ?2");
        d.text(1, b.table).num(2, phys).step();
        tvx.created.erase(std::make_pair(std::string(b.table), phys));
      }
      break;
    }
    case 8: {  // nr_rows
      stmt q(s->db, "SELECT count(*) FROM " + t.ident + " WHERE _compnr = ?1");
      int rc = q.num(1, phys).step();
      if (rc == SQLITE_ROW) b.arg = uint32_t(sqlite3_column_int64(q.s, 0));
      else b.retval = sqlite_error(rc);
      break;
    }
    case 9:  // clr_ref_cnt
      if ((b.retval = begin_locked(s)) != 0) break;
      b.retval = tvx_clear_counters(s->db, t, phys);
      break;
    default: b.retval = E_INTERNAL;
  }
}

void row_cntr(dbc_request_block& b) {
  tvx_session* s = session_of(b.s_id);
  uint16_t key_len = b.key_len;
  b.key_len = 0;
  if (!s) {
    b.retval = E_INTERNAL;
    return;
  }
  auto it = tvx.tables.find(b.table);
  if (it == tvx.tables.end()) {
    missing_one(b, b.table, b.compnr);
    return;
  }
  tvx_table& t = it->second;
  uint16_t phys = physical(b.table, b.compnr);
  if (!created(b.table, phys)) {
    b.retval = E_NOT_CREATED;
    return;
  }
  if (b.action >= 3 && b.action <= 8) {
    // A restriction check: the children's dictionaries first.
    std::set<std::string> needed;
    tvx_ref_needs(t, b.action >= 7 ? 6 : 0, 0x100000, &needed);
    if (!needed.empty()) {
      b.missing = tvx.missing;
      b.missing_n = tvx_missing_list(needed, b.compnr);
      b.retval = E_NO_DD;
      return;
    }
    b.retval = tvx_ref_check(s->db, t, b.compnr, b.action, std::string(reinterpret_cast<const char*>(b.key), key_len));
    return;
  }
  if (b.action > 1) {
    b.retval = E_INTERNAL;
    return;
  }
  if (b.action == 1 && ((b.retval = table_locked(s, b.table, phys)) != 0 || (b.retval = begin_locked(s)) != 0)) return;
  stmt q(s->db, t.sql.read);
  int rc = q.num(1, phys).blob(2, b.key, key_len).step();
  if (rc == SQLITE_DONE) {
    b.retval = E_NOT_FOUND;
  } else if (rc != SQLITE_ROW) {
    b.retval = sqlite_error(rc);
  } else {
    size_t n = size_t(sqlite3_column_bytes(q.s, 0));
    if (n > b.key_room) n = b.key_room;
    std::memcpy(b.key, sqlite3_column_blob(q.s, 0), n);
    b.key_len = uint16_t(n);
  }
}

// The next transaction number of the audit store, kept in its file.
uint32_t next_audit_number() {
  int32_t r = catalog_write(nullptr, [](sqlite3* w) -> int32_t {
    int rc = exec(w, "INSERT INTO _tvx_audit(n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM _tvx_audit);"
                     "UPDATE _tvx_audit SET n = n + 1");
    return rc == SQLITE_OK ? 0 : sqlite_error(rc);
  });
  if (r) return 0;
  stmt q(tvx.meta, "SELECT n FROM _tvx_audit");
  if (!q || q.step() != SQLITE_ROW) return 0;
  return uint32_t(sqlite3_column_int64(q.s, 0));
}

// The commit answer of an audit driver: its number (1), the transaction
// number, the commit time, and one entry per changed table and company,
// numbered from 1, with the rows changed as the offset.
void audit_answer(dbc_request_block& b, tvx_session* s) {
  tvx.audit_entries.clear();
  b.changed = &tvx.audit_entries;
  b.audit[0] = 1;
  b.audit[1] = next_audit_number();
  b.audit[2] = uint32_t(time(nullptr));
  uint16_t nr = 1;
  for (auto& [key, rows] : s->changed) {
    dbc_changed_table e{};
    std::snprintf(e.name, sizeof e.name, "%s", key.first.c_str());
    e.compnr = key.second;
    e.second = nr++;
    e.count = rows;
    tvx.audit_entries.push_back(e);
  }
  s->changed.clear();
}

void db_cntr(dbc_request_block& b) {
  tvx_session* s = session_of(b.s_id);
  b.audit[0] = DBC_NO_AUDIT;
  if (!s) {
    b.retval = E_INTERNAL;
    return;
  }
  switch (b.action & 0xFF) {
    case 1:
    case 7: {
      if (!s->txn) break;
      if (int rc = end_txn(s, true); rc != SQLITE_OK) b.retval = sqlite_error(rc);
      if (b.retval == 0 && tvx_audit_mode()) audit_answer(b, s);
      break;
    }
    case 3:
    case 8:
      end_txn(s, false);
      s->changed.clear();
      break;
    case 5: b.retval = s->txn ? 203 : 0; break;
    default: break;
  }
}

// An audit driver takes what audit drivers are sent: its sessions' row
// actions, create, clear and drop table, commits and aborts. Anything else
// is refused (215) and logged, so that a client sending it is seen.
bool audit_refuses(dbc_request_block& b) {
  if (!tvx_audit_mode()) return false;
  int code = int(b.action & 0xFF);
  bool served;
  switch (b.type) {
    case EXE_ROW_CNTR: served = false; break;
    case EXE_TBL_CNTR: served = code >= 4 && code <= 6; break;
    case EXE_DB_CNTR: served = code == 1 || code == 3 || code == 7 || code == 8; break;
    default: return false;
  }
  if (served) return false;
  Log_mesg(LOG_HERE, "tvxdrv", 0, "audit driver %s: request %d action %d is not for audit drivers", tvx.name.c_str(),
           int(b.type), code);
  b.retval = E_INTERNAL;
  b.audit[0] = DBC_NO_AUDIT;
  b.key_len = 0;
  return true;
}

int fault_for(int type) {
  const tvx_faults& f = tvx_fault_config();
  if (!f.error[type] || (tvx.fault_used & (1u << type))) return 0;
  if (f.once[type]) tvx.fault_used |= 1u << type;
  return f.error[type];
}

}  // namespace

int tvx_apply_updates(dbc_request_block& b, al_stream* rd);
uint16_t tvx_physical(const char* table, uint16_t logical) { return physical(table, logical); }
int32_t tvx_begin_locked(tvx_session* s) { return begin_locked(s); }
bool tvx_audit_mode() { return tvx.name.compare(0, 5, "audit") == 0; }
bool tvx_created(const char* table, uint16_t compnr) { return created(table, compnr); }
int32_t tvx_table_locked(const tvx_session* s, const char* table, uint16_t phys) {
  return table_locked(s, table, phys);
}

void tvx_shutdown() {
  tvx_views_reset();  // their readers before the connections
  for (auto& [id, s] : tvx.sessions) close_session(&s);
  tvx.sessions.clear();
  tvx.tables.clear();
  tvx.tables_changed++;
  tvx.asked.clear();
  tvx_updates_reset();
  tvx.roles.clear();
  tvx.reads_changed++;
  if (tvx.meta) tvx_close_db(tvx.meta);
  tvx.meta = nullptr;
  tvx_lock_close();
  tvx.created.clear();
}

int tvx_connections = 1;

static int write_item(al_stream* wr, std::vector<uint8_t>& item) {
  return swrite(item.data(), int32_t(item.size()), wr) == int32_t(item.size()) ? 0 : -1;
}
int (*tvx_write_item)(al_stream*, std::vector<uint8_t>&) = write_item;

int tvx_serve_one(al_stream* rd, al_stream* wr) {
  dbc_request_block& b = tvx.block;
  b.key = tvx.key;
  b.key_room = sizeof tvx.key;
  int rc = dbd_read_request(&b, rd);
  if (rc != 0) return rc > 0 ? 1 : -1;
  const tvx_faults& f = tvx_fault_config();
  if (f.exit_type == b.type) _exit(3);
  int32_t injected = fault_for(b.type);
  if (audit_refuses(b)) {
    if (dbd_write_reply(&b, wr) != 0 || sflush(wr) != 0) return -1;
    return 0;
  }
  // The reply item of an SQL_MESSAGE, kept from one request to the next
  // (the driver answers one at a time) so that a trip allocates nothing;
  // one grown past a reply's usual room is let go after its write.
  static std::vector<uint8_t> view_item;
  constexpr size_t kept_item = 64 * 1024;
  view_item.clear();
  // Views read as they are fetched give way to a write on their connection
  // (the session's requests) and to a change of what rows are judged by
  // (dictionaries, permissions, companies, servers: every session's).
  // Reads kept open past their row limit hold their connections' snapshots:
  // they give way to every other request.
  if (b.type != SQL_MESSAGE) tvx_views_unpark();
  switch (b.type) {
    case SQL_MESSAGE:
    case EXE_SESSION:
    case DET_SESSION: break;
    case EXE_ROW_CNTR:
      if (b.action != 0) tvx_views_settle(b.s_id);
      break;
    case EXE_UPDATE:
    case EXE_DB_CNTR: tvx_views_settle(b.s_id); break;
    default: tvx_views_settle(0, true); break;
  }
  switch (b.type) {
    case ATT_SERVER: att_server(b); break;
    case DET_SERVER: break;
    case ATT_SESSION: att_session(b); break;
    case DET_SESSION:
      if (tvx_session* s = session_of(b.s_id)) {
        tvx_views_drop_session(b.s_id);
        close_session(s);
        tvx.sessions.erase(b.s_id);
      } else {
        b.retval = E_INTERNAL;
      }
      break;
    case EXE_TBL_CNTR: tbl_cntr(b); break;
    case EXE_DB_CNTR: db_cntr(b); break;
    case EXE_SESSION:
      if (tvx_session* s = session_of(b.s_id); s && b.code == 2) s->name.assign(reinterpret_cast<const char*>(b.msg), b.msg_len);
      b.msg_len = 0;
      break;
    case EXE_SYSTEM: hello(b); break;
    case DD_INFO_TABLE: {
      int32_t r = take_dictionary(rd, session_of(b.s_id));
      if (r < 0) return -1;
      b.retval = r;
      break;
    }
    case PERMISSION: {
      int32_t r = read_permissions(rd);
      if (r < 0) return -1;
      b.retval = r;
      break;
    }
    case SQL_MESSAGE:
      if (tvx_sql_message(b, rd, &view_item) != 0) return -1;
      break;
    case EXE_UPDATE:
      if (tvx_apply_updates(b, rd) < 0) return -1;
      break;
    case EXE_ROW_CNTR: row_cntr(b); break;
    case SEND_COMPNR: {
      int32_t r = read_compnr(rd);
      if (r < 0) return -1;
      b.retval = r;
      break;
    }
    default: return -1;
  }
  if (injected) {
    b.retval = injected;
    if (injected == E_NO_DD && b.missing_n == 0) missing_one(b, b.table[0] ? b.table : "unknown", b.compnr);
    if (tvx_session* s = session_of(b.s_id); s && b.type == EXE_DB_CNTR) end_txn(s, false);
  }
  if (f.long_type == b.type) {
    if (b.type == EXE_SESSION || b.type == EXE_SYSTEM) {
      b.msg = tvx.key;
      b.msg_len = DBC_REPLY_BUFFER + 1;
    } else {
      static uint8_t many[(DBC_MAX_MISSING + 1) * DBC_MISSING_RECORD];
      b.retval = E_NO_DD;
      b.missing = many;
      b.missing_n = DBC_MAX_MISSING + 1;
    }
  }
  if (f.cut_type == b.type) {
    sputc(0, wr);
    sflush(wr);
    _exit(3);
  }
  if (dbd_write_reply(&b, wr) != 0) return -1;
  bool item_failed = b.type == SQL_MESSAGE && !view_item.empty() && tvx_write_item(wr, view_item) != 0;
  if (view_item.capacity() > kept_item) std::vector<uint8_t>().swap(view_item);
  if (item_failed) return -1;
  if (sflush(wr) != 0) return -1;
  if (b.type == DET_SERVER) {
    if (tvx_connections > 1) {
      tvx_connections--;
      return 2;
    }
    tvx_shutdown();
    return 1;
  }
  return 0;
}
