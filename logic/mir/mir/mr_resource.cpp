// The run time's resource table.
#include "logic/mir/mir/mr_resource.h"

#include "general/lib/al_1/al_res.h"

// Holds the run time's settings in one object and binds each to a resource name, a type, a default
// text and, for some, an environment name. The loader takes the rows from resource_table and
// writes through their addresses into mr_res, which readers then use directly. Having static
// storage, mr_res is all zeros and null pointers until then, so an earlier read sees those and not
// the table's defaults.
mr_resources mr_res;

// The values go in by position, so their order must follow the fields of al_resource. The address
// loses its type in the row, so the flag must match the member: RES_INT for int, RES_STRING for
// char*, RES_BYTE for uint8_t.
#define ROW(name, var, type, def, env) {name, &var, type, 0, def, nullptr, env, nullptr}
#define INT(name, var, def) ROW(name, var, RES_INT, def, "")
#define STR(name, var, def) ROW(name, var, RES_STRING, def, "")
// Defaults are text for numbers too, as "1024" for timeslice.
#define INT_ENV(name, var, def, env) ROW(name, var, RES_INT | RES_ENV, def, env)
#define STR_ENV(name, var, def, env) ROW(name, var, RES_STRING | RES_ENV, def, env)

// A table, not state (the values live in mr_res); not const because the
// system layer takes its rows by pointer and al_resource_watch sets a
// row's callback.
static al_resource g_table[MR_RESOURCE_ROWS + 1] = {
    INT("dbg_disp", mr_res.dbg_disp, nullptr),
    STR("sessions", mr_res.sessions, nullptr),
    STR("keymap", mr_res.keymap, nullptr),
    STR("logfile", mr_res.logfile, nullptr),
    STR("3gl_shell", mr_res.s3gl_shell, nullptr),
    STR("3gl_menu_shell", mr_res.s3gl_menu_shell, nullptr),
    STR("3gl_message_prog", mr_res.s3gl_message_prog, nullptr),
    INT_ENV("timeslice", mr_res.timeslice, "1024", "ZRE_TIMESLICE"),
    ROW("timeout", mr_res.timeout, RES_BYTE, nullptr, ""),
    INT("fgproc", mr_res.fgproc, nullptr),
    INT("maxinterval", mr_res.maxinterval, nullptr),
    INT("check_on_input", mr_res.check_on_input, "1"),
    STR("term", mr_res.term, nullptr),
    STR("ps1", mr_res.ps1, nullptr),
    STR("lang", mr_res.lang, nullptr),
    STR("lc_all", mr_res.lc_all, nullptr),
    INT("logical_display", mr_res.logical_display, nullptr),
    INT("push_mode", mr_res.push_mode, nullptr),
    INT("insert_mode", mr_res.insert_mode, nullptr),
    INT("append_mode", mr_res.append_mode, nullptr),
    INT("cvt_ldc_cf", mr_res.cvt_ldc_cf, "-1"),
    INT_ENV("bonus_enable", mr_res.bonus_enable, "0", "ZRE_BONUS_ENABLE"),
    INT_ENV("bonus_time_slice", mr_res.bonus_time_slice, "1073741824", "ZRE_BONUS_TIME_SLICE"),
    INT_ENV("bonus_timeout_warning", mr_res.bonus_timeout_warning, "0", "ZRE_BONUS_TIMEOUT_WARNING"),
    STR_ENV("prof_device", mr_res.prof_device, "", "PROF_DEVICE"),
    STR_ENV("prof_file", mr_res.prof_file, "", "PROF_FILE"),
    INT_ENV("ds_timeout_detect", mr_res.ds_timeout_detect, "30", "DS_TIMEOUT_DETECT"),
    STR("debug_tool", mr_res.debug_tool, nullptr),
    INT_ENV("page_mode", mr_res.page_mode, "0", "PAGE_MODE"),
    INT_ENV("art_trace", mr_res.art_trace, "0", "VESK_ART_TRACE"),
    INT_ENV("art_enable", mr_res.art_enable, "0", "VESK_ART_ENABLE"),
    STR_ENV("art_user", mr_res.art_user, "VESK", "VESK_ART_USER"),
    INT("nieh", mr_res.nieh, "1"),
    INT_ENV("disable_debugger", mr_res.disable_debugger, "0", "DISABLE_DEBUGGER"),
    INT_ENV("ds_max_wait", mr_res.ds_max_wait, "30", "DS_MAX_WAIT"),
    INT_ENV("xml_numCursors", mr_res.xml_num_cursors, "0", "XML_NUMCURSORS"),
    INT_ENV("xml_numQueries", mr_res.xml_num_queries, "0", "XML_NUMQUERIES"),
    INT_ENV("xml_intervalCursors", mr_res.xml_interval_cursors, "0", "XML_INTERVALCURSORS"),
    INT_ENV("xml_intervalQueries", mr_res.xml_interval_queries, "0", "XML_INTERVALQUERIES"),
    INT_ENV("java_queue_size", mr_res.java_queue_size, "-1", "JAVA_QUEUE_SIZE"),
    INT_ENV("override_java_signals", mr_res.override_java_signals, "1", "OVERRIDE_JAVA_SIGNALS"),
    INT_ENV("override_java_sigusr1", mr_res.override_java_sigusr1, "1", "OVERRIDE_JAVA_SIGUSR1"),
    INT("wss_min", mr_res.wss_min, "0"),
    INT("wss_max", mr_res.wss_max, "0"),
    STR("worktop_trees", mr_res.worktop_trees, ""),
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Hands out the table itself, not a copy. A new setting needs MR_RESOURCE_ROWS raised as well, or
// the rows no longer fit the array.
al_resource* resource_table() { return g_table; }

// An unset and an empty setting both give the fallback; the null test must come before the
// character is read. The result may be a literal, so callers must not free or change it.
const char* menu_shell_object() {
  return mr_res.s3gl_menu_shell && mr_res.s3gl_menu_shell[0] ? mr_res.s3gl_menu_shell : "ottstpmenu";
}
