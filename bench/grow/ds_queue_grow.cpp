// The display event queues of one group at a size: N events filed the way
// the dispatcher files a server's events and taken by a process as
// next.event takes them, in bursts of a thousand ("taken"), or N events
// filed while nothing takes them ("flood": the queue holds its bound, the
// rest is dropped and counted). Prints the events taken, or dropped.
//   ds_queue_grow taken|flood N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds_vocab.h"
#include "ui/lib/ds_link/ds_proc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ds_queue_grow taken|flood N\n");
    return 2;
  }
  bool flood = std::strcmp(argv[1], "flood") == 0;
  long n = std::atol(argv[2]);
  // A process of group 1 outside the scheduler's queues.
  auto p = std::make_unique<process_record>();
  p->pid = 1;
  p->pgrp = 1;
  ds_of(p)->group = get_process_group(1, 1);
  ds_of(p)->event_queue = event_queue_create();
  int32_t ev[12] = {DsEbuttonPress, 1, 11, 3, 4};
  int32_t area[12];
  long taken = 0;
  for (long done = 0; done < n;) {
    long burst = flood ? n : (n - done < 1000 ? n - done : 1000);
    for (long i = 0; i < burst; i++) {
      ev[5] = int32_t(done + i);
      post_process_event(ev);
    }
    done += burst;
    if (flood) break;
    for (long i = 0; i < burst; i++) taken += next_event(p.get(), area);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(flood ? ds_events_dropped() : uint64_t(taken)));
  event_queue_destroy(static_cast<DsLlist*>(ds_of(p)->event_queue));
  destroy_process_group(1);
  return 0;
}
