// The execution half of the call interface and the query trace.
#include "db/lib/qp/qp_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_client.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_dump.h"
#include "db/lib/qp/qp_hooks.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_update.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

constexpr int32_t MAX_BIND = 3072;

bool valid(SqlId* id) { return sql_valid_handle(id); }

void clear_error(SqlId* id) {
  id->err.sql_errno = 0;
  id->err.errmsg.clear();
}

bool tracing(uint32_t bit) { return (qp_trace_mask & bit) != 0; }

// The callback of a slot, typed; null when none is registered.
template <class F>
F slot(int32_t code) {
  return reinterpret_cast<F>(sql_slot_func(code));
}

qc_hostvar* find_hostvar(SqlId* id, const char* name) {
  for (qc_hostvar* h = id->ctx.hostvars; h; h = h->next)
    if (strcmp(h->var.name, name) == 0) return h;
  return nullptr;
}

int32_t bind(SqlId* id, qc_hostvar* h, int32_t type, int32_t size, const void* value) {
  if (tracing(QP_TRACE_CALLS)) qp_trace_header(id, (std::string("SqlBind for ") + h->var.name).c_str());
  if (type == 6) {
    if (h->var.type != 0 && h->var.type != QP_T_UNKNOWN && h->var.type != QP_T_STRING) {
      sql_error("Illegal type assigned to %s, expected %s", h->var.name, qp_type_name(h->var.type));
      return -1;
    }
    h->var.type = QP_T_STRING;
    if (size >= MAX_BIND) {
      sql_error("Size of bind variable '%s' too large, size %d, max. %d", h->var.name, size, MAX_BIND - 1);
      return -1;
    }
    const char* text = *static_cast<const char* const*>(value);
    size_t n = text ? strnlen(text, static_cast<size_t>(size < 0 ? 0 : size)) : 0;
    if (h->kind == QP_STRING && h->str && strlen(h->str) == n && memcmp(h->str, text, n) == 0) return 0;
    // The pool gives nothing back before the statement goes: a new value
    // goes into the copy of the last when it fits (the copy is made for
    // the size bound), so a statement executed again and again with new
    // values does not grow.
    char* copy = (h->flags & 2) && h->str && h->room > n ? h->str : nullptr;
    if (!copy) {
      uint32_t room = static_cast<uint32_t>(std::max<size_t>(n, static_cast<size_t>(size < 0 ? 0 : size)) + 1);
      copy = static_cast<char*>(mal_alloc(static_cast<int32_t>(room), MAL_GROUP, id->exec_pool, nullptr));
      if (!copy) {
        sql_set_errno(501);
        return -1;
      }
      h->room = room;
    }
    if (n) memcpy(copy, text, n);
    copy[n] = 0;
    h->str = copy;
    h->kind = QP_STRING;
    h->flags |= 2 | 1;
    if (tracing(QP_TRACE_CALLS)) sql_trace_printf(0, "Value(str): '%s'\n", copy);
    return 0;
  }
  if (type == 3 || type == 5) {
    if (h->var.type != 0 && h->var.type != QP_T_UNKNOWN && h->var.type != QP_T_NUMBER) {
      sql_error("Illegal type assigned to %s, expected %s", h->var.name, qp_type_name(h->var.type));
      return -1;
    }
    h->var.type = QP_T_NUMBER;
    if (type == 5) {
      double d;
      memcpy(&d, value, sizeof d);
      if (h->kind == QP_DOUBLE && h->num && h->num->value == d) return 0;
      if (h->kind != QP_DOUBLE || !h->num) {
        h->num = static_cast<qp_number*>(mal_alloc(sizeof(qp_number), MAL_GROUP, id->exec_pool, nullptr));
        if (!h->num) {
          sql_set_errno(501);
          return -1;
        }
        h->num->digits = 255;
        h->num->mark = 1;
      }
      h->num->value = d;
      h->kind = QP_DOUBLE;
      if (tracing(QP_TRACE_CALLS)) sql_trace_printf(0, "Value(dbl): %f\n", d);
    } else {
      int32_t l;
      memcpy(&l, value, sizeof l);
      if (h->kind == QP_LONG && h->lval == l) return 0;
      h->lval = l;
      h->kind = QP_LONG;
      if (tracing(QP_TRACE_CALLS)) sql_trace_printf(0, "Value(int): %d\n", l);
    }
    h->flags |= 1;
    return 0;
  }
  sql_error("Type %d not implemented in fill_where_var", type);
  return -1;
}

