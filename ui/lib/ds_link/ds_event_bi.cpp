// The event built-ins and the 4GL event array: a program sees a display
// event (twelve words: type, target, ten fields) as an array of up to 12
// longs without the target. One table of element <- word pairs per event
// type serves both directions; list, tree and grid events carry 16-bit
// halves of a word in elements of their own.
#include <cstring>

#include "ui/lib/ds_link/ds_link_hooks.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// How an element takes its word: whole, or the low or high half with its
// sign.
enum half : uint8_t { WHOLE, LOW, HIGH };
struct pair {
  uint8_t element;
  uint8_t word;
  half part;
};
struct mapping {
  uint8_t count;
  pair pairs[11];
};

constexpr mapping k_button = {7, {{1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 5}, {6, 7}, {7, 8}}};
constexpr mapping k_motion = {6, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}};
constexpr mapping k_key = {7, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 7}, {6, 8}, {7, 6}}};
constexpr mapping k_five = {5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}};
constexpr mapping k_two = {2, {{1, 2}, {2, 3}}};
constexpr mapping k_one = {1, {{1, 2}}};
constexpr mapping k_three = {3, {{1, 2}, {2, 3}, {3, 4}}};
constexpr mapping k_four = {4, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}};
constexpr mapping k_list = {4, {{1, 2}, {2, 3}, {3, 4}, {4, 5, LOW}}};
constexpr mapping k_grid = {11,
                            {{1, 2},
                             {2, 3},
                             {3, 4},
                             {4, 5},
                             {5, 6},
                             {6, 7},
                             {7, 8},
                             {8, 9},
                             {9, 10},
                             {10, 11, LOW},
                             {11, 11, HIGH}}};

// The mapping of an event type; null for the types without one (they
// convert nothing, not even the type).
const mapping* mapping_of(int32_t type) {
  switch (type) {
    case DsEbuttonPress: case DsEbuttonRelease: case DsEbuttonDPress: return &k_button;
    case DsEmotionNotify: return &k_motion;
    case DsEkeyPress: return &k_key;
    case DsEmoveWindow: case DsEresizeWindow: case DsEenterNotify: case DsEleaveNotify: case DsEoleEvent:
    case DsEhelpEvent: return &k_five;
    case DsEmenuSelect: case DsEchangeFocus: case DsEtabSelect: case DsEioEvent: return &k_two;
    case DsEfieldSelect: case DsEsetFocus: case DsEtimerEvent: case DsEnavigatorEvent: return &k_one;
    case DsEscrollbarSelect: case DsEclientMessage: case DsEbucketMessage: case DsEprocess: case DsEsliderSelect:
    case DsEtermination: return &k_three;
    case DsEbuttonSelect: case DsEarmButton: case DsEdisarmButton: case DsEchannelEvent: return &k_four;
    case DsElistBoxSelect: case DsEtreeSelect: return &k_list;
    case DsEgridEvent: return &k_grid;
    default: return nullptr;
  }
}

int32_t sign16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }

}  // namespace

void event_to_array(int32_t* array, const int32_t* event) {
  const mapping* m = mapping_of(event[0]);
  if (!m) return;
  array[0] = event[0];
  for (int i = 0; i < m->count; i++) {
    const pair& p = m->pairs[i];
    uint32_t w = uint32_t(event[p.word]);
    array[p.element] = p.part == WHOLE ? int32_t(w) : p.part == LOW ? sign16(w) : sign16(w >> 16);
  }
}

void array_to_event(const int32_t* array, int32_t* event) {
  const mapping* m = mapping_of(array[0]);
  if (!m) return;
  event[0] = array[0];
  for (int i = 0; i < m->count; i++) {
    const pair& p = m->pairs[i];
    uint32_t v = uint32_t(array[p.element]);
    uint32_t& w = reinterpret_cast<uint32_t&>(event[p.word]);
    if (p.part == WHOLE)
      w = v;
    else if (p.part == LOW)
      w = (w & 0xFFFF0000u) | (v & 0xFFFFu);
    else
      w = (w & 0xFFFFu) | ((v & 0xFFFFu) << 16);
  }
}

