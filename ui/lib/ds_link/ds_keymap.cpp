// The user's keymap: the binding table, keymap files, what a bound key
// does, and starting an object in a display group of its own (key
// bindings, signals and the session file).
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_sched.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// Keeps one hash table of key bindings, filled from keymap files, and carries out the binding that
// an arriving key event matches. keymap_load builds a new table and passes the usable lines to
// ds_keymap_load_line; ds_keymap_take looks up the event and types text, starts an object, raises
// a signal through DsReadSignal or loads another keymap. Process bindings go through
// keymap_start_process to ds_start_in_own_group, which creates the object from the initial process
// and gives it a window and display group of its own.
enum : int32_t { KIND_STRING = 1, KIND_PROCESS = 2, KIND_SUBPROCESS = 3, KIND_ACTION = 4, KIND_KEYMAP = 5 };
// The actions, numbered as ds_action_value names them.
enum : int32_t { ACTION_KILL = 1, ACTION_ABORT = 2, ACTION_DEBUG = 3, ACTION_RESTART = 4 };
constexpr size_t KEYMAP_LINE = 511;

// The links sit inside the entry: make_table gives the table their offsets, so an entry can be in
// only one table.
struct keymap_entry {
  int32_t key;
  keymap_entry* next;
  keymap_entry* prev;
  int32_t kind;
  int32_t action;  // KIND_ACTION
  char* text;      // the other kinds
};

DsLhashTable* keymap;

// Runs for entries still in a table when it is destroyed; unbind calls it itself after taking an
// entry out.
void entry_release(void* e) {
  auto* k = static_cast<keymap_entry*>(e);
  if (k->text) mal_free(k->text);
  mal_free(k);
}

void make_table() {
  if (keymap) {
    DsHashDestroy(keymap);
    keymap = nullptr;
  }
  keymap = DsHashCreate(100, offsetof(keymap_entry, key), offsetof(keymap_entry, next), offsetof(keymap_entry, prev),
                        entry_release);
}

// The text is copied, so callers may pass a temporary buffer. An older entry for the key is not
// removed here; ds_keymap_load_line calls unbind first.
void bind(int32_t key, int32_t kind, const char* text, int32_t action) {
  if (!keymap) make_table();
  auto* k = static_cast<keymap_entry*>(mal_alloc(int32_t(sizeof(keymap_entry)), MAL_GENERAL | MAL_ZERO | MAL_FREEABLE, 0, nullptr));
  k->key = key;
  k->kind = kind;
  k->action = action;
  k->text = text ? mal_strsave(text, MAL_GENERAL | MAL_FREEABLE, 0) : nullptr;
  DsHashInsert(keymap, k);
}

void unbind(int32_t key) {
  if (!keymap) return;
  while (auto* k = static_cast<keymap_entry*>(DsHashLookup(keymap, key))) {
    DsHashRemove(keymap, k);
    entry_release(k);
  }
}

// A name that goes into a path under lib/user.
bool path_name_ok(const char* what, const char* name) {
  if (user_name_valid(name)) return true;
  Log_mesg(LOG_HERE, "keymap_load", 0, "%s name '%s' refused: only letters, digits, '_', '.' and '-', not first '.'",
           what, name);
  return false;
}

// The first process of the run queue, then the blocking queue, of the
// group; with own only a process whose group it is (not through its
// debugger).
process_record* process_of_group(int32_t group, bool own) {
  if (!own) return find_process_of_group(group, 0);
  for (proc_queue* q : {&sched_st.run_queue, &sched_st.blocking_queue})
    for (process_record* p = q->head; p; p = p->next)
      if (p->pgrp == group) return p;
  return nullptr;
}

// A key press becomes the characters of a text, each a key press of its
// own in the group's queue, in order.
bool type_string(ds_event_item* item, const char* text) {
  // The item belongs to this function from here on: an empty text frees it, any other text reuses
  // it for the first character.
  if (!*text) {
    event_item_free(item);
    return false;
  }
  int32_t words[DS_EVENT_WORDS];
  // Copied before the loop because the item is handed to ds_append_event with the first character,
  // while later characters still need its words. For "ab", 'a' goes into the pressed item and 'b'
  // into a new one.
  std::memcpy(words, item->event, sizeof words);
  bool filed = false;
  for (const char* c = text; *c; c = TSSmbsinc(c)) {
    ds_event_item* it = item ? item : event_item_alloc(false);
    item = nullptr;
    std::memcpy(it->event, words, sizeof words);
    it->event[3] = int32_t(TSSmbs2wc(c));
    if (ds_append_event(it)) filed = true;
  }
  return filed;
}

}  // namespace

