#pragma once

// The part of the Steamworks API (SDK generation with the global accessors, SteamUtils007,
// SteamUser017, SteamFriends015, STEAMAPPS_INTERFACE_VERSION008, STEAMUSERSTATS_INTERFACE_VERSION011,
// SteamController001)
// that the Steam layer calls. Interfaces are declared with every virtual up to the last one used, in
// the library's slot order; the library itself is loaded at run time and never linked.

#include <stdint.h>

namespace steamworks
{
typedef uint32_t HAuthTicket;
typedef uint32_t AppId_t;
typedef uint64_t SteamAPICall_t;
typedef int EResult;
constexpr EResult k_EResultOK = 1;

// The Steam id class: eight bytes, trivially copyable, so it travels in a register like the library's.
struct CSteamID
{
  uint64_t id;
};

enum EGamepadTextInputMode
{
  k_EGamepadTextInputModeNormal = 0,
  k_EGamepadTextInputModePassword = 1
};
enum EGamepadTextInputLineMode
{
  k_EGamepadTextInputLineModeSingleLine = 0,
  k_EGamepadTextInputLineModeMultipleLines = 1
};
enum EFriendFlags
{
  k_EFriendFlagImmediate = 0x04
};

class CCallbackBase
{
public:
  CCallbackBase() : m_nCallbackFlags(0), m_iCallback(0) {}
  virtual void Run(void *pvParam) = 0;
  virtual void Run(void *pvParam, bool bIOFailure, SteamAPICall_t hSteamAPICall) = 0;
  virtual int GetCallbackSizeBytes() = 0;

