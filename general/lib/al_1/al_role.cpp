// Roles in memory: the kind heads, their name tables and each role's
// permission table.
#include "general/lib/al_1/al_role.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role_int.h"
#include "general/lib/al_1/mal.h"

namespace {

// Keeps, for each kind, a list of roles and a table of the names used, and gives each role its own
// hash table of permissions. role_kind_init must run for a kind before role_new can add to it;
// role_add_perm then fills a role and role_look_for_perm finds a value by name. role_get walks a
// list through one cursor shared by both kinds. role_free takes a role off its list but leaves the
// name used, while roles_reset drops the names too.
struct role_name_entry {
  role_name_entry* link;
  char* name;
};

struct role_kind_head {
  role* first;
  hash_table* names;
};

role_kind_head* kinds[2];
role* get_cursor;
const char* const kind_names[2] = {"Session", "Table"};

constexpr uint32_t ROLE_NAME_BUCKETS = 15;
constexpr uint32_t ROLE_PERM_BUCKETS = 221;

void* zalloc(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }
char* copy(const char* s) { return mal_strsave(s, MAL_GENERAL | MAL_FREEABLE, 0); }

hash_table* perm_table() {
  role_perm t{};
  return hash_create(&t, &t.link, &t.name, ROLE_PERM_BUCKETS, HASH_KEY_PTR);
}

bool kind_ok(int kind) { return kind == ROLE_SESSION || kind == ROLE_TABLE; }

}  // namespace


bool role_debug() { return al_vm_roles_debug(); }

void role_trace(const role* r, const char* action, const char* detail) {
  if (!r || !role_debug()) return;
  const char* kind = kind_ok(r->kind) ? kind_names[r->kind] : "?";
  if (detail)
    al_vm_role_print(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", r->name, kind, action, '\'', detail,
               '\'');
  else
    al_vm_role_print(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", r->name, kind, action, ' ', "",
               ' ');
}

void role_print_perm(const char* name, const char* detail) {
  if (!role_debug()) return;
  if (detail)
    al_vm_role_print(stderr, "PERM: %-45.45s %s %c%s%c\n", name, "for    :", '\'', detail, '\'');
  else
    al_vm_role_print(stderr, "PERM: %-45.45s %s %c%s%c\n", name, "", ' ', "", ' ');
}

int role_kind_init(int kind) {
  if (!kind_ok(kind) || kinds[kind]) return 0;
  auto* h = static_cast<role_kind_head*>(zalloc(sizeof(role_kind_head)));
  if (!h) return 0;
  role_name_entry t{};
  h->names = hash_create(&t, &t.link, &t.name, ROLE_NAME_BUCKETS, HASH_KEY_PTR);
  if (!h->names) {
    mal_free(h);
    return 0;
  }
  kinds[kind] = h;
  return 1;
}

bool role_kind_ready(int kind) { return kind_ok(kind) && kinds[kind]; }

// The name is checked before anything is made, and a failure undoes what
// was made, so neither a record nor a name entry is left behind.
int role_new(int kind, const char* name, role** out) {
  *out = nullptr;
  if (!kind_ok(kind) || !kinds[kind] || !name) return 0;
  role_kind_head* h = kinds[kind];
  if (hash_find(h->names, name)) return -1;
  auto* r = static_cast<role*>(zalloc(sizeof(role)));
  auto* e = static_cast<role_name_entry*>(zalloc(sizeof(role_name_entry)));
  char* key = copy(name);
  // The permission table is made only when the three allocations before it succeeded, so a null
  // perms stands for any failure and one branch undoes them all.
  hash_table* perms = (r && e && key) ? perm_table() : nullptr;
  if (!perms) {
    mal_free(key);
    mal_free(e);
    mal_free(r);
    return 0;
  }
  // The role keeps the caller's pointer, not key, so that text must outlive the role: traces and
  // roles_print read it.
  r->name = name;
  r->kind = kind;
  r->perms = perms;
  e->name = key;
  hash_insert(h->names, e);
  role** tail = &h->first;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  *out = r;
  role_trace(r, "New Role", nullptr);
  return 1;
}

void role_free(role* r, void (*release)(role_perm* perm)) {
  if (!r) return;
  role_trace(r, "Free Role", "");
  if (r->perms) {
    uint32_t bucket = 0;
    role_perm* p = static_cast<role_perm*>(hash_next(r->perms, nullptr, &bucket));
    while (p) {
      // The successor is fetched while p is still in the table, because hash_next continues from p
      // and p is freed below.
      role_perm* next = static_cast<role_perm*>(hash_next(r->perms, p, &bucket));
      hash_remove(r->perms, p);
      // release gets the entry with its name and value intact, but must free neither the entry nor
      // its name: the next two lines do that.
      if (release) release(p);
      mal_free(p->name);
      mal_free(p);
      p = next;
    }
  }
  if (!kind_ok(r->kind) || !kinds[r->kind]) return;
  for (role** at = &kinds[r->kind]->first; *at; at = &(*at)->next) {
    if (*at != r) continue;
    *at = r->next;
    // A cursor left on a freed role would make the next role_get read freed memory. Null ends that
    // walk, and mode 1 starts a new one.
    if (get_cursor == r) get_cursor = nullptr;
    hash_destroy(r->perms);
    mal_free(r);
    return;
  }
}

