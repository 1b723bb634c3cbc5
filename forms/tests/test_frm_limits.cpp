// The field limits, is.option.on, enum.descr$, yrl.build / yrl.field and
// act.zoom in a real process, with the dictionary kit's domains.
#include <deque>
#include <fstream>

#include "charsets/tss_locale.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "forms/frm.h"
#include "forms/frm_limits.h"
#include "forms/frm_model.h"
#include "forms/tests/arg_symbols.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_path.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "logic/mir/mir/mr_teardown.h"

namespace linktest {
namespace {

// Calls the form built-ins by name and checks their results, the variables they change and the
// processes they start or write to. The suite setup installs the built-ins, the dictionary and two
// small objects once; SetUp then gives each test a new process and switches to it. Arguments are
// symbols laid on a stack of the fixture's own, from which the result is read back too. The object
// below loops without end, so a process running it lives until a test terminates it, and its two
// external variables are the targets for yrl.field.
const char* k_other =
    ".object\n"
    ".var total long extern\n"
    ".var title string 8 extern\n"
    ".function main\n"
    ".externs total title\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

struct Limits : LinkTest, arg_symbols {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(frm_limit_builtins);
    ASSERT_TRUE(dd_kit_install(root, dd_kit_dir(), {"dqa.pd"}));
    // Domains of the two types that have no limit (10 and 13).
    dd_kit_put(root, "dqc.pd", "D\n:N    vtx\n:T    v\nD\n:N    chr\n:T    c\n");
    // The suffix tst is the value SetUp copies into pacc. The d entry points to the dict
    // directory, and the star sends the rest to objs.
    std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "d:${ZRE}/dict\n*:${ZRE}/objs\n";
    make("ottlimother", k_other);
    make("ottlimzoom", k_other);
  }
  process_record* proc = nullptr;
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(16);

