#pragma once

#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyPath.h>

struct curl_slist;

// Client certificate or key bytes in a file of the user's own, for as long as libcurl needs them.
class NyTempHolder
{
public:
  NyTempHolder() = default;
  ~NyTempHolder();
  NyTempHolder(const NyTempHolder &) = delete;
  NyTempHolder &operator=(const NyTempHolder &) = delete;

  // False when the holder already has a file or the bytes could not all be written.
  bool init(const std::vector<uint8_t> &data);

  NyPath path;
};

// Resolves the hosts of the URLs through the given DNS servers ("address" or "address:port");
// one "host:port:address" entry per IPv4 address found, or null when nothing was found.
curl_slist *dns_resolve_cares(const std::set<std::string> &names, const std::set<std::string> &servers);

// Scheme (at most 15 characters; the buffer keeps what it held when the URL has none), host
// (at most 255) and explicit port (-1 when none) of a URL.
void urlparse(const char *url, char *host, char *scheme, int *port);
