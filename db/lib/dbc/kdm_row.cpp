// Row, table and transaction actions on open tables: the row between the
// host variables and the row buffer, reads by primary key as one
// EXE_ROW_CNTR, the other reads through the ordered-read hook, the buffered
// insert, delete and update rows sent in EXE_UPDATE, and commit and abort on
// every session of a transaction.
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_domain.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/dbc/kdm_audit.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// ---- the row and the host variables ----

int64_t host_integer(const uint8_t* p, uint8_t host) {
  // The value is copied out with memcpy because a host variable need not be aligned. A byte is
  // unsigned, so FF gives 255; the short and the 4-byte default are signed.
  switch (host) {
    case KDM_H_BYTE:
      return *p;
    case KDM_H_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The counterpart of host_integer. The value is narrowed to the host type without a range test:
// 300 stored in a byte becomes 44.
void put_host_integer(uint8_t* p, uint8_t host, int64_t v) {
  switch (host) {
    case KDM_H_BYTE:
      *p = uint8_t(v);
      break;
    case KDM_H_SHORT: {
      int16_t s = int16_t(v);
      std::memcpy(p, &s, 2);
      break;
    }
    default: {
      int32_t l = int32_t(v);
      std::memcpy(p, &l, 4);
      break;
    }
  }
}

// Row integers are big-endian and signed, except the one-byte form: FF FE gives -2 at width 2,
// while a single FE gives 254. A width other than 1 or 2 is read as four bytes.
int64_t row_integer(const uint8_t* p, uint16_t width) {
  if (width == 1) return *p;
  if (width == 2) return int16_t(al_get_be16(p));
  return int32_t(al_get_be32(p));
}

void put_row_integer(uint8_t* p, uint16_t width, int64_t v) {
  if (width == 1)
    *p = uint8_t(v);
  else if (width == 2)
    al_put_be16(p, uint16_t(v));
  else
    al_put_be32(p, uint32_t(v));
}

// A floating-point value of 4 bytes (a float) or 8 (a double), in the
// machine's order: the row's columns and the host variables alike.
double get_float(const uint8_t* p, bool four) {
  if (four) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

void put_float(uint8_t* p, bool four, double v) {
  if (four) {
    float f = float(v);
    std::memcpy(p, &f, 4);
  } else {
    std::memcpy(p, &v, 8);
  }
}

// Moves a host variable into its column, element by element. The host side advances by host_step
// and the row side by col_size, so the two may differ in type and spacing; integers pass through
// int64_t and floating-point values through double.
void gather_column(const kdm_column& e, uint8_t* row) {
  for (int i = 0; i < e.count; i++) {
    const uint8_t* h = static_cast<const uint8_t*>(e.host) + size_t(i) * e.host_step;
    uint8_t* r = row + e.offset + size_t(i) * e.col_size;
    switch (e.col_type) {
      case DD_BYTE:
      case DD_SHORT:
      case DD_LONG: {
        int64_t v = host_integer(h, e.host_type);
        put_row_integer(r, e.col_size, v);
        break;
      }
      case DD_FLOAT:
      case DD_DOUBLE: {
        double v = get_float(h, e.host_type == KDM_H_FLOAT);
        // 0xFF in decimals means no rounding. Rounding is done on the double, before a 4-byte
        // column narrows it to float.
        if (e.decimals != 0xFF) v = al_round(v, e.decimals, e.round_mode);
        put_float(r, e.col_size == 4, v);
        break;
      }
      default:
        // Other types are copied as raw bytes without conversion, and the entry's length decides
        // how many, not the column size used for stepping.
        std::memcpy(r, h, e.length);
        break;
    }
  }
}

// The way back from the row to the host variable, with the same stepping as gather_column. No
// rounding happens here: the host gets the stored value, narrowed if its type is smaller.
void scatter_column(const kdm_column& e, const uint8_t* row) {
  for (int i = 0; i < e.count; i++) {
    uint8_t* h = static_cast<uint8_t*>(e.host) + size_t(i) * e.host_step;
    const uint8_t* r = row + e.offset + size_t(i) * e.col_size;
    switch (e.col_type) {
      case DD_BYTE:
      case DD_SHORT:
      case DD_LONG:
        put_host_integer(h, e.host_type, row_integer(r, e.col_size));
        break;
      case DD_FLOAT:
      case DD_DOUBLE:
        put_float(h, e.host_type == KDM_H_FLOAT, get_float(r, e.col_size == 4));
        break;
      default:
        std::memcpy(h, r, e.length);
        break;
    }
  }
}

// The domain check of a whole row: kdm_errno 205 when a column fails.
int check_row_domains(kdm_ccursor* c, const uint8_t* row) {
  if (dd_check_row(kdm_cursor_table(c), row)) return 0;
  kdm_errno = KDM_E_DOMAIN;
  return -1;
}

constexpr int k_header = 12;  // sequence number and the 8-byte action header

enum : uint8_t {
  K_INSERT = 1, K_DELETE = 2, K_BEFORE = 3, K_AFTER = 4, K_REFRESH_KEY = 5, K_DELETE_CASCADE = 6,
  K_AFTER_CASCADE = 7, K_REFRESH = 8,
};

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

const char* table_name(const kdm_ccursor* c) { return kdm_cursor_table(c)->name; }

// The reads that have no EXE_ROW_CNTR form wait for the ordered reads.
int ordered_read(kdm_ccursor* c, uint8_t* row, int action, uint32_t flags) {
  // The hook table tells whether ordered reads are present. Without them the read is logged and
  // refused, and the row stays untouched.
  if (dbc_qp_there.ordered_read) return dbc_qp_ordered_read(c, row, action, flags);
  Log_mesg(LOG_HERE, "Ordered read", 0, "%s on '%s': index-ordered reads are not available", row_action_name(action),
           table_name(c));
  return fail(DBC_E_INTERNAL);
}

// Buffers one action row for a later flush; nothing goes to a driver here. The table's action set
// is created with the first row. Callers that need two images, such as an update, call this twice
// in a row.
int append_row(kdm_ccursor* c, uint8_t kind, uint32_t flags, const uint8_t* row) {
  kdm_state* s = c->state;
  const dd_table* dd = kdm_cursor_table(c);
  if (!s->pending->actions) {
    s->pending->actions = rds_create_for_table(dd);
    if (!s->pending->actions) return fail(DBC_E_NOMEM);
  }
  RDS* set = s->pending->actions;
  std::vector<uint8_t> buf(set->data_size, 0);
  // The counter belongs to the transaction, not to the table, so rows buffered for different
  // tables and sessions still carry the order in which they were made.
  uint32_t seq = c->att->session->trans->seq++;
  al_put_be32(buf.data(), seq);
  // Bytes 0 to 3 hold the sequence number, byte 7 the kind and bytes 8 to 11 the flags; the row
  // image starts at 12. The bytes between stay zero from the buffer's initial fill.
  buf[7] = kind;
  al_put_be32(buf.data() + 8, flags);
  // The copy is bounded by the set's row size as well as by the row's length, so it cannot run
  // past the buffer.
  std::memcpy(buf.data() + k_header, row, std::min<size_t>(size_t(dd->real_len), buf.size() - k_header));
  if (rds_add_row(set, buf.data()) != 0) return fail(DBC_E_NOMEM);
  // These marks are read later: used tells the commit which tables' ordered reads in other
  // transactions must stop. The reads of this attachment are stopped right away.
  c->att->session->flags |= DBC_SE_WORK;
  c->att->used = true;
  kdm_stop_reads(c->att);
  return 0;
}

// The pending tables of one session, written as an EXE_UPDATE body.
struct session_update {
  std::vector<kdm_state*> states;
};

// Writes the number of tables, then for each one its name, its logical company number and its
// action rows. The count comes first, so the list must be complete before writing starts.
int write_session_update(al_stream* st, dbc_request_block*, void* arg) {
  auto* u = static_cast<session_update*>(arg);
  sput_short(st, uint16_t(u->states.size()));
  for (kdm_state* s : u->states) {
    char name[8] = {};
    // The name goes out as a fixed field of 8 bytes, filled up with zeros. It must not be longer
    // than that; a name of exactly 8 has no terminator.
    std::memcpy(name, kdm_cursor_table(s->primary)->name, std::strlen(kdm_cursor_table(s->primary)->name));
    swrite(name, 8, st);
    sput_short(st, s->logical);
    rds_write_msg(s->pending->actions, st);
  }
  return 0;
}

// The reference-count changes gathered per key become key-refresh rows:
// the primary key and the two counters at their columns, flag word 0.
int add_refresh_rows(dbc_transaction* t) {
  // Several cursors can share one pending object, so the objects already handled are remembered by
  // address and skipped when another cursor leads to them.
  std::vector<kdm_pending*> done;
  for (dbc_session* se = t->sessions; se; se = se->next_trans)
    for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next)
      for (kdm_ccursor* lists[2] = {a->open, a->spare}; kdm_ccursor* head : lists)
        for (kdm_ccursor* c = head; c; c = c->next_att) {
          kdm_pending* p = c->state->pending;
          if (!p || !p->refcnt || !p->refcnt->tot_entry) continue;
          bool seen = false;
          for (kdm_pending* x : done) seen |= x == p;
          if (seen) continue;
          done.push_back(p);
          const dd_table* dd = kdm_cursor_table(c);
          const dd_key* k1 = dd_find_key(dd, 1);
          RDS* set = p->refcnt;
          // The set's columns are the key columns followed by the two counters. With three key
          // columns nr_cols is 5 and nkey is 3, so the counters are columns 3 and 4, counted from
          // 0.
          uint16_t nkey = uint16_t(set->nr_cols - 2);
          std::vector<uint8_t> grp(set->full_size + 8), row(size_t(dd->int_len) + 8, 0);
          rds_rewind(set);
          while (rds_next_row(set, grp.data()) == 0) {
            // The buffer is reused, so it is zeroed for each group; otherwise values of the
            // previous key could remain in columns that are not set here.
            std::fill(row.begin(), row.end(), 0);
            dd_scatter_columns(row.data(), grp.data(), k1);
            if (dd->refcntd) al_put_be32(row.data() + dd->refcntd->offset, uint32_t(rds_get_long(set, nkey, grp.data())));
            if (dd->refcntu)
              al_put_be32(row.data() + dd->refcntu->offset, uint32_t(rds_get_long(set, uint16_t(nkey + 1), grp.data())));
            if (append_row(c, K_REFRESH_KEY, 0, row.data()) != 0) return -1;
          }
          // The gathered changes now exist as action rows. Emptying the set keeps the next flush
          // from adding them a second time.
          rds_clear(set, 1);
        }
  return 0;
}

// Row action 64: the change joins the table's reference-count set, grouped
// by the primary key (the counters in 2n coding, by the set's group
// functions).
int add_refcnt(kdm_ccursor* c, const uint8_t* row, uint32_t flags) {
  kdm_state* s = c->state;
  const dd_table* dd = kdm_cursor_table(c);
  const dd_key* k1 = dd_find_key(dd, 1);
  if (!k1) {
    Log_mesg(LOG_HERE, "Key description", 0, "Get key description failed");
    return fail(DBC_E_INTERNAL);
  }
  if (!s->pending->refcnt) {
    s->pending->refcnt = rds_create_for_key(dd);
    if (!s->pending->refcnt) return fail(DBC_E_NOMEM);
  }
  RDS* set = s->pending->refcnt;
  std::vector<uint8_t> grp(set->full_size + 8, 0);
  dd_gather_columns(grp.data(), row, k1);
  uint16_t nkey = uint16_t(set->nr_cols - 2);
  // A table without the counter column contributes 1 in its place.
  rds_put_long(set, nkey, grp.data(), dd->refcntd ? int32_t(al_get_be32(row + dd->refcntd->offset)) : 1);
  rds_put_long(set, uint16_t(nkey + 1), grp.data(), dd->refcntu ? int32_t(al_get_be32(row + dd->refcntu->offset)) : 1);
  // Adding is bit 1 and subtracting bit 2; the delete counter uses them as they are, the update
  // counter shifted left by 3. Adding to both counters gives 1 | 8 = 9, subtracting from the
  // update counter alone gives 16.
  uint32_t kind = (flags & REF_OPT_ADD ? 1u : 0u) | (flags & REF_OPT_SUB ? 2u : 0u);
  uint32_t mode = (flags & REF_OPT_DEL_COUNTER ? kind : 0) | (flags & REF_OPT_UPD_COUNTER ? kind << 3 : 0);
  if (rds_add_group_row(set, grp.data(), mode) < 0) return fail(DBC_E_NOMEM);
  c->att->session->flags |= DBC_SE_WORK;
  c->att->used = true;
  return 0;
}

// The states with pending rows whose cursors sit on the session.
std::vector<kdm_state*> pending_states(dbc_session* se, std::vector<kdm_attachment*>* marked) {
  // States that share a pending object are listed once, or their rows would be sent twice. An
  // attachment is still marked when its rows were already found through another one, so that the
  // caller can clean up both.
  std::vector<kdm_state*> out;
  for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
    bool any = false;
    for (kdm_ccursor* lists[2] = {a->open, a->spare}; kdm_ccursor* head : lists)
      for (kdm_ccursor* c = head; c; c = c->next_att) {
        kdm_state* s = c->state;
        if (!s->pending || !s->pending->actions || !s->pending->actions->tot_entry) continue;
        any = true;
        bool seen = false;
        for (kdm_state* x : out) seen |= x->pending == s->pending;
        if (!seen) out.push_back(s);
      }
    if (any) marked->push_back(a);
  }
  return out;
}

int read_by_key(kdm_ccursor* c, uint32_t lock, uint8_t* row) {
  dbc_transaction* t = c->att->session->trans;
  // Buffered changes go out first, so that the read sees what this transaction has already done to
  // the row.
  if (flush_trans_updates(t) != 0) return -1;
  const dd_table* dd = kdm_cursor_table(c);
  dd_key* key = dd_find_key(dd, 1);
  if (!key) {
    Log_mesg(LOG_HERE, "Key description", 0, "Get key description failed");
    return fail(DBC_E_INTERNAL);
  }
  uint8_t buf[DBC_REPLY_BUFFER];
  // One buffer carries the key out and the row back, so it must hold a full row and not just the
  // key.
  if (dd->real_len > int(sizeof buf)) return fail(DBC_E_INTERNAL);
  // The row supplies the key values and is overwritten by the answer. gather returns the end of
  // the packed key, from which its length follows.
  uint8_t* end = dd_gather_columns(buf, row, key);
  uint16_t len = uint16_t(end - buf);
  kdm_ccursor* p = c->state->primary;
  if (exe_row_cntr(p->att->session, dd->name, c->state->logical, lock, buf, &len, sizeof buf) != 0) return -1;
  std::memcpy(row, buf, size_t(dd->real_len));
  return 0;
}

// The row as it was read: its delayed-lock copy when there is one.
const uint8_t* before_image(kdm_ccursor* c) {
  kdm_state* s = c->state;
  if (s->dlock_id > 0 && (s->row_state & KDM_RS_DLOCK)) {
    // A copy that cannot be found is no error here: the error number is put back as it was and the
    // row last read serves instead.
    int32_t e = kdm_errno;
    uint8_t* entry = get_dlock(c, s->dlock_id);
    kdm_errno = e;
    // The row image starts 8 bytes into the entry.
    if (entry) return entry + 8;
  }
  return s->old_row;
}

bool is_delete(int a) { return a == KDM_A_DELETE || a == KDM_A_DELETE_DELAYED || a == KDM_A_DELETE_51; }
bool is_update(int a) { return a == KDM_A_UPDATE || a == KDM_A_UPDATE_DELAYED || a == KDM_A_UPDATE_51; }

// The action on the checked cursor; fl is the action's flag word.
int row_modify(kdm_ccursor* c, uint8_t* row, int action, uint32_t fl, uint32_t flags) {
  // Control runs in phases: company and domain checks, permission and reference checks, buffering
  // of the action rows, a flush where one is due, and the reference work afterwards. Reads,
  // reference-count changes and updates that change nothing return early and skip that last phase.
  kdm_state* s = c->state;
  if (s->physical > KDM_COMPNR_MAX) {
    Log_mesg(LOG_HERE, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.", s->physical, table_name(c));
    return fail(DBC_E_COMPNR);
  }
  const dd_table* dd = kdm_cursor_table(c);
  if ((fl & KDM_F_DOMAIN) && kdm_check_domain(c, row) != 0) return fail(KDM_E_DOMAIN);
  // Marks the actions whose buffered rows are sent before the call returns. The others wait for a
  // later flush, unless KDM_O_FLUSH or an immediate reference check asks for one now.
  bool program = (action >= KDM_A_DELETE && action <= KDM_A_UPDATE) || action == KDM_A_DELETE_DELAYED ||
                 action == KDM_A_UPDATE_DELAYED || action == KDM_A_CHECK_ROW_CHANGED;
  if ((action >= KDM_A_DELETE && action <= KDM_A_UPDATE) || action == KDM_A_DELETE_DELAYED ||
      action == KDM_A_UPDATE_DELAYED)
    flags |= KDM_O_PROGRAM;
  // The caller's flags are replaced here, not extended.
  if (action == KDM_A_CHECK_ROW_CHANGED) flags = KDM_O_CHECK_CHANGED;
  int rc;
  int buffered = action == KDM_A_INSERT || action == KDM_A_INSERT_51       ? KDM_B_INSERT
                 : is_delete(action)                                      ? KDM_B_DELETE
                 : is_update(action) || action == KDM_A_CHECK_ROW_CHANGED ? KDM_B_UPDATE
                                                                          : 0;
  // The row as read stays as it is for the after phase, also when the
  // update rewrites its delayed-lock copy.
  std::vector<uint8_t> old;
  if (buffered == KDM_B_DELETE || buffered == KDM_B_UPDATE) {
    const uint8_t* b = before_image(c);
    old.assign(b, b + dd->int_len);
  }
  kdm_ref_args refs{flags, false, old.empty() ? nullptr : old.data()};
  // The check of a changed row writes nothing: no reference work.
  int ref_action = action == KDM_A_CHECK_ROW_CHANGED ? 0 : buffered;
  // Permission is checked first, and the reference check runs just when it was granted. Both come
  // before the action's own rows are buffered, so a refusal leaves none of them behind.
  if (buffered && (kdm_check_row_perm(c, buffered, row) != 0 || kdm_check_ref_before(c, ref_action, row, &refs) != 0))
    return -1;
  // The reference check can change the flag word through refs, so it is taken back before the rows
  // are built with it.
  flags = refs.flags;
  // REF_OPT_AT_ONCE without REF_OPT_NO_PARENT asks for the reference check
  // at once when the driver does not take the table's references.
  bool immediate = ref_action && (flags & REF_OPT_AT_ONCE) && !(flags & REF_OPT_NO_PARENT) &&
                   (buffered == KDM_B_INSERT   ? dd->nrefs > 0
                    : buffered == KDM_B_DELETE ? dd->nrefc > 0
                                      : dd->nrefs > 0 || dd->nrefc > 0);
  // The bit is removed from the flags the rows carry, because the flush further down does the
  // at-once part from this side.
  if (immediate) flags &= ~uint32_t(REF_OPT_AT_ONCE);
  if (action == KDM_A_INSERT || action == KDM_A_INSERT_51) {
    rc = append_row(c, K_INSERT, flags, row);
  } else if (is_delete(action)) {
    // The four bytes behind the row's real length hold the delayed-lock id; the company number
    // follows them.
    al_put_be32(row + dd->real_len, uint32_t(s->dlock_id));
    rc = append_row(c, refs.driver_cascade ? K_DELETE_CASCADE : K_DELETE, flags, before_image(c));
  } else if (is_update(action)) {
    al_put_be32(row + dd->real_len, uint32_t(s->dlock_id));
    const uint8_t* before = before_image(c);
    // Just the real row data is compared, so the lock id written behind it does not count as a
    // change. An equal row buffers nothing and returns success without the reference work that
    // follows a real update.
    if (std::memcmp(before, row, size_t(dd->real_len)) == 0) {
      if (dbc_debug & DBC_DBG_PROTOCOL)
        std::fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) - row not modified\n", static_cast<void*>(c),
                     dd->name, s->logical);
      return 0;
    }
    if ((dbc_debug & DBC_DBG_DLOCK) && before != s->old_row)
      std::fprintf(stderr, "Dlock before copy on table %s%03d\n", dd->name, s->logical);
    // An update travels as a pair, before image and then after image, with neighbouring sequence
    // numbers such as 7 and 8. If the first cannot be buffered, the second is not tried.
    rc = append_row(c, K_BEFORE, flags, before);
    if (rc == 0) rc = append_row(c, refs.driver_cascade ? K_AFTER_CASCADE : K_AFTER, flags, row);
    // The copy follows the row as now written.
    if (rc == 0 && before != s->old_row) {
      // The entry is looked up again, since before_image gave only its row part. When it is gone
      // there is nothing to bring up to date, and the update goes on.
      uint8_t* e = get_dlock(c, s->dlock_id);
      if (e) update_dlock(c, e, row);
    }
  } else if (action == KDM_A_CHECK_ROW_CHANGED) {
    // The row as it was read goes as both images: the driver answers 201
    // when its row differs, and nothing is written either way.
    al_put_be32(row + dd->real_len, uint32_t(s->dlock_id));
    const uint8_t* before = before_image(c);
    rc = append_row(c, K_BEFORE, flags, before);
    if (rc == 0) rc = append_row(c, K_AFTER, flags, before);
  } else if (action == KDM_A_REFCNT_51) {
    // The change joins the grouped counter set instead of the action rows; it becomes a
    // key-refresh row at the next flush.
    rc = add_refcnt(c, row, flags);
    if (rc == 0 && (flags & KDM_O_FLUSH) && flush_trans_updates(c->att->session->trans) != 0) return -1;
    return rc;
  } else if (fl & KDM_F_READ) {
    // Reads have no buffered kind, so they skipped the earlier reference check and make the call
    // here with the action itself.
    if (kdm_check_ref_before(c, action, row, &refs) != 0) return -1;
    c->att->session->flags |= DBC_SE_WORK;
    // An equality read on the primary key can be answered by a single request. Other indexes and
    // other kinds of read go to the ordered reads.
    if (s->index == 1 && (action == KDM_A_EQ || action == KDM_A_EQ_LOCKED || action == KDM_A_EQ_DELAYED)) {
      if (read_by_key(c, action == KDM_A_EQ_LOCKED ? 1 : 0, row) != 0) return -1;
      if (action == KDM_A_EQ) return 0;
      // The row as read, for a later update or delete.
      int32_t id = put_dlock(c, row);
      if (id < 0) return -1;
      // before_image needs both a positive id and KDM_RS_DLOCK, so the two are set together once
      // the copy exists. The id is also kept behind the row itself.
      s->dlock_id = id;
      al_put_be32(row + dd->real_len, uint32_t(id));
      s->row_state |= KDM_RS_DLOCK;
      return 0;
    }
    return ordered_read(c, row, action, flags);
  } else {
    // Reference counts come with the integrity code.
    Log_mesg(LOG_HERE, "Row action", 0, "%s on '%s' is not available", row_action_name(action), dd->name);
    return fail(DBC_E_INTERNAL);
  }
  if (rc != 0) return -1;
  if (immediate) {
    // The caller's immediate reference check: the action goes at once, and
    // a refusal because the row is there already (100; for a delete, 111
    // because it is gone) counts as handled.
    dbc_transaction* t = c->att->session->trans;
    if (flush_trans_updates(t) != 0) {
      if (kdm_errno != DBC_E_BUFUPD || t->retry_err != uint32_t(buffered == KDM_B_DELETE ? KDM_E_NOT_FOUND : KDM_E_DUPLICATE)) return -1;
      // The flush leaves its general code in kdm_errno and the driver's own code in retry_err.
      // Both are cleared, so that the handled refusal does not show up as an error later.
      kdm_errno = 0;
      t->retry_err = 0;
      // The driver applied nothing: no reference work after it (the
      // parent's counter would count a row that is not there).
      return 0;
    }
  } else if ((program || (flags & KDM_O_FLUSH)) && flush_trans_updates(c->att->session->trans) != 0) {
    return -1;
  }
  // For a check of a changed row ref_action is 0, as in the call before the action.
  return kdm_check_ref_after(c, ref_action, row, &refs);
}

