// The UTF-8 mode of the display link (-dsunicode): strings go as UTF-8 with
// a 16-bit byte count and no NUL, and the data blocks that carry text take
// structured forms in which each text is UTF-8 with a count of its own, or
// UTF-16. The run time writes the forms its requests need and reads those
// its replies carry; a display server reads and writes the other way, with
// the same functions: each form round-trips.
//
// Forms of data blocks (type 4), by attribute and way:
//   attribute                          run time -> server    server -> run time
//   DsNdata                            UTF-16 in a PrintPrimitive, else plain    plain
//   DsNfieldData, DsNfunctionCallVoid  UTF-16                UTF-16
//   DsNlabelText, DsNyLabelText, DsNzLabelText, DsNlegendText,
//   DsNstringArray, DsNenumArray       string array          string array
//   DsNmenuData                        menu                  (not read by the run time)
//   DsNcommandStrings                  command strings       (not read by the run time)
//   DsNtreeData                        tree                  (not read by the run time)
//   every other block                  plain                 plain
//
// Wire forms (big-endian):
//   string        16-bit count, UTF-8 bytes
//   UTF-16        32-bit byte count, UTF-16 code units
//   string array  32-bit total of what follows, 16-bit string count, per
//                 string a 16-bit count and UTF-8 bytes; in memory a run of
//                 NUL-separated strings (a last one without its NUL counts)
//   menu          32-bit length, the 8-byte header (version 1-3, item count),
//                 per item its fixed part, the text as a string, its tail
//                 (fixed part and tail: 8/4, 3/1 or 5/5 bytes by version);
//                 in memory the text is NUL-terminated
//   commands      32-bit length, header (version 1, count), per entry a
//                 4-byte id and two strings
//   tree          32-bit length, 12-byte header (version 1 or 2, node count,
//                 text count), the node records as they are (18 or 22
//                 bytes), per text entry a byte, the string and 6 bytes
//
// Failures go to the state's error callback with the link's own texts ("...:
// TSS... failed", "Illegal ... version"); the value is then not written (the
// run time's callback ends the run, so such a frame is the last). A UTF-8
// text longer than a 16-bit count can hold is cut at a whole character with
// a warning, so no frame ever carries a wrong count. Readers bound what the
// peer announces (ds.h) and keep the stream in step where they can.
#pragma once

#include <cstdint>

#include "ui/lib/ds_1/ds.h"

enum ds_form : int32_t {
  DS_FORM_PLAIN = 0,
  DS_FORM_UTF16,
  DS_FORM_STRINGS,
  DS_FORM_MENU,
  DS_FORM_COMMANDS,
  DS_FORM_TREE,
  DS_FORM_UNREAD,  // the run time does not read it
};

// The form of data block `id` in UTF-8 mode on one way; message_type is
// that of the frame (DsNdata of PrintPrimitive).
ds_form ds_block_form(int32_t id, int32_t message_type, bool to_server);

// Writers: one value of the attribute being written; 0, or -1 after the
// error callback (nothing written).
int DsWriteUTF8Text(ds_state& st, const char* text, int32_t length);
int DsWriteUnicode(ds_state& st, const char* text, int32_t length);
int DsWriteUTF8StringArray(ds_state& st, const char* block, int32_t length);
int DsWriteUTF8MenuData(ds_state& st, const void* block, int32_t length);
int DsWriteUTF8CommandStrings(ds_state& st, const void* block, int32_t length);
int DsWriteUTF8TreeData(ds_state& st, const void* block, int32_t length);

// Readers. DsReadUTF8Text converts one string into the area (NUL-terminated)
// and returns its length: "Received string is too long\n" cuts it at a
// whole character, a conversion failure gives 0 after the error callback.
int32_t DsReadUTF8Text(ds_state& st, char* area, int32_t size);
// Fill the slot with an owned buffer (NUL behind) and its length; an empty
// value on failure.
void DsReadUnicodeData(ds_state& st, ds_attribute_slot& slot);
void DsReadUTF8StringArray(ds_state& st, ds_attribute_slot& slot);
// A server's readers of the run time's structured blocks: the block as it
// was in the run time's memory.
void DsReadUTF8MenuData(ds_state& st, ds_attribute_slot& slot);
void DsReadUTF8CommandStrings(ds_state& st, ds_attribute_slot& slot);
void DsReadUTF8TreeData(ds_state& st, ds_attribute_slot& slot);

// The longest UTF-8 text a 16-bit count holds.
constexpr int32_t DS_UTF8_MAX = 65535;
