// xmlexecutesql: one XML SQL request from reading to the cursor's parking,
// and the cache built-ins (xmlinitsql, xmlrefreshsqlcache,
// xmlstatisticssqlcache).
#include <cstring>

#include "dbfun/db_proc.h"
#include "builtins/bi_args.h"
#include "dbfun/kdm_fun.h"
#include "db/lib/dbc/dbc.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_symbol.h"
#include "xml/xml_builtins.h"
#include "xml/xml_edit.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"

namespace {

// Reads the shared kdm_errno, so ask right after a fetch has returned nonzero, before another call
// can change it.
bool end_of_rows() { return kdm_errno == 110 || kdm_errno == 111; }

// The next `parameters` element of a list after `current`, or null.
XmlNode* next_parameters(XmlNode* current) {
  for (XmlNode* n = current ? current->next : nullptr; n; n = n->next)
    if ((n->kind & XML_ELEMENT) && n->text && std::strcmp(n->text, "parameters") == 0) return n;
  return nullptr;
}

void set_int(XmlNode* n, const char* name, int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  xml_attribute_set(xs_req.store, n, name, buf);
}

void drop_attribute(XmlNode* n, const char* name) { xml_delete_attribute(xml_node_id(n), name, xs_req.store); }

// On failure: the dataset's children from its first tuple on go, except
// the request element itself (the error is linked after it).
void remove_tuples(XmlNode* dataset, XmlNode* request) {
  if (!dataset->text || std::strcmp(dataset->text, "dataset") != 0) return;
  // What stands before the first tuple is kept, including a metadata element written ahead of the
  // rows.
  XmlNode* n = dataset->first_child;
  while (n && !((n->kind & XML_ELEMENT) && n->text && std::strcmp(n->text, "tuple") == 0)) n = n->next;
  while (n) {
    // Read before the delete, which takes `n` away.
    XmlNode* next = n->next;
    if (n != request) xml_delete_range(xs_req.store, n, n);
    n = next;
  }
}

// ---- nested constructors ----

const XSConstructor* g_chain = nullptr;  // the request's constructors

const XSConstructor* find_constructor(const std::string& href) {
  for (const XSConstructor* c = g_chain; c; c = c->next.get())
    if (c->id == href) return c;
  return nullptr;
}

// Makes or executes again the nested cursors of the constructor entries of
// a cursor's layout, `depth` being the cursor's own nesting depth.
bool xsBindNestedCursors(XSCursor* c, XSLayout* e, int depth) {
  for (; e && !xs_req.failed; e = e->next.get()) {
    if (e->flags & XS_CONSTRUCTOR) {
      const XSConstructor* con = find_constructor(e->href);
      if (!con) {
        xmlsql_error("Can't find constructor with href '%s'", e->href.c_str());
        return false;
      }
      // The top cursor has depth 0 and its nested cursors depth 1, so the deepest one allowed has
      // depth XS_NESTING_LIMIT - 1. This also stops constructors that refer to each other in a
      // circle.
      if (depth + 1 >= XS_NESTING_LIMIT) {
        xmlsql_error("Exceed nesting limit of %d", XS_NESTING_LIMIT);
        return false;
      }
      // run_nested comes here again for each outer row; a nested cursor that already exists is
      // executed again, not made anew.
      if (e->nested) {
        if (xs_execute_cursor(e->nested, con->parameters) != 0) return false;
      } else {
        int32_t id = 0;
        e->nested = xmlsql_get_cursor(con->text, &id, con->parameters, con->layout, c, c->company, e, 0);
        if (!e->nested) return false;
      }
      if (e->nested->nested && !xsBindNestedCursors(e->nested, e->nested->layout.get(), depth + 1)) return false;
    }
    // Child entries belong to the same cursor, so the depth stays as it is; it grows only on the
    // way into a nested cursor.
    if (!xsBindNestedCursors(c, e->child.get(), depth)) return false;
  }
  return !xs_req.failed;
}

// Declared early because the calls form a circle: run_nested, fetch_entries, fetch_all and back,
// one round for each nesting depth.
void run_nested(XSCursor* c, int depth);

// Fetches every row of a nested cursor into `into`.
void fetch_all(XSCursor* n, XmlNode* into, int depth) {
  n->out.roots = n->layout.get();
  n->out.parent = into;
  for (int32_t i = 0; i < 99999999 && !xs_req.failed; i++) {
    // xmlsql_put_column writes through xs_req.out, so it has to point at this cursor before the
    // fetch delivers values.
    xs_req.out = &n->out;
    xs_req.columns = &n->query->columns;
    n->out.new_row = true;
    if (xs_ops().fetch(n->query->id) != 0) {
      if (!end_of_rows()) xs_query_error(n->query->id);
      break;
    }
    n->position++;
    if (n->nested) run_nested(n, depth);
  }
  // The parent element belongs to one outer row, so the reference to it is dropped once the rows
  // are written.
  n->out = xs_output{};
}

void fetch_entries(XSLayout* e, int depth) {
  for (; e && !xs_req.failed; e = e->next.get()) {
    // `element` is the place that xsNewTuple set for the outer row, so the nested rows land inside
    // that row.
    if ((e->flags & XS_CONSTRUCTOR) && e->nested && e->element) fetch_all(e->nested, e->element, depth + 1);
    fetch_entries(e->child.get(), depth);
  }
}

// The nested constructors of the row just fetched by `c`.
void run_nested(XSCursor* c, int depth) {
  // fetch_all points both at the nested cursor. Without putting them back, the next row of `c`
  // would be written with the nested cursor's layout.
  xs_output* out = xs_req.out;
  xmlsql_column** columns = xs_req.columns;
  if (xsBindNestedCursors(c, c->layout.get(), depth)) fetch_entries(c->layout.get(), depth);
  xs_req.out = out;
  xs_req.columns = columns;
}

// Skips to the requested position, then fetches up to num_rows rows.
// True when the rows came to their end.
bool fetch_rows(XSCursor* c, XSRequest* r) {
  const xs_query_ops& ops = xs_ops();
  // While this is set xmlsql_put_column drops the values. With the cursor at 1 and position 3
  // requested, two rows are fetched and discarded; a cursor already there skips nothing.
  xs_req.skipping = true;
  while (!xs_req.failed && c->position < r->position) {
    if (ops.fetch(c->query->id) != 0) {
      if (end_of_rows()) {
        xmlsql_error("End Of Set encountered before cursor start location found");
      } else {
        xs_query_error(c->query->id);
      }
      break;
    }
    c->position++;
  }
  xs_req.skipping = false;
  int32_t written = 0;
  // Stops at num_rows without looking further. If exactly 10 rows exist and 10 are asked for, the
  // result is false and the cursor is parked; the end shows only at a later fetch.
  while (!xs_req.failed && written < r->num_rows) {
    c->out.new_row = true;
    if (ops.fetch(c->query->id) == 0) {
      c->position++;
      written++;
      if (c->nested) run_nested(c, 0);
      continue;
    }
    if (!end_of_rows()) {
      xs_query_error(c->query->id);
      break;
    }
    // When one parameter set runs out, the query is executed again with the next. `written` isn't
    // reset, so num_rows limits the rows of all sets together.
    XmlNode* next = r->top.parameterlist ? next_parameters(r->params) : nullptr;
    if (!next) return true;
    r->params = next;
    r->parameter_index++;
    if (xs_execute_cursor(c, next) != 0) break;
  }
  return false;
}

}  // namespace

