// The system layer's tables in a test program: a test changes slots, or
// puts in whole tables of the layers above, in al_test_tables() and
// installs them again through the same al_hooks_install as the program's
// entry. Null slots keep the defaults.
#pragma once

#include "general/lib/al_1/al_hooks.h"

inline al_hook_tables& al_test_tables() {
  static al_hook_tables t{};
  return t;
}
inline void al_test_install() {
  al_hook_tables& t = al_test_tables();
  al_hooks_install({&t.tz, &t.tss, &t.nw, &t.vm, &t.bi, &t.db, &t.sys});
}
