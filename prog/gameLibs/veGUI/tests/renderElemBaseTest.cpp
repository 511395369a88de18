// The element base ("Transparent"): its starting state, sizing from size-like properties, limits, static
// sizes, margins in box size and position, clip and overflow bits, hit tests.
#include "layoutFixture.h"

using namespace vegui;
using namespace vegui_test;

namespace
{
// Checks how a plain element gets its size, position and flags from its properties, using a fixed
// 300x200 parent at 0,0 for every child. A test creates a child, may add static properties, then
// runs the update itself and reads the element's fields. Static properties must be in place before
// that update, because it is what reads them. The remaining tests use a bare element with no scene
// object and look at its defaults and hit areas.
struct Base : LayoutScene
{
  Object *root = nullptr;
  void SetUp() override
  {
    LayoutScene::SetUp();
    root = make<IRenderElem>(nullptr, {});
    // A new element starts at -777, so the position is set by hand to give children a known parent
    // position.
    root->rendElem->x = root->rendElem->y = 0;
    root->rendElem->width = 300, root->rendElem->height = 200;
  }
  Object *elem(const Props &p) { return make<IRenderElem>(root, p); }
};

// The statics are set after creation and before the update. Position -1 leaves the element's
// positioning as it is. The flags list all four size bits that may be set, so a bit left out must
// be clear.
struct SizeCase
{
  const char *name;
  Props props;
  std::vector<std::pair<int, int>> statics;
  int position;
  int w, h;
  uint32_t flags;
};
constexpr uint32_t FW = IRenderElem::RE_FIXED_W, FH = IRenderElem::RE_FIXED_H,
                   AW = IRenderElem::RE_AUTO_W, AH = IRenderElem::RE_AUTO_H;
} // namespace

TEST_F(Base, StartsUnplacedWithAutoSizes)
{
  IRenderElem re;
  EXPECT_EQ(re.x, -777);
  EXPECT_EQ(re.y, -777);
  // -777 marks a place not yet computed, so the first real update counts as a change.
  EXPECT_EQ(re.parentPos, IPoint2(-777, -777));
  EXPECT_EQ(re.flags, AW | AH);
  EXPECT_EQ(re.typeId, -1);
  EXPECT_EQ(re.getViewPortRb(), IPoint2(9999, 9999));
  EXPECT_EQ(re.getBlendBuffer(), nullptr);
}

TEST_F(Base, SizingFromProperties)
{
  // Left 10 and right 20 in a 300 px parent imply 270, which is neither fixed nor auto. The
  // minimum is applied before the maximum, so 100 rises to 120 and ends at 80. Limits do not touch
  // an auto size. A static size replaces only an auto one and clears the auto bit without setting
  // the fixed bit; 0 counts as a size there, -1 does not.
  const SizeCase cases[] = {
    {"size 0, 40: auto width, fixed height", {{PROPID_SIZE, "0, 40"}}, {}, -1, 0, 40, AW | FH},
    {"size 0, 40 with left and right: the implied width", {{PROPID_SIZE, "0, 40"}, {PROPID_LEFT, "10"},
      {PROPID_RIGHT, "20"}}, {}, 2 /* absolute */, 270, 40, FH},
    {"size with one value", {{PROPID_SIZE, "25"}}, {}, -1, 25, 0, FW | AH},
    {"unparsable size: zeros, auto", {{PROPID_SIZE, "abc"}}, {}, -1, 0, 0, AW | AH},
    {"width and height", {{PROPID_WIDTH, "pw / 2"}, {PROPID_HEIGHT, "12.5"}}, {}, -1, 150, 13, FW | FH},
    {"max lowers", {{PROPID_WIDTH, "100"}, {PROPID_MAX_WIDTH, "80"}}, {}, -1, 80, 0, FW | AH},
    {"min raises", {{PROPID_WIDTH, "100"}, {PROPID_MIN_WIDTH, "120"}}, {}, -1, 120, 0, FW | AH},
    {"min before max", {{PROPID_WIDTH, "100"}, {PROPID_MIN_WIDTH, "120"}, {PROPID_MAX_WIDTH, "80"}}, {}, -1, 80, 0,
      FW | AH},
    {"auto never clamped", {{PROPID_MIN_WIDTH, "50"}, {PROPID_MIN_HEIGHT, "50"}}, {}, -1, 0, 0, AW | AH},
    {"height limits", {{PROPID_HEIGHT, "10"}, {PROPID_MIN_HEIGHT, "30"}}, {}, -1, 0, 30, AW | FH},
    {"static width 0 overrides auto", {}, {{PROPID_WIDTH, 0}}, -1, 0, 0, AH},
    {"static width -1 is ignored", {}, {{PROPID_WIDTH, -1}}, -1, 0, 0, AW | AH},
    {"static width does not override a fixed one", {{PROPID_WIDTH, "40"}}, {{PROPID_WIDTH, 90}}, -1, 40, 0, FW | AH},
    {"static height is then clamped", {{PROPID_MAX_HEIGHT, "20"}}, {{PROPID_HEIGHT, 90}}, -1, 0, 20, AW},
  };
  for (const SizeCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    Object *o = elem(c.props);
    for (auto &s : c.statics)
      o->stProps.setProp(s.first, s.second);
    if (c.position >= 0)
      setPosition(o, c.position);
    // Run again because the statics and the position were set after the element was made.
    o->rendElem->updateData(o);
    EXPECT_EQ(box(o).w, c.w);
    EXPECT_EQ(box(o).h, c.h);
    // Masked to the four size bits, so other flags cannot affect the result.
    EXPECT_EQ(o->rendElem->flags & (FW | FH | AW | AH), c.flags);
  }
}

