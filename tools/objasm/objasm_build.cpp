// The builder: tables, code items with label fix-ups and relaxation, and the
// writer of the release-61 object file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "charsets/tss_nls.h"
#include "general/lib/al_1/al_cksum.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "tools/objasm/objasm.h"

// Collects the tables and code of an object and turns them into the bytes of its file. Table calls
// hand out indexes or pool offsets that later instructions carry as operands, while code calls
// append items in source order and refer to places by label number. No code position is known
// until build runs the layout, which places the items, widens those that do not reach and then
// encodes them. After that the sections are filled, and the header, directory and checksum are
// written around them. Faults are collected in errors with their line, and build returns an empty
// file while there are any.
enum item_type { IT_BYTES, IT_BRANCH, IT_CALL, IT_PUSH_LABEL, IT_SWITCH, IT_SUB_TEXT, IT_BLOCK, IT_LABEL };

struct asm_item {
  int type;
  int line;
  std::vector<uint8_t> bytes;  // IT_BYTES
  // Only items with this flag get an entry in instruction_spans; raw bytes and parameter blocks
  // are left out.
  bool is_instruction = false;
  bool measured = true;        // instruction_length knows its length (not CAT_N)
  int opcode = 0;
  // Index into label_pos_: the target of a branch, call or push, or for IT_LABEL the label that is
  // bound here.
  int label = -1;
  bool autoform = false;
  // -1 stands for the call forms that have no count byte.
  int argc = -1;
  int function = -1;
  // IT_SWITCH
  asm_arg selector;
  // The chosen kinds start at the narrowest form and encode only ever raises them, which is what
  // lets the relaxation come to rest.
  uint8_t key_kind = 0, offset_kind = 0xff, chosen_offset_kind = 7, chosen_default_kind = 7;
  uint32_t subtract = 0, divisor = 0;
  // Key and label; a negative label is written as offset 0.
  std::vector<std::pair<int64_t, int>> entries;
  int default_label = -1;
  // Set by layout and from then on only raised. It stays 0 for labels and for blocks that are not
  // part of the code.
  uint32_t size = 0;
  // Offset from the first byte of the code. Blocks kept in section 3 get positions beyond the end
  // of the code.
  uint32_t pos = 0;
};

// Added to a variable's flags to look up the type code whose size fields take 1, 2 or 4 bytes, in
// this order.
static constexpr uint32_t k_width_mark[3] = {0, SYMF_NOT_FIXED, SYMF_EXPR};

obj_builder::obj_builder() = default;
// The builder owns its items through plain pointers; the class cannot be copied, so each is
// deleted once.
obj_builder::~obj_builder() {
  for (asm_item* it : items_) delete it;
}

// Notes the fault and lets the caller go on, so that one run can report several. Callers that
// return an index write "return error(...), -1", where the comma drops the void result.
void obj_builder::error(const std::string& text) { errors.push_back({line, text}); }

asm_place obj_builder::where(int n) const {
  if (n > 0 && size_t(n) < places.size()) return places[size_t(n)];
  return {places.empty() ? "" : places[0].file, n};
}

// ---- tables --------------------------------------------------------------------

static bool valid_name(const std::string& s) { return !s.empty() && s.find('\0') == std::string::npos; }

// The index counts from 1, because an external function uses library 0 for "search". A name given
// again returns its first index.
int obj_builder::library(const std::string& name) {
  if (!valid_name(name)) return error("library name must be a non-empty text without NUL"), -1;
  for (size_t i = 0; i < libraries.size(); i++)
    if (libraries[i] == name) return int(i + 1);
  libraries.push_back(name);
  return int(libraries.size());
}

// Counts from 0, unlike library. The order of first use is the order in the file, so entries must
// not be moved once an index has been handed out.
int obj_builder::builtin(const std::string& name) {
  if (!valid_name(name)) return error("built-in name must be a non-empty text without NUL"), -1;
  for (size_t i = 0; i < builtins.size(); i++)
    if (builtins[i] == name) return int(i);
  builtins.push_back(name);
  return int(builtins.size() - 1);
}

// The first match is the only one, since var refuses a second variable of the same name.
int obj_builder::find_var(const std::string& name) const {
  for (size_t i = 0; i < vars.size(); i++)
    if (vars[i].name == name) return int(i);
  return -1;
}

int obj_builder::var(const asm_var& v) {
  if (!valid_name(v.name)) return error("variable name must be a non-empty text without NUL"), -1;
  if (find_var(v.name) >= 0) return error("variable '" + v.name + "' declared twice"), -1;
  // The number of sizes is written in one byte, and an array of strings spends one of them on the
  // string size. So 255 dimensions are accepted for numbers, but only 254 for strings.
  if ((v.flags & SYMF_ARRAY) && (v.dims.empty() || v.dims.size() + ((v.flags & SYMF_STRING) ? 1 : 0) > 255))
    return error("array '" + v.name + "' needs 1 to 255 dimensions"), -1;
  vars.push_back(v);
  // Replaces whatever line the caller passed, so that a type code that cannot be found during
  // build is reported at the declaration.
  vars.back().line = line;
  return int(vars.size() - 1);
}

// Stores a 2-byte length and then the bytes, without a NUL, and returns the offset of the length.
// In an empty pool "ab" goes to offset 0 as 00 02 61 62, and the next new text to offset 4.
int64_t obj_builder::string(const std::string& bytes) {
  if (bytes.size() > 0xffff) return error("string constant longer than 65535 bytes"), -1;
  // Equal texts share one pool entry. The key is the whole byte string, so texts with a NUL inside
  // are told apart as well.
  auto it = pool_index_.find(bytes);
  if (it != pool_index_.end()) return it->second;
  int64_t off = int64_t(pool.size());
  pool.push_back(uint8_t(bytes.size() >> 8));
  pool.push_back(uint8_t(bytes.size()));
  pool.insert(pool.end(), bytes.begin(), bytes.end());
  pool_index_[bytes] = int(off);
  return off;
}

int obj_builder::dbl(double v) {
  if (!std::isfinite(v)) return error("double constants must be finite"), -1;
  // Compares the bits and not the values, so 0.0 and -0.0 keep separate entries. With == the
  // second would get the index of the first and lose its sign.
  for (size_t i = 0; i < doubles.size(); i++)
    if (std::memcmp(&doubles[i], &v, sizeof v) == 0) return int(i);
  doubles.push_back(v);
  return int(doubles.size() - 1);
}

void obj_builder::ident(const std::string& text) {
  // Each text ends with a NUL in the file, so one inside would split it in two.
  if (text.find('\0') != std::string::npos) return error("ident text holds a NUL");
  idents.push_back(text);
}

