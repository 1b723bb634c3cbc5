// The shared segment's indexes with N entries, for the growth workload
// bench/grow/shmidx.sh: `grow_shmidx N MODE` makes a segment of its own
// (in a private installation, with the server as a thread of this
// process), then with MODE 1 adds N files to the directory of shared things
// (SHMTYPE static) and finds each by its name, with MODE 2 adds N objects to
// the object-version list (file numbers in a scattered order, as files are
// met) and finds each by its status; MODE 0 only makes the segment. Prints
// the number found; exits 1 when a step fails.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shm_int.h"
#include "general/lib/al_1/al_shmdir.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: grow_shmidx N MODE\n");
    return 2;
  }
  long n = std::atol(argv[1]);
  int mode = std::atoi(argv[2]);
  char t[] = "/tmp/growshmXXXXXX";
  if (!mkdtemp(t)) return 1;
  std::string root = t;
  mkdir((root + "/lib").c_str(), 0700);
  setenv("ZRE", root.c_str(), 1);
  setenv("SHM_SERVER_TIMEOUT", "10000", 1);
  setenv("SHMTYPE", mode == 1 ? "static" : "shared", 1);
  al_env_reset();
  shm_reset_names();
  log_set_mask(LOG_STDERR);
  // The names are worked out before the server thread needs them.
  (void)shm_param_text();
  char name[300];
  for (int w = 0; w <= 4; ++w) (void)shm_object_name(w, name, sizeof name);
  std::atomic<bool> stop{false};
  std::thread server([&stop] {
    while (!stop) shm_serve_one(20);
  });
  int rc = 0;
  long found = 0;
  size_t size = (size_t(64) << 20) + size_t(n) * 400;
  if (!shm_create(size, 1, 0, 0) || !shm_adopt_index()) rc = 1;
  void* value = rc ? nullptr : shm_brk(16);
  if (!value) rc = 1;
  char path[64];
  struct stat st{};
  st.st_dev = 3;
  st.st_mtime = 1700000000;
  // A scattered order of the file numbers 1..n: 40503 has no factor in
  // common with a power of ten.
  auto ino = [n](long i) { return static_cast<ino_t>((i * 40503) % n + 1); };
  // The path of file k: letters in the places of an object's package,
  // module and code, as an installation's paths differ (the directory's
  // hash spreads texts that differ in letters, less those that differ in
  // digits only).
  auto name_of = [](char* out, size_t size, long k) {
    char l[8];
    for (int i = 0; i < 8; i++, k /= 26) l[i] = static_cast<char>('a' + k % 26);
    std::snprintf(out, size, "/zre/objs/o%c%c%c%c/o%c%c%c%c.obj", l[7], l[5], l[3], l[1], l[6], l[4], l[2], l[0]);
  };
  for (long i = 0; rc == 0 && mode != 0 && i < n; i++) {
    name_of(path, sizeof path, static_cast<long>(ino(i)));
    st.st_ino = ino(i);
    int r = mode == 1 ? shm_dir_add(nullptr, "f", path, SHM_DIR_TYPE_FILE, value) : shm_add_object(path, &st, value);
    if (r != 0) rc = 1;
  }
  for (long i = 0; rc == 0 && mode != 0 && i < n; i++) {
    name_of(path, sizeof path, i + 1);
    st.st_ino = static_cast<ino_t>(i + 1);
    if ((mode == 1 ? shm_dir_find_path(path) : shm_find_object(path, &st)) == value) found++;
  }
  while (shm_linked() > 0) unlink_shm();
  stop = true;
  server.join();
  shm_purge_names();
  std::system(("rm -rf '" + root + "'").c_str());
  std::printf("%ld\n", found);
  return rc;
}
