// Compiled objects, release 61: the file layout, the decoded header
// (`object_descriptor`), the symbol type-code table, the summing readers and
// the reader/verifier that turns the bytes of an object file into an
// `object_record`.
//
// The reader works on a byte buffer that holds the whole file. Every offset,
// size and count comes from the file and is checked against the file and the
// section sizes before it is used: a file that lies is refused with the
// "Corrupted Object header" fault, never read past. The order of checks is:
// header (short: -1, wrong magic: -2, silent), release, header size,
// runnable flag, name checksum, section bounds, file checksum, then the
// contents of the sections (function table, symbol and function-symbol
// records, names, domain references). The checksum is verified before any
// section content is interpreted.
//
// Ownership: an object_record owns its descriptor, its data block (sections 1
// to 10 as one copy) and its function records. Nothing in it points into the
// caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_symbol.h"

// Flags the reader adds to function-table records.
inline constexpr uint32_t FUNCF_LOADED = 0x2000000;  // added by the reader to every function record's flags
inline constexpr uint32_t ARGF_EXTENSION = 0x4000000;  // argument record carries 2 more bytes when obj_revision != 0

// File layout.
inline constexpr char OBJ_MAGIC[12] = "[_zox_obj_]";
inline constexpr uint32_t OBJ_MAGIC_COMPARED = 6;
inline constexpr uint32_t OBJ_RELEASE = 61;
inline constexpr uint32_t OBJ_HEADER_SIZE = 182;
inline constexpr int OBJ_SECTIONS = 13;
enum : uint32_t {
  OBJH_MAGIC = 0,
  OBJH_RELEASE = 12,
  OBJH_HEADER_SIZE = 16,
  OBJH_WORD20 = 20,
  OBJH_WORD24 = 24,
  OBJH_FLAGS = 28,
  OBJH_OBJECT_FLAGS = 32,
  OBJH_VARIABLE_RESERVE = 36,
  OBJH_REVISION = 40,
  OBJH_NAME_CHECKSUM = 44,
  OBJH_SECTIONS = 48,  // 13 x {u32 offset, u32 size, u16 count}
  OBJH_SECTION_ENTRY = 10,
  OBJH_CHECKSUM = 178,
};
enum obj_section : int {
  OBJS_FUNCTIONS = 0,
  OBJS_LIBRARIES = 1,
  OBJS_CODE = 2,
  OBJS_UNUSED3 = 3,
  OBJS_SYMBOLS = 4,
  OBJS_UNUSED5 = 5,
  OBJS_FUNCTION_SYMBOLS = 6,
  OBJS_EXTERNALS = 7,
  OBJS_POOL = 8,
  OBJS_UNUSED9 = 9,
  OBJS_DOUBLES = 10,
  OBJS_DOMAINS = 11,
  OBJS_IDENTS = 12,
};
// Header flags and object flags.
enum : uint32_t {
  OBJ_FLAG_NOT_RUNNABLE = 0x2,
  OBJF_SHARED_TRANSACTION = 0x1,
  OBJF_NAMES = 0x2,
  OBJF_PROFILE = 0x4,
  OBJF_RESIDENT = 0x10,
};

// The decoded header.
struct object_record;
struct object_descriptor {
  char magic[12];
  uint32_t release;
  uint32_t header_size;
  uint32_t word20, word24;
  uint32_t flags;
  uint32_t object_flags;
  uint32_t variable_reserve;
  uint32_t obj_revision;
  uint32_t name_checksum;
  uint32_t section_offset[OBJ_SECTIONS];
  uint32_t section_size[OBJ_SECTIONS];
  uint16_t section_count[OBJ_SECTIONS];
  uint32_t check_sum;  // the stored value plus the values of its own 4 bytes
  char name[257];
  char path[257];
  uint32_t unused3, unused5, unused9;  // first 4 bytes of sections 3, 5, 9
  object_record* record;
};

// The reader's faults are process fatal errors (process_fatal_error), its
// messages go to the display (mr_send_text), its -dbgobj and -dbgsrdduse
// traces to the run-time log, and domains come from the data dictionary
// (mr_dict_find_domain).
//
// The reader's state beside the objects it reads.
struct obj_state {
  // The character set's mode, set by the start-up once the locale is loaded.
  bool single_byte;    // TSS_STRING is dropped from every record and domain (the default)
  int32_t tss_factor;  // bytes per character of the internal multibyte form (4)
  // The running sums of the summing readers below.
  uint32_t byte_sum;   // every byte's value
  uint32_t byte_sum2;  // the older format's sum
};
extern obj_state obj_st;

