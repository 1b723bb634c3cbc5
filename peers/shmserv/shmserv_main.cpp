// shmserv: the shared-memory server of the installation in $ZRE. It waits
// for commands on the segment's semaphores, counts attaches and detaches in
// the header, and every second drops the attaches of processes that ended
// without detaching and reconciles a count it cannot account for (left by a
// server that ended meanwhile) with the processes that map the segment. It may start before the segment exists, and it follows
// a segment that is removed and created again. One server serves an
// installation: a second one ends with status 1. SIGTERM or SIGINT end it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_shm.h"

static volatile sig_atomic_t g_stop;

static void on_signal(int) { g_stop = 1; }

static const char k_usage[] = "Usage: shmserv\n  (serves the installation in $ZRE until SIGTERM)\n";

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv, k_usage)) return 0;
  open_log_file(argc > 0 ? argv[0] : "shmserv", LOG_STDERR);
  if (argc > 1) {
    fputs(k_usage, stderr);
    return 2;
  }
  int lock = shm_serve_lock();
  if (lock < 0) return 1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  int idle = 0;
  while (!g_stop) {
    int r = shm_serve_one(100);
    if (++idle >= 10 || r < 0) {
      idle = 0;
      shm_serve_prune();
    }
  }
  close(lock);
  return 0;
}
