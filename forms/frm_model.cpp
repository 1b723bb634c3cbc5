// The seven descriptor tables of the form model and the walks over them:
// decoding packed records, export to the predefined variables, import from
// them into a copy, and deep copies.
#include "forms/frm_model.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_proc.h"
#include "forms/frm_slots.h"

// Moves form, field and menu item records between packed bytes, the C++ structs and the predefined
// variables. A table row holds a member's offset, encoding, flags and variable slot, and each walk
// picks its rows by flag: FF_R for unpack_record, FF_X for export_to_predefs, FF_I for
// import_table. The order of the FF_R rows is the order of the bytes. Texts of a read come from
// frm_alloc, which puts them into the form's chunks while a frm_read_scope is open; the next scope
// on that form frees them. Compiled expressions lie outside the chunks and are freed one by one.
const char frm_empty_text[] = "";

namespace {

// ---- rows ----

template <class T>
consteval uint8_t kind_of() {
  // The member's declared type decides the kind, so a changed struct member changes its row by
  // itself. sizeof(T) == 0 depends on T, which keeps the assert quiet until a member of an
  // unlisted type is used.
  if constexpr (std::is_same_v<T, const char*>) return FK_TEXT;
  else if constexpr (std::is_same_v<T, frm_expr>) return FK_EXPR;
  else if constexpr (std::is_array_v<T>) return FK_INLINE;
  else if constexpr (std::is_same_v<T, char>) return FK_CHAR;
  else if constexpr (std::is_same_v<T, uint8_t>) return FK_U8;
  else if constexpr (std::is_same_v<T, int8_t>) return FK_I8;
  else if constexpr (std::is_same_v<T, uint16_t>) return FK_U16;
  else if constexpr (std::is_same_v<T, int32_t>) return FK_I32;
  else if constexpr (std::is_same_v<T, double>) return FK_DOUBLE;
  else static_assert(sizeof(T) == 0, "no encoding fits this member");
}

consteval bool fits(uint8_t kind, uint16_t code) {
  if ((code & FF_S) && kind != FK_EXPR) return false;
  switch (code & FE_MASK) {
    case FE_TEXT: return kind == FK_TEXT || kind == FK_EXPR;
    case FE_INLINE: return kind == FK_INLINE;
    case FE_CHAR: return kind == FK_CHAR;
    case FE_BYTE:
    case FE_BYTE_TEXT: return kind == FK_U8 || kind == FK_I8;
    case FE_U16: return kind == FK_U16;
    case FE_LONG_TEXT: return kind == FK_I32;
    case FE_DOUBLE_TEXT: return kind == FK_DOUBLE;
    default: return false;
  }
}

// Runs while compiling: reaching a throw in a consteval function is a compile error, so a row with
// a wrong encoding or slot does not build. The kind and the width come from the member itself, and
// the accessors below cast by them without a further test.
template <class T>
consteval frm_row make_row(const char* name, size_t offset, uint16_t code, uint16_t slot) {
  constexpr uint8_t kind = kind_of<T>();
  if (!fits(kind, code)) throw "the row's encoding does not fit its member";
  if (slot >= 128) throw "no such predefined slot";
  return frm_row{name, static_cast<uint16_t>(offset), code, slot, static_cast<uint8_t>(sizeof(T)), kind};
}

// m may be an array element such as dump_bytes[0]; decltype then gives a reference, which
// remove_cvref_t strips before the kind is chosen.
#define FRM_ROW(R, m, enc, fl, slot) \
  make_row<std::remove_cvref_t<decltype(std::declval<R&>().m)>>(#m, offsetof(R, m), (enc) | (fl), slot),
#define FORM_ROW(m, enc, fl, slot) FRM_ROW(fattr, m, enc, fl, slot)
#define FIELD_ROW(m, enc, fl, slot) FRM_ROW(attr, m, enc, fl, slot)

// Encodings and flags, short for the lists below.
constexpr uint16_t TXT = FE_TEXT, INL = FE_INLINE, CHR = FE_CHAR, BYT = FE_BYTE, U16 = FE_U16, LNG = FE_LONG_TEXT;
// FF_R marks a row with bytes in the packed record, FF_X one written to its variable, FF_I one
// read back from it, and FF_S a text that copies share with the original. Slot 0 means the row has
// no variable.
constexpr uint16_t R = FF_R, X = FF_X, I = FF_I, W = FF_W, S = FF_S;

// Form header of a form file.
#define FRM_FORM_FILE_HEADER(ROW_)                                                                             \
  ROW_(descr, TXT, R | X, 15) ROW_(udate, TXT, R | X, 18) ROW_(version, TXT, R | X, 19)                         \
  ROW_(ftype, BYT, R | X, 28) ROW_(horizontal, BYT, R | X, 14) ROW_(occurnr, BYT, R | X, 21)                    \
  ROW_(step, BYT, R | X, 7) ROW_(rbox, BYT, R, 0) ROW_(tbox, BYT, R, 0) ROW_(cfba, BYT, R, 0)                  \
  ROW_(coba, BYT, R, 0) ROW_(cosa, BYT, R, 0) ROW_(cfbn, BYT, R, 0) ROW_(cobn, BYT, R, 0)                       \
  ROW_(cosn, BYT, R, 0) ROW_(seqno, BYT, X, 16)

// Form header of a plain dump.
#define FRM_DUMP_HEADER(ROW_)                                                                                  \
  ROW_(descr, TXT, R | X, 15) ROW_(shde, TXT, R | X, 70) ROW_(dsdo, TXT, R | X, 71) ROW_(udate, TXT, R | X, 18)  \
  ROW_(version, TXT, R | X, 19) ROW_(ftype, BYT, R | X, 28) ROW_(horizontal, BYT, R | X, 14)                    \
  ROW_(occurnr, BYT, R | X, 21) ROW_(step, BYT, R | X, 7) ROW_(rbox, BYT, R | X, 72) ROW_(tbox, BYT, R | X, 73)  \
  ROW_(cfba, BYT, R | X, 74) ROW_(coba, BYT, R | X, 75) ROW_(cosa, BYT, R | X, 76) ROW_(cfbn, BYT, R | X, 77)    \
  ROW_(cobn, BYT, R | X, 78) ROW_(cosn, BYT, R | X, 79) ROW_(seqno, BYT, X, 16)

// Form record of a sectioned dump.
#define FRM_SECTIONED_FORM(ROW_)                                                                               \
  ROW_(ftype, BYT, R | X, 28) ROW_(occurnr, BYT, R | X, 21) ROW_(step, BYT, R | X, 7) ROW_(seqno, BYT, X, 16)    \
  ROW_(ocdb, BYT, R | X, 120) ROW_(dump_bytes[0], BYT, R, 0) ROW_(dump_bytes[1], BYT, R, 0)                    \
  ROW_(dump_bytes[2], BYT, R, 0) ROW_(dump_bytes[3], BYT, R, 0) ROW_(horizontal, BYT, R | X, 14)

// Field of a form file.
#define FRM_FILE_FIELD(ROW_)                                                                                   \
  ROW_(name, TXT, R | X, 26) ROW_(element, U16, R | X | I | W, 46) ROW_(descr, TXT, R, 0)                       \
  ROW_(domain, INL, R | X, 67) ROW_(type_key, CHR, R, 0) ROW_(conv, CHR, R, 0) ROW_(adju, CHR, R, 0)           \
  ROW_(inpfld, BYT, R | X | W, 62) ROW_(permission, BYT, X, 63) ROW_(ille, TXT, R, 0) ROW_(lega, TXT, R, 0)     \
  ROW_(dbase, BYT, X, 59) ROW_(rang, TXT, R, 0) ROW_(inpc, TXT, R, 0) ROW_(nowait, TXT, R | X | I | W, 47)       \
  ROW_(deflt, TXT, R, 0) ROW_(oformat, TXT, R | X | I | W, 55) ROW_(addition, TXT, R, 0)                        \
  ROW_(format_addition, INL, X | I, 31) ROW_(minlen, U16, R | X | I | W, 45) ROW_(difl, BYT, R, 0)             \
  ROW_(digv, U16, R | X | I | W, 64) ROW_(maxlen, U16, X | I | W, 42) ROW_(multioccur, BYT, R | X | I, 44)      \
  ROW_(zoomcode, BYT, R | X | I | W, 52) ROW_(zoomsession, TXT, R | X | I | W, 53)                              \
  ROW_(zoomreturn, TXT, R | X | I | W, 66) ROW_(formpos, BYT, R, 0) ROW_(dorp, BYT, R | X | I | W, 37)          \
  ROW_(wait, BYT, R, 0) ROW_(message, TXT, R | X | W, 43) ROW_(cf, BYT, R | X | I | W, 34)                      \
  ROW_(echo, BYT, R | X | I | W, 38) ROW_(search, LNG, X | I, 58) ROW_(tab, BYT, X, 51)                         \
  ROW_(color, BYT, R | X | I | W, 33) ROW_(seqnr, BYT, R | X, 56) ROW_(id, LNG, X, 30) ROW_(divf, LNG, R, 0)    \
  ROW_(rndm, BYT, R, 0) ROW_(mxdl, BYT, R, 0) ROW_(diga, U16, R | X | I | W, 65) ROW_(itfo, TXT, R, 0)           \
  ROW_(domm, TXT, R, 0) ROW_(refpath, TXT, R | X, 40) ROW_(currkey, BYT, X, 54) ROW_(mandatory, BYT, R, 0)       \
  ROW_(sttp, BYT, R, 0) ROW_(bitset_mask, LNG, X | I, 68) ROW_(enum_mask, TXT, X | I, 49) ROW_(row, BYT, X, 50)  \
  ROW_(col, BYT, X, 35) ROW_(imax, U16, X, 57) ROW_(type, BYT, X, 60) ROW_(inpfld2, BYT, X | I, 126)

// Field of a plain dump; the divisor is a text here (divf_text).
#define FRM_DUMP_FIELD(ROW_)                                                                                   \
  ROW_(name, TXT, R | X, 26) ROW_(element, U16, R | X | I | W, 46) ROW_(descr, TXT, R, 0)                       \
  ROW_(domain, INL, R | X, 67) ROW_(type_key, CHR, R, 0) ROW_(conv, CHR, R | X | I, 80)                         \
  ROW_(adju, CHR, R | X | I, 81) ROW_(inpfld, BYT, R | X | I | W, 62) ROW_(permission, BYT, X, 63)               \
  ROW_(ille, TXT, R | X | I, 82) ROW_(lega, TXT, R | X | I, 83) ROW_(dbase, BYT, X, 59)                         \
  ROW_(rang, TXT, R | S, 84) ROW_(inpc, TXT, R | X | I | S, 85) ROW_(nowait, TXT, R | X | I | W, 47)             \
  ROW_(deflt, TXT, R | S, 36) ROW_(oformat, TXT, R | X | I | W, 55) ROW_(addition, TXT, R | S, 0)               \
  ROW_(format_addition, INL, X | I, 31) ROW_(minlen, U16, R | X | I | W, 45) ROW_(difl, BYT, R | X, 95)         \
  ROW_(maxlen, U16, R | X | I, 42) ROW_(multioccur, BYT, R | X, 44) ROW_(zoomcode, BYT, R | X | I | W, 52)      \
  ROW_(zoomsession, TXT, R | X | I | W, 53) ROW_(zoomreturn, TXT, R | X | I | W, 66)                            \
  ROW_(formpos, BYT, R | X | I, 39) ROW_(dorp, BYT, R | X | I | W, 37) ROW_(wait, BYT, R | X, 86)               \
  ROW_(message, TXT, R | X | W, 43) ROW_(mgui, BYT, R | X, 87) ROW_(prop, BYT, R | X, 88)                       \
  ROW_(cf, BYT, R | X | I | W, 34) ROW_(echo, BYT, R | X | I | W, 38) ROW_(search, LNG, X | I, 58)              \
  ROW_(tab, BYT, X, 51) ROW_(color, BYT, R | X | I | W, 33) ROW_(seqnr, BYT, R | X, 56) ROW_(id, LNG, X, 30)     \
  ROW_(uniq, LNG, X, 96) ROW_(divf_text, TXT, R | X, 89) ROW_(rndm, BYT, R | X, 90)                             \
  ROW_(mxdl, BYT, R | X | I, 91) ROW_(diga, U16, R | X | W, 65) ROW_(itfo, TXT, R | X, 92)                      \
  ROW_(domm, TXT, R | X, 93) ROW_(refpath, TXT, R | X | I, 40) ROW_(currkey, BYT, X, 54)                        \
  ROW_(mandatory, BYT, R | X, 69) ROW_(sttp, BYT, R | X, 94) ROW_(bitset_mask, LNG, X | I, 68)                  \
  ROW_(enum_mask, TXT, X | I, 49) ROW_(row, BYT, X, 50) ROW_(col, BYT, X, 35) ROW_(imax, U16, X, 57)            \
  ROW_(type, BYT, X, 60) ROW_(flags, BYT, X | I, 122) ROW_(inpfld2, BYT, X | I, 126)

// Field of a sectioned dump.
#define FRM_SECTIONED_FIELD(ROW_)                                                                              \
  ROW_(row, BYT, R | X, 50) ROW_(col, BYT, R | X, 35) ROW_(name, TXT, R | X, 26)                                \
  ROW_(element, U16, R | X | I | W, 46) ROW_(descr, TXT, R | X | I, 32) ROW_(domain, INL, R | X, 67)            \
  ROW_(inpfld, BYT, R | X | I | W, 62) ROW_(inpc, TXT, R | X | I | S, 85) ROW_(nowait, TXT, R | X | I | W, 47)   \
  ROW_(deflt, TXT, R | S, 36) ROW_(oformat, TXT, R | X | I | W, 55) ROW_(addition, TXT, R | S, 0)               \
  ROW_(format_addition, INL, X | I, 31) ROW_(minlen, U16, R | X | I | W, 45) ROW_(difl, BYT, R | X, 95)         \
  ROW_(maxlen, U16, R | X | I, 42) ROW_(multioccur, BYT, R | X, 44) ROW_(zoomcode, BYT, R | X | I | W, 52)      \
  ROW_(zoomsession, TXT, R | X | I | W, 53) ROW_(zoomreturn, TXT, R | X | I | W, 66)                            \
  ROW_(dorp, BYT, R | X | I | W, 37) ROW_(wait, BYT, R | X, 86) ROW_(message, TXT, R | X | W, 43)               \
  ROW_(prop, BYT, R | X, 88) ROW_(echo, BYT, R | X | I | W, 38) ROW_(search, LNG, X | I, 58)                    \
  ROW_(tab, BYT, X, 51) ROW_(seqnr, BYT, R | X | I, 56) ROW_(id, LNG, X, 30) ROW_(uniq, LNG, X, 96)             \
  ROW_(mxdl, BYT, R | X | I, 91) ROW_(diga, U16, R | X | I | W, 65) ROW_(refpath, TXT, R | X | I, 40)           \
  ROW_(currkey, BYT, X, 54) ROW_(mandatory, BYT, R | X, 69) ROW_(sttp, BYT, R | X, 94)                          \
  ROW_(bitset_mask, LNG, X | I, 68) ROW_(enum_mask, TXT, X | I, 49) ROW_(imax, U16, X, 57)                      \
  ROW_(type, BYT, X, 60) ROW_(flags, BYT, X | I, 122) ROW_(grpi, U16, R | X | I, 99)                           \
  ROW_(df_next, U16, R | X | I, 100) ROW_(chld, U16, R | X | I, 101) ROW_(pare, U16, R | X | I, 102)            \
  ROW_(fwup, BYT, R | X | I, 103) ROW_(behi, BYT, R | X | I, 104) ROW_(depe, BYT, R | X | I, 105)               \
  ROW_(inso, BYT, R | X | I, 106) ROW_(inmo, BYT, R | X | I, 107) ROW_(aggr, BYT, R | X | I, 108)               \
  ROW_(ctrl, BYT, R | X | I, 109) ROW_(lpos, BYT, R | X | I, 110) ROW_(llso, BYT, R | X | I, 111)               \
  ROW_(lhso, BYT, R | X | I, 112) ROW_(llmo, BYT, R | X | I, 113) ROW_(lhmo, BYT, R | X | I, 114)               \
  ROW_(optx, BYT, R | X | I, 115) ROW_(xend, BYT, R | X | I, 116) ROW_(colu, BYT, R | X | I, 117)               \
  ROW_(posi, BYT, X | I, 118) ROW_(frmn, BYT, X | I, 119) ROW_(permission, BYT, X | I, 63)                      \
  ROW_(df_col, U16, X | I, 125) ROW_(inpfld2, BYT, X | I, 126)

// The domain part of a sectioned dump's field.
#define FRM_DOMAIN_PART(ROW_)                                                                                  \
  ROW_(type_key, CHR, R, 0) ROW_(conv, CHR, R | X | I, 80) ROW_(adju, CHR, R | X | I, 81)                       \
  ROW_(ille, TXT, R | X | I, 82) ROW_(lega, TXT, R | X | I, 83) ROW_(dbase, BYT, X, 59) ROW_(rang, TXT, R, 84)   \
  ROW_(divf, LNG, R | X, 123) ROW_(rndm, BYT, R | X, 90) ROW_(itfo, TXT, R | X, 92) ROW_(domm, TXT, R | X, 93)

// An item of a menu file (no row has a variable).
#define ITEM_ROW(m, enc, fl, slot) FRM_ROW(frm_menu_item, m, enc, fl, slot)
#define FRM_MENU_ITEM(ROW_)                                                                                    \
  ROW_(number, FE_BYTE_TEXT, R, 0) ROW_(label, TXT, R, 0) ROW_(kind, CHR, R, 0) ROW_(action_a, TXT, R, 0)      \
  ROW_(action_menu, TXT, R, 0) ROW_(menu_type, BYT, R, 0) ROW_(action_extra, TXT, R, 0) ROW_(attr, BYT, R, 0)  \
  ROW_(color, BYT, R, 0)

constexpr frm_row k_menu_item[] = {FRM_MENU_ITEM(ITEM_ROW)};
// The counts catch a row lost or doubled in a list: adding one means changing the number here too.
static_assert(std::size(k_menu_item) == 9);
constexpr frm_row k_form_file_header[] = {FRM_FORM_FILE_HEADER(FORM_ROW)};
constexpr frm_row k_dump_header[] = {FRM_DUMP_HEADER(FORM_ROW)};
constexpr frm_row k_sectioned_form[] = {FRM_SECTIONED_FORM(FORM_ROW)};
constexpr frm_row k_file_field[] = {FRM_FILE_FIELD(FIELD_ROW)};
constexpr frm_row k_dump_field[] = {FRM_DUMP_FIELD(FIELD_ROW)};
constexpr frm_row k_sectioned_field[] = {FRM_SECTIONED_FIELD(FIELD_ROW)};
constexpr frm_row k_domain_part[] = {FRM_DOMAIN_PART(FIELD_ROW)};
static_assert(std::size(k_form_file_header) == 16);
static_assert(std::size(k_dump_header) == 18);
static_assert(std::size(k_sectioned_form) == 10);
static_assert(std::size(k_file_field) == 55);
static_assert(std::size(k_dump_field) == 58);
static_assert(std::size(k_sectioned_field) == 65);
static_assert(std::size(k_domain_part) == 11);

// ---- member access ----

template <class T>
T& member(void* record, const frm_row& r) {
  return *reinterpret_cast<T*>(static_cast<char*>(record) + r.offset);
}
template <class T>
const T& member(const void* record, const frm_row& r) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + r.offset);
}

