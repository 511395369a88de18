// String and integer property stores.
#include "support/testRegistry.h"
#include <veGUI/guiProps.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <vestaTest/checkCapture.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>

using namespace vegui;

namespace
{
// Tests the two property stores: one maps ids to pooled strings and collects behaviour ids, the
// other maps ids to 64 bit integers. Setters report whether something changed, and the tests check
// that answer along with the stored value. This fixture supplies a scene whose string table backs
// the text store, and a derived one adds registered behaviours. At the end random operations are
// compared step by step with a plain map.
struct Store : testing::Test
{
  ObjScene scene{nullptr, 65536};
  ObjDynProps p{scene.strTable};
  const char *pooled(const char *s) { return scene.strTable->addStr(s); }
};

TEST_F(Store, EmptyTextStoresTheEmptyBuiltin)
{
  EXPECT_TRUE(p.setProp(5, ""));
  EXPECT_EQ(p.getPropBsId(5), 0);
  EXPECT_TRUE(p.cmpProp(5, BSID_EMPTY));
}

// A clear mask bit proves that an id is absent, but a set bit only says that it may be present.
// Removing the row leaves the bit, so a lookup must still search the rows.
TEST_F(Store, NullRemovesTheRowButKeepsTheMaskBit)
{
  EXPECT_FALSE(p.setProp(3, (const char *)nullptr));
  EXPECT_EQ(p.propsMask, 0u);
  ASSERT_TRUE(p.setProp(3, "x"));
  EXPECT_EQ(p.propsMask, 1ull << 3);
  EXPECT_TRUE(p.setProp(3, (const char *)nullptr));
  EXPECT_EQ(p.propsMask, 1ull << 3);
  EXPECT_EQ(p.getProp(3), nullptr);
  EXPECT_EQ(p.props.size(), 0);
}

// The mask has 64 bits and uses id & 63, so 67 and 3 share bit 3. Reading 67 passes the mask test
// and must still fail on the rows.
TEST_F(Store, IdsSharingAMaskBitAreKeptApart)
{
  ASSERT_TRUE(p.setProp(3, "three"));
  EXPECT_EQ(p.getProp(67), nullptr);
  EXPECT_FALSE(p.cmpProp(67, "three"));
  ASSERT_TRUE(p.setProp(67, "sixty-seven"));
  EXPECT_STREQ(p.getProp(3), "three");
  EXPECT_STREQ(p.getProp(67), "sixty-seven");
  EXPECT_EQ(p.propsMask, 1ull << 3);
}

TEST_F(Store, SameTextTwiceAndBuiltinTexts)
{
  // Building a std::string gives each text its own address, so the store has to recognise equal
  // content and not just equal pointers.
  EXPECT_TRUE(p.setProp(10, std::string("abc").c_str()));
  EXPECT_FALSE(p.setProp(10, std::string("abc").c_str()));
  EXPECT_TRUE(p.setProp(10, std::string("yes").c_str()));
  EXPECT_EQ(p.getPropBsId(10), BSID_yes);
  EXPECT_TRUE(p.cmpProp(10, BSID_yes));
  EXPECT_FALSE(p.setProp(10, BSID_yes));
  EXPECT_TRUE(p.setProp(10, BSID_none));
  EXPECT_STREQ(p.getProp(10), "none");
}

TEST_F(Store, NumbersAsText)
{
  struct
  {
    const char *text;
    int want;
  } reads[] = {{"12px", 12}, {"-5", -5}, {"px12", 0}, {"", 0}, {" 7", 7}, {"99999999999", (int)99999999999LL}};
  // Reading takes the leading number and yields 0 if there is none; the default 42 is only for
  // absent properties. A number too large for int keeps its low 32 bits, so 99999999999 reads as
  // 1215752191.
  for (auto &r : reads)
  {
    p.setProp(1, r.text);
    EXPECT_EQ(p.getPropInt(1, 42), r.want) << r.text;
  }
  EXPECT_EQ(p.getPropInt(2, 42), 42);
  p.setPropInt(1, -5);
  EXPECT_STREQ(p.getProp(1), "-5");
  // The lowest value has no positive counterpart in 32 bits, so it cannot be printed by negating
  // it first.
  p.setPropInt(1, INT32_MIN);
  EXPECT_STREQ(p.getProp(1), "-2147483648");
  p.setPropInt2(1, 3, -4);
  EXPECT_STREQ(p.getProp(1), "3,-4");
  int a = 100, b = 100;
  EXPECT_TRUE(p.getPropInt2(1, a, b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -4);
  p.setProp(1, "7");
  a = b = 100;
  // With one number the call answers false but has already written the first output; the second
  // keeps its old value. An absent property writes neither.
  EXPECT_FALSE(p.getPropInt2(1, a, b));
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 100);
  a = b = 100;
  EXPECT_FALSE(p.getPropInt2(2, a, b));
  EXPECT_EQ(a, 100);
}

TEST_F(Store, Comparisons)
{
  p.setProp(1, "yes");
  struct
  {
    int id;
    const char *arg;
    bool cmp, cmpi;
  } cases[] = {
    {1, "yes", true, true},   // foreign text, compared by text
    {1, "Yes", false, true},  // only the case-insensitive form matches
    {1, nullptr, false, false},
    {2, nullptr, true, true}, // absent matches only null
    {2, "yes", false, false},
  };
  for (auto &c : cases)
  {
    EXPECT_EQ(p.cmpProp(c.id, c.arg), c.cmp) << c.id << " " << (c.arg ? c.arg : "null");
    EXPECT_EQ(p.cmpiProp(c.id, c.arg), c.cmpi) << c.id << " " << (c.arg ? c.arg : "null");
  }
  // A pooled argument is compared by address only.
  EXPECT_TRUE(p.cmpProp(1, pooled("yes")));
  EXPECT_FALSE(p.cmpProp(1, pooled("no")));
  EXPECT_TRUE(p.cmpProp(1, BSID_yes));
  // An absent property is not the same as an empty one.
  EXPECT_FALSE(p.cmpProp(2, BSID_EMPTY));
}

TEST_F(Store, ChangeByIndexLeavesTheMask)
{
  p.setProp(4, "a");
  p.setProp(9, "b");
  uint64_t m = p.propsMask;
  // Rows are sorted by id, so index 0 is id 4 and index 1 is id 9. A null text here does not
  // remove the row as setProp does: it reads back as builtin id 0, like an empty text.
  p.changePropByIdx(1, "c");
  EXPECT_STREQ(p.getProp(9), "c");
  p.changePropByIdx(0, nullptr);
  EXPECT_EQ(p.getPropBsId(4), 0);
  EXPECT_EQ(p.propsMask, m);
}

TEST_F(Store, InvalidIdFailsTheCheck)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  p.setProp(-1, "x");
  p.setProp(-1, BSID_yes);
  ObjStProps st;
  st.setProp(-1, 1);
  hooks.restore();
  int n = 0;
  for (auto &a : vesta_test::CheckCapture::asserts)
    n += a.cond == "prop_id != -1";
  // One failure for each entry point: text, builtin id and integer. The hooks only record, so all
  // three calls return.
  EXPECT_EQ(n, 3);
}

