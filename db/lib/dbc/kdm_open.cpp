// Table descriptors, per-company cursors and their table attachments.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Opens table descriptors and makes their per-company cursors on demand. kdm_open binds the host
// columns and links the descriptor to its transaction; get_company_cursor later maps the company,
// attaches the table to one session for each driver item and chains the resulting cursors as
// mirrors or audit cursors around one shared kdm_state. Cursors of the same table and company in a
// transaction share their pending actions. Closing a cursor while such actions wait parks it on
// the spare lists of its attachments instead of freeing it. Functions that fail leave the reason
// in kdm_errno.
constexpr uint8_t k_valid = 255;

// Held by pointer so that a key keeps its address while the vector grows: attachments store that
// address.
std::vector<std::unique_ptr<kdm_table_key>>& interned() {
  static std::vector<std::unique_ptr<kdm_table_key>> keys;
  return keys;
}

std::string& detail() {
  static std::string text;
  return text;
}

// One dictionary table and company give the same address each time, so find_attachment and
// find_pending can compare keys as plain pointers.
const kdm_table_key* intern_key(const dd_table* dd, uint16_t compnr) {
  for (auto& k : interned())
    if (k->dd == dd && k->compnr == compnr) return k.get();
  interned().push_back(std::make_unique<kdm_table_key>(kdm_table_key{nullptr, dd, compnr}));
  return interned().back().get();
}

// A spare cursor counts as well as an open one, since it was parked with actions still to be sent.
bool session_busy(const dbc_session* se) {
  for (auto* a = static_cast<const kdm_attachment*>(se->tables); a; a = a->next)
    if (a->open || a->spare) return true;
  return false;
}

// Reduces a dictionary type to the basic type used for binding, so that bind_column compares and
// stores only basic types; a type without a case here passes through unchanged.
uint8_t fold_type(uint8_t t) {
  switch (t) {
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET:
      return DD_LONG;
    case DD_ENUM:
      return DD_BYTE;
    default:
      return t;
  }
}

// Types 1 to 3 may be bound to one another, and so may 4 and 5; other types must match exactly.
// Column type 1 with host type 3 is accepted, 3 with 4 is refused.
bool compatible(uint8_t col, uint8_t host) {
  if (col == host) return true;
  if (col >= 1 && col <= 3 && host >= 1 && host <= 3) return true;
  return col >= 4 && col <= 5 && host >= 4 && host <= 5;
}

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

// Builds the column entry of one host descriptor: 0, or -1 with 504.
int bind_column(const dd_table* dd, const kdm_host_column& h, kdm_column* out) {
  char name[19] = {};
  std::memcpy(name, h.name, sizeof h.name);
  dd_column* c = dd_find_column(name);
  char table[9];
  // The dictionary finds a column by its full name, so a name of another table would be found too;
  // the table comparison refuses it. A combined column cannot be bound.
  if (!c || c->type == DD_COMBINED || std::strcmp(dd_column_table_name(c, table), dd->name) != 0) {
    Log_mesg(LOG_HERE, "Invalid dd column", 0, "Invalid column '%s'", name);
    return fail(504);
  }
  uint8_t ct = fold_type(c->type);
  if (!compatible(ct, uint8_t(h.type))) return fail(504);
  kdm_column e{};
  e.host = h.address;
  e.offset = c->offset;
  e.col_type = ct;
  e.host_type = uint8_t(h.type);
  // Zero counts as one on both sides, and the smaller side wins so that neither array is overrun:
  // a host count of 5 on a column of depth 3 gives 3, a host count of 0 gives 1.
  e.count = uint8_t(std::min<int>(h.count ? h.count : 1, c->dept ? c->dept : 1));
  // The dictionary size covers the whole array; here it becomes the size of one element, so size
  // 12 with depth 3 gives 4.
  e.col_size = uint16_t(c->size / (c->dept ? c->dept : 1));
  e.host_step = h.length;
  // Strings are limited to the shorter side: a host length of 10 on a 30 byte column gives 10.
  // Other types use the element size of the column, whatever length the host states.
  e.length = (ct == DD_STRING || ct == DD_MBSTRING) ? std::min(h.length, e.col_size) : e.col_size;
  if ((ct == DD_FLOAT || ct == DD_DOUBLE) && c->domain) {
    e.decimals = c->domain->diga;
    e.round_mode = c->domain->rounding;
  } else {
    e.decimals = 0xFF;  // no rounding
  }
  *out = e;
  return 0;
}

