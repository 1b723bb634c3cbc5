// The row built-ins of a 4GL process (db.first ... db.check.row.changed),
// the transaction built-ins and the small error built-ins: each finds the
// table's binding, opens its cursor on first use, converts between the
// column variables and the record buffer and hands errors to the handler.
#include <cstring>
#include <string>

#include "dbfun/db_proc.h"
#include "builtins/bi_builtins.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/dom_fun.h"
#include "dbfun/kdm_fun.h"
#include "dbfun/sql_fun.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// Row action codes by base action: {base, lock mode 1, 2, 3}; 0 keeps the base.
struct lock_variants {
  int base, locked, delayed, r51;
};
// Base 7 becomes 8, 34 or 54 in lock modes 1, 2 and 3. Some writes have no separate form for a
// mode and repeat the base, as 22 does in modes 1 and 2; 43 has no variants at all.
constexpr lock_variants k_variants[] = {
    {1, 2, 31, 51},   {3, 4, 32, 52},   {5, 6, 33, 53},   {7, 8, 34, 54},   {9, 10, 35, 55},
    {11, 12, 36, 56}, {13, 14, 37, 57}, {15, 16, 38, 58}, {17, 18, 39, 59}, {19, 20, 40, 60},
    {21, 21, 41, 61}, {22, 22, 22, 62}, {23, 23, 42, 63}, {43, 0, 0, 0},
};

void set_result(process_record* p, int32_t err, const pr_table* e) {
  put_predef_lval(0, err);
  if (p) db_of(p)->error = err;
  // The table name is set only on an error, so after a success predefined variable 4 still names
  // the table of the last failure.
  if (err && e && e->table) put_predef_sval(4, e->table->name);
}

// Opens the binding's cursor in the process's transaction, over its record
// buffer (no columns bound: the client reads and writes the whole record).
// 0, or -1 with kdm_errno also in the binding's error.
int open_cursor(process_record* p, pr_table* e, int32_t company) {
  kdm_host_column whole{};
  // The record buffer is handed over at the open, so e->rec must be settled before this is called;
  // db_bind therefore chooses the buffer first.
  whole.address = e->rec;
  int32_t id = db_transaction_id(p);
  if (kdm_open(&e->cursor, e->table->name, company, &whole, 0, id) == 0) return 0;
  // Cleared so that a later action sees an unopened binding and tries again.
  e->cursor = nullptr;
  e->error = kdm_errno;
  return -1;
}

}  // namespace

int db_index_action(int action, int32_t lock_mode, int* bonus) {
  for (const lock_variants& v : k_variants) {
    if (v.base != action) continue;
    int code = lock_mode == 1 ? v.locked : lock_mode == 2 ? v.delayed : lock_mode == 3 ? v.r51 : 0;
    // Modes 1 and 2 ask for the bonus even where the code stays the same. Otherwise the caller's
    // value stands, so a write that started with 1 keeps it in mode 3.
    if ((lock_mode == 1 || lock_mode == 2) && bonus) *bonus = 1;
    return code ? code : action;
  }
  // An action without a row in the table is passed through unchanged, whatever the lock mode.
  return action;
}

int32_t db_error_bypass() {
  // The memo is static, so the symbol found can be remembered between calls, while its value is
  // read afresh each time. A program without the variable counts as not bypassing.
  static symbol_memo memo{};
  symbol* s = memo_symbol(&memo, nullptr, [](const void*, char*, size_t) { return "error.bypass"; });
  return s ? get_ival(s) : 0;
}

// Adds the program's current error.bypass to the arguments, so callers need not look it up. The
// call may throw; anything that must be kept has to be stored before it.
int db_call_error(const char* table, int32_t company, int32_t err, int action, uint32_t options, int kind) {
  return db_error_handler(table, company, err, action, options, db_error_bypass(), kind);
}

pr_table* pr_table_from_symbol(process_record* p, symbol* var) {
  p = p ? p : proces_header;
  const char* name = var ? var->name : nullptr;
  pr_table* e = nullptr;
  if (!name || !*name) {
    kdm_errno = DBC_E_NO_DD;
  } else {
    // The first character of the variable's name is not part of the table name and is skipped.
    e = find_or_create_pr_table(p, name + 1, PRT_COLUMNS);
    // A failure without a number would look like success to the program, so it gets a general
    // cursor error.
    if (!e && !kdm_errno) kdm_errno = KDM_E_BAD_CURSOR;
  }
  if (!e) {
    put_predef_lval(0, kdm_errno);
    db_of(p)->error = kdm_errno;
    return nullptr;
  }
  // The handle is stored in the variable, so the next db_find_binding finds the binding directly
  // and not by name. If no handle can be given, the variable stays unchanged and the binding is
  // still returned for this call.
  if (int32_t h = handle_register(2, e)) put_lval(var, h);
  return e;
}

