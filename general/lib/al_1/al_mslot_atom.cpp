// The post boxes' atom table and directory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mslot_int.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_lock.h"
#include "general/lib/os/os_sock.h"

namespace {

// Keeps the table that maps box names to atom numbers, and the directory it shares with the
// sockets. Constructing an mslot_table opens, locks and parses the file; lookups and reference
// changes then work on the parsed list, and only save writes them back. The destructor does not
// save, so unsaved changes are lost. A failed construction leaves fd at -1 and the list empty,
// which callers must check. Whether a box still has an owner is judged by a trial connect to its
// socket.
constexpr const char* KW = "mslot";
constexpr size_t TABLE_MAX = 8u << 20;  // a table beyond this is not read

// The effective group is tested by itself because getgroups need not include it. If getgroups
// fails, its -1 skips the loop.
bool in_group(gid_t gid) {
  if (gid == getegid()) return true;
  gid_t groups[256];
  int n = getgroups(256, groups);
  for (int i = 0; i < n; i++)
    if (groups[i] == gid) return true;
  return false;
}

// Reads a decimal number ended by `end`; false for anything else.
bool number(const char*& p, const char* limit, char end, uint64_t max, uint64_t* out) {
  uint64_t v = 0;
  const char* start = p;
  while (p < limit && *p >= '0' && *p <= '9') {
    v = v * 10 + uint64_t(*p++ - '0');
    // Checking after each digit keeps v from overflowing, since the limits passed here fit in 32
    // bits.
    if (v > max) return false;
  }
  if (p == start || p >= limit || *p != end) return false;
  p++;
  *out = v;
  return true;
}

}  // namespace

// ---- the file form ----

bool mslot_atoms_parse(const char* data, size_t n, std::vector<mslot_atom>* out, size_t* used) {
  const char* p = data;
  const char* limit = data + n;
  out->clear();
  for (;;) {
    // Stored at the start of each line, so after a failure it counts only whole accepted lines: 14
    // once "49152 1 3:abc\n" was taken and the next line is bad. The atoms before that point stay
    // in the list.
    if (used) *used = static_cast<size_t>(p - data);
    if (limit - p >= 4 && std::memcmp(p, "end\n", 4) == 0) return true;
    uint64_t num, refs, len;
    if (!number(p, limit, ' ', MSLOT_ATOM_LAST, &num) || !number(p, limit, ' ', UINT32_MAX, &refs) ||
        !number(p, limit, ':', 4096, &len) || static_cast<uint64_t>(limit - p) < len + 1 || p[len] != '\n')
      return false;
    if (num < MSLOT_ATOM_FIRST || refs == 0) return false;
    out->push_back({static_cast<uint32_t>(num), static_cast<uint32_t>(refs), std::string(p, len)});
    // The name is taken by its length, not by searching for the line end, so it may itself contain
    // spaces or newlines.
    p += len + 1;
  }
}

std::string mslot_atoms_format(const std::vector<mslot_atom>& atoms) {
  std::string s;
  for (const mslot_atom& a : atoms) {
    char head[48];
    std::snprintf(head, sizeof head, "%u %u %zu:", a.number, a.refs, a.name.size());
    s += head;
    s += a.name;
    s += '\n';
  }
  // The end mark: a crash between writing and cutting the file leaves old
  // bytes behind it, never a table that reads as whole but is not.
  s += "end\n";
  return s;
}

// ---- the directory ----

std::string mslot_dir() {
  std::string dir = al_tmpdir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/mslot";
  // The umask may have removed bits from the mkdir mode, hence the chmod, done only on a directory
  // made here.
  if (mkdir(dir.c_str(), 0770) == 0) chmod(dir.c_str(), 0770);
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the directory fails the S_ISDIR
  // test.
  if (lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 0007) != 0 || (st.st_uid != geteuid() && !in_group(st.st_gid))) {
    errno = EPERM;
    return {};
  }
  return dir;
}

std::string mslot_socket_path(uint32_t atom) {
  std::string dir = mslot_dir();
  return dir.empty() ? dir : dir + "/" + std::to_string(atom);
}

