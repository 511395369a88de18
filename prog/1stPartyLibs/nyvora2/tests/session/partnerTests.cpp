#include "sessionFixture.h"

namespace
{
class Partner : public Session
{
protected:
  void SetUp() override
  {
    Session::SetUp();
    s->setOptionStringSync(NYVORA2_OPT_PSN_LOGIN_URL, svcUrl("psn").c_str());
    s->setOptionStringSync(NYVORA2_OPT_STEAM_LOGIN_URL, svcUrl("steam").c_str());
    s->setOptionStringSync(NYVORA2_OPT_STEAM_LINK_URL, svcUrl("steamlink").c_str());
    s->setOptionStringSync(NYVORA2_OPT_PXL_LOGIN_URL, svcUrl("pxl").c_str());
    s->xboxLoginUrl = svcUrl("xbox");
    s->xboxLinkUrl = svcUrl("xboxlink");
    s->nintendoLoginUrl = svcUrl("nintendo");
    s->epicLoginUrl = svcUrl("epic");
  }
  bool sawHeader(const std::string &name, const std::string &line) const
  {
    auto l = svcLog("plain", name + ":headers");
    return std::find(l.begin(), l.end(), line) != l.end();
  }
};
} // namespace

TEST_F(Partner, PsnLoginFieldsAndThePlusFlag)
{
  EXPECT_FALSE(s->getPsnPlusStatusSync());
  const struct
  {
    const char *code;
    Nyvora2Status st;
    bool plus;
  } rows[] = {
    {"plus", NYVORA2_OK, true},
    {"psnunknown", NYVORA2_PSN_UNKNOWN, true}, // left as it was
    {"plusstr", NYVORA2_OK, false},
    {"plusint", NYVORA2_OK, true},
    {"ok", NYVORA2_OK, false},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(s->psnLoginSync(r.code, "g", 3, nullptr), r.st) << r.code;
    EXPECT_EQ(s->getPsnPlusStatusSync(), r.plus) << r.code;
    EXPECT_EQ(lastSvc("psn"), form({{"code", r.code}, {"game", "g"}, {"issuer", "3"}, {"lang", ""}}));
  }
  EXPECT_EQ(s->psnLoginSync("", "g", 3, "en"), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->psnLoginAsync("ok", "g", 3, "en", nullptr), NYVORA2_WRONG_ARGS);

  INyvora2Session *app = nyvora2_create_app_session(nullptr, 7);
  app->setOptionStringSync(NYVORA2_OPT_PSN_LOGIN_URL, svcUrl("psn").c_str());
  EXPECT_EQ(app->psnLoginSync("ok", "g", -1, "de"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("psn"), form({{"code", "ok"}, {"game", "g"}, {"happ_id", "7"}, {"issuer", "-1"}, {"lang", "de"}}));
  app->free();
}

TEST_F(Partner, SteamLoginAndLinkTokenSendTheTicketAsMultipart)
{
  const char ticket[] = {'o', 'k'};
  EXPECT_EQ(s->steamLoginSync(false, ticket, 2, 480, "N", "en", false), NYVORA2_OK);
  EXPECT_EQ(lastSvc("steam"), "app_id=480&code=ok&lang=en&nick=N&token=");
  ASSERT_EQ(s->getStateSync(), 1);
  EXPECT_EQ(s->steamLoginSync(true, ticket, 2, 480, "N", "en", true), NYVORA2_OK);
  EXPECT_EQ(lastSvc("steam"), "app_id=480&code=ok&known=1&lang=en&nick=N&token=tok-ok");
  EXPECT_EQ(s->steamLoginSync(true, nullptr, 2, 480, "N", "en", true), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->steamLoginSync(true, ticket, 0, 480, "N", "en", true), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->steamLoginSync(true, ticket, 2, 480, "N", "", true), NYVORA2_WRONG_ARGS);

  INyvora2String *link = nullptr;
  EXPECT_EQ(s->getSteamLinkTokenSync(nullptr, 0, 480, &link), NYVORA2_ERROR); // an empty token
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(lastSvc("steamlink"), "app_id=480&code=&token=tok-ok");
  ASSERT_EQ(s->getSteamLinkTokenSync("tick", 4, 480, &link), NYVORA2_OK);
  EXPECT_STREQ(link->string(), "link-1");
  link->free();
  EXPECT_EQ(s->token, "tok-ok"); // the session's own token stays
  EXPECT_EQ(s->getSteamLinkTokenSync("tick", 4, 480, nullptr), NYVORA2_WRONG_ARGS);

  INyvora2Session *fresh = nyvora2_create_session(nullptr);
  EXPECT_EQ(fresh->getSteamLinkTokenSync("tick", 4, 480, &link), NYVORA2_NOT_LOGGED_IN);
  fresh->free();
}

TEST_F(Partner, PxlXboxNintendoAndEpic)
{
  EXPECT_EQ(s->pxlLoginSync(true, "ok", "t", "a1", "g"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("pxl"), form({{"app_id", "a1"}, {"game", "g"}, {"pxl_id", "ok"}, {"pxl_token", "t"}}));
  EXPECT_EQ(s->pxlLoginSync(false, "ok", "", "a1", "g"), NYVORA2_WRONG_ARGS);

  EXPECT_EQ(s->xboxLoginSync("XT", "ok"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("xbox"), "game=ok");
  EXPECT_TRUE(sawHeader("xbox", "xbl-authz-actor-10: XT"));
  EXPECT_EQ(s->xboxLoginSync(nullptr, "ok"), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->linkXboxSync("ok", "", "g"), NYVORA2_ALREADY);
  EXPECT_EQ(lastSvc("xboxlink"), "game=g&login=ok");
  EXPECT_EQ(s->linkXboxSync("ok", nullptr, "g"), NYVORA2_WRONG_ARGS);

  EXPECT_EQ(s->nswitchLoginSync("IDT", "", "eshop"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("nintendo"), form({{"game", "eshop"}, {"lang", "en-US"}, {"nick", ""}}));
  EXPECT_TRUE(sawHeader("nintendo", "Authorization: Bearer IDT"));
  EXPECT_EQ(s->getNswitchEshopErrorCodeSync(), 7);
  INyvora2String *msg = s->getNswitchEshopErrorMessageSync();
  EXPECT_STREQ(msg->string(), "shop down");
  msg->free();
  EXPECT_EQ(s->nswitchLoginSync("", "", "ok"), NYVORA2_OK);
  EXPECT_EQ(s->getNswitchEshopErrorCodeSync(), 0);
  msg = s->getNswitchEshopErrorMessageSync();
  EXPECT_STREQ(msg->string(), "");
  msg->free();
  EXPECT_EQ(s->nswitchLoginSync("", nullptr, "ok"), NYVORA2_WRONG_ARGS);

  EXPECT_EQ(s->epicLoginSync("ok", "g"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("epic"), "epic_token=ok&game=g");
  EXPECT_EQ(s->epicLoginSync("", "g"), NYVORA2_WRONG_ARGS);
}

TEST_F(Partner, XboxLoginNeverFailsBackTheOthersDo)
{
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  s->xboxLoginUrl = closed + "/login_live.php";
  s->epicLoginUrl = closed + "/login_epic.php";
  s->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, failbackTls().c_str());
  log.clear();
  EXPECT_EQ(s->xboxLoginSync("XT", "ok"), NYVORA2_ERROR);
  EXPECT_FALSE(log.has("Couldn't work with /login_live.php, doing failback call"));
  // The failback server knows no epic path: the failback was made and answered.
  EXPECT_EQ(s->epicLoginSync("ok", "g"), NYVORA2_ERROR);
  EXPECT_TRUE(log.has("Couldn't work with /login_epic.php, doing failback call"));
}

TEST_F(Partner, OrchidLoginFailsOnTheCallersThread)
{
  EXPECT_EQ(s->getOrchidZoneIdSync(), 0u);
  INyvora2String *d = s->getOrchidAppDataSync();
  EXPECT_STREQ(d->string(), "");
  d->free();
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  EXPECT_EQ(s->orchidLoginAsync(&call), NYVORA2_ERROR);
  EXPECT_EQ(res.calls, 1);
  EXPECT_EQ(res.msg, NYVORA2_MSG_ORCHID_LOGIN);
  EXPECT_EQ(res.status, NYVORA2_ERROR);
  EXPECT_EQ(res.thread, std::this_thread::get_id());
  EXPECT_EQ(call.handle, nullptr);
  EXPECT_EQ(s->orchidLoginSync(), NYVORA2_ERROR); // the slot is free again
  EXPECT_EQ(s->orchidLoginAsync(nullptr), NYVORA2_ERROR);
  s->onOrchidZoneId(5);
  s->onOrchidAppData("data");
  EXPECT_EQ(s->getOrchidZoneIdSync(), 5u);
  d = s->getOrchidAppDataSync();
  EXPECT_STREQ(d->string(), "data");
  d->free();
}