pr_table* db_find_binding(symbol* table) {
  if (!table) return nullptr;
  // A number that no longer leads to a binding, such as the 0 left by db_unbind, falls through to
  // the lookup by name, which registers a new handle in the variable.
  if (table->flags & (SYMF_LONG | SYMF_DOUBLE))
    if (auto* e = static_cast<pr_table*>(handle_lookup(2, get_ival(table)))) return e;
  return pr_table_from_symbol(nullptr, table);
}

// Runs one row action from variables to variables: session, cursor, columns into the buffer, the
// action, then the buffer back into the columns. The result is the error that stands after the
// handler, and the handler may also leave by exception. The binding must not be null.
int32_t db_call(pr_table* e, int action, uint32_t options) {
  process_record* p = proces_header;
  db_ref_clear_table_name_buffer();
  ensure_db_session(p);
  // The first lock mode 3 write arms the commit test. The state moves only from 0 to 1 here, so
  // later writes do not arm it again.
  if (db_test_retry > 0 && db_test_state == 0 && (action == KDM_A_DELETE_51 || action == KDM_A_INSERT_51 || action == KDM_A_UPDATE_51)) db_test_state = 1;
  kdm_errno = 0;
  // With a company bound to the cursor, -1 is kept and sent on as 0xFFFF, which leaves the choice
  // to the cursor. Other bindings name their company for each action, so one cursor can serve
  // changing companies.
  int32_t company = (e->flags & PRT_CURSOR_CO) ? -1 : pr_table_company(e);
  if (!e->cursor) {
    // The row action clears the error detail itself; what fails before it
    // must not report the last action's.
    kdm_detail_clear();
    // Such a binding gets its cursor only in db_bind, where the process's company is switched for
    // the open. Opening it here would use the wrong company, so the call fails at once without
    // asking the error handler.
    if (e->flags & PRT_CURSOR_CO) {
      kdm_errno = KDM_E_BAD_CURSOR;
      Log_mesg(LOG_HERE, "row.action", 1, "No cursor for %s (error %d)", e->table ? e->table->name : "(null)", KDM_E_BAD_CURSOR);
      return KDM_E_BAD_CURSOR;
    }
    int32_t open_co = company < 0 ? p->company : company;
    if (open_cursor(p, e, open_co) != 0) {
      db_call_error(e->table->name, open_co, kdm_errno, action, 0, DBK_ROW);
      return kdm_errno;
    }
  }
  uint32_t flags = row_action_flags(action);
  // Whether the action takes a row is a property of its code; other actions skip the conversion
  // and leave the buffer as it is.
  if (flags & KDM_F_ROW_IN) columns_to_record(e);
  uint16_t co = company < 0 ? 0xFFFF : static_cast<uint16_t>(company);
  kdm_row_action(e->cursor, action, options, co);
  int32_t err = kdm_errno;
  if (dbg_flags & DBG_dbgkdmact)
    Log_mesg(LOG_HERE, "kdm_fun", 0, "%s on %s stree %d err %d\n", row_action_name(action), e->table->name,
             db_transaction_id(p), err);
  // Stored before the handler is called, because the handler may throw and the binding's error
  // must be set by then.
  e->error = err;
  if (err == 0) {
    // The variables are refreshed only after a successful read, so a failed one leaves the
    // program's values as they were.
    if (flags & KDM_F_READ) record_to_columns(e);
    return 0;
  }
  // For the error text the real company is taken from the cursor; 0xFFFF there still means unknown
  // and stays -1.
  if (company < 0) company = cursor_compnr(e->cursor) == 0xFFFF ? -1 : cursor_compnr(e->cursor);
  db_call_error(e->table->name, company, err, action, options, DBK_ROW);
  // The handler may have rolled back or been bypassed: its outcome stands.
  return kdm_errno;
}

