// The orderly stop, the crash report and the failure callbacks.
#include "logic/mir/mir/mr_stop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_sock.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/mr_text.h"

stop_state stop_st;

namespace {

// Once guards, loose as such: the crash report and the database server's
// death are each handled once a run, on paths a signal or a lost peer
// starts.
bool crash_once = true;
bool death_once = true;

void note_signal(int sig) {
  sched_stop_signal = sig;
  os_stop_requested = 1;  // the wait it interrupts returns
}

[[noreturn]] void finish(int status) {
  mr_sys_stop_exit(status);
  std::exit(status);
}

int32_t current_pid_or(int32_t none) { return proces_header ? proces_header->pid : none; }

// A text from the display or the character sets: logged and sent as it
// stands, never as a format.
void to_process_log(const char* text) {
  if (proces_header) proc_log_message(proces_header, text);
}

}  // namespace

void mr_pause(int seconds) { mr_sys_pause(seconds); }

[[noreturn]] static void stop_with(int sig, int status) {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  if (sig == SIGINT)
    Log_mesg(LOG_HERE, "stop", 0, "tolvex received SIGINT ");
  else if (sig == SIGTERM)
    Log_mesg(LOG_HERE, "stop", 0, "tolvex received SIGTERM ");
  else if (sig != -1)
    Log_mesg(LOG_HERE, "stop", 0, "tolvex received (signal: %d)", sig);
  mr_xml_sql_exit();
  mr_svc_pty_cleanup();
  hmq_free_masks();
  unlink_all_processes();
  if (!stop_st.db_server_gone) mr_db_logoff();
  if (mr_opt.dbgmem_flags) {
    m_help(mr_opt.dbgmem_flags, log_text);
  }
  host_node_close_all();
  unlink_shm();
  if (!mr_opt.special_server && mr_opt.ds_present == 1) {
    if (!stop_st.keep_display) mr_ds_close_server();
    mr_svc_sh_server_shutdown();
  }
  mr_svc_java_shutdown();
  mr_svc_dir_exit();
  al_close_msg_window();
  timer_exit();
  cleanup_logfile();
  if (status == 0 && fatal_st.process_ends > 0) status = MR_EXIT_PROCESS_FAILED;
  finish(status);
}

void stop_tolvex(int sig) { stop_with(sig, 0); }
void stop_tolvex_failed() { stop_with(-1, 1); }

// A lost database connection ends the run as a failure (status 1), not as
// the clean end that stop_tolvex gives.
void stop_keep_display() {
  stop_st.keep_display = 1;
  stop_with(-1, 1);
}

void exit_tolvex(void*) {
  if (!crash_once) return;
  crash_once = false;
  process_record* p = proces_header;
  if (p && p != initial_process) {
    log_block_start(LOG_HERE, "4GL/3GL Process information:", 0);
    trace_printf("Active session: %s\n", p->session);
    trace_printf("Company number: %d\n", p->company);
    if (cpu.builtin) trace_printf("Executing 3GL function: %s\n", cpu.builtin->name ? cpu.builtin->name : "");
    trace_printf("Stack information:\n");
    bool corrupt = false;
    long syms = cpu.sym_top - cpu.sym_base;
    if (syms < 0 || syms > SYMBOL_STACK_ENTRIES - 1) {
      trace_printf("Symbol stack underflow/overflow\n");
      corrupt = true;
    }
    long frames = cpu.adr_top - cpu.adr_base;
    if (frames < 0 || frames > ADRES_STACK_USABLE - 1) {
      trace_printf("Address stack underflow/overflow\n");
      corrupt = true;
    }
    long strs = cpu.str_top - cpu.str_base;
    if (strs < 0 || strs > STRING_STACK_SIZE - 1) {
      trace_printf("String stack underflow/overflow\n");
      corrupt = true;
    }
    if (corrupt) {
      trace_printf("Object Name: (unknown)\n");
      trace_printf("4GL/3GL Stack Corrupt\n");
    } else if (cpu.link) {
      const char* name = cpu.link->name;
      trace_printf("Object Name: %s\n", name && *name ? name : "(None)");
      trace_printf("4GL/3GL Stack Trace\n");
      mr_dbg_exit_stack_trace();
    } else {
      trace_printf("(No Object Name)\n");
      trace_printf("(No 4GL/3GL Stack)\n");
    }
    mr_dbg_dump_process_info();
    log_block_end();
  }
  mr_xml_sql_exit();
  mr_svc_pty_cleanup();
  host_node_close_all();
  mr_db_logoff();
  mr_ds_close_server();
  mr_svc_sh_server_shutdown();
  timer_exit();
  unlink_shm();
  mr_svc_java_shutdown();
  cleanup_logfile();
}

