// Steam achievements and statistics: the request for the user's statistics, achievements queued while
// it is on its way, integer statistics and their storing.

#include "steamInternal.h"

#include <kernel/vestaLog.h>

#include <string.h>

namespace steamapi
{
using namespace steamworks;

// Callbacks are registered in the body, once the queue and the other members exist, and
// unregistered in reverse order by the destructor.
CSteamAchievements::CSteamAchievements() :
  receivedCb(this, &CSteamAchievements::OnUserStatsReceived),
  storedCb(this, &CSteamAchievements::OnUserStatsStored),
  achievementCb(this, &CSteamAchievements::OnAchievementStored),
  pendingAchievements(midmem)
{
  receivedCb.registerCallback();
  storedCb.registerCallback();
  achievementCb.registerCallback();
}

CSteamAchievements::~CSteamAchievements()
{
  pendingAchievements.clear();
  achievementCb.unregisterCallback();
  storedCb.unregisterCallback();
  receivedCb.unregisterCallback();
}

// Also guards the csa pointer, so it has to be tested before csa is used.
static bool running() { return mySteamId != 0 && csa; }
static bool stats_ready() { return running() && csa->statsRequested && csa->statsReceived; }

// Starts the request for the user's statistics; the answer comes later in OnUserStatsReceived.
// Without a logged-on user, statsRequested is false and unlocking is refused.
void init_achievements()
{
  if (!running())
    return;
  ISteamUserStats *stats = SteamUserStats();
  ISteamUser *user = SteamUser();
  if (!stats || !user || !user->BLoggedOn() || !SteamUtils())
  {
    csa->statsRequested = false;
    return;
  }
  csa->statsReceived = false;
  // Set before the request, because the callbacks ignore answers whose game id differs.
  csa->gameId = SteamUtils()->GetAppID();
  csa->requestPending = true;
  csa->statsRequested = stats->RequestCurrentStats();
  debug("Steam: calling RequestCurrentStats");
}

// Once the statistics are here the achievement is set at once, but it reaches the server only with
// flush_user_stats. While the request is under way the name is queued, and true then means
// accepted, not unlocked. After a failed request it returns false.
bool unlock_achievement(const char *name)
{
  if (!running() || !csa->statsRequested)
    return false;
  if (csa->statsReceived)
  {
    bool ok = SteamUserStats()->SetAchievement(name);
    if (ok)
      debug("Steam: SetAchievement(%s) OK", name);
    else
      debug("Steam: SetAchievement(%s) failed", name);
    return ok;
  }
  if (csa->requestPending)
  {
    csa->pendingAchievements.push_back(String(name && *name ? name : ""));
    return true;
  }
  return false;
}

// Sets the queued achievements and stores them with one call. Does nothing until a successful
// answer has arrived; after a failed one the queue is kept for a later request.
void CSteamAchievements::flushQueue()
{
  if (!running() || !statsRequested || !statsReceived || requestPending || pendingAchievements.size() == 0)
    return;
  ISteamUserStats *stats = SteamUserStats();
  for (const String &name : pendingAchievements)
    stats->SetAchievement(name.str());
  stats->StoreStats();
  pendingAchievements.clear();
}

void CSteamAchievements::OnUserStatsReceived(UserStatsReceived_t *p)
{
  if (p->m_nGameID != gameId)
    return;
  if (p->m_eResult == k_EResultOK)
  {
    debug("Received stats and achievements from Steam\n");
    statsReceived = true;
  }
  else
  {
    statsReceived = false;
    debug("StatsReceived - failed, %d\n", int(p->m_eResult));
  }
  // Cleared on failure too, so that unlock_achievement stops queueing names for an answer that has
  // already come.
  requestPending = false;
}

void CSteamAchievements::OnUserStatsStored(UserStatsStored_t *p)
{
  if (p->m_nGameID != gameId)
    return;
  if (p->m_eResult == k_EResultOK)
    debug("Stored stats for Steam\n");
  else
    debug("Steam: StatsStored - failed, %d\n", int(p->m_eResult));
}

void CSteamAchievements::OnAchievementStored(UserAchievementStored_t *p)
{
  if (p->m_nGameID != gameId)
    return;
  char name[sizeof(p->m_rgchAchievementName) + 1];
  memcpy(name, p->m_rgchAchievementName, sizeof(p->m_rgchAchievementName));
  name[sizeof(name) - 1] = 0; // Steam's name field need not end in a zero
  debug("Steam: got achievment: %s", name);
}

bool is_achievement_list_received() { return running() && csa->statsReceived; }

// False means either locked or not yet known; is_achievement_list_received tells the two apart.
bool is_achievement_unlocked(const char *name)
{
  if (!running() || !csa->statsReceived)
    return false;
  bool achieved = false;
  SteamUserStats()->GetAchievement(name, &achieved);
  return achieved;
}

// Changes only the local copy held by Steam; flush_user_stats sends it.
bool set_stat(const char *name, int32_t value)
{
  if (!stats_ready())
    return false;
  bool ok = SteamUserStats()->SetStat(name, value);
  if (ok)
    debug("Steam:setStat %s:%d OK", name, value);
  else
    debug("Steam:setStat  %s:%d  failed", name, value);
  return ok;
}

// Leaves value untouched when the statistics are not ready, so check the result first.
bool get_stat(const char *name, int32_t &value)
{
  if (!stats_ready())
    return false;
  return SteamUserStats()->GetStat(name, &value);
}

// True means only that storing has started; the outcome is logged by OnUserStatsStored.
bool flush_user_stats()
{
  if (!stats_ready())
    return false;
  bool ok = SteamUserStats()->StoreStats();
  debug(ok ? "Steam: StoreStats() OK" : "Steam: StoreStats() failed");
  return ok;
}
} // namespace steamapi
