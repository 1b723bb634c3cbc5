// The defaults of the built-in library's hook tables (bi_hooks.h), each
// defined in the file of its subject, and what an install resets there.
#pragma once

#include <cstdint>

struct process_record;

// bi_env.cpp: the local login daemon's password check, the company check
// by user type, no table bindings; the verified-users cache emptied.
int bi_ask_login_daemon(const char* user, const char* password);
bool bi_company_by_user_type(const process_record* p, int32_t company);
void bi_env_forget_verified();
// bi_record.cpp: the RecvDLL trace under dbgfun.
void bi_trace_recv_dll(const char* args, const char* ret, int32_t mode);
// bi_prof.cpp: the system's process times and wall clock.
int bi_system_times(int32_t* user_ms, int32_t* system_ms);
int bi_system_wall(int64_t* ms);
// bi_prtf.cpp: the loaded month and day names forgotten.
void prtf_forget_names();
// bi_jvm.cpp: a Java listener's notification through the Java VM, while it
// has been started and not stopped.
int java_vm_queue_event(int32_t queue, int32_t value);
// bi_dir.cpp: the directory client's run-time side.
int32_t bi_dir_owner();
void bi_dir_set_error(int32_t code);
int32_t bi_dir_get_error();