struct RecBhv : vegui_test::TestBehaviour
{
};

// Registers three behaviours under names of mixed case. The final reset runs before the members
// are destroyed, so the registries do not keep pointers to them.
struct Behaviours : Store
{
  RecBhv b1, b2, b3;
  void SetUp() override
  {
    vegui_test::reset_test_registries();
    vegui_test::register_test_behaviour("button", &b1);
    vegui_test::register_test_behaviour("Slider", &b2);
    vegui_test::register_test_behaviour("edit", &b3);
  }
  void TearDown() override { vegui_test::reset_test_registries(); }
};

// For this id the name is looked up and its behaviour id appended to a separate list, with no text
// row. A name already listed, an unknown name and null all change nothing. Setting a single
// behaviour replaces the list, and an unknown name leaves it empty.
TEST_F(Behaviours, BehaviourNamesGoToTheIdList)
{
  EXPECT_TRUE(p.setAnyProp(PROPID_BEHAVIOUR, "BUTTON"));
  EXPECT_FALSE(p.setAnyProp(PROPID_BEHAVIOUR, "button"));
  EXPECT_FALSE(p.setAnyProp(PROPID_BEHAVIOUR, "no-such"));
  EXPECT_FALSE(p.setAnyProp(PROPID_BEHAVIOUR, nullptr));
  EXPECT_TRUE(p.setAnyProp(PROPID_BEHAVIOUR, "slider"));
  ASSERT_EQ(p.bhvIds.size(), 2);
  EXPECT_EQ(p.bhvIds[0], b1.getBehaviourId());
  EXPECT_EQ(p.bhvIds[1], b2.getBehaviourId());
  EXPECT_EQ(p.bhvIds.capacity(), 16);
  EXPECT_EQ(p.getProp(PROPID_BEHAVIOUR), nullptr);
  p.setSingleBehaviour("edit");
  ASSERT_EQ(p.bhvIds.size(), 1);
  EXPECT_EQ(p.bhvIds[0], b3.getBehaviourId());
  p.setSingleBehaviour("nothing");
  EXPECT_EQ(p.bhvIds.size(), 0);
}

