// Multibyte and Unicode built-ins called through the value-access harness,
// over the Hebrew fixture locale (charsets/tests/fixtures/bidi.tss) and a
// Latin one.
#include "builtins/tests/bi_wire.h"
#include "logic/mir/mir/tests/test_access_harness.h"

#include "builtins/bi_builtins.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"
#include "charsets/tss_width.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_resource.h"

#include <clocale>
#include <fstream>
#include <sstream>

namespace {

const std::string ALEF = "\xe0", BET = "\xe1";
const std::string Q = "\x9B\x30\x21\xE0";  // a four-byte Hebrew letter of set 2

std::string fixture_source() {
  std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/charsets/tests/fixtures/bidi.tss");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> languages;
void record_language(const char* l) { languages.push_back(l); }

struct MbTest : ::testing::Test {
  tss_zre zre;
  access_harness h;
  int saved_cvt = mr_res.cvt_ldc_cf;
  int32_t saved_l2d = al_settings.unicode_l2d;
  static void SetUpTestSuite() { bi_test_register(); }
  void SetUp() override {
    zre.compile(fixture_source());
    use("he_IL");
  }
  void TearDown() override {
    mr_res.cvt_ldc_cf = saved_cvt;
    al_settings.unicode_l2d = saved_l2d;
    TSSbidi_resume();
  }
  void use(const char* locale) {
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(locale, tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  symbol* call(const char* name, std::initializer_list<symbol*> args) { return h.call(name, args); }
  int32_t lcall(const char* name, std::initializer_list<symbol*> args) { return h.lcall(name, args); }
  std::string scall(const char* name, std::initializer_list<symbol*> args) { return h.scall(name, args); }
  // The text of a string variable up to its first zero byte.
  static std::string value(const symbol* s) { return std::string(s->value.s, strnlen(s->value.s, s->size)); }
};

TEST_F(MbTest, AllRegistered) {
  for (const builtin_impl* b = bi_mb_builtins; b->name; b++) {
    builtin_entry* e = builtin_find(b->name);
    ASSERT_NE(e, nullptr) << b->name;
    EXPECT_TRUE(builtin_is_available(e)) << b->name;
  }
}

TEST_F(MbTest, ImportAndExport) {
  struct row {
    int cvt;
    const char* fn;
    std::string in;
    int32_t result;
    std::string out;
  } rows[] = {
      {1, "mb.import$", "a\\tb", 3, "a\tb"},   // escapes decoded
      {0, "mb.import$", "a\\tb", 4, "a\\tb"},  // escapes off
      {-1, "mb.import$", "a\\tb", 3, "a\tb"},  // default: on outside single-byte mode
      {1, "mb.import.raw", "a\\tb", 4, "a\\tb"},
      {1, "mb.import$", "", 0, ""},
      {1, "mb.import$", "x\\", 1, "x"},  // a lone backslash at the end is dropped
      {1, "mb.export$", "a\tb", 4, "a\\tb"},
      {0, "mb.export$", "a\tb", 3, "a\tb"},
      {1, "mb.export.raw", "a\tb", 3, "a\tb"},
      {1, "mb.export$", ALEF + "b", 2, ALEF + "b"},  // high bytes stay raw
      {1, "mb.export$", "a" + Q, -3, ""},            // not in the locale's set
  };
  tss_capture quiet;
  for (const row& r : rows) {
    mr_res.cvt_ldc_cf = r.cvt;
    symbol* out = h.str("old", 32);
    EXPECT_EQ(lcall(r.fn, {out, h.str(r.in)}), r.result) << r.fn << " " << r.in;
    EXPECT_EQ(value(out), r.out) << r.fn << " " << r.in;
  }
  // An import error leaves the output alone.
  symbol* out = h.str("old", 32);
  tss_capture cap;
  EXPECT_EQ(lcall("mb.import$", {out, h.str("a\x85")}), -3);
  EXPECT_EQ(value(out), "old");
  // A named set, or its index; a name of no set is -1 with an empty output.
  EXPECT_EQ(lcall("mb.export.raw", {out, h.str(Q), h.str("HEBMB")}), 2);
  EXPECT_EQ(value(out), "\x81\xe0");
  EXPECT_EQ(lcall("mb.import.raw", {out, h.str("\x81\xe0"), h.lng(2)}), 4);
  EXPECT_EQ(value(out), Q);
  EXPECT_EQ(lcall("mb.import.raw", {out, h.str("ab"), h.str("NOSUCHSET")}), -1);
  EXPECT_EQ(value(out), "");
  // A result is cut at its buffer: the library reports a target too small.
  std::string big(5000, 'x');
  symbol* wide_out = h.str("", 8000);
  EXPECT_EQ(lcall("mb.import.raw", {wide_out, h.str(big)}), -1);
}

TEST_F(MbTest, UnicodeAndUtf8) {
  symbol* out = h.str("", 16);
  // UTF-16, big-endian by default; the zero bytes are stored.
  EXPECT_EQ(lcall("uni.export", {out, h.str(ALEF + "a")}), 4);
  EXPECT_EQ(std::string(out->value.s, 4), std::string("\x05\xd0\x00\x61", 4));
  EXPECT_EQ(lcall("uni.export", {out, h.str(ALEF + "a"), h.lng(2)}), 4);
  EXPECT_EQ(std::string(out->value.s, 4), std::string("\xd0\x05\x61\x00", 4));
  symbol* back = h.str("", 16);
  EXPECT_EQ(lcall("uni.import", {back, h.str(std::string("\x05\xd0\x00\x61", 4), 16)}), 2);
  EXPECT_EQ(value(back), ALEF + "a");
  EXPECT_EQ(lcall("uni.import", {back, h.str(std::string("\xd0\x05", 2)), h.lng(2)}), 1);
  EXPECT_EQ(value(back), ALEF);

  EXPECT_EQ(lcall("utf8.export", {out, h.str(ALEF + "b"), h.lng(0)}), 3);
  EXPECT_EQ(value(out), "\xd7\x90" "b");
  EXPECT_EQ(lcall("utf8.import", {back, h.str("\xd7\x91" "c"), h.lng(0)}), 2);
  EXPECT_EQ(value(back), BET + "c");
  // A broken sequence: the library's error, and an empty output.
  EXPECT_LT(lcall("utf8.import", {back, h.str("\xd7"), h.lng(0)}), 0);
  EXPECT_EQ(value(back), "");
  // The option of utf8.import is required.
  call("utf8.import", {back, h.str("x")});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "utf8.import(): 3 arguments expected, 2 given");
}

// Texts longer than every buffer: each conversion gives the library's
// answer and never writes past its buffer or the output variable.
TEST_F(MbTest, LongTexts) {
  tss_capture quiet;
  const std::string hebrew(6000, '\xe0'), latin(6000, 'a');
  struct row {
    const char* fn;
    const std::string* text;
    int32_t most;  // the largest result the buffer allows
  } rows[] = {
      {"mb.import$", &latin, 4095},  {"mb.import.raw", &hebrew, 4095}, {"mb.export$", &latin, 4094},
      {"mb.export.raw", &hebrew, 4094}, {"uni.export", &hebrew, 4094},  {"uni.import", &latin, 4094},
      {"utf8.export", &hebrew, 4094},   {"utf8.import", &latin, 4094},
  };
  for (const row& r : rows) {
    symbol* out = h.str("", 100);
    int32_t got = lcall(r.fn, {out, h.str(*r.text), h.lng(0)});
    EXPECT_LE(got, r.most) << r.fn;
    EXPECT_LE(strnlen(out->value.s, 101), 100u) << r.fn;
    if (got < 0) { EXPECT_TRUE(std::string(r.fn).find("import") != std::string::npos || value(out).empty()) << r.fn; }
  }
  // Within the buffers a long text converts whole; the variable takes what fits.
  symbol* out = h.str("", 5000);
  EXPECT_EQ(lcall("utf8.export", {out, h.str(std::string(2000, '\xe0')), h.lng(0)}), 4000);
  EXPECT_EQ(value(out).size(), 4000u);
  symbol* small = h.str("", 3);
  EXPECT_EQ(lcall("utf8.export", {small, h.str(ALEF + BET), h.lng(0)}), 4);
  EXPECT_EQ(value(small), "\xd7\x90\xd7");
}

TEST_F(MbTest, Cleaning) {
  struct row {
    const char* fn;
    std::string in;
    int32_t pos;
    std::string out;
  } rows[] = {
      {"mb.tss.clean$", "ab", 0, "ab"},
      {"mb.tss.clean$", "a\x9b\x41", 2, "a  "},                  // a broken character and the rest
      {"mb.tss.clean$", "a\x9b\x7f\x7f\x7f" "b", 2, "a    b"},     // a character of no set
      {"mb.tss.clean$", "a" + Q, 0, "a" + Q},                      // held by another loaded set
      {"mb.tss.clean$", "a\x8c", 2, "a "},
      {"mb.ext.clean$", "a\x85" "b", 2, "a b"},  // no such external code in the Hebrew set
      {"mb.ext.clean$", "ab", 0, "ab"},
  };
  for (const row& r : rows) {
    symbol* v = h.str(r.in, static_cast<int32_t>(r.in.size()) + 2);
    EXPECT_EQ(lcall(r.fn, {v}), r.pos) << r.fn << " " << r.in;
    EXPECT_EQ(value(v), r.out) << r.fn << " " << r.in;
  }
  EXPECT_EQ(lcall("mb.tss.clean$", {h.lng(5)}), 0);  // not a string variable
}

TEST_F(MbTest, WidthAndPositions) {
  EXPECT_EQ(lcall("mb.width", {h.str("ab\x1b\x13x")}), 2);
  EXPECT_EQ(lcall("mb.width", {h.str("")}), 0);
  struct row {
    const char* fn;
    std::string text;
    int32_t size, pos, plain, result;
  } rows[] = {
      {"mb.scrpos", "abc", -1, 1, 0, 1},
      {"mb.scrpos", "abc", -1, 3, 0, 3},
      {"mb.scrpos", "abc", -1, 4, 0, -1},
      {"mb.scrpos", "abc", -1, 0, 0, -1},
      {"mb.scrpos", ALEF + BET + "c", -1, 1, 0, 3},  // right to left: counted from the right
      {"mb.scrpos", ALEF + BET + "c", -1, 1, 1, 1},  // plain
      {"mb.strpos", "abc", -1, 2, 0, 2},
      {"mb.strpos", "ab", 10, 5, 0, 5},   // the declared size counts
      {"mb.strpos", "ab", 2, 5, 0, -1},
      {"mb.strpos", ALEF + BET + "c", -1, 3, 0, 1},
      {"mb.strpos", ALEF + BET + "c", -1, 3, 1, 3},
  };
  for (const row& r : rows)
    EXPECT_EQ(lcall(r.fn, {h.str(r.text, r.size), h.lng(r.pos), h.lng(r.plain)}), r.result)
        << r.fn << " " << r.text << " " << r.pos << " " << r.plain;
  EXPECT_EQ(TSSbidi_suspended(), 0);  // the plain measure does not leave the suspension on
}

TEST_F(MbTest, Display) {
  struct row {
    std::string text;
    int32_t width, mode;
    int32_t result;
    std::string out;
  } rows[] = {
      {"abcdef", 3, 1, 4, "abc"},  // cut: no mark without the field editor
      {"ab", 3, 1, 0, "ab "},      // the default mode pads
      {"ab", 3, 0, 0, "ab"},
      {"", 0, 1, 0, ""},
      {"ab\ncd", 9, 0, 3, "ab"},   // a newline ends the copy
  };
  for (const row& r : rows) {
    symbol* out = h.str("xxxx", 16);
    EXPECT_EQ(lcall("mb.display", {h.str(r.text), out, h.lng(r.width), h.lng(r.mode)}), r.result) << r.text;
    EXPECT_EQ(value(out), r.out) << r.text;
  }
  symbol* out = h.str("", 2000);
  EXPECT_EQ(lcall("mb.display", {h.str(std::string(3000, 'z')), out, h.lng(5000)}), 1025);
  EXPECT_EQ(value(out).size(), 1024u);  // the buffer of 1024 bytes
}

TEST_F(MbTest, CharactersAndTypes) {
  struct code {
    int32_t in, kind;
  } codes[] = {{65, 1}, {0, 0}, {-1, 2}, {255, 1}, {256, 0}, {static_cast<int32_t>(0x9B000000u), 2}};
  for (const code& c : codes) EXPECT_EQ(lcall("mb.char", {h.lng(c.in)}), c.kind) << c.in;

  EXPECT_EQ(lcall("mb.type", {h.str("a", -1, SYMF_TSS_STRING)}), 1);
  EXPECT_EQ(lcall("mb.type", {h.str("a")}), 0);
  symbol* r = call("mb.cast$", {h.str("a" + Q)});
  EXPECT_EQ(r->flags, SYMF_STRING | SYMF_TSS_STRING);
  EXPECT_EQ(access_harness::text(r), "a" + Q);
  r = call("mb.cast.to.str$", {h.str("b", -1, SYMF_TSS_STRING)});
  EXPECT_EQ(r->flags, SYMF_STRING);

  struct chr {
    uint32_t code;
    std::string text;
    bool tss;
  } chrs[] = {{'A', "A", false}, {0x9B3021E0, Q, true}, {0, "", false}, {0x1234, "", false}, {0x9B000041, "", false}};
  for (const chr& c : chrs) {
    r = call("mb.long.to.str$", {h.lng(static_cast<int32_t>(c.code))});
    EXPECT_EQ(access_harness::text(r), c.text) << std::hex << c.code;
    EXPECT_EQ((r->flags & SYMF_TSS_STRING) != 0, c.tss) << std::hex << c.code;
  }
  EXPECT_EQ(lcall("mb.char.info", {h.str("")}), -1);
  EXPECT_EQ(lcall("mb.char.info", {h.str(Q + "a")}), 2);
  EXPECT_EQ(lcall("mb.char.info", {h.str("\x9b\x7f\x7f\x7f")}), -1);
}

TEST_F(MbTest, RightToLeft) {
  EXPECT_EQ(lcall("mb.isbidi", {}), 1);
  EXPECT_EQ(lcall("mb.hasbidi", {h.str("ab " + ALEF)}), 1);
  EXPECT_EQ(lcall("mb.hasbidi", {h.str("ab 12")}), 0);
  EXPECT_EQ(lcall("mb.isbidi.language", {h.str("he")}), -1);  // no language table yet
  use("en_US");
  EXPECT_EQ(lcall("mb.isbidi", {}), 0);
  EXPECT_EQ(lcall("mb.hasbidi", {h.str("ab " + ALEF)}), 0);
}

TEST_F(MbTest, Reverse) {
  const std::string T = "ab " + ALEF + BET;
  const std::string R = BET + ALEF + " ba", V = BET + ALEF + " ab";
  struct row {
    const char* locale;
    int l2d;
    int32_t mode;  // -1: the default
    std::string out;
  } rows[] = {
      {"he_IL", 0, 0, T},  {"he_IL", 0, 8, T},  {"he_IL", 0, 16, T}, {"he_IL", 0, 12, R}, {"he_IL", 0, -1, R},
      {"he_IL", 0, 4, V},  {"he_IL", 1, 4, V},  {"he_IL", 0, 20, V}, {"he_IL", 1, 20, V}, {"he_IL", 0, 2, T},
      {"en_US", 0, 0, T},  {"en_US", 0, 8, T},  {"en_US", 0, 16, T}, {"en_US", 0, 12, R}, {"en_US", 0, 4, T},
      {"en_US", 0, 2, T},
  };
  for (const row& r : rows) {
    use(r.locale);
    al_settings.unicode_l2d = r.l2d;
    symbol* arg = h.str(T, -1, SYMF_TSS_STRING);
    symbol* res = r.mode < 0 ? call("mb.rev$", {arg}) : call("mb.rev$", {arg, h.lng(r.mode)});
    EXPECT_EQ(access_harness::text(res), r.out) << r.locale << " mode " << r.mode << " l2d " << r.l2d;
    EXPECT_EQ(res->flags, SYMF_STRING | SYMF_TSS_STRING);
  }
  // Pure 7-bit text under mode 2 in a BIDI locale keeps bit 2: reversed.
  use("he_IL");
  EXPECT_EQ(scall("mb.rev$", {h.str("ab 1"), h.lng(2)}), "ab 1");
  EXPECT_EQ(scall("mb.rev$", {h.str("ab"), h.lng(12)}), "ba");
  EXPECT_EQ(call("mb.rev$", {h.str("ab")})->flags, SYMF_STRING);
  // At most 1024 bytes, and a four-byte character is not cut.
  EXPECT_EQ(scall("mb.rev$", {h.str(std::string(3000, 'q')), h.lng(0)}).size(), 1024u);
  std::string edge = std::string(1022, 'q') + Q;
  EXPECT_EQ(scall("mb.rev$", {h.str(edge), h.lng(0)}).size(), 1022u);
}

TEST_F(MbTest, KeyboardLanguage) {
  languages.clear();
  call("mb.kb.lang", {h.str("he")});  // no display server: nothing happens
  EXPECT_TRUE(languages.empty());
  EXPECT_TRUE(h.fatal_texts.empty());
  static const mr_ds_hooks ds = {.set_keyboard_lang = record_language};
  mr_hooks hk{};
  hk.ds = &ds;
  access_harness::hooks(hk);
  call("mb.kb.lang", {h.str("he  ")});
  call("mb.kb.lang", {h.lng(7)});
  EXPECT_EQ(languages, (std::vector<std::string>{"he  ", "7"}));
}

TEST_F(MbTest, LocaleAndSets) {
  EXPECT_EQ(scall("mb.localename$", {}), "he_IL");
  struct row {
    int32_t n;
    std::string text;
  } rows[] = {{1, "he_IL"}, {2, "C"}, {3, "ISO-8859-8"}, {4, "1"}, {5, "1"}, {9, ""}, {0, ""}, {-1, ""}};
  for (const row& r : rows) EXPECT_EQ(scall("mb.locale.info", {h.lng(r.n)}), r.text) << r.n;
  use("he_MB");
  EXPECT_EQ(scall("mb.locale.info", {h.lng(4)}), "4");
  EXPECT_EQ(scall("mb.locale.info", {h.lng(5)}), "2");

  EXPECT_EQ(lcall("mb.nsets", {}), 3);
  symbol* name = h.str("", 32);
  symbol* desc = h.str("", 64);
  symbol* count = h.lng(0);
  EXPECT_EQ(lcall("mb.set.info", {h.lng(1), name, desc, count}), 0);
  EXPECT_EQ(value(name), "ISO-8859-8");
  EXPECT_EQ(value(desc), "Hebrew");
  EXPECT_EQ(count->value.l, 3);
  for (int32_t bad : {3, -1, 300}) EXPECT_EQ(lcall("mb.set.info", {h.lng(bad), name, desc, count}), -1) << bad;
}

TEST_F(MbTest, MissingArguments) {
  struct row {
    const char* fn;
    const char* text;
  } rows[] = {{"mb.import$", "mb.import$(): 2 arguments expected, 1 given"},
              {"mb.display", "mb.display(): 3 arguments expected, 1 given"},
              {"mb.set.info", "mb.set.info(): 4 arguments expected, 1 given"}};
  for (const row& r : rows) {
    h.fatal_texts.clear();
    call(r.fn, {h.str("x")});
    ASSERT_EQ(h.fatal_texts.size(), 1u) << r.fn;
    EXPECT_EQ(h.fatal_texts[0], r.text);
  }
}

}  // namespace
