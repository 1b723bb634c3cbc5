// Logon, logoff and the database roles of the user.
#include "logic/mir/mir/mr_logon.h"

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

int32_t kdm_errno;
int dbc_norefs;

namespace {

bool logged_on;
char logon_user[9];

// The protocol codecs and the query trace of the client; empty until the
// database client registers its tables here.
struct dbc_codec {
  int type;
  void* encode;
  void* decode;
};
const dbc_codec codec_table[] = {{0, nullptr, nullptr}};
const dbc_codec* installed_codecs;

constexpr const char* KW = "Load DB Role";

void* zalloc(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }
char* copy(const char* s) { return s ? mal_strsave(s, MAL_GENERAL | MAL_FREEABLE, 0) : nullptr; }

void free_perm(db_perm* p) {
  while (p) {
    db_perm* next = p->next;
    mal_free(p->name);
    mal_free(p->condition);
    mal_free(p);
    p = next;
  }
}

void release(role_perm* rp) { free_perm(static_cast<db_perm*>(rp->value)); }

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

bool company_ok(const char* c) {
  if (std::strcmp(c, "*") == 0) return true;
  if (std::strlen(c) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (c[i] < '0' || c[i] > '9') return false;
  return true;
}

// The object:company text is valid when both parts are.
bool line_ok(const char* objcomp, const char* perm) {
  const char* colon = std::strchr(objcomp, ':');
  if (!colon || colon == objcomp || !company_ok(colon + 1)) return false;
  return perm_value(perm) != 0;
}

// 1 the line went in, 0 invalid, -1 out of memory.
int add_line(role* r, const char* objcomp, const char* perm, const char* cond) {
  if (!line_ok(objcomp, perm)) {
    kdm_errno = 217;
    Log_mesg(LOG_HERE, KW, 0, "Error in permission line\n'%s:%s%c%s'", objcomp, perm, cond ? ':' : ' ',
             cond ? cond : "");
    return 0;
  }
  auto* p = static_cast<db_perm*>(zalloc(sizeof(db_perm)));
  if (!p) return -1;
  size_t n = std::strlen(objcomp);
  p->name = static_cast<char*>(mal_alloc(static_cast<int32_t>(n + 2), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  if (!p->name) {
    mal_free(p);
    return -1;
  }
  std::snprintf(p->name, n + 2, cond ? "%sc" : "%s", objcomp);
  p->value = perm_value(perm);
  const char* colon = std::strchr(objcomp, ':');
  p->field = std::memchr(objcomp, '.', static_cast<size_t>(colon - objcomp)) != nullptr;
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

db_perm* db_role_perm(role* r, const char* name) {
  void** slot = role_look_for_perm(r, name);
  return slot ? static_cast<db_perm*>(*slot) : nullptr;
}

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
  if (!role_file_close()) Log_mesg(LOG_HERE, KW, 0, "Error in closing rolefile '%s'; error %d", name, errno);
  int inc = includes ? load_db_role_list(includes) : 1;
  mal_free(includes);
  return inc;
}

int load_db_role_list(const char* text) {
  char* list = copy(text ? text : "");
  if (!list) return 0;
  int rc = 1;
  char* save = nullptr;
  for (char* n = strtok_r(list, ":", &save); n && rc; n = strtok_r(nullptr, ":", &save)) rc = load_db_role_file(n);
  mal_free(list);
  return rc;
}

int load_db_roles() {
  if (!role_kind_ready(ROLE_TABLE) && !role_kind_init(ROLE_TABLE)) return -1;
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
  std::snprintf(logon_user, sizeof logon_user, "%s", user ? user : "");
  installed_codecs = codec_table;
  if (load_db_roles() != 0) return -1;
  logged_on = true;
  kdm_errno = 0;
  return 0;
}

int kdm_logoff() {
  if (!logged_on) {
    kdm_errno = 508;
    return -1;
  }
  // No drivers are attached yet; the logged-on flag stays set.
  kdm_errno = 0;
  return 0;
}

int dbc_logged_on() {
  if (logged_on) {
    kdm_errno = 0;
    return 0;
  }
  kdm_errno = 508;
  return -1;
}

void dbc_set_norefs() { dbc_norefs = 1; }

void kdm_reset() {
  logged_on = false;
  kdm_errno = 0;
  dbc_norefs = 0;
  installed_codecs = nullptr;
}
