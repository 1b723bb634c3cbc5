// Post boxes: short typed messages from any run time of the installation to
// the one process that owns the box. The owner reads messages of one kind at
// a time; messages of other kinds read meanwhile are held in the owner and
// handed out later, first in, first out.
//
// A post box is named from a path and a key: "\\.\mailslot\" and the path
// with every '/' and '\' turned into '_' and every ':' left out, then the
// key in decimal. The name is registered in the installation's atom table,
// and its atom number is the box's handle everywhere. The box itself is a
// datagram socket named by that number in the directory "mslot" of the
// temporary directory.
//
// Atom table: the file "mslot/atoms" (0660), read and rewritten whole under
// an exclusive lock on its descriptor; per name a number (0xC000 upwards)
// and a reference count. Creating a box adds a reference, closing it
// removes one; the entry goes with its last reference. A socket left by an
// owner that died without closing is found by a refused connect and taken
// over by the next creator.
//
// Trust: the directory is 0770 and the sockets 0660, so only users of the
// installation's group can send. Messages are read as bytes: a message is
// a little-endian word of kind + 1, the text and a NUL, at most 1032 bytes.
//
// Each process keeps one record per box it owns. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t MSLOT_MESSAGE_MAX = 1032;          // bytes of one message
constexpr size_t MSLOT_TEXT_MAX = MSLOT_MESSAGE_MAX - 5;  // bytes of its text
constexpr size_t MSLOT_NAME_MAX = 256;               // characters of a name

// With create: makes the box and answers its atom (-1 with errno EEXIST and
// no log line when a live owner has it already). Without: the atom of an
// existing name. -1 on failure; errno EINVAL when the name does not fit.
// The flag is accepted without meaning.
int32_t al_mslot_create(int32_t key, const char* path, int create, int32_t flag = 0);
// Sends text (at most length bytes, ended at a NUL) with the kind. False with
// errno ENOENT when the box or its owner is gone, EIO for other failures (a
// text over 1027 bytes among them).
bool al_mslot_write(int32_t atom, int32_t kind, const char* text, int32_t length, int32_t flag = 0);
// The kind of the first message of `kind` (0: any) delivered into buf, cut
// to *size - 1 bytes and ended by a NUL; *size becomes its length. Time-out
// in milliseconds, -1 without limit (the whole process waits), 0 no wait.
// -1 when none arrived (errno EINTR), on failure, and for an atom this
// process does not own.
int32_t al_mslot_read(int32_t atom, int32_t kind, int32_t timeout_ms, char* buf, int32_t* size, int32_t flag = 0);
// Closes a box this process owns: its socket, its atom's reference and the
// messages held for it.
void al_mslot_close(int32_t atom, int32_t flag = 0);

// The box name of a path and key into out; false when it does not fit
// (more than MSLOT_NAME_MAX characters) or size is too small.
bool al_mslot_name(int32_t key, const char* path, char* out, size_t size);

// The message codec. encode: the bytes of a message into out (at least
// MSLOT_MESSAGE_MAX bytes), or 0 when the text is too long. decode: the kind
// and the text (up to its NUL or the end of the bytes); false for fewer than
// the four bytes of the kind.
size_t mslot_encode(uint8_t* out, int32_t kind, const char* text, size_t length);
bool mslot_decode(const uint8_t* in, size_t n, int32_t* kind, const char** text, size_t* length);

// ---- the atom table (the boxes' files and their tests) ----
constexpr uint32_t MSLOT_ATOM_FIRST = 0xC000, MSLOT_ATOM_LAST = 0xFFFF;

struct mslot_atom {
  uint32_t number;
  uint32_t refs;
  std::string name;
};

// The atom table, opened and locked for the life of the object.
struct mslot_table {
  int fd = -1;
  bool dirty = false;
  std::vector<mslot_atom> atoms;
  mslot_table();  // fd < 0 with errno on failure
  ~mslot_table();
  mslot_table(const mslot_table&) = delete;
  mslot_table& operator=(const mslot_table&) = delete;
  mslot_atom* find(const char* name);
  mslot_atom* find(uint32_t number);
  // Adds a reference to the name (a new atom when it has none): its number,
  // or 0 when every number is taken (errno ENOSPC).
  uint32_t add(const char* name);
  // Removes a reference; the entry goes with the last.
  void remove(uint32_t number);
  // Writes the table back when it changed; false with errno on failure.
  bool save();
};

// Forgets every record of this process (without closing anything).
void mslot_reset_for_tests();