// Automatic binding of every host variable the caller did not bind.
int32_t auto_bind(SqlId* id) {
  int32_t rc = 0;
  for (qc_hostvar* h = id->ctx.hostvars; h; h = h->next) {
    if (h->flags & 4) continue;
    if (h->var.name[0] >= '0' && h->var.name[0] <= '9') {
      sql_error("Pseudo var '%s' not binded before sql_exec()", h->var.name);
      return -1;
    }
    if (!h->ext) {
      auto crt = slot<sql_crt_extvar_fn>(SQL_CRT_EXTVAR);
      uint8_t kind = 1;
      if (!crt) sql_trace_printf(0, "Function SQL_CRT_EXTVAR not defined\n");
      h->ext = crt ? crt(h->var.name, &kind, nullptr, nullptr, id->exec_pool) : nullptr;
      if (!h->ext) {
        sql_error("Extern var '%s' not found", h->var.name);
        return -1;
      }
    }
    auto get = slot<sql_get_extvar_fn>(SQL_GET_EXTVAR);
    sql_value v{};
    int32_t type = 0, size = 0;
    if (!get) sql_trace_printf(0, "Function SQL_GET_EXTVAR not defined\n");
    if (!get || get(h->ext, &v, &type, &size) != 0) {
      sql_error("Get value of extern var '%s' failed", h->var.name);
      return -1;
    }
    if (tracing(QP_TRACE_CALLS)) sql_trace_printf(0, "Automatic Bind for %s\n", h->var.name);
    const void* p = type == 6 ? static_cast<const void*>(&v.s) : type == 5 ? static_cast<const void*>(&v.d) : &v.l;
    if (bind(id, h, type, size, p) != 0) rc = -1;
  }
  return rc;
}

// Extern handles of the select items that deliver a value.
int32_t select_handles(SqlId* id) {
  auto crt = slot<sql_crt_extvar_fn>(SQL_CRT_EXTVAR);
  for (qc_item* it = id->ctx.main->items; it; it = it->next) {
    if (!(it->kind & QC_ITEM_RESOLVED) || it->ext) continue;
    int32_t kind = it->kind & QC_ITEM_KIND_MASK;
    const char* name = it->hostvar;
    if (name && name[0] >= '0' && name[0] <= '9') {
      sql_error("SELECT variable '%s' not bound", name);
      return -1;
    }
    if (!name && (it->kind & QC_ITEM_AGG_MASK) == 2) {
      sql_error("COUNT() field must be bound explicitly");
      return -1;
    }
    uint8_t k;
    const void* table = nullptr;
    if (kind == 0x8) {
      k = 1;
      if (!name) name = it->ref && it->ref->column ? it->ref->column->name : it->name;
    } else if (kind == 0x10) {
      k = 2;
      table = it->table;
      if (!name) name = it->table && it->table->dd ? it->table->dd->name : it->name;
    } else {
      sql_trace_printf(0, "Unimplemented SELECT flag O%o\n", static_cast<unsigned>(it->kind));
      return -1;
    }
    if (!crt) sql_trace_printf(0, "Function SQL_CRT_EXTVAR not defined\n");
    it->ext = crt ? crt(name, &k, table, nullptr, id->exec_pool) : nullptr;
    if (!it->ext) {
      sql_error("SELECT variable '%s' not defined", name);
      return -1;
    }
  }
  return 0;
}

// The walks take the retry tree of the statement while it runs in retry mode.
void set_retry_mode(SqlId* id, bool on) {
  if (id->ctx.main->retry) id->ctx.main->retry->active = on;
}

// A step that needs a driver session, not there yet.
int32_t not_available(const char* step) {
  Log_mesg(__FILE__, __LINE__, "Illegal", 0, "%s is not available", step);
  kdm_errno = 215;
  sql_set_errno(215);
  return -1;
}

// The query's only database view when the view alone delivers its rows
// (no client steps, no client result, no sub-query outside it); else null.
db_view* single_view(SqlId* id) {
  qc_query* q = &id->ctx;
  db_view* v = q->views;
  if (!v || v->next_query || !v->run || q->contexts != q->main) return nullptr;
  // sub-queries only inside the view
  for (const qc_ctx* c = q->main->next; c; c = c->next)
    if (c->plan) return nullptr;
  // a view that reads the companies its first table names runs once per company
  if ((v->flags & QP_V_COMPANIES) || v->tables[0]->compnr) return nullptr;
  const qp_plan_rec* p = q->main->plan;
  if (!p || p->result) return nullptr;
  for (qc_cond** c = p->client; c && *c; c++)
    if ((*c)->code != QP_DBVIEW && (*c)->code != QP_ENDQ) return nullptr;
  return v;
}

// The output column of the view that delivers a select item: the link the
// planner gave the item, or -1 when another part (the client) delivers it.
int32_t out_column(const db_view* v, const qc_item* it) {
  if (it->out_view != v || it->out_nr == 0 || it->out_nr > v->nout) return -1;
  return it->out_nr - 1;
}

struct item_row {
  db_view* v;
  const uint8_t* row;
};

const uint8_t* item_data(void* arg, const qc_item* it) {
  auto* r = static_cast<item_row*>(arg);
  int32_t c = out_column(r->v, it);
  RDS* out = qp_view_output(r->v);
  if (c < 0 || !out || !r->row) return nullptr;
  return r->row + out->cols[c].offset;
}