  void SetUp() override {
    LinkTest::SetUp();
    // The path tables and the dictionary are process-wide state, so both are dropped before
    // init_local_dd sets the dictionary up again; pacc is filled in between, ahead of that call.
    path_reset_tables();
    std::strcpy(al_settings.pacc, "tst");
    dd_forget_all();
    init_local_dd();
    proc = spawn();
    ASSERT_TRUE(proc);
    switch_to_process(proc);
  }
  // Builds a one-dimensional array of n longs, all 0. dims.pairs points just behind the pair, not
  // at it: for longs(3) the 1 and the 3 lie in the two places before the pointer. The memory
  // belongs to the fixture's data and syms, so the symbol must not be used after the test.
  symbol* longs(int n) {
    data.emplace_back(sizeof(int32_t) * 2 + 8, '\0');
    auto* pairs = reinterpret_cast<int32_t*>(data.back().data());
    pairs[0] = 1;
    pairs[1] = n;
    data.emplace_back(size_t(n) * 4 + 8, '\0');
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_LONG | SYMF_ARRAY;
    s->value.p = data.back().data();
    s->dims.pairs = pairs + 2;
    s->ndims = 1;
    s->size = n;
    s->name = "";
    return s;
  }
  // The long result, or the text result into *text.
  int32_t call(const char* name, std::vector<symbol*> args, std::string* text = nullptr) {
    // The first argument lies lowest, and cpu.sym_top points at it when the built-in starts. The
    // result is then read at wherever cpu.sym_top stands, before the old value is put back. A
    // result that is not a long comes back as 0. The stack has room for 16 arguments.
    builtin_fn fn = builtin_lookup(name);
    EXPECT_TRUE(fn) << name;
    for (size_t i = 0; i < args.size(); i++) stack[i] = symbol_stack_entry{args[i], nullptr, {}};
    symbol_stack_entry* saved = cpu.sym_top;
    cpu.sym_top = stack.data();
    fn(int(args.size()));
    const symbol* r = cpu.sym_top[0].sym;
    int32_t v = r && (r->flags & SYMF_LONG) ? r->value.l : 0;
    if (text && r && (r->flags & SYMF_STRING)) text->assign(r->value.s ? r->value.s : "", size_t(r->size));
    // Cuts trailing blanks and NULs. For a text of nothing else the search gives npos, and npos +
    // 1 is 0, so the whole text goes.
    if (text) text->erase(text->find_last_not_of(std::string(" \0", 2)) + 1);
    cpu.sym_top = saved;
    return v;
  }
  static std::string text_of(const symbol* s) { return std::string(s->value.s, size_t(s->size)); }
};

TEST_F(Limits, TheLimitsByTypeAndDomain) {
  const std::string high10(10, char(TSSdb_sb_max())), low10(10, char(TSSdb_sb_min()));
  struct row {
    const char* what;
    const char* builtin;
    std::function<symbol*(Limits&)> var;
    const char* domain;
    double expected;      // numbers
    std::string text;     // texts
  };
  std::vector<row> rows = {
      {"a long naming nothing", "set.min", [](Limits& t) { return t.lng(5, "nothing.here"); }, nullptr,
       -2147483648.0, ""},
      {"its maximum", "set.max", [](Limits& t) { return t.lng(5); }, nullptr, 2147483647.0, ""},
      {"a double", "set.max", [](Limits& t) { return t.dbl(); }, nullptr, 9.999999999999e+75, ""},
      {"a ten-byte text", "set.max", [](Limits& t) { return t.str("", 10); }, nullptr, 0, high10},
      {"its minimum", "set.min", [](Limits& t) { return t.str("", 10); }, nullptr, 0, low10},
      {"an enumerate domain 1, 2, 5", "set.max", [](Limits& t) { return t.lng(); }, "qastatus", 5, ""},
      {"its lowest value", "set.min", [](Limits& t) { return t.lng(); }, "qastatus", 1, ""},
      {"a set: all its bits", "set.max", [](Limits& t) { return t.lng(); }, "qaflags", 7, ""},
      {"a date domain", "set.max", [](Limits& t) { return t.lng(); }, "qadate", 3652059, ""},
      {"a short domain into a double", "set.fmin", [](Limits& t) { return t.dbl(); }, "qaqty", -32768, ""},
      {"a byte domain: the limit converts into a text", "set.max", [](Limits& t) { return t.str("", 6); },
       "qabyte", 0, "127"},
      {"an unknown domain: the variable's kind", "set.fmax", [](Limits& t) { return t.lng(); }, "qanosuch",
       2147483647.0, ""},
  };
  for (const row& r : rows) {
    symbol* v = r.var(*this);
    std::vector<symbol*> args = {v};
    // Without a domain the built-in gets the variable alone and must go by its type and size.
    if (r.domain) args.push_back(str(r.domain));
    EXPECT_EQ(call(r.builtin, args), 0) << r.what;
    if (v->flags & SYMF_STRING) {
      std::string got = text_of(v);
      got.erase(got.find_last_not_of(std::string(" \0", 2)) + 1);
      EXPECT_EQ(got, r.text) << r.what;
    } else if (v->flags & SYMF_DOUBLE) {
      EXPECT_DOUBLE_EQ(v->value.d, r.expected) << r.what;
    } else {
      EXPECT_EQ(v->value.l, int32_t(r.expected)) << r.what;
    }
  }
  // Types 10 and 13 have no limit: the variable keeps its value.
  for (const char* builtin : {"set.min", "set.max", "set.fmin", "set.fmax"})
    for (const char* domain : {"qcvtx", "qcchr"}) {
      // The result is 0 here as well, so only the unchanged 5 and "keep" show that no limit was
      // stored.
      symbol* v = lng(5);
      symbol* t = str("keep", 6);
      EXPECT_EQ(call(builtin, {v, str(domain)}), 0) << builtin << " " << domain;
      EXPECT_EQ(v->value.l, 5) << builtin << " " << domain;
      EXPECT_EQ(call(builtin, {t, str(domain)}), 0);
      EXPECT_EQ(text_of(t).substr(0, 4), "keep") << builtin << " " << domain;
    }
  symbol* a = longs(3);
  EXPECT_EQ(call("set.max", {a, str("qastatus")}), 0);
  EXPECT_EQ(std::vector<int32_t>(a->value.lp, a->value.lp + 3), (std::vector<int32_t>{5, 5, 5})) << "every element";
}

// The arguments are domain, value, language and a quiet flag, the last two optional. The value 3
// is not among the domain's 1, 2 and 5, yet the flag 1 keeps it silent. Messages are cleared only
// once, so the counts at the end add up: one for the unknown domain, two after the one of another
// type.
TEST_F(Limits, EnumTextsAndTheirMessages) {
  std::string t;
  messages.clear();
  call("enum.descr$", {str("qastatus"), lng(2)}, &t);
  EXPECT_EQ(t, "Closed") << "the user's language";
  call("enum.descr$", {str("qastatus"), lng(2), str("1")}, &t);
  EXPECT_EQ(t, "Geschlossen");
  call("enum.descr$", {str("qastatus"), lng(0)}, &t);
  EXPECT_EQ(t, "");
  EXPECT_TRUE(messages.empty()) << "value 0: no message";
  call("enum.descr$", {str("qastatus"), lng(3), str("2"), lng(1)}, &t);
  EXPECT_EQ(t, "");
  EXPECT_TRUE(messages.empty()) << "quiet";
  call("enum.descr$", {str("qa%s%n"), lng(3)}, &t);
  EXPECT_EQ(t, "");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "3:ask_enum domain 'qa%s%n' is wrong") << "the name is an argument, never the format";
  call("enum.descr$", {str("qaqty"), lng(3)}, &t);
  EXPECT_EQ(messages.size(), 2u) << "a domain of another type";
}

