#pragma once

#include <nyvora2/nyHttp.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyUrl.h>
#include <nyvora2/nyvora2Session.h>

#include "nyNypmaster.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Where the services live. The compiled-in values are only defaults: every URL has its option,
// and a caller may also replace this whole set before the first session is made.
struct NySessionHosts
{
  std::string account = "login.nyvora.net";
  std::string api = "api.nyvora.net";
  std::string master = "nypmaster.nyvora.net";
  std::string sso = "sso.nyvora.net";
  std::string site = "nyvora.net"; // the main web site, where logged URLs sign the browser in
  std::string purchase = "purchase.nyvora.net";
  std::string failbackIp = "198.51.100.10";
  std::string nypmasterFailbackIp = "198.51.100.20";
};

class NySession final : public INyvora2Session, public INyvora2UserProc, public INyvora2ItemProc
{
public:
  enum ActionId : uint32_t
  {
    LOGIN = 0,
    USER_INFO = 1,
    PURCH_COUNT = 2,
    CHECK_VERSION = 3,
    GET_NYP = 4,
    GET_NYP_VERSION = 5,
    PURCHASE = 6,
    RENEW_TOKEN = 7,
    ITEM_INFO = 8,
    MULTI_ITEM_INFO = 9,
    MULTI_PURCH_COUNT = 10,
    BASIC_USER_INFO = 11,
    OPEN_ITEM_PAGE = 12,
    TOKEN_LOGIN = 13,
    LOGGED_URL = 15,
    PSN_LOGIN = 16,
    GET_STOKEN = 17,
    STOKEN_LOGIN = 18,
    TWO_STEP_LOGIN = 19,
    TAG_USER = 20,
    ORCHID_LOGIN = 21,
    GET_VERSION = 22,
    STEAM_LOGIN = 23,
    ORCHID_BUY_GOLD = 24,
    ORCHID_PAYMENT_CONF = 25,
    STEAM_LINK_TOKEN = 26,
    PXL_LOGIN = 27,
    CHECK_NEWER_NYP = 28,
    GET_TWO_STEP_CODE = 29,
    SSO_STOKEN_LOGIN = 30,
    XBOX_LOGIN = 31,
    XBOX_LINK = 32,
    SSO_LOGGED_URL = 33,
    NSWITCH_LOGIN = 34,
    SSO_GET_SHORT_TOKEN = 35,
    EPIC_LOGIN = 36,
    ACTION_COUNT = 37,
  };

  static Nyvora2Msg messageOf(ActionId kind);

  class AsyncAction
  {
  public:
    AsyncAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb);
    virtual ~AsyncAction();
    virtual void stop() = 0;
    virtual bool running() const { return !doneEvent.check(); }
    virtual void wait() { doneEvent.wait(-1); }
    // Releases a result that nobody will receive.
    virtual void dropResult(const void *) {}

    void done(Nyvora2Status st, const void *res);
    // Marks the action finished; nothing may touch it afterwards unless its owner keeps it.
    void finish();

