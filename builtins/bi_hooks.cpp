// The defaults of the built-in library's upward hooks and their
// installation (bi_hooks.h).
#include "builtins/bi_hooks.h"

#include "builtins/bi_hooks_int.h"
#include "general/lib/al_1/al_hook.h"

namespace {

void no_table_bindings(process_record*, int32_t) {}
constexpr bi_login_hooks k_login = {bi_ask_login_daemon, bi_company_by_user_type, no_table_bindings};

int no_columns(process_record*, const char*, bi_double_column*, int) { return 0; }
// With -1 the printf engine keeps its English month and day names.
int no_enum_text(const char*, char, int32_t, char*, size_t) { return -1; }
constexpr bi_dict_hooks k_dict = {no_columns, no_enum_text};

int no_form(process_record*, bi_form_field*, int) { return -1; }
constexpr bi_frm_hooks k_frm = {no_form};
constexpr bi_ds_hooks k_ds = {bi_trace_recv_dll};

constexpr bi_sys_hooks k_sys = {bi_system_times, bi_system_wall, java_vm_queue_event,
                            bi_dir_owner,    bi_dir_set_error, bi_dir_get_error};

}  // namespace

// Starts out with the defaults, so a hook called before bi_hooks_install still finds a function.
bi_hook_tables bi_hook_live = {k_login, k_dict, k_frm, k_ds, k_sys};

// Each group is filled with its default table at hand. The two forget calls come last: names
// loaded through the former dictionary hook are dropped once the new one is in place, so the next
// load uses it.
void bi_hooks_install(const bi_hooks& h) {
  al_hook_fill(&bi_hook_live.login, h.login, k_login);
  al_hook_fill(&bi_hook_live.dict, h.dict, k_dict);
  al_hook_fill(&bi_hook_live.frm, h.frm, k_frm);
  al_hook_fill(&bi_hook_live.ds, h.ds, k_ds);
  al_hook_fill(&bi_hook_live.sys, h.sys, k_sys);
  prtf_forget_names();
  bi_env_forget_verified();
}
