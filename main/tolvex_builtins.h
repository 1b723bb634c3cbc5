// The built-ins of the run time: every library's list put into the
// virtual machine's table, as the start-up does it (mr_lib_hooks).
#pragma once

// The built-in library's, then those of the database and of the XML
// services. Idempotent.
void tolvex_register_builtins();