// The session of the transaction to attach (table, company) on for one
// driver item, with its attachment.
kdm_attachment* find_attachment(const kdm_table_key* key, dd_driver_node* item, dbc_transaction* t) {
  // Tries the cheapest choice first: an attachment with this key in the transaction, then the
  // transaction's first session on the same servers, then a new session on a known server with
  // room, and last a newly attached server. Null means that even the last one failed.
  dbc_session* first = nullptr;
  for (dbc_session* se = t->sessions; se; se = se->next_trans) {
    if (!se->server || compare_server_lists(se->server->candidates, item) != 0) continue;
    for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
      if (a->key != key) continue;
      // When its last open cursor was parked, close_company_cursor took this attachment's weight
      // off the session; it is added again before a cursor is opened here. With open cursors left,
      // it is still counted.
      if (!a->open) se->weight++;
      return a;
    }
    if (!first) first = se;
  }
  dbc_session* se = first;
  if (se) {
    se->weight++;
  } else {
    for (dbc_server* s = dbc_server_list(); s && !se; s = s->next) {
      if (compare_server_lists(s->candidates, item) != 0) continue;
      uint32_t n = 0;
      for (dbc_session* x = s->sessions; x; x = x->next_server) n++;
      // A server takes another session only while it has fewer than sessions_value. When attaching
      // fails, the search goes on with the next server.
      if (n < s->sessions_value) se = dbc_attach_session(s, t, 1);
    }
    if (!se) se = dbc_attach_server(item, t, 1);
    if (!se) return nullptr;
  }
  auto* a = new kdm_attachment{};
  a->key = key;
  a->session = se;
  a->next = static_cast<kdm_attachment*>(se->tables);
  se->tables = a;
  return a;
}

// Serves the open and the spare list alike, as both are linked through next_att. A cursor that is
// not on the list leaves it unchanged.
void unlink_from(kdm_ccursor** list, kdm_ccursor* c) {
  for (kdm_ccursor** p = list; *p; p = &(*p)->next_att)
    if (*p == c) {
      *p = c->next_att;
      return;
    }
}

// An attachment lives as long as it has an open or a spare cursor; its delayed lock store goes
// with it.
void free_attachment_if_unused(kdm_attachment* a) {
  if (a->open || a->spare) return;
  dbc_session* se = a->session;
  for (auto** p = reinterpret_cast<kdm_attachment**>(&se->tables); *p; p = &(*p)->next)
    if (*p == a) {
      *p = a->next;
      break;
    }
  free_dlock_store(a);
  delete a;
}

// Takes the cursor off the open list only, so a spare must be moved back there before it is freed
// this way. The attachment comes last because it may be deleted with its last cursor.
void free_one(kdm_ccursor* c) {
  kdm_attachment* a = c->att;
  unlink_from(&a->open, c);
  c->valid = 0;
  delete c;
  free_attachment_if_unused(a);
}

// Frees a chain of cursors linked through next_mirror.
void free_chain(kdm_ccursor* x) {
  while (x) {
    kdm_ccursor* n = x->next_mirror;
    free_one(x);
    x = n;
  }
}

