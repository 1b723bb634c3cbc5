// Start-up of the run time and its main loop.
#include "logic/mir/mir/mr_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_crash.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_res.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_shlib.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_text.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/al_winsta.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_role.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_stop.h"
#include "logic/mir/mir/mr_symbol.h"
#include "logic/mir/mir/mr_syslink.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/mr_text.h"

namespace {


constexpr const char* IDLE_OBJECT = "ottmidsleeping";
constexpr const char* OVERRULE_COMMAND = "tgbrg4260m000";

// Why a start failed, as far as the start-up can tell: empty when it knows
// no more than the reason itself.
enum class start_failure { user, shm, other };

std::string failure_hint(start_failure kind) {
  char text[1200];
  const char* root = al_zre_root();
  struct stat st;
  if (!root || !*root) return "ZRE is not set: it names the installation directory";
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::snprintf(text, sizeof text, "ZRE names %s, which is not a directory", root);
    return text;
  }
  if (kind == start_failure::user) {
    const char* user = al_cur_user[0] ? al_cur_user : al_user_name;
    std::snprintf(text, sizeof text, "%s/lib/user/u%s", zre_dir(), user);
    if (stat(text, &st) != 0) return std::string("there is no user settings file ") + text;
  }
  if (kind == start_failure::shm)
    return "the installation's shared-memory server (shmserv) did not answer, or it has no segment (shmadm create)";
  return "";
}

// The reason of a start that fails goes to the central log and, as the
// start-up has already written it to the run-time log, to the terminal the
// run time was started from as well, with where it was logged. The
// run-time log that the start-up named itself is removed when it holds
// nothing but that reason. Standard error points at the terminal again
// afterwards.
void report_failed_start(const char* keyword, start_failure kind, const char* reason) {
  std::string text = reason;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string hint = failure_hint(kind);
  if (!hint.empty()) text += ": " + hint;
  bool kept = cleanup_logfile_to_terminal(mr_opt.logfile_default && rtlog_lines() <= 1);
  uint32_t mask = log_set_mask(0);
  log_set_mask(mask | LOG_STDERR);
  Log_mesg(LOG_HERE, keyword, LOG_FILE | LOG_STDERR, "%s", text.c_str());
  std::string where;
  if (mask & LOG_FILE) where = log_file_path();
  if (kept) where += std::string(where.empty() ? "" : " and ") + mr_opt.logfile_name;
  if (!where.empty()) Log_mesg(LOG_HERE, keyword, LOG_STDERR | LOG_INFO, "(logged in %s)", where.c_str());
  log_set_mask(mask);
}

// The negative acknowledgement: to the display server when there is one;
// the reason always reaches both logs and the terminal.
[[noreturn]] void refuse(const char* text, start_failure kind = start_failure::other) {
  log_printf("%s\n", text);
  report_failed_start("DsSendNAck", kind, text);
  mr_ds_send_nack(text);
  mr_ds_read_ack();
  // The pause lets a display server show the reason; without one it only
  // keeps the user waiting.
  if (mr_opt.ds_present) mr_pause(5);
  if (shm_linked()) unlink_shm();
  std::exit(1);
}

void exit_report(void* arg) { exit_tolvex(arg); }

[[noreturn]] void fail_start(const char* fmt, const char* arg) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, arg);
  log_printf("%s", text);
  report_failed_start("tolvex", start_failure::other, text);
  if (shm_linked()) unlink_shm();
  std::exit(1);
}

// "-?" (which the start-up's own refusal names) and "--help" ask for the
// usage alone, wherever they stand among the options: an option that takes
// a value is passed over with it, as the parser would take them.
bool asks_for_usage(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (std::strcmp(a, "-?") == 0 || std::strcmp(a, "--help") == 0) return true;
    if (a[0] != '-' || a[1] == '-') return false;
    if (std::strcmp(a + 1, "set") == 0) {
      i++;
      continue;
    }
    for (const al_option* o = mr_option_table; o->name; o++)
      if (std::strcmp(o->name, a + 1) == 0) {
        bool value = o->kind == AL_OPT_CHAR || o->kind == AL_OPT_INT || o->kind == AL_OPT_LONG ||
                     o->kind == AL_OPT_STRING || o->kind == AL_OPT_PTR || o->kind == AL_OPT_SETENV;
        if (value) i++;
        break;
      }
  }
  return false;
}

