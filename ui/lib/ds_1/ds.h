// The display protocol's byte layer: the state of one end of a display link,
// building and writing one request (or, on a server, one reply) at a time,
// finding frames in the input and reading their headers and typed
// attribute values. The UTF-8 forms of strings and some blocks are
// ds_utf8.h; the connection and acknowledgement ds_conn.h; the vocabulary
// ds_vocab.h; texts and reports ds_text.h.
//
// One end, one ds_state. The run time uses the global ds_rt; a display
// server (peers/dsrv) has its own, with side DS_SERVER, so both ends can
// share a test process. The side decides which UTF-8 form an attribute
// takes each way (ds_utf8.h). Everything is single-threaded.
//
// Frame on the wire (big-endian): mark 0x9A 0xEA, 16-bit class; a request
// (class 1), reply (3) and DLL call (9) go on with a 16-bit message type,
// the 32-bit 4GL process id, object id and attribute count (at most 32),
// then the attributes: a 16-bit id and the value by the id's data type. A
// synchronise message (7) is the mark and the class alone.
//
// The request being built: `type` is -1 when there is none. DsStartRequest
// (or DsStartMessage on a server) begins one, DsSetAttribute adds up to 32
// attributes, DsSendMessage writes it and ends it. The strings and buffers
// given are not copied: they stay valid until the send.
//
// Receiving: the caller finds a mark (DsReadMessageNumber), reads the class
// (DsReadShort) and the header (DsReadHeader), then each attribute into a
// slot of a receiving record (ds_attr_block). A value that is not read in
// full leaves the stream out of step; the next frame search skips to the
// next mark. Lengths and counts from the peer are bounded before anything
// is allocated: a block of 16 MiB, an array of 4 Mi elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/lib/al_1/al_stream.h"
#include "ui/lib/ds_1/ds_text.h"
#include "ui/lib/ds_1/ds_vocab.h"

constexpr int DS_MARK_0 = 0x9A;
constexpr int DS_MARK_1 = 0xEA;

enum ds_class : int32_t {
  DS_CLASS_REQUEST = 1,
  DS_CLASS_REPLY = 3,
  DS_CLASS_EVENT = 4,
  DS_CLASS_REPLY_ERROR = 5,
  DS_CLASS_SIGNAL = 6,
  DS_CLASS_SYNC = 7,
  DS_CLASS_FATAL = 8,
  DS_CLASS_DLL = 9,
  DS_CLASS_EXT_EVENT = 10,
};

constexpr int DS_MAX_ATTRIBUTES = 32;
constexpr int DS_BITMAP_BYTES = 46;      // one bit per attribute id 0..367
constexpr int DS_SHORT_BUFFER = 128;     // a value shorter than this fits a short buffer
constexpr int DS_STRING_AREA = 4096;     // a received string passes through this
constexpr int32_t DS_MAX_BLOCK = 16 << 20;    // bytes of one received value
constexpr int32_t DS_MAX_ELEMENTS = 4 << 20;  // elements of one received array

// One attribute of a request, a reply or an extended event. A slot holds a
// number or a pointer, never wire bytes.
struct ds_attribute_slot {
  int32_t id;      // 0: empty
  int32_t owns;    // ptr was allocated for the slot and goes with it
  int32_t length;  // bytes of a string or block, elements of an array, 4 for a number
  int32_t number;  // types 1 and 2
  void* ptr;       // types 3 to 8: a NUL-terminated string, a block with a NUL behind, an array
};

// A receiving record: the slots of one reply (or extended event) and the
// two short buffers that its first two short values use instead of an
// allocation. The slots keep their values until the next message for the
// record is read; DsResetAttrBlock frees what they own before that.
struct ds_attr_block {
  int32_t count;
  ds_attribute_slot slots[DS_MAX_ATTRIBUTES];
  int32_t shorts_used;  // 0 to 2
  char shorts[2][DS_SHORT_BUFFER];
};

