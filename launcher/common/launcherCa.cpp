// The launcher's CA bundle, registered with the HTTP transport for the download network's hosts.
#include "launcherLog.h"

#include <kernel/vestaLog.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyHttp.h>

#include <mutex>

static const char *const launcherDefaultCaHosts[] = {
  "cdn1.haldengames.net",
  "cdn2.haldengames.net",
  "cdn3.haldengames.net",
  "cdn4.haldengames.net",
};

const char *const *launcher_get_default_cdn_ca_hosts(int &count)
{
  count = int(sizeof(launcherDefaultCaHosts) / sizeof(launcherDefaultCaHosts[0]));
  return launcherDefaultCaHosts;
}

bool launcher_add_ca(const char *const *hosts, int count, const char *ca_file)
{
  if (!ca_file)
    ca_file = "ca-bundle.crt";
  if (!NyFs::fileExists(NyPath(ca_file)))
  {
    debug("CA file %s doesn't exist", ca_file);
    return false;
  }
  // The built-in list brings its own length: launcher_add_ca(nullptr, 0, file) has count
  // overwritten with 4 here and registers four hosts.
  if (!hosts)
    hosts = launcher_get_default_cdn_ca_hosts(count);
  // Null entries are skipped, and a count of 0 with a list given registers nothing; both still
  // return true.
  for (int i = 0; i < count; i++)
    if (hosts[i])
    {
      NyHttp &http = *NyHttp::self();
      // Taken anew for each host, so another thread can see some hosts registered before the rest.
      std::lock_guard<NyCriticalSection> g(http.settingsLock);
      http.caFiles[hosts[i]] = NyPath(ca_file); // a later call replaces the entry
    }
  return true;
}
