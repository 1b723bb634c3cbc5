// Table bindings of a 4GL process: the link between a dictionary table,
// its record buffer, the program's column variables and the client's
// cursor; the conversion between the record buffer and the column
// variables; and the retry settings of the database built-ins.
//
// Ownership:
// - A process's bindings lie in blocks of 32 entries from its pool, newest
//   block first (process_record::db_tables). Blocks are never freed one by
//   one; they go with the pool.
// - The column-variable block (pr_columns) of a binding is one freeable
//   block of the process's pool. It holds the symbol table, array storage,
//   the record buffer and string values; bindings of one table may share
//   it (db.bind), and it is freed with the last binding that holds it.
// - The cursor is the client's; free_pr_table closes it (a slave hands it
//   to its master instead, whose transaction owns it).
//
// The cache names (process, entry), so a switch of process needs no
// invalidation; free_pr_table clears it when it names the entry freed.
// One thread.
#pragma once

#include <cstdint>
#include <string>

struct dd_key;
struct dd_table;
struct hash_table;
struct kdm_cursor;
struct process_record;
struct symbol;

// A symbol of the current process found by its name, kept while the
// process's symbol table finds the same (hash_stamp): objects load and
// free symbols while a program runs, and each of those is an insert or a
// remove. `of` is the owner's key (a binding's table). Zero: nothing kept.
struct symbol_memo {
  const hash_table* table;
  uint64_t stamp;
  const void* of;
  symbol* sym;
};
// The symbol `name` (null: none) of the current process, from the memo
// when it is current for `of`; else looked up and kept. `name` is asked for
// only then (built by the caller into `buf` of `room` bytes).
symbol* memo_symbol(symbol_memo* m, const void* of, const char* (*name)(const void* of, char* buf, size_t room));

// Binding flags.
enum : uint8_t {
  PRT_COLUMNS = 1,     // ordinary binding with column variables
  PRT_BIND = 2,        // own binding made by db.bind
  PRT_COMPANY = 4,     // db.bind was given a company
  PRT_CURSOR_CO = 8,   // actions pass no company: the cursor's holds
};

struct pr_table {
  dd_table* table;   // null: a free slot
  uint8_t* rec;      // the record buffer, int_len bytes
  void* pr_columns;  // the column-variable block; null without column variables
  kdm_cursor* cursor;
  int32_t error;     // kdm_errno after the binding's last action
  uint8_t flags;
  uint8_t parked;    // handed to the master by a slave: never found, never reused
  symbol* compnr_symbol;
  mutable symbol_memo company;  // "<table>._compnr" for pr_table_company
};

inline constexpr int PR_TABLE_BLOCK = 32;
struct pr_table_block {
  pr_table entries[PR_TABLE_BLOCK];
  pr_table_block* next;
};

// The binding of a table for a process (null: the current one). flags bit
// 0 asks for the ordinary binding with column variables (found again, or
// made with create_symbols); without it every call makes a new binding.
// Null when the dictionary does not know the table (kdm_errno as it set it).
pr_table* find_or_create_pr_table(process_record* p, const char* name, int flags);
// Creates or re-points the column variables and the record variable
// "rcd.t<table>" of the entry, fills the record buffer and the variables
// from the default row, and looks the company variable up (returned, or
// null). A program variable of a column's name whose string-ness differs
// from the dictionary's is a fatal error of the process.
symbol* create_symbols(dd_table* t, pr_table* e, process_record* p);
// Closes the cursor (a slave parks the entry with its master instead),
// frees the slot and the column block when no other binding of the table
// keeps it.
void free_pr_table(process_record* p, pr_table* e);
// The binding of the table that has column variables, or null; never creates.
pr_table* find_pr_table_columns(process_record* p, const char* name);
// The company for the entry's actions: the company variable's value, or
// -1 (none given) when the program has no such variable.
int32_t pr_table_company(const pr_table* e);
// The next entry after e (null: the first), or null at the first free
// slot; text gets "      table name '%s' cursor 0x%p\n" (room >= 64).
pr_table* pr_table_dump_next(process_record* p, pr_table* e, char* text, int room);
// A null entry is the fatal error "Wrong pr_table pointer passed\n"; false then.
bool check_pr_table(const pr_table* e);
// The variable of a column ("table.column") or record ("rcd.t<table>")
// name, binding the table on demand (the linker, get.var/put.var, forms).
// With a symbol: it must carry DD_NAME and name a dictionary column.
symbol* find_table_record(process_record* p, const char* name, symbol* s);
// The symbol by name, else by the name with its trailing '$' dropped or
// one appended (names of 30 characters or fewer).
symbol* find_symbol_dollar(const char* name);

