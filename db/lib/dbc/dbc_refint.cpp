// Referential integrity of the buffered row actions and of clear and drop
// table: the before and after phases, the driver-side decision, reference
// counters through row action 64, child actions through the reference
// query, and the reference error texts.
#include "db/lib/dbc/dbc_refint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_reftext.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/kdm_print.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

constexpr int k_max_tables = 2000;  // tables of one driver-side walk
constexpr uint32_t k_dbg_refer = 0x100;  // -dbgrefer

// Holds the text of the latest ref_error until the next one or ref_clear_last_error. The pointer
// from ref_last_error points into this string, so either call can make it stale.
std::string g_last_error;

// The reference a child cursor must not process while a child action runs
// on it, and the cursors whose references are off.
std::vector<std::pair<const kdm_state*, const dd_reference*>> g_excluded;
// Entries are pushed just before a nested row action and popped right after it, so the list works
// as a stack. The pointers are compared and not followed.
std::vector<const kdm_state*> g_off;

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

// The mode word packs three fields: bits 0-1 the reference mode, bits 2-4 the handling on a key
// update, bits 5-7 the handling on a delete. Handling 1 keeps counters, 2 cascades, 3 nullifies
// and 4 restricts. For example 0x8D gives reference mode 1, update 3 and delete 4.
int refmode(const dd_reference* r) { return r->mode & 3; }
int upd_mode(const dd_reference* r) { return (r->mode >> 2) & 7; }
int del_mode(const dd_reference* r) { return (r->mode >> 5) & 7; }
int action_mode(const dd_reference* r, bool del) { return del ? del_mode(r) : upd_mode(r); }

using leaf_list = std::vector<dd_column*>;

// The leaves of a column, null-ended.
leaf_list leaves_of(dd_column* c) {
  leaf_list out(DD_MAX_LIST + 1, nullptr);
  // A failed expansion may leave entries behind, so the first one is cleared and callers see an
  // empty list rather than a partial one.
  if (!dd_single_column_list(c, out.data())) out[0] = nullptr;
  return out;
}

const dd_reference* excluded_of(const kdm_state* s) {
  // The search runs from the newest entry back, so that with nested child actions on the same
  // cursor state the innermost exclusion is the one that counts.
  for (auto it = g_excluded.rbegin(); it != g_excluded.rend(); ++it)
    if (it->first == s) return it->second;
  return nullptr;
}
bool refs_off(const kdm_state* s) {
  if (dbc_norefs) return true;
  for (const kdm_state* x : g_off)
    if (x == s) return true;
  return false;
}

// References with mode bit 0x100 take part only when the caller passes REF_OPT_FLAG8. The option
// therefore changes the outcome of a decision, which is why decision_slot keeps separate answers
// for it.
bool flag8_skipped_mode(uint16_t mode, uint32_t option) { return (mode & 0x100) && !(option & REF_OPT_FLAG8); }
bool flag8_skipped(const dd_reference* r, uint32_t option) { return flag8_skipped_mode(r->mode, option); }

// The from-references of the table in column order: 0, or -1 (602).
int parent_list(kdm_ccursor* c, std::vector<ref_entry>* out) {
  const dd_table* t = kdm_cursor_table(c);
  for (int i = 0; i < t->ncols; i++) {
    dd_column* col = &t->columns[i];
    if (!(col->flags & DDC_REFERS)) continue;
    const dd_reference* r = dd_find_reference(col->name);
    if (!r) return ref_error(c, 602, "%s", col->name);
    // Bit 0x1000 makes the reference point into the physical company of the cursor instead of its
    // logical one. ref_child_list has to apply the same bit from the parent's side.
    uint16_t company = (r->mode & 0x1000) ? c->state->physical : c->state->logical;
    out->push_back(ref_entry{r, company, false});
  }
  return 0;
}

// The incoming references of a table in a physical company, one entry per
// child company.
}  // namespace

void ref_child_list(const dd_table* t, uint16_t physical, std::vector<ref_entry>* out) {
  dd_table_node* node = dd_find_table_node(t->name);
  if (!node || !node->incoming) return;
  const compnr_entry* own = compnr_map_for_table(t->name);
  for (int j = 0; j < t->nrefc; j++) {
    const dd_reference* r = node->incoming[j];
    if (!r || !r->table) continue;
    const compnr_entry* cm = compnr_map_for_table(r->table->name);
    // The child company of the physical company comes first, then those of the logical companies
    // stored in it, without repeats. If the child table maps 100 to 100, 200 to 200 and 300 to
    // 100, physical company 100 with logicals 200 and 300 yields 100 and 200. A repeated company
    // would have its children handled twice.
    std::vector<uint16_t> companies{map_compnr(cm, physical)};
    if (const std::vector<uint16_t>* ls = compnr_logicals(own, physical))
      for (size_t k = ls->size(); k-- > 0;) {
        uint16_t m = map_compnr(cm, (*ls)[k]);
        bool seen = false;
        for (uint16_t x : companies) seen |= x == m;
        if (!seen) companies.push_back(m);
      }
    // With mode bit 0x1000 a child company counts only if this table maps it back to the physical
    // company at hand. Otherwise the entry stays in the list but is marked skip, which
    // entry_skipped honours.
    for (uint16_t company : companies)
      out->push_back(ref_entry{r, company, (r->mode & 0x1000) && map_compnr(own, company) != physical});
  }
}

