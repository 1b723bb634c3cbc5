// User set-up: the settings table and its handlers, the defaults and user
// files, the login check and the terminal and working-hours checks.
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/al_user_int.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"
#include "general/lib/al_1/al_text.h"
#include "general/lib/al_1/mal.h"

// Builds the settings of the current user at start-up and decides whether the user may work.
// user_setup reads the environment, fixes the terminal name and the umask, finds the system login
// and calls read_user_file. That loads the default files and then the user's file through
// g_settings_table, whose handlers also fill file statics such as the company bits, and checks
// terminal and hours. The order matters: later steps test or override what earlier ones loaded. A
// user name from the environment that differs from the login must also pass check_unixuser.
uint32_t al_debug_word = 0;
// Holds at most 8 characters; stays "root" until read_user_file gets a valid name.
char al_cur_user[9] = "root";
static bool g_user_known;
char al_login_name[21];
char al_user_name[21];
user_settings al_settings;
// The sizes fit the forms derive_date_formats builds from a six-letter format: "YY/MM/DD",
// "YYYYMMDD" and "YYYY/MM/DD", each with its NUL.
char al_date_fmt2[9];
char al_date_fmt4[9];
char al_date_fmt4s[11];
char** al_vrc_path = nullptr;

static const char k_terminal[] = "CON:";
// termauth_handler compares against this, so it must be set before any settings are loaded.
static char g_terminal[11] = "CON:";
static char g_pacc_override[16];
static char g_compnr_override[16];
// The umask bits, replaced by KWOLF; g_kwolf_absolute tells whether they replace the process's
// mask or are added to it.
static uint32_t g_kwolf = 06;
static uint32_t g_kwolf_absolute = 0;
// One bit for each company from 0 to 999, written by compauth_handler and read by
// user_company_allowed.
static uint8_t g_company_bits[1000 / 8 + 1];
static bool g_n_vrc_taken = false;
static int g_vrc_room = 0;
static char* g_vrc_last = nullptr;  // the record's variable; the list is al_vrc_path

// ---- handlers ----

static int exec_perms_handler(al_resource* r, const char* text) {
  // The first character gives 1 or 2, a '1' in second place adds 4 and one in third place adds 8:
  // "211" gives 2 + 4 + 8 = 14. Each place is read only when those before it are not the NUL, so a
  // short text is not overrun.
  uint8_t v = text[0] == '1' ? 1 : text[0] == '2' ? 2 : 0;
  if (text[0] && text[1] == '1') v += 4;
  if (text[0] && text[1] && text[2] == '1') v += 8;
  *static_cast<uint8_t*>(r->variable) = v;
  return 0;
}

static int compauth_handler(al_resource* r, const char* text) {
  // A new value replaces the earlier list as a whole; nothing is merged.
  std::memset(g_company_bits, 0, sizeof g_company_bits);
  size_t n = std::strlen(text);
  // The numbers stand three digits each without separators, and reading stops at the first group
  // that is not all digits; one or two characters left over are ignored. "001250" allows companies
  // 1 and 250, the latter as bit 2 of byte 31.
  for (size_t i = 0; i + 3 <= n; i += 3) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || !std::isdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[i + 2])))
      break;
    int c = (text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    g_company_bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  }
  *static_cast<char*>(r->variable) = text[0];
  return 0;
}

// The range is tested before the index is formed. As long as no compauth value has been read, no
// bit is set and each company is refused.
bool user_company_allowed(int company) {
  return company >= 0 && company < 1000 && (g_company_bits[company / 8] & (1u << (company % 8)));
}

// 1 when the list is empty or names this terminal, else 0.
static int termauth_handler(al_resource* r, const char* text) {
  std::string list = text;
  while (!list.empty() && list.back() == ' ') list.pop_back();
  size_t p = list.find_first_not_of(" \t");
  bool ok = p == std::string::npos;
  // Compares whole words and minds case: with "TTY1 CON:" the second word matches "CON:", while
  // "CON" alone would not.
  while (!ok && p != std::string::npos) {
    size_t e = list.find_first_of(" \t", p);
    if (list.compare(p, e == std::string::npos ? std::string::npos : e - p, g_terminal) == 0) ok = true;
    p = e == std::string::npos ? e : list.find_first_not_of(" \t", e);
  }
  *static_cast<int16_t*>(r->variable) = ok ? 1 : 0;
  return 0;
}