// ---- record buffer and column variables ----
// All column variables into the record buffer; nothing without them.
void columns_to_record(pr_table* e);
// The record buffer into all column variables; nothing without them.
void record_to_columns(pr_table* e);
// The binding a record variable carries, or null for a plain variable.
pr_table* record_binding(const symbol* s);
// MOVE with a record variable on either side; each copies the smaller of
// the two sizes and refreshes the bound side. The target's size.
int32_t move_record_to_plain(symbol* target, symbol* source);
int32_t move_plain_to_record(symbol* target, symbol* source);
int32_t move_record_to_record(symbol* target, symbol* source);

// ---- retry settings ----
extern int32_t db_max_retry;   // MAX_RETRY, default 10
extern int32_t db_test_retry;  // TEST_RETRY, default 0
extern int32_t db_test_state;
// Reads MAX_RETRY and TEST_RETRY from the environment once at start-up.
void db_retry_settings();

// ---- error handling ----
// Kinds of the operation that failed; they pick the action's name.
enum : int { DBK_ROW = 1, DBK_TABLE = 2, DBK_TRANS = 3, DBK_BIND = 4, DBK_PERMISSION = 5, DBK_SQL = 6 };
// The option bits of a database built-in's call that decide what an error
// does: the program gets it (RETURN), it ends the process (REPORT), or,
// without either, the transaction restarts at its retry point.
enum : uint32_t {
  DBO_BYPASS = 0x1,  // errors of the retry class return (error.bypass)
  DBO_REPORT_NOT_FOUND = 0x2,
  DBO_REPORT_DUPLICATE = 0x8,
  DBO_REPORT_CHANGED = 0x20,
  DBO_RETURN_NOT_FOUND = 0x1000,
  DBO_RETURN_DUPLICATE = 0x2000,
  DBO_RETURN_CHANGED = 0x4000,
  DBO_RETURN_NO_REFERENCE = 0x8000,
  DBO_RETURN_REFERRED = 0x400000,
};
enum db_verdict : int {
  DBV_RETURN,       // the program gets the error
  DBV_RETRY,        // roll back and restart at retry point 1
  DBV_REPORT,       // fatal error of the process with the error's text
  DBV_LOST,         // the driver's connection is gone: stop the run time
  DBV_ROLLED_BACK,  // 850 outside the retry class
  DBV_SUBSTITUTE,   // 520: judge the failed buffered update's own error
};
// What becomes of err; pending: a buffered update of the transaction failed
// earlier. options are the built-in's option bits (DBO_*).
db_verdict db_error_verdict(int32_t err, int kind, int action, uint32_t options, bool pending);
// Judges an error of the current process. Returns 0 when the program gets
// it; otherwise it does not return: a fatal error or a jump to the retry
// point leaves by cpu_jump, a lost connection stops the run time.
int db_error_handler(const char* table, int32_t company, int32_t err, int action, uint32_t options, int32_t bypass,
                     int kind);
// "Lost connection to database engine.": log, fatal display message, stop.
[[noreturn]] void db_connection_lost();
// db_call_error: error.bypass of the program, then db_error_handler.
int db_call_error(const char* table, int32_t company, int32_t err, int action, uint32_t options, int kind);
// The value of the program's error.bypass (0 without one).
int32_t db_error_bypass();

