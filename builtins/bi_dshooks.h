// What the process built-ins need of the display link: filing events on a
// process's queue, the display process groups, moving a main window into a
// group and switching a form's fields active or inactive.
//
// The display link fills this table when it starts (bi_ds_set_hooks); until
// then, and in a run time without a display server, the defaults hold: an
// event has no queue to go to and is dropped (0), there are no display
// groups (null), and window and form requests do nothing.
#pragma once

#include <cstdint>

struct ds_process_group;

inline constexpr int DS_EVENT_WORDS = 12;
inline constexpr int32_t DsNtimerEvent = 16;  // word 1 the process id, word 2 the timer id

struct bi_ds_hooks {
  // post_process_event: files the event on its target's queue and wakes the
  // target; the target, or 0 when the event was dropped.
  int32_t (*post_process_event)(const int32_t* words);
  // get_process_group: the group record of (pid, group), created when pid
  // equals group; null when there is none.
  ds_process_group* (*get_process_group)(int32_t pid, int32_t group);
  // destroy_process_group: one use of the group less.
  void (*destroy_process_group)(int32_t group);
  // ds_mwindow_set_group: moves a main window of the process into a group.
  void (*mwindow_set_group)(int32_t pid, int32_t window, int32_t group);
  // set_field_attributes: 1 the form's fields become active, 2 inactive.
  void (*set_field_attributes)(void* form, int mode);
};

// Null entries keep their defaults.
void bi_ds_set_hooks(const bi_ds_hooks& h);
const bi_ds_hooks& bi_ds_get_hooks();
