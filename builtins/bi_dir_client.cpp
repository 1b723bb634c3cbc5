// The directory-service client over OpenLDAP's client library, loaded at
// run time: the handle table, paths, connections, the subschema's types,
// the conversion of values, and the operations behind the dir.* built-ins.
#include <ldap.h>
#include <strings.h>
#include <sys/time.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "builtins/bi_dir.h"
#include "builtins/bi_hooks.h"
#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shlib.h"

namespace {

// ---- the library ----
struct ldap_api {
  // Each pointer takes its type from the header's declaration, so calls through the table are
  // checked like direct calls while the program itself links nothing. dir_init fills the slots by
  // symbol name.
  decltype(&ldap_initialize) initialize;
  decltype(&ldap_set_option) set_option;
  decltype(&ldap_start_tls_s) start_tls_s;
  decltype(&ldap_sasl_bind_s) sasl_bind_s;
  decltype(&ldap_unbind_ext_s) unbind_ext_s;
  decltype(&ldap_search_ext_s) search_ext_s;
  decltype(&ldap_first_entry) first_entry;
  decltype(&ldap_next_entry) next_entry;
  decltype(&ldap_first_attribute) first_attribute;
  decltype(&ldap_next_attribute) next_attribute;
  decltype(&ldap_get_values_len) get_values_len;
  decltype(&ldap_value_free_len) value_free_len;
  decltype(&ldap_memfree) memfree;
  decltype(&ber_free) ber_free_;
  decltype(&ldap_msgfree) msgfree;
  decltype(&ldap_add_ext_s) add_ext_s;
  decltype(&ldap_modify_ext_s) modify_ext_s;
  decltype(&ldap_delete_ext_s) delete_ext_s;
  decltype(&ldap_err2string) err2string;
};

struct sym_ref {
  const char* name;
  void** slot;
};

// Outlives dir_exit: the module stays open across exit and init, and g_loaded alone says whether
// the client may be used.
void* g_module = nullptr;
std::string g_module_name;  // the ZRE_LDAP_LIB that g_module came from
ldap_api g_api{};
// True only after dir_init has resolved every symbol. The public operations on handles test it
// first and answer DIR_NO_LIBRARY without it.
bool g_loaded = false;

// ---- hooks and last result ----
int32_t g_last = 0;

// Keeps the code in two places: g_last, which run_search and run_write return when connect fails,
// and the hook, which dir_last_error asks first.
void set_result(int32_t code) {
  g_last = code;
  bi_sys_dir_set_error(code);
}

// ---- settings ----
std::string g_server, g_context, g_user, g_password;
// Set once the root entry has been asked, whether or not it answered, so that an empty context
// does not cost a search for every path built.
bool g_context_tried = false;

// explicit_bzero is used because a plain memset just before the string is emptied could be
// optimised away. The bytes must be overwritten while size() still covers them.
void wipe(std::string* s) {
  if (!s->empty()) explicit_bzero(s->data(), s->size());
  s->clear();
}

// ---- values, elements, lists ----
struct dir_value {
  // Holds integers and booleans; a boolean is 0 or 1 when it comes from the server.
  int32_t num = 0;
  std::string bytes;  // strings (internal text) and binary values
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct dir_element {
  std::string name;
  int32_t type = 0;
  // Chooses what dir_update_object sends. Elements read from the server start unset; adding an
  // element or storing a value sets it, and a successful write clears it.
  bool modified = false;
  std::vector<dir_value> values;
};

// Types 1 to 6 are texts, 7 is a boolean, 8 an integer and 9 a time. Whatever else turns up, 0
// included, is carried as raw bytes.
bool is_string_type(int32_t t) { return t >= 1 && t <= 6; }
bool is_int_type(int32_t t) { return t == 7 || t == 8; }
bool is_time_type(int32_t t) { return t == 9; }

// The numbers become part of the handle, above its 16 slot bits.
enum block_kind : int32_t { KIND_OBJECT = 1, KIND_SEARCH = 2, KIND_LIST = 3 };

struct row {
  std::vector<dir_element> columns;
};

// One record serves all three kinds. An object or a search does not hold its current elements
// itself: it names a second block of KIND_LIST through its list field, and callers work on the
// elements through that handle.
struct block {
  int32_t kind = 0;
  // The id the hook gave at creation; dir_free_process_handles compares it with the process that
  // is ending.
  int32_t owner = 0;
  int32_t handle = 0;
  // Null for element lists, which are released together with the object or search they belong to.
  int32_t (*free_fn)(int32_t) = nullptr;
  // object
  std::string path;
  // Set by a successful dir_get_object. dir_update_object refuses to write without it, since path
  // is then not known to name an entry.
  bool read = false;
  int32_t list = 0;
  // search
  bool executed = false;
  std::vector<row> rows;
  // Runs from -1, before the first row, to rows.size(), after the last; both ends mean that no row
  // is current.
  int64_t cursor = -1;
  // element list
  std::vector<dir_element> elements;
};

// The low half is zero, so the mask changes the kind bits and leaves the slot readable. The top
// bit is clear, so handles stay non-negative and cannot be mistaken for negative error codes.
constexpr int32_t k_mask = 0x2D4B0000;
std::array<std::unique_ptr<block>, DIR_MAX_HANDLES> g_table;

// Kind 1 in slot 5 gives 0x00010005, and with the mask 0x2D4A0005.
int32_t make_handle(int32_t kind, int slot) { return ((kind << 16) | slot) ^ k_mask; }

// Undoes make_handle: 0x2D4A0005 becomes 0x00010005, so kind 1 and slot 5. Kind and slot range are
// checked before the table is touched, and a handle of another kind gives null even when its slot
// is in use.
block* find(int32_t handle, int32_t kind) {
  if (handle < 0) return nullptr;
  uint32_t raw = static_cast<uint32_t>(handle ^ k_mask);
  uint32_t slot = raw & 0xFFFF;
  if (static_cast<int32_t>(raw >> 16) != kind || slot >= DIR_MAX_HANDLES) return nullptr;
  block* b = g_table[slot].get();
  return b && b->kind == kind && b->handle == handle ? b : nullptr;
}

// Takes the lowest free slot. The block belongs to g_table; *out is a borrowed pointer that lasts
// until the slot is dropped. A full table is reported as DIR_NO_MEMORY.
int32_t new_block(int32_t kind, int32_t (*free_fn)(int32_t), block** out) {
  for (int i = 0; i < DIR_MAX_HANDLES; i++) {
    if (g_table[i]) continue;
    auto b = std::make_unique<block>();
    b->kind = kind;
    b->handle = make_handle(kind, i);
    b->owner = bi_sys_dir_owner();
    b->free_fn = free_fn;
    *out = b.get();
    // Moving the unique_ptr does not move the block, so *out is still good on the next line.
    g_table[i] = std::move(b);
    return (*out)->handle;
  }
  return DIR_NO_MEMORY;
}

// Decodes the slot without checking the kind, so callers pass a handle that is new or that find
// has just accepted. Pointers to the block dangle afterwards.
void drop(int32_t handle) {
  uint32_t slot = static_cast<uint32_t>(handle ^ k_mask) & 0xFFFF;
  if (slot < DIR_MAX_HANDLES) g_table[slot].reset();
}

// ---- texts: internal <-> UTF-8 ----
std::string to_utf8(std::string_view text) {
  // Room for four output bytes per input byte and a few spare; the buffer is then cut to the
  // length the converter reports. A result of zero or less gives an empty string.
  std::string out(text.size() * 4 + 4, '\0');
  int32_t n = TSStssmbs_n2utf8_n(out.data(), text.data(), static_cast<int32_t>(out.size()),
                                 static_cast<int32_t>(text.size()), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string from_utf8(std::string_view text) {
  std::string out(text.size() * 4 + 4, '\0');
  int32_t n = TSSutf82tssmbs_n(out.data(), text.data(), static_cast<int32_t>(out.size()),
                               static_cast<int32_t>(text.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which bytes above 127 would be
  // where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- paths ----
struct target {
  std::string uri;  // ldap://host[:port]
  std::string dn;
};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  // The length test comes first because a string_view has no terminator that would stop
  // strncasecmp.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// "LDAP://host/dn" or "LDAP://dn": the URI of the host (the set server
// when the path names none) and the DN.
target split_path(std::string_view path) {
  target t;
  std::string_view rest = path;
  if (starts_with_nocase(rest, "ldap://")) rest.remove_prefix(7);
  std::string_view host = g_server;
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    host = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  t.uri = "ldap://" + std::string(host);
  t.dn = std::string(rest);
  return t;
}

// ---- connections ----
struct connection {
  // These two are the lookup key in connect. An anonymous connection has an empty user.
  std::string uri, user;
  LDAP* ld = nullptr;
};
std::vector<connection> g_conns;

void close_conn(connection* c) {
  // Needs g_loaded still set, so dir_exit must close its connections before it clears that flag.
  if (c->ld && g_loaded) g_api.unbind_ext_s(c->ld, nullptr, nullptr);
  c->ld = nullptr;
}

// The handle is dead after this call; callers must go back to connect for another. The loop
// returns at once because erase shifts the entries behind it.
void drop_conn(LDAP* ld) {
  for (size_t i = 0; i < g_conns.size(); i++)
    if (g_conns[i].ld == ld) {
      close_conn(&g_conns[i]);
      g_conns.erase(g_conns.begin() + static_cast<long>(i));
      return;
    }
}

// Codes that say the connection is gone or silent, rather than that the server refused the
// request. They alone lead to a second attempt.
bool transport_failure(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT; }

// Loopback hosts and local sockets carry a password bind without TLS.
bool plain_bind_allowed(std::string_view uri) {
  if (starts_with_nocase(uri, "ldapi://")) return true;
  // Relies on a scheme being present, which split_path and read_root_dse both put there.
  std::string_view host = uri.substr(uri.find("://") + 3);
  // Tested before the port is cut off, since an IPv6 address contains colons itself.
  if (host.starts_with("[::1]")) return true;
  size_t colon = host.find(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  // Compares the literal address, with any port already removed. A name such as localhost does not
  // match and goes through StartTLS.
  return host == "127.0.0.1";
}

// The bound connection of a URI for the current user: null with the result
// code stored when it cannot be opened or bound.
LDAP* connect(const std::string& uri) {
  // Without a password the bind is anonymous and g_user is ignored, so the connection is filed
  // under the empty user.
  const std::string& user = g_password.empty() ? std::string() : g_user;
  // The password is not part of the key. That holds because dir_set_server closes every connection
  // whenever credentials are set.
  for (connection& c : g_conns)
    if (c.uri == uri && c.user == user && c.ld) return c.ld;
  LDAP* ld = nullptr;
  // This only creates the handle; the network is first used by StartTLS or the bind, so the
  // options below are in force by then.
  int rc = g_api.initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS) {
    set_result(rc);
    return nullptr;
  }
  // StartTLS is an extended operation, which exists only from protocol version 3 on.
  int version = LDAP_VERSION3;
  g_api.set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Otherwise the library would follow referrals to other servers by itself.
  g_api.set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Ten seconds, both for reaching the server and for waiting on a synchronous reply, so a silent
  // server cannot hold the caller for good.
  timeval tv{10, 0};
  g_api.set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  g_api.set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  // Left empty, with a null name in the bind, this makes an anonymous bind.
  berval cred{0, nullptr};
  std::string utf_user;
  if (!g_password.empty()) {
    // The order is the point: TLS must be up before the bind sends the password. When StartTLS
    // fails the connection is given up and not used in the clear.
    if (!plain_bind_allowed(uri)) {
      rc = g_api.start_tls_s(ld, nullptr, nullptr);
      if (rc != LDAP_SUCCESS) {
        Log_mesg(LOG_HERE, "dir", 0, "StartTLS to %s failed (%d): no password bind without TLS", uri.c_str(), rc);
        g_api.unbind_ext_s(ld, nullptr, nullptr);
        set_result(rc);
        return nullptr;
      }
    }
    utf_user = to_utf8(g_user);
    // Borrows the buffer of g_password, which is enough because the bind below is synchronous.
    cred.bv_val = g_password.data();
    cred.bv_len = g_password.size();
  }
  rc = g_api.sasl_bind_s(ld, utf_user.empty() ? nullptr : utf_user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                         nullptr, nullptr);
  if (rc != LDAP_SUCCESS) {
    // The handle is not in g_conns yet, so nobody else would release it.
    g_api.unbind_ext_s(ld, nullptr, nullptr);
    set_result(rc);
    return nullptr;
  }
  g_conns.push_back({uri, user, ld});
  return ld;
}

// ---- searches on the wire ----
// Runs a search on the connection of uri, reconnecting once after a
// transport failure. The result code (stored) and *res on success.
int run_search(const std::string& uri, const std::string& dn, int scope, const char* filter, char** attrs,
               LDAPMessage** res, bool* bound) {
  *res = nullptr;
  *bound = false;
  // A kept connection may have been closed by the server since its last use. The first transport
  // failure drops it and connect opens a new one; the second attempt returns whatever it gets.
  for (int attempt = 0; attempt < 2; attempt++) {
    LDAP* ld = connect(uri);
    // *bound stays false only if the first connect fails. When the reconnection fails it is
    // already true, so callers report DIR_OP_FAILED and not DIR_BIND_FAILED.
    if (!ld) return g_last;
    *bound = true;
    std::string udn = to_utf8(dn);
    int rc = g_api.search_ext_s(ld, udn.c_str(), scope, filter, attrs, 0, nullptr, nullptr, nullptr, 0, res);
    if (transport_failure(rc) && attempt == 0) {
      // A search that fails can still hand back a message. It is freed here because the next
      // attempt overwrites *res; after the last attempt the caller frees it.
      if (*res) g_api.msgfree(*res);
      *res = nullptr;
      drop_conn(ld);
      continue;
    }
    set_result(rc);
    return rc;
  }
  return g_last;
}

// A write on the connection of uri, with one reconnection.
template <typename Op>
int run_write(const std::string& uri, bool* bound, Op op) {
  *bound = false;
  // op can run twice, on different connections, so whatever it captures (the DN, the modification
  // arrays) must survive the first call unchanged.
  for (int attempt = 0; attempt < 2; attempt++) {
    LDAP* ld = connect(uri);
    if (!ld) return g_last;
    *bound = true;
    int rc = op(ld);
    if (transport_failure(rc) && attempt == 0) {
      drop_conn(ld);
      continue;
    }
    set_result(rc);
    return rc;
  }
  return g_last;
}

// ---- the subschema: attribute name -> type, once per server ----
struct schema {
  // Set before the subschema is asked, so a server that fails to deliver it is not asked again
  // until dir_exit clears the table; its attributes then resolve to type 0, objectClass excepted.
  bool read = false;
  std::map<std::string, dir_attr_def> by_name;
};
std::map<std::string, schema> g_schemas;

// Expects the name in lower case. A definition without a syntax inherits it: if "cn" has none and
// names "name" as its superior, the loop goes on with "name" and uses the syntax found there.
// Unknown names and chains that end without a syntax give 0, raw bytes.
int32_t resolve_type(const schema& s, const std::string& name) {
  // Fixed as a string type, so object classes are readable even when no subschema could be read.
  if (name == "objectclass") return 6;
  std::string n = name;
  // The bound ends the walk if definitions name each other in a circle.
  for (int depth = 0; depth < 16; depth++) {
    auto it = s.by_name.find(n);
    if (it == s.by_name.end()) return 0;
    const dir_attr_def& d = it->second;
    if (!d.syntax.empty()) {
      // The equality rule may be inherited too: look along the chain.
      std::string eq = d.equality;
      std::string sup = d.sup;
      // Starts from the definition that had the syntax and climbs until a rule appears. A missing
      // superior is no error: the syntax alone then goes to dir_type_of_syntax.
      for (int k = 0; eq.empty() && !sup.empty() && k < 16; k++) {
        auto up = s.by_name.find(sup);
        if (up == s.by_name.end()) break;
        eq = up->second.equality;
        sup = up->second.sup;
      }
      return dir_type_of_syntax(d.syntax, eq);
    }
    if (d.sup.empty()) return 0;
    n = d.sup;
  }
  return 0;
}

std::string first_value(LDAPMessage* entry, LDAP* ld, const char* attr) {
  std::string out;
  berval** v = g_api.get_values_len(ld, entry, attr);
  // Copied by length before the values are freed, so the result does not depend on the message. A
  // missing attribute gives an empty string.
  if (v && v[0]) out.assign(v[0]->bv_val, v[0]->bv_len);
  if (v) g_api.value_free_len(v);
  return out;
}

// Finds an open connection but does not make one. The URI suffices as key, because changing the
// user empties g_conns. Callers use it after a search to get the handle for reading the message.
LDAP* conn_of(const std::string& uri) {
  for (connection& c : g_conns)
    if (c.uri == uri && c.ld) return c.ld;
  return nullptr;
}

const schema& schema_of(const std::string& uri) {
  // References into a std::map stay valid when other servers are added, so callers may hold the
  // result.
  schema& s = g_schemas[uri];
  if (s.read) return s;
  s.read = true;
  LDAPMessage* res = nullptr;
  bool bound = false;
  const char* root_attrs[] = {"subschemaSubentry", nullptr};
  // Used when the root entry does not name its subschema entry.
  std::string base = "cn=Subschema";
  // The empty DN with base scope addresses the root entry. subschemaSubentry is an operational
  // attribute, which servers return only when it is asked for by name.
  if (run_search(uri, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(root_attrs), &res, &bound) ==
          LDAP_SUCCESS &&
      res) {
    LDAPMessage* e = g_api.first_entry(conn_of(uri), res);
    if (e) {
      std::string sub = first_value(e, conn_of(uri), "subschemaSubentry");
      if (!sub.empty()) base = sub;
    }
  }
  if (res) g_api.msgfree(res);
  res = nullptr;
  int32_t saved = g_last;
  const char* attrs[] = {"attributeTypes", nullptr};
  if (run_search(uri, base, LDAP_SCOPE_BASE, "(objectClass=subschema)", const_cast<char**>(attrs), &res, &bound) ==
          LDAP_SUCCESS &&
      res) {
    LDAP* ld = conn_of(uri);
    LDAPMessage* e = g_api.first_entry(ld, res);
    berval** v = e ? g_api.get_values_len(ld, e, "attributeTypes") : nullptr;
    for (int i = 0; v && v[i]; i++) {
      dir_attr_def d;
      // A definition that does not parse is skipped; attributes it would have named fall back to
      // type 0.
      if (!dir_parse_attr_def(std::string_view(v[i]->bv_val, v[i]->bv_len), &d)) continue;
      // One definition may carry several names, such as cn and commonName. It is stored under
      // each, so a lookup works whichever name the server returns.
      for (int k = 0; k < d.name_count; k++) s.by_name[d.names[k]] = d;
    }
    if (v) g_api.value_free_len(v);
  }
  if (res) g_api.msgfree(res);
  set_result(saved);
  return s;
}

// ---- values from and to the wire ----
bool parse_time(std::string_view s, dir_value* v) {
  int f[6];
  // Nothing is written to v unless the whole text parses.
  if (!dir_parse_time(s, f)) return false;
  v->year = static_cast<int16_t>(f[0]);
  v->month = static_cast<int16_t>(f[1]);
  v->day = static_cast<int16_t>(f[2]);
  v->hour = static_cast<int16_t>(f[3]);
  v->minute = static_cast<int16_t>(f[4]);
  v->second = static_cast<int16_t>(f[5]);
  return true;
}

dir_value value_from_wire(int32_t type, std::string_view raw) {
  dir_value v;
  if (is_string_type(type)) {
    v.bytes = from_utf8(raw);
  } else if (type == 7) {
    // Exactly "TRUE" counts as true; any other text is 0.
    v.num = raw == "TRUE" ? 1 : 0;
  } else if (type == 8) {
    // The copy supplies the terminator strtoll needs, and 24 characters are more than a 64-bit
    // number takes. Values outside 32 bits are clamped: "3000000000" becomes 2147483647. Text that
    // is no number becomes 0.
    std::string t(raw.substr(0, 24));
    char* end = nullptr;
    long long n = std::strtoll(t.c_str(), &end, 10);
    v.num = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
  } else if (is_time_type(type)) {
    // A time that cannot be read is kept as an all-zero value, so the value count still matches
    // the server's, up to the limit.
    if (!parse_time(raw, &v)) v = dir_value{};
  } else {
    v.bytes.assign(raw);
  }
  return v;
}

// The reverse of value_from_wire. The time 7:08:09 on 5 March 2024 becomes "20240305070809Z"; the
// Z marks it as UTC. Types without a conversion go out byte for byte.
std::string value_to_wire(int32_t type, const dir_value& v) {
  if (is_string_type(type)) return to_utf8(v.bytes);
  if (type == 7) return v.num ? "TRUE" : "FALSE";
  if (type == 8) return std::to_string(v.num);
  if (is_time_type(type)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", v.year, v.month, v.day, v.hour, v.minute, v.second);
    return buf;
  }
  return v.bytes;
}

// The elements of one entry, typed by the server's subschema.
std::vector<dir_element> elements_of(LDAP* ld, LDAPMessage* entry, const schema& s) {
  std::vector<dir_element> out;
  BerElement* ber = nullptr;
  // ber holds the position between calls, so each name can be freed before the next is fetched.
  // The loop runs on past DIR_MAX_ELEMENTS without storing, so that the remaining names are freed
  // too.
  for (char* a = g_api.first_attribute(ld, entry, &ber); a; a = g_api.next_attribute(ld, entry, ber)) {
    if (out.size() < DIR_MAX_ELEMENTS) {
      dir_element el;
      el.name.assign(a, std::min<size_t>(std::strlen(a), DIR_MAX_NAME));
      // Looks up the full name, even where the stored one was cut to DIR_MAX_NAME.
      el.type = resolve_type(s, lower(a));
      berval** vals = g_api.get_values_len(ld, entry, a);
      for (int i = 0; vals && vals[i] && i < DIR_MAX_VALUES; i++)
        el.values.push_back(value_from_wire(el.type, std::string_view(vals[i]->bv_val, vals[i]->bv_len)));
      if (vals) g_api.value_free_len(vals);
      out.push_back(std::move(el));
    }
    g_api.memfree(a);
  }
  // The 0 frees only the cursor; the bytes it walked belong to the message, which the caller
  // frees.
  if (ber) g_api.ber_free_(ber, 0);
  return out;
}

// LDAP modifications of elements: owners of the texts they point at.
struct mods {
  // The library wants arrays of pointers to pointers, so each layer points into the one before:
  // ptrs to mods_, mods_ to bvps and names, bvps to bvs, bvs to texts. The object must stay alive
  // and unchanged until the write has returned.
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<berval>> bvs;
  std::vector<std::vector<berval*>> bvps;
  std::vector<std::string> names;
  std::vector<LDAPMod> mods_;
  std::vector<LDAPMod*> ptrs;

  void add(const dir_element& e) {
    names.push_back(to_utf8(e.name));
    std::vector<std::string> t;
    for (const dir_value& v : e.values) t.push_back(value_to_wire(e.type, v));
    texts.push_back(std::move(t));
  }
  // Call it once, after the last add: it appends to ptrs and the value arrays, and a later add
  // could move strings that are already pointed at.
  LDAPMod** build(int op) {
    size_t n = names.size();
    bvs.resize(n);
    bvps.resize(n);
    // Sized in full before the loop, because &mods_[i] must not move while later entries are
    // filled.
    mods_.resize(n);
    for (size_t i = 0; i < n; i++) {
      for (std::string& s : texts[i]) bvs[i].push_back(berval{s.size(), s.data()});
      // Starts only when bvs[i] is complete, since a push_back there could move the bervals.
      for (berval& b : bvs[i]) bvps[i].push_back(&b);
      // The list ends in a null pointer. An element without values yields a list holding nothing
      // else, which in a replace means that the attribute is removed.
      bvps[i].push_back(nullptr);
      // The flag selects values with explicit lengths, so binary data may contain zero bytes.
      mods_[i].mod_op = op | LDAP_MOD_BVALUES;
      mods_[i].mod_type = names[i].data();
      mods_[i].mod_bvalues = bvps[i].data();
      ptrs.push_back(&mods_[i]);
    }
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

// ---- element helpers ----
block* list_of(int32_t handle) { return find(handle, KIND_LIST); }

// The pointer goes into the vector and is good only until elements are added or removed.
dir_element* element_at(block* l, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= l->elements.size()) return nullptr;
  return &l->elements[static_cast<size_t>(index)];
}

// The element and value slot for a write: value index may be the count to
// append. DIR_NO_INDEX, or 0 with *slot.
int32_t value_slot(int32_t list, int32_t element, int32_t value, dir_element** el, dir_value** slot) {
  // With two values, index 0 or 1 returns that value for overwriting, index 2 returns a null slot,
  // which tells store_value to append, and index 3 is DIR_NO_INDEX.
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, element);
  if (!e || value < 0 || static_cast<size_t>(value) > e->values.size()) return DIR_NO_INDEX;
  if (static_cast<size_t>(value) == e->values.size()) {
    // A full element can still have its values overwritten; only appending is refused.
    if (e->values.size() >= DIR_MAX_VALUES) return DIR_NO_INDEX;
    *slot = nullptr;
  } else {
    *slot = &e->values[static_cast<size_t>(value)];
  }
  *el = e;
  return 0;
}

int32_t store_value(dir_element* e, dir_value* slot, dir_value v) {
  // Replaces the whole value, so no field of the old one remains. Callers have matched the
  // element's type already.
  if (slot)
    *slot = std::move(v);
  else
    e->values.push_back(std::move(v));
  e->modified = true;
  return 0;
}

int32_t read_slot(int32_t list, int32_t element, int32_t value, const dir_element** el, const dir_value** slot) {
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, element);
  // Here an index equal to the count is refused, unlike in value_slot, as there is nothing to
  // read.
  if (!e || value < 0 || static_cast<size_t>(value) >= e->values.size()) return DIR_NO_INDEX;
  *el = e;
  *slot = &e->values[static_cast<size_t>(value)];
  return 0;
}

// ---- frees ----
int32_t free_object_block(int32_t handle);
int32_t free_search_block(int32_t handle);

// Yields both handles or neither. The outputs are written only on success, and the block remembers
// its list so that one free call releases both.
int32_t make_pair(int32_t kind, int32_t (*free_fn)(int32_t), int32_t* handle, int32_t* list) {
  block* b = nullptr;
  block* l = nullptr;
  int32_t h = new_block(kind, free_fn, &b);
  if (h < 0) return DIR_NO_MEMORY;
  int32_t lh = new_block(KIND_LIST, nullptr, &l);
  if (lh < 0) {
    drop(h);  // the half-made handle goes again
    return DIR_NO_MEMORY;
  }
  b->list = lh;
  *handle = h;
  *list = lh;
  return 0;
}

// An object or search with its element list.
int32_t free_with_list(int32_t handle, int32_t kind) {
  block* b = find(handle, kind);
  if (!b) return DIR_BAD_HANDLE;
  // The list is looked up before it is dropped, as drop itself checks no kind. It goes first
  // because b is destroyed with the second drop.
  if (find(b->list, KIND_LIST)) drop(b->list);
  drop(handle);
  return 0;
}
int32_t free_object_block(int32_t handle) { return free_with_list(handle, KIND_OBJECT); }
int32_t free_search_block(int32_t handle) { return free_with_list(handle, KIND_SEARCH); }

// The root entry's naming context of the set server.
void read_root_dse() {
  // Set before the search, so a server that does not answer is not asked again for each path.
  g_context_tried = true;
  LDAPMessage* res = nullptr;
  bool bound = false;
  std::string uri = "ldap://" + g_server;
  const char* attrs[] = {"defaultNamingContext", "namingContexts", nullptr};
  int rc = run_search(uri, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attrs), &res, &bound);
  LDAP* ld = conn_of(uri);
  LDAPMessage* e = rc == LDAP_SUCCESS && res && ld ? g_api.first_entry(ld, res) : nullptr;
  if (e) {
    std::string ctx = first_value(e, ld, "defaultNamingContext");
    // Servers without a default context still list what they hold; the first entry of that list is
    // taken.
    if (ctx.empty()) ctx = first_value(e, ld, "namingContexts");
    // Kept in internal text, because dir_path_of joins it with names from callers and the whole DN
    // is converted later.
    g_context = from_utf8(ctx);
  } else {
    // An answer without an entry has a success code, so -1 is logged in its place and shows as
    // ffffffff.
    Log_mesg(LOG_HERE, "dir", 0, "RootDSE failure: %x", static_cast<unsigned>(rc == LDAP_SUCCESS ? -1 : rc));
  }
  if (res) g_api.msgfree(res);
}

}  // namespace

// ---- life ----

int32_t dir_init() {
  // Handles given out before a repeated dir_init stop working here.
  for (auto& b : g_table) b.reset();
  g_loaded = false;
  // A library that was loaded before is taken again, unless the setting now
  // names another one.
  const char* var = std::getenv("ZRE_LDAP_LIB");
  // An unset variable and an empty one both count as no override, so switching between them does
  // not reload the library.
  std::string wanted = var && *var ? var : "";
  if (!g_module || wanted != g_module_name) {
    g_module = sli_load("libldap-2.5.so.0", "ZRE_LDAP_LIB");
    g_module_name = wanted;
  }
  if (!g_module) return DIR_NO_LIBRARY;
  const sym_ref syms[] = {
      {"ldap_initialize", reinterpret_cast<void**>(&g_api.initialize)},
      {"ldap_set_option", reinterpret_cast<void**>(&g_api.set_option)},
      {"ldap_start_tls_s", reinterpret_cast<void**>(&g_api.start_tls_s)},
      {"ldap_sasl_bind_s", reinterpret_cast<void**>(&g_api.sasl_bind_s)},
      {"ldap_unbind_ext_s", reinterpret_cast<void**>(&g_api.unbind_ext_s)},
      {"ldap_search_ext_s", reinterpret_cast<void**>(&g_api.search_ext_s)},
      {"ldap_first_entry", reinterpret_cast<void**>(&g_api.first_entry)},
      {"ldap_next_entry", reinterpret_cast<void**>(&g_api.next_entry)},
      {"ldap_first_attribute", reinterpret_cast<void**>(&g_api.first_attribute)},
      {"ldap_next_attribute", reinterpret_cast<void**>(&g_api.next_attribute)},
      {"ldap_get_values_len", reinterpret_cast<void**>(&g_api.get_values_len)},
      {"ldap_value_free_len", reinterpret_cast<void**>(&g_api.value_free_len)},
      {"ldap_memfree", reinterpret_cast<void**>(&g_api.memfree)},
      {"ber_free", reinterpret_cast<void**>(&g_api.ber_free_)},
      {"ldap_msgfree", reinterpret_cast<void**>(&g_api.msgfree)},
      {"ldap_add_ext_s", reinterpret_cast<void**>(&g_api.add_ext_s)},
      {"ldap_modify_ext_s", reinterpret_cast<void**>(&g_api.modify_ext_s)},
      {"ldap_delete_ext_s", reinterpret_cast<void**>(&g_api.delete_ext_s)},
      {"ldap_err2string", reinterpret_cast<void**>(&g_api.err2string)},
  };
  // All or nothing: if one symbol is missing the module is closed and the table zeroed. With
  // g_module null again, the next dir_init makes a new attempt.
  for (const sym_ref& s : syms) {
    *s.slot = sli_symbol(g_module, s.name);
    if (!*s.slot) {
      sli_close(g_module);
      g_module = nullptr;
      g_api = ldap_api{};
      return DIR_NO_LIBRARY;
    }
  }
  g_loaded = true;
  char server[256] = "";
  // Without the setting g_server keeps its value, for instance one given earlier through
  // dir_set_server.
  if (al_reg_query("Services\\Directory", "DomainController", server, 255)) g_server = server;
  // The context belongs to a server, so it is read anew. If that fails it is only logged; dir_init
  // still succeeds, with an empty context.
  g_context.clear();
  g_context_tried = false;
  // Without a server there is nothing to ask: the context waits for one.
  if (!g_server.empty()) read_root_dse();
  return 0;
}

void dir_exit() {
  for (auto& b : g_table) b.reset();
  // Must come before g_loaded is cleared below, or close_conn would skip the unbind.
  for (connection& c : g_conns) close_conn(&c);
  g_conns.clear();
  g_schemas.clear();
  wipe(&g_password);
  wipe(&g_user);
  // The library stays mapped: its global state cannot be given back, and a
  // later dir_init takes it again.
  g_loaded = false;
}

void dir_free_process_handles(int32_t pid) {
  for (int i = 0; i < DIR_MAX_HANDLES; i++) {
    block* b = g_table[i].get();
    // Lists have no free_fn and go with their owner. Freeing one block can empty a later slot as
    // well, which is why each slot is read afresh in the loop.
    if (b && b->owner == pid && b->free_fn) b->free_fn(b->handle);
  }
}

// ---- settings ----
void dir_set_server(std::string_view server, std::string_view context, std::string_view user,
                    std::string_view password) {
  std::string s(server.substr(0, 254));
  // Only another server allows a new root query. Setting the same one again with an empty context
  // does not repeat a query already made.
  if (s != g_server) {
    g_server = s;
    g_context_tried = false;
  }
  g_context.assign(context.substr(0, 254));
  // New credentials bind anew: a connection bound with the old ones must
  // not stand in for them.
  for (connection& c : g_conns) close_conn(&c);
  g_conns.clear();
  // The old texts are zeroed before assign, which could otherwise leave them behind in a released
  // or longer buffer.
  wipe(&g_user);
  wipe(&g_password);
  g_user.assign(user.substr(0, 511));
  g_password.assign(password.substr(0, 511));
}

std::string dir_path_of(std::string_view name) {
  // A slash marks a complete path, which is passed through without adding server or context.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  // Catches up on the context when the server was set after dir_init, at most once per server.
  if (g_loaded && g_context.empty() && !g_context_tried && !g_server.empty()) read_root_dse();
  std::string p = "LDAP://";
  if (!g_server.empty()) p += g_server + "/";
  if (!name.empty()) {
    p += name;
    if (!g_context.empty()) p += ",";
  }
  p += g_context;
  return p;
}

// Tests by really reading an entry below the context with a temporary object. The answer is 0 as
// well when the handle table is full, and the last result changes as with any other read.
int32_t dir_is_available() {
  if (!g_loaded) return 0;
  int32_t obj = 0, list = 0;
  if (dir_init_object(&obj, &list) != 0) return 0;
  int32_t rc = dir_get_object(obj, "cn=Services,cn=Configuration");
  free_object_block(obj);
  return rc == 0 ? 1 : 0;
}

int32_t dir_last_error(std::string* text) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  int32_t code = bi_sys_dir_get_error();
  // The hook's code wins; g_last serves when the hook reports none.
  if (code == 0) code = g_last;
  const char* t = g_api.err2string(code);
  if (!t || !*t || std::strcmp(t, "Unknown error") == 0) t = "No error description available.";
  std::string s(t);
  // The text ends at the first carriage return, so callers get a single line.
  size_t cr = s.find('\r');
  if (cr != std::string::npos) s.resize(cr);
  *text = s.substr(0, 4095);
  return code;
}

// ---- objects ----
int32_t dir_init_object(int32_t* object, int32_t* list) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  return make_pair(KIND_OBJECT, free_object_block, object, list);
}

int32_t dir_free_object(int32_t object) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  return free_object_block(object);
}

int32_t dir_clear_object(int32_t object) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(object, KIND_OBJECT);
  if (!b) return DIR_BAD_HANDLE;
  block* l = list_of(b->list);
  if (!l) return DIR_NO_LIST;
  // Object and list handles both stay valid. Only the contents go, and an update is refused until
  // the next read.
  l->elements.clear();
  b->path.clear();
  b->read = false;
  return 0;
}

