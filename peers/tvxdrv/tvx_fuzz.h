// Feeding tvxdrv requests from memory, for the mutation test and the fuzz
// target: a private installation, one driver run per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A request sequence that takes the driver through its main paths (hello,
// attach, mapping, session, dictionary, table, update, read, commit): one
// byte string per request.
std::vector<std::string> tvx_seed_requests();
// Serves the bytes as requests until the end, a broken request or DET_SERVER,
// in the installation `zre` (made when missing); the number of requests
// answered. The driver's state is reset first.
int tvx_feed(const std::string& zre, const uint8_t* data, size_t size);
// Serves one request on the driver as it stands (a connection of its own):
// 0 answered, 1 the end, -1 broken (that connection would be closed).
int tvx_feed_one(const uint8_t* data, size_t size);
