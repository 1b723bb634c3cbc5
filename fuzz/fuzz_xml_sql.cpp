// XML SQL requests and result rows. Input: a request document, then after
// the first NUL byte the row images of the result (each column takes its
// type and element count from two bytes and its data from the bytes that
// follow). The request runs against a stand-in query layer twice, the
// second time as a paging request on the parked cursor, and the caches
// are torn down after each input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "charsets/tss_locale.h"
#include "logic/mir/mir/mr_logon.h"
#include "xml/xml_hooks.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"

namespace {

const uint8_t* g_rows;
size_t g_rows_size;
int g_handle;

struct column_spec {
  int type;
  int32_t count;
  size_t at, size;
};
column_spec g_specs[4];
int g_nspecs;
int32_t g_row;

SqlId* f_parse(const char*, int32_t) { return reinterpret_cast<SqlId*>(&g_handle); }
int32_t f_bind(SqlId*, const char*, int32_t, int32_t, const void*) { return 0; }
int32_t f_exec(SqlId*, int32_t) {
  g_row = 0;
  if (!xs_req.columns || *xs_req.columns) return 0;
  static const char* const names[] = {"t       .a", "t       .b", "u       .c", "alias"};
  size_t at = 0;
  g_nspecs = 0;
  for (int i = 0; i < 4 && at + 2 <= g_rows_size; i++) {
    column_spec& c = g_specs[g_nspecs++];
    c.type = g_rows[at] % 16;
    c.count = 1 + g_rows[at + 1] % 4;
    c.size = size_t(c.count) * (1 + g_rows[at + 1] / 4 % 12);
    at += 2;
    c.at = at;
    if (at + c.size > g_rows_size) c.size = g_rows_size - at;
    at += c.size;
    auto* col = new xmlsql_column;
    col->name = names[i];
    col->kind = i == 3 ? XS_COL_VALUE : XS_COL_TABLE;
    col->offset = i == 3 ? 0 : 9;
    col->type = uint8_t(c.type);
    col->entry = nullptr;
    col->next = *xs_req.columns;
    *xs_req.columns = col;
  }
  return 0;
}
int32_t f_fetch(SqlId*) {
  if (g_row++ >= 3) {
    kdm_errno = 110;
    return -1;
  }
  int i = g_nspecs - 1;
  for (xmlsql_column* c = xs_req.columns ? *xs_req.columns : nullptr; c && i >= 0; c = c->next, i--) {
    const column_spec& s = g_specs[i];
    xmlsql_fetch_info info{0, s.count, int32_t(g_row % 8)};
    xmlsql_put_column(c, g_rows + s.at, s.type, int32_t(s.size), &info);
  }
  return 0;
}
int32_t f_zero(SqlId*) { return 0; }
int32_t f_error(SqlId*, int32_t* n, std::string* m) {
  *n = 1;
  *m = "stand-in";
  return 0;
}
const xs_query_ops k_ops = {f_parse, f_bind, f_exec, f_fetch, f_zero, f_zero, f_error};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int once = (TSSdefault_locale(), xml_hooks_install({.query = &k_ops}), 0);
  (void)once;
  if (size > 100000) return 0;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t doc_size = nul ? size_t(nul - data) : size;
  g_rows = nul ? nul + 1 : data + size;
  g_rows_size = nul ? size - doc_size - 1 : 0;
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* root = xml_parse_string(reinterpret_cast<const char*>(data), doc_size, msg, s, nullptr);
  if (root) {
    XmlNode* req = root->first_child ? static_cast<XmlNode*>(root->first_child) : root;
    xs_caller = xs_owner{1, 1};
    xmlsql_execute(req, 100, s);
    if (xml_is_node(xml_node_id(req))) xmlsql_execute(req, 100, s);
  }
  xmlsql_cleanup();
  xml_store_destroy(s);
  return 0;
}
