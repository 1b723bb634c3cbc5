// Object links of a process: stacks, the main object's start, library
// objects linked on demand, cross-object calls, the symbols of a function
// on its entry, and the release of a process's objects.
#include "logic/mir/mir/mr_link.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_path.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"

// ---- hooks ----------------------------------------------------------------

builtin_fn link_builtin_lookup(const char* name) { return mr_sys_builtin_lookup(name); }

// Takes memory from the pool of whichever process is in proces_header, so that pointer must
// already name the process being set up. The size is narrowed to int32_t, so one request has to
// stay below 2 GiB.
static void* palloc(size_t n) { return proc_alloc(proces_header, int32_t(n)); }
// No constructor runs on the elements. Callers read fields they have not written, such as the hash
// buckets in object_attach_find or use_count in object_get, so this code depends on the pool
// handing out zeroed memory.
template <class T>
static T* palloc_array(size_t n) {
  return static_cast<T*>(palloc(n * sizeof(T)));
}


// Its address serves as the mark for "no name yet": function_symbol_names_from_table compares name
// pointers with it, not texts. A different empty literal in its place would break that test.
static const char k_empty[] = "";

// ---- stacks and attach records --------------------------------------------

// ---- the symbol stack, named as it grows ----

// A new stack names this many entries (two pages); then each step as many
// again as are named, up to the whole stack.
static constexpr int32_t k_stack_named_first = 46;
static const char k_no_name[] = "";

// A null sym_named means that the whole stack is named, and without a process there is no mark to
// keep; in both cases the limit is the true end of the stack.
symbol_stack_entry* cpu_stack_named_end() {
  symbol_stack_entry* n = proces_header ? proces_header->sym_named : nullptr;
  return n ? n : cpu.sym_base + SYMBOL_STACK_ENTRIES;
}

// Moves the sym_named mark up by doubling. With 46 entries named, reaching index 46 gives max(47,
// 92), so entries 46 to 91 are named and the next step goes to 184.
bool cpu_stack_reach(symbol_stack_entry* e) {
  symbol_stack_entry* end = cpu.sym_base + SYMBOL_STACK_ENTRIES;
  if (e >= end) return false;
  process_record* p = proces_header;
  // Covers the common case cheaply: the entry lies below the mark, or there is no mark because
  // nothing is left to name.
  if (!p || !p->sym_named || e < p->sym_named) return true;
  int64_t named = p->sym_named - cpu.sym_base;
  // The first operand of max matters when e lies beyond twice the named part (index 200 with 46
  // named gives 201), and on a new stack, where named is 0 and doubling would give nothing.
  symbol_stack_entry* to = cpu.sym_base + std::max<int64_t>(e + 1 - cpu.sym_base, 2 * named);
  if (to > end) to = end;
  for (symbol_stack_entry* c = p->sym_named; c < to; c++) c->inline_sym.name = k_no_name;
  // At the full size the mark becomes null, which the test above and cpu_stack_named_end both read
  // as "all named".
  p->sym_named = to == end ? nullptr : to;
  return true;
}

// The mark has to be set to the base first, since a null mark would read as a stack already named
// in full. The call then names entries 0 to 45.
void cpu_stack_start(process_record* p) {
  p->sym_named = cpu.sym_base;
  cpu_stack_reach(cpu.sym_base + k_stack_named_first - 1);
}

// Writes into `cpu` and the current process record, so the new process must be current. It has to
// run before object_link_create, which attaches the link to the list and hash made here.
void process_stacks_init(object_record* object) {
  process_record* p = proces_header;
  p->r60_mode = nullptr;
  p->code_base = nullptr;
  p->code_size = 0;
  p->variable_count = 0;
  if (p->domain[0]) mr_dict_load_domain_set(p->domain);
  cpu.line = 0;
  cpu.symbols = proc_symbol_hash_create(1999);
  cpu.objects = palloc_array<object_attach_list>(1);
  cpu.object_hash = palloc_array<object_attach_hash>(1);
  cpu.adr_base = cpu.adr_top = palloc_array<adres_frame>(ADRES_STACK_FRAMES);
  cpu.sym_base = cpu.sym_top = palloc_array<symbol_stack_entry>(SYMBOL_STACK_ENTRIES);
  // Needs cpu.sym_base from the line before, because the mark and the end of the stack are both
  // reckoned from it.
  cpu_stack_start(p);
  cpu.str_base = cpu.str_top = static_cast<char*>(palloc(STRING_STACK_SIZE));
  if (object->descriptor->object_flags & OBJF_PROFILE) cpu.flags |= CPUF_PROFILE;
}

