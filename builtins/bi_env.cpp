// Environment, path and password built-ins: installation and environment
// facts, unique temporary files, the process's company, the system's
// password scrambling, Twofish text encryption and the check of an
// operating-system user's password.
//
// Secrets: passwords and keys are read into local buffers that are wiped
// before the built-in returns; none of them reaches a log or a trace. The
// user-password key is a value of the installation's settings file
// (subkey "Security", value "UserPasswordKey"), never a constant here.
// Verified users are remembered for VERIFY_TTL seconds only, so that a
// password changed at the system stops verifying soon after.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_hooks_int.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_passwd.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc_login.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "logic/mir/mir/mr_access.h"

namespace {

constexpr int VERIFY_TTL = 300;

// A secret argument: read without the cut message (whose text would name
// nothing secret, but a cut password must not pass as another).
bool secret_arg(int i, int argc, char* buf, int32_t size) {
  buf[0] = 0;
  if (i >= argc) return true;
  return acc_sval(arg(i), buf, size, 3, cpu.builtin ? cpu.builtin->name : "") == 0;
}

int bi_zre_dir(int) { return ret_sval(zre_dir(), -1); }
int bi_zre_tmp_dir(int) { return ret_sval(al_tmpdir(), -1); }
int bi_zre_release(int) { return ret_sval(al_version_string(), -1); }
int bi_zre_portset(int) {
  const char* t = al_portset_info(0);
  return ret_sval(t ? t : "", -1);
}

int bi_getenv(int argc) {
  char name[256];
  bi_text_arg(0, argc, name, sizeof name);
  const char* v = name[0] ? getenv(name) : nullptr;
  return ret_sval(v ? v : "", -1);
}

int bi_ttyname(int) {
  // The console's name reads as no number: 0, as programs test.
  return bi_lresult(static_cast<int32_t>(strtol(al_ttyname(), nullptr, 10)));
}
int bi_ttyname_s(int) { return ret_sval("CON:", -1); }

int bi_creat_tmp_file(int argc) {
  char dir[513];
  bi_text_arg(0, argc, dir, sizeof dir);
  char name[1100];
  int32_t pid = proces_header ? proces_header->pid : 0;
  int32_t rc = al_tmpname(dir, "tmp", pid, name, sizeof name);
  if (rc != 0) {
    put_predef_lval(0, rc);
    return ret_sval("", 0);
  }
  return ret_sval(name, -1);
}

int bi_get_compnr(int) { return bi_lresult(proces_header ? proces_header->company : 0); }

}  // namespace

// The company switch: the session may work in the company when the hook
// says so; the current company becomes it. The previous one, or -1.
int32_t set_process_company(int32_t company) {
  if (!proces_header || company < 0 || company > 0xFFFF) return -1;
  if (!bi_login_company_allowed(proces_header, company)) return -1;
  int32_t prev = proces_header->company;
  proces_header->company = static_cast<uint16_t>(company);
  return prev;
}

namespace {

int bi_compnr_check(int argc) {
  if (argc < 1 || !proces_header) return bi_lresult(0);
  int32_t company = get_lval_arg(arg(0));
  if (proces_header->company == company) return bi_lresult(1);
  if (set_process_company(company) < 0) return bi_lresult(0);
  // The table bindings take the new company through the database layer.
  bi_login_company_changed(proces_header, company);
  return bi_lresult(1);
}

int bi_cmp_password(int argc) {
  char user[32], password[256];
  bi_text_arg(0, argc, user, sizeof user);
  bool ok = secret_arg(1, argc, password, sizeof password);
  int rc = ok ? bi_login_check_password(user, password) : -1;
  al_wipe(password, sizeof password);
  return bi_lresult(rc == 0 ? 1 : rc);
}

int bi_crypt_password(int argc) {
  char password[64], out[40];
  bool ok = secret_arg(0, argc, password, sizeof password);
  int rc = ok && strlen(password) <= 31 ? al_scramble_passwd(password, out, sizeof out) : -1;
  al_wipe(password, sizeof password);
  if (rc < 0) return ret_sval("", 0);
  int r = ret_sval(out, -1);
  al_wipe(out, sizeof out);
  return r;
}

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b);
  unsigned char d = na != nb;
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; i++) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

