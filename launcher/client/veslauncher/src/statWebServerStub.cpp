/*
 * Start and stop only flip one flag; no socket is opened and nothing listens.
 */
#include "statWebServerStub.h"

#include <kernel/vestaLog.h>

namespace StatWebServer
{
bool active = false;

void start(int port)
{
  if (active)
    return;
  logwarn("StatWebServer stand-in: no status page is served on port %d", port);
  active = true;
}

void stop() { active = false; }
} // namespace StatWebServer
