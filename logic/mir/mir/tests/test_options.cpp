// The run time's option table: every option's effect, the bounded texts, the
// usage layout and the display-kind choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_start.h"

namespace {

// Runs the option parser over a made-up command line and returns what it returned: the index of
// the first word that is no option, with the program name as word 0, or -1 on an error. The words
// live in a static vector, so the argv pointers stay valid after the return, until the next call
// replaces them.
int parse(std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  keep.insert(keep.begin(), "tolvex");
  std::vector<char*> argv;
  for (auto& w : keep) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Clears what earlier calls switched on. The callers compare whole flag words for equality, so a
  // bit left from the previous command line would fail them.
  mr_reset_switches();
  return al_parse_args(static_cast<int>(keep.size()), argv.data(), mr_option_table);
}

TEST(Options, TableHasEveryOptionOnce) {
  std::set<std::string> names;
  int n = 0;
  // The table ends at a row with a null name. The insert reports false for a name that is already
  // in the set, which catches a duplicate row.
  for (const al_option* o = mr_option_table; o->name; o++, n++) EXPECT_TRUE(names.insert(o->name).second) << o->name;
  EXPECT_EQ(n, MR_OPTION_COUNT);
  EXPECT_EQ(mr_option_table[MR_OPTION_COUNT].name, nullptr);
}

// The switch list is a row macro, expanded here to pairs of name text and bit, so a switch added
// to that list is tested without a new line here.
TEST(Options, EachDebugSwitchSetsItsBit) {
  struct Switch {
    const char* name;
    uint32_t bit;
  } switches[] = {
#define MR_DEBUG_ROW(name, bit) {#name, bit},
      MR_DEBUG_SWITCHES(MR_DEBUG_ROW)
#undef MR_DEBUG_ROW
  };
  uint32_t all = 0;
  for (auto& s : switches) {
    EXPECT_EQ(parse({std::string("-") + s.name}), 2) << s.name;
    EXPECT_EQ(dbg_flags, s.bit) << s.name;
    // The variable all gathers the bits seen so far. A common bit means that two switches could
    // not be told apart.
    EXPECT_EQ(all & s.bit, 0u) << "bit shared: " << s.name;
    all |= s.bit;
  }
  // A fixed count, to be changed together with the switch list.
  EXPECT_EQ(std::size(switches), 28u);
  // Repeating a switch does not turn it off again: the three words are consumed, giving index 4,
  // and the bits of both switches are set.
  EXPECT_EQ(parse({"-dbgcpu", "-dbgres", "-dbgcpu"}), 4);
  EXPECT_EQ(dbg_flags, DBG_dbgcpu | DBG_dbgres);
}

// Each row gives a command line and the complete state expected after it, so a switch that also
// touches a neighbouring field fails. The -dbgmem rows show how the bits combine: the pairs give
// 0x5 and 0xa, and -dbgmem alone gives 0xf, the two together.
TEST(Options, SwitchesAndValues) {
  struct Case {
    std::vector<std::string> words;
    uint32_t run, dbgmem, server, norefs, nodbg, unicode, wnames;
  } cases[] = {
      {{"-qo", "-qz"}, RUN_QO | RUN_QZ, 0, 0, 0, 0, 0, 0},
      {{"-mdebug", "-keeplog", "-appendlog", "-nolog", "-logtime"},
       RUN_MDEBUG | RUN_KEEPLOG | RUN_APPENDLOG | RUN_NOLOG | RUN_LOGTIME, 0, 0, 0, 0, 0, 0},
      {{"-dbgmem"}, 0, 0xf, 0, 0, 0, 0, 0},
      {{"-dbgmemtot", "-dbgmemused"}, 0, 0x5, 0, 0, 0, 0, 0},
      {{"-dbgmemblk", "-dbgmemfree"}, 0, 0xa, 0, 0, 0, 0, 0},
      {{"-server", "-norefs", "-nodebug"}, 0, 0, 1, 1, 1, 0, 0},
      {{"-dsunicode", "-windownames"}, 0, 0, 0, 0, 0, 1, 1},
  };
  for (auto& c : cases) {
    // The words here are all options, so the index lies just past the last one: five words give 6.
    EXPECT_EQ(parse(c.words), static_cast<int>(c.words.size()) + 1);
    EXPECT_EQ(mr_opt.run_flags, c.run);
    EXPECT_EQ(mr_opt.dbgmem_flags, c.dbgmem);
    EXPECT_EQ(mr_opt.server_mode, c.server);
    EXPECT_EQ(mr_opt.norefs_requested, c.norefs);
    EXPECT_EQ(mr_opt.nodebug, c.nodbg);
    EXPECT_EQ(mr_opt.ds_unicode, c.unicode);
    EXPECT_EQ(mr_opt.window_names, c.wnames);
  }

  // Four options with a value take words 1 to 8 and -nounicode is word 9, so the parse stops at
  // "obj", word 10.
  EXPECT_EQ(parse({"-logfile", "/var/log/t.log", "-logtag", "T1", "-tracelevel", "3", "-delay", "7", "-nounicode",
                   "obj", "a1", "a2"}),
            10);
  EXPECT_STREQ(mr_opt.logfile_name, "/var/log/t.log");
  EXPECT_STREQ(mr_opt.log_tag, "T1");
  EXPECT_EQ(mr_opt.trace_level, 3);
  EXPECT_EQ(mr_opt.delay_seconds, 7);
  EXPECT_EQ(mr_opt.nounicode_requested, 1u);  // and the parse goes on

  // Removed first, so that the value found afterwards can only come from the parse.
  unsetenv("OPT_RUN_VAR");
  EXPECT_EQ(parse({"-set", "OPT_RUN_VAR=x y", "obj"}), 3);
  EXPECT_STREQ(std::getenv("OPT_RUN_VAR"), "x y");
}

// The longest text that fits is MR_NAME_SIZE - 1 characters, which leaves room for the closing
// zero. One character more makes the parse fail.
TEST(Options, OverlongTextsAreRefused) {
  // Log messages must go to stderr for the capture below to see them. The old mask is put back at
  // the end, as it is shared by the whole program.
  uint32_t old = log_set_mask(LOG_STDERR);
  std::string fits(MR_NAME_SIZE - 1, 'f');
  EXPECT_EQ(parse({"-logfile", fits}), 3);
  EXPECT_EQ(std::string(mr_opt.logfile_name), fits);

  testing::internal::CaptureStderr();
  EXPECT_EQ(parse({"-logtag", std::string(MR_NAME_SIZE, 't')}), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Argument after '-logtag' too long (at most 255 characters)"), std::string::npos) << err;
  // A text that is too long is not cut to fit: the tag stays empty.
  EXPECT_STREQ(mr_opt.log_tag, "");
  log_set_mask(old);
}

TEST(Options, ErrorsOfTheRunTimeCommandLine) {
  uint32_t old = log_set_mask(LOG_STDERR);
  struct {
    std::vector<std::string> words;
    const char* report;
  } cases[] = {
      {{"-nosuchoption"}, "Unknown argument: -nosuchoption"},
      {{"-?"}, "Unknown argument: -?"},
      {{"-logfile"}, "Argument expected after '-logfile'"},
      {{"-tracelevel", "-qo"}, "Argument expected after '-tracelevel'"},
      {{"-set", "A"}, "'A': VAR=VALUE expected"},
  };
  // The report only has to occur somewhere in the output, so a prefix added by the log does no
  // harm. The row with "-tracelevel" and "-qo" shows that a following option is not swallowed as
  // the missing value.
  for (auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(c.words), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
  }
  log_set_mask(old);
}

// The first word without a dash ends the options. "-qz" comes after "obj" and belongs to the
// program, so its bit stays clear.
TEST(Options, OptionsStopAtTheProgramName) {
  EXPECT_EQ(parse({"-qo", "obj", "-qz", "x"}), 2);
  EXPECT_EQ(mr_opt.run_flags, RUN_QO);
}

TEST(Options, DisplayKind) {
  struct {
    uint32_t run, server;
    int connected, kind;
  } cases[] = {
      {RUN_QO | RUN_QZ, 0, 0, DS_KIND_QO}, {RUN_QZ, 0, 0, DS_KIND_QZ},    {RUN_QO, 1, 1, DS_KIND_QO},
      {0, 1, 1, DS_KIND_CLIENT},           {0, 1, 0, DS_KIND_NO_UI},      {0, 0, 1, DS_KIND_CLIENT},
      {0, 0, 0, DS_KIND_NONE},             {RUN_KEEPLOG, 0, 0, DS_KIND_NONE},
  };
  // The rows fix the precedence: RUN_QO wins over RUN_QZ and over a connected server. Without
  // either, a connection gives the client kind with or without server mode, and a server without a
  // connection has no UI. Other run flags, such as RUN_KEEPLOG, have no influence.
  for (auto& c : cases) EXPECT_EQ(mr_display_kind(c.run, c.server, c.connected), c.kind);
}

// Columns as a terminal shows them: tab stops every 8 columns.
std::string expand_tabs(const std::string& line) {
  std::string out;
  for (char c : line) {
    // The loop adds a blank before it tests the column, so a tab that starts on a stop still moves
    // 8 columns. "-vV" and two tabs go from 3 to 8 to 16.
    if (c == '\t')
      do out += ' '; while (out.size() % 8);
    else
      out += c;
  }
  return out;
}

TEST(Options, UsageLayout) {
  char buf[8192] = {};
  // The stream gets one byte less than the zeroed buffer, so the text read back is terminated even
  // if the output fills it.
  FILE* f = fmemopen(buf, sizeof buf - 1, "w");
  mr_usage(f, "tolvex");
  // Closing flushes the stream; before that, part of the text may not have reached buf.
  std::fclose(f);
  std::string text = buf;
  ASSERT_EQ(text.rfind("Usage: tolvex [options] [program...]\noptions:\n\n-vV\t\t: show program version\n", 0), 0u);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

  std::istringstream in(text);
  std::string line;
  int options = 0, continued = 0;
  std::getline(in, line);  // Usage:
  std::getline(in, line);  // options:
  std::getline(in, line);  // empty
  // Stops at the empty line that ends the option list, so the exit status text is not counted.
  while (std::getline(in, line) && !line.empty()) {
    if (line[0] == '-') {
      options++;
      // The colon must stand in column 16 whether the line was laid out with tabs or with blanks.
      EXPECT_EQ(expand_tabs(line).find(": "), 16u) << line;
    } else {
      continued++;
      EXPECT_EQ(line.rfind("\t\t  ", 0), 0u) << line;
    }
  }
  // Both counts follow the usage text and change with every option or continuation line added to
  // it.
  EXPECT_EQ(options, 45);
  EXPECT_EQ(continued, 6);
  EXPECT_NE(text.find("\n-server         : run as a server without UI\n"), std::string::npos);
  EXPECT_NE(text.find("\n-?, --help\t: show this text\n"), std::string::npos);
  // After the options, what the exit status tells.
  EXPECT_NE(text.find("\n\nexit status: 0 when the run ended, 1 when the start failed"), std::string::npos);
  EXPECT_NE(text.find("\n-logtag\t<tag>\t: used together with -logfile. The <tag> is used in the \n"),
            std::string::npos);
}

// The death test runs each parse in a child process, so the exit does not end the test program.
// The empty pattern accepts whatever was written to stderr.
TEST(OptionsDeath, PrintingOptionsEndTheProgram) {
  std::vector<std::string> words = {"tolvex", "-r", "obj"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  EXPECT_EXIT(al_parse_args(3, argv.data(), mr_option_table), testing::ExitedWithCode(0), "");
  // argv[1] still points into this string, so the new text must fit the storage it already has. A
  // longer one could move it and leave the pointer dangling.
  words[1] = "-deftext";
  EXPECT_EXIT(al_parse_args(3, argv.data(), mr_option_table), testing::ExitedWithCode(0), "");
}

}  // namespace