// ---- the table ----

void ds_keymap_load_line(const std::string& line) {
  char* f[31];
  std::vector<char> buf(line.size() + 1);
  if (!split_words(f, 30, buf.data(), buf.size(), line.c_str(), ":()", " \t", false)) return;
  if (!f[0] || !*f[0] || !f[1] || !*f[1]) return;
  int32_t key = al_key_code(f[0]);
  // The old binding goes before the kind is examined, so a later line for a key replaces an
  // earlier one, and a line with an unknown kind or no value leaves the key unbound.
  unbind(key);
  const char* kind = f[1];
  const char* value = f[2] && *f[2] ? f[2] : nullptr;
  if (!std::strcmp(kind, "process") || !std::strcmp(kind, "subprocess") || !std::strcmp(kind, "keymap")) {
    if (!value) return;
    bind(key, kind[0] == 'p' ? KIND_PROCESS : kind[0] == 's' ? KIND_SUBPROCESS : KIND_KEYMAP, value, 0);
  } else if (!std::strcmp(kind, "action")) {
    int32_t a = value ? ds_action_value(value) : 0;
    // An unknown action word gives 0, already reported by ds_action_value, and binds nothing.
    if (a) bind(key, KIND_ACTION, nullptr, a);
  } else if (!std::strcmp(kind, "string")) {
    char* q[31];
    std::vector<char> qbuf(line.size() + 1);
    // The raw line is split again at the quotes because the first split also cuts at colons and
    // brackets inside the text. From string("a:b"), q[1] is a:b, whole.
    if (!split_words(q, 30, qbuf.data(), qbuf.size(), line.c_str(), "\"", "", false) || !q[0] || !q[1]) return;
    std::vector<char> text(std::strlen(q[1]) + 1);
    al_unescape(q[1], text.data(), text.size());
    bind(key, KIND_STRING, text.data(), 0);
  }
}

void keymap_init_defaults() {
  make_table();
  bind(0x870, KIND_PROCESS, "ottstpshell", 0);
  bind(0x872, KIND_ACTION, nullptr, ACTION_RESTART);
  bind(0x864, KIND_ACTION, nullptr, ACTION_DEBUG);
}

void ds_keymap_clear() {
  if (keymap) DsHashDestroy(keymap);
  keymap = nullptr;
}

int32_t ds_action_value(const char* word) {
  static const char* const names[] = {"kill", "abort", "debug", "restart"};
  // The order of the names must match the ACTION_ values: "debug" at index 2 gives 3,
  // ACTION_DEBUG.
  for (int i = 0; i < 4; i++)
    if (!std::strcmp(word, names[i])) return i + 1;
  DsError(ds_rt, DS_LINK_HERE, "ds_action_value", DsText(ds_rt, DsTxt(DS_TX_unknown_action), word));
  return 0;
}

bool keymap_binding(int32_t key, int32_t* kind, std::string* text, int32_t* action) {
  auto* k = keymap ? static_cast<keymap_entry*>(DsHashLookup(keymap, key)) : nullptr;
  if (!k) return false;
  *kind = k->kind;
  *text = k->text ? k->text : "";
  *action = k->action;
  return true;
}

bool ds_read_line(al_stream* s, std::string* line, size_t limit, bool* too_long) {
  line->clear();
  *too_long = false;
  int c = sgetc(s);
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = sgetc(s)) {
    // One character beyond the limit is kept to leave room for a '\r'. With a limit of 511, 511
    // characters plus '\r' still pass, while 512 without one are too long. The rest of a long line
    // is read but not stored, so the next call starts on a new line.
    if (line->size() < limit + 1)
      *line += char(c);
    else
      *too_long = true;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (line->size() > limit) *too_long = true;
  return true;
}

void keymap_load(const char* name) {
  if (!name || !*name) name = mr_res.keymap;
  if (!name || !*name || !path_name_ok("keymap", name)) return;
  al_stream* s = al_open_search("lib/user/%s", name);
  if (!s) return;
  // The table is replaced only once the file is open; a refused name or a missing file keeps the
  // present bindings. The built-in defaults are not added again.
  make_table();
  std::string line;
  bool too_long;
  while (ds_read_line(s, &line, KEYMAP_LINE, &too_long)) {
    // An over-long line is dropped whole: a cut one would bind the wrong text.
    if (too_long || line.empty() || line[0] == '#') continue;
    ds_keymap_load_line(line);
  }
  sclose(s);
}