int32_t dir_get_object(int32_t object, std::string_view name) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(object, KIND_OBJECT);
  if (!b) return DIR_BAD_HANDLE;
  block* l = list_of(b->list);
  if (!l) return DIR_NO_LIST;
  std::string path = dir_path_of(name);
  target t = split_path(path);
  LDAPMessage* res = nullptr;
  bool bound = false;
  // A null attribute list asks for all user attributes.
  int rc = run_search(t.uri, t.dn, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, &res, &bound);
  int32_t out = 0;
  // Tells a server that could not be reached or bound from one that answered with an error. Either
  // way the list keeps its earlier elements.
  if (!bound) {
    out = DIR_BIND_FAILED;
  } else if (rc != LDAP_SUCCESS || !res || !g_api.first_entry(conn_of(t.uri), res)) {
    out = DIR_OP_FAILED;
  } else {
    const schema& s = schema_of(t.uri);
    // Fetched after schema_of, which may run searches of its own and replace the connection on the
    // way.
    LDAP* ld = conn_of(t.uri);
    l->elements = elements_of(ld, g_api.first_entry(ld, res), s);
    // The expanded path is kept, so a later update goes to the entry that was read even if the
    // default context has changed since.
    b->path = path;
    b->read = true;
  }
  if (res) g_api.msgfree(res);
  return out;
}

