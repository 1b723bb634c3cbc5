#include "db/lib/qp/qp_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

struct dbv_run {
  dbv_view dv{};
  std::vector<qc_hostvar*> hostvars;  // null-ended
  std::vector<uint8_t> row;           // the row being read
  std::vector<qc_colref*> in_cols;    // per input column: the column it carries
  std::vector<dbv_ingroup> groups;    // per input group
  bool dead = false;                  // the view was closed
  bool current = false;               // `row` holds the view's current row
  qp_view_memo memo;                  // the caller's (qp_view_caller_memo)
  dbv_run() = default;
  dbv_run(const dbv_run&) = delete;
  dbv_run& operator=(const dbv_run&) = delete;
  ~dbv_run() {
    if (memo.free) memo.free(memo.data);
  }
};

namespace {

// Session records, newest first; a record is never freed, so that a view
// may keep its address for the run.
std::list<dbv_session>& sessions() {
  static std::list<dbv_session> list;
  return list;
}

// The run states of each query's views.
std::unordered_map<const qc_query*, std::vector<std::unique_ptr<dbv_run>>>& runs() {
  static std::unordered_map<const qc_query*, std::vector<std::unique_ptr<dbv_run>>> map;
  return map;
}

bool same_driver(const dd_server* a, const dd_server* b) {
  if (a == b) return true;
  if (!a || !b || !a->name || !b->name) return false;
  return (a->type & DDS_KIND) == (b->type & DDS_KIND) && std::strcmp(a->name, b->name) == 0;
}

// A candidate chain of one driver for the connection layer; it must outlive
// the server record that keeps it.
const dd_driver_node* node_of(const dd_server* d) {
  static std::deque<dd_driver_node> nodes;
  for (const dd_driver_node& n : nodes)
    if (n.server == d) return &n;
  return &nodes.emplace_back(dd_driver_node{const_cast<dd_server*>(d), nullptr, nullptr});
}

// The client session of the driver for the transaction: one it has, one
// more on a connection to the driver, or a new connection.
dbc_session* session_for(const dd_server* d, int32_t transaction) {
  dbc_transaction* t = get_transaction(transaction);
  if (!t) return nullptr;
  for (dbc_session* se = t->sessions; se; se = se->next_trans)
    if (se->server && same_driver(se->server->driver, d)) return se;
  for (dbc_server* s = dbc_server_list(); s; s = s->next)
    if (same_driver(s->driver, d)) {
      uint32_t n = 0;
      for (dbc_session* x = s->sessions; x; x = x->next_server) n++;
      if (n < s->sessions_value || s->sessions_value == 0)
        if (dbc_session* se = dbc_attach_session(s, t, 1)) return se;
    }
  return dbc_attach_server(node_of(d), t, 1);
}

uint32_t first_queued(const dbv_session* ses) {
  return ses->nbreak ? ses->break_q[0] : ses->nclose ? ses->close_q[0] : 0;
}

// One SQL_MESSAGE with the view (or only the record's queues), and the
// dictionaries the driver asks for. 0, or -1 when the request failed.
int32_t send(dbv_run* r, dbv_session* ses) {
  dbv_view* dv = r ? &r->dv : nullptr;
  db_view* v = dv ? dv->v : nullptr;
  if (!ses) ses = dv ? dv->session : nullptr;
  if (!ses || !ses->session) {
    kdm_errno = 505;
    return -1;
  }
  auto* se = static_cast<dbc_session*>(ses->session);
  // a driver that lacks dictionaries answers 220; they go and the view's
  // message goes again whole, at most once per missing name
  for (int round = 0; round < 8; round++) {
    uint8_t missing[DBC_REPLY_BUFFER] = {};
    uint32_t state = v ? v->send_state : 0, flags = v ? v->flags : 0;
    int32_t id = v ? v->id : 0;
    dbv_exchange x{dv, ses, missing, sizeof missing};
    dbc_block_reset(&dbc_block, SQL_MESSAGE);
    dbc_block.s_id = se->s_id;
    // A view the driver has not numbered yet goes with id 0, so that it
    // gets an id of its own; only a message of queues alone names the
    // first queued view.
    dbc_block.view_id = v ? uint32_t(std::max(v->id, 0)) : first_queued(ses);
    dbc_block.part = dbv_message_part;
    dbc_block.part_arg = &x;
    dbc_block.reply_part = dbv_reply_part;
    dbc_block.reply_arg = &x;
    int rc = dbc_request(se->server);
    if (rc != 0) return -1;
    uint32_t n = uint32_t(missing[0]) << 24 | uint32_t(missing[1]) << 16 | uint32_t(missing[2]) << 8 | missing[3];
    if (n == 0) {
      if (v && v->id <= 0) v->id = int32_t(dbc_block.view_id);
      return 0;
    }
    // The message goes again whole, also after a failed dictionary: the
    // view is as it was before this try. A view that went out without an
    // id takes the one of the reply, the driver's view of it.
    if (v) {
      v->send_state = state;
      v->flags = flags;
      v->id = id > 0 ? id : int32_t(dbc_block.view_id);
    }
    for (uint32_t i = 0; i < n; i++) {
      const uint8_t* m = missing + 4 + i * DBC_MISSING_RECORD;
      char name[9] = {};
      std::memcpy(name, m, 8);
      for (int k = 7; k >= 0 && (name[k] == ' ' || name[k] == 0); k--) name[k] = 0;
      if (dd_info_table(se, name, uint16_t(m[8] << 8 | m[9])) != 0) return -1;
    }
    if (!v) return 0;
  }
  Log_mesg(__FILE__, __LINE__, "SQL_MESSAGE", 0, "view %d: the driver keeps asking for dictionaries", v ? v->id : 0);
  kdm_errno = 505;
  return -1;
}


dbv_session* record_of(const db_view* v) { return v && v->run ? v->run->dv.session : nullptr; }

// The output column of a view that delivers a column's value.
int32_t out_index(const db_view* v, const qc_colref* r) {
  for (uint16_t i = 0; i < v->nout; i++) {
    const qp_outcol& o = v->out[i];
    if (o.func == QP_FN_VALUE && o.ref && (o.ref == r || (o.ref->table == r->table && o.ref->column == r->column)))
      return i;
  }
  return -1;
}

// The input set of a view fed by others: one column per column of its
// input groups, shaped as the source view delivers it.
int32_t make_input_set(db_view* v, dbv_run* r) {
  std::vector<rds_col> cols;
  uint16_t off = 0;
  for (const qp_input_group* g = v->inputs; g; g = g->next) {
    int32_t first = -1;
    for (uint16_t k = 0; k < g->ncols; k++) {
      int32_t at = g->source ? out_index(g->source, g->cols[k]) : -1;
      if (at < 0) {
        QP_ILLEGAL_CONDITION();
        return -1;
      }
      if (first < 0) first = at;
      const qp_outcol& o = g->source->out[at];
      cols.push_back(rds_col{o.type, RDS_VALUE, RDS_VALUE, o.size, off, 1});
      r->in_cols.push_back(g->cols[k]);
      off = uint16_t(off + o.size);
    }
    r->groups.push_back(dbv_ingroup{uint16_t(cols.size() - g->ncols), uint16_t(first < 0 ? 0 : first)});
  }
  r->dv.in_set = rds_create(uint32_t(off) + 8 + 5 * uint32_t(cols.size()), off, uint16_t(cols.size()), cols.data(),
                            RDS_DELTA);
  if (!r->dv.in_set) return -1;
  r->dv.in_cols = r->in_cols.data();
  r->dv.groups = r->groups.data();
  r->dv.ngroups = uint16_t(r->groups.size());
  return 0;
}

// The rows of a set on the trace, one line each in hexadecimal; the set
// is left rewound (it is read from its start after this).
void dump_set(RDS* set) {
  if (!set) return;
  std::vector<uint8_t> row(set->data_size);
  rds_rewind(set);
  for (uint32_t i = 1; rds_next_row(set, row.data()) == 0; i++) {
    std::string line;
    char hex[4];
    for (uint8_t b : row) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      line += hex;
    }
    sql_trace_printf(0, "%4u: %s\n", i, line.c_str());
  }
  rds_rewind(set);
}

}  // namespace

