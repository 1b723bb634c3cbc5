// tvxdrv's reference work: what the client hands over when every table of a
// reference is ours (the parents with 0x200000, the restricted children
// with 0x100000, cascades with kinds 6 and 7, the one-request clear with
// kinds 9 and 10), the key-refresh rows of the counters, the restriction
// check codes of a by-key request and clr_ref_cnt.
//
// The references come from the dictionaries the client sent: a table's
// children are the tables we know whose from-references point to it. A
// table we do not know (the client does not keep it here) is not seen. All
// of it runs inside the request's savepoint: a refusal leaves nothing.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_reftext.h"
#include "db/lib/dbc/kdm_print.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_bytes.h"
#include "peers/tvxdrv/tvx_int.h"

uint16_t tvx_physical(const char* table, uint16_t logical);
bool tvx_created(const char* table, uint16_t compnr);

namespace {

constexpr int k_max_depth = 64;

enum : int32_t { E_NOT_FOUND = 111, E_INTERNAL = 215, E_NOT_CREATED = 506, E_RESTRICTED = 605, E_NO_PARENT = 606 };

int refmode(uint16_t m) { return m & 3; }
int upd_mode(uint16_t m) { return (m >> 2) & 7; }
int del_mode(uint16_t m) { return (m >> 5) & 7; }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string table_of(const std::string& full) { return lower(full.substr(0, std::min<size_t>(8, full.find('.')))); }
std::string part_of(const std::string& full) {
  size_t p = full.find('.');
  return p == std::string::npos ? full : full.substr(p + 1);
}

const tvx_table* known(const std::string& name) {
  auto it = tvx.tables.find(lower(name));
  return it == tvx.tables.end() ? nullptr : &it->second;
}

// The leaves of a column of a table (a combined column gives its parts).
std::vector<const dbc_dd_column*> leaves(const tvx_table& t, const std::string& part) {
  std::vector<const dbc_dd_column*> out;
  for (const auto& c : t.dd.columns)
    if (c.name == part) return {&c};
  for (const auto& c : t.dd.combined)
    if (c.name == part)
      for (uint16_t p : c.parts)
        if (p < t.dd.columns.size()) out.push_back(&t.dd.columns[p]);
  return out;
}

std::vector<const dbc_dd_column*> pk_leaves(const tvx_table& t) {
  std::vector<const dbc_dd_column*> out;
  for (const auto& k : t.dd.keys)
    if (k.nr == 1)
      for (uint16_t p : k.parts)
        if (p < t.dd.columns.size()) out.push_back(&t.dd.columns[p]);
  return out;
}

const dbc_dd_column* column(const tvx_table& t, const char* part) {
  for (const auto& c : t.dd.columns)
    if (c.name == part) return &c;
  return nullptr;
}

std::string gather(const std::vector<const dbc_dd_column*>& l, const std::vector<uint8_t>& row) {
  std::string v;
  for (const dbc_dd_column* c : l)
    if (size_t(c->offset) + c->size <= row.size()) v.append(reinterpret_cast<const char*>(row.data()) + c->offset, c->size);
  return v;
}

void scatter(const std::vector<const dbc_dd_column*>& l, const std::string& v, std::vector<uint8_t>* row) {
  size_t p = 0;
  for (const dbc_dd_column* c : l) {
    if (size_t(c->offset) + c->size <= row->size() && p + c->size <= v.size())
      std::memcpy(row->data() + c->offset, v.data() + p, c->size);
    p += c->size;
  }
}

bool filled(const std::vector<const dbc_dd_column*>& l, const std::string& v) {
  size_t p = 0;
  for (const dbc_dd_column* c : l) {
    bool text = c->type == DD_STRING || c->type == DD_MBSTRING;
    for (uint16_t i = 0; i < c->size && p + i < v.size(); i++)
      if (v[p + i] != 0 && !(text && v[p + i] == ' ')) return true;
    p += c->size;
  }
  return false;
}

std::string empty_value(const std::vector<const dbc_dd_column*>& l) {
  std::string v;
  for (const dbc_dd_column* c : l) v.append(c->size, c->type == DD_STRING || c->type == DD_MBSTRING ? ' ' : '\0');
  return v;
}

// The key text of a value along leaves, as the client prints keys.
std::string key_text_of(const std::vector<const dbc_dd_column*>& l, const std::string& v) {
  std::vector<dd_column> cols(l.size());
  std::vector<dd_column*> list;
  size_t total = 0;
  for (const dbc_dd_column* c : l) total += c->size;
  std::vector<uint8_t> row(std::max(total, v.size()) + 8, 0);
  uint16_t off = 0;
  for (size_t i = 0; i < l.size(); i++) {
    cols[i] = dd_column{};
    cols[i].offset = off;
    cols[i].size = l[i]->size;
    cols[i].dept = l[i]->dept;
    cols[i].type = l[i]->type;
    list.push_back(&cols[i]);
    off = uint16_t(off + l[i]->size);
  }
  list.push_back(nullptr);
  std::memcpy(row.data(), v.data(), v.size());
  return key_text(list.data(), row.data());
}

std::string message(int32_t err, const std::string& text) {
  char buf[1200];
  ref_error_text(err, text.c_str(), buf, sizeof buf);
  return buf;
}

uint32_t be32(const uint8_t* p) { return al_get_be32(p); }
void put_be32(uint8_t* p, uint32_t v) { al_put_be32(p, v); }

// One reference of a known child table to a table.
struct child_ref {
  const tvx_table* child;
  const dbc_dd_ref* ref;
};

std::vector<child_ref> children_of(const tvx_table& t) {
  std::vector<child_ref> out;
  std::string name = lower(t.dd.table);
  for (const auto& [n, c] : tvx.tables)
    for (const auto& r : c.dd.from_refs)
      if (table_of(r.to) == name) out.push_back(child_ref{&c, &r});
  return out;
}

bool flag8_skipped(uint16_t mode, uint32_t option) { return (mode & 0x100) && !(option & 0x10000); }

// The rows of a table and company: by key, by column values, written.
struct store {
  sqlite3* db;
  uint16_t logical;
  uint32_t option;
  std::string* detail;
  std::set<std::pair<const tvx_table*, std::string>> active;  // rows being deleted or changed (cycles end)
  int depth = 0;

