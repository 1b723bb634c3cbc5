// A directory of N files read entry by entry, for the growth workload
// bench/grow/fsdir.sh: `grow_fsdir N MODE`, where MODE 0 makes the
// directory only, 1 also reads it through the file server (r_opendir of
// "localhost!DIR", the server booted as in bench_fs) and 2 reads it
// locally. Prints the number of entries read; exits 1 when a step fails.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/fs_install.h"
#include "general/lib/al_1/al_file.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: grow_fsdir N MODE\n");
    return 2;
  }
  long n = std::atol(argv[1]);
  int mode = std::atoi(argv[2]);
  char t[] = "/tmp/growfsdirXXXXXX";
  if (!mkdtemp(t)) return 1;
  std::string root = t, dir = root + "/many";
  fs_bench_install(root);
  int rc = 0;
  if (mkdir(dir.c_str(), 0700) != 0) rc = 1;
  char name[64];
  for (long i = 0; i < n && rc == 0; i++) {
    std::snprintf(name, sizeof name, "/entry%08ld.txt", i);
    int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) rc = 1;
    else close(fd);
  }
  long got = 0;
  if (rc == 0 && mode != 0) {
    r_dir* d = r_opendir(((mode == 1 ? "localhost!" : "") + dir).c_str());
    if (!d) rc = 1;
    while (d && r_readdir(d, 0, nullptr, nullptr, nullptr)) got++;
    if (d) r_closedir(d);
  }
  host_node_close_all();
  while (wait(nullptr) > 0) {
  }
  std::printf("%ld\n", got);
  std::system(("rm -rf '" + root + "'").c_str());
  return rc;
}
