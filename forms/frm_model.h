// The form model: a process's form records (fattr) with their field records
// (attr), the descriptor tables that decode packed records from form files
// and dumps into them and move their members to and from the predefined
// form variables, and the completion of a decoded field from the data
// dictionary.
//
// Ownership: the form array comes from the pool of its process and ends
// with it. What a read of a form allocates (its field array, texts, option
// table, name hash, the fields' previous values) goes into chunks of the
// form's own (fattr::mem, freeable blocks of the same pool), which the next
// read of that form frees with the expressions its fields compiled; so a
// form read again and again holds the memory of one read. Fields that
// copy.form.field adds come from the pool and end with it; the expressions
// a copy made with the variables' values compiled for itself are freed by
// frm_release_copy. An absent text is frm_empty_text, shared and never
// written.
//
// The process's block (frm_block) hangs from process_record::forms; its
// current_form is the fattr* of the current form, or null.
//
// Field lists: after reading, a form's fields are one array of field_count
// records chained in array order through next/prev; the last field has
// link_flags bit 4. Every walk stops at that bit or after field_count steps,
// so a damaged list cannot loop.
//
// Texts that become compiled expressions (inpc, deflt, rang, the format
// addition) keep their text and their expression side by side (frm_expr):
// the variables get the text, and an imported text that differs is
// compiled anew.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/expr.h"

struct process_record;
struct symbol;
struct hash_table;
struct dtopt_option;
struct dd_domain;
struct dd_column;

extern const char frm_empty_text[];

// A text and its compiled form (0: none).
struct frm_expr {
  const char* text;
  expr_handle code;
};

// A standard header field: present flag, row, column, colours, width.
struct frm_header_field {
  uint8_t present, row, col, background, foreground, width;
};
inline constexpr int FRM_HEADER_SLOTS = 17;
inline constexpr int FRM_HEADER_KINDS = 6;  // C U D S P Y, slots 0 to 5
// The standard header fields by slot (their letters C U D S P Y): the
// company's name and number, today's date, the session's description, the
// form's, and the choice line.
enum : int {
  FRM_HDR_COMPANY = 0,
  FRM_HDR_COMPANY_NUMBER = 1,
  FRM_HDR_DATE = 2,
  FRM_HDR_SESSION = 3,
  FRM_HDR_FORM = 4,
  FRM_HDR_CHOICE = 5,
};
static_assert(FRM_HDR_CHOICE + 1 == FRM_HEADER_KINDS, "one slot a kind");

struct attr;
struct frm_mem_chunk;

// Form record states.
enum : uint32_t { FRM_DUMP = 0, FRM_MENU = 1, FRM_FILE = 2, FRM_SECTIONED = 3 };
// form_flags
enum : uint8_t { FRM_FIRST = 1, FRM_LAST = 4 };
// link_flags of a field
enum : uint8_t { FRM_FIRST_FIELD = 1, FRM_MARKED = 2, FRM_LAST_FIELD = 4, FRM_DELETED = 8 };

struct fattr {
  uint32_t window;
  uint32_t state;
  uint32_t dump_version;
  const char* descr;
  const char* shde;
  const char* dsdo;
  const char* udate;
  const char* version;
  frm_header_field header_fields[FRM_HEADER_SLOTS];
  uint8_t ftype, seqno, occurnr, horizontal, map_current_only, step, rbox, tbox;
  uint8_t cfba, coba, cosa, cfbn, cobn, cosn, ocdb;
  int16_t height, width, row, col;
  uint16_t loaded;
  uint8_t dump_bytes[4];
  dtopt_option* options;
  uint8_t* option_keys;
  uint8_t option_count;
  hash_table* fields_by_name;
  attr* fields;
  attr* current;
  int32_t field_count;  // records in `fields`
  expr_handle choice_expr;
  const char* choice_message;
  const char* choice_session;
  symbol* choice_symbol;
  uint8_t option_set[16];
  uint8_t choice_row, choice_col, choice_dorp, choice_cf, choice_color, choice_length;
  int8_t choice_zoomcode;
  void* saved;
  frm_mem_chunk* mem;  // what the last read allocated (frm_read_scope)
  char name[17];
  uint8_t number, init, form_flags;
};

