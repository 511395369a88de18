#include "nySession.h"

#include "nySessionResults.h"
#include "nySessionStatus.h"

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyJson.h>
#include <nyvora2/nyStr.h>
#include <nyvora2/nyUrl.h>

#include <chrono>
#include <ctime>
#include <curl/curl.h>
#include <mutex>
#include <thread>

typedef std::lock_guard<NyCriticalSection> Guard;

std::atomic<int> NySession::freeWaitMs{10000};

NySessionHosts &NySession::defaultHosts()
{
  static NySessionHosts h;
  return h;
}

Nyvora2Msg NySession::messageOf(ActionId kind)
{
  static const uint32_t msgs[ACTION_COUNT] = {1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 20, 21, 22, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  return Nyvora2Msg(kind < ACTION_COUNT ? msgs[kind] : 0);
}

// ---- the object

NySession::NySession(uint32_t appId, const NySessionHosts &hosts) : hosts(hosts), appId(appId) { setDefaults(); }

NySession::~NySession() = default;

namespace
{
std::string https(const std::string &host, const char *path) { return "https://" + host + path; }

struct StringOption
{
  Nyvora2SessionOptions id;
  std::string NySession::*field;
  const char *logLine;
};

const StringOption stringOptions[] = {
  {NYVORA2_OPT_LOGIN_URL, &NySession::loginUrl, "Overrided login URL: %s"},
  {NYVORA2_OPT_TOKEN_LOGIN_URL, &NySession::tokenLoginUrl, "Overrided token login URL: %s"},
  {NYVORA2_OPT_PSN_LOGIN_URL, &NySession::psnLoginUrl, "Overrided PSN login URL: %s"},
  {NYVORA2_OPT_GAME_VERSION_URL, &NySession::gameVersionUrl, "Overrided game version URL: %s"},
  {NYVORA2_OPT_NYP_DOWNLOAD_URL, &NySession::nypDownloadUrl, "Overrided .nyp download URL: %s"},
  {NYVORA2_OPT_USER_STOKEN_URL, &NySession::userStokenUrl, "Overrided short token URL: %s"},
  {NYVORA2_OPT_STOKEN_LOGIN_URL, &NySession::stokenLoginUrl, "Overrided short token login URL: %s"},
  {NYVORA2_OPT_TAG_USER_URL, &NySession::tagUserUrl, "Overrided tag user URL: %s"},
  {NYVORA2_OPT_FAILBACK_IP, &NySession::failbackAddress, "Overrided failback IP: %s"},
  {NYVORA2_OPT_NYPMASTER_FAILBACK_IP, &NySession::nypmasterFailbackAddress, "Overrided nypmaster failback IP: %s"},
  {NYVORA2_OPT_STEAM_LOGIN_URL, &NySession::steamLoginUrl, "Overrided Steam login URL: %s"},
  {NYVORA2_OPT_STEAM_LINK_URL, &NySession::steamLinkUrl, "Overrided Steam link URL: %s"},
  {NYVORA2_OPT_ORCHID_BUY_GOLD_URL, &NySession::orchidBuyGoldUrl, "Overrided Orchid purchase gold URL: %s"},
  {NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL, &NySession::orchidPaymentConfUrl, "Overrided Orchid payment conf URL: %s"},
  {NYVORA2_OPT_PXL_LOGIN_URL, &NySession::pxlLoginUrl, "Overrided PXL login URL: %s"},
  {NYVORA2_OPT_NYP_VERSION_CHECK_URL, &NySession::nypVersionCheckUrl, "Overrided .nyp version check URL: %s"},
  {NYVORA2_OPT_TWO_STEP_CODE_URL, &NySession::twoStepCodeUrl, "Overrided two step code URL: %s"},
  {NYVORA2_OPT_SSO_STOKEN_LOGIN_URL, &NySession::ssoStokenLoginUrl, "Overrided SSO short token login URL: %s"},
};
} // namespace

// The default of one URL field, or null for a field without a default of its own.
static std::string defaultOf(const NySessionHosts &h, std::string NySession::*f)
{
  const std::string &acc = h.account, &api = h.api, &master = h.master, &sso = h.sso;
  struct Row
  {
    std::string NySession::*field;
    const std::string *host;
    const char *path;
  } rows[] = {
    {&NySession::loginUrl, &acc, "/login.php"},
    {&NySession::tokenLoginUrl, &acc, "/login_token.php"},
    {&NySession::psnLoginUrl, &acc, "/login_psn.php"},
    {&NySession::gameVersionUrl, &master, "/nyitem/get_version.php"},
    {&NySession::nypDownloadUrl, &master, "/nyitem/get_nyp.php"},
    {&NySession::userStokenUrl, &api, "/user_stoken.php"},
    {&NySession::ssoShortTokenUrl, &sso, "/en/sso/getShortToken"},
    {&NySession::stokenLoginUrl, &api, "/login_stoken.php"},
    {&NySession::tagUserUrl, &acc, "/tag.php"},
    {&NySession::steamLoginUrl, &acc, "/login_steam.php"},
    {&NySession::steamLinkUrl, &acc, "/steam_link.php"},
    {&NySession::pxlLoginUrl, &acc, "/login_pxl.php"},
    {&NySession::nypVersionCheckUrl, &master, "/nyitem/get_version_nyp.php"},
    {&NySession::twoStepCodeUrl, &acc, "/api/auth/requestTwoStep"},
    {&NySession::ssoStokenLoginUrl, &sso, "/sso/LoginByStoken"},
    {&NySession::xboxLoginUrl, &acc, "/login_live.php"},
    {&NySession::xboxLinkUrl, &acc, "/live_link.php"},
    {&NySession::nintendoLoginUrl, &acc, "/login_nintendo.php"},
    {&NySession::epicLoginUrl, &acc, "/login_epic.php"},
    {&NySession::purchaseCountUrl, &h.purchase, "/check_purchase.php"},
    {&NySession::itemPurchaseUrl, &api, "/item_purchase.php"},
    {&NySession::itemInfoUrl, &api, "/item_info.php"},
  };
  for (const Row &r : rows)
    if (r.field == f)
      return https(*r.host, r.path);
  if (f == &NySession::failbackAddress)
    return h.failbackIp;
  if (f == &NySession::nypmasterFailbackAddress)
    return h.nypmasterFailbackIp;
  return std::string(); // the Orchid URLs have no default
}

void NySession::setDefaults()
{
  for (auto f : {&NySession::loginUrl, &NySession::tokenLoginUrl, &NySession::psnLoginUrl, &NySession::gameVersionUrl,
         &NySession::nypDownloadUrl, &NySession::userStokenUrl, &NySession::ssoShortTokenUrl,
         &NySession::stokenLoginUrl, &NySession::tagUserUrl, &NySession::failbackAddress,
         &NySession::nypmasterFailbackAddress, &NySession::steamLoginUrl, &NySession::steamLinkUrl,
         &NySession::orchidBuyGoldUrl, &NySession::orchidPaymentConfUrl, &NySession::pxlLoginUrl,
         &NySession::nypVersionCheckUrl, &NySession::twoStepCodeUrl, &NySession::ssoStokenLoginUrl,
         &NySession::xboxLoginUrl, &NySession::xboxLinkUrl, &NySession::nintendoLoginUrl, &NySession::epicLoginUrl,
         &NySession::purchaseCountUrl, &NySession::itemPurchaseUrl, &NySession::itemInfoUrl})
    this->*f = defaultOf(hosts, f);
}

std::string NySession::field(std::string NySession::*member) const
{
  Guard g(lock);
  return this->*member;
}

bool NySession::flag(bool NySession::*member) const
{
  Guard g(lock);
  return this->*member;
}

// ---- options

Nyvora2Status NySession::setOptionIntSync(Nyvora2SessionOptions option, int value)
{
  Guard g(lock);
  NyHttp *http = NyHttp::self();
  switch (option)
  {
    case NYVORA2_OPT_CONNECT_TIMEOUT:
    {
      Guard s(http->settingsLock);
      http->defaultConnectTimeoutSec = uint32_t(value);
      psnConnectTimeout = value;
      return NYVORA2_OK;
    }
    case NYVORA2_OPT_TIMEOUT:
    {
      Guard s(http->settingsLock);
      http->defaultTimeoutSec = uint32_t(value);
      psnTimeout = value;
      return NYVORA2_OK;
    }
    case NYVORA2_OPT_PSN_CONNECT_TIMEOUT: psnConnectTimeout = value; return NYVORA2_OK;
    case NYVORA2_OPT_PSN_TIMEOUT: psnTimeout = value; return NYVORA2_OK;
    case NYVORA2_OPT_VERBOSE:
    {
      Guard s(http->settingsLock);
      http->verbose = value != 0;
      return NYVORA2_OK;
    }
    case NYVORA2_OPT_FAILBACK: failbackEnabled = value != 0; return NYVORA2_OK;
    case NYVORA2_OPT_NYPMASTER_FAILBACK: nypmasterFailbackEnabled = value != 0; return NYVORA2_OK;
    case NYVORA2_OPT_NYPMASTER_TIMEOUT: NypmasterGetFile::defaultTimeoutSec = uint32_t(value); return NYVORA2_OK;
    default: return NYVORA2_WRONG_ARGS;
  }
}

Nyvora2Status NySession::setOptionStringSync(Nyvora2SessionOptions option, const char *value)
{
  Guard g(lock);
  for (const StringOption &o : stringOptions)
    if (o.id == option)
    {
      this->*o.field = value && *value ? std::string(value) : defaultOf(hosts, o.field);
      NyDebug::out(o.logLine, (this->*o.field).c_str());
      return NYVORA2_OK;
    }
  return NYVORA2_WRONG_ARGS;
}

Nyvora2Status NySession::setOptionStringsSync(Nyvora2SessionOptions option, const char **values, uint32_t count)
{
  if (!values)
    return NYVORA2_WRONG_ARGS;
  NyHttp *http = NyHttp::self();
  if (option == NYVORA2_OPT_CA_FILES)
  {
    if (count < 2 || count % 2)
      return NYVORA2_WRONG_ARGS;
    for (uint32_t i = 0; i < count; i += 2)
    {
      if (!values[i] || !*values[i])
        return NYVORA2_WRONG_ARGS;
      Guard s(http->settingsLock);
      http->caFiles[values[i]] = NyPath(values[i + 1] ? values[i + 1] : "");
    }
    return NYVORA2_OK;
  }
  if (option == NYVORA2_OPT_DNS_SERVERS)
  {
    std::set<std::string> servers;
    for (uint32_t i = 0; i < count; i++)
    {
      if (!values[i] || !*values[i])
        return NYVORA2_WRONG_ARGS;
      servers.insert(values[i]);
    }
    Guard s(http->settingsLock);
    http->dnsServers = std::move(servers);
    return NYVORA2_OK;
  }
  return NYVORA2_WRONG_ARGS;
}

// ---- getters

int NySession::getStateSync()
{
  Guard g(lock);
  return state;
}

INyvora2String *NySession::getUserTokenSync() { return new NySessionString(field(&NySession::token)); }
INyvora2String *NySession::getUserJwtSync() { return new NySessionString(field(&NySession::jwt)); }

int64_t NySession::getUserTokenExpirationTime()
{
  Guard g(lock);
  return tokenExpiry;
}

int64_t NySession::getUserTokenLifeTime()
{
  Guard g(lock);
  return tokenLifetime;
}

bool NySession::isHasTwoStepRequest() const
{
  Guard g(lock);
  return !twoStepRequestId.empty() && !twoStepUserId.empty();
}

bool NySession::isHasHaldenPassTwoStepTypeSync() const { return flag(&NySession::hasPass); }
bool NySession::isHasKXAssistantTwoStepTypeSync() const { return flag(&NySession::hasKXAssistant); }
bool NySession::isHasEmailTwoStepTypeSync() const { return flag(&NySession::hasTwoStepEmail); }

uint32_t NySession::getOrchidZoneIdSync()
{
  Guard g(lock);
  return orchidZoneId;
}

INyvora2String *NySession::getOrchidAppDataSync() { return new NySessionString(field(&NySession::orchidAppData)); }

int NySession::getNswitchEshopErrorCodeSync() const
{
  Guard g(lock);
  return nswitchEshopErrorCode;
}

INyvora2String *NySession::getNswitchEshopErrorMessageSync() const
{
  return new NySessionString(field(&NySession::nswitchEshopErrorMessage));
}

bool NySession::getPsnPlusStatusSync() const { return flag(&NySession::psnPlusStatus); }

// ---- state updates

void NySession::onLogin(const std::string &login_, const std::string &nick_, const std::string &userId_,
  const std::string &token_, const std::string &jwt_, const std::string &tags_, const std::string &lang_,
  int64_t lifetime)
{
  Guard g(lock);
  state |= 1;
  login = login_;
  nick = nick_;
  userId = userId_;
  token = token_;
  jwt = jwt_;
  tags = tags_;
  language = lang_;
  tokenLifetime = lifetime;
  tokenExpiry = int64_t(time(nullptr)) + lifetime;
}

void NySession::onNewToken(const std::string &token_, int64_t lifetime)
{
  Guard g(lock);
  token = token_;
  tokenLifetime = lifetime;
  tokenExpiry = int64_t(time(nullptr)) + lifetime;
}

void NySession::onNewTags(const std::string &tags_)
{
  Guard g(lock);
  tags = tags_;
}

void NySession::onTwoStepResponse(const std::string &requestId, const std::string &userId_, bool hasPass_,
  bool hasEmail, bool hasKX)
{
  Guard g(lock);
  twoStepRequestId = requestId;
  twoStepUserId = userId_;
  hasPass = hasPass_;
  hasTwoStepEmail = hasEmail;
  hasKXAssistant = hasKX;
}

// ---- action slots

void NySession::gcActions()
{
  std::vector<AsyncAction *> gone;
  {
    Guard g(lock);
    for (AsyncAction *&a : slots)
      if (a && !a->waited && !a->running())
      {
        gone.push_back(a);
        a = nullptr;
      }
  }
  for (AsyncAction *a : gone)
    delete a;
}

bool NySession::releaseSlot(ActionId kind)
{
  Guard g(lock);
  slots[kind] = nullptr;
  if (!freed)
    return false;
  for (AsyncAction *a : slots)
    if (a)
      return false;
  return true;
}

void NySession::actionFinished(AsyncAction *action)
{
  bool deleteAction = false, deleteSession = false;
  {
    Guard g(lock);
    action->doneEvent.set();
    // Left behind by free(): the last one out takes the session with it.
    if (freed && !action->waited)
    {
      deleteAction = true;
      slots[action->kind] = nullptr;
      deleteSession = true;
      for (AsyncAction *a : slots)
        if (a)
          deleteSession = false;
    }
  }
  if (deleteAction)
    delete action;
  if (deleteSession)
    delete this;
}

void NySession::free()
{
  {
    Guard g(lock);
    for (AsyncAction *a : slots)
      if (a && a->running())
      {
        NyDebug::out("Action %d is active, stop it", int(a->kind));
        a->stop();
      }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(freeWaitMs.load());
  for (;;)
  {
    bool active = false;
    {
      Guard g(lock);
      for (AsyncAction *&a : slots)
      {
        if (!a)
          continue;
        if (a->running() || a->waited)
        {
          NyDebug::out("Action %d is still active, waiting more", int(a->kind));
          active = true;
          continue;
        }
        delete a;
        a = nullptr;
      }
      if (active && std::chrono::steady_clock::now() >= deadline)
      {
        // Waiting on would hang the caller on a request that ignores its stop; the actions
        // still running delete themselves and the session when they end.
        NyDebug::out("Session freed with actions still active");
        freed = true;
        return;
      }
    }
    if (!active)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  delete this;
}

// ---- actions

NySession::AsyncAction::AsyncAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb) :
  session(session), kind(kind), msg(msg), cb(cb)
{
  doneEvent.set();
}

NySession::AsyncAction::~AsyncAction() = default;

void NySession::AsyncAction::done(Nyvora2Status st, const void *res)
{
  status = st;
  result = res;
  if (cb)
    cb->onResult(msg, this, st, res);
  else if (dropUnreceived && res)
  {
    dropResult(res);
    result = nullptr;
  }
}

void NySession::AsyncAction::finish() { session.actionFinished(this); }

void NySession::AsyncHttpAction::stop()
{
  stopped = true;
  if (void *h = request.load())
    NyHttp::self()->cancel(h);
}

bool NySession::AsyncHttpAction::started(void *handle)
{
  void *none = nullptr;
  request.compare_exchange_strong(none, handle);
  return handle != nullptr;
}

bool NySession::AsyncHttpAction::onHttpStart(const std::string &) { return true; }

void NySession::AsyncHttpAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  done(ny_json_answer_status(data), nullptr);
}

void NySession::AsyncHttpAction::onHttpError(const std::string &, int code) { done(ny_transport_status(code), nullptr); }

void NySession::AsyncHttpAction::onHttpProgress(const std::string &, int) {}

void NySession::AsyncHttpAction::onHttpEnd(const std::string &)
{
  request = nullptr;
  finish();
}

NySession::FailbackAction::FailbackAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb) :
  AsyncHttpAction(session, kind, msg, cb),
  failbackEnabled(kind == CHECK_VERSION || kind == GET_VERSION ? session.flag(&NySession::nypmasterFailbackEnabled)
                  // A purchase or a tag is never sent twice: it may have reached the service already.
                  : kind == STOKEN_LOGIN || kind == ORCHID_LOGIN || kind == SSO_STOKEN_LOGIN || kind == XBOX_LOGIN ||
                        kind == TAG_USER || kind == ORCHID_BUY_GOLD
                    ? false
                    : session.flag(&NySession::failbackEnabled)),
  failbackAddress(session.field(kind == CHECK_VERSION || kind == GET_VERSION ? &NySession::nypmasterFailbackAddress
                                                                            : &NySession::failbackAddress))
{
}

