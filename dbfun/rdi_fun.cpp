// The run-time dictionary built-ins ("rdi."): tables, keys, columns,
// references and domains of the data dictionary, the table-to-driver
// mapping and the user's format settings, read by a 4GL program. Unknown
// names answer -1 and leave the out arguments as they were.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_session.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// A name argument: trailing blanks removed, at most max characters.
std::string text_arg(int i, int max) {
  // One byte more than max leaves room for the terminating zero. An argument that can't be read
  // gives an empty text, which the callers treat like a missing name.
  std::vector<char> buf(static_cast<size_t>(max) + 1, '\0');
  if (acc_sval(arg(i), buf.data(), max + 1, 1 | 2, "rdi") < 0) return {};
  std::string s = buf.data();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Null stands for a blank name as well as for an unknown table, so the built-ins need one test for
// both.
dd_table* table_arg(int i) {
  std::string name = text_arg(i, 8);
  return name.empty() ? nullptr : dd_read_table(name.c_str());
}

// A full column name has at most 17 characters: 8 for the table, the dot, and up to 8 for the
// column, as in "ttadv999.data".
dd_column* column_arg(int i) {
  std::string name = text_arg(i, 17);
  return name.empty() ? nullptr : dd_find_column(name.c_str());
}

dd_domain* domain_arg(int i) {
  std::string name = text_arg(i, 14);
  return name.empty() ? nullptr : dd_find_domain(name.c_str());
}

// The non-empty parts of a text split at a separator, at most max of them
// (0: no limit).
std::vector<std::string> split_at(const std::string& all, char sep, size_t max) {
  std::vector<std::string> parts;
  // The limit counts only the parts that are kept. "a::b" gives "a" and "b", and p may equal the
  // size so that a separator at the end is followed by one last empty part, which is dropped.
  for (size_t p = 0; p <= all.size() && (max == 0 || parts.size() < max);) {
    size_t at = all.find(sep, p);
    std::string part = all.substr(p, at == std::string::npos ? std::string::npos : at - p);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string::npos) break;
    p = at + 1;
  }
  return parts;
}

void put_text(symbol* s, const std::string& t) { put_sval(s, t.c_str(), static_cast<int32_t>(t.size())); }

// A two-dimensional string array: the names blank-padded or cut to the
// element length, as many as it has elements. The number stored.
int32_t put_names(symbol* s, const std::vector<std::string>& names) {
  void* data = nullptr;
  int32_t sizes[4] = {};
  // Anything but a two-dimensional string array stores nothing and gives 0, which the callers pass
  // on as their result.
  if (get_array_ref(s, &data, SYMF_STRING, 2, sizes) != 0 || !data) return 0;
  int32_t count = std::min<int32_t>(sizes[0], static_cast<int32_t>(names.size()));
  int32_t length = sizes[1];
  auto* at = static_cast<char*>(data);
  for (int32_t i = 0; i < count; i++) {
    char* e = at + static_cast<size_t>(i) * static_cast<size_t>(length);
    // Elements carry no terminating zero: the blanks go in first and the name over them. With
    // length 5, "ttadv999.key" is stored as "ttadv". Elements beyond the count keep their old
    // contents.
    std::memset(e, ' ', static_cast<size_t>(length));
    std::memcpy(e, names[size_t(i)].data(), std::min<size_t>(names[size_t(i)].size(), size_t(length)));
  }
  return count;
}

std::string domain_name(const dd_column& c) {
  // A combined column is reported with an empty domain name even if its domain pointer is set.
  if (c.type == DD_COMBINED || !c.domain) return "";
  char buf[32] = {};
  dd_domain_full_name(c.domain, buf);
  return buf;
}

