// The query grammar: a hand-written recursive-descent parser over yylex, with
// precedence climbing for conditions and expressions. It keeps the order of
// the grammar's actions and reads one token ahead, as an LALR(1) parser
// does, so that lexical and semantic messages come out in one fixed order.
//
// Ownership: every record of a parse (contexts, items, tables, conditions,
// operands, hints and every kept name or literal) comes from the query's
// heap group; nothing points into the token heap. Names are kept as written
// here; resolving them against the data dictionary is the semantic layer's.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/qp/qp_hint.h"
#include "db/lib/qp/qp_type.h"

// Compile-context flag word.
enum : uint32_t {
  QC_F_FOR_UPDATE = 0x4,
  QC_F_AGGREGATE = 0x8,
  QC_F_ORDER_BY = 0x10,
  QC_F_PREPARED = 0x20,
  QC_F_NEGATED = 0x40,  // the negation flag, saved while a subquery is parsed
  QC_F_RESOLVED = 0x80,    // every name so far resolved in this block
  QC_F_CORRELATED = 0x100, // a name was resolved in an outer block
  QC_F_RETRY = 0x200,
  QC_F_RETRY_LAST = 0x400,
  QC_F_SELECT = 0x1000,
  QC_F_DELETE = 0x2000,
  QC_F_UPDATE = 0x4000,
};

// Select-item kind words.
enum : int32_t {
  QC_ITEM_COLUMN = 0x48,
  QC_ITEM_TABLE_STAR = 0x50,
  QC_ITEM_STAR = 0x58,
  QC_ITEM_EXISTS_CONST = 0x14F,
};

// Select-item flag bits beside the kind word.
enum : int32_t {
  QC_ITEM_AGG_MASK = 0x7,
  QC_ITEM_KIND_MASK = 0x38,
  QC_ITEM_VISIBLE = 0x40,
  QC_ITEM_RESOLVED = 0x100,
  QC_ITEM_GROUPED = 0x200,
  QC_ITEM_FOR_UPDATE = 0x400,
  QC_ITEM_DLOCK = 0x1000,
  QC_ITEM_COMPNR = 0x2000,
};

// Query-table flag bits.
enum : uint32_t {
  QC_T_SELECTED = 0x1,
  QC_T_COMPNR = 0x2,
  QC_T_EXPANDED = 0x8,
  QC_T_COMPNR_MORE = 0x10,  // more than one company-number clause
  QC_T_COMPNR_SPEC = 0x40,  // has a company-number clause
  QC_T_REF_TARGET = 0x80,  // the target of a reference condition
  QC_T_FOR_UPDATE = 0x100,
};

// Nesting bound of conditions, expressions and subqueries.
constexpr int32_t QC_MAX_DEPTH = 1000;
constexpr int32_t QC_MAX_PATH = 10;

struct qc_ctx;
struct qc_table;
struct qc_expr;
struct qc_cond;
struct dd_table;
struct dd_column;
struct dd_domain;
struct RDS;

// One per distinct (query table, dictionary column) pair, reused for every
// use of that column.
struct qc_colref {
  qc_table* table;
  dd_column* column;  // null for the index pseudo column of a combined comparison
  int32_t key;        // set by the index matcher: key number, search mode, parts
  int32_t mode;
  int32_t nparts;
  qp_col_info* info;  // what the type checks see, made on first use
  qc_colref* next;
};

// An output the table must deliver: a column (or none, for COUNT(*)) under
// an aggregate (0 for none).
// A company-number clause of a table: the value operand (for IN the
// first of the list) and the condition it came from.
struct qc_compnr_spec {
  qc_expr* value;
  qc_cond* cond;
  qc_compnr_spec* next;
};

struct qc_part {
  qc_colref* ref;
  int32_t aggregate;
  qc_part* next;
};

// A host variable of the query, one per name: the name without ':' and the
// simple type the checks expect (0 while unknown).
struct qc_hostvar {
  qp_hostvar var;  // name and expected type, as the type checks see them
  qc_hostvar* next;
  // the bound value (call interface)
  void* ext;         // extern handle from the host, or null
  int32_t kind;      // 0 none, 33 string, 34 long, 35 double
  int32_t lval;
  char* str;         // a copy in the execution pool
  qp_number* num;
  uint8_t flags;     // 1 bound, 2 owned copy, 4 bound explicitly
  uint32_t room;     // bytes of the owned copy (2), which later texts reuse
};

