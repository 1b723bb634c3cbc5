// The defaults of the character-set library's hooks and their
// installation (tss_hooks.h).
#include "charsets/tss_hooks.h"

#include "charsets/tss_bidi.h"
#include "charsets/tss_int.h"
#include "general/lib/al_1/al_hook.h"

namespace {

// Keeps the live hook tables, which start out as the defaults so that the wrappers can be called
// before anything is installed. Installation refills each table from the caller's slots and the
// constant defaults, and decides whether rule expressions count as available.
expr_handle no_compile(const char*) { return 0; }
uint32_t same_code(expr_handle, uint32_t code) { return code; }
constexpr tss_expr_hooks k_expr = {no_compile, same_code};

int no_language_table(const char*) { return -1; }
constexpr tss_ui_hooks k_ui = {no_language_table};

constexpr tss_bidi_hooks k_bidi = {TSSbidi_build_categories, TSSwcs_hasbidi, TSSbidi_wcs_visual,
                                   TSSbidi_reverse_tssmbs,   TSSmbs_visual,  TSSreverse_tssmbs};

constexpr tss_sys_hooks k_sys = {tss_default_alloc};

}  // namespace

tss_hook_tables tss_hook_live = {k_expr, k_ui, k_bidi, k_sys};
bool tss_expr_rules = false;
bool tss_text_ops_on = false;

void tss_hooks_install(const tss_hooks& h) {
  al_hook_fill(&tss_hook_live.expr, h.expr, k_expr);
  al_hook_fill(&tss_hook_live.ui, h.ui, k_ui);
  al_hook_fill(&tss_hook_live.bidi, h.bidi, k_bidi);
  al_hook_fill(&tss_hook_live.sys, h.sys, k_sys);
  // Tested on the given table, as the live one also holds defaults; one given slot is not enough.
  tss_expr_rules = h.expr && h.expr->rule_compile && h.expr->rule_eval;
}
