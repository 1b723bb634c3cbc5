// tsscomp: compiles a character-set description into an installation tree.
//   tsscomp [-o root] [-V version] [-c charmap-dir] description
// The root defaults to $ZRE, the version to the run time's own.
#include "tools/tsscomp/tsscomp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Turns the command line into one compile and one write: options override the defaults, the
// description is read whole into memory, and collected reports go to stderr. The exit status is 0
// on success, 1 when opening, compiling or writing fails, 2 on wrong usage.
static int usage(const char* prog, FILE* out = stderr) {
  std::fprintf(out, "Usage: %s [-o root] [-V version] [-c charmap-dir] description\n", prog);
  return out == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(argv[0], stdout);
  const char* env = std::getenv("ZRE");
  std::string root = env ? env : "";
  std::string version = "6.2";
  std::string charmaps = TSSCOMP_CHARMAP_DIR;
  const char* input = nullptr;
  for (int k = 1; k < argc; ++k) {
    // Steps k onto the option's value, so the loop doesn't take it for the description; fails when
    // the option comes last.
    auto value = [&](std::string& dst) {
      if (k + 1 >= argc) return false;
      dst = argv[++k];
      return true;
    };
    if (!std::strcmp(argv[k], "-o")) {
      if (!value(root)) return usage(argv[0]);
    } else if (!std::strcmp(argv[k], "-V")) {
      if (!value(version)) return usage(argv[0]);
    } else if (!std::strcmp(argv[k], "-c")) {
      if (!value(charmaps)) return usage(argv[0]);
    } else if (argv[k][0] == '-' || input) {
      return usage(argv[0]);
    } else {
      input = argv[k];
    }
  }
  // An empty root, from ZRE unset or empty without -o, would put the output under /lib.
  if (!input || root.empty()) return usage(argv[0]);
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], input);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  tsscomp_output out;
  // A failed compile skips the write, so nothing is installed from it.
  bool ok = tsscomp_compile(text.str(), input, charmaps, out) && tsscomp_write(out, root, version);
  for (const std::string& e : out.errors) std::fputs(e.c_str(), stderr);
  return ok ? 0 : 1;
}
