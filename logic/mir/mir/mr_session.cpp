// The session dictionary (lookup_session over the rows of ttadv999) and the
// session permissions of the user's session roles.
#include "logic/mir/mir/mr_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_role.h"

namespace {


constexpr int k_key = 30;
constexpr int k_text = 78;

// The session dictionary's run-wide state. The texts are each process's
// own, but they stay here, by record, rather than in process_record, which
// has no field to spare; session_texts_drop takes a process's out.
struct session_state {
  bool overruled;           // the menu system overrules the role checks (init_dms_overrules_ams)
  std::map<const process_record*, session_texts> texts;  // the texts of each process's session (lookup_session)
} sessions;

// Users of type "S" and every user while the menu system overrules the
// role checks pass every check.
bool super_user() { return al_settings.usertype == 'S' || sessions.overruled; }

// The key of a permission level (1 to 8) for a session and a company: the
// table permission levels without the company mark.
std::string level_key(const char* n, int company, int level) {
  if (level < 1 || level > 8) {
    Log_mesg(LOG_HERE, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
    return n;
  }
  return convert_name_for_level(n, company, level + 6);
}

// The quarter of an hour of the local time now, as a window's bit.
int quarter_now() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return (local.tm_hour * 60 + local.tm_min) / 15;
}

int32_t role_session_bits(role* r, const char* session, int company, int quarter) {
  for (int level = 1; level <= 8; level++) {
    session_perm* perm = session_role_perm(r, level_key(session, company, level).c_str());
    if (perm && (!perm->window || session_window_bit(perm->window, quarter))) return perm->value;
  }
  return 0;
}

// The library key of a level (2, 4, 6 or 8) for a name whose first
// character is already 'l'.
std::string library_key(const char* n, int level) {
  char buf[64];
  switch (level) {
    case 2: std::snprintf(buf, sizeof buf, "%s:", n); break;
    case 4: std::snprintf(buf, sizeof buf, "%.*s:", 6, n); break;
    case 6: std::snprintf(buf, sizeof buf, "%.*s:", 3, n); break;
    default: std::snprintf(buf, sizeof buf, "l*:"); break;
  }
  return buf;
}

// The first entry without a time window gives a role's library bits.
int32_t role_library_bits(role* r, const char* name) {
  for (int level = 2; level <= 8; level += 2) {
    session_perm* perm = session_role_perm(r, library_key(name, level).c_str());
    if (perm && !perm->window) return perm->value;
  }
  return 0;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// The joined text of the program row and its continuations.
bool program_text(const char* code, std::string* text) {
  const char* data = nullptr;
  if (session_dict_io(&data, 2, "%-8.8sprog%-13.13s   01", al_settings.pacc, code) != 0 || !data) return false;
  std::string all;
  for (int rows_read = 0; data && rows_read < 100; rows_read++) {
    all.append(data + 1, strnlen(data + 1, k_text));
    if (data[0] != '1' || session_dict_io(&data, 3, "%s", "") != 0) break;
  }
  *text = trimmed(all);
  return true;
}

}  // namespace


int session_dict_io(const char** data, int mode, const char* fmt, ...) {
  char key[k_key + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(key, sizeof key, fmt, ap);
  va_end(ap);
  return mr_dict_session_rows(mode, key, data);
}

void init_dms_overrules_ams(int on) {
  sessions.overruled = on != 0;
  if (sessions.overruled) role_print_perm("AMS OVERRULED BY DMS", nullptr);
}

bool dms_overrules_ams() { return sessions.overruled; }

int lib_permission(const char* name) {
  if (super_user()) return 1;
  if (!name || !*name) return 0;
  char copy[18];
  std::snprintf(copy, sizeof copy, "%s", name);
  role_print_perm(copy, "library");
  copy[0] = 'l';
  for (role* r = role_get(ROLE_SESSION, 1); r; r = role_get(ROLE_SESSION, 2))
    if (role_library_bits(r, copy) != 0) return 1;
  return 0;
}

const session_texts* session_texts_of(const process_record* p) {
  auto it = sessions.texts.find(p);
  return it == sessions.texts.end() ? nullptr : &it->second;
}

void session_texts_drop(const process_record* p) { sessions.texts.erase(p); }

int32_t session_permission_bits(const char* session, int company) {
  if (super_user()) return 31;
  role_print_perm(session, "session");
  int quarter = quarter_now();
  int32_t bits = 0;
  for (role* r = role_get(ROLE_SESSION, 1); r && bits != 31; r = role_get(ROLE_SESSION, 2))
    bits |= role_session_bits(r, session, company, quarter);
  return bits;
}

int allowed_to_start_session_in_company(const char* session, int company) {
  if (super_user() || (session && session[0] == 'o')) return 1;
  return session_permission_bits(session, company) != 0 ? 1 : 0;
}

int permission_for_session(const char* session) {
  if (super_user()) return 1;
  return session_permission_bits(session, proces_header ? proces_header->company : 0) != 0 ? 1 : 0;
}

int lookup_session(process_record* p, const char* name) {
  sessions.texts.erase(p);
  if (!name || !*name) return -1;
  size_t n = std::strlen(name);
  bool object = n >= 6 && name[0] == 'o';
  bool report = n >= 6 && name[0] == 'r';
  bool session = !object && !report;
  if (session && !super_user() && !permission_for_session(name)) return 1;
  // A session code has 13 characters; object and report names keep theirs.
  if (session) std::snprintf(p->session, sizeof p->session, "%.13s", name);
  else std::snprintf(p->session, sizeof p->session, "%s", name);
  std::string text = "||||||||||||||||||";
  if (session) {
    const char* data = nullptr;
    if (session_dict_io(&data, 2, "        modu%.5s", name) == 0 && data && data[0] == '0') mr_ds_no_status_bar(p);
    std::string joined;
    if (program_text(p->session, &joined)) text = joined;
  }
  // A group of the text: from "{group}" to the next '{'.
  if (const char* group = std::getenv("VESK_SCM_GRP"); group && *group) {
    size_t at = text.find(std::string("{") + group + "}");
    if (at != std::string::npos) {
      text = text.substr(at + std::strlen(group) + 2);
      text = text.substr(0, text.find('{'));
    }
  }
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    size_t bar = text.find('|', from);
    fields.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (fields.size() < 10) {
    Log_mesg(LOG_HERE, "Corrupt record", 0, "Corrupted session record in table adv999");
    return 1;
  }
  const std::string& program = fields[0];
  session_texts kept;
  kept.keys = fields[5];
  kept.forms = fields[6];
  kept.subjects[0] = fields[8];
  kept.subjects[1] = fields[9];
  if (fields.size() > 10) kept.text_fields = fields[10];
  if (!session) {
    std::snprintf(p->object, sizeof p->object, "%s", name);
    kept.objects = p->object;
  } else if (program.empty()) {
    std::string code(name, strnlen(name, 13));
    code = code.substr(0, code.find(' '));
    std::snprintf(p->object, sizeof p->object, "%.16s", code.c_str());
    kept.objects = code;
  } else {
    kept.objects = program;
    std::string obj = program.substr(0, program.find_first_of(": "));
    std::snprintf(p->object, sizeof p->object, "%.16s", obj.c_str());
  }
  const std::string& kind = fields[1];
  if (kind.size() >= 1) {
    p->session_b1 = static_cast<uint8_t>(kind[0]);
    p->session_b2 = static_cast<uint8_t>(kind.size() >= 2 ? digit(kind[1]) : 0);
    p->session_kind = static_cast<uint8_t>((kind[0] == '1' ? 0x40 : 0x80) | p->session_b2);
  }
  std::snprintf(p->main_table, sizeof p->main_table, "%.8s", trimmed(fields[2]).c_str());
  // Forms come in items of 18 characters; the records are the forms'.
  const std::string& forms = fields[6];
  if (!forms.empty() && forms.size() < 18) {
    Log_mesg(LOG_HERE, "Corrupt Form", 0, "Formname is to short; [%s]", forms.c_str());
    return 1;
  }
  if (!forms.empty()) mr_frm_session_forms(p, forms.data(), forms.size());
  sessions.texts[p] = std::move(kept);
  return 0;
}

int session_lookup_hook(process_record* p, const char* code) {
  int r = lookup_session(p, code);
  if (r != 0) return -1;
  return 1;
}

namespace {

// get.session.permission (session code): the permission bits of the
// session in the current company.
int bi_get_session_permission(int argc) {
  char code[256] = {};
  if (argc >= 1) acc_sval(arg(0), code, sizeof code, 1 | 2, "get.session.permission");
  std::string s = trimmed(code);
  ret_lval(s.empty() ? 0 : session_permission_bits(s.c_str(), proces_header ? proces_header->company : 0));
  return 0;
}

}  // namespace

const builtin_impl session_builtins[] = {{"get.session.permission", bi_get_session_permission}, {nullptr, nullptr}};
