#pragma once

#include <nyvora2/nyvora2Results.h>
#include <nyvora2/nyvora2Status.h>

#include <cstdint>

// The service session as the launcher and other callers see it: three interfaces of one object
// and the factories. Interfaces have no virtual destructor; the session goes with free().

// Which operation a callback reports.
enum Nyvora2Msg : uint32_t
{
  NYVORA2_MSG_LOGIN = 1,
  NYVORA2_MSG_USER_INFO = 2,
  NYVORA2_MSG_PURCHASES_COUNT = 3,
  NYVORA2_MSG_CHECK_VERSION = 8,
  NYVORA2_MSG_CURRENT_NYP = 9,
  NYVORA2_MSG_LOCAL_VERSION = 10,
  NYVORA2_MSG_BUY_ITEM = 11,
  NYVORA2_MSG_RENEW_TOKEN = 12,
  NYVORA2_MSG_ITEM_INFO = 13,
  NYVORA2_MSG_MULTI_ITEMS_INFO = 14,
  NYVORA2_MSG_MULTI_PURCHASES_COUNT = 15,
  NYVORA2_MSG_BASIC_USER_INFO = 16,
  NYVORA2_MSG_ITEM_PAGE = 17,
  NYVORA2_MSG_TOKEN_LOGIN = 18,
  NYVORA2_MSG_LOGGED_URL = 20,
  NYVORA2_MSG_PSN_LOGIN = 21,
  NYVORA2_MSG_STOKEN = 22,
  NYVORA2_MSG_TWO_STEP_LOGIN = 23,
  NYVORA2_MSG_USER_TAGS = 24,
  NYVORA2_MSG_ORCHID_LOGIN = 25,
  NYVORA2_MSG_REMOTE_VERSION = 26,
  NYVORA2_MSG_STEAM_LOGIN = 27,
  NYVORA2_MSG_ORCHID_BUY_GOLD = 28,
  NYVORA2_MSG_ORCHID_GOLD_RATE = 29,
  NYVORA2_MSG_STEAM_LINK_TOKEN = 30,
  NYVORA2_MSG_PXL_LOGIN = 31,
  NYVORA2_MSG_CHECK_NEWER_NYP = 32,
  NYVORA2_MSG_TWO_STEP_CODE = 33,
  NYVORA2_MSG_SSO_STOKEN_LOGIN = 34,
  NYVORA2_MSG_XBOX_LOGIN = 35,
  NYVORA2_MSG_XBOX_LINK = 36,
  NYVORA2_MSG_SSO_LOGGED_URL = 37,
  NYVORA2_MSG_NSWITCH_LOGIN = 38,
  NYVORA2_MSG_SSO_SHORT_TOKEN = 39,
  NYVORA2_MSG_EPIC_LOGIN = 40,
};

// Option ids of setOption*Sync.
enum Nyvora2SessionOptions : uint32_t
{
  NYVORA2_OPT_CONNECT_TIMEOUT = 1,
  NYVORA2_OPT_TIMEOUT = 2,
  NYVORA2_OPT_PSN_CONNECT_TIMEOUT = 3,
  NYVORA2_OPT_PSN_TIMEOUT = 4,
  NYVORA2_OPT_VERBOSE = 5,
  NYVORA2_OPT_LOGIN_URL = 6,
  NYVORA2_OPT_TOKEN_LOGIN_URL = 7,
  NYVORA2_OPT_PSN_LOGIN_URL = 8,
  NYVORA2_OPT_GAME_VERSION_URL = 9,
  NYVORA2_OPT_NYP_DOWNLOAD_URL = 10,
  NYVORA2_OPT_USER_STOKEN_URL = 11,
  NYVORA2_OPT_STOKEN_LOGIN_URL = 12,
  NYVORA2_OPT_TAG_USER_URL = 13,
  NYVORA2_OPT_CA_FILES = 14,
  NYVORA2_OPT_DNS_SERVERS = 15,
  NYVORA2_OPT_FAILBACK = 16,
  NYVORA2_OPT_FAILBACK_IP = 17,
  NYVORA2_OPT_NYPMASTER_FAILBACK = 18,
  NYVORA2_OPT_NYPMASTER_FAILBACK_IP = 19,
  NYVORA2_OPT_STEAM_LOGIN_URL = 20,
  NYVORA2_OPT_STEAM_LINK_URL = 21,
  NYVORA2_OPT_ORCHID_BUY_GOLD_URL = 22,
  NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL = 23,
  NYVORA2_OPT_PXL_LOGIN_URL = 24,
  NYVORA2_OPT_NYP_VERSION_CHECK_URL = 25,
  NYVORA2_OPT_TWO_STEP_CODE_URL = 26,
  NYVORA2_OPT_SSO_STOKEN_LOGIN_URL = 27,
  NYVORA2_OPT_NYPMASTER_TIMEOUT = 28,
};

