// The release-60 loader: reads an object of the previous release straight
// into the current process (mr_object_r60.h for the format). Every count of
// the header is checked against the bytes the file has before it is used.
#include "logic/mir/mir/mr_object_r60.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/al_cksum.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_verify.h"

// Turns the bytes of a release-60 object into a process that is ready to run. load_process_object
// fetches the bytes from disk or the store, and r60_load_image walks them once, front to back,
// through a reader60. The reader's position and running sum move together, so sections must be
// consumed in file order for the sum to match the stored one. Symbols, built-ins and constants
// become tables, the code is verified against them, and then cpu.ip is set. The two lookups at the
// end search what that verification found.
bool r60_symbol_record(const uint8_t* rec, size_t avail, uint32_t* length, uint32_t* sum) {
  if (avail < 1) return false;
  uint32_t f = symbol_code_flags(rec[0]);
  if (!f) return false;
  // A FUNCTION without a value type is the code byte and a u32 offset, summed byte by byte: an
  // offset of 00 00 01 02 adds 3 to the code byte.
  if ((f & SYMF_FUNCTION) && !(f & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING))) {
    if (avail < 5) return false;
    *length = 5;
    *sum = uint32_t(rec[0]) + rec[1] + rec[2] + rec[3] + rec[4];
    return true;
  }
  object_symbol_info info;
  if (!read_symbol_record(rec, avail, &info)) return false;
  *length = info.length;
  uint32_t s = rec[0];
  size_t at = 1;
  // An array without DD_NAME has a single byte here, added alone before the units of info.width
  // bytes start.
  if ((f & SYMF_ARRAY) && !(f & SYMF_DD_NAME)) s += rec[at++];
  // The width decides the sum: the bytes 01 02 add 258 as one u16, but 3 as part of a wider unit.
  for (; at < info.length; at += info.width) {
    if (info.width == 2)
      s += uint32_t(rec[at]) << 8 | rec[at + 1];
    else
      for (uint32_t k = 0; k < info.width; k++) s += rec[at + k];
  }
  *sum = s;
  return true;
}

namespace {

// A bounded reader of the file with the second running sum.
struct reader60 {
  const uint8_t* p;
  size_t left;
  uint32_t sum = 0;
  // Stays false after the first failed take, so a run of reads can be checked once at its end.
  bool ok = true;
  // Moves on without touching the sum; callers that use it directly add their own share. Comparing
  // n with left, not p + n with an end, keeps a huge n from wrapping.
  const uint8_t* take(size_t n) {
    if (!ok || n > left) {
      ok = false;
      return nullptr;
    }
    const uint8_t* at = p;
    p += n;
    left -= n;
    return at;
  }
  // Takes n bytes and adds each one to the sum. A length of 0 succeeds and adds nothing.
  const uint8_t* block(size_t n) {
    const uint8_t* at = take(n);
    if (at)
      for (size_t i = 0; i < n; i++) sum += at[i];
    return at;
  }
  // Gives 0 on a failed read, which looks like a stored 0; only ok tells them apart. counted is
  // false for the checksum word, which is no part of its own sum.
  uint32_t u32(bool counted = true) {
    const uint8_t* at = take(4);
    if (!at) return 0;
    if (counted) sum += uint32_t(at[0]) + at[1] + at[2] + at[3];
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
  }
};

// The NUL-ended texts of a block: false when one runs past it.
bool texts(const uint8_t* b, size_t n, uint32_t count, std::vector<const char*>* out) {
  // With the 4 bytes "a\0b\0", a count of 2 yields the positions 0 and 2; a count of 3 fails,
  // because pos is then 4 and nothing is left.
  size_t pos = 0;
  for (uint32_t i = 0; i < count; i++) {
    const void* nul = pos < n ? std::memchr(b + pos, 0, n - pos) : nullptr;
    if (!nul) return false;
    // The pointers refer into b, so the block has to outlive the list.
    out->push_back(reinterpret_cast<const char*>(b + pos));
    pos = size_t(static_cast<const uint8_t*>(nul) - b) + 1;
  }
  return true;
}

// Returns -1 in every case, so a caller can report and leave in one statement. Level 3 is also
// enough for obj_message_text to keep the text as the creation failure.
int fail_read(const char* name) {
  obj_message_text(3, obj_format("Can't read session or object (%s)", name));
  return -1;
}

}  // namespace

