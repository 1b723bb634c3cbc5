// The readers of form files and form dumps, read.form and read.fast.form,
// the form look and the standard header fields.
#include "forms/frm_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_bidi.h"
#include "charsets/tss_width.h"
#include "forms/frm_draw.h"
#include "forms/frm_field.h"
#include "forms/frm_options.h"
#include "forms/frm_slots.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

// A form file or menu must carry exactly its own magic. A dump is taken from k_form_magic upwards,
// and k_sectioned_magic is the border: 0x1803 to 0x1A00 is read as a plain dump, 0x1A01 and above
// as a sectioned one.
constexpr uint16_t k_form_magic = 0x1803, k_menu_magic = 0x4803, k_sectioned_magic = 0x1A01;

// The standard header fields: key letter and default width by slot.
constexpr char k_header_letters[FRM_HEADER_KINDS + 1] = "CUDSPY";
// In the order of k_header_letters, so C is 30 wide, U 3, D 8, S and P 60, Y 12. A width applies
// only when the record's own width byte is 0. Letters and widths must be changed together.
constexpr uint8_t k_header_widths[FRM_HEADER_KINDS] = {30, 3, 8, 60, 60, 12};
// Measured by place_header_field and printed by frm_header_text, so both have to go on using this
// one constant for the field's width to match its text.
constexpr char k_choice_text[] = "Choice:";

// One read of a file: the stream, its name in the reports and the reason
// of a refusal.
struct reader {
  // Set to null by whichever function closes the stream, so that it is not closed twice.
  al_stream* s;
  const char* path;
  // Stays null until the first refusal. A wrong magic or a missing form section is reported on its
  // own and leaves it null.
  const char* why = nullptr;

