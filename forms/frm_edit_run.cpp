// The field editor for a process: its state in the process's forms block
// (data_input_step, re-run), a whole edit in place (ds_data_input), the
// field shown again (data_input_redisplay), and the screen table over the
// display link.
#include <cstring>
#include <vector>

#include "forms/frm_edit.h"
#include "forms/frm_model.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

process_record* process_of(int32_t pid) {
  return proces_header && proces_header->pid == pid ? proces_header : find_process(pid);
}

// ---- the screen table over the display link ----
void ds_cursor(int32_t pid, int32_t window, int on) {
  if (on)
    ds_cwindow_cursor_on(pid, window);
  else
    ds_cwindow_cursor_off(pid, window);
}
void ds_write(int32_t pid, int32_t window, const char* text, int32_t n, int32_t attribute) {
  if (attribute) ds_cwindow_attr_on(pid, window, attribute);
  ds_cwindow_write(pid, window, text, n);
  if (attribute) ds_cwindow_attr_off(pid, window, attribute);
}
void ds_update(int32_t pid, int32_t window) { ds_update_window(pid, window); }
void ds_keyboard(int32_t pid, int32_t display, int32_t rtl) { ds_set_keyboard_lang(pid, display, rtl); }
void ds_message(int32_t, const char* text) { start_message_process("%s", text); }
void ds_warning(int32_t pid, int32_t level, const char* text) { ds_send_message(pid, level, "%s", text); }
int ds_next(int32_t pid, int32_t* words) {
  // The event taken becomes the process's current event.
  process_record* p = process_of(pid);
  // A process stopped in the debugger edits the debugger's command line:
  // its events come from the debugger's group only.
  if (!p || !ds_next_input_event(p, words)) return 0;
  std::memcpy(ds_of(p)->taken_event, words, sizeof ds_of(p)->taken_event);
  return 1;
}
void ds_area_begin(int32_t pid, int32_t window, int32_t line, int32_t column, int32_t width) {
  ds_field_area_begin(pid, window, line, column, 1, width);
}
void ds_debug_reset(int32_t pid) {
  if (process_record* p = process_of(pid)) mr_dbg_reset_state(p);
}

const di_screen k_display = {ds_cursor,         ds_cwindow_goto, ds_cwindow_set_mode, ds_write,
                             ds_update,         ds_keyboard,     ds_cwindow_bell,     ds_message,
                             ds_warning,        ds_next,         ds_area_begin,       ds_field_area_end,
                             ds_debug_reset};

// ---- buffers ----
// Sizes of the buffers for a capacity: two texts, shown, three lists (wide
// characters) and widths and positions (16 bits).
size_t buffer_bytes(uint16_t cap) { return size_t(cap) * (6 * sizeof(di_wc) + 2 * sizeof(uint16_t)); }

void carve(data_input_state* s, uint8_t* at, uint16_t cap) {
  auto wide = [&] {
    auto* w = reinterpret_cast<di_wc*>(at);
    at += size_t(cap) * sizeof(di_wc);
    return w;
  };
  s->text = wide();
  s->start_text = wide();
  s->shown = wide();
  s->allowed = wide();
  s->forbidden = wide();
  s->leading_end = wide();
  s->widths = reinterpret_cast<uint16_t*>(at);
  at += size_t(cap) * sizeof(uint16_t);
  s->positions = reinterpret_cast<uint16_t*>(at);
  s->capacity = s->allowed_capacity = s->forbidden_capacity = s->leading_end_capacity = cap;
}

// Keeps the lists' contents when buffers grow after the options were read.
void move_lists(data_input_state* s, const data_input_state& old) {
  if (!old.allowed) return;
  std::memcpy(s->allowed, old.allowed, size_t(old.allowed_capacity) * sizeof(di_wc));
  std::memcpy(s->forbidden, old.forbidden, size_t(old.forbidden_capacity) * sizeof(di_wc));
  std::memcpy(s->leading_end, old.leading_end, size_t(old.leading_end_capacity) * sizeof(di_wc));
}

// The process's pool: buffers kept and reused while large enough.
bool pool_reserve(void* owner, data_input_state* s, uint16_t cap) {
  if (s->text && s->capacity >= cap) return true;
  auto* p = static_cast<process_record*>(owner);
  auto* at = static_cast<uint8_t*>(proc_alloc(p, int32_t(buffer_bytes(cap))));
  if (!at) return false;
  data_input_state old = *s;
  carve(s, at, cap);
  move_lists(s, old);
  return true;
}

// The caller's vector, for ds_data_input.
bool vector_reserve(void* owner, data_input_state* s, uint16_t cap) {
  if (s->text && s->capacity >= cap) return true;
  auto* v = static_cast<std::vector<uint64_t>*>(owner);
  std::vector<uint64_t> fresh(buffer_bytes(cap) / sizeof(uint64_t) + 1);
  data_input_state old = *s;
  carve(s, reinterpret_cast<uint8_t*>(fresh.data()), cap);
  move_lists(s, old);
  v->swap(fresh);
  return true;
}

data_input_state* state_of(process_record* p) {
  frm_block* b = frm_block_make(p);
  if (!b) return nullptr;
  if (!b->edit) b->edit = static_cast<data_input_state*>(proc_alloc(p, int32_t(sizeof(data_input_state))));
  return b->edit;
}