namespace {

// The parent table of a reference.
dd_table* parent_table(const dd_reference* r) {
  char name[9];
  return dd_read_table(dd_table_name(r->to, name));
}


// Same bit fields as upd_mode and del_mode, but taken from a bare mode word, because
// dd_incoming_ref is not a dd_reference.
int mode_of(uint16_t mode, bool del) { return del ? (mode >> 5) & 7 : (mode >> 2) & 7; }

// The driver-side decision reads the table's own list of the references to
// it (its dictionary has them whether or not the referring tables are
// loaded): each referring table of a reference with a handling mode in
// [lo, hi] for the action, in the child company of the physical one.
template <typename Fn>
int each_referrer(const dd_table* t, uint16_t physical, bool del, uint32_t option, int lo, int hi, Fn fn) {
  // The callback steers the loop: above 0 goes on, 0 or less ends it and becomes the result. The
  // result 1 thus means that no callback objected, which includes a table without matching
  // references.
  for (int j = 0; j < t->nrefc; j++) {
    const dd_incoming_ref& r = t->refcs[j];
    int m = mode_of(r.mode, del);
    if (m < lo || m > hi || flag8_skipped_mode(r.mode, option)) continue;
    char name[9];
    dd_table_name(r.name, name);
    uint16_t company = map_compnr(compnr_map_for_table(name), physical);
    int rc = fn(name, company, m);
    if (rc <= 0) return rc;
  }
  return 1;
}

// The driver-side walk of cascades: every table reached through a
// reference that cascades, nullifies or restricts is read by `rd`. Each
// table is visited once. 1 yes, 0 no, -1 (215) for too many tables.
int driver_walk(const dd_table* t, uint16_t physical, bool del, uint32_t option, const dd_server* rd,
                std::set<std::string>* visited, bool* any) {
  return each_referrer(t, physical, del, option, 2, 4, [&](const char* name, uint16_t company, int m) {
    // Restricting references are followed too, but they do not count as a cascade. decide needs
    // the difference, since a walk that met nothing but restrictions leaves no child work for the
    // driver.
    if (m != 4) *any = true;
    if (ref_read_driver(name, company) != rd) return 0;
    // A table met before is accepted without descending again. This ends cycles, such as a table
    // that refers to itself, because decide puts the starting table in the set first.
    if (!visited->insert(name).second) return 1;
    if (int(visited->size()) > k_max_tables) {
      Log_mesg(LOG_HERE, "Table list", 0, "Used table list exceeded");
      return fail(DBC_E_INTERNAL);
    }
    // A table that cannot be loaded means "the driver cannot do it", not an error of the user's
    // action, so the error number is put back to what it was before the read.
    int32_t e = kdm_errno;
    dd_table* child = dd_read_table(name);
    kdm_errno = e;
    if (!child) return 0;
    return driver_walk(child, map_compnr(compnr_map_for_table(name), company), del, option, rd, visited, any);
  });
}

// The answers of the driver-side decision are kept in the attachment, four
// bits (known, parents, restricted children, cascade) per action and
// flag-8 option.
enum : uint32_t { DEC_KNOWN = 1, DEC_PARENTS = 2, DEC_RESTRICT = 4, DEC_CASCADE = 8 };
// Four bits for each of actions 101 to 103, with and without flag 8, fill the low 24 bits of the
// word. Action 103 with flag 8 gets slot ((2 * 2) + 1) * 4 = 20, bits 20 to 23.
int decision_slot(int action, uint32_t option) { return ((action - 101) * 2 + ((option & REF_OPT_FLAG8) ? 1 : 0)) * 4; }

int decide(kdm_ccursor* c, int action, const std::vector<ref_entry>& parents, kdm_ref_args* args);

// Which parts the driver can do: the flags and the kind of the action.
int driver_decision(kdm_ccursor* c, int action, const std::vector<ref_entry>& parents, kdm_ref_args* args) {
  int slot = decision_slot(action, args->flags);
  uint32_t bits = (c->att->ref_decisions >> slot) & 0xF;
  if (!(bits & DEC_KNOWN)) {
    // The decision is worked out on a copy, so a failure leaves both the caller's arguments and
    // the kept answers untouched, and the next call tries again.
    kdm_ref_args probe{args->flags, false, nullptr};
    if (decide(c, action, parents, &probe) != 0) return -1;
    // DEC_KNOWN is stored along with the answers, because three times "no" would otherwise look
    // like a decision not yet made and be worked out for each row.
    bits = DEC_KNOWN | ((probe.flags & REF_OPT_NO_PARENT) ? uint32_t(DEC_PARENTS) : 0u) |
           ((probe.flags & REF_OPT_NO_CHILD) ? uint32_t(DEC_RESTRICT) : 0u) |
           (probe.driver_cascade ? uint32_t(DEC_CASCADE) : 0u);
    c->att->ref_decisions |= bits << slot;
  }
  args->flags = (bits & DEC_PARENTS) ? args->flags | REF_OPT_NO_PARENT : args->flags & ~REF_OPT_NO_PARENT;
  // An insert has no children to look at, so the caller's REF_OPT_NO_CHILD stays as it came in.
  if (action != KDM_B_INSERT)
    args->flags = (bits & DEC_RESTRICT) ? args->flags | REF_OPT_NO_CHILD : args->flags & ~REF_OPT_NO_CHILD;
  args->driver_cascade = bits & DEC_CASCADE;
  return 0;
}

int decide(kdm_ccursor* c, int action, const std::vector<ref_entry>& parents, kdm_ref_args* args) {
  kdm_state* s = c->state;
  const dd_table* t = kdm_cursor_table(c);
  // An audited table gets no driver here, and without one each of the three answers below comes
  // out as no, so the client does all the reference work itself.
  const dd_server* rd = s->audit ? nullptr : ref_read_driver(t->name, s->logical);
  bool del = action == KDM_B_DELETE;
  bool parents_ok = rd != nullptr;
  for (const ref_entry& e : parents) {
    if (!parents_ok) break;
    // References that are not going to be checked cannot stand in the way, so their parent may
    // live with another driver.
    if (flag8_skipped(e.ref, args->flags) || refmode(e.ref) == 3) continue;
    char name[9];
    parents_ok = ref_read_driver(dd_table_name(e.ref->to, name), e.company) == rd;
  }
  args->flags = parents_ok ? args->flags | REF_OPT_NO_PARENT : args->flags & ~REF_OPT_NO_PARENT;
  args->driver_cascade = false;
  if (action == KDM_B_INSERT) return 0;
  // Restrictions can be left to the driver when each table that restricts is read by the same
  // driver as this one. Having none also gives 1 and so counts as yes.
  bool restrict_ok =
      rd && each_referrer(t, s->physical, del, args->flags, 4, 4, [&](const char* name, uint16_t company, int) {
        return ref_read_driver(name, company) == rd ? 1 : 0;
      }) == 1;
  args->flags = restrict_ok ? args->flags | REF_OPT_NO_CHILD : args->flags & ~REF_OPT_NO_CHILD;
  if (!rd) return 0;
  std::set<std::string> visited{t->name};
  bool any = false;
  int rc = driver_walk(t, s->physical, del, args->flags, rd, &visited, &any);
  if (rc < 0) return -1;
  // True needs both a walk without objection and at least one cascading or nullifying reference. A
  // false value therefore does not prove that the driver is unable; dbc_ref_table tells the cases
  // apart with any_cascade.
  args->driver_cascade = rc == 1 && any;
  return 0;
}

int no_ref_query(kdm_ccursor* c, const char* what) {
  Log_mesg(LOG_HERE, "ref_query", 0, "%s on '%s' needs a search of the referring tables, which is not available",
           what, kdm_cursor_table(c)->name);
  return fail(DBC_E_INTERNAL);
}

// A temporary descriptor of the transaction on a table in a (logical)
// company, bound to its own record.
struct ref_table {
  kdm_cursor* d = nullptr;
  std::vector<uint8_t> record;
  ref_table() = default;
  // A copy would close the same cursor twice, and its cursor would still be bound to the other
  // object's record.
  ref_table(const ref_table&) = delete;
  ref_table& operator=(const ref_table&) = delete;
  ~ref_table() { kdm_close(d); }
  int open(const dd_table* t, uint16_t company, dbc_transaction* trans) {
    // The cursor is bound to the address of this buffer, so the vector must not be resized or
    // reassigned while the cursor is open. It starts as the table's default row, so that columns
    // the caller does not fill hold their defaults.
    record.assign(size_t(t->int_len) + 8, 0);
    std::memcpy(record.data(), t->defrow, std::min<size_t>(record.size(), t->defrow_len));
    kdm_host_column h{};
    h.address = record.data();
    return kdm_open(&d, t->name, company, &h, 0, trans->id);
  }
};

// Child action of one entry (mode 1 test, 2 delete, 3 write a new key or
// the empty value). The result: 0, 1 when mode 1 or 3 ended in 605, or -1.
int apply_children(kdm_ccursor* c, const ref_entry& e, int mode, const uint8_t* parent_row, const uint8_t* new_row,
                   uint32_t option) {
  char name[9];
  dd_table* child = dd_read_table(dd_table_name(e.ref->from, name));
  if (!child) {
    Log_mesg(LOG_HERE, "DD_TABLE", 0, "DD of %s not found\n", name);
    return fail(DBC_E_INTERNAL);
  }
  dd_column* to = dd_find_column(e.ref->to);
  dd_column* from = dd_find_column(e.ref->from);
  if (!to || !from) return ref_error(c, 607, "%s->%.8s", e.ref->from, e.ref->to);
  // Both lists run in leaf order, so the key gathered from the parent row by the leaves of the
  // referred column lines up with the leaves of the referring one.
  leaf_list to_leaves = leaves_of(to), from_leaves = leaves_of(from);
  std::vector<uint8_t> old_key(DD_MAX_ROW), new_key(DD_MAX_ROW);
  dd_gather_list(old_key.data(), parent_row, to_leaves.data());
  const uint8_t* nk = nullptr;
  // A new parent row supplies the key that the children take over. Without one, modes 1 and 3 get
  // the empty value, while mode 2 deletes and passes no new key.
  if (new_row) {
    dd_gather_list(new_key.data(), new_row, to_leaves.data());
    nk = new_key.data();
  } else if (mode != 2) {
    if (!nullify_key(to_leaves.data(), new_key.data())) return -1;
    nk = new_key.data();
  }
  if (!dbc_qp_there.ref_query) return no_ref_query(c, mode == 1 ? "a restriction check" : mode == 2 ? "a cascade" : "a nullify");
  ref_table ct;
  if (ct.open(child, e.company, c->att->session->trans) != 0) return ref_error(c, kdm_errno, "%s->%s", e.ref->from, e.ref->to);
  kdm_ccursor* cc = get_company_cursor(ct.d, e.company);
  if (!cc) {
    // A child table that does not exist in this company has no rows that refer to the parent, so
    // this is success and the error number is cleared.
    if (kdm_errno == KDM_E_NO_TABLE) return kdm_errno = 0, 0;
    return ref_error(c, kdm_errno, "%s->%s", e.ref->from, e.ref->to);
  }
  // While the child rows are worked on, the before and after phases of the child cursor skip this
  // one reference. Without that they would check or count the very parent key that is being
  // changed or removed. The entry must be popped right after the call, whatever its result.
  g_excluded.emplace_back(cc->state, e.ref);
  int rc = dbc_qp_ref_query(cc, e.ref, from_leaves.data(), old_key.data(), nk, mode, option);
  g_excluded.pop_back();
  if (rc == 0 || kdm_errno == KDM_E_NO_TABLE) return kdm_errno = 0, 0;
  int32_t err = kdm_errno;
  // The message shows the parent's old key, which is the value the children still hold.
  std::string text = key_text(to_leaves.data(), parent_row);
  ref_error(c, err, "%s->%s ; %s", e.ref->from, e.ref->to, text.c_str());
  // Being referred to is an answer rather than a failure for a test or a nullify, so the caller
  // gets 1 and decides. The message has already been recorded by then.
  if (err == KDM_E_REFERRED && (mode == 1 || mode == 3)) return 1;
  return fail(err == KDM_E_LOCKED ? KDM_E_REF_LOCKED : err);
}

// Row action 64 on the parent of an entry for a referring value: the
// existence check (dir 0) or a counter step (+1, -1).
int parent_action(kdm_ccursor* c, const ref_entry& e, const uint8_t* value, int dir, uint32_t option) {
  dd_table* pt = parent_table(e.ref);
  if (!pt) return ref_error(c, 607, "%s->%.8s", e.ref->from, e.ref->to);
  const dd_key* k1 = dd_find_key(pt, 1);
  if (!k1) {
    Log_mesg(LOG_HERE, "Keydesc", 0, "Key description failed");
    return fail(DBC_E_INTERNAL);
  }
  // Counter bits that came in with the caller's option belong to another step and are stripped, so
  // that the word carries just the direction and counters chosen below.
  uint32_t word = option & ~uint32_t(REF_OPT_ADD | REF_OPT_SUB | REF_OPT_UPD_COUNTER | REF_OPT_DEL_COUNTER);
  if (dir) {
    uint32_t kind = dir > 0 ? REF_OPT_ADD : REF_OPT_SUB;
    // The two counters are chosen separately. A step of -1 with delete mode 1 and update mode 2
    // sets REF_OPT_SUB and REF_OPT_DEL_COUNTER and leaves the update counter alone.
    if (del_mode(e.ref) == 1) word |= REF_OPT_DEL_COUNTER | kind;
    if (upd_mode(e.ref) == 1) word |= REF_OPT_UPD_COUNTER | kind;
    // A counter that the mode asks for but the parent table does not have ends in 608 before a
    // cursor is opened.
    if (((word & REF_OPT_DEL_COUNTER) && !pt->refcntd) || ((word & REF_OPT_UPD_COUNTER) && !pt->refcntu))
      return ref_error(c, 608, "%s", pt->name);
  }
  ref_table p;
  if (p.open(pt, e.company, c->att->session->trans) != 0) return ref_error(c, kdm_errno, "%s->%s", e.ref->from, e.ref->to);
  // The referring value becomes the parent's first key. This relies on the leaves of the referring
  // column having the order and sizes of the key's parts.
  dd_scatter_columns(p.record.data(), value, k1);
  if (pt->refcntd) al_put_be32(p.record.data() + pt->refcntd->offset, 1);
  if (pt->refcntu) al_put_be32(p.record.data() + pt->refcntu->offset, 1);
  if (kdm_row_action(p.d, KDM_A_REFCNT_51, word, e.company) == 0) return 0;
  int32_t err = kdm_errno;
  // Stepping down on a parent that is already gone leaves nothing to count, so it succeeds. For a
  // check or a step up the same missing row means a broken reference and is turned into
  // KDM_E_NO_REFERENCE.
  if (dir < 0 && (err == KDM_E_NOT_FOUND || err == KDM_E_NO_TABLE)) return kdm_errno = 0, 0;
  if (err == KDM_E_NOT_FOUND) err = KDM_E_NO_REFERENCE;
  leaf_list kl(DD_MAX_LIST + 1, nullptr);
  dd_key_column_list(pt, 1, kl.data());
  std::string text = key_text(kl.data(), p.record.data());
  return ref_error(c, err, "%s->%s [%s]", e.ref->from, e.ref->to, text.c_str());
}

// The referring value of an entry out of a row; false when it is not to be
// checked or counted (refmode 3, or refmode 2 with an empty value).
bool referring_value(const ref_entry& e, const uint8_t* row, std::vector<uint8_t>* value, int* err) {
  *err = 0;
  // On false the caller must look at err as well: 0 means there is nothing to check, -1 that the
  // value could not be judged.
  if (refmode(e.ref) == 3) return false;
  leaf_list l = leaves_of(e.ref->column);
  value->assign(DD_MAX_ROW, 0);
  dd_gather_list(value->data(), row, l.data());
  if (refmode(e.ref) != 2) return true;
  int f = dbc_chk_key_filled(l.data(), value->data());
  if (f < 0) *err = -1;
  return f > 0;
}

int counter_step(kdm_ccursor* c, const ref_entry& e, const uint8_t* row, int dir, uint32_t option) {
  std::vector<uint8_t> value;
  int err;
  // err serves as the result for both cases: 0 when the value is not counted, -1 when it could not
  // be tested.
  if (!referring_value(e, row, &value, &err)) return err;
  return parent_action(c, e, value.data(), dir, option);
}

bool key_changed(const dd_table* t, const uint8_t* old_row, const uint8_t* new_row) {
  const dd_key* k1 = dd_find_key(t, 1);
  // Only the first key matters, since it is what references point to. A table without one counts
  // as unchanged.
  return k1 && dd_compare_keys(old_row, new_row, k1) != 0;
}

bool entry_skipped(const ref_entry& e, uint32_t option, const dd_reference* excluded) {
  return e.skip || e.ref == excluded || flag8_skipped(e.ref, option);
}

// Whether the after phase will need a child search of the client.
bool needs_child_search(const std::vector<ref_entry>& children, bool del, uint32_t option, const dd_reference* excl) {
  for (const ref_entry& e : children) {
    if (entry_skipped(e, option, excl)) continue;
    // Restricting references are left out here, because the before phase makes their search
    // itself.
    int m = action_mode(e.ref, del);
    if (m == 2 || m == 3) return true;
  }
  return false;
}

// Subtracts the nullified children from the second counter of the new
// parent row, and writes the row back with the references off.
int nullify_count(kdm_ccursor* c, const ref_entry& e, const uint8_t* new_row, int sum) {
  const dd_table* t = kdm_cursor_table(c);
  // Nothing is written unless children were nullified, deletes are handled by counters and the
  // table has the second counter.
  if (sum <= 0 || del_mode(e.ref) != 1 || !t->refcntu) return 0;
  if ((dbc_debug & DBC_DBG_REFER) || (al_debug_word & k_dbg_refer))
    std::fprintf(stderr, "Update refcnt '%s' because of %d nullify's\n", t->refcntu->name, sum);
  ref_table p;
  if (p.open(t, c->state->logical, c->att->session->trans) != 0) return -1;
  std::memcpy(p.record.data(), new_row, size_t(t->int_len));
  uint8_t* at = p.record.data() + t->refcntu->offset;
  // The counter is lowered in a private copy of the new row, so the caller's row keeps its old
  // figure. A counter of 5 with a sum of 2 is written back as 3.
  al_put_be32(at, al_get_be32(at) - uint32_t(sum));
  kdm_ccursor* pc = get_company_cursor(p.d, c->state->logical);
  if (!pc) return -1;
  // The write goes through the ordinary row action, which would otherwise start the reference
  // phases again for this same row.
  g_off.push_back(pc->state);
  int rc = kdm_row_action(p.d, KDM_A_UPDATE_51, 0, c->state->logical);
  g_off.pop_back();
  if (rc != 0) return ref_error(c, 609, "%s (error %d)", t->refcntu->name, kdm_errno);
  return 0;
}

}  // namespace


