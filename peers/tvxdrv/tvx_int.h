// tvxdrv's state, shared by its request files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"

struct tvx_session {
  uint32_t id = 0;
  std::string name;
  sqlite3* db = nullptr;  // its own connection
  bool txn = false;       // BEGIN IMMEDIATE taken
  // The tables of an EXE_UPDATE that got 513, applied on its n = 0 repeat.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> deferred;
  // Audit mode: the rows changed per (table, company) since the last commit.
  std::map<std::pair<std::string, uint16_t>, uint32_t> changed;
};

struct tvx_table {
  dbc_dd_info dd;
  std::string ident;      // the quoted SQLite name
  uint16_t row_len = 0;   // the plain columns' extent
  std::vector<std::pair<uint16_t, uint16_t>> pk;  // offset, size of key 1's parts
};

struct tvx_map_entry {
  std::string name;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;  // logical, physical
};

// A table permission of a role as the client sent it: its value (1 none,
// 2 R, 4 M, 8 W, 16 D) and condition text (empty without).
struct tvx_perm_entry {
  int16_t value = 0;
  std::string condition;
};
struct tvx_role {
  std::string name;
  std::map<std::string, std::vector<tvx_perm_entry>> entries;  // by "object:company[c]"
};

struct tvx_state {
  std::string name, text, path;
  sqlite3* meta = nullptr;  // catalogs and dictionaries
  std::string user, identity;
  bool norefs = false;
  bool have_map = false;
  std::vector<tvx_map_entry> map;
  std::map<uint32_t, tvx_session> sessions;
  uint32_t next_sid = 1;
  std::map<std::string, tvx_table> tables;  // dictionaries of this run
  std::set<std::pair<std::string, uint16_t>> created;  // (table, physical company) known to exist
  uint32_t fault_used = 0;
  std::vector<dbc_changed_table> audit_entries;
  std::vector<tvx_role> roles;  // of the last PERMISSION request  // of the commit being answered
  dbc_request_block block;
  uint8_t key[65535];
  uint8_t missing[DBC_MAX_MISSING * DBC_MISSING_RECORD];
};

extern tvx_state tvx;

// The connection's prepared statement of a text (made on first use), and
// its release after one use; null when it cannot be prepared.
sqlite3_stmt* tvx_prepare(sqlite3* db, const std::string& sql);
void tvx_release(sqlite3_stmt* q);
void tvx_close_db(sqlite3* db);

// A driver whose name begins with "audit" answers commits with the tables
// its sessions changed.
bool tvx_audit_mode();

// Views: the reply item of an SQL_MESSAGE (-1 for a broken message), and
// the views of a session or of the whole run dropped.
int tvx_sql_message(dbc_request_block& b, al_stream* rd, std::vector<uint8_t>* item);
void tvx_views_drop_session(uint32_t sid);
void tvx_views_reset();
// The TVX collation of texts (the sort weights, trailing blanks not
// counted) on a connection; false when SQLite refuses it.
bool tvx_add_collation(sqlite3* db);
