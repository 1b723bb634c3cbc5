// The defaults of the upward hooks (a run time without a display server, a
// database, a dictionary, XML, a debugger, a profiler or a file server) and
// their installation.
#include "logic/mir/mir/mr_hooks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_stop.h"

namespace {

// ---- display link ----
void ds_send_message(int32_t, int level, const char* text) {
  // The stream calls may change errno, and a caller reporting a failure may still need it.
  int saved = errno;
  std::fprintf(stderr, "%s%s\n", mr_message_head(level), text);
  std::fflush(stderr);
  errno = saved;
}
// Without a display link the wait is the I/O multiplexer's alone (it runs
// the sockets', pipes' and timers' callbacks). It never waits longer than a
// second, so that a noted stop signal is seen, and it does not spin when
// there is nothing to wait on, nor on input that nobody here reads (a
// display link's, before its dispatcher): a wait that came back at once and
// left no process to run naps.
int ds_wait_message(int32_t timeout_ms) {
  // The lambda captures nothing, so it converts to the plain function pointer that mr_wait_capped
  // takes. It leaves ready at 0 because no display exists to have input; served sockets and pipes
  // show in the return value alone, so this default always answers 0.
  return mr_wait_capped(timeout_ms, [](int32_t us, int* ready) {
    *ready = 0;
    return ipc_wait_input(us);
  });
}
void ds_read_input() {}
int ds_process_has_input(process_record*) { return 0; }
int32_t ds_group_blocking(process_record*, int) { return -1; }
// Shared by the slots of several tables that take just a process and have nothing to do by
// default.
void ds_none(process_record*) {}
// The text goes through "%s" so that a percent sign in it is not read as a format.
void ds_error_report(const char* text) { Log_mesg(LOG_HERE, "sched", LOG_FILE, "%s", text); }
// The event counts as accepted although it is stored nowhere; the two post defaults below answer
// 0, dropped, instead.
int ds_hmq_post_event(process_record*, const int32_t*) { return 1; }
int32_t ds_post_process_event(const int32_t*) { return 0; }
ds_process_group* ds_get_process_group(int32_t, int32_t) { return nullptr; }
void ds_destroy_process_group(int32_t) {}
void ds_mwindow_set_group(int32_t, int32_t, int32_t) {}
void ds_post_child_event(process_record*, int32_t) {}
// The form flag is ignored: form fields and database strings get the same bounds, printable ASCII.
void ds_char_bounds(bool, uint32_t* sl, uint32_t* sh, uint32_t* ml, uint32_t* mh) {
  *sl = *ml = ' ';
  *sh = *mh = '~';
}
int ds_open_link(int, char**, char**, int, int) { return 0; }
int ds_server_type() { return -1; }
void ds_send_nack(const char*) {}
int ds_read_ack() { return 0; }
void nothing() {}
int ds_timeout_start(int, void (*)()) { return 0; }
void ds_set_keyboard_lang(const char*) {}
void ds_drop_process_events(process_record*, int32_t, int32_t) {}
int32_t ds_post_event_to(int32_t, const int32_t*) { return 0; }
void ds_load_texts(char) {}
// Answers ready although ds_open_link answers failure, so the initial process can be set up
// without a server.
int ds_init_server(process_record*) { return 1; }
int32_t ds_create_mwindow(int32_t, int32_t, const char*, int32_t, int32_t, const int32_t*) { return 0; }
void ds_link_object(int32_t, int32_t, int32_t) {}
void ds_announce_process(process_record*, const char*, int) {}
void ds_process_begun(process_record*, process_record*) {}
void ds_take_windows(process_record*, process_record*, uint32_t) {}
void ds_change_group(process_record*, int32_t) {}
// Writes four words, so ids must have room for four.
void ds_display_ids(const process_record*, uint32_t* ids) { ids[0] = ids[1] = ids[2] = ids[3] = 0; }

// Every slot needs an entry here: the wrappers call without a test, and a slot left out would be
// null in the live table too. The names must stay in the order of the struct's declaration, as C++
// requires of designated initializers.
const mr_ds_hooks k_ds = {.send_message = ds_send_message,
                          .wait_message = ds_wait_message,
                          .read_input = ds_read_input,
                          .process_has_input = ds_process_has_input,
                          .group_blocking = ds_group_blocking,
                          .refresh_status = ds_none,
                          .error_report = ds_error_report,
                          .hmq_post_event = ds_hmq_post_event,
                          .post_process_event = ds_post_process_event,
                          .get_process_group = ds_get_process_group,
                          .destroy_process_group = ds_destroy_process_group,
                          .mwindow_set_group = ds_mwindow_set_group,
                          .post_child_event = ds_post_child_event,
                          .char_bounds = ds_char_bounds,
                          .open_link = ds_open_link,
                          .server_type = ds_server_type,
                          .send_nack = ds_send_nack,
                          .read_ack = ds_read_ack,
                          .send_ack = nothing,
                          .execute_session_file = nothing,
                          .timeout_start = ds_timeout_start,
                          .take_over_display = ds_none,
                          .close_server = nothing,
                          .process_ended = ds_none,
                          .process_freed = ds_none,
                          .dump_screen = nothing,
                          .set_keyboard_lang = ds_set_keyboard_lang,
                          .drop_process_events = ds_drop_process_events,
                          .post_event_to = ds_post_event_to,
                          .load_texts = ds_load_texts,
                          .init_server = ds_init_server,
                          .process_created = ds_none,
                          .create_mwindow = ds_create_mwindow,
                          .link_object = ds_link_object,
                          .announce_process = ds_announce_process,
                          .flush = nothing,
                          .process_begun = ds_process_begun,
                          .take_windows = ds_take_windows,
                          .no_status_bar = ds_none,
                          .change_group = ds_change_group,
                          .display_ids = ds_display_ids};

// ---- forms and menus ----
// Without the forms a process has no forms and no current field.
void no_field_attributes(process_record*, int) {}
symbol* no_current_field() { return nullptr; }
void no_session_forms(process_record*, const char*, size_t) {}
// out is left untouched, so a caller must look at the 0 before reading it.
int no_form_info(const process_record*, int, mr_form_info*) { return 0; }

const mr_frm_hooks k_frm = {.set_field_attributes = no_field_attributes,
                            .refresh_form = ds_none,
                            .current_field = no_current_field,
                            .session_forms = no_session_forms,
                            .form_info = no_form_info,
                            .process_freed = ds_none};

// ---- database client ----
// Without the database client there is nothing to log on to.
int db_logon(const char*) { return 0; }
void db_logoff() {}
// The timer is given p's number, not its address, so it keeps no pointer to a record that may be
// freed before ms runs out. timer_init comes first because the alarm may be asked for before any
// wait has run it.
void db_retry_alarm(process_record* p, uint32_t ms) {
  timer_init();
  timer_create(uint32_t(p->pid), ms, TIMER_WAKE_ONESHOT, wakeup_timer_expired);
}
// Unset, empty and "0" mean off; any other text, such as "1" or "no", means on.
int db_retry_test_mode() {
  const char* v = std::getenv("TEST_RETRY");
  return v && *v && std::strcmp(v, "0") != 0;
}
int db_no_resource(const char*) { return -1; }
void db_no_block(process_record*, process_record*, bool) {}
// Filled by position, so the entries must follow the order of mr_db_hooks. assign_plain_copy
// serves all three record moves; exchanging two slots of the same type would still compile.
const mr_db_hooks k_db = {db_logon,          db_logoff, assign_plain_copy,  assign_plain_copy, assign_plain_copy,
                          ds_none,           db_retry_alarm, db_retry_test_mode, db_no_resource, db_no_block,
                          ds_none};

// ---- data dictionary ----
bool dict_find_domain(const char*, int32_t*, int32_t*) { return false; }
void dict_load_domain_set(const char*) {}
bool dict_domain_of(const symbol*, const char*, minsym_domain*) { return false; }
symbol* dict_table_record(process_record*, const char*) { return nullptr; }
std::string dict_main_table(process_record*, process_record*) { return {}; }
// The -1 tells the caller that columns was not filled; it keeps whatever it held.
int dict_first_key_columns(const std::string&, std::vector<std::string>*) { return -1; }
void dict_match_columns(const std::string&, const std::string&, const std::string&,
                        std::vector<std::pair<std::string, std::string>>*) {}
// assign replaces what the vector held, so the result is exactly one part, the column as given.
void dict_column_parts(const std::string&, const std::string& column, std::vector<std::string>* parts) {
  parts->assign(1, column);
}
// Without a session dictionary a session code names its object.
int dict_lookup_session(process_record* p, const char* code) {
  // snprintf cuts a long code to the field and always ends it with a zero byte. sizeof gives the
  // field's size only while object and session are arrays in the record.
  std::snprintf(p->object, sizeof p->object, "%s", code);
  std::snprintf(p->session, sizeof p->session, "%s", code);
  return 0;
}
bool dict_lib_permission(const char*) { return true; }
int dict_no_session_rows(int, const char*, const char**) { return 513; }
// Filled by position: the entry before the last is the dictionary's start, the last the session
// rows.
const mr_dict_hooks k_dict = {dict_find_domain,  dict_load_domain_set,   dict_domain_of,    dict_table_record,
                              dict_main_table,   dict_first_key_columns, dict_match_columns, dict_column_parts,
                              dict_lookup_session, dict_lib_permission, nothing, dict_no_session_rows};

// ---- XML ----
void xml_created(process_record*, process_record*) {}
void xml_failed(int32_t) {}
// The null node stands for a tree that does not exist. The append, copy and free defaults below
// ignore their arguments, so a caller can pass it through them.
void* xml_new_node(process_record*, const char*, const char*) { return nullptr; }
void xml_append_child(process_record*, void*, void*) {}
int32_t xml_copy_tree(process_record*, void*, process_record*) { return 0; }
void xml_free_tree(process_record*, void*) {}
const mr_xml_hooks k_xml = {xml_created, xml_failed, ds_none, xml_new_node, xml_append_child, xml_copy_tree,
                            xml_free_tree, nothing};

// ---- debugger ----
void dbg_trace_flow(int, int, const char*, const void*) {}
// 0 means that no debugger took the line, so the registers are as they were.
int dbg_debug_line(int32_t, const char*, int32_t) { return 0; }
void dbg_trace_function_call(int, int, int, int) {}
void dbg_print_stack_trace(int, int) {}
bool dbg_format_value(const symbol*, char*, size_t) { return false; }
int dbg_error_point(process_record*) { return 0; }
const char* dbg_function_name(object_link*, const uint8_t*) { return nullptr; }
// No group is -1 but no window is 0; callers must test each for its own value.
int32_t dbg_debugger_group(process_record*) { return -1; }
int32_t dbg_debugger_window(process_record*) { return 0; }
symbol* dbg_lookup(const char*) { return nullptr; }
void dbg_dump_stack_trace(process_record*, int) {}
// debug_run is the one slot here with real work behind it, so the debug interpreter runs without a
// debugger installed.
const mr_dbg_hooks k_dbg = {.reset_state = ds_none,
                            .resolve_pending = nothing,
                            .trace_flow = dbg_trace_flow,
                            .debug_line = dbg_debug_line,
                            .trace_function_call = dbg_trace_function_call,
                            .print_stack_trace = dbg_print_stack_trace,
                            .format_value = dbg_format_value,
                            .error_point = dbg_error_point,
                            .function_name = dbg_function_name,
                            .debugger_group = dbg_debugger_group,
                            .debugger_window = dbg_debugger_window,
                            .lookup = dbg_lookup,
                            .process_freed = ds_none,
                            .dump_variables = ds_none,
                            .dump_stack_trace = dbg_dump_stack_trace,
                            .dump_tables = ds_none,
                            .exit_stack_trace = nothing,
                            .dump_process_info = nothing,
                            .dump_processes_and_screen = nothing,
                            .debug_run = cpu_debug_run};

// ---- profiler and time zones ----
void prof_function(uint32_t) {}
void prof_zone(const char*) {}
// prof_function serves both a function's entry and its end, and ds_none both process switches.
const mr_prof_hooks k_prof = {prof_function, prof_function, ds_none, ds_none, prof_zone};

// ---- file layer, services, built-in library ----
const mr_file_hooks k_file = {ds_none};
int svc_load_r60(const char*, uint32_t*) { return -1; }
void svc_dms(int) {}
// Filled by position: the five entries at the end are four steps of the stop and then the start of
// the directory service.
const mr_svc_hooks k_svc = {svc_load_r60, svc_dms, ds_none, ds_none, nothing, nothing, nothing, nothing, nothing};
const mr_lib_hooks k_lib = {nothing};

// ---- the machine's own seams ----
void no_divert(const char*) {}
// seconds must not be negative: the cast would turn -1 into a wait of 4294967295 seconds.
void sleep_for(int seconds) { sleep(static_cast<unsigned>(seconds)); }
void no_stop_exit(int) {}
// As in ds_error_report, the text must not serve as the format: dumped values may hold percent
// signs.
void dump_to_log(const char* text) { log_printf("%s", text); }
// false sends the loader to the file on disk; image is not touched.
bool no_shared_copy(const char*, const char*, const struct stat&, uint32_t, std::vector<uint8_t>*) { return false; }
void no_shared_offer(const char*, const char*, const struct stat&, uint32_t, const uint8_t*, size_t) {}
bool not_release60() { return false; }
// The lookup, the common variables and the scheduler are the machine's own working functions.
// no_divert merely drops the text, so a fatal error must be routed by mr_hook_given.fatal_divert,
// not by whether this slot is filled.
const mr_sys_hooks k_sys = {builtin_link_lookup, common_variable_bind, schedule,       no_divert,
                            sleep_for,           no_stop_exit,         dump_to_log,    no_shared_copy,
                            no_shared_offer,     not_release60};

}  // namespace

