// The role-file reader: a header line naming the role, then entries of
// three or four colon-separated fields; '#' lines are comments.
#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_role_int.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

namespace {

// Reads one role file at a time through a stream and a line buffer that the functions here share.
// role_file_open checks the name before building a path, role_read_header compares the first line
// with the expected name, and role_read_entry returns copies of the fields of one later line per
// call. A header read, or an entry read with mode 1, starts again from the beginning of the file.
al_stream* role_fp;
// Counts entries, not lines: '#' lines leave it unchanged.
int entry_number;
constexpr int32_t ROLE_LINE_SIZE = 4096;
char line[ROLE_LINE_SIZE];

const char* kind_dir(int kind) { return kind == ROLE_TABLE ? "lib/roles/db" : "lib/roles/session"; }

char* copy_n(const char* s, size_t n) {
  auto* out = static_cast<char*>(mal_alloc(static_cast<int32_t>(n + 1), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  if (!out) return nullptr;
  std::memcpy(out, s, n);
  out[n] = '\0';
  return out;
}

void print_line(int number, const char* text) {
  if (role_debug())
    al_vm_role_print(stderr, "LINE: read role entry line no          : % 5d             : '%s'\n", number, text);
}

}  // namespace

// Table role "clerk" gives "lib/roles/db/c/clerk"; an empty or null name gets '_' as its
// directory.
void role_file_path(int kind, const char* name, char* buf, size_t size) {
  std::snprintf(buf, size, "%s/%c/%s", kind_dir(kind), name && *name ? name[0] : '_', name ? name : "");
}

int role_file_open(int kind, const char* name) {
  if (role_fp) return 0;
  if (!role_name_valid(name)) {
    Log_mesg(LOG_HERE, "Role file", 0, "Invalid role name '%s'", name ? name : "");
    errno = EINVAL;
    return 0;
  }
  char path[512];
  role_file_path(kind, name, path, sizeof path);
  role_fp = al_open_search("%s", path);
  if (!role_fp && errno == 0) errno = ENOENT;
  return role_fp ? 1 : 0;
}

int role_file_close() {
  if (!role_fp) return 0;
  int rc = sclose(role_fp);
  role_fp = nullptr;
  return rc == 0 ? 1 : 0;
}

int role_read_header(const char* name, char** text) {
  *text = nullptr;
  if (!role_fp || sseek(role_fp, 0, 0) < 0) return 0;
  if (!sgets(line, ROLE_LINE_SIZE, role_fp)) return 0;
  char* colon = std::strchr(line, ':');
  // Cutting the line at the colon leaves just the name for the comparison below. *text is set even
  // when the names differ, so the caller frees it after a 0 too.
  if (colon) {
    *colon = '\0';
    *text = copy_n(colon + 1, std::strlen(colon + 1));
  }
  return std::strcmp(line, name) == 0 ? 1 : 0;
}

int role_read_entry(int mode, char** f1, char** f2, char** f3) {
  *f1 = *f2 = *f3 = nullptr;
  if (!role_fp) return 0;
  if (mode == 1) {
    entry_number = 1;
    // The header line is read and dropped, so the loop below starts at the first entry.
    if (sseek(role_fp, 0, 0) < 0 || !sgets(line, ROLE_LINE_SIZE, role_fp)) return 0;
  } else if (mode == 2) {
    ++entry_number;
  } else {
    return 0;
  }
  do {
    if (!sgets(line, ROLE_LINE_SIZE, role_fp)) return -1;
    print_line(entry_number, line);
  } while (line[0] == '#');
  char* c1 = std::strchr(line, ':');
  char* c2 = c1 ? std::strchr(c1 + 1, ':') : nullptr;
  if (!c2) {
    Log_mesg(LOG_HERE, "Corrupt role", 0, "Error while reading role at line %d\n%s", entry_number, line);
    return 0;
  }
  char* c3 = std::strchr(c2 + 1, ':');
  // "abc:007:rw:x" gives "abc:007", "rw" and "x": the first field keeps its colon, and colons
  // after the third stay in *f3. "abc:007:rw" leaves *f3 null.
  char* end2 = c3 ? c3 : c2 + 1 + std::strlen(c2 + 1);
  *f1 = copy_n(line, static_cast<size_t>(c2 - line));
  *f2 = copy_n(c2 + 1, static_cast<size_t>(end2 - (c2 + 1)));
  if (c3) *f3 = copy_n(c3 + 1, std::strlen(c3 + 1));
  if (!*f1 || !*f2 || (c3 && !*f3)) {
    mal_free(*f1);
    mal_free(*f2);
    mal_free(*f3);
    *f1 = *f2 = *f3 = nullptr;
    return 0;
  }
  return 1;
}
