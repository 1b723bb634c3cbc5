// The retry settings of the database built-ins: how often a process that
// lost a lock conflict is rolled back and restarted, and the commit test.
#include <cstdlib>

#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_log.h"

int32_t db_max_retry = 10;
int32_t db_test_retry = 0;
int32_t db_test_state = 0;

namespace {
// atol's reading, clamped to 32 bits.
int32_t read_number(const char* text) {
  long long v = std::atoll(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

void db_retry_settings() {
  const char* max = std::getenv("MAX_RETRY");
  db_max_retry = max && *max ? read_number(max) : 10;
  if (db_max_retry < 0) db_max_retry = 0;
  const char* test = std::getenv("TEST_RETRY");
  db_test_retry = test && *test ? read_number(test) : 0;
  if (db_test_retry < 0) db_test_retry = 0;
  if (db_test_retry == 1) {
    db_test_retry = 2;
    Log_mesg(LOG_HERE, "db_retry_settings", 0, "warning: TEST_RETRY set to 2 (should be > 1)\n");
  }
  if (db_test_retry > db_max_retry) db_test_retry = db_max_retry;
  db_test_state = 0;
  if (db_max_retry != 10 || db_test_retry != 0)
    Log_mesg(LOG_HERE, "db_retry_settings", 0, "MAX_RETRY %d TEST_RETRY %d\n", db_max_retry, db_test_retry);
}
