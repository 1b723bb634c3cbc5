// Per-process message logs over a fake XML store.
#include <map>

#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// The fake store: nodes by address, children by root, per process.
struct fake_node {
  process_record* owner;
  std::string name, value;
  std::vector<fake_node*> children;
};
// A deque keeps its elements in place when it grows at the end, so node pointers held by the log
// and in children stay valid.
std::deque<fake_node> g_nodes;
// Freeing only records the root; the node stays readable in g_nodes.
std::vector<fake_node*> g_freed;

struct LogTest : ::testing::Test {
  access_harness h;
  process_record watched{};
  void SetUp() override {
    g_nodes.clear();
    g_freed.clear();
    // Process 1 makes the calls and is the listener; process 5 is the one whose messages are
    // logged.
    h.proc->pid = 1;
    watched.pid = 5;
    pid_hash_insert(h.proc.get());
    pid_hash_insert(&watched);
    // Static because the hooks keep a pointer to it after SetUp returns.
    static mr_xml_hooks s{};
    s.new_node = [](process_record* p, const char* n, const char* v) -> void* {
      g_nodes.push_back({p, n, v, {}});
      return &g_nodes.back();
    };
    s.append_child = [](process_record*, void* root, void* node) {
      static_cast<fake_node*>(root)->children.push_back(static_cast<fake_node*>(node));
    };
    s.copy_tree = [](process_record*, void* root, process_record*) -> int32_t {
      // The offset tells a copied log from the 0 for no log: a root with one child gives 1001.
      return static_cast<int32_t>(1000 + static_cast<fake_node*>(root)->children.size());
    };
    s.free_tree = [](process_record*, void* root) { g_freed.push_back(static_cast<fake_node*>(root)); };
    mr_hooks hooks{};
    hooks.xml = &s;
    access_harness::hooks(hooks);
    builtin_hash_init();
  }
  void TearDown() override {
    // Drops the records of listener 1, so the next test starts without one.
    log_listeners_drop(1);
    pid_hash_remove(h.proc.get());
    pid_hash_remove(&watched);
    vmwire::unwire();
  }
  int32_t call(const char* name, std::initializer_list<symbol*> args) {
    h.reset_args();
    for (symbol* s : args) h.push(s);
    symbol* r = h.call(name);
    // -999 marks a missing or non-long result, which a plain 0 could not show.
    return r && r->flags == SYMF_LONG ? r->value.l : -999;
  }
};

// In "mesg(1.2)" the first number is the log, which moves on after a clean-up, and the second the
// message within it.
TEST_F(LogTest, NumberingAcrossCleanUp) {
  EXPECT_EQ(proc_log_message(&watched, "before"), nullptr);  // no listener yet
  EXPECT_EQ(call("xmlinstallloglistener", {h.lng(5)}), 0);
  EXPECT_EQ(call("xmlinstallloglistener", {h.lng(5)}), 0);  // once per pid
  call("xmlputstringtolog", {h.lng(5), h.str("first")});
  call("xmlputstringtolog", {h.lng(5), h.str("second")});
  ASSERT_EQ(g_nodes.size(), 2u);
  EXPECT_EQ(g_nodes[0].name, "mesg(1.1)");
  EXPECT_EQ(g_nodes[0].value, "first");
  EXPECT_EQ(g_nodes[1].name, "mesg(1.2)");
  // The first message is itself the root, and the second hangs below it.
  EXPECT_EQ(g_nodes[0].children.size(), 1u);
  EXPECT_EQ(call("xmlgetlog", {h.lng(5)}), 1001);
  EXPECT_EQ(call("xmlgetlog", {h.lng(6)}), 0);
  call("xmlcleanuplog", {h.lng(5)});
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(call("xmlgetlog", {h.lng(5)}), 0);
  // A long is logged as its decimal text.
  call("xmlputstringtolog", {h.lng(5), h.lng(42)});
  EXPECT_EQ(g_nodes.back().name, "mesg(2.1)");
  EXPECT_EQ(g_nodes.back().value, "42");
  // A process that is not there gets nothing.
  call("xmlputstringtolog", {h.lng(77), h.str("x")});
  // Three nodes in all: "first", "second" and "42".
  EXPECT_EQ(g_nodes.size(), 3u);
}

TEST_F(LogTest, EndedProcessesAndListeners) {
  call("xmlinstallloglistener", {h.lng(5)});
  call("xmlputstringtolog", {h.lng(5), h.str("m")});
  // The watched process ends: its store goes, the log is never touched again.
  pid_hash_remove(&watched);
  EXPECT_EQ(call("xmlgetlog", {h.lng(5)}), 0);
  call("xmldeinstallloglistener", {h.lng(5)});
  // Even removing the listener must not free a log whose process has gone.
  EXPECT_TRUE(g_freed.empty());
  // The listener ends: its records go.
  pid_hash_insert(&watched);
  call("xmlinstallloglistener", {h.lng(5)});
  log_listeners_drop(1);
  // Null again, as before any listener was installed.
  EXPECT_EQ(proc_log_message(&watched, "after"), nullptr);
}

}  // namespace