struct attr {
  attr* next;
  attr* prev;
  attr* occurrence;
  attr* hash_next;  // fields_by_name
  uint8_t row, col;
  const char* name;
  uint16_t element;
  const char* descr;
  char domain[15];
  uint8_t inpfld, inpfld2;
  frm_expr inpc;
  const char* nowait;
  frm_expr deflt;
  const char* oformat;
  frm_expr addition;  // its value gives format_addition
  uint16_t minlen;
  uint8_t difl;
  uint16_t maxlen;
  uint8_t multioccur;
  int8_t zoomcode;
  const char* zoomsession;
  const char* zoomreturn;
  uint8_t dorp, wait;
  const char* message;
  uint8_t prop, mxdl;
  uint16_t diga;
  const char* domm;
  const char* refpath;
  uint8_t mandatory, sttp;
  // the field-definition part (attrdf)
  uint16_t grpi, df_next, chld, pare, df_col;
  uint8_t fwup, behi, depe, inso, inmo, aggr, ctrl, lpos, llso, lhso, llmo, lhmo, optx, xend, colu, posi, frmn;
  char type_key, conv, adju;
  const char* ille;
  const char* lega;
  frm_expr rang;
  // The handle (HANDLE_OBJECT) of a range this field compiled itself,
  // registered as it is compiled; 0 for the dictionary's range, a constant
  // or none. Whoever finds the handle no longer leads to the code (a
  // program freed it with expr.free) takes the field as having no range.
  int32_t rang_handle;
  int32_t divf;
  const char* divf_text;  // plain dumps hold the divisor as a text
  uint8_t rndm;
  const char* itfo;
  int32_t id, uniq;
  const char* enum_mask;
  int32_t search, bitset_mask;
  symbol* var;  // the program variable the field shows
  const dd_domain* domain_desc;
  const dd_column* column_desc;
  union {
    int32_t l;
    double d;
    char* s;  // imax + 1 bytes
  } previous;
  uint8_t type, flags, seqnr, dbase, cf, color, mgui, echo;
  uint16_t imax;
  uint8_t tab, permission, currkey, link_flags, formpos;
  uint16_t digv;
  char format_addition[14];
  uint32_t added_occurrence;
  uint8_t own_exprs;  // copies: expressions compiled for the copy (FRM_OWN_*)
};
enum : uint8_t { FRM_OWN_INPC = 1 };

struct data_input_state;

// The value of the field being entered, kept across the re-runs of
// input.field: a long, a double or a text of at most 529 bytes and its NUL.
enum : uint8_t { FRM_VALUE_LONG = 1, FRM_VALUE_DOUBLE = 2, FRM_VALUE_TEXT = 4 };
constexpr int FRM_VALUE_TEXT_MAX = 529;
struct frm_input_value {
  union {
    int32_t l;
    double d;
    char s[FRM_VALUE_TEXT_MAX + 1];
  } v;
  uint8_t kind;
  uint8_t changed;
};

// The forms' and menus' block of a process, in its pool
// (process_record::forms): made with the session's forms, or empty on the
// first use of a form, a menu or a drawing; it goes with the pool
// (frm_process_freed clears the slot).
struct frm_menu;
struct DsLhashTable;
struct frm_block {
  fattr* forms;
  int32_t count;
  fattr* current_form;      // null: none
  frm_menu* char_menu;      // the current character-window menu, null when none
  int32_t char_menu_window; // its window
  int32_t bar_menu;         // the bar menu created last
  int32_t current_menu;     // change.menu
  int32_t reply_counter;    // get.cascade.menu: re-runs without giving up the slice
  int32_t linked_pid;       // yrl.build: looked up by pid on each use, 0 none
  int32_t current_display;  // change.display: the display of new main windows
  int32_t current_bar;      // change.bar: the current speed bar
  uint32_t gfx_counter;     // ids of the drawings' argument lists
  DsLhashTable* gfx_hash;   // the drawings' argument lists, 11 buckets
  int32_t field_counter;  // uniq numbers of fields read from dumps
  uint32_t current_window;
  data_input_state* edit;  // the field editor's state, from its first use
  frm_input_value value;
  void* input_run;  // input.field's field copy and text, from its first use
};

