// The $-strings byte for byte, and the 4GL event array both ways, called
// without the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/lib/ds_link/ds_link.h"
#include "ui/lib/ds_link/ds_link_hooks.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/tests/test_access_harness.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// Calls the built-ins through the access harness and compares the results with tables of expected
// bytes and words. The built-in table is filled once for the suite, while h is new for each test:
// it makes the argument symbols, calls a built-in by name and collects the texts of fatal errors,
// so that a test can go on after one and look at it. The selection test also installs a hook of
// its own and takes it out at its end, because the installation is not tied to h.
class CString : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The hash is set up first, since the two calls below enter their built-ins in it.
    builtin_hash_init();
    ds_cstring_register_builtins();
    ds_event_register_builtins();
  }
  access_harness h;
};

// An argument of a case: a number or a text.
struct a {
  // Tells which of n and t counts. The constructors convert implicitly, so that a case can mix
  // both in one list, as in {1, 2, "ab"}.
  bool is_text;
  int32_t n;
  std::string t;
  a(int32_t v) : is_text(false), n(v) {}
  a(const char* s) : is_text(true), n(0), t(s) {}
  a(std::string s) : is_text(true), n(0), t(std::move(s)) {}
};

struct cs_case {
  const char* name;
  std::vector<a> args;
  std::string want;
};

// Appends byte by byte, so a 0 in the middle or at the end stays part of the string, where a
// literal would end at it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

TEST_F(CString, EveryStringGivesItsBytes) {
  // 223 is the longest text whose length still fits the one length byte: 32 + 223 = 255. With 224
  // the byte would have to be 256, and the result is the empty string instead.
  const std::string t223(223, 'x'), t224(224, 'x');
  // Numbers go out as single bytes, often with an offset. cf$ adds 139: 2 gives 141, and 200 gives
  // 339 - 256 = 83. cp$ adds nothing, so 300 becomes 300 - 256 = 44.
  const cs_case cases[] = {
      {"bs$", {}, B({8})},
      {"bs$", {3}, B({8, 8, 8})},
      {"bs$", {-3}, ""},
      {"bs$", {0}, ""},
      {"fs$", {2}, B({12, 12})},
      {"lf$", {}, B({10})},
      {"cs$", {}, B({27, 2})},
      {"cs$", {3}, B({27, 5})},
      {"cf$", {2}, B({141})},
      {"cf$", {200}, B({83})},  // wraps modulo 256
      {"cp$", {5, 0}, B({27, 9, 5, 27, 11, 0})},
      {"cp$", {300, 7}, B({27, 9, 44, 27, 11, 7})},
      {"fg$", {3}, B({27, '3'})},
      {"bg$", {4}, B({27, 60})},
      {"sf$", {2}, B({27, 34})},
      {"tab$", {70}, B({27, 20, 0x22, 0x27})},
      {"tab$", {-70}, B({27, 20, 32, 27})},
      {"pc$", {1}, B({27, 19, 33})},
      {"pf$", {0}, B({27, 21, 32})},
      {"bc$", {1, 2, "ab"}, B({27, 22, 33, 34, 34}) + "ab"},
      {"bc$", {1, 2, "ab", 3, 4}, B({27, 23, 33, 34, 34, 35, 36}) + "ab"},
      {"bc$", {1, 2, t224}, ""},
      {"pp$", {t223}, B({27, 34, 255}) + t223},
      {"pp$", {t224}, ""},
      {"pp$", {""}, B({27, 34, 32})},
      {"delch$", {4}, B({27, 26, 4})},
      {"deleteln$", {2}, B({27, 23, 2})},
      {"insch$", {"xy"}, B({27, 27}) + "xy" + B({27, 28})},
      {"insertln$", {"z"}, B({27, 24}) + "z"},
  };
  for (const auto& c : cases) {
    std::vector<symbol*> syms;
    // Drops the previous case's arguments; a case with an empty list must reach its built-in with
    // none, as bs$ without a count gives one byte and not zero.
    h.reset_args();
    for (const auto& x : c.args) h.push(x.is_text ? h.str(x.t) : h.lng(x.n));
    symbol* r = h.call(c.name);
    ASSERT_TRUE(r && (r->flags & SYMF_STRING)) << c.name;
    EXPECT_EQ(access_harness::text(r), c.want) << c.name << " with " << c.args.size() << " arguments";
    // Looked up by size, not by searching for a zero: cp$ with 5 and 0 gives six bytes whose last
    // is itself 0, and the ending NUL is the seventh.
    EXPECT_EQ(r->value.s[r->size], 0) << "ended by a NUL behind its length";
  }
  // A text that is too long gives an empty string quietly; it is no fatal error.
  EXPECT_TRUE(h.fatal_texts.empty());
}

// A string result lies on the string stack: the next one goes behind it.
TEST_F(CString, AResultWithAZeroByteKeepsItsPlace) {
  symbol* r = h.call("cp$", {h.lng(5), h.lng(0)});
  std::string first = access_harness::text(r);
  // The address is kept, not the symbol, because the test is about the bytes staying where they
  // are during the next call.
  const char* at = r->value.s;
  h.call("bs$", {h.lng(2)});
  EXPECT_EQ(std::string(at, 6), first);
  // Six bytes of the first result and its NUL make seven, so the top of the stack must lie at
  // least that far on.
  EXPECT_GE(cpu.str_top, at + 7);
}

