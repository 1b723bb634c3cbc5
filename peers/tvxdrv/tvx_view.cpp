// tvxdrv's views: the view messages of a session's SQL_MESSAGE requests.
// A view keeps its statement, its latest parameters and input rows and,
// once fetched, its result rows until BREAK (the rows go, the statement
// stays), CLOSE or the end of the session. A SELECT of one table that
// needs no sort and no grouping keeps only the rows not yet answered and
// reads the rest as the client fetches them (view_pump).
//
// SQLite only narrows: it selects the rows of each table's physical
// company within a range of one index's sort keys that the conditions on
// the index's parts give (tvx_store.cpp), in the index's order when that
// is the view's ORDER BY. The shared evaluator then judges every
// combination of the tables' rows against the view's whole WHERE, so what
// the driver answers is what the client's own evaluation of the same
// conditions would keep. Grouping, HAVING, ORDER BY (unless the index gave
// it, and then the rows past the row limit are not read) and the row limit
// follow; UPDATE and DELETE change the
// rows the WHERE keeps inside a savepoint. Values reach SQLite only as
// bound parameters; table names only as the checked identifiers of their
// dictionaries. Conditional permission records are judged per row: a
// SELECT leaves out the rows they refuse, an UPDATE or DELETE that meets
// one is refused whole. Inline sub-queries read their own tables' rows
// for each outer row, grouped and kept by HAVING when they say so; those
// of an UPDATE or DELETE read the rows as they were before it began.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/perm_value.h"
#include "charsets/tss_cmp.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_eval.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"  // the output columns' function codes
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"
#include "peers/tvxdrv/tvx_int.h"

uint16_t tvx_physical(const char* table, uint16_t logical);
bool tvx_created(const char* table, uint16_t compnr);
int32_t tvx_begin_locked(tvx_session* s);

namespace {

enum : uint32_t { E_VALUE_RANGE = 205, E_PERMISSION = 208, E_INTERNAL = 215, E_NOT_CREATED = 506, E_NOT_SUPPORTED = 215 };

// The texts of the reads of one table of a view, by the shape of their
// plan, kept while the dictionaries stay.
struct narrow_memo {
  const tvx_table* table = nullptr;
  uint64_t tables_changed = 0;
  std::map<size_t, std::string> sql;
};

// Output rows, all of one width, in one block: a result of many rows costs
// no allocation per row.
struct row_store {
  size_t width = 0;
  std::vector<uint8_t> bytes;
  size_t size() const { return width ? bytes.size() / width : 0; }
  bool empty() const { return bytes.empty(); }
  uint8_t* operator[](size_t i) { return bytes.data() + i * width; }
  const uint8_t* operator[](size_t i) const { return bytes.data() + i * width; }
  void clear() { bytes.clear(); }
  void push(const uint8_t* row) { bytes.insert(bytes.end(), row, row + width); }
  void push_zeros() { bytes.resize(bytes.size() + width, 0); }
  void resize(size_t n) { bytes.resize(n * width); }
};

struct failure {
  uint32_t number;
  std::string text;
};

// The rest of a SELECT of one table whose rows need no sort and no
// grouping, read as the client fetches them (view_pump); freed when the
// rows run out, the view stops, or the session writes (tvx_views_settle).
struct view_stream;
void free_stream(view_stream* st);

struct join_memo;

struct tvx_view {
  std::shared_ptr<dbv_msg> statement;  // the description (170 ...), the view's alone
  std::shared_ptr<dbv_msg> params;     // the latest host variables and sub-query results
  std::shared_ptr<dbv_msg> inputs;     // the latest input rows
  uint16_t company = 0;
  uint32_t nr_rows = 0;                // 0: every row in one reply
  bool fetched = false;
  row_store rows;                      // output rows
  size_t next = 0;
  mutable std::vector<narrow_memo> narrowed;  // per table of the statement
  // The statement is readied for runs (company checks, indexes) once the
  // dictionaries of its tables are here: until then each message of the
  // view is answered 220, and the view keeps its id and statement.
  bool ready = false;
  // The output columns' set, made once per statement: the descriptors of
  // its rows, and the set each reply's rows go through.
  std::unique_ptr<RDS, void (*)(RDS*)> shape{nullptr, rds_free};
  // Rows still to be read, after those of `rows` from `next`.
  std::unique_ptr<view_stream, void (*)(view_stream*)> stream{nullptr, free_stream};
  // A stream the row limit stopped, its statement still open where it
  // stopped: the next execution of the view goes on from there when it
  // reads on from that row and nothing can have changed (resume_parked).
  // A BREAK or new values keep it; any other use of the store lets it go.
  std::unique_ptr<view_stream, void (*)(view_stream*)> parked{nullptr, free_stream};
  bool park_misses = false;  // an execution of the statement did not read on from its parked one
  // A failure met past the rows already answered: the next fetch's answer.
  std::optional<failure> late;
  // The rows and the rest of them dropped (a BREAK, new values, a failure).
  void stop() {
    stream.reset();
    late.reset();
    rows.clear();
    next = 0;
    fetched = false;
  }
  uint64_t generation = 0;             // counts changes of the statement and its values
  std::shared_ptr<join_memo> joins;    // what the reads for its input rows keep
};

// Views by (session, view id).
std::map<std::pair<uint32_t, uint32_t>, tvx_view> g_views;
uint32_t g_next_id = 1;

failure fail(uint32_t n, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
failure fail(uint32_t n, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return failure{n, buf};
}

// ---- judging rows ----

// The candidate rows of one table, one after the other in one buffer of
// rows of the table's width: reading a table allocates once per growth,
// not once per row.
class row_block {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t width() const { return width_; }
  uint8_t* operator[](size_t i) { return bytes_.data() + i * width_; }
  const uint8_t* operator[](size_t i) const { return bytes_.data() + i * width_; }
  void reset(size_t width) {
    width_ = width;
    count_ = 0;
    bytes_.clear();
  }
  // A zeroed row at the end.
  uint8_t* push() {
    count_++;
    bytes_.resize(bytes_.size() + width_, 0);
    return bytes_.data() + bytes_.size() - width_;
  }
  void pop() {
    count_--;
    bytes_.resize(bytes_.size() - width_);
  }

 private:
  size_t width_ = 0;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
};

// The current row of each table of the view.
struct row_ctx {
  std::vector<const tvx_table*> tables;
  std::vector<const uint8_t*> rows;
  const tvx_view* view;
  std::map<const void*, const dbc_dd_column*>* columns;  // per column operand, resolved once
  std::string error;
  const RDS* input = nullptr;       // the input set and its current row
  const uint8_t* input_row = nullptr;
  // Sub-queries inside the view: every table's candidate rows, the
  // sub-queries an IN takes as a set, and the sets made (freed with it).
  const std::vector<row_block>* cand = nullptr;
  std::set<const dbv_subquery*> as_set;
  std::vector<RDS*> sets;
  // The dictionary entry of each output column, found once per run (null:
  // output_row looks it up and reports it).
  std::vector<const dbc_dd_column*> outcols;
  // A stream's output row as copies from the rows read, made once with
  // outcols for the output set `plain_shape` (plain_output); empty where
  // output_row takes every column in turn.
  struct out_copy {
    uint8_t kind;  // 0 a table's bytes, 8 the company, 9 the row number, 1 a count of one
    uint16_t col;  // the output column
    uint16_t table;
    uint32_t from, to, n, pad;  // the bytes, then blanks up to a text's width
  };
  std::vector<out_copy> plain;
  size_t plain_cols = 0;  // the output columns the copies make
  const RDS* plain_shape = nullptr;
  ~row_ctx() {
    for (RDS* r : sets) rds_free(r);
  }
};

// A column of a set's row as a value (texts with their blanks, numbers
// with 6 digits). 1 for a column type that has no value kind.
int32_t set_value(const RDS* set, uint16_t col, const uint8_t* row, qp_operand* out, qp_scratch* s) {
  const rds_col& d = set->cols[col];
  switch (rds_value_kind(d.type)) {
    case QP_LONG:
      out->code = QP_LONG;
      out->lval = int32_t(rds_get_long(set, col, row));
      return 0;
    case QP_DOUBLE: {
      auto* n = static_cast<qp_number*>(qp_scratch_alloc(s, sizeof(qp_number)));
      if (!n) return -1;
      *n = qp_number{6, 1, rds_get_double(set, col, row)};
      out->code = QP_DOUBLE;
      out->num = n;
      return 0;
    }
    case QP_STRING: {
      auto* t = static_cast<char*>(qp_scratch_alloc(s, d.width() + 1));
      if (!t) return -1;
      std::memcpy(t, row + d.offset, d.width());
      t[d.width()] = 0;
      out->code = QP_STRING;
      out->str = t;
      return 0;
    }
    default:
      return 1;
  }
}

// An input column of the current input row as a value.
int32_t input_value(row_ctx* x, const dbv_column_ref* ref, qp_operand* out, qp_scratch* s) {
  if (!x->input || !x->input_row || ref->incol >= x->input->nr_cols) {
    x->error = "Input column " + std::to_string(ref->incol) + " without input row";
    return -1;
  }
  int32_t r = set_value(x->input, uint16_t(ref->incol), x->input_row, out, s);
  if (r > 0) x->error = "Input column " + std::to_string(ref->incol) + " of a type without values";
  return r == 0 ? 0 : -1;
}

const dbc_dd_column* find_column(const tvx_table* t, const char* name) {
  for (const dbc_dd_column& c : t->dd.columns)
    if (c.name == name) return &c;
  return nullptr;
}

// The value of a column of a table's current row; `key` caches the
// column's dictionary entry.
int32_t table_column(row_ctx* x, int32_t table, const char* name, const void* key, qp_operand* out, qp_scratch* s) {
  if (table < 0 || size_t(table) >= x->tables.size()) {
    x->error = "Column " + std::string(name) + " of table " + std::to_string(table) + " outside the view";
    return -1;
  }
  const tvx_table* t = x->tables[size_t(table)];
  if (!x->rows[size_t(table)]) {
    x->error = "Column " + std::string(name) + " of a sub-query's table outside the sub-query";
    return -1;
  }
  const dbc_dd_column*& c = (*x->columns)[key];
  if (!c) c = find_column(t, name);
  if (!c) {
    x->error = std::string("Unknown column ") + name;
    return -1;
  }
  if (uint32_t(c->offset) + c->size > t->row_len) {
    x->error = std::string("Column ") + name + " lies outside the row";
    return -1;
  }

  bool number = c->type == 4 || c->type == 5;
  int32_t size = number ? c->attr[1] : c->size;
  void* buf = qp_scratch_alloc(s, std::max<size_t>(sizeof(qp_number), size_t(c->size) + 1));
  if (!buf) return -1;
  return kdmcol_to_iqcol(x->rows[size_t(table)] + c->offset, c->type, size, buf, 0, out, 0);
}

int32_t column_value(void* p, const qp_operand* col, qp_operand* out, qp_scratch* s) {
  auto* x = static_cast<row_ctx*>(p);
  auto* ref = reinterpret_cast<const dbv_column_ref*>(col->col);
  if (ref->incol >= 0) return input_value(x, ref, out, s);
  return table_column(x, ref->table, ref->info.name, ref, out, s);
}

const qp_operand* param_value(const std::vector<dbv_param>& list, uint32_t pos) {
  for (const dbv_param& p : list)
    if (p.pos == pos) return p.value;
  return nullptr;
}

// The message that carried the view's latest parameters.
const dbv_msg* latest(const tvx_view* v) { return v->params ? v->params.get() : v->statement.get(); }

int32_t hostvar_value(void* p, const qp_operand* hv, qp_operand* out, qp_scratch*) {
  auto* x = static_cast<row_ctx*>(p);
  auto* ref = reinterpret_cast<const dbv_hostvar_ref*>(hv->hv);
  const qp_operand* v = param_value(latest(x->view)->hostvars, ref->pos);
  if (!v) {
    x->error = "Host variable " + std::to_string(ref->pos) + " has no value";
    return -1;
  }
  *out = *v;
  return 0;
}

int32_t inline_subquery(row_ctx* x, const dbv_subquery* q, qp_operand* out, qp_scratch* s);

int32_t subquery_value(void* p, const qp_operand* sq, qp_operand* out, qp_scratch* s) {
  auto* x = static_cast<row_ctx*>(p);
  if (sq->code == QP_C_SUBQUERY) return inline_subquery(x, static_cast<const dbv_subquery*>(sq->ptr), out, s);
  const qp_operand* v = param_value(latest(x->view)->subq_results, uint32_t(sq->lval));
  if (!v) {
    x->error = "Sub-query " + std::to_string(sq->lval) + " has no result";
    return -1;
  }
  *out = *v;
  return 0;
}

// The company of a row: a view reads the rows of its one company.
int32_t row_company(void* p, const qp_operand*, int32_t* company) {
  *company = static_cast<row_ctx*>(p)->view->company;
  return 0;
}

const qp_eval_ops k_ops = {column_value, nullptr, hostvar_value, subquery_value, nullptr, nullptr, row_company};

// The evaluator's first message of the row being judged. A plain static: a
// driver answers one message at a time, and a thread-local of a library
// loaded in process leaves the leak checker's scan of its blocks broken.
std::string* g_eval_errors = nullptr;

// A one-column set of the values (texts blank-padded, as column values are).
RDS* value_set(const std::vector<qp_operand>& values) {
  int32_t kind = values.empty() ? QP_LONG : values[0].code;
  uint16_t width = 4;
  for (const qp_operand& v : values) {
    if (v.code != kind) return nullptr;
    if (kind == QP_STRING) width = uint16_t(std::max<size_t>(width, std::min<size_t>(std::strlen(v.str) + 1, RDS_MAX_ROW / 2)));
  }
  uint8_t type = kind == QP_STRING ? RDS_TEXT : kind == QP_DOUBLE ? RDS_DOUBLE : RDS_I32;
  if (kind == QP_DOUBLE) width = 8;
  RDS* set = rds_create_single(width, type, 0, 1 | 2);
  if (!set) return nullptr;
  std::vector<uint8_t> row(width);
  for (const qp_operand& v : values) {
    std::memset(row.data(), kind == QP_STRING ? ' ' : 0, width);
    if (kind == QP_STRING) std::memcpy(row.data(), v.str, std::min<size_t>(std::strlen(v.str), width));
    else if (kind == QP_LONG) rds_put_long(set, 0, row.data(), v.lval);
    else rds_put_double(set, 0, row.data(), v.num->value);
    if (rds_add_row(set, row.data()) < 0) {
      rds_free(set);
      return nullptr;
    }
  }
  return set;
}

// The rows of a sub-query that passed its WHERE: each the current row of
// every table of the view.
using combination = std::vector<const uint8_t*>;

// Folds values by a group function (MIN, MAX, SUM, AVG); -1 with x->error.
int32_t fold_values(row_ctx* x, uint8_t func, const std::vector<qp_operand>& values, qp_operand* out, qp_scratch* s) {
  *out = qp_operand{};
  if (values.empty()) {
    out->code = QP_NULL_VALUE;
    return 0;
  }
  if (func == QP_FN_MIN || func == QP_FN_MAX) {
    *out = values[0];
    for (const qp_operand& v : values) {
      int32_t c = do_compare(&v, out);
      if (func == QP_FN_MIN ? c < 0 : c > 0) *out = v;
    }
    return 0;
  }
  double sum = 0;
  for (const qp_operand& v : values) {
    if (v.code != QP_LONG && v.code != QP_DOUBLE) {
      x->error = "A sub-query adds up a column that is not a number";
      return -1;
    }
    sum += v.code == QP_LONG ? double(v.lval) : v.num->value;
  }
  if (func == QP_FN_AVG_L || func == QP_FN_AVG_D) sum /= double(values.size());
  if (func == QP_FN_SUM_L || func == QP_FN_AVG_L) {
    out->code = QP_LONG;
    out->lval = int32_t(int64_t(sum));
    return 0;
  }
  auto* num = static_cast<qp_number*>(qp_scratch_alloc(s, sizeof(qp_number)));
  if (!num) return -1;
  *num = qp_number{6, 1, sum};
  out->code = QP_DOUBLE;
  out->num = num;
  return 0;
}

// The values of one column over the rows of a group.
int32_t group_column(row_ctx* x, const std::vector<combination>& rows, int32_t table, const char* name, const void* key,
                     std::vector<qp_operand>* values, qp_scratch* s) {
  combination saved = x->rows;
  int32_t r = 0;
  for (const combination& c : rows) {
    x->rows = c;
    qp_operand v{};
    if ((r = table_column(x, table, name, key, &v, s)) != 0) break;
    values->push_back(v);
  }
  x->rows = saved;
  return r;
}

// One group's result under the sub-query's function.
int32_t group_result(row_ctx* x, const dbv_subquery* q, const std::vector<combination>& rows, qp_operand* out,
                     qp_scratch* s) {
  if (q->func == QP_FN_COUNT || q->func == QP_FN_EXISTS) {
    *out = qp_operand{};
    out->code = QP_LONG;
    out->lval = int32_t(std::min<size_t>(rows.size(), INT32_MAX));
    return 0;
  }
  std::vector<qp_operand> values;
  if (group_column(x, rows, q->table, q->column, q, &values, s) != 0) return -1;
  if (q->func == QP_FN_VALUE) {
    // the grouped column is the same on every row of its group
    *out = values.empty() ? qp_operand{QP_NULL_VALUE, {}} : values[0];
    return 0;
  }
  return fold_values(x, q->func, values, out, s);
}

// HAVING of a sub-query reads its group: a column is the group's value, a
// part the function over the group's rows.
struct subq_group {
  row_ctx* x;
  const std::vector<combination>* rows;
};

int32_t subq_group_column(void* p, const qp_operand* col, qp_operand* out, qp_scratch* s) {
  auto* g = static_cast<subq_group*>(p);
  auto* ref = reinterpret_cast<const dbv_column_ref*>(col->col);
  std::vector<qp_operand> values;
  std::vector<combination> first(g->rows->begin(), g->rows->begin() + (g->rows->empty() ? 0 : 1));
  if (group_column(g->x, first, ref->table, ref->info.name, ref, &values, s) != 0) return -1;
  *out = values.empty() ? qp_operand{QP_NULL_VALUE, {}} : values[0];
  return 0;
}

int32_t subq_group_part(void* p, const qp_operand* part, qp_operand* out, qp_scratch* s) {
  auto* g = static_cast<subq_group*>(p);
  auto* ref = reinterpret_cast<const dbv_column_ref*>(part->hav->col);
  if (ref->func == QP_FN_COUNT) {
    *out = qp_operand{};
    out->code = QP_LONG;
    out->lval = int32_t(std::min<size_t>(g->rows->size(), INT32_MAX));
    return 0;
  }
  std::vector<qp_operand> values;
  if (group_column(g->x, *g->rows, ref->table, ref->info.name, ref, &values, s) != 0) return -1;
  return fold_values(g->x, uint8_t(ref->func), values, out, s);
}

const qp_eval_ops k_subq_having_ops = {subq_group_column, subq_group_part, nullptr, nullptr, nullptr, nullptr, nullptr};

// The rows that passed a sub-query's WHERE, grouped by the value of its
// selected column (the only item a GROUP BY of a sub-query can name).
int32_t group_rows(row_ctx* x, const dbv_subquery* q, std::vector<combination> rows,
                   std::vector<std::vector<combination>>* groups, qp_scratch* s) {
  if (!q->body.has_group) {
    groups->push_back(std::move(rows));
    return 0;
  }
  if (q->table < 0 || !q->column || !*q->column) {
    x->error = "GROUP BY of a sub-query without a selected column";
    return -1;
  }
  std::vector<qp_operand> keys;
  if (group_column(x, rows, q->table, q->column, q, &keys, s) != 0) return -1;
  // sorted by the key, stable, so that each group keeps its rows' order
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return do_compare(&keys[a], &keys[b]) < 0; });
  for (size_t i = 0; i < order.size(); i++) {
    if (i == 0 || do_compare(&keys[order[i - 1]], &keys[order[i]]) != 0) groups->emplace_back();
    groups->back().push_back(rows[order[i]]);
  }
  return 0;
}

