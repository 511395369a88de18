#include "sessionStandIn.h"

namespace
{
class SessionStandIn final : public INyvora2Session
{
public:
  void free() override { delete this; }
};
} // namespace

INyvora2Session *nyvora2_create_session(const char *) { return new SessionStandIn; }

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