int bi_is_password_ok(int argc) {
  char password[64], scrambled[64], plain[64];
  bool ok = secret_arg(0, argc, password, sizeof password) && secret_arg(1, argc, scrambled, sizeof scrambled);
  int32_t r = 0;
  if (ok && strlen(password) <= 31 && scrambled[0] && strlen(scrambled) <= 32 &&
      ipc_unscramble_password(scrambled, plain, sizeof plain) == 0)
    r = same_secret(plain, password) ? 1 : 0;
  al_wipe(password, sizeof password);
  al_wipe(scrambled, sizeof scrambled);
  al_wipe(plain, sizeof plain);
  return bi_lresult(r);
}

// The target of an encryption: a string variable with storage.
bool target_ok(symbol* t) {
  if (!(t->flags & SYMF_STRING) || (t->flags & SYMF_ARRAY)) {
    report_illegal_type(t, cpu.builtin ? cpu.builtin->name : "");
    return false;
  }
  if (!t->value.s) {
    report_zero_pointer(t, cpu.builtin ? cpu.builtin->name : "");
    return false;
  }
  return true;
}

// Runs fn into the target's storage (its declared size, the zero byte
// included) through a buffer, so that a failure leaves the target as it was.
int cipher_into(symbol* t, const char* in, const char* key,
                int (*fn)(const char*, char*, size_t, const char*)) {
  std::string buf(static_cast<size_t>(t->size > 0 ? t->size : 0), '\0');
  int rc = buf.empty() ? -4 : fn(in, buf.data(), buf.size(), key);
  if (rc >= 0) {
    size_t n = strlen(buf.c_str());
    memcpy(t->value.s, buf.data(), n);
    if (n < static_cast<size_t>(t->size)) memset(t->value.s + n, (t->flags & SYMF_FIXED) ? ' ' : 0, t->size - n);
  }
  al_wipe(buf.data(), buf.size());
  return rc;
}

int block_cipher(int argc, int (*fn)(const char*, char*, size_t, const char*)) {
  if (argc < 3) return bi_lresult(-1);
  std::string text(4096, '\0');
  char key[128];
  bool ok = secret_arg(0, argc, text.data(), static_cast<int32_t>(text.size())) &&
            secret_arg(2, argc, key, sizeof key);
  symbol* t = arg(1);
  int32_t rc = -1;
  if (ok && target_ok(t)) rc = cipher_into(t, text.c_str(), key, fn);
  al_wipe(text.data(), text.size());
  al_wipe(key, sizeof key);
  return bi_lresult(rc);
}

int bi_block_cipher_encrypt(int argc) { return block_cipher(argc, twofish_encrypt_string); }
int bi_block_cipher_decrypt(int argc) { return block_cipher(argc, twofish_decrypt_string); }

// The user-password key, read once from the settings file: false (with a
// log line that names the setting, never its value) when it is absent or
// not 64 hexadecimal digits.
bool user_password_key(char* key, size_t size) {
  static std::string cached;
  static bool read = false;
  if (!read) {
    char buf[128] = {};
    if (al_reg_query("Security", "UserPasswordKey", buf, sizeof buf) && strlen(buf) == 64 &&
        strspn(buf, "0123456789abcdefABCDEF") == 64)
      cached = buf;
    al_wipe(buf, sizeof buf);
    read = true;
    if (cached.empty())
      Log_mesg(LOG_HERE, "user password key", 0,
               "The user-password key (Security\\UserPasswordKey) is missing or not 64 hexadecimal digits");
  }
  if (cached.empty() || cached.size() + 1 > size) return false;
  memcpy(key, cached.c_str(), cached.size() + 1);
  return true;
}