  uint16_t phys(const tvx_table& t) const { return tvx_physical(t.dd.table, logical); }
  bool exists(const tvx_table& t) const { return tvx_created(t.dd.table, phys(t)); }

  int32_t read(const tvx_table& t, const std::string& key, std::vector<uint8_t>* row) {
    sqlite3_stmt* q = tvx_prepare(db, t.sql.read);
    if (!q) return E_INTERNAL;
    sqlite3_bind_int64(q, 1, phys(t));
    sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(q);
    int32_t err = 0;
    if (rc == SQLITE_ROW) {
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(q, 0));
      row->assign(p, p + sqlite3_column_bytes(q, 0));
    } else {
      err = rc == SQLITE_DONE ? E_NOT_FOUND : E_INTERNAL;
    }
    tvx_release(q);
    return err;
  }
  int32_t write(const tvx_table& t, const std::string& old_key, const std::vector<uint8_t>& row) {
    std::string key = gather(pk_leaves(t), row);
    sqlite3_stmt* q = tvx_update_stmt(db, t, phys(t), old_key, key, row);
    if (!q) return E_INTERNAL;
    int rc = sqlite3_step(q);
    tvx_release(q);
    return rc == SQLITE_DONE ? 0 : (rc & 0xFF) == SQLITE_CONSTRAINT ? 100 : E_INTERNAL;
  }
  int32_t remove(const tvx_table& t, const std::string& key) {
    sqlite3_stmt* q = tvx_prepare(db, t.sql.remove);
    if (!q) return E_INTERNAL;
    sqlite3_bind_int64(q, 1, phys(t));
    sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(q);
    tvx_release(q);
    return rc == SQLITE_DONE ? 0 : E_INTERNAL;
  }
  // The rows of t whose leaves hold value (at most `limit`).
  int32_t find(const tvx_table& t, const std::vector<const dbc_dd_column*>& l, const std::string& value,
               std::vector<std::vector<uint8_t>>* rows, size_t limit) {
    std::string sql = "SELECT _row FROM " + t.ident + " WHERE _compnr = ?1";
    int n = 2;
    for (const dbc_dd_column* c : l)
      sql += " AND substr(_row, " + std::to_string(c->offset + 1) + ", " + std::to_string(c->size) + ") = ?" +
             std::to_string(n++);
    sqlite3_stmt* q = tvx_prepare(db, sql);
    if (!q) return E_INTERNAL;
    sqlite3_bind_int64(q, 1, phys(t));
    size_t p = 0;
    n = 2;
    for (const dbc_dd_column* c : l) {
      size_t at = std::min(p, value.size());
      sqlite3_bind_blob(q, n++, value.data() + at, int(std::min<size_t>(c->size, value.size() - at)), SQLITE_TRANSIENT);
      p += c->size;
    }
    int rc;
    while (rows->size() < limit && (rc = sqlite3_step(q)) == SQLITE_ROW) {
      auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(q, 0));
      rows->emplace_back(b, b + sqlite3_column_bytes(q, 0));
    }
    tvx_release(q);
    return 0;
  }

  // A counter step in a parent row; whether the row changed.
  static bool count(const tvx_table& parent, std::vector<uint8_t>* row, const char* counter, int delta) {
    const dbc_dd_column* c = column(parent, counter);
    if (!c || size_t(c->offset) + 4 > row->size()) return false;
    put_be32(row->data() + c->offset, be32(row->data() + c->offset) + uint32_t(delta));
    return true;
  }

  // The parent part of one from-reference for a value: the existence check
  // and the counters.
  int32_t parent_step(const tvx_table& t, const dbc_dd_ref& r, const std::vector<uint8_t>& row, int dir, bool check) {
    if (refmode(r.flag) == 3 || flag8_skipped(r.flag, option)) return 0;
    std::vector<const dbc_dd_column*> l = leaves(t, part_of(r.from));
    std::string value = gather(l, row);
    if (refmode(r.flag) == 2 && !filled(l, value)) return 0;
    const tvx_table* p = known(table_of(r.to));
    if (!p) return 0;
    auto text = [&] { return lower(r.from) + "->" + lower(r.to) + " [" + key_text_of(pk_leaves(*p), value) + "]"; };
    if (!exists(*p)) {
      if (dir < 0) return 0;
      *detail = message(E_NOT_CREATED, text());
      return E_NOT_CREATED;
    }
    std::vector<uint8_t> prow;
    int32_t e = read(*p, value, &prow);
    if (e == E_NOT_FOUND) {
      if (dir < 0) return 0;
      if (check) {
        *detail = message(E_NO_PARENT, text());
        return E_NO_PARENT;
      }
    }
    if (e) return e == E_NOT_FOUND ? 0 : e;
    bool changed = false;
    if (del_mode(r.flag) == 1) changed |= count(*p, &prow, "Refcntd", dir);
    if (upd_mode(r.flag) == 1) changed |= count(*p, &prow, "Refcntu", dir);
    return changed ? write(*p, value, prow) : 0;
  }

  int32_t parents(const tvx_table& t, const std::vector<uint8_t>* old_row, const std::vector<uint8_t>* new_row,
                  const dbc_dd_ref* via) {
    for (const auto& r : t.dd.from_refs) {
      if (&r == via) continue;
      std::vector<const dbc_dd_column*> l = leaves(t, part_of(r.from));
      if (old_row && new_row && gather(l, *old_row) == gather(l, *new_row)) continue;
      if (new_row)
        if (int32_t e = parent_step(t, r, *new_row, +1, true)) return e;
      if (old_row)
        if (int32_t e = parent_step(t, r, *old_row, -1, false)) return e;
    }
    return 0;
  }

  // The children of a row for a delete (del) or a key change: restricted
  // ones refuse (when `restrict`), cascading and nullified ones are handled
  // (when `cascade`).
  int32_t children(const tvx_table& t, const std::vector<uint8_t>& row, const std::vector<uint8_t>* new_row, bool del,
                   bool restrict, bool cascade) {
    std::vector<const dbc_dd_column*> pk = pk_leaves(t);
    std::string value = gather(pk, row);
    for (const child_ref& cr : children_of(t)) {
      int m = del ? del_mode(cr.ref->flag) : upd_mode(cr.ref->flag);
      if (flag8_skipped(cr.ref->flag, option) || !exists(*cr.child)) continue;
      if (!(m == 4 && restrict) && !((m == 2 || m == 3) && cascade)) continue;
      std::vector<const dbc_dd_column*> l = leaves(*cr.child, part_of(cr.ref->from));
      std::vector<std::vector<uint8_t>> rows;
      if (int32_t e = find(*cr.child, l, value, &rows, m == 4 ? 1 : SIZE_MAX)) return e;
      if (rows.empty()) continue;
      if (m == 4) {
        *detail = message(E_RESTRICTED, lower(cr.ref->from) + "->" + lower(cr.ref->to) + " ; " + key_text_of(pk, value));
        return E_RESTRICTED;
      }
      for (std::vector<uint8_t>& child_row : rows) {
        if (m == 2 && del) {
          if (int32_t e = remove_row(*cr.child, child_row, cr.ref)) return e;
        } else {
          std::vector<uint8_t> changed = child_row;
          scatter(l, m == 2 && new_row ? gather(pk, *new_row) : empty_value(l), &changed);
          if (int32_t e = change_row(*cr.child, child_row, changed, cr.ref)) return e;
        }
      }
    }
    return 0;
  }

  // A row deleted with all its reference handling (reached through `via`).
  int32_t remove_row(const tvx_table& t, const std::vector<uint8_t>& row, const dbc_dd_ref* via) {
    std::string key = gather(pk_leaves(t), row);
    auto id = std::make_pair(&t, key);
    if (active.count(id) || depth >= k_max_depth) return 0;
    active.insert(id);
    depth++;
    int32_t e = children(t, row, nullptr, true, true, true);
    if (!e) e = parents(t, &row, nullptr, via);
    if (!e) e = remove(t, key);
    depth--;
    active.erase(id);
    return e;
  }

  // A row changed with all its reference handling (reached through `via`).
  int32_t change_row(const tvx_table& t, const std::vector<uint8_t>& old_row, const std::vector<uint8_t>& new_row,
                     const dbc_dd_ref* via) {
    std::vector<const dbc_dd_column*> pk = pk_leaves(t);
    std::string key = gather(pk, old_row);
    auto id = std::make_pair(&t, key);
    if (active.count(id) || depth >= k_max_depth) return 0;
    active.insert(id);
    depth++;
    int32_t e = parents(t, &old_row, &new_row, via);
    if (!e && gather(pk, new_row) != key) e = children(t, old_row, &new_row, false, true, true);
    if (!e) e = write(t, key, new_row);
    depth--;
    active.erase(id);
    return e;
  }
};