// Tells reads that look for a new position from those that step from the current one or repeat it.
// The difference matters when a read fails on a locked row: a stepping read keeps its old
// position, a positioning one loses it.
bool positioning(int a) {
  // Brings the delayed and the 51 numbers back to the plain range, so that one list of exceptions
  // serves for the plain and the 51 forms. The delayed range is compared by its own names below.
  int base = a > KDM_A_BASE_51 ? a - KDM_A_BASE_51 : a > KDM_A_BASE_DELAYED ? a - KDM_A_BASE_DELAYED : a;
  if (a > KDM_A_BASE_DELAYED && a <= KDM_A_CHECK_ROW_CHANGED)
    return a != KDM_A_NEXT_DELAYED && a != KDM_A_PREV_DELAYED && a != KDM_A_CURR_DELAYED;
  return base <= KDM_A_LE_LOCKED && base != KDM_A_NEXT && base != KDM_A_NEXT_LOCKED && base != KDM_A_PREV &&
         base != KDM_A_PREV_LOCKED && base != KDM_A_CURR && base != KDM_A_CURR_LOCKED;
}

// Wraps row_modify with the cursor's state. It checks that the action is possible, gathers the
// host variables into the row, picks the delayed form of a read where needed, turns accepted
// errors into success, and then scatters the result and updates the position and lock bits.
int exe_row_action(kdm_ccursor* c, const kdm_cursor* d, int action, uint32_t caller) {
  if (dbc_logged_on() != 0) return fail(KDM_E_NOT_LOGGED_ON);
  if (cursor_check(c) != 0) return -1;
  uint32_t fl = row_action_flags(action);
  // An action without flags is unknown and is refused before the row is touched.
  if (!fl) return fail(DBC_E_INTERNAL);
  kdm_state* s = c->state;
  if ((fl & KDM_F_CURRENT) && !(s->row_state & KDM_RS_CURRENT)) return fail(KDM_E_NO_CURRENT);
  if ((fl & KDM_F_POSITION) && !(s->row_state & KDM_RS_POSITION)) return fail(KDM_E_NO_CURRENT);
  // Reads need this step too: their key values are taken from the row buffer.
  kdm_gather(d, s->row);
  // A plain delete or update needs a row that was read with a lock. On a delayed attachment the
  // current row is read again to obtain its delayed-lock copy; elsewhere the action is refused.
  if ((fl & (KDM_F_DELETE | KDM_F_UPDATE)) && action <= KDM_A_BASE_DELAYED && !(s->row_state & KDM_RS_LOCKED)) {
    if (c->att->flags & KDM_ATT_DELAYED) {
      // The read goes into a scratch row, because s->row already holds the new values gathered
      // from the host variables.
      std::vector<uint8_t> copy(s->row, s->row + d->dd->int_len + 2);
      if (ordered_read(c, copy.data(), KDM_A_CURR_DELAYED, caller) != 0) return -1;
    } else {
      if (dbc_debug & DBC_DBG_PROTOCOL)
        std::fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) action %s - error %d\n", static_cast<void*>(c),
                     d->dd->name, s->logical, row_action_name(action), KDM_E_DLOCK_ID);
      return fail(KDM_E_DLOCK_ID);
    }
  }
  int a = action;
  uint32_t afl = fl;
  if ((fl & KDM_F_READ) && !(fl & KDM_F_LOCK) && a <= KDM_A_BASE_DELAYED && (c->att->flags & KDM_ATT_DELAYED)) {
    // Plain reads are numbered in pairs, and integer division finds the pair: 1 maps to the first
    // delayed action, 3 to the second, 5 to the third. Only a and afl change; fl keeps the
    // original flags for the state updates below.
    a = KDM_A_FIRST_DELAYED + (a - 1) / 2;
    afl = row_action_flags(a);
  }
  s->extra.clear();
  int rc = row_modify(c, s->row, a, afl, caller);
  if (rc != 0) {
    int32_t e = kdm_errno;
    // Accepting a duplicate also takes a db_first on an empty table as success.
    bool first = a == KDM_A_FIRST || a == KDM_A_FIRST_LOCKED || a == KDM_A_FIRST_DELAYED || a == KDM_A_FIRST_51;
    // An error the caller agreed to accept becomes success here, before the state updates, which
    // then run as they do for a normal result.
    if (((e == KDM_E_DUPLICATE || (e == KDM_E_END && first)) && (caller & KDM_O_ACCEPT_DUPLICATE)) ||
        (e == KDM_E_NOT_FOUND && (caller & KDM_O_ACCEPT_NOT_FOUND)) ||
        (e == KDM_E_ROW_CHANGED && (caller & KDM_O_ACCEPT_CHANGED))) {
      kdm_errno = 0;
      rc = 0;
    }
  }
  bool read = fl & KDM_F_READ;
  if (rc == 0 && read) {
    kdm_scatter(d, s->row);
    // old_row is the before image for a later update or delete, so it must follow what the host
    // variables were just given.
    std::memcpy(s->old_row, s->row, size_t(d->dd->int_len));
  }
  uint32_t pos = KDM_RS_CURRENT | KDM_RS_POSITION;
  // KDM_E_NOT_ALLOWED keeps the position like a success. On other errors the position is dropped,
  // except when a stepping read met a locked row: the program can then try the same step again.
  if (read) {
    if (rc == 0 || kdm_errno == KDM_E_NOT_ALLOWED)
      s->row_state |= pos;
    else if (positioning(a) || kdm_errno != KDM_E_LOCKED)
      s->row_state &= ~pos;
  } else if (rc == 0 && (is_update(a) || a == KDM_A_REFCNT_51)) {
    s->row_state |= pos;
    // The row as now written becomes the before image, so a second update is compared with the
    // first one's result and not with the row originally read.
    std::memcpy(s->old_row, s->row, size_t(d->dd->int_len));
  } else if (rc == 0 && is_delete(a)) {
    // KDM_RS_POSITION stays set, so an action that needs a position but no current row can still
    // follow a delete.
    s->row_state &= ~KDM_RS_CURRENT;
  }
  // A locking action sets the lock bit, while an insert or a check of a changed row leaves it as
  // it was. Other successful actions clear it, and the next plain update or delete needs a new
  // locked read.
  if (rc == 0) {
    if (fl & KDM_F_LOCK)
      s->row_state |= KDM_RS_LOCKED;
    else if (a != KDM_A_INSERT && a != KDM_A_CHECK_ROW_CHANGED)
      s->row_state &= ~KDM_RS_LOCKED;
  }
  return rc;
}

