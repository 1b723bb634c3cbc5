// Driver connections: servers, sessions, transactions, the request
// operations and their traces, dbc_schedule, the server dump and the lost
// connection.
#include "db/lib/dbc/dbc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_int.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_errors.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "logic/mir/mir/mr_logon.h"

// Attaches drivers as servers, opens sessions on them for transactions and carries requests over
// their streams. A session hangs in two lists at once, its server's and its transaction's, so both
// links must go before it is freed. Requests are built in the shared dbc_block and answered in
// that same block, so reply values are copied out before another request starts. When a driver
// answers DBC_E_NO_DD, the table operations send the missing dictionaries through send_dd and
// repeat their request. dbc_schedule ages idle sessions and servers and detaches them, while
// transaction records stay for reuse.
uint32_t dbc_debug;
// Number of dbc_schedule passes in a row that a server may end without sessions before it is
// detached. The limit for sessions is separate and comes from the driver's ATT_SERVER reply.
uint8_t dbc_server_idle_limit = 3;
char dbc_user[9];

namespace {

dbc_server* servers;
dbc_transaction* transactions;
// One bit per transaction id: id 13 is bit 5 of byte 1. Ids run from 1 to 255; bit 0 is not handed
// out because 0 is the failure result of dbc_start_transaction.
uint8_t id_bits[32];

void default_death() {
  Log_mesg(LOG_HERE, "server_death", 0, "Detected server disconnection");
  run_exit_handlers();
  std::exit(1);
}
// Runs both when a stream reports its connection lost and when dbc_request gets a broken reply. It
// is not null: set_server_death_handler puts the default back when given null.
void (*death_handler)() = default_death;

bool trace_on() { return (dbc_debug & DBC_DBG_PROTOCOL) != 0; }
#define TRACE(...)                                   \
  do {                                               \
    if (trace_on()) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

void lost(al_stream*, void*) { death_handler(); }

// The range test comes first, so that an id from a caller cannot index outside the 32 bytes.
bool id_used(int32_t id) { return id > 0 && id < 256 && (id_bits[id / 8] & (1 << (id % 8))); }

// Walks the address of each link instead of the session, so removing the head needs no special
// case. trans_list selects which of the two chains is followed; a session that is not in the list
// leaves it unchanged.
void unlink_session(dbc_session** head, dbc_session* se, bool trans_list) {
  for (dbc_session** p = head; *p; p = trans_list ? &(*p)->next_trans : &(*p)->next_server)
    if (*p == se) {
      *p = trans_list ? se->next_trans : se->next_server;
      return;
    }
}

bool in_list(dbc_session* head, const dbc_session* se, bool trans_list) {
  for (dbc_session* p = head; p; p = trans_list ? p->next_trans : p->next_server)
    if (p == se) return true;
  return false;
}

// ---- request helpers ----

dbc_request_block& block(int type) {
  // One block serves the requests of this module, so starting a request gives up the reply of the
  // previous one. Fill the fields after this call, not before.
  dbc_block_reset(&dbc_block, type);
  return dbc_block;
}

void close_streams(dbc_server* s) {
  if (s->rd) sclose(s->rd);
  if (s->wr) sclose(s->wr);
  s->rd = s->wr = nullptr;
}

// Closes the streams whether or not the driver accepted the detach. A server without a read stream
// returns 0 with nothing sent, so calling this again after a close does no harm. The request may
// change kdm_errno, which is why callers that report an earlier error save it first.
int det_server(dbc_server* s) {
  TRACE("-> DET_SERVER %p\n", static_cast<void*>(s));
  if (!s->rd) return 0;
  block(DET_SERVER);
  int rc = dbc_request(s);
  close_streams(s);
  return rc;
}

int send_compnr(dbc_server* s) {
  TRACE("-> SEND_COMPNR\n");
  dbc_request_block& b = block(SEND_COMPNR);
  b.part = send_compnr_part;
  int rc = dbc_request(s);
  if (rc == 0) TRACE("<- SEND_COMPNR ok\n");
  else TRACE("<- SEND_COMPNR failed error %d\n", kdm_errno);
  return rc;
}

int send_permissions(dbc_server* s) {
  TRACE("-> PERMISSION: send permissions to server %p\n", static_cast<void*>(s));
  dbc_request_block& b = block(PERMISSION);
  b.part = dbc_send_roles;
  int rc = dbc_request(s);
  TRACE("<- PERMISSION: sending done\n");
  return rc;
}

// Built as "directory@host user" on the first call and kept for the run, so dbc_user must be set
// before the first server is attached; a later change does not show here.
std::string client_identity() {
  static std::string id;
  if (id.empty()) {
    char host[256] = "";
    get_host_name(host, sizeof host);
    id = std::string(zre_dir()) + "@" + host + " " + dbc_user;
  }
  return id;
}

// Two EXE_SYSTEM requests: code 5 with four fixed bytes, which must succeed, then code 6 with the
// driver's name and items. The result of the second does not decide the connection.
int connect_hello(dbc_server* s) {
  static const uint8_t hello[4] = {0x00, 0x00, 0x02, 0x2C};
  const uint8_t* m = hello;
  uint16_t n = 4;
  if (exe_system(s, 5, &m, &n) != 0) return -1;
  const char* name = s->driver->name ? s->driver->name : "";
  const char* text = s->driver->specs ? s->driver->specs : "";
  // A length byte separates the name from the items: name "ab" with items "x" gives the bytes 2,
  // 'a', 'b', 'x'.
  std::string msg(1, char(std::strlen(name) & 0xFF));
  msg += name;
  msg += text;
  // The first request replaced the pointer and the length by those of its answer, so both are set
  // anew.
  m = reinterpret_cast<const uint8_t*>(msg.data());
  n = uint16_t(msg.size());
  exe_system(s, 6, &m, &n);
  return 0;
}

// The order matters: streams first, then the hello, then ATT_SERVER, whose reply gives the limits
// and level, and after it the permissions and, if asked for, the company mapping. The caller sets
// s->driver beforehand and links the server into the list itself.
int att_server(dbc_server* s) {
  const char* name = s->driver->name ? s->driver->name : "";
  // The items of the driver's line (joined by 0x01) are its arguments.
  std::vector<std::string> words;
  if (s->driver->specs && *s->driver->specs) {
    std::string spec = s->driver->specs;
    size_t p = 0;
    for (;;) {
      size_t q = spec.find('\x01', p);
      // Empty items are kept, so positions do not shift: "a", 0x01, 0x01, "b" gives three words,
      // the middle one empty. A driver without items gets no words at all.
      words.push_back(spec.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not grow or change from here until
  // the server is opened. The closing null is not part of the count passed along.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  errno = 0;
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_open_server(name, pair, 1, int(words.size()), argv.data()) != 0) {
    TRACE("Client %s failed to connect %d\n", name, errno);
    return -1;
  }
  s->rd = pair[0];
  s->wr = pair[1];
  // Both directions are watched, so a loss is noticed while sending as well as while receiving.
  ipc_set_lost_callback(s->rd, lost, s);
  ipc_set_lost_callback(s->wr, lost, s);
  if (connect_hello(s) != 0) {
    // det_server sends a request of its own, which can overwrite the error that the caller has to
    // see.
    int32_t e = kdm_errno;
    det_server(s);
    kdm_errno = e;
    return -1;
  }
  dbc_request_block& b = block(ATT_SERVER);
  std::snprintf(b.user, sizeof b.user, "%s", dbc_user);
  std::snprintf(b.compnr_id, sizeof b.compnr_id, "%s", compnr_map_string());
  b.norefs = dbc_norefs != 0;
  std::snprintf(b.version, sizeof b.version, "%s %s %s", client_identity().c_str(), name,
                s->driver->specs ? s->driver->specs : "");
  TRACE("-> ATT_SERVER: name '%s' type %u fformat %d\n", name, s->driver->type, 2);
  int rc = dbc_request(s);
  // DBC_E_COMPNR is no refusal: the driver is attached but does not have the company mapping for
  // the identity it was given.
  if (rc != 0 && kdm_errno != DBC_E_COMPNR) {
    int32_t e = kdm_errno;
    TRACE("<- ATT_SERVER failed error %d => do detach\n", e);
    det_server(s);
    kdm_errno = e;
    return -1;
  }
  // Taken over now, because the permissions request below reuses the block.
  s->sessions_value = dbc_block.sessions;
  s->tables_value = dbc_block.tables;
  s->level = dbc_block.level;
  s->idle_limit = dbc_block.idle_limit;
  TRACE("<- ATT_SERVER ok: id %p tables %u sessions %u level %#o\n", static_cast<void*>(s), s->tables_value,
        s->sessions_value, s->level);
  if (dbc_debug & DBC_DBG_SERVERS) dbc_server_dump("attach server");
  send_permissions(s);
  if (kdm_errno == DBC_E_COMPNR) {
    TRACE("compnr map information missing\n");
    return send_compnr(s);
  }
  return 0;
}

// Needs an attached server and a transaction, whose name is sent along. As with servers,
// DBC_E_COMPNR counts as attached, and the mapping is then sent as part of the attach; if that
// fails, the attach fails too.
int att_session(dbc_session* se) {
  dbc_request_block& b = block(ATT_SESSION);
  std::snprintf(b.session_name, sizeof b.session_name, "%s", se->trans->name);
  TRACE("-> ATT_SESSION trans_id %d name '%s' on server %p\n", se->trans->id, se->trans->name,
        static_cast<void*>(se->server));
  int rc = dbc_request(se->server);
  if (rc != 0 && kdm_errno != DBC_E_COMPNR) {
    TRACE("<- ATT_SESSION on server %p failed, error %d\n", static_cast<void*>(se->server), kdm_errno);
    return -1;
  }
  // Read before send_compnr, which resets the block holding the id.
  se->s_id = dbc_block.s_id;
  TRACE("<- ATT_SESSION ok s_id %u on server %p\n", se->s_id, static_cast<void*>(se->server));
  if (rc != 0) {
    TRACE("compnr map information missing\n");
    return send_compnr(se->server);
  }
  return 0;
}

int det_session(dbc_session* se) {
  TRACE("-> DET_SESSION t_id %d s_id %u server %p\n", se->trans ? se->trans->id : 0, se->s_id,
        static_cast<void*>(se->server));
  dbc_request_block& b = block(DET_SESSION);
  b.s_id = se->s_id;
  int rc = dbc_request(se->server);
  if (rc == 0) TRACE("<- DET_SESSION s_id %u ok on server %p\n", se->s_id, static_cast<void*>(se->server));
  return rc;
}

// The 513 cycle: the dictionaries of the listed tables, then the caller
// repeats its request.
int send_dd(dbc_session* se, uint32_t n, const uint8_t* records, const char* tag) {
  // The records usually lie in the reply in dbc_block, which the DD_INFO_TABLE requests below
  // reuse, so they are copied first. A record is ten bytes: eight of name and two of company, high
  // byte first, so 1 and 44 mean company 300.
  std::vector<uint8_t> copy(records, records + size_t(n) * DBC_MISSING_RECORD);
  if (trace_on()) {
    std::fprintf(stderr, "%s: Some DD missing: %u:", tag, n);
    for (uint32_t i = 0; i < n; i++)
      std::fprintf(stderr, "%s%.*s%03d ", i % 10 ? "" : "\n", 8, reinterpret_cast<const char*>(&copy[i * 10]),
                   copy[i * 10 + 8] << 8 | copy[i * 10 + 9]);
    std::fprintf(stderr, "\n");
  }
  for (uint32_t i = 0; i < n; i++) {
    char name[9];
    std::memcpy(name, &copy[i * 10], 8);
    name[8] = '\0';
    uint16_t compnr = uint16_t(copy[i * 10 + 8] << 8 | copy[i * 10 + 9]);
    // The dictionary mode is shared state; it is put back after each table, also when that table
    // failed.
    int was = dd_get_mode();
    bool upper = std::isalpha(static_cast<unsigned char>(name[0]));
    if (upper) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
    // The case of the first letter selects the mode: a capital is read under its small letter in
    // mode 3, anything else in mode 1. The test looks at the copy because name has already been
    // lowered.
    dd_set_mode(upper && std::isupper(static_cast<unsigned char>(copy[i * 10])) ? 3 : 1);
    dd_table* t = dd_read_table(name);
    int rc = 0;
    if (!t) {
      kdm_errno = DBC_E_NO_DD;
      Log_mesg(LOG_HERE, "NO DD", 0, "Tname '%s' not found", name);
      rc = -1;
    } else {
      TRACE("-> DD_INFO_TABLE: send DD of %s compnr %03d to server %p level %#o\n", name, compnr,
            static_cast<void*>(se->server), se->server->level);
      dbc_request_block& b = block(DD_INFO_TABLE);
      b.s_id = se->s_id;
      b.dd = t;
      b.compnr = compnr;
      b.norefs = dbc_norefs != 0;
      if (dbc_request(se->server) != 0) {
        // A lock that did not come is the caller's error, which its retry
        // takes; it is not a fault of the dictionary.
        if (kdm_errno != KDM_E_LOCKED && kdm_errno != KDM_E_TABLE_LOCKED)
          Log_mesg(LOG_HERE, "Sending DD", 0, "Sending DD '%s' failed", name);
        rc = -1;
      }
    }
    if (was) dd_set_mode(was);
    // The first failure ends the cycle and the remaining tables are not sent. The caller then
    // gives up its request instead of repeating it.
    if (rc != 0) return -1;
  }
  return 0;
}

}  // namespace

// The PERMISSION body from the database roles of the user.
int dbc_send_roles(al_stream* s, dbc_request_block*, void*) {
  // Writes, per role, its name and then its permission chains. A zero byte ends each chain and
  // another ends the role. When the roles are not ready, just the end mark is written, so the
  // driver still gets a complete body.
  if (role_kind_ready(ROLE_TABLE)) {
    for (role* r = role_get(ROLE_TABLE, 1); r; r = role_get(ROLE_TABLE, 2)) {
      // The length is one more than the text: role "abc" is announced as 4.
      sput_short(s, uint16_t(std::strlen(r->name) + 1));
      sput_string(s, r->name);
      if (dbc_debug & DBC_DBG_PERM) std::fprintf(stderr, "Sending permissions of role '%s'\n", r->name);
      uint32_t bucket = 0;
      for (void* rec = hash_next(r->perms, nullptr, &bucket); rec; rec = hash_next(r->perms, rec, &bucket)) {
        // The first node decides for its chain: when it is a field permission, the whole chain is
        // skipped, including its closing zero byte.
        auto* rp = static_cast<role_perm*>(rec);
        // Field permissions stay with the client.
        if (!rp->value || static_cast<db_perm*>(rp->value)->field) continue;
        for (auto* p = static_cast<db_perm*>(rp->value); p; p = p->next) {
          if (dbc_debug & DBC_DBG_PERM)
            std::fprintf(stderr, "Sending entry '%s : %d : %s'\n", p->name, p->value, p->condition ? p->condition : "");
          sput_string(s, p->name);
          sput_short(s, uint16_t(p->value));
          // A permission without a condition sends length 0 and no text after it.
          uint16_t len = p->condition ? uint16_t(std::strlen(p->condition)) : 0;
          sput_short(s, len);
          if (len) sput_string(s, p->condition);
        }
        sputc(0, s);
      }
      sputc(0, s);
    }
  }
  // End of the roles: length 1 and a zero byte, the form an empty role name would have.
  sput_short(s, 1);
  sputc(0, s);
  return 0;
}

dbc_server* dbc_server_list() { return servers; }
dbc_transaction* dbc_transaction_list() { return transactions; }
void set_server_death_handler(void (*fn)()) { death_handler = fn ? fn : default_death; }

// ---- the request ----

int dbc_request(dbc_server* s) {
  // Sends dbc_block and receives the answer into it. Returns 0 or an error with kdm_errno set; a
  // server whose streams are closed fails at once, before anything is exchanged.
  if (!s->rd || !s->wr) {
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  ipc_conn* c = ipc_stream_conn(s->wr);
  // A driver inside this process has no connection to report as lost; for a broken reply from it
  // the death handler alone is called.
  bool in_process = c && (c->flags & IPC_DRIVER);
  int rc = dbc_exchange(&dbc_block, s->rd, s->wr, in_process);
  if (rc == -2) {
    // A broken reply is a lost connection: not retried. The lost rule of
    // the connection library ends the process after the handler.
    if (c && !in_process) ipc_connection_lost(c);
    death_handler();
    // Reached when a replaced handler returns; the caller then sees an ordinary failure.
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  return rc;
}

// msg and len work both ways: they give the message to send and, on success, receive the answer.
// The answer belongs to the block, so use it before the next request. On failure both keep their
// old values.
int exe_system(dbc_server* s, uint32_t code, const uint8_t** msg, uint16_t* len) {
  TRACE("-> EXE_SYSTEM on server %p code %u msglen %d (%.*s)\n", static_cast<void*>(s), code, *len, int(*len),
        reinterpret_cast<const char*>(*msg));
  dbc_request_block& b = block(EXE_SYSTEM);
  b.code = code;
  b.msg = *msg;
  b.msg_len = *len;
  int rc = dbc_request(s);
  if (rc != 0) {
    TRACE("<- EXE_SYSTEM error %d\n", kdm_errno);
    return rc;
  }
  *msg = dbc_block.msg;
  *len = dbc_block.msg_len;
  TRACE("<- EXE_SYSTEM answer len %d (%.*s)\n", *len, int(*len), reinterpret_cast<const char*>(*msg));
  return 0;
}

int exe_session(dbc_session* se, uint32_t code, const uint8_t** msg, uint16_t* len) {
  TRACE("-> EXE_SESSION on server %p s_id %u code %u msglen %d (%.*s)\n", static_cast<void*>(se->server), se->s_id,
        code, *len, int(*len), reinterpret_cast<const char*>(*msg));
  dbc_request_block& b = block(EXE_SESSION);
  b.s_id = se->s_id;
  b.code = code;
  b.msg = *msg;
  b.msg_len = *len;
  int rc = dbc_request(se->server);
  if (rc != 0) {
    TRACE("<- EXE_SESSION error %d\n", kdm_errno);
    return rc;
  }
  *msg = dbc_block.msg;
  *len = dbc_block.msg_len;
  TRACE("<- EXE_SESSION answer len %d (%.*s)\n", *len, int(*len), reinterpret_cast<const char*>(*msg));
  return 0;
}

int exe_db_cntr(dbc_session* se, uint32_t action) {
  TRACE("-> EXE_DB_CNTR on srv %p s_id %u action (%u)\n", static_cast<void*>(se->server), se->s_id, action & 0xFF);
  dbc_request_block& b = block(EXE_DB_CNTR);
  b.s_id = se->s_id;
  b.action = action;
  dbc_transaction* t = se->trans;
  // The audit data goes along just when the transaction has changes recorded; the list itself is
  // lent to the block for the exchange.
  b.audit_send = t && t->has_changed ? t->audit : nullptr;
  b.changed = t ? &t->changed : nullptr;
  int rc = dbc_request(se->server);
  // After a commit-like action the transaction takes the audit data from the block, and
  // has_changed follows whatever the exchange left in the list.
  if (t && dbc_commit_like(action)) {
    std::memcpy(t->audit, dbc_block.audit, sizeof t->audit);
    t->has_changed = !t->changed.empty();
  }
  // The block outlives this call and possibly the transaction, so it must not keep a pointer into
  // it.
  dbc_block.changed = nullptr;
  if (rc == 0) TRACE("<- EXE_DB_CNTR ok\n");
  else TRACE("<- EXE_DB_CNTR failed errno %d\n", kdm_errno);
  return rc;
}

int exe_tbl_cntr(dbc_session* se, const char* table, uint16_t compnr, uint32_t action, uint32_t* arg) {
  TRACE("-> EXE_TBL_CNTR on s_id %u cursor %p (%s%03d) action %u arg %u\n", se->s_id, nullptr, table, compnr,
        action & 0xFF, *arg);
  for (;;) {
    // The block is filled again in each round because send_dd used it for its own requests. *arg
    // changes on success alone, so a repeat sends the original value.
    dbc_request_block& b = block(EXE_TBL_CNTR);
    b.s_id = se->s_id;
    std::snprintf(b.table, sizeof b.table, "%s", table);
    b.compnr = compnr;
    b.action = action;
    b.arg = *arg;
    b.seq = 1;
    int rc = dbc_request(se->server);
    if (rc != 0 && kdm_errno == DBC_E_NO_DD) {
      if (send_dd(se, dbc_block.missing_n, dbc_block.missing, "<- EXE_TBL_CNTR") != 0) return -1;
      continue;
    }
    if (rc == 0) {
      *arg = dbc_block.arg;
      TRACE("<- EXE_TBL_CNTR ok; arg = %u\n", *arg);
    } else {
      TRACE("<- EXE_TBL_CNTR failed errno %d\n", kdm_errno);
    }
    return rc;
  }
}

int exe_row_cntr(dbc_session* se, const char* table, uint16_t compnr, uint32_t action, uint8_t* key,
                 uint16_t* key_len, uint16_t room) {
  TRACE("-> EXE_ROW_CNTR on cursor %p (%s%03d) arg : %u\n", nullptr, table, compnr, action);
  // Each round sends the length the caller gave; *key_len is replaced after success.
  uint16_t len = *key_len;
  for (;;) {
    dbc_request_block& b = block(EXE_ROW_CNTR);
    b.s_id = se->s_id;
    std::snprintf(b.table, sizeof b.table, "%s", table);
    b.compnr = compnr;
    b.action = action;
    b.key = key;
    b.key_len = len;
    b.key_room = room;
    int rc = dbc_request(se->server);
    if (rc != 0 && kdm_errno == DBC_E_NO_DD) {
      // The key as it was before: the reply may have written a row.
      if (send_dd(se, dbc_block.missing_n, dbc_block.missing, "<- EXE_ROW_CNTR") != 0) return -1;
      continue;
    }
    if (rc == 0) {
      *key_len = dbc_block.key_len;
      TRACE("<- EXE_ROW_CNTR ok\n");
    } else {
      TRACE("<- EXE_ROW_CNTR failed errno %d\n", kdm_errno);
    }
    return rc;
  }
}

int exe_update(dbc_session* se, dbc_part_fn tables, void* arg) {
  dbc_transaction* t = se->trans;
  TRACE("-> EXE_UPDATE: session %p t_id %d name %s from server %p\n", static_cast<void*>(se), t ? t->id : 0,
        t ? t->name : "", static_cast<void*>(se->server));
  // Cleared at the start and set again when a dictionary round was needed, so after the call the
  // flag tells whether that happened.
  se->flags &= uint8_t(~DBC_SE_WORK);
  for (bool again = false;; again = true) {
    dbc_request_block& b = block(EXE_UPDATE);
    b.s_id = se->s_id;
    // The table part is written in the first round alone. After the dictionaries are sent, the
    // repeat goes out without it, and the trace calls it EXE_UPDATE2.
    b.part = again ? nullptr : tables;
    b.part_arg = arg;
    if (again)
      TRACE("-> EXE_UPDATE2: session %p t_id %d name %s from server %p\n", static_cast<void*>(se), t ? t->id : 0,
            t ? t->name : "", static_cast<void*>(se->server));
    int rc = dbc_request(se->server);
    if (rc != 0 && kdm_errno == DBC_E_NO_DD) {
      if (send_dd(se, dbc_block.missing_n, dbc_block.missing, "<- EXE_UPDATE") != 0) return -1;
      se->flags |= DBC_SE_WORK;
      continue;
    }
    if (rc != 0 && dbc_block.retval == DBC_E_BUFUPD && t) {
      // Details of a failed buffered update are kept in the transaction, since the block is soon
      // reused; get_trans_info hands them out later.
      t->retry_err = dbc_block.upd_err;
      std::memcpy(t->retry_table, dbc_block.upd_table, sizeof t->retry_table);
      t->retry_compnr = dbc_block.upd_compnr;
      t->retry_extra = dbc_block.upd_extra;
      TRACE("<- EXE_UPDATE: Error in BufUpd: err %u table %s%03d dub_id %u extra '%s'\n", t->retry_err, t->retry_table,
            t->retry_compnr, t->retry_dup, t->retry_extra.empty() ? "<empty>" : t->retry_extra.c_str());
    } else {
      TRACE("<- EXE_UPDATE: returns %d\n", rc);
    }
    return rc;
  }
}

int dd_info_table(dbc_session* se, const char* table, uint16_t compnr) {
  // Builds one record in the form a driver reports missing tables, so that send_dd serves both. A
  // name shorter than 8 characters is filled with zero bytes, and one that is longer is cut.
  uint8_t rec[DBC_MISSING_RECORD] = {};
  std::memcpy(rec, table, strnlen(table, 8));
  rec[8] = uint8_t(compnr >> 8);
  rec[9] = uint8_t(compnr);
  return send_dd(se, 1, rec, "DD_INFO_TABLE");
}

// ---- servers and sessions ----

dbc_session* dbc_attach_session(dbc_server* s, dbc_transaction* t, uint32_t weight) {
  auto* se = new (std::nothrow) dbc_session;
  if (!se) {
    kdm_errno = DBC_E_NOMEM;
    return nullptr;
  }
  se->server = s;
  se->trans = t;
  // The session is linked after the driver accepted it, so a failure here has no list or count to
  // undo.
  if (att_session(se) != 0) {
    delete se;
    return nullptr;
  }
  se->next_server = s->sessions;
  s->sessions = se;
  se->next_trans = t->sessions;
  t->sessions = se;
  se->weight += weight;
  s->count++;
  return se;
}

// Tries the candidates in their order and keeps the first that gives both a server and a session.
// If the first refuses and the second accepts, s->driver is the second. The server enters the list
// on success alone; when none accepts, null is returned and kdm_errno is that of the last failure.
dbc_session* dbc_attach_server(const dd_driver_node* candidates, dbc_transaction* t, uint32_t weight) {
  auto* s = new (std::nothrow) dbc_server;
  if (!s) {
    kdm_errno = DBC_E_NOMEM;
    return nullptr;
  }
  s->candidates = candidates;
  for (const dd_driver_node* n = candidates; n; n = n->next_alt) {
    s->driver = n->server;
    if (att_server(s) != 0) continue;
    if (dbc_session* se = dbc_attach_session(s, t, weight)) {
      s->next = servers;
      servers = s;
      return se;
    }
    // The session's error is what the caller should see, not the outcome of the detach that cleans
    // up after it.
    int32_t e = kdm_errno;
    if (det_server(s) != 0) {
      // Neither the session nor the detach worked: the record is not kept.
      close_streams(s);
      delete s;
      kdm_errno = e;
      return nullptr;
    }
    kdm_errno = e;
  }
  delete s;
  return nullptr;
}

// Frees the session, so the caller must have taken it out of both lists before. It is freed and
// the server's count lowered even when a step failed; the result then reports the failure.
int dbc_detach_session(dbc_session* se) {
  // The table attachments and the query engine's views go first; then the
  // driver's session.
  int closed = dbc_table_session_teardown(se);
  dbc_qp_view_drop(se);
  int rc = det_session(se);
  if (closed != 0) rc = -1;
  se->server->count--;
  delete se;
  return rc;
}

// The caller takes the server out of the list first, since it is freed here. Remaining sessions
// are popped one by one and detached while the streams are still open. The result is that of the
// server's own detach.
int dbc_detach_server(dbc_server* s) {
  while (dbc_session* se = s->sessions) {
    s->sessions = se->next_server;
    if (se->trans && in_list(se->trans->sessions, se, true)) {
      unlink_session(&se->trans->sessions, se, true);
    } else {
      Log_mesg(LOG_HERE, "Remove session", 0, "Warning: Session not in transaction's list.");
      kdm_errno = DBC_E_INTERNAL;
    }
    dbc_detach_session(se);
  }
  int rc = det_server(s);
  delete s;
  return rc;
}

// One call is one step of ageing. With a session limit of 3, a session from idle 0 that stays
// unused goes in the third call. Use by a table or a query view sets it back to 0.
int dbc_schedule() {
  if (dbc_debug & DBC_DBG_SERVERS) dbc_server_dump("before schedule");
  for (dbc_server** sp = &servers; *sp;) {
    dbc_server* s = *sp;
    // After a removal the link already leads to the next session, so the loop advances only past
    // those that stay.
    for (dbc_session** p = &s->sessions; *p;) {
      dbc_session* se = *p;
      if (dbc_table_session_busy(se) || dbc_qp_view_in_use(se)) {
        se->idle = 0;
        p = &se->next_server;
        continue;
      }
      if (++se->idle < s->idle_limit) {
        p = &se->next_server;
        continue;
      }
      // A session missing from its transaction's list ends the pass with -1 before any link of it
      // is changed; servers further on are not aged in this call.
      if (!se->trans || !in_list(se->trans->sessions, se, true)) {
        Log_mesg(LOG_HERE, "Remove session", 0, "Warning: Session not in trans's list");
        kdm_errno = DBC_E_INTERNAL;
        return -1;
      }
      *p = se->next_server;
      unlink_session(&se->trans->sessions, se, true);
      dbc_detach_session(se);
    }
    if (s->sessions) {
      s->idle = 0;
      sp = &s->next;
      continue;
    }
    // This also counts the pass that removed the last session: with a limit of 3, a server emptied
    // in this call goes two calls later if no session comes.
    if (++s->idle >= dbc_server_idle_limit) {
      *sp = s->next;
      dbc_detach_server(s);
      continue;
    }
    sp = &s->next;
  }
  if (dbc_debug & DBC_DBG_SERVERS) dbc_server_dump("after schedule");
  return 0;
}

// Goes through the transactions first, then detaches the servers, which also takes sessions no
// transaction listed. A failure is remembered in the result but does not stop the rest. The
// transaction records and their ids remain.
int dbc_detach_all() {
  int rc = 0;
  for (dbc_transaction* t = transactions; t; t = t->next) {
    while (dbc_session* se = t->sessions) {
      t->sessions = se->next_trans;
      if (in_list(se->server->sessions, se, false)) {
        unlink_session(&se->server->sessions, se, false);
      } else {
        Log_mesg(LOG_HERE, "Remove session", 0, "Warning: Session not in server's list.");
        kdm_errno = DBC_E_INTERNAL;
        rc = -1;
      }
      if (dbc_detach_session(se) != 0) rc = -1;
    }
  }
  while (dbc_server* s = servers) {
    servers = s->next;
    if (dbc_detach_server(s) != 0) rc = -1;
  }
  return rc;
}

void dbc_server_dump(const char* title) {
  std::fprintf(stderr, "***************** %s %d **************\n", title, 0);
  for (dbc_server* s = servers; s; s = s->next) {
    std::fprintf(stderr, "--- server %p, type %u, sessions %d ---\n", static_cast<void*>(s),
                 s->driver ? s->driver->type : 0, s->count);
    for (dbc_session* se = s->sessions; se; se = se->next_server)
      std::fprintf(stderr, "{[%d] }\n", se->trans ? se->trans->id : 0);
  }
  std::fprintf(stderr, "*******************************************\n");
}

// ---- transactions ----

int32_t dbc_start_transaction(const char* name) {
  int32_t id = 1;
  while (id < 256 && id_used(id)) id++;
  if (id == 256) return 0;
  // A released id leaves its record behind, with the sessions still attached, so a new transaction
  // under that id can use them without attaching again.
  dbc_transaction* t = transactions;
  while (t && t->id != id) t = t->next;
  if (!t) {
    t = new (std::nothrow) dbc_transaction;
    if (!t) {
      kdm_errno = DBC_E_NOMEM;
      return 0;
    }
    t->id = id;
    t->next = transactions;
    transactions = t;
  }
  id_bits[id / 8] = uint8_t(id_bits[id / 8] | 1 << (id % 8));
  const char* n = name ? name : "";
  // Sessions learned the name when they were attached, so they are told again just when it differs
  // in its first 15 characters.
  if (std::strncmp(t->name, n, 15) != 0) {
    std::snprintf(t->name, sizeof t->name, "%s", n);
    for (dbc_session* se = t->sessions; se; se = se->next_trans) {
      // Set for each session, because exe_session replaces the pointer and the length by those of
      // the answer.
      const uint8_t* m = reinterpret_cast<const uint8_t*>(t->name);
      uint16_t len = uint16_t(std::strlen(t->name));
      if (exe_session(se, 2, &m, &len) != 0) {
        // Gives the id back, since the caller gets 0 and could not release it.
        id_bits[id / 8] = uint8_t(id_bits[id / 8] & ~(1 << (id % 8)));
        return 0;
      }
    }
  }
  t->seq = 1;
  return id;
}

// Frees the id but neither the record nor its sessions; those stay until they idle out in
// dbc_schedule or are detached. An id that is not in use gives -1 and kdm_errno 518.
int dbc_release_transaction(int32_t id) {
  if (!id_used(id)) {
    kdm_errno = 518;
    Log_mesg(LOG_HERE, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    return -1;
  }
  // The delayed locks of the transaction go with its id.
  for (dbc_transaction* t = transactions; t; t = t->next)
    if (t->id == id) dbc_table_release(t);
  id_bits[id / 8] = uint8_t(id_bits[id / 8] & ~(1 << (id % 8)));
  return 0;
}

// The bit decides whether an id is valid, not the presence of a record: a released id is refused
// with 518 although its record is still in the list.
dbc_transaction* get_transaction(int32_t id) {
  if (!id_used(id)) {
    kdm_errno = 518;
    return nullptr;
  }
  for (dbc_transaction* t = transactions; t; t = t->next)
    if (t->id == id) return t;
  auto* t = new (std::nothrow) dbc_transaction;
  if (!t) {
    kdm_errno = DBC_E_NOMEM;
    return nullptr;
  }
  t->id = id;
  t->next = transactions;
  transactions = t;
  return t;
}

// Hands out what exe_update stored; each output may be null, and name needs room for 9 bytes.
// Without a stored error it returns 0, an empty name and KDM_NO_COMPANY. Id 300 gives the same,
// with kdm_errno 518.
uint32_t get_trans_info(int32_t id, char* name, uint16_t* compnr, std::string* extra) {
  dbc_transaction* t = get_transaction(id);
  if (!t || !t->retry_err) {
    if (name) name[0] = '\0';
    if (compnr) *compnr = KDM_NO_COMPANY;
    if (extra) extra->clear();
    return 0;
  }
  if (name) std::memcpy(name, t->retry_table, 9);
  if (compnr) *compnr = t->retry_compnr;
  if (extra) *extra = t->retry_extra;
  return t->retry_err;
}

// Drops the state without sending any detach request; the streams are merely closed. Sessions are
// freed through their servers, so the transactions are deleted afterwards without following their
// session lists, whose pointers are stale by then.
void dbc_conn_reset() {
  while (dbc_server* s = servers) {
    servers = s->next;
    while (dbc_session* se = s->sessions) {
      s->sessions = se->next_server;
      delete se;
    }
    close_streams(s);
    delete s;
  }
  while (dbc_transaction* t = transactions) {
    transactions = t->next;
    if (t->dlock_heap) mal_heap_destroy(t->dlock_heap);
    delete t;
  }
  std::memset(id_bits, 0, sizeof id_bits);
  death_handler = default_death;
}
