// The form assembler's parser and writer.
#include "tools/formasm/formasm.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "forms/frm_model.h"

namespace {

// ---- tokens ----

struct token {
  std::string key;    // empty for a positional token
  std::string value;
};

// Thrown by the parsing helpers and caught in formasm_build, which puts the number of the current
// line in front of the text.
struct parse_error {
  std::string text;
};

// On entry *i is at the backslash, and the caller has checked that one more character follows. On
// success *i is left on the last character of the escape, so the caller's own i++ steps past it.
// The decoded byte goes to *out; false means an unknown or cut-off escape.
bool decode_escape(const std::string& s, size_t* i, std::string* out) {
  char c = s[++*i];
  switch (c) {
    case 'n': out->push_back('\n'); return true;
    case 't': out->push_back('\t'); return true;
    case '0': out->push_back('\0'); return true;
    case '\\':
    case '"':
    case '\'': out->push_back(c); return true;
    case 'x': {
      // Both digits must lie inside the line: with *i on the x, the last one is at *i + 2.
      if (*i + 2 >= s.size()) return false;
      std::string hex = s.substr(*i + 1, 2);
      char* end = nullptr;
      long v = std::strtol(hex.c_str(), &end, 16);
      // strtol stops at the first character that is not a hex digit, so \x4g leaves *end at the g
      // and is refused.
      if (hex.size() != 2 || *end) return false;
      out->push_back(static_cast<char>(v));
      *i += 2;
      return true;
    }
    default: return false;
  }
}

// Words, key=value pairs and quoted texts ("..." or '...', with \n \t \0
// \\ \" \' \xHH); '#' outside quotes starts a comment.
std::vector<token> tokenize(const std::string& line) {
  // One line comes in at a time, so a quoted text cannot run on to the next line. Blanks separate
  // tokens, and a carriage return counts as a blank, which lets lines with CRLF ends through.
  std::vector<token> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
    // The test is made where a token would begin, so a # inside a word is kept: a#b is one token.
    if (i >= n || line[i] == '#') break;
    token t;
    std::string* cur = &t.value;
    bool quoted = false;
    while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      char c = line[i];
      // The first = before any quote ends the key, and later ones belong to the value: a=b=c gives
      // key a and value b=c. Once a quote has opened in the token, = is plain text, so "a=b" stays
      // positional.
      if (c == '=' && !quoted && t.key.empty() && cur == &t.value) {
        t.key = t.value;
        t.value.clear();
        i++;
        continue;
      }
      if (c == '"' || c == '\'') {
        char q = c;
        quoted = true;
        // Quoted and bare pieces of one token join up, so x"y z"w has the value xy zw. The other
        // kind of quote is an ordinary character in here.
        for (i++; i < n && line[i] != q; i++) {
          if (line[i] == '\\') {
            if (i + 1 >= n || !decode_escape(line, &i, cur)) throw parse_error{"bad escape in a text"};
          } else {
            cur->push_back(line[i]);
          }
        }
        if (i >= n) throw parse_error{"a text without its closing quote"};
        i++;
        continue;
      }
      cur->push_back(c);
      i++;
    }
    // A token may have an empty value, as from "" or key=; number() refuses such a value, while
    // texts accept it.
    out.push_back(t);
  }
  return out;
}

// Base 0 takes decimal, 0x hex and, with a leading 0, octal: 010 is 8. A value too large for
// strtoll comes back as the type's limit, which the range test then refuses, as the callers'
// ranges are far smaller.
int64_t number(const std::string& v, int64_t lo, int64_t hi) {
  if (v.empty()) throw parse_error{"a number is missing"};
  char* end = nullptr;
  long long x = std::strtoll(v.c_str(), &end, 0);
  if (*end) throw parse_error{"not a number: " + v};
  if (x < lo || x > hi) throw parse_error{"out of range: " + v};
  return x;
}

// ---- byte output ----

