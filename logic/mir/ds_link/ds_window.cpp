// The window requests of start-up, sessions and key-started processes:
// creating a main window, its title and its group, destroying a window's
// hold and linking an object to another process. A type-2 display has
// main-window messages with a sub-command in DsNtype; every other display
// gets the object messages. None of them is answered or flushed.
#include "logic/mir/ds_link/ds_link_int.h"

namespace {

bool type2() { return ds_link.type == 2; }

// A ChangeMainWindow with its sub-command, or a ChangeObject.
bool start_change(int32_t pid, int32_t window, int32_t subcommand) {
  if (!ds_link_up()) return false;
  if (type2()) {
    DsStartRequest(ds_rt, DS_ChangeMainWindow, pid, window);
    DsSetAttribute(ds_rt, DsNtype, subcommand);
  } else {
    DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
  }
  return true;
}

}  // namespace

int32_t ds_create_mwindow(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                          const int32_t* geometry) {
  if (!ds_link_up()) return 0;
  int32_t id = ds_next_object_id();
  if (type2()) {
    DsStartRequest(ds_rt, DS_CreateMainWindow, pid, id);
  } else {
    DsStartRequest(ds_rt, DS_CreateObject, pid, id);
    DsSetAttribute(ds_rt, DsNobjectType, DsCmwindow);
  }
  if (geometry && geometry[2]) {
    DsSetAttribute(ds_rt, DsNx, geometry[3]);
    DsSetAttribute(ds_rt, DsNy, geometry[4]);
  }
  DsSetAttribute(ds_rt, DsNiconic, geometry ? geometry[5] : 0);
  DsSetAttribute(ds_rt, DsNtitle, title ? title : "");
  DsSetAttribute(ds_rt, DsNmode, mode);
  DsSetAttribute(ds_rt, DsNflags, flags);
  DsSetAttribute(ds_rt, DsNdisplay, geometry ? geometry[8] : 0);
  DsSetAttribute(ds_rt, DsNprocessGroup, group);
  DsSendMessage(ds_rt);
  return id;
}

void ds_mwindow_set_title(int32_t pid, int32_t window, const char* title) {
  if (!start_change(pid, window, 42)) return;
  DsSetAttribute(ds_rt, DsNtitle, title ? title : "");
  DsSendMessage(ds_rt);
}

void ds_mwindow_set_group(int32_t pid, int32_t window, int32_t group) {
  if (!start_change(pid, window, 43)) return;
  DsSetAttribute(ds_rt, DsNprocessGroup, group);
  DsSendMessage(ds_rt);
}

void ds_destroy_window(int32_t pid, int32_t object) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, type2() ? DS_DestroyWindow : DS_DestroyObject, pid, object);
  DsSendMessage(ds_rt);
}

void ds_link_object(int32_t pid, int32_t owner, int32_t object) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_LinkObject, pid, object);
  DsSetAttribute(ds_rt, DsNprocess, owner);
  DsSendMessage(ds_rt);
}
