// Notification rows of a committed transaction that changed audited
// tables: one ttaud110 row per audit entry (resource audit_tn 1, the
// default), or ttaud100 rows that each list as many entries as their tabi
// column holds (audit_tn 0).
#pragma once

struct dbc_transaction;

// 0 without entries, 1 when written (or skipped for tools of the older
// release), -1 with kdm_errno 254. The entry list is emptied in every case.
int write_audit_notes(dbc_transaction* t);
int audit_write_ttaud100(dbc_transaction* t);
int audit_write_ttaud110(dbc_transaction* t);
