// The window requests: creating and changing main windows, mapping,
// raising, updating and destroying windows, their queries, status fields
// and the screen dump. A type-2 display has main-window and window messages
// with a sub-command in DsNtype; every other display gets the object
// messages with DsNsetState and object attributes. Requests without an
// answer are not flushed unless they say so; blocking queries wait in place,
// re-run queries through ds_wait_rerun.
#include <cstring>

#include "charsets/tss_bidi.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_cpu.h"

namespace {

// The type is the one ds_init_server stored: the server's own, or 5 when it starts without a
// server, which therefore counts as an object-message display here.
bool type2() { return ds_link.type == 2; }

// A ChangeMainWindow with its sub-command, or a ChangeObject.
bool start_change(int32_t pid, int32_t window, int32_t subcommand) {
  // False means that no request was started, so the caller must return without adding attributes.
  // After true the request is still open in ds_rt, and the caller adds its attributes and sends
  // it.
  if (!ds_link_up()) return false;
  if (type2()) {
    DsStartRequest(ds_rt, DS_ChangeMainWindow, pid, window);
    DsSetAttribute(ds_rt, DsNtype, subcommand);
  } else {
    // The sub-command is dropped here: on these displays the attributes the caller adds are what
    // tell the server which change is meant.
    DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
  }
  return true;
}

// A ChangeWindow with its sub-command, or a ChangeObject with a state.
bool start_window_change(int32_t pid, int32_t window, int32_t subcommand, int32_t state) {
  if (!ds_link_up()) return false;
  if (type2()) {
    DsStartRequest(ds_rt, DS_ChangeWindow, pid, window);
    DsSetAttribute(ds_rt, DsNtype, subcommand);
  } else {
    DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
    // State 0 stands for no state change and leaves DsNsetState out; ds_set_event_mask relies on
    // this, as its change is carried by the mask attribute alone.
    if (state) DsSetAttribute(ds_rt, DsNsetState, state);
  }
  return true;
}

// A GetMainWindow (GetWindow for window) with its sub-command, or a
// GetObject.
bool start_query(int32_t pid, int32_t window, int32_t subcommand, bool window_query = false) {
  if (!ds_link_up()) return false;
  if (type2()) {
    DsStartRequest(ds_rt, window_query ? DS_GetWindow : DS_GetMainWindow, pid, window);
    DsSetAttribute(ds_rt, DsNtype, subcommand);
  } else {
    // A GetObject names no sub-command, so callers list the attributes they want back, each with a
    // placeholder value such as 0. On a type-2 display the sub-command alone selects most answers.
    DsStartRequest(ds_rt, DS_GetObject, pid, window);
  }
  return true;
}

// For requests that should reach the server now. Plain DsSendMessage ends the message but leaves
// the flush to a later call.
void send_flush() {
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
}

// Reads one number from the reply that pid has just received, so it belongs after a successful
// wait. The result of DsGetReplyAttribute is not passed on; a caller that must tell an absent
// attribute apart has to call that function itself, as reply_longs does.
int32_t reply_number(int32_t pid, int32_t id) {
  ds_value v;
  DsGetReplyAttribute(pid, id, &v);
  return v.number;
}

// Copies a long array of the reply into values, at most capacity of them:
// the count copied.
int32_t reply_longs(int32_t pid, int32_t id, int32_t* values, int32_t capacity) {
  ds_value v;
  if (!DsGetReplyAttribute(pid, id, &v) || !v.ptr || v.length <= 0) return 0;
  // Whichever is smaller wins: a reply of 20 longs with a capacity of 17 copies 17 and returns 17,
  // so the caller does not learn that more were sent.
  int32_t n = v.length < capacity ? v.length : capacity;
  if (n > 0) std::memcpy(values, v.ptr, size_t(n) * sizeof(int32_t));
  return n;
}

// A blocking query's request goes out and its answer is waited for in
// place: 1 when it is there.
int ask(int32_t pid) { return ds_wait_in_place(pid) == 1 ? 1 : -1; }

// The attributes of the size info of a main window for other displays,
// read back in this order.
constexpr int32_t k_mwindow_info[17] = {DsNmode,    DsNflags,      DsNbackground, DsNprocessGroup, DsNrows,
                                        DsNcolumns, DsNminRows,    DsNminColumns, DsNmaxRows,      DsNmaxColumns,
                                        DsNwidth,   DsNheight,     DsNminWidth,   DsNminHeight,    DsNmaxWidth,
                                        DsNmaxHeight, DsNdisplay};

// The queries a re-run wait sends, with their arguments.
struct query {
  int32_t pid;
  int32_t window;
  int32_t flags;   // size flags of a size query
  int32_t mode;    // the window's mode (other displays' size query)
  int32_t type;    // the object type (other displays' window info)
};

void build_mode_flags(const query* q) {
  start_query(q->pid, q->window, 39);
  if (!type2()) {
    DsSetAttribute(ds_rt, DsNmode, 0);
    DsSetAttribute(ds_rt, DsNflags, 0);
  }
}

// The answer comes back under different attributes, DsNobject on type 2 and DsNwindow elsewhere;
// ds_mwindow_get_window makes the matching choice when it reads.
void build_get_window(const query* q) {
  start_query(q->pid, q->window, 21);
  if (!type2()) DsSetAttribute(ds_rt, DsNwindow, 0);
}

void build_mwindow_info(const query* q) {
  start_query(q->pid, q->window, 46);
  if (!type2())
    for (int32_t id : k_mwindow_info) DsSetAttribute(ds_rt, id, 0);
}

void build_size(const query* q) {
  start_query(q->pid, q->window, 30);
  if (!type2()) {
    // The attributes asked for must be the ones read_size looks up later, so both go through
    // ds_size_attribute. With mode 1 and flags 0x180 the request names DsNcolumns and DsNrows; a
    // dimension without a flag bit yields 0 and is left out.
    int32_t w = ds_size_attribute(q->mode, q->flags, false);
    int32_t h = ds_size_attribute(q->mode, q->flags, true);
    if (w) DsSetAttribute(ds_rt, w, 0);
    if (h) DsSetAttribute(ds_rt, h, 0);
    // The mode is requested along with the size so that read_size can work out the attribute names
    // from the reply alone, without the query that was sent.
    DsSetAttribute(ds_rt, DsNmode, 0);
  }
  DsSetAttribute(ds_rt, DsNflags, q->flags);
}

void build_window_info(const query* q) {
  start_query(q->pid, q->window, 46, true);
  if (!type2()) {
    DsSetAttribute(ds_rt, DsNparent, 0);
    DsSetAttribute(ds_rt, DsNobjectType, 0);
    const int32_t gw[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth};
    const int32_t cw[] = {DsNrow, DsNcolumn, DsNrows, DsNcolumns};
    // Only the geometry attributes of the window's own kind are requested, which is why q->type
    // has to be known before this is built for a display other than type 2.
    if (q->type == DsCgwindow)
      for (int32_t id : gw) DsSetAttribute(ds_rt, id, 0);
    else
      for (int32_t id : cw) DsSetAttribute(ds_rt, id, 0);
    DsSetAttribute(ds_rt, DsNbackground, 0);
    DsSetAttribute(ds_rt, DsNeventMask, 0);
  }
}

// A re-run query's send: the request built, then sent.
template <void (*build)(const query*)>
void send(void* a) {
  // The builder is a template argument, so each query gets a plain function with the void pointer
  // signature that ds_wait_rerun takes.
  build(static_cast<const query*>(a));
  DsSendMessage(ds_rt);
}

// The size answer of a main window into flags, width and height.
void read_size(int32_t pid, int32_t* flags, int32_t* width, int32_t* height) {
  if (type2()) {
    *width = reply_number(pid, DsNwidth);
    *height = reply_number(pid, DsNheight);
  } else {
    // Here flags still holds the caller's request bits, which choose the attributes together with
    // the mode. The server's flags overwrite it at the very end; storing them earlier would make
    // the lookup use the wrong bits.
    int32_t mode = reply_number(pid, DsNmode);
    int32_t w = ds_size_attribute(mode, *flags, false);
    int32_t h = ds_size_attribute(mode, *flags, true);
    *width = w ? reply_number(pid, w) : 0;
    *height = h ? reply_number(pid, h) : 0;
  }
  *flags = reply_number(pid, DsNflags);
}

}  // namespace

