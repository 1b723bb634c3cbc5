// tvxdrv's EXE_UPDATE: the pending-action sets of a session's tables,
// decoded with the client's own descriptors and applied in the order of
// their sequence numbers, all or nothing.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "db/lib/dbc/dbc_rds.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

constexpr uint32_t k_set_limit = 64u << 20;  // bytes of one table's set
constexpr uint32_t k_max_tables = 4096;

struct incoming {
  char table[9];
  uint16_t compnr;
  std::vector<uint8_t> msg;  // the set in message form
  bool direct = false;       // read into the table's set instead (msg empty)
};

struct action {
  uint32_t seq;
  uint8_t kind;
  uint32_t flags;
  const tvx_table* table;
  uint16_t compnr;  // logical, as sent
  uint16_t phys;
  std::vector<uint8_t> row;
};

// Reads one set in message form, bounded, into its own bytes.
bool read_set(al_stream* rd, std::vector<uint8_t>* out) {
  uint32_t n = sget_long(rd);
  if (dbc_stream_failed(rd) || n > k_set_limit) return false;
  out->resize(n ? 8 + size_t(n) : 4);
  out->at(0) = uint8_t(n >> 24), out->at(1) = uint8_t(n >> 16), out->at(2) = uint8_t(n >> 8), out->at(3) = uint8_t(n);
  if (n == 0) return true;
  return sread(out->data() + 4, int32_t(n + 4), rd) == int32_t(n + 4);
}

// The client's descriptors: the plain columns in dictionary order (by
// name), each at 12 + its row offset.
RDS* make_set(const tvx_table& t) {
  std::vector<const dbc_dd_column*> cols;
  for (const auto& c : t.dd.columns) cols.push_back(&c);
  std::stable_sort(cols.begin(), cols.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<rds_dict_col> d;
  std::vector<uint16_t> offsets;
  for (auto* c : cols) {
    d.push_back(rds_dict_col{c->type, c->size, c->dept});
    offsets.push_back(c->offset);
  }
  return rds_create_for_columns(d, offsets);
}

uint32_t be32(const uint8_t* p) { return al_get_be32(p); }

// The set of a table, made once while its dictionary stays: a request
// reads into it again (rds_read_msg starts it afresh). The sets give their
// pages back to the set library's list, which may be gone before this map
// at the end of the run: tvx_updates_reset empties it at the shutdown.
std::map<const tvx_table*, std::unique_ptr<RDS, void (*)(RDS*)>> g_sets;
uint64_t g_sets_of = ~uint64_t(0);

RDS* set_for(const tvx_table& t) {
  if (g_sets_of != tvx.tables_changed) {
    g_sets.clear();
    g_sets_of = tvx.tables_changed;
  }
  auto it = g_sets.find(&t);
  if (it != g_sets.end()) return it->second.get();
  RDS* s = make_set(t);
  if (s) g_sets.emplace(&t, std::unique_ptr<RDS, void (*)(RDS*)>(s, rds_free));
  return s;
}

// Decodes one set into the actions from out[*used] on; the slots of an
// earlier request are filled again, their row buffers kept.
int32_t decode(const incoming& in, const tvx_table& t, uint16_t phys, std::vector<action>* out, size_t* used) {
  RDS* s = set_for(t);
  if (!s) return 215;
  if (!in.direct) {
    al_stream* m = smemopen(const_cast<uint8_t*>(in.msg.data()), in.msg.size(), "r");
    int rc = m ? rds_read_msg(s, m, k_set_limit) : -1;
    if (m) sclose(m);
    if (rc != 0) return -1;
  }
  rds_rewind(s);
  static std::vector<uint8_t> buf;  // one request at a time
  buf.resize(s->data_size);
  int r;
  while ((r = rds_next_row(s, buf.data())) == 0) {
    if (*used == out->size()) out->emplace_back();
    action& a = (*out)[(*used)++];
    a.seq = be32(&buf[0]);
    a.kind = uint8_t(be32(&buf[4]));
    a.flags = be32(&buf[8]);
    a.table = &t;
    a.compnr = in.compnr;
    a.phys = phys;
    a.row.assign(buf.begin() + 12, buf.begin() + 12 + t.row_len);
  }
  return r < 0 ? -1 : 0;
}

std::string key_of(const tvx_table& t, const std::vector<uint8_t>& row) {
  std::string k;
  for (auto& p : t.pk) k.append(reinterpret_cast<const char*>(row.data()) + p.first, p.second);
  return k;
}

// One action on the session's connection: 0, or the driver's error number
// (with the reference message in *detail where there is one). The
// reference work runs ahead of the row's own statement.
int32_t apply(sqlite3* db, const action& a, const action* before, std::string* detail) {
  std::string key = key_of(*a.table, a.row);
  sqlite3_stmt* q = nullptr;
  auto prepare = [&](const std::string& sql) { return (q = tvx_prepare(db, sql)) != nullptr; };
  auto refs = [&] { return tvx_ref_apply(db, *a.table, a.compnr, a.kind, a.flags, before ? &before->row : nullptr, a.row, detail); };
  int32_t err = 0;
  switch (a.kind) {
    case 5:  // key refresh: the counters of a parent
      return tvx_ref_refresh(db, *a.table, a.compnr, a.row);
    case 9:   // clear with the references
    case 10:  // drop with the references
      if ((err = tvx_ref_clear(db, *a.table, a.compnr, a.flags, detail)) != 0) return err;
      if (a.kind == 10) {
        if (!prepare("DELETE FROM _tvx_tables WHERE name = ?1 AND compnr = ?2")) return 215;
        sqlite3_bind_text(q, 1, a.table->dd.table, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(q, 2, a.phys);
        int rc = sqlite3_step(q);
        tvx_release(q);
        if (rc != SQLITE_DONE) return 215;
        tvx.created.erase(std::make_pair(std::string(a.table->dd.table), a.phys));
      }
      return 0;
    case 1:  // insert
      if ((err = refs()) != 0) return err;
      if (!prepare(a.table->sql.insert)) return 215;
      sqlite3_bind_int64(q, 1, a.phys);
      sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(q, 3, a.row.data(), int(a.row.size()), SQLITE_STATIC);
      break;
    case 2:  // delete
    case 6:
      if ((err = refs()) != 0) return err;
      if (!prepare(a.table->sql.remove)) return 215;
      sqlite3_bind_int64(q, 1, a.phys);
      sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_STATIC);
      break;
    case 4:  // after-image of an update, its before-image just ahead
    case 7: {
      if (!before) return 215;
      std::string old_key = key_of(*a.table, before->row);
      if (before->flags & 0x20001) {
        // The row must still be as it was read.
        sqlite3_stmt* c = tvx_prepare(db, a.table->sql.read);
        if (!c) return 215;
        sqlite3_bind_int64(c, 1, a.phys);
        sqlite3_bind_blob(c, 2, old_key.data(), int(old_key.size()), SQLITE_STATIC);
        int rc = sqlite3_step(c);
        if (rc == SQLITE_ROW && (size_t(sqlite3_column_bytes(c, 0)) != before->row.size() ||
                                 std::memcmp(sqlite3_column_blob(c, 0), before->row.data(), before->row.size()) != 0))
          err = 201;
        tvx_release(c);
        if (err) return err;
      }
      if ((err = refs()) != 0) return err;
      if (!(q = tvx_update_stmt(db, *a.table, a.phys, old_key, key, a.row))) return 215;
      break;
    }
    default: return 0;  // before-images wait for their after-image; refreshes change nothing here
  }
  int rc = sqlite3_step(q);
  if (rc == SQLITE_DONE && a.kind != 1 && sqlite3_changes(db) == 0) err = 111;
  else if ((rc & 0xFF) == SQLITE_CONSTRAINT) err = 100;
  else if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) err = 107;
  else if (rc != SQLITE_DONE) err = 215;
  tvx_release(q);
  return err;
}

