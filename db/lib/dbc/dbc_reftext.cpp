// Texts of the reference errors.
#include "db/lib/dbc/dbc_reftext.h"

#include <cstdio>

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
  std::snprintf(out, size, fmt, text);
}
