// The vocabulary tables, their look-ups and self-checks.
#include "ui/lib/ds_1/ds_vocab.h"

#include <cstring>

#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_text.h"

// Designated by position, not by id: the row at index DS_NUM_MESSAGE_TYPES (43) is the "unknown"
// one, just past the last valid type, so a new message needs both its list entry and a larger
// count.
const ds_named ds_message_table[DS_NUM_MESSAGE_TYPES + 1] = {
#define DS_X(id, name) {id, #name},
    DS_MESSAGE_TYPES(DS_X)
#undef DS_X
    {-1, "unknown message type"}};

const ds_named ds_object_class_table[DS_NUM_OBJECT_CLASSES + 1] = {
#define DS_X(id, name) {id, #name},
    DS_OBJECT_CLASSES(DS_X)
#undef DS_X
    {-1, "unknown object type"}};

const ds_named ds_gpart_class_table[DS_NUM_GPART_CLASSES + 1] = {
#define DS_X(id, name) {id, #name},
    DS_GPART_CLASSES(DS_X)
#undef DS_X
    {-1, "unknown subobject type"}};

// The list gives id, name, type, while a row stores id, type, name; the expansion swaps the last
// two.
const ds_attribute_def ds_attribute_table[DS_NUM_ATTRIBUTES + 1] = {
#define DS_X(id, name, type) {id, type, #name},
    DS_ATTRIBUTES(DS_X)
#undef DS_X
    {-1, DS_T_NONE, "unknown attribute type"}};

// The name kept here is the quoted text, not the enumerator: row 19 reads "DsNprocess" although
// the enumerator is DsEprocess.
const ds_named ds_event_table[DS_NUM_EVENTS + 1] = {
#define DS_X(id, name, text, bit, mask) {id, text},
    DS_EVENTS(DS_X)
#undef DS_X
    {-1, "unknown event type"}};

// Events without a mask share bit 0 and the name DsNnoEventMask, so neither identifies a row; the
// id does.
const ds_event_mask ds_event_mask_table[DS_NUM_EVENTS + 1] = {
#define DS_X(id, name, text, bit, mask) {id, bit, #mask},
    DS_EVENTS(DS_X)
#undef DS_X
    {-1, 0, "DsNnoEventMask"}};

const ds_vocabulary ds_vocab = {ds_message_table, ds_attribute_table, ds_object_class_table, ds_event_mask_table};

// The orderings the look-ups index by.
#define DS_X(id, name) static_assert(DS_##name == id);
DS_MESSAGE_TYPES(DS_X)
#undef DS_X
static_assert(sizeof ds_attribute_table / sizeof ds_attribute_table[0] == DS_NUM_ATTRIBUTES + 1);
static_assert(sizeof ds_event_table / sizeof ds_event_table[0] == DS_NUM_EVENTS + 1);

const char* ds_attribute_name(int32_t id) {
  // Id 0 passes here and gives "DsNnone", whereas DsAttributeName reports it as unknown.
  return id >= 0 && id < DS_NUM_ATTRIBUTES ? ds_attribute_table[id].name : nullptr;
}
const char* ds_message_name(int32_t type) {
  return type >= 0 && type < DS_NUM_MESSAGE_TYPES ? ds_message_table[type].name : nullptr;
}
const char* ds_object_class_name(int32_t id) {
  return id >= 0 && id < DS_NUM_OBJECT_CLASSES ? ds_object_class_table[id].name : nullptr;
}
const char* ds_event_name(int32_t type) {
  return type >= 0 && type < DS_NUM_EVENTS ? ds_event_table[type].name : nullptr;
}

// The index of the match is returned as the id, which holds only while entry i carries id i. The
// callers pass n without the "unknown" row, so searching for "unknown message type" gives -1.
template <typename Row>
static int32_t by_name(const Row* rows, int n, const char* name) {
  // strcmp must not be given a null pointer.
  if (!name) return -1;
  for (int i = 0; i < n; i++)
    if (std::strcmp(rows[i].name, name) == 0) return i;
  return -1;
}
int32_t ds_attribute_by_name(const char* name) { return by_name(ds_attribute_table, DS_NUM_ATTRIBUTES, name); }
int32_t ds_message_by_name(const char* name) { return by_name(ds_message_table, DS_NUM_MESSAGE_TYPES, name); }
int32_t ds_object_class_by_name(const char* name) {
  return by_name(ds_object_class_table, DS_NUM_OBJECT_CLASSES, name);
}

// Row 0 has type 1, but the range starts at 1, so DsNnone yields DS_T_NONE after the report. The
// return matters when the error callback comes back.
int32_t DsDataTypeOfAttribute(int32_t id) {
  if (id >= 1 && id < DS_NUM_ATTRIBUTES) return ds_attribute_table[id].type;
  DsError(ds_rt, __FILE__, __LINE__, "DsDataTypeOfAttribute", DsText(ds_rt, DsTxt(DS_TX_unknown_attribute), id));
  return DS_T_NONE;
}

const char* DsAttributeName(int32_t id) {
  if (id >= 1 && id < DS_NUM_ATTRIBUTES) return ds_attribute_table[id].name;
  DsError(ds_rt, __FILE__, __LINE__, "DsAttributeName", DsText(ds_rt, DsTxt(DS_TX_unknown_attribute), id));
  // Row 368 supplies the text, so the caller gets a printable string, not null.
  return ds_attribute_table[DS_NUM_ATTRIBUTES].name;
}

const char* DsMessageName(int32_t type) {
  // Unlike attributes, type 0 (InitServer) is valid here.
  if (type >= 0 && type < DS_NUM_MESSAGE_TYPES) return ds_message_table[type].name;
  DsError(ds_rt, __FILE__, __LINE__, "DsMessageName", DsTxt(DS_TX_message_table));
  return ds_message_table[DS_NUM_MESSAGE_TYPES].name;
}

// Entry i must carry id i.
template <typename Row>
static int check_ids(const Row* rows, int n, const char* who) {
  // The walk stops before the "unknown" row, whose id -1 could not equal its index, and ends at
  // the first mismatch, so a bad table is reported once.
  for (int i = 0; i < n; i++)
    if (rows[i].id != i) {
      DsError(ds_rt, __FILE__, __LINE__, who, DsTxt(DS_TX_internal_error));
      return 0;
    }
  return 1;
}
int DsCheckMessageTypeTable(const ds_vocabulary& v) {
  return check_ids(v.messages, DS_NUM_MESSAGE_TYPES, "DsCheckMessageTypeTable");
}
int DsCheckAttributeTypeTable(const ds_vocabulary& v) {
  return check_ids(v.attributes, DS_NUM_ATTRIBUTES, "DsCheckAttributeTypeTable");
}
int DsCheckObjectTypeTable(const ds_vocabulary& v) {
  return check_ids(v.object_classes, DS_NUM_OBJECT_CLASSES, "DsCheckObjectTypeTable");
}
int DsCheckEventMaskTable(const ds_vocabulary& v) {
  // The vocabulary carries the mask rows, not ds_event_table; both expand from DS_EVENTS and so
  // take their ids from one list.
  return check_ids(v.event_masks, DS_NUM_EVENTS, "DsCheckEventMaskTable");
}