// The tables a reference step needs and we lack.
void need(const std::string& name, std::set<std::string>* missing) {
  if (!known(name) && !tvx.asked.count(lower(name))) missing->insert(lower(name));
}

// The referring tables of references whose handling mode for a delete or
// a key update is in [lo, hi]; with `deep` their own, and so on.
void need_children(const tvx_table& t, int lo, int hi, bool deep, std::set<std::string>* missing,
                   std::set<const tvx_table*>* seen) {
  if (!seen->insert(&t).second) return;
  for (const auto& r : t.dd.to_refs) {
    int d = del_mode(r.flag), u = upd_mode(r.flag);
    if (!((d >= lo && d <= hi) || (u >= lo && u <= hi))) continue;
    need(table_of(r.from), missing);
    if (deep)
      if (const tvx_table* c = known(table_of(r.from))) need_children(*c, lo, hi, deep, missing, seen);
  }
}

}  // namespace

void tvx_ref_needs(const tvx_table& t, uint8_t kind, uint32_t flags, std::set<std::string>* missing) {
  bool clear = kind == 9 || kind == 10;
  if ((flags & 0x200000) || clear)
    for (const auto& r : t.dd.from_refs) need(table_of(r.to), missing);
  std::set<const tvx_table*> seen;
  if (kind == 6 || kind == 7 || clear) need_children(t, 2, 4, true, missing, &seen);
  else if (flags & 0x100000) need_children(t, 4, 4, false, missing, &seen);
}