// AS SET WITH x ROWS: x, a number or a host variable, must be a long. The
// limit goes with the statement's plan and, when the views deliver the
// rows as they are, to the rows per fetch of the last view of the block.
// 0, or -1 after the report.
int32_t apply_row_limit(SqlId* id) {
  qc_ctx* main = id->ctx.main;
  if (!main->rows || !main->plan) return 0;
  const qc_expr* e = main->rows;
  int32_t n;
  if (e->code == QP_LONG) {
    n = e->lval;
  } else if (e->code == QP_C_HOSTVAR && e->hv && e->hv->kind == QP_LONG) {
    n = e->hv->lval;
  } else {
    sql_error("AS SET WITH x ROWS expects numeric value");
    return -1;
  }
  main->plan->max_rows = n;
  if (tracing(QP_TRACE_ERRNO)) sql_trace_printf(0, "Max rows %d\n", n);
  if (main->plan->result) return 0;
  for (db_view* v = main->plan->views; v; v = v->next)
    if (v->flags & QP_V_LAST) {
      if (n > 0) qp_view_set_rows(v, static_cast<uint32_t>(n));
      break;
    }
  return 0;
}

// Where a column item's bytes come from in the row of a view: the view's
// column description and the state of its value.
struct item_source {
  const rds_col* desc = nullptr;
  int state = RDS_VALUE;
};

// The bytes of a column item in the row of the view, or without a view in
// the client's row (qp_client.h); null when the row does not deliver it.
// `out` is the view's output set (qp_view_output), looked up once a row.
const uint8_t* item_bytes(SqlId* id, db_view* v, RDS* out, const uint8_t* row, const qc_item* it, uint32_t* width,
                          item_source* src = nullptr) {
  int32_t c = v ? out_column(v, it) : -1;
  if ((it->kind & QC_ITEM_COMPNR) && c < 0) {
    // a view that does not deliver the company reads the one it runs in:
    // big-endian in the item's size
    const db_view* from = it->ref && it->ref->table ? static_cast<const db_view*>(it->ref->table->view) : v;
    static uint8_t company[4];
    uint32_t n = it->size > 0 && it->size <= 4 ? uint32_t(it->size) : 2;
    uint32_t nr = from ? from->company : 0;
    for (uint32_t i = 0; i < n; i++) company[i] = uint8_t(nr >> (8 * (n - 1 - i)));
    *width = n;
    return company;
  }
  if (!v) return qp_client_item(&id->ctx, it, width);
  if (c < 0 || !out) return nullptr;
  const rds_col& d = out->cols[c];
  *width = d.width();
  if (src) {
    src->desc = &d;
    src->state = rds_col_state(out, static_cast<uint16_t>(c));
  }
  return row + d.offset;
}

// Whether column item `c` goes into the record of t.* item `it`.
bool record_column(const qc_item* c, const qc_item* it) {
  return (c->kind & QC_ITEM_KIND_MASK) == 0x8 && !(c->kind & (QC_ITEM_AGG_MASK | QC_ITEM_DLOCK)) && c->ref &&
         c->ref->column && c->ref->table == it->table;
}

// The size of the record of a t.* item.
uint32_t record_size(const qc_item* it) {
  const dd_table* t = it->table->dd;
  return uint32_t(it->size > t->real_len ? it->size : t->real_len);
}

// A copy of a column's bytes from the view's row into a record; when
// `item` is set, of that item's bytes as item_bytes gives them at each row
// (the company a view runs in, or any item of a row without a view), at
// most n of them.
struct record_copy {
  uint32_t from, to, n;
  const qc_item* item;
};

// The copies of the reference counters into the record of t.* item `it`,
// which t.* leaves out of its columns, so that a later update sends the
// right before-image. (One pass for both: they are columns of their own,
// so the order of the copies does not matter.)
void counter_copies(const db_view* v, const RDS* out, const qc_item* it, uint32_t size,
                    std::vector<record_copy>* copies) {
  const dd_table* t = it->table->dd;
  if (!out || !(t->refcntu || t->refcntd)) return;
  for (uint16_t i = 0; i < v->nout; i++) {
    const qp_outcol& o = v->out[i];
    if (o.func != QP_FN_VALUE || !o.ref || o.ref->table != it->table) continue;
    for (const dd_column* cc : {t->refcntu, t->refcntd})
      if (cc && o.ref->column == cc && uint32_t(cc->offset) + cc->size <= size)
        copies->push_back({out->cols[i].offset, uint32_t(cc->offset),
                           uint32_t(std::min<size_t>(out->cols[i].width(), cc->size)), nullptr});
  }
}

// The table's default row in the record buffer of t.* items: the host
// copies a record at once, so one buffer serves every record.
uint8_t* record_buffer(const dd_table* t, uint32_t size) {
  static std::vector<uint8_t> record;
  record.resize(size);
  size_t def = std::min<size_t>(size, t->defrow_len);
  std::memcpy(record.data(), t->defrow, def);
  if (def < size) std::memset(record.data() + def, 0, size - def);
  return record.data();
}