// The first process could not be made: the fixed text, and after it why,
// as the loader or the process's fatal error said it.
[[noreturn]] void fail_create(const char* name) {
  std::string text = std::string("Cannot execute process ") + name;
  const char* why = create_failure_text();
  if (*why) text += std::string(": ") + why;
  text += "\n";
  fail_start("%s", text.c_str());
}

process_record* create_first(const char* name, char** words) {
  process_record* p = create_process(name, 1);
  if (p && words && words[0]) set_process_argv(p, words);
  return p;
}

// The first 4GL process by the order of choice; null when it cannot be made.
process_record* first_process(char** args, int nargs) {
  if (nargs > 0) {
    process_record* p = create_process(args[0], 1);
    if (p && nargs > 1) {
      std::vector<const char*> list(args + 1, args + nargs);
      list.push_back(nullptr);
      set_process_argv(p, list.data());
    }
    // A missing object is a failed start, not a stop.
    if (!p) fail_create(args[0]);
    return p;
  }
  if (!mr_opt.ds_present) {
    hmq_boot();
    process_record* p = create_process(IDLE_OBJECT, 1);
    if (!p) fail_create(IDLE_OBJECT);
    return p;
  }
  int kind = mr_ds_server_type();
  if (kind < 0) kind = DS_KIND_CLIENT;
  const char* setting;
  const char* command;
  if (kind == 2) {
    setting = "startprogram";
    command = al_settings.startprogram;
  } else if (kind == 3 || kind == 5) {
    setting = "startprogram_gui";
    command = al_settings.startprogram_gui;
  } else if (kind == 4) {
    setting = "startprogram_inet";
    command = al_settings.startprogram_inet;
  } else {
    fail_start("%s", "Invalid server type.\n");
  }
  if (command && !*command) command = nullptr;
  bool overrule = command && std::strcmp(command, OVERRULE_COMMAND) == 0 &&
                  mr_start_command_from_installation(setting, command);
  if (command && std::strcmp(command, OVERRULE_COMMAND) == 0 && !overrule)
    Log_mesg(LOG_HERE, "tolvex", LOG_WARN, "Start command '%s' from the user's settings does not switch checks off",
             command);
  mr_svc_init_dms_overrules_ams(overrule ? 1 : 0);
  hmq_boot();
  process_record* p;
  if (command) {
    char object[64];
    char** words = nullptr;
    mr_split_start_command(command, object, sizeof object, &words);
    p = create_first(object, words);
    mal_free(words);
  } else {
    p = create_process(al_settings.startmenu, 1);
  }
  mr_ds_execute_session_file();
  return p;
}

}  // namespace

int mr_display_kind(uint32_t flags, uint32_t server, int connected) {
  if (flags & RUN_QO) return DS_KIND_QO;
  if (flags & RUN_QZ) return DS_KIND_QZ;
  if (server) return connected ? DS_KIND_CLIENT : DS_KIND_NO_UI;
  return connected ? DS_KIND_CLIENT : DS_KIND_NONE;
}

const char* mr_split_start_command(const char* command, char* object, int size, char*** words) {
  if (words) *words = nullptr;
  const char* blank = std::strchr(command, ' ');
  size_t n = blank ? static_cast<size_t>(blank - command) : std::strlen(command);
  if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
  std::memcpy(object, command, n);
  object[n] = '\0';
  if (blank && words) {
    const char* rest = blank + std::strspn(blank, " \t");
    if (*rest) *words = split_words_alloc(rest, " \t", " \t", true);
  }
  return object;
}

