// dsrv's store answering: objects and sub-objects read back, gcs and fonts,
// the class catalogue, displays, graphic parts stacked, hit-tested, moved
// and scaled, and a graphic window written as SVG. The run time's end sends
// its requests with the protocol library's own writers, as the run time
// does; dsrv answers from its model (answering on).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/tests/dsrv_test.h"
#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_objects.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/ds_gif.h"
#include "ui/lib/ds_1/tests/ds_test.h"

// POSIX leaves this declaration to the program. xmllint() hands it to posix_spawnp so that the
// child gets the test's own environment.
extern char** environ;

namespace {

// One attribute of a request: a number, a text or block, or a list.
struct arg {
  // The id alone decides which of the three values goes out: send() looks up the attribute's type
  // and reads n, s or list by it, whichever constructor was used. A number given for a text
  // attribute would therefore go out as an empty text, so the value's form must fit the id.
  int32_t id;
  int32_t n = 0;
  std::string s;
  std::vector<int32_t> list;
  arg(int32_t i, int32_t v) : id(i), n(v) {}
  arg(int32_t i, const char* v) : id(i), s(v) {}
  arg(int32_t i, std::string v) : id(i), s(std::move(v)) {}
  arg(int32_t i, std::vector<int32_t> v) : id(i), list(std::move(v)) {}
};

// These ids come back as bare numbers in the expected replies: object=20 or DsNparent=20 is
// WINDOW, DsNgcFontSet=23 is FONT. Renumbering one means changing the reply texts too. Parts are
// numbered apart from objects, from 1 up.
enum { WINDOW = 20, GC_RED = 21, GC_BLUE = 22, FONT = 23, PIXMAP = 24, NOT_GIF = 25, PANEL = 30 };

// A 2 x 2 GIF of our encoder: red, green / green, red.
std::string small_gif() {
  // The pixels are indexes into this palette, row by row: 0, 1 is red, green and 1, 0 is green,
  // red.
  uint32_t palette[2] = {0xFF0000, 0x00FF00};
  uint8_t pixels[4] = {0, 1, 1, 0};
  uint8_t out[2048];
  // Goes in as the room in out and comes back as the number of bytes written, which is the length
  // the returned string is cut to. The bytes can hold zeros, so they must not be taken as a C
  // string.
  int32_t size = sizeof out;
  EXPECT_EQ(gif_encode(palette, 2, pixels, 0, 2, 2, out, &size), 1);
  return std::string(reinterpret_cast<char*>(out), size_t(size));
}

// Both ends of one connection in one process: srv is dsrv with its session, transcript and model,
// rt is the run time's end that writes the requests. A test calls start() itself, since the script
// and the encoding differ, then scene() if it needs parts. It then checks either the reply text
// from ask() or, after pump(), the model directly.
struct DsrvObjects : ds_charset_suite {
  dsrv_inproc srv;
  ds_state rt;

