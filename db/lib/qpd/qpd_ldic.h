// The table-to-driver mapping: which database drivers keep a table in a
// company, read from the installation's table-definition file
// "lib/tabledef<version>", which may hand parts of the mapping on to the
// table-definition files of other machines ("host!${ZRE}/lib/tabledef...",
// read through the stream layer's remote files).
//
// A line is "[{user,...}]tables:companies:drivers[:Y]". Tables: names
// joined by ',' ("*" all; a 5-character name a whole module). Companies:
// 3-digit numbers joined by ',' (empty or "*" all). Drivers: items joined by
// '&' (all of them) or '|' (alternatives), each a name with an optional '+'
// (read from this one) and an optional "(spec,...)" (quotes keep text as it
// stands; ',' outside quotes becomes 0x01). ":Y" adds the audit driver.
// A user list applies only once the user is known.
//
// Ownership: files, entries, nodes and server records are allocated once and
// kept for the run; each file is parsed as far as look-ups need it and later
// look-ups go on from there. Server records are shared: a name met again
// with the same driver items and '+' mark is the same record. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct dd_server {
  uint32_t type;  // driver type word (DDS_*)
  char* name;
  char* specs;    // items separated by 0x01
  dd_server* next;  // the global list, newest first
};

// One driver of an entry: the next item ('&') and the next alternative ('|').
struct dd_driver_node {
  dd_server* server;
  dd_driver_node* next_item;
  dd_driver_node* next_alt;
};

// Type-word bits: the low 6 bits are the driver kind.
enum : uint32_t {
  DDS_KIND = 0x3f,
  DDS_AUDIT = 0x30,
  DDS_REMOTE_REF = 0x38,  // a host whose own table-definition file decides
  DDS_REMOTE_MACHINE = 0x40,
  DDS_READ = 0x200,       // the '+' mark
  DDS_UNREADABLE = 0x400, // a remote reference whose file could not be read
};

// Once, at logon, with the resource kdm_driver when set: this one driver
// list serves every table of every company. A second call is refused.
void server_spec(const char* text);
// The driver items (each a node chain with its alternatives) of a table in
// a company (-1: any): 0, or -1 with kdm_errno 505.
int table_drivers(const char* table, int company, std::vector<dd_driver_node*>* out);
// The server to read the table from, or null with kdm_errno 505.
dd_server* get_read_driver(const char* table, int company);
// The hosts of the table's audit drivers joined by ',': 0, or -1.
int driver_hosts(const char* table, int company, std::string* out);
// 1 when two chains of alternatives differ, else 0.
int compare_server_lists(const dd_driver_node* a, const dd_driver_node* b);
int is_table_driver(const char* table, const dd_server* server);
dd_server* common_read_driver(const char* table);
uint32_t driver_type(const dd_server* server);
// The global server list on the standard error.
void print_server_list();
// "<root>@<host> <package combination>", made on the first call.
const char* install_identity();

// Forgets every file, entry and server record, the server_spec list and the
// host cache (tests).
void tabledef_forget();
