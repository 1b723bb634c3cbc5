// Typed XML values: codes, names and the value texts.
#include "xml/xml_value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/tz/tz.h"

namespace {

const char* const k_written[20] = {"null",  "string",  "i1",       "ui1",         "i2",   "ui2",  "i4",
                                   "ui4",   "i8",      "ui8",      "r4",          "r8",   "boolean",
                                   "datetime", "datetime.tz", "date", "time",     "time.tz", "fixed", "binbase64"};

struct accepted {
  const char* name;
  int code;
};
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
  char b[3] = {part[0], part[0] ? part[1] : '\0', '\0'};
  return xml_atol(b);
}

}  // namespace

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
  return code == 13 ? "dateTime" : k_written[code];
}

int32_t xml_atol(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

int32_t xml_dtol(double v) {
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
  if (t == -1 && !(v[0] == 1969 && v[1] == 12 && v[2] == 31)) return 0;
  if (n > 6) t -= (int64_t(v[6]) * 60 + v[7]) * 60;
  if (t < INT32_MIN || t > INT32_MAX) return 0;
  return int32_t(t);
}

int32_t xml_date_value(const char* text) {
  char p[8][128];
  int n = split_parts(text, "-", p);
  if (n == 0) return 0;
  int32_t v[3] = {};
  for (int i = 0; i < n && i < 3; i++) v[i] = i == 0 ? xml_atol(p[0]) : two(p[i]);
  return date_to_daynum(v[0], v[1], v[2]);
}

int32_t xml_time_value(const char* text) {
  char p[8][128];
  int n = split_parts(text, "-:T", p);
  if (n == 0) return 0;
  int32_t v[5] = {};
  for (int i = 0; i < n && i < 5; i++) v[i] = two(p[i]);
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
      std::snprintf(buf, size, "%02d:%02d:%02d", value / 3600, value / 60 % 60, value % 60);
      return true;
    default: return false;
  }
}
