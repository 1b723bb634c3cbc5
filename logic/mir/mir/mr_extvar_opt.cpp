// The option tables of the option file, their look-ups and built-ins.
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// Parses the lines of the option file into per-letter tables and numbered status texts, then
// answers look-ups and 4GL built-ins from them. Each line goes through read_line, which stores its
// strings by way of intern and appends a record to the table of its first letter. The look-ups
// scan that table in file order, so the first match wins, and the built-ins copy a found record
// into their arguments. All of it shares opts, so a read has to come before the look-ups. A
// letter's position here is its table number: 'C' is 0, 'F' is 1.
constexpr char kLetters[] = "CFOPQSTUVWXYZbcfmopqrstuvwx";

struct option_table {
  std::vector<dtopt_option> records;
  std::vector<uint8_t> keys;
};

// The option file's contents for the run: read_option_stream fills them,
// dtopt_clear empties the tables (the texts stay, for the pointers handed
// out).
struct option_state {
  option_table tables[DTOPT_TABLES];              // one per letter of kLetters
  const char* status[DTOPT_STATUS_TEXTS + 1];     // the "l" lines' status texts, by number from 1
  std::unordered_set<std::string> texts;          // every text once: equal texts share one copy
} opts;

// A set node does not move when the set grows, so the returned pointer stays good while the set
// keeps the string. Records can therefore hold plain pointers and be copied freely.
const char* intern(const std::string& t) { return opts.texts.insert(t).first->c_str(); }

