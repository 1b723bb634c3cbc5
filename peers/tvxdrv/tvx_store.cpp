// tvxdrv's store layout: one SQLite table per dictionary table, its rows
// by company and primary key, and one index per key on the key's sort key,
// so that SQLite hands out rows in the order the evaluator sorts them and
// an ordered read costs the rows it reads, not the table. The texts of the
// row statements are made here, once per table.
//
// A sort key is the parts of a key in order, each encoded so that comparing
// the bytes compares the values as the evaluator does: a text as the
// weights of its characters up to its end (a NUL, a character of weight 0),
// as if blanks followed it for ever (its trailing blanks count as nothing);
// an integer as its 32 bits with the sign flipped; a floating-point value
// as the 64 bits of its double made to sort as bytes. (The evaluator's own
// comparison of texts of unequal lengths goes round in a circle where a
// character weighs less than the blank, such as a control character:
// "ab" equals "ab ", which is above "ab\t", which is above "ab". Texts of
// one column's size, and the values the ordered reads bind, compare alike
// either way.) A secondary key's sort key ends with the primary key's
// parts, the order of an index with duplicates. The primary key's sort key
// ends with the raw key when its texts do not give the key back (NULs,
// weights two characters share, -0.0), so that the unique index on it
// refuses exactly the keys that are equal byte for byte.
//
// Layouts of a table: the first (until this one) had UNIQUE(_compnr, _key)
// and an index of the leading parts of key 1 under the TVX collation; it is
// rebuilt into this one when its dictionary is taken.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_cmp.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"
#include "general/lib/al_1/al_log.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

// The weights a text part sorts by, checked once per set of weights: the
// single-byte weights must be distinct for a text's weights to give it
// back.
struct weight_facts {
  bool known = false;
  bool distinct = false;
};
weight_facts g_weights;

const weight_facts& facts() {
  if (g_weights.known) return g_weights;
  bool distinct = true;
  std::map<uint32_t, int> seen;
  for (int b = 1; b < 256; b++) {
    if (b == TSS_LEAD) continue;
    uint32_t w = TSSwc_weight(tss_wc(b));
    if (w != 0 && !seen.emplace(w, b).second) distinct = false;
  }
  g_weights = weight_facts{true, distinct};
  return g_weights;
}

void put_be32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(char(uint8_t(v >> s)));
}

// One weight: 1 to 254 as its byte, larger ones after a 255.
void put_weight(std::string* out, uint32_t w) {
  if (w < 0xFF) {
    out->push_back(char(uint8_t(w)));
    return;
  }
  out->push_back(char(0xFF));
  put_be32(out, w);
}

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// The bytes of a part, the missing ones of a short source as zeros.
const uint8_t* part_bytes(const uint8_t* src, size_t n, uint16_t at, uint16_t size, uint8_t* tmp) {
  if (size_t(at) + size <= n) return src + at;
  std::memset(tmp, 0, size);
  if (at < n) std::memcpy(tmp, src + at, n - at);
  return tmp;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "X'";
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s + "'";
}

