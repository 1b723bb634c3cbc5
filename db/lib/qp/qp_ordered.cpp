// The index-ordered reads of the table code as single-table queries: the
// statement of each read shape is built from the dictionary, the key
// values go in as bound host variables (never as text), and the rows come
// through the call interface a few per round trip. A next or prev goes on
// with the open set of the read before it while rows are left.
#include "db/lib/qp/qp_ordered.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_cmp.h"
#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered_int.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

enum : uint8_t { F_PARSED = 1, F_BOUND = 2, F_EXECUTED = 4, F_FETCHED = 8, F_STOPPED = 16, F_CLOSED = 32 };
enum : uint32_t { M_EQUAL = 1, M_GREATER = 2, M_LESS = 4, M_RELATIVE = 8, M_CONTINUE = 32 };
enum : uint8_t { K_PLAIN = 1, K_DELAYED = 2, K_LOCKED = 4 };

// One statement shape of a cursor.
struct ord_slot {
  uint32_t pending = 0;  // the error of the last fetch, reported by the next read
  uint8_t flags = 0;
  SqlId* id = nullptr;
  int index = 0;         // the index the statement was built for
  int32_t cont = 0;      // reports of a pending error left before a new execution
  uint32_t left = 0;     // rows left in the current set
};

using leaves = std::vector<dd_column*>;

struct ord_state {
  uint8_t kind = K_PLAIN;
  uint8_t slot = 0;
  uint32_t mode = 0;
  ord_slot slots[8];
  int leaves_of = 0;  // the index whose leaves are kept, 0 none
  leaves cols, pk;    // its leaves and the primary key's
};

std::unordered_map<const kdm_state*, std::unique_ptr<ord_state>> g_states;
int32_t g_rows = 0;  // rows per round trip, 0 until read
int32_t g_execs = 0;

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

// Where the key values of a read come from.
enum source : uint8_t { S_LOWEST, S_HIGHEST, S_SAVED, S_RECORD };

struct shape {
  uint8_t slot;
  const char* op;
  int order;  // 1 ascending, -1 descending, 0 none
  source src;
  uint32_t mode;
};

// The odd action (1, 3, ... 19) a read stands for, 0 for no ordered read.
int base_action(int a) {
  if (a >= KDM_A_FIRST && a <= KDM_A_LE_LOCKED) return a % 2 ? a : a - 1;
  if (a >= KDM_A_FIRST_DELAYED && a <= KDM_A_LE_DELAYED) return (a - KDM_A_FIRST_DELAYED) * 2 + 1;
  if (a >= KDM_A_FIRST_51 && a <= KDM_A_LE_51) return (a - KDM_A_FIRST_51) * 2 + 1;
  return 0;
}

shape shape_of(int base, bool dup) {
  switch (base) {
    case KDM_A_FIRST: return {5, ">=", 1, S_LOWEST, M_EQUAL | M_GREATER};
    case KDM_A_LAST: return {3, "<=", -1, S_HIGHEST, M_EQUAL | M_LESS};
    case KDM_A_NEXT: return {uint8_t(dup ? 6 : 2), ">", 1, S_SAVED, M_GREATER | M_RELATIVE};
    case KDM_A_PREV: return {uint8_t(dup ? 7 : 4), "<", -1, S_SAVED, M_LESS | M_RELATIVE};
    case KDM_A_GT: return {2, ">", 1, S_RECORD, M_GREATER};
    case KDM_A_GE: return {5, ">=", 1, S_RECORD, M_EQUAL | M_GREATER};
    case KDM_A_EQ: return {1, "=", dup ? 1 : 0, S_RECORD, M_EQUAL};
    case KDM_A_CURR: return {0, "=", dup ? 1 : 0, S_SAVED, M_EQUAL | M_RELATIVE};
    case KDM_A_LT: return {4, "<", -1, S_RECORD, M_LESS};
    default: return {3, "<=", -1, S_RECORD, M_EQUAL | M_LESS};
  }
}

