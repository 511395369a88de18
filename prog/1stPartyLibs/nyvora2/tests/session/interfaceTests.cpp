// Calls the session the way a separately compiled caller does: through the slots of the
// exported interfaces, by index, knowing nothing of the implementation.
#include <gtest/gtest.h>

#include <nyvora2/nyFs.h>
#include <nyvora2/nyHttp.h>
#include <nyvora2/nyvora2Session.h>

#include <cstring>
#include <string>

#include "tests/nyTestSupport.h"

namespace
{
template <class R, class... A>
R slot(const void *obj, int index, A... args)
{
  void *const *vtable = *static_cast<void *const *const *>(obj);
  return reinterpret_cast<R (*)(const void *, A...)>(vtable[index])(obj, args...);
}

std::string binaryText(const void *bin)
{
  int32_t size = slot<int32_t>(bin, 1);
  const void *data = slot<const void *>(bin, 2);
  return data ? std::string(static_cast<const char *>(data), size_t(size)) : std::string();
}
} // namespace

TEST(SessionInterface, SlotsInTheirOrder)
{
  TempDir tmp;
  ASSERT_TRUE(NyFs::saveFile(NyPath(tmp.path("game.nyp")), std::string("d3:nypd7:version5:4.5.6ee")));
  INyvora2Session *s = nyvora2_create_session(nullptr);
  ASSERT_NE(s, nullptr);

  EXPECT_EQ(slot<int>(s, 3), 0); // getStateSync
  EXPECT_EQ(slot<uint32_t>(s, 4, uint32_t(99), 1), uint32_t(NYVORA2_WRONG_ARGS)); // setOptionIntSync
  EXPECT_EQ(slot<uint32_t>(s, 5, uint32_t(99), "x"), uint32_t(NYVORA2_WRONG_ARGS)); // setOptionStringSync
  EXPECT_EQ(slot<uint32_t>(s, 6, uint32_t(15), static_cast<const char **>(nullptr), 0u),
    uint32_t(NYVORA2_WRONG_ARGS)); // setOptionStringsSync

  // getUserTokenSync: an empty text object with free, length and string in slots 0 to 2.
  void *token = slot<void *>(s, 37);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(slot<uint32_t>(token, 1), 0u);
  EXPECT_STREQ(slot<const char *>(token, 2), "");
  slot<void>(token, 0);
  EXPECT_EQ(slot<int64_t>(s, 39), 0); // getUserTokenExpirationTime
  EXPECT_EQ(slot<int64_t>(s, 40), 0); // getUserTokenLifeTime
  EXPECT_FALSE(slot<bool>(s, 53));    // isHasTwoStepRequest
  EXPECT_EQ(slot<int>(s, 57), 0);     // getNswitchEshopErrorCodeSync
  EXPECT_FALSE(slot<bool>(s, 59));    // getPsnPlusStatusSync

  // getLocalVersionSync: slot 17 of the item interface and slot 64 + 17 of the session.
  void *item = slot<void *>(s, 2);
  ASSERT_NE(item, nullptr);
  for (const void *target : {static_cast<const void *>(item), static_cast<const void *>(s)})
  {
    void *bin = nullptr;
    int index = target == item ? 17 : 81;
    ASSERT_EQ(slot<uint32_t>(target, index, tmp.root.c_str(), "game", &bin), uint32_t(NYVORA2_OK)) << index;
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(binaryText(bin), "4.5.6");
    slot<void>(bin, 0);
  }
  // checkVersionSync (item slot 13, session slot 77) refuses before any request without a manifest.
  bool newer = false;
  EXPECT_EQ(slot<uint32_t>(item, 13, tmp.root.c_str(), "absent", &newer), uint32_t(NYVORA2_NOT_FOUND));
  EXPECT_EQ(slot<uint32_t>(s, 77, tmp.root.c_str(), "absent", &newer), uint32_t(NYVORA2_NOT_FOUND));
  // getRemoteVersionSync (item slot 25, session slot 89) without an out-pointer.
  EXPECT_EQ(slot<uint32_t>(item, 25, "game", "", static_cast<void **>(nullptr)), uint32_t(NYVORA2_WRONG_ARGS));
  EXPECT_EQ(slot<uint32_t>(s, 89, "game", "", static_cast<void **>(nullptr)), uint32_t(NYVORA2_WRONG_ARGS));
  // user() is slot 1; its slot 0 is getUserInfoSync, which needs an out-pointer.
  void *user = slot<void *>(s, 1);
  ASSERT_NE(user, nullptr);
  EXPECT_NE(user, item);

  slot<void>(s, 0); // free
  NyHttp::destroySelf();
}