int32_t dir_create_object(int32_t object, std::string_view container, std::string_view relative) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(object, KIND_OBJECT);
  if (!b) return DIR_BAD_HANDLE;
  block* l = list_of(b->list);
  if (!l) return DIR_NO_LIST;
  if (relative.empty()) return DIR_BAD_HANDLE;
  mods m;
  for (const dir_element& e : l->elements)
    if (!e.values.empty()) m.add(e);
  LDAPMod** attrs = m.build(LDAP_MOD_ADD);
  target t = split_path(dir_path_of(container));
  // Relative name "cn=a" and container DN "dc=b" give "cn=a,dc=b".
  std::string dn = to_utf8(std::string(relative) + (t.dn.empty() ? "" : "," + t.dn));
  bool bound = false;
  int rc = run_write(t.uri, &bound,
                     [&](LDAP* ld) { return g_api.add_ext_s(ld, dn.c_str(), attrs, nullptr, nullptr); });
  if (!bound) return DIR_BIND_FAILED;
  if (rc != LDAP_SUCCESS) return DIR_OP_FAILED;
  // The object is not tied to the new entry: it must be read with dir_get_object before it can be
  // updated.
  b->path.clear();
  b->read = false;
  for (dir_element& e : l->elements) e.modified = false;
  return 0;
}

