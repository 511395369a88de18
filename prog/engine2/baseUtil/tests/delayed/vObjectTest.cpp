#include <baseUtil/vObject.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

namespace
{
int g_destroyed = 0;
struct Counted : VObject
{
  ~Counted() override { g_destroyed++; }
  const char *class_name() const override { return "Counted"; }
};
} // namespace

TEST(VObject, LastReferenceDeletesTheObject)
{
  g_destroyed = 0;
  Counted *o = new Counted;
  EXPECT_EQ(o->getRefCount(), 0);
  o->addRef();
  o->addRef();
  o->delRef();
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(o->getRefCount(), 1);
  o->delRef();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(VObject, BaseAnswersForItsOwnClassOnly)
{
  VObject o;
  EXPECT_FALSE(o.isSubOf(NullCID));
  EXPECT_TRUE(o.isSubOf(VObjectCID));
  EXPECT_STREQ(o.class_name(), "VObject");
  EXPECT_EQ(o.get_interface(0), nullptr);
  o.destroy();
}

TEST(VObject, LostObjectReportSkipsEmptySlots)
{
  LogCapture log;
  check_lost_vobjects(); // empty registry: nothing
  EXPECT_TRUE(log.all().empty());

  VObject a, b, c;
  b.addRef();
  register_vobject(&a);
  register_vobject(&c);
  register_vobject(&b);
  unregister_vobject(&c); // leaves an empty slot between the two
  check_lost_vobjects();
  auto lines = log.texts(LOGLEVEL_DEBUG);
  char l1[128], l2[128];
  snprintf(l1, sizeof(l1), "%5d/%d: %s %p rc=%d", 1, 2, "VObject", (void *)&a, 0);
  snprintf(l2, sizeof(l2), "%5d/%d: %s %p rc=%d", 2, 2, "VObject", (void *)&b, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"\n2 lost objects!", l1, l2}));

  unregister_vobject(&a);
  log.clear();
  check_lost_vobjects();
  EXPECT_EQ(log.texts(LOGLEVEL_DEBUG).front(), "\n1 lost object!");
  unregister_vobject(&b);
  log.clear();
  check_lost_vobjects();
  EXPECT_TRUE(log.all().empty());
}
