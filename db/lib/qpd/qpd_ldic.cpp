// The table-to-driver mapping: the table-definition files of this machine
// and of the machines they hand on to, parsed line by line as far as the
// look-ups need, and the server records the database client starts drivers
// from.
#include "db/lib/qpd/qpd_ldic.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"

namespace {

// Works out which database drivers serve a table for a company. table_drivers takes the list given
// to server_spec, or else the first matching entry of the local file, and build_items replaces
// references to other machines by what their files say. Files are read on first need and parsed
// only as far as a look-up gets. In a driver list, next_item links drivers that belong together
// and next_alt links alternatives for one of them. Files, server records and nodes live in the one
// state behind st(), and pointers handed out stay valid until tabledef_forget.
struct td_entry {
  std::string tables;
  std::string companies;
  dd_driver_node* drivers;
};

// One table-definition file: its text, how far it is parsed, its entries.
struct td_file {
  std::string host;  // empty for the local file
  // Set by the attempt to load, even when the open fails; failed tells the two apart.
  bool loaded = false;
  bool failed = false;
  std::string text;
  // Start of the first line not yet parsed.
  size_t pos = 0;
  // Set at the end of the text, and also by a line that lacks its two colons.
  bool done = false;
  // A deque, because look-ups hold pointers to entries while parsing appends more.
  std::deque<td_entry> entries;
};

// s.name and s.specs point into the two strings beside them, so a record is filled in its final
// place and must not be copied or moved.
struct server_rec {
  dd_server s{};
  std::string name;
  std::string specs;
};

// One cached name look-up. Failed ones are kept as well, with resolved false, so that they are not
// repeated for each comparison.
struct host_rec {
  std::string name;
  bool resolved = false;
  std::string canon;
  std::string addr;  // the first address's bytes
};

struct state {
  td_file local;
  std::map<std::string, td_file> remote;  // by host
  // Deques here too: records and nodes are linked by address, and appending to a deque leaves
  // existing elements where they are.
  std::deque<server_rec> servers;
  std::deque<dd_driver_node> nodes;
  dd_server* head = nullptr;
  dd_driver_node* spec_list = nullptr;
  // Kept apart from spec_list, since a given specification may parse to an empty list and still
  // replaces the files.
  bool spec_given = false;
  host_rec hosts[32];
  // The slot of hosts to be overwritten next.
  int next_host = 0;
  std::string local_host;
  std::string identity;
};

state& st() {
  static state s;
  return s;
}

// ---- names ----

struct driver_kind {
  const char* prefix;
  uint32_t type;
};
// Names are matched by prefix and the first hit wins, so a longer name must stand before its own
// prefix: with kelro ahead of kelro_tp, the latter would get 0x09 instead of 0x19.
constexpr driver_kind k_kinds[] = {
    {"tesk", 0x19},     {"kelro_tp", 0x19}, {"norud", 0x09}, {"kelro", 0x09}, {"oracle", 0x22}, {"informix", 0x2a},
    {"sybase", 0x2a},   {"audit", 0x30},    {"db2", 0x12},   {"msql", 0x32},  {"nssql", 0x3a},
};

// type may be null when only the yes or no matters.
bool known_driver(const std::string& name, uint32_t* type) {
  for (const driver_kind& k : k_kinds)
    if (name.compare(0, std::strlen(k.prefix), k.prefix) == 0) {
      if (type) *type = k.type;
      return true;
    }
  return false;
}

// A name that starts with no known driver is a reference to a machine, unless it has a '!': "m1"
// gives DDS_REMOTE_REF, "m1!audit" 0xb0 and "m1!other" 0x80.
uint32_t type_of_name(const std::string& name) {
  uint32_t type;
  if (known_driver(name, &type)) return type;
  size_t bang = name.find('!');
  if (bang == std::string::npos) return DDS_REMOTE_REF;
  return name.compare(bang + 1, 5, "audit") == 0 ? 0xb0 : 0x80;
}

// A reference to another machine's file, as the local file names it.
bool is_remote_ref(const dd_server* s) { return (s->type & DDS_KIND) == DDS_REMOTE_REF && !(s->type & DDS_REMOTE_MACHINE); }
bool is_audit(const dd_server* s) { return (s->type & DDS_KIND) == DDS_AUDIT; }

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// ---- hosts ----

host_rec& resolve(const std::string& name) {
  state& s = st();
  for (host_rec& h : s.hosts)
    if (!h.name.empty() && strcasecmp(h.name.c_str(), name.c_str()) == 0) return h;
  // The slots are used in turn, so the 33rd different name replaces the first.
  host_rec& h = s.hosts[s.next_host];
  s.next_host = (s.next_host + 1) % 32;
  // Clears what the slot's previous name left behind, which would otherwise survive a failed
  // look-up.
  h = host_rec{};
  h.name = name;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
    h.resolved = true;
    // The canonical name can be missing from the result; the name asked for then stands in.
    h.canon = res->ai_canonname ? res->ai_canonname : name;
    const sockaddr* sa = res->ai_addr;
    if (sa->sa_family == AF_INET)
      h.addr.assign(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr), 4);
    else if (sa->sa_family == AF_INET6)
      h.addr.assign(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr), 16);
    // Canonical name and address bytes have been copied by now, so the result list can go.
    freeaddrinfo(res);
  }
  return h;
}

