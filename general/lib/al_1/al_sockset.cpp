// Socket sets, and the creation rules of shared objects.
#include "general/lib/al_1/al_sockset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_log.h"

// Tracks the descriptors a wait should watch, and stamps mode and group onto shared objects.
// Adding and removing touch only the read array and its limit; the other arrays are just zeroed
// here. For shared objects the order of calls matters: the install group is set first, a builder
// then copies it into a description, and an apply function puts it on the object, so a group set
// later does not reach descriptions already built.
int al_fd_zero(al_fdset* set) {
  std::memset(set, 0, sizeof *set);
  return 0;
}

void al_fd_set(int s, al_fdset* set) {
  if (set->read.fd_count < AL_FD_SETSIZE) set->read.fd_array[set->read.fd_count++] = s;
  if (s + 1 > set->read_limit) set->read_limit = s + 1;
}

void al_fd_clr(int s, al_fdset* set) {
  al_fd_array& a = set->read;
  for (uint32_t i = 0; i < a.fd_count; i++)
    if (a.fd_array[i] == s) {
      // Closes the gap and keeps the order of the rest; for the last entry the length is 0 and
      // nothing moves.
      std::memmove(&a.fd_array[i], &a.fd_array[i + 1], (a.fd_count - i - 1) * sizeof(int));
      a.fd_count--;
      break;
    }
  // Only removing the highest socket can lower the limit. If a duplicate of s remains, the scan
  // finds it and the limit stays; an emptied set gets 0.
  if (s + 1 == set->read_limit) {
    int32_t lim = 0;
    for (uint32_t i = 0; i < a.fd_count; i++)
      if (a.fd_array[i] + 1 > lim) lim = a.fd_array[i] + 1;
    set->read_limit = lim;
  }
}

int al_fd_isset(int s, const al_fd_array* a) {
  for (uint32_t i = 0; i < a->fd_count; i++)
    if (a->fd_array[i] == s) return 1;
  return 0;
}

static gid_t install_group = static_cast<gid_t>(-1);
void al_sec_set_install_group(gid_t gid) { install_group = gid; }
gid_t al_sec_install_group() { return install_group; }

static int sec_fill(al_sec_attr* attr, al_sec_desc* desc, mode_t mode, gid_t group) {
  desc->revision = 1;
  desc->mode = mode;
  desc->group = group;
  attr->length = 12;
  // Only the pointer is stored, so the description must outlive the attributes.
  attr->desc = desc;
  attr->inherit = 0;
  return 1;
}

int WinSecurityAllowAll(al_sec_attr* attr, al_sec_desc* desc) { return sec_fill(attr, desc, 0660, install_group); }
int WinSecurityPrivate(al_sec_attr* attr, al_sec_desc* desc) {
  return sec_fill(attr, desc, 0600, static_cast<gid_t>(-1));
}

int al_sec_apply_fd(int fd, const al_sec_attr* attr) {
  const al_sec_desc* d = attr ? attr->desc : nullptr;
  if (!d) return 0;
  // The group goes first: if this fails, the return comes before the chmod could grant group
  // access to the wrong group. The uid of -1 leaves the owner alone.
  if (d->group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), d->group) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot give descriptor %d to group %d: error %d", fd, static_cast<int>(d->group),
             errno);
    return -1;
  }
  if (::fchmod(fd, d->mode) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot set mode %o of descriptor %d: error %d", d->mode, fd, errno);
    return -1;
  }
  return 0;
}

int al_sec_apply_path(const char* path, const al_sec_attr* attr) {
  const al_sec_desc* d = attr ? attr->desc : nullptr;
  if (!d) return 0;
  if (d->group != static_cast<gid_t>(-1) && ::lchown(path, static_cast<uid_t>(-1), d->group) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot give '%s' to group %d: error %d", path, static_cast<int>(d->group), errno);
    return -1;
  }
  if (::chmod(path, d->mode) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot set mode %o of '%s': error %d", d->mode, path, errno);
    return -1;
  }
  return 0;
}