  // Returns false so that a caller can refuse and leave in one expression. Only the first reason
  // is kept, because later ones tend to follow from it.
  bool refuse(const char* reason) {
    if (!why) why = reason;
    return false;
  }
  // Exactly n bytes, or a refusal: the file ends early.
  bool bytes(void* out, int32_t n) {
    if (n <= 0) return true;
    return sread(out, n, s) == n || refuse("the file ends early");
  }
  // Numbers in these files have the high byte first: the bytes 0x18 0x03 give 0x1803 on any
  // machine.
  bool u16(uint16_t* v) {
    uint8_t b[2];
    if (!bytes(b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
  }
  // Reads and throws away instead of seeking, so a length that runs past the end of the file is
  // refused here. Skipping 1000 bytes takes one read of 512 and one of 488.
  bool skip(int32_t n) {
    uint8_t buf[512];
    while (n > 0) {
      int32_t k = n < int32_t(sizeof buf) ? n : int32_t(sizeof buf);
      if (!bytes(buf, k)) return false;
      n -= k;
    }
    return true;
  }
  // Takes 64 bits because section offsets are sums of 32-bit sizes, while sseek is given an
  // int32_t. The range is tested before the cast, which could otherwise wrap to a wrong place.
  bool seek(int64_t offset) {
    if (offset < 0 || offset > INT32_MAX) return refuse("a section lies beyond the file's reach");
    return sseek(s, static_cast<int32_t>(offset), SEEK_SET) >= 0 || refuse("a section lies beyond the file's end");
  }
};

void log_refusal(const reader& r) {
  if (r.why) Log_mesg(LOG_HERE, "forms", 0, "form '%s' refused: %s", r.path, r.why);
}

// Common way out of the header readers: logs the reason if there is one, closes the stream and
// returns null, so that a caller can write "return fail(r)".
al_stream* fail(reader& r) {
  log_refusal(r);
  if (r.s) sclose(r.s);
  r.s = nullptr;
  return nullptr;
}

// Compares the 9 characters of the prefix. A path that starts with it still goes to sopen as it
// is; only the message about a failed open is left out.
bool nofdlog(const char* path) { return std::strncmp(path, "{nofdlog}", 9) == 0; }

al_stream* open_form(const char* path) {
  // Cleared first so that the message cannot show an error number left by some earlier call.
  errno = 0;
  al_stream* s = sopen(path, "rb");
  if (!s && !nofdlog(path)) proc_message(3, "Error %d when opening '%s'", errno, path);
  return s;
}

void wrong_magic(uint16_t magic, const char* path) {
  Log_mesg(LOG_HERE, "forms", 0, "special %o of (%s) incorrect", magic, path);
  proc_message(3, "special %o of (%s) incorrect", magic, path);
}

// The common header after the magic.
bool read_common(reader& r, frm_file_header* h) {
  // The order of this array is the order of the words in the file. Ten or so position pairs
  // follow, row before column, and place_form picks one of them by form type.
  uint16_t* words[] = {&h->last_line, &h->last_col, &h->header_len, &h->further_len,
                       &h->optlist_len, &h->optblock_len, &h->field_count};
  for (uint16_t* w : words)
    if (!r.u16(w)) return false;
  for (auto& p : h->pos)
    if (!r.u16(&p[0]) || !r.u16(&p[1])) return false;
  return true;
}

// Turns the last line and column, counted from 0, into sizes: a last_line of 23 gives a height of
// 24. A form type outside 0 to 9 takes the first position. records_from and fast_from later put
// last_line and last_col back into height and width.
void place_form(fattr* f, const frm_file_header& h, int ftype) {
  int t = ftype >= 0 && ftype < 10 ? ftype : 0;
  f->height = static_cast<int16_t>(h.last_line + 1);
  f->width = static_cast<int16_t>(h.last_col + 1);
  f->row = static_cast<int16_t>(h.pos[t][0]);
  f->col = static_cast<int16_t>(h.pos[t][1]);
}

// The header record: at most 512 bytes.
bool read_header_record(reader& r, const frm_file_header& h, uint8_t* buf) {
  // Tested before reading, since buf holds FRM_MAX_HEADER bytes. The rest of the buffer is zeroed,
  // so a shorter record leaves zeros behind it rather than stack contents.
  if (h.header_len > FRM_MAX_HEADER) return r.refuse("a header record over 512 bytes");
  std::memset(buf, 0, FRM_MAX_HEADER);
  return r.bytes(buf, h.header_len);
}

bool read_optlist(reader& r, const frm_file_header& h, uint8_t* optlist) {
  if (h.optlist_len > FRM_MAX_OPTLIST) return r.refuse("an option list over 128 bytes");
  // A caller that does not want the list passes null. Its bytes must still be consumed, or the
  // option block behind it would be read from the wrong place.
  if (!optlist) return r.skip(h.optlist_len);
  std::memset(optlist, 0, FRM_MAX_OPTLIST);
  return r.bytes(optlist, h.optlist_len);
}

// Background text records {x, y, attribute, length, text}, ended by a
// record of length 0.
bool read_screen_texts(reader& r, std::vector<frm_screen_text>* out, std::vector<std::string>* texts) {
  for (;;) {
    uint8_t hd[4];
    if (!r.bytes(hd, 4)) return false;
    if (hd[3] == 0) return true;
    // The length is a single byte, at most 255, so the text and its terminator fit.
    char text[256];
    if (!r.bytes(text, hd[3])) return false;
    text[hd[3]] = 0;
    texts->emplace_back(text, hd[3]);
    // The text pointer stays null for now: texts can move its strings as it grows, which would
    // leave earlier pointers dangling. The caller fills the pointers in once both vectors are
    // complete.
    out->push_back(frm_screen_text{hd[0], hd[1], hd[2], nullptr});
  }
}

// The dump's layout: 3 bytes, the length (0 ends), then length + 1 bytes.
bool skip_screen_texts(reader& r) {
  for (;;) {
    uint8_t hd[4];
    if (!r.bytes(hd, 4)) return false;
    if (hd[3] == 0) return true;
    if (!r.skip(hd[3] + 1)) return false;
  }
}

// The option block into the form's own option table.
bool read_option_block(reader& r, fattr* f, const frm_file_header& h) {
  if (h.optblock_len == 0) return true;
  std::vector<uint8_t> block(h.optblock_len);
  if (!r.bytes(block.data(), h.optblock_len)) return false;
  if (form_read_options(h.optblock_len, block.data(), f) < 0) return r.refuse("an option record runs past its block");
  return true;
}

frm_block* block_of_current() { return frm_block_of(proces_header); }

void* pool_alloc(int32_t size) { return frm_alloc(size); }

// Empties a form record for a new read, keeping what the session gave it.
void reset_form(fattr* f) {
  // Copied out before the record is wiped, because the name, number, type and flags are put back
  // from it. Any other member that must survive a new read has to be added to this list.
  fattr keep = *f;
  *f = fattr{};
  std::memcpy(f->name, keep.name, sizeof f->name);
  f->number = keep.number;
  f->ftype = keep.ftype;
  f->map_current_only = keep.map_current_only;
  f->form_flags = keep.form_flags;
  // The texts point at the shared empty text instead of null, so they can be printed even when the
  // header supplies none.
  f->descr = f->shde = f->dsdo = f->udate = f->version = frm_empty_text;
  f->choice_message = f->choice_session = frm_empty_text;
}

// A refused form keeps no fields.
void drop_fields(fattr* f) {
  // Has to run while f still leads to its fields, so it comes before the pointers and the count
  // are cleared.
  frm_free_field_exprs(f);
  f->fields = f->current = nullptr;
  f->field_count = 0;
  f->fields_by_name = nullptr;
  f->loaded = 0;
}

// The names of a form of `count` fields: 19 buckets, and more for a form
// of more than 38 fields, so that reading one costs a chain of two or so a
// field (its chains are sorted by name) rather than a walk of a nineteenth
// of the fields. The bucket count shows in no look-up's result.
bool make_field_hash(fattr* f, int32_t count) {
  attr tmpl{};
  // Each step doubles and adds one until half the field count is reached: for 100 fields 19 grows
  // to 39 and then 79, the first size not below 50.
  uint32_t n = 19;
  while (n < uint32_t(count) / 2 && n < 0x7fffu) n = n * 2 + 1;
  // The template lends only the places of the link and the name inside an attr; it is a local and
  // is gone on return.
  f->fields_by_name = hash_create(&tmpl, &tmpl.hash_next, &tmpl.name, n, HASH_KEY_PTR | HASH_ALLOC, pool_alloc);
  return f->fields_by_name != nullptr;
}

// The field array of `count` records, on the first field.
bool make_fields(fattr* f, int32_t count) {
  // Both callers get here only with a positive count, which is why they report false as a lack of
  // memory.
  if (count <= 0) return false;
  f->fields = static_cast<attr*>(frm_alloc(static_cast<int32_t>(sizeof(attr)) * count));
  if (!f->fields) return false;
  for (int32_t i = 0; i < count; i++) frm_init_field(&f->fields[i]);
  f->current = f->fields;
  f->fields[0].link_flags = FRM_FIRST_FIELD;
  return true;
}

// What the readers do with each decoded field.
void finish_field(fattr* f, attr* a, int32_t position) {
  // Expects the record to be decoded already: it compiles the field's three expression texts and
  // enters the field under its name, so both must be in place before the call.
  a->inpc.code = frm_compile(a->inpc.text);
  a->deflt.code = frm_compile(a->deflt.text);
  a->addition.code = frm_compile(a->addition.text);
  if (f->fields_by_name) hash_insert(f->fields_by_name, a);
  a->inpfld2 = a->inpfld;
  // The file adds 2 to the value to mark a field. A stored 3 becomes a marked field with inpfld 1,
  // a stored 2 a marked field with inpfld 0; 0 and 1 stay as they are. inpfld2 keeps the stored
  // value.
  if (a->inpfld > 1) {
    a->link_flags |= FRM_MARKED;
    a->inpfld = static_cast<uint8_t>(a->inpfld - 2);
  }
  if (a->element == 0) a->element = 1;
  a->permission = a->dbase ? 0 : 30;
  bind_field_symbol(a, true);
  // Positions count from 1, so the field at index 0 gets id 1.
  a->id = position;
  a->frmn = 0;
}

void end_fields(fattr* f) {
  // The flag goes to the last field actually read, which may lie before the end of the array when
  // the file holds fewer records than its header announces. Linking comes after that, when the set
  // of fields is final.
  if (f->field_count > 0) {
    f->fields[f->field_count - 1].link_flags |= FRM_LAST_FIELD;
    link_form_fields(f);
  } else {
    f->fields = f->current = nullptr;
  }
}

// With set the slot is overwritten by n, otherwise n is added to it. Plain dumps add 1 for each
// field, sectioned dumps store their whole count at the end. Without a process or a slot nothing
// happens.
void add_number_fields(int32_t n, bool set) {
  symbol* s = proces_header ? proces_header->predef_slots[FS_NUMBER_FIELDS] : nullptr;
  if (s) put_lval(s, set ? n : get_ival(s) + n);
}

// The counter belongs to the block, not to the form, so numbers go on from one form of the block
// to the next. Without a block the result is 0.
int32_t next_uniq() {
  frm_block* b = block_of_current();
  return b ? ++b->field_counter : 0;
}

// Bytes used from the record header: 1 row, 3 column, 4 background, 5 foreground, 6 width. The
// letter's position in k_header_letters is the slot, and a second record with the same letter
// overwrites the first.
void place_header_field(fattr* f, const uint8_t* hd, char letter) {
  const char* at = std::strchr(k_header_letters, letter);
  if (!letter || !at) return;  // an unknown letter: the record is passed over
  int slot = static_cast<int>(at - k_header_letters);
  frm_header_field& hf = f->header_fields[slot];
  hf.present = 1;
  hf.row = hd[1];
  hf.col = hd[3];
  hf.background = hd[4];
  hf.foreground = hd[5];
  hf.width = hd[6] ? hd[6] : k_header_widths[slot];
  // The choice text is set against the right edge of its field, except in a bidirectional
  // language, where it keeps the column. With column 60 and width 12, "Choice:" takes 7 columns
  // and moves to 65; the width becomes 7 in both cases.
  if (letter == 'Y') {
    int32_t w = TSSmbs_width(k_choice_text);
    char lang[2] = {al_settings.language, 0};
    if (!TSSislang_bidi(lang)) hf.col = static_cast<uint8_t>(hf.col + hf.width - w);
    hf.width = static_cast<uint8_t>(w);
  }
}

// The 'x' record is decoded like a field but never joins the field array. What the form needs is
// copied out here, its default text being compiled into the choice expression.
void take_choice(fattr* f, const attr& c, const uint8_t* hd) {
  f->choice_row = hd[1];
  f->choice_col = hd[3];
  f->choice_dorp = c.dorp;
  f->choice_cf = c.cf;
  f->choice_color = c.color;
  f->choice_length = static_cast<uint8_t>(c.maxlen & 0xff);
  f->choice_zoomcode = c.zoomcode;
  f->choice_expr = frm_compile(c.deflt.text);
  f->choice_message = c.message;
  f->choice_session = c.zoomsession;
}

// The records of a form file (dump false) or a plain dump up to the end.
bool read_records(reader& r, fattr* f, const frm_file_header& h, bool dump) {
  uint8_t body[FRM_MAX_SECTIONED_FIELD + 8];
  int32_t n = 0;
  for (;;) {
    uint8_t hd[8];
    int32_t got = sread(hd, 8, r.s);
    // End of file exactly between two records is the normal end; a header read in part is a
    // refusal.
    if (got == 0) break;
    if (got != 8) return r.refuse("the file ends inside a record header");
    uint16_t length = static_cast<uint16_t>(hd[4] << 8 | hd[5]);
    char kind = static_cast<char>(hd[7]);
    // Kind 0 is a field and 'x' the choice field, both with a body. Any other kind is a header
    // letter, whose record is its 8 bytes alone.
    if (kind == 0 || kind == 'x') {
      if (length > FRM_MAX_BODY) return r.refuse("a record body over 1016 bytes");
      // The body buffer is used again for each record, so it is cleared to keep a short record
      // from picking up bytes of the one before.
      std::memset(body, 0, sizeof body);
      if (!r.bytes(body, length)) return false;
      if (kind == 'x') {
        f->choice_symbol = find_symbol("choice");
        attr c;
        frm_init_field(&c);
        if (dump)
          unpack_fast_field_record(&c, body, length);
        else
          unpack_field_record(&c, body, length);
        take_choice(f, c, hd);
        continue;
      }
      // The array has exactly field_count records, so this test keeps n inside it. Fewer records
      // than announced are accepted.
      if (n >= h.field_count) return r.refuse("more field records than the header's count");
      // Made at the first field record, so a form with only header records has no array at all.
      if (!f->fields && !make_fields(f, h.field_count)) return r.refuse("no memory for the fields");
      attr* a = &f->fields[n];
      if (dump)
        unpack_fast_field_record(a, body, length);
      else
        unpack_field_record(a, body, length);
      a->row = hd[1];
      a->col = hd[3];
      if (dump) {
        a->uniq = next_uniq();
        add_number_fields(1, false);
      }
      finish_field(f, a, n + 1);
      n++;
      // Kept in step with every finished field, so that after a later refusal drop_fields starts
      // from a count that covers the finished fields and no others.
      f->field_count = n;
    } else if (!dump) {
      place_header_field(f, hd, kind);
    }
  }
  f->field_count = n;
  end_fields(f);
  return true;
}

// On success the stream is returned open, standing at the first field record, for the caller to
// read on and close. On failure it is already closed and the result is null. The parts must be
// read or skipped in file order, since nothing here seeks.
al_stream* read_form_file_on(reader& r, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                             int first, frm_menu_items* items) {
  uint8_t m[2] = {};
  bool have = sread(m, 2, r.s) == 2;
  uint16_t magic = static_cast<uint16_t>(m[0] << 8 | m[1]);
  if (!have || magic != (kind == 'm' ? k_menu_magic : k_form_magic)) {
    wrong_magic(magic, r.path);
    sclose(r.s);
    r.s = nullptr;
    return nullptr;
  }
  h->magic = magic;
  if (!read_common(r, h)) return fail(r);
  place_form(f, *h, ftype);
  uint8_t header[FRM_MAX_HEADER];
  if (!read_header_record(r, *h, header)) return fail(r);
  if (kind == 'm') {
    unpack_form_header_scratch(f, header, h->header_len);
    if (!r.skip(h->optlist_len) || !r.skip(h->optblock_len)) return fail(r);
    std::vector<frm_screen_text> recs;
    std::vector<std::string> texts;
    if (!read_screen_texts(r, &recs, &texts)) return fail(r);
    for (size_t i = 0; i < recs.size(); i++) {
      size_t need = 4 + texts[i].size() + 1;
      // Each text is packed as 4 header bytes, the characters and a terminator: "Exit" needs 4 + 4
      // + 1 = 9 bytes. The room is checked before each copy, and a menu that has texts is refused
      // when no buffer is given.
      if (!items || !items->at || static_cast<size_t>(items->end - items->at) < need) {
        r.refuse("the menu's texts do not fit the item buffer");
        return fail(r);
      }
      uint8_t hd[4] = {recs[i].x, recs[i].y, recs[i].attribute, static_cast<uint8_t>(texts[i].size())};
      std::memcpy(items->at, hd, 4);
      std::memcpy(items->at + 4, texts[i].c_str(), texts[i].size() + 1);
      // The caller's pointer moves on, so afterwards it stands just past the last item.
      items->at += need;
    }
    f->loaded = 1;
    return r.s;
  }
  unpack_form_header(f, header, h->header_len);
  if (!read_optlist(r, *h, optlist) || !read_option_block(r, f, *h)) return fail(r);
  std::vector<frm_screen_text> recs;
  std::vector<std::string> texts;
  if (!read_screen_texts(r, &recs, &texts)) return fail(r);
  // Both vectors have their final size now, so the pointers hold. They serve only until the
  // drawing call below, as texts ends with this function.
  for (size_t i = 0; i < recs.size(); i++) recs[i].text = texts[i].c_str();
  // Drawing: the window, its background texts, the first look.
  f->window = frm_draw_create_window(f);
  frm_draw_screen_texts(f, recs.data(), static_cast<int>(recs.size()));
  // 5 is active and draw all, 6 is draw all without active; set_form_look explains the bits by its
  // tests.
  set_form_look(f, first ? 5 : 6);
  if (frm_block* b = block_of_current()) b->current_window = f->window;
  f->loaded = 1;
  return r.s;
}

// Returns the open stream at the first field record, or null with the stream closed. A plain dump
// is read straight through, while a sectioned one is found through its directory, which also
// yields the field count and the domain bytes for read_sectioned_fields.
al_stream* read_form_dump_on(reader& r, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                             int32_t* sectioned_count, std::vector<uint8_t>* domains, bool* have_domains) {
  uint8_t m[2] = {};
  bool have = sread(m, 2, r.s) == 2;
  uint16_t magic = static_cast<uint16_t>(m[0] << 8 | m[1]);
  if (!have || kind != 'f' || magic < k_form_magic) {
    wrong_magic(magic, r.path);
    sclose(r.s);
    r.s = nullptr;
    return nullptr;
  }
  h->magic = magic;
  if (magic < k_sectioned_magic) {
    f->state = FRM_DUMP;
    if (!read_common(r, h)) return fail(r);
    place_form(f, *h, ftype);
    uint8_t header[FRM_MAX_HEADER];
    if (!read_header_record(r, *h, header)) return fail(r);
    unpack_dump_header(f, header, h->header_len);
    if (!read_optlist(r, *h, optlist) || !r.skip(h->optblock_len) || !r.skip(h->further_len) ||
        !skip_screen_texts(r))
      return fail(r);
    f->loaded = 1;
    return r.s;
  }
  f->state = FRM_SECTIONED;
  uint16_t count = 0, size = 0, version = 0;
  if (!r.u16(&count) || !r.u16(&size) || !r.u16(&version)) return fail(r);
  // While the dump is read, height and width hold N and E.
  f->height = static_cast<int16_t>(count);
  // An entry may be longer than the 12 bytes used here: name in 0 to 3, count in 4 and 5, size in
  // 8 to 11. The remainder is skipped.
  f->width = static_cast<int16_t>(size);
  f->dump_version = version;
  if (size < 12) {
    r.refuse("a directory entry below 12 bytes");
    return fail(r);
  }
  struct section {
    bool found = false;
    int64_t offset = 0;
    uint32_t size = 0;
    uint16_t count = 0;
  } form, flds, doma;
  // Sections lie one behind another after the 8 header bytes and the directory. With 3 entries of
  // 12 bytes the first starts at 44; if it has 100 bytes, the second starts at 144.
  int64_t data = 8 + int64_t(count) * size, before = 0;
  for (int i = 0; i < count; i++) {
    uint8_t e[12];
    if (!r.bytes(e, 12) || !r.skip(size - 12)) return fail(r);
    uint16_t n = static_cast<uint16_t>(e[4] << 8 | e[5]);
    uint32_t bytes = uint32_t(e[8]) << 24 | uint32_t(e[9]) << 16 | uint32_t(e[10]) << 8 | e[11];
    section* s = std::memcmp(e, "form", 4) == 0   ? &form
                 : std::memcmp(e, "flds", 4) == 0 ? &flds
                 : std::memcmp(e, "doma", 4) == 0 ? &doma
                                                  : nullptr;
    // A domain section with a count of 0 is treated as absent. Its size, like that of a section
    // with an unknown name, is still added to before, or all later offsets would be off.
    if (s && !(s == &doma && n == 0)) *s = section{true, data + before, bytes, n};
    before += bytes;
  }
  if (!form.found) {
    proc_message(3, "Error:No form section in formdump '%s'", r.path);
    sclose(r.s);
    r.s = nullptr;
    return nullptr;
  }
  // record holds FRM_MAX_HEADER bytes, so the size must be tested before the read below.
  if (form.size > FRM_MAX_HEADER) {
    r.refuse("a form section over 512 bytes");
    return fail(r);
  }
  uint8_t record[FRM_MAX_HEADER] = {};
  if (!r.seek(form.offset) || !r.skip(62)) return fail(r);
  // Bytes past the end of the file read as zero.
  sread(record, static_cast<int32_t>(form.size), r.s);
  unpack_dump_form_record(f, record, static_cast<int32_t>(form.size));
  *sectioned_count = flds.found ? flds.count : 0;
  *have_domains = doma.found;
  if (doma.found) {
    if (!r.seek(doma.offset)) return fail(r);
    // Read as far as the file goes: a size beyond it is a refusal, not an
    // allocation of that size.
    uint8_t chunk[4096];
    for (uint32_t left = doma.size; left > 0;) {
      int32_t k = left < sizeof chunk ? static_cast<int32_t>(left) : int32_t(sizeof chunk);
      if (!r.bytes(chunk, k)) return fail(r);
      domains->insert(domains->end(), chunk, chunk + k);
      left -= static_cast<uint32_t>(k);
    }
  }
  // The last seek, so that the stream handed back stands at the first field. Doing this before the
  // form or domain section is read would leave it elsewhere.
  if (flds.found && !r.seek(flds.offset)) return fail(r);
  f->loaded = 1;
  return r.s;
}

bool read_sectioned_fields(reader& r, fattr* f, int32_t count, std::vector<uint8_t>* domains, bool have_domains) {
  if ((dbg_flags & DBG_dbgobj) && (dbg_flags & DBG_dbgsym)) log_printf("\tallocating field symbols\n");
  // One cursor runs through the domain bytes for the whole form, so the fields must be decoded in
  // file order. Without a domain section the decoder gets null instead.
  frm_domain_cursor cursor{domains->data(), domains->data() + domains->size()};
  uint8_t body[FRM_MAX_SECTIONED_FIELD + 8];
  if (count > 0 && !make_fields(f, count)) return r.refuse("no memory for the fields");
  for (int32_t i = 0; i < count; i++) {
    // Each field here has only a 2-byte length in front of it, not the 8-byte header of the other
    // formats.
    uint16_t length = 0;
    if (!r.u16(&length)) return false;
    if (length > FRM_MAX_SECTIONED_FIELD) return r.refuse("a sectioned field over 1024 bytes");
    std::memset(body, 0, sizeof body);
    if (!r.bytes(body, length)) return false;
    attr* a = &f->fields[i];
    if (unpack_sectioned_field_record(a, body, length, have_domains ? &cursor : nullptr) < 0)
      return r.refuse("a domain part is missing or runs past its section");
    a->uniq = next_uniq();
    finish_field(f, a, i + 1);
    f->field_count = i + 1;
  }
  f->field_count = count;
  end_fields(f);
  add_number_fields(count, true);
  return true;
}

// The stream is closed; a form that was not read whole keeps no fields.
int end_read(fattr* f, reader& r, bool ok) {
  // Closes the stream in both cases; a successful read returns 0, a refused one is logged, loses
  // its fields and returns -1.
  sclose(r.s);
  r.s = nullptr;
  if (ok) return 0;
  log_refusal(r);
  drop_fields(f);
  return -1;
}

int records_from(fattr* f, reader& r) {
  frm_read_scope scope(f);
  reset_form(f);
  f->state = FRM_FILE;
  frm_file_header h{};
  uint8_t optlist[FRM_MAX_OPTLIST];
  // The stream is already closed when this fails, so only the form has to be emptied; end_read
  // would close it again.
  if (!read_form_file_on(r, f, &h, 'f', f->ftype, optlist, f->form_flags & FRM_FIRST, nullptr)) {
    drop_fields(f);
    return -1;
  }
  // The refusal is not acted on at once: r.why carries it to the last line, where read_records is
  // then left out and end_read cleans up.
  if (!make_field_hash(f, h.field_count)) r.refuse("no memory for the field names");
  // The window was created with sizes one larger; from here on the form holds the last line and
  // column themselves.
  f->height = static_cast<int16_t>(h.last_line);
  f->width = static_cast<int16_t>(h.last_col);
  // The last byte of the list is left out, so a list of length 0 or 1 sets nothing.
  if (h.optlist_len > 1) option_bits_set(optlist, h.optlist_len - 1, f->option_set);
  if (f->option_keys) option_bits_set(f->option_keys, f->option_count, f->option_set);
  return end_read(f, r, !r.why && read_records(r, f, h, false));
}

int fast_from(fattr* f, reader& r) {
  frm_read_scope scope(f);
  reset_form(f);
  frm_file_header h{};
  int32_t count = 0;
  std::vector<uint8_t> domains;
  bool have_domains = false;
  int ftype = f->ftype;
  if (!read_form_dump_on(r, f, &h, 'f', ftype, nullptr, &count, &domains, &have_domains)) {
    drop_fields(f);
    return -1;
  }
  // A sectioned dump never fills h.field_count, which stays 0; its count comes from the directory.
  if (!make_field_hash(f, f->state == FRM_SECTIONED ? count : h.field_count)) r.refuse("no memory for the field names");
  bool ok = !r.why;
  if (ok && f->state == FRM_DUMP) {
    f->height = static_cast<int16_t>(h.last_line);
    f->width = static_cast<int16_t>(h.last_col);
    ok = read_records(r, f, h, true);
  } else if (ok && f->state == FRM_SECTIONED) {
    ok = read_sectioned_fields(r, f, count, &domains, have_domains);
  } else {
    ok = false;
  }
  return end_read(f, r, ok);
}

}  // namespace

// Letters, digits, '_', '.' and '-' are accepted, but not an empty name or a leading '.'. Since
// '/' is excluded too, neither "../x" nor "a/b" can become part of a path.
bool frm_name_ok(const char* name, size_t n) {
  bool ok = n > 0 && name[0] != '.';
  for (size_t i = 0; ok && i < n; i++) {
    char c = name[i];
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
  }
  return ok;
}

// Works on a copy, so f->name keeps its trailing blanks while "abc  " is looked up as "abc".
int frm_form_path(const fattr* f, char* out, size_t size) {
  char name[sizeof f->name + 1];
  std::snprintf(name, sizeof name, "%s", f->name);
  size_t n = std::strlen(name);
  while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
  if (!frm_name_ok(name, n) || al_make_logical(out, size, "F_FORM", name) < 0) {
    Log_mesg(LOG_HERE, "forms", 0, "form name '%s' refused: only letters, digits, '_', '.' and '-'", name);
    return -1;
  }
  return 0;
}

// The caller owns the returned stream and must close it. Null means that the file could not be
// opened or was refused, with nothing left to close.
al_stream* read_form_file(const char* path, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                          int first, frm_menu_items* items) {
  al_stream* s = open_form(path);
  if (!s) return nullptr;
  reader r{s, path};
  return read_form_file_on(r, f, h, kind, ftype, optlist, first, items);
}

al_stream* read_form_dump(const char* path, fattr* f, frm_file_header* h, char kind, int ftype, uint8_t* optlist,
                          int) {
  al_stream* s = open_form(path);
  if (!s) return nullptr;
  reader r{s, path};
  int32_t count = 0;
  std::vector<uint8_t> domains;
  bool have = false;
  return read_form_dump_on(r, f, h, kind, ftype, optlist, &count, &domains, &have);
}

al_stream* frm_read_menu_stream(al_stream* s, const char* path, fattr* f, frm_file_header* h, int ftype,
                                frm_menu_items* items) {
  reader r{s, path};
  return read_form_file_on(r, f, h, 'm', ftype, nullptr, 0, items);
}

al_stream* frm_open_form(const char* path) { return open_form(path); }

// Does not close the stream, whatever the result, so that stays with the caller. On -1 items may
// already hold the records read before the refusal.
int frm_read_menu_records(al_stream* s, const char* path, fattr* f, std::vector<frm_menu_record>* items,
                          uint8_t* choice_row, uint8_t* choice_col) {
  reader r{s, path};
  for (;;) {
    uint8_t hd[8];
    int32_t got = sread(hd, 8, r.s);
    if (got == 0) break;
    if (got != 8) {
      r.refuse("the file ends inside a record header");
      break;
    }
    uint16_t length = static_cast<uint16_t>(hd[4] << 8 | hd[5]);
    char kind = static_cast<char>(hd[7]);
    if (kind == 'x') {
      *choice_row = hd[1];
      *choice_col = hd[3];
    }
    if (kind == 0 || kind == 'x') {
      if (length > FRM_MAX_BODY) {
        r.refuse("a record body over 1016 bytes");
        break;
      }
      frm_menu_record m{hd[1], hd[3], length, {}};
      if (!r.bytes(m.body, length)) break;
      // The choice record's body is read only to get past it; its row and column are already
      // taken.
      if (kind == 'x') continue;
      if (items->size() >= FRM_MAX_MENU_ITEMS) {
        r.refuse("more than 255 menu items");
        break;
      }
      items->push_back(m);
    } else {
      place_header_field(f, hd, kind);
    }
  }
  log_refusal(r);
  return r.why ? -1 : 0;
}

// Takes over the stream: it is closed on success and on failure, so the caller must not touch it
// again.
int frm_read_form_stream(fattr* f, al_stream* s, const char* path) {
  reader r{s, path};
  return records_from(f, r);
}

int frm_read_fast_form_stream(fattr* f, al_stream* s, const char* path) {
  reader r{s, path};
  return fast_from(f, r);
}

int read_form_records(fattr* f) {
  char path[300];
  if (frm_form_path(f, path, sizeof path) < 0) return -1;
  al_stream* s = open_form(path);
  if (!s) return -1;
  return frm_read_form_stream(f, s, path);
}

int read_fast_form(fattr* f) {
  char path[300];
  if (frm_form_path(f, path, sizeof path) < 0) return -1;
  al_stream* s = open_form(path);
  if (!s) return -1;
  return frm_read_fast_form_stream(f, s, path);
}

// Stops at the first form that cannot be read and sets number.forms to 0, although forms read
// before it stay loaded.
int32_t frm_read_forms(bool fast) {
  frm_block* b = block_of_current();
  if (!b || b->count <= 0 || !b->forms) {
    put_ival_by_name("number.forms", 0);
    return -1;
  }
  int32_t read = 0;
  for (int32_t k = 0; k < b->count; k++) {
    // read.form draws the first form last, so its window is on top.
    fattr* f = &b->forms[fast ? k : b->count - 1 - k];
    int rc = fast ? read_fast_form(f) : read_form_records(f);
    if (rc < 0) {
      proc_message(3, "Can't read form (%s)", f->name);
      Log_mesg(LOG_HERE, "forms", 0, "Can't read form (%s)", f->name);
      put_ival_by_name("number.forms", 0);
      return -1;
    }
    mark_key_field(f);
    // Numbers follow the reading order. Of three forms, read.form gives the last in the block 1
    // and the first 3, while read.fast.form gives the first 1.
    f->seqno = static_cast<uint8_t>(++read);
  }
  put_ival_by_name("number.forms", read);
  return 0;
}

void set_form_look(fattr* f, int mode) {
  if (!f || (f->state != FRM_MENU && f->state != FRM_FILE)) return;
  // Bit 1 selects the active colours, bit 4 draws everything. Without bit 4 only the parts whose
  // active and inactive looks differ are drawn again.
  bool active = mode & 1, all = mode & 4;
  int fg = active ? f->cfba : f->cfbn, bg = active ? f->coba : f->cobn, window = active ? f->cosa : f->cosn;
  // Background and foreground share the byte above the low one: background 1 and foreground 7 give
  // 0x1700. fill_form_header_fields builds its attribute the same way.
  if (f->rbox && (all || f->cfba != f->cfbn || f->coba != f->cobn)) frm_draw_box(f, f->tbox, (bg << 4 | fg) << 8);
  if (f->map_current_only) frm_draw_map(f, active);
  if (all || f->cosa != f->cosn) frm_draw_background(f, window);
}

void frm_header_text(int slot, char* out, size_t size) {
  // A slot with no case below therefore gives an empty text.
  out[0] = 0;
  switch (slot) {
    case FRM_HDR_COMPANY: get_sval_by_name("attr.company$", out, static_cast<int32_t>(size)); break;
    // Padded to three digits, matching the default width of 3: company 7 shows as "007".
    case FRM_HDR_COMPANY_NUMBER: std::snprintf(out, size, "%03d", proces_header ? proces_header->company : 0); break;
    case FRM_HDR_DATE: {
      char date[16];
      date_format_text(today_daynum(), date, 1);
      std::snprintf(out, size, "%s", date);
      break;
    }
    case FRM_HDR_SESSION: get_sval_by_name("sattr.descr$", out, static_cast<int32_t>(size)); break;
    case FRM_HDR_FORM: {
      const fattr* f = frm_current_form(proces_header);
      std::snprintf(out, size, "%s", f && f->descr ? f->descr : "");
      break;
    }
    case FRM_HDR_CHOICE: std::snprintf(out, size, "%s", k_choice_text); break;
    default: break;
  }
  size_t n = std::strlen(out);
  if (slot == FRM_HDR_CHOICE)
    while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
}

void fill_form_header_fields(const fattr* f) {
  for (int slot = 0; slot < FRM_HEADER_KINDS; slot++) {
    const frm_header_field& hf = f->header_fields[slot];
    if (!hf.present) continue;
    char text[1024], shown[1024];
    frm_header_text(slot, text, sizeof text);
    char* end = nullptr;
    // Fill character for fitting the text: the first one of the ghostend setting, or a blank when
    // that is unset or empty.
    int ghost = al_settings.ghostend && al_settings.ghostend[0] ? al_settings.ghostend[0] : ' ';
    // Fits by display width, not by bytes, so texts with multi-byte characters still match the
    // field's columns.
    TSSmbs_fit_width(shown, text, static_cast<int32_t>(std::strlen(text)), sizeof shown, hf.width, &end, ghost, 0);
    frm_draw_string(f, hf.col, hf.row, (hf.background << 4 | hf.foreground) << 8, shown);
  }
}

namespace {

int bi_read_form(int) {
  ret_lval(frm_read_forms(false));
  return 0;
}

int bi_read_fast_form(int) {
  ret_lval(frm_read_forms(true));
  return 0;
}

}  // namespace

const builtin_impl frm_file_builtins[] = {
    {"read.form", bi_read_form}, {"read.fast.form", bi_read_fast_form}, {nullptr, nullptr}};
