// XML SQL requests: the constructor records read from a request element,
// query normalisation, the host-callback guard and the execution of one
// request (xmlexecutesql).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/lib/qp/qp_sql.h"
#include "xml/xml_sql.h"

constexpr size_t XS_QUERY_MAX = 4095;
constexpr int32_t XS_DEFAULT_ROWS = 5000;
constexpr int XS_NESTING_LIMIT = 16;

struct XSConstructor {
  std::string text;  // normalised
  std::string id;
  XmlNode* element = nullptr;
  XmlNode* layout = nullptr;  // first element of `layout`, or null
  XmlNode* parameters = nullptr;
  XmlNode* parameterlist = nullptr;
  std::unique_ptr<XSConstructor> next;
  bool layout_from_query = false;
  bool metadata = false;
};

struct XSRequest {
  XmlNode* dataset = nullptr;
  XSConstructor top;
  XmlNode* cursor = nullptr;  // the `cursor` element, or null
  int32_t cursor_id = 0;
  int32_t position = 0;
  int32_t num_rows = XS_DEFAULT_ROWS;
  int32_t parameter_index = 0;
  XmlNode* params = nullptr;  // the parameters in use
};

// Lowers the text and turns white space into blanks outside double quotes
// (single quotes do not protect: 'X' becomes 'x').
std::string xs_normalize(const std::string& text);
// Reads a request element: 0, or -1 (with an error message, except for an
// element that is not a constructor).
int xs_read_request(XmlNode* el, XSRequest* r);
// Reports the query's error ("kdm %d:%s; sql %d; \"%s\"").
void xs_query_error(SqlId* id);
// The SQL_CRT_EXTVAR callback of a request.
void* xmlsql_map_column(const char* name, uint8_t* kind, const void* table, void* out, uint32_t pool);

// Swaps in the request's host callbacks and restores the previous ones on
// every way out (also when a retry jump unwinds through the request).
class xs_callback_guard {
 public:
  xs_callback_guard();
  ~xs_callback_guard();
  xs_callback_guard(const xs_callback_guard&) = delete;
  xs_callback_guard& operator=(const xs_callback_guard&) = delete;

 private:
  sql_func saved_[5];
};

// One request of a process's store: 0, or -1 (a bad element, or a failure
// reported in the error element linked after the request).
int32_t xmlsql_execute(XmlNode* request, int32_t company, xml_store* store);
