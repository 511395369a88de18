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