// The argument goes both ways: db_table_op fills it and reads the row count from it afterwards.
// Unlike db_call, this returns the error of the action itself, whatever kdm_errno is after the
// handler.
int32_t db_table_call(pr_table* e, int action, uint32_t* argument, int32_t company) {
  process_record* p = proces_header;
  kdm_detail_clear();
  db_ref_clear_table_name_buffer();
  ensure_db_session(p);
  kdm_errno = 0;
  e->error = 0;
  if (!e->cursor) {
    if (company < 0) company = p->company;
    if (open_cursor(p, e, company) != 0) {
      int32_t err = kdm_errno;
      db_call_error(e->table->name, company, err, action, 0, DBK_TABLE);
      // The handler may have changed kdm_errno by a rollback; the caller gets the reason why the
      // open failed.
      kdm_errno = err;
      set_result(p, err, nullptr);
      return err;
    }
  } else if (e->flags & PRT_CURSOR_CO) {
    // A company fixed at the bind overrules the one passed in.
    company = -1;
  }
  uint16_t co = company < 0 ? 0xFFFF : static_cast<uint16_t>(company);
  kdm_table_action(e->cursor, action, argument, co);
  if (dbg_flags & DBG_dbgkdmact)
    Log_mesg(LOG_HERE, "kdm_fun", 0, "%s on %s stree %d err %d\n", table_action_name(action), e->table->name,
             db_transaction_id(p), kdm_errno);
  int32_t err = kdm_errno;
  e->error = err;
  if (err) {
    if (company < 0) company = cursor_compnr(e->cursor) == 0xFFFF ? -1 : cursor_compnr(e->cursor);
    db_call_error(e->table->name, company, err, action, 0, DBK_TABLE);
  }
  set_result(p, err, e);
  return err;
}

// Returns the handle of a new binding, or 0. The arguments are the table, an optional buffer and
// an optional company. The binding either shares record and columns with the table's main binding
// or works on the program's own buffer without column variables.
int32_t db_bind(int argc) {
  process_record* p = proces_header;
  ensure_db_session(p);
  kdm_errno = 0;
  // Ten bytes hold the leading character, up to eight characters of table name and the terminator.
  char text[10] = {};
  if (argc < 1 || argc > 3 || acc_sval(arg(0), text, sizeof text, 1, "db.bind") < 0 || !text[0]) {
    put_predef_lval(0, -1);
    return 0;
  }
  const char* name = text + 1;
  symbol* buffer = argc >= 2 ? arg(1) : nullptr;
  // The table's own record variable counts as sharing: for "txyz100" that is a buffer named
  // "rcd.txyz100". The leading character belongs to this name, although it is skipped for the
  // table.
  bool record_var = buffer && buffer->name && std::string(buffer->name) == std::string("rcd.") + text;
  bool share = argc == 1 || record_var;
  // With a company the binding works in it: the session must be allowed
  // there; the process's company is switched for the open and back after.
  int32_t previous = -1;
  if (argc == 3) {
    // Returns the previous company, or a negative value when the switch is refused. Then nothing
    // has been changed and nothing needs restoring.
    previous = set_process_company(get_lval_arg(arg(2)));
    if (previous < 0) {
      put_predef_lval(0, KDM_E_NOT_ALLOWED);
      db_of(p)->error = KDM_E_NOT_ALLOWED;
      return 0;
    }
    // The flags are compared as a whole, so only a variable with the string flag and no other bit
    // selects sharing here.
    share = share || buffer->flags == SYMF_STRING;
  }
  // Has to run on every way out after the switch, also before a throw; otherwise the process would
  // go on in the wrong company.
  auto restore = [&] {
    if (previous >= 0) p->company = static_cast<uint16_t>(previous);
  };
  pr_table* e = find_or_create_pr_table(p, name, PRT_BIND);
  if (!e) {
    if (!kdm_errno) kdm_errno = KDM_E_BAD_CURSOR;
    Log_mesg(LOG_HERE, "db.bind", 1, "No table for %s (error %d)", text, kdm_errno);
  } else {
    // Marks the company as fixed in the cursor. From now on db_call sends 0xFFFF and refuses to
    // reopen a missing cursor.
    if (argc == 3) e->flags |= PRT_COMPANY | PRT_CURSOR_CO;
    pr_table* main = share ? find_or_create_pr_table(p, name, PRT_COLUMNS) : nullptr;
    if (main) {
      // Both bindings now use one buffer and one set of variables, so a row read through either
      // shows up in the same columns.
      e->rec = main->rec;
      e->pr_columns = main->pr_columns;
    } else {
      void* at = nullptr;
      int32_t length = 0;
      if (!buffer || symbol_value_span(buffer, &at, &length) < 0 || !at) {
        // The half-made binding is taken off its table before the exception leaves this function.
        e->table = nullptr;
        restore();
        process_fatal_error("record_buf not defined");
        throw cpu_jump{};
      }
      // The client reads and writes whole records of int_len bytes, so a shorter buffer would be
      // overrun. A buffer of 90 bytes for an int_len of 100 is fatal.
      if (e->table->int_len > length) {
        // Kept for the message, because the table pointer is cleared before it is written.
        int32_t need = e->table->int_len;
        e->table = nullptr;
        restore();
        process_fatal_error("buffer size error int_len %d length %d", need, length);
        throw cpu_jump{};
      }
      e->rec = static_cast<uint8_t*>(at);
    }
    if (open_cursor(p, e, p->company) != 0) {
      int32_t company = p->company;
      // The handler may throw, so the company is put back first. Setting previous to -1 then turns
      // the second restore below into a no-op.
      restore();
      previous = -1;
      db_call_error(e->table->name, company, kdm_errno, 0, 0, DBK_BIND);
    }
    // If the handler returns after a failed open, the binding is kept and still gets a handle, so
    // the program must look at the error as well as at the result.
    e->error = kdm_errno;
  }
  restore();
  int32_t h = 0;
  if (e) {
    h = handle_register(2, e);
    if (!h) kdm_errno = DBC_E_NOMEM;
  }
  put_predef_lval(0, kdm_errno);
  db_of(p)->error = kdm_errno;
  return h;
}

