// The display link's connection wrappers, a process's display records, the
// link's part of the VM's and the built-in library's hooks, and its
// built-ins.
#include "ui/lib/ds_link/ds_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_link/ds_link_hooks.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_stop.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_link/ds_proc.h"

ds_link_settings ds_link;

namespace {
void no_select_io_events(const process_record*, bool) {}
constexpr ds_sio_hooks k_sio = {no_select_io_events};
}  // namespace

ds_link_hook_tables ds_link_hook_live = {k_sio};

void ds_link_hooks_install(const ds_link_hooks& h) { al_hook_fill(&ds_link_hook_live.sio, h.sio, k_sio); }

void ds_recv_dll(const char* args, const char* ret, int32_t mode) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_RecvDLL, proces_header ? proces_header->pid : 0, 0);
  DsSetAttribute(ds_rt, DsNstring, args ? args : "");
  DsSetAttribute(ds_rt, DsNreturnString, ret ? ret : "");
  DsSetAttribute(ds_rt, DsNmode, mode);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
}

namespace {

int32_t max_wait_seconds() { return mr_res.ds_max_wait >= 1 && mr_res.ds_max_wait <= 3000 ? mr_res.ds_max_wait : 30; }

int hook_open_link(int argc, char** argv, char** envp, int kind, int mode) {
  return ds_open_link(argc, argv, envp, kind, mode, ds_fatal_error_handler) ? 1 : 0;
}
void hook_send_nack(const char* text) { ds_link_send_nack("%s", text ? text : ""); }

// The scheduler's wait: a lost link stops the run time here.
int hook_wait_message(int32_t timeout_ms) {
  int r = mr_wait_capped(timeout_ms, [](int32_t us, int* ready) {
    DsFlush(ds_rt);
    // A whole frame already taken is input that no descriptor shows.
    bool waiting = DsFrameWaiting(ds_rt) != 0;
    int served = ipc_wait_input(waiting ? 0 : us);
    *ready = waiting || (ds_rt.input_present && ds_rt.in && ipc_input_ready(ds_rt.in)) ? 1 : 0;
    return served;
  });
  // An incomplete frame past its time-out loses the link.
  DsCheckPartialFrame(ds_rt, nullptr);
  if (ds_link.state == -1) stop_tolvex_failed();
  return r;
}
void hook_read_input() { DsReadInput(); }

int32_t hook_group_blocking(process_record* p, int join) {
  ds_proc_block* b = ds_of(p);
  ds_process_group* g = b->group;
  if (!g) return -1;
  bool listed = g->blocked->head == b || b->group_block_prev;
  if (join && !listed) DsListAppend(g->blocked, b);
  if (!join && listed) DsListRemove(g->blocked, b);
  return g->id;
}

void hook_error_report(const char* text) { DsError(ds_rt, DS_LINK_HERE, "schedule", text); }

int hook_hmq_post_event(process_record* p, const int32_t* event) {
  int32_t words[DS_EVENT_WORDS];
  std::memcpy(words, event, sizeof words);
  words[1] = p->pid;
  return post_process_event(words) != 0;
}

void hook_post_child_event(process_record* parent, int32_t child) {
  int32_t words[DS_EVENT_WORDS] = {DsEprocess, parent->pid, 2, child};
  post_process_event(words);
}

int hook_timeout_start(int seconds, void (*handler)()) { return ds_timeout_start(seconds, handler); }

// A process's reply record and own queue (the initial process's from the
// default heap).
void hook_process_created(process_record* p) {
  ds_of(p)->reply = static_cast<ds_reply_record*>(proc_alloc(p, int32_t(sizeof(ds_reply_record))));
  ds_of(p)->event_queue = event_queue_create();
}

// Creation: announced, then its main window's status bar; a failed one is
// withdrawn.
void hook_flush() {
  if (ds_link_up()) DsFlush(ds_rt);
}

void hook_announce_process(process_record* p, const char* name, int phase) {
  if (phase == 1)
    ds_create_process(p, name);
  else if (phase == 2)
    status_set_window_type(p);
  else
    ds_destroy_process(p->pid);
}

// The first phase of its end: DestroyProcess, its queue, and what its reply record and its
// current extended event own.
void hook_process_ended(process_record* p) {
  ds_destroy_process(p->pid);
  event_queue_destroy(static_cast<DsLlist*>(ds_of(p)->event_queue));
  ds_of(p)->event_queue = nullptr;
  if (ds_of(p)->reply) DsResetAttrBlock(ds_of(p)->reply->block);
  ext_event_free(static_cast<ds_attr_block*>(ds_of(p)->ext_event));
  ds_of(p)->ext_event = nullptr;
}

// A process being made: its block, with its display group, and the status
// bar of its parent (the initial process has one).
void hook_process_begun(process_record* p, process_record* parent) {
  ds_proc_block* b = ds_of(p);
  b->next_id = 1;
  b->flags = parent ? ds_of(parent)->flags | DS_PF_STATUS_DUE : DS_PF_STATUS_BAR;
  b->group = get_process_group(p->pid, p->pgrp);
}

// The parent's main window goes to the child too; on displays without main
// windows of their own also its first two display objects. A child of a
// process the debugger holds (the spool program, the viewers) gets the
// debugger's main window instead, where the user is looking.
void hook_take_windows(process_record* p, process_record* parent, uint32_t parent_flags) {
  ds_proc_block* b = ds_of(p);
  if (!parent) {
    if (!std::getenv("SPECIAL_SERVER")) b->ids[2] = uint32_t(open_mwindow("init process", nullptr));
    return;
  }
  const ds_proc_block* from = ds_of(parent);
  for (int k = 2; k >= 0; k--) {
    if (k < 2 && (mr_ds_server_type() == 2 || (parent_flags & CPUF_DEBUGGED))) break;
    int32_t id = int32_t(from->ids[k]);
    if (k == 2 && (parent_flags & CPUF_DEBUGGED))
      if (int32_t own = mr_dbg_debugger_window(parent)) id = own;
    if (!id) continue;
    mr_ds_link_object(parent->pid, p->pid, id);
    b->ids[k] = uint32_t(id);
  }
}

void hook_no_status_bar(process_record* p) { ds_of(p)->flags = 0; }

void hook_change_group(process_record* p, int32_t group) {
  ds_proc_block* b = ds_of(p);
  if (b->group) destroy_process_group(p->pgrp);
  b->group = get_process_group(p->pid, group);
}

void hook_display_ids(const process_record* p, uint32_t* ids) {
  const ds_proc_block* b = ds_of(p);
  for (int k = 0; k < 4; k++) ids[k] = b->ids[k];
}

// A process whose status is shown sends its texts when it runs after it
// was made or another one changed them.
void hook_refresh_status(process_record* p) {
  if ((ds_of(p)->flags & (DS_PF_STATUS_ON | DS_PF_STATUS_DUE)) == (DS_PF_STATUS_ON | DS_PF_STATUS_DUE)) status_refresh(p);
}

// The second phase: its use of its display group.
void hook_process_freed(process_record* p) {
  if (ds_of(p)->group) destroy_process_group(p->pgrp);
  ds_of(p)->group = nullptr;
}

ds_process_group* hook_get_process_group(int32_t pid, int32_t group) { return get_process_group(pid, group); }
void hook_load_texts(char language) { DsLoadTexts(language); }

// get.display.data (long array): the display type, server values 1 to 7
// and the server flags, as many as the array holds; the display type.
int bi_get_display_data(int argc) {
  void* data = nullptr;
  int32_t sizes[4] = {};
  int32_t type;
  if (argc >= 1 && get_array_ref(arg(0), &data, SYMF_LONG, 1, sizes) == 0)
    type = ds_get_server_info(static_cast<int32_t*>(data), sizes[0]);
  else
    type = ds_get_server_info(nullptr, 0);
  ret_lval(type);
  return 0;
}

const builtin_impl link_builtins[] = {
    {"get.display.data", bi_get_display_data},
    {nullptr, nullptr},
};

}  // namespace

