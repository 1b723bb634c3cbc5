// The dictionary's slots of the virtual machine's dictionary table.
#include "db/lib/qpd/qpd_hooks.h"

#include <string>
#include <utility>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {
const char* part_of(const dd_column* c) { return dd_part(c); }
}  // namespace

// An object's domain reference: the domain's length and type.
bool dd_domain_length(const char* name, int32_t* length, int32_t* type) {
  const dd_domain* d = dd_find_domain(name);
  if (!d) return false;
  *length = d->clen;
  *type = d->type;
  return true;
}

void dd_load_domain_set(const char* domain) { dd_read_domain(domain); }

// The domain of a variable that is a table's column, or of a domain name.
bool dd_domain_of(const symbol* s, const char* name, minsym_domain* out) {
  const dd_domain* d = nullptr;
  if (s && s->name && dd_valid_column_name(s->name)) {
    const dd_column* c = dd_find_column(s->name);
    if (c && c->type != DD_COMBINED) d = c->domain;
  } else if (!s && name) {
    d = dd_find_domain(name);
  }
  if (!d) return false;
  *out = minsym_domain{};
  out->type = d->type;
  out->length = d->clen;
  if (d->type == DD_ENUM || d->type == DD_SET) {
    enum_value_range(d, &out->enum_low, &out->enum_high);
    if (d->type == DD_SET) out->set_bits = out->enum_high;
  } else if (d->type == DD_STRING || d->type == DD_MBSTRING) {
    out->conversion = d->convert == 'l' ? 1 : d->convert == 'u' ? 2 : 0;
  }
  return true;
}

int dd_first_key_columns(const std::string& table, std::vector<std::string>* columns) {
  columns->clear();
  const dd_table* t = dd_read_table(table.c_str());
  if (!t || t->nkeys == 0) return -1;
  for (dd_column** p = t->keys[0].parts; *p; p++) columns->emplace_back(part_of(*p));
  return 0;
}

// Pairs {column of from, column of to} of a one-step reference: from the
// field's column to the other table, from any column of the first table,
// then from the other table back to the first.
void dd_match_columns(const std::string& from_table, const std::string& field, const std::string& to_table,
                   std::vector<std::pair<std::string, std::string>>* pairs) {
  pairs->clear();
  const dd_table* from = dd_read_table(from_table.c_str());
  const dd_table* to = dd_read_table(to_table.c_str());
  if (!from || !to) return;
  dd_match_step step;
  dd_column* field_column = dd_table_column(from, field.c_str());
  dd_column* path[2] = {field_column, nullptr};
  if (field_column && to->pk_column && dd_match_key(from, to, path, &step, 0, 1) == 1) {
    pairs->emplace_back(part_of(step.column), part_of(to->pk_column));
    return;
  }
  if (to->pk_column && dd_match_key(from, to, nullptr, &step, 0, 1) == 1) {
    pairs->emplace_back(part_of(step.column), part_of(to->pk_column));
    return;
  }
  if (from->pk_column && dd_match_key(to, from, nullptr, &step, 0, 1) == 1)
    pairs->emplace_back(part_of(from->pk_column), part_of(step.column));
}

void dd_column_parts(const std::string& table, const std::string& column, std::vector<std::string>* parts) {
  parts->clear();
  dd_column* c = dd_table_column(dd_read_table(table.c_str()), column.c_str());
  if (!c || c->type != DD_COMBINED) {
    parts->push_back(column);
    return;
  }
  dd_column* buf[DD_MAX_LIST + 1];
  dd_single_column_list(c, buf);
  for (dd_column** p = buf; *p; p++) parts->emplace_back(part_of(*p));
}

void dd_start() {
  if (shm_linked() > 0) shm_adopt_index();
  init_local_dd();
  dd_set_mode(4);
}
