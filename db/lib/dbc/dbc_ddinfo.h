// The body of DD_INFO_TABLE: a table's dictionary as the drivers receive it
// (plain columns by offset, combined columns, keys, column groups, the
// references), written by the client from a loaded dd_table and read back
// by a driver into a dbc_dd_info of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct al_stream;
struct dd_table;

struct dbc_dd_column {
  std::string name;  // the part after "table."
  uint16_t size;
  uint16_t offset;
  uint8_t type;
  uint8_t flags;
  uint8_t dept;
  uint8_t attr[2];   // digits before and after the point of the domain
};

struct dbc_dd_parts {
  std::string name;             // combined columns only
  uint8_t nr = 0;               // keys only
  uint8_t dupl = 0;
  uint8_t active = 0;
  std::vector<uint16_t> parts;  // positions in the plain-column order
};

struct dbc_dd_ref {
  std::string from;  // "table.column"; to-references carry only this
  std::string to;
  uint16_t flag;
};

struct dbc_dd_info {
  char table[9];
  uint16_t compnr;
  uint16_t refby;   // bit 0 counted updates, bit 1 counted deletes refer here
  std::vector<dbc_dd_column> columns;
  std::vector<dbc_dd_parts> combined;
  std::vector<dbc_dd_parts> keys;
  std::vector<uint16_t> groups;  // the W words as sent
  std::vector<dbc_dd_ref> to_refs;
  std::vector<dbc_dd_ref> from_refs;
};

// Writes the body after the session id: name, counts and entries. A part
// that is not a plain column sets kdm_errno 512, logs "DD corrupt" and is
// sent as 0xFFFF. Returns 0, or -1 when the stream fails.
int dbc_write_dd_info(al_stream* s, const dd_table* t, uint16_t compnr, bool norefs);
// The driver's reader of the same body. 0, or -1 for a broken body (a text
// too long, a part position outside the plain columns, the input ending).
int dbc_read_dd_info(al_stream* s, dbc_dd_info* out);