// A table kept on several drivers is locked on each of them before it is
// cleared, dropped, locked or has its reference counts cleared; a refusal
// aborts the transaction on the drivers already locked. 0, or -1.
int lock_mirrors(kdm_ccursor* c, int t) {
  const dd_table* dd = kdm_cursor_table(c);
  // The argument handed to the lock request is 1 before a drop, 0 for a plain table lock and 2
  // before a clear or a reset of the reference counts.
  uint32_t lock_arg = t == KDM_T_DROP_TABLE ? 1 : t == KDM_T_LOCK_TABLE ? 0 : 2;
  uint32_t word = KDM_T_LOCK_TABLE | table_action_flags(KDM_T_LOCK_TABLE);
  if (t == KDM_T_DROP_TABLE || t == KDM_T_CLR_REF_CNT) word &= ~KDM_F_TRANS_LOCK;
  for (kdm_ccursor* m = c; m; m = m->next_mirror) {
    // A fresh copy for each driver, since the request can write its answer into the argument.
    uint32_t x = lock_arg;
    if (exe_tbl_cntr(m->att->session, dd->name, c->state->logical, word, &x) == 0) {
      if (t == KDM_T_LOCK_TABLE) m->att->session->flags |= DBC_SE_WORK;
      continue;
    }
    int32_t e = kdm_errno;
    // The walk stops before the refusing cursor: when the third of three refuses, the first two
    // are aborted. The saved error number outlives whatever the aborts set.
    for (kdm_ccursor* l = c; l != m; l = l->next_mirror)
      exe_db_cntr(l->att->session, uint32_t(KDM_X_ABORT) | trans_action_flags(KDM_X_ABORT));
    kdm_errno = e;
    return -1;
  }
  return 0;
}

