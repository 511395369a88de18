#include "sessionFixture.h"

#include <nyvora2/nySystem.h>

namespace
{
class Login : public Session
{
protected:
  void SetUp() override
  {
    Session::SetUp();
    s->setOptionStringSync(NYVORA2_OPT_LOGIN_URL, svcUrl("login").c_str());
    s->setOptionStringSync(NYVORA2_OPT_TOKEN_LOGIN_URL, svcUrl("renew").c_str());
    s->setOptionStringSync(NYVORA2_OPT_TWO_STEP_CODE_URL, svcUrl("code").c_str());
    s->setOptionStringSync(NYVORA2_OPT_USER_STOKEN_URL, svcUrl("stoken").c_str());
    s->setOptionStringSync(NYVORA2_OPT_STOKEN_LOGIN_URL, svcUrl("stokenlogin").c_str());
    s->setOptionStringSync(NYVORA2_OPT_SSO_STOKEN_LOGIN_URL, svcUrl("ssostoken").c_str());
    s->ssoShortTokenUrl = svcUrl("short");
    s->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, failbackTls().c_str());
  }
  std::string closedUrl(const char *path) const { return "http://127.0.0.1:" + std::to_string(closedPort()) + path; }
};
} // namespace

TEST_F(Login, PasswordLoginSendsItsFieldsSorted)
{
  const std::string id = NySystem::getSystemId();
  EXPECT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_OK);
  EXPECT_EQ(lastSvc("login"), form({{"client", id}, {"login", "ok"}, {"nojwt", "1"}, {"password", "pw"}, {"v", "2"}}));
  EXPECT_EQ(s->loginSync("ok", "pw", false, "g1"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("login"), form({{"declient", id}, {"game_id", "g1"}, {"login", "ok"}, {"nojwt", "1"},
                                {"password", "pw"}, {"v", "2"}}));
  EXPECT_EQ(s->loginSync("ok", "pw", false, ""), NYVORA2_OK);
  EXPECT_EQ(lastSvc("login").find("game_id"), std::string::npos);

  INyvora2Session *app = nyvora2_create_app_session("x", 7);
  app->setOptionStringSync(NYVORA2_OPT_LOGIN_URL, svcUrl("login").c_str());
  EXPECT_EQ(app->loginSync("ok", "pw", true, nullptr), NYVORA2_OK);
  EXPECT_EQ(lastSvc("login"),
    form({{"app_id", "7"}, {"client", id}, {"happ_id", "7"}, {"login", "ok"}, {"password", "pw"}, {"v", "2"}}));
  app->free();

  size_t before = svcLog("plain", "login").size();
  Nyvora2AsyncCall call{nullptr, nullptr};
  EXPECT_EQ(s->loginSync("ok", "", true, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->loginSync(nullptr, "pw", true, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->loginAsync("ok", "pw", true, nullptr, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->twoStepLoginSync("ok", "pw", "", true), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->tokenLoginAsync("t", nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->stokenLoginSync(""), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->ssoStokenLoginAsync(nullptr, &call), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(svcLog("plain", "login").size(), before);
}

TEST_F(Login, LoginAnswersAndWhatTheyStore)
{
  const struct
  {
    const char *login;
    Nyvora2Status st;
  } rows[] = {
    {"restricted", NYVORA2_PSN_RESTRICTED},
    {"bruteforce", NYVORA2_BRUTEFORCE},
    {"frozen", NYVORA2_FROZEN},
    {"lower", NYVORA2_ERROR},
    {"notjson", NYVORA2_ERROR},
    {"inuse", NYVORA2_ALREADY},
    {"2steperror", NYVORA2_TWO_STEP_ERROR},
    {"unknown", NYVORA2_ERROR},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(s->loginSync(r.login, "pw", true, nullptr), r.st) << r.login;
    EXPECT_EQ(s->getStateSync(), 0) << r.login; // nothing stored
  }
  int64_t t0 = time(nullptr);
  ASSERT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_OK);
  EXPECT_EQ(s->getStateSync(), 1);
  EXPECT_EQ(s->login, "user@x");
  EXPECT_EQ(s->nick, "Nick");
  EXPECT_EQ(s->userId, "42");
  EXPECT_EQ(s->token, "tok-ok");
  EXPECT_EQ(s->jwt, "jw");
  EXPECT_EQ(s->tags, "a,b");
  EXPECT_EQ(s->language, "en");
  EXPECT_EQ(s->getUserTokenLifeTime(), 3600);
  EXPECT_GE(s->getUserTokenExpirationTime(), t0 + 3600);
  // A failed login leaves the stored user alone.
  EXPECT_EQ(s->loginSync("frozen", "pw", true, nullptr), NYVORA2_FROZEN);
  EXPECT_EQ(s->nick, "Nick");
  // The restricted tag counts only for password logins.
  s->setOptionStringSync(NYVORA2_OPT_TOKEN_LOGIN_URL, svcUrl("tokenlogin").c_str());
  EXPECT_EQ(s->tokenLoginSync("restricted"), NYVORA2_OK);
  EXPECT_EQ(s->token, "rt");
  EXPECT_EQ(lastSvc("tokenlogin"), "token=restricted");
  EXPECT_EQ(s->stokenLoginSync("ok"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("stokenlogin"), "stoken=ok");
  EXPECT_EQ(s->ssoStokenLoginSync("ok"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("ssostoken"), "format=auth&stoken=ok");
}

TEST_F(Login, TwoStepSequence)
{
  ASSERT_EQ(s->loginSync("twostep", "pw", true, nullptr), NYVORA2_TWO_STEP);
  EXPECT_TRUE(s->isHasTwoStepRequest());
  EXPECT_TRUE(s->isHasHaldenPassTwoStepTypeSync());
  EXPECT_FALSE(s->isHasEmailTwoStepTypeSync());
  EXPECT_TRUE(s->isHasKXAssistantTwoStepTypeSync());
  INyvora2String *code = nullptr;
  ASSERT_EQ(s->getTwoStepCodeSync(&code), NYVORA2_OK);
  EXPECT_STREQ(code->string(), "Code sent");
  code->free();
  EXPECT_EQ(lastSvc("code"), "requestId=r9&userId=u7");
  // Without a descriptor the Async form blocks.
  EXPECT_EQ(s->getTwoStepCodeAsync(nullptr), NYVORA2_OK);

  ASSERT_EQ(s->twoStepLoginSync("ok", "pw", "123456", false), NYVORA2_OK);
  EXPECT_EQ(lastSvc("login"),
    form({{"2step", "123456"}, {"declient", NySystem::getSystemId()}, {"login", "ok"}, {"nojwt", "1"},
      {"password", "pw"}}));
  EXPECT_TRUE(s->isHasTwoStepRequest()); // kept until the next password login
  ASSERT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_OK);
  EXPECT_FALSE(s->isHasTwoStepRequest());
  size_t before = svcLog("plain", "code").size();
  code = nullptr;
  EXPECT_EQ(s->getTwoStepCodeSync(&code), NYVORA2_ERROR);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(svcLog("plain", "code").size(), before);
  // The next call of the kind is not refused as busy.
  EXPECT_EQ(s->getTwoStepCodeSync(&code), NYVORA2_ERROR);

  s->onTwoStepResponse("nomsg", "u", false, false, false);
  EXPECT_EQ(s->getTwoStepCodeSync(&code), NYVORA2_ERROR); // an answer without "Message"
  EXPECT_EQ(code, nullptr);
}

TEST_F(Login, TokenRenewalStokenAndShortToken)
{
  INyvora2String *str = nullptr;
  EXPECT_EQ(s->renewUserTokenSync(), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->renewUserTokenAsync(nullptr), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getUserStokenSync(&str), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getSsoShortTokenSync(&str), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(svcLog("plain", "renew").size(), 0u);

  ASSERT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_OK);
  int64_t t0 = time(nullptr);
  ASSERT_EQ(s->renewUserTokenSync(), NYVORA2_OK);
  EXPECT_EQ(lastSvc("renew"), "token=" + enc("tok-ok"));
  EXPECT_EQ(s->token, "tok-new");
  EXPECT_EQ(s->getUserTokenLifeTime(), 100);
  EXPECT_GE(s->getUserTokenExpirationTime(), t0 + 100);

  s->onNewToken("tok-ok", 0);
  ASSERT_EQ(s->getUserStokenSync(&str), NYVORA2_OK);
  EXPECT_STREQ(str->string(), "st-1");
  str->free();
  str = nullptr;
  ASSERT_EQ(s->getSsoShortTokenSync(&str), NYVORA2_OK);
  EXPECT_STREQ(str->string(), "sh-1");
  str->free();
  EXPECT_EQ(lastSvc("short"), "token=" + enc("tok-ok"));

  s->onNewToken("empty", 0);
  str = nullptr;
  EXPECT_EQ(s->getUserStokenSync(&str), NYVORA2_ERROR);
  EXPECT_EQ(str, nullptr);
  // A renewal answer "FROZEN" with the bruteforce text stays 11.
  s->onNewToken("bruteforce", 0);
  EXPECT_EQ(s->renewUserTokenSync(), NYVORA2_FROZEN);
  EXPECT_EQ(s->token, "bruteforce");
}

TEST_F(Login, FailbackRepeatsTheLoginOnlyWhenTheServiceIsUnreachable)
{
  s->setOptionStringSync(NYVORA2_OPT_LOGIN_URL, closedUrl("/login.php").c_str());
  log.clear();
  ASSERT_EQ(s->loginSync("ok", "s3cret-pw", true, nullptr), NYVORA2_OK);
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't work with /login.php, doing failback call"), lines.end());
  // Neither the password nor the tokens of the answer reach the log.
  for (const auto &l : lines)
  {
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    EXPECT_EQ(l.find("tok-ok"), std::string::npos) << l;
  }
  auto fb = svcLog("failbacktls", "login");
  ASSERT_FALSE(fb.empty());
  EXPECT_EQ(fb.back(), form({{"client", NySystem::getSystemId()}, {"login", "ok"}, {"nojwt", "1"},
                             {"password", "s3cret-pw"}, {"v", "2"}}));

  s->setOptionIntSync(NYVORA2_OPT_FAILBACK, 0);
  EXPECT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_ERROR);
  s->setOptionIntSync(NYVORA2_OPT_FAILBACK, 1);
  // The stoken login never fails back.
  s->setOptionStringSync(NYVORA2_OPT_STOKEN_LOGIN_URL, closedUrl("/login_stoken.php").c_str());
  EXPECT_EQ(s->stokenLoginSync("ok"), NYVORA2_ERROR);
  EXPECT_EQ(svcLog("failbacktls", "login").size(), fb.size());
  // An answer is an answer: no second try.
  s->setOptionStringSync(NYVORA2_OPT_LOGIN_URL, svcUrl("login").c_str());
  EXPECT_EQ(s->loginSync("frozen", "pw", true, nullptr), NYVORA2_FROZEN);
  EXPECT_EQ(svcLog("failbacktls", "login").size(), fb.size());
}

TEST_F(Login, OneLoginAtATime)
{
  Results first;
  Nyvora2AsyncCall call{&first, nullptr};
  ASSERT_EQ(s->loginAsync("slow", "pw", true, &call, nullptr), NYVORA2_OK);
  Results second;
  Nyvora2AsyncCall call2{&second, nullptr};
  EXPECT_EQ(s->loginAsync("ok", "pw", true, &call2, nullptr), NYVORA2_BUSY);
  std::thread other([&] { EXPECT_EQ(s->loginSync("ok", "pw", true, nullptr), NYVORA2_BUSY); });
  other.join();
  // Another kind is free meanwhile.
  EXPECT_EQ(s->tokenLoginSync("ok"), NYVORA2_OK);
  s->free();
  s = nullptr;
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.msg, NYVORA2_MSG_LOGIN);
  EXPECT_EQ(first.status, NYVORA2_ERROR);
  EXPECT_EQ(second.calls, 0);
}
