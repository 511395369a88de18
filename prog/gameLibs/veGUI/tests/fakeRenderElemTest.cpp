// The fake render element as the behaviour tests use it: created by the registry for its type name, it
// keeps the box the test sets through a layout, answers specDataIo from its table and logs snapshots.
#include "layoutFixture.h"
#include "support/fakeRenderElem.h"

using namespace vegui;
using namespace vegui_test;

TEST_F(LayoutScene, FakeRenderElementKeepsItsBoxAndAnswers)
{
  register_fake_render_elem("fake");
  Object *o = make<IRenderElem>(nullptr, {{PROPID_RE_TYPE, "fake"}, {PROPID_WIDTH, "500"}});
  o->renderCreate();
  ASSERT_EQ(FakeRenderElem::live().size(), 1u);
  FakeRenderElem *e = FakeRenderElem::live().back();
  ASSERT_EQ(o->rendElem, e);
  e->setBox(5, 6, 70, 20);
  e->setMargins(1, 2, 3, 4);
  e->setPaddings(2, 2, 2, 2);
  layout(o);
  EXPECT_EQ(box(o), (Box{5, 6, 70, 20})) << "the set box survives the layout";
  EXPECT_EQ(e->getSize(), IPoint2(66, 16));
  EXPECT_EQ(e->getBoxSize(), IPoint2(74, 26));
  e->boxSize = IPoint2(9, 9);
  EXPECT_EQ(e->getBoxSize(), IPoint2(9, 9));

  e->specData[3] = [](const void *in, void *out) {
    *(int *)out = *(const int *)in * 2;
    return true;
  };
  int in = 21, out = 0;
  EXPECT_TRUE(e->specDataIo(3, &in, &out));
  EXPECT_EQ(out, 42);
  EXPECT_FALSE(e->specDataIo(4, &in, &out));

  void *a = e->getBlendBuffer(), *b = e->getBlendBuffer();
  e->blendBuffers(o, a, b, 0.25f);
  e->delBlendBuffer(a);
  e->delBlendBuffer(b);
  EXPECT_EQ(e->calls, (std::vector<std::string>{"getBlendBuffer", "getBlendBuffer", "blendBuffers(1, 2, 0.25)",
                        "delBlendBuffer(1)", "delBlendBuffer(2)"}));

  e->keepBox = false;
  layout(o);
  EXPECT_EQ(box(o).w, 500) << "the base sizing when asked";
  reset_test_registries();
}