int32_t db_unbind(symbol* var) {
  int32_t h = get_ival(var);
  auto* e = static_cast<pr_table*>(handle_lookup(2, h));
  // A handle that does not lead to a usable binding ends the current execution by exception,
  // before anything is freed.
  if (!check_pr_table(e)) throw cpu_jump{};
  // The binding is freed and its handle released before the variable is set to 0, so the variable
  // does not go on carrying a handle to freed memory.
  free_pr_table(nullptr, e);
  handle_release(2, h);
  put_lval(var, 0);
  return 0;
}

namespace {
// Appends the triples of a key part (a combined one by its children);
// false once the array is full.
bool index_parts(const dd_column* c, int32_t* parts, int32_t room, int32_t* used) {
  if (c->type == DD_COMBINED) {
    if (c->children)
      for (dd_column** k = c->children; *k; k++)
        if (!index_parts(*k, parts, room, used)) return false;
    return true;
  }
  // A triple is written whole or not at all. An array of 7 longs takes two parts, and the third
  // brings the message and ends the listing.
  if (room - *used < 3) {
    mr_send_message(proces_header ? proces_header->pid : 0, 3, "Not enough space to store index information");
    return false;
  }
  // The program counts positions from 1, so a column at offset 0 is given as 1.
  parts[(*used)++] = c->offset + 1;
  parts[(*used)++] = c->size;
  parts[(*used)++] = c->type;
  return true;
}
}  // namespace

int32_t db_key_triples(const dd_key* k, symbol* parts) {
  // Anything but an array of longs counts as having no room, so the first part already fails and
  // nothing is written through the pointer.
  int32_t room = (parts->flags & SYMF_ARRAY) && (parts->flags & SYMF_LONG) ? parts->size : 0;
  int32_t used = 0;
  if (k->parts)
    for (dd_column** c = k->parts; *c; c++)
      if (!index_parts(*c, parts->value.lp, room, &used)) break;
  // The number of triples stored, which is lower than the number of key parts when the array was
  // too small.
  return used / 3;
}

// The program receives the triples, their count, and the key's dupl and active values in arguments
// 2 to 5. -1 means that the table was not found or fewer than six arguments were given, -2 an
// unknown key; in both cases the outputs stay untouched.
int32_t db_indexinfo(int argc) {
  pr_table* e = argc >= 6 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return -1;
  dd_key* k = dd_find_key(e->table, get_lval_arg(arg(1)));
  if (!k) return -2;
  put_ival(arg(3), db_key_triples(k, arg(2)));
  put_ival(arg(4), k->dupl);
  put_ival(arg(5), k->active);
  return 0;
}