bool key_leaves(const dd_table* t, int k, leaves* out) {
  out->assign(DD_MAX_LIST + 1, nullptr);
  if (!dd_key_column_list(t, k, out->data())) return false;
  size_t n = 0;
  while ((*out)[n]) n++;
  out->resize(n);
  return true;
}

void trim(std::string* s, const char* tail) {
  size_t n = std::strlen(tail);
  if (s->size() >= n && s->compare(s->size() - n, n, tail) == 0) s->resize(s->size() - n);
}

// " table.column ASC, " of an ORDER BY.
void add_order(std::string* s, const dd_column* c, const char* dir) {
  *s += " ";
  *s += c->name;
  *s += " ";
  *s += dir;
  *s += ", ";
}

// The lowest and the highest character of the sort order (weight 0 ends a
// text, the lead byte of a multibyte character is no character of its own).
void weight_bounds(unsigned char* low, unsigned char* high) {
  uint32_t wl = UINT32_MAX, wh = 0;
  *low = ' ';
  *high = ' ';
  for (int b = 1; b < 256; b++) {
    if (b == TSS_LEAD) continue;
    uint32_t w = TSSwc_weight(tss_wc(b));
    if (w == 0) continue;
    if (w < wl) wl = w, *low = uint8_t(b);
    if (w > wh) wh = w, *high = uint8_t(b);
  }
}

void put_integer(uint8_t* p, uint16_t size, int64_t v) {
  if (size == 1) *p = uint8_t(v);
  else if (size == 2) al_put_be16(p, uint16_t(v));
  else al_put_be32(p, uint32_t(v));
}

// The lowest (or highest) value of each leaf into its place in the row:
// 0, or -1 with DBC_E_INTERNAL (logged) for a type without bounds.
int key_bounds(const leaves& cols, bool high, uint8_t* row) {
  unsigned char lo = ' ', hi = ' ';
  weight_bounds(&lo, &hi);
  for (dd_column* c : cols) {
    uint8_t* p = row + c->offset;
    uint16_t size = c->dept > 1 ? uint16_t(c->size / c->dept) : c->size;
    switch (c->type) {
      case DD_BYTE:
      case DD_ENUM: put_integer(p, size, high ? 127 : 0); break;
      case DD_SHORT: put_integer(p, size, high ? 0x7FFF : -0x8000); break;
      case DD_LONG:
      case DD_U:
      case DD_V:
      case DD_SET: put_integer(p, size, high ? 0x7FFFFFFF : INT32_MIN); break;
      case DD_DATE: put_integer(p, size, high ? 3652059 : 0); break;
      case DD_K: put_integer(p, size, high ? 0x7FFFFFFF : 0); break;
      case DD_FLOAT: {
        float f = high ? 1.0e32f : -1.0e32f;
        std::memcpy(p, &f, 4);
        break;
      }
      case DD_DOUBLE: {
        double d = high ? 9.999999999999e75 : -9.999999999999e75;
        std::memcpy(p, &d, 8);
        break;
      }
      case DD_STRING: std::memset(p, high ? hi : lo, c->size); break;
      case DD_MBSTRING:
        // The lowest and highest multibyte characters of database strings;
        // in single-byte mode a multibyte column is a plain string.
        if (TSSsingle_byte())
          std::memset(p, high ? hi : lo, c->size);
        else
          TSSmbsfill(reinterpret_cast<char*>(p), high ? TSSdb_mb_max() : TSSdb_mb_min(), c->size);
        break;
      default:
        Log_mesg(LOG_HERE, "Illegal type", 0, "Illegal column type %d specified for %s", c->type, c->name);
        return fail(DBC_E_INTERNAL);
    }
  }
  return 0;
}

ord_state& state_of(const kdm_state* s) {
  auto& p = g_states[s];
  if (!p) p = std::make_unique<ord_state>();
  return *p;
}

