// Event queues and display groups: the filing rule, taking own events
// before the group's, extended events' attribute blocks, the item pool, the
// groups' uses and their blocking lists.
#include "logic/mir/mir/mr_dbgrec.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

// Events are twelve words long. The tests file them with post_process_event, post_event_to or
// DsAppendToEventQueue, take them back with next_event, group_next_event or ds_next_input_event,
// and compare order, counts and log lines. Several tests first move a spawned process into a
// numbered group, so that its own queue and the group's can be addressed apart. The item pool, the
// groups and the queue bound belong to the run time, not to a test: a changed bound is put back
// and an extra use of a group is given up before the test ends.
struct LinkQueue : LinkTest {
  // p moved into a new group of that id.
  static void into_group(process_record* p, int32_t id) {
    // The use of the old group is given up first, because a group lives as long as its count of
    // uses says.
    destroy_process_group(p->pgrp);
    // The id given twice makes the group when it does not exist yet; two different numbers would
    // find an existing one but make none. The pointer and pgrp have to change together, as both
    // name the process's group.
    ds_of(p)->group = get_process_group(id, id);
    p->pgrp = id;
  }
  // The result is the target's id when the event was filed and 0 when nobody could take it. Tests
  // that post to group 0 therefore do not check it.
  static int32_t post(int32_t type, int32_t target, int32_t w2 = 0) {
    int32_t ev[12] = {type, target, w2};
    return post_process_event(ev);
  }
};

TEST_F(LinkQueue, EventsGoToTheProcessOrTheGroupTheirTypeSays) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  into_group(p, 7);
  // Process-queue types by pid; the others by group.
  for (int32_t type : {16, 18, 19, 28, 34, 37}) EXPECT_EQ(post(type, p->pid), p->pid) << type;
  EXPECT_EQ(post(DsEbuttonPress, 7), 7);
  EXPECT_EQ(post(DsEbuttonPress, 8), 0) << "no group 8";
  // The number that was just good as a group fails as a pid: the type decides which of the two the
  // second word means.
  EXPECT_EQ(post(DsEtimerEvent, 7), 0) << "no process 7";
  EXPECT_EQ(own_events(p).size(), 6u);
  EXPECT_EQ(group_events(7), (std::vector<std::vector<int32_t>>{{1, 7, 0, 0}}));
  // The process's count covers both queues, six own events and one of the group's; the group's
  // count leaves the six out.
  EXPECT_EQ(pending_events(p), 7);
  EXPECT_EQ(group_pending_events(p), 1);
  // The own queue first.
  int32_t area[12];
  for (int32_t type : {16, 18, 19, 28, 34, 37, 1}) {
    ASSERT_EQ(next_event(p, area), 1);
    EXPECT_EQ(area[0], type);
  }
  EXPECT_EQ(next_event(p, area), 0);
}

// The field editor's take: a process being debugged (flag and record both)
// takes from the debugger's group only and leaves its own queue alone;
// otherwise, its own queue first, then its group's.
TEST_F(LinkQueue, TheFieldEditorsTakeFollowsTheDebuggersGroup) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  into_group(p, 7);
  // This use keeps group 9 alive through all the rows, so that the post to 9 finds a queue each
  // time. It is given up at the end of the test.
  ds_process_group* debugger_group = get_process_group(9, 9);
  ASSERT_TRUE(debugger_group);
  dbg_state record{};
  record.group = 9;
  struct row {
    const char* name;
    bool flag, has_record;
    int32_t group;
    std::vector<int32_t> taken;  // the types, in order
  } rows[] = {
      {"debugged", true, true, 9, {DsEbuttonPress}},
      {"flag without a record", true, false, 7, {DsEtimerEvent, DsEsetFocus}},
      {"record without the flag", false, true, 7, {DsEtimerEvent, DsEsetFocus}},
      {"plain", false, false, 7, {DsEtimerEvent, DsEsetFocus}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    p->regs.flags = r.flag ? uint32_t(CPUF_DEBUGGED) : 0u;
    p->debugger = r.has_record ? &record : nullptr;
    EXPECT_EQ(ds_takes_debugger_events(p), r.flag && r.has_record);
    EXPECT_EQ(ds_event_group_id(p), r.group);
    // The variable starts as the opposite of the expected value, so the call has to write it in
    // every row to pass.
    bool mode = !(r.flag && r.has_record);
    EXPECT_EQ(ds_event_group_id(p, &mode), r.group);
    EXPECT_EQ(mode, r.flag && r.has_record);
    // Each row files one event in each of three queues: the process's own, group 7 and group 9. A
    // debugged process should come back with the button press alone, the others with the timer
    // event and then the focus event.
    ASSERT_EQ(post(DsEtimerEvent, p->pid), p->pid);
    ASSERT_EQ(post(DsEsetFocus, 7), 7);
    ASSERT_EQ(post(DsEbuttonPress, 9), 9);
    std::vector<int32_t> taken;
    int32_t area[12];
    while (ds_next_input_event(p, area) == 1) taken.push_back(area[0]);
    EXPECT_EQ(taken, r.taken);
    // What it left: the other queues, emptied for the next row.
    p->regs.flags = 0;
    // The record lives on this test's stack, so the process must not keep the pointer. With flag
    // and record gone, next_event empties the own queue and group 7; group 9 needs its own
    // clearing.
    p->debugger = nullptr;
    while (next_event(p, area) == 1) {
    }
    DsClearProcessEventQueue(9);
  }
  // The draining loop ended on an empty queue, which marks the process as waiting for an event.
  p->regs.flags &= ~uint32_t(AWAIT_EVENT);
  destroy_process_group(9);
}