int32_t tvx_ref_apply(sqlite3* db, const tvx_table& t, uint16_t logical, uint8_t kind, uint32_t flags,
                      const std::vector<uint8_t>* old_row, const std::vector<uint8_t>& row, std::string* detail) {
  if (tvx.norefs) return 0;
  bool parents = flags & 0x200000, restrict = flags & 0x100000;
  // an insert of a table that refers to nothing has no parents to count
  if (kind == 1 && (!parents || t.dd.from_refs.empty())) return 0;
  store st{db, logical, flags, detail, {}, 0};
  // The row itself is being changed: a cycle of cascades back to it ends.
  st.active.emplace(&t, gather(pk_leaves(t), old_row ? *old_row : row));
  switch (kind) {
    case 1:  // insert: its parents
      return parents ? st.parents(t, nullptr, &row, nullptr) : 0;
    case 2:
    case 6: {  // delete: restricted children, the cascade, the counters
      if (int32_t e = st.children(t, row, nullptr, true, restrict, kind == 6)) return e;
      return parents ? st.parents(t, &row, nullptr, nullptr) : 0;
    }
    case 4:
    case 7: {  // update, its before-image in old_row
      if (!old_row) return E_INTERNAL;
      if (parents)
        if (int32_t e = st.parents(t, old_row, &row, nullptr)) return e;
      if (gather(pk_leaves(t), *old_row) == gather(pk_leaves(t), row)) return 0;
      return st.children(t, *old_row, &row, false, restrict, kind == 7);
    }
    default: return 0;
  }
}