// ---- descriptor tables ----
// Encodings (low 5 bits) and flags of a row.
enum : uint16_t {
  FE_TEXT = 1,
  FE_INLINE = 2,
  FE_CHAR = 3,
  FE_BYTE = 4,
  FE_U16 = 5,
  FE_DOUBLE_TEXT = 6,
  FE_LONG_TEXT = 7,
  FE_BYTE_TEXT = 8,
  FE_MASK = 0x1f,
  FF_K = 0x20,   // a text of the packed record is skipped
  FF_I = 0x40,   // imported from the variable by copy_field_with_predefs
  FF_X = 0x80,   // exported to the variable
  FF_R = 0x100,  // present in the packed record
  FF_W = 0x200,  // written back by put.attrs
  FF_S = 0x400,  // a compiled expression: shared on copy
};

// The C kind of a member, checked against the encoding at compile time.
enum : uint8_t { FK_TEXT, FK_EXPR, FK_INLINE, FK_U8, FK_I8, FK_CHAR, FK_U16, FK_I32, FK_DOUBLE };

struct frm_row {
  const char* name;  // the member's name (formasm and traces)
  uint16_t offset;
  uint16_t code;     // encoding and flags
  uint16_t slot;     // 0: no variable
  uint8_t width;     // bytes of the member
  uint8_t kind;      // FK_*
};

struct frm_table {
  const frm_row* rows;
  int count;
  const char* what;
};

// An item of a character-window menu (frm_cmenu.h): its packed record
// decodes by frm_menu_item_table; row, col and the rest are the reader's.
struct frm_menu_item {
  const char* action_a;      // 'p' and 's': the program or session
  const char* action_menu;   // 'm': the menu code
  const char* action_extra;  // handed to the program with the action
  const char* label;
  uint8_t number, row, col, label_col, label_width;
  uint8_t item_flags;  // 4: the last item of its menu
  uint8_t menu_type;   // becomes the process's menu type when the action is read
  char kind;           // 'm', 'p' or 's'
  uint8_t attr, color;
};
extern const frm_table frm_menu_item_table;

// The seven tables: form header of a form file (16 rows), of a plain dump
// (18), form record of a sectioned dump (10), fields of a form file (55),
// of a plain dump (58), of a sectioned dump (65), and the domain part of a
// sectioned dump's field (11).
extern const frm_table frm_form_file_header, frm_dump_header, frm_sectioned_form;
extern const frm_table frm_file_field, frm_dump_field, frm_sectioned_field, frm_domain_part;

// A bounded text area that decoded texts go into instead of the pool.
struct frm_text_area {
  char* at;
  char* end;
};

// Decodes a packed record of `length` bytes (bytes past it read as zero)
// into `record` by the table. Texts go into the area when one is given (cut
// to its room), else into the current process's pool. The end of the part
// of the area used (null without one).
char* unpack_record(void* record, const frm_table& table, const uint8_t* packed, int32_t length,
                    frm_text_area* area);
