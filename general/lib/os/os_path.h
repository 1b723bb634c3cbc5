// The Linux layer: names in the file system. Thin wrappers of stat, access,
// rename, unlink, mkdir, rmdir and chmod that return 0 or -1 with errno (EINTR
// cannot happen here) and can be made to fail by the "path" fault switch
// (os_fault.h). fstat belongs here too: it reads the same metadata.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

int os_stat(const char* path, struct stat* st);
int os_lstat(const char* path, struct stat* st);
int os_fstat(int fd, struct stat* st);
int os_access(const char* path, int mode);
int os_rename(const char* from, const char* to);
int os_unlink(const char* path);
int os_mkdir(const char* path, mode_t mode);
int os_rmdir(const char* path);
int os_chmod(const char* path, mode_t mode);
