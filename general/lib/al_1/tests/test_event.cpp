// Events: pools, composition of texts from message files with $n and
// ${var}, bounds, the severity map and the error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_event_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Each letter takes five bits, the first letter highest: 1 * 1024 + 2 * 32 + 3 = 1091. An event
// number is the category times 10000 plus the message number, so 10910042 is ABC0042.
constexpr uint32_t ABC = 1091;  // the letters A, B, C: 00001 00010 00011

ev_param* str(const char* s) { return ev_param_new(EV_PT_STRING, {.s = s}); }
ev_param* i32(int32_t v) { return ev_param_new(EV_PT_INT, {.l = v}); }

// The message directory is made once for the whole suite, while the event pools and the log are
// reset before each test, so that a test which leaves slots taken cannot starve the next one.
class Events : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This must be a writable array, because mkdtemp puts the chosen name over the X's.
    char tmpl[] = "/tmp/ev_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/lib").c_str(), 0700);
    mkdir((root_ + "/lib/textinf").c_str(), 0700);
    // Message texts of category ABC in language 2.
    std::ofstream(root_ + "/lib/textinf/EV_ABC02") << "# events of ABC\n"
                                                      "ABC0001 \"Disk $1 full ($2(%05d))\"\n"
                                                      "ABC0002 \"only $1 and $2(-) $9 $9(-) end\"\n"
                                                      "ABC0003 \"$$ $x ${nosuchbrace\"\n"
                                                      "ABC0004 \"key $0 cat ${category} num ${evnum}\"\n"
                                                      "ABC0005 \"bad $1(%s) $2(%n) $3(%99999d) ok\"\n";
    // Points the message lookup at the temporary root. The teardown undoes both steps in the same
    // order, variable first and reset second.
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + root_ + "'").c_str());
    unsetenv("ZRE");
    al_env_reset();
  }
  void SetUp() override {
    ev_reset_for_tests();
    log_reset_for_tests();
  }
  void TearDown() override { ev_reset_for_tests(); }
  static std::string text_of(ev_event* e) { return ev_text(e); }
  // The result is copied into a string on return, since the buffer ends with the call. Scope 1 is
  // the default because only the scope check itself needs another one.
  static std::string var(const char* text, int scope = 1) {
    char buf[EV_VAR_SIZE];
    event_format_var(buf, text, scope);
    return buf;
  }
  static inline std::string root_;
};

TEST_F(Events, CodeZeroJoinsParametersWithBlanksExceptAfterALineEnd) {
  ev_event* e = ev_alloc(0);
  ev_add_param(e, str("a"));
  ev_add_param(e, str("b"));
  EXPECT_EQ(text_of(e), "a b");
  // The pointer may still be read after the free: an event is a slot of a fixed pool, and freeing
  // it sets its state to 0.
  EXPECT_EQ(e->state, 0u) << "ev_text frees the event";

  e = ev_alloc(0);
  ev_add_param(e, str("a\n"));
  ev_add_param(e, str("b"));
  EXPECT_EQ(text_of(e), "a\nb");
}

TEST_F(Events, MessageTextsSubstituteParameters) {
  struct Case {
    uint32_t number;
    // A function rather than a ready list, so the parameters are taken from the pool only when the
    // loop reaches their case.
    std::vector<ev_param*> (*params)();
    const char* want;
  };
  // In case 2, $2(-) prints nothing but counts as used, so "two" is not appended at the end; the
  // missing $9 shows as "$9?" and $9(-) as nothing, which leaves the double blanks. In case 3, $$
  // gives one dollar, $x stays, and a ${ without its closing brace loses the dollar. In case 4, $0
  // comes from the event itself, but ${category} and ${evnum} come from the context, which is
  // still zero here.
  const Case cases[] = {
      // Both parameters printed inside the text: nothing follows it.
      {1, [] { return std::vector<ev_param*>{str("C:"), i32(42)}; }, "Disk C: full (00042)"},
      {2, [] { return std::vector<ev_param*>{str("one"), str("two")}; }, "only one and  $9?  end"},
      {3, [] { return std::vector<ev_param*>{}; }, "$ x {nosuchbrace"},
      {4, [] { return std::vector<ev_param*>{}; }, "key ABC0004 cat @@@ num 0000"},
      // Formats that do not fit their kind fall back to the default.
      {5, [] { return std::vector<ev_param*>{i32(7), i32(8), i32(9)}; }, "bad 7 8 9 ok"},
      // No such key: the key and the notice, then the parameters.
      {9, [] { return std::vector<ev_param*>{str("p")}; }, "ABC0009: Message not found. p"},
  };
  for (const Case& c : cases) {
    ev_event* e = ev_alloc(ABC * 10000 + c.number);
    for (ev_param* p : c.params()) ev_add_param(e, p);
    EXPECT_EQ(text_of(e), c.want) << c.number;
    // Empties the shared text buffer so that each case is composed from its start.
    ev_buffer_reset();
  }
}