// The text a text row holds (frm_empty_text for none).
const char* text_of(const void* record, const frm_row& r) {
  const char* t = r.kind == FK_EXPR ? member<frm_expr>(record, r).text : member<const char*>(record, r);
  return t ? t : frm_empty_text;
}
void set_text(void* record, const frm_row& r, const char* t) {
  // Sets the text alone. For an expression row the compiled code stays as it was, so compiling or
  // clearing it is up to the caller.
  if (r.kind == FK_EXPR)
    member<frm_expr>(record, r).text = t;
  else
    member<const char*>(record, r) = t;
}
void set_byte(void* record, const frm_row& r, int32_t v) {
  // Keeps the low eight bits. A stored 0xFF reads back through byte_of as -1 in an int8_t member
  // and as 255 in a uint8_t one.
  if (r.kind == FK_I8)
    member<int8_t>(record, r) = static_cast<int8_t>(v);
  else
    member<uint8_t>(record, r) = static_cast<uint8_t>(v);
}
int32_t byte_of(const void* record, const frm_row& r) {
  return r.kind == FK_I8 ? member<int8_t>(record, r) : member<uint8_t>(record, r);
}

// A packed record; bytes past its end read as zero.
struct packed {
  const uint8_t* p;
  const uint8_t* end;
  // A record shorter than its table is accepted: the missing members come out as 0 or empty, and
  // no read passes end.
  uint8_t byte() { return p < end ? *p++ : 0; }
  // The next NUL-terminated text (without its NUL; cut at the end).
  std::string_view text() {
    const uint8_t* s = p;
    while (p < end && *p) p++;
    std::string_view v(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s));
    if (p < end) p++;
    return v;
  }
};

