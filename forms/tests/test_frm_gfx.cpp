// Display objects, argument lists, graphic parts, gcs, fonts, displays and
// pixmaps: the built-ins called by a real 4GL process against dsrv in
// process (answering from its model, or by script), checked on dsrv's
// transcript of what went over the link.
#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "forms/frm.h"
#include "forms/frm_gfx.h"
#include "general/lib/al_1/al_hash.h"
#include "forms/tests/gfx_fixture.h"
#include "logic/mir/mir/mr_options.h"
#include "ui/lib/ds_1/ds_gif.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

// Calls the graphics built-ins by name through call(), which gives back their number, then checks
// the requests recorded on the link. sent() picks the recorded requests of one kind and attrs()
// reduces one to its attribute list, so most expectations are plain strings. A test first starts
// the link, with start() for the model or start_link() for a script, and later calls build on the
// objects and lists made before them. Refusals that end a process are collected in vmtest::fatals,
// so a test can go on after one. The two small programs assembled here serve the test in which one
// process waits while another runs.
struct Gfx : GfxTest {
  static void SetUpTestSuite() {
    GfxTest::SetUpTestSuite();
    // r is pushed before the call so that MOVE can store the result of get.object in it. The call
    // names object 12 and attribute 3, which the script of the wait test expects as DsNx, and x
    // receives the value. gfx.seen then gets r as argument 0 and x as argument 1.
    make("ottgfxget",
         ".object\n.var x long\n.var r long\n.function main\n.locals x r\n"
         "        PUSH r\n        PUSHINT 12\n        PUSHINT 3\n        PUSH x\n        JSR get.object 3\n        MOVE\n"
         "        PUSH r\n        PUSH x\n        JSR_P gfx.seen 2\n        JSR_0P abort\n.end\n");
    // The loop goes back while i is at most 999. The first tick leaves i at 1 and the thousandth
    // leaves it at 1000, so gfx.tick runs exactly 1000 times before the process ends.
    make("ottgfxcount",
         ".object\n.var i long extern\n.function main\n.externs i\n"
         "        PUSH i\n        PUSHINT 0\n        MOVE\n"
         "loop:   JSR_0P gfx.tick\n        X_INCR i\n        PUSH i\n        PUSHINT 999\n        br.cble @loop\n"
         "        JSR_0P abort\n.end\n");
  }
};

// ---- pairs ----

TEST_F(Gfx, CreateObjectSendsClassParentAndThePairsItCan) {
  start();
  struct row {
    const char* what;
    // A function rather than a finished list, so that a row's symbols are made by the running
    // fixture just before its call.
    std::function<std::vector<symbol*>(Gfx&)> args;
    std::string expected;
  };
  std::vector<row> rows = {
      {"no pairs", [](Gfx& g) { return std::vector<symbol*>{g.lng(DsCtext), g.lng(11)}; },
       "DsNobjectType=40 DsNparent=11"},
      {"an id 0 and a trailing id are not sent",
       [](Gfx& g) {
         // After class and parent the arguments are read in pairs: 0 with 5 is dropped, DsNx with
         // 3 is sent, and the last DsNy has no value to go with it.
         return std::vector<symbol*>{g.lng(DsCtext), g.lng(11), g.lng(0), g.lng(5), g.lng(DsNx), g.lng(3),
                                     g.lng(DsNy)};
       },
       "DsNobjectType=40 DsNparent=11 DsNx=3"},
      {"a value of the wrong kind is skipped",
       [](Gfx& g) {
         // Both directions are tried: a string for the numeric DsNx and a number for the string
         // DsNname. Each bad pair is passed over whole, and the object is still created.
         return std::vector<symbol*>{g.lng(DsCtext), g.lng(11), g.lng(DsNx), g.str("7"), g.lng(DsNname), g.lng(4)};
       },
       "DsNobjectType=40 DsNparent=11"},
      {"a block count beyond the text is cut to it",
       [](Gfx& g) {
         // A block takes three arguments: id, text and byte count. The text holds 3 bytes, so a
         // count of 99 sends 61 62 63 and nothing from beyond it.
         return std::vector<symbol*>{g.lng(DsCtext), g.lng(11), g.lng(DsNdata), g.str("abc", 3), g.lng(99)};
       },
       "DsNobjectType=40 DsNparent=11 DsNdata=<616263>"},
      {"a block is bytes: zeros inside it go too",
       [](Gfx& g) {
         // The length 4 is given to std::string because the bare literal would end at its first
         // zero. Three bytes are asked for, so 61 00 62 goes out.
         return std::vector<symbol*>{g.lng(DsCtext), g.lng(11), g.lng(DsNdata), g.str(std::string("a\0b\0", 4), 10),
                                     g.lng(3)};
       },
       "DsNobjectType=40 DsNparent=11 DsNdata=<610062>"},
      {"an array count negative or too large sends the whole array",
       [](Gfx& g) {
         // An array also takes a count after it. Here -1 stands against three elements and 7
         // against two, and both arrays go out whole. The second array also shows that reading
         // resumes at the right argument after a count.
         return std::vector<symbol*>{g.lng(DsCtext),          g.lng(11),
                                     g.lng(DsNsubObjectArray), g.longs({3}, {1, 2, 3}),
                                     g.lng(-1),               g.lng(DsNstatusArray),
                                     g.longs({2}, {8, 9}),    g.lng(7)};
       },
       "DsNobjectType=40 DsNparent=11 DsNsubObjectArray=[1,2,3] DsNstatusArray=[8,9]"},
      {"a window name only with -windownames",
       [](Gfx& g) {
         return std::vector<symbol*>{g.lng(DsCtext), g.lng(11), g.lng(DsNwindowName), g.str("w1")};
       },
       "DsNobjectType=40 DsNparent=11"},
  };
  for (const auto& r : rows) {
    // The transcript grows from row to row, so a row is judged by the one request it adds to this
    // number.
    size_t before = sent("CreateObject").size();
    int32_t id = call("create.object", r.args(*this));
    auto v = sent("CreateObject");
    ASSERT_EQ(v.size(), before + 1) << r.what;
    EXPECT_EQ(attrs(v.back()), r.expected) << r.what;
    // The number returned to the program must be the one in the request. The space after it keeps
    // 1 from matching 12.
    EXPECT_NE(v.back().find("object=" + std::to_string(id) + " "), std::string::npos) << r.what;
  }
  // Switched on after the table has run, because its last row needs the option off to see the
  // window name left out.
  mr_opt.window_names = 1;
  call("create.object", {lng(DsCtext), lng(11), lng(DsNwindowName), str("w1")});
  EXPECT_EQ(attrs(sent("CreateObject").back()), "DsNobjectType=40 DsNparent=11 DsNwindowName=\"w1\"");
  EXPECT_EQ(call("create.object", {lng(DsCtext)}), 0) << "fewer than 2 arguments";
}