// Sequence numbers that differ by a multiple of the bucket count share a chain: with 10 buckets,
// 3, 13 and 23 all fall into bucket 3. The full number is therefore compared on the way down.
object_attach* object_attach_find(const object_attach_hash* hash, uint32_t seq) {
  for (object_attach* a = hash->buckets[seq % OBJECT_HASH_BUCKETS]; a; a = a->hnext)
    if (a->seq == seq) return a;
  return nullptr;
}

// Attaching a link a second time returns the existing record and leaves the list and its count
// alone.
object_attach* object_attach_to_process(object_link* link, object_attach_list* list, object_attach_hash* hash) {
  if (object_attach* a = object_attach_find(hash, link->seq)) return a;
  object_attach* a = palloc_array<object_attach>(1);
  a->seq = link->seq;
  a->link = link;
  object_attach** head = &hash->buckets[link->seq % OBJECT_HASH_BUCKETS];
  a->hnext = *head;
  *head = a;
  // The list grows at its tail although the hash chain grows at its head. List order carries
  // meaning: setup_process_objects takes the first entry for the main object, and the library
  // searches take the first hit.
  if (list->last)
    list->last->next = a;
  else
    list->first = a;
  list->last = a;
  list->count++;
  return a;
}

// Walks n NUL-terminated texts of a section; false when one runs past it.
static bool section_texts(const object_record* r, int section, std::vector<const char*>* out) {
  // For the bytes "ab", NUL, "c", NUL and a count of 2, pos goes 0, 3, 5. The texts put into out
  // point into the section itself and stay valid as long as the object's data. On a false return,
  // out keeps the texts found so far.
  uint32_t size = 0;
  const uint8_t* p = object_section(r, section, &size);
  uint32_t n = r->descriptor->section_count[section];
  uint32_t pos = 0;
  for (uint32_t i = 0; i < n; i++) {
    // The search is limited to the bytes left, so a text without its NUL, or a count larger than
    // the texts present, ends the walk instead of reading past the section. A missing section
    // fails the same way unless the count is 0.
    const void* nul = p ? std::memchr(p + pos, 0, size - pos) : nullptr;
    if (!nul) return false;
    out->push_back(reinterpret_cast<const char*>(p + pos));
    pos = uint32_t(static_cast<const uint8_t*>(nul) - p) + 1;
  }
  return true;
}

// Makes the link and attaches it, but leaves the variable, function and built-in tables to
// setup_process_objects, which must follow before code of the object runs.
object_link* object_link_create(object_record* object) {
  process_record* p = proces_header;
  object_link* l = palloc_array<object_link>(1);
  // The name is borrowed from the object record, not copied.
  l->name = object->name.c_str();
  l->object = object;
  // This is the use that process_release_objects later gives back through object_release; the two
  // must stay paired.
  object->use_count++;
  l->seq = p->object_counter++;
  if (object->descriptor->object_flags & OBJF_NAMES) l->symbol_names = proc_symbol_hash_create(1999);
  std::vector<const char*> libs;
  section_texts(object, OBJS_LIBRARIES, &libs);  // verified when the object was read
  l->lib_count = uint32_t(libs.size());
  // Two more slots than libraries: one for the object itself at index 0 and one for the closing
  // null. Three libraries take five slots, with the names at 1 to 3.
  l->lib_names = palloc_array<const char*>(libs.size() + 2);
  l->lib_links = palloc_array<object_link*>(libs.size() + 2);
  l->lib_names[0] = l->name;
  l->lib_links[0] = l;
  for (size_t i = 0; i < libs.size(); i++) l->lib_names[i + 1] = libs[i];
  // Attached before set-up, since setup_process_objects recognises the main object by finding its
  // link at the head of this list.
  object_attach_to_process(l, cpu.objects, cpu.object_hash);
  return l;
}

// Works because symbols live outside the object's data, so an address inside section 4 can mean
// just an unmade record. The end address itself is excluded, and an object without the section
// gives false.
bool link_entry_is_record(const object_link* link, const void* entry) {
  uint32_t size = 0;
  const uint8_t* p = object_section(link->object, OBJS_SYMBOLS, &size);
  const uint8_t* e = static_cast<const uint8_t*>(entry);
  return p && e >= p && e < p + size;
}

// ---- symbol records -------------------------------------------------------

