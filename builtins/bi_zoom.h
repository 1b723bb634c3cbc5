// Zoom processes: a process started from a field or by zoom.to, which its
// caller sleeps on until it ends.
#pragma once

#include <cstdint>

// Starts the zoom process NAME for the calling process and puts the caller
// to sleep; its built-in runs again with RE_ENTRY when the child has ended.
// The child inherits the zoom field, the zoom return text (each cut to 16
// characters, as zoom.to$ gives them) and the zoom mode given here, and the
// caller's process group; the caller's own zoom fields stay as they were.
// False, and nothing changed, when NAME is empty or the process could not be
// started.
bool bi_start_zoom(const char* name, const char* zoomed, const char* ret_zoomed, uint8_t mode);
