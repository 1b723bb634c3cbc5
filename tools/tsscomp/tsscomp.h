// Compiler of character-set descriptions: reads a readable description of
// sets, code ranges, locales and fonts, takes each set's Unicode mapping
// from a charmap file (the glibc i18n format, plain or gzip), and writes the
// compiled set file, the Unicode maps, the locale file and the font files
// that the run time loads.
//
// Description, one statement a line ('#' starts a comment):
//   set <number> <name>            begins a set; ends at "end"
//     description <text>           free text (quotes optional)
//     width <1-4>                  largest external character, in bytes
//     charmap <file>               source of the Unicode maps and of "defined"
//     range <lo>-<hi> [bytes n] [font n] [to <int>] [base b]
//           [fwd <rule> <op>] [back <rule> <op>] [expr "<fwd>" "<bwd>"] [defined]
//                                  rules: none sub add and or; "to" maps lo to
//                                  <int> linearly; "defined" keeps only the codes
//                                  the charmap defines, split into runs
//   end
//   locale <line>                  one line of the locale file, as it stands
//   font <locale> <font name> <width>
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One charmap: external code (bytes read big-endian) -> Unicode.
struct tsscomp_charmap {
  std::string name;
  struct entry {
    uint32_t code;
    int bytes;
    uint32_t unicode;
    bool reversible;
  };
  std::vector<entry> entries;
};

// Reads a charmap file (gzip or plain). Errors are appended to `errors`.
bool tsscomp_read_charmap(const std::string& path, tsscomp_charmap& out, std::vector<std::string>& errors);

struct tsscomp_output {
  std::vector<unsigned char> set_file;                         // lib/tss_c<version>
  std::map<std::string, std::vector<unsigned char>> maps;      // "<set>.U2N" / "<set>.N2U"
  std::string locale_file;                                     // lib/tss_locale<version>
  std::map<std::string, std::string> font_files;               // lib/locale/<locale>
  std::vector<std::string> errors;                             // empty on success
};

// Compiles a description. `source` names it in reports; relative charmap
// names are looked up in `charmap_dir` (".gz" added when needed).
bool tsscomp_compile(const std::string& text, const std::string& source, const std::string& charmap_dir,
                     tsscomp_output& out);

// Writes the output under <root>/lib. Returns false (with a report in
// out.errors) when a file cannot be written.
bool tsscomp_write(tsscomp_output& out, const std::string& root, const std::string& version);

// Default directory of the charmaps on this machine.
extern const char* const TSSCOMP_CHARMAP_DIR;
