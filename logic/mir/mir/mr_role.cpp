// Loading the session roles of the current user.
#include "logic/mir/mir/mr_role.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

namespace {

// Reads role files into roles whose permissions carry a value and, optionally, a time window kept
// as a bitmap of quarter hours. The user's colon-separated list is loaded name by name, and a
// file's includes go through the same list loader, so loading recurses. A file that cannot be
// opened or parsed fails the load only for this base role; another role is dropped and loading
// goes on.
constexpr const char* BASE_ROLE = "STPROLE";

void* zalloc(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

// Passed to role_free for each permission's value; the window goes first because its pointer is in
// the block.
void release_perm(role_perm* p) {
  auto* v = static_cast<session_perm*>(p->value);
  if (!v) return;
  mal_free(v->window);
  mal_free(v);
}

// "0830" gives 510. A non-digit gives 0, the same as midnight, and hours and minutes are not
// range-checked.
int hhmm_minutes(const char* four) {
  for (int i = 0; i < 4; ++i)
    if (four[i] < '0' || four[i] > '9') return 0;
  return ((four[0] - '0') * 10 + (four[1] - '0')) * 60 + (four[2] - '0') * 10 + (four[3] - '0');
}

// One entry into the role: false for a corrupt entry or no memory.
bool add_entry(role* r, const char* name, const char* perm, const char* value, const char* window) {
  if (window && std::strlen(window) != 8) {
    Log_mesg(LOG_HERE, "Load Session Role", 0, "Corrupt rolefile '%s'\n%s:%s:%s", name, perm, value, window);
    return false;
  }
  int32_t v = static_cast<int32_t>(std::strtol(value, nullptr, 10));
  session_perm* have = session_role_perm(r, perm);
  if (have) {
    // Repeated lines for one permission add their bits: 1 and then 4 give 5.
    have->value |= v;
    if (window) {
      // A window on a later line replaces the earlier one; a permission
      // first given without one gets its block now.
      if (!have->window) have->window = static_cast<uint8_t*>(zalloc(SESSION_WINDOW_BYTES));
      if (!have->window) return false;
      session_window_set(have->window, window);
    }
    return true;
  }
  auto* p = static_cast<session_perm*>(zalloc(sizeof(session_perm)));
  if (!p) return false;
  p->value = v;
  if (window) {
    p->window = static_cast<uint8_t*>(zalloc(SESSION_WINDOW_BYTES));
    if (!p->window) {
      mal_free(p);
      Log_mesg(LOG_HERE, "Load Session Role", 0, "Corrupt rolefile '%s'\n%s:%s:%s", name, perm, value, window);
      return false;
    }
    session_window_set(p->window, window);
  }
  // The entry is complete before the role gets it; on any result but 1 both blocks are still this
  // function's to free.
  if (role_add_perm(r, perm, p) != 1) {
    mal_free(p->window);
    mal_free(p);
    return false;
  }
  return true;
}

bool read_entries(role* r, const char* name) {
  // Mode 1 asks for the first entry, 2 for each later one.
  for (int mode = 1;; mode = 2) {
    char *f1, *f2, *f3;
    int rc = role_read_entry(mode, &f1, &f2, &f3);
    if (rc == -1) return true;
    if (rc == 0) {
      Log_mesg(LOG_HERE, "Load Session Role", 0, "Corrupt rolefile '%s'", name);
      return false;
    }
    bool ok = add_entry(r, name, f1, f2, f3);
    mal_free(f1);
    mal_free(f2);
    mal_free(f3);
    if (!ok) return false;
  }
}

}  // namespace

// "08000900" runs from minute 480 to 540 and sets bits 32 to 35, so byte 4 becomes 0x0F. The end
// is exclusive, and an end not after the start leaves the map empty, as does text of the wrong
// length.
void session_window_set(uint8_t* window, const char* text) {
  std::memset(window, 0, SESSION_WINDOW_BYTES);
  if (!text || std::strlen(text) != 8) return;
  int start = hhmm_minutes(text), end = hhmm_minutes(text + 4);
  for (int m = start; m < end; m += 15) {
    int bit = m / 15;
    if (bit < SESSION_WINDOW_BYTES * 8) window[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

bool session_window_bit(const uint8_t* window, int bit) {
  return window && bit >= 0 && bit < SESSION_WINDOW_BYTES * 8 && (window[bit / 8] >> (bit % 8) & 1);
}

session_perm* session_role_perm(role* r, const char* name) {
  void** slot = role_look_for_perm(r, name);
  return slot ? static_cast<session_perm*>(*slot) : nullptr;
}

bool load_session_roles() {
  if (!role_kind_ready(ROLE_SESSION) && !role_kind_init(ROLE_SESSION)) return false;
  // This user type passes without any role being loaded.
  if (al_settings.usertype == 'S') return true;
  if (!al_settings.roles || !*al_settings.roles) {
    Log_mesg(LOG_HERE, "Load Session roles", 0, "Error: There are no roles specified in your userfile\n");
    return false;
  }
  return load_role_list(al_settings.roles);
}

// strtok_r writes into its text, hence the copy; the local save pointer keeps nested include lists
// from disturbing this one. The first failing role ends the list.
bool load_role_list(const char* text) {
  char* copy = mal_strsave(text ? text : "", MAL_GENERAL | MAL_FREEABLE, 0);
  if (!copy) return false;
  bool ok = true;
  char* save = nullptr;
  for (char* name = strtok_r(copy, ":", &save); name && ok; name = strtok_r(nullptr, ":", &save))
    ok = load_role(name);
  mal_free(copy);
  return ok;
}

bool load_role(const char* name) {
  bool base = std::strcmp(name, BASE_ROLE) == 0;
  if (!role_file_open(ROLE_SESSION, name)) {
    Log_mesg(LOG_HERE, "Load Session Role", 0, "Error in opening rolefile '%s'; error %d", name, errno);
    return !base;
  }
  // The role keeps its name pointer for the run.
  char* own = mal_strsave(name, MAL_GENERAL, 0);
  role* r = nullptr;
  int made = own ? role_new(ROLE_SESSION, own, &r) : 0;
  if (made != 1) {
    role_file_close();
    // A result of -1 counts as success, but neither entries nor includes are read.
    return made == -1;
  }
  char* includes = nullptr;
  bool ok = role_read_header(name, &includes) == 1;
  if (!ok && base) Log_mesg(LOG_HERE, "Load Session Role", 0, "Corrupt rolefile '%s' (Heading)", name);
  if (ok) ok = read_entries(r, name);
  if (!ok) {
    role_free(r, release_perm);
    role_file_close();
    mal_free(includes);
    return !base;
  }
  // The file calls take no handle, so this file is closed before an include opens its own.
  if (!role_file_close())
    Log_mesg(LOG_HERE, "Load Session Role", 0, "Error in closing rolefile '%s'; error %d", name, errno);
  bool inc_ok = !includes || load_role_list(includes);
  mal_free(includes);
  return inc_ok;
}