// Runs one request and returns 0 or -1. It reads the request, gets a new or parked cursor, points
// xs_req at the cursor's output, writes metadata if asked and fetches the rows. A cursor with rows
// possibly left is parked for a later request; after the last row or an error it is released. On
// failure the tuples written are removed and the error element is linked to the request.
int32_t xmlsql_execute(XmlNode* request, int32_t company, xml_store* store) {
  if (!request || !store || xmlsql_init() != 0) return -1;
  xs_request_begin(store, nullptr);
  xs_callback_guard guard;
  XSRequest r;
  g_chain = &r.top;
  // Nothing of the request outlives it: a later message (a release at a
  // process's end) must not write into this store.
  struct request_reset {
    // `reset` is declared after `r` and so destroyed before it, which clears g_chain while the
    // constructors it points to still exist.
    ~request_reset() {
      g_chain = nullptr;
      xs_req = xs_request{};
    }
  } reset;
  // A failure without a message ends here. With a message, control runs on to the end, where the
  // error element is linked.
  if (xs_read_request(request, &r) != 0 && !xs_req.failed) return -1;
  bool complete = false;
  XSCursor* c = nullptr;
  if (!xs_req.failed) {
    int32_t cid = r.cursor_id;
    c = xmlsql_get_cursor(r.top.text, &cid, r.params, r.top.layout, nullptr, company, nullptr, r.position);
    if (c) {
      bool named = cid != 0;
      // A reused cursor writes into this request's dataset and store.
      c->out.roots = c->layout.get();
      c->out.parent = r.dataset;
      xs_req.out = &c->out;
      xs_req.columns = &c->query->columns;
      xs_req.parameters = c->params;
      if (r.top.metadata) {
        // The groups of nested constructors come from the nested cursors, so these must exist
        // before the metadata is written.
        if (c->nested && !xsBindNestedCursors(c, c->layout.get(), 0) && !xs_req.failed)
          xmlsql_error("Error in xsBindNestedCursors");
        xs_req.out = &c->out;
        xs_req.columns = &c->query->columns;
        if (!xs_req.failed) xsAddMetaDataForCursor(c->layout.get(), c->query->columns);
      }
      if (!xs_req.failed) complete = fetch_rows(c, &r);
      if (xs_req.failed || complete) {
        if (r.cursor) {
          // The cursor is about to be released, so the request mustn't keep an id or a position
          // that a later call would try to continue from.
          drop_attribute(r.cursor, "id");
          drop_attribute(r.cursor, "position");
          if (r.top.parameterlist) drop_attribute(r.cursor, "parameterIndex");
        }
        xmlsql_release_cursor(c);
      } else {
        if (r.cursor) {
          // Written when cid is still 0: the caller learns the number here and can name the cursor
          // in its next request.
          if (!named) set_int(r.cursor, "id", c->number);
          set_int(r.cursor, "position", c->position);
          if (r.top.parameterlist) set_int(r.cursor, "parameterIndex", r.parameter_index);
        }
        // Only the outer cursor is parked. The nested ones depend on its current row and are made
        // again when they are needed.
        xmlsql_release_nested(c->layout.get());
        xmlsql_park_cursor(c, r.params);
      }
      // It pointed into the cursor, which may have been released by now.
      xs_req.out = nullptr;
    }
  }
  if (!xs_req.failed) return 0;
  if (r.dataset) remove_tuples(r.dataset, request);
  if (xs_req.error) {
    // Until this call the error element has no parent, so if it can't be linked it is deleted here
    // and not left loose in the store.
    if (!xml_link(XML_LINK_ADD, xml_node_id(xs_req.error), xml_node_id(xs_req.error), xml_node_id(request), store))
      xml_delete_range(store, xs_req.error, xs_req.error);
  }
  xs_req.error = nullptr;
  return -1;
}