// Equal spelling, apart from case, is enough. Otherwise both names must resolve and share the
// canonical name or the first address.
bool same_host(const std::string& a, const std::string& b) {
  if (strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  // A driver name is not a machine, so no name look-up is spent on it.
  if (known_driver(a, nullptr) || known_driver(b, nullptr)) return false;
  const host_rec& ha = resolve(a);
  const host_rec& hb = resolve(b);
  if (!ha.resolved || !hb.resolved) return false;
  return strcasecmp(ha.canon.c_str(), hb.canon.c_str()) == 0 || (!ha.addr.empty() && ha.addr == hb.addr);
}

// The result is never empty: "localhost" stands in when the system gives no name.
const std::string& local_host() {
  state& s = st();
  if (s.local_host.empty()) {
    char buf[256];
    if (get_host_name(buf, sizeof buf) == 0) s.local_host = buf;
    if (s.local_host.empty()) s.local_host = "localhost";
  }
  return s.local_host;
}

// HOSTS_PATH lists the machines a request has come through, separated by colons; without the
// variable no machine counts as passed.
bool in_hosts_path(const std::string& host) {
  const char* path = std::getenv("HOSTS_PATH");
  if (!path) return false;
  std::string_view p(path);
  while (!p.empty()) {
    size_t c = p.find(':');
    std::string_view h = trim(p.substr(0, c));
    if (!h.empty() && same_host(std::string(h), host)) return true;
    if (c == std::string_view::npos) break;
    p.remove_prefix(c + 1);
  }
  return false;
}

// ---- server records ----

dd_server* new_server(const std::string& name, const std::string& specs, uint32_t type) {
  state& s = st();
  // The record is placed in the deque before its strings are set, because the pointers taken below
  // must refer to the stored strings.
  server_rec& r = s.servers.emplace_back();
  r.name = name;
  r.specs = specs;
  r.s.type = type;
  r.s.name = r.name.data();
  r.s.specs = r.specs.data();
  // New records go in front, so searches and the printed list run from newest to oldest.
  r.s.next = s.head;
  s.head = &r.s;
  return &r.s;
}

// A remote reference is found again by its name alone. Other records must also agree in specs and
// '+' mark, so one driver can have several records.
dd_server* existing_server(const std::string& name, const std::string& specs, uint32_t type, bool by_name_only) {
  for (dd_server* p = st().head; p; p = p->next) {
    if (name != p->name) continue;
    if (by_name_only || (specs == p->specs && (p->type & DDS_READ) == (type & DDS_READ))) return p;
  }
  return nullptr;
}

// The record of a driver name of a file (host empty: the local file); null
// when a remote file's reference leads back here or to a machine that the
// request has passed.
dd_server* find_server(const std::string& driver, const std::string& specs, bool plus, const std::string& host) {
  uint32_t type = type_of_name(driver) | (plus ? uint32_t(DDS_READ) : 0u);
  bool ref = (type & DDS_KIND) == DDS_REMOTE_REF;
  std::string name = driver, sp = specs;
  if (!host.empty()) {
    // With this bit set is_remote_ref is false, so build_items takes a reference found in a remote
    // file as a driver and opens no further file for it.
    type |= DDS_REMOTE_MACHINE;
    if (ref) {
      // Following the reference would send the request round in a circle, so it is dropped.
      if (same_host(driver, local_host()) || in_hosts_path(driver)) return nullptr;
      // The request goes on through the machine whose file named the reference.
      name = host + "!remote_server";
      if (!sp.empty()) sp += ',';
      sp += "HOSTS_PATH=";
      // This machine is added behind those already passed: "a:b" on machine c becomes
      // "HOSTS_PATH=a:b:c".
      if (const char* old = std::getenv("HOSTS_PATH")) {
        sp += old;
        sp += ':';
      }
      sp += local_host();
    } else {
      name = host + "!" + driver;
    }
  }
  if (dd_server* s = existing_server(name, sp, type, ref)) return s;
  return new_server(name, sp, type);
}

// Servers are shared between lists but nodes are not, since the links in a node belong to one
// list.
dd_driver_node* new_node(dd_server* s) {
  dd_driver_node& n = st().nodes.emplace_back();
  n = dd_driver_node{s, nullptr, nullptr};
  return &n;
}

// Parses a drivers field into items; an item that names no server (a
// reference that is dropped) is left out.
dd_driver_node* parse_drivers(std::string_view field, const std::string& host) {
  bool audit = false;
  field = trim(field);
  // A closing ":Y" or ":y" asks for an audit driver on top of the ones named.
  if (field.size() >= 2 && field[field.size() - 2] == ':' && (field.back() == 'Y' || field.back() == 'y')) {
    audit = true;
    field.remove_suffix(2);
  }
  // first is the list's head, item its last item, and alt the node that a following '|' continues.
  dd_driver_node *first = nullptr, *item = nullptr, *alt = nullptr;
  size_t p = 0;
  // Holds the separator in front of the current name. Starting with '&' makes the first name open
  // an item. "a+(x,y)|b&c" gives item a, marked '+', with alternative b, and then item c.
  char sep = '&';
  while (p <= field.size()) {
    size_t b = p;
    while (p < field.size() && field[p] != '+' && field[p] != '(' && field[p] != '&' && field[p] != '|') p++;
    std::string name(trim(field.substr(b, p - b)));
    bool plus = false;
    std::string specs;
    while (p < field.size() && field[p] == ' ') p++;
    if (p < field.size() && field[p] == '+') {
      plus = true;
      p++;
    }
    while (p < field.size() && field[p] == ' ') p++;
    if (p < field.size() && field[p] == '(') {
      bool quoted = false;
      for (p++; p < field.size(); p++) {
        char c = field[p];
        // Quotes are dropped from the specs, and between them a comma or a closing parenthesis is
        // ordinary text.
        if (c == '\'') {
          quoted = !quoted;
        } else if (!quoted && c == ')') {
          p++;
          break;
        } else {
          // A separating comma is stored as byte 1, which keeps it distinct from a comma inside
          // quotes.
          specs.push_back(!quoted && c == ',' ? '\x01' : c);
        }
      }
    }
    while (p < field.size() && field[p] != '&' && field[p] != '|') p++;
    if (!name.empty()) {
      if (dd_server* s = find_server(name, specs, plus, host)) {
        dd_driver_node* n = new_node(s);
        // If no earlier name was kept there is no node to continue, and the name opens an item
        // even after '|'.
        if (sep == '|' && alt) {
          alt->next_alt = n;
        } else {
          if (item) item->next_item = n;
          if (!first) first = n;
          item = n;
        }
        alt = n;
      }
    }
    // Tested before the separator is read; a separator at the very end leads to one more round
    // with an empty name, which adds nothing.
    if (p >= field.size()) break;
    sep = field[p++];
  }
  if (audit) {
    // The host goes along, so an entry in the file of m1 gets "m1!audit", not the local audit
    // driver.
    if (dd_server* s = find_server("audit", "", false, host)) {
      dd_driver_node* n = new_node(s);
      if (item) item->next_item = n;
      if (!first) first = n;
    }
  }
  return first;
}

// ---- files ----

bool user_listed(std::string_view list) {
  // Before the user is known the login name is a placeholder: no list names it.
  if (!al_user_known()) return false;
  while (true) {
    size_t c = list.find(',');
    if (trim(list.substr(0, c)) == al_cur_user) return true;
    if (c == std::string_view::npos) return false;
    list.remove_prefix(c + 1);
  }
}

// The next entry of a file; false at its end.
bool parse_next(td_file& f) {
  while (!f.done && f.pos < f.text.size()) {
    size_t end = f.text.find('\n', f.pos);
    if (end == std::string::npos) end = f.text.size();
    std::string_view line(f.text.data() + f.pos, end - f.pos);
    // Moved on before the line is looked at, so a skipped line is not read again.
    f.pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // A line starting with "{u1,u2}" holds only for the listed users; for others, or without the
    // closing brace, it is skipped.
    if (line[0] == '{') {
      size_t close = line.find('}');
      if (close == std::string_view::npos || !user_listed(line.substr(1, close - 1))) continue;
      line.remove_prefix(close + 1);
    }
    size_t c1 = line.find(':');
    size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    // Nothing after a line with fewer than two colons is parsed.
    if (c2 == std::string_view::npos) {
      f.done = true;
      break;
    }
    td_entry& e = f.entries.emplace_back();
    e.tables = trim(line.substr(0, c1));
    e.companies = trim(line.substr(c1 + 1, c2 - c1 - 1));
    // The drivers field is everything behind the second colon, so it may hold colons itself, as in
    // "ttadv:100:kelro:Y".
    e.drivers = parse_drivers(line.substr(c2 + 1), f.host);
    return true;
  }
  f.done = true;
  return false;
}

// Takes over the stream and closes it. s may be null, which records the failure.
bool load_file(td_file& f, al_stream* s, const char* path) {
  f.loaded = true;
  if (!s) {
    Log_mesg(LOG_HERE, "tabledef", 0, "%s open error %d", path, errno);
    f.failed = true;
    return false;
  }
  char buf[4096];
  int32_t n;
  while ((n = sread(buf, sizeof buf, s)) > 0) f.text.append(buf, size_t(n));
  // Ends the last line even when the file does not.
  f.text.push_back('\n');
  sclose(s);
  return true;
}

bool load_local() {
  td_file& f = st().local;
  // A file that was read is kept, so later changes to it go unseen until tabledef_forget. A failed
  // read is tried again at the next call.
  if (f.loaded && !f.failed) return true;
  f = td_file{};
  char path[64];
  std::snprintf(path, sizeof path, "lib/tabledef%s", al_version_string());
  return load_file(f, al_open_search("%s", path), path);
}

// The file of a remote reference's machine, read on first need; null (and
// the record marked) when it cannot be read.
td_file* remote_file(dd_server* s, bool read) {
  // Unlike the local file, a remote one that failed is not tried again.
  if (s->type & DDS_UNREADABLE) return nullptr;
  auto it = st().remote.find(s->name);
  if (it == st().remote.end()) {
    // With read false only files already in memory are consulted.
    if (!read) return nullptr;
    it = st().remote.emplace(s->name, td_file{}).first;
    td_file& f = it->second;
    // Must be set before any parsing: parse_drivers puts this host in front of the driver names.
    f.host = s->name;
    char path[512];
    std::snprintf(path, sizeof path, "%s%c%s/lib/tabledef%s", s->name, '!', "${ZRE}", al_version_string());
    load_file(f, sopen(path, "r"), path);
  }
  // Also reached for a file that failed earlier under another record of the same name, so that
  // this record gets the mark as well.
  if (it->second.failed) {
    s->type |= DDS_UNREADABLE;
    return nullptr;
  }
  return &it->second;
}

bool tables_match(const std::string& tables, const char* table) {
  std::string_view v(tables);
  while (true) {
    size_t c = v.find(',');
    std::string_view n = trim(v.substr(0, c));
    // A name of exactly five characters stands for every table that starts with it: "ttadv" covers
    // "ttadv100".
    if (n == "*" || n == table || (n.size() == 5 && std::strncmp(table, n.data(), 5) == 0 && std::strlen(table) >= 5))
      return true;
    if (c == std::string_view::npos) return false;
    v.remove_prefix(c + 1);
  }
}

bool companies_match(const std::string& companies, int company) {
  // An empty field or "*" covers all companies, and a negative company asks for an entry of any
  // company.
  if (companies.empty() || companies == "*" || company < 0) return true;
  std::string_view v(companies);
  while (true) {
    size_t c = v.find(',');
    std::string n(trim(v.substr(0, c)));
    // Compared as numbers, so "007" matches company 7.
    if (!n.empty() && dd_atoi(n.c_str()) == company) return true;
    if (c == std::string_view::npos) return false;
    v.remove_prefix(c + 1);
  }
}

// The first entry from *k on that serves the table and company, parsing on
// as needed; *k is left behind it.
td_entry* next_entry(td_file& f, size_t* k, const char* table, int company) {
  for (;; ++*k) {
    // parse_next adds one entry when it returns true, so entries[*k] exists after this line.
    if (*k >= f.entries.size() && !parse_next(f)) return nullptr;
    td_entry& e = f.entries[*k];
    if (tables_match(e.tables, table) && companies_match(e.companies, company)) {
      ++*k;
      return &e;
    }
  }
}

// The first match wins, so the order of lines in the file decides between overlapping entries.
td_entry* find_entry(td_file& f, const char* table, int company) {
  size_t k = 0;
  return next_entry(f, &k, table, company);
}

// A node with the given '+' mark in place of that of `n`.
dd_driver_node* with_mark(dd_driver_node* n, uint32_t mark) {
  if ((n->server->type & DDS_READ) == mark) return n;
  dd_server* s = n->server;
  uint32_t type = (s->type & ~DDS_READ) | mark;
  dd_server* r = existing_server(s->name, s->specs, type, false);
  // existing_server compares only the '+' bit of the type; a record that differs in other bits
  // will not do.
  if (!r || r->type != type) r = new_server(s->name, s->specs, type);
  // The new node has no links, and the list n comes from stays untouched.
  return new_node(r);
}

// Looks at the kind alone, so it also finds references marked DDS_REMOTE_MACHINE, which is how
// those in a remote file are stored.
dd_driver_node* remote_ref_of(dd_driver_node* list) {
  for (dd_driver_node* i = list; i; i = i->next_item)
    for (dd_driver_node* a = i; a; a = a->next_alt)
      if ((a->server->type & DDS_KIND) == DDS_REMOTE_REF) return a;
  return nullptr;
}

// The result items of a driver list for a table and company; false when an
// item has no alternative left.
bool build_items(dd_driver_node* list, const char* table, int company, std::vector<dd_driver_node*>* out) {
  for (dd_driver_node* item = list; item; item = item->next_item) {
    // Alternatives are tried in order until one is a driver or a reference whose file can be read.
    for (dd_driver_node* node = item;; node = node->next_alt) {
      if (!node) return false;
      if (!is_remote_ref(node->server)) {
        out->push_back(node);
        break;
      }
      td_file* f = remote_file(node->server, true);
      // An unreadable file moves on to the next alternative.
      if (!f) continue;
      td_entry* e = find_entry(*f, table, company);
      // The file was readable but does not serve the table: the item adds nothing, and its
      // alternatives are not tried.
      if (!e) break;
      // If the other machine passes the table on, that one reference stands for its whole entry
      // and takes the '+' mark of the local node. Otherwise all items of the entry are taken over.
      if (dd_driver_node* r = remote_ref_of(e->drivers))
        out->push_back(with_mark(r, node->server->type & DDS_READ));
      else
        for (dd_driver_node* i = e->drivers; i; i = i->next_item) out->push_back(i);
      break;
    }
  }
  return true;
}

// The last item marked '+' is preferred. Without a mark the lowest type wins, audit drivers aside,
// and the later item on a tie: types 0x22 and 0x09 give the one with 0x09. A single item is taken
// as it is, unless it is an audit driver.
dd_server* choose_read(const std::vector<dd_driver_node*>& items) {
  if (items.empty()) return nullptr;
  if (items.size() == 1) return is_audit(items[0]->server) ? nullptr : items[0]->server;
  for (size_t k = items.size(); k-- > 0;)
    if (items[k]->server->type & DDS_READ) return items[k]->server;
  dd_server* best = nullptr;
  for (size_t k = items.size(); k-- > 0;) {
    dd_server* s = items[k]->server;
    if (!is_audit(s) && (!best || s->type < best->type)) best = s;
  }
  return best;
}

void trace_drivers(const char* table, int company, const std::vector<dd_driver_node*>& items) {
  Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "Driver(s) for %s%03d, total %d:\n", table, company, int(items.size()));
  for (size_t k = 0; k < items.size(); k++)
    for (const dd_driver_node* a = items[k]; a; a = a->next_alt)
      Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", int(k + 1),
               a->server->name, a->server->specs, a->server->type, static_cast<const void*>(a));
  print_server_list();
}

