// shmadm: the manager of the shared-memory segment of the installation in
// $ZRE, for installations and tests.
//
//   shmadm create [SIZE [MAXSEGS [FLAGS]]]  SIZE in bytes, or with k/m/g
//   shmadm reset | remove | dump | info
//   shmadm purge                  removes the names even while attached
//   shmadm load-dir FILE | load-objects FILE
//
// Exit status 0 on success, 1 on failure (the reason on standard error),
// 2 for a usage error.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "tools/shmadm/shmadm.h"

static const uint64_t DEFAULT_SIZE = 32ull << 20;

static int usage(FILE* out = stderr) {
  fputs("Usage: shmadm create [SIZE [MAXSEGS [FLAGS]]] | reset | remove | purge | dump | info\n"
        "       shmadm load-dir FILE | load-objects FILE\n",
        out);
  return out == stdout ? 0 : 2;
}

// A size with an optional k, m or g suffix; false on anything else.
static bool parse_size(const char* s, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  if (*s == '-') return false;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno || end == s) return false;
  int shift = 0;
  if (*end == 'k' || *end == 'K') shift = 10;
  else if (*end == 'm' || *end == 'M') shift = 20;
  else if (*end == 'g' || *end == 'G') shift = 30;
  if (shift) ++end;
  if (*end || v > (UINT64_MAX >> shift)) return false;
  *out = v << shift;
  return true;
}

static int cmd_create(int argc, char** argv) {
  uint64_t size = DEFAULT_SIZE, segs = 1, flags = 0;
  if (argc > 5) return usage();
  if ((argc > 2 && !parse_size(argv[2], &size)) || (argc > 3 && !parse_size(argv[3], &segs)) ||
      (argc > 4 && (!parse_size(argv[4], &flags) || flags > UINT32_MAX)))
    return usage();
  if (segs < 1 || segs > SHM_MAX_SEGS) {
    fprintf(stderr, "shmadm: MAXSEGS must be 1 to %d\n", SHM_MAX_SEGS);
    return 1;
  }
  if (!shm_create(size, static_cast<int>(segs), 0, static_cast<uint32_t>(flags))) {
    fputs("shmadm: the segment could not be created (one left damaged by a crash is removed with \"shmadm purge\")\n", stderr);
    return 1;
  }
  return 0;
}

static int cmd_info() {
  shm_header h;
  if (shm_peek(&h) != 0) {
    fputs("shmadm: no segment\n", stderr);
    return 1;
  }
  printf("base 0x%" PRIxPTR "\nsize %" PRIu64 "\nleft %" PRIu64 "\nattached %" PRIu64 "\n",
         reinterpret_cast<uintptr_t>(h.base), h.size, h.seg[0].left, h.attached);
  return 0;
}

static void print_stdout(void*, const char* text) { fputs(text, stdout); }

// Links, runs the loader and unlinks.
static int cmd_load(int (*load)(const char*), const char* file) {
  if (link_shm() != 0) {
    fputs("shmadm: the segment cannot be linked\n", stderr);
    return 1;
  }
  int r = load(file);
  unlink_shm();
  return r;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return usage(stdout);
  open_log_file(argc > 0 ? argv[0] : "shmadm", LOG_STDERR);
  if (argc < 2) return usage();
  const char* cmd = argv[1];
  if (strcmp(cmd, "create") == 0) return cmd_create(argc, argv);
  if (argc == 3 && strcmp(cmd, "load-dir") == 0) return cmd_load(shmadm_load_dir, argv[2]);
  if (argc == 3 && strcmp(cmd, "load-objects") == 0) return cmd_load(shmadm_load_objects, argv[2]);
  if (argc != 2) return usage();
  if (strcmp(cmd, "info") == 0) return cmd_info();
  if (strcmp(cmd, "dump") == 0) return shm_dump(print_stdout, nullptr) == 0 ? 0 : 1;
  if (strcmp(cmd, "reset") == 0) return shm_reset() == 0 ? 0 : 1;
  if (strcmp(cmd, "remove") == 0) {
    if (shm_remove() == 0) return 0;
    fputs("shmadm: the segment was not removed (when its server has ended without removing it, and no run time\n"
          "  uses it any more, \"shmadm purge\" removes its names)\n",
          stderr);
    return 1;
  }
  if (strcmp(cmd, "purge") == 0) return shm_purge_names() == 0 ? 0 : 1;
  return usage();
}
