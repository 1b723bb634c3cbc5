// A response-time agent for the tests: answers the ARM 2.0 calls with
// counters of its own and appends one line per call, its arguments and its
// data buffer in hexadecimal, to the file named by ARM_AGENT_LOG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Stands in for a response-time measurement library by exporting its C entry points, each logging
// call writing one line and returning. Three counters, one for each kind of id handed out, are
// raised before use, so the results are predictable: the first application is 1, the first class
// 101 and the first transaction 1001.
int32_t g_app = 0, g_class = 0, g_tran = 0;

void log_call(const std::string& head, const char* data, int32_t size) {
  const char* path = getenv("ARM_AGENT_LOG");
  // With the variable unset or empty nothing is logged, but the calls still return their usual
  // ids.
  if (!path || !*path) return;
  // Append mode keeps earlier lines, and closing after each call flushes the line.
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s size=%d", head.c_str(), size);
  if (data && size > 0) {
    fputs(" data=", f);
    // The cast stops sign extension of bytes above 0x7f: 0xe9 prints as e9, not ffffffe9.
    for (int32_t i = 0; i < size; i++) fprintf(f, "%02x", static_cast<unsigned char>(data[i]));
  }
  fputc('\n', f);
  fclose(f);
}

// A std::string must not be built from a null pointer, so null gets a visible text.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

extern "C" {

int32_t arm_init(const char* app, const char* user, int32_t flags, const char* data, int32_t size) {
  g_app++;
  log_call("arm_init app=" + text(app) + " user=" + text(user) + " flags=" + std::to_string(flags), data, size);
  return g_app;
}

int32_t arm_getid(int32_t app, const char* name, const char* detail, int32_t flags, const char* data, int32_t size) {
  g_class++;
  log_call("arm_getid app=" + std::to_string(app) + " name=" + text(name) + " detail=" + text(detail) +
               " flags=" + std::to_string(flags),
           data, size);
  return 100 + g_class;
}

int32_t arm_start(int32_t cls, int32_t flags, const char* data, int32_t size) {
  g_tran++;
  log_call("arm_start class=" + std::to_string(cls) + " flags=" + std::to_string(flags), data, size);
  return 1000 + g_tran;
}

int32_t arm_update(int32_t id, int32_t flags, const char* data, int32_t size) {
  log_call("arm_update id=" + std::to_string(id) + " flags=" + std::to_string(flags), data, size);
  return 0;
}

int32_t arm_stop(int32_t id, int32_t status, int32_t flags, const char* data, int32_t size) {
  log_call("arm_stop id=" + std::to_string(id) + " status=" + std::to_string(status) + " flags=" +
               std::to_string(flags),
           data, size);
  return 0;
}

int32_t arm_end(int32_t app, int32_t flags, const char* data, int32_t size) {
  log_call("arm_end app=" + std::to_string(app) + " flags=" + std::to_string(flags), data, size);
  return 0;
}

const char* arm_get_version() { return "tolvex test agent 1.0"; }

}  // extern "C"
