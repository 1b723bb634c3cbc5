// The performance block's builder and the reader of the library's own layout.
#include "peers/kolpedll/kolpe_layout.h"

#include <cstdlib>

using namespace kolpe;

// Lays out a performance block from a spec and finds counter values in such a block again.
// kolpe_build and kolpe_read both advance from object to object by object_size, so a change to the
// layout must be made in all three. The reader computes offsets from the standard spec and not
// from the lengths stored in the block, so it suits only blocks of that layout.
kolpe_spec kolpe_standard_spec() {
  kolpe_spec s;
  kolpe_object o0{0, -1, {}};
  for (uint32_t id = 0; id <= 10; id++)
    o0.counters.push_back({id, id == 8 || id == 9 ? TYPE_ADD : id == 10 ? TYPE_TIME : TYPE_SET});
  kolpe_object o1{1, 16, {{11, TYPE_SET}, {12, TYPE_SET}, {13, TYPE_ADD}, {14, TYPE_TIME}}};
  s.objects = {o0, o1};
  return s;
}

// In the standard spec object 0 takes 32 + 11 * 40 + 11 * 8 = 560 bytes and object 1 takes 32 + 4
// * 40 + 16 * (52 + 4 * 8) = 1536. With the first object at 16, the block has 2112 bytes.
static size_t object_size(const kolpe_spec& s, const kolpe_object& o) {
  size_t n = o.counters.size();
  size_t size = s.header_len + n * s.def_len;
  if (o.slots < 0) return size + n * s.item_len;
  return size + size_t(o.slots) * (s.inst_len + n * s.item_len);
}

std::vector<uint8_t> kolpe_build(const kolpe_spec& s) {
  size_t total = s.first;
  for (const kolpe_object& o : s.objects) total += object_size(s, o);
  std::vector<uint8_t> b(total, 0);
  uint8_t* p = b.data();
  al_put_le32(p + FIRST_OBJECT, s.first);
  al_put_le32(p + VERSION, s.version);
  al_put_le32(p + OBJECT_COUNT, uint32_t(s.objects.size()));
  size_t at = s.first;
  for (const kolpe_object& o : s.objects) {
    uint8_t* obj = p + at;
    uint32_t n = uint32_t(o.counters.size());
    al_put_le32(obj + OBJ_HEADER_LEN, s.header_len);
    al_put_le32(obj + OBJ_ID, o.id);
    al_put_le32(obj + OBJ_IN_USE, 0);
    al_put_le32(obj + OBJ_SLOTS, uint32_t(o.slots));
    al_put_le32(obj + OBJ_COUNTERS, n);
    // The free chain starts at slot 0; -1 marks it empty, both for zero slots and for no
    // instances.
    al_put_le32(obj + OBJ_FREE_HEAD, o.slots > 0 ? 0 : uint32_t(-1));
    al_put_le32(obj + OBJ_USED_HEAD, uint32_t(-1));
    uint8_t* def = obj + s.header_len;
    for (const kolpe_counter& c : o.counters) {
      al_put_le32(def + DEF_LEN, s.def_len);
      al_put_le32(def + DEF_ID, c.id);
      al_put_le32(def + DEF_TYPE, c.type);
      def += s.def_len;
    }
    auto items = [&](uint8_t* item) {
      for (uint32_t i = 0; i < n; i++, item += s.item_len) al_put_le32(item + ITEM_LEN, s.item_len);
    };
    if (o.slots < 0) {
      items(def);
    } else {
      size_t stride = s.inst_len + n * s.item_len;
      for (int32_t i = 0; i < o.slots; i++) {
        uint8_t* inst = def + size_t(i) * stride;
        al_put_le32(inst + INST_LEN, s.inst_len);
        al_put_le32(inst + INST_NEXT, i + 1 < o.slots ? uint32_t(i + 1) : uint32_t(-1));
        al_put_le32(inst + INST_SLOT, uint32_t(i));
        items(inst + s.inst_len);
      }
    }
    at += object_size(s, o);
  }
  return b;
}

std::string kolpe_block_name() {
  const char* v = std::getenv("ZRE_PERF_DATA");
  // An empty variable counts as unset.
  std::string name = v && *v ? v : "VESK_PERFORMANCE_DATA";
  return name[0] == '/' ? name : "/" + name;
}

bool kolpe_read(const uint8_t* block, size_t size, uint32_t object, uint32_t id, int32_t slot, uint32_t* value) {
  kolpe_spec s = kolpe_standard_spec();
  size_t at = s.first;
  for (const kolpe_object& o : s.objects) {
    if (o.id != object) {
      at += object_size(s, o);
      continue;
    }
    size_t base = at + s.header_len + o.counters.size() * s.def_len;
    if (o.slots >= 0) {
      if (slot < 0 || slot >= o.slots) return false;
      base += size_t(slot) * (s.inst_len + o.counters.size() * s.item_len) + s.inst_len;
    }
    for (size_t i = 0; i < o.counters.size(); i++) {
      if (o.counters[i].id != id) continue;
      // Counter 13 in slot 2 of object 1: the slots begin at 768, two strides of 84 and the
      // instance header of 52 lead to 988, and the third item's value is at 988 + 16 + 4 = 1008.
      size_t off = base + i * s.item_len + ITEM_VALUE;
      if (off + 4 > size) return false;
      *value = al_get_le32(block + off);
      return true;
    }
    return false;
  }
  return false;
}