const dd_server* ref_read_driver(const char* table, uint16_t company) {
  // A failed look-up just yields no usable driver, so the caller's error number is restored and a
  // mere question leaves no trace.
  int32_t e = kdm_errno;
  const dd_server* s = get_read_driver(table, map_compnr(compnr_map_for_table(table), company));
  kdm_errno = e;
  return s;
}

int ref_child_search(kdm_ccursor* c, const ref_entry& e, const uint8_t* parent_row, uint32_t option) {
  // Mode 1 only tests: 0 when no child refers to the row, 1 when one does, -1 on an error.
  return apply_children(c, e, 1, parent_row, nullptr, option);
}

const char* ref_last_error() { return g_last_error.c_str(); }
void ref_clear_last_error() { g_last_error.clear(); }

// Returns -1 in every case, so that callers can return its result directly. It records the text
// for ref_last_error and the error details and then sets kdm_errno, with a plain lock error turned
// into KDM_E_REF_LOCKED. Arguments that read kdm_errno are evaluated before that and show the
// original error.
int ref_error(kdm_ccursor* c, int32_t err, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char msg[1200];
  ref_error_text(err, text, msg, sizeof msg);
  g_last_error = msg;
  if (msg[0]) kdm_detail_add("%s", msg);
  if ((dbc_debug & DBC_DBG_REFER) || (al_debug_word & k_dbg_refer))
    std::fprintf(stderr, "Cursor %s (error %d): >>%s<<\n", c ? kdm_cursor_table(c)->name : "", err, msg);
  kdm_errno = err == KDM_E_LOCKED ? KDM_E_REF_LOCKED : err;
  return -1;
}