static int n_vrc_path_handler(al_resource* r, const char* text) {
  // vrc_path_handler sizes its list from this number at the first vrc_path, so a later value could
  // not change the room anyway.
  if (g_n_vrc_taken) return 0;  // only the first value counts
  g_n_vrc_taken = true;
  *static_cast<int16_t*>(r->variable) = static_cast<int16_t>(std::atoi(text));
  return 0;
}

static int vrc_path_handler(al_resource*, const char* text) {
  if (!al_vrc_path) {
    g_vrc_room = al_settings.n_vrc_path;
    // The list is sized when the first vrc_path arrives, so n_vrc_path has to come earlier in the
    // files; if not, this is logged and 20 places are used.
    if (g_vrc_room <= 0) {
      Log_mesg(LOG_HERE, "user", 0, "%s", al_txt_vrc_order);
      g_vrc_room = 20;
    }
    // One zeroed entry beyond the room keeps the list closed by a null, on which vrc_path_find
    // relies to stop.
    al_vrc_path = static_cast<char**>(mal_alloc(static_cast<int32_t>(sizeof(char*)) * (g_vrc_room + 1), MAL_STATIC | MAL_ZERO, 0, nullptr));
    if (!al_vrc_path) return -1;
  }
  // Entries are appended in the order read, and equal codes are not merged; the first one then
  // wins in vrc_path_find.
  for (int i = 0; i < g_vrc_room; i++) {
    if (!al_vrc_path[i]) {
      al_vrc_path[i] = mal_strsave(text, MAL_STATIC, 0);
      return 0;
    }
  }
  return 0;  // no room: dropped
}

// An entry is a two-character code, one separator and the path: "tt:/apps" gives "/apps" for "tt".
// The separator itself is not checked, and an entry shorter than three characters gives the empty
// string. The pointer returned points into the list.
const char* vrc_path_find(const char* code) {
  if (!al_vrc_path || !code) return nullptr;
  for (char** p = al_vrc_path; *p; p++) {
    if (std::strncmp(*p, code, 2) == 0) return std::strlen(*p) >= 3 ? *p + 3 : *p + std::strlen(*p);
  }
  return nullptr;
}

// ---- the settings table ----