// The table action on every driver of the cursor: audit cursors first (only
// create, clear and drop), then the mirror chain.
int tbl_cntr(kdm_ccursor* c, int t, uint32_t word, uint32_t* arg) {
  const dd_table* dd = kdm_cursor_table(c);
  kdm_state* s = c->state;
  // With a single driver its own action is enough. With mirrors the locks come first, and for a
  // plain table lock they are the whole job, so it returns here.
  if (c->next_mirror && (t == KDM_T_CLEAR_TABLE || t == KDM_T_DROP_TABLE || t == KDM_T_LOCK_TABLE ||
                         t == KDM_T_CLR_REF_CNT)) {
    if (lock_mirrors(c, t) != 0) return -1;
    if (t == KDM_T_LOCK_TABLE) {
      *arg = 0;
      return 0;
    }
  }
  // *arg is overwritten with an answer in the loop below; the saved input lets later drivers start
  // from the same value.
  uint32_t in = *arg;
  bool ddl = t == KDM_T_CREATE_TABLE || t == KDM_T_CLEAR_TABLE || t == KDM_T_DROP_TABLE;
  for (kdm_ccursor* a = s->audit; a; a = a->next_mirror) {
    if (!ddl) continue;
    uint32_t x = in;
    if (exe_tbl_cntr(a->att->session, dd->name, s->logical, word, &x) != 0) return -1;
  }
  std::vector<kdm_ccursor*> done;
  for (kdm_ccursor* m = c; m; m = m->next_mirror) {
    uint32_t x = in;
    if (exe_tbl_cntr(m->att->session, dd->name, s->logical, word, &x) != 0) {
      int32_t e = kdm_errno;
      if (!done.empty()) {
        Log_mesg(LOG_HERE, "mirror-table", 0, "error in copy db on '%s' error %d", dd->name, e);
        // A partly done create is undone by dropping the table on the drivers that had made it.
        // Other actions are not reversed here. A failing undo is logged, and the error of the
        // create itself is what the caller gets.
        if (t == KDM_T_CREATE_TABLE)
          for (kdm_ccursor* u : done) {
            uint32_t y = 0;
            if (exe_tbl_cntr(u->att->session, dd->name, s->logical, KDM_T_DROP_TABLE | table_action_flags(KDM_T_DROP_TABLE), &y) != 0)
              Log_mesg(LOG_HERE, "un-CRT", 0, "undo action %d fails on '%s' (error %d)", KDM_T_DROP_TABLE, dd->name,
                       kdm_errno);
          }
      }
      kdm_errno = e;
      return -1;
    }
    // The first driver's answer stands until the primary's replaces it. In a chain A, P, B with P
    // as primary, the result is P's and B's is ignored.
    if (m == s->primary || done.empty()) *arg = x;
    if (t == KDM_T_LOCK_TABLE || t == KDM_T_CLR_REF_CNT || t == KDM_T_CLEAR_TABLE) m->att->session->flags |= DBC_SE_WORK;
    done.push_back(m);
  }
  return 0;
}

}  // namespace

