#include "sessionFixture.h"

#include <nyvora2/nyJson.h>

#include "src/session/nySessionItems.h"

namespace
{
class Items : public Session
{
protected:
  void SetUp() override
  {
    Session::SetUp();
    s->purchaseCountUrl = svcUrl("purch");
    s->itemPurchaseUrl = svcUrl("buy");
    s->itemInfoUrl = svcUrl("info");
    s->setOptionStringSync(NYVORA2_OPT_TAG_USER_URL, svcUrl("tag").c_str());
    s->setOptionStringSync(NYVORA2_OPT_USER_STOKEN_URL, svcUrl("stoken").c_str());
    s->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, failbackTls().c_str());
  }
  void login(const char *token = "tok-ok") { s->onLogin("me", "Nick", "42", token, "", "a", "en", 0); }
};
} // namespace

TEST_F(Items, PurchaseCountsMatchGuidsWithoutCase)
{
  int count = -1;
  EXPECT_EQ(s->getPurchasesCountSync("g1", &count), NYVORA2_NOT_LOGGED_IN);
  login();
  ASSERT_EQ(s->getPurchasesCountSync("g1", &count), NYVORA2_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(lastSvc("purch"), "guid=g1&token=" + enc("tok-ok"));
  ASSERT_EQ(s->getPurchasesCountSync("none", &count), NYVORA2_OK);
  EXPECT_EQ(count, 0);

  const char *guids[] = {"q", "abc", "ABC", "abd", "abc"};
  INyvora2ItemPurchases *p = nullptr;
  ASSERT_EQ(s->getMultiPurchasesCountSync(guids, 5, &p), NYVORA2_OK);
  EXPECT_EQ(lastSvc("purch"), form({{"guids[0]", "ABC"}, {"guids[1]", "abc"}, {"guids[2]", "abd"}, {"guids[3]", "q"},
                                {"token", "tok-ok"}}));
  ASSERT_EQ(p->getGuidsCount(), 4u);
  EXPECT_STREQ(p->getGuid(0), "ABC");
  EXPECT_EQ(p->getGuid(4), nullptr);
  EXPECT_EQ(p->purchaseCount("ABC"), 5);
  EXPECT_EQ(p->purchaseCount("abc"), 5);
  EXPECT_EQ(p->purchaseCount("abd"), 0);
  EXPECT_EQ(p->purchaseCount("Abc"), 0); // look-ups are exact
  EXPECT_EQ(p->purchaseCount(nullptr), 0);
  p->free();

  const char *bad[] = {"a", ""};
  EXPECT_EQ(s->getMultiPurchasesCountSync(bad, 2, &p), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getMultiPurchasesCountSync(guids, 0, &p), NYVORA2_WRONG_ARGS);
  s->onNewToken("noitems", 0);
  p = nullptr;
  ASSERT_EQ(s->getMultiPurchasesCountSync(guids, 2, &p), NYVORA2_OK);
  EXPECT_EQ(p->getGuidsCount(), 2u);
  EXPECT_EQ(p->purchaseCount("q"), 0);
  p->free();
}

TEST_F(Items, AsyncPurchaseCountHandsOverTheCount)
{
  login();
  int seen = -1;
  Results res;
  res.inside = [&] { seen = *static_cast<const int *>(res.result); };
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getPurchasesCountAsync("g1", &call), NYVORA2_OK);
  int count = 0;
  EXPECT_EQ(s->getPurchasesCountSync("g1", &count), NYVORA2_BUSY);
  ASSERT_TRUE(res.ended.wait(20000));
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(res.msg, NYVORA2_MSG_PURCHASES_COUNT);
}

TEST_F(Items, ItemInformation)
{
  // No login needed; without a token none is sent.
  INyvora2ItemInfo *info = nullptr;
  ASSERT_EQ(s->getItemInfoSync("g1", &info), NYVORA2_OK);
  EXPECT_EQ(lastSvc("info"), "guid=g1");
  // The smallest key, whatever was asked for.
  EXPECT_STREQ(info->getGuid(), "a");
  EXPECT_STREQ(info->getTitle(), "A");
  EXPECT_STREQ(info->getUrl(), "u");
  EXPECT_STREQ(info->getShortDesc(), "d");
  EXPECT_EQ(info->getPrice(), 0.0f); // 0.01 reads as free
  EXPECT_EQ(info->getFlags(), 1u);
  info->free();
  info = nullptr;
  EXPECT_EQ(s->getItemInfoSync("empty", &info), NYVORA2_ERROR);
  EXPECT_EQ(info, nullptr);

  login();
  const char *guids[] = {"abc", "zz"};
  INyvora2ItemsInfo *items = nullptr;
  ASSERT_EQ(s->getMultiItemsInfoSync(guids, 2, &items), NYVORA2_OK);
  EXPECT_EQ(lastSvc("info"), form({{"guids[0]", "abc"}, {"guids[1]", "zz"}, {"token", "tok-ok"}}));
  ASSERT_EQ(items->getGuidsCount(), 1u);
  const INyvora2ItemInfoBase *abc = items->itemInfo("abc");
  ASSERT_NE(abc, nullptr);
  EXPECT_STREQ(abc->getGuid(), "abc");
  EXPECT_FLOAT_EQ(abc->getPrice(), 0.02f); // the larger key "abc" wins over "ABC"
  EXPECT_EQ(abc->getFlags(), 1u);
  EXPECT_EQ(items->itemInfo("zz"), nullptr);
  EXPECT_EQ(items->itemInfo(nullptr), nullptr);
  items->free();

  // "multi_purch" as the string "1" is not true.
  NyJson json;
  ASSERT_TRUE(json.decode(std::string("{\"multi_purch\": \"1\", \"price\": 0.02}")));
  NyItemInfo one;
  one.assign("x", json.root);
  EXPECT_EQ(one.getFlags(), 0u);
  EXPECT_FLOAT_EQ(one.getPrice(), 0.02f);

  s->onNewToken("noitems", 0);
  items = nullptr;
  ASSERT_EQ(s->getMultiItemsInfoSync(guids, 2, &items), NYVORA2_OK);
  EXPECT_EQ(items->getGuidsCount(), 0u);
  items->free();
}