#define S(field) &al_settings.field
constexpr uint32_t TEXT = RES_STRING, ARR = RES_ARRAY;
// The type flag of a row must agree with its variable, since the handlers cast the pointer:
// RES_BYTE is written as uint8_t, RES_SHORT as int16_t and RES_CHAR as char. Changing only one
// side would write the wrong width. The row with a null name ends the table.
static al_resource g_settings_table[] = {
    {"ghoststart", S(ghoststart), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"ghostend", S(ghostend), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"unixuser", S(unixuser), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"usertype", S(usertype), RES_CHAR, 0, "S", nullptr, nullptr, nullptr},
    {"exec_perms", S(exec_perms), RES_BYTE | RES_HANDLER, 0, "1", exec_perms_handler, nullptr, nullptr},
    {"startmenu", S(startmenu), ARR, 17, "", nullptr, nullptr, nullptr},
    {"compnr", S(compnr), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"company", S(company), ARR, 31, "Tolvex", nullptr, nullptr, nullptr},
    {"language", S(language), RES_CHAR | RES_ENV, 0, "2", nullptr, "ZRE_LANG", nullptr},
    {"dateformat", S(dateformat), ARR, 7, "YYMMDD", nullptr, nullptr, nullptr},
    {"datesep", S(datesep), RES_CHAR, 0, "/", nullptr, nullptr, nullptr},
    {"timesep", S(timesep), RES_CHAR, 0, ":", nullptr, nullptr, nullptr},
    {"thousep", S(thousep), RES_CHAR, 0, ".", nullptr, nullptr, nullptr},
    {"radixchar", S(radixchar), RES_CHAR, 0, ",", nullptr, nullptr, nullptr},
    {"starttime", S(starttime), RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"endtime", S(endtime), RES_SHORT, 0, "2400", nullptr, nullptr, nullptr},
    {"termauth", S(termauth), RES_SHORT | RES_HANDLER, 0, "", termauth_handler, nullptr, nullptr},
    {"compauth", S(compauth), RES_CHAR | RES_HANDLER, 0, nullptr, compauth_handler, nullptr, nullptr},
    {"history", S(history), RES_BYTE, 0, "0", nullptr, nullptr, nullptr},
    {"passwd", S(passwd), ARR | RES_VERBATIM, 33, nullptr, nullptr, nullptr, nullptr},
    {"lockdelay", S(lockdelay), RES_SHORT, 0, "-1", nullptr, nullptr, nullptr},
    {"1st_dow", S(first_dow), RES_CHAR, 0, "1", nullptr, nullptr, nullptr},
    {"pacc", S(pacc), ARR, 9, nullptr, nullptr, nullptr, nullptr},
    {"shell", S(shell), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"domaincheck", S(domaincheck), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"overflow_ch", S(overflow_ch), RES_CHAR, 0, "!", nullptr, nullptr, nullptr},
    {"hide_ch", S(hide_ch), RES_CHAR, 0, "+", nullptr, nullptr, nullptr},
    {"noref_ch", S(noref_ch), RES_CHAR, 0, "*", nullptr, nullptr, nullptr},
    {"input_ch", S(input_ch), RES_CHAR, 0, "u", nullptr, nullptr, nullptr},
    {"timer", S(timer), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"max_main", S(max_main), RES_BYTE, 0, "5", nullptr, nullptr, nullptr},
    {"locale", S(locale), ARR | RES_ENV, 15, "ISO-8859-1", nullptr, "ZRE_LOCALE", nullptr},
    {"n_vrc_path", S(n_vrc_path), RES_SHORT | RES_HANDLER, 0, nullptr, n_vrc_path_handler, nullptr, nullptr},
    {"vrc_path", &g_vrc_last, TEXT | RES_HANDLER, 0, nullptr, vrc_path_handler, nullptr, nullptr},
    {"bidi", S(bidi), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"print_delay", S(print_delay), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"all_dev", S(all_dev), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"debug_level", S(debug_level), RES_SHORT | RES_OCTAL, 0, nullptr, nullptr, nullptr, nullptr},
    {"appl_server", S(appl_server), TEXT, 0, "tolvex", nullptr, nullptr, nullptr},
    {"std_program", S(std_program), ARR | RES_ENV, 17, "", nullptr, "ZRE_STD_PROGRAM", nullptr},
    {"startprogram", S(startprogram), TEXT, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_gui", S(startprogram_gui), TEXT, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_inet", S(startprogram_inet), TEXT, 0, "", nullptr, nullptr, nullptr},
    {"system_shell", S(system_shell), TEXT, 0, "/bin/sh", nullptr, nullptr, nullptr},
    {"timeam", S(timeam), ARR, 16, "am", nullptr, nullptr, nullptr},
    {"timepm", S(timepm), ARR, 16, "pm", nullptr, nullptr, nullptr},
    {"timezone", S(timezone), ARR | RES_ENV, 51, "Europe/Amsterdam", nullptr, "VESKTZ", nullptr},
    {"hostname", S(hostname), ARR, sizeof al_settings.hostname, nullptr, nullptr, nullptr, nullptr},
    {"log_mailcmd", S(log_mailcmd), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"log_errorhook", S(log_errorhook), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_win_def", S(stp_win_def), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"def_textg", S(def_textg), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"def_textf", S(def_textf), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"text_auth", S(text_auth), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"roles", S(roles), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_old_options", S(stp_old_options), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_session_code", S(stp_session_code), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"enable_all_logs", S(enable_all_logs), RES_INT | RES_ENV, 0, "1", nullptr, "ENABLE_ALL_LOGS", nullptr},
    {"toolbar1", S(toolbar1), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"toolbar2", S(toolbar2), TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"unicode_l2d", S(unicode_l2d), RES_LONG | RES_ENV, 0, "1", nullptr, "NEWBIDI", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
#undef S
static_assert(sizeof g_settings_table / sizeof g_settings_table[0] == 62, "61 settings and the end row");

// ---- accessors ----

const char* al_ttyname() { return g_terminal; }
bool al_user_known() { return g_user_known; }
const char* user_pacc() { return al_settings.pacc; }
int32_t user_compnr() { return al_settings.compnr; }
// Falls back to '2', the same value as the table's default, while no language is set.
char user_language() { return al_settings.language ? al_settings.language : '2'; }

// The name becomes part of a file name, so '/' is refused, and so is a leading '.': "../x" fails
// on its first character. Only letters, digits, '_', '.' and '-' pass. The cast is needed because
// isalnum is undefined for negative char values.
bool user_name_valid(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  for (const char* p = name; *p; p++) {
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '.' && *p != '-') return false;
  }
  return true;
}

// At most max characters of src, NUL-padded to dst[max].
static void copy_bounded(char* dst, const char* src, size_t max) {
  // dst must have max + 1 bytes, as the rest is cleared up to and including dst[max]. "bob" with
  // max 8 copies 3 bytes and clears 6. src needs no NUL within its first max characters.
  size_t n = strnlen(src, max);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, max + 1 - n);
}

// Gives the time as one number, 14:05 as 1405, the form of starttime and endtime. It is meant for
// comparing, not for subtracting, since 1359 is followed by 1400. A clock failure gives 0, the
// same as midnight.
int al_user_clock_hhmm() {
  al_timeval tv;
  if (al_gettimeofday(&tv) != 0) return 0;
  struct tm tm;
  if (!al_tz_localtime(tv.sec, &tm)) return 0;
  return tm.tm_hour * 100 + tm.tm_min;
}

static bool in_hours(int now, int start, int end) {
  // Both ends count as inside. With 2200 to 600 the second test applies: 2300 and 500 are inside,
  // 1200 is not. Equal start and end also go there and admit any time.
  if (start < end) return now >= start && now <= end;
  return now >= start || now <= end;  // through midnight
}

// ---- reading ----

void read_defaults() {
  const char* prog = al_progname();
  // The program name forms the name of the second defaults file, so without it nothing is
  // registered or loaded.
  if (!*prog) {
    Log_mesg(LOG_HERE, "user", 0, "Program error: progname unknown");
    return;
  }
  // The table goes in before the files, so that their entries can find their variables. The common
  // file "all" is read before the program's own.
  al_add_resource_table(g_settings_table);
  std::string root = al_zre_root();
  al_load_resources(("@" + root + "/lib/defaults/all").c_str(), nullptr);
  al_load_resources(("@" + root + "/lib/defaults/" + prog).c_str(), nullptr);
  if (al_settings.enable_all_logs == 1) al_settings.enable_all_logs = 0;
}

// Builds the date formats from pairs of letters: "DDMMYY" with separator '-' gives "DD-MM-YY",
// "DDMMYYYY" and "DD-MM-YYYY". Only the first letter of a pair is looked at, and 'Y' is what
// widens to four.
static void derive_date_formats() {
  const char* f = al_settings.dateformat;
  char sep = al_settings.datesep;
  size_t n = std::strlen(f);
  std::string two, four, four_sep;
  for (size_t i = 0; i + 1 < n + 1 && i < 6; i += 2) {
    if (i >= n) break;
    char c = f[i];
    std::string pair(2, c);
    std::string wide = c == 'Y' ? "YYYY" : pair;
    if (i) {
      two += sep;
      four_sep += sep;
    }
    two += pair;
    four += wide;
    four_sep += wide;
  }
  // snprintf cuts whatever does not fit, as when an unusual format names the year more than once.
  std::snprintf(al_date_fmt2, sizeof al_date_fmt2, "%s", two.c_str());
  std::snprintf(al_date_fmt4, sizeof al_date_fmt4, "%s", four.c_str());
  std::snprintf(al_date_fmt4s, sizeof al_date_fmt4s, "%s", four_sep.c_str());
}


// A user file that the installation's owner does not own, or that group or
// others can write, may lower the user's rights but not raise them.
static bool user_file_trusted(const char* user) {
  std::string root = al_zre_root() ? al_zre_root() : "";
  std::string path = root + "/lib/user/u" + user;
  struct stat rs, fs;
  if (stat(path.c_str(), &fs) != 0) return true;  // nothing of it was read
  if (stat(root.c_str(), &rs) != 0) return false;
  // The root directory's owner stands for the installation's owner. A mode of 0644 passes, 0664
  // fails on the group's write bit.
  return fs.st_uid == rs.st_uid && !(fs.st_mode & (S_IWGRP | S_IWOTH));
}

static void keep_rights(char type_before, const std::string& roles_before) {
  // An S that the defaults already gave is not a raise and stays. A missing roles value and an
  // empty one count as equal.
  bool raised = al_settings.usertype == 'S' && type_before != 'S';
  std::string roles_now = al_settings.roles ? al_settings.roles : "";
  if (!raised && roles_now == roles_before) return;
  Log_mesg(LOG_HERE, "user", 0,
           "User file of '%s' is not owned by the installation's owner or is writable by others: its usertype S and "
           "roles are ignored",
           al_cur_user);
  if (raised) al_settings.usertype = type_before;
  // roles is a string resource, so it is put back through the resource layer and not by writing
  // the pointer.
  if (roles_now != roles_before) al_set_resource("roles", roles_before.c_str(), 0);
}

int read_user_file(const char* user) {
  // The name goes into a path and into the log's prefix: check it first.
  if (!user_name_valid(user)) {
    Log_mesg(LOG_HERE, "user", 0, "Invalid user name '%s'", user ? user : "");
    return USER_INVALID;
  }
  // Cut to 8 characters, and the file name is built from the cut form: "administrator" reads
  // lib/user/uadminist.
  copy_bounded(al_cur_user, user, 8);
  g_user_known = true;
  if (!*al_progname()) {
    Log_mesg(LOG_HERE, "user", 0, "Program error: progname unknown");
    return USER_BAD_SETUP;
  }
  read_defaults();
  char rel[64];
  std::snprintf(rel, sizeof rel, "lib/user/u%s", al_cur_user);
  // Taken after the defaults and before the user's file, so that keep_rights can tell what that
  // file changed. The roles are copied because loading may replace the string behind the pointer.
  char type_before = al_settings.usertype;
  std::string roles_before = al_settings.roles ? al_settings.roles : "";
  if (al_load_resources(rel, nullptr) < 0) return USER_INVALID;
  if (!user_file_trusted(al_cur_user)) keep_rights(type_before, roles_before);
  derive_date_formats();
  // The zone is set ahead of the hours check, so that local time there is the user's.
  al_tz_set_time_zone(al_settings.timezone);
  // Type S skips both checks. This has to come after keep_rights, or an S that is to be ignored
  // would still skip them.
  if (al_settings.usertype != 'S') {
    if (!al_settings.termauth) return USER_BAD_TERMINAL;
    if (!in_hours(al_sys_user_hhmm(), al_settings.starttime, al_settings.endtime)) return USER_BAD_HOURS;
  }
  datecurr_clear_lookups();
  // The overrides from the environment come after the files and so win over them; a refusal above
  // returns before they are applied.
  if (g_pacc_override[0]) copy_bounded(al_settings.pacc, g_pacc_override, 8);
  if (g_compnr_override[0]) {
    char* end;
    long c = std::strtol(g_compnr_override, &end, 10);
    // end must stand on the NUL, so "12a" is refused as a whole and not taken as 12.
    if (*end || c < 0 || c > 999) {
      Log_mesg(LOG_HERE, "user", 0, "Invalid ZRE_COMPNR = %ld", c);
      return USER_BAD_SETUP;
    }
    al_settings.compnr = static_cast<int16_t>(c);
  }
  return USER_OK;
}

// Looks up the effective user id. Returns 0 or an error number, with ENOENT when the lookup works
// but finds no entry. size must be at least 1.
int al_system_login_name(char* out, size_t size) {
  long n = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The strings of pw lie in this buffer, so the name is copied out before it goes away. 16384 is
  // used when the system states no size.
  std::string buf(n > 0 ? static_cast<size_t>(n) : 16384, '\0');
  struct passwd pw, *res = nullptr;
  int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res);
  if (rc != 0 || !res) return rc ? rc : ENOENT;
  copy_bounded(out, pw.pw_name, size - 1);
  return 0;
}

