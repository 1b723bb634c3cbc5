// Range rule 5 of the character sets: codes computed by an expression with
// $$ standing for the code. The character-set library sits below this one
// and reaches these through its expression table, expr_tss_hooks.
#pragma once

#include "charsets/tss_hooks.h"
#include "expr/expr.h"

#include <cstdint>

// Compiles a rule text at set-file load. Blocks come zero-filled from the
// general heap and are never freed. 0 when the text does not compile (the
// reason has been reported through expr_error); expr_errno is left as the
// caller had it.
expr_handle expr_rule_compile(const char* text);
// The rule's value for the code, as a long with unsigned 32-bit wrap; an
// expression error gives 0 after its report.
uint32_t expr_rule_eval(expr_handle h, uint32_t code);
// The character-set library's expression table: these two for its rule-5
// ranges (tss_hooks_install, before the set file is loaded by TSSinit).
extern const tss_expr_hooks expr_tss_hooks;
