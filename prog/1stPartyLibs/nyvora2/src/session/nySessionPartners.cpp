// Logins with identities that a partner platform has proven, and account links.
#include "nySession.h"
#include "nySessionArgs.h"

#include "nySessionResults.h"
#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>

#include <cstdio>
#include <mutex>

typedef std::lock_guard<NyCriticalSection> Guard;

namespace
{
using nysession::given;
using nysession::text;

// The format must take exactly one long long, as "%lld" does; narrower arguments are widened by
// the parameter. fmt("%lld", 25) gives "25", and the longest value, 20 characters with its sign,
// fits the buffer.
std::string fmt(const char *f, long long v)
{
  char buf[32];
  snprintf(buf, sizeof(buf), f, v);
  return buf;
}

// Adds happ_id only, and nothing at all for zero. It must leave app_id alone, because the Steam
// and pxl logins use that key for an id supplied by their caller.
void addAppId(NyHttp::StrMap &fields, uint32_t appId)
{
  if (appId)
    fields["happ_id"] = fmt("%lld", appId);
}

void addAppId(NyFormData &form, uint32_t appId)
{
  if (appId)
    form["happ_id"] = fmt("%lld", appId);
}

// Copies by length and not as a C string, so zero bytes inside a ticket survive. The copy also
// frees an async caller from keeping its buffer alive. A null pointer or a zero size gives an
// empty string.
std::string ticketBytes(const void *ticket, uint32_t size)
{
  return ticket && size ? std::string(static_cast<const char *>(ticket), size) : std::string();
}
} // namespace

// Takes the same lock under which PsnLoginAction::run reads its timeouts, because an answer may be
// handled while another thread uses the session.
void NySession::onPsnLogin(bool plus)
{
  Guard g(lock);
  psnPlusStatus = plus;
}

void NySession::onNswitchLogin(int code, const std::string &message)
{
  // Code and message change under one lock, so a reader that also holds it can't see the code of
  // one login with the message of another.
  Guard g(lock);
  nswitchEshopErrorCode = code;
  nswitchEshopErrorMessage = message;
}

void NySession::onOrchidZoneId(uint32_t id)
{
  Guard g(lock);
  orchidZoneId = id;
}

void NySession::onOrchidAppData(const std::string &data)
{
  Guard g(lock);
  orchidAppData = data;
}

// Sends the first request from what run() has prepared, so form, fields and headers must be filled
// before the call. Like postFields, it sets the event itself when nothing could be started.
bool NySession::FailbackAction::postFirst(const std::string &url)
{
  usePost = true;
  NyHttp *http = NyHttp::self();
  // A nonempty form wins and the fields are then not sent, so an action must fill just one of
  // them. The Steam actions use the form, the others that come through here use the fields.
  void *h = !form.empty() ? http->post(url, form, headers, this) : http->post(url, fields, headers, this);
  if (started(h))
    return true;
  doneEvent.set();
  return false;
}

// ---- actions

bool NySession::PsnLoginAction::run(const std::string &code, const std::string &game, int issuer,
  const std::string &lang)
{
  doneEvent.reset();
  path = "/login_psn.php";
  fields = {{"code", code}, {"game", game}, {"issuer", fmt("%lld", issuer)}, {"lang", lang}};
  addAppId(fields, session.appId);
  int connect, total;
  {
    // Both timeouts are copied together under the lock, and the scope ends before the request
    // starts, so the lock isn't held during network work.
    Guard g(session.lock);
    connect = session.psnConnectTimeout;
    total = session.psnTimeout;
  }
  usePost = true;
  // Goes past postFirst because this request needs its own timeouts. That is why usePost and the
  // event on a failed start are handled here as well.
  if (started(NyHttp::self()->postTimeout(session.field(&NySession::psnLoginUrl), fields, uint32_t(connect),
        uint32_t(total), this)))
    return true;
  doneEvent.set();
  return false;
}

// Keeps the psn_plus flag of the answer in the session.
void NySession::PsnLoginAction::onOkStatus(const NyParserVal &json) { session.onPsnLogin(json.at("psn_plus").b()); }

