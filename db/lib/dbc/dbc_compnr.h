// Company mapping: in which physical company the rows of a logical company
// are stored, per table, module (5 characters) or package (2 characters),
// read once a run from "lib/compnr<version>", identified to the drivers by
// a text of the installation, the host and the file's time, and shared
// between the run times of a machine through the segment's "Compnrs" slot.
//
// Ownership: the loaded mapping is this module's for the run (or until
// compnr_reset). The shared copy lives in the segment and is never freed;
// its header is {1, 0xB5, busy flag, 5 spare bytes, first mapping}. A
// process that finds the identity there copies the entries from it instead
// of reading the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct al_stream;
struct dbc_request_block;

struct compnr_pair {
  uint16_t logical;
  uint16_t physical;
};
struct compnr_reverse {
  uint16_t physical;
  std::vector<uint16_t> logicals;
};
struct compnr_entry {
  std::string name;
  std::vector<compnr_pair> pairs;       // in the order added
  std::vector<compnr_reverse> reverse;  // physical companies with other logicals
};

// Loads the mapping once (file, or the shared copy). 0, or -1 (kdm_errno
// 401 for an inconsistent file, whose mapping is then not used).
int read_compnr_file();
// The identity; an empty text when none could be made.
const char* compnr_map_string();
// The entry of a table (8, then 5, then 2 characters), or the empty
// default entry.
const compnr_entry* compnr_map_for_table(const char* table);
uint16_t map_compnr(const compnr_entry* e, uint16_t logical);
// The logical companies stored in a physical company, or null.
const std::vector<uint16_t>* compnr_logicals(const compnr_entry* e, uint16_t physical);
// 0xFFFF with kdm_errno 102 for a name that is not 8 characters, 519 for a
// company outside 0-999.
uint16_t get_physical_compnr(const char* table, int logical);
// The SEND_COMPNR body (a dbc_part_fn).
int send_compnr_part(al_stream* s, dbc_request_block* blk, void* arg);

// The entries of the loaded mapping, newest first (tests, dumps).
const std::vector<compnr_entry>& compnr_entries();
// Parses a mapping text as the loader does. 0, or -1 with the report lines
// of the inconsistencies in *errors (entries then empty).
int compnr_parse(const std::string& text, std::vector<compnr_entry>* entries, std::vector<std::string>* errors);
// Forgets the loaded mapping (tests). The shared copy stays.
void compnr_reset();
