// Names in the file system, for the Linux layer.
#include "general/lib/os/os_path.h"

#include <stdio.h>
#include <unistd.h>

#include "general/lib/os/os_fault.h"

// Forwards each call to the system call of the same name unless the path switch makes it fail, in
// which case the kernel is not reached and errno is the switch's.
int os_stat(const char* path, struct stat* st) { return os_fault(OS_FAULT_PATH) ? -1 : ::stat(path, st); }
int os_lstat(const char* path, struct stat* st) { return os_fault(OS_FAULT_PATH) ? -1 : ::lstat(path, st); }
// Passes its descriptor to the switch; the calls by name pass none, so a switch narrowed to one
// descriptor counts only this one.
int os_fstat(int fd, struct stat* st) { return os_fault(OS_FAULT_PATH, fd) ? -1 : ::fstat(fd, st); }
int os_access(const char* path, int mode) { return os_fault(OS_FAULT_PATH) ? -1 : ::access(path, mode); }
int os_rename(const char* from, const char* to) { return os_fault(OS_FAULT_PATH) ? -1 : ::rename(from, to); }
int os_unlink(const char* path) { return os_fault(OS_FAULT_PATH) ? -1 : ::unlink(path); }
int os_mkdir(const char* path, mode_t mode) { return os_fault(OS_FAULT_PATH) ? -1 : ::mkdir(path, mode); }
int os_rmdir(const char* path) { return os_fault(OS_FAULT_PATH) ? -1 : ::rmdir(path); }
int os_chmod(const char* path, mode_t mode) { return os_fault(OS_FAULT_PATH) ? -1 : ::chmod(path, mode); }
