#include "sessionFixture.h"

namespace
{
class User : public Session
{
protected:
  void SetUp() override
  {
    Session::SetUp();
    s->setOptionStringSync(NYVORA2_OPT_USER_STOKEN_URL, svcUrl("stoken").c_str());
    s->ssoShortTokenUrl = svcUrl("short");
  }
  void login() { s->onLogin("me", "Nick", "42", "tok-ok", "jw", "autopay_pp,b", "en", 0); }
};
} // namespace

TEST_F(User, EverythingNeedsALogin)
{
  INyvora2String *str = nullptr;
  INyvora2UserInfo *info = nullptr;
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  // The servers live as long as the test program: only what this test adds counts.
  const size_t stokensBefore = svcLog("plain", "stoken").size();
  EXPECT_EQ(s->getLoggedUrlSync("x", &str, nullptr), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getLoggedUrlAsync("x", &call, nullptr), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getSsoLoggedUrlSync("x", &str, nullptr, nullptr), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getSsoLoggedUrlAsync("x", &call, nullptr, nullptr), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getUserInfoSync(&info), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->user()->getBasicUserInfoSync(&info), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getUserInfoAsync(&call), NYVORA2_NOT_LOGGED_IN);
  EXPECT_EQ(s->getLoggedUrlSync("", &str, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getUserInfoSync(nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(res.calls, 0);
  EXPECT_EQ(svcLog("plain", "stoken").size(), stokensBefore);
}

TEST_F(User, LoggedUrlSignsInOnlyOnTheServicesHosts)
{
  login();
  const std::string q = "/nyvora/token_login.php?stoken=st%2d1&ret=";
  const struct
  {
    const char *target, *override_;
    std::string expected;
  } rows[] = {
    {"shop/page 1", nullptr, "https://nyvora.net" + q + "shop%2fpage+1"},
    {"https://login.nyvora.net/a", nullptr, "https://login.nyvora.net" + q + "https%3a%2f%2flogin.nyvora.net%2fa"},
    {"https://login.nyvora.net/a", "api.nyvora.net", "https://api.nyvora.net" + q + "https%3a%2f%2flogin.nyvora.net%2fa"},
    {"https://login.nyvora.net/a", "", "https://login.nyvora.net" + q + "https%3a%2f%2flogin.nyvora.net%2fa"},
    // The one-time token never goes to another site.
    {"https://evil.example/x", nullptr, "https://nyvora.net" + q + "https%3a%2f%2fevil.example%2fx"},
    {"shop", "evil.example", "https://nyvora.net" + q + "shop"},
    {"shop", "LOGIN.nyvora.net", "https://LOGIN.nyvora.net" + q + "shop"},
  };
  for (const auto &r : rows)
  {
    INyvora2String *url = nullptr;
    ASSERT_EQ(s->getLoggedUrlSync(r.target, &url, r.override_), NYVORA2_OK) << r.target;
    EXPECT_EQ(std::string(url->string()), r.expected) << r.target;
    url->free();
  }
  EXPECT_EQ(lastSvc("stoken"), "token=" + enc("tok-ok"));

  for (const auto &[token, st] : {std::pair<const char *, Nyvora2Status>{"expired", NYVORA2_EXPIRED},
         {"empty", NYVORA2_ERROR}, {"unknown", NYVORA2_ERROR}})
  {
    s->onNewToken(token, 0);
    INyvora2String *url = nullptr;
    EXPECT_EQ(s->getLoggedUrlSync("x", &url, nullptr), st) << token;
    EXPECT_EQ(url, nullptr);
  }
}

TEST_F(User, SsoLoggedUrl)
{
  login();
  const std::string base = "https://sso.nyvora.net/sso/loginByShortToken?short_token=sh%2d1";
  const struct
  {
    const char *second, *service;
    std::string expected;
  } rows[] = {
    {nullptr, nullptr, base + "&return_url=a%2fb"},
    {"ignored", "any", base + "&return_url=a%2fb"},
    {nullptr, "Any", base + "&service=Any&return_url=a%2fb"},
    // Encoded, so that it cannot add parameters of its own.
    {nullptr, "a&b", base + "&service=a%26b&return_url=a%2fb"},
  };
  for (const auto &r : rows)
  {
    INyvora2String *url = nullptr;
    ASSERT_EQ(s->getSsoLoggedUrlSync("a/b", &url, r.second, r.service), NYVORA2_OK);
    EXPECT_EQ(std::string(url->string()), r.expected);
    url->free();
  }
  EXPECT_EQ(lastSvc("short"), "token=" + enc("tok-ok"));
}

TEST_F(User, UserRecordIsASnapshotForTheReceiver)
{
  login();
  INyvora2UserInfo *a = nullptr, *b = nullptr;
  ASSERT_EQ(s->getUserInfoSync(&a), NYVORA2_OK);
  ASSERT_EQ(s->user()->getBasicUserInfoSync(&b), NYVORA2_OK);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->getId(), 42);
  EXPECT_STREQ(a->getNick(), "Nick");
  EXPECT_STREQ(a->getToken(), "tok-ok");
  EXPECT_EQ(a->getPaymentMethods(), uint32_t(NYVORA2_PAY_PP | NYVORA2_PAY_HDN));
  INyvora2Strings *tags = a->getTags();
  ASSERT_EQ(tags->count(), 2u);
  EXPECT_STREQ(tags->get(0), "autopay_pp");
  tags->free();
  s->onNewToken("tok-2", 0);
  EXPECT_STREQ(a->getToken(), "tok-ok");
  a->free();
  EXPECT_STREQ(b->getNick(), "Nick");
  b->free();

  for (bool basic : {false, true})
  {
    Results res;
    Nyvora2AsyncCall call{&res, nullptr};
    ASSERT_EQ(basic ? s->getBasicUserInfoAsync(&call) : s->user()->getUserInfoAsync(&call), NYVORA2_OK);
    EXPECT_EQ(res.calls, 1); // before the call returned, on this thread
    EXPECT_EQ(res.thread, std::this_thread::get_id());
    EXPECT_EQ(res.msg, basic ? NYVORA2_MSG_BASIC_USER_INFO : NYVORA2_MSG_USER_INFO);
    EXPECT_EQ(res.handle, call.handle);
    auto *info = const_cast<INyvora2UserInfo *>(static_cast<const INyvora2UserInfo *>(res.result));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->getToken(), "tok-2");
    info->free();
  }
}