class INyvora2Cb
{
public:
  // The result object (or null) passes to the receiver, who frees it.
  virtual void onResult(Nyvora2Msg msg, void *handle, Nyvora2Status status, const void *result) = 0;

protected:
  ~INyvora2Cb() = default;
};

// Read (cb) and written (handle) only during the Async call.
struct Nyvora2AsyncCall
{
  INyvora2Cb *cb;
  void *handle;
};

// Item results; each released with its own free().
class INyvora2ItemInfoBase
{
public:
  virtual const char *getGuid() const = 0;
  virtual const char *getTitle() const = 0;
  virtual const char *getUrl() const = 0;
  virtual const char *getShortDesc() const = 0;
  virtual float getPrice() const = 0;
  // Bit 0: the item may be bought more than once.
  virtual uint32_t getFlags() const = 0;

protected:
  ~INyvora2ItemInfoBase() = default;
};

class INyvora2ItemInfo : public INyvora2ItemInfoBase
{
public:
  virtual void free() = 0;

protected:
  ~INyvora2ItemInfo() = default;
};

class INyvora2ItemsInfo
{
public:
  virtual void free() = 0;
  // Owned by this object; null for an absent guid.
  virtual const INyvora2ItemInfoBase *itemInfo(const char *guid) const = 0;
  virtual uint32_t getGuidsCount() const = 0;
  virtual const char *getGuid(uint32_t index) const = 0;

protected:
  ~INyvora2ItemsInfo() = default;
};

class INyvora2ItemPurchases
{
public:
  virtual void free() = 0;
  virtual int32_t purchaseCount(const char *guid) const = 0;
  virtual uint32_t getGuidsCount() const = 0;
  virtual const char *getGuid(uint32_t index) const = 0;

protected:
  ~INyvora2ItemPurchases() = default;
};

