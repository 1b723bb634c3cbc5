// The driver protocol's codecs: the client's encoders and decoders (the two
// tables that dbc_init_codec fills) and the driver's request readers and
// reply writers, all generated from the one list of request types.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "logic/mir/mir/mr_logon.h"

// Turns a request block into bytes on the write stream and the reply's bytes back into fields of
// the same block. dbc_exchange encodes, flushes and decodes, picking both functions by the block's
// type from tables that dbc_init_codec must have filled. Answers and missing-table records land in
// the one dbc_reply_buffer, so pointers to them hold only until the next reply that uses it. A
// result of -1 means the request failed with its number in kdm_errno, -2 that the connection can
// no longer be used.
dbc_request_block dbc_block;
uint8_t dbc_reply_buffer[DBC_REPLY_BUFFER];

namespace {

constexpr uint32_t k_max_changed = 100000;  // entries of one commit reply

dbc_encoder encoders[DBC_NTYPES];
dbc_decoder decoders[DBC_NTYPES];

// Marks a reply as a protocol violation.
int broken(dbc_request_block* blk) {
  // The flag, not the -1, makes dbc_exchange return -2: after a malformed reply nobody knows where
  // the next one starts in the stream.
  blk->broken = true;
  return -1;
}


// ---- client: encoders ----

int enc_att_server(dbc_request_block* b, al_stream* s) {
  sputc(ATT_SERVER, s);
  sput_short(s, b->fformat);
  sput_string(s, b->user);
  sput_string(s, b->compnr_id);
  // An optional marker of exactly 8 bytes between two strings; without norefs nothing stands in
  // its place.
  if (b->norefs) swrite(DBC_NOREFS, 8, s);
  sput_string(s, b->version);
  return dbc_stream_status(s);
}

int enc_plain(dbc_request_block* b, al_stream* s) {
  sputc(b->type, s);
  return dbc_stream_status(s);
}

int enc_att_session(dbc_request_block* b, al_stream* s) {
  sputc(ATT_SESSION, s);
  sput_string(s, b->session_name);
  return dbc_stream_status(s);
}

int enc_det_session(dbc_request_block* b, al_stream* s) {
  sputc(DET_SESSION, s);
  sput_long(s, b->s_id);
  sputc(2, s);
  return dbc_stream_status(s);
}

int enc_tbl_cntr(dbc_request_block* b, al_stream* s) {
  sputc(EXE_TBL_CNTR, s);
  sput_long(s, b->s_id);
  sput_string(s, b->table);
  sput_short(s, b->compnr);
  sput_long(s, b->action);
  sput_long(s, b->arg);
  sput_long(s, b->seq);
  return dbc_stream_status(s);
}

int enc_db_cntr(dbc_request_block* b, al_stream* s) {
  sputc(EXE_DB_CNTR, s);
  sput_long(s, b->s_id);
  sput_long(s, b->action);
  // Three numbers go out in every case, zeros when there are none, so the request keeps one fixed
  // layout.
  for (int i = 0; i < 3; i++) sput_long(s, b->audit_send ? b->audit_send[i] : 0);
  return dbc_stream_status(s);
}

int enc_session_msg(dbc_request_block* b, al_stream* s) {
  sputc(EXE_SESSION, s);
  sput_long(s, b->s_id);
  sput_long(s, b->code);
  sput_short(s, b->msg_len);
  dbc_put_bytes(s, b->msg, b->msg_len);
  return dbc_stream_status(s);
}

int enc_system_msg(dbc_request_block* b, al_stream* s) {
  sputc(EXE_SYSTEM, s);
  sput_long(s, b->code);
  sput_short(s, b->msg_len);
  dbc_put_bytes(s, b->msg, b->msg_len);
  return dbc_stream_status(s);
}

int enc_dd_info(dbc_request_block* b, al_stream* s) {
  // Tested before the type byte is written, so a refused request leaves nothing in the buffer.
  if (!b->dd) {
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  sputc(DD_INFO_TABLE, s);
  sput_long(s, b->s_id);
  return dbc_write_dd_info(s, b->dd, b->compnr, b->norefs);
}

// PERMISSION and SEND_COMPNR: the body comes from the roles and the
// company mapping; without a writer, the empty role list and the empty
// mapping.
int enc_payload(dbc_request_block* b, al_stream* s) {
  sputc(b->type, s);
  if (b->part) {
    if (b->part(s, b, b->part_arg) != 0) return -1;
  } else if (b->type == PERMISSION) {
    sput_short(s, 1);
    sputc(0, s);
  } else {
    sput_string(s, b->compnr_id);
    sput_long(s, 0);
  }
  return dbc_stream_status(s);
}

int enc_sql_message(dbc_request_block* b, al_stream* s) {
  if (!b->part) {
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  sputc(SQL_MESSAGE, s);
  sput_long(s, b->view_id);
  sput_long(s, b->s_id);
  if (!b->part || b->part(s, b, b->part_arg) != 0) {
    // Whatever number the writer had set is replaced here, whereas enc_payload and enc_exe_update
    // leave it as it is.
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  return dbc_stream_status(s);
}

// The tables come from the session's pending actions; the repeat after a
// 513 (no writer) carries none.
int enc_exe_update(dbc_request_block* b, al_stream* s) {
  sputc(EXE_UPDATE, s);
  sput_long(s, b->s_id);
  if (b->part) {
    if (b->part(s, b, b->part_arg) != 0) return -1;
  } else {
    sput_short(s, 0);
  }
  return dbc_stream_status(s);
}

int enc_row_cntr(dbc_request_block* b, al_stream* s) {
  sputc(EXE_ROW_CNTR, s);
  sput_long(s, b->s_id);
  sput_string(s, b->table);
  sput_short(s, b->compnr);
  sput_long(s, b->action);
  sput_short(s, b->key_len);
  dbc_put_bytes(s, b->key, b->key_len);
  return dbc_stream_status(s);
}

// ---- client: decoders ----

int get_missing(dbc_request_block* b, al_stream* s) {
  uint32_t n = sget_long(s);
  // The count is limited before it is multiplied, so a garbled reply cannot produce a wild length.
  if (dbc_stream_failed(s) || n > uint32_t(DBC_MAX_MISSING)) return broken(b);
  int32_t len = int32_t(n) * DBC_MISSING_RECORD;
  if (len && sread(dbc_reply_buffer, len, s) != len) return broken(b);
  b->missing_n = n;
  b->missing = dbc_reply_buffer;
  return 0;
}

int dec_att_server(dbc_request_block* b, al_stream* s) {
  // A short read is not noticed here: dbc_exchange tests the stream after the decoder, which is
  // why the plain decoders can return 0.
  b->sessions = sget_long(s);
  b->tables = sget_long(s);
  b->level = sget_long(s);
  b->idle_limit = uint8_t(sgetc(s));
  b->retval = int32_t(sget_long(s));
  return 0;
}

int dec_retval(dbc_request_block* b, al_stream* s) {
  b->retval = int32_t(sget_long(s));
  return 0;
}

int dec_att_session(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  b->retval = int32_t(sget_long(s));
  return 0;
}

int dec_tbl_cntr(dbc_request_block* b, al_stream* s) {
  b->arg = sget_long(s);
  b->retval = int32_t(sget_long(s));
  // The list follows only on DBC_E_NO_DD; reading it after another result would wait for bytes
  // that never come or take those of the next reply.
  return b->retval == DBC_E_NO_DD ? get_missing(b, s) : 0;
}


int dec_db_cntr(dbc_request_block* b, al_stream* s) {
  b->retval = int32_t(sget_long(s));
  if (!dbc_commit_like(b->action)) return 0;
  b->audit[0] = sget_long(s);
  b->audit[1] = b->audit[2] = 0;
  if (b->changed) b->changed->clear();
  // With DBC_NO_AUDIT the reply ends here, without the other two numbers and without the list of
  // changed tables.
  if (b->audit[0] == DBC_NO_AUDIT) return 0;
  b->audit[1] = sget_long(s);
  b->audit[2] = sget_long(s);
  for (uint32_t n = 0;; n++) {
    dbc_changed_table e{};
    if (n > k_max_changed || !dbc_get_text(s, e.name, sizeof e.name)) return broken(b);
    if (!e.name[0]) break;
    e.compnr = sget_short(s);
    e.second = sget_short(s);
    e.count = sget_long(s);
    // The entries are read off the stream even when nobody collects them, so that the next reply
    // starts in the right place.
    if (b->changed) {
      try {
        b->changed->push_back(e);
      } catch (const std::bad_alloc&) {
        kdm_errno = DBC_E_NOMEM;
        return -1;
      }
    }
  }
  return 0;
}

int dec_answer(dbc_request_block* b, al_stream* s) {
  uint16_t len = sget_short(s);
  if (dbc_stream_failed(s) || len > DBC_REPLY_BUFFER) return broken(b);
  if (len && sread(dbc_reply_buffer, len, s) != len) return broken(b);
  b->retval = int32_t(sget_long(s));
  if (len) {
    b->msg = dbc_reply_buffer;
    b->msg_len = len;
  }
  return 0;
}

int dec_sql_message(dbc_request_block* b, al_stream* s) {
  uint32_t id = sget_long(s);
  if (dbc_stream_failed(s)) return broken(b);
  // A view id of 0 asks for a new view and takes the driver's id; an id already set is kept.
  if (b->view_id == 0) b->view_id = id;
  if (!b->reply_part || b->reply_part(s, b, b->reply_arg) != 0) {
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  // This reply has no return value of its own, and without the 0 dbc_exchange would report the one
  // left in the block.
  b->retval = 0;
  return 0;
}

int dec_exe_update(dbc_request_block* b, al_stream* s) {
  b->retval = int32_t(sget_long(s));
  if (b->retval == DBC_E_NO_DD) return get_missing(b, s);
  // The details below follow only on DBC_E_BUFUPD.
  if (b->retval != DBC_E_BUFUPD) return 0;
  b->upd_err = sget_long(s);
  std::memset(b->upd_table, 0, sizeof b->upd_table);
  if (sread(b->upd_table, 8, s) != 8) return broken(b);
  b->upd_compnr = sget_short(s);
  uint32_t len = sget_long(s);
  if (dbc_stream_failed(s) || len > DBC_MAX_EXTRA) return broken(b);
  try {
    b->upd_extra.assign(len, '\0');
  } catch (const std::bad_alloc&) {
    kdm_errno = DBC_E_NOMEM;
    return -1;
  }
  if (len && sread(b->upd_extra.data(), int32_t(len), s) != int32_t(len)) return broken(b);
  // With company 0xFFFF the detailed error takes the place of DBC_E_BUFUPD, and so it is the one
  // that reaches kdm_errno.
  if (b->upd_compnr == 0xFFFF) b->retval = int32_t(b->upd_err);
  return 0;
}

int dec_row_cntr(dbc_request_block* b, al_stream* s) {
  uint16_t len = sget_short(s);
  // The row goes straight into the caller's key buffer, so its length is held against key_room,
  // not against the reply buffer.
  if (dbc_stream_failed(s) || len > b->key_room || (len && !b->key)) return broken(b);
  if (len) {
    if (sread(b->key, len, s) != len) return broken(b);
    b->key_len = len;
  }
  b->retval = int32_t(sget_long(s));
  return b->retval == DBC_E_NO_DD ? get_missing(b, s) : 0;
}

// The position in DBC_REQUEST_LIST is the index, so the list's order must match the type numbers.
// An entry whose third field is retval puts dec_retval into the decoder table.
constexpr dbc_encoder k_encoders[] = {
#define DBC_ENC(name, req, rep) enc_##req,
    DBC_REQUEST_LIST(DBC_ENC)
#undef DBC_ENC
};
constexpr dbc_decoder k_decoders[] = {
#define DBC_DEC(name, req, rep) dec_##rep,
    DBC_REQUEST_LIST(DBC_DEC)
#undef DBC_DEC
};
}  // namespace

int dbc_init_codec() {
  for (int i = 0; i < DBC_NTYPES; i++) {
    encoders[i] = k_encoders[i];
    decoders[i] = k_decoders[i];
  }
  return 0;
}

// Both tables are filled and cleared as a whole, so the first encoder speaks for all.
bool dbc_codec_ready() { return encoders[0] != nullptr; }

void dbc_reset_codec() {
  for (int i = 0; i < DBC_NTYPES; i++) encoders[i] = nullptr, decoders[i] = nullptr;
}

int dbc_encode(dbc_request_block* blk, al_stream* wr) {
  if (blk->type >= DBC_NTYPES || !encoders[blk->type]) {
    kdm_errno = DBC_E_INTERNAL;
    return -1;
  }
  // A request that fails half-way must not reach the driver with the next
  // one: its bytes are taken back out of the write buffer. Weakness: a
  // failing request longer than the buffer may have sent its first part.
  int32_t mark = (wr->flags & SF_WMODE) ? int32_t(wr->ptr - wr->base) : 0;
  if (encoders[blk->type](blk, wr) == 0) return 0;
  if (wr->flags & SF_ERR) return -2;
  // With mark 10 and the write pointer at 25, 15 bytes go back to wroom and the pointer returns to
  // 10. A pointer below the mark shows that the buffer was emptied meanwhile; part of the request
  // is then gone and the result is -2.
  if (wr->bufsize && wr->base && wr->ptr >= wr->base + mark) {
    wr->wroom += int32_t(wr->ptr - (wr->base + mark));
    wr->ptr = wr->base + mark;
    return -1;
  }
  return wr->bufsize ? -2 : -1;
}

namespace {
// The checkpoint trace's level text of the client's requests.
const char* request_tag() {
  static char tag[24];
  if (!tag[0]) std::snprintf(tag, sizeof tag, "db.%d", static_cast<int>(getpid()));
  return tag;
}
}  // namespace

int dbc_exchange(dbc_request_block* blk, al_stream* rd, al_stream* wr, bool in_process) {
  blk->broken = false;
  if (int rc = dbc_encode(blk, wr); rc != 0) return rc;
  if (sflush(wr) != 0) return -2;
  // Each request is a stretch of the checkpoint trace, from the flush to
  // its reply.
  chkpnt_stamp stamp{};
  chkpnt_begin(&stamp);
  // An in-process driver has no thread of its own: the main loop must work off the request before
  // the decoder finds a reply to read.
  int rc = in_process && ipc_dir_main_loop(wr) < 0 ? -2 : decoders[blk->type](blk, rd);
  if (rc == -2 || blk->broken || dbc_stream_failed(rd)) {
    chkpnt_end(&stamp);
    return -2;
  }
  if (rc != 0) {
    chkpnt_end(&stamp);
    return -1;
  }
  chkpnt_log(&stamp, request_tag(), "DBC request type %2d: retval = %d", int(blk->type), int(blk->retval));
  // Set on success too, so a retval of 0 clears an older error number.
  kdm_errno = blk->retval;
  return blk->retval ? -1 : 0;
}

// i must be below missing_n. A record is an 8-byte name without terminator and the company with
// its high byte first: 0x01 0x2C gives 300.
void dbc_missing_record(const dbc_request_block* blk, uint32_t i, char name[9], uint16_t* compnr) {
  const uint8_t* r = blk->missing + size_t(i) * DBC_MISSING_RECORD;
  std::memcpy(name, r, 8);
  name[8] = '\0';
  *compnr = uint16_t((r[8] << 8) | r[9]);
}