// Gives 1 as soon as one byte of one part is filled, 0 when all parts are empty, and -1 for an
// unknown type. The key must be packed in list order, as dd_gather_list leaves it. A zero long
// followed by a blank string gives 0; the same long with the string "A" gives 1.
int dbc_chk_key_filled(dd_column* const* list, const uint8_t* key) {
  const uint8_t* p = key;
  int filled = 0;
  for (; list && *list; list++) {
    const dd_column* c = *list;
    switch (c->type) {
      case DD_BYTE: case DD_SHORT: case DD_LONG: case DD_FLOAT: case DD_DOUBLE: case DD_DATE: case DD_K: case DD_U:
      case DD_V: case DD_ENUM: case DD_SET:
        for (uint16_t i = 0; i < c->size; i++) filled |= p[i] != 0;
        break;
      case DD_STRING:
      case DD_MBSTRING:
        // Blanks and zero bytes both count as empty in text, so a padded and a zeroed string are
        // judged alike.
        for (uint16_t i = 0; i < c->size; i++) filled |= p[i] != ' ' && p[i] != 0;
        break;
      default:
        Log_mesg(LOG_HERE, "dbc_chk_key_filled", 0, "unknown type in dbc_chk_key_filled 0%o\n", c->type);
        kdm_errno = DBC_E_INTERNAL;
        return -1;
    }
    p += c->size;
  }
  return filled;
}