// The copies that make the record of t.* item `it` (`size` bytes) from a
// row: each of the table's column items the row delivers, then the
// reference counters. A view's output column is copied by place; a
// company the view does not deliver, and every item of a row without a
// view, by item. The plan of a view's rows keeps them; a row without a
// plan makes them anew (table_record).
// Copies of adjacent bytes to adjacent places, one after the other, made
// one: the same bytes land where they did, with fewer calls a row.
void merge_copies(std::vector<record_copy>* copies, size_t first) {
  size_t w = first;
  for (size_t r = first; r < copies->size(); r++) {
    const record_copy k = (*copies)[r];
    if (w > first) {
      record_copy& last = (*copies)[w - 1];
      if (!last.item && !k.item && last.from + last.n == k.from && last.to + last.n == k.to) {
        last.n += k.n;
        continue;
      }
    }
    (*copies)[w++] = k;
  }
  copies->resize(w);
}

void record_copies(SqlId* id, const db_view* v, const RDS* out, const qc_item* it, uint32_t size,
                   std::vector<record_copy>* copies) {
  size_t first = copies->size();
  for (const qc_item* c = id->ctx.main->items; c; c = c->next) {
    if (!record_column(c, it)) continue;
    const dd_column* cc = c->ref->column;
    if (uint32_t(cc->offset) + cc->size > size) continue;
    int32_t k = v ? out_column(v, c) : -1;
    if (k >= 0 && out)
      copies->push_back({out->cols[k].offset, uint32_t(cc->offset),
                         std::min<uint32_t>(out->cols[k].width(), cc->size), nullptr});
    else if (!v || (k < 0 && (c->kind & QC_ITEM_COMPNR)))
      copies->push_back({0, uint32_t(cc->offset), cc->size, c});
  }
  counter_copies(v, out, it, size, copies);
  merge_copies(copies, first);
}

void apply_copies(SqlId* id, db_view* v, uint8_t* record, const uint8_t* row, const record_copy* k, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (!k[i].item) {
      std::memcpy(record + k[i].to, row + k[i].from, k[i].n);
      continue;
    }
    // A view's row always has a company; a client's row may lack an item.
    uint32_t w = 0;
    const uint8_t* data = item_bytes(id, v, nullptr, row, k[i].item, &w);
    if (!v && !data) continue;
    std::memcpy(record + k[i].to, data, std::min(w, k[i].n));
  }
}

// The record of a t.* item: the table's default row with the values of the
// table's column items of the row. Rows without a plan are the rare ones:
// kept out of the planned rows' loop in deliver_row.
[[gnu::noinline]] const uint8_t* table_record(SqlId* id, db_view* v, RDS* out, const uint8_t* row, const qc_item* it,
                                              uint32_t* width) {
  const dd_table* t = it->table ? it->table->dd : nullptr;
  if (!t || !t->defrow) return nullptr;
  uint32_t size = record_size(it);
  static std::vector<record_copy> copies;
  copies.clear();
  record_copies(id, v, out, it, size, &copies);
  uint8_t* record = record_buffer(t, size);
  apply_copies(id, v, record, row, copies.data(), copies.size());
  *width = size;
  return record;
}

// How the select items of a view's rows reach the host, decided once for
// the view's run state and the items' links (qp_link_generation): what
// stays the same from row to row. An item the plan cannot serve (one the
// view does not deliver, a company it does not deliver) leaves the query
// without a plan: deliver_row then takes every row item by item.
struct planned_item {
  qc_item* it;
  int32_t kind;          // 0x8 a column item, 0x10 a t.* record
  bool company;          // a company item the view does not deliver (item_bytes)
  uint16_t col;          // a column item's output column
  int32_t dept;          // its column's, 1 for an aggregate
  uint32_t size;         // a record's size
  uint32_t first, ncopy; // a record's copies in row_plan::copies
};

struct row_plan {
  uint64_t links = 0;
  std::vector<planned_item> items;
  std::vector<record_copy> copies;
};

void free_plan(void* p) { delete static_cast<row_plan*>(p); }

// Whether the item is left out of every row: not resolved, or the lock
// column of a FOR UPDATE table (the table code's, not the view's).
bool not_delivered(const qc_item* it) {
  return !(it->kind & QC_ITEM_RESOLVED) || ((it->kind & QC_ITEM_KIND_MASK) == 0x8 && (it->kind & QC_ITEM_DLOCK));
}

// The plan of the view's rows, made when the view's run state has none for
// the current links; null when the rows go item by item.
const row_plan* plan_of(SqlId* id, db_view* v, RDS* out) {
  qp_view_memo* memo = qp_view_caller_memo(v);
  if (!memo || !out) return nullptr;
  uint64_t links = qp_link_generation();
  if (memo->data && memo->free == free_plan) {
    auto* p = static_cast<row_plan*>(memo->data);
    if (p->links == links) return p->items.empty() ? nullptr : p;
  }
  if (memo->free) memo->free(memo->data);
  auto* p = new row_plan;
  memo->data = p;
  memo->free = free_plan;
  p->links = links;
  bool served = true;
  for (qc_item* it = id->ctx.main->items; it && served; it = it->next) {
    if (not_delivered(it)) continue;
    int32_t kind = it->kind & QC_ITEM_KIND_MASK;
    const dd_column* col = it->ref ? it->ref->column : nullptr;
    planned_item pi{it, kind, false, 0, col ? col->dept : 1, 0, 0, 0};
    if (kind == 0x8) {
      int32_t c = out_column(v, it);
      pi.company = c < 0 && (it->kind & QC_ITEM_COMPNR);
      served = c >= 0 || pi.company;
      pi.col = uint16_t(c < 0 ? 0 : c);
    } else if (kind == 0x10) {
      const dd_table* t = it->table ? it->table->dd : nullptr;
      served = t && t->defrow;
      if (served) {
        pi.size = record_size(it);
        pi.first = uint32_t(p->copies.size());
        record_copies(id, v, out, it, pi.size, &p->copies);
        pi.ncopy = uint32_t(p->copies.size()) - pi.first;
      }
    } else {
      served = false;
    }
    p->items.push_back(pi);
  }
  if (!served) p->items.clear();
  return p->items.empty() ? nullptr : p;
}