int32_t dir_update_object(int32_t object) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(object, KIND_OBJECT);
  if (!b) return DIR_BAD_HANDLE;
  block* l = list_of(b->list);
  if (!l) return DIR_NO_LIST;
  if (!b->read) return DIR_BIND_FAILED;
  mods m;
  for (const dir_element& e : l->elements)
    if (e.modified) m.add(e);
  // Nothing was changed, so the call succeeds without using the network.
  if (m.names.empty()) return 0;
  // Replace sets the full list of values of each modified attribute. An element just added and
  // left without values therefore deletes that attribute, while one taken out of the list with
  // dir_remove_element is simply not sent.
  LDAPMod** changes = m.build(LDAP_MOD_REPLACE);
  target t = split_path(b->path);
  std::string dn = to_utf8(t.dn);
  bool bound = false;
  int rc = run_write(t.uri, &bound,
                     [&](LDAP* ld) { return g_api.modify_ext_s(ld, dn.c_str(), changes, nullptr, nullptr); });
  if (!bound) return DIR_BIND_FAILED;
  if (rc != LDAP_SUCCESS) return DIR_OP_FAILED;
  // Cleared only after success, so a repeated call after a failure sends the same changes again.
  for (dir_element& e : l->elements) e.modified = false;
  return 0;
}