int role_add_perm(role* r, const char* name, void* value) {
  role_trace(r, "Add Perm for Role", name);
  if (hash_find(r->perms, name)) return -1;
  auto* p = static_cast<role_perm*>(zalloc(sizeof(role_perm)));
  char* key = p ? copy(name) : nullptr;
  if (!key) {
    mal_free(p);
    return 0;
  }
  p->name = key;
  p->value = value;
  hash_insert(r->perms, p);
  return 1;
}

// kind counts only with mode 1; any other mode follows the cursor, whichever kind it is on, and
// keeps answering null after the end.
role* role_get(int kind, int mode) {
  if (mode == 1)
    get_cursor = (kind_ok(kind) && kinds[kind]) ? kinds[kind]->first : nullptr;
  else if (get_cursor)
    get_cursor = get_cursor->next;
  role_trace(get_cursor, "Get Role", nullptr);
  return get_cursor;
}

// Returns the slot rather than the value, so a permission stored with a null value differs from a
// missing one, and a caller can change the value in place.
void** role_look_for_perm(role* r, const char* name) {
  if (!r || !name) return nullptr;
  role_trace(r, "Look for Perm", name);
  auto* p = static_cast<role_perm*>(hash_find(r->perms, name));
  return p ? &p->value : nullptr;
}

void roles_print(int kind) {
  al_vm_role_print(stderr, "---------- Printing Roles type %d ---------\n", kind);
  if (kind_ok(kind) && kinds[kind])
    for (role* r = kinds[kind]->first; r; r = r->next) al_vm_role_print(stderr, "\t%s\n", r->name);
  al_vm_role_print(stderr, "---------- Printing Roles done -----------\n");
}

// '/' is refused anywhere and '.' at the start, so a name stays one path component and cannot be
// "..": "a.b" passes, ".b" and "a/b" do not.
bool role_name_valid(const char* name) {
  if (!name || !*name || *name == '.') return false;
  for (const char* c = name; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '.' || *c == '-';
    if (!ok) return false;
  }
  return true;
}

void roles_reset() {
  role_file_close();
  // Roles go first, since role_free finds the list through kinds, which must still hold the head.
  // Clearing the slot last lets role_kind_init make the kind again.
  for (auto& h : kinds) {
    if (!h) continue;
    while (h->first) role_free(h->first, nullptr);
    hash_walk(h->names, [](void* rec) {
      auto* e = static_cast<role_name_entry*>(rec);
      mal_free(e->name);
      mal_free(e);
    });
    hash_destroy(h->names);
    mal_free(h);
    h = nullptr;
  }
  get_cursor = nullptr;
}

// For name "abcdefg" and company 7, level 1 gives "abcdefg:007c", 3 "abcdefg:007", 9 "abcde:007",
// 11 "ab:007" and 13 "*:007"; the even level after each has '*' in place of the number. Levels 5
// to 8 repeat 1 to 4.
const char* convert_name_for_level(const char* name, int company, int level) {
  static char buf[64];
  switch (level) {
    case 1:
    case 5: std::snprintf(buf, sizeof buf, "%s:%03dc", name, company); break;
    case 2:
    case 6: std::snprintf(buf, sizeof buf, "%s:*c", name); break;
    case 3:
    case 7: std::snprintf(buf, sizeof buf, "%s:%03d", name, company); break;
    case 4:
    case 8: std::snprintf(buf, sizeof buf, "%s:*", name); break;
    case 9: std::snprintf(buf, sizeof buf, "%.*s:%03d", 5, name, company); break;
    case 10: std::snprintf(buf, sizeof buf, "%.*s:*", 5, name); break;
    case 11: std::snprintf(buf, sizeof buf, "%.*s:%03d", 2, name, company); break;
    case 12: std::snprintf(buf, sizeof buf, "%.*s:*", 2, name); break;
    case 13: std::snprintf(buf, sizeof buf, "*:%03d", company); break;
    case 14: std::snprintf(buf, sizeof buf, "*:*"); break;
    default:
      Log_mesg(LOG_HERE, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
      std::snprintf(buf, sizeof buf, "%s", name);
  }
  return buf;
}
