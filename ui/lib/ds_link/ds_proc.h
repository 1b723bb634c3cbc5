// The display link's block of a 4GL process (process_record::ds): its
// reply record and event queue, its current event, its display group and
// its place in the group's list of processes blocked on display input, the
// display objects it owns or took over, its status bar and the windows its
// output goes to.
//
// Ownership: the block is the display link's alone; it comes from the
// process's pool, made by ds_of on first use (the creation hooks make it
// for every process: process_begun) and it goes with the pool;
// process_freed gives its use of the display group back and clears the
// slot. The reply record and queue hang from it (process_created), and the
// first phase of the end (process_ended) frees them.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

struct DsLlist;
struct ds_attr_block;
struct ds_process_group;
struct ds_reply_record;

// Bits of ds_proc_block::flags.
enum : uint32_t {
  DS_PF_STATUS_BAR = 0x1,   // the main window has a status bar
  DS_PF_STATUS_ON = 0x2,    // status texts are shown
  DS_PF_STATUS_DUE = 0x4,   // its status texts must be sent when it runs (every created process)
  DS_PF_FIELD_SET = 0x8,    // a field set since status went on
};

struct ds_proc_block {
  ds_reply_record* reply;      // its replies; null before process_created
  DsLlist* event_queue;        // its own display events; null after its end
  ds_attr_block* ext_event;    // the attributes of the event it took last
  ds_process_group* group;     // its display group, while it uses one
  // Links in its group's list of processes blocked on display input.
  ds_proc_block* group_block_next;
  ds_proc_block* group_block_prev;
  int32_t taken_event[12];     // the event it took last
  uint32_t ids[4];             // parent's ids taken over, [2] the main window, [3] shown by pstat
  uint32_t flags;              // DS_PF_* and DS_PROC_SELECT_BIT16
  uint32_t next_id;            // DsAllocPID: its next display id, from 1
  // The start flag word: 0 when made; start_message_process clears bit 2
  // of its caller's while it creates the message program, and puts it back.
  uint32_t start_flags;
  int32_t current_mwindow;     // the parent of new character windows; 0: its own main window
  int32_t current_cwindow;     // where #output writes; 0: none
  char status_texts[5][STATUS_TEXT_SIZE];  // status field n is text n - 1, at most 15 columns
};

// The block of p, made (zeroed, display ids from 1) on first use; null only
// without a process. A block is state the link keeps beside the record, so
// a const record may get one. Cost: one test after the first call.
ds_proc_block* ds_of(const process_record* p);
// The block of p, or null when it has none.
inline ds_proc_block* ds_find(const process_record* p) { return p ? p->ds : nullptr; }
