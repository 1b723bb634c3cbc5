// The XML writer: a range of sibling nodes as UTF-8 text with the XML
// declaration, the five entity escapes, plain or pretty (tab-indented)
// layout, into a stream (through a 32768-byte buffer) or a fixed buffer.
//
// Results: bytes written; -1 bad ids or no range; -2 the declaration could
// not be written; -3 a later part could not be written (a short stream, a
// full buffer, a failed conversion, or a name that would change the markup:
// empty or holding white space, < > & " ' = or /, PI text holding "?>", a
// DOCTYPE literal holding a double quote). Texts are never cut.
#pragma once

#include <cstdint>

#include "xml/xml_read.h"

struct al_stream;

using xml_write_fn = int32_t (*)(void* user, const char* buf, int32_t size);

int32_t xml_write_stream(xml_write_fn write, void* user, XmlNode* first, XmlNode* last, bool pretty,
                         xml_converter conv);
int32_t xml_write_buffer(char* buf, int32_t size, XmlNode* first, XmlNode* last, bool pretty, xml_converter conv);
// Ids and the range rules; the converter of the character-set mode. A fixed
// memory stream is written in place, any other stream through its writes.
int32_t xml_write(al_stream* st, int32_t first, int32_t last, bool pretty, const xml_store* s);
// The converter that the current character-set mode calls for.
xml_converter xml_writer_converter();