// tvx_sk(source, parts): the sort key of the parts its second argument
// names. SQLite calls it for every row an index takes (and keeps nothing of
// an earlier call for an insert of one row): the part list is read on the
// stack and the key made in one buffer kept for the next call.
void sk_fn(sqlite3_context* cx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(cx);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
  size_t n = src ? size_t(sqlite3_value_bytes(argv[0])) : 0;
  const auto* spec = static_cast<const uint8_t*>(sqlite3_value_blob(argv[1]));
  size_t sn = size_t(sqlite3_value_bytes(argv[1]));
  constexpr size_t k_max_parts = 64;
  if (!spec || sn < 1 || (sn - 1) % 5 != 0 || (sn - 1) / 5 > k_max_parts) {
    sqlite3_result_error(cx, "tvx_sk: a broken spec", -1);
    return;
  }
  tvx_sort_part parts[k_max_parts];
  size_t np = 0;
  for (size_t i = 1; i < sn; i += 5)
    parts[np++] = tvx_sort_part{spec[i], uint16_t(be(spec + i + 1, 2)), uint16_t(be(spec + i + 3, 2)), 0, 0};
  static std::string out;  // one thread
  out.clear();
  tvx_sk_parts(parts, np, spec[0] & 1, src ? src : reinterpret_cast<const uint8_t*>(""), n, &out);
  sqlite3_result_blob(cx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

// The kind of a plain column as a sort-key part: 0 (raw bytes) for one the
// evaluator does not read as a whole value of its type.
uint8_t part_kind(const dbc_dd_column& c) {
  if (c.dept > 1) return TVX_SK_RAW;
  switch (c.type) {
    case 1: case 11: return c.size == 1 ? TVX_SK_U8 : TVX_SK_RAW;
    case 2: return c.size == 2 ? TVX_SK_I16 : TVX_SK_RAW;
    case 3: case 7: case 8: case 9: case 10: case 12: return c.size == 4 ? TVX_SK_I32 : TVX_SK_RAW;
    case 4: return c.size == 4 ? TVX_SK_F32 : TVX_SK_RAW;
    case 5: return c.size == 8 ? TVX_SK_F64 : TVX_SK_RAW;
    case 6: case 14: return c.size > 0 ? TVX_SK_TEXT : TVX_SK_RAW;
    default: return TVX_SK_RAW;
  }
}

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// "t_name" -> "t_name<tail>": the identifier is checked and quoted already.
std::string ident_with(const std::string& ident, const std::string& tail) {
  return ident.substr(0, ident.size() - 1) + tail + "\"";
}
std::string unquoted(const std::string& ident) { return ident.substr(1, ident.size() - 2); }

// The name and text of each entry of the schema of a table (sql null: an
// index SQLite made for a constraint, which has no text).
std::map<std::string, std::string> schema_of(sqlite3* db, const std::string& name, const char* type) {
  std::map<std::string, std::string> out;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema WHERE type = ?1 AND tbl_name = ?2", -1, &q,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(q);
    return out;
  }
  sqlite3_bind_text(q, 1, type, -1, SQLITE_STATIC);
  sqlite3_bind_text(q, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(q) == SQLITE_ROW) {
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    out[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = sql ? sql : "";
  }
  sqlite3_finalize(q);
  return out;
}

}  // namespace

uint8_t tvx_sk_kind(const dbc_dd_column& c) { return part_kind(c); }

void tvx_sk_weights_changed() {
  g_weights.known = false;
  tvx.reads_changed++;  // the keys made of the old weights
}

// The weights of characters a[0..m) from the table w of single bytes, the
// blanks before another character with what follows them (see tvx_sk_text).
template <class W>
void put_weights(const W& w, size_t m, uint32_t blank, std::string* out) {
  for (size_t k = 0; k < m;) {
    if (w(k) != blank) {
      put_weight(out, w(k++));
      continue;
    }
    size_t end = k;
    while (w(end) == blank) end++;
    char after = char(w(end) > blank ? 2 : 0);
    for (; k < end; k++) {
      put_weight(out, blank);
      out->push_back(after);
    }
  }
  put_weight(out, blank);
  out->push_back('\1');
}

bool tvx_sk_text(const uint8_t* p, size_t n, std::string* out) {
  bool canonical = facts().distinct;
  const uint32_t blank = TSSwc_weight(' ');
  if (TSSsingle_byte()) {
    // Single bytes read from the weight table (an index takes a key for
    // every row written); a four-byte character leaves it to the walk below.
    const unsigned char* wt = tss_nls.weight;
    size_t e = 0;
    while (e < n && p[e] && p[e] != TSS_LEAD && wt[p[e]]) e++;
    if (e == n || p[e] != TSS_LEAD) {
      size_t m = e;
      while (m > 0 && wt[p[m - 1]] == blank) m--;
      put_weights([&](size_t k) { return uint32_t(wt[p[k]]); }, m, blank, out);
      return canonical && e == n;
    }
  }
  // the weights of the characters up to the end of the text (one thread:
  // the buffer stays for the next call)
  static std::vector<uint32_t> w;
  w.clear();
  size_t i = 0;
  while (i < n && p[i]) {
    tss_wc c;
    if (p[i] == TSS_LEAD) {
      canonical = false;
      if (i + 4 > n || !p[i + 1] || !p[i + 2] || !p[i + 3]) break;  // a cut character ends the text
      c = TSSmbs2wc(reinterpret_cast<const char*>(p + i));
      i += 4;
    } else {
      c = p[i++];
    }
    uint32_t cw = TSSwc_weight(c);
    if (cw == 0) {
      canonical = false;
      break;
    }
    w.push_back(cw);
  }
  // the bytes are given back by the weights and the size only when every
  // one of them is a character of its own weight
  if (i < n) canonical = false;
  // Blanks at the end count as nothing: the text compares as if blanks
  // followed it for ever. A blank before another character is the blank's
  // weight and whether that character weighs more (2) or less (0); the end
  // is the blank's weight and 1, which sorts between the two.
  size_t m = w.size();
  while (m > 0 && w[m - 1] == blank) m--;
  put_weights([&](size_t k) { return w[k]; }, m, blank, out);
  return canonical;
}

void tvx_sk_int(int64_t v, std::string* out) { put_be32(out, uint32_t(int32_t(v)) ^ 0x80000000u); }

bool tvx_sk_double(double v, std::string* out) {
  bool canonical = !std::isnan(v) && !(v == 0 && std::signbit(v));
  if (v == 0) v = 0;  // -0.0 compares equal to 0.0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  bits = (bits >> 63) ? ~bits : bits ^ (uint64_t(1) << 63);
  put_be32(out, uint32_t(bits >> 32));
  put_be32(out, uint32_t(bits));
  return canonical;
}

bool tvx_sk_part(const tvx_sort_part& p, const uint8_t* b, std::string* out) {
  switch (p.kind) {
    case TVX_SK_TEXT: return tvx_sk_text(b, p.size, out);
    case TVX_SK_U8: tvx_sk_int(b[0], out); return true;
    case TVX_SK_I16: tvx_sk_int(int16_t(be(b, 2)), out); return true;
    case TVX_SK_I32: tvx_sk_int(int32_t(be(b, 4)), out); return true;
    case TVX_SK_F32: {
      float f;
      std::memcpy(&f, b, 4);  // floating-point columns are in machine order
      return tvx_sk_double(f, out) && !(std::isnan(f) || (f == 0 && std::signbit(f)));
    }
    case TVX_SK_F64: {
      double d;
      std::memcpy(&d, b, 8);
      return tvx_sk_double(d, out);
    }
    default: out->append(reinterpret_cast<const char*>(b), p.size); return true;
  }
}

void tvx_sk_parts(const tvx_sort_part* parts, size_t np, bool raw_tail, const uint8_t* src, size_t n,
                  std::string* out) {
  uint8_t small[256];
  std::vector<uint8_t> big;
  auto bytes = [&](const tvx_sort_part& p) {
    uint8_t* tmp = small;
    if (p.size > sizeof small && size_t(p.offset) + p.size > n) {
      big.resize(p.size);
      tmp = big.data();
    }
    return part_bytes(src, n, p.offset, p.size, tmp);
  };
  bool canonical = true;
  for (size_t i = 0; i < np; i++)
    if (!tvx_sk_part(parts[i], bytes(parts[i]), out)) canonical = false;
  if (!raw_tail || canonical) return;
  // the key bytes themselves behind
  for (size_t i = 0; i < np; i++) out->append(reinterpret_cast<const char*>(bytes(parts[i])), parts[i].size);
}

void tvx_sk_source(const tvx_sort& s, const uint8_t* src, size_t n, std::string* out) {
  tvx_sk_parts(s.parts.data(), s.parts.size(), s.raw_tail, src, n, out);
}

bool tvx_sk_successor(std::string* p) {
  while (!p->empty() && uint8_t(p->back()) == 0xFF) p->pop_back();
  if (p->empty()) return false;
  p->back() = char(uint8_t(p->back()) + 1);
  return true;
}

bool tvx_store_functions(sqlite3* db) {
  return sqlite3_create_function(db, "tvx_sk", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 sk_fn, nullptr, nullptr) == SQLITE_OK;
}

void tvx_store_sorts(tvx_table& t, const dbc_dd_info& d) {
  t.sorts.clear();
  const dbc_dd_parts* k1 = nullptr;
  for (const auto& k : d.keys)
    if (k.nr == 1) k1 = &k;
  auto add = [&](tvx_sort& s, uint16_t col, uint16_t at) {
    const dbc_dd_column& c = d.columns[col];
    s.parts.push_back(tvx_sort_part{part_kind(c), at, c.size, col, c.attr[1]});
  };
  for (const auto& k : d.keys) {
    tvx_sort s;
    s.nr = k.nr;
    s.dupl = k.dupl != 0;
    bool ok = !k.parts.empty();
    if (k.nr == 1) {
      // over the key bytes: the parts one after the other
      s.raw_tail = true;
      uint16_t at = 0;
      for (uint16_t p : k.parts) {
        if (p >= d.columns.size()) ok = false;
        if (!ok) break;
        add(s, p, at);
        at = uint16_t(at + d.columns[p].size);
      }
    } else {
      for (uint16_t p : k.parts) {
        if (p >= d.columns.size()) ok = false;
        if (!ok) break;
        add(s, p, d.columns[p].offset);
      }
      s.key_parts = s.parts.size();
      // then the primary key, the order of the rows of equal key values
      if (k1)
        for (uint16_t p : k1->parts)
          if (p < d.columns.size()) add(s, p, d.columns[p].offset);
    }
    if (!ok) continue;
    if (k.nr == 1) s.key_parts = s.parts.size();
    s.exact = true;
    for (const tvx_sort_part& p : s.parts)
      if (p.kind == TVX_SK_RAW) s.exact = false;
    std::string spec(1, char(s.raw_tail ? 1 : 0));
    for (const tvx_sort_part& p : s.parts) {
      spec.push_back(char(p.kind));
      spec.push_back(char(p.offset >> 8));
      spec.push_back(char(p.offset));
      spec.push_back(char(p.size >> 8));
      spec.push_back(char(p.size));
    }
    s.spec = hex(spec);
    s.expr = std::string("tvx_sk(") + (k.nr == 1 ? "_key" : "_row") + ", " + s.spec + ")";
    s.index = ident_with(t.ident, "_k" + std::to_string(k.nr));
    t.sorts.push_back(std::move(s));
  }
  const tvx_sort* pk = nullptr;
  for (const tvx_sort& s : t.sorts)
    if (s.nr == 1) pk = &s;
  // by company and key: the key's sort key, when key 1 has one
  std::string where = pk ? " WHERE _compnr = ?1 AND " + pk->expr + " = tvx_sk(?2, " + pk->spec + ")"
                         : " WHERE _compnr = ?1 AND _key = ?2";
  t.sql.read = "SELECT _row FROM " + t.ident + where;
  t.sql.insert = "INSERT INTO " + t.ident + "(_compnr, _key, _row) VALUES(?1, ?2, ?3)";
  t.sql.remove = "DELETE FROM " + t.ident + where;
  t.sql.update = "UPDATE " + t.ident + " SET _key = ?3, _row = ?4" + where;
  t.sql.rewrite = "UPDATE " + t.ident + " SET _row = ?3" + where;
}

sqlite3_stmt* tvx_update_stmt(sqlite3* db, const tvx_table& t, uint16_t phys, const std::string& old_key,
                              const std::string& key, const std::vector<uint8_t>& row) {
  // A row whose key stays is written alone: the key's index, whose entry
  // would come out the same, is left as it is (a page less in the log for
  // every such update).
  bool same = old_key == key;
  sqlite3_stmt* q = tvx_prepare(db, same ? t.sql.rewrite : t.sql.update);
  if (!q) return nullptr;
  sqlite3_bind_int64(q, 1, phys);
  sqlite3_bind_blob(q, 2, old_key.data(), int(old_key.size()), SQLITE_TRANSIENT);
  if (!same) sqlite3_bind_blob(q, 3, key.data(), int(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(q, same ? 3 : 4, row.data(), int(row.size()), SQLITE_STATIC);
  return q;
}

int tvx_store_layout(tvx_table& t, const dbc_dd_info& d, sqlite3* db) {
  tvx_store_sorts(t, d);
  const std::string name = unquoted(t.ident);
  const std::string table_sql =
      "CREATE TABLE " + t.ident + "(_compnr INTEGER NOT NULL, _key BLOB NOT NULL, _row BLOB NOT NULL)";
  std::map<std::string, std::string> want;  // index name -> its text
  for (const tvx_sort& s : t.sorts)
    want[unquoted(s.index)] = std::string(s.nr == 1 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + s.index + " ON " +
                              t.ident + "(_compnr, " + s.expr + ")";
  std::map<std::string, std::string> tables = schema_of(db, name, "table");
  std::map<std::string, std::string> have = schema_of(db, name, "index");
  bool fits = tables.count(name) && tables[name] == table_sql;
  for (const auto& [n, sql] : want)
    if (!have.count(n) || have[n] != sql) fits = false;
  for (const auto& [n, sql] : have)
    if (!want.count(n) && n.compare(0, name.size() + 2, name + "_k") == 0) fits = false;
  if (fits) return SQLITE_OK;
  // One step: a failure leaves the table as it was.
  int rc = exec(db, "SAVEPOINT tvx_layout");
  if (rc != SQLITE_OK) return rc;
  auto step = [&](const std::string& sql) {
    if (rc == SQLITE_OK) rc = exec(db, sql);
  };
  if (!tables.count(name)) {
    step(table_sql);
    have.clear();
  } else if (tables[name] != table_sql) {
    // An earlier layout: the rows (with their row ids) into a table of this
    // one; its indexes go with the old table.
    const std::string was = ident_with(t.ident, "__was");
    step("DROP TABLE IF EXISTS " + was);
    step("ALTER TABLE " + t.ident + " RENAME TO " + was);
    step(table_sql);
    step("INSERT INTO " + t.ident + "(rowid, _compnr, _key, _row) SELECT rowid, _compnr, _key, _row FROM " + was);
    step("DROP TABLE " + was);
    have.clear();
  }
  for (const auto& [n, sql] : have)
    if ((!want.count(n) || want[n] != sql) && n.compare(0, name.size() + 2, name + "_k") == 0)
      step("DROP INDEX \"" + n + "\"");
  for (const auto& [n, sql] : want)
    if (!have.count(n) || have[n] != sql) step(sql);
  if (rc != SQLITE_OK) {
    Log_mesg(LOG_HERE, "tvxdrv", 0, "Cannot lay out the table of %s: %s", d.table, sqlite3_errmsg(db));
    exec(db, "ROLLBACK TO tvx_layout");
    exec(db, "RELEASE tvx_layout");
    return rc;
  }
  return exec(db, "RELEASE tvx_layout");
}