// With a column list, just the listed columns are moved. Without one the host side is a record
// laid out like the row and is copied whole; with neither, the row stays as it is.
void kdm_gather(const kdm_cursor* d, uint8_t* row) {
  if (!d->columns) {
    if (d->record) std::memcpy(row, d->record, size_t(d->dd->int_len));
    return;
  }
  for (int i = 0; i < d->ncolumns; i++) gather_column(d->columns[i], row);
}

void kdm_scatter(const kdm_cursor* d, const uint8_t* row) {
  if (!d->columns) {
    if (d->record) std::memcpy(d->record, row, size_t(d->dd->int_len));
    return;
  }
  for (int i = 0; i < d->ncolumns; i++) scatter_column(d->columns[i], row);
}

// The company number is two big-endian bytes behind the delayed-lock id: with a real length of 100
// the id is at 100 to 103 and the number at 104 and 105.
uint16_t row_get_compnr(const kdm_cursor* d, const uint8_t* row) { return al_get_be16(row + d->dd->real_len + 4); }

void row_put_compnr(const kdm_cursor* d, uint8_t* row, uint16_t compnr) {
  al_put_be16(row + d->dd->real_len + 4, compnr);
  // The host side must show the same number as the row. It is written through the company column
  // if there is one, or else straight into the record when the cursor has no column list.
  if (d->company_column) scatter_column(*d->company_column, row);
  else if (!d->columns && d->record) al_put_be16(d->record + d->dd->real_len + 4, compnr);
}

