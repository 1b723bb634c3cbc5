// The verifier of loaded objects: one pass over the code of every function
// when an object enters the cache (or, for release 60, when the loader has
// read it into its process), so that the interpreter can trust the
// operands it reads without checking them.
//
// What holds after object_verify answers 0, for each function (the code
// from an entry to the next entry, or to its parameter block when that lies
// before): its bytes decode as whole instructions of its release that end
// exactly at the function's end; every variable number is inside the
// variable table, names a variable that has a symbol when the code runs (a
// plain external, made at set-up, or one of the function's own arguments,
// locals and externals, made at its entry) and is of a kind its instruction
// accepts; pool offsets name whole constants inside the pool, double
// numbers, function numbers and built-in numbers lie inside their tables;
// branch and switch targets are instruction starts of the same function;
// 4GL call targets are function entries; and, where the stack effects are
// known, no path pops below the function's own frame; and no compare or
// arithmetic reads a whole long or double array as a number, where the
// operand is a variable or an entry that a PUSH of one left on every path
// (the interpreter refuses the others as they run). Falling off the end
// of a function is allowed only into the next function's entry or after a
// built-in call (a call that normally does not return, such as abort): such
// a place is kept as a stop, which the interpreter checks after the call.
//
// What only the running program can know keeps its run-time check: the
// types of the other stack values, indexes, the target of an indirect call
// (object_code_entry) and whether a built-in returns (object_code_stop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct object_record;
struct symbol;

// Verifies r's code. 0, or -1 after the fatal error "corrupted object (%s)"
// (the path), followed by ": " and the reason, which the central log has
// too. Cost: linear in the code, times the stack depth bound for functions
// with loops. Code that passes gets its internal instructions (code_fuse):
// verify a record once.
int object_verify(object_record* r);
// The same without any report and without the internal instructions: ""
// when r passes, else the reason ("... at code offset N", the offset also
// in *at when given). When starts is given and r passes, it holds the
// offset of every instruction, in order.
std::string object_verify_reason(object_record* r, std::vector<uint32_t>* starts = nullptr, uint32_t* at = nullptr);
// True when offset is the entry of one of r's verified functions.
bool object_code_entry(const object_record* r, uint32_t offset);
// True when offset is a place where a verified function's code ends after a
// built-in call.
bool object_code_stop(const object_record* r, uint32_t offset);

// Release 60: the code of a process's object, its tables as the loader made
// them, every variable's symbol (the object's, then the predefined ones)
// and the code offsets of its FUNCTION symbols. The same rules apply, with
// SUB_LINK entries (their lists inline) and calls by function symbol
// through a variable.
struct r60_code {
  const uint8_t* code;
  uint32_t code_size;
  const uint8_t* pool;
  uint32_t pool_size;
  uint32_t ndoubles;
  uint32_t nexternals;
  symbol* const* vars;
  uint32_t nvars;
  const uint32_t* functions;
  uint32_t nfunctions;
};
// "" when the code passes, else the reason; entries and stops (sorted) as
// for object_code_entry and object_code_stop.
std::string code_verify_r60_reason(const r60_code& c, std::vector<uint32_t>* entries, std::vector<uint32_t>* stops);
// The same with the report of object_verify (name: the object's name, path:
// its file): 0 or -1.
int code_verify_r60(const r60_code& c, const char* name, const char* path, std::vector<uint32_t>* entries,
                    std::vector<uint32_t>* stops);
