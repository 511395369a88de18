#pragma once

// State and callback objects shared by the two halves of the Steam layer.

#include <steam/steamapi.h>
#include "steamworks.h"

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>
#include <osApiWrappers/critSec.h>

namespace steamapi
{
// One Steam callback bound to a member function of its owner.
template <class Owner, class Param, bool GameServer>
class CCallback final : public steamworks::CCallbackBase
{
public:
  typedef void (Owner::*Func)(Param *);
  CCallback(Owner *o, Func f) : owner(o), func(f) {}
  void Run(void *param) override { (owner->*func)((Param *)param); }
  void Run(void *param, bool, steamworks::SteamAPICall_t) override { (owner->*func)((Param *)param); }
  int GetCallbackSizeBytes() override { return sizeof(Param); }

  void registerCallback()
  {
    m_nCallbackFlags = 0;
    m_iCallback = 0;
    SteamAPI_RegisterCallback(this, Param::k_iCallback);
  }
  void unregisterCallback()
  {
    if (m_nCallbackFlags & k_ECallbackFlagsRegistered)
      SteamAPI_UnregisterCallback(this);
  }

private:
  Owner *owner;
  Func func;
};

class SteamCallback
{
public:
  SteamCallback();
  ~SteamCallback();

  void OnGetAuthSessionTicketResponse(steamworks::GetAuthSessionTicketResponse_t *p);
  void OnPersonaStateChange(steamworks::PersonaStateChange_t *p);
  void OnGameOverlayActivated(steamworks::GameOverlayActivated_t *p);
  void OnGamepadTextInputDismissed(steamworks::GamepadTextInputDismissed_t *p);

  WinCritSec lock;
  CCallback<SteamCallback, steamworks::GetAuthSessionTicketResponse_t, false> authCb;
  CCallback<SteamCallback, steamworks::PersonaStateChange_t, false> personaCb;
  CCallback<SteamCallback, steamworks::GameOverlayActivated_t, false> overlayCb;
  CCallback<SteamCallback, steamworks::GamepadTextInputDismissed_t, false> textInputCb;
  bool overlayActive = false;
  uint32_t ticketHandle = 0;
  int authState = 2;
  uint8_t ticket[4096];
  uint32_t ticketSize = 0;
};

class CSteamAchievements
{
public:
  CSteamAchievements();
  ~CSteamAchievements();

  void OnUserStatsReceived(steamworks::UserStatsReceived_t *p);
  void OnUserStatsStored(steamworks::UserStatsStored_t *p);
  void OnAchievementStored(steamworks::UserAchievementStored_t *p);
  // Sends the achievements queued while the statistics were on their way.
  void flushQueue();

  CCallback<CSteamAchievements, steamworks::UserStatsReceived_t, false> receivedCb;
  CCallback<CSteamAchievements, steamworks::UserStatsStored_t, false> storedCb;
  CCallback<CSteamAchievements, steamworks::UserAchievementStored_t, false> achievementCb;
  bool statsRequested = false;
  bool statsReceived = false;
  bool requestPending = false;
  uint64_t gameId = 0;
  DynTab<String> pendingAchievements;
};

extern void *steam_dll_handle;
extern int steamAppId;
extern uint64_t mySteamId;
extern char *myName;
extern SteamCallback *steam_callback;
extern CSteamAchievements *csa;
extern Tab<uint32_t> steam_dlcs;
extern uint64_t current_steamid_request;
extern bool steamid_request_done;
extern ime_finish_cb_t ime_finish_cb;
extern void *ime_finish_userdata;
extern bool ime_started;
extern bool hack_ui_show_settings_first;
extern char vesta_lang_nm[64];
} // namespace steamapi