RDS* dbv_make_output_set(const db_view* v) {
  std::vector<rds_col> cols;
  uint16_t off = 0;
  for (uint16_t i = 0; i < v->nout; i++) {
    // An array column travels as its elements: the driver checks each
    // element's size against its type.
    const qp_outcol& o = v->out[i];
    const dd_column* c = o.ref && o.func == QP_FN_VALUE ? o.ref->column : nullptr;
    uint16_t dept = c && c->dept > 1 && c->size % c->dept == 0 ? c->dept : 1;
    cols.push_back(rds_col{o.type, RDS_VALUE, RDS_VALUE, uint16_t(o.size / dept), off, dept});
    off = uint16_t(off + o.size);
  }
  return rds_create(uint32_t(off) + 8 + 5 * uint32_t(v->nout), off, v->nout, cols.data(), RDS_DELTA);
}

int32_t dbv_attach_session(db_view* v, int32_t transaction) {
  dbc_session* se = session_for(v->driver, transaction);
  if (!se) {
    if (!kdm_errno) kdm_errno = 505;
    return -1;
  }
  dbv_session* rec = nullptr;
  for (dbv_session& s : sessions())
    if (s.session == se && s.server == se->server) rec = &s;
  if (!rec) {
    rec = &sessions().emplace_front();
    *rec = dbv_session{};
    rec->driver = v->driver;
    rec->session = se;
    rec->server = se->server;
  }
  v->run->dv.session = rec;
  return 0;
}

