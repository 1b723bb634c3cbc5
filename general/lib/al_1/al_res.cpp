// Resource tables: registration, setting values by kind, resource files,
// update commands and the dump.
#include "general/lib/al_1/al_res.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_text.h"
#include "general/lib/al_1/mal.h"

namespace {

// Keeps up to RES_MAX_TABLES caller-owned tables of named settings, each record pointing at the
// variable it fills. Registration applies the defaults, and resource files and direct sets then
// look a record up by name; all three go through set_value, which weighs the environment, maps
// boolean words and stores by kind or through the record's handler. Run-time commands look records
// up by environment name instead and touch only those marked as watched. Lookups, loads and
// commands share the slots array, which a load or command given a table narrows to that table
// until it returns. Nothing here locks this state.
constexpr size_t line_size = 1024;
const char masked[] = "********";

al_resource* slots[RES_MAX_TABLES];
bool debug;
// Every heap copy a RES_STRING variable ever held stays reachable here.
std::vector<char*> kept_copies;

uint32_t kind_of(const al_resource* r) { return r->type & RES_KIND_MASK; }
// A null or an empty name ends a table. The scans have no other bound, so every table needs such a
// last record.
bool is_end(const al_resource* r) { return !r->name || !*r->name; }
bool is_text_kind(uint32_t kind) { return kind == RES_ARRAY || kind == RES_STRING; }

// What a trace or dump may show of a value.
const char* shown(const al_resource* r, const char* text) {
  // RES_VERBATIM marks a secret as well as switching off escape decoding. An empty value stays
  // visible as empty, so a log still shows that a secret is unset.
  return (r->type & RES_VERBATIM) && text && *text ? masked : text;
}

// The separate declaration carries the format attribute, which has the compiler check the
// arguments against the format as it does for printf.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
  if (!debug) return;
  va_list ap;
  va_start(ap, fmt);
  Log_vmesg(LOG_HERE, "resource", LOG_STDERR | LOG_INFO, fmt, ap);
  va_end(ap);
}

