// The server table, opening a server by name, and the started side's attach.
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/nw_1/ipc.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/os/os_path.h"

namespace {

std::string table;   // the server table text, read once
// Set only once the read loop has ended, so a failed open leaves it false and the next lookup
// tries the file again. An empty table still counts as read.
bool table_read;
int start_error;

// Takes a slice that need not be NUL-ended and cuts it to fit: 40 bytes into a field of 33 keep 32
// and the NUL. size must be at least 1, since size - 1 would wrap at 0.
void copy_field(char* dst, size_t size, const char* src, size_t n) {
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The search resumes behind the inserted text, so a value that contains the pattern itself is not
// expanded again and the loop ends. The pattern must not be empty.
void replace_all(std::string& s, const char* from, const std::string& to) {
  size_t k = 0, n = std::strlen(from);
  while ((k = s.find(from, k)) != std::string::npos) {
    s.replace(k, n, to);
    k += to.size();
  }
}

int load_table() {
  if (table_read) return 0;
  al_stream* s = al_open_search("lib/ipc_info");
  if (!s) {
    Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot open ipc_info", errno);
    return -1;
  }
  char buf[4096];
  int32_t n;
  while ((n = sread(buf, sizeof buf, s)) > 0) table.append(buf, static_cast<size_t>(n));
  sclose(s);
  table_read = true;
  return 0;
}

// Splits at runs of blanks and tabs; returns the word count (up to max + 1,
// so that too many words can be seen).
int split_words(char* line, char** words, int max) {
  int n = 0;
  for (char* p = line; *p;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    // Tested before the store, so with max 7 eight words can be stored; the array needs max + 1
    // entries.
    if (n > max) return n;
    words[n++] = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    // The words point into the caller's line, which is cut up in place.
    if (*p) *p++ = 0;
  }
  return n;
}

}  // namespace

// Holds the last class set: ipc_open_server sets 1 for a name it cannot resolve, the login client
// 2 or 3.
void set_server_start_error(int cls) { start_error = cls; }
int get_server_start_error() { return start_error; }
// The next lookup of a plain name reads the file again.
void ipc_info_reset() {
  table.clear();
  table_read = false;
}

// Blank lines vanish here because newlines are skipped along with leading blanks: from "\n  a
// b\r\nc" the line is "a b" and the result points at "c". A line too long for the buffer is cut
// but consumed whole. At the end of the text the line is empty and the result points at the NUL.
const char* ipc_next_line(const char* text, char* line, size_t size) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
  const char* e = std::strchr(text, '\n');
  size_t n = e ? static_cast<size_t>(e - text) : std::strlen(text);
  size_t k = n;
  if (k > 0 && text[k - 1] == '\r') k--;
  copy_field(line, size, text, k);
  return e ? e + 1 : text + n;
}

