// The driver protocol: one synchronous request/reply exchange per request
// over a pair of byte streams, between the database client and a database
// driver. Every request passes through the one process-wide request block;
// encoders read its request fields, decoders write its reply fields back.
//
// Both ends are here, from one list of request types, so that the client
// and our own driver cannot drift apart: the client side (encoders of
// requests, decoders of replies; tables filled by dbc_init_codec) and the
// driver side (readers of requests, writers of replies).
//
// Wire form: u16 and u32 big-endian, texts with their NUL. A request starts
// with its type byte; a reply has none. Every reply holds one u32 retval.
//
// Bounds: the variable parts of a reply (missing-dictionary lists, session
// and system answers, the extra text of a 520, a returned row) must fit the
// room the client has for them; a reply that does not is a protocol
// violation and breaks the connection (dbc_exchange returns -2). The same
// holds for the driver reading a request: a text longer than its field, a
// key longer than its buffer or a type outside the list closes the
// connection instead of being cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "db/lib/dbc/kdm_errors.h"

struct al_stream;
struct dd_table;
struct dbc_request_block;

// The request types in protocol order: name, client encoder/driver reader
// suffix, client decoder/driver writer suffix.
#define DBC_REQUEST_LIST(X)                   \
  X(ATT_SERVER, att_server, att_server)       \
  X(DET_SERVER, plain, retval)                \
  X(ATT_SESSION, att_session, att_session)    \
  X(DET_SESSION, det_session, retval)         \
  X(EXE_TBL_CNTR, tbl_cntr, tbl_cntr)         \
  X(EXE_DB_CNTR, db_cntr, db_cntr)            \
  X(EXE_SESSION, session_msg, answer)         \
  X(EXE_SYSTEM, system_msg, answer)           \
  X(DD_INFO_TABLE, dd_info, retval)           \
  X(PERMISSION, payload, retval)              \
  X(SQL_MESSAGE, sql_message, sql_message)    \
  X(EXE_UPDATE, exe_update, exe_update)       \
  X(EXE_ROW_CNTR, row_cntr, row_cntr)         \
  X(SEND_COMPNR, payload, retval)

enum dbc_request_type : uint8_t {
#define DBC_ENUM(name, req, rep) name,
  DBC_REQUEST_LIST(DBC_ENUM)
#undef DBC_ENUM
  DBC_NTYPES
};
static_assert(ATT_SERVER == 0 && EXE_UPDATE == 11 && SEND_COMPNR == 13 && DBC_NTYPES == 14,
              "the protocol numbers its request types 0 to 13");

// The protocol's name of a type ("ATT_SERVER" ...), "?" outside the list.
const char* dbc_request_name(int type);

constexpr int DBC_REPLY_BUFFER = 4096;
constexpr int DBC_MISSING_RECORD = 10;  // bytes(8) name, u16 company
constexpr int DBC_MAX_MISSING = DBC_REPLY_BUFFER / DBC_MISSING_RECORD;
constexpr uint32_t DBC_MAX_EXTRA = 65535;  // extra text of a 520 reply
constexpr uint32_t DBC_NO_AUDIT = 0xFFFFFFFFu;

// Error numbers: kdm_errors.h.

// One entry of the changed-table list of a commit reply.
struct dbc_changed_table {
  char name[12];
  uint16_t compnr;
  uint16_t second;
  uint32_t count;
};

// Writes a part of a request whose body another module owns (PERMISSION,
// SEND_COMPNR, the tables of EXE_UPDATE, the view message of SQL_MESSAGE),
// or reads a view reply. 0, or -1 (the request is then not sent).
using dbc_part_fn = int (*)(al_stream* s, dbc_request_block* blk, void* arg);

