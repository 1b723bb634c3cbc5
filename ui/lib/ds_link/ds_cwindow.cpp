// The character-window requests: creating, changing, writing to and asking
// about text windows, the keys a program waits for, field input done by the
// display server, field areas, speed bars and the auxiliary printer. Every
// display type gets the same messages here; only the refresh differs.
// Requests without an answer are not flushed unless they say so; the
// queries wait in place (the whole run time waits) or by re-run (other
// processes run meanwhile), as each one's comment says.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_cpu.h"

namespace {

// Opens a request on ds_rt and leaves it unfinished: the caller adds its attributes and then sends
// it. When the link is down it returns false with nothing started, so a caller has to return
// before it sets an attribute.
bool start(int32_t type, int32_t pid, int32_t object) {
  if (!ds_link_up()) return false;
  DsStartRequest(ds_rt, type, pid, object);
  return true;
}

// A ChangeCWindow with its sub-command.
bool start_change(int32_t pid, int32_t window, int32_t sub) {
  if (!start(DS_ChangeCWindow, pid, window)) return false;
  // The sub-command travels as DsNtype, so the caller's own attributes follow it in the same
  // message.
  DsSetAttribute(ds_rt, DsNtype, sub);
  return true;
}

// Also carries out whatever earlier requests were left unflushed, since they all go through the
// same ds_rt.
void send_flush() {
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
}

// A sub-command without attributes.
void change(int32_t pid, int32_t window, int32_t sub, bool flush) {
  if (!start_change(pid, window, sub)) return;
  if (flush)
    send_flush();
  else
    DsSendMessage(ds_rt);
}

// Reads from the reply that is current for the process, so it has a meaning only after a wait has
// returned 1; the callers here test for that first.
int32_t reply_number(int32_t pid, int32_t id) {
  ds_value v;
  DsGetReplyAttribute(pid, id, &v);
  return v.number;
}

// What send_query needs, packed in one struct because ds_wait_rerun hands its callback a single
// pointer. It lives on the caller's stack and is built anew on every run.
struct cquery {
  int32_t pid;
  int32_t window;
  int32_t sub;
};

// The callback of the re-run queries. It casts the pointer back without a check, so only a cquery
// may be passed along with it.
void send_query(void* a) {
  auto* q = static_cast<const cquery*>(a);
  DsStartRequest(ds_rt, DS_GetCWindow, q->pid, q->window);
  DsSetAttribute(ds_rt, DsNtype, q->sub);
  DsSendMessage(ds_rt);
}

// The common part of the three kinds of window: the new id.
int32_t create_start(int32_t pid, int32_t parent, int32_t type) {
  // The id is drawn on this side and not by the server, so a create call can return it without
  // waiting for an answer. 0 means the link is down and no request is open.
  if (!ds_link_up()) return 0;
  int32_t id = ds_next_object_id();
  DsStartRequest(ds_rt, DS_CreateCWindow, pid, id);
  DsSetAttribute(ds_rt, DsNparent, parent);
  // Only the plain window gets its type here. create_view sets types 2 and 3 itself, after the
  // context.
  if (type != 1) return id;
  DsSetAttribute(ds_rt, DsNtype, 1);
  return id;
}

// Writes the high byte first whatever the machine's own order: 0x01020304 becomes the bytes 1, 2,
// 3, 4.
void put_be32(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

}  // namespace

// ---- creating ----

int32_t ds_create_cwindow(int32_t pid, int32_t parent, int32_t rows, int32_t columns, int32_t row, int32_t column,
                          int32_t foreground, int32_t background) {
  int32_t id = create_start(pid, parent, 1);
  // With id 0 no request was started, so no attribute may be set.
  if (!id) return 0;
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumns, columns);
  DsSetAttribute(ds_rt, DsNrows, rows);
  DsSetAttribute(ds_rt, DsNforeground, foreground);
  DsSetAttribute(ds_rt, DsNbackground, background);
  DsSendMessage(ds_rt);
  return id;
}

