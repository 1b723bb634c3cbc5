// The process built-ins: registration. What they need of the display link
// and the data dictionary (events, display groups, table records, keys)
// comes through the virtual machine's upward hooks (mr_hooks.h); without
// them a process has no table records and no main table, so the built-ins
// that need them find nothing (get.var looks only at the symbol hash,
// get.ref.var answers -2).
#pragma once

// Installs the process, bucket, timer and retry built-ins in the table.
void bi_proc_register();