// Collects the variables under one entry per domain name. The references are variable indexes
// here; build turns them into offsets of the symbol records.
void obj_builder::domain(const std::string& name, uint32_t v) {
  if (!valid_name(name)) return error("domain name must be a non-empty text without NUL");
  if (v >= vars.size()) return error("domain reference to an unknown variable");
  for (auto& d : domains)
    if (d.first == name) return d.second.push_back(v);
  domains.push_back({name, {v}});
}

int obj_builder::find_function(const std::string& name) const {
  for (size_t i = 0; i < functions.size(); i++)
    if (functions[i].name == name) return int(i);
  return -1;
}

// May be called before the function is defined or declared external. If neither happens, build
// reports the line kept here, that of the first use. The index is the function's number in the
// object, so the vector must keep its order.
int obj_builder::function(const std::string& name) {
  int f = find_function(name);
  if (f >= 0) return f;
  if (!valid_name(name)) return error("function name must be a non-empty text without NUL"), -1;
  asm_function fn;
  fn.name = name;
  fn.line = line;
  functions.push_back(fn);
  return int(functions.size() - 1);
}

// The entry label shares its name space with the ordinary labels, so a label named like a function
// is that function's entry, and binding it a second time is an error. The index f is not checked
// here.
int obj_builder::entry_label(int f) {
  if (functions[size_t(f)].entry_label < 0) functions[size_t(f)].entry_label = label(functions[size_t(f)].name);
  return functions[size_t(f)].entry_label;
}

// A new label has position -1, meaning not bound yet. The line of first use is kept for the
// message about a label that is never defined.
int obj_builder::label(const std::string& name) {
  auto it = label_index_.find(name);
  if (it != label_index_.end()) return it->second;
  label_pos_.push_back(-1);
  label_names_.push_back(name);
  label_line_.push_back(line);
  label_index_[name] = int(label_pos_.size() - 1);
  return int(label_pos_.size() - 1);
}

// Items carry the current source line, since encoding faults are only found long after the parser
// has moved on.
asm_item* obj_builder::add(int type) {
  asm_item* it = new asm_item();
  it->type = type;
  it->line = line;
  items_.push_back(it);
  return it;
}

// A label moves from -1 (unbound) to -2 (bound) here and to its real offset in layout. A negative
// number, as left by an earlier error, is ignored.
void obj_builder::bind(int l) {
  if (l < 0) return;
  if (label_pos_[l] != -1) return error("label '" + label_names_[l] + "' defined twice");
  label_pos_[l] = -2;  // bound; the position comes from the layout
  // The label becomes an item of size 0, so it follows the code before it when that code grows.
  add(IT_LABEL)->label = l;
}

// ---- code items --------------------------------------------------------------

void obj_builder::bytes(std::vector<uint8_t> b) { add(IT_BYTES)->bytes = std::move(b); }

