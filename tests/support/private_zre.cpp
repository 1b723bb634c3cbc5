// Linked into every test and fuzz program: the program runs in a private
// installation of its own. Before main, ZRE is pointed at a fresh temporary
// directory (with empty lib/, log/ and tmp/) that goes when the program
// ends, so that a test never reads another installation's files and never
// writes outside one. A test that needs a tree of its own still sets ZRE
// itself. Programs that a test starts inherit the test's ZRE as they find
// it (TOLVEX_TEST_ZRE marks them).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct private_zre {
  std::string root;
  pid_t owner = 0;
  private_zre() {
    if (getenv("TOLVEX_TEST_ZRE")) return;  // started by a test: keep its tree
    const char* tmp = getenv("TMPDIR");
    root = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tolvex-zre-XXXXXX";
    if (!mkdtemp(root.data())) {
      root.clear();
      return;
    }
    for (const char* d : {"/lib", "/log", "/tmp"}) mkdir((root + d).c_str(), 0700);
    setenv("ZRE", root.c_str(), 1);
    setenv("TOLVEX_TEST_ZRE", root.c_str(), 1);
    owner = getpid();
  }
  ~private_zre() {
    // A forked child that ends leaves the tree to its parent.
    if (root.empty() || getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

private_zre g_private_zre;

}  // namespace
