// The run time's option table, its switches and the texts its handlers print.
#include "logic/mir/mir/mr_options.h"

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_res.h"
#include "logic/mir/mir/mr_text.h"

// Static storage zeroes every member not named here, so the switches start off, the names start
// empty and special_server starts null. ds_present is the one member that must start at 1, and
// mr_reset_switches repeats that value by hand: a new member with a nonzero start value needs a
// line in both places.
mr_settings mr_opt = {.ds_present = 1};
// Starts at zero, so no trace is on until an option adds its bit. Bits accumulate: -dbgobj (0x2)
// with -dbgref (0x4) leaves 0x6.
uint32_t dbg_flags;

// The wrapper exists for its signature: fn accepts only a void function without parameters, and
// al_print_version takes an argument.
void show_version() { al_print_version(1); }

// Goes to standard error, while the default texts below go to standard output, so redirecting one
// stream does not capture both.
void mr_resource_dump() { al_resource_dump(stderr); }

void mr_print_deftext() { deftext_dump(mr_texts, stdout); }

// The character-set library skips its Unicode maps when asked; the flag is
// handed to it when it starts.
void mr_no_unicode() { mr_opt.nounicode_requested = 1; }

namespace {

// Lets a handler share the table's one target column with pointers to data. The compiler no longer
// checks the type after this cast, so a handler must be called back as void (*)(). The cast is
// also no constant expression, so the language does not promise that the table is filled before
// static initialisers in other source files run.
void* fn(void (*f)()) { return reinterpret_cast<void*>(f); }

}  // namespace

// Takes the variable itself and stores its address, so the word must be a 32-bit unsigned lvalue.
// The bit may be a mask of several: -dbgmem passes 0x1 | 0x2 | 0x4 | 0x8 = 0xf, the same result as
// giving its four separate options together.
#define OPT_BIT(name, word, bit) {name, AL_OPT_BITS, &word, bit}
// Builds the option text and the constant from one token: dbgobj gives "dbgobj" and DBG_dbgobj,
// which is 0x2. A name absent from MR_DEBUG_SWITCHES therefore fails to compile.
#define OPT_DBG(name) {#name, AL_OPT_BITS, &dbg_flags, DBG_##name}

// The meaning of the last column follows the type: a mask for bit options, the buffer size for
// strings. The record with the null name ends the table. With too many records for MR_OPTION_COUNT
// the array does not compile, but with too few the rest are silently zeroed and look like end
// records, so change the count with the table. The usage text is a separate literal and does not
// follow changes made here.
const al_option mr_option_table[MR_OPTION_COUNT + 1] = {
    {"v", AL_OPT_FUNC, fn(show_version), 1},
    {"V", AL_OPT_FUNC, fn(show_version), 1},
    {"r", AL_OPT_FUNC, fn(mr_resource_dump), 1},
    {"deftext", AL_OPT_FUNC, fn(mr_print_deftext), 1},
    OPT_BIT("qo", mr_opt.run_flags, RUN_QO),
    OPT_BIT("qz", mr_opt.run_flags, RUN_QZ),
    OPT_BIT("mdebug", mr_opt.run_flags, RUN_MDEBUG),
    OPT_DBG(dbgdata),
    OPT_DBG(dbgobj),
    OPT_DBG(dbgref),
    OPT_DBG(dbgfun),
    OPT_DBG(dbgsym),
    OPT_DBG(dbgsrv),
    OPT_DBG(dbglck),
    OPT_DBG(dbgmulact),
    OPT_DBG(dbgrefer),
    OPT_DBG(dbgkdmact),
    OPT_DBG(dbgfdev),
    OPT_DBG(dbgfile),
    OPT_DBG(dbgjvmi),
    OPT_DBG(dbgres),
    OPT_DBG(dbgenums),
    OPT_DBG(dbginstr),
    OPT_DBG(dbgcpu),
    OPT_DBG(dbgsrdduse),
    OPT_DBG(dbggpvar),
    OPT_DBG(dbgsched),
    OPT_DBG(dbgpty),
    OPT_DBG(dbgsock),
    OPT_DBG(dbgtss),
    OPT_BIT("server", mr_opt.server_mode, 1),
    {"delay", AL_OPT_INT, &mr_opt.delay_seconds, 0},
    {"set", AL_OPT_SETENV, nullptr, 0},
    OPT_BIT("keeplog", mr_opt.run_flags, RUN_KEEPLOG),
    {"logfile", AL_OPT_STRING, mr_opt.logfile_name, MR_NAME_SIZE},
    OPT_BIT("appendlog", mr_opt.run_flags, RUN_APPENDLOG),
    OPT_BIT("nolog", mr_opt.run_flags, RUN_NOLOG),
    OPT_BIT("norefs", mr_opt.norefs_requested, 1),
    OPT_BIT("dbgmem", mr_opt.dbgmem_flags, DBGMEM_TOTALS | DBGMEM_FREE | DBGMEM_USED | DBGMEM_BLOCKS),
    OPT_BIT("dbgmemtot", mr_opt.dbgmem_flags, DBGMEM_TOTALS),
    OPT_BIT("dbgmemblk", mr_opt.dbgmem_flags, DBGMEM_BLOCKS),
    OPT_BIT("dbgmemfree", mr_opt.dbgmem_flags, DBGMEM_FREE),
    OPT_BIT("dbgmemused", mr_opt.dbgmem_flags, DBGMEM_USED),
    OPT_DBG(dbgstack),
    {"logtag", AL_OPT_STRING, mr_opt.log_tag, MR_NAME_SIZE},
    OPT_BIT("dsunicode", mr_opt.ds_unicode, 1),
    OPT_BIT("windownames", mr_opt.window_names, 1),
    OPT_DBG(dbgmesg),
    OPT_DBG(dbgflow),
    OPT_BIT("logtime", mr_opt.run_flags, RUN_LOGTIME),
    OPT_BIT("nodebug", mr_opt.nodebug, 1),
    {"nounicode", AL_OPT_FUNC, fn(mr_no_unicode), 0},
    {"tracelevel", AL_OPT_INT, &mr_opt.trace_level, 0},
    OPT_DBG(dbgyy),
    OPT_DBG(dbgams),
    {nullptr, 0, nullptr, 0},
};