TEST_F(LinkQueue, AFullQueueDropsWhatComesLogsOnceAndCountsTheDrops) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  into_group(p, 7);
  int32_t limit = ds_event_queue_limit;
  ds_event_queue_limit = 4;
  uint64_t dropped = ds_events_dropped();
  ds_cap_reports().clear();
  // The group's queue and the process's own one, each bounded.
  for (int i = 0; i < 7; i++) post(DsEbuttonPress, 7, i);
  int32_t own[12] = {DsEioEvent, p->pid, 0};
  for (int i = 0; i < 6; i++) {
    own[2] = i;
    // This call names the receiving process itself, so the events land in its own queue beside the
    // group's.
    post_event_to(p->pid, own);
  }
  EXPECT_EQ(group_events(7).size(), 4u);
  EXPECT_EQ(own_events(p).size(), 4u);
  EXPECT_EQ(group_events(7).back()[2], 3) << "the first four are kept";
  // Seven posts against a bound of 4 lose 3 and six lose 2, which makes 5. The count runs on
  // across tests, hence the difference.
  EXPECT_EQ(ds_events_dropped() - dropped, 5u);
  EXPECT_EQ(ds_cap_reports(), (std::vector<std::string>{"Event queue overloading, size=4\n",
                                                          "Event queue overloading, size=4\n"}));
  // Drained to half the bound, each queue says once how many it dropped.
  int32_t area[12];
  // The first four takes empty the own queue, which then reports 2 drops, and the next four the
  // group's, which reports 3. With the two overflow lines that makes four reports.
  for (int i = 0; i < 8; i++) ASSERT_EQ(next_event(p, area), 1);
  EXPECT_EQ(ds_cap_reports().size(), 4u);
  EXPECT_TRUE(ds_reported("2 events dropped while the event queue was full\n"));
  EXPECT_TRUE(ds_reported("3 events dropped while the event queue was full\n"));
  // A new overflow is logged again.
  for (int i = 0; i < 5; i++) post(DsEbuttonPress, 7, i);
  // The queue is empty again, so four of the five posts fit and the fifth is dropped, adding one
  // report to the four.
  EXPECT_EQ(ds_cap_reports().size(), 5u);
  ds_event_queue_limit = limit;
}

TEST_F(LinkQueue, AnEndingProcessGetsNothing) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  terminate_process(p, 1);
  // The ended process still has its record here, so its pid can be read, yet both ways of filing
  // refuse it.
  EXPECT_EQ(post(DsEtimerEvent, p->pid, 3), 0);
  int32_t ev[12] = {DsEioEvent, 1, 2};
  EXPECT_EQ(post_event_to(p->pid, ev), 0);
}

TEST_F(LinkQueue, TakingPeekingAndWaitingFlags) {
  process_record* p = spawn();
  process_record* q = spawn();
  ASSERT_TRUE(p && q);
  int32_t area[12] = {};
  EXPECT_EQ(next_event(p, area), 0);
  EXPECT_TRUE(p->regs.flags & AWAIT_EVENT) << "it waits for an event";
  post(DsEbuttonPress, 0, 11);
  // Peeking copies the event out and ends the wait, but leaves the item queued for whichever
  // process of the group takes it.
  EXPECT_EQ(peek_event(p, area), 1);
  EXPECT_FALSE(p->regs.flags & AWAIT_EVENT);
  EXPECT_EQ(area[2], 11);
  EXPECT_EQ(group_pending_events(q), 1) << "peeked, not taken";
  // Any process of the group takes it.
  ASSERT_EQ(group_next_event(q, area), 1);
  EXPECT_EQ(area[0], DsEbuttonPress);
  EXPECT_EQ(group_pending_events(p), 0);
  // The waiting process blocked on the display is woken by the filing.
  p->regs.flags |= DS_RETRY | AWAIT_EVENT;
  make_blocking(p);
  EXPECT_EQ(process_has_input(p), 0);
  post(DsEsetFocus, 0, 12);
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_EQ(process_has_input(p), 1);
  p->regs.flags &= ~uint32_t(DS_RETRY | AWAIT_EVENT);
}