// Writes the value that dbc_chk_key_filled regards as empty: zeros for numbers and dates, blanks
// for text. The result is the position after the last part, or null for an unknown type, in which
// case the parts before it have already been written.
uint8_t* nullify_key(dd_column* const* list, uint8_t* buf) {
  for (; list && *list; list++) {
    const dd_column* c = *list;
    switch (c->type) {
      case DD_BYTE: case DD_SHORT: case DD_LONG: case DD_FLOAT: case DD_DOUBLE: case DD_DATE: case DD_K: case DD_U:
      case DD_V: case DD_ENUM: case DD_SET:
        std::memset(buf, 0, c->size);
        break;
      case DD_STRING:
      case DD_MBSTRING:
        std::memset(buf, ' ', c->size);
        break;
      default:
        Log_mesg(LOG_HERE, "nullify_key", 0, "unknown type in nullify_key 0%o\n", c->type);
        kdm_errno = DBC_E_INTERNAL;
        return nullptr;
    }
    buf += c->size;
  }
  return buf;
}

// Runs before the row is written and changes no rows itself. It settles what the driver will do,
// makes sure the remaining child searches are possible, then checks the parents of a new value and
// last the restricting children. For a delete or an update args->old_row must be set, and args
// comes back with the driver's share, which dbc_ref_after needs.
int dbc_ref_before(kdm_ccursor* c, int action, uint8_t* row, kdm_ref_args* args) {
  if (action < 101 || action > 103 || refs_off(c->state)) return 0;
  const dd_table* t = kdm_cursor_table(c);
  const uint8_t* old_row = action == KDM_B_INSERT ? nullptr : args->old_row;
  const uint8_t* new_row = action == KDM_B_DELETE ? nullptr : row;
  std::vector<ref_entry> parents, children;
  if (parent_list(c, &parents) != 0) return -1;
  if (action != KDM_B_INSERT) ref_child_list(t, c->state->physical, &children);
  if (driver_decision(c, action, parents, args) != 0) return -1;
  uint32_t option = args->flags;
  const dd_reference* excl = excluded_of(c->state);
  bool del = action == KDM_B_DELETE;
  // Children hold the first key of the parent, so an update that leaves that key alone cannot
  // affect them.
  bool key_moves = action == 103 && key_changed(t, old_row, new_row);
  // Nothing goes to a driver before every child search the action needs
  // can be made.
  if (!dbc_qp_there.ref_query && !args->driver_cascade && (del || key_moves) && needs_child_search(children, del, option, excl))
    return no_ref_query(c, del ? "a delete" : "a key update");
  if (!(option & REF_OPT_NO_PARENT) && action != KDM_B_DELETE) {
    for (const ref_entry& e : parents) {
      if (entry_skipped(e, option, excl)) continue;
      // A referring column that keeps its value was checked when it was first stored, so an update
      // checks just the columns it changes.
      if (action == 103 && _compare_cols(old_row, new_row, e.ref->column) == 0) continue;
      std::vector<uint8_t> value;
      int err;
      if (!referring_value(e, new_row, &value, &err)) {
        if (err) return -1;
        continue;
      }
      if (parent_action(c, e, value.data(), 0, option) != 0) return -1;
    }
  }
  if (!(option & REF_OPT_NO_CHILD) && (del || key_moves)) {
    for (const ref_entry& e : children) {
      // Cascades and nullifies wait for the after phase; here a restriction can still stop the
      // action before the row is touched.
      if (entry_skipped(e, option, excl) || action_mode(e.ref, del) != 4) continue;
      int rc = apply_children(c, e, 1, old_row, nullptr, option);
      if (rc < 0) return -1;
      if (rc == 1) return fail(KDM_E_REFERRED);
    }
  }
  return 0;
}

