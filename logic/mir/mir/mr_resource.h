// The run time's own settings: one resource table handed to the resource
// loader at start-up, and the variables it fills. Rows without a default
// leave their variable 0 or null; readers that need another value say so.
#pragma once

#include <cstdint>

struct al_resource;

inline constexpr int MR_RESOURCE_ROWS = 45;

// The table (45 rows and the end row).
al_resource* resource_table();

extern int res_dbg_disp;
extern char* res_sessions;
extern char* res_keymap;
extern char* res_logfile;
extern char* res_3gl_shell;
extern char* res_3gl_menu_shell;  // null: "ottstpmenu"
extern char* res_3gl_message_prog;
extern int res_timeslice;
extern uint8_t res_timeout;
extern int res_fgproc;
extern int res_maxinterval;
extern int res_check_on_input;
extern char* res_term;
extern char* res_ps1;
extern char* res_lang;
extern char* res_lc_all;
extern int res_logical_display;
extern int res_push_mode;
extern int res_insert_mode;
extern int res_append_mode;
extern int res_cvt_ldc_cf;
extern int res_bonus_enable;
extern int res_bonus_time_slice;
extern int res_bonus_timeout_warning;
extern char* res_prof_device;
extern char* res_prof_file;
extern int res_ds_timeout_detect;
extern char* res_debug_tool;
extern int res_page_mode;
extern int res_art_trace;
extern int res_art_enable;
extern char* res_art_user;
extern int res_nieh;
extern int res_disable_debugger;
extern int res_ds_max_wait;
extern int res_xml_num_cursors;
extern int res_xml_num_queries;
extern int res_xml_interval_cursors;
extern int res_xml_interval_queries;
extern int res_java_queue_size;
extern int res_override_java_signals;
extern int res_override_java_sigusr1;
extern int res_wss_min;
extern int res_wss_max;
extern char* res_worktop_trees;

// The object that runs menu codes.
const char* menu_shell_object();