TEST_F(Base, ReadMultiVal)
{
  Object *o = elem({{PROPID_MIN_WIDTH, "12.5"}, {PROPID_MAX_WIDTH, "abc"}});
  IRenderElem *re = o->rendElem;
  EXPECT_EQ(re->readMultiVal(o, PROPID_MIN_WIDTH), 13);
  EXPECT_EQ(re->readMultiVal(o, PROPID_MAX_WIDTH), 0) << "an unparsable final gives 0";
  EXPECT_EQ(re->readMultiVal(o, PROPID_MIN_HEIGHT), -1) << "absent";
  // A static 0 reads as absent here, unlike the static width 0 in the sizing cases above.
  o->stProps.setProp(PROPID_MIN_HEIGHT, 0);
  EXPECT_EQ(re->readMultiVal(o, PROPID_MIN_HEIGHT), -1) << "a static 0";
  o->stProps.setProp(PROPID_MIN_HEIGHT, 7);
  EXPECT_EQ(re->readMultiVal(o, PROPID_MIN_HEIGHT), 7);
}

TEST_F(Base, NegativeMarginsShiftButDoNotShrink)
{
  Object *o = elem({{PROPID_SIZE, "50, 20"}, {PROPID_MARGIN, "-5, 4"}});
  IRenderElem *re = o->rendElem;
  re->updateData(o);
  EXPECT_EQ(re->marginL, -5);
  EXPECT_EQ(re->marginT, 4);
  // Negative margins count as 0 in the box: the width stays 50, and the height is 20 + 4 + 4 = 28.
  EXPECT_EQ(re->getBoxSize(), IPoint2(50, 28));
  // With -1 for both, the element's own margins apply: 100 - 5 = 95 and 100 + 4 = 104.
  EXPECT_TRUE(re->updatePos(IPoint2(100, 100), o, -1, -1));
  EXPECT_EQ(IPoint2(re->x, re->y), IPoint2(95, 104));
  EXPECT_FALSE(re->updatePos(IPoint2(100, 100), o, -1, -1)) << "unchanged";
  EXPECT_EQ(re->parentPos, IPoint2(0, 0));
  EXPECT_EQ(re->parentSize, IPoint2(300, 200));
  // Once a margin is given, the element's own are not used: -3 counts as 0, so x is 100, not 95.
  EXPECT_TRUE(re->updatePos(IPoint2(100, 100), o, -3, 6)) << "given margins, clamped at 0";
  EXPECT_EQ(IPoint2(re->x, re->y), IPoint2(100, 106));
  re->paddingL = 3, re->paddingR = 2, re->paddingT = 1;
  // Paddings come off the element size: 50 - 3 - 2 = 45 and 20 - 1 = 19.
  EXPECT_EQ(re->getSize(), IPoint2(45, 19));
}

TEST_F(Base, UpdateSetsClipAndOverflowBits)
{
  Object *o = elem({{PROPID_OVERFLOW, "hidden"}});
  IRenderElem *re = o->rendElem;
  // A bit unrelated to clipping; it has to survive every update, so the code may change only its
  // own bits.
  re->flags |= 0x100000;
  o->stProps.setProp(PROPID_OVERFLOW_X, 1);
  re->afterCreate(o);
  EXPECT_EQ(re->flags & 0x106400, 0x100000u | IRenderElem::RE_CLIP | IRenderElem::RE_OVERFLOW_X);
  o->finalProps.setProp(PROPID_OVERFLOW, "visible");
  o->stProps.setProp(PROPID_OVERFLOW_X, 0);
  o->stProps.setProp(PROPID_OVERFLOW_Y, 2);
  // While this bit is set, applyedCss leaves the flags alone, so the new "visible" does not take
  // effect yet.
  re->flags |= IRenderElem::RE_SKIP_UPDATE;
  re->applyedCss(o, true);
  EXPECT_TRUE(re->flags & IRenderElem::RE_CLIP) << "held off by the blend effect";
  re->flags &= ~IRenderElem::RE_SKIP_UPDATE;
  re->applyedCss(o, true);
  // The update must clear old bits as well as set new ones: clip and overflow X go, overflow Y
  // comes.
  EXPECT_EQ(re->flags & 0x106400, 0x100000u | IRenderElem::RE_OVERFLOW_Y);
}

TEST_F(Base, TransparentHitTestsItsBox)
{
  IRenderElem re;
  re.x = 10, re.y = 20, re.width = 30, re.height = 5;
  re.render(100);
  // Right and bottom edges are outside: x runs from 10 to 39 and y from 20 to 24.
  const struct
  {
    int x, y;
    bool in;
  } pts[] = {{10, 20, true}, {39, 24, true}, {40, 24, false}, {39, 25, false}, {9, 22, false}};
  for (auto &p : pts)
    EXPECT_EQ(re.pointInObj(p.x, p.y), p.in) << p.x << "," << p.y;
  // The square reaches 3 px from its centre: 7 + 3 = 10 touches the left edge and counts, 6 + 3 =
  // 9 does not.
  EXPECT_TRUE(re.squareCrossObj(7, 17, 3));
  EXPECT_FALSE(re.squareCrossObj(6, 17, 3));
}
