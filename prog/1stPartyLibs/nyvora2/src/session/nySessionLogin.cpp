// Own-account logins, the two-step branch and the user's tokens.
#include "nySession.h"
#include "nySessionArgs.h"

#include "nySessionResults.h"
#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>
#include <nyvora2/nySystem.h>

#include <cstdio>

namespace
{
using nysession::given;
using nysession::text;

// A nonzero id is sent under both names, so 1234 gives happ_id=1234 and app_id=1234. Zero sends
// neither and puts nojwt=1 in their place.
void appFields(NyHttp::StrMap &fields, uint32_t appId)
{
  if (appId)
  {
    // The largest id, 4294967295, has ten digits and needs eleven bytes with the terminator, so it
    // is never cut.
    char buf[16];
    snprintf(buf, sizeof(buf), "%u", appId);
    fields["happ_id"] = buf;
    fields["app_id"] = buf;
  }
  else
    fields["nojwt"] = std::string("1"); // a literal assigned here trips GCC 12's -Wrestrict at -O3
}

// Results travel as const void *, which loses their type. The cast back is right only because the
// actions convert a new NySessionString to INyvora2String * before passing it to done(); a result
// stored as another pointer type must not come here.
void freeString(const void *r) { const_cast<INyvora2String *>(static_cast<const INyvora2String *>(r))->free(); }
} // namespace

// True means the request is under way and its answer will finish the action. If it can't start, no
// answer will come, so the event is set here to keep a waiter from hanging on the reset that run()
// made.
bool NySession::FailbackAction::postFields(const std::string &url)
{
  usePost = true;
  if (started(NyHttp::self()->post(url, fields, this)))
    return true;
  doneEvent.set();
  return false;
}

// ---- logins

bool NySession::LoginAction::run(const std::string &login, const std::string &password, bool client,
  const std::string &gameId)
{
  // The reset has to come before the post: postFields sets the event when the request doesn't
  // start, and a later reset would wipe that signal out.
  doneEvent.reset();
  path = "/login.php";
  // The assignment replaces the whole map, so nothing of an earlier run is sent again. Optional
  // fields must be added after it.
  fields = {{"login", login}, {"password", password}, {"v", "2"}};
  if (!gameId.empty())
    fields["game_id"] = gameId;
  appFields(fields, session.appId);
  // The system id goes under exactly one of two keys, and the choice of key is what tells the
  // server the value of client.
  fields[client ? "client" : "declient"] = NySystem::getSystemId();
  // Empty ids and false flags replace the two-step data of an earlier attempt before this one is
  // sent. After the post it could overwrite what a quick 2STEP answer has just delivered.
  session.onTwoStepResponse("", "", false, false, false);
  return postFields(session.field(&NySession::loginUrl));
}

// Picks out the two-step case before the common parsing. Only a decodable answer whose status is
// "2STEP" ends here; everything else, including data that is not JSON, goes on unchanged as raw
// bytes to CommonLoginAction.
Nyvora2Status NySession::LoginAction::parseServerAnswer(const std::vector<uint8_t> &data)
{
  NyJson json;
  if (json.decode(data) && json.root.at("status").s() == "2STEP")
  {
    const NyParserVal &a = json.root;
    // The ids must reach the session before the status is returned, because GetTwoStepCodeAction,
    // the usual next step, can't run without them.
    session.onTwoStepResponse(a.at("requestId").s(), a.at("userId").s(), a.at("hasHdPass").b(),
      a.at("hasTwoStepEmail").b(), a.at("hasKXR").b());
    return NYVORA2_TWO_STEP;
  }
  return CommonLoginAction::parseServerAnswer(data);
}

// Repeats the login at the same address with the code added as "2step". Unlike LoginAction it
// sends no "v" or game_id, and it doesn't clear the two-step ids held by the session.
bool NySession::TwoStepLoginAction::run(const std::string &login, const std::string &password,
  const std::string &code, bool client)
{
  doneEvent.reset();
  path = "/login.php";
  fields = {{"login", login}, {"password", password}, {"2step", code}};
  appFields(fields, session.appId);
  fields[client ? "client" : "declient"] = NySystem::getSystemId();
  return postFields(session.field(&NySession::loginUrl));
}

// Logs in with a token supplied by the caller. RenewTokenAction posts to the same address but
// takes the session's own token and handles the answer itself.
bool NySession::TokenLoginAction::run(const std::string &token)
{
  doneEvent.reset();
  path = "/login_token.php";
  fields = {{"token", token}};
  return postFields(session.field(&NySession::tokenLoginUrl));
}