// An operand of the parse: QP_LONG, QP_DOUBLE (num), QP_STRING (str),
// QP_C_HOSTVAR (name without ':'), QP_C_COMBINED (items), QP_SUBEXPR (an
// arithmetic, index or range node), QP_C_SUBQUERY (subq), QP_C_COL (a name
// as written), QP_C_HAVING (an aggregate over a name), QP_C_REFTABLE (a
// table as a reference operand), QP_SET (the elements of an IN list).
struct qc_expr {
  int32_t code;
  int32_t lval;
  qp_number* num;
  const char* str;   // string, host-variable or column name
  int32_t node;      // sub-expression node code (150-158)
  int32_t type;      // a node's simple type class (1 after a refused check)
  qc_expr* op[4];    // node operands
  int32_t aggregate; // 2 COUNT .. 6 SUM
  qc_expr* items;    // list of a set value, through next
  int32_t count;
  qc_ctx* subq;
  qc_hostvar* hv;    // of a QpcHostvar
  qc_colref* ref;    // the resolved column of a name (null without a dictionary)
  dd_domain* domain; // of an enumeration constant (QpEnum, value in lval)
  qc_expr* next;
  qc_table* table;   // of a QpcRefTable: a table of the query named as a reference operand
  RDS* set;          // of a QpSet: the sorted elements (value kind in lval, width in count)
};

// A condition: a predicate (operator codes 1-22), a reference (23-26), or an
// AND (161) or OR (160) list of members.
struct qc_cond {
  int32_t code;
  qc_expr* left;
  qc_expr* right;    // right operand, upper/lower range node, pattern
  qc_expr* list;     // IN values
  qc_cond* members;  // of a list
  // reference predicates
  int32_t direction; // 299 REFERS TO, 298 REFERRED BY
  const char* target;
  const char* source;
  const char* path[QC_MAX_PATH];
  int32_t npath;
  qc_cond* next;
  // where-tree analysis
  int32_t cost;      // of a list: stored by the cost walk
  uint8_t taken;     // evaluated by a database view
};

struct qc_item {
  int32_t kind;      // kind word and flag bits (QC_ITEM_*)
  const char* name;
  const char* hostvar;
  qc_colref* ref;    // resolved column
  qc_table* table;   // resolved t.*
  int32_t type;      // dictionary type and size of the result
  int32_t size;
  qc_item* next;
  void* ext;         // extern handle that receives the value (call interface)
  // planner: the output descriptor that delivers the value, in the view of
  // its table, or in the block's client-level result when out_view is null
  struct db_view* out_view;
  uint16_t out_nr;   // 1-based index of the descriptor; 0 when not linked
};

struct qc_table {
  const char* name;
  const char* alias;
  bool for_update;
  const char* using_hostvar;
  int32_t seq;       // FROM sequence number; -1 for a table added by a prefix
  qc_table* next;
  // resolved against the dictionary
  dd_table* dd;
  qc_ctx* owner;
  uint32_t flags;    // QC_T_*
  qc_colref* cols;
  qc_part* parts;
  qc_compnr_spec* compnr;  // company-number clauses, in order
  dd_column* refcol;       // through which a reference condition reaches the table
  // planner
  uint16_t cost;     // access cost (0-8) of the last cost walk
  uint16_t plan_nr;  // index in the plan matrix (from 1), then the step
  const void* driver;  // the driver definition chosen for the execution
  void* view;          // the database view that reads the table
};

struct qc_order {
  const char* name;  // column name, or the position number's text
  int32_t desc;
  qc_item* item;     // the resolved select item
  qc_order* next;
};

struct qc_setcol {
  const char* name;
  qc_expr* value;
  qc_colref* ref;  // the resolved column
  qc_setcol* next;
};

struct qc_ctx {
  uint32_t flags;
  qc_ctx* parent;
  qc_item* items;
  qc_table* tables;
  qc_cond* where;
  qc_cond* having;
  qc_order* group;  // group columns (desc unused)
  qc_order* order;
  qc_setcol* set;
  qp_hints* hints;
  qc_expr* rows;    // AS SET WITH n ROWS
  int32_t ntables;
  qc_ctx* next;     // all contexts of the query, main first
  struct qc_retry* retry;  // WITH RETRY
  struct qp_plan_rec* plan;  // the planner's views of the block
};

// A dependency between two tables found before the plan matrix exists.
struct qc_dependency {
  qc_table* dependent;
  qc_table* on;
  int32_t weight;
  qc_dependency* next;
};

// A result data set the query owns (the elements of an IN list); they are
// freed with the query (qc_release_sets), not with its heap.
struct qc_owned_set {
  RDS* set;
  qc_owned_set* next;
};

struct qc_query {
  uint32_t heap;
  qc_owned_set* sets;  // freed by qc_release_sets
  qc_ctx* main;
  qc_ctx* contexts;
  qc_hostvar* hostvars;  // in order of first use
  bool resolve;          // names are resolved against the data dictionary
  qc_dependency* pending;  // for the plan matrix, in order of entry
  struct qp_matrix* matrix;  // made when the query has more than one table
  const char* text;          // the query text, for reports (may be null)
  struct db_view* views;     // every database view of the query, the first made first
  int32_t company;           // of the last execution, -1 before the first
  bool same_company;         // the last execution used the company of the one before
};

// ---- semantic layer (qc_sem.cpp); the grammar calls these while it parses