TEST_F(Events, KeysAndCategories) {
  // Three letters, four digits and the end zero fill the eight bytes exactly.
  char key[8];
  // 10910042 splits into 1091 and 0042; the five-bit groups 1, 2 and 3 of 1091, each added to 64,
  // give the letters A, B and C.
  ev_event_key(key, ABC * 10000 + 42);
  EXPECT_STREQ(key, "ABC0042");
  char text[EV_VAR_SIZE];
  ev_message_text(ABC * 10000 + 42, text);
  EXPECT_STREQ(text, "ABC0042: Message not found.");
  // A category of zero letters shows the character of code 64.
  ev_event_key(key, 0);
  EXPECT_STREQ(key, "@@@0000");
}

TEST_F(Events, VariablesByScope) {
  ev_get_context()->level = 3;
  EXPECT_EQ(var("level:%c"), "E");
  EXPECT_EQ(var("level:%d"), "3");
  EXPECT_EQ(var("level"), "ERROR");
  EXPECT_EQ(var("level:[%-7s]"), "ERROR") << "a format with text around it is not one conversion";
  // The part after the colon is a printf conversion applied to the value: "%-7s" pads the five
  // letters of ERROR with two blanks. The refused format one line up falls back to the plain
  // value.
  EXPECT_EQ(var("level:%-7s"), "ERROR  ");
  // A name that is known but not allowed in the scope yields a notice in the text, not an empty
  // string; in scope 2 the same name is accepted and is merely empty.
  EXPECT_EQ(var("file"), "${file: invalid scope}");
  EXPECT_EQ(var("file", 2), "");
  // A name that is not built in is looked up in the environment, and an unset one gives an empty
  // text.
  setenv("EV_TEST_VAR", "from the environment", 1);
  EXPECT_EQ(var("EV_TEST_VAR"), "from the environment");
  unsetenv("EV_TEST_VAR");
  EXPECT_EQ(var("EV_TEST_VAR"), "");
  EXPECT_EQ(var("pid"), std::to_string(getpid()));
  EXPECT_EQ(var("uid"), "0");
  // The context nobody fills: its empty values.
  ev_get_context()->level = 0;
  EXPECT_EQ(var("source"), "<Unknown>");
  EXPECT_EQ(var("keyword"), "<Unknown>");
  EXPECT_EQ(var("line"), "0");
  EXPECT_EQ(var("event"), "@@@0000");
  EXPECT_EQ(var("level"), "DEBUG");
  EXPECT_EQ(var("session"), "");
  EXPECT_EQ(var("stacktrace"), "");
  // A zeroed date still shows 01 in the middle, because months are counted from 0 and printed from
  // 1.
  EXPECT_EQ(var("date"), "00-01-00");
  EXPECT_EQ(var("time:%H.%M"), "00.00");
  EXPECT_EQ(var("errnostr"), "Errno 0");
  EXPECT_EQ(var("kdmerrstr"), "kdm_errno 0");
  // The system's text is added in brackets only for an error other than 0; compare "Errno 0"
  // above.
  ev_get_context()->error = ENOENT;
  EXPECT_EQ(var("errnostr"), "Errno 2 (No such file or directory)");
}

TEST_F(Events, TheSeventeenthEventIsTheOverflowEvent) {
  ev_event* all[EV_EVENTS];
  // The loop variable is a reference so that the slots are kept in the array; the test needs them
  // to free one particular event later.
  for (ev_event*& e : all) {
    e = ev_alloc(0);
    ASSERT_EQ(e->state, EV_EVENT);
  }
  ev_event* over = ev_alloc(0);
  EXPECT_EQ(over->state, EV_NO_FREE_EVENT);
  // The overflow event takes no parameters: its count stays 0 and its text is the fixed notice.
  // Taking that text does not free it, as the repeated calls below show.
  ev_add_param(over, str("refused"));
  EXPECT_EQ(over->count, 0);
  EXPECT_EQ(text_of(over), "No free event (16 used)");
  // Freeing the overflow event as a parameter leaves it intact.
  ev_param* as_param = ev_param_new(EV_NO_FREE_EVENT, {.e = over});
  ev_param_free(as_param);
  EXPECT_EQ(ev_alloc(0)->state, EV_NO_FREE_EVENT);
  EXPECT_EQ(text_of(over), "No free event (16 used)");
  // With one slot returned the pool has exactly one free event, so the next allocation must hand
  // out that same address.
  ev_free(all[3]);
  EXPECT_EQ(ev_alloc(7), all[3]);
}

