// Loading readable descriptions of the indexes into the segment.
#pragma once

// Each reads `path` (LF or CRLF lines, '#' comments), builds the index in the
// linked segment and publishes it in the "Objects" slot. 0, or 1 with the
// reason written to standard error.
int shmadm_load_dir(const char* path);
int shmadm_load_objects(const char* path);