class INyvora2UserProc
{
public:
  virtual Nyvora2Status getUserInfoSync(INyvora2UserInfo **info) = 0;
  virtual Nyvora2Status getUserInfoAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getBasicUserInfoSync(INyvora2UserInfo **info) = 0;
  virtual Nyvora2Status getBasicUserInfoAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status addUserTagSync(const char *tag) = 0;
  virtual Nyvora2Status addUserTagAsync(const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status addUserTagsSync(const char **tags, uint32_t count) = 0;
  virtual Nyvora2Status addUserTagsAsync(const char **tags, uint32_t count, Nyvora2AsyncCall *call) = 0;

protected:
  ~INyvora2UserProc() = default;
};

class INyvora2ItemProc
{
public:
  virtual Nyvora2Status getPurchasesCountSync(const char *guid, int *count) = 0;
  virtual Nyvora2Status getPurchasesCountAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getMultiPurchasesCountSync(const char **guids, uint32_t count,
    INyvora2ItemPurchases **purchases) = 0;
  virtual Nyvora2Status getMultiPurchasesCountAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status buyItemSync(const char *guid, Nyvora2PaymentMethods method) = 0;
  virtual Nyvora2Status buyItemAsync(const char *guid, Nyvora2PaymentMethods method, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getItemInfoSync(const char *guid, INyvora2ItemInfo **info) = 0;
  virtual Nyvora2Status getItemInfoAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status openItemPageSync(const char *guid) = 0;
  virtual Nyvora2Status openItemPageAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getMultiItemsInfoSync(const char **guids, uint32_t count, INyvora2ItemsInfo **info) = 0;
  virtual Nyvora2Status getMultiItemsInfoAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkVersionSync(const char *folder, const char *project, bool *newer) = 0;
  virtual Nyvora2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkTagVersionSync(const char *folder, const char *project, const char *tag,
    bool *newer) = 0;
  virtual Nyvora2Status getLocalVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getLocalVersionSync(const char *folder, const char *project, INyvora2Binary **version) = 0;
  virtual Nyvora2Status getCurrentNypAsync(const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getCurrentNypSync(const char *project, INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status getTagCurrentNypAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getTagCurrentNypSync(const char *project, const char *tag, INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status checkNewerNypAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkNewerNypNypSync(const char *folder, const char *project, const char *tag,
    INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status getRemoteVersionAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getRemoteVersionSync(const char *project, const char *tag, INyvora2String **version) = 0;
  virtual Nyvora2Status buyOrchidGoldAsync(uint32_t amount, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status buyOrchidGoldSync(uint32_t amount) = 0;
  virtual Nyvora2Status getOrchidGoldRateAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getOrchidGoldRateSync(float *rate) = 0;

protected:
  ~INyvora2ItemProc() = default;
};

class INyvora2Session
{
public:
  // Stops running actions, waits for them (bounded) and deletes the session.
  virtual void free() = 0;
  virtual INyvora2UserProc *user() = 0;
  virtual INyvora2ItemProc *item() = 0;
  virtual int getStateSync() = 0;
  virtual Nyvora2Status setOptionIntSync(Nyvora2SessionOptions option, int value) = 0;
  virtual Nyvora2Status setOptionStringSync(Nyvora2SessionOptions option, const char *value) = 0;
  virtual Nyvora2Status setOptionStringsSync(Nyvora2SessionOptions option, const char **values, uint32_t count) = 0;
  virtual Nyvora2Status loginSync(const char *login, const char *password, bool client, const char *gameId) = 0;
  virtual Nyvora2Status loginAsync(const char *login, const char *password, bool client, Nyvora2AsyncCall *call,
    const char *gameId) = 0;
  virtual Nyvora2Status twoStepLoginSync(const char *login, const char *password, const char *code, bool client) = 0;
  virtual Nyvora2Status twoStepLoginAsync(const char *login, const char *password, const char *code, bool client,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status psnLoginSync(const char *a, const char *b, int c, const char *d) = 0;
  virtual Nyvora2Status psnLoginAsync(const char *a, const char *b, int c, const char *d, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status steamLoginSync(bool a, const void *ticket, uint32_t size, int c, const char *d, const char *e,
    bool f) = 0;
  virtual Nyvora2Status steamLoginAsync(bool a, const void *ticket, uint32_t size, int c, const char *d,
    const char *e, bool f, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status pxlLoginSync(bool a, const char *b, const char *c, const char *d, const char *e) = 0;
  virtual Nyvora2Status pxlLoginAsync(bool a, const char *b, const char *c, const char *d, const char *e,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status xboxLoginSync(const char *a, const char *b) = 0;
  virtual Nyvora2Status xboxLoginAsync(const char *a, const char *b, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status nswitchLoginSync(const char *a, const char *b, const char *c) = 0;
  virtual Nyvora2Status nswitchLoginAsync(const char *a, const char *b, const char *c, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status epicLoginSync(const char *a, const char *b) = 0;
  virtual Nyvora2Status epicLoginAsync(const char *a, const char *b, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status tokenLoginSync(const char *token) = 0;
  virtual Nyvora2Status tokenLoginAsync(const char *token, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status stokenLoginSync(const char *stoken) = 0;
  virtual Nyvora2Status stokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status ssoStokenLoginSync(const char *stoken) = 0;
  virtual Nyvora2Status ssoStokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status orchidLoginSync() = 0;
  virtual Nyvora2Status orchidLoginAsync(Nyvora2AsyncCall *call) = 0;
  virtual uint32_t getOrchidZoneIdSync() = 0;
  virtual INyvora2String *getOrchidAppDataSync() = 0;
  virtual Nyvora2Status getSteamLinkTokenSync(const void *ticket, uint32_t size, int appId, INyvora2String **token) = 0;
  virtual Nyvora2Status getSteamLinkTokenAsync(const void *ticket, uint32_t size, int appId,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status linkXboxSync(const char *a, const char *b, const char *c) = 0;
  virtual Nyvora2Status linkXboxAsync(const char *a, const char *b, const char *c, Nyvora2AsyncCall *call) = 0;
  virtual INyvora2String *getUserTokenSync() = 0;
  virtual INyvora2String *getUserJwtSync() = 0;
  virtual int64_t getUserTokenExpirationTime() = 0;
  virtual int64_t getUserTokenLifeTime() = 0;
  virtual Nyvora2Status renewUserTokenSync() = 0;
  virtual Nyvora2Status renewUserTokenAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getTwoStepCodeAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getTwoStepCodeSync(INyvora2String **code) = 0;
  virtual Nyvora2Status getLoggedUrlSync(const char *url, INyvora2String **logged, const char *a) = 0;
  virtual Nyvora2Status getLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *a) = 0;
  virtual Nyvora2Status getSsoLoggedUrlSync(const char *url, INyvora2String **logged, const char *a,
    const char *b) = 0;
  virtual Nyvora2Status getSsoLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *a,
    const char *b) = 0;
  virtual Nyvora2Status getSsoShortTokenSync(INyvora2String **token) = 0;
  virtual Nyvora2Status getSsoShortTokenAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getUserStokenSync(INyvora2String **stoken) = 0;
  virtual Nyvora2Status getUserStokenAsync(Nyvora2AsyncCall *call) = 0;
  virtual bool isHasTwoStepRequest() const = 0;
  virtual bool isHasHaldenPassTwoStepTypeSync() const = 0;
  virtual bool isHasKXAssistantTwoStepTypeSync() const = 0;
  virtual bool isHasEmailTwoStepTypeSync() const = 0;
  virtual int getNswitchEshopErrorCodeSync() const = 0;
  virtual INyvora2String *getNswitchEshopErrorMessageSync() const = 0;
  virtual bool getPsnPlusStatusSync() const = 0;

  // The same operations as INyvora2UserProc slots 0-3.
  virtual Nyvora2Status getUserInfoSync(INyvora2UserInfo **info) = 0;
  virtual Nyvora2Status getUserInfoAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getBasicUserInfoSync(INyvora2UserInfo **info) = 0;
  virtual Nyvora2Status getBasicUserInfoAsync(Nyvora2AsyncCall *call) = 0;

  // The same operations as INyvora2ItemProc, in its order.
  virtual Nyvora2Status getPurchasesCountSync(const char *guid, int *count) = 0;
  virtual Nyvora2Status getPurchasesCountAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getMultiPurchasesCountSync(const char **guids, uint32_t count,
    INyvora2ItemPurchases **purchases) = 0;
  virtual Nyvora2Status getMultiPurchasesCountAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status buyItemSync(const char *guid, Nyvora2PaymentMethods method) = 0;
  virtual Nyvora2Status buyItemAsync(const char *guid, Nyvora2PaymentMethods method, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getItemInfoSync(const char *guid, INyvora2ItemInfo **info) = 0;
  virtual Nyvora2Status getItemInfoAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status openItemPageSync(const char *guid) = 0;
  virtual Nyvora2Status openItemPageAsync(const char *guid, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getMultiItemsInfoSync(const char **guids, uint32_t count, INyvora2ItemsInfo **info) = 0;
  virtual Nyvora2Status getMultiItemsInfoAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkVersionSync(const char *folder, const char *project, bool *newer) = 0;
  virtual Nyvora2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkTagVersionSync(const char *folder, const char *project, const char *tag,
    bool *newer) = 0;
  virtual Nyvora2Status getLocalVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getLocalVersionSync(const char *folder, const char *project, INyvora2Binary **version) = 0;
  virtual Nyvora2Status getCurrentNypAsync(const char *project, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getCurrentNypSync(const char *project, INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status getTagCurrentNypAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getTagCurrentNypSync(const char *project, const char *tag, INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status checkNewerNypAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status checkNewerNypNypSync(const char *folder, const char *project, const char *tag,
    INyvora2Binary **nyp) = 0;
  virtual Nyvora2Status getRemoteVersionAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getRemoteVersionSync(const char *project, const char *tag, INyvora2String **version) = 0;
  virtual Nyvora2Status buyOrchidGoldAsync(uint32_t amount, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status buyOrchidGoldSync(uint32_t amount) = 0;
  virtual Nyvora2Status getOrchidGoldRateAsync(Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status getOrchidGoldRateSync(float *rate) = 0;

  // The same operations as INyvora2UserProc slots 4-7.
  virtual Nyvora2Status addUserTagSync(const char *tag) = 0;
  virtual Nyvora2Status addUserTagAsync(const char *tag, Nyvora2AsyncCall *call) = 0;
  virtual Nyvora2Status addUserTagsSync(const char **tags, uint32_t count) = 0;
  virtual Nyvora2Status addUserTagsAsync(const char **tags, uint32_t count, Nyvora2AsyncCall *call) = 0;

protected:
  ~INyvora2Session() = default;
};

// A session with application id 0; a non-empty id string ends the transport's user agent.
INyvora2Session *nyvora2_create_session(const char *id);
INyvora2Session *nyvora2_create_app_session(const char *id, uint32_t appId);
// Destroys the process-wide HTTP transport.
void nyvora2_shutdown_http();
