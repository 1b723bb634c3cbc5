// Company mapping: the file, its consistency rules and inheritance, the
// identity, the shared copy and the SEND_COMPNR body.
#include "db/lib/dbc/dbc_compnr.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_errors.h"

// Translates logical company numbers to physical ones, with mappings kept per table name or name
// prefix. read_compnr_file works once per run: it builds an identity from directory, host and file
// time, adopts a shared-memory copy with that identity, or else parses the file and shares the
// result. Lookups go through compnr_map_for_table to an entry and then through map_compnr;
// send_compnr_part writes the reverse lists for the driver. All of them use the one state behind
// st(), so pointers to entries hold until compnr_reset.
int dbc_use_shm_info = 1;

namespace {

struct state {
  bool loaded = false;
  std::string identity;
  std::vector<compnr_entry> entries;  // newest first
};
state& st() {
  static state s;
  return s;
}
// Stands for a table without a mapping; having no pairs, it maps each company to itself.
const compnr_entry k_default{};

// ---- adding pairs ----

bool has_logical(const compnr_entry& e, uint16_t v) {
  for (const compnr_pair& p : e.pairs)
    if (p.logical == v) return true;
  return false;
}
bool has_physical(const compnr_entry& e, uint16_t v) {
  for (const compnr_pair& p : e.pairs)
    if (p.physical == v) return true;
  return false;
}

void append_pair(compnr_entry& e, uint16_t l, uint16_t p) {
  e.pairs.push_back({l, p});
  // A company mapped to itself gets no reverse entry. The pairs 101 to 100, 102 to 100 and 100 to
  // 100 leave one reverse entry: 100 with 101 and 102.
  if (l == p) return;
  for (compnr_reverse& r : e.reverse)
    if (r.physical == p) {
      r.logicals.push_back(l);
      return;
    }
  e.reverse.push_back({p, {l}});
}

// File mode: null when added or present, else the inconsistency.
const char* add_checked(compnr_entry& e, uint16_t l, uint16_t p) {
  // The rules keep mappings from chaining. With 200 to 100 present, 200 to 300, 100 to 300 and 300
  // to 200 are refused, while 100 to 100 is accepted.
  for (size_t i = e.pairs.size(); i-- > 0;) {
    const compnr_pair& q = e.pairs[i];
    if (q.logical == l && q.physical == p) return nullptr;
    if (q.logical == l) return "logical company number already mapped to another physical company";
    if (l == q.physical && p != q.physical) return "logical company number already used as a physical company";
    if (p == q.logical && p != q.physical) return "physical company number already used as a logical company";
  }
  append_pair(e, l, p);
  return nullptr;
}

void inherit(compnr_entry& e, const compnr_entry& from) {
  for (size_t i = from.pairs.size(); i-- > 0;) {
    const compnr_pair& q = from.pairs[i];
    // The entry's own pairs win and clashing ones are left out without an error. If it has 200 to
    // 100, the parent's 200 to 300, 100 to 400 and 500 to 200 are dropped, but 600 to 100 is taken
    // over.
    if (has_logical(e, q.logical) || has_physical(e, q.logical) || has_logical(e, q.physical)) continue;
    append_pair(e, q.logical, q.physical);
  }
}

compnr_entry* find_entry(std::vector<compnr_entry>& list, const std::string& name) {
  for (compnr_entry& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

// ---- identity ----

std::string make_identity(const struct stat* sb) {
  char host[256];
  if (get_host_name(host, sizeof host) != 0) return "";
  std::string id = std::string(zre_dir()) + "@" + host + " ";
  if (!sb) return id + "no-time";
  struct tm tm;
  localtime_r(&sb->st_mtime, &tm);
  char t[32];
  // tm_year counts from 1900, so 124 prints as 24. As the file's time is part of the identity, a
  // changed file no longer matches an older shared copy.
  std::snprintf(t, sizeof t, "%02d%02d%02d %02d:%02d:%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return id + t;
}

// ---- the shared copy ----
//
// Header {1, 0xB5, busy, 5 spare, first mapping}; a mapping {next,
// identity, count, entries}; an entry {name, pair count, pairs}. The
// reverse lists follow from the pairs and are made again on adoption.

struct shm_entry {
  char name[9];
  uint16_t npairs;
  compnr_pair* pairs;
};
struct shm_mapping {
  shm_mapping* next;
  char* identity;
  uint32_t count;
  shm_entry* entries;
};
struct shm_head {
  uint8_t magic[2];
  volatile uint8_t busy;
  uint8_t spare[5];
  shm_mapping* first;
};
// Eight bytes and a 64-bit pointer make 16. Processes share this layout, so a change to it would
// misread a head that another one made.
static_assert(sizeof(shm_head) == 16);
// After one failed allocation this process makes no further attempt to share until compnr_reset.
bool shm_copy_failed;

// The header is made before it is published: the segment's allocator
// refuses to work while a slot holds anything but an address in the
// segment, so no "being made" marker can stand in the slot meanwhile. Two
// run times that make one at the same time lose 16 bytes, nothing else.
shm_head* shared_head(bool create) {
  shm_header* h = shm_header_ptr();
  if (!h) return nullptr;
  shm_lock();
  auto* head = static_cast<shm_head*>(h->slots[SHM_SLOT_COMPNRS]);
  shm_unlock();
  if (!head && create) {
    auto* made = static_cast<shm_head*>(shm_brk(sizeof(shm_head)));
    if (!made) return nullptr;
    made->magic[0] = 1;
    made->magic[1] = 0xB5;
    shm_lock();
    // Tested again under the lock, because another process may have published its head since the
    // first look; that one is then used.
    if (!h->slots[SHM_SLOT_COMPNRS]) h->slots[SHM_SLOT_COMPNRS] = made;
    head = static_cast<shm_head*>(h->slots[SHM_SLOT_COMPNRS]);
    shm_unlock();
  }
  return head && head->magic[0] == 1 && head->magic[1] == 0xB5 ? head : nullptr;
}

bool adopt_shared(const std::string& id, std::vector<compnr_entry>* out) {
  shm_head* head = shared_head(false);
  if (!head) return false;
  // The walk takes no lock: copy_to_shared links a mapping only after filling it, and nothing here
  // unlinks one.
  for (shm_mapping* m = head->first; m; m = m->next) {
    if (id != m->identity) continue;
    out->clear();
    for (uint32_t i = 0; i < m->count; i++) {
      compnr_entry e;
      e.name = m->entries[i].name;
      for (uint16_t k = 0; k < m->entries[i].npairs; k++)
        append_pair(e, m->entries[i].pairs[k].logical, m->entries[i].pairs[k].physical);
      out->push_back(std::move(e));
    }
    return true;
  }
  return false;
}

void copy_to_shared(const std::string& id, const std::vector<compnr_entry>& list) {
  if (shm_copy_failed) return;
  shm_head* head = shared_head(true);
  if (!head) return;
  for (;;) {
    shm_lock();
    // The busy flag keeps other writers out while the copy is built, and the lock is held only to
    // test and set it. A writer that finds it set tries again after 2 ms.
    if (!head->busy) {
      head->busy = 1;
      shm_unlock();
      break;
    }
    shm_unlock();
    usleep(2000);
  }
  auto* m = static_cast<shm_mapping*>(shm_brk(sizeof(shm_mapping)));
  char* ident = static_cast<char*>(shm_brk(id.size() + 1));
  // The extra element keeps the size above zero when the list is empty.
  auto* entries = static_cast<shm_entry*>(shm_brk(sizeof(shm_entry) * (list.size() + 1)));
  bool ok = m && ident && entries;
  for (size_t i = 0; ok && i < list.size(); i++) {
    std::snprintf(entries[i].name, sizeof entries[i].name, "%s", list[i].name.c_str());
    entries[i].npairs = uint16_t(list[i].pairs.size());
    entries[i].pairs = static_cast<compnr_pair*>(shm_brk(sizeof(compnr_pair) * (list[i].pairs.size() + 1)));
    if (!entries[i].pairs) ok = false;
    else std::memcpy(entries[i].pairs, list[i].pairs.data(), sizeof(compnr_pair) * list[i].pairs.size());
  }
  shm_lock();
  if (ok) {
    std::memcpy(ident, id.c_str(), id.size() + 1);
    m->identity = ident;
    m->count = uint32_t(list.size());
    m->entries = entries;
    m->next = head->first;
    head->first = m;
  } else {
    shm_copy_failed = true;
  }
  // Cleared after a failure too, or every later writer would wait in the loop above for good.
  head->busy = 0;
  shm_unlock();
}

}  // namespace

int compnr_parse(const std::string& text, std::vector<compnr_entry>* entries, std::vector<std::string>* errors) {
  // A line reads name:physical:logical,logical, so "tc:100:101,102" maps 101 and 102 to 100. The
  // caller passes an empty errors vector, since any text in it at the end discards the whole
  // mapping.
  std::vector<compnr_entry> list;  // oldest first while reading
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    if (line.empty() || line[0] == '#') continue;
    size_t c1 = line.find(':');
    std::string name = line.substr(0, c1);
    // Looked up anew for each line, because push_back may move the entries and leave older
    // pointers dangling.
    compnr_entry* e = find_entry(list, name);
    if (!e) {
      list.push_back(compnr_entry{name, {}, {}});
      e = &list.back();
    }
    if (c1 == std::string::npos) continue;
    size_t c2 = line.find(':', c1 + 1);
    int phys = std::atoi(line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1).c_str());
    if (c2 == std::string::npos) continue;
    size_t p = c2 + 1;
    while (p <= line.size()) {
      size_t comma = line.find(',', p);
      std::string item = line.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
      int log = std::atoi(item.c_str());
      if (const char* err = add_checked(*e, uint16_t(log), uint16_t(phys))) {
        char head[300];
        std::snprintf(head, sizeof head, "\n%s (phys = %03d, log = %03d):", line.c_str(), phys, log);
        errors->push_back(std::string(head) + "\n" + err + ".");
      }
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
  }
  if (!errors->empty()) {
    entries->clear();
    return -1;
  }
  // The 5-character names must inherit first: "tcmcs010" looks only at "tcmcs" and gets the pairs
  // of "tc" through it.
  for (size_t want : {size_t(5), size_t(8)}) {
    size_t shorter = want == 5 ? 2 : 5;
    for (compnr_entry& e : list) {
      if (e.name.size() != want) continue;
      if (const compnr_entry* parent = find_entry(list, e.name.substr(0, shorter))) inherit(e, *parent);
    }
  }
  entries->assign(list.rbegin(), list.rend());
  return 0;
}

int read_compnr_file() {
  state& s = st();
  if (s.loaded) return 0;
  // Set before the reading, so an inconsistent file is reported once; later calls return 0 and
  // work with the empty mapping.
  s.loaded = true;
  al_stream* f = al_open_search("lib/compnr%s", al_version_string());
  struct stat sb;
  bool have_time = f && sfileno(f) >= 0 && fstat(int(sfileno(f)), &sb) == 0;
  s.identity = make_identity(have_time ? &sb : nullptr);
  if (s.identity.empty()) {
    if (f) sclose(f);
    // Without a host name there is no identity, and the run goes on with no mapping at all.
    return 0;
  }
  bool shared = dbc_use_shm_info && shm_linked();
  if (!shm_linked()) dbc_use_shm_info = 0;
  if (shared && adopt_shared(s.identity, &s.entries)) {
    if (f) sclose(f);
    return 0;
  }
  std::string text;
  if (f) {
    char buf[4096];
    int32_t n;
    while ((n = sread(buf, sizeof buf, f)) > 0) text.append(buf, size_t(n));
    sclose(f);
  }
  std::vector<std::string> errors;
  // compnr_parse has emptied the entries by then, so each company stands for itself.
  if (compnr_parse(text, &s.entries, &errors) != 0) {
    std::string msg = std::string("\nCompany mapping ") + zre_dir() + "/lib/compnr" + al_version_string() +
                      " will be ignored.\n";
    for (const std::string& e : errors) msg += e;
    Log_mesg(LOG_HERE, "Inconsistent company mapping", 0, "%s", msg.c_str());
    kdm_errno = 401;
    return -1;
  }
  if (shared) copy_to_shared(s.identity, s.entries);
  return 0;
}

const char* compnr_map_string() {
  read_compnr_file();
  return st().identity.c_str();
}

// Does not load the file itself: before read_compnr_file has run, the list is empty.
const std::vector<compnr_entry>& compnr_entries() { return st().entries; }

const compnr_entry* compnr_map_for_table(const char* table) {
  read_compnr_file();
  std::string name(table, strnlen(table, 8));
  // The longest name wins: "tcmcs010" is tried whole, then as "tcmcs", then as "tc". The first
  // entry found decides alone, as inheritance has already brought in the pairs of shorter names.
  for (size_t len : {size_t(8), size_t(5), size_t(2)}) {
    if (name.size() < len) continue;
    std::string part = name.substr(0, len);
    for (const compnr_entry& e : st().entries)
      if (e.name == part) return &e;
  }
  return &k_default;
}

uint16_t map_compnr(const compnr_entry* e, uint16_t logical) {
  for (size_t i = e->pairs.size(); i-- > 0;)
    if (e->pairs[i].logical == logical) return e->pairs[i].physical;
  return logical;
}

const std::vector<uint16_t>* compnr_logicals(const compnr_entry* e, uint16_t physical) {
  // Null means that no other company maps to this one; the physical number itself is never in the
  // list.
  for (const compnr_reverse& r : e->reverse)
    if (r.physical == physical) return &r.logicals;
  return nullptr;
}

uint16_t get_physical_compnr(const char* table, int logical) {
  // Only full 8-character table names are accepted. Each failure returns KDM_NO_COMPANY, with the
  // reason in kdm_errno.
  if (!table || std::strlen(table) != 8) {
    kdm_errno = 102;
    return KDM_NO_COMPANY;
  }
  if (logical < 0 || logical > KDM_COMPNR_MAX) {
    kdm_errno = DBC_E_COMPNR;
    return KDM_NO_COMPANY;
  }
  return map_compnr(compnr_map_for_table(table), uint16_t(logical));
}

int send_compnr_part(al_stream* s, dbc_request_block*, void*) {
  // This call also loads the mapping, so it has to come before the entries are fetched.
  sput_string(s, compnr_map_string());
  const std::vector<compnr_entry>& list = st().entries;
  sput_long(s, uint32_t(list.size()));
  for (const compnr_entry& e : list) {
    sput_string(s, e.name.c_str());
    // Only reverse lists are sent, so pairs that map a company to itself do not reach the driver.
    sput_long(s, uint32_t(e.reverse.size()));
    for (const compnr_reverse& r : e.reverse) {
      sput_short(s, r.physical);
      sput_short(s, uint16_t(r.logicals.size()));
      for (uint16_t l : r.logicals) sput_short(s, l);
    }
  }
  return (s->flags & SF_ERR) ? -1 : 0;
}

void compnr_reset() {
  // The next lookup reads the file again; dbc_use_shm_info keeps its value.
  st() = state{};
  shm_copy_failed = false;
}
