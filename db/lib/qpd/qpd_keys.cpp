// Key and column-list operations on rows in the dictionary's layout:
// lengths, gathering and scattering key columns, comparing rows by key,
// expanding combined columns, and routes of references between tables.
//
// Combined columns nest; every walk over children stops at a depth of
// k_depth, so that a damaged dictionary whose columns contain each other
// across tables cannot make it run for ever.
#include <cstring>

#include "charsets/tss_cmp.h"
#include "charsets/tss_nls.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"

namespace {

// Treats a column list as a tree with combined columns as inner nodes, and works on its leaves in
// order. Lengths, gathering and scattering walk the same leaves, so dd_columns_length gives the
// number of bytes dd_gather_list writes. Comparing goes by the type of the leaf, and expanding
// yields flat, null-terminated lists without hidden columns. Routes are searched backwards, from
// the references into the target table to the starting column, and dd_match_key turns the result
// round into steps to follow. Column offsets count from the start of the row, and integers in a
// row are big-endian.
constexpr int k_depth = 16;

// An empty child list counts as no children, so lengths and copies then use the combined column's
// own size.
bool has_children(const dd_column* c) { return c->type == DD_COMBINED && c->children && c->children[0]; }

// Once a combined column has children its own size is ignored: children of 4 and 9 bytes give 13.
int32_t length_of(const dd_column* c, int depth) {
  if (!has_children(c) || depth >= k_depth) return c->size;
  int32_t n = 0;
  for (int i = 0; c->children[i] && i < DD_MAX_LIST; i++) n += length_of(c->children[i], depth + 1);
  return n;
}

// Columns match by address, not by name. A combined column in the list matches itself as well as
// through its children.
bool in_list(dd_column* const* list, const dd_column* column, int depth) {
  if (!list || depth >= k_depth) return false;
  for (int i = 0; list[i] && i < DD_MAX_LIST; i++) {
    if (list[i] == column) return true;
    if (has_children(list[i]) && in_list(list[i]->children, column, depth + 1)) return true;
  }
  return false;
}

// Calls fn for each leaf of the list in order (a combined column without
// children is a leaf).
template <class F>
void each_leaf(dd_column* const* list, F& fn, int depth) {
  if (!list) return;
  for (int i = 0; list[i] && i < DD_MAX_LIST; i++) {
    dd_column* c = list[i];
    // At the depth limit a combined column goes to fn whole. length_of makes the same choice,
    // which keeps the two byte counts equal.
    if (has_children(c) && depth < k_depth)
      each_leaf(c->children, fn, depth + 1);
    else
      fn(c);
  }
}

// The expansion of dd_column_list: children in place of combined columns
// (none for a combined column without children), visible leaves only.
void expand(dd_column* const* list, dd_column** out, int* n, int depth) {
  if (!list) return;
  // The bound on *n leaves one place in the caller's array of DD_MAX_LIST + 1 for the closing
  // null.
  for (int i = 0; list[i] && i < DD_MAX_LIST && *n < DD_MAX_LIST; i++) {
    dd_column* c = list[i];
    // The hidden flag of a combined column is not looked at: its visible children are still
    // listed.
    if (c->type == DD_COMBINED) {
      if (c->children && depth < k_depth) expand(c->children, out, n, depth + 1);
    } else if (!(c->flags & DDC_HIDDEN)) {
      out[(*n)++] = c;
    }
  }
}

// With a null buf the list is allocated with exactly n + 1 pointers, and null comes back if that
// fails. A caller's own buf must have room for the closing null too.
dd_column** finish_list(dd_column** buf, dd_column* const* items, int n) {
  if (!buf) {
    buf = static_cast<dd_column**>(mal_alloc(int32_t(sizeof(dd_column*) * size_t(n + 1)), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
    if (!buf) return nullptr;
  }
  if (buf != items) std::memmove(buf, items, sizeof(dd_column*) * size_t(n));
  buf[n] = nullptr;
  return buf;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Uses only <, because a subtraction could overflow for values far apart. Two values of which
// neither is less, such as a NaN and a number, count as equal.
template <class T>
int order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

int compare(const uint8_t* a, const uint8_t* b, const dd_column* c, int depth) {
  a += c->offset;
  b += c->offset;
  switch (c->type) {
    case DD_BYTE:
    case DD_ENUM: return order(a[0], b[0]);
    // The cast restores the sign: stored bytes FF FF are -1 and sort before 0.
    case DD_SHORT: return order(int16_t(dd_get_be16(a)), int16_t(dd_get_be16(b)));
    case DD_LONG:
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET: return order(int32_t(dd_get_be32(a)), int32_t(dd_get_be32(b)));
    case DD_FLOAT: return order(dd_get_float(a), dd_get_float(b));
    case DD_DOUBLE: return order(dd_get_double(a), dd_get_double(b));
    case DD_STRING:
      return sign(TSSweight_strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), c->size));
    case DD_MBSTRING:
      return sign(TSSmbsncoll(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), c->size));
    case DD_COMBINED:
      // Without children, or past the depth limit, there is nothing to compare and the rows count
      // as equal here.
      if (!c->children || depth >= k_depth) return 0;
      // A child's offset counts from the start of the row, so the combined column's own offset is
      // taken off again before descending.
      for (int i = 0; c->children[i] && i < DD_MAX_LIST; i++)
        if (int r = compare(a - c->offset, b - c->offset, c->children[i], depth + 1)) return r;
      return 0;
    default:
      Log_mesg(LOG_HERE, "_compare_cols", 0, "Unknown type in compare_column %s : 0%o\n", c->name, c->type);
      return 0;
  }
}

}  // namespace