// The column data of rdi.column and rdi.table.column from argument `first`.
void put_column(const dd_table* t, const dd_column& c, int first) {
  // Fills seven arguments in a row, first to first + 6, so a caller must have checked that many.
  // rdi.column starts at 1 and needs 8 arguments, and rdi.table.column starts at 3 and needs 10.
  char def[512] = {};
  _defa_domain(t, &c, def, sizeof def);
  put_text(arg(first), domain_name(c));
  // Programs see offsets counted from 1, so a column at the start of the row is reported as 1.
  put_ival(arg(first + 1), c.offset + 1);
  put_ival(arg(first + 2), c.size);
  put_ival(arg(first + 3), c.dept);
  put_ival(arg(first + 4), c.type);
  put_ival(arg(first + 5), c.flags);
  put_text(arg(first + 6), def);
}

// The first 8 characters of a full column name are the table's name. Exactly 8 bytes are copied,
// and the zeroed ninth byte ends the string.
dd_table* table_of_column(const dd_column* c) {
  char name[9] = {};
  std::memcpy(name, c->name, 8);
  return dd_read_table(name);
}

// As in the other built-ins here, argc is tested before an argument is touched. The program's
// result is set by ret_lval, while the C++ return value stays 0 even when the name is unknown.
int bi_rdi_table(int argc) {
  dd_table* t = argc >= 5 ? table_arg(0) : nullptr;
  if (!t) return ret_lval(-1), 0;
  put_ival(arg(1), t->nkeys);
  put_ival(arg(2), t->ncols);
  put_ival(arg(3), t->int_len);
  put_ival(arg(4), t->real_len);
  ret_lval(0);
  return 0;
}

int bi_rdi_index(int argc) {
  dd_table* t = argc >= 5 ? table_arg(0) : nullptr;
  dd_key* k = t ? dd_find_key(t, get_lval_arg(arg(1))) : nullptr;
  if (!k) return ret_lval(-1), 0;
  // On success the result is the number that db_key_triples gives for the array in the third
  // argument, not the 0 of rdi.table.
  int32_t stored = db_key_triples(k, arg(2));
  put_ival(arg(3), k->dupl);
  put_ival(arg(4), k->active);
  ret_lval(stored);
  return 0;
}

int bi_rdi_column(int argc) {
  dd_column* c = argc >= 8 ? column_arg(0) : nullptr;
  dd_table* t = c ? table_of_column(c) : nullptr;
  if (!t) return ret_lval(-1), 0;
  put_column(t, *c, 1);
  ret_lval(0);
  return 0;
}

int bi_rdi_table_column(int argc) {
  dd_table* t = argc >= 10 ? table_arg(0) : nullptr;
  int32_t nr = t ? get_lval_arg(arg(1)) : 0;
  // Column numbers run from 1 to ncols, one above the index into the columns array.
  if (!t || nr < 1 || nr > t->ncols) return ret_lval(-1), 0;
  const dd_column& c = t->columns[nr - 1];
  put_text(arg(2), c.name);
  put_column(t, c, 3);
  ret_lval(0);
  return 0;
}

// The list of children ends with a null pointer. The result is the number of names stored, which
// is lower than the number of parts when the program's array is too small.
int bi_rdi_column_combined(int argc) {
  dd_column* c = argc >= 2 ? column_arg(0) : nullptr;
  if (!c || c->type != DD_COMBINED) return ret_lval(-1), 0;
  std::vector<std::string> names;
  if (c->children)
    for (dd_column** k = c->children; *k; k++) names.emplace_back((*k)->name);
  ret_lval(put_names(arg(1), names));
  return 0;
}

// A table without sequence columns answers 0. The result -1 is kept for a table that isn't found.
int bi_rdi_table_sequence(int argc) {
  dd_table* t = argc >= 2 ? table_arg(0) : nullptr;
  if (!t) return ret_lval(-1), 0;
  std::vector<std::string> names;
  if (t->seq_columns)
    for (dd_column** k = t->seq_columns; *k; k++) names.emplace_back((*k)->name);
  ret_lval(put_names(arg(1), names));
  return 0;
}

