// The machine's tzdata and zdump as the oracle: every transition that
// zdump lists for 1970 to 2037 (the moment and the second before it) has
// the same local time, daylight flag, abbreviation and offset here, and
// mktime of that local time gives the moment back.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>

#include "general/lib/tz/tests/tz_fixture.h"

namespace tztest {
namespace {

namespace chr = std::chrono;

int month_of(const std::string& m) {
  static const std::string names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  return static_cast<int>(names.find(m) / 3) + 1;
}

// Seconds since 1970 of a UTC calendar time, without leap seconds.
int64_t posix_seconds(int y, int mon, int d, int h, int mi, int s) {
  chr::sys_days day = chr::year{y} / mon / d;
  return int64_t(day.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// The leap seconds of the tzdata source, as the plain times of their 23:59:59.
std::vector<int64_t> leap_seconds() {
  std::vector<int64_t> out;
  std::ifstream in("/usr/share/zoneinfo/leapseconds");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kw, mon, hms, sign;
    int y, d;
    if (!(ls >> kw >> y >> mon >> d >> hms >> sign) || kw != "Leap" || sign != "+") continue;
    out.push_back(posix_seconds(y, month_of(mon), d, 23, 59, 59));
  }
  return out;
}

struct listed {
  int64_t t;
  struct tm local;
  std::string abbr;
  std::string line;
};

// The transitions zdump lists; with leaps, UT fields count leap seconds.
std::vector<listed> zdump(const std::string& zone, const std::vector<int64_t>* leaps) {
  std::vector<listed> out;
  FILE* p = popen(("zdump -v -c 1970,2038 " + zone).c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::istringstream ls(buf);
    std::string name, w1, m1, hms1, ut, eq, w2, m2, hms2, abbr, isdst, gmtoff;
    int d1, y1, d2, y2;
    if (!(ls >> name >> w1 >> m1 >> d1 >> hms1 >> y1 >> ut >> eq >> w2 >> m2 >> d2 >> hms2 >> y2 >> abbr >> isdst >>
          gmtoff))
      continue;  // the "NULL" lines of times beyond the range
    int h, mi, s;
    std::sscanf(hms1.c_str(), "%d:%d:%d", &h, &mi, &s);
    int64_t t = posix_seconds(y1, month_of(m1), d1, h, mi, s > 59 ? 59 : s) + (s > 59);
    if (leaps) {
      int64_t plain = posix_seconds(y1, month_of(m1), d1, h, mi, s > 59 ? 59 : s);
      for (int64_t l : *leaps) t += l < plain;
    }
    listed e{};
    e.t = t;
    std::sscanf(hms2.c_str(), "%d:%d:%d", &e.local.tm_hour, &e.local.tm_min, &e.local.tm_sec);
    e.local.tm_year = y2 - 1900;
    e.local.tm_mon = month_of(m2) - 1;
    e.local.tm_mday = d2;
    e.local.tm_isdst = std::atoi(isdst.c_str() + 6);
    e.local.tm_gmtoff = std::atol(gmtoff.c_str() + 7);
    e.abbr = abbr;
    e.line = buf;
    out.push_back(e);
  }
  pclose(p);
  return out;
}

bool tmcomp_fields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

class Oracle : public TzTree {
 protected:
  void SetUp() override {
    TzTree::SetUp();
    if (access("/usr/share/zoneinfo/right/Europe/London", R_OK) != 0) GTEST_SKIP() << "tzdata is not installed";
    ASSERT_EQ(std::system(("rm -rf " + zoneinfo() + " && ln -s /usr/share/zoneinfo " + zoneinfo()).c_str()), 0);
  }
};

TEST_F(Oracle, TransitionsOfZdump) {
  std::vector<int64_t> leaps = leap_seconds();
  ASSERT_GE(leaps.size(), 27u);
  const char* zones[] = {"Europe/Amsterdam",  "America/New_York",   "Asia/Jerusalem",     "America/St_Johns",
                         "Australia/Lord_Howe", "right/Europe/London", "America/Sao_Paulo", "Pacific/Chatham"};
  for (const char* zone : zones) {
    bool right = std::string(zone).rfind("right/", 0) == 0;
    std::vector<listed> list = zdump(zone, right ? &leaps : nullptr);
    EXPECT_GE(list.size(), 20u) << zone;
    set_time_zone_name(zone);
    int bad = 0;
    for (const listed& e : list) {
      if (bad > 5) break;  // enough to see what is wrong
      struct tm* got = tz_localtime(&e.t);
      ASSERT_NE(got, nullptr) << e.line;
      bool same = tmcomp_fields(*got, e.local) && got->tm_isdst == e.local.tm_isdst && got->tm_gmtoff == e.local.tm_gmtoff && e.abbr == got->tm_zone;
      EXPECT_TRUE(same) << e.line << "got " << tz_asctime(got) << got->tm_zone << " isdst=" << got->tm_isdst
                        << " gmtoff=" << got->tm_gmtoff;
      struct tm back = e.local;
      int64_t t = tz_mktime(&back);
      // Where a local time happens twice with the same flag (1971 in
      // London: 02:00 of British standard time, then 02:00 GMT), either
      // moment is the answer.
      bool twice = false;
      if (t != e.t && t != -1) {
        struct tm* other = tz_localtime(&t);
        twice = tmcomp_fields(*other, e.local) && other->tm_isdst == e.local.tm_isdst && other->tm_zone != e.abbr;
      }
      if (!twice) {
        EXPECT_EQ(t, e.t) << e.line;
      }
      bad += !same || (t != e.t && !twice);
    }
  }
}

// Asia/Kolkata has no transition after 1945; zdump lists none.
TEST_F(Oracle, ZoneWithoutTransitions) {
  EXPECT_TRUE(zdump("Asia/Kolkata", nullptr).empty());
  for (int64_t t : {int64_t(0), int64_t(951782400), int64_t(2145916799)}) {
    EXPECT_EQ(local("Asia/Kolkata", t).substr(20), "IST 0 19800") << t;
    struct tm back = *tz_localtime(&t);
    back.tm_isdst = -1;
    EXPECT_EQ(tz_mktime(&back), t);
  }
  EXPECT_EQ(local("Asia/Kolkata", 0), "1970-01-01 05:30:00 IST 0 19800");
}

}  // namespace
}  // namespace tztest
