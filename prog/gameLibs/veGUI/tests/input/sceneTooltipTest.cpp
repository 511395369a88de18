// The tooltip through the scene's own frame pass: mouse moves hover it, the frame time shows it.
#include "inputFixture.h"
#include <veGUI/tooltip.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/stdBehaviours.h>

using namespace vegui_test;

namespace
{
struct SceneTooltip : InputScene
{
  void SetUp() override
  {
    // The tooltip's "textarea" type and behaviour are the standard text-area element and behaviour.
    vegui_test::reset_test_registries();
    add_std_rendelem_creator_factory();
    InputScene::SetUp();
    register_std_behaviour_text_area();
    s->loadCssText("", nullptr);
    s->cssLoaded();
    ASSERT_NE(s->tooltip, nullptr);
  }
  void TearDown() override
  {
    InputScene::TearDown();
    vegui_test::reset_test_registries();
  }
  void moveTo(short x, short y, float dt)
  {
    s->onMouseEvent(IEV_MOUSE_MOVE, 0, x, y, 0);
    s->act(dt);
  }
  // The tooltip's open and close events of the log, other lines dropped.
  Lines events()
  {
    Lines r;
    for (const std::string &l : log.take())
      if (l.rfind("ev(20,", 0) == 0 || l.rfind("ev(21,", 0) == 0)
        r.push_back(l);
    return r;
  }
};

TEST_F(SceneTooltip, HoverArmsTheFrameShowsAndLeavingCloses)
{
  Object *a = obj(s->root, "a", 10, 10, 50, 20);
  a->finalProps.setProp(PROPID_TOOLTIP, "$card");
  Object *card = obj(a, "card", 0, 0, 30, 30, {}, false);
  card->props.setProp(PROPID_TAG, "card");
  card->finalProps.setProp(PROPID_TAG, "card");
  Object *b = obj(s->root, "b", 100, 10, 50, 20);
  b->finalProps.setProp(PROPID_TOOLTIP, "plain");
  ToolTip *tip = s->tooltip;

  moveTo(20, 15, 0.05f);
  EXPECT_EQ(tip->hoverUid, a->uid);
  EXPECT_FALSE(tip->isShown());
  moveTo(21, 15, 0.05f); // the same object: the delay goes on
  EXPECT_FALSE(tip->isShown());
  s->act(0.06f);
  EXPECT_TRUE(tip->isShown());
  EXPECT_EQ(tip->multiObj, card);
  EXPECT_EQ(events(), (Lines{"ev(20, card)"}));

  moveTo(110, 15, 0.01f);
  EXPECT_EQ(events(), (Lines{"ev(21, card)"}));
  EXPECT_FALSE(tip->isShown());
  EXPECT_EQ(tip->hoverUid, b->uid);
  s->act(0.2f);
  EXPECT_TRUE(tip->isShown());
  EXPECT_STREQ(tip->obj->finalProps.getProp(PROPID_TEXT), "plain");
  // The text-area behaviour formatted the text into its element.
  auto *ta = dynamic_cast<RendElemTextArea *>(tip->obj->rendElem);
  ASSERT_NE(ta, nullptr);
  ASSERT_EQ(ta->lines.size(), 1);
  ASSERT_EQ(ta->lines[0]->chunks.size(), 1);
  EXPECT_STREQ(ta->lines[0]->chunks[0]->text, "plain");

  // Over nothing with a tooltip: closed.
  moveTo(200, 200, 0.01f);
  EXPECT_FALSE(tip->isShown());
  EXPECT_EQ(tip->hoverUid, 0u);
  EXPECT_EQ(tip->text, nullptr);
}

// Disabling the hovered object closes its tooltip.
TEST_F(SceneTooltip, DisablingTheShownObjectClosesTheTooltip)
{
  Object *b = obj(s->root, "b", 100, 10, 50, 20);
  b->finalProps.setProp(PROPID_TOOLTIP, "plain");
  moveTo(110, 15, 0.2f);
  s->act(0.01f);
  ASSERT_TRUE(s->tooltip->isShown());
  s->setEnable(b, false, false);
  EXPECT_FALSE(s->tooltip->isShown());
}
} // namespace
