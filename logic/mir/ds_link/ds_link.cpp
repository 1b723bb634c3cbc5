// The display link's connection wrappers and its part of the VM's hooks.
#include "logic/mir/ds_link/ds_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_stop.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_conn.h"

// Connects the run time to the display through the global ds_rt and offers the same operations to
// the VM as a table of hooks. ds_open_link records the settings in ds_link and installs the
// upcalls before it connects; ds_link_lost, handed over with the connect, later marks the link as
// lost.
ds_link_settings ds_link;

namespace {

// Class 8 while synchronising ends the current 4GL process.
void end_process(int32_t, const char* text) { process_fatal_error("%s", text); }
const ds_upcalls link_upcalls = {nullptr, end_process};

int32_t max_wait_seconds() { return res_ds_max_wait >= 1 && res_ds_max_wait <= 3000 ? res_ds_max_wait : 30; }

int hook_open_link(int argc, char** argv, char** envp, int kind, int mode) {
  return ds_open_link(argc, argv, envp, kind, mode, ds_fatal_error_handler) ? 1 : 0;
}
// The text goes through "%s", so percent signs in it are not taken as conversions.
void hook_send_nack(const char* text) { ds_link_send_nack("%s", text ? text : ""); }

}  // namespace

bool ds_open_link(int argc, char** argv, char** envp, int type, int mode, void (*fatal_error)(const char* text)) {
  if (type < 1) {
    type = 0;
    mode = 2;
  }
  ds_link.type = type;
  ds_link.mode = mode;
  ds_link.unicode = ds_unicode ? 1 : 0;
  ds_rt.max_wait_s = max_wait_seconds();
  // Installed before the connect, so that end_process is already in place while the connection is
  // being set up.
  DsInstallUpcalls(ds_rt, &link_upcalls);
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
    // A text that fills the buffer, 543 characters, gives up its last one for the newline.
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

const mr_ds_hooks& ds_link_hooks() {
  // Built once, on the first call, so the reference stays valid for later use.
  static const mr_ds_hooks hooks = [] {
    mr_ds_hooks h{};
    h.open_link = hook_open_link;
    h.server_type = ds_server_type;
    h.send_nack = hook_send_nack;
    h.read_ack = ds_link_read_ack;
    h.send_ack = ds_link_send_ack;
    return h;
  }();
  return hooks;
}
