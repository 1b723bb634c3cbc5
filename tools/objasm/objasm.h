// The object assembler: a builder that collects an object's tables and code
// and writes a release-61 compiled object byte for byte, and a parser of the
// readable assembly text (README.md) that drives the builder.
//
// Code is a list of items. Items whose size depends on where labels fall
// (short or long branches, switch tables) are sized by relaxation: they start
// at their smallest form and only grow until the layout is stable. Every
// operand is range-checked when the item is encoded; an operand that does not
// fit is an error naming the source line, never a silent truncation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct asm_error {
  int line;  // 0: not tied to a line; see obj_builder::where for included files
  std::string text;
};

// A line of the assembled text: the file it came from ("" for the main text
// when it has no name) and the line in that file.
struct asm_place {
  std::string file;
  int line = 0;
};

// Damaged-file switches, applied after the object is laid out.
struct asm_damage {
  bool bad_magic = false;
  int32_t release = -1;      // >= 0: write this release
  int32_t header_size = -1;  // >= 0: write this header size
  bool not_runnable = false;
  int64_t corrupt_byte = -1;  // file offset of a byte to change after the checksum; -2: first code byte
  bool bad_checksum = false;
  bool bad_name_checksum = false;
  bool unknown_builtin = false;  // the first external name becomes one no run time knows
};

// One argument of CAT_N or SWITCH_T.
struct asm_arg {
  uint8_t kind = 0;      // argument kind; 0xff: choose by value
  enum { NONE, VAR, STRING, NUMBER, DOUBLE } what = NONE;
  uint32_t value = 0;    // variable number, pool offset, number, double index
};

struct asm_var {
  std::string name;
  uint32_t flags = 0;               // symbol flags without width marks
  std::vector<uint32_t> dims;       // array dimensions, first to last
  uint32_t size = 0;                // string size
  int line = 0;
};

struct asm_function {
  std::string name;
  uint32_t flags = 0x80;            // function-table flags (FUNCTION and the result type)
  std::string domain;
  bool external = false;            // defined in another object
  uint16_t library = 0;             // external: library index (0: search)
  bool defined = false;
  int entry_label = -1;
  std::vector<std::pair<uint32_t, bool>> params;  // variable, by reference
  std::vector<uint32_t> locals, externs;
  int line = 0;
  // Calls a built-in that reads the running function's arguments by number
  // (get.argc and its kin): a call may pass more than the parameters.
  bool reads_own_args = false;
};

struct asm_item;

struct obj_builder {
  // Header.
  uint32_t object_flags = 0;
  uint32_t header_flags = 0;
  int64_t variable_reserve = -1;  // -1: the number of plain EXTERN variables
  uint32_t obj_revision = 0;
  uint32_t word20 = 0, word24 = 0;
  // 61, or 60 for the previous release's format (build writes it; set
  // before the first function is begun).
  int release = 61;
  // Release 61: every function's parameter block goes into section 3, right
  // behind the code, instead of after the function's last instruction.
  bool blocks_in_section3 = false;
  // The text parser refuses a built-in name that the run time's table lacks
  // (the objasm command sets it; tests that install built-ins of their own
  // leave it off).
  bool known_builtins_only = false;
  // Argument counts are checked: a built-in call against the counts of the
  // built-in table (mr_builtin_args.h, by the text parser), a call of one
  // of the object's own functions against its parameters (by build). The
  // objasm command sets it unless --unchecked is given.
  bool check_arg_counts = false;

  // Tables.
  std::vector<std::string> libraries;     // section 1, index from 1
  std::vector<std::string> builtins;      // section 7
  std::vector<asm_var> vars;              // section 4
  std::vector<asm_function> functions;    // section 6 (and section 0 for defined ones)
  std::vector<uint8_t> pool;              // section 8
  std::vector<double> doubles;            // section 10
  std::vector<std::string> idents;        // section 12
  std::vector<std::pair<std::string, std::vector<uint32_t>>> domains;  // section 11

  std::vector<asm_error> errors;
  int line = 0;  // source line that the next calls report
  // Lines are numbered on through included files: line n of the text is
  // places[n] (index 0 unused). Without includes a line is its own number.
  std::vector<asm_place> places;
  asm_place where(int n) const;

  obj_builder();
  ~obj_builder();
  obj_builder(const obj_builder&) = delete;
  obj_builder& operator=(const obj_builder&) = delete;