TEST_F(Limits, OptionsWithAndWithoutExecutePermission) {
  EXPECT_EQ(call("is.option.on", {lng(0), lng(70)}), 0) << "no current form";
  EXPECT_EQ(call("is.option.on", {lng(100), lng(3)}), 0);
  fattr f{};
  frm_set_current_form(proc, &f);
  struct row {
    int32_t table, option;
    int with, without;  // exec_perms 1, then 0
  };
  // Just table 11 depends on the permission: option 66 is on with exec_perms 1 and off with 4, the
  // value the second pass sets. Option 255 is accepted and 256 is not. Table 100 holds the form's
  // own options, and this form has none.
  const row rows[] = {{0, 70, 1, 1}, {4, 255, 1, 1}, {11, 66, 1, 0}, {0, 256, 0, 0}, {100, 3, 0, 0}, {42, 1, 0, 0}};
  for (const row& r : rows) {
    al_settings.exec_perms = 1;
    EXPECT_EQ(call("is.option.on", {lng(r.table), lng(r.option)}), r.with) << r.table << " " << r.option;
    al_settings.exec_perms = 4;
    EXPECT_EQ(call("is.option.on", {lng(r.table), lng(r.option)}), r.without) << r.table << " " << r.option;
  }
  frm_set_current_form(proc, nullptr);
}

// Both built-ins report through predefined variable 0: 0 when it worked, 2 when the process or the
// variable is not found. The long 7 arrives in the string title as the text "7".
TEST_F(Limits, YrlWritesTheLinkedProcessUntilItEnds) {
  process_record* other = spawn("ottlimother");
  ASSERT_TRUE(other);
  switch_to_process(proc);
  const int32_t pid = other->pid;
  call("yrl.build", {lng(pid)});
  EXPECT_EQ(get_predef_ival(0), 0);
  EXPECT_EQ(frm_block_make(proc)->linked_pid, pid);
  call("yrl.field", {str("total"), lng(42)});
  EXPECT_EQ(get_predef_ival(0), 0);
  call("yrl.field", {str("title"), lng(7)});
  EXPECT_EQ(get_predef_ival(0), 0) << "converted as an assignment";
  symbol* total = static_cast<symbol*>(hash_find(other->regs.symbols, "total"));
  symbol* title = static_cast<symbol*>(hash_find(other->regs.symbols, "title"));
  ASSERT_TRUE(total && title);
  EXPECT_EQ(total->value.l, 42);
  EXPECT_EQ(std::string(title->value.s, 1), "7");
  call("yrl.field", {str("nosuch"), lng(1)});
  EXPECT_EQ(get_predef_ival(0), 2);
  // The 9 is a marker that neither outcome would leave, so finding it again proves that the second
  // yrl.build wrote nothing.
  put_predef_lval(0, 9);
  call("yrl.build", {lng(pid)});
  EXPECT_EQ(get_predef_ival(0), 9) << "the pid already linked: nothing happens";
  terminate_process(other, 0);
  switch_to_process(proc);
  call("yrl.field", {str("total"), lng(43)});
  EXPECT_EQ(get_predef_ival(0), 2) << "an ended process is no linked process";
  call("yrl.build", {lng(99999)});
  EXPECT_EQ(get_predef_ival(0), 2);
  EXPECT_EQ(frm_block_make(proc)->linked_pid, 0);
}