// The block's fields but the reply text of a failed update: plain values
// and pointers, so that a reset for the next request clears them at once.
struct dbc_request_fields {
  uint8_t type;
  int32_t retval;
  uint32_t s_id;          // session id
  uint32_t code;          // message code of EXE_SESSION / EXE_SYSTEM
  uint32_t view_id;       // SQL_MESSAGE, in and out
  char table[9];
  uint16_t compnr;
  uint16_t fformat;
  bool norefs;            // ATT_SERVER in no-reference-check mode
  char session_name[16];
  char user[9];
  char compnr_id[256];    // company-mapping identity
  char version[260];
  uint32_t action;
  uint32_t arg;
  uint32_t seq;
  uint16_t key_len;       // EXE_ROW_CNTR: key out, row back
  uint8_t* key;
  uint16_t key_room;      // bytes the key buffer holds (a whole row)
  uint16_t msg_len;       // EXE_SESSION / EXE_SYSTEM message, then answer
  const uint8_t* msg;
  // 513 replies: missing-dictionary records (10 bytes each) in the reply
  // buffer on the client, in the driver's own buffer on the driver.
  uint32_t missing_n;
  const uint8_t* missing;
  // ATT_SERVER reply.
  uint32_t sessions;
  uint32_t tables;
  uint32_t level;
  uint8_t idle_limit;
  // EXE_DB_CNTR: the audit values sent (null: three zeros) and returned,
  // and the changed-table list of a commit reply (null: read and dropped).
  const uint32_t* audit_send;
  uint32_t audit[3];
  std::vector<dbc_changed_table>* changed;
  // EXE_UPDATE reply 520: the failed buffered action.
  uint32_t upd_err;
  char upd_table[9];
  uint16_t upd_compnr;
  // Bodies of other modules (see dbc_part_fn); DD_INFO_TABLE sends `dd`.
  const dd_table* dd;
  dbc_part_fn part;
  void* part_arg;
  dbc_part_fn reply_part;  // SQL_MESSAGE's view reply
  void* reply_arg;
  bool broken;             // the last decode found a protocol violation
};
// Trivial, so that no field has an initializer other than zero and the
// block's own members never lie in the fields' tail padding, which the
// reset's memset covers.
static_assert(std::is_trivial_v<dbc_request_fields> && std::is_standard_layout_v<dbc_request_fields>);

struct dbc_request_block : dbc_request_fields {
  std::string upd_extra;  // EXE_UPDATE reply 520: its extra text
};

extern dbc_request_block dbc_block;
extern uint8_t dbc_reply_buffer[DBC_REPLY_BUFFER];

// Clears the request fields of the block for a new request of `type`.
void dbc_block_reset(dbc_request_block* blk, int type);

// ---- client side ----

using dbc_encoder = int (*)(dbc_request_block* blk, al_stream* wr);
using dbc_decoder = int (*)(dbc_request_block* blk, al_stream* rd);

// Installs the encoder and decoder tables (empty until then). 0.
int dbc_init_codec();
bool dbc_codec_ready();
// Empties the tables again (tests).
void dbc_reset_codec();

// Runs the encoder of blk->type on wr (no flush). 0, or -1 (215 without
// the codec).
int dbc_encode(dbc_request_block* blk, al_stream* wr);

// One exchange: encode on wr, flush, run an in-process driver's main loop
// when `in_process`, decode from rd. 0 when retval is 0; -1 with kdm_errno
// the retval or the codec's error; -2 when the connection is broken (a
// failed flush, a short or oversized reply).
int dbc_exchange(dbc_request_block* blk, al_stream* rd, al_stream* wr, bool in_process);

// The i-th missing-dictionary record of the block: name (8 bytes and NUL)
// and company.
void dbc_missing_record(const dbc_request_block* blk, uint32_t i, char name[9], uint16_t* compnr);

// ---- driver side ----

// Reads the next request into blk: its type, then the fixed fields. Types
// with a body of another module (DD_INFO_TABLE after the session id,
// PERMISSION, SQL_MESSAGE after the ids, EXE_UPDATE after the session id,
// SEND_COMPNR) leave the body on the stream for the driver. key (with
// key_room) must point at the driver's buffer. 0, 1 at the end of input
// before a type byte, -1 for a broken request.
int dbd_read_request(dbc_request_block* blk, al_stream* rd);
// Writes the reply of blk->type from its reply fields (not flushed). 0 or -1.
int dbd_write_reply(const dbc_request_block* blk, al_stream* wr);

// ---- wire helpers shared by the bodies ----

// Reads a NUL-ended text into buf; false when it does not fit (size-1
// characters) or the input ends first. The rest of an overlong text is
// not read.
bool dbc_get_text(al_stream* s, char* buf, size_t size);
// The end of input or a failure on s.
bool dbc_stream_failed(al_stream* s);
// 0, or -1 when a write on s has failed.
int dbc_stream_status(al_stream* s);
void dbc_put_bytes(al_stream* s, const void* p, uint32_t n);
// Commits (1) and audit commits (7) have the long reply.
inline bool dbc_commit_like(uint32_t action) { return (action & 0xFF) == 1 || (action & 0xFF) == 7; }
// The mark of no-reference-check mode in ATT_SERVER, with its NUL.
extern const char DBC_NOREFS[8];