#undef OPT_BIT
#undef OPT_DBG

// The usage lines: the option as typed (padded with tabs to the colon in
// column 17) and its description; continuation lines follow with "\t\t  ".
static const char usage_text[] =
    "options:\n"
    "\n"
    "-vV\t\t: show program version\n"
    "-r\t\t: show resources\n"
    "-deftext\t: show tolvex texts\n"
    "-qo\t\t: connect with qo display server\n"
    "-qz\t\t: connect with qz display server\n"
    "-mdebug\t\t: display tolvex messages sent to display server\n"
    "-dbgdata\t: show datainput options (not for fields!)\n"
    "-dbgobj\t\t: show object information\n"
    "-dbgref\t\t: show reference paths\n"
    "-dbgfun\t\t: debug functions\n"
    "-dbgsrv\t\t: show kdm server type\n"
    "-dbglck\t\t: show locking errors\n"
    "-dbgmulact\t: show process actions (activate,sleep,kill etc.)\n"
    "-dbgrefer\t: show references\n"
    "-dbgkdmact\t: show kdm actions\n"
    "-dbgfdev\t: debug file access\n"
    "-dbgfile\t: show successfully opened sequential files\n"
    "-dbgjvmi\t: show JavaVM integration actions\n"
    "-dbgres\t\t: show loaded resources\n"
    "-dbgenums\t: show loading of enums\n"
    "-dbginstr\t: show tolvex cpu instructions\n"
    "-dbgcpu\t\t: use debug version of the cpu\n"
    "-dbgsrdduse\t: show srdd usage\n"
    "-dbggpvar\t: debug get & putvar\n"
    "-dbgsched\t: debug scheduler\n"
    "-dbgpty\t\t: debug pty's\n"
    "-dbgmem\t\t: show all memory statistics (see below)\n"
    "-dbgmemtot\t: show total memory usage\n"
    "-dbgmemblk\t: show memory usage per block\n"
    "-dbgmemfree\t: show free memory list\n"
    "-dbgmemused\t: show used memory list\n"
    "-set var=val\t: set environment variable 'var' to 'val'\n"
    "-logfile <file>\t: log stdout/stderr output in <file>\n"
    "-keeplog\t: don't remove the logfile after ending the tolvex\n"
    "-appendlog\t: append to logfile (only useful with -logfile option)\n"
    "-nolog\t\t: stdout and stderr will go to the controlling terminal\n"
    "\t\t  (if possible - on remote connection no output will appear)\n"
    "-delay <sec>\t: delay for <sec> seconds before continuing\n"
    "\t\t  (useful for attaching with a debugger: set breakpoint\n"
    "\t\t                  at the function 'delay_ready')\n"
    "-logtag\t<tag>\t: used together with -logfile. The <tag> is used in the \n"
    "\t\t  logfile and is especially useful when logging from \n"
    "\t\t  multiple tolvexs\n"
    "-dsunicode\t: communicate with the display driver using Unicode strings\n"
    "-windownames\t: pass unique window names to user interface for testtools\n"
    "-dbgmesg\t: stop in the debugger when a warning message is sent to the\n"
    "\t\t  display server.\n"
    "-nodebug\t: disable debugger.\n"
    "-nounicode\t: don't read unicode files $ZRE/lib/unicode/*.(N2U|U2N).\n"
    "-server         : run as a server without UI\n"
    "-?, --help\t: show this text\n"
    "\n"
    "exit status: 0 when the run ended, 1 when the start failed or an error\n"
    "ended the run, 2 when the display link could not be opened, 3 when the\n"
    "run ended but a 4GL process had ended by a fatal error (the central log\n"
    "has its report)\n"
    "\n";

void mr_usage(FILE* out, const char* progname) {
  std::fprintf(out, "Usage: %s [options] [program...]\n", progname);
  // Written with fputs, not as a format, so a percent sign added to the text would print as it
  // stands.
  std::fputs(usage_text, out);
  std::fflush(out);
}

// Needed before a second parse in the same process because bit options only add: -qo in one parse
// and -qz in the next would otherwise leave run_flags at 0x1 | 0x2 = 0x3.
void mr_reset_switches() {
  mr_opt.run_flags = dbg_flags = mr_opt.dbgmem_flags = 0;
  // Only the first byte is cleared, which makes both strings empty; the old characters stay behind
  // it, so read these buffers only up to the NUL.
  mr_opt.logfile_name[0] = mr_opt.log_tag[0] = '\0';
  mr_opt.server_mode = mr_opt.norefs_requested = mr_opt.nodebug = 0;
  mr_opt.trace_level = mr_opt.delay_seconds = 0;
  mr_opt.ds_unicode = mr_opt.window_names = mr_opt.nounicode_requested = 0;
  mr_opt.ds_present = 1;
  // The pointer is dropped without freeing what it points to. The mode goes to 0 with it, since a
  // mode of 1 says that the pointer is set.
  mr_opt.special_server = nullptr;
  mr_opt.special_server_mode = mr_opt.special_server_pid = 0;
}