  void SetUp() override {
    ds_charset_suite::SetUp();
    ipc_io_reset();
    timer_init();
  }
  // Also has to work when nothing was started: restart() calls it before the first start() of a
  // loop, and the script parsing test never starts a session at all. The run time's streams are
  // closed before dsrv is stopped.
  void TearDown() override {
    DsCloseStreams(rt);
    dsrv_inproc_stop(srv);
    ipc_io_reset();
  }
  // Leaves both ends as new and unconnected, so a start() must follow. The captured output is
  // emptied too; otherwise text from an earlier pass would show up in a later check that nothing
  // was printed.
  void restart() {
    TearDown();
    srv = dsrv_inproc{};
    rt = ds_state{};
    ds_cap().clear();
  }
  // Connects the two ends in a fixed order: dsrv first, because DsConnect is given its argument
  // list, then dsrv's ack is read, the run time's own ack is sent and the server is initialised.
  // The script has to begin with "ack" for that handshake. A failed ASSERT here leaves only this
  // function, not the test that called it.
  void start(const std::string& script = "ack\n", bool unicode = false) {
    dsrv_options o;
    o.script = script;
    o.unicode = unicode;
    o.answer = true;
    std::string why;
    ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
    // Set before connecting, so that output made during the connection is captured as well.
    rt.output = &ds_capture_output;
    ASSERT_EQ(DsConnect(rt, srv.argc(), srv.argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER,
                        ds_capture_callback, unicode, nullptr),
              1);
    ASSERT_EQ(DsReadAck(rt, nullptr, 0), 0);
    DsSendAck(rt);
    ASSERT_TRUE(dsrv_test_init_server(rt));
  }
  // Requests stay buffered on the run time's side until the flush, and dsrv, living in the same
  // process, takes them in only while the waiting loop runs. Several rounds are made because one
  // need not finish everything that was sent. A check of the model or transcript made without this
  // would see the state before the requests.
  void pump() {
    DsFlush(rt);
    for (int i = 0; i < 8; i++) ipc_wait_input(0);
  }
  // Sends one request as the run time writes it.
  void send(int32_t type, int32_t object, const std::vector<arg>& args, int32_t pid = 5) {
    // Only queues the request; pump() or ask() gets it to dsrv. The pid defaults to 5, which is
    // why the expected replies say pid=5.
    DsStartRequest(rt, type, pid, object);
    for (const arg& a : args) {
      switch (ds_attribute_type(a.id)) {
        // A text goes out as a C string and ends at its first zero byte, while a block goes out
        // with its size. That lets the GIF of small_gif() pass whole, zeros included.
        case DS_T_STRING: DsSetAttribute(rt, a.id, a.s.c_str()); break;
        case DS_T_DATA: DsSetAttribute(rt, a.id, a.s.data(), int32_t(a.s.size())); break;
        case DS_T_LONGS:
        // The length counts numbers, not points: a triangle is six numbers, x and y in turn.
        case DS_T_POINTS: DsSetAttribute(rt, a.id, a.list.data(), int32_t(a.list.size())); break;
        default: DsSetAttribute(rt, a.id, a.n);
      }
    }
    DsSendMessage(rt);
  }
  // Sends a request and gives what dsrv sent back, its transcript lines
  // without the "< " (several joined by " | ").
  std::string ask(int32_t type, int32_t object, const std::vector<arg>& args) {
    // Remembers where the transcript ends, so that replies to earlier requests are left out of
    // this answer.
    size_t from = srv.session.transcript.size();
    send(type, object, args);
    pump();
    std::string out;
    for (size_t i = from; i < srv.session.transcript.size(); i++) {
      const std::string& l = srv.session.transcript[i];
      // Other transcript lines, such as the "= svg" ones, are passed over. If dsrv sent nothing
      // the result is empty, which is what the tests expect of requests without an answer. In the
      // replies the leading number is 3 for an answer and 5 for an error.
      if (l.rfind("< ", 0) == 0) out += (out.empty() ? "" : " | ") + l.substr(2);
    }
    return out;
  }
  // The sequence places the new part in the window's stack: 0 at the bottom, 1 on top, 2 just
  // above the part ref. The reference is sent only with 2, and a gc of 0 sends no gc at all.
  void part(int32_t id, int32_t type, int32_t gc, int32_t sequence, std::vector<arg> geometry, int32_t ref = 0) {
    std::vector<arg> a = {{DsNparent, WINDOW}, {DsNobjectType, type}};
    if (gc) a.emplace_back(DsNgc, gc);
    a.emplace_back(DsNsequence, sequence);
    if (sequence == 2) a.emplace_back(DsNrefSubObject, ref);
    for (arg& g : geometry) a.push_back(std::move(g));
    send(DS_CreateSubObject, id, a);
  }
  // A graphic window with two gcs, a font, two pixmaps and a part of every
  // type; part 4 goes to the bottom, composite 10 just above part 1.
  void scene() {
    send(DS_CreateProcess, 0, {{DsNname, "gfx"}, {DsNinputMask, -1}});
    send(DS_CreateObject, WINDOW, {{DsNobjectType, DsCgwindow}, {DsNparent, 11}, {DsNwidth, 200}, {DsNheight, 120}});
    // The mask has one bit for each setting sent. The two gcs share only the foreground, hence the
    // common bit 0x02; 0x4A is 0x02, 0x08 and 0x40 for three settings, and 0x92 below is 0x02,
    // 0x10 and 0x80.
    send(DS_CreateObject, GC_RED,
         {{DsNobjectType, DsCgc}, {DsNparent, WINDOW}, {DsNgcMask, 0x4A}, {DsNgcForeground, 0xFF0000},
          {DsNgcFillColor, 0x00FF00}, {DsNgcFillStyle, 1}});
    // Created before the blue gc, which names it. Its height of 20 gives columns 10 wide, the base
    // of the text sizes expected later.
    send(DS_CreateObject, FONT, {{DsNobjectType, DsCfontSet}, {DsNparent, WINDOW}, {DsNfsHeight, 20}});
    send(DS_CreateObject, GC_BLUE,
         {{DsNobjectType, DsCgc}, {DsNparent, WINDOW}, {DsNgcMask, 0x92}, {DsNgcForeground, 0x0000FF},
          {DsNgcLineWidth, 3}, {DsNgcFontSet, FONT}});
    send(DS_CreateObject, PIXMAP, {{DsNobjectType, DsCpixmap}, {DsNparent, WINDOW}, {DsNdata, small_gif()}});
    // Data that is no GIF, so that image 9 has no size to take from it and falls back to 32 x 32.
    send(DS_CreateObject, NOT_GIF, {{DsNobjectType, DsCpixmap}, {DsNparent, WINDOW}, {DsNdata, "GIF00"}});
    // Expected boxes, stack orders and hit tests throughout the tests are worked out from the
    // coordinates given here, and the golden SVG is drawn from them, so a changed number has to be
    // followed through all of them.
    part(1, DsCgpRectangle, GC_RED, 1, {{DsNx, 10}, {DsNy, 10}, {DsNwidth, 50}, {DsNheight, 30}});
    part(2, DsCgpLine, GC_BLUE, 1, {{DsNxo, 0}, {DsNyo, 0}, {DsNxn, 100}, {DsNyn, 50}});
    part(3, DsCgpPolygon, GC_RED, 1, {{DsNpointArray, std::vector<int32_t>{120, 10, 150, 40, 110, 40}}});
    part(4, DsCgpPolyline, GC_BLUE, 0, {{DsNpointArray, std::vector<int32_t>{5, 100, 50, 90, 95, 110}}});
    part(5, DsCgpArc, GC_BLUE, 1,
         {{DsNx, 60}, {DsNy, 60}, {DsNwidth, 40}, {DsNheight, 30}, {DsNangle, 0}, {DsNrotation, 90}});
    part(6, DsCgpPie, GC_RED, 1,
         {{DsNx, 100}, {DsNy, 60}, {DsNwidth, 40}, {DsNheight, 40}, {DsNangle, 45}, {DsNrotation, 270}});
    // Eight characters, so 8 x 10 = 80 wide with the font of the blue gc. The last three need
    // escaping in XML, which the SVG test relies on. In such literals the character after \xE9
    // must not be a hex digit, or it would be read as part of the escape.
    part(7, DsCgpText, GC_BLUE, 1, {{DsNx, 10}, {DsNy, 70}, {DsNstring, "Caf\xE9 <&>"}});
    // The two images are sent without a gc. The gc test uses part 8 for that very reason, to load
    // a gc from a part that has none.
    send(DS_CreateSubObject, 8,
         {{DsNparent, WINDOW}, {DsNobjectType, DsCgpImage}, {DsNsequence, 1}, {DsNx, 150}, {DsNy, 80},
          {DsNpixmap, PIXMAP}});
    send(DS_CreateSubObject, 9,
         {{DsNparent, WINDOW}, {DsNobjectType, DsCgpImage}, {DsNsequence, 1}, {DsNx, 170}, {DsNy, 5},
          {DsNpixmap, NOT_GIF}});
    // The composite is a part like the others and takes a place in the stack, although hit tests
    // pass over it.
    send(DS_CreateSubObject, 10,
         {{DsNparent, WINDOW}, {DsNobjectType, DsCgpComposite}, {DsNsequence, 2}, {DsNrefSubObject, 1},
          {DsNsubObjectArray, std::vector<int32_t>{1, 2}}});
    // Everything has reached the model when scene() returns, so a test may look at it at once.
    pump();
  }
  // Bottom part first. It goes through operator[], which on a map adds an empty entry for a
  // missing key, so whether a window still has a stack is to be asked with count() instead.
  std::vector<int32_t> stack() { return srv.session.model.store.stacks[WINDOW]; }
};

TEST_F(DsrvObjects, GetsAndQueriesAnswerTheStoredValues) {
  start();
  scene();
  // DsNy is left unset on purpose: the first case asks for it and expects it to be missing from
  // the reply, not to come back as 0.
  send(DS_CreateObject, PANEL, {{DsNobjectType, DsCframe}, {DsNparent, 11}, {DsNtitle, "T\xE9"}, {DsNx, 3}});
  send(DS_CreateSubObject, 31, {{DsNparent, PANEL}, {DsNobjectType, DsCpushButton}, {DsNstring, "OK"}});
  // The values in args only fill the request; a get goes by the ids, so asking DsNx with 9 still
  // answers 3. Colours come back in decimal: 0xFF0000 is 16711680 and 0x00FF00 is 65280. The gc's
  // mask 0x4A is 74 and is added without being asked for. The text "Caf\xE9" is 4 columns of 10,
  // so 40 wide.
  struct {
    const char* what;
    int32_t type, object;
    std::vector<arg> args;
    const char* reply;
  } cases[] = {
      {"stored values in the order asked; unset ones are absent", DS_GetObject, PANEL,
       {{DsNx, 0}, {DsNtitle, ""}, {DsNy, 0}, {DsNobjectType, 0}, {DsNparent, 0}},
       "3 GetObject pid=5 object=30 DsNx=3 DsNtitle=\"T\\xe9\" DsNobjectType=20 DsNparent=11"},
      {"a query answers as a get", DS_QueryObject, PANEL, {{DsNx, 9}},
       "3 QueryObject pid=5 object=30 DsNx=3"},
      {"an unknown object gets a reply error", DS_GetObject, 99, {{DsNx, 0}}, "5 GetObject pid=5 object=99"},
      {"a gc: what was set, and the mask of it", DS_GetObject, GC_RED,
       {{DsNgcFunction, 0}, {DsNgcForeground, 0}, {DsNgcFillColor, 0}, {DsNgcFillStyle, 0}},
       "3 GetObject pid=5 object=21 DsNgcForeground=16711680 DsNgcFillColor=65280 DsNgcFillStyle=1 DsNgcMask=74"},
      {"a font: the height asked, width half of it", DS_GetObject, FONT,
       {{DsNobjectType, DsCfontSet}, {DsNfsWeight, 0}, {DsNfsHeight, 0}, {DsNfsWidth, 0}, {DsNfsBaseline, 0},
        {DsNfsMaWidth, 0}},
       "3 GetObject pid=5 object=23 DsNobjectType=28 DsNfsHeight=20 DsNfsWidth=10 DsNfsBaseline=15 DsNfsMaWidth=10"},
      {"text extent: display columns x width", DS_QueryObject, FONT, {{DsNstring, "Caf\xE9"}},
       "3 QueryObject pid=5 object=23 DsNwidth=40 DsNheight=20"},
      {"a pixmap tells its GIF's size", DS_GetObject, PIXMAP, {{DsNwidth, 0}, {DsNheight, 0}, {DsNnumColors, 0}},
       "3 GetObject pid=5 object=24 DsNwidth=2 DsNheight=2 DsNnumColors=256"},
      {"a sub-object of a plain parent", DS_GetSubObject, 31,
       {{DsNparent, PANEL}, {DsNstring, ""}, {DsNobjectType, 0}},
       "3 GetSubObject pid=5 object=31 DsNparent=30 DsNstring=\"OK\" DsNobjectType=12"},
      {"a sub-object under another parent is unknown", DS_GetSubObject, 31, {{DsNparent, WINDOW}},
       "5 GetSubObject pid=5 object=31"},
      {"window info of a graphic window: parent, place, size, border, background, event mask", DS_GetWindow,
       WINDOW, {{DsNtype, 46}}, "3 GetWindow pid=5 object=20 DsNlongArray=[11,0,0,200,120,0,0,0]"},
      {"window info of an object that is no window", DS_GetWindow, PANEL, {{DsNtype, 46}},
       "5 GetWindow pid=5 object=30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask(c.type, c.object, c.args), c.reply);
  }
  // An error reply is an ordinary answer: the cases above that expect one must not have marked the
  // session as failed.
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

// The other tests compare dsrv's transcript; this one takes the reply off the connection with the
// run time's own readers, so the bytes themselves are checked.
TEST_F(DsrvObjects, ARepliesBytesReadBackOnTheRunTimesSideInBothEncodings) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "utf8" : "plain");
    // The encoding is settled when the two ends connect, so each pass needs a new connection.
    restart();
    start("ack\n", unicode);
    send(DS_CreateObject, PANEL, {{DsNobjectType, DsCframe}, {DsNtitle, "\xE9t\xE9"}, {DsNchildren, std::vector<int32_t>{4, -5}}});
    send(DS_GetObject, PANEL, {{DsNtitle, ""}, {DsNchildren, std::vector<int32_t>{}}});
    DsFlush(rt);
    bool input = false;
    // Takes the place of pump(): the run time's end does the waiting, and the loop stops at the
    // first wait that reports a message.
    for (int i = 0; i < 10 && !input; i++) input = DsWaitMessage(rt, 2'000'000);
    ASSERT_TRUE(input);
    // The reads follow the order of the message, each taking its bytes off the stream: number,
    // class, header, then as many attributes as the header counted. Leaving one out or swapping
    // two would misread all that follows.
    ASSERT_EQ(DsReadMessageNumber(rt), 1);
    ASSERT_EQ(DsReadShort(rt), DS_CLASS_REPLY);
    int32_t type, pid, object, count;
    DsReadHeader(rt, &type, &pid, &object, &count);
    EXPECT_EQ(type, DS_GetObject);
    EXPECT_EQ(object, PANEL);
    ASSERT_EQ(count, 2);
    ds_attr_block rec{};
    for (int i = 0; i < count; i++) DsReadAttribute(rt, rec, rec.slots[i]);
    // The same single-byte text is expected in both passes: what the encoding does to it on the
    // way has been undone by the time it is in the slot.
    EXPECT_STREQ(static_cast<const char*>(rec.slots[0].ptr), "\xE9t\xE9");
    // The length counts numbers, not bytes. The second number is negative to show that the sign
    // survives the trip.
    ASSERT_EQ(rec.slots[1].length, 2);
    EXPECT_EQ(static_cast<const int32_t*>(rec.slots[1].ptr)[1], -5);
    // Comes after the last look at the slots, whose pointers belong to the block's contents.
    DsResetAttrBlock(rec);
    // The run time's end had nothing to print, neither while connecting nor while reading the
    // reply.
    EXPECT_EQ(ds_cap().all(), "");
  }
}