bool NySession::SteamLoginAction::run(bool sendToken, const std::string &ticket, int steamAppId,
  const std::string &nick, const std::string &lang, bool known)
{
  doneEvent.reset();
  path = "/login_steam.php";
  // The key is present either way; without sendToken its value is empty, so the login rests on the
  // ticket alone.
  form["token"] = sendToken ? session.field(&NySession::token) : std::string();
  form["code"] = ticket;
  // This is the caller's Steam app id. The session's own app id goes separately into happ_id, so
  // with 480 here and a session id of 1234 the form has app_id=480 and happ_id=1234.
  form["app_id"] = fmt("%lld", steamAppId);
  form["lang"] = lang;
  form["nick"] = nick;
  addAppId(form, session.appId);
  // Sent only when true; false is expressed by leaving the field out, not by "0".
  if (known)
    form["known"] = "1";
  return postFirst(session.field(&NySession::steamLoginUrl));
}

// Always sends the session's token, since the answer concerns the account that is already logged
// in. No happ_id is added here.
bool NySession::SteamLinkTokenAction::run(const std::string &ticket, int steamAppId)
{
  doneEvent.reset();
  path = "/steam_link.php";
  form["token"] = session.field(&NySession::token);
  form["code"] = ticket;
  form["app_id"] = fmt("%lld", steamAppId);
  return postFirst(session.field(&NySession::steamLinkUrl));
}

// Succeeds only with a nonempty token in the answer. Unreadable data and a missing token give
// NYVORA2_ERROR, while a failing status is passed on unchanged.
void NySession::SteamLinkTokenAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  NyJson json;
  if (!json.decode(data))
  {
    done(NYVORA2_ERROR, nullptr);
    return;
  }
  Nyvora2Status st = ny_json_answer_status(json.root);
  if (st != NYVORA2_OK)
  {
    done(st, nullptr);
    return;
  }
  const std::string t = json.root.at("token").s();
  if (t.empty())
    done(NYVORA2_ERROR, nullptr);
  else
    done(NYVORA2_OK, static_cast<INyvora2String *>(new NySessionString(t)));
}

// Reverses the cast made in onHttpResponse, so the stored pointer must be an INyvora2String *.
void NySession::SteamLinkTokenAction::dropResult(const void *r)
{
  const_cast<INyvora2String *>(static_cast<const INyvora2String *>(r))->free();
}

bool NySession::PxlLoginAction::run(const std::string &pxlId, const std::string &pxlToken,
  const std::string &appIdText, const std::string &game)
{
  doneEvent.reset();
  path = "/login_pxl.php";
  // app_id is text from the caller and is sent as it came; addAppId puts the session's number
  // beside it under happ_id.
  fields = {{"pxl_id", pxlId}, {"pxl_token", pxlToken}, {"app_id", appIdText}, {"game", game}};
  addAppId(fields, session.appId);
  return postFirst(session.field(&NySession::pxlLoginUrl));
}

bool NySession::XboxLoginAction::run(const std::string &xboxToken, const std::string &game)
{
  doneEvent.reset();
  path = "/login_live.php";
  fields = {{"game", game}};
  addAppId(fields, session.appId);
  // The Xbox token travels in a header and not among the fields. It has to be set before
  // postFirst, which passes the headers on.
  headers = {{"xbl-authz-actor-10", xboxToken}};
  return postFirst(session.field(&NySession::xboxLoginUrl));
}

// Links an Xbox identity to the account named by login and does not log in. The request is built
// in local maps and posted directly, so a failed start is signalled here and not by postFirst.
bool NySession::XboxLinkAction::run(const std::string &login, const std::string &xboxToken, const std::string &game)
{
  doneEvent.reset();
  NyHttp::StrMap fields{{"game", game}, {"login", login}};
  NyHttp::StrMap headers{{"xbl-authz-actor-10", xboxToken}};
  if (started(NyHttp::self()->post(session.field(&NySession::xboxLinkUrl), fields, headers, this)))
    return true;
  doneEvent.set();
  return false;
}