struct bytes {
  std::vector<uint8_t> b;
  // Keeps the low 8 bits, so the -1 that pack lets through for a byte is written as 0xFF.
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  // High byte first: 0x1803 goes out as 18 03. u32 builds on this and has the same order.
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v);
  }
  void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  // The zero ends the text for a reader. A \0 inside s is written too, so a\0b gives four bytes:
  // a, 0, b, 0.
  void textz(const std::string& s) {
    text(s);
    u8(0);
  }
  void append(const std::vector<uint8_t>& o) { b.insert(b.end(), o.begin(), o.end()); }
};

// The overrides of a record line: @length=N and @pad=N.
struct overrides {
  std::optional<int64_t> length;
  // Zero bytes that pack adds at the end of the record. They are part of the returned body, so a
  // length taken from its size counts them.
  int64_t pad = 0;
};

// A packed record of the table from the name=value pairs; the positional
// tokens and the keys `used` are skipped.
std::vector<uint8_t> pack(const frm_table& t, const std::vector<token>& toks, size_t from,
                          const std::vector<std::string>& used, overrides* ov) {
  // Values are gathered by name first, because the order of the bytes comes from the table and not
  // from the line.
  std::map<std::string, std::string> values;
  for (size_t i = from; i < toks.size(); i++) {
    const token& k = toks[i];
    if (k.key.empty()) throw parse_error{"a value without a name: " + k.value};
    if (k.key == "@length") {
      ov->length = number(k.value, -32768, 65535);
      continue;
    }
    if (k.key == "@pad") {
      ov->pad = number(k.value, 0, 1 << 20);
      continue;
    }
    bool skip = false;
    for (const std::string& u : used) skip |= u == k.key;
    if (skip) continue;
    std::string key = k.key;
    // Two spellings are mapped to the table's names before the lookup. The test for duplicates
    // comes after this, so giving both spellings counts as the same member twice. The first
    // mapping compares the table's address, so t must be the original object and not a copy.
    if (key == "divf" && &t == &frm_dump_field) key = "divf_text";
    if (key == "addition_expr") key = "addition";
    bool known = false;
    for (int r = 0; r < t.count; r++) known |= key == t.rows[r].name;
    if (!known) throw parse_error{"no member '" + k.key + "' in the " + t.what + " table"};
    if (values.count(key)) throw parse_error{"member '" + k.key + "' given twice"};
    values[key] = k.value;
  }
  bytes out;
  // Every row of the table is visited, given or not, since the record has no names in it and a
  // reader must find the members by position.
  for (int r = 0; r < t.count; r++) {
    const frm_row& row = t.rows[r];
    // This zero byte comes before the test of FF_R, so a row with FF_K adds it even when the
    // member itself is not in the packed record.
    if (row.code & FF_K) out.u8(0);
    if (!(row.code & FF_R)) {
      if (values.count(row.name)) throw parse_error{std::string("member '") + row.name + "' is not in the packed record"};
      continue;
    }
    auto it = values.find(row.name);
    bool given = it != values.end();
    const std::string v = given ? it->second : "";
    switch (row.code & FE_MASK) {
      case FE_TEXT:
      case FE_INLINE: out.textz(v); break;
      case FE_CHAR:
        // One character that is not a digit stands for itself, anything else is read as a number:
        // A gives 0x41, 7 gives the byte 7, and 65 gives 0x41 again.
        if (v.size() == 1 && !(v[0] >= '0' && v[0] <= '9'))
          out.u8(static_cast<uint8_t>(v[0]));
        else
          out.u8(given ? static_cast<uint32_t>(number(v, -128, 255)) : 0);
        break;
      case FE_BYTE: out.u8(given ? static_cast<uint32_t>(number(v, -128, 255)) : 0); break;
      case FE_U16: out.u16(given ? static_cast<uint32_t>(number(v, -32768, 65535)) : 0); break;
      // The text is written as given, without a check that it is a number. A missing member
      // becomes the text 0, not an empty one.
      default: out.textz(given ? v : "0"); break;  // numbers held as decimal texts
    }
  }
  out.b.resize(out.b.size() + static_cast<size_t>(ov->pad), 0);
  return out.b;
}

// i counts all tokens of the line, keyed ones included, so positional values must stand at their
// fixed places before any key=value pair.
std::string positional(const std::vector<token>& toks, size_t i, const char* what) {
  if (i >= toks.size() || !toks[i].key.empty()) throw parse_error{std::string("missing ") + what};
  return toks[i].value;
}