// A NUL-terminated copy of v in the area (cut to its room) or the pool.
const char* save_text(std::string_view v, frm_text_area* area) {
  // Gives frm_empty_text rather than null for an empty value, a full area and a failed allocation,
  // so readers need no null test.
  if (v.empty()) return frm_empty_text;
  if (area) {
    if (!area->at || area->at >= area->end) return frm_empty_text;
    // One byte is held back for the NUL. With 10 bytes left a text of 15 is cut to 9, the area is
    // then full, and the next text gets frm_empty_text.
    size_t room = static_cast<size_t>(area->end - area->at) - 1;
    size_t n = v.size() < room ? v.size() : room;
    char* t = area->at;
    std::memcpy(t, v.data(), n);
    t[n] = 0;
    area->at += n + 1;
    return t;
  }
  char* t = static_cast<char*>(frm_alloc(static_cast<int32_t>(v.size() + 1)));
  if (!t) return frm_empty_text;
  std::memcpy(t, v.data(), v.size());
  t[v.size()] = 0;
  return t;
}

// A decimal text as a number; blanks and a sign allowed, junk stops it.
int32_t long_of(std::string_view v) {
  // A string_view promises no NUL at its end, so up to 31 bytes are copied for strtoll. "12x"
  // gives 12 and an empty text 0.
  char buf[32];
  size_t n = v.size() < sizeof buf - 1 ? v.size() : sizeof buf - 1;
  std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return static_cast<int32_t>(std::strtoll(buf, nullptr, 10));
}
double double_of(std::string_view v) {
  char buf[64];
  size_t n = v.size() < sizeof buf - 1 ? v.size() : sizeof buf - 1;
  std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return al_atof(buf);
}

