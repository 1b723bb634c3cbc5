// The built-in table generated from the one list, its name hash, the
// reverse look-up and the installation of functions from other libraries.
#include "logic/mir/mir/mr_builtin.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin_list.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"

#include <utility>

static constexpr const auto& row_names = mr_builtin_row_names;

static constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}
// A repeated name shares the function of its first row.
static constexpr int first_row(int i) { return i > 0 && same_text(row_names[i], row_names[i - 1]) ? first_row(i - 1) : i; }
static constexpr bool text_before(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}
// builtin_install reaches the rows of a repeated name from any one of them,
// so a name may repeat only in adjacent rows: sorted by name, then by row,
// the rows of one name follow each other. (Sorted, not every pair compared,
// to stay within the compilers' limits on constant evaluation.)
static constexpr bool repeats_adjacent() {
  std::array<int, BUILTIN_COUNT> rows{};
  for (int i = 0; i < BUILTIN_COUNT; i++) rows[i] = i;
  std::sort(rows.begin(), rows.end(), [](int a, int b) {
    if (text_before(row_names[a], row_names[b])) return true;
    if (text_before(row_names[b], row_names[a])) return false;
    return a < b;
  });
  for (int k = 1; k < BUILTIN_COUNT; k++)
    if (same_text(row_names[rows[k - 1]], row_names[rows[k]]) && rows[k] != rows[k - 1] + 1) return false;
  return true;
}
static_assert(repeats_adjacent(), "a name of the built-in list repeats in rows that are not adjacent");

// One placeholder per name, so that its report and builtin_name give the
// row's own name even when the caller has not set register 21.
template <int N>
static int not_available_row(int) {
  process_fatal_error("%s() is not available", row_names[N]);
  ret_lval(0);
  return 1;
}

template <size_t... I>
static constexpr std::array<builtin_fn, sizeof...(I)> make_placeholders(std::index_sequence<I...>) {
  return {not_available_row<first_row(static_cast<int>(I))>...};
}
static constexpr std::array<builtin_fn, BUILTIN_COUNT> placeholders =
    make_placeholders(std::make_index_sequence<BUILTIN_COUNT>{});

// The name hash is laid out by the compiler as hash_insert would build it
// row by row (a chain sorted by name, a repeated name's later row first),
// so that no start-up enters 834 names: row i's chain successor, and each
// bucket's first row; -1 for none. Indexes, not pointers, so that the
// loader has nothing to relocate in them.
struct hash_layout {
  std::array<int16_t, BUILTIN_COUNT> next;
  std::array<int16_t, BUILTIN_HASH_BUCKETS> head;
};
static constexpr hash_layout make_hash_layout() {
  hash_layout l{};
  l.next.fill(-1);
  l.head.fill(-1);
  for (int i = 0; i < BUILTIN_COUNT; i++) {
    int16_t* slot = &l.head[hash_text_bucket(row_names[i], BUILTIN_HASH_BUCKETS, HASH_KEY_PTR)];
    while (*slot >= 0 && text_before(row_names[*slot], row_names[i])) slot = &l.next[static_cast<size_t>(*slot)];
    l.next[static_cast<size_t>(i)] = *slot;
    *slot = static_cast<int16_t>(i);
  }
  return l;
}
static constexpr hash_layout hash_rows = make_hash_layout();

enum { ROW_BASE = __COUNTER__ + 1 };
#define MR_BUILTIN_ROW(name, lib) {name, placeholders[__COUNTER__ - ROW_BASE]},
builtin_entry builtin_table[BUILTIN_COUNT + 1] = {MR_BUILTINS(MR_BUILTIN_ROW){nullptr, nullptr}};
#undef MR_BUILTIN_ROW

// The first row of each row's name.
template <size_t... I>
static constexpr std::array<int16_t, sizeof...(I)> make_first_rows(std::index_sequence<I...>) {
  return {static_cast<int16_t>(first_row(static_cast<int>(I)))...};
}
static constexpr std::array<int16_t, BUILTIN_COUNT> first_rows =
    make_first_rows(std::make_index_sequence<BUILTIN_COUNT>{});

#define MR_BUILTIN_LIB(name, lib) BUILTIN_##lib,
const builtin_library builtin_libraries[BUILTIN_COUNT] = {MR_BUILTINS(MR_BUILTIN_LIB)};
#undef MR_BUILTIN_LIB

#define MR_BUILTIN_ONE(name, lib) +1
static_assert(0 MR_BUILTINS(MR_BUILTIN_ONE) == BUILTIN_COUNT, "the list and BUILTIN_COUNT disagree");
#undef MR_BUILTIN_ONE

bool builtin_hash_ready;

void builtin_hash_init() {
  if (builtin_hash_ready) return;
  builtin_hash_ready = true;
  // The virtual machine's own built-ins.
  for (const builtin_impl* list : {rtlog_builtins, extvar_builtins, log_builtins, fatal_builtins, session_builtins})
    builtin_install_list(list);
}

builtin_fn builtin_link_lookup(const char* name) { return builtin_hash_ready ? builtin_lookup(name) : nullptr; }

builtin_fn builtin_lookup(const char* name) {
  const builtin_entry* e = builtin_find(name);
  return e ? e->fn : nullptr;
}

const char* builtin_entry_name(const builtin_entry* e) { return e && e->name ? e->name : ""; }

builtin_entry* builtin_find(const char* name) {
  if (!name) return nullptr;
  if (builtin_hash_ready) {
    // The chain is sorted: the walk ends at the first name not below.
    for (int16_t i = hash_rows.head[hash_text_bucket(name, BUILTIN_HASH_BUCKETS, HASH_KEY_PTR)]; i >= 0;
         i = hash_rows.next[static_cast<size_t>(i)]) {
      int cmp = strcmp(name, builtin_table[i].name);
      if (cmp == 0) return &builtin_table[i];
      if (cmp < 0) break;
    }
    return nullptr;
  }
  for (builtin_entry* e = builtin_table; e->name; e++)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

const char* builtin_name(builtin_fn fn) {
  if (!fn) return "";
  for (const builtin_entry* e = builtin_table; e->name; e++)
    if (e->fn == fn) return e->name;
  return "";
}

bool builtin_is_available(const builtin_entry* e) {
  if (!e || e < builtin_table || e >= builtin_table + BUILTIN_COUNT) return false;
  return e->fn != placeholders[static_cast<size_t>(e - builtin_table)];
}

// Every row of a repeated name gets the function: they are adjacent.
static void install_rows(int row, builtin_fn fn) {
  int first = first_rows[static_cast<size_t>(row)];
  for (int k = first; k < BUILTIN_COUNT && first_rows[static_cast<size_t>(k)] == first; k++) builtin_table[k].fn = fn;
}

int builtin_install(const char* name, builtin_fn fn) {
  if (!name || !fn) return -1;
  builtin_entry* e = builtin_find(name);
  if (!e) return -1;
  install_rows(static_cast<int>(e - builtin_table), fn);
  return 0;
}

int builtin_install_list(const builtin_impl* list) {
  int missing = 0;
  for (; list && list->name; list++)
    if (list->fn && list->row >= 0 && list->row < BUILTIN_COUNT) {
      install_rows(list->row, list->fn);
    } else {
      Log_mesg(LOG_HERE, "builtin_install", LOG_FILE | LOG_WARN, "built-in '%s' is not in the table\n", list->name);
      missing++;
    }
  return missing;
}
