// Command-line option parser over tables of al_option records.
#include "general/lib/al_1/al_opt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_log.h"

namespace {

// Walks argv from index 1, looks each option up in a table and lets apply_option store its value,
// set bits, call a function or change the environment. Options take effect one by one as they are
// read, so those before a failing one stay applied. The small table here adds "set" to whatever
// table the caller passes.
const al_option set_table[] = {
    {"set", AL_OPT_SETENV, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

const al_option* find_option(const al_option* table, const char* name) {
  for (const al_option* o = table; o && o->name; o++)
    if (std::strcmp(o->name, name) == 0) return o;
  return nullptr;
}

// Must list every kind for which apply_option reads val, because val stays null for the others.
bool takes_value(int32_t kind) {
  switch (kind) {
    case AL_OPT_CHAR:
    case AL_OPT_INT:
    case AL_OPT_LONG:
    case AL_OPT_STRING:
    case AL_OPT_PTR:
    case AL_OPT_SETENV:
      return true;
    default:
      return false;
  }
}

// VAR=VALUE into the environment; an existing variable is replaced.
int put_env_assignment(const char* text) {
  const char* eq = std::strchr(text, '=');
  // The first '=' splits the text and the name may not be empty: "A=b=c" sets A to "b=c", "A="
  // sets it to an empty value, and "=b" is refused.
  if (!eq || eq == text) {
    Log_mesg(LOG_HERE, "arg", LOG_STDERR, "'%s': VAR=VALUE expected", text);
    return -1;
  }
  std::string name(text, static_cast<size_t>(eq - text));
  if (setenv(name.c_str(), eq + 1, 1) != 0) {
    Log_mesg(LOG_HERE, "arg", LOG_STDERR | LOG_ERRNO, "Variable %s could not be added to environment",
             name.c_str());
    return -1;
  }
  return 0;
}

// Applies one record. `opt` is the option as written, `val` its value (null
// for kinds without one). 0, or -1 after a report.
int apply_option(const al_option* o, const char* opt, const char* val) {
  switch (o->kind) {
    case AL_OPT_CHAR:
      *static_cast<char*>(o->address) = val[0];
      break;
    case AL_OPT_INT:
      *static_cast<int*>(o->address) = std::atoi(val);
      break;
    case AL_OPT_LONG:
      *static_cast<int32_t*>(o->address) = static_cast<int32_t>(std::atol(val));
      break;
    case AL_OPT_STRING: {
      size_t len = std::strlen(val);
      // o->value is the size of the destination buffer including the NUL, so a value of 8 admits
      // at most 7 characters. The length is checked before copying, which leaves the buffer
      // untouched on failure.
      if (o->value == 0 || len >= o->value) {
        Log_mesg(LOG_HERE, "arg", LOG_STDERR, "Argument after '%s' too long (at most %u characters)", opt,
                 o->value ? o->value - 1 : 0);
        return -1;
      }
      std::memcpy(o->address, val, len + 1);
      break;
    }
    // Stores a pointer to the argv text itself, not a copy, so the target is valid only as long as
    // that text is.
    case AL_OPT_PTR:
      *static_cast<const char**>(o->address) = val;
      break;
    // Bits are only added, so several options can share one flag word.
    case AL_OPT_BITS:
      *static_cast<uint32_t*>(o->address) |= o->value;
      break;
    case AL_OPT_FUNC:
      if (o->address) reinterpret_cast<void (*)()>(o->address)();
      // A non-zero value ends the process with status 0 once the function has returned; later
      // arguments are then not looked at.
      if (o->value != 0) std::exit(0);
      break;
    case AL_OPT_SETENV:
      return put_env_assignment(val);
    default:
      break;  // unknown kinds take no value and do nothing
  }
  return 0;
}

}  // namespace

int al_parse_args(int argc, char** argv, const al_option* table) {
  if (argc < 1) return 0;  // started without even a program name
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    // Parsing stops at the first argument without a leading dash or with two, and returns its
    // index so that the caller can go on from there.
    if (arg[0] != '-' || arg[1] == '-') return i;
    const al_option* o = find_option(table, arg + 1);
    // The caller's table is searched first, so its own "set" entry would take precedence.
    if (!o) o = find_option(set_table, arg + 1);
    if (!o) {
      Log_mesg(LOG_HERE, "arg", LOG_STDERR, "Unknown argument: %s", arg);
      return -1;
    }
    const char* val = nullptr;
    if (takes_value(o->kind)) {
      // A following argument that starts with a dash does not count as a value, so "-n -5" is
      // reported as lacking one.
      if (i + 1 >= argc || argv[i + 1][0] == '-') {
        Log_mesg(LOG_HERE, "arg", LOG_STDERR, "Argument expected after '%s'", arg);
        return -1;
      }
      val = argv[++i];
    }
    if (apply_option(o, arg, val) != 0) return -1;
    i++;
  }
  return i;
}

bool al_usage_requested(int argc, char** argv, const char* usage) {
  // The count is tested first, so argv[1] is read only when it exists; "--help" next to other
  // arguments is not recognised.
  if (argc != 2 || std::strcmp(argv[1], "--help") != 0) return false;
  std::fputs(usage, stdout);
  std::fflush(stdout);
  return true;
}