TEST_F(Events, AnEventInAParametersPlacePrintsItsWholeText) {
  ev_event* inner = ev_alloc(0);
  ev_add_param(inner, str("inner"));
  ev_event* outer = ev_alloc(0);
  ev_add_param(outer, str("before"));
  // The outer event takes over the inner one: composing the outer text prints the inner text in
  // place and frees both.
  ev_add_param(outer, ev_param_new(EV_EVENT, {.e = inner}));
  ev_add_param(outer, str("after"));
  EXPECT_EQ(text_of(outer), "before inner after");
  EXPECT_EQ(inner->state, 0u);
}

TEST_F(Events, ParameterKindsAndFailures) {
  int dummy;
  ev_event* e = ev_alloc(0);
  // A kind that cannot be printed does not stop the composition. Its notice takes the parameter's
  // place in the text, and the parameters after it still follow.
  ev_add_param(e, ev_param_new(EV_PT_FREE, {.u = 0}));
  ev_add_param(e, ev_param_new(77, {.u = 0}));
  ev_add_param(e, ev_param_new(EV_PT_STRING, {.s = nullptr}));
  ev_add_param(e, ev_param_new(EV_PT_DATA, {.p = nullptr}));
  // The integer may stay uninitialised, because the expected text for a data pointer is a notice,
  // whatever it points to.
  ev_add_param(e, ev_param_new(EV_PT_DATA, {.p = &dummy}, 4));
  ev_add_param(e, ev_param_new(EV_PT_LONG, {.l = -5}));
  ev_add_param(e, ev_param_new(EV_PT_ULONG, {.u = 0xFFFFFFFFu}));
  ev_add_param(e, ev_param_new(EV_PT_DOUBLE, {.d = 1.5}));
  ev_add_param(e, nullptr);  // an exhausted pool's null is ignored
  EXPECT_EQ(text_of(e),
            "Unsupported paramType EV_PT_FREE Unknown param type 77 (NULLSTR) (NULLDATA) Data not implemented -5 "
            "4294967295 1.500000");
  EXPECT_EQ(text_of(nullptr), "NULL event");
  // These events lie outside the pool and have just a state set: ev_text judges the state first
  // and answers with a notice for 0 or an unknown value.
  ev_event free_one{};
  EXPECT_EQ(text_of(&free_one), "Event already free");
  free_one.state = 5;
  EXPECT_EQ(text_of(&free_one), "Invalid event type 5");
}

TEST_F(Events, PoolsRunOut) {
  ev_event* e = ev_alloc(0);
  for (int i = 0; i < EV_MAX_PARAMS + 3; i++) ev_add_param(e, i32(i));
  EXPECT_EQ(e->count, EV_MAX_PARAMS);
  // Starts from the parameters already made. The three that the full event refused still count as
  // taken: had they gone back to the pool, the count would end at EV_PARAMS + 3.
  int made = EV_MAX_PARAMS + 3;
  while (i32(1)) made++;
  EXPECT_EQ(made, EV_PARAMS);
  EXPECT_EQ(ev_param_printf("%s", "x"), nullptr);
}

TEST_F(Events, TheTextBufferNeverOverflows) {
  std::string big(3000, 'x');
  ev_event* e = ev_alloc(0);
  ev_add_param(e, ev_param_printf("%s", big.c_str()));
  ev_add_param(e, ev_param_printf("%s", big.c_str()));  // cut: only the rest of the buffer
  ev_add_param(e, ev_param_new(EV_PT_STRING, {.s = big.c_str()}));
  const char* t = ev_text(e);
  EXPECT_LT(ev_buffer_pos(), EV_TEXT_SIZE);
  // Offset plus length must leave at least one byte of the buffer for the end zero.
  EXPECT_LE(static_cast<size_t>(t - ev_buffer_at(0)) + std::strlen(t), EV_TEXT_SIZE - 1);
  // A variable's value is cut at its buffer.
  setenv("EV_BIG", std::string(1000, 'y').c_str(), 1);
  EXPECT_EQ(var("EV_BIG").size(), EV_VAR_SIZE - 1);
  unsetenv("EV_BIG");
}

