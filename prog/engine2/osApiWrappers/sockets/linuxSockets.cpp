/*
 * Wraps the system's socket calls behind portable types, in free functions and in a small owning
 * class. Failing calls mostly return -1 and leave a code in a thread-local last error, which
 * os_socket_last_error reads. Addresses travel as a storage block plus a length, and
 * checked_family validates both before the block is read as a particular family. Text addresses
 * are split into host and port, resolved, and given their port last. The Socket methods forward to
 * the free functions and usually copy the thread's error into the object, where later calls on the
 * thread do not replace it.
 */
#include <osApiWrappers/vestaSockets.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// min_len_for returns these constants as minimum lengths before casts to the system structures, so
// they have to match exactly.
static_assert(sizeof(sockaddr_in) == OS_SOCKET_ADDR_LEN_IPV4, "IPv4 address size");
static_assert(sizeof(sockaddr_in6) == OS_SOCKET_ADDR_LEN_IPV6, "IPv6 address size");
static_assert(sizeof(sockaddr_un) == OS_SOCKET_ADDR_LEN_UNIX, "local address size");
// Lets accept and recvfrom store an address of whichever family the system reports.
static_assert(sizeof(os_socket_addr) >= sizeof(sockaddr_storage), "address storage");

// Counts nested initialisations, so the library counts as ready until each os_sockets_init has
// been matched by a shutdown.
int g_socket_library_initialized = 0;

namespace
{
// Kept per thread so that a failure on one thread cannot replace another's code. Success does not
// clear it, so it means something only right after a failed call.
thread_local int last_error = 0;

inline int fail(int err)
{
  last_error = err;
  return -1;
}
inline int fail_errno() { return fail(errno); }
// Passes descriptors, byte counts and 0 through unchanged; only negative results become -1 with
// errno saved.
inline int check(int res) { return res < 0 ? fail_errno() : res; }

void assert_if_sockets_not_initialized()
{
  VES_ASSERTF(g_socket_library_initialized>0, "Socket library has not been initialized, call os_sockets_init() before");
}

int translate_send_flags(int flags)
{
  int r = MSG_NOSIGNAL; // a peer that went away must not raise SIGPIPE in the whole process
  if (flags & OSMF_DONTROUTE)
    r |= MSG_DONTROUTE;
  if (flags & OSMF_OOB)
    r |= MSG_OOB;
  return r;
}

int min_len_for(int sys_family)
{
  switch (sys_family)
  {
    case AF_INET: return OS_SOCKET_ADDR_LEN_IPV4;
    case AF_INET6: return OS_SOCKET_ADDR_LEN_IPV6;
    case AF_UNIX: return OS_SOCKET_ADDR_LEN_UNIX;
    default: return -1;
  }
}

// System family of an address whose length holds it, or -1 with the last error set.
int checked_family(const os_socket_addr *addr, int addr_len, bool need_port)
{
  if (!addr || addr_len < (int)sizeof(sa_family_t))
    return fail(EINVAL);
  // The length check above comes first, because even the family field must lie inside the caller's
  // storage.
  int fam = ((const sockaddr *)addr)->sa_family;
  int need = min_len_for(fam);
  // With need_port set, a local address is refused as unsupported because it has neither a port
  // nor an IP address.
  if (need < 0 || (need_port && fam == AF_UNIX))
    return fail(EAFNOSUPPORT);
  if (addr_len < need)
    return fail(EINVAL);
  return fam;
}

// On entry addr must already hold its family, which selects the address type. A numeric address is
// converted directly and leaves the port untouched; anything else goes to getaddrinfo, and the
// first result replaces the whole structure, port included.
bool resolve_host(const char *str, sockaddr *addr, size_t addr_len)
{
  VES_ASSERT_RETURN(str, false);
  VES_ASSERT_RETURN(*str, false);
  VES_ASSERT_RETURN(addr, false);
  VES_ASSERT_RETURN(addr->sa_family == AF_INET || addr->sa_family == AF_INET6, false);
  VES_ASSERT_RETURN(addr_len >= ((addr->sa_family == AF_INET) ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)), false);

