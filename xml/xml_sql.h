// XML SQL: queries described in XML requests, their result documents, and
// the run-time-wide caches of parsed queries and parked cursors.
//
// Ownership: layout trees and the result-column records belong to the
// cursor and query records of the caches; results and errors are written
// into the calling process's store (xs_request::store), layouts made from
// query texts and parameter copies into the service's own store. One
// request runs at a time (the host callbacks are swapped globally), so the
// request context is one global record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/lib/qp/qp_handle.h"
#include "xml/xml_store.h"

struct XSCursor;

// Levels of a layout tree at most (the reader's own nesting limit).
constexpr int XS_LAYOUT_DEPTH = 255;

// Layout entry flags.
enum : uint32_t {
  XS_PLAIN = 1,
  XS_ASSOC = 2,
  XS_TABLE = 8,
  XS_ALIAS = 16,
  XS_CONSTRUCTOR = 32,
  XS_TOP = 128,
};

struct XSLayout {
  std::string name;
  XmlNode* element = nullptr;  // the current element (per tuple)
  std::unique_ptr<XSLayout> next;
  std::unique_ptr<XSLayout> child;
  uint32_t flags = 0;
  std::string href;            // constructor entries, without the "#"
  XSCursor* nested = nullptr;  // constructor entries; released with the cursor

  XSLayout() = default;
  XSLayout(const XSLayout&) = delete;
  XSLayout& operator=(const XSLayout&) = delete;
  // Siblings go one after the other, so a wide layout does not recurse.
  ~XSLayout() {
    std::unique_ptr<XSLayout> n = std::move(next);
    while (n) n = std::move(n->next);
  }
};

// Result-column kinds.
enum : uint8_t {
  XS_COL_TABLE = 1,
  XS_COL_COMPNR = 5,
  XS_COL_WHOLE_TABLE = 6,
  XS_COL_VALUE = 8,  // alias or parameter
};

struct xmlsql_column {
  std::string name;  // "table.column" or a plain name
  XSLayout* entry = nullptr;
  xmlsql_column* next = nullptr;  // newest first
  uint8_t type = 0;
  uint8_t kind = 0;
  uint8_t offset = 0;  // where the column part begins
  int32_t length = 0;  // dictionary size of a table column
};

// What the fetch tells about one value: the query engine's record (depth,
// array elements, 1 for a scalar, and the decimals of a float or double,
// 0 for 6), which the engine hands to the put callback.
using xmlsql_fetch_info = sql_put_info;

// Where the tuples of one cursor go: its root entries and output element
// (the dataset element, or the constructor entry's element of a nested
// cursor). `new_row` is set before each fetch.
struct xs_output {
  XSLayout* roots = nullptr;
  XmlNode* parent = nullptr;
  bool new_row = true;
};

// The request being executed.
struct xs_request {
  xml_store* store = nullptr;  // the calling process's store
  XmlNode* dataset = nullptr;
  XmlNode* error = nullptr;    // the error element, once made
  bool failed = false;         // an error message exists
  int32_t href_counter = 0;
  bool skipping = false;       // rows are skipped, nothing is written
  XmlNode* parameters = nullptr;
  xs_output* out = nullptr;    // the cursor being fetched
  xmlsql_column** columns = nullptr;  // the result columns of its query
  bool executed = false;       // its query ran before (columns are known)
};
extern xs_request xs_req;

// Starts a request context for `store`: no error, counter 0.
void xs_request_begin(xml_store* store, XmlNode* dataset);

// Appends one message to the error document (printf-style; an empty text
// becomes "Undocumented error (can be a result of other errors)").
void xmlsql_error_text(const char* text);
void xmlsql_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- layouts and result documents ----
// The layout tree of the elements from `first` on (siblings, depth first);
// `enclosing` is the constructor entry of the enclosing cursor (null for
// the top cursor). Null after an error message (also for an empty layout).
std::unique_ptr<XSLayout> xmlsql_build_layout(XmlNode* first, const XSLayout* enclosing, bool* nested);
// Binds every result column to its entry, making the entries that are
// missing under the first root entry. False after "Internal memory problems".
bool xmlsql_bind_layout(xmlsql_column* columns, std::unique_ptr<XSLayout>* root);
// The entry of a name and kind (8 or 16) anywhere in the tree, or null.
XSLayout* xs_find_entry(XSLayout* roots, const std::string& name, uint32_t kind);
// One value of a fetched row (the row image of the column: integers
// big-endian, floats little-endian; `size` bytes for all elements).
void xmlsql_put_column(xmlsql_column* col, const uint8_t* data, int type, int32_t size,
                       const xmlsql_fetch_info* info);