namespace {
// The shared path of sub windows (type 2) and frame windows (type 3). Origin is null for a sub
// window; otherwise it points to two numbers, y first and then x. As with a plain window the new
// id comes back without an answer, and 0 means the link is down.
int32_t create_view(int32_t pid, int32_t parent, int32_t context, int32_t type, int32_t rows, int32_t columns,
                    int32_t row, int32_t column, const int32_t* origin) {
  int32_t id = create_start(pid, parent, type);
  if (!id) return 0;
  DsSetAttribute(ds_rt, DsNcontext, context);
  DsSetAttribute(ds_rt, DsNtype, type);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumns, columns);
  DsSetAttribute(ds_rt, DsNrows, rows);
  if (origin) {
    DsSetAttribute(ds_rt, DsNy, origin[0]);
    DsSetAttribute(ds_rt, DsNx, origin[1]);
  }
  DsSetAttribute(ds_rt, DsNborderWidth, 0);
  DsSendMessage(ds_rt);
  return id;
}
}  // namespace

int32_t ds_create_sub_cwindow(int32_t pid, int32_t parent, int32_t context, int32_t rows, int32_t columns,
                              int32_t row, int32_t column) {
  return create_view(pid, parent, context, 2, rows, columns, row, column, nullptr);
}

int32_t ds_create_frame_cwindow(int32_t pid, int32_t parent, int32_t context, int32_t rows, int32_t columns,
                                int32_t row, int32_t column, int32_t y, int32_t x) {
  // The order has to match create_view, which sends origin[0] as DsNy and origin[1] as DsNx.
  const int32_t origin[2] = {y, x};
  return create_view(pid, parent, context, 3, rows, columns, row, column, origin);
}

// ---- output ----

void ds_cwindow_write(int32_t pid, int32_t window, const char* data, int32_t length) {
  // The length is tested before start, so a negative one opens no request. A length of 0 still
  // sends a message.
  if (length < 0 || !start(DS_PrintPrimitive, pid, window)) return;
  DsSetAttribute(ds_rt, DsNdata, data, length);
  DsSendMessage(ds_rt);
}

// Null writes nothing; an empty string goes through as a write of length 0.
void ds_cwindow_print(int32_t pid, int32_t window, const char* text) {
  if (text) ds_cwindow_write(pid, window, text, int32_t(std::strlen(text)));
}

// Only the low byte of c is written: 0x141 gives the single byte 0x41.
void ds_cwindow_putc(int32_t pid, int32_t window, int c) {
  char b = char(c);
  ds_cwindow_write(pid, window, &b, 1);
}

void ds_cwindow_fill(int32_t pid, int32_t window, int c, int32_t count) {
  if (count <= 0) return;
  char small[512];
  char* buf = small;
  // Counts up to 511 use the stack buffer; from 512 on a heap block of count + 1 bytes is taken,
  // so 600 columns allocate 601.
  if (count >= int32_t(sizeof small)) {
    // Without the block nothing is sent: a shorter fill would misplace
    // everything written after it.
    buf = static_cast<char*>(mal_alloc(count + 1, MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
    if (!buf) return;
  }
  std::memset(buf, c, size_t(count));
  ds_cwindow_write(pid, window, buf, count);
  // Only the heap block is given back, and only after the write has used it.
  if (buf != small) mal_free(buf);
}

void ds_cwindow_printf(int32_t pid, int32_t window, const char* fmt, ...) {
  char buf[5120];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, not what fitted. A text of 6000
  // bytes is therefore cut to 5119, the last byte of the buffer being the closing NUL, which is
  // not sent.
  ds_cwindow_write(pid, window, buf, n < int(sizeof buf) ? n : int(sizeof buf) - 1);
}

// The position is x before y, the reverse of the row and column order of most requests here. A
// null text is sent as an empty string.
void ds_cwindow_print_string(int32_t pid, int32_t window, int32_t x, int32_t y, const char* text,
                             int32_t attribute) {
  if (!start(DS_PrintString, pid, window)) return;
  DsSetAttribute(ds_rt, DsNx, x);
  DsSetAttribute(ds_rt, DsNy, y);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSetAttribute(ds_rt, DsNstring, text ? text : "");
  DsSendMessage(ds_rt);
}

void ds_print_screen_texts(al_stream* s, int32_t pid, int32_t window) {
  for (;;) {
    // Each initializer is complete before the next one starts, so the four bytes are read from the
    // stream in the order written.
    int x = sgetc(s), y = sgetc(s), high = sgetc(s), len = sgetc(s);
    if (x < 0 || y < 0 || high < 0 || len <= 0) break;
    // The length comes from one byte, so at most 255 characters and the closing NUL have to fit.
    char text[256];
    if (sread(text, len, s) != len) break;
    text[len] = 0;
    // The byte read becomes the high byte of the attribute: 2 is passed on as 512.
    ds_cwindow_print_string(pid, window, x, y, text, high * 256);
  }
  // The texts are queued one by one and leave together with this single flush.
  DsFlush(ds_rt);
}

void ds_skip_screen_texts(al_stream* s) {
  for (;;) {
    if (sskip(s, 3) < 0) return;
    int len = sgetc(s);
    if (len <= 0) return;
    if (sskip(s, len + 1) < 0) return;
  }
}

// ---- window and cursor ----

void ds_cwindow_clear_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns) {
  if (!start_change(pid, window, 2)) return;
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNrows, rows);
  DsSetAttribute(ds_rt, DsNcolumns, columns);
  DsSendMessage(ds_rt);
}

