// The run time's resource table.
#include "logic/mir/mir/mr_resource.h"

#include "general/lib/al_1/al_res.h"

int res_dbg_disp;
char* res_sessions;
char* res_keymap;
char* res_logfile;
char* res_3gl_shell;
char* res_3gl_menu_shell;
char* res_3gl_message_prog;
int res_timeslice;
uint8_t res_timeout;
int res_fgproc;
int res_maxinterval;
int res_check_on_input;
char* res_term;
char* res_ps1;
char* res_lang;
char* res_lc_all;
int res_logical_display;
int res_push_mode;
int res_insert_mode;
int res_append_mode;
int res_cvt_ldc_cf;
int res_bonus_enable;
int res_bonus_time_slice;
int res_bonus_timeout_warning;
char* res_prof_device;
char* res_prof_file;
int res_ds_timeout_detect;
char* res_debug_tool;
int res_page_mode;
int res_art_trace;
int res_art_enable;
char* res_art_user;
int res_nieh;
int res_disable_debugger;
int res_ds_max_wait;
int res_xml_num_cursors;
int res_xml_num_queries;
int res_xml_interval_cursors;
int res_xml_interval_queries;
int res_java_queue_size;
int res_override_java_signals;
int res_override_java_sigusr1;
int res_wss_min;
int res_wss_max;
char* res_worktop_trees;

#define ROW(name, var, type, def, env) {name, &var, type, 0, def, nullptr, env, nullptr}
#define INT(name, var, def) ROW(name, var, RES_INT, def, "")
#define STR(name, var, def) ROW(name, var, RES_STRING, def, "")
#define INT_ENV(name, var, def, env) ROW(name, var, RES_INT | RES_ENV, def, env)
#define STR_ENV(name, var, def, env) ROW(name, var, RES_STRING | RES_ENV, def, env)

static al_resource g_table[MR_RESOURCE_ROWS + 1] = {
    INT("dbg_disp", res_dbg_disp, nullptr),
    STR("sessions", res_sessions, nullptr),
    STR("keymap", res_keymap, nullptr),
    STR("logfile", res_logfile, nullptr),
    STR("3gl_shell", res_3gl_shell, nullptr),
    STR("3gl_menu_shell", res_3gl_menu_shell, nullptr),
    STR("3gl_message_prog", res_3gl_message_prog, nullptr),
    INT_ENV("timeslice", res_timeslice, "1024", "ZRE_TIMESLICE"),
    ROW("timeout", res_timeout, RES_BYTE, nullptr, ""),
    INT("fgproc", res_fgproc, nullptr),
    INT("maxinterval", res_maxinterval, nullptr),
    INT("check_on_input", res_check_on_input, "1"),
    STR("term", res_term, nullptr),
    STR("ps1", res_ps1, nullptr),
    STR("lang", res_lang, nullptr),
    STR("lc_all", res_lc_all, nullptr),
    INT("logical_display", res_logical_display, nullptr),
    INT("push_mode", res_push_mode, nullptr),
    INT("insert_mode", res_insert_mode, nullptr),
    INT("append_mode", res_append_mode, nullptr),
    INT("cvt_ldc_cf", res_cvt_ldc_cf, "-1"),
    INT_ENV("bonus_enable", res_bonus_enable, "0", "ZRE_BONUS_ENABLE"),
    INT_ENV("bonus_time_slice", res_bonus_time_slice, "1073741824", "ZRE_BONUS_TIME_SLICE"),
    INT_ENV("bonus_timeout_warning", res_bonus_timeout_warning, "0", "ZRE_BONUS_TIMEOUT_WARNING"),
    STR_ENV("prof_device", res_prof_device, "", "PROF_DEVICE"),
    STR_ENV("prof_file", res_prof_file, "", "PROF_FILE"),
    INT_ENV("ds_timeout_detect", res_ds_timeout_detect, "30", "DS_TIMEOUT_DETECT"),
    STR("debug_tool", res_debug_tool, nullptr),
    INT_ENV("page_mode", res_page_mode, "0", "PAGE_MODE"),
    INT_ENV("art_trace", res_art_trace, "0", "VESK_ART_TRACE"),
    INT_ENV("art_enable", res_art_enable, "0", "VESK_ART_ENABLE"),
    STR_ENV("art_user", res_art_user, "VESK", "VESK_ART_USER"),
    INT("nieh", res_nieh, "1"),
    INT_ENV("disable_debugger", res_disable_debugger, "0", "DISABLE_DEBUGGER"),
    INT_ENV("ds_max_wait", res_ds_max_wait, "30", "DS_MAX_WAIT"),
    INT_ENV("xml_numCursors", res_xml_num_cursors, "0", "XML_NUMCURSORS"),
    INT_ENV("xml_numQueries", res_xml_num_queries, "0", "XML_NUMQUERIES"),
    INT_ENV("xml_intervalCursors", res_xml_interval_cursors, "0", "XML_INTERVALCURSORS"),
    INT_ENV("xml_intervalQueries", res_xml_interval_queries, "0", "XML_INTERVALQUERIES"),
    INT_ENV("java_queue_size", res_java_queue_size, "-1", "JAVA_QUEUE_SIZE"),
    INT_ENV("override_java_signals", res_override_java_signals, "1", "OVERRIDE_JAVA_SIGNALS"),
    INT_ENV("override_java_sigusr1", res_override_java_sigusr1, "1", "OVERRIDE_JAVA_SIGUSR1"),
    INT("wss_min", res_wss_min, "0"),
    INT("wss_max", res_wss_max, "0"),
    STR("worktop_trees", res_worktop_trees, ""),
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

al_resource* resource_table() { return g_table; }

const char* menu_shell_object() {
  return res_3gl_menu_shell && res_3gl_menu_shell[0] ? res_3gl_menu_shell : "ottstpmenu";
}