TEST_F(Behaviours, IdListGrowsByHalf)
{
  ObjDynProps r(scene.strTable);
  r.setAnyProp(PROPID_BEHAVIOUR, "button");
  // The first insertion reserved 16 places, and these made-up ids fill the rest. The next one does
  // not fit, so capacity grows from 16 to 16 + 8 = 24.
  for (int i = 0; i < 15; i++)
    r.bhvIds.push_back(200 + i);
  ASSERT_EQ(r.bhvIds.size(), 16);
  EXPECT_TRUE(r.setAnyProp(PROPID_BEHAVIOUR, "edit"));
  EXPECT_EQ(r.bhvIds.capacity(), 24);
}

struct Upper : IPropStringPreprocessor
{
  std::string last;
  // The returned pointer belongs to last and is good only until the next call. The id is appended
  // so that a test can see which one was passed.
  const char *processPropString(int prop_id, const char *value) override
  {
    last = value ? value : "";
    for (char &c : last)
      c = (char)toupper((unsigned char)c);
    last += "#" + std::to_string(prop_id);
    return last.c_str();
  }
};

TEST_F(Behaviours, PreprocessorRewritesOtherIds)
{
  Upper up;
  set_prop_string_preprocessor(&up);
  EXPECT_TRUE(p.setAnyProp(33, "hi"));
  // Succeeds only because behaviour names skip the preprocessor: a rewritten name would not be
  // registered.
  EXPECT_TRUE(p.setAnyProp(PROPID_BEHAVIOUR, "edit"));
  // The hook is global and points to a local, so it must be cleared before the test returns.
  set_prop_string_preprocessor(nullptr);
  EXPECT_STREQ(p.getProp(33), "HI#33");
  EXPECT_TRUE(p.setAnyProp(33, "plain"));
  EXPECT_STREQ(p.getProp(33), "plain");
}

TEST_F(Behaviours, AddPropsWalksFromLastToFirst)
{
  ObjDynProps src(scene.strTable);
  src.setProp(2, "two");
  src.setProp(7, "seven");
  src.setAnyProp(PROPID_BEHAVIOUR, "button");
  src.setAnyProp(PROPID_BEHAVIOUR, "slider");
  src.setAnyProp(PROPID_BEHAVIOUR, "edit");
  p.setAnyProp(PROPID_BEHAVIOUR, "slider");
  p.setProp(7, "seven");
  // The source lists b1, b2, b3 and is read backwards: b3 is appended, b2 is already there, b1 is
  // appended, giving b2, b3, b1. Merging the same source again changes nothing and returns false.
  EXPECT_TRUE(p.addProps(src));
  ASSERT_EQ(p.bhvIds.size(), 3);
  EXPECT_EQ(p.bhvIds[0], b2.getBehaviourId());
  EXPECT_EQ(p.bhvIds[1], b3.getBehaviourId());
  EXPECT_EQ(p.bhvIds[2], b1.getBehaviourId());
  EXPECT_STREQ(p.getProp(2), "two");
  EXPECT_FALSE(p.addProps(src));
}

TEST(StStore, Cases)
{
  ObjStProps st;
  EXPECT_TRUE(st.setProp(5, 10));
  EXPECT_FALSE(st.setProp(5, 10));
  EXPECT_EQ(st.incProp(5, -3), 7);
  // An absent property counts as 0 when incremented, so the result is the step itself.
  EXPECT_EQ(st.incProp(6, 4), 4);
  EXPECT_EQ(st.getProp(9, -1), -1);
  int v = 99;
  EXPECT_FALSE(st.getPropEx(9, v));
  EXPECT_EQ(v, 99);
  st.setProp(9, 0x123456789LL);
  EXPECT_TRUE(st.getPropEx(9, v));
  // Values are stored in 64 bits, and reading into an int keeps the low 32: 0x123456789 becomes
  // 0x23456789.
  EXPECT_EQ(v, 0x23456789);

  st.setProp(1, pack_float_prop(2.5f));
  // The float's bits occupy the low half and the upper half stays clear.
  EXPECT_EQ(st.getProp(1, 0) >> 32, 0);
  EXPECT_EQ(st.getPropFloat(1, 0.f), 2.5f);
  EXPECT_EQ(st.getPropFloat(2, -1.f), -1.f);
  float f = 0;
  EXPECT_TRUE(st.getPropFloatEx(1, f));
  EXPECT_EQ(f, 2.5f);

  struct
  {
    int a, b;
    short wa, wb;
  } packs[] = {{-1, -32767, -1, -32767}, {1, 65535, 1, -1}, {32767, 0, 32767, 0}, {-32768, 32768, -32768, -32768}};
  for (auto &c : packs)
  {
    st.setProp(3, pack_2x16_prop(c.a, c.b));
    short sa, sb;
    int ia, ib;
    ASSERT_TRUE(st.getProp2x16(3, sa, sb));
    ASSERT_TRUE(st.getProp2x16(3, ia, ib));
    EXPECT_EQ(sa, c.wa);
    EXPECT_EQ(sb, c.wb);
    EXPECT_EQ(ia, c.wa);
    EXPECT_EQ(ib, c.wb);
  }
  EXPECT_EQ(pack_2x16_prop(-1, -1), -1);
  short sa = 5, sb = 5;
  EXPECT_FALSE(st.getProp2x16(4, sa, sb));
  EXPECT_EQ(sa, 5);

  EXPECT_TRUE(st.delProp(3));
  EXPECT_FALSE(st.delProp(3));
  st.stFlags = 1, st.bhvFlags = 2, st.stFlags2 = 3;
  ObjStProps cp;
  cp.setProp(100, 1);
  st.copyTo(cp);
  // The copy replaces the target's contents, so a row that was only there is gone.
  EXPECT_EQ(cp.getProp(100, -7), -7);
  EXPECT_EQ(cp.getProp(5, 0), 7);
  EXPECT_EQ(cp.stFlags, 1u);
  EXPECT_EQ(cp.bhvFlags, 2u);
  EXPECT_EQ(cp.stFlags2, 3u);
}