int mr_wait_capped(int32_t timeout_ms, int (*wait)(int32_t us, int* ready)) {
  // -1 and 5000 both become 1000, 250 stays, and 0 remains a poll. The cap also keeps ms * 1000 at
  // one million at most, well inside an int.
  int32_t ms = timeout_ms < 0 || timeout_ms > 1000 ? 1000 : timeout_ms;
  timer_init();
  int64_t t0 = timer_clock();
  int ready = 0;
  int rc = wait(ms * 1000, &ready);
  // A nap needs all of this: no display input, nothing served or no process to run, a caller
  // willing to wait, and a wait that returned within 2 ticks of the clock. With rc 1 and a process
  // in the run queue there is work, so it goes on at once; with rc 1 and an empty queue it naps,
  // or unread input would make the caller spin.
  if (!ready && (rc <= 0 || !sched_st.run_queue.count) && ms > 0 && timer_clock() - t0 < 2) {
    // The nap must not outlast the next timer: one due in 4 ms gives 4, one due in 250 ms gives
    // 10. Without a timer, a caller's time-out of 5 gives 5.
    int32_t nap = timer_pending() ? timer_ms_to_next() : ms;
    timer_sleep(nap < 10 ? nap : 10);  // a nap, not a busy loop
    // The nap may have reached a timer's moment; its callback runs now instead of after the next
    // wait.
    timer_handle_expired();
  }
  // Runs on every path, a poll with time-out 0 included, and after the nap, so a stop noted during
  // it is seen in this call.
  mr_stop_poll();
  // rc is not passed on: callbacks served by the wait do not count as display input.
  return ready;
}

