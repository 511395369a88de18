// Process-wide property and event name tables.
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vegui;

namespace
{
// Both hooks rebuild the shared table, so names added by one test can't shift the ids another
// expects, such as the first new id being 216.
struct PropNames : testing::Test
{
  void SetUp() override { init_prop_names(); }
  void TearDown() override { init_prop_names(); }
};

TEST_F(PropNames, FixedIds)
{
  // Spellings that share an id are listed side by side, and unknown, empty and null names must all
  // give -1.
  struct
  {
    const char *name;
    int id;
  } cases[] = {{"tag", PROPID_TAG}, {"tag", 0}, {"behaviour", 4}, {"behavior", 4}, {"center", 9}, {"centre", 9},
    {"tabStop", 22}, {"default", 23}, {"minvalue", 27}, {"rotation-center", 32}, {"font-tex-ofs-v", 43},
    {"fgcolor", 65}, {"bgcolor", 77}, {"background-color", 77}, {"td-incsize", 96}, {"title", 102}, {"tooltip", 102},
    {":last_width", 183}, {"mouse-pointer-centering", 197}, {"interactive", PROPID_INTERACTIVE},
    {"window-panel", 202}, {"fx-type", 135}, {"transition-time", 138}, {"no-such-name", -1}, {"", -1}};
  for (auto &c : cases)
    EXPECT_EQ(get_prop_name_id(c.name), c.id) << c.name;
  EXPECT_EQ(get_prop_name_id(nullptr), -1);
  // The count is larger than the range of named ids: 203 to 215 lie below 216, yet the reverse
  // lookup expects null for them.
  EXPECT_EQ(get_prop_names_count(), 216);
}

TEST_F(PropNames, CaseMixes)
{
  for (const char *s : {"tabStop", "TABSTOP", "tabstop", "TaBsToP", "tABsTOP"})
    EXPECT_EQ(get_prop_name_id(s), PROPID_TAB_STOP) << s;
  EXPECT_EQ(get_prop_name_id("BACKGROUND-COLOR"), PROPID_BG_COLOR);
}

TEST_F(PropNames, ReverseLookupGivesTheNameSortingLast)
{
  // An id shared by several names has to give back just one. For 4, "behaviour" wins over
  // "behavior" because 'u' sorts after 'r'; for 77, "bgcolor" wins over "background-color" because
  // 'g' sorts after 'a'.
  struct
  {
    int id;
    const char *name;
  } cases[] = {{4, "behaviour"}, {9, "centre"}, {23, "selected"}, {27, "minvalue"}, {28, "maxvalue"},
    {32, "rotation-centre"}, {65, "foreground-color"}, {77, "bgcolor"}, {96, "tdspacing"}, {97, "trspacing"},
    {102, "tooltip"}, {135, "fx-type"}, {138, "transition-time"}, {0, "tag"}, {22, "tabStop"}, {202, "window-panel"}};
  for (auto &c : cases)
  {
    const char *n = get_prop_name_by_id(c.id);
    ASSERT_NE(n, nullptr) << c.id;
    EXPECT_STREQ(n, c.name) << c.id;
  }
  for (int id : {-1, 203, 210, 215, 216, 100000})
    EXPECT_EQ(get_prop_name_by_id(id), nullptr) << id;
}

TEST_F(PropNames, EveryFixedIdHasAName)
{
  // The round trip must end at the same id even when the name returned is only one of several
  // aliases.
  for (int id = 0; id < PROPID_FIXED_COUNT_; id++)
  {
    const char *n = get_prop_name_by_id(id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(get_prop_name_id(n), id) << n;
  }
}

TEST_F(PropNames, NewNamesGetIdsFrom216)
{
  // Adding a known name in any case returns its existing id and leaves the count alone, so the
  // next new name still gets 216.
  EXPECT_EQ(add_prop_name_id("tag"), 0);
  EXPECT_EQ(add_prop_name_id("BEHAVIOR"), 4);
  EXPECT_EQ(get_prop_names_count(), 216);
  EXPECT_EQ(add_prop_name_id("myFirst"), 216);
  EXPECT_EQ(add_prop_name_id("mySecond"), 217);
  EXPECT_EQ(add_prop_name_id("MYFIRST"), 216);
  EXPECT_EQ(get_prop_name_id("myfirst"), 216);
  EXPECT_STREQ(get_prop_name_by_id(217), "mySecond");
  EXPECT_EQ(add_prop_name_id(nullptr), -1);
}

TEST_F(PropNames, InitAgainDropsAddedNames)
{
  add_prop_name_id("extra");
  init_prop_names();
  EXPECT_EQ(get_prop_names_count(), 216);
  EXPECT_EQ(get_prop_name_id("extra"), -1);
  EXPECT_EQ(get_prop_name_id("tabStop"), 22);
  EXPECT_EQ(add_prop_name_id("extra2"), 216);
  // Clearing differs from initialising again: the fixed names go too, and the next added name
  // takes id 0. TearDown puts the fixed table back.
  clear_prop_names();
  EXPECT_EQ(get_prop_names_count(), 0);
  EXPECT_EQ(get_prop_name_id("tag"), -1);
  EXPECT_EQ(add_prop_name_id("first"), 0);
}

TEST_F(PropNames, ConcurrentAddsGetDistinctIds)
{
  const int threads = 4, per = 200;
  std::vector<std::vector<int>> ids(threads);
  std::vector<std::thread> pool;
  // Each thread appends only to its own inner vector, and the outer one is sized beforehand, so
  // the results need no lock. The index is captured by value because the loop goes on changing it.
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t, &ids] {
      for (int i = 0; i < per; i++)
        ids[t].push_back(add_prop_name_id(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str()));
    });
  for (std::thread &th : pool)
    th.join();
  std::set<int> all;
  for (auto &v : ids)
    all.insert(v.begin(), v.end());
  // A set of 800 rules out duplicates; the lowest id 216 and the highest 1015 then leave no room
  // for gaps.
  EXPECT_EQ(all.size(), (size_t)threads * per);
  EXPECT_EQ(*all.begin(), 216);
  EXPECT_EQ(*all.rbegin(), 216 + threads * per - 1);
  EXPECT_EQ(get_prop_names_count(), 216 + threads * per);
}