namespace {
// Not flushed: a colour or attribute change goes out with the next flush, in order with the text
// written around it.
void change_value(int32_t pid, int32_t window, int32_t sub, int32_t id, int32_t value) {
  if (!start_change(pid, window, sub)) return;
  DsSetAttribute(ds_rt, id, value);
  DsSendMessage(ds_rt);
}
// Unlike change_value this one flushes, so a move or resize is not held back until later output.
void change_pair(int32_t pid, int32_t window, int32_t sub, int32_t id1, int32_t v1, int32_t id2, int32_t v2) {
  if (!start_change(pid, window, sub)) return;
  DsSetAttribute(ds_rt, id1, v1);
  DsSetAttribute(ds_rt, id2, v2);
  send_flush();
}
}  // namespace

void ds_cwindow_set_foreground(int32_t pid, int32_t window, int32_t colour) {
  change_value(pid, window, 5, DsNforeground, colour);
}
void ds_cwindow_set_background(int32_t pid, int32_t window, int32_t colour) {
  change_value(pid, window, 6, DsNbackground, colour);
}
// Turning the cursor off or on flushes, and so brings out text queued before it. On its first run
// ds_wait_key turns the cursor on before it gives up the processor, which makes a prompt visible
// by the time the process sleeps.
void ds_cwindow_cursor_off(int32_t pid, int32_t window) { change(pid, window, 7, true); }
void ds_cwindow_cursor_on(int32_t pid, int32_t window) { change(pid, window, 8, true); }
// Not flushed, but requests keep their order on the link, so text written next lands at the new
// position.
void ds_cwindow_goto(int32_t pid, int32_t window, int32_t row, int32_t column) {
  if (!start_change(pid, window, 9)) return;
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSendMessage(ds_rt);
}
void ds_cwindow_bell(int32_t pid, int32_t window) { change(pid, window, 10, false); }
void ds_cwindow_command(int32_t pid, int32_t window) { change(pid, window, 13, false); }
void ds_cwindow_attr_on(int32_t pid, int32_t window, int32_t attribute) {
  change_value(pid, window, 14, DsNattribute, attribute);
}
void ds_cwindow_attr_off(int32_t pid, int32_t window, int32_t attribute) {
  change_value(pid, window, 15, DsNattribute, attribute);
}
void ds_cwindow_set_attribute(int32_t pid, int32_t window, int32_t attribute) {
  change_value(pid, window, 17, DsNattribute, attribute);
}
void ds_cwindow_clear_eos(int32_t pid, int32_t window) { change(pid, window, 19, false); }

// Covers cells of a single row, as no row count is sent. The two callers below use mode 1 to mark
// and mode 2 to unmark.
void ds_cwindow_area_attribute(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                               int32_t mode, int32_t attribute) {
  if (!start_change(pid, window, 20)) return;
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNcolumns, columns);
  DsSetAttribute(ds_rt, DsNmode, mode);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
}
void ds_cwindow_mark_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                          int32_t attribute) {
  ds_cwindow_area_attribute(pid, window, row, column, columns, 1, attribute);
}
void ds_cwindow_unmark_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                            int32_t attribute) {
  ds_cwindow_area_attribute(pid, window, row, column, columns, 2, attribute);
}