// ---- row and transaction built-ins ----
// The row action code of a base action for lock mode 1 (locked), 2
// (delayed) or 3 (the "(51)" forms); modes 1 and 2 set *bonus to 1.
int db_index_action(int action, int32_t lock_mode, int* bonus);
// The binding a table variable names (created on first use; the variable
// then holds its handle), or null with kdm_errno 509 or 513 stored in "e".
pr_table* pr_table_from_symbol(process_record* p, symbol* var);
// A handle of type 2 first, then the table variable.
pr_table* db_find_binding(symbol* table);
// One row action on a binding: the cursor opened on first use, the column
// variables into the record before and back after, as the action's flags
// say; errors go to the handler. The outcome, as kdm_errno holds it too
// (after the handler, what the handler left there).
int32_t db_call(pr_table* e, int action, uint32_t options);
// One table action (kdm_table_action codes 1-8) on a binding; company -1:
// none given. The result, also stored in "e"; errors go to the handler.
int32_t db_table_call(pr_table* e, int action, uint32_t* argument, int32_t company);
// db.bind (table variable [, buffer]): a new binding that shares the
// ordinary binding's record buffer and column variables, or works on the
// buffer given (at least the record length, else a fatal error); its
// handle, 0 on failure with the error in "e". With a company (third
// argument) the session must be allowed there ("e" 208 otherwise); the
// binding's cursor is opened in it, and its actions pass no company.
int32_t db_bind(int argc);
// db.unbind (handle variable): frees the binding and its handle and sets the
// variable to 0; a variable that holds no binding is a fatal error.
int32_t db_unbind(symbol* var);
// db.indexinfo (table, index, parts, parts count, dupl, active): one
// triple (record offset + 1, size, type) per key part, combined parts by
// their children, while the long array has room for a whole triple; 0, -1
// no table, -2 no such key.
int32_t db_indexinfo(int argc);
// The triples of a key's leaf columns into a long array while a whole
// triple fits (else the display message, and no more): the number stored.
int32_t db_key_triples(const dd_key* k, symbol* parts);
// db.nr.indices (table, count) and db.row.length (table, length): 0 or -1.
int32_t db_table_fact(int argc, bool length);
// Body of the row built-ins: the result, also stored in "e".
int32_t db_op(int action, int argc, int bonus);

// The run time's shared transaction "tolvex(main)", started when not yet:
// its id, or 0.
int32_t db_main_transaction();
// The reader of the session dictionary ttadv999 for the virtual machine
// (session_row_reader, mr_session.h).
int db_session_rows(int mode, const char* key, const char** data);
// The process's transaction record (own, global "tolvex(main)" or the
// master's), made on first use: 0, or -1 when none could be made.
int ensure_db_session(process_record* p);
// commit (1, bonus 2), readonly (2, 0) and abort (3, 2); the result.
int32_t db_trans_op(int action, int bonus);
bool db_transaction_is_on();
// At process end: an open transaction with updates is aborted with a
// message, one only started is committed; the bindings are released.
void end_transactions(process_record* p);

// ---- record conversion built-ins ----
// db.record.to.columns / db.columns.to.record (table): 0, -1 no table (or
// the table id -1), -2 no ordinary binding for a db.bind handle's buffer.
int db_extract(int argc, void (*conversion)(pr_table*));
// db.set.to.default (table): the default row into the record and the
// column variables; 0 or -1.
int32_t db_set_to_default(int argc);

// ---- table checks ----
// The client's reference checks go through db_fun_hooks.h (db_ref_...).
// Bodies of the check built-ins (their results).
int32_t db_get_physical_compnr(int argc);
int32_t db_check_restricted(int argc);
int32_t db_ref_handle_mode(int argc);
int32_t db_permission(int argc);
int32_t db_get_old_row(int argc);
int32_t db_check_row_domains(int argc);
int32_t db_detail_error(int argc);

struct builtin_impl;
extern const builtin_impl db_builtins[];
extern const builtin_impl db_check_builtins[];
extern const builtin_impl rdi_builtins[];
// Installs the database built-ins (beside bi_register_all).
void dbfun_register();