// Decodes a verified record into a fresh symbol. Array pairs are laid out in
// work (owned by the caller until alloc_symbols has moved them).
static symbol* make_symbol(const uint8_t* rec, size_t avail, std::vector<std::unique_ptr<int32_t[]>>* work,
                           const char** name_out) {
  object_symbol_info info;
  if (!read_symbol_record(rec, avail, &info)) {
    process_fatal_error("Illegal symbol record");  // the reader refuses such objects
    return nullptr;
  }
  symbol* s = NEW_SYMBOL(proces_header);
  s->flags = info.flags;
  if ((info.flags & SYMF_ARRAY) && !(info.flags & SYMF_DD_NAME) && info.ndims) {
    uint32_t counts[OBJ_MAX_DIMS];
    // The record lists its dimensions from last to first, while counts runs from first to last.
    // Record dimensions 5, 3 become counts 3, 5.
    for (uint32_t i = 0; i < info.ndims; i++) counts[i] = info.dims[info.ndims - 1 - i];
    // Two integers per dimension, held on the heap until alloc_symbols moves them into their final
    // place. The vector may grow meanwhile, but the arrays it owns do not move, so the symbol's
    // pointer stays good.
    work->push_back(std::make_unique<int32_t[]>(2 * info.ndims));
    int32_t* area = work->back().get();
    if (!symbol_dims_from_counts(s, counts, int(info.ndims), &area, 1)) {
      process_fatal_error("Illegal array dimensions of symbol record");
      return nullptr;
    }
  } else if (info.flags & SYMF_STRING) {
    // A plain string is treated as having one dimension, its length; dims_last_first relies on the
    // same view.
    s->size = int32_t(info.size);
    s->ndims = 1;
  }
  if (name_out) {
    // The name, when there is one, starts right behind the record. It is accepted only if its NUL
    // lies within the bytes left; otherwise the caller gets the shared empty name.
    const uint8_t* n = rec + info.length;
    size_t left = avail - info.length;
    *name_out = left && std::memchr(n, 0, left) ? reinterpret_cast<const char*>(n) : k_empty;
  }
  return s;
}

symbol* link_make_symbol(const uint8_t* rec, size_t avail, std::vector<std::unique_ptr<int32_t[]>>* work) {
  return make_symbol(rec, avail, work, nullptr);
}

// The name following a record, and the record's length.
static const char* record_name(const uint8_t* rec, size_t avail, uint32_t* length) {
  object_symbol_info info;
  // On an unreadable record the length is left untouched. setup_process_objects presets it to 1 so
  // that its walk still moves forward.
  if (!read_symbol_record(rec, avail, &info)) return k_empty;
  *length = info.length;
  const uint8_t* n = rec + info.length;
  size_t left = avail - info.length;
  return left && std::memchr(n, 0, left) ? reinterpret_cast<const char*>(n) : k_empty;
}

// Sizes of a symbol from its last dimension to its first.
static std::vector<int64_t> dims_last_first(const symbol* s) {
  std::vector<int64_t> out;
  if ((s->flags & SYMF_ARRAY) && s->ndims > 0 && s->dims.pairs) {
    // dims.pairs points just past the last pair, so the pairs are read backwards and the size is
    // the second integer of each. With two dimensions, i = 1 reads pairs[-1], the last one, and i
    // = 2 reads pairs[-3].
    for (int i = 1; i <= s->ndims; i++) out.push_back((s->dims.pairs - 2 * i)[1]);
  } else if (s->flags & SYMF_STRING) {
    out.push_back(s->size);
  }
  return out;
}

// Compares an external that the process already has with the record of a library that wants to
// share it. Answers 0 when they fit and 1 after writing the reason to the message log; raising the
// fatal error is left to the caller.
int dll_external_check(const symbol* existing, const uint8_t* record, size_t avail) {
  object_symbol_info info;
  if (!read_symbol_record(record, avail, &info)) return 1;
  if (info.flags & SYMF_DD_NAME) return 0;
  const uint32_t kinds = SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_ARRAY | SYMF_EXTERN | SYMF_TSS_STRING;
  const char* name = existing->name;
  // The exclusive or leaves the bits in which the two differ, and the mask drops flags that do not
  // affect the layout or kind compared here.
  if ((info.flags ^ existing->flags) & kinds) {
    proc_message(3, "Load DLL: Incompatible types in link external '%s'", name);
    // The first text is copied before symbol_flag_names is called again, so the message stays
    // right even if that function reuses a buffer.
    std::string mine = symbol_flag_names(info.flags);
    proc_message(3, "Flags %s expected %s\n", mine.c_str(), symbol_flag_names(existing->flags));
    return 1;
  }
  int32_t nrec = (info.flags & SYMF_ARRAY) ? int32_t(info.ndims) : (info.flags & SYMF_STRING) ? 1 : 0;
  std::vector<int64_t> have = dims_last_first(existing);
  if (nrec != int32_t(have.size())) {
    proc_message(3, "Load DLL: Incompatible array dimensions in link external '%s'", name);
    proc_message(3, "No of array dimensions %d expected %d\n", nrec, int(have.size()));
    return 1;
  }
  // For a based variable the number of dimensions has to agree but their sizes may differ.
  if (info.flags & SYMF_BASED) return 0;
  // Both sides run from the last dimension to the first, so the subscript number in the message
  // counts from the last one: "Subscripts 1" is the rightmost dimension.
  for (int32_t i = 0; i < nrec; i++) {
    int64_t rec_size = (info.flags & SYMF_ARRAY) ? info.dims[i] : info.size;
    if (rec_size != have[size_t(i)]) {
      proc_message(3, "Load DLL: Incompatible array subscripts in link external '%s'", name);
      proc_message(3, "Load DLL: Subscripts %d, source %d, external %d", int(i + 1), int(have[size_t(i)]),
                   int(rec_size));
      return 1;
    }
  }
  return 0;
}

