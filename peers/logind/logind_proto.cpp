// Decoders of the login daemon: request bodies, account names, commands and
// the initial header of security tokens.
#include <cstring>

#include "general/lib/al_1/al_user.h"
#include "peers/logind/logind.h"

namespace {

// Decodes the bytes a peer sends into request fields, an account name, an argument vector or a
// package name. The request parser draws its fields in wire order through one cursor, p with n
// bytes left, which moves only when a read succeeds. The other functions work on their arguments
// alone and keep no state between calls.
struct reader {
  const uint8_t* p;
  size_t n;
  bool u16(uint16_t* v) {
    if (n < 2) return false;
    *v = static_cast<uint16_t>(p[0] << 8 | p[1]);
    p += 2;
    n -= 2;
    return true;
  }
  bool text(std::string* out, size_t max) {
    const void* z = std::memchr(p, 0, n);
    if (!z) return false;
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
    if (len > max) return false;
    out->assign(reinterpret_cast<const char*>(p), len);
    // Steps over the NUL as well: for "user\0pw\0" len is 4 and p moves 5, onto "pw".
    p += len + 1;
    n -= len + 1;
    return true;
  }
};

}  // namespace

int logind_parse_request(const uint8_t* body, size_t n, logind_request* req, const char** why) {
  reader r{body, n};
  *why = nullptr;
  // The first failing step ends the chain, so on -1 the fields read before it are already set in
  // *req.
  if (n > LOGIND_BODY_MAX) *why = "request too long";
  else if (!r.u16(&req->method)) *why = "no crypt method";
  else if (!r.text(&req->user, 255) || !r.text(&req->password, 255)) *why = "bad user or password field";
  else if (!r.u16(&req->action)) *why = "no action";
  else if (req->action > 1) *why = "illegal action code";
  else if (!r.text(&req->command, 4096)) *why = "bad command field";
  else if (!r.text(&req->version, 16)) *why = "bad version field";
  else if (r.n != 0) *why = "bytes behind the version text";
  return *why ? -1 : 0;
}

bool logind_account(const std::string& name, std::string* account) {
  // Cuts at the last backslash, so "A\B\joe" gives "joe".
  size_t bs = name.rfind('\\');
  std::string a = bs == std::string::npos ? name : name.substr(bs + 1);
  // The name check reads a C text: a NUL inside would hide the rest.
  if (a.empty() || a.size() > 31 || a.find('\0') != std::string::npos || !user_name_valid(a.c_str())) return false;
  *account = a;
  return true;
}

bool logind_split_command(const std::string& command, std::vector<std::string>* argv) {
  argv->clear();
  for (unsigned char c : command)
    if (c < 32 && c != '\t') return false;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) i++;
    size_t b = i;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') i++;
    // Blanks at the end leave b equal to i, so no empty word is stored and reading [0][0] below
    // stays in bounds.
    if (i > b) argv->push_back(command.substr(b, i - b));
  }
  return !argv->empty() && (*argv)[0][0] == '/' && argv->size() <= 256;
}

std::string logind_token_package(const uint8_t* t, size_t n) {
  static const uint8_t krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
  static const uint8_t spnego[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
  if (n < 2 || t[0] != 0x60) return "";
  size_t i = 1;
  // DER length: short form, or 0x81..0x84 and that many bytes.
  if (t[i] & 0x80) {
    // For 0x60 0x81 0x08 0x06, k is 1 and i becomes 3, the OID tag. A count of 0, the indefinite
    // form, is refused.
    size_t k = t[i] & 0x7f;
    if (k == 0 || k > 4) return "";
    i += 1 + k;
  } else {
    i++;
  }
  if (i + 2 > n || t[i] != 0x06) return "";
  size_t ol = t[i + 1];
  i += 2;
  // The check above keeps i at or below n, so n - i cannot wrap.
  if (ol > n - i) return "";
  if (ol == sizeof krb5 && std::memcmp(t + i, krb5, ol) == 0) return "kerberos";
  if (ol == sizeof spnego && std::memcmp(t + i, spnego, ol) == 0) return "negotiate";
  return "";
}