void ds_cwindow_move(int32_t pid, int32_t window, int32_t row, int32_t column) {
  change_pair(pid, window, 24, DsNrow, row, DsNcolumn, column);
}
void ds_cwindow_resize(int32_t pid, int32_t window, int32_t rows, int32_t columns) {
  change_pair(pid, window, 25, DsNrows, rows, DsNcolumns, columns);
}
void ds_cwindow_scroll(int32_t pid, int32_t window) { change(pid, window, 26, false); }
void ds_cwindow_noscroll(int32_t pid, int32_t window) { change(pid, window, 27, false); }
void ds_cwindow_set_mode(int32_t pid, int32_t window, int32_t mode) {
  if (!start_change(pid, window, 47)) return;
  DsSetAttribute(ds_rt, DsNmode, mode);
  send_flush();
}

// A link of type 2 gets the mode itself as a sub-command. Other types get an object state instead:
// mode 37 becomes state 3 and every other mode becomes 11. The refresh built-in passes 37 for a
// window named by the program and 1 for the current one.
void ds_window_refresh(int32_t pid, int32_t window, int32_t mode) {
  if (!ds_link_up()) return;
  if (ds_link.type == 2) {
    DsStartRequest(ds_rt, DS_ChangeWindow, pid, window);
    DsSetAttribute(ds_rt, DsNtype, mode);
  } else {
    DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
    DsSetAttribute(ds_rt, DsNsetState, mode == 37 ? 3 : 11);
  }
  DsSendMessage(ds_rt);
  // With this link flag a mode 1 refresh is followed by a second request that sets state 6, the
  // state ds_field_area_begin also sets. The flush below covers both.
  if ((ds_link.flags & 0x10) && mode == 1) {
    DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
    DsSetAttribute(ds_rt, DsNsetState, 6);
    DsSendMessage(ds_rt);
  }
  DsFlush(ds_rt);
}

// ---- drawing ----

void ds_cwindow_draw_box(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t attribute) {
  if (!start(DS_DrawCPrim, pid, window)) return;
  DsSetAttribute(ds_rt, DsNtype, 5);
  DsSetAttribute(ds_rt, DsNx, x);
  DsSetAttribute(ds_rt, DsNy, y);
  DsSetAttribute(ds_rt, DsNwidth, width);
  DsSetAttribute(ds_rt, DsNheight, height);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
}

// The same request as the box but with type 20, and no position is sent with it.
void ds_cwindow_draw_code(int32_t pid, int32_t window, int32_t code, int32_t attribute) {
  if (!start(DS_DrawCPrim, pid, window)) return;
  DsSetAttribute(ds_rt, DsNtype, 20);
  DsSetAttribute(ds_rt, DsNcodeFeature, code);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
}

// ---- queries ----

int ds_cwindow_get_cursor(int32_t pid, int32_t window, int32_t* row, int32_t* column) {
  // A return of 0 means the answer is still out: the caller must return at once and will be run
  // again. Row and column are written only for status 1, so on a wait or an error the caller's
  // starting values remain.
  cquery q{pid, window, 11};
  int r = ds_wait_rerun(send_query, &q, DS_RESTART);
  if (r == 1) {
    *row = reply_number(pid, DsNrow);
    *column = reply_number(pid, DsNcolumn);
  }
  return r;
}

// The variant that waits in place. Unlike the re-run one it writes both results on every path, 0
// and 0 when the link is down or the answer is an error.
int ds_cwindow_get_cursor_sync(int32_t pid, int32_t window, int32_t* row, int32_t* column) {
  if (!start(DS_GetCWindow, pid, window)) {
    *row = *column = 0;
    return -1;
  }
  DsSetAttribute(ds_rt, DsNtype, 11);
  int r = ds_wait_in_place(pid);
  if (r == 1) {
    *row = reply_number(pid, DsNrow);
    *column = reply_number(pid, DsNcolumn);
  } else {
    *row = *column = 0;
  }
  return r;
}