  void *dst = addr->sa_family == AF_INET ? (void *)&((sockaddr_in *)addr)->sin_addr : (void *)&((sockaddr_in6 *)addr)->sin6_addr;
  if (inet_pton(addr->sa_family, str, dst) == 1)
    return true;

  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = addr->sa_family;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo *result = nullptr;
  // getaddrinfo reports through its own codes and need not set errno. Clearing it first shows
  // whether a system error lies behind the failure; otherwise EINVAL is recorded.
  errno = 0;
  int rescode = getaddrinfo(str, nullptr, &hints, &result);
  // Exactly one of the two should hold: code 0 with a list, or an error code without one.
  VES_ASSERT(!rescode != !result);
  if (rescode != 0 || !result)
  {
    fail(errno ? errno : EINVAL);
    if (result)
      freeaddrinfo(result);
    return false;
  }
  VES_ASSERT(result->ai_family == addr->sa_family);
  bool ok = result->ai_family == addr->sa_family;
  if (ok)
  {
    sa_family_t fam = addr->sa_family;
    memcpy(addr, result->ai_addr, fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
  else
    fail(EAFNOSUPPORT);
  freeaddrinfo(result);
  return ok;
}

void set_port_raw(sockaddr *a, uint16_t port)
{
  if (a->sa_family == AF_INET)
    ((sockaddr_in *)a)->sin_port = htons(port);
  else
    ((sockaddr_in6 *)a)->sin6_port = htons(port);
}
// Copies n chars of text into buf of size cap (> 0), cut to fit, always terminated.
void copy_cut(char *buf, int cap, const char *text, size_t n)
{
  // With cap 8 and ten characters, seven are copied and the eighth byte is the terminator.
  if (n > (size_t)cap - 1)
    n = (size_t)cap - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
}
} // namespace

int os_sockets_init()
{
  g_socket_library_initialized++;
  return 0;
}

int os_sockets_shutdown()
{
  VES_ASSERT(g_socket_library_initialized > 0);
  // The count stops at 0, so a surplus shutdown cannot cancel a later init.
  if (g_socket_library_initialized > 0)
    g_socket_library_initialized--;
  return 0;
}

os_socket_t os_socket_create(OsSocketAddressFamily family, OsSocketType type)
{
  assert_if_sockets_not_initialized();
  // Sockets are created only for IPv4 and local addresses; OSAF_IPV6 gives EINVAL here, although
  // the address functions accept it.
  if ((family != OSAF_IPV4 && family != OSAF_UNIX) || (type != OST_STREAM && type != OST_DGRAM))
    return fail(EINVAL);
  int sys_type = type == OST_STREAM ? SOCK_STREAM : SOCK_DGRAM;
  int proto = family == OSAF_UNIX ? 0 : (type == OST_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
  return check(socket(family == OSAF_IPV4 ? AF_INET : AF_UNIX, sys_type, proto));
}

int os_socket_close(os_socket_t s) { return check(::close(s)); }

int os_socket_connect(os_socket_t s, const os_socket_addr *addr, int addr_len)
{
  if (checked_family(addr, addr_len, false) < 0)
    return -1;
  return check(::connect(s, (const sockaddr *)addr, (socklen_t)addr_len));
}

int os_socket_bind(os_socket_t s, const os_socket_addr *addr, int addr_len)
{
  if (checked_family(addr, addr_len, false) < 0)
    return -1;
  return check(::bind(s, (const sockaddr *)addr, (socklen_t)addr_len));
}

// A negative backlog selects 128; zero is passed on as it is.
int os_socket_listen(os_socket_t s, int backlog) { return check(::listen(s, backlog < 0 ? 128 : backlog)); }

os_socket_t os_socket_accept(os_socket_t s, os_socket_addr *addr, int *addr_len)
{
  // The length is both input and output: the caller's capacity goes in, and the size of the peer
  // address comes back after success. A negative capacity is treated as 0.
  socklen_t len = addr_len ? (socklen_t)(*addr_len > 0 ? *addr_len : 0) : 0;
  int r = ::accept(s, addr && addr_len ? (sockaddr *)addr : nullptr, addr && addr_len ? &len : nullptr);
  if (r < 0)
    return fail_errno();
  if (addr && addr_len)
    *addr_len = (int)len;
  return r;
}

int os_socket_send(os_socket_t s, const void *data, int len, int flags)
{
  if (len < 0)
    return fail(EINVAL);
  // The result may be smaller than len, notably on non-blocking stream sockets, so callers have to
  // send the rest themselves.
  return check((int)::send(s, data, (size_t)len, translate_send_flags(flags)));
}

int os_socket_sendto(os_socket_t s, const void *data, int len, int flags, const os_socket_addr *addr, int addr_len)
{
  if (len < 0)
    return fail(EINVAL);
  if (checked_family(addr, addr_len, false) < 0)
    return -1;
  return check((int)::sendto(s, data, (size_t)len, translate_send_flags(flags), (const sockaddr *)addr, (socklen_t)addr_len));
}

int os_socket_recvfrom(os_socket_t s, void *buf, int size, int flags, os_socket_addr *addr, int *addr_len)
{
  if (size < 0)
    return fail(EINVAL);
  socklen_t len = addr_len ? (socklen_t)(*addr_len > 0 ? *addr_len : 0) : 0;
  // The sender is reported only when both the storage and its length are given; with one missing,
  // neither is written.
  bool withAddr = addr && addr_len;
  ssize_t r = ::recvfrom(s, buf, (size_t)size, flags, withAddr ? (sockaddr *)addr : nullptr, withAddr ? &len : nullptr);
  if (r < 0)
    return fail_errno();
  if (withAddr)
    *addr_len = (int)len;
  // On a stream socket 0 means that the peer has closed its side, provided size was not 0.
  return (int)r;
}

int os_socket_set_option(os_socket_t s, OsSocketOption option, int64_t value)
{
  if (option != OSO_NONBLOCK)
    return fail(EINVAL);
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  int fl = fcntl(s, F_GETFL, 0);
  if (fl < 0)
    return fail_errno();
  fl = value ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, fl) < 0 ? fail_errno() : 0;
}

int os_socket_last_error() { return last_error; }

char *os_socket_error_str(int err, char *buf, int len)
{
  if (!buf || len <= 0)
    return buf;
  // strerrordesc_np returns null for a code it does not know, which leads to the numbered text
  // below.
  if (const char *text = strerrordesc_np(err))
  {
    copy_cut(buf, len, text, strlen(text));
    return buf;
  }
  int sprintf_result_len_ = snprintf(buf, (size_t)len, "Unknown error %d", err);
  VES_ASSERT((unsigned)sprintf_result_len_ < (unsigned)len);
  return buf;
}

char *os_gethostname(char *buf, int size, const char *fallback)
{
  if (!buf || size <= 0)
    return nullptr;
  if (gethostname(buf, (size_t)size) == 0)
  {
    // A name that was cut to fit may come without a terminator, so one is forced into the last
    // byte.
    buf[size - 1] = '\0';
    return buf;
  }
  // The error is recorded even when the fallback text is then returned.
  fail_errno();
  if (!fallback)
    return nullptr;
  copy_cut(buf, size, fallback, strlen(fallback));
  return buf;
}

uint32_t os_htonl(uint32_t v) { return htonl(v); }
uint16_t os_htons(uint16_t v) { return htons(v); }
uint32_t os_ntohl(uint32_t v) { return ntohl(v); }
uint16_t os_ntohs(uint16_t v) { return ntohs(v); }

// Accepts "host" or "host:port" for IPv4, "address" or "[address]:port" for IPv6, and a path for
// local sockets. Without a port the port field stays 0. The storage is cleared before the text is
// parsed, so a failed call does not preserve the old address.
int os_socket_addr_from_string(OsSocketAddressFamily family, const char *text, os_socket_addr *addr, int addr_len)
{
  if (!text || !*text || !addr || addr_len <= 0)
    return fail(EINVAL);
  memset(addr, 0, (size_t)addr_len);
  sockaddr *sa = (sockaddr *)addr;
  const char *sep = nullptr, *host = text;
  size_t hostLen = strlen(text);

  switch (family)
  {
    case OSAF_UNIX:
    {
      if (addr_len < OS_SOCKET_ADDR_LEN_UNIX)
        return fail(EINVAL);
      sockaddr_un *un = (sockaddr_un *)addr;
      un->sun_family = AF_UNIX;
      // Up to 108 characters; the terminator lies behind them (already zeroed) when the storage is longer.
      size_t n = strnlen(text, sizeof(un->sun_path));
      memcpy(un->sun_path, text, n);
      return 0;
    }
    case OSAF_IPV4:
      if (addr_len < OS_SOCKET_ADDR_LEN_IPV4)
        return fail(EINVAL);
      sa->sa_family = AF_INET;
      sep = strchr(text, ':');
      if (sep)
        hostLen = (size_t)(sep - text);
      break;
    case OSAF_IPV6:
      if (addr_len < OS_SOCKET_ADDR_LEN_IPV6)
        return fail(EINVAL);
      sa->sa_family = AF_INET6;
      // The brackets separate the colons of the address from the one before the port. In
      // "[::1]:80" the match is at index 4, so sep is 5 and the host is the three characters
      // "::1".
      if (text[0] == '[')
        if (const char *close = strstr(text, "]:"))
        {
          sep = close + 1;
          host = text + 1;
          hostLen = (size_t)(close - host);
        }
      break;
    default: return fail(EAFNOSUPPORT);
  }

  if (!sep)
    return resolve_host(text, sa, (size_t)addr_len) ? 0 : -1;

  // Below 256 the host and its terminator fit in hostBuf. An empty host, as in ":80", is refused.
  if (hostLen >= 256 || hostLen == 0)
    return fail(EINVAL);
  const char *portText = sep + 1;
  if (!*portText)
    return fail(EINVAL);
  unsigned long port = 0;
  for (const char *p = portText; *p; p++)
  {
    if (*p < '0' || *p > '9')
      return fail(EINVAL);
    port = port * 10 + (unsigned)(*p - '0');
    // Checked after each digit, so port is at most 65535 before the next multiplication and cannot
    // overflow. "70000" fails on its fifth digit.
    if (port > 65535)
      return fail(EINVAL);
  }
  char hostBuf[256];
  memcpy(hostBuf, host, hostLen);
  hostBuf[hostLen] = '\0';
  if (!resolve_host(hostBuf, sa, (size_t)addr_len))
    return -1;
  if (addr_len < min_len_for(sa->sa_family))
    return fail(EINVAL);
  // Set after resolving, because a looked-up address overwrites the whole structure and would
  // erase the port.
  set_port_raw(sa, (uint16_t)port);
  return 0;
}

// Writes the address without its port. A local path that is too long is cut silently, whereas
// inet_ntop fails if the buffer is too small.
int os_socket_addr_to_string(const os_socket_addr *addr, int addr_len, char *buf, int size)
{
  if (!buf || size <= 0)
    return fail(EINVAL);
  int fam = checked_family(addr, addr_len, false);
  if (fam < 0)
    return -1;
  if (fam == AF_UNIX)
  {
    const sockaddr_un *un = (const sockaddr_un *)addr;
    // A path that fills sun_path has no terminator, so its length is bounded by the array size.
    copy_cut(buf, size, un->sun_path, strnlen(un->sun_path, sizeof(un->sun_path)));
    return 0;
  }
  const void *src =
    fam == AF_INET ? (const void *)&((const sockaddr_in *)addr)->sin_addr : (const void *)&((const sockaddr_in6 *)addr)->sin6_addr;
  if (!inet_ntop(fam, src, buf, (socklen_t)size))
    return fail_errno();
  return 0;
}

// Changes only the family field, so a new block should be zeroed first. The port and raw address
// setters need the family in place, as they go by it. Local addresses are refused with EINVAL.
int os_socket_addr_set_family(os_socket_addr *addr, int addr_len, OsSocketAddressFamily family)
{
  if (!addr)
    return fail(EINVAL);
  if (family == OSAF_IPV4 && addr_len >= OS_SOCKET_ADDR_LEN_IPV4)
    ((sockaddr *)addr)->sa_family = AF_INET;
  else if (family == OSAF_IPV6 && addr_len >= OS_SOCKET_ADDR_LEN_IPV6)
    ((sockaddr *)addr)->sa_family = AF_INET6;
  else
    return fail(EINVAL);
  return 0;
}

// An unsupported family or a bad length also yields OSAF_UNSPEC, but with the last error set.
OsSocketAddressFamily os_socket_addr_get_family(const os_socket_addr *addr, int addr_len)
{
  if (addr && addr_len >= (int)sizeof(sa_family_t) && ((const sockaddr *)addr)->sa_family == AF_UNSPEC)
    return OSAF_UNSPEC; // the system's own "unspecified" maps to ours: not an error
  switch (checked_family(addr, addr_len, false))
  {
    case AF_INET: return OSAF_IPV4;
    case AF_INET6: return OSAF_IPV6;
    case AF_UNIX: return OSAF_UNIX;
    default: return OSAF_UNSPEC;
  }
}

int os_socket_addr_set_port(os_socket_addr *addr, int addr_len, uint16_t port)
{
  int fam = checked_family(addr, addr_len, false);
  if (fam < 0)
    return -1;
  if (fam != AF_UNIX) // a local address has no port: accepted and ignored
    set_port_raw((sockaddr *)addr, port);
  return 0;
}

// Returns the port in host byte order, 0 to 65535, or -1 on failure, so 0 is a valid result.
int os_socket_addr_get_port(const os_socket_addr *addr, int addr_len)
{
  int fam = checked_family(addr, addr_len, true);
  if (fam < 0)
    return -1;
  return fam == AF_INET ? ntohs(((const sockaddr_in *)addr)->sin_port) : ntohs(((const sockaddr_in6 *)addr)->sin6_port);
}

// raw holds 4 bytes for IPv4 or 16 for IPv6, already in network order; the family must have been
// set, and the port is kept.
int os_socket_addr_set(os_socket_addr *addr, int addr_len, const void *raw)
{
  int fam = checked_family(addr, addr_len, true);
  if (fam < 0)
    return -1;
  if (!raw)
    return fail(EINVAL);
  if (fam == AF_INET)
    memcpy(&((sockaddr_in *)addr)->sin_addr, raw, 4);
  else
    memcpy(&((sockaddr_in6 *)addr)->sin6_addr, raw, 16);
  return 0;
}

// The family decides how much is written, so out needs room for 4 bytes with IPv4 and 16 with
// IPv6.
int os_socket_addr_get(const os_socket_addr *addr, int addr_len, void *out)
{
  int fam = checked_family(addr, addr_len, true);
  if (fam < 0)
    return -1;
  if (!out)
    return fail(EINVAL);
  if (fam == AF_INET)
    memcpy(out, &((const sockaddr_in *)addr)->sin_addr, 4);
  else
    memcpy(out, &((const sockaddr_in6 *)addr)->sin6_addr, 16);
  return 0;
}

namespace sockets
{
Socket::Socket(OsSocketAddressFamily f, OsSocketType t, bool create_now) : family(f), type(t)
{
  // A constructor returns nothing, so failed() keeps the creation error in lastError while fd
  // stays invalid.
  if (create_now)
    failed(fd = os_socket_create(family, type));
}

Socket::~Socket() { close(); }

// Hands the result back unchanged, so calls can be wrapped in it. It must run before another
// socket call on this thread replaces the error.
int Socket::failed(int res)
{
  if (res == -1)
    lastError = os_socket_last_error();
  return res;
}

// Returns 0 on success, -1 if nothing was open, or else the error code itself. fd is invalidated
// in either case, so the destructor does not close the descriptor again.
int Socket::close()
{
  if (fd == OS_SOCKET_INVALID)
    return -1;
  int r = os_socket_close(fd);
  fd = OS_SOCKET_INVALID;
  // The code is the result here, not -1: it goes to the thread's last error only.
  return r < 0 ? os_socket_last_error() : 0;
}

int Socket::reset()
{
  if (fd != OS_SOCKET_INVALID)
  {
    os_socket_close(fd); // a close failure only leaves the thread's last error
    fd = OS_SOCKET_INVALID;
  }
  // The new socket has the same family and type, but a binding, a connection or the non-blocking
  // mode of the old one is not carried over.
  fd = os_socket_create(family, type);
  if (fd == OS_SOCKET_INVALID)
  {
    lastError = os_socket_last_error();
    return lastError;
  }
  return fd;
}

int Socket::setopt(OsSocketOption option, int64_t value) { return failed(os_socket_set_option(fd, option, value)); }

int Socket::send(const void *data, int len, int flags) { return failed(os_socket_send(fd, data, len, flags)); }

int Socket::sendto(const SocketAddr &to, const void *data, int len, int flags)
{
  return failed(os_socket_sendto(fd, data, len, flags, to.addr(), to.size()));
}

int Socket::connect(const SocketAddr &to) { return failed(os_socket_connect(fd, to.addr(), to.size())); }

int Socket::sendtoWithResetOnError(const SocketAddr &to, const void *data, int len, int flags)
{
  int res = os_socket_sendto(fd, data, len, flags, to.addr(), to.size());
  if (res != -1)
    return res;
  int err = os_socket_last_error();
  // Only this error on a datagram socket leads to a new socket and a single retry; other failures
  // are stored and returned as -1.
  if (err == EINVAL && type == OST_DGRAM)
  {
    char text[64] = "";
    // For other families the text stays empty, so the log line shows no address.
    if (os_socket_addr_get_family(to.addr(), to.size()) == OSAF_IPV4)
      os_socket_addr_to_string(to.addr(), to.size(), text, sizeof(text));
    debug("[network] failed to send UDP frame to %s. socket had been destroyed.", text);
    if (fd != OS_SOCKET_INVALID)
      os_socket_close(fd);
    fd = os_socket_create(family, type);
    if (fd != OS_SOCKET_INVALID)
      return os_socket_sendto(fd, data, len, flags, to.addr(), to.size());
    lastError = os_socket_last_error();
    return res;
  }
  lastError = err;
  return -1;
}
} // namespace sockets