// Without an argument act.zoom needs a current field; with 0 it takes the form's choice field. The
// return flag is cleared first to show that even the failing call sets it, and that
// reset.zoom.info is what clears it.
TEST_F(Limits, ZoomWithoutAFormOrFieldAndItsReset) {
  EXPECT_EQ(call("act.zoom", {}), -1) << "no current form";
  fattr f{};
  f.choice_session = frm_empty_text;
  frm_set_current_form(proc, &f);
  cpu.flags &= ~uint32_t(CPUF_ZOOM_RETURN);
  EXPECT_EQ(call("act.zoom", {}), -1) << "no current field";
  EXPECT_TRUE(cpu.flags & CPUF_ZOOM_RETURN) << "the flag stays set";
  EXPECT_EQ(call("act.zoom", {lng(0)}), 0) << "the choice field's session is empty: nothing starts";
  EXPECT_FALSE(cpu.flags & CPU_ENTRY);
  EXPECT_EQ(call("reset.zoom.info", {}), 0);
  EXPECT_FALSE(cpu.flags & CPUF_ZOOM_RETURN);
  frm_set_current_form(proc, nullptr);
}

TEST_F(Limits, ZoomStartsTheFieldsSessionWithItsNameAndReturnText) {
  fattr f{};
  f.choice_session = frm_empty_text;
  attr a;
  frm_init_field(&a);
  a.name = "a.field.name.longer.than.sixteen";
  a.zoomsession = "ottlimzoom";
  a.zoomreturn = "a.return.text.longer.than.sixteen";
  a.formpos = 4;
  f.fields = f.current = &a;
  f.field_count = 1;
  frm_set_current_form(proc, &f);
  // Values of the caller's own, different from those the zoom gets, so that the checks below can
  // tell whether they were restored.
  std::snprintf(proc->zoomed_field, sizeof proc->zoomed_field, "mine");
  proc->zoom_mode = 1;
  cpu.flags &= ~uint32_t(CPUF_ZOOM_RETURN | CPU_ENTRY | RE_ENTRY);
  const int32_t children = proc->children;
  call("act.zoom", {});
  ASSERT_EQ(proc->children, children + 1) << joined(messages);
  EXPECT_TRUE(cpu.flags & CPU_ENTRY) << "the caller waits for the zoom";
  EXPECT_EQ(proc->state, P_SLEEP);
  EXPECT_STREQ(proc->zoomed_field, "mine") << "the caller's own fields are put back";
  EXPECT_EQ(proc->zoom_mode, 1);
  // The new process is expected under the next pid; the ppid check makes sure that it really is
  // the child of proc.
  process_record* zoom = find_process(proc->pid + 1);
  ASSERT_TRUE(zoom && zoom->ppid == proc->pid);
  EXPECT_STREQ(zoom->zoomed_field, "a.field.name.lon") << "cut to the field's 16 characters";
  EXPECT_STREQ(zoom->ret_zoomed_field, "a.return.text.lo");
  EXPECT_EQ(zoom->zoom_mode, 4) << "the menu type is the field's formpos";
  // The zoom's end wakes the caller, whose call runs again and goes on
  // with 0.
  terminate_process(zoom, 1);
  // Completes the end of the zoom, after which the caller is runnable again. The act.zoom that
  // follows plays the repeated call: it returns 0 and leaves RE_ENTRY cleared.
  teardown_finish_pass();
  EXPECT_EQ(proc->state, P_RUN) << "the zoom's end wakes the caller";
  switch_to_process(proc);
  EXPECT_EQ(call("act.zoom", {}), 0);
  EXPECT_FALSE(cpu.flags & RE_ENTRY);
  frm_set_current_form(proc, nullptr);
}

}  // namespace
}  // namespace linktest