// Logs, sets kdm_errno and returns -1, so callers can return its result directly.
int no_driver(const char* table, int company) {
  Log_mesg(LOG_HERE, "server_spec", 0, "no server defined for '%s%03d', cannot start driver", table, company);
  kdm_errno = 505;
  return -1;
}

}  // namespace

// The first specification stays in force until tabledef_forget and is used for all tables instead
// of the definition files; later ones are logged and ignored.
void server_spec(const char* text) {
  state& s = st();
  if (s.spec_given) {
    Log_mesg(LOG_HERE, "server_spec", 0, "Can't redefine server ('%s' ignored)", text);
    return;
  }
  if (dbg_flags & DBG_dbgsrv) Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "Specified server: %s\n", text);
  s.spec_given = true;
  s.spec_list = parse_drivers(text, "");
}

// Returns 0 with at least one item in out, or -1 with kdm_errno set. The nodes belong to the
// shared state, and the caller must not free them.
int table_drivers(const char* table, int company, std::vector<dd_driver_node*>* out) {
  out->clear();
  state& s = st();
  dd_driver_node* list = s.spec_list;
  if (!s.spec_given) {
    if (!load_local()) {
      Log_mesg(LOG_HERE, "tabledef", 0, "could not read tabledef for t%s%03d", table, company);
      kdm_errno = 505;
      return -1;
    }
    td_entry* e = find_entry(s.local, table, company);
    if (!e) return no_driver(table, company);
    list = e->drivers;
  }
  if (!build_items(list, table, company, out)) {
    // Items found before the failing one must not reach the caller.
    out->clear();
    return no_driver(table, company);
  }
  // Tables whose names start with "ttaud" get no audit driver. This comes before the test for an
  // empty result, so such a table with nothing but audit drivers fails.
  if (std::strncmp(table, "ttaud", 5) == 0)
    std::erase_if(*out, [](const dd_driver_node* n) { return is_audit(n->server); });
  if (dbg_flags & DBG_dbgsrv) trace_drivers(table, company, *out);
  if (out->empty()) return no_driver(table, company);
  return 0;
}

