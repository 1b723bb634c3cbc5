// The process built-ins: registration, and what they need of the data
// dictionary for variables of another process's table records.
//
// The dictionary hooks are filled by the database layer when it starts
// (bi_proc_set_dict); until then a process has no table records and no
// main table, so the built-ins that need them find nothing (get.var looks
// only at the symbol hash, get.ref.var answers -2).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct process_record;
struct symbol;

// Installs the process, bucket, timer and retry built-ins in the table.
void bi_proc_register();

struct bi_dict_hooks {
  // The variable of a "table.field" name among p's table records, or null.
  symbol* (*table_record)(process_record* p, const char* name);
  // The dictionary table of p's main table; a process without one takes the
  // table bound to other's main table through its table bindings. The
  // empty text when there is none.
  std::string (*main_table)(process_record* p, process_record* other);
  // The columns of the table's first key: 0, or -1 when it has none.
  int (*first_key_columns)(const std::string& table, std::vector<std::string>* columns);
  // Key matching between two different tables for a field of the first:
  // pairs {column of from_table, column of to_table} to copy (first key
  // column, then without a key column, then the other direction).
  void (*match_columns)(const std::string& from_table, const std::string& field, const std::string& to_table,
                        std::vector<std::pair<std::string, std::string>>* pairs);
  // The parts of a compound column (type 13), or the column itself.
  void (*column_parts)(const std::string& table, const std::string& column, std::vector<std::string>* parts);
};
// Null entries keep their defaults.
void bi_proc_set_dict(const bi_dict_hooks& h);
const bi_dict_hooks& bi_proc_get_dict();
