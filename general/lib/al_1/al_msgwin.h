// The message window: every run time owns a Unix-domain datagram socket,
// "VeskWnd<pid>" in a private directory under the temporary directory, that
// other run times of the same user (or the installation's group, see
// al_sec_set_install_group) post
// message blocks to. It is also the run time's wake-up channel: the I/O
// multiplexer waits on it with everything else.
//
// Wire form of one datagram: code (32-bit big-endian), length (32-bit
// big-endian), then the data. An empty datagram only wakes the receiver.
// A sender that wants the answer passes one end of a socket pair along; the
// receiver writes the callback's 32-bit big-endian result to it.
//
// The sender is identified by the kernel (SCM_CREDENTIALS), never by what it
// sends: a block from another user outside the installation's group is
// refused and logged, and the data is bounded by the bytes received.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

// The receiver's callback: sender's process id, code, data, length; its
// result goes back to a waiting sender.
using al_msg_callback = int (*)(int32_t sender_pid, int32_t code, const void* data, uint32_t length);

// Largest data block a message may carry.
constexpr uint32_t AL_MSG_MAX_DATA = 32 * 1024;

// Creates this process's message window with the callback (null allowed:
// messages are then answered with 0). Returns its handle (a descriptor,
// never 0), or 0 with a log line on failure. A second call replaces the
// callback and returns the same handle.
intptr_t al_create_msg_window(al_msg_callback cb);
// While a callback runs: the user id the kernel gave for the message's
// sender; -1 outside a delivery.
int64_t al_msg_sender_uid();
// Closes the window and removes its socket file.
void al_close_msg_window();
// The window's handle, 0 when there is none.
intptr_t al_msg_window();

// Receives and answers every message pending for the window, without
// waiting. Returns the number of datagrams taken (wake-ups included).
int al_msg_window_dispatch(intptr_t window);

// Delivers a block to process `pid`'s window and waits for its answer (while
// waiting, messages to our own window are still served, so two run times
// that send to each other do not lock). Returns the receiver's result, -1
// when there is no such window ("FindWindow() for process %d failed"), when
// the block is too large, or when the receiver refused it or went away.
int al_send_to_process(int32_t pid, int32_t code, const void* data, uint32_t length);
// Posts a block without waiting for an answer: 0 or -1.
int al_post_to_process(int32_t pid, int32_t code, const void* data, uint32_t length);
// Wakes process `pid`'s wait without a message: 0 or -1.
int al_wake_process(int32_t pid);

// Where the windows live: default "<al_tmpdir()>/tolvex-<euid>", made 0700. A
// different directory (e.g. one shared by the installation's group) can be
// set before the window is created.
void al_msgwin_set_dir(const char* dir);
const char* al_msgwin_dir();
// Milliseconds al_send_to_process waits for an answer; -1 (default) waits
// as long as the receiver lives.
void al_msgwin_set_timeout(int ms);
// Each sender's credentials go through al_sys_msgwin_cred (al_hooks.h)
// before they are checked; tests change them there.
