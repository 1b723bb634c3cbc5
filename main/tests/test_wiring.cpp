// The start-up wiring: tolvex_wire(), the very function main() calls, must
// leave no slot of the tables the run time needs at its library default.
// Every slot of every table is listed here, either as one the start-up
// fills or as one that keeps its default on purpose (with the reason), so
// that a new slot, or an install dropped from the wiring, fails this test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "builtins/bi_hooks.h"
#include "charsets/tss_hooks.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/qp/qp_hooks.h"
#include "debugger/dbg.h"
#include "debugger/dbg_int.h"
#include "dbfun/db_fun_hooks.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/tz/tz_hooks.h"
#include "logic/mir/mir/mr_hooks.h"
#include "ui/lib/ds_link/ds_link_hooks.h"
#include "main/tolvex_wiring.h"

namespace {

// One slot of a live table: its name, where it lies, and whether the
// start-up must fill it.
struct slot {
  // Made by the macros as "table.field", for instance "ds.send_message". It goes into the failure
  // messages and plays no part in the comparison, which works by offset alone.
  const char* name;
  // Counted in bytes from the start of the whole group, not of the single table. check_group
  // divides it by the size of a function pointer to get the slot's index.
  size_t offset;  // in the table group (mr_hook_tables, bi_hook_tables, ...)
  // True demands that the word differs after tolvex_wire(), false that it is still the same word.
  // A kept slot is thus checked as strictly as a wired one.
  bool wired;
  // Printed when a kept slot turns out to be filled, so that whoever moves the row to WIRED sees
  // which reason no longer holds. Wired rows leave it empty.
  const char* why;  // why a default is kept
};
// The offset is the table's place in the group plus the field's place in the table. With a table
// at byte 80 and a field at byte 16 in it, the slot lies at byte 96, which is index 12 with
// pointers of 8 bytes. decltype takes the table's type from the group, so a row needs no type
// name, and a renamed or removed field stops the compilation instead of leaving a stale row.
#define WIRED(group, table, field) slot{#table "." #field, offsetof(group, table) + offsetof(decltype(group::table), field), true, ""}
// Computes the same offset as WIRED but expects an unchanged word. The reason is a required
// argument, so no default can be listed as kept without one.
#define KEPT(group, table, field, why) slot{#table "." #field, offsetof(group, table) + offsetof(decltype(group::table), field), false, why}

// These shared texts end up inside the parentheses of the "is filled now" message, so they read as
// the rest of a sentence and have no full stop.
constexpr const char* k_no_display = "the display's windows and messages come later";
constexpr const char* k_real = "the default is the real service";
constexpr const char* k_test_seam = "a seam for tests and tools";

// The order of the rows is free, since check_group finds a slot by its offset; they are grouped by
// table for the reader. What must hold is one row for each function pointer in mr_hook_tables. A
// new field in one of its tables makes the group larger than the list, and the check then stops
// before it compares a single slot.
const slot k_mr_slots[] = {
    // display link: the link fills its start-up, dispatch, queue,
    // group, message, status-bar, announcement and screen-dump slots;
    // character bounds and the keyboard language wait for the forms
    WIRED(mr_hook_tables, ds, send_message),
    WIRED(mr_hook_tables, ds, wait_message),
    WIRED(mr_hook_tables, ds, read_input),
    WIRED(mr_hook_tables, ds, process_has_input),
    WIRED(mr_hook_tables, ds, group_blocking),
    WIRED(mr_hook_tables, ds, refresh_status),
    WIRED(mr_hook_tables, ds, error_report),
    WIRED(mr_hook_tables, ds, hmq_post_event),
    WIRED(mr_hook_tables, ds, post_process_event),
    WIRED(mr_hook_tables, ds, get_process_group),
    WIRED(mr_hook_tables, ds, destroy_process_group),
    WIRED(mr_hook_tables, ds, mwindow_set_group),
    WIRED(mr_hook_tables, ds, post_child_event),
    KEPT(mr_hook_tables, ds, char_bounds, k_no_display),
    WIRED(mr_hook_tables, ds, open_link),
    WIRED(mr_hook_tables, ds, server_type),
    WIRED(mr_hook_tables, ds, send_nack),
    WIRED(mr_hook_tables, ds, read_ack),
    WIRED(mr_hook_tables, ds, send_ack),
    WIRED(mr_hook_tables, ds, execute_session_file),
    WIRED(mr_hook_tables, ds, timeout_start),
    WIRED(mr_hook_tables, ds, take_over_display),
    WIRED(mr_hook_tables, ds, close_server),
    WIRED(mr_hook_tables, ds, process_ended),
    WIRED(mr_hook_tables, ds, process_freed),
    WIRED(mr_hook_tables, ds, dump_screen),
    KEPT(mr_hook_tables, ds, set_keyboard_lang, k_no_display),
    WIRED(mr_hook_tables, ds, drop_process_events),
    WIRED(mr_hook_tables, ds, post_event_to),
    WIRED(mr_hook_tables, ds, load_texts),
    WIRED(mr_hook_tables, ds, init_server),
    WIRED(mr_hook_tables, ds, process_created),
    WIRED(mr_hook_tables, ds, create_mwindow),
    WIRED(mr_hook_tables, ds, link_object),
    WIRED(mr_hook_tables, ds, announce_process),
    WIRED(mr_hook_tables, ds, flush),
    WIRED(mr_hook_tables, ds, process_begun),
    WIRED(mr_hook_tables, ds, take_windows),
    WIRED(mr_hook_tables, ds, no_status_bar),
    WIRED(mr_hook_tables, ds, change_group),
    WIRED(mr_hook_tables, ds, display_ids),
    // forms and menus
    WIRED(mr_hook_tables, frm, set_field_attributes),
    WIRED(mr_hook_tables, frm, refresh_form),
    WIRED(mr_hook_tables, frm, current_field),
    WIRED(mr_hook_tables, frm, session_forms),
    WIRED(mr_hook_tables, frm, form_info),
    WIRED(mr_hook_tables, frm, process_freed),
    // database client
    WIRED(mr_hook_tables, db, logon),
    WIRED(mr_hook_tables, db, logoff),
    WIRED(mr_hook_tables, db, record_to_record),
    WIRED(mr_hook_tables, db, plain_to_record),
    WIRED(mr_hook_tables, db, record_to_plain),
    WIRED(mr_hook_tables, db, process_ended),
    KEPT(mr_hook_tables, db, retry_alarm, k_real),
    KEPT(mr_hook_tables, db, retry_test_mode, k_real),
    WIRED(mr_hook_tables, db, resource_command),
    WIRED(mr_hook_tables, db, process_created),
    WIRED(mr_hook_tables, db, process_freed),
    // data dictionary and session dictionary
    WIRED(mr_hook_tables, dict, find_domain),
    WIRED(mr_hook_tables, dict, load_domain_set),
    WIRED(mr_hook_tables, dict, domain_of),
    WIRED(mr_hook_tables, dict, table_record),
    WIRED(mr_hook_tables, dict, main_table),
    WIRED(mr_hook_tables, dict, first_key_columns),
    WIRED(mr_hook_tables, dict, match_columns),
    WIRED(mr_hook_tables, dict, column_parts),
    WIRED(mr_hook_tables, dict, lookup_session),
    WIRED(mr_hook_tables, dict, lib_permission),
    WIRED(mr_hook_tables, dict, start),
    WIRED(mr_hook_tables, dict, session_rows),
    // XML services
    WIRED(mr_hook_tables, xml, process_created),
    KEPT(mr_hook_tables, xml, creation_failed, "a store is made only for a process that was created"),
    WIRED(mr_hook_tables, xml, process_ended),
    WIRED(mr_hook_tables, xml, new_node),
    WIRED(mr_hook_tables, xml, append_child),
    WIRED(mr_hook_tables, xml, copy_tree),
    WIRED(mr_hook_tables, xml, free_tree),
    WIRED(mr_hook_tables, xml, sql_exit),
    // debugger and dumps
    WIRED(mr_hook_tables, dbg, reset_state),
    WIRED(mr_hook_tables, dbg, resolve_pending),
    WIRED(mr_hook_tables, dbg, trace_flow),
    WIRED(mr_hook_tables, dbg, debug_line),
    WIRED(mr_hook_tables, dbg, trace_function_call),
    WIRED(mr_hook_tables, dbg, print_stack_trace),
    WIRED(mr_hook_tables, dbg, format_value),
    WIRED(mr_hook_tables, dbg, error_point),
    WIRED(mr_hook_tables, dbg, function_name),
    WIRED(mr_hook_tables, dbg, debugger_group),
    WIRED(mr_hook_tables, dbg, debugger_window),
    WIRED(mr_hook_tables, dbg, lookup),
    WIRED(mr_hook_tables, dbg, process_freed),
    WIRED(mr_hook_tables, dbg, dump_variables),
    WIRED(mr_hook_tables, dbg, dump_stack_trace),
    WIRED(mr_hook_tables, dbg, dump_tables),
    WIRED(mr_hook_tables, dbg, exit_stack_trace),
    WIRED(mr_hook_tables, dbg, dump_process_info),
    WIRED(mr_hook_tables, dbg, dump_processes_and_screen),
    KEPT(mr_hook_tables, dbg, debug_run, "the machine's own debug interpreter"),
    // profiler and time zones
    WIRED(mr_hook_tables, prof, times_enter),
    WIRED(mr_hook_tables, prof, times_leave),
    WIRED(mr_hook_tables, prof, profile_enter),
    WIRED(mr_hook_tables, prof, profile_leave),
    WIRED(mr_hook_tables, prof, set_time_zone),
    // file layer
    WIRED(mr_hook_tables, file, process_ended),
    // the other services
    WIRED(mr_hook_tables, svc, load_r60),
    WIRED(mr_hook_tables, svc, init_dms_overrules_ams),
    WIRED(mr_hook_tables, svc, dir_free),
    WIRED(mr_hook_tables, svc, process_ended),
    WIRED(mr_hook_tables, svc, pty_cleanup),
    WIRED(mr_hook_tables, svc, sh_server_shutdown),
    WIRED(mr_hook_tables, svc, java_shutdown),
    WIRED(mr_hook_tables, svc, dir_exit),
    WIRED(mr_hook_tables, svc, dir_start),
    // the built-in library
    WIRED(mr_hook_tables, lib, register_builtins),
    // the machine's own seams: objects through the shared segment's copies
    KEPT(mr_hook_tables, sys, builtin_lookup, "the machine's own built-in table"),
    KEPT(mr_hook_tables, sys, common_variable, "the machine's own common variables"),
    KEPT(mr_hook_tables, sys, scheduler, "the machine's own scheduler"),
    KEPT(mr_hook_tables, sys, fatal_divert, k_test_seam),
    KEPT(mr_hook_tables, sys, pause, k_real),
    KEPT(mr_hook_tables, sys, stop_exit, k_test_seam),
    KEPT(mr_hook_tables, sys, dump_writer, "dumps go to the run-time log"),
    WIRED(mr_hook_tables, sys, shared_find),
    WIRED(mr_hook_tables, sys, shared_offer),
    KEPT(mr_hook_tables, sys, release60, k_test_seam),
};

// The two tables named dict and frm here are those of bi_hook_tables and have nothing to do with
// the tables of the same names in mr_hook_tables. A failure therefore prints the group's title
// before the slot's name.
const slot k_bi_slots[] = {
    KEPT(bi_hook_tables, login, check_password, "the login daemon, the library's own"),
    WIRED(bi_hook_tables, login, company_allowed),
    WIRED(bi_hook_tables, login, company_changed),
    WIRED(bi_hook_tables, dict, double_columns),
    KEPT(bi_hook_tables, dict, enum_text, "the dictionary's enum texts wait for the forms' language tables"),
    WIRED(bi_hook_tables, frm, form_fields),
    WIRED(bi_hook_tables, ds, recv_dll),
    KEPT(bi_hook_tables, sys, process_times, k_real),
    KEPT(bi_hook_tables, sys, wall_ms, k_real),
    KEPT(bi_hook_tables, sys, java_event, k_real),
    KEPT(bi_hook_tables, sys, dir_owner, k_real),
    KEPT(bi_hook_tables, sys, dir_set_error, k_real),
    KEPT(bi_hook_tables, sys, dir_get_error, k_real),
};

// The sys rows are all kept: the wiring must leave the clock, user, log and timer services alone.
// An install that replaced one of them would fail here although the slot is not empty.
const slot k_al_slots[] = {
    // time zones
    WIRED(al_hook_tables, tz, mktime),
    WIRED(al_hook_tables, tz, timegm),
    WIRED(al_hook_tables, tz, localtime),
    WIRED(al_hook_tables, tz, gmtime),
    WIRED(al_hook_tables, tz, strftime),
    WIRED(al_hook_tables, tz, log_zone),
    WIRED(al_hook_tables, tz, help_ctime),
    WIRED(al_hook_tables, tz, set_time_zone),
    // character sets
    WIRED(al_hook_tables, tss, width),
    WIRED(al_hook_tables, tss, upper),
    WIRED(al_hook_tables, tss, lower),
    WIRED(al_hook_tables, tss, builtin_locale),
    // connection library
    WIRED(al_hook_tables, nw, open_server),
    WIRED(al_hook_tables, nw, stream_fileno),
    // virtual machine
    WIRED(al_hook_tables, vm, log_hook),
    WIRED(al_hook_tables, vm, db_error),
    WIRED(al_hook_tables, vm, db_errno),
    WIRED(al_hook_tables, vm, locale_names),
    WIRED(al_hook_tables, vm, role_print),
    WIRED(al_hook_tables, vm, roles_debug),
    WIRED(al_hook_tables, vm, sli_dbg),
    // built-in library
    WIRED(al_hook_tables, bi, edit_mask),
    KEPT(al_hook_tables, bi, date_format, "the tables of lib/datecurr serve it"),
    // database client
    WIRED(al_hook_tables, db, error_texts),
    // the system's own services
    KEPT(al_hook_tables, sys, mono_ms, k_real),
    KEPT(al_hook_tables, sys, tod, k_real),
    KEPT(al_hook_tables, sys, time_now, k_real),
    KEPT(al_hook_tables, sys, user_hhmm, k_real),
    KEPT(al_hook_tables, sys, user_login, k_real),
    KEPT(al_hook_tables, sys, tty, k_real),
    KEPT(al_hook_tables, sys, adapters, k_real),
    KEPT(al_hook_tables, sys, creds, k_real),
    KEPT(al_hook_tables, sys, msgwin_cred, k_test_seam),
    KEPT(al_hook_tables, sys, shared_clock, k_real),
    KEPT(al_hook_tables, sys, log_user, k_test_seam),
    KEPT(al_hook_tables, sys, log_encoder, k_real),
    KEPT(al_hook_tables, sys, syslog, k_real),
    KEPT(al_hook_tables, sys, help_output, k_test_seam),
    KEPT(al_hook_tables, sys, file_server, k_real),
    KEPT(al_hook_tables, sys, exit_counters, k_real),
    KEPT(al_hook_tables, sys, crash_report, k_real),
    KEPT(al_hook_tables, sys, timer_now_ms, k_real),
    KEPT(al_hook_tables, sys, timer_advance_ms, k_real),
};

// The libraries with a few tables each.
const slot k_tss_slots[] = {
    WIRED(tss_hook_tables, expr, rule_compile),
    WIRED(tss_hook_tables, expr, rule_eval),
    WIRED(tss_hook_tables, ui, islang_bidi),
    KEPT(tss_hook_tables, bidi, build_bidi_table, k_real),
    KEPT(tss_hook_tables, bidi, wcs_hasbidi, k_real),
    KEPT(tss_hook_tables, bidi, wcs_visual, k_real),
    KEPT(tss_hook_tables, bidi, bidi_reverse_tssmbs, k_real),
    KEPT(tss_hook_tables, bidi, mbs_visual, k_real),
    KEPT(tss_hook_tables, bidi, reverse_tssmbs, k_real),
    KEPT(tss_hook_tables, sys, alloc, k_real),
};
// The whole host table has to be supplied from outside, so no row here is kept. Five rows mean a
// group of 40 bytes with pointers of 8 bytes.
const slot k_expr_slots[] = {
    WIRED(expr_hook_tables, host, assign),
    WIRED(expr_hook_tables, host, get),
    WIRED(expr_hook_tables, host, fmin),
    WIRED(expr_hook_tables, host, fmax),
    WIRED(expr_hook_tables, host, error),
};
// The table and its one field are both called login, hence the repeated word. With one row the
// group must be exactly one function pointer wide.
const slot k_ipc_slots[] = {
    WIRED(ipc_hook_tables, login, login),
};
// No row is wired, yet the group is still worth comparing: the check shows that tolvex_wire()
// leaves this clock as it was and that the slot is not null.
const slot k_tz_slots[] = {
    KEPT(tz_hook_tables, sys, now, k_real),
};
// The qp table is filled from outside while checks and table stay with their defaults, so the two
// kinds of row meet in one group. The 17 rows must account for 17 pointers, 136 bytes where a
// pointer takes 8.
const slot k_dbc_slots[] = {
    WIRED(dbc_hook_tables, qp, ordered_read),
    WIRED(dbc_hook_tables, qp, state_gone),
    WIRED(dbc_hook_tables, qp, state_stop),
    WIRED(dbc_hook_tables, qp, ref_query),
    WIRED(dbc_hook_tables, qp, view_in_use),
    WIRED(dbc_hook_tables, qp, view_drop),
    WIRED(dbc_hook_tables, qp, sql_trace_at_logon),
    WIRED(dbc_hook_tables, qp, sql_trace_changed),
    KEPT(dbc_hook_tables, checks, domain, k_real),
    KEPT(dbc_hook_tables, checks, row_perm, k_real),
    KEPT(dbc_hook_tables, checks, table_perm, k_real),
    KEPT(dbc_hook_tables, checks, ref_before, k_real),
    KEPT(dbc_hook_tables, checks, ref_after, k_real),
    KEPT(dbc_hook_tables, checks, ref_table, k_real),
    KEPT(dbc_hook_tables, table, session_busy, k_real),
    KEPT(dbc_hook_tables, table, session_teardown, k_real),
    KEPT(dbc_hook_tables, table, release, k_real),
};
// As with the time zones, each row is kept, so a failure here means that the wiring has begun to
// replace a default.
const slot k_qp_slots[] = {
    KEPT(qp_hook_tables, sys, clock, k_real),
    KEPT(qp_hook_tables, sys, times_alloc, k_real),
    KEPT(qp_hook_tables, sys, dbcinit, k_real),
    KEPT(qp_hook_tables, sys, open_views, k_real),
};
const slot k_ds_link_slots[] = {
    WIRED(ds_link_hook_tables, sio, select_io_events),
};
// The form check comes from outside, while the reference checks and their table name buffer stay
// with their defaults.
const slot k_db_fun_slots[] = {
    WIRED(db_fun_hook_tables, forms, form_check),
    KEPT(db_fun_hook_tables, refs, check_restricted, k_real),
    KEPT(db_fun_hook_tables, refs, check_ref_handle_mode, k_real),
    KEPT(db_fun_hook_tables, refs, table_name_buffer, k_real),
    KEPT(db_fun_hook_tables, refs, clear_table_name_buffer, k_real),
};

using fn_word = void (*)();

// Reads one slot as a plain function pointer, whatever its real signature. The bytes are copied
// because reading the slot through a pointer to another function type would break the language's
// aliasing rules. The result may be compared but must not be called, as its type is not the slot's
// own. The offset has to lie within the group, which check_group makes sure of first.
fn_word word_at(const void* group, size_t offset) {
  fn_word w;
  std::memcpy(&w, static_cast<const char*>(group) + offset, sizeof w);
  return w;
}

// Compares one table group before and after the wiring.
template <size_t N>
void check_group(const char* what, const void* before, const void* after, size_t size, const slot (&slots)[N]) {
  // Relies on the groups holding nothing but function pointers, so that size and number of slots
  // determine each other: 5 rows need 40 bytes with 8-byte pointers. A data member in a table
  // would upset this count. A failed ASSERT returns from this helper only, so the test goes on
  // with the next group.
  ASSERT_EQ(N * sizeof(fn_word), size) << what << ": a slot is missing from this test's list";
  // One mark for each slot of the group. As the number of rows equals the number of slots, rows
  // that are all in range and all different must cover the whole group; a slot left out can only
  // hide behind a row listed twice.
  std::vector<bool> seen(N, false);
  for (const slot& s : slots) {
    // Must come before the division, which would round an odd offset down and blame the wrong
    // slot: byte 20 would pass for index 2 with pointers of 8 bytes.
    ASSERT_EQ(s.offset % sizeof(fn_word), 0u) << s.name;
    size_t i = s.offset / sizeof(fn_word);
    // Has to be an ASSERT, because the vector's index operator below does not check its range.
    ASSERT_LT(i, N) << s.name;
    // A double row also means that some other slot has no row, since the totals agree. The loop
    // still goes on, so that one run reports as many faulty rows as it can.
    EXPECT_FALSE(seen[i]) << s.name << " is listed twice";
    seen[i] = true;
    // Only the two addresses are compared. Installing the very function that was already the
    // default counts as no change, so such a slot has to be listed as kept.
    bool changed = word_at(before, s.offset) != word_at(after, s.offset);
    // Applies to wired and kept slots alike: a default must be a real function too, and null
    // cannot stand for "no service" in these tables.
    EXPECT_NE(word_at(after, s.offset), nullptr) << what << " " << s.name << " is empty";
    if (s.wired)
      EXPECT_TRUE(changed) << what << " " << s.name << " keeps its default after the start-up's wiring";
    else
      EXPECT_FALSE(changed) << what << " " << s.name << " is filled now: list it as wired (it was kept: "
                            << s.why << ")";
  }
}

// Takes a copy of each group, wires once and compares the copies with the live tables. It has to
// be the first in its process to call tolvex_wire(). The test below calls it too, and copies taken
// after that would already hold the installed functions, so every wired slot would seem to keep
// its default.
TEST(StartUpWiring, EveryTableTheRunTimeNeedsIsFilled) {
  // A fresh process: every table holds its library's defaults.
  mr_hook_tables mr_before;
  // These objects only provide room of the right size and alignment; whatever they hold at first
  // is overwritten by the copies below.
  bi_hook_tables bi_before;
  al_hook_tables al_before;
  tss_hook_tables tss_before;
  expr_hook_tables expr_before;
  ipc_hook_tables ipc_before;
  tz_hook_tables tz_before;
  dbc_hook_tables dbc_before;
  qp_hook_tables qp_before;
  db_fun_hook_tables db_fun_before;
  ds_link_hook_tables ds_link_before;
  // A bytewise copy gives word_at the same words that lie in the live group. The cast to void*
  // tells the compiler that writing raw bytes over a class object is intended. All the copies must
  // be complete before tolvex_wire() runs, because the defaults cannot be read from the live
  // tables afterwards.
  std::memcpy(static_cast<void*>(&mr_before), &mr_hook_live, sizeof mr_before);
  std::memcpy(static_cast<void*>(&bi_before), &bi_hook_live, sizeof bi_before);
  std::memcpy(static_cast<void*>(&al_before), &al_hook_live, sizeof al_before);
  std::memcpy(static_cast<void*>(&tss_before), &tss_hook_live, sizeof tss_before);
  std::memcpy(static_cast<void*>(&expr_before), &expr_hook_live, sizeof expr_before);
  std::memcpy(static_cast<void*>(&ipc_before), &ipc_hook_live, sizeof ipc_before);
  std::memcpy(static_cast<void*>(&tz_before), &tz_hook_live, sizeof tz_before);
  std::memcpy(static_cast<void*>(&dbc_before), &dbc_hook_live, sizeof dbc_before);
  std::memcpy(static_cast<void*>(&qp_before), &qp_hook_live, sizeof qp_before);
  std::memcpy(static_cast<void*>(&db_fun_before), &db_fun_hook_live, sizeof db_fun_before);
  std::memcpy(static_cast<void*>(&ds_link_before), &ds_link_hook_live, sizeof ds_link_before);
  // shared_store is not a slot of the live tables, so check_group cannot see it; it is tested by
  // hand before and after. Being false here also shows that the wiring has not yet run in this
  // process, and the test stops at once if it has.
  ASSERT_FALSE(mr_hook_given.shared_store);

  tolvex_wire();

  // The calls do not depend on each other: a wrong list for one group ends that comparison alone,
  // and the remaining groups are still reported in the same run.
  check_group("virtual machine", &mr_before, &mr_hook_live, sizeof mr_before, k_mr_slots);
  check_group("built-in library", &bi_before, &bi_hook_live, sizeof bi_before, k_bi_slots);
  check_group("system layer", &al_before, &al_hook_live, sizeof al_before, k_al_slots);
  check_group("character sets", &tss_before, &tss_hook_live, sizeof tss_before, k_tss_slots);
  check_group("expression language", &expr_before, &expr_hook_live, sizeof expr_before, k_expr_slots);
  check_group("connection library", &ipc_before, &ipc_hook_live, sizeof ipc_before, k_ipc_slots);
  check_group("time zones", &tz_before, &tz_hook_live, sizeof tz_before, k_tz_slots);
  check_group("database client", &dbc_before, &dbc_hook_live, sizeof dbc_before, k_dbc_slots);
  check_group("query engine", &qp_before, &qp_hook_live, sizeof qp_before, k_qp_slots);
  check_group("database built-ins", &db_fun_before, &db_fun_hook_live, sizeof db_fun_before, k_db_fun_slots);
  check_group("display link", &ds_link_before, &ds_link_hook_live, sizeof ds_link_before, k_ds_link_slots);
  EXPECT_TRUE(mr_hook_given.shared_store) << "objects are never taken from the shared segment";
}

// Installs that have no table to compare, seen by what they serve.
TEST(StartUpWiring, ServicesWithoutATable) {
  int sp[2];
  // A socket pair gives a real connected descriptor without any server or port. The close-on-exec
  // flag keeps both ends out of programs that the process might start.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  // The connection is made before the wiring on purpose of order: its streams already exist when
  // the services are installed, and the descriptor is asked for only afterwards.
  ipc_conn* c = ipc_fd_connection(sp[0], IPC_CLIENT | IPC_SOCKET, -1);
  // An ASSERT, since the lines below read the streams through c.
  ASSERT_NE(c, nullptr);

  // When both tests run in one process, this is the second wiring, so tolvex_wire() has to stand
  // being called again.
  tolvex_wire();

  EXPECT_EQ(sfileno(c->rd), sp[0]) << "the descriptor of a connection stream";
  // The text is compared word for word, so a change to the message of error 606 has to be made
  // here as well.
  EXPECT_STREQ(kdm_error_text(606), "Reference does not exist");
  // Compares addresses: the debugger must use this very front table, and another one with equal
  // contents would not do.
  EXPECT_EQ(dbg_front_table, &dbg_display_front) << "the debugger has no windows: no process ever stops";
  // The write stream is taken out of c first, so that c is not read again once its read stream has
  // been closed.
  al_stream* wr = c->wr;
  sclose(c->rd);
  sclose(wr);
  // Only the far end is closed by hand. The near end, sp[0], was handed to the connection, whose
  // two streams are closed above.
  close(sp[1]);
}

}  // namespace
