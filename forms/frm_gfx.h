// Display objects from 4GL: argument lists, the generic object built-ins
// and the class catalogue (frm_gfx.cpp), graphic contexts and fonts, graphic
// parts (frm_gpart.cpp), displays and pixmaps (frm_display.cpp).
//
// Argument lists hang off process_record::gfx_hash (a pooled hash table of
// lists keyed by id) and gfx_counter; everything lives in the process's
// pool and goes with it.
#pragma once

#include <cstdint>

struct process_record;
struct symbol;

// The built-ins of the groups, for frm_register_builtins.
struct builtin_impl;
extern const builtin_impl gfx_object_builtins[];
extern const builtin_impl gfx_gpart_builtins[];
extern const builtin_impl gfx_display_builtins[];
// Main windows, dialogs, speed bars and wrebuild (frm_mwindow.cpp).
extern const builtin_impl gfx_mwindow_builtins[];

// Shared by the groups: the re-run wait of a get or query whose request the
// caller builds in send(arg); 1 reply, -1 reply error, 0 still waiting (the
// built-in returns and runs again).
int gfx_wait(void (*send)(void* arg), void* arg);
// Stores a long into a variable argument when it is a number.
void gfx_put_long(symbol* s, int32_t v);
// The text of a string argument cut to max bytes (the string stack holds it
// for the call): its length, or -1 for a value that is not a string.
int32_t gfx_text(const symbol* s, const char** text, int32_t max);