void set_identity(data_input_state* s, process_record* p) {
  s->pid = uint32_t(p->pid);
  // In the debugger, clicks in other windows (its source window) end the
  // edit instead of being dropped.
  bool debugger_mode = false;
  s->gid = uint32_t(ds_event_group_id(p, &debugger_mode));
  s->debugger = debugger_mode ? 1 : 0;
  s->main_window = ds_of(p)->ids[2];
  s->areas = (ds_link.flags & 0x10) != 0;
}

}  // namespace

const di_screen& di_display_screen() { return k_display; }

int data_input_step_on(const di_screen* io, const di_request& r, char* out, int32_t* end_key) {
  process_record* p = proces_header;
  data_input_state* s = p ? state_of(p) : nullptr;
  if (!s) return DI_R_ACCEPTED;
  if (io == &k_display && ds_remote_field_input()) {
    s->pid = uint32_t(p->pid);
    s->window = uint32_t(r.window);
    s->io = io;
    s->remote = 1;
    int32_t key = 0;
    if (r.out_size) out[0] = 0;
    int result = data_input_remote(r.window, r.line, r.column, out, int32_t(r.out_size), r.start ? r.start : "",
                                   r.minl, r.maxl, r.maxbytes, r.options ? r.options : "", &key);
    if (end_key) *end_key = key;
    if (result == DI_R_SERVER_ACCEPTED && key == 856) {
      // The debug key typed into the server's field, as the local editor
      // takes it: the process stops at its next line, the field starts anew.
      mr_dbg_reset_state(p);
      return DI_R_RESTART;
    }
    return result;
  }
  s->remote = 0;
  if (!(cpu.flags & DS_RETRY)) {
    set_identity(s, p);
    di_storage storage{pool_reserve, p};
    if (!data_input_begin(s, io, &storage, r)) return DI_R_ACCEPTED;
  }
  int result = 1;
  if (!(s->flags & DI_SHOW)) {
    result = data_input_events(s);
    if (result == DI_R_GOES_ON || result == DI_R_NO_EVENT || result == DI_R_CURSOR_MOVED) {
      cpu.flags |= DS_RETRY | AWAIT_EVENT;
      if (result == DI_R_NO_EVENT) {
        cpu_give_up();
        return DI_R_NO_EVENT;
      }
      data_input_draw(s, false);
      return DI_R_GOES_ON;
    }
  }
  cpu.flags &= ~uint32_t(DS_RETRY);
  result = data_input_end(s, result, out, r.out_size);
  if (end_key) *end_key = s->end_key;
  return result;
}

int data_input_step(int32_t window, int32_t line, int32_t column, char* out, size_t out_size, const char* start,
                    int32_t minl, int32_t maxl, int32_t maxbytes, const char* options, int32_t* end_key) {
  di_request r{window, line, column, start, minl, maxl, maxbytes, options, out_size};
  return data_input_step_on(&k_display, r, out, end_key);
}

int32_t ds_data_input_on(const di_screen* io, const di_request& r, char* out) {
  data_input_state s{};
  std::vector<uint64_t> buffers;
  di_storage storage{vector_reserve, &buffers};
  if (proces_header) set_identity(&s, proces_header);
  if (!data_input_begin(&s, io, &storage, r)) return 0;
  s.flags |= DI_CURSOR_ON;
  io->cursor(int32_t(s.pid), int32_t(s.window), 1);
  // The screen's wait: the display's input in place; a screen of another
  // kind has nothing to wait on, and the edit ends as it stands.
  auto wait = [&] { return io == &k_display ? ds_wait_display_input() : 0; };
  if (!(s.flags & DI_SHOW)) {
    for (;;) {
      int result = data_input_events(&s);
      if (result == DI_R_ACCEPTED) break;
      if (result == DI_R_GOES_ON || result == DI_R_CURSOR_MOVED) data_input_draw(&s, false);
      if (result == DI_R_NO_EVENT && !wait()) break;
    }
  }
  data_input_end(&s, 0, out, r.out_size);
  return s.end_key;
}

int32_t ds_data_input(char* out, size_t out_size, const char* start, int32_t minl, int32_t maxl, int32_t maxbytes,
                      const char* options, int32_t window, int32_t line, int32_t column) {
  di_request r{window, line, column, start, minl, maxl, maxbytes, options, out_size};
  return ds_data_input_on(&k_display, r, out);
}

void data_input_redisplay() {
  process_record* p = proces_header;
  frm_block* b = frm_block_of(p);
  if (!b || !b->edit || !b->edit->io) return;
  data_input_state* s = b->edit;
  if (s->remote) {
    ds_field_input_cancel(int32_t(s->pid), int32_t(s->window));
    cpu.flags |= DS_RESTART | DS_RETRY;
    return;
  }
  // A refused text goes on being edited: its field is announced again.
  data_input_area(s);
  data_input_draw(s, false);
  if (!(s->flags & DI_CURSOR_ON)) {
    s->io->cursor(int32_t(s->pid), int32_t(s->window), 1);
    s->flags |= DI_CURSOR_ON;
    s->io->update(int32_t(s->pid), int32_t(s->window));
  }
  s->io->set_mode(int32_t(s->pid), int32_t(s->window), 2);
  cpu.flags |= DS_RETRY;
}