// The environment name of a record (for the override with RES_ENV and the
// copy with RES_PUTENV): "" when it has none.
std::string env_name(const al_resource* r) {
  // An empty env string is returned as it is and means no environment name, while a null one falls
  // back to the upper-cased record name: "logLevel" gives "LOGLEVEL".
  if (r->env) return r->env;
  std::string up = r->name;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

// Lower case through the installed text operations (the character sets
// once they have started), so classes compare as the program name does.
std::string lower(std::string s) {
  al_tss_lower(s.data(), s.size());
  return s;
}

// The text with its backslash and caret escapes decoded. A lone trailing
// backslash or caret is dropped.
std::string decode_escapes(const char* text) {
  // The buffer has the input's length plus one and starts zeroed, so when al_unescape gives no
  // positive count the length can still be taken from the first zero byte.
  std::string out(std::strlen(text) + 1, '\0');
  int32_t n = al_unescape(text, out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : std::strlen(out.c_str()));
  return out;
}

// RES_HEX is tested before RES_OCTAL and so wins when both are set. The text "17" gives 23 as hex,
// 15 as octal and 17 as decimal. Parsing stops at the first character that does not fit, and text
// without digits gives 0.
int32_t parse_number(const al_resource* r, const char* text) {
  if (r->type & RES_HEX) return static_cast<int32_t>(std::strtol(text, nullptr, 16));
  if (r->type & RES_OCTAL) return static_cast<int32_t>(std::strtol(text, nullptr, 8));
  return static_cast<int32_t>(std::atol(text));
}

bool is_integer_kind(uint32_t kind) { return kind == RES_SHORT || kind == RES_INT || kind == RES_LONG; }

// The integer variable of a RES_SHORT, RES_INT or RES_LONG record.
int32_t get_integer(const al_resource* r) {
  // Only RES_SHORT is 16 bits wide. RES_INT and RES_LONG both go through an int32_t, so the
  // variable of a RES_LONG record must be an int32_t too, whatever the platform's long is.
  if (kind_of(r) == RES_SHORT) return *static_cast<const int16_t*>(r->variable);
  return *static_cast<const int32_t*>(r->variable);
}
void put_integer(al_resource* r, int32_t v) {
  if (kind_of(r) == RES_SHORT)
    *static_cast<int16_t*>(r->variable) = static_cast<int16_t>(v);
  else
    *static_cast<int32_t*>(r->variable) = v;
}

// Yes/true and no/false become "1" and "0" for every kind but the texts.
const char* map_boolean(const al_resource* r, const char* text) {
  // Texts are left alone so that a setting whose value really is the word "yes" keeps it.
  if (is_text_kind(kind_of(r))) return text;
  // Lower case keeps the length: only a text of two to five bytes can be one.
  size_t n = strnlen(text, 6);
  // "no" is the shortest word and "false" the longest. The count stops at 6, so a long value is
  // neither scanned to its end nor copied for the lower-casing.
  if (n < 2 || n > 5) return text;
  std::string low = lower(text);
  if (low == "yes" || low == "true") return "1";
  if (low == "no" || low == "false") return "0";
  return text;
}

// Stores text by the record's kind. 0, or -1 (logged) for an unknown kind.
int convert(al_resource* r, const char* text) {
  uint32_t kind = kind_of(r);
  std::string decoded;
  if (kind == RES_CHAR || kind == RES_ARRAY || kind == RES_STRING) {
    // Verbatim records keep backslashes and carets as written. The numeric kinds never use the
    // decoded text and parse the raw one.
    decoded = (r->type & RES_VERBATIM) ? std::string(text) : decode_escapes(text);
  }
  switch (kind) {
    case RES_CHAR:
      *static_cast<char*>(r->variable) = decoded.empty() ? '\0' : decoded[0];
      break;
    case RES_SHORT:
    case RES_INT:
    case RES_LONG:
      put_integer(r, parse_number(r, text));
      break;
    case RES_FLOAT:
      *static_cast<float*>(r->variable) = static_cast<float>(al_atof(text));
      break;
    case RES_DOUBLE:
      *static_cast<double*>(r->variable) = al_atof(text);
      break;
    case RES_ARRAY:
      // A zero-sized array has no room even for the terminator.
      if (r->size > 0) {
        // One byte is kept for the terminator: with size 8, a text of 10 bytes is cut to 7 and the
        // zero goes to index 7.
        size_t n = std::min<size_t>(decoded.size(), r->size - 1);
        std::memcpy(r->variable, decoded.data(), n);
        static_cast<char*>(r->variable)[n] = '\0';
      }
      break;
    case RES_STRING: {
      char* copy = mal_strsave(decoded.c_str(), MAL_GENERAL | MAL_FREEABLE, 0);
      if (!copy) {
        Log_mesg(LOG_HERE, "resource", 0, "No memory");
        return -1;
      }
      // The previous copy is not freed, because code that read the variable earlier may still hold
      // that pointer. Each successful set therefore adds one more copy.
      kept_copies.push_back(copy);
      *static_cast<char**>(r->variable) = copy;
      break;
    }
    case RES_BYTE:
      *static_cast<uint8_t*>(r->variable) = static_cast<uint8_t>(std::atoi(text));
      break;
    default:
      Log_mesg(LOG_HERE, "resource", 0, al_txt_res_bad_type, r->name);
      return -1;
  }
  return 0;
}

// Sets a record from a text: the environment override, the boolean words,
// the changed mark, the handler or conversion, and the copy into the
// environment. 0 or -1.
int set_value(al_resource* r, const char* text, int mode, bool env_override) {
  // The environment name only for a record that has to do with the environment.
  std::string env = r->type & (RES_ENV | RES_PUTENV) ? env_name(r) : std::string();
  // A non-empty environment value replaces the text passed in, whether that came from a default, a
  // file or a direct set. RES_ENV_DONE stops this once the environment holds the default that this
  // function itself exported.
  if (env_override && (r->type & RES_ENV) && !env.empty() && !(r->type & RES_ENV_DONE)) {
    const char* v = std::getenv(env.c_str());
    if (v && *v) text = v;
  }
  // This runs after the environment lookup, so that a "yes" found there is mapped as well.
  text = map_boolean(r, text);
  // The mark is only ever added, never taken back, and it keeps apply_defaults from overwriting
  // the value when the table is registered again. A record without a default is marked by any set.
  if (!r->defval || std::strcmp(text, r->defval) != 0) r->type |= RES_CHANGED;
  trace("Setting resource '%s' to '%s'", r->name, shown(r, text));

  // A handler takes the place of convert and must store the value itself. It runs only in mode 1;
  // any other mode stores by kind even when the record has a handler.
  if (mode == 1 && (r->type & RES_HANDLER) && r->handler) {
    trace("Starting resource conversion function for resource '%s'", r->name);
    if (r->handler(r, text) < 0) return -1;
  } else if (convert(r, text) != 0) {
    return -1;
  }

  if ((r->type & RES_PUTENV) && !env.empty()) {
    if (setenv(env.c_str(), text, 1) != 0) {
      if (errno == ENOMEM)
        Log_mesg(LOG_HERE, "resource", 0, "No memory");
      else
        Log_mesg(LOG_HERE, "resource", 0, "Variable %s could not be added to environment", env.c_str());
      return -1;
    }
    // The exported text was the default. Without this mark, the next set of a record that also has
    // RES_ENV would read that default back from the environment and lose the new value.
    if (!(r->type & RES_CHANGED)) r->type |= RES_ENV_DONE;
  }
  return 0;
}

al_resource* find_in(al_resource* table, const char* name) {
  // The null check lets callers pass empty slots. Hidden records are skipped, so no lookup by name
  // reaches them, though they still receive their defaults.
  for (al_resource* r = table; r && !is_end(r); r++)
    if (!(r->type & RES_HIDDEN) && std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

al_resource* find_by_name(const char* name) {
  // Slots are searched in order, so when two tables hold the same name the one in the lower slot
  // answers.
  for (al_resource* t : slots)
    if (al_resource* r = find_in(t, name)) return r;
  return nullptr;
}

al_resource* find_by_env(const char* name) {
  for (al_resource* t : slots)
    for (al_resource* r = t; r && !is_end(r); r++)
      if (!(r->type & RES_HIDDEN) && (r->type & RES_ENV) && env_name(r) == name) return r;
  return nullptr;
}

void apply_defaults(al_resource* table) {
  // Mode 1 lets handlers see defaults too. Results are ignored, so one failing record does not
  // keep the rest from being set.
  for (al_resource* r = table; !is_end(r); r++)
    if (r->defval && !(r->type & RES_CHANGED)) set_value(r, r->defval, 1, true);
}

// Lets only `table` be registered for the duration of one call.
class only_table {
 public:
  explicit only_table(al_resource* table) : active_(table != nullptr) {
    if (!active_) return;
    // Only the table pointers are saved and later restored. Values stored in the records'
    // variables during the scope stay.
    std::memcpy(saved_, slots, sizeof slots);
    bool registered = std::find(std::begin(slots), std::end(slots), table) != std::end(slots);
    std::memset(slots, 0, sizeof slots);
    if (registered)
      slots[0] = table;  // its defaults were applied when it was registered
    else
      al_add_resource_table(table);
  }
  ~only_table() {
    if (active_) std::memcpy(slots, saved_, sizeof slots);
  }
  // A copy would have its own destructor and put the saved slots back a second time, at the wrong
  // moment.
  only_table(const only_table&) = delete;
  only_table& operator=(const only_table&) = delete;

 private:
  bool active_;
  al_resource* saved_[RES_MAX_TABLES];
};

// One line of a resource file. 1 when a setting was set, else 0.
int load_line(char* line, int lineno, const char* file, const std::string& klass) {
  size_t len = std::strlen(line);
  // Drops the carriage return that files with CR LF line ends leave before the newline.
  if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
  char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (!*p || *p == '#' || *p == '!') return 0;
  if (*p == '.' || *p == '*') p++;

  // The first colon divides the line, so values may hold colons: "app.path: /a:/b" gives class
  // "app", name "path" and value "/a:/b".
  char* colon = std::strchr(p, ':');
  if (!colon) {
    Log_mesg(LOG_HERE, "resource", 0, "Missing ':' at line %d of %s", lineno, file);
    return 0;
  }
  *colon = '\0';
  char* name = p;
  if (char* sep = std::strpbrk(p, ".*")) {
    *sep = '\0';
    name = sep + 1;
    // klass is already in lower case and free of '.' and '*', so only the file's side needs
    // lowering, and the first separator is sure to end the class. A line without a class applies
    // to every program.
    if (klass.empty() || lower(p) != klass) {
      trace("Skip %s.%s", p, name);
      return 0;
    }
  }
  for (char* e = name + std::strlen(name); e > name && (e[-1] == ' ' || e[-1] == '\t');) *--e = '\0';

  char* value = colon + 1;
  while (*value == ' ' || *value == '\t') value++;
  if (!*value) {
    Log_mesg(LOG_HERE, "resource", 0, al_txt_eol, lineno, file);
    return 0;
  }
  for (char* e = value + std::strlen(value); e > value && e[-1] == ' ';) *--e = '\0';

  al_resource* r = find_by_name(name);
  // A name that no visible record has is passed over without a message and is not counted.
  if (!r) return 0;
  return set_value(r, value, 1, true) == 0 ? 1 : 0;
}

int change_one(const std::string& name, char op, const std::string& value) {
  al_resource* r = find_by_env(name.c_str());
  if (!r) {
    Log_mesg(LOG_HERE, "resource update", 0, "WARNING: Resource '%s' was not found (ignored)", name.c_str());
    return -1;
  }
  // Only records that al_resource_watch or their table marked with RES_WATCH may change here; the
  // others are read once and would not notice.
  if (!(r->type & RES_WATCH)) {
    Log_mesg(LOG_HERE, "resource update", 0,
             "WARNING: Resource '%s' cannot be changed at run time (ignored)", name.c_str());
    return -1;
  }
  trace("Updating resource '%s' ('%c''%s')", r->name, op, shown(r, value.c_str()));
  const char* text = map_boolean(r, value.c_str());
  uint32_t kind = kind_of(r);
  bool numeric = is_integer_kind(kind);

  if ((r->type & RES_HANDLER) && r->handler) {
    trace("Starting resource conversion function for resource '%s'", r->name);
    if (r->handler(r, text) < 0) return -1;
  } else {
    // A bit mask starts from zero on its first change instead of adding to its default: with
    // default 5, a first "+2" gives 2, and a following "+1" gives 3.
    if ((r->type & (RES_OCTAL | RES_HEX)) && !(r->type & RES_CHANGED)) {
      if (numeric) {
        put_integer(r, 0);
      } else if (op != '=') {
        Log_mesg(LOG_HERE, "resource update", 0, "WARNING: No bitwise operators possible for %s (ignored)",
                 r->name);
        return -1;
      }
    }
    if (numeric) {
      int32_t cur = get_integer(r);
      int32_t n = parse_number(r, text);
      // '+' sets bits and '-' clears them; neither is arithmetic. From 12, "+3" gives 15, and "-4"
      // then gives 11. Any other operator leaves the value as it was.
      put_integer(r, op == '=' ? n : op == '+' ? (cur | n) : op == '-' ? (cur & ~n) : cur);
      r->type |= RES_CHANGED;
    } else if (set_value(r, text, 1, false) != 0) {
      return -1;
    }
  }
  // The callback runs after the new value is stored. A negative result reports the command as
  // failed but does not bring the old value back.
  if (r->callback && r->callback(r) < 0) return -1;
  return 0;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One update command: a name of letters, digits and '_', one operator
// character and a value up to the next white space.
struct update_cmd {
  std::string name;
  char op;
  std::string value;
};

// Reads the next command at p; false at the end of the text. Always moves
// on, so a malformed text cannot stall the caller.
bool next_command(const char*& p, update_cmd& c) {
  while (is_space(*p)) p++;
  if (!*p) return false;
  const char* start = p;
  while (is_name_char(*p)) p++;
  c.name.assign(start, static_cast<size_t>(p - start));
  // Whatever follows the name is taken as the operator, even white space, and this step is what
  // guarantees progress. "A B=1" reads as name "A", operator ' ' and value "B=1", which
  // al_resource_command rejects as a whole.
  c.op = *p ? *p++ : ' ';
  start = p;
  while (*p && !is_space(*p)) p++;
  c.value.assign(start, static_cast<size_t>(p - start));
  return true;
}

// The value of a command as a message may show it.
const char* shown_value(const update_cmd& c) {
  // The lookup uses the slots as they are now, so the caller's only_table must already be in force
  // for secrets to be recognised. The result may point into c and lasts only until c is read
  // again.
  const al_resource* r = find_by_env(c.name.c_str());
  return r ? shown(r, c.value.c_str()) : c.value.c_str();
}

// The command text with the values of secret settings masked.
std::string masked_command(const char* command) {
  std::string out;
  const char* p = command;
  update_cmd c;
  while (next_command(p, c)) {
    if (!out.empty()) out += ' ';
    out += c.name;
    out += c.op;
    out += shown_value(c);
  }
  return out;
}

}  // namespace

int al_add_resource_table(al_resource* table) {
  int free_slot = -1;
  for (int i = 0; i < RES_MAX_TABLES; i++) {
    // The loop goes on past a free slot so that a table registered further along is still found.
    // Registering it twice does nothing.
    if (slots[i] == table) return 0;
    if (!slots[i] && free_slot < 0) free_slot = i;
  }
  if (free_slot < 0) {
    Log_mesg(LOG_HERE, "resource", 0, al_txt_res_limit, RES_MAX_TABLES);
    return -1;
  }
  // The pointer itself is kept, so the table must outlive its registration. It is entered before
  // the defaults are applied, so a handler can already look up its records.
  slots[free_slot] = table;
  apply_defaults(table);
  return 0;
}

void al_resource_class(char* out, size_t size) {
  std::string klass;
  // Separators are removed because load_line splits class from name at the first '.' or '*'; a
  // program called "my.app" gets the class "myapp".
  for (const char* p = al_progname(); *p; p++)
    if (*p != '.' && *p != '*') klass += *p;
  klass = lower(klass);
  if (size > 0) std::snprintf(out, size, "%s", klass.c_str());
}

int al_load_resources(const char* file, al_resource* table) {
  // Without a program name there is no class to match the lines against.
  if (!*al_progname()) {
    Log_mesg(LOG_HERE, "user", 0, "Program error: progname unknown");
    return -1;
  }
  char klass[64];
  al_resource_class(klass, sizeof klass);

  only_table scope(table);
  if (table) trace("Loading a specified resource");
  trace("Loading resource file %s (class = %s)", file, klass);

  // A leading '@' opens exactly the path that follows it; other names go through the search. The
  // name is passed as an argument to "%s", so a percent sign in it is not read as a format.
  al_stream* s = file[0] == '@' ? sopen(file + 1, "rt") : al_open_search("%s", file);
  if (!s) return -1;
  const char* shown_name = file[0] == '@' ? file + 1 : file;
  char line[line_size];
  int count = 0;
  for (int lineno = 1; sgets(line, sizeof line, s); lineno++) count += load_line(line, lineno, shown_name, klass);
  sclose(s);
  return count;
}

int al_set_resource(const char* name, const char* value, int mode) {
  al_resource* r = find_by_name(name);
  if (!r) return -1;
  return set_value(r, value, mode, true);
}

int al_resource_secret(const char* name) {
  al_resource* r = find_by_name(name);
  return r && (r->type & RES_VERBATIM) ? 1 : 0;
}

int al_get_resource(const char* name, char* buf, size_t size) {
  al_resource* r = find_by_name(name);
  if (!r) return -1;
  if (size == 0) return 1;
  const void* v = r->variable;
  switch (kind_of(r)) {
    case RES_CHAR:
      std::snprintf(buf, size, "%c", *static_cast<const char*>(v));
      break;
    case RES_SHORT:
    case RES_INT:
    case RES_LONG:
      std::snprintf(buf, size, "%d", get_integer(r));
      break;
    case RES_FLOAT:
      std::snprintf(buf, size, "%f", static_cast<double>(*static_cast<const float*>(v)));
      break;
    case RES_DOUBLE:
      std::snprintf(buf, size, "%f", *static_cast<const double*>(v));
      break;
    case RES_ARRAY:
      // The precision keeps the read inside the array: size 8 prints at most 7 bytes, and size 0
      // reads none.
      std::snprintf(buf, size, "%.*s", r->size ? static_cast<int>(r->size - 1) : 0, static_cast<const char*>(v));
      break;
    case RES_STRING: {
      const char* t = *static_cast<char* const*>(v);
      std::snprintf(buf, size, "%s", t ? t : "");
      break;
    }
    case RES_BYTE:
      std::snprintf(buf, size, "%d", *static_cast<const uint8_t*>(v));
      break;
    default:
      buf[0] = '\0';
      break;
  }
  return 1;
}

int al_resource_watch(const char* name, al_res_callback callback, al_resource* table) {
  // A given table is searched directly and need not be registered.
  al_resource* r = table ? find_in(table, name) : find_by_name(name);
  if (!r) {
    Log_mesg(LOG_HERE, "change resource", 0, al_txt_res_not_found, name);
    return -1;
  }
  r->type |= RES_WATCH;
  r->callback = callback;
  return 0;
}

int al_resource_command(const char* command, al_resource* table) {
  only_table scope(table);
  // The test of debug comes first because the masked text would otherwise be built on every call,
  // even with tracing off.
  if (debug) trace("Updating resources with command '%s'", masked_command(command).c_str());
  int rc = 0;
  const char* p = command;
  update_cmd c;
  while (next_command(p, c)) {
    const char* v = shown_value(c);
    if (c.name.empty() || c.value.empty() || is_space(c.op)) {
      Log_mesg(LOG_HERE, "resource update", 0, "Command \"%s%c%s\" not correct. (ignored)", c.name.c_str(), c.op, v);
      trace("Command \"%s%c%s\" ignored.", c.name.c_str(), c.op, v);
      // A malformed command is logged and skipped without touching rc. Only a well-formed command
      // that fails gives -1, and the commands after it are still carried out.
      continue;
    }
    if (change_one(c.name, c.op, c.value) != 0) {
      Log_mesg(LOG_HERE, "resource update", 0, "Command \"%s%c%s\" failed. (ignored)", c.name.c_str(), c.op, v);
      trace("Command \"%s%c%s\" failed.", c.name.c_str(), c.op, v);
      rc = -1;
    }
  }
  return rc;
}

void al_resource_dump(FILE* out) {
  char klass[64];
  al_resource_class(klass, sizeof klass);
  for (al_resource* t : slots) {
    for (al_resource* r = t; r && !is_end(r); r++) {
      std::string key = std::string(klass) + "." + r->name;
      // Prints the defaults, not the current values, and includes hidden records. Secret defaults
      // appear masked.
      std::fprintf(out, "%-29s: %s\n", key.c_str(), shown(r, r->defval ? r->defval : ""));
    }
  }
  std::fflush(out);
}

void al_resource_set_debug(int on) { debug = on != 0; }
