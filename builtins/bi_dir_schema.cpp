// The directory client's reading of the server's subschema: one
// attributeTypes definition parsed far enough to type its values, and the
// table from syntax OIDs to the element type codes.
#include <cctype>
#include <cstring>

#include "builtins/bi_dir.h"

namespace {

// One token of a definition: '(' or ')', a quoted text (without quotes)
// or a bare word; false at the end or at an unclosed quote.
bool next_token(std::string_view* in, std::string_view* tok, bool* quoted) {
  std::string_view& s = *in;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  if (s.empty()) return false;
  *quoted = false;
  if (s.front() == '(' || s.front() == ')') {
    *tok = s.substr(0, 1);
    s.remove_prefix(1);
    return true;
  }
  if (s.front() == '\'') {
    size_t end = s.find('\'', 1);
    if (end == std::string_view::npos) return false;
    *tok = s.substr(1, end - 1);
    *quoted = true;
    s.remove_prefix(end + 1);
    return true;
  }
  size_t n = 0;
  while (n < s.size() && !std::isspace(static_cast<unsigned char>(s[n])) && s[n] != '(' && s[n] != ')' &&
         s[n] != '\'')
    n++;
  *tok = s.substr(0, n);
  s.remove_prefix(n);
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s.substr(0, 128));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_keyword(std::string_view t, const char* k) { return t == k; }

bool parse_digits(const char* p, int n, int* out) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// GeneralizedTime "YYYYMMDDHH[MM[SS]][.f][Z|+-hhmm]" or UTC time
// "YYMMDDHHMM[SS]...": the fields as written; false when not a time.

}  // namespace

bool dir_parse_attr_def(std::string_view text, dir_attr_def* out) {
  *out = dir_attr_def{};
  std::string_view in = text, tok;
  bool q = false;
  if (!next_token(&in, &tok, &q) || q || tok != "(") return false;
  if (!next_token(&in, &tok, &q) || q || tok == "(" || tok == ")") return false;  // the OID
  int depth = 1;
  while (depth > 0) {
    if (!next_token(&in, &tok, &q)) return false;
    if (q) continue;  // a text of a keyword we do not read
    if (tok == "(") {
      depth++;
      continue;
    }
    if (tok == ")") {
      depth--;
      continue;
    }
    if (depth != 1) continue;
    if (is_keyword(tok, "NAME")) {
      if (!next_token(&in, &tok, &q)) return false;
      if (q) {
        if (out->name_count < 4) out->names[out->name_count++] = lower(tok);
        continue;
      }
      if (tok != "(") return false;
      for (;;) {
        if (!next_token(&in, &tok, &q)) return false;
        if (!q && tok == ")") break;
        if (!q) return false;
        if (out->name_count < 4) out->names[out->name_count++] = lower(tok);
      }
    } else if (is_keyword(tok, "SUP") || is_keyword(tok, "EQUALITY") || is_keyword(tok, "SYNTAX")) {
      std::string_view key = tok;
      if (!next_token(&in, &tok, &q) || tok == "(" || tok == ")") return false;
      std::string v = lower(tok);
      if (key == "SYNTAX") {
        size_t brace = v.find('{');
        if (brace != std::string::npos) v.resize(brace);
        out->syntax = v;
      } else if (key == "SUP") {
        out->sup = v;
      } else {
        out->equality = v;
      }
    }
  }
  return true;
}

int32_t dir_type_of_syntax(std::string_view syntax, std::string_view equality) {
  static constexpr std::string_view k_base = "1.3.6.1.4.1.1466.115.121.1.";
  if (!syntax.starts_with(k_base)) return 0;
  std::string_view n = syntax.substr(k_base.size());
  bool exact = equality == "caseexactmatch" || equality == "caseexactia5match" || equality == "octetstringmatch";
  struct row {
    std::string_view number;
    int32_t type;
  };
  static constexpr row k_rows[] = {
      {"12", 1},                       // DN
      {"34", 1},                       // name and optional UID
      {"44", 4},                       // printable string
      {"11", 4},                       // country string
      {"36", 5},                       // numeric string
      {"38", 3},                       // OID (objectClass itself is 6)
      {"7", 7},                        // boolean
      {"27", 8},                       // integer
      {"24", 9},  {"53", 9},           // generalized and UTC time
      {"40", 10}, {"5", 10},  {"28", 10}, {"8", 10}, {"9", 10}, {"10", 10},  // octets, binary, JPEG, certificates
      {"50", 3},  {"41", 3},  {"22", 3},  // telephone number, postal address, facsimile
  };
  if (n == "15" || n == "26") return exact ? 2 : 3;  // directory and IA5 strings
  for (const row& r : k_rows)
    if (r.number == n) return r.type;
  return 0;
}

bool dir_parse_time(std::string_view s, int fields[6]) {
  size_t n = 0;
  while (n < s.size() && n < 16 && std::isdigit(static_cast<unsigned char>(s[n]))) n++;
  // Generalized time has a four-digit year and may carry a fraction; UTC
  // time has two and none.
  bool fraction = n < s.size() && (s[n] == '.' || s[n] == ',');
  bool general = n == 14 || (fraction && (n == 10 || n == 12));
  if (!general && n != 10 && n != 12) return false;
  const char* p = s.data();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (general) {
    parse_digits(p, 4, &y);
    p += 4;
    n -= 4;
  } else {
    parse_digits(p, 2, &y);
    y += y < 50 ? 2000 : 1900;
    p += 2;
    n -= 2;
  }
  parse_digits(p, 2, &mo);
  parse_digits(p + 2, 2, &d);
  parse_digits(p + 4, 2, &h);
  if (n >= 8) parse_digits(p + 6, 2, &mi);
  if (n >= 10) parse_digits(p + 8, 2, &se);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  const int got[6] = {y, mo, d, h, mi, se == 60 ? 59 : se};
  std::memcpy(fields, got, sizeof got);
  return true;
}