int32_t dd_columns_length(dd_column* const* list) {
  int32_t n = 0;
  if (list)
    for (int i = 0; list[i] && i < DD_MAX_LIST; i++) n += length_of(list[i], 0);
  return n;
}

// Longest key of the table, so one buffer of this size holds any of its keys: keys of 6 and 13
// bytes give 13. A null table or one without keys gives 0.
int32_t dd_key_length(const dd_table* table) {
  int32_t best = 0;
  if (table)
    for (int k = 0; k < table->nkeys; k++) {
      int32_t n = dd_columns_length(table->keys[k].parts);
      if (n > best) best = n;
    }
  return best;
}

int dd_column_in_list(dd_column* const* list, const dd_column* column) { return in_list(list, column, 0) ? 1 : 0; }

// Packs the leaves without gaps and returns the position behind the last byte, so calls can be
// chained. Hidden columns are copied too, unlike in dd_column_list. The caller provides
// dd_columns_length(list) bytes.
uint8_t* dd_gather_list(uint8_t* dst, const uint8_t* row, dd_column* const* list) {
  auto copy = [&](const dd_column* c) {
    std::memcpy(dst, row + c->offset, c->size);
    dst += c->size;
  };
  each_leaf(list, copy, 0);
  return dst;
}

uint8_t* dd_gather_columns(uint8_t* dst, const uint8_t* row, const dd_key* key) {
  return dd_gather_list(dst, row, key->parts);
}

// Inverse of dd_gather_columns: it walks the same leaves in the same order, so src must hold a key
// packed for this very key. Row bytes outside the key stay as they are.
const uint8_t* dd_scatter_columns(uint8_t* row, const uint8_t* src, const dd_key* key) {
  auto copy = [&](const dd_column* c) {
    std::memcpy(row + c->offset, src, c->size);
    src += c->size;
  };
  each_leaf(key->parts, copy, 0);
  return src;
}

int _compare_cols(const uint8_t* row1, const uint8_t* row2, const dd_column* column) {
  return compare(row1, row2, column, 0);
}

// The first part that differs decides, so the order of the parts is the sort order. A key without
// parts finds all rows equal.
int dd_compare_keys(const uint8_t* row1, const uint8_t* row2, const dd_key* key) {
  if (key->parts)
    for (int i = 0; key->parts[i] && i < DD_MAX_LIST; i++)
      if (int r = _compare_cols(row1, row2, key->parts[i])) return r;
  return 0;
}

