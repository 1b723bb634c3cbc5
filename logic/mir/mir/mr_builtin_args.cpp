// The argument counts of the built-ins, row by row beside the built-in table.
#include "logic/mir/mir/mr_builtin_args.h"

#include <cstdio>
#include <cstring>

#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_builtin_list.h"

namespace {

struct args_row {
  const char* name;
  builtin_arg_range range;
};

#define MR_BUILTIN_ARGS_ROW(name, least, most) {name, {least, most}},
constexpr args_row k_rows[] = {MR_BUILTIN_ARGS(MR_BUILTIN_ARGS_ROW)};
#undef MR_BUILTIN_ARGS_ROW

constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// The two lists name the same rows in the same order, so that a row of the
// table is never without its counts.
constexpr bool rows_match() {
  if (sizeof k_rows / sizeof k_rows[0] != sizeof mr_builtin_row_names / sizeof mr_builtin_row_names[0]) return false;
  for (size_t i = 0; i < sizeof k_rows / sizeof k_rows[0]; i++) {
    if (!same_text(k_rows[i].name, mr_builtin_row_names[i])) return false;
    if (k_rows[i].range.least > k_rows[i].range.most) return false;
  }
  return true;
}
static_assert(sizeof k_rows / sizeof k_rows[0] == BUILTIN_COUNT, "a row of counts for each row of the table");
static_assert(rows_match(), "MR_BUILTIN_ARGS and MR_BUILTINS name the same rows in the same order");

}  // namespace

const builtin_arg_range* builtin_args(const char* name) {
  const builtin_entry* e = name ? builtin_find(name) : nullptr;
  return e ? &k_rows[e - builtin_table].range : nullptr;
}

const char* builtin_args_text(const builtin_arg_range& r, char* buf, int size) {
  if (r.most == BUILTIN_ARGS_ANY)
    std::snprintf(buf, size_t(size), r.least ? "%d or more" : "any number", r.least);
  else if (r.least == r.most)
    std::snprintf(buf, size_t(size), "%d", r.least);
  else
    std::snprintf(buf, size_t(size), "%d to %d", r.least, r.most);
  return buf;
}