bool NySession::StokenLoginAction::run(const std::string &stoken)
{
  doneEvent.reset();
  fields = {{"stoken", stoken}};
  return postFields(session.field(&NySession::stokenLoginUrl));
}

bool NySession::SsoStokenLoginAction::run(const std::string &stoken)
{
  doneEvent.reset();
  // The format field and the separate address are what set this request apart from the plain
  // stoken login.
  fields = {{"stoken", stoken}, {"format", "auth"}};
  return postFields(session.field(&NySession::ssoStokenLoginUrl));
}

// ---- tokens

bool NySession::RenewTokenAction::run()
{
  doneEvent.reset();
  path = "/login_token.php";
  fields = {{"token", session.field(&NySession::token)}};
  return postFields(session.field(&NySession::tokenLoginUrl));
}

// Ends a renewal with a status and no result object; the new token goes straight into the session.
void NySession::RenewTokenAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  // Cleared before the decoding, so that the early return for unreadable data leaves it cleared
  // too.
  failbackInProgress = false;
  NyJson json;
  if (!json.decode(data))
  {
    done(NYVORA2_ERROR, nullptr);
    return;
  }
  Nyvora2Status st = ny_json_answer_status(json.root);
  // The session gets the new token and its expiry before done() reports success, so whoever is
  // told of the success can already use them. On any other status onNewToken isn't called.
  if (st == NYVORA2_OK)
    session.onNewToken(json.root.at("token").s(), json.root.at("token_exp").i());
  done(st, nullptr);
}

// Works only after a login was answered with 2STEP, which supplies both ids.
bool NySession::GetTwoStepCodeAction::run()
{
  doneEvent.reset();
  const std::string requestId = session.field(&NySession::twoStepRequestId);
  const std::string userId = session.field(&NySession::twoStepUserId);
  // With either id missing nothing is sent, and the event is set because no answer will follow.
  if (requestId.empty() || userId.empty())
  {
    doneEvent.set();
    return false;
  }
  NyHttp::StrMap q{{"requestId", requestId}, {"userId", userId}};
  if (started(NyHttp::self()->getTimeout(session.field(&NySession::twoStepCodeUrl), q, 60, 60, 60, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::GetTwoStepCodeAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  NyJson json;
  // The presence of "Message" decides here, not a status field, and an empty message still counts
  // as success. TokenTextAction is stricter and turns an empty value into an error.
  if (json.decode(data) && json.root.in("Message"))
    done(NYVORA2_OK, static_cast<INyvora2String *>(new NySessionString(json.root.at("Message").s())));
  else
    done(NYVORA2_ERROR, nullptr);
}

void NySession::GetTwoStepCodeAction::dropResult(const void *r) { freeString(r); }

// Sends the session's token to the given address. Together with the key that onHttpResponse reads,
// this lets one pair of methods serve requests that differ only in address and answer field.
bool NySession::TokenTextAction::post(const std::string &url)
{
  doneEvent.reset();
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}};
  if (started(NyHttp::self()->post(url, fields, this)))
    return true;
  doneEvent.set();
  return false;
}

// Success always carries a nonempty string. Unreadable data and an empty value both end as
// NYVORA2_ERROR, while a failing status from the server is passed on as it is.
void NySession::TokenTextAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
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
  const std::string value = json.root.at(key).s();
  if (value.empty())
    done(NYVORA2_ERROR, nullptr);
  else
    done(NYVORA2_OK, static_cast<INyvora2String *>(new NySessionString(value)));
}

void NySession::TokenTextAction::dropResult(const void *r) { freeString(r); }

// ---- entry points

Nyvora2Status NySession::loginSync(const char *login, const char *password, bool client, const char *gameId)
{
  // gameId is not required: LoginAction::run leaves game_id out when its text is empty.
  if (!given(login) || !given(password))
    return NYVORA2_WRONG_ARGS;
  // The first argument is the async descriptor, and null makes the call block. The second is where
  // a result object would be stored; a login hands out none, as its data goes into the session.
  return doAction<false, LoginAction, LOGIN>(nullptr, nullptr, text(login), text(password), client, text(gameId));
}