// ---- set-up ---------------------------------------------------------------

static void function_symbol_names_from_table(object_link* l, uint32_t count) {
  for (const function_record* f : l->object->functions)
    for (const function_record* g = f; g; g = g->next)
      if (g->fsym < count && l->functions[g->fsym].name == k_empty) l->functions[g->fsym].name = g->name;
}

// Works in a fixed order: tables, externals with their storage, function symbols, built-ins, then
// constants. Other variables stay record addresses until load_function_symbols makes them on a
// function's entry.
int setup_process_objects(object_record* object, object_link* link) {
  process_record* p = proces_header;
  const object_descriptor* d = object->descriptor.get();
  bool main = cpu.objects->first && cpu.objects->first->link == link;
  // process_fatal_error returns to its caller, so errors raised further down do not stop this
  // function. The flags noted here are compared at the end to turn such an error into -1.
  uint32_t fatal_before = cpu.flags & (CPUF_INIT_FATAL | CPUF_FATAL_PENDING);
  if (dbg_flags & DBG_dbgobj)
    obj_log_text(obj_format("new process: session %s, object %s, pid %d\n", p->session, object->name.c_str(), p->pid));
  obj_st.byte_sum = 0;
  uint32_t nvars = d->section_count[OBJS_SYMBOLS];
  uint32_t nfuncs = d->section_count[OBJS_FUNCTION_SYMBOLS];
  uint32_t next = d->section_count[OBJS_EXTERNALS];
  // The extra element keeps each request above zero bytes when the section is empty.
  link->variables = palloc_array<void*>(nvars + 1);
  link->functions = palloc_array<function_symbol>(nfuncs + 1);
  link->externals = palloc_array<builtin_fn>(next + 1);
  uint32_t code_size = 0;
  link->code_base = object_section(object, OBJS_CODE, &code_size);
  // Registers are loaded here for the main object alone. A library is set up while another object
  // is running, and its tables reach `cpu` through link_make_current when it is entered.
  if (main) {
    cpu.variables = link->variables;
    cpu.functions = link->functions;
    cpu.externals = link->externals;
    cpu.ip = link->code_base;
    p->code_base = link->code_base;
    p->code_size = code_size;
    p->variable_count = nvars;
  }

  std::vector<symbol*> list;
  // Reserves capacity only. The object's own hint is capped by the number of variables, so an
  // overly large hint costs no memory; the 44 leaves room for the predefined externals added
  // below.
  list.reserve(std::min<size_t>(size_t(44) + d->variable_reserve, size_t(nvars) + 44));
  std::vector<std::unique_ptr<int32_t[]>> work;
  uint32_t size4 = 0;
  const uint8_t* sec4 = object_section(object, OBJS_SYMBOLS, &size4);
  bool names = d->object_flags & OBJF_NAMES;
  uint32_t pos = 0;
  for (uint32_t i = 0; i < nvars; i++) {
    const uint8_t* rec = sec4 + pos;
    size_t avail = size4 - pos;
    uint32_t f = symbol_code_flags(rec[0]);
    uint32_t length = 1;
    const char* name = record_name(rec, avail, &length);
    bool has_name = names || (f & SYMF_EXTERN);
    // Externals are made now because they are shared by name across the objects of the process.
    // Locals, arguments, dictionary names and tables keep their record address for the time being.
    if ((f & SYMF_EXTERN) && !(f & (SYMF_DD_NAME | SYMF_TABLE))) {
      // The main object makes its own symbols without a look-up. A library first searches the
      // process's symbols, and on a match its entry points at the same symbol, so both objects
      // work on one variable.
      symbol* existing = main ? nullptr : find_symbol(name);
      if (existing && (existing->flags & SYMF_EXTERN)) {
        // The entry is bound even after a mismatch, as the fatal error returns here; the changed
        // flags make the whole set-up answer -1.
        if (dll_external_check(existing, rec, avail)) {
          process_fatal_error("Dynamic Link failure external symbol '%s' in DLL object '%s'", name, link->name);
        }
        link->variables[i] = existing;
      } else {
        symbol* s = make_symbol(rec, avail, &work, nullptr);
        if (!s) break;
        s->name = name;
        hash_insert(cpu.symbols, s);
        list.push_back(s);
        link->variables[i] = s;
      }
    } else {
      link->variables[i] = const_cast<uint8_t*>(rec);
    }
    // A name is stored only for externals or when the object keeps names, and skipping it wrongly
    // would misplace every later record. A record of 6 bytes named "total" advances pos by 6 + 5 +
    // 1 = 12.
    pos += length + (has_name ? uint32_t(std::strlen(name)) + 1 : 0);
    if (pos > size4) break;  // verified objects never get here
  }
  if (main) {
    size_t have = list.size();
    // Opens 44 slots for init_extern_ptr to fill, then cuts the list to the number it reports, so
    // that alloc_symbols sees no unused slots.
    list.resize(have + 44);
    list.resize(have + init_extern_ptr(list.data() + have, 44));
  }
  // Gives all collected symbols their storage in one go and moves the array pairs out of work,
  // which is why work may be cleared only after it.
  if (alloc_symbols(symbol_pool_alloc, list.data(), uint32_t(list.size()), object->name.c_str()) != 0) return -1;
  work.clear();
  if (main) {
    init_extern_values();
    // Fills the bottom frame of the address stack for the main function, which no call instruction
    // sets up.
    adres_frame* f = cpu.adr_top;
    f->saved_string_top = cpu.str_top;
    f->return_ip = cpu.ip;
    f->call_target = link->code_base;
    f->link = link;
  }
  bind_predef_slots();

  uint32_t size6 = 0;
  const uint8_t* sec6 = object_section(object, OBJS_FUNCTION_SYMBOLS, &size6);
  // Function names are kept for profiling too, unlike variable names; using the other flag test
  // here would misread the section.
  bool fnames = d->object_flags & (OBJF_NAMES | OBJF_PROFILE);
  pos = 0;
  for (uint32_t i = 0; i < nfuncs && pos + 5 <= size6; i++) {
    object_function_symbol_info fs;
    function_symbol* e = &link->functions[i];
    // Name and index are set before the record is read, so an entry whose record turns out
    // unreadable still has both.
    e->name = k_empty;
    e->index = i;
    if (!read_function_symbol(sec6 + pos, size6 - pos, &fs)) break;
    pos += 5;
    e->flags = fs.flags;
    e->library = fs.library_index;
    // An entry without usable code here keeps a null code pointer, and link_dll_function takes
    // that as the sign to search for it in other objects.
    if (fs.code_offset && fs.code_offset < code_size) {
      e->code = link->code_base + fs.code_offset;
      e->link = link;
    }
    // Externals carry their name in any case, since they are found in other objects by name. The 5
    // bytes of a record plus "calc" and its NUL move pos by 10 in all.
    if (fnames || (fs.flags & SYMF_EXTERN)) {
      const void* nul = std::memchr(sec6 + pos, 0, size6 - pos);
      if (!nul) break;
      e->name = reinterpret_cast<const char*>(sec6 + pos);
      pos = uint32_t(static_cast<const uint8_t*>(nul) - sec6) + 1;
    }
  }
  // Without stored names, the object's function records supply them through their symbol number.
  // Entries that already have a name keep it.
  if (!fnames) function_symbol_names_from_table(link, nfuncs);

  std::vector<const char*> builtins;
  section_texts(object, OBJS_EXTERNALS, &builtins);
  // The index is the one the code uses, so the order of the section must be kept. The loop goes on
  // after an unknown name, so that each missing function is reported.
  for (size_t i = 0; i < builtins.size(); i++) {
    link->externals[i] = mr_sys_builtin_lookup(builtins[i]);
    if (!link->externals[i]) process_fatal_error("(%s) undefined function", builtins[i]);
  }

  uint32_t size8 = 0;
  link->pool_start = object_section(object, OBJS_POOL, &size8);
  link->pool_end = link->pool_start ? link->pool_start + size8 : nullptr;
  std::vector<const char*> texts;
  // Doubles are stored as text and converted once here; the code then uses them by index.
  if (d->section_count[OBJS_DOUBLES] && section_texts(object, OBJS_DOUBLES, &texts)) {
    link->doubles = palloc_array<double>(texts.size());
    for (size_t i = 0; i < texts.size(); i++) link->doubles[i] = al_atof(texts[i]);
  }
  if (main) {
    cpu.pool_start = link->pool_start;
    cpu.pool_end = link->pool_end;
    cpu.doubles = link->doubles;
  }
  uint32_t fatal_now = cpu.flags & (CPUF_INIT_FATAL | CPUF_FATAL_PENDING);
  return fatal_now != fatal_before ? -1 : 0;
}

