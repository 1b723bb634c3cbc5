// Restriction checks of a row: the driver's check codes when it reads every
// child table, else its counters and the client's child searches; the
// 10-entry cache of what the child lists said.
#include "db/lib/dbc/dbc_chkres.h"

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"
#include "db/lib/dbc/kdm.h"

namespace {

// Decides whether a row may be deleted or have its key changed while child rows still refer to it.
// chkres_start fixes the action, both company numbers and the cursor, and prepare reads the child
// list into three flags or takes them from g_cache. chkres_check then follows those flags: one
// request to the driver, or the counters first and the client's own searches after them. It needs
// a state for which chkres_start returned 0. The restriction text lives in g_text, which the next
// check overwrites.
constexpr int k_cache = 10;

struct cache_entry {
  char name[9];
  int16_t physical;
  const dd_server* driver;
  bool same_driver, restricted, counted;
};

// Entries stay in their slots and only the slot numbers in order move. Both find and take bring
// their slot to the front, so the last used position holds the least recently used one.
struct restriction_cache {
  cache_entry entries[k_cache] = {};
  int order[k_cache] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // most recently used first
  int used = 0;
  int misses = 0;
  void to_front(int pos) {
    // Only positions 0 to pos shift: with order 0,1,2,3 and pos 2 the result is 2,0,1,3.
    int e = order[pos];
    for (int i = pos; i > 0; i--) order[i] = order[i - 1];
    order[0] = e;
  }
  cache_entry* find(const char* name, int16_t physical) {
    for (int i = 0; i < used; i++) {
      cache_entry& c = entries[order[i]];
      if (c.physical == physical && std::strcmp(c.name, name) == 0) {
        to_front(i);
        return &entries[order[0]];
      }
    }
    return nullptr;
  }
  // The least recently used entry, moved to the front.
  cache_entry* take() {
    // Positions from used upward have never been moved, so order[used] names a free slot. Once all
    // ten are taken, position 9 gives up its entry.
    int pos = used < k_cache ? used++ : k_cache - 1;
    to_front(pos);
    return &entries[order[0]];
  }
};

restriction_cache g_cache;
std::string g_text;

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

bool ref_skipped(const ref_entry& e) { return e.skip || (e.ref->mode & 0x100); }
// The delete mode sits in bits 5-7 and the update mode in bits 2-4. Mode 0x84 gives 4 on delete, a
// child to search, and 1 on update, a counted one.
int mode_for(const ref_entry& e, int action) { return action == 1 ? (e.ref->mode >> 5) & 7 : (e.ref->mode >> 2) & 7; }


int prepare(chkres_state* st) {
  const dd_table* t = st->table->dd;
  std::vector<ref_entry> children;
  ref_child_list(t, uint16_t(st->physical), &children);
  if (cache_entry* c = g_cache.find(t->name, st->physical)) {
    st->driver = c->driver;
    st->same_driver = c->same_driver;
    st->restricted = c->restricted;
    st->counted = c->counted;
    return 0;
  }
  g_cache.misses++;
  int32_t e = kdm_errno;
  st->driver = get_read_driver(t->name, st->physical);
  // Finding no read driver is no error here, it only rules out the driver's judgement, so the
  // earlier error number is put back.
  kdm_errno = e;
  st->same_driver = st->driver != nullptr;
  st->restricted = st->counted = false;
  for (const ref_entry& r : children) {
    if (ref_skipped(r)) continue;
    int m = mode_for(r, st->action);
    if (m == 1) st->counted = true;
    if (m == 4) st->restricted = true;
    // One child read by another driver is enough, because this driver cannot see that table's
    // rows.
    if (ref_read_driver(r.ref->table->name, r.company) != st->driver) st->same_driver = false;
  }
  cache_entry* c = g_cache.take();
  std::snprintf(c->name, sizeof c->name, "%s", t->name);
  c->physical = st->physical;
  c->driver = st->driver;
  c->same_driver = st->same_driver;
  c->restricted = st->restricted;
  c->counted = st->counted;
  return 0;
}

// The driver's judgement by the row's primary key: 0 free, 1 restricted,
// -1 another error.
int ask_driver(chkres_state* st, const uint8_t* row, uint32_t code) {
  const dd_table* t = st->table->dd;
  const dd_key* k1 = dd_find_key(t, 1);
  if (!k1) {
    Log_mesg(LOG_HERE, "Key description", 0, "Get key description failed");
    return fail(DBC_E_INTERNAL);
  }
  // Updates still held back go out first, as the driver can judge only by what it has received.
  if (flush_trans_updates(st->table->trans) != 0) return -1;
  uint8_t buf[DBC_REPLY_BUFFER];
  uint16_t len = uint16_t(dd_gather_columns(buf, row, k1) - buf);
  kdm_ccursor* p = st->cursor->state->primary;
  if (exe_row_cntr(p->att->session, t->name, uint16_t(st->logical), code, buf, &len, sizeof buf) == 0) return 0;
  // 605 is an answer, not a failure, so it becomes result 1 and the error number is cleared.
  if (kdm_errno == 605) return kdm_errno = 0, 1;
  return -1;
}

const char* restriction_text(const chkres_state* st) {
  g_text = st->action == 1 ? st->table->dd->restrict_del : st->table->dd->restrict_upd;
  return g_text.c_str();
}

}  // namespace