// Follows the same rules as the cursor query: 0 asks for another run, and the two sizes are set
// only for status 1.
int ds_cwindow_get_size(int32_t pid, int32_t window, int32_t* rows, int32_t* columns) {
  cquery q{pid, window, 30};
  int r = ds_wait_rerun(send_query, &q, 0);
  if (r == 1) {
    *rows = reply_number(pid, DsNrows);
    *columns = reply_number(pid, DsNcolumns);
  }
  return r;
}

// ---- the auxiliary printer ----

int32_t ds_aux_open(int32_t pid, int32_t window) {
  // A link that is down and a failed answer both give -1; otherwise the number in the server's
  // reply is returned unchanged. The open, print and close requests share one message and differ
  // by DsNtype 1, 2 and 3.
  if (!start(DS_PrintAux, pid, window)) return -1;
  DsSetAttribute(ds_rt, DsNtype, 1);
  if (ds_wait_in_place(pid) != 1) return -1;
  return reply_number(pid, DsNtype);
}

// The length is sent beside the string, so it has to be the string's byte count. bi_aux_print
// ensures this by cutting the text at its first NUL. A negative length sends nothing.
void ds_aux_print(int32_t pid, int32_t window, const char* text, int32_t length, int32_t mode) {
  if (length < 0 || !start(DS_PrintAux, pid, window)) return;
  DsSetAttribute(ds_rt, DsNtype, 2);
  DsSetAttribute(ds_rt, DsNstring, text ? text : "");
  DsSetAttribute(ds_rt, DsNsize, length);
  DsSetAttribute(ds_rt, DsNmode, mode);
  send_flush();
}

void ds_aux_close(int32_t pid, int32_t window) {
  if (!start(DS_PrintAux, pid, window)) return;
  DsSetAttribute(ds_rt, DsNtype, 3);
  send_flush();
}

// ---- keys ----

int32_t ds_map_key_code(int32_t code) {
  // Five keys reach the program under other codes, Down as DsKnewline for example; every other
  // code passes unchanged. Only ds_wait_key applies this, while typeahead is forwarded with the
  // codes as they were queued.
  switch (code) {
    case DsKdown: return DsKnewline;
    case DsKup: return DsKctrlK;
    case DsKleft: return DsKcursorLeft;
    case DsKright: return DsKcursorRight;
    case DsKinsert: return DsKinsertMode;
    default: return code;
  }
}

// Returns bytes and not keys: each key takes four, so three waiting keys give 12. A null process
// gives 0.
int32_t ds_collect_typeahead(process_record* p, uint8_t* buf, int32_t size) {
  int32_t n = 0;
  int32_t words[DS_EVENT_WORDS];
  if (!p) return 0;
  // Everything queued is taken; what is not a key is dropped, and the
  // key that finds the buffer full is lost with it.
  while (next_event(p, words)) {
    if (words[0] != DsEkeyPress) continue;
    // Both limits are tested before the write, so a key is stored whole or not at all: with 8
    // bytes used and a size of 10, the next key would need 12 and the loop stops.
    if (n + 4 > size || n / 4 >= DS_TYPEAHEAD_KEYS) break;
    put_be32(buf + n, uint32_t(words[3]));
    n += 4;
  }
  // A next_event that finds the queue empty sets AWAIT_EVENT. Nothing is waited for here, so the
  // flag is taken back; otherwise the process would stay marked as waiting.
  ds_set_proc_flags(p, 0, AWAIT_EVENT);
  return n;
}

