// dsrv's script language: one line a step (README.md).
#include <cstdlib>

#include "peers/dsrv/dsrv.h"

namespace {

// Splits at blanks outside "..." (with backslash escapes), [...] and <...>.
bool words_of(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= n) break;
    std::string w;
    char close = 0;
    while (i < n && (close || (line[i] != ' ' && line[i] != '\t'))) {
      char c = line[i++];
      w += c;
      if (close == '"' && c == '\\' && i < n) {
        w += line[i++];
        continue;
      }
      if (close && c == close) close = 0;
      else if (!close && c == '"') close = '"';
      else if (!close && c == '[') close = ']';
      else if (!close && c == '<') close = '>';
    }
    if (close) return false;
    words->push_back(w);
  }
  return true;
}

bool to_int(const std::string& t, int32_t* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(t.c_str(), &end, 10);
  if (*end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = static_cast<int32_t>(n);
  return true;
}

// pid=N, object=N and ATTR=VALUE words from `first` on.
bool attributes_of(const std::vector<std::string>& w, size_t first, dsrv_line* l, std::string* why) {
  for (size_t i = first; i < w.size(); i++) {
    size_t eq = w[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = "not NAME=VALUE: " + w[i];
      return false;
    }
    std::string name = w[i].substr(0, eq), value = w[i].substr(eq + 1);
    if (name == "pid" || name == "object") {
      if (!to_int(value, name == "pid" ? &l->pid : &l->object)) {
        *why = "not a number: " + w[i];
        return false;
      }
      continue;
    }
    int32_t id = ds_attribute_by_name(name.c_str());
    if (id <= 0) {
      *why = "no attribute " + name;
      return false;
    }
    dsrv_value v;
    if (!dsrv_parse_value(id, value, &v, why)) {
      *why = name + ": " + *why;
      return false;
    }
    l->attributes.emplace_back(id, v);
  }
  return true;
}

bool parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  const std::string& op = w[0];
  auto no_args = [&](dsrv_op o) {
    l->op = o;
    if (w.size() == 1) return true;
    *why = op + " takes nothing more";
    return false;
  };
  auto one_number = [&](dsrv_op o, bool non_negative) {
    l->op = o;
    if (w.size() == 2 && to_int(w[1], &l->number_arg) && (!non_negative || l->number_arg >= 0)) return true;
    *why = op + " needs a number";
    return false;
  };
  if (op == "ack") return no_args(DSRV_ACK);
  if (op == "sync") return no_args(DSRV_SYNC);
  if (op == "eof") return no_args(DSRV_EOF);
  if (op == "reply-error") return no_args(DSRV_REPLY_ERROR);
  if (op == "wait") return one_number(DSRV_WAIT, true);
  if (op == "quiet") return one_number(DSRV_QUIET, true);
  if (op == "status") return one_number(DSRV_STATUS, true);
  if (op == "dump") {
    l->op = DSRV_DUMP;
    if (w.size() == 2 && w[1] == "objects") return true;
    return dsrv_screen_parse_line(w, l, why);
  }
  if (op == "nack") {
    l->op = DSRV_NACK;
    dsrv_value v;
    if (w.size() == 2 && dsrv_parse_value(DsNtitle, w[1], &v, why)) {
      l->bytes = v.bytes;
      return true;
    }
    *why = "nack needs one quoted text";
    return false;
  }
  if (op == "raw") {
    l->op = DSRV_RAW;
    std::string all;
    for (size_t i = 1; i < w.size(); i++) all += w[i];
    if (!all.empty() && dsrv_unhex(all, &l->bytes)) return true;
    *why = "raw needs pairs of hex digits";
    return false;
  }
  if (op == "expect") {
    l->op = DSRV_EXPECT;
    if (w.size() < 2) {
      *why = "expect needs a message type";
      return false;
    }
    l->type = ds_message_by_name(w[1].c_str());
    if (l->type < 0 && !to_int(w[1], &l->type)) {
      *why = "no message type " + w[1];
      return false;
    }
    return attributes_of(w, 2, l, why);
  }
  if (op == "reply") {
    l->op = DSRV_REPLY;
    return attributes_of(w, 1, l, why);
  }
  if (dsrv_is_screen_line(op)) return dsrv_screen_parse_line(w, l, why);
  *why = "unknown line " + op;
  return false;
}

}  // namespace

bool dsrv_parse_script(const std::string& text, std::vector<dsrv_line>* lines, std::string* why) {
  lines->clear();
  size_t pos = 0;
  int number = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w;
    if (!words_of(line, &w)) {
      *why = "line " + std::to_string(number) + ": an open quote or bracket";
      return false;
    }
    if (w.empty() || w[0][0] == '#') continue;
    dsrv_line l;
    l.number = number;
    l.text = line.substr(line.find_first_not_of(" \t"));
    std::string reason;
    if (!parse_line(w, &l, &reason)) {
      *why = "line " + std::to_string(number) + ": " + reason;
      return false;
    }
    lines->push_back(l);
  }
  return true;
}
