// The login daemon's decoders: the body of a "VesKLogin" request block, the
// mechanism of a security token's initial header, account names and the
// command line. They take bytes from the peer and trust none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The body of a request block: everything behind the length field.
struct logind_request {
  uint16_t method = 0;
  std::string user, password;  // still encrypted by the method
  uint16_t action = 0;
  std::string command, version;
};
// Largest body accepted: a bounded command and the other fields.
constexpr size_t LOGIND_BODY_MAX = 4096 + 1024;

// 0, or -1 with a reason in *why (never containing field contents).
int logind_parse_request(const uint8_t* body, size_t n, logind_request* req, const char** why);

// The account a login names: a "DOMAIN\" prefix dropped, then the name must
// be one that may go into a path. False otherwise.
bool logind_account(const std::string& name, std::string* account);

// Splits a command at blanks into an argument vector (no shell, no quoting).
// The program must be an absolute path. False for an empty or relative
// command or one with control characters.
bool logind_split_command(const std::string& command, std::vector<std::string>* argv);

// The package a first security token is for, read from its initial-context
// header (0x60, length, 0x06, OID): "kerberos", "negotiate", or "" when the
// token has no such header or another mechanism.
std::string logind_token_package(const uint8_t* token, size_t n);
