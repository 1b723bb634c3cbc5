// A run-time client of the shared-memory segment for the end-to-end tests.
// It reads one command a line from standard input and answers each with one
// line on standard output:
//   link | unlink | lock | unlock | type | adopt        -> "rc N"
//   brk N                 -> "addr 0x..." or "null"
//   put ADDR TEXT         -> "ok"    (copies TEXT and its NUL to ADDR)
//   get ADDR              -> "text TEXT"
//   path NAME             -> "found TEXT" or "none" (directory by name)
//   key PACC KEY          -> "found TEXT" or "none" (directory by key)
//   object PATH           -> "found TEXT" or "none" (status of the file)
//   status PATH DEV INO MTIME -> the same with a given status
//   clock SECONDS         -> "ok"    (a shared clock block in the timer slot)
//   time                  -> "time N" (al_time)
//   quit
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"

static void answer(const char* fmt, const char* text) {
  printf(fmt, text);
  fflush(stdout);
}

static void found(void* v) {
  if (v) answer("found %s\n", static_cast<const char*>(v));
  else answer("none\n", "");
}

static void rc(int r) {
  printf("rc %d\n", r);
  fflush(stdout);
}

int main(int argc, char** argv) {
  open_log_file(argc > 0 ? argv[0] : "shm_client", LOG_STDERR);
  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    char cmd[32] = "", a[512] = "", b[512] = "";
    unsigned long long x = 0, y = 0, z = 0;
    sscanf(line, "%31s", cmd);
    std::string c = cmd;
    if (c == "quit") break;
    if (c == "link") rc(link_shm());
    else if (c == "unlink") rc(unlink_shm());
    else if (c == "lock") {
      shm_lock();
      rc(0);
    } else if (c == "unlock") {
      shm_unlock();
      rc(0);
    } else if (c == "type") rc(shm_type());
    else if (c == "adopt") rc(shm_adopt_index() ? 0 : 1);
    else if (c == "brk" && sscanf(line, "%*s %llu", &x) == 1) {
      void* p = shm_brk(static_cast<size_t>(x));
      if (p) printf("addr %p\n", p);
      else printf("null\n");
      fflush(stdout);
    } else if (c == "put" && sscanf(line, "%*s %llx %511s", &x, a) == 2) {
      strcpy(reinterpret_cast<char*>(x), a);
      answer("ok\n", "");
    } else if (c == "get" && sscanf(line, "%*s %llx", &x) == 1) {
      answer("text %s\n", reinterpret_cast<const char*>(x));
    } else if (c == "path" && sscanf(line, "%*s %511s", a) == 1) {
      found(shm_dir_find_path(a));
    } else if (c == "key" && sscanf(line, "%*s %511s %511s", a, b) == 2) {
      found(shm_dir_find_in(a, b));
    } else if (c == "object" && sscanf(line, "%*s %511s", a) == 1) {
      struct stat st;
      if (stat(a, &st) != 0) answer("none\n", "");
      else found(shm_find_object(a, &st));
    } else if (c == "status" && sscanf(line, "%*s %511s %llu %llu %llu", a, &x, &y, &z) == 4) {
      struct stat st;
      memset(&st, 0, sizeof st);
      st.st_dev = x;
      st.st_ino = y;
      st.st_mtime = static_cast<time_t>(z);
      found(shm_find_object(a, &st));
    } else if (c == "clock" && sscanf(line, "%*s %llu", &x) == 1) {
      auto* clk = static_cast<al_shared_clock*>(shm_brk(sizeof(al_shared_clock)));
      clk->now = static_cast<uint32_t>(x);
      __atomic_store_n(&clk->active, 1u, __ATOMIC_RELEASE);
      __atomic_store_n(&shm_header_ptr()->slots[SHM_SLOT_TIMER], static_cast<void*>(clk), __ATOMIC_RELEASE);
      answer("ok\n", "");
    } else if (c == "time") {
      printf("time %lld\n", static_cast<long long>(al_time(nullptr)));
      fflush(stdout);
    } else {
      answer("error %s\n", line);
    }
  }
  return 0;
}