TEST_F(Items, BuyingSendsOnePaymentMethodAndIsNeverRepeated)
{
  EXPECT_EQ(s->buyItemSync("g1", NYVORA2_PAY_HDN), NYVORA2_NOT_LOGGED_IN);
  login();
  const struct
  {
    uint32_t method;
    const char *pay;
  } rows[] = {{1, "qiwi"}, {2, "yam"}, {4, "pp"}, {8, "wm"}, {16, "amzn"}, {32, "hdn"}, {0, nullptr}, {3, nullptr}};
  for (const auto &r : rows)
  {
    ASSERT_EQ(s->buyItemSync("g1", Nyvora2PaymentMethods(r.method)), NYVORA2_OK);
    if (r.pay)
      EXPECT_EQ(lastSvc("buy"), form({{"guid", "g1"}, {"pay", r.pay}, {"token", "tok-ok"}}));
    else
      EXPECT_EQ(lastSvc("buy"), form({{"guid", "g1"}, {"token", "tok-ok"}}));
  }
  EXPECT_EQ(s->buyItemSync("poor", NYVORA2_PAY_HDN), NYVORA2_NO_MONEY);

  // An unreachable service: no second try anywhere, for purchases and tags alike.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  s->itemPurchaseUrl = closed + "/item_purchase.php";
  s->setOptionStringSync(NYVORA2_OPT_TAG_USER_URL, (closed + "/tag.php").c_str());
  log.clear();
  EXPECT_EQ(s->buyItemSync("g1", NYVORA2_PAY_HDN), NYVORA2_ERROR);
  EXPECT_EQ(s->addUserTagSync("t"), NYVORA2_ERROR);
  for (const auto &l : log.lines())
    EXPECT_EQ(l.find("failback"), std::string::npos) << l;
}

TEST_F(Items, UserTagsReplaceTheSessionsTags)
{
  EXPECT_EQ(s->addUserTagSync("new"), NYVORA2_NOT_LOGGED_IN);
  login();
  const char *tags[] = {"b", "a", "b"};
  ASSERT_EQ(s->addUserTagsSync(tags, 3), NYVORA2_OK);
  EXPECT_EQ(lastSvc("tag"), form({{"tags[0]", "a"}, {"tags[1]", "b"}, {"token", "tok-ok"}}));
  EXPECT_EQ(s->tags, "a,b,new");
  ASSERT_EQ(s->user()->addUserTagSync("new"), NYVORA2_OK);
  EXPECT_EQ(lastSvc("tag"), form({{"tags[0]", "new"}, {"token", "tok-ok"}}));
  const char *bad[] = {"a", nullptr};
  EXPECT_EQ(s->addUserTagsSync(bad, 2), NYVORA2_WRONG_ARGS);
}

TEST_F(Items, ItemPageSignsInOnlyOnTheServicesHosts)
{
  // Without a token: one request.
  size_t stokens = svcLog("plain", "stoken").size();
  EXPECT_EQ(s->openItemPageSync("page"), NYVORA2_OK);
  EXPECT_EQ(svcLog("plain", "stoken").size(), stokens);
  login();
  EXPECT_EQ(s->openItemPageSync("page"), NYVORA2_OK);
  EXPECT_EQ(svcLog("plain", "stoken").size(), stokens + 1);
  // A page on another site gets no short token.
  EXPECT_EQ(s->openItemPageSync("evil"), NYVORA2_OK);
  EXPECT_EQ(svcLog("plain", "stoken").size(), stokens + 1);
  EXPECT_EQ(s->openItemPageSync("nourl"), NYVORA2_ERROR);
  s->onNewToken("expired", 0);
  EXPECT_EQ(s->openItemPageSync("page"), NYVORA2_OK); // the plain page
  EXPECT_EQ(svcLog("plain", "stoken").size(), stokens + 2);

  NySession::OpenItemPageAction a(*s, NySession::OPEN_ITEM_PAGE, NYVORA2_MSG_ITEM_PAGE, nullptr);
  a.shortToken = "st-1";
  a.itemUrl = NyUrl("https://nyvora.net/shop/page?x=1");
  EXPECT_EQ(a.getLoginUrl(),
    "https://nyvora.net/nyvora/token_login.php?stoken=st%2d1&ret=https%3a%2f%2fnyvora.net%2fshop%2fpage%3fx%3d1");
}