symbol* slot_symbol(int slot) {
  // Null for slot 0, for a number past the last slot and without a running process; callers skip
  // the row then.
  return slot > 0 && slot < PREDEF_SLOTS && proces_header ? proces_header->predef_slots[slot] : nullptr;
}

void* alloc_block(size_t size) { return proc_malloc_freeable(static_cast<int32_t>(size)); }

// A compiled expression's value as text (empty without one).
void eval_text(expr_handle h, char* out, size_t size) {
  // Emptied first, so a missing expression leaves an empty text, as does an evaluation that
  // returns 0. The last byte is set to NUL in case a result fills the buffer.
  out[0] = 0;
  if (h && expr_eval_string(h, out, size, 0, expr_dollar{}) == 0) out[0] = 0;
  out[size - 1] = 0;
}

}  // namespace

const frm_table frm_form_file_header = {k_form_file_header, static_cast<int>(std::size(k_form_file_header)),
                                        "form header"};
const frm_table frm_dump_header = {k_dump_header, static_cast<int>(std::size(k_dump_header)), "dump header"};
const frm_table frm_sectioned_form = {k_sectioned_form, static_cast<int>(std::size(k_sectioned_form)),
                                      "sectioned form"};
const frm_table frm_file_field = {k_file_field, static_cast<int>(std::size(k_file_field)), "form field"};
const frm_table frm_dump_field = {k_dump_field, static_cast<int>(std::size(k_dump_field)), "dump field"};
const frm_table frm_sectioned_field = {k_sectioned_field, static_cast<int>(std::size(k_sectioned_field)),
                                       "sectioned field"};