TEST_F(Gfx, ElevenStringsSendTen) {
  start();
  std::vector<symbol*> a = {lng(11)};
  // The order matters: DsNobjectClassName is tenth and DsNresourceName eleventh, so finding the
  // first and missing the second fixes the limit at exactly ten strings.
  const int32_t ids[] = {DsNstring,          DsNname,         DsNtitle,        DsNmnemonic,
                         DsNserverVersion,   DsNmirror,       DsNevents,       DsNoinp,
                         DsNoptions,         DsNobjectClassName, DsNresourceName};
  for (int32_t id : ids) {
    a.push_back(lng(id));
    // Each value is the attribute's own name, which is why the checks below search for the name
    // with an equals sign: that matches the attribute and not its text.
    a.push_back(str(ds_attribute_name(id)));
  }
  call("change.object", a);
  auto v = sent("ChangeObject");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].find("DsNobjectClassName="), std::string::npos) << v[0];
  EXPECT_EQ(v[0].find("DsNresourceName="), std::string::npos) << "the eleventh is dropped: " << v[0];
}

// ---- argument lists ----

TEST_F(Gfx, ArgumentListsHoldShortAndLongValuesAndReferences) {
  start();
  int32_t list = call("create.arglist", {lng(0)});
  EXPECT_EQ(list, 1);
  // The second list is left empty. It shows that numbering goes on from 1 to 2 and does not
  // restart.
  EXPECT_EQ(call("create.arglist", {lng(0)}), 2) << "ids count per process";
  std::string s20(20, 'a'), s40(40, 'b');
  EXPECT_EQ(call("add.arg", {lng(list), lng(DsNname), str(s20)}), 1);
  EXPECT_EQ(call("add.arg", {lng(list), lng(DsNtitle), str(s40)}), 1);
  // Kept in a variable because the test changes it after the list has been built: 10 when added,
  // 77 when sent.
  symbol* width = lng(10);
  EXPECT_EQ(call("add.ref.arg", {lng(list), lng(DsNwidth), width}), 1);
  EXPECT_EQ(call("add.arg", {lng(list), lng(DsNx)}), 0) << "exactly three arguments";
  EXPECT_EQ(call("print.arglist", {lng(list)}), 1);
  EXPECT_EQ(call("print.arglist", {lng(list), lng(1)}), 0) << "exactly one argument";
  width->value.l = 77;  // the list refers to the variable
  // Given as the value of DsNargList, the list number is replaced in the request by the list's own
  // entries.
  call("change.object", {lng(12), lng(DsNargList), lng(list)});
  auto v = sent("ChangeObject");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].find("DsNname=\"" + s20 + "\""), std::string::npos) << v[0];
  EXPECT_NE(v[0].find("DsNtitle=\"" + s40 + "\""), std::string::npos) << v[0];
  EXPECT_NE(v[0].find("DsNwidth=77"), std::string::npos) << v[0];

  EXPECT_EQ(call("delete.arg", {lng(list), lng(DsNtitle)}), 1);
  EXPECT_EQ(call("delete.arg", {lng(list), lng(DsNtitle)}), 0);
  EXPECT_EQ(call("destroy.arglist", {lng(list)}), 1);
  EXPECT_EQ(call("destroy.arglist", {lng(list)}), 1) << "an unknown list changes nothing";
  // Checked here so that the single fatal counted below can come from nothing but the use of the
  // destroyed list. Destroying an unknown list is accepted, while sending one ends the process.
  EXPECT_TRUE(vmtest::fatals.empty()) << joined(vmtest::fatals);

  call("change.object", {lng(12), lng(DsNargList), lng(list)});
  EXPECT_EQ(vmtest::fatals.size(), 1u);
  if (!vmtest::fatals.empty()) {
    EXPECT_EQ(vmtest::fatals[0], "List of arguments in process " + std::to_string(proc->pid) + " not found");
  }
}