// Starts as a copy of the defaults, so the wrappers have no null slot even before
// mr_hooks_install. It must stay below the k_ tables, since objects of one file are initialised in
// the order of their definition.
mr_hook_tables mr_hook_live = {k_ds, k_frm, k_db, k_dict, k_xml, k_dbg, k_prof, k_file, k_svc, k_lib, k_sys};
// Zero-initialised as a global: all flags are false, which matches the default tables.
mr_given_hooks mr_hook_given;

// Each table is filled up from its constant defaults, not from the live table, so a hook given in
// an earlier call does not linger when a later one leaves it out.
void mr_hooks_install(const mr_hooks& h) {
  al_hook_fill(&mr_hook_live.ds, h.ds, k_ds);
  al_hook_fill(&mr_hook_live.frm, h.frm, k_frm);
  al_hook_fill(&mr_hook_live.db, h.db, k_db);
  al_hook_fill(&mr_hook_live.dict, h.dict, k_dict);
  al_hook_fill(&mr_hook_live.xml, h.xml, k_xml);
  al_hook_fill(&mr_hook_live.dbg, h.dbg, k_dbg);
  al_hook_fill(&mr_hook_live.prof, h.prof, k_prof);
  al_hook_fill(&mr_hook_live.file, h.file, k_file);
  al_hook_fill(&mr_hook_live.svc, h.svc, k_svc);
  al_hook_fill(&mr_hook_live.lib, h.lib, k_lib);
  al_hook_fill(&mr_hook_live.sys, h.sys, k_sys);
  // The flags are taken from h because the live slots are filled with defaults and would always
  // test as present. commons is left alone: it belongs to extvar_install_hooks, and clearing it
  // here would undo that.
  mr_hook_given.fatal_divert = h.sys && h.sys->fatal_divert;
  // shared_find alone decides; a table that gives just shared_offer leaves the flag false.
  mr_hook_given.shared_store = h.sys && h.sys->shared_find;
}
