// Typed XML values: codes, names and the value texts.
#include "xml/xml_value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/tz/tz.h"
#include "xml/xml_edit.h"

namespace {

// Converts between the value texts of nodes and the binary storage of 4GL variables, steered by a
// data type code that indexes this table. Reading goes from xml_read_values, which places elements
// by the index in their names, through read_one to store_value, which parses the text. Writing
// goes the other way: xml_write_values steps through the storage, value_text makes each text, and
// nodes are built only for values that have one. The date and time parsers share split_parts and
// yield 0 for a text without parts.
const char* const k_written[20] = {"null",  "string",  "i1",       "ui1",         "i2",   "ui2",  "i4",
                                   "ui4",   "i8",      "ui8",      "r4",          "r8",   "boolean",
                                   "datetime", "datetime.tz", "date", "time",     "time.tz", "fixed", "binbase64"};

struct accepted {
  const char* name;
  int code;
};
// Matched with case, and spelled differently from k_written in places: "dateTime" is 13 here,
// "datetime" is not accepted. "int" is a second name for code 6.
const accepted k_accepted[] = {
    {"string", 1}, {"i1", 2},     {"ui1", 3},      {"i2", 4},          {"ui2", 5},   {"i4", 6},    {"int", 6},
    {"ui4", 7},    {"i8", 8},     {"ui8", 9},      {"r4", 10},         {"r8", 11},   {"boolean", 12},
    {"dateTime", 13}, {"dateTime.tz", 14}, {"date", 15}, {"time", 16}, {"time.tz", 17}, {"fixed", 18},
    {"bin.base64", 19},
};

// Up to eight parts of a text split at the separators, blanks skipped.
// The count, or 0 for a text of 128 bytes or more or without parts.
int split_parts(const char* text, const char* seps, char parts[8][128]) {
  if (!text || std::strlen(text) >= 128) return 0;
  int n = 0;
  size_t len = 0;
  bool any = false;
  for (const char* c = text;; c++) {
    bool end = *c == '\0';
    if (!end && *c == ' ') continue;
    if (end || std::strchr(seps, *c)) {
      // An empty part between separators counts, but nothing after a final one: "10::30" gives
      // "10", "", "30", while "10:" gives one part. Parts beyond the eighth are dropped.
      if (n < 8 && (any || !end)) {
        parts[n][len] = '\0';
        n++;
      }
      len = 0;
      any = false;
      if (end) break;
      continue;
    }
    if (n < 8 && len < 127) parts[n][len++] = *c;
    any = true;
  }
  return n;
}

// A part other than the year: its first two characters.
int32_t two(const char* part) {
  // An empty part gives 0, and what follows two characters is ignored, so seconds "30.25" give 30.
  char b[3] = {part[0], part[0] ? part[1] : '\0', '\0'};
  return xml_atol(b);
}

}  // namespace

// An element without a dt attribute counts as a string (1); an unknown dt, or a node that cannot
// have attributes, gives 0.
int xml_data_type(const XmlNode* n) {
  if (!n || !(n->kind & 8)) return 0;
  const char* dt = xml_attribute_find(n, "dt");
  if (!dt) return 1;
  for (const accepted& a : k_accepted)
    if (std::strcmp(a.name, dt) == 0) return a.code;
  return 0;
}

const char* xml_type_name(int code) { return code >= 0 && code < 20 ? k_written[code] : k_written[0]; }

int xml_is_array(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!n || !(n->kind & 8)) return 0;
  const char* ct = xml_attribute_find(n, "ct");
  if (!ct) return 0;
  if (std::strcmp(ct, "array") == 0) return 1;
  if (std::strcmp(ct, "elements") == 0) return 2;
  return 0;
}

// Column types without a case give 0, which store_value refuses, so nothing is stored for them.
int xml_column_data_type(int t) {
  switch (t) {
    case 1: case 11: return 3;
    case 2: return 4;
    case 3: case 9: case 10: case 12: return 6;
    case 4: return 10;
    case 5: return 11;
    case 6: case 14: return 1;
    case 7: return 15;
    case 8: return 13;
    default: return 0;
  }
}