  enum
  {
    k_ECallbackFlagsRegistered = 0x01,
    k_ECallbackFlagsGameServer = 0x02
  };
  uint8_t m_nCallbackFlags;
  int m_iCallback;

protected:
  ~CCallbackBase() = default;
};

class ISteamUtils
{
public:
  virtual uint32_t GetSecondsSinceAppActive() = 0;
  virtual uint32_t GetSecondsSinceComputerActive() = 0;
  virtual int GetConnectedUniverse() = 0;
  virtual uint32_t GetServerRealTime() = 0;
  virtual const char *GetIPCountry() = 0;
  virtual bool GetImageSize(int iImage, uint32_t *pnWidth, uint32_t *pnHeight) = 0;
  virtual bool GetImageRGBA(int iImage, uint8_t *pubDest, int nDestBufferSize) = 0;
  virtual bool GetCSERIPPort(uint32_t *unIP, uint16_t *usPort) = 0;
  virtual uint8_t GetCurrentBatteryPower() = 0;
  virtual uint32_t GetAppID() = 0;
  virtual void SetOverlayNotificationPosition(int eNotificationPosition) = 0;
  virtual bool IsAPICallCompleted(SteamAPICall_t hSteamAPICall, bool *pbFailed) = 0;
  virtual int GetAPICallFailureReason(SteamAPICall_t hSteamAPICall) = 0;
  virtual bool GetAPICallResult(SteamAPICall_t hSteamAPICall, void *pCallback, int cubCallback, int iCallbackExpected,
    bool *pbFailed) = 0;
  virtual void RunFrame() = 0;
  virtual uint32_t GetIPCCallCount() = 0;
  virtual void SetWarningMessageHook(void (*pFunction)(int, const char *)) = 0;
  virtual bool IsOverlayEnabled() = 0;
  virtual bool BOverlayNeedsPresent() = 0;
  virtual SteamAPICall_t CheckFileSignature(const char *szFileName) = 0;
  virtual bool ShowGamepadTextInput(EGamepadTextInputMode eInputMode, EGamepadTextInputLineMode eLineInputMode,
    const char *pchDescription, uint32_t unCharMax, const char *pchExistingText) = 0;
  virtual uint32_t GetEnteredGamepadTextLength() = 0;
  virtual bool GetEnteredGamepadTextInput(char *pchText, uint32_t cchText) = 0;

protected:
  ~ISteamUtils() = default;
};

class ISteamUser
{
public:
  virtual int GetHSteamUser() = 0;
  virtual bool BLoggedOn() = 0;
  virtual CSteamID GetSteamID() = 0;
  virtual int InitiateGameConnection(void *pAuthBlob, int cbMaxAuthBlob, CSteamID steamIDGameServer, uint32_t unIPServer,
    uint16_t usPortServer, bool bSecure) = 0;
  virtual void TerminateGameConnection(uint32_t unIPServer, uint16_t usPortServer) = 0;
  virtual void TrackAppUsageEvent(uint64_t gameID, int eAppUsageEvent, const char *pchExtraInfo) = 0;
  virtual bool GetUserDataFolder(char *pchBuffer, int cubBuffer) = 0;
  virtual void StartVoiceRecording() = 0;
  virtual void StopVoiceRecording() = 0;
  virtual int GetAvailableVoice(uint32_t *pcbCompressed, uint32_t *pcbUncompressed, uint32_t nUncompressedVoiceDesiredSampleRate) = 0;
  virtual int GetVoice(bool bWantCompressed, void *pDestBuffer, uint32_t cbDestBufferSize, uint32_t *nBytesWritten,
    bool bWantUncompressed, void *pUncompressedDestBuffer, uint32_t cbUncompressedDestBufferSize,
    uint32_t *nUncompressBytesWritten, uint32_t nUncompressedVoiceDesiredSampleRate) = 0;
  virtual int DecompressVoice(const void *pCompressed, uint32_t cbCompressed, void *pDestBuffer, uint32_t cbDestBufferSize,
    uint32_t *nBytesWritten, uint32_t nDesiredSampleRate) = 0;
  virtual uint32_t GetVoiceOptimalSampleRate() = 0;
  virtual HAuthTicket GetAuthSessionTicket(void *pTicket, int cbMaxTicket, uint32_t *pcbTicket) = 0;
  virtual int BeginAuthSession(const void *pAuthTicket, int cbAuthTicket, CSteamID steamID) = 0;
  virtual void EndAuthSession(CSteamID steamID) = 0;
  virtual void CancelAuthTicket(HAuthTicket hAuthTicket) = 0;

protected:
  ~ISteamUser() = default;
};

class ISteamFriends
{
public:
  virtual const char *GetPersonaName() = 0;
  virtual SteamAPICall_t SetPersonaName(const char *pchPersonaName) = 0;
  virtual int GetPersonaState() = 0;
  virtual int GetFriendCount(int iFriendFlags) = 0;
  virtual CSteamID GetFriendByIndex(int iFriend, int iFriendFlags) = 0;
  virtual int GetFriendRelationship(CSteamID steamIDFriend) = 0;
  virtual int GetFriendPersonaState(CSteamID steamIDFriend) = 0;
  virtual const char *GetFriendPersonaName(CSteamID steamIDFriend) = 0;
  virtual bool GetFriendGamePlayed(CSteamID steamIDFriend, void *pFriendGameInfo) = 0;
  virtual const char *GetFriendPersonaNameHistory(CSteamID steamIDFriend, int iPersonaName) = 0;
  virtual int GetFriendSteamLevel(CSteamID steamIDFriend) = 0;
  virtual const char *GetPlayerNickname(CSteamID steamIDPlayer) = 0;
  virtual int GetFriendsGroupCount() = 0;
  virtual int16_t GetFriendsGroupIDByIndex(int iFG) = 0;
  virtual const char *GetFriendsGroupName(int16_t friendsGroupID) = 0;
  virtual int GetFriendsGroupMembersCount(int16_t friendsGroupID) = 0;
  virtual void GetFriendsGroupMembersList(int16_t friendsGroupID, CSteamID *pOutSteamIDMembers, int nMembersCount) = 0;
  virtual bool HasFriend(CSteamID steamIDFriend, int iFriendFlags) = 0;
  virtual int GetClanCount() = 0;
  virtual CSteamID GetClanByIndex(int iClan) = 0;
  virtual const char *GetClanName(CSteamID steamIDClan) = 0;
  virtual const char *GetClanTag(CSteamID steamIDClan) = 0;
  virtual bool GetClanActivityCounts(CSteamID steamIDClan, int *pnOnline, int *pnInGame, int *pnChatting) = 0;
  virtual SteamAPICall_t DownloadClanActivityCounts(CSteamID *psteamIDClans, int cClansToRequest) = 0;
  virtual int GetFriendCountFromSource(CSteamID steamIDSource) = 0;
  virtual CSteamID GetFriendFromSourceByIndex(CSteamID steamIDSource, int iFriend) = 0;
  virtual bool IsUserInSource(CSteamID steamIDUser, CSteamID steamIDSource) = 0;
  virtual void SetInGameVoiceSpeaking(CSteamID steamIDUser, bool bSpeaking) = 0;
  virtual void ActivateGameOverlay(const char *pchDialog) = 0;
  virtual void ActivateGameOverlayToUser(const char *pchDialog, CSteamID steamID) = 0;
  virtual void ActivateGameOverlayToWebPage(const char *pchURL) = 0;
  virtual void ActivateGameOverlayToStore(AppId_t nAppID, int eFlag) = 0;
  virtual void SetPlayedWith(CSteamID steamIDUserPlayedWith) = 0;
  virtual void ActivateGameOverlayInviteDialog(CSteamID steamIDLobby) = 0;
  virtual int GetSmallFriendAvatar(CSteamID steamIDFriend) = 0;
  virtual int GetMediumFriendAvatar(CSteamID steamIDFriend) = 0;
  virtual int GetLargeFriendAvatar(CSteamID steamIDFriend) = 0;
  virtual bool RequestUserInformation(CSteamID steamIDUser, bool bRequireNameOnly) = 0;

protected:
  ~ISteamFriends() = default;
};

class ISteamApps
{
public:
  virtual bool BIsSubscribed() = 0;
  virtual bool BIsLowViolence() = 0;
  virtual bool BIsCybercafe() = 0;
  virtual bool BIsVACBanned() = 0;
  virtual const char *GetCurrentGameLanguage() = 0;
  virtual const char *GetAvailableGameLanguages() = 0;
  virtual bool BIsSubscribedApp(AppId_t appID) = 0;
  virtual bool BIsDlcInstalled(AppId_t appID) = 0;
  virtual uint32_t GetEarliestPurchaseUnixTime(AppId_t nAppID) = 0;
  virtual bool BIsSubscribedFromFreeWeekend() = 0;
  virtual int GetDLCCount() = 0;
  virtual bool BGetDLCDataByIndex(int iDLC, AppId_t *pAppID, bool *pbAvailable, char *pchName, int cchNameBufferSize) = 0;
  virtual void InstallDLC(AppId_t nAppID) = 0;
  virtual void UninstallDLC(AppId_t nAppID) = 0;
  virtual void RequestAppProofOfPurchaseKey(AppId_t nAppID) = 0;
  virtual bool GetCurrentBetaName(char *pchName, int cchNameBufferSize) = 0;
  virtual bool MarkContentCorrupt(bool bMissingFilesOnly) = 0;

protected:
  ~ISteamApps() = default;
};

class ISteamUserStats
{
public:
  virtual bool RequestCurrentStats() = 0;
  virtual bool GetStat(const char *pchName, int32_t *pData) = 0;
  virtual bool GetStat(const char *pchName, float *pData) = 0;
  virtual bool SetStat(const char *pchName, int32_t nData) = 0;
  virtual bool SetStat(const char *pchName, float fData) = 0;
  virtual bool UpdateAvgRateStat(const char *pchName, float flCountThisSession, double dSessionLength) = 0;
  virtual bool GetAchievement(const char *pchName, bool *pbAchieved) = 0;
  virtual bool SetAchievement(const char *pchName) = 0;
  virtual bool ClearAchievement(const char *pchName) = 0;
  virtual bool GetAchievementAndUnlockTime(const char *pchName, bool *pbAchieved, uint32_t *punUnlockTime) = 0;
  virtual bool StoreStats() = 0;

protected:
  ~ISteamUserStats() = default;
};

enum ESteamControllerPad
{
  k_ESteamControllerPad_Left = 0,
  k_ESteamControllerPad_Right = 1
};

#pragma pack(push, 1)
struct SteamControllerState001_t
{
  uint32_t unPacketNum; // the same number as at the last call: nothing changed since
  uint64_t ulButtons;
  int16_t sLeftPadX, sLeftPadY;
  int16_t sRightPadX, sRightPadY;
};
#pragma pack(pop)
static_assert(sizeof(SteamControllerState001_t) == 20);

class ISteamController
{
public:
  virtual bool Init(const char *pchAbsolutePathToControllerConfigVDF) = 0;
  virtual bool Shutdown() = 0;
  virtual void RunFrame() = 0;
  virtual bool GetControllerState(uint32_t unControllerIndex, SteamControllerState001_t *pState) = 0;
  virtual void TriggerHapticPulse(uint32_t unControllerIndex, ESteamControllerPad eTargetPad, unsigned short usDurationMicroSec) = 0;

protected:
  ~ISteamController() = default;
};

// Interfaces handed out but not called here.
class ISteamClient;
class ISteamMatchmaking;
class ISteamNetworking;
class ISteamMatchmakingServers;
class ISteamRemoteStorage;
class ISteamScreenshots;
class ISteamHTTP;
class ISteamUnifiedMessages;
class ISteamUGC;

// Callback parameters, packed to 4 as the library lays them out on this platform.
#pragma pack(push, 4)
struct GetAuthSessionTicketResponse_t
{
  enum
  {
    k_iCallback = 163
  };
  HAuthTicket m_hAuthTicket;
  EResult m_eResult;
};
struct PersonaStateChange_t
{
  enum
  {
    k_iCallback = 304
  };
  uint64_t m_ulSteamID;
  int m_nChangeFlags;
};
struct GameOverlayActivated_t
{
  enum
  {
    k_iCallback = 331
  };
  uint8_t m_bActive;
};
struct GamepadTextInputDismissed_t
{
  enum
  {
    k_iCallback = 714
  };
  bool m_bSubmitted;
  uint32_t m_unSubmittedText;
};
struct UserStatsReceived_t
{
  enum
  {
    k_iCallback = 1101
  };
  uint64_t m_nGameID;
  EResult m_eResult;
  CSteamID m_steamIDUser;
};
struct UserStatsStored_t
{
  enum
  {
    k_iCallback = 1102
  };
  uint64_t m_nGameID;
  EResult m_eResult;
};
struct UserAchievementStored_t
{
  enum
  {
    k_iCallback = 1103
  };
  uint64_t m_nGameID;
  bool m_bGroupAchievement;
  char m_rgchAchievementName[128];
  uint32_t m_nCurProgress;
  uint32_t m_nMaxProgress;
};
#pragma pack(pop)

static_assert(sizeof(GetAuthSessionTicketResponse_t) == 8);
static_assert(sizeof(PersonaStateChange_t) == 12);
static_assert(sizeof(GameOverlayActivated_t) == 1);
static_assert(sizeof(GamepadTextInputDismissed_t) == 8);
static_assert(sizeof(UserStatsReceived_t) == 20);
static_assert(sizeof(UserStatsStored_t) == 12);
static_assert(sizeof(UserAchievementStored_t) == 148);
} // namespace steamworks