dd_column** dd_column_list(dd_column** buf, dd_column* const* list) {
  // Collecting into a local array first lets buf be the same array as list.
  dd_column* items[DD_MAX_LIST + 1];
  int n = 0;
  expand(list, items, &n, 0);
  return finish_list(buf, items, n);
}

dd_column** dd_key_column_list(const dd_table* table, int nr, dd_column** buf) {
  const dd_key* key = dd_find_key(table, nr);
  return key ? dd_column_list(buf, key->parts) : nullptr;
}

dd_column** dd_single_column_list(dd_column* column, dd_column** buf) {
  dd_column* one[2] = {column, nullptr};
  return dd_column_list(buf, one);
}

dd_column** dd_column_pointers(const dd_table* table, dd_column** buf) {
  // Worst case, every column listed, plus the closing null; a caller's buf needs room for as many
  // as are really listed.
  int room = table->ncols + 1;
  dd_column** out = buf ? buf
                        : static_cast<dd_column**>(mal_alloc(int32_t(sizeof(dd_column*) * size_t(room)),
                                                             MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!out) return nullptr;
  int n = 0;
  for (int k = 0; k < table->ncols; k++) {
    dd_column* c = &table->columns[k];
    if (c->type == DD_COMBINED || (c->flags & DDC_HIDDEN)) continue;
    // Insertion by offset keeps equal offsets in column order.
    int j = n++;
    // Larger offsets move up one place: with 0 and 8 placed, a column at offset 4 shifts 8 and
    // lands between them.
    while (j > 0 && out[j - 1]->offset > c->offset) {
      out[j] = out[j - 1];
      j--;
    }
    out[j] = c;
  }
  out[n] = nullptr;
  return out;
}

// ---- routes of references ----

namespace {

dd_table* table_of(const dd_column* c) {
  char name[9];
  return c ? dd_find_table_cached(dd_table_name(c->name, name)) : nullptr;
}

}  // namespace

// Looks for a chain from column c to the table of t, working back from t. out[d] gets the
// reference into t's table, deeper entries lie nearer to c, and *best is the index of the last
// one. If c refers to A and A refers to the target, out[0] is A's reference, out[1] is c's, and
// *best is 1. At most n further references may be used.
int dd_ref_route_step(dd_reference** out, const dd_column* c, const dd_column* t, int d, int* best,
                      dd_reference** visited, int n) {
  if (n < 1 || !t) return 0;
  char name[9];
  dd_table_node* node = dd_find_table_node(dd_table_name(t->name, name));
  if (!node || !node->incoming) return 0;
  dd_reference* own = dd_find_reference(c->name);
  int nslots = node->table->nrefc;
  for (int k = 0; own && k < nslots; k++) {
    if (node->incoming[k] != own) continue;
    // Only a shorter route may replace the one already in out, so of two equally long ones the
    // first found stays.
    if (d >= *best) return 0;
    out[d] = own;
    *best = d;
    return 1;
  }
  if (n - 1 < 1) return 0;
  int found = 0;
  for (int k = 0; k < nslots; k++) {
    dd_reference* s = node->incoming[k];
    // A slot whose referring table is not (yet) loaded leads nowhere.
    if (!s || !s->table) continue;
    // Meeting a reference already on the current path means the references form a circle, and this
    // branch is given up.
    for (int v = 0; v < d; v++)
      if (visited[v] == s) return 0;
    visited[d] = s;
    if (dd_ref_route_step(out, c, s->table->pk_column, d + 1, best, visited, n - 1)) {
      out[d] = s;
      found = 1;
    }
  }
  return found;
}

int dd_ref_route(const dd_table* from, const dd_column* target, dd_column* const* path, dd_reference** out,
                 int room, int search_on, int depth) {
  if (!from || !target || !out || room < 1) return -1;
  if (depth > DD_MAX_ROUTE) depth = DD_MAX_ROUTE;
  const dd_table* tt = table_of(target);
  const dd_column* t = tt ? tt->pk_column : nullptr;
  if (!t) return -1;
  const dd_column* points[DD_MAX_LIST + 1];
  int npoints = 0;
  if (path && path[0]) {
    // A path that starts in another table first has to be reached, so the primary key of from
    // becomes an extra first point.
    if (table_of(path[0]) != from && from->pk_column) points[npoints++] = from->pk_column;
    for (int i = 0; path[i] && npoints < DD_MAX_LIST; i++) points[npoints++] = path[i];
  } else if (from->ncols > 0) {
    points[npoints++] = &from->columns[0];
  }
  if (npoints == 0) return -1;
  int count = 0;
  dd_reference* visited[DD_MAX_ROUTE + 1];
  // The last point is joined to the target first, then each earlier point to the one after it, so
  // the whole of out runs from target to start.
  for (int p = npoints - 1; p >= 0; p--) {
    const dd_column* c = points[p];
    int n = depth < room - count ? depth : room - count;
    if (n < 1) return -1;
    // Larger than any index a route can have, so the first route found is accepted.
    int best = 99;
    bool found = false;
    dd_reference** o = out + count;
    bool done = false;
    if (c->flags & DDC_REFERS) {
      found = dd_ref_route_step(o, c, t, 0, &best, visited, n) != 0;
      // A route by the column's own reference ends the search unless search_on asks for a shorter
      // one; a single step cannot be beaten.
      done = found && (best == 0 || !search_on);
    }
    const dd_table* ct = table_of(c);
    const dd_column* last_combined = nullptr;
    // A column that is part of a combined reference can lead on through the combined column that
    // contains it.
    if (!done && ct && (c->flags & DDC_REF_CHILD)) {
      for (int r = 0; r < ct->nrefs && !done; r++) {
        dd_column* rc = ct->refs[r].column;
        if (!rc || rc->type != DD_COMBINED || !dd_column_in_list(rc->children, c)) continue;
        last_combined = rc;
        if (dd_ref_route_step(o, rc, t, 0, &best, visited, n)) {
          found = true;
          done = best == 0;
        }
      }
    }
    // Last resort: the table's other reference columns. best carries over, so they count only when
    // they give a shorter route.
    if (!done && ct) {
      for (int r = 0; r < ct->nrefs && !done; r++) {
        dd_column* rc = ct->refs[r].column;
        if (!rc || rc == c || rc == last_combined) continue;
        if (dd_ref_route_step(o, rc, t, 0, &best, visited, n)) {
          found = true;
          done = best == 0;
        }
      }
    }
    if (!found) return -1;
    // best is an index, so the route found has best + 1 references.
    count += best + 1;
    t = c;
  }
  return count;
}

// Returns the number of steps written to out, or -1 when no route exists. out needs room for
// max_steps entries, of which no more than DD_MAX_ROUTE are used.
int dd_match_key(const dd_table* from, const dd_table* target, dd_column* const* path, dd_match_step* out,
                 int search_on, int max_steps) {
  if (!from || !target || !target->pk_column || max_steps < 1) return -1;
  if (max_steps > DD_MAX_ROUTE) max_steps = DD_MAX_ROUTE;
  dd_reference* refs[DD_MAX_ROUTE];
  int n = dd_ref_route(from, target->pk_column, path, refs, max_steps, search_on, max_steps);
  if (n < 0) return -1;
  // The route lists the reference into the target first: steps go the other way.
  for (int k = 0; k < n; k++) {
    // For n = 2, refs[1] becomes step 0 and refs[0], the reference into the target, becomes step
    // 1.
    const dd_reference* r = refs[n - 1 - k];
    char name[9];
    out[k] = dd_match_step{r->column, dd_find_table_cached(dd_table_name(r->to, name)), r->mode};
  }
  return n;
}