// Random operations over ids 0..300 checked against a model that keeps its own presence mask.
TEST(StoreModel, RandomOperationsMatchAModel)
{
  ObjScene scene(nullptr, 1 << 20);
  ObjDynProps a(scene.strTable), other(scene.strTable);
  // The masks are tracked apart from the maps because they cannot be derived from them: bits of
  // removed rows stay set.
  std::map<int, std::string> model, otherModel;
  uint64_t mask = 0, otherMask = 0;
  std::mt19937 rng(86);
  auto text = [&]() { return std::to_string(rng() % 40); };
  for (int step = 0; step < 20000; step++)
  {
    // Ids up to 300 make four or five of them share each mask bit, and with only 40 texts repeated
    // values are common.
    int id = (int)(rng() % 301);
    switch (rng() % 7)
    {
      case 0:
      case 1:
      {
        std::string t = text();
        bool want = model.count(id) == 0 || model[id] != t;
        ASSERT_EQ(a.setProp(id, t.c_str()), want) << step;
        model[id] = t;
        mask |= 1ull << (id & 63);
        break;
      }
      case 2:
        // Erasing from the map returns 1 only if the id was there, which is just what the store
        // should report. The mask is deliberately left alone.
        ASSERT_EQ(a.setProp(id, (const char *)nullptr), model.erase(id) == 1) << step;
        break;
      case 3:
      {
        std::string t = text();
        bool want = model.count(id) && model[id] == t;
        ASSERT_EQ(a.cmpProp(id, t.c_str()), want) << step;
        break;
      }
      case 4:
      {
        // Feed the second store, then merge it in.
        std::string t = text();
        other.setProp(id, t.c_str());
        otherModel[id] = t;
        otherMask |= 1ull << (id & 63);
        if (rng() % 8 == 0)
        {
          bool want = false;
          // A merge counts as a change if at least one incoming row is new or differs.
          for (auto &kv : otherModel)
            want |= model.count(kv.first) == 0 || model[kv.first] != kv.second;
          ASSERT_EQ(a.addProps(other), want) << step;
          for (auto &kv : otherModel)
            model[kv.first] = kv.second;
          // The whole source mask is merged in, including bits whose rows it no longer has.
          mask |= otherMask;
        }
        break;
      }
      case 5:
        if (rng() % 50 == 0)
        {
          a.copyTo(other);
          otherModel = model;
          otherMask = mask;
        }
        break;
      default:
      {
        const char *v = a.getProp(id);
        if (model.count(id))
          ASSERT_TRUE(v && model[id] == v) << step;
        else
          ASSERT_EQ(v, nullptr) << step;
      }
    }
    ASSERT_EQ(a.propsMask, mask) << step;
    ASSERT_EQ(other.propsMask, otherMask) << step;
    ASSERT_EQ((size_t)a.props.size(), model.size()) << step;
  }
  // The map runs in ascending id order, so walking both together also proves that the rows are
  // sorted. Comparing pointers shows that each text is the table's single copy.
  auto it = model.begin();
  for (intptr_t i = 0; i < a.props.size(); i++, ++it)
  {
    EXPECT_EQ(a.props[i].propId, it->first);
    EXPECT_EQ(a.props[i].str, scene.strTable->addStr(it->second.c_str()));
  }
}
} // namespace
