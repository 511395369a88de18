// Signed-in web addresses and the logged-in user's record.
#include "nySession.h"
#include "nySessionArgs.h"

#include "nySessionResults.h"
#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>
#include <nyvora2/nyUrl.h>

#include <cctype>
#include <mutex>

typedef std::lock_guard<NyCriticalSection> Guard;

namespace
{
using nysession::given;
using nysession::text;

std::string lower(std::string s)
{
  for (char &c : s)
    c = char(tolower((unsigned char)c));
  return s;
}

void freeString(const void *r) { const_cast<INyvora2String *>(static_cast<const INyvora2String *>(r))->free(); }

// The text of one answer key, with the JSON status first.
Nyvora2Status answerText(const std::vector<uint8_t> &data, const char *key, std::string &value)
{
  NyJson json;
  if (!json.decode(data))
    return NYVORA2_ERROR;
  Nyvora2Status st = ny_json_answer_status(json.root);
  if (st != NYVORA2_OK)
    return st;
  value = json.root.at(key).s();
  return value.empty() ? NYVORA2_ERROR : NYVORA2_OK;
}
} // namespace

bool NySession::isServiceHost(const std::string &host) const
{
  const std::string h = lower(host);
  if (h.empty())
    return false;
  for (const std::string *known : {&hosts.account, &hosts.api, &hosts.master, &hosts.sso, &hosts.site, &hosts.purchase})
    if (lower(*known) == h)
      return true;
  // Endpoints moved by options count as well.
  Guard g(lock);
  for (const std::string *url : {&loginUrl, &tokenLoginUrl, &psnLoginUrl, &gameVersionUrl, &nypDownloadUrl,
         &userStokenUrl, &ssoShortTokenUrl, &stokenLoginUrl, &tagUserUrl, &steamLoginUrl, &steamLinkUrl,
         &orchidBuyGoldUrl, &orchidPaymentConfUrl, &pxlLoginUrl, &nypVersionCheckUrl, &twoStepCodeUrl,
         &ssoStokenLoginUrl, &xboxLoginUrl, &xboxLinkUrl, &nintendoLoginUrl, &epicLoginUrl, &purchaseCountUrl,
         &itemPurchaseUrl, &itemInfoUrl})
    if (!url->empty() && lower(NyUrl(*url).host()) == h)
      return true;
  return false;
}

// ---- logged URL