int kdm_append_action(kdm_ccursor* c, uint8_t kind, uint32_t flags, const uint8_t* row) {
  return append_row(c, kind, flags, row);
}

int dbc_check_row_domains(kdm_ccursor* c, const uint8_t* row) { return check_row_domains(c, row); }
int dbc_check_table_action(kdm_ccursor* c, int action) { return dbc_check_action(c, action, nullptr); }

// record serves twice: it is handed to the look-up of the delayed-lock copy and then receives the
// row from that copy.
int get_old_row(kdm_cursor* d, uint8_t* record) {
  kdm_ccursor* c = dlock_cursor(d, nullptr);
  if (!c) return -1;
  uint8_t* e = nullptr;
  if (get_dlock_row(c, record, &e) != 0) return -1;
  std::memcpy(record, e + 8, size_t(d->dd->int_len));
  return 0;
}

int flush_trans_updates(dbc_transaction* t) {
  // This must come first: it turns gathered counter changes into action rows, which the passes
  // below then find among the pending ones.
  if (add_refresh_rows(t) != 0) return -1;
  std::vector<kdm_attachment*> marked;
  int rc = 0;
  // Ordinary drivers are served in the first pass and audit drivers in the second, so an audit
  // driver gets its rows only after the others took theirs. The first failure ends both passes.
  for (int audit_pass = 0; audit_pass < 2 && rc == 0; audit_pass++)
    for (dbc_session* se = t->sessions; se && rc == 0; se = se->next_trans) {
      bool audit = (se->server->driver->type & DDS_KIND) == DDS_AUDIT;
      if (audit != (audit_pass == 1)) continue;
      session_update u;
      u.states = pending_states(se, &marked);
      if (u.states.empty()) continue;
      rc = exe_update(se, write_session_update, &u);
    }
  // What was sent is done with, the failed request too: the driver took it
  // whole or not at all, and sending it again would fail again or, after
  // the error went back to the program, commit a row it was told failed.
  // Sessions after the failure were not sent and keep theirs.
  for (kdm_attachment* a : marked)
    for (kdm_ccursor* lists[2] = {a->open, a->spare}; kdm_ccursor* head : lists)
      for (kdm_ccursor* c = head; c; c = c->next_att) kdm_pending_clear(c->state->pending);
  // Spare cursors are closed in a loop of their own, because the clearing above still walks the
  // spare lists.
  for (kdm_attachment* a : marked) kdm_close_spares(a);
  return rc != 0 ? -1 : 0;
}

