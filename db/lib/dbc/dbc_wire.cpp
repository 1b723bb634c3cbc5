// The driver's side of the driver protocol: request readers and reply
// writers from the list of request types, the block's reset, and the wire
// helpers both sides share. Nothing here needs more than the stream layer,
// so that a driver links it alone.
#include <cstring>

#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Reads requests and writes replies on the driver's side. The list of request types is expanded
// into names, readers and writers in one order, so the type byte indexes all three tables.
// dbd_read_request resets the block and lets the type's reader fill it in wire order; after the
// work, dbd_write_reply sends the results from the same block. Readers check the lengths that
// bound a copy, while a stream that ends inside a plain number is caught by the flag test after
// the reader.
constexpr const char* k_names[] = {
#define DBC_NAME(name, req, rep) #name,
    DBC_REQUEST_LIST(DBC_NAME)
#undef DBC_NAME
};
// The range checks on a type use DBC_NTYPES while the arrays take their length from the list, so
// the two must agree.
static_assert(sizeof k_names / sizeof k_names[0] == DBC_NTYPES);


// ---- driver: request readers (the type byte is read already) ----

#define TEXT(field)                                             \
  do {                                                          \
    if (!dbc_get_text(s, b->field, sizeof b->field)) return -1; \
  } while (0)

int rd_att_server(dbc_request_block* b, al_stream* s) {
  b->fformat = sget_short(s);
  TEXT(user);
  TEXT(compnr_id);
  // "NO REFS" can stand where the version text begins: a version text is
  // never that word.
  char first[sizeof b->version];
  if (!dbc_get_text(s, first, sizeof first)) return -1;
  if (std::strcmp(first, DBC_NOREFS) == 0) {
    b->norefs = true;
    TEXT(version);
  } else {
    std::memcpy(b->version, first, sizeof first);
  }
  return 0;
}

int rd_plain(dbc_request_block*, al_stream*) { return 0; }

int rd_att_session(dbc_request_block* b, al_stream* s) {
  TEXT(session_name);
  return 0;
}

int rd_det_session(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  // The request closes with a byte that must be 2; another value, or the end of the stream,
  // refuses it.
  return sgetc(s) == 2 ? 0 : -1;
}

int rd_tbl_cntr(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  TEXT(table);
  b->compnr = sget_short(s);
  b->action = sget_long(s);
  b->arg = sget_long(s);
  b->seq = sget_long(s);
  return 0;
}

int rd_db_cntr(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  b->action = sget_long(s);
  for (uint32_t& a : b->audit) a = sget_long(s);
  return 0;
}

// The message goes into the driver's key buffer (key_room bytes).
int rd_message(dbc_request_block* b, al_stream* s) {
  b->msg_len = sget_short(s);
  // Tested before anything is copied: with a key_room of 64, a length of 64 passes and 65 is
  // refused.
  if (dbc_stream_failed(s) || b->msg_len > b->key_room) return -1;
  if (b->msg_len && sread(b->key, b->msg_len, s) != b->msg_len) return -1;
  // The message shares the key buffer and gets no closing null, so it is valid only with msg_len
  // and until the buffer is written again.
  b->msg = b->key;
  return 0;
}

int rd_session_msg(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  b->code = sget_long(s);
  return rd_message(b, s);
}

int rd_system_msg(dbc_request_block* b, al_stream* s) {
  b->code = sget_long(s);
  return rd_message(b, s);
}

int rd_dd_info(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  return 0;
}

// Takes nothing, so whatever follows the type byte is still in the stream when dbd_read_request
// returns 0.
int rd_payload(dbc_request_block*, al_stream*) { return 0; }

int rd_sql_message(dbc_request_block* b, al_stream* s) {
  b->view_id = sget_long(s);
  b->s_id = sget_long(s);
  return 0;
}

int rd_exe_update(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  return 0;
}

int rd_row_cntr(dbc_request_block* b, al_stream* s) {
  b->s_id = sget_long(s);
  TEXT(table);
  b->compnr = sget_short(s);
  b->action = sget_long(s);
  b->key_len = sget_short(s);
  if (dbc_stream_failed(s) || b->key_len > b->key_room) return -1;
  if (b->key_len && sread(b->key, b->key_len, s) != b->key_len) return -1;
  return 0;
}
#undef TEXT

// ---- driver: reply writers ----

void put_missing(const dbc_request_block* b, al_stream* s) {
  // Not bounded here: the reader bounds what it takes.
  sput_long(s, b->missing_n);
  dbc_put_bytes(s, b->missing, b->missing_n * DBC_MISSING_RECORD);
}

int wr_att_server(const dbc_request_block* b, al_stream* s) {
  sput_long(s, b->sessions);
  sput_long(s, b->tables);
  sput_long(s, b->level);
  sputc(b->idle_limit, s);
  sput_long(s, uint32_t(b->retval));
  return 0;
}

int wr_retval(const dbc_request_block* b, al_stream* s) {
  sput_long(s, uint32_t(b->retval));
  return 0;
}

int wr_att_session(const dbc_request_block* b, al_stream* s) {
  sput_long(s, b->s_id);
  sput_long(s, uint32_t(b->retval));
  return 0;
}

int wr_tbl_cntr(const dbc_request_block* b, al_stream* s) {
  sput_long(s, b->arg);
  sput_long(s, uint32_t(b->retval));
  // The records follow only this result, so the result goes out first and tells the other side
  // whether to read on.
  if (b->retval == DBC_E_NO_DD) put_missing(b, s);
  return 0;
}