  // Table entries; each returns its index (or pool offset), deduplicated
  // where the format allows. -1 after an error.
  int library(const std::string& name);
  int builtin(const std::string& name);
  int var(const asm_var& v);
  int find_var(const std::string& name) const;
  int64_t string(const std::string& bytes);
  int dbl(double v);
  void ident(const std::string& text);
  void domain(const std::string& name, uint32_t var);
  // A function symbol, made on first use; defining it is begin_function.
  int function(const std::string& name);
  int find_function(const std::string& name) const;

  // Labels, made on first use and bound once.
  int label(const std::string& name);
  // The label at a function's entry (named like the function).
  int entry_label(int function);
  void bind(int label);

  // Code.
  void bytes(std::vector<uint8_t> b);
  // Any fixed-layout opcode with its operand values in operand-kind order
  // (SUB_TEXT, SUB_LINK, CAT_N, SWITCH_T and branches/calls are separate).
  void op(int opcode, const std::vector<int64_t>& operands);
  // A branch to a label: an explicit long, short-forward or short-backward
  // opcode, or with autoform the condition's long opcode (54..65) and the
  // shortest form that reaches.
  void branch(int opcode, int label, bool autoform);
  // A same-object call to a label (F_/B_ family) with an argument count
  // (-1: the _0 forms); with autoform the direction is chosen.
  void call(int opcode, int label, int argc, bool autoform);
  // PUSHLONG of a label's offset from the code base (for I_JSR).
  void push_label_offset(int label);
  void cat_n(uint32_t stacked, const asm_arg& dest, const std::vector<asm_arg>& sources);
  // Table switch. key_kind: 0 direct, 4/5/6 pool strings, 7/8/10 longs, 11/12
  // doubles, or 0xff to choose; offset_kind 7..10 or 0xff to choose. Entries
  // are (key, label); for a direct table the key is the index, label -1
  // meaning the default. default_label -1: continue after the table.
  void switch_t(const asm_arg& selector, uint8_t key_kind, uint8_t offset_kind, uint32_t subtract, uint32_t divisor,
                std::vector<std::pair<int64_t, int>> entries, int default_label);

  void begin_function(int function);
  void end_function();
  // A call by function symbol (S_JSR) of function f with argc arguments at
  // the current line: checked by build when check_arg_counts is set.
  void expect_call(int function, int argc);

  // Lays out and writes the object. The name checksum is that of name_path
  // (the path the run time will read the file from). Empty on errors.
  std::vector<uint8_t> build(const std::string& name_path, const asm_damage& damage = {});
  // The release-60 file of the laid-out code (objasm_r60.cpp).
  std::vector<uint8_t> build_r60(const std::string& name_path, const asm_damage& damage, std::vector<uint8_t> code);
  // Code offsets of items, after build: (offset, length, opcode) of each
  // instruction, for checks against the instruction length rules.
  std::vector<std::pair<uint32_t, uint32_t>> instruction_spans;
  // The source line of the item that holds a code offset, after build
  // (the line of the instruction, or of the .end of a parameter block); 0
  // when none does.
  int line_at(uint32_t offset) const;

  // Reports an error at the current line.
  void error(const std::string& text);

 private:
  std::vector<asm_item*> items_;
  std::vector<uint8_t> section3_;  // the blocks, when they go into section 3
  std::vector<int32_t> label_pos_;
  std::vector<std::string> label_names_;
  std::vector<int> label_line_;
  std::map<std::string, int> label_index_;
  std::map<std::string, int> pool_index_;
  int current_function_ = -1;
  int current_function_line_ = 0;
  struct call_check {
    int line, function, argc;
  };
  std::vector<call_check> call_checks_;
  void check_call(int line, int function, int argc);
  asm_item* add(int type);
  bool layout(std::vector<uint8_t>* code);
  void encode(asm_item* it, std::vector<uint8_t>* out, bool final_pass);
};

// One variable's symbol record (release 61), its name after it when names
// is set or it is EXTERN. False with *err for flags without a type code.
bool objasm_encode_var(const asm_var& v, bool names, std::vector<uint8_t>& b, std::string* err);

// Assembles a text; errors go to b->errors as "line N: ..." entries. `path`
// names the text in errors and is where `.include` looks for its files
// (relative names from the directory of the including file). With
// b->known_builtins_only a built-in that is not in the run time's table is
// an error.
void asm_parse_text(obj_builder* b, const std::string& text, const std::string& path = "");