// Runs once the row has been written, with the args that dbc_ref_before filled in. Counters of the
// parents are stepped first, then cascades and nullifies go to the children. A failure returns at
// once and does not undo the steps already made, so that is left to the caller.
int dbc_ref_after(kdm_ccursor* c, int action, uint8_t* row, const kdm_ref_args* args) {
  if (action < 101 || action > 103 || refs_off(c->state)) return 0;
  const dd_table* t = kdm_cursor_table(c);
  uint32_t option = args->flags;
  const dd_reference* excl = excluded_of(c->state);
  const uint8_t* old_row = action == KDM_B_INSERT ? nullptr : args->old_row;
  const uint8_t* new_row = action == KDM_B_DELETE ? nullptr : row;
  if (!(option & REF_OPT_NO_PARENT)) {
    std::vector<ref_entry> parents;
    if (parent_list(c, &parents) != 0) return -1;
    for (const ref_entry& e : parents) {
      if (e.ref == excl || flag8_skipped(e.ref, option)) continue;
      // The existence of the parents was settled in the before phase, so just the references that
      // keep a counter need work here.
      if (del_mode(e.ref) != 1 && upd_mode(e.ref) != 1) continue;
      if (action == KDM_B_INSERT) {
        if (counter_step(c, e, new_row, +1, option) != 0) return -1;
      } else if (action == KDM_B_DELETE) {
        if (counter_step(c, e, old_row, -1, option) != 0) return -1;
      } else if (_compare_cols(old_row, new_row, e.ref->column) != 0) {
        // A moved reference leaves one parent and joins another, so the old one is stepped down
        // and the new one up.
        if (counter_step(c, e, old_row, -1, option) != 0 || counter_step(c, e, new_row, +1, option) != 0) return -1;
      }
    }
  }
  // This exit stands after the counter steps because driver_cascade speaks for the children alone.
  if (args->driver_cascade || action == KDM_B_INSERT) return 0;
  bool del = action == KDM_B_DELETE;
  if (!del && !key_changed(t, old_row, new_row)) return 0;
  std::vector<ref_entry> children;
  ref_child_list(t, c->state->physical, &children);
  for (const ref_entry& e : children) {
    if (entry_skipped(e, option, excl)) continue;
    int m = action_mode(e.ref, del);
    if (del && m == 2) {
      if (apply_children(c, e, 2, old_row, nullptr, option) < 0) return -1;
    } else if (m == 3 || (!del && m == 2)) {
      int rc = apply_children(c, e, 3, old_row, !del && m == 2 ? new_row : nullptr, option);
      if (rc < 0) return -1;
      if (!del && m == 3 && nullify_count(c, e, new_row, rc) != 0) return -1;
    }
  }
  return 0;
}

