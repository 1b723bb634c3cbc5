// One-line forms of rows and keys for the client's traces.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdm_print.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_dte.h"

namespace {

// Turns a row or key buffer into one line of text by walking column descriptions and formatting
// the bytes found at their offsets. For a row, the table's columns are filtered and sorted by
// offset first; for a key, the order of the given list is kept. Both routes append to one string
// through the same column printer, and the stderr forms add just a tag and a newline.
void append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not what it stored, so the count is capped at 511; a
  // negative result appends nothing.
  if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

void print_column(std::string& out, const dd_column* c, const uint8_t* row) {
  // A combined column is replaced by its children, which are read at their own offsets from the
  // same row start; nested ones recurse.
  if (c->type == DD_COMBINED) {
    for (dd_column** p = c->children; p && *p; p++) print_column(out, *p, row);
    return;
  }
  // A depth of 0 counts as one element. The size covers the whole array: 12 bytes at depth 3 give
  // steps of 4.
  int n = c->dept ? c->dept : 1;
  uint16_t step = uint16_t(c->size / n);
  for (int i = 0; i < n; i++) {
    const uint8_t* v = row + c->offset + size_t(i) * step;
    switch (c->type) {
      case DD_BYTE:
      case DD_ENUM:
        append(out, "%d ", *v);
        break;
      case DD_SHORT:
        append(out, "%d ", int16_t(al_get_be16(v)));
        break;
      case DD_LONG:
      case DD_K:
      case DD_U:
      case DD_V:
      case DD_SET:
        append(out, "%d ", int32_t(al_get_be32(v)));
        break;
      case DD_FLOAT: {
        float f;
        std::memcpy(&f, v, 4);
        append(out, "%f ", double(f));
        break;
      }
      case DD_DOUBLE: {
        double d;
        std::memcpy(&d, v, 8);
        append(out, "%f ", d);
        break;
      }
      case DD_STRING:
      case DD_MBSTRING:
        out += '\'';
        out.append(reinterpret_cast<const char*>(v), step);
        out += "' ";
        break;
      case DD_DATE: {
        char date[16];
        // A date that cannot be converted prints as an empty text, so just its blank remains.
        if (al_date_to_input(int32_t(al_get_be32(v)), "MDY", date, sizeof date, 8, nullptr) < 0) date[0] = 0;
        append(out, "%s ", date);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

std::string row_text(const dd_table* t, const uint8_t* row) {
  std::vector<const dd_column*> plain;
  for (int i = 0; i < t->ncols; i++) {
    const dd_column* c = &t->columns[i];
    if (c->type == DD_COMBINED || (c->flags & DDC_HIDDEN)) continue;
    plain.push_back(c);
  }
  // The sort is stable: columns that share an offset stay in the table's own order.
  std::stable_sort(plain.begin(), plain.end(),
                   [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  std::string out;
  for (const dd_column* c : plain) print_column(out, c, row);
  return out;
}

std::string key_text(dd_column* const* columns, const uint8_t* row) {
  std::string out;
  for (dd_column* const* p = columns; p && *p; p++) print_column(out, *p, row);
  return out;
}

void print_row(const dd_table* t, const uint8_t* row, const char* tag) {
  std::fprintf(stderr, "%s %s\n", tag, row_text(t, row).c_str());
}

void print_key(dd_column* const* columns, const uint8_t* row, const char* tag) {
  std::fprintf(stderr, "%s %s\n", tag, key_text(columns, row).c_str());
}