// The first match wins, and a key that nobody asks for goes unnoticed here; pack is the one that
// refuses unknown names.
std::string keyed(const std::vector<token>& toks, const char* key, const std::string& dflt) {
  for (const token& t : toks)
    if (t.key == key) return t.value;
  return dflt;
}

struct section {
  std::string name;
  uint16_t count = 0, second = 0;
  std::vector<uint8_t> data;
};

// Collects what the lines say until a writer lays it out. The optional numbers replace values that
// the writers otherwise work out, and change just the stated number, not the data: a file may
// claim 5 fields and hold 2.
struct form_text {
  enum { FILE, MENU, DUMP, SECTIONED } kind = FILE;
  std::optional<int64_t> magic;
  uint16_t last_line = 0, last_col = 0;
  uint16_t pos[10][2] = {};
  std::optional<int64_t> field_count, header_length, optlist_length, doma_count, entry_size, dir_count;
  uint16_t further = 0, version = 0;
  std::vector<uint8_t> header, optlist, optblock, texts, records;
  bool have_optlist = false;
  int fields = 0;
  // sectioned
  std::optional<std::vector<uint8_t>> form_record;
  std::vector<uint8_t> flds, doma;
  int doma_entries = 0;
  std::vector<section> extra;
  std::vector<uint8_t>* raw_target = nullptr;  // sectioned: the section of the last line
};

// Returns a reference to the table itself, which pack needs for its comparison of addresses.
const frm_table& field_table(const form_text& f) {
  if (f.kind == form_text::MENU) return frm_menu_item_table;
  return f.kind == form_text::DUMP ? frm_dump_field : f.kind == form_text::SECTIONED ? frm_sectioned_field
                                                                                     : frm_file_field;
}

// A record with its 8-byte header: A (row), B (column), C, D, kind.
void record(form_text& f, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t kind,
            const std::vector<uint8_t>& body) {
  bytes r;
  r.u16(a);
  r.u16(b);
  r.u16(c);
  r.u8(d);
  r.u8(kind);
  r.append(body);
  f.records.insert(f.records.end(), r.b.begin(), r.b.end());
}

