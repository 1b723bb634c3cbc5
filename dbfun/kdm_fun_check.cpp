// The table checks of a 4GL process: physical companies, reference and
// permission checks, the delayed-lock old row, the domain check of a
// binding's row and the error texts of the last failed action.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbfun/db_proc.h"
#include "builtins/bi_builtins.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_chkres.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_domain.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// The service table marks "no company" with 0xFFFF, while check_restricted wants -1 for it: 0xFFFF
// becomes -1, company 12 goes through as 12. A given text is overwritten on every call, with an
// empty string when nothing was reported, so the message of an earlier check cannot linger.
int client_restriction(kdm_cursor* d, int32_t mode, uint8_t* record, std::string* text, uint16_t company) {
  const char* found = nullptr;
  int r = check_restricted(d, mode, company == 0xFFFF ? -1 : company, record, &found);
  if (text) text->assign(found ? found : "");
  return r;
}
const char* client_ref_text() { return ref_last_error(); }

// The entries are matched by position, so their order must follow the members of db_ref_services.
// The same table is the start value of db_fun_hook_live and the fallback handed to al_hook_fill.
constexpr db_ref_services k_client_refs = {client_restriction, check_ref_handle_mode, client_ref_text, ref_clear_last_error};
int32_t no_form(symbol*, symbol*) { return 1; }
constexpr db_form_hooks k_forms = {no_form};

// An error has two readers: the program's predefined variable 0 and the process field that
// db.error returns without arguments. Both must be set together; without a current process only
// the variable can be.
void set_error(int32_t err) {
  put_predef_lval(0, err);
  if (proces_header) db_of(proces_header)->error = err;
}

// A name argument: text of at most max characters, trailing blanks removed.
std::string name_arg(int i, int max, const char* who) {
  // One byte more than max keeps room for the terminator, and the buffer starts zeroed so that it
  // can be returned as a C string. A failed read yields the empty name, which callers must test
  // for or pass on knowingly.
  std::vector<char> buf(static_cast<size_t>(max) + 1, '\0');
  if (acc_sval(arg(i), buf.data(), max + 1, 1 | 2, who) < 0) return {};
  return buf.data();
}

// The binding's cursor, opened on first use for the binding's company
// (none: the process's); null on failure with kdm_errno in the binding's
// error, after the error handler has judged it with kind and the company
// to report.
kdm_cursor* binding_cursor(pr_table* e, int32_t company, int kind, int32_t report_company) {
  if (e->cursor) return e->cursor;
  process_record* p = proces_header;
  // A negative company stands for the process's own: -1 in a process of company 100 opens company
  // 100.
  int32_t open_co = company < 0 ? p->company : company;
  kdm_host_column whole{};
  whole.address = e->rec;
  int32_t id = db_transaction_id(p);
  if (kdm_open(&e->cursor, e->table->name, open_co, &whole, 0, id) == 0) return e->cursor;
  // Back to null, so that the next call tries the open again instead of returning a cursor that
  // never came to be.
  e->cursor = nullptr;
  // The error is kept aside because the handler may roll back and change kdm_errno. It is put back
  // afterwards for callers such as db_permission, which read it once null is returned. The handler
  // may also throw and not come back at all.
  int32_t err = kdm_errno;
  e->error = err;
  db_call_error(e->table->name, report_company, err, 0, 0, kind);
  kdm_errno = err;
  return nullptr;
}

// Only a long variable is tested, since only there can -1 stand for a table id; a variable of
// another type passes and is left to the normal lookup.
bool invalid_table_id(symbol* t, const char* who) {
  if (!(t->flags & SYMF_LONG) || get_ival(t) != -1) return false;
  Log_mesg(LOG_HERE, "kdm_fun", 0, "%s: Invalid Table Id (-1) specified (Table %s)\n", who, t->name);
  return true;
}

}  // namespace

// Starts out with the client's own functions, so the checks work even before db_fun_hooks_install
// has run.
db_fun_hook_tables db_fun_hook_live = {k_forms, k_client_refs};

void db_fun_hooks_install(const db_fun_hooks& h) {
  al_hook_fill(&db_fun_hook_live.forms, h.forms, k_forms);
  al_hook_fill(&db_fun_hook_live.refs, h.refs, k_client_refs);
}

int32_t db_get_physical_compnr(int argc) {
  kdm_errno = 0;
  if (argc < 2) kdm_errno = 102;
  uint16_t physical = 0xFFFF;
  // The lookup is skipped after a missing argument, so the 102 set above is not replaced by a
  // later error.
  if (!kdm_errno) {
    std::string name = name_arg(0, 8, "db.get.physical.compnr");
    physical = get_physical_compnr(name.c_str(), get_lval_arg(arg(1)));
    // 0xFFFF means that no company was found. An error number set by the lookup itself wins; 519
    // only fills in when it left none.
    if (physical == 0xFFFF && !kdm_errno) kdm_errno = 519;
  }
  // Also runs on success, where it stores 0 and so clears the error of an earlier call.
  set_error(kdm_errno);
  return kdm_errno ? -1 : physical;
}