// ---- main object and libraries -------------------------------------------

int link_resolve_session(const char* name, std::string* object_name) {
  process_record* p = proces_header;
  *object_name = name;
  if (!al_path_last_sep(name)) {
    int looked = mr_dict_lookup_session(p, name);
    if (looked < 0) {
      Log_mesg(LOG_HERE, p->session, LOG_FILE, "no permission for '%s'", name);
      proc_message(4, "no permission for '%s'", name);
      return -1;
    }
    // A positive answer means the dictionary has put the object's name into the process record,
    // from where it is taken. On 0 the session code itself serves as the object name.
    if (looked > 0) *object_name = p->object;
  } else {
    // The full path stays in object_name for loading; the record gets the base name, cut to the
    // size of its fields.
    std::snprintf(p->object, sizeof p->object, "%s", al_basename(name));
    std::snprintf(p->session, sizeof p->session, "%s", al_basename(name));
  }
  return 0;
}

// The order of the steps matters: the object must be known before the stacks, whose set-up reads
// its flags, and the stacks must exist before the link is made. An object already in the cache is
// used without loading.
int start_main_object(const char* name, uint32_t* flags) {
  std::string object_name;
  if (link_resolve_session(name, &object_name) < 0) return -1;
  object_record* r = object_find(object_name.c_str());
  if (!r) {
    int err = -1;
    r = object_load(object_name.c_str(), &err, false, nullptr, nullptr, false);
    if (!r) return err;
  }
  process_stacks_init(r);
  object_link* l = object_link_create(r);
  if (setup_process_objects(r, l) != 0) return -1;
  // Set last, after a successful set-up; the other registers of the main object were loaded by
  // setup_process_objects.
  cpu.link = l;
  *flags = r->descriptor->object_flags;
  return 0;
}

