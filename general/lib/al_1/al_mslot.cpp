// Post boxes: create, write, read with the held queue, close, and the
// message codec.
#include "general/lib/al_1/al_mslot.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mslot_int.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"

namespace {

// Implements post boxes over Unix datagram sockets. Creating a box locks the atom table, adds a
// reference to the name, binds a socket file named by the atom number and enters it in this
// process's record list. A writer needs only the atom: it looks it up in the table, encodes the
// message and sends it to that socket. A reader first searches the messages held in its record,
// then receives from the socket and holds what is of another kind. Closing undoes the create. The
// records have no lock of their own, so these calls belong on one thread.
constexpr const char* KW = "mslot";
// How long a sender waits for room in a box whose owner does not read.
constexpr int32_t SEND_WAIT_MS = 2000;

// A message read but not yet asked for: one freeable block with its text.
struct held_message {
  held_message* next;
  int32_t kind;
  int32_t length;
  // The text lies directly behind the header in the same block, so one mal_free releases both.
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

struct mslot_record {
  uint32_t atom;  // 0: a free record
  int fd;
  held_message* head;
  held_message* tail;
  int32_t count;
};

// Record pointers point into this vector and become invalid when push_back moves it, so none may
// be kept across a create.
std::vector<mslot_record> records;

// Free records carry atom 0, so a handle of 0 must be turned away before the search or it would
// match a closed box.
mslot_record* record_of(int32_t atom) {
  if (atom <= 0) return nullptr;
  for (mslot_record& r : records)
    if (r.atom == static_cast<uint32_t>(atom)) return &r;
  return nullptr;
}

// Reuses a closed box's slot before growing the vector. The slot counts as free until the caller
// stores an atom in it.
mslot_record* new_record() {
  for (mslot_record& r : records)
    if (r.atom == 0) return &r;
  records.push_back({});
  return &records.back();
}

// Cuts the text to the caller's buffer. With *size 8 and a 10-byte text, 7 bytes and a NUL are
// stored and *size becomes 7; the rest is lost, since the message is consumed. With a capacity of
// zero or less buf is not touched.
int32_t deliver(int32_t kind, const char* text, size_t length, char* buf, int32_t* size) {
  size_t cap = *size > 0 ? static_cast<size_t>(*size) : 0;
  size_t n = length;
  if (cap == 0) {
    n = 0;
  } else {
    if (n > cap - 1) n = cap - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
  }
  *size = static_cast<int32_t>(n);
  return kind;
}

// Appends at the tail, which keeps arrival order. The text is copied because it points into the
// reader's receive buffer, which the next recv overwrites.
void hold(mslot_record* r, int32_t kind, const char* text, size_t length) {
  auto* m = static_cast<held_message*>(
      mal_alloc(static_cast<int32_t>(sizeof(held_message) + length + 1), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  m->next = nullptr;
  m->kind = kind;
  m->length = static_cast<int32_t>(length);
  std::memcpy(m->text(), text, length);
  m->text()[length] = '\0';
  if (r->tail)
    r->tail->next = m;
  else
    r->head = m;
  r->tail = m;
  r->count++;
}

// The first held message of the kind (0: any) delivered and freed, its kind
// in *got; false when none is held.
bool take_held(mslot_record* r, int32_t kind, char* buf, int32_t* size, int32_t* got) {
  held_message* prev = nullptr;
  for (held_message* m = r->head; m; prev = m, m = m->next) {
    if (kind != 0 && m->kind != kind) continue;
    if (prev)
      prev->next = m->next;
    else
      r->head = m->next;
    // When the last message goes, the tail moves back to its predecessor, or to null if the list
    // is now empty; hold relies on a null tail to know that it must set the head.
    if (r->tail == m) r->tail = prev;
    r->count--;
    *got = deliver(m->kind, m->text(), static_cast<size_t>(m->length), buf, size);
    mal_free(m);
    return true;
  }
  return false;
}

void drop_held(mslot_record* r) {
  for (held_message* m = r->head; m;) {
    // The link is read before the block that contains it is freed.
    held_message* next = m->next;
    mal_free(m);
    m = next;
  }
  r->head = r->tail = nullptr;
  r->count = 0;
}

// A datagram socket bound at path; a socket left there by an owner that is
// gone is taken over. -1 with errno (EEXIST: a live owner has it).
int bind_box(const std::string& path) {
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path.c_str()) != 0) return -1;
  os_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return -1;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (errno != EADDRINUSE) return -1;
    // Bind reports EADDRINUSE for a leftover file too, so a trial connect has to tell a live owner
    // from a dead one. The creator holds the atom table's lock meanwhile, so no other creator can
    // bind between the unlink and the second bind.
    if (mslot_socket_alive(path.c_str())) {
      errno = EEXIST;
      return -1;
    }
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
  }
  // The mode left by bind depends on the umask, and group members need write permission to
  // connect.
  chmod(path.c_str(), 0660);
  return fd.release();
}

// Sends one datagram, waiting a little for room when the box is full.
// 0, or the error number.
int send_box(const std::string& path, const uint8_t* msg, size_t n) {
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path.c_str()) != 0) return errno;
  os_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  // Connected, so that poll tells when the box has room again.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return -errno;
  // The deadline is fixed once, so repeated polls and interrupted sends share the 2000 ms instead
  // of starting it again.
  int64_t deadline = os_monotonic_ms() + SEND_WAIT_MS;
  for (;;) {
    if (send(fd.get(), msg, n, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(n)) return 0;
    if (errno != EAGAIN && errno != EINTR) return errno;
    int64_t left = deadline - os_monotonic_ms();
    if (left <= 0) return EAGAIN;
    pollfd p = {fd.get(), POLLOUT, 0};
    os_poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

// ---- names and the codec ----

bool al_mslot_name(int32_t key, const char* path, char* out, size_t size) {
  // Path "C:/tmp/box" with key 7 gives "\\.\mailslot\C_tmp_box7". A null path counts as an empty
  // one.
  std::string name = "\\\\.\\mailslot\\";
  for (const char* p = path ? path : ""; *p; p++) {
    if (*p == ':') continue;
    name += *p == '/' || *p == '\\' ? '_' : *p;
  }
  name += std::to_string(key);
  if (name.size() > MSLOT_NAME_MAX || name.size() >= size) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

// A 3-byte text makes 4 + 3 + 1 = 8 bytes, and the longest, 1027 bytes, fills the 1032 exactly.
// Even an empty text gives 5, so a result of 0 can only mean a text that is too long.
size_t mslot_encode(uint8_t* out, int32_t kind, const char* text, size_t length) {
  if (length > MSLOT_TEXT_MAX) return 0;
  al_put_le32(out, static_cast<uint32_t>(kind) + 1);
  if (length) std::memcpy(out + 4, text, length);
  out[4 + length] = '\0';
  return length + 5;
}

// The text is handed back as a pointer into the input and lives only as long as that buffer. A
// missing NUL does no harm, because strnlen stops at the end of the received bytes.
bool mslot_decode(const uint8_t* in, size_t n, int32_t* kind, const char** text, size_t* length) {
  if (n < 4) return false;
  *kind = static_cast<int32_t>(al_get_le32(in) - 1);
  const char* t = reinterpret_cast<const char*>(in + 4);
  *text = t;
  *length = strnlen(t, n - 4);
  return true;
}

// ---- the operations ----

int32_t al_mslot_create(int32_t key, const char* path, int create, int32_t /*flag*/) {
  char name[MSLOT_NAME_MAX + 1];
  if (!al_mslot_name(key, path, name, sizeof name)) {
    errno = EINVAL;
    return -1;
  }
  // Held until the function returns, so that lookup, probe of an old socket, bind and save form
  // one step for other processes using the table.
  mslot_table table;
  if (table.fd < 0) {
    if (create) Log_mesg(LOG_HERE, KW, 0, "Failed to create GlobalAtom named '%s' (error %d)", name, errno);
    return -1;
  }
  if (!create) {
    mslot_atom* a = table.find(name);
    if (!a) errno = ENOENT;
    return a ? static_cast<int32_t>(a->number) : -1;
  }
  // The reference comes first because the socket path is made from the atom number. It exists only
  // in memory until save.
  uint32_t atom = table.add(name);
  if (!atom) {
    Log_mesg(LOG_HERE, KW, 0, "Failed to create GlobalAtom named '%s' (error %d)", name, errno);
    return -1;
  }
  std::string path_of_box = mslot_socket_path(atom);
  int fd = path_of_box.empty() ? -1 : bind_box(path_of_box);
  if (fd < 0) {
    // Kept aside because the table calls and the log line may overwrite errno.
    int e = errno;
    // Only this call's reference goes: a live owner keeps its atom.
    table.remove(atom);
    table.save();
    if (e != EEXIST) Log_mesg(LOG_HERE, KW, 0, "Failed to create Mailslot named '%s' (error %d)", name, e);
    errno = e;
    return -1;
  }
  // Without a stored atom no other process could find the box by name, so the bound socket is
  // taken down again.
  if (!table.save()) {
    int e = errno;
    close(fd);
    unlink(path_of_box.c_str());
    Log_mesg(LOG_HERE, KW, 0, "Failed to create GlobalAtom named '%s' (error %d)", name, e);
    errno = e;
    return -1;
  }
  mslot_record* r = new_record();
  *r = {atom, fd, nullptr, nullptr, 0};
  return static_cast<int32_t>(atom);
}

bool al_mslot_write(int32_t atom, int32_t kind, const char* text, int32_t length, int32_t /*flag*/) {
  std::string name;
  {
    mslot_table table;
    mslot_atom* a = table.fd >= 0 && atom > 0 ? table.find(static_cast<uint32_t>(atom)) : nullptr;
    if (!a) {
      int e = table.fd < 0 ? errno : ENOENT;
      Log_mesg(LOG_HERE, KW, 0, "GlobalGetAtomName for key %d failed (error %d)", atom, e);
      errno = ENOENT;
      return false;
    }
    // Copied because the atoms are destroyed at the end of this block. Ending the block also drops
    // the table lock, so a wait for room in a full box does not hold up other table users.
    name = a->name;
  }
  size_t n = text && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
  uint8_t msg[MSLOT_MESSAGE_MAX];
  size_t bytes = mslot_encode(msg, kind, text, n);
  if (!bytes) {
    Log_mesg(LOG_HERE, KW, 0, "WriteFile failed (error %d)", EMSGSIZE);
    errno = EIO;
    return false;
  }
  int e = send_box(mslot_socket_path(static_cast<uint32_t>(atom)), msg, bytes);
  // A negative value comes only from a failed connect, which keeps that case apart from errors met
  // while sending.
  if (e < 0) {
    // No live socket at the box's place.
    Log_mesg(LOG_HERE, KW, 0, "CreateFile for mailslot '%s' failed (error %d)", name.c_str(), -e);
    errno = ENOENT;
    return false;
  }
  // A refusal after a successful connect means that the owner closed its socket in between.
  if (e == ECONNREFUSED || e == ENOENT || e == ENOTCONN) {
    Log_mesg(LOG_HERE, KW, 0, "WriteFile to mailslot failed (Server stopped)");
    errno = ENOENT;
    return false;
  }
  if (e != 0) {
    Log_mesg(LOG_HERE, KW, 0, "WriteFile failed (error %d)", e);
    errno = EIO;
    return false;
  }
  return true;
}

int32_t al_mslot_read(int32_t atom, int32_t kind, int32_t timeout_ms, char* buf, int32_t* size, int32_t /*flag*/) {
  mslot_record* r = record_of(atom);
  if (!r) {
    errno = ENOENT;
    return -1;
  }
  int32_t got;
  // Held messages arrived before anything still in the socket, so searching them first keeps each
  // kind in order.
  if (take_held(r, kind, buf, size, &got)) return got;
  int64_t deadline = timeout_ms > 0 ? os_monotonic_ms() + timeout_ms : 0;
  uint8_t msg[MSLOT_MESSAGE_MAX];
  // Each pass takes one datagram. Messages of other kinds do not prolong the wait, as the time
  // left is worked out anew from the deadline. With a time-out of 0 the loop still goes through
  // what is queued until a match turns up or the socket is empty.
  for (;;) {
    int wait = timeout_ms < 0 ? -1 : 0;
    if (timeout_ms > 0) {
      int64_t left = deadline - os_monotonic_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p = {r->fd, POLLIN, 0};
    int ready = os_poll(&p, 1, wait);
    if (ready < 0) {
      Log_mesg(LOG_HERE, KW, 0, "ReadFile failed (error %d)", errno);
      return -1;
    }
    if (ready == 0) break;  // the time-out
    ssize_t n = recv(r->fd, msg, sizeof msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      Log_mesg(LOG_HERE, KW, 0, "ReadFile failed (error %d)", errno);
      return -1;
    }
    if (n == 0) {
      *size = 0;
      return -1;
    }
    int32_t k;
    const char* text;
    size_t len;
    if (!mslot_decode(msg, static_cast<size_t>(n), &k, &text, &len)) {
      Log_mesg(LOG_HERE, KW, 0, "Message of %d bytes dropped: no kind", static_cast<int>(n));
      continue;
    }
    if (kind == 0 || k == kind) return deliver(k, text, len, buf, size);
    hold(r, k, text, len);
  }
  errno = EINTR;
  return -1;
}

void al_mslot_close(int32_t atom, int32_t /*flag*/) {
  mslot_record* r = record_of(atom);
  if (!r) return;
  {
    // The lock is taken before the unlink, so that a new owner cannot bind at this path and then
    // have its socket file removed.
    mslot_table table;
    unlink(mslot_socket_path(r->atom).c_str());
    close(r->fd);
    if (table.fd >= 0) {
      table.remove(r->atom);
      table.save();
    }
  }
  // Must come before the record is cleared, which drops the only pointers to these messages and
  // sets atom 0 for reuse.
  drop_held(r);
  *r = {};
}

void mslot_reset_for_tests() {
  for (mslot_record& r : records) drop_held(&r);
  records.clear();
}