// Picks the one attribute that the flags select for a dimension, counted in characters when mode
// is 1 and in the plain width and height otherwise. Current size goes before maximum, and maximum
// before minimum: for the width, flags 128 + 8 give DsNwidth or DsNcolumns, and the 8 is ignored.
// The result is 0 when no bit for that dimension is set, and callers must then skip the attribute.
int32_t ds_size_attribute(int32_t mode, int32_t flags, bool height) {
  bool chars = mode == 1;
  if (!height) {
    if (flags & 128) return chars ? DsNcolumns : DsNwidth;
    if (flags & 32) return chars ? DsNmaxColumns : DsNmaxWidth;
    if (flags & 8) return chars ? DsNminColumns : DsNminWidth;
  } else {
    if (flags & 0x100) return chars ? DsNrows : DsNheight;
    if (flags & 64) return chars ? DsNmaxRows : DsNmaxHeight;
    if (flags & 16) return chars ? DsNminRows : DsNminHeight;
  }
  return 0;
}

// The id is chosen on this side, so the new window's id is returned at once without waiting for
// the server; 0 means the link is not up. A geometry array, if given, needs at least nine entries,
// since entry 8 is read as the display.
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
  // Entry 2 says whether a position was given. The session option "-geom 10 20" sets entries 2, 3
  // and 4 to 1, 10 and 20; without it no position is sent.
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