// A slot whose query was closed behind its back (every open query goes at
// the end of a process) starts again from nothing.
void check_slot(ord_slot* sl) {
  if (!sl->id) return;
  for (SqlId* q = sql_open_queries(); q; q = q->next)
    if (q == sl->id) return;
  *sl = ord_slot{};
}

void stop_slot(ord_slot* sl) {
  check_slot(sl);
  if (sl->id && (sl->flags & F_EXECUTED)) SqlBreak(sl->id);
  sl->flags = uint8_t((sl->flags & ~(F_BOUND | F_EXECUTED | F_FETCHED)) | F_STOPPED);
}

void close_slot(ord_slot* sl) {
  check_slot(sl);
  if (sl->id && (sl->flags & F_PARSED)) SqlClose(sl->id);
  sl->id = nullptr;
  sl->flags = F_CLOSED;
  sl->pending = 0;
  sl->left = 0;
}

void state_gone(kdm_state* s) {
  auto it = g_states.find(s);
  if (it == g_states.end()) return;
  int32_t e = kdm_errno;
  for (ord_slot& sl : it->second->slots) close_slot(&sl);
  g_states.erase(it);
  kdm_errno = e;
}

void state_stop(kdm_state* s) {
  auto it = g_states.find(s);
  if (it == g_states.end()) return;
  int32_t e = kdm_errno;
  for (ord_slot& sl : it->second->slots)
    if (sl.flags & F_EXECUTED) stop_slot(&sl);
  kdm_errno = e;
}

// Binds the key values of a read: the index's leaves from `src`, and for a
// relative read on an index with duplicates the primary key from `pk`.
int bind_key(SqlId* id, const leaves& cols, const uint8_t* src, const leaves* pk, const uint8_t* pk_src) {
  int n = 0;
  auto one = [&](dd_column* c, const uint8_t* row) {
    // the name is the value's number ("1", "2", ...): written without
    // snprintf, which costs more than the binding
    char name[12];
    char* e = name + sizeof name;
    *--e = 0;
    for (unsigned k = unsigned(++n); k; k /= 10) *--e = char('0' + k % 10);
    int32_t rc = ssts_bind_value(id, e, c, row + c->offset);
    if (rc == -2) {
      Log_mesg(LOG_HERE, "Illegal type", 0, "Unimplemented type %d in ssts_bind", c->type);
      return fail(DBC_E_INTERNAL);
    }
    if (rc != 0) return fail(kdm_errno ? kdm_errno : KDM_E_QUERY);
    return 0;
  };
  for (dd_column* c : cols)
    if (one(c, src) != 0) return -1;
  if (pk)
    for (dd_column* c : *pk)
      if (one(c, pk_src) != 0) return -1;
  return 0;
}

// The row again by primary key with a lock, into row: 0, or -1.
int relock(kdm_ccursor* c, uint8_t* row) {
  const dd_table* t = kdm_cursor_table(c);
  dd_key* k1 = dd_find_key(t, 1);
  if (!k1) {
    Log_mesg(LOG_HERE, "Key description", 0, "Get key description failed");
    return fail(DBC_E_INTERNAL);
  }
  uint8_t buf[DBC_REPLY_BUFFER];
  if (t->real_len > int(sizeof buf)) return fail(DBC_E_INTERNAL);
  uint16_t len = uint16_t(dd_gather_columns(buf, row, k1) - buf);
  kdm_ccursor* p = c->state->primary;
  if (exe_row_cntr(p->att->session, t->name, c->state->logical, 1, buf, &len, sizeof buf) != 0) return -1;
  std::memcpy(row, buf, size_t(t->real_len));
  return 0;
}

