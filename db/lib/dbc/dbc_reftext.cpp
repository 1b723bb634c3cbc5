// Texts of the reference errors.
#include "db/lib/dbc/dbc_reftext.h"

#include <cstdio>

#include "db/lib/dbc/dbc.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hooks.h"

// Words a refused reference action: the number picks a format and the caller's text fills it, so
// 605 with "x" gives "There are still references for this table (x)". A number without a case, 601
// and 604 among them, gives the caller's text alone. The fixed texts by number stand in a separate
// table, handed out through the hook structure.
void ref_error_text(int32_t err, const char* text, char* out, size_t size) {
  const char* fmt;
  switch (err) {
    case 600: fmt = "Unmappable error for reference %s"; break;
    case 602: fmt = "Undefined reference for column %s"; break;
    case 605: fmt = "There are still references for this table (%s)"; break;
    case 606: fmt = "Reference does not exist: %s"; break;
    case 607: fmt = "Parent table not found for reference %s"; break;
    case 608: fmt = "No reference counter(s) in table %s"; break;
    case 609: fmt = "Error in update reference counter %s"; break;
    default: fmt = "%s"; break;
  }
  // Every format above holds exactly one %s, matching the single argument; a new case must keep to
  // that.
  std::snprintf(out, size, fmt, text);
}

// The numbers' own texts, as kdm_error_text gives them.
const kdm_error_pair dbc_error_texts[] = {
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {0, nullptr},
};

namespace {
const kdm_error_pair* client_texts() { return dbc_error_texts; }
}  // namespace

const al_db_hooks dbc_al_hooks = {.error_texts = client_texts};
