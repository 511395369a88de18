#include "sessionFixture.h"

namespace
{
class Gold : public Session
{
protected:
  void SetUp() override
  {
    Session::SetUp();
    s->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, failbackTls().c_str());
    s->setOptionStringSync(NYVORA2_OPT_ORCHID_BUY_GOLD_URL, svcUrl("gold").c_str());
  }
};
} // namespace

TEST_F(Gold, RateIsFetchedUntilItIsAboveZero)
{
  float rate = -1;
  EXPECT_EQ(s->getOrchidGoldRateSync(nullptr), NYVORA2_WRONG_ARGS);
  s->setOptionStringSync(NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL, svcUrl("payerr").c_str());
  EXPECT_EQ(s->getOrchidGoldRateSync(&rate), NYVORA2_ERROR);
  EXPECT_EQ(rate, -1);
  s->setOptionStringSync(NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL, svcUrl("payzero").c_str());
  ASSERT_EQ(s->getOrchidGoldRateSync(&rate), NYVORA2_OK);
  EXPECT_EQ(rate, 0);
  EXPECT_EQ(srv->hits("/svc/payzero"), 1);
  ASSERT_EQ(s->getOrchidGoldRateSync(&rate), NYVORA2_OK); // asked again
  EXPECT_EQ(srv->hits("/svc/payzero"), 2);

  s->setOptionStringSync(NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL, svcUrl("payconf").c_str());
  ASSERT_EQ(s->getOrchidGoldRateSync(&rate), NYVORA2_OK);
  EXPECT_EQ(rate, 12.5f);
  int asked = srv->hits("/svc/payconf");
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getOrchidGoldRateAsync(&call), NYVORA2_OK);
  EXPECT_EQ(res.calls, 1); // from the session, on this thread
  EXPECT_EQ(res.thread, std::this_thread::get_id());
  EXPECT_EQ(res.msg, NYVORA2_MSG_ORCHID_GOLD_RATE);
  EXPECT_EQ(*static_cast<const float *>(res.result), 12.5f);
  EXPECT_EQ(srv->hits("/svc/payconf"), asked);
}

TEST_F(Gold, RateWithoutAConfigurationUrlComesThroughTheFailback)
{
  log.clear();
  float rate = 0;
  ASSERT_EQ(s->getOrchidGoldRateSync(&rate), NYVORA2_OK);
  EXPECT_EQ(rate, 12.5f);
  EXPECT_TRUE(log.has("Couldn't work with /payment_conf.php, doing failback call"));
  EXPECT_EQ(srv->hits("/payment_conf.php"), 1); // the failback server, with the failback path
}

TEST_F(Gold, BuyingGold)
{
  EXPECT_EQ(s->buyOrchidGoldSync(500), NYVORA2_NOT_LOGGED_IN);
  s->onLogin("me", "Nick", "42", "tok-ok", "", "", "en", 0);
  EXPECT_EQ(s->buyOrchidGoldSync(0), NYVORA2_WRONG_ARGS);
  ASSERT_EQ(s->buyOrchidGoldSync(500), NYVORA2_OK);
  EXPECT_EQ(lastSvc("gold"), form({{"gold", "500"}, {"token", "tok-ok"}}));
  s->onNewToken("poor", 0);
  EXPECT_EQ(s->item()->buyOrchidGoldSync(7), NYVORA2_NO_MONEY);
  // A purchase is never repeated at the failback address.
  s->setOptionStringSync(NYVORA2_OPT_ORCHID_BUY_GOLD_URL, nullptr);
  log.clear();
  EXPECT_EQ(s->buyOrchidGoldSync(7), NYVORA2_ERROR);
  EXPECT_FALSE(log.has("Couldn't work with /purchase_gold.php, doing failback call"));
}
