// The run time's own settings: one resource table handed to the resource
// loader at start-up, and the variables it fills. Rows without a default
// leave their variable 0 or null; readers that need another value say so.
#pragma once

#include <cstdint>

struct al_resource;

inline constexpr int MR_RESOURCE_ROWS = 45;

// The table (45 rows and the end row).
al_resource* resource_table();

// The settings of the resource table, filled once at start-up by the
// resource loader (some built-ins adjust theirs when they start).
struct mr_resources {
  int dbg_disp;               // the debugger's screen layout: 0 one window, 1 two
  char* logfile;              // the log file named in the resources
  char* s3gl_menu_shell;      // the object that runs menu codes (null: "ottstpmenu")
  uint8_t timeout;            // the time-out byte; read by nothing yet
  int fgproc;                 // the foreground process; read by nothing yet
  int maxinterval;                     // the scheduler's longest poll interval, when above 0
  int check_on_input;         // check for input while a program runs (default 1)
  char* term;                 // the terminal type
  char* ps1;                  // the shell prompt
  char* lang;                 // the language
  char* lc_all;               // the locale
  int logical_display;        // logical (not visual) display order
  int push_mode;              // right-to-left fields push the text on input
  int insert_mode;            // fields start in insert mode
  int append_mode;            // fields start with the cursor after the text
  int cvt_ldc_cf;             // character escapes in conversions: 1 on, 0 off, -1 by the character set
  int bonus_enable;           // new processes get a bonus slice
  int bonus_time_slice;       // the bonus slice of a new process, in milliseconds
  int bonus_timeout_warning;  // warn when a bonus slice runs out
  char* prof_device;          // the built-ins' profiler device
  char* prof_file;            // the built-ins' profiler file
  int ds_timeout_detect;      // seconds without an answer before the display counts as lost
  int page_mode;              // the page mode (PAGE_MODE)
  int art_trace;              // the response-time measurement trace: bit 0 trace, bit 1 dump
  int art_enable;             // response-time measurement on; cleared when it ends
  char* art_user;             // the user name of response-time measurement
  int nieh;                   // default 1; read by nothing yet
  int disable_debugger;       // the debugger never starts
  int xml_num_cursors;        // XML SQL: cursors kept (0: the default)
  int xml_num_queries;        // XML SQL: queries kept (0: the default)
  int xml_interval_cursors;   // XML SQL: seconds an idle cursor is kept
  int xml_interval_queries;   // XML SQL: seconds an idle query is kept
  int java_queue_size;        // the Java message queue's bound (-1: the default)
  int override_java_signals;  // the run time's signal handlers replace the JVM's
  int override_java_sigusr1;  // ... SIGUSR1 included
  int wss_min;                // working-set size, minimum (KB); logged, not applied
  int wss_max;                // working-set size, maximum (KB); logged, not applied
  char* worktop_trees;        // the worktop trees (default empty)
  char* sessions;             // the session file the display link runs at start (a bare name)
  char* keymap;               // the key map (unset: the start-up makes it "k" and the user name)
  char* s3gl_shell;           // the object the shell key starts (unset: "ottstpshell")
  char* s3gl_message_prog;    // the object that shows messages (unset: "ottstpmess")
  int timeslice;              // a new process's time slice (ZRE_TIMESLICE; 1024 when not above 0)
  char* debug_tool;           // the object the debugger key starts (unset: "ttstptlxdebug")
  int ds_max_wait;            // seconds to wait for the display (DS_MAX_WAIT; 1 to 3000, else 30)
};
extern mr_resources mr_res;

// The object that runs menu codes.
const char* menu_shell_object();
