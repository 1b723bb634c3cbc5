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
    if (c.type == DD_COMBINED || (c.flags & DDC_HIDDEN)) continue;
    cols.push_back(rds_dict_col{c.type, c.size, c.dept});
    offsets.push_back(c.offset);
  }
  return rds_create_for_columns(cols, offsets);
}