// The switch travels as a value on type 2 but as one of two states elsewhere, 13 for on and 12 for
// off. It is flushed at once.
void ds_mwindow_rebuild(int32_t pid, int32_t window, int32_t on) {
  if (!start_change(pid, window, 1)) return;
  if (type2())
    DsSetAttribute(ds_rt, DsNattribute, on);
  else
    DsSetAttribute(ds_rt, DsNsetState, on ? 13 : 12);
  send_flush();
}

void ds_mwindow_set_group(int32_t pid, int32_t window, int32_t group) {
  if (!start_change(pid, window, 43)) return;
  DsSetAttribute(ds_rt, DsNprocessGroup, group);
  DsSendMessage(ds_rt);
}

int ds_mwindow_set_size(int32_t pid, int32_t window, int32_t flags, int32_t width, int32_t height) {
  if (!ds_link_up()) return -1;
  if (type2()) {
    start_change(pid, window, 25);
    DsSetAttribute(ds_rt, DsNflags, flags);
    DsSetAttribute(ds_rt, DsNwidth, width);
    DsSetAttribute(ds_rt, DsNheight, height);
    DsSendMessage(ds_rt);
    return 0;
  }
  // The attributes depend on the window's mode; without it nothing is sent.
  int32_t mode = 0;
  // This must come before start_change: the mode query builds a request of its own in ds_rt and
  // waits for the answer, so the change can only be opened once that is finished.
  if (ds_mwindow_get_mode(pid, window, &mode) != 1) return -1;
  start_change(pid, window, 0);
  int32_t w = ds_size_attribute(mode, flags, false);
  int32_t h = ds_size_attribute(mode, flags, true);
  if (w) DsSetAttribute(ds_rt, w, width);
  if (h) DsSetAttribute(ds_rt, h, height);
  DsSendMessage(ds_rt);
  return 0;
}

void ds_mwindow_set_mode(int32_t pid, int32_t window, int32_t mode, int32_t flags) {
  if (!start_change(pid, window, 38)) return;
  DsSetAttribute(ds_rt, DsNmode, mode);
  DsSetAttribute(ds_rt, DsNflags, flags);
  send_flush();
}

void ds_mwindow_set_title(int32_t pid, int32_t window, const char* title) {
  if (!start_change(pid, window, 42)) return;
  DsSetAttribute(ds_rt, DsNtitle, title ? title : "");
  DsSendMessage(ds_rt);
}

// Does nothing on displays other than type 2. The type is tested first so that no request is
// opened there and left unsent.
void ds_mwindow_set_state(int32_t pid, int32_t window, int32_t on) {
  if (!type2() || !start_change(pid, window, on ? 44 : 45)) return;
  send_flush();
}

// Blocks until the answer is there and returns 1, or -1 with mode left untouched. The size calls
// use it because their attribute names depend on the mode.
int ds_mwindow_get_mode(int32_t pid, int32_t window, int32_t* mode) {
  if (!start_query(pid, window, 39)) return -1;
  if (!type2()) DsSetAttribute(ds_rt, DsNmode, 0);
  if (ask(pid) != 1) return -1;
  *mode = reply_number(pid, DsNmode);
  return 1;
}