void run_error_stop(const char* fmt, ...) {
  char msg[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  process_record* p = proces_header;
  const char* keyword = p ? p->session : "";
  if (p && cpu.adr_base) {
    Log_mesg(LOG_HERE, keyword, 0, "tlx_error %s", msg);
    mr_send_text(p->pid, 3, msg);
  } else {
    Log_mesg(LOG_HERE, keyword, 0, "tlx_error %s pc %05d", msg, cpu.line);
    mr_send_message(current_pid_or(0), 3, "%s pc %05d", msg, cpu.line);
  }
  mr_dbg_dump_processes_and_screen();
  stop_tolvex_failed();
}

void install_signal_handlers() {
  struct sigaction sa{};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait returns so that the stop is seen
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (!al_create_msg_window(msg_window_command))
    Log_mesg(LOG_HERE, "signal handler", LOG_WARN, "No message window: monitor commands are not served");
}

int mr_stop_pending() { return sched_stop_signal; }

void mr_stop_poll() {
  int sig = sched_stop_signal;
  if (sig) stop_tolvex(sig);
}

void fpe_handler(int sig) {
  process_record* p = proces_header;
  if (p && p != initial_process) {
    if (p->debugger)
      process_fatal_error(mr_txt.float_exception_line, p->object, cpu.line);
    else
      process_fatal_error(mr_txt.float_exception_in, p->object);
    return;
  }
  mr_send_text(initial_process ? initial_process->pid : 0, 3, mr_txt.float_exception);
  mr_dbg_dump_processes_and_screen();
  stop_tolvex_failed();
}

void ds_timeout_handler() {
  Log_mesg(LOG_HERE, "DS timeout", 0, "Connection to Display Server timed out after %d minutes",
           stop_st.ds_timeout_detect_seconds / 60);
  stop_tolvex_failed();
}

void ds_fatal_error_handler(const char* text) {
  Log_mesg(LOG_HERE, "ds_fatal_error_handler", 0, "%s", text ? text : "");
  stop_tolvex_failed();
}

void charset_error_handler(int level, const char* text) {
  if (level != 1 && level != 2) return;
  const char* t = text ? text : "";
  to_process_log(t);
  mr_send_text(current_pid_or(0), level == 1 ? 4 : 3, t);
  if (level == 1) {
    mr_pause(5);
    stop_tolvex_failed();
  }
}

void db_server_death_handler() {
  // A stop signal that cut a wait for the driver short: the run time stops
  // as the signal asks, without the logoff the driver cannot answer now.
  // Requests of the stop itself fail the same way and only return.
  static bool stopping = false;  // once guard: the first such request runs the stop
  if (int sig = sched_stop_signal) {
    stop_st.db_server_gone = 1;
    if (stopping) return;
    stopping = true;
    stop_tolvex(sig);
  }
  if (!death_once) return;
  death_once = false;
  Log_mesg(LOG_HERE, "signal handler", 0, "Detected database server termination");
  mr_send_text(0, 4, "Detected database server termination");
  mr_pause(5);
  stop_st.db_server_gone = 1;
  stop_tolvex_failed();
}
