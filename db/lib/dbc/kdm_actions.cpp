// The lookups of the action tables.
#include "db/lib/dbc/kdm_actions.h"

#include <cstdio>

namespace {

// Turns the X-macro lists of the header into three constant arrays and answers lookups by code
// from them. The name functions and the flag functions both go through find, a linear scan; names
// fall back to "?", while flags_of reports a miss on stderr and gives 0.
struct action_entry {
  int code;
  const char* name;
  uint32_t flags;
};

#define KDM_ROW_ENTRY(id, code, name, flags) {code, name, flags},
#define KDM_NAME_ENTRY(id, code, name) {code, name, 0},
#define KDM_ENTRY(code, name, flags) {code, name, flags},
constexpr action_entry k_row[] = {KDM_ROW_ACTION_LIST(KDM_ROW_ENTRY) KDM_BUFFERED_ACTION_LIST(KDM_NAME_ENTRY)};
constexpr action_entry k_table[] = {KDM_TABLE_ACTION_LIST(KDM_ENTRY)};
constexpr action_entry k_trans[] = {KDM_TRANS_ACTION_LIST(KDM_ENTRY)};
#undef KDM_ROW_ENTRY
#undef KDM_ENTRY
#undef KDM_NAME_ENTRY

// The buffered actions have names but no flag word.
constexpr int k_first_buffered = 101;

template <size_t N>
const action_entry* find(const action_entry (&list)[N], int code) {
  for (const action_entry& e : list)
    if (e.code == code) return &e;
  return nullptr;
}

template <size_t N>
uint32_t flags_of(const action_entry (&list)[N], int code, int line, int limit) {
  // A code at or above the limit counts as unknown even if the list holds it: 103 is in k_row with
  // flags 0, but with limit 101 it gets the message.
  const action_entry* e = code < limit ? find(list, code) : nullptr;
  if (!e) {
    std::fprintf(stderr, "Wrong command in %s: %d command %d\n", __FILE__, line, code);
    return 0;
  }
  return e->flags;
}

}  // namespace

uint32_t row_action_flags_unknown(int code) { return flags_of(k_row, code, __LINE__, k_first_buffered); }
// __LINE__ is taken here, so the message tells which of the three lookups was asked.
uint32_t table_action_flags(int code) { return flags_of(k_table, code, __LINE__, 1 << 30); }
uint32_t trans_action_flags(int code) { return flags_of(k_trans, code, __LINE__, 1 << 30); }

const char* row_action_name(int code) {
  const action_entry* e = find(k_row, code);
  return e ? e->name : "?";
}
const char* table_action_name(int code) {
  const action_entry* e = find(k_table, code);
  return e ? e->name : "?";
}
const char* trans_action_name(int code) {
  const action_entry* e = find(k_trans, code);
  return e ? e->name : "?";
}
