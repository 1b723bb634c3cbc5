// Logon and logoff of the database client, its resources and debug
// switches, and the database roles of the user (lib/roles/db), whose
// permission records the permission checks and the drivers' PERMISSION
// request read.
#include "db/lib/dbc/dbc_logon.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_int.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_stop.h"

// Brings the database client up for one user and holds its resources and role permissions.
// kdm_logon stores the user name, loads the resources into the variables behind res_table, copies
// them into the client's globals and loads the role files; the logged-on flag is set only after
// all of that worked. Each role file becomes a role whose entries are db_perm records, which
// db_role_perm finds by name. Watched resources can be changed later through dbc_resource_command,
// which runs their callbacks.
extern char dbc_user[9];

namespace {

// Set as the last step of kdm_logon and cleared only by kdm_reset.
bool logged_on;

// The idle passes after which dbc_schedule detaches a server without
// sessions, where kdm_max_server_schedule does not say (dbc_conn.cpp's
// start value).
constexpr uint8_t server_idle_default = 3;

// The client's resources (lib/defaults/db_resource, then USR_DBC_RES).
int32_t res_ssts_set_rows = -1;
// A negative value means not set, and kdm_logon then puts server_idle_default in its place.
int32_t res_max_server_schedule = -1;
int32_t res_rds_full = -1;
int32_t res_tt_sql_trace = 0;
int32_t res_use_shm_info = 1;
int32_t res_kdm_debug = 0;
char res_kdm_driver[256] = "";
int32_t res_dbcinit = -1;
int32_t res_audit_tn = 1;

// A RES_LONG row must point to an int32_t, since dbc_resource and dbc_resource_command read the
// variable as one. Both stop at the row with the null name.
al_resource res_table[] = {
    {"ssts_set_rows", &res_ssts_set_rows, RES_LONG, 0, "-1", nullptr, "", nullptr},
    {"kdm_max_server_schedule", &res_max_server_schedule, RES_LONG, 0, "-1", nullptr, "", nullptr},
    {"rds_full", &res_rds_full, RES_LONG, 0, "-1", nullptr, "", nullptr},
    // TT_SQL_TRACE in the environment (as a change puts it there) overrides
    // the files, and names the setting in resource commands
    {"tt_sql_trace", &res_tt_sql_trace, RES_LONG | RES_OCTAL | RES_ENV, 0, "0", nullptr, nullptr, nullptr},
    {"use_shm_info", &res_use_shm_info, RES_LONG, 0, "1", nullptr, "", nullptr},
    {"kdm_debug", &res_kdm_debug, RES_LONG | RES_OCTAL, 0, "0", nullptr, "", nullptr},
    {"kdm_driver", res_kdm_driver, RES_ARRAY, sizeof res_kdm_driver, "", nullptr, "", nullptr},
    {"dbcinit", &res_dbcinit, RES_LONG, 0, "-1", nullptr, "", nullptr},
    {"audit_tn", &res_audit_tn, RES_LONG, 0, "1", nullptr, "", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// kdm_debug changed: it becomes the effective value and goes into the
// environment of the programs started from here.
int kdm_debug_changed(al_resource*) {
  dbc_debug = uint32_t(res_kdm_debug);
  char text[32];
  // Octal with a leading 0, the base in which the kdm_debug resource is read: 64 becomes 0100.
  std::snprintf(text, sizeof text, "%#o", unsigned(res_kdm_debug));
  setenv("KDM_DEBUG", text, 1);
  std::fprintf(stderr, "---- KDM_DEBUG set to %#o\n", unsigned(res_kdm_debug));
  return 0;
}

int tt_sql_trace_changed(al_resource*) {
  dbc_qp_sql_trace_changed(res_tt_sql_trace);
  return 0;
}

constexpr const char* KW = "Load DB Role";

void* zalloc(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }
char* copy(const char* s) { return s ? mal_strsave(s, MAL_GENERAL | MAL_FREEABLE, 0) : nullptr; }

// Frees a whole chain of records. The column is left alone, because it is a pointer into the
// dictionary and not a copy.
void free_perm(db_perm* p) {
  while (p) {
    db_perm* next = p->next;
    mal_free(p->name);
    mal_free(p->condition);
    expr_free(p->compiled);
    mal_free(p);
    p = next;
  }
}

// Given to role_free, which knows a permission's value only as an untyped pointer.
void release(role_perm* rp) { free_perm(static_cast<db_perm*>(rp->value)); }

// Anything but exactly one known letter, such as RW or null, gives 0, which line_ok refuses.
int8_t perm_value(const char* perm) {
  if (!perm || std::strlen(perm) != 1) return 0;
  switch (perm[0]) {
    case 'D': return DB_PERM_DELETE;
    case 'W': return DB_PERM_WRITE;
    case 'M': return DB_PERM_MODIFY;
    case 'R': return DB_PERM_READ;
    case '-': return DB_PERM_NONE;
    default: return 0;
  }
}

// Either the single star or exactly three digits: 000 passes, 12 and 1000 do not.
bool company_ok(const char* c) {
  if (std::strcmp(c, "*") == 0) return true;
  if (std::strlen(c) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (c[i] < '0' || c[i] > '9') return false;
  return true;
}

// The object:company text is valid when both parts are.
bool line_ok(const char* objcomp, const char* perm) {
  // The first colon splits the text, and an object must stand before it, so :100 is refused.
  const char* colon = std::strchr(objcomp, ':');
  if (!colon || colon == objcomp || !company_ok(colon + 1)) return false;
  return perm_value(perm) != 0;
}

void* expr_block(size_t size) { return mal_alloc(int32_t(size), MAL_GENERAL | MAL_FREEABLE, 0, nullptr); }

// The column of a field permission "table.column:company": null, logged,
// when the table's dictionary does not have it.
dd_column* field_column(const char* objcomp) {
  std::string object(objcomp, std::strcspn(objcomp, ":"));
  size_t dot = object.find('.');
  std::string table = object.substr(0, dot);
  // The table is loaded before the column is looked up in it, and an unknown table skips the
  // lookup. For tab.fld:100 the table is tab and the lookup uses tab.fld.
  dd_column* c = dd_read_table(table.c_str()) ? dd_find_column(object.c_str()) : nullptr;
  if (!c) Log_mesg(LOG_HERE, KW, 0, "Permission for unknown column %s in table %s", object.substr(dot + 1).c_str(), table.c_str());
  return c;
}

// 1 the line went in, 0 invalid, -1 out of memory.
int add_line(role* r, const char* objcomp, const char* perm, const char* cond) {
  // The tests run from cheap to costly: the form of the line, then the column, then the condition,
  // each only while the line is still valid.
  bool valid = line_ok(objcomp, perm);
  const char* colon = valid ? std::strchr(objcomp, ':') : nullptr;
  // A dot before the colon makes it a field permission; one after the colon would not count.
  bool field = colon && std::memchr(objcomp, '.', static_cast<size_t>(colon - objcomp)) != nullptr;
  dd_column* column = field && valid ? field_column(objcomp) : nullptr;
  if (field && !column) valid = false;
  expr_handle compiled = 0;
  if (valid && cond) {
    // Cleared first, or an error left from an earlier expression would be taken for one in this
    // condition.
    expr_errno = 0;
    compiled = expr_compile(cond, expr_block);
    // Cut at the dot or the colon, so a field's condition is checked against its table.
    std::string table(objcomp, std::strcspn(objcomp, ":."));
    if (expr_errno || !perm_condition_parses(table.c_str(), compiled)) {
      expr_free(compiled);
      compiled = 0;
      expr_errno = 0;
      Log_mesg(LOG_HERE, KW, 0, "Syntax error in condition : %s:%s:%s", objcomp, perm, cond);
      valid = false;
    }
  }
  if (!valid) {
    kdm_errno = 217;
    Log_mesg(LOG_HERE, KW, 0, "Error in permission line\n'%s:%s%c%s'", objcomp, perm, cond ? ':' : ' ',
             cond ? cond : "");
    return 0;
  }
  auto* p = static_cast<db_perm*>(zalloc(sizeof(db_perm)));
  if (!p) {
    // No record owns the compiled condition yet, so free_perm could not release it; after the
    // assignment below it does.
    expr_free(compiled);
    return -1;
  }
  p->compiled = compiled;
  p->column = column;
  size_t n = std::strlen(objcomp);
  // Two bytes beyond the text: one for a possible c, one for the null.
  p->name = static_cast<char*>(mal_alloc(static_cast<int32_t>(n + 2), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  if (!p->name) {
    free_perm(p);
    return -1;
  }
  // A line with a condition is kept under its own name, tab:100c beside tab:100. A valid company
  // ends in a digit or a star, so the added c cannot clash with a plain name.
  std::snprintf(p->name, n + 2, cond ? "%sc" : "%s", objcomp);
  p->value = perm_value(perm);
  p->field = field;
  p->condition = copy(cond);
  void** slot = role_look_for_perm(r, p->name);
  if (!slot) {
    if (role_add_perm(r, p->name, p) != 1) {
      free_perm(p);
      return -1;
    }
    return 1;
  }
  auto* have = static_cast<db_perm*>(*slot);
  // Records with conditions are all kept, the newest at the head of the chain. Without a condition
  // one record per name survives: the lower value for a field, the higher for a table. With values
  // 2 and 3 a field keeps 2 and a table 3; on a tie the earlier record stays.
  if (have->condition) {
    p->next = have;
    *slot = p;
  } else if (have->field ? p->value < have->value : p->value > have->value) {
    *slot = p;
    free_perm(have);
  } else {
    free_perm(p);
  }
  return 1;
}

}  // namespace

// Gives the head of the chain for exactly this name, so conditional records need the name with its
// trailing c. The role keeps ownership.
db_perm* db_role_perm(role* r, const char* name) {
  void** slot = role_look_for_perm(r, name);
  return slot ? static_cast<db_perm*>(*slot) : nullptr;
}

// The result tells the list loader whether to go on: 1 continues, also after a file that could not
// be opened or a role dropped for a bad line, and 0 stops all loading.
int load_db_role_file(const char* name) {
  if (!role_file_open(ROLE_TABLE, name)) {
    Log_mesg(LOG_HERE, KW, 0, "Error in opening rolefile '%s'; error %d", name, errno);
    return 1;
  }
  char* own = mal_strsave(name, MAL_GENERAL, 0);
  role* r = nullptr;
  int made = own ? role_new(ROLE_TABLE, own, &r) : 0;
  if (made != 1) {
    role_file_close();
    // A -1 from role_new skips this file and lets the list go on; other failures, and no memory
    // for the name, stop it.
    return made == -1 ? 1 : 0;
  }
  char* includes = nullptr;
  if (role_read_header(name, &includes) != 1) {
    Log_mesg(LOG_HERE, KW, 0, "Corrupt rolefile '%s'", name);
    role_free(r, release);
    role_file_close();
    mal_free(includes);
    return 0;
  }
  int rc = 1;
  // The first entry is asked for with mode 1 and all later ones with mode 2.
  for (int mode = 1;; mode = 2) {
    char *f1, *f2, *f3;
    int e = role_read_entry(mode, &f1, &f2, &f3);
    if (e == -1) break;
    if (e == 0) {
      Log_mesg(LOG_HERE, KW, 0, "Corrupt rolefile '%s'", name);
      rc = 0;
      break;
    }
    int added = add_line(r, f1, f2, f3);
    // The three texts belong to this loop; add_line keeps copies of what it needs.
    mal_free(f1);
    mal_free(f2);
    mal_free(f3);
    if (added == 1) continue;
    if (added < 0) kdm_errno = 501;
    rc = added < 0 ? -1 : 0;
    break;
  }
  if (rc != 1) {
    // A bad line drops the role and loading goes on; no memory stops it.
    role_free(r, release);
    role_file_close();
    mal_free(includes);
    return rc == -1 ? 0 : 1;
  }
  // Closed before the includes are loaded, because they go through role_file_open again and
  // neither call takes a handle that could tell two files apart.
  if (!role_file_close()) Log_mesg(LOG_HERE, KW, 0, "Error in closing rolefile '%s'; error %d", name, errno);
  int inc = includes ? load_db_role_list(includes) : 1;
  mal_free(includes);
  return inc;
}

int load_db_role_list(const char* text) {
  // strtok_r writes into its input, so it works on a copy and the caller's text stays whole.
  char* list = copy(text ? text : "");
  if (!list) return 0;
  int rc = 1;
  char* save = nullptr;
  // The position is kept in a local variable because load_db_role_file can call back into this
  // function for its includes. Empty names vanish, so a::b loads a and b, and an empty list
  // succeeds.
  for (char* n = strtok_r(list, ":", &save); n && rc; n = strtok_r(nullptr, ":", &save)) rc = load_db_role_file(n);
  mal_free(list);
  return rc;
}

int load_db_roles() {
  if (!role_kind_ready(ROLE_TABLE) && !role_kind_init(ROLE_TABLE)) return -1;
  // This user type logs on without any role loaded; for the others missing roles are an error.
  if (al_settings.usertype == 'S') return 0;
  if (!al_settings.roles || !*al_settings.roles) {
    Log_mesg(LOG_HERE, "Load DB roles", 0, "Error: There are no roles specified in your userfile\n");
    return -1;
  }
  return load_db_role_list(al_settings.roles) ? 0 : -1;
}

int kdm_logon(const char* user) {
  if (logged_on) {
    kdm_errno = 502;
    return -1;
  }
  // At most eight characters are kept, and a null user becomes an empty name.
  std::snprintf(dbc_user, 9, "%s", user ? user : "");
  // The release of the development tools decides the audit rows' form.
  if (!determine_DT_version()) {
    Log_mesg(LOG_HERE, "kdm_logon", 0, "Could not determine development tools version");
    return -1;
  }
  dbc_init_codec();
  // The table is registered before its resources are watched and loaded.
  al_add_resource_table(res_table);
  dbc_resource_watch("kdm_debug", kdm_debug_changed);
  al_load_resources("lib/defaults/db_resource", res_table);
  if (const char* usr = std::getenv("USR_DBC_RES"); usr && *usr) al_load_resources(usr, res_table);
  // Without a trace slot in the installed hooks the resource is loaded but not watched.
  if (dbc_qp_there.sql_trace) {
    dbc_qp_sql_trace_at_logon(res_tt_sql_trace);
    dbc_resource_watch("tt_sql_trace", tt_sql_trace_changed);
  }
  if (res_kdm_driver[0]) server_spec(res_kdm_driver);
  // A value of 0 leaves dbc_debug as it was and does not clear it.
  if (res_kdm_debug > 0) dbc_debug = uint32_t(res_kdm_debug);
  // With the start value -1 the limit becomes 3, while an explicit 0 is taken as 0.
  dbc_server_idle_limit = uint8_t(res_max_server_schedule >= 0 ? res_max_server_schedule : server_idle_default);
  if (res_dbcinit < 0) res_dbcinit = 0;
  dbc_use_shm_info = res_use_shm_info;
  // On failure the flag is still unset, so a later logon is not refused with 502; the resources
  // stay registered.
  if (load_db_roles() != 0) return -1;
  // A lost driver stops the run time with its own report.
  set_server_death_handler(db_server_death_handler);
  logged_on = true;
  kdm_errno = 0;
  return 0;
}

int kdm_logoff() {
  if (!logged_on) {
    kdm_errno = 508;
    return -1;
  }
  // The logged-on flag stays set: a second logon is refused.
  int rc = dbc_detach_all();
  if (rc == 0) kdm_errno = 0;
  return rc;
}

int dbc_logged_on() {
  if (logged_on) {
    kdm_errno = 0;
    return 0;
  }
  kdm_errno = 508;
  return -1;
}

int dbc_resource_watch(const char* name, al_res_callback callback) {
  if (al_resource_watch(name, callback, res_table) == 0) return 0;
  kdm_errno = DBC_E_INTERNAL;
  return -1;
}

// An unknown name, or one that is not a number such as kdm_driver, also answers 0. Names must
// match in case here, unlike in dbc_resource_command.
int32_t dbc_resource(const char* name) {
  for (const al_resource* r = res_table; r->name; r++)
    if (std::strcmp(r->name, name) == 0 && (r->type & RES_KIND_MASK) == RES_LONG) return *static_cast<int32_t*>(r->variable);
  return 0;
}

// Makes a new logon possible; the resource variables and any loaded roles are not touched here.
void kdm_reset() {
  logged_on = false;
  kdm_errno = 0;
  dbc_norefs = 0;
  dbc_debug = 0;
  dbc_server_idle_limit = server_idle_default;
  dbc_reset_codec();
}

int dbc_resource_command(const char* command) {
  // "name", one operator (= sets, + sets bits, - clears bits), the value.
  std::string text = command ? command : "";
  // The first operator splits the text, so a value may carry a sign: in name=-5 the value is -5.
  // An empty name or value is refused without a log line.
  size_t at = text.find_first_of("=+-");
  if (at == std::string::npos || at == 0 || at + 1 >= text.size()) return -1;
  std::string name = text.substr(0, at), value = text.substr(at + 1);
  for (al_resource* r = res_table; r->name; r++) {
    if (strcasecmp(r->name, name.c_str()) != 0) continue;
    // Only a watched number can be changed. No row of res_table starts with RES_WATCH, so
    // dbc_resource_watch has to come first.
    if (!(r->type & RES_LONG) || !(r->type & RES_WATCH)) break;
    char* end = nullptr;
    // Resources marked octal are read in base 8, so kdm_debug+010 sets the bit worth 8. Any text
    // left after the number refuses the command.
    long n = std::strtol(value.c_str(), &end, (r->type & RES_OCTAL) ? 8 : 10);
    if (!end || *end) break;
    auto* v = static_cast<int32_t*>(r->variable);
    // From 5, +02 gives 7 and then -01 gives 6. The variable is changed before the callback runs,
    // as the callback reads it, and it keeps the new value even when the callback fails.
    int32_t m = static_cast<int32_t>(n);
    *v = text[at] == '=' ? m : text[at] == '+' ? (*v | m) : (*v & ~m);
    return r->callback ? (r->callback(r) < 0 ? -1 : 0) : 0;
  }
  Log_mesg(LOG_HERE, "resource update", 0, "Command \"%s\" of the database client failed. (ignored)", text.c_str());
  return -1;
}