// Returns 1 when finished and 0 when the caller has to run again. Mode 99 only polls: without a
// key it returns 1 with code 0. The keys come from the queue of the running process; pid and
// window only address the cursor requests.
int ds_wait_key(int32_t pid, int32_t window, int32_t* code, int32_t mode) {
  process_record* p = proces_header;
  // DS_RETRY marks a later run of the same wait, so the cursor is turned on once and not at every
  // wake-up.
  if (!(cpu.flags & DS_RETRY) && mode != 99) ds_cwindow_cursor_on(pid, window);
  int32_t words[DS_EVENT_WORDS];
  while (p && next_event(p, words)) {
    // Events of other kinds that arrive during the wait are taken from the queue and dropped.
    if (words[0] != DsEkeyPress) continue;
    *code = ds_map_key_code(words[3]);
    ds_cwindow_cursor_off(pid, window);
    // Clearing DS_RETRY makes the next wait count as a first run, which turns the cursor on again.
    cpu.flags &= ~uint32_t(DS_RETRY | AWAIT_EVENT);
    return 1;
  }
  *code = 0;
  if (mode == 99) {
    // A poll does not sleep, so the flag set by the empty queue must not outlive the call.
    cpu.flags &= ~uint32_t(AWAIT_EVENT);
    return 1;
  }
  // The queue has set AWAIT_EVENT: an event wakes the process.
  cpu.flags |= DS_RETRY;
  // Gives up the processor so that other processes run. The 0 then tells bi_keyin to set
  // CPU_ENTRY, by which the built-in is entered again.
  cpu_give_up();
  return 0;
}

// ---- field input by the display server ----

namespace {
// Makes no link test of its own: both callers have done so before they collect the typeahead. It
// flushes because the server has to act on the request before an answer can come.
void send_field_input(int32_t pid, int32_t window, int32_t row, int32_t column, const uint8_t* typeahead,
                      int32_t typeahead_len, const char* old_text, int32_t minl, int32_t maxl, int32_t maxbytes,
                      const char* options) {
  DsStartRequest(ds_rt, DS_FieldInput, pid, window);
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNdata, typeahead, typeahead_len);
  DsSetAttribute(ds_rt, DsNoinp, old_text ? old_text : "");
  DsSetAttribute(ds_rt, DsNminl, minl);
  DsSetAttribute(ds_rt, DsNmaxl, maxl);
  DsSetAttribute(ds_rt, DsNmaxbytes, maxbytes);
  DsSetAttribute(ds_rt, DsNoptions, options ? options : "");
  send_flush();
}
}  // namespace

// Returns 3 while the answer is out and 10 when the call is over, for whatever reason. Result and
// key are filled only for a reply of status 1, so a caller that must tell the cases apart has to
// preset them.
int data_input_remote(int32_t window, int32_t row, int32_t column, char* result, int32_t size, const char* old_text,
                      int32_t minl, int32_t maxl, int32_t maxbytes, const char* options, int32_t* key) {
  process_record* p = proces_header;
  if (!p || size <= 0) return 10;
  int32_t pid = p->pid;
  // DS_RESTART says the request is already out. A later run skips this block, or it would send the
  // field twice and take keys typed since then from the queue.
  if (!(cpu.flags & DS_RESTART)) {
    if (!ds_link_up()) return 10;
    // The server never gets a length the result buffer cannot take.
    int32_t room = size - 1;
    // With a size of 21 the room is 20, the last byte being kept for the NUL: a maxl of 30 is sent
    // as 20, while 12 stays 12.
    if (maxl > room) maxl = room;
    if (maxbytes > room) maxbytes = room;
    uint8_t typeahead[DS_TYPEAHEAD_BYTES];
    int32_t n = ds_collect_typeahead(p, typeahead, int32_t(sizeof typeahead));
    send_field_input(pid, window, row, column, typeahead, n, old_text, minl, maxl, maxbytes, options);
  }
  int r = DsNextReply(pid, 0);
  if (r == 0) {
    // Both flags stay set until a reply comes, so the next run goes straight to DsNextReply.
    cpu.flags |= DS_RESTART | DS_RETRY;
    cpu_give_up();
    return 3;
  }
  if (r == 1) {
    ds_value v;
    // The server's length is not trusted: the text is cut to the buffer.
    int32_t len = DsGetReplyAttribute(pid, DsNoinp, &v) && v.ptr ? v.length : 0;
    if (len < 0) len = 0;
    // For a size of 10 and a reply of 15 bytes, 9 are copied and the NUL goes to result[9]. A
    // missing text has length 0 and gives an empty result.
    if (len > size - 1) len = size - 1;
    if (len) std::memcpy(result, v.ptr, size_t(len));
    result[len] = 0;
    *key = reply_number(pid, DsNreturnValue);
  }
  // Reached for an error reply too, so the next field starts with a request of its own.
  cpu.flags &= ~uint32_t(DS_RESTART | DS_RETRY);
  return 10;
}