int32_t dir_remove_object(std::string_view name) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  // The parent is the path up to its last slash plus what follows the first
  // comma after it; the relative name lies between.
  std::string path = dir_path_of(name);
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t comma = path.find(',', start);
  std::string relative = path.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
  std::string parent = path.substr(0, start) + (comma == std::string::npos ? "" : path.substr(comma + 1));
  if (relative.empty()) return DIR_BAD_HANDLE;
  target t = split_path(parent);
  std::string dn = to_utf8(relative + (t.dn.empty() ? "" : "," + t.dn));
  bool bound = false;
  int rc = run_write(t.uri, &bound, [&](LDAP* ld) { return g_api.delete_ext_s(ld, dn.c_str(), nullptr, nullptr); });
  if (!bound) return DIR_BIND_FAILED;
  return rc == LDAP_SUCCESS ? 0 : DIR_OP_FAILED;
}

// ---- searches ----
int32_t dir_init_search(int32_t* search, int32_t* list) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  return make_pair(KIND_SEARCH, free_search_block, search, list);
}

int32_t dir_free_search(int32_t search) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  return free_search_block(search);
}

int32_t dir_execute_search(int32_t search, std::string_view base, std::string_view filter, std::string_view attributes,
                           int32_t flags) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(search, KIND_SEARCH);
  if (!b) return DIR_BAD_HANDLE;
  // The previous result is dropped before anything can fail, so after a failed search there are no
  // rows to fetch.
  b->executed = false;
  b->rows.clear();
  b->cursor = -1;
  // Asynchronous and sorted searches change nothing here; aliases are never
  // dereferenced and referrals never chased.
  int scope = LDAP_SCOPE_SUBTREE;
  // Two bits select the scope; neither or both of them set means the whole subtree.
  switch (flags & 0x30000) {
    case 0x10000: scope = LDAP_SCOPE_BASE; break;
    case 0x20000: scope = LDAP_SCOPE_ONELEVEL; break;
    default: break;
  }
  std::vector<std::string> names;
  std::string_view rest = attributes;
  while (!rest.empty()) {
    // Cuts the list at commas and trims blanks: " cn, sn," gives "cn" and "sn". Empty parts are
    // skipped, and a list with nothing in it asks for all attributes.
    size_t c = rest.find(',');
    std::string_view part = rest.substr(0, c);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) names.push_back(to_utf8(part));
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  std::vector<char*> attrs;
  // Pointers are taken only now that names has stopped growing, since growth would move the
  // strings.
  for (std::string& n : names) attrs.push_back(n.data());
  attrs.push_back(nullptr);
  std::string f = to_utf8(filter.empty() ? std::string_view("(objectClass=*)") : filter);
  target t = split_path(dir_path_of(base));
  LDAPMessage* res = nullptr;
  bool bound = false;
  int rc = run_search(t.uri, t.dn, scope, f.c_str(), names.empty() ? nullptr : attrs.data(), &res, &bound);
  // Hitting the size limit is not treated as a failure below: the entries that did arrive become
  // rows.
  int32_t out = 0;
  if (!bound) {
    out = DIR_BIND_FAILED;
  } else if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    out = DIR_OP_FAILED;
  } else {
    const schema& s = schema_of(t.uri);
    // Asked for after schema_of, for the same reason as in dir_get_object.
    LDAP* ld = conn_of(t.uri);
    for (LDAPMessage* e = res ? g_api.first_entry(ld, res) : nullptr; e; e = g_api.next_entry(ld, e))
      b->rows.push_back({elements_of(ld, e, s)});
    b->executed = true;
  }
  if (res) g_api.msgfree(res);
  return out;
}