// A value handed in or out: a number, or a pointer and a length or count.
struct ds_value {
  int32_t number;
  const void* ptr;
  int32_t length;
};
// What a caller hands to DsSetMessageAttribute: it must fit the data type.
enum ds_value_kind : int32_t {
  DS_V_NUMBER = 1,  // types 1 and 2
  DS_V_STRING = 3,  // type 3
  DS_V_BUFFER = 4,  // types 4, 5, 6 and 8
};

struct ds_state;

// The two calls of DsSendSync that reach above the library; the display
// link installs them (DsInstallUpcalls). A null slot keeps the default.
struct ds_upcalls {
  // The input dispatcher: reads and handles all pending display input and
  // returns the class of the message it stopped at; a class-8 message
  // gives its process id in *pid. Default: reads one mark and class and,
  // for class 8, its process and object ids.
  int (*read_input)(ds_state& st, int32_t* pid);
  // Ends a 4GL process with a text (class 8 seen while synchronising).
  // Default: nothing.
  void (*end_process)(int32_t pid, const char* text);
  // Called on every turn of a wait of the library (the synchronise, the
  // acknowledgement, the named pipes' open): 0 gives the wait up. It may
  // also end the run time (a stop signal). Default: go on.
  int (*keep_waiting)(ds_state& st);
};

// Where the trace lines and the reports of a state go. Default: both to
// the standard error stream, converted to the external character set.
struct ds_output {
  void (*log)(const char* text);
  void (*message)(int severity, const char* report, const char* text);
};

enum ds_side : int32_t {
  DS_RUN_TIME = 0,  // writes requests, reads replies and events
  DS_SERVER = 1,    // reads requests, writes replies and events
};

struct ds_state {
  ds_side side = DS_RUN_TIME;
  al_stream* in = nullptr;   // from the peer
  al_stream* out = nullptr;  // to the peer
  bool input_present = true;  // false on the null device: waits report nothing

  // The message being built.
  int32_t type = -1;  // message type; -1: none
  int32_t cls = 0;
  int32_t pid = 0;
  int32_t object = 0;
  int32_t count = 0;
  ds_attribute_slot slots[DS_MAX_ATTRIBUTES]{};
  uint8_t sent[DS_BITMAP_BYTES]{};
  // Receiving: the attributes of the message being read, and its type
  // (a server reads DsNdata of PrintPrimitive in the UTF-16 form).
  uint8_t received[DS_BITMAP_BYTES]{};
  int32_t read_type = -1;

  bool trace = false;        // log every frame written or read
  bool flush_each = false;   // flush after every message
  bool synchronous = false;  // DsSendMessage synchronises
  bool partly_sent = false;  // part of the current frame has gone out
  bool error = false;        // the error callback was called: nothing more is sent
  bool utf8 = false;         // the UTF-8 mode (-dsunicode)
  bool nack_sent = false;

  void (*error_callback)(const char* text) = nullptr;
  void (*lost)() = nullptr;  // the lost-connection callback of the link
  const ds_upcalls* upcalls = nullptr;
  const ds_output* output = nullptr;
  const ds_vocabulary* vocab = nullptr;  // the tables the connect checks (null: ds_vocab)
  int32_t max_wait_s = 30;  // the acknowledgement and the named pipes wait this long

