// A temporary installation for the zone tests: $ZRE with lib/zoneinfo,
// zones compiled with zic from source texts written here, zone files built
// field by field for what zic refuses to write, a fixed search clock and
// the captured "utc" messages.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_hooks.h"

namespace tztest {

inline std::vector<std::string>* g_logged;
inline void capture(const char* text) {
  if (g_logged) g_logged->push_back(text);
}

inline int64_t g_clock = 1718452800;  // 2024-06-15 12:00:00 UTC
inline int64_t fixed_clock() { return g_clock; }

// A zone file's version-1 block, field by field (big-endian on output).
struct tzif {
  char version = '2';
  std::vector<int32_t> ats;
  std::vector<uint8_t> types;
  struct ttinfo {
    int32_t gmtoff;
    uint8_t isdst, abbrind;
  };
  std::vector<ttinfo> ttis;
  std::string chars;  // with its NULs
  std::vector<std::pair<int32_t, int32_t>> leaps;
  std::vector<uint8_t> isstd, isgmt;
  // Counts written instead of the real ones, when not -1.
  int32_t stdcnt = -1, gmtcnt = -1, timecnt = -1;

  static void put32(std::string& s, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(u >> sh & 0xff));
  }
  std::string bytes() const {
    std::string s = "TZif";
    s.push_back(version);
    s.append(15, '\0');
    put32(s, gmtcnt >= 0 ? gmtcnt : static_cast<int32_t>(isgmt.size()));
    put32(s, stdcnt >= 0 ? stdcnt : static_cast<int32_t>(isstd.size()));
    put32(s, static_cast<int32_t>(leaps.size()));
    put32(s, timecnt >= 0 ? timecnt : static_cast<int32_t>(ats.size()));
    put32(s, static_cast<int32_t>(ttis.size()));
    put32(s, static_cast<int32_t>(chars.size()));
    for (int32_t a : ats) put32(s, a);
    for (uint8_t t : types) s.push_back(static_cast<char>(t));
    for (const ttinfo& t : ttis) {
      put32(s, t.gmtoff);
      s.push_back(static_cast<char>(t.isdst));
      s.push_back(static_cast<char>(t.abbrind));
    }
    s += chars;
    for (auto& l : leaps) {
      put32(s, l.first);
      put32(s, l.second);
    }
    for (uint8_t v : isstd) s.push_back(static_cast<char>(v));
    for (uint8_t v : isgmt) s.push_back(static_cast<char>(v));
    return s;
  }
};

// One fixed type "LIM" at +2 hours, for files grown to a limit.
inline tzif fixed_zone(const char* abbr = "LIM", int32_t gmtoff = 7200) {
  tzif z;
  z.ttis.push_back({gmtoff, 0, 0});
  z.chars = std::string(abbr) + '\0';
  return z;
}

class TzTree : public ::testing::Test {
 protected:
  std::string root;
  std::vector<std::string> logged;

  void SetUp() override {
    char tmpl[] = "/tmp/tlx_tz_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ASSERT_EQ(std::system(("mkdir -p " + zoneinfo()).c_str()), 0);
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    al_settings.timezone[0] = '\0';
    tz_reset();
    static const tz_sys_hooks clock = {fixed_clock};
    tz_hooks_install({.sys = &clock});
    g_clock = 1718452800;
    g_logged = &logged;
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    old_mask = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    g_logged = nullptr;
    tz_hooks_install({});
    tz_reset();
    std::system(("rm -rf " + root).c_str());
  }
  std::string zoneinfo() const { return root + "/lib/zoneinfo"; }

  // Compiles a zic source (and optional leap-second source) into lib/zoneinfo.
  void zic(const std::string& source, const std::string& leaps = "") {
    static int n = 0;
    std::string src = root + "/zone" + std::to_string(++n) + ".zi";
    std::ofstream(src) << source;
    std::string cmd = "zic -b fat -d " + zoneinfo();
    if (!leaps.empty()) {
      std::string lf = src + ".leap";
      std::ofstream(lf) << leaps;
      cmd += " -L " + lf;
    }
    cmd += " " + src + " 2>" + root + "/zic.err";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read(root + "/zic.err");
  }
  // Copies a zone of the machine's tzdata into lib/zoneinfo as `as`.
  void system_zone(const std::string& name, const std::string& as = "") {
    std::string to = zoneinfo() + "/" + (as.empty() ? name : as);
    std::string cmd = "mkdir -p $(dirname " + to + ") && cp -L /usr/share/zoneinfo/" + name + " " + to;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
  }
  void write(const std::string& rel, const std::string& bytes) {
    std::string path = zoneinfo() + "/" + rel;
    std::system(("mkdir -p $(dirname " + path + ")").c_str());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Local time of t in a zone, as "YYYY-MM-DD hh:mm:ss ABBR isdst gmtoff".
  static std::string local(const char* zone, int64_t t) {
    set_time_zone_name(zone);
    struct tm* tm = tz_localtime(&t);
    if (!tm) return "null";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %s %d %ld", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_zone, tm->tm_isdst, tm->tm_gmtoff);
    return buf;
  }
  static struct tm make_tm(int y, int mon, int d, int h, int mi, int s, int isdst) {
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = isdst;
    return t;
  }

  uint32_t old_mask = 0;
};

}  // namespace tztest