namespace {

// The event array argument: its longs and count, or null (the accessor has
// stopped the process).
int32_t* event_array(int i, int32_t* count) {
  void* data = nullptr;
  int32_t sizes[4] = {};
  if (get_array_ref(arg(i), &data, SYMF_LONG, 1, sizes) != 0) return nullptr;
  *count = sizes[0];
  return static_cast<int32_t*>(data);
}

int take_event(int argc, bool take) {
  process_record* p = proces_header;
  int32_t words[DS_EVENT_WORDS];
  int got = take ? next_event(p, words) : peek_event(p, words);
  if (!got) {
    // The queue has set AWAIT_EVENT: the call runs again when an event
    // wakes the process.
    cpu.flags |= DS_RETRY | CPU_ENTRY;
    cpu_give_up();
    return 0;
  }
  cpu.flags &= ~uint32_t(DS_RETRY);
  if (argc == 1) {
    int32_t n = 0;
    int32_t* a = event_array(0, &n);
    if (!a) return 0;
    int32_t arr[DS_EVENT_WORDS] = {};
    event_to_array(arr, words);
    std::memcpy(a, arr, size_t(n < DS_EVENT_WORDS ? n : DS_EVENT_WORDS) * sizeof(int32_t));
  }
  if (take && (dbg_flags & DBG_dbgmulact)) log_printf("next.event() %d received event %s\n", p->pid, ds_event_name(words[0]));
  ret_lval(words[0]);
  return 0;
}

int bi_next_event(int argc) { return take_event(argc, true); }
int bi_peek_event(int argc) { return take_event(argc, false); }

int bi_pending_events(int) {
  ret_lval(proces_header ? pending_events(proces_header) : 0);
  return 0;
}

int bi_send_event(int argc) {
  int32_t pid = argc >= 1 ? get_lval_arg(arg(0)) : 0;
  if (argc != 2 || pid < 1) {
    ret_lval(0);
    return 0;
  }
  int32_t n = 0;
  int32_t* a = event_array(1, &n);
  if (!a) return 0;
  int32_t arr[DS_EVENT_WORDS] = {};
  std::memcpy(arr, a, size_t(n < DS_EVENT_WORDS ? n : DS_EVENT_WORDS) * sizeof(int32_t));
  int32_t words[DS_EVENT_WORDS] = {};
  array_to_event(arr, words);
  words[1] = pid;
  ret_lval(post_process_event(words));
  return 0;
}

// Acts as a signal of the display server would: no check beyond what the
// signals themselves make (a start needs the user's exec_perms).
int bi_send_signal(int argc) {
  int32_t v[3] = {};
  for (int i = 0; i < 3 && i < argc; i++) v[i] = get_lval_arg(arg(i));
  DsReadSignal(v[0], v[1], v[2]);
  return 0;
}

int bi_select_event_input(int argc) {
  process_record* p = proces_header;
  if (argc < 2 || !p) return 0;
  int32_t window = get_lval_arg(arg(0));
  int32_t mask = get_lval_arg(arg(1));
  if (window != 0) {
    ds_set_event_mask(p->pid, window, mask);
    return 0;
  }
  // Window 0 is the process's own selection: bit 0x10000 a flag of its
  // own, bit 0x20000 the socket built-ins' I/O events.
  if (mask & 0x10000)
    ds_of(p)->flags |= DS_PROC_SELECT_BIT16;
  else
    ds_of(p)->flags &= ~DS_PROC_SELECT_BIT16;
  ds_sio_select_io_events(p, (mask & 0x20000) != 0);
  return 0;
}

const builtin_impl event_builtins[] = {
    {"next.event", bi_next_event},
    {"peek.event", bi_peek_event},
    {"pending.events", bi_pending_events},
    {"send.event", bi_send_event},
    {"send.signal", bi_send_signal},
    {"select.event.input", bi_select_event_input},
    {nullptr, nullptr},
};

}  // namespace

void ds_event_register_builtins() { builtin_install_list(event_builtins); }
