// Calls into 4GL libraries for call built-ins of other subsystems: the
// library list of the calling object, and the start of a library function
// whose value a return callback takes (see bi_dll.cpp).
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_stack.h"

using bi_dll_callback = void (*)(adres_frame* frame, symbol* result);
// Enters the library in the calling object's list (once; preloaded ones
// in front).
void bi_dll_attach(object_link* l, bool preloaded);
// Starts function f of link l: its nargs arguments lie above the
// built-in's `pop` argument entries; `mode` is kept in the frame for the
// callback. 0, -2 when it has no code, -1 after the frame overflow. The
// function runs when the built-in has returned.
int32_t bi_dll_start_call(object_link* l, const function_symbol* f, bi_dll_callback callback, int pop, int nargs,
                          int32_t mode, const char* who);