static void octal_env(const char* name, uint32_t* target) {
  const char* v = std::getenv(name);
  // An unset or empty variable leaves the target alone. The digits are octal, so "22" gives 18.
  if (v && *v) *target = static_cast<uint32_t>(std::strtoul(v, nullptr, 8));
}

static void copy_env(const char* name, char* target, size_t max) {
  const char* v = std::getenv(name);
  // A variable that is set but empty does overwrite the target: an empty ZRE_USER clears the name
  // taken from USER, and user_setup then falls back to the login.
  if (v) copy_bounded(target, v, max);
}

// Whether the login is one of the names in unixuser; the listed form wins.
static int check_unixuser() {
  const char* list = al_settings.unixuser;
  // An empty list names nobody, so a user name differing from the login is then refused.
  if (!list || !*list) return USER_INVALID;
  char* words[256];
  char buf[1024];
  // The array has one place more than the 255 words allowed, for the null at which the loop below
  // stops.
  if (!split_words(words, 255, buf, sizeof buf, list, ":;,", " \t", false)) return USER_INVALID;
  for (char** w = words; *w; w++) {
    if (strcasecmp(*w, al_login_name) != 0) continue;
    if (std::strcmp(*w, al_login_name) != 0) {
      copy_bounded(al_cur_user, *w, 8);
      setenv("USER", *w, 1);
    }
    return USER_OK;
  }
  return USER_INVALID;
}