object_link* process_find_linked_object(const char* name) {
  // The list does not exist until process_stacks_init has run, so an earlier call finds nothing.
  if (!cpu.objects) return nullptr;
  for (object_attach* a = cpu.objects->first; a; a = a->next)
    if (a->link && std::strcmp(a->link->name, name) == 0) return a->link;
  return nullptr;
}

// Returns the one link this process has for a library, making it on first use. Null stands for an
// empty name, a refused permission, a failed load or a failed set-up.
object_link* object_get(const char* name, bool quiet) {
  if (!name || !name[0] || !cpu.objects) return nullptr;
  // Asked before the look-up, so a permission that is refused also hides an object already linked.
  if (!mr_dict_lib_permission(name)) {
    if (!quiet) proc_message(3, "no permission for '%s'", name);
    return nullptr;
  }
  // Reusing the link keeps one set of variables per object and process; a second link would split
  // the library's state.
  if (object_link* l = process_find_linked_object(name)) {
    l->use_count++;
    return l;
  }
  object_record* r = object_find(name);
  if (!r) {
    int err = -1;
    r = object_load(name, &err, quiet, nullptr, nullptr, false);
    if (!r) return nullptr;
  }
  object_link* l = object_link_create(r);
  if (setup_process_objects(r, l) != 0) return nullptr;
  l->use_count++;
  return l;
}

// Names compare by their first bytes as signed characters, then in byte order.
static int function_name_cmp(const char* a, const char* b) {
  // Bytes from 0x80 up count as negative: 0xE4 is -28 and sorts before 'a' (97), though strcmp
  // would put it after. The binary search below works only if the function table is sorted by this
  // same rule.
  signed char ca = static_cast<signed char>(a[0]), cb = static_cast<signed char>(b[0]);
  if (ca != cb) return ca < cb ? -1 : 1;
  return std::strcmp(a, b);
}

