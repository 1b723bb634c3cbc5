// The one wiring of the virtual machine for tests and benchmarks: the same
// mr_hooks_install that the program's entry calls, with a display link that
// records the messages it is sent, and the machine's own seams (among them
// the fatal-error divert and the interpreter's scheduler) kept in seams, so
// that a test can change one and install() again.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"

#include "logic/mir/mir/mr_hooks.h"

namespace vmwire {

// Every display message since the last wire(): "level:text".
inline std::vector<std::string> sent;
inline void record_message(int32_t, int level, const char* text) { sent.push_back(std::to_string(level) + ":" + text); }

// A display link that only records messages (the rest keeps its defaults).
inline const mr_ds_hooks recording_ds = {.send_message = record_message};

// The tables of the last wire() and the machine's own seams with them.
inline mr_hooks current{};
inline mr_sys_hooks seams{};
inline void install() {
  mr_hooks h = current;
  h.sys = &seams;
  mr_hooks_install(h);
}

// Installs the tables given; without a display table the recording one.
// fatal_divert (null: the process fatal error) and scheduler (null:
// schedule) set those seams, the others come from h.sys.
inline void wire(mr_hooks h = {}, void (*fatal_divert)(const char*) = nullptr, int (*scheduler)() = nullptr) {
  sent.clear();
  if (!h.ds) h.ds = &recording_ds;
  seams = h.sys ? *h.sys : mr_sys_hooks{};
  seams.fatal_divert = fatal_divert;
  seams.scheduler = scheduler;
  current = h;
  install();
}

// The log file's lines while it lives ("Log_mesg: TEXT" for each
// Log_mesg to LOG_FILE), in a temporary directory of its own.
struct log_capture {
  std::string dir;
  uint32_t old_mask;
  log_capture() {
    char tmpl[] = "/tmp/tolvex-log-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    log_close_file();
    setenv("ZRE_LOG", dir.c_str(), 1);
    old_mask = log_set_mask(0);
    open_log_file("vmtest", LOG_FILE);
  }
  ~log_capture() {
    log_close_file();
    unsetenv("ZRE_LOG");
    log_set_mask(old_mask);
    std::filesystem::remove_all(dir);
  }
  // The texts of the Log_mesg lines so far, one a line.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    std::ifstream in(log_file_path());
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("Log_mesg: ");
      if (at != std::string::npos) out.push_back(line.substr(at + 10));
    }
    return out;
  }
};

// The texts of the run-time log's lines in what a test captured of
// standard error: each "TAG:NNNNNNN:...:(PID):" head starts a record,
// which runs to the next head.
inline std::vector<std::string> log_records(const std::string& err) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find("\nB:", at);
    std::string rec = err.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    size_t head = rec.find("):");
    if (rec.rfind("B:", 0) == 0 && head != std::string::npos) out.push_back(rec.substr(head + 2));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Back to a run time without any subsystem above the machine.
inline void unwire() {
  current = {};
  seams = {};
  mr_hooks_install({});
}

}  // namespace vmwire