int load_process_object(const char* name, uint32_t* flags) {
  process_record* p = proces_header;
  if (!p || !name) return -1;
  // 1. Session code or path.
  std::string object_name;
  if (link_resolve_session(name, &object_name) < 0) return -1;
  // 2. Open and read the whole file into the process's pool: the code and
  // the constants are used in place for the process's life.
  std::string logical = std::strchr(name, '!') ? std::string(name)
                                                : "F_OBJ:" + std::string(p->object) + ";F_OBJ:" + std::string(name);
  // A name with '!' is passed on unchanged; for others the text is two F_OBJ: entries joined by
  // ';', the one of p->object first.
  al_stream* s = sopen(logical.c_str(), "rb");
  if (!s) return fail_read(name);
  char path[257];
  // The path serves for more than messages: it goes to the shared store with the name, and its
  // checksum must match h12.
  if (std::strchr(name, '!'))
    std::snprintf(path, sizeof path, "%s", name);
  else
    sopen_path(path, sizeof path);
  // 3. The shared store: a copy of this very file spares the read; the
  // loader checks it as it checks the file.
  bool store = mr_hook_given.shared_store;
  // Filled only when the store is on, which is also the only case in which it is read below.
  struct stat st;
  std::vector<uint8_t> file;
  bool shared = false;
  if (store) {
    if (!object_file_status(s, path, &st, "Stream_fstat faild '%s'")) {
      sclose(s);
      return -1;
    }
    shared = mr_sys_shared_find(name, path, st, R60_RELEASE, &file);
  }
  if (!shared) {
    uint8_t buf[8192];
    for (;;) {
      int32_t n = sread(buf, int32_t(sizeof buf), s);
      // The sign is tested before n is converted to size_t. The limit of 1 GiB also keeps the size
      // plus 1 within the int32_t that proc_alloc is given.
      if (n < 0 || file.size() + size_t(n) > (size_t(1) << 30)) {
        sclose(s);
        return fail_read(name);
      }
      if (n == 0) break;
      file.insert(file.end(), buf, buf + n);
    }
  }
  sclose(s);
  if (file.empty()) return fail_read(name);  // neither release: nothing to copy
  if (dbg_flags & DBG_dbgsrdduse) obj_log_text(obj_format("Object %s load from %s\n", path, shared ? "srdd" : "disk"));
  // The vector ends with this call, while symbol names, code and constants go on pointing into the
  // image, hence the copy in the pool.
  uint8_t* data = static_cast<uint8_t*>(proc_alloc(p, int32_t(file.size() + 1)));
  if (!data) return fail_read(name);
  std::memcpy(data, file.data(), file.size());
  int rc = r60_load_image(data, file.size(), name, path, flags);
  // Offered only after a complete load, so a file that was refused is not put forward, and a copy
  // that came from the store is not sent back.
  if (rc == 0 && store && !shared) mr_sys_shared_offer(name, path, st, R60_RELEASE, file.data(), file.size());
  return rc;
}

