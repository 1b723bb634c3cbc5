// Result data sets made from the dictionary: the pending-action set of a
// table.
#include "db/lib/dbc/dbc_rds_dd.h"

#include "db/lib/qpd/qpd.h"

RDS* rds_create_for_table(const dd_table* t) {
  std::vector<rds_dict_col> cols;
  std::vector<uint16_t> offsets;
  // Dictionary order: the columns as the dictionary sorts them, plain only.
  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    // A combined column must not get through: rds_col_from_dict answers it with type 0 and treats
    // it as an internal inconsistency. Skipping before both push_back calls keeps cols and offsets
    // parallel.
    if (c.type == DD_COMBINED || (c.flags & DDC_HIDDEN)) continue;
    cols.push_back(rds_dict_col{c.type, c.size, c.dept});
    offsets.push_back(c.offset);
  }
  return rds_create_for_columns(cols, offsets);
}

RDS* rds_create_for_key(const dd_table* t) {
  dd_column* parts[DD_MAX_LIST + 1];
  if (!dd_key_column_list(t, 1, parts)) return nullptr;
  std::vector<rds_col> cols;
  uint16_t off = 0;
  for (int i = 0; parts[i]; i++) {
    rds_col c = rds_col_from_dict(rds_dict_col{parts[i]->type, parts[i]->size, parts[i]->dept}, off);
    if (!c.type) return nullptr;
    cols.push_back(c);
    // Key parts are packed without gaps. A 4-byte and a 9-byte part lie at 0 and 4, so the two
    // counters follow at 13 and 17 and the row is 21 bytes long.
    off = uint16_t(off + c.width());
  }
  uint16_t nkey = uint16_t(cols.size());
  for (int i = 0; i < 2; i++, off = uint16_t(off + 4)) cols.push_back(rds_col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, off, 1});
  RDS* s = rds_create(off, off, uint16_t(cols.size()), cols.data(), RDS_SORTED);
  if (!s) return nullptr;
  for (int16_t k = 1; k <= int16_t(nkey); k++) s->sort_keys.push_back(k);
  s->group.keys = s->sort_keys;
  // Keys count columns from 1, functions from 0. With two key columns the keys are 1 and 2 and the
  // counters are columns 2 and 3.
  s->group.funcs = {{nkey, RDS_REFCNTD}, {uint16_t(nkey + 1), RDS_REFCNTU}};
  return s;
}