// Binary search over the object's functions, which must be in the order of function_name_cmp. Null
// arguments and unknown names give null.
const function_record* object_find_function(const object_record* object, const char* name) {
  if (!object || !name) return nullptr;
  size_t lo = 0, hi = object->functions.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = function_name_cmp(object->functions[mid]->name, name);
    if (c == 0) return object->functions[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The function symbol that a target link's function record points at.
static bool hit(object_link* target, const char* name, function_symbol* f) {
  if (!target) return false;
  // The record gives just a symbol number; the code address comes from the target link's own
  // table, so the target must have been set up.
  const function_record* r = object_find_function(target->object, name);
  if (!r || r->fsym >= target->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS]) return false;
  const function_symbol& t = target->functions[r->fsym];
  // A target that has no code for the function, for instance because it imports the name itself,
  // does not count as a hit and the search goes on.
  if (!t.code) return false;
  f->code = t.code;
  f->link = target;
  return true;
}

static bool search_libs(object_link* l, function_symbol* f, bool preloaded) {
  for (object_attach* a = l->libs.first; a; a = a->next)
    if (bool(a->preloaded) == preloaded && hit(a->link, f->name, f)) return true;
  return false;
}

// Resolves a call into another object and makes that object current. The first hit wins, in this
// order: preloaded libraries, every object of the process when cpu.libcall is set, the library
// named by the symbol, the link's own list, then the other loaded libraries.
int link_dll_function(function_symbol* f) {
  process_record* p = proces_header;
  object_link* l = cpu.link;
  // A symbol with a code address was resolved before, so the search runs once per symbol and later
  // calls go straight to the switch.
  object_link* target = f->code ? f->link : nullptr;
  if (!target && l) {
    bool found = search_libs(l, f, true);
    if (!found && cpu.libcall)
      for (object_attach* a = cpu.objects->first; a && !found; a = a->next) found = hit(a->link, f->name, f);
    if (!found && f->library && f->library <= l->lib_count) {
      // The link is kept in lib_links, so a library is fetched once. If object_get fails the slot
      // stays null and a later call tries again.
      if (!l->lib_links[f->library]) l->lib_links[f->library] = object_get(l->lib_names[f->library], false);
      found = hit(l->lib_links[f->library], f->name, f);
    }
    // Starts at 0, the calling object itself, and then links each listed library in turn until one
    // has the function. Libraries behind the hit are not loaded.
    for (uint32_t k = 0; !found && k <= l->lib_count; k++) {
      if (!l->lib_links[k]) l->lib_links[k] = object_get(l->lib_names[k], false);
      found = hit(l->lib_links[k], f->name, f);
    }
    if (!found) found = search_libs(l, f, false);
    if (found) target = f->link;
  }
  // Even a resolved function is not entered once the process is stopping for the debugger or has
  // ended; such a call takes the error path below.
  if (target && !(cpu.flags & CPUF_DEBUG_STOP) && p->state != P_TERM) {
    link_make_current(target);
    return 0;
  }
  process_fatal_error("Dynamic Link failure function '%s'", f->name ? f->name : "");
  return -1;
}

// ---- function entry -------------------------------------------------------

bool load_function_symbols(object_link* link, uint32_t index) {
  // Turns the records that a function refers to into symbols, group by group: arguments, locals,
  // externals. Errors set ok to false without ending the loop, so one pass reports them all.
  const object_descriptor* d = link->object->descriptor.get();
  // An index outside the table means there is nothing to load and counts as success; false is
  // reserved for a raised fatal error.
  if (index >= d->section_count[OBJS_FUNCTION_SYMBOLS]) return true;
  const uint8_t* code = link->functions[index].code;
  uint32_t code_size = 0;
  const uint8_t* base = object_section(link->object, OBJS_CODE, &code_size);
  // Code offset 0 reads as "no code", yet the main function starts there:
  // its entry at the code base names it by its function number.
  if (!code && base && code_size >= 7 && base[0] == OP_SUB_TEXT && al_get_be16(base + 5) == index) code = base;
  if (!code || code < base || code + 5 > base + code_size) return true;
  // Other opcodes at the entry have no parameter block, so there are no symbols to make.
  if (code[0] != OP_SUB_TEXT && code[0] != OP_SUB_LINK) return true;
  // The block lies in the code or in section 3, as the loader checked.
  uint32_t listed = 0;
  const uint8_t* b = object_param_block(link->object, uint32_t(code - base), &listed);
  if (!b) {
    process_fatal_error("Illegal parameter block of function '%s'", link->functions[index].name);
    return false;
  }
  // The block opens with a one-byte and two big-endian two-byte counts, followed by the variable
  // numbers from b + 5. The bytes 02 00 01 00 00 mean two arguments, one local and no externals,
  // with numbers at b + 5, b + 7 and b + 9.
  uint32_t na = b[0], nl = al_get_be16(b + 1), ne = al_get_be16(b + 3);
  bool ok = true;
  bool trace = (dbg_flags & (DBG_dbgobj | DBG_dbgsym)) == (DBG_dbgobj | DBG_dbgsym) && mr_opt.trace_level >= 2;
  uint32_t nvars = d->section_count[OBJS_SYMBOLS];
  uint32_t size4 = 0;
  const uint8_t* sec4 = object_section(link->object, OBJS_SYMBOLS, &size4);
  bool names = d->object_flags & OBJF_NAMES;
  std::vector<symbol*> list;
  std::vector<std::unique_ptr<int32_t[]>> work;
  const char* groups[3] = {"\tallocating function arguments %d\n", "\tallocating function locals %d\n",
                           "\tallocating function externals %d\n"};
  uint32_t counts[3] = {na, nl, ne};
  uint32_t at = 0;
  for (int g = 0; g < 3; g++) {
    if (trace && counts[g]) obj_log_text(obj_format(groups[g], int(counts[g])));
    for (uint32_t k = 0; k < counts[g]; k++, at++) {
      // The top bit of an argument's entry is not part of its number: 0x8003 names variable 3.
      // Locals and externals use all 16 bits.
      uint32_t v = al_get_be16(b + 5 + 2 * at) & (g == 0 ? 0x7fff : 0xffff);
      // An entry that is already a symbol is left alone. This keeps externals made at set-up, and
      // variables that another function made first, from being made twice.
      if (v >= nvars || !link_entry_is_record(link, link->variables[v])) continue;
      const uint8_t* rec = static_cast<const uint8_t*>(link->variables[v]);
      size_t avail = size4 - size_t(rec - sec4);
      uint32_t f = symbol_code_flags(rec[0]);
      const char* name = nullptr;
      symbol* s = nullptr;
      if (g == 2 && (f & SYMF_EXTERN) && !(f & SYMF_DD_NAME)) {
        uint32_t length;
        name = record_name(rec, avail, &length);
        symbol* e = find_symbol(name);
        if (e && (e->flags & SYMF_EXTERN)) {
          // The process already has this external, so the entry shares it and no storage is asked
          // for.
          link->variables[v] = e;
          continue;
        }
        s = make_symbol(rec, avail, &work, nullptr);
        if (!s) {
          ok = false;
          continue;
        }
        s->name = name;
        hash_insert(cpu.symbols, s);
      } else if (g == 2 && (f & SYMF_DD_NAME)) {
        uint32_t length;
        name = record_name(rec, avail, &length);
        symbol* t = mr_dict_table_record(proces_header, name);
        if (!t) {
          process_fatal_error("Undefined symbol dd_name '%s'\n", name);
          ok = false;
          continue;
        }
        // The symbol belongs to the dictionary side, so it stays out of the list and alloc_symbols
        // does not touch it.
        link->variables[v] = t;
        continue;
      } else {
        s = make_symbol(rec, avail, &work, (names || (f & SYMF_EXTERN)) ? &name : nullptr);
        if (!s) {
          ok = false;
          continue;
        }
        // Names of arguments and locals go into the link's own hash, not cpu.symbols, so equal
        // names in two objects do not meet.
        if (names && name) {
          s->name = name;
          if (link->symbol_names) hash_insert(link->symbol_names, s);
        }
      }
      if (trace) dump_symbol(s, "reading", __FILE__, __LINE__);
      link->variables[v] = s;
      list.push_back(s);
    }
  }
  // Storage comes after the loop, for all new symbols at once, while work still holds their array
  // pairs. It runs even when a record failed, for the symbols already entered in the table.
  if (alloc_symbols(symbol_pool_alloc, list.data(), uint32_t(list.size()), link->name) != 0) ok = false;
  return ok;
}

// ---- release --------------------------------------------------------------

int process_release_objects(process_record* p) {
  // While a process is current its saved registers may be out of date, so the live list in `cpu`
  // counts. A process that has no list yet has nothing to give back.
  object_attach_list* l = p == proces_header ? cpu.objects : p->regs.objects;
  if (!l) return 0;
  for (object_attach* a = l->first; a; a = a->next) {
    if (a->link && a->link->object) {
      object_record* r = a->link->object;
      a->link->object = nullptr;
      object_release(r);
    }
  }
  return 0;
}
