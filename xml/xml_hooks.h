// The XML services' upward hooks of the virtual machine: each process gets
// its node store when it is set up and loses it in the first phase of its end.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

extern const mr_xml_hooks xml_proc_hooks;