bool mr_start_command_from_installation(const char* setting, const char* command) {
  char* value = nullptr;
  al_resource table[] = {
      {setting, &value, RES_STRING, 0, "", nullptr, nullptr, nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  char own[128];
  std::snprintf(own, sizeof own, "lib/defaults/%s", program_name());
  al_load_resources("lib/defaults/all", table);
  al_load_resources(own, table);
  return value && std::strcmp(value, command) == 0;
}

int mr_main(int argc, char** argv, char** envp) {
  // A refused start leaves the installation as it found it.
  al_affinity_defer_writes();
  open_log_file(argc > 0 ? argv[0] : "tolvex", LOG_FILE);
  mr_opt.log_tag[0] = '\0';
  mal_set_blocksize(0, 0x10000);
  deftext_load(mr_texts);
  al_fpu_init();

  // Until the display mode is known, command-line errors must reach the
  // user: the run time's mask alone sends them only to the log file.
  uint32_t mask = log_set_mask(0);
  log_set_mask(mask | LOG_STDERR);

  int nargc = argc, removed = 0;
  char** args = ipc_child_args(argc, argv, &nargc, &removed);
  if (!args) args = argv;
  int connected = removed != 0;
  if (asks_for_usage(nargc, args)) {
    mr_usage(stdout, program_name());
    std::exit(0);
  }
  int first = al_parse_args(nargc, args, mr_option_table);
  if (first < 0) {
    mr_usage(stderr, program_name());
    std::exit(1);
  }
  if (mr_opt.nounicode_requested) TSSno_unicode();
  if (dbg_flags & DBG_dbgjvmi) mr_opt.run_flags |= RUN_LOGTIME;
  if (dbg_flags & DBG_dbgres) al_resource_set_debug(1);
  // The character sets' traces (what they load, and from where).
  if (dbg_flags & DBG_dbgtss) TSSset_debug(1);
  if (mr_opt.server_mode) al_create_winstation();
  al_add_resource_table(resource_table());
  if (mr_opt.nodebug) mr_res.disable_debugger = 1;
  mr_opt.logfile_default = !mr_opt.logfile_name[0];
  if (mr_opt.logfile_default)
    std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s/tolvex.%d", al_tmpdir(), static_cast<int>(getpid()));
  timer_init();
  mr_roles_on();
  mr_svc_dir_start();

  int kind = mr_display_kind(mr_opt.run_flags, mr_opt.server_mode, connected);
  int link_mode = 0;
  if (kind == DS_KIND_NONE) {
    log_line("B", mr_opt.log_tag, mr_txt.no_display);
    std::exit(1);
  }
  if (kind == DS_KIND_QO || kind == DS_KIND_QZ) {
    TSSsetlocale(al_settings.locale, charset_error_handler);
  } else if (kind == DS_KIND_NO_UI) {
    mr_opt.ds_present = 0;
    link_mode = 4;
    if (setenv("SPECIAL_SERVER", "UIINDEPENDANT", 1) != 0) {
      log_printf("Cannot set environment variable SPECIAL_SERVER, unable to continue.\n");
      std::exit(1);
    }
    redirect_output_to_logfile();
  } else {
    redirect_output_to_logfile();
  }
  log_set_mask(mask);

  // A server without user interface gets the null device (link mode 4).
  if (!mr_ds_open_link(argc, argv, envp, kind, link_mode)) {
    char text[64];
    std::snprintf(text, sizeof text, "Cannot open the display link (kind %d)", kind);
    log_printf("%s\n", text);
    report_failed_start("tolvex", start_failure::other, text);
    std::exit(2);
  }

  switch (user_setup_main()) {
    case USER_BAD_SETUP: {
      char text[128];
      std::snprintf(text, sizeof text, mr_txt.no_user_file, al_user_name);
      refuse(text, start_failure::user);
    }
    case USER_BAD_TERMINAL: refuse(mr_txt.no_terminal);
    case USER_BAD_HOURS: refuse(mr_txt.no_time);
    case USER_INVALID: {
      char text[128];
      std::snprintf(text, sizeof text, mr_txt.not_authorized, al_user_name);
      refuse(text, start_failure::user);
    }
    default: break;
  }
  if (mr_res.wss_min > 0 && mr_res.wss_max > 0)
    Log_mesg(LOG_HERE, "tolvex", 0, "Failed to set workingset size for process to %dK (min) / %dK (max)", mr_res.wss_min,
             mr_res.wss_max);
  if (!mr_res.keymap || !*mr_res.keymap) {
    char keymap[64];
    std::snprintf(keymap, sizeof keymap, "k%s", al_user_name);
    mr_res.keymap = mal_strsave(keymap, MAL_GENERAL, 0);
  }
  if (!load_session_roles()) refuse("An error occurred while reading the Session-Roles");
  if (dbg_flags & DBG_dbgams) roles_print(ROLE_SESSION);
  if (link_shm() != 0 || !shm_linked()) refuse("Shared memory not linked in link_shm()", start_failure::shm);
  mr_dict_start();
  TSSsetlocale(al_settings.locale, charset_error_handler);

  install_signal_handlers();
  mr_link_system_sources();
  if (!std::getenv("CORE")) {
    al_crash_install();
    set_crash_filter();
    if (add_exit_handler(exit_report, nullptr) != 0)
      Log_mesg(LOG_HERE, "signal handler", 0, "Unable to add function exit_tolvex() to signal handling facility");
  }
  mr_opt.special_server = std::getenv("SPECIAL_SERVER");
  mr_opt.special_server_mode = mr_opt.special_server ? 1 : 0;
  mr_opt.special_server_pid = 0;

  obj_st.single_byte = TSSsingle_byte() != 0;
  objects_hash_init();
  init_schedule();
  if (mr_opt.ds_present) mr_ds_send_ack();
  al_affinity_write_deferred();  // the start is accepted
  mr_log_hook_on();

  hashtext(mr_texts, "mr", al_settings.language);
  al_load_texts(al_settings.language);
  // The machine's own built-ins, then the library's.
  builtin_hash_init();
  mr_lib_register_builtins();
  extvar_install_hooks();
  // A display server that does not answer the start request ends the run
  // as a failure.
  if (!init_initial_process()) stop_tolvex_failed();
  init_user_externals();
  if (read_option_file() != 0) {
    char path[16];
    std::snprintf(path, sizeof path, "lib/dtopt%c", al_settings.language ? al_settings.language : '2');
    run_error_stop(mr_txt.no_options_file, path);
  }
  stop_st.ds_timeout_detect_seconds = mr_res.ds_timeout_detect;
  int type = mr_ds_server_type();
  if (type < 0) type = kind;
  if (mr_res.ds_timeout_detect > 0 && type != DS_KIND_NO_UI) {
    stop_st.ds_timeout_detect_seconds = mr_res.ds_timeout_detect * 60;
    // Without a display link there is no timer: the period stays.
    if (!mr_ds_timeout_start(stop_st.ds_timeout_detect_seconds, ds_timeout_handler))
      stop_st.ds_timeout_detect_seconds = mr_res.ds_timeout_detect;
  }

  if (mr_db_logon(al_cur_user) == -1) {
    mr_send_text(0, 3, kdm_errno == 217 ? "There is a corrupt role." : "Could not log you on to the database");
    mr_pause(5);
    stop_tolvex_failed();
  }
  if (mr_opt.norefs_requested) {
    if (norefs_allowed()) {
      dbc_set_norefs();
      mr_send_text(0, 2, "You are running without reference checks\n");
    } else {
      mr_send_text(0, 3, "norefs mode is not allowed");
      mr_pause(5);
      stop_tolvex_failed();
    }
  }

  process_record* p = first_process(args + first, nargc - first);
  if (p) {
    if (mr_opt.special_server_mode && !mr_opt.ds_present)
      mr_opt.special_server_pid = p->pid;
    else
      mr_ds_take_over_display(p);
    // The initial process has no code: the interpreter starts in the first.
    if (proces_header == initial_process) switch_to_process(p);
  }

  // The interpreter returns when the scheduler leaves it: a noted stop
  // signal, or no process left (the normal end).
  for (;;) {
    mr_stop_poll();
    if (!proces_header || sched_all_ended()) stop_tolvex(-1);
    if (dbg_flags & DBG_dbgcpu)
      mr_dbg_debug_run();
    else
      cpu_run();
  }
}
