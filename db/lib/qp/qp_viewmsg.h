// View messages: how the query engine describes a database view to its
// driver, sends parameters and input rows, asks for rows or execution and
// stops or closes views; and the driver's one-item replies. Both ends are
// here, so that the client and our own driver read what the other writes:
//
//  - client: dbv_write_message (the body of an SQL_MESSAGE request, with the
//    where-tree walk that writes conditions) and dbv_read_reply;
//  - driver: dbv_read_message (into a decoded dbv_msg whose conditions are
//    the shared evaluator's records) and the reply writers.
//
// Wire form: u8, BE u16, BE u32, texts with their NUL, table names in 8
// bytes, doubles in 8 little-endian bytes; sets in the message form of the
// result data sets. Every count and length read is bounded; a message or
// reply that breaks a bound is refused whole (nothing half applied).
//
// Ownership: a dbv_msg owns everything it decodes (records, texts, sets)
// and frees it with itself. One thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/qp/qp_eval.h"

struct al_stream;
struct RDS;
struct db_view;
struct dd_server;
struct qc_cond;
struct qc_ctx;
struct qc_query;
struct qc_colref;
struct qc_expr;
struct qc_hostvar;
struct dbc_request_block;

// Send states and fetch states of a view.
enum : uint32_t {
  DBV_S_STATEMENT = 1, DBV_S_PARAMS = 2, DBV_S_INPUTS = 3, DBV_S_READY = 4, DBV_S_BROKEN = 5, DBV_S_CLOSED = 6,
};
enum : uint32_t {
  DBV_F_RESET = 2, DBV_F_CONT = 3, DBV_F_SUCCESS = 4, DBV_F_END = 7, DBV_F_ERROR = 8,
};
// View flags of the messages, beside the planner's (qp_views.h).
enum : uint32_t {
  DBV_V_HOSTVARS = 0x1,  // at least one host variable of the view is bound
  DBV_V_NR_ROWS = 0x10,  // rows per fetch changed: send NR_ROWS
  DBV_V_DELETE = 0x800,
  DBV_V_UPDATE = 0x1000,
  DBV_V_KIND = 0x1C00,
};

constexpr uint32_t DBV_QUEUE = 128;

// One per driver, client session and connection: the queued BREAK and
// CLOSE ids travel with the next message on it.
struct dbv_session {
  dbv_session* next;
  const dd_server* driver;
  void* session;  // the database client's session record
  void* server;   // the driver connection
  uint32_t close_q[DBV_QUEUE];
  uint32_t break_q[DBV_QUEUE];
  uint32_t nclose;
  uint32_t nbreak;
};

// An input-column group as the message names it: the input descriptor of
// the group's row number and the output descriptor in the source view.
struct dbv_ingroup {
  uint16_t rownr_in;
  uint16_t source_out;
};

// What a message needs of a view beyond the planner's record.
struct dbv_view {
  db_view* v;                 // tables, conditions, outputs, flags, states and id
  dbv_session* session;
  qc_hostvar** hostvars;      // null-ended, or null: the view's host variables
  qc_ctx** subqueries;        // null-ended, or null: sub-queries run as views of their own (52, 210)
  const qp_operand* subq_results;  // their results, one per sub-query, for 210
  RDS* out_set;               // descriptors of the output columns, and the fetched rows
  RDS* in_set;                // the input rows (202); its descriptors for 172
  qc_colref** in_cols;        // per input descriptor: the column it carries (null for a row number)
  const dbv_ingroup* groups;  // per input group
  uint16_t ngroups;
  uint32_t rows_per_fetch;
  uint32_t row_limit;
  uint32_t qid;
  bool prepared;              // AS PREPARED SET, not linked, the query's only view
  const uint16_t* companies;  // the first table's company list (flag 0x200), or null
  uint16_t ncompanies;
};

// ---- client ----