std::string NySession::FailbackAction::getFailbackUrl(const std::string &path, const std::string &address)
{
  NyUrl u(address);
  u.setProto("https");
  u.append(path);
  return u.str();
}

bool NySession::FailbackAction::reachFailure(int code)
{
  return code == CURLE_URL_MALFORMAT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_OPERATION_TIMEDOUT;
}

void NySession::FailbackAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &)
{
  failbackInProgress = false;
}

void NySession::FailbackAction::onHttpError(const std::string &, int code)
{
  if (code == CURLE_ABORTED_BY_CALLBACK || stopped)
  {
    failbackInProgress = false;
    done(code == CURLE_ABORTED_BY_CALLBACK ? NYVORA2_ERROR : ny_transport_status(code), nullptr);
    return;
  }
  if (!failbackInProgress && failbackEnabled && !failbackAddress.empty() && reachFailure(code))
  {
    NyDebug::out("Couldn't work with %s, doing failback call", path.c_str());
    failbackInProgress = true;
    const std::string url = getFailbackUrl(path, failbackAddress);
    NyHttp *http = NyHttp::self();
    ++openRequests;
    void *h = !form.empty() ? http->post(url, form, this)
              : usePost     ? http->post(url, fields, this)
                            : http->get(url, fields, this);
    if (h)
    {
      request = h;
      return;
    }
    --openRequests;
    failbackInProgress = false;
    done(NYVORA2_ERROR, nullptr);
    return;
  }
  failbackInProgress = false;
  done(ny_transport_status(code), nullptr);
}