// An inline sub-query: every combination of its tables' candidates (the
// outer tables keep their current rows) judged against its WHERE, then
// grouped by GROUP BY and kept by HAVING, and folded by its function: a
// count for EXISTS and COUNT, a set for an IN, an aggregate, or the one
// value of its one row (null without rows).
int32_t inline_subquery(row_ctx* x, const dbv_subquery* q, qp_operand* out, qp_scratch* s) {
  if (!x->cand) {
    x->error = "a sub-query outside the rows of a view is not served";
    return -1;
  }
  if (q->body.having && !q->body.has_group) {
    x->error = "HAVING in a sub-query without GROUP BY";
    return -1;
  }
  const std::vector<uint8_t>& tabs = q->body.tables;
  for (uint8_t t : tabs)
    if (t >= x->tables.size()) {
      x->error = "A sub-query of table " + std::to_string(t) + " outside the view";
      return -1;
    }
  if (q->func > QP_FN_EXISTS || q->func == 8 || q->func == QP_FN_ROWNR) {
    x->error = "A sub-query of function " + std::to_string(q->func);
    return -1;
  }
  bool counting = q->func == QP_FN_COUNT || q->func == QP_FN_EXISTS;
  if (tabs.empty() || (!counting && q->table < 0)) {
    x->error = "A sub-query without its tables";
    return -1;
  }
  combination saved = x->rows;
  std::vector<combination> passed;
  int32_t r = 0;
  bool some = true;
  for (uint8_t t : tabs) some = some && !(*x->cand)[t].empty();
  std::vector<size_t> at(tabs.size(), 0);
  for (bool more = some; more;) {
    for (size_t i = 0; i < tabs.size(); i++) x->rows[tabs[i]] = (*x->cand)[tabs[i]][at[i]];
    int32_t w = q->body.where ? qp_eval_tree(q->body.where) : 0;
    if (w < 0) {
      r = -1;
      break;
    }
    if (w == 0) {
      passed.push_back(x->rows);
      if (q->func == QP_FN_EXISTS && !q->body.has_group) break;  // one row says enough
    }
    size_t i = tabs.size();
    while (i > 0 && ++at[i - 1] == (*x->cand)[tabs[i - 1]].size()) at[--i] = 0;
    more = i > 0;
  }
  x->rows = saved;
  if (r != 0) return -1;
  std::vector<std::vector<combination>> groups;
  if (group_rows(x, q, std::move(passed), &groups, s) != 0) return -1;
  if (q->body.having) {
    std::vector<std::vector<combination>> kept;
    subq_group g{x, nullptr};
    qp_eval_env henv{&k_subq_having_ops, &g, 0};
    qp_eval_set_env(&henv);
    for (std::vector<combination>& rows : groups) {
      g.rows = &rows;
      int32_t h = qp_eval_tree(q->body.having);
      if (h < 0) {
        r = -1;
        break;
      }
      if (h == 0) kept.push_back(std::move(rows));
    }
    qp_eval_env env{&k_ops, x, 0};
    qp_eval_set_env(&env);
    if (r != 0) return -1;
    groups = std::move(kept);
  }
  // the result rows: a value per row without grouping (an aggregate folds
  // them into one), one per group with it
  std::vector<qp_operand> values;
  if (!q->body.has_group && q->func == QP_FN_VALUE) {
    if (group_column(x, groups[0], q->table, q->column, q, &values, s) != 0) return -1;
  } else {
    for (const std::vector<combination>& rows : groups) {
      qp_operand v{};
      if (group_result(x, q, rows, &v, s) != 0) return -1;
      values.push_back(v);
    }
  }
  *out = qp_operand{};
  if (q->func == QP_FN_EXISTS) {
    out->code = QP_LONG;
    out->lval = q->body.has_group ? int32_t(values.size()) : values[0].lval;
    return 0;
  }
  if (x->as_set.count(q)) {
    std::vector<qp_operand> members;
    for (const qp_operand& v : values)
      if (v.code != QP_NULL_VALUE) members.push_back(v);
    RDS* set = value_set(members);
    if (!set) {
      x->error = "The rows of a sub-query do not make a set";
      return -1;
    }
    x->sets.push_back(set);
    out->code = QP_SET;
    out->ptr = set;
    return 0;
  }
  if (values.empty()) {
    out->code = counting ? QP_LONG : QP_NULL_VALUE;
    return 0;
  }
  if (values.size() > 1) {
    x->error = "A sub-query gave more than one row";
    return -1;
  }
  *out = values[0];
  return 0;
}

// The inline sub-queries that stand as the set of an IN, in a condition list.
void find_in_sets(const qp_where* w, std::set<const dbv_subquery*>* out) {
  for (; w; w = w->next) {
    if (!(w->flags & QP_W_LEAF)) {
      find_in_sets(w->sub, out);
      continue;
    }
    const qp_cond* c = w->cond;
    if ((c->oper == QP_IN || c->oper == QP_NOT_IN) && c->op2.code == QP_C_SUBQUERY)
      out->insert(static_cast<const dbv_subquery*>(c->op2.ptr));
  }
}

// The copies of a stream's output row (row_ctx::plain), when every output
// column is a plain value of a column that fits its table's row, the
// company, the row number or a count; else none. Copies of adjacent bytes
// of one table to adjacent places are one copy.
void plain_output(const dbv_msg& st, row_ctx* x, const RDS* shape) {
  x->plain.clear();
  x->plain_cols = 0;
  x->plain_shape = shape;
  if (!shape) return;
  for (size_t i = 0; i < st.outcols.size(); i++) {
    const dbv_outcol& oc = st.outcols[i];
    const rds_col& d = shape->cols[i];
    row_ctx::out_copy k{0, uint16_t(i), 0, 0, d.offset, 0, 0};
    if (oc.kind == 8 || oc.kind == 9) {
      k.kind = uint8_t(oc.kind);
    } else if (oc.kind == QP_FN_COUNT || oc.kind == QP_FN_EXISTS) {
      k.kind = 1;
    } else {
      const dbc_dd_column* c = i < x->outcols.size() ? x->outcols[i] : nullptr;
      if (oc.kind != QP_FN_VALUE || oc.table >= x->tables.size() || !x->tables[oc.table] || !c ||
          uint32_t(c->offset) + c->size > x->tables[oc.table]->row_len) {
        x->plain.clear();
        return;
      }
      k.table = oc.table;
      k.from = uint32_t(c->offset);
      k.n = std::min<uint32_t>(d.width(), c->size);
      k.pad = d.type == RDS_TEXT || d.type == RDS_LTEXT ? d.width() - k.n : 0;
      if (!x->plain.empty()) {
        row_ctx::out_copy& last = x->plain.back();
        if (last.kind == 0 && last.table == k.table && last.pad == 0 && last.from + last.n == k.from &&
            last.to + last.n == k.to) {
          last.n += k.n;
          last.pad = k.pad;
          continue;
        }
      }
    }
    x->plain.push_back(k);
  }
  x->plain_cols = st.outcols.size();
}

// The output row of a row that passed: each output column's bytes, at `o`
// (the set's data size, zeros).
bool output_row_at(const dbv_msg& st, const row_ctx& x, uint16_t company, int64_t rownr, RDS* shape, uint8_t* o,
                   failure* f) {
  if (!x.plain.empty() && x.plain_shape == shape && x.plain_cols == st.outcols.size()) {
    bool whole = true;
    for (const row_ctx::out_copy& k : x.plain) {
      if (k.kind == 0) {
        const uint8_t* row = x.rows[k.table];
        if (!row) {
          whole = false;  // the general path below says why
          break;
        }
        std::memcpy(o + k.to, row + k.from, k.n);
        if (k.pad) std::memset(o + k.to + k.n, ' ', k.pad);
      } else {
        rds_put_long(shape, k.col, o, k.kind == 8 ? int64_t(company) : k.kind == 9 ? rownr : 1);
      }
    }
    if (whole) return true;
    std::memset(o, 0, shape->data_size);
  }
  for (size_t i = 0; i < st.outcols.size(); i++) {
    const dbv_outcol& oc = st.outcols[i];
    const rds_col& d = shape->cols[i];
    uint8_t* dst = o + d.offset;
    if (oc.kind == 8) {
      rds_put_long(shape, uint16_t(i), o, company);
      continue;
    }
    if (oc.kind == 9) {  // RowNr: the number of the input row, from 1
      rds_put_long(shape, uint16_t(i), o, rownr);
      continue;
    }
    // each row counts one (grouping adds them up), and exists
    if (oc.kind == QP_FN_COUNT || oc.kind == QP_FN_EXISTS) {
      rds_put_long(shape, uint16_t(i), o, 1);
      continue;
    }
    if (oc.kind > QP_FN_COUNT) {
      *f = fail(E_NOT_SUPPORTED, "Output columns of function %u are not served", oc.kind);
      return false;
    }
    if (oc.table >= x.tables.size()) {
      *f = fail(E_INTERNAL, "Output column %s of table %u outside the view", oc.name.c_str(), oc.table);
      return false;
    }
    const tvx_table* t = x.tables[oc.table];
    const uint8_t* row = x.rows[oc.table];
    if (!row) {
      *f = fail(E_INTERNAL, "Output column %s of a sub-query's table", oc.name.c_str());
      return false;
    }
    const dbc_dd_column* c = i < x.outcols.size() && x.outcols[i] ? x.outcols[i] : find_column(t, oc.name.c_str());
    if (!c || uint32_t(c->offset) + c->size > t->row_len) {
      *f = fail(E_INTERNAL, "Unknown column %s", oc.name.c_str());
      return false;
    }
    // a plain value is copied as it is: its kind is not asked for
    uint32_t want = oc.kind != QP_FN_VALUE ? rds_value_kind(d.type) : uint32_t(QP_STRING);
    if (oc.kind != QP_FN_VALUE && want != QP_STRING) {
      // an aggregate's source value, in the type of its output column
      qp_number num{};
      qp_operand v{};
      bool number = c->type == 4 || c->type == 5;
      if (kdmcol_to_iqcol(row + c->offset, c->type, number ? c->attr[1] : c->size, &num, 0, &v, 0) != 0 ||
          (v.code != QP_LONG && v.code != QP_DOUBLE)) {
        *f = fail(E_INTERNAL, "Column %s cannot be aggregated", oc.name.c_str());
        return false;
      }
      double dv = v.code == QP_LONG ? double(v.lval) : v.num->value;
      if (want == QP_DOUBLE) rds_put_double(shape, uint16_t(i), o, dv);
      else rds_put_long(shape, uint16_t(i), o, v.code == QP_LONG ? int64_t(v.lval) : int64_t(dv));
      continue;
    }
    uint32_t n = std::min<uint32_t>(d.width(), c->size);
    std::memcpy(dst, row + c->offset, n);
    if (d.type == RDS_TEXT || d.type == RDS_LTEXT) std::memset(dst + n, ' ', d.width() - n);
  }
  return true;
}

bool output_row(const dbv_msg& st, const row_ctx& x, uint16_t company, int64_t rownr, RDS* shape,
                std::vector<uint8_t>* out, failure* f) {
  out->assign(shape->data_size, 0);
  return output_row_at(st, x, company, rownr, shape, out->data(), f);
}

// ---- GROUP BY and HAVING ----

