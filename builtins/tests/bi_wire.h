// The built-in library wired for a test program as the program's entry
// wires it: its built-ins registered, and the system layer's time zones,
// character sets and amount formats installed (al_hooks_install through
// al_test_install).
#pragma once

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"
#include "charsets/tss_hooks.h"
#include "expr/expr.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/tz/tz.h"

inline void bi_test_register() {
  bi_register_all();
  // The expression language's host, as the start-up installs it.
  expr_hooks_install({.host = &bi_expr_host_hooks});
  al_test_tables().tz = tz_al_hooks;
  al_test_tables().tss = tss_al_hooks;
  al_test_tables().bi = bi_al_hooks;
  al_test_install();
}
