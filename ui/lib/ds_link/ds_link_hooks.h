// The display link's hooks: the one service below it that it reaches
// without naming its library, the built-ins' socket I/O events, which
// select.event.input switches.
//
// Installation: ds_link_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. Use: the inline wrappers below.
#pragma once

struct process_record;

struct ds_sio_hooks {
  // The socket built-ins' I/O events of process p selected (on) or not
  // (select.event.input of window 0, bit 0x20000). Default: nothing.
  void (*select_io_events)(const process_record* p, bool on);
};

struct ds_link_hooks {
  const ds_sio_hooks* sio;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void ds_link_hooks_install(const ds_link_hooks& h);

struct ds_link_hook_tables {
  ds_sio_hooks sio;
};
extern ds_link_hook_tables ds_link_hook_live;

inline void ds_sio_select_io_events(const process_record* p, bool on) {
  ds_link_hook_live.sio.select_io_events(p, on);
}