// Summing readers over a byte buffer; they add to obj_st's sums.
struct obj_input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
bool obj_seek(obj_input* in, uint32_t offset);
size_t obj_read_block(void* buffer, size_t n, obj_input* in);
bool obj_get_be16(obj_input* in, uint16_t* v);
bool obj_get_be32(obj_input* in, uint32_t* v);
// Reads up to and including a NUL into buffer (at most size bytes); the
// length without the NUL, or -1 when no NUL comes within size bytes or the input.
int32_t obj_get_string(obj_input* in, char* buffer, size_t size);
bool obj_read_be16(obj_input* in, uint16_t* v);  // second sum: adds the value
bool obj_read_be32(obj_input* in, uint32_t* v);  // second sum: adds the 4 bytes
size_t obj_read_block_sum2(void* buffer, size_t n, obj_input* in);

// Decoded records.
inline constexpr int OBJ_MAX_DIMS = 255;
struct object_symbol_info {
  uint8_t code;
  uint32_t flags;      // stored flags: width mark removed, TSS_STRING per mode
  uint32_t width;      // 1, 2 or 4 bytes per size field
  uint32_t ndims;      // array dimensions; 1 for a plain string; 0 otherwise
  uint32_t dims[OBJ_MAX_DIMS];  // as in the file: last dimension first
  uint32_t size;       // declared string size (after the multibyte factor)
  uint32_t length;     // bytes of the record, name not included
};
struct object_function_symbol_info {
  uint8_t code;
  uint32_t flags;
  uint32_t code_offset;    // 0: none, or EXTERN
  uint16_t library_index;  // EXTERN only
};
// Decode one record at rec[0..avail); false when it runs past avail or its
// code is unknown. Neither reads the name that may follow.
bool read_symbol_record(const uint8_t* rec, size_t avail, object_symbol_info* out);
bool read_function_symbol(const uint8_t* rec, size_t avail, object_function_symbol_info* out);
// Writes the domain's length into the record's size field and, for a
// multibyte-string domain outside single-byte mode, re-codes it with
// TSS_STRING. The record must have been verified.
void patch_domain_reference(uint8_t* rec, int32_t length, int32_t type);

// Function records and the callbacks of the function-table parse.
struct function_argument {
  uint32_t flags;
  const char* domain;  // null: none
  uint32_t ndims;
};
struct function_record {
  const char* name;
  uint32_t flags;      // FUNCF_LOADED included
  const char* domain;  // null: none
  uint8_t argc;
  uint8_t declared;    // 255: the same as argc
  function_argument* args;
  object_record* object;
  uint16_t fsym;
  function_record* next;  // next record of the same name
};
using object_function_cb = void* (*)(object_descriptor* d, const char* name, const char* domain, uint32_t flags,
                                     uint32_t argc, uint32_t declared, uint32_t fsym, uint32_t ordinal);
using object_argument_cb = void* (*)(object_descriptor* d, void* function, void* previous, const char* name,
                                     const char* domain, uint32_t flags, const uint8_t* default_value,
                                     uint32_t default_length, uint32_t ndims, const uint32_t* dims);
void* function_record_add(object_descriptor* d, const char* name, const char* domain, uint32_t flags, uint32_t argc,
                          uint32_t declared, uint32_t fsym, uint32_t ordinal);
void* function_argument_add(object_descriptor* d, void* function, void* previous, const char* name,
                            const char* domain, uint32_t flags, const uint8_t* default_value, uint32_t default_length,
                            uint32_t ndims, const uint32_t* dims);

