// Socket sets, and the access rules that objects shared between run times
// are created with. The run time waits in one place only, the I/O
// multiplexer (nw_1 ipc_wait).
//
// A socket set is two arrays of at most 64 descriptors (read and exception)
// with a working copy each: unlike the C library's fd_set it takes
// descriptors of any number.
//
// Security attributes: an object shared by the users of one installation is
// created with mode 0660 and the installation's group (when one is set); a
// per-user object with 0600. Nothing is ever open to every user.
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr int AL_FD_SETSIZE = 64;

struct al_fd_array {
  uint32_t fd_count;
  int fd_array[AL_FD_SETSIZE];
};

struct al_fdset {
  al_fd_array wread;    // handed to the wait; holds the ready ones after it
  al_fd_array read;     // registered for reading
  al_fd_array wexcept;  // working exception set
  al_fd_array except;   // registered for exceptions (urgent data)
  int32_t read_limit;   // one more than the highest socket in read
  int32_t except_limit; // the same for except; 0 when not used
};

int al_fd_zero(al_fdset* set);
// Appends the socket while the read set holds fewer than 64; the limit is
// raised either way.
void al_fd_set(int s, al_fdset* set);
// Removes the first occurrence; when s + 1 was the limit it is recomputed.
void al_fd_clr(int s, al_fdset* set);
int al_fd_isset(int s, const al_fd_array* a);

struct al_sec_desc {
  uint32_t revision;  // 1 once initialised
  mode_t mode;        // creation mode
  gid_t group;        // group to give the object, or -1
};

struct al_sec_attr {
  uint32_t length;    // 12, as always
  al_sec_desc* desc;
  int inherit;        // 0: not passed to children
};

// The installation's group, set at start-up from the settings; -1 for none.
void al_sec_set_install_group(gid_t gid);
gid_t al_sec_install_group();

// Attributes for objects shared by the installation's users: 0660 and the
// installation's group. 1 (it cannot fail).
int WinSecurityAllowAll(al_sec_attr* attr, al_sec_desc* desc);
// Attributes for objects of this user only: 0600.
int WinSecurityPrivate(al_sec_attr* attr, al_sec_desc* desc);
// Applies the attributes to a created object: its mode and, when set, its
// group. 0 or -1 with a log line (keyword "ipc").
int al_sec_apply_fd(int fd, const al_sec_attr* attr);
int al_sec_apply_path(const char* path, const al_sec_attr* attr);