int ds_mwindow_get_mode_flags(int32_t pid, int32_t window, int32_t* mode, int32_t* flags) {
  query q{pid, window, 0, 0, 0};
  // Any result other than 1 is handed straight to the caller with the outputs untouched; only 1
  // means that a reply is there to read.
  int r = ds_wait_rerun(send<build_mode_flags>, &q, 0);
  if (r != 1) return r;
  *mode = reply_number(pid, DsNmode);
  *flags = reply_number(pid, DsNflags);
  return 1;
}

// flags goes in as the choice of size and comes back as the server's flags, so a caller that loops
// has to set it again. Success is 0 here, whereas the re-run variant returns 1.
int ds_mwindow_get_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height) {
  if (!ds_link_up()) return -1;
  query q{pid, window, *flags, 0, 0};
  if (!type2() && ds_mwindow_get_mode(pid, window, &q.mode) != 1) return -1;
  // build_size leaves the request open, and ask takes it from there. Its own link test goes
  // unchecked, which is why the link is tested at the top.
  build_size(&q);
  if (ask(pid) != 1) return -1;
  read_size(pid, flags, width, height);
  return 0;
}

int ds_mwindow_get_size_rerun(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height) {
  query q{pid, window, *flags, 0, 0};
  // The mode is asked in place before the size goes out the first time.
  if (!type2() && !(cpu.flags & DS_RETRY) && ds_mwindow_get_mode(pid, window, &q.mode) != 1) return -1;
  int r = ds_wait_rerun(send<build_size>, &q, 0);
  if (r != 1) return r;
  read_size(pid, flags, width, height);
  return 1;
}

// The return value carries either the window from the reply or, when the wait did not give 1, the
// wait's own result.
int32_t ds_mwindow_get_window(int32_t pid, int32_t window) {
  query q{pid, window, 0, 0, 0};
  int r = ds_wait_rerun(send<build_get_window>, &q, RE_ENTRY);
  if (r != 1) return r;
  return reply_number(pid, type2() ? DsNobject : DsNwindow);
}

int ds_mwindow_get_info(int32_t pid, int32_t window, int32_t* count, int32_t* values, int32_t capacity) {
  query q{pid, window, 0, 0, 0};
  int r = ds_wait_rerun(send<build_mwindow_info>, &q, RE_ENTRY);
  if (r != 1) return r;
  if (type2()) {
    *count = reply_longs(pid, DsNlongArray, values, capacity);
  } else {
    int32_t n = 0;
    // The values follow the table's order and stop at the capacity: a capacity of 5 yields mode,
    // flags, background, process group and rows. On type 2 the server's array sets the order
    // instead.
    for (int32_t id : k_mwindow_info)
      if (n < capacity) values[n++] = reply_number(pid, id);
    *count = n;
  }
  return 1;
}

// number counts from 0, one less than the field numbers of status_set.
void ds_set_status_field(int32_t pid, int32_t object, int32_t number, const char* text) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_SetStatusField, pid, object);
  // With bidirectional text on, the five fields are mirrored: 0 becomes 4, 1 becomes 3, and 2
  // stays in the middle.
  DsSetAttribute(ds_rt, DsNfieldNumber, TSSbidi_on() ? 4 - number : number);
  DsSetAttribute(ds_rt, DsNstring, text ? text : "");
  DsSendMessage(ds_rt);
}

// Returns true only when the reply holds data. Rows and columns are zeroed first, so they are
// defined on failure too.
bool ds_get_screen_dump(int32_t pid, int32_t object, int32_t window, char* data, int32_t size, int32_t* rows,
                        int32_t* columns) {
  *rows = *columns = 0;
  if (!start_query(pid, object, 23)) return false;
  if (type2()) {
    DsSetAttribute(ds_rt, DsNobject, window);
  } else {
    DsSetAttribute(ds_rt, DsNdata, "", 0);
    DsSetAttribute(ds_rt, DsNwindow, window);
  }
  DsSetAttribute(ds_rt, DsNsize, size);
  if (ask(pid) != 1) return false;
  ds_value v;
  if (!DsGetReplyAttribute(pid, DsNdata, &v) || !v.ptr) return false;
  // The server's length is not trusted: at most the caller's area.
  int32_t n = v.length < size ? v.length : size;
  if (n < 0) n = 0;
  if (n > 0) std::memcpy(data, v.ptr, size_t(n));
  // The terminating NUL is written only if there is room: with size 100, a dump of 80 bytes gets
  // one at index 80, while one of 100 bytes or more fills the area without it.
  if (n < size) data[n] = 0;
  *rows = reply_number(pid, DsNrows);
  *columns = reply_number(pid, DsNcolumns);
  return true;
}