void free_state(kdm_state* s) {
  dbc_qp_state_gone(s);
  // Several states can share the pending data, each counted in refs; the last one to go frees the
  // sets.
  if (s->pending && --s->pending->refs <= 0) {
    kdm_pending_clear(s->pending);
    rds_free(s->pending->actions);
    rds_free(s->pending->refcnt);
    delete s->pending;
  }
  delete[] s->row;
  delete[] s->old_row;
  delete s;
}

// Closes one per-company cursor with its mirrors and audit cursors.
void close_company_cursor(kdm_ccursor* c) {
  kdm_state* s = c->state;
  // Pending actions still need their cursors. The whole mirror chain moves to the spare lists, and
  // the null owner marks it as parked. The audit cursors stay on their open lists and remain
  // reachable through the state.
  if (kdm_has_pending(s)) {
    s->owner = nullptr;
    for (kdm_ccursor* m = c; m; m = m->next_mirror) {
      kdm_attachment* a = m->att;
      unlink_from(&a->open, m);
      m->next_att = a->spare;
      a->spare = m;
      // Tested after the unlink: only the loss of the attachment's last open cursor lowers the
      // session's weight.
      if (!a->open && a->session->weight > 0) a->session->weight--;
    }
    return;
  }
  // The cursors go before the state, which holds the head of the audit chain.
  free_chain(s->audit);
  free_chain(c);
  free_state(s);
}

// Finds the pending-action data of (table, company) among the cursors of
// the transaction's sessions. A cursor of the pair without any is logged
// (every open cursor should have one) and passed over.
kdm_pending* find_pending(dbc_transaction* t, const kdm_table_key* key) {
  for (dbc_session* se = t->sessions; se; se = se->next_trans)
    for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
      if (a->key != key) continue;
      for (kdm_ccursor* c = a->open; c; c = c->next_att) {
        if (c->state && c->state->pending) return c->state->pending;
        Log_mesg(LOG_HERE, "DubInfo", 0, "Warning: No dub-info table %s%03d", key->dd->name, key->compnr);
      }
    }
  return nullptr;
}


// A session going away takes its cursors with it, with their mirror chains
// and whatever they still had pending; their descriptors forget them.
int session_teardown(dbc_session* se) {
  // Each round removes either an empty attachment or a cursor with its whole chain, until the
  // session has no attachment left.
  while (auto* a = static_cast<kdm_attachment*>(se->tables)) {
    kdm_ccursor* c = a->open ? a->open : a->spare;
    if (!c) {
      free_attachment_if_unused(a);
      continue;
    }
    kdm_state* s = c->state;
    // The descriptor outlives the session here, so the cursor must leave its list before it is
    // freed.
    if (kdm_cursor* d = s->owner) {
      for (kdm_ccursor** p = &d->cursors; *p; p = &(*p)->next)
        if (*p == s->head) {
          *p = s->head->next;
          break;
        }
    }
    // Must come before the close: with rows still pending, close_company_cursor would park the
    // cursor again and this loop would never end.
    if (s->pending) kdm_pending_clear(s->pending);
    bool spare = !s->owner;
    if (spare) {
      // Back on the open lists, so that the close below finds them there.
      for (kdm_ccursor* m = s->head; m; m = m->next_mirror) {
        unlink_from(&m->att->spare, m);
        m->next_att = m->att->open;
        m->att->open = m;
      }
    }
    close_company_cursor(s->head);
  }
  return 0;
}

}  // namespace

bool kdm_session_busy(const dbc_session* se) { return session_busy(se); }
int kdm_session_teardown(dbc_session* se) { return session_teardown(se); }

void kdm_stop_reads(kdm_attachment* a) {
  for (kdm_ccursor* c = a->open; c; c = c->next_att) dbc_qp_state_stop(c->state);
}

void kdm_detail_add(const char* fmt, ...) {
  // One call adds at most 1023 characters; longer text is cut, both in the collected detail and in
  // the log.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  detail() += buf;
  Log_mesg(LOG_HERE, "domain_check", 0, "%s", buf);
}
void kdm_detail_clear() { detail().clear(); }
const std::string& kdm_detail_text() { return detail(); }

