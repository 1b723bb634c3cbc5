// XML-described library calls: xmlexecutedllmethod and xmldllsignature.
#pragma once

#include "logic/mir/mir/mr_builtin.h"

extern const builtin_impl xml_dll_builtins[];