int32_t db_table_fact(int argc, bool length) {
  pr_table* e = argc >= 2 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return -1;
  put_ival(arg(1), length ? e->table->int_len : e->table->nkeys);
  return 0;
}

int32_t db_op(int action, int argc, int bonus) {
  pr_table* e = argc > 0 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return kdm_errno ? kdm_errno : KDM_E_BAD_CURSOR;
  uint32_t options = 0;
  // With the table alone the action runs without lock or options. The second argument may replace
  // the action code and raise the bonus, the third gives the options.
  if (argc == 2 || argc == 3) {
    action = db_index_action(action, get_lval_arg(arg(1)), &bonus);
    if (argc == 3) options = static_cast<uint32_t>(get_lval_arg(arg(2)));
  }
  // The bypass also goes along as an option, so the row action itself is told, not only the
  // handler.
  if (db_error_bypass()) options |= DBO_BYPASS;
  int32_t err = db_call(e, action, options);
  // Runs after the handler has had its say, so the program sees the same number in the result, in
  // predefined variable 0 and in db.error.
  set_result(proces_header, err, e);
  if (bonus == 1) add_bonus_ticks();
  return err;
}

namespace {

#define DB_ROW_BUILTIN(fn, action, bonus) \
  int fn(int argc) {                      \
    ret_lval(db_op(action, argc, bonus)); \
    return 0;                             \
  }
// Reads start without a bonus and earn it through lock mode 1 or 2; the three writes start with 1
// and so get it in any case.
DB_ROW_BUILTIN(bi_db_first, KDM_A_FIRST, 0)
DB_ROW_BUILTIN(bi_db_last, KDM_A_LAST, 0)
DB_ROW_BUILTIN(bi_db_next, KDM_A_NEXT, 0)
DB_ROW_BUILTIN(bi_db_prev, KDM_A_PREV, 0)
DB_ROW_BUILTIN(bi_db_gt, KDM_A_GT, 0)
DB_ROW_BUILTIN(bi_db_ge, KDM_A_GE, 0)
DB_ROW_BUILTIN(bi_db_eq, KDM_A_EQ, 0)
DB_ROW_BUILTIN(bi_db_curr, KDM_A_CURR, 0)
DB_ROW_BUILTIN(bi_db_lt, KDM_A_LT, 0)
DB_ROW_BUILTIN(bi_db_le, KDM_A_LE, 0)
DB_ROW_BUILTIN(bi_db_delete, KDM_A_DELETE, 1)
DB_ROW_BUILTIN(bi_db_insert, KDM_A_INSERT, 1)
DB_ROW_BUILTIN(bi_db_update, KDM_A_UPDATE, 1)
#undef DB_ROW_BUILTIN

int bi_db_check_row_changed(int argc) {
  // Passes an argument count of at most 1, so further arguments are not taken as lock mode or
  // options.
  ret_lval(db_op(KDM_A_CHECK_ROW_CHANGED, argc > 0 ? 1 : 0, 0));
  return 0;
}

// The table-action built-ins: (table [, ...]) as the action wants its
// argument and company.
int32_t db_table_op(int action, int argc) {
  ensure_db_session(proces_header);
  pr_table* e = argc > 0 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return kdm_errno;
  // A missing argument reads as -1, which further on means "no company given".
  auto num = [&](int i) { return argc > i ? get_lval_arg(arg(i)) : -1; };
  uint32_t argument = 0;
  int32_t company = -1;
  switch (action) {
    case KDM_T_CREATE_INDEX:
    case KDM_T_DROP_INDEX:
    case KDM_T_CHANGE_ORDER: argument = static_cast<uint32_t>(num(1)), company = num(2); break;
    case KDM_T_CLEAR_TABLE: argument = argc > 1 ? static_cast<uint32_t>(num(1)) : 0, company = num(2); break;
    case KDM_T_DROP_TABLE:
      // The second argument has two meanings, told apart by its size: (table, 100) drops in
      // company 100, while (table, 1000, 100) passes 1000 as the argument and 100 as the company.
      if (argc > 1 && num(1) > 999) argument = static_cast<uint32_t>(num(1)), company = num(2);
      else company = num(1);
      break;
    case KDM_T_NR_ROWS: argument = static_cast<uint32_t>(num(1)), company = num(2); break;
    default: company = num(1); break;
  }
  // A company must fit 16 bits; a larger number is treated as not given, so it is not cut down to
  // some other company.
  if (company > 0xFFFF) company = -1;
  int32_t err = db_table_call(e, action, &argument, company);
  // The count comes back in the variable that was the input, and only on success, so a failed call
  // leaves it as it was.
  if (err == 0 && action == KDM_T_NR_ROWS && argc > 1) put_ival(arg(1), static_cast<int32_t>(argument));
  return err;
}

#define DB_TABLE_BUILTIN(fn, action)     \
  int fn(int argc) {                     \
    ret_lval(db_table_op(action, argc)); \
    return 0;                            \
  }
// These numbers are compared with the KDM_T_ codes in db_table_op and must stay in step with them.
DB_TABLE_BUILTIN(bi_create_index, 1)
DB_TABLE_BUILTIN(bi_drop_index, 2)
DB_TABLE_BUILTIN(bi_change_order, 3)
DB_TABLE_BUILTIN(bi_create_table, 4)
DB_TABLE_BUILTIN(bi_clear_table, 5)
DB_TABLE_BUILTIN(bi_drop_table, 6)
DB_TABLE_BUILTIN(bi_lock_table, 7)
DB_TABLE_BUILTIN(bi_nr_rows, 8)
#undef DB_TABLE_BUILTIN

int bi_db_bind(int argc) {
  ret_lval(db_bind(argc));
  return 0;
}
int bi_db_unbind(int argc) {
  ret_lval(argc > 0 ? db_unbind(arg(0)) : -1);
  return 0;
}

int bi_db_indexinfo(int argc) {
  ret_lval(db_indexinfo(argc));
  return 0;
}
int bi_db_nr_indices(int argc) {
  ret_lval(db_table_fact(argc, false));
  return 0;
}
int bi_db_row_length(int argc) {
  ret_lval(db_table_fact(argc, true));
  return 0;
}

int bi_commit(int) {
  ret_lval(db_trans_op(1, 2));
  return 0;
}
int bi_abort(int) {
  ret_lval(db_trans_op(3, 2));
  return 0;
}
int bi_readonly(int) {
  ret_lval(db_trans_op(2, 0));
  return 0;
}
int bi_is_on(int) {
  ret_lval(db_transaction_is_on() ? 1 : 0);
  return 0;
}
int bi_set_transaction(int) {
  // Mode 2 marks a process working in another's transaction and is kept: db_error_handler relies
  // on it to leave that transaction alone.
  if (db_of(proces_header)->mode != 2) db_of(proces_header)->mode = 0;
  ret_lval(0);
  return 0;
}
int bi_set_notransaction(int) {
  if (db_of(proces_header)->mode != 2) db_of(proces_header)->mode = 1;
  ret_lval(0);
  return 0;
}
int bi_set_child_transaction(int argc) {
  // Stored before the session is ensured, so that a session set up by that call already finds it.
  db_of(proces_header)->shares_parent = argc > 0 ? static_cast<uint32_t>(get_lval_arg(arg(0))) : 0;
  ensure_db_session(proces_header);
  ret_lval(0);
  return 0;
}
int bi_db_schedule(int) {
  for (int i = 0; i < 3; i++) dbc_schedule();
  ret_lval(0);
  return 0;
}
int bi_db_error(int argc) {
  if (argc == 0) {
    ret_lval(db_of(proces_header)->error);
  } else if (argc == 1) {
    // Looks up the handle only, without the fallback by name, so asking for an error never creates
    // a binding. An unknown handle gives -1.
    auto* e = static_cast<pr_table*>(handle_lookup(2, get_ival(arg(0))));
    ret_lval(e ? e->error : -1);
  } else {
    process_fatal_error("Argument problem in db_error");
    ret_lval(-1);
  }
  return 0;
}
int bi_db_max_retry(int) {
  ret_lval(db_max_retry);
  return 0;
}
int bi_db_record_to_columns(int argc) {
  ret_lval(db_extract(argc, record_to_columns));
  return 0;
}
int bi_db_columns_to_record(int argc) {
  ret_lval(db_extract(argc, columns_to_record));
  return 0;
}
int bi_db_set_to_default(int argc) {
  ret_lval(db_set_to_default(argc));
  return 0;
}

}  // namespace