int wr_db_cntr(const dbc_request_block* b, al_stream* s) {
  sput_long(s, uint32_t(b->retval));
  if (!dbc_commit_like(b->action)) return 0;
  sput_long(s, b->audit[0]);
  // This value ends the reply: neither the other two numbers nor the list with its closing zero
  // follow.
  if (b->audit[0] == DBC_NO_AUDIT) return 0;
  sput_long(s, b->audit[1]);
  sput_long(s, b->audit[2]);
  if (b->changed) {
    for (const dbc_changed_table& e : *b->changed) {
      sput_string(s, e.name);
      sput_short(s, e.compnr);
      sput_short(s, e.second);
      sput_long(s, e.count);
    }
  }
  // Stands where the next entry's name would begin and ends the list; it is also sent when there
  // is no list.
  sputc(0, s);
  return 0;
}

int wr_answer(const dbc_request_block* b, al_stream* s) {
  sput_short(s, b->msg_len);
  dbc_put_bytes(s, b->msg, b->msg_len);
  sput_long(s, uint32_t(b->retval));
  return 0;
}

int wr_sql_message(const dbc_request_block* b, al_stream* s) {
  sput_long(s, b->view_id);
  return 0;  // the view reply follows from the driver
}

int wr_exe_update(const dbc_request_block* b, al_stream* s) {
  sput_long(s, uint32_t(b->retval));
  if (b->retval == DBC_E_NO_DD) {
    put_missing(b, s);
  } else if (b->retval == DBC_E_BUFUPD) {
    sput_long(s, b->upd_err);
    char name[8] = {};
    // The name takes exactly 8 bytes on the wire: "abc" goes out with five zeros, and a name of 8
    // characters has no null.
    std::memcpy(name, b->upd_table, strnlen(b->upd_table, 8));
    swrite(name, 8, s);
    sput_short(s, b->upd_compnr);
    uint32_t len = uint32_t(b->upd_extra.size());
    // Cut before the length is sent, so that the length matches the bytes that follow.
    if (len > DBC_MAX_EXTRA) len = DBC_MAX_EXTRA;
    sput_long(s, len);
    dbc_put_bytes(s, b->upd_extra.data(), len);
  }
  return 0;
}

int wr_row_cntr(const dbc_request_block* b, al_stream* s) {
  sput_short(s, b->key_len);
  dbc_put_bytes(s, b->key, b->key_len);
  sput_long(s, uint32_t(b->retval));
  if (b->retval == DBC_E_NO_DD) put_missing(b, s);
  return 0;
}

using dbd_reader = int (*)(dbc_request_block*, al_stream*);
using dbd_writer = int (*)(const dbc_request_block*, al_stream*);

constexpr dbd_reader k_readers[] = {
#define DBC_RD(name, req, rep) rd_##req,
    DBC_REQUEST_LIST(DBC_RD)
#undef DBC_RD
};
constexpr dbd_writer k_writers[] = {
#define DBC_WR(name, req, rep) wr_##rep,
    DBC_REQUEST_LIST(DBC_WR)
#undef DBC_WR
};

}  // namespace

const char DBC_NOREFS[8] = "NO REFS";

// Only an error counts here, whereas dbc_stream_failed also counts the end of the stream, which a
// reader must treat as a failure.
int dbc_stream_status(al_stream* s) { return (s->flags & SF_ERR) ? -1 : 0; }

void dbc_put_bytes(al_stream* s, const void* p, uint32_t n) {
  if (n) swrite(p, int32_t(n), s);
}

const char* dbc_request_name(int type) { return type >= 0 && type < DBC_NTYPES ? k_names[type] : "?"; }

bool dbc_stream_failed(al_stream* s) { return (s->flags & (SF_EOF | SF_ERR)) != 0; }

// The closing null must fit within size, which must be at least 1: a size of 8 takes 7 characters.
// Without a null in the first 8 bytes the last is overwritten and the result is false, with those
// bytes consumed. When the stream ends early, no null is added.
bool dbc_get_text(al_stream* s, char* buf, size_t size) {
  for (size_t i = 0; i < size; i++) {
    int c = sgetc(s);
    if (c < 0) return false;
    buf[i] = char(c);
    if (c == 0) return true;
  }
  buf[size - 1] = '\0';
  return false;
}

void dbc_block_reset(dbc_request_block* blk, int type) {
  // The list pointer lies among the fields cleared below, so it is saved and put back; key and
  // key_room are not, and dbd_read_request restores those itself.
  std::vector<dbc_changed_table>* keep = blk->changed;
  // every field zero, as a value-initialised block (one memset: the block
  // is reset on both sides of every request)
  std::memset(static_cast<dbc_request_fields*>(blk), 0, sizeof(dbc_request_fields));
  blk->upd_extra.clear();
  blk->changed = keep;
  blk->type = uint8_t(type);
  blk->fformat = 2;
}

// Gives 1 when the stream ends before a type byte, 0 for a request read and -1 for an unknown type
// or a broken request.
int dbd_read_request(dbc_request_block* blk, al_stream* rd) {
  int type = sgetc(rd);
  if (type < 0) return 1;
  uint8_t* key = blk->key;
  uint16_t room = blk->key_room;
  dbc_block_reset(blk, type);
  blk->key = key;
  blk->key_room = room;
  if (type >= DBC_NTYPES) return -1;
  if (k_readers[type](blk, rd) != 0 || dbc_stream_failed(rd)) return -1;
  return 0;
}

int dbd_write_reply(const dbc_request_block* blk, al_stream* wr) {
  if (blk->type >= DBC_NTYPES) return -1;
  // The writer's own result is not used, since a failed write shows in the stream's error flag.
  k_writers[blk->type](blk, wr);
  return dbc_stream_status(wr);
}