int bi_rdi_reference(int argc) {
  dd_column* c = argc >= 4 ? column_arg(0) : nullptr;
  if (!c || !(c->flags & DDC_REFERS)) return ret_lval(-1), 0;
  dd_table* t = table_of_column(c);
  if (!t) {
    log_printf("No table found for '%s'\n", c->name);
    return ret_lval(-1), 0;
  }
  const dd_reference* r = nullptr;
  // The loop stops at the first reference that starts from this column, so a later one with the
  // same name isn't seen.
  for (int i = 0; i < t->nrefs && !r; i++)
    if (std::strcmp(t->refs[i].from, c->name) == 0) r = &t->refs[i];
  if (!r) {
    log_printf("No ref_node found for '%s'\n", c->name);
    return ret_lval(-1), 0;
  }
  // Both texts are cut at their field sizes, 17 and 13, because a full field has no terminating
  // zero.
  put_text(arg(1), std::string(r->to, strnlen(r->to, 17)));
  // One mode word holds four values: bits 0-1, 2-4, 5-7 and bit 8. Mode 0x1A5 gives 1 here, then 1
  // for the fifth argument (bit 8), 1 for the sixth and 5 for the seventh. The last three are
  // written only if the call passes them.
  put_ival(arg(2), r->mode & 3);
  put_text(arg(3), std::string(r->err, strnlen(r->err, 13)));
  if (argc > 4) put_ival(arg(4), (r->mode & 0x100) ? 1 : 0);
  if (argc > 5) put_ival(arg(5), (r->mode >> 2) & 7);
  if (argc > 6) put_ival(arg(6), (r->mode >> 5) & 7);
  ret_lval(0);
  return 0;
}

