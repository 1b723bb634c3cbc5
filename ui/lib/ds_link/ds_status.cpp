// The status bar: five texts per process, shown in its main window. The
// processes that share a main window take turns: the scheduler re-sends a
// process's texts (status_refresh) when it runs after another one changed
// the bar. Field 1 always shows the session code of a menu, else the
// process's name.
#include <cstring>

#include "charsets/tss_width.h"
#include "general/lib/al_1/al_user.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

constexpr int32_t k_columns = 15;
constexpr size_t k_compare = 60;

int32_t main_window(const process_record* p) { return int32_t(ds_of(p)->ids[2]); }

const char* field1_text(const process_record* p) { return p->session[0] == 'm' ? p->session : p->object; }

// The text cut to the field's width, with the ghostend mark for a
// character that does not fit whole.
void fit(char* out, const char* text) {
  int ghost = al_settings.ghostend && al_settings.ghostend[0] ? al_settings.ghostend[0] : ' ';
  char* end = nullptr;
  TSSmbs_fit_width(out, text, int32_t(std::strlen(text)), STATUS_TEXT_SIZE, k_columns, &end, ghost, 0);
  out[STATUS_TEXT_SIZE - 1] = 0;
}

void send_field(process_record* p, int n) {
  if (main_window(p)) ds_set_status_field(p->pid, main_window(p), n - 1, ds_of(p)->status_texts[n - 1]);
}

void set_on(process_record* p, bool on) {
  if (on)
    ds_of(p)->flags |= 0x2;
  else
    ds_of(p)->flags &= ~uint32_t(0x2 | 0x8);
}

// status.on / status.off: the current process only, or every process of
// its main window. Display type 4 is left alone.
void switch_status(int argc, bool on) {
  process_record* me = proces_header;
  if (!me || ds_link.type == 4) return;
  bool only_me = argc >= 1 && get_lval_arg(arg(0)) != 0;
  if (only_me || !main_window(me)) {
    set_on(me, on);
    return;
  }
  struct ctx {
    int32_t window;
    bool on;
  } c{main_window(me), on};
  for_each_process(
      [](process_record* p, void* a) {
        auto* c = static_cast<ctx*>(a);
        if (main_window(p) == c->window) set_on(p, c->on);
      },
      &c);
}

// The text of a status argument: a long selects a status text, anything
// else is the text (a double formatted).
void status_arg(const symbol* s, char* buf, int32_t size, const char** text, int32_t* number) {
  *text = nullptr;
  *number = 0;
  if ((s->flags & SYMF_LONG) && !(s->flags & SYMF_ARRAY)) {
    *number = get_lval_arg(s);
    return;
  }
  if (acc_sval(s, buf, size, 1 | 2, "status") >= 0) *text = buf;
}

int bi_status_on(int argc) {
  switch_status(argc, true);
  return 0;
}
int bi_status_off(int argc) {
  switch_status(argc, false);
  return 0;
}
int bi_status_mess(int argc) {
  if (argc < 1 || !proces_header) return 0;
  char buf[256];
  const char* text;
  int32_t number;
  status_arg(arg(0), buf, sizeof buf, &text, &number);
  status_set(proces_header, 2, text, number);
  return 0;
}
int bi_status_field(int argc) {
  if (argc < 2 || !proces_header) return 0;
  char buf[256];
  const char* text;
  int32_t number;
  status_arg(arg(1), buf, sizeof buf, &text, &number);
  status_set(proces_header, get_lval_arg(arg(0)), text, number);
  return 0;
}

const builtin_impl status_builtins[] = {
    {"status.on", bi_status_on},
    {"status.off", bi_status_off},
    {"status.mess", bi_status_mess},
    {"status.field", bi_status_field},
    {nullptr, nullptr},
};

}  // namespace

void status_set(process_record* p, int32_t n, const char* text, int32_t number) {
  // Everything waits while status is off: a text set then would be sent
  // at once to a bar that does not show this process.
  if (!p || !(ds_of(p)->flags & 0x2)) return;
  ds_of(p)->flags |= 0x8;
  if (n < 1 || n > 5) return;
  if (n == 1) {
    text = field1_text(p);
  } else if (!text) {
    text = status_text(number);
    if (!text) text = "";
  }
  char cut[STATUS_TEXT_SIZE];
  fit(cut, text);
  if (std::strncmp(ds_of(p)->status_texts[n - 1], cut, k_compare) == 0) return;
  std::memcpy(ds_of(p)->status_texts[n - 1], cut, STATUS_TEXT_SIZE);
  if (main_window(p)) {
    send_field(p, int(n));
    DsFlush(ds_rt);
  }
}

void status_refresh(process_record* p) {
  if (!p) return;
  int first = 1;
  if (!ds_of(p)->status_texts[0][0]) {
    fit(ds_of(p)->status_texts[0], field1_text(p));
    send_field(p, 1);
    first = 2;
  }
  if (main_window(p)) {
    for (int n = first; n <= 5; n++) send_field(p, n);
    DsFlush(ds_rt);
  }
  // The others of this window show theirs again when they run.
  struct ctx {
    process_record* me;
    int32_t window;
  } c{p, main_window(p)};
  if (c.window)
    for_each_process(
        [](process_record* q, void* a) {
          auto* c = static_cast<ctx*>(a);
          if (q != c->me && main_window(q) == c->window) ds_of(q)->flags |= 0x4;
        },
        &c);
  ds_of(p)->flags &= ~uint32_t(0x4);
}

void status_set_window_type(process_record* p) {
  if (p && main_window(p)) ds_mwindow_set_state(p->pid, main_window(p), (ds_of(p)->flags & 0x1) ? 1 : 0);
}

void ds_status_register_builtins() { builtin_install_list(status_builtins); }