// A cancel is a field input request at row and column 255 with no old text and all lengths 0. Keys
// already queued are taken from the running process and go along with it.
void ds_field_input_cancel(int32_t pid, int32_t window) {
  if (!ds_link_up()) return;
  uint8_t typeahead[DS_TYPEAHEAD_BYTES];
  int32_t n = ds_collect_typeahead(proces_header, typeahead, int32_t(sizeof typeahead));
  send_field_input(pid, window, 255, 255, typeahead, n, "", 0, 0, 0, "");
}

// The link test comes first, so the type and the values are looked at only while the link is up.
bool ds_remote_field_input() { return ds_link_up() && ds_link.type == 2 && ds_link.values[7] != 0; }

// Sets state 6 on the window first and then creates the area as sub-object 0 under it. The fixed
// id means the parent window alone says which area is meant. Neither request is flushed.
void ds_field_area_begin(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns) {
  if (!start(DS_ChangeObject, pid, window)) return;
  DsSetAttribute(ds_rt, DsNsetState, 6);
  DsSendMessage(ds_rt);
  DsStartRequest(ds_rt, DS_CreateSubObject, pid, 0);
  DsSetAttribute(ds_rt, DsNparent, window);
  DsSetAttribute(ds_rt, DsNrow, row);
  DsSetAttribute(ds_rt, DsNcolumn, column);
  DsSetAttribute(ds_rt, DsNrows, rows);
  DsSetAttribute(ds_rt, DsNcolumns, columns);
  DsSendMessage(ds_rt);
}

// Undoes ds_field_area_begin in reverse order: the sub-object goes first, then the window gets
// state 7.
void ds_field_area_end(int32_t pid, int32_t window) {
  if (!start(DS_DestroySubObject, pid, 0)) return;
  DsSetAttribute(ds_rt, DsNparent, window);
  DsSendMessage(ds_rt);
  DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
  DsSetAttribute(ds_rt, DsNsetState, 7);
  DsSendMessage(ds_rt);
}

// ---- speed bars and sub-objects ----

int32_t ds_create_speedbar(int32_t pid, int32_t parent, int32_t attribute) {
  // As with windows the id is drawn here and returned without waiting; 0 means the link is down
  // and no bar was requested.
  if (!ds_link_up()) return 0;
  int32_t id = ds_next_object_id();
  DsStartRequest(ds_rt, DS_CreateObject, pid, id);
  DsSetAttribute(ds_rt, DsNobjectType, DsCspeedBar);
  DsSetAttribute(ds_rt, DsNparent, parent);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
  return id;
}

void ds_change_speedbar_attr(int32_t pid, int32_t bar, int32_t attribute) {
  if (!start(DS_ChangeObject, pid, bar)) return;
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
}

void ds_create_speedbar_button(int32_t pid, int32_t bar, int32_t id, const char* name, int32_t attribute) {
  if (!start(DS_CreateSubObject, pid, id)) return;
  DsSetAttribute(ds_rt, DsNparent, bar);
  DsSetAttribute(ds_rt, DsNobjectType, DsCspeedBarButton);
  DsSetAttribute(ds_rt, DsNname, name ? name : "");
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  // The button's id is also its return value, so one number serves to address the button and to
  // report it.
  DsSetAttribute(ds_rt, DsNreturnValue, id);
  DsSendMessage(ds_rt);
}

// A sub-object is addressed by its id together with its parent, so the parent has to be the one it
// was created under.
void ds_change_subobject_attr(int32_t pid, int32_t parent, int32_t sub, int32_t attribute) {
  if (!start(DS_ChangeSubObject, pid, sub)) return;
  DsSetAttribute(ds_rt, DsNparent, parent);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSendMessage(ds_rt);
}

void ds_destroy_subobject(int32_t pid, int32_t parent, int32_t sub) {
  // The id goes in the request head and the parent as an attribute, the same pair a button was
  // created with. Not flushed.
  if (!start(DS_DestroySubObject, pid, sub)) return;
  DsSetAttribute(ds_rt, DsNparent, parent);
  DsSendMessage(ds_rt);
}