int bi_encrypt_user_password(int argc) {
  if (argc < 2) return bi_lresult(-1);
  char password[256], key[80];
  bool ok = secret_arg(0, argc, password, sizeof password);
  symbol* t = arg(1);
  int32_t rc = -1;
  if (ok && user_password_key(key, sizeof key) && target_ok(t))
    rc = cipher_into(t, password, key, twofish_encrypt_string);
  al_wipe(password, sizeof password);
  al_wipe(key, sizeof key);
  return bi_lresult(rc);
}

// Users verified lately: the encrypted text that passed and when.
struct verified {
  std::string encrypted;
  time_t at;
};
std::unordered_map<std::string, verified>& verified_users() {
  static std::unordered_map<std::string, verified> m(211);
  return m;
}

int bi_verify_user_password(int argc) {
  char user[256];
  bi_text_arg(0, argc, user, sizeof user);
  std::string encrypted(4096, '\0');
  if (!secret_arg(1, argc, encrypted.data(), static_cast<int32_t>(encrypted.size()))) return bi_lresult(-1);
  encrypted.resize(strlen(encrypted.c_str()));
  time_t now = time(nullptr);
  auto& cache = verified_users();
  auto it = cache.find(user);
  if (it != cache.end()) {
    if (it->second.encrypted == encrypted && now - it->second.at < VERIFY_TTL) return bi_lresult(1);
    cache.erase(it);
  }
  char key[80];
  if (!user_password_key(key, sizeof key)) return bi_lresult(-1);
  // Sized from the text itself: half its length and the zero byte.
  std::string plain(encrypted.size() / 2 + 1, '\0');
  int rc = twofish_decrypt_string(encrypted.c_str(), plain.data(), plain.size(), key);
  al_wipe(key, sizeof key);
  if (rc < 0) {
    al_wipe(plain.data(), plain.size());
    return bi_lresult(-1);
  }
  int check = bi_login_check_password(user, plain.c_str());
  al_wipe(plain.data(), plain.size());
  if (check != 0) return bi_lresult(0);
  cache[user] = verified{encrypted, now};
  return bi_lresult(1);
}

}  // namespace

// The local login daemon checks an operating-system user's password: a
// login with action 0 (no command runs). 0 when it is the user's, else the
// daemon's status (3: "Login incorrect"), or -1 when there is no daemon.
int bi_ask_login_daemon(const char* user, const char* password) {
  int status = -1;
  char msg[128];
  if (login_daemon_exec("localhost", 0, user, password, 0, "", &status, msg, sizeof msg) == 0) return 0;
  return status > 0 ? status : -1;
}
// Without session permissions only a user of type 'S' may switch.
bool bi_company_by_user_type(const process_record*, int32_t) { return al_settings.usertype == 'S'; }
void bi_env_forget_verified() { verified_users().clear(); }

extern const builtin_impl bi_env_builtins[] = {
    {"zre.dir$", bi_zre_dir},
    {"zre.tmp.dir$", bi_zre_tmp_dir},
    {"zre.release$", bi_zre_release},
    {"zre.portset$", bi_zre_portset},
    {"getenv$", bi_getenv},
    {"ttyname", bi_ttyname},
    {"ttyname$", bi_ttyname_s},
    {"creat.tmp.file$", bi_creat_tmp_file},
    {"get.compnr", bi_get_compnr},
    {"compnr.check", bi_compnr_check},
    {"cmp.password", bi_cmp_password},
    {"crypt.password$", bi_crypt_password},
    {"is.password.ok", bi_is_password_ok},
    {"block.cipher.encrypt", bi_block_cipher_encrypt},
    {"block.cipher.decrypt", bi_block_cipher_decrypt},
    {"encrypt.user.password", bi_encrypt_user_password},
    {"verify.user.password", bi_verify_user_password},
    {nullptr, nullptr},
};
