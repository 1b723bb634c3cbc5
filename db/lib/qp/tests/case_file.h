// Reader of the query case files under tests/parse: a case is a header line
// "== <kind> <name>", the query text (its lines joined by line feeds), a line
// "----" and the expected output up to the next header. Lines of a file
// before its first header, and lines beginning with "#" there, are comments.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct query_case {
  std::string kind, name, text, expected;
  std::string file;
  int line = 0;
};

inline std::vector<query_case> read_cases(const std::string& path) {
  std::vector<query_case> out;
  std::ifstream in(path);
  std::string line;
  int n = 0;
  enum { NONE, TEXT, EXPECT } state = NONE;
  std::vector<std::string> text, expect;
  auto flush = [&] {
    if (state == NONE) return;
    while (!expect.empty() && expect.back().empty()) expect.pop_back();
    query_case& c = out.back();
    for (size_t i = 0; i < text.size(); i++) c.text += (i ? "\n" : "") + text[i];
    for (auto& e : expect) c.expected += e + "\n";
    text.clear();
    expect.clear();
  };
  while (std::getline(in, line)) {
    n++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("== ", 0) == 0) {
      flush();
      query_case c;
      std::istringstream hs(line.substr(3));
      hs >> c.kind >> c.name;
      c.file = path;
      c.line = n;
      out.push_back(c);
      state = TEXT;
    } else if (state == TEXT && line == "----") {
      state = EXPECT;
    } else if (state == TEXT) {
      text.push_back(line);
    } else if (state == EXPECT) {
      expect.push_back(line);
    }
  }
  flush();
  return out;
}