bool NySession::NSwitchLoginAction::run(const std::string &idToken, const std::string &nick, const std::string &game)
{
  doneEvent.reset();
  path = "/login_nintendo.php";
  // The language is fixed, as the nswitch entry points take none from the caller.
  fields = {{"game", game}, {"nick", nick}, {"lang", "en-US"}};
  addAppId(fields, session.appId);
  // The scheme name and its space are part of the value: the token abc is sent as "Bearer abc".
  headers = {{"Authorization", "Bearer " + idToken}};
  return postFirst(session.field(&NySession::nintendoLoginUrl));
}

// Stores the shop's error code and message from the login answer in the session, where they
// replace those of the previous login.
void NySession::NSwitchLoginAction::onOkStatus(const NyParserVal &json)
{
  session.onNswitchLogin(int(json.at("eshop_error").i()), json.at("eshop_msg").s());
}

bool NySession::EpicLoginAction::run(const std::string &epicToken, const std::string &game)
{
  doneEvent.reset();
  path = "/login_epic.php";
  fields = {{"epic_token", epicToken}, {"game", game}};
  addAppId(fields, session.appId);
  return postFirst(session.field(&NySession::epicLoginUrl));
}

bool NySession::OrchidLoginAction::run()
{
  // Nothing to send: it fails on the caller's thread, and the failure is reported first.
  doneEvent.reset();
  done(NYVORA2_ERROR, nullptr);
  doneEvent.set();
  return false;
}

// ---- entry points

