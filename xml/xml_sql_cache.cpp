// The XML SQL caches: parsed queries keyed by their normalised text, and
// parked cursors that a paging request continues. Both are fixed tables of
// records with free lists, recycled least recently parked first, and swept
// by age in xmlrefreshsqlcache.
//
// Ownership: a query record keeps the transaction it was parsed for and is
// taken only by requests of that transaction; a cursor keeps its process
// and transaction and is reused only by them. A process's end releases its
// cursors and the idle queries it took last, so nothing in the caches
// points into an ended process's store or transaction.
#include <cstring>
#include <vector>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_sql.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_hooks.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"

xs_owner xs_caller;

namespace {

constexpr int HASH_BUCKETS = 257;

// Whether a parsed statement asks for locks: FOR UPDATE on the statement or
// on one of the tables of any of its blocks.
bool for_update(const SqlId* id) {
  for (const qc_ctx* c = id->ctx.contexts ? id->ctx.contexts : id->ctx.main; c; c = c->next) {
    if (c->flags & QC_F_FOR_UPDATE) return true;
    for (const qc_table* t = c->tables; t; t = t->next)
      if (t->for_update) return true;
  }
  return false;
}

// The engine hands a locking read to no callback of its own, so the
// service asks the FOR UPDATE callback in place (the request's refusal)
// before the statement can run.
SqlId* real_parse(const char* text, int32_t transaction) {
  SqlId* id = SqlParse(text, transaction, 0);
  if (!id || !for_update(id)) return id;
  sql_func fn = sql_init_func(SQL_FOR_UPDATE, nullptr);
  sql_init_func(SQL_FOR_UPDATE, fn);
  if (!fn || reinterpret_cast<int32_t (*)()>(fn)() != 0) {
    SqlClose(id);
    return nullptr;
  }
  return id;
}
constexpr xs_query_ops k_real = {real_parse, SqlBind, SqlExec, SqlFetch, SqlBreak, SqlClose, SqlGetError};
xs_query_ops g_ops = k_real;

struct service {
  bool initialised = false;
  xml_store* store = nullptr;
  std::vector<XSQuery> queries;
  std::vector<XSCursor> cursors;
  std::vector<XSQuery*> hash;
  XSQuery* free_queries = nullptr;
  XSCursor* free_cursors = nullptr;
  XSQuery* idle = nullptr;     // head: newest
  XSCursor* parked = nullptr;  // head: newest
  int64_t cursor_sweep = 0, query_sweep = 0;
  int32_t num_cursors = 0, num_queries = 0, interval_cursors = 0, interval_queries = 0;
  xs_statistics stats{};
};
service g;

uint32_t hash_text(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h % HASH_BUCKETS;
}

// ---- the circular lists ----
template <class T, T* T::*N, T* T::*P>
void list_push(T** head, T* r) {
  if (!*head) {
    r->*N = r->*P = r;
  } else {
    T* h = *head;
    r->*N = h;
    r->*P = h->*P;
    (h->*P)->*N = r;
    h->*P = r;
  }
  *head = r;
}

template <class T, T* T::*N, T* T::*P>
void list_remove(T** head, T* r) {
  if (r->*N == r) {
    *head = nullptr;
  } else {
    (r->*P)->*N = r->*N;
    (r->*N)->*P = r->*P;
    if (*head == r) *head = r->*N;
  }
  r->*N = r->*P = nullptr;
}

void idle_push(XSQuery* q) {
  list_push<XSQuery, &XSQuery::inext, &XSQuery::iprev>(&g.idle, q);
  q->idle = true;
}
void idle_remove(XSQuery* q) {
  if (!q->idle) return;
  list_remove<XSQuery, &XSQuery::inext, &XSQuery::iprev>(&g.idle, q);
  q->idle = false;
}
void parked_push(XSCursor* c) {
  list_push<XSCursor, &XSCursor::pnext, &XSCursor::pprev>(&g.parked, c);
  c->parked = true;
}
void parked_remove(XSCursor* c) {
  if (!c->parked) return;
  list_remove<XSCursor, &XSCursor::pnext, &XSCursor::pprev>(&g.parked, c);
  c->parked = false;
}

void hash_remove(XSQuery* q) {
  for (XSQuery** p = &g.hash[hash_text(q->text)]; *p; p = &(*p)->hnext) {
    if (*p == q) {
      *p = q->hnext;
      q->hnext = nullptr;
      return;
    }
  }
}

int32_t setting(int value, int32_t fallback) { return value < 1 ? fallback : value; }

bool dbgres() { return (dbg_flags & DBG_dbgres) != 0; }

XSQuery* NewQuery() {
  for (;;) {
    if (XSQuery* q = g.free_queries) {
      g.free_queries = q->hnext;
      q->hnext = nullptr;
      q->used = true;
      return q;
    }
    if (g.idle) {
      xs_free_query(g.idle->iprev);
    } else if (g.parked) {
      xmlsql_release_cursor(g.parked->pprev);
    } else {
      xmlsql_error("NewQuery() failed");
      return nullptr;
    }
  }
}

XSCursor* NewCursor() {
  for (;;) {
    if (XSCursor* c = g.free_cursors) {
      g.free_cursors = c->free_next;
      c->free_next = nullptr;
      c->used = true;
      return c;
    }
    if (!g.parked) {
      xmlsql_error("NewCursor() failed");
      return nullptr;
    }
    xmlsql_release_cursor(g.parked->pprev);
  }
}

// Back to the free list, cleared; the number stays.
void free_cursor(XSCursor* c) {
  int32_t number = c->number;
  *c = XSCursor{};
  c->number = number;
  c->free_next = g.free_cursors;
  g.free_cursors = c;
}

bool params_match(const XSCursor* c, XmlNode* params) {
  if (!params) return c->param_copy == nullptr;
  if (!c->param_copy) return false;
  // The copy lives in the service's store, the request in the caller's: the
  // comparison takes ids of both, so no store restriction.
  return xml_compare_ranges(xml_node_id(c->param_copy), xml_node_id(c->param_copy), xml_node_id(params),
                            xml_node_id(params), 0, 0, nullptr) == 0;
}

}  // namespace