// Result 0 tells the caller to go on with the table action itself, 1 that the clear or drop has
// been dealt with here, -1 that it failed.
int dbc_ref_table(kdm_ccursor* c, int action, uint32_t* option) {
  if ((*option & 0x400) || refs_off(c->state)) return 0;
  const dd_table* t = kdm_cursor_table(c);
  std::vector<ref_entry> parents, children;
  if (parent_list(c, &parents) != 0) return -1;
  ref_child_list(t, c->state->physical, &children);
  bool needed = false;
  for (const ref_entry& e : parents) needed |= del_mode(e.ref) == 1 || upd_mode(e.ref) == 1;
  for (const ref_entry& e : children) needed |= del_mode(e.ref) >= 1 && del_mode(e.ref) <= 4;
  if (!needed) return 0;
  kdm_ref_args args{*option, false, nullptr};
  // Emptying a table amounts to deleting all its rows, so the decision for action 102 is the one
  // that applies, and it shares the kept answer with ordinary deletes.
  if (driver_decision(c, 102, parents, &args) != 0) return -1;
  bool any_cascade = false;
  for (const ref_entry& e : children) any_cascade |= del_mode(e.ref) == 2 || del_mode(e.ref) == 3;
  // The driver gets the whole job when it can handle the parents, the restrictions and any
  // cascades. A false driver_cascade is no obstacle if no child cascades or nullifies.
  bool driver_can = (args.flags & REF_OPT_NO_PARENT) && (args.flags & REF_OPT_NO_CHILD) &&
                    (args.driver_cascade || !any_cascade) && !c->state->audit;
  bool drop = action == KDM_T_DROP_TABLE;
  if (driver_can) {
    // One request: the driver empties the company with its own reference
    // handling (and drops the table for a drop).
    *option |= 0x380000;
    // The queued action covers the table rather than one row, so it is given a zeroed buffer of
    // row length.
    std::vector<uint8_t> zeros(size_t(t->int_len) + 8, 0);
    if (kdm_append_action(c, drop ? 10 : 9, *option, zeros.data()) != 0) return -1;
    // The request is merely buffered at first. A drop, or option bit 1, needs its outcome now, so
    // the buffer is flushed.
    if ((drop || (*option & 1)) && flush_trans_updates(c->att->session->trans) != 0) {
      // The general "buffered update failed" number is replaced by the one the transaction kept,
      // so that the caller sees the actual cause.
      if (kdm_errno == DBC_E_BUFUPD) kdm_errno = int32_t(c->att->session->trans->retry_err);
      return -1;
    }
    return 1;
  }
  // Row by row: every row is read locked in index order and deleted with
  // its reference handling.
  if (!dbc_qp_there.ordered_read) {
    Log_mesg(LOG_HERE, "clear failed", 0, "%s of '%s%03d' needs index-ordered reads, which are not available",
             table_action_name(action), t->name, c->state->logical);
    return fail(DBC_E_INTERNAL);
  }
  dbc_transaction* trans = c->att->session->trans;
  ref_table rt;
  if (rt.open(t, c->state->logical, trans) != 0) return -1;
  int count = 0, rc = 0;
  bool commit_often = drop || (*option & 1);
  // Each pass asks for the first row again, since the previous first row has just been deleted. No
  // read position has to survive the commits inside the loop.
  for (int read = KDM_A_FIRST_LOCKED;; read = KDM_A_FIRST_LOCKED) {
    if (kdm_row_action(rt.d, read, 0, c->state->logical) != 0) {
      if (kdm_errno == KDM_E_END || kdm_errno == KDM_E_NOT_FOUND) kdm_errno = 0;
      else rc = -1;
      break;
    }
    if (kdm_row_action(rt.d, KDM_A_DELETE_51, 0, c->state->logical) != 0) {
      rc = -1;
      break;
    }
    // Commits after 51 deletes keep the transaction, and the locks it holds, small. Dropping a
    // table of 120 rows commits after rows 51 and 102, and the commit after the loop takes the
    // last 18.
    if (commit_often && ++count == 51) {
      count = 0;
      if (dbc_trans_action(KDM_X_COMMIT, trans->id) != 0) {
        rc = -1;
        break;
      }
    }
  }
  // Saved before the log call and the abort, either of which could overwrite the number that
  // explains the failure.
  int32_t err = kdm_errno;
  if (rc != 0)
    Log_mesg(LOG_HERE, "clear failed", 0,
             "Clearance of table for clear table failed because of problem during reference counter update (table: "
             "%s%03d)",
             t->name, c->state->logical);
  if (drop || *option == 1) {
    if (rc == 0) rc = dbc_trans_action(KDM_X_COMMIT, trans->id);
    else dbc_trans_action(KDM_X_ABORT, trans->id);
  }
  // The error from the loop takes precedence. If the loop ended well and the final commit failed,
  // err is 0 and the commit's own number stays.
  kdm_errno = rc == 0 ? 0 : err ? err : kdm_errno;
  if (rc != 0) return -1;
  // For a drop only the rows are gone at this point, so 0 lets the caller carry on with the table
  // itself.
  return drop ? 0 : 1;
}

