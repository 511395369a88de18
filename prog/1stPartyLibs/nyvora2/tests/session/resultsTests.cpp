#include <gtest/gtest.h>

#include "src/session/nySessionResults.h"

#include <cstring>

namespace
{
std::vector<std::string> tagsOf(const INyvora2UserInfo *u)
{
  INyvora2Strings *t = u->getTags();
  std::vector<std::string> res;
  for (uint32_t i = 0; i < t->count(); i++)
    res.push_back(t->get(i));
  EXPECT_EQ(t->get(t->count()), nullptr);
  t->free();
  return res;
}
} // namespace

TEST(SessionResults, StringAndBinaryCopyTheirContents)
{
  std::string text("ab\0c", 4);
  INyvora2String *s = new NySessionString(text);
  text = "changed";
  EXPECT_EQ(s->length(), 4u);
  EXPECT_EQ(memcmp(s->string(), "ab\0c", 5), 0);
  s->free();

  INyvora2Binary *b = new NyBinary(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(b->size(), 3);
  EXPECT_EQ(memcmp(b->data(), "\1\2\3", 3), 0);
  b->free();
  for (INyvora2Binary *e : {static_cast<INyvora2Binary *>(new NyBinary(std::vector<uint8_t>{})),
         static_cast<INyvora2Binary *>(new NyBinary(nullptr, 0))})
  {
    EXPECT_EQ(e->size(), 0);
    EXPECT_EQ(e->data(), nullptr);
    e->free();
  }
}

TEST(SessionResults, StringsGetBeyondCountIsNull)
{
  INyvora2Strings *s = new NySessionStrings({"x", "y"});
  EXPECT_EQ(s->count(), 2u);
  EXPECT_STREQ(s->get(1), "y");
  EXPECT_EQ(s->get(2), nullptr);
  EXPECT_EQ(s->get(0xFFFFFFFFu), nullptr);
  s->free();
}

TEST(SessionResults, UserInfoIdTagsAndPaymentMethods)
{
  struct Case
  {
    const char *id;
    const char *tags;
    int64_t expectId;
    std::vector<std::string> expectTags;
    uint32_t methods;
  } cases[] = {
    {"42", "autopay_pp,autopay_amzn", 42, {"autopay_amzn", "autopay_pp"}, 52},
    {"", "", 0, {}, 32},
    {"12ab", "b,a,b", 12, {"a", "b"}, 32},
    {"abc", ",x,", 0, {"", "x"}, 32},
    {"  -7", "Autopay_pp, autopay_pp,autopay_ppx", -7, {" autopay_pp", "Autopay_pp", "autopay_ppx"}, 32},
    {"99999999999999999999", "autopay_qiwi,autopay_yam,autopay_wm", INT64_MAX,
      {"autopay_qiwi", "autopay_wm", "autopay_yam"}, 32 | 1 | 2 | 8},
  };
  for (const auto &c : cases)
  {
    INyvora2UserInfo *u = new NyBasicUserInfo(c.id, "nick", "tok", c.tags);
    EXPECT_EQ(u->getId(), c.expectId) << c.id;
    EXPECT_STREQ(u->getNick(), "nick");
    EXPECT_STREQ(u->getToken(), "tok");
    EXPECT_EQ(tagsOf(u), c.expectTags) << c.tags;
    EXPECT_EQ(u->getPaymentMethods(), c.methods) << c.tags;
    u->free();
  }
}

TEST(SessionResults, EachTagsCallIsAnObjectOfItsOwn)
{
  INyvora2UserInfo *u = new NyBasicUserInfo("1", "n", "t", "a,b");
  INyvora2Strings *first = u->getTags();
  INyvora2Strings *second = u->getTags();
  EXPECT_NE(first, second);
  first->free();
  EXPECT_EQ(second->count(), 2u);
  EXPECT_STREQ(second->get(0), "a");
  second->free();
  EXPECT_EQ(tagsOf(u).size(), 2u);
  u->free();
}