// Tries three forms in turn: a leading ':' carries user and password, a '!' separates host from
// server, and anything else is looked up in the table. The first two never touch the table and
// leave program empty. On failure info may be partly filled.
int read_ipc_info(const char* name, ipc_server_info* info, int accept_drivers) {
  std::memset(info, 0, sizeof *info);
  if (!name) return -1;
  if (name[0] == ':') {
    // :user:password:root@host!server; the 32 password characters may
    // hold any printable character, '@' and '!' too.
    info->flags = IPC_SOCKET | IPC_BOOTED;
    const char* u = name + 1;
    const char* c2 = std::strchr(u, ':');
    // c2 is the ':' before the password, which fills c2[1] to c2[32]; c2[33] must be the next ':'.
    // Looking for '@' only from c2 + 34 on keeps one inside the password from being taken for the
    // host separator.
    const char* at = c2 && std::strlen(c2) > 34 && c2[33] == ':' ? std::strchr(c2 + 34, '@') : nullptr;
    const char* bang = at ? std::strchr(at, '!') : nullptr;
    if (!bang) {
      Log_mesg(LOG_HERE, "ipc", 0, "malformed server name with explicit user");
      return -1;
    }
    copy_field(info->ruser, sizeof info->ruser, u, static_cast<size_t>(c2 - u));
    // Kept scrambled until a login needs it; never logged.
    copy_field(info->password, sizeof info->password, c2 + 1, 32);
    copy_field(info->rroot, sizeof info->rroot, c2 + 34, static_cast<size_t>(at - (c2 + 34)));
    copy_field(info->host, sizeof info->host, at + 1, static_cast<size_t>(bang - (at + 1)));
    copy_field(info->name, sizeof info->name, bang + 1, std::strlen(bang + 1));
    return 0;
  }
  if (const char* bang = std::strchr(name, '!')) {
    info->flags = IPC_SOCKET | IPC_BOOTED;
    copy_field(info->host, sizeof info->host, name, static_cast<size_t>(bang - name));
    copy_field(info->name, sizeof info->name, bang + 1, std::strlen(bang + 1));
    return 0;
  }
  info->flags = IPC_LOCAL;
  copy_field(info->name, sizeof info->name, name, std::strlen(name));
  if (load_table() != 0) return -1;
  const char* p = table.c_str();
  const char* end = p + table.size();
  int lineno = 0;
  char line[1024];
  while (p < end) {
    // Every line counts, the empty ones too.
    const char* e = std::strchr(p, '\n');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    lineno++;
    copy_field(line, sizeof line, p, n);
    if (n > 0 && line[std::strlen(line) - 1] == '\r') line[std::strlen(line) - 1] = 0;
    p = e ? e + 1 : end;
    char* words[9];
    char* q = line;
    while (*q == ' ' || *q == '\t') q++;
    if (!*q || *q == '#') continue;
    // Lines of eight or more words come back as 8 and are dropped without a message, before the
    // name is compared.
    int nw = split_words(q, words, 7);
    if (nw < 1 || nw > 7) continue;
    if (std::strcmp(words[0], name) != 0) continue;
    char letter;
    const char* prog;
    // Two layouts are known: name, letter, program; or six words with the letter fifth and the
    // program last. The words between are not looked at.
    if (nw == 3) {
      letter = words[1][0];
      prog = words[2];
    } else if (nw == 6) {
      letter = words[4][0];
      prog = words[5];
    } else {
      Log_mesg(LOG_HERE, "ipc_info", 0, "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n",
               zre_dir(), lineno, name, nw);
      // The search goes on, so a later line with the same name can still serve.
      continue;
    }
    // A driver line is passed over, not an error: another line of that name may give a pipe or
    // socket server.
    if ((letter == 'd' || letter == 'D') && !accept_drivers) continue;
    std::string program = prog;
    // The closing brace in the pattern keeps it from matching the start of ${ZRE_BIN}, which is
    // replaced next.
    replace_all(program, "${ZRE}", zre_dir());
    const char* zb = std::getenv("ZRE_BIN");
    replace_all(program, "${ZRE_BIN}", zb ? zb : "");
    // Refused here because copy_field would cut the path silently and another file might be
    // started.
    if (program.size() >= sizeof info->program) {
      Log_mesg(LOG_HERE, "ipc", 0, "Server '%s': program path too long", name);
      return -1;
    }
    copy_field(info->program, sizeof info->program, program.c_str(), program.size());
    switch (letter) {
      case 'D': case 'd': info->flags |= IPC_DRIVER; break;
      case 'M': case 'm': case 'P': case 'p': info->flags |= IPC_PIPE; break;
      case 'S': case 's': info->flags |= IPC_SOCKET; break;
      default:
        Log_mesg(LOG_HERE, "ipc", 0, "Unknown protocol '%c'.", letter);
        return -1;
    }
    return 0;
  }
  Log_mesg(LOG_HERE, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
  return -1;
}

int ipc_open_server(const char* name, al_stream* pair[2], int mode, int argc, char** argv) {
  ipc_server_info info;
  if (read_ipc_info(name, &info, 1) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot get the hostname of the server");
    set_server_start_error(1);
    return -1;
  }
  info.flags |= IPC_CLIENT;
  // Remote names lack IPC_LOCAL and have no program path, so only local pipe and socket servers
  // can be tested here.
  if ((info.flags & IPC_LOCAL) && !(info.flags & IPC_DRIVER) && os_access(info.program, X_OK) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "%s path '%s' not executable", info.name, info.program);
    return -1;
  }
  // Exactly one of the three bits must be set; none or a mixture ends in the default branch.
  switch (info.flags & (IPC_SOCKET | IPC_PIPE | IPC_DRIVER)) {
    case IPC_SOCKET: return ipc_boot_server(&info, pair, mode, argc, argv);
    case IPC_PIPE: return ipc_pipe_start(&info, pair, mode, argc, argv);
    case IPC_DRIVER: return ipc_dir_start(&info, pair, mode, argc, argv);
    default:
      Log_mesg(LOG_HERE, "ipc", 0, "%s: Protocol -%o- not supported", info.name, info.flags);
      return -1;
  }
}

const al_nw_hooks ipc_al_hooks = {ipc_open_server, ipc_stream_fileno};

int ipc_attach(int argc, char** argv, int, al_stream* pair[2]) {
  // The inherited file-creation mask stays: files are created with their
  // own explicit modes.
  errno = 0;
  zre_dir();
  // Without arguments the process counts as a driver. Otherwise argv[2] holds the starter's flags
  // in decimal, as ipc_pipe_start writes them. They include the IPC_CLIENT set by ipc_open_server,
  // which is removed because this end is the server.
  uint32_t flags = argc < 2 ? (IPC_SERVER | IPC_DRIVER)
                            : ((static_cast<uint32_t>(std::strtoul(argc > 2 ? argv[2] : "0", nullptr, 10)) & ~IPC_CLIENT) |
                               IPC_SERVER);
  switch (flags & (IPC_SOCKET | IPC_PIPE | IPC_DRIVER)) {
    case IPC_SOCKET: return ipc_socket_attach(argc, argv, flags, pair);
    case IPC_PIPE: return ipc_pipe_attach(argc, argv, flags, pair);
    case IPC_DRIVER: return ipc_dir_attach(argc, argv, flags, pair);
    default:
      Log_mesg(LOG_HERE, "ipc", 0, "%s: Protocol -%o- not supported", "", flags);
      return -1;
  }
}

// Strips what the starter put in front. A pipe start passes tag, pid, flags, number, "0" and then
// the caller's arguments; dropping four makes "0" the new argv[0] and leaves those arguments from
// index 1. Other kinds keep everything.
char** ipc_child_args(int argc, char** argv, int* new_argc, int* removed) {
  int r = 0;
  if (argc >= 3) {
    uint32_t k = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) & (IPC_SOCKET | IPC_PIPE);
    if (k == IPC_SOCKET || k == IPC_PIPE) r = 4;
  }
  // With argc 3 only three can go, so the result never points past the end of argv.
  if (r > argc) r = argc;
  if (new_argc) *new_argc = argc - r;
  if (removed) *removed = r;
  return argv + r;
}

int get_host_name(char* buf, size_t size) {
  if (!buf || size == 0) return -1;
  if (::gethostname(buf, size) == 0) {
    // POSIX does not promise a NUL when the name had to be cut.
    buf[size - 1] = 0;
    return 0;
  }
  utsname u;
  if (::uname(&u) == 0) {
    std::snprintf(buf, size, "%s", u.nodename);
    return 0;
  }
  Log_mesg(LOG_HERE, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)", errno);
  buf[0] = 0;
  return -1;
}