  // Assembling frames (the run time's connection, set by DsConnect): the
  // input is taken without waiting into the inbox, and DsReadMessageNumber
  // hands a frame to the readers only once it is whole; the readers then
  // read from `view`, a stream over its bytes, and what they leave unread
  // stays for the frame search. A frame that stays incomplete for
  // max_wait_s breaks the input: the lost-connection callback runs.
  bool assemble = false;
  bool broken = false;          // the input ended, failed or timed out: no more frames
  std::vector<uint8_t> inbox;   // bytes in_head..in_tail wait to be read
  size_t in_head = 0;
  size_t in_tail = 0;
  size_t frame_len = 0;         // the whole frame at in_head, once measured; else 0
  size_t need = 0;              // bytes the inbox must hold before the next measure
  int64_t partial_ms = -1;      // since when an incomplete frame waits; -1 none
  al_stream view{};
  al_stream* src = nullptr;     // where the readers read: the view, or `in` when null
  // Reports of a malformed frame (assembling only): the first of a frame
  // is written, at most ten in ten seconds; the reader then stops reading
  // attributes that would be out of step.
  bool frame_faulted = false;
  bool out_of_step = false;
  bool garbage_reported = false;
  int64_t fault_window_ms = -1;
  int32_t fault_lines = 0;
  uint32_t faults_suppressed = 0;

  char text_area[256]{};  // DsText
  char ack_area[256]{};   // DsReadAck without a buffer
  int32_t debug_counter = 1;
  std::vector<char> work;  // conversion buffer of the UTF-8 writers; kept
};

// The run time's end of the display link.
extern ds_state ds_rt;

// ---- building and sending ----
// Begins a request (class 1): stores type, process and object, clears the
// attribute count and the sent-attribute bitmap.
void DsStartRequest(ds_state& st, int32_t type, int32_t pid, int32_t object);
// The same for a message of another class with the request's layout (a
// server's reply 3, reply error 5, DLL call 9).
void DsStartMessage(ds_state& st, int32_t cls, int32_t type, int32_t pid, int32_t object);
// Adds an attribute: a number (types 1, 2), a string (3; null is sent as
// the empty string) or a buffer and its length or count (4, 5, 6, 8). 1
// when added. Refused with a report, and not counted: no request started
// ("Request type not set\n"), a 33rd attribute ("Internal error\n"), an id
// outside the table or a type without a wire form, or a value of the wrong
// kind ("Unknown data type : %d\n"). A repeated id is warned about and added.
int DsSetAttribute(ds_state& st, int32_t id, int32_t number);
int DsSetAttribute(ds_state& st, int32_t id, const char* text);
int DsSetAttribute(ds_state& st, int32_t id, const void* data, int32_t length);
// The work of DsSetAttribute on a given slot: 1 when the slot is filled.
int DsSetMessageAttribute(ds_state& st, ds_attribute_slot& slot, int32_t id, ds_value_kind kind, const ds_value& v);
// Writes the message and ends it. Returns the error flag without writing
// once it is set; in synchronous mode the result of DsSendSync(-1); else 0.
int DsSendMessage(ds_state& st);
// Sends a synchronise message and reads input (through the dispatcher)
// until the peer answers with class 7 or, with a time-out other than -1
// (microseconds), until that time has passed without the answer (a wait
// that other input ends early goes on for the rest). Nonzero when the
// answer came.
int DsSendSync(ds_state& st, int32_t timeout_us);
void DsFlush(ds_state& st);
void DsSetSynchronize(ds_state& st, int on);
int DsGetSynchronize(const ds_state& st);
void DsToggleTrace(ds_state& st);
void DsToggleFlush(ds_state& st);
void DsInstallUpcalls(ds_state& st, const ds_upcalls* calls);

// The pieces of a frame. The low-level writers note a value that does not
// fit the room left in the output buffer (the partly-sent flag).
int DsWriteMagic(ds_state& st);  // 1 when both bytes were taken
void DsWriteClass(ds_state& st, int32_t cls);
void DsWriteHeader(ds_state& st, int32_t type, int32_t pid, int32_t object, int32_t count);
void DsWriteShort(ds_state& st, int32_t v);
void DsWriteLong(ds_state& st, int32_t v);
void DsWriteBytes(ds_state& st, const void* data, int32_t n);
void DsWriteAttribute(ds_state& st, const ds_attribute_slot& slot, bool trace);
// Closes the input stream, then the output stream, each when open.
void DsCloseStreams(ds_state& st);