const char* xml_column_type_name(int t) {
  int code = xml_column_data_type(t);
  if (code == 0) return nullptr;
  // Code 13 needs the spelling that k_accepted knows, so that xml_data_type can read the name
  // back.
  return code == 13 ? "dateTime" : k_written[code];
}

// Reads leading digits and clamps: "12abc" gives 12, "99999999999" gives 2147483647, and a text
// without a number gives 0.
int32_t xml_atol(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

int32_t xml_dtol(double v) {
  // Written as a negated range test so that NaN fails it too; converting such a value to int32_t
  // would be undefined. The open bounds admit fractions that still truncate into range, such as
  // 2147483647.5.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return int32_t(v);
}

double xml_atof(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

int32_t xml_datetime_value(const char* text) {
  char p[8][128];
  int n = split_parts(text, "-:T", p);
  if (n == 0) return 0;
  int32_t v[8] = {};
  for (int i = 0; i < n; i++) v[i] = i == 0 ? xml_atol(p[0]) : two(p[i]);
  struct tm tm {};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  int64_t t = tz_timegm(&tm);
  // -1 is also the true value of 1969-12-31T23:59:59, so it counts as a failure only on other
  // dates.
  if (t == -1 && !(v[0] == 1969 && v[1] == 12 && v[2] == 31)) return 0;
  if (n > 6) t -= (int64_t(v[6]) * 60 + v[7]) * 60;
  // The result must fit 32 bits; times after 2038-01-19T03:14:07 give 0.
  if (t < INT32_MIN || t > INT32_MAX) return 0;
  return int32_t(t);
}

int32_t xml_date_value(const char* text) {
  char p[8][128];
  int n = split_parts(text, "-", p);
  if (n == 0) return 0;
  int32_t v[3] = {};
  // Splitting at "-" alone leaves a time attached to the day, and two() drops it:
  // "2024-02-03T10:00" still gives day 3.
  for (int i = 0; i < n && i < 3; i++) v[i] = i == 0 ? xml_atol(p[0]) : two(p[i]);
  return date_to_daynum(v[0], v[1], v[2]);
}

int32_t xml_time_value(const char* text) {
  char p[8][128];
  int n = split_parts(text, "-:T", p);
  if (n == 0) return 0;
  int32_t v[5] = {};
  for (int i = 0; i < n && i < 5; i++) v[i] = two(p[i]);
  // Seconds since midnight: "01:30:05" gives 3600 + 1800 + 5 = 5405. Missing parts count as 0.
  int64_t t = int64_t(v[0]) * 3600 + v[1] * 60 + v[2];
  if (n > 3) t -= (int64_t(v[3]) * 60 + v[4]) * 60;
  return int32_t(t);
}

bool xml_format_time_value(int code, int32_t value, char* buf, size_t size) {
  switch (code) {
    case 13: case 14: {
      struct tm tm {};
      if (!tz_gmtime_r(value, &tm)) return false;
      std::snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      return true;
    }
    case 15: {
      int32_t y, m, d;
      if (daynum_to_date(value, &y, &m, &d) != 0) return false;
      std::snprintf(buf, size, "%04d-%02d-%02d", y, m, d);
      return true;
    }
    case 16: case 17:
      // Hours are not wrapped at a day: 90000 gives "25:00:00".
      std::snprintf(buf, size, "%02d:%02d:%02d", value / 3600, value / 60 % 60, value % 60);
      return true;
    default: return false;
  }
}

// ---- values of 4GL storage ----

namespace {

// The stored form of one value text; the bytes stored (0: nothing).
int32_t store_value(const char* text, int type, void* dest, int32_t elsize, int kind) {
  if (type < 1 || type > 19) return 0;
  int32_t lv = 0;
  double dv = 0;
  bool timed = type >= 13 && type <= 17;
  if (timed) {
    lv = type <= 14 ? xml_datetime_value(text) : type == 15 ? xml_date_value(text) : xml_time_value(text);
    dv = lv;
  } else if (type == 10 || type == 11 || type == 18) {
    // The type decides how a long is parsed: "1e3" gives 1000 for type 11, but 1 for type 6, where
    // xml_atol stops at the "e".
    dv = xml_atof(text);
    lv = xml_dtol(dv);
  } else {
    lv = xml_atol(text);
    dv = xml_atof(text);
  }
  switch (kind & ~XML_BLANKS) {
    case XML_KIND_LONG: std::memcpy(dest, &lv, 4); return 4;
    case XML_KIND_DOUBLE: std::memcpy(dest, &dv, 8); return 8;
    case XML_KIND_STRING: {
      char number[16];
      // Strings receive a date or time as its number, not as the original text: "01:30:05" is
      // stored as "5405". value_text turns such a number back into a time.
      if (timed) {
        std::snprintf(number, sizeof number, "%d", lv);
        text = number;
      }
      auto* out = static_cast<char*>(dest);
      size_t len = std::strlen(text);
      size_t room = size_t(elsize > 0 ? elsize : 0);
      size_t n = len < room ? len : room;
      std::memcpy(out, text, n);
      // A blank-padded field is filled to its end and gets no zero byte.
      if (kind & XML_BLANKS) {
        std::memset(out + n, ' ', room - n);
        return int32_t(room);
      }
      // The zero byte is written and counted only if it fits: "abc" returns 4 in a field of 5
      // bytes, but 3 in a field of 3.
      if (n < room) {
        out[n] = '\0';
        n++;
      }
      return int32_t(n);
    }
    default: return 0;
  }
}

// An element without character data still yields an empty text, so a numeric target is set to 0
// rather than left alone.
int32_t read_one(const XmlNode* n, int type, void* dest, int32_t elsize, int kind) {
  char text[XML_VALUE_TEXT];
  size_t at = 0;
  text[0] = '\0';
  if (n->kind & 8) xml_collect_data(n, text, sizeof text, &at);
  else if (n->text) std::snprintf(text, sizeof text, "%s", n->text);
  return store_value(text, type, dest, elsize, kind);
}

// The text of one value of storage; false when it has none.
bool value_text(int type, const char* src, int32_t elsize, int kind, int decimals, char* out, size_t size) {
  out[0] = '\0';
  if (type < 1 || type > 19) return false;
  int32_t lv = 0;
  double dv = 0;
  switch (kind & ~XML_BLANKS) {
    case XML_KIND_LONG: std::memcpy(&lv, src, 4); dv = lv; break;
    case XML_KIND_DOUBLE: std::memcpy(&dv, src, 8); lv = xml_dtol(dv); break;
    case XML_KIND_STRING: {
      size_t len = 0;
      while (len < size_t(elsize) && src[len]) len++;
      while (len > 0 && src[len - 1] == ' ') len--;
      // A string variable holds a date or time as a decimal number, the form store_value writes,
      // so it is parsed before formatting.
      if (type >= 13 && type <= 17) {
        std::string t(src, len);
        lv = xml_atol(t.c_str());
        break;
      }
      if (len == 0) return false;
      if (len >= size) len = size - 1;  // callers give room for a whole field
      std::memcpy(out, src, len);
      out[len] = '\0';
      return true;
    }
    default: return false;
  }
  // Comes before the zero tests below: 0 is a real time and gives "00:00:00", while a plain number
  // 0 has no text.
  if (type >= 13 && type <= 17) return xml_format_time_value(type, lv, out, size);
  if ((kind & ~XML_BLANKS) == XML_KIND_DOUBLE) {
    if (dv == 0.0) return false;
    return al_dtoa(dv, out, size, decimals) > 0;
  }
  if (lv == 0) return false;
  std::snprintf(out, size, "%d", lv);
  return true;
}

// The distance between values in storage; elsize matters for strings only.
int32_t value_size(int kind, int32_t elsize) {
  switch (kind & ~XML_BLANKS) {
    case XML_KIND_LONG: return 4;
    case XML_KIND_DOUBLE: return 8;
    default: return elsize;
  }
}

}  // namespace

// Skips the first character of the name, whatever it is: "e12" gives 12. A name without digits
// after it gives 0.
int32_t xml_element_index(const XmlNode* n) {
  if (!n || !n->text || !n->text[0]) return 0;
  return xml_atol(n->text + 1);
}

int32_t xml_read_values(const XmlNode* first, int ndims, const int32_t* sizes, int type, void* dest,
                        int32_t elsize, int32_t count, int kind) {
  if (!first) return 0;
  auto* base = static_cast<char*>(dest);
  if (!sizes || ndims <= 0) return read_one(first, type, dest, elsize, kind);
  int32_t total = 0;
  if (ndims >= 2) {
    // Values per step of the first dimension: sizes {3, 4} with count 12 give 4, so element "e2"
    // starts at value 8.
    int32_t stride = sizes[0] > 0 ? count / sizes[0] : 0;
    for (const XmlNode* e = first; e; e = e->next) {
      if (!(e->kind & 8)) continue;
      int32_t i = xml_element_index(e);
      // A bad index stops the whole read, but values stored before it stay in the variable.
      if (i < 0 || i >= sizes[0]) return -1;
      // An outer element without children leaves its part of the array untouched.
      if (!e->first_child) continue;
      int32_t r = xml_read_values(e->first_child, ndims - 1, sizes + 1, type,
                                  base + int64_t(i) * elsize * stride, elsize, stride, kind);
      if (r < 0) return -1;
      total += r;
    }
    return total;
  }
  for (const XmlNode* e = first; e; e = e->next) {
    if (!(e->kind & 8)) continue;
    int32_t i = xml_element_index(e);
    // At the last dimension, count is the length of this row alone, so an index cannot spill into
    // the next row.
    if (i < 0 || i >= count) return -1;
    total += read_one(e, type, base + int64_t(i) * elsize, elsize, kind);
  }
  return total;
}

XmlNode* xml_write_values(XmlNode* parent, int ndims, const int32_t* sizes, int type, const void* src,
                          int32_t elsize, int32_t count, const char* name, int kind, int decimals, xml_store* s) {
  if (!name) return nullptr;
  XmlNode* top = xml_make_node(s, parent, XML_ELEMENT, name, std::strlen(name));
  if (!top) return nullptr;
  // The new element is already linked under parent here, so it must be removed before returning.
  if (type > 19) {
    xml_delete_range(s, top, top);
    return nullptr;
  }
  auto* data = static_cast<const char*>(src);
  int32_t step = value_size(kind, elsize);
  // Room for a whole string field, or for a formatted number or time.
  std::string text(size_t(elsize > 0 ? elsize : 0) + AL_DTOA_SIZE + 64, '\0');
  if (!sizes || ndims <= 0) {
    if (value_text(type, data, elsize, kind, decimals, text.data(), text.size()) &&
        !xml_make_node(s, top, XML_TEXT, text.c_str(), std::strlen(text.c_str())))
      goto failed;
    return top;
  }
  {
    // index is the position of the current value, level the open element of each dimension, and
    // made the index it was created for. The enclosing block keeps the earlier goto from jumping
    // over these initializations.
    std::vector<int32_t> index(size_t(ndims), 0), made(size_t(ndims), -1);
    std::vector<XmlNode*> level(size_t(ndims), nullptr);
    for (int32_t v = 0; v < count; v++) {
      // Values without a text create no elements, so the tree holds only the filled positions, and
      // the index in each name tells where they belong.
      if (value_text(type, data + int64_t(v) * step, elsize, kind, decimals, text.data(), text.size())) {
        bool fresh = false;
        for (int l = 0; l < ndims; l++) {
          // A new outer element forces new inner ones even if their index is unchanged: with sizes
          // {2, 3}, going from (0,0) to (1,0) needs a second "e0" under "e1".
          if (fresh || !level[l] || made[l] != index[l]) {
            char e[24];
            std::snprintf(e, sizeof e, "e%d", index[l]);
            level[l] = xml_make_node(s, l == 0 ? top : level[l - 1], XML_ELEMENT, e, std::strlen(e));
            if (!level[l]) goto failed;
            made[l] = index[l];
            fresh = true;
          }
        }
        if (!xml_make_node(s, level[ndims - 1], XML_TEXT, text.c_str(), std::strlen(text.c_str()))) goto failed;
      }
      // Counts up like an odometer, last dimension fastest: with sizes {2, 3}, (0,2) is followed
      // by (1,0). It must run for skipped values too, or index would no longer match v.
      for (int l = ndims - 1; l >= 0; l--) {
        if (++index[l] < sizes[l]) break;
        index[l] = 0;
      }
    }
  }
  return top;
failed:
  // Everything built so far hangs below top, so one deletion undoes it all.
  xml_delete_range(s, top, top);
  return nullptr;
}