TEST_F(Gfx, ArgumentListRefusals) {
  start();
  int32_t list = call("create.arglist", {lng(0)});
  // This first DsNx is accepted. The second one is refused although its value differs, since the
  // type alone must be unique within a list.
  call("add.arg", {lng(list), lng(DsNx), lng(1)});
  call("add.arg", {lng(list), lng(DsNx), lng(2)});
  call("add.arg", {lng(list), lng(DsNargList), lng(1)});
  ASSERT_EQ(vmtest::fatals.size(), 2u);
  EXPECT_EQ(vmtest::fatals[0], "Type " + std::to_string(DsNx) + " already present in list of arguments 1 in process " +
                                   std::to_string(proc->pid));
  EXPECT_EQ(vmtest::fatals[1], "List of arguments as element of a list of arguments not allowed");
}

TEST_F(Gfx, AnElementReferenceFollowsTheArrayWhenItsStorageMoves) {
  start();
  symbol* a = longs({4}, {1, 2, 3, 4}, "ottgfxarr");
  ASSERT_TRUE(cpu.symbols);
  // The array is entered in the process's symbol table for the length of this test, as a program's
  // own variable would be.
  hash_insert(cpu.symbols, a);
  // The element as the interpreter hands it over: a temporary of the
  // process's symbol stack pointing into the array.
  symbol* elem = &cpu.sym_base[SYMBOL_STACK_ENTRIES - 1].inline_sym;
  // Indexes count from 1, so 3 means the third element: old[2] before the move and moved[2], which
  // is 30, after it.
  int32_t idx[1] = {3};
  ASSERT_EQ(array_element_addr(elem, a, idx, 1, -1), 0);
  int32_t list = call("create.arglist", {lng(0)});
  EXPECT_EQ(call("add.ref.arg", {lng(list), lng(DsNx), elem}), 1);
  // The array gets new storage; the old is overwritten.
  std::vector<int32_t> moved = {10, 20, 30, 40};
  int32_t* old = a->value.lp;
  a->value.lp = moved.data();
  // A reference that had kept the old address would now send -99, so a stale read cannot pass for
  // a right one.
  old[2] = -99;
  call("change.object", {lng(12), lng(DsNargList), lng(list)});
  auto v = sent("ChangeObject");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(attrs(v[0]), "DsNx=30") << "read from where the array is now";
  // A fill writes there too.
  call("create.object", {lng(DsCtext), lng(0), lng(DsNx), lng(555)});
  // The object just created has the last number given out, one below the next.
  int32_t obj = ds_next_object_id() - 1;
  // The same list now works as a set of destinations: the reply's 555 is written through the
  // reference into the third element.
  EXPECT_EQ(call("get.object", {lng(obj), lng(DsNargList), lng(list)}), 1);
  EXPECT_EQ(moved[2], 555);
  // Taken out before the test returns, because the array symbol now points into moved, a local
  // vector that ends with the test.
  hash_remove(cpu.symbols, a);
  *elem = symbol{};
}