int32_t dir_abandon_search(int32_t search) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(search, KIND_SEARCH);
  if (!b) return DIR_BAD_HANDLE;
  if (!b->executed) return DIR_NO_LIST;
  // executed stays set, so dir_get_row then answers DIR_NO_MORE_ROWS and not DIR_NO_LIST.
  b->rows.clear();
  b->cursor = -1;
  return 0;
}

int32_t dir_get_row(int32_t search, int direction) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* b = find(search, KIND_SEARCH);
  if (!b) return DIR_BAD_HANDLE;
  block* l = list_of(b->list);
  if (!l) return DIR_NO_LIST;
  // Emptied before any further check, so that after a failed step the list does not still show the
  // previous row.
  l->elements.clear();
  if (!b->executed) return DIR_NO_LIST;
  int64_t n = static_cast<int64_t>(b->rows.size());
  // Direction 0 goes to the first row, anything else is a step from the cursor. With three rows,
  // +1 from -1 gives row 0, and +1 from row 2 gives 3, no more rows. The clamping keeps it at 3 on
  // further steps, so a single -1 returns to row 2.
  int64_t c = direction == 0 ? 0 : b->cursor + direction;
  if (c < -1) c = -1;
  if (c > n) c = n;
  b->cursor = c;
  if (c < 0 || c >= n) return DIR_NO_MORE_ROWS;
  // A copy: edits through the list handle leave the stored row as it was.
  l->elements = b->rows[static_cast<size_t>(c)].columns;
  return 0;
}