TEST_F(DsrvObjects, WithoutAnsweringTheScriptStillReplies) {
  // Connects by hand because start() turns answering on. Here that option is left alone, so the
  // reply can come only from the script.
  dsrv_options o;
  o.script = "ack\nexpect GetObject object=12\nreply DsNwidth=80\n";
  std::string why;
  ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
  ASSERT_EQ(DsConnect(rt, srv.argc(), srv.argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER,
                      ds_capture_callback, false, nullptr),
            1);
  ASSERT_EQ(DsReadAck(rt, nullptr, 0), 0);
  DsSendAck(rt);
  ASSERT_TRUE(dsrv_test_init_server(rt));
  // Object 12 was never created. The 80 is the script's value, and a store lookup would have given
  // an error reply.
  EXPECT_EQ(ask(DS_GetObject, 12, {}), "3 GetObject pid=5 object=12 DsNwidth=80");
}

TEST_F(DsrvObjects, PartsAnswerTheirGeometryBoxesAndMembers) {
  start();
  scene();
  // Where DsNobjectType is asked, the reply also carries geometry of the real type that was not
  // asked for: the arc adds its angles, the line its end points. Without DsNobjectType only the
  // asked attributes come back. The polyline's points (5,100), (50,90), (95,110) give the origin
  // 5, 90, the smallest x and the smallest y, which is no point of it.
  struct {
    const char* what;
    int32_t part;
    std::vector<arg> asked;
    const char* reply;
  } cases[] = {
      // Geometry reads ask the expected type's attributes and DsNobjectType;
      // the reply carries the real type and its geometry.
      {"a rectangle", 1, {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}, {DsNheight, 0}, {DsNobjectType, 0}},
       "DsNx=10 DsNy=10 DsNwidth=50 DsNheight=30 DsNobjectType=5"},
      {"an arc read as a rectangle", 5, {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}, {DsNheight, 0}, {DsNobjectType, 0}},
       "DsNx=60 DsNy=60 DsNwidth=40 DsNheight=30 DsNobjectType=6 DsNangle=0 DsNrotation=90"},
      {"a line read as a rectangle", 2, {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}, {DsNheight, 0}, {DsNobjectType, 0}},
       "DsNx=0 DsNy=0 DsNwidth=100 DsNheight=50 DsNobjectType=2 DsNxo=0 DsNyo=0 DsNxn=100 DsNyn=50"},
      {"a polygon's points", 3, {{DsNpointArray, std::vector<int32_t>{0}}, {DsNobjectType, 0}},
       "DsNpointArray=[120,10,150,40,110,40] DsNobjectType=4"},
      {"text: the font's height, columns x its width", 7,
       {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}, {DsNheight, 0}, {DsNobjectType, 0}},
       "DsNx=10 DsNy=70 DsNwidth=80 DsNheight=20 DsNobjectType=1"},
      {"an image: its GIF's size", 8, {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}, {DsNheight, 0}, {DsNobjectType, 0}},
       "DsNx=150 DsNy=80 DsNwidth=2 DsNheight=2 DsNobjectType=8"},
      {"an image without a GIF", 9, {{DsNwidth, 0}, {DsNheight, 0}}, "DsNwidth=32 DsNheight=32"},
      {"a composite has no geometry", 10, {{DsNx, 0}, {DsNy, 0}, {DsNobjectType, 0}},
       "DsNx=0 DsNy=0 DsNobjectType=9"},
      {"get.gpart of a polyline: its box's origin", 4, {{DsNx, 0}, {DsNy, 0}, {DsNobjectType, 0}},
       "DsNx=5 DsNy=90 DsNobjectType=3 DsNpointArray=[5,100,50,90,95,110]"},
      {"a box", 6, {{DsNboxX, 0}, {DsNboxY, 0}, {DsNboxWidth, 0}, {DsNboxHeight, 0}, {DsNobjectType, 0}},
       "DsNboxX=100 DsNboxY=60 DsNboxWidth=40 DsNboxHeight=40 DsNobjectType=7 DsNx=100 DsNy=60 DsNwidth=40 "
       "DsNheight=40 DsNangle=45 DsNrotation=270"},
      {"a composite's box is its members'", 10, {{DsNboxX, 0}, {DsNboxY, 0}, {DsNboxWidth, 0}, {DsNboxHeight, 0}},
       "DsNboxX=0 DsNboxY=0 DsNboxWidth=100 DsNboxHeight=50"},
      {"members", 10, {{DsNsubObjectArray, std::vector<int32_t>{}}}, "DsNsubObjectArray=[1,2]"},
      {"a text's label", 7, {{DsNstring, ""}}, "DsNstring=\"Caf\\xe9 <&>\""},
      {"the attribute, 0 until set", 1, {{DsNattribute, 0}}, "DsNattribute=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parent goes first in each request, since a part is looked up within its window. It is
    // echoed first in the reply, hence the fixed " DsNparent=20 " below.
    std::vector<arg> a = {{DsNparent, WINDOW}};
    a.insert(a.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(ask(DS_GetSubObject, c.part, a), "3 GetSubObject pid=5 object=" + std::to_string(c.part) +
                                                   " DsNparent=20 " + c.reply);
  }
  EXPECT_EQ(ask(DS_GetSubObject, 77, {{DsNparent, WINDOW}, {DsNobjectType, 0}}), "5 GetSubObject pid=5 object=77");
  // A part in an unknown window is recorded only.
  part(40, DsCgpRectangle, 0, 1, {{DsNx, 1}});
  send(DS_CreateSubObject, 41, {{DsNparent, 98}, {DsNobjectType, DsCgpLine}});
  // The missing window shows only in this error reply; the session itself goes on, as the check
  // below confirms.
  EXPECT_EQ(ask(DS_GetSubObject, 41, {{DsNparent, 98}}), "5 GetSubObject pid=5 object=41");
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

TEST_F(DsrvObjects, StackingSequencesAndHitTestsTopmostFirst) {
  start();
  scene();
  // Part 4 went to the bottom, composite 10 just above part 1.
  EXPECT_EQ(stack(), (std::vector<int32_t>{4, 1, 10, 2, 3, 5, 6, 7, 8, 9}));
  struct {
    const char* what;
    std::vector<arg> query;
    const char* reply;
  } queries[] = {
      {"first is the bottom", {{DsNfirstSubObject, 0}}, "DsNfirstSubObject=4"},
      {"last is the top", {{DsNlastSubObject, 0}}, "DsNlastSubObject=9"},
      {"next is just above", {{DsNrefSubObject, 1}, {DsNnextSubObject, 0}, {DsNsubObject, 1}}, "DsNnextSubObject=10"},
      {"prev is just below", {{DsNrefSubObject, 1}, {DsNprevSubObject, 0}, {DsNsubObject, 1}}, "DsNprevSubObject=4"},
      {"nothing above the top", {{DsNrefSubObject, 9}, {DsNnextSubObject, 0}, {DsNsubObject, 9}}, "DsNnextSubObject=0"},
      {"an unknown reference", {{DsNrefSubObject, 55}, {DsNprevSubObject, 0}, {DsNsubObject, 55}}, "DsNprevSubObject=0"},
      // Rectangle 1 (10..60, 10..40) lies under line 2's box (0..100, 0..50);
      // the composite above 1 is never hit.
      {"which: the topmost box", {{DsNsubObject, 0}, {DsNx, 20}, {DsNy, 20}}, "DsNsubObject=2"},
      {"which: on a box's edge", {{DsNsubObject, 0}, {DsNx, 150}, {DsNy, 40}}, "DsNsubObject=3"},
      {"which: nothing there", {{DsNsubObject, 0}, {DsNx, 199}, {DsNy, 119}}, "DsNsubObject=0"},
      // Boxes that only touch the rectangle's edge meet it (pie 6, arc 5).
      {"which parts meet a rectangle, topmost first; 1 when inside",
       {{DsNsubObjectArray, std::vector<int32_t>{0}}, {DsNx, 0}, {DsNparent, WINDOW}, {DsNy, 0}, {DsNwidth, 100},
        {DsNheight, 60}, {DsNsize, 10}},
       "DsNsize=4 DsNsubObjectArray=[6,5,2,1] DsNstatusArray=[0,0,1,1]"},
      {"no more than the room",
       {{DsNsubObjectArray, std::vector<int32_t>{0}}, {DsNx, 0}, {DsNy, 0}, {DsNwidth, 100}, {DsNheight, 60},
        {DsNsize, 2}},
       "DsNsize=2 DsNsubObjectArray=[6,5] DsNstatusArray=[0,0]"},
      {"a negative room is none",
       {{DsNsubObjectArray, std::vector<int32_t>{0}}, {DsNx, 0}, {DsNy, 0}, {DsNwidth, 100}, {DsNheight, 60},
        {DsNsize, -4}},
       "DsNsize=0 DsNsubObjectArray=[] DsNstatusArray=[]"},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.what);
    EXPECT_EQ(ask(DS_QueryObject, WINDOW, q.query), std::string("3 QueryObject pid=5 object=20 ") + q.reply);
  }
  // Restacking, as shift.gpart sends it.
  struct {
    // DsNfirstSubObject sends the named part to the bottom and DsNlastSubObject to the top. With a
    // reference, DsNnextSubObject names the part to be put just above it: reference 9 and next 7
    // turn 9, 1 ... 6, 7, 8 into 9, 7, 1 ... 6, 8.
    std::vector<arg> change;
    std::vector<int32_t> order;
  } moves[] = {
      {{{DsNfirstSubObject, 9}}, {9, 4, 1, 10, 2, 3, 5, 6, 7, 8}},
      {{{DsNlastSubObject, 4}}, {9, 1, 10, 2, 3, 5, 6, 7, 8, 4}},
      {{{DsNrefSubObject, 9}, {DsNnextSubObject, 7}}, {9, 7, 1, 10, 2, 3, 5, 6, 8, 4}},
      {{{DsNrefSubObject, 8}, {DsNnextSubObject, 9}}, {7, 1, 10, 2, 3, 5, 6, 8, 9, 4}},
      {{{DsNlastSubObject, 66}}, {7, 1, 10, 2, 3, 5, 6, 8, 9, 4}},  // not a part: nothing moves
      {{{DsNrefSubObject, 3}, {DsNnextSubObject, 3}}, {7, 1, 10, 2, 3, 5, 6, 8, 9, 4}},
      {{{DsNrefSubObject, 2}, {DsNnextSubObject, 1}}, {7, 10, 2, 1, 3, 5, 6, 8, 9, 4}},
  };
  // Each row starts from the order the row before it left, so the rows cannot be swapped or tried
  // alone.
  for (const auto& mv : moves) {
    send(DS_ChangeObject, WINDOW, mv.change);
    pump();
    EXPECT_EQ(stack(), mv.order);
  }
  // Restacking changes no stored attribute of the window.
  EXPECT_EQ(srv.session.model.objects[WINDOW].attributes.count(DsNlastSubObject), 0u);
  // Rectangle 1 now lies above line 2.
  EXPECT_EQ(ask(DS_QueryObject, WINDOW, {{DsNsubObject, 0}, {DsNx, 20}, {DsNy, 20}}),
            "3 QueryObject pid=5 object=20 DsNsubObject=1");
  // A new part above a reference, and one at the bottom.
  part(11, DsCgpRectangle, GC_RED, 2, {{DsNx, 0}}, 2);
  part(12, DsCgpRectangle, GC_RED, 0, {{DsNx, 0}});
  part(13, DsCgpRectangle, GC_RED, 2, {{DsNx, 0}}, 99);  // an unknown reference: the top
  pump();
  // From 7, 10, 2, 1, 3 and so on: 11 goes in right after 2, 12 under everything and 13 on top.
  EXPECT_EQ(stack(), (std::vector<int32_t>{12, 7, 10, 2, 11, 1, 3, 5, 6, 8, 9, 4, 13}));
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

TEST_F(DsrvObjects, BoxMovesTranslateAndBoxResizesScale) {
  start();
  scene();
  // The changes add up: a row works on what earlier rows made of the part. The polygon's box
  // starts at 110,10, so moving it to 0,0 takes 110 off each x and 10 off each y. Its box of 40 x
  // 30 then becomes 20 x 45, so x is halved and y grows by half: the point 40,30 ends at 20,45.
  struct {
    const char* what;
    int32_t part;
    std::vector<arg> change;
    std::vector<arg> asked;
    const char* reply;
  } cases[] = {
      {"a rectangle moves", 1, {{DsNboxX, 100}, {DsNboxY, 5}}, {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}},
       "DsNx=100 DsNy=5 DsNwidth=50"},
      {"a rectangle scales", 1, {{DsNboxWidth, 10}, {DsNboxHeight, 3}}, {{DsNx, 0}, {DsNwidth, 0}, {DsNheight, 0}},
       "DsNx=100 DsNwidth=10 DsNheight=3"},
      {"a line moves by its box", 2, {{DsNboxX, 10}, {DsNboxY, 20}},
       {{DsNxo, 0}, {DsNyo, 0}, {DsNxn, 0}, {DsNyn, 0}}, "DsNxo=10 DsNyo=20 DsNxn=110 DsNyn=70"},
      {"a line scales about its box's origin", 2, {{DsNboxWidth, 50}, {DsNboxHeight, 100}},
       {{DsNxo, 0}, {DsNyo, 0}, {DsNxn, 0}, {DsNyn, 0}}, "DsNxo=10 DsNyo=20 DsNxn=60 DsNyn=120"},
      {"move.gpart of a polygon moves its box", 3, {{DsNx, 0}, {DsNy, 0}}, {{DsNpointArray, std::vector<int32_t>{}}},
       "DsNpointArray=[10,0,40,30,0,30]"},
      {"a polygon scales with rounding", 3, {{DsNboxWidth, 20}, {DsNboxHeight, 45}},
       {{DsNpointArray, std::vector<int32_t>{}}}, "DsNpointArray=[5,0,20,45,0,45]"},
      {"an arc keeps its angles", 5, {{DsNboxX, 0}, {DsNboxWidth, 80}},
       {{DsNx, 0}, {DsNwidth, 0}, {DsNangle, 0}, {DsNrotation, 0}}, "DsNx=0 DsNwidth=80 DsNangle=0 DsNrotation=90"},
      {"text moves and keeps the font's size", 7, {{DsNboxX, 1}, {DsNboxY, 2}, {DsNboxWidth, 500}},
       {{DsNx, 0}, {DsNy, 0}, {DsNwidth, 0}}, "DsNx=1 DsNy=2 DsNwidth=80"},
      {"coordinates stay 16-bit", 8, {{DsNboxX, 40000}}, {{DsNx, 0}}, "DsNx=32767"},
      {"a negative size is refused", 6, {{DsNboxWidth, -5}}, {{DsNwidth, 0}}, "DsNwidth=40"},
  };
  // The change and the read go out one after the other without a pump between them; dsrv takes
  // requests in the order sent, so the read sees the change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<arg> change = {{DsNparent, WINDOW}};
    change.insert(change.end(), c.change.begin(), c.change.end());
    send(DS_ChangeSubObject, c.part, change);
    std::vector<arg> a = {{DsNparent, WINDOW}};
    a.insert(a.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(ask(DS_GetSubObject, c.part, a),
              "3 GetSubObject pid=5 object=" + std::to_string(c.part) + " DsNparent=20 " + c.reply);
  }
  // A composite moves and scales its members: rectangle 1 (100,5 10x3) and
  // line 2 (10,20 - 60,120) span 10..110 x 5..120.
  send(DS_ChangeSubObject, 10, {{DsNparent, WINDOW}, {DsNboxX, 0}, {DsNboxY, 0}});
  send(DS_ChangeSubObject, 10, {{DsNparent, WINDOW}, {DsNboxWidth, 50}, {DsNboxHeight, 230}});
  EXPECT_EQ(ask(DS_GetSubObject, 1, {{DsNparent, WINDOW}, {DsNboxX, 0}, {DsNboxY, 0}, {DsNboxWidth, 0}, {DsNboxHeight, 0}}),
            "3 GetSubObject pid=5 object=1 DsNparent=20 DsNboxX=45 DsNboxY=0 DsNboxWidth=5 DsNboxHeight=6");
  EXPECT_EQ(ask(DS_GetSubObject, 2, {{DsNparent, WINDOW}, {DsNxo, 0}, {DsNyo, 0}, {DsNxn, 0}, {DsNyn, 0}}),
            "3 GetSubObject pid=5 object=2 DsNparent=20 DsNxo=0 DsNyo=30 DsNxn=25 DsNyn=230");
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

TEST_F(DsrvObjects, DestroyingPartsCompositesAndTheirWindow) {
  start();
  scene();
  // In a destroy request DsNtype tells how far it goes: 0 removes the part alone, 1 a composite
  // together with its members.
  send(DS_DestroySubObject, 3, {{DsNparent, WINDOW}, {DsNtype, 0}});
  pump();
  EXPECT_EQ(stack(), (std::vector<int32_t>{4, 1, 10, 2, 5, 6, 7, 8, 9}));
  // A part destroyed alone leaves the composite's members.
  send(DS_DestroySubObject, 2, {{DsNparent, WINDOW}, {DsNtype, 0}});
  // Part 2 is gone from the composite's list as well, so no composite is left naming a part that
  // no longer exists.
  EXPECT_EQ(ask(DS_GetSubObject, 10, {{DsNparent, WINDOW}, {DsNsubObjectArray, std::vector<int32_t>{}}}),
            "3 GetSubObject pid=5 object=10 DsNparent=20 DsNsubObjectArray=[1]");
  // A composite destroyed as one takes its members.
  send(DS_DestroySubObject, 10, {{DsNparent, WINDOW}, {DsNtype, 1}});
  pump();
  EXPECT_EQ(stack(), (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
  send(DS_DestroyObject, WINDOW, {});
  pump();
  // Asked with count(), as stack() could itself put an empty entry back. All parts of the test
  // were in this window, so the whole table of sub-objects must be empty too.
  EXPECT_EQ(srv.session.model.store.stacks.count(WINDOW), 0u);
  EXPECT_EQ(srv.session.model.store.subobjects.size(), 0u);
  EXPECT_EQ(ask(DS_QueryObject, WINDOW, {{DsNfirstSubObject, 0}}), "5 QueryObject pid=5 object=20");
}

TEST_F(DsrvObjects, CompositesThatHoldEachOtherAreMeasuredAndMovedOnce) {
  start();
  scene();
  // 10 holds 1, 2 and 11; 11 holds 10 and 1.
  send(DS_ChangeSubObject, 10, {{DsNparent, WINDOW}, {DsNsubObjectArray, std::vector<int32_t>{1, 2, 11, 1}}});
  // Part 10 already names 11 before it exists, and 11 lists itself besides 10, so a walk through
  // the members meets both a ring and a self-reference. It must end all the same.
  send(DS_CreateSubObject, 11,
       {{DsNparent, WINDOW}, {DsNobjectType, DsCgpComposite}, {DsNsubObjectArray, std::vector<int32_t>{10, 1, 11}}});
  EXPECT_EQ(ask(DS_GetSubObject, 11, {{DsNparent, WINDOW}, {DsNboxX, 0}, {DsNboxY, 0}, {DsNboxWidth, 0}, {DsNboxHeight, 0}}),
            "3 GetSubObject pid=5 object=11 DsNparent=20 DsNboxX=0 DsNboxY=0 DsNboxWidth=100 DsNboxHeight=50");
  // A move translates each member once.
  send(DS_ChangeSubObject, 11, {{DsNparent, WINDOW}, {DsNboxX, 5}, {DsNboxY, 5}});
  // Rectangle 1 is reached directly from 11 and again through 10. Its x of 10 becomes 15; moved
  // once for each path it would be 20.
  EXPECT_EQ(ask(DS_GetSubObject, 1, {{DsNparent, WINDOW}, {DsNx, 0}, {DsNy, 0}}),
            "3 GetSubObject pid=5 object=1 DsNparent=20 DsNx=15 DsNy=15");
  EXPECT_EQ(ask(DS_GetSubObject, 2, {{DsNparent, WINDOW}, {DsNxo, 0}, {DsNyo, 0}}),
            "3 GetSubObject pid=5 object=2 DsNparent=20 DsNxo=5 DsNyo=5");
  // Part 1 was sent twice in the list, and only its first place is kept. Part 11 stays in, though
  // it was created later than the list.
  EXPECT_EQ(ask(DS_GetSubObject, 10, {{DsNparent, WINDOW}, {DsNsubObjectArray, std::vector<int32_t>{}}}),
            "3 GetSubObject pid=5 object=10 DsNparent=20 DsNsubObjectArray=[1,2,11]");
}

TEST_F(DsrvObjects, GcsAreAsSentOrLoadedFromAPart) {
  start();
  scene();
  // change.gc merges, get.gc reads all eleven.
  send(DS_ChangeObject, GC_RED, {{DsNgcMask, 0x10}, {DsNgcLineWidth, 7}});
  // The gc attributes are numbered without gaps from the function to the join style, so the loop
  // covers all eleven. An attribute that was never set is missing from the reply, which makes this
  // request show exactly what a gc holds.
  std::vector<arg> all;
  for (int32_t id = DsNgcFunction; id <= DsNgcJoinStyle; id++) all.emplace_back(id, 0);
  // The new mask is joined to the old one: 0x4A with 0x10 is 0x5A, or 90. The three earlier
  // settings stay beside the new line width.
  EXPECT_EQ(ask(DS_GetObject, GC_RED, all),
            "3 GetObject pid=5 object=21 DsNgcForeground=16711680 DsNgcFillColor=65280 DsNgcLineWidth=7 "
            "DsNgcFillStyle=1 DsNgcMask=90");
  // A new gc loaded from line 2 takes the blue gc's settings, and nothing
  // of the load's own attributes.
  send(DS_CreateObject, 26, {{DsNobjectType, DsCgc}, {DsNparent, WINDOW}, {DsNgcMask, 1}, {DsNgcFunction, 3}});
  // A window and a part in a gc's change mean a load. It replaces what the gc held: the function
  // set at creation is missing from the next reply, and the mask is the blue gc's 0x92, or 146.
  send(DS_ChangeObject, 26, {{DsNwindow, WINDOW}, {DsNsubObject, 2}});
  EXPECT_EQ(ask(DS_GetObject, 26, all),
            "3 GetObject pid=5 object=26 DsNgcForeground=255 DsNgcLineWidth=3 DsNgcFontSet=23 DsNgcMask=146");
  // A part whose gc is unknown loads nothing.
  send(DS_ChangeObject, 26, {{DsNwindow, WINDOW}, {DsNsubObject, 8}});
  EXPECT_EQ(ask(DS_GetObject, 26, {{DsNgcForeground, 0}}), "3 GetObject pid=5 object=26 DsNgcForeground=255 DsNgcMask=146");
  // change.gpart.gc: the text now draws with the red gc and its 16 high
  // default font.
  send(DS_ChangeSubObject, 7, {{DsNparent, WINDOW}, {DsNgc, GC_RED}});
  // The red gc names no font, so the eight characters take the default of 16 high and 8 wide: 8 x
  // 8 = 64, where it was 80 with the font of 20.
  EXPECT_EQ(ask(DS_GetSubObject, 7, {{DsNparent, WINDOW}, {DsNwidth, 0}, {DsNheight, 0}}),
            "3 GetSubObject pid=5 object=7 DsNparent=20 DsNwidth=64 DsNheight=16");
  // Fonts: a height out of range is the default.
  send(DS_CreateObject, 27, {{DsNobjectType, DsCfontSet}, {DsNfsHeight, 5000}});
  // Two columns of 8 make 16, the same default size a gc without a font uses.
  EXPECT_EQ(ask(DS_QueryObject, 27, {{DsNstring, "ab"}}), "3 QueryObject pid=5 object=27 DsNwidth=16 DsNheight=16");
}

TEST_F(DsrvObjects, DisplaysAreOpenedByNameFromTwo) {
  start();
  // The cases need one window that is known, 11; window 12 stays unknown and gets errors even for
  // an open display.
  send(DS_CreateObject, 11, {{DsNobjectType, DsCmwindow}});
  // DsNtype picks the operation: 5 opens a display by name, 6 closes the one given as object, 7
  // and 8 name a display for a window, 11 sets a keyboard language. An open name gets its old
  // number back, so "left" is 2 both times. The number of a closed display is not given out again:
  // after 3 is closed, "third" becomes 4. Display 1 is accepted without having been opened.
  struct {
    int32_t object;
    std::vector<arg> args;
    const char* reply;
  } cases[] = {
      {0, {{DsNname, "left"}, {DsNtype, 5}}, "3 ChangeServer pid=5 object=0 DsNdisplay=2"},
      {0, {{DsNname, "right"}, {DsNtype, 5}}, "3 ChangeServer pid=5 object=0 DsNdisplay=3"},
      {0, {{DsNname, "left"}, {DsNtype, 5}}, "3 ChangeServer pid=5 object=0 DsNdisplay=2"},
      {0, {{DsNname, ""}, {DsNtype, 5}}, "5 ChangeServer pid=5 object=0"},
      {11, {{DsNtype, 7}, {DsNdisplay, 3}}, "3 ChangeServer pid=5 object=11"},
      {11, {{DsNtype, 7}, {DsNdisplay, 1}}, "3 ChangeServer pid=5 object=11"},
      {11, {{DsNtype, 8}, {DsNdisplay, 9}}, "5 ChangeServer pid=5 object=11"},
      {12, {{DsNtype, 8}, {DsNdisplay, 2}}, "5 ChangeServer pid=5 object=12"},
      {11, {{DsNtype, 9}}, "3 ChangeServer pid=5 object=11"},
      {3, {{DsNtype, 6}}, ""},  // close: no answer
      {11, {{DsNtype, 7}, {DsNdisplay, 3}}, "5 ChangeServer pid=5 object=11"},
      {0, {{DsNtype, 11}, {DsNdisplay, 2}, {DsNkeyboardLang, 7}}, ""},
      {0, {{DsNname, "third"}, {DsNtype, 5}}, "3 ChangeServer pid=5 object=0 DsNdisplay=4"},
  };
  // The cases form one history and run in order: display 3 is accepted before its close and
  // refused after it.
  for (const auto& c : cases) EXPECT_EQ(ask(DS_ChangeServer, c.object, c.args), c.reply);
  // That request had no answer, so its effect can be seen only in the store, kept by display
  // number.
  EXPECT_EQ(srv.session.model.store.keyboard_lang[2], 7);
  // The last request of type 7 that was accepted named display 1; the later one for the closed
  // display 3 was refused and changed nothing.
  EXPECT_EQ(ask(DS_GetObject, 11, {{DsNdisplay, 0}}), "3 GetObject pid=5 object=11 DsNdisplay=1");
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

TEST_F(DsrvObjects, TheClassCatalogue) {
  start();
  // The object field carries the number of the attribute, event or class asked about, so no scene
  // is needed. The resource list and the access list run in parallel and both have DsNnumResources
  // entries: 14 for the gc class, three general ones and the eleven gc settings.
  struct {
    int32_t type, object;
    std::vector<arg> args;
    const char* reply;
  } cases[] = {
      {DS_GetResource, DsNx, {}, "3 GetResource pid=5 object=3 DsNresourceName=\"DsNx\" DsNresourceType=1"},
      {DS_GetResource, DsNpointArray, {}, "3 GetResource pid=5 object=40 DsNresourceName=\"DsNpointArray\" DsNresourceType=8"},
      {DS_GetResource, 368, {}, "5 GetResource pid=5 object=368"},
      {DS_GetEventClass, DsEkeyPress, {},
       "3 GetEventClass pid=5 object=4 DsNeventName=\"DsNkeyPress\" DsNeventMaskName=\"DsNkeyPressMask\" DsNeventMask=8"},
      {DS_GetEventClass, 38, {}, "5 GetEventClass pid=5 object=38"},
      {DS_GetObjectClass, DsCgc, {},
       "3 GetObjectClass pid=5 object=22 DsNobjectClassName=\"DsCgc\" DsNnumResources=14 "
       "DsNresourceList=[67,7,48,143,144,145,146,147,148,149,150,151,152,153] "
       "DsNresourceAccessList=[5,5,7,7,7,7,7,7,7,7,7,7,7,7] DsNnumSubObjectClasses=0 DsNsubObjectClassList=[] "
       "DsNnumEvents=0 DsNeventList=[]"},
      {DS_GetObjectClass, DsCgwindow, {},
       "3 GetObjectClass pid=5 object=4 DsNobjectClassName=\"DsCgwindow\" DsNnumResources=11 "
       "DsNresourceList=[67,7,3,4,5,6,1,2,15,13,16] DsNresourceAccessList=[5,5,7,7,7,7,7,7,7,7,7] "
       "DsNnumSubObjectClasses=9 DsNsubObjectClassList=[1,2,3,4,5,6,7,8,9] DsNnumEvents=8 "
       "DsNeventList=[1,2,3,4,5,6,10,11]"},
      {DS_GetObjectClass, 64, {}, "5 GetObjectClass pid=5 object=64"},
      {DS_GetSubObjectClass, DsCgwindow, {{DsNsubObjectClass, DsCgpLine}},
       "3 GetSubObjectClass pid=5 object=4 DsNsubObjectClassName=\"DsCgpLine\" DsNnumResources=12 "
       "DsNresourceList=[169,170,171,172,43,180,168,31,173,174,175,176] "
       "DsNresourceAccessList=[7,7,7,7,7,1,1,6,6,6,6,6]"},
      {DS_GetSubObjectClass, DsCspeedBar, {{DsNsubObjectClass, DsCspeedBarButton}},
       "3 GetSubObjectClass pid=5 object=25 DsNsubObjectClassName=\"DsCspeedBarButton\" DsNnumResources=6 "
       "DsNresourceList=[67,7,14,31,284,119] DsNresourceAccessList=[5,5,7,7,7,7]"},
      {DS_GetSubObjectClass, DsCgc, {{DsNsubObjectClass, DsCgpLine}}, "5 GetSubObjectClass pid=5 object=22"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.type, c.object, c.args), c.reply);
  // The list of 64 numbers is checked by its count, its beginning and its end, not written out
  // whole. The classes run from 0 to 63, which is why class 64 gives an error above.
  std::string list = ask(DS_GetObjectClassList, 0, {});
  EXPECT_EQ(list.rfind("3 GetObjectClassList pid=5 object=0 DsNnumObjectClasses=64 DsNobjectClassList=[0,1,2,", 0), 0u)
      << list;
  EXPECT_NE(list.find(",62,63]"), std::string::npos) << list;
  EXPECT_FALSE(srv.session.failed) << srv.session.failure;
}

// Reads in binary, so that files are compared byte for byte. A file that cannot be opened gives an
// empty string, not an error, so callers must rule out an empty result themselves.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// xmllint --noout FILE: its exit status (127 when it cannot be run).
int xmllint(const std::string& path) {
  // The program is started without a shell, so the path needs no quoting. The cast below is there
  // because posix_spawnp takes pointers to non-const characters.
  const char* argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
  pid_t pid;
  // posix_spawnp returns an error number and 0 on success. A machine without xmllint thus gives
  // 127, and since the tests expect 0 they fail there instead of skipping the check.
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 127;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 127;
  // 128 stands for a child that did not exit by itself, for example one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(DsrvObjects, TheSvgOfAWindowEqualsTheGoldenFileInBothEncodings) {
  const std::string golden = read_file(std::string(DSRV_TEST_DIR) + "/window.svg");
  // Without this, a golden file that is missing and an SVG that was not written would both read as
  // empty and compare equal.
  ASSERT_FALSE(golden.empty());
  // Has to be a writable array: mkdtemp puts the directory's real name over the X's.
  char dir[] = "/tmp/dsrv_svg_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/w.svg";
  // Both passes are held against the same golden file, so the encoding of the connection must
  // leave no trace in the SVG.
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "utf8" : "plain");
    restart();
    start("ack\n", unicode);
    scene();
    std::string why;
    ASSERT_TRUE(dsrv_svg_write(srv.session.model, WINDOW, file, &why)) << why;
    EXPECT_EQ(read_file(file), golden);
    EXPECT_EQ(xmllint(file), 0);
    // Removed after each pass, so that the next one cannot succeed on a file left by the one
    // before.
    std::remove(file.c_str());
  }
  // The script line writes it when it runs; an unknown window fails it.
  restart();
  start("ack\nexpect CreateObject object=20\nsvg 20 " + file + "\nsvg 99 " + file + ".x\n");
  send(DS_CreateObject, WINDOW, {{DsNobjectType, DsCgwindow}, {DsNwidth, 30}, {DsNheight, 10}});
  pump();
  EXPECT_NE(read_file(file).find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"10\""),
            std::string::npos);
  EXPECT_EQ(xmllint(file), 0);
  EXPECT_EQ(srv.session.failure, "line 4: svg 99 " + file + ".x: no window 99");
  // Script steps are noted in the transcript with "= " in front, apart from the "< " lines that
  // ask() collects.
  EXPECT_NE(std::find(srv.session.transcript.begin(), srv.session.transcript.end(), "= svg 20 " + file),
            srv.session.transcript.end());
  // The directory can be removed only when it is empty. The failed line for window 99 is expected
  // to have left no ".x" file in it.
  std::remove(file.c_str());
  ::rmdir(dir);
}

TEST_F(DsrvObjects, TheSvgScriptLineNeedsAWindowAndAFile) {
  std::vector<dsrv_line> lines;
  std::string why;
  // The quotes let a file name hold a blank; they are not part of the name that is stored.
  EXPECT_TRUE(dsrv_parse_script("svg 20 \"/tmp/a b.svg\"\n", &lines, &why)) << why;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].number_arg, 20);
  EXPECT_EQ(lines[0].bytes, "/tmp/a b.svg");
  // In turn: nothing given, no file, a window that is no number, an empty file name, and a word
  // too many, which is what an unquoted blank in a name leads to.
  for (const char* bad : {"svg\n", "svg 20\n", "svg x f\n", "svg 20 \"\"\n", "svg 1 a b\n"}) {
    EXPECT_FALSE(dsrv_parse_script(bad, &lines, &why)) << bad;
    EXPECT_EQ(why, "line 1: svg needs a window and a file") << bad;
  }
}

}  // namespace