// Hands one item's bytes to the host. A column without value goes as a
// filler (blanks for text, the noref_ch character for an unresolved
// reference, zeros for numbers), and a text column's name joins
// `valueless`.
void put_item(SqlId* id, sql_put_extvar_fn put, qc_item* it, int32_t kind, int32_t dept, const uint8_t* data,
              uint32_t width, const item_source& src, std::string* valueless, std::vector<uint8_t>* filler) {
  if (src.desc && src.state > 0 && src.state != RDS_VALUE) {
    bool text = src.desc->type == RDS_TEXT || src.desc->type == RDS_LTEXT;
    filler->assign(width, text ? uint8_t(src.state == RDS_UNREF ? al_settings.noref_ch : ' ') : uint8_t(0));
    data = filler->data();
    const char* name = it->ref && it->ref->column ? it->ref->column->name : it->name;
    if (text && name && (", " + *valueless + ", ").find(", " + std::string(name) + ", ") == std::string::npos)
      *valueless += (valueless->empty() ? "" : ", ") + std::string(name);
  }
  if ((id->err.mode & SQL_MODE_NO_PUT) || it->ext == sql_ext_nowhere()) return;
  sql_put_info info{dept, dept, 0};
  if (!put) {
    sql_trace_printf(0, "Function SQL_PUT_EXTVAR not defined\n");
    return;
  }
  // a whole record goes as type 0
  put(it->ext, data, kind == 0x10 ? 0 : it->type, static_cast<int32_t>(width), &info);
}

// Hands the row's select items to the host; text columns without value
// record 303 with their "table.column" names unless another error is
// recorded. 0, or -1 for an item the row does not deliver.
int32_t deliver_row(SqlId* id, db_view* v, const uint8_t* row) {
  auto put = slot<sql_put_extvar_fn>(SQL_PUT_EXTVAR);
  RDS* out = v ? qp_view_output(v) : nullptr;
  std::string valueless;
  std::vector<uint8_t> filler;
  if (const row_plan* p = v && row ? plan_of(id, v, out) : nullptr) {
    void* nowhere = sql_ext_nowhere();
    for (const planned_item& pi : p->items) {
      item_source src;
      const uint8_t* data;
      uint32_t width;
      if (pi.company) {
        if (pi.it->ext == nowhere) continue;
        data = item_bytes(id, v, out, row, pi.it, &width);
      } else if (pi.kind == 0x8) {
        const rds_col& d = out->cols[pi.col];
        src.desc = &d;
        src.state = rds_col_state(out, pi.col);
        // a value with nowhere to go: nothing to hand over or to report
        if (pi.it->ext == nowhere && (src.state <= 0 || src.state == RDS_VALUE)) continue;
        data = row + d.offset;
        width = d.width();
      } else {
        uint8_t* record = record_buffer(pi.it->table->dd, pi.size);
        apply_copies(id, v, record, row, p->copies.data() + pi.first, pi.ncopy);
        data = record;
        width = pi.size;
      }
      put_item(id, put, pi.it, pi.kind, pi.dept, data, width, src, &valueless, &filler);
    }
  } else {
    for (qc_item* it = id->ctx.main->items; it; it = it->next) {
      if (not_delivered(it)) continue;
      uint32_t width = 0;
      item_source src;
      int32_t kind = it->kind & QC_ITEM_KIND_MASK;
      const uint8_t* data = kind == 0x8    ? item_bytes(id, v, out, row, it, &width, &src)
                            : kind == 0x10 ? table_record(id, v, out, row, it, &width)
                                           : nullptr;
      if (!data) {
        Log_mesg(__FILE__, __LINE__, "SqlFetch", 0, "select item %s is not delivered by view %d",
                 it->name ? it->name : "?", v ? v->id : 0);
        sql_error("Select type 0%o is not yet implemented\n", static_cast<unsigned>(it->kind & QC_ITEM_KIND_MASK));
        kdm_errno = 215;
        sql_set_errno(215);
        return -1;
      }
      // an aggregate the view computes has no column of its own
      const dd_column* col = it->ref ? it->ref->column : nullptr;
      put_item(id, put, it, kind, col ? col->dept : 1, data, width, src, &valueless, &filler);
    }
  }
  if (!valueless.empty() && id->err.sql_errno == 0) {
    sql_set_errno(303);
    sql_set_errmsg("%s", valueless.c_str());
  }
  return 0;
}

}  // namespace

