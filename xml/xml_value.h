// Typed XML values: data-type codes from "dt", array kinds from "ct", the
// column-type correspondence, and the number, date-time, date and time
// texts of element values. Numbers are read in the C locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_store.h"

// Code 0..19 of an element's first "dt" attribute; 1 without one; 0 for a
// node that is not an element or document type (or null).
int xml_data_type(const XmlNode* n);
// The name written for a code ("null" outside 0..19).
const char* xml_type_name(int code);
// 1 "array", 2 "elements", else 0 (also for a bad id).
int xml_is_array(int32_t node, const xml_store* s);
// Data-type code and name of a dictionary column type (0 and null for
// other types).
int xml_column_data_type(int column_type);
const char* xml_column_type_name(int column_type);

// A text as a 4GL long: strtoll clamped to int32 ("4294967295" gives
// 2147483647); a double cut toward zero, 0x80000000 when out of range.
int32_t xml_atol(const char* text);
int32_t xml_dtol(double v);
double xml_atof(const char* text);

// UTC seconds of "Y-M-DTh:m:s[-zh:zm]", the day number of "Y-M-D", and the
// seconds of "h:m:s[-zh:zm]". A text of 128 bytes or more, without parts,
// or a date-time outside 32 bits gives 0; an invalid date gives -1.
int32_t xml_datetime_value(const char* text);
int32_t xml_date_value(const char* text);
int32_t xml_time_value(const char* text);
// The written text of a long value of data type 13..17 into buf; false
// when the value has no text (an invalid day, a time that cannot be formed).
bool xml_format_time_value(int code, int32_t value, char* buf, size_t size);

// ---- values of 4GL storage ----
// Value kinds of a destination or source; XML_BLANKS added to a string
// asks for the rest of its field to be filled with blanks.
enum : int {
  XML_KIND_LONG = 1,
  XML_KIND_DOUBLE = 2,
  XML_KIND_STRING = 4,
  XML_BLANKS = 32,
};
constexpr size_t XML_VALUE_TEXT = 512;  // an element's value text: at most 511 bytes

// The index of an array element named "e<n>" (the characters after the
// first one; 0 for an empty name).
int32_t xml_element_index(const XmlNode* n);
// Reads the texts of the elements of the chain from `first` into storage:
// ndims dimensions of `sizes` (first dimension first; none or null for a
// scalar, which reads `first` alone), `count` values of `elsize` bytes of
// `kind`, converted by data type `type`. The bytes stored, or -1 for an
// index outside its dimension (values stored before stay stored).
int32_t xml_read_values(const XmlNode* first, int ndims, const int32_t* sizes, int type, void* dest,
                        int32_t elsize, int32_t count, int kind);
// Writes `count` values of storage (last dimension fastest) as an element
// `name` under `parent` (null: top-level): a scalar as its text child, an
// array sparsely as nested elements e<index>, values without text left out.
// The new element, or null (nothing left) for a data type above 19 or a
// node that cannot be made.
XmlNode* xml_write_values(XmlNode* parent, int ndims, const int32_t* sizes, int type, const void* src,
                          int32_t elsize, int32_t count, const char* name, int kind, int decimals, xml_store* s);
