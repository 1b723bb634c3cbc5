// Test helpers of the display protocol: an installation with the standard
// character sets (ISO-8859-15 in force), states over memory streams,
// captured reports and error-callback texts, hex.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "charsets/tests/tss_fixture.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "ui/lib/ds_1/ds.h"

// What a state reported (its message output and its trace lines) and what
// reached its error callback.
struct ds_captured {
  std::vector<std::string> reports;  // the texts given to DsReport
  std::vector<std::string> logs;
  std::vector<std::string> callbacks;
  void clear() {
    reports.clear();
    logs.clear();
    callbacks.clear();
  }
  bool reported(const std::string& text) const {
    for (const auto& r : reports)
      if (r == text) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& r : reports) s += "[" + r + "]";
    for (const auto& r : callbacks) s += "{" + r + "}";
    return s;
  }
};
inline ds_captured& ds_cap() {
  static ds_captured c;
  return c;
}
inline const ds_output ds_capture_output = {
    [](const char* text) { ds_cap().logs.emplace_back(text); },
    [](int, const char*, const char* text) { ds_cap().reports.emplace_back(text); }};
inline void ds_capture_callback(const char* text) { ds_cap().callbacks.emplace_back(text); }

inline std::string ds_hex(const std::string& bytes) {
  std::string s(bytes.size() * 2 + 1, '\0');
  al_hex_encode(bytes.data(), bytes.size(), s.data());
  s.pop_back();
  return s;
}
// Hex digits to bytes; blanks are skipped.
inline std::string ds_unhex(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != '\t') digits += c;
  std::string out(digits.size() / 2 + 1, '\0');
  EXPECT_EQ(al_hex_decode(digits.c_str(), out.data(), digits.size() / 2), 0) << hex;
  out.pop_back();
  return out;
}

// A state of one side over memory streams: what it writes collects in
// `out`; feed() gives it bytes to read.
struct ds_mem_state {
  ds_state st;
  std::string input;
  explicit ds_mem_state(ds_side side, bool utf8 = false) {
    st.side = side;
    st.utf8 = utf8;
    st.output = &ds_capture_output;
    st.error_callback = ds_capture_callback;
    st.out = smemopen_grow("w", 0, 0);
  }
  ~ds_mem_state() {
    if (st.in) sclose(st.in);
    if (st.out) sclose(st.out);
  }
  std::string written() {
    sflush(st.out);
    uint8_t* data = nullptr;
    size_t n = 0;
    if (smem_buffer(st.out, &data, &n) != 0 || !data) return {};
    return std::string(reinterpret_cast<const char*>(data), n);
  }
  void clear_written() {
    sclose(st.out);
    st.out = smemopen_grow("w", 0, 0);
  }
  void feed(const std::string& bytes) {
    if (st.in) sclose(st.in);
    input = bytes;
    st.in = smemopen(input.data(), input.size(), "r");
  }
};

// The standard sets compiled into a private installation once per test
// suite, with ISO-8859-15 in force (its Unicode maps loaded).
struct ds_charset_suite : testing::Test {
  static inline tss_zre* zre = nullptr;
  static void SetUpTestSuite() {
    zre = new tss_zre;
    zre->compile(tss_sample_description());
  }
  static void TearDownTestSuite() {
    delete zre;
    zre = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(TSSsetlocale("ISO-8859-15", nullptr), 0);
    ds_cap().clear();
  }
};
