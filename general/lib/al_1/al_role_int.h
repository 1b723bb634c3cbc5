// Shared inside the role module: the traces (printed through
// al_vm_role_print).
#pragma once

#include "general/lib/al_1/al_role.h"

bool role_debug();
void role_trace(const role* r, const char* action, const char* detail);
void role_print_perm(const char* name, const char* detail);
