#include "sessionStandIn.h"

#include <kernel/vestaLog.h>

namespace
{
class SessionStandIn final : public INyvora2Session
{
public:
  void free() override { delete this; }
};
} // namespace

INyvora2Session *nyvora2_create_session(const char *)
{
  // Said once at start-up, so that a run shows why nothing is fetched.
  logwarn("Service session stand-in: the maker's web services are not contacted; no login, versions or downloads");
  return new SessionStandIn;
}

NyHttp &NyHttp::self()
{
  static NyHttp http;
  return http;
}

void NyHttp::setHostCaFile(const std::string &host, const std::string &ca_file)
{
  std::lock_guard<std::mutex> g(lock);
  hostCa[host] = ca_file;
}

std::string NyHttp::getHostCaFile(const std::string &host) const
{
  std::lock_guard<std::mutex> g(lock);
  auto it = hostCa.find(host);
  return it == hostCa.end() ? std::string() : it->second;
}