std::unique_ptr<chkres_state> chkres_new() { return std::make_unique<chkres_state>(); }

int chkres_start(chkres_state* st, kdm_cursor* table, int action, int company, int mode) {
  if (!st || !table || (action != 1 && action != 2) || (mode != 1 && mode != 2)) return 102;
  // A descriptor without a company gives -1 again, which the range test below refuses.
  if (company == -1) company = table->compnr == KDM_NO_COMPANY ? -1 : table->compnr;
  if (company < 0 || company > KDM_COMPNR_MAX) {
    Log_mesg(LOG_HERE, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", company, "check_restricted",
             table->dd->name);
    return fail(DBC_E_COMPNR);
  }
  st->table = table;
  st->action = action;
  st->logical = int16_t(company);
  st->mapping = compnr_map_for_table(table->dd->name);
  st->physical = int16_t(map_compnr(st->mapping, uint16_t(company)));
  st->all_refs = mode == 1;
  st->cursor = get_company_cursor(table, uint16_t(company));
  if (!st->cursor) return -1;
  return prepare(st);
}

int chkres_check(chkres_state* st, uint8_t* record, const char** text) {
  g_text.clear();
  *text = g_text.c_str();
  const dd_table* t = st->table->dd;
  std::vector<uint8_t> row(size_t(t->int_len) + 8, 0);
  std::memcpy(row.data(), record, size_t(t->int_len));
  if (dbc_norefs) return 0;
  if (st->same_driver) {
    // Delete asks with code 3, or 7 for all references; update with 4 or 8.
    int rc = ask_driver(st, row.data(), st->all_refs ? (st->action == 1 ? 7 : 8) : (st->action == 1 ? 3 : 4));
    if (rc == 1) *text = restriction_text(st);
    return rc;
  }
  if (st->counted) {
    int rc = ask_driver(st, row.data(), st->action == 1 ? 5 : 6);
    if (rc != 0) {
      if (rc == 1) *text = restriction_text(st);
      return rc;
    }
  }
  if (!st->restricted && !st->all_refs) return 0;
  std::vector<ref_entry> children;
  ref_child_list(t, uint16_t(st->physical), &children);
  for (const ref_entry& e : children) {
    if (ref_skipped(e) || (!st->all_refs && mode_for(e, st->action) != 4)) continue;
    int rc = ref_child_search(st->cursor, e, row.data(), 0);
    if (rc < 0) {
      // A child table that does not exist holds no referring row, so the search goes on with the
      // next child.
      if (kdm_errno == KDM_E_NO_TABLE) continue;
      return -1;
    }
    if (rc == 1) {
      kdm_errno = 0;
      *text = restriction_text(st);
      return 1;
    }
  }
  return 0;
}

int check_restricted(kdm_cursor* table, int action, int company, uint8_t* record, const char** text) {
  static const char empty[] = "";
  *text = empty;
  std::unique_ptr<chkres_state> st = chkres_new();
  int rc = chkres_start(st.get(), table, action, company, 2);
  // chkres_start returns 102 without setting kdm_errno; here it becomes an ordinary failure.
  if (rc == 102) return fail(102);
  if (rc != 0) return -1;
  return chkres_check(st.get(), record, text);
}

int chkres_cache_misses() { return g_cache.misses; }
void chkres_cache_reset() { g_cache = restriction_cache{}; }