// The counters of a key-refresh row: each in 2n coding (the change n twice,
// its low bit a check of the parent only); the row must exist.
int32_t tvx_ref_refresh(sqlite3* db, const tvx_table& t, uint16_t logical, const std::vector<uint8_t>& row) {
  store st{db, logical, 0, nullptr, {}, 0};
  std::string key = gather(pk_leaves(t), row);
  std::vector<uint8_t> stored;
  if (int32_t e = st.read(t, key, &stored)) return e;
  bool changed = false;
  for (const char* name : {"Refcntd", "Refcntu"}) {
    const dbc_dd_column* c = column(t, name);
    if (!c || size_t(c->offset) + 4 > row.size() || size_t(c->offset) + 4 > stored.size()) continue;
    int32_t n = int32_t(be32(row.data() + c->offset)) >> 1;
    if (!n) continue;
    put_be32(stored.data() + c->offset, be32(stored.data() + c->offset) + uint32_t(n));
    changed = true;
  }
  return changed ? st.write(t, key, stored) : 0;
}

// Empties a company with the reference handling of every row.
int32_t tvx_ref_clear(sqlite3* db, const tvx_table& t, uint16_t logical, uint32_t flags, std::string* detail) {
  store st{db, logical, flags, detail, {}, 0};
  std::vector<std::string> keys;
  sqlite3_stmt* q = tvx_prepare(db, "SELECT _key FROM " + t.ident + " WHERE _compnr = ?1 ORDER BY _key");
  if (!q) return E_INTERNAL;
  sqlite3_bind_int64(q, 1, st.phys(t));
  while (sqlite3_step(q) == SQLITE_ROW)
    keys.emplace_back(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0)));
  tvx_release(q);
  for (const std::string& k : keys) {
    std::vector<uint8_t> row;
    int32_t e = st.read(t, k, &row);
    if (e == E_NOT_FOUND) continue;  // gone with an earlier cascade
    if (!e) e = st.remove_row(t, row, nullptr);
    if (e) return e;
  }
  return 0;
}