int32_t db_check_restricted(int argc) {
  if (argc < 3) return -1;
  symbol* t = arg(0);
  pr_table* e = nullptr;
  // A numeric variable is first tried as a handle. If that gives nothing, the variable's name
  // decides, without its first character: "txyz100" leads to table "xyz100".
  if (t->flags & (SYMF_LONG | SYMF_DOUBLE)) e = static_cast<pr_table*>(handle_lookup(2, get_ival(t)));
  if (!e && t->name && t->name[0]) e = find_or_create_pr_table(nullptr, t->name + 1, PRT_COLUMNS);
  if (!e) {
    Log_mesg(LOG_HERE, "check_restricted", 0, "find_or_creat for %s failed", t->name ? t->name : "");
    return -1;
  }
  ensure_db_session(proces_header);
  // A binding made by db.bind with a company has its company fixed in the cursor. Here -1 means
  // "use the cursor's", and such a binding cannot be opened afresh below because the company
  // chosen at the bind is no longer at hand.
  int32_t company = (e->flags & PRT_CURSOR_CO) ? -1 : pr_table_company(e);
  if (!e->cursor && (e->flags & PRT_CURSOR_CO)) {
    kdm_errno = 509;
    Log_mesg(LOG_HERE, "row.action", 1, "No cursor for %s (error %d)", e->table->name, 509);
    return -1;
  }
  kdm_cursor* d = binding_cursor(e, company, DBK_ROW, company);
  if (!d) return -1;
  std::string text;
  kdm_errno = 0;
  // Back to the 16-bit form, where 0xFFFF carries "no company"; client_restriction turns it into
  // -1 again.
  uint16_t co = company < 0 ? 0xFFFF : static_cast<uint16_t>(company);
  // The check judges the record buffer, so values the program has just assigned to its column
  // variables must be brought in first.
  columns_to_record(e);
  int32_t r = db_ref_check_restricted(d, get_lval_arg(arg(1)), e->rec, &text, co);
  // Written whatever the result is, so the program's variable never keeps the text of an earlier
  // check.
  put_sval(arg(2), text.c_str(), -1);
  return r;
}

int32_t db_ref_handle_mode(int argc) {
  if (argc < 2) return -1;
  std::string name = name_arg(0, 8, "db.ref.handle.mode");
  dd_table* t = name.empty() ? nullptr : dd_read_table(name.c_str());
  if (!t) {
    Log_mesg(LOG_HERE, "db_ref_handle_mode", 1, "unknown table '%s'\n", name.c_str());
    return -1;
  }
  // The second argument is a plain flag: any nonzero value, 5 as well as 1, selects 21, and zero
  // selects 23.
  return db_ref_check_handle_mode(t, get_lval_arg(arg(1)) ? 21 : 23);
}

int32_t db_permission(int argc) {
  process_record* p = proces_header;
  ensure_db_session(p);
  pr_table* e = argc > 0 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return -1;
  int32_t company = pr_table_company(e);
  // The cursor is opened for the binding's company, but a failed open is reported with the
  // process's company.
  kdm_cursor* d = binding_cursor(e, company, DBK_PERMISSION, p->company);
  if (!d) {
    set_error(kdm_errno);
    return -1;
  }
  const dd_column* field = nullptr;
  if (argc > 1) {
    std::string column = name_arg(1, 255, "db.permission");
    if (!column.empty()) field = dd_find_column(column.c_str());
  }
  // A 4GL long cannot carry a row's address: a nonzero third argument asks
  // for the judgement on the binding's current row.
  const uint8_t* row = nullptr;
  if (argc > 2 && get_lval_arg(arg(2)) != 0) {
    // The row is judged as the program sees it now, so pending column values go into the buffer
    // first.
    columns_to_record(e);
    row = e->rec;
  }
  kdm_errno = 0;
  int r = get_db_permission(d, company, field, row);
  // The error state is touched only on a negative answer; after any other answer db.error still
  // gives the earlier error.
  if (r < 0) set_error(kdm_errno);
  return r;
}

