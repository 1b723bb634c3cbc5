// Reader of the query case files under tests/parse: a case is a header line
// "== <kind> <name>", the query text (its lines joined by line feeds), a line
// "----" and the expected output up to the next header. Lines of a file
// before its first header, and lines beginning with "#" there, are comments.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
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

// With QP_CASES_REWRITE set in the environment, the results that tests
// report through case_got are written back into their case files when the
// test program ends: a tool for reviewing a deliberate change of output as a
// diff of the case files. Without it, case_got only hands the result back.
struct case_rewriter {
  std::map<std::string, std::map<int, std::string>> got;  // file -> header line -> result
  ~case_rewriter() {
    for (auto& [path, results] : got) {
      std::ifstream in(path);
      std::vector<std::string> lines;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      in.close();
      std::string out;
      for (size_t i = 0; i < lines.size(); i++) {
        out += lines[i] + "\n";
        auto it = results.find(static_cast<int>(i + 1));
        if (it == results.end()) continue;
        size_t j = i + 1;
        while (j < lines.size() && lines[j] != "----") out += lines[j++] + "\n";
        if (j == lines.size()) break;
        out += "----\n" + it->second;
        // skip the old result, keeping the blank lines that end it
        size_t k = j + 1;
        while (k < lines.size() && lines[k].rfind("== ", 0) != 0) k++;
        size_t blank = k;
        while (blank > j + 1 && lines[blank - 1].empty()) blank--;
        for (size_t b = blank; b < k; b++) out += "\n";
        i = k - 1;
      }
      std::ofstream(path) << out;
    }
  }
};

inline const std::string& case_got(const query_case& c, const std::string& got) {
  static case_rewriter rewriter;
  if (getenv("QP_CASES_REWRITE")) rewriter.got[c.file][c.line] = got;
  return got;
}