// ---- elements and values ----
int32_t dir_element_count(int32_t list) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  return l ? static_cast<int32_t>(l->elements.size()) : DIR_BAD_HANDLE;
}

int32_t dir_element_name(int32_t list, int32_t index, std::string* name) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, index);
  if (!e) return DIR_NO_INDEX;
  *name = e->name;
  return static_cast<int32_t>(name->size());
}

int32_t dir_element_type(int32_t list, int32_t index) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, index);
  return e ? e->type : DIR_NO_INDEX;
}

int32_t dir_value_count(int32_t list, int32_t index) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, index);
  return e ? static_cast<int32_t>(e->values.size()) : DIR_NO_INDEX;
}

int32_t dir_add_element(int32_t list, std::string_view name, int32_t type) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  // An empty or overlong name is answered with the same code as a bad handle.
  if (!l || name.empty() || name.size() > DIR_MAX_NAME) return DIR_BAD_HANDLE;
  if (l->elements.size() >= DIR_MAX_ELEMENTS) return DIR_LIST_FULL;
  dir_element e;
  e.name.assign(name);
  // Taken as given and not compared with the subschema. It decides which setters accept the
  // element and how its values are written.
  e.type = type;
  e.modified = true;
  l->elements.push_back(std::move(e));
  return static_cast<int32_t>(l->elements.size() - 1);
}