void xml_hooks_install(const xml_hooks& h) { al_hook_fill(&g_ops, h.query, k_real); }
const xs_query_ops& xs_ops() { return g_ops; }

int64_t xs_now() {
  al_timeval tv{};
  if (al_gettimeofday(&tv) != 0) return 0;
  return tv.sec;
}

bool xmlsql_initialised() { return g.initialised; }
xml_store* xmlsql_store() { return g.store; }
const xs_statistics& xmlsql_statistics() { return g.stats; }
int32_t xmlsql_num_cursors() { return g.num_cursors; }
int32_t xmlsql_num_queries() { return g.num_queries; }

int xmlsql_init() {
  if (g.initialised) return 0;
  mr_res.xml_num_cursors = setting(mr_res.xml_num_cursors, 1000);
  mr_res.xml_num_queries = setting(mr_res.xml_num_queries, 1000);
  mr_res.xml_interval_cursors = setting(mr_res.xml_interval_cursors, 3600);
  mr_res.xml_interval_queries = setting(mr_res.xml_interval_queries, 1800);
  if (mr_res.xml_num_cursors > mr_res.xml_num_queries) mr_res.xml_num_cursors = mr_res.xml_num_queries;
  if (dbgres()) {
    Log_mesg(__FILE__, __LINE__, "xmlsql", LOG_STDERR, "Setting resource xml_numCursors to %d\n", mr_res.xml_num_cursors);
    Log_mesg(__FILE__, __LINE__, "xmlsql", LOG_STDERR, "Setting resource xml_numQueries to %d\n", mr_res.xml_num_queries);
    Log_mesg(__FILE__, __LINE__, "xmlsql", LOG_STDERR, "Setting resource xml_intervalCursors to %d\n",
             mr_res.xml_interval_cursors);
    Log_mesg(__FILE__, __LINE__, "xmlsql", LOG_STDERR, "Setting resource xml_intervalQueries to %d\n",
             mr_res.xml_interval_queries);
  }
  g.num_cursors = mr_res.xml_num_cursors;
  g.num_queries = mr_res.xml_num_queries;
  g.interval_cursors = mr_res.xml_interval_cursors;
  g.interval_queries = mr_res.xml_interval_queries;
  g.store = xml_store_create(0);
  if (!g.store) {
    g = service{};
    return -2;
  }
  try {
    g.queries.resize(size_t(g.num_queries));
    g.cursors.resize(size_t(g.num_cursors));
    g.hash.assign(HASH_BUCKETS, nullptr);
  } catch (const std::bad_alloc&) {
    xml_store_destroy(g.store);
    g = service{};
    return -2;
  }
  for (size_t i = g.queries.size(); i-- > 0;) {
    g.queries[i].hnext = g.free_queries;
    g.free_queries = &g.queries[i];
  }
  for (size_t i = g.cursors.size(); i-- > 0;) {
    g.cursors[i].number = int32_t(i + 1);
    g.cursors[i].free_next = g.free_cursors;
    g.free_cursors = &g.cursors[i];
  }
  g.cursor_sweep = g.query_sweep = xs_now();
  g.initialised = true;
  return 0;
}

