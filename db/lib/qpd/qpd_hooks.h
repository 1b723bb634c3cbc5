// The dictionary's place in the run time: the slots of the virtual
// machine's dictionary table that it serves (domain lengths of loaded
// objects, a process's domain set, domain bounds of variables, and the key
// matching of table records between processes), and its start with the run
// time once shared memory is linked. The table itself is put together by
// the database built-ins (dbfun/db_hooks.h), which add the slots of the
// layers above the dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct symbol;
struct minsym_domain;

// mr_dict_hooks.find_domain: a domain's length and type; false when the
// dictionary has no such domain.
bool dd_domain_length(const char* name, int32_t* length, int32_t* type);
// mr_dict_hooks.load_domain_set: reads the domain set of a domain name.
void dd_load_domain_set(const char* domain);
// mr_dict_hooks.domain_of: the domain of a variable that is a table's
// column, or (s null) of a domain name.
bool dd_domain_of(const symbol* s, const char* name, minsym_domain* out);
// mr_dict_hooks.first_key_columns, match_columns and column_parts.
int dd_first_key_columns(const std::string& table, std::vector<std::string>* columns);
void dd_match_columns(const std::string& from_table, const std::string& field, const std::string& to_table,
                      std::vector<std::pair<std::string, std::string>>* pairs);
void dd_column_parts(const std::string& table, const std::string& column, std::vector<std::string>* parts);

// mr_dict_hooks.start, which only the run time's start-up calls (tests call
// init_local_dd themselves): adopts the shared-memory store's index when
// shared memory is linked, then init_local_dd and dd_set_mode(4).
void dd_start();
