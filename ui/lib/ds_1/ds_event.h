// What the display server sends the run time besides the synchronise
// answer: replies (class 3), reply errors (5), events (4), signals (6),
// fatal errors for a process (8), DLL calls (9) and extended events (10).
// The readers start after the mark and the class; the writers are the
// server's (peers/dsrv), from the same tables.
//
// A display event is twelve 32-bit words: the type, the target (a process
// group, or a process for the process-queue types), then ten field words.
// An event message carries after its 16-bit type and 32-bit target the
// fields of its type, by the layout table below (the one table both sides
// read and write by). Types without a layout come only as extended events
// or are made by the run time itself.
//
// A reply record (ds_reply_record) keeps one process's last reply or DLL
// call: its slots stay valid until the next one for that process is read.
// An extended event's attributes go into an attribute block (ds_attr_block)
// of its queue item.
//
// Attributes a record cannot keep are read and dropped, never left in the
// stream: the frame search would otherwise take a 9A EA inside a block for
// a frame. That covers a reply, reply error or DLL call for a process that
// does not exist, the attributes of a reply error, the 33rd and later
// attributes of a reply or DLL call, and every attribute of an extended
// event that announces more than 32 ("Too many attributes received ").
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/lib/ds_1/ds.h"

constexpr int DS_EVENT_WORDS = 12;

// Where a field of an event message goes: a 32-bit value (L), a 16-bit value
// widened with its sign (S) or with zeros (U), or a 16-bit value into the
// low (l) or high (h) half of a word whose other half is kept.
enum ds_field_kind : char {
  DS_F_LONG = 'L',
  DS_F_SHORT = 'S',
  DS_F_USHORT = 'U',
  DS_F_LOW = 'l',
  DS_F_HIGH = 'h',
};
struct ds_event_field {
  char kind;
  int8_t word;
};
// The event-message form of one event type: entry i is type i. count -1:
// the type has no event-message form. `zeroed` lists words (a bit each)
// set to 0 besides the fields.
struct ds_event_layout {
  int32_t type;
  int8_t count;
  ds_event_field fields[11];
  uint16_t zeroed;
};
extern const ds_event_layout ds_event_layouts[DS_NUM_EVENTS];
// The layout of a type with an event-message form, or null.
const ds_event_layout* ds_event_layout_of(int32_t type);
// The 16-bit count of a field kind on the wire: 4 or 2.
inline int ds_field_bytes(char kind) { return kind == DS_F_LONG ? 4 : 2; }

// The reply record of a 4GL process. state: 0 nothing arrived, 1 a reply or
// a DLL call, -1 a reply error.
struct ds_reply_record {
  int32_t type;
  int32_t state;
  int32_t object;
  ds_attr_block block;  // count, the slots, the two short buffers
};

// The reply record of a process, or null when there is no such process.
using ds_reply_lookup = ds_reply_record* (*)(int32_t pid);

// ---- readers (the mark and the class have been read) ----
// A reply: into the record of its process (state 1), or read and dropped
// when lookup gives none. The process id; *found whether it exists.
int32_t DsReadReply(ds_state& st, ds_reply_lookup lookup, bool* found);
// A reply error: the record's state becomes -1; attributes are dropped.
int32_t DsReadReplyError(ds_state& st, ds_reply_lookup lookup, bool* found);
// A fatal error: the process id and the object id.
int32_t DsReadMulFatalError(ds_state& st, int32_t* object);
// A DLL call, read as a reply. With DsNdllName, DsNfunctionCall and DsNmode
// all present, "name call" goes into the buffer (cut to size) and the mode
// is returned; otherwise 0 and the buffer is left as it was. *pid and
// *found as for a reply.
int32_t DsReadDLLMessage(ds_state& st, ds_reply_lookup lookup, char* buffer, size_t size, int32_t* pid, bool* found);
void DsReadSignalData(ds_state& st, int32_t* type, int32_t* value1, int32_t* value2);
// An event message into twelve words (the ones its layout does not name
// are left as they were). 1, or 0 for a type without a layout ("Unknown
// event type %d\n"; its fields stay in the stream). In UTF-8 mode a key
// press's code goes through DsConvertUnicodeKey.
int DsReadEvent(ds_state& st, int32_t* event);
// The next message as a dispatcher takes it, in one call: its mark and its
// class, and for a plain event (DS_CLASS_EVENT) the event itself, into
// twelve words zeroed first (event_read: DsReadEvent's answer). The other
// classes are read on by the caller. 0 at the end of the input, as
// DsReadMessageNumber.
struct ds_incoming {
  int32_t cls;
  bool event_read;
  int32_t event[DS_EVENT_WORDS];
};
int DsReadIncoming(ds_state& st, ds_incoming* in);
// An extended event: words 0 to 2 and the attributes into the block (which
// is reset first); a grid event copies its attributes into words 3 to 11.
void DsReadExtEvent(ds_state& st, int32_t* event, ds_attr_block* block);
// A key code with any of the bits 0x9A000000 carries a UTF-16 unit in its
// low 16 bits: its internal form (one byte, or the four bytes of a 0x9B
// character as a big-endian number); 0 after "TSSunicode_n2tssmbs_n
// failed". Other codes are returned as they are.
int32_t DsConvertUnicodeKey(ds_state& st, int32_t code);

// ---- getters ----
// The slot with this id among the first count, -1 when absent; an empty
// slot ends the search.
int DsFindAttributeSlot(const ds_attribute_slot* slots, int32_t id, int32_t count);
// An attribute of a block (null: none): 1 with its value (not taken), else
// 0 with the value zeroed. The length: bytes, elements or 4; 0 when absent.
int DsGetBlockAttribute(ds_state& st, ds_attr_block* block, int32_t id, ds_value* value);
int32_t DsGetBlockLength(ds_attr_block* block, int32_t id);

// ---- writers (a server's) ----
// An event message of a type with a layout: the fields in layout order.
// 0, or -1 (nothing written) for a type without one or a wrong count.
int DsWriteEvent(ds_state& st, int32_t type, int32_t target, const int32_t* fields, int n);
void DsWriteSignal(ds_state& st, int32_t type, int32_t value1, int32_t value2);
void DsWriteFatalError(ds_state& st, int32_t pid, int32_t object);
