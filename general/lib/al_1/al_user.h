// The user: login and 4GL user names, the settings table read from
// lib/defaults and lib/user, the working-hours and terminal checks, the
// date and currency formats of lib/datecurr, and the word splitter.
//
// Precedence of a setting's value, highest first: its environment variable,
// lib/user/u<user>, lib/defaults/<program>, lib/defaults/all, the built-in
// default.
//
// Trust: the user name comes from the environment (USER, ZRE_USER) and goes
// into the path lib/user/u<name>; it must match [A-Za-z0-9_.-]+ and not
// begin with '.', or the user is refused (code 4).
#pragma once

#include <cstddef>
#include <cstdint>

// The run time's debug word (DEBUG_LEVEL, octal; the debug_level setting).
extern uint32_t al_debug_word;

// The current user: at most 8 characters of the user name ("root" at start).
extern char al_cur_user[9];
// True once a user's settings have been read: until then al_cur_user is
// the placeholder "root" and names no one.
bool al_user_known();
// The login name and the 4GL user name (at most 20 characters each).
extern char al_login_name[21];
extern char al_user_name[21];

// The settings table's variables.
struct user_settings {
  char* ghoststart;
  char* ghostend;
  char* unixuser;
  char usertype;
  uint8_t exec_perms;
  char startmenu[17];
  int16_t compnr;
  char company[31];
  char language;
  char dateformat[7];
  char datesep, timesep, thousep, radixchar;
  int16_t starttime, endtime;
  int16_t termauth;
  char compauth;
  uint8_t history;
  char passwd[33];
  int16_t lockdelay;
  char first_dow;
  char pacc[9];
  char* shell;
  int16_t domaincheck;
  char overflow_ch, hide_ch, noref_ch, input_ch;
  int16_t timer;
  uint8_t max_main;
  char locale[15];
  int16_t n_vrc_path;
  int16_t bidi;
  int16_t print_delay;
  char* all_dev;
  int16_t debug_level;
  char* appl_server;
  char std_program[17];
  char* startprogram;
  char* startprogram_gui;
  char* startprogram_inet;
  char* system_shell;
  char timeam[16], timepm[16];
  char timezone[51];
  char hostname[64];
  char* log_mailcmd;
  char* log_errorhook;
  char* stp_win_def;
  char* def_textg;
  char* def_textf;
  int16_t text_auth;
  char* roles;
  int16_t stp_old_options;
  char* stp_session_code;
  int enable_all_logs;
  char* toolbar1;
  char* toolbar2;
  int32_t unicode_l2d;
};
extern user_settings al_settings;

// Result codes of user_setup and read_user_file.
enum : int {
  USER_OK = 0,
  USER_BAD_SETUP = 1,  // no program name, or an invalid company number
  USER_BAD_TERMINAL = 2,
  USER_BAD_HOURS = 3,
  USER_INVALID = 4,
};

// Determines the user and reads the settings; flag 2 reports an invalid
// user ("Current user is not a valid Vesk user.") and stops there.
int user_setup(uint32_t flags);
int user_setup_main();
// Registers the settings table and reads lib/defaults/all and
// lib/defaults/<program>. Nothing without a program name.
void read_defaults();
int read_user_file(const char* user);
void read_datecurr();

// The derived date formats: YY/MM/DD, YYYYMMDD and YYYY/MM/DD in the user's
// order and separator.
extern char al_date_fmt2[9];
extern char al_date_fmt4[9];
extern char al_date_fmt4s[11];
// The vrc_path list (null-terminated) and the company bitmap of compauth.
extern char** al_vrc_path;
bool user_company_allowed(int company);

// Looks up field n of the line of tag kind (1 A, 3 C, 5 D, 9 U) whose key
// is `key` in lib/datecurr. 0 with the field in out (at most size-1
// characters), else 1.
int get_format_entry(int kind, int field, const char* key, char* out, size_t size);
// Field 0, 1 or 3 of the A line of a code ("%03d").
int get_currency_field(int code, int field, char* out, size_t size);
// Field n of the C, D or U line of a key, or of the key that the A line of
// code names (field 0 for C, 1 for D, 3 for U); 1 on any failure.
int get_format_by_code(int kind, int code, int field, char* out, size_t size);
// The entry of vrc_path that begins with the two-character package code,
// without its first three characters; null when there is none.
const char* vrc_path_find(const char* code);

const char* al_ttyname();
const char* user_pacc();
int32_t user_compnr();
char user_language();

// The working-hours check reads the local time of day (al_sys_user_hhmm),
// the operating-system login comes from al_sys_user_login, and the
// timezone setting goes to the time-zone library (al_tz_set_time_zone).

// Word splitting. Each splits at any character of seps, drops blank
// characters at both ends of each word, keeps empty words between two
// separators, and ends the array with a null entry. With merge, runs of
// separators count once (use it only with separators that are blanks).
// Null for a null text, no words, more than max words, or a copy buffer
// smaller than the text.
char** split_words(char** array, int max, char* buf, size_t bufsize, const char* text, const char* seps,
                   const char* blanks, bool merge);
char** split_words_n(char** array, int max, char* text, const char* seps, const char* blanks, bool merge);
// One freeable general-heap block holding the array and a copy of the text.
char** split_words_alloc(const char* text, const char* seps, const char* blanks, bool merge);

// True for a user name that may go into a path.
bool user_name_valid(const char* name);