// Handles one line after the first. The caller makes sure that t has a token and that t[0] has no
// key. Parts are appended in the order of their lines, and any error leaves by parse_error.
void line_of(form_text& f, const std::vector<token>& t) {
  const std::string& d = t[0].value;
  auto need_kind = [&](bool ok) {
    if (!ok) throw parse_error{"'" + d + "' does not belong in this kind of form"};
  };
  bool sectioned = f.kind == form_text::SECTIONED;
  if (d == "magic") {
    f.magic = number(positional(t, 1, "the magic"), 0, 65535);
  } else if (d == "size") {
    need_kind(!sectioned);
    f.last_line = static_cast<uint16_t>(number(positional(t, 1, "the last line"), 0, 65535));
    f.last_col = static_cast<uint16_t>(number(positional(t, 2, "the last column"), 0, 65535));
  } else if (d == "position") {
    need_kind(!sectioned);
    int64_t type = number(positional(t, 1, "the form type"), 0, 9);
    f.pos[type][0] = static_cast<uint16_t>(number(positional(t, 2, "the row"), 0, 65535));
    f.pos[type][1] = static_cast<uint16_t>(number(positional(t, 3, "the column"), 0, 65535));
  } else if (d == "fields") {
    f.field_count = number(positional(t, 1, "the field count"), 0, 65535);
  } else if (d == "further") {
    need_kind(f.kind == form_text::DUMP);
    f.further = static_cast<uint16_t>(number(positional(t, 1, "the length"), 0, 65535));
  } else if (d == "header") {
    need_kind(!sectioned);
    overrides ov;
    f.header = pack(f.kind == form_text::DUMP ? frm_dump_header : frm_form_file_header, t, 1, {}, &ov);
    if (ov.length) f.header_length = ov.length;
  } else if (d == "options") {
    need_kind(!sectioned);
    f.have_optlist = true;
    for (size_t i = 1; i < t.size(); i++) {
      if (t[i].key == "@length") {
        f.optlist_length = number(t[i].value, 0, 65535);
        continue;
      }
      f.optlist.push_back(static_cast<uint8_t>(number(positional(t, i, "an option number"), 0, 255)));
    }
    // The zero ends the list and is counted in its length: options 3 7 gives 3 bytes, and options
    // alone gives 1. Without an options line the list has length 0.
    f.optlist.push_back(0);
  } else if (d == "option") {
    need_kind(!sectioned);
    bytes o;
    o.u8(static_cast<uint32_t>(number(keyed(t, "key", "0"), 0, 255)));
    o.u8(static_cast<uint32_t>(number(keyed(t, "number", "0"), 0, 255)));
    o.textz(keyed(t, "text", ""));
    o.textz(keyed(t, "keyname", ""));
    o.textz(keyed(t, "short", ""));
    o.textz(keyed(t, "third", ""));
    o.u8(static_cast<uint32_t>(number(keyed(t, "last", "0"), 0, 255)));
    f.optblock.insert(f.optblock.end(), o.b.begin(), o.b.end());
  } else if (d == "optionraw") {
    need_kind(!sectioned);
    for (size_t i = 1; i < t.size(); i++)
      f.optblock.push_back(static_cast<uint8_t>(number(positional(t, i, "a byte"), 0, 255)));
  } else if (d == "text") {
    need_kind(!sectioned);
    bytes x;
    x.u8(static_cast<uint32_t>(number(positional(t, 1, "x"), 0, 255)));
    x.u8(static_cast<uint32_t>(number(positional(t, 2, "y"), 0, 255)));
    x.u8(static_cast<uint32_t>(number(positional(t, 3, "the attribute"), 0, 255)));
    std::string s = positional(t, 4, "the text");
    // The length is stored in one byte, hence 255. An empty text at 0, 0 with attribute 0 would be
    // four zero bytes, the same as the mark that ends the texts.
    if (s.empty() || s.size() > 255) throw parse_error{"a background text has 1 to 255 bytes"};
    x.u8(static_cast<uint32_t>(s.size()));
    x.text(s);
    if (f.kind == form_text::DUMP) x.u8(0);  // the dump's layout: length + 1 bytes
    f.texts.insert(f.texts.end(), x.b.begin(), x.b.end());
  } else if (d == "field" || d == "choice") {
    need_kind(!sectioned || d == "field");
    overrides ov;
    uint32_t row = static_cast<uint32_t>(number(keyed(t, "row", "0"), 0, 255));
    uint32_t col = static_cast<uint32_t>(number(keyed(t, "col", "0"), 0, 255));
    const frm_table& table = field_table(f);
    std::vector<std::string> used;
    // In a plain form row and col go into the 8-byte record header, so pack must skip them. In a
    // sectioned form they are left to pack, which looks them up as members of the record.
    if (!sectioned) used = {"row", "col"};
    std::vector<uint8_t> body = pack(table, t, 1, used, &ov);
    // Without @length this is the size of the body with its padding: 10 bytes and @pad=2 give 12.
    // The mask turns @length=-1 into 0xFFFF.
    uint32_t length = static_cast<uint32_t>(ov.length ? *ov.length : int64_t(body.size())) & 0xffff;
    if (sectioned) {
      bytes e;
      e.u16(length);
      e.append(body);
      f.flds.insert(f.flds.end(), e.b.begin(), e.b.end());
      f.raw_target = &f.flds;
    } else {
      record(f, row, col, length, 0, d == "field" ? 0 : 'x', body);
    }
    // A choice writes a record but does not add to the field count.
    if (d == "field") f.fields++;
  } else if (d == "headerfield") {
    need_kind(!sectioned);
    std::string letter = positional(t, 1, "the letter");
    if (letter.size() != 1) throw parse_error{"a header field's letter is one character"};
    uint32_t bg = static_cast<uint32_t>(number(keyed(t, "bg", "0"), 0, 255));
    uint32_t fg = static_cast<uint32_t>(number(keyed(t, "fg", "0"), 0, 255));
    // Here the third number holds two colours, bg in the high byte: bg=2 fg=7 gives 0x0207. The
    // record has no body.
    record(f, static_cast<uint32_t>(number(keyed(t, "row", "0"), 0, 255)),
           static_cast<uint32_t>(number(keyed(t, "col", "0"), 0, 255)), bg << 8 | fg,
           static_cast<uint32_t>(number(keyed(t, "width", "0"), 0, 255)), static_cast<uint8_t>(letter[0]), {});
  } else if (d == "record") {
    // Writes a bare header with free values; a body can follow through raw lines, which append to
    // the same records.
    need_kind(!sectioned);
    record(f, static_cast<uint32_t>(number(keyed(t, "a", "0"), 0, 65535)),
           static_cast<uint32_t>(number(keyed(t, "b", "0"), 0, 65535)),
           static_cast<uint32_t>(number(keyed(t, "c", "0"), 0, 65535)),
           static_cast<uint32_t>(number(keyed(t, "d", "0"), 0, 255)),
           static_cast<uint32_t>(number(keyed(t, "kind", "0"), 0, 255)), {});
  } else if (d == "raw") {
    // In a sectioned form the bytes join the section that the last field, domain or section line
    // wrote to, or flds when there was none yet. Counts and entry lengths written before stay as
    // they are.
    std::vector<uint8_t>& to = !sectioned ? f.records : f.raw_target ? *f.raw_target : f.flds;
    for (size_t i = 1; i < t.size(); i++) to.push_back(static_cast<uint8_t>(number(positional(t, i, "a byte"), 0, 255)));
  } else if (d == "formrecord") {
    need_kind(sectioned);
    overrides ov;
    f.form_record = pack(frm_sectioned_form, t, 1, {}, &ov);
  } else if (d == "domain") {
    need_kind(sectioned);
    overrides ov;
    std::vector<uint8_t> body = pack(frm_domain_part, t, 1, {}, &ov);
    bytes e;
    e.u16(static_cast<uint32_t>(ov.length ? *ov.length : int64_t(body.size())) & 0xffff);
    e.append(body);
    f.doma.insert(f.doma.end(), e.b.begin(), e.b.end());
    f.doma_entries++;
    f.raw_target = &f.doma;
  } else if (d == "domacount") {
    need_kind(sectioned);
    f.doma_count = number(positional(t, 1, "the count"), 0, 65535);
  } else if (d == "entry") {
    need_kind(sectioned);
    f.entry_size = number(positional(t, 1, "the entry size"), 0, 65535);
  } else if (d == "directory") {
    need_kind(sectioned);
    f.dir_count = number(positional(t, 1, "the count"), 0, 65535);
  } else if (d == "version") {
    need_kind(sectioned);
    f.version = static_cast<uint16_t>(number(positional(t, 1, "the version"), 0, 65535));
  } else if (d == "section") {
    need_kind(sectioned);
    section s;
    s.name = keyed(t, "name", "");
    if (s.name.size() != 4) throw parse_error{"a section's name has 4 characters"};
    s.count = static_cast<uint16_t>(number(keyed(t, "count", "0"), 0, 65535));
    s.second = static_cast<uint16_t>(number(keyed(t, "second", "0"), 0, 65535));
    std::string data = keyed(t, "data", "");
    s.data.assign(data.begin(), data.end());
    f.extra.push_back(s);
    // Must come after the push_back, since a growing vector may move its elements and leave an
    // older pointer into extra dangling.
    f.raw_target = &f.extra.back().data;
  } else {
    throw parse_error{"unknown line '" + d + "'"};
  }
}

