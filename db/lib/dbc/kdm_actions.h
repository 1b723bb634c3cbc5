// The command codes of row, table and transaction actions, their names
// (as the traces and error texts print them) and their flag words. An
// action word sent to a driver is the code in the low byte combined with
// the flag word.
#pragma once

#include <cstdint>

// Row actions: X(id, code, name, flags).
#define KDM_ROW_ACTION_LIST(X)                                   \
  X(KDM_A_FIRST, 1, "db_first", 0x900)                           \
  X(KDM_A_FIRST_LOCKED, 2, "db_first(locked)", 0x7900)           \
  X(KDM_A_LAST, 3, "db_last", 0x900)                             \
  X(KDM_A_LAST_LOCKED, 4, "db_last(locked)", 0x7900)             \
  X(KDM_A_NEXT, 5, "db_next", 0x100900)                          \
  X(KDM_A_NEXT_LOCKED, 6, "db_next(locked)", 0x107900)           \
  X(KDM_A_PREV, 7, "db_prev", 0x100900)                          \
  X(KDM_A_PREV_LOCKED, 8, "db_prev(locked)", 0x107900)           \
  X(KDM_A_GT, 9, "db_gt", 0xB00)                                 \
  X(KDM_A_GT_LOCKED, 10, "db_gt(locked)", 0x7B00)                \
  X(KDM_A_GE, 11, "db_ge", 0xB00)                                \
  X(KDM_A_GE_LOCKED, 12, "db_ge(locked)", 0x7B00)                \
  X(KDM_A_EQ, 13, "db_eq", 0xB00)                                \
  X(KDM_A_EQ_LOCKED, 14, "db_eq(locked)", 0x7B00)                \
  X(KDM_A_CURR, 15, "db_curr", 0xD00)                            \
  X(KDM_A_CURR_LOCKED, 16, "db_curr(locked)", 0x7D00)            \
  X(KDM_A_LT, 17, "db_lt", 0xB00)                                \
  X(KDM_A_LT_LOCKED, 18, "db_lt(locked)", 0x7B00)                \
  X(KDM_A_LE, 19, "db_le", 0xB00)                                \
  X(KDM_A_LE_LOCKED, 20, "db_le(locked)", 0x7B00)                \
  X(KDM_A_DELETE, 21, "db_delete", 0x86400)                      \
  X(KDM_A_INSERT, 22, "db_insert", 0x36200)                      \
  X(KDM_A_UPDATE, 23, "db_update", 0x57E00)                      \
  X(KDM_A_LOCK_REF, 24, "db_lock_ref", 0x6B00)                   \
  X(KDM_A_FIRST_DELAYED, 31, "db_first(delayed)", 0x6900)        \
  X(KDM_A_LAST_DELAYED, 32, "db_last(delayed)", 0x6900)          \
  X(KDM_A_NEXT_DELAYED, 33, "db_next(delayed)", 0x106900)        \
  X(KDM_A_PREV_DELAYED, 34, "db_prev(delayed)", 0x106900)        \
  X(KDM_A_GT_DELAYED, 35, "db_gt(delayed)", 0x6B00)              \
  X(KDM_A_GE_DELAYED, 36, "db_ge(delayed)", 0x6B00)              \
  X(KDM_A_EQ_DELAYED, 37, "db_eq(delayed)", 0x6B00)              \
  X(KDM_A_CURR_DELAYED, 38, "db_curr(delayed)", 0x6500)          \
  X(KDM_A_LT_DELAYED, 39, "db_lt(delayed)", 0x6B00)              \
  X(KDM_A_LE_DELAYED, 40, "db_le(delayed)", 0x6B00)              \
  X(KDM_A_DELETE_DELAYED, 41, "db_delete(delayed)", 0x86400)     \
  X(KDM_A_UPDATE_DELAYED, 42, "db_update(delayed)", 0x56E00)     \
  X(KDM_A_CHECK_ROW_CHANGED, 43, "db_check_row_changed", 0x6E00) \
  X(KDM_A_FIRST_51, 51, "db_first(51)", 0x7900)                  \
  X(KDM_A_LAST_51, 52, "db_last(51)", 0x7900)                    \
  X(KDM_A_NEXT_51, 53, "db_next(51)", 0x107900)                  \
  X(KDM_A_PREV_51, 54, "db_prev(51)", 0x107900)                  \
  X(KDM_A_GT_51, 55, "db_gt(51)", 0x7B00)                        \
  X(KDM_A_GE_51, 56, "db_ge(51)", 0x7B00)                        \
  X(KDM_A_EQ_51, 57, "db_eq(51)", 0x7B00)                        \
  X(KDM_A_CURR_51, 58, "db_curr(51)", 0x7500)                    \
  X(KDM_A_LT_51, 59, "db_lt(51)", 0x7B00)                        \
  X(KDM_A_LE_51, 60, "db_le(51)", 0x7B00)                        \
  X(KDM_A_DELETE_51, 61, "db_delete(51)", 0x86200)               \
  X(KDM_A_INSERT_51, 62, "db_insert(51)", 0x36200)               \
  X(KDM_A_UPDATE_51, 63, "db_update(51)", 0x56200)               \
  X(KDM_A_REFCNT_51, 64, "db_refcnt(51)", 0x46200)