void* sql_ext_nowhere() {
  static char nowhere;
  return &nowhere;
}

// ---- trace ----

void qp_trace_header(const SqlId* id, const char* label) {
  char stamp[64] = "";
  if (tracing(QP_TRACE_STAMP)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    snprintf(stamp, sizeof stamp, "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  }
  sql_trace_printf(0, "%s[%s] SqlId : %p - QID : %d - Status : %d\n", stamp, label, static_cast<const void*>(id),
                   id ? id->qid : 0, id ? id->status : 0);
}

int32_t qp_init_fetch_times() {
  sql_trace_printf(0, "---- initialize times\n");
  for (SqlId* q = sql_open_queries(); q; q = q->next) {
    if (!q->times) q->times = qp_sys_times_alloc(q);
    if (!q->times) {
      kdm_errno = 501;
      Log_mesg(__FILE__, __LINE__, "init times", 0, "timers could not be initialized");
      sql_trace_printf(0, "\n---- DBG_TIMES Failed\n");
      qp_trace_mask &= ~QP_TRACE_TIMES;
      return -1;
    }
    *q->times = qp_fetch_times{};
  }
  return 0;
}

void qp_fetch_time_add(SqlId* id, int32_t ms) {
  qp_fetch_times* t = id->times;
  if (!t) return;
  if (t->rows == 0) t->first_row = ms;
  if (ms > t->longest) t->longest = ms;
  t->total += ms;
  t->rows++;
}

void qp_fetch_time_report(SqlId* id, const char* label) {
  qp_fetch_times* t = id->times;
  if (!t || (t->total == 0 && t->rows == 0)) return;
  std::string eq(48, '='), dash(48, '-');
  sql_trace_printf(0, "%s\n", eq.c_str());
  sql_trace_printf(0, "Fetch times of Query (QID : %d) Trans %d (%s) in %s :\n\n%s\n", id->qid, id->transaction,
                   "< unknown >", label, id->text ? id->text : "< unknown >");
  sql_trace_printf(0, "%s\n", dash.c_str());
  sql_trace_printf(0, "Nr Rows Fetched                 : %5d\n", t->rows);
  if (t->rows) sql_trace_printf(0, "Fetch Time for 1st Row          : %6.3f sec\n", t->first_row / 1000.0);
  if (t->rows > 1) {
    sql_trace_printf(0, "Max Fetch Time                  : %6.3f sec\n", t->longest / 1000.0);
    sql_trace_printf(0, "Average Fetch Time              : %6.3f sec\n", (t->total / t->rows) / 1000.0);
    sql_trace_printf(0, "Average Fetch Time (except Max) : %6.3f sec\n",
                     ((t->total - t->longest) / (t->rows - 1)) / 1000.0);
  }
  sql_trace_printf(0, "Total Time                      : %6.3f sec\n", t->total / 1000.0);
  sql_trace_printf(0, "%s\n", eq.c_str());
  *t = qp_fetch_times{};
}

void qp_trace_at_logon(int32_t value) {
  if (value <= 0) return;
  qp_trace_mask = static_cast<uint32_t>(value) & ~QP_TRACE_NO_EFFECT;
  if (qp_trace_mask) sql_trace_printf(0, "Tracing on: TT_SQL_TRACE = %#o\n", qp_trace_mask);
}

void qp_trace_changed(int32_t value) {
  uint32_t old = qp_trace_mask;
  uint32_t mask = value > 0 ? static_cast<uint32_t>(value) & ~QP_TRACE_NO_EFFECT : 0;
  qp_trace_mask = mask;
  if ((mask & QP_TRACE_CALLS) && !(old & QP_TRACE_CALLS)) {
    sql_trace_printf(0, "---- start of query dump\n");
    for (SqlId* q = sql_open_queries(); q; q = q->next) {
      qp_trace_header(q, "SqlParse: before parsed");
      sql_trace_printf(0, "Trans %d (%s) Query:\n%s\n", q->transaction, "< unknown >", q->text ? q->text : "");
      qp_trace_header(q, "SqlParse: after parsed");
    }
    sql_trace_printf(0, "---- end of query dump\n");
  }
  if ((mask & QP_TRACE_TIMES) && !(old & QP_TRACE_TIMES)) qp_init_fetch_times();
  sql_trace_printf(0, "\n---- TT_SQL_TRACE set to %#o\n", qp_trace_mask);
  char text[32];
  snprintf(text, sizeof text, "%#o", qp_trace_mask);
  setenv("TT_SQL_TRACE", text, 1);
}

// ---- handle calls ----

int32_t SqlBind(SqlId* id, const char* name, int32_t type, int32_t size, const void* value) {
  if (!valid(id)) return -1;
  clear_error(id);
  qc_hostvar* h = find_hostvar(id, name);
  if (!h) {
    if (tracing(QP_TRACE_BINDS)) sql_trace_printf(0, "Host variable '%s' not used in query\n", name);
    return 0;
  }
  h->flags |= 4;
  return bind(id, h, type, size, value);
}

int32_t SqlBindValue(SqlId* id, const char* name, int32_t type, int32_t size, const void* value) {
  return SqlBind(id, name, type, size, value);
}

int32_t SqlSelectBind(SqlId* id, const char* name, void* ext) {
  if (!valid(id)) return -1;
  clear_error(id);
  bool found = false;
  for (qc_item* it = id->ctx.main->items; it; it = it->next)
    if (it->hostvar && strcmp(it->hostvar, name) == 0) {
      it->ext = ext;
      found = true;
    }
  if (!found && tracing(QP_TRACE_BINDS)) sql_trace_printf(0, "Select part %s not existing\n", name);
  return 0;
}

int32_t SqlSetRdsFull(SqlId* id, int32_t rows) {
  if (!valid(id)) return -1;
  clear_error(id);
  if (rows < 1) {
    sql_error("RDS_FULL should be at least 1");
    return -1;
  }
  id->rds_full = rows;
  return 0;
}

int32_t SqlStatementKind(SqlId* id) {
  if (!id || id->magic != SQL_ID_MAGIC || !id->ctx.main) return -1;
  uint32_t f = id->ctx.main->flags;
  return (f & QC_F_SELECT) ? 1 : (f & QC_F_UPDATE) ? 2 : (f & QC_F_DELETE) ? 4 : 0;
}

const char* SqlStatementName(int32_t kind) {
  switch (kind) {
    case 1: return "select";
    case 2: return "update";
    case 4: return "delete";
    default: return "unknown sql statement";
  }
}

int32_t SqlIsRetryQuery(SqlId* id) {
  if (!id || id->magic != SQL_ID_MAGIC || !id->ctx.main) return -1;
  return (id->ctx.main->flags & QC_F_RETRY) ? 1 : 0;
}

int32_t SqlExec(SqlId* id, int32_t company) {
  if (!valid(id)) return -1;
  clear_error(id);
  if (tracing(QP_TRACE_CALLS)) {
    char label[64];
    snprintf(label, sizeof label, "SqlExec before exec: (CompNr %03d)", company);
    qp_trace_header(id, label);
  }
  id->err.err_count = 0;
  id->err.mode &= ~SQL_MODE_SAVED;
  if (id->err.mode & SQL_MODE_RETRY_EXEC) {
    set_retry_mode(id, true);
    id->err.mode &= ~SQL_MODE_RETRY_EXEC;
  } else {
    // Views built for a retry carry its conditions: a plain execution
    // after one builds them anew and starts over.
    bool was_retry = id->ctx.main->retry && id->ctx.main->retry->active;
    set_retry_mode(id, false);
    if (id->status != 2 && id->status != 7) SqlBreak(id);
    if (was_retry) {
      qc_reset_plan(&id->ctx);
      id->ctx.views = nullptr;
    }
  }
  if (auto_bind(id) != 0) return -1;
  int32_t kind = SqlStatementKind(id);
  if (kind == 2 || kind == 4) {
    if (!qc_check_set_values(id) || qc_exec_update(id, company) != 0) return -1;
    id->status = 3;
    return 0;
  }
  if (kind != 1) return not_available("a statement other than SELECT, UPDATE and DELETE");
  if (select_handles(id) != 0) return -1;
  qc_query* q = &id->ctx;
  if (!q->views) {
    id->company = static_cast<uint16_t>(company);
    if (qp_order_tables(q) != 0) return -1;
  } else if (id->company != company) {
    id->company = static_cast<uint16_t>(company);
    id->err.mode &= ~SQL_MODE_SAME_COMPANY;
  } else {
    id->err.mode |= SQL_MODE_SAME_COMPANY;
  }
  q->same_company = (id->err.mode & SQL_MODE_SAME_COMPANY) != 0;
  // views of the last execution run again: parameters and rows anew
  for (db_view* v = qp_query_views(q); v; v = v->next_query) {
    if (v->send_state != DBV_S_STATEMENT) v->send_state = DBV_S_PARAMS;
    v->fetch_status = DBV_F_RESET;
    if (RDS* out = qp_view_output(v)) rds_clear(out, 1);
    if (v->company != company) {
      v->company = static_cast<uint16_t>(company);
      v->flags |= QP_V_COMPNR;
    }
  }
  int32_t built = qp_build_views(q, static_cast<uint16_t>(company));
  if (built < 0) return -1;
  if (built == 0) qp_close_views(q);  // the old views go from their drivers
  if (tracing(QP_TRACE_DUMP)) {
    sql_trace_printf(0, "Final dump:\n");
    qp_dump_query(id, 0);
  }
  if (tracing(QP_TRACE_DISTRIBUTION)) qp_dump_plan(id);
  for (db_view* v = qp_query_views(q); v; v = v->next_query)
    if (qp_prepare_view(q, v, id->transaction) != 0) return -1;
  if (db_view* v = single_view(id)) {
    qp_view_set_rows(v, static_cast<uint32_t>(id->rds_full));
    qp_view_set_limit(v, qp_row_limit(q));
  } else if (qp_client_needed(q) && qp_client_start(q, id->transaction, id->qid) != 0) return -1;
  if (id->err.err_count > 0) return -1;
  if (apply_row_limit(id) != 0) return -1;
  id->status = 3;
  return 0;
}

int32_t SqlFetch(SqlId* id) {
  if (!valid(id)) return -1;
  if (tracing(QP_TRACE_CALLS)) qp_trace_header(id, "SqlFetch before fetch");
  if (SqlStatementKind(id) != 1) {
    sql_error("Query is not a SELECT statement; fetch not possible");
    return -1;
  }
  bool first = id->status == 3;
  if (id->status == 3) {
    id->status = 4;
  } else if (id->status != 4) {
    sql_error("Query should be in Exec Status or Eval Status");
    return -1;
  }
  clear_error(id);
  kdm_errno = 0;
  const bool timed = tracing(QP_TRACE_TIMES);  // the clock is read only for fetch times
  int64_t start = timed ? qp_sys_clock() : 0;
  int32_t r;
  db_view* v = single_view(id);
  const uint8_t* row = nullptr;
  int32_t got = v                             ? qp_view_next_row(v, &row)
                : qp_client_needed(&id->ctx) ? qp_fetch_client_row(&id->ctx)
                                             : not_available("the client evaluation of SqlFetch");
  if (got == 0) {
    id->row = row;
    r = deliver_row(id, v, row);
    kdm_errno = r == 0 ? id->err.sql_errno : kdm_errno;
  } else if (got == 1) {
    id->row = nullptr;
    kdm_errno = first ? 111 : 110;
    r = -1;
  } else {
    id->row = nullptr;
    if (id->err.sql_errno) kdm_errno = id->err.sql_errno;
    if (!kdm_errno) kdm_errno = 215;
    r = -1;
  }
  if (timed) qp_fetch_time_add(id, static_cast<int32_t>(qp_sys_clock() - start));
  return r;
}

int32_t SqlBreak(SqlId* id) {
  if (!valid(id)) return -1;
  if (tracing(QP_TRACE_CALLS)) qp_trace_header(id, "SqlBreak");
  if (tracing(QP_TRACE_TIMES)) qp_fetch_time_report(id, "SqlBreak");
  if (id->status == 3 || id->status == 4)
    for (db_view* v = qp_query_views(&id->ctx); v; v = v->next_query)
      if (RDS* out = qp_view_output(v)) rds_clear(out, 0);
  for (db_view* v = qp_query_views(&id->ctx); v; v = v->next_query)
    if (v->send_state != DBV_S_BROKEN) dbv_queue_break(v, false);
  // A break ends a pending retry: the next execution starts over.
  id->err.mode &= ~SQL_MODE_RETRY_EXEC;
  id->row = nullptr;
  id->status = 7;
  return 0;
}

int32_t SqlRetry(SqlId* id) {
  if (!valid(id)) return -1;
  if (tracing(QP_TRACE_CALLS)) qp_trace_header(id, "SqlRetry");
  if (!(id->ctx.main->flags & QC_F_RETRY)) {
    sql_error("Not a RetryPoint query\n");
    return -1;
  }
  if (id->err.mode & SQL_MODE_SAVED) {
    id->err.mode |= SQL_MODE_RETRY_EXEC;
    set_retry_mode(id, true);
    id->err.mode &= ~SQL_MODE_SAVED;
  } else {
    SqlBreak(id);
  }
  qc_reset_plan(&id->ctx);
  id->ctx.views = nullptr;
  int32_t built = qp_build_views(&id->ctx, id->company);
  if (built < 0) return -1;
  if (built == 0) qp_close_views(&id->ctx);
  for (db_view* v = qp_query_views(&id->ctx); v; v = v->next_query)
    if (qp_prepare_view(&id->ctx, v, id->transaction) != 0) return -1;
  if (!single_view(id) && qp_client_needed(&id->ctx) && qp_client_start(&id->ctx, id->transaction, id->qid) != 0)
    return -1;
  id->status = 3;
  return 0;
}

int32_t SqlSaveRpoint(SqlId* id) {
  if (!valid(id)) return -1;
  qc_retry* r = id->ctx.main->retry;
  if (!r) return 0;
  if (tracing(QP_TRACE_CALLS))
    qp_trace_header(id, (id->ctx.main->flags & QC_F_RETRY_LAST) ? "SqlSaveRpoint (incl)" : "SqlSaveRpoint (excl)");
  if (db_view* v = single_view(id)) {
    item_row cur{v, id->row};
    if (id->row && qc_set_retry_values(&id->ctx, r, item_data, &cur) != 0) return -1;
  } else if (id->status == 4 && qp_client_needed(&id->ctx)) {
    // the values of the client's current row
    auto data = [](void* q, const qc_item* it) -> const uint8_t* {
      uint32_t width = 0;
      return qp_client_item(static_cast<qc_query*>(q), it, &width);
    };
    if (qc_set_retry_values(&id->ctx, r, data, &id->ctx) != 0) return -1;
  }
  id->err.mode |= SQL_MODE_SAVED;
  return 0;
}
