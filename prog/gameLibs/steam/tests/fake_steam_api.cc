// A stand-in for the Steamworks library with the flat entry points and interface methods the Steam
// layer uses; its answers and records live in FakeSteamState.

#include "fakeSteamState.h"

#include <algorithm>
#include <stdio.h>

using namespace steamworks;

#define API extern "C" __attribute__((visibility("default")))

static FakeSteamState *state = new FakeSteamState;

API FakeSteamState *fakesteam_state() { return state; }
API void fakesteam_reset()
{
  delete state;
  state = new FakeSteamState;
}

namespace
{
struct Utils final : ISteamUtils
{
  uint32_t GetSecondsSinceAppActive() override { return 0; }
  uint32_t GetSecondsSinceComputerActive() override { return 0; }
  int GetConnectedUniverse() override { return 1; }
  uint32_t GetServerRealTime() override { return 0; }
  const char *GetIPCountry() override { return "ZZ"; }
  bool GetImageSize(int, uint32_t *, uint32_t *) override { return false; }
  bool GetImageRGBA(int, uint8_t *, int) override { return false; }
  bool GetCSERIPPort(uint32_t *, uint16_t *) override { return false; }
  uint8_t GetCurrentBatteryPower() override { return 255; }
  uint32_t GetAppID() override { return state->appId; }
  void SetOverlayNotificationPosition(int p) override { state->notificationPosition = p; }
  bool IsAPICallCompleted(SteamAPICall_t, bool *) override { return false; }
  int GetAPICallFailureReason(SteamAPICall_t) override { return -1; }
  bool GetAPICallResult(SteamAPICall_t, void *, int, int, bool *) override { return false; }
  void RunFrame() override {}
  uint32_t GetIPCCallCount() override { return 0; }
  void SetWarningMessageHook(void (*)(int, const char *)) override {}
  bool IsOverlayEnabled() override { return state->overlayEnabled; }
  bool BOverlayNeedsPresent() override { return state->needsPresent; }
  SteamAPICall_t CheckFileSignature(const char *) override { return 0; }
  bool ShowGamepadTextInput(EGamepadTextInputMode mode, EGamepadTextInputLineMode line, const char *desc, uint32_t max,
    const char *) override
  {
    state->textInputCalls++;
    state->lastInputMode = mode;
    state->lastLineMode = line;
    state->lastDescription = desc ? desc : "(null)";
    state->lastCharMax = max;
    return state->showTextInputResult;
  }
  uint32_t GetEnteredGamepadTextLength() override { return uint32_t(state->enteredText.size()); }
  bool GetEnteredGamepadTextInput(char *text, uint32_t cch) override
  {
    if (!state->enteredTextOk || cch < state->enteredText.size() + 1)
      return false;
    memcpy(text, state->enteredText.c_str(), state->enteredText.size() + 1);
    return true;
  }
} utils;

struct User final : ISteamUser
{
  int GetHSteamUser() override { return 1; }
  bool BLoggedOn() override { return state->loggedOn; }
  CSteamID GetSteamID() override { return CSteamID{state->steamId}; }
  int InitiateGameConnection(void *, int, CSteamID, uint32_t, uint16_t, bool) override { return 0; }
  void TerminateGameConnection(uint32_t, uint16_t) override {}
  void TrackAppUsageEvent(uint64_t, int, const char *) override {}
  bool GetUserDataFolder(char *, int) override { return false; }
  void StartVoiceRecording() override {}
  void StopVoiceRecording() override {}
  int GetAvailableVoice(uint32_t *, uint32_t *, uint32_t) override { return 0; }
  int GetVoice(bool, void *, uint32_t, uint32_t *, bool, void *, uint32_t, uint32_t *, uint32_t) override { return 0; }
  int DecompressVoice(const void *, uint32_t, void *, uint32_t, uint32_t *, uint32_t) override { return 0; }
  uint32_t GetVoiceOptimalSampleRate() override { return 0; }
  HAuthTicket GetAuthSessionTicket(void *ticket, int max, uint32_t *size) override
  {
    size_t n = std::min(state->ticketBytes.size(), size_t(max));
    memcpy(ticket, state->ticketBytes.data(), n);
    *size = uint32_t(n);
    return state->nextTicketHandle;
  }
  int BeginAuthSession(const void *, int, CSteamID) override { return 0; }
  void EndAuthSession(CSteamID) override {}
  void CancelAuthTicket(HAuthTicket h) override { state->cancelledTickets.push_back(h); }
} user;

struct Friends final : ISteamFriends
{
  std::string nameBuf;
  const char *GetPersonaName() override { return state->personaName.c_str(); }
  SteamAPICall_t SetPersonaName(const char *) override { return 0; }
  int GetPersonaState() override { return 1; }
  int GetFriendCount(int flags) override { return flags == k_EFriendFlagImmediate ? int(state->friends.size()) : -1; }
  CSteamID GetFriendByIndex(int i, int flags) override
  {
    return CSteamID{flags == k_EFriendFlagImmediate && i >= 0 && i < int(state->friends.size()) ? state->friends[i] : 0};
  }
  int GetFriendRelationship(CSteamID) override { return 0; }
  int GetFriendPersonaState(CSteamID) override { return 0; }
  const char *GetFriendPersonaName(CSteamID id) override
  {
    nameBuf = "name_" + std::to_string(id.id);
    return nameBuf.c_str();
  }
  bool GetFriendGamePlayed(CSteamID, void *) override { return false; }
  const char *GetFriendPersonaNameHistory(CSteamID, int) override { return ""; }
  int GetFriendSteamLevel(CSteamID) override { return 0; }
  const char *GetPlayerNickname(CSteamID) override { return nullptr; }
  int GetFriendsGroupCount() override { return 0; }
  int16_t GetFriendsGroupIDByIndex(int) override { return -1; }
  const char *GetFriendsGroupName(int16_t) override { return ""; }
  int GetFriendsGroupMembersCount(int16_t) override { return 0; }
  void GetFriendsGroupMembersList(int16_t, CSteamID *, int) override {}
  bool HasFriend(CSteamID, int) override { return false; }
  int GetClanCount() override { return 0; }
  CSteamID GetClanByIndex(int) override { return CSteamID{0}; }
  const char *GetClanName(CSteamID) override { return ""; }
  const char *GetClanTag(CSteamID) override { return ""; }
  bool GetClanActivityCounts(CSteamID, int *, int *, int *) override { return false; }
  SteamAPICall_t DownloadClanActivityCounts(CSteamID *, int) override { return 0; }
  int GetFriendCountFromSource(CSteamID) override { return 0; }
  CSteamID GetFriendFromSourceByIndex(CSteamID, int) override { return CSteamID{0}; }
  bool IsUserInSource(CSteamID, CSteamID) override { return false; }
  void SetInGameVoiceSpeaking(CSteamID, bool) override {}
  void ActivateGameOverlay(const char *d) override { state->overlayDialogs.push_back(d ? d : "(null)"); }
  void ActivateGameOverlayToUser(const char *, CSteamID) override {}
  void ActivateGameOverlayToWebPage(const char *url) override { state->webPages.push_back(url ? url : "(null)"); }
  void ActivateGameOverlayToStore(AppId_t, int) override {}
  void SetPlayedWith(CSteamID) override {}
  void ActivateGameOverlayInviteDialog(CSteamID) override {}
  int GetSmallFriendAvatar(CSteamID) override { return 0; }
  int GetMediumFriendAvatar(CSteamID) override { return 0; }
  int GetLargeFriendAvatar(CSteamID) override { return 0; }
  bool RequestUserInformation(CSteamID id, bool name_only) override
  {
    state->requestedUsers.push_back(name_only ? id.id : ~id.id);
    return state->requestUserInfoResult;
  }
} friends;

struct Apps final : ISteamApps
{
  bool BIsSubscribed() override { return true; }
  bool BIsLowViolence() override { return false; }
  bool BIsCybercafe() override { return false; }
  bool BIsVACBanned() override { return false; }
  const char *GetCurrentGameLanguage() override { return state->language.c_str(); }
  const char *GetAvailableGameLanguages() override { return "english"; }
  bool BIsSubscribedApp(AppId_t) override { return false; }
  bool BIsDlcInstalled(AppId_t id) override
  {
    for (auto &d : state->dlcs)
      if (d.id == id)
        return d.installed;
    return false;
  }
  uint32_t GetEarliestPurchaseUnixTime(AppId_t) override { return 0; }
  bool BIsSubscribedFromFreeWeekend() override { return false; }
  int GetDLCCount() override { return int(state->dlcs.size()); }
  bool BGetDLCDataByIndex(int i, AppId_t *id, bool *available, char *name, int cch) override
  {
    if (i < 0 || i >= int(state->dlcs.size()) || !state->dlcs[i].dataOk)
      return false;
    *id = state->dlcs[i].id;
    *available = state->dlcs[i].available;
    snprintf(name, size_t(cch), "DLC %u", *id);
    return true;
  }
  void InstallDLC(AppId_t) override {}
  void UninstallDLC(AppId_t) override {}
  void RequestAppProofOfPurchaseKey(AppId_t) override {}
  bool GetCurrentBetaName(char *, int) override { return false; }
  bool MarkContentCorrupt(bool missing) override
  {
    state->markCorrupt = missing;
    return true;
  }
} apps;

struct Stats final : ISteamUserStats
{
  bool RequestCurrentStats() override
  {
    state->requestStatsCalls++;
    return state->requestStatsResult;
  }
  bool GetStat(const char *name, int32_t *v) override
  {
    auto it = state->stats.find(name);
    if (it == state->stats.end())
      return false;
    *v = it->second;
    return true;
  }
  bool GetStat(const char *, float *) override { return false; }
  bool SetStat(const char *name, int32_t v) override
  {
    if (state->setStatResult)
      state->stats[name] = v;
    return state->setStatResult;
  }
  bool SetStat(const char *, float) override { return false; }
  bool UpdateAvgRateStat(const char *, float, double) override { return false; }
  bool GetAchievement(const char *name, bool *achieved) override
  {
    *achieved = std::find(state->achieved.begin(), state->achieved.end(), name) != state->achieved.end();
    return true;
  }
  bool SetAchievement(const char *name) override
  {
    state->setAchievements.push_back(name);
    return state->setAchievementResult;
  }
  bool ClearAchievement(const char *) override { return false; }
  bool GetAchievementAndUnlockTime(const char *, bool *, uint32_t *) override { return false; }
  bool StoreStats() override
  {
    state->storeStatsCalls++;
    return state->storeStatsResult;
  }
} stats;

struct Controller final : ISteamController
{
  bool Init(const char *path) override
  {
    state->controllerInits++;
    state->controllerLog.push_back(std::string("init ") + (path ? path : "(null)"));
    return state->controllerInitResult;
  }
  bool Shutdown() override
  {
    state->controllerShutdowns++;
    state->controllerLog.push_back("shutdown");
    return true;
  }
  void RunFrame() override {}
  bool GetControllerState(uint32_t i, SteamControllerState001_t *st) override
  {
    state->stateQueries++;
    if (i >= 4 || !state->controllers[i].answers)
      return false;
    *st = state->controllers[i].st;
    return true;
  }
  void TriggerHapticPulse(uint32_t i, ESteamControllerPad pad, unsigned short dur) override
  {
    state->controllerLog.push_back("pulse " + std::to_string(i) + " " + std::to_string(int(pad)) + " " + std::to_string(dur));
  }
} controller;
} // namespace

