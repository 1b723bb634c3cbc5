// The built-ins that the libraries above the virtual machine put into its
// table: the one registration that tolvex's start-up makes and that the
// reference generator (tools/refdoc) reads to say which built-ins work.
#pragma once

// The library's built-ins, then those of the database and the XML services.
void tolvex_register_builtins();