const frm_table frm_menu_item_table = {k_menu_item, static_cast<int>(std::size(k_menu_item)), "menu item"};
const frm_table frm_domain_part = {k_domain_part, static_cast<int>(std::size(k_domain_part)), "domain part"};

// ---- decoding ----

char* unpack_record(void* record, const frm_table& table, const uint8_t* data, int32_t length, frm_text_area* area) {
  packed in{data, data + (length > 0 ? length : 0)};
  for (int i = 0; i < table.count; i++) {
    const frm_row& r = table.rows[i];
    if (r.code & FF_K) in.text();
    uint16_t enc = r.code & FE_MASK;
    if (!(r.code & FF_R)) {
      // The record has nothing for this member. A text is still set, so that code reading its
      // first byte does not meet a null pointer; other kinds keep their value.
      if (enc == FE_TEXT) set_text(record, r, frm_empty_text);
      continue;
    }
    switch (enc) {
      case FE_TEXT: set_text(record, r, save_text(in.text(), area)); break;
      case FE_INLINE: {
        std::string_view v = in.text();
        char* m = &member<char>(record, r);
        // Cut to leave a NUL and zeroed behind: a 12-byte text in a member of 8 keeps 7 bytes.
        // Zeroing also clears what an earlier record left there.
        size_t n = v.size() < size_t(r.width) - 1 ? v.size() : size_t(r.width) - 1;
        std::memcpy(m, v.data(), n);
        std::memset(m + n, 0, r.width - n);
        break;
      }
      case FE_CHAR: member<char>(record, r) = static_cast<char>(in.byte()); break;
      case FE_BYTE: set_byte(record, r, in.byte()); break;
      case FE_U16: {
        // High byte first: 0x01 0x2C gives 300. It gets a statement of its own because C++ leaves
        // open which operand of | is evaluated first, and two reads in one expression could swap
        // the bytes.
        uint16_t hi = in.byte();
        member<uint16_t>(record, r) = static_cast<uint16_t>(hi << 8 | in.byte());
        break;
      }
      case FE_DOUBLE_TEXT: member<double>(record, r) = double_of(in.text()); break;
      case FE_LONG_TEXT: member<int32_t>(record, r) = long_of(in.text()); break;
      case FE_BYTE_TEXT: set_byte(record, r, long_of(in.text())); break;
      default: break;
    }
  }
  return area ? area->at : nullptr;
}

void unpack_form_header(fattr* f, const uint8_t* packed, int32_t length) {
  unpack_record(f, frm_form_file_header, packed, length, nullptr);
}
void unpack_dump_header(fattr* f, const uint8_t* packed, int32_t length) {
  unpack_record(f, frm_dump_header, packed, length, nullptr);
}
void unpack_dump_form_record(fattr* f, const uint8_t* packed, int32_t length) {
  unpack_record(f, frm_sectioned_form, packed, length, nullptr);
}
void unpack_form_header_scratch(fattr* f, const uint8_t* packed, int32_t length) {
  // The three texts reset below are the FE_TEXT rows of the file header table. A text row added
  // there has to be reset here too, or its member would point into a buffer that is gone.
  char scratch[1024];
  frm_text_area area{scratch, scratch + sizeof scratch};
  unpack_record(f, frm_form_file_header, packed, length, &area);
  // The texts pointed into the scratch area: none of them stays.
  f->descr = f->udate = f->version = frm_empty_text;
}