// The rows of each group (by the GROUP BY output columns) folded into one:
// MIN, MAX, SUM, COUNT, and AVG as the sum divided by the group's rows.
void group_rows(const dbv_msg& st, RDS* shape, row_store* rows, bool (*less)(const void*, uint16_t, const uint8_t*, const uint8_t*), const void* cmp) {
  std::map<std::string, size_t> index;
  row_store out;
  out.width = rows->width;
  std::vector<int64_t> counts;
  for (size_t ri = 0; ri < rows->size(); ri++) {
    const uint8_t* r = (*rows)[ri];
    std::string key;
    for (uint16_t g : st.body.group)
      if (g < shape->nr_cols) key.append(reinterpret_cast<const char*>(r) + shape->cols[g].offset, shape->cols[g].width());
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, out.size());
      out.push(r);
      counts.push_back(1);
      continue;
    }
    uint8_t* acc = out[it->second];
    counts[it->second]++;
    for (size_t i = 0; i < st.outcols.size(); i++) {
      uint16_t c = uint16_t(i);
      switch (st.outcols[i].kind) {
        case QP_FN_MIN:
          if (less(cmp, c, r, acc)) std::memcpy(acc + shape->cols[c].offset, r + shape->cols[c].offset, shape->cols[c].width());
          break;
        case QP_FN_MAX:
          if (less(cmp, c, acc, r)) std::memcpy(acc + shape->cols[c].offset, r + shape->cols[c].offset, shape->cols[c].width());
          break;
        case QP_FN_SUM_L:
        case QP_FN_AVG_L:
        case QP_FN_COUNT:
          if (rds_value_kind(shape->cols[c].type) == QP_DOUBLE)
            rds_put_double(shape, c, acc, rds_get_double(shape, c, acc) + rds_get_double(shape, c, r));
          else
            rds_put_long(shape, c, acc, rds_get_long(shape, c, acc) + rds_get_long(shape, c, r));
          break;
        case QP_FN_SUM_D:
        case QP_FN_AVG_D:
          rds_put_double(shape, c, acc, rds_get_double(shape, c, acc) + rds_get_double(shape, c, r));
          break;
        default:
          break;
      }
    }
  }
  for (size_t g = 0; g < out.size(); g++)
    for (size_t i = 0; i < st.outcols.size(); i++) {
      uint16_t c = uint16_t(i);
      uint8_t k = st.outcols[i].kind;
      if (k != QP_FN_AVG_L && k != QP_FN_AVG_D) continue;
      if (rds_value_kind(shape->cols[c].type) == QP_DOUBLE)
        rds_put_double(shape, c, out[g], rds_get_double(shape, c, out[g]) / double(counts[g]));
      else
        rds_put_long(shape, c, out[g], rds_get_long(shape, c, out[g]) / counts[g]);
    }
  *rows = std::move(out);
}

// HAVING reads the grouped row: a part is the output column of its table,
// column and function.
struct group_ctx {
  const dbv_msg* st;
  RDS* shape;
  const uint8_t* row;
  std::string error;
};

int32_t group_value(group_ctx* x, int32_t table, const char* name, int32_t func, qp_operand* out, qp_scratch* s) {
  for (size_t i = 0; i < x->st->outcols.size(); i++) {
    const dbv_outcol& oc = x->st->outcols[i];
    if (oc.kind != func || (func != QP_FN_COUNT && (oc.table != table || oc.name != name))) continue;
    int32_t r = set_value(x->shape, uint16_t(i), x->row, out, s);
    if (r > 0) x->error = "Output column " + std::to_string(i) + " of a type without values";
    return r == 0 ? 0 : -1;
  }
  x->error = std::string("HAVING names ") + name + " that the view does not deliver";
  return -1;
}

int32_t having_part(void* p, const qp_operand* part, qp_operand* out, qp_scratch* s) {
  auto* ref = reinterpret_cast<const dbv_column_ref*>(part->hav->col);
  return group_value(static_cast<group_ctx*>(p), ref->table, ref->info.name, ref->func, out, s);
}
int32_t having_column(void* p, const qp_operand* col, qp_operand* out, qp_scratch* s) {
  auto* ref = reinterpret_cast<const dbv_column_ref*>(col->col);
  return group_value(static_cast<group_ctx*>(p), ref->table, ref->info.name, QP_FN_VALUE, out, s);
}
const qp_eval_ops k_having_ops = {having_column, having_part, nullptr, nullptr, nullptr, nullptr, nullptr};

// An output set shaped by the view's output columns (null after a failure).
RDS* make_shape(const dbv_msg& st) {
  std::vector<rds_col> cols;
  uint32_t off = 0;
  for (const dbv_outcol& oc : st.outcols) {
    cols.push_back(rds_col{oc.type, RDS_VALUE, RDS_VALUE, oc.size, uint16_t(off), oc.dept});
    off += uint32_t(oc.size) * oc.dept;
  }
  uint32_t coded = off + 8 + 5 * uint32_t(cols.size());
  if (cols.empty() || off > RDS_MAX_ROW || coded > RDS_MAX_ROW) return nullptr;
  return rds_create(coded, off, uint16_t(cols.size()), cols.data(), RDS_DELTA);
}

// The comparison of two output rows by the ORDER BY list.
struct row_order {
  const dbv_msg* st;
  RDS* shape;
  bool operator()(const uint8_t* a, const uint8_t* b) const {
    for (const dbv_order_entry& o : st->body.order) {
      if (o.column >= shape->nr_cols) continue;
      int32_t r = compare_column(o.column, a, b);
      if (r != 0) return o.desc ? r > 0 : r < 0;
    }
    return false;
  }
  int32_t compare_column(uint16_t col, const uint8_t* a, const uint8_t* b) const {
    const rds_col& d = shape->cols[col];
    uint32_t kind = rds_value_kind(d.type);
    if (kind == QP_LONG) {
      int64_t x = rds_get_long(shape, col, a), y = rds_get_long(shape, col, b);
      return x < y ? -1 : x > y;
    }
    if (kind == QP_DOUBLE) {
      double x = rds_get_double(shape, col, a), y = rds_get_double(shape, col, b);
      return x < y ? -1 : x > y;
    }
    std::string x(reinterpret_cast<const char*>(a + d.offset), d.width());
    std::string y(reinterpret_cast<const char*>(b + d.offset), d.width());
    return qp_strcmp_len(x.c_str(), y.c_str(), int32_t(d.width()));
  }
};

// ---- narrowing ----

// The TVX collation: texts by the sort weights, trailing blanks not
// counted, as the evaluator compares them.
// Only blanks up to the end or a NUL.
bool blanks_only(const unsigned char* p, int n) {
  for (int i = 0; i < n && p[i]; i++)
    if (p[i] != ' ') return false;
  return true;
}

int tvx_collate(void*, int n1, const void* p1, int n2, const void* p2) {
  const auto* a = static_cast<const unsigned char*>(p1);
  const auto* b = static_cast<const unsigned char*>(p2);
  // Single-byte texts in the single-byte locale: qp_strcmp's walk with the
  // weight table read directly (an index search calls this a dozen times).
  // A four-byte character met on the way leaves it for the full walk.
  if (TSSsingle_byte()) {
    const unsigned char* w = tss_nls.weight;
    for (int i = 0;; i++) {
      bool ma = i < n1 && a[i], mb = i < n2 && b[i];
      if ((ma && a[i] == TSS_LEAD) || (mb && b[i] == TSS_LEAD)) break;
      unsigned wa = ma ? w[a[i]] : 0, wb = mb ? w[b[i]] : 0;
      if (!ma || !mb || wa == 0 || wb == 0) {
        if (ma && wa) return blanks_only(a + i, n1 - i) ? 0 : 1;
        if (mb && wb) return blanks_only(b + i, n2 - i) ? 0 : -1;
        return 0;
      }
      if (wa != wb) return wa > wb ? 1 : -1;
    }
  }
  // key parts are short: terminated copies on the stack, no allocation
  char sa[256], sb[256];
  if (n1 < int(sizeof sa) && n2 < int(sizeof sb)) {
    std::memcpy(sa, p1, size_t(n1));
    std::memcpy(sb, p2, size_t(n2));
    sa[n1] = sb[n2] = '\0';
    return qp_strcmp(sa, sb);
  }
  std::string la(static_cast<const char*>(p1), size_t(n1)), lb(static_cast<const char*>(p2), size_t(n2));
  return qp_strcmp(la.c_str(), lb.c_str());
}

// tvx_int(bytes): the signed big-endian integer of 2 or 4 bytes, or the
// unsigned byte, as the evaluator reads integer columns; null otherwise.
void tvx_int_fn(sqlite3_context* cx, int, sqlite3_value** argv) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  if (!p) n = 0;
  switch (n) {
    case 1: sqlite3_result_int64(cx, p[0]); break;
    case 2: sqlite3_result_int64(cx, int16_t(uint16_t((p[0] << 8) | p[1]))); break;
    case 4:
      sqlite3_result_int64(cx, int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]));
      break;
    default: sqlite3_result_null(cx); break;
  }
}

}  // namespace