// Finds the first key whose leading parts are exactly these leaves, in this order, and returns its
// number, or 0 if there is none. With a key on (a, b) the leaf a matches, but b alone does not.
// Columns are compared by address, so the leaves must come from the same loaded table.
int dd_key_leading_with(const dd_table* t, dd_column* const* leaves) {
  for (int k = 0; k < t->nkeys; k++) {
    leaf_list kl(DD_MAX_LIST + 1, nullptr);
    if (!dd_column_list(kl.data(), t->keys[k].parts)) continue;
    bool leads = leaves && leaves[0];
    // A key with fewer parts than leaves fails by itself: its list ends in null, which differs
    // from the next leaf.
    for (int i = 0; leads && leaves[i]; i++) leads = kl[size_t(i)] == leaves[i];
    if (leads) return t->keys[k].nr;
  }
  return 0;
}

// Tells whether the children of a table can be found by key: 0 when each handled reference has a
// key led by its column, 1 when one lacks it, -1 for another action or a column that cannot be
// found. Action 21 looks at the delete handling, 23 at the update handling.
int check_ref_handle_mode(const dd_table* t, int action) {
  if (action != 21 && action != 23) return -1;
  bool del = action == 21;
  for (int j = 0; j < t->nrefc; j++) {
    int m = del ? (t->refcs[j].mode >> 5) & 7 : (t->refcs[j].mode >> 2) & 7;
    // Counters and unhandled references need no search of the child table, so a missing key does
    // not matter for them.
    if (m < 2 || m > 4) continue;
    char name[9];
    dd_table* child = dd_read_table(dd_table_name(t->refcs[j].name, name));
    dd_column* col = child ? dd_find_column(t->refcs[j].name) : nullptr;
    if (!col) return -1;
    leaf_list l = leaves_of(col);
    if (!dd_key_leading_with(child, l.data())) return 1;
  }
  return 0;
}
