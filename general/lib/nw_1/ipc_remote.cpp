// The remote information file and password unscrambling.
#include "general/lib/nw_1/ipc_remote.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/os/os_path.h"

namespace {

// Finds a host's line in the user's login file and turns it into a remote_info with the password
// unscrambled. read_remote_info checks the file's owner and mode before any use, but reads the
// text again only when the path or modification time differs from the one kept with the cached
// text. It then cuts each line into words, and the word count picks the form. The three cache
// variables belong together: path and time say which file state the text came from.
std::string cached;
timespec cached_mtime;
std::string cached_path;

// Cuts text that is too long and always ends it with a NUL: 15 characters for the 12-byte port
// field leave 11 and the NUL. size must be at least 1, because size - 1 would wrap at 0.
void copy_field(char* dst, size_t size, const char* src, size_t n) {
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}
void copy_text(char* dst, size_t size, const char* src) { copy_field(dst, size, src, std::strlen(src)); }

}  // namespace

// Clearing the path alone forces a new read, since a built path is never empty.
void read_remote_info_reset() {
  cached.clear();
  cached_path.clear();
  cached_mtime = timespec{};
}

int ipc_unscramble_password(const char* s, char* out, size_t size) { return al_unscramble_passwd(s, out, size); }

// Returns 0 with info filled from the first usable line for host, compared without regard to case.
// Each return of -1 leaves info zeroed.
int read_remote_info(remote_info* info, const char* host) {
  std::memset(info, 0, sizeof *info);
  // The name becomes part of the file path below, so it is checked before the path is built.
  if (!user_name_valid(al_user_name)) {
    Log_mesg(LOG_HERE, "remote info file", 0, "invalid user name '%s' for the remote information file", al_user_name);
    return -1;
  }
  std::string path = std::string(zre_dir()) + "/lib/user/r" + al_user_name;
  struct stat st;
  if (os_stat(path.c_str(), &st) != 0) {
    Log_mesg(LOG_HERE, "remote info file", 0, "Error %d: cannot stat '%s'.\n", errno, path.c_str());
    return -1;
  }
  if (st.st_size == 0) {
    Log_mesg(LOG_HERE, "remote info file", 0, "Error: nothing in '%s'.\n", path.c_str());
    return -1;
  }
  // Scrambled passwords are as good as plain: only a file of this user
  // that nobody else can read is used.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077)) {
    Log_mesg(LOG_HERE, "remote info file", 0, "'%s' must belong to the user and have mode 0600; not used.\n",
             path.c_str());
    return -1;
  }
  if (path != cached_path || st.st_mtim.tv_sec != cached_mtime.tv_sec || st.st_mtim.tv_nsec != cached_mtime.tv_nsec) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) {
      Log_mesg(LOG_HERE, "remote info", 0, "Error %d: cannot open '%s'.\n", errno, path.c_str());
      return -1;
    }
    // The buffer takes the size from the stat; if fewer bytes arrive, the resize drops the unused
    // zeros.
    cached.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = std::fread(cached.data(), 1, cached.size(), f);
    cached.resize(got);
    std::fclose(f);
    cached_path = path;
    cached_mtime = st.st_mtim;
  }
  const char* p = cached.c_str();
  const char* end = p + cached.size();
  int lineno = 0;
  while (p < end) {
    const char* e = std::strchr(p, '\n');
    // A NUL byte inside the text ends the parse: strchr finds no newline before it, so this piece
    // is the last.
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    std::string line(p, n);
    p = e ? e + 1 : end;
    lineno++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    int blanks = 0;
    // 31 blanks can separate at most 32 words, so a line that passes this test fits the 33 slots.
    for (char c : line) blanks += c == ' ' || c == '\t';
    if (blanks > 31) continue;
    char* words[33];
    int nw = 0;
    for (char* q = line.data(); *q && nw < 33;) {
      while (*q == ' ' || *q == '\t') q++;
      if (!*q) break;
      // The words point into line, which lasts for one pass of the loop; whatever is kept must be
      // copied into info.
      words[nw++] = q;
      while (*q && *q != ' ' && *q != '\t') q++;
      if (*q) *q++ = 0;
    }
    if (nw < 2 || strcasecmp(words[0], host) != 0) continue;
    std::memset(info, 0, sizeof *info);
    copy_text(info->host, sizeof info->host, words[0]);
    copy_text(info->user, sizeof info->user, al_user_name);
    // Cutting at '!' first means a ':' counts only before it. "vesk:512!/usr/x" gives proto 1,
    // port "512" and root "/usr/x", while a root without '!' keeps its colons.
    if (char* bang = std::strchr(words[1], '!')) {
      *bang = 0;
      if (char* colon = std::strchr(words[1], ':')) {
        *colon = 0;
        copy_text(info->port, sizeof info->port, colon + 1);
      }
      if (strcasecmp(words[1], "VESK") == 0) info->proto = 1;
      else if (strcasecmp(words[1], "SSPI") == 0) info->proto = 2;
      else if (strcasecmp(words[1], "UNILOG") == 0) info->proto = 3;
      copy_text(info->rroot, sizeof info->rroot, bang + 1);
    } else {
      copy_text(info->rroot, sizeof info->rroot, words[1]);
    }
    switch (nw) {
      case 2:
        if (info->proto == 2) return 0;
        break;
      case 3:
        if (std::strlen(words[2]) == 32) {
          ipc_unscramble_password(words[2], info->password, sizeof info->password);
          return 0;
        }
        // Either word sets proto 3, whatever the prefix said, and leaves the password empty.
        if (strcasecmp(words[2], "NP") == 0 || std::strcmp(words[2], "*") == 0) {
          info->proto = 3;
          copy_text(info->account, sizeof info->account, words[2]);
          return 0;
        }
        Log_mesg(LOG_HERE, "remote info", 0, "File %s, line %d: Unexpected protocol '%s'.\n", path.c_str(), lineno,
                 words[2]);
        continue;
      case 4:
        if (std::strchr(words[2], '\\'))
          copy_text(info->account, sizeof info->account, words[2]);
        else
          std::snprintf(info->account, sizeof info->account, "%s\\%s", words[2], al_user_name);
        ipc_unscramble_password(words[3], info->password, sizeof info->password);
        return 0;
      case 6:
        copy_text(info->user, sizeof info->user, words[2]);
        ipc_unscramble_password(words[3], info->password, sizeof info->password);
        // The two switches stay 0 when the line names the current user.
        if (std::strcmp(info->user, al_user_name) != 0) {
          info->sw1 = strcasecmp(words[4], "yes") == 0;
          info->sw2 = strcasecmp(words[5], "yes") == 0;
        }
        return 0;
      default:
        break;
    }
    // A wrong word count, such as 5, or 2 without SSPI, does not end the search: a later line for
    // the same host can still match.
    Log_mesg(LOG_HERE, "remote info", 0, "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n",
             path.c_str(), lineno, words[0], nw);
  }
  // A rejected line may have left its host and root in info.
  std::memset(info, 0, sizeof *info);
  Log_mesg(LOG_HERE, "remote info", 0, "Host '%s' not listed (or error in format line) in %s/lib/user/r%s file.", host,
           zre_dir(), al_user_name);
  return -1;
}