Nyvora2Status NySession::psnLoginSync(const char *code, const char *game, int issuer, const char *lang)
{
  // Code and game are required, while lang is passed on without a check.
  if (!given(code) || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, PsnLoginAction, PSN_LOGIN>(nullptr, nullptr, text(code), text(game), issuer, text(lang));
}

Nyvora2Status NySession::psnLoginAsync(const char *code, const char *game, int issuer, const char *lang,
  Nyvora2AsyncCall *call)
{
  if (!given(code) || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, PsnLoginAction, PSN_LOGIN>(call, nullptr, text(code), text(game), issuer, text(lang));
}

Nyvora2Status NySession::steamLoginSync(bool sendToken, const void *ticket, uint32_t size, int steamAppId,
  const char *nick_, const char *lang, bool known)
{
  // The ticket is binary, so it is tested by pointer and size and not as text. Nick and language
  // are required here, unlike lang in the PSN login.
  if (!ticket || !size || !given(nick_) || !given(lang))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, SteamLoginAction, STEAM_LOGIN>(nullptr, nullptr, sendToken, ticketBytes(ticket, size),
    steamAppId, text(nick_), text(lang), known);
}

Nyvora2Status NySession::steamLoginAsync(bool sendToken, const void *ticket, uint32_t size, int steamAppId,
  const char *nick_, const char *lang, bool known, Nyvora2AsyncCall *call)
{
  if (!ticket || !size || !given(nick_) || !given(lang) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, SteamLoginAction, STEAM_LOGIN>(call, nullptr, sendToken, ticketBytes(ticket, size),
    steamAppId, text(nick_), text(lang), known);
}

Nyvora2Status NySession::getSteamLinkTokenSync(const void *ticket, uint32_t size, int steamAppId,
  INyvora2String **linkToken)
{
  if (!linkToken)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st =
    doAction<true, SteamLinkTokenAction, STEAM_LINK_TOKEN>(nullptr, &res, ticketBytes(ticket, size), steamAppId);
  // The output is set only on success. The caller then holds the string and ends it with free().
  if (st == NYVORA2_OK)
    *linkToken = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getSteamLinkTokenAsync(const void *ticket, uint32_t size, int steamAppId,
  Nyvora2AsyncCall *call)
{
  // The link token is handed out only through the descriptor, so a call without one is refused.
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, SteamLinkTokenAction, STEAM_LINK_TOKEN>(call, nullptr, ticketBytes(ticket, size), steamAppId);
}

// The first argument has no name and no effect; either value gives the same request.
Nyvora2Status NySession::pxlLoginSync(bool, const char *pxlId, const char *pxlToken, const char *appIdText,
  const char *game)
{
  if (!given(pxlId) || !given(pxlToken) || !given(appIdText) || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, PxlLoginAction, PXL_LOGIN>(nullptr, nullptr, text(pxlId), text(pxlToken), text(appIdText),
    text(game));
}

Nyvora2Status NySession::pxlLoginAsync(bool, const char *pxlId, const char *pxlToken, const char *appIdText,
  const char *game, Nyvora2AsyncCall *call)
{
  if (!given(pxlId) || !given(pxlToken) || !given(appIdText) || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, PxlLoginAction, PXL_LOGIN>(call, nullptr, text(pxlId), text(pxlToken), text(appIdText),
    text(game));
}

Nyvora2Status NySession::xboxLoginSync(const char *xboxToken, const char *game)
{
  // The token is tested only for null, so an empty one still reaches the server, whereas the game
  // must pass given().
  if (!xboxToken || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, XboxLoginAction, XBOX_LOGIN>(nullptr, nullptr, text(xboxToken), text(game));
}

Nyvora2Status NySession::xboxLoginAsync(const char *xboxToken, const char *game, Nyvora2AsyncCall *call)
{
  if (!xboxToken || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, XboxLoginAction, XBOX_LOGIN>(call, nullptr, text(xboxToken), text(game));
}

Nyvora2Status NySession::linkXboxSync(const char *login_, const char *xboxToken, const char *game)
{
  // Login and game must pass given(), but the token is again tested only for null.
  if (!given(login_) || !xboxToken || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, XboxLinkAction, XBOX_LINK>(nullptr, nullptr, text(login_), text(xboxToken), text(game));
}

Nyvora2Status NySession::linkXboxAsync(const char *login_, const char *xboxToken, const char *game,
  Nyvora2AsyncCall *call)
{
  if (!given(login_) || !xboxToken || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, XboxLinkAction, XBOX_LINK>(call, nullptr, text(login_), text(xboxToken), text(game));
}

Nyvora2Status NySession::nswitchLoginSync(const char *idToken, const char *nick_, const char *game)
{
  // Both the token and the nick may be empty but not null.
  if (!idToken || !nick_ || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, NSwitchLoginAction, NSWITCH_LOGIN>(nullptr, nullptr, text(idToken), text(nick_), text(game));
}

Nyvora2Status NySession::nswitchLoginAsync(const char *idToken, const char *nick_, const char *game,
  Nyvora2AsyncCall *call)
{
  if (!idToken || !nick_ || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, NSwitchLoginAction, NSWITCH_LOGIN>(call, nullptr, text(idToken), text(nick_), text(game));
}

Nyvora2Status NySession::epicLoginSync(const char *epicToken, const char *game)
{
  // Here the token must pass given(), a stricter test than the null check of the Xbox and nswitch
  // logins.
  if (!given(epicToken) || !given(game))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, EpicLoginAction, EPIC_LOGIN>(nullptr, nullptr, text(epicToken), text(game));
}

Nyvora2Status NySession::epicLoginAsync(const char *epicToken, const char *game, Nyvora2AsyncCall *call)
{
  if (!given(epicToken) || !given(game) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, EpicLoginAction, EPIC_LOGIN>(call, nullptr, text(epicToken), text(game));
}

Nyvora2Status NySession::orchidLoginSync() { return doAction<false, OrchidLoginAction, ORCHID_LOGIN>(nullptr, nullptr); }

Nyvora2Status NySession::orchidLoginAsync(Nyvora2AsyncCall *call)
{
  // A null descriptor isn't refused, because the action sends nothing and fails at once, so there
  // is no long wait to guard against.
  return doAction<false, OrchidLoginAction, ORCHID_LOGIN>(call, nullptr);
}