int32_t dir_remove_element(int32_t list, int32_t index) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  if (!element_at(l, index)) return DIR_NO_INDEX;
  // Later elements move down by one, so indexes a caller holds beyond this one must be looked up
  // again.
  l->elements.erase(l->elements.begin() + index);
  return 0;
}

int32_t dir_find_element(int32_t list, std::string_view name) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  for (size_t i = 0; i < l->elements.size(); i++)
    if (l->elements[i].name == name) return static_cast<int32_t>(i);
  return DIR_NOT_FOUND;
}

int32_t dir_get_value_int(int32_t list, int32_t element, int32_t value, int32_t* out) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  const dir_element* e;
  const dir_value* v;
  if (int32_t rc = read_slot(list, element, value, &e, &v)) return rc;
  // Booleans are read here too, as 0 or 1.
  if (!is_int_type(e->type)) return DIR_WRONG_TYPE;
  *out = v->num;
  return 0;
}

int32_t dir_get_value_str(int32_t list, int32_t element, int32_t value, std::string* out) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  const dir_element* e;
  const dir_value* v;
  if (int32_t rc = read_slot(list, element, value, &e, &v)) return rc;
  if (!is_string_type(e->type)) return DIR_WRONG_TYPE;
  *out = v->bytes.substr(0, 4095);
  // The length after the cut to 4095 bytes, not that of the stored value.
  return static_cast<int32_t>(out->size());
}

int32_t dir_get_value_time(int32_t list, int32_t element, int32_t value, int32_t* seconds, int32_t* day) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  const dir_element* e;
  const dir_value* v;
  if (int32_t rc = read_slot(list, element, value, &e, &v)) return rc;
  if (!is_time_type(e->type)) return DIR_WRONG_TYPE;
  int32_t d = date_to_daynum(v->year, v->month, v->day);
  // The all-zero value of an unreadable time is rejected here if it has no day number. Otherwise
  // the clock part becomes seconds since midnight: 7:08:09 is 25200 + 480 + 9 = 25689.
  if (d < 0) return DIR_WRONG_TYPE;
  *day = d;
  *seconds = v->hour * 3600 + v->minute * 60 + v->second;
  return 0;
}

int32_t dir_get_value_named(int32_t list, int32_t element, std::string_view name, std::string* out) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, element);
  if (!e) return DIR_NO_INDEX;
  if (!is_string_type(e->type)) return DIR_WRONG_TYPE;
  for (const dir_value& v : e->values) {
    std::string_view s = v.bytes;
    // Looks for values of the form name=rest. "port" finds "port=80" and returns "80" but does not
    // match "portal=1", because the equals sign must follow directly. The size test keeps that
    // index inside the text.
    if (s.size() > name.size() && s.starts_with(name) && s[name.size()] == '=') {
      *out = std::string(s.substr(name.size() + 1)).substr(0, 4095);
      return static_cast<int32_t>(out->size());
    }
  }
  return DIR_NOT_FOUND;
}

int32_t dir_set_value_int(int32_t list, int32_t element, int32_t value, int32_t v) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  dir_element* e;
  dir_value* slot;
  if (int32_t rc = value_slot(list, element, value, &e, &slot)) return rc;
  if (!is_int_type(e->type)) return DIR_WRONG_TYPE;
  dir_value nv;
  // For a boolean any number but 0 is sent as TRUE.
  nv.num = v;
  return store_value(e, slot, std::move(nv));
}

int32_t dir_set_value_str(int32_t list, int32_t element, int32_t value, std::string_view text) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  dir_element* e;
  dir_value* slot;
  if (int32_t rc = value_slot(list, element, value, &e, &slot)) return rc;
  if (!is_string_type(e->type)) return DIR_WRONG_TYPE;
  dir_value nv;
  // Stays in internal text; the conversion to UTF-8 happens when the element is written.
  nv.bytes.assign(text);
  return store_value(e, slot, std::move(nv));
}

int32_t dir_set_value_time(int32_t list, int32_t element, int32_t value, int32_t seconds, int32_t day) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  dir_element* e;
  dir_value* slot;
  if (int32_t rc = value_slot(list, element, value, &e, &slot)) return rc;
  if (!is_time_type(e->type)) return DIR_WRONG_TYPE;
  int32_t y, m, d;
  // Accepts 0 to 86399, the seconds of one day, and a day number that converts to a date. The
  // element is untouched if either is out of range.
  if (seconds < 0 || seconds >= 86400 || daynum_to_date(day, &y, &m, &d) != 0) return DIR_WRONG_TYPE;
  dir_value nv;
  nv.year = static_cast<int16_t>(y);
  nv.month = static_cast<int16_t>(m);
  nv.day = static_cast<int16_t>(d);
  nv.hour = static_cast<int16_t>(seconds / 3600);
  // For 25689 the hour is 7, the minute 428 % 60 = 8 and the second 9.
  nv.minute = static_cast<int16_t>(seconds / 60 % 60);
  nv.second = static_cast<int16_t>(seconds % 60);
  return store_value(e, slot, std::move(nv));
}

int32_t dir_set_value_named(int32_t list, int32_t element, std::string_view name, std::string_view value) {
  if (!g_loaded) return DIR_NO_LIBRARY;
  block* l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  dir_element* e = element_at(l, element);
  if (!e) return DIR_NO_INDEX;
  if (!is_string_type(e->type)) return DIR_WRONG_TYPE;
  if (name.empty()) return DIR_BAD_HANDLE;
  std::string text = std::string(name) + "=" + std::string(value);
  // The first value with this name is overwritten in place, so its position stays the same;
  // without a match the text is appended.
  for (dir_value& v : e->values) {
    std::string_view s = v.bytes;
    if (s.size() > name.size() && s.starts_with(name) && s[name.size()] == '=') {
      v.bytes = text;
      e->modified = true;
      return 0;
    }
  }
  // The limit is checked here because this path does not go through value_slot.
  if (e->values.size() >= DIR_MAX_VALUES) return DIR_NO_INDEX;
  dir_value nv;
  nv.bytes = std::move(text);
  return store_value(e, nullptr, std::move(nv));
}