// True means the item has been used up here; false leaves it with the caller. filed is set only
// when typed text reached a queue.
bool ds_keymap_take(ds_event_item* item, bool* filed) {
  *filed = false;
  if (!keymap) return false;
  uint32_t code = uint32_t(item->event[3]);
  // Codes below the bound take the 0x800 bit from word 6: 0x70 with that bit set looks up 0x870, a
  // default binding.
  if (code < 0x9B000000u) code += uint32_t(item->event[6]) & 0x800u;
  auto* k = static_cast<keymap_entry*>(DsHashLookup(keymap, int32_t(code)));
  if (!k) return false;
  // The binding's values: running it may load another keymap.
  int32_t kind = k->kind, action = k->action;
  std::string text = k->text ? k->text : "";
  int32_t group = item->event[1];
  process_record* found = process_of_group(group, kind == KIND_SUBPROCESS);
  if (kind == KIND_STRING) {
    *filed = type_string(item, text.c_str());
    return true;
  }
  event_item_free(item);
  switch (kind) {
    case KIND_PROCESS: keymap_start_process(text.c_str()); break;
    case KIND_SUBPROCESS:
      if ((al_settings.exec_perms & 4) && found) {
        process_record* was = proces_header;
        // The new process is created with the group's process as the current one, then the
        // previous one is restored.
        switch_to_process(found);
        process_record* p = create_process(text.c_str(), 1);
        switch_to_process(was);
        if (p) ds_of(p)->flags &= ~0x2u;
      }
      break;
    case KIND_ACTION:
      switch (action) {
        case ACTION_KILL:
          if (found) DsReadSignal(DsSkillProcess, found->pid, 0);
          break;
        // With both values 0, DsReadSignal marks the link down before it stops the run time.
        case ACTION_ABORT: DsReadSignal(DsSstop, 0, 0); break;
        case ACTION_DEBUG:
          if (found) DsReadSignal(DsSdebugProcess, found->pid, 0);
          break;
        // This reloads the keymap named in the resources; no process is restarted.
        case ACTION_RESTART: DsReadSignal(DsSreloadKeymap, 0, 0); break;
        default: break;
      }
      break;
    case KIND_KEYMAP: keymap_load(text.c_str()); break;
    default: break;
  }
  return true;
}

// ---- starting in a group of its own ----

process_record* ds_start_in_own_group(const char* title, const char* object, const char* const* args,
                                      const int32_t* geometry) {
  process_record* init = initial_process;
  if (!init || !object || !*object) return nullptr;
  process_record* was = proces_header;
  if (was != init) switch_to_process(init);
  // A child takes over its parent's ids[2] as main window, so the new window stands in that slot
  // during create_process and the initial process's own is put back afterwards.
  uint32_t own_window = ds_of(init)->ids[2];
  int32_t window = open_mwindow(title, geometry);
  ds_of(init)->ids[2] = uint32_t(window);
  process_record* p = create_process(object, 1);
  if (p) {
    if (args && args[0]) set_process_argv(p, args);
    // Out of the creator's group (the use its creation took) into its own.
    if (ds_of(p)->group) destroy_process_group(p->pgrp);
    ds_of(p)->group = get_process_group(p->pid, p->pid);
    p->pgrp = p->pid;
    if (window) ds_mwindow_set_group(p->pid, window, p->pid);
  }
  // The child was linked to the window during its creation, so the initial process can now drop
  // its own hold.
  if (window) ds_destroy_window(init->pid, window);
  ds_of(init)->ids[2] = own_window;
  if (was != init) switch_to_process(was);
  return p;
}

process_record* keymap_start_process(const char* name) {
  if (!(al_settings.exec_perms & 4) || !name || !*name) return nullptr;
  std::string command = name;
  // Such a name is passed as an option to the first word of startprogram_gui: with "prog -x" and
  // "menu", the command is "prog -mmenu".
  if (name[0] == 'm' && ds_link.type != 2) {
    const char* gui = al_settings.startprogram_gui ? al_settings.startprogram_gui : "";
    std::string first(gui, std::strcspn(gui, " \t"));
    command = first + " -m" + name;
  }
  char** words = split_words_alloc(command.c_str(), " \t", " \t", true);
  process_record* p = nullptr;
  if (words && words[0]) p = ds_start_in_own_group(name, words[0], words + 1, nullptr);
  // Freed only after the start, which takes the object name and arguments from these words.
  mal_free(words);
  return p;
}
