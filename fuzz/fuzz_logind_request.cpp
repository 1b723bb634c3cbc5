// libFuzzer target of the login daemon's decoders: the input is a request
// body as it follows the length field; its text is also read as a command,
// an account name and the first security token.
#include <cstdint>
#include <string>
#include <vector>

#include "peers/logind/logind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  logind_request rq;
  const char* why = nullptr;
  if (logind_parse_request(data, size, &rq, &why) == 0) {
    if (rq.action > 1 || rq.command.size() > 4096 || why) __builtin_trap();
  } else if (!why) {
    __builtin_trap();
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv;
  if (logind_split_command(text, &argv) && (argv.empty() || argv[0][0] != '/')) __builtin_trap();
  std::string account;
  if (logind_account(text, &account) && (account.empty() || account.find('/') != std::string::npos)) __builtin_trap();
  logind_token_package(data, size);
  return 0;
}
