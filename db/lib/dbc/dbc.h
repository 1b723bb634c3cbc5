// The database client's connections: one server record per attached
// driver, one session per transaction and server, the transactions of the
// 4GL processes (ids 1-255), the thin request operations with their
// protocol trace, the idle detaching of dbc_schedule, and the lost
// connection.
//
// Lists: servers (global, newest first); each server's sessions (through
// next_server); each transaction's sessions (through next_trans);
// transactions (global, newest first; a record outlives its id and is
// reused). A session is in exactly one server list and one transaction
// list from dbc_attach_session until it is detached.
//
// Lost connections: a read or write failure, or a reply that breaks the
// protocol, runs the installed server-death handler (the run time's
// db_server_death_handler by default), which does not return in the run
// time. One thread; no request is outstanding on two connections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_proto.h"

struct al_stream;
struct dd_server;
struct dd_driver_node;
struct dbc_session;

struct dbc_transaction {
  dbc_transaction* next = nullptr;
  dbc_session* sessions = nullptr;
  void* tables = nullptr;  // open table descriptors (table open)
  int32_t id = 0;
  char name[16] = {};
  // Retry information of an EXE_UPDATE 520.
  uint32_t retry_err = 0;
  uint32_t retry_dup = 0;
  char retry_table[9] = {};
  uint16_t retry_compnr = 0;
  std::string retry_extra;
  uint32_t seq = 1;
  uint32_t audit[3] = {};
  bool has_changed = false;
  std::vector<dbc_changed_table> changed;
  uint32_t dlock_heap = 0;  // the heap of its delayed-lock copies, 0 none
};

struct dbc_server {
  dbc_server* next = nullptr;
  dbc_session* sessions = nullptr;
  uint32_t sessions_value = 0;
  uint32_t tables_value = 0;
  int32_t count = 0;
  const dd_server* driver = nullptr;
  const dd_driver_node* candidates = nullptr;
  al_stream* rd = nullptr;
  al_stream* wr = nullptr;
  uint32_t level = 0;
  uint8_t idle_limit = 0;
  uint8_t idle = 0;
};

struct dbc_session {
  dbc_session* next_trans = nullptr;
  dbc_session* next_server = nullptr;
  dbc_transaction* trans = nullptr;
  dbc_server* server = nullptr;
  void* tables = nullptr;  // table attachments (table open)
  uint32_t s_id = 0;
  uint32_t weight = 0;
  uint8_t flags = 0;  // DBC_SE_*
  uint8_t idle = 0;
};
// The session sent work since its last update request.
constexpr uint8_t DBC_SE_WORK = 0x1;

// ---- client state ----
extern uint32_t dbc_debug;      // effective kdm_debug: DBC_DBG_* bits
// Its trace bits (the traces go to stderr).
enum : uint32_t {
  DBC_DBG_SERVERS = 0x1,   // dump of servers, sessions and cursors
  DBC_DBG_PROTOCOL = 0x2,  // every request and its answer
  DBC_DBG_DLOCK = 0x4,     // delayed locks
  DBC_DBG_REFER = 0x8,     // reference checks
  DBC_DBG_PERM = 0x40,     // permissions
  DBC_DBG_OPEN = 0x80,     // table open and close
};
extern uint8_t dbc_server_idle_limit;
dbc_server* dbc_server_list();
dbc_transaction* dbc_transaction_list();

// ---- transactions ----
int32_t dbc_start_transaction(const char* name);
int dbc_release_transaction(int32_t id);
dbc_transaction* get_transaction(int32_t id);
uint32_t get_trans_info(int32_t id, char* name, uint16_t* compnr, std::string* extra);

// ---- servers and sessions ----
// Tries the candidates (a chain of alternatives) in turn; the new session,
// or null with kdm_errno of the last attempt.
dbc_session* dbc_attach_server(const dd_driver_node* candidates, dbc_transaction* t, uint32_t weight);
dbc_session* dbc_attach_session(dbc_server* s, dbc_transaction* t, uint32_t weight);
// Complete teardowns: 0 or -1 (215 for broken lists).
int dbc_detach_session(dbc_session* se);
int dbc_detach_server(dbc_server* s);
int dbc_schedule();
// Detaches every session and server (logoff's part).
int dbc_detach_all();
void dbc_server_dump(const char* title);

// A session is busy while a table attachment has an open cursor or the
// query engine has a view on it; a session being detached loses what the
// table code and the query engine keep on it, and a released transaction
// its delayed locks (dbc_table_hooks and dbc_qp_hooks, dbc_hooks.h).

// ---- requests ----
int dbc_request(dbc_server* s);
int exe_session(dbc_session* se, uint32_t code, const uint8_t** msg, uint16_t* len);
int exe_system(dbc_server* s, uint32_t code, const uint8_t** msg, uint16_t* len);
int exe_db_cntr(dbc_session* se, uint32_t action);
int exe_tbl_cntr(dbc_session* se, const char* table, uint16_t compnr, uint32_t action, uint32_t* arg);
// key (key_len bytes) in, the row back in the same buffer (room bytes).
int exe_row_cntr(dbc_session* se, const char* table, uint16_t compnr, uint32_t action, uint8_t* key,
                 uint16_t* key_len, uint16_t room);
// The session's pending tables as a body writer (null: none).
int exe_update(dbc_session* se, dbc_part_fn tables, void* arg);
int dd_info_table(dbc_session* se, const char* table, uint16_t compnr);

// The PERMISSION body (a dbc_part_fn): per loaded database role its name
// and, per table permission, the chain of entries (name, value, condition),
// each chain and each role ended by a NUL; then u16 1 and a NUL.
int dbc_send_roles(al_stream* s, dbc_request_block* blk, void* arg);

// ---- error texts ----
// The texts of the reference errors 600-609 (dbc_reftext.cpp) for
// kdm_error_text, ended by number 0, and the client's table of the system
// layer that serves them (the program's entry installs it with
// al_hooks_install).
struct kdm_error_pair;
extern const kdm_error_pair dbc_error_texts[];
struct al_db_hooks;
extern const al_db_hooks dbc_al_hooks;

// ---- lost connections ----
void set_server_death_handler(void (*fn)());

// Back to the state of a new run (tests): forgets every record without
// sending anything.
void dbc_conn_reset();