int unpack_field_record(attr* a, const uint8_t* packed, int32_t length) {
  unpack_record(a, frm_file_field, packed, length, nullptr);
  complete_field_from_dd(a, true);
  return 0;
}

int unpack_fast_field_record(attr* a, const uint8_t* packed, int32_t length) {
  unpack_record(a, frm_dump_field, packed, length, nullptr);
  // The plain dump's divisor is a text; its value divides the input.
  a->divf = a->divf_text[0] ? long_of(a->divf_text) : 0;
  complete_field_from_dd(a, false);
  return 0;
}

// A field without a domain name has its domain's members in a second stream, read through cursor:
// a length and then a part laid out by frm_domain_part. The cursor moves past each part, so the
// fields have to be unpacked in their order. A length that does not fit gives -1 and leaves the
// field without its part.
int unpack_sectioned_field_record(attr* a, const uint8_t* packed, int32_t length, frm_domain_cursor* cursor) {
  unpack_record(a, frm_sectioned_field, packed, length, nullptr);
  if (!a->domain[0] && cursor) {
    // {u16 length, the high byte signed, then the part}.
    if (cursor->end - cursor->at < 2) return -1;
    // 0x01 0x10 means 272 bytes. 0xFF 0x00 comes out as -256 and is refused below, as is a length
    // beyond the end of the stream.
    int32_t n = static_cast<int8_t>(cursor->at[0]) * 256 + cursor->at[1];
    cursor->at += 2;
    if (n < 0 || n > cursor->end - cursor->at) return -1;
    unpack_record(a, frm_domain_part, cursor->at, n, nullptr);
    cursor->at += n;
  }
  complete_field_from_dd(a, false);
  return 0;
}

// A state other than FRM_DUMP and FRM_SECTIONED counts as a form file. The choice should match the
// table the form was unpacked with, since another one may export members that were not filled.
const frm_table& frm_form_table_of(const fattr* f) {
  if (f->state == FRM_DUMP) return frm_dump_header;
  if (f->state == FRM_SECTIONED) return frm_sectioned_form;
  return frm_form_file_header;
}
const frm_table& frm_field_table_of(const fattr* f) {
  if (f->state == FRM_DUMP) return frm_dump_field;
  if (f->state == FRM_SECTIONED) return frm_sectioned_field;
  return frm_file_field;
}

// ---- export ----

void export_to_predefs(const void* record, const frm_table& table) {
  for (int i = 0; i < table.count; i++) {
    const frm_row& r = table.rows[i];
    if (!(r.code & FF_X)) continue;
    symbol* s = slot_symbol(r.slot);
    if (!s) continue;
    switch (r.code & FE_MASK) {
      case FE_TEXT: put_sval(s, text_of(record, r), -1); break;
      case FE_INLINE: {
        const char* m = &member<char>(record, r);
        put_sval(s, m, static_cast<int32_t>(strnlen(m, r.width)));
        break;
      }
      case FE_CHAR: {
        char c[2] = {member<char>(record, r), 0};
        put_sval(s, c, -1);
        break;
      }
      case FE_BYTE: put_lval(s, byte_of(record, r)); break;
      // Exported signed: 65535 shows as -1. The cast to uint16_t in import_row turns -1 back into
      // 65535.
      case FE_U16: put_lval(s, static_cast<int16_t>(member<uint16_t>(record, r))); break;
      case FE_LONG_TEXT: put_lval(s, member<int32_t>(record, r)); break;
      default: break;  // doubles and bytes held as texts are not exported
    }
  }
}

void export_form_predefs(const fattr* f) {
  export_to_predefs(f, frm_form_table_of(f));
  // Values outside the tables. Row, column, width and height go out one higher than stored, so row
  // 4 exports as 5; init goes out unchanged.
  struct {
    int slot;
    int32_t value;
  } plus[] = {{FS_FATTR_ROW, f->row + 1},
              {FS_FATTR_COL, f->col + 1},
              {FS_FATTR_WIDTH, f->width + 1},
              {FS_FATTR_HEIGHT, f->height + 1},
              {FS_FATTR_INIT, f->init}};
  for (const auto& v : plus)
    if (symbol* s = slot_symbol(v.slot)) put_lval(s, v.value);
}

void export_field_predefs(const fattr* f, attr* a) {
  char text[4096];
  // Done before the table walk, which exports format_addition. The expression's text is cut to two
  // bytes for that member.
  if (a->addition.code) {
    eval_text(a->addition.code, text, sizeof text);
    std::snprintf(a->format_addition, sizeof a->format_addition, "%.2s", text);
  }
  export_to_predefs(a, frm_field_table_of(f));
  if (f->state == FRM_SECTIONED) export_to_predefs(a, frm_domain_part);
  // The rows of deflt hold the source of its expression and carry no FF_X; the variable gets the
  // value computed now.
  if (symbol* s = slot_symbol(FS_ATTR_DEFLT)) {
    eval_text(a->deflt.code, text, sizeof text);
    put_sval(s, text, -1);
  }
  if (f->state == FRM_DUMP || f->state == FRM_SECTIONED) {
    if (symbol* s = slot_symbol(FS_ATTR_FORMAT_ADDITION)) {
      eval_text(a->addition.code, text, sizeof text);
      put_sval(s, text, -1);
    }
    if (symbol* s = slot_symbol(FS_ATTR_RANG)) {
      // The program gets a handle number, not the expression. Values up to EXPR_TRUE are not
      // registered as objects, and frm_range gives 0 for one the program has freed; both export as
      // 0.
      expr_handle r = frm_range(a);
      put_lval(s, r > EXPR_TRUE ? handle_register(HANDLE_OBJECT, reinterpret_cast<const void*>(r)) : 0);
    }
  }
  export_previous_value(a);
  if (symbol* s = slot_symbol(FS_ATTR_INPUT))
    put_lval(s, a->inpc.code ? expr_eval_long(a->inpc.code, 0, expr_dollar{}) : 0);
  if (symbol* s = slot_symbol(FS_ATTR_CHANGED)) put_lval(s, 0);
}