// ---- menus on a terminal ----

namespace {

TEST_F(DsrvObjects, TheBarMenuOpensMovesAndPicksByKeys) {
  start();
  // Bar menu 40 hangs from main window 11, and pulldown 41 from the bar. The button "File" opens
  // 41 through DsNsubMenu, while "Help" has no menu behind it.
  send(DS_CreateProcess, 0, {{DsNname, "menus"}, {DsNinputMask, -1}});
  send(DS_CreateObject, 40, {{DsNobjectType, DsCbarMenu}, {DsNparent, 11}});
  send(DS_CreateObject, 41, {{DsNobjectType, DsCpulldownMenu}, {DsNparent, 40}});
  send(DS_CreateSubObject, 1,
       {{DsNparent, 40}, {DsNobjectType, DsCcascadeButton}, {DsNname, "File"}, {DsNsubMenu, 41}, {DsNmnemonic, "F"}});
  send(DS_CreateSubObject, 2, {{DsNparent, 40}, {DsNobjectType, DsCcascadeButton}, {DsNname, "Help"}});
  send(DS_CreateSubObject, 11,
       {{DsNparent, 41}, {DsNobjectType, DsCmenuButton}, {DsNreturnValue, 11}, {DsNname, "Open"}, {DsNmnemonic, "O"}});
  send(DS_CreateSubObject, 19,
       {{DsNparent, 41}, {DsNobjectType, DsCmenuButton}, {DsNreturnValue, 19}, {DsNname, "Quit"}, {DsNmnemonic, "Q"}});
  pump();
  const int32_t f10 = 1033, down = 512, left = 514, ret = 13, esc = 27;
  // Holds where the user is in the menus from one key to the next: window is 0 while they are
  // closed, bar counts the bar's buttons from 0, and down tells whether a pulldown is open. The
  // same nav must be passed to each call.
  dsrv_menu_nav nav;
  dsrv_session& s = srv.session;
  // The result tells who owns the key: false means the menus did not take it and it goes to the
  // program.
  EXPECT_FALSE(dsrv_menu_key(s, nav, 11, 'x')) << "a closed bar takes no key";
  EXPECT_FALSE(dsrv_menu_key(s, nav, 12, f10)) << "a window without a bar menu";
  ASSERT_TRUE(dsrv_menu_key(s, nav, 11, f10));
  dsrv_menu_drawing d = dsrv_menu_draw(s.model, nav, 11);
  EXPECT_EQ(d.bar, " File  Help ");
  // The chosen part runs from column 1 up to but not including 5, the four letters of "File"
  // without the blanks around them.
  EXPECT_EQ(d.chosen_from, 1u);
  EXPECT_EQ(d.chosen_to, 5u);
  EXPECT_TRUE(d.box.empty());
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, left));
  EXPECT_EQ(nav.bar, 1u) << "left from the first wraps to the last";
  // Back from "Help" to "File", the only one of the two with a pulldown for Down to open.
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, left));
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, down));
  d = dsrv_menu_draw(s.model, nav, 11);
  EXPECT_EQ(d.box, (std::vector<std::string>{"+------+", "| Open |", "| Quit |", "+------+"}));
  // Counts the lines of the box, with the frame's top line as 0, so 1 is "Open" and 2 is "Quit".
  EXPECT_EQ(d.box_selected, 1);
  EXPECT_EQ(d.box_column, 0);
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, down));
  EXPECT_EQ(dsrv_menu_draw(s.model, nav, 11).box_selected, 2);
  size_t from = s.transcript.size();
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, ret));
  // The pick sends exactly one event. It carries the menu, 41, and the button's DsNreturnValue,
  // 19.
  ASSERT_EQ(s.transcript.size(), from + 1);
  EXPECT_EQ(s.transcript.back(), "< 4 DsNmenuSelect target=0 41 19");
  EXPECT_EQ(nav.window, 0) << "a pick closes the menus";
  // By mnemonics: F opens File, o picks Open.
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, f10));
  // The mnemonic was given as a capital F; the small letter matches it too.
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, 'f'));
  EXPECT_TRUE(nav.down);
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, 'o'));
  EXPECT_EQ(s.transcript.back(), "< 4 DsNmenuSelect target=0 41 11");
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, f10));
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, esc));
  EXPECT_EQ(nav.window, 0);
  EXPECT_FALSE(dsrv_menu_key(s, nav, 11, ret)) << "closed again: Return is the program's";
}

}  // namespace