TEST_F(Gfx, GetObjectWaitsByReRunAndStoresBlocksWithTheirCount) {
  start();
  int32_t obj = call("create.object", {lng(DsCtext), lng(0), lng(DsNdata), str("hello", 5), lng(5), lng(DsNx), lng(9)});
  // Room for 8 bytes against a block of 5, so the count that comes back must be the block's length
  // and not the variable's size.
  symbol* text = str("", 8);
  symbol* count = lng(-7);
  symbol* x = lng(0);
  int runs = 0;
  // runs receives how often the built-in was entered. The first entry sends the request and a
  // later one finds the reply, so a second request would mean the wait was not remembered.
  EXPECT_EQ(call("get.object", {lng(obj), lng(DsNdata), text, count, lng(DsNx), x}, &runs), 1);
  EXPECT_GE(runs, 2) << "it waited by re-run";
  EXPECT_EQ(std::string(text->value.s, 5), "hello");
  EXPECT_EQ(count->value.l, 5);
  EXPECT_EQ(x->value.l, 9);
  EXPECT_EQ(sent("GetObject").size(), 1u) << "the request went out once";
  // An unknown object: a reply error, the variables stay.
  x->value.l = 1234;
  EXPECT_EQ(call("get.object", {lng(999), lng(DsNx), x}), 0);
  EXPECT_EQ(x->value.l, 1234);
  // A point array into a [3][1] array: at most its three elements.
  int32_t arr = call("create.object", {lng(DsCtext), lng(0), lng(DsNpointArray),
                                       longs({5, 1}, {1, 2, 3, 4, 5}), lng(5)});
  symbol* small = longs({3, 1}, {0, 0, 0});
  // A point is two numbers. The array takes 3 of the 5 values sent back, and 3 / 2 leaves one
  // whole point to report.
  symbol* points = lng(-1);
  EXPECT_EQ(call("get.object", {lng(arr), lng(DsNpointArray), small, points}), 1);
  EXPECT_EQ(values_of(small), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(small->value.lp[3], 0) << "nothing past the array";
  EXPECT_EQ(small->value.lp[4], 0);
  EXPECT_EQ(points->value.l, 1) << "three values, one whole point";
}

TEST_F(Gfx, ClassNameDefaultsAndCatalogue) {
  start();
  EXPECT_EQ(call("get.object.class.list", {lng(0)}), 0) << "a wrong count sends nothing";
  EXPECT_TRUE(sent("GetObjectClassList").empty());
  symbol* n = lng(0);
  // Room for four classes while the catalogue has more: n reports the full number, and the array
  // is filled as far as it goes.
  symbol* classes = longs({4});
  EXPECT_EQ(call("get.object.class.list", {n, classes}), 1);
  EXPECT_GT(n->value.l, 4);
  EXPECT_EQ(values_of(classes), (std::vector<int32_t>{0, 1, 2, 3})) << "at most the array's size";
  symbol* name = str("", 40);
  symbol* type = lng(0);
  EXPECT_EQ(call("get.resource.class", {lng(DsNx), name, type}), 1);
  EXPECT_EQ(std::string(name->value.s), "DsNx");
  EXPECT_EQ(type->value.l, 1);
}

// What the two programs of the wait test saw.
struct seen_record {
  // The values of -1 differ from any the test expects, so a program that never reached gfx.seen
  // shows up in the checks.
  int32_t ticks = 0, ticks_at_done = -1, result = -1, x = -1;
};
// Kept outside the test because the built-ins are plain functions and have no other way to hand
// over what they saw.
seen_record seen;
int gfx_tick(int) {
  seen.ticks++;
  return 0;
}
// Runs once get.object has returned in the waiting process, so the tick count taken here tells how
// far the other process came in the meantime.
int gfx_seen(int) {
  seen.ticks_at_done = seen.ticks;
  seen.result = get_ival(arg(0));
  seen.x = get_ival(arg(1));
  return 0;
}

TEST_F(Gfx, WhileOneProcessWaitsOnGetObjectAnotherRuns) {
  seen = seen_record{};
  // Registered before the programs are started, because both call these names.
  test_builtins() = {{"gfx.tick", gfx_tick}, {"gfx.seen", gfx_seen}};
  int old_slice = mr_res.timeslice;
  // Set for this run and put back right after it, ahead of the checks, since mr_res is shared by
  // all processes.
  mr_res.timeslice = 64;
  // The script answers in place of the model. It expects both processes to announce themselves,
  // then the one GetObject, and holds its reply back so that the counter has time for its 1000
  // laps.
  start_link("ack\nexpect CreateProcess\nexpect CreateProcess\nexpect GetObject object=12 DsNx=0\nwait 5000\nreply DsNx=80\n");
  ASSERT_TRUE(spawn("ottgfxget") && spawn("ottgfxcount"));
  cpu.ticks = 0;
  // cpu_run is entered only if schedule() returns 0.
  if (!schedule()) cpu_run();
  mr_res.timeslice = old_slice;
  EXPECT_EQ(seen.result, 1) << joined(vmtest::fatals);
  EXPECT_EQ(seen.x, 80);
  EXPECT_EQ(seen.ticks_at_done, 1000) << "the counter ran to its end while the reply was out";
  pump();
  EXPECT_EQ(lines("> 1 GetObject").size(), 1u) << "the request went out once";
}

TEST_F(Gfx, EventAttributesOfTheCurrentEvent) {
  start();
  static ds_attr_block block;
  // The block is static and keeps its contents between runs, so it is cleared before it is filled.
  block = ds_attr_block{};
  static int32_t list[3] = {4, 5, 6};
  block.count = 2;
  block.slots[0] = ds_attribute_slot{DsNx, 0, 4, 42, nullptr};
  // An array slot carries its element count, 3, and a pointer to the values, whereas the number
  // above sits in the slot itself.
  block.slots[1] = ds_attribute_slot{DsNsubObjectArray, 0, 3, 0, list};
  ds_of(proc)->ext_event = &block;
  symbol* x = lng(0);
  EXPECT_EQ(call("get.event.attribute", {lng(DsNx), x}), 1);
  EXPECT_EQ(x->value.l, 42);
  symbol* y = lng(-3);
  EXPECT_EQ(call("get.event.attribute", {lng(DsNy), y}), 0) << "absent";
  EXPECT_EQ(y->value.l, -3) << "left alone";
  // Two elements for an event array of three: the array takes 4 and 5, and the count reports the 2
  // stored, not the 3 available.
  symbol* arr = longs({2});
  symbol* n = lng(-1);
  EXPECT_EQ(call("get.event.attribute", {lng(DsNsubObjectArray), arr, n}), 1);
  EXPECT_EQ(values_of(arr), (std::vector<int32_t>{4, 5})) << "at most the array's size";
  EXPECT_EQ(n->value.l, 2);
  n->value.l = -1;
  // Unlike an absent number, which gives 0, an absent array counts as success, so a program can
  // recognise it only by the count left untouched.
  EXPECT_EQ(call("get.event.attribute", {lng(DsNstatusArray), arr, n}), 1) << "an absent array still gives 1";
  EXPECT_EQ(n->value.l, -1);
  EXPECT_EQ(call("get.event.attribute", {lng(DsNsubObjectArray), lng(0), n}), 0) << "a number cannot take an array";
  // The process must not keep a pointer to the test's block once the event is over.
  ds_of(proc)->ext_event = nullptr;
}

// ---- graphic parts ----

TEST_F(Gfx, PartsStackAndNarrowTheirCoordinates) {
  start();
  int32_t win = call("create.object", {lng(DsCgwindow), lng(0)});
  struct row {
    int32_t ref;
    int32_t x;
    std::string expected;
  };
  // The reference chooses the stacking: -1 sends sequence 1, 0 sends sequence 0, and a part number
  // sends sequence 2 with that part. Coordinates are cut to signed 16 bits, so 65541 becomes 5 and
  // 32768 becomes -32768.
  std::vector<row> rows = {
      {-1, 65536 + 5, "DsNsequence=1 DsNx=5"},
      {0, -5, "DsNsequence=0 DsNx=-5"},
      {17, 32768, "DsNsequence=2 DsNrefSubObject=17 DsNx=-32768"},
  };
  for (const auto& r : rows) {
    call("create.rectangle", {lng(win), lng(3), lng(r.ref), lng(r.x), lng(2), lng(30), lng(40)});
    std::string l = attrs(sent("CreateSubObject").back());
    EXPECT_NE(l.find("DsNparent=" + std::to_string(win) + " DsNobjectType=5 DsNgc=3 " + r.expected + " DsNy=2 DsNwidth=30 DsNheight=40"),
              std::string::npos)
        << l;
  }
  int32_t part = call("create.arc", {lng(win), lng(3), lng(-1), lng(1), lng(2), lng(3), lng(4), lng(90), lng(180)});
  symbol* v[4] = {lng(0), lng(0), lng(0), lng(0)};
  EXPECT_EQ(call("get.rectangle", {lng(win), lng(part), v[0], v[1], v[2], v[3]}), 1);
  EXPECT_EQ((std::vector<int32_t>{v[0]->value.l, v[1]->value.l, v[2]->value.l, v[3]->value.l}),
            (std::vector<int32_t>{1, 2, 3, 4}))
      << "an arc read as a rectangle gives its first four values";
  // A reference of -1 moves the part to the end of the order, which last.gpart then confirms.
  call("shift.gpart", {lng(win), lng(part), lng(-1)});
  EXPECT_EQ(attrs(sent("ChangeObject").back()), "DsNlastSubObject=" + std::to_string(part));
  EXPECT_EQ(call("last.gpart", {lng(win)}), part);
  EXPECT_EQ(call("first.gpart", {lng(999)}), 0) << "an error reply";
  // The second rectangle, from -5 to 25 across and from 2 to 42 down, covers the point 2,3 as
  // well. The arc is the answer because it stands last in the order.
  EXPECT_EQ(call("which.gpart", {lng(win), lng(2), lng(3)}), part) << "topmost first";
}

TEST_F(Gfx, PolygonsOfManyPointsAndTheirReadBack) {
  start();
  int32_t win = call("create.object", {lng(DsCgwindow), lng(0)});
  std::vector<int32_t> pts;
  for (int i = 0; i < 600; i++) {
    pts.push_back(i);
    pts.push_back(i % 7);
  }
  int32_t big = call("create.polygon", {lng(win), lng(3), lng(-1), lng(600), longs({600, 2}, pts)});
  std::string l = sent("CreateSubObject").back();
  size_t at = l.find("DsNpointArray=[");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of the searched text up to and including the opening bracket, so list holds
  // just the numbers. 1200 of them have 1199 commas between them.
  std::string list = l.substr(at + 15, l.find(']', at) - at - 15);
  EXPECT_EQ(std::count(list.begin(), list.end(), ',') + 1, 1200) << "600 points";
  // A count beyond the array is cut to its rows.
  call("create.polyline", {lng(win), lng(3), lng(-1), lng(50), longs({2, 2}, {1, 2, 3, 4})});
  EXPECT_NE(sent("CreateSubObject").back().find("DsNpointArray=[1,2,3,4]"), std::string::npos);
  // Read back: 12 points into 10 rows end the process.
  std::vector<int32_t> twelve;
  for (int i = 0; i < 24; i++) twelve.push_back(i);
  int32_t p12 = call("create.polygon", {lng(win), lng(3), lng(-1), lng(12), longs({12, 2}, twelve)});
  symbol* n = lng(0);
  symbol* rows = longs({12, 2});
  EXPECT_EQ(call("get.polygon", {lng(win), lng(p12), n, rows}), 1);
  EXPECT_EQ(n->value.l, 12);
  EXPECT_EQ(values_of(rows), twelve);
  EXPECT_TRUE(vmtest::fatals.empty());
  // The count that comes back is not cut to fit here, as get.object does with a point array: 12
  // points against 10 rows is fatal.
  call("get.polygon", {lng(win), lng(p12), n, longs({10, 2})});
  ASSERT_EQ(vmtest::fatals.size(), 1u);
  EXPECT_EQ(vmtest::fatals[0], "array too small");
  (void)big;
}

// A program's count of points or members never reaches past the array's
// first dimension, and a negative one sends none, for each built-in that
// takes one.
TEST_F(Gfx, ProgramCountsAreCutToTheArraysRows) {
  start();
  int32_t win = call("create.object", {lng(DsCgwindow), lng(0)});
  struct row {
    const char* name;
    bool create;      // a create form (window, gc or stacking first) or a change form
    int32_t count;
    std::string sent;  // the list the request carries
  };
  const row rows[] = {
      {"create.polygon", true, -4, "DsNpointArray=[]"},
      {"create.polygon", true, 3, "DsNpointArray=[1,2,3,4,5,6]"},
      {"create.polygon", true, 9, "DsNpointArray=[1,2,3,4,5,6]"},
      {"create.polyline", true, -1, "DsNpointArray=[]"},
      {"create.polyline", true, 2, "DsNpointArray=[1,2,3,4]"},
      {"change.polygon", false, -2, "DsNpointArray=[]"},
      {"change.polygon", false, 7, "DsNpointArray=[1,2,3,4,5,6]"},
      {"change.polyline", false, -9, "DsNpointArray=[]"},
      {"change.polyline", false, 4, "DsNpointArray=[1,2,3,4,5,6]"},
      {"create.composite", true, -3, "DsNsubObjectArray=[]"},
      {"create.composite", true, 2, "DsNsubObjectArray=[1,2]"},
      {"create.composite", true, 8, "DsNsubObjectArray=[1,2,3]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.count));
    bool composite = std::string(r.name) == "create.composite";
    // Three rows either way: three members for a composite, three points of two numbers for the
    // others. A count of 2 therefore sends two members but four coordinates.
    symbol* values = composite ? longs({3}, {1, 2, 3}) : longs({3, 2}, {1, 2, 3, 4, 5, 6});
    std::vector<symbol*> args;
    if (composite)
      args = {lng(win), lng(-1), lng(r.count), values};
    else if (r.create)
      args = {lng(win), lng(3), lng(-1), lng(r.count), values};
    else
      args = {lng(win), lng(17), lng(r.count), values};
    const char* type = r.create ? "CreateSubObject" : "ChangeSubObject";
    size_t before = sent(type).size();
    call(r.name, args);
    auto v = sent(type);
    ASSERT_EQ(v.size(), before + 1);
    // The expected text runs to the closing bracket, so a value too many fails as surely as one
    // too few.
    EXPECT_NE(v.back().find(" " + r.sent), std::string::npos) << v.back();
  }
  EXPECT_TRUE(vmtest::fatals.empty()) << joined(vmtest::fatals);
}

// add.ref.arg of a string element keeps no reference: the list holds the
// text as it was when it was added, as add.arg would.
TEST_F(Gfx, AStringElementByReferenceIsCopied) {
  start();
  // A [3][4] string array and its second element as the interpreter hands
  // it over: a temporary of the symbol stack pointing into the array.
  std::vector<int32_t> pairs = {4, 3, 1, 4};
  std::string text = "abcdefghijkl";
  symbol* a = sym(SYMF_STRING | SYMF_ARRAY, "ottgfxtexts");
  a->value.s = text.data();
  // Set to one past the last entry, since the pairs are read downwards from this pointer.
  a->dims.pairs = pairs.data() + pairs.size();
  a->ndims = 2;
  a->size = 12;
  symbol* elem = &cpu.sym_base[SYMBOL_STACK_ENTRIES - 1].inline_sym;
  // Second string, first character. With four characters to a string that is offset 4, where
  // "efgh" begins.
  const int32_t idx[2] = {2, 1};
  ASSERT_EQ(array_element_addr(elem, a, idx, 2, -1), 0);
  int32_t list = call("create.arglist", {lng(0)});
  EXPECT_EQ(call("add.ref.arg", {lng(list), lng(DsNname), elem}), 1);
  // The new text has the same length, so the string's storage stays where it is and a kept
  // reference would read WXYZ.
  text.replace(4, 4, "WXYZ");
  *elem = symbol{};
  // By now the text has changed and the temporary element has been cleared, so the list can give
  // "efgh" only from a copy of its own.
  call("change.object", {lng(12), lng(DsNargList), lng(list)});
  auto v = sent("ChangeObject");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(attrs(v[0]), "DsNname=\"efgh\"") << "the text when it was added";
  EXPECT_TRUE(vmtest::fatals.empty()) << joined(vmtest::fatals);
}

// ---- gcs and fonts ----

TEST_F(Gfx, GcMasksChooseThePositionsSent) {
  start();
  std::vector<int32_t> eleven = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // 0x12 has bits 1 and 4 set, counted from 0, which picks the values 2 and 5 out of the eleven.
  // The mask itself goes out as 18.
  call("create.gc", {lng(0), lng(0x12), longs({11}, eleven)});
  EXPECT_EQ(attrs(sent("CreateObject").back()), "DsNobjectType=22 DsNparent=0 DsNgcMask=18 DsNgcForeground=2 DsNgcLineWidth=5");
  // All eleven bits are set but the array has three values. The mask is sent unchanged as 2047,
  // and only the first three attributes follow it.
  int32_t gc = call("create.gc", {lng(0), lng(0x7FF), longs({3}, {7, 8, 9})});
  EXPECT_EQ(attrs(sent("CreateObject").back()),
            "DsNobjectType=22 DsNparent=0 DsNgcMask=2047 DsNgcFunction=7 DsNgcForeground=8 DsNgcBackground=9");
  symbol* mask = lng(0);
  // Filled with 99 so that the zeros found afterwards are known to be written by get.gc for the
  // values the gc lacks.
  symbol* values = longs({11}, std::vector<int32_t>(11, 99));
  EXPECT_EQ(call("get.gc", {lng(gc), mask, values}), 1);
  EXPECT_EQ(values_of(values), (std::vector<int32_t>{7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mask->value.l & 0x40, 0) << "fill style absent";
  EXPECT_EQ(mask->value.l & 0x7, 0x7);
}

TEST_F(Gfx, FontsNeverSendTheTypeface) {
  start();
  // Filled with 5 to show what load.font overwrites: position 0 comes back as 0, position 3 as the
  // height of 20.
  symbol* result = longs({9}, std::vector<int32_t>(9, 5));
  int32_t font = call("load.font", {lng(0), lng(0x1FF), longs({9}, {1, 2, 3, 20, 5, 6, 7, 8, 9}), result});
  EXPECT_GT(font, 0);
  for (const auto& l : sent("CreateObject")) EXPECT_EQ(l.find("DsNfsTypeface"), std::string::npos) << l;
  for (const auto& l : sent("GetObject")) EXPECT_EQ(l.find("DsNfsTypeface"), std::string::npos) << l;
  EXPECT_EQ(result->value.lp[0], 0);
  EXPECT_EQ(result->value.lp[3], 20) << "the height asked";
  symbol* w = lng(0);
  symbol* h = lng(0);
  EXPECT_EQ(call("text.extends", {lng(0), lng(font), str("abcd"), w, h}), 1);
  EXPECT_EQ(w->value.l, 40);
  EXPECT_EQ(h->value.l, 20);
  int runs = 0;
  EXPECT_EQ(call("text.extends", {lng(0), lng(999), str("abcd"), w, h}, &runs), 0) << "an error reply";
  // One request for each of the two calls: an error reply ends the wait and is not answered by
  // sending again.
  EXPECT_EQ(sent("QueryObject").size(), 2u) << "not retried";
}

// ---- displays and pixmaps ----

TEST_F(Gfx, OpenDisplayWaitsAndSendsOnce) {
  start();
  int runs = 0;
  // Opening waits by re-run like get.object, yet a single ChangeServer must be on the link
  // afterwards.
  int32_t d = call("open.display", {str("second")}, &runs);
  EXPECT_GE(runs, 2);
  EXPECT_GE(d, 2);
  auto v = sent("ChangeServer");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(attrs(v[0]), "DsNname=\"second\" DsNtype=5");
  call("change.display", {lng(d)});
  EXPECT_EQ(call("current.display", {lng(0)}), d);
  call("change.bar", {lng(44)});
  EXPECT_EQ(call("current.bar", {lng(0)}), 44);
}

TEST_F(Gfx, PixmapsRoundTripAndRefuseWhatDoesNotFit) {
  start();
  // One byte per pixel, each an index into the colours, in two rows of three. Listing the bytes
  // keeps the zeros, which a string literal would end at.
  std::string pixels = {0, 1, 1, 0, 1, 0};
  symbol* gif = str("", 2000);
  symbol* size = lng(-1);
  symbol* colours = longs({2}, {0xFF0000, 0x0000FF});
  EXPECT_EQ(call("compress.pixmap", {colours, lng(2), str(pixels), lng(3), lng(2), gif, size}), 1);
  // A GIF begins with a 6-byte signature and a 7-byte screen descriptor, so anything of 13 bytes
  // or fewer could hold no image.
  ASSERT_GT(size->value.l, 13);
  symbol* c = lng(0);
  symbol* w = lng(0);
  symbol* h = lng(0);
  // The compressed bytes are copied at their exact length, because the variable they were written
  // to is 2000 long.
  symbol* exact = str(std::string(gif->value.s, static_cast<size_t>(size->value.l)));
  EXPECT_EQ(call("get.pixmap.info", {exact, c, w, h}), 1);
  EXPECT_EQ(w->value.l, 3);
  EXPECT_EQ(h->value.l, 2);
  symbol* palette = longs({4});
  symbol* out = str("", 6);
  EXPECT_EQ(call("decompress.pixmap", {exact, palette, out}), 1);
  EXPECT_EQ(std::string(out->value.s, 6), pixels);
  EXPECT_EQ(palette->value.lp[0], 0xFF0000);
  EXPECT_EQ(palette->value.lp[1], 0x0000FF);

  struct row {
    const char* what;
    int32_t count, width, height, gif_size;
  };
  // The pixel text holds 6 bytes: 3 by 3 needs 9 and is refused, while -3 by -2 multiplies to 6
  // and has to be refused by its signs. GIF keeps width and height in 16 bits, hence the limit of
  // 65535.
  for (const row& r : std::vector<row>{{"a GIF text too small for the header", 2, 3, 2, 10},
                                       {"no colour", 0, 3, 2, 2000},
                                       {"more pixels than the pixel text holds", 2, 3, 3, 2000},
                                       {"a width beyond 65535", 2, 65536, 1, 2000},
                                       {"a height of 0", 2, 3, 0, 2000},
                                       {"a negative size whose product fits the text", 2, -3, -2, 2000}}) {
    symbol* s = lng(-1);
    EXPECT_EQ(call("compress.pixmap", {colours, lng(r.count), str(pixels), lng(r.width), lng(r.height), str("", r.gif_size), s}), 0)
        << r.what;
    // A refusal returns 0 and also leaves the size variable as it was.
    EXPECT_EQ(s->value.l, -1) << r.what;
  }
  // A colour count beyond the array uses the array's colours.
  EXPECT_EQ(call("compress.pixmap", {colours, lng(50), str(pixels), lng(3), lng(2), gif, size}), 1);
  EXPECT_EQ(call("get.pixmap.info", {lng(5), c, w, h}), 0) << "not a string";
}

}  // namespace
}  // namespace linktest
