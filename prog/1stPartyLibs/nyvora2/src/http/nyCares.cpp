// Pre-resolution of a request's host through the transport's own DNS servers.
#include "nyHttpCurl.h"

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyStr.h>

#include <ares.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>

namespace
{
const size_t SCHEME_SIZE = 16;
const size_t HOST_SIZE = 256;
const int DEFAULT_PORT = 443;

struct DNSQuery
{
  const std::string *name;
  curl_slist **result;
};

// The library's set-up is process-wide: the first user sets it up, the last one releases it.
std::mutex aresMutex;
int aresUsers = 0;

bool aresAcquire()
{
  std::lock_guard<std::mutex> g(aresMutex);
  if (aresUsers == 0 && ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
    return false;
  aresUsers++;
  return true;
}

void aresRelease()
{
  std::lock_guard<std::mutex> g(aresMutex);
  if (--aresUsers == 0)
    ares_library_cleanup();
}

int schemePort(const char *scheme)
{
  servent se, *res = nullptr;
  char buf[1024];
  if (getservbyname_r(scheme, "tcp", &se, buf, sizeof(buf), &res) == 0 && res)
    return ntohs((uint16_t)res->s_port);
  return DEFAULT_PORT;
}

void ny_cares_dns_callback(void *arg, int status, int /*timeouts*/, hostent *answer)
{
  DNSQuery *query = static_cast<DNSQuery *>(arg);
  if (status != ARES_SUCCESS || !answer)
  {
    NyDebug::out("%s: %s", query->name->c_str(), ares_strerror(status));
    return;
  }
  char host[HOST_SIZE] = "";
  char scheme[SCHEME_SIZE] = "https";
  int port = -1;
  urlparse(query->name->c_str(), host, scheme, &port);
  if (port < 0)
    port = schemePort(scheme);
  if (answer->h_addrtype != AF_INET)
    return;
  for (char **addr = answer->h_addr_list; addr && *addr; addr++)
  {
    char text[64];
    if (!ares_inet_ntop(AF_INET, *addr, text, sizeof(text)))
      continue;
    char entry[HOST_SIZE + 96];
    snprintf(entry, sizeof(entry), "%s:%d:%s", host, port, text);
    if (curl_slist *grown = curl_slist_append(*query->result, entry))
      *query->result = grown;
  }
}

void runChannel(ares_channel channel)
{
  for (;;)
  {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++)
    {
      bool r = ARES_GETSOCK_READABLE(bits, i), w = ARES_GETSOCK_WRITABLE(bits, i);
      if (!r && !w)
        break;
      fds[count].fd = socks[i];
      fds[count].events = short((r ? POLLIN : 0) | (w ? POLLOUT : 0));
      fds[count].revents = 0;
      count++;
    }
    if (!count)
      return;
    timeval tv;
    timeval *left = ares_timeout(channel, nullptr, &tv);
    int ms = left ? int(left->tv_sec * 1000 + (left->tv_usec + 999) / 1000) : 1000;
    int rc = poll(fds, count, ms);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc <= 0)
    {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs and retries
      continue;
    }
    for (nfds_t i = 0; i < count; i++)
    {
      if (!fds[i].revents)
        continue;
      bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      bool writable = fds[i].revents & POLLOUT;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}
} // namespace

void urlparse(const char *url, char *host, char *scheme, int *port)
{
  if (port)
    *port = -1;
  if (!url)
  {
    host[0] = 0;
    return;
  }
  const char *p = url;
  if (const char *sep = strstr(url, "://"))
  {
    size_t n = std::min(size_t(sep - url), SCHEME_SIZE - 1);
    memcpy(scheme, url, n);
    scheme[n] = 0;
    p = sep + 3;
  }
  const char *end = p;
  if (*end == '[') // a bracketed address holds colons of its own
    while (*end && *end != ']' && *end != '/')
      end++;
  while (*end && *end != '/' && *end != ':')
    end++;
  size_t n = std::min(size_t(end - p), HOST_SIZE - 1);
  memcpy(host, p, n);
  host[n] = 0;
  if (*end == ':' && port)
  {
    char *stop = nullptr;
    long v = strtol(end + 1, &stop, 10);
    if (stop != end + 1 && (*stop == 0 || *stop == '/') && v > 0 && v < 65536)
      *port = int(v);
  }
}

curl_slist *dns_resolve_cares(const std::set<std::string> &names, const std::set<std::string> &servers)
{
  if (names.empty() || servers.empty() || !aresAcquire())
    return nullptr;
  curl_slist *result = nullptr;
  std::string csv = NyStr::implode(servers, ',');
  ares_channel channel;
  if (ares_init(&channel) == ARES_SUCCESS)
  {
    // The ports form of the server list: a test or local resolver may listen on another port.
    if (ares_set_servers_ports_csv(channel, csv.c_str()) == ARES_SUCCESS)
    {
      std::vector<DNSQuery> queries;
      queries.reserve(names.size());
      for (const std::string &name : names)
      {
        char host[HOST_SIZE] = "";
        char scheme[SCHEME_SIZE] = "";
        urlparse(name.c_str(), host, scheme, nullptr);
        queries.push_back(DNSQuery{&name, &result});
        ares_gethostbyname(channel, host, AF_INET, ny_cares_dns_callback, &queries.back());
      }
      runChannel(channel);
    }
    ares_destroy(channel);
  }
  aresRelease();
  return result;
}
