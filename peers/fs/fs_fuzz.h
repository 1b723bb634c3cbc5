// Fuzzing the file protocol's two decoders: the server's request decoder
// and the client's reply decoder. The fuzz targets under fuzz/ and the
// mutation test feed them; the seeds are exchanges recorded from the
// client script below against the real server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes requests from the bytes until they end or stop parsing; a
// write's data is passed over. Never executes a request.
void fs_fuzz_requests(const uint8_t* data, size_t size);

// Runs fs_script_run on a connection of host "fz" whose replies are the
// bytes; the requests go nowhere.
void fs_fuzz_replies(const uint8_t* data, size_t size);

// A fixed sequence of client operations under `base` (a directory on the
// host): every request code once or more, each loop bounded.
void fs_script_run(const char* host, const char* base);

// Runs fs_script_run under `base` (a directory) against the server, in a
// child over a socket pair, and records what each side sent. False when
// the child could not be made or did not end cleanly.
bool fs_record_exchange(const char* base, std::string* requests, std::string* replies);