// Gives -1 at the first character that is not a digit. It does not look for the end of the string,
// so the caller checks the length first.
int digits(const char* s, int from, int n) {
  int v = 0;
  for (int i = from; i < from + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Fixed columns: the letter at 0, the number at 1 to 3, two small numbers at 7 and 9, the text
// from 12. "F012   0503 Save:s:Sv:x" adds to table 1 option 12 with small numbers 5 and 3, text
// "Save", key 's', short text "Sv" and third text "x".
void read_line(const char* line) {
  size_t len = strlen(line);
  if (len == 0 || line[0] == '#') return;
  const char* rest = len > 12 ? line + 12 : "";
  if (line[0] == 'l') {
    int n = len >= 4 ? digits(line, 1, 3) : -1;
    if (n >= 1 && n <= DTOPT_STATUS_TEXTS) opts.status[n] = intern(rest);
    return;
  }
  const char* at = strchr(kLetters, line[0]);
  if (!at || !line[0]) return;
  option_table& t = opts.tables[at - kLetters];
  dtopt_option o{};
  o.text = o.short_text = o.third_text = intern("");
  // A blank instead of a number makes a text-only record: the rest is taken whole, colons
  // included, and option and key stay 0. It still takes up an index in the table.
  if (len > 1 && line[1] == ' ') {
    o.text = intern(rest);
  } else {
    int number = len >= 4 ? digits(line, 1, 3) : -1;
    if (number < 0) return;
    o.option = static_cast<uint16_t>(number);
    // A missing or malformed small number counts as 0 and does not drop the line, unlike a bad
    // option number.
    int s1 = len >= 9 ? digits(line, 7, 2) : -1, s2 = len >= 11 ? digits(line, 9, 2) : -1;
    o.small1 = static_cast<uint8_t>(s1 < 0 ? 0 : s1);
    o.small2 = static_cast<uint8_t>(s2 < 0 ? 0 : s2);
    char field[256];
    const char* p = al_next_field(rest, field, sizeof field, ':');
    o.text = intern(field);
    p = al_next_field(p, field, sizeof field, ':');
    char key[256];
    al_unescape(field, key, sizeof key);
    // Only the first byte of the unescaped field counts. The cast keeps it in 0..255 where char is
    // signed, which the bit look-ups rely on.
    o.key = static_cast<uint8_t>(key[0]);
    p = al_next_field(p, field, sizeof field, ':');
    o.short_text = intern(field);
    al_next_field(p, field, sizeof field, ':');
    o.third_text = intern(field);
  }
  t.records.push_back(o);
  t.keys.push_back(static_cast<uint8_t>(o.key));
}

const option_table* table_of(int n) { return n >= 0 && n < DTOPT_TABLES ? &opts.tables[n] : nullptr; }

}  // namespace

// Pointers from dtopt_record die here, while the text pointers copied out of a record stay valid.
void dtopt_clear() {
  for (option_table& t : opts.tables) t = option_table{};
  for (const char*& s : opts.status) s = nullptr;
}

// Appends to what the tables already hold, so reading a second time without dtopt_clear doubles
// the records; a repeated status text replaces the earlier one.
int read_option_stream(al_stream* s) {
  char line[257];
  while (sgets(line, sizeof line, s)) read_line(line);
  return 0;
}

int read_option_file() {
  al_stream* s = al_open_search("lib/dtopt%c", al_settings.language ? al_settings.language : '2');
  if (!s) return -1;  // the start-up reports it and stops
  read_option_stream(s);
  sclose(s);
  return 0;
}

int dtopt_count(int table) {
  const option_table* t = table_of(table);
  return t ? static_cast<int>(t->records.size()) : -1;
}

// The pointer goes into the table's vector, so it holds only until the next line is read into that
// table or the tables are cleared.
const dtopt_option* dtopt_record(int table, int index) {
  const option_table* t = table_of(table);
  if (!t || index < 1 || index > static_cast<int>(t->records.size())) return nullptr;
  return &t->records[static_cast<size_t>(index - 1)];
}

int dtopt_key_to_option(int table, int key) {
  const option_table* t = table_of(table);
  for (size_t i = 0; t && i < t->records.size(); i++)
    if (t->records[i].key == key) return t->records[i].option;
  return -1;
}

int dtopt_option_to_key(int table, int option) {
  const option_table* t = table_of(table);
  for (size_t i = 0; t && i < t->records.size(); i++)
    if (t->records[i].option == option) return t->records[i].key;
  return 0;
}

// The bit is chosen by the option's key, not by its number: key 's' is 115, so byte 14, bit 3. As
// keys reach 255, bits needs 32 bytes.
int dtopt_is_option_on(int table, int option, const uint8_t* bits) {
  const option_table* t = table_of(table);
  for (size_t i = 0; t && i < t->records.size(); i++)
    if (t->records[i].option == option) {
      if (!bits) return 1;
      uint8_t b = static_cast<uint8_t>(t->records[i].key);
      return (bits[b / 8] >> (b % 8)) & 1;
    }
  return 0;
}

// Only adds bits; the caller clears the 32 bytes beforehand if it wants just this list.
void option_bits_set(const uint8_t* list, int count, uint8_t* bits) {
  for (int i = 0; i < count; i++) bits[list[i] / 8] |= static_cast<uint8_t>(1u << (list[i] % 8));
}

const char* status_text(int n) { return n >= 1 && n <= DTOPT_STATUS_TEXTS && opts.status[n] ? opts.status[n] : ""; }

// ---- built-ins ----

int bi_rdi_option_info(int argc) {
  int table = argc > 0 ? get_ival(arg(0)) : -1;
  int index = argc > 1 ? get_ival(arg(1)) : -1;
  // Table 100 is the current form's own table.
  int count = dtopt_count(table);
  const dtopt_option* records = nullptr;
  // The form's table number lies outside the file's tables, so count is -1 here and stays so when
  // there is no process or form information.
  if (table == DTOPT_FORM_TABLE) {
    mr_form_info form{};
    if (proces_header && mr_frm_form_info(proces_header, 0, &form)) {
      count = form.option_count;
      records = form.options;
    }
  }
  if (count < 0) {
    if (argc > 0) ret_lval(-1);
    return 1;
  }
  // Index 0 asks for the number of records instead of a record.
  if (index == 0) {
    if (argc > 4) put_sval(arg(4), "", 0);
    ret_lval(count);
    return 1;
  }
  const dtopt_option* o = table != DTOPT_FORM_TABLE ? dtopt_record(table, index)
                          : records && index >= 1 && index <= count ? &records[index - 1]
                                                                     : nullptr;
  if (!o) {
    ret_lval(-1);
    return 1;
  }
  // The key is handed out as a one-character string, empty when the key is 0.
  char key[2] = {static_cast<char>(o->key), 0};
  int32_t longs[] = {o->option, o->small1, o->small2};
  // Each output is written only if the caller passed that argument, so shorter calls are valid.
  for (int i = 0; i < 3 && 2 + i < argc; i++) put_ival(arg(2 + i), longs[i]);
  const char* texts[] = {o->text, o->short_text, key, o->third_text};
  for (int i = 0; i < 4 && 5 + i < argc; i++) put_sval(arg(5 + i), texts[i], -1);
  if (argc > 9) put_ival(arg(9), o->last);
  for (int i = 10; i < 12 && i < argc; i++) put_ival(arg(i), 0);
  ret_lval(0);
  return 1;
}

int bi_rdi_option_short(int argc) {
  int table = argc > 0 ? get_ival(arg(0)) : -1;
  int count = dtopt_count(table);
  // With the table alone the result is its record count; here index 0 gives -1, not the count.
  if (argc <= 1 || count < 0) {
    if (argc > 0) ret_lval(count < 0 ? -1 : count);
    return 1;
  }
  const dtopt_option* o = dtopt_record(table, get_ival(arg(1)));
  if (!o) {
    ret_lval(-1);
    return 1;
  }
  if (argc > 2) put_ival(arg(2), o->option);
  if (argc > 3) put_ival(arg(3), o->small1);
  if (argc > 4) put_sval(arg(4), o->text, -1);
  ret_lval(0);
  return 1;
}

int bi_get_status_text(int argc) {
  if (argc < 1) return 0;
  return ret_sval(status_text(get_ival(arg(0))), -1);
}

// A const object at namespace scope is local to its source without extern. The null pair ends the
// list.
extern const builtin_impl extvar_builtins[] = {{"rdi.option.info", bi_rdi_option_info},
                                        {"rdi.option.short", bi_rdi_option_short},
                                        {"get.status.text", bi_get_status_text},
                                        {nullptr, nullptr}};