// The three form tables; a length of -1... see frm_unpack_header_scratch.
void unpack_form_header(fattr* f, const uint8_t* packed, int32_t length);
void unpack_dump_header(fattr* f, const uint8_t* packed, int32_t length);
void unpack_dump_form_record(fattr* f, const uint8_t* packed, int32_t length);
// The form header decoded with its texts in a scratch area that is thrown
// away (the menu reader's header).
void unpack_form_header_scratch(fattr* f, const uint8_t* packed, int32_t length);
// Fields: the table, then complete_field_from_dd (form-file switch on for
// the form file's table only). The sectioned variant takes the domain part
// from the cursor when the field names no domain (cursor null: no parts).
// Each returns 0; the sectioned one -1 when the domain cursor is exhausted
// or damaged.
struct frm_domain_cursor {
  const uint8_t* at;
  const uint8_t* end;
};
int unpack_field_record(attr* a, const uint8_t* packed, int32_t length);
int unpack_fast_field_record(attr* a, const uint8_t* packed, int32_t length);
int unpack_sectioned_field_record(attr* a, const uint8_t* packed, int32_t length, frm_domain_cursor* cursor);

// The form's kind of tables: by state (dump, sectioned, else form file).
const frm_table& frm_form_table_of(const fattr* f);
const frm_table& frm_field_table_of(const fattr* f);

// Export: members of rows with X and a bound slot into their variables.
void export_to_predefs(const void* record, const frm_table& table);
void export_form_predefs(const fattr* f);
// The six steps of a field's export (the form's kind chooses the table).
void export_field_predefs(const fattr* f, attr* a);
// A copy of the field whose importable members hold their variables'
// values; texts go into the caller's area (cut to its room). An imported
// expression text that differs from the field's is compiled for the copy:
// frm_release_copy frees it. Returns the copy.
attr* copy_field_with_predefs(const fattr* f, const attr* a, attr* copy, frm_text_area* area);
void frm_release_copy(attr* copy);
// A deep copy (texts of R rows without S duplicated in the pool); the
// variant of the table given (plain or sectioned dump).
void copy_field_record(const attr* from, attr* to, const frm_table& table);

// A fresh field record: zero, its texts the shared empty text.
void frm_init_field(attr* a);

// The memory of a form's read. While a scope is open, frm_alloc takes
// zero-filled memory from the form's chunks; outside one, from the current
// process's pool as before. Opening a scope first frees what the form's
// last read held: its chunks and the input, default and addition
// expressions of its fields and its choice (frm_free_field_exprs). Scopes
// do not nest. Null when the pool has no room.
void* frm_alloc(int32_t size);
struct frm_read_scope {
  explicit frm_read_scope(fattr* f);
  ~frm_read_scope();
  frm_read_scope(const frm_read_scope&) = delete;
  frm_read_scope& operator=(const frm_read_scope&) = delete;
};
// Frees the input, default, addition and range expressions of the form's
// fields and clears their handles; the fields stay. A range's handle is
// released first, so that a program that still holds it has a handle that
// is unknown (as after expr.free), never one to freed memory.
void frm_free_field_exprs(fattr* f);
// The field's range expression, 0 when it has none or a program freed the
// one the field compiled (checked through its handle: one look-up).
expr_handle frm_range(const attr* a);

// Completion after decoding, binding of the program variable, marking of
// the key field (see the .cpp for the rules).
void complete_field_from_dd(attr* a, bool form_file);
void bind_field_symbol(attr* a, bool warn);
void mark_key_field(fattr* f);
// The field's value before input.
void set_previous_value(attr* a, const symbol* value);
void export_previous_value(const attr* a);

// Compiles a text into the current process's pool (freeable blocks): 0 for
// an empty text or one that does not compile.
expr_handle frm_compile(const char* text);
// Compiles the field's range text as its own range and registers its
// handle. Without room for the handle the range is kept unregistered (and
// then never freed, since a program may be given it).
void frm_compile_range(attr* a);

// The process's block and forms; null / 0 without forms.
frm_block* frm_block_of(const process_record* p);
// The process's block, made (empty) when it has none; null without a process.
frm_block* frm_block_make(process_record* p);
fattr* frm_current_form(const process_record* p);
// Second phase of p's end: the block's memory goes with the pool.
void frm_process_freed(process_record* p);
// Makes f (null: none) the current form of p.
void frm_set_current_form(process_record* p, fattr* f);
