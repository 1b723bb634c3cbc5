// Teardown: parents told in the two phases, zombies kept until the parent
// has taken an earlier end, exit texts handed over, and the usage history.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace vmtest {
namespace {

// Checks how a process is taken down, from terminate_process through the telling of its parent to
// the pass that frees it, and how its usage line is written. The processes run this endless loop,
// so none of them ends by itself. Tests build a small family with child_of, set the parent's
// state, end a child and follow phase: 2 while the parent still has to be told, 3 once that is
// settled. teardown_finish_pass then frees what is ready, so a pid needed afterwards must be
// copied before that call.
const char* k_idle =
    ".object names\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

class TeardownTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("otdidle", k_idle);
  }
  void SetUp() override {
    VmTest::SetUp();
    wire({}, nullptr);  // the real process fatal error
    switch_to_process(initial_process);
    init_schedule();
  }
  // Goes back to the initial process before the others are unlinked, so the current process is not
  // one that disappears, and then resets the scheduler's queues. History is turned off because the
  // setting is global.
  void TearDown() override {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    al_settings.history = 0;
    VmTest::TearDown();
  }
  // create_process takes the current process as the parent, so for another parent the call is made
  // as that process. For initial_process no switch is done: it must already be current. A failure
  // here does not stop the test, so callers assert on the result.
  static process_record* child_of(process_record* parent, int mode = 1) {
    process_record* c = nullptr;
    if (parent == initial_process)
      c = create_process("otdidle", mode);
    else
      as(parent, [&] { c = create_process("otdidle", mode); });
    EXPECT_NE(c, nullptr) << joined(fatals);
    return c;
  }
  // The text is allocated in the process's own pool, with its closing zero, after an earlier text
  // has been released.
  static void set_exit_text(process_record* p, const char* text) {
    free_exit_text(p);
    size_t n = strlen(text);
    p->exit_text = static_cast<char*>(mal_alloc(int32_t(n + 1), MAL_GROUP | MAL_FREEABLE | MAL_ZERO, p->pool, nullptr));
    memcpy(p->exit_text, text, n + 1);
  }
};

TEST_F(TeardownTest, ChildEndWakesTheWaitingParentWithItsExitText) {
  process_record* parent = child_of(initial_process);
  process_record* child = child_of(parent);
  ASSERT_TRUE(parent && child);
  make_sleeping(parent);
  parent->regs.flags |= CPUF_WAIT_CHILD;
  set_exit_text(child, "done 42");
  int16_t children = parent->children;
  // Copied now, because the record is gone after the finishing pass.
  int32_t cpid = child->pid;
  terminate_process(child, 1);
  EXPECT_EQ(child->state, P_TERM);
  EXPECT_EQ(child->phase, 3) << "the first phase ran and the parent was told";
  EXPECT_STREQ(child->session, "<defunct>");
  EXPECT_EQ(parent->state, P_RUN);
  EXPECT_EQ(parent->last_ended_child, uint32_t(cpid));
  EXPECT_TRUE(parent->pending_signals & 0x20);
  EXPECT_STREQ(get_exit_text(parent), "done 42");
  // The text is handed over, not shared: the parent has it and the child no longer does.
  EXPECT_EQ(child->exit_text, nullptr);
  EXPECT_EQ(parent->children, children - 1);
  teardown_finish_pass();
  EXPECT_EQ(find_process(cpid), nullptr);
  EXPECT_EQ(sched_st.terminating_queue.count, 0u);
}

TEST_F(TeardownTest, ZombieIsFreedOnlyAfterTheParentTookTheEarlierEnd) {
  process_record* parent = child_of(initial_process);
  process_record* first = child_of(parent);
  process_record* second = child_of(parent);
  ASSERT_TRUE(parent && first && second);
  // This parent does not wait but catches the signal, so the first end stays pending until the bit
  // is cleared.
  parent->caught_signals |= 0x20;
  terminate_process(first, 1);
  EXPECT_EQ(first->phase, 3);
  EXPECT_EQ(parent->last_ended_child, uint32_t(first->pid));
  int32_t second_pid = second->pid;
  terminate_process(second, 1);
  // last_ended_child holds a single pid. Telling the parent now would overwrite the first child's
  // pid before it was collected, so the second child waits in phase 2, however many passes run.
  EXPECT_EQ(second->phase, 2) << "the parent has not taken the first end";
  teardown_finish_pass();
  EXPECT_EQ(find_process(second_pid), second) << "a zombie stays";
  EXPECT_EQ(sched_st.terminating_queue.count, 1u);
  teardown_finish_pass();
  EXPECT_EQ(find_process(second_pid), second);
  parent->pending_signals &= ~0x20u;  // what wait does when it collects
  teardown_finish_pass();
  EXPECT_EQ(find_process(second_pid), nullptr);
  EXPECT_EQ(parent->last_ended_child, uint32_t(second_pid));
}

TEST_F(TeardownTest, BackgroundChildEndsWithoutWakingItsParent) {
  process_record* parent = child_of(initial_process);
  process_record* child = child_of(parent);
  ASSERT_TRUE(parent && child);
  make_sleeping(parent);
  // A process group of its own is what makes the child a background one. It goes straight to phase
  // 3 with no signal, and its exit text is not passed on.
  child->pgrp = child->pid;
  set_exit_text(child, "gone");
  terminate_process(child, 1);
  EXPECT_EQ(parent->state, P_SLEEP);
  EXPECT_EQ(parent->exit_text, nullptr);
  EXPECT_FALSE(parent->pending_signals & 0x20);
  EXPECT_EQ(child->phase, 3);
}

