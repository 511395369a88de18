#pragma once

// Thin portable layer over BSD sockets with the engine's own enumerations (translated to the
// system's by every call), address helpers and a per-thread last error code.

#include <stdint.h>

enum OsSocketAddressFamily : int
{
  OSAF_UNSPEC = 0, // only reported by os_socket_addr_get_family
  OSAF_IPV4 = 1,
  OSAF_IPV6 = 2, // addresses only: os_socket_create refuses it
  OSAF_UNIX = 3,
};

enum OsSocketType : int
{
  OST_STREAM = 0, // TCP for IPv4
  OST_DGRAM = 1,  // UDP for IPv4
};

enum OsSocketOption : int
{
  OSO_NONBLOCK = 0, // value other than 0 sets non-blocking mode, 0 clears it
};

// Send flags (engine bits); other bits are dropped.
enum
{
  OSMF_DONTROUTE = 1,
  OSMF_OOB = 2,
};

typedef int os_socket_t;
#define OS_SOCKET_INVALID (-1)

// Opaque storage big enough for any system socket address; functions also take the length in use.
struct os_socket_addr
{
  alignas(8) unsigned char storage[128];
};

// Minimum address lengths per family.
enum
{
  OS_SOCKET_ADDR_LEN_IPV4 = 16,
  OS_SOCKET_ADDR_LEN_IPV6 = 28,
  OS_SOCKET_ADDR_LEN_UNIX = 110,
};

extern int g_socket_library_initialized;

int os_sockets_init();
int os_sockets_shutdown();

os_socket_t os_socket_create(OsSocketAddressFamily family, OsSocketType type);
int os_socket_close(os_socket_t s);
int os_socket_connect(os_socket_t s, const os_socket_addr *addr, int addr_len);
int os_socket_bind(os_socket_t s, const os_socket_addr *addr, int addr_len);
int os_socket_listen(os_socket_t s, int backlog); // a negative backlog means 128
os_socket_t os_socket_accept(os_socket_t s, os_socket_addr *addr, int *addr_len);
int os_socket_send(os_socket_t s, const void *data, int len, int flags = 0);
int os_socket_sendto(os_socket_t s, const void *data, int len, int flags, const os_socket_addr *addr, int addr_len);
int os_socket_recvfrom(os_socket_t s, void *buf, int size, int flags, os_socket_addr *addr, int *addr_len);
int os_socket_set_option(os_socket_t s, OsSocketOption option, int64_t value);

int os_socket_last_error();
// System text of an error code, cut to the buffer and terminated; returns buf.
char *os_socket_error_str(int err, char *buf, int len);
// Host name into buf; on failure the fallback (cut and terminated), or null without one.
char *os_gethostname(char *buf, int size, const char *fallback = nullptr);

uint32_t os_htonl(uint32_t v);
uint16_t os_htons(uint16_t v);
uint32_t os_ntohl(uint32_t v);
uint16_t os_ntohs(uint16_t v);

// Parses "host", "host:port" (IPv4), "[v6]:port" or a bare IPv6 address, or a local path; 0 or -1.
int os_socket_addr_from_string(OsSocketAddressFamily family, const char *text, os_socket_addr *addr, int addr_len);
// Numeric address without the port, or the path of a local address; 0 or -1.
int os_socket_addr_to_string(const os_socket_addr *addr, int addr_len, char *buf, int size);
int os_socket_addr_set_family(os_socket_addr *addr, int addr_len, OsSocketAddressFamily family);
OsSocketAddressFamily os_socket_addr_get_family(const os_socket_addr *addr, int addr_len);
int os_socket_addr_set_port(os_socket_addr *addr, int addr_len, uint16_t port);
int os_socket_addr_get_port(const os_socket_addr *addr, int addr_len);
// Raw address bytes: 4 for IPv4, 16 for IPv6.
int os_socket_addr_set(os_socket_addr *addr, int addr_len, const void *raw);
int os_socket_addr_get(const os_socket_addr *addr, int addr_len, void *out);

namespace sockets
{
// An IPv4 socket address (16 bytes).
struct SocketAddr
{
  alignas(4) unsigned char raw[OS_SOCKET_ADDR_LEN_IPV4];

  SocketAddr() : raw() {}
  os_socket_addr *addr() { return reinterpret_cast<os_socket_addr *>(raw); }
  const os_socket_addr *addr() const { return reinterpret_cast<const os_socket_addr *>(raw); }
  static constexpr int size() { return OS_SOCKET_ADDR_LEN_IPV4; }
  // Parses "host[:port]"; false on failure (the thread's last error tells why).
  bool parse(const char *text) { return os_socket_addr_from_string(OSAF_IPV4, text, addr(), size()) == 0; }
};

// A socket that remembers its family and type, so that it can be created late, reset and re-created.
class Socket
{
public:
  Socket(OsSocketAddressFamily family, OsSocketType type, bool create_now = true);
  ~Socket();
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;

  int close();
  int reset();
  int setopt(OsSocketOption option, int64_t value);
  int send(const void *data, int len, int flags = 0);
  int sendto(const SocketAddr &to, const void *data, int len, int flags = 0);
  int connect(const SocketAddr &to);
  // Sends; after an invalid-argument failure of a datagram socket re-creates it once and resends.
  int sendtoWithResetOnError(const SocketAddr &to, const void *data, int len, int flags = 0);

  os_socket_t getFd() const { return fd; }
  bool isValid() const { return fd != OS_SOCKET_INVALID; }
  int getLastError() const { return lastError; }
  OsSocketAddressFamily getFamily() const { return family; }
  OsSocketType getType() const { return type; }

private:
  int failed(int res);

  os_socket_t fd = OS_SOCKET_INVALID;
  int lastError = 0;
  OsSocketAddressFamily family;
  OsSocketType type;
};
} // namespace sockets