bool ds_open_link(int argc, char** argv, char** envp, int type, int mode, void (*fatal_error)(const char* text)) {
  if (type < 1) {
    type = 0;
    mode = 2;
  }
  ds_link.type = type;
  ds_link.mode = mode;
  ds_link.unicode = mr_opt.ds_unicode ? 1 : 0;
  ds_rt.max_wait_s = max_wait_seconds();
  DsInstallUpcalls(ds_rt, &ds_link_upcalls);
  return DsConnect(ds_rt, argc, argv, envp, type, mode, fatal_error, ds_link.unicode, ds_link_lost) != 0;
}

void ds_link_send_ack() { DsSendAck(ds_rt); }

void ds_link_send_nack(const char* fmt, ...) {
  char text[544];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] != '\n') {
    if (len + 1 >= sizeof text) len = sizeof text - 2;
    text[len] = '\n';
    text[len + 1] = '\0';
  }
  DsSendNAck(ds_rt, text);
}

int ds_link_read_ack() { return DsReadAck(ds_rt, nullptr, 0); }

void ds_link_lost() { ds_link.state = -1; }

int ds_server_type() { return ds_link.type; }

void ds_flush() { DsFlush(ds_rt); }

bool ds_link_up() { return ds_link.state == 1 && ds_rt.out; }

void ds_link_register_builtins() {
  builtin_install_list(link_builtins);
  ds_status_register_builtins();
  ds_cstring_register_builtins();
  ds_cwindow_register_builtins();
  ds_event_register_builtins();
}

void ds_link_reset() {
  ds_queue_reset();
  if (ds_live.timer) timer_kill(ds_live.timer);
  ds_live = ds_liveness{};
  ds_input_reset();
  ds_link = ds_link_settings{};
}

const mr_ds_hooks ds_link_proc_hooks = {
      .send_message = ds_send_text,
      .wait_message = hook_wait_message,
      .read_input = hook_read_input,
      .process_has_input = process_has_input,
      .group_blocking = hook_group_blocking,
      .refresh_status = hook_refresh_status,
      .error_report = hook_error_report,
      .hmq_post_event = hook_hmq_post_event,
      .post_process_event = post_process_event,
      .get_process_group = hook_get_process_group,
      .destroy_process_group = destroy_process_group,
      .mwindow_set_group = ds_mwindow_set_group,
      .post_child_event = hook_post_child_event,
      .open_link = hook_open_link,
      .server_type = ds_server_type,
      .send_nack = hook_send_nack,
      .read_ack = ds_link_read_ack,
      .send_ack = ds_link_send_ack,
      .execute_session_file = ds_execute_session_file,
      .timeout_start = hook_timeout_start,
      .take_over_display = ds_take_over_display,
      .close_server = ds_close_server,
      .process_ended = hook_process_ended,
      .process_freed = hook_process_freed,
      .dump_screen = ds_dump_screen,
      .drop_process_events = drop_process_events,
      .post_event_to = post_event_to,
      .load_texts = hook_load_texts,
      .init_server = ds_init_server,
      .process_created = hook_process_created,
      .create_mwindow = ds_create_mwindow,
      .link_object = ds_link_object,
      .announce_process = hook_announce_process,
      .flush = hook_flush,
      .process_begun = hook_process_begun,
      .take_windows = hook_take_windows,
      .no_status_bar = hook_no_status_bar,
      .change_group = hook_change_group,
      .display_ids = hook_display_ids,
};