int kdm_row_action(kdm_cursor* d, int action, uint32_t flags, uint16_t compnr) {
  kdm_detail_clear();
  // KDM_NO_COMPANY stands for the cursor's own company. If that is not set either, the number
  // fails the range test and is logged as -1.
  if (compnr == KDM_NO_COMPANY) compnr = d->compnr;
  if (compnr > KDM_COMPNR_MAX) {
    Log_mesg(LOG_HERE, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", compnr == KDM_NO_COMPANY ? -1 : compnr,
             row_action_name(action), d->dd->name);
    return fail(DBC_E_COMPNR);
  }
  kdm_ccursor* c = get_company_cursor(d, compnr);
  if (!c) return -1;
  dbc_transaction* t = d->trans;
  // Cleared beforehand, so that a code found here afterwards comes from this action.
  t->retry_err = 0;
  int rc = exe_row_action(c, d, action, flags);
  if (rc != 0) {
    if (kdm_errno == DBC_E_BUFUPD) {
      // The two codes change places: the program sees the driver's reason, for example 100 for a
      // duplicate, and retry_err records that it came from a buffered update.
      kdm_errno = int32_t(t->retry_err);
      t->retry_err = DBC_E_BUFUPD;
      // The driver's word on a refused reference.
      if (!t->retry_extra.empty()) kdm_detail_add("%s", t->retry_extra.c_str());
    }
    // This has to follow the exchange above, so that a driver's "not found" on a flushed delete is
    // also reported as a missing current row.
    if (kdm_errno == KDM_E_NOT_FOUND && (row_action_flags(action) & KDM_F_CURRENT)) kdm_errno = KDM_E_NO_CURRENT;
  }
  // Done after a failure as well, so the row and the host side name the company the action was
  // meant for.
  row_put_compnr(d, c->state->row, compnr);
  return rc;
}

int kdm_table_action(kdm_cursor* d, int t, uint32_t* arg, uint16_t compnr) {
  kdm_detail_clear();
  compnr = compnr == KDM_NO_COMPANY ? d->compnr : compnr;
  if (compnr > KDM_COMPNR_MAX) {
    Log_mesg(LOG_HERE, "No Compnr", 0, "Unknown compnr for %s on '%s'.", table_action_name(t), d->dd->name);
    return fail(DBC_E_COMPNR);
  }
  kdm_ccursor* c = get_company_cursor(d, compnr);
  if (!c) return -1;
  if (dbc_logged_on() != 0) return fail(KDM_E_NOT_LOGGED_ON);
  if (cursor_check(c) != 0) return -1;
  uint32_t fl = table_action_flags(t);
  // Changing the order and counting rows have no flag word and are let through; for other actions
  // a zero word means an unknown number.
  if (!fl && t != KDM_T_CHANGE_ORDER && t != KDM_T_NR_ROWS) return fail(DBC_E_INTERNAL);
  kdm_state* s = c->state;
  if (t >= KDM_T_CREATE_TABLE && t <= KDM_T_LOCK_TABLE && kdm_check_table_perm(c, t) != 0) {
    Log_mesg(LOG_HERE, "check_perm", 0, "Unallowed operation (%s) on '%s'", table_action_name(t), d->dd->name);
    return -1;
  }
  // A drop through a mapped company would remove a table that belongs to another company number,
  // so the logical and physical numbers must agree.
  if (t == KDM_T_DROP_TABLE && s->physical != s->logical) {
    Log_mesg(LOG_HERE, "compnr", 0, "Unallowed operation (%s) for mapped compnr (%03d mapped to %03d)",
             table_action_name(t), s->logical, s->physical);
    return fail(KDM_E_MAPPED_COMPANY);
  }
  // Handled in the cursor alone, without a driver request. The position belonged to the old index
  // and is given up with it.
  if (t == KDM_T_CHANGE_ORDER) {
    dd_key* k = dd_find_key(d->dd, int(*arg));
    if (!k) {
      Log_mesg(LOG_HERE, "Wrong order", 0, "Illegal key %d specified for table '%s'.", int(*arg), d->dd->name);
      return fail(KDM_E_BAD_KEY);
    }
    s->index = uint16_t(*arg);
    s->row_state &= ~(KDM_RS_CURRENT | KDM_RS_POSITION);
    return 0;
  }
  uint32_t word = uint32_t(t) | fl;
  if (t == KDM_T_CLEAR_TABLE || t == KDM_T_DROP_TABLE) {
    uint32_t option = *arg;
    // A result of 1 ends the action here with success and no table request; 0 lets it go on to the
    // drivers.
    int r = kdm_check_ref_table(c, t, &option);
    if (r < 0) return -1;
    if (r == 1) {
      if (t == KDM_T_CLEAR_TABLE || t == KDM_T_DROP_TABLE) c->att->used = true;
      return 0;
    }
  }
  // With rows still buffered, the clear takes the next number of the same sequence and so gets a
  // place among them: after rows 5 and 6 it is 7.
  if (t == KDM_T_CLEAR_TABLE && *arg == 0 && kdm_has_pending(s)) *arg = d->trans->seq++;
  d->trans->retry_err = 0;
  int rc = tbl_cntr(c, t, word, arg);
  if (rc != 0 && kdm_errno == DBC_E_BUFUPD) kdm_errno = int32_t(d->trans->retry_err);
  if (t == KDM_T_CLR_REF_CNT) {
    // The counters are rebuilt in a transaction of their own.
    int32_t e = kdm_errno;
    int x = dbc_trans_action(rc == 0 ? KDM_X_COMMIT : KDM_X_ABORT, d->trans->id);
    // A failed commit turns a successful action into a failure and keeps the commit's error. If
    // the action itself had failed, its own error is put back over whatever the abort left.
    if (rc == 0 && x != 0) rc = -1;
    else if (rc != 0) kdm_errno = e;
  }
  // From now on exe_row_action turns plain unlocked reads on this attachment into delayed ones,
  // which keep the copy that later updates compare with.
  if (rc == 0 && t == KDM_T_LOCK_TABLE) {
    s->row_state |= KDM_RS_DLOCK;
    c->att->flags |= KDM_ATT_DELAYED;
  }
  if (rc == 0 && (t == KDM_T_CLEAR_TABLE || t == KDM_T_LOCK_TABLE)) c->att->used = true;
  return rc;
}