// Buffered actions (names only): X(id, code, name).
#define KDM_BUFFERED_ACTION_LIST(X)              \
  X(KDM_B_INSERT, 101, "insert(bfrd)")           \
  X(KDM_B_DELETE, 102, "delete(bfrd)")           \
  X(KDM_B_UPDATE, 103, "update(bfrd)")           \
  X(KDM_B_REFCNT, 104, "refcnt(bfrd)")           \
  X(KDM_B_REFRESH, 105, "refresh(bfrd)")         \
  X(KDM_B_COMPLEX_DEL, 106, "complex_del(bfrd)") \
  X(KDM_B_COMPLEX_UPD, 107, "complex_upd(bfrd)") \
  X(KDM_B_READ, 108, "read(bfrd)")

// Table actions: X(code, name, flags).
#define KDM_TABLE_ACTION_LIST(X) \
  X(1, "create_index", 0xC000)   \
  X(2, "drop_index", 0xC000)     \
  X(3, "change_order", 0)        \
  X(4, "create_table", 0xC000)   \
  X(5, "clear_table", 0x6000)    \
  X(6, "drop_table", 0xC000)     \
  X(7, "lock_table", 0x6000)     \
  X(8, "nr_rows", 0)             \
  X(9, "clr_ref_cnt", 0xE000)

// Transaction actions: X(code, name, flags).
#define KDM_TRANS_ACTION_LIST(X)       \
  X(1, "commit_trans", 0)              \
  X(2, "set_readonly", 0x8000)         \
  X(3, "abort_trans", 0)               \
  X(4, "ERROR_prepare_commit", 0)      \
  X(5, "trans_not_active", 0x8000)     \
  X(6, "start_transaction", 0)         \
  X(7, "audit_commit_table_action", 0) \
  X(8, "audit_abort_table_action", 0)

#define KDM_ACTION_ID(id, code, ...) id = code,
enum : int { KDM_ROW_ACTION_LIST(KDM_ACTION_ID) KDM_BUFFERED_ACTION_LIST(KDM_ACTION_ID) };
#undef KDM_ACTION_ID

// The groups of row codes: the program's own (1-24), the delayed ones
// (31-43) and release 51's (51-64); a code above a group's base is in it.
constexpr int KDM_A_BASE_DELAYED = 30, KDM_A_BASE_51 = 50;
static_assert(KDM_A_LOCK_REF < KDM_A_BASE_DELAYED && KDM_A_FIRST_DELAYED == KDM_A_BASE_DELAYED + 1);
static_assert(KDM_A_CHECK_ROW_CHANGED < KDM_A_BASE_51 && KDM_A_FIRST_51 == KDM_A_BASE_51 + 1);