// The table is left empty rather than filled, since one test needs to see what the first add does
// to an empty table.
struct EventNames : testing::Test
{
  void SetUp() override { clear_scene_events(); }
  void TearDown() override { clear_scene_events(); }
};

TEST_F(EventNames, FixedEvents)
{
  init_scene_events();
  struct
  {
    const char *name;
    int id;
  } cases[] = {{"click", EVENT_CLICK}, {"CLICK", 0}, {"click_repeat", 1}, {"set_focus", 19}, {"wrap_right", 25},
    {"mouse_enter", 26}, {"Mouse_Leave", EVENT_MOUSE_LEAVE}, {"nothing", -1}};
  for (auto &c : cases)
    EXPECT_EQ(get_event_name_id(c.name), c.id) << c.name;
  EXPECT_EQ(get_event_names_count(), 28);
  EXPECT_STREQ(get_event_name_by_id(0), "click");
  EXPECT_STREQ(get_event_name_by_id(27), "mouse_leave");
  EXPECT_EQ(get_event_name_by_id(28), nullptr);
  EXPECT_EQ(get_event_name_by_id(-1), nullptr);
  // A second initialisation must not register the 28 events again.
  init_scene_events();
  EXPECT_EQ(get_event_names_count(), 28);
}

TEST_F(EventNames, AddingOnAnEmptyTableRegistersTheFixedOnesFirst)
{
  EXPECT_EQ(get_event_names_count(), 0);
  // The first add brings in ids 0 to 27 before its own name, hence 28 here and a total of 30 after
  // two new names.
  EXPECT_EQ(add_event_name_id("navEvent"), 28);
  EXPECT_EQ(add_event_name_id("second"), 29);
  EXPECT_EQ(add_event_name_id("NAVEVENT"), 28);
  EXPECT_EQ(add_event_name_id("click"), 0);
  EXPECT_STREQ(get_event_name_by_id(29), "second");
  EXPECT_EQ(get_event_names_count(), 30);
}

} // namespace