// ---- import and copies ----

namespace {

// Reads one variable into the copy. A text goes into the area, and at moves past it; with no area
// or no room the member becomes frm_empty_text, not the original's text.
void import_row(attr* copy, const frm_row& r, symbol* s, frm_text_area* area) {
  switch (r.code & FE_MASK) {
    case FE_TEXT: {
      char* at = area && area->at < area->end ? area->at : nullptr;
      if (!at) {
        set_text(copy, r, frm_empty_text);
        break;
      }
      int32_t room = static_cast<int32_t>(area->end - at);
      if (acc_sval(s, at, room, 1 | 2, "copy_field_with_predefs") < 0) at[0] = 0;
      if (at[0])
        area->at = at + std::strlen(at) + 1;
      else
        at = const_cast<char*>(frm_empty_text);  // an empty value takes no room
      if (r.kind == FK_EXPR) {
        // inpc is the one expression row with FF_I, which is why a single FRM_OWN_INPC flag is
        // enough. Equal texts keep the original's code and the copy owns nothing; another text is
        // compiled, and a failed or empty one leaves code 0.
        frm_expr& e = member<frm_expr>(copy, r);
        // A text other than the one compiled is compiled anew for the copy.
        if (std::strcmp(e.text ? e.text : "", at) != 0) {
          e.code = frm_compile(at);
          if (e.code) copy->own_exprs |= FRM_OWN_INPC;
        }
        e.text = at;
      } else {
        member<const char*>(copy, r) = at;
      }
      break;
    }
    case FE_INLINE: {
      char* m = &member<char>(copy, r);
      if (acc_sval(s, m, r.width, 1 | 2, "copy_field_with_predefs") < 0) m[0] = 0;
      break;
    }
    case FE_CHAR: {
      // Read into a wider buffer than the member needs; the first byte is what the member keeps.
      char c[8] = {};
      acc_sval(s, c, sizeof c, 2, "copy_field_with_predefs");
      member<char>(copy, r) = c[0];
      break;
    }
    case FE_BYTE: set_byte(copy, r, get_ival(s)); break;
    case FE_U16: member<uint16_t>(copy, r) = static_cast<uint16_t>(get_ival(s)); break;
    default: break;  // longs held as texts are not imported
  }
}

void import_table(attr* copy, const frm_table& table, frm_text_area* area) {
  for (int i = 0; i < table.count; i++) {
    const frm_row& r = table.rows[i];
    // Rows without FF_I, and those whose variable is absent, keep the value copied from the
    // original field.
    if (!(r.code & FF_I)) continue;
    if (symbol* s = slot_symbol(r.slot)) import_row(copy, r, s, area);
  }
}

}  // namespace

// A shallow copy first, then the variables on top. Texts that were not imported still belong to
// the original and imported ones to the area, so the copy must not outlive either. The caller ends
// with frm_release_copy, as act.zoom does.
attr* copy_field_with_predefs(const fattr* f, const attr* a, attr* copy, frm_text_area* area) {
  *copy = *a;
  // The assignment brought the original's flags along; left in place they could make the release
  // free an expression the copy does not own.
  copy->own_exprs = 0;
  import_table(copy, frm_field_table_of(f), area);
  if (f->state == FRM_SECTIONED) import_table(copy, frm_domain_part, area);
  return copy;
}

// Frees only what import_row compiled for the copy. Both members are cleared, so a second call
// finds nothing to free.
void frm_release_copy(attr* copy) {
  if (copy->own_exprs & FRM_OWN_INPC) expr_free(copy->inpc.code);
  copy->inpc.code = 0;
  copy->own_exprs = 0;
}

// ---- the memory of a read ----

// A chunk: this header, then bump-allocated room, one freeable block.
struct frm_mem_chunk {
  frm_mem_chunk* next;
  int32_t used, size;  // bytes of the room
};

namespace {

constexpr int32_t k_chunk_room = 16384 - 64;
constexpr int32_t k_chunk_header = (sizeof(frm_mem_chunk) + 15) & ~15;
// One pointer for the program: while it is set, frm_alloc serves this form. Scopes do not nest,
// since the end of an inner one would leave none open.
fattr* reading;  // the form a scope is open for

}  // namespace

// Within a read scope blocks are cut from the first chunk of the form and have no free of their
// own; they go with the chunk. Outside a scope the request goes straight to proc_malloc.
void* frm_alloc(int32_t size) {
  if (!reading) return proc_malloc(size);
  if (size <= 0) return nullptr;
  int32_t need = (size + 15) & ~15;
  frm_mem_chunk* c = reading->mem;
  // With 16000 bytes used in a chunk of 16320, 320 are left; a need of 336 starts a new chunk, and
  // those 320 stay unused.
  if (!c || c->size - c->used < need) {
    int32_t room = need > k_chunk_room ? need : k_chunk_room;
    auto* block = static_cast<char*>(proc_malloc_freeable(k_chunk_header + room));
    if (!block) return nullptr;
    c = reinterpret_cast<frm_mem_chunk*>(block);
    c->size = room;
    // A chunk of one big block goes behind the current one, so that the
    // room left in that one is still used.
    if (need > k_chunk_room && reading->mem) {
      c->next = reading->mem->next;
      reading->mem->next = c;
    } else {
      c->next = reading->mem;
      reading->mem = c;
    }
  }
  char* at = reinterpret_cast<char*>(c) + k_chunk_header + c->used;
  c->used += need;
  return at;
}

