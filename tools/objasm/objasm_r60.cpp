// The release-60 file: the builder's tables in the previous release's
// layout, summed with its second running sum.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_cksum.h"
#include "logic/mir/mir/mr_object_r60.h"
#include "logic/mir/mir/mr_symbol.h"
#include "tools/objasm/objasm.h"

namespace {

// Bytes with the second running sum of what they hold.
struct out60 {
  // Bytes and sum must grow together, so bytes appended straight to b have to have their share
  // added to sum by hand or be left out on purpose. The sum wraps at 32 bits.
  std::vector<uint8_t> b;
  uint32_t sum = 0;
  void u8(uint32_t v) {
    b.push_back(uint8_t(v));
    sum += uint8_t(v);
  }
  void u16(uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
    // The 16-bit value is added whole, not as two bytes: 0x0102 adds 258 here, while two u8 calls
    // would add 3.
    sum += v & 0xffff;
  }
  void u32(uint32_t v) {
    for (int i = 3; i >= 0; i--) u8(v >> (8 * i));
  }
  void block(const std::vector<uint8_t>& bytes) {
    for (uint8_t c : bytes) u8(c);
  }
};

void text(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

}  // namespace

// Returns the finished object, or an empty vector once errors holds an entry. The damage fields
// make deliberately wrong objects.
std::vector<uint8_t> obj_builder::build_r60(const std::string& name_path, const asm_damage& damage,
                                            std::vector<uint8_t> code) {
  if (!libraries.empty()) error("a release-60 object has no libraries");
  for (const asm_function& fn : functions) {
    if (fn.external) errors.push_back({fn.line, "a release-60 object calls no other object ('" + fn.name + "')"});
  }
  if (!errors.empty()) return {};

  // Symbols: the variables, then a FUNCTION record per defined function
  // other than the main one (its code starts the object).
  std::vector<uint8_t> names, records;
  std::string err;
  for (const asm_var& v : vars) {
    std::vector<uint8_t> rec;
    if (!objasm_encode_var(v, false, rec, &err)) errors.push_back({v.line, err});
    if (v.flags & SYMF_EXTERN) {
      // The encoded record ends with the name and its zero, so the cut is the name's length plus
      // one.
      rec.resize(rec.size() - v.name.size() - 1);  // names go to their own block
      text(names, v.name);
    }
    records.insert(records.end(), rec.begin(), rec.end());
  }
  uint32_t nsyms = uint32_t(vars.size());
  int fcode = symbol_flags_find_code(SYMF_FUNCTION);
  for (size_t i = 1; i < functions.size(); i++) {
    // A skipped function must not be counted either, since the header gives the number of records
    // and not their size in bytes.
    if (!functions[i].defined) continue;
    records.push_back(uint8_t(fcode));
    uint32_t off = uint32_t(label_pos_[functions[i].entry_label]);
    for (int k = 3; k >= 0; k--) records.push_back(uint8_t(off >> (8 * k)));
    nsyms++;
  }
  std::vector<uint8_t> domain_bytes;
  for (auto& d : domains) {
    text(domain_bytes, d.first);
    // The count is stored in 16 bits. The cut-off value pushed below never reaches an object,
    // because the errors check after these tables returns first.
    if (d.second.size() > 0xffff) error("too many references to domain " + d.first);
    domain_bytes.push_back(uint8_t(d.second.size() >> 8));
    domain_bytes.push_back(uint8_t(d.second.size()));
    for (uint32_t v : d.second) {
      domain_bytes.push_back(uint8_t(v >> 8));
      domain_bytes.push_back(uint8_t(v));
    }
  }
  // A lone zero, read as an empty name, ends the list. Without domains the block stays empty and
  // its header size is 0.
  if (!domains.empty()) domain_bytes.push_back(0);
  std::vector<uint8_t> externals, doubles_text, ident_bytes;
  for (const std::string& n : builtins) text(externals, n);
  for (double d : doubles) {
    char t[40];
    // 17 significant digits are enough to read back the same double: 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(t, sizeof t, "%.17g", d);
    text(doubles_text, t);
  }
  for (const std::string& t : idents) text(ident_bytes, t);
  if (!errors.empty()) return {};

  uint32_t name_sum = al_name_checksum(name_path.c_str());
  // The sizes are taken from the blocks written below, so both must change together. A negative
  // damage.release keeps the normal release number.
  uint32_t h[R60_HEADER_WORDS] = {
      damage.release >= 0 ? uint32_t(damage.release) : R60_RELEASE,
      0,
      0,
      header_flags | (damage.not_runnable ? R60_NOT_RUNNABLE : 0u),
      0,
      object_flags,
      uint32_t(ident_bytes.size()),
      uint32_t(code.size()),
      nsyms,
      uint32_t(names.size()),
      uint32_t(builtins.size()),
      uint32_t(externals.size()),
      damage.bad_name_checksum ? (name_sum ^ 0x5a5a) : name_sum,
      uint32_t(domain_bytes.size()),
      uint32_t(pool.size()),
      uint32_t(doubles_text.size()),
      uint32_t(doubles.size()),
      0,
  };
  out60 o;
  for (uint32_t w : h) o.u32(w);
  size_t checksum_at = o.b.size();
  o.b.insert(o.b.end(), 4, 0);  // the checksum: not summed
  o.block(ident_bytes);
  o.block(code);
  o.u32(0);
  o.block(names);
  o.u32(0);
  // The records are summed field by field, as the loader reads them.
  size_t code_at = checksum_at + 4 + ident_bytes.size();
  for (size_t pos = 0; pos < records.size();) {
    uint32_t len = 0, sum = 0;
    // This yields the record's length, which moves pos on, and its sum. Passing the bytes through
    // block() would add them one by one and could give another total.
    if (!r60_symbol_record(records.data() + pos, records.size() - pos, &len, &sum)) {
      error("a symbol record the release-60 reader cannot read");
      return {};
    }
    o.b.insert(o.b.end(), records.begin() + long(pos), records.begin() + long(pos + len));
    o.sum += sum;
    pos += len;
  }
  // Domain references: name bytes, then the u16 count and indexes.
  for (size_t pos = 0; pos < domain_bytes.size();) {
    size_t n = std::strlen(reinterpret_cast<const char*>(domain_bytes.data() + pos)) + 1;
    for (size_t k = 0; k < n; k++) o.u8(domain_bytes[pos + k]);
    pos += n;
    // The closing zero has already been written by now, and no count follows it.
    if (n == 1) break;
    uint32_t count = uint32_t(domain_bytes[pos] << 8 | domain_bytes[pos + 1]);
    o.u16(count);
    pos += 2;
    // Indexes go through u16 so that each adds its whole value to the sum.
    for (uint32_t k = 0; k < count; k++, pos += 2) o.u16(uint32_t(domain_bytes[pos] << 8 | domain_bytes[pos + 1]));
  }
  o.block(externals);
  o.block(pool);
  o.block(doubles_text);
  uint32_t sum = o.sum + (damage.bad_checksum ? 1 : 0);
  // Filled in last, high byte first, and stored directly so that the checksum doesn't count
  // itself.
  for (int i = 0; i < 4; i++) o.b[checksum_at + size_t(i)] = uint8_t(sum >> (8 * (3 - i)));
  if (damage.corrupt_byte != -1) {
    // -1 means no corruption, -2 picks the first byte after the identifiers, where the code
    // starts, and other values are offsets from the start of the object.
    uint64_t at = damage.corrupt_byte == -2 ? code_at : uint64_t(damage.corrupt_byte);
    if (at >= o.b.size() || (at >= checksum_at && at < checksum_at + 4)) {
      error("corrupt-byte offset outside the summed bytes");
      return {};
    }
    // Flipped after the checksum is stored, which therefore still describes the bytes before the
    // change.
    o.b[at] ^= 0x01;
  }
  return o.b;
}