// Writes the message of the view (or, without one, flushes the session's
// queues). The view's session is used when none is given. 0; -1 only when
// the stream failed.
int32_t dbv_write_message(dbv_view* view, dbv_session* session, al_stream* s);
// Reads the reply item of the view. A 220 goes to `missing` as BE u32 n and
// n 10-byte names; rows go to the view's output set. 0, or -1 for a reply
// that breaks a bound or ends early (the connection is then broken).
int32_t dbv_read_reply(dbv_view* view, uint8_t* missing, uint32_t room, al_stream* s);
// The constants of a list (an IN list, a list of companies) as a set of
// their kind, or null for a list of mixed or other kinds.
RDS* qp_constant_set(const qc_expr* list, const qc_expr* left);
// The deepest nesting a driver would count in the messages of a parsed
// query (sub-queries counted as written in place); the parse refuses a
// query above DBV_MAX_DEPTH, which is what the driver's reader refuses.
uint32_t qp_message_depth(const qc_query* q);
// The where-tree walk that writes conditions (null-ended array) and one
// operand into a message.
void qp_write_conditions(al_stream* s, const dbv_view* view, qc_cond* const* conds);
void qp_write_operand(al_stream* s, const dbv_view* view, const qc_expr* e);
// The SQL_MESSAGE request parts: the arg of both is a dbv_exchange.
struct dbv_exchange {
  dbv_view* view;
  dbv_session* session;
  uint8_t* missing;
  uint32_t room;
};
int dbv_message_part(al_stream* s, dbc_request_block* blk, void* arg);
int dbv_reply_part(al_stream* s, dbc_request_block* blk, void* arg);

// ---- driver ----

// Bounds of what a driver reads.
constexpr uint32_t DBV_MAX_TEXT = 8191;        // a string value
constexpr uint32_t DBV_MAX_NAME = 64;          // a column name
constexpr uint32_t DBV_MAX_HINT = 1023;        // the string hint
constexpr uint32_t DBV_MAX_TABLES = 64;        // also of a whole query, at the parse
constexpr uint32_t DBV_MAX_COLUMNS = 1024;     // output columns, input columns, groups, SET entries
// Nesting of conditions, operands and sub-queries; the client refuses at
// the parse a query whose message would go deeper (qp_message_depth).
constexpr uint32_t DBV_MAX_DEPTH = 200;
constexpr uint32_t DBV_MAX_SET = 1u << 24;     // bytes of one set or input set
constexpr uint32_t DBV_MAX_ROWS = 1u << 28;    // bytes of a reply's rows

struct dbv_column_ref {
  qp_col_info info;  // first: the evaluator's column record; info.name is the column name
  int32_t table;     // the view's table number, -1 for an input column
  int32_t incol;     // input descriptor number, -1 for a table column
  int32_t func;      // of a HAVING part
};
struct dbv_hostvar_ref {
  qp_hostvar hv;
  uint8_t pos;
};
struct dbv_order_entry {
  uint16_t column;
  uint8_t desc;
};
struct dbv_body {
  std::vector<uint8_t> tables;  // 179 (sub-query bodies)
  qp_where* where = nullptr;
  bool has_where = false;
  std::vector<uint16_t> group;
  bool has_group = false;
  qp_where* having = nullptr;
  bool has_having = false;
  std::vector<dbv_order_entry> order;
  bool has_order = false;
  bool has_hints = false;
};
// An inline sub-query (48): its function, its selected column, its body.
struct dbv_subquery {
  uint8_t func;
  int32_t table;
  const char* column;
  dbv_body body;
};
struct dbv_table_entry {
  char name[9];
  uint8_t nr;
};
struct dbv_outcol {
  uint8_t kind;
  uint8_t table;
  std::string name;
  uint16_t desc;
  uint8_t type;
  uint16_t size;
  uint16_t dept;
};
struct dbv_incol {
  uint16_t desc;
  uint8_t type;
  uint16_t size;
  uint16_t dept;
};
struct dbv_update_entry {
  std::string column;
  qp_operand* value;
};
struct dbv_param {
  uint8_t pos;
  qp_operand* value;
};

// The records of one kind that a decoded message makes: they stay where
// they are made (the message's records point at each other), in blocks of
// growing size, the first made with the first record. A message uses few
// of its kinds, and a driver decodes one per request: a kind it does not
// use costs no allocation.
template <class T>
class dbv_list {
 public:
  template <class... A>
  T& emplace_back(A&&... args) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(blocks_.size() < 2 ? 4 : blocks_[blocks_.size() - 2].capacity() * 2);
    }
    size_++;
    return blocks_.back().emplace_back(std::forward<A>(args)...);
  }
  void push_back(T v) { emplace_back(std::move(v)); }
  T& back() { return blocks_.back().back(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // No records; the first block's storage stays for the next ones.
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    if (!blocks_.empty()) blocks_[0].clear();
    size_ = 0;
  }

  class iterator {
   public:
    iterator(const std::vector<std::vector<T>>* b, size_t block, size_t at) : b_(b), block_(block), at_(at) {}
    const T& operator*() const { return (*b_)[block_][at_]; }
    T& operator*() { return const_cast<T&>((*b_)[block_][at_]); }
    iterator& operator++() {
      if (++at_ == (*b_)[block_].size()) block_++, at_ = 0;
      return *this;
    }
    bool operator!=(const iterator& o) const { return block_ != o.block_ || at_ != o.at_; }

   private:
    const std::vector<std::vector<T>>* b_;
    size_t block_, at_;
  };
  // a cleared list keeps an empty first block: no record, begin() is end()
  iterator begin() const { return size_ ? iterator(&blocks_, 0, 0) : end(); }
  iterator end() const { return iterator(&blocks_, blocks_.size(), 0); }

 private:
  std::vector<std::vector<T>> blocks_;  // a block never grows beyond what it reserved
  size_t size_ = 0;
};

