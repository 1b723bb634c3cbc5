// Object links: what one process needs to run one loaded object (its
// variable table, function symbols, built-in table, constants and doubles),
// the process's stacks, the start of the main object, the linking of library
// objects on demand, cross-object calls and the symbols of a function.
//
// Ownership: links, attach records, tables and stacks come from the pool of
// the process they belong to and die with it. Each link holds one use of its
// object_record (object cache); process_release_objects gives them back.
//
// Variable-table entries start as the address of the symbol record inside
// the object's data (section 4) and turn into a `symbol*` once the symbol is
// made; link_entry_is_record tells the two apart by address. They never turn
// back. Function symbols are resolved once and keep their target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_proc.h"

struct object_link;

// One entry of a process's (or a link's library) object list.
struct object_attach {
  uint32_t seq;          // the link's sequence number (hash key)
  object_link* link;
  uint8_t preloaded;
  object_attach* next;   // list order
  object_attach* hnext;  // hash chain
};
inline constexpr int OBJECT_HASH_BUCKETS = 10;
struct object_attach_list {
  object_attach* first;
  object_attach* last;
  uint32_t count;
};
struct object_attach_hash {
  object_attach* buckets[OBJECT_HASH_BUCKETS];
};

// What the interpreter's short call needs of a release-61 entry (SUB_TEXT),
// decoded from its parameter block once, when the function's symbols load:
// with `fast` set the entry has at most FN_ENTRY_PARAMS parameters, none by
// reference, and params holds their variable numbers in host order.
inline constexpr int FN_ENTRY_PARAMS = 4;
struct function_entry {
  uint8_t fast;
  uint8_t nparams;
  uint16_t params[FN_ENTRY_PARAMS];
};

struct function_symbol {
  const char* name;
  uint32_t flags;
  const uint8_t* code;  // null: not resolved
  intptr_t activations;  // the interpreter's count of its running activations
  uint16_t library;     // entry of the library-name array; 0 none
  bool by_value;        // interpreter: since its symbols loaded, an entry with no parameter by reference
  function_entry entry;  // interpreter: since its symbols loaded
  object_link* link;    // link that holds the code
  uint32_t index;       // entry of its table
};
static_assert(sizeof(function_symbol) == 64, "a function symbol is indexed by a shift");

// The interpreter's count of a function's running activations; a jump that
// pops a frame takes one off too.
inline intptr_t& function_activations(function_symbol* f) { return f->activations; }

// The flag the interpreter adds to a function symbol's at its first entry.
enum : uint32_t { FSYM_SYMBOLS_LOADED = 0x8000 };
// Fills f's by_value (the entry has no parameter by reference: its return
// has nothing to copy back) and entry from the verified release-61 entry at
// code; anything else sets neither. Called once, when f's symbols load.
void function_entry_decode(function_symbol* f, const uint8_t* code);

struct object_link {
  const char* name;
  object_record* object;
  void** variables;            // section 4 count entries: record address or symbol*
  function_symbol* functions;  // section 6 count entries
  const uint8_t* code_base;
  const uint8_t* pool_start;
  const uint8_t* pool_end;
  double* doubles;
  builtin_fn* externals;       // section 7 count entries; null: unknown name
  object_attach_list libs;     // libraries loaded with load_dll, in search order
  object_attach_hash lib_hash;
  uint32_t seq;
  int32_t use_count;           // object_get calls that returned this link
  const char** lib_names;      // [0] own name, [1..n] section 1, null-ended
  object_link** lib_links;     // [0] this link, [1..n] null until linked
  uint32_t lib_count;          // n
  void* spare;
  hash_table* symbol_names;    // when the object keeps names
};

// The built-in table lies above the linker (mr_sys_builtin_lookup,
// mr_hooks.h); until it is set up every name is unknown.
// The look-up: the function of a built-in name, or null.
builtin_fn link_builtin_lookup(const char* name);
// A fresh symbol of the current process from a verified symbol record (no
// storage yet); array pairs are laid out in work, which the caller keeps
// until alloc_symbols has moved them. Null after a fatal error.
symbol* link_make_symbol(const uint8_t* rec, size_t avail, std::vector<std::unique_ptr<int32_t[]>>* work);

// Session codes, library permissions, table records and domain sets come
// from the session and data dictionaries (mr_dict_lookup_session and the
// others in mr_hooks.h); without them a session code names its object,
// every library is allowed, and there are no table records or domain sets.
// The main object's set-up makes the predefined externals (mr_extvar.h).

// Makes link's object the current one: the registers of its tables and
// constants, and the current process's code base. The one way to switch
// objects (calls, returns, jumps to a retry point). O(1).
inline void link_make_current(object_link* link) {
  cpu.link = link;
  cpu.variables = link->variables;
  cpu.functions = link->functions;
  cpu.pool_start = link->pool_start;
  cpu.pool_end = link->pool_end;
  cpu.doubles = link->doubles;
  cpu.externals = link->externals;
  if (proces_header) proces_header->code_base = link->code_base;
}

// Fresh stacks, symbol hash and object list for the current process.
void process_stacks_init(object_record* object);
// The symbol stack of the current process up to and including entry e is
// ready to be written: its entries' inline symbols name the empty text. A
// process's stack is named in steps as it grows, so that an idle process
// touches only the pages it uses; whatever writes an entry above the top
// calls this first. False when e lies past the stack. O(1) but for the
// entries it names.
bool cpu_stack_reach(symbol_stack_entry* e);
// One past the last entry that pushes may fill without naming more.
symbol_stack_entry* cpu_stack_named_end();
// A new symbol stack of p (p current, cpu.sym_base set): its first
// entries are named, the others as it grows.
void cpu_stack_start(process_record* p);
object_link* object_link_create(object_record* object);
object_attach* object_attach_to_process(object_link* link, object_attach_list* list, object_attach_hash* hash);
object_attach* object_attach_find(const object_attach_hash* hash, uint32_t seq);
// Fills the link; the first link of the process is the main one and loads
// the registers and the first frame. 0, or -1 after a fatal error.
int setup_process_objects(object_record* object, object_link* link);
// 0, -1, or -2 (not this object format). *flags gets the object_flags.
// A name without a path separator is a session code (the session
// dictionary may refuse it: "no permission", -1, or name its object); a
// path names the object, whose base name becomes the process's object and
// session. 0 with the object's name.
int link_resolve_session(const char* name, std::string* object_name);
int start_main_object(const char* name, uint32_t* flags);
object_link* object_get(const char* name, bool quiet);
object_link* process_find_linked_object(const char* name);
const function_record* object_find_function(const object_record* object, const char* name);
int link_dll_function(function_symbol* f);
// Makes the symbols of a function's arguments, locals and externals on its
// first entry, from its parameter block in the code or in section 3. False
// after a fatal error (a variable that could not be made); the entry must
// then bind nothing.
bool load_function_symbols(object_link* link, uint32_t function_index);
int dll_external_check(const symbol* existing, const uint8_t* record, size_t avail);
// True while a variable-table entry is still a record of section 4.
bool link_entry_is_record(const object_link* link, const void* entry);
// Gives every object link's use of its object back and clears the links'
// object pointers, so that a second call gives nothing back twice. For
// the current process the list in cpu is used, else the saved registers. 0.
int process_release_objects(process_record* p);