int32_t dbv_queue_break(db_view* v, bool flush) {
  dbv_session* ses = record_of(v);
  if (!ses) return 0;
  if (v->id > 0) {
    v->send_state = DBV_S_BROKEN;
    ses->break_q[ses->nbreak++] = uint32_t(v->id);
  }
  if (!flush && ses->nbreak < DBV_QUEUE) return 0;
  if (!ses->nbreak) return 0;
  int32_t rc = send(v->run, ses);
  ses->nbreak = 0;
  return rc;
}

int32_t dbv_queue_close(db_view* v, dbv_session* ses, bool flush) {
  if (!ses) ses = record_of(v);
  if (!ses) return 0;
  if (v && v->id > 0) {
    v->send_state = DBV_S_CLOSED;
    ses->close_q[ses->nclose++] = uint32_t(v->id);
  }
  if (!(flush && ses->nclose) && ses->nclose < DBV_QUEUE) return 0;
  int32_t rc = send(v ? v->run : nullptr, ses);
  ses->nclose = 0;
  ses->nbreak = 0;
  return rc;
}

int32_t dbv_detach_session(db_view* v) {
  if (!v || v->id <= 0) return 0;
  dbv_session* ses = record_of(v);
  int32_t rc = 0;
  if (ses) {
    // queued on the record; the view itself no longer sends
    ses->close_q[ses->nclose++] = uint32_t(v->id);
    if (ses->nclose >= DBV_QUEUE) {
      rc = send(nullptr, ses);
      ses->nclose = 0;
      ses->nbreak = 0;
    }
    v->run->dv.session = nullptr;
  }
  v->send_state = DBV_S_STATEMENT;
  v->id = 0;
  return rc;
}

void dbv_reset_view(db_view* v) {
  if (v->fetch_status == 1 || v->fetch_status == DBV_F_RESET) return;
  v->fetch_status = DBV_F_RESET;
  if (v->run && v->run->dv.out_set) rds_clear(v->run->dv.out_set, 1);
  if (v->inputs && v->run && v->run->dv.in_set) {
    rds_clear(v->run->dv.in_set, 1);
    if (v->send_state == DBV_S_READY) {
      dbv_queue_break(v, false);
      v->send_state = DBV_S_INPUTS;
    }
  }
}

int32_t dbv_select_companies(db_view* v, dbv_compnr_spec* spec, int32_t transaction) {
  if (spec->state != 3) {
    spec->remaining.clear();
    if (!spec->eval || spec->eval(&spec->remaining, spec->arg) != 0) return -1;
    std::sort(spec->remaining.begin(), spec->remaining.end());
    spec->remaining.erase(std::unique(spec->remaining.begin(), spec->remaining.end()), spec->remaining.end());
    spec->state = 3;
  }
  if (spec->remaining.empty()) {
    spec->state = 2;
    return 1;
  }
  const dd_server* d = spec->driver_of ? spec->driver_of(spec->remaining.front(), spec->arg) : nullptr;
  if (!d) {
    Log_mesg(__FILE__, __LINE__, "dbv_select_companies", 0, "no driver for company %03u", spec->remaining.front());
    if (!kdm_errno) kdm_errno = 505;
    return -1;
  }
  // the first company's driver takes every company it serves
  spec->companies.clear();
  std::vector<uint16_t> rest;
  for (uint16_t c : spec->remaining) {
    const dd_server* x = c == spec->remaining.front() ? d : spec->driver_of(c, spec->arg);
    (x && same_driver(x, d) ? spec->companies : rest).push_back(c);
  }
  spec->remaining.swap(rest);
  dbv_session* ses = record_of(v);
  if (ses && !same_driver(ses->driver, d)) {
    if (dbv_detach_session(v) != 0) return -1;
    if (v->run && v->run->dv.rows_per_fetch) v->flags |= DBV_V_NR_ROWS;
  }
  v->driver = d;
  if (v->run) {
    v->run->dv.companies = spec->companies.data();
    v->run->dv.ncompanies = uint16_t(spec->companies.size());
    if (!v->run->dv.session && dbv_attach_session(v, transaction) != 0) return -1;
  }
  return 0;
}