TEST_F(TeardownTest, ChildOfAGoneParentIsFreedInTheSamePass) {
  process_record* parent = child_of(initial_process);
  process_record* child = child_of(parent);
  ASSERT_TRUE(parent && child);
  int32_t cpid = child->pid;
  make_sleeping(child);
  // The child is still asleep when its parent is ended and freed, so later there is nobody to tell
  // and one pass can take it from phase 1 to its release.
  terminate_process(parent, 1);
  teardown_finish_pass();
  child->phase = 1;  // as if its first phase had run before the parent went
  make_terminating(child);
  teardown_finish_pass();
  EXPECT_EQ(find_process(cpid), nullptr);
}

TEST_F(TeardownTest, MisusesAreReportedAndChangeNothing) {
  std::vector<std::string> errs;
  // The report hook cannot capture, so it reaches this test's list through a static pointer that
  // is set again on each run.
  static std::vector<std::string>* sink;
  sink = &errs;
  static const mr_ds_hooks ds = {.send_message = cap_message, .error_report = [](const char* t) { sink->push_back(t); }};
  mr_hooks h{};
  h.ds = &ds;
  wire(h, nullptr);
  process_record* p = child_of(initial_process);
  ASSERT_TRUE(p);
  terminate_process(p, 1);
  // terminate_process has already run the first phase, so this second call is the misuse. The next
  // one is refused for a different reason: the initial process may not be unlinked.
  process_destroy_fase_1(p);
  process_destroy_fase_1(initial_process);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0], "process is allready in fase 3\n") << "no parent to tell: ready at once";
  EXPECT_EQ(errs[1], "cannot unlink initial process\n");
}

// ---- usage history --------------------------------------------------------

// Both times come as al_getdate gives them: the month 1 to 12.
TEST(TimeHistory, LineHasTheFixedFieldsPaddedAndCut) {
  struct tm end{};
  end.tm_mday = 3;
  // Printed as it stands, without adding 1, so 5 gives "05". The year counts from 1900 and only
  // its last two digits are shown: 124 becomes "24".
  end.tm_mon = 5;
  end.tm_year = 124;
  end.tm_hour = 9;
  end.tm_min = 15;
  // The order is that of struct tm: seconds, minutes, hours, day, month, year. The line prints the
  // date first and then 09|07.
  int32_t start[9] = {0, 7, 9, 3, 5, 124, 0, 0, 0};
  char line[128];
  format_time_history(line, sizeof line, 100, "ann", "tdsess1234567", start, end);
  EXPECT_STREQ(line, "100|ann     |tdsess1234567|03|05|24|09|07|03|05|24|09|15\n");
  // The company is filled with zeros to 3 digits; the user is cut to 8 characters and the session
  // to 13, so the columns stay aligned.
  format_time_history(line, sizeof line, 7, "averylonguser", "a-session-code-too-long", start, end);
  EXPECT_STREQ(line, "007|averylon|a-session-cod|03|05|24|09|07|03|05|24|09|15\n");
  // December ends in month 12.
  end.tm_mon = 12;
  int32_t dec[9] = {0, 59, 23, 31, 12, 99, 0, 0, 0};
  format_time_history(line, sizeof line, 1, "ann", "s", dec, end);
  EXPECT_STREQ(line, "001|ann     |s            |31|12|99|23|59|03|12|24|09|15\n");
}

TEST_F(TeardownTest, EndedProcessAppendsItsUsageLineToASharedFile) {
  // Must be on before the processes are created, since the start time is recorded then and no line
  // is written without it.
  al_settings.history = 1;
  std::string path = root + "/lib/TIME.HIS";
  std::remove(path.c_str());
  std::ofstream(path) << "earlier line\n";
  chmod(path.c_str(), 0660);
  process_record* p = child_of(initial_process);
  process_record* q = child_of(initial_process);
  ASSERT_TRUE(p && q && p->start_time) << "history on: a start time is kept";
  p->company = 100;
  // Makes p current while q ends, to show that the company comes from the current process and not
  // from the one that ends.
  switch_to_process(p);
  terminate_process(q, 1);
  switch_to_process(initial_process);
  std::ifstream in(path);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "earlier line");
  EXPECT_EQ(second.substr(0, 4), "100|") << "the company of the current process";
  // Company and bar take 4, user 8 + 1, session 13 + 1, and ten two-digit fields with nine bars
  // 29. getline has dropped the newline.
  EXPECT_EQ(second.size(), 4u + 9 + 14 + 29);
  // With the file gone, the next end has to create it, which lets its access mode be checked.
  std::remove(path.c_str());
  terminate_process(p, 1);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Tests only for bits beyond read and write of owner and group, because the umask may have
  // removed some of those.
  EXPECT_EQ(st.st_mode & 0777 & ~0660u, 0u) << "never world-accessible";
}

TEST_F(TeardownTest, NoStartTimeOrNoDirectoryWritesNothing) {
  process_record* p = child_of(initial_process);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start_time, nullptr);
  EXPECT_EQ(write_time_history(p), -1);
  setenv("ZRE", "/nonexistent-tolvex-root", 1);
  al_env_reset();
  int32_t st[9] = {0, 7, 9, 3, 5, 124, 0, 0, 0};
  // With a start time in place, the call gets past the first reason for -1 and fails on the
  // directory instead.
  p->start_time = st;
  EXPECT_EQ(write_time_history(p), -1);
  // The pointer refers to a local array, so it is cleared before TearDown handles the process.
  p->start_time = nullptr;
  setenv("ZRE", root.c_str(), 1);
  al_env_reset();
}

}  // namespace
}  // namespace vmtest