dd_server* get_read_driver(const char* table, int company) {
  std::vector<dd_driver_node*> items;
  if (table_drivers(table, company, &items) != 0) return nullptr;
  dd_server* s = choose_read(items);
  // Drivers exist but none can be chosen for reading, for instance when the only item is an audit
  // driver.
  if (!s) {
    Log_mesg(LOG_HERE, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table, company);
    kdm_errno = 505;
  }
  return s;
}

// Lists the machines of the table's audit drivers, separated by commas: "m1!audit" gives "m1", and
// a name without '!' gives "localhost". The text is empty when there are none.
int driver_hosts(const char* table, int company, std::string* out) {
  out->clear();
  std::vector<dd_driver_node*> items;
  if (table_drivers(table, company, &items) != 0) return -1;
  for (const dd_driver_node* n : items) {
    if (!is_audit(n->server)) continue;
    if (!out->empty()) out->push_back(',');
    const char* bang = std::strchr(n->server->name, '!');
    out->append(bang ? std::string(n->server->name, size_t(bang - n->server->name)) : std::string("localhost"));
  }
  return 0;
}

// Returns 0 when both chains of alternatives agree in order, names, specs and '+' marks, and 1
// otherwise. Other items behind next_item are not compared.
int compare_server_lists(const dd_driver_node* a, const dd_driver_node* b) {
  for (; a && b; a = a->next_alt, b = b->next_alt) {
    const dd_server *x = a->server, *y = b->server;
    if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->specs, y->specs) != 0 ||
        (x->type & DDS_READ) != (y->type & DDS_READ))
      return 1;
  }
  // A chain with nodes left over is longer, hence different.
  return a || b ? 1 : 0;
}