int32_t qp_prepare_view(qc_query* q, db_view* v, int32_t transaction) {
  if (!v) return 0;
  bool spread = (v->flags & QP_V_COMPANIES) != 0;
  if (qp_is_client_marker(v->driver) && !spread) return 0;
  if (!v->run) {
    auto r = std::make_unique<dbv_run>();
    r->dv.v = v;
    r->dv.out_set = dbv_make_output_set(v);
    if (!r->dv.out_set) {
      kdm_errno = 501;
      sql_set_errno(501);
      return -1;
    }
    r->row.assign(r->dv.out_set->data_size, 0);
    for (qc_hostvar* h = q->hostvars; h; h = h->next) r->hostvars.push_back(h);
    if (!r->hostvars.empty()) {
      r->hostvars.push_back(nullptr);
      r->dv.hostvars = r->hostvars.data();
    }
    r->dv.qid = 0;
    if (v->inputs && make_input_set(v, r.get()) != 0) {
      kdm_errno = 501;
      sql_set_errno(501);
      return -1;
    }
    v->run = r.get();
    runs()[q].push_back(std::move(r));
    // the planner numbers its views; the driver gives the id
    v->id = 0;
    v->send_state = DBV_S_STATEMENT;
    v->fetch_status = DBV_F_RESET;
  }
  dbv_run* r = v->run;
  for (qc_hostvar* h = q->hostvars; h; h = h->next)
    if (h->flags & 1) v->flags |= DBV_V_HOSTVARS;
  // a view of spread companies attaches once its companies are chosen
  if (spread && (!r->dv.session || qp_is_client_marker(v->driver))) return 0;
  if (!r->dv.session && dbv_attach_session(v, transaction) != 0) return -1;
  return 0;
}

int32_t dbv_add_input_row(db_view* v) {
  dbv_run* r = v ? v->run : nullptr;
  if (!r || !r->dv.in_set) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  RDS* in = r->dv.in_set;
  rds_clear(in, 1);
  std::vector<uint8_t> row(in->data_size, 0);
  uint16_t col = 0;
  for (const qp_input_group* g = v->inputs; g; g = g->next) {
    const dbv_run* src = g->source ? g->source->run : nullptr;
    if (!src || !src->dv.out_set || !src->current) {
      QP_ILLEGAL_CONDITION();
      return -1;
    }
    for (uint16_t k = 0; k < g->ncols; k++, col++) {
      int32_t at = out_index(g->source, g->cols[k]);
      const rds_col& d = in->cols[col];
      if (at < 0 || src->dv.out_set->cols[uint16_t(at)].width() != d.width()) {
        QP_ILLEGAL_CONDITION();
        return -1;
      }
      std::memcpy(row.data() + d.offset, src->row.data() + src->dv.out_set->cols[uint16_t(at)].offset, d.width());
      in->cols[col].state = RDS_VALUE;
    }
  }
  if (rds_add_row(in, row.data()) != 0) return -1;
  if (v->send_state == DBV_S_READY) {
    if (dbv_queue_break(v, false) != 0) return -1;
    v->send_state = DBV_S_INPUTS;
  }
  if (qp_trace_mask & 0x4000) {
    sql_trace_printf(0, "RdsIn:\n");
    dump_set(in);
  }
  return 0;
}

void dbv_restart(db_view* v) {
  dbv_run* r = v ? v->run : nullptr;
  if (!r) return;
  r->current = false;
  if (v->fetch_status == DBV_F_RESET && (v->send_state == DBV_S_STATEMENT || v->send_state == DBV_S_INPUTS)) return;
  // the driver runs the view again: its rows so far are dropped there too
  if (v->id > 0 && v->send_state == DBV_S_READY) dbv_queue_break(v, false);
  if (v->send_state == DBV_S_BROKEN || v->send_state == DBV_S_READY) v->send_state = DBV_S_PARAMS;
  v->fetch_status = DBV_F_RESET;
  if (r->dv.out_set) rds_clear(r->dv.out_set, 1);
}

const uint8_t* qp_view_current(const db_view* v) {
  return v && v->run && v->run->current ? v->run->row.data() : nullptr;
}

void qp_view_set_companies(db_view* v, const uint16_t* companies, uint16_t n) {
  if (!v || !v->run) return;
  v->run->dv.companies = companies;
  v->run->dv.ncompanies = n;
}