// The tuple skeleton of a new row under `parent`; false after an error.
bool xsNewTuple(XSLayout* entries, XmlNode* parent);
// The metadata element of a cursor's layout and columns; false after an
// error.
bool xsAddMetaDataForCursor(XSLayout* roots, xmlsql_column* columns);
// Frees a list of result-column records.
void xs_free_columns(xmlsql_column* c);

// ---- the caches ----
struct SqlId;
struct process_record;

// The query layer the service calls: the query engine's unless a test
// installs its own (xml_hooks_install, xml_hooks.h).
struct xs_query_ops {
  SqlId* (*parse)(const char* text, int32_t transaction);
  int32_t (*bind)(SqlId* id, const char* name, int32_t type, int32_t size, const void* value);
  int32_t (*exec)(SqlId* id, int32_t company);
  int32_t (*fetch)(SqlId* id);
  int32_t (*brk)(SqlId* id);
  int32_t (*close)(SqlId* id);
  // 0 with the query's error number and message, -1 when unreadable.
  int32_t (*get_error)(SqlId* id, int32_t* errnum, std::string* message);
};
// The query layer in force.
const xs_query_ops& xs_ops();

// A query record: free -> in use -> idle -> in use or free. It serves only
// requests of the transaction it was parsed for.
struct XSQuery {
  XSQuery* inext = nullptr;  // idle list, newest first (circular)
  XSQuery* iprev = nullptr;
  int64_t idle_since = 0;
  XSQuery* hnext = nullptr;  // hash chain, or the free list
  std::string text;
  SqlId* id = nullptr;
  xmlsql_column* columns = nullptr;
  bool in_use = false, executed = false, idle = false, used = false;
  int32_t transaction = 0;
  int32_t pid = 0;  // the process that took it last
};

// A cursor record: free -> in use -> parked -> in use or free. It is
// reused only by the process and transaction that made it.
struct XSCursor {
  XSCursor* pnext = nullptr;  // parked list, newest first (circular)
  XSCursor* pprev = nullptr;
  XSCursor* parent = nullptr;  // enclosing cursor of a nested constructor
  XSCursor* free_next = nullptr;
  int64_t parked_at = 0;
  int32_t position = 0;
  XmlNode* param_copy = nullptr;  // in the service's store
  XmlNode* params = nullptr;      // the parameters in use
  XSQuery* query = nullptr;
  std::unique_ptr<XSLayout> layout;
  xs_output out;
  int32_t company = 0;
  int32_t number = 0;  // 1.. in table order
  int32_t pid = 0;
  int32_t transaction = 0;
  bool parked = false, nested = false, used = false;
};

struct xs_statistics {
  int32_t cursor_misses, cursor_hits, query_misses, query_hits;
};

// The caller's identity for ownership checks.
struct xs_owner {
  int32_t pid;
  int32_t transaction;
};
extern xs_owner xs_caller;

// Applies the settings and sets up the store, hash and tables: 0, or -2
// (everything undone) when memory is short. 0 when already initialised.
int xmlsql_init();
bool xmlsql_initialised();
void xmlsql_cleanup();
void xmlsql_exit();
// Releases the parked cursors and idle queries of an ended process.
void xmlsql_process_ended(int32_t pid);
// Expires old records (the sweep of xmlrefreshsqlcache) at `now`.
void xmlsql_expire(int64_t now);
// The current time of day in seconds (the clock layer).
int64_t xs_now();
xml_store* xmlsql_store();
const xs_statistics& xmlsql_statistics();
int32_t xmlsql_num_cursors();
int32_t xmlsql_num_queries();

// The query record for a text (in use afterwards), or null after an error.
XSQuery* xs_find_query(const std::string& text);
// Frees an idle or unused query record; false while it is in use.
bool xs_free_query(XSQuery* q);
// The cursor to use (see the header comment of xml_sql_cache.cpp); null
// after an error message. *cursor_id becomes 0 when the named cursor could
// not be reused.
XSCursor* xmlsql_get_cursor(const std::string& text, int32_t* cursor_id, XmlNode* params, XmlNode* layout,
                            XSCursor* parent, int32_t company, XSLayout* parent_entry, int32_t position);
void xmlsql_park_cursor(XSCursor* c, XmlNode* params);
int xmlsql_release_cursor(XSCursor* c);
void xmlsql_release_nested(XSLayout* layout);
XSCursor* xmlsql_cursor(int32_t number);  // null outside 1..count
// Counts of parked cursors and idle queries (tests, statistics).
int32_t xmlsql_parked_count();
int32_t xmlsql_idle_count();

// Executes a cursor's query with parameters (the request layer): 0, or -1
// after an error message. Its position becomes 0.
int xs_execute_cursor(XSCursor* c, XmlNode* params);
// The layout element made from a query text ("... from <name>"), in the
// service's store; null after an error message.
XmlNode* xs_layout_from_query(const std::string& text);