void failed(dbc_request_block& b, int32_t err, const action& a) {
  b.retval = 520;
  b.upd_err = uint32_t(err);
  std::snprintf(b.upd_table, sizeof b.upd_table, "%s", a.table->dd.table);
  b.upd_compnr = a.compnr;
  b.upd_extra.clear();
}

}  // namespace

void tvx_updates_reset() { g_sets.clear(); }

uint16_t tvx_physical(const char* table, uint16_t logical);
bool tvx_created(const char* table, uint16_t compnr);
int32_t tvx_begin_locked(tvx_session* s);

// -1 only for a broken request; every other outcome is in b.retval.
int tvx_apply_updates(dbc_request_block& b, al_stream* rd) {
  uint16_t n = sget_short(rd);
  if (dbc_stream_failed(rd) || n > k_max_tables) return -1;
  // One request at a time: its sets and actions keep their buffers for the
  // next (an insert is a request of its own).
  static std::vector<incoming> sets;
  static std::vector<action> actions;
  sets.resize(n);
  for (incoming& in : sets) {
    std::memset(in.table, 0, sizeof in.table);
    if (sread(in.table, 8, rd) != 8) return -1;
    in.compnr = sget_short(rd);
    // The set of a request of one known table goes straight into the
    // table's set: no copy of its bytes (they are made again only for a
    // request that has to wait for dictionaries).
    auto known = n == 1 ? tvx.tables.find(in.table) : tvx.tables.end();
    in.direct = known != tvx.tables.end();
    if (in.direct) {
      RDS* set = set_for(known->second);
      if (!set || rds_read_msg(set, rd, k_set_limit) != 0) return -1;
      in.msg.clear();
    } else if (!read_set(rd, &in.msg)) {
      return -1;
    }
  }
  auto it = tvx.sessions.find(b.s_id);
  if (it == tvx.sessions.end()) {
    b.retval = 215;
    return 0;
  }
  tvx_session& s = it->second;
  if (n == 0) {
    // The repeat after a 513: the sets kept from the request before.
    for (auto& [name, msg] : s.deferred) {
      incoming in{};
      std::memcpy(in.table, name.data(), std::min<size_t>(8, name.size()));
      in.compnr = uint16_t(msg[0] << 8 | msg[1]);
      in.msg.assign(msg.begin() + 2, msg.end());
      sets.push_back(std::move(in));
    }
    s.deferred.clear();
  }
  auto defer = [&](uint32_t missing) {
    s.deferred.clear();
    for (incoming& in : sets) {
      std::vector<uint8_t> keep{uint8_t(in.compnr >> 8), uint8_t(in.compnr)};
      if (in.direct) {
        // the bytes of the set as they came
        al_stream* m = smemopen_grow("w+", 0, 0);
        uint8_t* data = nullptr;
        size_t len = 0;
        if (m) rds_write_msg(set_for(tvx.tables.at(in.table)), m);
        if (m && smem_buffer(m, &data, &len) == 0 && data) keep.insert(keep.end(), data, data + len);
        if (m) sclose(m);
      }
      keep.insert(keep.end(), in.msg.begin(), in.msg.end());
      s.deferred.emplace_back(std::string(in.table), std::move(keep));
    }
    b.retval = 513;
    b.missing = tvx.missing;
    b.missing_n = missing;
  };
  // Every dictionary first: the missing ones are asked for, and the sets
  // wait for the repeat.
  uint32_t missing = 0;
  for (const incoming& in : sets) {
    if (tvx.tables.count(in.table) || missing >= DBC_MAX_MISSING) continue;
    uint8_t* r = tvx.missing + missing * DBC_MISSING_RECORD;
    std::memcpy(r, in.table, 8);
    r[8] = uint8_t(in.compnr >> 8);
    r[9] = uint8_t(in.compnr);
    missing++;
  }
  if (missing) {
    defer(missing);
    return 0;
  }
  size_t used = 0;
  for (const incoming& in : sets) {
    const tvx_table& t = tvx.tables.at(in.table);
    uint16_t phys = tvx_physical(in.table, in.compnr);
    if (!tvx_created(in.table, phys)) {
      b.retval = 520;
      b.upd_err = 506;
      std::memcpy(b.upd_table, in.table, 9);
      b.upd_compnr = in.compnr;
      return 0;
    }
    if (int32_t locked = tvx_table_locked(&s, in.table, phys)) {
      b.retval = 520;
      b.upd_err = uint32_t(locked);
      std::memcpy(b.upd_table, in.table, 9);
      b.upd_compnr = in.compnr;
      b.upd_extra.clear();
      return 0;
    }
    int32_t rc = decode(in, t, phys, &actions, &used);
    if (rc < 0) return -1;
    if (rc) {
      b.retval = rc;
      return 0;
    }
  }
  actions.resize(used);
  // The dictionaries the reference work needs, asked for once.
  std::set<std::string> needed;
  for (const action& a : actions) tvx_ref_needs(*a.table, a.kind, a.flags, &needed);
  if (!needed.empty()) {
    defer(tvx_missing_list(needed, actions.front().compnr));
    return 0;
  }
  if (actions.empty()) return 0;
  if ((b.retval = tvx_begin_locked(&s)) != 0) return 0;
  if (actions.size() > 1)
    std::stable_sort(actions.begin(), actions.end(), [](const action& x, const action& y) { return x.seq < y.seq; });
  // One insert without its parents' counters is one statement, which SQLite
  // takes whole or not at all: no savepoint around it.
  bool alone = actions.size() == 1 && actions[0].kind == 1 &&
               (tvx.norefs || !(actions[0].flags & 0x200000) || actions[0].table->dd.from_refs.empty());
  if (!alone) tvx_run(s.db, "SAVEPOINT tvx_update");
  const action* before = nullptr;
  for (const action& a : actions) {
    std::string detail;
    int32_t err = apply(s.db, a, before, &detail);
    before = a.kind == 3 ? &a : nullptr;
    if (err) {
      failed(b, err, a);
      b.upd_extra = detail;
      if (!alone) tvx_run(s.db, "ROLLBACK TO tvx_update");
      break;
    }
  }
  if (!alone) tvx_run(s.db, "RELEASE tvx_update");
  // Audit mode counts the rows changed: an after-image equal to its
  // before-image (a check that the row is unchanged) changes nothing.
  if (b.retval == 0 && tvx_audit_mode()) {
    const action* prev = nullptr;
    for (const action& a : actions) {
      bool after = a.kind == 4 || a.kind == 7;
      bool same = after && prev && prev->kind == 3 && prev->row == a.row;
      if ((a.kind == 1 || a.kind == 2 || a.kind == 6 || after) && !same) s.changed[{a.table->dd.table, a.compnr}]++;
      prev = &a;
    }
  }
  return 0;
}