// The fixed part is 56 bytes: eight 16-bit numbers and ten row and column pairs. The variable
// parts follow without gaps, so a reader finds each one from the lengths before it.
std::vector<uint8_t> write_plain(const form_text& f) {
  bytes o;
  o.u16(static_cast<uint32_t>(f.magic ? *f.magic : f.kind == form_text::MENU ? 0x4803 : 0x1803));
  o.u16(f.last_line);
  o.u16(f.last_col);
  o.u16(static_cast<uint32_t>(f.header_length ? *f.header_length : int64_t(f.header.size())));
  o.u16(f.further);
  o.u16(static_cast<uint32_t>(f.optlist_length ? *f.optlist_length : int64_t(f.optlist.size())));
  o.u16(static_cast<uint32_t>(f.optblock.size()));
  o.u16(static_cast<uint32_t>(f.field_count ? *f.field_count : f.fields));
  for (const auto& p : f.pos) {
    o.u16(p[0]);
    o.u16(p[1]);
  }
  o.append(f.header);
  o.append(f.optlist);
  o.append(f.optblock);
  // The dump has further zero bytes at this place, as many as the header states. In the other
  // kinds the number stays 0.
  if (f.kind == form_text::DUMP) o.b.resize(o.b.size() + f.further, 0);
  o.append(f.texts);
  o.u32(0);  // the end of the background texts
  o.append(f.records);
  return o.b;
}

