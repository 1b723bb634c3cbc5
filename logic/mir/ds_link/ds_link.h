// The display link's connection: the settings the link keeps for the whole
// run and the thin wrappers around the protocol library's connect and
// acknowledgements that the start-up calls (through the VM's display hooks,
// ds_link_hooks).
//
// Settings: the display type (0 a handed-over connection, 1 qz, 2 qo, 5 no
// display; -1 before the link is opened; the reply to the start request may
// change it), the link mode (0 named pipes, 2 handed over, 4 null device),
// the Unicode setting (-dsunicode) and the link state (0 closed, 1 up, -1
// lost; the lost-connection callback sets -1).
//
// The run time's end of the link is the protocol library's global ds_rt.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_hooks.h"

struct ds_link_settings {
  int type = -1;
  int mode = 0;
  int unicode = 0;
  int state = 0;
};
extern ds_link_settings ds_link;

// Opens the link: true when it is open. A type below 1 is a handed-over
// connection (type 0, mode 2); other types and modes are kept as given. The
// streams' waits for the named pipes and the acknowledgement take
// ds_max_wait seconds (1 to 3000, else 30); the library's error callback is
// the one given.
bool ds_open_link(int argc, char** argv, char** envp, int type, int mode, void (*fatal_error)(const char* text));
// "O.K." to the other side.
void ds_link_send_ack();
// A negative acknowledgement: the text formatted into 544 bytes, with a
// newline added when it does not end in one; sent once.
void ds_link_send_nack(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The other side's acknowledgement: 0 for "O.K.", else -1.
int ds_link_read_ack();
// The lost-connection callback: the link state becomes -1.
void ds_link_lost();
int ds_server_type();
void ds_flush();

// The link's part of the VM's display hooks: open_link, server_type,
// send_nack, read_ack and send_ack; every other slot is null (the VM's
// default). The program's entry installs it.
const mr_ds_hooks& ds_link_hooks();