// Has to run while the fields are still in memory, since it walks them. The codes it frees are
// zeroed, so a second call on the same form frees nothing twice.
void frm_free_field_exprs(fattr* f) {
  for (int32_t i = 0; f->fields && i < f->field_count; i++) {
    attr& a = f->fields[i];
    for (frm_expr* e : {&a.inpc, &a.deflt, &a.addition}) {
      if (e->code) expr_free(e->code);
      e->code = 0;
    }
    // frm_compile_range registers a handle for codes above EXPR_TRUE; a range without one is no
    // separate object here and is left alone.
    if (a.rang_handle) {
      // A range the program freed itself is not freed again.
      if (frm_range(&a)) {
        handle_release(HANDLE_OBJECT, a.rang_handle);
        expr_free(a.rang.code);
      }
      a.rang.code = 0;
      a.rang_handle = 0;
    }
  }
}

expr_handle frm_range(const attr* a) {
  if (!a->rang_handle) return a->rang.code;
  void* p = handle_lookup(HANDLE_OBJECT, a->rang_handle);
  // The handle is looked up each time: once it no longer leads to the pointer that was registered,
  // the range is gone, and 0 tells the caller that there is none.
  return p == reinterpret_cast<const void*>(a->rang.code) ? a->rang.code : 0;
}

// Opens a read of f by clearing what the last one left. The expressions go first because the field
// array may itself lie in the chunks freed next. Texts and records that frm_alloc gave the earlier
// read are invalid after this.
frm_read_scope::frm_read_scope(fattr* f) {
  frm_free_field_exprs(f);
  if (f->choice_expr) expr_free(f->choice_expr);
  f->choice_expr = 0;
  for (frm_mem_chunk* c = f->mem; c;) {
    frm_mem_chunk* next = c->next;
    mal_free(c);
    c = next;
  }
  f->mem = nullptr;
  reading = f;
}

frm_read_scope::~frm_read_scope() { reading = nullptr; }

// The copy gets texts of its own but shares the compiled expressions and the FF_S texts, so they
// must not be used after the original's are freed. table has to be the one for the record's kind,
// as it names the texts to duplicate.
void copy_field_record(const attr* from, attr* to, const frm_table& table) {
  *to = *from;
  to->own_exprs = 0;
  // The range stays the original's; its handle tells the copy too when a
  // program freed it.
  for (int i = 0; i < table.count; i++) {
    const frm_row& r = table.rows[i];
    if (!(r.code & FF_R) || (r.code & FE_MASK) != FE_TEXT || (r.code & FF_S)) continue;
    // Texts get copies of their own; a compiled expression is shared.
    const char* t = text_of(from, r);
    set_text(to, r, save_text(t, nullptr));
  }
}

void frm_init_field(attr* a) {
  *a = attr{};
  // Lets code read the first byte of a text at once, as unpack_fast_field_record does with
  // divf_text. A text member added to attr belongs in this list too.
  for (const char** t : {&a->name, &a->descr, &a->nowait, &a->oformat, &a->zoomsession, &a->zoomreturn, &a->message,
                         &a->domm, &a->refpath, &a->ille, &a->lega, &a->divf_text, &a->itfo, &a->enum_mask,
                         &a->inpc.text, &a->deflt.text, &a->addition.text, &a->rang.text})
    *t = frm_empty_text;
}

expr_handle frm_compile(const char* text) {
  if (!text || !*text) return 0;
  // Cleared first because it is tested after the call: an old error would condemn a good
  // expression. A handle that comes with an error is freed, so the caller gets an expression
  // without errors or 0.
  expr_errno = 0;
  expr_handle h = expr_compile(text, alloc_block);
  if (h != 0 && expr_errno != 0) {
    expr_free(h);
    h = 0;
  }
  return h;
}

// Overwrites the code and handle without freeing them, so an earlier range has to be released with
// frm_free_field_exprs first. Registering the code is what lets frm_range notice when a program
// frees it.
void frm_compile_range(attr* a) {
  a->rang.code = frm_compile(a->rang.text);
  a->rang_handle = 0;
  if (a->rang.code > EXPR_TRUE)
    a->rang_handle = handle_register(HANDLE_OBJECT, reinterpret_cast<const void*>(a->rang.code));
}

// A look without creating: null as long as the process has no block. yrl.field uses it and so
// reports a missing link instead of making a block.
frm_block* frm_block_of(const process_record* p) { return p ? p->forms : nullptr; }

// Creates the block on first use, in memory allocated for p, and returns the same one afterwards.
// Null comes back for a null process, which create_menu tests.
frm_block* frm_block_make(process_record* p) {
  if (!p) return nullptr;
  if (!p->forms) p->forms = static_cast<frm_block*>(proc_alloc(p, static_cast<int32_t>(sizeof(frm_block))));
  return p->forms;
}
fattr* frm_current_form(const process_record* p) { return p && p->forms ? p->forms->current_form : nullptr; }

void frm_process_freed(process_record* p) {
  // Forgets the pointer and frees nothing: the block was allocated for the process itself.
  if (p) p->forms = nullptr;
}

void frm_set_current_form(process_record* p, fattr* f) {
  // Clearing the form does not create a block for a process that has none.
  if (frm_block* b = f ? frm_block_make(p) : frm_block_of(p)) b->current_form = f;
}