int user_setup(uint32_t flags) {
  // The debug word is read first, so that traces work during the set-up itself.
  octal_env("DEBUG_LEVEL", &al_debug_word);
  octal_env("KWOLF", &g_kwolf);
  octal_env("USE_KWOLF_AS_ABSOLUTE", &g_kwolf_absolute);
  // copy_env leaves its target alone when the variable is unset, so values of an earlier call have
  // to be cleared here.
  al_user_name[0] = g_pacc_override[0] = g_compnr_override[0] = '\0';
  // ZRE_USER is read after USER and so wins when both are set.
  copy_env("USER", al_user_name, 20);
  copy_env("ZRE_USER", al_user_name, 20);
  copy_env("PACKAGE_COMB", g_pacc_override, 15);
  // A longer value is kept whole so that it is refused, not cut to a
  // different company.
  copy_env("ZRE_COMPNR", g_compnr_override, 15);
  copy_bounded(g_terminal, k_terminal, 10);
  if (g_kwolf_absolute) {
    umask(static_cast<mode_t>(g_kwolf & 0777));
  } else {
    // The mask can only be read by setting it, so it is 0 for a moment and is put back at once
    // with bits added: 022 with 06 gives 026. Here 06 is added whatever KWOLF says; the absolute
    // form takes KWOLF alone.
    mode_t cur = umask(0);
    umask(static_cast<mode_t>((cur | g_kwolf | 06) & 0777));
  }
  if (int err = al_sys_user_login(al_login_name, sizeof al_login_name); err != 0) {
    Log_mesg(LOG_HERE, "user", 0, "GetUserName() failed (error %d)", err);
    return USER_INVALID;
  }
  // The last argument 0 keeps a value that is already in the environment; USER below is
  // overwritten with 1 instead.
  setenv("USERNAME", al_login_name, 0);
  setenv("LOGNAME", al_login_name, 0);
  bool by_env = false;
  if (!al_user_name[0]) {
    copy_bounded(al_user_name, al_login_name, 20);
    setenv("USER", al_user_name, 1);
  } else {
    // Lower case, because the name of the user file is built from it.
    for (char* p = al_user_name; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    setenv("USER", al_user_name, 1);
    // The login shell sets USER to the login itself; only another name
    // needs the login listed in unixuser.
    by_env = strcasecmp(al_user_name, al_login_name) != 0;
  }
  setenv("VESK_SCM_GRP", al_user_name, 0);
  int code = read_user_file(al_user_name);
  // DEBUG_LEVEL wins over the file's level, even when it is set but empty. The cast to 16 bits
  // keeps a negative short from filling the upper half of the word: -32768 gives 0x8000.
  if (!std::getenv("DEBUG_LEVEL") && al_settings.debug_level) al_debug_word = static_cast<uint16_t>(al_settings.debug_level);
  // With flag 2 an invalid user ends the set-up here; without it the remaining steps still run and
  // the code is returned at the end.
  if ((flags & 2) && code == USER_INVALID) {
    Log_mesg(LOG_HERE, "user", 0, "Current user is not a valid Vesk user.\n");
    return code;
  }
  read_datecurr();
  if (!by_env) return code;
  // Comes after read_user_file because unixuser is one of the loaded settings. A failed login
  // check takes precedence over a terminal or hours code.
  int login = check_unixuser();
  return login != USER_OK ? login : code;
}

// Passes flags without the 2, so an invalid user does not cut the set-up short and the caller has
// to act on the code.
int user_setup_main() { return user_setup(1); }
