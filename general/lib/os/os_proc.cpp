// Running a helper command without a shell, over the process start of this
// layer.
#include "general/lib/os/os_proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "general/lib/os/os_spawn.h"

// Starts a program from an argument vector and waits for it. os_run_wait resolves the name to a
// path here, opens /dev/null, builds the descriptor map and passes all of it to the spawn layer.
// Lookups and opens go through the os_ wrappers, so the path and fd fault switches reach them too.
int os_find_program(const char* name, char* out, size_t size) {
  if (!name || !*name) {
    errno = ENOENT;
    return -1;
  }
  if (std::strchr(name, '/')) {
    if (std::strlen(name) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::strcpy(out, name);
    return 0;
  }
  const char* path = std::getenv("PATH");
  if (!path || !*path) path = "/usr/local/bin:/usr/bin:/bin";
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // An empty element means the current directory.
    int n = len ? std::snprintf(out, size, "%.*s/%s", static_cast<int>(len), p, name)
                : std::snprintf(out, size, "./%s", name);
    // A result cut short by snprintf (n >= size) names some other file, so it is skipped and not
    // tested. With PATH "/a::/b" and name "x" the candidates are /a/x, ./x and /b/x.
    if (n > 0 && static_cast<size_t>(n) < size && os_access(out, X_OK) == 0) return 0;
    if (!end) break;
    p = end + 1;
  }
  errno = ENOENT;
  return -1;
}

int os_run_wait(const char* const* argv) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  char prog[PATH_MAX];
  if (os_find_program(argv[0], prog, sizeof prog) != 0) return -1;
  // The owner closes this descriptor on every return, here only after the child has been waited
  // for.
  os_fd null_in(os_open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return -1;
  // Standard output and error pass on only when they are open here.
  os_fd_map maps[3] = {{null_in.get(), 0}};
  int n = 1;
  // A closed 1 or 2 is left out of the map, so n ends between 1 and 3 and counts only filled
  // entries.
  for (int fd = 1; fd <= 2; fd++)
    if (::fcntl(fd, F_GETFD) >= 0) maps[n++] = {fd, fd};
  pid_t pid = os_spawn(prog, const_cast<char* const*>(argv), nullptr, maps, n, 0, nullptr);
  if (pid < 0) return -1;
  return os_wait_child(pid);
}