// ---- waiting and reading ----
// Flushes, waits through the I/O multiplexer (microseconds; -1 no limit, 0
// a poll) and tells whether the input has data (never on the null device).
int DsWaitMessage(ds_state& st, int32_t timeout_us);
// Finds the next mark, sliding byte by byte over anything else: 1, or 0 at
// the end of the input ("No message found in stream\n" when bytes were
// skipped to it).
int DsReadMessageNumber(ds_state& st);
int32_t DsReadShort(ds_state& st);  // unsigned 16 bits
int32_t DsReadLong(ds_state& st);
// The message type, process id, object id and attribute count; the type is
// kept as read_type. A negative count is taken as 0.
void DsReadHeader(ds_state& st, int32_t* type, int32_t* pid, int32_t* object, int32_t* count);
// Clears the received-attribute bitmap (before the attributes of a message).
void DsClearReceived(ds_state& st);
// Reads one attribute into a slot of the record. An unknown id is warned
// about and has no value read (the stream is then out of step). A length
// or count beyond the bounds reports "Cannot allocate  %d bytes\n" and
// reads no value.
void DsReadAttribute(ds_state& st, ds_attr_block& rec, ds_attribute_slot& slot);
// Hands out a slot's value: the number (1, 2), the string (3, which stays
// the slot's) or the pointer (4 to 8; with take, the caller then owns it).
// Another type reports "Unknown data type : %d\n". Returns 1.
int DsGetMessageAttribute(ds_state& st, ds_attribute_slot& slot, ds_value* v, bool take);
// Frees what the slot owns and empties it; for 32 slots.
void DsFreeAttributeSlot(ds_attribute_slot& slot);
void DsFreeAttributeSlots(ds_attribute_slot* first);
// Frees what the record's slots own and makes it empty.
void DsResetAttrBlock(ds_attr_block& rec);
// The trace dump of one slot ("  attribute %20s : " and the value).
void DsPrintAttribute(ds_state& st, const ds_attribute_slot& slot);

// ---- assembling frames ----
// Takes what the input has without waiting into the inbox: the bytes
// taken, 0 when nothing is there now, -1 at the end or on a failure (the
// input is then broken). Nothing when not assembling.
int32_t DsTakeInput(ds_state& st);
// Puts bytes into the inbox as if they had come (fuzzing and tests).
void DsFeedInput(ds_state& st, const void* data, size_t n);
// 1 when a whole frame waits in the inbox, without taking input.
int DsFrameWaiting(ds_state& st);
// Declares an incomplete frame that has waited max_wait_s an error of the
// connection (logged once; the input breaks and the lost-connection
// callback runs). 1 when it did so now; the milliseconds left otherwise go
// to *left_ms (-1: no incomplete frame).
int DsCheckPartialFrame(ds_state& st, int64_t* left_ms);
// The gate of a report of a malformed frame while assembling: true for the
// first of a frame within the rate limit. Not assembling: always true.
bool DsFrameFault(ds_state& st);

// ---- for peers that read without blocking ----
// Whether a whole frame lies at data[0..n), which begins at a mark: 1 with
// its length in *len, 0 when more bytes are needed, -1 when it cannot be
// measured (a class without the request layout, or an unknown attribute id;
// the caller then reads it with the readers above and lets the frame
// search resynchronise). Classes 1, 3, 9 and 7 are measured.
int DsScanFrame(const ds_state& st, const uint8_t* data, size_t n, size_t* len);
// The run time's measure of a frame of the server at data[0..n), which
// begins at a mark: as many bytes as its readers will read. 1 with the
// length in *len; 0 when more bytes are needed, with the inbox size to
// wait for in *need. Every class is measured: a class without a body
// ends behind the class, a body read in part (an unknown event type,
// more than 32 attributes, an attribute that puts the reader out of step)
// ends where its reader stops.
int DsMeasureFrame(const ds_state& st, const uint8_t* data, size_t n, size_t* len, size_t* need);