// One ordered read; the error translation is the caller's.
int select_row(kdm_ccursor* c, uint8_t* row, int action, int base) {
  kdm_state* s = c->state;
  const dd_table* t = kdm_cursor_table(c);
  dd_key* key = dd_find_key(t, s->index);
  ord_state& os = state_of(s);
  // The leaves are looked up once per index, not on every read.
  if (key && os.leaves_of != s->index) {
    os.leaves_of = 0;
    if (key_leaves(t, s->index, &os.cols) && key_leaves(t, 1, &os.pk)) os.leaves_of = s->index;
  }
  if (!key || os.leaves_of != s->index) {
    Log_mesg(LOG_HERE, "Key desc", 0, "Get key desription failed");
    return fail(DBC_E_INTERNAL);
  }
  const leaves& cols = os.cols;
  const leaves& pk = os.pk;
  bool delayed_read = action >= KDM_A_FIRST_DELAYED && action <= KDM_A_LE_DELAYED;
  bool locked_read = action <= KDM_A_LE_LOCKED && action % 2 == 0;
  os.kind = delayed_read ? K_DELAYED : locked_read ? K_LOCKED : K_PLAIN;
  bool dup = key->dupl != 0;
  shape sh = shape_of(base, dup);
  ord_slot* sl = nullptr;
  for (ord_slot& x : os.slots) check_slot(&x);
  if (base == KDM_A_NEXT || base == KDM_A_PREV) {
    ord_slot& prev = os.slots[os.slot];
    uint32_t dir = base == KDM_A_NEXT ? M_GREATER : M_LESS;
    if (prev.index == s->index && (os.mode & dir) && (prev.flags & F_EXECUTED) && prev.cont != 0 && prev.left > 0 &&
        prev.pending != KDM_E_LOCKED) {
      sl = &prev;
      os.mode |= M_CONTINUE;
    }
  }
  row_sink sink(row, size_t(t->real_len));
  if (sl && sl->pending) {
    sl->cont--;
    return fail(int32_t(sl->pending));
  }
  if (!sl) {
    os.slot = sh.slot;
    os.mode = sh.mode;
    sl = &os.slots[sh.slot];
    if ((sl->flags & F_PARSED) && sl->index != s->index) {
      stop_slot(sl);
      close_slot(sl);
    }
    dbc_transaction* trans = c->att->session->trans;
    if (!(sl->flags & F_PARSED)) {
      std::string text;
      if (ssts_statement(t, s->index, action, ssts_rows(), &text) != 0) return -1;
      int32_t err = 0;
      sl->id = SqlParse(text.c_str(), trans->id, 0, &err);
      if (!sl->id) return fail(err ? err : KDM_E_QUERY);
      sl->flags = F_PARSED;
      sl->index = s->index;
    }
    // A read sees what the transaction wrote before it.
    if (flush_trans_updates(trans) != 0) return -1;
    std::vector<uint8_t> bounds;
    const uint8_t* src = row;
    if (sh.src == S_LOWEST || sh.src == S_HIGHEST) {
      bounds.assign(row, row + t->real_len);
      if (key_bounds(cols, sh.src == S_HIGHEST, bounds.data()) != 0) return -1;
      src = bounds.data();
    } else if (sh.src == S_SAVED) {
      src = s->old_row;
    }
    sl->flags &= uint8_t(~(F_BOUND | F_EXECUTED | F_FETCHED | F_STOPPED | F_CLOSED));
    sl->pending = 0;
    bool complete = dup && (sh.mode & M_RELATIVE);
    if (bind_key(sl->id, cols, src, complete ? &pk : nullptr, s->old_row) != 0) return -1;
    sl->flags |= F_BOUND;
    g_execs++;
    if (SqlExec(sl->id, s->logical) != 0) {
      sl->pending = uint32_t(kdm_errno ? kdm_errno : KDM_E_QUERY);
      return fail(int32_t(sl->pending));
    }
    sl->flags |= F_EXECUTED;
    sl->cont = 10;
    sl->left = uint32_t(ssts_rows());
  }
  for (;;) {
    kdm_errno = 0;
    if (SqlFetch(sl->id) != 0) {
      sl->pending = uint32_t(kdm_errno ? kdm_errno : KDM_E_NOT_FOUND);
      return fail(int32_t(sl->pending));
    }
    if (sl->left) sl->left--;
    sl->flags |= F_FETCHED;
    if (os.kind != K_LOCKED || (c->att->flags & KDM_ATT_DELAYED)) break;
    if (relock(c, row) == 0) break;
    // Gone since the set was read: the next row of the set.
    if (kdm_errno == KDM_E_NOT_FOUND) continue;
    int32_t e = kdm_errno;
    stop_slot(sl);
    return fail(e);
  }
  if (os.kind == K_LOCKED || os.kind == K_DELAYED) {
    int32_t id = put_dlock(c, row);
    if (id < 0) {
      Log_mesg(LOG_HERE, "put dlock", 0, "put dlock failed (id %d)\n", id);
      return -1;
    }
    s->dlock_id = id;
    al_put_be32(row + t->real_len, uint32_t(id));
    s->row_state |= KDM_RS_DLOCK;
  }
  return 0;
}

}  // namespace

