// Helpers shared by the display link's own files; nothing outside the folder
// includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "general/lib/al_1/al_stream.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_list.h"

#define DS_LINK_HERE __FILE__, __LINE__

// A queue item: the list links first (the queues link through them).
struct ds_event_item {
  ds_event_item* next;
  ds_event_item* prev;
  int32_t event[DS_EVENT_WORDS];
  ds_attr_block* ext;  // an extended event's attributes, or null
};

struct ds_process_group {
  int32_t id;  // the key of the group table
  ds_process_group* next;
  ds_process_group* prev;
  DsLlist* queue;
  int32_t uses;
  int32_t keymap;    // key presses for the group go through the keymap
  DsLlist* blocked;  // its processes that block on display input
};

// The liveness check: period in seconds (0 off), the time of the last
// message (timer clock), the handler and the periodic timer.
struct ds_liveness {
  int32_t period = 0;
  int64_t last_ms = 0;
  void (*handler)() = nullptr;
  uint32_t timer = 0;
};
extern ds_liveness ds_live;

// The cpu flags of a process: the live register block's for the running
// one, its saved ones otherwise.
inline uint32_t ds_proc_flags(const process_record* p) { return p == proces_header ? cpu.flags : p->regs.flags; }
inline void ds_set_proc_flags(process_record* p, uint32_t set, uint32_t clear) {
  if (p == proces_header) {
    cpu.flags = (cpu.flags | set) & ~clear;
    return;
  }
  p->regs.flags = (p->regs.flags | set) & ~clear;
  sched_saved_flags_changed(p);
}

// DsSendSync's two upward calls: the dispatcher, and the end of the process
// that a fatal error names.
extern const ds_upcalls ds_link_upcalls;

// Files an item by its type: true when it was filed, else it is freed.
// (DsAppendToEventQueue answers the target, which is 0 for group 0 too.)
bool ds_append_event(ds_event_item* item);
// Files an event the dispatcher read, its twelve words and an extended
// event's attributes (taken over; null for a plain event): the bridge's
// requests and DLL events are answered, a key press for a group that uses
// the keymap goes through it, and whom something was filed for is woken.
// True when something was filed.
bool ds_file_event(const int32_t* words, ds_attr_block* ext);
// The processes of the event types that go to a process's own queue.
bool ds_process_event_type(int32_t type);

// The events a process waiting for one counts: its own queue and its
// group's, only the group's in debugger mode.
int ds_events_waiting(process_record* p);

// The keymap's part of a key press for a group: true when a binding took
// it (*filed then whether it filed key presses for the group).
bool ds_keymap_take(ds_event_item* item, bool* filed);
void ds_keymap_clear();

// Starts an object as a process of its own display group, as sessions and
// key bindings do: with the initial process current, a main window for it
// (moved into the new group), the initial process's hold given up and its
// own main window back. The window's title, the object to start; args:
// null or a null-terminated list.
process_record* ds_start_in_own_group(const char* title, const char* object, const char* const* args,
                                      const int32_t* geometry);

// Reads one line of a text file (LF or CR LF): false at the end. A line of
// more than limit bytes is read whole and marked too long.
bool ds_read_line(al_stream* s, std::string* line, size_t limit, bool* too_long);

// One line of a keymap file ("key:kind:value", "key:string:\"text\"") into
// the keymap: the key's old binding goes; a line it cannot read binds
// nothing. For keymap_load and the fuzz target.
void ds_keymap_load_line(const std::string& line);
// One line of the session file, lower-cased: the object, the window's
// geometry (ds_start_in_own_group's words: -geom X Y sets 2 to 4, -iconic
// 5) and the arguments. False for a line without an object ('#' ends a
// line). For the session start and the fuzz target.
struct ds_session_line {
  std::string object;
  int32_t geometry[9] = {0, 1};
  std::vector<std::string> args;
};
bool ds_parse_session_line(std::string line, ds_session_line* out);

// For ds_link_reset: forgets the groups and the keymap; the object counter.
void ds_queue_reset();
void ds_input_reset();