bool NySession::LoggedUrlAction::run(const std::string &target, const std::string &override_)
{
  doneEvent.reset();
  targetUrl = target;
  hostOverride = override_;
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}};
  if (started(NyHttp::self()->post(session.field(&NySession::userStokenUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

Nyvora2Status NySession::LoggedUrlAction::parseServerAnswer(const std::vector<uint8_t> &data,
  std::string &logged) const
{
  std::string stoken;
  Nyvora2Status st = answerText(data, "stoken", stoken);
  if (st != NYVORA2_OK)
    return st;
  const std::string query =
    "/nyvora/token_login.php?stoken=" + NyUrl::urlencode(stoken) + "&ret=" + NyUrl::urlencode(targetUrl);
  std::string host;
  if (!hostOverride.empty())
    host = hostOverride;
  else if (!NyUrl(targetUrl).proto().empty())
    host = NyUrl(targetUrl).host();
  // The one-time token signs in only on the services' own hosts; any other host gets the
  // main site, which forwards to the target after the sign-in.
  if (!host.empty() && !session.isServiceHost(host))
    host.clear();
  NyUrl base("https://" + session.serviceHosts().site);
  if (!host.empty())
    base.setHost(host);
  base.append(query);
  logged = base.str();
  return NYVORA2_OK;
}

void NySession::LoggedUrlAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  std::string logged;
  Nyvora2Status st = parseServerAnswer(data, logged);
  done(st, st == NYVORA2_OK ? static_cast<INyvora2String *>(new NySessionString(logged)) : nullptr);
}

void NySession::LoggedUrlAction::dropResult(const void *r) { freeString(r); }

bool NySession::SsoLoggedUrlAction::run(const std::string &target, const std::string &second,
  const std::string &service)
{
  doneEvent.reset();
  targetUrl = target;
  secondText = second;
  serviceName = service;
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}};
  if (started(NyHttp::self()->post(session.field(&NySession::ssoShortTokenUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

Nyvora2Status NySession::SsoLoggedUrlAction::parseServerAnswer(const std::vector<uint8_t> &data,
  std::string &logged) const
{
  std::string shortToken;
  Nyvora2Status st = answerText(data, "short_token", shortToken);
  if (st != NYVORA2_OK)
    return st;
  std::string query = "/loginByShortToken?short_token=" + NyUrl::urlencode(shortToken);
  if (!serviceName.empty() && serviceName != "any")
    query += "&service=" + NyUrl::urlencode(serviceName); // encoded: it must not add parameters of its own
  query += "&return_url=" + NyUrl::urlencode(targetUrl);
  NyUrl base("https://" + session.serviceHosts().sso + "/sso");
  base.append(query);
  logged = base.str();
  return NYVORA2_OK;
}

void NySession::SsoLoggedUrlAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  std::string logged;
  Nyvora2Status st = parseServerAnswer(data, logged);
  done(st, st == NYVORA2_OK ? static_cast<INyvora2String *>(new NySessionString(logged)) : nullptr);
}

void NySession::SsoLoggedUrlAction::dropResult(const void *r) { freeString(r); }

// ---- user record

bool NySession::BasicUserinfoAction::run()
{
  doneEvent.reset();
  std::string id, nick, token, tags;
  {
    Guard g(session.lock);
    id = session.userId;
    nick = session.nick;
    token = session.token;
    tags = session.tags;
  }
  done(NYVORA2_OK, static_cast<INyvora2UserInfo *>(new NyBasicUserInfo(id, nick, token, tags)));
  finish();
  return true;
}

void NySession::BasicUserinfoAction::dropResult(const void *r)
{
  const_cast<INyvora2UserInfo *>(static_cast<const INyvora2UserInfo *>(r))->free();
}

// ---- entry points

Nyvora2Status NySession::getLoggedUrlSync(const char *url, INyvora2String **logged, const char *hostOverride)
{
  if (!given(url) || !logged)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, LoggedUrlAction, LOGGED_URL>(nullptr, &res, text(url), text(hostOverride));
  if (st == NYVORA2_OK)
    *logged = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *hostOverride)
{
  if (!given(url) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, LoggedUrlAction, LOGGED_URL>(call, nullptr, text(url), text(hostOverride));
}

Nyvora2Status NySession::getSsoLoggedUrlSync(const char *url, INyvora2String **logged, const char *second,
  const char *service)
{
  if (!given(url) || !logged)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st =
    doAction<true, SsoLoggedUrlAction, SSO_LOGGED_URL>(nullptr, &res, text(url), text(second), text(service));
  if (st == NYVORA2_OK)
    *logged = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getSsoLoggedUrlAsync(const char *url, Nyvora2AsyncCall *call, const char *second,
  const char *service)
{
  if (!given(url) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, SsoLoggedUrlAction, SSO_LOGGED_URL>(call, nullptr, text(url), text(second), text(service));
}

Nyvora2Status NySession::getUserInfoSync(INyvora2UserInfo **info)
{
  if (!info)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, BasicUserinfoAction, USER_INFO>(nullptr, &res);
  if (st == NYVORA2_OK)
    *info = const_cast<INyvora2UserInfo *>(static_cast<const INyvora2UserInfo *>(res));
  return st;
}

Nyvora2Status NySession::getUserInfoAsync(Nyvora2AsyncCall *call)
{
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, BasicUserinfoAction, USER_INFO>(call, nullptr);
}

Nyvora2Status NySession::getBasicUserInfoSync(INyvora2UserInfo **info)
{
  if (!info)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, BasicUserinfoAction, BASIC_USER_INFO>(nullptr, &res);
  if (st == NYVORA2_OK)
    *info = const_cast<INyvora2UserInfo *>(static_cast<const INyvora2UserInfo *>(res));
  return st;
}

Nyvora2Status NySession::getBasicUserInfoAsync(Nyvora2AsyncCall *call)
{
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, BasicUserinfoAction, BASIC_USER_INFO>(call, nullptr);
}
