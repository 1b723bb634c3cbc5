// The layout of the performance block "VESK_PERFORMANCE_DATA": a header,
// then the objects one after the other, each with its header, its counter
// definitions and either one data item per counter or its instance slots.
// All words are 32-bit little-endian. The builder writes a block as the
// performance library makes it (layout version 2: object 0 with counters
// 0-10, object 1 with 16 instance slots and counters 11-14) or, for tests,
// with another version, fewer objects or other lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "general/lib/al_1/al_bytes.h"

// Offsets of the fields.
namespace kolpe {
// block header
constexpr uint32_t FIRST_OBJECT = 0, VERSION = 4, OBJECT_COUNT = 8;
// object header
constexpr uint32_t OBJ_HEADER_LEN = 0, OBJ_ID = 4, OBJ_IN_USE = 12, OBJ_SLOTS = 16, OBJ_COUNTERS = 20,
                   OBJ_FREE_HEAD = 24, OBJ_USED_HEAD = 28;
// counter definition
constexpr uint32_t DEF_LEN = 0, DEF_ID = 4, DEF_TYPE = 24;
// instance definition
constexpr uint32_t INST_LEN = 0, INST_NAME = 4, INST_NAME_SIZE = 32, INST_NEXT = 36, INST_SLOT = 40, INST_REFS = 44,
                   INST_CLOSES = 48;
// data item
constexpr uint32_t ITEM_LEN = 0, ITEM_VALUE = 4;

// Counter types.
constexpr uint32_t TYPE_SET = 1, TYPE_ADD = 2, TYPE_TIME = 4;
}  // namespace kolpe

struct kolpe_counter {
  uint32_t id;
  uint32_t type;
};

struct kolpe_object {
  uint32_t id;
  int32_t slots;  // -1: no instances
  std::vector<kolpe_counter> counters;
};

struct kolpe_spec {
  uint32_t version = 2;
  uint32_t first = 16;  // offset of the first object
  uint32_t header_len = 32, def_len = 40, inst_len = 52, item_len = 8;
  std::vector<kolpe_object> objects;
};

// The objects of the library's block: 0 (counters 0-7 set, 8 and 9 add, 10
// time stamp) and 1 (16 slots; 11 and 12 set, 13 add, 14 time stamp).
kolpe_spec kolpe_standard_spec();

// The block of a spec: every slot on the free chain in order, none in use.
std::vector<uint8_t> kolpe_build(const kolpe_spec& spec);

// The name of the shared block: ZRE_PERF_DATA when set, else
// "VESK_PERFORMANCE_DATA", with the leading '/' of an object name.
std::string kolpe_block_name();

// Reads the value of counter `id` of an object of the library's own layout
// (instance slot `slot` for an object with instances). False when the
// block is too small or does not hold it.
bool kolpe_read(const uint8_t* block, size_t size, uint32_t object, uint32_t id, int32_t slot, uint32_t* value);