namespace {

bool serves(td_file& f, const char* table, const dd_server* server, int depth) {
  size_t k = 0;
  // Company -1 walks through the table's entries for all companies.
  while (td_entry* e = next_entry(f, &k, table, -1)) {
    for (dd_driver_node* i = e->drivers; i; i = i->next_item)
      for (dd_driver_node* a = i; a; a = a->next_alt) {
        if (a->server == server) return true;
        // Follows references one file deep, and only into files that have been read already, so
        // this question opens no remote file.
        if (depth == 0 && is_remote_ref(a->server))
          if (td_file* r = remote_file(a->server, false); r && serves(*r, table, server, 1)) return true;
      }
    // An entry for "*" catches every company, so look-ups do not get to the entries behind it.
    if (e->companies == "*") break;
  }
  return false;
}

}  // namespace

// Servers are compared by address, so server must be a record handed out by this module.
int is_table_driver(const char* table, const dd_server* server) {
  state& s = st();
  if (s.spec_given) {
    for (dd_driver_node* i = s.spec_list; i; i = i->next_item)
      for (dd_driver_node* a = i; a; a = a->next_alt)
        if (a->server == server) return 1;
    return 0;
  }
  if (!load_local()) return 0;
  return serves(s.local, table, server, 0) ? 1 : 0;
}