// Finds or adds a table of `ctx`. Mode bits: 1 search by alias, 2 add from
// the dictionary, 4 report an unknown table, 8 FOR UPDATE. Null when not
// found (reported under mode 4).
qc_table* qc_add_table(qc_query* q, qc_ctx* ctx, const char* name, const char* alias, int32_t mode);
// Resolves a column name in `ctx` (and its outer blocks with `outer`); with
// `create` an unknown name is reported, a prefix naming no table of the
// block adds that table. Null when not resolved.
// *reported (when given) tells whether a failure was already reported.
qc_colref* qc_resolve_column(qc_query* q, qc_ctx* ctx, const char* name, bool outer, bool create,
                             bool* reported = nullptr);
// A name used in a condition: a column of this or an outer block, else an
// enumeration constant of the dictionary (QpEnum), else "Unknown column".
// In HAVING a column is a QpcHaving of its table's select part without
// aggregate.
void qc_name_operand(qc_query* q, qc_ctx* ctx, qc_expr* e, bool having = false);
// The enumeration rule of a comparison: a constant compared with an
// enumeration or set column must be of the column's domain; it then counts
// as a long.
void qc_enum_rule(qc_expr* a, qc_expr* b);
// The type checks' view of a resolved column (made once per column).
qp_col_info* qc_col_info(qc_query* q, qc_colref* r);
// The company-number rule of a finished condition (= or IN with `_compnr`
// on one side): the condition becomes a company-number clause of its table. A
// condition without `_compnr` is left as it is.
void qc_compnr_condition(qc_query* q, qc_cond* c);
// A REFERS TO or REFERRED BY condition as written (operand, target, FROM
// source, PATH names, explicit operator): through the dictionary's chain of
// references (at most 3 steps) one leaf per step, intermediate tables added
// as "name#n"; else (a target t.c, or no chain) one leaf that compares the
// operand with a unique key of the target. `c` itself after a report.
qc_cond* qc_reference(qc_query* q, qc_ctx* ctx, qc_cond* c);
// The table of a reference operand named `name`: a table of this or an
// outer block with that alias, or null.
qc_table* qc_ref_table(qc_ctx* ctx, const char* name);
// One constant of an IN list (token code and text as written) into the set
// of `c`, made with the first element: its value kind and width come from
// the left operand. Reported when the element does not fit the set.
void qc_add_set_element(qc_query* q, qc_cond* c, uint32_t token, const char* text);
// Whether an operand (qc_check_operand) or an operator (qc_check_operator)
// may stand in the current clause, by the registry's WHERE and HAVING bits:
// 1, or 0 after reporting it. The operands inside sub-expressions and
// lists are checked too; a name whose resolution failed passes (it has
// been reported).
int32_t qc_check_where_operand(const qc_expr* e, bool having);
int32_t qc_check_where_operator(int32_t op, bool having);
// Frees the result data sets that the query's sets hold (before its heap
// goes).
void qc_release_sets(qc_query* q);
// Resolves the select list once the FROM list is complete.
void complete_select1(qc_query* q, qc_ctx* ctx);
// ORDER BY: the entry's select item (a position counts visible items; a
// combined column adds one entry per part after it). 0, or -1 after a report.
int32_t qc_order_by_item(qc_query* q, qc_ctx* ctx, qc_order* o);
// GROUP BY: the entry's select item, which must be a visible column item.
int32_t qc_group_by_item(qc_query* q, qc_ctx* ctx, qc_order* g);
// The rules of a grouped or aggregate query: no FOR UPDATE, every visible
// plain column in GROUP BY, no t.* nor *.
void qc_check_group_by(qc_ctx* ctx);
// An aggregate in HAVING: accepted over a column the select list
// aggregates, or COUNT; its select part is added. 0, or -1 after a report.
int32_t qc_having_aggregate(qc_query* q, qc_ctx* ctx, qc_expr* e);
// The operator a subquery operand stands under: comparisons and IN need one
// column; EXISTS replaces the select list by one counted column. 0, or -1
// after a report.
int32_t qc_check_subquery_operator(qc_query* q, qc_ctx* sub, int32_t op);
// A (e, e, ...) list whose elements are columns of one table becomes an
// index comparison (QpcCombCol with an index pseudo column) when the index
// matcher finds a usable key; otherwise it stays as it is.
void qc_combined_to_index(qc_query* q, qc_expr* e);
// Closes a SELECT block: the company-number clauses of its tables
// are checked; AVG without COUNT gets a hidden COUNT part. -1 when the
// clauses are refused.
int32_t qc_end_select(qc_query* q, qc_ctx* ctx);

// The restrictions of UPDATE and DELETE on the statement's table: 0 when it
// may run, -1 after reporting why not (SELECT and unresolved statements: 0).
int32_t qc_check_update(qc_query* q);

// Parses `text` (writable, see qc_lex_begin) into `q`, whose heap must be a
// heap group of the caller; errors go through sql_error on the current query.
// Returns 0, or 1 after a syntax error (302) or an end for want of memory.
int32_t qc_parse_text(char* text, qc_query* q);

// Canonical dump of a parsed query: flags, items with kind words, tables,
// the where tree in prefix form with registry names, lists and hints.
std::string qc_dump_query(const qc_query* q);
// One condition or list in the dump's prefix form.
std::string qc_dump_cond(const qc_query* q, const qc_cond* c);