std::string tvx_weights_digest() {
  // FNV-1a over the weight of every character of the basic plane: the
  // TVX order of texts is fixed by these weights alone
  uint64_t h = 1469598103934665603ull;
  for (uint32_t c = 0; c < 0x10000; c++) {
    uint32_t w = TSSwc_weight(tss_wc(c));
    for (int i = 0; i < 4; i++) {
      h ^= uint8_t(w >> (8 * i));
      h *= 1099511628211ull;
    }
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool tvx_add_collation(sqlite3* db) {
  // texts compare by the sort weights of the single-byte locale, from the
  // first row an index of a key part sorts on
  static const bool weights = (qp_code_init(), TSSset_iso_locale() >= 0);
  (void)weights;
  return sqlite3_create_collation(db, "TVX", SQLITE_UTF8, nullptr, tvx_collate) == SQLITE_OK &&
         sqlite3_create_function(db, "tvx_int", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, tvx_int_fn, nullptr,
                                 nullptr) == SQLITE_OK &&
         tvx_store_functions(db);
}

namespace {

// The input row whose columns the narrowing binds while a view's
// candidates are read for it (run_select), and whether it bound one.
struct input_binding {
  const RDS* set = nullptr;
  const uint8_t* row = nullptr;
  bool used = false;
  qp_operand value{};
  std::string text;
};
input_binding g_input;

// A value the narrowing may bind: a constant, a host variable's value, or
// a column of the input row being read for (valid until the next call).
const qp_operand* bindable(const tvx_view* v, const qp_operand* o) {
  if (!o) return nullptr;
  if (o->code == QP_C_COL) {
    auto* ref = reinterpret_cast<const dbv_column_ref*>(o->col);
    if (ref->incol < 0 || !g_input.row || ref->incol >= g_input.set->nr_cols) return nullptr;
    const rds_col& d = g_input.set->cols[size_t(ref->incol)];
    uint32_t kind = rds_value_kind(d.type);
    if (kind == QP_LONG) {
      g_input.value.code = QP_LONG;
      g_input.value.lval = int32_t(rds_get_long(g_input.set, uint16_t(ref->incol), g_input.row));
    } else if (kind == QP_STRING) {
      g_input.text.assign(reinterpret_cast<const char*>(g_input.row + d.offset), d.width());
      g_input.value.code = QP_STRING;
      g_input.value.str = g_input.text.data();
    } else {
      return nullptr;
    }
    g_input.used = true;
    return &g_input.value;
  }
  if (o->code == QP_C_HOSTVAR) o = param_value(latest(v)->hostvars, reinterpret_cast<const dbv_hostvar_ref*>(o->hv)->pos);
  return o && (o->code == QP_STRING || o->code == QP_LONG || o->code == QP_DOUBLE) ? o : nullptr;
}

// What SQLite reads of a table for the evaluator: a range of the sort keys
// of one of its indexes, [lo, hi) with either end open, made from the
// conditions of the WHERE on the index's parts with values. Every row the
// evaluator keeps lies in the range: a condition that says nothing of the
// index leaves it open, one on a floating-point part is widened by what
// rounding lets compare equal and ends there, an AND takes what all of its
// members hold, an OR what holds either side. Everything stays for the
// evaluator to judge, so a condition left out only costs rows read.
struct sk_range {
  bool has_lo = false, has_hi = false;
  std::string lo, hi;
  // The rows of the range are exactly those the WHERE keeps (see
  // exact_compare); narrow and widen leave it as it is.
  bool exact = false;
  bool bounded() const { return has_lo || has_hi; }
  void swap(sk_range& o) noexcept {
    std::swap(has_lo, o.has_lo);
    std::swap(has_hi, o.has_hi);
    std::swap(exact, o.exact);
    lo.swap(o.lo);
    hi.swap(o.hi);
  }
};

const std::string k_no_prefix;

// Narrows a to what b holds too (an AND of both); b's ends move into a.
void narrow(sk_range* a, sk_range&& b) {
  if (b.has_lo && (!a->has_lo || b.lo > a->lo)) {
    a->has_lo = true;
    a->lo = std::move(b.lo);
  }
  if (b.has_hi && (!a->has_hi || b.hi < a->hi)) {
    a->has_hi = true;
    a->hi = std::move(b.hi);
  }
}

// Widens a to what holds either side (an OR).
void widen(sk_range* a, sk_range&& b) {
  if ((a->has_lo = a->has_lo && b.has_lo) && b.lo < a->lo) a->lo = std::move(b.lo);
  if (!a->has_lo) a->lo.clear();
  if ((a->has_hi = a->has_hi && b.has_hi) && b.hi > a->hi) a->hi = std::move(b.hi);
  if (!a->has_hi) a->hi.clear();
}

// The keys that begin with `prefix` (none past the greatest key).
void prefix_range(sk_range* r, std::string lo, std::string&& prefix) {
  r->has_lo = true;
  r->lo = std::move(lo);
  if ((r->has_hi = tvx_sk_successor(&prefix))) r->hi = std::move(prefix);
}

// The parts of an operand: its items for a set value {a, b, ...}, else
// the operand itself. A view of the operand (no copy).
struct operand_parts {
  const qp_operand* one = nullptr;
  qp_operand* const* many = nullptr;
  size_t n = 0;
  size_t size() const { return n; }
  const qp_operand* operator[](size_t i) const { return many ? many[i] : one; }
};

operand_parts parts_of(const qp_operand* o) {
  operand_parts p;
  if (o->code == QP_C_COMBINED) {
    p.many = o->comb->items;
    p.n = size_t(std::max(o->comb->count, 0));
  } else {
    p.one = o;
    p.n = 1;
  }
  return p;
}

bool is_column(const qp_operand* o, int32_t table) {
  if (o->code != QP_C_COL) return false;
  auto* ref = reinterpret_cast<const dbv_column_ref*>(o->col);
  return ref->table == table && ref->incol < 0;
}

// How many of the columns match the sort's parts from `at` on.
size_t matching(const tvx_table* t, const tvx_sort& s, size_t at, const operand_parts& cols, int32_t table) {
  size_t n = 0;
  for (; n < cols.size() && at + n < s.parts.size(); n++) {
    if (!is_column(cols[n], table)) break;
    auto* ref = reinterpret_cast<const dbv_column_ref*>(cols[n]->col);
    if (t->dd.columns[s.parts[at + n].column].name != ref->info.name) break;
  }
  return n;
}

// The sort key of the values of parts [at, at + n) behind a prefix: lo
// and hi (apart only where a floating-point part is widened, `split`;
// else hi is lo); whole when every part went in as it is compared.
struct value_key {
  std::string lo, hi;
  bool split = false;
  bool whole = true;
  size_t parts = 0;  // parts that went in
};

void key_of_values(const tvx_view* v, const tvx_sort& s, size_t at, const operand_parts& vals, size_t n,
                   const std::string& prefix, value_key* k) {
  k->lo = prefix;
  for (size_t i = 0; i < n; i++) {
    const tvx_sort_part& p = s.parts[at + i];
    const qp_operand* val = bindable(v, vals[i]);
    if (!val) {
      k->whole = false;
      return;
    }
    size_t before = k->lo.size();
    switch (p.kind) {
      case TVX_SK_TEXT:
        if (val->code != QP_STRING) break;
        tvx_sk_text(reinterpret_cast<const uint8_t*>(val->str), std::strlen(val->str), &k->lo);
        break;
      case TVX_SK_U8:
      case TVX_SK_I16:
      case TVX_SK_I32:
        if (val->code == QP_LONG) tvx_sk_int(val->lval, &k->lo);
        break;
      case TVX_SK_F32:
      case TVX_SK_F64: {
        // compared rounded to the fewer digits of the two: within two
        // units of the last digit (and a trace of the value) of it
        bool number = val->code == QP_LONG || val->code == QP_DOUBLE;
        if (!number) break;
        double x = val->code == QP_LONG ? double(val->lval) : val->num->value;
        int32_t digits = std::min<int32_t>(p.digits, val->code == QP_LONG ? 6 : val->num->digits);
        if (!std::isfinite(x)) break;
        double m = 2 * std::pow(10.0, -std::min(digits, 300)) + 1e-7 * std::fabs(x);
        k->hi = k->lo;
        k->split = true;
        tvx_sk_double(x - m, &k->lo);
        tvx_sk_double(x + m, &k->hi);
        k->parts++;
        k->whole = false;
        return;
      }
      default: break;
    }
    if (k->lo.size() == before) {
      k->whole = false;
      return;
    }
    k->parts++;
  }
}

// Whether the evaluator judges `left oper right` of the n leading parts of
// the sort exactly as their sort keys compare with the key of the values
// (k, whole): the values are one for each part compared and all went in,
// behind no prefix; the parts are texts or integers, whose sort keys order
// and equal them as the evaluator does (texts by their weights, which
// tvx_sk_text encodes without a prefix of another); and the evaluator can
// read each part's column from the row without an error. A row inside a
// range made of such a comparison then always holds it.
bool exact_compare(const tvx_table* t, const tvx_sort& s, size_t at, const std::string& prefix, size_t n,
                   const operand_parts& vals, const value_key& k, const qp_operand* left, const qp_operand* right) {
  if (at != 0 || !prefix.empty() || n == 0 || n != vals.size() || !k.whole || k.split || k.parts != n) return false;
  // a single column is compared with a single value; a combined one part by part
  if (left->code != QP_C_COMBINED && right->code == QP_C_COMBINED) return false;
  for (size_t i = 0; i < n; i++) {
    const tvx_sort_part& p = s.parts[i];
    if (p.kind != TVX_SK_TEXT && p.kind != TVX_SK_U8 && p.kind != TVX_SK_I16 && p.kind != TVX_SK_I32) return false;
    if (p.column >= t->dd.columns.size()) return false;
    const dbc_dd_column& c = t->dd.columns[p.column];
    if (c.size == 0 || c.size != p.size || uint32_t(c.offset) + c.size > t->row_len) return false;
  }
  return true;
}

// What of a comparison's range does not depend on its values: which way
// round it stands, and how many of the sort's parts from `at` on it
// compares (0: none, the range is open).
struct compare_shape {
  int32_t oper = 0;
  const qp_operand* left = nullptr;   // the columns
  const qp_operand* right = nullptr;  // the values
  size_t n = 0;
  bool flipped = false;  // written value first: the range is never taken as exact
};

compare_shape shape_of(const tvx_table* t, const tvx_sort& s, int32_t table, size_t at, int32_t oper,
                       const qp_operand* left, const qp_operand* right, bool flipped = false) {
  operand_parts cols = parts_of(left), vals = parts_of(right);
  return {oper, left, right, std::min(matching(t, s, at, cols, table), vals.size()), flipped};
}

// The range of a comparison of that shape from `at` on, behind the key of
// the equalities before them (prefix), for an AND that holds both, into *r;
// *k holds the key of its values. Both are emptied first and keep their
// storage.
void shaped_range(const tvx_table* t, const tvx_view* v, const tvx_sort& s, size_t at, const std::string& prefix,
                  const compare_shape& sh, value_key* kp, sk_range* rp) {
  sk_range& r = *rp;
  value_key& k = *kp;
  r.has_lo = r.has_hi = r.exact = false;
  r.lo.clear();
  r.hi.clear();
  k.hi.clear();
  k.split = false;
  k.whole = true;
  k.parts = 0;
  size_t n = sh.n;
  int32_t oper = sh.oper;
  if (n == 0) return;
  operand_parts cols = parts_of(sh.left), vals = parts_of(sh.right);
  key_of_values(v, s, at, vals, n, prefix, &k);
  // fewer parts than compared: the range of the leading parts
  if (k.whole && (n < cols.size() && n < vals.size())) k.whole = false;
  if (k.parts == 0 && prefix.empty()) return;
  bool exact = !sh.flipped && exact_compare(t, s, at, prefix, n, vals, k, sh.left, sh.right);
  switch (oper) {
    case QP_EQ:
      if (k.split) prefix_range(&r, std::move(k.lo), std::move(k.hi));
      else prefix_range(&r, k.lo, std::move(k.lo));
      break;
    case QP_GT:
      r.has_lo = true;
      if (k.whole) {
        // past the key; none past the greatest one
        size_t len = k.lo.size();
        if (!tvx_sk_successor(&k.lo)) {
          k.lo.assign(len, char(0xFF));
          r.has_hi = true;
          r.hi = k.lo;
        }
      }
      r.lo = std::move(k.lo);
      break;
    case QP_GE:
      r.has_lo = true;
      r.lo = std::move(k.lo);
      break;
    case QP_LT:
      if (k.whole) {
        r.has_hi = true;
        r.hi = std::move(k.lo);
        break;
      }
      [[fallthrough]];
    case QP_LE: {
      std::string& hi = k.split ? k.hi : k.lo;
      if ((r.has_hi = tvx_sk_successor(&hi))) r.hi = std::move(hi);
      break;
    }
    default: r = sk_range{}; return;
  }
  if (!prefix.empty()) {
    sk_range p;
    prefix_range(&p, prefix, std::string(prefix));
    narrow(&r, std::move(p));
  }
  // [key, successor) holds the keys of the values' key and no other (keys
  // of n parts are none the beginning of another); past the successor lie
  // the greater ones; below the key the smaller. Without a successor (a key
  // of bytes 0xFF only) "=" and "<=" would take every greater key too.
  switch (oper) {
    case QP_EQ:
    case QP_LE: r.exact = exact && r.has_hi; break;
    case QP_GT:
    case QP_GE:
    case QP_LT: r.exact = exact; break;
    default: break;
  }
}

// The range of one comparison of the sort's parts from `at` on, behind the
// key of the equalities before them (prefix), for an AND that holds both.
sk_range compare_range(const tvx_table* t, const tvx_view* v, const tvx_sort& s, int32_t table, size_t at,
                       const std::string& prefix, int32_t oper, const qp_operand* left, const qp_operand* right) {
  sk_range r;
  value_key k;
  shaped_range(t, v, s, at, prefix, shape_of(t, s, table, at, oper, left, right), &k, &r);
  return r;
}

int32_t flipped(int32_t oper) {
  switch (oper) {
    case QP_LT: return QP_GT;
    case QP_LE: return QP_GE;
    case QP_GT: return QP_LT;
    case QP_GE: return QP_LE;
    default: return oper;
  }
}

// The shape of a comparison (=, <, <=, >, >=) of the parts with values,
// the values on either side.
compare_shape comparison_shape(const tvx_table* t, const tvx_sort& s, int32_t table, size_t at, const qp_cond* c) {
  operand_parts left = parts_of(&c->op1), right = parts_of(&c->op2);
  // the evaluator compares the value with the column: not taken as exact
  if (left.size() && right.size() && !is_column(left[0], table) && is_column(right[0], table))
    return shape_of(t, s, table, at, flipped(c->oper), &c->op2, &c->op1, true);
  return shape_of(t, s, table, at, c->oper, &c->op1, &c->op2);
}

// The range of one condition: a comparison of the parts with values (the
// values on either side), or a BETWEEN of them.
sk_range cond_range(const tvx_table* t, const tvx_view* v, const tvx_sort& s, int32_t table, size_t at,
                    const std::string& prefix, const qp_cond* c) {
  if (c->oper == QP_BETWEEN) {
    if (c->op2.code != QP_SUBEXPR || c->op2.sub->code != QP_RNG) return {};
    sk_range r = compare_range(t, v, s, table, at, prefix, QP_GE, &c->op1, c->op2.sub->op[0]);
    narrow(&r, compare_range(t, v, s, table, at, prefix, QP_LE, &c->op1, c->op2.sub->op[1]));
    r.exact = false;
    return r;
  }
  if (c->oper != QP_EQ && c->oper != QP_LT && c->oper != QP_LE && c->oper != QP_GT && c->oper != QP_GE) return {};
  sk_range r;
  value_key k;
  shaped_range(t, v, s, at, prefix, comparison_shape(t, s, table, at, c), &k, &r);
  return r;
}

sk_range list_range(const tvx_table* t, const tvx_view* v, const tvx_sort& s, int32_t table, const qp_where* first,
                    int depth = 0) {
  if (!first || depth > 32) return {};
  if ((first->flags & QP_W_CONNECTIVE) == QP_W_OR) {
    sk_range r;
    for (const qp_where* w = first; w; w = w->next) {
      sk_range one = (w->flags & QP_W_LEAF) ? cond_range(t, v, s, table, 0, {}, w->cond)
                                            : list_range(t, v, s, table, w->sub, depth + 1);
      if (w == first) r = std::move(one);
      else widen(&r, std::move(one));
      if (!r.bounded()) break;
    }
    r.exact = false;
    return r;
  }
  // The keys of the equalities on the leading parts, each a prefix for the
  // conditions on the parts behind it ("= key AND primary key >"). The
  // first, of no part, is there without being kept.
  const std::string& none = k_no_prefix;
  std::vector<std::pair<size_t, std::string>> more;
  auto prefix_at = [&](size_t p) -> std::pair<size_t, const std::string*> {
    if (p == 0) return {0, &none};
    return {more[p - 1].first, &more[p - 1].second};
  };
  for (size_t p = 0; p < 1 + more.size() && 1 + more.size() <= s.parts.size(); p++)
    for (const qp_where* w = first; w; w = w->next) {
      if (!(w->flags & QP_W_LEAF) || w->cond->oper != QP_EQ) continue;
      const qp_cond* c = w->cond;
      operand_parts cols = parts_of(&c->op1), vals = parts_of(&c->op2);
      auto [at, prefix] = prefix_at(p);
      size_t n = std::min(matching(t, s, at, cols, table), vals.size());
      if (n == 0 || (n < cols.size() && n < vals.size())) continue;
      value_key k;
      key_of_values(v, s, at, vals, n, *prefix, &k);
      if (!k.whole) continue;
      bool known = at + n == 0;
      for (auto& q : more) known = known || q.first == at + n;
      if (!known) more.emplace_back(at + n, std::move(k.lo));
    }
  sk_range r;
  // a WHERE of one comparison whose range is exact keeps every row of the
  // range; the narrowing by the others keeps fewer of them
  bool exact = false;
  for (const qp_where* w = first; w; w = w->next) {
    if (!(w->flags & QP_W_LEAF)) {
      narrow(&r, list_range(t, v, s, table, w->sub, depth + 1));
      continue;
    }
    for (size_t p = 0; p < 1 + more.size(); p++) {
      auto [at, prefix] = prefix_at(p);
      sk_range one = cond_range(t, v, s, table, at, *prefix, w->cond);
      if (p == 0) exact = one.exact && depth == 0 && w == first && !w->next;
      narrow(&r, std::move(one));
    }
  }
  r.exact = exact;
  return r;
}

// Whether SQLite may give the rows of the sort's index in the evaluator's
// order, and take its ranges.
bool usable(const tvx_sort& s) { return s.exact; }

// The sort whose order the view's ORDER BY is (its columns the sort's
// leading parts, all one way, each delivered as the type it is sorted
// by), or null; *desc says which way.
const tvx_sort* ordering_sort(const tvx_table* t, const dbv_msg& st, int32_t table, bool* desc) {
  const std::vector<dbv_order_entry>& order = st.body.order;
  if (order.empty()) return nullptr;
  std::vector<uint16_t> cols;
  for (const dbv_order_entry& o : order) {
    if (o.column >= st.outcols.size() || o.desc != order[0].desc) return nullptr;
    const dbv_outcol& oc = st.outcols[o.column];
    if (oc.kind != QP_FN_VALUE || oc.table != table) return nullptr;
    const dbc_dd_column* c = find_column(t, oc.name.c_str());
    if (!c) return nullptr;
    cols.push_back(uint16_t(c - t->dd.columns.data()));
    // the output column sorts by the type the sort key encodes
    uint32_t width = uint32_t(oc.size) * oc.dept;
    bool text = oc.type == RDS_TEXT || oc.type == RDS_LTEXT;
    bool same = false;
    switch (c->type) {
      case 6: case 14: same = text && width >= c->size; break;
      case 1: case 11: same = oc.type == RDS_U8 && width == 1; break;
      case 2: same = oc.type == RDS_I16 && width == 2; break;
      case 4: same = oc.type == RDS_FLOAT && width == 4; break;
      case 5: same = oc.type == RDS_DOUBLE && width == 8; break;
      default: same = oc.type == RDS_I32 && width == 4; break;
    }
    if (!same) return nullptr;
  }
  for (const tvx_sort& s : t->sorts) {
    if (!usable(s) || s.parts.size() < cols.size()) continue;
    bool match = true;
    for (size_t i = 0; i < cols.size() && match; i++) match = s.parts[i].column == cols[i];
    if (match) {
      *desc = order[0].desc != 0;
      return &s;
    }
  }
  return nullptr;
}

// How a table of a view is read: through one index's range (in its order
// when `ordered`), or all rows of the company.
struct read_plan {
  const tvx_sort* sort = nullptr;
  sk_range range;
  bool ordered = false;
  bool desc = false;
};

read_plan plan_read(const tvx_table* t, const tvx_view* v, int32_t table, bool want_order) {
  read_plan p;
  const qp_where* where = v->statement->body.where;
  if (want_order) {
    if (const tvx_sort* s = ordering_sort(t, *v->statement, table, &p.desc)) {
      p.sort = s;
      p.ordered = true;
      p.range = list_range(t, v, *s, table, where);
      return p;
    }
  }
  for (const tvx_sort& s : t->sorts) {
    if (!usable(s)) continue;
    sk_range r = list_range(t, v, s, table, where);
    if (!r.bounded()) continue;
    p.sort = &s;
    p.range = std::move(r);
    return p;
  }
  return p;
}

// The SELECT of a plan: the company as ?1, the range's ends as ?2 and ?3.
// The texts of a view's reads are kept with it.
const std::string& plan_select(const tvx_table* t, const tvx_view* v, int32_t table, const read_plan& p) {
  if (v->narrowed.size() < v->statement->tables.size()) v->narrowed.resize(v->statement->tables.size());
  narrow_memo& m = v->narrowed[size_t(table)];
  if (m.table != t || m.tables_changed != tvx.tables_changed) {
    m = narrow_memo{};
    m.table = t;
    m.tables_changed = tvx.tables_changed;
  }
  size_t nsort = p.sort ? size_t(p.sort - t->sorts.data()) : t->sorts.size();
  size_t shape = ((nsort * 2 + p.range.has_lo) * 2 + p.range.has_hi) * 2 + (p.ordered ? 1 + p.desc : 0);
  std::string& sql = m.sql[shape];
  if (!sql.empty()) return sql;
  sql = "SELECT _row FROM " + t->ident;
  if (p.sort) sql += " INDEXED BY " + p.sort->index;
  sql += " WHERE _compnr = ?1";
  if (p.range.has_lo) sql += " AND " + p.sort->expr + " >= ?2";
  if (p.range.has_hi) sql += " AND " + p.sort->expr + " < ?3";
  if (p.ordered) sql += " ORDER BY " + p.sort->expr + (p.desc ? " DESC" : "");
  return sql;
}

// ---- permissions ----

// Conditions of permission records, compiled once per text (0: the text
// does not compile, and its records never hold).
std::map<std::string, expr_handle> g_conditions;

void* condition_block(size_t size) { return mal_alloc(int32_t(size), MAL_GENERAL | MAL_FREEABLE, 0, nullptr); }

expr_handle compiled_condition(const std::string& text) {
  auto it = g_conditions.find(text);
  if (it != g_conditions.end()) return it->second;
  expr_errno = 0;
  expr_handle h = expr_compile(text.c_str(), condition_block);
  if (expr_errno) {
    expr_free(h);
    h = 0;
    expr_errno = 0;
    Log_mesg(LOG_HERE, "tvxdrv", 0, "Syntax error in condition : %s", text.c_str());
  }
  return g_conditions[text] = h;
}

// The table and row the variables of the condition being judged name.
const tvx_table* g_cond_table = nullptr;
const uint8_t* g_cond_row = nullptr;

void condition_variable(expr_value* result, expr_value* name) {
  const dbc_dd_column* c = name->text ? find_column(g_cond_table, name->text) : nullptr;
  perm_row_value v;
  if (!c || uint32_t(c->offset) + c->size > g_cond_table->row_len ||
      !perm_column_value(c->type, c->size, g_cond_row + c->offset, &v)) {
    Log_mesg(LOG_HERE, "Check condition", 0, "Unknown column %s (table %s)", name->text ? name->text : "",
             g_cond_table->dd.table);
    // an undefined value: the condition cannot hold
    expr_errno = -1;
    result->kind = EXPR_LONG;
    result->number = 0;
    return;
  }
  perm_value_result(v, result);
}

// Whether a record's condition holds for the row; an error never holds.
bool condition_holds(const std::string& text, const tvx_table* t, const uint8_t* row) {
  expr_handle h = compiled_condition(text);
  if (!h) return false;
  expr_vars_scope vars(nullptr, condition_variable);
  g_cond_table = t;
  g_cond_row = row;
  int32_t saved = expr_errno;
  expr_errno = 0;
  int32_t r = expr_eval_bool(h, EXPR_LONG, expr_dollar_long(0));
  if (expr_errno != 0) r = 0;
  expr_errno = saved;
  g_cond_table = nullptr;
  g_cond_row = nullptr;
  return r != 0;
}

enum : int32_t { k_conditional = 32 };  // a chain whose value depends on the row

// The value of a chain of records of one name: its conditional records
// first, each that holds for the row granting its value (D at once), and
// when none holds the unconditional record after them. Without a row a
// conditional chain is k_conditional.
int32_t chain_value(const std::vector<tvx_perm_entry>& chain, const tvx_table* t, const uint8_t* row) {
  if (chain.empty()) return 0;
  if (!chain[0].condition.empty() && !row) return k_conditional;
  int32_t best = 0;
  bool held = false;
  size_t i = 0;
  for (; i < chain.size() && !chain[i].condition.empty(); i++) {
    if (!condition_holds(chain[i].condition, t, row)) continue;
    held = true;
    if (chain[i].value == 16) return 16;
    best = std::max<int32_t>(best, chain[i].value);
  }
  if (i < chain.size() && !held) return chain[i].value;
  return best;
}

// The value one role gives a table in a company (for a row, or without
// one): the first level whose name the role holds with a non-zero chain
// value decides, else 1.
int32_t role_value(const tvx_role& r, const std::string& table, uint16_t company, const tvx_table* t,
                   const uint8_t* row) {
  char nr[8];
  std::snprintf(nr, sizeof nr, "%03u", company);
  const std::string names[] = {
      table + ":" + nr + "c", table + ":*c", table + ":" + nr, table + ":*",
      table.substr(0, 5) + ":" + nr, table.substr(0, 5) + ":*", table.substr(0, 2) + ":" + nr,
      table.substr(0, 2) + ":*", std::string("*:") + nr, "*:*",
  };
  for (const std::string& n : names) {
    auto it = r.entries.find(n);
    if (it == r.entries.end()) continue;
    if (int32_t v = chain_value(it->second, t, row)) return v;
  }
  return 1;
}

enum class grant { refused, granted, per_row };

// Whether the roles grant `need` (2 R, 4 M, 16 D) on the table in both the
// physical and the logical company: for every row, for none, or as the
// conditions of their records judge each row. Without roles every view
// may run.
grant permitted(const std::string& table, uint16_t logical, uint16_t physical, int32_t need) {
  if (tvx.roles.empty()) return grant::granted;
  auto level = [&](uint16_t company) {
    grant g = grant::refused;
    for (const tvx_role& r : tvx.roles) {
      int32_t v = role_value(r, table, company, nullptr, nullptr);
      if (v == k_conditional) g = grant::per_row;
      else if (v >= need) return grant::granted;
    }
    return g;
  };
  grant p = level(physical);
  grant l = logical == physical ? p : level(logical);
  if (p == grant::refused || l == grant::refused) return grant::refused;
  return p == grant::granted && l == grant::granted ? grant::granted : grant::per_row;
}

// Whether the roles grant `need` on one row of the table.
bool row_permitted(const tvx_table* t, const std::string& table, uint16_t logical, uint16_t physical, int32_t need,
                   const uint8_t* row) {
  bool phys = false, log = logical == physical;
  for (const tvx_role& r : tvx.roles) {
    if (!phys && role_value(r, table, physical, t, row) >= need) phys = true;
    if (!log && role_value(r, table, logical, t, row) >= need) log = true;
    if (phys && log) return true;
  }
  return false;
}

const char* need_letter(int32_t need) { return need == 16 ? "D" : need == 4 ? "M" : "R"; }

// The candidate rows of one table of the view: the company's, narrowed,
// read one by one from the table's statement. A SELECT (need 2) leaves
// out the rows a conditional grant refuses; for an UPDATE or DELETE
// *per_row tells the caller to judge the rows it changes.
struct candidate_reader {
  sqlite3_stmt* q = nullptr;
  const tvx_table* t = nullptr;
  const char* name = nullptr;
  uint16_t company = 0, phys = 0;
  int32_t need = 2;
  bool judge = false;
  int rc = SQLITE_DONE;
  size_t count = 0;          // rows given so far
  std::vector<uint8_t> pad;  // a stored row shorter than the table's, made whole
  bool own = false;          // q is no longer the connection's prepared one
  candidate_reader() = default;
  candidate_reader(const candidate_reader&) = delete;
  candidate_reader& operator=(const candidate_reader&) = delete;
  ~candidate_reader() {
    if (own) tvx_reattach(q);
    else tvx_release(q);
  }

  // The next row, of the table's width: the statement's own bytes, valid
  // until the next call. False at the end, or on an error (failed says).
  bool next(const uint8_t** row) {
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(q, 0));
      size_t n = size_t(sqlite3_column_bytes(q, 0));
      const uint8_t* r = blob;
      if (!blob || n < t->row_len) {
        pad.assign(t->row_len, 0);
        if (blob && n) std::memcpy(pad.data(), blob, n);
        r = pad.data();
      }
      if (judge && !row_permitted(t, name, company, phys, need, r)) continue;
      *row = r;
      count++;
      return true;
    }
    return false;
  }
  bool failed(failure* f) const {
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return false;
    *f = fail((rc & 0xFF) == SQLITE_BUSY ? 107u : uint32_t(E_INTERNAL), "Reading %s failed", name);
    return true;
  }
};

// With `ordered`, a read whose rows come in the view's ORDER BY when the
// table has an index of that order (*ordered says whether they do).
bool open_candidates(tvx_session* s, const tvx_view* v, int32_t index, candidate_reader* r, failure* f,
                     int32_t need = 2, bool* per_row = nullptr, bool* ordered = nullptr, read_plan* planned = nullptr) {
  const char* name = v->statement->tables[size_t(index)].name;
  auto it = tvx.tables.find(name);
  if (it == tvx.tables.end()) {
    *f = fail(E_INTERNAL, "No dictionary of %s", name);
    return false;
  }
  const tvx_table* t = &it->second;
  uint16_t phys = tvx_physical(name, v->company);
  grant g = permitted(name, v->company, phys, need);
  if (g == grant::refused) {
    *f = fail(E_PERMISSION, "No permission for %s on %s (company %03u)", need_letter(need), name, v->company);
    return false;
  }
  if (per_row) *per_row = g == grant::per_row;
  if (!tvx_created(name, phys)) {
    *f = fail(E_NOT_CREATED, "Table %s does not exist for company %03u", name, v->company);
    return false;
  }
  read_plan plan = plan_read(t, v, index, ordered != nullptr);
  if (ordered) *ordered = plan.ordered;
  sqlite3_stmt* q = tvx_prepare(s->db, plan_select(t, v, index, plan));
  if (!q) {
    *f = fail(E_INTERNAL, "Cannot read %s", name);
    return false;
  }
  sqlite3_bind_int64(q, 1, phys);
  if (plan.range.has_lo) sqlite3_bind_blob(q, 2, plan.range.lo.data(), int(plan.range.lo.size()), SQLITE_TRANSIENT);
  if (plan.range.has_hi) sqlite3_bind_blob(q, 3, plan.range.hi.data(), int(plan.range.hi.size()), SQLITE_TRANSIENT);
  r->q = q;
  r->t = t;
  r->name = name;
  r->company = v->company;
  r->phys = phys;
  r->need = need;
  r->judge = g == grant::per_row && !per_row;
  if (planned) *planned = std::move(plan);
  return true;
}

// Every candidate row of one table of the view, copied into *rows.
bool candidates(tvx_session* s, const tvx_view* v, int32_t index, const tvx_table** table, row_block* rows,
                failure* f, int32_t need = 2, bool* per_row = nullptr) {
  candidate_reader r;
  if (!open_candidates(s, v, index, &r, f, need, per_row)) return false;
  *table = r.t;
  rows->reset(r.t->row_len);
  const uint8_t* row = nullptr;
  while (r.next(&row)) {
    uint8_t* to = rows->push();
    if (r.t->row_len) std::memcpy(to, row, r.t->row_len);
  }
  return !r.failed(f);
}

// The evaluator's surroundings while rows of a view are judged: its
// column and value hooks on the row context, the errors it reports.
struct eval_scope {
  qp_eval_env env;
  std::string errors;
  qp_error_scope scope{[](int32_t, const char* text) {
    if (g_eval_errors && g_eval_errors->empty()) *g_eval_errors = text;
  }};
  qp_err_state errs;
  qp_err_state* old;
  explicit eval_scope(row_ctx* ctx) : env{&k_ops, ctx, 0}, old(qp_err_current()) {
    qp_eval_set_env(&env);
    g_eval_errors = &errors;
    qp_err_set_current(&errs);
  }
  ~eval_scope() {
    qp_err_set_current(old);
    g_eval_errors = nullptr;
    qp_eval_set_env(nullptr);
  }
  eval_scope(const eval_scope&) = delete;
  eval_scope& operator=(const eval_scope&) = delete;
};

struct view_stream {
  candidate_reader reader;
  std::map<const void*, const dbc_dd_column*> columns;
  std::vector<row_block> cand{1};
  row_ctx ctx{std::vector<const tvx_table*>(1), std::vector<const uint8_t*>(1), nullptr, &columns, {}};
  size_t limit = 0;     // the row limit, 0 for none
  size_t produced = 0;  // rows that passed so far
  // What a read in an index's order that may be parked was read under:
  // its plan, its company, and the store's counts before its first row.
  bool parkable = false;
  read_plan plan;
  uint16_t phys = 0;
  uint64_t tables_changed = 0, reads_changed = 0;
  int64_t version = -1, changes = -1, meta_changes = -1;
  std::string last;  // once parked: the sort key of the last row read
  bool wal_known = false;  // the WAL index's header before its first row
  uint8_t wal[48] = {};
  // The WHERE is one comparison that the read's range holds exactly
  // (sk_range::exact) and the rows come in the range's order: once a row
  // of this execution holds it, every row after it does (`in_range`), and
  // the WHERE is not judged again. A parked read going on judges its rows
  // until one holds, for it begins at its last row, not at the new range.
  bool exact = false;
  bool in_range = false;
  // A WHERE of one comparison (sole_comparison) has its range's shape found
  // at the first trip, kept while the statement (kept_where) and the
  // dictionaries stay: a parked read going on binds only the new values
  // into it. Otherwise (kept_where null) each trip plans the range again.
  // The key and the range of a trip keep their storage.
  const qp_where* kept_where = nullptr;
  compare_shape kept_shape;
  value_key key;
  sk_range range;
};

void free_stream(view_stream* st) { delete st; }

// The comparison (<, <=, >, >=) a WHERE is when it is that alone: its
// range (list_range's) is the comparison's, behind no prefix.
const qp_cond* sole_comparison(const qp_where* w) {
  if (!w || w->next || !(w->flags & QP_W_LEAF) || (w->flags & QP_W_CONNECTIVE) == QP_W_OR || !w->cond) return nullptr;
  int32_t o = w->cond->oper;
  return o == QP_LT || o == QP_LE || o == QP_GT || o == QP_GE ? w->cond : nullptr;
}

// The stream becomes the view's, its rows counted from none under the
// statement's row limit: true.
bool open_stream(tvx_view* v, std::unique_ptr<view_stream, void (*)(view_stream*)> st) {
  const dbv_msg& m = *v->statement;
  st->produced = 0;
  st->in_range = false;
  st->limit = m.has_row_limit ? m.row_limit : 0;
  v->rows.clear();
  v->rows.width = v->shape->data_size;
  v->stream = std::move(st);
  v->fetched = true;
  v->next = 0;
  return true;
}

// Makes the open reader of a one-table SELECT the view's stream: its rows
// are judged as the client fetches them (view_pump). A reader of an index
// in the view's order stops at the row limit as before.
bool start_stream(tvx_view* v, std::unique_ptr<view_stream, void (*)(view_stream*)> st) {
  const dbv_msg& m = *v->statement;
  row_ctx& ctx = st->ctx;
  ctx.tables[0] = st->reader.t;
  ctx.view = v;
  ctx.cand = &st->cand;
  find_in_sets(m.body.where, &ctx.as_set);
  ctx.outcols.assign(m.outcols.size(), nullptr);
  for (size_t i = 0; i < m.outcols.size(); i++)
    if (m.outcols[i].table == 0) ctx.outcols[i] = find_column(ctx.tables[0], m.outcols[i].name.c_str());
  plain_output(m, &ctx, v->shape.get());
  return open_stream(v, std::move(st));
}

std::string key_of(const tvx_table& t, const uint8_t* row);

// SQLite's count of other connections' commits, as the connection sees
// it; false when SQLite does not say. Outside a transaction the step
// begins a read one, which is where SQLite learns of other processes'
// commits, and the reset ends it. The statement binds nothing: a reset
// alone gives it back.
bool data_version(sqlite3* db, int64_t* version) {
  static const std::string text = "PRAGMA data_version";
  sqlite3_stmt* q = tvx_prepare(db, text);
  if (!q) return false;
  bool ok = sqlite3_step(q) == SQLITE_ROW;
  if (ok) *version = sqlite3_column_int64(q, 0);
  sqlite3_reset(q);
  return ok;
}

// The count of commits that the catalogs' connection has seen of the
// others (the sessions' and other drivers'): a session's own connection
// cannot tell while a kept read holds its snapshot. False when SQLite
// does not say or that connection is inside a transaction.
bool commits_seen(int64_t* version) {
  sqlite3* probe = tvx.meta;
  if (!probe || sqlite3_txn_state(probe, nullptr) != SQLITE_TXN_NONE) return false;
  return data_version(probe, version);
}

// SQLite's WAL index (the store's "-shm" file, shared by every connection
// to the store in any process) begins with a header of 48 bytes, written
// twice, that every commit of every writer changes: the log's last frame
// grows, and when the log starts afresh its salts change. A writer that
// is no driver changes it the same way; one without the shared index
// (exclusive locking) cannot write while a driver's connection holds its
// shared lock of the store. So while the header reads the same, no commit
// has been made since, and SQLite's data version, which counts only
// commits, is the same too: asking SQLite (a read transaction begun and
// ended on the catalogs' connection) is then not needed. A header that
// cannot be read whole and alike in both copies says nothing.
constexpr size_t k_wal_header = 48;
struct wal_index_map {
  std::string path;  // the store whose index is mapped
  int fd = -1;
  const uint8_t* at = nullptr;
  bool failed = false;  // tried and not mapped: not tried again for this store
};
wal_index_map g_wal;
static_assert(sizeof(view_stream::wal) == k_wal_header);

void wal_index_unmap() {
  if (g_wal.at) munmap(const_cast<uint8_t*>(g_wal.at), 2 * k_wal_header);
  if (g_wal.fd >= 0) ::close(g_wal.fd);
  g_wal = wal_index_map{};
}

// The header now (false: not known).
bool wal_header(uint8_t out[k_wal_header]) {
  if (!tvx.meta || tvx.path.empty()) return false;
  if (g_wal.path != tvx.path) {
    wal_index_unmap();
    g_wal.path = tvx.path;
  }
  if (!g_wal.at) {
    if (g_wal.failed) return false;
    g_wal.failed = true;
    std::string shm = tvx.path + "-shm";
    int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb;
    if (fd < 0) return false;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < off_t(2 * k_wal_header)) {
      ::close(fd);
      return false;
    }
    void* m = mmap(nullptr, 2 * k_wal_header, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    g_wal.fd = fd;
    g_wal.at = static_cast<const uint8_t*>(m);
    g_wal.failed = false;
  }
  uint8_t second[k_wal_header];
  std::memcpy(out, g_wal.at, k_wal_header);
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(second, g_wal.at + k_wal_header, k_wal_header);
  uint32_t version;
  std::memcpy(&version, out, 4);
  // SQLite's index of version 3007000, made (isInit), not being written
  return version == 3007000 && out[12] != 0 && std::memcmp(out, second, k_wal_header) == 0;
}

// Records what a stream that may be parked is read under, before its
// first row: false (it is not parked) when it cannot be known, when its
// connection holds the snapshot of another open read, or when a read of
// the view's statement once did not go on from where the parked one
// stood (its next executions start anew, as before).
bool mark_parkable(tvx_session* s, const tvx_view* v, view_stream* st, read_plan plan) {
  // only a range open in the direction of the read can go on past its limit
  if (v->park_misses || !plan.sort || !plan.ordered || (plan.desc ? plan.range.has_lo : plan.range.has_hi) ||
      sqlite3_txn_state(s->db, nullptr) == SQLITE_TXN_READ)
    return false;
  // the header before SQLite's count: a commit between them is seen as one
  st->wal_known = wal_header(st->wal);
  if (!commits_seen(&st->version)) return false;
  st->changes = sqlite3_total_changes64(s->db);
  st->meta_changes = sqlite3_total_changes64(tvx.meta);
  st->tables_changed = tvx.tables_changed;
  st->reads_changed = tvx.reads_changed;
  st->phys = st->reader.phys;
  const qp_where* where = v->statement->body.where;
  if (const qp_cond* c = sole_comparison(where)) {
    st->kept_where = where;
    st->kept_shape = comparison_shape(st->reader.t, *plan.sort, 0, 0, c);
  }
  st->plan = std::move(plan);
  st->parkable = true;
  return true;
}

// Keeps the stream that the row limit stopped, its statement open on the
// last row read, whose sort key says where it stands. False (the stream
// goes) for a row made whole from a shorter one, or a statement that
// cannot be kept out of the connection's prepared ones.
bool park_stream(tvx_view* v) {
  view_stream* st = v->stream.get();
  candidate_reader& r = st->reader;
  const uint8_t* row = st->ctx.rows[0];
  if (!st->parkable || !row || r.rc != SQLITE_ROW || (!r.pad.empty() && row == r.pad.data())) return false;
  if (!r.own && !(r.own = tvx_detach(r.q))) return false;
  const tvx_sort& sort = *st->plan.sort;
  st->last.clear();
  if (sort.nr == 1) {
    std::string key = key_of(*r.t, row);
    tvx_sk_source(sort, reinterpret_cast<const uint8_t*>(key.data()), key.size(), &st->last);
  } else {
    tvx_sk_source(sort, row, r.t->row_len, &st->last);
  }
  v->parked = std::move(v->stream);
  return true;
}

// Goes on with the view's parked stream when this execution's read is the
// rest of it: the same table, company and judgement of rows, the same
// index read the same way, a range that begins past its last row (ends
// before it, read backwards) and ends where its range ended, and nothing
// changed since its first row (no commit of another connection, no row
// changed through the session's or the catalogs', the dictionaries and the
// roles as they were). Then the rows it gives are those a new read would.
// Otherwise the parked statement goes back to the prepared ones. True when
// the view goes on; costs the plan of the range and SQLite's count.
bool resume_parked(tvx_session* s, tvx_view* v) {
  std::unique_ptr<view_stream, void (*)(view_stream*)> st = std::move(v->parked);
  if (!st) return false;
  const dbv_msg& m = *v->statement;
  candidate_reader& r = st->reader;
  auto it = tvx.tables.find(m.tables[0].name);
  if (it == tvx.tables.end() || &it->second != r.t || tvx.tables_changed != st->tables_changed ||
      tvx.reads_changed != st->reads_changed || r.company != v->company || tvx_physical(r.name, v->company) != st->phys)
    return false;
  // The statement and the table are those the parked read was planned for
  // (a new statement drops it, a changed dictionary fails the test above),
  // so the index and the direction are its: only the range is planned anew,
  // or only its values bound where its shape was kept.
  const read_plan& o = st->plan;
  sk_range& p = st->range;
  if (st->kept_where && st->kept_where == m.body.where)
    shaped_range(r.t, v, *o.sort, 0, k_no_prefix, st->kept_shape, &st->key, &p);
  else
    p = list_range(r.t, v, *o.sort, 0, m.body.where);
  bool rest = o.ordered && p.has_lo == o.range.has_lo && p.has_hi == o.range.has_hi &&
              (o.desc ? p.has_hi && p.hi <= st->last && (!o.range.has_lo || p.lo == o.range.lo)
                      : p.has_lo && p.lo > st->last && (!o.range.has_hi || p.hi == o.range.hi));
  if (!rest) v->park_misses = true;
  int64_t version = -1;
  if (!rest || sqlite3_total_changes64(s->db) != st->changes || sqlite3_total_changes64(tvx.meta) != st->meta_changes)
    return false;
  uint8_t wal[k_wal_header];
  bool same = st->wal_known && wal_header(wal) && std::memcmp(wal, st->wal, k_wal_header) == 0;
  if (!same && (!commits_seen(&version) || version != st->version)) return false;
  st->exact = p.exact;
  st->plan.range.swap(p);
  return open_stream(v, std::move(st));
}

// Reads the view's stream until `want` rows wait after `next`, or the rows
// run out (the stream goes), or a row cannot be read or judged (the stream
// goes and the failure waits in `late`). Costs the rows read.
void view_pump(tvx_view* v, size_t want) {
  view_stream* st = v->stream.get();
  if (!st) return;
  const dbv_msg& m = *v->statement;
  RDS* shape = v->shape.get();
  eval_scope scope(&st->ctx);
  failure f{};
  bool end = false, limited = false;
  while (v->rows.size() - v->next < want) {
    if (st->limit && st->produced >= st->limit) {
      end = limited = true;
      break;
    }
    if (!st->reader.next(&st->ctx.rows[0])) {
      if (st->reader.failed(&f)) v->late = f;
      end = true;
      break;
    }
    // A row made whole from a shorter one is judged, and says nothing of
    // the rows after it (its sort key is not of these bytes); a traced
    // judgement is made for its trace.
    bool padded = !st->reader.pad.empty() && st->ctx.rows[0] == st->reader.pad.data();
    bool judge = m.body.where && !(st->in_range && !padded && qp_trace_mask == 0);
    int32_t r = judge ? qp_eval_tree(m.body.where) : 0;
    if (r == 0 && st->exact && !padded) st->in_range = true;
    if (r < 0) {
      const std::string& why = !st->ctx.error.empty() ? st->ctx.error
                               : !scope.errors.empty() ? scope.errors
                                                       : std::string("the condition failed");
      v->late = fail(E_INTERNAL, "Cannot judge a row of %s: %s", m.tables[0].name, why.c_str());
      end = true;
      break;
    }
    if (r != 0) continue;
    // made in its place among the rows waiting
    size_t at = v->rows.size();
    v->rows.push_zeros();
    if (!output_row_at(m, st->ctx, v->company, 1, shape, v->rows[at], &f)) {
      v->rows.resize(at);
      v->late = f;
      end = true;
      break;
    }
    st->produced++;
  }
  if (end && !(limited && park_stream(v))) v->stream.reset();
}

// ---- joins of input rows ----

// A table whose reading no input row narrows (its join column is no key)
// gives the same candidates for every input row: they are read once per
// statement and kept while nothing can have changed them (the statement's
// values, the company, the dictionaries, the roles, the rows: SQLite's
// count of other connections' commits and of this one's changes, and its
// rollbacks). Where the WHERE requires `column = input column`, the kept
// rows are grouped by the column's sort key, so that an input row meets
// only the rows of its key, in the order they were read: the rows judged
// are fewer, the rows kept and their order the same.
struct join_probe {
  bool on = false;
  const dbc_dd_column* column = nullptr;
  uint8_t kind = TVX_SK_RAW;
  int32_t incol = -1;
  // the kept rows by key: group g's rows are order[start[g] .. start[g + 1])
  std::unordered_map<std::string_view, uint32_t> groups;
  std::string keys;
  std::vector<uint32_t> start, order;
};

struct join_memo {
  bool valid = false;
  uint64_t generation = 0, tables_changed = 0, reads_changed = 0;
  int64_t data_version = -1, own_changes = -1;
  uint16_t company = 0;
  std::vector<row_block> cand;
  std::vector<const tvx_table*> tables;
  std::vector<bool> kept;  // read once for every input row
  std::vector<join_probe> probes;
  std::string key;  // the input row's key, made again for each
};

// What the connection has seen change: other connections' commits and its
// own rows changed. False when SQLite does not say.
bool store_state(sqlite3* db, int64_t* version, int64_t* changes) {
  *changes = sqlite3_total_changes64(db);
  return data_version(db, version);
}

// The view's memo, current or emptied for a new reading (*fresh).
join_memo* current_memo(tvx_session* s, tvx_view* v, size_t n, bool* fresh) {
  int64_t version = -1, changes = -1;
  bool known = store_state(s->db, &version, &changes);
  if (!v->joins) v->joins = std::make_shared<join_memo>();
  join_memo* m = v->joins.get();
  *fresh = !(known && m->valid && m->generation == v->generation && m->company == v->company &&
             m->tables_changed == tvx.tables_changed && m->reads_changed == tvx.reads_changed &&
             m->data_version == version && m->own_changes == changes && m->cand.size() == n);
  if (*fresh) {
    m->valid = false;
    m->generation = v->generation;
    m->company = v->company;
    m->tables_changed = tvx.tables_changed;
    m->reads_changed = tvx.reads_changed;
    m->data_version = version;
    m->own_changes = changes;
    m->cand.assign(n, row_block{});
    m->tables.assign(n, nullptr);
    m->kept.assign(n, false);
    m->probes.assign(n, join_probe{});
  }
  return m;
}

// The sort key of the input row's column for the probe; false when it has none.
bool input_key(const join_probe& p, const RDS* input, const uint8_t* row, std::string* key) {
  key->clear();
  const rds_col& d = input->cols[size_t(p.incol)];
  if (d.state && !(d.state & RDS_VALUE)) return false;
  uint32_t kind = rds_value_kind(d.type);
  if (p.kind == TVX_SK_TEXT) {
    if (kind != QP_STRING) return false;
    tvx_sk_text(row + d.offset, d.width(), key);
    return true;
  }
  if (kind != QP_LONG) return false;
  tvx_sk_int(int32_t(rds_get_long(input, uint16_t(p.incol), row)), key);
  return true;
}

// The equality of the table's column with an input column that the whole
// WHERE requires (a member of its top AND), of kinds whose sort keys are
// equal where the evaluator finds the values equal.
bool find_probe(const dbv_msg& st, const tvx_table* t, int32_t table, const RDS* input, join_probe* p) {
  const qp_where* first = st.body.where;
  if (!first || (first->flags & QP_W_CONNECTIVE) == QP_W_OR) return false;
  for (const qp_where* w = first; w; w = w->next) {
    if (!(w->flags & QP_W_LEAF) || w->cond->oper != QP_EQ) continue;
    const qp_operand* col = &w->cond->op1;
    const qp_operand* in = &w->cond->op2;
    if (!is_column(col, table)) std::swap(col, in);
    if (!is_column(col, table) || in->code != QP_C_COL) continue;
    auto* ref = reinterpret_cast<const dbv_column_ref*>(in->col);
    if (ref->incol < 0 || ref->incol >= input->nr_cols) continue;
    const dbc_dd_column* c = find_column(t, reinterpret_cast<const dbv_column_ref*>(col->col)->info.name);
    if (!c || uint32_t(c->offset) + c->size > t->row_len) continue;
    uint8_t kind = tvx_sk_kind(*c);
    uint32_t inkind = rds_value_kind(input->cols[size_t(ref->incol)].type);
    bool text = kind == TVX_SK_TEXT && inkind == QP_STRING;
    bool integer = (kind == TVX_SK_U8 || kind == TVX_SK_I16 || kind == TVX_SK_I32) && inkind == QP_LONG;
    if (!text && !integer) continue;
    p->column = c;
    p->kind = kind;
    p->incol = ref->incol;
    return true;
  }
  return false;
}

// Groups the kept rows by the probe column's key, each group's rows in
// the order they were read.
void group_by_key(const row_block& rows, join_probe* p) {
  tvx_sort_part part{p->kind, p->column->offset, p->column->size, 0, 0};
  std::vector<uint32_t> at(rows.size() + 1, 0);
  for (size_t i = 0; i < rows.size(); i++) {
    tvx_sk_part(part, rows[i] + p->column->offset, &p->keys);
    at[i + 1] = uint32_t(p->keys.size());
  }
  std::vector<uint32_t> group(rows.size());
  std::vector<uint32_t> count;
  p->groups.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    std::string_view k(p->keys.data() + at[i], at[i + 1] - at[i]);
    auto [it, added] = p->groups.emplace(k, uint32_t(count.size()));
    if (added) count.push_back(0);
    group[i] = it->second;
    count[it->second]++;
  }
  p->start.assign(count.size() + 1, 0);
  for (size_t g = 0; g < count.size(); g++) p->start[g + 1] = p->start[g] + count[g];
  std::vector<uint32_t> fill(p->start.begin(), p->start.end() - 1);
  p->order.resize(rows.size());
  for (size_t i = 0; i < rows.size(); i++) p->order[fill[group[i]]++] = uint32_t(i);
  p->on = true;
}