    NySession &session;
    ActionId kind;
    Nyvora2Msg msg;
    NyEvent doneEvent;
    const void *result = nullptr;
    INyvora2Cb *cb;
    Nyvora2Status status = NYVORA2_ERROR;
    bool dropUnreceived = false; // an Async call without a callback: the result has no receiver
    bool waited = false;         // a Sync caller waits for it and deletes it
  };

  class AsyncHttpAction : public AsyncAction, public IHttpCallback
  {
  public:
    using AsyncAction::AsyncAction;
    void stop() override;
    bool onHttpStart(const std::string &url) override;
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void onHttpError(const std::string &url, int code) override;
    void onHttpProgress(const std::string &url, int percent) override;
    void onHttpEnd(const std::string &url) override;
    // Keeps a started request's handle unless a failback request already replaced it.
    bool started(void *handle);

    std::atomic<void *> request{nullptr};
    std::atomic<bool> stopped{false};
  };

  class FailbackAction : public AsyncHttpAction
  {
  public:
    FailbackAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void onHttpError(const std::string &url, int code) override;
    void onHttpEnd(const std::string &url) override;

    static std::string getFailbackUrl(const std::string &path, const std::string &address);
    // Only a service that could not be reached is tried at the failback address: an answer, a
    // TLS failure or a stop never repeats the request elsewhere.
    static bool reachFailure(int code);
    // A form-encoded POST of the fields; false when it did not start.
    bool postFields(const std::string &url);
    // The first request: the multipart form when it has parts, else the fields, with the
    // headers (which a failback call does not repeat).
    bool postFirst(const std::string &url);

    NyHttp::StrMap headers;
    std::atomic<bool> failbackInProgress{false};
    // Requests whose onHttpEnd has not come yet. The first request's end can come after the failback
    // request's own: only the last end finishes the action, once.
    std::atomic<int> openRequests{1};
    bool failbackEnabled;
    const std::string failbackAddress; // copied under the session lock at creation
    std::string path;
    NyHttp::StrMap fields;
    NyFormData form;
    bool usePost = true;
  };

  class CommonLoginAction : public FailbackAction
  {
  public:
    CommonLoginAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    virtual Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data);
    virtual Nyvora2Status onErrorStatus(const NyParserVal &json, Nyvora2Status st);
    virtual void onOkStatus(const NyParserVal &) {}

    bool checkRestrictedTag;
  };

  // Own-account logins and tokens.
  class LoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &login, const std::string &password, bool client, const std::string &gameId);
    Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data) override;
  };

  class TwoStepLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &login, const std::string &password, const std::string &code, bool client);
  };

  class TokenLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &token);
  };

  class StokenLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &stoken);
  };

  class SsoStokenLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &stoken);
  };

  class RenewTokenAction : public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run();
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
  };

  class GetTwoStepCodeAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run();
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;
  };

  // The user's stoken or an SSO short token: one text field of the answer.
  class TokenTextAction : public AsyncHttpAction
  {
  public:
    TokenTextAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb, const char *key) :
      AsyncHttpAction(session, kind, msg, cb), key(key)
    {
    }
    bool post(const std::string &url);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;

    const char *key;
  };

  class GetStokenAction : public TokenTextAction
  {
  public:
    GetStokenAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb) :
      TokenTextAction(session, kind, msg, cb, "stoken")
    {
    }
    bool run() { return post(session.field(&NySession::userStokenUrl)); }
  };

  class SsoGetShortTokenAction : public TokenTextAction
  {
  public:
    SsoGetShortTokenAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb) :
      TokenTextAction(session, kind, msg, cb, "short_token")
    {
    }
    bool run() { return post(session.field(&NySession::ssoShortTokenUrl)); }
  };

  // Partner-platform logins and links.
  class PsnLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &code, const std::string &game, int issuer, const std::string &lang);
    void onOkStatus(const NyParserVal &json) override;
  };

  class SteamLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(bool sendToken, const std::string &ticket, int steamAppId, const std::string &nick,
      const std::string &lang, bool known);
  };

  class SteamLinkTokenAction : public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run(const std::string &ticket, int steamAppId);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;
  };

  class PxlLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &pxlId, const std::string &pxlToken, const std::string &appIdText,
      const std::string &game);
  };

  class XboxLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &xboxToken, const std::string &game);
  };

  class XboxLinkAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &login, const std::string &xboxToken, const std::string &game);
  };

  class NSwitchLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &idToken, const std::string &nick, const std::string &game);
    void onOkStatus(const NyParserVal &json) override;
  };

  class EpicLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run(const std::string &epicToken, const std::string &game);
  };

  class OrchidLoginAction : public CommonLoginAction
  {
  public:
    using CommonLoginAction::CommonLoginAction;
    bool run();
  };

  // Signed-in web addresses and the user's record.
  class LoggedUrlAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &target, const std::string &hostOverride);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data, std::string &logged) const;
    void dropResult(const void *r) override;

    std::string targetUrl, hostOverride;
  };

  class SsoLoggedUrlAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &target, const std::string &second, const std::string &service);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data, std::string &logged) const;
    void dropResult(const void *r) override;

    std::string targetUrl, secondText, serviceName;
  };

  class BasicUserinfoAction : public AsyncAction
  {
  public:
    using AsyncAction::AsyncAction;
    void stop() override {}
    bool run();
    void dropResult(const void *r) override;
  };

  // Items, purchases and user tags.
  class PurchCountAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    // syncOut: the waiting caller's integer, written on success before the action ends.
    bool run(const std::string &guid, int *syncOut);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data);

    std::string guid;
    int count = 0;
    int *syncOut = nullptr;
  };

  class MultiPurchCountAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::set<std::string> &guids);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;

    std::set<std::string> guids;
  };

  class PurchaseAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &guid, uint32_t method);
  };

  class ItemInfoAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &guid);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;
  };

  class MultiItemInfoAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::set<std::string> &guids);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;

    std::set<std::string> guids;
  };

  class OpenItemPageAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    bool run(const std::string &guid);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void onHttpError(const std::string &url, int code) override;
    void onHttpEnd(const std::string &url) override;
    void onItemInfoReceived(const std::vector<uint8_t> &data);
    void onUserStokenReceived(const std::vector<uint8_t> &data);
    std::string getLoginUrl() const;
    void openUrlInBrowser(const std::string &url);

    std::atomic<int> stage{0};
    std::atomic<int> liveRequests{1}; // the second request starts before the first has ended
    std::string guid, userToken, shortToken;
    NyUrl itemUrl;
  };

  class TagUserAction : public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run(const std::set<std::string> &tags);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
  };

  // Orchid gold: the rate and purchases.
  class OrchidPaymentConfAction : public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run();
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
  };

  class OrchidBuyGoldAction : public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run(uint32_t gold);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
  };

  // Version and manifest queries.
  struct CommonVersionAction
  {
    static Nyvora2Status parseServerAnswer(const std::vector<uint8_t> &data, std::string &version);
  };

  class CheckVersionAction : public CommonVersionAction, public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run(const NyPath &manifest, const std::string &project, const std::string &tag);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    static Nyvora2Status compareVersions(const std::vector<uint8_t> &data, const NyPath &manifest, bool &newer);

    NyPath nypPath;
    bool newerValue = true; // what a non-null result points to
  };

  class GetVersionAction : public CommonVersionAction, public FailbackAction
  {
  public:
    using FailbackAction::FailbackAction;
    bool run(const std::string &project, const std::string &tag);
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void dropResult(const void *r) override;
  };

  class NypmasterAction : public AsyncHttpAction
  {
  public:
    using AsyncHttpAction::AsyncHttpAction;
    void stop() override;
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
    void onHttpEnd(const std::string &url) override;
    void dropResult(const void *r) override;
    bool getFromNypmaster(const std::string &url, const NyHttp::StrMap &fields);

    // Guarded by fetchLock: the fetcher frees itself right after it reported its end to us.
    NypmasterGetFile *masterFetch = nullptr;
    NyCriticalSection fetchLock;
  };

  class GetNypAction : public NypmasterAction
  {
  public:
    using NypmasterAction::NypmasterAction;
    bool run(const std::string &project, const std::string &tag);
  };

  class CheckNewerNypAction : public NypmasterAction
  {
  public:
    using NypmasterAction::NypmasterAction;
    bool run(const NyPath &manifest, const std::string &project, const std::string &tag);
  };

  class GetNypVersionAction : public AsyncAction
  {
  public:
    using AsyncAction::AsyncAction;
    void stop() override {}
    void dropResult(const void *r) override;
    bool run(const NyPath &manifest);
  };

  NySession(uint32_t appId, const NySessionHosts &hosts);

  // The compiled-in defaults used by the factories; replace before creating a session.
  static NySessionHosts &defaultHosts();
  // How long free() waits for stopped actions before it leaves the rest to finish on their own.
  static std::atomic<int> freeWaitMs;

  // INyvora2Session
  void free() override;
  INyvora2UserProc *user() override { return this; }
  INyvora2ItemProc *item() override { return this; }
  int getStateSync() override;
  Nyvora2Status setOptionIntSync(Nyvora2SessionOptions option, int value) override;
  Nyvora2Status setOptionStringSync(Nyvora2SessionOptions option, const char *value) override;
  Nyvora2Status setOptionStringsSync(Nyvora2SessionOptions option, const char **values, uint32_t count) override;
  Nyvora2Status loginSync(const char *login, const char *password, bool client, const char *gameId) override;
  Nyvora2Status loginAsync(const char *login, const char *password, bool client, Nyvora2AsyncCall *call,
    const char *gameId) override;
  Nyvora2Status twoStepLoginSync(const char *login, const char *password, const char *code, bool client) override;
  Nyvora2Status twoStepLoginAsync(const char *login, const char *password, const char *code, bool client,
    Nyvora2AsyncCall *call) override;
  Nyvora2Status psnLoginSync(const char *a, const char *b, int c, const char *d) override;
  Nyvora2Status psnLoginAsync(const char *a, const char *b, int c, const char *d, Nyvora2AsyncCall *call) override;
  Nyvora2Status steamLoginSync(bool a, const void *ticket, uint32_t size, int c, const char *d, const char *e,
    bool f) override;
  Nyvora2Status steamLoginAsync(bool a, const void *ticket, uint32_t size, int c, const char *d, const char *e, bool f,
    Nyvora2AsyncCall *call) override;
  Nyvora2Status pxlLoginSync(bool a, const char *b, const char *c, const char *d, const char *e) override;
  Nyvora2Status pxlLoginAsync(bool a, const char *b, const char *c, const char *d, const char *e,
    Nyvora2AsyncCall *call) override;
  Nyvora2Status xboxLoginSync(const char *a, const char *b) override;
  Nyvora2Status xboxLoginAsync(const char *a, const char *b, Nyvora2AsyncCall *call) override;
  Nyvora2Status nswitchLoginSync(const char *a, const char *b, const char *c) override;
  Nyvora2Status nswitchLoginAsync(const char *a, const char *b, const char *c, Nyvora2AsyncCall *call) override;
  Nyvora2Status epicLoginSync(const char *a, const char *b) override;
  Nyvora2Status epicLoginAsync(const char *a, const char *b, Nyvora2AsyncCall *call) override;
  Nyvora2Status tokenLoginSync(const char *token) override;
  Nyvora2Status tokenLoginAsync(const char *token, Nyvora2AsyncCall *call) override;
  Nyvora2Status stokenLoginSync(const char *stoken) override;
  Nyvora2Status stokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call) override;
  Nyvora2Status ssoStokenLoginSync(const char *stoken) override;
  Nyvora2Status ssoStokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call) override;
  Nyvora2Status orchidLoginSync() override;
  Nyvora2Status orchidLoginAsync(Nyvora2AsyncCall *call) override;
  uint32_t getOrchidZoneIdSync() override;
  INyvora2String *getOrchidAppDataSync() override;
  Nyvora2Status getSteamLinkTokenSync(const void *ticket, uint32_t size, int appId, INyvora2String **token) override;
  Nyvora2Status getSteamLinkTokenAsync(const void *ticket, uint32_t size, int appId, Nyvora2AsyncCall *call) override;
  Nyvora2Status linkXboxSync(const char *a, const char *b, const char *c) override;
  Nyvora2Status linkXboxAsync(const char *a, const char *b, const char *c, Nyvora2AsyncCall *call) override;
  INyvora2String *getUserTokenSync() override;
  INyvora2String *getUserJwtSync() override;
  int64_t getUserTokenExpirationTime() override;
  int64_t getUserTokenLifeTime() override;
  Nyvora2Status renewUserTokenSync() override;
  Nyvora2Status renewUserTokenAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status getTwoStepCodeAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status getTwoStepCodeSync(INyvora2String **code) override;
  Nyvora2Status getLoggedUrlSync(const char *url, INyvora2String **logged, const char *a) override;
  Nyvora2Status getLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *a) override;
  Nyvora2Status getSsoLoggedUrlSync(const char *url, INyvora2String **logged, const char *a, const char *b) override;
  Nyvora2Status getSsoLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *a, const char *b) override;
  Nyvora2Status getSsoShortTokenSync(INyvora2String **token) override;
  Nyvora2Status getSsoShortTokenAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status getUserStokenSync(INyvora2String **stoken) override;
  Nyvora2Status getUserStokenAsync(Nyvora2AsyncCall *call) override;
  bool isHasTwoStepRequest() const override;
  bool isHasHaldenPassTwoStepTypeSync() const override;
  bool isHasKXAssistantTwoStepTypeSync() const override;
  bool isHasEmailTwoStepTypeSync() const override;
  int getNswitchEshopErrorCodeSync() const override;
  INyvora2String *getNswitchEshopErrorMessageSync() const override;
  bool getPsnPlusStatusSync() const override;

  // INyvora2UserProc (and the same slots of INyvora2Session)
  Nyvora2Status getUserInfoSync(INyvora2UserInfo **info) override;
  Nyvora2Status getUserInfoAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status getBasicUserInfoSync(INyvora2UserInfo **info) override;
  Nyvora2Status getBasicUserInfoAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status addUserTagSync(const char *tag) override;
  Nyvora2Status addUserTagAsync(const char *tag, Nyvora2AsyncCall *call) override;
  Nyvora2Status addUserTagsSync(const char **tags, uint32_t count) override;
  Nyvora2Status addUserTagsAsync(const char **tags, uint32_t count, Nyvora2AsyncCall *call) override;

  // INyvora2ItemProc (and the same slots of INyvora2Session)
  Nyvora2Status getPurchasesCountSync(const char *guid, int *count) override;
  Nyvora2Status getPurchasesCountAsync(const char *guid, Nyvora2AsyncCall *call) override;
  Nyvora2Status getMultiPurchasesCountSync(const char **guids, uint32_t count,
    INyvora2ItemPurchases **purchases) override;
  Nyvora2Status getMultiPurchasesCountAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) override;
  Nyvora2Status buyItemSync(const char *guid, Nyvora2PaymentMethods method) override;
  Nyvora2Status buyItemAsync(const char *guid, Nyvora2PaymentMethods method, Nyvora2AsyncCall *call) override;
  Nyvora2Status getItemInfoSync(const char *guid, INyvora2ItemInfo **info) override;
  Nyvora2Status getItemInfoAsync(const char *guid, Nyvora2AsyncCall *call) override;
  Nyvora2Status openItemPageSync(const char *guid) override;
  Nyvora2Status openItemPageAsync(const char *guid, Nyvora2AsyncCall *call) override;
  Nyvora2Status getMultiItemsInfoSync(const char **guids, uint32_t count, INyvora2ItemsInfo **info) override;
  Nyvora2Status getMultiItemsInfoAsync(const char **guids, uint32_t count, Nyvora2AsyncCall *call) override;
  Nyvora2Status checkVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) override;
  Nyvora2Status checkVersionSync(const char *folder, const char *project, bool *newer) override;
  Nyvora2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) override;
  Nyvora2Status checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer) override;
  Nyvora2Status getLocalVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call) override;
  Nyvora2Status getLocalVersionSync(const char *folder, const char *project, INyvora2Binary **version) override;
  Nyvora2Status getCurrentNypAsync(const char *project, Nyvora2AsyncCall *call) override;
  Nyvora2Status getCurrentNypSync(const char *project, INyvora2Binary **nyp) override;
  Nyvora2Status getTagCurrentNypAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) override;
  Nyvora2Status getTagCurrentNypSync(const char *project, const char *tag, INyvora2Binary **nyp) override;
  Nyvora2Status checkNewerNypAsync(const char *folder, const char *project, const char *tag,
    Nyvora2AsyncCall *call) override;
  Nyvora2Status checkNewerNypNypSync(const char *folder, const char *project, const char *tag,
    INyvora2Binary **nyp) override;
  Nyvora2Status getRemoteVersionAsync(const char *project, const char *tag, Nyvora2AsyncCall *call) override;
  Nyvora2Status getRemoteVersionSync(const char *project, const char *tag, INyvora2String **version) override;
  Nyvora2Status buyOrchidGoldAsync(uint32_t amount, Nyvora2AsyncCall *call) override;
  Nyvora2Status buyOrchidGoldSync(uint32_t amount) override;
  Nyvora2Status getOrchidGoldRateAsync(Nyvora2AsyncCall *call) override;
  Nyvora2Status getOrchidGoldRateSync(float *rate) override;

  // State updates made by actions when an answer arrives.
  void onLogin(const std::string &login, const std::string &nick, const std::string &userId, const std::string &token,
    const std::string &jwt, const std::string &tags, const std::string &lang, int64_t lifetime);
  void onNewToken(const std::string &token, int64_t lifetime);
  void onNewTags(const std::string &tags);
  void onTwoStepResponse(const std::string &requestId, const std::string &userId, bool hasPass, bool hasEmail,
    bool hasKXAssistant);
  void onPsnLogin(bool plus);
  void onNswitchLogin(int code, const std::string &message);
  void onOrchidZoneId(uint32_t id);
  void onOrchidAppData(const std::string &data);
  void onOrchidPaymentConf(float rate);

  void gcActions();
  bool getDescFilePath(const std::string &folder, const std::string &project, NyPath &path) const;
  static std::string getNypVersion(const NyPath &manifest);
  static Nyvora2Status checkServerAnswer(const std::vector<uint8_t> &data, Nyvora2Status noMatch);

  // The generic entry point: registers, runs and (without a descriptor) waits for one action.
  template <bool needLogin, class A, ActionId kind, class... Args>
  Nyvora2Status doAction(Nyvora2AsyncCall *call, const void **out, const Args &...args);

  // Copies of fields for actions (under the lock).
  std::string field(std::string NySession::*member) const;
  bool flag(bool NySession::*member) const;

  // Whether a host is one of the services this session talks to (a one-time token may go there).
  bool isServiceHost(const std::string &host) const;
  const NySessionHosts &serviceHosts() const { return hosts; }

  // An action reports that it has finished.
  void actionFinished(AsyncAction *action);