// Appends the low n bytes of v, high byte first: 0x1234 with n = 2 gives 12 34. Higher bits are
// dropped silently, so the range has to be checked before the call.
static void put(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

void obj_builder::op(int opcode, const std::vector<int64_t>& operands) {
  if (opcode < 0 || opcode >= OP_LAST) return error("not an instruction");
  const opcode_entry& e = opcode_table[opcode];
  // Operand widths in bytes, a negative number meaning a signed operand. The rows are indexed by
  // the operand kind, so they have to stay in the order of the OPK_ values.
  static const std::vector<int> layouts[OPK_COUNT] = {
      {}, {2}, {1}, {}, {}, {}, {}, {}, {}, {}, {1}, {1}, {2}, {1, 1}, {2, 1}, {2, 2},
      {1, 1}, {-2, 2}, {1, 2}, {}, {}, {1}, {2}, {4}, {1}, {2}, {1}, {2}, {3}, {2, 3}, {}, {}};
  static const char* const widths[] = {"", "an 8-bit", "a 16-bit", "a 24-bit", "a 32-bit"};
  // These kinds hold distances to labels or lists of variable length, which the other calls build.
  if (e.kind == OPK_DISP16 || e.kind == OPK_FWD8 || e.kind == OPK_BACK8 || (e.kind >= OPK_FWD16 && e.kind <= OPK_ARGC_BACK16) ||
      e.kind == OPK_SUB_TEXT || e.kind == OPK_SUB_LINK || e.kind == OPK_CAT_N || e.kind == OPK_SWITCH_T)
    return error(std::string(e.name) + " is not written with plain operands");
  const std::vector<int>& lay = layouts[e.kind];
  if (operands.size() != lay.size())
    return error(std::string(e.name) + " takes " + std::to_string(lay.size()) + " operand(s)");
  std::vector<uint8_t> b = {uint8_t(opcode)};
  for (size_t i = 0; i < lay.size(); i++) {
    int n = lay[i] < 0 ? -lay[i] : lay[i];
    int64_t v = operands[i];
    // A width of 2 allows 0 to 65535, a width of -2 allows -32768 to 32767.
    int64_t lo = lay[i] < 0 ? -(int64_t(1) << (8 * n - 1)) : 0;
    int64_t hi = lay[i] < 0 ? (int64_t(1) << (8 * n - 1)) - 1 : (int64_t(1) << (8 * n)) - 1;
    if (v < lo || v > hi)
      return error(std::string(e.name) + " operand " + std::to_string(i + 1) + " (" + std::to_string(v) +
                   ") does not fit " + widths[n] + " field");
    put(b, uint64_t(v), n);
  }
  // The item is added only after all operands have passed, so an error leaves no partial
  // instruction in the code.
  asm_item* it = add(IT_BYTES);
  it->bytes = std::move(b);
  it->is_instruction = true;
}

void obj_builder::branch(int opcode, int l, bool autoform) {
  // The automatic form must start from a long opcode, because encode reaches the short ones by
  // adding 12 or 24 to it.
  if (opcode < OP_TBGT || opcode > OP_B_BRA || (autoform && opcode > OP_BRA)) return error("not a branch opcode");
  asm_item* it = add(IT_BRANCH);
  it->opcode = opcode;
  it->label = l;
  it->autoform = autoform;
  it->is_instruction = true;
}

void obj_builder::call(int opcode, int l, int argc, bool autoform) {
  if (opcode < OP_F_JSR || opcode > OP_B_JSR_0P) return error("not a same-object call opcode");
  // The opcode's operand kind decides whether a count byte is written, and argc has to agree with
  // it, or the item would not have the length that the opcode table gives.
  bool with_args = opcode_table[opcode].kind == OPK_ARGC_FWD16 || opcode_table[opcode].kind == OPK_ARGC_BACK16;
  if (with_args != (argc >= 0)) return error(std::string(opcode_table[opcode].name) + (with_args ? " needs" : " takes no") + " argument count");
  if (argc > 255) return error("argument count above 255");
  asm_item* it = add(IT_CALL);
  it->opcode = opcode;
  it->label = l;
  it->argc = argc;
  it->autoform = autoform;
  it->is_instruction = true;
}

// Has a fixed size of 5 bytes, an opcode and a 4-byte offset, so it takes no part in the
// relaxation.
void obj_builder::push_label_offset(int l) {
  asm_item* it = add(IT_PUSH_LABEL);
  it->label = l;
  it->is_instruction = true;
}

// Encodes an argument, choosing the kind by value when asked.
static bool encode_arg(const asm_arg& a, std::vector<uint8_t>& b, std::string* err) {
  uint8_t k = a.kind;
  // Picks the narrowest kind that holds the value: pool offset 200 becomes ARG_POOL8, 300 becomes
  // ARG_POOL16.
  if (k == 0xff) {
    uint32_t v = a.value;
    switch (a.what) {
      case asm_arg::VAR: k = v <= 0xff ? ARG_VAR8 : ARG_VAR16; break;
      case asm_arg::STRING: k = v <= 0xff ? ARG_POOL8 : v <= 0xffff ? ARG_POOL16 : ARG_POOL24; break;
      case asm_arg::NUMBER: k = v <= 0xff ? ARG_NUM8 : v <= 0xffff ? ARG_NUM16 : v <= 0xffffff ? ARG_NUM24 : ARG_NUM32; break;
      case asm_arg::DOUBLE: k = v <= 0xff ? ARG_DOUBLE8 : ARG_DOUBLE16; break;
      case asm_arg::NONE: *err = "argument without a value"; return false;
    }
  }
  if (k >= ARG_KIND_COUNT) {
    *err = "argument kind " + std::to_string(k) + " is not valid";
    return false;
  }
  int w = argument_widths[k];
  // The width test comes first because shifting a 32-bit value by 32 bits is undefined. A kind of
  // width 0 accepts only the value 0.
  if (w < 4 && a.value >> (8 * w)) {
    *err = "argument value " + std::to_string(a.value) + " does not fit kind " + std::to_string(k);
    return false;
  }
  b.push_back(k);
  put(b, a.value, w);
  return true;
}

void obj_builder::cat_n(uint32_t stacked, const asm_arg& dest, const std::vector<asm_arg>& sources) {
  if (stacked > 255) return error("CAT_N count above 255");
  if (sources.empty()) return error("CAT_N needs at least one source");
  static const uint8_t dest_kinds[] = {ARG_POP, ARG_VAR8, ARG_VAR16, ARG_NEXT};
  std::vector<uint8_t> b = {OP_CAT_N, uint8_t(stacked)};
  std::string err;
  asm_arg d = dest;
  // Only a variable may have its kind chosen by value: a pool text or a number would get a kind
  // that cannot be a destination.
  if (d.kind == 0xff && d.what != asm_arg::VAR) return error("CAT_N destination must be new, a variable or next");
  if (!encode_arg(d, b, &err)) return error("CAT_N destination: " + err);
  // Bytes 0 and 1 are the opcode and the stacked count, so b[2] is the kind byte that was really
  // written, whether it was given or chosen.
  if (!std::count(std::begin(dest_kinds), std::end(dest_kinds), b[2])) return error("CAT_N destination kind must be 1, 2, 3 or 13");
  for (const asm_arg& s : sources) {
    size_t at = b.size();
    if (!encode_arg(s, b, &err)) return error("CAT_N source: " + err);
    uint8_t k = b[at];
    if (!((k >= ARG_POP && k <= ARG_POOL24) || k == ARG_NEXT)) return error("CAT_N sources must be strings (kinds 1-6, 13)");
  }
  // The number of sources is not written anywhere; this byte ends the list.
  b.push_back(ARG_END);
  asm_item* it = add(IT_BYTES);
  it->bytes = std::move(b);
  it->is_instruction = true;
  it->measured = false;
}

// Leaves out the 24-bit kind, unlike offset_kind_for: 70000 becomes ARG_NUM32 here.
static int number_kind(uint32_t v) { return v <= 0xff ? ARG_NUM8 : v <= 0xffff ? ARG_NUM16 : ARG_NUM32; }

void obj_builder::switch_t(const asm_arg& selector, uint8_t key_kind, uint8_t offset_kind, uint32_t subtract,
                           uint32_t divisor, std::vector<std::pair<int64_t, int>> entries, int default_label) {
  // A trial encoding: it checks the selector now, at the right source line, and shows which kind
  // it will get.
  std::vector<uint8_t> probe;
  std::string err;
  if (!encode_arg(selector, probe, &err)) return error("SWITCH_T selector: " + err);
  if (probe[0] < ARG_POP || probe[0] > ARG_NEXT) return error("SWITCH_T selector kind must be 1 to 13");
  if (entries.size() > 0xffffffffu) return error("SWITCH_T table too long");
  if (offset_kind != 0xff && (offset_kind < ARG_NUM8 || offset_kind > ARG_NUM32))
    return error("SWITCH_T offset kind must be 7, 8, 9 or 10");
  if (key_kind == 0xff) return error("SWITCH_T key kind must be chosen by the caller");
  static const uint8_t keys[] = {0, ARG_POOL8, ARG_POOL16, ARG_POOL24, ARG_NUM8, ARG_NUM16, ARG_NUM32, ARG_DOUBLE8, ARG_DOUBLE16};
  if (!std::count(std::begin(keys), std::end(keys), key_kind)) return error("SWITCH_T key kind must be 0, 4, 5, 6, 7, 8, 10, 11 or 12");
  int w = argument_widths[key_kind];
  for (auto& e : entries) {
    uint64_t v = uint64_t(e.first) & 0xffffffffu;
    if (key_kind == 0) continue;
    // A 32-bit key may be written signed or unsigned, so -1 and 4294967295 are both accepted and
    // mean the same key. The narrower kinds take no negative values.
    if ((key_kind == ARG_NUM32 && (e.first < INT32_MIN || e.first > UINT32_MAX)) ||
        (key_kind != ARG_NUM32 && (e.first < 0 || (w < 4 && v >> (8 * w)))))
      return error("SWITCH_T key " + std::to_string(e.first) + " does not fit key kind " + std::to_string(key_kind));
  }
  if (key_kind == 0) {
    // Direct table: entry i is the label for selector value i.
    std::vector<std::pair<int64_t, int>> direct;
    // The table runs up to the highest index given, and gaps keep label -1, the default. Entries
    // for 0 and 3 make four rows, of which 1 and 2 go to the default.
    int64_t n = 0;
    for (auto& e : entries) {
      if (e.first < 0 || e.first > 0xffff) return error("SWITCH_T direct index out of range");
      n = std::max(n, e.first + 1);
    }
    direct.assign(size_t(n), {0, -1});
    for (auto& e : entries) {
      if (direct[size_t(e.first)].second != -1) return error("SWITCH_T index given twice");
      direct[size_t(e.first)] = e;
    }
    // The rows that filled gaps still have key 0 from the assign; each row gets its own index.
    for (int64_t i = 0; i < n; i++) direct[size_t(i)].first = i;
    entries = std::move(direct);
  } else {
    // The interpreter searches the table in key order: signed longs, pool
    // texts by the national sort weights (the built-in tables), doubles by
    // value.
    auto text_order = [](const std::string& x, const std::string& y) {
      return TSSweight_ncmp(x.data(), y.data(), int32_t(x.size()), int32_t(y.size()));
    };
    auto pool_text = [this](int64_t off) {
      size_t o = size_t(off);
      // An offset outside the pool counts as an empty text, and a length that runs over the end is
      // cut there, so a wrong key cannot make the sort read beyond the pool.
      if (o + 2 > pool.size()) return std::string();
      size_t len = size_t(pool[o]) << 8 | pool[o + 1];
      return std::string(pool.begin() + o + 2, pool.begin() + std::min(pool.size(), o + 2 + len));
    };
    bool strings = key_kind >= ARG_POOL8 && key_kind <= ARG_POOL24, dbls = key_kind >= ARG_DOUBLE8;
    // Checked before sorting, since the comparison below uses the keys as indexes into doubles.
    if (dbls)
      for (auto& e : entries)
        if (size_t(e.first) >= doubles.size()) return error("SWITCH_T double key out of range");
    std::stable_sort(entries.begin(), entries.end(), [&](auto& a, auto& b) {
      if (strings) return text_order(pool_text(a.first), pool_text(b.first)) < 0;
      if (dbls) return doubles[size_t(a.first)] < doubles[size_t(b.first)];
      // As signed longs 0xffffffff is -1 and comes before 0.
      return int32_t(uint32_t(a.first)) < int32_t(uint32_t(b.first));
    });
    // After the sort equal keys are neighbours, so comparing pairs is enough. Equality is that of
    // the search order: different texts with the same sort weights clash, and so do 0.0 and -0.0
    // although they have separate entries.
    for (size_t i = 1; i < entries.size(); i++) {
      bool same = strings ? text_order(pool_text(entries[i].first), pool_text(entries[i - 1].first)) == 0
                  : dbls  ? doubles[size_t(entries[i].first)] == doubles[size_t(entries[i - 1].first)]
                          : int32_t(uint32_t(entries[i].first)) == int32_t(uint32_t(entries[i - 1].first));
      if (same) return error("SWITCH_T key given twice");
    }
  }
  asm_item* it = add(IT_SWITCH);
  it->selector = selector;
  it->key_kind = key_kind;
  it->offset_kind = offset_kind;
  it->chosen_offset_kind = offset_kind == 0xff ? uint8_t(ARG_NUM8) : offset_kind;
  it->subtract = subtract;
  it->divisor = divisor;
  it->entries = std::move(entries);
  it->default_label = default_label;
  it->is_instruction = true;
}

void obj_builder::begin_function(int f) {
  // A function that could not be made has index -1, and its error has already been noted.
  if (f < 0) return;
  if (current_function_ >= 0) {
    asm_place at = where(current_function_line_);
    return error("function '" + functions[current_function_].name + "' (line " + std::to_string(at.line) +
                 ") has no .end before this function");
  }
  asm_function& fn = functions[f];
  if (fn.defined || fn.external) return error("function '" + fn.name + "' defined twice");
  fn.defined = true;
  current_function_ = f;
  current_function_line_ = line;
  // The label is bound before the entry instruction is added, so calls land on that instruction
  // and not behind it.
  bind(entry_label(f));
  asm_item* it = add(IT_SUB_TEXT);
  it->function = f;
  it->is_instruction = true;
}

void obj_builder::end_function() {
  if (current_function_ < 0) return error("end of a function that was not begun");
  // The block item remembers its function, which is how the entry instruction finds it in encode.
  // Its line is that of the end of the function.
  add(IT_BLOCK)->function = current_function_;
  current_function_ = -1;
}

// Only noted here, because the called function may be defined further down with parameters that
// are not known yet.
void obj_builder::expect_call(int f, int argc) {
  if (f >= 0) call_checks_.push_back({line, f, argc});
}

// A call of one of the object's own functions: the run time ends the
// process when it passes fewer arguments than the parameters, and what it
// passes beyond them is lost unless the function reads them by number.
void obj_builder::check_call(int at, int f, int argc) {
  const asm_function& fn = functions[size_t(f)];
  if (!fn.defined) return;  // another object's: its parameters are not known here
  size_t n = fn.params.size();
  // With two parameters a call with two arguments passes, one with three passes only if the
  // function reads its arguments by number, and one with a single argument never does.
  if (size_t(argc) == n || (size_t(argc) > n && fn.reads_own_args)) return;
  std::string takes = std::to_string(n) + (n == 1 ? " argument" : " arguments");
  // Goes to errors directly with the line of the call, since by now the builder's current line is
  // somewhere else.
  errors.push_back({at, "function '" + fn.name + "' takes " + takes + ", this call passes " + std::to_string(argc) +
                            (size_t(argc) > n ? " (it reads no more than its parameters)" : "")});
}

// Comparing offset - pos with the size avoids a sum that could overflow. Blocks in section 3 have
// size 0 and are therefore not found.
int obj_builder::line_at(uint32_t offset) const {
  for (const asm_item* it : items_)
    if (it->type != IT_LABEL && it->size && offset >= it->pos && offset - it->pos < it->size) return it->line;
  return 0;
}

// ---- layout ------------------------------------------------------------------

// Bytes of a switch with the kinds chosen so far.
static uint32_t switch_size(const asm_item* it) {
  // Adds up the same fields that encode writes for a switch, in the same order. It gives the
  // starting size only; layout corrects it upwards from a trial encoding.
  uint32_t n = uint32_t(it->entries.size());
  uint32_t s = 1 + 1 + argument_widths[it->selector.kind == 0xff ? 0 : it->selector.kind];
  if (it->selector.kind == 0xff) {
    std::vector<uint8_t> b;
    std::string err;
    encode_arg(it->selector, b, &err);
    s = 1 + uint32_t(b.size());
  }
  s += 1 + argument_widths[number_kind(n)];
  s += 1 + argument_widths[it->chosen_default_kind];
  s += 1 + argument_widths[number_kind(it->subtract)];
  s += 1 + argument_widths[number_kind(it->divisor)];
  // Two kind bytes and then the rows: three entries with 4-byte keys and 1-byte offsets take 2 + 3
  // * (4 + 1) = 17 bytes.
  s += 2 + n * (argument_widths[it->key_kind] + argument_widths[it->chosen_offset_kind]);
  return s;
}

// Offsets may use the 24-bit kind: 300 gives ARG_NUM16, 70000 gives ARG_NUM24.
static uint8_t offset_kind_for(uint64_t v) {
  return v <= 0xff ? ARG_NUM8 : v <= 0xffff ? ARG_NUM16 : v <= 0xffffff ? ARG_NUM24 : ARG_NUM32;
}

void obj_builder::encode(asm_item* it, std::vector<uint8_t>* out, bool final_pass) {
  // In the trial rounds positions are still moving, so a fault may vanish and is not reported.
  // Encoding goes on after a fault, so the item keeps its length.
  auto fail = [&](const std::string& t) {
    if (final_pass) errors.push_back({it->line, t});
  };
  auto target = [&](int l) -> int64_t { return l >= 0 && label_pos_[l] >= 0 ? label_pos_[l] : -1; };
  std::vector<uint8_t>& b = *out;
  switch (it->type) {
    case IT_LABEL:
      return;
    case IT_BYTES:
      b = it->bytes;
      return;
    case IT_BRANCH: {
      // Distances count from the byte after the opcode. For a branch at 100, a label at 150 is 49
      // ahead and one at 90 is 11 back.
      int64_t t = target(it->label), at = it->pos + 1;
      int op = it->opcode;
      if (it->autoform) {
        // A size of 2 is the decision of layout that the short form reaches. The short forward
        // opcodes lie 12 above the long ones and the backward ones 24, so 54 becomes 66 or 78; at
        // size 3 the long opcode stays.
        if (it->size == 2) op = t >= at ? op + 12 : op + 24;
      }
      b = {uint8_t(op)};
      int64_t d = t - at;
      if (op <= OP_BRA) {
        if (d < -32768 || d > 32767) fail(std::string(opcode_table[op].name) + " target out of 16-bit range");
        put(b, uint64_t(d) & 0xffff, 2);
      } else if (op <= OP_F_BRA) {
        if (d < 0 || d > 255) fail(std::string(opcode_table[op].name) + " target is not 0 to 255 bytes forward");
        b.push_back(uint8_t(d));
      } else {
        if (-d < 0 || -d > 255) fail(std::string(opcode_table[op].name) + " target is not 0 to 255 bytes back");
        // The opcode gives the direction, so the distance back is stored as a positive byte.
        b.push_back(uint8_t(-d));
      }
      return;
    }
    case IT_CALL: {
      int op = it->opcode;
      bool args = it->argc >= 0;
      // Counts from the distance field, which comes after the opcode and, if there is one, the
      // count byte. A call with arguments at 200 to a function at 50 stores 202 - 50 = 152.
      int64_t t = target(it->label), at = it->pos + (args ? 2 : 1);
      if (it->autoform) {
        bool fwd = t >= at;
        bool is_fwd = op <= OP_F_JSR_0P;
        // The forward and backward families list the same forms 4 opcodes apart, so the direction
        // changes without changing the form.
        if (fwd != is_fwd) op += is_fwd ? 4 : -4;
      }
      bool fwd = op <= OP_F_JSR_0P;
      b = {uint8_t(op)};
      if (args) b.push_back(uint8_t(it->argc));
      int64_t d = fwd ? t - at : at - t;
      if (d < 0 || d > 0xffff) fail(std::string(opcode_table[op].name) + " target out of range for its direction");
      put(b, uint64_t(d) & 0xffff, 2);
      return;
    }
    case IT_PUSH_LABEL:
      b = {OP_PUSHLONG};
      put(b, uint64_t(std::max<int64_t>(0, target(it->label))), 4);
      return;
    case IT_SUB_TEXT: {
      const asm_function& fn = functions[it->function];
      if (release == 60) {
        if (fn.params.size() > 255 || fn.locals.size() > 255) fail("more than 255 parameters or locals");
        b = {OP_SUB_LINK, uint8_t(fn.params.size()), uint8_t(fn.locals.size())};
        for (auto& p : fn.params) {
          // Bit 15 marks a parameter passed by reference, which leaves 15 bits for the variable:
          // number 5 by reference is written as 0x8005.
          if (p.first > 0x7fff) fail("parameter variable number above 32767");
          put(b, (p.first & 0x7fff) | (p.second ? 0x8000 : 0), 2);
        }
        for (uint32_t v : fn.locals) put(b, v, 2);
        return;
      }
      int64_t block = -1;
      for (asm_item* x : items_)
        if (x->type == IT_BLOCK && x->function == it->function) block = x->pos;
      if (block < 0) fail("function '" + fn.name + "' is not ended");
      b = {OP_SUB_TEXT};
      // Counts from the end of the 4-byte field, which is 5 bytes into the instruction: an entry
      // at 0 with its block at 40 stores 35.
      put(b, uint64_t(std::max<int64_t>(0, block - (it->pos + 5))), 4);
      put(b, uint64_t(it->function), 2);
      return;
    }
    case IT_BLOCK: {
      const asm_function& fn = functions[it->function];
      if (release == 60) {
        b.clear();  // release 60 has its lists at the entry
        return;
      }
      if (fn.params.size() > 255) fail("more than 255 parameters");
      if (fn.locals.size() > 0xffff || fn.externs.size() > 0xffff) fail("too many locals or externals");
      // Five bytes of counts and then 2 bytes a variable, the same sum that layout uses: two
      // parameters and one local make 5 + 2 * 3 = 11 bytes.
      b = {uint8_t(fn.params.size())};
      put(b, fn.locals.size(), 2);
      put(b, fn.externs.size(), 2);
      for (auto& p : fn.params) {
        if (p.first > 0x7fff) fail("parameter variable number above 32767");
        put(b, (p.first & 0x7fff) | (p.second ? 0x8000 : 0), 2);
      }
      for (uint32_t v : fn.locals) put(b, v, 2);
      for (uint32_t v : fn.externs) put(b, v, 2);
      return;
    }
    case IT_SWITCH: {
      std::string err;
      b = {OP_SWITCH_T};
      if (!encode_arg(it->selector, b, &err)) fail(err);
      // Offsets in the switch are distances back from the byte after its opcode, which is why
      // targets have to lie before it.
      int64_t base = it->pos + 1;
      uint32_t n = uint32_t(it->entries.size());
      // 0 means that there is no default label and control continues after the table.
      uint64_t dflt = 0;
      if (it->default_label >= 0) {
        int64_t t = target(it->default_label);
        if (t >= base) fail("SWITCH_T default must lie before the switch (or be omitted)");
        dflt = uint64_t(std::max<int64_t>(0, base - t));
      }
      // Writes the number of entries, the default, the subtrahend and the divisor, each with its
      // kind in front. Only the default depends on positions, so only its kind is remembered and
      // kept from shrinking between rounds.
      for (int i = 0; i < 4; i++) {
        uint64_t v = i == 0 ? n : i == 1 ? dflt : i == 2 ? it->subtract : it->divisor;
        uint8_t k = uint8_t(i == 1 ? std::max<int>(it->chosen_default_kind, number_kind(uint32_t(v))) : number_kind(uint32_t(v)));
        if (i == 1) it->chosen_default_kind = k;
        b.push_back(k);
        put(b, v, argument_widths[k]);
      }
      uint8_t ko = it->chosen_offset_kind;
      uint64_t max_off = 0;
      for (auto& e : it->entries) {
        if (e.second < 0) continue;
        int64_t t = target(e.second);
        if (t > base) fail("SWITCH_T targets must lie before the switch");
        max_off = std::max<uint64_t>(max_off, uint64_t(std::max<int64_t>(0, base - t)));
      }
      if (it->offset_kind == 0xff) {
        // Never goes back to a narrower kind, even if this round would allow it; a table that
        // shrank again could keep the layout from settling.
        ko = std::max(ko, offset_kind_for(max_off));
        it->chosen_offset_kind = ko;
      } else if (argument_widths[ko] < 4 && max_off >> (8 * argument_widths[ko])) {
        fail("SWITCH_T target too far for offset kind " + std::to_string(ko));
      }
      b.push_back(it->key_kind);
      b.push_back(ko);
      for (auto& e : it->entries) {
        put(b, uint64_t(e.first), argument_widths[it->key_kind]);
        // An entry without a label points at base itself and so gets offset 0.
        int64_t t = e.second < 0 ? base : target(e.second);
        put(b, uint64_t(std::max<int64_t>(0, base - t)), argument_widths[ko]);
      }
      return;
    }
  }
}

bool obj_builder::layout(std::vector<uint8_t>* code) {
  for (size_t l = 0; l < label_pos_.size(); l++)
    if (label_pos_[l] == -1) {
      errors.push_back({label_line_[l], "label '" + label_names_[l] + "' is never defined"});
      return false;
    }
  for (asm_item* it : items_) {
    switch (it->type) {
      case IT_LABEL: it->size = 0; break;
      case IT_BYTES: it->size = uint32_t(it->bytes.size()); break;
      // Automatic branches start short and are lengthened below when they do not reach.
      case IT_BRANCH: it->size = it->autoform ? 2 : opcode_table[it->opcode].length; break;
      case IT_CALL: it->size = opcode_table[it->opcode].length; break;
      case IT_PUSH_LABEL: it->size = 5; break;
      case IT_SUB_TEXT: {
        // Release 60 enters a function with SUB_LINK and its lists inline.
        const asm_function& fn = functions[it->function];
        it->size = release == 60 ? uint32_t(3 + 2 * (fn.params.size() + fn.locals.size())) : 7;
        break;
      }
      case IT_BLOCK: {
        const asm_function& fn = functions[it->function];
        // Without a share in the code the block must have size 0, or all that follows it would be
        // shifted.
        it->size = release == 60 || blocks_in_section3 ? 0
                                                       : uint32_t(5 + 2 * (fn.params.size() + fn.locals.size() + fn.externs.size()));
        break;
      }
      case IT_SWITCH: it->size = switch_size(it); break;
    }
  }
  std::vector<uint8_t> scratch;
  // Each round places all items with their current sizes and then widens what does not reach.
  // Since sizes only grow, and a grown item can only push others further apart, this normally ends
  // after a few rounds.
  for (int round = 0; round < 1000; round++) {
    uint64_t pos = 0;
    for (asm_item* it : items_) {
      it->pos = uint32_t(pos);
      // The label has size 0, so its offset is that of the item after it.
      if (it->type == IT_LABEL) label_pos_[it->label] = int32_t(pos);
      pos += it->size;
      // Label positions are signed 32-bit numbers, with the negative values taken by the unbound
      // and bound marks.
      if (pos > 0x7fffffff) {
        errors.push_back({0, "code larger than 2 GB"});
        return false;
      }
    }
    // Blocks in section 3 lie behind the code, one after another: their
    // positions count from the code's first byte, as the entries see them.
    if (blocks_in_section3 && release != 60) {
      for (asm_item* it : items_) {
        if (it->type != IT_BLOCK) continue;
        const asm_function& fn = functions[it->function];
        it->pos = uint32_t(pos);
        pos += 5 + 2 * (fn.params.size() + fn.locals.size() + fn.externs.size());
      }
    }
    bool changed = false;
    for (asm_item* it : items_) {
      uint32_t want = it->size;
      if (it->type == IT_BRANCH && it->autoform && it->size == 2) {
        int64_t d = int64_t(label_pos_[it->label]) - (it->pos + 1);
        if (d < 0) d = -d;
        // The short forms hold a distance of up to 255 either way; 256 needs the long form of 3
        // bytes.
        if (d > 255) want = 3;
      } else if (it->type == IT_SWITCH) {
        // The trial is run for its length and also for its side effect: it raises the chosen kinds
        // in the item, which the next round starts from.
        encode(it, &scratch, false);
        want = uint32_t(scratch.size());
      }
      if (want > it->size) {
        it->size = want;
        changed = true;
      }
    }
    if (!changed) break;
  }
  // build may be called again on the same builder, for instance to write a damaged copy, so the
  // results of the run before are dropped.
  code->clear();
  instruction_spans.clear();
  section3_.clear();
  for (asm_item* it : items_) {
    encode(it, &scratch, true);
    if (it->type == IT_LABEL) continue;
    // These blocks are kept apart from the code and skip the size check below, because their size
    // in the code is 0.
    if (it->type == IT_BLOCK && blocks_in_section3 && release != 60) {
      section3_.insert(section3_.end(), scratch.begin(), scratch.end());
      continue;
    }
    // Labels and distances were computed from the sizes, so one item with another length would put
    // all later targets in the wrong place.
    if (scratch.size() != it->size) {
      errors.push_back({it->line, "internal error: item size changed after layout"});
      return false;
    }
    if (it->is_instruction && it->measured) instruction_spans.push_back({it->pos, it->size});
    code->insert(code->end(), scratch.begin(), scratch.end());
  }
  return errors.empty();
}

// ---- the file ------------------------------------------------------------------

// Type code and size fields of a variable; false when no code fits.
bool objasm_encode_var(const asm_var& v, bool names, std::vector<uint8_t>& b, std::string* err) {
  std::vector<uint32_t> sizes;
  // Such a record has only its type code, without sizes.
  if (v.flags & SYMF_DD_NAME) {
    int c = symbol_flags_find_code(v.flags);
    if (c < 0) return *err = "no type code for the flags of '" + v.name + "'", false;
    b.push_back(uint8_t(c));
  } else {
    if (v.flags & SYMF_ARRAY) {
      // The string size comes first and then the dimensions from last to first: a 3 by 4 array of
      // 10-byte strings gives 10, 4, 3.
      if (v.flags & SYMF_STRING) sizes.push_back(v.size);
      for (auto d = v.dims.rbegin(); d != v.dims.rend(); ++d) sizes.push_back(*d);
    } else if (v.flags & SYMF_STRING) {
      sizes.push_back(v.size);
    }
    uint32_t max = 0;
    for (uint32_t s : sizes) max = std::max(max, s);
    int c = -1, w = 0;
    // The largest size sets the width for all of them: 300 starts at 2 bytes. If the flags have no
    // type code at that width, the wider ones are tried.
    for (int wi = max <= 0xff ? 0 : max <= 0xffff ? 1 : 2; wi < 3 && c < 0; wi++) {
      // Without sizes the width marks make no difference to the record, so one lookup is enough.
      if (sizes.empty() && wi > 0) break;
      c = symbol_flags_find_code(v.flags | k_width_mark[wi]);
      w = wi == 0 ? 1 : wi == 1 ? 2 : 4;
    }
    if (c < 0) return *err = "no type code for the flags of '" + v.name + "'", false;
    b.push_back(uint8_t(c));
    // Only arrays have the count; for a plain string the type code already says that one size
    // follows.
    if (v.flags & SYMF_ARRAY) b.push_back(uint8_t(sizes.size()));
    for (uint32_t s : sizes) put(b, s, w);
  }
  if ((v.flags & SYMF_EXTERN) || names) {
    b.insert(b.end(), v.name.begin(), v.name.end());
    b.push_back(0);
  }
  return true;
}

// Function table order: first bytes as signed characters, then byte order.
static bool function_name_less(const std::string& a, const std::string& b) {
  // A first byte of 0x80 or above is negative as a signed char and sorts before the ASCII letters:
  // 0xE4 is -28, 'a' is 97.
  signed char fa = a.empty() ? 0 : static_cast<signed char>(a[0]);
  signed char fb = b.empty() ? 0 : static_cast<signed char>(b[0]);
  if (fa != fb) return fa < fb;
  // The extra byte takes in the NUL of the shorter name, so "ab" sorts before "abc" and does not
  // compare as equal.
  return std::memcmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()) + 1) < 0;
}