// The flag bits that the client and the database built-ins look at; the
// others travel to the drivers unchanged in the action word.
enum : uint32_t {
  KDM_F_READ = 0x100,        // on success the row goes into the host variables
  KDM_F_ROW_IN = 0x200,      // takes the program's row (its columns into the record first)
  KDM_F_CURRENT = 0x400,     // needs a current row
  KDM_F_LOCK = 0x1000,       // locks the row read
  KDM_F_DOMAIN = 0x10000,    // domain check of the row before the action
  KDM_F_INSERT = 0x20000,
  KDM_F_UPDATE = 0x40000,
  KDM_F_DELETE = 0x80000,
  KDM_F_POSITION = 0x100000, // needs a position (next, prev)
};

// The held-lock bit of an action word: set on the actions that lock within
// the transaction; a mirror locked ahead of drop_table or clr_ref_cnt goes
// without it.
constexpr uint32_t KDM_F_TRANS_LOCK = 0x2000;

// The option bits of a row action that send the transaction's buffered
// updates to the driver at once.
constexpr uint32_t KDM_O_FLUSH = 0x40F001;

// The caller's option bits of a row action.
enum : uint32_t {
  KDM_O_PROGRAM = 0x1,            // the program's own delete, insert or update
  KDM_O_ACCEPT_NOT_FOUND = 0x4,   // error 111 counts as success
  KDM_O_ACCEPT_DUPLICATE = 0x10,  // error 100, and 110 on a db_first, count as success
  KDM_O_ACCEPT_CHANGED = 0x40,    // error 201 counts as success
};
// The fixed option word of db_check_row_changed's update rows.
constexpr uint32_t KDM_O_CHECK_CHANGED = uint32_t(KDM_F_INSERT) | KDM_O_PROGRAM;
static_assert(KDM_O_CHECK_CHANGED == 0x20001);

enum : int {
  KDM_T_CREATE_INDEX = 1,
  KDM_T_DROP_INDEX = 2,
  KDM_T_CHANGE_ORDER = 3,
  KDM_T_CREATE_TABLE = 4,
  KDM_T_CLEAR_TABLE = 5,
  KDM_T_DROP_TABLE = 6,
  KDM_T_LOCK_TABLE = 7,
  KDM_T_NR_ROWS = 8,
  KDM_T_CLR_REF_CNT = 9,
};

enum : int {
  KDM_X_COMMIT = 1,
  KDM_X_SET_READONLY = 2,
  KDM_X_ABORT = 3,
  KDM_X_PREPARE = 4,
  KDM_X_NOT_ACTIVE = 5,
  KDM_X_START = 6,
  KDM_X_AUDIT_COMMIT = 7,
  KDM_X_AUDIT_ABORT = 8,
};

// Flag words: an unknown code writes "Wrong command in %s: %d command %d\n"
// to stderr and gives 0.
uint32_t table_action_flags(int code);
uint32_t trans_action_flags(int code);

// The row actions' flag words by code, made at compile time from the list
// (the first entry of a code counts): every row action asks for its flags,
// and a known code is answered here without a call.
struct kdm_row_flag_index {
  uint32_t flags[KDM_B_INSERT] = {};
  bool known[KDM_B_INSERT] = {};
  constexpr kdm_row_flag_index() {
#define KDM_ROW_FLAG(id, code, name, fl) \
  if (!known[code]) {                    \
    known[code] = true;                  \
    flags[code] = fl;                    \
  }
    KDM_ROW_ACTION_LIST(KDM_ROW_FLAG)
#undef KDM_ROW_FLAG
  }
};
inline constexpr kdm_row_flag_index kdm_row_flags{};
// The message of an unknown row code; 0.
uint32_t row_action_flags_unknown(int code);
inline uint32_t row_action_flags(int code) {
  if (code > 0 && code < KDM_B_INSERT && kdm_row_flags.known[code]) return kdm_row_flags.flags[code];
  return row_action_flags_unknown(code);
}
// Names (row_action_name also knows the buffered actions); an unknown code
// gives "?".
const char* row_action_name(int code);
const char* table_action_name(int code);
const char* trans_action_name(int code);
