// The XML services' upward hooks of the virtual machine: each process gets
// its node store when it is set up and loses it in the first phase of its
// end. And the services' own seam: the query layer behind XML SQL, which
// tests and fuzzers replace.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

extern const mr_xml_hooks xml_proc_hooks;

struct xs_query_ops;
struct xml_hooks {
  const xs_query_ops* query;
};
// Installs every table at once (null: the defaults, the query engine);
// a second call replaces all of them, and a null slot keeps its default.
void xml_hooks_install(const xml_hooks& h);