// The texts of a decoded message, each with its NUL where it was put
// (records point at them), in blocks that clear() keeps for the next
// message up to a bound: a message of host variables decoded again costs
// no allocation of its texts.
class dbv_texts {
 public:
  // A copy of n bytes and a NUL behind them.
  const char* add(const char* p, size_t n);
  bool empty() const { return used_ == 0; }
  void clear();

 private:
  std::vector<std::string> blocks_;  // a block never grows beyond what it reserved
  size_t used_ = 0;                  // blocks written to since the last clear
};

struct dbv_msg {
  dbv_msg() = default;
  dbv_msg(const dbv_msg&) = delete;
  dbv_msg& operator=(const dbv_msg&) = delete;
  ~dbv_msg();

  std::vector<uint32_t> breaks;
  std::vector<uint32_t> closes;
  // the statement (0: none in this message)
  int32_t statement = 0;  // 200, 212 or 213; -1 for a body without a kind
  uint16_t company = 0;
  std::vector<dbv_table_entry> tables;
  std::vector<dbv_outcol> outcols;
  std::vector<dbv_incol> incols;
  std::vector<dbv_ingroup> maps;
  int32_t nhostvars = -1;
  int32_t nsubqueries = -1;
  std::vector<dbv_update_entry> updates;
  bool has_update = false;
  uint32_t row_limit = 0;
  bool has_row_limit = false;
  uint32_t qid = 0;
  bool has_qid = false;
  dbv_body body;
  bool prepared = false;
  // parameters
  bool has_nr_rows = false;
  uint32_t nr_rows = 0;
  bool has_company = false;
  uint16_t new_company = 0;
  std::vector<dbv_param> hostvars;
  bool has_hostvars = false;
  std::vector<dbv_param> subq_results;
  bool has_subq_results = false;
  RDS* inputs = nullptr;  // 202, read with the descriptors of 172
  // The input columns of a view whose statement came earlier: the reader
  // gives them to a 202 of a message without 172 (the caller fills them in
  // before reading).
  std::vector<dbv_incol> known_incols;
  std::vector<uint16_t> allowed;
  bool has_allowed = false;
  int32_t action = 0;  // 203 fetch, 214 exec, 0 none

  // storage of the decoded records
  dbv_list<qp_operand> operands;
  dbv_list<qp_number> numbers;
  dbv_list<qp_subexpr> subs;
  dbv_list<qp_cond> conds;
  dbv_list<qp_where> nodes;
  dbv_list<qp_combined> combs;
  dbv_list<std::vector<qp_operand*>> lists;
  dbv_list<dbv_column_ref> cols;
  dbv_list<dbv_hostvar_ref> hvs;
  dbv_list<dbv_subquery> subqs;
  dbv_list<qp_compnr_oper> specs;
  dbv_list<qp_having> havings;
  dbv_texts texts;
  std::vector<RDS*> sets;
};

// Reads one message up to its 206. 0; 1 for a message read to its end but
// refused (nested deeper than DBV_MAX_DEPTH, more tables or columns than
// their bounds), to be answered as the view's error; -1 for a broken one (a bound, an unknown item, the end of input),
// after which the stream is out of step. *error says why; a message that
// is not 0 is not to be acted on.
int32_t dbv_read_message(al_stream* s, dbv_msg* m, std::string* error);
// Makes a decoded message as a new one is, for the next dbv_read_message,
// keeping the storage of what a message of host variables fills (their
// list, operands and texts, the queued BREAK and CLOSE ids), so that
// decoding one again costs no allocation of it. Records of the message
// are gone.
void dbv_msg_reset(dbv_msg* m);

// Replies (the view id of the header is the request codec's).
void dbv_reply_rows(al_stream* s, RDS* rows, bool end);
void dbv_reply_success(al_stream* s);
void dbv_reply_error(al_stream* s, uint32_t number, const char* text);
// names: n records of 10 bytes (8-byte name, BE u16 company).
void dbv_reply_missing(al_stream* s, uint32_t n, const uint8_t* names);
