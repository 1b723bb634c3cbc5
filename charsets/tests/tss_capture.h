// Test helper: captures the reports of the character-set library.
#pragma once

#include "charsets/tss.h"

#include <string>
#include <vector>

struct tss_report {
  int flags;
  std::string text;
};

inline std::vector<tss_report>& tss_reports() {
  static std::vector<tss_report> r;
  return r;
}

inline void tss_capture_hook(int flags, const char* text) { tss_reports().push_back({flags, text}); }

// Installs the capture hook for the lifetime of the object.
struct tss_capture {
  tss_capture() {
    tss_reports().clear();
    TSSset_error_handler(tss_capture_hook);
  }
  ~tss_capture() { TSSset_error_handler(nullptr); }
  size_t count() const { return tss_reports().size(); }
  bool has(const std::string& part) const {
    for (const auto& r : tss_reports())
      if (r.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& r : tss_reports()) s += r.text;
    return s;
  }
};