// One loaded object.
enum : uint32_t { OBJR_SHARED_COPY = 0x20 };
struct object_record {
  std::string name;
  std::unique_ptr<object_descriptor> descriptor;
  std::vector<uint8_t> data;  // file bytes from section 1's offset to section 11's offset
  uint32_t flags = 0;
  int32_t use_count = 0;
  std::vector<function_record*> functions;  // in file order, same-name records chained
  int64_t file_time = 0;  // the file's modification time (seconds), 0 when unknown
  // Owners of what the function records point at.
  std::vector<std::unique_ptr<function_record>> function_store;
  std::vector<std::unique_ptr<function_argument[]>> argument_store;
  std::vector<std::unique_ptr<char[]>> text_store;
  function_record* previous = nullptr;  // parse state of function_record_add
  object_record* hash_link = nullptr;   // chain of the objects hash
  // Set by the verifier (mr_verify.h): the sorted code offsets of the
  // function entries, and of the places where code ends after a built-in call.
  std::vector<uint32_t> code_entries;
  std::vector<uint32_t> code_stops;
};

// The bytes of a section inside the record's data block; sections 1 to 10
// only (empty otherwise). Always within the block.
const uint8_t* object_section(const object_record* r, int section, uint32_t* size);
uint8_t* object_section_mut(object_record* r, int section, uint32_t* size);

// The parameter block of the function entry at code offset off (SUB_TEXT, or
// the 5-byte SUB_LINK form): it lies L bytes after the entry's first 5 bytes,
// whole inside section 2 or section 3. Null when it does not; else its
// address, with the number of indexes it lists in *count.
const uint8_t* object_param_block(const object_record* r, uint32_t off, uint32_t* count);

// Decoders shared by the loader.
int read_object_header(object_descriptor* d, obj_input* in, const char* name, const char* path);
int object_check_header(object_descriptor* d);
int object_check_sum(object_descriptor* d);
// Writes the running sum of every byte the loader reads from this file into
// *sum (the stored checksum's own bytes included); -1 when the header or the
// section table does not allow the walk.
int object_running_sum(const uint8_t* file, size_t size, uint32_t* sum);
// Rewrites the stored file checksum (header offset 178) so that it matches
// the running sum: for tools and tests that damage files on purpose and want
// the damage to reach the checks behind the sum. -1 as object_running_sum.
int object_reseal(uint8_t* file, size_t size);
void object_header_dump(const object_descriptor* d);
// Readable listings: the whole object (header, tables, code with parameter
// blocks), and one instruction at code[off] with its length in *length (0
// when it cannot be decoded). Both stay inside the bytes given.
std::string object_contents_text(const object_record* r);
std::string instruction_text(const uint8_t* code, size_t size, size_t off, uint32_t* length);
std::string object_header_text(const object_descriptor* d);

// ---- the object cache ----
// Loaded objects are shared by every process of the run time and kept in the
// objects hash (31 buckets, by name) while they are in use. A record enters
// the cache on its first load, gains a use for each object link made for it
// and leaves (and is freed) at use count 0 unless it is resident. Probe loads
// are never cached; their records go back through object_free_probe.

void objects_hash_init();
object_record* object_find(const char* name);
// Loads an object by name: a name holding '!' is opened as it stands, any
// other as "F_OBJ:<name>". Null on failure with *error -1 (reported unless
// quiet where the format allows) or -2 (not of this format, silent).
object_record* object_load(const char* name, int* error, bool quiet, object_function_cb fcb, object_argument_cb acb,
                           bool probe);
int object_read(object_record* r, bool quiet, object_function_cb fcb, object_argument_cb acb, bool probe);
// The shared-memory store of object files (mr_sys_shared_find and
// mr_sys_shared_offer, mr_hooks.h; the run time's is mr_object_shm's): asked
// before the disk when one is given, offered what was read; a loaded copy is
// marked OBJR_SHARED_COPY. Without one every object is read from disk.
void object_free_probe(object_record* r);
// One use ends; at 0 the object leaves the cache unless resident. 0.
int object_release(object_record* r);
// One line per cached object: resident, shared copy, uses, KB and name.
std::string object_cache_listing();
// Bytes that the record holds, for the listing.
size_t object_memory_size(const object_record* r);

// Reads a whole object file held in file[0..size) into r (which names it):
// 0, -1 (fault, reported unless quiet where the format allows), or -2 (not
// an object of this format, silent). With probe: header and function table
// only, no checks. The callbacks default to the loader's own.
int object_read_buffer(object_record* r, const uint8_t* file, size_t size, const char* path, bool quiet,
                       object_function_cb fcb, object_argument_cb acb, bool probe);
