// Helpers shared by the protocol library's own files; nothing outside the
// folder includes this.
#pragma once

#include <cstdint>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_1/ds.h"

#define DS_HERE __FILE__, __LINE__

inline bool ds_bit(const uint8_t* map, int32_t id) { return map[id >> 3] & (1u << (id & 7)); }
inline void ds_set_bit(uint8_t* map, int32_t id) { map[id >> 3] = uint8_t(map[id >> 3] | (1u << (id & 7))); }

// A buffer that a slot owns (freed by DsFreeAttributeSlot).
inline void* ds_alloc_owned(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE, 0, nullptr); }

// A length or count from the peer: negative is 0; beyond `limit` elements
// of `unit` bytes it reports "Cannot allocate  %d bytes\n" for `who` and
// gives -1: the value is then not read.
int32_t ds_bounded(ds_state& st, int32_t n, int32_t limit, int32_t unit, const char* who);

// The stream the readers read from: the frame being read when
// assembling, else the input stream.
inline al_stream* ds_src(ds_state& st) { return st.src ? st.src : st.in; }

// DsReadShort and DsReadLong: a value whose bytes are all in the buffer
// (always, inside an assembled frame) is taken from it at once.
inline int32_t ds_read16(ds_state& st) {
  al_stream* s = ds_src(st);
  if (s->rcnt >= 2) {
    uint32_t v = al_get_be16(s->ptr);
    s->ptr += 2;
    s->rcnt -= 2;
    return static_cast<int32_t>(v);
  }
  return static_cast<int32_t>(sget_short(s));
}
inline int32_t ds_read32(ds_state& st) {
  al_stream* s = ds_src(st);
  if (s->rcnt >= 4) {
    uint32_t v = al_get_be32(s->ptr);
    s->ptr += 4;
    s->rcnt -= 4;
    return static_cast<int32_t>(v);
  }
  return static_cast<int32_t>(sget_long(s));
}

// DsReadMessageNumber of an assembling state: the next whole frame of the
// inbox (ds_inbox.cpp).
int ds_next_frame(ds_state& st);

// An owned empty value (one NUL) in the slot.
void ds_empty_value(ds_attribute_slot& slot);