bool mslot_socket_alive(const char* path) {
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path) != 0) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: taken as alive
  int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  // Saved because close may change errno.
  int e = errno;
  close(fd);
  return r == 0 || (e != ECONNREFUSED && e != ENOENT);
}

// ---- the table ----

mslot_table::mslot_table() {
  std::string dir = mslot_dir();
  if (dir.empty()) return;
  std::string path = dir + "/atoms";
  int f = os_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (f < 0) return;
  struct stat st;
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(f);
    errno = EPERM;
    return;
  }
  // Undoes the umask's effect on a new file. Only the owner may change the mode, so other group
  // members skip this.
  if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0660) fchmod(f, 0660);
  if (os_lock(f, OS_LOCK_EXCLUSIVE, 0, 0, true) != 0) {
    int e = errno;
    close(f);
    errno = e;
    return;
  }
  // Set only once the lock is held, so fd >= 0 means open and locked.
  fd = f;
  // The size is read again because another process may have rewritten the file while this one
  // waited for the lock.
  if (fstat(fd, &st) != 0 || st.st_size == 0) return;  // a new table
  size_t n = static_cast<size_t>(st.st_size) < TABLE_MAX ? static_cast<size_t>(st.st_size) : TABLE_MAX;
  std::string data(n, '\0');
  ssize_t got = pread(fd, data.data(), n, 0);
  if (got < 0) got = 0;
  size_t used = 0;
  if (!mslot_atoms_parse(data.data(), static_cast<size_t>(got), &atoms, &used)) {
    Log_mesg(LOG_HERE, KW, 0, "Atom table '%s' is damaged at byte %zu; the atoms after it are dropped", path.c_str(),
             used);
    // Makes the next save write the shortened table even if nothing else changes.
    dirty = true;
  }
}

mslot_table::~mslot_table() {
  if (fd >= 0) close(fd);  // closing the descriptor ends the lock
}

// The pointer leads into the vector and is good only until an atom is added or removed.
mslot_atom* mslot_table::find(const char* name) {
  for (mslot_atom& a : atoms)
    if (a.name == name) return &a;
  return nullptr;
}

mslot_atom* mslot_table::find(uint32_t number) {
  for (mslot_atom& a : atoms)
    if (a.number == number) return &a;
  return nullptr;
}

uint32_t mslot_table::add(const char* name) {
  if (mslot_atom* a = find(name)) {
    a->refs++;
    dirty = true;
    return a->number;
  }
  // The first pass takes the lowest free number. Only when all 16384 are in use does it clear out
  // dead boxes, and the second pass tries again.
  for (int pass = 0; pass < 2; pass++) {
    for (uint32_t n = MSLOT_ATOM_FIRST; n <= MSLOT_ATOM_LAST; n++) {
      if (find(n)) continue;
      atoms.push_back({n, 1, name});
      dirty = true;
      return n;
    }
    // Every number taken: drop the atoms whose owners died without closing
    // (nobody else can be creating one while the table is locked).
    std::erase_if(atoms, [](const mslot_atom& a) { return !mslot_socket_alive(mslot_socket_path(a.number).c_str()); });
  }
  errno = ENOSPC;
  return 0;
}

void mslot_table::remove(uint32_t number) {
  for (size_t i = 0; i < atoms.size(); i++) {
    if (atoms[i].number != number) continue;
    // A count of 2 drops to 1 and the entry stays; 1 drops to 0 and it goes. The parser refuses a
    // count of 0, so this cannot wrap.
    if (--atoms[i].refs == 0) atoms.erase(atoms.begin() + static_cast<ptrdiff_t>(i));
    dirty = true;
    return;
  }
}

bool mslot_table::save() {
  if (fd < 0) return false;
  if (!dirty) return true;
  std::string s = mslot_atoms_format(atoms);
  if (lseek(fd, 0, SEEK_SET) != 0 || os_write_all(fd, s.data(), s.size()) < 0) return false;
  // Cuts off what a longer earlier table left behind the new end mark. dirty is cleared only after
  // this, so a failed save can be tried again.
  if (ftruncate(fd, static_cast<off_t>(s.size())) != 0) return false;
  dirty = false;
  return true;
}