private:
  ~NySession();
  // Clears a slot; true when the session was left by free() and this was its last action.
  bool releaseSlot(ActionId kind);
  void setDefaults();

  mutable NyCriticalSection lock;
  AsyncAction *slots[ACTION_COUNT] = {};
  bool freed = false; // free() returned while actions were still running
  const NySessionHosts hosts;

public:
  uint32_t appId;
  std::string login, nick, userId, token, tags, jwt, language;
  int64_t tokenExpiry = 0;
  int64_t tokenLifetime = 0;
  std::string loginUrl, tokenLoginUrl, psnLoginUrl, gameVersionUrl, nypDownloadUrl, userStokenUrl, ssoShortTokenUrl,
    stokenLoginUrl, tagUserUrl, orchidAppData, failbackAddress, nypmasterFailbackAddress, steamLoginUrl, steamLinkUrl,
    orchidBuyGoldUrl, orchidPaymentConfUrl, pxlLoginUrl, nypVersionCheckUrl, twoStepCodeUrl, ssoStokenLoginUrl,
    xboxLoginUrl, xboxLinkUrl, nintendoLoginUrl, epicLoginUrl, purchaseCountUrl, itemPurchaseUrl, itemInfoUrl;
  std::string twoStepRequestId, twoStepUserId;
  bool hasPass = false, hasTwoStepEmail = false, hasKXAssistant = false;
  int32_t state = 0;
  uint32_t orchidZoneId = 0;
  float orchidGoldRate = 0;
  int32_t psnConnectTimeout = 0, psnTimeout = 0;
  bool failbackEnabled = true;
  bool nypmasterFailbackEnabled = true;
  int32_t nswitchEshopErrorCode = 0;
  std::string nswitchEshopErrorMessage;
  bool psnPlusStatus = false;
};

template <bool needLogin, class A, NySession::ActionId kind, class... Args>
Nyvora2Status NySession::doAction(Nyvora2AsyncCall *call, const void **out, const Args &...args)
{
  gcActions();
  A *action;
  {
    std::lock_guard<NyCriticalSection> g(lock);
    if (slots[kind])
      return NYVORA2_BUSY;
    if (needLogin && !(state & 1))
      return NYVORA2_NOT_LOGGED_IN;
    action = new A(*this, kind, messageOf(kind), call ? call->cb : nullptr);
    action->dropUnreceived = call && !call->cb;
    action->waited = !call;
    action->doneEvent.reset();
    slots[kind] = action;
  }
  if (!action->run(args...))
  {
    releaseSlot(kind);
    delete action;
    return NYVORA2_ERROR;
  }
  if (call)
  {
    call->handle = action;
    return NYVORA2_OK;
  }
  action->wait();
  bool last = releaseSlot(kind);
  Nyvora2Status st = action->status;
  const void *res = action->result;
  if (res && (st != NYVORA2_OK || !out))
    action->dropResult(res);
  else if (out && st == NYVORA2_OK)
    *out = res;
  delete action;
  if (last)
    delete this;
  return st;
}