// The third argument works both ways: it brings a list of column names separated by commas, or
// blanks, and receives the route found. An unknown table or column answers -2, and other results
// below 1 come straight from dd_ref_route.
int bi_rdi_ref_route(int argc) {
  dd_table* from = argc >= 3 ? table_arg(0) : nullptr;
  dd_table* to = argc >= 3 ? table_arg(1) : nullptr;
  if (!from || !to) return ret_lval(-2), 0;
  // The depth is read only from a call with exactly five arguments and is capped at DD_MAX_ROUTE.
  // Other calls use 3.
  int depth = argc == 5 ? std::min<int32_t>(get_lval_arg(arg(4)), DD_MAX_ROUTE) : 3;
  std::string text = text_arg(2, 1024);
  // Trailing blanks are already gone, so only leading ones are cut. A text of blanks alone leaves
  // the path empty.
  size_t lead = text.find_first_not_of(' ');
  text = lead == std::string::npos ? "" : text.substr(lead);
  std::vector<dd_column*> path;
  for (size_t p = 0; !text.empty() && p <= text.size();) {
    size_t comma = text.find(',', p);
    // Names are looked up exactly as they stand between the commas. A blank after a comma stays
    // part of the name, and one unknown name ends the call.
    std::string name = text.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    dd_column* c = dd_find_column(name.c_str());
    if (!c) return ret_lval(-2), 0;
    path.push_back(c);
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  // Must be taken before the closing null is added, since the path is never empty after that.
  bool listed = !path.empty();
  path.push_back(nullptr);
  dd_reference* route[DD_MAX_ROUTE + 1] = {};
  // A given path is passed with flag 0. Without one, the path is null and the flag is 1.
  int n = dd_ref_route(from, to->pk_column, listed ? path.data() : nullptr, route, DD_MAX_ROUTE, listed ? 0 : 1,
                       depth);
  if (n < 1) return ret_lval(n), 0;
  std::string out;
  for (int i = 0; i < n && i < DD_MAX_ROUTE; i++) {
    if (i) out += ',';
    // The route is written as the names of the columns it starts from, separated by commas, in the
    // same form as the list that can be passed in.
    out += route[i]->from;
  }
  put_text(arg(2), out);
  ret_lval(n);
  return 0;
}

// The result on success is the domain's type, so a caller has to test for -1 and not for 0.
int bi_rdi_domain(int argc) {
  dd_domain* d = argc >= 7 ? domain_arg(0) : nullptr;
  if (!d) return ret_lval(-1), 0;
  const char* texts[5] = {};
  // The packed texts come in another order than the arguments: texts 2, 0 and 1 go to arguments 1,
  // 2 and 3, text 4 to argument 5 and text 3 to argument 8. A text that is absent is null and is
  // passed on as an empty string.
  split_packed_strings(d, texts);
  auto t = [](const char* s) { return std::string(s ? s : ""); };
  put_text(arg(1), t(texts[2]));
  put_text(arg(2), t(texts[0]));
  put_text(arg(3), t(texts[1]));
  put_ival(arg(4), static_cast<unsigned char>(d->adjust));
  put_text(arg(5), t(texts[4]));
  // The range reaches the program as an object handle. Zero means that the domain has no range.
  put_ival(arg(6), d->range ? handle_register(HANDLE_OBJECT, reinterpret_cast<const void*>(d->range)) : 0);
  if (argc > 7) put_ival(arg(7), d->display_length);
  if (argc > 8) put_text(arg(8), t(texts[3]));
  ret_lval(d->type);
  return 0;
}

// The one number answered depends on the type: digv for the integer types, the display length for
// a date. Other types are refused with -1, so the program must pick the rdi.domain call that fits
// the type given by rdi.domain.
int bi_rdi_domain_long(int argc) {
  dd_domain* d = argc >= 2 ? domain_arg(0) : nullptr;
  if (!d) return ret_lval(-1), 0;
  switch (d->type) {
    case DD_BYTE:
    case DD_SHORT:
    case DD_LONG:
    case DD_K:
    case DD_U: put_ival(arg(1), d->digv); break;
    case DD_DATE: put_ival(arg(1), d->display_length); break;
    default: return ret_lval(-1), 0;
  }
  ret_lval(0);
  return 0;
}

int bi_rdi_domain_double(int argc) {
  dd_domain* d = argc >= 5 ? domain_arg(0) : nullptr;
  // The type is tested before anything is written, so a domain of another kind leaves the
  // program's variables alone.
  if (!d || (d->type != DD_FLOAT && d->type != DD_DOUBLE)) return ret_lval(-1), 0;
  put_ival(arg(1), d->digv);
  put_ival(arg(2), d->diga);
  put_ival(arg(3), d->divisor);
  put_ival(arg(4), d->rounding);
  ret_lval(0);
  return 0;
}

int bi_rdi_domain_string(int argc) {
  dd_domain* d = argc >= 3 ? domain_arg(0) : nullptr;
  if (!d || (d->type != DD_STRING && d->type != DD_MBSTRING)) return ret_lval(-1), 0;
  put_ival(arg(1), d->clen);
  put_ival(arg(2), static_cast<unsigned char>(d->convert));
  ret_lval(0);
  return 0;
}

int bi_rdi_domain_combined(int) {
  mr_send_message(proces_header ? proces_header->pid : 0, 3, "rdi_domain_combined() Not Yet Implemented.");
  ret_lval(-1);
  return 0;
}

// rdi.domain.enum (domain, count) and rdi.domain.enum.value (domain,
// number, language, name, text, value): one function by argument count.
int bi_rdi_domain_enum(int argc) {
  // Only calls with 2 or 6 arguments are accepted. Any other count leaves d null and answers -1.
  dd_domain* d = argc == 2 || argc == 6 ? domain_arg(0) : nullptr;
  if (!d || (d->type != DD_ENUM && d->type != DD_SET) || !d->enums) return ret_lval(-1), 0;
  if (argc == 2) {
    put_ival(arg(1), d->enums->count);
    return ret_lval(0), 0;
  }
  int32_t nr = get_lval_arg(arg(1));
  // A language is a single character. A blank one leaves def null, which the test below turns into
  // -1.
  std::string language = text_arg(2, 1);
  const dd_enum_def* def = language.empty() ? nullptr : get_enum_def(d, language[0]);
  if (def && def->language != language[0]) def = nullptr;  // no fallback to another language
  if (!def || nr < 1 || nr > def->count) return ret_lval(-1), 0;
  // The number is the position in the list, counted from 1. It is not the value of the enum entry,
  // which goes out in the last argument.
  const dd_enum_entry& e = def->entries[nr - 1];
  put_text(arg(3), e.name ? e.name : "");
  put_text(arg(4), e.text ? e.text : "");
  put_ival(arg(5), e.value);
  ret_lval(0);
  return 0;
}

int bi_rdi_audit_hosts(int argc) {
  std::string name = argc >= 3 ? text_arg(0, 8) : "";
  std::string hosts;
  // driver_hosts reports success with 0, and only then is the host text handed to the program.
  if (name.empty() || driver_hosts(name.c_str(), get_lval_arg(arg(1)), &hosts) != 0) return ret_lval(-1), 0;
  put_text(arg(2), hosts);
  ret_lval(0);
  return 0;
}

int bi_rdi_permission(int) {
  ret_lval(full_permission());
  return 0;
}

int bi_rdi_first_day_of_week(int) {
  char c = al_settings.first_dow;
  // A setting that isn't a digit counts as day 1.
  ret_lval(c >= '0' && c <= '9' ? c - '0' : 1);
  return 0;
}

int bi_rdi_date_input_format(int argc) {
  std::string format = argc >= 1 ? text_arg(0, 255) : "";
  char out[256] = {};
  // This built-in answers with a string, so failure is an empty text and not -1. Resetting the
  // first character also drops anything a failed call has left in the buffer.
  if (format.empty() || !al_resolve_date_format(format.c_str(), out, sizeof out, nullptr)) out[0] = '\0';
  ret_sval(out, -1);
  return 0;
}

int bi_rdi_format_digits(int argc) {
  std::string format = argc >= 3 ? text_arg(0, 255) : "";
  int32_t before = 0, after = 0;
  // Here 0 means failure, the reverse of driver_hosts above.
  if (format.empty() || al_format_digits(format.c_str(), &before, &after, nullptr) == 0) return ret_lval(-1), 0;
  put_ival(arg(1), before);
  put_ival(arg(2), after);
  ret_lval(0);
  return 0;
}

int bi_rdi_vrc_path(int argc) {
  std::string package = argc >= 2 ? text_arg(0, 16) : "";
  const char* entry = package.empty() ? nullptr : vrc_path_find(package.c_str());
  if (!entry) return ret_lval(-1), 0;
  // At most 128 parts of the path are taken. The result is the number that fitted in the program's
  // array, which can be 0 for a package that was found.
  ret_lval(put_names(arg(1), split_at(entry, ':', 128)));
  return 0;
}

// ---- the session data of the current process ----

const session_texts* my_session() { return proces_header ? session_texts_of(proces_header) : nullptr; }

// Any other character counts as 0, so a damaged entry gives a number and not an error.
int digit_of(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Entry nr (from 1) of a text of fixed-width entries, or null when the text
// has no such whole entry.
const char* entry_at(const std::string& text, int32_t nr, size_t width) {
  // The division counts whole entries only: a text of 30 characters with width 14 has two, and
  // number 3 gives null. The pointer leads into the text itself, so the text must stay alive and
  // the caller must read no more than width characters.
  if (nr < 1 || static_cast<size_t>(nr) > text.size() / width) return nullptr;
  return text.data() + (static_cast<size_t>(nr) - 1) * width;
}

// The entries (after the 2-digit number) of a group of a subjects text;
// false when there is no group of that number.
bool subject_group(const std::string& text, int32_t group, std::string* entries) {
  // Groups are separated by '+' and start with two digits. In "01abc+02def", group 2 gives "def".
  // Parts without two leading digits are passed over, and the first match wins.
  for (const std::string& g : split_at(text, '+', 0)) {
    if (g.size() < 2 || !std::isdigit(uint8_t(g[0])) || !std::isdigit(uint8_t(g[1]))) continue;
    if (digit_of(g[0]) * 10 + digit_of(g[1]) != group) continue;
    *entries = g.substr(2);
    return true;
  }
  return false;
}

// The entries of the group (second argument) of the subjects text of the
// kind (first argument: 1 the first text, else the second).
bool subject_entries(int argc, int need, std::string* entries) {
  // The argument count is tested first, so the two arguments are read only when the call has them.
  const session_texts* st = argc >= need ? my_session() : nullptr;
  if (!st) return false;
  const std::string& text = st->subjects[get_lval_arg(arg(0)) == 1 ? 0 : 1];
  return !text.empty() && subject_group(text, get_lval_arg(arg(1)), entries);
}

// The entry of the number in the first argument of one of the session's
// fixed-width texts, for a call of at least `need` arguments; null for none.
const char* numbered_entry(int argc, int need, std::string session_texts::*text, size_t width) {
  // The text is chosen by a pointer to member, so keys and text fields share the same checks on
  // session, argument count and range.
  const session_texts* st = my_session();
  return st && argc >= need ? entry_at(st->*text, get_lval_arg(arg(0)), width) : nullptr;
}

// Widths in characters of one entry in the session's texts. A key entry is two 2-digit numbers,
// and a text field is a name of 17 characters followed by one digit.
constexpr size_t k_key_entry = 4, k_subject_entry = 14, k_text_field = 18, k_form_item = 18;

// The session built-ins answer 1 for success and 0 for nothing found, unlike the dictionary ones
// above with their 0 and -1.
int bi_rdi_session_info(int argc) {
  if (argc < 5 || !proces_header) return ret_lval(0), 0;
  const session_texts* st = my_session();
  // A process without session texts still gets an answer: the empty object makes the counts 0,
  // while the process record supplies the rest.
  static const session_texts none;
  if (!st) st = &none;
  const process_record* p = proces_header;
  // The record holds the table name without its leading letter, so "tadv999" is reported as
  // "ttadv999".
  put_text(arg(0), "t" + std::string(p->main_table, strnlen(p->main_table, sizeof p->main_table)));
  put_ival(arg(1), p->session_kind);
  // The counts use the same widths as the calls that read single entries, so numbers from 1 up to
  // the count are valid there. A keys text of 12 characters gives 3.
  put_ival(arg(2), int32_t(st->keys.size() / k_key_entry));
  put_ival(arg(3), int32_t(st->forms.size() / k_form_item));
  put_ival(arg(4), int32_t(st->text_fields.size() / k_text_field));
  // From here on each argument is optional and is written only if the call passes it.
  if (argc > 5) put_ival(arg(5), int32_t(split_at(st->objects, ':', 0).size()));
  if (argc >= 7) put_ival(arg(6), p->session_b1 == '1' ? 1 : 0);
  if (argc > 7) put_text(arg(7), p->session_b1 ? std::string(1, char(p->session_b1)) : std::string());
  if (argc > 8) put_ival(arg(8), p->session_b2);
  ret_lval(1);
  return 0;
}

int bi_rdi_session_key(int argc) {
  const char* e = numbered_entry(argc, 2, &session_texts::keys, k_key_entry);
  if (!e) return ret_lval(0), 0;
  // An entry "0103" gives 1 in the second argument and 3 in the third, if there is one.
  put_ival(arg(1), digit_of(e[0]) * 10 + digit_of(e[1]));
  if (argc >= 3) put_ival(arg(2), digit_of(e[2]) * 10 + digit_of(e[3]));
  ret_lval(1);
  return 0;
}

int bi_rdi_session_subject(int argc) {
  std::string entries;
  if (!subject_entries(argc, 4, &entries)) return ret_lval(0), 0;
  // The pointer leads into the local entries string, so the text is copied out before the function
  // returns.
  const char* e = entry_at(entries, get_lval_arg(arg(2)), k_subject_entry);
  if (!e) return ret_lval(0), 0;
  put_text(arg(3), trim_right(std::string(e, k_subject_entry)));
  ret_lval(1);
  return 0;
}

int bi_rdi_session_subject_info(int argc) {
  std::string entries;
  if (!subject_entries(argc, 3, &entries)) return ret_lval(0), 0;
  // Counts whole entries only, which matches the range that rdi.session.subject accepts.
  put_ival(arg(2), int32_t(entries.size() / k_subject_entry));
  ret_lval(1);
  return 0;
}

// The session's form records: the name, and the description once the
// form has been read.
int bi_rdi_session_form(int argc) {
  mr_form_info form{};
  int32_t nr = argc >= 3 ? get_lval_arg(arg(0)) : 0;
  // The form number counts from 1. A number below that is refused before mr_frm_form_info is
  // asked.
  if (nr < 1 || !proces_header || !mr_frm_form_info(proces_header, nr, &form)) return ret_lval(0), 0;
  put_text(arg(1), trim_right(form.name ? form.name : ""));
  put_text(arg(2), form.descr ? form.descr : "");
  ret_lval(1);
  return 0;
}

int bi_rdi_session_dlls(int argc) {
  const session_texts* st = my_session();
  // Empty items are dropped before numbering, so the numbers agree with the count from
  // rdi.session.info.
  std::vector<std::string> items = st && argc >= 2 ? split_at(st->objects, ':', 0) : std::vector<std::string>{};
  int32_t nr = argc >= 2 ? get_lval_arg(arg(0)) : 0;
  if (nr < 1 || static_cast<size_t>(nr) > items.size()) return ret_lval(0), 0;
  put_text(arg(1), items[size_t(nr) - 1]);
  ret_lval(1);
  return 0;
}

int bi_rdi_session_textfield(int argc) {
  const char* e = numbered_entry(argc, 3, &session_texts::text_fields, k_text_field);
  if (!e) return ret_lval(0), 0;
  // The first 17 characters are the name, padded with blanks that are cut here. The last character
  // is a digit, read on its own.
  put_text(arg(1), trim_right(std::string(e, 17)));
  put_ival(arg(2), digit_of(e[17]));
  ret_lval(1);
  return 0;
}

}  // namespace

// Ties the names used in 4GL programs to their functions. The two enum names share one function
// that tells them apart by argument count. The pair of nulls marks the end, so new entries go
// above it.
const builtin_impl rdi_builtins[] = {
    {"rdi.table", bi_rdi_table},
    {"rdi.index", bi_rdi_index},
    {"rdi.column", bi_rdi_column},
    {"rdi.table.column", bi_rdi_table_column},
    {"rdi.column.combined", bi_rdi_column_combined},
    {"rdi.table.sequence", bi_rdi_table_sequence},
    {"rdi.reference", bi_rdi_reference},
    {"rdi.ref.route", bi_rdi_ref_route},
    {"rdi.domain", bi_rdi_domain},
    {"rdi.domain.long", bi_rdi_domain_long},
    {"rdi.domain.double", bi_rdi_domain_double},
    {"rdi.domain.string", bi_rdi_domain_string},
    {"rdi.domain.combined", bi_rdi_domain_combined},
    {"rdi.domain.enum", bi_rdi_domain_enum},
    {"rdi.domain.enum.value", bi_rdi_domain_enum},
    {"rdi.audit.hosts", bi_rdi_audit_hosts},
    {"rdi.permission", bi_rdi_permission},
    {"rdi.first.day.of.week", bi_rdi_first_day_of_week},
    {"rdi.date.input.format$", bi_rdi_date_input_format},
    {"rdi.format.digits", bi_rdi_format_digits},
    {"rdi.vrc.path", bi_rdi_vrc_path},
    {"rdi.session.info", bi_rdi_session_info},
    {"rdi.session.key", bi_rdi_session_key},
    {"rdi.session.subject", bi_rdi_session_subject},
    {"rdi.session.subject.info", bi_rdi_session_subject_info},
    {"rdi.session.form", bi_rdi_session_form},
    {"rdi.session.dlls", bi_rdi_session_dlls},
    {"rdi.session.textfield", bi_rdi_session_textfield},
    {nullptr, nullptr},
};
