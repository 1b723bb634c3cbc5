// Message texts that can be replaced per language without rebuilding. A
// module keeps a text_table: per message a key, the slot through which its
// code reads the current text, and the built-in default. deftext_load
// installs the defaults; hashtext reads lib/textinf/<xx>text0<lang> over
// them. The same file syntax serves textfile_search (event texts).
//
// File syntax: per line a key, white space and a text in double quotes with
// backslash escapes; '#' lines and empty lines are comments.
//
// Safety: the texts are printf formats. A replacement is taken only when its
// conversions are the default's, in the same order; otherwise the default
// stays and the line is reported. Copies are never freed (a module may still
// hold an older text).
#pragma once

#include <cstdio>

struct text_entry {
  const char* key;    // null ends the table
  const char** slot;  // where the owning module reads the current text
  const char* def;    // the built-in text, with backslash escapes
};

void deftext_load(text_entry* table);
// Reads the table's text file for the language over the current texts.
// -1 when the file cannot be opened, else 0.
int hashtext(text_entry* table, const char* name, char lang);
text_entry* text_table_find(text_entry* table, const char* key);
// Prints "%-15s \"%s\"\n" per entry: the key and the escaped default.
void deftext_dump(const text_entry* table, FILE* out = stdout);

using textfile_fn = int (*)(const char* key, const char* text, void* arg);
// Calls fn for each good line of lib/textinf/<file>0<lang> until it returns
// non-zero; that value, 0 at the end, -1 without fn or file.
int textfile_search(const char* file, char lang, textfile_fn fn, void* arg);

// True when `text` has the printf conversions of `def`, in order.
bool text_format_matches(const char* def, const char* text);

// The system layer's texts. Keys, for translators (file lib/textinf/altext0<lang>):
//   al_cant_open      "Can't open %s: error %d\n"
//   al_eol            "Unexpected end of line at line %d in file %s\n"
//   al_bad_charset    "Bad character set number at line %d of %s\n"
//   al_sequences      "%s sequences: \"%s\" discarded\n"
//   al_identical_key  "Identical key: '%s'"
//   al_overlap_key    "Overlapping key: '%s'"
//   al_eof            "Unexpected end of file at line %d in file %s"
//   al_empty_string   "Empty string at line %d in file %s"
//   al_unknown_entry  "Unknown entry at line %d in file %s (%s)"
//   al_res_not_found  "Resource '%s' not found\n"
//   al_res_bad_type   "Bad resource type for '%s'\n"
//   al_vrc_order      "resource n_vrc_path should be defined before vrc_path\n"
//   al_vrc_many       "Too many vrc_path entries, maximum %d according to n_vrc_path\n"
//   al_res_limit      "Can't add more resources. Limit is %d arrays\n"
#define AL_TEXTS(X)                                                                  \
  X(cant_open, "Can't open %s: error %d\n")                                          \
  X(eol, "Unexpected end of line at line %d in file %s\n")                           \
  X(bad_charset, "Bad character set number at line %d of %s\n")                      \
  X(sequences, "%s sequences: \"%s\" discarded\n")                                   \
  X(identical_key, "Identical key: '%s'")                                            \
  X(overlap_key, "Overlapping key: '%s'")                                            \
  X(eof, "Unexpected end of file at line %d in file %s")                             \
  X(empty_string, "Empty string at line %d in file %s")                              \
  X(unknown_entry, "Unknown entry at line %d in file %s (%s)")                       \
  X(res_not_found, "Resource '%s' not found\n")                                      \
  X(res_bad_type, "Bad resource type for '%s'\n")                                    \
  X(vrc_order, "resource n_vrc_path should be defined before vrc_path\n")            \
  X(vrc_many, "Too many vrc_path entries, maximum %d according to n_vrc_path\n")     \
  X(res_limit, "Can't add more resources. Limit is %d arrays\n")

#define AL_TEXT_SLOT(name, text) extern const char* al_txt_##name;
AL_TEXTS(AL_TEXT_SLOT)
#undef AL_TEXT_SLOT

extern text_entry al_texts[];
// Installs the system layer's defaults, once per run.
void al_default_texts();
// Loads the system layer's texts for a language, when it differs from the
// language loaded last.
void al_load_texts(char lang);
// Prints the system layer's default texts (the -deftext listing).
void al_print_default_texts();