int kdm_open(kdm_cursor** out, const char* table, int compnr, const kdm_host_column* columns, int count,
             int32_t trans_id) {
  *out = nullptr;
  if (!table || !*table) {
    Log_mesg(LOG_HERE, "No table-name", 0, "No table-name specified");
    return fail(DBC_E_INTERNAL);
  }
  dd_table* dd = dd_read_table(table);
  if (!dd) {
    Log_mesg(LOG_HERE, "No DD", 0, "No DD found for %s", table);
    return fail(DBC_E_NO_DD);
  }
  dbc_transaction* t = get_transaction(trans_id);
  if (!t) return -1;
  auto d = std::make_unique<kdm_cursor>();
  *d = kdm_cursor{};
  d->dd = dd;
  d->trans = t;
  // A company out of range is no error here: the descriptor opens with KDM_NO_COMPANY.
  // set_table_compnr, by contrast, refuses such a number.
  d->compnr = (compnr >= 0 && compnr <= KDM_COMPNR_MAX) ? uint16_t(compnr) : KDM_NO_COMPANY;
  if (columns && count > 0) {
    std::unique_ptr<kdm_column[]> cols(new kdm_column[size_t(count)]);
    for (int i = 0; i < count; i++) {
      if (!columns[i].address) {
        Log_mesg(LOG_HERE, "Column list", 0, "Column list of %s ends after %d of %d columns", table, i, count);
        return fail(503);
      }
      if (bind_column(dd, columns[i], &cols[size_t(i)]) != 0) return -1;
      // The pointer goes into the array being filled. It stays good afterwards, because release
      // hands the array over without moving it.
      if (cols[size_t(i)].offset == dd->real_len + 4) d->company_column = &cols[size_t(i)];
    }
    d->columns = cols.release();
    d->ncolumns = count;
  } else {
    // Without a column list the descriptor works on a whole record, at the address of the first
    // entry if one was passed with a count of zero, otherwise at none.
    d->record = static_cast<uint8_t*>(const_cast<void*>(columns ? columns[0].address : nullptr));
  }
  // Linked only when nothing can fail any more, so the early returns above leave the transaction's
  // list untouched.
  d->next = static_cast<kdm_cursor*>(t->tables);
  t->tables = d.get();
  if (dbc_debug & DBC_DBG_OPEN) {
    std::fprintf(stderr, "kdm_open       on %8s company %03d (cursor %08x)\n", dd->name, d->compnr,
                 unsigned(reinterpret_cast<uintptr_t>(d.get())));
    std::fprintf(stderr, "kdm_open on %s company %03d\n", dd->name, d->compnr);
  }
  *out = d.release();
  return 0;
}

void kdm_close(kdm_cursor* d) {
  if (!d) return;
  if (dbc_debug & DBC_DBG_OPEN)
    std::fprintf(stderr, "kdm_close      on %8s             (cursor %08x)\n", d->dd->name,
                 unsigned(reinterpret_cast<uintptr_t>(d)));
  for (kdm_ccursor* c = d->cursors; c;) {
    // Read before the close, which may free the cursor.
    kdm_ccursor* n = c->next;
    if (dbc_debug & DBC_DBG_OPEN)
      std::fprintf(stderr, "kdm_close(int) on %8s company %03d (cursor %08x)\n", d->dd->name, c->state->logical,
                   unsigned(reinterpret_cast<uintptr_t>(c)));
    // A cursor that gets parked outlives this descriptor and must not keep a link into its list.
    c->next = nullptr;
    close_company_cursor(c);
    c = n;
  }
  d->cursors = nullptr;
  if (d->trans) {
    for (auto** p = reinterpret_cast<kdm_cursor**>(&d->trans->tables); *p; p = &(*p)->next)
      if (*p == d) {
        *p = d->next;
        break;
      }
  }
  delete[] d->columns;
  delete d;
}