// ---- the built-ins ----

namespace {

// Records on whose behalf the cursors are used. The transaction stays 0 when there is no process
// or no database session can be had.
void set_caller(process_record* p) {
  xs_caller = xs_owner{p ? p->pid : 0, 0};
  if (p && ensure_db_session(p) == 0) xs_caller.transaction = db_transaction_id(p);
}

int bi_xmlexecutesql(int argc) {
  if (!need_args(argc, 2, "xmlexecutesql")) return 0;
  int32_t id = get_lval_arg(arg(0));
  int32_t company = get_lval_arg(arg(1));
  xml_store* s = proces_header ? proces_header->xml : nullptr;
  XmlNode* request = id && s ? xml_node(id, s) : nullptr;
  if (!request) return bi_lresult(-1);
  set_caller(proces_header);
  return bi_lresult(xmlsql_execute(request, company, s));
}

int bi_xmlinitsql(int argc) {
  // The sizes count only before the cache is set up. xmlsql_execute sets it up too, so after a
  // first request this returns -1 and changes nothing. Arguments left out keep their present
  // values.
  if (xmlsql_initialised()) return bi_lresult(-1);
  if (argc > 0) mr_res.xml_num_cursors = get_lval_arg(arg(0));
  if (argc > 1) mr_res.xml_num_queries = get_lval_arg(arg(1));
  if (argc > 2) mr_res.xml_interval_cursors = get_lval_arg(arg(2));
  if (argc > 3) mr_res.xml_interval_queries = get_lval_arg(arg(3));
  if (dbg_flags & DBG_dbgres) Log_mesg(__FILE__, __LINE__, "xmlinitsql", LOG_FILE, "Overriding default cache sizes from 3GL\n");
  return bi_lresult(xmlsql_init());
}

int bi_xmlrefreshsqlcache(int) {
  if (!xmlsql_initialised()) return bi_lresult(0);
  // Expiring can report errors, so it gets a request state of its own with the process's store, if
  // there is one.
  xs_request_begin(proces_header ? proces_header->xml : nullptr, nullptr);
  set_caller(proces_header);
  xmlsql_expire(xs_now());
  // Saved before xs_req is cleared. The error element isn't linked anywhere, so it is deleted and
  // the caller sees just -1.
  bool failed = xs_req.failed;
  if (xs_req.error) xml_delete_range(xs_req.store, xs_req.error, xs_req.error);
  xs_req = xs_request{};
  return bi_lresult(failed ? -1 : 0);
}

int bi_xmlstatisticssqlcache(int argc) {
  if (argc < 1 || !(arg(0)->flags & SYMF_ARRAY)) return bi_lresult(-1);
  void* data = nullptr;
  int32_t sizes[4] = {};
  if (get_array_ref(arg(0), &data, SYMF_LONG, 1, sizes) != 0) return bi_lresult(-1);
  const xs_statistics& st = xmlsql_statistics();
  const int32_t values[4] = {st.cursor_misses, st.cursor_hits, st.query_misses, st.query_hits};
  auto* out = static_cast<int32_t*>(data);
  // A shorter array gets the first values and the rest of a longer one is left alone. With 2
  // elements the caller sees cursor misses and cursor hits.
  for (int32_t i = 0; i < 4 && i < sizes[0]; i++) out[i] = values[i];
  return bi_lresult(0);
}

}  // namespace

// Ties the built-in names to their functions; the pair of nulls marks the end, so new entries go
// before it.
const builtin_impl xml_sql_builtins[] = {
    {"xmlexecutesql", bi_xmlexecutesql},
    {"xmlinitsql", bi_xmlinitsql},
    {"xmlrefreshsqlcache", bi_xmlrefreshsqlcache},
    {"xmlstatisticssqlcache", bi_xmlstatisticssqlcache},
    {nullptr, nullptr},
};
