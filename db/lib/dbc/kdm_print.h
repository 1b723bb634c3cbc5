// Rows and keys in one readable line for the client's traces: each value
// followed by a blank; numbers as "%d", floats as "%f", strings as
// "'text'" over the column's size, dates as MMDDYYYY.
#pragma once

#include <cstdint>
#include <string>

struct dd_table;
struct dd_column;

// The plain columns of the table in offset order.
std::string row_text(const dd_table* t, const uint8_t* row);
// A null-ended list of columns; combined ones expanded.
std::string key_text(dd_column* const* columns, const uint8_t* row);
// "tag text\n" to stderr.
void print_row(const dd_table* t, const uint8_t* row, const char* tag);
void print_key(dd_column* const* columns, const uint8_t* row, const char* tag);