void xmlsql_cleanup() {
  if (!g.initialised) return;
  xs_req = xs_request{};
  while (g.parked) xmlsql_release_cursor(g.parked);
  for (XSCursor& c : g.cursors)
    if (c.used) xmlsql_release_cursor(&c);
  for (XSQuery& q : g.queries) {
    q.in_use = false;
    if (q.used) xs_free_query(&q);
  }
  xml_store_destroy(g.store);
  g = service{};
}

void xmlsql_exit() { xmlsql_cleanup(); }

void xmlsql_process_ended(int32_t pid) {
  if (!g.initialised) return;
  xs_req = xs_request{};  // messages of the releases go nowhere
  for (XSCursor& c : g.cursors)
    if (c.used && c.pid == pid && !c.parent) xmlsql_release_cursor(&c);
  for (XSQuery& q : g.queries)
    if (q.used && !q.in_use && q.pid == pid) xs_free_query(&q);
}

void xmlsql_expire(int64_t now) {
  if (!g.initialised) return;
  if (now - g.cursor_sweep > g.interval_cursors) {
    g.cursor_sweep = now;
    while (g.parked && now - g.parked->pprev->parked_at > g.interval_cursors) xmlsql_release_cursor(g.parked->pprev);
  }
  if (now - g.query_sweep > g.interval_queries) {
    g.query_sweep = now;
    while (g.idle && now - g.idle->iprev->idle_since > g.interval_queries) xs_free_query(g.idle->iprev);
  }
}

int32_t xmlsql_parked_count() {
  int32_t n = 0;
  if (XSCursor* c = g.parked) do {
      n++;
      c = c->pnext;
    } while (c != g.parked);
  return n;
}

int32_t xmlsql_idle_count() {
  int32_t n = 0;
  if (XSQuery* q = g.idle) do {
      n++;
      q = q->inext;
    } while (q != g.idle);
  return n;
}

XSCursor* xmlsql_cursor(int32_t number) {
  if (!g.initialised || number < 1 || number > g.num_cursors) return nullptr;
  return &g.cursors[size_t(number - 1)];
}

// ---- queries ----

XSQuery* xs_find_query(const std::string& text) {
  for (XSQuery* q = g.hash[hash_text(text)]; q; q = q->hnext) {
    if (q->in_use || q->text != text || q->transaction != xs_caller.transaction) continue;
    idle_remove(q);
    q->in_use = true;
    q->pid = xs_caller.pid;
    g.stats.query_hits++;
    return q;
  }
  XSQuery* q = NewQuery();
  if (!q) return nullptr;
  q->id = g_ops.parse(text.c_str(), xs_caller.transaction);
  if (!q->id) {
    // The query engine has reported through the error callback already;
    // make sure the request fails all the same.
    if (!xs_req.failed) xs_query_error(nullptr);
    xs_free_query(q);
    return nullptr;
  }
  q->text = text;
  q->transaction = xs_caller.transaction;
  q->pid = xs_caller.pid;
  q->in_use = true;
  uint32_t h = hash_text(text);
  q->hnext = g.hash[h];
  g.hash[h] = q;
  g.stats.query_misses++;
  return q;
}

