// Shared by the table code of the database client.
#pragma once

#include <cstdint>

#include "db/lib/dbc/kdm.h"

struct dbc_session;

// The session a per-company cursor's requests go to.
dbc_session* kdm_cursor_session(const kdm_ccursor* c);
// Whether the cursor's driver is an audit driver.
bool kdm_is_audit(const kdm_ccursor* c);
// Whether the state's pending sets hold rows.
bool kdm_has_pending(const kdm_state* s);
// Empties a pending-action data record's sets.
void kdm_pending_clear(kdm_pending* p);
// Closes the spare cursors of an attachment (after its pending actions
// were sent).
void kdm_close_spares(kdm_attachment* a);
// Appends one buffered action row (kind, flag word, the table row) to the
// cursor's pending set: 0, or -1 with kdm_errno.
int kdm_append_action(kdm_ccursor* c, uint8_t kind, uint32_t flags, const uint8_t* row);
// The defaults of dbc_hooks.h: the table code's answers to the connection
// layer (kdm_open.cpp) and the row and table checks (kdm_row.cpp).
bool kdm_session_busy(const dbc_session* se);
int kdm_session_teardown(dbc_session* se);
int dbc_check_row_domains(kdm_ccursor* c, const uint8_t* row);
int dbc_check_table_action(kdm_ccursor* c, int action);
// Stops the open ordered-read sets of the attachment's cursors (a row of
// their table and company is being written).
void kdm_stop_reads(kdm_attachment* a);
