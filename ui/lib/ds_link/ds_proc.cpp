// The display link's block of a 4GL process (ds_proc.h).
#include "ui/lib/ds_link/ds_proc.h"

ds_proc_block* ds_of(const process_record* p) {
  if (!p) return nullptr;
  if (!p->ds) {
    auto* q = const_cast<process_record*>(p);
    q->ds = static_cast<ds_proc_block*>(proc_alloc(q, int32_t(sizeof(ds_proc_block))));
    q->ds->next_id = 1;
  }
  return p->ds;
}