// The strings are the names 4GL programs call, so changing one breaks its callers. The pair of
// nulls ends the list.
const builtin_impl db_builtins[] = {
    {"db.first", bi_db_first},
    {"db.last", bi_db_last},
    {"db.next", bi_db_next},
    {"db.prev", bi_db_prev},
    {"db.gt", bi_db_gt},
    {"db.ge", bi_db_ge},
    {"db.eq", bi_db_eq},
    {"db.curr", bi_db_curr},
    {"db.lt", bi_db_lt},
    {"db.le", bi_db_le},
    {"db.delete", bi_db_delete},
    {"db.insert", bi_db_insert},
    {"db.update", bi_db_update},
    {"db.check.row.changed", bi_db_check_row_changed},
    {"db.create.index", bi_create_index},
    {"db.drop.index", bi_drop_index},
    {"db.change.order", bi_change_order},
    {"db.create.table", bi_create_table},
    {"db.clear.table", bi_clear_table},
    {"db.drop.table", bi_drop_table},
    {"db.lock.table", bi_lock_table},
    {"db.nr.rows", bi_nr_rows},
    {"commit.transaction", bi_commit},
    {"abort.transaction", bi_abort},
    {"set.transaction.readonly", bi_readonly},
    {"db.transaction.is.on", bi_is_on},
    {"db.set.transaction", bi_set_transaction},
    {"db.set.notransaction", bi_set_notransaction},
    {"db.set.child.transaction", bi_set_child_transaction},
    {"db.schedule", bi_db_schedule},
    {"db.error", bi_db_error},
    {"db.max.retry", bi_db_max_retry},
    {"db.indexinfo", bi_db_indexinfo},
    {"db.nr.indices", bi_db_nr_indices},
    {"db.row.length", bi_db_row_length},
    {"db.bind", bi_db_bind},
    {"db.unbind", bi_db_unbind},
    {"db.record.to.columns", bi_db_record_to_columns},
    {"db.columns.to.record", bi_db_columns_to_record},
    {"db.set.to.default", bi_db_set_to_default},
    {nullptr, nullptr},
};