// Ends or tests a transaction in a fixed order: pending rows are flushed or dropped, audit drivers
// answer, audit notes are written, and then the other drivers follow. A commit that fails on the
// way turns into an abort for the sessions still to come, and the first error is reported at the
// end.
int dbc_trans_action(int x, int32_t id) {
  kdm_detail_clear();
  if (dbc_logged_on() != 0) return fail(KDM_E_NOT_LOGGED_ON);
  dbc_transaction* t = get_transaction(id);
  if (!t) return -1;
  int32_t first_error = 0;
  if (x == KDM_X_COMMIT || x == KDM_X_AUDIT_COMMIT) {
    t->seq = 1;
    // A flush that fails changes the request itself to an abort, so both driver loops below send
    // aborts.
    if (flush_trans_updates(t) != 0) {
      first_error = kdm_errno;
      x = KDM_X_ABORT;
    }
  }
  if (x == KDM_X_NOT_ACTIVE) {
    // Rows not yet sent are unknown to the drivers, so the question whether the transaction is
    // idle must be settled here before they are asked.
    for (dbc_session* se = t->sessions; se; se = se->next_trans) {
      std::vector<kdm_attachment*> marked;
      if (!pending_states(se, &marked).empty()) return fail(KDM_E_TRANS_UPDATES);
    }
  }
  if (x == KDM_X_ABORT || x == KDM_X_AUDIT_ABORT) t->seq = 1;
  // Aborts drop what is pending.
  auto drop_pending = [t] {
    for (dbc_session* se = t->sessions; se; se = se->next_trans)
      for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
        for (kdm_ccursor* lists[2] = {a->open, a->spare}; kdm_ccursor* head : lists)
          for (kdm_ccursor* c = head; c; c = c->next_att) kdm_pending_clear(c->state->pending);
      }
    for (dbc_session* se = t->sessions; se; se = se->next_trans)
      for (auto* a = static_cast<kdm_attachment*>(se->tables); a;) {
        // The next link is read before the call, so the walk does not depend on the attachment
        // after its spares are closed.
        kdm_attachment* n = a->next;
        kdm_close_spares(a);
        a = n;
      }
  };
  if (x == KDM_X_ABORT || x == KDM_X_AUDIT_ABORT) drop_pending();
  bool committing = x == KDM_X_COMMIT || x == KDM_X_AUDIT_COMMIT;
  // The audit forms are meant for audit drivers; the others get the ordinary commit or abort.
  int plain = x == KDM_X_AUDIT_COMMIT ? KDM_X_COMMIT : x == KDM_X_AUDIT_ABORT ? KDM_X_ABORT : x;
  // The audit drivers first: their commit answer lists the changed tables,
  // whose notes are written in this transaction before the others commit.
  for (dbc_session* se = t->sessions; se; se = se->next_trans) {
    if ((se->server->driver->type & DDS_KIND) != DDS_AUDIT) continue;
    if (x != KDM_X_COMMIT && x != KDM_X_ABORT && x != KDM_X_AUDIT_COMMIT && x != KDM_X_AUDIT_ABORT) continue;
    // Once a commit has failed, the remaining audit drivers get the abort of the same family:
    // KDM_X_AUDIT_ABORT for an audit commit, KDM_X_ABORT for an ordinary one.
    int audit_x = committing ? x : (x == KDM_X_AUDIT_COMMIT || x == KDM_X_AUDIT_ABORT ? KDM_X_AUDIT_ABORT : KDM_X_ABORT);
    if (exe_db_cntr(se, uint32_t(audit_x) | trans_action_flags(audit_x)) != 0 && committing) {
      first_error = kdm_errno;
      committing = false;
      plain = KDM_X_ABORT;
      drop_pending();
    }
  }
  if (committing && t->has_changed) {
    int rc = write_audit_notes(t);
    // A positive result is followed by a flush, so that the notes reach their drivers before the
    // commit is sent to them. A failure in either step turns the commit into an abort.
    if (rc < 0 || (rc > 0 && flush_trans_updates(t) != 0)) {
      first_error = kdm_errno;
      committing = false;
      plain = KDM_X_ABORT;
      drop_pending();
    }
  }
  for (dbc_session* se = t->sessions; se; se = se->next_trans) {
    if ((se->server->driver->type & DDS_KIND) == DDS_AUDIT) continue;
    uint32_t word = uint32_t(plain) | trans_action_flags(plain);
    if (exe_db_cntr(se, word) == 0) continue;
    int32_t e = kdm_errno;
    // A driver that reports a started transaction does not fail this test: the pending rows were
    // checked above, and the next session is asked.
    if (plain == KDM_X_NOT_ACTIVE && e == KDM_E_TRANS_STARTED) continue;
    if (!committing) return fail(first_error ? first_error : e);
    // A failed commit: the remaining sessions abort, and so does the one
    // that failed, so that its open work cannot reach a later commit.
    first_error = first_error ? first_error : e;
    exe_db_cntr(se, uint32_t(KDM_X_ABORT) | trans_action_flags(KDM_X_ABORT));
    committing = false;
    plain = KDM_X_ABORT;
    drop_pending();
  }
  release_trans_dlocks(t);
  // What the commit wrote stops the open ordered reads of the other
  // transactions on the same tables: their next read starts afresh.
  if (committing)
    for (dbc_session* se = t->sessions; se; se = se->next_trans)
      for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next)
        if (a->used)
          for (dbc_server* sv = dbc_server_list(); sv; sv = sv->next)
            for (dbc_session* x = sv->sessions; x; x = x->next_server)
              if (x->trans != t)
                for (auto* b = static_cast<kdm_attachment*>(x->tables); b; b = b->next)
                  if (b->key == a->key) kdm_stop_reads(b);
  // This has to come after the loop above, which reads used to find the changed tables. Positions
  // and locks end with the transaction, so a cursor that stays open must read again before it can
  // update or delete a current row.
  for (dbc_session* se = t->sessions; se; se = se->next_trans) {
    for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
      a->used = false;
      for (kdm_ccursor* c = a->open; c; c = c->next_att)
        c->state->row_state &= ~(KDM_RS_CURRENT | KDM_RS_LOCKED | KDM_RS_DLOCK | KDM_RS_POSITION);
    }
  }
  // A commit that ended as an abort is reported as failed with its original cause, even when the
  // aborts themselves went well.
  if (first_error) return fail(first_error);
  return 0;
}