int32_t db_get_old_row(int argc) {
  if (argc < 3) return -1;
  // Must come before db_find_binding, which falls back to the variable's name when the handle is
  // not found and could then bind the table anew, hiding the bad id.
  if (invalid_table_id(arg(0), "db_get_old_row")) return -1;
  pr_table* e = db_find_binding(arg(0));
  // No cursor is opened here: an old row can only be asked for after the binding has been used or
  // bound.
  if (!e || !e->cursor) return -1;
  const dd_table* t = e->table;
  void* row_at = nullptr;
  int32_t row_len = 0;
  if (symbol_value_span(arg(1), &row_at, &row_len) < 0 || !row_at) return -1;
  // The client reads the row's id from its hidden header and writes the
  // old version over the record it is given: work on a copy.
  std::vector<uint8_t> old(static_cast<size_t>(t->int_len), 0);
  // The copy stops at the shorter length. A row of 80 bytes in a table with int_len 100 leaves the
  // last 20 bytes at zero.
  std::memcpy(old.data(), row_at, static_cast<size_t>(std::min<int32_t>(row_len, t->int_len)));
  if (get_old_row(e->cursor, old.data()) != 0) return -1;
  void* out = nullptr;
  int32_t out_len = 0;
  // The old row is fetched before the target is checked. A target shorter than int_len ends the
  // process with a fatal error rather than a return value, so no partial row is ever written.
  if (symbol_value_span(arg(2), &out, &out_len) < 0 || !out || out_len < t->int_len) {
    process_fatal_error("db.get.old.row(): 3th agument buffer too small (buffer size %d, old row size %d)",
                        out ? out_len : 0, t->int_len);
    throw cpu_jump{};
  }
  auto* b = static_cast<uint8_t*>(out);
  // The output is the visible row, four zero bytes and two company bytes. With real_len 100 the
  // zeros take offsets 100 to 103 and the company 104 and 105, so int_len has to be at least
  // real_len + 6 for the size test above to cover them.
  std::memcpy(b, old.data(), static_cast<size_t>(t->real_len));
  al_put_be32(b + t->real_len, 0);
  // The company stands little-endian here, unlike the row's hidden header.
  uint16_t co = row_get_compnr(e->cursor, e->rec);
  // Low byte first: company 300 (0x012C) is stored as 0x2C, 0x01.
  b[t->real_len + 4] = static_cast<uint8_t>(co & 0xFF);
  b[t->real_len + 5] = static_cast<uint8_t>(co >> 8);
  return 0;
}

int32_t db_check_row_domains(int argc) {
  pr_table* e = argc > 0 ? db_find_binding(arg(0)) : nullptr;
  if (!e) return -1;
  columns_to_record(e);
  // Null means that every column passed. The 205 is only returned and is not stored as the
  // process's error, so a failed check does not show up in db.error.
  const char* failed = dd_check_columns(e->table, e->rec);
  if (argc > 1) put_sval(arg(1), failed ? failed : "", -1);
  return failed ? 205 : 0;
}

int32_t db_detail_error(int argc) {
  process_record* p = proces_header;
  // Without a transaction there is no failed action to ask about, and the output arguments stay as
  // they are.
  if (!db_of(p)->transaction) return -1;
  char table[10] = {};
  uint16_t company = 0xFFFF;
  std::string text;
  uint32_t err = get_trans_info(db_of(p)->transaction->id, table, &company, &text);
  // The buffer has ten bytes and at most nine are passed on, so a name that fills it completely is
  // still bounded.
  if (argc > 0) put_sval(arg(0), table, static_cast<int32_t>(strnlen(table, 9)));
  if (argc > 1) put_ival(arg(1), company == 0xFFFF ? -1 : company);
  if (argc > 2) put_sval(arg(2), text.c_str(), static_cast<int32_t>(text.size()));
  return static_cast<int32_t>(err);
}

namespace {

// Each built-in hands its result to the program through ret_lval; the C++ return value 0 goes to
// the caller of the built-in and is not the check's result.
#define DB_CHECK_BUILTIN(fn, body) \
  int fn(int argc) {               \
    ret_lval(body(argc));          \
    return 0;                      \
  }
DB_CHECK_BUILTIN(bi_db_get_physical_compnr, db_get_physical_compnr)
DB_CHECK_BUILTIN(bi_db_check_restricted, db_check_restricted)
DB_CHECK_BUILTIN(bi_db_ref_handle_mode, db_ref_handle_mode)
DB_CHECK_BUILTIN(bi_db_permission, db_permission)
DB_CHECK_BUILTIN(bi_db_get_old_row, db_get_old_row)
DB_CHECK_BUILTIN(bi_db_check_row_domains, db_check_row_domains)
DB_CHECK_BUILTIN(bi_db_detail_error, db_detail_error)
#undef DB_CHECK_BUILTIN

int bi_db_error_message(int) {
  // The buffer pointer may be null; the program then gets an empty string. db_call and
  // db_table_call clear this buffer before each action, so the text belongs to the latest one.
  const char* text = db_ref_table_name_buffer();
  if (!text) text = "";
  ret_sval(text, static_cast<int32_t>(std::strlen(text)));
  return 0;
}

}  // namespace

// The list ends at the pair of nulls, so new entries go above it. Two names share bi_db_permission
// and therefore behave alike.
const builtin_impl db_check_builtins[] = {
    {"db.get.physical.compnr", bi_db_get_physical_compnr},
    {"db.check.restricted", bi_db_check_restricted},
    {"db.ref.handle.mode", bi_db_ref_handle_mode},
    {"db.permission", bi_db_permission},
    {"get.db.permission", bi_db_permission},
    {"db.get.old.row", bi_db_get_old_row},
    {"db.check.row.domains", bi_db_check_row_domains},
    {"db.error.message", bi_db_error_message},
    {"db.detail.error", bi_db_detail_error},
    {nullptr, nullptr},
};