Nyvora2Status NySession::loginAsync(const char *login, const char *password, bool client, Nyvora2AsyncCall *call,
  const char *gameId)
{
  // A missing descriptor is refused, because passing null on to doAction would turn this into a
  // blocking call.
  if (!given(login) || !given(password) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, LoginAction, LOGIN>(call, nullptr, text(login), text(password), client, text(gameId));
}

Nyvora2Status NySession::twoStepLoginSync(const char *login, const char *password, const char *code, bool client)
{
  // The code is needed along with the login and password, since the second step sends all three
  // again.
  if (!given(login) || !given(password) || !given(code))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, TwoStepLoginAction, TWO_STEP_LOGIN>(nullptr, nullptr, text(login), text(password),
    text(code), client);
}

Nyvora2Status NySession::twoStepLoginAsync(const char *login, const char *password, const char *code, bool client,
  Nyvora2AsyncCall *call)
{
  if (!given(login) || !given(password) || !given(code) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, TwoStepLoginAction, TWO_STEP_LOGIN>(call, nullptr, text(login), text(password), text(code),
    client);
}

Nyvora2Status NySession::tokenLoginSync(const char *token_)
{
  if (!given(token_))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, TokenLoginAction, TOKEN_LOGIN>(nullptr, nullptr, text(token_));
}

Nyvora2Status NySession::tokenLoginAsync(const char *token_, Nyvora2AsyncCall *call)
{
  if (!given(token_) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, TokenLoginAction, TOKEN_LOGIN>(call, nullptr, text(token_));
}

Nyvora2Status NySession::stokenLoginSync(const char *stoken)
{
  if (!given(stoken))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, StokenLoginAction, STOKEN_LOGIN>(nullptr, nullptr, text(stoken));
}

Nyvora2Status NySession::stokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call)
{
  if (!given(stoken) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, StokenLoginAction, STOKEN_LOGIN>(call, nullptr, text(stoken));
}

Nyvora2Status NySession::ssoStokenLoginSync(const char *stoken)
{
  if (!given(stoken))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, SsoStokenLoginAction, SSO_STOKEN_LOGIN>(nullptr, nullptr, text(stoken));
}

Nyvora2Status NySession::ssoStokenLoginAsync(const char *stoken, Nyvora2AsyncCall *call)
{
  if (!given(stoken) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, SsoStokenLoginAction, SSO_STOKEN_LOGIN>(call, nullptr, text(stoken));
}

// No token is passed in, as the action reads the session's own when it runs.
Nyvora2Status NySession::renewUserTokenSync() { return doAction<true, RenewTokenAction, RENEW_TOKEN>(nullptr, nullptr); }

Nyvora2Status NySession::renewUserTokenAsync(Nyvora2AsyncCall *call)
{
  // Without a descriptor it blocks like the Sync form.
  return doAction<true, RenewTokenAction, RENEW_TOKEN>(call, nullptr);
}

Nyvora2Status NySession::getTwoStepCodeSync(INyvora2String **code)
{
  if (!code)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, GetTwoStepCodeAction, GET_TWO_STEP_CODE>(nullptr, &res);
  // Written only on success, so after any other status the caller's pointer keeps its old value
  // and must not be used. On success the caller holds the string and ends it with free().
  if (st == NYVORA2_OK)
    *code = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getTwoStepCodeAsync(Nyvora2AsyncCall *call)
{
  // Without a descriptor it blocks and the code text is not handed out.
  return doAction<false, GetTwoStepCodeAction, GET_TWO_STEP_CODE>(call, nullptr);
}

Nyvora2Status NySession::getUserStokenSync(INyvora2String **stoken)
{
  if (!stoken)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, GetStokenAction, GET_STOKEN>(nullptr, &res);
  // As with the two-step code, the output is touched only on success and is then the caller's to
  // free().
  if (st == NYVORA2_OK)
    *stoken = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getUserStokenAsync(Nyvora2AsyncCall *call)
{
  // Unlike renewUserTokenAsync, this doesn't fall back to blocking: the stoken is the whole point
  // of the call, and with no descriptor there would be no way to hand it out.
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, GetStokenAction, GET_STOKEN>(call, nullptr);
}

Nyvora2Status NySession::getSsoShortTokenSync(INyvora2String **shortToken)
{
  if (!shortToken)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, SsoGetShortTokenAction, SSO_GET_SHORT_TOKEN>(nullptr, &res);
  if (st == NYVORA2_OK)
    *shortToken = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}

Nyvora2Status NySession::getSsoShortTokenAsync(Nyvora2AsyncCall *call)
{
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, SsoGetShortTokenAction, SSO_GET_SHORT_TOKEN>(call, nullptr);
}
