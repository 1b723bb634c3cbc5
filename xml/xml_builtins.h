// The XML built-ins of 4GL programs, installed beside the library's own.
#pragma once

#include "logic/mir/mir/mr_proc.h"

extern const builtin_impl xml_builtins[];
extern const builtin_impl xml_sql_builtins[];
// Installs xml_builtins (call after bi_register_all).
void xml_register_builtins();