// Runs the view's SELECT into its rows: every combination of the tables'
// candidates is judged against the whole WHERE. A view of one table,
// without sub-queries or input rows, judges each row as it is read, in
// the statement's own bytes.
bool run_select(tvx_session* s, tvx_view* v, failure* f) {
  const dbv_msg& st = *v->statement;
  if (st.tables.empty()) {
    *f = fail(E_INTERNAL, "A view without tables");
    return false;
  }
  RDS* input = v->inputs ? v->inputs->inputs : st.inputs;
  if (!st.incols.empty() && !input) {
    *f = fail(E_INTERNAL, "A view of input columns without input rows");
    return false;
  }
  if (!v->shape) v->shape.reset(make_shape(st));
  RDS* shape = v->shape.get();
  if (!shape) {
    *f = fail(E_INTERNAL, "Output columns of %s do not fit a row", st.tables[0].name);
    return false;
  }
  // texts compare by the sort weights of the single-byte locale
  static const bool weights = (qp_code_init(), TSSset_iso_locale() >= 0);
  (void)weights;
  size_t n = st.tables.size();
  const bool streamed = n == 1 && st.subqs.empty() && !input;
  // aggregates without a GROUP BY list fold every row into one
  bool grouped = st.body.has_group;
  bool whole = false;
  for (const dbv_outcol& oc : st.outcols)
    if (oc.kind >= QP_FN_MIN && oc.kind <= QP_FN_COUNT && !grouped) grouped = whole = true;
  // the next batch of a read in an index's order that stopped at its limit,
  // before anything of a new read is made
  if (streamed && !grouped && !st.body.order.empty() && st.has_row_limit && st.row_limit) {
    v->stop();
    if (resume_parked(s, v)) return true;
  }
  // with input rows the tables no input row narrows are read once
  bool fresh = true;
  join_memo* memo = input && !streamed ? current_memo(s, v, n, &fresh) : nullptr;
  std::vector<row_block> own(memo ? 0 : n);
  std::vector<row_block>& cand = memo ? memo->cand : own;
  // With input rows the narrowing may bind an input row's column (the key
  // of a join's or a correlated sub-query's outer row): a table whose
  // reading bound one is read again for each further input row, instead of
  // every row of it judged for each.
  std::vector<bool> per_input(n, false);
  struct unbind {
    ~unbind() { g_input.set = nullptr, g_input.row = nullptr; }
  } unbound;
  std::map<const void*, const dbc_dd_column*> columns;
  row_ctx ctx{std::vector<const tvx_table*>(n), std::vector<const uint8_t*>(n), v, &columns, {}};
  std::unique_ptr<view_stream, void (*)(view_stream*)> stream{nullptr, free_stream};
  candidate_reader local;
  candidate_reader& reader = streamed ? (stream.reset(new view_stream), stream->reader) : local;
  // rows in the ORDER BY from an index of that order: no sort, and no row
  // read beyond the row limit
  bool by_index = false;
  v->stop();
  if (streamed) {
    bool want = !grouped && !st.body.order.empty();
    read_plan plan;
    if (!open_candidates(s, v, 0, &reader, f, 2, nullptr, want ? &by_index : nullptr, &plan)) return false;
    ctx.tables[0] = reader.t;
    stream->exact = by_index && plan.ordered && plan.range.exact;
    if (by_index && st.has_row_limit && st.row_limit) mark_parkable(s, v, stream.get(), std::move(plan));
    if (!grouped && (st.body.order.empty() || by_index)) return start_stream(v, std::move(stream));
  } else {
    std::vector<uint8_t> first(input ? input->data_size : 0);
    if (input && rds_rewind(input) == 0 && rds_next_row(input, first.data()) == 0) {
      g_input.set = input;
      g_input.row = first.data();
    }
    for (size_t i = 0; i < n; i++) {
      if (memo && !fresh && memo->kept[i]) {
        ctx.tables[i] = memo->tables[i];
        continue;
      }
      g_input.used = false;
      if (!candidates(s, v, int32_t(i), &ctx.tables[i], &cand[i], f)) return false;
      per_input[i] = g_input.row && g_input.used;
    }
    g_input.set = nullptr, g_input.row = nullptr;
    if (memo && fresh) {
      for (size_t i = 0; i < n; i++) {
        memo->tables[i] = ctx.tables[i];
        memo->kept[i] = !per_input[i];
      }
    }
  }
  v->rows.clear();
  v->rows.width = shape->data_size;
  // the tables of inline sub-queries are read by them, not joined
  ctx.cand = &cand;
  std::vector<bool> inner(n, false);
  for (const dbv_subquery& q : st.subqs) {
    for (uint8_t t : q.body.tables)
      if (t < n) inner[t] = true;
    find_in_sets(q.body.where, &ctx.as_set);
  }
  find_in_sets(st.body.where, &ctx.as_set);
  std::vector<size_t> outer;
  for (size_t i = 0; i < n; i++)
    if (!inner[i]) outer.push_back(i);
  if (outer.empty()) {
    *f = fail(E_INTERNAL, "A view whose tables all belong to sub-queries");
    return false;
  }
  if (memo && fresh) {
    for (size_t o : outer)
      if (memo->kept[o] && find_probe(st, ctx.tables[o], int32_t(o), input, &memo->probes[o]))
        group_by_key(cand[o], &memo->probes[o]);
    memo->valid = true;
  }
  // per outer table, the rows an input row meets: all, or those of its key
  std::vector<const uint32_t*> pick(outer.size(), nullptr);
  std::vector<size_t> limit(outer.size(), 0);
  // over no rows only counts have a value: a row of zero counts, as the
  // client's own grouping gives; with any other aggregate no row. The
  // number of the input row (RowNr) is no value of the result: a COUNT
  // sub-query sent with its outer row still counts 0.
  bool zero_row = whole;
  for (const dbv_outcol& oc : st.outcols)
    if (oc.kind != QP_FN_COUNT && oc.kind != QP_FN_ROWNR) zero_row = false;
  for (size_t o : outer)
    if (!streamed && cand[o].empty() && !per_input[o]) {
      if (zero_row) v->rows.push_zeros();
      v->fetched = true;
      v->next = 0;
      return true;
    }
  ctx.outcols.assign(st.outcols.size(), nullptr);
  for (size_t i = 0; i < st.outcols.size(); i++)
    if (st.outcols[i].table < n && ctx.tables[st.outcols[i].table])
      ctx.outcols[i] = find_column(ctx.tables[st.outcols[i].table], st.outcols[i].name.c_str());
  qp_eval_env env{&k_ops, &ctx, 0};
  qp_eval_set_env(&env);
  std::string eval_errors;
  g_eval_errors = &eval_errors;
  std::optional<qp_error_scope> errors(std::in_place, [](int32_t, const char* text) {
    if (g_eval_errors && g_eval_errors->empty()) *g_eval_errors = text;
  });
  qp_err_state errs;
  qp_err_state* old_err = qp_err_current();
  qp_err_set_current(&errs);
  bool ok = true;
  bool limited = st.has_row_limit && st.row_limit && (st.body.order.empty() || by_index) && !grouped;
  std::vector<uint8_t> out;
  // once per input row (once without input rows)
  std::vector<uint8_t> in_row(input ? input->data_size : 0);
  if (input) rds_rewind(input);
  ctx.input = input;
  for (int64_t rownr = 1; ok; rownr++) {
    if (input) {
      int r = rds_next_row(input, in_row.data());
      if (r == 1) break;
      if (r < 0) {
        *f = fail(E_INTERNAL, "A broken input row");
        ok = false;
        break;
      }
      ctx.input_row = in_row.data();
      for (size_t i = 0; i < n && rownr > 1 && ok; i++) {
        if (!per_input[i]) continue;
        g_input.set = input;
        g_input.row = in_row.data();
        ok = candidates(s, v, int32_t(i), &ctx.tables[i], &cand[i], f);
        g_input.set = nullptr, g_input.row = nullptr;
      }
      if (!ok) break;
    } else if (rownr > 1) {
      break;
    }
    if (limited && v->rows.size() >= st.row_limit) break;
    // nothing to join for this input row
    bool none = false;
    for (size_t i = 0; i < outer.size() && !streamed; i++) {
      size_t o = outer[i];
      pick[i] = nullptr;
      limit[i] = cand[o].size();
      const join_probe* p = memo ? &memo->probes[o] : nullptr;
      if (p && p->on && input_key(*p, input, in_row.data(), &memo->key)) {
        auto g = p->groups.find(memo->key);
        limit[i] = g == p->groups.end() ? 0 : p->start[g->second + 1] - p->start[g->second];
        if (limit[i]) pick[i] = p->order.data() + p->start[g->second];
      }
      if (limit[i] == 0) none = true;
    }
    if (none) continue;
  std::vector<size_t> at(outer.size(), 0);
  for (bool more = streamed ? reader.next(&ctx.rows[0]) : true; more;) {
    if (!streamed)
      for (size_t i = 0; i < outer.size(); i++)
        ctx.rows[outer[i]] = cand[outer[i]][pick[i] ? pick[i][at[i]] : at[i]];
    int32_t r = st.body.where ? qp_eval_tree(st.body.where) : 0;
    if (r < 0) {
      std::string why = !ctx.error.empty() ? ctx.error : !eval_errors.empty() ? eval_errors : "the condition failed";
      *f = fail(E_INTERNAL, "Cannot judge a row of %s: %s", st.tables[0].name, why.c_str());
      ok = false;
      break;
    }
    if (r == 0) {
      if (!output_row(st, ctx, v->company, rownr, shape, &out, f)) {
        ok = false;
        break;
      }
      v->rows.push(out.data());
      if (limited && v->rows.size() >= st.row_limit) break;
    }
    if (streamed) {
      more = reader.next(&ctx.rows[0]);
      continue;
    }
    // the next combination, the last table turning fastest
    size_t i = outer.size();
    while (i > 0 && ++at[i - 1] == limit[i - 1]) at[--i] = 0;
    more = i > 0;
  }
  }
  if (streamed && ok && reader.failed(f)) ok = false;
  // a table without candidates: as above, no row is judged
  if (streamed && ok && reader.count == 0) {
    qp_err_set_current(old_err);
    errors.reset();
    g_eval_errors = nullptr;
    qp_eval_set_env(nullptr);
    v->rows.clear();
    if (zero_row) v->rows.push_zeros();
    v->fetched = true;
    v->next = 0;
    return true;
  }
  if (ok && grouped) {
    row_order cmp{&st, shape};
    group_rows(st, shape, &v->rows,
               [](const void* c, uint16_t col, const uint8_t* a, const uint8_t* b) {
                 return static_cast<const row_order*>(c)->compare_column(col, a, b) < 0;
               },
               &cmp);
    if (zero_row && v->rows.empty()) v->rows.push_zeros();
    if (st.body.having) {
      group_ctx g{&st, shape, nullptr, {}};
      qp_eval_env henv{&k_having_ops, &g, 0};
      qp_eval_set_env(&henv);
      row_store kept;
      kept.width = v->rows.width;
      for (size_t ri = 0; ri < v->rows.size(); ri++) {
        const uint8_t* r = v->rows[ri];
        g.row = r;
        int32_t h = qp_eval_tree(st.body.having);
        if (h < 0) {
          *f = fail(E_INTERNAL, "Cannot judge a group of %s: %s", st.tables[0].name,
                    g.error.empty() ? "the condition failed" : g.error.c_str());
          ok = false;
          break;
        }
        if (h == 0) kept.push(r);
      }
      v->rows = std::move(kept);
    }
  }
  qp_err_set_current(old_err);
  errors.reset();
  g_eval_errors = nullptr;
  qp_eval_set_env(nullptr);
  if (!ok) return false;
  if (!st.body.order.empty() && !by_index) {
    std::vector<const uint8_t*> order(v->rows.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = v->rows[i];
    std::stable_sort(order.begin(), order.end(), row_order{&st, shape});
    row_store sorted;
    sorted.width = v->rows.width;
    sorted.bytes.reserve(v->rows.bytes.size());
    for (const uint8_t* r : order) sorted.push(r);
    v->rows = std::move(sorted);
  }
  if (st.has_row_limit && st.row_limit && v->rows.size() > st.row_limit) v->rows.resize(st.row_limit);
  v->fetched = true;
  v->next = 0;
  return true;
}

// ---- UPDATE and DELETE ----

// A value into a column `table`.`c` of a row, by the column's type. False
// when it does not fit, with the error in *f: 205 "Value too large ..." or
// "... too small ..." for a value outside the column's range (a text
// longer than the column among them), 215 for a value of another kind.
bool put_column(const char* table, const dbc_dd_column* c, const qp_operand& v, uint8_t* at, failure* f) {
  auto refused = [&](const char* why) {
    *f = fail(E_INTERNAL, "Cannot set %s: %s", c->name.c_str(), why);
    return false;
  };
  auto out_of_range = [&](bool large) {
    *f = fail(E_VALUE_RANGE, "Value too %s for column %s.%s", large ? "large" : "small", table, c->name.c_str());
    return false;
  };
  uint32_t kind = uint32_t(kdmtype_to_qpctype(c->type));
  if (kind == QP_STRING) {
    if (v.code != QP_STRING) return refused("a text column takes a text");
    size_t n = std::strlen(v.str);
    if (n > c->size) return out_of_range(true);
    std::memset(at, ' ', c->size);
    std::memcpy(at, v.str, n);
    return true;
  }
  if (v.code != QP_LONG && v.code != QP_DOUBLE) return refused("a number column takes a number");
  double d = v.code == QP_LONG ? double(v.lval) : v.num->value;
  if (kind == QP_DOUBLE) {
    if (c->type == 4 && c->size == 4) {
      float x = float(d);
      std::memcpy(at, &x, 4);
    } else if (c->size == 8) {
      std::memcpy(at, &d, 8);
    } else {
      return refused("a floating-point column of an unknown size");
    }
    return true;
  }
  if (v.code == QP_DOUBLE && d != double(int64_t(d))) return refused("an integer column takes no fraction");
  if (c->size != 1 && c->size != 2 && c->size != 4) return refused("an integer column of an unknown size");
  int64_t x = v.code == QP_LONG ? v.lval : int64_t(d);
  int64_t lo = c->size == 1 ? 0 : c->size == 2 ? INT16_MIN : INT32_MIN;  // bytes read back unsigned
  int64_t hi = c->size == 1 ? 255 : c->size == 2 ? INT16_MAX : INT32_MAX;
  if (x < lo || x > hi) return out_of_range(x > hi);
  for (int i = 0; i < c->size; i++) at[i] = uint8_t(uint64_t(x) >> (8 * (c->size - 1 - i)));
  return true;
}

std::string key_of(const tvx_table& t, const uint8_t* row) {
  std::string k;
  for (auto& p : t.pk) k.append(reinterpret_cast<const char*>(row) + p.first, p.second);
  return k;
}

int32_t step_error(sqlite3* db, sqlite3_stmt* q) {
  int rc = sqlite3_step(q);
  int32_t err = 0;
  if (rc == SQLITE_DONE && sqlite3_changes(db) == 0) err = 111;
  else if ((rc & 0xFF) == SQLITE_CONSTRAINT) err = 100;
  else if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) err = 107;
  else if (rc != SQLITE_DONE) err = E_INTERNAL;
  tvx_release(q);
  return err;
}