std::vector<uint8_t> write_sectioned(const form_text& f) {
  std::vector<section> all;
  if (f.form_record) {
    // The packed form record is preceded by 62 zero bytes, which count in the section's size.
    section s{"form", 0, 0, std::vector<uint8_t>(62, 0)};
    s.data.insert(s.data.end(), f.form_record->begin(), f.form_record->end());
    all.push_back(s);
  }
  all.push_back(section{"flds", static_cast<uint16_t>(f.field_count ? *f.field_count : f.fields), 0, f.flds});
  // A domacount line is enough to get the section, even with a count of 0 and no domain line.
  if (f.doma_entries || f.doma_count)
    all.push_back(section{"doma", static_cast<uint16_t>(f.doma_count ? *f.doma_count : f.doma_entries), 0, f.doma});
  all.insert(all.end(), f.extra.begin(), f.extra.end());
  uint32_t e = static_cast<uint32_t>(f.entry_size ? *f.entry_size : 12);
  bytes o;
  o.u16(static_cast<uint32_t>(f.magic ? *f.magic : 0x1A01));
  o.u16(static_cast<uint32_t>(f.dir_count ? *f.dir_count : int64_t(all.size())));
  o.u16(e);
  o.u16(f.version);
  for (const section& s : all) {
    o.text(s.name);
    o.u16(s.count);
    o.u16(s.second);
    o.u32(static_cast<uint32_t>(s.data.size()));
    // An entry has 12 bytes of its own: name 4, two counts of 2, size 4. A larger entry size is
    // filled with zeros: with entry 16 and two sections, the data starts at 8 + 2 * 16 = 40.
    if (e > 12) o.b.resize(o.b.size() + e - 12, 0);
  }
  // The directory holds sizes but no offsets, so the data must follow in the same order as the
  // entries.
  for (const section& s : all) o.append(s.data);
  return o.b;
}

}  // namespace

// On success *out is replaced and *error is left alone; on failure it is the other way round.
// Empty and comment lines are skipped but still counted, so the number in an error matches the
// text.
bool formasm_build(const std::string& text, std::vector<uint8_t>* out, std::string* error) {
  form_text f;
  bool started = false;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  try {
    while (std::getline(in, line)) {
      n++;
      std::vector<token> t = tokenize(line);
      if (t.empty()) continue;
      if (!t[0].key.empty()) throw parse_error{"a line begins with a word"};
      if (!started) {
        std::string kind = t.size() > 1 ? t[1].value : "";
        if (t[0].value == "form" && kind == "file") f.kind = form_text::FILE;
        else if (t[0].value == "menu" && kind == "file") f.kind = form_text::MENU;
        else if (t[0].value == "form" && kind == "dump") f.kind = form_text::DUMP;
        else if (t[0].value == "form" && kind == "sectioned") f.kind = form_text::SECTIONED;
        else throw parse_error{"the text begins with \"form file\", \"form dump\", \"form sectioned\" or \"menu file\""};
        started = true;
        continue;
      }
      line_of(f, t);
    }
    if (!started) throw parse_error{"an empty text"};
  } catch (const parse_error& e) {
    *error = "line " + std::to_string(n) + ": " + e.text;
    return false;
  }
  *out = f.kind == form_text::SECTIONED ? write_sectioned(f) : write_plain(f);
  return true;
}