API bool SteamAPI_Init()
{
  state->initCalls++;
  return state->initResult;
}
API void SteamAPI_Shutdown() { state->shutdownCalls++; }
API bool SteamAPI_IsSteamRunning() { return true; }
API void SteamAPI_RegisterCallback(CCallbackBase *cb, int id)
{
  cb->m_nCallbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
  cb->m_iCallback = id;
  state->registered.emplace_back(cb, id);
  state->registerOrder.push_back(id);
}
API void SteamAPI_UnregisterCallback(CCallbackBase *cb)
{
  auto &r = state->registered;
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it->first == cb)
    {
      state->unregisterOrder.push_back(it->second);
      r.erase(it);
      break;
    }
  cb->m_nCallbackFlags &= uint8_t(~CCallbackBase::k_ECallbackFlagsRegistered);
}
API void SteamAPI_RunCallbacks()
{
  state->runCallbacksCalls++;
  auto events = std::move(state->queued);
  state->queued.clear();
  for (auto &e : events)
  {
    auto targets = state->registered;
    for (auto &t : targets)
      if (t.second == e.first)
      {
        if (t.first->GetCallbackSizeBytes() != int(e.second.size()))
          state->sizeMismatches++;
        std::string copy = e.second;
        t.first->Run(copy.data());
      }
  }
}
API ISteamUtils *SteamUtils() { return state->utilsNull ? nullptr : &utils; }
API ISteamUser *SteamUser() { return &user; }
API ISteamFriends *SteamFriends() { return &friends; }
API ISteamApps *SteamApps() { return state->appsNull ? nullptr : &apps; }
API ISteamUserStats *SteamUserStats() { return &stats; }
API ISteamController *SteamController() { return state->controllerNull ? nullptr : &controller; }