// The view's DELETE or UPDATE, inside a savepoint of the session's
// transaction: every row the WHERE keeps is deleted or changed, or, after
// any failure, none.
bool run_exec(tvx_session* s, tvx_view* v, failure* f) {
  const dbv_msg& st = *v->statement;
  bool del = st.statement == DBV_SEND_DEL_STATEMENT;
  // the first table is the one changed; the others belong to sub-queries
  size_t n = st.tables.size();
  std::vector<bool> inner(n, false);
  for (const dbv_subquery& q : st.subqs)
    for (uint8_t t : q.body.tables)
      if (t < n) inner[t] = true;
  bool one_table = n >= 1 && !inner[0] && st.incols.empty();
  for (size_t i = 1; i < n; i++) one_table = one_table && inner[i];
  if (!one_table) {
    *f = fail(E_NOT_SUPPORTED, "UPDATE and DELETE of one table only");
    return false;
  }
  static const bool weights = (qp_code_init(), TSSset_iso_locale() >= 0);
  (void)weights;
  // every table's rows as they were before the statement: sub-queries
  // judge by those, not by the rows the statement has changed so far
  std::vector<row_block> all(n);
  std::map<const void*, const dbc_dd_column*> columns;
  row_ctx ctx{std::vector<const tvx_table*>(n), std::vector<const uint8_t*>(n), v, &columns, {}};
  bool per_row = false;
  if (!candidates(s, v, 0, &ctx.tables[0], &all[0], f, del ? 16 : 4, &per_row)) return false;
  for (size_t i = 1; i < n; i++)
    if (!candidates(s, v, int32_t(i), &ctx.tables[i], &all[i], f)) return false;
  ctx.cand = &all;
  for (const dbv_subquery& q : st.subqs) find_in_sets(q.body.where, &ctx.as_set);
  find_in_sets(st.body.where, &ctx.as_set);
  const row_block& cand = all[0];
  const tvx_table* t = ctx.tables[0];
  std::vector<const dbc_dd_column*> targets;
  for (const dbv_update_entry& u : st.updates) {
    const dbc_dd_column* c = find_column(t, u.column.c_str());
    if (!c || uint32_t(c->offset) + c->size > t->row_len) {
      *f = fail(E_INTERNAL, "Unknown column %s in SET", u.column.c_str());
      return false;
    }
    targets.push_back(c);
  }
  if (int32_t err = tvx_begin_locked(s)) {
    *f = fail(uint32_t(err), "The transaction of the session cannot write");
    return false;
  }
  if (tvx_run(s->db, "SAVEPOINT tvx_view") != SQLITE_OK) {
    *f = fail(E_INTERNAL, "No savepoint");
    return false;
  }
  qp_eval_env env{&k_ops, &ctx, 0};
  qp_eval_set_env(&env);
  qp_err_state errs;
  qp_err_state* old_err = qp_err_current();
  qp_err_set_current(&errs);
  uint16_t phys = tvx_physical(st.tables[0].name, v->company);
  bool ok = true;
  qp_scratch scratch;
  for (size_t c = 0; c < cand.size(); c++) {
    const uint8_t* row = cand[c];
    ctx.rows[0] = row;
    int32_t r = st.body.where ? qp_eval_tree(st.body.where) : 0;
    if (r < 0) {
      *f = fail(E_INTERNAL, "Cannot judge a row of %s: %s", st.tables[0].name,
                ctx.error.empty() ? "the condition failed" : ctx.error.c_str());
      ok = false;
      break;
    }
    if (r != 0) continue;
    // a row a conditional grant refuses refuses the whole statement
    if (per_row && !row_permitted(t, st.tables[0].name, v->company, phys, del ? 16 : 4, row)) {
      *f = fail(E_PERMISSION, "No permission for %s on %s (company %03u)", need_letter(del ? 16 : 4),
                st.tables[0].name, v->company);
      ok = false;
      break;
    }
    std::string key = key_of(*t, row);
    sqlite3_stmt* q = nullptr;
    if (del) {
      q = tvx_prepare(s->db, t->sql.remove);
      if (q) {
        sqlite3_bind_int64(q, 1, phys);
        sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
      }
    } else {
      // the new values are computed from the row as it was
      std::vector<uint8_t> changed(row, row + cand.width());
      for (size_t i = 0; i < st.updates.size() && ok; i++) {
        qp_scratch_reset(&scratch);
        qp_operand val{};
        if (qp_operand_value(&val, st.updates[i].value, &scratch) != 0) {
          *f = fail(E_INTERNAL, "Cannot compute %s: %s", st.updates[i].column.c_str(),
                    ctx.error.empty() ? "the value failed" : ctx.error.c_str());
          ok = false;
        } else if (!put_column(st.tables[0].name, targets[i], val, changed.data() + targets[i]->offset, f)) {
          ok = false;
        }
      }
      if (!ok) break;
      std::string new_key = key_of(*t, changed.data());
      q = tvx_prepare(s->db, t->sql.update);
      if (q) {
        sqlite3_bind_int64(q, 1, phys);
        sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(q, 3, new_key.data(), int(new_key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(q, 4, changed.data(), int(changed.size()), SQLITE_TRANSIENT);
      }
    }
    if (!q) {
      *f = fail(E_INTERNAL, "Cannot change %s", st.tables[0].name);
      ok = false;
      break;
    }
    if (int32_t err = step_error(s->db, q)) {
      *f = fail(uint32_t(err), "Changing a row of %s failed", st.tables[0].name);
      ok = false;
      break;
    }
  }
  qp_err_set_current(old_err);
  qp_eval_set_env(nullptr);
  if (!ok) tvx_run(s->db, "ROLLBACK TO tvx_view");
  tvx_run(s->db, "RELEASE tvx_view");
  return ok;
}

// The next batch of rows as the reply item. Without rows per fetch from
// the client a batch holds what fits a set's memory pages (at least one
// row), so that neither side's set spills to its overflow file and no
// reply grows with the table: the client asks for the next batch.
// A streamed view reads its rows a few at a time, as they are answered,
// and keeps only those not yet answered; a failure past the first rows is
// the answer of the fetch after the last good row.
void reply_rows(tvx_view* v, al_stream* out) {
  if (!v->shape) v->shape.reset(make_shape(*v->statement));
  RDS* set = v->shape.get();
  rds_clear(set, 1);
  const size_t chunk = v->nr_rows ? size_t(v->nr_rows) + 1 : 64;
  // the rows answered are dropped before more are read: a stream keeps a
  // chunk's rows at most
  auto more = [&](size_t want) {
    if (v->next < v->rows.size() || !v->stream) return v->next < v->rows.size();
    v->rows.clear();
    v->next = 0;
    view_pump(v, want);
    return !v->rows.empty();
  };
  size_t n = 0;
  while (!(v->nr_rows && n >= v->nr_rows)) {
    if (!more(chunk)) break;
    if (!v->nr_rows && n > 0 && set->bytes_used + set->full_size > RDS_IN_MEMORY) break;
    rds_add_row(set, v->rows[v->next++]);
    n++;
  }
  // whether this batch is the last: one row read ahead
  bool last = !more(1) && !v->late;
  if (n == 0 && v->late) {
    failure f = *v->late;
    v->stop();
    dbv_reply_error(out, f.number, f.text.c_str());
    return;
  }
  dbv_reply_rows(out, set, last);
  rds_clear(set, 1);
  if (v->stream && !v->stream->reader.own) v->stream->reader.own = tvx_detach(v->stream->reader.q);
}

// The dictionaries the view's tables need and the driver lacks.
uint32_t missing_tables(const dbv_msg& st, uint16_t company, std::vector<uint8_t>* names) {
  uint32_t n = 0;
  for (const dbv_table_entry& t : st.tables) {
    if (tvx.tables.count(t.name)) continue;
    uint8_t rec[10] = {};
    std::memcpy(rec, t.name, strnlen(t.name, 8));
    rec[8] = uint8_t(company >> 8);
    rec[9] = uint8_t(company);
    names->insert(names->end(), rec, rec + 10);
    n++;
  }
  return n;
}

// "_indexN" of a table stands for the row value of key N's parts: such a
// column operand becomes the combined operand of the parts' columns, which
// the evaluator compares part by part and the narrowing pushes down as a
// row value. False, with *why, for an index the dictionary lacks.
bool expand_index(dbv_msg* m, qp_operand* o, std::string* why) {
  if (o->code != QP_C_COL) return true;
  auto* ref = reinterpret_cast<const dbv_column_ref*>(o->col);
  const char* name = ref->info.name;
  if (ref->incol >= 0 || std::strncmp(name, "_index", 6) != 0) return true;
  const tvx_table* t = nullptr;
  if (ref->table >= 0 && size_t(ref->table) < m->tables.size()) {
    auto it = tvx.tables.find(m->tables[size_t(ref->table)].name);
    if (it != tvx.tables.end()) t = &it->second;
  }
  const dbc_dd_parts* key = nullptr;
  char* end = nullptr;
  long nr = std::strtol(name + 6, &end, 10);
  if (t && end != name + 6 && !*end)
    for (const dbc_dd_parts& k : t->dd.keys)
      if (k.nr == nr) key = &k;
  if (!key || key->parts.empty()) {
    *why = std::string("Unknown index ") + name;
    return false;
  }
  std::vector<qp_operand*>& items = m->lists.emplace_back();
  for (uint16_t p : key->parts) {
    if (p >= t->dd.columns.size()) {
      *why = std::string("A part of ") + name + " outside the dictionary";
      return false;
    }
    const std::string& part = t->dd.columns[p].name;
    dbv_column_ref& c = m->cols.emplace_back();
    c.info.name = m->texts.add(part.data(), part.size());
    c.info.type = kdmtype_to_qpctype(t->dd.columns[p].type);
    c.table = ref->table;
    c.incol = -1;
    c.func = 0;
    qp_operand& op = m->operands.emplace_back();
    op.code = QP_C_COL;
    op.col = &c.info;
    items.push_back(&op);
  }
  m->combs.push_back(qp_combined{int32_t(items.size()), items.data()});
  o->code = QP_C_COMBINED;
  o->comb = &m->combs.back();
  return true;
}

bool expand_indexes(dbv_msg* m, qp_where* w, std::string* why) {
  for (; w; w = w->next) {
    if (!(w->flags & QP_W_LEAF)) {
      if (!expand_indexes(m, w->sub, why)) return false;
    } else if (!expand_index(m, &w->cond->op1, why) || !expand_index(m, &w->cond->op2, why)) {
      return false;
    }
  }
  return true;
}

// A company-number clause of the view's WHERE: the client steps through
// the companies, the view reads one, so here it checks the rows' company.
void compnr_checks(qp_where* w) {
  for (; w; w = w->next) {
    if (!(w->flags & QP_W_LEAF)) compnr_checks(w->sub);
    else if (w->cond->oper == QP_COMPNR && w->cond->op2.code == QP_COMPNR_OPER) w->cond->oper = QP_COMPNR_CHK;
  }
}

// A message of queued BREAK and CLOSE ids only (a view stopped or closed,
// or none): its reply has no item.
bool flush_only(const dbv_msg& m) {
  return !m.statement && !m.action && !m.has_hostvars && !m.has_company && !m.has_nr_rows && !m.has_subq_results &&
         !m.inputs;
}

// A message that no view holds any more, kept to decode the next one into:
// a batch's message of new values is read into the storage of the last
// one (dbv_msg_reset) instead of a new message made and the last freed.
std::shared_ptr<dbv_msg> g_spare;

// Keeps m as the spare when nothing else holds it and there is none.
void give_back(std::shared_ptr<dbv_msg>&& m) {
  if (m && !g_spare && m.use_count() == 1) g_spare = std::move(m);
  m.reset();
}

// A message as new, to decode into: the spare, or a new one.
std::shared_ptr<dbv_msg> new_message() {
  if (!g_spare) return std::make_shared<dbv_msg>();
  dbv_msg_reset(g_spare.get());
  return std::move(g_spare);
}

// Answers one message on the session; the reply item goes to `out`. The
// message becomes the view's, or goes back as the spare.
void answer(tvx_session* s, dbc_request_block& b, std::shared_ptr<dbv_msg> m, al_stream* out) {
  for (uint32_t id : m->breaks) {
    auto it = g_views.find({s->id, id});
    if (it != g_views.end()) it->second.stop();
  }
  for (uint32_t id : m->closes) g_views.erase({s->id, id});
  if (flush_only(*m)) return give_back(std::move(m));  // the client reads no item
  // a parked read holds its connection's snapshot: only its own view's
  // next execution reads on it
  for (auto& [key, other] : g_views)
    if (other.parked && key.first == s->id && key.second != b.view_id) other.parked.reset();
  if (b.view_id == 0) b.view_id = g_next_id++;
  tvx_view& v = g_views[{s->id, b.view_id}];
  int32_t action = m->action;
  bool new_params = m->has_hostvars || m->has_subq_results;
  bool new_inputs = m->inputs != nullptr;
  if (m->has_company) v.company = m->new_company;
  if (m->has_nr_rows) v.nr_rows = m->nr_rows;
  if (m->statement > 0) {
    if (!m->has_company) v.company = m->company;
    v.stop();
    v.parked.reset();
    v.park_misses = false;
    give_back(std::move(v.params));  // values and inputs sent with the statement stay with it
    give_back(std::move(v.inputs));
    v.narrowed.clear();
    v.shape.reset();
    v.joins.reset();
    v.generation++;
    v.statement = std::move(m);
    v.ready = false;
  } else if (new_params || new_inputs) {
    if (new_params) give_back(std::exchange(v.params, m));
    if (new_params) v.generation++;
    if (new_inputs) give_back(std::exchange(v.inputs, m));
    v.stop();
    give_back(std::move(m));
  } else {
    if (m->has_company) v.stop();
    give_back(std::move(m));
  }
  if (!v.statement) {
    g_views.erase({s->id, b.view_id});
    dbv_reply_error(out, E_INTERNAL, "A view without its statement");
    return;
  }
  if (!v.ready) {
    // A view answered 220 stays, under the id of that reply: the client
    // sends the dictionaries and then the message again, whole or not.
    std::vector<uint8_t> names;
    if (uint32_t n = missing_tables(*v.statement, v.company, &names)) {
      dbv_reply_missing(out, n, names.data());
      return;
    }
    std::string why;
    compnr_checks(v.statement->body.where);
    bool expanded = expand_indexes(v.statement.get(), v.statement->body.where, &why);
    for (dbv_subquery& q : v.statement->subqs)
      expanded = expanded && expand_indexes(v.statement.get(), q.body.where, &why);
    if (!expanded) {
      g_views.erase({s->id, b.view_id});
      dbv_reply_error(out, E_INTERNAL, why.c_str());
      return;
    }
    v.ready = true;
  }
  const dbv_msg& st = *v.statement;
  if (st.statement == DBV_SEND_DEL_STATEMENT || st.statement == DBV_SEND_UPD_STATEMENT) {
    if (action != DBV_SEND_EXEC) {
      dbv_reply_success(out);
      return;
    }
    failure f{};
    tvx_views_settle(s->id);
    if (run_exec(s, &v, &f)) dbv_reply_success(out);
    else dbv_reply_error(out, f.number, f.text.c_str());
    return;
  }
  if (action == DBV_SEND_EXEC) {
    dbv_reply_error(out, E_INTERNAL, "EXEC of a SELECT view");
    return;
  }
  if (action != DBV_SEND_FETCH) {
    dbv_reply_success(out);
    return;
  }
  if (!v.fetched) {
    failure f{};
    if (!run_select(s, &v, &f)) {
      v.fetched = false;
      dbv_reply_error(out, f.number, f.text.c_str());
      return;
    }
  }
  reply_rows(&v, out);
}

// The stream the reply items are written to, emptied for each message:
// kept from one message to the next while the largest reply it held was
// small (a large one gives its area back). Null when it cannot be made.
al_stream* g_reply = nullptr;
constexpr size_t kept_reply_area = 64 * 1024;

al_stream* reply_stream() {
  if (g_reply && smem_clear(g_reply) == 0) return g_reply;
  if (g_reply) sclose(g_reply);
  return g_reply = smemopen_grow("w+", 0, 0);
}

}  // namespace

void tvx_views_drop_session(uint32_t sid) {
  for (auto it = g_views.begin(); it != g_views.end();)
    it = it->first.first == sid ? g_views.erase(it) : std::next(it);
}

void tvx_views_settle(uint32_t sid, bool all) {
  for (auto& [key, v] : g_views)
    if (v.stream && (all || key.first == sid)) view_pump(&v, SIZE_MAX);
  tvx_views_unpark();
}

void tvx_views_unpark() {
  for (auto& [key, v] : g_views) v.parked.reset();
}

void tvx_views_reset() {
  g_views.clear();
  wal_index_unmap();
  g_spare.reset();
  if (g_reply) sclose(g_reply);
  g_reply = nullptr;
  for (auto& c : g_conditions) expr_free(c.second);
  g_conditions.clear();
  g_next_id = 1;
}

// Reads the message of an SQL_MESSAGE and makes its reply item: a message
// refused whole is answered as the view's error. -1 for a broken message
// (the connection closes).
int tvx_sql_message(dbc_request_block& b, al_stream* rd, std::vector<uint8_t>* item) {
  std::shared_ptr<dbv_msg> m = new_message();
  auto known = g_views.find({b.s_id, b.view_id});
  if (b.view_id && known != g_views.end() && known->second.statement)
    m->known_incols = known->second.statement->incols;
  std::string why;
  int32_t read = dbv_read_message(rd, m.get(), &why);
  if (read < 0) {
    Log_mesg(LOG_HERE, "tvxdrv", 0, "Broken view message: %s", why.c_str());
    return -1;
  }
  al_stream* out = reply_stream();
  if (!out) return -1;
  auto it = tvx.sessions.find(b.s_id);
  if (read > 0) {
    // read whole but refused: an error of this view (whose statement it
    // was to be), and the connection goes on
    if (b.view_id == 0) b.view_id = g_next_id++;
    else if (m->statement != 0) g_views.erase({b.s_id, b.view_id});
    dbv_reply_error(out, E_INTERNAL, ("View message refused: " + why).c_str());
  } else if (it == tvx.sessions.end()) {
    if (!flush_only(*m)) dbv_reply_error(out, E_INTERNAL, "Unknown session");
  } else {
    answer(&it->second, b, std::move(m), out);
  }
  uint8_t* data = nullptr;
  size_t n = 0;
  if (smem_buffer(out, &data, &n) == 0 && data) item->assign(data, data + n);
  if (n > kept_reply_area) {
    sclose(g_reply);
    g_reply = nullptr;
  }
  b.retval = 0;
  return 0;
}

// One row of one table judged against a decoded message's WHERE as a view
// judges its candidates (company clauses checked, indexes expanded, the
// row its own sub-queries' only candidate): 0 kept, 1 left out, -1 an
// error with its reason in *why. The message stays the caller's.
int32_t tvx_judge_row(dbv_msg* m, const tvx_table* t, const uint8_t* row, std::string* why) {
  tvx_view v;
  v.statement = std::shared_ptr<dbv_msg>(m, [](dbv_msg*) {});  // the caller's
  v.company = m->company;
  compnr_checks(m->body.where);
  std::string err;
  if (!expand_indexes(m, m->body.where, &err)) {
    if (why) *why = err;
    return -1;
  }
  std::map<const void*, const dbc_dd_column*> columns;
  std::vector<row_block> cand(1);
  cand[0].reset(t->row_len);
  uint8_t* own = cand[0].push();
  if (t->row_len) std::memcpy(own, row, t->row_len);
  row_ctx ctx;
  ctx.tables = {t};
  ctx.rows = {cand[0][0]};
  ctx.view = &v;
  ctx.columns = &columns;
  ctx.cand = &cand;
  qp_eval_env env{&k_ops, &ctx, 0};
  qp_eval_set_env(&env);
  int32_t r = m->body.where ? qp_eval_tree(m->body.where) : 0;
  qp_eval_set_env(nullptr);
  if (why) *why = ctx.error;
  return r;
}