// In this and the next calls the first number is the type-2 sub-command and the second the state
// for other displays; mapping is 33 or 1. They stay unflushed, so a run of them can go out
// together.
void ds_map_window(int32_t pid, int32_t window) {
  if (start_window_change(pid, window, 33, 1)) DsSendMessage(ds_rt);
}
void ds_unmap_window(int32_t pid, int32_t window) {
  if (start_window_change(pid, window, 34, 2)) DsSendMessage(ds_rt);
}
void ds_raise_window(int32_t pid, int32_t window) {
  if (start_window_change(pid, window, 36, 4)) DsSendMessage(ds_rt);
}
void ds_lower_window(int32_t pid, int32_t window) {
  if (start_window_change(pid, window, 35, 5)) DsSendMessage(ds_rt);
}
// Unlike the mapping and stacking calls this one flushes, so the update does not wait for later
// output.
void ds_update_window(int32_t pid, int32_t window) {
  if (start_window_change(pid, window, 1, 11)) send_flush();
}

void ds_set_event_mask(int32_t pid, int32_t window, int32_t mask) {
  if (!start_window_change(pid, window, 32, 0)) return;
  DsSetAttribute(ds_rt, type2() ? DsNinputMask : DsNeventMask, mask);
  DsSendMessage(ds_rt);
}

// The object may be a main window as well: ds_take_over_display removes the initial process's main
// window this way.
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

int ds_window_get_info(int32_t pid, int32_t window, int32_t* count, int32_t* values, int32_t capacity) {
  query q{pid, window, 0, 0, 0};
  // The object type is asked in place before the request goes out.
  if (!type2() && (cpu.flags & (DS_RETRY | RE_ENTRY)) != (DS_RETRY | RE_ENTRY)) {
    // The blocking question is skipped only when DS_RETRY and RE_ENTRY are both set, that is, when
    // this query is being run again. Other kinds of object are refused before anything more is
    // sent.
    q.type = ds_window_get_type(pid, window);
    if (q.type != DsCcwindow && q.type != DsCgwindow) return -1;
  }
  int r = ds_wait_rerun(send<build_window_info>, &q, RE_ENTRY);
  if (r != 1) return r;
  if (type2()) {
    *count = reply_longs(pid, DsNlongArray, values, capacity);
    return 1;
  }
  // The type is taken from the reply, not from q, because q.type is still 0 on a re-run that
  // skipped the question above.
  int32_t type = reply_number(pid, DsNobjectType);
  if (type != DsCcwindow && type != DsCgwindow) return -1;
  // Eight slots: parent, up to five geometry values, background and event mask. A character window
  // has no border width, so its slot 5 keeps the 0 from this initialisation, and the last two
  // slots stay in place for both kinds.
  int32_t v[8] = {reply_number(pid, DsNparent)};
  if (type == DsCgwindow) {
    const int32_t ids[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth};
    for (int i = 0; i < 5; i++) v[1 + i] = reply_number(pid, ids[i]);
  } else {
    // Column comes before row here, matching x before y above. The request lists them the other
    // way round, which does not matter as each value is looked up by its id.
    const int32_t ids[] = {DsNcolumn, DsNrow, DsNcolumns, DsNrows};
    for (int i = 0; i < 4; i++) v[1 + i] = reply_number(pid, ids[i]);
  }
  v[6] = reply_number(pid, DsNbackground);
  v[7] = reply_number(pid, DsNeventMask);
  int32_t n = capacity < 8 ? capacity : 8;
  if (n > 0) std::memcpy(values, v, size_t(n) * sizeof(int32_t));
  *count = n;
  return 1;
}

// Returns 0 on a type-2 display, with the link down or when no answer came, so 0 means that the
// type is unknown.
int32_t ds_window_get_type(int32_t pid, int32_t window) {
  if (type2() || !ds_link_up()) return 0;
  DsStartRequest(ds_rt, DS_GetObject, pid, window);
  DsSetAttribute(ds_rt, DsNobjectType, 0);
  if (ask(pid) != 1) return 0;
  return reply_number(pid, DsNobjectType);
}