bool xs_free_query(XSQuery* q) {
  if (q->in_use) return false;
  if (q->id) g_ops.close(q->id);
  if (!q->text.empty() || q->id) hash_remove(q);
  xs_free_columns(q->columns);
  idle_remove(q);
  *q = XSQuery{};
  q->hnext = g.free_queries;
  g.free_queries = q;
  return true;
}

// ---- cursors ----

// 1. A cursor id names a candidate, reused when it belongs to the caller,
//    holds a query of the same text, company and parameters, and is not
//    past the requested position.
// 2. Otherwise a cursor is made (NewCursor), bound to a query record of the
//    text, executed with the parameters and given its layout binding.
XSCursor* xmlsql_get_cursor(const std::string& text, int32_t* cursor_id, XmlNode* params, XmlNode* layout,
                            XSCursor* parent, int32_t company, XSLayout* parent_entry, int32_t position) {
  if (*cursor_id >= 1 && *cursor_id <= g.num_cursors) {
    XSCursor* c = &g.cursors[size_t(*cursor_id - 1)];
    if (c->used && c->query && c->pid == xs_caller.pid && c->transaction == xs_caller.transaction &&
        c->company == company && c->query->text == text && position >= c->position && params_match(c, params)) {
      parked_remove(c);
      c->params = c->param_copy;
      g.stats.cursor_hits++;
      return c;
    }
  }
  if (*cursor_id != 0) {
    *cursor_id = 0;
    g.stats.cursor_misses++;
  }
  XSQuery* q = xs_find_query(text);
  if (!q) return nullptr;
  XSCursor* c = NewCursor();
  if (!c) {
    q->in_use = false;
    q->idle_since = xs_now();
    idle_push(q);
    return nullptr;
  }
  c->query = q;
  c->company = company;
  c->parent = parent;
  c->pid = xs_caller.pid;
  c->transaction = xs_caller.transaction;
  if (xs_execute_cursor(c, params) != 0) {
    xmlsql_release_cursor(c);
    return nullptr;
  }
  XmlNode* first = layout;
  if (!first) {
    first = xs_layout_from_query(text);
    if (!first) {
      xmlsql_release_cursor(c);
      return nullptr;
    }
  }
  bool nested = false;
  c->layout = xmlsql_build_layout(first, parent_entry, &nested);
  if (!layout) xml_delete_range(g.store, first, first);
  if (!c->layout || !xmlsql_bind_layout(q->columns, &c->layout)) {
    xmlsql_release_cursor(c);
    return nullptr;
  }
  c->nested = nested;
  return c;
}

namespace {

// A parked cursor keeps no element of the request that parked it.
void forget_elements(XSLayout* e) {
  for (; e; e = e->next.get()) {
    e->element = nullptr;
    forget_elements(e->child.get());
  }
}

}  // namespace

void xmlsql_park_cursor(XSCursor* c, XmlNode* params) {
  forget_elements(c->layout.get());
  if (!c->parked) {
    c->parked_at = xs_now();
    parked_push(c);
  }
  if (!c->param_copy && params) c->param_copy = xml_copy_chain(params, params, g.store);
  c->out = xs_output{};
  c->params = nullptr;
}

void xmlsql_release_nested(XSLayout* e) {
  for (; e; e = e->next.get()) {
    if (e->nested) {
      xmlsql_release_cursor(e->nested);
      e->nested = nullptr;
    }
    xmlsql_release_nested(e->child.get());
  }
}

int xmlsql_release_cursor(XSCursor* c) {
  // A nested cursor may have gone with its parent's layout already.
  if (!c || !c->used) return 0;
  int rc = 0;
  if (XSQuery* q = c->query) {
    if (g_ops.brk(q->id) != 0) {
      xmlsql_error("sql_break failed");
      rc = -1;
    }
    q->in_use = false;
    q->idle_since = xs_now();
    idle_push(q);
  }
  if (c->param_copy) xml_delete_range(g.store, c->param_copy, c->param_copy);
  if (c->layout) xmlsql_release_nested(c->layout.get());
  parked_remove(c);
  free_cursor(c);
  return rc;
}