// Changes only the company the descriptor stands for; cursors already made for other companies
// stay on its list.
int set_table_compnr(kdm_cursor* d, int compnr) {
  if (compnr < 0 || compnr > KDM_COMPNR_MAX) return fail(DBC_E_COMPNR);
  d->compnr = uint16_t(compnr);
  return 0;
}

// Cursors are found by the logical company, not the one it maps to, so two companies mapped onto
// the same physical one still have separate cursors. Null means failure, with kdm_errno set.
kdm_ccursor* get_company_cursor(kdm_cursor* d, uint16_t compnr) {
  for (kdm_ccursor* c = d->cursors; c; c = c->next)
    if (c->state->logical == compnr) return c;
  read_compnr_file();
  const compnr_entry* me = compnr_map_for_table(d->dd->name);
  uint16_t physical = map_compnr(me, compnr);
  if ((dbc_debug & DBC_DBG_SERVERS) && physical != compnr)
    std::fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", compnr, physical, d->dd->name);
  std::vector<dd_driver_node*> items;
  if (table_drivers(d->dd->name, physical, &items) != 0) {
    kdm_errno = 505;
    return nullptr;
  }
  const kdm_table_key* key = intern_key(d->dd, compnr);
  // Before this search adds cursors of its own to the attachments.
  kdm_pending* shared = find_pending(d->trans, key);
  if (items.empty()) {
    Log_mesg(LOG_HERE, "No server", 0, "No server, server_nr: %d, tabledef.nr_server: %d", 0, int(items.size()));
    kdm_errno = 505;
    return nullptr;
  }
  kdm_ccursor* found = nullptr;
  auto* s = new kdm_state{};
  s->index = 1;
  s->logical = compnr;
  s->physical = physical;
  s->columns = d->columns;
  s->ncolumns = d->ncolumns;
  kdm_ccursor* mirrors = nullptr;
  // Runs backwards because each cursor is put in front of its chain: items A, B, C are visited as
  // C, B, A and end up linked A, B, C.
  for (size_t i = items.size(); i-- > 0;) {
    kdm_attachment* a = find_attachment(key, items[i], d->trans);
    if (!a) {
      // Kept aside because the cleanup may set kdm_errno itself.
      int32_t e = kdm_errno;
      free_chain(mirrors);
      free_chain(s->audit);
      delete s;
      kdm_errno = e;
      return nullptr;
    }
    if (a->spare) {
      found = a->spare;
      break;
    }
    auto* c = new kdm_ccursor{};
    c->att = a;
    c->state = s;
    c->valid = k_valid;
    c->next_att = a->open;
    a->open = c;
    // Audit cursors get a chain of their own, so the choice of the primary below does not consider
    // them while a mirror exists.
    if ((a->session->server->driver->type & DDS_KIND) == DDS_AUDIT) {
      c->next_mirror = s->audit;
      s->audit = c;
    } else {
      c->next_mirror = mirrors;
      mirrors = c;
    }
  }
  if (found) {
    // Back from the spares: the cursors made on this search go again.
    free_chain(mirrors);
    free_chain(s->audit);
    delete s;
    for (kdm_ccursor* m = found; m; m = m->next_mirror) {
      unlink_from(&m->att->spare, m);
      m->next_att = m->att->open;
      m->att->open = m;
    }
    found->state->columns = d->columns;
    found->state->ncolumns = d->ncolumns;
    found->state->owner = d;
    found->next = d->cursors;
    d->cursors = found;
    return found;
  }
  if (!mirrors) {
    // Audit drivers only: the first of them serves the reads.
    mirrors = s->audit;
    s->audit = nullptr;
  }
  // Sharing lets every cursor of this table and company in the transaction see the same buffered
  // actions; refs counts the states that hold them.
  s->pending = shared ? shared : new kdm_pending{};
  s->pending->refs++;
  char tn[9];
  if (std::strcmp(dd_table_name(kdm_cursor_table(mirrors)->name, tn), d->dd->name) != 0)
    Log_mesg(LOG_HERE, "Wrong table", 0, "Wrong table attached: srch %s found %s\n", d->dd->name,
             kdm_cursor_table(mirrors)->name);
  size_t len = size_t(d->dd->int_len) + 2;
  s->row = new uint8_t[len];
  s->old_row = new uint8_t[len];
  // Both buffers start from the dictionary's default row; the copy stops at the shorter of the two
  // lengths.
  std::memcpy(s->row, d->dd->defrow, std::min<size_t>(len, d->dd->defrow_len));
  std::memcpy(s->old_row, s->row, len);
  s->primary = mirrors;
  uint32_t primary_type = driver_type(mirrors->att->session->server->driver);
  // The head stays primary if it can read or stands alone. Otherwise the first mirror with
  // DDS_READ is taken, and failing that the lowest type value, the earlier one on a tie: values
  // 12, 8, 8 without DDS_READ pick the second cursor.
  if (mirrors->next_mirror && !(primary_type & DDS_READ)) {
    for (kdm_ccursor* m = mirrors->next_mirror; m; m = m->next_mirror) {
      uint32_t ty = driver_type(m->att->session->server->driver);
      if (ty & DDS_READ) {
        s->primary = m;
        break;
      }
      if (ty < primary_type) {
        s->primary = m;
        primary_type = ty;
      }
    }
  }
  s->head = mirrors;
  s->owner = d;
  mirrors->next = d->cursors;
  d->cursors = mirrors;
  return mirrors;
}