// The call still returns a string symbol, of size 0, next to the one fatal text, so a caller has
// something to read.
TEST_F(CString, AHugeCountIsTheStringStacksOverflow) {
  symbol* r = h.call("bs$", {h.lng(0x7fffffff)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 0);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_NE(h.fatal_texts[0].find("string stack overflow"), std::string::npos) << h.fatal_texts[0];
}

// ---- the event array ----

struct ev_case {
  // Word 1 of an event is the pid, which the array leaves out; that is why the later values sit
  // one place further down in the array.
  const char* name;
  std::vector<int32_t> event;  // words 0 to 11
  std::vector<int32_t> array;  // elements 0 to 11
};

// The table also reorders and splits words. A button's words 5 and 6 change places, and a key's
// word 6 goes behind words 7 and 8. A list's word 5 is read as a signed 16-bit value, 0xFFFF
// giving -1, and a grid's word 11 holds two such halves: 0xFFFE0003 gives 3, then -2.
TEST_F(CString, EventsAndArraysConvertByOneTable) {
  const ev_case cases[] = {
      {"button", {1, 99, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}, {1, 2, 3, 4, 6, 5, 7, 8, 0, 0, 0, 0}},
      {"double press", {14, 99, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}, {14, 2, 3, 4, 6, 5, 7, 8, 0, 0, 0, 0}},
      {"motion", {3, 99, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}, {3, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}},
      {"key", {4, 99, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}, {4, 2, 3, 4, 5, 7, 8, 6, 0, 0, 0, 0}},
      {"move", {5, 99, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0}, {5, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
      {"enter as move", {10, 99, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0}, {10, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
      {"menu", {7, 99, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"timer", {16, 99, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {16, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bucket", {18, 99, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0}, {18, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"button select", {17, 99, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}, {17, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}},
      {"list", {23, 99, 2, 3, 4, 0x0000FFFF, 0, 0, 0, 0, 0, 0}, {23, 2, 3, 4, -1, 0, 0, 0, 0, 0, 0, 0}},
      {"tree", {33, 99, 2, 3, 4, 7, 0, 0, 0, 0, 0, 0}, {33, 2, 3, 4, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"grid", {29, 99, 2, 3, 4, 5, 6, 7, 8, 9, 10, int32_t(0xFFFE0003u)}, {29, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3, -2}},
  };
  for (const auto& c : cases) {
    int32_t arr[12] = {};
    event_to_array(arr, c.event.data());
    EXPECT_EQ(std::vector<int32_t>(arr, arr + 12), c.array) << c.name;
    int32_t back[12] = {};
    array_to_event(c.array.data(), back);
    // The array has no pid to give back, so the expected one is put in before the whole events are
    // compared.
    back[1] = 99;
    EXPECT_EQ(std::vector<int32_t>(back, back + 12), c.event) << c.name << " back";
  }
  // A type without a row copies nothing, not even the type.
  int32_t arr[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  const int32_t ev[12] = {13, 1, 2, 3};
  event_to_array(arr, ev);
  EXPECT_EQ(arr[0], 7);
  EXPECT_EQ(arr[1], 7);
}

// send.event posts nothing to pid 0 or with three arguments.
TEST_F(CString, SendEventNeedsAPidAndExactlyTwoArguments) {
  symbol* ev = h.array(SYMF_LONG, {12});
  // Type 16 has a row in the conversion table, so the zeros below do not come from an unknown
  // type.
  static_cast<int32_t*>(ev->value.p)[0] = 16;  // a timer event
  EXPECT_EQ(h.lcall("send.event", {h.lng(0), ev}), 0);
  EXPECT_EQ(h.lcall("send.event", {h.lng(-4), ev}), 0);
  EXPECT_EQ(h.lcall("send.event", {h.lng(5), ev, h.lng(1)}), 0);
  EXPECT_TRUE(h.fatal_texts.empty());
}

// Window 0 is the process's own selection: 0x20000 the socket I/O
// events, 0x10000 a flag of its own; each call sets both anew.
std::vector<std::pair<int32_t, bool>> io_selections;
void capture_io_selection(const process_record* p, bool on) { io_selections.emplace_back(p->pid, on); }

TEST_F(CString, SelectingTheProcessesOwnInput) {
  // Static, because the hooks are handed over by address and are called after this statement.
  static const ds_sio_hooks capture = {.select_io_events = capture_io_selection};
  ds_link_hooks_install({.sio = &capture});
  io_selections.clear();
  h.proc->pid = 41;
  struct sel {
    int32_t mask;
    bool io;
    bool flag;
  } steps[] = {{0x20000, true, false}, {0x30000, true, true}, {0x10000, false, true}, {0, false, false}};
  for (const auto& st : steps) {
    h.call("select.event.input", {h.lng(0), h.lng(st.mask)});
    ASSERT_FALSE(io_selections.empty()) << st.mask;
    EXPECT_EQ(io_selections.back(), std::make_pair(int32_t(41), st.io)) << st.mask;
    EXPECT_EQ((ds_of(h.proc.get())->flags & DS_PROC_SELECT_BIT16) != 0, st.flag) << st.mask;
  }
  // One hook call per step, also when the selection is switched off.
  EXPECT_EQ(io_selections.size(), std::size(steps));
  EXPECT_TRUE(h.fatal_texts.empty());
  // Puts an empty set of hooks back, so that later tests do not record into io_selections.
  ds_link_hooks_install({});
}

}  // namespace