// Gives the read driver only when it is the same record for all companies. Entries for 000 and *
// that both choose S yield S; if one chooses another record, or none, the result is null.
dd_server* common_read_driver(const char* table) {
  state& s = st();
  std::vector<dd_driver_node*> lists;
  if (s.spec_given) {
    lists.push_back(s.spec_list);
  } else {
    if (!load_local()) return nullptr;
    size_t k = 0;
    while (td_entry* e = next_entry(s.local, &k, table, -1)) {
      lists.push_back(e->drivers);
      // As in serves, entries behind one for "*" are out of reach and must not spoil the result.
      if (e->companies == "*") break;
    }
  }
  dd_server* common = nullptr;
  for (dd_driver_node* list : lists) {
    std::vector<dd_driver_node*> items;
    if (!build_items(list, table, -1, &items)) return nullptr;
    dd_server* r = choose_read(items);
    if (!r || (common && r != common)) return nullptr;
    common = r;
  }
  return common;
}

uint32_t driver_type(const dd_server* server) { return server->type; }

void print_server_list() {
  Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "---------- start global server list -------------\n");
  for (const dd_server* p = st().head; p; p = p->next)
    Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "server '%s' specs '%s' server %p type 0%o\n", p->name,
             is_remote_ref(p) ? "*remote*" : p->specs, static_cast<const void*>(p), p->type);
  Log_mesg(LOG_HERE, "dbgsrv", LOG_STDERR, "--------------- end server list -----------------\n");
}

// Built on the first call and kept; the returned text belongs to the state and lasts until
// tabledef_forget.
const char* install_identity() {
  state& s = st();
  if (s.identity.empty()) s.identity = std::string(zre_dir()) + "@" + local_host() + " " + user_pacc();
  return s.identity.c_str();
}

// Drops files, host cache, identity and the given specification together. Server and node pointers
// obtained earlier are invalid afterwards.
void tabledef_forget() { st() = state{}; }