// A null cursor fails before its state is touched. One invalid member of the mirror or audit chain
// makes the whole cursor invalid.
int cursor_check(const kdm_ccursor* c) {
  bool ok = c != nullptr;
  for (const kdm_ccursor* m = c; ok && m; m = m->next_mirror) ok = m->valid == k_valid;
  if (ok)
    for (const kdm_ccursor* m = c->state->audit; ok && m; m = m->next_mirror) ok = m->valid == k_valid;
  if (!ok) return fail(509);
  return 0;
}

dbc_session* kdm_cursor_session(const kdm_ccursor* c) { return c->att->session; }
bool kdm_is_audit(const kdm_ccursor* c) {
  return (c->att->session->server->driver->type & DDS_KIND) == DDS_AUDIT;
}

// As the pending data is shared, rows buffered through another cursor of the same table and
// company count too, and closing this cursor then parks it.
bool kdm_has_pending(const kdm_state* s) {
  return s->pending && ((s->pending->actions && s->pending->actions->tot_entry) ||
                        (s->pending->refcnt && s->pending->refcnt->tot_entry));
}

// Empties the sets but keeps them; free_state frees them with the last reference.
void kdm_pending_clear(kdm_pending* p) {
  if (p->actions) rds_clear(p->actions, 1);
  if (p->refcnt) rds_clear(p->refcnt, 1);
}

void kdm_close_spares(kdm_attachment* a) {
  while (kdm_ccursor* c = a->spare) {
    // The spare's whole mirror chain goes with it.
    kdm_state* s = c->state;
    for (kdm_ccursor* m = c; m;) {
      kdm_ccursor* n = m->next_mirror;
      unlink_from(&m->att->spare, m);
      kdm_attachment* ma = m->att;
      m->valid = 0;
      delete m;
      // The attachment passed in is spared even when it is empty, since the loop still reads its
      // spare list; the mirrors' other attachments go once unused.
      if (ma != a) free_attachment_if_unused(ma);
      m = n;
    }
    free_chain(s->audit);
    free_state(s);
  }
}

// Attachments hold plain pointers to these keys, so none may be in use when this runs.
void kdm_tables_reset() {
  interned().clear();
  detail().clear();
}