// Writes *flags only on success, as the last step.
int r60_load_image(const uint8_t* data, size_t size, const char* name, const char* path, uint32_t* flags) {
  process_record* p = proces_header;
  // 4. Header and checksum.
  reader60 in{data, size};
  uint32_t h[R60_HEADER_WORDS];
  // The 18 words take bytes 0 to 71 and are counted in the sum; the checksum follows at 72 and the
  // idents start at 76.
  for (uint32_t& w : h) w = in.u32();
  uint32_t stored = in.u32(false);
  if (!in.ok) return fail_read(name);
  if (dbg_flags & DBG_dbgobj) {
    obj_log_text(obj_format("\n\r object '%s' sizes:\n", path));
    static const char* const labels[] = {"\t\trelease nr\t: %d\n",  "\t\tOption flag \t: %o\n", "\t\tnr_ident bytes\t: %d\n",
                                         "\t\tnr_instr\t: %d\n",    "\t\tnr_symbols\t: %d\n",   "\t\tnr_str_bytes\t: %d\n",
                                         "\t\tnr_functions\t: %d\n", "\t\tnr_fun_bytes\t: %d\n", "\t\tnr_dom_bytes\t: %d\n",
                                         "\t\tnr_str_data\t: %d\n", "\t\tnr_dbl_data\t: %d\n",  "\t\tnr_dbl_count\t: %d\n"};
    // Header index for the label at the same position, so both arrays must keep the same order and
    // length.
    static const int words[] = {0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16};
    for (int i = 0; i < 12; i++) obj_log_text(obj_format(labels[i], int(h[words[i]])));
  }
  // 5. Release and the run flag.
  if (h[0] != R60_RELEASE) {
    mr_ds_send_message(p->pid, 4, obj_format("(%s) is not a proper object.\n", name).c_str());
    process_fatal_error("(%s) Object release %d.%d, expected %d.%d.", name, int(h[0] / 10), int(h[0] % 10), 6, 1);
    return -1;
  }
  if (h[3] & R60_NOT_RUNNABLE) {
    process_fatal_error("Not allowed to run %s", name);
    return -1;
  }
  // 6. The process: stacks, the variable table (the object's symbols, then
  // the 44 predefined ones) and the external table.
  object_record shape;
  shape.descriptor = std::make_unique<object_descriptor>();
  shape.descriptor->object_flags = h[5];
  process_stacks_init(&shape);
  cpu.symbols = proc_symbol_hash_create(67);
  uint32_t nsyms = h[8];
  // Every count is bounded by the file before anything is sized from it: a
  // record, a name and a double text take a byte at least.
  for (int w : {6, 7, 9, 11, 13, 14, 15})
    if (h[w] > size) return fail_read(name);
  // Each text needs at least its NUL: h11 = 5 bytes cannot hold h10 = 6 names. Passing here only
  // bounds each count by itself; whether the sections fit one after another is found by the
  // reader.
  if (nsyms > size || h[10] > h[11] || h[16] > h[15]) return fail_read(name);
  p->code_size = h[7];
  p->variable_count = PREDEF_EXTERN_COUNT + nsyms;
  auto** vars = static_cast<symbol**>(proc_alloc(p, int32_t(sizeof(symbol*) * (PREDEF_EXTERN_COUNT + nsyms + 1))));
  auto* externals = static_cast<builtin_fn*>(proc_alloc(p, int32_t(sizeof(builtin_fn) * (h[10] + 1))));
  if (!vars || !externals) return fail_read(name);
  // The code map is filled once the code is verified; until then no entry.
  auto* map = static_cast<r60_code_map*>(proc_alloc(p, int32_t(sizeof(r60_code_map))));
  if (!map) return fail_read(name);
  *map = r60_code_map{};
  p->r60_mode = map;

  // 7. Idents, code, names.
  in.block(h[6]);
  const uint8_t* code = in.block(h[7]);
  // The spare word after the code is dropped but still counted, as is the one after the names.
  in.u32();
  const uint8_t* names = in.block(h[9]);
  in.u32();
  if (!in.ok) return fail_read(name);
  // 8. The name checksum of the path.
  if (al_name_checksum(path) != h[12]) {
    obj_message_text(4, obj_format("Illegal object '%s' (error type 1)", path));
    return -1;
  }
  // 9. The process's domain set was loaded with the stacks.
  // 10. The symbols.
  std::vector<symbol*> list;
  std::vector<uint32_t> functions;
  // Buffers handed to link_make_symbol; they are kept until alloc_symbols has returned.
  std::vector<std::unique_ptr<int32_t[]>> work;
  // Moves on only for EXTERN symbols, so names pair with those symbols in record order.
  size_t name_pos = 0;
  for (uint32_t i = 0; i < nsyms; i++) {
    uint32_t length = 0, sum = 0;
    if (!r60_symbol_record(in.p, in.left, &length, &sum)) return fail_read(name);
    const uint8_t* rec = in.take(length);
    // The record's share is added by hand, because its u16 units count as numbers and block would
    // add them as bytes.
    in.sum += sum;
    uint32_t f = symbol_code_flags(rec[0]);
    symbol* sym;
    if (length == 5 && (f & SYMF_FUNCTION) && !(f & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING))) {
      sym = NEW_SYMBOL(p);
      sym->flags = f;
      uint32_t off = uint32_t(rec[1]) << 24 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 8 | rec[4];
      // With 100 bytes of code, 99 is the last offset accepted.
      if (off >= h[7]) return fail_read(name);
      sym->value.l = int32_t(off);  // calls add the code base
      functions.push_back(off);
    } else {
      sym = link_make_symbol(rec, length, &work);
      if (!sym) return -1;
    }
    sym->name = "";
    if (f & SYMF_EXTERN) {
      const void* nul = name_pos < h[9] ? std::memchr(names + name_pos, 0, h[9] - name_pos) : nullptr;
      if (!nul) return fail_read(name);
      const char* n = reinterpret_cast<const char*>(names + name_pos);
      name_pos = size_t(static_cast<const uint8_t*>(nul) - names) + 1;
      sym->name = n;
      // An EXTERN symbol with an empty name uses up its NUL and keeps its slot, but cannot be
      // found through the hash.
      if (*n) hash_insert(cpu.symbols, sym);
      if ((dbg_flags & DBG_dbgobj) && (dbg_flags & DBG_dbgsym) && mr_opt.trace_level >= 1 && *n)
        dump_symbol(sym, "allocating", __FILE__, __LINE__);
    }
    vars[i] = sym;
    // Functions have a slot in vars but stay out of list, which is what alloc_symbols gets later.
    if (!(f & SYMF_FUNCTION)) list.push_back(sym);
  }
  // 11. The predefined externals.
  size_t have = list.size();
  list.resize(have + PREDEF_EXTERN_COUNT);
  uint32_t made = init_extern_ptr(list.data() + have, PREDEF_EXTERN_COUNT);
  // init_extern_ptr may make fewer than asked for, so the list is cut back to the real number.
  // With 10 object symbols the first predefined one is at index 10 of vars.
  list.resize(have + made);
  for (uint32_t i = 0; i < made; i++) vars[nsyms + i] = list[have + i];
  // 12. Domain references.
  if (h[13]) {
    // The section is parsed through dom and pos while the reader is moved in parallel; every step
    // must advance both by the same amount.
    const uint8_t* dom = in.p;
    size_t end = h[13];
    if (end > in.left) return fail_read(name);
    size_t pos = 0;
    while (pos < end) {
      const void* nul = std::memchr(dom + pos, 0, end - pos);
      if (!nul) return fail_read(name);
      const char* dname = reinterpret_cast<const char*>(dom + pos);
      size_t n = std::strlen(dname) + 1;
      in.block(n);
      pos += n;
      // The empty name ends the list; its NUL has already been counted.
      if (n == 1) break;
      if (pos + 2 > end) return fail_read(name);
      uint32_t count = uint32_t(dom[pos]) << 8 | dom[pos + 1];
      // take and a manual addition, since a u16 count of 01 02 must add 258, not 3.
      in.take(2);
      in.sum += count;
      pos += 2;
      int32_t dlen = 0, dtype = 0;
      // Length and type come from the dictionary at load time, so the symbols below are sized by
      // its present definition, not by the object's records.
      bool known = mr_dict_find_domain(dname, &dlen, &dtype);
      if (!known) {
        process_fatal_error("Unknown program domain '%s'", dname);
        return -1;
      }
      for (uint32_t k = 0; k < count; k++, pos += 2) {
        if (pos + 2 > end) return fail_read(name);
        uint32_t idx = uint32_t(dom[pos]) << 8 | dom[pos + 1];
        in.take(2);
        in.sum += idx;
        // An index outside the object's symbols is passed over, after its bytes have been counted.
        if (idx >= nsyms || dlen < 0) continue;
        symbol* v = vars[idx];
        if (v->flags & SYMF_ARRAY)
          symbol_recompute_strides(v, dlen);
        else if (v->flags & SYMF_STRING)
          v->size = dlen;
        if (dtype == 14 && !obj_st.single_byte && (v->flags & SYMF_STRING)) v->flags |= SYMF_TSS_STRING;
      }
    }
    // Whatever follows the empty name is consumed too, or the built-in names would be read from
    // the wrong place.
    if (pos != end) in.block(end - pos);
  }
  // 13. Built-ins: every name must be known, or the object is refused now.
  const uint8_t* ext = in.block(h[11]);
  std::vector<const char*> builtin_names;
  if (!ext || !texts(ext, h[11], h[10], &builtin_names)) return fail_read(name);
  for (size_t i = 0; i < builtin_names.size(); i++) {
    externals[i] = link_builtin_lookup(builtin_names[i]);
    if (!externals[i]) {
      process_fatal_error("(%s) undefined function", builtin_names[i]);
      return -1;
    }
  }
  // 14, 15. Constants and doubles.
  const uint8_t* pool = in.block(h[14]);
  const uint8_t* dtext = in.block(h[15]);
  std::vector<const char*> dtexts;
  if (!in.ok || !texts(dtext, h[15], h[16], &dtexts)) return fail_read(name);
  double* doubles = dtexts.empty() ? nullptr : static_cast<double*>(proc_alloc(p, int32_t(sizeof(double) * dtexts.size())));
  // Doubles are kept in the file as text and converted once here, in file order.
  for (size_t i = 0; i < dtexts.size(); i++) doubles[i] = al_atof(dtexts[i]);
  // Complete only now that the last section is read, so no earlier step can rely on it and each
  // does its own bounds checks. Bytes after the double texts are neither read nor counted.
  if (in.sum != stored) {
    process_fatal_error("(%s) corrupted tot_bytes: %d check_sum: %d", name, int32_t(in.sum), int32_t(stored));
    return -1;
  }
  // 16. DD_NAME symbols: the process's variables of those table fields.
  for (uint32_t i = 0; i < nsyms; i++) {
    symbol* v = vars[i];
    if (!v->flags) break;
    if (!(v->flags & SYMF_DD_NAME)) continue;
    symbol* field = mr_dict_table_record(p, v->name);
    if (!field) {
      process_fatal_error("Undefined symbol dd_name '%s'\n", v->name);
      return -1;
    }
    // Only the slot changes: code that uses index i reaches the table's field, while the symbol
    // made from the record remains in list.
    vars[i] = field;
    if ((dbg_flags & DBG_dbgobj) && (dbg_flags & DBG_dbgsym)) dump_symbol(field, "allocating (DD_NAME)", __FILE__, __LINE__);
  }
  // The code, checked whole against the tables before it can run.
  std::vector<uint32_t> entries, stops;
  r60_code c{code,         h[7],         pool,         h[14], uint32_t(dtexts.size()), uint32_t(builtin_names.size()),
             vars,         nsyms + made, functions.data(), uint32_t(functions.size())};
  // Has to follow the last change to vars and externals, because the code is checked against those
  // tables.
  if (code_verify_r60(c, name, path, &entries, &stops) != 0) return -1;
  // One allocation holds both lists: with 3 entries and 2 stops, stops begins at entries + 3. The
  // extra element keeps the size above 0 when both are empty.
  map->entries = static_cast<uint32_t*>(proc_alloc(p, int32_t(sizeof(uint32_t) * (entries.size() + stops.size() + 1))));
  if (!map->entries) return fail_read(name);
  std::copy(entries.begin(), entries.end(), map->entries);
  map->stops = map->entries + entries.size();
  std::copy(stops.begin(), stops.end(), map->stops);
  map->n_entries = uint32_t(entries.size());
  map->n_stops = uint32_t(stops.size());
  // 17. Storage, predefined values, the first frame, the registers.
  if (alloc_symbols(symbol_pool_alloc, list.data(), uint32_t(list.size()), name) != 0) return -1;
  work.clear();
  init_extern_values();
  cpu.variables = reinterpret_cast<void**>(vars);
  cpu.functions = nullptr;
  cpu.externals = externals;
  cpu.link = nullptr;
  cpu.ip = code;
  cpu.pool_start = pool;
  cpu.pool_end = pool + h[14];
  cpu.doubles = doubles;
  p->code_base = code;
  // The bottom frame has no caller, so its return address is simply the start of the code.
  adres_frame* f = cpu.adr_top;
  f->saved_string_top = cpu.str_top;
  f->return_ip = cpu.ip;
  f->call_target = code;
  f->link = nullptr;
  bind_predef_slots();
  if (dbg_flags & DBG_dbgobj)
    obj_log_text(obj_format("new process: session %s, object %s, pid %d\n", p->session, p->object, p->pid));
  *flags = h[5];
  return 0;
}

bool r60_code_entry(const process_record* p, uint32_t offset) {
  // False for a null process and for one without a map. The binary search depends on the lists
  // being sorted.
  const auto* m = p ? static_cast<const r60_code_map*>(p->r60_mode) : nullptr;
  return m && std::binary_search(m->entries, m->entries + m->n_entries, offset);
}

bool r60_code_stop(const process_record* p, uint32_t offset) {
  const auto* m = p ? static_cast<const r60_code_map*>(p->r60_mode) : nullptr;
  // The count is tested first, so the null stops of a still empty map is not searched.
  return m && m->n_stops && std::binary_search(m->stops, m->stops + m->n_stops, offset);
}
