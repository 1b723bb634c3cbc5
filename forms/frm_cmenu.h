// Menus drawn as text in character windows (frm_cmenu.cpp): menu files of
// the form-file family (kind 'm'), chains of up to nine menus with one code
// that the user steps through sideways, each of which can open a further
// chain, and the built-in menu.control that drives them.
//
// Ownership: a chain's records are freeable blocks of the process's pool,
// one per menu (the record, its items, their texts and the background
// texts); the process's char_menu points at the current one. Code 21 frees
// the chain and destroys its windows (a shared one once); the process's end
// frees whatever is left with its pool.
//
// Menu codes from outside (the program's argument, the session code) are
// a name of [A-Za-z0-9_.-] not beginning with '.' followed by the start
// digit, 15 characters at most, so that "%s%d" fits `name`; any other code
// opens nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "forms/frm_file.h"
#include "forms/frm_model.h"


// menu.control's commands: the name and the number a program passes as the
// first argument, in the order of the numbers. LEFT .. UP move on the
// current item's row or column and are the directions of the moves.
#define FRM_MENU_COMMANDS(X) \
  X(LEFT, 1) \
  X(RIGHT, 2) \
  X(DOWN, 3) \
  X(UP, 4) \
  X(NEXT_ITEM, 5) \
  X(EXECUTE_CHOICE, 6) \
  X(EXECUTE_ZOOM_CHOICE, 7) \
  X(FIND_ITEM, 8) \
  X(FIRST_MENU, 9) \
  X(LAST_MENU, 10) \
  X(NEXT_MENU, 11) \
  X(PREV_MENU, 12) \
  X(READ_ACTION, 13) \
  X(MIDDLE_MENU, 14) \
  X(POSITION, 15) \
  X(SELECT_NUMBER, 16) \
  X(SELECT_MENU, 17) \
  X(OPEN_CHAIN, 19) \
  X(HEADER_FIELDS, 20) \
  X(CLOSE_CHAIN, 21) \
  X(NAME, 22) \
  X(CHOICE_PLACE, 23) \
  X(CHAIN_PLACE, 24)

enum frm_menu_command : int32_t {
#define FRM_X(name, number) MNUC_##name = number,
  FRM_MENU_COMMANDS(FRM_X)
#undef FRM_X
};
// The numbers are what compiled programs pass: none may move.
static_assert(MNUC_LEFT == 1 && MNUC_UP == 4 && MNUC_EXECUTE_CHOICE == 6 && MNUC_SELECT_MENU == 17);
static_assert(MNUC_OPEN_CHAIN == 19 && MNUC_CLOSE_CHAIN == 21 && MNUC_CHAIN_PLACE == 24);

struct al_stream;
struct builtin_impl;

enum : uint8_t { FRM_MENU_HAS_PREV = 8, FRM_MENU_HAS_NEXT = 16, FRM_MENU_SHARED = 64 };
enum : uint8_t { FRM_ITEM_LAST = 4 };
// Header-field slots of the hot spots: "<-", "->", then links to the other
// menus of the chain.
enum : int { FRM_SLOT_PREV = 6, FRM_SLOT_NEXT = 7, FRM_SLOT_LINKS = 8 };

struct frm_menu {
  fattr form;  // the header part as read_form_file fills it for kind 'm'
  frm_menu_item* items;
  int32_t item_count;
  frm_menu_item* current;
  frm_menu* parent;  // the menu current when this chain was opened
  frm_menu* prev;
  frm_menu* next;
  char name[16];  // the code and the number
  uint8_t number, number_width, choice_row, choice_col, menu_flags;
  // Background texts: {x, y, attribute, length, text, NUL}, ended by a
  // record of length 0.
  uint8_t* texts;
};

// The menu code's start digit is cut; the menus 1 to 9 read; the chain
// linked, given its windows and links; the menu the digit picks shown
// active and returned (null when menu 1 cannot be read).
frm_menu* open_menu(const char* code);
// One menu file "F_MENU:<code><n>" read with the menu type: null when it
// cannot be read, is damaged or has no items.
frm_menu* menu_read(const char* code, int n, int menu_type);
// The same over a stream the caller opened (taken over and closed); path
// is the name in the reports.
frm_menu* frm_menu_from_stream(al_stream* s, const char* path, const char* code, int n, int menu_type);
// The record of a menu from its header, item records and background texts
// (records {x, y, attribute, length, text, NUL}): one freeable block of
// the current process's pool, or null without items or memory.
frm_menu* frm_menu_build(const fattr& header, const std::vector<frm_menu_record>& recs, const char* texts,
                         size_t text_bytes, const char* code, int n, uint8_t choice_row, uint8_t choice_col);
void menu_draw(frm_menu* m);
void menu_draw_item(frm_menu* m, frm_menu_item* item, int mode);
void menu_mark_links(frm_menu* first);
// Whether a code from outside may be opened (see above).
bool frm_menu_code_ok(const char* code);
// Forgets the right-to-left decision of the run (tests).
void frm_cmenu_reset();

extern const builtin_impl frm_cmenu_builtins[];
