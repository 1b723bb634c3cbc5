// The XML reader: expat drives callbacks that build a tree in a node store;
// and the converters between the internal text form and UTF-8 that the
// reader and the writer share.
//
// Guards: no external entity is ever loaded (a reference to one fails the
// read), parameter entities are not parsed, and entity amplification is
// bounded (factor 100 once 8 MiB of expansion have been produced).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_store.h"

struct al_stream;

constexpr int32_t XML_TEXT_AREA = 10240;
// The reader's conversion areas: a text area and room for a character that
// shows a converted text did not fit.
constexpr int32_t XML_CONVERT_AREA = XML_TEXT_AREA + 8;
constexpr int XML_STACK = 255;
constexpr size_t XML_MESSAGE = 512;

// A converter writes at most `size` bytes of `src` (of length `len`, not
// NUL-terminated) into `dst`, NUL-terminated when room remains, and returns
// the bytes written or a negative number on failure.
using xml_converter = int32_t (*)(char* dst, const char* src, int32_t len, int32_t size);

// UTF-8 to the internal form, and back (the character-set library's).
int32_t xml_utf8_to_local(char* dst, const char* src, int32_t len, int32_t size);
int32_t xml_local_to_utf8(char* dst, const char* src, int32_t len, int32_t size);
// Single-byte internal (Latin-1, 0xA4 the euro sign) to UTF-8; -1 for 0x9B.
// Stops at the first NUL, or before a sequence that does not fit.
int32_t xml_iso_to_utf8(char* dst, const char* src, int32_t len, int32_t size);

// Reads a document held in memory, or through a read callback in chunks of
// 10240 bytes. The result is the document's first top-level node (its root
// element or a processing instruction before it), or null with a message in
// `msg` (at least XML_MESSAGE bytes). A failed read leaves no node. A null
// converter keeps the bytes as they stand.
XmlNode* xml_parse_string(const char* text, size_t length, char* msg, xml_store* s, xml_converter conv);
using xml_read_fn = int32_t (*)(void* user, char* buf, int32_t size);
XmlNode* xml_parse_stream(xml_read_fn read, void* user, char* msg, xml_store* s, xml_converter conv);
// A 4GL stream: a memory stream in one piece, any other in chunks; UTF-8 to
// the internal form. Returns the node id (0 on failure).
int32_t xml_read(al_stream* st, char* msg, xml_store* s);