// The restriction check codes of a by-key request: 3 delete and 4 update
// (restricted children and the counter of the action), 5 and 6 (the
// counter alone), 7 and 8 (the counter and any child).
int32_t tvx_ref_check(sqlite3* db, const tvx_table& t, uint16_t logical, uint32_t code, const std::string& key) {
  store st{db, logical, 0, nullptr, {}, 0};
  std::vector<uint8_t> row;
  if (int32_t e = st.read(t, key, &row)) return e;
  bool del = code == 3 || code == 5 || code == 7, all = code >= 7;
  // Counted children are judged by the counter of the action.
  const dbc_dd_column* counter = column(t, del ? "Refcntd" : "Refcntu");
  if (counter && size_t(counter->offset) + 4 <= row.size() && int32_t(be32(row.data() + counter->offset)) > 0)
    return E_RESTRICTED;
  if (code == 5 || code == 6) return 0;
  std::vector<const dbc_dd_column*> pk = pk_leaves(t);
  std::string value = gather(pk, row);
  for (const child_ref& cr : children_of(t)) {
    if (cr.ref->flag & 0x100) continue;
    if (!all && (del ? del_mode(cr.ref->flag) : upd_mode(cr.ref->flag)) != 4) continue;
    if (!st.exists(*cr.child)) continue;
    std::vector<std::vector<uint8_t>> rows;
    if (int32_t e = st.find(*cr.child, leaves(*cr.child, part_of(cr.ref->from)), value, &rows, 1)) return e;
    if (!rows.empty()) return E_RESTRICTED;
  }
  return 0;
}

// clr_ref_cnt: both counters of every row of the company to 0.
int32_t tvx_clear_counters(sqlite3* db, const tvx_table& t, uint16_t phys) {
  std::vector<const dbc_dd_column*> cs;
  for (const char* name : {"Refcntd", "Refcntu"})
    if (const dbc_dd_column* c = column(t, name)) cs.push_back(c);
  if (cs.empty()) return 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> rows;
  sqlite3_stmt* q = tvx_prepare(db, "SELECT _key, _row FROM " + t.ident + " WHERE _compnr = ?1");
  if (!q) return E_INTERNAL;
  sqlite3_bind_int64(q, 1, phys);
  while (sqlite3_step(q) == SQLITE_ROW) {
    auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(q, 1));
    rows.emplace_back(std::string(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0))),
                      std::vector<uint8_t>(b, b + sqlite3_column_bytes(q, 1)));
  }
  tvx_release(q);
  sqlite3_stmt* u = tvx_prepare(db, t.sql.rewrite);
  if (!u) return E_INTERNAL;
  for (auto& [key, row] : rows) {
    for (const dbc_dd_column* c : cs)
      if (size_t(c->offset) + 4 <= row.size()) put_be32(row.data() + c->offset, 0);
    sqlite3_bind_int64(u, 1, phys);
    sqlite3_bind_blob(u, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(u, 3, row.data(), int(row.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(u);
    tvx_release(u);
    if (rc != SQLITE_DONE) return (rc & 0xFF) == SQLITE_BUSY ? 107 : E_INTERNAL;
  }
  return 0;
}

uint32_t tvx_missing_list(const std::set<std::string>& names, uint16_t compnr) {
  uint32_t k = 0;
  for (const std::string& name : names) {
    if (k >= DBC_MAX_MISSING) break;
    tvx.asked.insert(name);
    uint8_t* r = tvx.missing + k * DBC_MISSING_RECORD;
    std::memset(r, 0, DBC_MISSING_RECORD);
    std::memcpy(r, name.data(), std::min<size_t>(8, name.size()));
    r[8] = uint8_t(compnr >> 8);
    r[9] = uint8_t(compnr);
    k++;
  }
  return k;
}