static void put_text16(std::vector<uint8_t>& b, const std::string& s) {
  // An empty text is the length 0 alone, while any other length counts the NUL: "ab" is written as
  // 00 03 61 62 00.
  if (s.empty()) return put(b, 0, 2);
  put(b, s.size() + 1, 2);
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

std::vector<uint8_t> obj_builder::build(const std::string& name_path, const asm_damage& damage) {
  if (current_function_ >= 0)
    errors.push_back({current_function_line_, "function '" + functions[current_function_].name + "' has no .end"});
  // Changes the builder's own table, so a later build of the same builder has the replaced name
  // too.
  if (damage.unknown_builtin) {
    if (builtins.empty())
      builtins.push_back("no.such.builtin$");
    else
      builtins[0] = "no.such.builtin$";
  }
  for (const asm_function& fn : functions)
    if (!fn.defined && !fn.external) errors.push_back({fn.line, "function '" + fn.name + "' is used but not defined"});
  if (check_arg_counts) {
    for (const asm_item* it : items_) {
      if (it->type != IT_CALL) continue;
      // A direct call knows only its label, so the function is found by its entry label. A form
      // without a count passes 0 arguments. Calls by symbol were noted by expect_call and are
      // checked after this loop.
      for (size_t f = 0; f < functions.size(); f++)
        if (functions[f].entry_label == it->label) check_call(it->line, int(f), std::max(it->argc, 0));
    }
    for (const call_check& c : call_checks_) check_call(c.line, c.function, c.argc);
  }
  std::vector<uint8_t> code;
  if (!errors.empty() || !layout(&code)) return {};
  if (release == 60) return build_r60(name_path, damage, std::move(code));

  std::vector<uint8_t> sec[OBJ_SECTIONS];
  uint32_t count[OBJ_SECTIONS] = {};
  bool names = object_flags & OBJF_NAMES;
  std::string err;

  // Section 4 first: domain references point at its records.
  std::vector<uint32_t> var_offset;
  uint32_t plain_externs = 0;
  for (const asm_var& v : vars) {
    // Taken before the record is appended, so it is the offset at which the record starts.
    var_offset.push_back(uint32_t(sec[OBJS_SYMBOLS].size()));
    if (!objasm_encode_var(v, names, sec[OBJS_SYMBOLS], &err)) errors.push_back({v.line, err});
    // The value written to the header when the text sets no variable reserve of its own.
    if ((v.flags & SYMF_EXTERN) && !(v.flags & (SYMF_DD_NAME | SYMF_TABLE))) plain_externs++;
  }
  count[OBJS_SYMBOLS] = uint32_t(vars.size());

  // Section 0: the defined functions, sorted.
  std::vector<int> order;
  for (size_t i = 0; i < functions.size(); i++)
    if (functions[i].defined) order.push_back(int(i));
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return function_name_less(functions[a].name, functions[b].name); });
  for (int fi : order) {
    const asm_function& fn = functions[fi];
    std::vector<uint8_t>& b = sec[OBJS_FUNCTIONS];
    put_text16(b, fn.name);
    // The records are sorted by name but carry the unsorted index, which is the function's place
    // in the function symbol section.
    put(b, uint64_t(fi), 2);
    put_text16(b, fn.domain);
    put(b, fn.flags, 4);
    // One less than the parameter block would take in its count byte.
    if (fn.params.size() > 254) errors.push_back({fn.line, "more than 254 parameters"});
    b.push_back(uint8_t(fn.params.size()));
    b.push_back(uint8_t(fn.params.size()));
    for (auto& p : fn.params) {
      const asm_var& v = vars[p.first];
      put_text16(b, v.name);
      put(b, 0, 2);  // no domain
      put(b, v.flags, 4);
      put(b, 0, 2);  // no default value
      std::vector<uint32_t> dims;
      if (v.flags & SYMF_ARRAY) {
        // The same order as in the symbol record, string size first and dimensions reversed, but
        // with a fixed 4 bytes for each size.
        if (v.flags & SYMF_STRING) dims.push_back(v.size);
        dims.insert(dims.end(), v.dims.rbegin(), v.dims.rend());
      } else if (v.flags & SYMF_STRING) {
        dims.push_back(v.size);
      }
      b.push_back(uint8_t(dims.size()));
      for (uint32_t d : dims) put(b, d, 4);
    }
  }
  count[OBJS_FUNCTIONS] = uint32_t(order.size());

  for (const std::string& l : libraries) {
    sec[OBJS_LIBRARIES].insert(sec[OBJS_LIBRARIES].end(), l.begin(), l.end());
    sec[OBJS_LIBRARIES].push_back(0);
  }
  count[OBJS_LIBRARIES] = uint32_t(libraries.size());
  sec[OBJS_CODE] = std::move(code);

  bool fnames = object_flags & (OBJF_NAMES | OBJF_PROFILE);
  // Goes through the functions in the order they were made and not in sorted order, because the
  // entry instructions and section 0 refer to them by that index.
  for (const asm_function& fn : functions) {
    std::vector<uint8_t>& b = sec[OBJS_FUNCTION_SYMBOLS];
    b.push_back(uint8_t(symbol_flags_find_code(SYMF_FUNCTION | (fn.external ? uint32_t(SYMF_EXTERN) : 0u))));
    if (fn.external) {
      // Indexes count from 1, so one equal to the number of libraries is still valid.
      if (fn.library > libraries.size()) errors.push_back({fn.line, "library index out of range"});
      put(b, 0, 2);
      put(b, fn.library, 2);
    } else {
      // Valid only after layout, which has replaced the mark in label_pos_ by the entry's code
      // offset.
      put(b, uint64_t(label_pos_[fn.entry_label]), 4);
    }
    if (fn.external || fnames) {
      b.insert(b.end(), fn.name.begin(), fn.name.end());
      b.push_back(0);
    }
  }
  count[OBJS_FUNCTION_SYMBOLS] = uint32_t(functions.size());

  for (const std::string& n : builtins) {
    sec[OBJS_EXTERNALS].insert(sec[OBJS_EXTERNALS].end(), n.begin(), n.end());
    sec[OBJS_EXTERNALS].push_back(0);
  }
  count[OBJS_EXTERNALS] = uint32_t(builtins.size());
  sec[OBJS_POOL] = pool;
  for (double d : doubles) {
    char t[40];
    // 17 significant digits are enough to read back exactly the same double; 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(t, sizeof t, "%.17g", d);
    sec[OBJS_DOUBLES].insert(sec[OBJS_DOUBLES].end(), t, t + std::strlen(t) + 1);
  }
  count[OBJS_DOUBLES] = uint32_t(doubles.size());
  for (auto& d : domains) {
    std::vector<uint8_t>& b = sec[OBJS_DOMAINS];
    b.insert(b.end(), d.first.begin(), d.first.end());
    b.push_back(0);
    if (d.second.size() > 0xffff) errors.push_back({0, "too many references to domain " + d.first});
    put(b, d.second.size(), 2);
    // The file refers to a variable by the offset of its symbol record, so section 4 had to be
    // filled before this.
    for (uint32_t v : d.second) put(b, var_offset[v], 4);
  }
  count[OBJS_DOMAINS] = uint32_t(domains.size());
  for (const std::string& t : idents) {
    sec[OBJS_IDENTS].insert(sec[OBJS_IDENTS].end(), t.begin(), t.end());
    sec[OBJS_IDENTS].push_back(0);
  }
  count[OBJS_IDENTS] = uint32_t(idents.size());
  for (int s : {OBJS_UNUSED3, OBJS_UNUSED5, OBJS_UNUSED9}) sec[s].assign(4, 0);
  // Replaces the four zero bytes. Sections are written in number order, so the blocks come right
  // behind the code, where layout has placed them.
  if (!section3_.empty()) sec[OBJS_UNUSED3] = section3_;

  static const char* const section_names[OBJ_SECTIONS] = {"functions", "libraries", "code", "", "variables", "",
                                                          "function symbols", "built-ins", "", "", "doubles",
                                                          "domains", "idents"};
  // The directory has 2 bytes for each count, so a larger one would be cut off.
  for (int s = 0; s < OBJ_SECTIONS; s++)
    if (count[s] > 0xffff) errors.push_back({0, std::string("more than 65535 ") + section_names[s]});
  if (!errors.empty()) return {};

  std::vector<uint8_t> file;
  file.insert(file.end(), OBJ_MAGIC, OBJ_MAGIC + 12);
  put(file, damage.release >= 0 ? uint32_t(damage.release) : OBJ_RELEASE, 4);
  put(file, damage.header_size >= 0 ? uint32_t(damage.header_size) : OBJ_HEADER_SIZE, 4);
  put(file, word20, 4);
  put(file, word24, 4);
  put(file, header_flags | (damage.not_runnable ? uint32_t(OBJ_FLAG_NOT_RUNNABLE) : 0u), 4);
  put(file, object_flags, 4);
  put(file, variable_reserve >= 0 ? uint64_t(variable_reserve) : plain_externs, 4);
  put(file, obj_revision, 4);
  uint32_t name_sum = al_name_checksum(name_path.c_str());
  put(file, damage.bad_name_checksum ? (name_sum ^ 0x5a5a) : name_sum, 4);
  // Uses the real header size even when a different one is written above, so the section offsets
  // stay right in an object damaged that way.
  uint64_t off = OBJ_HEADER_SIZE;
  for (int s = 0; s < OBJ_SECTIONS; s++) {
    put(file, off, 4);
    put(file, sec[s].size(), 4);
    put(file, count[s], 2);
    off += sec[s].size();
  }
  if (off > 0xffffffffu) {
    errors.push_back({0, "object larger than 4 GB"});
    return {};
  }
  // Holds the place with zeros, which add nothing to the sum taken over the whole file.
  put(file, 0, 4);  // checksum, below
  // Has to follow the order of the directory loop, since the offsets there assume that the
  // sections lie end to end.
  for (int s = 0; s < OBJ_SECTIONS; s++) file.insert(file.end(), sec[s].begin(), sec[s].end());

  // Every byte is read by the loader, so the checksum is the sum of all others.
  uint32_t sum = 0;
  for (uint8_t c : file) sum += c;
  if (damage.bad_checksum) sum += 1;
  for (int i = 0; i < 4; i++) file[OBJH_CHECKSUM + i] = uint8_t(sum >> (8 * (3 - i)));
  // This and the byte change below come after the checksum, which therefore no longer matches. A
  // changed release or header size was written before it and is part of the sum.
  if (damage.bad_magic) file[1] = 'X';
  if (damage.corrupt_byte != -1) {
    // For -2 the header and sections 0 and 1 are skipped, which leads to the first byte of the
    // code.
    uint64_t at = damage.corrupt_byte == -2 ? OBJ_HEADER_SIZE + sec[0].size() + sec[1].size() : uint64_t(damage.corrupt_byte);
    if (at >= file.size() || (at >= OBJH_CHECKSUM && at < OBJH_CHECKSUM + 4)) {
      errors.push_back({0, "corrupt-byte offset outside the summed bytes"});
      return {};
    }
    // Flipping the lowest bit changes the sum by exactly 1, so the stored checksum is sure to
    // differ from the new one.
    file[at] ^= 0x01;
  }
  return file;
}