TEST_F(LinkQueue, ATakenExtendedEventsBlockStaysUntilTheNextExtendedOne) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  // Builds an extended event by hand: the item is allocated with an attribute block, whose first
  // slot holds the width. Once appended, the item belongs to the queue and is not freed here.
  auto ext = [&](int32_t width) {
    ds_event_item* i = event_item_alloc(true);
    int32_t* w = ds_event_words(i);
    w[0] = DsEgridEvent;
    w[1] = 0;
    ds_attr_block* b = ds_event_block(i);
    b->slots[0] = ds_attribute_slot{DsNwidth, 0, 4, width, nullptr};
    b->count = 1;
    EXPECT_EQ(DsAppendToEventQueue(i), 0) << "group 0: the target is 0";
  };
  int32_t area[12];
  ds_value v;
  ext(10);
  ASSERT_EQ(next_event(p, area), 1);
  ASSERT_EQ(DsGetProcEventAttribute(p->pid, DsNwidth, &v), 1);
  EXPECT_EQ(v.number, 10);
  post(DsEsetFocus, 0);
  ASSERT_EQ(next_event(p, area), 1);
  ASSERT_EQ(DsGetProcEventAttribute(p->pid, DsNwidth, &v), 1) << "an ordinary event leaves it";
  EXPECT_EQ(v.number, 10);
  ext(20);
  ASSERT_EQ(next_event(p, area), 1);
  ASSERT_EQ(DsGetProcEventAttribute(p->pid, DsNwidth, &v), 1);
  EXPECT_EQ(v.number, 20) << "the earlier block was replaced (and freed)";
}

TEST_F(LinkQueue, TheHundredAndFirstItemIsAllocatedAndReleased) {
  std::vector<ds_event_item*> items;
  int free_at_start = ds_event_pool_free();
  ASSERT_EQ(free_at_start, 100);
  for (int i = 0; i < 101; i++) items.push_back(event_item_alloc(false));
  EXPECT_EQ(ds_event_pool_free(), 0);
  // The last item was allocated when the pool's 100 were used up, so it is released outright. The
  // one before it comes from the pool and raises the free count to 1; the other 99 bring it back
  // to 100.
  event_item_free(items.back());
  EXPECT_EQ(ds_event_pool_free(), 0) << "not put on the free list";
  items.pop_back();
  event_item_free(items.back());
  EXPECT_EQ(ds_event_pool_free(), 1);
  items.pop_back();
  for (ds_event_item* i : items) event_item_free(i);
  EXPECT_EQ(ds_event_pool_free(), 100);
}

TEST_F(LinkQueue, AGroupLivesWhileItHasUses) {
  EXPECT_EQ(get_process_group(5, 6), nullptr) << "only a process's own group is made";
  // The first call makes the group with one use and the next adds a second. So the first destroy
  // leaves the queued event in place, the second removes the group, and a third has nothing to
  // remove and is logged.
  ds_process_group* g = get_process_group(6, 6);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(get_process_group(5, 6), g);
  EXPECT_EQ(group_uses_keymap(6), 1);
  post(DsEsetFocus, 6);
  destroy_process_group(6);
  EXPECT_EQ(group_events(6).size(), 1u) << "one use left";
  destroy_process_group(6);
  EXPECT_EQ(ds_group_queue(6), nullptr);
  EXPECT_EQ(ds_event_pool_free(), 100) << "its items went back";
  destroy_process_group(6);
  EXPECT_TRUE(ds_reported("Unknown process group 6\n"));
  DsClearProcessEventQueue(6);
  EXPECT_EQ(group_uses_keymap(6), 0);
  // A process without a group is reported by the take.
  process_record* p = spawn();
  ASSERT_TRUE(p);
  destroy_process_group(p->pgrp);
  // Both the pointer and the number must stop naming a real group, or the take would still find
  // one.
  ds_of(p)->group = nullptr;
  p->pgrp = 999;
  ds_cap_reports().clear();
  int32_t area[12];
  EXPECT_EQ(next_event(p, area), 0);
  EXPECT_TRUE(ds_reported("Unknown process group 999\n"));
}

TEST_F(LinkQueue, BlockingProcessesAreListedInTheirGroup) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  into_group(p, 9);
  p->regs.flags |= DS_RETRY;
  make_blocking(p);
  // The same list is read after each change of state below, so the counts follow one process
  // entering and leaving it.
  DsLlist* l = get_group_blocked_list(9);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 1);
  make_running(p);
  EXPECT_EQ(l->count, 0);
  make_blocking(p);
  terminate_process(p, 1);
  EXPECT_EQ(l->count, 0) << "an ending process leaves the list";
  EXPECT_EQ(get_group_blocked_list(10), nullptr);
}

TEST_F(LinkQueue, AProcessEndFreesItsQueueAndItsGroupsUse) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  into_group(p, 12);
  post(DsEtimerEvent, p->pid);
  get_process_group(12, 12);  // a second user of group 12
  int32_t pid = p->pid;
  terminate_process(p, 1);
  // The queue goes at termination, while the process record stays readable until the ended
  // processes are unlinked.
  EXPECT_EQ(ds_of(p)->event_queue, nullptr);
  switch_to_process(initial_process);
  unlink_all_processes();
  EXPECT_EQ(find_process(pid), nullptr);
  EXPECT_NE(ds_group_queue(12), nullptr) << "the other use remains";
  destroy_process_group(12);
  EXPECT_EQ(ds_group_queue(12), nullptr);
  // The timer event was never taken, so its item must have gone back to the pool with the queue.
  EXPECT_EQ(ds_event_pool_free(), 100);
}

}  // namespace
}  // namespace linktest