// ---- the row sink shared with the reference query ----

uint8_t* row_sink::g_row = nullptr;
size_t row_sink::g_room = 0;

namespace {

char g_table_ext;

// Only the whole row of t.* goes to the buffer; its column items and the
// other items have nowhere to go.
void* sink_create(const char*, uint8_t* kind, const void*, void*, uint32_t) {
  return kind && *kind == 2 ? &g_table_ext : sql_ext_nowhere();
}

void sink_put(void* ext, const void* value, int32_t, int32_t size, const sql_put_info*) {
  if (ext != &g_table_ext || !row_sink::g_row || size <= 0) return;
  std::memcpy(row_sink::g_row, value, std::min(size_t(size), row_sink::g_room));
}

constexpr sql_crt_extvar_fn k_create = sink_create;
constexpr sql_put_extvar_fn k_put = sink_put;

}  // namespace

row_sink::row_sink(uint8_t* row, size_t room) : row_(g_row), room_(g_room) {
  create_ = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(k_create));
  put_ = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(k_put));
  g_row = row;
  g_room = room;
}

row_sink::~row_sink() {
  sql_init_func(SQL_CRT_EXTVAR, create_);
  sql_init_func(SQL_PUT_EXTVAR, put_);
  g_row = row_;
  g_room = room_;
}

// ---- public ----

int32_t ssts_bind_value(SqlId* id, const char* name, const dd_column* c, const uint8_t* p) {
  int32_t l = 0;
  double d = 0;
  switch (c->type) {
    case DD_BYTE:
    case DD_ENUM:
    case DD_SHORT:
    case DD_LONG:
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET: {
      uint16_t size = c->dept > 1 ? uint16_t(c->size / c->dept) : c->size;
      l = size == 1 ? int32_t(p[0]) : size == 2 ? int32_t(int16_t(al_get_be16(p))) : int32_t(al_get_be32(p));
      return SqlBind(id, name, 3, 4, &l) == 0 ? 0 : -1;
    }
    case DD_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      d = f;
      return SqlBind(id, name, 5, 8, &d) == 0 ? 0 : -1;
    }
    case DD_DOUBLE:
      std::memcpy(&d, p, 8);
      return SqlBind(id, name, 5, 8, &d) == 0 ? 0 : -1;
    case DD_STRING:
    case DD_MBSTRING: {
      const char* text = reinterpret_cast<const char*>(p);
      return SqlBind(id, name, 6, c->size, &text) == 0 ? 0 : -1;
    }
    default:
      return -2;
  }
}

int32_t ssts_rows() {
  if (!g_rows) {
    int32_t n = dbc_resource("ssts_set_rows");
    g_rows = n > 0 ? n : 3;
  }
  return g_rows;
}

int32_t ssts_executions() { return g_execs; }

void qp_ordered_reset() {
  g_rows = 0;
  g_execs = 0;
}