int32_t qp_view_next_row(db_view* v, const uint8_t** row) {
  dbv_run* r = v ? v->run : nullptr;
  if (!r || !r->dv.out_set) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  for (;;) {
    if (v->fetch_status == DBV_F_CONT || v->fetch_status == DBV_F_END) {
      if (rds_next_row(r->dv.out_set, r->row.data()) == 0) {
        *row = r->row.data();
        r->current = true;
        return 0;
      }
      r->current = false;
      if (v->fetch_status == DBV_F_END) return 1;
    } else if (v->fetch_status == DBV_F_ERROR) {
      return -1;
    }
    if (v->send_state == DBV_S_BROKEN || v->send_state == DBV_S_CLOSED) v->send_state = DBV_S_PARAMS;
    int32_t round = v->fetch_status == DBV_F_RESET ? 1 : 2;  // a new pass, or the next batch
    if (send(r, nullptr) != 0) return -1;
    if (v->fetch_status == DBV_F_ERROR) return -1;
    if (qp_trace_mask & 0x4000) {
      sql_trace_printf(0, "After fetch(%d)\n", round);
      dump_set(r->dv.out_set);
    }
    if (v->fetch_status != DBV_F_CONT && v->fetch_status != DBV_F_END) {
      QP_ILLEGAL_CONDITION();
      return -1;
    }
    rds_rewind(r->dv.out_set);
  }
}

int32_t qp_view_exec(db_view* v) {
  if (!v || !v->run) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  return send(v->run, nullptr);
}

void qp_view_set_rows(db_view* v, uint32_t rows) {
  if (!v || !v->run || v->run->dv.rows_per_fetch == rows) return;
  v->run->dv.rows_per_fetch = rows;
  v->flags |= DBV_V_NR_ROWS;
  if (v->send_state == DBV_S_INPUTS || v->send_state == DBV_S_READY) v->send_state = DBV_S_PARAMS;
}

void qp_view_set_limit(db_view* v, uint32_t rows) {
  if (!v || !v->run || v->run->dv.row_limit == rows) return;
  v->run->dv.row_limit = rows;
  // the limit goes with the statement
  if (v->send_state != DBV_S_STATEMENT) v->send_state = DBV_S_STATEMENT;
}

dbv_session* qp_view_session(const db_view* v) { return v && v->run ? v->run->dv.session : nullptr; }

RDS* qp_view_output(const db_view* v) { return v && v->run ? v->run->dv.out_set : nullptr; }

qp_view_memo* qp_view_caller_memo(const db_view* v) { return v && v->run ? &v->run->memo : nullptr; }

RDS* qp_view_input(const db_view* v) { return v && v->run ? v->run->dv.in_set : nullptr; }

int32_t qp_view_out_index(const db_view* v, const qc_colref* r) { return v && r ? out_index(v, r) : -1; }

void qp_close_views(qc_query* q) {
  auto it = runs().find(q);
  if (it == runs().end()) return;
  for (auto& r : it->second) {
    db_view* v = r->dv.v;
    if (r->dv.session && v->send_state != DBV_S_CLOSED) dbv_queue_close(v, nullptr, false);
    if (r->dv.out_set) rds_free(r->dv.out_set);
    if (r->dv.in_set) rds_free(r->dv.in_set);
    v->run = nullptr;
  }
  runs().erase(it);
}

bool sql_session_in_use(const dbc_session* se) {
  for (auto& [q, list] : runs())
    for (auto& r : list)
      if (r->dv.session && r->dv.session->session == se && r->dv.v->id > 0 && r->dv.v->send_state != DBV_S_CLOSED)
        return true;
  return false;
}

void qp_drop_session_views(dbc_session* se) {
  for (auto& [q, list] : runs())
    for (auto& r : list)
      if (r->dv.session && r->dv.session->session == se) {
        r->dv.session = nullptr;
        r->dv.v->id = 0;
        r->dv.v->send_state = DBV_S_STATEMENT;
        r->dv.v->fetch_status = DBV_F_RESET;
        r->dv.v->flags |= uint32_t(QP_V_COMPNR) | uint32_t(DBV_V_NR_ROWS);
        if (r->dv.out_set) rds_clear(r->dv.out_set, 1);
      }
  // the record is never matched again: its ids died with the session
  for (dbv_session& s : sessions())
    if (s.session == se) {
      s.session = nullptr;
      s.server = nullptr;
      s.nbreak = s.nclose = 0;
    }
}

bool qp_driver_has_open_views(const dd_server* driver, const qc_query* except) {
  for (auto& [q, list] : runs()) {
    if (q == except) continue;
    for (auto& r : list)
      if (r->dv.session && r->dv.v->send_state != DBV_S_CLOSED && same_driver(r->dv.v->driver, driver)) return true;
  }
  return false;
}