namespace {

// A popup as popup.menu sends it (the window, the place, state 1) over a
// character window at row 1, column 2 of main window 11: drawn as a box at
// its place, steered by keys and clicks, closed by a pick or Escape.
TEST_F(DsrvObjects, APopupShowsAtItsPlaceAndPicksByKeysAndClicks) {
  start();
  send(DS_CreateProcess, 0, {{DsNname, "popups"}, {DsNinputMask, -1}});
  // The process group 7 set here is the target of the picks below. The bar menu test creates no
  // main window, and its picks have target 0.
  send(DS_CreateMainWindow, 11, {{DsNprocessGroup, 7}, {DsNtitle, "t"}, {DsNmode, 1}, {DsNflags, 0}});
  send(DS_CreateCWindow, 12,
       {{DsNparent, 11}, {DsNtype, 1}, {DsNrow, 1}, {DsNcolumn, 2}, {DsNrows, 8}, {DsNcolumns, 30}});
  send(DS_CreateObject, 50, {{DsNobjectType, DsCpopupMenu}, {DsNparent, 11}});
  send(DS_CreateSubObject, 31,
       {{DsNparent, 50}, {DsNobjectType, DsCmenuButton}, {DsNreturnValue, 31}, {DsNname, "Copy"}, {DsNmnemonic, "C"}});
  send(DS_CreateSubObject, 32,
       {{DsNparent, 50}, {DsNobjectType, DsCmenuButton}, {DsNreturnValue, 32}, {DsNname, "Paste"}, {DsNmnemonic, "P"}});
  // A cascade button with no menu behind it: it can be highlighted, but choosing it picks nothing.
  send(DS_CreateSubObject, 33, {{DsNparent, 50}, {DsNobjectType, DsCcascadeButton}, {DsNname, "More"}});
  pump();
  const int32_t down = 512, up = 513, ret = 13, esc = 27, f10 = 1033;
  dsrv_menu_nav nav;
  dsrv_session& s = srv.session;
  // Sends the window, the place and the state as three requests, with the state last because it is
  // what shows the popup. A pick, Escape or a click closes the popup, so this is called again
  // before each new try.
  auto pop = [&] {
    send(DS_ChangeObject, 50, {{DsNwindow, 12}});
    send(DS_ChangeObject, 50, {{DsNx, 3}, {DsNy, 2}});
    send(DS_ChangeObject, 50, {{DsNsetState, 1}});
    pump();
  };
  // A menu of 0 means that no popup is open.
  EXPECT_EQ(dsrv_open_popup(s.model, 11).menu, 0) << "not popped up yet";
  EXPECT_FALSE(dsrv_menu_key(s, nav, 11, ret)) << "no popup, no bar: the key is the program's";
  EXPECT_TRUE(dsrv_menu_draw(s.model, nav, 11).popup.empty());
  pop();
  dsrv_popup_place at = dsrv_open_popup(s.model, 11);
  EXPECT_EQ(at.menu, 50);
  // The popup's x and y count from 1, screen rows and columns from 0. So y 2 is one row below the
  // window's row 1, and x 3 is two columns right of its column 2.
  EXPECT_EQ(at.row, 1 + 1) << "y 2 of the window, whose row is 1";
  EXPECT_EQ(at.column, 2 + 2) << "x 3 of the window, whose column is 2";
  EXPECT_EQ(dsrv_open_popup(s.model, 99).menu, 0) << "only over its own main window";
  dsrv_menu_drawing d = dsrv_menu_draw(s.model, nav, 11);
  // The box is as wide as the longest name, "Paste", and shorter names are filled up with blanks.
  // With its corner at 2,4 it covers rows 2 to 6 and columns 4 to 12, which the clicks further
  // down rely on.
  EXPECT_EQ(d.popup, (std::vector<std::string>{"+-------+", "| Copy  |", "| Paste |", "| More  |", "+-------+"}));
  EXPECT_EQ(d.popup_row, 2);
  EXPECT_EQ(d.popup_column, 4);
  EXPECT_EQ(d.popup_selected, 1);
  EXPECT_TRUE(d.bar.empty());
  // Keys: Up wraps to the last line; Return on a cascade button picks
  // nothing and leaves the popup open; F10 is the popup's too.
  size_t from = s.transcript.size();
  struct step {
    int32_t key;
    int32_t selected;  // line in the box, -1 closed
  };
  const step steps[] = {{down, 2}, {up, 1}, {up, 3}, {ret, 3}, {f10, 3}, {down, 1}};
  for (const step& st : steps) {
    EXPECT_TRUE(dsrv_menu_key(s, nav, 11, st.key)) << st.key;
    EXPECT_EQ(dsrv_menu_draw(s.model, nav, 11).popup_selected, st.selected) << st.key;
  }
  // Compared by length, so that an event of any kind sent by these keys would be noticed.
  EXPECT_EQ(s.transcript.size(), from) << "nothing picked yet";
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, ret));
  EXPECT_EQ(s.transcript.back(), "< 4 DsNmenuSelect target=7 50 31");
  EXPECT_EQ(dsrv_open_popup(s.model, 11).menu, 0) << "a pick closes it";
  EXPECT_FALSE(dsrv_menu_key(s, nav, 11, ret));
  // Popped up again it starts at its first button; a mnemonic picks.
  pop();
  EXPECT_EQ(dsrv_menu_draw(s.model, nav, 11).popup_selected, 1);
  // A small letter again matches the capital mnemonic and picks at once, without a Return.
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, 'p'));
  EXPECT_EQ(s.transcript.back(), "< 4 DsNmenuSelect target=7 50 32");
  // Escape closes without a pick.
  pop();
  from = s.transcript.size();
  EXPECT_TRUE(dsrv_menu_key(s, nav, 11, esc));
  EXPECT_EQ(dsrv_open_popup(s.model, 11).menu, 0);
  EXPECT_EQ(s.transcript.size(), from);
  // Clicks: on Paste's line (box row 2 + 2) it picks; beside the box,
  // on the cascade button or on the frame it only closes.
  pop();
  // A click is given as row, then column: row 4 is the box's third line, and column 6 lies on the
  // name.
  EXPECT_TRUE(dsrv_menu_click(s, nav, 11, 4, 6));
  EXPECT_EQ(s.transcript.back(), "< 4 DsNmenuSelect target=7 50 32");
  // In the order of the comment above, with the frame twice: right of the box, the line of "More",
  // the top line, and the left edge on Paste's own line. The last shows that the right row alone
  // does not pick.
  const int32_t closing[][2] = {{4, 20}, {5, 6}, {2, 6}, {4, 4}};
  for (const auto& c : closing) {
    pop();
    from = s.transcript.size();
    // True even where nothing is picked: while the popup is open it takes the click, and the
    // program does not get it.
    EXPECT_TRUE(dsrv_menu_click(s, nav, 11, c[0], c[1])) << c[0] << "," << c[1];
    EXPECT_EQ(s.transcript.size(), from) << c[0] << "," << c[1];
    EXPECT_EQ(dsrv_open_popup(s.model, 11).menu, 0);
  }
  EXPECT_FALSE(dsrv_menu_click(s, nav, 11, 4, 6)) << "closed: the click is the program's";
  // Over window 0 (the current main window of a process that uses the one
  // it was given): the main window it hangs from, at x, y of it.
  send(DS_ChangeObject, 50, {{DsNwindow, 0}});
  send(DS_ChangeObject, 50, {{DsNx, 3}, {DsNy, 2}});
  send(DS_ChangeObject, 50, {{DsNsetState, 1}});
  pump();
  // Unlike window 12, the main window adds no offset: y 2 and x 3 counted from 1 become row 1 and
  // column 2 counted from 0.
  at = dsrv_open_popup(s.model, 11);
  EXPECT_EQ(at.menu, 50);
  EXPECT_EQ(at.row, 1);
  EXPECT_EQ(at.column, 2);
}

}  // namespace
