// formasm: assembles a readable form text into a form file, a plain form
// dump or a sectioned form dump. Usage in tools/formasm/README.md.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/formasm/formasm.h"

static int usage(FILE* out = stderr) {
  std::fprintf(out, "usage: formasm INPUT -o OUTPUT\n");
  return out == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout);
  std::string input, output;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      output = argv[++i];
    else if (argv[i][0] == '-' || !input.empty())
      return usage();
    else
      input = argv[i];
  }
  if (input.empty() || output.empty()) return usage();
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "formasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!formasm_build(text.str(), &bytes, &error)) {
    std::fprintf(stderr, "%s:%s\n", input.c_str(), error.c_str());
    return 1;
  }
  // Through a temporary name, so that a failed write leaves no half file.
  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "formasm: cannot write %s\n", output.c_str());
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "formasm: cannot write %s\n", output.c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