TEST_F(Events, FormatsMustFitTheirKind) {
  struct Case {
    const char* format;
    uint32_t kind;
    // The accepted format is rewritten for the kind: "%ld" becomes "%d", as the length letter is
    // dropped, while flags, width and precision stay. Text around the conversion, a second
    // conversion, a star and a four-digit width are all refused.
    const char* safe;  // null: refused
  } cases[] = {
      {"%05d", EV_PT_INT, "%05d"},   {"%ld", EV_PT_LONG, "%d"},    {"%lu", EV_PT_ULONG, "%u"},
      {"%-+8.3f", EV_PT_DOUBLE, "%-+8.3f"}, {"%x", EV_PT_UINT, "%x"}, {"%.20s", EV_PT_STRING, "%.20s"},
      {"%p", EV_PT_POINTER, "%p"},   {"%s", EV_PT_INT, nullptr},   {"%d", EV_PT_STRING, nullptr},
      {"%n", EV_PT_INT, nullptr},    {"%d%d", EV_PT_INT, nullptr}, {"x%d", EV_PT_INT, nullptr},
      {"%*d", EV_PT_INT, nullptr},   {"%1234d", EV_PT_INT, nullptr}, {"%f", EV_PT_STRING, nullptr},
      {"", EV_PT_INT, nullptr},      {"%", EV_PT_INT, nullptr},
  };
  for (const Case& c : cases) {
    char safe[32];
    bool ok = ev_format_fits(c.format, c.kind, safe, sizeof safe);
    EXPECT_EQ(ok, c.safe != nullptr) << c.format;
    if (ok && c.safe) {
      EXPECT_STREQ(safe, c.safe) << c.format;
    }
  }
}

// Severity 2 keeps its number, 0 and 1 both become 4, and 3 becomes 1. The values tried outside
// that range, -1 and 7, are treated like 3.
TEST_F(Events, SeverityToEventType) {
  struct {
    int32_t severity, type;
  } cases[] = {{-1, 1}, {0, 4}, {1, 4}, {2, 2}, {3, 1}, {7, 1}};
  for (auto c : cases) EXPECT_EQ(ev_event_type(c.severity), c.type) << c.severity;
}

// The report owns the event and the extra parameter even when it cannot deliver them: both go back
// to their pools and no text is left in the buffer.
TEST_F(Events, WithoutTheLibraryAReportDropsTheEvent) {
  setenv("ZRE_LIB_PATH", "/nonexistent", 1);
  ev_event* e = ev_alloc(0);
  ev_add_param(e, str("x"));
  ev_param* extra = str("extra");
  EXPECT_EQ(event_report(3, e, extra), 0);
  EXPECT_EQ(e->state, 0u);
  EXPECT_EQ(extra->kind, EV_PT_FREE);
  EXPECT_EQ(ev_buffer_pos(), 0u);
  unsetenv("ZRE_LIB_PATH");
}

TEST_F(Events, DatabaseErrorTexts) {
  EXPECT_STREQ(kdm_error_text(0), "");
  EXPECT_STREQ(kdm_error_text(1007), "database error 7");
  EXPECT_STREQ(kdm_error_text(5), "kdm_errno 0");
  al_test_tables().vm.db_errno = [] { return int32_t{217}; };
  // A changed table entry takes effect through the install call, so it is repeated after each
  // change, including the last one, which takes the hooks out again for later tests.
  al_test_install();
  EXPECT_STREQ(kdm_error_text(5), "kdm_errno 217") << "a number the table lacks shows the current one";
  // The pair with a null text ends the list. The number 5 stands in it twice to show that the
  // first match wins.
  static const kdm_error_pair table[] = {{5, "first"}, {5, "second"}, {0, nullptr}};
  al_test_tables().db.error_texts = [] { return table; };
  al_test_install();
  EXPECT_STREQ(kdm_error_text(5), "first");
  al_test_tables().vm.db_errno = nullptr;
  al_test_tables().db.error_texts = nullptr;
  al_test_install();
}

TEST_F(Events, SystemErrorTexts) {
  errno = ENOENT;
  EXPECT_STREQ(al_errno_text(), "No such file or directory");
  // Fetching the text must leave errno as it was, so a caller can still test it afterwards.
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  char buf[64];
  EXPECT_STREQ(al_win_error_text(EACCES, buf, sizeof buf), "Permission denied");
  // Without a buffer the text is still returned.
  EXPECT_STREQ(al_win_error_text(EACCES, nullptr, 0), "Permission denied");
}

}  // namespace
