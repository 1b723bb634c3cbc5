// The errno to Windows Sockets table.
#include "general/lib/os/os_wsaerr.h"

#include <cerrno>

namespace {
// Translates Linux errno values to Windows Sockets numbers. os_wsa_error walks a constant table of
// these pairs and returns the number of the first match, or its argument when no row fits.
struct wsa_row {
  int err;
  int wsa;
};
// On Linux EAGAIN equals EWOULDBLOCK, so one row serves both. ESHUTDOWN and EPIPE share 10058, so
// the mapping cannot be reversed without loss.
constexpr wsa_row k_rows[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},        {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {EWOULDBLOCK, 10035},   {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},   {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},      {ENOBUFS, 10055},       {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {EPIPE, 10058},         {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},         {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},     {EUSERS, 10068},
    {EDQUOT, 10069},          {ESTALE, 10070},          {EREMOTE, 10071},       {OS_EHOSTNOTFOUND, 11001},
};
}  // namespace

// No row has 0, so success passes through unchanged. ECONNREFUSED becomes 10061, while ENOENT,
// which has no row, stays ENOENT.
int os_wsa_error(int err) {
  for (const wsa_row& r : k_rows)
    if (r.err == err) return r.wsa;
  return err;
}
