/*
 * Turns state and error codes into fixed names, null when out of range, and estimates the
 * remaining download time.
 */
#include <nyload/nydProjectCB.h>

const char *nyd_state_name(int32_t state)
{
  static const char *const names[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other"};
  return state >= 0 && state < 8 ? names[state] : nullptr;
}

const char *nyd_error_name(int32_t code)
{
  static const char *const names[] = {"unknown", "access", "space", "running", "nyp", "disk", "unzip", "locked", "network"};
  return code >= 0 && code < 9 ? names[code] : nullptr;
}

int64_t nyd_net_status_eta(const Nyvora2DownloaderNetStatus &st)
{
  const int64_t speed = st.p2pDownloadSpeed + st.webDownloadSpeed;
  // Tested before the division: without speed or a peer in use there is no estimate, hence -1.
  if (speed <= 0 || st.totalPeersUsed <= 0)
    return -1;
  return st.toDownload / speed;
}