void NySession::FailbackAction::onHttpEnd(const std::string &url)
{
  if (--openRequests > 0)
    return; // the other request ends the action
  AsyncHttpAction::onHttpEnd(url);
}

NySession::CommonLoginAction::CommonLoginAction(NySession &session, ActionId kind, Nyvora2Msg msg, INyvora2Cb *cb) :
  FailbackAction(session, kind, msg, cb), checkRestrictedTag(kind == LOGIN || kind == TWO_STEP_LOGIN)
{
}

void NySession::CommonLoginAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  done(parseServerAnswer(data), nullptr);
}

Nyvora2Status NySession::CommonLoginAction::onErrorStatus(const NyParserVal &json, Nyvora2Status st)
{
  if (st == NYVORA2_FROZEN && json.at("error").s().find("Account bruteforce") != std::string::npos)
    return NYVORA2_BRUTEFORCE;
  return st;
}

Nyvora2Status NySession::CommonLoginAction::parseServerAnswer(const std::vector<uint8_t> &data)
{
  NyJson json;
  if (!json.decode(data))
    return NYVORA2_ERROR;
  const NyParserVal &a = json.root;
  Nyvora2Status st = ny_json_answer_status(a);
  if (st != NYVORA2_OK)
    return onErrorStatus(a, st);
  const std::string tagsText = a.at("tags").s();
  if (checkRestrictedTag && NyStr::explodeSet(tagsText, ',').count("psnrestricted"))
    return NYVORA2_PSN_RESTRICTED;
  session.onLogin(a.at("login").s(), a.at("nick").s(), a.at("user_id").s(), a.at("token").s(), a.at("jwt").s(),
    tagsText, a.at("lang").s(), a.at("token_exp").i());
  onOkStatus(a);
  return NYVORA2_OK;
}

// ---- factories

INyvora2Session *nyvora2_create_session(const char *id)
{
  if (id && *id)
  {
    NyHttp *http = NyHttp::self();
    Guard s(http->settingsLock);
    http->userAgentSuffix = id;
  }
  return new NySession(0, NySession::defaultHosts());
}

INyvora2Session *nyvora2_create_app_session(const char *, uint32_t appId)
{
  return new NySession(appId, NySession::defaultHosts());
}

void nyvora2_shutdown_http() { NyHttp::destroySelf(); }