int32_t ssts_statement(const dd_table* t, int k, int action, int32_t rows, std::string* out) {
  int base = base_action(action);
  if (!base) {
    Log_mesg(LOG_HERE, "Illegal q_type", 0, "Qtype (d) %d (o) %o\n", action, action);
    return fail(DBC_E_INTERNAL);
  }
  dd_key* key = dd_find_key(t, k);
  leaves cols, pk;
  if (!key || !key_leaves(t, k, &cols) || !key_leaves(t, 1, &pk)) {
    Log_mesg(LOG_HERE, "Key desc", 0, "Get key desription failed");
    return fail(DBC_E_INTERNAL);
  }
  bool dup = key->dupl != 0;
  shape sh = shape_of(base, dup);
  std::string& s = *out;
  s.clear();
  s = s + "SELECT " + t->name + ".* ";
  char head[64];
  std::snprintf(head, sizeof head, "WHERE %s._index%d %s { ", t->name, k, sh.op);
  s += head;
  int n = 0;
  auto vars = [&](const leaves& list, const char* fmt, const char* tail) {
    for (size_t i = 0; i < list.size(); i++) {
      char v[16];
      std::snprintf(v, sizeof v, fmt, ++n);
      s += v;
    }
    trim(&s, tail);
  };
  vars(cols, ":%d, ", ", ");
  s += " } ";
  if (dup && (sh.mode & M_RELATIVE)) {
    int after_key = n;
    if (base == KDM_A_NEXT || base == KDM_A_PREV) {
      std::snprintf(head, sizeof head, "OR ( %s._index%d = { ", t->name, k);
      s += head;
      n = 0;
      vars(cols, ":%d, ", ", ");
      std::snprintf(head, sizeof head, " } AND %s._index1 %s {", t->name, sh.op);
      s += head;
      n = after_key;
      vars(pk, " :%d,", ",");
      s += " } ) ";
    } else {
      std::snprintf(head, sizeof head, "AND %s._index1 %c { ", t->name, sh.op[0]);
      s += head;
      vars(pk, ":%d, ", ", ");
      s += " } ";
    }
  }
  if (sh.order) {
    const char* dir = sh.order > 0 ? "ASC" : "DESC";
    s += "ORDER BY ";
    for (dd_column* c : cols) add_order(&s, c, dir);
    trim(&s, ", ");
    if (dup) {
      s += ", ";
      for (dd_column* c : pk) add_order(&s, c, dir);
      trim(&s, ", ");
    }
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, " AS SET WITH %d ROWS", rows);
  s += tail;
  if (s.size() >= 4096) {
    Log_mesg(LOG_HERE, "Statement", 0, "Statement of '%s' index %d too long", t->name, k);
    return fail(DBC_E_INTERNAL);
  }
  return 0;
}

int ssts_select(kdm_ccursor* c, uint8_t* row, int action, uint32_t) {
  int base = base_action(action);
  if (!base) {
    Log_mesg(LOG_HERE, "Illegal q_type", 0, "Qtype (d) %d (o) %o\n", action, action);
    return fail(DBC_E_INTERNAL);
  }
  if (select_row(c, row, action, base) == 0) return 0;
  if (kdm_errno == KDM_E_NOT_FOUND && base <= KDM_A_PREV) kdm_errno = KDM_E_END;
  else if (kdm_errno == KDM_E_NOT_FOUND && base == KDM_A_CURR) kdm_errno = KDM_E_NO_CURRENT;
  return -1;
}

const dbc_qp_hooks qp_dbc_hooks = {.ordered_read = ssts_select,
                                   .state_gone = state_gone,
                                   .state_stop = state_stop,
                                   .ref_query = ref_query,
                                   .view_in_use = sql_session_in_use,
                                   .view_drop = qp_drop_session_views,
                                   .sql_trace_at_logon = qp_trace_at_logon,
                                   .sql_trace_changed = qp_trace_changed};

int32_t ssts_key_bounds(const std::vector<dd_column*>& columns, bool high, uint8_t* row) {
  return key_bounds(columns, high, row);
}