// Runs one conversion for a binding, also one without column variables of its own. Returns 0 when
// done, -1 without a usable table and -2 when the table's main binding cannot be had.
int db_extract(int argc, void (*conversion)(pr_table*)) {
  if (argc < 1) return -1;
  symbol* t = arg(0);
  // Tested before the lookup, whose fallback by name could otherwise turn the bad id into a new
  // binding.
  if ((t->flags & SYMF_LONG) && get_ival(t) == -1) {
    Log_mesg(LOG_HERE, "kdm_fun", 0, "db_extract: Invalid Table Id (-1) specified (Table %s)\n", t->name);
    return -1;
  }
  pr_table* e = db_find_binding(t);
  if (!e) return -1;
  if (e->pr_columns) {
    conversion(e);
    return 0;
  }
  pr_table* main = find_or_create_pr_table(nullptr, e->table->name, PRT_COLUMNS);
  if (!main) {
    Log_mesg(LOG_HERE, "kdm_fun", 0, "db_extract Dest tabel %s not found\n", e->table->name);
    return -2;
  }
  // The main binding has the variables, this one the data. Its buffer is lent to the main binding
  // for one conversion and must be taken back, or the next use of the main binding would work on
  // the wrong record.
  uint8_t* saved = main->rec;
  main->rec = e->rec;
  conversion(main);
  main->rec = saved;
  return 0;
}

int32_t db_set_to_default(int argc) {
  pr_table* e = argc > 0 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return -1;
  // The copy is limited to the record. A default row of 60 bytes for an int_len of 80 leaves the
  // last 20 bytes as they were.
  std::memcpy(e->rec, e->table->defrow, std::min<size_t>(e->table->defrow_len, static_cast<size_t>(e->table->int_len)));
  // Shows the defaults in the column variables; for a binding without columns only the buffer
  // changes.
  record_to_columns(e);
  return 0;
}

// Makes the built-ins known to the interpreter, so it has to run before a program calls one of
// them.
void dbfun_register() {
  builtin_install_list(db_builtins);
  builtin_install_list(db_check_builtins);
  builtin_install_list(dom_builtins);
  builtin_install_list(rdi_builtins);
  builtin_install_list(sql_builtins);
  sql_fun_install();
}
