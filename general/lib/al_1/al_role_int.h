// Shared inside the role module: the printer and the traces.
#pragma once

#include "general/lib/al_1/al_role.h"

extern role_printer role_print;
bool role_debug();
void role_trace(const role* r, const char* action, const char* detail);
void role_print_perm(const char* name, const char* detail);
