// The checkpoint trace: a caller stamps the start of a stretch of work and
// writes one line when it ends, with the elapsed, user and system time and
// the nesting level. Switched on by CHKPNT=1...; the file is CHKPNT_FILE or
// $ZRE/log/chkpnt<pid>.log (created 0600, appended to, each line synced).
// Also the development-tools release check of the database client.
#pragma once

#include <cstdint>

struct chkpnt_stamp {
  int32_t sec;
  int32_t nsec;
  int32_t user_ms;
  int32_t sys_ms;
  int32_t level;
};

void chkpnt_begin(chkpnt_stamp* stamp);
void chkpnt_log(const chkpnt_stamp* stamp, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Ends a stretch that writes no line (its work failed): the level goes back
// to the stamp's, as chkpnt_log would set it.
void chkpnt_end(const chkpnt_stamp* stamp);
void chkpnt_open();
// Forgets the decision and closes the file (tests).
void chkpnt_reset();

// Decides whether the tools are of the newer release: 1 when decided.
int determine_DT_version();
int DT_is_new_version();
// The decision from a resolved object path (the part of determine_DT_version
// after the look-up): 1 decided (*is_new set), 0 not.
int dt_version_from_path(const char* path, int* is_new);
